#include "platform/ui/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

// Reads what is available on `fd` within a short wait.
std::string Drain(int fd) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN) != 0) {
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Runs `ReadLine(echo)` in a child whose standard input and error are a pseudo-terminal, types
// `typed` once the child is waiting, and returns (the line read, what the terminal showed).
std::pair<std::string, std::string> ReadFromTerminal(bool echo, const std::string& typed) {
    int master = -1;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int result[2];
    EXPECT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        close(result[0]);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDERR_FILENO);
        TConsole& console = StandardConsole();
        std::string line = console.IsInteractive() ? "tty:" : "no-tty:";
        std::optional<std::string> got = console.ReadLine(echo);
        line += got ? *got : "<end>";
        (void)!write(result[1], line.data(), line.size());
        _exit(0);
    }
    close(slave);
    close(result[1]);
    // Type only once the child reads; with echo off, once the terminal is quiet, since the
    // switch discards input typed before it.
    for (int i = 0; i < 200; ++i) {
        termios now{};
        tcgetattr(master, &now);
        if (echo ? i >= 10 : (now.c_lflag & ECHO) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    waitpid(child, &status, 0);
    std::string shown = Drain(master);
    std::string line;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(result[0], buffer, sizeof buffer)) > 0) {
        line.append(buffer, static_cast<size_t>(n));
    }
    close(result[0]);
    close(master);
    return {line, shown};
}

TEST(StandardConsoleTest, ReadsASecretWithoutEchoingIt) {
    auto [line, shown] = ReadFromTerminal(false, "hunter2\n");
    EXPECT_EQ(line, "tty:hunter2");
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
}

TEST(StandardConsoleTest, EchoesAnOrdinaryAnswer) {
    auto [line, shown] = ReadFromTerminal(true, "/srv/data\n");
    EXPECT_EQ(line, "tty:/srv/data");
    EXPECT_NE(shown.find("/srv/data"), std::string::npos) << shown;
}

TEST(StandardConsoleTest, IsNotInteractiveWithoutATerminal) {
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        std::optional<std::string> got = StandardConsole().ReadLine(true);
        char answer[2] = {StandardConsole().IsInteractive() ? 'y' : 'n', got ? 'l' : 'e'};
        (void)!write(result[1], answer, 2);
        _exit(0);
    }
    close(result[1]);
    char answer[2] = {};
    EXPECT_EQ(read(result[0], answer, 2), 2);
    waitpid(child, nullptr, 0);
    close(result[0]);
    EXPECT_EQ(std::string(answer, 2), "ne");
}

}  // namespace
}  // namespace platform::ui
