#pragma once
// `TWDBProgressScope`: the session's progress around one table-wide pass: started on
// construction, finished on every way out (a failure while finishing is dropped), with the
// percent of done over total reported in between. Without a session nothing is shown and
// every report answers true. `TWDBProgressGate`: spares a per-row report loop the session's
// clock.

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

class TWDBProgressScope {
public:
    explicit TWDBProgressScope(TWDBSessionManager* session) : FSession(session) {
        if (FSession != nullptr) {
            FSession->StartProgress();
        }
    }
    ~TWDBProgressScope() {
        if (FSession != nullptr) {
            Undo([&] { FSession->FinishProgress(); });
        }
    }
    TWDBProgressScope(const TWDBProgressScope&) = delete;
    TWDBProgressScope& operator=(const TWDBProgressScope&) = delete;

    // The session's answer to Trunc(done / total x 100) (true without a session or a total).
    bool Update(int64_t done, int64_t total) {
        if (FSession == nullptr || total <= 0) {
            return true;
        }
        return FSession->UpdateProgressPercent(static_cast<int32_t>(done * 100 / total));
    }

private:
    TWDBSessionManager* FSession;
};

// Which rows of a loop that reports progress per row reach the session. The session reports at
// most once per its progress interval and reads a precise clock at every call to know, which
// costs more than a cheap row; the gate reads the coarse clock instead (one tick is a few
// milliseconds) and lets one row through per tick, so a report fires at most a tick later than
// when every row asks. With an interval under kGatedInterval milliseconds (0 reports at every
// row) every row passes, so short intervals report exactly as without the gate.
class TWDBProgressGate {
public:
    static constexpr uint32_t kGatedInterval = 100;

    // Whether this row should ask the session.
    bool Passes(const TWDBSessionManager& session) noexcept {
        if (session.GetProgressTimeInterval() < kGatedInterval) {
            return true;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const int64_t tick = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        if (tick == FLastTick) {
            return false;
        }
        FLastTick = tick;
        return true;
    }

private:
    int64_t FLastTick = -1;
};

// The current local date and time as text.
std::u16string LocalDateTimeText();

// The log lines around a table-wide run: "<Run> of the t table started at <now>" on
// construction, "... ended at <now>" on every way out (e.g. run "Verification").
class TWDBRunLines {
public:
    TWDBRunLines(TWDBTableManager& table, std::u16string_view run) : FTable(&table), FRun(run) {
        Line(u"started");
    }
    ~TWDBRunLines() {
        Undo([&] { Line(u"ended"); });
    }
    TWDBRunLines(const TWDBRunLines&) = delete;
    TWDBRunLines& operator=(const TWDBRunLines&) = delete;

private:
    void Line(std::u16string_view when) {
        const TWDBStorageTable& table = FTable->Table();
        FTable->LogMessage(FormatText(u"%s of the %s %s %s at %s",
                                      {FRun, table.ObjectType, table.Name, when,
                                       LocalDateTimeText()}));
    }

    TWDBTableManager* FTable;
    std::u16string FRun;
};

}  // namespace wrendb
