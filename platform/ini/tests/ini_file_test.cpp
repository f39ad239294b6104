/*
 * Pins down how TIniFile parses, edits and saves INI text. Most tests work in memory, feeding text
 * through SetText and comparing Text byte for byte after edits; the last one goes through real
 * files in a temporary folder. Together they fix the rules the registry layer builds on: names
 * match without regard to case, untouched lines survive a rewrite, and input that would break the
 * line structure is refused with EIniFileError.
 */
#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>

#include "platform/ini/tests/temp_folder.h"

namespace platform {
namespace {

// Each oddity here has a check below: spaces around a name and value, both quote styles, a comment
// between entries, a line without an equals sign, an empty section, a repeated section in other
// case, and non-ASCII names.
constexpr const char* kSample =
    "; settings written by hand\n"
    "\n"
    "[General]\n"
    "Name = Quorvane \n"
    "Quoted=\" Due at %D \"\n"
    "Single='x'\n"
    "Path=C:\\Data\\Fleet\n"
    "# a note inside the section\n"
    "NoEquals line\n"
    "\n"
    "[Empty]\n"
    "[general]\n"
    "Name=second section ignored\n"
    "[Ümlaut]\n"
    "Schlüssel=Wert\n";

TEST(IniFileTest, ReadsValuesIgnoringCaseAndQuotes) {
    TIniFile ini;
    ini.SetText(kSample);
    EXPECT_EQ(ini.ReadString(u"general", u"NAME"), u"Quorvane");
    // Quotes are stripped but the spaces inside them stay, whereas the unquoted Name above loses
    // its trailing space.
    EXPECT_EQ(ini.ReadString(u"General", u"Quoted"), u" Due at %D ");
    EXPECT_EQ(ini.ReadString(u"General", u"Single"), u"x");
    EXPECT_EQ(ini.ReadString(u"General", u"Path"), u"C:\\Data\\Fleet");
    EXPECT_EQ(ini.ReadString(u"General", u"Missing", u"dflt"), u"dflt");
    // Case folding has to reach beyond ASCII for this to match [Ümlaut] and Schlüssel.
    EXPECT_EQ(ini.ReadString(u"ÜMLAUT", u"SCHLÜSSEL"), u"Wert");
    EXPECT_FALSE(ini.ValueExists(u"General", u"NoEquals line"));
    EXPECT_TRUE(ini.SectionExists(u"EMPTY"));
    EXPECT_FALSE(ini.SectionExists(u"Nowhere"));
    // [General] and [general] count as one section, listed once in its first spelling; the values
    // of the second are not read.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::u16string>{u"General", u"Empty", u"Ümlaut"}));
    EXPECT_EQ(ini.ReadSection(u"General"),
              (std::vector<std::u16string>{u"Name", u"Quoted", u"Single", u"Path"}));
}

TEST(IniFileTest, RewriteKeepsCommentsBlankLinesAndUntouchedLines) {
    TIniFile ini;
    ini.SetText(kSample);
    // Loading alone must change nothing, not even the spaces around the equals sign in the Name
    // line.
    EXPECT_EQ(ini.Text(), kSample);

    // The entry is replaced where it stands and takes the spelling of the call, so "Name =
    // Quorvane " becomes "name=New".
    ini.WriteString(u"GENERAL", u"name", u"New");
    // Outer spaces would be trimmed on reading, so the value is stored in quotes. The new line
    // goes after Path, the last entry, and ahead of the comment.
    ini.WriteString(u"General", u"Added", u" padded ");
    ini.WriteString(u"Empty", u"First", u"1");
    // A value that already has quotes gets a second pair; reading strips one pair, which gives
    // back the original text.
    ini.WriteString(u"Fresh", u"Key", u"\"quoted\"");
    const std::string expected =
        "; settings written by hand\n"
        "\n"
        "[General]\n"
        "name=New\n"
        "Quoted=\" Due at %D \"\n"
        "Single='x'\n"
        "Path=C:\\Data\\Fleet\n"
        "Added=\" padded \"\n"
        "# a note inside the section\n"
        "NoEquals line\n"
        "\n"
        "[Empty]\n"
        "First=1\n"
        "[general]\n"
        "Name=second section ignored\n"
        "[Ümlaut]\n"
        "Schlüssel=Wert\n"
        "\n"
        "[Fresh]\n"
        "Key=\"\"quoted\"\"\n";
    EXPECT_EQ(ini.Text(), expected);

    TIniFile reread;
    reread.SetText(ini.Text());
    EXPECT_EQ(reread.ReadString(u"General", u"Added"), u" padded ");
    EXPECT_EQ(reread.ReadString(u"Fresh", u"Key"), u"\"quoted\"");

    reread.DeleteKey(u"general", u"ADDED");
    reread.EraseSection(u"fresh");
    reread.EraseSection(u"Empty");
    EXPECT_FALSE(reread.ValueExists(u"General", u"Added"));
    EXPECT_FALSE(reread.SectionExists(u"Fresh"));
    // Erasing works without regard to case too, and the remaining sections keep their order.
    EXPECT_EQ(reread.ReadSections(), (std::vector<std::u16string>{u"General", u"Ümlaut"}));
}

TEST(IniFileTest, KeepsCrLfAndByteOrderMarkAndReplacesInvalidUtf8) {
    TIniFile ini;
    // The byte 0xFF is never valid in UTF-8. It reads as U+FFFD and is written back as EF BF BD,
    // so that byte is not preserved, while the byte order mark is.
    ini.SetText("\xEF\xBB\xBF[S]\r\nA=1\r\nB=bad\xFF\r\n");
    EXPECT_EQ(ini.ReadString(u"S", u"A"), u"1");
    EXPECT_EQ(ini.ReadString(u"S", u"B"), u"bad\uFFFD");
    // The added line must end in CR LF like the rest of the text.
    ini.WriteString(u"S", u"C", u"3");
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[S]\r\nA=1\r\nB=bad\xEF\xBF\xBD\r\nC=3\r\n");
}

TEST(IniFileTest, RefusesNamesAndValuesThatWouldChangeTheFileStructure) {
    TIniFile ini;
    // If the line break were let through, the rest of the value would be read as a section header
    // of its own.
    EXPECT_THROW(ini.WriteString(u"S", u"K", u"line\r\n[Injected]"), EIniFileError);
    // Written out, this name would read back as the key K with the value "V=x".
    EXPECT_THROW(ini.WriteString(u"S", u"K=V", u"x"), EIniFileError);
    EXPECT_THROW(ini.WriteString(u"S", u"", u"x"), EIniFileError);
    EXPECT_THROW(ini.WriteString(u"S", u"[K", u"x"), EIniFileError);
    EXPECT_THROW(ini.WriteString(u"S]x", u"K", u"x"), EIniFileError);
    EXPECT_THROW(ini.WriteString(u"S\n", u"K", u"x"), EIniFileError);
    // A refused write leaves no trace, not even the header of the section it would have created.
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniFileTest, FileRoundTripAndMissingFile) {
    testing::TempFolder folder;
    TIniFile missing(folder.File("none.ini"));
    // A missing file is not an error when loading; Loaded tells it apart from a file that is
    // merely empty.
    EXPECT_FALSE(missing.Loaded());
    EXPECT_TRUE(missing.ReadSections().empty());

    folder.Write("a.ini", "[S]\nK=V\n");
    TIniFile ini(folder.File("a.ini"));
    EXPECT_TRUE(ini.Loaded());
    ini.WriteString(u"S", u"New", u"Wert ü");
    ini.UpdateFile();
    EXPECT_EQ(folder.Read("a.ini"), "[S]\nK=V\nNew=Wert ü\n");

    EXPECT_THROW(TIniFile{folder.Path.string()}, EIniFileError);  // a folder, not a file

    TIniFile nameless;
    EXPECT_THROW(nameless.UpdateFile(), EIniFileError);
    // Construction succeeds because the file is simply absent; only saving fails, as UpdateFile
    // does not create the parent folders.
    TIniFile unwritable(folder.File("no/such/folder.ini"));
    EXPECT_THROW(unwritable.UpdateFile(), EIniFileError);
}

}  // namespace
}  // namespace platform
