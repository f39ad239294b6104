/*
 * Checks the dialogs through a fake console that hands out scripted answers and records the output
 * and the echo setting of each read. The tests compare whole outputs, so they pin down the exact
 * prompts and spacing as well as the results. They cover messages, questions with and without a
 * terminal, accelerator letters, and input boxes that are answered, cancelled or refused.
 */
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include "platform/ui/tests/fake_console.h"

namespace platform::ui {
namespace {

using testing::ConsoleScope;
using testing::FakeConsole;

TEST(DialogsTest, MessagesAreHeadedByTheirTypesCaption) {
    FakeConsole console;
    ConsoleScope scope(console);
    struct Case {
        TMsgDlgType type;
        const char* expected;
    } cases[] = {
        {TMsgDlgType::mtWarning, "Warning: Unable to open.\n"},
        {TMsgDlgType::mtError, "Error: Unable to open.\n"},
        {TMsgDlgType::mtInformation, "Information: Unable to open.\n"},
        {TMsgDlgType::mtConfirmation, "Confirm: Unable to open.\n"},
        {TMsgDlgType::mtCustom, "Unable to open.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The output builds up over calls, so it is emptied before each case is compared as a
        // whole.
        console.Output.clear();
        EXPECT_EQ(MessageDlg(u"Unable to open.", c.type, {TMsgDlgBtn::mbOK}), TModalResult::mrOk);
        EXPECT_EQ(console.Output, c.expected);
    }
    EXPECT_TRUE(console.EchoOfReads.empty()) << "an OK box asks nothing";
}

TEST(DialogsTest, AnOkBoxNeedsNoTerminal) {
    FakeConsole console;
    // The box must not depend on a terminal: with OK as its only button, the refusal for
    // unanswerable questions does not apply.
    console.Interactive = false;
    ConsoleScope scope(console);
    EXPECT_EQ(MessageDlg(u"done", TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}),
              TModalResult::mrOk);
    EXPECT_EQ(console.Output, "Information: done\n");
}

TEST(DialogsTest, AQuestionIsAnsweredByTheLetterAfterTheAmpersand) {
    FakeConsole console;
    ConsoleScope scope(console);
    TDialogTexts german;
    german.Yes = u"&Ja";
    german.No = u"&Nein";
    german.Confirm = u"Bestätigen";
    SetDialogTexts(german);
    // The first answer has leading blanks and a small letter, so it passes only if blanks are
    // skipped and case is folded. The second is left for the second dialog.
    console.Answers = {"  j", "n"};
    EXPECT_EQ(MessageDlg(u"Weiter?", TMsgDlgType::mtConfirmation,
                         {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
              TModalResult::mrYes);
    // Compared between the two dialogs, while the output holds only the first. The "&" marks must
    // be gone from the choices.
    EXPECT_EQ(console.Output, "Bestätigen: Weiter?\n[Ja/Nein] ");
    EXPECT_EQ(MessageDlg(u"Weiter?", TMsgDlgType::mtConfirmation,
                         {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
              TModalResult::mrNo);
}

TEST(DialogsTest, AnUnknownAnswerIsAskedAgainAndTheEndOfInputGivesUp) {
    FakeConsole console;
    ConsoleScope scope(console);
    // "x" matches no button and "" is blank, so both lead to another round and only "Y" ends the
    // dialog.
    console.Answers = {"x", "", "Y"};
    EXPECT_EQ(MessageDlg(u"Go?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
              TModalResult::mrYes);
    // The message appears once and the choices three times, once for each answer read.
    EXPECT_EQ(console.Output, "Confirm: Go?\n[Yes/No] [Yes/No] [Yes/No] ");

    // nullopt plays the end of input. Cancel must win here although No stands before it in the
    // list.
    console.Answers = {std::nullopt};
    EXPECT_EQ(MessageDlg(u"Go?", TMsgDlgType::mtConfirmation,
                         {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}),
              TModalResult::mrCancel);
    // Without Cancel on offer the same end of input must fall back to No.
    console.Answers = {std::nullopt};
    EXPECT_EQ(MessageDlg(u"Go?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
              TModalResult::mrNo);
}

TEST(DialogsTest, WithoutATerminalAQuestionTakesTheAssumedAnswerOrRaises) {
    FakeConsole console;
    console.Interactive = false;
    ConsoleScope scope(console);
    EXPECT_THROW(MessageDlg(u"Go?", TMsgDlgType::mtConfirmation,
                            {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
                 ENoTerminal);
    // Shows that the refusal comes before the message is written, not after.
    EXPECT_EQ(console.Output, "") << "nothing is shown before the refusal";

    SetAssumedAnswer(TModalResult::mrNo);
    EXPECT_EQ(MessageDlg(u"Go?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}),
              TModalResult::mrNo);
    // An assumed answer still leaves the message in the output, but no list of choices, since
    // nobody is asked.
    EXPECT_EQ(console.Output, "Confirm: Go?\n");
    EXPECT_TRUE(console.EchoOfReads.empty());
}

TEST(DialogsTest, AcceleratorLetters) {
    // The cases cover a mark at the start and inside a word, no mark, a doubled "&" before a real
    // one, an empty text, and a final "&" that marks nothing.
    struct Case {
        std::u16string_view text;
        char16_t letter;
    } cases[] = {
        {u"&Yes", u'Y'}, {u"N&ein", u'e'}, {u"OK", u'O'}, {u"&&Both &x", u'x'}, {u"", u'\0'},
        {u"End&", u'E'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AcceleratorOf(c.text), c.letter);
    }
}

TEST(DialogsTest, InputBoxesPromptAndHideSecrets) {
    FakeConsole console;
    ConsoleScope scope(console);
    console.Answers = {"/srv/qvn", "s3cret"};
    EXPECT_EQ(InputBox(u"Database Location", u"Please enter a location for the database:", u""),
              u"/srv/qvn");
    EXPECT_EQ(InputQuery(u"Database Password", u"Please enter the database password:", true),
              std::optional<std::u16string>(u"s3cret"));
    // Neither caption appears, and each prompt has gained one space. The prompts run together
    // because the fake's output holds only what the dialogs write, not the typed line end.
    EXPECT_EQ(console.Output,
              "Please enter a location for the database: Please enter the database password: ");
    // One entry for each read, in order: the plain box echoes and the secret one does not.
    EXPECT_EQ(console.EchoOfReads, (std::deque<bool>{true, false}));
}

TEST(DialogsTest, ACancelledInputBoxGivesItsDefaultWhichIsNeverShown) {
    FakeConsole console;
    ConsoleScope scope(console);
    // The two answers look alike but differ in meaning: nullopt cancels and gives the default,
    // while "" is an empty answer and must be returned as such.
    console.Answers = {std::nullopt, ""};
    EXPECT_EQ(InputBox(u"Database Password", u"Password:", u"secret-default"), u"secret-default");
    EXPECT_EQ(InputBox(u"Database Password", u"Password:", u"secret-default"), u"");
    EXPECT_EQ(console.Output.find("secret-default"), std::string::npos);
}

TEST(DialogsTest, InputBoxesRaiseWithoutATerminal) {
    FakeConsole console;
    console.Interactive = false;
    ConsoleScope scope(console);
    SetAssumedAnswer(TModalResult::mrYes);  // answers questions, never input boxes
    EXPECT_THROW(InputBox(u"Location", u"Where?", u"x"), ENoTerminal);
    // No read was recorded, so the box refused before it tried to take any input.
    EXPECT_TRUE(console.EchoOfReads.empty());
}

}  // namespace
}  // namespace platform::ui
