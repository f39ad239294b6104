#pragma once
// `TWDBEnvironment`: the engine's window on the machine — the list of locales from which
// collations are named, the computer name, process and thread ids, tick counts and the
// temporary directory — with the collation-id bit helpers, the ANSI code page of a collation
// and the conversions between 8-bit text and UTF-16 that every ANSI-mode stream and value uses.
//
// Collation id: a locale id in bits 0..19 (0 = the binary collation) and the options bit 20
// case-insensitive ("_CI"), 21 accent-insensitive ("_AI"), 22 kana-insensitive ("_KI"), 23
// width-insensitive ("_WI"). The locale list comes from the locale table of platform/locale,
// which stands in for the operating system's locale enumeration.
//
// One environment is created by the engine manager; its list is read-only afterwards, so every
// method is safe from any thread. The conversions and bit helpers are pure functions.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

constexpr int32_t kCollationCaseInsensitiveBit = 20;
constexpr int32_t kCollationAccentInsensitiveBit = 21;
constexpr int32_t kCollationKanaInsensitiveBit = 22;
constexpr int32_t kCollationWidthInsensitiveBit = 23;
constexpr int32_t kCollationLocaleMask = 0x000FFFFF;
constexpr int32_t kCollationOptionsMask = 0x00F00000;
// The code page that "the system's default ANSI code page" (code page 0) stands for.
constexpr int32_t kDefaultAnsiCodePage = 1252;

// ---- Bit helpers (bits 0..31) ---------------------------------------------------------------
inline bool HasBit(int32_t value, int32_t bit) noexcept {
    return ((static_cast<uint32_t>(value) >> bit) & 1u) != 0;
}
inline void IncludeBit(int32_t& value, int32_t bit) noexcept {
    value = static_cast<int32_t>(static_cast<uint32_t>(value) | (1u << bit));
}
inline void ExcludeBit(int32_t& value, int32_t bit) noexcept {
    value = static_cast<int32_t>(static_cast<uint32_t>(value) & ~(1u << bit));
}
// Clears bits 20..23, leaving the locale id.
inline void StripCollationOptions(int32_t& collationId) noexcept {
    collationId &= ~kCollationOptionsMask;
}
// Sets in target each of bits 20..23 set in source; never clears a bit.
inline void CopyCollationOptions(int32_t source, int32_t& target) noexcept {
    target |= source & kCollationOptionsMask;
}

// ---- Text conversion ------------------------------------------------------------------------
// Code page 0 is the default ANSI code page. Conversion stops at the first NUL; an unsupported
// code page or any failure gives the empty string. Characters the code page lacks become "?".
std::u16string AnsiToUnicodeStr(std::string_view text, int32_t codePage);
std::string UnicodeToAnsiStr(std::u16string_view text, int32_t codePage);

// 0 for locale 0; otherwise the locale's ANSI code page (0 when unknown or Unicode-only).
int32_t GetLocaleAnsiCodePage(int32_t localeId);

// The system message text of an error code (strerror); empty for an unknown code.
std::u16string GetSystemErrorMessage(int32_t code);
void SleepFor(int32_t milliseconds);

// ---- Locales --------------------------------------------------------------------------------

struct TWDBLocale {
    int32_t LocaleId = 0;
    std::u16string LanguageName;  // "German (German Phone Book)"
    std::u16string Abbreviation;  // the collation's base name, "DEU", "DEP"
};

class TWDBEnvironment {
public:
    // Builds the locale list (LoadLocales).
    TWDBEnvironment();
    virtual ~TWDBEnvironment();
    TWDBEnvironment(const TWDBEnvironment&) = delete;
    TWDBEnvironment& operator=(const TWDBEnvironment&) = delete;

    int32_t LocaleCount() const noexcept { return static_cast<int32_t>(FLocales.size()); }
    const TWDBLocale& Locale(int32_t index) const { return FLocales.at(static_cast<size_t>(index)); }
    // The first entry with exactly that id, or nullptr.
    const TWDBLocale* FindLocale(int32_t localeId) const noexcept;

    // Locale 0: "ANSI" (charSet 0), "UNI" (charSet 1), empty otherwise; another id: the
    // abbreviation of the first entry with that id, empty when there is none.
    std::u16string GetCollationBaseName(int32_t localeId, int32_t charSet) const;
    // The base name followed by "_CI", "_AI", "_KI", "_WI" for each option bit set, in that
    // order.
    std::u16string GetCollationName(int32_t collationId, int32_t charSet) const;

    // The system temporary directory, with a trailing "/".
    std::u16string GetTempPath() const;
    std::u16string GetComputerName() const;
    uint32_t GetProcessID() const noexcept;
    uint32_t GetThreadID() const noexcept;
    int32_t GetLastErrorCode() const noexcept;
    // Millisecond tick count of a coarse monotonic clock (it advances in steps of a few
    // milliseconds); wraps after about 49.7 days.
    static uint32_t GetTickCount() noexcept;
    // Stop - Start in 32-bit arithmetic, so a wrap between the readings still gives the
    // right difference.
    static uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) noexcept { return stop - start; }

protected:
    virtual void LoadLocales();

private:
    std::vector<TWDBLocale> FLocales;
};

}  // namespace wrendb
