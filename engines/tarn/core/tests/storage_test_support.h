#pragma once
// Helpers of the storage tests: the check of an engine error's code, a forked process that
// checks what another process sees, a cursor that records the log lines of verify and repair,
// a journal target blind to completion marks.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_cursor_services.h"
#include "engines/tarn/core/engine_file.h"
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

// Runs `body` in a forked process, which first drops the inherited open files (so that it has
// files and locks of its own), and expects it to answer 0; anything `body` raises answers 3.
inline void ExpectInChildProcess(const std::function<int()>& body) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FileRegistries().CloseAllFiles();
        int code = 3;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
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
