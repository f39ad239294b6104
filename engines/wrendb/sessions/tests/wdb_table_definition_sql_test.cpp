// CREATE TABLE and ALTER TABLE run as SQL through a real local session: the catalog objects they
// leave, the rows the tables then hold, and what a failing statement leaves behind.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_column_definitions.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_temp_folders.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::ErrorOf;
using testing::SessionFixture;

// Runs definition statements for tables, views, routines, indexes and triggers as SQL against a
// database opened before each test, then compares catalog names, selected rows, error codes and
// stored files with fixed expectations. The helpers render a table's columns, constraints or
// indexes as one comma-joined string in list order, so a single comparison covers names, count and
// position. The usual path is that Run changes the database, ErrorOf captures what a failing
// statement raises, and Table, Rows or Files show the state afterwards. The privilege tests also
// add a user to the session's configuration and run the statements again through RunAsUser, first
// without and then with the right in question.
class TableDefinitionSqlTest : public testing::SqlSessionFixture {
protected:
    // Every test body can rely on an open database. A test that closes it to take a file snapshot
    // has to open it again itself, as TearDown closes it once more.
    void SetUp() override { Database().OpenDatabase(1); }
    void TearDown() override { Database().CloseDatabase(true); }

    // Searches only the base tables of the default schema and gives null for an unknown name,
    // which is how tests check that a table was not made or is gone. Temporary tables are kept in
    // another list, so their names give null here too.
    TWDBBaseTable* Table(std::u16string_view name) {
        return static_cast<TWDBBaseTable*>(
            Database().Catalog().DefaultSchema().BaseTables().FindByName(name, false));
    }
    // Takes any list that has Count and GetItem and whose items have GetName, so columns,
    // constraints and indexes share it. The result follows list order, which makes the expected
    // strings sensitive to where an object was added.
    template <typename List>
    static std::string Names(const List& list) {
        std::string names;
        for (int32_t i = 0; i < list.Count(); ++i) {
            // The separator goes before each name but the first: an empty list gives an empty
            // string, two names give "x,y".
            names += (i > 0 ? "," : "") + U8(list.GetItem(i).GetName());
        }
        return names;
    }
    // The table must exist, as the result of Table is dereferenced unchecked; the same holds for
    // Constraints and Indexes. The internal __RowID column is part of the list and comes first in
    // the expected strings.
    std::string Columns(std::u16string_view table) { return Names(Table(table)->Columns()); }
    std::string Constraints(std::u16string_view table) {
        return Names(Table(table)->Constraints());
    }
    std::string Indexes(std::u16string_view table) { return Names(Table(table)->Indexes()); }
    // A user of no role: it holds only what a test grants it.
    TWDBUser& AddUser(std::u16string_view name) {
        TWDBConfig& config = Session->Config();
        // The name is set while the item is still owned here. Add then takes ownership, and the
        // returned reference is to the object held by the configuration's list.
        std::unique_ptr<TWDBConfigObject> item = config.Users().NewItem();
        item->SetName(name);
        return static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    }
    // The configuration's entry for the database d, as opposed to its catalog. Privileges granted
    // on this entry are rights on the database, whereas those granted on a table or view cover
    // that object only.
    TWDBDatabaseContainer& DatabaseEntry() {
        return static_cast<TWDBDatabaseContainer&>(
            *Session->Config().Databases().FindByName(u"d", true));
    }
};

TEST_F(TableDefinitionSqlTest, PlainTableGetsRowIDAndInternalKeyUnlessOneIsDeclared) {
    Run(u"CREATE TABLE t (a INTEGER)");
    // Both the row id column and the key are made without being asked for, and the internal key
    // brings an index of the same name.
    EXPECT_EQ(Columns(u"t"), "__RowID,a");
    EXPECT_EQ(Constraints(u"t"), "__PrimaryKey");
    EXPECT_EQ(Indexes(u"t"), "__PrimaryKey");
    // A declared primary key takes the place of the internal one, so the lists hold PrimaryKey
    // alone and not both.
    Run(u"CREATE TABLE k (a INTEGER PRIMARY KEY)");
    EXPECT_EQ(Constraints(u"k"), "PrimaryKey");
    EXPECT_EQ(Indexes(u"k"), "PrimaryKey");
    // The tables take rows through SQL at once.
    Run(u"INSERT INTO t (a) VALUES (5)");
    Run(u"INSERT INTO t (a) VALUES (6)");
    // The extra parentheses around the vector keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(Rows(u"SELECT a FROM t"), (std::vector<std::string>{"5", "6"}));
    // The first insert stores key 1 and the second repeats it, so the error comes from the
    // declared primary key.
    EXPECT_EQ(ErrorOf([&] {
                  Run(u"INSERT INTO k (a) VALUES (1)");
                  Run(u"INSERT INTO k (a) VALUES (1)");
              }).Code,
              1004);
}

TEST_F(TableDefinitionSqlTest, UnnamedConstraintsAreNamedAfterColumnOrNumber) {
    Run(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    // A constraint written on a column is named after its kind and that column, as in Check_a. One
    // written on the table gets its kind and a number counted per kind, so two checks give Check_1
    // and Check_2 while the unique key starts again at UniqueKey_1. An explicit name is kept as
    // given. No primary key is declared, so the internal one is added at the end.
    Run(u"CREATE TABLE t (a INTEGER CHECK (a > 0), b INTEGER REFERENCES p (id), c INTEGER, "
        u"CHECK (c > 0), CHECK (c < 10), UNIQUE (c), CONSTRAINT named CHECK (a < 100))");
    EXPECT_EQ(Constraints(u"t"),
              "Check_a,ForeignKey_b,Check_1,Check_2,UniqueKey_1,named,__PrimaryKey");
    // Foreign, unique and primary keys each have an index under the constraint's name; the checks
    // have none.
    EXPECT_EQ(Indexes(u"t"), "ForeignKey_b,UniqueKey_1,__PrimaryKey");
    Run(u"CREATE TABLE u (a INTEGER, PRIMARY KEY (a))");
    EXPECT_EQ(Constraints(u"u"), "PrimaryKey");
    // A self reference resolves to the table being created.
    Run(u"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree (id))");
    auto& fk = static_cast<TWDBConstraint&>(*Table(u"tree")->Constraints().FindByName(
        u"ForeignKey_parent", true));
    // Compares addresses, not names: the key has to point at the very table object the catalog
    // holds, although that table did not exist yet when the statement was written.
    EXPECT_EQ(&fk.GetTargetTable(), Table(u"tree"));
}

TEST_F(TableDefinitionSqlTest, NotNullAndCheckCarryTheirOwnErrors) {
    Run(u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10001 MESSAGE 'm', "
        u"b INTEGER CHECK (b > 0) ERROR CODE 10002 MESSAGE 'positive')");
    // Column a is left out and so stays null, while b = 1 satisfies its own check. Only the NOT
    // NULL rule can fail, and its declared code and message arrive in place of the general ones.
    auto error = ErrorOf([&] { Run(u"INSERT INTO t (b) VALUES (1)"); });
    EXPECT_EQ(error.Code, 10001);
    EXPECT_EQ(error.Text, "m");
    // The check's code and message are read from the catalog object here; no row is inserted to
    // violate it.
    auto& check =
        static_cast<TWDBConstraint&>(*Table(u"t")->Constraints().FindByName(u"Check_b", true));
    EXPECT_EQ(check.ErrorCode(), 10002);
    EXPECT_EQ(U8(check.ErrorMessage()), "positive");
}

TEST_F(TableDefinitionSqlTest, LikeCopiesVisibleColumnsWithoutIdentityUnlessIncluded) {
    Run(u"CREATE TABLE s (id INTEGER GENERATED ALWAYS AS IDENTITY, d INTEGER DEFAULT 5, "
        u"v VARCHAR(10))");
    // Plain LIKE takes names and types only. The second copy names both INCLUDING options, so the
    // two tables differ in exactly identity and default.
    Run(u"CREATE TABLE u (LIKE s)");
    Run(u"CREATE TABLE w (LIKE s INCLUDING IDENTITY INCLUDING DEFAULTS)");
    // The source's __RowID is not copied as an ordinary column: the new table has one of its own,
    // and the list shows it once.
    EXPECT_EQ(Columns(u"u"), "__RowID,id,d,v");
    EXPECT_FALSE(Table(u"u")->Columns().FindColumn(u"id")->Identity());
    EXPECT_FALSE(Table(u"u")->Columns().FindColumn(u"d")->HasDefault());
    EXPECT_TRUE(Table(u"w")->Columns().FindColumn(u"id")->Identity());
    EXPECT_TRUE(Table(u"w")->Columns().FindColumn(u"d")->HasDefault());
    // Since id is no identity column in u, the given 7 is stored as it stands.
    Run(u"INSERT INTO u (id, v) VALUES (7, 'x')");
    EXPECT_EQ(Rows(u"SELECT id, v FROM u"), std::vector<std::string>{"7|x"});
    // The source may carry the database name even when it is the database already open.
    Run(u"CREATE TABLE z (LIKE d.s)");
    EXPECT_EQ(Columns(u"z"), "__RowID,id,d,v");
    // A source in another database is read there (a table s of this database is no stand-in),
    // and that database is open for the copy only.
    auto& other = Session->GetDatabaseManager(AddDatabase(*Session, u"other", Path + u"/other"));
    other.OpenDatabase(1);
    // The temporary unique_ptr destroys the prepared statement at the end of this full expression,
    // before the database it was prepared on is closed.
    std::unique_ptr<TWDBStatementManager>(
        other.PrepareStatement(u"CREATE TABLE s (o1 CHAR(3), o2 INTEGER DEFAULT 4)"))
        ->Execute();
    other.CloseDatabase(true);
    Run(u"CREATE TABLE y (LIKE other.s INCLUDING DEFAULTS)");
    // The local s has id, d and v, so o1 and o2 prove which of the two tables was read.
    EXPECT_EQ(Columns(u"y"), "__RowID,o1,o2");
    EXPECT_TRUE(Table(u"y")->Columns().FindColumn(u"o2")->HasDefault());
    EXPECT_FALSE(other.IsOpen());
    // The failing lookup happens after the other database was opened for the copy; the check after
    // it shows that it is closed on the error path as well.
    EXPECT_EQ(ErrorOf([&] { Run(u"CREATE TABLE y2 (LIKE other.missing)"); }).Code, 401);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(Table(u"y2"), nullptr);
    EXPECT_EQ(ErrorOf([&] { Run(u"CREATE TABLE y3 (LIKE missing)"); }).Code, 401);
}

TEST_F(TableDefinitionSqlTest, AsQueryCopiesRowsOnlyWithData) {
    // The query yields one row in both statements, so the WITH clause alone decides whether the
    // table starts empty.
    Run(u"CREATE TABLE empty AS (SELECT 1 AS x) WITH NO DATA");
    Run(u"CREATE TABLE full AS (SELECT 1 AS x) WITH DATA");
    EXPECT_EQ(Columns(u"empty"), "__RowID,x");
    EXPECT_TRUE(Rows(u"SELECT x FROM empty").empty());
    EXPECT_EQ(Rows(u"SELECT x FROM full"), std::vector<std::string>{"1"});
    // The source is itself a table made from a query. Its single x = 1 gives y = 2, and the
    // description is accepted after the data clause.
    Run(u"CREATE TABLE copy AS (SELECT x * 2 AS y FROM full) WITH DATA DESCRIPTION 'd'");
    EXPECT_EQ(Rows(u"SELECT y FROM copy"), std::vector<std::string>{"2"});
    EXPECT_EQ(U8(Table(u"copy")->Description()), "d");
}

TEST_F(TableDefinitionSqlTest, FailingFillLeavesNoTable) {
    Run(u"CREATE TABLE s (a INTEGER)");
    Run(u"INSERT INTO s (a) VALUES (1)");
    // This row makes the fill fail: 2 + 2147483646 = 2147483648 is one past the largest INTEGER,
    // while the row with 1 gives 2147483647, which still fits.
    Run(u"INSERT INTO s (a) VALUES (2)");
    // The first row fills, the second overflows INTEGER: the table is already in the catalog.
    const auto error = ErrorOf(
        [&] { Run(u"CREATE TABLE t AS (SELECT a + 2147483646 AS x FROM s) WITH DATA"); });
    // The test asks only for a positive code, as its concern is what the failed statement leaves
    // behind and not which error it was.
    EXPECT_GT(error.Code, 0);
    EXPECT_EQ(Table(u"t"), nullptr);
    // Matching the prefix "t." finds a file of table t whatever its extension, without touching
    // names that merely begin with the letter t.
    for (const auto& [name, bytes] : Files()) {
        EXPECT_EQ(name.rfind("t.", 0), std::string::npos) << name;
    }
    // An update file of a store that does not exist: the table added before its fill goes
    // again too.
    EXPECT_EQ(ErrorOf([&] { Run(u"CREATE TABLE t FROM UPDATES u IN STORE s"); }).Code, 401);
    EXPECT_EQ(Table(u"t"), nullptr);
    // One record for the overflowing fill and one for the missing store; the successful CREATE
    // TABLE of s adds none.
    EXPECT_EQ(Logged(kRequestCreateTable), 2);
    // The name is free again.
    Run(u"CREATE TABLE t (a INTEGER)");
    EXPECT_NE(Table(u"t"), nullptr);
}

TEST_F(TableDefinitionSqlTest, TemporaryTableGoesToTheTemporaryList) {
    Run(u"CREATE TEMPORARY TABLE tt (a INTEGER)");
    // The base table list has to stay without tt, as the table must be found in the temporary list
    // alone.
    EXPECT_EQ(Table(u"tt"), nullptr);
    EXPECT_NE(Database().Catalog().DefaultSchema().TemporaryTables().FindByName(u"tt", false),
              nullptr);
    // SQL finds the temporary table by its plain name, with no qualifier.
    Run(u"INSERT INTO tt (a) VALUES (3)");
    EXPECT_EQ(Rows(u"SELECT a FROM tt"), std::vector<std::string>{"3"});
}

TEST_F(TableDefinitionSqlTest, OptionsAfterAsApplyAndAReadOnlyCopyStillGetsItsRows) {
    Run(u"CREATE TABLE s (a INTEGER)");
    Run(u"INSERT INTO s (a) VALUES (4)");
    // READONLY stands after the query, and the fill still has to get its row in: the option holds
    // for later statements, not for the rows the statement itself copies.
    Run(u"CREATE TABLE r AS (SELECT a FROM s) WITH DATA READONLY");
    EXPECT_TRUE(Table(u"r")->ReadOnly());
    EXPECT_EQ(Rows(u"SELECT a FROM r"), std::vector<std::string>{"4"});
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO r (a) VALUES (5)"); }).Code, 403);
}

TEST_F(TableDefinitionSqlTest, MoveToCountsFromOneAfterRowID) {
    struct Case {
        const char16_t* Alter;
        const char* Order;
        const char* Row;
    };
    // Positions count the visible columns from 1, with __RowID fixed in front. Moving a to 3 in
    // a,b,c gives b,a,c here, not b,c,a: the expected orders are the engine's own rule for moves
    // to the right. A position past the end, such as 99, means last, and 0 means first. In the
    // last case the added d has no value in the existing row, which Rows shows as "-".
    const Case cases[] = {
        {u"ALTER COLUMN a MOVE TO 3", "__RowID,b,a,c", "2|1|3"},
        {u"ALTER COLUMN c MOVE TO 1", "__RowID,c,a,b", "3|1|2"},
        {u"ALTER COLUMN a MOVE TO 2", "__RowID,a,b,c", "1|2|3"},
        {u"ALTER COLUMN a MOVE TO 99", "__RowID,b,c,a", "2|3|1"},
        {u"ALTER COLUMN c MOVE TO 0", "__RowID,c,a,b", "3|1|2"},
        {u"ADD COLUMN d INTEGER AT 1", "__RowID,d,a,b,c", "-|1|2|3"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.Alter));
        // Each case works on a new table, m1 to m6, so that every alteration starts from the order
        // a, b, c.
        const std::u16string name = u"m" + U16(std::to_string(++n));
        Run(u"CREATE TABLE " + name + u" (a INTEGER, b INTEGER, c INTEGER)");
        Run(u"INSERT INTO " + name + u" (a, b, c) VALUES (1, 2, 3)");
        Run(u"ALTER TABLE " + name + u" " + c.Alter);
        EXPECT_EQ(Columns(name), c.Order);
        // SELECT * follows the new column order and leaves out __RowID. The values differ per
        // column, so a value that stayed behind when its column moved would show up.
        EXPECT_EQ(Rows(u"SELECT * FROM " + name), std::vector<std::string>{c.Row});
    }
}

TEST_F(TableDefinitionSqlTest, DefaultsKeysAndRenamesThroughAlter) {
    Run(u"CREATE TABLE t (a INTEGER, c VARCHAR(10) DEFAULT 'y')");
    // SET with a bare expression replaces the default, here 'y' by 'x'.
    Run(u"ALTER TABLE t ALTER COLUMN c SET 'x'");
    // The default is kept as expression text, so the quotes belong to the expected string.
    EXPECT_EQ(U8(Table(u"t")->Columns().FindColumn(u"c")->DefaultExpr()->Text()), "'x'");
    Run(u"INSERT INTO t (a) VALUES (1)");
    EXPECT_EQ(Rows(u"SELECT a, c FROM t"), std::vector<std::string>{"1|x"});
    Run(u"ALTER TABLE t ALTER COLUMN c DROP DEFAULT");
    EXPECT_FALSE(Table(u"t")->Columns().FindColumn(u"c")->HasDefault());

    // The declared key takes over from the internal one on a table that already holds a row, and
    // from then on a second a = 1 is refused.
    Run(u"ALTER TABLE t ADD PRIMARY KEY (a)");
    EXPECT_EQ(Constraints(u"t"), "PrimaryKey");
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO t (a) VALUES (1)"); }).Code, 1004);
    // Without the declared key the internal one comes back, so the table is never left without a
    // primary key. The repeated a = 1 is then accepted, which gives the two rows counted below.
    Run(u"ALTER TABLE t DROP CONSTRAINT PrimaryKey");
    EXPECT_EQ(Constraints(u"t"), "__PrimaryKey");
    Run(u"INSERT INTO t (a) VALUES (1)");
    EXPECT_EQ(Rows(u"SELECT a FROM t").size(), 2u);

    // One statement may carry several steps. The next one then uses both results, renaming the new
    // constraint and dropping the column under its new name d.
    Run(u"ALTER TABLE t RENAME COLUMN c TO d, ADD CONSTRAINT pos CHECK (a > 0)");
    EXPECT_EQ(Columns(u"t"), "__RowID,a,d");
    Run(u"ALTER TABLE t RENAME CONSTRAINT pos TO positive, DROP COLUMN d");
    EXPECT_EQ(Columns(u"t"), "__RowID,a");
    // The added check follows the internal key, and the rename leaves it in that place.
    EXPECT_EQ(Constraints(u"t"), "__PrimaryKey,positive");
    // The renamed constraint still does its work: 0 fails a > 0.
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO t (a) VALUES (0)"); }).Code, 1004);
}

TEST_F(TableDefinitionSqlTest, AlteredColumnsConvertAndAddedKeysHoldForLaterRows) {
    Run(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    Run(u"INSERT INTO t (a, b) VALUES (1, 20)");
    // The stored row must survive both steps: 20 becomes the text 20, which also meets the new NOT
    // NULL, and the added d is null for it.
    Run(u"ALTER TABLE t ALTER COLUMN b AS VARCHAR(10) NOT NULL, ADD COLUMN d INTEGER UNIQUE");
    // A VARCHAR column reports the type Char.
    EXPECT_EQ(Table(u"t")->Columns().FindColumn(u"b")->Type(), TWDBDataType::Char);
    EXPECT_EQ(Rows(u"SELECT a, b, d FROM t"), std::vector<std::string>{"1|20|-"});
    Run(u"INSERT INTO t (a, b, d) VALUES (2, 'x', 5)");
    // The value 5 in d repeats that of the row before, so the key added by ALTER TABLE holds for
    // rows written afterwards.
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO t (a, b, d) VALUES (3, 'y', 5)"); }).Code, 1004);
    // Column b receives no value here and became NOT NULL in the alteration above.
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO t (a) VALUES (4)"); }).Code, 1004);
}

TEST_F(TableDefinitionSqlTest, ConstraintsAndIdentityChangeThroughAlter) {
    Run(u"CREATE TABLE p (id INTEGER PRIMARY KEY)");
    Run(u"INSERT INTO p (id) VALUES (1)");
    // c is made without its foreign key, which is added by ALTER TABLE; the parent row 1 is
    // already in place, so a later p = 1 can satisfy it.
    Run(u"CREATE TABLE c (n INTEGER GENERATED BY DEFAULT AS IDENTITY, p INTEGER, "
        u"CONSTRAINT ck CHECK (p > 0))");
    // c has no row yet: its index file holds a header and no page.
    Run(u"ALTER TABLE c ADD FOREIGN KEY (p) REFERENCES p (id)");
    Run(u"ALTER TABLE c ALTER COLUMN n RESTART WITH 100");
    Run(u"ALTER TABLE c ALTER CONSTRAINT ck AS CHECK (p < 5)");
    // Altering ck leaves it at its place in the list, and the unnamed foreign key added on the
    // table gets a number, not the column's name.
    EXPECT_EQ(Constraints(u"c"), "ck,__PrimaryKey,ForeignKey_1");
    // The expression text comes back with its parentheses, and it is the new condition: p > 0 is
    // gone.
    EXPECT_EQ(U8(static_cast<TWDBConstraint&>(*Table(u"c")->Constraints().FindByName(u"ck", true))
                     .CheckExpr()
                     ->Text()),
              "(p < 5)");
    Run(u"INSERT INTO c (p) VALUES (1)");
    // The seed is the last value drawn: the next row gets 100 + the increment.
    EXPECT_EQ(Rows(u"SELECT n, p FROM c"), std::vector<std::string>{"101|1"});
    // The value 2 passes the check p < 5 but has no matching row in p, so the foreign key refuses
    // it. The 7 in the next insert breaks the altered check.
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO c (p) VALUES (2)"); }).Code, 1004);
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO c (p) VALUES (7)"); }).Code, 1004);
    // The same ALTER CONSTRAINT form changes the description alone.
    Run(u"ALTER TABLE c ALTER CONSTRAINT ck DESCRIPTION 'small'");
    EXPECT_EQ(U8(Table(u"c")->Constraints().FindByName(u"ck", true)->Description()), "small");
    // The referenced key cannot go while the foreign key names it.
    EXPECT_EQ(ErrorOf([&] { Run(u"ALTER TABLE p DROP CONSTRAINT PrimaryKey"); }).Code, 201);
    // Column p is no identity column, so it has no seed to restart; the error has a code of its
    // own, unlike the failed rows above.
    EXPECT_EQ(ErrorOf([&] { Run(u"ALTER TABLE c ALTER COLUMN p RESTART WITH 1"); }).Code, 100);
}

TEST_F(TableDefinitionSqlTest, FailingCreateLeavesCatalogAndFilesByteIdentical) {
    Run(u"CREATE TABLE s (a INTEGER)");
    // Closing and opening again before the snapshot makes the comparison start from the files of a
    // freshly opened database.
    Database().CloseDatabase(true);
    Database().OpenDatabase(1);
    const auto before = Files();
    // Four ways to fail: a column named twice, a check on a column that does not exist, a
    // reference to a missing table, and a name already taken. Only the last does not name t, and
    // for it the file comparison carries the test.
    const std::u16string statements[] = {
        u"CREATE TABLE t (a INTEGER, a INTEGER)",
        u"CREATE TABLE t (a INTEGER, CHECK (b > 0))",
        u"CREATE TABLE t (a INTEGER REFERENCES missing (id))",
        u"CREATE TABLE s (a INTEGER)",
    };
    for (const std::u16string& sql : statements) {
        SCOPED_TRACE(U8(sql));
        EXPECT_GT(ErrorOf([&] { Run(sql); }).Code, 0);
        EXPECT_EQ(Table(u"t"), nullptr);
        // The contents are compared inside EXPECT_TRUE, so a mismatch reports a boolean and does
        // not print whole files.
        EXPECT_TRUE(Files() == before);
    }
    EXPECT_EQ(Logged(kRequestCreateTable), 4);
}

TEST_F(TableDefinitionSqlTest, RenamedColumnIsRenamedInItsCheck) {
    Run(u"CREATE TABLE t (a INTEGER CONSTRAINT ck CHECK (a > 0))");
    // The check refers to the column by name, so the rename has to rewrite its expression along
    // with the column.
    Run(u"ALTER TABLE t RENAME COLUMN a TO b");
    EXPECT_EQ(Columns(u"t"), "__RowID,b");
    EXPECT_EQ(U8(static_cast<TWDBConstraint&>(*Table(u"t")->Constraints().FindByName(u"ck", true))
                     .CheckExpr()
                     ->Text()),
              "(b > 0)");
    // The rewritten check is also the one applied: b = 0 is refused, b = 1 goes in.
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO t (b) VALUES (0)"); }).Code, 1004);
    Run(u"INSERT INTO t (b) VALUES (1)");
}

TEST_F(TableDefinitionSqlTest, AddedDefaultColumnFillsManyRowsKeepingRowIDs) {
    Run(u"CREATE TABLE t (a INTEGER)");
    constexpr int32_t kRows = 100000;
    {
        // The rows go in through the table manager inside one table transaction, which avoids
        // preparing and running an INSERT for each of the 100000 rows.
        TWDBBaseTableManager& manager = Database().OpenBaseTableManager(u"", u"t", false);
        manager.StartTableTransaction();
        for (int32_t k = 0; k < kRows; ++k) {
            auto row = manager.NewRow();
            // Value 0 of a row is __RowID, so the first declared column a is value 1; after the
            // alteration the added c is value 2.
            row.Values->RowValue(1).SetAsInteger(k);
            row.Values->RowValue(1).SetModified(true);
            int32_t number = 0;
            int32_t version = 0;
            int32_t identity = 0;
            manager.InsertRowData(*row.Values, number, false, version, identity);
        }
        // The transaction is committed before the manager is closed, and the manager is closed
        // before ALTER TABLE changes the layout it was opened with.
        manager.CommitTableTransaction();
        manager.Close(false, true, true);
    }
    Run(u"ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7");
    EXPECT_EQ(Columns(u"t"), "__RowID,a,c");
    // Opened anew after the alteration, so that the navigator reads rows of three columns.
    TWDBBaseTableManager& manager = Database().OpenBaseTableManager(u"", u"t", false);
    TWDBRowsetNavigator& rows = manager.RowNavigator();
    bool restart = false;
    int32_t count = 0;
    int32_t sevens = 0;
    int32_t kept = 0;
    // Visits each row once and only counts. The expectations come after the loop, so a fault in
    // many rows gives one failed count and not a message per row.
    for (bool found = rows.FirstRow(restart); found; found = rows.NextRow(restart)) {
        const TWDBRowValues& values = rows.CurrentValues();
        ++count;
        // Each row existed before c did, so a 7 here was filled in by ALTER TABLE.
        sevens += values.RowValue(2).GetAsInteger() == 7 ? 1 : 0;
        // Row ids were drawn 1, 2, ... in insertion order, a = id - 1.
        kept += values.RowValue(0).GetAsInteger() == values.RowValue(1).GetAsInteger() + 1;
    }
    // Closed before the expectations are evaluated, so the table is no longer held when they are
    // reported.
    manager.Close(false, true, true);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(sevens, kRows);
    EXPECT_EQ(kept, kRows);
}

TEST_F(TableDefinitionSqlTest, FailingAlterationLeavesCatalogAndFilesByteIdentical) {
    Run(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    Run(u"INSERT INTO t (a, b) VALUES (1, 2)");
    Database().CloseDatabase(true);
    // Reopened so that the snapshot shows the files of a database just opened, with the row
    // already stored.
    Database().OpenDatabase(1);
    const auto before = Files();
    struct Case {
        const char16_t* Sql;
        int32_t Code;
    };
    // In the first three statements valid steps come first and the last step fails, so a partial
    // result would be visible if steps were applied one by one. The fourth is well formed and
    // fails on the data: the stored a = 1 does not meet a > 5.
    const Case cases[] = {
        {u"ALTER TABLE t ADD COLUMN x INTEGER, ADD CHECK (a > 0), DROP COLUMN missing", 401},
        {u"ALTER TABLE t ADD COLUMN x INTEGER, ALTER COLUMN a MOVE TO 1, DROP COLUMN __RowID",
         200},
        {u"ALTER TABLE t ADD COLUMN x INTEGER, ADD COLUMN y INTEGER, ADD COLUMN x INTEGER", 400},
        {u"ALTER TABLE t ADD CHECK (a > 5)", 1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        EXPECT_EQ(ErrorOf([&] { Run(c.Sql); }).Code, c.Code);
        // Checked after each case, so every following statement starts from the unchanged table;
        // an x left over from one case would alter the outcome of the next.
        EXPECT_EQ(Columns(u"t"), "__RowID,a,b");
        EXPECT_EQ(Files(), before);
    }
    // The single row still has its values after all four refusals.
    EXPECT_EQ(Rows(u"SELECT a, b FROM t"), std::vector<std::string>{"1|2"});
    // One error record of ALTER TABLE per failure.
    EXPECT_EQ(Logged(kRequestAlterTable), 4);
}

// The alteration flags each step sets on the working copy, from the parse tree of an ALTER
// TABLE prepared (not run) against t (a INTEGER, b INTEGER, c INTEGER).
TEST_F(TableDefinitionSqlTest, EachAlterationStepSetsItsFlags) {
    // The named check on a and the unique key on b exist so that the rename and drop cases have a
    // constraint of each kind to work on.
    Run(u"CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, CONSTRAINT ck CHECK (a > 0), "
        u"CONSTRAINT uq UNIQUE (b))");
    struct Case {
        const char16_t* Alteration;
        int32_t Flags;
    };
    // The masks are compared whole, so a step that sets one flag too many fails just as one that
    // misses a flag. Constraints of different kinds give different masks for the same verb, as the
    // two DROP CONSTRAINT cases show.
    const Case cases[] = {
        {u"ADD COLUMN d INTEGER", 0x185},
        {u"DROP COLUMN c", 0x485},
        {u"RENAME COLUMN c TO e", 0x280},
        {u"ADD CHECK (b > 0)", 0x22000},
        {u"ADD PRIMARY KEY (a)", 0x16009},
        {u"ADD UNIQUE (c)", 0x6009},
        {u"RENAME CONSTRAINT ck TO ck2", 0x42000},
        {u"DROP CONSTRAINT ck", 0x82000},
        {u"DROP CONSTRAINT uq", 0x12009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.Alteration));
        // Preparing gives the parse tree without running it, so the catalog's t stays as created
        // and no case sees the effect of another.
        auto statement = Prepare(std::u16string(u"ALTER TABLE t ") + c.Alteration);
        // Each case gets a fresh working copy. The copy is declared before the definer that refers
        // to it, so it is also destroyed after it.
        std::unique_ptr<TWDBBaseTable> copy =
            TWDBTableMaintenance::CreateTemporaryCopy(*Table(u"t"));
        TWDBColumnDefinitions definer(Session->Evaluator(), &Database(), *copy, true);
        // The fourth item of the statement's token is the list of alterations, and each case has
        // just one. Its own first item is the column or constraint concerned.
        TWDBExprToken& alteration = *statement->Statement().Token()->Item(3)->Item(0);
        TWDBExprToken& item = *alteration.Item(0);
        // Among these cases kind 12 means a column; any other kind is handed to the constraint
        // methods.
        const bool column = item.Kind() == 12;
        // The subkind selects the verb: 1 adds, 225 drops, and whatever remains is taken as a
        // rename. A new case with another verb would need a branch of its own.
        switch (alteration.SubKind()) {
            case 1:
                // The casts to void discard the results and give both arms of the conditional one
                // type.
                column ? (void)definer.AddColumn(item) : (void)definer.AddConstraint(item);
                break;
            case 225:
                column ? definer.DropColumn(item) : definer.DropConstraint(item);
                break;
            default:
                column ? definer.RenameColumn(item) : definer.RenameConstraint(item);
                break;
        }
        EXPECT_EQ(definer.AlterationFlags(), c.Flags);
    }
}

TEST_F(TableDefinitionSqlTest, CollationsOfColumnsAndExpressionsComeFromTheConfiguration) {
    Run(u"CREATE TABLE t (a VARCHAR(10) COLLATE \"UNI_CI\", b VARCHAR(10), "
        u"c VARCHAR(10) CHECK (c COLLATE \"UNI_CI\" <> 'x'))");
    // Tests a single bit of the column's collation value, so the other bits do not matter to the
    // comparison.
    auto caseless = [&](std::u16string_view column) {
        return (Table(u"t")->Columns().FindColumn(column)->Collation() &
                (1 << kCollationCaseInsensitiveBit)) != 0;
    };
    EXPECT_TRUE(caseless(u"a"));
    EXPECT_FALSE(caseless(u"b"));
    // The value y passes the check on c. The mixed case of Abc lets the queries below tell a
    // caseless comparison with ABC from an exact one.
    Run(u"INSERT INTO t (a, b, c) VALUES ('Abc', 'Abc', 'y')");
    // A CHECK compares under its expression's collation.
    EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO t (c) VALUES ('X')"); }).Code, 1004);
    struct Case {
        const char16_t* Where;
        size_t Rows;
    };
    // Only the condition is used here; the expected number is compared by the caller.
    auto count = [&](const Case& c) {
        return Rows(u"SELECT a FROM t WHERE " + std::u16string(c.Where)).size();
    };
    // The table has one row, so each count is 1 or 0. A column compares under its own collation
    // unless the expression names another, which wins in both directions: b becomes caseless and a
    // becomes exact.
    for (const Case& c : std::vector<Case>{{u"a = 'ABC'", 1},
                                           {u"b = 'ABC'", 0},
                                           {u"b COLLATE \"UNI_CI\" = 'ABC'", 1},
                                           {u"a COLLATE \"UNI\" = 'ABC'", 0}}) {
        EXPECT_EQ(count(c), c.Rows) << U8(c.Where);
    }
    // ALTER gives a column a collation, ADD COLUMN one of its own; an index column its own.
    Run(u"ALTER TABLE t ALTER COLUMN b AS VARCHAR(10) COLLATE \"UNI_CI\"");
    Run(u"ALTER TABLE t ADD COLUMN d CHAR(4) COLLATE \"UNI_CI\"");
    // The same condition found nothing before. The stored Abc has not changed, only the collation
    // of b.
    EXPECT_EQ(count({u"b = 'ABC'", 1}), 1u);
    EXPECT_TRUE(caseless(u"d"));
    Run(u"CREATE INDEX i ON t (b COLLATE \"UNI\")");
    // Shows that the index with a collation of its own was made; how it orders its entries is not
    // examined.
    EXPECT_FALSE(Table(u"t")->Indexes().FindByName(u"i", true) == nullptr);
    // A collation the configuration does not have is a compile error, and nothing is made.
    const auto error = ErrorOf([&] { Run(u"CREATE TABLE u (a VARCHAR(10) COLLATE \"NOPE\")"); });
    EXPECT_EQ(error.Code, 700);
    // The message has to name the unknown collation, so that a statement with several of them can
    // be corrected.
    EXPECT_NE(error.Text.find("NOPE"), std::string::npos) << error.Text;
    EXPECT_EQ(Table(u"u"), nullptr);
}

TEST_F(TableDefinitionSqlTest, ObjectsStillReferencedAreNotDropped) {
    // Builds chains of references: c needs p through a foreign key, view w needs v and v needs t,
    // and procedure q calls f.
    Run(u"CREATE TABLE p (k INTEGER PRIMARY KEY)");
    Run(u"CREATE TABLE c (k INTEGER PRIMARY KEY, pk INTEGER REFERENCES p (k))");
    Run(u"CREATE TABLE t (a INTEGER)");
    Run(u"CREATE VIEW v AS SELECT a FROM t");
    Run(u"CREATE VIEW w AS SELECT a FROM v");
    Run(u"CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END");
    Run(u"CREATE PROCEDURE q() BEGIN DECLARE x INTEGER; SET x = f(); END");
    // Views take table numbers of their own, apart from the tables'.
    auto& views = Database().Catalog().DefaultSchema().Views();
    // The three tables were created first, so v and w get 4 and 5.
    EXPECT_EQ(views.Items(0).TableNumber(), 4);
    EXPECT_EQ(views.Items(1).TableNumber(), 5);
    // Keyed by the full message, so the statements run in the order of the texts and not as
    // written. That does no harm, because each is refused and changes nothing.
    const std::map<std::string, std::u16string> refused = {
        {"The table p in the schema Default cannot be dropped because it is still referenced "
         "by the constraint ForeignKey_pk in the table c",
         u"DROP TABLE p"},
        {"The table t in the schema Default cannot be dropped because it is still referenced "
         "by the view v in the schema Default",
         u"DROP TABLE t"},
        {"The view v in the schema Default cannot be dropped because it is still referenced by "
         "the view w in the schema Default",
         u"DROP VIEW v"},
        {"The function f in the schema Default cannot be dropped because it is still "
         "referenced by the procedure q in the schema Default",
         u"DROP FUNCTION f"},
    };
    const auto before = Files();
    for (const auto& [text, sql] : refused) {
        const auto error = ErrorOf([&] { Run(sql); });
        EXPECT_EQ(error.Code, 201) << U8(sql);
        EXPECT_EQ(error.Text, text);
    }
    EXPECT_EQ(Files(), before);
    // Two of the four refusals are DROP TABLE; those of the view and the function are not counted
    // under this request.
    EXPECT_EQ(Logged(kRequestDropTable), 2);
    // Dropped in order, each goes; the key the dropped foreign key referenced forgets it.
    for (const char16_t* sql : {u"DROP TABLE c", u"DROP TABLE p", u"DROP VIEW w", u"DROP VIEW v",
                                u"DROP TABLE t", u"DROP PROCEDURE q", u"DROP FUNCTION f"}) {
        Run(sql);
    }
    EXPECT_EQ(Table(u"p"), nullptr);
    EXPECT_EQ(views.Count(), 0);
    // Renamed and altered views and routines are held only while they change.
    Run(u"CREATE TABLE t (a INTEGER)");
    Run(u"CREATE VIEW v AS SELECT a FROM t");
    // Each statement needs the view again right after the one before it, so a hold that outlived
    // the rename or the alteration would make the next one fail.
    Run(u"RENAME VIEW v TO v2");
    Run(u"ALTER VIEW v2 AS SELECT a FROM t WHERE a > 0");
    Run(u"INSERT INTO t (a) VALUES (3)");
    EXPECT_EQ(Rows(u"SELECT a FROM v2"), std::vector<std::string>{"3"});
    Run(u"DROP VIEW v2");
}

// Altering or dropping a stored table waits for the database's transaction to end: the
// statement is refused, and the rows the transaction wrote to another table, before and after
// it, reach the commit.
TEST_F(TableDefinitionSqlTest, DefinitionOfAStoredTableIsRefusedInsideATransaction) {
    struct Case {
        const char16_t* Statement;
        bool Selection;
        const char* Text;
    };
    // Each statement runs under a transaction on every table and under one on t and u, as either
    // kind has to refuse it.
    const Case cases[] = {
        {u"ALTER TABLE u ADD COLUMN c INTEGER", false, "ALTER TABLE u"},
        {u"ALTER TABLE u ADD COLUMN c INTEGER", true, "ALTER TABLE u"},
        {u"DROP TABLE u", false, "DROP TABLE u"},
        {u"DROP TABLE u", true, "DROP TABLE u"},
    };
    const std::u16string selection[] = {u"t", u"u"};
    // Both tables are made anew for each case, since the statement does succeed at the end of the
    // loop and changes or removes u.
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.Statement) + (c.Selection ? " on t, u" : " on every table"));
        Run(u"CREATE TABLE t (a INTEGER)");
        Run(u"CREATE TABLE u (b INTEGER)");
        Run(u"INSERT INTO t (a) VALUES (1)");
        // An empty span stands for all tables; the other arm passes the two names held in
        // selection, which outlives the loop.
        Database().StartTransaction(c.Selection ? std::span<const std::u16string>(selection)
                                                : std::span<const std::u16string>(),
                                    -1);
        Run(u"INSERT INTO t (a) VALUES (2)");
        auto error = ErrorOf([&] { Run(c.Statement); });
        EXPECT_EQ(error.Code, kErrorTransaction);
        EXPECT_EQ(error.Text,
                  "Transaction error: This operation cannot be performed while the database d "
                  "has an active transaction (" + std::string(c.Text) + ")");
        // The transaction goes on after the refusal. The rows 2 and 3 on either side of it show at
        // the commit that the error did not roll anything back.
        Run(u"INSERT INTO t (a) VALUES (3)");
        Database().CommitTransaction(false, false);
        EXPECT_EQ(Rows(u"SELECT a FROM t ORDER BY a"),
                  (std::vector<std::string>{"1", "2", "3"}));
        // An assertion, because the next line dereferences the table. Together they show that u
        // was neither dropped nor altered by the refused statement.
        ASSERT_NE(Table(u"u"), nullptr);
        EXPECT_EQ(Table(u"u")->Columns().FindColumn(u"c"), nullptr);
        // Outside the transaction the statement runs.
        Run(c.Statement);
        Run(u"DROP TABLE t");
        // After the ALTER cases u is still there and has to go before the next round; after the
        // DROP cases it is already gone.
        if (Table(u"u") != nullptr) {
            Run(u"DROP TABLE u");
        }
    }
}

// The other definition statements wait for the transaction too, each naming itself as it was
// given; CREATE and ALTER INDEX, the triggers' on and off, and a session's temporary table are
// not held back. Every row written around them reaches the commit.
TEST_F(TableDefinitionSqlTest, OtherDefinitionsAreRefusedInsideATransaction) {
    // One object of each kind is made before the transaction, so the ALTER, DROP and RENAME
    // statements below name something that exists and are refused for the transaction alone.
    Run(u"CREATE TABLE t (a INTEGER)");
    Run(u"CREATE TABLE u (b INTEGER)");
    Run(u"CREATE INDEX i ON t (a)");
    Run(u"CREATE VIEW v AS SELECT a FROM t");
    Run(u"CREATE FUNCTION f RETURNS INTEGER BEGIN RETURN 1; END");
    Run(u"CREATE PROCEDURE q BEGIN END");
    Run(u"CREATE TRIGGER g AFTER INSERT ON t BEGIN END");
    Run(u"CREATE TEMPORARY TABLE tt (c INTEGER)");
    // The second text is how the error names the statement: without its body or new definition,
    // and with the table for triggers and for DROP and RENAME INDEX.
    const std::pair<const char16_t*, const char*> refused[] = {
        {u"CREATE TABLE n (a INTEGER)", "CREATE TABLE n"},
        {u"CREATE VIEW w AS SELECT a FROM t", "CREATE VIEW w"},
        {u"CREATE FUNCTION f2 RETURNS INTEGER BEGIN RETURN 2; END", "CREATE FUNCTION f2"},
        {u"CREATE PROCEDURE q2 BEGIN END", "CREATE PROCEDURE q2"},
        {u"CREATE TRIGGER g2 AFTER DELETE ON t BEGIN END", "CREATE TRIGGER g2 ON t"},
        {u"ALTER VIEW v AS SELECT a FROM t WHERE a > 0", "ALTER VIEW v"},
        {u"ALTER FUNCTION f RETURNS INTEGER BEGIN RETURN 3; END", "ALTER FUNCTION f"},
        {u"ALTER PROCEDURE q BEGIN END", "ALTER PROCEDURE q"},
        {u"ALTER TRIGGER g AFTER UPDATE ON t BEGIN END", "ALTER TRIGGER g ON t"},
        {u"DROP VIEW v", "DROP VIEW v"},
        {u"DROP FUNCTION f", "DROP FUNCTION f"},
        {u"DROP PROCEDURE q", "DROP PROCEDURE q"},
        {u"DROP INDEX i FROM t", "DROP INDEX i FROM t"},
        {u"DROP TRIGGER g FROM t", "DROP TRIGGER g FROM t"},
        {u"RENAME TABLE t TO t2", "RENAME TABLE t TO t2"},
        {u"RENAME VIEW v TO v2", "RENAME VIEW v TO v2"},
        {u"RENAME INDEX i ON t TO i2", "RENAME INDEX i ON t TO i2"},
        {u"RENAME TRIGGER g ON t TO g2", "RENAME TRIGGER g ON t TO g2"},
        {u"RENAME FUNCTION f TO f2", "RENAME FUNCTION f TO f2"},
        {u"RENAME PROCEDURE q TO q2", "RENAME PROCEDURE q TO q2"},
    };
    Run(u"INSERT INTO u (b) VALUES (1)");
    Database().StartTransaction({}, -1);
    // Row 1 was written before the transaction began, so the counter goes on from there and each
    // insert adds the next number.
    int32_t row = 1;
    for (const auto& [sql, text] : refused) {
        SCOPED_TRACE(U8(sql));
        // A row is written ahead of every refused statement; if a refusal undid earlier work, a
        // gap would appear in the final list.
        Run(u"INSERT INTO u (b) VALUES (" + U16(std::to_string(++row)) + u")");
        const auto error = ErrorOf([&] { Run(sql); });
        EXPECT_EQ(error.Code, kErrorTransaction);
        EXPECT_EQ(error.Text,
                  "Transaction error: This operation cannot be performed while the database d "
                  "has an active transaction (" + std::string(text) + ")");
    }
    // The order matters within the list, as ALTER INDEX needs the j made just before it.
    for (const char16_t* sql :
         {u"CREATE INDEX j ON t (a)", u"ALTER INDEX j ON t (a DESC)", u"DISABLE TRIGGERS ON t",
          u"ENABLE TRIGGER g ON t", u"ALTER TABLE tt ADD COLUMN d INTEGER",
          u"CREATE TEMPORARY TABLE tt2 (e INTEGER)"}) {
        SCOPED_TRACE(U8(sql));
        Run(u"INSERT INTO u (b) VALUES (" + U16(std::to_string(++row)) + u")");
        Run(sql);
    }
    Run(u"INSERT INTO t (a) VALUES (7)");
    Database().CommitTransaction(false, false);
    // Row 1, one row for each of the 20 refused statements and one for each of the 6 accepted ones
    // give the numbers 1 to 27 without a gap.
    std::vector<std::string> expected;
    for (int32_t b = 1; b <= row; ++b) {
        expected.push_back(std::to_string(b));
    }
    EXPECT_EQ(Rows(u"SELECT b FROM u ORDER BY b"), expected);
    EXPECT_EQ(Rows(u"SELECT a FROM t"), std::vector<std::string>{"7"});
    // Index i survived its refused DROP and RENAME, and j, made inside the transaction, is kept by
    // the commit.
    EXPECT_EQ(Indexes(u"t"), "__PrimaryKey,i,j");
    // After the commit the statements run again.
    Run(u"CREATE TABLE n (a INTEGER)");
    Run(u"DROP TRIGGER g FROM t");
    // The same rename was refused above; here it runs, and the row written during the transaction
    // is found under the new name.
    Run(u"RENAME TABLE t TO t2");
    EXPECT_EQ(Rows(u"SELECT a FROM t2"), std::vector<std::string>{"7"});
}

// A temporary table's files carry a storage name of their own, so that two sessions' tables of
// one name never share a file. ALTER TABLE keeps its rows. ALTER, DROP and RENAME TABLE and the
// index statements change it without writing the catalog, also inside a transaction; dropped,
// it leaves no file behind.
TEST_F(TableDefinitionSqlTest, TemporaryTablesAreChangedOutsideTheCatalog) {
    Run(u"CREATE TABLE t (a INTEGER)");
    Run(u"INSERT INTO t (a) VALUES (1)");
    // Taken before any temporary table exists. The comparison at the end shows that nothing done
    // to tt reached the stored files.
    const auto stored = Files();
    Run(u"CREATE TEMPORARY TABLE tt (b INTEGER)");
    Run(u"INSERT INTO tt (b) VALUES (2)");
    Run(u"ALTER TABLE tt ADD COLUMN c INTEGER DEFAULT 7");
    auto& temporaries = Database().Catalog().DefaultSchema().TemporaryTables();
    // A second session opens the same database folder and makes a temporary table of the same
    // name, which gives the two storage names to compare.
    std::unique_ptr<testing::TestSession> other = LoggedIn();
    TWDBLocalDatabaseManager& otherDatabase =
        other->GetDatabaseManager(AddDatabase(*other, u"d", Path + u"/d"));
    otherDatabase.OpenDatabase(1);
    // Takes ownership of what Execute returns, so that it is freed at the end of the statement.
    std::unique_ptr<TWDBCursor>(
        otherDatabase.PrepareStatement(u"CREATE TEMPORARY TABLE tt (z INTEGER)")->Execute());
    auto* temporary = static_cast<TWDBBaseTable*>(temporaries.FindByName(u"tt", false));
    ASSERT_NE(temporary, nullptr);
    // Kept in a string of its own, as it is still needed after the table has been renamed and
    // dropped.
    const std::u16string storage = temporary->OriginalName();
    EXPECT_NE(storage, u"tt");
    EXPECT_NE(storage, static_cast<TWDBBaseTable&>(
                           *otherDatabase.Catalog().DefaultSchema().TemporaryTables().FindByName(
                               u"tt", true))
                           .OriginalName());
    otherDatabase.CloseDatabase(true);
    other.reset();
    const std::string folder =
        U8(ProcessTempFolder(Database().Engine().Settings().TempTablesPath()));
    // Counts the files in the process's temporary folder whose names begin with the storage name;
    // rfind from position 0 succeeds only on a prefix.
    auto storageFiles = [&] {
        int32_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            count += entry.path().filename().string().rfind(U8(storage), 0) == 0 ? 1 : 0;
        }
        return count;
    };
    // Without this, the zero expected after the drop could also mean that the prefix never matched
    // a file.
    EXPECT_GT(storageFiles(), 0);
    Database().StartTransaction({}, -1);
    Run(u"INSERT INTO tt (b) VALUES (3)");
    Run(u"CREATE INDEX i ON tt (b DESC)");
    EXPECT_EQ(Rows(u"SELECT b FROM tt ORDER BY b DESC"), (std::vector<std::string>{"3", "2"}));
    Run(u"RENAME INDEX i ON tt TO j");
    // The index statements change the table object found earlier, so the same pointer shows their
    // effect. It is not used after the ALTER TABLE below.
    EXPECT_EQ(Names(temporary->Indexes()), "__PrimaryKey,j");
    Run(u"DROP INDEX j FROM tt");
    EXPECT_EQ(Names(temporary->Indexes()), "__PrimaryKey");
    Run(u"ALTER TABLE tt ADD COLUMN d INTEGER DEFAULT 8");
    Run(u"RENAME TABLE tt TO tu");
    Database().CommitTransaction(false, false);
    // The row with 2 is older than c and got its 7 from the first ALTER TABLE, while the row with
    // 3 took it from the default on insert. The second ALTER TABLE filled 8 into both.
    EXPECT_EQ(Rows(u"SELECT b, c, d FROM tu ORDER BY b"),
              (std::vector<std::string>{"2|7|8", "3|7|8"}));
    Run(u"DROP TABLE tu");
    EXPECT_EQ(temporaries.Count(), 0);
    // The table was renamed to tu before the drop, yet its files are still looked for under the
    // storage name noted at the start.
    EXPECT_EQ(storageFiles(), 0);
    EXPECT_EQ(Files(), stored);
    EXPECT_EQ(Rows(u"SELECT a FROM t"), std::vector<std::string>{"1"});
}

// CREATE TABLE needs Create and ALTER TABLE Alter on the database: refused with 503, naming the
// statement, nothing changed; with the right both run.
TEST_F(TableDefinitionSqlTest, CreateAndAlterTableNeedTheirRightOnTheDatabase) {
    Run(u"CREATE TABLE t (a INTEGER)");
    TWDBConfig& config = Session->Config();
    TWDBUser& user = AddUser(u"u1");
    TWDBDatabaseContainer& entry = DatabaseEntry();
    // The select right makes t visible to the user. Without it ALTER TABLE would report t as
    // missing, not the right as lacking.
    static_cast<TWDBBaseTable&>(*Table(u"t")).GrantPrivilege(*config.SystemUser(), user,
                                                              kPrivilegeSelect);
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"CREATE TABLE n (a INTEGER)", "CREATE TABLE n"},
        {u"ALTER TABLE t ADD COLUMN c INTEGER", "ALTER TABLE t"},
    };
    for (const auto& [sql, text] : cases) {
        SCOPED_TRACE(U8(sql));
        testing::RaisedError error;
        // The error is caught inside the callback and carried out through the captured variable,
        // so nothing is raised through RunAsUser.
        Session->RunAsUser(u"u1", [&] { error = ErrorOf([&] { Run(sql); }); });
        EXPECT_EQ(error.Code, 503);
        EXPECT_NE(error.Text.find(text), std::string::npos) << error.Text;
    }
    EXPECT_EQ(Table(u"n"), nullptr);
    EXPECT_EQ(Columns(u"t"), "__RowID,a");
    // Granted on the database entry, not on the table; that alone turns the refusal into success
    // for the same user and the same statements.
    for (int32_t privilege : {kPrivilegeCreate, kPrivilegeAlter}) {
        entry.GrantPrivilege(*config.SystemUser(), user, privilege);
    }
    // The statements are exactly those refused before, so the grants are the only difference.
    Session->RunAsUser(u"u1", [&] {
        for (const auto& [sql, text] : cases) {
            Run(sql);
        }
    });
    EXPECT_NE(Table(u"n"), nullptr);
    EXPECT_EQ(Columns(u"t"), "__RowID,a,c");
}


// Dropping, renaming and altering tables, views and routines needs the right on the database,
// not on the object; an object the user can neither select from nor execute reads as missing
// (401) to every statement that names it.
TEST_F(TableDefinitionSqlTest, DropAndRenameNeedTheirRightOnTheDatabaseAndHiddenObjectsAreMissing) {
    Run(u"CREATE TABLE t (a INTEGER)");
    Run(u"CREATE TABLE h (a INTEGER)");
    // The index on h exists, so the 401 for the index statements comes from the hidden table and
    // not from a missing index.
    Run(u"CREATE INDEX i ON h (a)");
    Run(u"CREATE VIEW v AS SELECT a FROM t");
    Run(u"CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END");
    TWDBConfig& config = Session->Config();
    TWDBUser& user = AddUser(u"u1");
    TWDBDatabaseContainer& entry = DatabaseEntry();
    TWDBSchema& schema = Database().Catalog().DefaultSchema();
    // Every right on the objects themselves: none of them is the one asked for.
    for (int32_t privilege = kPrivilegeSelect; privilege <= kPrivilegeDrop; ++privilege) {
        Table(u"t")->GrantPrivilege(*config.SystemUser(), user, privilege);
        static_cast<TWDBView&>(*schema.Views().FindByName(u"v", true))
            .GrantPrivilege(*config.SystemUser(), user, privilege);
    }
    // Execute is what makes the function visible; without it the statements on f would give 401,
    // not 503.
    static_cast<TWDBFunction&>(*schema.Functions().FindByName(u"f", true))
        .GrantPrivilege(*config.SystemUser(), user, kPrivilegeExecute);
    const std::pair<const char16_t*, const char*> refused[] = {
        {u"DROP TABLE t", "DROP TABLE t"},
        {u"RENAME TABLE t TO t2", "RENAME TABLE t TO t2"},
        {u"DROP VIEW v", "DROP VIEW v"},
        {u"RENAME VIEW v TO v2", "RENAME VIEW v TO v2"},
        {u"ALTER VIEW v AS SELECT a FROM t WHERE a > 0", "ALTER VIEW v"},
        {u"DROP FUNCTION f", "DROP FUNCTION f"},
        {u"RENAME FUNCTION f TO f2", "RENAME FUNCTION f TO f2"},
    };
    // The user gets nothing on h, so even statements about its index or triggers answer for the
    // table, with the same message each time.
    const char16_t* hidden[] = {
        u"DROP TABLE h", u"RENAME TABLE h TO h2", u"DROP INDEX i FROM h",
        u"RENAME INDEX i ON h TO j", u"CREATE TRIGGER g AFTER INSERT ON h BEGIN END",
        u"DISABLE TRIGGERS ON h",
    };
    Session->RunAsUser(u"u1", [&] {
        for (const auto& [sql, text] : refused) {
            SCOPED_TRACE(U8(sql));
            const auto error = ErrorOf([&] { Run(sql); });
            EXPECT_EQ(error.Code, 503);
            EXPECT_NE(error.Text.find(text), std::string::npos) << error.Text;
        }
        for (const char16_t* sql : hidden) {
            SCOPED_TRACE(U8(sql));
            const auto error = ErrorOf([&] { Run(sql); });
            EXPECT_EQ(error.Code, 401);
            EXPECT_NE(error.Text.find("The table h does not exist"), std::string::npos)
                << error.Text;
        }
    });
    // Alter and Drop on the database are enough for everything that was refused, the renames
    // included; Create is not needed.
    for (int32_t privilege : {kPrivilegeAlter, kPrivilegeDrop}) {
        entry.GrantPrivilege(*config.SystemUser(), user, privilege);
    }
    Session->RunAsUser(u"u1", [&] {
        // Each statement works on what the one before it left: v becomes v2, f becomes f2, t
        // becomes t2. The view has to go before the table it selects from, or DROP TABLE would be
        // refused with 201.
        for (const char16_t* sql :
             {u"ALTER VIEW v AS SELECT a FROM t WHERE a > 0", u"RENAME VIEW v TO v2",
              u"DROP VIEW v2", u"RENAME FUNCTION f TO f2", u"DROP FUNCTION f2",
              u"RENAME TABLE t TO t2", u"DROP TABLE t2"}) {
            SCOPED_TRACE(U8(sql));
            Run(sql);
        }
    });
    EXPECT_EQ(Table(u"t2"), nullptr);
    EXPECT_EQ(schema.Views().Count(), 0);
    // None of the statements refused as naming a missing table did anything to h.
    EXPECT_NE(Table(u"h"), nullptr);
}
}  // namespace
}  // namespace wrendb
