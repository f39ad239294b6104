// The program body over a recording runner: the statements of a fresh and a second run, the
// login the version chooses, the questions without a root, exit codes, and what is shown.

#include "apps/installer/installer_main.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "apps/installer/tests/recording_runner.h"
#include "platform/ini/tests/temp_folder.h"
#include "platform/text/unicode.h"
#include "platform/ui/tests/fake_console.h"

namespace qvn {
namespace {

using platform::ui::testing::ConsoleScope;
using platform::ui::testing::FakeConsole;
using testing::TFakeConfiguration;
using testing::TFakeStore;
using testing::TRecordedStatement;
using testing::TRecordingRunner;

// The database name expected with statements that go through `RecordCount` or `ExecSQL`; in the
// expected lists only CREATE STORE carries "QVN" instead.
constexpr std::u16string_view kC = u"Configuration";

// Gives each test its own settings file, console and runner. The runner's configurations survive
// from one `Run` to the next within a test, which is what lets a test install twice on the same
// root.
class InstallerMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder.Write("installation.ini",
                     "[Software\\Tessalyn\\Quorvane\\Installation]\nKRDPassword=krd-secret\n"
                     "AdministratorPassword=admin-secret\n");
        setenv("QVN_INSTALLATION_FILE", Folder.File("installation.ini").c_str(), 1);
        // Questions cannot be answered unless a test switches this on, so a run that asks
        // unexpectedly fails instead of waiting.
        Console.Interactive = false;
    }
    void TearDown() override { unsetenv("QVN_INSTALLATION_FILE"); }

    int Run(std::vector<std::string> arguments) {
        // Starts a new record, so that the statements, logins and logouts checked after a call
        // belong to that call alone.
        Runner.NextRun();
        Console.Output.clear();
        // `InstallerMain` reads the root at index 1 and the version at index 2, so the program
        // name goes in front: {"/r", "11"} becomes three entries, and {} leaves only the name.
        arguments.insert(arguments.begin(), "QVNDBInstall");
        return InstallerMain(arguments, Runner);
    }
    // The last line shown.
    std::string LastLine() const {
        std::string out = Console.Output;
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        // With no line break left, `rfind` gives npos, and npos + 1 wraps to 0, so the whole text
        // is returned. "a\nb\n" first loses its last break and then gives "b".
        return out.substr(out.rfind('\n') + 1);
    }
    static std::u16string DefaultPassword() {
        return wrendb::TWDBConfig::DefaultAdministratorPassword();
    }
    // Looks at the output of the latest `Run` only, since each call clears the console first.
    void ExpectNoSecretShown() const {
        for (const char* secret : {"krd-secret", "admin-secret", "Kp7Wornbex", "typed-secret"}) {
            EXPECT_EQ(Console.Output.find(secret), std::string::npos) << Console.Output;
        }
    }

    platform::testing::TempFolder Folder;
    FakeConsole Console;
    // Declared after `Console` so that it is built later and destroyed earlier than the console it
    // refers to.
    ConsoleScope Scope{Console};
    TRecordingRunner Runner;
};

// The twelve statements of a run on an empty root "/r": four tests, four CREATEs, three GRANTs and
// one ALTER. No role test appears, because a user just created goes straight to the grant.
const std::vector<TRecordedStatement> kFreshRun = {
    {std::u16string(kC), u"SELECT * FROM Databases WHERE Name='QVN'"},
    {std::u16string(kC), u"CREATE DATABASE \"QVN\" PATH '/r/DATA'"},
    {std::u16string(kC), u"SELECT * FROM Users WHERE Name='KRD'"},
    {std::u16string(kC), u"CREATE USER \"KRD\" PASSWORD 'krd-secret'"},
    {std::u16string(kC), u"GRANT \"Administrators\" TO \"KRD\""},
    {std::u16string(kC), u"ALTER USER \"Administrator\" PASSWORD 'admin-secret'"},
    {std::u16string(kC), u"GRANT ALL PRIVILEGES ON DATABASE \"QVN\" TO \"Administrators\""},
    {std::u16string(kC), u"SELECT * FROM Databases WHERE Name='QVNTemp'"},
    {std::u16string(kC), u"CREATE DATABASE \"QVNTemp\" PATH '/r/QVN_DATA_TEMP'"},
    {std::u16string(kC), u"GRANT ALL PRIVILEGES ON DATABASE \"QVNTemp\" TO \"Administrators\""},
    {std::u16string(kC), u"Select Name from Configuration.Stores where Name='SERVER_STORE'"},
    {u"QVN",
     u"CREATE STORE \"SERVER_STORE\" AS LOCAL PATH '/r/TEMP' DESCRIPTION 'QVN Server Store'"},
};

TEST_F(InstallerMainTest, AFreshRootGetsEveryObjectInOrder) {
    // The root is given with a trailing slash, while the expected statements have "/r/DATA" with a
    // single one, so this also covers the trimming of the root.
    EXPECT_EQ(Run({"/r/", "11"}), 0) << Console.Output;
    // A login is recorded as user, password and configuration folder, separated by spaces.
    EXPECT_EQ(Runner.Logins,
              std::vector<std::u16string>{u"Administrator " + DefaultPassword() + u" /r/CONFIG"});
    EXPECT_EQ(Runner.Statements, kFreshRun);
    EXPECT_EQ(Runner.Logouts, 1);

    const TFakeConfiguration& config = Runner.Configurations.at(u"/r/CONFIG");
    EXPECT_EQ(config.Databases.at(u"QVN"), u"/r/DATA");
    EXPECT_EQ(config.Databases.at(u"QVNTemp"), u"/r/QVN_DATA_TEMP");
    EXPECT_EQ(config.Users.at(u"KRD"), u"krd-secret");
    // The run logged in with the engine's default and left this password behind, so the same login
    // fails the next time.
    EXPECT_EQ(config.Users.at(u"Administrator"), u"admin-secret");
    EXPECT_TRUE(config.UserRoles.count({u"Administrators", u"KRD"}));
    EXPECT_TRUE(config.Privileges.count({u"QVN", u"Administrators"}));
    EXPECT_TRUE(config.Privileges.count({u"QVNTemp", u"Administrators"}));
    EXPECT_EQ(config.Stores.at(u"SERVER_STORE"), (TFakeStore{u"/r/TEMP", u"QVN Server Store"}));

    // Without a terminal a line per statement names its kind and object, never a value.
    EXPECT_NE(Console.Output.find("Creating database \"QVN\" ("), std::string::npos);
    EXPECT_NE(Console.Output.find("Changing the password of user \"Administrator\" ("),
              std::string::npos);
    // Paths count as values too: the root must not show up in the progress lines.
    EXPECT_EQ(Console.Output.find("/r/"), std::string::npos) << Console.Output;
    ExpectNoSecretShown();
    EXPECT_EQ(LastLine(),
              "QVNDBInstall: created database \"QVN\", user \"KRD\", database "
              "\"QVNTemp\", store \"SERVER_STORE\"");
}

TEST_F(InstallerMainTest, ASecondRunAsKRDOnlyRepeatsTheGrantOnQVN) {
    ASSERT_EQ(Run({"/r", "11"}), 0);
    // A copy, not a reference, so that the later comparisons are made against the state the first
    // run left.
    const TFakeConfiguration first = Runner.Configurations.at(u"/r/CONFIG");

    EXPECT_EQ(Run({"/r", "12"}), 0) << Console.Output;
    EXPECT_EQ(Runner.Logins, std::vector<std::u16string>{u"KRD krd-secret /r/CONFIG"});
    // Five tests each find their row, so the one statement left that could change anything is the
    // untested grant on "QVN".
    const std::vector<TRecordedStatement> expected = {
        {std::u16string(kC), u"SELECT * FROM Databases WHERE Name='QVN'"},
        {std::u16string(kC), u"SELECT * FROM Users WHERE Name='KRD'"},
        {std::u16string(kC),
         u"SELECT * FROM UserRoles WHERE Name='Administrators' AND GrantedTo='KRD'"},
        {std::u16string(kC), u"GRANT ALL PRIVILEGES ON DATABASE \"QVN\" TO \"Administrators\""},
        {std::u16string(kC), u"SELECT * FROM Databases WHERE Name='QVNTemp'"},
        {std::u16string(kC), u"Select Name from Configuration.Stores where Name='SERVER_STORE'"},
    };
    EXPECT_EQ(Runner.Statements, expected);
    // The repeated grant adds nothing: the whole configuration equals the copy taken after the
    // first run.
    EXPECT_EQ(Runner.Configurations.at(u"/r/CONFIG"), first);
    EXPECT_EQ(LastLine(), "QVNDBInstall: nothing created");

    // The Administrator's default password no longer logs in.
    EXPECT_EQ(Run({"/r", "11"}), 1);
    EXPECT_TRUE(Runner.Statements.empty());
    EXPECT_EQ(Runner.Logouts, 1) << "released after a failed login too";
    EXPECT_NE(Console.Output.find("Error: Invalid user name or password for Administrator\n"),
              std::string::npos)
        << Console.Output;
    EXPECT_EQ(LastLine(), "QVNDBInstall: nothing created");
    EXPECT_EQ(Runner.Configurations.at(u"/r/CONFIG"), first);
}

TEST_F(InstallerMainTest, AFreshRootWithVersion12FailsAtLogin) {
    // "KRD" is created by the procedure itself, so a new configuration has no such user to log in
    // as.
    EXPECT_EQ(Run({"/r", "12"}), 1);
    EXPECT_TRUE(Runner.Statements.empty());
    // The entry exists although the login failed, because logging in creates a missing
    // configuration first. Its one database is the built-in one.
    EXPECT_EQ(Runner.Configurations.at(u"/r/CONFIG").Databases.size(), 1u) << "Configuration";
    EXPECT_EQ(LastLine(), "QVNDBInstall: nothing created");
}

TEST_F(InstallerMainTest, TheVersionChoosesTheLogin) {
    struct Case {
        std::vector<std::string> arguments;
        std::u16string user;
    } cases[] = {
        {{"/r", "12"}, u"KRD"},           {{"/r", "013"}, u"KRD"},
        {{"/r"}, u"Administrator"},       {{"/r", ""}, u"Administrator"},
        {{"/r", "11"}, u"Administrator"}, {{"/r", "-12"}, u"Administrator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "absent");
        // The exit code is ignored on purpose: the root is shared, so some of these logins fail,
        // such as "KRD" before any run has created it. The attempt is recorded either way, and
        // only its user matters here.
        Run(c.arguments);
        ASSERT_EQ(Runner.Logins.size(), 1u);
        // The space is part of the comparison, so a longer user name with the same beginning would
        // not match.
        EXPECT_EQ(Runner.Logins[0].substr(0, c.user.size() + 1), c.user + u" ");
    }
}

TEST_F(InstallerMainTest, AVersionThatIsNoNumberIsWrongUseBeforeAnything) {
    // With a terminal present a question would be possible, so an empty `EchoOfReads` proves that
    // the version is checked before the missing root of the second case is asked for.
    Console.Interactive = true;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/r", "12a"}, std::vector<std::string>{"", "12a"}}) {
        EXPECT_EQ(Run(arguments), 2);
        // The whole output is compared, which also shows that no progress display was started.
        EXPECT_EQ(Console.Output,
                  "Error: '12a' is not a valid integer value\nQVNDBInstall: nothing created\n");
        EXPECT_TRUE(Console.EchoOfReads.empty()) << "no question asked";
        EXPECT_TRUE(Runner.Logins.empty());
    }
}

TEST_F(InstallerMainTest, QuotesInTheRootAreDoubledInsideTheLiterals) {
    EXPECT_EQ(Run({"/r/it's", "11"}), 0) << Console.Output;
    // Index 1 is the CREATE that follows the first test. The quote is doubled in the statement
    // only; the configuration below holds the path with a single quote.
    EXPECT_EQ(Runner.Statements[1].Sql, u"CREATE DATABASE \"QVN\" PATH '/r/it''s/DATA'");
    EXPECT_EQ(Runner.Statements.back().Sql,
              u"CREATE STORE \"SERVER_STORE\" AS LOCAL PATH '/r/it''s/TEMP' DESCRIPTION "
              u"'QVN Server Store'");
    const TFakeConfiguration& config = Runner.Configurations.at(u"/r/it's/CONFIG");
    EXPECT_EQ(config.Databases.at(u"QVN"), u"/r/it's/DATA");
    EXPECT_EQ(config.Stores.at(u"SERVER_STORE").Path, u"/r/it's/TEMP");
}

TEST_F(InstallerMainTest, WithoutARootTheLocationAndPasswordAreAsked) {
    Console.Interactive = true;
    Console.Answers = {"/r", "typed-secret"};
    // Puts the typed password in place before the run, so the login succeeds only if the answer
    // really reaches the runner.
    Runner.Configurations[u"/r/CONFIG"].Users[u"Administrator"] = u"typed-secret";
    EXPECT_EQ(Run({}), 0) << Console.Output;
    // `rfind` with position 0 can match only at the start, so a result of 0 means that the output
    // begins with these two questions.
    EXPECT_EQ(Console.Output.rfind("Please enter a location for the database: "
                                   "Please enter the database password: ",
                                   0),
              0u)
        << Console.Output;
    // The location is echoed while it is typed, the password is not.
    EXPECT_EQ(Console.EchoOfReads, (std::deque<bool>{true, false}));
    EXPECT_EQ(Runner.Logins, std::vector<std::u16string>{u"Administrator typed-secret /r/CONFIG"});
    ExpectNoSecretShown();
}

TEST_F(InstallerMainTest, AnEmptyOrCancelledPasswordIsTheEnginesDefault) {
    Console.Interactive = true;
    for (std::optional<std::string> answer :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        // Each round needs a new root: the first run changes the Administrator's password, so the
        // default would no longer log in there. The number of known configurations makes the name
        // differ.
        Console.Answers = {"/fresh" + std::to_string(Runner.Configurations.size()), answer};
        EXPECT_EQ(Run({}), 0) << Console.Output;
        ASSERT_EQ(Runner.Logins.size(), 1u);
        // 14 is the length of "Administrator" with the space after it. The comparison stops behind
        // the password, since the folder changes with each round.
        EXPECT_EQ(Runner.Logins[0].substr(0, 14 + DefaultPassword().size()),
                  u"Administrator " + DefaultPassword());
        ExpectNoSecretShown();
    }
}

TEST_F(InstallerMainTest, NoTerminalOrNoLocationIsWrongUse) {
    // The fixture leaves the console without a terminal, so the first question raises and the run
    // ends as wrong use before any login.
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(Console.Output,
              "Error: An answer is needed but standard input is not a terminal: Please enter a "
              "location for the database:\nQVNDBInstall: nothing created\n");
    EXPECT_TRUE(Runner.Logins.empty());

    Console.Interactive = true;
    for (std::optional<std::string> answer :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        // `Run` clears only the output, so the record of reads is emptied here for the count below
        // to cover one round.
        Console.EchoOfReads.clear();
        Console.Answers = {answer};
        EXPECT_EQ(Run({"", "11"}), 2);
        EXPECT_EQ(Console.EchoOfReads.size(), 1u) << "no password asked";
        EXPECT_NE(Console.Output.find("Error: No location for the database was given\n"),
                  std::string::npos);
        EXPECT_TRUE(Runner.Logins.empty());
    }
}

TEST_F(InstallerMainTest, ARunStoppedAfterCreateUserIsResumedByTheNext) {
    // The statement to refuse and the message to raise for it. "KRD" has been created by then but
    // has no role yet, which is the state the second branch of the user block exists for.
    Runner.FailOn = {u"GRANT \"Administrators\" TO \"KRD\"", u"lost connection"};
    EXPECT_EQ(Run({"/r", "11"}), 1);
    EXPECT_NE(Console.Output.find("Error: lost connection\n"), std::string::npos);
    // The objects created before the failure are still reported, although the run itself ended
    // with exit code 1.
    EXPECT_EQ(LastLine(), "QVNDBInstall: created database \"QVN\", user \"KRD\"");

    Runner.FailOn.reset();
    // The same login works again because the first run stopped before it changed the
    // Administrator's password.
    EXPECT_EQ(Run({"/r", "11"}), 0) << Console.Output;
    const std::vector<TRecordedStatement> expected = {
        {std::u16string(kC), u"SELECT * FROM Databases WHERE Name='QVN'"},
        {std::u16string(kC), u"SELECT * FROM Users WHERE Name='KRD'"},
        {std::u16string(kC),
         u"SELECT * FROM UserRoles WHERE Name='Administrators' AND GrantedTo='KRD'"},
        {std::u16string(kC), u"GRANT \"Administrators\" TO \"KRD\""},
        {std::u16string(kC), u"ALTER USER \"Administrator\" PASSWORD 'admin-secret'"},
    };
    // Stops the test here when there are too few statements, since the range taken below would
    // otherwise run past the end.
    ASSERT_GE(Runner.Statements.size(), expected.size());
    EXPECT_EQ(
        std::vector<TRecordedStatement>(Runner.Statements.begin(), Runner.Statements.begin() + 5),
        expected);
    const TFakeConfiguration& config = Runner.Configurations.at(u"/r/CONFIG");
    EXPECT_TRUE(config.UserRoles.count({u"Administrators", u"KRD"}));
    EXPECT_EQ(config.Users.at(u"Administrator"), u"admin-secret");
    // Only the objects made by the second run are named; "QVN" and "KRD" were reported by the
    // first.
    EXPECT_EQ(LastLine(), "QVNDBInstall: created database \"QVNTemp\", store \"SERVER_STORE\"");
}

TEST_F(InstallerMainTest, TheAdministratorsDefaultPasswordIsChangedWheneverItStillLogsIn) {
    ASSERT_EQ(Run({"/r", "11"}), 0);
    // Sets the default back by hand, which leaves "KRD" and its role in place. The run then passes
    // both tests and reaches the branch that depends on the login alone.
    Runner.Configurations.at(u"/r/CONFIG").Users[u"Administrator"] = DefaultPassword();
    EXPECT_EQ(Run({"/r", "11"}), 0);
    ASSERT_GE(Runner.Statements.size(), 4u);
    // Index 3 follows the tests for the database, the user and the role, so the password changes
    // without another grant of the role.
    EXPECT_EQ(Runner.Statements[3].Sql, u"ALTER USER \"Administrator\" PASSWORD 'admin-secret'");
    EXPECT_EQ(Runner.Configurations.at(u"/r/CONFIG").Users.at(u"Administrator"), u"admin-secret");
}

TEST_F(InstallerMainTest, OnATerminalTheBarEndsItsLineBeforeTheLastLines) {
    Console.TerminalOutput = true;
    EXPECT_EQ(Run({"/r", "12"}), 1);
    // The login fails before the first statement, so the bar still stands at 0%. "\x1b[K" clears
    // the rest of the terminal line, and the line break after it puts the message on a line of its
    // own.
    EXPECT_NE(Console.Output.find("0%\x1b[K\nError: "), std::string::npos) << Console.Output;
    EXPECT_EQ(Run({"/r", "11"}), 0);
    EXPECT_NE(Console.Output.find("100%\x1b[K\nQVNDBInstall: created "), std::string::npos)
        << Console.Output;
    EXPECT_EQ(Console.Output.find("/r/"), std::string::npos);
}

TEST_F(InstallerMainTest, AnErrorQuotingAStatementShowsNoPassword) {
    // The message repeats the refused statement, password included, as an engine's syntax error
    // may do.
    Runner.FailOn = {u"CREATE USER \"KRD\" PASSWORD 'krd-secret'",
                     u"Syntax error (CREATE USER \"KRD\" PASSWORD 'krd-secret')"};
    EXPECT_EQ(Run({"/r", "11"}), 1);
    // The quotes remain around the mask, so the message can still be read as the statement it
    // quotes.
    EXPECT_NE(Console.Output.find("Error: Syntax error (CREATE USER \"KRD\" PASSWORD '********')"),
              std::string::npos)
        << Console.Output;
    ExpectNoSecretShown();
}

}  // namespace
}  // namespace qvn
