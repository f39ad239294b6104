/*
 * Checks the parts of the install procedure that need no runner: the version test, SQL quoting,
 * the root and folder paths, and the password settings. The first three are plain functions fed
 * from tables or literals. The password test uses a fixture that points the settings at a file in
 * a temporary folder, which it rewrites between reads.
 */
#include "apps/installer/db_install.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/base/exception.h"
#include "platform/ini/tests/temp_folder.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

TEST(DbInstallTest, TheVersionChoosesTheLoginFromTwelveOn) {
    struct Case {
        std::u16string_view version;
        bool later;
    } cases[] = {
        {u"12", true},  {u"013", true},  {u"100", true}, {u"", false},
        {u"11", false}, {u"-12", false}, {u"0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.version));
        EXPECT_EQ(IsVersion12OrLater(c.version), c.later);
    }
    try {
        IsVersion12OrLater(u"12a");
        // Reached only when nothing was raised; without it an accepted "12a" would pass unnoticed.
        FAIL() << "12a accepted";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'12a' is not a valid integer value");
    }
}

TEST(DbInstallTest, ValuesBecomeLiteralsWithTheirQuotesDoubled) {
    EXPECT_EQ(SqlString(u"/r/it's/DATA"), u"'/r/it''s/DATA'");
    // Two quotes are doubled to four, and the enclosing pair makes six.
    EXPECT_EQ(SqlString(u"''"), u"''''''");
    EXPECT_EQ(SqlString(u""), u"''");
}

TEST(DbInstallTest, TheRootIsAbsoluteWithoutATrailingSlash) {
    // Relative arguments depend on where the test is started, so their expected values are built
    // from the current folder.
    const std::u16string current = platform::text::U16(std::filesystem::current_path().string());
    struct Case {
        std::u16string_view argument;
        std::u16string expected;
    } cases[] = {
        {u"/r", u"/r"},
        {u"/r/", u"/r"},
        {u"/r//", u"/r"},
        {u"/", u"/"},
        {u"", u""},
        {u"inst", current + u"/inst"},
        {u"inst/", current + u"/inst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.argument));
        EXPECT_EQ(InstallRoot(c.argument), c.expected);
    }
    EXPECT_EQ(InstallFolder(u"/r", u"CONFIG"), u"/r/CONFIG");
    EXPECT_EQ(InstallFolder(u"/", u"CONFIG"), u"/CONFIG");
}

// The variable has to be set before `ReadInstallPasswords` is called, and is removed afterwards so
// that later tests in the process do not read a deleted folder's file.
class InstallPasswordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QVN_INSTALLATION_FILE", Folder.File("installation.ini").c_str(), 1);
    }
    void TearDown() override { unsetenv("QVN_INSTALLATION_FILE"); }

    platform::testing::TempFolder Folder;
};

TEST_F(InstallPasswordsTest, ComeFromTheInstallationKeyElseTheDefaults) {
    // Nothing has been written to the folder yet, so this reads a file that does not exist.
    TInstallPasswords passwords = ReadInstallPasswords();
    EXPECT_EQ(passwords.KRD, u"tovrask") << "no installation file";
    EXPECT_EQ(passwords.Administrator, u"Kesprul");

    // The quote in k'rd comes back single: doubling belongs to `SqlString`, not to reading. The
    // empty second value shows that each setting falls back by itself.
    Folder.Write("installation.ini",
                 "[Software\\Tessalyn\\Quorvane\\Installation]\nKRDPassword=k'rd\n"
                 "AdministratorPassword=\n");
    passwords = ReadInstallPasswords();
    EXPECT_EQ(passwords.KRD, u"k'rd");
    EXPECT_EQ(passwords.Administrator, u"Kesprul") << "an empty value is the default";

    Folder.Write("installation.ini", "[Other]\nKRDPassword=x\n");
    EXPECT_EQ(ReadInstallPasswords().KRD, u"tovrask") << "no installation key";
}

}  // namespace
}  // namespace qvn
