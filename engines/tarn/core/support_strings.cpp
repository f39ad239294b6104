/*
 * Supplies small text, list, bit and number helpers, several of which build on one another:
 * SplitToList repeats CutFirstToken, ReplaceChars sizes its buffer through CountOccurrences, and
 * CompareShortText cuts both texts before comparing. Searching and cutting work on single bytes,
 * while locale-aware comparison is handed to support_locale. Float formatting goes out to UTF-16
 * and back through AnsiToWide and WideToAnsi. Unknown codes in the plan and type texts give an
 * empty string, whereas an unreadable integer raises an exception. The random generator in
 * NewGuidString, one per thread, is the only state kept between calls.
 */
#include "engines/tarn/core/support_strings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/base/exception.h"
#include "platform/rtl/float_text.h"
#include "platform/text/code_page.h"

namespace tarn {

// --- Bit sets and lists ---------------------------------------------------------------------

bool IsBitSet(uint32_t set, int n) {
    // Masking with 31 keeps the shift within the word, as a shift by 32 or more is undefined: n =
    // 33 tests bit 1, and n = -1 tests bit 31.
    return (set >> (static_cast<unsigned>(n) & 31u)) & 1u;
}

void AssignBit(uint32_t& set, int n, bool flag) {
    uint32_t mask = 1u << (static_cast<unsigned>(n) & 31u);
    set = flag ? (set | mask) : (set & ~mask);
}

std::string CharSetToString(const TCharSet& set) {
    std::string out;
    // Starts at 1, so a set holding character 0 does not survive a round trip through
    // StringToCharSet.
    for (int c = 1; c < 256; ++c) {
        if (set.test(c)) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TCharSet StringToCharSet(std::string_view s) {
    TCharSet set;
    for (char c : s) {
        // The cast keeps bytes from 128 up from turning into negative indexes where char is
        // signed.
        set.set(static_cast<uint8_t>(c));
    }
    return set;
}

// Consumes s from the front, so repeated calls walk through the tokens. An empty result can mean
// an empty token as well as an empty text; callers test s before the call, as SplitToList does.
std::string CutFirstToken(std::string& s, char separator) {
    size_t pos = s.find(separator);
    std::string token;
    if (pos == std::string::npos) {
        token = std::move(s);
        // A moved-from string has an unspecified value, and SplitToList relies on s being empty
        // here to end its loop.
        s.clear();
    } else {
        token = s.substr(0, pos);
        s.erase(0, pos + 1);
    }
    return token;
}

// Takes s by value because the loop eats it up. A final separator leaves s empty and so adds no
// last empty token: ";" gives one empty item, and an empty text gives none.
void SplitToList(std::string s, char separator, TStringList& list) {
    list.clear();
    while (!s.empty()) {
        list.push_back(CutFirstToken(s, separator));
    }
}

void CopyListItems(const TStringList& source, TStringList& dest) {
    // Reserves the source's capacity, not its size, so dest gets the same room to grow.
    dest.reserve(source.capacity());
    dest.assign(source.begin(), source.end());
}

bool SameLocaleStringLists(uint32_t locale, const TStringList* a, const TStringList* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->size() != b->size())
        return false;
    for (size_t i = 0; i < a->size(); ++i) {
        if (LocaleCompareStr(locale, (*a)[i], (*b)[i], true, 0) != 0)
            return false;
    }
    return true;
}

// --- Plan texts -------------------------------------------------------------------------------

std::string OptimizationLevelText(int level) {
    switch (level) {
        case 0:
            return "UN-OPTIMIZED";
        case 1:
            return "PARTIALLY-OPTIMIZED";
        case 2:
            return "OPTIMIZED";
        default:
            return "";
    }
}

std::string JoinTypeText(int kind) {
    switch (kind) {
        case 0:
            return "CARTESIAN JOIN";
        case 1:
            return "INNER JOIN";
        case 2:
            return "LEFT OUTER JOIN";
        default:
            return "";
    }
}

std::string SetOperationText(int kind) {
    switch (kind) {
        case 1:
            return "UNION";
        case 2:
            return "UNION ALL";
        case 3:
            return "INTERSECT";
        case 4:
            return "INTERSECT ALL";
        case 5:
            return "EXCEPT";
        case 6:
            return "EXCEPT ALL";
        default:
            return "";
    }
}

// The type picks the group and the subtype refines it; a subtype without its own case falls back
// to the general name, such as VARCHAR or BLOB. For the character types size is one more than the
// length shown, so size 21 gives "VARCHAR(20)", while BYTES and VARBYTES show size unchanged.
std::string FieldTypeSqlText(int type, int subtype, int size, int scale) {
    auto n = [](int v) { return std::to_string(v); };
    switch (type) {
        case 1:
            if (subtype == 31)
                return "CHAR(" + n(size - 1) + ")";
            if (subtype == 32)
                return "WIDECHAR(" + n(size - 1) + ")";
            if (subtype == 50)
                return "GUID";
            return "VARCHAR(" + n(size - 1) + ")";
        case 2:
            return "DATE";
        case 3:
            if (subtype == 22)
                return "MEMO";
            if (subtype == 26)
                return "GRAPHIC";
            return "BLOB";
        case 4:
            return "BOOLEAN";
        case 5:
            return "SMALLINT";
        case 6:
            return subtype == 29 ? "AUTOINC" : "INTEGER";
        case 7:
            return subtype == 21 ? "MONEY" : "FLOAT";
        case 8:
            return "DECIMAL(0," + n(scale) + ")";
        case 9:
            return "BYTES(" + n(size) + ")";
        case 10:
            return "TIME";
        case 11:
            return "TIMESTAMP";
        case 12:
            return "WORD";
        case 15:
            return "VARBYTES(" + n(size) + ")";
        case 18:
            return "LARGEINT";
        default:
            return "";
    }
}

// --- Strings ----------------------------------------------------------------------------------

std::string PadLeft(std::string_view s, size_t length, char ch) {
    std::string out;
    // This test also guards the unsigned subtraction, which would wrap for a longer text. Such a
    // text is returned whole, not cut.
    if (s.size() < length) {
        out.assign(length - s.size(), ch);
    }
    out += s;
    return out;
}

std::string RepeatAnsiStr(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

std::string AnsiLeftStr(std::string_view s, int n) {
    if (n <= 0)
        return {};
    return std::string(s.substr(0, static_cast<size_t>(n)));
}

std::string AnsiRightStr(std::string_view s, int n) {
    if (n <= 0)
        return {};
    // Limiting k to the text's length keeps the start position below from wrapping under zero.
    size_t k = std::min(s.size(), static_cast<size_t>(n));
    return std::string(s.substr(s.size() - k));
}

// A start below 1 moves to 1 without shortening count: from 0 with count 3 on "abcd" gives "abc".
std::string CopyAnsiStr(std::string_view s, int from, int count) {
    if (from < 1)
        from = 1;
    // Must come before substr, which throws for a start beyond the end. A count that runs past the
    // end is simply cut there.
    if (count <= 0 || static_cast<size_t>(from) > s.size())
        return {};
    return std::string(s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count)));
}

size_t AnsiPosStr(std::string_view sub, std::string_view s) {
    // find would report an empty sub at the very start, giving position 1; here it counts as not
    // found.
    if (sub.empty())
        return 0;
    size_t p = s.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}

size_t AnsiLastPos(std::string_view sub, std::string_view s) {
    if (sub.empty())
        return 0;
    size_t p = s.rfind(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}

// The trailing end goes first, so the erase at the front has fewer characters to move. A text made
// up of ch alone ends empty.
void TrimChars(std::string& s, char ch) {
    TrimTrailingChars(s, ch);
    TrimLeadingChars(s, ch);
}

void TrimTrailingChars(std::string& s, char ch) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ch)
        --end;
    s.resize(end);
}

void TrimLeadingChars(std::string& s, char ch) {
    size_t start = 0;
    while (start < s.size() && s[start] == ch)
        ++start;
    s.erase(0, start);
}

std::string CopyLeftChars(std::string_view s, size_t n) {
    return std::string(s.substr(0, n));
}

std::string CopyRightChars(std::string_view s, size_t n) {
    n = std::min(n, s.size());
    return std::string(s.substr(s.size() - n));
}

std::string RepeatChars(std::string_view s, int n) {
    return RepeatAnsiStr(s, std::max(n, 1));
}

size_t CharPos(std::string_view sub, std::string_view s) {
    return AnsiPosStr(sub, s);
}

size_t CountOccurrences(std::string_view sub, std::string_view s) {
    // Without this test an empty sub would match at the same position again and again, and the
    // loop would not end.
    if (sub.empty())
        return 0;
    size_t count = 0;
    // The search resumes after the whole match, so "aa" is counted once in "aaa". ReplaceChars
    // steps the same way, which keeps the two in agreement.
    for (size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + sub.size())) {
        ++count;
    }
    return count;
}

size_t ReplacedLength(std::string_view oldText, std::string_view newText, std::string_view s) {
    size_t n = CountOccurrences(oldText, s);
    // The matches don't overlap, so n * oldText.size() can't exceed s.size() and the subtraction
    // doesn't wrap.
    return s.size() - n * oldText.size() + n * newText.size();
}

std::string ReplaceChars(std::string_view oldText, std::string_view newText, std::string_view s) {
    // An empty oldText must leave here, because the loop below would find it without ever moving
    // forward.
    if (oldText.empty() || CompareStrWithUserLocale(oldText, newText) == 0) {
        return std::string(s);
    }
    std::string out;
    out.reserve(ReplacedLength(oldText, newText, s));
    size_t from = 0;
    for (size_t p = s.find(oldText); p != std::string_view::npos; p = s.find(oldText, from)) {
        out.append(s.substr(from, p - from));
        out.append(newText);
        // The search goes on in s after the match, so inserted text is never searched itself.
        // Replacing "a" by "aa" in "aba" gives "aabaa" and ends; the reserved length is 3 - 2 + 4
        // = 5.
        from = p + oldText.size();
    }
    out.append(s.substr(from));
    return out;
}

std::string RemoveLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

std::string DequoteString(char quote, std::string_view s) {
    auto isQuote = [quote](char c) {
        if (quote == '"')
            return c == '"';
        if (quote == '\'')
            return c == '\'';
        return c == '"' || c == '\'';
    };
    // Scan from the end: a pair of the same quote character becomes one.
    std::string out(s);
    for (size_t i = out.size(); i >= 2; --i) {
        char c = out[i - 1];
        if (isQuote(c) && out[i - 2] == c) {
            out.erase(i - 1, 1);
            // Together with the loop's own step this moves past both quotes of the pair, so the
            // one that stays isn't paired again. Three quotes in a row become two, four become
            // two.
            --i;
        }
    }
    return out;
}

int CompareShortText(std::string_view a, std::string_view b) {
    // Both texts are cut to 255 characters first, so names that differ only beyond that count as
    // equal.
    return CompareTextWithUserLocale(ShortString(a), ShortString(b));
}

bool SameShortText(std::string_view a, std::string_view b) {
    // Equal bytes are the same name in any locale; the locale compare converts both texts.
    return a == b || CompareShortText(a, b) == 0;
}

std::string IntToAnsiStr(int64_t n) {
    return std::to_string(n);
}

// Reads blanks, then one sign, then an optional "$", in that order: "-$10" is -16, while "$-10" is
// refused. Tabs are not skipped. No digits, leftover characters or a value beyond 64-bit range all
// end in the exception, which quotes the text as it was passed.
int64_t AnsiStrToInt(std::string_view s) {
    // Leading and trailing blanks and a sign are allowed, as with the platform's StrToInt;
    // "$" introduces hexadecimal.
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    bool negative = false;
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (!digits.empty() && digits.front() == '$') {
        base = 16;
        digits.remove_prefix(1);
    }
    // The digits are read as an unsigned magnitude because the lowest int64_t has no positive
    // counterpart. Parsing into an unsigned type also makes from_chars refuse a second minus sign.
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // pointer must be checked to refuse "12x".
    bool ok = !digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size();
    if (ok) {
        if (negative && magnitude <= uint64_t{1} << 63) {
            // For a magnitude of 2^63 the unsigned negation gives the same bits, which read as
            // INT64_MIN; negating a signed value there would overflow.
            return static_cast<int64_t>(0 - magnitude);
        }
        // Hexadecimal is held to the same limit, so "$FFFFFFFFFFFFFFFF" is refused and not read as
        // -1.
        if (!negative && magnitude <= static_cast<uint64_t>(INT64_MAX)) {
            return static_cast<int64_t>(magnitude);
        }
    }
    throw platform::EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

std::string FloatToAnsiStr(double x, char decimalSeparator) {
    platform::TFormatSettings settings = platform::CurrentFormatSettings();
    // The separator is a code page byte, so it is converted to its UTF-16 character and not merely
    // widened; the two differ for some bytes above 127.
    settings.DecimalSeparator = AnsiToWide(std::string_view(&decimalSeparator, 1))[0];
    return WideToAnsi(platform::FloatToStr(x, settings));
}

std::string NewGuidString() {
    // Seeded once for each thread, so calls from several threads need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    uint8_t b[16];
    // Each 64-bit draw fills eight bytes, so two draws cover all sixteen.
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = generator();
        for (int k = 0; k < 8; ++k)
            b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
    // The text takes 32 digits, 4 hyphens and 2 braces, 39 bytes with the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

// The mask depends only on the seeds and the byte's position, which is why a second pass restores
// the data. Seeds 1 and 5 give masks 1^5 = 4, then 2^4 = 6. A buffer handled in pieces therefore
// needs the seeds moved on by the number of bytes already done.
void ScrambleBuffer(uint8_t* buffer, size_t length, uint8_t seed1, uint8_t seed2) {
    uint8_t low = seed1;
    uint8_t high = seed2;
    for (size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<uint8_t>(buffer[i] ^ low ^ high);
        ++low;
        --high;
    }
}

// --- Character classes ------------------------------------------------------------------------

bool IsIdentStartChar(char c) {
    // Compared as unsigned, since bytes from 128 up would be negative in a signed char and fail
    // the last range. Byte 255 is left out.
    uint8_t u = static_cast<uint8_t>(c);
    return (u >= 'A' && u <= 'Z') || u == '_' || (u >= 'a' && u <= 'z') || (u >= 128 && u <= 254);
}

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

bool IsIdentChar(char c) {
    return IsIdentStartChar(c) || IsDigitChar(c);
}

bool IsSpecialIdentChar(char c) {
    return c == '!' || c == '$' || c == '@';
}

bool IsOperatorChar(char c) {
    switch (c) {
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '\\':
        case '`':
            return true;
        default:
            return false;
    }
}

std::u16string AnsiToWide(std::string_view s) {
    return platform::text::CodePageToUtf16(s, kTarnCodePage,
                                           platform::text::ConversionMode::Replacing);
}

std::string WideToAnsi(std::u16string_view s) {
    return platform::text::Utf16ToCodePage(s, kTarnCodePage,
                                           platform::text::ConversionMode::Replacing);
}

std::string ShortString(std::string_view s) {
    // Counts bytes, which equal characters in this single-byte code page; a shorter text passes
    // through whole.
    return std::string(s.substr(0, 255));
}

}  // namespace tarn
