// Definition statements run from SQL through a local session: the handlers of the execution
// layer over the session's configuration statements.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_log_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::TempFolder;

// Turns the engine's UTF-16 text into a std::string, which compares with plain literals and which
// gtest prints readably when an assertion fails.
std::string U8(std::u16string_view text) { return platform::text::U8(text); }

// Holds copies of the fields the tests compare, so a record stays usable after the event object it
// was read from has moved on to the next log entry.
struct LoggedError {
    int32_t RequestCode;
    int32_t ErrorCode;
    std::string Description;
};

// Gives each test a fresh engine, a temporary folder holding the configuration, and an
// administrator session on it. Tests change definitions with Run, then check the live objects
// through Config, the log through Errors, or the saved state through a second Login.
class DefinitionStatementsTest : public ::testing::Test {
protected:
    // Declaration order matters: Path is computed from Folder, and Login, which initializes
    // Session, uses both Engine and Path. Members are destroyed in reverse, so the session goes
    // before the engine and folder it works with.
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    TempFolder Folder;
    std::u16string Path = platform::text::U16(Folder.Path());
    std::unique_ptr<TWDBMixedSessionManager> Session = Login(
        u"Administrator", TWDBConfig::DefaultAdministratorPassword());

    std::unique_ptr<TWDBMixedSessionManager> Login(std::u16string_view user,
                                                   std::u16string_view password) {
        auto session = std::make_unique<TWDBMixedSessionManager>(*Engine, false);
        // The path is set before connecting, and it is the same for all sessions made here, so a
        // second session sees the definitions that the first one saved.
        session->Settings().SetConfigPath(Path);
        session->Connect(u"host:1", u"Test", u"Definitions under test");
        session->Login(user, password);
        return session;
    }
    // Prepares and runs one statement in the session's "Configuration" database.
    void Run(std::u16string_view sql) { RunIn(*Session, sql); }
    // Takes the session explicitly, so a statement can be run as any logged-in user. Errors are
    // not caught here: they pass to the caller, and tests that expect one wrap the call in
    // ErrorOf.
    static void RunIn(TWDBMixedSessionManager& session, std::u16string_view sql) {
        TWDBStatementManager* statement =
            session.ConfigurationDatabase()->PrepareStatement(sql);
        statement->Execute();
    }
    TWDBConfig& Config() { return Session->Config(); }
    template <typename T>
    T* Find(TWDBConfigObjects& collection, std::u16string_view name) {
        // With false, an unknown name gives null, which the drop and rename checks depend on. The
        // cast is unchecked, so T must be the type that the given collection holds.
        return static_cast<T*>(collection.FindByName(name, false));
    }
    TWDBStore& Store(std::u16string_view name) {
        auto* store = Find<TWDBStore>(Config().Stores(), name);
        // An EXPECT is used because gtest's ASSERT macros return without a value and so cannot
        // appear in a function that returns a reference.
        EXPECT_NE(store, nullptr) << U8(name);
        return *store;
    }
    // Scans the whole log between BeginRead and EndRead, reusing one event object, and keeps the
    // entries whose error code is not zero. With no first event the loop body is skipped and the
    // result is empty.
    std::vector<LoggedError> Errors() {
        std::vector<LoggedError> errors;
        TWDBLocalLogManager& log = *Session->LogManager();
        TWDBLogEvent event(log);
        log.BeginRead();
        for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
            if (event.ErrorCode != 0) {
                errors.push_back({event.RequestCode, event.ErrorCode, U8(event.Description)});
            }
        }
        log.EndRead();
        return errors;
    }
};

TEST_F(DefinitionStatementsTest, TheInstallersStatementsRunFromSql) {
    const std::string folder = U8(Path);
    Run(u"CREATE DATABASE \"QVN\" PATH '" + Path + u"/QVN' DESCRIPTION 'Main'");
    Run(u"CREATE USER \"KRD\" PASSWORD 'first secret'");
    Run(u"ALTER USER \"Administrator\" PASSWORD 'new admin secret'");
    Run(u"CREATE STORE \"SERVER_STORE\" AS LOCAL PATH '" + Path +
        u"/Backups' DESCRIPTION 'Server backups'");

    // Another session reads what the file holds.
    auto other = Login(u"Administrator", u"new admin secret");
    // This login succeeds only with the password set by ALTER USER, so it also proves that the
    // change was saved. The first session stays logged in and is used again below to read the log.
    TWDBConfig& config = other->Config();
    auto* qvn = Find<TWDBDatabaseContainer>(config.Databases(), u"QVN");
    ASSERT_NE(qvn, nullptr);
    EXPECT_EQ(U8(qvn->Path()), folder + "/QVN");
    EXPECT_FALSE(qvn->InMemory());
    EXPECT_EQ(U8(qvn->Description()), "Main");
    auto* krd = Find<TWDBUser>(config.Users(), u"KRD");
    ASSERT_NE(krd, nullptr);
    EXPECT_TRUE(krd->CheckPassword(u"first secret"));
    auto* store = Find<TWDBStore>(config.Stores(), u"SERVER_STORE");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->StoreType(), kStoreTypeLocal);
    EXPECT_EQ(U8(store->Path()), folder + "/Backups");
    EXPECT_EQ(U8(store->Description()), "Server backups");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(DefinitionStatementsTest, RemoteStoreOptionsAndTheirDefaults) {
    Run(u"CREATE STORE r AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER \"u\" PASSWORD 'pw' "
        u"STORE \"there\"");
    // The reference is kept across the ALTER statements below, so the later checks also require
    // ALTER to update the existing store object rather than replace it.
    TWDBStore& r = Store(u"r");
    const TWDBEngineManagerSettings& settings = Session->ConfigurationDatabase()->EngineSettings();
    EXPECT_EQ(r.StoreType(), kStoreTypeRemote);
    EXPECT_EQ(U8(r.Address()), "10.0.0.1");
    EXPECT_EQ(r.Port(), 12010);
    EXPECT_EQ(U8(r.Host()), "");
    EXPECT_EQ(U8(r.Service()), "");
    EXPECT_EQ(r.Compression(), 6);
    EXPECT_EQ(r.Timeout(), 180);
    EXPECT_FALSE(r.Ping());
    EXPECT_EQ(r.PingInterval(), 60);
    EXPECT_FALSE(r.Encrypted());
    // The statement names no encryption password or signature, so the expected values come from
    // the engine settings instead of literals.
    EXPECT_EQ(r.EncryptionPassword(), settings.RemoteEncryptionPassword());
    EXPECT_EQ(r.Signature(), settings.Signature());
    EXPECT_EQ(U8(r.UserName()), "u");
    EXPECT_EQ(U8(r.Password()), "pw");
    EXPECT_EQ(U8(r.RemoteStore()), "there");

    // PING below the minimum is raised to it; a larger one is kept.
    const struct {
        // With PING 10 the stored interval is 30, the minimum; with PING 45 it stays 45. The
        // second pass runs last, so 45 is the value still expected after the store is made local.
        const char16_t* Ping;
        int32_t Interval;
    } pings[] = {{u"10", 30}, {u"45", 45}};
    for (const auto& c : pings) {
        Run(u"ALTER STORE r AS REMOTE HOST 'h' SERVICE 's' USER \"u\" PASSWORD 'pw' STORE "
            u"\"there\" ENCRYPTED WITH PASSWORD 'key' COMPRESSION 2 TIMEOUT 20 PING " +
            std::u16string(c.Ping));
        EXPECT_TRUE(r.Ping());
        EXPECT_EQ(r.PingInterval(), c.Interval);
    }
    EXPECT_EQ(U8(r.Host()), "h");
    EXPECT_EQ(U8(r.Address()), "");
    EXPECT_EQ(U8(r.Service()), "s");
    EXPECT_EQ(r.Port(), 0);
    EXPECT_TRUE(r.Encrypted());
    EXPECT_EQ(U8(r.EncryptionPassword()), "key");
    EXPECT_EQ(r.Compression(), 2);
    EXPECT_EQ(r.Timeout(), 20);

    // Made local, it keeps its remote settings.
    Run(u"ALTER STORE r AS LOCAL PATH '" + Path + u"/x'");
    EXPECT_EQ(r.StoreType(), kStoreTypeLocal);
    EXPECT_EQ(U8(r.Path()), U8(Path) + "/x");
    EXPECT_EQ(U8(r.Host()), "h");
    EXPECT_EQ(U8(r.EncryptionPassword()), "key");
    EXPECT_EQ(r.PingInterval(), 45);
}

TEST_F(DefinitionStatementsTest, JobScheduleAndWindow) {
    Run(u"CREATE JOB j RUN AS \"Administrator\" FROM DATE '2026-01-01' TO DATE '2026-12-31' "
        u"EVERY 15 MINUTES BETWEEN TIME '08:00' AND TIME '17:00' CATEGORY 'c' "
        u"BEGIN END");
    auto* job = Find<TWDBJob>(Config().Jobs(), u"j");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->ScheduleType(), TWDBJobScheduleType::EveryMinutes);
    EXPECT_EQ(job->Interval(), 15);
    // The schedule names no weekdays, so all seven day flags are expected to be set.
    for (int32_t day = 1; day <= 7; ++day) {
        EXPECT_TRUE(job->Day(day)) << day;
    }
    // Times are milliseconds since midnight: 08:00 is 8 * 3600 * 1000 = 28,800,000.
    EXPECT_EQ(job->StartTime(), 8 * 3600 * 1000);
    // The end gets 999 extra milliseconds, 61,200,999 for 17:00, so the window includes the whole
    // of its last second.
    EXPECT_EQ(job->EndTime(), 17 * 3600 * 1000 + 999);
    EXPECT_EQ(U8(job->Category()), "c");

    Run(u"ALTER JOB j RUN AS \"Administrator\" FROM DATE '2026-01-01' TO DATE '2026-12-31' "
        u"MONTHLY ON LAST Fri OF Jan, Dec BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END");
    EXPECT_EQ(job->ScheduleType(), TWDBJobScheduleType::Monthly);
    EXPECT_EQ(job->Interval(), 0);
    // LAST is stored as week ordinal 5 and Fri as weekday 5. DayNumber stays 0 because the day is
    // chosen by weekday, not by date.
    EXPECT_EQ(job->WeekOrdinal(), 5);
    EXPECT_EQ(job->DayOfWeek(), 5);
    EXPECT_EQ(job->DayNumber(), 0);
    EXPECT_TRUE(job->Month(1));
    EXPECT_FALSE(job->Month(2));
    EXPECT_TRUE(job->Month(12));
    // ALTER replaces the whole schedule: the day flags and the 15 minute interval from CREATE are
    // cleared, and the omitted category becomes empty.
    EXPECT_FALSE(job->Day(1));
    EXPECT_EQ(U8(job->Category()), "");
}

TEST_F(DefinitionStatementsTest, DropRenameAndKeepContents) {
    Run(u"CREATE DATABASE d PATH '" + Path + u"/d'");
    Run(u"CREATE ROLE r DESCRIPTION 'readers'");
    Run(u"RENAME ROLE r TO readers");
    EXPECT_EQ(Find<TWDBRole>(Config().Roles(), u"r"), nullptr);
    ASSERT_NE(Find<TWDBRole>(Config().Roles(), u"readers"), nullptr);
    Run(u"DROP ROLE readers");
    EXPECT_EQ(Find<TWDBRole>(Config().Roles(), u"readers"), nullptr);

    // KEEP CONTENTS leaves the folder's files; without it they go.
    std::filesystem::create_directories(Folder.Path() + "/d");
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written and closed before DROP DATABASE runs.
        std::ofstream(Folder.Path() + "/d/keep.txt") << "x";
    }
    Run(u"DROP DATABASE d KEEP CONTENTS");
    EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/d/keep.txt"));
    EXPECT_EQ(Find<TWDBDatabaseContainer>(Config().Databases(), u"d"), nullptr);
}

TEST_F(DefinitionStatementsTest, FailuresAreLoggedWithTheirRequestCodes) {
    Run(u"CREATE USER u PASSWORD 'pw'");
    // The request codes must differ from one another, because the log check below counts records
    // by code alone. The first case fails because user u already exists.
    const struct {
        const char16_t* Sql;
        int32_t RequestCode;
    } cases[] = {
        {u"CREATE USER u PASSWORD 'again'", 60},
        {u"ALTER ROLE missing DESCRIPTION 'x'", 71},
        {u"DROP STORE missing", 422},
        {u"RENAME JOB missing TO other", 95},
        {u"RESET JOB missing", 98},
        {u"CREATE INDEX i ON t (a)", 140},
        {u"RENAME TRIGGER a ON t TO b", 154},
    };
    for (const auto& c : cases) {
        const auto raised = ErrorOf([&] { Run(c.Sql); });
        EXPECT_NE(raised.Code, 0) << U8(c.Sql);
    }
    // One error record per failure under the handler's request code (the statement manager
    // adds its own after it); no password reaches the log.
    const std::vector<LoggedError> errors = Errors();
    // Counting per request code, not in total, leaves room for the statement manager's additional
    // records.
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        int32_t count = 0;
        for (const LoggedError& e : errors) {
            count += e.RequestCode == c.RequestCode ? 1 : 0;
        }
        EXPECT_EQ(count, 1);
    }
    for (const LoggedError& e : errors) {
        // The word "again" is the password in the first case and occurs in no other statement, so
        // finding it in a description would mean the password was logged.
        EXPECT_EQ(e.Description.find("again"), std::string::npos) << e.Description;
    }
}

TEST_F(DefinitionStatementsTest, AFailingAlterDatabaseKeepsTheStoredDefinition) {
    Run(u"CREATE DATABASE d PATH '" + Path + u"/d' DESCRIPTION 'before'");
    // Its catalog exists, and the new place cannot be made (a file stands in the way).
    TWDBDatabaseManager* opened = Session->OpenDatabase(u"d");
    ASSERT_NE(opened, nullptr);
    opened->Close();
    {
        // A regular file cannot contain a directory, so the path /file/d used below cannot be
        // created.
        std::ofstream(Folder.Path() + "/file") << "x";
    }
    const auto error = ErrorOf(
        [&] { Run(u"ALTER DATABASE d PATH '" + Path + u"/file/d' DESCRIPTION 'changed'"); });
    EXPECT_NE(error.Code, 0);
    EXPECT_NE(error.Code, 300) << error.Text;
    // Both copies are checked: the object in this session's memory, then the saved configuration
    // as read by a new session.
    auto* d = Find<TWDBDatabaseContainer>(Config().Databases(), u"d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(U8(d->Description()), "before");
    EXPECT_EQ(U8(d->Path()), U8(Path) + "/d");
    auto other = Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    EXPECT_EQ(U8(static_cast<TWDBDatabaseContainer*>(
                     other->Config().Databases().FindByName(u"d", true))
                     ->Description()),
              "before");
    // A valid ALTER then succeeds on the same object, showing that the failed one left the
    // definition usable.
    Run(u"ALTER DATABASE d IN MEMORY DESCRIPTION 'after'");
    EXPECT_TRUE(d->InMemory());
    EXPECT_EQ(U8(d->Description()), "after");
}

TEST_F(DefinitionStatementsTest, AModuleThatIsNoModuleIsRefusedAndNotKept) {
    // A file of a trusted folder that is no library at all.
    const std::u16string folder = Path + u"/modules";
    std::filesystem::create_directories(U8(folder));
    {
        std::ofstream(U8(folder) + "/p.so") << "not a library";
    }
    // The folder must be listed before CREATE MODULE runs; otherwise the statement would stop at
    // the folder check tested at the end, not at loading the file.
    Session->Statements().TrustedModuleFolders().push_back(folder);
    const std::u16string file = folder + u"/p.so";
    const auto error = ErrorOf([&] { Run(u"CREATE MODULE m PATH '" + file + u"'"); });
    EXPECT_EQ(error.Code, kErrorConfigObject);
    EXPECT_EQ(error.Text, "An error occurred with the module m (The module " + U8(file) +
                                     " is not a valid WrenDB module)");
    EXPECT_EQ(Config().Modules().FindByName(u"m", false), nullptr);
    bool logged = false;
    for (const LoggedError& e : Errors()) {
        // One matching record is enough, since the same failure may be logged under other request
        // codes too.
        logged = logged || (e.RequestCode == 20 && e.ErrorCode == kErrorConfigObject);
    }
    EXPECT_TRUE(logged);

    // Outside the trusted folders the file is never loaded.
    const auto untrusted =
        ErrorOf([&] { Run(u"CREATE MODULE n PATH '" + Path + u"/elsewhere.so'"); });
    // The file elsewhere.so is never created, so an error text that speaks of trust shows that the
    // folder is checked before the file is looked for.
    EXPECT_NE(untrusted.Text.find("trusted"), std::string::npos);
}

}  // namespace
}  // namespace wrendb
