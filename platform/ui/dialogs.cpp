/*
 * Turns message dialogs and input boxes into text on the current console and reads the answers
 * back from it. A message dialog first decides whether its buttons make a question, then refuses,
 * shows the message, and takes either the assumed answer or one typed by the user. The caption and
 * button texts come from a shared table, which also supplies the letters that answers are matched
 * against, so replacing the table changes both what is shown and what is accepted. The table and
 * the assumed answer last for the whole process and have no locking.
 */
#include "platform/ui/dialogs.h"

#include <algorithm>
#include <utility>

#include "platform/text/unicode.h"
#include "platform/ui/console.h"

namespace platform::ui {

namespace {

// Being local to the function, the table is built at first use, so it is ready even for a call
// made during static initialisation.
TDialogTexts& Texts() {
    static TDialogTexts texts;
    return texts;
}

std::optional<TModalResult>& Assumed() {
    static std::optional<TModalResult> answer;
    return answer;
}

TModalResult ResultOf(TMsgDlgBtn button) {
    switch (button) {
        case TMsgDlgBtn::mbYes: return TModalResult::mrYes;
        case TMsgDlgBtn::mbNo: return TModalResult::mrNo;
        case TMsgDlgBtn::mbOK: return TModalResult::mrOk;
        case TMsgDlgBtn::mbCancel: return TModalResult::mrCancel;
        case TMsgDlgBtn::mbClose: return TModalResult::mrClose;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new button lacks a case.
    return TModalResult::mrNone;
}

// A button text as the console shows it: without its "&" marks ("&&" stands for one "&").
std::u16string WithoutAccelerator(std::u16string_view text) {
    std::u16string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        // A mark is dropped and the character after it kept, whatever it is: "&&Both &x" shows as
        // "&Both x". An "&" at the very end has nothing to mark and stays.
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        shown.push_back(text[i]);
    }
    return shown;
}

// Folds a to z only. Any other letter, such as "ä", must be typed in the same case as in the
// button text.
char16_t FoldLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Writes "Caption: text" (or the text alone under an empty caption), ending with a line end.
void WriteMessage(TConsole& console, std::u16string_view caption, std::u16string_view text) {
    std::u16string shown;
    if (!caption.empty()) {
        shown.append(caption);
        shown.append(u": ");
    }
    shown.append(text);
    // Adds a line end only where the text lacks one, so a text that brings its own does not leave
    // a blank line.
    if (shown.empty() || shown.back() != u'\n') {
        shown.push_back(u'\n');
    }
    console.Write(text::U8(shown));
}

// The answer a user gives up with (end of input): Cancel, else No, else the last button.
TModalResult GivenUp(const std::vector<TMsgDlgBtn>& buttons) {
    for (TMsgDlgBtn preferred : {TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbNo}) {
        if (std::find(buttons.begin(), buttons.end(), preferred) != buttons.end()) {
            return ResultOf(preferred);
        }
    }
    // `back()` needs at least one button. `Ask` is called only for a question, which has one.
    return ResultOf(buttons.back());
}

TModalResult Ask(TConsole& console, const std::vector<TMsgDlgBtn>& buttons) {
    std::u16string choices = u"[";
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) {
            choices.push_back(u'/');
        }
        choices.append(WithoutAccelerator(ButtonText(buttons[i])));
    }
    choices.append(u"] ");
    for (;;) {
        console.Write(text::U8(choices));
        std::optional<std::string> line = console.ReadLine(true);
        if (!line) {
            // The user's line end never came, so this moves the terminal off the prompt line.
            console.Write("\n");
            return GivenUp(buttons);
        }
        std::u16string answer = text::U16(*line);
        auto first = std::find_if(answer.begin(), answer.end(),
                                  [](char16_t c) { return c != u' ' && c != u'\t'; });
        // A blank answer chooses nothing, as there is no default button; the choices are written
        // again.
        if (first == answer.end()) {
            continue;
        }
        // Only the first character that is not blank counts, so "yikes" answers "&Yes". When two
        // buttons share a letter, the one offered first wins. No match goes back to the prompt.
        for (TMsgDlgBtn button : buttons) {
            if (FoldLetter(AcceleratorOf(ButtonText(button))) == FoldLetter(*first)) {
                return ResultOf(button);
            }
        }
    }
}

}  // namespace

const TDialogTexts& DialogTexts() { return Texts(); }
// Replaces the contents, not the object, so a reference from `DialogTexts` stays valid and sees
// the new texts.
void SetDialogTexts(TDialogTexts texts) { Texts() = std::move(texts); }
void ResetDialogTexts() { Texts() = TDialogTexts{}; }

std::u16string DialogCaption(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning: return Texts().Warning;
        case TMsgDlgType::mtError: return Texts().Error;
        case TMsgDlgType::mtInformation: return Texts().Information;
        case TMsgDlgType::mtConfirmation: return Texts().Confirm;
        case TMsgDlgType::mtCustom: return {};
    }
    return {};
}

std::u16string ButtonText(TMsgDlgBtn button) {
    switch (button) {
        case TMsgDlgBtn::mbYes: return Texts().Yes;
        case TMsgDlgBtn::mbNo: return Texts().No;
        case TMsgDlgBtn::mbOK: return Texts().OK;
        case TMsgDlgBtn::mbCancel: return Texts().Cancel;
        case TMsgDlgBtn::mbClose: return Texts().Close;
    }
    return {};
}

char16_t AcceleratorOf(std::u16string_view text) {
    // Stops before the last character, as an "&" there marks nothing: "End&" falls through to its
    // first letter, "E". In "&&Both &x" the doubled pair is stepped over as one and "x" is found.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'&') {
            if (text[i + 1] != u'&') {
                return text[i + 1];
            }
            ++i;  // "&&" is a literal "&".
        }
    }
    return text.empty() ? u'\0' : text.front();
}

void SetAssumedAnswer(std::optional<TModalResult> answer) { Assumed() = answer; }
std::optional<TModalResult> AssumedAnswer() { return Assumed(); }

TModalResult MessageDlg(std::u16string_view text, TMsgDlgType type,
                        std::initializer_list<TMsgDlgBtn> buttons) {
    // The type has done its work once the caption is looked up; the callee ignores it.
    return MessageDlgCaption(DialogCaption(type), text, type, buttons);
}

TModalResult MessageDlgCaption(std::u16string_view caption, std::u16string_view text,
                               TMsgDlgType /*type*/, std::initializer_list<TMsgDlgBtn> buttons) {
    TConsole& console = CurrentConsole();
    std::vector<TMsgDlgBtn> offered(buttons);
    // An empty button list is no question either, so it returns mrOk and `Ask` never sees an empty
    // list.
    bool question = std::any_of(offered.begin(), offered.end(),
                                [](TMsgDlgBtn b) { return b != TMsgDlgBtn::mbOK; });
    if (question && !console.IsInteractive() && !Assumed()) {
        // Raised before anything is shown, so the caller reports one clear error.
        throw ENoTerminal(u"A question needs an answer but standard input is not a terminal: " +
                          std::u16string(text));
    }
    WriteMessage(console, caption, text);
    if (!question) {
        return TModalResult::mrOk;
    }
    if (!console.IsInteractive()) {
        // The check above has ruled out an unset answer. On an interactive console this branch is
        // not taken: the user is asked even when an answer is assumed.
        return *Assumed();
    }
    return Ask(console, offered);
}

void ShowMessage(std::u16string_view text) { WriteMessage(CurrentConsole(), {}, text); }

std::optional<std::u16string> InputQuery(std::u16string_view /*caption*/,
                                         std::u16string_view prompt, bool secret) {
    TConsole& console = CurrentConsole();
    // The assumed answer is not consulted here: it is a button result and cannot stand for a line
    // of text.
    if (!console.IsInteractive()) {
        throw ENoTerminal(u"An answer is needed but standard input is not a terminal: " +
                          std::u16string(prompt));
    }
    std::u16string shown(prompt);
    // Separates the prompt from the typed answer: "Where?" is shown as "Where? ", while a prompt
    // that ends in a space stays as it is.
    if (shown.empty() || shown.back() != u' ') {
        shown.push_back(u' ');
    }
    console.Write(text::U8(shown));
    std::optional<std::string> line = console.ReadLine(!secret);
    if (!line) {
        console.Write("\n");
        return std::nullopt;
    }
    return text::U16(*line);
}

std::u16string InputBox(std::u16string_view caption, std::u16string_view prompt,
                        std::u16string_view defaultValue) {
    std::optional<std::u16string> answer = InputQuery(caption, prompt);
    // Only a cancelled prompt gives the default; an empty line is an answer and comes back empty.
    return answer ? *answer : std::u16string(defaultValue);
}

}  // namespace platform::ui
