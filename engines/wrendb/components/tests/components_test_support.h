#pragma once
// Fixture pieces of the component tests: a configuration folder, a session logged in as the
// Administrator over it, and a helper that checks an exception's class and message.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_engine.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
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

    // A table of the database "Data", written to its catalog (what CREATE TABLE will do once
    // the engine runs DDL).
    struct TColumnSpec {
        std::u16string Name;
        TWDBDataType Type;
        int32_t Length = 0;
        int32_t Qualifier = 0;
        int32_t Scale = 0;
        bool Identity = false;
    };
    void CreateTable(std::u16string_view name, const std::vector<TColumnSpec>& columns) {
        Database->Open();
        auto& manager = static_cast<TWDBLocalDatabaseManager&>(*Database->DatabaseManager());
        TWDBCatalog& catalog = manager.Catalog();
        manager.CatalogManager().BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(name);
        table.SetTableNumber(catalog.GetFreeTableNumber());
        table.AddRowIDColumn();
        for (const TColumnSpec& spec : columns) {
            TWDBColumn& column = table.AddColumn(spec.Name, spec.Type, spec.Length);
            if (spec.Qualifier != 0) {
                column.SetTypeQualifier(spec.Qualifier);
            }
            if (spec.Scale != 0) {
                column.SetScale(spec.Scale);
            }
            if (spec.Identity) {
                column.SetIdentity(true);
            }
        }
        catalog.DefaultSchema().BaseTables().Add(std::move(item));
        manager.CatalogManager().EndUpdate();
    }

    // Rows appended through a live query of the table.
    void AppendRows(std::u16string_view table,
                    const std::vector<std::vector<platform::Variant>>& rows) {
        TWDBQuery query;
        query.SetSessionName(Session->SessionName());
        query.SetDatabaseName(Database->DatabaseName());
        query.SetRequestSensitive(true);
        query.SetSQLText(u"SELECT * FROM \"" + std::u16string(table) + u"\"");
        query.Open();
        for (const auto& row : rows) {
            query.AppendRecord(row);
        }
    }

    TempFolder Folder;
    std::unique_ptr<TWDBSession> Session;
    std::unique_ptr<TWDBDatabase> Database;
};

}  // namespace wrendb::testing
