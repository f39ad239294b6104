/*
 * Exercises TRegistry against real files, from choosing the file to reading, writing and refusing
 * values. The fixture redirects both root keys through environment variables, which TRegistry
 * consults at every open, so a test can change them midway. Some tests write an INI file by hand
 * and read it through the registry, while the preferences test goes the other way and compares the
 * bytes on disk. The variables are process-wide, so TearDown puts back what SetUp saved.
 */
#include "platform/ini/registry.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/ini/tests/temp_folder.h"

namespace platform {
namespace {

// Points both root keys at files of a temporary folder, and restores the environment.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All three are saved before any is changed, including XDG_CONFIG_HOME, which only one
        // test sets.
        SaveEnv("QVN_INSTALLATION_FILE");
        SaveEnv("QVN_PREFERENCES_FILE");
        SaveEnv("XDG_CONFIG_HOME");
        setenv("QVN_INSTALLATION_FILE", Folder.File("installation.ini").c_str(), 1);
        // The prefs folder is not created here, so a key that is to be created has to bring its
        // folder along.
        setenv("QVN_PREFERENCES_FILE", Folder.File("prefs/preferences.ini").c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : FSaved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                // A variable that was unset is removed again; setting it to "" would leave it
                // present in the environment.
                unsetenv(name.c_str());
            }
        }
    }
    void SaveEnv(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied because a later setenv may invalidate the pointer from getenv;
        // nullopt marks a variable that was not set at all.
        FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    testing::TempFolder Folder;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(RegistryTest, RootKeyFilesFollowTheEnvironment) {
    EXPECT_EQ(TRegistry::RootKeyFileName(TRootKey::HKEY_LOCAL_MACHINE),
              Folder.File("installation.ini"));
    // The overrides win over the other locations, so they have to go before the default paths can
    // show.
    unsetenv("QVN_INSTALLATION_FILE");
    unsetenv("QVN_PREFERENCES_FILE");
    EXPECT_EQ(TRegistry::RootKeyFileName(TRootKey::HKEY_LOCAL_MACHINE),
              "/etc/quorvane/installation.ini");
    // With this set, HOME is not consulted, so the expected path does not depend on who runs the
    // test.
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(TRegistry::RootKeyFileName(TRootKey::HKEY_CURRENT_USER),
              "/xdg/quorvane/preferences.ini");
}

TEST_F(RegistryTest, ReadsInstallationKeyReadOnly) {
    Folder.Write("installation.ini",
                 "[Software\\Tessalyn\\Quorvane\\Installation]\n"
                 "ProgPath=/opt/quorvane\n"
                 "Language=German\n"
                 "Metric=1\n"
                 "WindowsAuth=0\n"
                 "Port=abc\n");
    TRegistry registry;
    registry.SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(registry.OpenKeyReadOnly(u"Software\\Other"));
    // The outer backslashes are trimmed and the section matches in lower case, so this finds the
    // key written above.
    ASSERT_TRUE(registry.OpenKeyReadOnly(u"\\software\\tessalyn\\quorvane\\installation\\"));
    EXPECT_EQ(registry.ReadString(u"progpath"), u"/opt/quorvane");
    EXPECT_EQ(registry.ReadString(u"RemoteHost"), u"");  // absent string reads empty
    EXPECT_TRUE(registry.ReadBool(u"Metric"));
    EXPECT_FALSE(registry.ReadBool(u"WindowsAuth"));
    EXPECT_TRUE(registry.ValueExists(u"Language"));
    EXPECT_FALSE(registry.ValueExists(u"DataPath"));

    try {
        // ReadBool relies on ReadInteger, which refuses an absent value; unlike a string, a
        // missing boolean does not fall back to a default.
        registry.ReadBool(u"DataPath");
        FAIL() << "absent boolean read";
    } catch (const ERegistryException& error) {
        EXPECT_EQ(error.Message(), u"Invalid data type for 'DataPath'");
    }
    EXPECT_THROW(registry.ReadInteger(u"Port"), ERegistryException);
    // The key was opened read-only, so the write is refused before the file is touched.
    EXPECT_THROW(registry.WriteString(u"Language", u"French"), ERegistryException);
    registry.CloseKey();
    // After CloseKey even a string read raises, instead of giving the empty string of an absent
    // value.
    EXPECT_THROW(registry.ReadString(u"Language"), ERegistryException);
}

TEST_F(RegistryTest, MissingOrUnreadableInstallationFileIsNotAnError) {
    TRegistry registry;
    registry.SetRootKey(TRootKey::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(registry.OpenKeyReadOnly(u"Software\\Tessalyn\\Quorvane\\Installation"));
    EXPECT_FALSE(registry.KeyExists(u"Software\\Tessalyn\\Quorvane\\Installation"));
    // Reading a folder makes the TIniFile constructor throw, unlike a missing file;
    // OpenKeyReadOnly must turn both into false.
    setenv("QVN_INSTALLATION_FILE", Folder.Path.c_str(), 1);  // a folder
    EXPECT_FALSE(registry.OpenKeyReadOnly(u"Software\\Tessalyn\\Quorvane\\Installation"));
}

TEST_F(RegistryTest, PreferencesAreCreatedAndWrittenThrough) {
    TRegistry registry;
    // Without canCreate the open fails and leaves nothing behind, so the next call starts from a
    // missing file and folder.
    EXPECT_FALSE(registry.OpenKey(u"Software\\Tessalyn\\Quorvane\\Preferences\\PMC", false));
    ASSERT_TRUE(registry.OpenKey(u"Software\\Tessalyn\\Quorvane\\Preferences\\PMC", true));
    registry.WriteInteger(u"Min", 720);
    registry.WriteBool(u"Animate", true);
    registry.WriteBool(u"IgnoreRpr", false);
    registry.WriteInteger(u"Negative", -5);
    registry.WriteString(u"Template", u" Due at %D ");
    // TIniFile refuses the line break, and WriteString passes that on as ERegistryException. The
    // key stays open and the earlier values stay stored.
    EXPECT_THROW(registry.WriteString(u"Body", u"two\r\nlines"), ERegistryException);
    registry.CloseKey();

    // Closing saves nothing; the content is there because each write updated the file. Booleans
    // appear as 1 and 0, and the padded template gained quotes to keep its spaces.
    EXPECT_EQ(Folder.Read("prefs/preferences.ini"),
              "[Software\\Tessalyn\\Quorvane\\Preferences\\PMC]\n"
              "Min=720\n"
              "Animate=1\n"
              "IgnoreRpr=0\n"
              "Negative=-5\n"
              "Template=\" Due at %D \"\n");
    struct stat st;
    ASSERT_EQ(stat(Folder.File("prefs/preferences.ini").c_str(), &st), 0);
    // Only the permission bits are compared; they show that the owner-only mode set in OpenKey
    // reached the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(registry.OpenKeyReadOnly(u"Software\\Tessalyn\\Quorvane\\Preferences\\PMC"));
    // 720 times 60000 is 43200000, well within 32 bits, so the product can be computed directly.
    EXPECT_EQ(registry.ReadInteger(u"Min") * 60000, 43200000);
    EXPECT_EQ(registry.ReadInteger(u"Negative"), -5);
    EXPECT_TRUE(registry.ReadBool(u"Animate"));
    EXPECT_EQ(registry.ReadString(u"Template"), u" Due at %D ");
    // Five writes succeeded; the refused Body must not be among the names.
    EXPECT_EQ(registry.GetValueNames().size(), 5u);
}

TEST_F(RegistryTest, IntegersOutOfRangeOrMalformedAreInvalid) {
    // Folder.Write only opens a stream and creates no folders, so prefs has to exist first.
    std::filesystem::create_directories(Folder.Path / "prefs");
    // Max is the largest 32-bit value and Big is one more, so the pair marks the exact limit.
    Folder.Write("prefs/preferences.ini",
                 "[K]\nBig=2147483648\nMax=2147483647\nPlus=+7\nSpace=1 2\nEmpty=\n");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(u"K"));
    EXPECT_EQ(registry.ReadInteger(u"Max"), 2147483647);
    EXPECT_EQ(registry.ReadInteger(u"Plus"), 7);
    // Each fails at a different check: Big overflows, Space leaves text after the number, and
    // Empty has nothing to convert.
    for (const char16_t* name : {u"Big", u"Space", u"Empty"}) {
        EXPECT_THROW(registry.ReadInteger(name), ERegistryException);
    }
}

}  // namespace
}  // namespace platform
