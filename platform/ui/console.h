#pragma once
// The terminal edge of the command-line programs: where their dialogs, prompts and progress go.
//
// `TConsole` is the one seam between the dialog layer (dialogs.h, progress.h) and the process's
// standard streams: the programs use `StandardConsole()` (standard input for answers, standard
// error for everything shown); tests substitute a console of their own with `SetConsole`.
// Texts cross this edge in UTF-8.
//
// Not thread-safe: the programs talk to the user from their main thread only.

#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

class TConsole {
public:
    virtual ~TConsole() = default;

    // True when answers can be asked for: standard input is a terminal.
    virtual bool IsInteractive() const = 0;
    // True when output goes to a terminal, so that a progress bar may redraw its line.
    virtual bool IsTerminalOutput() const = 0;
    // Writes text to the user (standard error), unbuffered.
    virtual void Write(std::string_view utf8) = 0;
    // Reads one line without its line end; nullopt at end of input (the user cancelled). With
    // `echo` false the typed characters are not shown (passwords); the line end is then echoed.
    virtual std::optional<std::string> ReadLine(bool echo) = 0;
};

// The process's console over standard input and standard error.
TConsole& StandardConsole();

// The console the dialog layer uses (the standard one unless a test set another).
TConsole& CurrentConsole();
// Sets the console the dialog layer uses; nullptr restores the standard one. The caller keeps
// ownership and must restore before the console dies.
void SetConsole(TConsole* console);

}  // namespace platform::ui
