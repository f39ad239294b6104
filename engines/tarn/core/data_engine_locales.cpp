// Locales of TDataEngine: the locale list, collation tables and format settings.
//
// The list stands in for the operating system's locale enumeration: the platform's locale table
// gives each base locale's id, language name and three-letter abbreviation. Collation tables
// order the characters 31..255 with the locale's comparison of single characters, by the
// quicksort the engine has always used (middle pivot, Hoare partition, recursion on the left
// part and a loop on the right), so that characters that compare equal keep the order that
// sort leaves them in.

#include <algorithm>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/support_locale.h"
#include "platform/locale/collator.h"
#include "platform/locale/locale_format_settings.h"
#include "platform/locale/locale_table.h"
#include "platform/rtl/format_settings.h"

namespace tarn {

namespace {

// Sorts a[low..high], both ends included, in place; low must not exceed high. The scans carry no
// bounds check: the pivot value stops them on the first pass, and after a swap the exchanged
// elements do. That holds only while the comparison is a consistent order and both scan tests stay
// strict, so that an equal element stops the scan.
void QuickSortChars(std::array<uint8_t, 256>& a, int low, int high, uint32_t locale) {
    auto cmp = [locale](uint8_t x, uint8_t y) {
        return LocaleCompareChar(locale, static_cast<char>(x), static_cast<char>(y));
    };
    int i;
    do {
        i = low;
        int j = high;
        // The pivot is copied by value because a swap may move another character into its slot.
        // For the full range 31..255 the first pivot is the one at index 143.
        uint8_t pivot = a[static_cast<size_t>((low + high) / 2)];
        do {
            while (cmp(a[static_cast<size_t>(i)], pivot) < 0)
                ++i;
            while (cmp(a[static_cast<size_t>(j)], pivot) > 0)
                --j;
            // Equal indexes must enter this branch too: both scans then rest on the same element,
            // and only stepping past it on both sides ends the loop. The swap alone is skipped.
            if (i <= j) {
                if (i != j)
                    std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Here a[low..j] sorts no higher than the pivot and a[i..high] no lower; a single element
        // left between j and i is already in place.
        if (low < j)
            QuickSortChars(a, low, j, locale);
        low = i;
    } while (i < high);
}

std::string Ansi(std::u16string_view s) {
    return WideToAnsi(s);
}

// Only the first byte of the conversion is kept, since the engine's separators are single 8-bit
// characters; an empty conversion becomes '?'.
char AnsiChar(char16_t c) {
    std::string s = WideToAnsi(std::u16string_view(&c, 1));
    return s.empty() ? '?' : s[0];
}

char16_t WideChar(char c) {
    return AnsiToWide(std::string_view(&c, 1))[0];
}

TEngineFormatSettings ToEngineSettings(const platform::TFormatSettings& p) {
    TEngineFormatSettings s;
    s.CurrencyString = Ansi(p.CurrencyString);
    s.CurrencyFormat = p.CurrencyFormat;
    s.NegCurrFormat = p.NegCurrFormat;
    s.ThousandSeparator = AnsiChar(p.ThousandSeparator);
    s.DecimalSeparator = AnsiChar(p.DecimalSeparator);
    s.CurrencyDecimals = p.CurrencyDecimals;
    s.DateSeparator = AnsiChar(p.DateSeparator);
    s.ShortDateFormat = Ansi(p.ShortDateFormat);
    s.LongDateFormat = Ansi(p.LongDateFormat);
    s.TimeSeparator = AnsiChar(p.TimeSeparator);
    s.TimeAMString = Ansi(p.TimeAMString);
    s.TimePMString = Ansi(p.TimePMString);
    s.ShortTimeFormat = Ansi(p.ShortTimeFormat);
    s.LongTimeFormat = Ansi(p.LongTimeFormat);
    for (size_t i = 0; i < 12; ++i) {
        s.ShortMonthNames[i] = Ansi(p.ShortMonthNames[i]);
        s.LongMonthNames[i] = Ansi(p.LongMonthNames[i]);
    }
    for (size_t i = 0; i < 7; ++i) {
        s.ShortDayNames[i] = Ansi(p.ShortDayNames[i]);
        s.LongDayNames[i] = Ansi(p.LongDayNames[i]);
    }
    return s;
}

}  // namespace

// The table lists characters in sorted order: entry 31 is the character that sorts lowest among
// 31..255, not the weight of character 31. Entries 0..30 stay themselves, and locale 0 keeps plain
// byte order. It is built on first use; concurrent first callers wait for the one building it, and
// if that build throws, the next call starts again from the identity table.
const std::array<uint8_t, 256>& TDataLocale::GetCollationTable() const {
    std::call_once(FCollationBuilt, [this] {
        for (int c = 0; c < 256; ++c)
            FCollationTable[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
        if (FLocaleID != 0)
            QuickSortChars(FCollationTable, 31, 255, FLocaleID);
    });
    return FCollationTable;
}

// The list is built aside and moved in last, so an exception leaves the previous one in place. The
// move destroys the old locale objects, and with them the tables that GetLocaleCollation returned
// by reference.
void TDataEngine::LoadLocales() {
    using namespace platform::locale;
    std::vector<std::unique_ptr<TDataLocale>> list;
    for (const TLocaleInfo& info : SystemLocales()) {
        if (info.Abbreviation.empty())
            continue;
        list.push_back(std::make_unique<TDataLocale>(info.LocaleId, Ansi(info.LanguageName),
                                                     Ansi(info.Abbreviation)));
        // Primary language 7 with sublanguage 1 is German (Germany): in 0x0407 the low ten bits
        // give 7 and the bits above them 1. The position given here matters only for equal names,
        // as the sort below orders the list by name.
        if (PrimaryLanguageOf(info.LocaleId) == 7 && SubLanguageOf(info.LocaleId) == 1) {
            list.push_back(std::make_unique<TDataLocale>(kLocaleGermanPhoneBook,
                                                         "German (German Phone Book)", "DEP"));
        }
    }
    // Without a collator for the user's locale the names are ordered by their bytes.
    const TCollator* byName = TCollator::Find(UserDefaultLocaleId());
    std::stable_sort(list.begin(), list.end(), [byName](const auto& a, const auto& b) {
        if (byName != nullptr)
            return byName->CompareAnsi(a->LocaleName(), b->LocaleName()) < 0;
        return a->LocaleName() < b->LocaleName();
    });
    // Inserted after the sort so that it is first whatever its name; GetLocaleCollation relies on
    // this for its fallback to the front entry.
    list.insert(list.begin(), std::make_unique<TDataLocale>(0, "ANSI Standard", "ANSI"));
    FLocales = std::move(list);
}

// Asks the platform, not the loaded list, so the answer does not depend on LoadLocales.
bool TDataEngine::IsValidLocaleID(uint32_t id) const {
    return id == 0 || platform::locale::IsValidLocale(id);
}

// Names are compared under locale 0, so the result does not change with the user's locale.
bool TDataEngine::LocaleExists(std::string_view name) const {
    return std::any_of(FLocales.begin(), FLocales.end(), [name](const auto& l) {
        return LocaleCompareStr(0, l->LocaleName(), name, true, 0) == 0;
    });
}

// 0 is also the id of "ANSI Standard"; LocaleExists tells that match from an unknown name.
uint32_t TDataEngine::FindLocaleID(std::string_view name) const {
    for (const auto& l : FLocales) {
        if (LocaleCompareStr(0, l->LocaleName(), name, true, 0) == 0)
            return l->LocaleID();
    }
    return 0;
}

const std::array<uint8_t, 256>& TDataEngine::GetLocaleCollation(uint32_t id) const {
    for (const auto& l : FLocales) {
        if (l->LocaleID() == id)
            return l->GetCollationTable();
    }
    if (!FLocales.empty())
        return FLocales.front()->GetCollationTable();
    // Reached only while the list is empty, as before LoadLocales. The object is static because
    // the caller receives a reference into it.
    static const TDataLocale ansi(0, "ANSI Standard", "ANSI");
    return ansi.GetCollationTable();
}

void TDataEngine::GetLocaleFormatSettings(uint32_t id, TEngineFormatSettings& settings) const {
    if (id != 0) {
        platform::TFormatSettings p;
        if (platform::locale::TryGetLocaleFormatSettings(id, p)) {
            settings = ToEngineSettings(p);
            return;
        }
    }
    // "ANSI Standard" (and a locale the platform lacks): the engine's fixed formats.
    TEngineFormatSettings s;
    s.CurrencyString = "";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.ThousandSeparator = ',';
    s.DecimalSeparator = '.';
    s.CurrencyDecimals = 2;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongDateFormat = "dddd, mmmm dd, yyyy";
    s.TimeSeparator = ':';
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortTimeFormat = "hh:mm";
    s.LongTimeFormat = "hh:mm:ss";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // Assigning the whole structure leaves nothing of the caller's earlier values behind.
    settings = s;
}

// The conversion to 8-bit text loses characters the code page lacks, so writing the result back
// with SetCurrentFormatSettings need not restore the process settings exactly.
void TDataEngine::GetCurrentFormatSettings(TEngineFormatSettings& settings) const {
    settings = ToEngineSettings(platform::CurrentFormatSettings());
}

void TDataEngine::SetCurrentFormatSettings(const TEngineFormatSettings& s) {
    // Starting from the current settings preserves any platform field that is not assigned below.
    // The new values take effect only in the final call, so a conversion that throws changes
    // nothing.
    platform::TFormatSettings p = platform::CurrentFormatSettings();
    p.CurrencyString = AnsiToWide(s.CurrencyString);
    p.CurrencyFormat = static_cast<uint8_t>(s.CurrencyFormat);
    p.NegCurrFormat = static_cast<uint8_t>(s.NegCurrFormat);
    p.ThousandSeparator = WideChar(s.ThousandSeparator);
    p.DecimalSeparator = WideChar(s.DecimalSeparator);
    p.CurrencyDecimals = static_cast<uint8_t>(s.CurrencyDecimals);
    p.DateSeparator = WideChar(s.DateSeparator);
    p.ShortDateFormat = AnsiToWide(s.ShortDateFormat);
    p.LongDateFormat = AnsiToWide(s.LongDateFormat);
    p.TimeSeparator = WideChar(s.TimeSeparator);
    p.TimeAMString = AnsiToWide(s.TimeAMString);
    p.TimePMString = AnsiToWide(s.TimePMString);
    p.ShortTimeFormat = AnsiToWide(s.ShortTimeFormat);
    p.LongTimeFormat = AnsiToWide(s.LongTimeFormat);
    for (size_t i = 0; i < 12; ++i) {
        p.ShortMonthNames[i] = AnsiToWide(s.ShortMonthNames[i]);
        p.LongMonthNames[i] = AnsiToWide(s.LongMonthNames[i]);
    }
    for (size_t i = 0; i < 7; ++i) {
        p.ShortDayNames[i] = AnsiToWide(s.ShortDayNames[i]);
        p.LongDayNames[i] = AnsiToWide(s.LongDayNames[i]);
    }
    platform::SetCurrentFormatSettings(p);
}

}  // namespace tarn
