/*
 * Supplies the engine's helpers for byte buffers, messages, object names, text editing and SQL
 * scanning. Most are pure functions of their arguments; the random generator behind NewGUIDString
 * is the one piece of state kept between calls, held per thread. Search positions are 1-based with
 * 0 for not found, and the SQL scanner uses 1-based positions too, while loops inside work on
 * 0-based indexes. ScanSQLText carries the statement splitting, parameter replacement and ODBC
 * rewriting, and the word and token readers are the same scan with one option set. Lengths count
 * UTF-16 units.
 */
#include "engines/wrendb/foundation/wdb_string_functions.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engines/wrendb/foundation/wdb_char_set.h"
#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {

// ---- Memory and value helpers ---------------------------------------------------------------

int64_t RoundUpToGranularity(int64_t n, int64_t step) noexcept {
    if (step <= 0) {
        return n;
    }
    // The remainder takes the sign of n, and both signs round toward the larger value. With step
    // 32, 70 leaves 6 and gives 96, while -70 leaves -6 and gives -64.
    const int64_t rest = n % step;
    if (rest == 0) {
        return n;
    }
    return rest > 0 ? n + (step - rest) : n - rest;
}

uint32_t HashInteger(uint32_t k) noexcept {
    constexpr uint32_t m = 0x5BD1E995u;
    // Every step can be undone (an odd multiplier modulo 2^32, or an xor with a right shift of
    // itself), so two different keys never get the same hash. Collisions appear only once a caller
    // reduces the value, for example to a bucket number. Changing a step to one that loses bits
    // would end that.
    k *= m;
    k ^= k >> 24;
    k *= m;
    uint32_t h = (0xC58F1A7Fu * m) ^ k;
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

int CompareByteBuffers(const void* a, size_t lenA, const void* b, size_t lenB) noexcept {
    const size_t common = std::min(lenA, lenB);
    // With nothing in common memcmp is not called, so a null pointer with length 0 is allowed.
    if (common > 0) {
        const int c = std::memcmp(a, b, common);
        if (c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // When the common part is equal the shorter buffer sorts first: 41 42 comes before 41 42 00.
    // Results are exactly -1, 0 or 1.
    return lenA < lenB ? -1 : (lenA > lenB ? 1 : 0);
}

int CompareBytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
    return CompareByteBuffers(a.data(), a.size(), b.data(), b.size());
}

void CopyBufferToBytes(const void* buffer, size_t offset, std::vector<std::byte>& bytes,
                       int64_t count, size_t at) {
    // The vector is not grown. The caller must see to it that at + count lies within it and offset
    // + count within the source.
    if (count <= 0 || bytes.empty()) {
        return;
    }
    std::memcpy(bytes.data() + at, static_cast<const std::byte*>(buffer) + offset,
                static_cast<size_t>(count));
}

template <typename T>
static void ZeroArray(std::span<T> array, size_t index, int64_t count) noexcept {
    if (count <= 0 || array.empty() || index >= array.size()) {
        return;
    }
    // The index was checked against the size above, so the subtraction cannot wrap. A count that
    // runs past the end is cut: size 10, index 8 and count 5 clear two elements.
    const size_t n = std::min(static_cast<size_t>(count), array.size() - index);
    std::fill_n(array.begin() + index, n, T{});
}

void ZeroBytes(std::span<std::byte> array, size_t index, int64_t count) noexcept {
    ZeroArray(array, index, count);
}
void ZeroWords(std::span<uint16_t> array, size_t index, int64_t count) noexcept {
    ZeroArray(array, index, count);
}
void ZeroLongWords(std::span<uint32_t> array, size_t index, int64_t count) noexcept {
    ZeroArray(array, index, count);
}

// ---- Messages -------------------------------------------------------------------------------

std::u16string FormatText(std::u16string_view format, std::span<const std::u16string_view> args) {
    std::u16string result;
    result.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A placeholder is a % and one character of the FormatLetters set; which letter it is
        // makes no difference, as arguments are taken in order and are text already. Once the
        // arguments run out, further placeholders are copied literally, and surplus arguments are
        // ignored. Inserted text is not scanned again, so a % inside an argument stays as it is.
        if (format[i] == u'%' && i + 1 < format.size() &&
            InCharSet(TWDBCharSetId::FormatLetters, format[i + 1]) && next < args.size()) {
            result.append(args[next++]);
            ++i;
        } else {
            result.push_back(format[i]);
        }
    }
    return result;
}

std::u16string FormatText(std::u16string_view format,
                          std::initializer_list<std::u16string_view> args) {
    return FormatText(format, std::span<const std::u16string_view>(args.begin(), args.size()));
}

std::u16string JoinLines(std::span<const std::u16string> strings) {
    std::u16string result;
    for (size_t i = 0; i < strings.size(); ++i) {
        // The break goes between lines, so neither a single line nor the last one gets a trailing
        // break.
        if (i > 0) {
            result.append(u"\r\n");
        }
        result.append(strings[i]);
    }
    return result;
}

std::u16string NewGUIDString() {
    // Each thread seeds its own generator at its first call, so calls need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t r = generator();
        std::memcpy(bytes + i, &r, 8);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    // Laid out in place and made into a text once: a session takes a key at its start.
    char16_t text[38];
    size_t at = 0;
    text[at++] = u'{';
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. With 32
        // digits, 4 dashes and 2 braces the array's 38 places are filled exactly, which leaves no
        // room for a terminator; the text is therefore made from a pointer and a length.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[at++] = u'-';
        }
        text[at++] = kHex[bytes[i] >> 4];
        text[at++] = kHex[bytes[i] & 15];
    }
    text[at++] = u'}';
    return std::u16string(text, at);
}

std::u16string_view GetCharSetName(int32_t charSet) noexcept {
    switch (charSet) {
        case 0:
            return u"ANSI";
        case 1:
            return u"Unicode";
        default:
            return u"Unknown";
    }
}

int32_t CharSetCharSize(int32_t charSet) noexcept {
    // The size is 0 for a character set that stores no strings, so a caller that divides by it
    // must rule that out first.
    return charSet == 0 ? 1 : (charSet == 1 ? 2 : 0);
}

// ---- Object names ---------------------------------------------------------------------------

bool IsValidObjectName(std::u16string_view name) noexcept {
    if (name.empty() || !InCharSet(TWDBCharSetId::IdentStartChars, name[0])) {
        return false;
    }
    for (size_t i = 1; i < name.size(); ++i) {
        if (!InCharSet(TWDBCharSetId::IdentChars, name[i])) {
            return false;
        }
    }
    return true;
}

std::u16string RepairObjectName(std::u16string_view name) {
    std::u16string result(name);
    for (size_t i = 0; i < result.size(); ++i) {
        // The first character has its own, separate set, as in IsValidObjectName. The length is
        // kept, so an empty name stays empty and is still not valid, and two different names can
        // end up equal.
        const TWDBCharSetId set = i == 0 ? TWDBCharSetId::IdentStartChars : TWDBCharSetId::IdentChars;
        if (!InCharSet(set, result[i])) {
            result[i] = u'_';
        }
    }
    return result;
}

std::u16string QuoteString(std::u16string_view text, char16_t quote) {
    std::u16string result;
    // Room for the two outer quotes; the text grows further for each quote it has to double.
    result.reserve(text.size() + 2);
    AppendQuotedString(result, text, quote);
    return result;
}

void AppendQuotedString(std::u16string& out, std::u16string_view text, char16_t quote) {
    out.push_back(quote);
    // Runs up to and including each quote are appended whole, the quote then doubled.
    size_t from = 0;
    for (size_t at = text.find(quote); at != std::u16string_view::npos;
         at = text.find(quote, from)) {
        // For it's with a single quote, the find stops at index 2: the run it' is appended, the
        // quote is added again, and s follows after the loop, giving 'it''s'.
        out.append(text.substr(from, at + 1 - from));
        out.push_back(quote);
        from = at + 1;
    }
    out.append(text.substr(from));
    out.push_back(quote);
}

std::u16string BuildQualifiedName(std::u16string_view database, std::u16string_view schema,
                                  std::u16string_view name, std::u16string_view member,
                                  std::u16string_view defaultSchema) {
    std::u16string result;
    // A database name forces the schema to be written as well, because parts are told apart by
    // their place. With database Main, no schema, default schema Base and name T the result is
    // Main.Base.T.
    if (!database.empty()) {
        result.append(database);
        result.push_back(u'.');
        result.append(schema.empty() ? defaultSchema : schema);
        result.push_back(u'.');
    } else if (!schema.empty() && !EqualTextNoCase(schema, defaultSchema)) {
        result.append(schema);
        result.push_back(u'.');
    }
    result.append(name);
    if (!member.empty()) {
        result.push_back(u'.');
        result.append(member);
    }
    return result;
}

void SplitQualifiedName(std::u16string_view text, std::u16string& database,
                        std::u16string& schema, std::u16string& member, std::u16string& name) {
    database.clear();
    schema.clear();
    member.clear();
    name.clear();
    if (text.empty()) {
        return;
    }
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    // At most four parts are taken from the left; text after a fourth dot is dropped. Two dots in
    // a row give an empty part.
    while (parts.size() < 4) {
        const size_t dot = text.find(u'.', start);
        if (dot == std::u16string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    // Parts are handed out from the right, starting with member. A.B.C.D gives database A, schema
    // B, name C and member D; A.B gives name A and member B; a lone A lands in member and leaves
    // name empty.
    std::u16string* targets[] = {&member, &name, &schema, &database};
    for (size_t i = 0; i < parts.size(); ++i) {
        *targets[i] = parts[parts.size() - 1 - i];
    }
}

// ---- Lexer character classes ----------------------------------------------------------------

bool IsIdentStartChar(char16_t ch) noexcept { return InCharSet(TWDBCharSetId::IdentStartChars, ch); }
bool IsDigitChar(char16_t ch) noexcept { return ch >= u'0' && ch <= u'9'; }
bool IsIdentChar(char16_t ch) noexcept { return IsIdentStartChar(ch) || IsDigitChar(ch); }
// Covers the space and all control characters below it, line breaks and tabs included, so the
// scanner needs no separate case for line ends.
bool IsBlankChar(char16_t ch) noexcept { return ch <= 32; }
bool IsLineBreakChar(char16_t ch) noexcept { return ch == 10 || ch == 13; }
bool IsSignChar(char16_t ch) noexcept { return ch == u'+' || ch == u'-'; }
bool IsExponentChar(char16_t ch) noexcept { return ch == u'E' || ch == u'e'; }

// ---- Searching and lengths ------------------------------------------------------------------

size_t TextPos(std::u16string_view sub, std::u16string_view text) noexcept {
    if (sub.empty()) {
        return 0;
    }
    const size_t at = text.find(sub);
    // The 1-based result leaves 0 free for not found: b in abc gives 2. An empty search text also
    // gives 0.
    return at == std::u16string_view::npos ? 0 : at + 1;
}

size_t LastPos(std::u16string_view sub, std::u16string_view text) noexcept {
    if (sub.empty()) {
        return 0;
    }
    const size_t at = text.rfind(sub);
    return at == std::u16string_view::npos ? 0 : at + 1;
}

size_t CountOccurrences(std::u16string_view sub, std::u16string_view text) noexcept {
    // An empty sub would match without moving on, and the loop below would not end.
    if (sub.empty()) {
        return 0;
    }
    size_t count = 0;
    // Matches do not overlap, since the search resumes after the whole match: aa occurs twice in
    // aaaa and once in aaa.
    for (size_t at = text.find(sub); at != std::u16string_view::npos;
         at = text.find(sub, at + sub.size())) {
        ++count;
    }
    return count;
}

// A character stored as a surrogate pair counts as two here and as four bytes in StrByteSize.
size_t StrLength(std::u16string_view text) noexcept { return text.size(); }
size_t AnsiStrLength(std::string_view text) noexcept { return text.size(); }
size_t UnicodeStrLength(std::u16string_view text) noexcept { return text.size(); }
size_t StrByteSize(std::u16string_view text) noexcept { return text.size() * 2; }

size_t TrimmedLength(std::u16string_view text) noexcept {
    return TrimRightBlanksWide(text.data(), text.size());
}

size_t TrimRightBlanksAnsi(const char* buffer, size_t len) noexcept {
    // Only spaces are trimmed, not tabs or zeros. The length is tested first, so a buffer of
    // length 0 is not read.
    while (len > 0 && buffer[len - 1] == ' ') {
        --len;
    }
    return len;
}

size_t TrimRightBlanksWide(const char16_t* buffer, size_t len) noexcept {
    while (len > 0 && buffer[len - 1] == u' ') {
        --len;
    }
    return len;
}

// ---- Trimming, padding and building ---------------------------------------------------------

std::u16string TrimLeadingChar(std::u16string_view text, char16_t ch) {
    size_t start = 0;
    while (start < text.size() && text[start] == ch) {
        ++start;
    }
    return std::u16string(text.substr(start));
}

std::u16string TrimTrailingChar(std::u16string_view text, char16_t ch) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ch) {
        --end;
    }
    return std::u16string(text.substr(0, end));
}

std::u16string TrimChar(std::u16string_view text, char16_t ch) {
    return TrimTrailingChar(TrimLeadingChar(text, ch), ch);
}

std::u16string TrimLeadingString(std::u16string_view text, std::u16string_view s) {
    // Every text starts with the empty string, so without this exit the loop would run forever.
    // TrimTrailingString has the same guard.
    if (s.empty()) {
        return std::u16string(text);
    }
    // Whole copies of s are removed, and a partial one stays: trimming ab from ababa leaves a.
    while (text.starts_with(s)) {
        text.remove_prefix(s.size());
    }
    return std::u16string(text);
}

std::u16string TrimTrailingString(std::u16string_view text, std::u16string_view s) {
    if (s.empty()) {
        return std::u16string(text);
    }
    while (text.ends_with(s)) {
        text.remove_suffix(s.size());
    }
    return std::u16string(text);
}

std::u16string TrimString(std::u16string_view text, std::u16string_view s) {
    return TrimTrailingString(TrimLeadingString(text, s), s);
}

std::u16string TrimBlanksAndLineBreaks(std::u16string_view text) {
    // Spaces go first, then CR LF pairs, in a single round. A space that stood behind a removed
    // line break is kept, and so is a lone CR or LF.
    return TrimString(TrimChar(text, u' '), u"\r\n");
}

std::u16string StripLeadingZeros(std::u16string_view text) {
    size_t start = 0;
    // The last character is kept even when it is a zero, so 000 becomes 0 and 007 becomes 7. A
    // leading sign stops the trimming at once.
    while (start + 1 < text.size() && text[start] == u'0') {
        ++start;
    }
    return std::u16string(text.substr(start));
}

std::u16string PadLeft(std::u16string_view text, size_t width, char16_t ch) {
    // The result has exactly width characters: a longer text keeps its first ones, so 12345 at
    // width 3 gives 123. PadLeftZeros returns such a text whole instead.
    if (text.size() >= width) {
        return std::u16string(text.substr(0, width));
    }
    std::u16string result(width - text.size(), ch);
    result.append(text);
    return result;
}

std::u16string PadLeftZeros(std::u16string_view text, size_t width) {
    if (text.size() >= width) {
        return std::u16string(text);
    }
    std::u16string result(width - text.size(), u'0');
    result.append(text);
    return result;
}

std::u16string PadDecimals(std::u16string_view text, int32_t scale, char16_t separator) {
    std::u16string result(text);
    if (scale <= 0) {
        return result;
    }
    size_t at = result.rfind(separator);
    // A number without a separator gets one first, so 12 at scale 2 becomes 12.00.
    if (at == std::u16string::npos) {
        result.push_back(separator);
        at = result.size() - 1;
    }
    const size_t decimals = result.size() - at - 1;
    // Decimals are added but not cut: at scale 3, 1.5 becomes 1.500 and 1.23456 stays.
    if (decimals < static_cast<size_t>(scale)) {
        result.append(static_cast<size_t>(scale) - decimals, u'0');
    }
    return result;
}

std::u16string RightChars(std::u16string_view text, size_t count) {
    // A count above the length is limited to it, which keeps the subtraction from wrapping and
    // returns the whole text.
    return std::u16string(text.substr(text.size() - std::min(count, text.size())));
}

std::u16string ReplicateString(std::u16string_view s, int64_t count) {
    std::u16string result;
    if (count <= 0) {
        return result;
    }
    result.reserve(s.size() * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        result.append(s);
    }
    return result;
}

std::u16string ReplaceText(std::u16string_view text, std::u16string_view oldText,
                           std::u16string_view newText, bool ignoreCase) {
    if (oldText.empty()) {
        return std::u16string(text);
    }
    // When case is ignored the search runs on an upper-cased copy, while the pieces kept are cut
    // from the original, so their case survives. Both must have the same positions, which requires
    // UpperCaseBinary to keep the length unchanged.
    std::u16string searched = ignoreCase ? UpperCaseBinary(text) : std::u16string(text);
    const std::u16string key = ignoreCase ? UpperCaseBinary(oldText) : std::u16string(oldText);
    std::u16string result;
    result.reserve(text.size());
    size_t start = 0;
    for (size_t at = searched.find(key); at != std::u16string::npos;
         at = searched.find(key, start)) {
        result.append(text.substr(start, at - start));
        result.append(newText);
        // The search continues behind the match and does not see the inserted text, so newText may
        // contain oldText: replacing a by aa in aba gives aabaa.
        start = at + key.size();
    }
    result.append(text.substr(start));
    return result;
}

std::u16string ReplaceAt(std::u16string_view text, std::u16string_view oldText, size_t position,
                         std::u16string_view newText) {
    std::u16string result(text);
    // The position is 1-based, and one past the last character is accepted, which appends.
    if (position < 1 || position > result.size() + 1) {
        return result;
    }
    // Just the length of oldText counts; whether it really stands there is not checked. Replacing
    // two characters at position 3 of abcdef by X gives abXef. A length beyond the end stops at
    // the end.
    result.replace(position - 1, oldText.size(), newText);
    return result;
}

std::u16string DoubleChar(char16_t ch, std::u16string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (char16_t c : text) {
        result.push_back(c);
        if (c == ch) {
            result.push_back(c);
        }
    }
    return result;
}

std::u16string UndoubleChar(char16_t ch, std::u16string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        result.push_back(text[i]);
        // Pairs are taken from the left, and an odd last one is kept: three in a row become two,
        // two become one.
        if (text[i] == ch && i + 1 < text.size() && text[i + 1] == ch) {
            ++i;
        }
    }
    return result;
}

std::u16string UpperCaseText(std::u16string_view text) {
    return UpperCaseBinary(text);
}

std::u16string CapitalizeWords(std::u16string_view text) {
    std::u16string result(text);
    bool startOfWord = true;
    for (char16_t& ch : result) {
        // Other letters keep their case. Any first character that is not a delimiter uses up the
        // start of the word, even when it is not a letter.
        if (startOfWord && InCharSet(TWDBCharSetId::Letters, ch)) {
            ch = BinaryUpperChar(ch);
        }
        startOfWord = InCharSet(TWDBCharSetId::WordDelimiters, ch);
    }
    return result;
}

void AppendWithSeparator(std::u16string_view text, std::u16string& builder,
                         std::u16string_view separator) {
    // An empty builder counts as having no items yet, so empty texts at the start leave no
    // separator, while a later empty text does add one.
    if (!builder.empty()) {
        builder.append(separator);
    }
    builder.append(text);
}

std::u16string ExtractToken(std::u16string& text, std::u16string_view separator) {
    const size_t at = separator.empty() ? std::u16string::npos : text.find(separator);
    // An absent or empty separator makes the rest the last token. The explicit clear matters, as a
    // moved-from string has no guaranteed content and callers may test text for being empty.
    if (at == std::u16string::npos) {
        std::u16string whole = std::move(text);
        text.clear();
        return whole;
    }
    std::u16string token = text.substr(0, at);
    // The separator goes with the token. Repeated calls on a,,b with a comma return a, an empty
    // token and b.
    text.erase(0, at + separator.size());
    return token;
}

std::u16string WrapLines(std::u16string_view text, std::u16string_view lineBreak,
                         std::u16string_view breakChars, bool force, size_t maxColumn) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    size_t column = 0;
    bool haveBreak = false;
    size_t breakAt = 0;  // index in out of the remembered break character
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        // The text's own line breaks restart the count. The remembered break is forgotten too, so
        // a later wrap cannot reach back into a finished line.
        if (ch == u'\r' || ch == u'\n') {
            out.push_back(ch);
            column = 0;
            haveBreak = false;
            continue;
        }
        const bool isBreak = breakChars.find(ch) != std::u16string_view::npos;
        // A line that is full but has no break character so far simply runs on unless force is
        // set.
        if (column >= maxColumn && (haveBreak || isBreak || force)) {
            if (isBreak) {
                // The current character is itself the break: it becomes the line break.
                out.append(lineBreak);
                column = 0;
                haveBreak = false;
                continue;
            }
            if (haveBreak) {
                // The line is broken at the remembered character, and what follows it starts the
                // new line. With aa bbbb, a limit of 5 and a space as break, the fourth b finds
                // column 5 and breakAt 2; the space becomes the line break and column drops to 2
                // for the bb already moved down. The current character is then added below.
                out.replace(breakAt, 1, lineBreak);
                column = out.size() - (breakAt + lineBreak.size());
                haveBreak = false;
            } else {
                // With force and no break character, the break comes after the current character,
                // inside the word.
                out.push_back(ch);
                out.append(lineBreak);
                column = 0;
                continue;
            }
        }
        if (isBreak) {
            haveBreak = true;
            // The latest break character wins, so lines are filled as far as possible.
            breakAt = out.size();
        }
        out.push_back(ch);
        ++column;
    }
    return out;
}

// ---- Tagged-text escapes --------------------------------------------------------------------

std::u16string XMLEscape(std::u16string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (char16_t ch : text) {
        // The ampersand is replaced as well, so text that already looks like an entity survives
        // the round trip through XMLUnescape.
        switch (ch) {
            case u'"':
                result.append(u"&quot");
                break;
            case u'&':
                result.append(u"&amp");
                break;
            case u'\'':
                result.append(u"&apos");
                break;
            case u'<':
                result.append(u"&lt");
                break;
            case u'>':
                result.append(u"&gt");
                break;
            default:
                result.push_back(ch);
        }
    }
    return result;
}

std::u16string XMLUnescape(std::u16string_view text) {
    static constexpr struct {
        std::u16string_view Entity;
        char16_t Ch;
    } kEntities[] = {{u"&quot", u'"'}, {u"&amp", u'&'}, {u"&apos", u'\''}, {u"&lt", u'<'},
                     {u"&gt", u'>'}};
    std::u16string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == u'&') {
            for (const auto& e : kEntities) {
                // No entity in the table is the start of another, so their order does not matter.
                // The scan steps past the whole entity, so a decoded ampersand cannot combine with
                // the letters behind it. An ampersand that starts no known entity is copied.
                if (text.substr(i).starts_with(e.Entity)) {
                    result.push_back(e.Ch);
                    i += e.Entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            result.push_back(text[i++]);
        }
    }
    return result;
}

// ---- Unicode text detection -----------------------------------------------------------------

bool HasUnicodeSignature(std::span<const std::byte> bytes) noexcept {
    // FF FE is the byte order mark of UTF-16 little-endian text.
    return bytes.size() >= 2 && bytes[0] == std::byte{0xFF} && bytes[1] == std::byte{0xFE};
}

bool LooksLikeUnicode(std::span<const std::byte> bytes) noexcept {
    // A guess for text without a signature: a plain Latin character in UTF-16 has one zero byte,
    // on either side depending on byte order (A is 41 00 or 00 41). Text that begins with a
    // character above U+00FF is not recognised.
    return bytes.size() >= 2 && (bytes[0] == std::byte{0} || bytes[1] == std::byte{0});
}

// ---- SQL text scanning ----------------------------------------------------------------------

void ScanSQLText(std::u16string_view text, size_t& position, std::u16string& result,
                 const TWDBScanOptions& options) {
    // Normal mode copies text, rewriting parameters and escapes on the way, up to the terminator
    // or the end. Word mode returns the next word and skips all else; token mode returns the next
    // word, quoted text or single character. The branches below run in a fixed order: comments and
    // quoted text come before the terminator and the single characters, so a semicolon in a
    // literal does not end a statement.
    const bool normal = !options.WordMode && !options.TokenMode;
    result.clear();
    // A position of 0 is taken as the start, like 1.
    size_t i = position < 1 ? 0 : position - 1;
    const size_t n = text.size();
    // Takes the 0-based index of the first unread character and stores it 1-based, ready to be
    // passed to the next call.
    auto finish = [&](size_t at) { position = at + 1; };
    while (i < n) {
        const char16_t ch = text[i];
        // Blanks.
        if (IsBlankChar(ch)) {
            if (normal) {
                result.push_back(ch);
            }
            ++i;
            continue;
        }
        // Comments.
        if (ch == u'-' && i + 1 < n && text[i + 1] == u'-') {
            // The line break itself is left for the blank branch, so in normal mode it is kept.
            size_t end = i;
            while (end < n && !IsLineBreakChar(text[end])) {
                ++end;
            }
            if (normal) {
                result.append(text.substr(i, end - i));
            }
            i = end;
            continue;
        }
        if (ch == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const size_t close = text.find(u"*/", i + 2);
            const size_t end = close == std::u16string_view::npos ? n : close + 2;
            if (normal) {
                result.append(text.substr(i, end - i));
            }
            i = end;
            continue;
        }
        // Quoted literals and identifiers.
        if (ch == u'\'' || ch == u'"') {
            size_t end = i + 1;
            while (end < n) {
                if (text[end] == ch) {
                    // A doubled quote belongs to the content, so 'it''s' is one literal. An
                    // unclosed literal extends to the end of the text.
                    if (end + 1 < n && text[end + 1] == ch) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            if (normal) {
                result.append(text.substr(i, end - i));
            } else if (options.TokenMode) {
                result.assign(text.substr(i, end - i));
                finish(end);
                return;
            }
            i = end;
            continue;
        }
        // Parameter markers.
        if (ch == u':' && normal) {
            size_t end = i + 1;
            std::u16string_view name;
            // A quoted name may hold characters that an identifier cannot. It reaches CreateParam
            // without its quotes.
            if (end < n && text[end] == u'"') {
                const size_t close = text.find(u'"', end + 1);
                const size_t stop = close == std::u16string_view::npos ? n : close;
                name = text.substr(end + 1, stop - end - 1);
                end = close == std::u16string_view::npos ? n : close + 1;
            } else {
                while (end < n && IsIdentChar(text[end])) {
                    ++end;
                }
                name = text.substr(i + 1, end - i - 1);
            }
            // A colon with no name is copied alone and scanning resumes right behind it, so an
            // empty pair of quotes is then read as quoted text.
            if (name.empty()) {
                result.push_back(ch);
                ++i;
                continue;
            }
            // The callback runs once per marker in text order, repeated names included, so the
            // n-th call belongs to the n-th marker replaced. With it, A = :Id becomes A = ? and
            // the call receives Id. Without it, the marker stays as written.
            if (options.CreateParam) {
                options.CreateParam(name);
                result.push_back(u'?');
            } else {
                result.append(text.substr(i, end - i));
            }
            i = end;
            continue;
        }
        // ODBC escapes.
        if (options.ODBCEscapes && ch == u'{' && normal) {
            static constexpr std::u16string_view kKeywords[] = {u"interval", u"escape", u"ts", u"oj",
                                                               u"fn", u"d", u"t", u"call"};
            size_t end = i + 1;
            while (end < n && IsBlankChar(text[end])) {
                ++end;
            }
            size_t wordEnd = end;
            while (wordEnd < n && IsIdentChar(text[wordEnd])) {
                ++wordEnd;
            }
            const std::u16string_view word = text.substr(end, wordEnd - end);
            bool known = false;
            for (auto keyword : kKeywords) {
                // The whole word is compared, so t does not match ts and the order of the list is
                // free.
                if (EqualTextNoCase(word, keyword)) {
                    known = true;
                }
            }
            if (known && EqualTextNoCase(word, u"call")) {
                // "call" keeps its text but drops the parenthesised argument list.
                result.append(word);
                size_t j = wordEnd;
                // Text between the word and the parenthesis is copied unscanned. {call P(1, 2)}
                // gives call P, the closing brace being dropped by the branch below.
                while (j < n && text[j] != u'(' && text[j] != u'}') {
                    result.push_back(text[j++]);
                }
                if (j < n && text[j] == u'(') {
                    const size_t close = text.find(u')', j);
                    j = close == std::u16string_view::npos ? n : close + 1;
                }
                i = j;
            } else {
                // A known keyword goes together with its brace, so {fn F(x)} leaves F(x) with the
                // space before it. For an unknown word only the brace is dropped, and the word is
                // scanned as ordinary text.
                i = known ? wordEnd : i + 1;
            }
            continue;
        }
        if (options.ODBCEscapes && ch == u'}' && normal) {
            ++i;
            continue;
        }
        // Position ends up behind the terminator, so repeated calls walk through a script. With a
        // semicolon, A;B gives A; and position 3, then B and position 4. In word and token mode
        // the result is empty here.
        if (ch == options.Terminator && options.StopAtTerminator) {
            if (normal) {
                result.push_back(ch);
            }
            finish(i + 1);
            return;
        }
        // Words.
        if (IsIdentChar(ch)) {
            // Digits count as identifier characters, so a number is a word too, and token mode
            // splits 1.5 into 1, a dot and 5.
            size_t end = i + 1;
            while (end < n && IsIdentChar(text[end])) {
                ++end;
            }
            if (normal) {
                result.append(text.substr(i, end - i));
            } else {
                result.assign(text.substr(i, end - i));
                finish(end);
                return;
            }
            i = end;
            continue;
        }
        // Any other single character.
        if (normal) {
            result.push_back(ch);
        } else if (options.TokenMode) {
            result.assign(1, ch);
            finish(i + 1);
            return;
        }
        ++i;
    }
    // The text is used up, and position is one past its end. In word and token mode the result is
    // still empty, which tells the caller that nothing was found.
    finish(n);
}

void GetNextSQLWord(std::u16string_view text, size_t& position, std::u16string& word) {
    TWDBScanOptions options;
    options.WordMode = true;
    ScanSQLText(text, position, word, options);
}

void GetNextSQLToken(std::u16string_view text, size_t& position, std::u16string& token) {
    TWDBScanOptions options;
    options.TokenMode = true;
    ScanSQLText(text, position, token, options);
}

std::u16string HidePasswords(std::u16string_view sql) {
    auto isWordChar = [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'_';
    };
    // The end of the quoted text that starts at position (after its closing quote).
    auto quotedEnd = [&](size_t position) {
        const char16_t quote = sql[position];
        size_t i = position + 1;
        while (i < sql.size()) {
            if (sql[i] == quote) {
                if (i + 1 < sql.size() && sql[i + 1] == quote) {
                    i += 2;
                    continue;
                }
                // The index behind the closing quote; without one, the quoted text lasts to the
                // end of sql.
                return i + 1;
            }
            ++i;
        }
        return sql.size();
    };
    constexpr std::u16string_view kKeyword = u"PASSWORD";
    std::u16string result;
    size_t i = 0;
    while (i < sql.size()) {
        const char16_t c = sql[i];
        // Quoted text is copied in one piece, so the keyword inside a literal or a quoted
        // identifier does not trigger the replacement.
        if (c == u'\'' || c == u'"') {
            const size_t end = quotedEnd(i);
            result.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (isWordChar(c) && (i == 0 || !isWordChar(sql[i - 1]))) {
            size_t end = i;
            while (end < sql.size() && isWordChar(sql[end])) {
                ++end;
            }
            result.append(sql.substr(i, end - i));
            // The comparison covers the complete word in any letter case, so a longer word such as
            // PASSWORDS does not match.
            if (EqualTextNoCase(sql.substr(i, end - i), kKeyword)) {
                size_t next = end;
                while (next < sql.size() && (sql[next] == u' ' || sql[next] == u'\t' ||
                                             sql[next] == u'\r' || sql[next] == u'\n')) {
                    ++next;
                }
                // The keyword and the blanks behind it are kept, and the literal gives way to a
                // fixed text that does not reveal its length. Moving end past the literal keeps
                // the main loop from copying it. PASSWORD 'a''b' X becomes PASSWORD '<Password>'
                // X.
                if (next < sql.size() && sql[next] == u'\'') {
                    result.append(sql.substr(end, next - end));
                    result += u"'<Password>'";
                    end = quotedEnd(next);
                }
            }
            i = end;
            continue;
        }
        result += c;
        ++i;
    }
    return result;
}

}  // namespace wrendb
