#include "engines/wrendb/foundation/wdb_string_functions.h"

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_char_set.h"

namespace wrendb {
namespace {

TEST(WDBStringFunctionsTest, FormatText) {
    EXPECT_EQ(FormatText(u"Error with the %s %s (%s)", {u"store", u"a%s", u"x"}),
              u"Error with the store a%s (x)");
    EXPECT_EQ(FormatText(u"100% done %d", {}), u"100% done %d");
    EXPECT_EQ(FormatText(u"%S-%s", {u"1", u"2"}), u"1-2");
    // Fewer arguments than markers: the rest stay as they are.
    EXPECT_EQ(FormatText(u"%s and %s", {u"one"}), u"one and %s");
    EXPECT_EQ(FormatText(u"trailing %", {u"x"}), u"trailing %");
}

TEST(WDBStringFunctionsTest, ObjectNames) {
    EXPECT_TRUE(IsValidObjectName(u"Orders (2024)"));
    EXPECT_TRUE(IsValidObjectName(u"_x-y\u00e9"));
    EXPECT_FALSE(IsValidObjectName(u"2Orders"));
    EXPECT_FALSE(IsValidObjectName(u""));
    EXPECT_FALSE(IsValidObjectName(u"a.b"));
    EXPECT_FALSE(IsValidObjectName(u"\u0101"));
    EXPECT_EQ(RepairObjectName(u"1a.b"), u"_a_b");
    EXPECT_EQ(QuoteString(u"it's", u'\''), u"'it''s'");
    EXPECT_EQ(BuildQualifiedName(u"db", u"", u"t", u"c", u"Default"), u"db.Default.t.c");
    EXPECT_EQ(BuildQualifiedName(u"", u"default", u"t", u"c", u"Default"), u"t.c");
    EXPECT_EQ(BuildQualifiedName(u"", u"s", u"t", u"c", u"Default"), u"s.t.c");
}

// Quotes anywhere (first, last, adjacent, alone) are doubled; other text is kept as it is.
TEST(WDBStringFunctionsTest, QuoteStringDoublesEveryQuote) {
    const struct {
        std::u16string_view text;
        char16_t quote;
        std::u16string_view quoted;
    } cases[] = {
        {u"", u'"', u"\"\""},
        {u"plain", u'"', u"\"plain\""},
        {u"\"", u'"', u"\"\"\"\""},
        {u"\"\"", u'"', u"\"\"\"\"\"\""},
        {u"\"a\"b\"", u'"', u"\"\"\"a\"\"b\"\"\""},
        {u"a''b", u'\'', u"'a''''b'"},
        {u"a\"b", u'\'', u"'a\"b'"},
        {std::u16string_view(u"x\0\"y", 4), u'"', std::u16string_view(u"\"x\0\"\"y\"", 7)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteString(c.text, c.quote), c.quoted)
            << std::string(c.text.begin(), c.text.end());
    }
}

TEST(WDBStringFunctionsTest, SplitQualifiedName) {
    std::u16string d, s, m, n;
    SplitQualifiedName(u"a.b", d, s, m, n);
    EXPECT_EQ(n, u"a");
    EXPECT_EQ(m, u"b");
    SplitQualifiedName(u"a.b.c.d", d, s, m, n);
    EXPECT_EQ(d, u"a");
    EXPECT_EQ(s, u"b");
    EXPECT_EQ(n, u"c");
    EXPECT_EQ(m, u"d");
    SplitQualifiedName(u"c", d, s, m, n);
    EXPECT_EQ(m, u"c");
    EXPECT_EQ(n, u"");
    SplitQualifiedName(u"a.b.c.d.e", d, s, m, n);
    EXPECT_EQ(m, u"d");
    SplitQualifiedName(u"", d, s, m, n);
    EXPECT_TRUE(d.empty() && s.empty() && m.empty() && n.empty());
}

TEST(WDBStringFunctionsTest, CharacterSets) {
    TWDBCharSet set;
    EXPECT_FALSE(set.Contains(300));
    set.AddChar(300);
    EXPECT_TRUE(set.Contains(300));
    EXPECT_FALSE(set.Contains(299));
    set.AddRange(10, 5);
    EXPECT_FALSE(set.Contains(7));
    EXPECT_TRUE(InCharSet(TWDBCharSetId::WordDelimiters, u','));
    EXPECT_TRUE(InCharSet(TWDBCharSetId::WordDelimiters, u'*'));
    // "_" is neither a letter nor a digit, so it delimits words.
    EXPECT_TRUE(InCharSet(TWDBCharSetId::WordDelimiters, u'_'));
    EXPECT_FALSE(InCharSet(TWDBCharSetId::WordDelimiters, u'7'));
    EXPECT_TRUE(InCharSet(TWDBCharSetId::IdentChars, u'('));
    EXPECT_TRUE(InCharSet(TWDBCharSetId::IdentChars, u' '));
    EXPECT_FALSE(InCharSet(TWDBCharSetId::IdentChars, u'.'));
    EXPECT_FALSE(InCharSet(TWDBCharSetId::IdentStartChars, u'5'));
    EXPECT_FALSE(InCharSet(TWDBCharSetId::Letters, u'\u0101'));
    EXPECT_TRUE(EngineCharSet(TWDBCharSetId::Digits).Contains(u'9'));
    EXPECT_TRUE(IsBlankChar(u'\t'));
    EXPECT_TRUE(IsIdentChar(u'7'));
    EXPECT_FALSE(IsIdentStartChar(u'7'));
}

TEST(WDBStringFunctionsTest, TrimPadAndSearch) {
    EXPECT_EQ(StripLeadingZeros(u"0"), u"0");
    EXPECT_EQ(StripLeadingZeros(u"007"), u"7");
    EXPECT_EQ(StripLeadingZeros(u"000"), u"0");
    EXPECT_EQ(PadLeft(u"12345", 3, u' '), u"123");
    EXPECT_EQ(PadLeft(u"5", 3, u'*'), u"**5");
    EXPECT_EQ(PadLeftZeros(u"12345", 3), u"12345");
    EXPECT_EQ(PadLeftZeros(u"7", 3), u"007");
    EXPECT_EQ(PadDecimals(u"1", 2, u'.'), u"1.00");
    EXPECT_EQ(PadDecimals(u"1.5", 2, u'.'), u"1.50");
    EXPECT_EQ(PadDecimals(u"1.555", 2, u'.'), u"1.555");
    EXPECT_EQ(TrimChar(u"xxaxx", u'x'), u"a");
    EXPECT_EQ(TrimChar(u"xxx", u'x'), u"");
    EXPECT_EQ(TrimString(u"ababcab", u"ab"), u"c");
    EXPECT_EQ(TrimBlanksAndLineBreaks(u"  a b\r\n\r\n"), u"a b");
    EXPECT_EQ(TextPos(u"b", u"abcb"), 2u);
    EXPECT_EQ(LastPos(u"b", u"abcb"), 4u);
    EXPECT_EQ(TextPos(u"z", u"abcb"), 0u);
    EXPECT_EQ(CountOccurrences(u"aa", u"aaaaa"), 2u);
    EXPECT_EQ(TrimmedLength(u"ab \t  "), 4u);
    EXPECT_EQ(RightChars(u"abc", 5), u"abc");
    EXPECT_EQ(ReplicateString(u"ab", 3), u"ababab");
    EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"--", true), u"a--b--c");
    EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"--", false), u"aXb--c");
    EXPECT_EQ(ReplaceAt(u"abcdef", u"cd", 3, u"X"), u"abXef");
    EXPECT_EQ(DoubleChar(u'\'', u"a'b"), u"a''b");
    EXPECT_EQ(UndoubleChar(u'\'', u"a''b'''c"), u"a'b''c");
    EXPECT_EQ(CapitalizeWords(u"hello big-world 2day"), u"Hello Big-World 2day");
    std::u16string list;
    AppendWithSeparator(u"a", list, u", ");
    AppendWithSeparator(u"b", list, u", ");
    EXPECT_EQ(list, u"a, b");
    std::u16string rest = u"key=value=x";
    EXPECT_EQ(ExtractToken(rest, u"="), u"key");
    EXPECT_EQ(rest, u"value=x");
    rest = u"plain";
    EXPECT_EQ(ExtractToken(rest, u"="), u"plain");
    EXPECT_EQ(rest, u"");
    const std::u16string lines[] = {u"a", u"b"};
    EXPECT_EQ(JoinLines(lines), u"a\r\nb");
}

TEST(WDBStringFunctionsTest, WrapLines) {
    EXPECT_EQ(WrapLines(u"aaa bbb ccc", u"\r\n", u" ", false, 5), u"aaa\r\nbbb\r\nccc");
    EXPECT_EQ(WrapLines(u"abcdefgh", u"\n", u" ", true, 3), u"abcd\nefgh\n");
    EXPECT_EQ(WrapLines(u"short", u"\n", u" ", false, 80), u"short");
}

TEST(WDBStringFunctionsTest, EscapesAndHelpers) {
    const std::u16string text = u"<a href=\"x\">Tom's & Jerry's</a>";
    const std::u16string escaped = XMLEscape(text);
    EXPECT_EQ(escaped.find(u';'), std::u16string::npos);
    EXPECT_EQ(XMLUnescape(escaped), text);
    EXPECT_EQ(XMLUnescape(u"&amp;"), u"&;");
    EXPECT_EQ(XMLUnescape(u"&AMP &x"), u"&AMP &x");
    const std::byte bom[] = {std::byte{0xFF}, std::byte{0xFE}};
    const std::byte ascii[] = {std::byte{'a'}, std::byte{0}};
    EXPECT_TRUE(HasUnicodeSignature(bom));
    EXPECT_FALSE(LooksLikeUnicode(bom));
    EXPECT_TRUE(LooksLikeUnicode(ascii));
    const std::byte a[] = {std::byte{1}, std::byte{2}};
    const std::byte b[] = {std::byte{1}, std::byte{2}, std::byte{0}};
    EXPECT_EQ(BytesLength(b), 3u);
    EXPECT_EQ(CompareBytes(a, b), -1);
    EXPECT_EQ(CompareBytes(b, a), 1);
    EXPECT_EQ(CompareByteBuffers("\x01\xFF", 2, "\x01\x02", 2), 1);
    EXPECT_EQ(RoundUpToGranularity(9, 8), 16);
    EXPECT_EQ(RoundUpToGranularity(16, 8), 16);
    EXPECT_EQ(HashInteger(0), HashInteger(0));
    EXPECT_NE(HashInteger(1), HashInteger(2));
    const std::u16string guid = NewGUIDString();
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), u'{');
    EXPECT_EQ(guid.back(), u'}');
    for (size_t i = 1; i < 37; ++i) {
        SCOPED_TRACE(i);
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            EXPECT_EQ(guid[i], u'-');
        } else {
            EXPECT_NE(std::u16string_view(u"0123456789ABCDEF").find(guid[i]),
                      std::u16string_view::npos);
        }
    }
    EXPECT_EQ(guid[15], u'4');  // version 4
    EXPECT_NE(std::u16string_view(u"89AB").find(guid[20]), std::u16string_view::npos);
    EXPECT_NE(guid, NewGUIDString());
    EXPECT_EQ(GetCharSetName(1), u"Unicode");
    EXPECT_EQ(CharSetCharSize(0), 1);
    EXPECT_EQ(CharSetCharSize(3), 0);
    std::vector<std::byte> bytes(4);
    CopyBufferToBytes("abcd", 1, bytes, 2, 1);
    EXPECT_EQ(bytes[1], std::byte{'b'});
    EXPECT_EQ(bytes[2], std::byte{'c'});
    uint32_t words[3] = {1, 2, 3};
    ZeroLongWords(words, 1, 5);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[2], 0u);
}

TEST(WDBStringFunctionsTest, ScanSQLTextReplacesMarkersOutsideQuotes) {
    std::vector<std::u16string> params;
    TWDBScanOptions options;
    options.CreateParam = [&](std::u16string_view name) { params.emplace_back(name); };
    const std::u16string sql =
        u"SELECT * FROM t WHERE a = :p1 AND b = ':p2' -- :p3\n AND c = :\"p 4\" /* :p5 */;";
    size_t position = 1;
    std::u16string result;
    ScanSQLText(sql, position, result, options);
    EXPECT_EQ(result,
              u"SELECT * FROM t WHERE a = ? AND b = ':p2' -- :p3\n AND c = ? /* :p5 */;");
    EXPECT_EQ(params, (std::vector<std::u16string>{u"p1", u"p 4"}));
    EXPECT_EQ(position, sql.size() + 1);

    std::u16string word;
    position = 1;
    GetNextSQLWord(u"  /* x */ 'lit' CREATE PROCEDURE", position, word);
    EXPECT_EQ(word, u"CREATE");
    GetNextSQLWord(u"  /* x */ 'lit' CREATE PROCEDURE", position, word);
    EXPECT_EQ(word, u"PROCEDURE");
    std::u16string token;
    position = 1;
    GetNextSQLToken(u" \"My Proc\"(a)", position, token);
    EXPECT_EQ(token, u"\"My Proc\"");
    GetNextSQLToken(u" \"My Proc\"(a)", position, token);
    EXPECT_EQ(token, u"(");
    position = 1;
    GetNextSQLWord(u"  -- only a comment", position, word);
    EXPECT_EQ(word, u"");
    // An empty marker name stays.
    position = 1;
    ScanSQLText(u"a : b", position, result, options);
    EXPECT_EQ(result, u"a : b");
}

}  // namespace
}  // namespace wrendb
