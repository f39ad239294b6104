// MIGRATE DATABASE run as SQL through a real local session, against the two migrator modules of
// test_migrator_module.cpp: the objects the module describes are made in the database in its
// order, the rows come WITH DATA only, and a failing row load keeps the objects made but none of
// the table's rows.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using testing::ErrorOf;

class MigrateDatabaseTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        AddMigrator(u"tables", U16(WDB_TEST_MIGRATOR_TABLES_PATH));
        AddMigrator(u"objects", U16(WDB_TEST_MIGRATOR_OBJECTS_PATH));
        Database().OpenDatabase(1);
    }
    void TearDown() override { Database().CloseDatabase(true); }

    // A module over the library and a migrator over the module, in the session's configuration.
    void AddMigrator(const std::u16string& name, const std::u16string& path) {
        TWDBConfig& config = Session->Config();
        std::unique_ptr<TWDBConfigObject> item = config.Modules().NewItem();
        auto& module = static_cast<TWDBModule&>(*item);
        module.SetName(name + u"_module");
        module.SetPath(path);
        config.Modules().Add(std::move(item));
        item = config.Migrators().NewItem();
        auto& migrator = static_cast<TWDBMigrator&>(*item);
        migrator.SetName(name);
        migrator.SetModule(module);
        config.Migrators().Add(std::move(item));
    }
    TWDBSchema& Schema() { return Database().Catalog().DefaultSchema(); }
    TWDBBaseTable* Table(std::u16string_view name) {
        return static_cast<TWDBBaseTable*>(Schema().BaseTables().FindByName(name, false));
    }
};

TEST_F(MigrateDatabaseTest, TheTableInterfaceMakesTablesWithRowsThenViewsAndRoutines) {
    Run(u"MIGRATE DATABASE FROM tables WITH DATA");
    ASSERT_NE(Table(u"t"), nullptr);
    EXPECT_NE(Table(u"t")->Indexes().FindByName(u"ia", false), nullptr);
    EXPECT_NE(Schema().Views().FindByName(u"v", false), nullptr);
    EXPECT_NE(Schema().Procedures().FindByName(u"p", false), nullptr);
    EXPECT_EQ(Rows(u"SELECT a, s FROM v"),
              (std::vector<std::string>{"1|row 1", "2|row 2", "3|row 3"}));
    // The module is given back at the end.
    auto& migrator =
        static_cast<TWDBMigrator&>(*Session->Config().Migrators().FindByName(u"tables", true));
    EXPECT_FALSE(migrator.IsOpen());
}

TEST_F(MigrateDatabaseTest, RowsComeOnlyWithDataAndAFailedLoadKeepsTheObjectsMade) {
    // WITH NO DATA: both passes of the object interface, no rows.
    Run(u"MIGRATE DATABASE FROM objects WITH NO DATA");
    ASSERT_NE(Table(u"o"), nullptr);
    EXPECT_NE(Table(u"o")->Indexes().FindByName(u"ok", false), nullptr);
    EXPECT_NE(Schema().Views().FindByName(u"w", false), nullptr);
    EXPECT_TRUE(Rows(u"SELECT k FROM o").empty());
    Run(u"DROP INDEX ok FROM o");
    Run(u"DROP VIEW w");
    Run(u"DROP TABLE o");

    // WITH DATA: the third row breaks NOT NULL; the table's rows go, the table and the view
    // stay, the second pass never runs, and the failure is logged under the statement.
    const auto error = ErrorOf([&] { Run(u"MIGRATE DATABASE FROM objects WITH DATA"); });
    EXPECT_EQ(error.Code, 1004);
    ASSERT_NE(Table(u"o"), nullptr);
    EXPECT_NE(Schema().Views().FindByName(u"w", false), nullptr);
    EXPECT_EQ(Table(u"o")->Indexes().FindByName(u"ok", false), nullptr);
    EXPECT_TRUE(Rows(u"SELECT k FROM o").empty());
    EXPECT_EQ(Logged(kRequestMigrateDatabase), 1);

    // A USING name the module does not have, and a migrator that does not exist: 401.
    EXPECT_EQ(ErrorOf([&] { Run(u"MIGRATE DATABASE FROM tables USING Missing = 1"); }).Code,
              401);
    EXPECT_EQ(Table(u"t"), nullptr);
    EXPECT_EQ(ErrorOf([&] { Run(u"MIGRATE DATABASE FROM nobody"); }).Code, 401);
}

}  // namespace
}  // namespace wrendb
