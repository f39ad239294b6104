#pragma once
// `TWDBProgress`: the base of every progress reporter of the engine (session operations,
// client/server transfers). It counts nested Start/Finish calls and reports only for the
// outermost operation: at its start (0 percent), at most once per ReportInterval ticks while it
// runs (Update), and at its finish (100 percent); it measures the elapsed ticks of the last
// finished operation. Descendants supply the ticks and where reports go (the session's reporter
// forwards them to the session manager).
//
// The caller sets Info()'s percent (and a descendant's other counters) before Update. Ticks
// are 32-bit milliseconds that may wrap; descendants compute differences in 32-bit arithmetic.
//
// One owner thread; not thread-safe.

#include <cstdint>
#include <memory>
#include <string_view>

namespace wrendb {

class TWDBProgressInfo {
public:
    TWDBProgressInfo() = default;
    virtual ~TWDBProgressInfo() = default;

    // PercentDone = 0.
    virtual void Reset() { PercentDone = 0; }
    // PercentDone = 100.
    virtual void Complete() { PercentDone = 100; }

    int32_t PercentDone = 0;  // 0..100
};

class TWDBProgress {
public:
    TWDBProgress() = default;
    virtual ~TWDBProgress() = default;
    TWDBProgress(const TWDBProgress&) = delete;
    TWDBProgress& operator=(const TWDBProgress&) = delete;

    // Minimum ticks between two reports while running; 1,000.
    uint32_t ReportInterval = 1000;

    int32_t Level() const noexcept { return FLevel; }
    uint32_t StartTicks() const noexcept { return FStartTicks; }
    uint32_t LastReportTicks() const noexcept { return FLastReportTicks; }
    uint32_t CurrentTicks() const noexcept { return FCurrentTicks; }
    uint32_t FinishTicks() const noexcept { return FFinishTicks; }
    // The owned info, created by CreateProgressInfo on first use. Inline: every report of a
    // session's operation reads it, and a statement runs one operation per execution.
    TWDBProgressInfo& Info() { return FInfo ? *FInfo : MakeInfo(); }

    // Level + 1; the outermost Start resets Info and reports (its answer is ignored).
    virtual void Start();
    // At Level 1 reports when ReportInterval ticks passed since the last report; true to go on.
    virtual bool Update();
    // At Level 1 reports at once; true to go on.
    virtual bool ForceUpdate();
    // Level - 1 (nothing at 0); the outermost Finish completes Info and reports.
    virtual void Finish();
    // Passed on when no operation runs, or with atOuterLevel at Level 1; suppressed inside
    // nested operations.
    virtual void StatusMessage(std::u16string_view text, bool atOuterLevel);
    // Whether StatusMessage would pass a text on now.
    bool PassesStatusMessage(bool atOuterLevel) const noexcept {
        return FLevel == 0 || (atOuterLevel && FLevel == 1);
    }
    // Always passed on.
    virtual void LogMessage(std::u16string_view text);
    // Ticks of the last finished operation; 0 while one runs or when none finished.
    uint32_t GetElapsedTime();

protected:
    // Start's and Finish's bookkeeping, for a descendant that decides itself whether their
    // report goes anywhere. EnterLevel counts one level in and answers whether the operation is
    // the outermost; BeginOuter then takes its start ticks and resets Info. LeaveLevel counts
    // one level out (nothing at 0) and answers whether the outermost operation ended; EndOuter
    // then takes its finish ticks and completes Info.
    bool EnterLevel() noexcept { return ++FLevel == 1; }
    void BeginOuter(uint32_t ticks) {
        FStartTicks = ticks;
        FLastReportTicks = ticks;
        FFinishTicks = 0;
        FFinished = false;
        Info().Reset();
    }
    bool LeaveLevel() noexcept {
        if (FLevel != 1) {
            // Nothing runs (no Start before it), or a nested operation ends.
            if (FLevel > 1) {
                --FLevel;
            }
            return false;
        }
        FLevel = 0;
        return true;
    }
    void EndOuter(uint32_t ticks) {
        FFinishTicks = ticks;
        FFinished = true;
        Info().Complete();
    }

    virtual std::unique_ptr<TWDBProgressInfo> CreateProgressInfo();
    virtual uint32_t GetTickCount() = 0;
    virtual uint32_t GetElapsedTicks(uint32_t fromTicks, uint32_t toTicks) = 0;
    // Reports Info; false asks the operation to stop.
    virtual bool DoProgress() = 0;
    virtual void DoStatusMessage(std::u16string_view text) = 0;
    virtual void DoLogMessage(std::u16string_view text) = 0;

private:
    TWDBProgressInfo& MakeInfo();

    int32_t FLevel = 0;
    uint32_t FStartTicks = 0;
    uint32_t FLastReportTicks = 0;
    uint32_t FCurrentTicks = 0;
    uint32_t FFinishTicks = 0;
    bool FFinished = false;
    std::unique_ptr<TWDBProgressInfo> FInfo;
};

}  // namespace wrendb
