#pragma once
// Helpers of the storage tests: the check of an engine error's code, a cursor that records the
// log lines of verify and repair, a journal target blind to completion marks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_cursor_services.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/journal/rollback_journal.h"

namespace tarn::testing {

// Runs f and expects it to raise ETarnEngineError with `code`.
template <typename F>
void ExpectEngineError(TErrorCode code, F&& f) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << code;
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), code) << e.Text8();
    }
}

// A cursor that keeps every log line and asks for as much read-ahead as allowed.
class TRecordingCursor : public TDataCursorServices {
public:
    int32_t ReadAheadEstimate(int32_t limit, int) override { return limit; }
    int32_t BlobReadAheadCount(int32_t limit) override { return limit; }
    bool LockReadIfNeeded() override { return false; }
    void DoLog(const std::string& line) override { Lines.push_back(line); }
    std::vector<std::string> Lines;
};

// Files by path that cannot be read: recovery cannot see a completion mark, so a whole journal
// is rolled back, and its old bytes alone must give the files before its flush.
struct TNoMarkTarget : platform::journal::TJournalPathTarget {
    using platform::journal::TJournalPathTarget::TJournalPathTarget;
    bool ReadAt(std::uint32_t, std::uint64_t, std::span<std::byte>) override { return false; }
};

}  // namespace tarn::testing
