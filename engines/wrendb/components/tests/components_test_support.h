#pragma once
// Fixture pieces of the component tests: a configuration folder, a session logged in as the
// Administrator over it, and a helper that checks an exception's class and message.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_engine.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

// The message of what `call` raises (empty when it raises nothing); `code` gets the EWDBError
// code, or -1 for other exceptions.
inline std::string RaisedMessage(const std::function<void()>& call, int32_t* code = nullptr) {
    try {
        call();
    } catch (const EWDBError& e) {
        if (code != nullptr) {
            *code = e.ErrorCode();
        }
        return e.what();
    } catch (const std::exception& e) {
        if (code != nullptr) {
            *code = -1;
        }
        return e.what();
    }
    return {};
}

// The engine stopped and back to the defaults before and after each test.
class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() { Reset(); }
    ~EngineFixture() override { Reset(); }
    static void Reset() {
        Engine()->SetActive(false);
        TWDBEngine::Instance().ApplyDefaults();
    }
};

// A configuration folder and a session "Test" on it, logged in as the Administrator, with a
// database "Data" in a folder of its own.
class SessionFixture : public EngineFixture {
protected:
    SessionFixture() {
        Engine()->SetConfigPath(platform::text::U16(Folder.Path()));
        Session = std::make_unique<TWDBSession>();
        Session->SetSessionName(u"Test");
        Session->SetLoginUser(u"Administrator");
        Session->SetLoginPassword(TWDBConfig::DefaultAdministratorPassword());
    }
    ~SessionFixture() override {
        Session.reset();
        Reset();
    }
    // Creates the database "Data" and gives the session a database component "DB" on it.
    TWDBDatabase& CreateData() {
        AddDataDatabase();
        Database = std::make_unique<TWDBDatabase>(Session.get());
        Database->SetDatabaseName(u"DB");
        Database->SetDatabase(u"Data");
        return *Database;
    }

    // The database "Data" in the configuration (through the session's statements).
    void AddDataDatabase() {
        std::filesystem::create_directories(Folder.Path() + "/data");
        auto& manager = static_cast<TWDBMixedSessionManager&>(Session->GetSessionManager());
        TWDBDatabaseContainer& data = manager.Statements().BeginCreateDatabase(u"Data");
        data.SetPath(platform::text::U16(Folder.Path() + "/data"));
        manager.Statements().EndCreate(data);
    }

    TempFolder Folder;
    std::unique_ptr<TWDBSession> Session;
    std::unique_ptr<TWDBDatabase> Database;
};

}  // namespace wrendb::testing
