// Field access through descriptors and the table's own fields, record-buffer headers, the
// table and display names, positioning on another cursor's record, the flush operations and the
// metadata of a closed table.

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_file.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "platform/journal/rollback_journal.h"
#include "platform/rtl/date_time.h"

namespace tarn {
namespace {

// Runs TDataCursor against real tables in the temporary folder that the base fixture sets up and
// removes for each test. A test creates the People table, moves or writes through a cursor, and
// then checks the outcome by a second route: another cursor, the raw bytes of a record buffer, the
// table's file or its stored header. The helpers turn a cursor's position into an Id and an engine
// error into the table name it carries, so the checks can compare plain values. Order matters
// inside a test, because later checks build on the position, range, names or deletions that
// earlier steps left.
class DataCursorAccessTest : public DataCursorTest {
protected:
    // The People table with ids 1..5 (names "n1".."n5", amounts id * 10).
    void Fill(TDataCursor& c) {
        // Id and Amount both have unique indexes, so the amounts must differ as the ids do, and a
        // table can be filled this way just once.
        for (int32_t id = 1; id <= 5; ++id) {
            auto r = Row(c, id, "n" + std::to_string(id), id * 10.0);
            c.AppendRecord(r.data());
        }
    }
    std::vector<uint8_t> Buffer(TDataCursor& c) {
        return std::vector<uint8_t>(static_cast<size_t>(c.GetRecordSize()), 0);
    }
    int32_t CurrentId(TDataCursor& c) {
        auto r = Buffer(c);
        // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
        // returns a value. After a failure the Id is still decoded from the buffer.
        EXPECT_EQ(c.GetCurRecord(r.data()), TARN_NONE);
        return IdOf(c, r);
    }
    // The table an error of `code` names (a failure when the call raises no such error).
    static std::string TableOfError(TErrorCode code, const std::function<void()>& f) {
        try {
            f();
        } catch (const ETarnEngineError& e) {
            // A wrong code is recorded as a failure, but the table name is still returned, so the
            // caller's comparison runs too. An exception of another type passes through to gtest.
            EXPECT_EQ(e.ErrorCode(), code);
            return e.ErrorTable();
        }
        ADD_FAILURE() << "no error";
        return {};
    }
};

TEST_F(DataCursorAccessTest, TableFieldsAreFoundByPositionNumberAndName) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    EXPECT_EQ(c.TableFieldDescAt(1), nullptr);  // closed
    // Positions count from 1, so 0 is free to mean that there is no such field. The closed table
    // gives the same answer for a name that it finds once it is open.
    EXPECT_EQ(c.GetTableFieldIndex("Name"), 0);
    c.OpenCursor();
    ASSERT_NE(c.TableFieldDescAt(2), nullptr);
    EXPECT_EQ(c.TableFieldDescAt(2)->Name, "Name");
    EXPECT_EQ(c.TableFieldDescByNumber(3)->Name, "Amount");
    EXPECT_EQ(c.GetTableFieldDesc(1)->Name, "Id");
    EXPECT_EQ(c.TableFieldDescAt(-1)->Name, "RecordID");
    EXPECT_EQ(c.TableFieldDescByNumber(-2)->Name, "RecordHash");
    // Pointers are compared here, so a lookup by name, whatever its case, must lead to the very
    // descriptor that the lookup by position returns.
    EXPECT_EQ(c.FindTableFieldDesc("recordid"), c.TableFieldDescAt(-1));
    EXPECT_EQ(c.FindTableFieldDesc("AMOUNT"), c.TableFieldDescAt(3));
    EXPECT_EQ(c.GetTableFieldIndex("amount"), 3);
    EXPECT_EQ(c.GetTableFieldIndex("RecordHash"), -2);
    // These numbers lie just outside the two valid runs: 1 to 3 for the declared fields, and -1
    // and -2 for the hidden ones.
    for (int32_t n : {0, 4, -3}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(c.TableFieldDescAt(n), nullptr);
        EXPECT_EQ(c.TableFieldDescByNumber(n), nullptr);
    }
    EXPECT_EQ(c.FindTableFieldDesc("Nope"), nullptr);
    EXPECT_EQ(c.GetTableFieldIndex("Nope"), 0);
    // The linked descriptor follows the copy's origin number to the table's field.
    EXPECT_EQ(c.GetLinkedFieldDesc("amount"), c.TableFieldDescAt(3));
    ExpectCode(TARN_OUTOFRANGE, [&] { c.GetLinkedFieldDesc("Nope"); });
    std::vector<TFieldDescriptor> fields = c.Fields();
    // The vector counts from 0, so fields[1] is the Name field. An origin number of 0 links it to
    // no table field. The name still exists among the cursor's fields, so the lookup gives null,
    // where the unknown name above raises TARN_OUTOFRANGE.
    TDataCursor::SetFieldOrigin(fields[1], "", 0, "");
    c.SetFieldDescs(fields);
    EXPECT_EQ(c.GetLinkedFieldDesc("Name"), nullptr);
}

TEST_F(DataCursorAccessTest, TableFieldValuesUseTheFieldRulesAndSkipTheHiddenFields) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    c.OpenCursor();
    auto r = Buffer(c);
    c.InitRecord(r.data());
    const int32_t id = 7;
    c.SetTableFieldData(1, r.data(), &id);
    c.SetTableFieldData(2, r.data(), "Ann   ");
    c.AppendRecord(r.data());
    c.SetToBegin();
    auto read = Buffer(c);
    ASSERT_EQ(c.GetNextRecord(read.data()), TARN_NONE);
    // Room for the 20 declared characters of Name and the terminating zero.
    char name[21] = {};
    EXPECT_TRUE(c.GetTableFieldData(2, read.data(), name));
    EXPECT_STREQ(name, "Ann");  // trailing blanks removed
    // Amount was not set after InitRecord, so it is NULL. The null destination asks just whether
    // there is a value.
    EXPECT_FALSE(c.GetTableFieldData(3, read.data(), nullptr));
    // The hidden fields lie at their offsets without a flag byte and are never written.
    uint32_t recordID = 0;
    EXPECT_TRUE(c.GetTableFieldData(-1, read.data(), &recordID));
    EXPECT_EQ(recordID, TDataCursor::GetBufferRecordID(read.data()));
    EXPECT_NE(recordID, 0u);
    const uint32_t other = 99;
    // Both write routes are tried on the hidden field, by number and by descriptor, and the
    // buffer's record id must survive the two of them.
    c.SetTableFieldData(-1, read.data(), &other);
    c.SetFieldValue(*c.TableFieldDescAt(-1), read.data(), &other);
    EXPECT_EQ(TDataCursor::GetBufferRecordID(read.data()), recordID);
    // An empty text is NULL; only a flag byte of 1 means a value.
    c.SetFieldValue(c.FieldDescAt(2), read.data(), "");
    EXPECT_FALSE(TDataCursor::GetFieldValue(c.FieldDescAt(2), read.data(), nullptr));
    // The first byte at a field's offset is its flag. The Id bytes behind it still hold 7, so the
    // false result comes from the flag alone.
    read[c.FieldDescAt(1).Offset] = 2;
    EXPECT_FALSE(TDataCursor::GetFieldValue(c.FieldDescAt(1), read.data(), nullptr));
    // Reading or writing a value through a bad number raises an error, while looking up a
    // descriptor by such a number returns null.
    ExpectCode(TARN_OUTOFRANGE, [&] { c.GetTableFieldData(4, read.data(), nullptr); });
    ExpectCode(TARN_OUTOFRANGE, [&] { c.SetTableFieldData(0, read.data(), nullptr); });
}

TEST_F(DataCursorAccessTest, RecordBufferHeadersReadAndWriteTheirBytes) {
    std::array<uint8_t, 32> r{};
    TDataCursor::SetBufferStatus(r.data(), 3);
    TDataCursor::SetBufferLink(r.data(), -5);
    TDataCursor::SetBufferRecordID(r.data(), 0x01020304);
    std::array<uint8_t, 16> hash{};
    for (size_t i = 0; i < hash.size(); ++i) {
        // Filled with 1 to 16, so that no hash byte matches the zeroed buffer and a byte left out
        // or moved would show.
        hash[i] = static_cast<uint8_t>(i + 1);
    }
    TDataCursor::SetBufferRecordHash(r.data(), hash);
    EXPECT_EQ(TDataCursor::GetRecordStatus(r.data()), 3);
    EXPECT_EQ(TDataCursor::GetBufferLink(r.data()), -5);
    EXPECT_EQ(TDataCursor::GetBufferRecordID(r.data()), 0x01020304u);
    EXPECT_EQ(TDataCursor::GetBufferRecordHash(r.data()), hash);
    // The expected layout is one status byte, then the link and the record id as 4-byte
    // little-endian numbers: -5 is 0xFFFFFFFB and is stored as FB FF FF FF, and 0x01020304 as 04
    // 03 02 01.
    const std::array<uint8_t, 9> start{3, 0xFB, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), r.begin()));
    // Status, link, id and hash take 1 + 4 + 4 + 16 = 25 bytes, so index 25 is the first byte
    // after the header and must stay untouched.
    EXPECT_EQ(r[25], 0);

    // A record read from the table links to its own number.
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    c.OpenCursor();
    Fill(c);
    c.SetIndexNumber(kRecordNumberOrder);
    auto read = Buffer(c);
    ASSERT_EQ(c.GetNextRecord(read.data()), TARN_NONE);
    ASSERT_EQ(c.GetNextRecord(read.data()), TARN_NONE);
    EXPECT_EQ(TDataCursor::GetRecordStatus(read.data()), 0);
    EXPECT_EQ(TDataCursor::GetBufferLink(read.data()), 2);
    // Compares the whole record, header included, between the cursor's own buffer and the caller's
    // copy.
    EXPECT_EQ(std::memcmp(c.GetCurrentRecordBuffer(), read.data(), read.size()), 0);
}

TEST_F(DataCursorAccessTest, TableNamesAreNormalisedAndErrorsNameTheDisplayName) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    // The renames come before OpenCursor, since an open cursor refuses them with TARN_TABLEOPEN.
    // Folder and extension are dropped, and the 70 characters below are cut to 60.
    c.SetTableName("/some/folder/people.dat");
    EXPECT_EQ(c.TableName(), "people");
    c.SetTableName(std::string(70, 'x') + ".dat");
    EXPECT_EQ(c.TableName(), std::string(60, 'x'));
    // Puts back the name of the table that was created, so that OpenCursor below finds it.
    c.SetTableName("people");
    EXPECT_EQ(c.GetDisplayName(), "people");
    c.SetDisplayName("C:\\data\\Staff List.dat");
    EXPECT_EQ(c.GetDisplayName(), "Staff List");
    c.OpenCursor();
    EXPECT_EQ(TableOfError(TARN_TABLEOPEN, [&] { c.SetTableName("other"); }), "Staff List");
    EXPECT_EQ(c.TableName(), "people");
    EXPECT_EQ(TableOfError(TARN_OUTOFRANGE, [&] { c.FieldDescAt(9); }), "Staff List");
    // Clearing the display name makes errors fall back to the table name.
    c.SetDisplayName("");
    EXPECT_EQ(TableOfError(TARN_OUTOFRANGE, [&] { c.FieldDescAt(9); }), "people");
}

// A delete moves the cursor to the following record, which is read only when asked for: every
// way of looking at the current record sees that record.
TEST_F(DataCursorAccessTest, AfterADeleteEveryReaderSeesTheFollowingRecord) {
    TDataCursor a(FDb, "people");
    a.CreateTable(People());
    a.OpenCursor();
    Fill(a);  // ids 1-5, amounts 10-50
    TDataCursor b(FDb, "people");
    b.OpenCursor();
    enum class TReader { OtherCursor, BufferAfterFailedLocate, Buffer };
    struct TCase {
        uint8_t Index;
        int32_t Deleted;
        int32_t Following;
        TReader Reader;
    };
    // Index 2 is the amount, descending; record-number order walks 1, 3, 4, 5 by then.
    const TCase cases[] = {{0, 2, 3, TReader::OtherCursor},
                           {2, 3, 1, TReader::BufferAfterFailedLocate},
                           {kRecordNumberOrder, 4, 5, TReader::Buffer}};
    auto r = Buffer(a);
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Deleted);
        a.SetIndexNumber(t.Index);
        a.SetToBegin();
        do {
            // The ASSERT also ends the loop: if the wanted id is never met, the walk stops the
            // test at the end of the table.
            ASSERT_EQ(a.GetNextRecord(r.data()), TARN_NONE);
        } while (IdOf(a, r) != t.Deleted);
        // Nothing may read through the cursor between this delete and the reader under test,
        // because that read would itself fetch the following record. For the same reason
        // CurrentId(a) comes after the switch.
        a.DeleteRecord();
        // Looks at the cursor's internal buffer and not at a GetCurRecord copy, so it shows
        // whether that buffer holds the following record.
        auto current = [&] {
            return IdOf(a, std::vector<uint8_t>(a.GetCurrentRecordBuffer(),
                                                a.GetCurrentRecordBuffer() + r.size()));
        };
        switch (t.Reader) {
            case TReader::OtherCursor:
                // The second cursor walks by name, an order that none of the cases gives to the
                // first, so the record itself has to be carried over and not a place in an index.
                b.SetIndexNumber(1);
                b.SetToCursor(a);
                EXPECT_EQ(CurrentId(b), t.Following);
                break;
            case TReader::BufferAfterFailedLocate: {
                // Id 2 is gone: the search reads the record after it, then goes back.
                const uint16_t fields[] = {1};
                auto missing = Row(a, 2, "", 0);
                EXPECT_FALSE(a.Locate(1, fields, missing.data(), false, 0, nullptr));
                EXPECT_EQ(current(), t.Following);
                break;
            }
            case TReader::Buffer:
                EXPECT_EQ(current(), t.Following);
                break;
        }
        EXPECT_EQ(CurrentId(a), t.Following);
    }
}

TEST_F(DataCursorAccessTest, SetToCursorTakesTheOtherCursorsRecordInEveryOrder) {
    TDataCursor a(FDb, "people");
    a.CreateTable(People());
    a.OpenCursor();
    Fill(a);
    TDataCursor b(FDb, "people");
    b.OpenCursor();
    auto r = Buffer(b);
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, uint8_t{2}, kRecordNumberOrder}) {
        SCOPED_TRACE(static_cast<int>(index));
        a.SetIndexNumber(index);
        // Keeps the two cursors in different orders. Four steps by name reach id 4. When the first
        // cursor is on index 1, the other walks amounts downwards, 50, 40, 30, 20, and reaches id
        // 2.
        b.SetIndexNumber(index == 1 ? 2 : 1);
        b.SetToBegin();
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(b.GetNextRecord(r.data()), TARN_NONE);
        }
        const int32_t wanted = IdOf(b, r);
        a.SetToCursor(b);
        EXPECT_EQ(CurrentId(a), wanted);
        EXPECT_EQ(IdOf(a, std::vector<uint8_t>(a.GetCurrentRecordBuffer(),
                                               a.GetCurrentRecordBuffer() + r.size())),
                  wanted);
    }
    // A record outside the range is not found and the position stays.
    a.SetIndexNumber(0);
    a.SetToBegin();
    ASSERT_EQ(a.GetNextRecord(r.data()), TARN_NONE);
    auto low = Row(a, 1, "", 0);
    auto high = Row(a, 2, "", 0);
    // Just the first key field of each bound counts, so the range holds ids 1 and 2 and the blank
    // names and zero amounts play no part.
    a.SetRange(false, low.data(), 1, high.data(), 1);
    ASSERT_EQ(a.GetNextRecord(r.data()), TARN_NONE);
    ASSERT_EQ(a.GetNextRecord(r.data()), TARN_NONE);
    b.SetIndexNumber(0);
    // The other cursor has no range, so stepping back from the end gives id 5, which lies outside
    // the first cursor's range.
    b.SetToEnd();
    ASSERT_EQ(b.GetPriorRecord(r.data()), TARN_NONE);
    ExpectCode(TARN_RECNOTFOUND, [&] { a.SetToCursor(b); });
    EXPECT_EQ(CurrentId(a), 2);
    // Without a current record, or on another table, there is nothing to take.
    b.SetToBegin();
    ExpectCode(TARN_RECNOTFOUND, [&] { a.SetToCursor(b); });
    TDataCursor other(FDb, "other");
    other.CreateTable(People());
    other.OpenCursor();
    // This table has the same fields and ids, and its first record, id 1, would fit the range
    // still set. The refusal therefore comes from the table being a different one.
    Fill(other);
    other.SetToBegin();
    ASSERT_EQ(other.GetNextRecord(r.data()), TARN_NONE);
    ExpectCode(TARN_RECNOTFOUND, [&] { a.SetToCursor(other); });
    other.CloseCursor();
    ExpectCode(TARN_RECNOTFOUND, [&] { a.SetToCursor(other); });
}

TEST_F(DataCursorAccessTest, ClearKeyClearsTheKeySizeOfTheOrder) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    c.OpenCursor();
    for (uint8_t index : {uint8_t{1}, kRecordNumberOrder}) {
        SCOPED_TRACE(static_cast<int>(index));
        c.SetIndexNumber(index);
        // One byte longer than the largest key, so key[size] exists for a key of full length. The
        // filler is not zero, so the zeros counted below are those that ClearKey wrote.
        std::vector<uint8_t> key(kMaxKeySize + 1, 0xAB);
        c.ClearKey(key.data());
        const size_t size = c.GetKeySize();
        EXPECT_EQ(size, index == kRecordNumberOrder ? 4u : c.KeyLength());
        EXPECT_EQ(std::count(key.begin(), key.end(), 0), static_cast<ptrdiff_t>(size));
        EXPECT_EQ(key[size], 0xAB);
    }
}

TEST_F(DataCursorAccessTest, WritesOfAnExclusiveTableReachTheFileBeforeTheyReturn) {
    TDataCursor c(FDb, "people");
    c.CreateTable(People());
    c.OpenCursor(true);
    // No journal outlives the writes of a new table's files.
    EXPECT_FALSE(std::filesystem::exists(FDir + "people.jnl"));
    auto r = Row(c, 1, "Zebediah", 1);
    c.AppendRecord(r.data());
    const std::string name = "Zebediah";
    // Reads the file anew at each call and searches its raw bytes, going around the cursor's
    // caches. This works because the table is not encrypted.
    const auto onDisk = [&] {
        const auto bytes = ReadAll(FDir + "people.dat");
        return std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) != bytes.end();
    };
    // A process killed now keeps the record: the header never counts what the file lacks, and
    // no hot journal is left to undo it (the exclusive opener may keep an ended one open, not
    // whole or complete by its mark).
    EXPECT_TRUE(onDisk());
    const std::string journal = FDir + "people.jnl";
    if (std::filesystem::exists(journal)) {
        namespace pj = platform::journal;
        pj::TJournalPathTarget files(
            {FDir + "people.dat", FDir + "people.idx", FDir + "people.blb"});
        const pj::TJournalContents left = pj::ReadJournal(journal);
        // Completeness is asked just of a whole journal; one that is not whole passes at once.
        EXPECT_TRUE(!left.Whole || pj::JournalComplete(left, files));
    }
    c.FlushBuffers(false, false, true, false, false);
    c.FlushBuffers(true, true, false, false, false);
    EXPECT_TRUE(onDisk());
    c.FlushOSBuffers();
    // After the caches are dropped the cursor reads the written record again.
    c.DiscardTableBuffers(true, true, true);
    EXPECT_EQ(CurrentId(c), 1);
    EXPECT_EQ(c.GetRecordCount(), 1);
    c.CloseCursor();
    ExpectCode(TARN_NOCURRREC, [&] { c.FlushBuffers(true, false, false, false, false); });
}

TEST_F(DataCursorAccessTest, MetadataOfAClosedTableComesFromItsHeader) {
    TCreateTableDef def = People();
    def.Description = "staff";
    def.Encrypted = true;
    def.Password = "secret";
    TDataCursor c(FDb, "people");
    const platform::TDateTime before = platform::Now();
    c.CreateTable(def);
    EXPECT_EQ(c.GetDescription(), "staff");
    EXPECT_TRUE(c.IsEncrypted());
    EXPECT_EQ(c.GetTablePassword(), "secret");
    const platform::TDateTime closed = c.GetLastUpdated();
    EXPECT_FALSE(c.Active());
    // TDateTime counts days, so 1.0 / 24 allows one hour on either side of the time of creation.
    EXPECT_GT(closed, before - 1.0 / 24);
    EXPECT_LT(closed, platform::Now() + 1.0 / 24);
    c.OpenCursor();
    EXPECT_EQ(c.GetTablePassword(), "secret");
    // Opening the table must leave the stored time of the last update as it was.
    EXPECT_DOUBLE_EQ(c.GetLastUpdated(), closed);
    c.CloseCursor();

    TDataCursor plain(FDb, "plain");
    plain.CreateTable(People());
    EXPECT_EQ(plain.GetTablePassword(), "");
    EXPECT_FALSE(plain.IsEncrypted());
    // Reading the metadata must not leave the table open behind the caller's back.
    EXPECT_FALSE(plain.Active());
}

}  // namespace
}  // namespace tarn
