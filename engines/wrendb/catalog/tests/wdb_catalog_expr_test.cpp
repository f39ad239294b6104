/*
 * Checks what compiling does to the expressions that catalog objects hold: computed, generated and
 * default columns, check constraints, trigger conditions and statements. A typical test builds a
 * table in its own TestCatalog, sets an expression's text and calls Compile on it or Prepare on
 * its owner. Compiling binds names to columns and links both sides, so an expression's owner lists
 * the columns it names and a column lists what depends on it. Later steps rename, uncompile or
 * drop a column and check that texts and links follow. For routines the tests cover parse options,
 * type names and renaming.
 */
#include "engines/wrendb/catalog/wdb_catalog_expr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {
namespace {

using testing::TestCatalog;
using testing::U8;

// Error 700 (SQL) whose text contains part.
void ExpectSQLError(const std::function<void()>& f, std::u16string_view part) {
    testing::ExpectWDBErrorContaining(f, kErrorSQL, part);
}

// Table T (A INTEGER, B VARCHAR(20), C computed A + 1) in the default schema.
TWDBBaseTable& AddTableWithComputedColumn(TestCatalog& db, std::u16string_view text) {
    auto table = db.NewTable(u"T");
    table->AddColumn(u"A", TWDBDataType::Integer);
    table->AddColumn(u"B", TWDBDataType::Char, 20);
    // C is filled in through the reference before Add takes over the item. A wrong text such as
    // "Missing + 1" passes through this helper without an error and fails later in Compile, which
    // the error tests depend on.
    std::unique_ptr<TWDBConfigObject> item = table->Columns().NewItem();
    auto& computed = static_cast<TWDBColumn&>(*item);
    computed.SetName(u"C");
    computed.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
    computed.SetComputed(true);
    computed.ComputedExpr()->SetText(std::u16string(text));
    table->Columns().Add(std::move(item));
    return db.AddTable(std::move(table));
}

TEST(CatalogExprTest, ComputedColumnRecordsTheColumnsItNames) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"A + 1");
    TWDBColumn& c = *table.Columns().FindColumn(u"C");
    // Prepare on the column list compiles the computed expression, and that step links the
    // columns: for "A + 1", C gets A as its one referenced column and A gets one dependent entry.
    // The pointer comparison below shows that the link is to the column object in the list, not to
    // a copy with the same name.
    table.Columns().Prepare();
    ASSERT_TRUE(c.ComputedExpr()->Compiled());
    ASSERT_EQ(c.ReferencedColumns()->Count(), 1);
    EXPECT_EQ(&c.ReferencedColumns()->Items(0), table.Columns().FindColumn(u"A"));
    ASSERT_NE(table.Columns().FindColumn(u"A")->DependentColumnList(), nullptr);
    EXPECT_EQ(table.Columns().FindColumn(u"A")->DependentColumnList()->Count(), 1);
    // Uncompile has to undo both directions. If C cleared just its own list, A would keep an entry
    // for an expression that no longer names it. Both lists still exist afterwards and hold zero
    // entries.
    c.ComputedExpr()->Uncompile();
    EXPECT_EQ(c.ReferencedColumns()->Count(), 0);
    EXPECT_EQ(table.Columns().FindColumn(u"A")->DependentColumnList()->Count(), 0);
}

// A dropped computed column is no longer named by the columns it referred to, and a list
// whose computed column comes before the column it names is freed safely.
TEST(CatalogExprTest, DroppedColumnLeavesNoReferenceBehind) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"A + 1");
    table.Columns().Prepare();
    TWDBColumn& a = *table.Columns().FindColumn(u"A");
    ASSERT_EQ(a.DependentColumnList()->Count(), 1);
    // Freeing C must also remove its entry from A's list, or A would be left pointing at a
    // destroyed column. The reference a stays usable because A itself is not removed.
    table.Columns().DeleteAndFree(table.Columns().FindColumn(u"C")->Index());
    EXPECT_EQ(a.DependentColumnList()->Count(), 0);

    auto reversed = db.NewTable(u"R");
    std::unique_ptr<TWDBConfigObject> item = reversed->Columns().NewItem();
    auto& computed = static_cast<TWDBColumn&>(*item);
    computed.SetName(u"C");
    computed.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
    computed.SetComputed(true);
    computed.ComputedExpr()->SetText(u"Z * 2");
    reversed->Columns().Add(std::move(item));
    reversed->AddColumn(u"Z", TWDBDataType::Integer);
    TWDBBaseTable& added = db.AddTable(std::move(reversed));
    // C is at index 0 and Z at index 1, so Prepare has to resolve a name that comes later in the
    // list. The two are still linked when db is destroyed at the end of the test, and that
    // teardown is the part that exercises freeing the columns in this order.
    added.Columns().Prepare();
    EXPECT_EQ(added.Columns().FindColumn(u"Z")->DependentColumnList()->Count(), 1);
}

TEST(CatalogExprTest, RenamingAColumnRewritesTheExpressionsThatNameIt) {
    TestCatalog db(0);
    // The text names column A twice, bare in lower case and quoted in capitals. The rename must
    // find both: a becomes Renamed without quotes, and "A" becomes "Renamed" with them, while the
    // literal 2 and the operators stay as written.
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"a * 2 + \"A\"");
    TWDBColumn& a = *table.Columns().FindColumn(u"A");
    a.NotifyRename(u"Renamed");
    EXPECT_EQ(U8(table.Columns().FindColumn(u"C")->ComputedExpr()->Text()),
              "Renamed * 2 + \"Renamed\"");
}

TEST(CatalogExprTest, GeneratedAndDefaultExpressionsRecordAndRenameTheirColumns) {
    TestCatalog db(0);
    // The computed text "1" names no column, so the references checked below can come from G and D
    // alone.
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"1");
    TWDBColumn& generated = table.AddColumn(u"G", TWDBDataType::Integer);
    generated.SetGenerated(true);
    generated.GeneratedExpr()->SetText(u"A * 2");
    TWDBColumn& withDefault = table.AddColumn(u"D", TWDBDataType::Char, 40);
    withDefault.SetHasDefault(true);
    withDefault.DefaultExpr()->SetText(u"B || 'x'");
    table.Prepare();
    // A generated column records the columns it names in ReferencedColumns, like a computed one,
    // while a default expression uses the separate DefaultColumns list. Renames have to reach the
    // texts behind both lists.
    ASSERT_EQ(generated.ReferencedColumns()->Count(), 1);
    EXPECT_EQ(U8(generated.ReferencedColumns()->Items(0).GetName()), "A");
    ASSERT_EQ(withDefault.DefaultColumns()->Count(), 1);
    EXPECT_EQ(U8(withDefault.DefaultColumns()->Items(0).GetName()), "B");
    table.Columns().FindColumn(u"A")->NotifyRename(u"A2");
    table.Columns().FindColumn(u"B")->NotifyRename(u"B2");
    EXPECT_EQ(U8(generated.GeneratedExpr()->Text()), "A2 * 2");
    EXPECT_EQ(U8(withDefault.DefaultExpr()->Text()), "B2 || 'x'");
}

TEST(CatalogExprTest, UnknownColumnIsAnErrorNamingTheExpression) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"Missing + 1");
    TWDBColumn& c = *table.Columns().FindColumn(u"C");
    // A failed Compile must leave nothing half done: the expression stays uncompiled and no column
    // is recorded. The error text starts with the name of the column that owns the expression,
    // which tells the user where the bad name is.
    ExpectSQLError([&] { c.ComputedExpr()->Compile(); }, u"C computed column expression");
    EXPECT_FALSE(c.ComputedExpr()->Compiled());
    EXPECT_EQ(c.ReferencedColumns()->Count(), 0);
}

TEST(CatalogExprTest, ComputedExpressionMustFitTheColumnsType) {
    TestCatalog db(0);
    // B exists, so name binding succeeds. The error comes from the types: B is VARCHAR(20) and C
    // is declared INTEGER.
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"B");
    ExpectSQLError([&] { table.Columns().FindColumn(u"C")->ComputedExpr()->Compile(); },
                   u"computed column expression");
}

TEST(CatalogExprTest, CheckConditionRecordsAndRenamesItsColumns) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    table->AddColumn(u"A", TWDBDataType::Integer);
    table->AddColumn(u"B", TWDBDataType::Integer);
    TWDBBaseTable& added = db.AddTable(std::move(table));
    auto check = testing::NewConstraint(added, u"Positive", kConstraintCheck);
    // A occurs twice in the condition but is recorded once, so CheckColumns has two entries, with
    // A first. The rename at the end still has to change both occurrences in the text.
    check->CheckExpr()->SetText(u"A > 0 AND B < A");
    auto& constraint = static_cast<TWDBConstraint&>(added.Constraints().Add(std::move(check)));
    constraint.Prepare();
    ASSERT_EQ(constraint.CheckColumns()->Count(), 2);
    EXPECT_EQ(U8(constraint.CheckColumns()->Items(0).GetName()), "A");
    // A column that the condition names depends on the constraint.
    TWDBColumn& a = *added.Columns().FindColumn(u"A");
    // The dependency list is filled on request, so ResolveDependencies comes before it is read.
    a.ResolveDependencies();
    ASSERT_NE(a.DependencyList(), nullptr);
    EXPECT_EQ(&a.DependencyList()->GetItem(0), &constraint);
    a.NotifyRename(u"X");
    EXPECT_EQ(U8(constraint.CheckExpr()->Text()), "X > 0 AND B < X");
}

TEST(CatalogExprTest, TriggerConditionBindsTheRowsItsActionAllows) {
    struct Case {
        int32_t type;
        const char16_t* condition;
        bool valid;
        int32_t oldColumns;
        int32_t newColumns;
    };
    // An insert has just a new row and a delete just an old one, while update and load triggers
    // see both. Naming the absent row must fail to compile. The mixed capitals show that the row
    // names are matched without regard to case, and the last two numbers are the columns expected
    // in the old and new row lists.
    const Case cases[] = {
        {kTriggerInsert, u"NewRow.A > 0", true, 0, 1},
        {kTriggerInsert, u"OldRow.A > 0", false, 0, 0},
        {kTriggerDelete, u"newrow.A > 0", false, 0, 0},
        {kTriggerDelete, u"OLDROW.A > 0", true, 1, 0},
        {kTriggerUpdate, u"oldrow.A <> NEWROW.B", true, 1, 1},
        {kTriggerLoad, u"OldRow.A = NewRow.A", true, 1, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(U8(test.condition));
        TestCatalog db(0);
        auto table = db.NewTable(u"T");
        table->AddColumn(u"A", TWDBDataType::Integer);
        table->AddColumn(u"B", TWDBDataType::Integer);
        TWDBBaseTable& added = db.AddTable(std::move(table));
        std::unique_ptr<TWDBConfigObject> item = added.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(u"Tr");
        trigger.SetActionTime(kTriggerBefore);
        // The action type decides which row names can be bound, so it is set before the condition
        // is compiled. The trigger reference stays in use after Add, which takes over the same
        // object.
        trigger.SetActionType(test.type);
        trigger.Condition().SetText(test.condition);
        added.Triggers().Add(std::move(item));
        if (test.valid) {
            trigger.Condition().Compile();
            EXPECT_EQ(trigger.OldRowColumns().Count(), test.oldColumns);
            EXPECT_EQ(trigger.NewRowColumns().Count(), test.newColumns);
        } else {
            ExpectSQLError([&] { trigger.Condition().Compile(); }, u"Tr trigger");
        }
    }
}

TEST(CatalogExprTest, ColumnListOutsideACatalogUsesItsOwnParser) {
    // The parser, builder and validater are declared before the column list, so they are destroyed
    // after it. The list is given plain pointers to them and must not outlive them.
    TWDBExprParser parser;
    TWDBExprBuilder builder;
    TWDBExprValidater validater(false);
    TWDBColumns columns(nullptr);
    // With no owning table there is no catalog to supply these settings, so the character set and
    // version are set by hand before columns are created.
    columns.SetCharacterSet(1);
    columns.SetVersion(kCurrentCatalogVersion);
    columns.SetParser(&parser);
    columns.SetBuilder(&builder);
    columns.SetValidater(&validater);
    for (const char16_t* name : {u"A", u"B"}) {
        std::unique_ptr<TWDBConfigObject> item = columns.NewItem();
        auto& column = static_cast<TWDBColumn&>(*item);
        column.SetName(name);
        column.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
        columns.Add(std::move(item));
    }
    TWDBColumn& b = columns.Items(1);
    b.SetComputed(true);
    // No table called T exists here, yet the qualifier is accepted and A is found in the list
    // itself. The rebuilt text below drops it: T.A * 2 comes back as "A" * 2.
    b.ComputedExpr()->SetText(u"T.A * 2");
    b.SetHasDefault(true);
    b.DefaultExpr()->SetText(u"1");
    columns.Prepare();
    EXPECT_TRUE(b.ComputedExpr()->Compiled());
    ASSERT_EQ(b.ReferencedColumns()->Count(), 1);
    EXPECT_EQ(&b.ReferencedColumns()->Items(0), &columns.Items(0));
    EXPECT_EQ(U8(b.ComputedExpr()->BuildText(nullptr, false, false, false)), "\"A\" * 2");
    // Defaults exist only inside a catalog.
    EXPECT_EQ(b.DefaultExpr()->Token(), nullptr);
}

TEST(CatalogExprTest, StatementExpandsTheColumnsOfItsTables) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"A + 1");
    table.AddRowIDColumn();  // internal: never expanded
    // The star becomes the table's columns in list order, computed C included. Expanded columns
    // get a table qualifier and an alias, whereas B in the WHERE clause was written without a
    // qualifier and is only quoted.
    TWDBCatalogStatement statement(&table);
    statement.SetCatalog(&db.Catalog);
    statement.SetText(u"SELECT * FROM T WHERE B = 'x'");
    statement.Compile();
    EXPECT_EQ(
        U8(statement.BuildText(nullptr, false, false, false)),
        "SELECT ALL \"T\".\"A\" AS \"A\", \"T\".\"B\" AS \"B\", \"T\".\"C\" AS \"C\" FROM \"T\" "
        "WHERE \"B\" = 'x'");
    TWDBCatalogStatement derived(&table);
    derived.SetCatalog(&db.Catalog);
    // The outer star and D.X must resolve against the derived table's own columns, where X is an
    // alias that table T does not have.
    derived.SetText(u"SELECT * FROM (SELECT A AS X FROM T) AS D WHERE D.X > 1");
    EXPECT_NO_THROW(derived.Compile());
    TWDBCatalogStatement missing(&table);
    missing.SetCatalog(&db.Catalog);
    missing.SetText(u"SELECT * FROM Nowhere");
    ExpectSQLError([&] { missing.Compile(); }, u"Nowhere");
}

TEST(CatalogExprTest, TablesTheUserMayNotReadAreHiddenAsMissing) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTableWithComputedColumn(db, u"A + 1");
    std::unique_ptr<TWDBConfigObject> item = db.Config.Users().NewItem();
    item->SetName(u"Bob");
    auto& bob = static_cast<TWDBUser&>(db.Config.Users().Add(std::move(item)));
    TWDBCatalogStatement statement(&table);
    statement.SetCatalog(&db.Catalog);
    statement.SetUser(u"Bob");
    statement.SetText(u"SELECT A FROM T");
    // Without a privilege Bob gets the same message as for a table that is not there, so the error
    // does not reveal that T exists. The statement can be compiled again after this failure, which
    // the next lines use once Bob has been granted access.
    ExpectSQLError([&] { statement.Compile(); }, u"The table T does not exist");
    table.GrantPrivilege(*db.Config.SystemUser(), bob, 0);
    EXPECT_NO_THROW(statement.Compile());
    statement.SetUser(u"Nobody");
    // The statement is compiled at this point, so it is uncompiled first to make the next Compile
    // look up the new user. A user name that is not in the configuration is an error of its own.
    statement.Uncompile();
    ExpectSQLError([&] { statement.Compile(); }, u"Nobody");
}

TEST(CatalogExprTest, RoutineTextsMarkBodiesStoredBefore204) {
    for (const int64_t version : {int64_t{20300}, int64_t{20400}}) {
        SCOPED_TRACE(version);
        TestCatalog db(0);
        db.Catalog.SetVersion(version);
        TWDBBaseTable& owner = db.AddTable(db.NewTable(u"P"));
        // Bit 31 marks a body from a catalog older than 20400. For the procedure, version 20300
        // gives 0x01001000 | 0x80000000 = 0x81001000, and version 20400 gives 0x01001000.
        const uint32_t old = version < 20400 ? 0x80000000u : 0u;
        TWDBProcedureRoutine procedure(&owner);
        EXPECT_EQ(procedure.ParseOptions(), 0x01001000u | old);
        EXPECT_EQ(U8(procedure.GetExprType()), "P procedure");
        TWDBFunctionRoutine function(&owner);
        EXPECT_EQ(function.ParseOptions(), 0x01000000u | old);
        EXPECT_EQ(U8(function.GetExprType()), "P function");
        TWDBJobRoutine job(&owner);
        EXPECT_EQ(job.ParseOptions(), 0x01000C90u | old);
        EXPECT_EQ(U8(job.GetExprType()), "P job");
        // A script has no owner here, so there is no catalog version to judge it by. Its options
        // are the same on both passes of the loop, and its type name has no object name in front.
        TWDBScriptRoutine script(nullptr);
        EXPECT_EQ(script.ParseOptions(), 0x01000C90u);
        EXPECT_EQ(U8(script.GetExprType()), "script");
        // Trigger bodies: bits 4, 10, 11 and 24, plus 8 and 25 for ERROR triggers.
        std::unique_ptr<TWDBConfigObject> item = owner.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetActionTime(kTriggerError);
        // For version 20300 the parts add up to 0x83000D10, and for 20400 to 0x03000D10. The
        // trigger was never added to the table, so the version mark works for an item that NewItem
        // has just made.
        EXPECT_EQ(trigger.Body().ParseOptions(), 0x01000C10u | 0x02000100u | old);
    }
}

TEST(CatalogExprTest, RenamedRoutineKeepsTheQuotingOfItsName) {
    TestCatalog db(0);
    TWDBCatalogRoutine quoted(nullptr);
    quoted.SetText(u"PROCEDURE \"Old Name\" (IN x INTEGER)\r\nBEGIN\r\nEND");
    quoted.RenameRoutine(u"New");
    // A space is written after the new name and the rest of the text is kept, so the space that
    // followed "Old Name" makes two. In the unquoted case below, Old() has no space of its own and
    // becomes New ().
    EXPECT_EQ(U8(quoted.Text()), "PROCEDURE \"New\"  (IN x INTEGER)\r\nBEGIN\r\nEND");
    TWDBCatalogRoutine plain(nullptr);
    plain.SetText(u"FUNCTION Old() RETURNS INTEGER");
    plain.RenameRoutine(u"New");
    EXPECT_EQ(U8(plain.Text()), "FUNCTION New () RETURNS INTEGER");
}

}  // namespace
}  // namespace wrendb
