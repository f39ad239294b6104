#pragma once
// Every ordering and equality of text in the engine: the collated comparison, the case mapping
// of a collation, collation names, the SQL LIKE and wildcard matchers, the helpers that let a
// LIKE pattern use an index, and the splitting of text into text-index words with the
// stop-word list.
//
// A collation id (wdb_environment.h) holds a locale id in bits 0..19 and the insensitivity
// options in bits 20..23 (case, accent, kana, width). Locale 0 is the binary collation:
// code-unit order, optionally with the engine's binary case folding, without any system call
// or copy. Other locales compare through the ICU collators of platform/locale (case-insensitive
// = secondary strength, accent-insensitive = primary with case level). Trailing blanks
// (code 32) never count unless a compare length is given.
//
// All routines are re-entrant; the tables they read are built once and then only read.

#include <cstdint>
#include <string>
#include <string_view>

namespace wrendb {

// ---- Comparison: -1, 0, 1 ------------------------------------------------------------------

// compareLength <> 0 cuts each operand to min(its length, compareLength) and keeps blanks;
// otherwise trailing blanks are dropped. A locale comparison that fails (unknown locale)
// falls back to the binary order.
int CompareTextCollated(int32_t collation, std::u16string_view a, std::u16string_view b,
                        bool ignoreCase, int32_t compareLength);
int CompareWideCharsCollated(int32_t collation, const char16_t* a, int32_t lenA, bool ignoreCase,
                             int32_t compareLength, int32_t lenB, const char16_t* b);
// 8-bit buffers; a locale comparison reads them in the locale's ANSI code page.
int CompareAnsiCharsCollated(int32_t collation, const char* a, int32_t lenA, bool ignoreCase,
                             int32_t compareLength, int32_t lenB, const char* b);

// Binary shorthands (collation 0, no compare length).
bool EqualTextNoCase(std::u16string_view a, std::u16string_view b) noexcept;
bool EqualText(std::u16string_view a, std::u16string_view b) noexcept;
int CompareTextNoCase(std::u16string_view a, std::u16string_view b) noexcept;
int CompareTextCase(std::u16string_view a, std::u16string_view b) noexcept;
// A hash that agrees with EqualTextNoCase: texts it finds equal hash alike.
size_t HashTextNoCase(std::u16string_view text) noexcept;

// ---- Case mapping ---------------------------------------------------------------------------

// Binary folding: a..z, 224..246, 248..254 <-> A..Z, 192..214, 216..222; 154/138, 156/140,
// 158/142, 255/159; every other code maps to itself.
char16_t BinaryUpperChar(char16_t ch) noexcept;
char16_t BinaryLowerChar(char16_t ch) noexcept;
std::u16string UpperCaseBinary(std::u16string_view text);
std::u16string LowerCaseBinary(std::u16string_view text);
// Locale 0: the binary folding; else the locale's case mapping (same length).
std::u16string UpperCaseCollated(int32_t collation, std::u16string_view text);
std::u16string LowerCaseCollated(int32_t collation, std::u16string_view text);

// ---- Collation names ------------------------------------------------------------------------

// Removes every "_CI", "_AI", "_KI", "_WI" (any case) and sets the matching flags.
void ParseCollationName(std::u16string_view name, std::u16string& baseName,
                        bool& caseInsensitive, bool& accentInsensitive, bool& kanaInsensitive,
                        bool& widthInsensitive);

// ---- Patterns -------------------------------------------------------------------------------

// SQL LIKE (manyChar "%", oneChar "_") and CONTAINS words ("*", no oneChar: pass 0). A
// character 0 for oneChar or escapeChar means none. An empty pattern matches nothing.
bool MatchesPattern(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                    char16_t manyChar, char16_t oneChar, char16_t escapeChar);
// True when a LIKE pattern can be answered by a prefix search on an index.
bool IsPrefixPattern(std::u16string_view pattern, char16_t manyChar, char16_t escapeChar);
// Removes the trailing wildcards and the escapes of the literal prefix; returns its length
// (0 and the pattern unchanged when it does not end with manyChar).
int32_t StripTrailingWildcards(std::u16string& pattern, char16_t manyChar, char16_t escapeChar);
// "*" matches any run; escapeChar (0 = none) makes the next character literal.
bool MatchesWildcard(std::u16string_view text, std::u16string_view pattern, char16_t escapeChar,
                     bool caseSensitive);

// ---- Text-index words -----------------------------------------------------------------------

// The next word of text from the 1-based position (start with 1); empty at the end.
void GetNextWord(int32_t collation, std::u16string_view text, size_t& position,
                 std::u16string& word, bool searchMode);
bool IsStopWord(int32_t collation, std::u16string_view word);

}  // namespace wrendb
