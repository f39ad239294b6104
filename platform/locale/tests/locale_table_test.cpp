/*
 * Checks the locale table against known entries and against ICU itself, then the functions that
 * resolve names and placeholder ids to its entries. Locale-dependent case mapping is tested here
 * too, for UTF-16 and for ANSI text. Most tests only read constant data, but one changes the
 * default locale, which the whole process shares, and has to put it back.
 */
#include "platform/locale/locale_table.h"

#include <set>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "platform/locale/case_mapping.h"

namespace platform::locale {
namespace {

TEST(LocaleTableTest, ProductLocalesHaveNamesAbbreviationsAndCodePages) {
    struct Case {
        uint32_t id;
        std::u16string_view name;
        std::u16string_view abbreviation;
        int codePage;
    };
    const Case cases[] = {
        {1031, u"German (Germany)", u"DEU", 1252},
        {1033, u"English (United States)", u"ENU", 1252},
        {1036, u"French (France)", u"FRA", 1252},
        {2058, u"Spanish (Mexico)", u"ESM", 1252},
        {2070, u"Portuguese (Portugal)", u"PTG", 1252},
        {66567, u"German (German Phone Book)", u"DEP", 1252},
        {1049, u"Russian (Russia)", u"RUS", 1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const TLocaleInfo* info = FindLocale(c.id);
        // Stops the test when the entry is missing, because the next lines dereference the
        // pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->LanguageName, c.name);
        EXPECT_EQ(info->Abbreviation, c.abbreviation);
        EXPECT_EQ(info->AnsiCodePage, c.codePage);
        EXPECT_EQ(LocaleAnsiCodePage(c.id), c.codePage);
    }
    EXPECT_EQ(FindLocale(66567)->IcuLocale, "de_DE@collation=phonebook");
}

TEST(LocaleTableTest, IdZeroAndUnknownIdsAreNoLocale) {
    EXPECT_EQ(FindLocale(0), nullptr);
    EXPECT_FALSE(IsValidLocale(0));
    EXPECT_EQ(LocaleAnsiCodePage(0), 0);
    EXPECT_FALSE(IsValidLocale(0x7FFF));
    EXPECT_EQ(LocaleAnsiCodePage(0x7FFF), 0);
    EXPECT_EQ(LocaleAnsiCodePage(1081), 0);  // Hindi: Unicode only
}

TEST(LocaleTableTest, EnumerationIsAscendingWithoutAlternateSorts) {
    const auto locales = SystemLocales();
    // An assertion rather than an expectation: with a shorter list, the unsigned subtraction at
    // the end of the test could wrap around.
    ASSERT_GT(locales.size(), 150u);
    // The set keeps equal abbreviations once. Two shared pairs turn four entries into two
    // elements, so it ends up two smaller than the list.
    std::set<std::u16string_view> abbreviations;
    for (size_t i = 0; i < locales.size(); ++i) {
        SCOPED_TRACE(locales[i].LocaleId);
        EXPECT_FALSE(locales[i].AlternateSort);
        EXPECT_EQ(SortIdOf(locales[i].LocaleId), 0u);
        if (i > 0) {
            // Strictly less, so a duplicate id fails as well as a wrong order.
            EXPECT_LT(locales[i - 1].LocaleId, locales[i].LocaleId);
        }
        EXPECT_EQ(locales[i].Abbreviation.size(), 3u);
        abbreviations.insert(locales[i].Abbreviation);
    }
    // Only the Latin/Cyrillic pairs of Azerbaijani and Uzbek share an abbreviation.
    EXPECT_EQ(abbreviations.size(), locales.size() - 2);
}

TEST(LocaleTableTest, IcuLocalesMatchTheirIds) {
    // ICU knows the id of each locale: the table's ICU names must agree with it.
    for (const TLocaleInfo& info : SystemLocales()) {
        SCOPED_TRACE(info.LocaleId);
        // ICU expects a null-terminated string, which a string_view does not promise, hence the
        // copy.
        const std::string name(info.IcuLocale);
        EXPECT_EQ(uloc_getLCID(name.c_str()), info.LocaleId);
    }
}

TEST(LocaleTableTest, NamesOfPosixAndIcuLocalesGiveIds) {
    EXPECT_EQ(LocaleIdFromName("de_DE.UTF-8"), 1031u);
    EXPECT_EQ(LocaleIdFromName("de-AT"), 3079u);
    // No country is given, so the first base entry of the language is taken. Entries ascend by id,
    // which makes it the one with the lowest id: 1036 is 0x40C, sublanguage 1.
    EXPECT_EQ(LocaleIdFromName("fr"), 1036u);
    EXPECT_EQ(LocaleIdFromName("es"), 3082u);  // not the traditional sort
    EXPECT_EQ(LocaleIdFromName("es_ES"), 3082u);
    EXPECT_EQ(LocaleIdFromName("sr_CS"), 2074u);
    // The modifier has to be cut off before the exact match; otherwise the name would fall back to
    // the first Portuguese entry, whatever its country.
    EXPECT_EQ(LocaleIdFromName("pt_PT@euro"), 2070u);
    EXPECT_EQ(LocaleIdFromName("C"), 0u);
    EXPECT_EQ(LocaleIdFromName("C.UTF-8"), 0u);
    EXPECT_EQ(LocaleIdFromName("xx_YY"), 0u);
}

TEST(LocaleTableTest, DefaultLocaleResolvesAndCanBeSet) {
    // The default is a process-wide value, so it is saved here and restored at the end; otherwise
    // later tests would run with French. Expectations rather than assertions in between let the
    // test reach that last line after a failure.
    const uint32_t saved = UserDefaultLocaleId();
    EXPECT_TRUE(IsValidLocale(saved));
    SetUserDefaultLocaleId(1036);
    EXPECT_EQ(ResolveLocaleId(kLocaleUserDefault), 1036u);
    EXPECT_EQ(ResolveLocaleId(kLocaleSystemDefault), 1036u);
    EXPECT_EQ(FindLocale(kLocaleUserDefault)->LocaleId, 1036u);
    SetUserDefaultLocaleId(0x7FFF);  // unknown: ignored
    EXPECT_EQ(UserDefaultLocaleId(), 1036u);
    SetUserDefaultLocaleId(saved);
}

TEST(LocaleTableTest, CaseMappingKeepsLengthsAndTurkishDotlessI) {
    // The sharp s stays as it is, since its usual capital form "SS" would make the text longer.
    EXPECT_EQ(LocaleUpperCase(1031, u"straße äöü"), u"STRAßE ÄÖÜ");
    EXPECT_EQ(LocaleLowerCase(1031, u"ISTANBUL"), u"istanbul");
    // Turkish has two letter pairs: the plain "I" becomes the dotless U+0131, and the dotted
    // capital U+0130 becomes "i".
    EXPECT_EQ(LocaleLowerCase(1055, u"ISTANBUL \u0130"), u"\u0131stanbul i");
    EXPECT_EQ(LocaleUpperCase(1055, u"i"), u"I");
    // The Deseret letter takes two UTF-16 units, so the mapping must work on code points; neither
    // surrogate has a case of its own.
    EXPECT_EQ(LocaleUpperCase(1033, u"\U00010428x"), u"\U00010400X");  // Deseret pair
    EXPECT_EQ(LocaleUpperCaseAnsi(1031, "stra\xDF" "e \xE4"), "STRA\xDF" "E \xC4");
    EXPECT_EQ(LocaleLowerCaseAnsi(1049, "\xC0\xC1"), "\xE0\xE1");  // Cyrillic in 1251
    // Id 0 has no code page in the table, yet the text is read as 1252. There the capital of FF is
    // 9F, not the byte 0x20 lower as with E4 and C4, so plain subtraction would not do.
    EXPECT_EQ(LocaleUpperCaseAnsi(0, "abc\xFF"), "ABC\x9F");       // 1252: y-diaeresis
}

}  // namespace
}  // namespace platform::locale
