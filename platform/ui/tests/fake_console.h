#pragma once
// A console for tests: records what is written and answers reads from a script.

#include <deque>
#include <optional>
#include <string>

#include "platform/ui/console.h"
#include "platform/ui/dialogs.h"

namespace platform::ui::testing {

class FakeConsole : public TConsole {
public:
    bool Interactive = true;
    bool TerminalOutput = false;
    std::string Output;
    std::deque<std::optional<std::string>> Answers;  // nullopt: end of input
    std::deque<bool> EchoOfReads;

    bool IsInteractive() const override { return Interactive; }
    bool IsTerminalOutput() const override { return TerminalOutput; }
    void Write(std::string_view utf8) override { Output.append(utf8); }
    std::optional<std::string> ReadLine(bool echo) override {
        EchoOfReads.push_back(echo);
        if (Answers.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
};

// Makes a fake the dialog layer's console for one test and restores the defaults afterwards.
class ConsoleScope {
public:
    explicit ConsoleScope(FakeConsole& console) { SetConsole(&console); }
    ~ConsoleScope() {
        SetConsole(nullptr);
        SetAssumedAnswer(std::nullopt);
        ResetDialogTexts();
    }
};

}  // namespace platform::ui::testing
