#pragma once
// The engine's locales: `TDataLocale`, one entry of the engine's locale list (built by
// `TDataEngine::LoadLocales` from the platform's locale table), with the collation table that
// the table cursor pads range and partial-search keys with; and `TEngineFormatSettings`, the
// engine's 8-bit record of number, currency, date and time formats.
//
// Locale 0 is the engine's own "ANSI Standard" locale: plain character-code order.
// Thread-safety: a collation table is built once (std::call_once) and then only read.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace tarn {

class TDataLocale {
public:
    TDataLocale(uint32_t localeID, std::string name, std::string abbreviation)
        : FLocaleID(localeID),
          FLocaleName(std::move(name)),
          FLocaleAbbreviation(std::move(abbreviation)) {}

    uint32_t LocaleID() const noexcept { return FLocaleID; }
    const std::string& LocaleName() const noexcept { return FLocaleName; }
    const std::string& LocaleAbbreviation() const noexcept { return FLocaleAbbreviation; }

    // The 256 characters in the locale's order: entries 0..30 are the characters 0..30, entries
    // 31..255 the characters 31..255 sorted by the locale's comparison of single characters
    // (code order for locale 0). Built on first use.
    const std::array<uint8_t, 256>& GetCollationTable() const;

private:
    uint32_t FLocaleID;
    std::string FLocaleName;
    std::string FLocaleAbbreviation;
    mutable std::array<uint8_t, 256> FCollationTable{};
    mutable std::once_flag FCollationBuilt;
};

// Format settings as 8-bit texts in code page 1252. Format texts use the run time's letters
// (d, dd, ddd, dddd, m, mm, mmm, mmmm, yy, yyyy, h, hh, mm, ss, AMPM).
struct TEngineFormatSettings {
    std::string CurrencyString;
    int32_t CurrencyFormat = 0;
    int32_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    int32_t CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat;
    std::string LongDateFormat;
    char TimeSeparator = ':';
    std::string TimeAMString;
    std::string TimePMString;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
    std::array<std::string, 12> ShortMonthNames;
    std::array<std::string, 12> LongMonthNames;
    std::array<std::string, 7> ShortDayNames;  // Sunday first
    std::array<std::string, 7> LongDayNames;   // Sunday first

    bool operator==(const TEngineFormatSettings&) const = default;
};

}  // namespace tarn
