#pragma once
// Locale-aware comparison and case mapping of the engine's 8-bit texts (code page 1252), and the
// Windows language-identifier arithmetic that table headers and SQL use.
//
// A locale is a Windows locale identifier; 0 means none ("ANSI Standard": byte order, the
// default ANSI case mapping). With a locale, comparisons are the locale's string sort ignoring
// non-spacing marks (and case when asked): ICU collators of the platform's locale table.
// Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

// The locale of "the user" for routines that compare with the user's locale.
uint32_t UserLocaleID();

// 0 when the n bytes are equal, else -1 or 1 by the first differing byte (unsigned); the sign is
// reversed when descending. 1 when `a` is absent.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n, bool descending);

// -1, 0, 1 for two characters: with a locale the locale's order ignoring non-spacing marks,
// without one byte order.
int LocaleCompareChar(uint32_t locale, char a, char b);
int CompareChars(uint32_t locale, char a, char b);

// -1, 0, 1 for two texts (each read up to its first zero byte, as the engine's zero-terminated
// strings). With a locale: the locale's string sort ignoring non-spacing marks (and case when
// ignoreCase), over the whole texts or over at most `length` characters of each when length is
// not 0. Without a locale: bytes including the terminator (or `length` bytes), after
// upper-casing copies when ignoreCase.
int LocaleCompareStr(uint32_t locale, std::string_view a, std::string_view b, bool ignoreCase,
                     size_t length);

// `s` mapped in place with the locale's linguistic case mapping; without a locale the default
// ANSI case mapping. Characters whose mapping the code page cannot hold stay as they are.
void LocaleUpperCase(uint32_t locale, std::string& s);
void LocaleLowerCase(uint32_t locale, std::string& s);
// One character through the default ANSI case mapping.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string LocaleUpper(uint32_t locale, std::string_view s);
std::string LocaleLower(uint32_t locale, std::string_view s);

// -1, 0, 1: the user's locale ignoring case only (accents count).
int CompareTextWithUserLocale(std::string_view a, std::string_view b);
// -1, 0, 1: the user's locale, case and accents counting.
int CompareStrWithUserLocale(std::string_view a, std::string_view b);

bool IsLocaleInstalled(uint32_t lcid);

constexpr uint32_t MakeLanguageID(uint32_t primary, uint32_t sub) {
    return sub * 1024 + (primary & 255);
}
constexpr uint32_t PrimaryLanguageID(uint32_t id) {
    return id & 1023;
}
constexpr uint32_t SubLanguageID(uint32_t id) {
    return (id >> 10) & 63;
}
constexpr uint32_t MakeLongValue(uint32_t low, uint32_t high) {
    return high * 65536 + (low & 65535);
}

}  // namespace tarn
