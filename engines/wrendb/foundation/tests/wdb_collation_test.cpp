/*
 * Exercises the collation functions from plain comparison up to LIKE matching and full-text word
 * splitting. A collation is one integer: the low bits name a locale, and bits 20 and 21 switch
 * case and accent folding, so the same calls run under binary order (0), binary with folding, and
 * German. Most tests are tables or short lists of literal inputs whose results fix the edge rules,
 * such as trailing spaces, escapes and letters outside the one-byte range. The functions that
 * report through reference arguments are called repeatedly on the same variables, so stale results
 * would show.
 */
#include "engines/wrendb/foundation/wdb_collation.h"

#include <gtest/gtest.h>

namespace wrendb {
namespace {

// Sits above the locale bits, so it can be OR'ed with a locale or used alone, which gives binary
// order that ignores case.
constexpr int32_t kCI = 1 << 20;
// Folds accents but not case: under it é equals e and still differs from E.
constexpr int32_t kAI = 1 << 21;
constexpr int32_t kGerman = 1031;

TEST(WDBCollationTest, BinaryComparisons) {
    struct Case {
        std::u16string_view A;
        std::u16string_view B;
        bool IgnoreCase;
        // Zero compares whole texts and disregards trailing spaces. A positive value limits the
        // comparison to that many code units, and trailing spaces then count: "ab " against "ab"
        // gives 1 at length 3.
        int32_t CompareLength;
        int Expected;
    };
    // ß is not expanded to SS: after "STRA" the comparison meets U+00DF against S (U+0053) and
    // gives 1. U+00FF equals U+009F when case is ignored because the binary case mapping follows
    // code page 1252, where byte 0x9F is Ÿ.
    const Case cases[] = {
        {u"abc", u"abd", false, 0, -1},
        {u"abc", u"abc  ", false, 0, 0},
        {u"ab", u"abc", false, 0, -1},
        {u"B", u"a", false, 0, -1},
        {u"abc\t", u"abc", false, 0, 1},
        {u"stra\u00dfe", u"STRASSE", true, 0, 1},
        {u"\u00e9", u"\u00c9", true, 0, 0},
        {u"\u00ff", u"\u009f", true, 0, 0},
        {u"\u00e9", u"\u00c9", false, 0, 1},
        {u"abX", u"abY", false, 2, 0},
        {u"a", u"ab", false, 2, -1},
        {u"ab ", u"ab", false, 3, 1},
        {u"", u"", false, 0, 0},
        {u"\u4e00", u"a", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.A.size()) << "/" << c.B.size());
        EXPECT_EQ(CompareTextCollated(0, c.A, c.B, c.IgnoreCase, c.CompareLength), c.Expected);
        // Swapping the operands must flip the sign, which sorted structures depend on; a result of
        // 0 must stay 0.
        EXPECT_EQ(CompareTextCollated(0, c.B, c.A, c.IgnoreCase, c.CompareLength), -c.Expected);
    }
    // The collation bit is enough to ignore case even though the IgnoreCase argument is false.
    EXPECT_EQ(CompareTextCollated(kCI, u"Apfel", u"APFEL", false, 0), 0);
    EXPECT_TRUE(EqualTextNoCase(u"Orders", u"ORDERS "));
    EXPECT_FALSE(EqualText(u"Orders", u"ORDERS"));
    const char a[] = "abc  ";
    // Lengths are passed explicitly, 5 bytes against 3, and the two extra bytes are spaces, so the
    // texts are equal.
    EXPECT_EQ(CompareAnsiCharsCollated(0, a, 5, false, 0, 3, "abc"), 0);
    EXPECT_EQ(CompareAnsiCharsCollated(kCI, "\xe9", 1, false, 0, 1, "\xc9"), 0);
}

TEST(WDBCollationTest, LocaleComparisons) {
    EXPECT_EQ(CompareTextCollated(kGerman | kCI, u"Apfel", u"APFEL", false, 0), 0);
    EXPECT_NE(CompareTextCollated(kGerman, u"Apfel", u"APFEL", false, 0), 0);
    EXPECT_EQ(CompareTextCollated(kGerman | kCI, u"\u00e9", u"\u00c9", false, 0), 0);
    // Ignoring case does not ignore accents; that takes the other flag.
    EXPECT_NE(CompareTextCollated(kGerman | kCI, u"\u00e9", u"e", false, 0), 0);
    EXPECT_EQ(CompareTextCollated(kGerman | kAI, u"\u00e9", u"e", false, 0), 0);
    EXPECT_NE(CompareTextCollated(kGerman | kAI, u"\u00e9", u"E", false, 0), 0);
    // Linguistic order puts "a" before "B", unlike code-unit order.
    EXPECT_EQ(CompareTextCollated(kGerman, u"a", u"B", false, 0), -1);
    EXPECT_EQ(CompareTextCollated(kGerman, u"abc", u"abc  ", false, 0), 0);
    EXPECT_EQ(CompareAnsiCharsCollated(kGerman | kCI, "\xe9", 1, false, 0, 1, "\xc9"), 0);
    // An unknown locale falls back to binary order rather than failing.
    EXPECT_EQ(CompareTextCollated(0x0FFFF, u"a", u"B", false, 0), 1);
    // The fallback replaces only the locale's order. The case bit still applies, so a and A stay
    // equal.
    EXPECT_EQ(CompareTextCollated(0x0FFFF | kCI, u"a", u"A", false, 0), 0);
}

TEST(WDBCollationTest, CaseMapping) {
    // The mapping covers single-byte positions only: U+009A becomes U+008A, the places of š and Š
    // in code page 1252, while the real š at U+0161 is left alone. ß has no single upper-case
    // letter there and stays.
    EXPECT_EQ(UpperCaseBinary(u"a\u00e9\u00ff\u009a\u00df\u0161"), u"A\u00c9\u009f\u008a\u00df\u0161");
    EXPECT_EQ(LowerCaseBinary(u"A\u00c9\u009f\u008aZ"), u"a\u00e9\u00ff\u009az");
    EXPECT_EQ(UpperCaseCollated(kCI, u"abc"), u"ABC");
    // A locale's mapping also keeps ß, so the result has as many characters as the input.
    EXPECT_EQ(UpperCaseCollated(kGerman, u"stra\u00dfe"), u"STRA\u00dfE");
    EXPECT_EQ(LowerCaseCollated(kGerman, u"\u0100BC"), u"\u0101bc");
    // Binary mapping leaves ā unchanged, whereas the German lower-casing above does pair U+0100
    // with U+0101.
    EXPECT_EQ(BinaryUpperChar(u'\u0101'), u'\u0101');
}

TEST(WDBCollationTest, ParsesCollationNames) {
    std::u16string base;
    // Left uninitialised, so the parser has to write all four flags on each call, including those
    // whose suffix is absent.
    bool ci, ai, ki, wi;
    ParseCollationName(u"deu_ci_ai", base, ci, ai, ki, wi);
    EXPECT_EQ(base, u"deu");
    EXPECT_TRUE(ci);
    EXPECT_TRUE(ai);
    EXPECT_FALSE(ki);
    EXPECT_FALSE(wi);
    // Suffixes may come in either letter case and in any order, while the base name keeps its
    // spelling. The accent flag is still true from the first call and has to be cleared.
    ParseCollationName(u"UNI_WI_CI", base, ci, ai, ki, wi);
    EXPECT_EQ(base, u"UNI");
    EXPECT_TRUE(ci && wi && !ai && !ki);
}

TEST(WDBCollationTest, LikePatterns) {
    struct Case {
        std::u16string_view Text;
        std::u16string_view Pattern;
        bool Matches;
    };
    // A pattern must cover the whole text, so an empty one does not match "abc". "abcbc" against
    // "%bc" needs backtracking: the first "bc" leaves two characters over, and the matcher has to
    // move on to the second. An escaped wildcard matches only itself, hence "100\%" accepts "100%"
    // and refuses "1000".
    const Case cases[] = {
        {u"abc", u"a%", true},    {u"abc", u"%c", true},      {u"abc", u"_b_", true},
        {u"abc", u"%", true},     {u"", u"%", true},          {u"", u"_", false},
        {u"abc", u"", false},     {u"100%", u"100\\%", true}, {u"1000", u"100\\%", false},
        {u"abc", u"a_", false},   {u"abcbc", u"%bc", true},   {u"abcbd", u"%bc", false},
        {u"aXbYc", u"a%b%c", true}, {u"ab", u"a%b%c", false}, {u"a_c", u"a\\_c", true},
        {u"abc", u"a\\_c", false}, {u"abc", u"ABC", false},   {u"ab", u"a%%", true},
        {u"mississippi", u"%iss%pi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Text.size() << " " << c.Pattern.size());
        EXPECT_EQ(MatchesPattern(0, c.Text, c.Pattern, u'%', u'_', u'\\'), c.Matches);
    }
    EXPECT_TRUE(MatchesPattern(kCI, u"ABC", u"a%c", u'%', u'_', u'\\'));
    EXPECT_TRUE(MatchesPattern(kGerman | kCI, u"\u00c9t\u00e9", u"\u00e9%", u'%', u'_', 0));
    // The wildcard characters are arguments, not fixed; zero is passed for the single-character
    // wildcard and the escape, which this pattern does not use.
    EXPECT_TRUE(MatchesPattern(0, u"quickly", u"qu*", u'*', 0, 0));
}

// A prefix pattern has its wildcards only in one run at the end. An escaped final wildcard is a
// literal, so it does not qualify.
TEST(WDBCollationTest, PrefixPatterns) {
    EXPECT_TRUE(IsPrefixPattern(u"ab%", u'%', u'\\'));
    EXPECT_TRUE(IsPrefixPattern(u"ab%%", u'%', u'\\'));
    EXPECT_TRUE(IsPrefixPattern(u"%", u'%', u'\\'));
    EXPECT_FALSE(IsPrefixPattern(u"a%b%", u'%', u'\\'));
    EXPECT_FALSE(IsPrefixPattern(u"%a%%", u'%', u'\\'));
    EXPECT_FALSE(IsPrefixPattern(u"ab\\%", u'%', u'\\'));
    EXPECT_FALSE(IsPrefixPattern(u"ab", u'%', u'\\'));
    std::u16string pattern = u"ab%%";
    EXPECT_EQ(StripTrailingWildcards(pattern, u'%', u'\\'), 2);
    EXPECT_EQ(pattern, u"ab");
    pattern = u"a\\_b\\%%";
    // The result is the length of the text that remains, not the number of characters removed.
    // Seven code units lose the final wildcard and two escape characters, leaving the four of
    // "a_b%".
    EXPECT_EQ(StripTrailingWildcards(pattern, u'%', u'\\'), 4);
    EXPECT_EQ(pattern, u"a_b%");
    pattern = u"ab";
    // With no trailing wildcard the result is 0, although the text keeps its two characters.
    EXPECT_EQ(StripTrailingWildcards(pattern, u'%', u'\\'), 0);
    EXPECT_EQ(pattern, u"ab");
}

TEST(WDBCollationTest, Wildcards) {
    EXPECT_TRUE(MatchesWildcard(u"table.WDBTbl", u"*.wdbtbl", 0, false));
    // The last argument asks for case-sensitive matching, so the same pair that matched above now
    // fails.
    EXPECT_FALSE(MatchesWildcard(u"table.WDBTbl", u"*.wdbtbl", 0, true));
    EXPECT_TRUE(MatchesWildcard(u"192.168.0.7", u"192.168.*", 0, true));
    EXPECT_TRUE(MatchesWildcard(u"", u"*", 0, true));
    EXPECT_FALSE(MatchesWildcard(u"a*c", u"a\\*", u'\\', true));
    EXPECT_TRUE(MatchesWildcard(u"a*", u"a\\*", u'\\', true));
}

TEST(WDBCollationTest, TextIndexWords) {
    std::u16string text = u"The 3 quick foxes, a b2c";
    // Positions count from 1, and each call moves this one past the word it returned.
    size_t position = 1;
    std::u16string word;
    std::vector<std::u16string> words;
    // An empty word marks the end of the text. It is stored before the loop tests it, which is why
    // the expected list closes with an empty entry.
    do {
        GetNextWord(kCI, text, position, word, false);
        words.push_back(word);
    } while (!word.empty());
    EXPECT_EQ(words, (std::vector<std::u16string>{u"quick", u"foxes", u""}));
    position = 1;
    // The final true keeps the wildcard attached to the word; the position was reset because the
    // loop left it at the end of another text.
    GetNextWord(kCI, u"qu* x", position, word, true);
    EXPECT_EQ(word, u"qu*");
    EXPECT_TRUE(IsStopWord(kCI, u"hers"));
    // Under the binary collation only the upper-case spelling is found, so lower-case words need a
    // collation that ignores case.
    EXPECT_FALSE(IsStopWord(0, u"hers"));
    EXPECT_TRUE(IsStopWord(0, u"HERS"));
    EXPECT_FALSE(IsStopWord(kCI, u"foxes"));
}

}  // namespace
}  // namespace wrendb
