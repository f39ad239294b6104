/*
 * Checks the engine's support routines by calling each with literal input and comparing the result
 * with a value worked out by hand: sort keys, pattern matching, number rounding, strings, file
 * names and locale comparison. The tests share no state and can run in any order; inside a test
 * some steps build on the ones before, where a buffer or string is changed in place. Two helpers
 * serve them: one builds expected byte vectors, the other is a slow but simple LIKE matcher that
 * judges the real one on random input. One path test works on real files, in a temporary folder it
 * makes and removes.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_match.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/base/exception.h"

namespace tarn {
namespace {

// Takes ints so that the cases can list hex literals without casts; each is narrowed to a byte, so
// values must stay within 0..255.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    return std::vector<uint8_t>(v.begin(), v.end());
}

// Keys are compared as raw bytes, so the encoding must be high byte first with the sign bit
// flipped: -1 is FFFFFFFF and becomes 7FFFFFFF, just below the 80000000 of 0.
TEST(SupportKeysTest, EncodesInValueOrder) {
    uint8_t k[8];
    IntToKeyBytes(-1, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 4), Bytes({0x7F, 0xFF, 0xFF, 0xFF}));
    IntToKeyBytes(0, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 4), Bytes({0x80, 0, 0, 0}));
    // A positive double only gets its sign bit set: 1.0 is 3FF0... and becomes BFF0....
    FloatToKeyBytes(1.0, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 8), Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
    // A negative double has all its bits inverted, since a larger magnitude must sort lower: -1.0
    // is BFF0... and becomes 400FFF....
    FloatToKeyBytes(-1.0, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 8),
              Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The two zeros differ in their sign bit but are equal as values, so they must give one key,
    // or an index would hold them apart.
    uint8_t z1[8], z2[8];
    FloatToKeyBytes(0.0, z1);
    FloatToKeyBytes(-0.0, z2);
    EXPECT_EQ(std::vector<uint8_t>(z1, z1 + 8), std::vector<uint8_t>(z2, z2 + 8));
    SmallIntToKeyBytes(-2, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 2), Bytes({0x7F, 0xFE}));
    // A word has no sign, so its bytes are only put high byte first, with no bit flipped.
    WordToKeyBytes(0x1234, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 2), Bytes({0x12, 0x34}));
    Int64ToKeyBytes(1, k);
    EXPECT_EQ(std::vector<uint8_t>(k, k + 8), Bytes({0x80, 0, 0, 0, 0, 0, 0, 1}));
    // Byte order follows value order across a sorted set of floats.
    const double values[] = {-1e300, -2.5, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5, 1e300};
    // Comparing neighbours is enough: if each key is below the next, the whole set is in order.
    // The last argument of CompareBytes turns the result round, as for a descending key.
    for (size_t i = 1; i < std::size(values); ++i) {
        uint8_t a[8], b[8];
        FloatToKeyBytes(values[i - 1], a);
        FloatToKeyBytes(values[i], b);
        EXPECT_LT(CompareBytes(a, b, 8, false), 0) << values[i];
        EXPECT_GT(CompareBytes(a, b, 8, true), 0);
    }
    // The stamp goes from the highest 32-bit signed value back to 1, so it neither overflows into
    // negatives nor lands on 0.
    EXPECT_EQ(IncrementStamp(2147483647), 1);
    EXPECT_EQ(IncrementStamp(0), 1);
    EXPECT_EQ(IncrementStamp(41), 42);
}

TEST(SupportMatchTest, LikePatterns) {
    struct Case {
        const char* Text;
        const char* Pattern;
        char Escape;
        bool Expected;
    };
    // An escape of 0 means that the pattern has no escape character. With one, the character after
    // it stands for itself, so "100\%" matches "100%" but not "1000".
    const Case cases[] = {
        {"abc", "a%c", 0, true},
        {"abc", "a_c", 0, true},
        {"abc", "a%b", 0, false},
        {"100%", "100\\%", '\\', true},
        {"1000", "100\\%", '\\', false},
        {"abc", "%", 0, true},
        {"", "%", 0, true},
        {"", "", 0, true},
        {"a", "", 0, false},
        {"", "_", 0, false},
        {"abc", "abc%%", 0, true},
        {"abcbd", "a%b%d", 0, true},
        {"abcbc", "a%bd", 0, false},
        {"mississippi", "%sip%", 0, true},
        {"a_b", "a\\_b", '\\', true},
        {"axb", "a\\_b", '\\', false},
        {"abc", "ABC", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " LIKE " + c.Pattern);
        EXPECT_EQ(MatchLikePattern(0, c.Text, c.Pattern, c.Escape), c.Expected);
    }
    // With a locale, non-spacing marks are ignored but case is not.
    EXPECT_TRUE(MatchLikePattern(1033, "caf\xE9", "cafe", 0));
    EXPECT_FALSE(MatchLikePattern(1033, "Cafe", "cafe", 0));
}

// Plain dynamic-programming LIKE (no escape), the reference for random cases.
bool ReferenceLike(const std::string& text, const std::string& pattern) {
    // m[t][p] tells whether the text from t on matches the pattern from p on. With the pattern
    // used up only the end of the text matches, so the last column is true in its last row alone.
    std::vector<std::vector<bool>> m(text.size() + 1, std::vector<bool>(pattern.size() + 1));
    m[text.size()][pattern.size()] = true;
    // Both loops run backwards because a cell reads cells at t + 1 and p + 1, which must be filled
    // already. The row past the last character is included, since a trailing '%' can match nothing
    // there.
    for (size_t t = text.size() + 1; t-- > 0;) {
        for (size_t p = pattern.size(); p-- > 0;) {
            if (pattern[p] == '%') {
                // '%' either matches nothing, moving on in the pattern, or takes one character and
                // stays. For "ab" and "a%", m[2][1] is true through m[2][2], which makes m[1][1]
                // true and then m[0][0].
                m[t][p] = m[t][p + 1] || (t < text.size() && m[t + 1][p]);
            } else {
                // The length test must come first: in the last row there is no character to
                // compare and no row t + 1 to read.
                m[t][p] = t < text.size() && (pattern[p] == '_' || pattern[p] == text[t]) &&
                          m[t + 1][p + 1];
            }
        }
    }
    return m[0][0];
}

TEST(SupportMatchTest, LikeAgreesWithReferenceOnRandomCases) {
    // The fixed seed gives the same cases on every run, so a mismatch can be repeated.
    std::mt19937 rng(11);
    // Two letters and short strings make matches frequent; with a wide alphabet nearly all pairs
    // would simply fail. Texts have 0 to 6 characters and patterns 0 to 5, so empty ones occur
    // too.
    const char textChars[] = "ab";
    const char patternChars[] = "ab%_";
    for (int i = 0; i < 20000; ++i) {
        std::string text, pattern;
        for (int n = rng() % 7; n > 0; --n)
            text += textChars[rng() % 2];
        for (int n = rng() % 6; n > 0; --n)
            pattern += patternChars[rng() % 4];
        ASSERT_EQ(MatchLikePattern(0, text, pattern, 0), ReferenceLike(text, pattern))
            << "'" << text << "' LIKE '" << pattern << "'";
    }
}

// The text has no 'b', so the match must fail, but a matcher that goes back to every earlier '%'
// would first try a huge number of ways to place 60 of them among 255 letters. No time is
// measured: such a matcher would show as a test that does not end.
TEST(SupportMatchTest, LikeStaysFastOnHostilePatterns) {
    std::string text(255, 'a');
    std::string pattern;
    for (int i = 0; i < 60; ++i)
        pattern += "%a";
    pattern += "%b";
    EXPECT_FALSE(MatchLikePattern(0, text, pattern, 0));
    EXPECT_FALSE(MatchWildcard(text, pattern, true, true, 0));
}

TEST(SupportMatchTest, Wildcards) {
    struct Case {
        const char* Text;
        const char* Pattern;
        bool Sql;
        bool CaseSensitive;
        bool Expected;
    };
    // Sql selects '%' and '_' as wildcards, otherwise '*' is one and '_' is a plain character. An
    // empty text matches a single "*" but not "**", a special case to keep.
    const Case cases[] = {
        {"table.dat", "*.dat", false, false, true},
        {"TABLE.DAT", "*.dat", false, false, true},
        {"TABLE.DAT", "*.dat", false, true, false},
        {"", "*", false, false, true},
        {"", "", false, false, true},
        {"", "**", false, false, false},
        {"", "a", false, false, false},
        {"x", "", false, false, false},
        {"abc", "a_c", true, false, true},
        {"abc", "a_c", false, false, false},
        {"abc", "%c", true, false, true},
        {"a*c", "a\\*c", false, true, true},
        {"abc", "a\\*c", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " ~ " + c.Pattern);
        EXPECT_EQ(MatchWildcard(c.Text, c.Pattern, c.Sql, c.CaseSensitive, '\\'), c.Expected);
    }
}

// Currency values are integers scaled by 10000, so 123450 is 12.345 and rounds at two decimals to
// 123500, or 12.35. Halves go away from zero on both sides; truncation goes towards zero.
TEST(SupportNumbersTest, Rounding) {
    EXPECT_EQ(RoundFloatDecimals(0, -2.5), -3.0);
    EXPECT_EQ(RoundFloatDecimals(0, 2.5), 3.0);
    EXPECT_DOUBLE_EQ(RoundFloatDecimals(2, 1.006), 1.01);
    EXPECT_DOUBLE_EQ(TruncateFloatDecimals(1, -2.99), -2.9);
    EXPECT_EQ(TruncateFloatDecimals(0, 7.9), 7.0);
    EXPECT_EQ(RoundCurrencyDecimals(2, 123450), 123500);
    EXPECT_EQ(RoundCurrencyDecimals(2, -123450), -123500);
    EXPECT_EQ(RoundCurrencyDecimals(0, 125000), 130000);
    EXPECT_EQ(TruncateCurrencyDecimals(0, 129000), 120000);
    EXPECT_EQ(TruncateCurrencyDecimals(1, -129900), -129000);
    // Currency holds four decimals, so asking for nine leaves the value as it is.
    EXPECT_EQ(RoundCurrencyDecimals(9, 12345), 12345);
    EXPECT_EQ(PowerOfFloat(0, 5.0), 1.0);
    EXPECT_EQ(PowerOfFloat(3, 2.0), 8.0);
    // The last digit is the decimal count: 123452 is 1234.5 with 2 decimals = 123.45.
    EXPECT_EQ(LegacyNumberToCurrency(123452), 1234500);
    EXPECT_EQ(LegacyNumberToCurrency(12342), 123400);
    // The sign belongs to the number and not to the decimal count: -12342 is -1234 with 2
    // decimals, or -12.34.
    EXPECT_EQ(LegacyNumberToCurrency(-12342), -123400);
    EXPECT_EQ(LegacyNumberToCurrency(5), 0);
    EXPECT_EQ(LegacyNumberToCurrency(0), 0);
    EXPECT_EQ(LegacyNumberToCurrency(1234565), 12346);  // 1.23456 -> 1.2346
    EXPECT_EQ(LegacyNumberToCurrency(1234567), 123);    // 0.0123456 -> 0.0123
    EXPECT_EQ(RoundUpToMultiple(16, 8), 16);
    EXPECT_EQ(RoundUpToMultiple(17, 8), 24);
    EXPECT_EQ(CompMax(1, 2), 2);
    EXPECT_EQ(SignOf(-5), -1);
    std::vector<uint8_t> buffer;
    int64_t size = 0;
    ReallocBuffer(10, buffer, size, false);
    EXPECT_EQ(size, 10);
    buffer[9] = 7;
    // A smaller request leaves the buffer at its size; only growth changes it, keeping the old
    // bytes and zeroing the new ones. A request for 0 sets the size back to 0.
    ReallocBuffer(4, buffer, size, false);
    EXPECT_EQ(size, 10);
    ReallocBuffer(20, buffer, size, false);
    EXPECT_EQ(buffer[9], 7);
    EXPECT_EQ(buffer[19], 0);
    ReallocBuffer(0, buffer, size, false);
    EXPECT_EQ(size, 0);
}

TEST(SupportStringsTest, TokensListsAndSets) {
    TStringList list;
    // An empty item between two delimiters is kept, but a delimiter at the end does not add one.
    SplitToList("a;;b;", ';', list);
    EXPECT_EQ(list, (TStringList{"a", "", "b"}));
    // The token and its delimiter are cut from s itself; with no delimiter left, the whole rest is
    // returned and s becomes empty.
    std::string s = "x,y";
    EXPECT_EQ(CutFirstToken(s, ','), "x");
    EXPECT_EQ(s, "y");
    EXPECT_EQ(CutFirstToken(s, ','), "y");
    EXPECT_EQ(s, "");
    // The explicit length puts a zero byte into the string; it is missing from the result, and the
    // other characters come back in code order.
    EXPECT_EQ(CharSetToString(StringToCharSet(std::string("cab\0", 4))), "abc");
    TStringList upper{"A", "B"};
    EXPECT_TRUE(SameLocaleStringLists(1033, &list, &list));
    EXPECT_FALSE(SameLocaleStringLists(0, &list, nullptr));
    EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
    TStringList lower{"a", "b"};
    EXPECT_TRUE(SameLocaleStringLists(0, &upper, &lower));
    EXPECT_FALSE(SameLocaleStringLists(0, &upper, &list));
    uint32_t bits = 0;
    // The bit number wraps at 32, so 33 addresses bit 1.
    AssignBit(bits, 33, true);
    EXPECT_TRUE(IsBitSet(bits, 1));
    AssignBit(bits, 1, false);
    EXPECT_EQ(bits, 0u);
}

TEST(SupportStringsTest, TextRoutines) {
    EXPECT_EQ(DequoteString('\'', "it''s"), "it's");
    EXPECT_EQ(DequoteString('\'', "say \"\"hi\"\""), "say \"\"hi\"\"");
    // When the quote given is neither ' nor ", doubled quotes of both kinds are reduced; otherwise
    // only those of the kind given.
    EXPECT_EQ(DequoteString('x', "a''b\"\"c"), "a'b\"c");
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    // A count of 0 means different things here: RepeatAnsiStr gives nothing, RepeatChars still
    // gives the text once.
    EXPECT_EQ(RepeatAnsiStr("ab", 0), "");
    EXPECT_EQ(RepeatChars("ab", 0), "ab");
    // Positions count from 1, so 0 is free to mean "not found" in the searches below.
    EXPECT_EQ(CopyAnsiStr("abcdef", 2, 3), "bcd");
    EXPECT_EQ(CopyAnsiStr("abc", 5, 3), "");
    EXPECT_EQ(AnsiRightStr("abcdef", 2), "ef");
    EXPECT_EQ(AnsiLastPos("ab", "abcab"), 4u);
    EXPECT_EQ(AnsiPosStr("x", "abc"), 0u);
    // Matches do not overlap: five letters hold two pairs, and the last one is left over.
    EXPECT_EQ(CountOccurrences("aa", "aaaaa"), 2u);
    EXPECT_EQ(ReplaceChars("ab", "xyz", "abcab"), "xyzcxyz");
    // The length foretold must agree with the replacement above: 5 + 2 * (3 - 2) = 7.
    EXPECT_EQ(ReplacedLength("ab", "xyz", "abcab"), 7u);
    EXPECT_EQ(ReplaceChars("e", "\xE9", "bebe"),
              "b\xE9"
              "b\xE9");  // accents count
    EXPECT_EQ(ReplaceChars("ab", "ab", "abab"), "abab");
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\n"), "ab");
    std::string t = "**a**";
    TrimChars(t, '*');
    EXPECT_EQ(t, "a");
    EXPECT_EQ(CompareShortText("abc", "ABC"), 0);
    EXPECT_LT(CompareShortText("abc", "abd"), 0);
    EXPECT_EQ(AnsiStrToInt(" -42 "), -42);
    EXPECT_THROW(AnsiStrToInt("4x"), platform::EConvertError);
    // Twenty nines do not fit in 64 bits; the conversion must raise instead of wrapping to some
    // other number.
    EXPECT_THROW(AnsiStrToInt("99999999999999999999"), platform::EConvertError);
    EXPECT_EQ(FloatToAnsiStr(1.5, ','), "1,5");
    EXPECT_EQ(FloatToAnsiStr(1e20), "1E20");
    EXPECT_EQ(FloatToAnsiStr(0.1), "0.1");
    std::string guid = NewGuidString();
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_NE(guid, NewGuidString());
    uint8_t buf[5] = {1, 2, 3, 4, 5};
    // Each byte is XORed with two running keys, the first going up and the second down by one: 12
    // and 34 hex, then 13 and 33. XOR undoes itself, so the same call with the same starting keys
    // restores the buffer.
    ScrambleBuffer(buf, 5, 0x12, 0x34);
    EXPECT_NE(buf[0], 1);
    EXPECT_EQ(buf[0], 1 ^ 0x12 ^ 0x34);
    EXPECT_EQ(buf[1], 2 ^ 0x13 ^ 0x33);
    ScrambleBuffer(buf, 5, 0x12, 0x34);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), Bytes({1, 2, 3, 4, 5}));
    // The length passed is one more than the length declared: 21 gives VARCHAR(20).
    EXPECT_EQ(FieldTypeSqlText(1, 0, 21, 0), "VARCHAR(20)");
    EXPECT_EQ(FieldTypeSqlText(1, 31, 11, 0), "CHAR(10)");
    EXPECT_EQ(FieldTypeSqlText(8, 0, 34, 2), "DECIMAL(0,2)");
    EXPECT_EQ(FieldTypeSqlText(6, 29, 4, 0), "AUTOINC");
    EXPECT_EQ(FieldTypeSqlText(99, 0, 0, 0), "");
    EXPECT_EQ(SetOperationText(4), "INTERSECT ALL");
    EXPECT_TRUE(IsIdentStartChar('\x80'));
    EXPECT_FALSE(IsIdentStartChar('\xFF'));
    EXPECT_TRUE(IsOperatorChar('`'));
}

// An existing file is found whatever the letter case of the name asked for: the exact name
// first, else the first match in name order; a name no file has stays as it is.
TEST(SupportPathsTest, FindsExistingFilesIgnoringCase) {
    char templ[] = "/tmp/tarn_case_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = std::string(templ) + "/";
    for (const char* name : {"x.idx", "X.IDX", "Objects.DAT"}) {
        // The temporary stream is closed at the end of the statement, so the file exists before
        // the lookups. The names "x.idx" and "X.IDX" need a file system that tells case apart.
        std::ofstream(dir + name) << "x";
    }
    std::filesystem::create_directory(dir + "OBJECTS.IDX");  // a folder is never a match
    EXPECT_EQ(FindFileIgnoringCase(dir + "x.idx"), dir + "x.idx");
    // No file has this exact name and two match without case; 'X' sorts before 'x', so "X.IDX" is
    // taken.
    EXPECT_EQ(FindFileIgnoringCase(dir + "X.idx"), dir + "X.IDX");
    EXPECT_EQ(FindFileIgnoringCase(dir + "objects.dat"), dir + "Objects.DAT");
    EXPECT_EQ(FindFileIgnoringCase(dir + "objects.idx"), dir + "objects.idx");
    EXPECT_EQ(TableFileName(dir, "OBJECTS.dat", ".dat", ".DAT", false), dir + "Objects.DAT");
    // No .blb file exists, so the built name is returned with the table's own letter case.
    EXPECT_EQ(TableFileName(dir, "OBJECTS.dat", ".dat", ".blb", false), dir + "OBJECTS.blb");
    std::filesystem::remove_all(templ);
}

TEST(SupportPathsTest, NamesAndDelimiters) {
    // A dot in a folder name does not start an extension.
    EXPECT_EQ(StripExtension("data.old\\tbl", ""), "data.old\\tbl");
    EXPECT_EQ(StripExtension("tbl.DAT", ".dat"), "tbl");
    EXPECT_EQ(StripExtension("tbl.idx", ".dat"), "tbl.idx");
    EXPECT_EQ(MakeTableFileName(" cust.DAT ", ".dat", ".dbk"), "cust.dbk");
    EXPECT_EQ(MakeTableFileName("cust", ".dat", ".dat"), "cust.dat");
    // A table's file names: the data extension taken off once, in any case, then the file's own.
    struct TNameCase {
        const char* Table;
        const char* Ext;
        const char* File;
    };
    for (const TNameCase& c :
         std::initializer_list<TNameCase>{{"Objects", ".idx", "d\\Objects.idx"},
                                          {"Objects.DAT", ".idx", "d\\Objects.idx"},
                                          {" Objects.dat ", ".blb", "d\\Objects.blb"},
                                          {"Objects.DAT", ".dat", "d\\Objects.dat"},
                                          {"a.dat.dat", ".jnl", "d\\a.dat.jnl"},
                                          {"Objects.v2", ".idx", "d\\Objects.v2.idx"}}) {
        EXPECT_EQ(TableFileName("d\\", c.Table, ".dat", c.Ext, true), c.File) << c.Table;
    }
    EXPECT_EQ(NormalizePathDelimiters("a/b\\c"), "a\\b\\c");
    EXPECT_EQ(AddPathDelimiter(" c:\\data "), "c:\\data\\");
    // An empty path stays empty; with a delimiter added it would point to the root.
    EXPECT_EQ(AddPathDelimiter(""), "");
    // Only one trailing delimiter is removed here, while StripDelimiters takes them all from both
    // ends.
    EXPECT_EQ(RemoveTrailingDelimiter("a\\\\"), "a\\");
    EXPECT_EQ(StripDelimiters(" \\\\a\\b\\\\ "), "a\\b");
    EXPECT_TRUE(IsDirectoryPath("c:x"));
    EXPECT_TRUE(IsDirectoryPath("a\\b"));
    EXPECT_FALSE(IsDirectoryPath("main"));
    EXPECT_FALSE(IsDirectoryPath("cust.dat"));
    EXPECT_TRUE(IsDirectoryPath(".\\x"));
    EXPECT_TRUE(IsMemoryDatabase("\\memory\\"));
    EXPECT_EQ(ExtractTableName("c:\\data\\cust.dat", ".dat"), "cust");
    EXPECT_EQ(ExtractTableName("/data/cust.dat", ""), "cust");
    // Folders from the system use "/": the same rules hold.
    EXPECT_EQ(StripExtension("/srv/data.old/tbl", ""), "/srv/data.old/tbl");
    EXPECT_EQ(AddPathDelimiter("/srv/data/"), "/srv/data/");
    EXPECT_EQ(AddPathDelimiter("/srv/data") + "cust.dat", "/srv/data\\cust.dat");
    EXPECT_EQ(RemoveTrailingDelimiter("/srv/data/"), "/srv/data");
    EXPECT_EQ(StripDelimiters("/srv/data//"), "srv/data");
    EXPECT_TRUE(IsDirectoryPath("./x"));
    EXPECT_TRUE(IsDirectoryPath("data/cust"));
    EXPECT_TRUE(IsMemoryDatabase("/Memory/"));
}

TEST(SupportLocaleTest, ComparisonAndCase) {
    EXPECT_EQ(LocaleCompareStr(0, "abc", "abd", false, 0), -1);
    EXPECT_EQ(LocaleCompareStr(0, "ab", "abc", false, 0), -1);
    // The last argument limits how many characters are compared, and 0 means all of them.
    EXPECT_EQ(LocaleCompareStr(0, "ab", "abc", false, 2), 0);
    EXPECT_EQ(LocaleCompareStr(0, "abc", "ABC", true, 0), 0);
    EXPECT_EQ(LocaleCompareStr(0, "a", "B", false, 0), 1);  // bytes: 'a' > 'B'
    EXPECT_EQ(LocaleCompareStr(1033, "a", "B", false, 0), -1);
    EXPECT_EQ(LocaleCompareStr(1033, "r\xE9sum\xE9", "resume", false, 0), 0);
    EXPECT_NE(LocaleCompareStr(1033, "Resume", "resume", false, 0), 0);
    EXPECT_EQ(LocaleCompareStr(1033, "Resume", "resume", true, 0), 0);
    // In Windows-1252 most accented letters lie 20 hex apart from their capitals, but FF has its
    // capital at 9F, so subtracting a constant would not do.
    EXPECT_EQ(LocaleUpper(0, "\xE9t\xE9 \xFF"), "\xC9T\xC9 \x9F");
    EXPECT_EQ(LocaleLower(1031, "\xC4PFEL"), "\xE4pfel");
    EXPECT_EQ(LocaleCompareChar(0, 'a', 'b'), -1);
    // The primary language fills the low 10 bits and the sublanguage lies above: 1 * 400 hex + 7 =
    // 407 hex.
    EXPECT_EQ(MakeLanguageID(7, 1), 0x407u);
    EXPECT_EQ(PrimaryLanguageID(0x407), 7u);
    EXPECT_EQ(SubLanguageID(0x407), 1u);
    EXPECT_EQ(MakeLongValue(0x12345, 1), 0x12345u);
    EXPECT_TRUE(IsLocaleInstalled(1033));
    uint8_t a[2] = {1, 2};
    // A null buffer is accepted and sorts after one that has bytes.
    EXPECT_EQ(CompareBytes(nullptr, a, 2, false), 1);
}

}  // namespace
}  // namespace tarn
