#include "engines/wrendb/sessions/wdb_config_statements.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_log_manager.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::TempFolder;
namespace fs = std::filesystem;

std::string U8(std::u16string_view text) { return platform::text::U8(text); }

// Reads the file byte for byte, so two snapshots can show that a refused statement wrote nothing.
// A file that cannot be opened gives an empty vector, not an error.
std::vector<char> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stands in for the database manager's long operations.
class DatabaseOperationsStandIn : public TWDBDatabaseOperations {
public:
    // The call is recorded before a failure is thrown, so an empty Calls proves that a statement
    // was refused before it reached the operation. Fail wins over Complete.
    bool Run(TWDBDatabaseOperation operation, TWDBDatabaseContainer& database,
             TWDBDatabaseContainer*, const TWDBDatabaseOperationArgs& args) override {
        Calls.push_back(U8(database.GetName()) + " " + U8(args.FileName));
        if (Fail) {
            throw std::runtime_error("disk full");
        }
        (void)operation;
        return Complete;
    }
    // Each entry is the database name, a space and the file name, such as "Ledger nightly".
    std::vector<std::string> Calls;
    // False plays an operation that ends early without an error.
    bool Complete = true;
    bool Fail = false;
};

// Runs counts only bodies that finish, because a failing one throws before the count goes up.
class JobRunnerStandIn : public TWDBJobRunner {
public:
    void Prepare(TWDBJob&) override {}
    void Execute(TWDBJob&) override {
        if (Fail) {
            throw std::runtime_error("job body failed");
        }
        ++Runs;
    }
    void Unprepare(TWDBJob&) override {}
    int Runs = 0;
    bool Fail = false;
};

class ConfigStatementsTest : public ::testing::Test {
protected:
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    TempFolder Folder;
    std::u16string Path = platform::text::U16(Folder.Path());
    // Collects the status texts of all sessions made by Login, in order. Tests clear it to look at
    // a single statement.
    std::vector<std::string> Shown;

    // The handler is installed before Connect, so texts from connecting and logging in are
    // collected too. It captures the fixture, which outlives the sessions of a test.
    std::unique_ptr<TWDBMixedSessionManager> Login(std::u16string_view user,
                                                   std::u16string_view password) {
        auto session = std::make_unique<TWDBMixedSessionManager>(*Engine, false);
        session->Settings().SetConfigPath(Path);
        session->Events.OnStatusMessage = [this](TWDBSessionManager&, std::u16string_view text) {
            Shown.push_back(U8(text));
        };
        session->Connect(u"host:1", u"Test", u"Statements under test");
        session->Login(user, password);
        return session;
    }
    // This account works in an empty folder, so a test can start with it and create further users
    // from there.
    std::unique_ptr<TWDBMixedSessionManager> Admin() {
        return Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    }
    fs::path ConfigFile() const { return fs::path(Folder.Path()) / "WDBConfig.WDBCfg"; }

    // The installer's own sequence of statements.
    static void Install(TWDBConfigStatements& statements, const std::u16string& path) {
        // The returned object is only a draft until EndCreate, so its properties are set between
        // the two calls.
        TWDBDatabaseContainer& qvn = statements.BeginCreateDatabase(u"QVN");
        qvn.SetPath(path + u"/QVN");
        statements.EndCreate(qvn);
        TWDBUser& krd = statements.BeginCreateUser(u"KRD");
        krd.SetPassword(u"first secret");
        statements.EndCreate(krd);
        statements.GrantRoles(u"KRD", u"Administrators");
        // Replaces the password given at creation; the login in the test below succeeds only with
        // the second one.
        TWDBUser& altered = statements.BeginAlterUser(u"KRD");
        altered.SetPassword(u"second secret");
        statements.EndAlter(altered);
        // The grant goes to the role, so KRD gains it through membership and not by a grant of its
        // own.
        statements.GrantPrivileges(u"Administrators", u"QVN", kPrivilegeAll,
                                   kPrivilegeObjectDatabase);
        TWDBStore& store = statements.BeginCreateStore(u"ServerStore");
        store.SetStoreType(kStoreTypeLocal);
        store.SetPath(path + u"/Backups");
        store.SetDescription(u"Server backups");
        statements.EndCreate(store);
    }
    void CreateUser(TWDBConfigStatements& statements, std::u16string_view name,
                    std::u16string_view password) {
        TWDBUser& user = statements.BeginCreateUser(name);
        user.SetPassword(password);
        statements.EndCreate(user);
    }
};

// The installing session ends before the second one logs in, so what that one finds has been read
// from the file.
TEST_F(ConfigStatementsTest, TheInstallersStatementsReachTheFileAndAnotherSession) {
    {
        auto admin = Admin();
        Install(admin->Statements(), Path);
    }
    auto krd = Login(u"KRD", u"second secret");
    TWDBConfig& config = krd->Config();
    auto* user = static_cast<TWDBUser*>(config.Users().FindByName(u"KRD", false));
    ASSERT_NE(user, nullptr);
    // Install grants KRD only Administrators; membership of the public role comes without a grant.
    EXPECT_TRUE(user->HasRole(*config.PublicRole()));
    EXPECT_TRUE(config.IsAdministrator(*user));
    auto* qvn = static_cast<TWDBDatabaseContainer*>(config.Databases().FindByName(u"QVN", false));
    ASSERT_NE(qvn, nullptr);
    EXPECT_TRUE(qvn->UserHasPrivilege(*user, kPrivilegeBackup));
    auto* store = static_cast<TWDBStore*>(config.Stores().FindByName(u"ServerStore", false));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(U8(store->Description()), "Server backups");
    // Install sets no lock slot, so a positive number shows that creating the store assigned one.
    EXPECT_GT(store->LockSlot(), 0);
    // Both passwords used by Install contain this word, so a status text that repeats either of
    // them fails here.
    for (const std::string& line : Shown) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_NE(std::find(Shown.begin(), Shown.end(),
                        "Granting the role Administrators on the user KRD..."),
              Shown.end());
    EXPECT_NE(std::find(Shown.begin(), Shown.end(),
                        "The privilege All was granted successfully on the database QVN"),
              Shown.end());
}

// The refusal comes from the Begin call, before there is an object to fill in. The snapshot is
// taken before the clerk logs in, so the login must leave the file unchanged as well.
TEST_F(ConfigStatementsTest, ANonAdministratorCannotCreateADatabaseAndNothingIsWritten) {
    {
        auto admin = Admin();
        CreateUser(admin->Statements(), u"Clerk", u"pw");
    }
    const std::vector<char> before = FileBytes(ConfigFile());
    auto clerk = Login(u"Clerk", u"pw");
    const auto error = ErrorOf([&] { clerk->Statements().BeginCreateDatabase(u"d"); });
    EXPECT_EQ(error.Code, 502);
    EXPECT_EQ(error.Text,
              "Administrator privileges are required to perform this operation (CREATE DATABASE "
              "d)");
    EXPECT_EQ(FileBytes(ConfigFile()), before);
}

// Names are compared without regard to case, so U collides with u. Begin still accepts the name;
// the collision is found by EndCreate, which reports the failure and leaves file and configuration
// as they were.
TEST_F(ConfigStatementsTest, ADuplicateUserFailsAtTheEndAndChangesNothing) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    CreateUser(statements, u"u", u"pw");
    const std::vector<char> before = FileBytes(ConfigFile());
    Shown.clear();
    TWDBUser& again = statements.BeginCreateUser(u"U");
    const auto error = ErrorOf([&] { statements.EndCreate(again); });
    EXPECT_EQ(error.Code, 400);
    EXPECT_EQ(Shown, (std::vector<std::string>{"Creating the user U...",
                                               "The creation of the user U did not complete"}));
    EXPECT_EQ(FileBytes(ConfigFile()), before);
    // Counts matches without regard to case, because a lookup by name would return one object even
    // if a second had slipped in.
    int users = 0;
    for (int32_t i = 0; i < admin->Config().Users().Count(); ++i) {
        users += EqualTextNoCase(admin->Config().Users().GetItem(i).GetName(), u"u") ? 1 : 0;
    }
    EXPECT_EQ(users, 1);
    // The session carries on: the next statement works.
    CreateUser(statements, u"v", u"pw");
}

// Granting All on a database stores seven entries for the grantee, and a second grant merges into
// them instead of adding seven more.
TEST_F(ConfigStatementsTest, GrantingAllTwiceKeepsOneSetAndRevokingWhatWasNeverGrantedIsSilent) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    TWDBDatabaseContainer& ledger = statements.BeginCreateDatabase(u"Ledger");
    ledger.SetPath(Path + u"/Ledger");
    statements.EndCreate(ledger);
    CreateUser(statements, u"Clerk", u"pw");
    // Counts the entries of Clerk alone, since a database can hold entries of other grantees too.
    // The database is looked up again by name on each call.
    auto count = [&] {
        auto& database = static_cast<TWDBDatabaseContainer&>(
            *admin->Config().Databases().FindByName(u"Ledger", true));
        int n = 0;
        for (int32_t i = 0; i < database.Privileges().Count(); ++i) {
            n += U8(database.Privileges().Items(i).GranteeName()) == "Clerk" ? 1 : 0;
        }
        return n;
    };
    statements.GrantPrivileges(u"Clerk", u"Ledger", kPrivilegeAll, kPrivilegeObjectDatabase);
    statements.GrantPrivileges(u"Clerk", u"Ledger", kPrivilegeAll, kPrivilegeObjectDatabase);
    EXPECT_EQ(count(), 7);
    // Insert is not among the seven entries, so there is nothing to remove and no error.
    statements.RevokePrivileges(u"Clerk", u"Ledger", kPrivilegeInsert, kPrivilegeObjectDatabase);
    EXPECT_EQ(count(), 7);
    statements.RevokePrivileges(u"Clerk", u"Ledger", kPrivilegeAll, kPrivilegeObjectDatabase);
    EXPECT_EQ(count(), 0);
    // The unknown grantee is reported even though the privilege mask is 0.
    EXPECT_EQ(ErrorOf([&] {
                  statements.GrantPrivileges(u"Nobody", u"Ledger", 0, kPrivilegeObjectDatabase);
              }).Code,
              401);
}

// Only the name after the first word changes, and it keeps its quoting. Inside quotes a doubled
// quote belongs to the name, so the third case replaces the whole of A "quoted" one, and the quote
// in the new name B"c is doubled when written. A text without a name comes back unchanged.
TEST(RenameInDefinitionTest, ReplacesTheNameKeepingItsQuotes) {
    const struct {
        const char16_t* Text;
        const char16_t* NewName;
        const char* Expected;
    } cases[] = {
        {u"JOB \"Old\" BEGIN END", u"New", "JOB \"New\" BEGIN END"},
        {u"JOB Old\r\nBEGIN END", u"New", "JOB New\r\nBEGIN END"},
        {u"JOB \"A \"\"quoted\"\" one\" BEGIN END", u"B\"c", "JOB \"B\"\"c\" BEGIN END"},
        {u"JOB", u"New", "JOB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(RenameInDefinition(c.Text, c.NewName)), c.Expected);
    }
}

TEST_F(ConfigStatementsTest, SystemObjectsAreRefused) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    DatabaseOperationsStandIn operations;
    statements.SetDatabaseOperations(&operations);
    const struct {
        const char* Name;
        std::function<void()> Action;
    } cases[] = {
        {"DROP USER System", [&] { statements.DropUser(u"System"); }},
        {"DROP ROLE Public", [&] { statements.DropRole(u"Public"); }},
        {"ALTER USER System", [&] { statements.BeginAlterUser(u"System"); }},
        {"BACKUP Configuration",
         [&] { statements.BackupDatabase(u"Configuration", TWDBDatabaseOperationArgs{}); }},
        {"RENAME DATABASE __Cursor__Cache",
         [&] { statements.Rename(TWDBConfigKind::Database, u"__Cursor__Cache", u"x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf(c.Action).Code, 200);
    }
    EXPECT_TRUE(operations.Calls.empty());
    // Relies on the rename being the last case in the table. A refused statement still closes with
    // its failure text.
    EXPECT_EQ(Shown.back(), "The rename of the database __Cursor__Cache did not complete");
}

// A statement reports its start and then either success or failure. An operation that returns
// false and one that throws close with the same text; the difference is that the exception also
// reaches the caller.
TEST_F(ConfigStatementsTest, DatabaseStatementsReportTheirThreePhases) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    DatabaseOperationsStandIn operations;
    statements.SetDatabaseOperations(&operations);
    TWDBDatabaseContainer& ledger = statements.BeginCreateDatabase(u"Ledger");
    ledger.SetPath(Path + u"/Ledger");
    statements.EndCreate(ledger);
    TWDBDatabaseOperationArgs args;
    args.FileName = u"nightly";
    Shown.clear();
    EXPECT_TRUE(statements.BackupDatabase(u"Ledger", args));
    operations.Complete = false;
    EXPECT_FALSE(statements.BackupDatabase(u"Ledger", args));
    operations.Fail = true;
    EXPECT_EQ(ErrorOf([&] { statements.BackupDatabase(u"Ledger", args); }).Code, -2);
    EXPECT_EQ(Shown, (std::vector<std::string>{
                         "Backing up the database Ledger...",
                         "The database Ledger was backed up successfully",
                         "Backing up the database Ledger...",
                         "The back up of the database Ledger did not complete",
                         "Backing up the database Ledger...",
                         "The back up of the database Ledger did not complete"}));
    // Shows that database name and arguments reach the operation unchanged.
    EXPECT_EQ(operations.Calls.front(), "Ledger nightly");
}

// Clerk has no grants of his own and depends on what the public role may do. Taking Select on B
// from that role is enough to refuse the comparison, before the operation is called.
TEST_F(ConfigStatementsTest, ComparingNeedsSelectOnBothDatabases) {
    DatabaseOperationsStandIn operations;
    {
        auto admin = Admin();
        TWDBConfigStatements& statements = admin->Statements();
        for (const char16_t* name : {u"A", u"B"}) {
            TWDBDatabaseContainer& database = statements.BeginCreateDatabase(name);
            database.SetPath(Path + u"/" + name);
            statements.EndCreate(database);
        }
        CreateUser(statements, u"Clerk", u"pw");
        statements.RevokePrivileges(u"Public", u"B", kPrivilegeSelect, kPrivilegeObjectDatabase);
    }
    auto clerk = Login(u"Clerk", u"pw");
    clerk->Statements().SetDatabaseOperations(&operations);
    const auto error = ErrorOf(
        [&] { clerk->Statements().CompareDatabase(u"A", u"B", TWDBDatabaseOperationArgs{}); });
    EXPECT_EQ(error.Code, 503);
    // The text names both databases, whichever of them lacked the privilege.
    EXPECT_NE(error.Text.find("COMPARE DATABASE A TO B"), std::string::npos);
    EXPECT_TRUE(operations.Calls.empty());
}

// A module that a migrator still uses cannot be dropped and gives code 201, so the migrator has to
// go first.
TEST_F(ConfigStatementsTest, DroppingTheMigratorThenItsModuleLeavesNeitherInTheFile) {
    {
        auto admin = Admin();
        TWDBConfigStatements& statements = admin->Statements();
        // Needed before EndCreate, which refuses a module whose path lies outside the listed
        // folders.
        statements.TrustedModuleFolders().push_back(Path);
        TWDBModule& module = statements.BeginCreateModule(u"Tarn4");
        // The test puts no file at this path: creating the module succeeds without one.
        module.SetPath(Path + u"/migrate.so");
        statements.EndCreate(module);
        TWDBMigrator& migrator = statements.BeginCreateMigrator(u"FromTarn");
        // The migrator is tied to the module found in the configuration after its commit, not to
        // the draft filled in above.
        migrator.SetModule(static_cast<TWDBModule&>(
            *admin->Config().Modules().FindByName(u"Tarn4", true)));
        statements.EndCreate(migrator);
        EXPECT_EQ(ErrorOf([&] { statements.DropModule(u"Tarn4"); }).Code, 201);
        statements.DropMigrator(u"FromTarn");
        statements.DropModule(u"Tarn4");
    }
    // A new session reads the file again, so the drops are checked as stored and not just in
    // memory.
    auto admin = Admin();
    EXPECT_EQ(admin->Config().Migrators().FindByName(u"FromTarn", false), nullptr);
    EXPECT_EQ(admin->Config().Modules().FindByName(u"Tarn4", false), nullptr);
}

// The path begins with the trusted folder as text, but its parent step leads out:
// modules/../elsewhere/evil.so is elsewhere/evil.so. The check therefore has to resolve such steps
// before it compares folders.
TEST_F(ConfigStatementsTest, AModuleOutsideTheTrustedFoldersIsRefused) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    // Assigns the whole list, so this folder is the only one accepted.
    statements.TrustedModuleFolders() = {Path + u"/modules"};
    TWDBModule& module = statements.BeginCreateModule(u"Evil");
    module.SetPath(Path + u"/modules/../elsewhere/evil.so");
    const auto error = ErrorOf([&] { statements.EndCreate(module); });
    EXPECT_EQ(error.Code, 202);
    EXPECT_EQ(error.Text,
              "An error occurred with the module Evil (The module path is not in a trusted module "
              "folder)");
    // The refused module leaves no entry behind, and the session can go on to create the next one.
    EXPECT_EQ(admin->Config().Modules().FindByName(u"Evil", false), nullptr);
    TWDBModule& good = statements.BeginCreateModule(u"Good");
    good.SetPath(Path + u"/modules/good.so");
    statements.EndCreate(good);
}

// The second argument of DropStore tells whether the files stay: true keeps the folder, false
// deletes it with its contents.
TEST_F(ConfigStatementsTest, DroppingAStoreKeepsOrDeletesItsFolder) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    for (const char16_t* name : {u"Kept", u"Gone"}) {
        TWDBStore& store = statements.BeginCreateStore(name);
        store.SetStoreType(kStoreTypeLocal);
        // A relative path, which ends up under the configuration folder, as the file checks below
        // show.
        store.SetPath(name);
        statements.EndCreate(store);
        // The store is opened before the file is written, because an output stream cannot create a
        // missing folder.
        TWDBStoreManager* manager = admin->OpenStore(name, 0, false);
        std::ofstream(fs::path(Folder.Path()) / U8(name) / "a.WDBBkp") << "x";
        admin->CloseStore(manager);
    }
    TWDBStore& remote = statements.BeginCreateStore(u"Far");
    remote.SetStoreType(kStoreTypeRemote);
    remote.SetHost(u"server");
    // Deliberately the same path as the local store Kept. Dropping the remote store with false
    // must not delete that local folder, which the check on a.WDBBkp confirms.
    remote.SetPath(u"Kept");
    statements.EndCreate(remote);
    statements.DropStore(u"Far", false);  // touches no files, needs no connection
    statements.DropStore(u"Kept", true);
    statements.DropStore(u"Gone", false);
    EXPECT_TRUE(fs::exists(fs::path(Folder.Path()) / "Kept" / "a.WDBBkp"));
    EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Gone"));
    EXPECT_EQ(admin->Config().Stores().FindByName(u"Kept", false), nullptr);
}

// DropDatabase takes the same flag as DropStore: true keeps the files, false deletes them. Either
// way the database leaves the configuration.
TEST_F(ConfigStatementsTest, DroppingADatabaseKeepsOrDeletesItsFiles) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    for (const char16_t* name : {u"Kept", u"Gone"}) {
        TWDBDatabaseContainer& database = statements.BeginCreateDatabase(name);
        database.SetPath(Path + u"/" + name);
        statements.EndCreate(database);
        // Opening the database once makes sure its catalog file is on disk before the drop.
        TWDBDatabaseManager* manager = admin->OpenDatabase(name);
        admin->CloseDatabase(manager);
    }
    // Without this the later check for a missing catalog would also pass if the file had never
    // been written.
    ASSERT_TRUE(fs::exists(fs::path(Folder.Path()) / "Gone" / "WDBDatabase.WDBCat"));
    statements.DropDatabase(u"Kept", true);
    statements.DropDatabase(u"Gone", false);
    EXPECT_TRUE(fs::exists(fs::path(Folder.Path()) / "Kept" / "WDBDatabase.WDBCat"));
    EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Gone" / "WDBDatabase.WDBCat"));
    EXPECT_EQ(admin->Config().Databases().FindByName(u"Gone", false), nullptr);
    EXPECT_EQ(Shown.back(), "The database Gone was dropped successfully");
}

// An alteration is made on a copy while the original keeps its old values, so EndAlterDatabase has
// both at hand. A change of encryption rewrites the catalog in place; a change of path moves it.
TEST_F(ConfigStatementsTest, AlteringADatabaseRewritesOrMovesItsCatalog) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    TWDBDatabaseContainer& created = statements.BeginCreateDatabase(u"Ledger");
    created.SetPath(Path + u"/Ledger");
    statements.EndCreate(created);
    // Creates the catalog, so that there is a file to rewrite and to compare with.
    TWDBDatabaseManager* opened = admin->OpenDatabase(u"Ledger");
    admin->CloseDatabase(opened);
    const fs::path catalog = fs::path(Folder.Path()) / "Ledger" / "WDBDatabase.WDBCat";
    const std::vector<char> before = FileBytes(catalog);

    TWDBDatabaseContainer& ledger = statements.BeginAlterDatabase(u"Ledger");
    auto copy = statements.MakeDatabaseCopy(ledger);
    // Turns the setting round whatever its default is, so the bytes on disk have to change.
    copy->SetEncryptedCatalog(!ledger.EncryptedCatalog());
    statements.EndAlterDatabase(ledger, std::move(copy));
    EXPECT_NE(FileBytes(catalog), before);
    opened = admin->OpenDatabase(u"Ledger");  // the catalog reads back
    admin->CloseDatabase(opened);

    TWDBDatabaseContainer& again = statements.BeginAlterDatabase(u"Ledger");
    copy = statements.MakeDatabaseCopy(again);
    // The copy from the first alteration was handed over with std::move, so this one starts from a
    // new copy of the altered database.
    copy->SetPath(Path + u"/Moved");
    statements.EndAlterDatabase(again, std::move(copy));
    EXPECT_TRUE(fs::exists(fs::path(Folder.Path()) / "Moved" / "WDBDatabase.WDBCat"));
    // Looks the database up by name again instead of relying on a reference obtained before the
    // commit.
    auto& moved = static_cast<TWDBDatabaseContainer&>(
        *admin->Config().Databases().FindByName(u"Ledger", true));
    EXPECT_EQ(U8(moved.Path()), U8(Path + u"/Moved"));
    EXPECT_EQ(Shown.back(), "The database Ledger was altered successfully");
}

// Clerk may create files in Source but not in Target. The refusal has to come before the target is
// touched, so neither the file nor its temporary form may appear there.
TEST_F(ConfigStatementsTest, CopyingBetweenStoresNeedsCreateOnTheTargetBeforeAnyByte) {
    {
        auto admin = Admin();
        TWDBConfigStatements& statements = admin->Statements();
        for (const char16_t* name : {u"Source", u"Target"}) {
            TWDBStore& store = statements.BeginCreateStore(name);
            store.SetStoreType(kStoreTypeLocal);
            store.SetPath(name);
            statements.EndCreate(store);
        }
        CreateUser(statements, u"Clerk", u"pw");
        statements.GrantPrivileges(u"Clerk", u"Source", kPrivilegeCreate, kPrivilegeObjectStore);
        // Opening makes sure the folder of Source exists before a stream writes into it. Target is
        // not opened here; the copy itself has to see to its folder.
        TWDBStoreManager* manager = admin->OpenStore(u"Source", 0, false);
        std::ofstream(fs::path(Folder.Path()) / "Source" / "data.bin") << std::string(70000, 'q');
        admin->CloseStore(manager);
        // An administrator copies across stores under a temporary name.
        statements.CopyStoreFile(u"Source", u"data.bin", u"Target", u"copy.bin");
        EXPECT_EQ(fs::file_size(fs::path(Folder.Path()) / "Target" / "copy.bin"), 70000u);
        // The copy is written as copy.Tmp and takes its final name when complete: the extension is
        // replaced, not added to. No temporary file may stay behind.
        EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Target" / "copy.Tmp"));
        // A copy stopped through the progress answer leaves the old target as it was.
        manager = admin->OpenStore(u"Source", 0, false);
        std::ofstream(fs::path(Folder.Path()) / "Source" / "big.bin") << std::string(300000, 'b');
        admin->CloseStore(manager);
        // With the interval at 0 the progress event does not wait for time to pass, so even a
        // quick copy can be stopped.
        admin->SetProgressTimeInterval(0);
        // Answering false asks the copy to stop. That is not an error: the statement below returns
        // normally and only its closing text tells.
        admin->Events.OnProgress = [](TWDBSessionManager&, int32_t, bool& cont) { cont = false; };
        Shown.clear();
        statements.CopyStoreFile(u"Source", u"big.bin", u"Target", u"copy.bin");
        // Still the 70000 bytes of the first copy and not the 300000 of big.bin, because the old
        // target is replaced only by a complete copy.
        EXPECT_EQ(fs::file_size(fs::path(Folder.Path()) / "Target" / "copy.bin"), 70000u);
        EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Target" / "copy.Tmp"));
        EXPECT_EQ(Shown.back(), "The copy of the file big.bin in the store Source did not complete");
    }
    auto clerk = Login(u"Clerk", u"pw");
    const auto error = ErrorOf([&] {
        clerk->Statements().CopyStoreFile(u"Source", u"data.bin", u"Target", u"other.bin");
    });
    EXPECT_EQ(error.Code, 503);
    // Looks for both names, since a copy that had started would show as other.Tmp first.
    EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Target" / "other.bin"));
    EXPECT_FALSE(fs::exists(fs::path(Folder.Path()) / "Target" / "other.Tmp"));
    // Inside one store the Create privilege is enough.
    clerk->Statements().CopyStoreFile(u"Source", u"data.bin", u"", u"same.bin");
    EXPECT_TRUE(fs::exists(fs::path(Folder.Path()) / "Source" / "same.bin"));
}

TEST_F(ConfigStatementsTest, SettingsAndJobs) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    std::vector<std::string> stale;
    // Tells which information tables no longer match the configuration. The names are gathered in
    // one list over the whole test.
    statements.OnInvalidateInformationTables = [&](const std::vector<std::u16string>& tables) {
        for (const auto& table : tables) {
            stale.push_back(U8(table));
        }
    };
    // The store has to exist before it can be chosen: an unknown name gives 401.
    EXPECT_EQ(ErrorOf([&] { statements.SetBackupsStore(u"Nowhere"); }).Code, 401);
    TWDBStore& store = statements.BeginCreateStore(u"Backups");
    store.SetStoreType(kStoreTypeLocal);
    store.SetPath(u"Backups");
    statements.EndCreate(store);
    Shown.clear();
    statements.SetBackupsStore(u"Backups");
    EXPECT_EQ(U8(statements.BackupsStore()), "Backups");
    EXPECT_EQ(Shown, (std::vector<std::string>{"The backups store setting was set successfully"}));
    // The list was not cleared after the store was created, so the single entry also means that
    // creating it reported no table here.
    EXPECT_EQ(stale, (std::vector<std::string>{"Backups"}));

    TWDBJob& job = statements.BeginCreateJob(u"j");
    statements.EndCreate(job);
    Shown.clear();
    statements.EnableJob(u"j");
    // Enabling a job gives only the closing text, without a line announcing the start.
    EXPECT_EQ(Shown, (std::vector<std::string>{"The job j was enabled successfully"}));
    EXPECT_FALSE(statements.IsJobEnabled(u"j"));  // a local engine runs no jobs
    // An unknown job counts as not enabled; asking about it is no error.
    EXPECT_FALSE(statements.IsJobEnabled(u"unknown"));

    JobRunnerStandIn runner;
    statements.SetJobRunner(&runner);
    TWDBJob* prepared = statements.PrepareJob(u"j");
    // An assertion, because the pointer is dereferenced next and PrepareJob gives null when it
    // finds no such job.
    ASSERT_NE(prepared, nullptr);
    statements.ExecuteJob(*prepared);
    EXPECT_EQ(runner.Runs, 1);
    runner.Fail = true;
    // The job is prepared anew for the second run.
    prepared = statements.PrepareJob(u"j");
    ASSERT_NE(prepared, nullptr);
    // The body's exception does not reach the caller, since -1 means that nothing was thrown. The
    // failure goes to the log, where it is looked for below.
    EXPECT_EQ(ErrorOf([&] { statements.ExecuteJob(*prepared); }).Code, -1);
    EXPECT_EQ(statements.PrepareJob(u"missing"), nullptr);

    std::vector<std::pair<int32_t, std::string>> events;
    TWDBLocalLogManager& log = *admin->LogManager();
    TWDBLogEvent event(log);
    log.BeginRead();
    for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
        // Packs request and category into one number, which stays unambiguous while the category
        // is below 10: request 12 with category 1 gives 121. The helper has below packs its
        // arguments the same way.
        events.emplace_back(event.RequestCode * 10 + event.Category, U8(event.Description));
    }
    log.EndRead();
    // Accepts a match anywhere in the description, so the checks do not depend on the surrounding
    // text or on the order of events.
    const auto has = [&](int32_t request, int32_t category, const std::string& text) {
        for (const auto& [code, description] : events) {
            if (code == request * 10 + category && description.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(kRequestExecuteJob, kLogCategoryInformation, "Job: j Description: "));
    EXPECT_TRUE(has(kRequestExecuteJob, kLogCategoryError, "job body failed"));
    // PrepareJob reported the missing job only by returning null; the log keeps the reason.
    EXPECT_TRUE(has(kRequestPrepareJob, kLogCategoryError, "missing"));
}

// Two processes on one configuration: locks of logged-in users and changes seen by the other.
TEST_F(ConfigStatementsTest, AnotherProcessSeesChangesAndHoldsItsUsersLock) {
    {
        auto admin = Admin();
        CreateUser(admin->Statements(), u"Clerk", u"pw");
        admin->Statements().GrantRoles(u"Clerk", u"Administrators");
    }
    // One pipe for each direction. The child sends a byte once Clerk is logged in, and the parent
    // answers when its changes are done, so the order of steps does not depend on timing.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    // The administrator's session has ended by now, so no logged-in session is duplicated into the
    // child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit status tells the parent which check failed: 2 for the pipes, 3 when Later was
        // not found, 4 for an exception, 5 for wrong row counts. A later failure replaces an
        // earlier one.
        int code = 0;
        try {
            // The child makes its own engine instead of using the copy of the fixture's engine
            // inherited through the fork.
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            auto clerk = std::make_unique<TWDBMixedSessionManager>(*engine, true);
            clerk->Settings().SetConfigPath(Path);
            clerk->Connect(u"host:2", u"Child", u"Other process");
            clerk->Login(u"Clerk", u"pw");
            char c = 'r';
            // Reports the login, then blocks until the parent has created Later. The value of the
            // byte carries no meaning.
            if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) {
                code = 2;
            }
            // The parent created "Later": the next read of the configuration shows it, also in
            // the Users table (the re-read makes it stale).
            const auto usersTable = [&] {
                TWDBBaseTableManager& users =
                    clerk->ConfigurationDatabase()->OpenBaseTableManager(u"", u"Users", false);
                // Brings the table up to date before counting; without it the count could come
                // from rows loaded earlier.
                users.Synchronize(false);
                return users.RowNavigator().GetRowCount();
            };
            // Counted before the configuration is read again, so it still shows three users
            // although the parent has already added a fourth.
            const int64_t before = usersTable();
            // Starting a read takes in the changes of the other process. The pair of calls also
            // brackets the lookup between them.
            clerk->ConfigManager()->BeginRead();
            code = clerk->Config().Users().FindByName(u"Later", false) != nullptr ? code : 3;
            clerk->ConfigManager()->EndRead();
            code = before == 3 && usersTable() == 4 ? code : 5;
            clerk->Logout();
            // The session refers to the engine, so it is destroyed first.
            clerk.reset();
            engine.reset();
        } catch (...) {
            code = 4;
        }
        // Leaves without running the fixture's destructors or exit handlers, which belong to the
        // parent, and keeps the child from going on with the rest of the test run.
        _exit(code);
    }
    char c = 0;
    // Waits until Clerk is logged in over there; before that the drop below would not be refused.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    {
        auto admin = Admin();
        TWDBConfigStatements& statements = admin->Statements();
        // While Clerk is logged in, the other process holds a lock on that user, so dropping and
        // altering both fail with 300. The alteration is refused by the Begin call already.
        EXPECT_EQ(ErrorOf([&] { statements.DropUser(u"Clerk"); }).Code, 300);
        EXPECT_EQ(ErrorOf([&] { statements.BeginAlterUser(u"Clerk"); }).Code, 300);
        EXPECT_NE(admin->Config().Users().FindByName(u"Clerk", false), nullptr);
        CreateUser(statements, u"Later", u"pw");
    }
    // Sent after the administrator's block has ended, so Later is stored before the child reads
    // again.
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself and not by a signal, so this
    // is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // With the other process gone, the user can be dropped.
    auto admin = Admin();
    // The same statement that gave 300 above succeeds now, because the lock went away with the
    // child's session.
    admin->Statements().DropUser(u"Clerk");
    EXPECT_EQ(admin->Config().Users().FindByName(u"Clerk", false), nullptr);
}

}  // namespace
}  // namespace wrendb
