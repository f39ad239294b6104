#pragma once
// The engine's library of plain routines on texts and small values: the message formatter
// behind every error text, object-name rules, the character-class tests of the SQL lexer, the
// SQL text scanner (parameters, words, tokens, comments), trimming, padding, searching and
// escaping, and a few memory helpers.
//
// Text is UTF-16 (one character = one UTF-16 code unit); positions are 1-based unless a routine
// says otherwise. Character classes are the engine character sets of wdb_char_set.h; binary
// case folding and comparisons are in wdb_collation.h; literal texts of values in
// wdb_literals.h. All routines are re-entrant and raise nothing unless they say so.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

// ---- Memory and value helpers ---------------------------------------------------------------

// N when it is a multiple of Step, else the next multiple above N. Step > 0.
int64_t RoundUpToGranularity(int64_t n, int64_t step) noexcept;
// 32-bit hash (MurmurHash2 of the four bytes of K, seed 0xC58F1A7B).
uint32_t HashInteger(uint32_t k) noexcept;
// The length of a byte array.
inline size_t BytesLength(std::span<const std::byte> bytes) noexcept { return bytes.size(); }
// -1, 0, 1: unsigned bytes from the first; with an equal common prefix the longer is greater.
int CompareBytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept;
int CompareByteBuffers(const void* a, size_t lenA, const void* b, size_t lenB) noexcept;
// Copies Count bytes from buffer + offset into bytes at `at`; nothing when count <= 0 or
// bytes is empty. The caller keeps both ranges inside their buffers.
void CopyBufferToBytes(const void* buffer, size_t offset, std::vector<std::byte>& bytes,
                       int64_t count, size_t at);
// Clear count elements from index; nothing when count <= 0 or the array is empty.
void ZeroBytes(std::span<std::byte> array, size_t index, int64_t count) noexcept;
void ZeroWords(std::span<uint16_t> array, size_t index, int64_t count) noexcept;
void ZeroLongWords(std::span<uint32_t> array, size_t index, int64_t count) noexcept;

// ---- Messages -------------------------------------------------------------------------------

// Copies `format`, replacing each "%s" or "%S" in turn by the next argument. Inserted
// arguments are never scanned again; any other "%" stays. A placeholder without an argument
// left (more placeholders than arguments) stays in the text as it is.
std::u16string FormatText(std::u16string_view format, std::span<const std::u16string_view> args);
std::u16string FormatText(std::u16string_view format,
                          std::initializer_list<std::u16string_view> args);
// The strings joined with CR LF between them.
std::u16string JoinLines(std::span<const std::u16string> strings);
// A new GUID in the registry form with braces, 38 characters.
std::u16string NewGUIDString();
// "ANSI" for 0, "Unicode" for 1, "Unknown" otherwise.
std::u16string_view GetCharSetName(int32_t charSet) noexcept;
// 1 for ANSI, 2 for Unicode, 0 otherwise.
int32_t CharSetCharSize(int32_t charSet) noexcept;

// ---- Object names ---------------------------------------------------------------------------

// First character from set 6, every further one from set 5; the empty name is not valid.
bool IsValidObjectName(std::u16string_view name) noexcept;
// Characters outside those sets replaced by "_" (length unchanged).
std::u16string RepairObjectName(std::u16string_view name);
// Every quote doubled, the whole enclosed in quote.
std::u16string QuoteString(std::u16string_view text, char16_t quote);
// QuoteString's text appended to out.
void AppendQuotedString(std::u16string& out, std::u16string_view text, char16_t quote);
std::u16string BuildQualifiedName(std::u16string_view database, std::u16string_view schema,
                                  std::u16string_view name, std::u16string_view member,
                                  std::u16string_view defaultSchema);
// Splits at "." (four parts at most, a fifth dropped); the last part is the Member.
void SplitQualifiedName(std::u16string_view text, std::u16string& database,
                        std::u16string& schema, std::u16string& member, std::u16string& name);

// ---- Lexer character classes ----------------------------------------------------------------
bool IsIdentStartChar(char16_t ch) noexcept;  // set 6
bool IsDigitChar(char16_t ch) noexcept;       // set 10
bool IsIdentChar(char16_t ch) noexcept;       // set 6 or 10
bool IsBlankChar(char16_t ch) noexcept;       // set 4: codes 0..32
bool IsLineBreakChar(char16_t ch) noexcept;   // set 13
bool IsSignChar(char16_t ch) noexcept;        // set 16
bool IsExponentChar(char16_t ch) noexcept;    // set 15

// ---- Searching and lengths ------------------------------------------------------------------
// 1-based position of the first (last) occurrence, 0 when absent (also for an empty Sub).
size_t TextPos(std::u16string_view sub, std::u16string_view text) noexcept;
size_t LastPos(std::u16string_view sub, std::u16string_view text) noexcept;
// Non-overlapping occurrences from the left (0 for an empty Sub).
size_t CountOccurrences(std::u16string_view sub, std::u16string_view text) noexcept;
size_t StrLength(std::u16string_view text) noexcept;
size_t AnsiStrLength(std::string_view text) noexcept;
size_t UnicodeStrLength(std::u16string_view text) noexcept;
size_t StrByteSize(std::u16string_view text) noexcept;
// Length without trailing blanks (code 32 only).
size_t TrimmedLength(std::u16string_view text) noexcept;
size_t TrimRightBlanksAnsi(const char* buffer, size_t len) noexcept;
size_t TrimRightBlanksWide(const char16_t* buffer, size_t len) noexcept;

// ---- Trimming, padding and building ---------------------------------------------------------
std::u16string TrimLeadingChar(std::u16string_view text, char16_t ch);
std::u16string TrimTrailingChar(std::u16string_view text, char16_t ch);
std::u16string TrimChar(std::u16string_view text, char16_t ch);
std::u16string TrimLeadingString(std::u16string_view text, std::u16string_view s);
std::u16string TrimTrailingString(std::u16string_view text, std::u16string_view s);
std::u16string TrimString(std::u16string_view text, std::u16string_view s);
// TrimChar with the blank, then TrimString with CR LF.
std::u16string TrimBlanksAndLineBreaks(std::u16string_view text);
// Leading "0" removed, never the last character.
std::u16string StripLeadingZeros(std::u16string_view text);
// Ch in front up to Width; a longer text is cut to its first Width characters.
std::u16string PadLeft(std::u16string_view text, size_t width, char16_t ch);
// "0" in front up to Width; a longer text is unchanged.
std::u16string PadLeftZeros(std::u16string_view text, size_t width);
// "0" (and the separator when missing) appended so that Scale digits follow the last separator.
std::u16string PadDecimals(std::u16string_view text, int32_t scale, char16_t separator);
std::u16string RightChars(std::u16string_view text, size_t count);
std::u16string ReplicateString(std::u16string_view s, int64_t count);
// Every occurrence of Old replaced (binary case folding when ignoreCase); an empty Old
// replaces nothing.
std::u16string ReplaceText(std::u16string_view text, std::u16string_view oldText,
                           std::u16string_view newText, bool ignoreCase);
// The Length(Old) characters at 1-based position replaced by New.
std::u16string ReplaceAt(std::u16string_view text, std::u16string_view oldText, size_t position,
                         std::u16string_view newText);
std::u16string DoubleChar(char16_t ch, std::u16string_view text);
std::u16string UndoubleChar(char16_t ch, std::u16string_view text);
std::u16string UpperCaseText(std::u16string_view text);
std::u16string CapitalizeWords(std::u16string_view text);
void AppendWithSeparator(std::u16string_view text, std::u16string& builder,
                         std::u16string_view separator);
// The part before the first separator; Text keeps the part after it (or becomes empty).
std::u16string ExtractToken(std::u16string& text, std::u16string_view separator);
std::u16string WrapLines(std::u16string_view text, std::u16string_view lineBreak,
                         std::u16string_view breakChars, bool force, size_t maxColumn);

// ---- Tagged-text escapes --------------------------------------------------------------------
// '"' -> "&quot", '&' -> "&amp", '\'' -> "&apos", '<' -> "&lt", '>' -> "&gt" (no semicolons).
std::u16string XMLEscape(std::u16string_view text);
std::u16string XMLUnescape(std::u16string_view text);

// ---- Unicode text detection -----------------------------------------------------------------
bool HasUnicodeSignature(std::span<const std::byte> bytes) noexcept;
bool LooksLikeUnicode(std::span<const std::byte> bytes) noexcept;

// ---- SQL text scanning ----------------------------------------------------------------------

// Called for each parameter marker found in normal mode; the owner and parameter list of the
// caller travel in the closure.
using TWDBCreateParamFunc = std::function<void(std::u16string_view name)>;

struct TWDBScanOptions {
    bool WordMode = false;
    bool TokenMode = false;
    bool ODBCEscapes = false;
    char16_t Terminator = u';';
    bool StopAtTerminator = false;
    TWDBCreateParamFunc CreateParam;  // empty: markers are copied unchanged
};

// Scans `text` from the 1-based `position`: normal mode copies the text to `result`, turning
// parameter markers into "?"; word mode returns the next word; token mode the next token.
// Position is left after what was returned (or after the text).
void ScanSQLText(std::u16string_view text, size_t& position, std::u16string& result,
                 const TWDBScanOptions& options);
void GetNextSQLWord(std::u16string_view text, size_t& position, std::u16string& word);
void GetNextSQLToken(std::u16string_view text, size_t& position, std::u16string& token);

// SQL text as logs and messages may show it: the string literal after each PASSWORD keyword
// (CREATE USER, ALTER USER, CREATE STORE ... ENCRYPTION PASSWORD) becomes '<Password>'.
std::u16string HidePasswords(std::u16string_view sql);

}  // namespace wrendb
