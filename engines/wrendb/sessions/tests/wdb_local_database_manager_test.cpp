/*
 * Drives a local database manager over real folders and files and checks what is left on disk, in
 * the catalog tree and in the session after opens, closes, transactions, drops and killed
 * processes. The fixture holds one logged-in session and finds or adds database entries by name,
 * so a test can close a database and reopen it through the same manager. Tables are put straight
 * into the catalog between BeginUpdate and EndUpdate, and rows follow through a table manager or
 * prepared SQL once the database is open. Where a second party is needed, a test builds another
 * engine in the process or forks a child with its own engine, which answers through its exit
 * status or a pipe. File contents are compared byte for byte where a rollback must leave no trace.
 */
#include "engines/wrendb/sessions/wdb_local_database_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::SessionFixture;

// Session belongs to this derived class, so it is destroyed before the inherited Engine and Folder
// it works on. References to a manager, entry or catalog taken from a session end with it: a test
// that resets Session has to ask Database() again.
class LocalDatabaseTest : public SessionFixture {
protected:
    // A pointer rather than a plain member, because several tests end the session with reset() and
    // log in anew to see what a later session reads from the files.
    std::unique_ptr<testing::TestSession> Session = LoggedIn();
    // The narrow-string form of the path that Database() gives its default entry "d", for the file
    // calls that look at the folder from outside the engine.
    std::string DatabaseFolder = Folder.Path() + "/d";

    // Goes through the current Session's configuration on each call, so it also works after
    // Session has been replaced. The database is returned as it stands: a new entry is not opened
    // here, and a call for a known name gives the manager already in use.
    TWDBLocalDatabaseManager& Database(std::u16string_view name = u"d") {
        TWDBConfig& config = Session->Config();
        auto* entry =
            static_cast<TWDBDatabaseContainer*>(config.Databases().FindByName(name, false));
        // The first request for a name adds an entry whose folder is named after it, as "o" for
        // the folder o beside d. Later requests find that entry, even when its path has been
        // changed since.
        if (entry == nullptr) {
            entry = &AddDatabase(*Session, name, Path + u"/" + std::u16string(name));
        }
        return Session->GetDatabaseManager(*entry);
    }

    // Tables of two integer columns, written to the catalog file.
    static void CreateTables(TWDBLocalDatabaseManager& database,
                             const std::vector<std::u16string>& names) {
        // The database must be open before this is called. One update bracket spans all the names,
        // so they are saved together.
        TWDBCatalog& catalog = database.Catalog();
        database.CatalogManager().BeginUpdate();
        for (const std::u16string& name : names) {
            std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
            auto& table = static_cast<TWDBBaseTable&>(*item);
            table.SetName(name);
            // A number is taken only after the table before it was added, so each table gets one
            // of its own. The order of the names thus decides the table numbers, which the test of
            // the transaction's selection relies on.
            table.SetTableNumber(catalog.GetFreeTableNumber());
            table.AddRowIDColumn();
            table.AddColumn(u"K", TWDBDataType::Integer);
            // Add takes over the item, so the table is named, numbered and given its columns
            // before this point; the local reference is not used afterwards.
            catalog.DefaultSchema().BaseTables().Add(std::move(item));
        }
        database.CatalogManager().EndUpdate();
    }

    // Adds one row with the given K. Outside a transaction the row stands by itself; inside one it
    // shares the fate of the transaction, which the rollback and commit tests build on.
    static void InsertRow(TWDBBaseTableManager& table, int32_t key) {
        auto row = table.NewRow();
        // K is found by name because the row id column was added first and the values are
        // addressed by column index.
        TWDBRowValue& value =
            row.Values->RowValue(table.TWDBTableManager::Columns().FindColumn(u"K")->Index());
        value.SetAsInteger(key);
        value.SetModified(true);
        // These three only fill the call's parameters; nothing here reads them afterwards.
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        table.InsertRowData(*row.Values, number, false, version, identity);
    }

    // The whole file in binary. A file that cannot be opened gives an empty string and no error,
    // so a test comparing two results has to make sure that the first is not empty.
    std::string Bytes(const std::string& path) const {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
};

TEST_F(LocalDatabaseTest, OpeningCreatesAMissingFolderWithCatalogAndLockFile) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    EXPECT_TRUE(Exists("d/WDBDatabase.WDBCat"));
    EXPECT_TRUE(Exists("d/WDBDatabase.WDBLck"));
    // The database's lock file is used under the same slot number the session got in the
    // configuration's lock file; a slot of 0 would mean that none was taken.
    EXPECT_EQ(database.LockManager().GetSessionSlot(),
              Session->ConfigLockManager()->GetSessionSlot());
    EXPECT_GT(database.LockManager().GetSessionSlot(), 0);
    EXPECT_EQ(database.GetCatalogVersion(), 20500);
    database.CloseDatabase(false);
}

TEST_F(LocalDatabaseTest, TheFilesFollowTheDatabasePathBetweenOpens) {
    // The thread keeps the last folder it worked out with its path: a path changed between
    // opens, and two databases opened in turn in the same thread, each name their own files.
    TWDBLocalDatabaseManager& database = Database();
    TWDBLocalDatabaseManager& other = Database(u"o");
    // Only the names are compared, not the files, so the check can also be made on a manager that
    // is closed, as is done for "o" at the end.
    const auto expectFilesIn = [&](TWDBLocalDatabaseManager& manager, std::u16string_view folder) {
        const std::u16string prefix = Path + u"/" + std::u16string(folder) + u"/WDBDatabase.";
        EXPECT_EQ(manager.LockManager().GetLockFileName(), prefix + u"WDBLck");
        EXPECT_EQ(manager.CatalogManager().GetFileName(), prefix + u"WDBCat");
    };
    database.OpenDatabase(1);
    database.CloseDatabase(false);
    const std::u16string first = database.CatalogManager().GetFileName();
    // The path is changed while the database is closed, and the file name must follow at once,
    // before the next open.
    database.Entry().SetPath(Path + u"/e");
    EXPECT_NE(database.CatalogManager().GetFileName(), first);
    database.OpenDatabase(1);
    EXPECT_TRUE(Exists("e/WDBDatabase.WDBCat"));
    EXPECT_TRUE(Exists("e/WDBDatabase.WDBLck"));
    expectFilesIn(database, u"e");
    // Both databases are now open in this thread, and they are asked in turn, the new one first. A
    // folder remembered for one and handed to the other would show in the second check.
    other.OpenDatabase(1);
    expectFilesIn(other, u"o");
    expectFilesIn(database, u"e");
    other.CloseDatabase(false);
    database.CloseDatabase(false);
    database.Entry().SetPath(Path + u"/d");
    database.OpenDatabase(1);
    // Back on the first path, the name must equal the one noted before the change, not that of the
    // folder e.
    EXPECT_EQ(database.CatalogManager().GetFileName(), first);
    expectFilesIn(database, u"d");
    expectFilesIn(other, u"o");
    database.CloseDatabase(false);
}

// A catalog that was found to write its file's body is not written again at the close until
// its change stamp moves, as the configuration's: every kind of change that alters the stored
// bytes must move it (with the stamp's check off, a change it missed would pass as
// "unchanged"), and a change undone is found equal by the compare.
TEST_F(LocalDatabaseTest, EveryChangeOfTheStoredCatalogMovesItsStamp) {
    {
        // Builds the catalog all cases start from: a table t with the columns K and L, an index
        // over K and a trigger, so that each kind of stored object is there to be changed.
        TWDBLocalDatabaseManager& database = Database();
        database.OpenDatabase(1);
        CreateTables(database, {u"t"});
        TWDBCatalog& catalog = database.Catalog();
        // A second update bracket, since CreateTables closed its own; the additions below are in
        // the file before the database is closed.
        database.CatalogManager().BeginUpdate();
        auto& table = static_cast<TWDBBaseTable&>(
            *catalog.DefaultSchema().BaseTables().FindByName(u"t", true));
        table.AddColumn(u"L", TWDBDataType::Integer);
        std::unique_ptr<TWDBConfigObject> index = table.Indexes().NewItem();
        index->SetName(u"ByK");
        static_cast<TWDBIndex&>(*index).SetType(kIndexNormal);
        static_cast<TWDBIndex&>(*index).Columns().AddColumn(*table.Columns().FindColumn(u"K"));
        table.Indexes().Add(std::move(index));
        std::unique_ptr<TWDBConfigObject> trigger = table.Triggers().NewItem();
        trigger->SetName(u"Audit");
        static_cast<TWDBTrigger&>(*trigger).SetActionTime(kTriggerBefore);
        static_cast<TWDBTrigger&>(*trigger).SetActionType(kTriggerInsert);
        static_cast<TWDBTrigger&>(*trigger).Body().SetText(u"TRIGGER \"Audit\"\r\nBEGIN\r\nEND");
        table.Triggers().Add(std::move(trigger));
        database.CatalogManager().EndUpdate();
        database.CloseDatabase(false);
    }
    // Without the session that built it, the catalog has to be taken up anew by the session each
    // case opens.
    Session.reset();
    // Finds the table by its name, so it can serve a change only as long as the table is still
    // called t; the case that renames it calls this once.
    const auto tableOf = [](TWDBCatalog& catalog) -> TWDBBaseTable& {
        return static_cast<TWDBBaseTable&>(
            *catalog.DefaultSchema().BaseTables().FindByName(u"t", true));
    };
    // One change to the tree. writesTheSame tells that the tree still yields the file's bytes
    // after it, so a match is expected although something was set.
    struct Case {
        const char* name;
        std::function<void(TWDBCatalog&)> change;
        bool writesTheSame = false;
    };
    const std::vector<Case> cases = {
        {"description", [&](TWDBCatalog& c) { tableOf(c).SetDescription(u"x"); }},
        {"name", [&](TWDBCatalog& c) { tableOf(c).SetName(u"u"); }},
        {"table number",
         [&](TWDBCatalog& c) { tableOf(c).SetTableNumber(tableOf(c).TableNumber() + 5); }},
        {"column", [&](TWDBCatalog& c) { tableOf(c).Columns().FindColumn(u"K")->SetNotNull(true); }},
        {"column added", [&](TWDBCatalog& c) { tableOf(c).AddColumn(u"M", TWDBDataType::Integer); }},
        {"index column's ID",
         [&](TWDBCatalog& c) {
             // The index was built over K; giving its column the ID of L changes a value deep in
             // the tree, two levels below the table, and the catalog's stamp has to notice it
             // there as well.
             TWDBBaseTable& table = tableOf(c);
             static_cast<TWDBIndexColumn&>(table.Indexes().Items(0).Columns().GetItem(0))
                 .SetColumnID(table.Columns().FindColumn(u"L")->ID());
         }},
        {"index dropped", [&](TWDBCatalog& c) { tableOf(c).Indexes().DeleteAndFree(0); }},
        {"trigger's version stamp",
         [&](TWDBCatalog& c) {
             static_cast<TWDBTrigger&>(tableOf(c).Triggers().GetItem(0)).SetVersionStamp(12345);
         }},
        {"encrypted", [&](TWDBCatalog& c) { tableOf(c).SetEncrypted(true); }},
        {"next ID", [](TWDBCatalog& c) { c.NextID(); }},
        {"ID counter", [](TWDBCatalog& c) { c.SetIDCounter(c.IDCounter() + 7); }},
        {"version", [](TWDBCatalog& c) { c.SetVersion(c.GetVersion() - 1); }},
        {"character set", [](TWDBCatalog& c) { c.SetCharacterSet(c.GetCharacterSet() == 0 ? 1 : 0); }},
        {"undone",
         [&](TWDBCatalog& c) {
             // Two real changes whose sum is none. The stamp may move, but the bytes compare
             // equal, so this is the one case that expects a match.
             tableOf(c).SetDescription(u"x");
             tableOf(c).SetDescription(u"");
         },
         true},
    };
    // The switch is static and therefore holds for the whole process; the earlier setting is kept
    // and put back after the loop.
    const bool checking = TWDBConfigObjectManager::SetCheckChangeStamps(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session = LoggedIn();
        TWDBLocalDatabaseManager& database = Database();
        database.OpenDatabase(1);
        TWDBConfigObjectManager& manager = database.CatalogManager();
        // Asked twice before the change: the first answer can come from comparing the bytes, the
        // second has to hold on the strength of the stamp found then. That is the state in which a
        // change that left the stamp alone would go unnoticed.
        ASSERT_TRUE(manager.TreeMatchesFile());
        ASSERT_TRUE(manager.TreeMatchesFile());
        // The change is made outside BeginUpdate and EndUpdate and must not reach the file at the
        // close. If it did, the cases after "name" would find no table t to work on.
        c.change(database.Catalog());
        EXPECT_EQ(manager.TreeMatchesFile(), c.writesTheSame);
        // The stamp found with the compare: an unchanged tree stays matched.
        EXPECT_EQ(manager.TreeMatchesFile(), c.writesTheSame);
        database.CloseDatabase(false);
        // The session goes before the next case starts, so no changed tree is carried over in it.
        Session.reset();
    }
    TWDBConfigObjectManager::SetCheckChangeStamps(checking);
}

TEST_F(LocalDatabaseTest, ARelativeDatabasePathLiesUnderTheConfigurationFolder) {
    // Also when the configuration folder is itself given relative to the working folder.
    const std::string relative =
        std::filesystem::relative(Folder.Path(), std::filesystem::current_path()).string();
    for (const std::string& configPath : {Folder.Path(), relative}) {
        SCOPED_TRACE(configPath);
        // A session of its own, because the configuration path has to be set before the connect
        // and the fixture's session is already logged in.
        auto session = std::make_unique<testing::TestSession>(*Engine);
        session->Settings().SetConfigPath(platform::text::U16(configPath));
        session->Connect(u"host:2", u"Relative", u"");
        session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        TWDBLocalDatabaseManager& database =
            session->GetDatabaseManager(AddDatabase(*session, u"r", u"r"));
        database.OpenDatabase(1);
        EXPECT_TRUE(Exists("r/WDBDatabase.WDBCat"));
        EXPECT_TRUE(Exists("r/WDBDatabase.WDBLck"));
        CreateTables(database, {u"t"});
        // CreateTables only writes the catalog; the table's own file appears when its manager is
        // opened, and it too has to land under the configuration folder.
        database.OpenBaseTableManager(u"", u"t", false);
        EXPECT_TRUE(Exists("r/t.WDBTbl"));
        database.CloseDatabase(true);
        // The session is ended before its folder is removed, and the removal makes the second
        // round create the folder r again instead of finding the first round's files.
        session.reset();
        std::filesystem::remove_all(Folder.Path() + "/r");
    }
}

TEST_F(LocalDatabaseTest, AFolderThatCannotBeCreatedIsReportedWithItsPath) {
    // A plain file stands where the parent folder would have to be, so "plain/d" cannot be
    // created, whatever rights the test runs with.
    std::ofstream(Folder.Path() + "/plain") << "not a folder";
    TWDBDatabaseContainer& entry = AddDatabase(*Session, u"d", Path + u"/plain/d");
    TWDBLocalDatabaseManager& database = Session->GetDatabaseManager(entry);
    const auto error = ErrorOf([&] { database.OpenDatabase(1); });
    // The failed creation is reported as an object not found, and the text carries the full path
    // and not just the database's name. The manager has to stay closed after it.
    EXPECT_EQ(error.Code, kErrorObjectNotFound);
    EXPECT_EQ(error.Text, "The path specified for the database d does not exist (" + Folder.Path() +
                              "/plain/d)");
    EXPECT_FALSE(database.IsOpen());
}

TEST_F(LocalDatabaseTest, EveryOpenNeedsItsCloseOrOneForcedClose) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    database.OpenDatabase(1);
    // Opens are counted: two opens give 2, the first close leaves 1 and the database open, the
    // second brings it to 0 and closes the lock file too.
    EXPECT_EQ(database.OpenCount(), 2);
    database.CloseDatabase(false);
    EXPECT_TRUE(database.IsOpen());
    database.CloseDatabase(false);
    EXPECT_FALSE(database.IsOpen());
    EXPECT_FALSE(database.LockManager().IsOpen());

    database.OpenDatabase(1);
    database.OpenDatabase(1);
    // The forced close ends both opens at once: the count goes from 2 to 0, not to 1.
    database.CloseDatabase(true);
    EXPECT_FALSE(database.IsOpen());
    EXPECT_EQ(database.OpenCount(), 0);
    // It can be opened again.
    EXPECT_EQ(ErrorOf([&] { Session->OpenDatabase(u"d"); }).Code, -1);
}

TEST_F(LocalDatabaseTest, InformationTablesAreDefinedInOrderExceptForTheCursorCache) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    // Defined when the schema is first looked up.
    TWDBBaseTables& tables = database.Catalog().GetSchema(u"Information", true)->BaseTables();
    // The lookup itself defines the tables, so the count is right here although nothing was read
    // from them yet. The names at 0, 6 and 22 then fix the order at the start, inside and at the
    // end of the list.
    ASSERT_EQ(tables.Count(), kInformationTableCount);
    EXPECT_EQ(tables.GetItem(0).GetName(), u"SchemaObjects");
    EXPECT_EQ(tables.GetItem(6).GetName(), u"TableColumns");
    EXPECT_EQ(tables.GetItem(22).GetName(), u"FunctionParams");
    // Defined once per manager, however often it is opened.
    database.CloseDatabase(true);
    // The list taken before the close is read again after the reopen. A second round of
    // definitions would have added to it and raised the count.
    database.OpenDatabase(1);
    EXPECT_EQ(tables.Count(), kInformationTableCount);

    // The cursor cache is a database entry of the configuration like others, with a manager and a
    // catalog, but its Information schema stays empty.
    TWDBLocalDatabaseManager& cache =
        Session->GetDatabaseManager(*Session->Config().CursorCacheDatabase());
    cache.OpenDatabase(1);
    EXPECT_EQ(cache.Catalog().GetSchema(u"Information", true)->BaseTables().Count(), 0);
    cache.CloseDatabase(true);
}

TEST_F(LocalDatabaseTest, AReadOnlyCatalogMakesTheDatabaseAndItsTablesReadOnly) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"t"});
    database.CloseDatabase(true);
    // No write bit, so the file is refused for writing even to root.
    ::chmod((DatabaseFolder + "/WDBDatabase.WDBCat").c_str(), 0444);
    // The file's mode was changed while the database was closed, so it is this open that has to
    // notice it. The flag on the entry then passes on to the table opened next.
    database.OpenDatabase(1);
    EXPECT_TRUE(database.Entry().ReadOnly());
    TWDBBaseTableManager& table = database.OpenBaseTableManager(u"", u"t", false);
    EXPECT_TRUE(table.TWDBTableManager::Table().ReadOnly);
    database.CloseDatabase(true);
}

// Database "d" under folder, defined in the configuration file (so that a disconnect can leave
// the configuration tree, and the catalog trees in it, to the engine's next connect).
TWDBLocalDatabaseManager& OpenFileDatabase(testing::TestSession& session,
                                           const std::string& folder) {
    // The path has to be set before Connect, which is what ties this session to the folder's own
    // configuration file.
    session.Settings().SetConfigPath(platform::text::U16(folder));
    session.Connect(u"host:1", u"Test", u"");
    session.Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    // The entry is added only on the first call for a folder. A later engine or a forked child
    // using the same folder finds it in the configuration file and adds no second one.
    if (session.Config().Databases().FindByName(u"d", false) == nullptr) {
        // The update bracket is what puts the entry into the file. An entry only added in memory,
        // as StartInChild does it, would be unknown to the next engine.
        session.ConfigManager()->BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = session.Config().Databases().NewItem();
        item->SetName(u"d");
        static_cast<TWDBDatabaseContainer&>(*item).SetPath(platform::text::U16(folder) + u"/d");
        session.Config().Databases().Add(std::move(item));
        session.ConfigManager()->EndUpdate();
    }
    // The database is open on return and belongs to the session passed in, so the reference may be
    // used only while that session lives.
    return session.OpenDatabaseEx(u"d", 1);
}

// What the information tables of database show: each one's name and ID, then the rows the
// Tables information table is filled with.
std::string InformationSeen(TWDBLocalDatabaseManager& database) {
    // One text for the whole, so that two engines can be compared with a single equality. The IDs
    // are part of it, because a tree that had given out IDs before would number its tables
    // differently from a new one.
    std::string seen;
    TWDBBaseTables& tables = database.Catalog().GetSchema(u"Information", true)->BaseTables();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        seen += platform::text::U8(tables.GetItem(i).GetName()) + "=" +
                std::to_string(tables.GetItem(i).ID()) + " ";
    }
    TWDBBaseTableManager& rows = database.OpenBaseTableManager(u"Information", u"Tables", false);
    // Fills the table before it is read; the rows are those of this moment and of the session's
    // present user.
    rows.Synchronize(true);
    TWDBRowsetNavigator& navigator = rows.RowNavigator();
    bool restart = false;
    for (bool found = navigator.FirstRow(restart); found; found = navigator.NextRow(restart)) {
        seen += "\n";
        // Starts at the second value and leaves out position 0. A null is written as NULL, so it
        // differs from an empty text.
        for (int32_t c = 1; c < navigator.CurrentValues().Count(); ++c) {
            const TWDBRowValue& value = navigator.CurrentValues().RowValue(c);
            seen += (value.IsNull() ? "NULL" : platform::text::U8(value.GetAsString())) + "|";
        }
    }
    return seen;
}

// What a connect of engine reads of "d": its tables in order, the number of its information
// tables, and whether it is read-only; or the error's code. kept: whether the entry came with
// a catalog left by the last session; catalog: the catalog object read; information: what
// InformationSeen shows.
std::string TablesSeen(TWDBEngineManager& engine, const std::string& folder, bool* kept = nullptr,
                       const TWDBCatalog** catalog = nullptr, std::string* information = nullptr) {
    // All steps stand inside the try, so a failure at connect, login or open becomes the text
    // "error" with its code, and the session is destroyed on the way out. Results not reached by
    // then keep what the caller put in them.
    try {
        testing::TestSession session(engine);
        session.Settings().SetConfigPath(platform::text::U16(folder));
        session.Connect(u"host:1", u"Reader", u"");
        session.Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        // Looked at before the open, while the entry is still as the last session left it.
        if (kept != nullptr) {
            auto* entry = static_cast<TWDBDatabaseContainer*>(
                session.Config().Databases().FindByName(u"d", false));
            *kept = entry != nullptr && entry->HoldsKeptState();
        }
        TWDBLocalDatabaseManager& database = session.OpenDatabaseEx(u"d", 1);
        // The address serves only for comparison: the session is gone when the caller gets it, so
        // it must not be followed.
        if (catalog != nullptr) {
            *catalog = &database.Catalog();
        }
        // Builds texts such as "a,b | 23 | read-only": the tables, the number of information
        // tables and, where it applies, the read-only mark. Without tables the text begins with
        // the separator, " | 23".
        std::string seen;
        TWDBBaseTables& tables = database.Catalog().DefaultSchema().BaseTables();
        for (int32_t i = 0; i < tables.Count(); ++i) {
            seen += (i == 0 ? "" : ",") + platform::text::U8(tables.GetItem(i).GetName());
        }
        seen +=
            " | " + std::to_string(
                        database.Catalog().GetSchema(u"Information", true)->BaseTables().Count());
        if (database.Entry().ReadOnly()) {
            seen += " | read-only";
        }
        // Comes after the rest, since it opens and fills an information table; the text built so
        // far is not affected by it.
        if (information != nullptr) {
            *information = InformationSeen(database);
        }
        database.CloseDatabase(false);
        session.Disconnect();
        return seen;
    } catch (const EWDBException& e) {
        return "error " + std::to_string(e.ErrorCode());
    }
}

// A cleanly closed database leaves its catalog tree to the next connect of the same engine;
// that connect must still read what the catalog file holds now (as a fresh engine does),
// whatever happened to the file in between.
TEST_F(LocalDatabaseTest, TheNextConnectReadsTheCatalogFileAsItIsNow) {
    const std::string cat = "/d/WDBDatabase.WDBCat";
    // Makes a change from another process with an engine of its own, so that nothing of it can
    // reach this engine's memory: the file is the only way the change can be seen.
    auto inChild = [](const std::string& folder,
                      const std::function<void(TWDBLocalDatabaseManager&)>& change) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The code stays 1 until the change has gone through, so an exception at any step
            // before makes the child fail and the parent notice it.
            int code = 1;
            try {
                auto engine = TWDBEngineManager::New<TWDBEngineManager>();
                // Session and engine are destroyed at the end of the try block, before _exit,
                // which would run no destructors. _exit also keeps the child from running the exit
                // handlers of the test program it was copied from.
                testing::TestSession other(*engine);
                change(OpenFileDatabase(other, folder));
                code = 0;
            } catch (...) {
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The wait makes the change complete before the next connect. A failed assertion returns
        // from this lambda only, not from the test.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    // Alters eight bytes of a file in place and leaves its length alone. The position counts from
    // the start, or from the end when negative: in a file of 1000 bytes, -8 gives offset 992, the
    // last eight bytes, and 0 gives the first eight.
    auto flipBytes = [](const std::string& path, std::streamoff at) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        ASSERT_GT(size, 64);
        const std::streamoff offset = at >= 0 ? at : size + at;
        char bytes[8];
        file.seekg(offset);
        file.read(bytes, 8);
        for (char& b : bytes) {
            // An exclusive-or with a value other than zero changes each byte, whatever it held, so
            // the damage cannot come out as the old content by chance.
            b = static_cast<char>(b ^ 0x5A);
        }
        // The seek is needed twice over: the read has moved the position on by eight, and a stream
        // open for both directions needs a repositioning between a read and a write.
        file.seekp(offset);
        file.write(bytes, 8);
    };
    // BeforeDisconnect works on the open database of the first session, Between on the files once
    // that session is gone; either may be empty. Kept tells only that a tree was waiting in the
    // entry. It is true as well where the file has changed since, and Expected then shows that the
    // file won and not the tree.
    struct Case {
        const char* Name;
        std::function<void(TWDBLocalDatabaseManager& first)> BeforeDisconnect;
        std::function<void(const std::string& folder)> Between;
        bool Kept;             // the next connect finds a catalog left for it
        const char* Expected;  // nullptr: as a fresh engine reads it
    };
    const Case cases[] = {
        {"unchanged", nullptr, nullptr, true, "a | 23"},
        {"changed in memory only",
         [](TWDBLocalDatabaseManager& first) {
             // The table is added without an update bracket, so the file does not get it. The tree
             // no longer matches its file, is not left for the next connect, and m is not seen
             // there.
             std::unique_ptr<TWDBConfigObject> item =
                 first.Catalog().DefaultSchema().BaseTables().NewItem();
             item->SetName(u"m");
             first.Catalog().DefaultSchema().BaseTables().Add(std::move(item));
         },
         nullptr, false, "a | 23"},
        // What statements and a transaction take (locks, marks, the transaction's work list)
        // is all given back by the close: the tree is still left.
        {"rows written and read in a transaction",
         [](TWDBLocalDatabaseManager& first) {
             first.StartTransaction({}, -1);
             std::unique_ptr<TWDBStatementManager> insert(
                 first.PrepareStatement(u"INSERT INTO a (K) VALUES (1)"));
             std::unique_ptr<TWDBCursor>(insert->Execute());
             first.CommitTransaction(false, false);
             // The locals are destroyed in reverse order, the cursor before its statement, and all
             // of them before the caller closes the database, so the close finds nothing of them
             // in use.
             std::unique_ptr<TWDBStatementManager> select(
                 first.PrepareStatement(u"SELECT * FROM a WHERE K = 1"));
             std::unique_ptr<TWDBCursor> rows(select->Execute());
             ASSERT_NE(rows, nullptr);
         },
         nullptr, true, "a | 23"},
        // A derived table's view takes the next ID of the catalog, which the file does not
        // hold: the tree no longer writes the file's body.
        {"a derived table read",
         [](TWDBLocalDatabaseManager& first) {
             std::unique_ptr<TWDBStatementManager> select(
                 first.PrepareStatement(u"SELECT * FROM (SELECT K FROM a) AS d"));
             std::unique_ptr<TWDBCursor> rows(select->Execute());
             ASSERT_NE(rows, nullptr);
         },
         nullptr, false, "a | 23"},
        // The information tables go at the keep: the next connect defines and fills its own,
        // with the IDs and rows a new tree gives them.
        {"information tables defined",
         [](TWDBLocalDatabaseManager& first) { first.Catalog().GetSchema(u"Information", true); },
         nullptr, true, "a | 23"},
        {"information tables filled",
         [](TWDBLocalDatabaseManager& first) { InformationSeen(first); }, nullptr, true,
         "a | 23"},
        {"information tables filled, then another process created a table",
         [](TWDBLocalDatabaseManager& first) { InformationSeen(first); },
         [&](const std::string& folder) {
             // The tree was left with its information tables already used and the file then moved
             // on: the next connect has to drop the tree and show b in the filled rows too, not
             // just in the list of tables.
             inChild(folder, [](TWDBLocalDatabaseManager& other) { CreateTables(other, {u"b"}); });
         },
         true, "a,b | 23"},
        {"another process created a table", nullptr,
         [&](const std::string& folder) {
             inChild(folder, [](TWDBLocalDatabaseManager& other) { CreateTables(other, {u"b"}); });
         },
         true, "a,b | 23"},
        {"another process dropped the table", nullptr,
         [&](const std::string& folder) {
             inChild(folder, [](TWDBLocalDatabaseManager& other) {
                 other.CatalogManager().BeginUpdate();
                 // The table created by the first session is the only one, so it stands at index
                 // 0.
                 other.Catalog().DefaultSchema().BaseTables().DeleteAndFree(0);
                 other.CatalogManager().EndUpdate();
             });
         },
         true, " | 23"},
        {"file deleted", nullptr,
         [cat](const std::string& folder) { std::filesystem::remove(folder + cat); }, true,
         " | 23"},
        {"made read-only", nullptr,
         [cat](const std::string& folder) { ::chmod((folder + cat).c_str(), 0444); }, true,
         "a | 23 | read-only"},
        // A writer stopped between its body and its header: the header is the one the tree
        // came from, the body is not.
        {"body damaged under the same header", nullptr,
         [&](const std::string& folder) { flipBytes(folder + cat, -8); }, true, nullptr},
        {"header damaged", nullptr, [&](const std::string& folder) { flipBytes(folder + cat, 0); },
         true, nullptr},
    };
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case has a folder of its own, case1, case2 and so on, so a damaged or
        // write-protected file does not reach the cases after it.
        const std::string folder = Folder.Path() + "/case" + std::to_string(++n);
        std::filesystem::create_directories(folder);
        // The tree is left in the engine, so each case starts with a new one and the reader below
        // is given this same engine.
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        const TWDBCatalog* firstCatalog = nullptr;
        {
            testing::TestSession first(*engine);
            TWDBLocalDatabaseManager& database = OpenFileDatabase(first, folder);
            CreateTables(database, {u"a"});
            // Noted for the comparison of addresses after the next connect; the object may be gone
            // by then.
            firstCatalog = &database.Catalog();
            if (test.BeforeDisconnect) {
                test.BeforeDisconnect(database);
            }
            // The order matters: first the close that ends the only open, then the disconnect. It
            // is this clean end that lets the engine keep the tree, and Between runs only after
            // the session's scope has ended.
            database.CloseDatabase(false);
            first.Disconnect();
        }
        if (test.Between) {
            test.Between(folder);
        }
        bool kept = false;
        const TWDBCatalog* catalog = nullptr;
        std::string information;
        const std::string seen = TablesSeen(*engine, folder, &kept, &catalog, &information);
        EXPECT_EQ(kept, test.Kept);
        if (test.Expected == nullptr) {
            // The search is limited to position 0, so this asks whether the text begins with
            // "error ". The code itself is not fixed here; the comparison with the fresh engine
            // below settles it.
            EXPECT_EQ(seen.rfind("error ", 0), 0u) << seen;
        } else {
            EXPECT_EQ(seen, test.Expected);
        }
        if (std::string(test.Name) == "unchanged") {
            // The kept tree itself served the connect.
            EXPECT_EQ(catalog, firstCatalog);
        }
        // An engine that has seen nothing of this folder has no tree to fall back on, so what it
        // reads is the measure for the first answer, down to the error code in the damaged cases.
        auto fresh = TWDBEngineManager::New<TWDBEngineManager>();
        std::string freshInformation;
        EXPECT_EQ(seen, TablesSeen(*fresh, folder, nullptr, nullptr, &freshInformation));
        // Finds what the list of names cannot show: different IDs or rows in the information
        // tables. Where the open failed, both texts are still empty and equal.
        EXPECT_EQ(information, freshInformation);
    }
}

TEST_F(LocalDatabaseTest, TransactionErrorsNameTheDatabaseAndTheOperation) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    // The database is open and no transaction has been started, so it is the missing transaction
    // that is reported.
    auto error = ErrorOf([&] { database.CommitTransaction(true, false); });
    EXPECT_EQ(error.Code, kErrorTransaction);
    EXPECT_EQ(error.Text,
              "Transaction error: This operation cannot be performed without an active "
              "transaction on the database d (COMMIT ON d)");
    EXPECT_EQ(ErrorOf([&] { database.RollbackTransaction(); }).Text,
              "Transaction error: This operation cannot be performed without an active "
              "transaction on the database d (ROLLBACK ON d)");
    database.StartTransaction({}, -1);
    // The refused second start must leave the first transaction in place: the rollback after it
    // still needs one to end.
    error = ErrorOf([&] { database.StartTransaction({}, -1); });
    EXPECT_EQ(error.Code, kErrorTransaction);
    EXPECT_EQ(error.Text,
              "Transaction error: This operation cannot be performed while the database d has "
              "an active transaction (START TRANSACTION ON d)");
    database.RollbackTransaction();
    database.CloseDatabase(true);
    error = ErrorOf([&] { database.StartTransaction({}, -1); });
    EXPECT_EQ(error.Code, kErrorObjectNotOpen);
    EXPECT_EQ(error.Text,
              "The database d must be open in order to perform this operation (START "
              "TRANSACTION ON d)");
    // There is no transaction now either, yet the closed database is reported: being open is
    // checked before the transaction is.
    EXPECT_EQ(ErrorOf([&] { database.CommitTransaction(false, false); }).Text,
              "The database d must be open in order to perform this operation (COMMIT ON d)");
    EXPECT_EQ(ErrorOf([&] { database.RollbackTransaction(); }).Text,
              "The database d must be open in order to perform this operation (ROLLBACK ON d)");
}

TEST_F(LocalDatabaseTest, TheSelectionDecidesWhatCarriesTheTransactionLock) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    // Created in an order that is not alphabetical, so that the ascending table numbers c, a, b
    // can be told from an order by name.
    CreateTables(database, {u"c", u"a", u"b"});
    const std::vector<std::u16string> all = {u"a", u"b", u"c"};
    // Two of the three tables, one of them named twice: {c, a, c} has to give two selected tables,
    // c and a.
    const std::vector<std::u16string> some = {u"c", u"a", u"c"};
    const uint8_t transactionBit = LockStateBit(kLockTypeTransaction);
    for (const auto* names : {&all, &some}) {
        database.StartTransaction(*names, -1);
        const std::vector<TWDBBaseTable*> selected = database.TransactionTables();
        if (names == &all) {
            // Naming each table of the database comes to the same as taking the database whole:
            // the lock is on its entry. A smaller selection leaves the entry free and marks the
            // tables instead.
            EXPECT_NE(database.Entry().LockState() & transactionBit, 0);
            EXPECT_EQ(selected.size(), 3u);
        } else {
            EXPECT_EQ(database.Entry().LockState() & transactionBit, 0);
            ASSERT_EQ(selected.size(), 2u);
            // Ascending table number: c was created first.
            EXPECT_EQ(selected[0]->GetName(), u"c");
            EXPECT_EQ(selected[1]->GetName(), u"a");
            EXPECT_NE(selected[0]->LockState() & transactionBit, 0);
        }
        // With true as its second argument the commit keeps the transaction running; the following
        // call with false ends it and gives back the lock and the selection.
        database.CommitTransaction(true, true);
        EXPECT_TRUE(database.InTransaction());
        database.CommitTransaction(true, false);
        EXPECT_FALSE(database.InTransaction());
        EXPECT_EQ(database.Entry().LockState() & transactionBit, 0);
        EXPECT_TRUE(database.TransactionTables().empty());
    }
    const auto error = ErrorOf([&] {
        // The valid name comes first, so the start fails with a table already found. Neither that
        // table nor an active transaction may be left over.
        const std::vector<std::u16string> missing = {u"a", u"nosuch"};
        database.StartTransaction(missing, -1);
    });
    EXPECT_EQ(error.Code, kErrorObjectNotFound);
    EXPECT_FALSE(database.InTransaction());
    EXPECT_TRUE(database.TransactionTables().empty());
    database.CloseDatabase(true);
}

TEST_F(LocalDatabaseTest, ClosingRollsBackAndLeavesTheFilesAsTheyWere) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"t"});
    TWDBBaseTableManager& table = database.OpenBaseTableManager(u"", u"t", false);
    InsertRow(table, 1);
    database.CloseDatabase(true);
    // Read after the close, when the first row is in the file. The check that it is not empty
    // matters, as two unreadable files would compare equal.
    const std::string before = Bytes(DatabaseFolder + "/t.WDBTbl");
    ASSERT_FALSE(before.empty());

    database.OpenDatabase(1);
    // The managers opened before went with the forced close, so the table is opened again and the
    // old reference is not used any more.
    TWDBBaseTableManager& again = database.OpenBaseTableManager(u"", u"t", false);
    database.StartTransaction({}, -1);
    InsertRow(again, 2);
    InsertRow(again, 3);
    // The close comes in the middle of the transaction. The file must then be the same to the
    // byte, not merely show the same rows.
    database.CloseDatabase(true);
    EXPECT_FALSE(database.InTransaction());
    EXPECT_EQ(Bytes(DatabaseFolder + "/t.WDBTbl"), before);
}

TEST_F(LocalDatabaseTest, DroppingTheFilesEmptiesAndRemovesTheFolder) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"a", u"b"});
    // Opening the table's manager makes its file, so there is a table file to be deleted and not
    // just a catalog.
    InsertRow(database.OpenBaseTableManager(u"", u"a", false), 1);
    // Called with true the files have to survive; only the call with false closes the database and
    // removes them with the folder.
    database.DeleteDatabaseFiles(true);
    EXPECT_TRUE(Exists("d/a.WDBTbl"));
    database.DeleteDatabaseFiles(false);
    EXPECT_FALSE(database.IsOpen());
    EXPECT_FALSE(Exists("d"));
    // A folder with files of its own stays.
    database.OpenDatabase(1);
    // Written after the open, since the folder was removed above and it is the open that makes it
    // again.
    std::ofstream(DatabaseFolder + "/notes.txt") << "kept";
    database.DeleteDatabaseFiles(false);
    EXPECT_TRUE(Exists("d/notes.txt"));
    EXPECT_FALSE(Exists("d/WDBDatabase.WDBCat"));
    EXPECT_FALSE(Exists("d/WDBDatabase.WDBLck"));
}

// What the query layer will hand out; here only counted.
class CountedExecutionManager : public TWDBExecutionManager {
public:
    // Counts the living managers in the caller's variable, up in the constructor and down in the
    // destructor, so a test can see when the database frees them. The variable has to outlive each
    // manager.
    explicit CountedExecutionManager(int32_t& live) : FLive(&live) { ++*FLive; }
    ~CountedExecutionManager() override { --*FLive; }
    void Prepare() override {}
    // Reports success without a cursor, so a statement over it has no rows to hand out.
    bool Execute(TWDBCursor*& resultCursor) override {
        resultCursor = nullptr;
        return true;
    }
    int32_t RowsAffected() const override { return 0; }
    int64_t ExecutionTime() const override { return 0; }

private:
    // Points to the caller's counter, which is not owned here.
    int32_t* FLive;
};

TEST_F(LocalDatabaseTest, PreparedStatementsBelongToTheDatabaseUntilItCloses) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"t"});
    // A query over a missing table fails to prepare; the failure is logged.
    auto error = ErrorOf([&] { database.PrepareStatement(u"SELECT * FROM missing"); });
    EXPECT_NE(error.Code, 0);
    // The failed call leaves its entry as the latest in the log, under the request code of the
    // prepare.
    EXPECT_EQ(Events(*Session).back().RequestCode, kRequestPrepareStatement);
    // The query layer's own manager runs a query of the database.
    EXPECT_NE(database.PrepareStatement(u"SELECT * FROM t"), nullptr);

    int32_t live = 0;
    // The factories are static, so this one serves each database until it is removed. It holds
    // live by reference and is therefore taken out again at the end of the test, before live goes.
    TWDBLocalDatabaseManager::Factories().ExecutionManager =
        [&live](TWDBLocalDatabaseManager&, uint16_t, TWDBLocalExprEvaluator&, TWDBExprToken&) {
            return std::make_unique<CountedExecutionManager>(live);
        };
    TWDBStatementManager* statement = database.PrepareStatement(u"SELECT * FROM t");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(live, 1);
    // The number is kept because the close frees the statement; afterwards only the handle may be
    // used to ask for it.
    const int32_t handle = statement->Handle();
    EXPECT_EQ(database.Statements().Find(handle), statement);
    database.CloseDatabase(true);
    EXPECT_EQ(live, 0);
    // The session has a list of its own next to the database's, and it has to forget the handle as
    // well.
    EXPECT_EQ(Session->Statements().Find(handle), nullptr);
    TWDBLocalDatabaseManager::Factories().ExecutionManager = nullptr;
}

// The texts of a column of an information table, filled as the session's effective user.
std::vector<std::u16string> InformationColumn(TWDBLocalDatabaseManager& database,
                                              std::u16string_view table,
                                              std::u16string_view column) {
    // Synchronize fills the table under the user effective at this moment, so a test changes the
    // user first and then calls this; nothing is carried over from an earlier call.
    TWDBBaseTableManager& manager = database.OpenBaseTableManager(u"Information", table, false);
    manager.Synchronize(true);
    std::vector<std::u16string> values;
    TWDBRowsetNavigator& rows = manager.RowNavigator();
    const int32_t position = manager.TWDBTableManager::Columns().FindColumn(column)->Index();
    bool restart = false;
    for (bool found = rows.FirstRow(restart); found; found = rows.NextRow(restart)) {
        const TWDBRowValue& value = rows.CurrentValues().RowValue(position);
        // A withheld or absent value becomes "<null>", so the tests can tell it from an empty
        // text.
        values.push_back(value.IsNull() ? u"<null>" : value.GetAsString());
    }
    return values;
}

TEST_F(LocalDatabaseTest, InformationTablesShowOnlyWhatTheUserMayAccess) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"seen", u"hidden"});
    TWDBConfig& config = Session->Config();
    // The user is put into this session's configuration tree, holds the Public role and gets the
    // right to select from one of the two tables.
    std::unique_ptr<TWDBConfigObject> item = config.Users().NewItem();
    item->SetName(u"Clerk");
    auto& clerk = static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    clerk.GrantRole(*config.SystemUser(), *config.PublicRole());
    TWDBSchema& schema = database.Catalog().DefaultSchema();
    static_cast<TWDBBaseTable&>(*schema.BaseTables().FindByName(u"seen", true))
        .GrantPrivilege(*config.SystemUser(), clerk, kPrivilegeSelect);
    // A result table of a query and a temporary table of the user's own.
    for (bool internal : {true, false}) {
        // Two temporary tables that differ in name and in the internal flag. Only Scratch may be
        // listed; __Result stands for what a query makes for itself.
        std::unique_ptr<TWDBConfigObject> temporary = schema.TemporaryTables().NewItem();
        temporary->SetName(internal ? u"__Result" : u"Scratch");
        temporary->SetInternal(internal);
        static_cast<TWDBBaseTable&>(*temporary).AddRowIDColumn();
        schema.TemporaryTables().Add(std::move(temporary));
    }

    using Names = std::vector<std::u16string>;
    // The administrator sees both tables, in the order they were created; this is the measure for
    // the shorter lists of Clerk below.
    EXPECT_EQ(InformationColumn(database, u"Tables", u"Name"), (Names{u"seen", u"hidden"}));
    EXPECT_EQ(InformationColumn(database, u"TableColumns", u"TableName"),
              (Names{u"seen", u"hidden"}));
    EXPECT_EQ(InformationColumn(database, u"TemporaryTables", u"Name"), (Names{u"Scratch"}));
    database.CloseDatabase(true);

    // Push keeps the present user for the Pop at the end, and SetCurrentUser then replaces it in
    // between. The database is closed before the change and opened again as Clerk.
    Session->PushCurrentUser();
    Session->SetCurrentUser(u"Clerk");
    database.OpenDatabase(1);
    EXPECT_EQ(InformationColumn(database, u"Tables", u"Name"), (Names{u"seen"}));
    EXPECT_EQ(InformationColumn(database, u"TableColumns", u"TableName"), (Names{u"seen"}));
    // K comes once: the column of the hidden table is left out, and so is the row id column that
    // CreateTables adds.
    EXPECT_EQ(InformationColumn(database, u"TableColumns", u"Name"), (Names{u"K"}));
    // Grants show only when they went to the user or a role it holds.
    const Names grantees = InformationColumn(database, u"TablePrivileges", u"GrantedTo");
    // The grant to Clerk has to be there, so that the loop after it cannot pass on an empty list.
    EXPECT_NE(std::find(grantees.begin(), grantees.end(), u"Clerk"), grantees.end());
    for (const std::u16string& grantee : grantees) {
        EXPECT_TRUE(grantee == u"Clerk" || grantee == u"Public") << platform::text::U8(grantee);
    }
    for (const std::u16string& table : InformationColumn(database, u"TablePrivileges", u"Name")) {
        EXPECT_EQ(table, u"seen");
    }
    database.CloseDatabase(true);
    Session->PopCurrentUser();
}

TEST_F(LocalDatabaseTest, RoutineDefinitionsShowOnlyToTheirOwners) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    TWDBConfig& config = Session->Config();
    std::unique_ptr<TWDBConfigObject> item = config.Users().NewItem();
    item->SetName(u"Clerk");
    auto& clerk = static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    clerk.GrantRole(*config.SystemUser(), *config.PublicRole());
    TWDBProcedures& procedures = database.Catalog().DefaultSchema().Procedures();
    // Two procedures that differ in their owner only. Clerk may execute both, so both are listed
    // and the difference shows in the text columns alone.
    for (auto [name, owner] :
         {std::pair{u"Mine", &clerk}, std::pair{u"Theirs", config.SystemUser()}}) {
        std::unique_ptr<TWDBConfigObject> routine = procedures.NewItemWithOwner(owner);
        routine->SetName(name);
        auto& added = static_cast<TWDBRoutine&>(procedures.Add(std::move(routine)));
        added.GrantPrivilege(*config.SystemUser(), clerk, kPrivilegeExecute);
    }
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(InformationColumn(database, u"Procedures", u"Name"), (Names{u"Mine", u"Theirs"}));
    // Entry 1 is Theirs, created second; its text is there for the administrator, so the nulls
    // Clerk gets later come from the user and not from the procedure.
    const Names asAdministrator = InformationColumn(database, u"Procedures", u"DropSQL");
    EXPECT_NE(asAdministrator[1], u"<null>");
    database.CloseDatabase(true);

    Session->PushCurrentUser();
    Session->SetCurrentUser(u"Clerk");
    database.OpenDatabase(1);
    const Names definitions = InformationColumn(database, u"Procedures", u"Definition");
    // Both rows must be present before they are indexed: the definition is held back, the
    // procedure itself is not.
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_NE(definitions[0], u"<null>");
    EXPECT_EQ(definitions[1], u"<null>");
    EXPECT_EQ(InformationColumn(database, u"Procedures", u"CreateSQL")[1], u"<null>");
    database.CloseDatabase(true);
    Session->PopCurrentUser();
}

TEST_F(LocalDatabaseTest, ASessionLeavesNothingInTheConfigurationMemory) {
    // The "Configuration" database's files are made at its first use.
    ASSERT_NE(Session->ConfigurationDatabase(), nullptr);
    // Makes sure that files exist before the session ends, or the count of 0 after the disconnect
    // would prove nothing.
    ASSERT_GT(Engine->ConfigMemoryFileManager().FileCount(), 0);
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"t"});
    // Filling an information table is part of the test, since the files it may need have to be
    // gone afterwards as well.
    EXPECT_EQ(InformationColumn(database, u"Tables", u"Name"), std::vector<std::u16string>{u"t"});
    database.CloseDatabase(true);
    Session->Disconnect();
    EXPECT_EQ(Engine->ConfigMemoryFileManager().FileCount(), 0);
}

// The other process's answer to a transaction on one table: 0 when it started, else the code.
int32_t StartInChild(const std::string& folder, const std::vector<std::u16string>& tables) {
    // The child builds its own engine and session on the same folder, so it meets this process
    // only through the files and their locks.
    const pid_t child = ::fork();
    if (child == 0) {
        int32_t code = 0;
        try {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            testing::TestSession session(*engine);
            session.Settings().SetConfigPath(platform::text::U16(folder));
            session.Connect(u"host:2", u"Other", u"");
            session.Login(u"Administrator", u"Kp7Wornbex");
            // The entry is put into the child's own tree only; what matters is that its path leads
            // to the same database folder.
            std::unique_ptr<TWDBConfigObject> item = session.Config().Databases().NewItem();
            item->SetName(u"d");
            static_cast<TWDBDatabaseContainer&>(*item).SetPath(platform::text::U16(folder) + u"/d");
            session.Config().Databases().Add(std::move(item));
            TWDBDatabaseManager* database = session.OpenDatabase(u"d");
            // The inner try takes the code of the transaction alone. A failure in the steps before
            // it ends in the outer catch as 1, so it is not taken for a refused lock.
            try {
                // The parent holds its locks while it sits in waitpid, so an attempt that waited
                // for them to be freed would not come back.
                database->StartTransaction(tables, 0);
                database->RollbackTransaction();
            } catch (const EWDBException& e) {
                code = e.ErrorCode();
            }
        } catch (...) {
            code = 1;
        }
        ::_exit(code == 0 ? 0 : code % 250 + 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status has only eight bits, so the child sends the code's remainder by 250 plus one,
    // and 0 for success. A code of 401 becomes 151, is sent as 152 and returned as 151. A child
    // that did not exit by itself gives 254, which no remainder can be.
    const int32_t exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    return exitCode == 0 ? 0 : exitCode - 1;
}

TEST_F(LocalDatabaseTest, AnotherProcessWaitsOnlyForTheListedTables) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"a", u"b"});
    // Reduced in the same way as in StartInChild, whose result it is compared with.
    const int32_t lockRefused = kErrorObjectLock % 250;

    const std::vector<std::u16string> onlyA = {u"a"};
    const std::vector<std::u16string> onlyB = {u"b"};
    database.StartTransaction(onlyA, -1);
    // While a is locked here, the other process can work on b but not on a, although both tables
    // lie in the same database.
    EXPECT_EQ(StartInChild(Folder.Path(), onlyB), 0);
    EXPECT_EQ(StartInChild(Folder.Path(), onlyA), lockRefused);
    database.RollbackTransaction();

    // The whole database: every other transaction waits.
    database.StartTransaction({}, -1);
    EXPECT_EQ(StartInChild(Folder.Path(), onlyB), lockRefused);
    database.RollbackTransaction();
    // The rollback has to give back the lock on the whole database, or this start would be refused
    // too.
    EXPECT_EQ(StartInChild(Folder.Path(), onlyA), 0);
    database.CloseDatabase(true);
}

TEST_F(LocalDatabaseTest, ACommitThatCannotFinishRollsItsTablesBackAndStaysActive) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"a", u"b"});
    TWDBBaseTableManager& a = database.OpenBaseTableManager(u"", u"a", false);
    TWDBBaseTableManager& b = database.OpenBaseTableManager(u"", u"b", false);
    database.StartTransaction({}, -1);
    InsertRow(a, 1);
    InsertRow(b, 1);
    // A commit that succeeds first, so that both files hold a row and give the state to which the
    // failed one has to return.
    database.CommitTransaction(true, false);
    const std::string rowsA = Bytes(DatabaseFolder + "/a.WDBTbl");
    const std::string rowsB = Bytes(DatabaseFolder + "/b.WDBTbl");

    // The commit record cannot be made where a folder takes its name.
    std::filesystem::create_directory(DatabaseFolder + "/WDBDatabase.WDBCmt");
    database.StartTransaction({}, -1);
    InsertRow(a, 2);
    InsertRow(b, 2);
    // Both tables have changes when the commit record fails, so each of them has to be taken back,
    // not only the one being worked on.
    const auto error = ErrorOf([&] { database.CommitTransaction(true, false); });
    EXPECT_GT(error.Code, 0) << error.Text;
    // The tables are rolled back but the transaction is still there, so the caller has to end it,
    // as the rollback further down does.
    EXPECT_TRUE(database.InTransaction());
    EXPECT_EQ(Bytes(DatabaseFolder + "/a.WDBTbl"), rowsA);
    EXPECT_EQ(Bytes(DatabaseFolder + "/b.WDBTbl"), rowsB);
    EXPECT_FALSE(Exists("d/a.WDBJnl"));
    const std::vector<testing::LoggedEvent> events = Events(*Session);
    // Checked before back() is used, which needs an entry. The last event must be the commit,
    // logged as an error.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().RequestCode, kRequestCommitTransaction);
    EXPECT_EQ(events.back().Category, kLogEventError);
    database.RollbackTransaction();
    // The folder that blocked the name is cleared away before the close.
    std::filesystem::remove(DatabaseFolder + "/WDBDatabase.WDBCmt");
    database.CloseDatabase(true);
}

// A process that commits one row into each of a, b and c, over and over, until it is killed.
[[noreturn]] void CommitForever(const std::string& folder, int readyPipe) {
    // An exception ends the child at once, which also closes its end of the pipe; the parent then
    // reads nothing and knows that the writer did not get going.
    try {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        testing::TestSession session(*engine);
        session.Settings().SetConfigPath(platform::text::U16(folder));
        session.Connect(u"host:3", u"Writer", u"");
        session.Login(u"Administrator", u"Kp7Wornbex");
        std::unique_ptr<TWDBConfigObject> item = session.Config().Databases().NewItem();
        item->SetName(u"d");
        static_cast<TWDBDatabaseContainer&>(*item).SetPath(platform::text::U16(folder) + u"/d");
        session.Config().Databases().Add(std::move(item));
        TWDBLocalDatabaseManager& database = session.OpenDatabaseEx(u"d", 1);
        std::vector<TWDBBaseTableManager*> tables;
        // Opened once before the loop, so the time until the kill is spent on commits and not on
        // opening tables.
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            tables.push_back(&database.OpenBaseTableManager(u"", name, false));
        }
        // One key goes into all three tables in one transaction, so after each commit they have
        // the same number of rows.
        for (int32_t key = 1;; ++key) {
            database.StartTransaction({}, -1);
            for (TWDBBaseTableManager* table : tables) {
                auto row = table->NewRow();
                // K is at position 1, right after the row id.
                TWDBRowValue& value = row.Values->RowValue(1);
                value.SetAsInteger(key);
                value.SetModified(true);
                int32_t number = 0;
                int32_t version = 0;
                int32_t identity = 0;
                table->InsertRowData(*row.Values, number, false, version, identity);
            }
            // Without flushing to disk: a killed process loses nothing the system wrote.
            database.CommitTransaction(false, false);
            // Sent once, and only after the first commit: from here on the parent may count on at
            // least one row in each table.
            if (key == 1) {
                const char ready = 'r';
                (void)!::write(readyPipe, &ready, 1);
            }
        }
    } catch (...) {
        ::_exit(1);
    }
}

TEST_F(LocalDatabaseTest, ACommitKilledAnywhereLeavesAllTablesOldOrAllNew) {
    TWDBLocalDatabaseManager& database = Database();
    database.OpenDatabase(1);
    CreateTables(database, {u"a", u"b", u"c"});
    // Closed before the first fork, so the writer opens the database by itself and this process
    // holds nothing of it during the run.
    database.CloseDatabase(true);
    // A fixed start gives the same row of delays each time the test is run, though where the
    // writer stands at the kill still varies.
    uint32_t seed = 12345;
    // The tables are not emptied between the runs, so the rows add up and each writer starts on
    // what the last kill left behind.
    for (int32_t run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            // Does not return, so the child cannot go on into the loop and fork writers of its
            // own.
            CommitForever(Folder.Path(), pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        // The parent's copy of the writing end is already closed. Only so does the read return 0
        // when the child dies early; otherwise it would wait for a byte that cannot come.
        char ready = 0;
        const bool started = ::read(pipeEnds[0], &ready, 1) == 1;
        ::close(pipeEnds[0]);
        // The unsigned product wraps around, and the delay taken from it lies between 0 and 19999
        // microseconds. The kill thus falls under 20 milliseconds after the first commit was seen,
        // at ever different places of a commit.
        seed = seed * 1103515245u + 12345u;
        ::usleep((seed >> 8) % 20000);
        ::kill(child, SIGKILL);
        // The child is waited for before the database is opened, so the process and the file locks
        // it held are gone by then.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(started) << "the writer failed before its first commit";

        // The open has to bring a half-done commit to one side or the other before rows are
        // counted.
        database.OpenDatabase(1);
        std::vector<int32_t> counts;
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            counts.push_back(
                database.OpenBaseTableManager(u"", name, false).RowNavigator().GetRowCount());
        }
        database.CloseDatabase(true);
        // A commit cut in two would show here, as 5 rows in a but 4 in b and c. Whether the last
        // one counts or not is left open; the three must only agree.
        ASSERT_EQ(counts[0], counts[1]);
        ASSERT_EQ(counts[0], counts[2]);
        ASSERT_GT(counts[0], 0);
    }
}

// The keys of t's live rows in ascending order, read through its table manager.
std::vector<int32_t> Keys(TWDBLocalDatabaseManager& database) {
    // Reads what the manager has now, also inside the same session after a rollback or a commit,
    // because Synchronize comes before the first row.
    TWDBBaseTableManager& manager = database.OpenBaseTableManager(u"", u"t", false);
    manager.Synchronize(true);
    std::vector<int32_t> keys;
    TWDBRowsetNavigator& rows = manager.RowNavigator();
    const int32_t position = manager.TWDBTableManager::Columns().FindColumn(u"K")->Index();
    bool restart = false;
    for (bool found = rows.FirstRow(restart); found; found = rows.NextRow(restart)) {
        // The navigator can also stop on rows that are no longer live, so a deleted row is passed
        // over by its status.
        if (rows.CurrentRow().Status() == kRowStatusLive) {
            keys.push_back(rows.CurrentValues().RowValue(position).GetAsInteger());
        }
    }
    // Sorted, so that the place where a row is stored plays no part in the comparison.
    std::sort(keys.begin(), keys.end());
    return keys;
}

void Execute(TWDBLocalDatabaseManager& database, std::u16string_view sql) {
    // The statement is not freed here: it belongs to the database until that closes. A failed
    // assertion ends only this helper, and the caller's next check of the keys then shows the
    // missing change.
    TWDBStatementManager* statement = database.PrepareStatement(sql);
    ASSERT_NE(statement, nullptr);
    statement->Execute();
}

// Row writes of prepared statements inside a database transaction end with it: a rollback
// leaves the rows as they were, a commit keeps the change.
TEST_F(LocalDatabaseTest, StatementWritesInATransactionRollBackAndCommitWithIt) {
    struct Case {
        const char16_t* Sql;
        std::vector<int32_t> Committed;
    };
    // Each starts from the keys 1, 2 and 3. The delete leaves 1, the update moves them to 11, 12
    // and 13, and the insert adds 9; a rollback has to give 1, 2, 3 in each case.
    const Case cases[] = {
        {u"DELETE FROM t WHERE K > 1", {1}},
        {u"UPDATE t SET K = K + 10", {11, 12, 13}},
        {u"INSERT INTO t (K) VALUES (9)", {1, 2, 3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Sql));
        TWDBLocalDatabaseManager& database = Database();
        database.OpenDatabase(1);
        CreateTables(database, {u"t"});
        for (const char16_t* insert :
             {u"INSERT INTO t (K) VALUES (1)", u"INSERT INTO t (K) VALUES (2)",
              u"INSERT INTO t (K) VALUES (3)"}) {
            Execute(database, insert);
        }
        const std::vector<int32_t> before{1, 2, 3};
        // The comparison has a second use: Keys opens the table's manager, so the table is already
        // open when the transaction starts.
        ASSERT_EQ(Keys(database), before);

        database.StartTransaction({}, -1);
        Execute(database, c.Sql);
        database.RollbackTransaction();
        EXPECT_EQ(Keys(database), before);

        // A table already open when the transaction starts and one opened inside it alike.
        database.CloseDatabase(true);
        // After the reopen no manager for t exists yet, so the statement is the first to open the
        // table, inside the running transaction, and the rollback has to reach it there too.
        database.OpenDatabase(1);
        database.StartTransaction({}, -1);
        Execute(database, c.Sql);
        database.RollbackTransaction();
        EXPECT_EQ(Keys(database), before);

        // The same statement for a third time, now kept. That it works on 1, 2 and 3 again shows
        // that the two rollbacks left nothing behind.
        database.StartTransaction({}, -1);
        Execute(database, c.Sql);
        database.CommitTransaction(true, false);
        EXPECT_EQ(Keys(database), c.Committed);
        // Closes the database and removes its folder, so the next case can create t again in an
        // empty one.
        database.DeleteDatabaseFiles(false);
    }
}

}  // namespace
}  // namespace wrendb
