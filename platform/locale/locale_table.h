#pragma once
// The locale table: the Windows locale identifiers (LCIDs) the system knows, each with its
// language name, its three-letter abbreviated language name, its ANSI code page and the ICU
// locale that gives its collation, case mapping and format data. ICU has no abbreviations and
// no ANSI code pages, so the table is our own; it stands in for the operating system's locale
// enumeration on which both engines build their locale lists and collation names.
//
// Locale id layout: language id in bits 0..15 (primary language in bits 0..9, sublanguage in
// bits 10..15), sort id in bits 16..19. Id 0 is no locale here: the engines give it their own
// meaning (the binary collation, "ANSI Standard") and look it up nowhere in this table.
//
// The process's default locale (what LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT stand for)
// comes from the environment (LC_ALL, then LANG; "C", "POSIX" or unknown give English (United
// States)) unless the program sets it with `SetUserDefaultLocaleId`.
//
// Thread-safety: the table is constant; the default locale is an atomic value.

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::locale {

constexpr uint32_t kLocaleUserDefault = 0x0400;    // LOCALE_USER_DEFAULT
constexpr uint32_t kLocaleSystemDefault = 0x0800;  // LOCALE_SYSTEM_DEFAULT
constexpr uint32_t kLocaleEnglishUS = 1033;
constexpr uint32_t kLocaleGermanGermany = 1031;
constexpr uint32_t kLocaleGermanPhoneBook = 0x10407;  // 66567: German with the phone-book sort

struct TLocaleInfo {
    uint32_t LocaleId;
    std::u16string_view LanguageName;  // "German (Germany)"
    std::u16string_view Abbreviation;  // "DEU": the system's abbreviated language name
    int AnsiCodePage;                  // 0 for locales without one (Unicode-only)
    std::string_view IcuLocale;        // "de_DE", "de_DE@collation=phonebook"
    bool AlternateSort;                // a sort variant of a base locale: never enumerated
};

constexpr uint32_t LanguageIdOf(uint32_t localeId) { return localeId & 0xFFFF; }
constexpr uint32_t PrimaryLanguageOf(uint32_t localeId) { return localeId & 0x3FF; }
constexpr uint32_t SubLanguageOf(uint32_t localeId) { return (localeId >> 10) & 0x3F; }
constexpr uint32_t SortIdOf(uint32_t localeId) { return (localeId >> 16) & 0xF; }

// The supported base locales in enumeration order (ascending id), as the operating system's
// enumeration gives them: alternate sorts such as 66567 are not among them (the engines add
// that entry themselves after 1031).
std::span<const TLocaleInfo> SystemLocales();

// The entry of `localeId` (alternate sorts included; kLocaleUserDefault and
// kLocaleSystemDefault resolve to the default locale), or nullptr when the table lacks it.
const TLocaleInfo* FindLocale(uint32_t localeId) noexcept;

// True when FindLocale finds the id (false for 0).
bool IsValidLocale(uint32_t localeId) noexcept;

// The locale's ANSI code page; 0 for id 0, for an unknown id and for Unicode-only locales.
int LocaleAnsiCodePage(uint32_t localeId) noexcept;

// kLocaleUserDefault and kLocaleSystemDefault become the default locale; any other id stays.
uint32_t ResolveLocaleId(uint32_t localeId) noexcept;

// The process's default locale (see above) and its override.
uint32_t UserDefaultLocaleId() noexcept;
uint32_t SystemDefaultLocaleId() noexcept;
void SetUserDefaultLocaleId(uint32_t localeId) noexcept;

// The locale id of a POSIX or ICU locale name ("de_DE.UTF-8", "de_DE", "de-AT", "fr"): the
// entry with that exact ICU locale, else the first base entry of that language; 0 when none.
uint32_t LocaleIdFromName(std::string_view name) noexcept;

}  // namespace platform::locale
