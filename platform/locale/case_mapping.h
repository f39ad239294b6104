#pragma once
// Locale case mapping, one character to one character, as the system's LCMapString does it:
// the result always has the length of the text (so "ß" stays "ß" in upper case).
//
// Upper case uses the plain (file-system) rules; lower case uses linguistic casing, where
// Turkish and Azerbaijani (Latin) map "I" to dotless "ı" and "İ" to "i". Locale 0 (and
// unknown locales) use the plain rules for both. Surrogate pairs are mapped as one character
// when both halves keep their length. Pure functions: thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::locale {

std::u16string LocaleUpperCase(uint32_t localeId, std::u16string_view text);
std::u16string LocaleLowerCase(uint32_t localeId, std::u16string_view text);

// The same for 8-bit text in the locale's ANSI code page (1252 for locale 0 and locales
// without one); a character whose other case the code page lacks stays as it is.
std::string LocaleUpperCaseAnsi(uint32_t localeId, std::string_view text);
std::string LocaleLowerCaseAnsi(uint32_t localeId, std::string_view text);

}  // namespace platform::locale
