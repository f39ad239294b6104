/*
 * Runs data sets against a real configuration and database in a temporary folder, from field types
 * and walking to edits, bookmarks, blobs, filters and record locks. Most tests share the fixture
 * table "P" with 25 rows and reach it through live queries, which find the session "Test" and the
 * database component "DB" by name, so the fixture's objects must outlive each query. Expected rows
 * come from an in-memory list of IDs that the tests compare with forward and backward walks. The
 * fetch error test needs none of this: its data set makes a cursor of its own that fails on the
 * second row. A second fixture builds a smaller "P" in an ANSI configuration to check the other
 * character set.
 */
#include "engines/wrendb/components/wdb_data_set.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/components/tests/components_test_support.h"
#include "engines/wrendb/components/wdb_field_types.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "platform/data/field.h"

namespace wrendb::testing {
namespace {

// "N<i>", built by appending (GCC 12 warns falsely of overlapping copies for the + form).
std::u16string NameOf(int i) {
    std::u16string name = u"N";
    name += platform::text::U16(std::to_string(i));
    return name;
}

using platform::TFieldType;
using platform::Variant;

// Each case is mapped twice, with 0 as the last argument for ANSI and 1 for Unicode. The length is
// 10 and the scale 2 throughout, so the expected Size tells which of them a type uses: 10 for Char
// and Byte, 2 for Decimal, 0 for types that carry no size.
TEST(FieldTypesTest, EngineTypesMapByCharacterSet) {
    struct Case {
        TWDBDataType Type;
        int32_t Qualifier;
        bool Identity;
        TFieldType Ansi;
        TFieldType Unicode;
        int Size;
    };
    const Case cases[] = {
        {TWDBDataType::Char, 0, false, TFieldType::ftString, TFieldType::ftWideString, 10},
        {TWDBDataType::Char, kSubTypeFixed, false, TFieldType::ftFixedChar,
         TFieldType::ftFixedWideChar, 10},
        {TWDBDataType::Char, kSubTypeGUID, false, TFieldType::ftGuid, TFieldType::ftWideString, 10},
        {TWDBDataType::Byte, 0, false, TFieldType::ftVarBytes, TFieldType::ftVarBytes, 10},
        {TWDBDataType::Byte, kSubTypeFixed, false, TFieldType::ftBytes, TFieldType::ftBytes, 10},
        {TWDBDataType::Blob, 0, false, TFieldType::ftBlob, TFieldType::ftBlob, 0},
        {TWDBDataType::Blob, kSubTypeCharBlob, false, TFieldType::ftMemo, TFieldType::ftWideMemo,
         0},
        {TWDBDataType::Integer, 0, false, TFieldType::ftInteger, TFieldType::ftInteger, 0},
        {TWDBDataType::Integer, 0, true, TFieldType::ftAutoInc, TFieldType::ftAutoInc, 0},
        {TWDBDataType::Decimal, 0, false, TFieldType::ftBCD, TFieldType::ftBCD, 2},
        {TWDBDataType::Timestamp, 0, false, TFieldType::ftDateTime, TFieldType::ftDateTime, 0},
        {TWDBDataType::YearMonthInterval, 0, false, TFieldType::ftInteger, TFieldType::ftInteger,
         0},
        {TWDBDataType::DayTimeInterval, 0, false, TFieldType::ftLargeint, TFieldType::ftLargeint,
         0},
        {TWDBDataType::Unknown, 0, false, TFieldType::ftUnknown, TFieldType::ftUnknown, 0},
    };
    for (const Case& c : cases) {
        // Type and qualifier in one number for the failure text: type 13 without a qualifier shows
        // as 13000.
        SCOPED_TRACE(int(c.Type) * 1000 + c.Qualifier);
        const TWDBFieldMapping ansi =
            EngineToFieldType(int32_t(c.Type), c.Qualifier, 10, 2, c.Identity, 0);
        const TWDBFieldMapping unicode =
            EngineToFieldType(int32_t(c.Type), c.Qualifier, 10, 2, c.Identity, 1);
        EXPECT_EQ(ansi.Type, c.Ansi);
        EXPECT_EQ(unicode.Type, c.Unicode);
        EXPECT_EQ(unicode.Size, c.Size);
        // The way back from field type to engine type is not one to one: engine types 13 and 14
        // return as 6 and 7, the others as themselves. The ftUnknown and ftGuid cases are left out
        // of this round trip.
        if (c.Ansi != TFieldType::ftUnknown && c.Ansi != TFieldType::ftGuid) {
            int32_t type = 0;
            int32_t qualifier = 0;
            FieldToEngineType(c.Unicode, type, qualifier);
            EXPECT_EQ(type,
                      int32_t(c.Type) == 13 ? 6 : (int32_t(c.Type) == 14 ? 7 : int32_t(c.Type)));
        }
    }
}

// A query whose window size the test chooses.
class WindowQuery : public TWDBQuery {
public:
    using TWDBQuery::SetBufferCount;
};

// Holds the table "P" with IDs 1 to 25, named "N1" to "N25". City is "Even" for the 12 even IDs
// and "Odd" for the 13 odd ones; the filter tests count on these numbers.
class DataSetTest : public SessionFixture {
protected:
    // The order matters: CreateTable opens the database component that CreateData makes, and
    // AppendRows needs the table to exist.
    DataSetTest() {
        CreateData();
        // The numbers after the type are length, qualifier and scale, in that order: Amount has
        // length 19, no qualifier and scale 2, while Code has length 10 and the fixed-length
        // qualifier.
        CreateTable(u"P", {{u"ID", TWDBDataType::Integer},
                           {u"Name", TWDBDataType::Char, 20},
                           {u"City", TWDBDataType::Char, 20},
                           {u"Code", TWDBDataType::Char, 10, kSubTypeFixed},
                           {u"Amount", TWDBDataType::Decimal, 19, 0, 2},
                           {u"B", TWDBDataType::Blob}});
        std::vector<std::vector<Variant>> rows;
        for (int i = 1; i <= 25; ++i) {
            Model.push_back(i);
            // Three values for six columns: Code, Amount and B are given none.
            rows.push_back({Variant(i), NameOf(i), Variant(i % 2 == 0 ? u"Even" : u"Odd")});
        }
        AppendRows(u"P", rows);
    }
    // "DB" is the name of the database component, not of the database "Data" behind it. The query
    // is live because the tests edit, append and delete through it. Settings that must apply from
    // the opening on, such as a filter, have to be made before this call.
    void OpenLive(TWDBQuery& query) {
        query.SetSessionName(u"Test");
        query.SetDatabaseName(u"DB");
        query.SetRequestSensitive(true);
        query.SetSQLText(u"SELECT * FROM \"P\"");
        query.Open();
    }
    // The IDs read walking forward, then backward.
    static std::pair<std::vector<int>, std::vector<int>> Walk(TWDBQuery& query) {
        std::vector<int> forward;
        std::vector<int> backward;
        for (query.First(); !query.Eof(); query.Next()) {
            forward.push_back(query.FieldByName(u"ID")->AsInteger());
        }
        for (query.Last(); !query.Bof(); query.Prior()) {
            // Inserting at the front turns the backward walk round, so both lists can be compared
            // directly: reading 3, 2, 1 gives 1, 2, 3.
            backward.insert(backward.begin(), query.FieldByName(u"ID")->AsInteger());
        }
        return {forward, backward};
    }

    // The IDs the table should hold, in the order they were inserted. A test that changes rows
    // must change this list in step.
    std::vector<int> Model;
};

// The size of a field comes from a different column property by type: Code reports its length 10,
// but Amount reports its scale 2 and not its length 19.
TEST_F(DataSetTest, FieldsFollowTheColumns) {
    TWDBQuery query;
    OpenLive(query);
    EXPECT_EQ(query.FieldByName(u"Code")->DataType(), TFieldType::ftFixedWideChar);
    EXPECT_EQ(query.FieldByName(u"Code")->Size(), 10);
    EXPECT_EQ(query.FieldByName(u"Amount")->DataType(), TFieldType::ftBCD);
    EXPECT_EQ(query.FieldByName(u"Amount")->Size(), 2);
    EXPECT_EQ(query.FieldByName(u"B")->DataType(), TFieldType::ftBlob);
    // CreateTable adds a row ID column to the table, but no field may appear for it.
    EXPECT_EQ(query.FindField(u"__RowID"), nullptr);
    // The bookmark test relies on this length when it tries bookmarks of 2, 3 and 4000 bytes.
    EXPECT_EQ(query.BookmarkSize(), 4);
}

// A Unicode text field ends its text at the first NUL the column holds. The search looks at
// eight units (the last eight again for a shorter rest), or at four, then one at a time for a
// text shorter than eight: a NUL in each part, and none. AsString and the variant (Value) read
// the same text; a NULL reads as empty text and a Null variant.
TEST_F(DataSetTest, ATextEndsAtItsFirstNul) {
    CreateTable(u"N", {{u"ID", TWDBDataType::Integer}, {u"T", TWDBDataType::Char, 20}});
    const std::u16string full = u"abcdefghijklmnopqrst";
    // Takes the first `length` letters and overwrites the one at index `at`, so the text expected
    // back has `at` letters: withNul(20, 9) reads as "abcdefghi".
    const auto withNul = [&](std::size_t length, std::size_t at) {
        std::u16string text = full.substr(0, length);
        text[at] = u'\0';
        return text;
    };
    // With 20 units the search covers 0-7, 8-15 and then 12-19 again, so the NULs at 0, 9 and 18
    // each fall in a different step. With 19 units the last step is 11-18, which holds the NUL at
    // 17. Of the short texts, 7 units with the NUL at 5 reach the single steps after the first
    // four, and 6 units with the NUL at 2 stop within the four. The remaining texts have no NUL
    // and lengths 19, 20 and 7.
    const std::vector<std::u16string> texts = {
        withNul(20, 0), withNul(20, 9), withNul(20, 18), withNul(19, 17), full.substr(0, 19), full,
        withNul(7, 5), withNul(6, 2), full.substr(0, 7),
    };
    // Through parameters: the engine stores the text whole, NULs and all.
    TWDBQuery insert;
    insert.SetSessionName(u"Test");
    insert.SetDatabaseName(u"DB");
    insert.SetSQLText(u"INSERT INTO \"N\" VALUES (:k, :t)");
    insert.Prepare();
    // Runs one pass beyond the nine texts; the tenth row stores a NULL.
    for (std::size_t i = 0; i <= texts.size(); ++i) {
        insert.Params().Items(0).SetValue(Variant(int32_t(i)));
        insert.Params().Items(1).SetValue(i < texts.size() ? Variant(texts[i]) : Variant::Null());
        insert.ExecSQL();
    }
    insert.UnPrepare();
    TWDBQuery query;
    query.SetSessionName(u"Test");
    query.SetDatabaseName(u"DB");
    query.SetRequestSensitive(true);
    query.SetSQLText(u"SELECT * FROM \"N\"");
    query.Open();
    std::vector<std::u16string> read;
    platform::TField& field = *query.FieldByName(u"T");
    for (; !query.Eof(); query.Next()) {
        read.push_back(field.AsString());
        const Variant value = field.Value();
        // Two rows read as empty text: the first, whose NUL stands at index 0, and the tenth,
        // which is NULL. Just the tenth may give a Null variant, hence the check that more than
        // nine rows have been read.
        EXPECT_EQ(value.IsNull(), read.back().empty() && read.size() > texts.size());
        EXPECT_EQ(value.IsNull() ? u"" : value.AsString(), read.back());
    }
    EXPECT_EQ(read,
              (std::vector<std::u16string>{u"", u"abcdefghi", u"abcdefghijklmnopqr",
                                           u"abcdefghijklmnopq", full.substr(0, 19), full,
                                           u"abcde", u"ab", full.substr(0, 7), u""}));
}

// Checks that the window size does not change what is read or written. The table and Model carry
// over from one pass to the next: the first turns ID 4 into 1004, adds 501 and deletes 1; the
// second turns 5 into 1005, adds 502 and deletes 2; the third turns 6 into 1006, adds 510 and
// deletes 3. The row count is 25 again after each pass.
TEST_F(DataSetTest, WalksEditsInsertsAndDeletesAgainstAModel) {
    for (int buffers : {1, 2, 10}) {
        SCOPED_TRACE(buffers);
        WindowQuery query;
        OpenLive(query);
        query.SetBufferCount(buffers);
        auto [forward, backward] = Walk(query);
        EXPECT_EQ(forward, backward);
        std::vector<int> sorted = forward;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> expected = Model;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        EXPECT_EQ(query.RecordCount(), int(Model.size()));

        // An ASSERT, because after a failed Locate the edit below would change whichever row is
        // active.
        ASSERT_TRUE(query.Locate(u"ID", Variant(Model[3]), {}));
        query.Edit();
        query.FieldByName(u"ID")->SetAsInteger(Model[3] + 1000);
        query.Post();
        Model[3] += 1000;
        // Post must leave the edited row active, even though the value it was located by has
        // changed.
        EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), Model[3]);

        // The added IDs 501, 502 and 510 cannot meet the original 1 to 25 or the edited ones above
        // 1000, so Locate by ID stays unambiguous.
        query.AppendRecord({Variant(500 + buffers)});
        Model.push_back(500 + buffers);

        ASSERT_TRUE(query.Locate(u"ID", Variant(Model[0]), {}));
        query.Delete();
        Model.erase(Model.begin());

        // Reopening makes the next walk read what was stored and not what the record buffers still
        // hold.
        query.Close();
        query.Open();
        std::tie(forward, backward) = Walk(query);
        EXPECT_EQ(forward, backward);
        // A new row may take the place of a deleted one: compare the rows, not their order.
        std::sort(forward.begin(), forward.end());
        expected = Model;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(forward, expected);
    }
}

// Fields read the record of the data set's state: a browsed row, an edited one and its old
// values, a record being inserted, and no record at all in an empty result.
TEST_F(DataSetTest, FieldsReadTheRecordOfEachState) {
    TWDBQuery query;
    OpenLive(query);
    // The references are taken once and used through browse, edit and insert: the field finds the
    // right record at each read.
    platform::TField& id = *query.FieldByName(u"ID");
    platform::TField& name = *query.FieldByName(u"Name");
    ASSERT_TRUE(query.Locate(u"ID", Variant(4), {}));
    EXPECT_EQ(name.AsString(), u"N4");
    query.Edit();
    name.SetAsString(u"Changed");
    id.SetAsInteger(99);
    EXPECT_EQ(name.AsString(), u"Changed");
    EXPECT_EQ(id.AsInteger(), 99);
    // During an edit the field gives the new value and OldValue the one from before it, until
    // Cancel puts the old one back.
    EXPECT_EQ(name.OldValue().AsString(), u"N4");
    EXPECT_EQ(id.OldValue().AsString(), u"4");
    query.Cancel();
    EXPECT_EQ(name.AsString(), u"N4");
    EXPECT_EQ(id.AsInteger(), 4);
    query.Append();
    // An appended record starts with NULL fields, not with the values of the row that was active
    // before.
    EXPECT_TRUE(name.IsNull());
    EXPECT_EQ(name.AsString(), u"");
    name.SetAsString(u"New");
    EXPECT_EQ(name.AsString(), u"New");
    query.Cancel();
    query.Close();

    // IDs start at 1, so this result has no rows.
    query.SetSQLText(u"SELECT * FROM \"P\" WHERE \"ID\" < 0");
    query.Open();
    EXPECT_TRUE(query.IsEmpty());
    // The fields are looked up again; the references from the first opening are not used after the
    // Close. Without a record, text reads as empty and an integer as 0.
    EXPECT_TRUE(query.FieldByName(u"Name")->IsNull());
    EXPECT_EQ(query.FieldByName(u"Name")->AsString(), u"");
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 0);
}

TEST_F(DataSetTest, LocateWithPartialKeyUsesTheValuesItHas) {
    TWDBQuery query;
    OpenLive(query);
    // Two key fields but one value: the search uses Name alone, which gives a key count of 1 and a
    // partial length of 2, the length of "N1". N1 and N10 to N19 all match, so the check below
    // looks at two characters and not at the ID.
    EXPECT_TRUE(query.Locate(u"Name;City", platform::VarArrayOf({Variant(u"N1")}),
                             platform::TLocateOptions{platform::TLocateOption::loPartialKey}));
    EXPECT_EQ(query.LastLocateKeyCount(), 1);
    EXPECT_EQ(query.LastLocatePartialLength(), 2);
    EXPECT_EQ(query.FieldByName(u"Name")->AsString().substr(0, 2), u"N1");
    EXPECT_FALSE(query.Locate(u"Name", Variant(u"nobody"), {}));
    // A field list of blanks counts as empty and raises instead of answering false.
    EXPECT_EQ(RaisedMessage([&] { query.Locate(u"  ", Variant(1), {}); }),
              "No fields specified for locate");
}

TEST_F(DataSetTest, AFailedLocateLeavesTheWalkWhereItWas) {
    TWDBQuery query;
    OpenLive(query);
    query.First();
    query.Next();
    // The failed search has gone through the rows, so both the active record and the place the
    // next fetch starts from must be put back: the ID is still 2, and Next gives 3, not the end.
    EXPECT_FALSE(query.Locate(u"Name", Variant(u"nobody"), {}));
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 2);
    query.Next();
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(DataSetTest, LookupAnswersTheResultFieldsAndKeepsThePosition) {
    TWDBQuery query;
    OpenLive(query);
    // Moves to ID 3, the position each lookup below must leave untouched.
    query.First();
    query.Next();
    query.Next();
    struct Case {
        std::u16string Keys;
        Variant Values;
        std::u16string Results;
        std::vector<Variant> Expected;  // empty: Null
    };
    // One result field gives a plain value, several give an array in the order of the names. The
    // second case also has a blank after the semicolon in the key list, which must be accepted.
    const Case cases[] = {
        {u"ID", Variant(7), u"Name", {Variant(u"N7")}},
        {u"Name; City",
         platform::VarArrayOf({Variant(u"N8"), Variant(u"Even")}),
         u"ID;City",
         {Variant(8), Variant(u"Even")}},
        {u"name", Variant(u"n9"), u"ID", {}},  // no options: case counts
        {u"ID", Variant(99), u"Name", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Keys));
        const Variant result = query.Lookup(c.Keys, c.Values, c.Results);
        if (c.Expected.empty()) {
            EXPECT_TRUE(result.IsNull());
        } else if (c.Expected.size() == 1) {
            EXPECT_EQ(result.AsString(), c.Expected[0].AsString());
        } else {
            ASSERT_TRUE(result.IsArray());
            ASSERT_EQ(result.Elements().size(), c.Expected.size());
            for (std::size_t i = 0; i < c.Expected.size(); ++i) {
                EXPECT_EQ(result.Elements()[i].AsString(), c.Expected[i].AsString());
            }
        }
        EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 3);
    }
    // The walk goes on from 3 to 4, so the lookups have not moved the underlying position either.
    query.Next();
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 4);
    EXPECT_EQ(RaisedMessage([&] { query.Lookup(u" ", Variant(1), u"ID"); }),
              "No fields specified for locate");
}

TEST_F(DataSetTest, SequenceFieldNumbersTheRecordsThroughItsHandler) {
    TWDBQuery query;
    OpenLive(query);
    query.First();
    EXPECT_FALSE(query.IsSequenced());
    EXPECT_EQ(query.RecNo(), 0);
    // Without a sequence field a cursor without index order keeps the active record, even
    // after its read-ahead moved on.
    query.Next();
    query.SetRecNo(9);
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 2);

    // Name is a text and Amount a decimal field. Both are refused, and the refusal leaves the
    // query without a sequence field.
    for (const char16_t* name : {u"Name", u"Amount"}) {
        EXPECT_EQ(RaisedMessage([&] { query.SetSequenceField(name); }),
                  "A sequence field must have an Integer field type");
    }
    EXPECT_FALSE(query.IsSequenced());
    int moves = 0;
    // The data set does not search for a record number itself: SetRecNo passes the number to this
    // handler, which has to make the matching row active.
    query.SetOnSequenceNumber([&](TWDBDataSet& dataSet, int number) {
        ++moves;
        dataSet.Locate(u"ID", Variant(number), {});
    });
    int scrolls = 0;
    query.BeforeScroll = [&](platform::TDataSet&) { ++scrolls; };
    query.SetSequenceField(u"ID");
    EXPECT_TRUE(query.IsSequenced());
    // RecNo now reads the sequence field of the active record, which is still ID 2.
    EXPECT_EQ(query.RecNo(), 2);
    // Each target differs from the position before it (2, 7, 25, 1, 7), so four targets make
    // exactly four handler calls.
    for (int target : {7, 25, 1, 7}) {
        query.SetRecNo(target);
        EXPECT_EQ(query.RecNo(), target);
        EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), target);
    }
    EXPECT_EQ(moves, 4);
    // At least one scroll for each move; the exact number is left open because the handler's
    // Locate moves the data set too.
    EXPECT_GE(scrolls, 4);
    const int scrollsBefore = scrolls;
    query.SetRecNo(7);  // already there: no move, no scroll
    EXPECT_EQ(moves, 4);
    EXPECT_EQ(scrolls, scrollsBefore);
    query.Next();
    EXPECT_EQ(query.RecNo(), 8);
    // An empty name switches sequencing off; closing the query, tested below, does so as well.
    query.SetSequenceField(u"");
    EXPECT_FALSE(query.IsSequenced());
    query.SetSequenceField(u"ID");
    query.Close();
    EXPECT_FALSE(query.IsSequenced());
}

TEST_F(DataSetTest, BookmarksOrderByRowNumberAndRefuseOtherLengths) {
    TWDBQuery query;
    OpenLive(query);
    query.First();
    const platform::TBookmark first = query.GetBookmark();
    query.Next();
    const platform::TBookmark second = query.GetBookmark();
    EXPECT_LT(query.CompareBookmarks(first, second), 0);
    EXPECT_GT(query.CompareBookmarks(second, first), 0);
    EXPECT_EQ(query.CompareBookmarks(first, first), 0);
    // An empty bookmark sorts before a real one instead of raising an error.
    EXPECT_LT(query.CompareBookmarks({}, first), 0);
    EXPECT_TRUE(query.BookmarkValid(first));
    // Neither 3 nor 4000 bytes is the bookmark size of 4. BookmarkValid answers false for a wrong
    // length, while CompareBookmarks below raises.
    EXPECT_FALSE(query.BookmarkValid(platform::TBookmark(3)));
    EXPECT_FALSE(query.BookmarkValid(platform::TBookmark(4000)));
    EXPECT_EQ(RaisedMessage([&] { query.CompareBookmarks(first, platform::TBookmark(2)); }),
              "Bookmark not found");
    query.GotoBookmark(first);
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 1);
}

TEST_F(DataSetTest, BlobStreamReadsWritesAndRefuses) {
    TWDBQuery query;
    OpenLive(query);
    platform::TField& blob = *query.FieldByName(u"B");
    {
        // Reading is allowed while browsing; the refusal comes at the Write, not when the stream
        // is created. A stream for writing is refused at its creation instead, as long as the
        // query is not in an edit or insert state.
        auto reading = query.CreateBlobStream(blob, platform::TBlobStreamMode::bmRead);
        const char byte = 'x';
        EXPECT_EQ(RaisedMessage([&] { reading->Write(&byte, 1); }), "Field 'B' cannot be modified");
    }
    EXPECT_EQ(
        RaisedMessage([&] { query.CreateBlobStream(blob, platform::TBlobStreamMode::bmWrite); }),
        "Dataset not in edit or insert mode");
    std::vector<char> data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats every 251 bytes, an odd length that does not line up with blocks of
        // a power of two, so a block lost, doubled or put in the wrong place shows up in the
        // comparison.
        data[i] = char(i * 7 % 251);
    }
    query.Edit();
    {
        // The inner scope ends the stream before Post, so the write is finished when the record is
        // stored.
        auto writing = query.CreateBlobStream(blob, platform::TBlobStreamMode::bmWrite);
        EXPECT_EQ(writing->Size(), 0);
        EXPECT_EQ(writing->Write(data.data(), int64_t(data.size())), int64_t(data.size()));
    }
    query.Post();
    query.Close();
    query.Open();
    auto reading =
        query.CreateBlobStream(*query.FieldByName(u"B"), platform::TBlobStreamMode::bmRead);
    // Ten bytes more than the blob holds: Read must return the 300000 it has and not the 300010
    // asked for.
    std::vector<char> back(data.size() + 10);
    EXPECT_EQ(reading->Read(back.data(), int64_t(back.size())), int64_t(data.size()));
    back.resize(data.size());
    EXPECT_EQ(back, data);
    query.Edit();
    {
        // Opening a stream for writing and ending it without a Write empties the blob, which then
        // reads as NULL. The Cancel below drops that change.
        auto emptied =
            query.CreateBlobStream(*query.FieldByName(u"B"), platform::TBlobStreamMode::bmWrite);
    }
    EXPECT_TRUE(query.FieldByName(u"B")->IsNull());
    query.Cancel();
}

TEST_F(DataSetTest, FiltersNarrowTheRowsAndFindAppliesTheFilterAlone) {
    TWDBQuery query;
    OpenLive(query);
    // The lower-case 'even' matches the stored "Even" because of the option set below; 12 of the
    // 25 rows remain.
    query.SetFilter(u"\"City\" = 'even'");
    query.SetFilterOptions(platform::TFilterOptions{platform::TFilterOption::foCaseInsensitive});
    query.SetFiltered(true);
    auto [forward, backward] = Walk(query);
    EXPECT_EQ(forward.size(), 12u);
    EXPECT_EQ(forward, backward);
    query.SetFiltered(false);
    EXPECT_EQ(Walk(query).first.size(), 25u);

    // Filtered stays off here: the Find methods apply the filter to their own search, so they stop
    // at 24 and 25, while a plain walk still returns all 25 rows.
    query.SetFilter(u"\"ID\" > 23");
    EXPECT_TRUE(query.FindFirst());
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 24);
    EXPECT_TRUE(query.FindNext());
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 25);
    EXPECT_FALSE(query.FindNext());
    EXPECT_TRUE(query.FindLast());
    EXPECT_EQ(query.FieldByName(u"ID")->AsInteger(), 25);
    EXPECT_FALSE(query.Filtered());
    EXPECT_EQ(Walk(query).first.size(), 25u);
}

// Refused rows at either end are the hard part: First and Last must skip past them, and with all
// rows refused the query must report itself empty and not loop.
TEST_F(DataSetTest, OnFilterRecordWalksOnlyTheAcceptedRowsBothWays) {
    struct Case {
        const char* Name;
        std::function<bool(int)> Accept;
    };
    const Case cases[] = {
        {"none refused", [](int) { return true; }},
        {"first and last refused", [](int id) { return id != 1 && id != 25; }},
        {"all refused", [](int) { return false; }},
        {"every other row", [](int id) { return id % 2 == 0; }},
    };
    // Far more steps than rows: a walk that does not stop at BOF/EOF fails instead of hanging.
    constexpr int kMaxSteps = 100;
    for (const Case& c : cases) {
        for (int buffers : {1, 10}) {
            for (bool filteredBeforeOpen : {false, true}) {
                SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(buffers) + " buffers" +
                             (filteredBeforeOpen ? ", filtered at open" : ""));
                WindowQuery query;
                // The handler is set before the query opens, since half the runs filter from the
                // opening on. The ID it reads must be that of the row being judged, which need not
                // be the row shown to the user.
                query.SetOnFilterRecord([&](platform::TDataSet& dataSet, bool& accept) {
                    accept = c.Accept(dataSet.FieldByName(u"ID")->AsInteger());
                });
                if (filteredBeforeOpen) {
                    query.SetFiltered(true);
                }
                OpenLive(query);
                query.SetBufferCount(buffers);
                // In the runs not filtered at open, this switches the filter on for a query that
                // already has an active row.
                query.SetFiltered(true);
                std::vector<int> expected;
                std::copy_if(Model.begin(), Model.end(), std::back_inserter(expected), c.Accept);

                std::vector<int> forward;
                query.First();
                for (int steps = 0; !query.Eof() && steps < kMaxSteps; ++steps) {
                    forward.push_back(query.FieldByName(u"ID")->AsInteger());
                    query.Next();
                }
                // Tells a walk that reached the end from one that merely used up its 100 steps.
                EXPECT_TRUE(query.Eof());
                EXPECT_EQ(forward, expected);

                std::vector<int> backward;
                query.Last();
                for (int steps = 0; !query.Bof() && steps < kMaxSteps; ++steps) {
                    backward.insert(backward.begin(), query.FieldByName(u"ID")->AsInteger());
                    query.Prior();
                }
                EXPECT_TRUE(query.Bof());
                EXPECT_EQ(backward, expected);
                EXPECT_EQ(query.IsEmpty(), expected.empty());
            }
        }
    }
}

// With no row in the result the stream has no blob to stand for: it behaves as empty for reading
// and gives the usual refusal for writing.
TEST_F(DataSetTest, UnboundBlobStreamReadsNothingAndRefusesWrites) {
    TWDBQuery query;
    query.SetSessionName(u"Test");
    query.SetDatabaseName(u"DB");
    query.SetSQLText(u"SELECT * FROM \"P\" WHERE \"ID\" < 0");
    query.Open();
    ASSERT_TRUE(query.IsEmpty());
    auto stream =
        query.CreateBlobStream(*query.FieldByName(u"B"), platform::TBlobStreamMode::bmRead);
    char buffer[4] = {};
    EXPECT_EQ(stream->Read(buffer, 4), 0);
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_EQ(RaisedMessage([&] { stream->Write(buffer, 4); }), "Field 'B' cannot be modified");
}

TEST_F(DataSetTest, PessimisticEditLocksOutAnotherProcess) {
    TWDBQuery query;
    OpenLive(query);
    // Edit locks the first row now, before the fork, and the lock is held until the Cancel at the
    // end, so the child is sure to find it taken.
    query.Edit();
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent's test run. It leaves by _exit so that it neither returns into the test runner
    // nor runs the fixture's destructors on the folder the parent still uses.
    if (child == 0) {
        int status = 0;
        try {
            TWDBSession other;
            other.SetSessionName(u"Child");
            other.SetLoginUser(u"Administrator");
            other.SetLoginPassword(TWDBConfig::DefaultAdministratorPassword());
            // No retries: the child's Edit must fail at once instead of waiting for a lock that
            // the parent holds until the child has ended.
            other.SetRecordLockRetryCount(0);
            TWDBQuery second;
            second.SetSessionName(u"Child");
            second.SetDatabaseName(u"Data");
            second.SetRequestSensitive(true);
            second.SetSQLText(u"SELECT * FROM \"P\"");
            // This query also stands on its first row after Open, so both processes compete for
            // the same record.
            second.Open();
            int32_t code = 0;
            // `code` stays 0 if Edit raises nothing, so a lock that was wrongly granted ends as
            // status 1 just like a different error.
            RaisedMessage([&] { second.Edit(); }, &code);
            status = code == 1005 ? 0 : 1;
        } catch (...) {
            status = 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, before its exit status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no 1005, 2: failure";
    query.Cancel();
    ::close(done[0]);
    ::close(done[1]);
}

// A cursor of two rows whose second read fails.
class FailingCursor : public TWDBCursor {
public:
    // FColumnList is constructed after the base class, so its address is handed over in the body
    // and not through the base constructor.
    FailingCursor() : TWDBCursor(u"failing", 1, true, false), FColumnList(nullptr) {
        SetColumns(&FColumnList);
    }
    bool IsFiltered() override { return false; }
    int32_t GetRowID() override { return FRow; }
    int32_t GetRowCount() override { return 2; }
    int32_t GetTotalRowCount() override { return 2; }
    void ReadCurrentRow(TWDBCursorRow& row) override {
        // Row 1 reads normally, which lets the data set open; the error comes with row 2.
        if (FRow > 1) {
            RaiseWDBError(kErrorCursorStream, u"The row cannot be read");
        }
        row.RowNumber = FRow;
    }
    void NextRow() override { ++FRow; }
    void PriorRow() override { --FRow; }
    void ReadBlob(int32_t, int32_t, bool, TWDBMemoryStream&) override {}
    void WriteBlob(int32_t, int32_t&, int32_t&, int32_t, TWDBMemoryStream&) override {}
    // Throws so that a test which unexpectedly evaluates an expression fails visibly.
    const TWDBValue& EvaluateInContext(TWDBExprToken*, TWDBRowValues&) override {
        throw std::logic_error("not used");
    }
    bool FirstRow() override {
        FRow = 1;
        SetBOF(false);
        SetEOF(false);
        return true;
    }
    bool LastRow() override {
        FRow = 2;
        return true;
    }
    bool IsBOF() override { return false; }
    // Never reports the end, so if the data set shows EOF after the failed read, it must have
    // drawn that conclusion from the error.
    bool IsEOF() override { return false; }

private:
    TWDBColumns FColumnList;
    int32_t FRow = 0;
};

// Supplies its own cursor, so the fetch logic runs without a session, database or table.
class FailingDataSet : public TWDBDataSet {
protected:
    std::unique_ptr<TWDBCursor> CreateCursor() override {
        return std::make_unique<FailingCursor>();
    }
};

// The same table in an ANSI configuration.
class AnsiDataSetTest : public SessionFixture {
protected:
    // Both character sets are chosen before CreateData, which is the first step here to use the
    // session's manager and creates the database.
    AnsiDataSetTest() {
        Engine()->SetCharacterSet(TWDBCharacterSet::csAnsi);
        Session->SetCharacterSet(TWDBCharacterSet::csAnsi);
        CreateData();
        CreateTable(u"P", {{u"ID", TWDBDataType::Integer},
                           {u"Code", TWDBDataType::Char, 10, kSubTypeFixed},
                           {u"Memo", TWDBDataType::Blob, 0, kSubTypeCharBlob}});
        // The second code has a character outside ASCII, so it comes back intact only if writing
        // and reading convert it by the same code page.
        AppendRows(u"P", {{Variant(1), Variant(u"abc")}, {Variant(2), Variant(u"d\u00e9f")}});
    }
};

TEST_F(AnsiDataSetTest, FieldsAndValuesUseTheCodePage) {
    TWDBQuery query;
    query.SetSessionName(u"Test");
    query.SetDatabaseName(u"DB");
    query.SetSQLText(u"SELECT * FROM \"P\"");
    query.Open();
    EXPECT_EQ(query.FieldByName(u"Code")->DataType(), TFieldType::ftFixedChar);
    EXPECT_EQ(query.FieldByName(u"Memo")->DataType(), TFieldType::ftMemo);
    std::vector<std::u16string> codes;
    for (; !query.Eof(); query.Next()) {
        // Code is a fixed-length column of 10, so a short value can come back padded with blanks;
        // they are removed before the comparison.
        std::u16string code = query.FieldByName(u"Code")->AsString();
        while (!code.empty() && code.back() == u' ') {
            code.pop_back();
        }
        codes.push_back(code);
    }
    EXPECT_EQ(codes, (std::vector<std::u16string>{u"abc", u"d\u00e9f"}));
}

// Next has to fetch the second row, whose read raises. The error must reach the caller with its
// code kept, because treating it as the end of the data would silently cut the result short.
TEST(DataSetFetchTest, AFailingReadIsReportedNotTakenForTheEnd) {
    FailingDataSet dataSet;
    dataSet.Open();
    EXPECT_FALSE(dataSet.Eof());
    int32_t code = 0;
    const std::string message = RaisedMessage([&] { dataSet.Next(); }, &code);
    EXPECT_EQ(code, kErrorCursorStream);
    // Searches within the message, so the data set may add text of its own around the cursor's
    // words.
    EXPECT_NE(message.find("The row cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace wrendb::testing
