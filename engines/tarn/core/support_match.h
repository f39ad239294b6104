#pragma once
// Pattern matching of the engine's 8-bit texts: SQL LIKE (`MatchLikePattern`) and the wildcard
// match of file and object names (`MatchWildcard`). Pure functions: thread-safe. Both run in
// time bounded by the product of the text and pattern lengths, whatever the pattern.

#include <cstdint>
#include <string_view>

namespace tarn {

// SQL LIKE: "%" matches any run of characters, "_" one character; `escape` (0 = none) makes the
// next pattern character literal. Characters compare with LocaleCompareChar(locale, ...): with a
// locale ignoring non-spacing marks, without one by byte.
bool MatchLikePattern(uint32_t locale, std::string_view text, std::string_view pattern,
                      char escape);

// Wildcard match: the wildcard is "%" in SQL mode, else "*"; in SQL mode "_" matches one
// character. A pattern that is exactly the wildcard matches anything; an empty text matches only
// an empty pattern; `escape` (0 = none) followed by a character matches that character.
// Case-insensitive (the ANSI case mapping) unless caseSensitive.
bool MatchWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                   bool caseSensitive, char escape);

}  // namespace tarn
