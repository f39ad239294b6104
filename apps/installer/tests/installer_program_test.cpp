// The built program over WrenDB: its refusals before anything is created, the questions on a
// terminal, a refused login that creates nothing but the configuration, and the whole run end to
// end as a session of this process then sees it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_engine.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "platform/data/field.h"
#include "platform/ini/tests/temp_folder.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

// What one run of the program left for a test to judge. ExitCode stays -1 unless the program ended
// by itself, so a crash cannot pass for an exit of 0, 1 or 2.
struct TRun {
    int ExitCode = -1;
    std::string Errors;
};

class InstallerProgramTest : public ::testing::Test {
protected:
    // Root is a subfolder because the captured standard error and the installation file go into
    // Folder itself. Beside Root, they do not disturb the checks on what the program created
    // there.
    void SetUp() override {
        Root = (Folder.Path / "root").string();
        std::filesystem::create_directory(Root);
    }

    // Runs the program with standard input from /dev/null and standard error captured.
    TRun Run(const std::vector<std::string>& arguments) {
        const std::string errors = Folder.File("stderr");
        const pid_t pid = fork();
        // Descriptors 0 and 2 are replaced in the child only and survive execv, so the program
        // inherits them. Exec never returns, so the child cannot fall through into the parent's
        // waitpid.
        if (pid == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            Exec(arguments);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The error file is read only after waitpid, when the program has written all it will. A
        // death by signal gives -1, as WEXITSTATUS has a meaning only after a normal exit.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Folder.Read("stderr")};
    }

    // Turns the calling process into the program, so it must be called in a forked child. The
    // environment variable is set there too and leaves the test process's own environment alone.
    void Exec(const std::vector<std::string>& arguments) {
        setenv("QVN_INSTALLATION_FILE", Folder.File("installation.ini").c_str(), 1);
        std::string program = QVN_INSTALLER_PROGRAM;
        // execv wants pointers to writable characters, hence the copies. The vector must not grow
        // once argv points into its strings.
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers
        // inherited from the test process, and 127 differs from the codes the tests expect.
        _exit(127);
    }

    bool RootIsEmpty() const { return std::filesystem::is_empty(Root); }

    platform::testing::TempFolder Folder;
    std::string Root;
};

TEST_F(InstallerProgramTest, AVersionThatIsNoNumberEndsWithExit2) {
    // The whole error text is compared here, and the empty Root shows that not even the CONFIG
    // folder was made before the refusal.
    const TRun run = Run({Root, "12a"});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Errors,
              "Error: '12a' is not a valid integer value\nQVNDBInstall: nothing created\n");
    EXPECT_TRUE(RootIsEmpty());
}

TEST_F(InstallerProgramTest, NoRootWithoutATerminalEndsWithExit2) {
    // Run connects standard input to /dev/null, so the program has nobody to ask for the missing
    // location.
    const TRun run = Run({});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Errors.find("standard input is not a terminal"), std::string::npos);
}

// The configuration folder holds only what a session's first open makes there.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no particular order, so the names are sorted to compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Exit 1 marks a run that failed at the login, against exit 2 for refused arguments. The CONFIG
// folder stays behind because opening a session creates the configuration before the user is
// checked.
TEST_F(InstallerProgramTest, AFreshRootWithVersion12FailsAtLoginAndCreatesNothing) {
    const TRun run = Run({Root, "12"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Errors.find("Error: WrenDB Error #501 Login failed (The user name or password "
                              "is incorrect)\nQVNDBInstall: nothing created\n"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(Entries(Root), std::vector<std::string>{"CONFIG"});
    EXPECT_EQ(Entries(Root + "/CONFIG"),
              (std::vector<std::string>{"QVNConfig.WDBCfg", "QVNConfig.WDBLck", "QVNConfig.WDBLog"}));
}

// What a session sees of an installation, through the WrenDB components of this process.
class TInstallation {
public:
    // Sets up the engine shared by the whole process, so only one TInstallation may live at a
    // time. Path and names must be set before a session opens, and they lead to the same QVNConfig
    // files the program made under root.
    explicit TInstallation(const std::string& root) {
        wrendb::InitializeWDBComponents();
        wrendb::TWDBEngine* engine = wrendb::Engine();
        engine->SetConfigPath(platform::text::U16(root + "/CONFIG"));
        engine->SetConfigName(u"QVNConfig");
        engine->SetCatalogName(u"QVNDatabase");
    }
    // Takes things down in the opposite order: session, engine, settings, components. The defaults
    // are restored so that a later instance does not inherit this root's path.
    ~TInstallation() {
        FSession.reset();
        wrendb::Engine()->SetActive(false);
        wrendb::TWDBEngine::Instance().ApplyDefaults();
        wrendb::FinalizeWDBComponents();
    }
    TInstallation(const TInstallation&) = delete;
    TInstallation& operator=(const TInstallation&) = delete;

    // Logs in (the session before is closed); raises the engine's error.
    void Login(std::u16string_view user, std::u16string_view password) {
        // The old session goes first because the new one takes the same name, "Check". If Open
        // throws, FSession stays null and no session is left for the queries.
        FSession.reset();
        auto session = std::make_unique<wrendb::TWDBSession>();
        session->SetSessionName(u"Check");
        session->SetLoginUser(std::u16string(user));
        session->SetLoginPassword(std::u16string(password));
        session->Open();
        FSession = std::move(session);
    }
    // The error code a login raises (0: none).
    int32_t LoginError(std::u16string_view user, std::u16string_view password) {
        // A result of 0 leaves the new session open for the calls that follow, while an error
        // leaves none. Exceptions other than EWDBError pass through and fail the test.
        try {
            Login(user, password);
        } catch (const wrendb::EWDBError& e) {
            return e.ErrorCode();
        }
        return 0;
    }
    // The rows of a query on "Configuration", each as its fields joined with " | ", sorted.
    std::vector<std::string> Rows(std::u16string_view sql) {
        // The query finds its session by the name "Check", so a Login must have succeeded before.
        wrendb::TWDBQuery query;
        query.SetSessionName(u"Check");
        query.SetDatabaseName(u"Configuration");
        query.SetSQLText(sql);
        query.Open();
        std::vector<std::string> rows;
        for (; !query.Eof(); query.Next()) {
            std::string row;
            for (platform::TField* field : query.Fields().List()) {
                row += (row.empty() ? "" : " | ") + platform::text::U8(field->AsString());
            }
            rows.push_back(row);
        }
        // Sorting frees the expected lists from the order in which the engine returns rows.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Opens a database of the configuration through a database component.
    void OpenDatabase(std::u16string_view name) {
        // The name argument picks the database to open; "Alias" is only the name this component
        // goes by. A database that cannot be opened raises out of here and fails the test.
        wrendb::TWDBDatabase database;
        database.SetSessionName(u"Check");
        database.SetDatabaseName(u"Alias");
        database.SetDatabase(std::u16string(name));
        database.Open();
        EXPECT_TRUE(database.Connected());
        database.Close();
    }
    // Everything the installer makes, as the checks below read it.
    std::vector<std::string> Snapshot() {
        // The queries run in a fixed order and each result is sorted, so two snapshots are equal
        // exactly when these selected columns hold the same rows. Passwords are not part of it.
        std::vector<std::string> all;
        for (std::u16string_view sql :
             {u"SELECT Name, Path FROM Databases", u"SELECT Name, GrantedTo FROM UserRoles",
              u"SELECT Name, Privilege, GrantedTo FROM DatabasePrivileges",
              u"SELECT Name, Type, Path, Description FROM Stores", u"SELECT Name FROM Users"}) {
            for (std::string& row : Rows(sql)) {
                all.push_back(std::move(row));
            }
        }
        return all;
    }

private:
    std::unique_ptr<wrendb::TWDBSession> FSession;
};

TEST_F(InstallerProgramTest, EndToEndAFreshRootThenASecondRunThatChangesNothing) {
    // A root holding a quote: its paths reach WrenDB as quoted literals and are kept as given.
    const std::string root = (Folder.Path / "it's root").string();
    std::filesystem::create_directory(root);
    const TRun fresh = Run({root, "11"});
    // Everything below reads what this run made, so a failure stops the test here and shows the
    // program's own message.
    ASSERT_EQ(fresh.ExitCode, 0) << fresh.Errors;

    std::vector<std::string> before;
    {
        // The inner scope closes this process's session and shuts its engine down before the
        // program runs again on the same root.
        TInstallation installation(root);
        ASSERT_EQ(installation.LoginError(u"KRD", u"tovrask"), 0);
        installation.OpenDatabase(u"QVN");
        installation.OpenDatabase(u"QVNTemp");
        EXPECT_EQ(installation.Rows(u"SELECT Name, Path FROM Databases"),
                  (std::vector<std::string>{"QVN | " + root + "/DATA",
                                            "QVNTemp | " + root + "/QVN_DATA_TEMP"}));
        EXPECT_EQ(installation.Rows(u"SELECT Name, GrantedTo FROM UserRoles "
                                    u"WHERE Name='Administrators' AND GrantedTo='KRD'"),
                  std::vector<std::string>{"Administrators | KRD"});
        // Two databases with seven privileges each give 14 rows. They are built already in sorted
        // order: "QVN | " comes before "QVNTemp", as a space sorts before "T", and the privileges
        // are alphabetical.
        std::vector<std::string> privileges;
        for (const char* database : {"QVN", "QVNTemp"}) {
            for (const char* privilege :
                 {"Alter", "Backup", "Create", "Drop", "Maintain", "Restore", "Select"}) {
                privileges.push_back(std::string(database) + " | " + privilege);
            }
        }
        EXPECT_EQ(installation.Rows(u"SELECT Name, Privilege FROM DatabasePrivileges "
                                    u"WHERE GrantedTo='Administrators'"),
                  privileges);
        EXPECT_EQ(installation.Rows(u"SELECT Name, Type, Path, Description FROM Stores "
                                    u"WHERE Name='SERVER_STORE'"),
                  std::vector<std::string>{"SERVER_STORE | Local | " + root + "/TEMP | QVN Server Store"});
        // Taken before the login checks below, which close this session. The later snapshot is
        // read as the same user.
        before = installation.Snapshot();
        // Together the two logins show that the run replaced the Administrator's password: the
        // engine's default is refused with 501 and the new one is accepted.
        EXPECT_EQ(installation.LoginError(u"Administrator",
                                          wrendb::TWDBConfig::DefaultAdministratorPassword()),
                  501);
        EXPECT_EQ(installation.LoginError(u"Administrator", u"Kesprul"), 0);
    }
    EXPECT_TRUE(std::filesystem::is_directory(root + "/DATA"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/QVN_DATA_TEMP"));

    // Here "nothing created" comes with exit 0, because everything was already in place; after a
    // failure the same words come with exit 1 or 2.
    const TRun second = Run({root, "12"});
    EXPECT_EQ(second.ExitCode, 0) << second.Errors;
    EXPECT_NE(second.Errors.find("QVNDBInstall: nothing created\n"), std::string::npos)
        << second.Errors;
    // Version 11 succeeded on the fresh root but fails now that the Administrator's password has
    // changed. The snapshot below shows that neither repeated run altered the installation.
    const TRun asAdministrator = Run({root, "11"});
    EXPECT_EQ(asAdministrator.ExitCode, 1) << asAdministrator.Errors;
    TInstallation installation(root);
    ASSERT_EQ(installation.LoginError(u"KRD", u"tovrask"), 0);
    EXPECT_EQ(installation.Snapshot(), before);
}


// Reads what the terminal shows until `expected` appears (or a few seconds pass).
std::string ReadUntil(int fd, std::string& shown, const std::string& expected) {
    // With no output the wait lasts at most 300 rounds of 20 ms, about 6 seconds. The search
    // covers all text gathered so far, so an expected text split between two reads is still found.
    for (int i = 0; i < 300 && shown.find(expected) == std::string::npos; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // End of file or an error means the program's side of the terminal is gone. Callers
            // must check `shown` themselves, since the text may be missing.
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<size_t>(n));
        }
    }
    return shown;
}

TEST_F(InstallerProgramTest, OnATerminalAsksForTheLocationThenThePasswordWithoutEcho) {
    int master = -1;
    // The child gets the new terminal as its standard input, output and error. The master side
    // therefore receives prompts, messages and any echo of what the test types.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Exec({});
    }
    std::string shown;
    ReadUntil(master, shown, "Please enter a location for the database: ");
    ASSERT_NE(shown.find("Please enter a location for the database: "), std::string::npos);
    const std::string location = Root + "\n";
    ASSERT_EQ(write(master, location.data(), location.size()), ssize_t(location.size()));
    ReadUntil(master, shown, "Please enter the database password: ");
    ASSERT_NE(shown.find("Please enter the database password: "), std::string::npos) << shown;
    // Type once echo is off: switching it discards what was typed before.
    for (int i = 0; i < 200; ++i) {
        // The master reports the settings of the shared terminal, so the program's change to ECHO
        // is visible here. The wait is at most 200 times 10 ms, about 2 seconds.
        termios now{};
        tcgetattr(master, &now);
        if ((now.c_lflag & ECHO) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string password = "typed-secret\n";
    ASSERT_EQ(write(master, password.data(), password.size()), ssize_t(password.size()));
    ReadUntil(master, shown, "nothing created");
    int status = 0;
    // The master stays open until the program has ended, because closing it earlier would hang up
    // the program's terminal.
    waitpid(pid, &status, 0);
    close(master);
    // Had echo been on, the typed characters would have come back through the master into `shown`.
    EXPECT_EQ(shown.find("typed-secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Kp7Wornbex"), std::string::npos) << "the default is never shown";
    // The typed password is not the Administrator's: the login fails, and its message does not
    // show the password either.
    EXPECT_NE(shown.find("Login failed"), std::string::npos) << shown;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << shown;
}

}  // namespace
}  // namespace qvn
