/*
 * Gives session tests a local session that can connect, log in and write its log without real file
 * stores behind it. The fixture owns one engine and one temporary folder, and each session it
 * makes runs on that engine with its configuration in that folder. Setup goes in steps, each
 * building on the one before: create and set the path, connect, then log in as the administrator.
 * Tests then act through the session and check the outcome by reading the configuration's log back
 * as plain records, or by looking for files in the folder.
 */
#pragma once
// Fixture pieces of the session tests: a local session whose store managers are stand-ins, an
// engine, a temporary configuration folder and the records of the configuration's log.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_log_manager.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

// A store manager that only opens and closes.
class StandInStoreManager : public TWDBStoreManager {
public:
    void ListFiles(std::u16string_view) override {}
    // The number-returning calls answer 0 and leave the stream alone, so no bytes ever pass
    // through this manager.
    int64_t BeginReadFile(std::u16string_view) override { return 0; }
    int32_t ReadFile(TWDBStream&, int32_t) override { return 0; }
    void CancelReadFile() override {}
    void EndReadFile() override {}
    void BeginWriteFile(std::u16string_view) override {}
    int32_t WriteFile(TWDBStream&, int32_t) override { return 0; }
    void CancelWriteFile() override {}
    void EndWriteFile() override {}
    void CopyFile(std::u16string_view, std::u16string_view) override {}
    void RenameFile(std::u16string_view, std::u16string_view) override {}
    void DeleteFile(std::u16string_view) override {}
};

// Differs from a plain local session only in the store manager it creates; connecting, logging in
// and logging run the real code.
class TestSession : public TWDBLocalSessionManager {
public:
    TestSession(TWDBEngineManager& engine, bool informationTables = false)
        : TWDBLocalSessionManager(engine, informationTables) {}

protected:
    std::unique_ptr<TWDBStoreManager> CreateStoreManager(TWDBStore&) override {
        return std::make_unique<StandInStoreManager>();
    }
};

// Texts are held as UTF-8, so they compare directly with ordinary string literals. Events() fills
// the fields by position, so their order here must match the order there.
struct LoggedEvent {
    int32_t Category;
    int32_t RequestCode;
    int32_t ErrorCode;
    std::string Description;
    int64_t Version;
    int32_t Build;
    std::string ProductType;
    std::string User;
};

class SessionFixture : public ::testing::Test {
protected:
    // Declared first and so destroyed last: a session kept as a member of a derived fixture goes
    // away before the engine it refers to.
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    TempFolder Folder;
    // Built from Folder, so it must stay declared after it.
    std::u16string Path = platform::text::U16(Folder.Path());

    // The path is set while the session is still unconnected, so that Connect already works on the
    // test's own folder.
    std::unique_ptr<TestSession> NewSession(bool informationTables = false) {
        auto session = std::make_unique<TestSession>(*Engine, informationTables);
        session->Settings().SetConfigPath(Path);
        return session;
    }
    // Connected but with no user logged in, for tests that do the login themselves.
    std::unique_ptr<TestSession> Connected(bool informationTables = false) {
        auto session = NewSession(informationTables);
        session->Connect(u"host:1", u"Test", u"Session under test");
        return session;
    }
    std::unique_ptr<TestSession> LoggedIn() {
        auto session = Connected();
        session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        return session;
    }
    // A database entry of the session's configuration (not written to the file).
    static TWDBDatabaseContainer& AddDatabase(TWDBLocalSessionManager& session,
                                              std::u16string_view name, std::u16string_view path) {
        std::unique_ptr<TWDBConfigObject> item = session.Config().Databases().NewItem();
        // The reference is taken before the item is moved into the list. The move hands over the
        // pointer and not the object, so the reference can still be returned.
        auto& database = static_cast<TWDBDatabaseContainer&>(*item);
        database.SetName(name);
        database.SetPath(path);
        session.Config().Databases().Add(std::move(item));
        return database;
    }
    static std::vector<LoggedEvent> Events(TWDBLocalSessionManager& session) {
        std::vector<LoggedEvent> events;
        TWDBLocalLogManager& log = *session.LogManager();
        TWDBLogEvent event(log);
        // BeginRead and EndRead bracket the whole walk. The single event object is refilled at
        // each step, so its values are copied out before the next read.
        log.BeginRead();
        for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
            events.push_back({event.Category, event.RequestCode, event.ErrorCode,
                              platform::text::U8(event.Description), event.Version, event.Build,
                              platform::text::U8(event.ProductType),
                              platform::text::U8(event.User)});
        }
        log.EndRead();
        return events;
    }
    // The name is relative to the configuration folder, as in "d/file".
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(Folder.Path() + "/" + relative);
    }
};

}  // namespace wrendb::testing
