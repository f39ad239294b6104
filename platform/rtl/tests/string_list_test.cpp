/*
 * Covers the string list in its sorted and unsorted forms, its text, comma and name=value views,
 * its change events and the list for 8-bit text. The option setters change how later calls behave,
 * so some tests switch an option halfway and go on with the same list. Positions count from 0, and
 * a lookup by text or name gives -1 when nothing matches.
 */
#include "platform/rtl/string_list.h"

#include <gtest/gtest.h>

#include "platform/locale/locale_table.h"

namespace platform {
namespace {

TEST(StringListTest, SortedListsKeepOrderAndHandleDuplicates) {
    TStringList list;
    list.SetSorted(true);
    for (std::u16string_view text : {u"pear", u"Apple", u"banana", u"apple", u"Äpfel"}) {
        list.Add(text);
    }
    // Case-insensitive by default: "apple" is a duplicate of "Apple" and is ignored.
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Strings(0), u"Äpfel");  // linguistic order: "apf" < "app"
    EXPECT_EQ(list.Strings(1), u"Apple");
    EXPECT_EQ(list.Strings(2), u"banana");
    EXPECT_EQ(list.Strings(3), u"pear");
    int index;
    EXPECT_TRUE(list.Find(u"BANANA", index));
    EXPECT_EQ(index, 2);
    // On a miss the index is the place where the text would go: cherry sorts between banana at 2
    // and pear at 3.
    EXPECT_FALSE(list.Find(u"cherry", index));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list.IndexOf(u"PEAR"), 3);
    // A free choice of position could break the sort order, so a sorted list refuses Insert.
    EXPECT_THROW(list.Insert(0, u"x"), EStringListError);
    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(list.Add(u"PEAR"), EStringListError);
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add(u"PEAR");
    EXPECT_EQ(list.Count(), 5);
    list.SetCaseSensitive(true);
    // The spelling apple was dropped as a duplicate earlier, and now it no longer matches Apple.
    EXPECT_EQ(list.IndexOf(u"apple"), -1);
}

TEST(StringListTest, UnsortedListsKeepInsertionOrderAndObjects) {
    TStringList list;
    list.AddObject(u"b", 2);
    list.AddObject(u"a", 1);
    list.Insert(0, u"c");
    EXPECT_EQ(list.Text(), u"c\nb\na\n");
    EXPECT_EQ(list.Objects(1), 2);
    list.Exchange(0, 2);
    EXPECT_EQ(list.Strings(0), u"a");
    EXPECT_EQ(list.Objects(0), 1);
    list.Delete(1);
    EXPECT_EQ(list.Count(), 2);
    try {
        list.Strings(2);
        FAIL();
    } catch (const EStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (2)");
    }
    list.Sort();
    EXPECT_EQ(list.Strings(0), u"a");
    // The callback gets two indexes, not texts; negating the comparison sorts downwards.
    list.CustomSort([](const TStringList& l, int x, int y) {
        return -l.Strings(x).compare(l.Strings(y));
    });
    EXPECT_EQ(list.Strings(0), u"c");
}

TEST(StringListTest, TextSplitsAtEveryLineBreak) {
    TStringList list;
    list.SetText(u"one\r\ntwo\nthree\rfour");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Strings(3), u"four");
    // A final line break ends the last line and starts no new one, so this is 3 lines and not 4.
    list.SetText(u"a\n\nb\n");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(1), u"");
    EXPECT_EQ(list.Text(), u"a\n\nb\n");
}

TEST(StringListTest, CommaTextQuotesWhatNeedsIt) {
    TStringList list;
    // Inside quotes a doubled quote stands for one, and the blank after the comma before g makes
    // no empty item.
    list.SetCommaText(u"a,\"b,c\",\"d\"\"e\" f, g");
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Strings(0), u"a");
    EXPECT_EQ(list.Strings(1), u"b,c");
    EXPECT_EQ(list.Strings(2), u"d\"e");
    EXPECT_EQ(list.Strings(3), u"f");  // blanks separate unless StrictDelimiter
    EXPECT_EQ(list.Strings(4), u"g");
    EXPECT_EQ(list.CommaText(), u"a,\"b,c\",\"d\"\"e\",f,g");
    list.SetStrictDelimiter(true);
    list.SetDelimiter(u';');
    // With the strict option blanks belong to the item, and here, unlike in SetText, a trailing
    // delimiter adds an empty last item.
    list.SetDelimitedText(u"x y;z;");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), u"x y");
    EXPECT_EQ(list.Strings(2), u"");
    EXPECT_EQ(list.DelimitedText(), u"x y;z;");
}

TEST(StringListTest, NamesAndValues) {
    TStringList list;
    list.Add(u"Host=example");
    list.Add(u"Port=25");
    list.Add(u"plain");
    EXPECT_EQ(list.Values(u"port"), u"25");
    EXPECT_EQ(list.Names(0), u"Host");
    EXPECT_EQ(list.ValueFromIndex(1), u"25");
    EXPECT_EQ(list.Names(2), u"");
    list.SetValue(u"Port", u"587");
    EXPECT_EQ(list.Strings(1), u"Port=587");
    list.SetValue(u"User", u"me");
    EXPECT_EQ(list.IndexOfName(u"user"), 3);
    // Setting an empty value removes the line altogether.
    list.SetValue(u"Host", u"");
    EXPECT_EQ(list.IndexOfName(u"Host"), -1);
}

TEST(StringListTest, ChangeEventsFireOncePerUpdate) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](TStringList&) { ++changes; };
    list.Add(u"a");
    EXPECT_EQ(changes, 1);
    list.BeginUpdate();
    list.Add(u"b");
    list.Add(u"c");
    list.EndUpdate();
    EXPECT_EQ(changes, 2);
    list.SetText(u"x\ny");
    EXPECT_EQ(changes, 3);
    list.Clear();
    EXPECT_EQ(changes, 4);
}

TEST(StringListTest, AnsiListsCompareInTheCodePage) {
    TAnsiStringList list;
    list.SetSorted(true);
    list.Add("zebra");
    list.Add("\xC4pfel");  // "Äpfel" in 1252
    list.Add("Birne");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), "\xC4pfel");
    // 0xE4 is the small form of 0xC4 in code page 1252, so ignoring case has to work on the page's
    // letters and not just on ASCII.
    EXPECT_EQ(list.IndexOf("\xE4PFEL"), 0);
    EXPECT_EQ(list.CommaText(), "\xC4pfel,Birne,zebra");
}

}  // namespace
}  // namespace platform
