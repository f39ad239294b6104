/*
 * Tests progress reporting for nested operations on a clock that the tests move by hand. Starts
 * and finishes raise and lower a level, and the reports come from the outermost operation: 0 at
 * its start, 100 at its finish, and updates in between once the time interval has passed. The
 * recording subclass stores what reaches its hooks, so a test sets the clock, drives the operation
 * and compares the recorded lists.
 */
#include "engines/wrendb/foundation/wdb_progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wrendb {
namespace {

// A reporter on a hand-driven clock that records every report's percent.
class RecordingProgress : public TWDBProgress {
public:
    uint32_t Now = 5000;
    // What DoProgress returns to the reporter; false asks the running operation to stop.
    bool Answer = true;
    std::vector<int32_t> Reports;
    std::vector<std::u16string> Statuses;
    std::vector<std::u16string> Logs;

protected:
    uint32_t GetTickCount() override { return Now; }
    uint32_t GetElapsedTicks(uint32_t fromTicks, uint32_t toTicks) override {
        // Unsigned subtraction works modulo 2^32, so the distance stays right when the counter
        // wraps once between the two readings.
        return toTicks - fromTicks;
    }
    bool DoProgress() override {
        Reports.push_back(Info().PercentDone);
        return Answer;
    }
    void DoStatusMessage(std::u16string_view text) override { Statuses.emplace_back(text); }
    void DoLogMessage(std::u16string_view text) override { Logs.emplace_back(text); }
};

TEST(ProgressTest, OnlyTheOutermostOperationReports) {
    RecordingProgress progress;
    progress.Start();
    progress.Start();
    progress.Info().PercentDone = 50;
    progress.Now += 5000;
    // The interval has long passed, but the level is 2, so neither a normal nor a forced update
    // reports the 50. Both still return true so that the work goes on.
    EXPECT_TRUE(progress.Update());
    EXPECT_TRUE(progress.ForceUpdate());
    progress.Finish();
    progress.Finish();
    EXPECT_EQ(progress.Reports, (std::vector<int32_t>{0, 100}));
    progress.Finish();  // without Start: nothing
    EXPECT_EQ(progress.Level(), 0);
    EXPECT_EQ(progress.Reports.size(), 2u);
}

TEST(ProgressTest, UpdateReportsOncePerInterval) {
    RecordingProgress progress;
    progress.Start();
    // Drops the 0 that Start reported, leaving just the reports made by Update.
    progress.Reports.clear();
    const uint32_t start = progress.Now;
    for (uint32_t after : {400u, 900u}) {
        progress.Now = start + after;
        EXPECT_TRUE(progress.Update());
    }
    EXPECT_TRUE(progress.Reports.empty());
    // The interval is 1000 ticks and its end counts. The report here restarts the wait, so 1999 is
    // one tick too early and 2000 reports again, this time passing the stop answer back.
    progress.Now = start + 1000;
    progress.Info().PercentDone = 30;
    EXPECT_TRUE(progress.Update());
    progress.Now = start + 1999;
    EXPECT_TRUE(progress.Update());
    progress.Now = start + 2000;
    progress.Answer = false;
    EXPECT_FALSE(progress.Update());
    EXPECT_EQ(progress.Reports, (std::vector<int32_t>{30, 30}));
}

TEST(ProgressTest, StartIgnoresAStopAnswerAndTicksMayWrap) {
    RecordingProgress progress;
    progress.Answer = false;
    progress.Now = 0xFFFFFF00u;
    progress.Start();
    // The report made by Start was answered with false, yet the operation is running and needs its
    // Finish.
    EXPECT_EQ(progress.Level(), 1);
    progress.Now = 0x00000400u;  // 1280 ticks later, across the wrap
    EXPECT_FALSE(progress.Update());
}

TEST(ProgressTest, ElapsedTimeOfTheLastFinishedOperation) {
    RecordingProgress progress;
    EXPECT_EQ(progress.GetElapsedTime(), 0u);
    progress.Start();
    progress.Now += 2500;
    // The time is known only after the finish; while an operation runs the result is 0, and a new
    // start discards the previous time.
    EXPECT_EQ(progress.GetElapsedTime(), 0u);
    progress.Finish();
    EXPECT_EQ(progress.GetElapsedTime(), 2500u);
    progress.Start();
    EXPECT_EQ(progress.GetElapsedTime(), 0u);
}

TEST(ProgressTest, ElapsedTimeAcrossTheWrapAndAtTickZero) {
    // In the first row 0xFFFFFC18 lies 1000 ticks before the wrap and 0x000003E8 lies 1000 after
    // it, which makes 2000.
    struct Case {
        uint32_t start;
        uint32_t finish;
        uint32_t elapsed;
    };
    const Case cases[] = {
        {0xFFFFFC18u, 0x000003E8u, 2000u},  // finish after the wrap
        {0xFFFFFF00u, 0u, 256u},            // finish read exactly at tick 0
        {0u, 0u, 0u},                       // a finished operation shorter than a tick
        {0u, 40u, 40u},                     // start at tick 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        RecordingProgress progress;
        progress.Now = c.start;
        progress.Start();
        progress.Now = c.finish;
        progress.Finish();
        EXPECT_EQ(progress.GetElapsedTime(), c.elapsed);
    }
    // A fresh progress has no finished operation even when the clock reads 0.
    RecordingProgress fresh;
    fresh.Now = 0;
    EXPECT_EQ(fresh.GetElapsedTime(), 0u);
}

TEST(ProgressTest, StatusMessagesAreSuppressedInsideNestedOperations) {
    RecordingProgress progress;
    // With nothing running the text is delivered whatever the flag says. At level 1 it needs the
    // flag set to true, and at level 2 it is dropped even then. Log messages have no such limit.
    progress.StatusMessage(u"idle", false);
    progress.Start();
    progress.StatusMessage(u"outer, not asked", false);
    progress.StatusMessage(u"outer", true);
    progress.Start();
    progress.StatusMessage(u"nested", true);
    progress.LogMessage(u"logged");
    EXPECT_EQ(progress.Statuses, (std::vector<std::u16string>{u"idle", u"outer"}));
    EXPECT_EQ(progress.Logs, (std::vector<std::u16string>{u"logged"}));
}

// A descendant's own info: made at the first Info(), reset and completed only by the outermost
// operation, and the same object throughout.
class CountingInfo : public TWDBProgressInfo {
public:
    void Reset() override {
        TWDBProgressInfo::Reset();
        ++Resets;
    }
    void Complete() override {
        TWDBProgressInfo::Complete();
        ++Completes;
    }
    int Resets = 0;
    int Completes = 0;
};

class CountingProgress : public RecordingProgress {
public:
    int Made = 0;

protected:
    // Creation waits for the first Info() call because a virtual call from the base constructor
    // would not reach this override.
    std::unique_ptr<TWDBProgressInfo> CreateProgressInfo() override {
        ++Made;
        return std::make_unique<CountingInfo>();
    }
};

TEST(ProgressTest, ADescendantsInfoIsMadeOnceAndOnlyTheOutermostOperationResetsIt) {
    CountingProgress progress;
    auto& info = dynamic_cast<CountingInfo&>(progress.Info());
    for (int run = 0; run < 3; ++run) {
        progress.Start();
        progress.Start();
        progress.Finish();
        progress.Finish();
    }
    // One Finish too many must neither complete the info a fourth time nor add a report.
    progress.Finish();
    EXPECT_EQ(&progress.Info(), &info);
    EXPECT_EQ(progress.Made, 1);
    EXPECT_EQ(info.Resets, 3);
    EXPECT_EQ(info.Completes, 3);
    EXPECT_EQ(progress.Reports, (std::vector<int32_t>{0, 100, 0, 100, 0, 100}));
}

}  // namespace
}  // namespace wrendb
