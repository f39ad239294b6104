#pragma once
// Support routines on the engine's 8-bit texts (code page 1252 bytes in `std::string`): padding,
// cutting, searching, replacing, quoting, character classes, bit and character sets, token
// lists and the optimiser's plan texts. Positions are 1-based; 0 means "not found". Routines
// that the engine's "short strings" feed cut their result to 255 characters where said.
//
// Case-insensitive and locale-aware comparisons go through support_locale.h.
// Pure functions: thread-safe.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// A 256-bit set of 8-bit characters.
using TCharSet = std::bitset<256>;
// The engine's list of texts.
using TStringList = std::vector<std::string>;

// --- Bit sets and lists ---------------------------------------------------------------------

// Bit n mod 32 of a 32-bit set.
bool IsBitSet(uint32_t set, int n);
void AssignBit(uint32_t& set, int n, bool flag);
// The members 1..255 of the set in order (member 0 is never listed).
std::string CharSetToString(const TCharSet& set);
TCharSet StringToCharSet(std::string_view s);
// The text before the first separator; `s` keeps what follows it. Without a separator the whole
// of `s`, and `s` becomes empty.
std::string CutFirstToken(std::string& s, char separator);
// Clears `list` and adds the tokens of `s` ("a;;b;" gives "a", "", "b").
void SplitToList(std::string s, char separator, TStringList& list);
void CopyListItems(const TStringList& source, TStringList& dest);
// False when exactly one list is absent; true when both hold as many items and item i of each
// compare equal with LocaleCompareStr ignoring case (two absent lists are the same).
bool SameLocaleStringLists(uint32_t locale, const TStringList* a, const TStringList* b);

// --- Plan texts -------------------------------------------------------------------------------

std::string OptimizationLevelText(int level);  // 0..2, else ""
std::string JoinTypeText(int kind);            // 0..2, else ""
std::string SetOperationText(int kind);        // 1..6, else ""
// The SQL type of a field of the given type, subtype, size and scale ("VARCHAR(20)", ...).
std::string FieldTypeSqlText(int type, int subtype, int size, int scale);

// --- Strings ----------------------------------------------------------------------------------

std::string PadLeft(std::string_view s, size_t length, char ch);
std::string RepeatAnsiStr(std::string_view s, int n);
std::string AnsiLeftStr(std::string_view s, int n);
std::string AnsiRightStr(std::string_view s, int n);
// `count` characters from the 1-based position `from` (clamped to the text).
std::string CopyAnsiStr(std::string_view s, int from, int count);
size_t AnsiPosStr(std::string_view sub, std::string_view s);
size_t AnsiLastPos(std::string_view sub, std::string_view s);
// In place: remove leading and trailing / trailing / leading occurrences of ch.
void TrimChars(std::string& s, char ch);
void TrimTrailingChars(std::string& s, char ch);
void TrimLeadingChars(std::string& s, char ch);
std::string CopyLeftChars(std::string_view s, size_t n);
std::string CopyRightChars(std::string_view s, size_t n);
// `s` written n times, at least once.
std::string RepeatChars(std::string_view s, int n);
size_t CharPos(std::string_view sub, std::string_view s);
// Non-overlapping occurrences of a non-empty sub.
size_t CountOccurrences(std::string_view sub, std::string_view s);
size_t ReplacedLength(std::string_view oldText, std::string_view newText, std::string_view s);
// Every occurrence of oldText replaced by newText (case-sensitive); `s` unchanged when the two
// compare equal with the user's locale.
std::string ReplaceChars(std::string_view oldText, std::string_view newText, std::string_view s);
std::string RemoveLineBreaks(std::string_view s);
// Doubled quote characters made single (for '"' only double quotes, for '\'' only single ones,
// for any other value both); enclosing quotes stay.
std::string DequoteString(char quote, std::string_view s);
// -1, 0, 1: case-insensitive with the user's locale.
int CompareShortText(std::string_view a, std::string_view b);
// Whether two names are the same by CompareShortText; equal bytes answer at once.
bool SameShortText(std::string_view a, std::string_view b);
std::string IntToAnsiStr(int64_t n);
// Raises platform::EConvertError for a text that is not a decimal integer.
int64_t AnsiStrToInt(std::string_view s);
// Shortest text that reads back as x, with the given decimal separator.
std::string FloatToAnsiStr(double x, char decimalSeparator = '.');
// A new random GUID in braces, 38 characters ("{8-4-4-4-12}", upper-case hexadecimal).
std::string NewGuidString();
// Scrambles or unscrambles `buffer` in place (the same call does both): each byte is XORed with
// both bytes of a 16-bit running value whose low byte starts at seed1 and high byte at seed2;
// after each byte the low byte goes up by one and the high byte down by one (both wrapping).
void ScrambleBuffer(uint8_t* buffer, size_t length, uint8_t seed1, uint8_t seed2);

// --- Character classes ------------------------------------------------------------------------

bool IsIdentStartChar(char c);    // A-Z, _, a-z, 128..254
bool IsDigitChar(char c);         // 0-9
bool IsIdentChar(char c);         // start characters and digits
bool IsSpecialIdentChar(char c);  // ! $ @
bool IsOperatorChar(char c);      // * + , - . / : ; < = > \ `

// The engine's 8-bit text (code page 1252) as UTF-16 and back (characters 1252 lacks become
// "?"), for the platform's formatting routines.
std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);

// Shortens a text to the engine's 255-character short string.
std::string ShortString(std::string_view s);

}  // namespace tarn
