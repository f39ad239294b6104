// The database's lock and catalog managers (where their files go, slots, signature and
// encryption), the view managers (the base table behind views over views, the life cycle of a
// view's query, forwarded writes, cursors) and the routine managers (SQL bodies and the test
// module's external routine).

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_catalog_manager.h"
#include "engines/wrendb/execution/wdb_database_lock_manager.h"
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/execution/wdb_routine_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/execution/wdb_view_manager.h"
#include "engines/wrendb/execution/wdb_view_query_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::Raised;

// Joins the GoogleTest base with ExecutionFixture, which supplies the Catalog, Session, Engine,
// Folder and Database that the tests work on. The view and routine fixtures further down derive
// from it and add only their own set-up.
class ManagersTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    // Looks the table up by name on each call and dereferences the result, so a table t must exist
    // in the default schema.
    TWDBBaseTable& T() {
        return static_cast<TWDBBaseTable&>(
            *Catalog.Catalog.DefaultSchema().BaseTables().FindByName(u"t", true));
    }
    // Full path of a file in the test database's folder on disk, the form in which the managers
    // are expected to report their on-disk files.
    std::string FolderName(const std::string& name) const { return Folder.Path() + "/" + name; }
};

// ---- File names ----

TEST_F(ManagersTest, LockAndCatalogFilesAreNamedAfterWhereTheDatabaseLives) {
    // Nothing is opened in this test. Both managers are only asked for names, so the memory file
    // manager stays empty.
    TWDBMemoryFileManager memory(nullptr);
    // The texts hold a colon, slashes and a double dot on purpose. Unescaped, Main/../x would
    // spread over several folders; with each slash turned into %2F it stays one component.
    Session.Connect(u"PC:42", u"Main/../x", u"");
    Session.SetHandle(7);
    struct Case {
        const char* Name;
        bool InMemory;
        bool BuiltIn;
        std::string Expected;
    } cases[] = {
        // On disk: the database's folder whatever the name.
        {"Test", false, false, FolderName("wdb.lock")},
        {"Configuration", false, true, FolderName("wdb.lock")},
        // In memory: under the database's name.
        {"Sales", true, false, "Sales/wdb.lock"},
        {"a/b", true, false, "a%2Fb/wdb.lock"},
        // The built-in databases: under the session's own folders, each text one component.
        {"Configuration", true, true, "PC%3A42/7/Main%2F..%2Fx/Configuration/wdb.lock"},
        {"__Cursor__Cache", true, true, "PC%3A42/7/Main%2F..%2Fx/__Cursor__Cache/wdb.lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.InMemory ? " in memory" : " on disk"));
        TWDBDatabaseContainer definition(&Catalog.Config);
        definition.SetName(U16(c.Name));
        definition.SetBuiltIn(c.BuiltIn);
        TWDBFileManager& files =
            c.InMemory ? static_cast<TWDBFileManager&>(memory) : Engine->FileManager();
        // Name and built-in flag come from the local definition, while the folder on disk still
        // comes from Database. That is why the on-disk cases expect the same folder for both
        // names.
        TWDBDatabaseLockManager locks(definition, Database, files);
        EXPECT_EQ(U8(locks.GetLockFileName()), c.Expected);
        TWDBCatalogManager catalog(Catalog.Catalog, definition, Database, files, locks);
        catalog.SetFileName(u"Test.WDBCat");
        catalog.SetBackupFileName(u"Test.WDBCat.Old");
        // Drops the 8 characters of wdb.lock to get the folder part: Sales/wdb.lock has 14
        // characters, so the first 6, Sales/, remain. The catalog file must share that folder with
        // the lock file.
        const std::string folder = c.Expected.substr(0, c.Expected.size() - 8);
        EXPECT_EQ(U8(catalog.GetFileName()), folder + "Test.WDBCat");
        // The backup copy goes to the database's folder even for an in-memory database.
        EXPECT_EQ(U8(catalog.GetBackupFileName()), FolderName("Test.WDBCat.Old"));
    }
}

TEST_F(ManagersTest, RelativeDatabasePathsLieUnderTheConfigurationFolder) {
    // Overrides the storage description so that the database's folder is the relative Data instead
    // of the fixture's absolute one. It is given a lock file name other than the fixture's
    // Test.WDBLck.
    struct RelativeDatabase : testing::ExecutionDatabase {
        using ExecutionDatabase::ExecutionDatabase;
        TWDBStorageDatabase StorageDatabase() override { return {u"database", u"Test", u"Data"}; }
    };
    RelativeDatabase database(Session, Catalog.Catalog, *Engine, StorageFixture::Database,
                              Folder.Path() + "/Other.WDBLck");
    TWDBDatabaseLockManager locks(database.Definition(), database, Engine->FileManager());
    // The configuration path is given its trailing separator first, so that Data/wdb.lock can be
    // appended directly.
    EXPECT_EQ(U8(locks.GetLockFileName()),
              U8(AddTrailingBackslash(Engine->Settings().ConfigPath())) + "Data/wdb.lock");
}

// ---- Lock manager ----

TEST_F(ManagersTest, DatabaseLockManagerReTakesTheSessionsSlotOrFails) {
    // The fixture's database holds a slot in Test.WDBLck; a second manager re-taking the same
    // slot of the same file is refused rather than given another one.
    const int32_t held = Database.LockManager().GetSessionSlot();
    // Zero stands for no known slot, as the end of this test uses it. With zero here, the second
    // manager would allocate a slot instead of re-taking one, and the refusal would not be tested.
    ASSERT_GT(held, 0);
    EXPECT_FALSE(Database.LockManager().AllocatesSessionSlot());
    // Both managers go through the same engine's file manager, so the conflict has to be noticed
    // within a single process.
    TWDBDatabaseLockManager second(Database.Definition(), Database, Engine->FileManager());
    second.SetLockFileName(u"Test.WDBLck");
    // The slot must be set before Open, because a non-zero slot is what makes Open re-take that
    // one rather than look for a free one.
    second.SetSessionSlot(held);
    const auto [code, text] = Raised([&] { second.Open(); });
    EXPECT_EQ(code, 300);
    EXPECT_EQ(text, "Cannot lock the session slot " + std::to_string(held) +
                        " in the lock file " + FolderName("Test.WDBLck") + " for exclusive access");
    // A refused Open leaves the manager closed, which lets the same object be opened again below.
    EXPECT_FALSE(second.IsOpen());
    // Without a known slot it takes the lowest free one and keeps it.
    second.SetSessionSlot(0);
    second.Open();
    EXPECT_NE(second.GetSessionSlot(), held);
    EXPECT_GT(second.GetSessionSlot(), 0);
}

// ---- Catalog manager ----

std::vector<uint8_t> FileBytes(const std::string& path) {
    // Binary mode keeps the bytes exactly as stored. A file that cannot be opened yields an empty
    // vector, which the caller's size assertion catches.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ManagersTest, CatalogFileIsSignedByTheEngineAndEncipheredWhenTheDatabaseAsks) {
    // Each round writes a file of its own name, so the clear and the enciphered catalog never
    // overwrite each other. The setting goes into the shared database definition before the writer
    // opens, since the writer takes its decision from there.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "enciphered" : "clear");
        const std::u16string name = encrypted ? u"Secret.WDBCat" : u"Clear.WDBCat";
        Database.Definition().SetEncryptedCatalog(encrypted);
        {
            // Open is the only operation needed to get a catalog file on disk. The inner block
            // ends the writer's life before the file is read back.
            TWDBCatalogManager writer(Catalog.Catalog, Database.Definition(), Database,
                                      Engine->FileManager(), Database.LockManager());
            writer.SetFileName(name);
            writer.Open();
            EXPECT_EQ(writer.Encrypted(), encrypted);
        }
        const std::vector<uint8_t> bytes = FileBytes(FolderName(U8(name)));
        // The size is asserted first because the std::equal below takes only a start position in
        // the file's bytes, so at least as many bytes as the signature has must be there.
        ASSERT_GE(bytes.size(), 56u);
        const auto& signature = Engine->Settings().SignatureDigest().Data();
        // A clear file begins with the engine's signature digest as it is. In an enciphered one
        // the same leading bytes must differ, so the expected outcome of the comparison is the
        // negated flag.
        EXPECT_EQ(std::equal(signature.begin(), signature.end(), bytes.begin()), !encrypted);

        // Another session's catalog reads it back only with the same encryption decision.
        for (const bool readerEncrypted : {false, true}) {
            SCOPED_TRACE(readerEncrypted ? "read enciphered" : "read clear");
            // A fresh catalog and a fresh definition keep the reader from seeing the writer's
            // objects or its encryption flag. Only the configuration, the database and its lock
            // manager are shared.
            TWDBCatalog other(&Catalog.Config);
            TWDBDatabaseContainer definition(&Catalog.Config);
            definition.SetName(u"Test");
            definition.SetEncryptedCatalog(readerEncrypted);
            TWDBCatalogManager reader(other, definition, Database, Engine->FileManager(),
                                      Database.LockManager());
            reader.SetFileName(name);
            // Raised gives code 0 when nothing was raised. Over the two loops, the two matching
            // combinations therefore expect 0 and the two mixed ones expect 100.
            const int32_t code = Raised([&] { reader.Open(); }).first;
            EXPECT_EQ(code, readerEncrypted == encrypted ? 0 : 100);
        }
    }
}

// ---- Table managers ----

TEST_F(ManagersTest, DatabaseTransactionCommitsTablesOpenedOutsideTheList) {
    // A query's result table is opened by its query, not by the list; registered while open,
    // it commits with the database's tables.
    auto definition = Catalog.NewTable(u"r");
    // The row ID column is added first and takes position 0, so V is at position 1, which is the
    // index the inserts below write to.
    definition->AddRowIDColumn();
    definition->AddColumn(u"V", TWDBDataType::Integer);
    TWDBBaseTable& result = Catalog.AddTable(std::move(definition));
    TWDBTableManagers& list = Database.TableManagers();
    TWDBBaseTableManager& table = list.OpenTable(T(), kLockTypeShared);
    // Built directly over the table instead of through the list, as a query does for its result.
    // The list learns of it only through SetTableManagers, which therefore has to come before
    // StartTransaction.
    TWDBBaseTableManager own(*Engine, &Session, Engine->FileManager(), StorageFixture::Database,
                             result);
    own.SetTableManagers(&list);
    own.Open();
    // The empty argument leaves no table out: the manager from the list and the one registered
    // from outside both enter the transaction.
    list.StartTransaction({});
    EXPECT_TRUE(own.InTransaction());
    EXPECT_TRUE(table.InTransaction());
    for (TWDBBaseTableManager* manager : {&table, &own}) {
        auto row = manager->NewRow();
        // All values are set to null first, so a column the test does not assign is stored as
        // null. The assigned value is then marked modified by hand, because the row goes straight
        // to InsertRowData.
        row.Values->SetAllNull();
        row.Values->RowValue(1).SetAsInteger(1);
        row.Values->RowValue(1).SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        manager->InsertRowData(*row.Values, number, false, version, identity);
    }
    // One commit on the list ends the transaction for both managers. The state bit kept on the
    // table object must be cleared as well as the manager's own flag, hence the two checks.
    list.CommitTransaction();
    EXPECT_FALSE(own.InTransaction());
    EXPECT_EQ(result.StateFlags() & TWDBBaseTableManager::kInTransactionBit, 0);
    own.Close();
    // Read back from the files: the committed row is there.
    TWDBBaseTableManager reread(*Engine, &Session, Engine->FileManager(),
                                StorageFixture::Database, result);
    // A new manager over the same table, opened after the first one closed, cannot show rows that
    // were merely held by the first.
    reread.Open();
    EXPECT_EQ(reread.GetRowsetManager()->RowCount(), 1);
    reread.Close();
    table.Close(false, true, true);
}

// Publishing closes the table's files and expects the table closed and held exclusively. Done
// through a manager the list holds open, the next statement over the table is refused with 402
// (its use given back) instead of reaching for files that are not there; once the holder lets
// the manager go, statements open the published table again and its changes are logged.
TEST_F(ManagersTest, AStatementOverATablePublishedWhileOpenIsRefusedUntilItIsClosed) {
    // Lets the database create local execution managers for the statements. It has to be in place
    // before run prepares its first statement.
    Database.ExecutionManagerFactory = [](uint16_t id, TWDBLocalExprEvaluator& evaluator,
                                          TWDBExprToken& root) {
        return CreateLocalExecutionManager(id, evaluator, root);
    };
    // The inner call runs first, and the index it returns on K is the one the primary key is then
    // built on.
    testing::AddKey(T(), u"PK", kConstraintPrimaryKey,
                    testing::AddIndex(T(), u"PKIndex", kIndexPrimaryKey, u"K"), u"K");
    // The statement is declared before the cursor, so the cursor is destroyed first and never
    // outlives the statement that made it. The row count is read while both still exist.
    auto run = [&](std::u16string_view sql) {
        std::unique_ptr<TWDBLocalStatementManager> statement(
            static_cast<TWDBLocalStatementManager*>(Database.PrepareStatement(sql)));
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        return statement->RowsAffected();
    };
    TWDBTableManagers& list = Database.TableManagers();
    TWDBBaseTableManager& manager = list.OpenTable(T(), kLockTypeShared);
    manager.PublishTable(0);
    EXPECT_TRUE(T().Published());
    EXPECT_EQ(manager.UseCount(), 1);
    // Both a writing and a reading statement are tried, since each has to open the table and must
    // meet the same refusal.
    for (const char16_t* sql : {u"INSERT INTO t (K, N) VALUES (1, 10)", u"SELECT K FROM t"}) {
        SCOPED_TRACE(U8(sql));
        EXPECT_EQ(Raised([&] { run(sql); }),
                  std::make_pair(402, std::string("The table t must be open in order to perform "
                                                  "this operation (OPEN TABLE)")));
        // The count is back at 1, the test's own use. A use kept by the refused statement would
        // stop the Close below from being the last one, and the table would stay locked.
        EXPECT_EQ(manager.UseCount(), 1);
    }
    manager.Close(false, true, true);
    EXPECT_EQ(T().LockState(), 0);
    EXPECT_EQ(run(u"INSERT INTO t (K, N) VALUES (1, 10)"), 1);
    TWDBBaseTableManager& reader = list.OpenTable(T(), kLockTypeShared);
    // One row, because the refused INSERT stored nothing and only the later one succeeded. The
    // size of the published updates shows that this insert was also logged.
    EXPECT_EQ(reader.GetRowsetManager()->RowCount(), 1);
    EXPECT_GT(reader.GetPublishedUpdatesSize(), 0);
    reader.Close(false, true, true);
}

// ---- View managers ----

TWDBView& AddView(testing::TestCatalog& catalog, std::u16string_view name,
                  std::u16string_view query, bool withCheck = false) {
    // The list creates the item, it is filled in while still detached, and Add then takes
    // ownership. The reference returned is the one Add gives back.
    std::unique_ptr<TWDBConfigObject> item = catalog.Catalog.DefaultSchema().Views().NewItem();
    auto& view = static_cast<TWDBView&>(*item);
    view.SetName(name);
    view.SetTableNumber(catalog.Catalog.GetFreeTableNumber());
    // Only the text is stored; nothing is compiled here. A view over a table that does not exist
    // can therefore be added, and its error appears when the view is opened.
    view.Definition().SetText(std::u16string(query));
    view.SetWithCheck(withCheck);
    return static_cast<TWDBView&>(catalog.Catalog.DefaultSchema().Views().Add(std::move(item)));
}

// A view's query as the query layer gives it: its result is the manager of the one source the
// test names (a table's or a view's, opened through the database's lists), or a separate
// result table standing for an insensitive result.
class SourceQuery : public TWDBViewQuery {
public:
    // Kept outside the query because the view manager lets go of its query on the last close, and
    // the tests read the recorded calls after that.
    struct Log {
        std::vector<std::string> Calls;
        bool Sensitive = false;
        bool Constrained = false;
    };

    SourceQuery(testing::ExecutionDatabase& database, TWDBPrivilegedConfigObject& source,
                Log& log)
        : FDatabase(&database), FSource(&source), FLog(&log) {}

    // Copies the two request flags as they stand at this moment, so the view manager must have set
    // them before it calls Prepare.
    void Prepare() override {
        FLog->Calls.push_back("Prepare");
        FLog->Sensitive = RequestSensitive;
        FLog->Constrained = Constrained;
    }
    // A view as source is opened through the view list, which asks the factory for another
    // SourceQuery, so the opening runs down the chain until it meets a table: v2 opens v1, and v1
    // opens t.
    void OpenResult(bool) override {
        FLog->Calls.push_back("OpenResult");
        if (auto* view = dynamic_cast<TWDBView*>(FSource)) {
            FResult = &FDatabase->ViewManagers()->OpenView(*view, kLockTypeShared);
        } else {
            // Whatever is not a view is taken to be a base table, so a test may name only those
            // two kinds as a source.
            FResult = &FDatabase->TableManagers().OpenTable(
                static_cast<TWDBBaseTable&>(*FSource), kLockTypeShared);
        }
    }
    // Gives back the one use taken by OpenResult. The pointer is then cleared, so a repeated call
    // closes nothing twice and ResultManager reports no result.
    void CloseResult() override {
        FLog->Calls.push_back("CloseResult");
        if (FResult != nullptr) {
            FResult->Close(false, true, true);
            FResult = nullptr;
        }
    }
    TWDBSchemaObjectManager* ResultManager() const override { return FResult; }
    // Only a result that is a table manager can carry a cursor; otherwise null is returned. The
    // caller owns the new cursor.
    TWDBCursor* Execute(std::u16string_view name, bool readOnly, bool) override {
        FLog->Calls.push_back("Execute");
        auto* table = dynamic_cast<TWDBBaseTableManager*>(FResult);
        return table == nullptr ? nullptr : new TWDBLocalCursor(*table, name, readOnly, true);
    }

private:
    testing::ExecutionDatabase* FDatabase;
    TWDBPrivilegedConfigObject* FSource;
    // Not owned: the manager belongs to the database's list, and this query holds just a use of it
    // between OpenResult and CloseResult.
    TWDBSchemaObjectManager* FResult = nullptr;
    Log* FLog;
};

class ViewManagerTest : public ManagersTest {
protected:
    ViewManagerTest() {
        // Installed in the constructor so that it is there before a test opens its first view. The
        // lookup with at throws for a view without a named source, so Sources must be filled
        // before OpenView.
        Database.ViewQueryFactory = [this](TWDBViewManager& manager) {
            TWDBPrivilegedConfigObject* source = Sources.at(&manager.View());
            return std::make_unique<SourceQuery>(Database, *source, Logs[&manager.View()]);
        };
    }
    std::map<const TWDBView*, TWDBPrivilegedConfigObject*> Sources;
    // Entries appear on first use. Queries keep a reference to their entry, which works because
    // std::map does not move its elements when others are added.
    std::map<const TWDBView*, SourceQuery::Log> Logs;
};

TEST_F(ViewManagerTest, ViewOverAViewResolvesToTheBaseTableAndWritesReachIt) {
    // Two levels of views: v2 reads v1, which reads t. Only v2 is created WITH CHECK OPTION, so
    // the flag can be seen not to pass down to v1.
    TWDBView& inner = AddView(Catalog, u"v1", u"SELECT K, N FROM t");
    TWDBView& outer = AddView(Catalog, u"v2", u"SELECT K FROM v1", true);
    Sources[&inner] = &T();
    Sources[&outer] = &inner;

    TWDBViewManager& view = Database.ViewManagers()->OpenView(outer, kLockTypeShared);
    EXPECT_EQ(outer.LockState(), LockStateBit(kLockTypeShared));
    ASSERT_NE(view.Query(), nullptr);
    // Opening prepares the query and opens its result, in that order and once each. No Execute is
    // recorded, since no cursor has been asked for yet.
    EXPECT_EQ(Logs[&outer].Calls, (std::vector<std::string>{"Prepare", "OpenResult"}));
    EXPECT_TRUE(Logs[&outer].Sensitive);
    EXPECT_TRUE(Logs[&outer].Constrained);    // WITH CHECK OPTION
    EXPECT_FALSE(Logs[&inner].Constrained);
    TWDBBaseTableManager* table = Database.TableManagers().Find(T());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(view.BaseManager(), table);
    EXPECT_TRUE(view.ResolveBaseManager());
    // The addresses are compared, not the contents: the view hands out t's own column and index
    // lists, although v2 selects only K.
    EXPECT_EQ(&view.GetColumns(), &T().Columns());
    EXPECT_EQ(&view.GetIndexes(), &T().Indexes());

    // A row written through the outer view lands in t.
    auto row = table->NewRow();
    row.Values->SetAllNull();
    row.Values->RowValue(1).SetAsInteger(5);
    row.Values->RowValue(1).SetModified(true);
    int32_t number = 0, version = 0, identity = 0;
    view.InsertRowData(*row.Values, number, false, version, identity);
    EXPECT_EQ(table->GetRowsetManager()->RowCount(), 1);
    EXPECT_EQ(view.GetRowCount(), 1);
    // Uses the row number and version that the insert filled in through its reference parameters,
    // so it has to follow that insert.
    view.DeleteRowData(number, version);
    EXPECT_EQ(table->GetRowsetManager()->RowCount(), 0);

    // The last close gives everything back down the chain: the table's manager is closed and
    // every object lock released.
    view.Close(false, true, true);
    EXPECT_EQ(view.BaseManager(), nullptr);
    EXPECT_EQ(view.Query(), nullptr);
    EXPECT_EQ(Logs[&outer].Calls.back(), "CloseResult");
    EXPECT_EQ(outer.LockState(), 0);
    EXPECT_EQ(inner.LockState(), 0);
    EXPECT_EQ(T().LockState(), 0);
    // The table's manager object is still there after its last close; it is closed, not destroyed,
    // so it can be asked here.
    EXPECT_FALSE(table->IsOpen());
}

TEST_F(ViewManagerTest, RowOperationsCheckTheViewThenLockAndWriteTheTableBehindIt) {
    TWDBView& view = AddView(Catalog, u"v", u"SELECT K, N FROM t");
    Sources[&view] = &T();
    auto item = Catalog.Config.Users().NewItem();
    // The reference stays valid after the item is moved into the user list, because the move hands
    // over ownership and leaves the object where it is.
    auto& bob = static_cast<TWDBUser&>(*item);
    bob.SetName(u"Bob");
    bob.SetLockSlot(Catalog.Config.NextUserLockSlot());
    Catalog.Config.Users().Add(std::move(item));
    TWDBViewManager& manager = Database.ViewManagers()->OpenView(view, kLockTypeShared);
    TWDBBaseTableManager& table = *manager.BaseTableManager();
    auto row = table.NewRow();
    row.Values->SetAllNull();
    row.Values->RowValue(1).SetAsInteger(1);
    row.Values->RowValue(1).SetModified(true);
    int32_t number = 0, version = 0, identity = 0;
    // Every attempt uses the same row and the same output variables, so the outcomes differ only
    // by the flag, the user and the privileges in force.
    auto insert = [&] { manager.InsertRow(*row.Values, number, false, version, identity); };

    // The view's own read-only flag and privileges decide, not the table's.
    view.SetReadOnly(true);
    EXPECT_EQ(Raised(insert), std::make_pair(403, std::string("The view v is read-only and this "
                                                              "operation cannot be performed "
                                                              "(INSERT)")));
    // The flag is cleared so that the next attempt gets past the read-only check and is stopped by
    // the privileges alone.
    view.SetReadOnly(false);
    Session.UserName = u"Bob";
    // Bob gets the insert privilege on the table first, to show that it does not help: the insert
    // through the view still fails with 503 until the view itself grants it.
    T().GrantPrivilege(*Catalog.Config.SystemUser(), bob, kPrivilegeInsert);
    EXPECT_EQ(Raised(insert).first, 503);
    EXPECT_EQ(table.GetRowsetManager()->RowCount(), 0);
    view.GrantPrivilege(*Catalog.Config.SystemUser(), bob, kPrivilegeInsert);
    insert();
    EXPECT_EQ(table.GetRowsetManager()->RowCount(), 1);
    // Bob was granted insert only, so the update and delete below are run as the administrator.
    Session.UserName = u"Administrator";

    // Update and delete lock the row for the cursor and give it back after.
    TWDBHandleObject cursor, other;
    row.Values->RowValue(2).SetAsInteger(9);
    row.Values->RowValue(2).SetModified(true);
    row.Values->SetRowModified(true);
    EXPECT_TRUE(manager.UpdateRow(&cursor, *row.Values, version, identity, number));
    // Locking for the second handle succeeds only if UpdateRow gave its own lock back. That lock
    // must then be released again, or DeleteRow could not lock the row for cursor.
    EXPECT_TRUE(table.LockRow(&other, number, false, false, false, version, identity));
    table.UnlockRow(number);
    EXPECT_TRUE(manager.DeleteRow(&cursor, version, identity, number));
    EXPECT_EQ(table.GetRowsetManager()->RowCount(), 0);
    manager.Close(false, true, true);
}

TEST_F(ViewManagerTest, CursorsGetTheirOwnFilterLevelOverTheQuerysResult) {
    TWDBView& view = AddView(Catalog, u"v", u"SELECT K, N FROM t");
    Sources[&view] = &T();
    TWDBViewManager& manager = Database.ViewManagers()->OpenView(view, kLockTypeShared);
    std::unique_ptr<TWDBCursor> cursor(manager.OpenCursor(u"v", true, false, false));
    auto* local = dynamic_cast<TWDBLocalCursor*>(cursor.get());
    ASSERT_NE(local, nullptr);
    // SourceQuery returns an ordinary cursor on the table. The second level is the one the view
    // manager puts on top, so a filter of the opener stays apart from the view's own.
    EXPECT_EQ(local->LevelCount(), 2);
    EXPECT_EQ(Logs[&view].Calls.back(), "Execute");
    // The cursor goes before the manager is closed, because it reads from the result that the
    // close gives back.
    cursor.reset();
    manager.Close(false, true, true);
}

TEST_F(ViewManagerTest, AViewWithoutATableBehindItRefusesTableOperations) {
    // The source is a view whose query yields nothing to write to.
    TWDBView& view = AddView(Catalog, u"v", u"SELECT K, N FROM t");
    // Replaces the factory of the fixture with a query that has no result at all, so no entry in
    // Sources is needed for this view.
    Database.ViewQueryFactory = [&](TWDBViewManager&) -> std::unique_ptr<TWDBViewQuery> {
        struct Empty : TWDBViewQuery {
            void Prepare() override {}
            void OpenResult(bool) override {}
            void CloseResult() override {}
            TWDBSchemaObjectManager* ResultManager() const override { return nullptr; }
            TWDBCursor* Execute(std::u16string_view, bool, bool) override { return nullptr; }
        };
        return std::make_unique<Empty>();
    };
    // Opening succeeds even without a result. The lack of a base table is reported by
    // ResolveBaseManager as false, and raised as an error only by an operation that needs the
    // table.
    TWDBViewManager& manager = Database.ViewManagers()->OpenView(view, 0);
    EXPECT_FALSE(manager.ResolveBaseManager());
    const auto [code, text] = Raised([&] { manager.EmptyTable(false); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(text, "There is an error in the metadata for the view v (No base table)");
    manager.Close(false, true, true);
}

TEST_F(ViewManagerTest, AFailedOpenLeavesNothingOpenOrLocked) {
    // The definition no longer compiles (its table is gone).
    TWDBView& view = AddView(Catalog, u"v", u"SELECT K, N FROM gone");
    // The fixture's query never looks at the view's SQL and would open without complaint. Clearing
    // the factory leaves the database to use its own view query, which does compile the text.
    Database.ViewQueryFactory = nullptr;
    EXPECT_NE(Raised([&] { Database.ViewManagers()->OpenView(view, 1); }).first, 0);
    // The manager made for the attempt is gone from the list, and the checks after it show neither
    // an object lock nor a parsed definition left behind.
    EXPECT_EQ(Database.ViewManagers()->FindManager(view), nullptr);
    EXPECT_EQ(view.LockState(), 0);
    EXPECT_EQ(view.Definition().Token(), nullptr);
}

// With the database's own view queries (the local query manager's).
class LocalViewQueryTest : public ManagersTest {
protected:
    // Fills t with the rows (1, 10), (2, 20) and (2, 20), since K is n / 10. The repeated row
    // makes a plain view count 3 rows and a DISTINCT one 2. The table is closed again so that each
    // test starts with it unlocked.
    LocalViewQueryTest() {
        TWDBBaseTableManager& table = Database.TableManagers().OpenTable(T(), kLockTypeShared);
        for (const int32_t n : {10, 20, 20}) {
            auto row = table.NewRow();
            row.Values->SetAllNull();
            row.Values->RowValue(1).SetAsInteger(n / 10);
            row.Values->RowValue(1).SetModified(true);
            row.Values->RowValue(2).SetAsInteger(n);
            row.Values->RowValue(2).SetModified(true);
            int32_t number = 0, version = 0, identity = 0;
            table.InsertRowData(*row.Values, number, false, version, identity);
        }
        table.Close(false, true, true);
    }
    // Moves the cursor to its end. Testing for the end before counting makes an empty cursor give
    // 0.
    static int32_t CountRows(TWDBCursor& cursor) {
        int32_t rows = 0;
        for (cursor.FirstRow(); !cursor.IsEOF(); cursor.NextRow()) {
            ++rows;
        }
        return rows;
    }
};

TEST_F(LocalViewQueryTest, PlainViewIsLiveOverItsTable) {
    TWDBView& view = AddView(Catalog, u"v", u"SELECT K, N FROM t");
    TWDBViewManager& manager = Database.ViewManagers()->OpenView(view, kLockTypeShared);
    ASSERT_NE(dynamic_cast<TWDBViewQueryManager*>(manager.Query()), nullptr);
    // The view's base is the very manager the list holds for t, not a copy of its rows, which is
    // what makes the view live and its cursor writable.
    EXPECT_EQ(manager.BaseManager(), Database.TableManagers().Find(T()));
    std::unique_ptr<TWDBCursor> cursor(manager.OpenCursor(u"c", false, false, false));
    ASSERT_NE(cursor, nullptr);
    EXPECT_FALSE(cursor->ReadOnly());
    EXPECT_EQ(U8(cursor->Name()), "c");
    EXPECT_EQ(CountRows(*cursor), 3);
    cursor.reset();
    manager.Close(false, true, true);
    EXPECT_EQ(T().LockState(), 0);
}

TEST_F(LocalViewQueryTest, DistinctViewIsReadOnlyAndNamedAfterItself) {
    TWDBView& view = AddView(Catalog, u"d", u"SELECT DISTINCT N FROM t");
    TWDBViewManager& manager = Database.ViewManagers()->OpenView(view, kLockTypeShared);
    // DISTINCT merges rows, so they no longer correspond to rows of t. The view therefore stands
    // on a separate result table, and its base manager differs from t's.
    EXPECT_NE(dynamic_cast<TWDBQueryResultTableManager*>(manager.BaseManager()), nullptr);
    EXPECT_NE(manager.BaseManager(), Database.TableManagers().Find(T()));
    // Asks for the same writable cursor named c as the plain view's test, yet gets a read-only one
    // that carries the view's name, d.
    std::unique_ptr<TWDBCursor> cursor(manager.OpenCursor(u"c", false, false, false));
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->ReadOnly());
    EXPECT_EQ(U8(cursor->Name()), "d");
    // The N values are 10, 20 and 20, which DISTINCT reduces to two rows.
    EXPECT_EQ(CountRows(*cursor), 2);
    cursor.reset();
    manager.Close(false, true, true);
}

// ---- Routine managers ----

class RoutineManagerTest : public ManagersTest {
protected:
    template <typename Kind>
    Kind& AddRoutine(std::u16string_view name, std::u16string_view create) {
        TWDBSchema& schema = Catalog.Catalog.DefaultSchema();
        const bool function = std::is_same_v<Kind, TWDBFunction>;
        // Both arms are compiled for functions and procedures alike, so each is cast to the common
        // base to give the conditional one type.
        TWDBPrivilegedCatalogObjects& list =
            function ? static_cast<TWDBPrivilegedCatalogObjects&>(schema.Functions())
                     : static_cast<TWDBPrivilegedCatalogObjects&>(schema.Procedures());
        std::unique_ptr<TWDBConfigObject> item = list.NewItem();
        auto& routine = static_cast<Kind&>(*item);
        routine.SetName(name);
        routine.SetRoutineNumber(Catalog.Catalog.GetFreeRoutineNumber());
        TWDBCatalogStatement statement(&schema);
        statement.SetCatalog(&Catalog.Catalog);
        statement.SetText(std::u16string(create));
        TWDBExprTokenPtr tree = statement.Parse();
        routine.BuildParams(*tree);
        routine.BuildResultParam(*tree);
        routine.BuildImplementation(*tree);
        // Can be decided only after BuildImplementation has set the kind. A routine written in SQL
        // gets its body text here; an external one has none and relies on its module.
        if (routine.Implementation() == kRoutineSQL) {
            routine.Body().SetText(tree->Text());
        }
        return static_cast<Kind&>(list.Add(std::move(item)));
    }
    // Only registers the module under a name and a path. It is loaded later, when a routine that
    // refers to it is opened.
    TWDBModule& AddModule(std::u16string_view name, const char* path) {
        auto item = Catalog.Config.Modules().NewItem();
        auto& module = static_cast<TWDBModule&>(*item);
        module.SetName(name);
        module.SetPath(U16(path));
        module.SetLockSlot(Catalog.Config.NextModuleLockSlot());
        return static_cast<TWDBModule&>(Catalog.Config.Modules().Add(std::move(item)));
    }
};

TEST_F(RoutineManagerTest, SQLRoutineBodyIsPreparedBetweenOpenAndClose) {
    TWDBFunction& function = AddRoutine<TWDBFunction>(
        u"Inc", u"CREATE FUNCTION Inc (N INTEGER) RETURNS INTEGER\r\nBEGIN\r\nRETURN N + 1;\r\nEND");
    // An ordinary user opens the routine, so the checks below can show that preparing the body
    // leaves this user current and no other user on the stack.
    Session.UserName = u"Guest";
    TWDBRoutineManagers& list = *Database.RoutineManagers();
    TWDBRoutineManager& manager = list.OpenRoutine(function, kLockTypeShared);
    ASSERT_NE(function.Body().Token(), nullptr);
    EXPECT_TRUE(manager.Opened());
    EXPECT_EQ(Session.UserStackDepth(), 0);
    EXPECT_EQ(U8(Session.CurrentUser()), "Guest");
    EXPECT_EQ(function.LockState(), LockStateBit(kLockTypeShared));
    // A second use shares the prepared body.
    EXPECT_EQ(&list.OpenRoutine(function, kLockTypeShared), &manager);
    // Two opens were made, so this first close only drops a use and the body stays prepared. The
    // second one is the last: it discards the parsed body and releases the lock.
    manager.Close(false, true, true);
    EXPECT_NE(function.Body().Token(), nullptr);
    manager.Close(false, true, true);
    EXPECT_EQ(function.Body().Token(), nullptr);
    EXPECT_EQ(function.LockState(), 0);
}

TEST_F(RoutineManagerTest, ExternalRoutineHoldsItsModuleWhileOpen) {
    TWDBModule& library = AddModule(u"Lib", WDB_TEST_MODULE_FULL_PATH);
    TWDBModule& words = AddModule(u"Words", WDB_TEST_MODULE_WORDS_PATH);
    TWDBProcedure& procedure =
        AddRoutine<TWDBProcedure>(u"Ext", u"CREATE PROCEDURE Ext (IN A INTEGER) EXTERNAL NAME \"Lib\"");
    ASSERT_EQ(procedure.Implementation(), kRoutineExternal);
    TWDBRoutineManagers& list = *Database.RoutineManagers();

    // The module is loaded as the System user, whoever opens the routine.
    Session.UserName = u"Guest";
    std::vector<std::string> loadedAs;
    // The hook runs while the module is being loaded, which is the only moment at which the
    // switched user can be seen; by the time OpenRoutine returns, Guest is current again.
    Catalog.Config.OnModuleLoading = [&](TWDBConfig&, TWDBModule&) {
        loadedAs.push_back(U8(Session.CurrentUser()));
    };
    TWDBRoutineManager& manager = list.OpenRoutine(procedure, kLockTypeShared);
    // Comparing the whole list also proves that the module was loaded just once for this open.
    EXPECT_EQ(loadedAs, std::vector<std::string>{U8(Catalog.Config.SystemUser()->GetName())});
    EXPECT_EQ(U8(Session.CurrentUser()), "Guest");
    EXPECT_NE(procedure.ExternalHandle(), nullptr);
    EXPECT_EQ(library.UseCount(), 1);
    // Room for one value, matching the single parameter A of the procedure.
    TWDBParamValues params(1);
    EXPECT_NO_THROW(procedure.ExecuteExternal(params));
    manager.Close(false, true, true);
    EXPECT_EQ(procedure.ExternalHandle(), nullptr);
    EXPECT_EQ(library.UseCount(), 0);
    // Takes the closed manager off the list, so that the failed open below starts without one and
    // the later search for it means something.
    list.FreeManager(procedure);

    // A module of another kind fails the open: nothing stays open, locked or pushed.
    procedure.SetModule(words);
    const int32_t code = Raised([&] { list.OpenRoutine(procedure, kLockTypeShared); }).first;
    EXPECT_EQ(code, 202);
    EXPECT_EQ(list.FindManager(procedure), nullptr);
    EXPECT_EQ(procedure.LockState(), 0);
    // The use count shows that the rejected module was let go as well, not only the routine's
    // manager and lock.
    EXPECT_EQ(words.UseCount(), 0);
    EXPECT_EQ(Session.UserStackDepth(), 0);
}

// A prepared call of an external procedure: the parameters its catalog entry describes, run
// through the module, which stays loaded from Prepare to Close.
TEST_F(RoutineManagerTest, AnExternalProcedureRunsThroughItsModule) {
    TWDBModule& library = AddModule(u"Lib", WDB_TEST_MODULE_FULL_PATH);
    AddRoutine<TWDBProcedure>(
        u"Ext", u"CREATE PROCEDURE Ext (IN A INTEGER, OUT B VARCHAR(10)) EXTERNAL NAME \"Lib\"");
    // Preparing opens the routine, which already loads the module: its use count is 1 before
    // anything has been executed.
    std::unique_ptr<TWDBLocalProcedureManager> procedure(
        PrepareLocalProcedure(Database, u"Ext"));
    EXPECT_EQ(library.UseCount(), 1);
    TWDBParamValues& params = procedure->Params();
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(U8(params.Param(0).ParamName()), "A");
    EXPECT_EQ(params.Param(0).ParamKind(), TWDBParamKind::Input);
    EXPECT_EQ(params.Param(0).DataType(), TWDBDataType::Integer);
    EXPECT_EQ(params.Param(1).ParamKind(), TWDBParamKind::Output);
    // VARCHAR in the declaration is described as the Char data type in the parameters.
    EXPECT_EQ(params.Param(1).DataType(), TWDBDataType::Char);
    params.Param(0).SetAsInteger(5);
    // Saved now because it is needed after the procedure has been destroyed, to show that the
    // database no longer finds it under this handle.
    const int32_t handle = procedure->Handle();
    EXPECT_EQ(Database.Procedures().Find(handle), procedure.get());
    // Cleared so that the count below covers only what Execute reports, without anything recorded
    // during preparation.
    Session.Statuses.clear();
    // The call returns no cursor; its effect shows in the session's statuses.
    EXPECT_EQ(procedure->Execute(), nullptr);
    EXPECT_EQ(Session.Statuses.size(), 2u);
    EXPECT_EQ(Session.UserStackDepth(), 0);
    // Destroying the prepared procedure is enough to close it: the module's use is given back and
    // the procedure leaves the database's list.
    procedure.reset();
    EXPECT_EQ(library.UseCount(), 0);
    EXPECT_EQ(Database.Procedures().Find(handle), nullptr);
}

TEST_F(RoutineManagerTest, ListsRefuseObjectsOfAnotherKind) {
    // A base table is neither a routine nor a view, so each list must refuse it with a metadata
    // error instead of creating a manager of the wrong kind.
    const auto [code, text] = Raised([&] { Database.RoutineManagers()->GetManager(T()); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(text, "There is an error in the metadata for the table t (No routine manager)");
    EXPECT_EQ(Raised([&] { Database.ViewManagers()->GetManager(T()); }).first, 100);
}

}  // namespace
}  // namespace wrendb
