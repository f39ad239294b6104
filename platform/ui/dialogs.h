#pragma once
// Message dialogs and input boxes of the command-line programs.
//
// A message dialog becomes lines on the console headed by its caption ("Warning: ...",
// "Error: ..."); a dialog whose only button is OK returns at once. A question (any other set of
// buttons) is asked on an interactive console and answered by a button's accelerator letter (the
// letter after "&" in its text, else its first letter); without one, the answer set with
// `SetAssumedAnswer` is taken (the programs' --assume-yes / --assume-no), and with none set the
// question cannot be asked and raises `ENoTerminal`.
//
// An input box is a prompt on an interactive console; the answer is read from standard input
// (without echo for secrets). Without an interactive console it raises `ENoTerminal`.
//
// The captions and button texts come from one table (`TDialogTexts`) that a program replaces
// with its translated texts at start-up (`SetDialogTexts`); the defaults are English.
//
// Uses console.h; used by the programs (apps/*) and product/dialogs. Main thread only.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exception.h"

namespace platform::ui {

// A question or input box that needs a user while there is none (standard input is no terminal
// and no answer was assumed).
class ENoTerminal : public Exception {
public:
    using Exception::Exception;
};

enum class TMsgDlgType {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
};

enum class TMsgDlgBtn {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbClose = 4,
};

// The result of a dialog: the button chosen.
enum class TModalResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
};

// The nine texts dialogs show: the captions of the four dialog types and the five button texts.
// Button texts may carry an "&" before their accelerator letter.
struct TDialogTexts {
    std::u16string Warning = u"Warning";
    std::u16string Error = u"Error";
    std::u16string Information = u"Information";
    std::u16string Confirm = u"Confirm";
    std::u16string Yes = u"&Yes";
    std::u16string No = u"&No";
    std::u16string OK = u"OK";
    std::u16string Cancel = u"Cancel";
    std::u16string Close = u"&Close";
};

const TDialogTexts& DialogTexts();
void SetDialogTexts(TDialogTexts texts);
// Back to the English defaults.
void ResetDialogTexts();

// The caption of a dialog type (empty for mtCustom) and the text of a button.
std::u16string DialogCaption(TMsgDlgType type);
std::u16string ButtonText(TMsgDlgBtn button);
// The accelerator letter of a button text: the character after the first "&" that is not
// doubled, else the first character; 0 for an empty text.
char16_t AcceleratorOf(std::u16string_view text);

// The answer questions get when no user can be asked (nullopt: raise ENoTerminal).
void SetAssumedAnswer(std::optional<TModalResult> answer);
std::optional<TModalResult> AssumedAnswer();

// Shows a message dialog and returns the button chosen. With only mbOK (or no button) it shows
// the text and returns mrOk. Raises ENoTerminal for a question nobody can answer; an end of
// input while asking answers Cancel when offered, else No, else the last button.
TModalResult MessageDlg(std::u16string_view text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons);
// The same under a caption of the caller's (mtCustom's form).
TModalResult MessageDlgCaption(std::u16string_view caption, std::u16string_view text,
                               TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons);
// A plain message under no caption.
void ShowMessage(std::u16string_view text);

// Asks for a line: shows the prompt (the caption is not shown) and returns the answer, or
// nullopt when the user ended the input (cancelled). With `secret` the answer is not echoed.
// Defaults are never shown: the caller decides what an empty answer means. Raises ENoTerminal
// when standard input is no terminal.
std::optional<std::u16string> InputQuery(std::u16string_view caption, std::u16string_view prompt,
                                         bool secret = false);
// The platform's input box: the answer, or `defaultValue` when the user cancelled.
std::u16string InputBox(std::u16string_view caption, std::u16string_view prompt,
                        std::u16string_view defaultValue);

}  // namespace platform::ui
