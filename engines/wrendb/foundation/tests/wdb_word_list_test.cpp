/*
 * Tests three text containers: a sorted word list that drops duplicates under its collation, a
 * growable string builder, and a string list with comma-text and stream forms. Most checks build a
 * small container, apply one or two operations and compare the exact text, index or count that
 * results.
 */
#include "engines/wrendb/foundation/wdb_word_list.h"

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_builder.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"

namespace wrendb {
namespace {

// A collation under which "fox" and "Fox" count as the same word, as the first test shows.
constexpr int32_t kCI = 1 << 20;

TEST(WDBWordListTest, KeepsOneWordPerCollationKey) {
    TWDBWordList insensitive(kCI);
    TWDBWordList binary(0);
    for (auto word : {u"fox", u"Fox", u"fox"}) {
        insensitive.AddWord(word);
        binary.AddWord(word);
    }
    EXPECT_EQ(insensitive.Count(), 1);
    EXPECT_EQ(binary.Count(), 2);
    // Binary order puts "F" (0x46) before "f" (0x66), so "Fox" comes first although it was added
    // second.
    EXPECT_EQ(binary.Word(0).Text(), u"Fox");
}

TEST(WDBWordListTest, FindGivesTheInsertionPlace) {
    TWDBWordList list(0);
    list.AddWord(u"d");
    list.AddWord(u"b");
    int32_t index = -1;
    // The list is sorted as b, d. A nonzero result means not found, and index then tells where the
    // word would go: 1 for "c", 2 (the end) for "e", 0 for "a".
    EXPECT_NE(list.Find(u"c", 0, index), 0);
    EXPECT_EQ(index, 1);
    list.Find(u"e", 0, index);
    EXPECT_EQ(index, 2);
    list.Find(u"a", 0, index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list.Find(u"d", 0, index), 0);
    EXPECT_EQ(index, 1);
    TWDBWordList empty(0);
    // With nothing to compare against, the result is 1 and the insertion place is 0.
    EXPECT_EQ(empty.Find(u"x", 0, index), 1);
    EXPECT_EQ(index, 0);
    list.AddWord(u"doggy");
    // Length 3 compares just the first three characters, so "doggy" matches; length 0 asks for the
    // whole word.
    EXPECT_TRUE(list.Contains(u"dog", 3));
    EXPECT_FALSE(list.Contains(u"dog", 0));
}

TEST(WDBWordListTest, DifferenceAndWildcards) {
    TWDBWordList a(0);
    for (auto word : {u"a", u"b", u"c"}) {
        a.AddWord(word);
    }
    TWDBWordList b(0);
    b.AddWord(u"b");
    auto diff = a.Difference(b);
    ASSERT_EQ(diff->Count(), 2);
    EXPECT_EQ(diff->Word(0).Text(), u"a");
    EXPECT_EQ(diff->Word(1).Text(), u"c");
    EXPECT_FALSE(a.HasTrailingWildcards());
    a.AddWord(u"qu*");
    EXPECT_TRUE(a.HasTrailingWildcards());
    // A star at the very end does not count as embedded; it takes one inside the word, as in
    // "q*x".
    EXPECT_FALSE(a.HasEmbeddedWildcards());
    a.AddWord(u"q*x");
    EXPECT_TRUE(a.HasEmbeddedWildcards());
}

TEST(WDBStringBuilderTest, GrowsAndEdits) {
    TWDBStringBuilder builder(u"world");
    EXPECT_EQ(builder.Capacity(), 32);
    builder.Insert(0, u"hello ");
    builder.AppendChar(u'!');
    EXPECT_EQ(builder.GetText(), u"hello world!");
    // Removes the six characters from index 5, " world", and leaves the exclamation mark.
    builder.Delete(5, 6);
    EXPECT_EQ(builder.GetText(), u"hello!");
    builder.InsertChar(5, u'?');
    EXPECT_EQ(builder.GetChar(5), u'?');
    builder.SetChar(0, u'H');
    EXPECT_EQ(builder.GetText(), u"Hello?!");
    std::u16string longText(5000, u'x');
    builder.Append(longText);
    // Seven characters of "Hello?!" plus 5000.
    EXPECT_EQ(builder.Length(), 5007);
    EXPECT_GE(builder.Capacity(), 5007);
    builder.SetLength(3);
    EXPECT_EQ(builder.GetText(), u"Hel");
    // Growing again must give zero characters, not the "lo" cut off before. The expected string
    // needs its explicit length 5, or it would end at the first zero.
    builder.SetLength(5);
    EXPECT_EQ(builder.GetText(), std::u16string(u"Hel\0\0", 5));
}

TEST(WDBStringsListTest, CommaText) {
    TWDBStringsList list;
    // Quotes protect a comma inside an item, and a doubled quote inside quotes stands for one.
    list.SetCommaText(u"a,\"b,c\",\"d\"\"e\"");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), u"a");
    EXPECT_EQ(list.Strings(1), u"b,c");
    EXPECT_EQ(list.Strings(2), u"d\"e");
    // The space after a comma stays part of the item, and a trailing comma adds no empty item.
    list.SetCommaText(u"a, b,");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(1), u" b");
    list.SetCommaText(u"");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.QuoteItem(u"a b"), u"\"a b\"");
    EXPECT_EQ(list.QuoteItem(u"ab"), u"ab");
    list.SetCommaText(u"x,\"y z\",\"q\"\"\"");
    TWDBStringsList again;
    again.SetCommaText(list.GetCommaText());
    EXPECT_EQ(again.GetText(), list.GetText());
    EXPECT_EQ(list.GetText(), u"x\r\ny z\r\nq\"");
}

TEST(WDBStringsListTest, NamesValuesAndStream) {
    TWDBStringsList list;
    list.Add(u"Host=example");
    list.Add(u"plain");
    EXPECT_EQ(list.GetName(0), u"Host");
    EXPECT_EQ(list.GetValue(0), u"example");
    EXPECT_EQ(list.GetName(1), u"");
    EXPECT_EQ(list.IndexOf(u"PLAIN"), 1);
    EXPECT_EQ(list.IndexOf(u"none"), -1);
    TWDBMemoryStream stream(1);
    TWDBStringsList().SaveToStream(stream);
    // An empty list still writes its four-byte count.
    EXPECT_EQ(stream.Size(), 4);
    stream.Clear();
    list.SaveToStream(stream);
    stream.SetPosition(0);
    TWDBStringsList back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.GetText(), list.GetText());
    // A hostile count stops at the end of the stream.
    TWDBMemoryStream hostile(1);
    // The count promises two billion strings but one follows. The load ends quietly with that one,
    // replacing the two items held before.
    hostile.WriteInteger(2000000000);
    hostile.WriteString(u"one");
    hostile.SetPosition(0);
    back.LoadFromStream(hostile);
    EXPECT_EQ(back.Count(), 1);
}

}  // namespace
}  // namespace wrendb
