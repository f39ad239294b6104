// The built program over WrenDB: its refusals before anything is created, the questions on a
// terminal, and a refused login that creates nothing but the configuration.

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

#include "platform/ini/tests/temp_folder.h"

namespace qvn {
namespace {

struct TRun {
    int ExitCode = -1;
    std::string Errors;
};

class InstallerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = (Folder.Path / "root").string();
        std::filesystem::create_directory(Root);
    }

    // Runs the program with standard input from /dev/null and standard error captured.
    TRun Run(const std::vector<std::string>& arguments) {
        const std::string errors = Folder.File("stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            Exec(arguments);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Folder.Read("stderr")};
    }

    void Exec(const std::vector<std::string>& arguments) {
        setenv("QVN_INSTALLATION_FILE", Folder.File("installation.ini").c_str(), 1);
        std::string program = QVN_INSTALLER_PROGRAM;
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv{program.data()};
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    bool RootIsEmpty() const { return std::filesystem::is_empty(Root); }

    platform::testing::TempFolder Folder;
    std::string Root;
};

TEST_F(InstallerProgramTest, AVersionThatIsNoNumberEndsWithExit2) {
    const TRun run = Run({Root, "12a"});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Errors,
              "Error: '12a' is not a valid integer value\nQVNDBInstall: nothing created\n");
    EXPECT_TRUE(RootIsEmpty());
}

TEST_F(InstallerProgramTest, NoRootWithoutATerminalEndsWithExit2) {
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
    std::sort(names.begin(), names.end());
    return names;
}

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

// Reads what the terminal shows until `expected` appears (or a few seconds pass).
std::string ReadUntil(int fd, std::string& shown, const std::string& expected) {
    for (int i = 0; i < 300 && shown.find(expected) == std::string::npos; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t n = read(fd, buffer, sizeof buffer);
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
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_EQ(shown.find("typed-secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Kp7Wornbex"), std::string::npos) << "the default is never shown";
    // The typed password is not the Administrator's: the login fails, and its message does not
    // show the password either.
    EXPECT_NE(shown.find("Login failed"), std::string::npos) << shown;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << shown;
}

}  // namespace
}  // namespace qvn
