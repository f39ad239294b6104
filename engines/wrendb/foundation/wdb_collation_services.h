#pragma once
// The locale side of the collated comparison and case mapping (internal to this folder): the
// bridge from a collation id to the ICU collators and case mapping of platform/locale.
//
// Strengths: case-insensitive (bit 20 or ignoreCase) = secondary; accent-insensitive (bit 21) =
// primary with the case level (secondary as well when case is also ignored); kana and width
// insensitivity follow the collator's tertiary differences. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace wrendb {

// False when the locale of the collation id is unknown (the caller then uses binary order).
bool LocaleCompareWide(int32_t collation, bool ignoreCase, std::u16string_view a,
                       std::u16string_view b, int& result);
// 8-bit texts, read in the locale's ANSI code page.
bool LocaleCompareAnsi(int32_t collation, bool ignoreCase, std::string_view a,
                       std::string_view b, int& result);
// The locale's case mapping; the result has the length of the text (binary folding when the
// locale is unknown).
std::u16string LocaleChangeCase(int32_t collation, std::u16string_view text, bool upper);

}  // namespace wrendb
