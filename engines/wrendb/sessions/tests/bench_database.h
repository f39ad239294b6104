/*
 * Builds a running engine with one open database when constructed, and shuts it down in reverse
 * when destroyed. The constructor sets the configuration path, connects and logs in, registers the
 * database in the configuration and then opens it by name. AddTable works on that open database's
 * catalog, so tables can be added for as long as the object lives.
 */
#pragma once
// Our side of the session benchmarks: an engine, a logged-in session and one database "d" in a
// folder, with tables made straight in the catalog (a row identifier, columns of one type and,
// when keyed, a primary key on ID).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

struct BenchDatabase {
    // Index pages and each table's row and index caches, alike on both sides of a benchmark.
    static constexpr int32_t kPageSize = 4096;
    // 16 MiB, given separately to the row cache and the index cache of each table.
    static constexpr int32_t kTableCacheBytes = 16 * 1024 * 1024;

    // Members are destroyed in reverse order, so the session, which is built on a reference to the
    // engine, goes first. Keep Engine declared above Session.
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    std::unique_ptr<TestSession> Session;
    // Not owned: it points to the object that OpenDatabaseEx returned by reference.
    TWDBLocalDatabaseManager* Database = nullptr;

    explicit BenchDatabase(const std::string& folder) {
        using platform::text::U16;
        Session = std::make_unique<TestSession>(*Engine);
        Session->Settings().SetConfigPath(U16(folder));
        Session->Connect(u"bench:1", u"Bench", u"");
        Session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        std::unique_ptr<TWDBConfigObject> item = Session->Config().Databases().NewItem();
        item->SetName(u"d");
        // NewItem returns the general object type, so the cast is needed to reach SetPath. It is
        // unchecked and relies on this collection creating database containers.
        static_cast<TWDBDatabaseContainer&>(*item).SetPath(U16(folder) + u"/d");
        Session->Config().Databases().Add(std::move(item));
        Database = &Session->OpenDatabaseEx(u"d", 1);
    }
    // The database is closed while its session is still connected; the members are released only
    // after this body has finished.
    ~BenchDatabase() {
        Database->CloseDatabase(false);
        Session->Disconnect();
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    // The whole definition sits between BeginUpdate and EndUpdate. The row identifier is added
    // before the listed columns, so {A, B} gives three columns, the last two sharing the one type.
    void AddTable(std::u16string_view name, std::initializer_list<std::u16string_view> columns,
                  TWDBDataType type, bool keyed) {
        TWDBCatalog& catalog = Database->Catalog();
        Database->CatalogManager().BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(name);
        table.SetTableNumber(catalog.GetFreeTableNumber());
        table.SetIndexPageSize(kPageSize);
        table.SetMaxRowBufferSize(kTableCacheBytes);
        table.SetMaxIndexBufferSize(kTableCacheBytes);
        table.AddRowIDColumn();
        for (std::u16string_view column : columns) {
            table.AddColumn(column, type);
        }
        // Ownership of the table moves into the collection here, so the key and index are attached
        // through the reference that Add returns.
        auto& added =
            static_cast<TWDBBaseTable&>(catalog.DefaultSchema().BaseTables().Add(std::move(item)));
        // The inner call runs first because the key needs the index that it returns. Both refer to
        // a column named ID.
        if (keyed) {
            AddKey(added, u"PK", kConstraintPrimaryKey,
                   AddIndex(added, u"PKIndex", kIndexPrimaryKey, u"ID"), u"ID");
        }
        Database->CatalogManager().EndUpdate();
    }
};

}  // namespace wrendb::testing
