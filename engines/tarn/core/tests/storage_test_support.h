#pragma once
// Helpers of the storage tests: the check of an engine error's code, a cursor that records the
// log lines of verify and repair.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_cursor_services.h"
#include "engines/tarn/core/tarn_engine_error.h"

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

}  // namespace tarn::testing
