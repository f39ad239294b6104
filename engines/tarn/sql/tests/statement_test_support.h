#pragma once
// Shared fixture of the statement tests: a temporary database folder opened by a session, a
// statement on it, and the helpers that run a text and check an engine error.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn::testing {

// Runs `work` in a forked process that shares no open file with this one, on a core session of
// its own over the folder's database "db" (lock retries short). The exit status: what `work`
// answers (0 .. 255), the engine error code modulo 256 when it raises one, 99 for another
// exception; -1 when the child did not exit.
inline int RunInChild(const std::string& folder,
                      const std::function<int(TDataDirectory& database)>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        FileRegistries().CloseAllFiles();
        int code = 0;
        try {
            TDataSession session;
            session.SetLockRetryCount(1);
            session.SetLockWaitTime(1);
            code = work(*session.OpenDataDir("db", folder, false, false, false));
        } catch (const ETarnEngineError& e) {
            code = int(e.ErrorCode()) % 256;
        } catch (...) {
            code = 99;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_sql_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FFolder = std::string(templ) + "/";
        FSession = std::make_unique<TDataSession>();
        FSession->SetLockRetryCount(2);
        FSession->SetLockWaitTime(1);
        FSession->SetPrivateDir(FFolder);
        FDb = FSession->OpenDataDir("db", FFolder, false, false, false);
        FStatement = std::make_unique<TQueryStatement>(FDb);
    }
    void TearDown() override {
        FStatement.reset();
        FSession.reset();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FFolder);
    }
    TDataQuery& Parse(const std::string& text) {
        FStatement->Parse(text);
        return *FStatement->Query();
    }
    // Prepares and executes one statement on a statement of its own.
    int32_t Run(const std::string& text, std::string* plan = nullptr) {
        TQueryStatement s(FDb);
        s.Prepare(text);
        std::string p;
        s.Execute({}, {}, plan != nullptr, p);
        if (plan != nullptr) {
            *plan = p;
        }
        return s.RowsAffected();
    }
    // Executes a prepared statement with one INTEGER value per parameter, in order.
    static TDataCursor* ExecuteWith(TQueryStatement& s, const std::vector<int32_t>& values) {
        std::vector<TFieldDescriptor> params;
        std::vector<uint8_t> data;
        for (int32_t v : values) {
            TFieldDescriptor d;
            d.DataType = kFieldInteger;
            d.DataSize = 4;
            d.Offset = static_cast<uint16_t>(data.size());
            params.push_back(d);
            data.push_back(1);
            data.resize(data.size() + 4);
            std::memcpy(data.data() + data.size() - 4, &v, 4);
        }
        std::string plan;
        return s.Execute(params, data, false, plan);
    }
    static void ExpectError(const std::function<void()>& action, TErrorCode code,
                            const std::string& message) {
        try {
            action();
            ADD_FAILURE() << "no error raised, expected: " << message;
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), code) << e.Text8();
            if (!message.empty()) {
                EXPECT_EQ(e.ErrorMessage(), message);
            }
        }
    }

    std::string FFolder;
    std::unique_ptr<TDataSession> FSession;
    TDataDirectory* FDb = nullptr;
    std::unique_ptr<TQueryStatement> FStatement;
};

}  // namespace tarn::testing
