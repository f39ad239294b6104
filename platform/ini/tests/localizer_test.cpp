/*
 * Checks that a language file replaces the right texts and that the defaults come back. The
 * fixture registers a product in a repository of its own, not the process-wide one, and writes a
 * file with two locale sections. Each fixture test then sets file, locale and active state on a
 * TLocalizer and looks at the result through Module.LoadString. The remaining tests cover the
 * language names and the repository alone.
 */
#include "platform/ini/localizer.h"

#include <array>

#include <gtest/gtest.h>

#include "platform/ini/tests/temp_folder.h"

namespace platform {
namespace {

constexpr std::array<std::u16string_view, 4> kDefaults = {u"Yes", u"No", u"Error: %S", u"Unused"};

// A product of four rows, the second name registered twice with one handle.
class LocalizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures the fixture, whose Module and Repository live equally long; each
        // test's localizer is a local and is gone before them.
        Repository.RegisterProduct(u"Test Strings", [this](TProductResourceStrings& product) {
            product.Add(u"RSYes", {&Module, 0});
            product.Add(u"RSNo", {&Module, 1});
            product.Add(u"RSError", {&Module, 2});
            product.Add(u"RSNo", {&Module, 1});
            product.Add(u"RSUnused", {&Module, 3});
        });
        // Section 1036 comes first, so a test can tell the first section from the chosen one. The
        // doubled backslashes put a literal \r\n and \x into the file, and the names differ in
        // case from the registered ones.
        Folder.Write("German.ini",
                     "[1036]\nRSYes=Oui\n"
                     "[1031]\n; Deutsch\nrsyes=Ja\nRSNO=Nein\nRSError=Fehler:\\r\\n%S \\x\n");
    }

    TStringTableModule Module{kDefaults};
    TResourceStringsRepository Repository;
    testing::TempFolder Folder;
};

TEST_F(LocalizerTest, ReplacesNamedTextsOfTheLocaleAndKeepsTheOthers) {
    TLocalizer localizer(Repository);
    localizer.SetFileName(Folder.File("German.ini"));
    localizer.SetActive(true);
    // The language name gives 1031, the second section, so the order of sections plays no part
    // here.
    localizer.SetLocale(*TLocalizer::LanguageLocale(u"German"));
    EXPECT_TRUE(localizer.FileLoaded());
    EXPECT_EQ(Module.LoadString(0), u"Ja");
    EXPECT_EQ(Module.LoadString(1), u"Nein");
    // The \r\n escapes become real control characters, while the unknown \x stays as written.
    EXPECT_EQ(Module.LoadString(2), u"Fehler:\r\n%S \\x");
    EXPECT_EQ(Module.LoadString(3), u"Unused");
    // Rows are counted, not distinct texts: RSYes, RSError and two rows of RSNo make 4, though
    // only three texts changed.
    EXPECT_EQ(localizer.TranslatedCount(), 4u);  // RSNo twice, same handle

    localizer.SetLocale(1036);
    EXPECT_EQ(Module.LoadString(0), u"Oui");
    // Switching locale must first undo the old replacements, or "Nein" would still show here.
    EXPECT_EQ(Module.LoadString(1), u"No");  // not in [1036]: back to the default

    localizer.SetActive(false);
    EXPECT_EQ(Module.LoadString(0), u"Yes");
}

TEST_F(LocalizerTest, WithoutLocaleTheFirstSectionApplies) {
    TLocalizer localizer(Repository);
    localizer.SetFileName(Folder.File("German.ini"));
    localizer.SetActive(true);
    EXPECT_EQ(Module.LoadString(0), u"Oui");
}

TEST_F(LocalizerTest, MissingFileReplacesNothingAndRaisesNothing) {
    TLocalizer localizer(Repository);
    localizer.SetFileName(Folder.File("Klingon.ini"));
    localizer.SetLocale(1031);
    // The file name and locale are set beforehand, so activation is the step that would have to
    // cope with the missing file.
    EXPECT_NO_THROW(localizer.SetActive(true));
    EXPECT_FALSE(localizer.FileLoaded());
    EXPECT_EQ(Module.LoadString(0), u"Yes");
}

TEST(LocalizerLanguageTest, MapsOnlyTheFourExactNames) {
    EXPECT_EQ(TLocalizer::LanguageLocale(u"German"), 1031);
    EXPECT_EQ(TLocalizer::LanguageLocale(u"French"), 1036);
    EXPECT_EQ(TLocalizer::LanguageLocale(u"Portuguese"), 2070);
    EXPECT_EQ(TLocalizer::LanguageLocale(u"Spanish"), 2058);
    // The match is exact: other case, a trailing space or an empty name gives no locale.
    for (const char16_t* other : {u"german", u"GERMAN", u"English", u"", u"Spanish "}) {
        EXPECT_EQ(TLocalizer::LanguageLocale(other), std::nullopt);
    }
}

TEST(ResourceStringsRepositoryTest, RegistersListsAndUnregistersProducts) {
    TResourceStringsRepository repository;
    TStringTableModule module{kDefaults};
    repository.RegisterProduct(u"A", [&](TProductResourceStrings& p) {
        p.Add(u"RSYes", {&module, 0});
    });
    // A product without a callback is still registered and listed, which is why Products returns
    // two lists below.
    repository.RegisterProduct(u"B", {});
    EXPECT_TRUE(repository.ProductRegistered(u"A"));
    auto products = repository.Products();
    ASSERT_EQ(products.size(), 2u);
    ASSERT_EQ(products[0]->Items().size(), 1u);
    EXPECT_EQ(products[0]->Items()[0].Handle.Load(), u"Yes");
    repository.UnRegisterProduct(u"A");
    EXPECT_EQ(repository.ProductNames(), std::vector<std::u16string>{u"B"});
    // The table has four texts, numbered 0 to 3, so 4 is the first identifier outside it.
    EXPECT_THROW(module.LoadString(4), std::out_of_range);
}

}  // namespace
}  // namespace platform
