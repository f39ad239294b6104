// Stored procedures and functions: parameters from CREATE statements, texts, records, names,
// lock areas and external routines over the test module.

#include "engines/wrendb/catalog/wdb_routine.h"

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::Bytes;
using testing::ExpectWDBError;
using testing::TestCatalog;
using testing::U8;

// Builds routines the way a CREATE statement would, in a fresh ANSI catalog for each test. Parse
// turns the text into a tree, and Add fills a routine from that tree and puts it into its list.
class RoutineTest : public ::testing::Test {
protected:
    // The parse tree of a CREATE statement (not validated).
    TWDBExprTokenPtr Parse(std::u16string_view text) {
        // The statement ends with this function, while the returned tree is owned by the caller
        // and lives on.
        TWDBCatalogStatement statement(&db.Schema());
        statement.SetCatalog(&db.Catalog);
        statement.SetText(std::u16string(text));
        return statement.Parse();
    }

    // A routine of the default schema built from its CREATE statement, added.
    template <typename Kind>
    Kind& Add(std::u16string_view name, std::u16string_view create) {
        const bool function = std::is_same_v<Kind, TWDBFunction>;
        // Both branches are cast to the common base because a conditional expression needs one
        // type for its two results.
        TWDBPrivilegedCatalogObjects& list =
            function ? static_cast<TWDBPrivilegedCatalogObjects&>(db.Schema().Functions())
                     : static_cast<TWDBPrivilegedCatalogObjects&>(db.Schema().Procedures());
        std::unique_ptr<TWDBConfigObject> item = list.NewItem();
        auto& routine = static_cast<Kind&>(*item);
        routine.SetName(name);
        // The number has to be set by hand. It is the next free one in the catalog, so it depends
        // on the routines added before.
        routine.SetRoutineNumber(db.Catalog.GetFreeRoutineNumber());
        TWDBExprTokenPtr tree = Parse(create);
        // Parameters, result and implementation are read from the same tree before the routine
        // joins its list. For a procedure BuildResultParam finds no RETURNS and leaves the result
        // empty.
        routine.BuildParams(*tree);
        routine.BuildResultParam(*tree);
        routine.BuildImplementation(*tree);
        // An external routine has a module in place of a body, so there is no text to store for
        // it.
        if (routine.Implementation() == kRoutineSQL) {
            routine.Body().SetText(tree->Text());
        }
        // A name already in use makes Add throw. The routine is then destroyed with the pointer
        // and its number stays free.
        return static_cast<Kind&>(list.Add(std::move(item)));
    }

    // 0 makes it an ANSI catalog, which is why character parameters print with the ANSI collation
    // and count one byte per character.
    TestCatalog db{0};
};

TEST_F(RoutineTest, ParametersComeFromTheCreateStatement) {
    auto& procedure = Add<TWDBProcedure>(
        u"P",
        u"CREATE PROCEDURE P (IN A INTEGER, INOUT B VARCHAR(10), OUT C DECIMAL(10,2))\r\n"
        u"BEGIN\r\nSET B = 'x';\r\nEND");
    ASSERT_EQ(procedure.Params().Count(), 3);
    EXPECT_EQ(procedure.Params().Items(0).Mode(), kParamIn);
    EXPECT_EQ(procedure.Params().Items(1).Mode(), kParamInOut);
    EXPECT_EQ(procedure.Params().Items(2).Mode(), kParamOut);
    EXPECT_EQ(procedure.Params().Items(1).Length(), 10);
    // Ten ANSI characters take 10 bytes, and the prefix brings the size to 14.
    EXPECT_EQ(procedure.Params().Items(1).Size(), 14);  // with its 4-byte length prefix
    EXPECT_EQ(procedure.Params().Items(2).Scale(), 2);
    EXPECT_EQ(procedure.ResultParam().Mode(), kParamNone);
    // The printed text is rebuilt from the stored parameters, not copied: names gain quotes, the
    // collation is written out, and the decimal declared as (10,2) prints as (19,2), its scale
    // kept and its precision not.
    EXPECT_EQ(U8(procedure.GetCreateSQL()),
              "CREATE PROCEDURE \"P\" (IN \"A\" INTEGER, INOUT \"B\" VARCHAR(10) COLLATE \"ANSI\", "
              "OUT \"C\" DECIMAL(19,2))\r\nBEGIN\r\nSET B = 'x';\r\nEND\r\nVERSION 1.00");
    EXPECT_EQ(U8(procedure.GetDropSQL()), "DROP PROCEDURE \"P\"");

    auto& function = Add<TWDBFunction>(u"F",
                                       u"CREATE FUNCTION F (X INTEGER) RETURNS INTEGER\r\n"
                                       u"BEGIN\r\nRETURN X + 1;\r\nEND");
    EXPECT_EQ(function.ResultParam().Mode(), kParamResult);
    EXPECT_EQ(U8(function.ResultParam().GetName()), "Result");
    // The definition form leaves out the CREATE keyword and the VERSION line that GetCreateSQL
    // writes.
    EXPECT_EQ(
        U8(function.GetDefinitionSQL(false)),
        "FUNCTION \"F\" (IN \"X\" INTEGER)\r\nRETURNS INTEGER\r\nBEGIN\r\nRETURN X + 1;\r\nEND");

    // A definition without RETURNS leaves the result empty and prints no RETURNS line.
    TWDBExprTokenPtr withoutResult = Parse(u"CREATE PROCEDURE Q () BEGIN END");
    // The same function is rebuilt on purpose: its earlier INTEGER result must be cleared, not
    // left over from the first statement.
    function.BuildResultParam(*withoutResult);
    EXPECT_EQ(function.ResultParam().Mode(), kParamNone);
    EXPECT_EQ(function.ResultParam().DataType(), 0);
    EXPECT_EQ(U8(function.GetDefinitionSQL(false)).find("RETURNS"), std::string::npos);
}

// When the text has a BEGIN, what precedes it is cut off, since the heading can be rebuilt from
// the parameters. The second text has none, so there is no place to cut and it is returned whole.
TEST_F(RoutineTest, BodyTextStartsAtBeginOrIsWhole) {
    auto& procedure = Add<TWDBProcedure>(u"P", u"CREATE PROCEDURE P () BEGIN END");
    EXPECT_EQ(U8(procedure.GetBodySQL()), "BEGIN END");
    procedure.Body().SetText(u"PROCEDURE \"P\" () SELECT 1 FROM T");
    EXPECT_EQ(U8(procedure.GetBodySQL()), "PROCEDURE \"P\" () SELECT 1 FROM T");
}

TEST_F(RoutineTest, ProceduresAndFunctionsShareOneNamespace) {
    Add<TWDBFunction>(u"Calc", u"CREATE FUNCTION Calc () RETURNS INTEGER BEGIN RETURN 1; END");
    // The clash is found across the two lists and without regard to case: the existing function
    // Calc blocks a procedure named CALC.
    ExpectWDBError([&] { Add<TWDBProcedure>(u"CALC", u"CREATE PROCEDURE CALC () BEGIN END"); },
                   kErrorObjectExists);
    auto& procedure = Add<TWDBProcedure>(u"Other", u"CREATE PROCEDURE Other () BEGIN END");
    // Calc holds number 1. The refused CALC was offered 2 but never joined the catalog, so Other
    // receives 2.
    EXPECT_EQ(procedure.RoutineNumber(), 2);
    // Functions first, then procedures.
    ASSERT_EQ(db.Schema().Routines().Count(), 2);
    EXPECT_EQ(&db.Schema().Routines().Items(1), &procedure);
}

// Each routine number owns a range of 4096 bytes. Number 1 starts at 33570817 and ends at 33570817
// + 4096 - 1 = 33574912.
TEST_F(RoutineTest, LockAreaOfTheRoutineNumber) {
    auto& procedure = Add<TWDBProcedure>(u"P", u"CREATE PROCEDURE P () BEGIN END");
    ASSERT_EQ(procedure.RoutineNumber(), 1);
    // Shared and exclusive locks must cover the same range, or two sessions holding them would not
    // conflict.
    for (int32_t type : {kLockTypeShared, kLockTypeExclusive}) {
        EXPECT_EQ(procedure.GetLockOffset(type), 33570817);
        EXPECT_EQ(procedure.GetLockOffset(type) + procedure.GetLockLength(type) - 1, 33574912);
    }
    // A length of 0 means that a read lock has no area on a routine.
    EXPECT_EQ(procedure.GetLockLength(kLockTypeRead), 0);
    procedure.SetRoutineNumber(3);
    // Number 3 starts two ranges after number 1, at 33579009, so neighbouring routines never
    // overlap.
    EXPECT_EQ(procedure.GetLockOffset(kLockTypeShared), 33570817 + 2 * 4096);
}

TEST_F(RoutineTest, RecordsReadBackEqualAndCallsAreRenamed) {
    auto& function = Add<TWDBFunction>(u"F",
                                       u"CREATE FUNCTION F (X INTEGER) RETURNS INTEGER\r\n"
                                       u"BEGIN\r\nRETURN X;\r\nEND");
    function.SetDescription(u"Identity");
    auto& caller = Add<TWDBProcedure>(
        u"P", u"CREATE PROCEDURE P (INOUT N INTEGER)\r\nBEGIN\r\nSET N = F(N);\r\nEND");
    // Prepare works out which functions the body calls and fills Functions() with them.
    caller.Prepare();
    ASSERT_EQ(caller.Functions().Count(), 1);
    // The same link seen from the other side: the function looks up who calls it, and finds the
    // procedure.
    function.ResolveDependencies();
    ASSERT_EQ(function.GetDependencies().Count(), 1);
    EXPECT_EQ(&function.GetDependencies().GetItem(0), &caller);

    TWDBMemoryStream first(0);
    db.Catalog.SaveToStream(first, false);
    TestCatalog copy(0);
    // Saving left the position at the end, so the stream is rewound before it is read.
    first.SetPosition(0);
    copy.Catalog.LoadFromStream(first);
    EXPECT_TRUE(copy.Catalog.IsEqual(db.Catalog, true));
    auto& loaded = static_cast<TWDBProcedure&>(*copy.Schema().Procedures().FindByName(u"P", true));
    EXPECT_EQ(loaded.Params().Items(0).Mode(), kParamInOut);
    TWDBMemoryStream second(0);
    copy.Catalog.SaveToStream(second, false);
    // Comparing bytes as well as objects catches a field that is lost on loading but that IsEqual
    // does not look at.
    EXPECT_EQ(Bytes(first), Bytes(second));

    // Changes the call inside the caller's stored text and leaves the rest of the statement as it
    // was.
    function.RenameDependents(u"G");
    EXPECT_NE(U8(caller.Body().Text()).find("SET N = G(N)"), std::string::npos)
        << U8(caller.Body().Text());
}

TEST_F(RoutineTest, OldRecordsTakeTheCatalogsVersionAsStamp) {
    // Set before the save, so that the records are written in the form of that version, which lies
    // below the 2.04 limit for old bodies.
    db.Catalog.SetVersion(20300);
    auto& procedure = Add<TWDBProcedure>(u"P", u"CREATE PROCEDURE P () BEGIN END");
    // Replaces the 1 that Add assigned, so the check below can tell a number read from the record
    // from one handed out afresh.
    procedure.SetRoutineNumber(7);
    TWDBMemoryStream stream(0);
    db.Catalog.SaveToStream(stream, false);
    TestCatalog copy(0);
    stream.SetPosition(0);
    copy.Catalog.LoadFromStream(stream);
    auto& loaded = static_cast<TWDBProcedure&>(*copy.Schema().Procedures().FindByName(u"P", true));
    // The routine has no stamp of its own in such a record, so the version of the whole catalog
    // stands in for it.
    EXPECT_EQ(loaded.VersionStamp(), 20300);
    EXPECT_EQ(loaded.RoutineNumber(), 7);
    // A body stored before 2.04 parses with the old-body option.
    EXPECT_NE(loaded.Body().ParseOptions() & kOldBodyOption, 0u);
}

// Compiling a query looks a stored function up in the catalog by name and checks the call against
// its declared parameters. One argument fits Twice, two do not, and an unknown name gets an error
// of its own.
TEST_F(RoutineTest, StoredFunctionCallsAreTypedByTheirParameters) {
    auto table = db.NewTable(u"T");
    table->AddColumn(u"K", TWDBDataType::Integer);
    TWDBBaseTable& t = db.AddTable(std::move(table));
    Add<TWDBFunction>(u"Twice",
                      u"CREATE FUNCTION Twice (X INTEGER) RETURNS BIGINT\r\n"
                      u"BEGIN\r\nRETURN X * 2;\r\nEND");
    // The statement is created on the table and also needs the catalog, where the function is
    // found.
    TWDBCatalogStatement query(&t);
    query.SetCatalog(&db.Catalog);
    query.SetText(u"SELECT Twice(K) FROM T");
    ASSERT_NO_THROW(query.Compile());
    query.SetText(u"SELECT Twice(K, K) FROM T");
    testing::ExpectWDBErrorContaining([&] { query.Compile(); }, kErrorSQL,
                                      u"invalid number of parameters");
    query.SetText(u"SELECT Missing(K) FROM T");
    testing::ExpectWDBErrorContaining([&] { query.Compile(); }, kErrorSQL,
                                      u"The function Missing does not exist");
}

TEST_F(RoutineTest, RenamingAFunctionRenamesItsCallsInViewsAndChecks) {
    auto table = db.NewTable(u"T");
    table->AddRowIDColumn();
    table->AddColumn(u"K", TWDBDataType::Integer);
    TWDBBaseTable& t = db.AddTable(std::move(table));
    auto& function = Add<TWDBFunction>(
        u"F", u"CREATE FUNCTION F (X INTEGER) RETURNS INTEGER\r\nBEGIN\r\nRETURN X;\r\nEND");
    auto check = testing::NewConstraint(t, u"Positive", kConstraintCheck);
    check->CheckExpr()->SetText(u"F(K) > 0");
    // The reference is taken from what Add returns, because the local pointer is empty after the
    // move.
    TWDBConstraint& constraint =
        static_cast<TWDBConstraint&>(t.Constraints().Add(std::move(check)));
    std::unique_ptr<TWDBConfigObject> item = db.Schema().Views().NewItem();
    auto& view = static_cast<TWDBView&>(*item);
    view.SetName(u"V");
    // A view takes its number from the same source as tables, so the two cannot share one.
    view.SetTableNumber(db.Catalog.GetFreeTableNumber());
    view.Definition().SetText(u"SELECT F(K) AS FK FROM T");
    db.Schema().Views().Add(std::move(item));

    // Collects the objects that call the function; the names are joined below so that both the
    // members and their order are checked at once.
    function.ResolveDependencies();
    std::string dependents;
    for (int32_t i = 0; i < function.GetDependencies().Count(); ++i) {
        dependents += U8(function.GetDependencies().GetItem(i).GetName()) + " ";
    }
    // The check constraint comes before the view that selects from the same table.
    EXPECT_EQ(dependents, "Positive V ");
    // Both kinds of text are rewritten in place: the call changes, while the alias FK, which
    // merely begins with the old name, stays.
    function.RenameDependents(u"G");
    EXPECT_EQ(U8(constraint.CheckExpr()->Text()), "G(K) > 0");
    EXPECT_EQ(U8(view.Definition().Text()), "SELECT G(K) AS FK FROM T");
}

// A function that calls itself is not listed among its own functions, so a rename that followed
// that list alone would miss the inner call.
TEST_F(RoutineTest, RenamingAFunctionRenamesItsRecursiveCalls) {
    auto& function = Add<TWDBFunction>(
        u"Fact",
        u"CREATE FUNCTION Fact (N INTEGER) RETURNS INTEGER\r\n"
        u"BEGIN\r\nIF N < 2 THEN RETURN 1; END IF;\r\nRETURN N * Fact(N - 1);\r\nEND");
    function.Prepare();
    EXPECT_EQ(function.Functions().Count(), 0);  // not itself
    function.RenameDependents(u"Factorial");
    const std::string text = U8(function.Body().Text());
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The heading inside the body has to carry the new name too.
    EXPECT_EQ(text.rfind("FUNCTION \"Factorial\"", 0), 0u) << text;
    EXPECT_NE(text.find("RETURN N * Factorial(N - 1)"), std::string::npos) << text;
}

TEST(ExternalRoutineTest, OpensRunsAndClosesThroughTheModule) {
    // The catalog is Unicode here, unlike in the fixture, because the full test library is used by
    // a Unicode engine.
    TestCatalog db(1);
    auto addModule = [&](std::u16string_view name, const char* path) -> TWDBModule& {
        auto item = db.Config.Modules().NewItem();
        auto& module = static_cast<TWDBModule&>(*item);
        module.SetName(name);
        module.SetPath(platform::text::U16(path));
        module.SetLockSlot(db.Config.NextModuleLockSlot());
        return static_cast<TWDBModule&>(db.Config.Modules().Add(std::move(item)));
    };
    TWDBModule& routines = addModule(u"Lib", WDB_TEST_MODULE_FULL_PATH);
    TWDBModule& words = addModule(u"Words", WDB_TEST_MODULE_WORDS_PATH);

    TWDBCatalogStatement statement(&db.Schema());
    statement.SetCatalog(&db.Catalog);
    // The quoted name refers to the configuration's module Lib, not to a file.
    statement.SetText(u"CREATE PROCEDURE Ext (IN A INTEGER) EXTERNAL NAME \"Lib\"");
    TWDBExprTokenPtr tree = statement.Parse();
    std::unique_ptr<TWDBConfigObject> item = db.Schema().Procedures().NewItem();
    auto& procedure = static_cast<TWDBProcedure&>(*item);
    procedure.SetName(u"Ext");
    procedure.BuildParams(*tree);
    // Stores the module's name and marks the routine as external; no body is set, and the
    // definition prints the EXTERNAL NAME line in its place.
    procedure.BuildImplementation(*tree);
    db.Schema().Procedures().Add(std::move(item));
    EXPECT_EQ(procedure.Implementation(), kRoutineExternal);
    EXPECT_EQ(U8(procedure.GetDefinitionSQL(false)),
              "PROCEDURE \"Ext\" (IN \"A\" INTEGER)\r\nEXTERNAL NAME \"Lib\"");

    // Prepares the module and keeps an open handle, which together hold one use until
    // CloseExternal.
    procedure.OpenExternal();
    EXPECT_NE(procedure.ExternalHandle(), nullptr);
    EXPECT_EQ(routines.UseCount(), 1);
    TWDBParamValues params(1);
    EXPECT_NO_THROW(procedure.ExecuteExternal(params));
    // Clears the handle and gives the use back, so the routine can then be pointed at another
    // module.
    procedure.CloseExternal();
    EXPECT_EQ(procedure.ExternalHandle(), nullptr);
    EXPECT_EQ(routines.UseCount(), 0);

    // A module of another kind cannot open the routine; its use count stays as it was.
    procedure.SetModule(words);
    EXPECT_EQ(U8(procedure.ModuleName()), "Words");
    // The library holds a word generator, so opening fails. Neither a handle nor a use may remain,
    // since no CloseExternal will follow.
    EXPECT_ANY_THROW(procedure.OpenExternal());
    EXPECT_EQ(procedure.ExternalHandle(), nullptr);
    EXPECT_EQ(words.UseCount(), 0);
    // The routine follows a rename of its module.
    procedure.SetModule(routines);
    // The routine refers to its module by name, so the stored name must change along with it. The
    // module object itself is not renamed here.
    procedure.RenameReference(routines, u"Library");
    EXPECT_EQ(U8(procedure.ModuleName()), "Library");
}

}  // namespace
}  // namespace wrendb

#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_view.h"

namespace wrendb {
namespace {

// The columns (and the key columns after "|") of the system table a list defines.
std::string TableShape(const TWDBConfigObjects& list, const TWDBConfigObject& source) {
    // Gives a line such as "Views: Name Description | Name". Comparing one string checks the
    // table's name, its columns, their order and its keys together, and a mismatch shows the full
    // shape.
    TWDBSystemTableDef table;
    list.DefineSystemTable(source, table);
    std::string shape = testing::U8(table.Name) + ":";
    for (const TWDBSystemColumnDef& column : table.Columns) {
        shape += " " + testing::U8(column.Name);
    }
    shape += " |";
    for (const TWDBSystemIndexDef& index : table.Indexes) {
        shape += " " + testing::U8(index.ColumnName);
    }
    return shape;
}

TEST(SystemTableTest, ViewRoutineAndPrivilegeListsDefineTheirTables) {
    TestCatalog db(0);
    TWDBCatalog* catalog = &db.Catalog;
    const TWDBConfigObject& source = db.Schema();
    // A plain array is used because unique_ptr cannot be copied, which filling a vector from a
    // braced list would require. The lists are new and empty: the shape depends on the type of
    // list, not on its contents.
    const std::pair<std::unique_ptr<TWDBConfigObjects>, const char*> cases[] = {
        {std::make_unique<TWDBViews>(catalog),
         "Views: Name Description Attributes Version Definition Updateable WithCheck CreateSQL "
         "DropSQL | Name"},
        {std::make_unique<TWDBTemporaryViews>(catalog),
         "TemporaryViews: Name Description Definition Updateable | Name"},
        {std::make_unique<TWDBViewColumns>(catalog),
         "ViewColumns: ViewName Name Origin Type Collation Length Precision Scale OrdinalPos | "
         "ViewName Name"},
        {std::make_unique<TWDBFunctions>(catalog),
         "Functions: Name Description Attributes Version Implementation Definition ModuleName "
         "NumParams Type Collation Length Precision Scale CreateSQL DropSQL | Name"},
        {std::make_unique<TWDBProcedures>(catalog),
         "Procedures: Name Description Attributes Version Implementation Definition ModuleName "
         "NumParams CreateSQL DropSQL | Name"},
        {std::make_unique<TWDBProcedureParams>(catalog),
         "ProcedureParams: ProcedureName Name Description Mode Type Collation Length Precision "
         "Scale OrdinalPos | ProcedureName Name"},
        {std::make_unique<TWDBFunctionPrivileges>(catalog),
         "FunctionPrivileges: Name Privilege GrantedTo GrantedBy | Name GrantedTo"},
        {std::make_unique<TWDBDatabasePrivileges>(&db.Config),
         "DatabasePrivileges: Name Privilege GrantedTo GrantedBy | Name GrantedTo"},
        {std::make_unique<TWDBStorePrivileges>(&db.Config),
         "StorePrivileges: Name Privilege GrantedTo GrantedBy | Name GrantedTo"},
    };
    // Bound by reference, as the pairs hold pointers that cannot be copied.
    for (const auto& [list, shape] : cases) {
        EXPECT_EQ(TableShape(*list, source), shape);
    }
}

}  // namespace
}  // namespace wrendb
