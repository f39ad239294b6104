#pragma once
// The format settings record and the settings of each locale.
//
// `platform::TFormatSettings` is the platform's record of number, currency, date and time
// formats. It lives here, beside the code that fills it from ICU, so that `platform/rtl` (the
// formatting routines and the process-wide current settings) can build on `platform/locale`
// without a cycle; `platform/rtl/format_settings.h` re-exports it.
//
// Format texts use the platform's mask letters (d, dd, ddd, dddd, M, MM, MMM, MMMM, yy, yyyy,
// h, hh, mm, ss, AMPM; "/" and ":" stand for the date and time separators; quoted text is
// literal), as FormatDateTime reads them.
//
// `GetLocaleFormatSettings` reads a locale's data from ICU: separators, date formats (ICU's
// short date with a four-digit year, ICU's full date), time formats (built from ICU's short
// time: "hh" when the hour has a leading zero, else "h"; " AMPM" on a 12-hour clock), month and
// day names, AM/PM texts, the currency symbol, its placement codes and decimals. Characters the
// locale's ANSI code page cannot hold become the nearest character it can (U+202F NARROW
// NO-BREAK SPACE -> U+00A0, U+2019 -> "'" where the code page lacks it, ...).
//
// Thread-safety: results are computed once per locale under a lock and then copied out.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A default-constructed record is the locale-independent (invariant) form: English names,
// "." decimal and "," thousands separators, "M/d/yyyy" dates, 12-hour times. Code that writes
// texts which must not follow the user's locale (SQL, the engines' standard forms) passes such
// a record, changed where it needs, instead of changing the current settings.
struct TFormatSettings {
    std::u16string CurrencyString = u"$";
    // Placement of the currency symbol (the system's 0..3: "$1", "1$", "$ 1", "1 $").
    uint8_t CurrencyFormat = 0;
    // Negative currency pattern (the system's 0..15: "($1)", "-$1", "$-1", "$1-", "(1$)",
    // "-1$", "1-$", "1$-", "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)").
    uint8_t NegCurrFormat = 1;
    char16_t ThousandSeparator = u',';
    char16_t DecimalSeparator = u'.';
    uint8_t CurrencyDecimals = 2;
    char16_t DateSeparator = u'/';
    std::u16string ShortDateFormat = u"M/d/yyyy";
    std::u16string LongDateFormat = u"dddd, MMMM d, yyyy";
    char16_t TimeSeparator = u':';
    std::u16string TimeAMString = u"AM";
    std::u16string TimePMString = u"PM";
    std::u16string ShortTimeFormat = u"h:mm AMPM";
    std::u16string LongTimeFormat = u"h:mm:ss AMPM";
    std::array<std::u16string, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                      u"May", u"Jun", u"Jul", u"Aug",
                                                      u"Sep", u"Oct", u"Nov", u"Dec"};
    std::array<std::u16string, 12> LongMonthNames = {
        u"January", u"February", u"March",     u"April",   u"May",      u"June",
        u"July",    u"August",   u"September", u"October", u"November", u"December"};
    // Sunday first.
    std::array<std::u16string, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                   u"Thu", u"Fri", u"Sat"};
    std::array<std::u16string, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday",
                                                  u"Wednesday", u"Thursday", u"Friday",
                                                  u"Saturday"};
    char16_t ListSeparator = u',';
    // Two-digit years read as dates fall within this many years before the current year
    // and 100 - window years after it; 0 puts them in the current century.
    int TwoDigitYearCenturyWindow = 50;

    bool operator==(const TFormatSettings&) const = default;
};

}  // namespace platform

namespace platform::locale {

// The settings of a locale (kLocaleUserDefault / kLocaleSystemDefault resolve to the
// default locale). Raises EConvertError "Locale %d is not supported" for id 0 and for ids
// the table lacks.
TFormatSettings GetLocaleFormatSettings(uint32_t localeId);

// The same without raising: false (and `settings` untouched) when the locale is unknown.
bool TryGetLocaleFormatSettings(uint32_t localeId, TFormatSettings& settings);

// `text` with every character that single-byte `codePage` lacks replaced by the nearest one it
// has (spaces -> U+00A0 or " ", typographic quotes -> ASCII quotes, dashes and minus -> "-",
// direction marks dropped, accented letters -> their base letter), "?" when there is none.
// Code pages other than 1250-1258 leave the text as it is.
std::u16string FitToCodePage(std::u16string_view text, int codePage);

}  // namespace platform::locale
