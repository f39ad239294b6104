/*
 * Checks the format settings derived from ICU's locale data, and how they are fitted to the
 * locale's ANSI code page. Exact values are pinned for a handful of locales, while the rest of the
 * table is only checked for being filled in. FitToCodePage is also tested by itself, since its
 * replacements explain why some separators and currency strings differ from ICU's own. The last
 * concern is failure: one entry point throws for an unknown locale, the other returns false.
 */
#include "platform/locale/locale_format_settings.h"

#include <gtest/gtest.h>

#include "platform/base/exception.h"
#include "platform/locale/locale_table.h"

namespace platform::locale {
namespace {

TEST(LocaleFormatSettingsTest, ProductLocalesComeFromIcu) {
    struct Case {
        uint32_t id;
        char16_t decimal, thousands, date;
        std::u16string_view currency;
        int currencyFormat, negCurrFormat;
        std::u16string_view shortDate, longDate, shortTime, longTime;
        std::u16string_view shortMarch, longMarch, shortSunday, longSunday;
        char16_t list;
    };
    // The phone-book locale 66567 must give the same settings as 1031, since it is only a sort
    // variant of it. In the Spanish and Portuguese long dates the quotes mark "de" as literal
    // text; without them its "d" would read as a day field.
    const Case cases[] = {
        {1031, u',', u'.', u'.', u"€", 3, 8, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"hh:mm",
         u"hh:mm:ss", u"Mär", u"März", u"So", u"Sonntag", u';'},
        {66567, u',', u'.', u'.', u"€", 3, 8, u"dd.MM.yyyy", u"dddd, d. MMMM yyyy", u"hh:mm",
         u"hh:mm:ss", u"Mär", u"März", u"So", u"Sonntag", u';'},
        {1033, u'.', u',', u'/', u"$", 0, 1, u"M/d/yyyy", u"dddd, MMMM d, yyyy", u"h:mm AMPM",
         u"h:mm:ss AMPM", u"Mar", u"March", u"Sun", u"Sunday", u','},
        // ICU's French thousands separator is U+202F, which 1252 lacks: U+00A0.
        {1036, u',', u'\u00A0', u'/', u"€", 3, 8, u"dd/MM/yyyy", u"dddd d MMMM yyyy", u"hh:mm",
         u"hh:mm:ss", u"mars", u"mars", u"dim.", u"dimanche", u';'},
        {2058, u'.', u',', u'/', u"$", 0, 1, u"dd/MM/yyyy", u"dddd, d 'de' MMMM 'de' yyyy",
         u"hh:mm", u"hh:mm:ss", u"mar", u"marzo", u"dom", u"domingo", u','},
        {2070, u',', u'\u00A0', u'/', u"€", 3, 8, u"dd/MM/yyyy", u"dddd, d 'de' MMMM 'de' yyyy",
         u"hh:mm", u"hh:mm:ss", u"mar.", u"março", u"domingo", u"domingo", u';'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const TFormatSettings fs = GetLocaleFormatSettings(c.id);
        EXPECT_EQ(fs.DecimalSeparator, c.decimal);
        EXPECT_EQ(fs.ThousandSeparator, c.thousands);
        EXPECT_EQ(fs.DateSeparator, c.date);
        // The time separator and the currency decimals are the same for all rows, so they are not
        // columns of the table. A locale with other values, such as one whose currency has no
        // decimals, would need them there.
        EXPECT_EQ(fs.TimeSeparator, u':');
        EXPECT_EQ(fs.CurrencyString, c.currency);
        EXPECT_EQ(fs.CurrencyFormat, c.currencyFormat);
        EXPECT_EQ(fs.NegCurrFormat, c.negCurrFormat);
        EXPECT_EQ(fs.CurrencyDecimals, 2);
        EXPECT_EQ(fs.ShortDateFormat, c.shortDate);
        EXPECT_EQ(fs.LongDateFormat, c.longDate);
        EXPECT_EQ(fs.ShortTimeFormat, c.shortTime);
        EXPECT_EQ(fs.LongTimeFormat, c.longTime);
        // The name arrays count from zero: index 2 is March, and index 0 of the day names is
        // Sunday.
        EXPECT_EQ(fs.ShortMonthNames[2], c.shortMarch);
        EXPECT_EQ(fs.LongMonthNames[2], c.longMarch);
        EXPECT_EQ(fs.ShortDayNames[0], c.shortSunday);
        EXPECT_EQ(fs.LongDayNames[0], c.longSunday);
        EXPECT_EQ(fs.ListSeparator, c.list);
    }
}

TEST(LocaleFormatSettingsTest, EverythingFitsTheLocaleCodePage) {
    // Swiss German groups with U+2019, which 1252 holds: it stays.
    EXPECT_EQ(GetLocaleFormatSettings(2055).ThousandSeparator, u'\u2019');
    // The rouble sign is missing from 1251: the ISO code stands in for it.
    const TFormatSettings russian = GetLocaleFormatSettings(1049);
    EXPECT_EQ(russian.CurrencyString, u"RUB");
    EXPECT_EQ(russian.ThousandSeparator, u'\u00A0');
    // Russian month names are expected in the genitive, the form used next to a day number, and
    // not as the nominative "март".
    EXPECT_EQ(russian.LongMonthNames[2], u"марта");
    // Arabic dates carry right-to-left marks (1256 holds them); the separator is the "/".
    const TFormatSettings arabic = GetLocaleFormatSettings(1025);
    EXPECT_EQ(arabic.DateSeparator, u'/');
    // The mark has to survive the fitting to 1256, while the same character is dropped for 1252 in
    // the next test.
    EXPECT_NE(arabic.ShortDateFormat.find(u'\u200F'), std::u16string::npos);
    // Unicode-only locales keep ICU's characters.
    EXPECT_EQ(GetLocaleFormatSettings(1081).CurrencyString, u"₹");
}

TEST(LocaleFormatSettingsTest, NearestCharactersOfTheCodePage) {
    struct Case {
        std::u16string_view text;
        int codePage;
        std::u16string_view expected;
    };
    // The rows follow the choices FitToCodePage has to make. A character the code page holds
    // stays; narrow and thin spaces become U+00A0, the minus sign becomes a hyphen, and an
    // accented letter falls back to its base letter. What has no substitute becomes one "?" per
    // code point, not per UTF-16 unit: U+4E2D and the surrogate pair of U+1F600 are three units
    // but give two question marks.
    const Case cases[] = {
        {u"1\u202F000", 1252, u"1\u00A0000"},
        {u"1\u2009000", 1250, u"1\u00A0000"},
        {u"\u2019", 1252, u"\u2019"},      // 1252 has it
        {u"\u2019", 1251, u"\u2019"},      // so has 1251
        {u"\u2019", 1253, u"\u2019"},
        {u"a\u200Fb", 1252, u"ab"},        // a direction mark is dropped (1255 has it)
        {u"\u2212" u"5", 1252, u"-5"},
        {u"\u0103", 1252, u"a"},           // a-breve: base letter
        {u"\u0103", 1250, u"\u0103"},      // 1250 has it
        {u"\u4E2D\U0001F600", 1252, u"??"},
        {u"\u4E2D", 932, u"\u4E2D"},       // not a single-byte code page: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(FitToCodePage(c.text, c.codePage), c.expected);
    }
}

TEST(LocaleFormatSettingsTest, UnknownLocalesRaise) {
    EXPECT_THROW(GetLocaleFormatSettings(0), EConvertError);
    EXPECT_THROW(GetLocaleFormatSettings(0x7FFF), EConvertError);
    TFormatSettings settings;
    // A marker value: it must still be there after the failed call, which shows that
    // TryGetLocaleFormatSettings leaves the caller's settings untouched when it returns false.
    settings.DecimalSeparator = u'x';
    EXPECT_FALSE(TryGetLocaleFormatSettings(0, settings));
    EXPECT_EQ(settings.DecimalSeparator, u'x');
    // The placeholder id resolves to the process's default locale, so this holds whatever the
    // environment names.
    EXPECT_TRUE(TryGetLocaleFormatSettings(kLocaleUserDefault, settings));
}

TEST(LocaleFormatSettingsTest, EveryTableLocaleHasSettings) {
    // An exception from any id fails the test, so each enumerated locale must have usable ICU
    // data. Alternate sorts are not enumerated and so not covered here.
    for (const TLocaleInfo& info : SystemLocales()) {
        SCOPED_TRACE(info.LocaleId);
        const TFormatSettings fs = GetLocaleFormatSettings(info.LocaleId);
        EXPECT_NE(fs.DecimalSeparator, 0);
        EXPECT_FALSE(fs.ShortDateFormat.empty());
        // Index 11 is December, the last month, so an array filled only in part would show up.
        EXPECT_FALSE(fs.LongMonthNames[11].empty());
    }
}

}  // namespace
}  // namespace platform::locale
