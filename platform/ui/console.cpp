/*
 * Connects the dialog layer to the process's standard streams through unbuffered system calls, and
 * holds the pointer that can put another console in their place. Callers go through
 * `CurrentConsole`, which looks at that pointer on each call, so a replacement takes effect from
 * the next call on.
 */
#include "platform/ui/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform::ui {

namespace {

class TStandardConsole final : public TConsole {
public:
    bool IsInteractive() const override { return isatty(STDIN_FILENO) == 1; }
    bool IsTerminalOutput() const override { return isatty(STDERR_FILENO) == 1; }

    void Write(std::string_view utf8) override {
        while (!utf8.empty()) {
            // A write may accept only part of the text; the loop drops what was taken and sends
            // the rest.
            ssize_t written = ::write(STDERR_FILENO, utf8.data(), utf8.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;  // Nowhere left to report to.
            }
            utf8.remove_prefix(static_cast<size_t>(written));
        }
    }

    std::optional<std::string> ReadLine(bool echo) override {
        // Echo is switched off only around the read and restored whatever happens, so a
        // password prompt never leaves the terminal silent.
        termios saved{};
        bool restore = false;
        if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // With ECHO off, ECHONL still shows the line end, so the next output starts on a new
            // line.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also discards input typed but not yet read. `restore` is set only when the
            // change succeeded, so unsaved settings are never written back.
            restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
        std::string line;
        bool gotAny = false;
        bool ended = false;
        for (;;) {
            char c = 0;
            // Reading one byte at a time takes nothing beyond the line end, which leaves later
            // lines for the next reader.
            ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ended = true;
                break;
            }
            gotAny = true;
            if (c == '\n') {
                break;
            }
            line.push_back(c);
        }
        if (restore) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        }
        // A last line without a line end still counts as an answer; only an end before the first
        // byte gives nullopt. A bare line end gives an empty string.
        if (ended && !gotAny) {
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
};

TConsole* gConsole = nullptr;

}  // namespace

TConsole& StandardConsole() {
    static TStandardConsole console;
    return console;
}

TConsole& CurrentConsole() { return gConsole != nullptr ? *gConsole : StandardConsole(); }

void SetConsole(TConsole* console) { gConsole = console; }

}  // namespace platform::ui
