/*
 * Checks the dialog texts built from the resource strings, first with the English defaults and
 * then with a German language file applied. The second test goes the way a program does: register
 * the strings, start the localizer, load the captions, then read them back from the dialog layer.
 * Each test registers with a repository of its own.
 */
#include "product/dialogs/dialog_captions.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/ini/localizer.h"
#include "product/strings/resource_strings.h"

namespace qvn {
namespace {

TEST(DialogCaptionsTest, EnglishDefaults) {
    platform::TResourceStringsRepository repository;
    // Besides registering the rows, this selects the table that LoadResString reads.
    TCustomResourceStrings registration(TProductProgram::QVNMigrator, repository);
    platform::ui::TDialogTexts texts = ProductDialogTexts();
    EXPECT_EQ(texts.Warning, u"Warning");
    EXPECT_EQ(texts.Error, u"Error");
    EXPECT_EQ(texts.Information, u"Information");
    EXPECT_EQ(texts.Confirm, u"Confirm");
    EXPECT_EQ(texts.Yes, u"&Yes");
    EXPECT_EQ(texts.No, u"&No");
    EXPECT_EQ(texts.OK, u"OK");
    EXPECT_EQ(texts.Cancel, u"Cancel");
    EXPECT_EQ(texts.Close, u"&Close");
}

TEST(DialogCaptionsTest, TranslatedTextsAreShapedAndApplied) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qvn_dialogs_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "German.ini") << "[1031]\n"
                                            "RSWarning=Warnung\n"
                                            "RSError=  Fehler %S \n"  // no colon
                                            "RSYes=Ja\n"
                                            "RSNo=Nein\n"
                                            "RSBtnOK=&OK\n"
                                            "RSBtnCancel=Ab&brechen\n"
                                            "RSBtnClose=&Schließen\n";
    platform::TResourceStringsRepository repository;
    {
        TCustomResourceStrings registration(TProductProgram::QVNTray, repository);
        platform::TLocalizer localizer(repository);
        // Has to come before LoadDialogCaptions, which takes the texts as they stand at that
        // moment.
        StartLocalizer(localizer, std::u16string(folder.u16string()), u"German");
        LoadDialogCaptions();
        const platform::ui::TDialogTexts& texts = platform::ui::DialogTexts();
        EXPECT_EQ(texts.Warning, u"Warnung");
        // With no colon the first removal changes nothing; taking out "%S" leaves blanks that the
        // trim drops.
        EXPECT_EQ(texts.Error, u"Fehler");
        EXPECT_EQ(texts.Yes, u"&Ja");
        EXPECT_EQ(texts.No, u"&Nein");
        EXPECT_EQ(texts.OK, u"OK");
        // An "&" inside the word goes too: "Ab&brechen" becomes "Abbrechen".
        EXPECT_EQ(texts.Cancel, u"Abbrechen");
        EXPECT_EQ(texts.Close, u"&Schließen");
        // The file has no RSInfo, so the English default stays.
        EXPECT_EQ(texts.Information, u"Information");
        EXPECT_EQ(platform::ui::DialogCaption(platform::ui::TMsgDlgType::mtWarning), u"Warnung");
    }
    // The installed texts outlive the block above, so they are reset for the tests that follow.
    platform::ui::ResetDialogTexts();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qvn
