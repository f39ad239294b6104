// Administrative SQL statements run through a real local session: GRANT and REVOKE of roles and
// privileges, the SET statements, store files, server sessions and table maintenance.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
namespace fs = std::filesystem;

// Uses the mixed session manager and not TestSession, so file statements reach real store managers
// and the files in the test folder. All sessions share the fixture's engine and configuration
// folder, which lets one session check what another one wrote.
class AdminStatementsTest : public testing::SessionFixture {
protected:
    // Each call gives a new, independent session. The user must already be in the configuration,
    // so tests create it through Admin() first.
    std::unique_ptr<TWDBMixedSessionManager> Login(std::u16string_view user,
                                                   std::u16string_view password) {
        auto session = std::make_unique<TWDBMixedSessionManager>(*Engine, false);
        session->Settings().SetConfigPath(Path);
        session->Connect(u"host:1", u"Test", u"Administrative statements");
        session->Login(user, password);
        return session;
    }
    std::unique_ptr<TWDBMixedSessionManager> Admin() {
        return Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    }
    // The entry that BeginCreateDatabase returns is filled in before EndCreate takes it; the store
    // and user helpers below follow the same pattern.
    static void CreateDatabase(TWDBMixedSessionManager& session, std::u16string_view name,
                               const std::u16string& path) {
        TWDBDatabaseContainer& database = session.Statements().BeginCreateDatabase(name);
        database.SetPath(path);
        session.Statements().EndCreate(database);
    }
    // A local store over the folder <Path>/<name>.
    void CreateStore(TWDBMixedSessionManager& session, std::u16string_view name) {
        // Only the store's entry is made, not its folder. Tests that move files through the store
        // create the folder themselves.
        TWDBStore& store = session.Statements().BeginCreateStore(name);
        store.SetStoreType(kStoreTypeLocal);
        store.SetPath(Path + u"/" + std::u16string(name));
        session.Statements().EndCreate(store);
    }
    static void CreateUser(TWDBMixedSessionManager& session, std::u16string_view name) {
        TWDBUser& user = session.Statements().BeginCreateUser(name);
        // The password that tests pass to Login for every user made here.
        user.SetPassword(u"pw");
        session.Statements().EndCreate(user);
    }
    // Prepares and runs one statement in database.
    static void Run(TWDBDatabaseManager& database, std::u16string_view sql) {
        database.PrepareStatement(sql)->Execute();
    }
    // The ASCII text of a UTF-16LE file (after its byte-order mark) of the store folder s.
    std::string StoreText(const std::string& name) const {
        std::ifstream file(Folder.Path() + "/s/" + name, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::string text;
        // Starts at 2 to pass over the byte-order mark and steps by 2 to take the low byte of each
        // unit: the bytes 31 00 32 00 give "12". A missing file reads as no bytes and gives an
        // empty text.
        for (size_t i = 2; i < bytes.size(); i += 2) {
            text.push_back(bytes[i]);
        }
        return text;
    }
    // A table (K INTEGER) added to the database's catalog.
    static void CreateTable(TWDBLocalDatabaseManager& database, std::u16string_view name) {
        TWDBCatalog& catalog = database.Catalog();
        // The table is built and added between BeginUpdate and EndUpdate, so the catalog change is
        // made as one update.
        database.CatalogManager().BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(name);
        // The free number is taken from the catalog while the new table is not yet part of it.
        table.SetTableNumber(catalog.GetFreeTableNumber());
        // Added ahead of K, so K is not the table's first column.
        table.AddRowIDColumn();
        table.AddColumn(u"K", TWDBDataType::Integer);
        catalog.DefaultSchema().BaseTables().Add(std::move(item));
        database.CatalogManager().EndUpdate();
    }
    static TWDBUser& User(TWDBLocalSessionManager& session, std::u16string_view name) {
        // The result is dereferenced at once, so the name must belong to a user of this session's
        // configuration.
        return static_cast<TWDBUser&>(*session.Config().Users().FindByName(name, true));
    }
    // The request codes of the log's records but those of the statement's execution (251).
    static std::vector<int32_t> RequestCodes(TWDBLocalSessionManager& session) {
        // Codes keep the order of the log, so back() is the latest request. Without the filter,
        // back() could be the general execution record and not the request that the statement
        // itself stands for.
        std::vector<int32_t> codes;
        for (const testing::LoggedEvent& event : Events(session)) {
            if (event.RequestCode != kRequestExecuteStatement) {
                codes.push_back(event.RequestCode);
            }
        }
        return codes;
    }
};

// Checks that role and privilege grants given as SQL are stored, and not just held by the session
// that ran them.
TEST_F(AdminStatementsTest, TheInstallersGrantsRunFromSQLAndReachTheConfigurationFile) {
    {
        // The block ends the administrator's session before the next login.
        auto admin = Admin();
        CreateDatabase(*admin, u"QVN", Path + u"/QVN");
        CreateUser(*admin, u"KRD");
        TWDBDatabaseManager* qvn = admin->OpenDatabase(u"QVN");
        Run(*qvn, u"GRANT \"Administrators\" TO \"KRD\"");
        Run(*qvn, u"GRANT ALL PRIVILEGES ON DATABASE \"QVN\" TO \"Administrators\"");
        qvn->Close();
    }
    // Another session reads them from the file.
    auto krd = Login(u"KRD", u"pw");
    TWDBConfig& config = krd->Config();
    TWDBUser& user = User(*krd, u"KRD");
    EXPECT_TRUE(config.IsAdministrator(user));
    auto& qvn = static_cast<TWDBDatabaseContainer&>(*config.Databases().FindByName(u"QVN", true));
    for (int32_t number : {kPrivilegeSelect, kPrivilegeCreate, kPrivilegeAlter, kPrivilegeDrop,
                           kPrivilegeMaintain, kPrivilegeBackup, kPrivilegeRestore}) {
        // No privilege was granted to KRD by name, so each of these must come through the
        // Administrators role. The number is printed to show which one failed.
        EXPECT_TRUE(qvn.UserHasPrivilege(user, number)) << number;
    }
}

// Covers grants to several users at once, revoking from just one of them, role membership, and
// what remains after a statement fails halfway.
TEST_F(AdminStatementsTest, RolesAndPrivilegesOnConfigurationObjectsAreGrantedAndRevoked) {
    auto admin = Admin();
    CreateDatabase(*admin, u"d", Path + u"/d");
    CreateUser(*admin, u"u1");
    CreateUser(*admin, u"u2");
    CreateStore(*admin, u"s");
    TWDBDatabaseManager* d = admin->OpenDatabase(u"d");
    TWDBConfig& config = admin->Config();
    auto& database = static_cast<TWDBDatabaseContainer&>(*config.Databases().FindByName(u"d", true));
    auto& s = static_cast<TWDBStore&>(*config.Stores().FindByName(u"s", true));

    // Two privileges for two users make four grants. INSERT is left out, so the loop below can
    // also check that nothing extra was given.
    Run(*d, u"GRANT SELECT, BACKUP ON DATABASE d TO u1, u2");
    Run(*d, u"GRANT RESTORE ON STORE s TO u2");
    for (const char16_t* name : {u"u1", u"u2"}) {
        EXPECT_TRUE(database.UserHasPrivilege(User(*admin, name), kPrivilegeSelect));
        EXPECT_TRUE(database.UserHasPrivilege(User(*admin, name), kPrivilegeBackup));
        EXPECT_FALSE(database.UserHasPrivilege(User(*admin, name), kPrivilegeInsert));
    }
    EXPECT_TRUE(s.UserHasPrivilege(User(*admin, u"u2"), kPrivilegeRestore));
    Run(*d, u"REVOKE BACKUP ON DATABASE d FROM u1");
    // A revoke touches only the grantee it names: u1 loses BACKUP while u2 keeps it.
    EXPECT_FALSE(database.UserHasPrivilege(User(*admin, u"u1"), kPrivilegeBackup));
    EXPECT_TRUE(database.UserHasPrivilege(User(*admin, u"u2"), kPrivilegeBackup));

    Run(*d, u"GRANT Administrators TO u1, u2");
    // The members are looked up afresh for each check, so the answer follows the configuration as
    // it stands after each statement.
    EXPECT_TRUE(config.IsAdministrator(User(*admin, u"u2")));
    Run(*d, u"REVOKE Administrators FROM u2");
    EXPECT_FALSE(config.IsAdministrator(User(*admin, u"u2")));
    EXPECT_TRUE(config.IsAdministrator(User(*admin, u"u1")));

    // A failing grant is one error record with the request code; grants made before it stay.
    const auto error = ErrorOf([&] { Run(*d, u"GRANT INSERT ON DATABASE d TO u1, nobody"); });
    // Grantees are handled in the order written. u1 gets INSERT first, then the unknown name
    // raises 401, which is why u1 is still expected to hold INSERT below.
    EXPECT_EQ(error.Code, 401);
    const std::vector<int32_t> codes = RequestCodes(*admin);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), kRequestGrantPrivileges);
    EXPECT_TRUE(database.UserHasPrivilege(User(*admin, u"u1"), kPrivilegeInsert));
    d->Close();
    // Only administrators grant roles.
    auto clerk = Login(u"u2", u"pw");
    TWDBDatabaseManager* clerks = clerk->OpenDatabase(u"d");
    EXPECT_EQ(ErrorOf([&] { Run(*clerks, u"GRANT Administrators TO u2"); }).Code, 502);
    const std::vector<int32_t> clerkCodes = RequestCodes(*clerk);
    // An ASSERT and not an EXPECT, because back() on an empty vector is undefined.
    ASSERT_FALSE(clerkCodes.empty());
    EXPECT_EQ(clerkCodes.back(), kRequestGrantRoles);
    clerks->Close();
}

// Table privileges are kept in the database's catalog, while those on databases and stores are in
// the configuration. The test reads the table's list directly to check the order of its entries.
TEST_F(AdminStatementsTest, PrivilegesOnTablesGoToTheCatalogInStatementOrder) {
    auto admin = Admin();
    CreateDatabase(*admin, u"d", Path + u"/d");
    CreateUser(*admin, u"u1");
    CreateUser(*admin, u"u2");
    auto& d = static_cast<TWDBLocalDatabaseManager&>(*admin->OpenDatabase(u"d"));
    CreateTable(d, u"t");
    Run(d, u"GRANT SELECT, INSERT ON TABLE t TO u1, u2");
    auto& t = static_cast<TWDBBaseTable&>(
        *d.Catalog().DefaultSchema().BaseTables().FindByName(u"t", true));
    std::vector<std::pair<std::string, std::string>> grants;
    for (int32_t i = 0; i < t.Privileges().Count(); ++i) {
        auto& privilege = static_cast<TWDBPrivilege&>(t.Privileges().GetItem(i));
        grants.emplace_back(platform::text::U8(privilege.GetName()),
                            platform::text::U8(privilege.GranteeName()));
    }
    // The privilege is the outer loop and the grantee the inner one: Select for u1 and u2, then
    // Insert for u1 and u2.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Select", "u1"}, {"Select", "u2"}, {"Insert", "u1"}, {"Insert", "u2"}};
    // Guards the step back of four below, which would leave the vector if it held fewer entries.
    // Only the last four are compared, so entries the table had before the GRANT don't matter.
    ASSERT_GE(grants.size(), expected.size());
    EXPECT_EQ(std::vector(grants.end() - 4, grants.end()), expected);
    EXPECT_TRUE(t.UserHasPrivilege(User(*admin, u"u2"), kPrivilegeInsert));
    Run(d, u"REVOKE INSERT ON TABLE t FROM u2");
    // The check before the REVOKE asked the same question, so an answer kept from then has to be
    // dropped before asking again.
    t.ClearPrivilegeCache();
    EXPECT_FALSE(t.UserHasPrivilege(User(*admin, u"u2"), kPrivilegeInsert));
    EXPECT_TRUE(t.UserHasPrivilege(User(*admin, u"u1"), kPrivilegeInsert));
    d.Close();
}

// Runs the statements that act on the store, the session or the server, and checks each by its
// effect on disk, its setting or its log record.
TEST_F(AdminStatementsTest, StoreFilesSettingsAndServerSessionsRunThroughTheSession) {
    auto admin = Admin();
    CreateDatabase(*admin, u"d", Path + u"/d");
    CreateUser(*admin, u"clerk");
    CreateStore(*admin, u"s");
    // The folder has to exist before a.txt can be written; the entry made by CreateStore holds
    // only the path.
    fs::create_directories(Folder.Path() + "/s");
    std::ofstream(Folder.Path() + "/s/a.txt") << "abc";
    // Lies beside the store's folder and not in it: from s, the name "../x" leads exactly here.
    std::ofstream(Folder.Path() + "/x") << "outside";
    TWDBDatabaseManager* d = admin->OpenDatabase(u"d");

    Run(*d, u"COPY FILE \"a.txt\" IN STORE s TO \"b.txt\"");
    Run(*d, u"RENAME FILE \"b.txt\" IN STORE s TO \"c.txt\"");
    // c.txt can exist only if the copy made b.txt and the rename then moved it, so one check
    // covers both statements.
    EXPECT_TRUE(fs::exists(Folder.Path() + "/s/c.txt"));
    Run(*d, u"DELETE FILE \"c.txt\" FROM STORE s");
    EXPECT_FALSE(fs::exists(Folder.Path() + "/s/c.txt"));
    // The name reaches the store as written, and the store refuses to leave its folder.
    EXPECT_NE(ErrorOf([&] { Run(*d, u"DELETE FILE \"../x\" FROM STORE s"); }).Code, 0);
    // An error alone could also come after the deletion, so the file itself is checked too.
    EXPECT_TRUE(fs::exists(Folder.Path() + "/x"));
    EXPECT_EQ(RequestCodes(*admin).back(), kRequestDeleteFileInStore);

    Run(*d, u"SET BACKUPS STORE TO s");
    Run(*d, u"SET FILES STORE TO s");
    // Both settings belong to the session and are read back from its statements object.
    EXPECT_EQ(platform::text::U8(admin->Statements().BackupsStore()), "s");
    EXPECT_EQ(platform::text::U8(admin->Statements().FilesStore()), "s");
    // Run without ErrorOf, so an exception would fail the test: for an administrator the statement
    // must go through.
    Run(*d, u"DISCONNECT SERVER SESSION 5");
    EXPECT_EQ(RequestCodes(*admin).back(), kRequestDisconnectSession);
    d->Close();

    // Server sessions are an administrator's business.
    Run(*admin->OpenDatabase(u"d"), u"GRANT SELECT ON DATABASE d TO clerk");
    // The clerk holds SELECT on d but is no administrator, so the refusals below concern the
    // statements and not the access to d.
    auto clerk = Login(u"clerk", u"pw");
    TWDBDatabaseManager* clerks = clerk->OpenDatabase(u"d");
    for (const char16_t* sql : {u"DISCONNECT SERVER SESSION 5", u"REMOVE SERVER SESSION 5"}) {
        const auto error = ErrorOf([&] { Run(*clerks, sql); });
        EXPECT_EQ(error.Code, kErrorAdministrator);
    }
    // Each refusal is logged under the request of its statement.
    std::vector<int32_t> refusals;
    for (const testing::LoggedEvent& event : Events(*clerk)) {
        // Picks the refusals by error code and leaves out the execution records, which would
        // otherwise count the same failure again.
        if (event.ErrorCode == kErrorAdministrator &&
            event.RequestCode != kRequestExecuteStatement) {
            refusals.push_back(event.RequestCode);
        }
    }
    // The order is that of the statements in the loop: DISCONNECT comes first, and REMOVE is
    // logged as the request to close a session.
    EXPECT_EQ(refusals,
              (std::vector<int32_t>{kRequestDisconnectSession, kRequestCloseSession}));
    clerks->Close();
}

// Sends two rows from one database to another by way of a file, then uses the filled table to test
// the statistics reset and a failing import.
TEST_F(AdminStatementsTest, ExportAndImportMoveRowsThroughAStoreFile) {
    auto admin = Admin();
    CreateDatabase(*admin, u"d", Path + u"/d");
    CreateDatabase(*admin, u"db2", Path + u"/db2");
    CreateStore(*admin, u"s");
    fs::create_directories(Folder.Path() + "/s");
    auto& db2 = static_cast<TWDBLocalDatabaseManager&>(*admin->OpenDatabase(u"db2"));
    CreateTable(db2, u"t");
    Run(db2, u"INSERT INTO t (K) VALUES (1)");
    Run(db2, u"INSERT INTO t (K) VALUES (22)");
    // Closed on purpose, so that the export has to open the database by itself and the check after
    // it can tell whether it was closed again.
    db2.Close();
    auto& d = static_cast<TWDBLocalDatabaseManager&>(*admin->OpenDatabase(u"d"));
    CreateTable(d, u"copy");

    // The qualifier opens db2 for the export only.
    Run(d, u"EXPORT TABLE db2.t TO \"t.csv\" IN STORE s (K) INCLUDE HEADERS");
    // The header is quoted and the integers are not, and every line ends with CR LF, the last one
    // included.
    EXPECT_EQ(StoreText("t.csv"), "\"K\"\r\n1\r\n22\r\n");
    EXPECT_FALSE(db2.IsOpen());

    Run(d, u"IMPORT TABLE copy FROM \"t.csv\" IN STORE s (K) USE HEADERS");
    Run(d, u"EXPORT TABLE copy TO \"copy.csv\" IN STORE s");
    // This export writes no headers, so the text also proves that USE HEADERS did not import the
    // "K" line as a row. Without a column list the row ID column is not written, only K.
    EXPECT_EQ(StoreText("copy.csv"), "1\r\n22\r\n");

    // RESET SERVER SESSION STATISTICS clears the counters of the open table files.
    TWDBBaseTableManager& copy = d.OpenBaseTableManager(u"", u"copy", false);
    copy.Synchronize(true);
    bool restart = false;
    // Walks through all rows for the sake of the reads alone; the counters need something in them
    // before a reset can be seen.
    for (bool found = copy.RowNavigator().FirstRow(restart); found;
         found = copy.RowNavigator().NextRow(restart)) {
    }
    int64_t reads = 0;
    for (TWDBTableFileManager* file : copy.FileManagers()) {
        // An entry in the list may be null, so it is tested here and again in the check after the
        // reset.
        reads += file != nullptr ? file->Reads() + file->Writes() + file->Hits() : 0;
    }
    EXPECT_GT(reads, 0);
    Run(d, u"RESET SERVER SESSION STATISTICS 1");
    for (TWDBTableFileManager* file : copy.FileManagers()) {
        if (file != nullptr) {
            // Misses are added to the sum here, so all four counters must be back at 0. They can't
            // be negative in a way that cancels out, being plain counts.
            EXPECT_EQ(file->Reads() + file->Writes() + file->Hits() + file->Misses(), 0);
        }
    }
    copy.Close(false, true, true);

    // A missing file: the import fails, is logged under its request, and the table is as before.
    EXPECT_NE(ErrorOf([&] { Run(d, u"IMPORT TABLE copy FROM \"none.csv\" IN STORE s"); }).Code,
              0);
    EXPECT_EQ(RequestCodes(*admin).back(), kRequestImportTableFromFile);
    d.Close();
}

// Stands in for the database manager's backups.
class BackupsStandIn : public TWDBDatabaseOperations {
public:
    // Writes down each call as one text, "database file store compression", and reports success
    // without making a backup. The operation kind is not recorded.
    bool Run(TWDBDatabaseOperation, TWDBDatabaseContainer& database, TWDBDatabaseContainer*,
             const TWDBDatabaseOperationArgs& args) override {
        Calls.push_back(platform::text::U8(database.GetName()) + " " +
                        platform::text::U8(args.FileName) + " " +
                        platform::text::U8(args.StoreName) + " " +
                        std::to_string(args.Compression));
        return true;
    }
    std::vector<std::string> Calls;
};

// Runs the same kind of statement before and after the privilege is granted, and checks both the
// calls that get through and the log record.
TEST_F(AdminStatementsTest, BackupNeedsTheBackupPrivilegeAndLogsWhatItDid) {
    {
        auto admin = Admin();
        CreateDatabase(*admin, u"d", Path + u"/d");
        CreateUser(*admin, u"clerk");
        CreateStore(*admin, u"s");
        TWDBDatabaseManager* d = admin->OpenDatabase(u"d");
        // SELECT only, so the clerk can work in d but lacks the privilege that BACKUP asks for.
        Run(*d, u"GRANT SELECT ON DATABASE d TO clerk");
        d->Close();
    }
    auto clerk = Login(u"clerk", u"pw");
    BackupsStandIn backups;
    clerk->Statements().SetDatabaseOperations(&backups);
    TWDBDatabaseManager* d = clerk->OpenDatabase(u"d");
    const auto refused = ErrorOf([&] { Run(*d, u"BACKUP DATABASE d AS b TO STORE s"); });
    EXPECT_EQ(refused.Code, kErrorPrivileges);
    // The privilege is tested before the operation is handed on, so a refused statement leaves no
    // call behind, though it is still logged.
    EXPECT_TRUE(backups.Calls.empty());
    EXPECT_EQ(RequestCodes(*clerk).back(), kRequestBackupDatabase);
    d->Close();
    {
        // A second session makes the grant while the clerk stays logged in, so the clerk must pick
        // up the change without a new login.
        auto admin = Admin();
        TWDBDatabaseManager* own = admin->OpenDatabase(u"d");
        Run(*own, u"GRANT BACKUP ON DATABASE d TO clerk");
        own->Close();
    }
    d = clerk->OpenDatabase(u"d");
    Run(*d, u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 9");
    // Exactly one call, which also confirms that the refused attempt never arrived. The 9 comes
    // from the COMPRESSION clause.
    EXPECT_EQ(backups.Calls, std::vector<std::string>{"d b s 9"});
    const std::vector<testing::LoggedEvent> events = Events(*clerk);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().RequestCode, kRequestBackupDatabase);
    // Clauses left out of the statement appear with their defaults: "All Tables" and "No". The
    // description is empty, so the blank after its label and the separator stand together as two
    // blanks before Compression.
    EXPECT_EQ(events.back().Description,
              "Database: d Backup Name: b Destination: s Tables: All Tables Description:  "
              "Compression: 9 Catalog Included: No Published Updates Excluded: No");
    d->Close();
}

}  // namespace
}  // namespace wrendb
