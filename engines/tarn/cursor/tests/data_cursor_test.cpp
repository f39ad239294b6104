/*
 * Runs a table cursor against real table files in a scratch directory and checks what it returns,
 * what it raises and what it leaves on disk. Most cases follow one path: fill in a table
 * definition, create the table through a closed cursor, open it, build a record buffer, append,
 * modify or delete it, then walk or search an index and compare with the expected rows. Two orders
 * of calls recur: a table is created before it is opened, and a modify or delete follows a read
 * that put the cursor on its record. Larger cases keep a model in standard containers beside the
 * table and compare the two after random writes. Cases about several users either open more
 * cursors on one database or fork a child that opens its own session and reports through its exit
 * code. Engine settings, hooks and the database object are shared by the cursors of a case, so a
 * change to them reaches more than one cursor.
 */
#include "engines/tarn/cursor/data_cursor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "platform/base/exception.h"
#include "platform/rtl/date_time.h"

namespace tarn {
namespace {

// Both files are read right after creation and again after an open and a close, so the comparison
// shows that merely opening a table rewrites nothing. The definition mixes field types, a
// descending and a case-insensitive index and a text index, so that a descriptor which does not
// survive the trip to disk shows up in the counts, lengths and offsets checked afterwards.
TEST_F(DataCursorTest, CreatesEveryFieldTypeAndReopensByteIdentical) {
    TCreateTableDef def;
    def.Fields = {Field("S", kFieldString, 30),
                  Field("D", kFieldDate),
                  Field("B", kFieldBlob, 0, kSubtypeMemo),
                  Field("L", kFieldBoolean),
                  Field("Si", kFieldSmallInt),
                  Field("I", kFieldInteger, 0, kSubtypeAutoInc),
                  Field("F", kFieldFloat),
                  Field("N", kFieldBCD),
                  Field("Y", kFieldBytes, 8),
                  Field("T", kFieldTime),
                  Field("Ts", kFieldTimeStamp),
                  Field("W", kFieldWord),
                  Field("V", kFieldVarBytes, 16),
                  Field("G", kFieldLargeInt),
                  Field("Wc", kFieldString, 10, kSubtypeWideChar)};
    // The Fields container counts from 0 while field numbers count from 1: element 7 is the BCD
    // field N, which is read back below as GetFieldDesc(8).
    def.Fields[7].Decimals = 2;
    def.Indexes[0] = IndexOn("", {1, 2}, true, 3);
    def.Indexes[1] = IndexOn("Dup", {4, 5, 7}, false, 1);
    def.Indexes[1].CaseInsensitive = 1;
    def.Indexes[2] = IndexOn("Trail", {8, 9, 10, 11, 12, 13, 14, 15}, true, 2);
    // FieldDescending runs parallel to the index's field list, so element 1 turns the second key
    // field, number 9, and leaves the other seven ascending.
    def.Indexes[2].FieldDescending[1] = 1;
    def.Indexes[2].NoKeyStatistics = 1;
    // These two numbers are -1 and -2 as signed 16-bit values and name the record's own RecordID
    // and hash instead of declared fields. The key length checked below follows from them: one
    // flag byte plus 4 bytes, then one flag byte plus 16 bytes, 5 + 17 = 22.
    def.Indexes[3] = IndexOn("Hidden", {0xFFFF, 0xFFFE}, true);
    // The text index has a fixed slot of its own and lists fields 1 and 3, a string and a memo. It
    // is not part of SecondaryCount, which stays at 3 for Dup, Trail and Hidden.
    def.Indexes[kTextIndexSlot].FieldNumbers[0] = 1;
    def.Indexes[kTextIndexSlot].FieldNumbers[1] = 3;
    def.SecondaryCount = 3;
    def.IndexPageSize = 4096;
    TDataCursor c(FDb, "all");
    c.CreateTable(def);
    // Taken before the first open, so these bytes are what creation alone wrote. Reading them
    // later would hide a change made by OpenCursor.
    const auto dat = ReadAll(FDir + "all.dat");
    const auto idx = ReadAll(FDir + "all.idx");
    c.OpenCursor();
    EXPECT_EQ(c.GetFieldCount(), 15);
    EXPECT_EQ(c.GetIndexCount(), 3);
    EXPECT_EQ(c.GetIndexDesc(3).KeyLength, 5 + 17);
    EXPECT_EQ(c.GetIndexDesc(kTextIndexSlot).FieldCount, 2);
    // The first field starts behind the 25 bytes of record header, the last 16 of which hold the
    // record hash.
    EXPECT_EQ(c.GetFieldDesc(1)->Offset, 25);
    c.CloseCursor();
    EXPECT_EQ(ReadAll(FDir + "all.dat"), dat);
    EXPECT_EQ(ReadAll(FDir + "all.idx"), idx);
    c.OpenCursor();
    EXPECT_EQ(c.GetFieldDesc(8)->Decimals, 2);
    EXPECT_TRUE(std::filesystem::exists(FDir + "all.blb"));
}

// Every case starts from the same valid definition and spoils one aspect of it, so the code that
// comes back can be put down to that change. A refused definition must also leave no data file
// behind, which is checked after each case.
TEST_F(DataCursorTest, CreationLimitsRaiseTheirCodes) {
    // What labels the failure trace, Code is the error expected from CreateTable, and Change edits
    // a fresh copy of the definition in place.
    struct Case {
        const char* What;
        TErrorCode Code;
        std::function<void(TCreateTableDef&)> Change;
    };
    const std::vector<Case> cases = {
        {"empty field name", TARN_INVALIDFIELDNAME, [](auto& d) { d.Fields[1].Name = ""; }},
        {"RecordID name", TARN_INVALIDFIELDNAME, [](auto& d) { d.Fields[1].Name = "recordid"; }},
        {"digit first", TARN_INVALIDFIELDNAME, [](auto& d) { d.Fields[1].Name = "1x"; }},
        {"duplicate name", TARN_INVALIDFIELDNAME, [](auto& d) { d.Fields[1].Name = "ID"; }},
        {"no fields", TARN_FLDLIMIT, [](auto& d) { d.Fields.clear(); }},
        {"1025 fields", TARN_FLDLIMIT,
         [](auto& d) {
             // The index definitions of the starting table are dropped together with its fields,
             // so the number of fields is what remains to be refused.
             d.Fields.clear();
             for (int i = 0; i < 1025; ++i) {
                 d.Fields.push_back(Field("F" + std::to_string(i), kFieldInteger));
             }
             d.Indexes = {};
             d.SecondaryCount = 0;
         }},
        {"record too long", TARN_RECTOOBIG,
         [](auto& d) {
             // The added strings alone come to 130 * 512 = 66,560 characters, more than a 16-bit
             // length can count, before any terminators or flags are added.
             for (int i = 0; i < 130; ++i) {
                 d.Fields.push_back(Field("S" + std::to_string(i), kFieldString, 512));
             }
         }},
        {"page size 512", TARN_INDEXLIMIT, [](auto& d) { d.IndexPageSize = 512; }},
        {"page size 32768", TARN_INDEXLIMIT, [](auto& d) { d.IndexPageSize = 32768; }},
        {"31 secondary", TARN_INDEXLIMIT, [](auto& d) { d.SecondaryCount = 31; }},
        {"key above a third of a page", TARN_INVALIDKEY,
         [](auto& d) {
             d.Fields.push_back(Field("Big", kFieldString, 336));  // 337 + 1 = 338 key bytes
             // The starting table has three fields, so the one just pushed is number 4.
             d.Indexes[1] = IndexOn("Big", {4}, true);
         }},
        {"key above 4,106 bytes", TARN_INVALIDKEY,
         [](auto& d) {
             // The large page takes the limit of a third of a page out of the way: 16,384 / 3 is
             // 5,461. Each 512-character string takes 512 + 1 + 1 = 514 key bytes and eight of
             // them 4,112, which is below that third but above 4,106.
             d.IndexPageSize = 16384;
             for (int i = 0; i < 8; ++i) {
                 d.Fields.push_back(Field("K" + std::to_string(i), kFieldString, 512));
                 // Overwrites the field list of the first secondary index with fields 4 to 11, the
                 // eight strings pushed in this loop.
                 d.Indexes[1].FieldNumbers[static_cast<size_t>(i)] = static_cast<uint16_t>(4 + i);
             }
             d.Indexes[1].Name = "Wide";
         }},
        {"BLOB key", TARN_SEARCHCOLREQD,
         [](auto& d) {
             d.Fields.push_back(Field("Memo", kFieldBlob, 0, kSubtypeMemo));
             d.Indexes[1] = IndexOn("M", {4}, true);
         }},
        {"index name", TARN_INVALIDINDEXNAME, [](auto& d) { d.Indexes[1].Name = "9x"; }},
        {"index twice", TARN_INDEXEXISTS, [](auto& d) { d.Indexes[2].Name = "byname"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TCreateTableDef def = People();
        c.Change(def);
        TDataCursor cursor(FDb, "bad");
        ExpectCode(c.Code, [&] { cursor.CreateTable(def); });
        // The definition has to be refused before the data file is created, or a later attempt
        // under the same name would find a table in its way.
        EXPECT_FALSE(std::filesystem::exists(FDir + "bad.dat"));
    }
    // 337 field key bytes fit a 1,024-byte page; the 4 bytes of a non-unique index do not count.
    TCreateTableDef def = People();
    def.Fields.push_back(Field("Big", kFieldString, 335));
    def.Indexes[1] = IndexOn("Big", {4}, false);
    TDataCursor ok(FDb, "ok");
    ok.CreateTable(def);
    ok.OpenCursor();
    // The 335 characters take a terminator and a flag byte, which makes 337. The remaining 4 bytes
    // are the RecordID that a non-unique index appends to keep equal values apart.
    EXPECT_EQ(ok.GetIndexDesc(1).KeyLength, 337 + 4);
}

// Provokes one violation on the primary index and one on the last secondary index. The second is
// the harder one, because the indexes before it accept the new key: counts in all three orders
// must still agree afterwards.
TEST_F(DataCursorTest, KeyViolationWritesNothing) {
    TDataCursor c(FDb, "t");
    c.CreateTable(People());
    c.OpenCursor();
    auto r = Row(c, 1, "a", 1.0);
    c.AppendRecord(r.data());
    auto second = Row(c, 0, "c", 3.0);
    c.AppendRecord(second.data());
    EXPECT_EQ(c.GetRecNo(), 1);  // id 0 sorts first
    // Deleting id 0 leaves a single live record, id 1, and one freed record slot, so the appends
    // that follow run with a free slot at hand.
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(second.data()), TARN_NONE);
    c.DeleteRecord();
    // Id 1 is already taken, while the name and the amount are new, so the primary index alone can
    // object.
    auto dup = Row(c, 1, "b", 2.0);
    const uint32_t lastID = c.Table()->Data()->LastRecordID();
    const int32_t slots = c.GetPhysicalRecordCount();
    ExpectCode(TARN_KEYVIOL, [&] { c.AppendRecord(dup.data()); });
    // The RecordID counter advanced and was written; no record slot was taken.
    EXPECT_EQ(c.Table()->Data()->LastRecordID(), lastID + 1);
    EXPECT_EQ(c.GetPhysicalRecordCount(), slots);
    c.CloseCursor();
    c.OpenCursor();
    EXPECT_EQ(c.Table()->Data()->LastRecordID(), lastID + 1);
    // This time the id is new and the amount 1.0 belongs to the record with id 1, so the violation
    // comes from ByAmount. The exception has to carry the name of that index, which is why it is
    // caught by hand instead of through ExpectCode.
    auto dupAmount = Row(c, 2, "b", 1.0);
    try {
        c.AppendRecord(dupAmount.data());
        // Reached when the append does not throw, which would otherwise let the test pass without
        // looking at the error.
        ADD_FAILURE();
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_KEYVIOL);
        EXPECT_EQ(e.ErrorIndex(), "ByAmount");
    }
    EXPECT_EQ(c.GetRecordCount(), 1);
    // One key per index for the one live record. A key left over in ByName from the refused append
    // would make that index count 2.
    for (uint8_t i = 0; i <= 2; ++i) {
        c.SetIndexNumber(i);
        EXPECT_EQ(c.GetRecordCount(), 1);
    }
    // Walking the record slots instead of an index would reveal a record that was stored without
    // keys: after the one live record the walk must end.
    c.SetIndexNumber(kRecordNumberOrder);
    std::vector<uint8_t> out(r.size());
    EXPECT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    EXPECT_EQ(c.GetNextRecord(out.data()), TARN_EOF);
}

// Follows a new record from InitRecord, which fills in defaults, through AppendRecord, which
// numbers it and checks the bounds and the required flag, to a modify that compares the hash in
// the caller's buffer with the stored one.
TEST_F(DataCursorTest, DefaultsAutoIncAndHashes) {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger, 0, kSubtypeAutoInc), Field("Name", kFieldString, 10),
                  Field("Qty", kFieldInteger)};
    def.Fields[1].DefaultValue = "none";
    def.Fields[2].DefaultValue = "7";
    def.Fields[2].MaxValue = "100";
    // Name is required and also has a default, so a record straight from InitRecord is accepted.
    // The check fires below once the field is explicitly set to NULL.
    def.Fields[1].Required = 1;
    TDataCursor c(FDb, "d");
    c.CreateTable(def);
    c.OpenCursor();
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.InitRecord(r.data());
    char name[11] = {};
    ASSERT_TRUE(c.GetFieldData(2, r.data(), name));
    EXPECT_STREQ(name, "none");
    c.AppendRecord(r.data());
    c.InitRecord(r.data());
    c.AppendRecord(r.data());
    // Id was not set by the caller. The append writes the generated number into the caller's
    // buffer, so the second record reads back as 2 from the same memory that was passed in.
    int32_t id = 0;
    c.GetFieldData(1, r.data(), &id);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(c.SessionLastAutoInc(), 2u);
    c.InitRecord(r.data());
    // One above the MaxValue of 100, the smallest integer that has to be refused.
    int32_t big = 101;
    c.SetFieldData(3, r.data(), &big);
    ExpectCode(TARN_MAXVALERR, [&] { c.AppendRecord(r.data()); });
    c.InitRecord(r.data());
    // A null data pointer sets the field to NULL and so removes the default that InitRecord had
    // put there.
    c.SetFieldData(2, r.data(), nullptr);
    ExpectCode(TARN_REQDERR, [&] { c.AppendRecord(r.data()); });
    // A stale image (another hash) is refused on modify.
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    // The copy keeps the header of the record as read, including its hash. The modify that follows
    // gives the stored record another hash, so the copy no longer matches although its slot and
    // its RecordID are still right.
    auto stale = r;
    int32_t qty = 9;
    c.SetFieldData(3, r.data(), &qty);
    c.ModifyRecord(r.data());
    c.SetFieldData(3, stale.data(), &qty);
    ExpectCode(TARN_KEYORRECDELETED, [&] { c.ModifyRecord(stale.data()); });
}

// The record hash is the MD5 of the record's own bytes after its header, with the bytes of
// each BLOB field taken as zeros, whether the table has BLOB fields or not; an append and
// each modify store it.
TEST_F(DataCursorTest, RecordHashIsTheDigestOfTheStoredFields) {
    for (const bool memo : {false, true}) {
        SCOPED_TRACE(memo ? "with a MEMO field" : "without BLOB fields");
        TCreateTableDef def = People();
        if (memo) {
            def.Fields.push_back(Field("Notes", kFieldBlob, 0, kSubtypeMemo));
        }
        const std::string name = memo ? "hm" : "hp";
        TDataCursor c(FDb, name);
        c.CreateTable(def);
        c.OpenCursor();
        // Recomputes the digest from a record image. The copy is first brought to the cursor's
        // record size, so the hashed range ends where the stored record ends.
        const auto expected = [&](const std::vector<uint8_t>& record) {
            std::vector<uint8_t> bytes = record;
            bytes.resize(static_cast<size_t>(c.GetRecordSize()));
            // For the memo the whole slot of field 4 is zeroed, one byte more than DataSize. The
            // BLOB reference inside it is therefore not part of the digest, and the expected value
            // does not depend on where the value is stored.
            if (memo) {
                const TFieldDescriptor* f = c.GetFieldDesc(4);
                std::fill_n(bytes.begin() + f->Offset, f->DataSize + 1u, 0);
            }
            const TDigest digest =
                Md5OfBuffer(bytes.data() + kRecordFixedSize, bytes.size() - kRecordFixedSize);
            return std::vector<uint8_t>(digest.begin(), digest.end());
        };
        // The header keeps the digest in bytes 9 to 24, 16 bytes, directly before the first field
        // at offset 25.
        const auto stored = [](const std::vector<uint8_t>& record) {
            return std::vector<uint8_t>(record.begin() + 9, record.begin() + 25);
        };
        auto r = Row(c, 10, "anna", 1.5);
        if (memo) {
            // Mode 2 opens the field's value for writing, and the following PutBlob writes the 4
            // bytes at position 0. The value belongs to the record buffer until the append stores
            // it.
            c.OpenBlob(4, r.data(), 2);
            c.PutBlob(4, r.data(), 0, "note", 4);
        }
        c.AppendRecord(r.data());
        std::vector<uint8_t> read(r.size());
        c.SetToBegin();
        ASSERT_EQ(c.GetNextRecord(read.data()), TARN_NONE);
        EXPECT_EQ(stored(read), expected(read));
        // A second write hashes in the buffer the first one left behind.
        for (const double amount : {99.25, -3.5}) {
            c.SetFieldData(3, read.data(), &amount);
            c.ModifyRecord(read.data());
            c.SetToBegin();
            ASSERT_EQ(c.GetNextRecord(read.data()), TARN_NONE);
            EXPECT_EQ(stored(read), expected(read));
        }
        c.CloseCursor();
    }
}

// A write given the record as its caller read it writes what a write that reads it again
// writes (keys, hash, every byte), and takes it only while no unit of the table changed since
// that read: after another cursor's write the record is read again, and the stale image is
// refused with 8708 instead of overwriting that write.
TEST_F(DataCursorTest, WriteGivenTheRecordAsReadTakesItOnlyWhileNothingChanged) {
    // Collects the records of both tables in turn: entries 0 to 2 come from the table written
    // without a given record and 3 to 5 from the one written with it, which is why entry i is
    // compared with entry i + 3.
    std::vector<std::vector<uint8_t>> written;
    for (const bool given : {false, true}) {
        const std::string name = given ? "given" : "read";
        TDataCursor c(FDb, name);
        c.CreateTable(People());
        c.OpenCursor();
        for (int32_t id = 1; id <= 3; ++id) {
            auto r = Row(c, id, "n" + std::to_string(id), id);
            c.AppendRecord(r.data());
        }
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
        // The image as read is copied before any field changes, and the content stamp is taken at
        // the same moment. The two belong together: the stamp tells ModifyRecord whether the copy
        // still describes what is stored.
        const std::vector<uint8_t> stored = r;
        const uint64_t stamp = c.ContentStamp();
        // Fields of both secondary indexes change: their keys move.
        const double amount = 7.5;
        c.SetFieldData(2, r.data(), "moved");
        c.SetFieldData(3, r.data(), &amount);
        if (given) {
            c.ModifyRecord(r.data(), true, stored.data(), stamp);
        } else {
            c.ModifyRecord(r.data());
        }
        std::vector<uint8_t> back(r.size());
        c.SetToBegin();
        // Whole records are kept, header included, so the later comparison covers the RecordID and
        // the hash as well as the fields.
        while (c.GetNextRecord(back.data()) == TARN_NONE) {
            written.push_back(back);
        }
        c.SetIndexNumber(1);
        EXPECT_EQ(WalkIds(c, true), (std::vector<int32_t>{1, 2, 3}));  // "moved", "n2", "n3"
        c.SetIndexNumber(2);
        EXPECT_EQ(WalkIds(c, true), (std::vector<int32_t>{1, 3, 2}));  // 7.5, 3, 2 descending
        c.CloseCursor();
    }
    ASSERT_EQ(written.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(written[i], written[i + 3]) << "record " << i + 1;
    }

    // Another cursor of the process changes the record between the read and the write.
    TDataCursor a(FDb, "given");
    a.OpenCursor();
    TDataCursor b(FDb, "given");
    b.OpenCursor();
    std::vector<uint8_t> mine(static_cast<size_t>(a.GetRecordSize()));
    a.SetToBegin();
    ASSERT_EQ(a.GetNextRecord(mine.data()), TARN_NONE);
    // The second step replaces the first record in the buffer, so cursor a stands on id 2 and mine
    // holds that record.
    ASSERT_EQ(a.GetNextRecord(mine.data()), TARN_NONE);
    const std::vector<uint8_t> stored = mine;
    const uint64_t stamp = a.ContentStamp();
    std::vector<uint8_t> theirs(mine.size());
    // The probe needs just the id, because the search below runs on the primary index.
    auto probe = Row(b, 2, "", 0);
    ASSERT_TRUE(b.Find(false, probe.data(), 0, false, 0, theirs.data()));
    b.SetFieldData(2, theirs.data(), "theirs");
    b.ModifyRecord(theirs.data());
    // Both cursors work on the same table object, so a write through b moves the stamp that a
    // sees. This difference is what makes the following modify read the record again instead of
    // using the stale copy.
    EXPECT_NE(a.ContentStamp(), stamp);
    a.SetFieldData(2, mine.data(), "mine");
    ExpectCode(TARN_KEYORRECDELETED,
               [&] { a.ModifyRecord(mine.data(), true, stored.data(), stamp); });
    // The refused modify left a on the same record. Reading it again shows the value written
    // through b, so nothing of the name set here reached the table.
    ASSERT_EQ(a.GetCurRecord(mine.data()), TARN_NONE);
    char name[21] = {};
    a.GetFieldData(2, mine.data(), name);
    EXPECT_STREQ(name, "theirs");
}

// Uses six people throughout: anna 10, bert 20, bob 30, carl 40, dora 50 and bill 60, with amounts
// rising from 0 in steps of 1.5. The searches go from exact keys to prefixes, ranges and Locate,
// and the later steps depend on where the earlier ones left the cursor.
TEST_F(DataCursorTest, FindRangesAndLocate) {
    TDataCursor c(FDb, "t");
    c.CreateTable(People());
    c.OpenCursor();
    const char* names[] = {"anna", "bert", "bob", "carl", "dora", "bill"};
    for (int i = 0; i < 6; ++i) {
        auto r = Row(c, (i + 1) * 10, names[i], i * 1.5);
        c.AppendRecord(r.data());
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    // Exact, missing, nearest on the primary index.
    auto probe = Row(c, 30, "", 0);
    EXPECT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 30);
    probe = Row(c, 35, "", 0);
    EXPECT_FALSE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    // With nearest the answer is still false, because no key 35 exists, but the cursor moves to
    // the next higher key and returns that record, 40.
    EXPECT_TRUE(c.Find(false, probe.data(), 0, true, 0, out.data()) == false);
    EXPECT_EQ(IdOf(c, out), 40);
    // Partial on the name index: "b" prefix finds bert, the first b-name.
    c.SetIndexName("ByName");
    // The fifth argument of Find is the number of characters compared. With 1, the probe b matches
    // any name starting with that letter, and the first in index order is returned.
    probe = Row(c, 0, "b", 0);
    EXPECT_TRUE(c.Find(false, probe.data(), 0, false, 1, out.data()));
    char name[21] = {};
    c.GetFieldData(2, out.data(), name);
    EXPECT_STREQ(name, "bert");
    // The first name not below "c": carl.
    auto partial = Row(c, 0, "c", 0);
    c.FindPartialKey(partial.data(), 1);
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    c.GetFieldData(2, out.data(), name);
    EXPECT_STREQ(name, "carl");
    // Range over "b".."bz": bert, bill, bob.
    auto from = Row(c, 0, "b", 0);
    auto to = Row(c, 0, "bz", 0);
    // Both limits compare one key field, the name without the RecordID behind it. The upper limit
    // bz sorts after bob and before carl, so three names lie inside.
    c.SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(c.GetRecordCount(), 3);
    std::vector<std::string> seen;
    while (c.GetNextRecord(out.data()) == TARN_NONE) {
        c.GetFieldData(2, out.data(), name);
        seen.push_back(name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"bert", "bill", "bob"}));
    // The walk ended behind the last record of the range, so one step back gives bob and not a
    // record outside the limits.
    EXPECT_EQ(c.GetPriorRecord(out.data()), TARN_NONE);
    c.GetFieldData(2, out.data(), name);
    EXPECT_STREQ(name, "bob");
    // Positions are counted inside the range while it is set: 2 is bill, the second of the three
    // names, and 4 does not exist.
    ASSERT_TRUE(c.SetToRecNo(2));
    EXPECT_EQ(c.GetRecNo(), 2);
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    c.GetFieldData(2, out.data(), name);
    EXPECT_STREQ(name, "bill");
    EXPECT_FALSE(c.SetToRecNo(4));
    // Start after end: an empty range.
    c.SetRange(false, to.data(), 1, from.data(), 1);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(c.GetNextRecord(out.data()), TARN_EOF);
    c.ResetRange();
    // Locate through the name index and through a scan (Amount has no ascending index).
    c.SetIndexNumber(0);
    // The name dora has a usable index, but the search must not switch the cursor over to it:
    // afterwards the index number is still 0, and record number 5 is the place of id 50 in primary
    // order.
    auto values = Row(c, 0, "dora", 6.0);
    uint16_t byName[1] = {2};
    EXPECT_TRUE(c.Locate(1, byName, values.data(), false, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 50);
    EXPECT_EQ(c.IndexNumber(), 0);
    EXPECT_EQ(c.GetRecNo(), 5);
    uint16_t byAmount[1] = {3};
    values = Row(c, 0, "", 3.0);
    EXPECT_TRUE(c.Locate(1, byAmount, values.data(), false, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 30);
    // No case-insensitive name index: record by record, on the first two characters.
    values = Row(c, 0, "BO", 0);
    EXPECT_TRUE(c.Locate(1, byName, values.data(), true, 2, out.data()));
    EXPECT_EQ(IdOf(c, out), 30);
    // A NULL name matches only a NULL name.
    values = Row(c, 0, "", 0);
    // A null pointer marks the name as NULL, which is not the same as the empty name that Row put
    // there. No record has a NULL name, so the search fails.
    c.SetFieldData(2, values.data(), nullptr);
    EXPECT_FALSE(c.Locate(1, byName, values.data(), true, 0, out.data()));
    // Finding amount 3.0 puts the cursor on id 30. The two failing searches after it, one through
    // the name index and one by scanning, are both checked against this position.
    c.SetToBegin();
    EXPECT_TRUE(c.Locate(1, byAmount, Row(c, 0, "", 3.0).data(), false, 0, out.data()));
    // A failed Locate through an index leaves the cursor where it was.
    values = Row(c, 0, "zed", 0);
    EXPECT_FALSE(c.Locate(1, byName, values.data(), false, 0, out.data()));
    EXPECT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 30);
    values = Row(c, 0, "", 99.0);
    EXPECT_FALSE(c.Locate(1, byAmount, values.data(), false, 0, out.data()));
    EXPECT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 30);
    // Descending amount index walks from the largest.
    c.SetIndexName("ByAmount");
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 60);
}

// 12,000 random appends, modifies and deletes against an in-memory model; small pages force
// splits, merges and root changes in every index. A 300-character name gives the name index
// three keys per page, so its tree grows deep and meets node pages with a single entry; a
// 100-character name gives eight entries per node page, so node pages merge and share.
TEST_F(DataCursorTest, RandomWritesMatchAModel) {
    // NameSize decides how many name keys fit on a 1,024-byte page and Compression selects how
    // keys are stored on it.
    struct Config {
        uint8_t Compression;
        uint16_t NameSize;
    };
    for (const Config& config : {Config{0, 20}, Config{3, 20}, Config{0, 100}, Config{0, 300}}) {
        // The trace value and the table name combine both settings: name size 20 with compression
        // 3 gives 203, so a failure names its configuration and the four tables get different
        // files.
        SCOPED_TRACE(config.NameSize * 10 + config.Compression);
        const std::string table = "m" + std::to_string(config.NameSize * 10 + config.Compression);
        TDataCursor c(FDb, table);
        c.CreateTable(People(1024, config.Compression, config.NameSize));
        c.OpenCursor(true);
        // The seed is fixed per configuration, so a failing sequence of operations comes back on
        // the next run.
        std::mt19937 rng(1234 + config.NameSize + config.Compression);
        size_t largest = 0;
        std::map<int32_t, std::pair<std::string, double>> model;
        std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
        const int ops = 3000;
        for (int op = 0; op < ops; ++op) {
            // Out of ten values, 0 to 5 append, 6 and 7 modify, and 8 and 9 delete, so the table
            // grows at first. Ids come from a pool of 800, which makes repeated ids and therefore
            // refused appends frequent.
            const int kind = static_cast<int>(rng() % 10);
            const int32_t id = static_cast<int32_t>(rng() % 800);
            const std::string name = "n" + std::to_string(rng() % 300);
            const double amount = static_cast<double>(rng() % 1000000);
            bool amountTaken = false;
            // ByAmount is unique, so an amount held by another record would be a violation. The
            // model has no index by amount and is scanned for it. Names need no such check,
            // because ByName accepts equal names.
            for (auto& [k, v] : model) {
                amountTaken = amountTaken || v.second == amount;
            }
            auto probe = Row(c, id, "", 0);
            const bool exists = model.count(id) != 0;
            if (kind < 6) {
                auto r = Row(c, id, name, amount);
                // The append is tried even when the model predicts a violation, so the random
                // sequence also covers inserts that must leave the three indexes as they were.
                if (exists || amountTaken) {
                    ExpectCode(TARN_KEYVIOL, [&] { c.AppendRecord(r.data()); });
                } else {
                    c.AppendRecord(r.data());
                    model[id] = {name, amount};
                }
            } else if (kind < 8) {
                if (!exists) {
                    continue;
                }
                ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
                c.SetFieldData(2, out.data(), name.c_str());
                // A taken amount is left out of the change, so the modify can go through. The
                // model gets the same treatment below, or the two would drift apart.
                if (!amountTaken) {
                    c.SetFieldData(3, out.data(), &amount);
                }
                c.ModifyRecord(out.data());
                model[id].first = name;
                if (!amountTaken) {
                    model[id].second = amount;
                }
            } else {
                if (!exists) {
                    continue;
                }
                ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
                c.DeleteRecord();
                model.erase(id);
            }
            largest = std::max(largest, model.size());
        }
        // Guards the case itself: if the mix of operations kept the table small, the pages would
        // hardly split and the checks would prove little.
        EXPECT_GT(largest, 200u);
        // Every index walks in key order with the model's records.
        auto check = [&] {
            for (uint8_t index = 0; index <= 2; ++index) {
                SCOPED_TRACE(static_cast<int>(index));
                c.SetIndexNumber(index);
                // The count has to match in every order, so a key missing from or left over in a
                // single index is noticed before the walk begins.
                EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(model.size()));
                std::vector<uint8_t> key(c.KeyLength());
                // An index without keys has no page to verify. The third argument is the number of
                // entries the tree below the root is expected to hold.
                EXPECT_TRUE(c.IndexKeyCount() == 0 ||
                            c.VerifyIndexPage(c.Table()->Index()->RootPage(index), nullptr,
                                              static_cast<int64_t>(model.size())));
                std::vector<std::vector<uint8_t>> keys;
                int64_t n = 0;
                while (c.GetNextRecord(out.data()) == TARN_NONE) {
                    ++n;
                    // The record number is derived from the tree, the walk counter is not.
                    // Comparing them at each step checks the counts kept in the node pages.
                    EXPECT_EQ(c.GetRecNo(), n);
                    const int32_t id = IdOf(c, out);
                    ASSERT_EQ(model.count(id), 1u);
                    char name[301] = {};
                    c.GetFieldData(2, out.data(), name);
                    EXPECT_EQ(model[id].first, name);
                    c.BuildKeyFromRecord(out.data(), key.data());
                    // Rebuilds the key from the record just read and asks whether the index links
                    // exactly that key to this record, which catches a key that leads to the wrong
                    // slot.
                    EXPECT_TRUE(c.KeyPointsToRecord(key.data(), c.GetRecordNumber()));
                    if (!keys.empty()) {
                        // Strictly less is right even for equal names, since a non-unique key ends
                        // with the RecordID and so no two keys are the same.
                        EXPECT_LT(c.CompareIndexKeys(keys.back().data(), key.data(), c.KeyLength()),
                                  0);
                    }
                    keys.push_back(key);
                }
                EXPECT_EQ(n, static_cast<int64_t>(model.size()));
                // Straight to every 7th position by number.
                for (int64_t k = 1; k <= n; k += 7) {
                    ASSERT_TRUE(c.SetToRecNo(k));
                    EXPECT_EQ(c.GetRecNo(), k);
                    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
                    c.BuildKeyFromRecord(out.data(), key.data());
                    // Positions count from 1 and the collected keys from 0, so position k must
                    // give keys[k - 1]. Comparing keys rather than ids also checks that the order
                    // is the one the forward walk saw.
                    EXPECT_EQ(std::memcmp(key.data(), keys[static_cast<size_t>(k - 1)].data(),
                                          key.size()),
                              0);
                }
                EXPECT_FALSE(c.SetToRecNo(n + 1));
                c.SetToEnd();
                // Backwards as well.
                int64_t back = 0;
                // Walking back from the end uses the opposite links between pages, and it has to
                // meet as many records as the forward walk.
                while (c.GetPriorRecord(out.data()) == TARN_NONE) {
                    ++back;
                }
                EXPECT_EQ(back, n);
            }
            // Record-number order walks the live records, each once, in rising numbers.
            c.SetIndexNumber(kRecordNumberOrder);
            std::set<int32_t> ids;
            int32_t lastNumber = 0;
            while (c.GetNextRecord(out.data()) == TARN_NONE) {
                // Deleted slots are skipped, so the numbers may have gaps but have to rise. A set
                // of ids alone would not notice a slot that is visited twice.
                EXPECT_GT(c.GetRecordNumber(), lastNumber);
                lastNumber = c.GetRecordNumber();
                ids.insert(IdOf(c, out));
            }
            EXPECT_EQ(ids.size(), model.size());
            c.SetIndexNumber(0);
        };
        check();
        // Deleting most records in random order empties leaves and merges node pages.
        c.SetIndexNumber(0);
        // Stops at five records, so the trees shrink to very few pages while something is left for
        // the second check and the reopen.
        while (model.size() > 5) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            auto probe = Row(c, it->first, "", 0);
            // The find puts the cursor on the record that DeleteRecord then removes. The model
            // entry is erased afterwards, because the iterator still supplies the id for the
            // probe.
            ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
            c.DeleteRecord();
            model.erase(it);
        }
        check();
        c.SetIndexNumber(kRecordNumberOrder);
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(model.size()));
        c.CloseCursor();
        // The files reopen with the same content.
        c.OpenCursor();
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(model.size()));
    }
}

// Keys arriving in rising order leave full pages behind them (the split at the right edge
// moves only the new entry); falling keys leave half-full pages, as every split did before.
// Both kinds of tree read back, take keys anywhere and verify, plain and prefix-compressed.
TEST_F(DataCursorTest, RisingKeysFillTheirPagesAndEitherFillReadsBack) {
    // With ids spaced by two, the first phase covers the even numbers 0 to 3998.
    constexpr int32_t kRows = 2000;
    for (uint8_t compression : {uint8_t{0}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(compression));
        auto nameOf = [](int32_t id) {
            // The offset of 2,000,000 gives every id used here seven digits, even -41, which
            // becomes n1999959. Name order is then the same as id order, and one sorted set of ids
            // describes both indexes.
            std::string digits = std::to_string(id + 2000000);
            return "n" + digits;
        };
        std::map<std::string, std::unique_ptr<TDataCursor>> tables;
        std::map<std::string, std::set<int32_t>> models;
        for (const std::string order : {"up", "down"}) {
            const std::string table = order + std::to_string(compression);
            TCreateTableDef def = People(1024, compression);
            // All rows get the amount 0, which the unique amount index would refuse from the
            // second row on, so that index is removed and the count of secondary indexes lowered
            // to 1.
            def.Indexes[2] = TIndexDescriptor{};
            def.SecondaryCount = 1;
            auto c = std::make_unique<TDataCursor>(FDb, table);
            c->CreateTable(def);
            c->OpenCursor(true);
            // Even ids only, so the gaps can be filled afterwards.
            for (int32_t i = 0; i < kRows; ++i) {
                // For up the ids run 0, 2, 4 and so on; for down they start at 2 * 1999 = 3998 and
                // fall to 0. Both tables end with the same rows and differ in how their pages were
                // filled.
                const int32_t id = 2 * (order == "up" ? i : kRows - 1 - i);
                auto r = Row(*c, id, nameOf(id), 0);
                c->AppendRecord(r.data());
                models[order].insert(id);
            }
            tables[order] = std::move(c);
        }
        // The name and key pages of the rising table are about half those of the falling one.
        EXPECT_LT(tables["up"]->GetIndexPageCount() * 10, tables["down"]->GetIndexPageCount() * 7);
        for (auto& [order, c] : tables) {
            SCOPED_TRACE(order);
            std::set<int32_t>& model = models[order];
            auto check = [&] {
                std::vector<uint8_t> out(static_cast<size_t>(c->GetRecordSize()));
                for (uint8_t index = 0; index <= 1; ++index) {
                    SCOPED_TRACE(static_cast<int>(index));
                    c->SetIndexNumber(index);
                    EXPECT_TRUE(c->VerifyIndexPage(c->Table()->Index()->RootPage(index), nullptr,
                                                   static_cast<int64_t>(model.size())));
                    const std::vector<int32_t> ids(model.begin(), model.end());
                    EXPECT_EQ(WalkIds(*c, true), ids);
                    EXPECT_EQ(WalkIds(*c, false), std::vector<int32_t>(ids.rbegin(), ids.rend()));
                }
                c->SetIndexNumber(0);
                // The step of 3 alternates between even and odd ids, starts below the smallest key
                // and runs to 8002, well past the largest. Found must equal membership in the
                // model, so misses are tested as thoroughly as hits.
                for (int32_t id = -1; id <= 4 * kRows + 2; id += 3) {
                    auto probe = Row(*c, id, "", 0);
                    EXPECT_EQ(c->Find(false, probe.data(), 0, false, 0, out.data()),
                              model.count(id) == 1)
                        << id;
                }
            };
            check();
            // Reopened, then written everywhere: the gaps in random order, keys past both ends,
            // and a third of the records deleted.
            c->CloseCursor();
            c->OpenCursor(true);
            check();
            std::vector<int32_t> fresh;
            // Odd ids from -41 to 4199 fall into every gap of the even ones and reach past both
            // ends of them.
            for (int32_t id = -41; id < 2 * kRows + 200; id += 2) {
                fresh.push_back(id);
            }
            std::mt19937 rng(77 + compression);
            std::shuffle(fresh.begin(), fresh.end(), rng);
            for (int32_t id : fresh) {
                auto r = Row(*c, id, nameOf(id), 0);
                c->AppendRecord(r.data());
                model.insert(id);
            }
            // From 4200 to 4899 the ids rise without gaps, so after the random inserts the right
            // edge of the tree grows again by ordered ones.
            for (int32_t id = 2 * kRows + 200; id < 2 * kRows + 900; ++id) {
                auto r = Row(*c, id, nameOf(id), 0);
                c->AppendRecord(r.data());
                model.insert(id);
            }
            std::vector<uint8_t> out(static_cast<size_t>(c->GetRecordSize()));
            c->SetIndexNumber(0);
            // Deletes roughly one row in three while walking the model. The erase returns the next
            // element, so the loop advances the iterator itself only for rows it keeps.
            for (auto it = model.begin(); it != model.end();) {
                if (rng() % 3 != 0) {
                    ++it;
                    continue;
                }
                auto probe = Row(*c, *it, "", 0);
                ASSERT_TRUE(c->Find(false, probe.data(), 0, false, 0, out.data()));
                c->DeleteRecord();
                it = model.erase(it);
            }
            check();
            c->CloseCursor();
            c->OpenCursor(true);
            check();
        }
    }
}

// A modify rebuilds only the keys whose fields changed: a change in a field's last byte or in
// its NULL flag alone still moves the key; a change outside every index leaves them all.
TEST_F(DataCursorTest, ModifyMovesExactlyTheKeysWhoseFieldsChanged) {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Code", kFieldInteger),
                  Field("Name", kFieldString, 12), Field("Amount", kFieldFloat)};
    def.Indexes[0] = IndexOn("", {1}, true);
    def.Indexes[1] = IndexOn("ByCode", {2}, true);
    def.Indexes[2] = IndexOn("ByName", {3}, false);
    def.SecondaryCount = 2;
    TDataCursor c(FDb, "mk");
    c.CreateTable(def);
    c.OpenCursor(true);
    // A plain description of one row. Name is optional, and an empty optional stands for a NULL
    // field.
    struct TValues {
        int32_t Id;
        int32_t Code;
        std::optional<std::string> Name;
        double Amount;
    };
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    // Starts from InitRecord each time, so the buffer holds no header of a stored record. A caller
    // that wants to modify must put the header back, as the loop below does.
    auto fill = [&](const TValues& v) {
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &v.Id);
        c.SetFieldData(2, r.data(), &v.Code);
        c.SetFieldData(3, r.data(), v.Name ? v.Name->c_str() : nullptr);
        c.SetFieldData(4, r.data(), &v.Amount);
    };
    for (int32_t i = 0; i < 50; ++i) {
        // Row i has id and code 10 * i and the name n followed by 100 + i. The row followed by
        // this case is number 25: id 250, code 250, name n125.
        fill({i * 10, i * 10, "n" + std::to_string(100 + i), 0.5});
        c.AppendRecord(r.data());
    }
    TValues target{250, 250, "n125", 0.5};
    // The steps touch the ends of the stored values. Adding 1 << 24 changes just the highest byte
    // of the code, the last one in little-endian order, and going from 250 to 251 changes just the
    // lowest byte of the id. A comparison of old and new fields that stops a byte early or starts
    // a byte late would leave an old key behind.
    const std::vector<std::pair<const char*, TValues>> steps = {
        {"amount only", {250, 250, "n125", 7.25}},
        {"code's last byte", {250, 250 + (1 << 24), "n125", 7.25}},
        {"name's last character", {250, 250 + (1 << 24), "n126", 7.25}},
        {"name to NULL", {250, 250 + (1 << 24), std::nullopt, 7.25}},
        {"id's first byte", {251, 250 + (1 << 24), std::nullopt, 7.25}},
        {"all of them back", {250, 250, "n125", 0.5}},
    };
    std::vector<uint8_t> out(r.size());
    // Looks a row up through one index and reports whether that very row was found. For the name
    // index the id comparison is essential: n126 also belongs to id 260, and the row with id 250
    // comes first because it was appended earlier and has the lower RecordID.
    auto findBy = [&](uint8_t index, const TValues& v) {
        c.SetIndexNumber(index);
        fill(v);
        if (index == 2) {
            // A non-unique key ends with the RecordID: look for the name alone.
            return c.Find(false, r.data(), 1, false, 0, out.data()) &&
                   c.IsFieldNull(3, out.data()) == !v.Name.has_value() && IdOf(c, out) == v.Id;
        }
        return c.Find(false, r.data(), 0, false, 0, out.data()) && IdOf(c, out) == v.Id;
    };
    for (const auto& [what, next] : steps) {
        SCOPED_TRACE(what);
        c.SetIndexNumber(0);
        // Besides checking the row, this puts the cursor on it and leaves it in out. The header
        // copied below comes from there, and without it the modify would not recognise the stored
        // record.
        ASSERT_TRUE(findBy(0, target));
        const TValues was = target;
        fill(next);
        // The record as read keeps its header (number, RecordID, hash); only fields change.
        std::copy(out.begin(), out.begin() + 25, r.begin());
        c.ModifyRecord(r.data());
        target = next;
        for (uint8_t index = 0; index <= 2; ++index) {
            SCOPED_TRACE(static_cast<int>(index));
            EXPECT_TRUE(findBy(index, target));
            EXPECT_TRUE(c.VerifyIndexPage(c.Table()->Index()->RootPage(index), nullptr, 50));
        }
        if (was.Id != target.Id) {
            // The new key being present is not enough: the old key must be gone as well, or the
            // index would lead to this row twice.
            EXPECT_FALSE(findBy(0, was));
        }
        if (was.Code != target.Code) {
            EXPECT_FALSE(findBy(1, was));
        }
        if (was.Name != target.Name) {
            // After the name goes from n126 to NULL, a search for n126 still finds id 260. It
            // counts as gone because the helper also compares the id, so was.Id has to be passed
            // along.
            EXPECT_FALSE(findBy(2, {was.Id, 0, was.Name, 0}));
        }
        c.SetIndexNumber(0);
        EXPECT_EQ(WalkIds(c, true).size(), 50u);
    }
}

// Two cursors of one process share the table: each steps on correctly while the other writes.
TEST_F(DataCursorTest, CursorsOfOneProcessFollowEachOthersWrites) {
    TDataCursor a(FDb, "s");
    a.CreateTable(People());
    a.OpenCursor();
    for (int i = 0; i < 300; ++i) {
        // Ids are the even numbers 0 to 598, which leaves odd ones for the second cursor, and the
        // amounts are 0 to 299.
        auto r = Row(a, i * 2, "n" + std::to_string(i), i);
        a.AppendRecord(r.data());
    }
    TDataCursor b(FDb, "s");
    b.OpenCursor();
    std::vector<uint8_t> out(static_cast<size_t>(a.GetRecordSize()));
    a.SetToBegin();
    // A hundred steps from the beginning end on the hundredth even number, 2 * 99 = 198.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a.GetNextRecord(out.data()), TARN_NONE);
    }
    EXPECT_EQ(IdOf(a, out), 198);
    // B deletes every key below 300 but A's, so the leaves before A's empty and go, and adds odd
    // keys after it.
    for (int32_t id = 0; id < 300; id += 2) {
        if (id == 198) {
            continue;
        }
        auto probe = Row(b, id, "", 0);
        ASSERT_TRUE(b.Find(false, probe.data(), 0, false, 0, out.data()));
        b.DeleteRecord();
    }
    for (int i = 0; i < 20; ++i) {
        // Adds the ids 199, 201 up to 237. The amounts begin at 1000 to stay clear of the 0 to 299
        // used above, because ByAmount is unique.
        auto r = Row(b, 199 + i * 2, "odd" + std::to_string(i), 1000 + i);
        b.AppendRecord(r.data());
    }
    // A goes on after 198: 199, 201, ... (the odd keys), then 300 and up.
    ASSERT_EQ(a.GetNextRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(a, out), 199);
    int n = 1;
    while (a.GetNextRecord(out.data()) == TARN_NONE) {
        ++n;
    }
    // Twenty odd ids follow 198, then the even ids 300 to 598, which are 150.
    EXPECT_EQ(n, 20 + 150);
    EXPECT_EQ(a.GetRecordCount(), 1 + 20 + 150);
    int back = 0;
    // The walk starts behind the last record, so it meets all 171 records, including 198, where
    // cursor a waited while the leaves around it were removed.
    while (a.GetPriorRecord(out.data()) == TARN_NONE) {
        ++back;
    }
    EXPECT_EQ(back, 1 + 20 + 150);
}

// Writes inside the database's transaction reach the files at commit and vanish at rollback.
TEST_F(DataCursorTest, TransactionsCommitAndRollBackRecordsAndKeys) {
    TDataCursor c(FDb, "tr");
    c.CreateTable(People());
    c.OpenCursor();
    // The first transaction is committed and gives the state of 50 rows to which the rollback of
    // the second one has to return.
    FDb->StartTrans(false);
    for (int i = 0; i < 50; ++i) {
        auto r = Row(c, i, "c" + std::to_string(i), i);
        c.AppendRecord(r.data());
    }
    FDb->CommitTrans(true, true, false);
    FDb->StartTrans(false);
    for (int i = 50; i < 80; ++i) {
        auto r = Row(c, i, "r" + std::to_string(i), i);
        c.AppendRecord(r.data());
    }
    c.SetToBegin();
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    // The uncommitted part holds inserts as well as the delete of a committed row, so the rollback
    // must remove keys and bring one back. Before it, the cursor already counts 50 + 30 - 1 = 79.
    c.DeleteRecord();
    EXPECT_EQ(c.GetRecordCount(), 79);
    FDb->RollbackTrans(false);
    for (uint8_t index = 0; index <= 2; ++index) {
        SCOPED_TRACE(static_cast<int>(index));
        c.SetIndexNumber(index);
        // The same open cursor is used after the rollback, so pages it had cached during the
        // transaction must not be answered from any more.
        EXPECT_EQ(c.GetRecordCount(), 50);
        EXPECT_TRUE(c.VerifyIndexPage(c.Table()->Index()->RootPage(index), nullptr, 50));
        int n = 0;
        while (c.GetNextRecord(out.data()) == TARN_NONE) {
            ++n;
        }
        EXPECT_EQ(n, 50);
    }
    c.SetIndexNumber(kRecordNumberOrder);
    int n = 0;
    while (c.GetNextRecord(out.data()) == TARN_NONE) {
        ++n;
    }
    EXPECT_EQ(n, 50);
    // Reopening reads the files and not the state in memory, which shows that the rolled-back rows
    // did not reach the disk.
    c.CloseCursor();
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 50);
}

// Emptying a table ends the database's open transaction first, as every operation that
// rewrites a table's files does: the writes made before it, to that table and to others, are
// committed and both tables verify after a reopen.
TEST_F(DataCursorTest, EmptyTableCommitsThePendingTransactionFirst) {
    TDataCursor a(FDb, "emptied");
    a.CreateTable(People());
    // Opened exclusively, because EmptyTable refuses a shared cursor. The second table is shared
    // and merely takes part in the same transaction.
    a.OpenCursor(true);
    TDataCursor b(FDb, "kept");
    b.CreateTable(People());
    b.OpenCursor();
    FDb->StartTrans(false);
    for (int i = 0; i < 30; ++i) {
        auto r = Row(a, i, "a" + std::to_string(i), i);
        a.AppendRecord(r.data());
        auto s = Row(b, i, "b" + std::to_string(i), i);
        b.AppendRecord(s.data());
    }
    a.EmptyTable();
    // The transaction is over before any commit call here. A CommitTrans after this point would
    // have nothing to end.
    EXPECT_FALSE(FDb->InTransaction());
    EXPECT_EQ(a.GetRecordCount(), 0);
    auto r = Row(a, 99, "after", 99);
    a.AppendRecord(r.data());
    a.CloseCursor();
    b.CloseCursor();
    // The emptied table holds the one row written after it was emptied, and the other table keeps
    // its 30 rows from inside the transaction.
    for (auto [name, count] : {std::pair<const char*, int64_t>{"emptied", 1}, {"kept", 30}}) {
        SCOPED_TRACE(name);
        TDataCursor v(FDb, name);
        EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
        v.OpenCursor();
        for (uint8_t index = 0; index <= 2; ++index) {
            v.SetIndexNumber(index);
            EXPECT_EQ(v.GetRecordCount(), count);
            EXPECT_TRUE(v.VerifyIndexPage(v.Table()->Index()->RootPage(index), nullptr, count));
        }
    }
}

// A key missing from the index is refused before a subtree count of its path is lowered:
// below every key, between two keys, after the last, and a present name with another RecordID
// (only the leaf tells that one apart), on a tree of several node levels.
TEST_F(DataCursorTest, DeletingAMissingKeyLeavesTheTreeAsItWas) {
    TDataCursor c(FDb, "mk");
    // Names of 200 characters leave room for only a few keys per page, so 200 rows are enough for
    // several levels.
    c.CreateTable(People(1024, 0, 200));
    c.OpenCursor();
    for (int i = 0; i < 200; ++i) {
        // Names run from n1000 to n1398 in steps of two, so n1001 falls between two existing keys,
        // while a and n1000 to the left and z to the right test the edges.
        auto r = Row(c, i, "n" + std::to_string(1000 + i * 2), i);
        c.AppendRecord(r.data());
    }
    c.SetIndexNumber(1);
    const int32_t root = c.Table()->Index()->RootPage(1);
    for (const char* name : {"a", "n1001", "z", "n1000"}) {
        SCOPED_TRACE(name);
        auto r = Row(c, 999, name, -1.0);
        std::vector<uint8_t> key(c.KeyLength());
        c.BuildKeyFromRecord(r.data(), key.data());
        // DeleteKey is called directly with a key made from a record that was not stored. The tree
        // must still verify with all 200 entries after each refusal, which it would not if a count
        // on the way down had already been reduced.
        ExpectCode(TARN_INDEXCORRUPT, [&] { c.DeleteKey(key.data()); });
        EXPECT_TRUE(c.VerifyIndexPage(root, nullptr, 200));
    }
    EXPECT_EQ(c.GetRecordCount(), 200);
    c.SetToBegin();
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    // A regular delete still works after the four refusals and lowers the count by exactly one.
    c.DeleteRecord();
    EXPECT_TRUE(c.VerifyIndexPage(root, nullptr, 199));
}

// Empties a table record by record, then refills it to see that freed pages and slots are taken
// before the files grow. The second half works below the cursor's record functions and moves keys
// of one index by hand, so index and records no longer match when it ends.
TEST_F(DataCursorTest, DeletingEveryKeyEmptiesTheIndex) {
    TDataCursor c(FDb, "e");
    c.CreateTable(People());
    c.OpenCursor();
    for (int i = 0; i < 300; ++i) {
        // Only seven different names are used for 300 rows, so the name index consists mainly of
        // equal values told apart by their RecordIDs.
        auto r = Row(c, i, "x" + std::to_string(i % 7), i);
        c.AppendRecord(r.data());
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    for (uint8_t index = 0; index <= 2; ++index) {
        c.SetIndexNumber(index);
        EXPECT_TRUE(c.VerifyIndexPage(c.Table()->Index()->RootPage(index), nullptr, 300));
    }
    c.SetIndexNumber(0);
    c.SetToBegin();
    // Returns to the beginning after each delete, so the left edge of the primary index is the
    // part that shrinks, until the first read finds nothing.
    while (c.GetNextRecord(out.data()) == TARN_NONE) {
        c.DeleteRecord();
        c.SetToBegin();
    }
    for (int32_t slot = 0; slot <= 2; ++slot) {
        // Page number 0 stands for no page. An emptied index must give up its last leaf as well
        // and not keep an empty root.
        EXPECT_EQ(c.Table()->Index()->RootPage(slot), 0);
    }
    EXPECT_EQ(c.GetRecordCount(), 0);
    // Freed pages and records are used again.
    const int32_t pages = c.Table()->Index()->NextPageNumber();
    for (int i = 0; i < 100; ++i) {
        auto r = Row(c, i, "y", i);
        c.AppendRecord(r.data());
    }
    EXPECT_EQ(c.Table()->Index()->NextPageNumber(), pages);
    // The first 300 rows took slots 1 to 300. The hundred new ones fit into the freed slots, so
    // the next unused number is still 301.
    EXPECT_EQ(c.Table()->Data()->NextRecordNumber(), 301);
    // A whole tree goes back to the free list at once; its pages are then used again.
    c.SetIndexNumber(2);
    for (int i = 0; i < 300; ++i) {
        auto r = Row(c, 1000 + i, "q", 1000 + i);
        c.AppendRecord(r.data());
    }
    const int32_t grown = c.Table()->Index()->NextPageNumber();
    const int32_t root = c.Table()->Index()->RootPage(2);
    ASSERT_NE(root, 0);
    // FreeIndexPages releases the pages but does not touch the root entry, so the root has to be
    // set to 0 right after it. Otherwise the next InsertKey would descend into pages that are on
    // the free list.
    c.FreeIndexPages(root);
    c.Table()->Index()->SetRootPage(2, 0);
    EXPECT_NE(c.Table()->Index()->FirstFreePage(), 0);
    std::vector<uint8_t> key(c.KeyLength());
    for (int i = 0; i < 300; ++i) {
        auto r = Row(c, 1000 + i, "q", 1000 + i);
        c.BuildKeyFromRecord(r.data(), key.data());
        // Puts keys back without storing records, and i + 1 stands in as the record number. The
        // 300 keys need no new pages because the freed tree had held 400.
        c.InsertKey(key.data(), i + 1);
    }
    EXPECT_EQ(c.Table()->Index()->NextPageNumber(), grown);
    // Passes -1 where the other cases pass an expected count, since this tree now holds 300 keys
    // for a table of 400 records.
    EXPECT_TRUE(c.VerifyIndexPage(c.Table()->Index()->RootPage(2), nullptr, -1));
}

// With a table locale, string keys follow the locale's collation; the tree stays valid.
TEST_F(DataCursorTest, LocaleOrderedStringKeys) {
    TCreateTableDef def = People();
    def.LocaleID = 1033;
    TDataCursor c(FDb, "loc");
    c.CreateTable(def);
    c.OpenCursor();
    std::mt19937 rng(3);
    // The literal with the accented letter is split in two on purpose. In one piece the escape
    // would go on into the c of clair, which is itself a hexadecimal digit.
    const char* stems[] = {"apple",
                           "Apple",
                           "zebra",
                           "Zeta",
                           "\xe9"
                           "clair",
                           "eclair",
                           "Bob",
                           "bob"};
    int32_t id = 0;
    for (int i = 0; i < 600; ++i) {
        // At most 8 * 50 = 400 different names can arise for 600 rows, so equal names occur. The
        // amount is the loop counter and stays unique.
        auto r = Row(c, id++, std::string(stems[rng() % 8]) + std::to_string(rng() % 50), i);
        c.AppendRecord(r.data());
    }
    c.SetIndexName("ByName");
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    std::string previous;
    int n = 0;
    while (c.GetNextRecord(out.data()) == TARN_NONE) {
        char name[21] = {};
        c.GetFieldData(2, out.data(), name);
        if (n++ > 0) {
            // Compares neighbours with the same collation function the table's locale implies.
            // Less or equal is needed because equal names follow each other. The first row has no
            // predecessor and is skipped by the counter.
            EXPECT_LE(LocaleCompareStr(1033, previous, name, false, 0), 0);
        }
        previous = name;
    }
    EXPECT_EQ(n, 600);
    EXPECT_TRUE(c.VerifyIndexPage(c.Table()->Index()->RootPage(1), nullptr, 600));
    // A partial search on a prefix finds its first key in collation order.
    auto probe = Row(c, 0, "zebra", 0);
    ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 5, out.data()));
    char name[21] = {};
    c.GetFieldData(2, out.data(), name);
    EXPECT_EQ(std::string(name).substr(0, 5), "zebra");
}

// Covers the smaller services of an open cursor: field lookup by name and number, bookmarks made
// from the current key, and the table lock and numbered semaphores.
TEST_F(DataCursorTest, FieldsBookmarksTableLocksAndSemaphores) {
    TDataCursor c(FDb, "b");
    c.CreateTable(People());
    c.OpenCursor();
    // The field is declared as Amount, so the lookup ignores case. An unknown name and a position
    // past the third field both raise the out-of-range code.
    EXPECT_EQ(c.FindFieldDesc("amount").FieldNumber, 3);
    EXPECT_EQ(c.FieldDescByNumber(2).Name, "Name");
    ExpectCode(TARN_OUTOFRANGE, [&] { c.FindFieldDesc("nope"); });
    ExpectCode(TARN_OUTOFRANGE, [&] { c.FieldDescAt(4); });
    for (int i = 1; i <= 5; ++i) {
        auto r = Row(c, i, "n", i);
        c.AppendRecord(r.data());
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    for (uint8_t index : {uint8_t{0}, kRecordNumberOrder}) {
        SCOPED_TRACE(static_cast<int>(index));
        c.SetIndexNumber(index);
        c.GetNextRecord(out.data());
        c.GetNextRecord(out.data());
        c.GetNextRecord(out.data());
        // The size of a bookmark depends on the active order, so it is asked for after
        // SetIndexNumber. The same steps then run once with an index key and once in record-number
        // order.
        std::vector<uint8_t> mark(c.GetKeySize());
        c.GetCurrentKey(mark.data());
        c.SetToEnd();
        EXPECT_TRUE(c.SetToBookmark(mark.data(), false));
        EXPECT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
        EXPECT_EQ(IdOf(c, out), 3);
        // A deleted bookmark's record: nearest gives the following one.
        c.DeleteRecord();
        EXPECT_FALSE(c.SetToBookmark(mark.data(), true));
        EXPECT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
        EXPECT_EQ(IdOf(c, out), 4);
        // Puts the deleted row back so that the second round again starts with five. In
        // record-number order that round expects id 3 in third place, so the append has to take
        // the slot the delete has just freed.
        auto again = Row(c, 3, "n", 3);
        c.AppendRecord(again.data());
        c.SetToBegin();
    }
    c.LockTable();
    // The lock does not nest: a second request from the same cursor is refused like one from a
    // stranger.
    ExpectCode(TARN_LOCKED, [&] { c.LockTable(); });
    c.UnlockTable();
    EXPECT_TRUE(c.LockSemaphore(7));
    // Semaphore numbers outside 1 to 1024 are answered with false and do not raise.
    EXPECT_FALSE(c.LockSemaphore(0));
    EXPECT_FALSE(c.LockSemaphore(1025));
    EXPECT_TRUE(c.UnlockSemaphore(7));
}

// Walks one table through its life: a shared cursor may not empty or delete it, a closed one may
// be renamed, and an exclusive one may be emptied. In between, the index file is removed by hand
// to see it rebuilt on the next open.
TEST_F(DataCursorTest, EmptiesRenamesDeletesAndRebuildsALostIndex) {
    TDataCursor c(FDb, "w");
    c.CreateTable(People());
    ExpectCode(TARN_TABLEEXISTS, [&] { c.CreateTable(People()); });
    c.OpenCursor();
    for (int i = 0; i < 50; ++i) {
        auto r = Row(c, i, "a", i);
        c.AppendRecord(r.data());
    }
    // The table is open at this point, but shared. Emptying needs exclusive access, and deleting
    // needs the table closed, so the two calls report different codes.
    ExpectCode(TARN_NEEDEXCLACCESS, [&] { c.EmptyTable(); });
    ExpectCode(TARN_TABLEOPEN, [&] { c.DeleteTable(); });
    c.CloseCursor();
    // A lost index file is re-created and its default primary index rebuilt from the records.
    std::filesystem::remove(FDir + "w.idx");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 50);
    // The definitions of ByName and ByAmount lived in the lost file. What comes back is the
    // primary index, so no secondary index is left.
    EXPECT_EQ(c.GetIndexCount(), 0);
    c.CloseCursor();
    c.RenameTable("v");
    EXPECT_TRUE(std::filesystem::exists(FDir + "v.dat"));
    EXPECT_FALSE(std::filesystem::exists(FDir + "w.dat"));
    EXPECT_EQ(c.TableName(), "w");  // the cursor keeps its name
    TDataCursor v(FDb, "v");
    uint8_t header[512];
    // Starts out non-empty to show that the call clears the string for a table without a password,
    // rather than leaving it alone.
    std::string password = "x";
    v.GetDataHeader(header, password);  // closed: opened for the read
    EXPECT_FALSE(v.Active());
    EXPECT_EQ(header[8], 6);
    // The two low bytes of a little-endian number at offset 41, which match the fifty rows
    // appended above. The shift binds tighter than the or, so the expression needs no brackets.
    EXPECT_EQ(header[41] | header[42] << 8, 50);
    EXPECT_TRUE(password.empty());
    v.OpenCursor(true);
    v.EmptyTable();
    EXPECT_EQ(v.GetRecordCount(), 0);
    std::vector<uint8_t> out(static_cast<size_t>(v.GetRecordSize()));
    EXPECT_EQ(v.GetNextRecord(out.data()), TARN_EOF);
    v.CloseCursor();
    // The backup takes the data file's place on disk: v.dbk appears and v.dat is gone, so the
    // table can no longer be opened under its name.
    v.RenameToBackup();
    EXPECT_TRUE(std::filesystem::exists(FDir + "v.dbk"));
    EXPECT_FALSE(std::filesystem::exists(FDir + "v.dat"));
    TDataCursor z(FDb, "z");
    z.CreateTable(People());
    z.DeleteTable();
    EXPECT_FALSE(std::filesystem::exists(FDir + "z.dat"));
    EXPECT_FALSE(std::filesystem::exists(FDir + "z.idx"));
}

// Creates an encrypted table and reads it from two sessions: the one that created it and holds the
// password, and a new one that does not.
TEST_F(DataCursorTest, EncryptedTablesNeedTheirPassword) {
    TCreateTableDef def = People();
    def.Encrypted = true;
    // A password of blanks counts as none, so creation is refused before any file exists and the
    // second attempt can use the same name.
    def.Password = "  ";
    TDataCursor c(FDb, "enc");
    ExpectCode(TARN_INVALIDPASSWORD, [&] { c.CreateTable(def); });
    def.Password = "secret";
    c.CreateTable(def);
    c.OpenCursor();
    auto r = Row(c, 1, "hidden name", 1);
    c.AppendRecord(r.data());
    c.CloseCursor();
    // Nothing of the record is in the clear on disk.
    const auto bytes = ReadAll(FDir + "enc.dat");
    // The name field begins at byte 30 of the record, after 25 bytes of header and 5 of the Id
    // field. The eleven bytes from there must not occur anywhere in the data file.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), r.begin() + 30, r.begin() + 41), bytes.end());
    // A separate session has its own list of passwords, so opening the same directory through it
    // finds none for this table.
    auto other = NewSession();
    TDataDirectory* db = other->OpenDataDir("db", FDir, false, false, false);
    TDataCursor stranger(db, "enc");
    ExpectCode(TARN_NOTSUFFTABLERIGHTS, [&] { stranger.OpenCursor(); });
    c.OpenCursor();  // this session holds the password
    std::vector<uint8_t> out(r.size());
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    char name[21] = {};
    c.GetFieldData(2, out.data(), name);
    EXPECT_STREQ(name, "hidden name");
    uint8_t header[512];
    std::string password;
    c.GetDataHeader(header, password);
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(TDataCursor::MinIndexPageSize(People()), 4096u);
}

// Damaged index pages give engine errors (or wrong answers), never a crash or a hang.
TEST_F(DataCursorTest, DamagedIndexPagesRaiseInsteadOfCrashing) {
    {
        TDataCursor c(FDb, "x");
        c.CreateTable(People(1024));
        c.OpenCursor();
        for (int i = 0; i < 400; ++i) {
            auto r = Row(c, i, "k" + std::to_string(i % 37), i);
            c.AppendRecord(r.data());
        }
        c.CloseCursor();
    }
    const auto original = ReadAll(FDir + "x.idx");
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Each round damages a fresh copy of the sound index file, so the damage does not add up
        // over the rounds. The data file is not put back.
        auto bytes = original;
        for (int k = 0; k < 8; ++k) {
            // Positions are chosen from byte 25,088 onward, which leaves the beginning of the
            // file, and with it what the open reads there, as it was.
            const size_t at = 25088 + rng() % (bytes.size() - 25088);
            bytes[at] = static_cast<uint8_t>(rng());
        }
        {
            std::ofstream out(FDir + "x.idx", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        TDataCursor c(FDb, "x");
        try {
            c.OpenCursor();
            std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
            for (uint8_t index = 0; index <= 2; ++index) {
                c.SetIndexNumber(index);
                int steps = 0;
                // The limit of 2,000 steps ends the walk if damaged links between pages form a
                // circle. The table holds far fewer rows than that.
                while (c.GetNextRecord(out.data()) == TARN_NONE && ++steps < 2000) {
                }
                // The result is ignored here and below, because a damaged tree may be answered
                // either way. What matters is that the calls return or raise an engine error;
                // another kind of exception would leave the try block and fail the test.
                c.VerifyIndexPage(c.Table()->Index()->RootPage(index), nullptr, 400);
                auto probe = Row(c, 123, "k5", 123);
                c.Find(false, probe.data(), 0, true, 0, out.data());
                c.GetRecordCount();
                auto r = Row(c, 1000 + round, "new", 1000 + round);
                c.AppendRecord(r.data());
            }
        } catch (const ETarnEngineError&) {
            // The damage was noticed.
        }
    }
}

// Shared between the test and the hooks it installs. The two lists record the kinds in the order
// of the calls, Answer is what the error hook returns next, and NextId is the key it writes before
// a retry.
struct TEventLog {
    std::vector<int> Triggers;
    std::vector<int> Errors;
    int32_t NextId = 0;
    int32_t Answer = 0;
};

TEST_F(DataCursorTest, TriggersAndRecordErrorsSeeEveryWrite) {
    // Static, because the hooks are plain function pointers made from lambdas without captures and
    // could not reach a local variable. It is reset right after, since a static keeps its content
    // when the test is repeated in one process.
    static TEventLog log;
    log = {};
    Engine().SetTriggerHook(
        nullptr, [](void*, int kind, TEngineSession*, void*) { log.Triggers.push_back(kind); });
    Engine().SetRecordErrorHook(nullptr, [](void*, int kind, TEngineSession*, void* v) {
        auto* values = static_cast<TRecordEventValues*>(v);
        log.Errors.push_back(kind);
        values->Answer = log.Answer;
        // Answer 2 asks for another attempt. The hook changes the key in the record being written
        // and sets the answer back to 0, so if the retry failed too, the error would be raised
        // instead of being retried for ever.
        if (log.Answer == 2 && values->NewRecord != nullptr) {
            // Retry with another key.
            values->Cursor->SetFieldData(1, values->NewRecord, &log.NextId);
            log.Answer = 0;
        }
    });
    // The hooks belong to the engine and would outlive the test. A destructor removes them even
    // when an ASSERT leaves the function early, and since the object is declared before the cursor
    // it runs after the cursor is gone.
    struct Unhook {
        ~Unhook() {
            Engine().SetTriggerHook(nullptr, nullptr);
            Engine().SetRecordErrorHook(nullptr, nullptr);
        }
    } unhook;
    TDataCursor c(FDb, "g");
    c.CreateTable(People());
    c.OpenCursor();
    auto r = Row(c, 1, "a", 1);
    c.AppendRecord(r.data());
    // One append reports kind 0 and then kind 1. The modify and the delete further down add the
    // pairs 2, 3 and 4, 5.
    EXPECT_EQ(log.Triggers, (std::vector<int>{0, 1}));
    r = Row(c, 1, "b", 2);
    log.Answer = 2;
    log.NextId = 2;
    c.AppendRecord(r.data());  // violates, the routine changes the key, the retry succeeds
    EXPECT_EQ(log.Errors, (std::vector<int>{0}));
    EXPECT_EQ(c.GetRecordCount(), 2);
    r = Row(c, 1, "c", 3);
    log.Answer = 1;
    // Answer 1 turns the violation into an abort exception, a different type from the engine error
    // that answer 0 lets through on the next line.
    EXPECT_THROW(c.AppendRecord(r.data()), platform::EAbort);
    log.Answer = 0;
    ExpectCode(TARN_KEYVIOL, [&] { c.AppendRecord(r.data()); });
    log.Triggers.clear();
    std::vector<uint8_t> out(r.size());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    c.ModifyRecord(out.data());
    c.DeleteRecord();
    EXPECT_EQ(log.Triggers, (std::vector<int>{2, 3, 4, 5}));
    c.SetNoTriggers(true);
    // Works without a violation because the row with id 1 was deleted just before. The list stays
    // at four entries, since triggers are switched off for this cursor.
    c.AppendRecord(r.data() /* id 1 again */);
    EXPECT_EQ(log.Triggers.size(), 4u);
}

// Changes of another process are seen at the next read; a record it changed refuses a stale
// image with 8708.
TEST_F(DataCursorTest, SeesChangesOfAnotherProcess) {
    TDataCursor c(FDb, "p");
    c.CreateTable(People());
    c.OpenCursor();
    auto r = Row(c, 1, "a", 1);
    c.AppendRecord(r.data());
    std::vector<uint8_t> mine(r.size());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(mine.data()), TARN_NONE);
    // The child opens a session and a directory of its own instead of using the cursor it
    // inherited, so it acts like an unrelated process on the same files.
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        try {
            auto session = NewSession();
            TDataDirectory* db = session->OpenDataDir("db", FDir, false, false, false);
            TDataCursor other(db, "p");
            other.OpenCursor();
            std::vector<uint8_t> rec(static_cast<size_t>(other.GetRecordSize()));
            if (other.GetNextRecord(rec.data()) != TARN_NONE) {
                code = 1;
            }
            const std::string name = "changed";
            other.SetFieldData(2, rec.data(), name.c_str());
            other.ModifyRecord(rec.data());
            auto more = Row(other, 2, "b", 2);
            other.AppendRecord(more.data());
            other.CloseCursor();
        } catch (...) {
            code = 3;
        }
        // Leaves without running the destructors and exit handlers copied from the parent, which
        // would otherwise close the parent's table and report test results a second time.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(c.GetRecordCount(), 2);
    // Reading for an edit compares the caller's buffer with the stored record first. The buffer
    // still has the hash from before the child's change, so the edit is refused. The plain read
    // after it refreshes the buffer, and then the same call succeeds.
    ExpectCode(TARN_KEYORRECDELETED, [&] { c.GetCurRecord(mine.data(), true); });
    ExpectCode(TARN_KEYORRECDELETED, [&] { c.ModifyRecord(mine.data()); });
    ASSERT_EQ(c.GetCurRecord(mine.data()), TARN_NONE);
    char name[21] = {};
    c.GetFieldData(2, mine.data(), name);
    EXPECT_STREQ(name, "changed");
    EXPECT_EQ(c.GetCurRecord(mine.data(), true), TARN_NONE);
    // The read for an edit took the lock on record 1, and the modify gives it back as part of
    // storing the record.
    EXPECT_TRUE(c.RecordLocked(1));
    c.ModifyRecord(mine.data());
    EXPECT_FALSE(c.RecordLocked(1));
    // An edit that is cancelled gives its lock back; a clone starts a new record.
    EXPECT_EQ(c.GetCurRecord(mine.data(), true), TARN_NONE);
    c.CancelRecord();
    EXPECT_FALSE(c.RecordLocked(1));
    std::vector<uint8_t> clone(mine.size());
    ASSERT_EQ(c.CloneCurRecord(clone.data()), TARN_NONE);
    // The clone still carries the id and the amount of its original, both of which are under
    // unique indexes, so the two must change before the append.
    int32_t newId = 7;
    c.SetFieldData(1, clone.data(), &newId);
    double newAmount = 7;
    c.SetFieldData(3, clone.data(), &newAmount);
    c.AppendRecord(clone.data());
    c.GetFieldData(2, clone.data(), name);
    EXPECT_STREQ(name, "changed");
    EXPECT_EQ(c.GetRecordCount(), 3);
}

// Steps answered from the cache without the read lock while another process commits: every
// record read is whole (its two copies of the generation agree) and never older than the last
// commit the writer had finished before the step began; each walk sees every key once, in order.
// The writer commits transactions and, every third generation, one record at a time.
TEST_F(DataCursorTest, StepsNeverSeeTornOrStaleRecordsWhileAnotherProcessCommits) {
    // Generous retries: on a loaded machine a commit may hold the write lock for a while.
    auto& s = Engine().MutableSettings();
    // The settings belong to the engine, so they are raised before the fork and the child inherits
    // them.
    s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = 2000;
    constexpr int32_t kRecords = 60;
    constexpr int32_t kGenerations = 45;
    TDataCursor c(FDb, "g");
    c.CreateTable(People());
    c.OpenCursor();
    for (int32_t id = 1; id <= kRecords; ++id) {
        // The initial rows already follow the writer's pattern: generation 0 gives the name g0 and
        // the amount 0 * 1000 + id. The reader can check them by the same rule.
        auto r = Row(c, id, "g0", id);
        c.AppendRecord(r.data());
    }
    struct TShared {
        int32_t Committed;
        int32_t Done;
    };
    // Shared anonymous memory stays common to both processes after the fork, whereas an ordinary
    // variable would be copied and the parent would not see the writer's progress.
    void* mem = mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                     -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* shared = new (mem) TShared{0, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        // Forked descriptors share the parent's open files, and locks tied to an open file would
        // then count as the parent's own. Closing them makes the child open the files itself, so
        // its locks conflict as they should.
        FileRegistries().CloseAllFiles();
        int code = 0;
        try {
            auto session = NewSession();
            session->SetLockRetryCount(250);
            TDataDirectory* db = session->OpenDataDir("db", FDir, false, false, false);
            TDataCursor w(db, "g");
            w.OpenCursor();
            std::vector<uint8_t> rec(static_cast<size_t>(w.GetRecordSize()));
            for (int32_t gen = 1; gen <= kGenerations; ++gen) {
                const bool batch = gen % 3 != 0;
                if (batch) {
                    db->StartTrans(false);
                }
                w.SetToBegin();
                while (w.GetNextRecord(rec.data()) == TARN_NONE) {
                    const std::string name = "g" + std::to_string(gen);
                    // The generation is stored twice, in the name and in the amount: generation 2
                    // of record 5 is g2 and 2005. A record put together from two writes would
                    // disagree with itself.
                    const double amount = gen * 1000.0 + IdOf(w, rec);
                    w.SetFieldData(2, rec.data(), name.c_str());
                    w.SetFieldData(3, rec.data(), &amount);
                    // Changes the name and the amount but not the id, so the walk along the
                    // primary index is not disturbed by its own writes.
                    w.ModifyRecord(rec.data());
                }
                if (batch) {
                    db->CommitTrans(true, true, false);
                }
                // Published after the whole generation is written and, in a batch, committed. The
                // release store pairs with the reader's acquire load, so a reader that sees this
                // number may demand records at least this new.
                __atomic_store_n(&shared->Committed, gen, __ATOMIC_RELEASE);
            }
            w.CloseCursor();
        } catch (...) {
            code = 3;
        }
        // Set after a failure as well, because the parent's loop ends only on this flag or on a
        // fault of its own.
        __atomic_store_n(&shared->Done, 1, __ATOMIC_RELEASE);
        _exit(code);
    }
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    int32_t walks = 0;
    std::string fault;
    bool last = false;
    while (fault.empty() && !last) {
        // Read before the walk begins and not after it. When the flag is seen, one complete walk
        // still follows, and that walk started after the writer had finished.
        last = __atomic_load_n(&shared->Done, __ATOMIC_ACQUIRE) != 0;
        c.SetToBegin();
        int32_t expectedId = 1;
        for (;;) {
            // The number has to be loaded before the step. Loaded after it, a commit that ended in
            // between would make a correct record look stale.
            const int32_t committed = __atomic_load_n(&shared->Committed, __ATOMIC_ACQUIRE);
            if (c.GetNextRecord(rec.data()) != TARN_NONE) {
                break;
            }
            char name[21] = {};
            double amount = 0;
            c.GetFieldData(2, rec.data(), name);
            c.GetFieldData(3, rec.data(), &amount);
            const int32_t id = IdOf(c, rec);
            const int32_t gen = std::atoi(name + 1);
            if (id != expectedId) {
                fault = "id " + std::to_string(id) + " where " + std::to_string(expectedId);
            } else if (amount != gen * 1000.0 + id) {
                fault = "torn record " + std::to_string(id) + ": " + name + " / " +
                        std::to_string(amount);
            } else if (gen < committed) {
                fault = "stale record " + std::to_string(id) + ": generation " +
                        std::to_string(gen) + " after commit " + std::to_string(committed);
            }
            if (!fault.empty()) {
                break;
            }
            ++expectedId;
        }
        // After 60 records the expected id stands at 61. A walk that ended early or ran on would
        // stop at another number.
        if (fault.empty() && expectedId != kRecords + 1) {
            fault = "a walk saw " + std::to_string(expectedId - 1) + " records";
        }
        ++walks;
    }
    int status = 0;
    // The child is collected and the shared memory released before the first ASSERT, which could
    // leave the function and skip both.
    waitpid(pid, &status, 0);
    munmap(mem, sizeof(TShared));
    EXPECT_EQ(fault, "") << "walk " << walks;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The last walk began after the last commit: it saw the last generation everywhere.
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(rec.data()), TARN_NONE);
    char name[21] = {};
    c.GetFieldData(2, rec.data(), name);
    EXPECT_EQ(std::string(name), "g" + std::to_string(kGenerations));
}

// A record read again by number may come from the window a walk read; a write of another
// process or of this cursor is seen all the same.
TEST_F(DataCursorTest, RecordsReadAgainByNumberAreCurrent) {
    TDataCursor c(FDb, "w");
    c.CreateTable(People());
    c.OpenCursor();
    for (int32_t i = 1; i <= 10; ++i) {
        auto r = Row(c, i, "n", i);
        c.AppendRecord(r.data());
    }
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    // Reads by record number inside a read hold. The check in the middle is an EXPECT and not an
    // ASSERT, so a failure does not skip the call that ends the hold.
    const auto nameOf = [&](int32_t n) {
        c.BeginReadHold();
        EXPECT_TRUE(c.ReadRecordByNumber(n, rec.data()));
        c.EndReadHold();
        char name[21] = {};
        c.GetFieldData(2, rec.data(), name);
        return std::string(name);
    };
    // Takes n steps from the beginning of the current order. The ten rows were appended with
    // rising ids, so the nth step also reaches record number n. The cursor is a parameter because
    // the child passes its own.
    const auto rename = [](TDataCursor& cursor, int32_t n, const std::string& name) {
        std::vector<uint8_t> r(static_cast<size_t>(cursor.GetRecordSize()));
        cursor.SetToBegin();
        for (int32_t i = 0; i < n; ++i) {
            cursor.GetNextRecord(r.data());
        }
        cursor.SetFieldData(2, r.data(), name.c_str());
        cursor.ModifyRecord(r.data());
    };
    // A walk over records 1 and 2 reads a window over all of them.
    EXPECT_EQ(nameOf(1), "n");
    EXPECT_EQ(nameOf(2), "n");
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        try {
            auto session = NewSession();
            TDataDirectory* db = session->OpenDataDir("db", FDir, false, false, false);
            TDataCursor other(db, "w");
            other.OpenCursor();
            rename(other, 4, "other");
            other.CloseCursor();
        } catch (...) {
            code = 3;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Record 4 lay in the window read before the child wrote it. The neighbours 5 and 6 are read
    // as well, to show that fetching the new version does not disturb them.
    EXPECT_EQ(nameOf(4), "other");
    EXPECT_EQ(nameOf(5), "n");
    EXPECT_EQ(nameOf(6), "n");
    // The same question for a write of this very cursor, after which the other process's change to
    // record 4 must still be visible.
    rename(c, 8, "mine");
    EXPECT_EQ(nameOf(8), "mine");
    EXPECT_EQ(nameOf(4), "other");
}

// Once the index cache is full, a leaf that a Find meets outside the cache is searched in the
// file's bytes without being cached. Every answer must be the cached search's: exact keys,
// keys between two (also past a leaf's last key, where the search steps to the next leaf),
// below the first and above the last, with and without nearest, and the step after each;
// on a plain integer key, a non-unique string key (a partial key), a descending key and
// compressed leaves (which are always read into the cache).
TEST_F(DataCursorTest, FindOutsideAFullIndexCacheAnswersAsTheCacheDoes) {
    constexpr int32_t kRows = 3000;
    auto& settings = Engine().MutableSettings();
    for (uint8_t compression : {uint8_t{0}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(compression));
        const std::string table = "leaves" + std::to_string(compression);
        {
            TDataCursor c(FDb, table);
            c.CreateTable(People(1024, compression));
            c.OpenCursor(true);
            FDb->StartTrans(false);
            for (int32_t i = 0; i < kRows; ++i) {
                char name[8];
                // 7919 is prime and does not divide 3000, so the product runs through all names
                // n00000 to n02999 once each, in a scattered order. The table is filled in id
                // order while its name index grows at random places.
                std::snprintf(name, sizeof name, "n%05d", (i * 7919) % kRows);
                auto r = Row(c, 2 * i, name, 1.5 * i);
                c.AppendRecord(r.data());
            }
            FDb->CommitTrans(true, true, false);
        }
        // One probe per line: the answer, the record found and the records on either side.
        const auto answers = [&](int32_t indexBytes) {
            // Set before the cursor is opened, because the table works out the number of its
            // cached pages when it opens, as the capacity check at the end confirms.
            settings.MaxTableIndexBufferSize = indexBytes;
            TDataCursor c(FDb, table);
            c.OpenCursor(true);
            std::vector<std::string> lines;
            std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
            std::vector<uint8_t> out(probe.size());
            for (uint8_t index = 0; index <= 2; ++index) {
                c.SetIndexNumber(index);
                // Probes in a scattered order: a leaf sought again soon after is cached.
                for (int32_t k = 0; k < 2 * kRows + 2; ++k) {
                    // The values run from -1 to 6000, each once, because 7919 and 6002 have no
                    // common factor. Even values up to 5998 are existing ids, odd ones fall
                    // between two ids, and -1 and 6000 lie outside.
                    const int32_t v = (k * 7919) % (2 * kRows + 2) - 1;
                    for (bool nearest : {false, true}) {
                        c.InitRecord(probe.data());
                        char name[8];
                        std::snprintf(name, sizeof name, "n%05d", v);
                        // Matches the stored amounts for even values: row 5 has id 10 and amount
                        // 1.5 * 5 = 7.5, and 0.75 * 10 is the same. An odd value gives an amount
                        // halfway between two rows.
                        const double amount = 0.75 * v;
                        c.SetFieldData(1, probe.data(), &v);
                        c.SetFieldData(2, probe.data(), name);
                        c.SetFieldData(3, probe.data(), &amount);
                        std::string line = std::to_string(index) + ":" + std::to_string(v);
                        const bool found = c.Find(false, probe.data(), 0, nearest, 0, out.data());
                        line += (found ? " = " : " ~ ") + std::to_string(IdOf(c, out));
                        // Each search is followed by one step forward and two steps back. The
                        // first step back returns to the record the search ended on and the second
                        // reaches the one before it, so the line holds both neighbours.
                        if (c.GetNextRecord(out.data()) == TARN_NONE) {
                            line += " > " + std::to_string(IdOf(c, out));
                        }
                        if (c.GetPriorRecord(out.data()) == TARN_NONE &&
                            c.GetPriorRecord(out.data()) == TARN_NONE) {
                            line += " < " + std::to_string(IdOf(c, out));
                        }
                        lines.push_back(std::move(line));
                    }
                }
            }
            // Confirms that the setting took effect. The small run gets 8 pages and the large one
            // 15,665, unless the limit on the number of pages is lower.
            EXPECT_EQ(c.Table()->Index()->Capacity(),
                      std::min(indexBytes / (1011 + 60), settings.MaxTableIndexBufferCount));
            return lines;
        };
        const std::vector<std::string> cached = answers(1 << 24);
        const std::vector<std::string> alone = answers(8 * (1011 + 60));
        ASSERT_EQ(cached.size(), alone.size());
        // Stops at the first difference, since the lines after it would mostly repeat the same
        // fault.
        for (size_t i = 0; i < cached.size(); ++i) {
            ASSERT_EQ(cached[i], alone[i]);
        }
    }
}

// An exclusive table larger than its record cache: records found by key are read alone (through
// the file's mapping once the file is large) and must still answer every change: one made in a
// transaction and rolled back, a commit, a delete, and the file cut by emptying and grown again.
TEST_F(DataCursorTest, KeyedReadsPastAFullCacheSeeEveryChange) {
    auto& settings = Engine().MutableSettings();
    // Set before the open and far too small for the table, so the cache cannot hold more than a
    // small part of the records.
    settings.MaxTableDataBufferSize = 4096;
    TDataCursor c(FDb, "big");
    c.CreateTable(People());
    c.OpenCursor(true);
    constexpr int32_t kRows = 24000;  // past a MiB of records
    FDb->StartTrans(false);
    for (int32_t i = 0; i < kRows; ++i) {
        auto r = Row(c, i, "n" + std::to_string(i), i);
        c.AppendRecord(r.data());
    }
    FDb->CommitTrans(true, true, false);
    c.SetIndexNumber(0);
    std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
    std::vector<uint8_t> out(probe.size());
    // Looks a record up by its id and returns a dash if there is none. As a side effect the cursor
    // stands on the record and out holds it, which rename and the delete further down rely on.
    const auto nameOf = [&](int32_t id) -> std::string {
        c.SetFieldData(1, probe.data(), &id);
        if (!c.Find(false, probe.data(), 0, false, 0, out.data())) {
            return "-";
        }
        char name[21] = {};
        c.GetFieldData(2, out.data(), name);
        return name;
    };
    const auto rename = [&](int32_t id, const std::string& name) {
        ASSERT_NE(nameOf(id), "-");
        c.SetFieldData(2, out.data(), name.c_str());
        c.ModifyRecord(out.data());
    };
    // The first and the last record, distant ones, a direct neighbour and one asked for twice, so
    // that a record comes both from the file and from what an earlier read may have left behind.
    for (int32_t id : {0, 23999, 777, 12345, 778, 777}) {
        EXPECT_EQ(nameOf(id), "n" + std::to_string(id)) << id;
    }
    FDb->StartTrans(false);
    rename(777, "changed");
    // Inside the transaction the change is not yet in the file, so an answer taken from the file
    // alone would still be the old name. After the rollback the old name has to come back.
    EXPECT_EQ(nameOf(777), "changed");
    EXPECT_EQ(nameOf(778), "n778");
    FDb->RollbackTrans(false);
    EXPECT_EQ(nameOf(777), "n777");
    rename(12345, "kept");
    EXPECT_EQ(nameOf(12346), "n12346");
    EXPECT_EQ(nameOf(12345), "kept");
    // Called for its effect on the cursor as much as for its answer, since the delete on the next
    // line removes the current record.
    ASSERT_NE(nameOf(5), "-");
    c.DeleteRecord();
    EXPECT_EQ(nameOf(5), "-");
    EXPECT_EQ(nameOf(6), "n6");
    c.EmptyTable();
    // The file has just been cut, so a read at the old place of this record would lie behind its
    // end. The search must answer that there is no such record, and again after ten new rows have
    // been added.
    EXPECT_EQ(nameOf(23000), "-");
    for (int32_t i = 0; i < 10; ++i) {
        auto r = Row(c, i, "again" + std::to_string(i), i);
        c.AppendRecord(r.data());
    }
    EXPECT_EQ(nameOf(9), "again9");
    EXPECT_EQ(nameOf(23000), "-");
    c.CloseCursor();
    c.OpenCursor();
    c.SetIndexNumber(0);
    EXPECT_EQ(c.GetRecordCount(), 10);
    EXPECT_EQ(nameOf(3), "again3");
}

// Writes a field offset into the closed data file that lies outside the record and expects the
// open to fail, because each later field access would use that offset without asking again.
TEST_F(DataCursorTest, FieldOffsetOutsideTheRecordIsRefused) {
    {
        TDataCursor c(FDb, "off");
        c.CreateTable(People());
    }
    {
        std::fstream f(FDir + "off.dat", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(512 + 768 + 172);
        // In little-endian order the two bytes give 0x7FF0, which is 32,752 and far beyond the end
        // of such a short record.
        const char bad[2] = {'\xF0', '\x7F'};
        f.write(bad, 2);
    }
    TDataCursor c(FDb, "off");
    try {
        c.OpenCursor();
        ADD_FAILURE() << "opened";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_HEADERCORRUPT);
    }
    // A failed open must leave the cursor closed, not half open with the bad descriptors loaded.
    EXPECT_FALSE(c.Active());
}

// The parent holds the lock on record 1 while a child tries to lock, delete and modify that
// record. The round runs once under each lock protocol, and the second one builds on the rows the
// first has added.
TEST_F(DataCursorTest, RecordLocksConflictBetweenProcesses) {
    TDataCursor c(FDb, "l");
    c.CreateTable(People());
    c.OpenCursor();
    auto r = Row(c, 1, "a", 1);
    c.AppendRecord(r.data());
    for (uint8_t protocol : {uint8_t{0}, uint8_t{1}}) {
        FSession->SetLockProtocol(protocol);
        c.LockRecord(1);
        // A cursor that already holds the lock is refused too, so a lock is not counted and one
        // UnlockRecord is enough to release it.
        ExpectCode(TARN_RECLOCKFAILED, [&] { c.LockRecord(1); });
        const pid_t pid = fork();
        if (pid == 0) {
            // Without this the child would go on using the parent's open files, and the locks
            // might not conflict.
            FileRegistries().CloseAllFiles();
            int code = 0;
            try {
                auto session = NewSession();
                session->SetLockProtocol(protocol);
                // One retry and a short wait make the expected refusals come quickly.
                session->SetLockRetryCount(1);
                session->SetLockWaitTime(10);
                TDataDirectory* db = session->OpenDataDir("db", FDir, false, false, false);
                TDataCursor other(db, "l");
                other.OpenCursor();
                std::vector<uint8_t> rec(static_cast<size_t>(other.GetRecordSize()));
                try {
                    other.LockRecord(1);
                    // The exit code tells the parent which step went wrong: 1 means the lock was
                    // granted, 2 another error, 4 a delete outside a transaction, 5 a write inside
                    // one, 6 a wrong count, and 3 an unexpected exception.
                    code = 1;
                } catch (const ETarnEngineError& e) {
                    code = e.ErrorCode() == TARN_RECLOCKFAILED ? 0 : 2;
                }
                // Writing the locked record is refused as well, in both protocols, and inside
                // a transaction too (its byte keeps other writers out, not an edit's lock).
                const auto refused = [&](auto write) {
                    try {
                        write();
                        return false;
                    } catch (const ETarnEngineError& e) {
                        return e.ErrorCode() == TARN_RECLOCKFAILED;
                    }
                };
                if (code == 0 && other.GetNextRecord(rec.data()) == TARN_NONE &&
                    !refused([&] { other.DeleteRecord(); })) {
                    code = 4;
                }
                if (code == 0) {
                    db->StartTrans(false);
                    other.SetToBegin();
                    if (other.GetNextRecord(rec.data()) != TARN_NONE ||
                        !refused([&] { other.ModifyRecord(rec.data(), true); }) ||
                        !refused([&] { other.DeleteRecord(); })) {
                        code = 5;
                    }
                    // The refusals left the transaction's own writes alone.
                    auto added = Row(other, 2 + protocol, "b", 2 + protocol);
                    other.AppendRecord(added.data());
                    db->CommitTrans(false, true, false);
                    if (other.GetRecordCount() != 2 + protocol) {
                        code = 6;
                    }
                }
                other.LockRecord(2);  // another record is free
            } catch (...) {
                code = 3;
            }
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The second unlock finds nothing to release and has to say so, which also shows that the
        // first one really gave the lock back before the next round.
        c.UnlockRecord(1);
        ExpectCode(TARN_UNLOCKFAILED, [&] { c.UnlockRecord(1); });
    }
}

// Record locks are for cursors that share their table: an exclusive cursor's edit leaves the
// record's byte free (another process probing it finds no lock) and its lock and unlock calls
// do nothing, inside a transaction as well.
TEST_F(DataCursorTest, ExclusiveCursorTakesNoRecordLocks) {
    {
        TDataCursor c(FDb, "x");
        c.CreateTable(People());
    }
    TDataCursor c(FDb, "x");
    c.OpenCursor(true);
    auto r = Row(c, 1, "a", 1);
    c.AppendRecord(r.data());
    // Asks the system from a separate process whether record 1's byte in the data file is free,
    // without going through the engine. The exit code carries the answer.
    const auto probe = [&]() {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open((FDir + "x.dat").c_str(), O_RDONLY);
            // The braces clear the whole structure. Queries about open-file locks require l_pid to
            // be 0, and an uninitialised value there would make the call fail.
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 4294967295LL - 1;  // record 1's byte
            lock.l_len = 1;
            // The call reports F_UNLCK when the lock described could be set. A read lock is asked
            // for, since the file was opened for reading; it conflicts with a write lock held by
            // someone else.
            const bool free =
                fd >= 0 && fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
            _exit(free ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    for (const bool transaction : {false, true}) {
        SCOPED_TRACE(transaction);
        if (transaction) {
            FDb->StartTrans(false, {});
        }
        std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        ASSERT_EQ(c.GetNextRecord(rec.data()), TARN_NONE);
        // Begins an edit, which in a shared table would take the record's lock. The probe right
        // after it must find the byte free.
        ASSERT_EQ(c.GetCurRecord(rec.data(), true), TARN_NONE);
        EXPECT_TRUE(probe());
        // Locking twice would raise for a shared cursor, as the case before this one shows. Here
        // both calls pass without effect.
        c.LockRecord(1);
        c.LockRecord(1);
        EXPECT_TRUE(probe());
        c.ModifyRecord(rec.data(), true);
        c.UnlockRecord(1);
        EXPECT_TRUE(probe());
        if (transaction) {
            FDb->CommitTrans(false, true, false);
        }
    }
}

// Id INTEGER (primary), Notes MEMO (text-indexed), Pic BLOB (compressed), Title VARCHAR(40)
// (text-indexed); BLOB blocks of 512 bytes hold 494 data bytes.
TCreateTableDef BlobTable() {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Notes", kFieldBlob, 0, kSubtypeMemo),
                  Field("Pic", kFieldBlob), Field("Title", kFieldString, 40)};
    // Compression is set for the Pic field alone, so block counts for Notes follow directly from
    // the text length.
    def.Fields[2].CompressionLevel = 6;
    def.Indexes[0] = IndexOn("", {1}, true);
    def.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
    def.Indexes[kTextIndexSlot].FieldNumbers[1] = 4;
    return def;
}

// Builds n characters of distinct words, for example worda0 wordb1 wordc2 for the seed a, with the
// last word cut where the length ends. The result depends only on its arguments, so a stored value
// can be checked by calling the function again.
std::string Text(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) {
        s += "word" + std::string(1, static_cast<char>(seed + i % 7)) + std::to_string(i) + " ";
    }
    s.resize(n);
    return s;
}

// Follows the number of BLOB blocks through writes, a shorter value, a clear, a delete and copies.
// The counts build on one another, and with 494 data bytes per block each can be worked out from
// the text lengths. The second part repeats the reading through a new cursor after a close.
TEST_F(DataCursorTest, BlobValuesSurviveWritesAndReuseFreedBlocks) {
    TDataCursor c(FDb, "blobs");
    c.CreateTable(BlobTable());
    c.OpenCursor();
    const size_t rs = static_cast<size_t>(c.GetRecordSize());
    // The values are opened and written before the append, which stores them with the record. They
    // stay open afterwards, so each has to be freed by the same buffer it was opened with.
    auto append = [&](int32_t id, const std::string& notes, const std::string& pic) {
        std::vector<uint8_t> r(rs);
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &id);
        c.SetFieldData(4, r.data(), ("title" + std::to_string(id)).c_str());
        EXPECT_EQ(c.OpenBlob(2, r.data(), 2), 0);
        c.PutBlob(2, r.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
        EXPECT_EQ(c.OpenBlob(3, r.data(), 2), 0);
        c.PutBlob(3, r.data(), 0, pic.data(), static_cast<int32_t>(pic.size()));
        c.AppendRecord(r.data());
        c.FreeBlob(2, r.data());
        c.FreeBlob(3, r.data());
    };
    // Reads a value through a fresh buffer and checks the limits on the way: asking for ten bytes
    // more than there are returns the true size, reading at the end returns 0, and an empty value
    // is the same as a NULL field. No value may stay open at the end.
    auto value = [&](TDataCursor& k, int32_t id, int32_t field) {
        std::vector<uint8_t> r(rs);
        EXPECT_TRUE(k.Find(false, Row(k, id, "", 0).data(), 1, false, 0, r.data()));
        const int32_t size = k.OpenBlob(field, r.data(), 1);
        std::string v(static_cast<size_t>(size), '\0');
        EXPECT_EQ(k.GetBlob(field, r.data(), 0, v.data(), size + 10), size);
        EXPECT_EQ(k.GetBlob(field, r.data(), size, v.data(), 1), 0);
        EXPECT_EQ(k.IsFieldNull(field, r.data()), size == 0);
        k.FreeBlob(field, r.data());
        EXPECT_EQ(k.OpenBlobCount(), 0);
        return v;
    };
    // Refers to the BLOB file object of the open table, so it is used just up to the point where
    // this cursor is closed.
    TBlobFile& blobs = *c.Table()->Blob();
    auto textRoot = [&] { return c.Table()->Index()->RootPage(kTextIndexSlot); };
    const std::string pic(5000, 'x');  // compresses into one block
    append(1, Text(2000, 'a'), pic);   // 5 + 1 blocks
    append(2, Text(1000, 'b'), "");    // 3 blocks
    // The 2,000 characters need 5 blocks, as 4 * 494 is 1,976. The compressed picture takes 1 and
    // the 1,000 characters 3, as 2 * 494 is 988. The empty picture takes none, which gives 9.
    EXPECT_EQ(blobs.UnitCount(), 9);
    EXPECT_NE(textRoot(), 0);
    EXPECT_EQ(value(c, 1, 2), Text(2000, 'a'));
    EXPECT_EQ(value(c, 1, 3), pic);
    EXPECT_EQ(value(c, 2, 3), "");

    // A shorter value is written over its chain; the blocks it no longer needs are freed and
    // the next value takes them.
    std::vector<uint8_t> r(rs);
    ASSERT_TRUE(c.Find(false, Row(c, 1, "", 0).data(), 1, false, 0, r.data()));
    // The record is read for an edit before the value is opened for writing, so it is locked while
    // the new value is prepared.
    ASSERT_EQ(c.GetCurRecord(r.data(), true), TARN_NONE);
    EXPECT_EQ(c.OpenBlob(2, r.data(), 2), 2000);
    // Cutting to 0 first is needed: PutBlob at position 0 would replace the first 600 bytes and
    // keep the other 1,400.
    c.TruncateBlob(2, r.data(), 0);
    const std::string shorter = Text(600, 'c');
    c.PutBlob(2, r.data(), 0, shorter.data(), 600);
    c.ModifyRecord(r.data());
    EXPECT_EQ(c.GetBlobSize(2, r.data()), 600);  // the caller's open value stays open
    c.FreeBlob(2, r.data());
    // The new value fills 494 + 106 bytes in two blocks, so three of the five are released. The
    // 1,400 characters of the next record need exactly three, and the file stays at 9 blocks.
    EXPECT_EQ(c.FreeBlobBlockCount(), 3);
    append(3, Text(1400, 'd'), "");
    EXPECT_EQ(c.FreeBlobBlockCount(), 0);
    EXPECT_EQ(blobs.UnitCount(), 9);

    // Emptying a value frees all of its blocks and makes the field NULL; deleting a record
    // frees its chains.
    ASSERT_TRUE(c.Find(false, Row(c, 2, "", 0).data(), 1, false, 0, r.data()));
    ASSERT_EQ(c.GetCurRecord(r.data(), true), TARN_NONE);
    c.OpenBlob(2, r.data(), 2);
    c.TruncateBlob(2, r.data(), 0);
    // The field reads as NULL in the caller's buffer as soon as the value is cut to nothing,
    // before the modify stores the record.
    EXPECT_TRUE(c.IsFieldNull(2, r.data()));
    c.ModifyRecord(r.data());
    c.FreeBlob(2, r.data());
    EXPECT_EQ(c.FreeBlobBlockCount(), 3);
    EXPECT_EQ(value(c, 2, 2), "");
    ASSERT_TRUE(c.Find(false, Row(c, 1, "", 0).data(), 1, false, 0, r.data()));
    c.DeleteRecord();
    // Record 1 still owned two blocks of text and one of the picture. Together with the three
    // already free that makes six.
    EXPECT_EQ(c.FreeBlobBlockCount(), 6);
    c.CloseCursor();

    TDataCursor d(FDb, "blobs");
    d.OpenCursor();
    EXPECT_EQ(value(d, 3, 2), Text(1400, 'd'));
    EXPECT_EQ(value(d, 2, 3), "");
    EXPECT_EQ(d.FreeBlobBlockCount(), 6);
    // A record appended from a copy of another's references gets chains of its own.
    ASSERT_TRUE(d.Find(false, Row(d, 3, "", 0).data(), 1, false, 0, r.data()));
    int32_t id = 4;
    d.SetFieldData(1, r.data(), &id);
    // The buffer is the image of record 3 with another id, and its reference still points to the
    // chain of record 3. The free count falls from 6 to 3, so a second chain was written, and
    // deleting one record later cannot damage the other.
    d.AppendRecord(r.data());
    EXPECT_EQ(d.FreeBlobBlockCount(), 3);
    EXPECT_EQ(value(d, 4, 2), Text(1400, 'd'));
    // A clone carries copies of the values.
    ASSERT_EQ(d.CloneCurRecord(r.data()), TARN_NONE);
    EXPECT_EQ(d.GetBlobSize(2, r.data()), 1400);
    id = 5;
    d.SetFieldData(1, r.data(), &id);
    d.AppendRecord(r.data());
    // The cloned buffer holds open values that CloneCurRecord made, and this releases them all at
    // once.
    d.FreeAllBlobs(true);
    EXPECT_EQ(value(d, 5, 2), Text(1400, 'd'));
    EXPECT_EQ(value(d, 4, 2), Text(1400, 'd'));
    // A record read before its value changed reads the stored value; once the record is gone,
    // 8708.
    ASSERT_TRUE(d.Find(false, Row(d, 5, "", 0).data(), 1, false, 0, r.data()));
    const std::vector<uint8_t> stale = r;
    ASSERT_EQ(d.GetCurRecord(r.data(), true), TARN_NONE);
    d.OpenBlob(2, r.data(), 2);
    d.PutBlob(2, r.data(), 0, "changed", 7);
    d.ModifyRecord(r.data());
    d.FreeBlob(2, r.data());
    std::vector<uint8_t> old = stale;
    // The size returned is the one in the old record image, while the bytes read after it come
    // from the value stored now. A caller holding a stale image therefore cannot rely on the size
    // to match.
    EXPECT_EQ(d.OpenBlob(2, old.data(), 1), 1400);
    char head[8] = {};
    d.GetBlob(2, old.data(), 0, head, 7);
    EXPECT_STREQ(head, "changed");
    d.FreeBlob(2, old.data());
    d.DeleteRecord();
    old = stale;
    ExpectCode(TARN_KEYORRECDELETED, [&] { d.OpenBlob(2, old.data(), 1); });
    // A failed open must not leave an entry behind that nobody would free.
    EXPECT_EQ(d.OpenBlobCount(), 0);
    // Deleting every record removes every word of the text index.
    while (d.GetRecordCount() > 0) {
        d.SetToBegin();
        ASSERT_EQ(d.GetNextRecord(r.data()), TARN_NONE);
        d.DeleteRecord();
    }
    EXPECT_EQ(d.Table()->Index()->RootPage(kTextIndexSlot), 0);
    // With no records left, each block of the BLOB file has to be on the free list.
    EXPECT_EQ(d.FreeBlobBlockCount(), d.Table()->Blob()->UnitCount());
}

// Treats open values as counted handles tied to a record buffer: what happens without an open,
// with two opens on one buffer, after a read-only open and at the limit of open values.
TEST_F(DataCursorTest, BlobHandlesAndLimits) {
    TDataCursor c(FDb, "blobs");
    c.CreateTable(BlobTable());
    c.OpenCursor();
    const size_t rs = static_cast<size_t>(c.GetRecordSize());
    std::vector<uint8_t> r(rs);
    c.InitRecord(r.data());
    ExpectCode(TARN_INVALIDBLOBHANDLE, [&] { c.GetBlobSize(2, r.data()); });
    ExpectCode(TARN_INVALIDFLDTYPE, [&] { c.OpenBlob(1, r.data(), 1); });
    c.OpenBlob(2, r.data(), 2);
    EXPECT_EQ(c.OpenBlob(2, r.data(), 2), 0);  // the same buffer, one more open
    const char gap[] = "end";
    // Writing at position 5 of an empty value makes it 8 bytes long. The skipped five bytes have
    // to read as zeros and not as leftover memory.
    c.PutBlob(2, r.data(), 5, gap, 3);
    std::string v(8, '?');
    EXPECT_EQ(c.GetBlob(2, r.data(), 0, v.data(), 8), 8);
    // The length is given explicitly, because a string built from the literal alone would end at
    // its first zero byte.
    EXPECT_EQ(v, std::string("\0\0\0\0\0end", 8));
    c.FreeBlob(2, r.data());
    // Two opens need two frees. After the first, the value is still there for the other user of
    // the buffer.
    EXPECT_EQ(c.OpenBlobCount(), 1);
    c.FreeBlob(2, r.data());
    EXPECT_EQ(c.OpenBlobCount(), 0);
    EXPECT_TRUE(c.IsFieldNull(2, r.data()));  // never written: no value
    // A read-only open ignores writes.
    c.OpenBlob(3, r.data(), 1);
    c.PutBlob(3, r.data(), 0, gap, 3);
    EXPECT_EQ(c.GetBlobSize(3, r.data()), 0);
    c.FreeAllBlobs(true);
    // A handle belongs to one record buffer, and a second open of the same buffer shares it.
    // Reaching the limit therefore takes as many separate buffers as there are handles, plus one
    // for the open that is refused.
    std::vector<std::vector<uint8_t>> many(129, std::vector<uint8_t>(rs, 0));
    for (int i = 0; i < 128; ++i) {
        c.OpenBlob(2, many[static_cast<size_t>(i)].data(), 1);
    }
    ExpectCode(TARN_OPENBLOBLIMIT, [&] { c.OpenBlob(2, many[128].data(), 1); });
    c.CloseCursor();
    // Closing the cursor frees the 128 values that are still open here.
    EXPECT_EQ(c.OpenBlobCount(), 0);
}

// Defaults and bounds are written as text in the definition and have to arrive in the native form
// of each field type. The first half reads the defaults back, and the second tries values right at
// a limit and one unit beyond it.
TEST_F(DataCursorTest, DateTimeDefaultsAndTypedBounds) {
    TCreateTableDef def;
    def.Fields = {Field("D", kFieldDate),    Field("T", kFieldTime), Field("Ts", kFieldTimeStamp),
                  Field("L", kFieldBoolean), Field("N", kFieldBCD),  Field("F", kFieldFloat)};
    def.Fields[0].DefaultValue = "2024-02-29";
    def.Fields[0].MinValue = "2024-01-01";
    def.Fields[0].MaxValue = "2024-12-31";
    def.Fields[1].DefaultValue = "08:30";
    def.Fields[1].MinValue = "08:00";
    def.Fields[1].MaxValue = "18:00:30";
    def.Fields[2].DefaultValue = "2024-03-01 12:00";
    def.Fields[2].MaxValue = "2024-03-01 12:00";
    def.Fields[3].DefaultValue = "false";
    def.Fields[3].MaxValue = "TRUE";
    def.Fields[4].Decimals = 2;
    def.Fields[4].DefaultValue = "1.25";
    def.Fields[4].MinValue = "-1.5";
    def.Fields[4].MaxValue = "10.25";
    def.Fields[5].DefaultValue = "2.5";
    TDataCursor c(FDb, "dt");
    c.CreateTable(def);
    c.OpenCursor();
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.InitRecord(r.data());
    int32_t day = 0;
    int32_t ms = 0;
    double stamp = 0;
    // Starts as 7, so that reading the default false has to change the variable to be noticed.
    uint16_t flag = 7;
    double f = 0;
    ASSERT_TRUE(c.GetFieldData(1, r.data(), &day));
    EXPECT_EQ(day, platform::DateTimeToDayNumber(platform::EncodeDate(2024, 2, 29)));
    ASSERT_TRUE(c.GetFieldData(2, r.data(), &ms));
    // The time is kept in milliseconds since midnight: 8.5 hours * 3,600,000 = 30,600,000.
    EXPECT_EQ(ms, 30600000);
    ASSERT_TRUE(c.GetFieldData(3, r.data(), &stamp));
    EXPECT_EQ(stamp, platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(
                         platform::EncodeDateTime(2024, 3, 1, 12, 0, 0, 0))));
    ASSERT_TRUE(c.GetFieldData(4, r.data(), &flag));
    EXPECT_EQ(flag, 0);
    ASSERT_TRUE(c.GetFieldData(6, r.data(), &f));
    EXPECT_EQ(f, 2.5);
    ASSERT_FALSE(c.IsFieldNull(5, r.data()));
    // Keeps the initialised record. Each case below starts from this copy, so the value from one
    // case does not reach the next.
    const auto defaults = r;
    ExpectCode(TARN_MAXVALERR, [&] { c.AppendRecord(r.data()); });  // FALSE is above TRUE
    flag = 1;
    c.SetFieldData(4, r.data(), &flag);
    c.AppendRecord(r.data());

    // Takes the value in ten-thousandths, the scale of a currency, and keeps two decimals: -15100
    // is -1.51, just below the minimum of -1.5, 102600 is 10.26, just above the maximum, and
    // 102500 is the maximum itself.
    auto bcd = [](int64_t currency) { return CurrToBcdScaled(2, currency); };
    struct TCase {
        int32_t Field;
        std::vector<uint8_t> Value;
        TErrorCode Code;
    };
    // Copies the memory of a value, so that integers, doubles and BCD numbers fit into one list of
    // cases.
    auto bytes = [](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        return std::vector<uint8_t>(p, p + sizeof(v));
    };
    const int32_t jan1 = platform::DateTimeToDayNumber(platform::EncodeDate(2024, 1, 1));
    const platform::TBcd low = bcd(-15100);
    const platform::TBcd high = bcd(102600);
    const platform::TBcd edge = bcd(102500);
    const double later = stamp + 1;
    // The dates rest on 2024 being a leap year: January 1 plus 366 days is the first day of 2025.
    // In milliseconds, 28,799,999 is one before 08:00 and 64,830,000 is exactly 18:00:30. The
    // bounds themselves belong to the permitted range.
    const std::vector<TCase> cases = {
        {1, bytes(jan1 - 1), TARN_MINVALERR},     {1, bytes(jan1), TARN_NONE},
        {1, bytes(jan1 + 366), TARN_MAXVALERR},   {2, bytes(int32_t{28799999}), TARN_MINVALERR},
        {2, bytes(int32_t{64830000}), TARN_NONE}, {2, bytes(int32_t{64830001}), TARN_MAXVALERR},
        {3, bytes(later), TARN_MAXVALERR},        {5, bytes(low), TARN_MINVALERR},
        {5, bytes(high), TARN_MAXVALERR},         {5, bytes(edge), TARN_NONE},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Field);
        r = defaults;
        c.SetFieldData(4, r.data(), &flag);
        std::vector<uint8_t> v = k.Value;
        // SetFieldData reads as many bytes as the field is wide, so the value is brought to that
        // size first.
        v.resize(c.GetFieldDesc(k.Field)->DataSize, 0);
        c.SetFieldData(k.Field, r.data(), v.data());
        if (k.Code == TARN_NONE) {
            c.AppendRecord(r.data());
        } else {
            ExpectCode(k.Code, [&] { c.AppendRecord(r.data()); });
        }
    }
}

// Replaces a table by another definition under the same name, first while somebody else has it
// open and then successfully, and uses the new table to check descriptive settings and an index
// backup.
TEST_F(DataCursorTest, OverwritesOpensAfterCreateAndStoresTableInfo) {
    TDataCursor c(FDb, "t");
    TCreateTableDef def = People();
    c.CreateTable(def);
    ExpectCode(TARN_TABLEEXISTS, [&] { c.CreateTable(def); });
    {
        TDataCursor user(FDb, "t");
        user.OpenCursor();
        def.Overwrite = true;
        // Overwriting is permitted by the definition but the files are in use. The refusal has to
        // leave the other cursor's table intact, which is why its index count is read afterwards.
        ExpectCode(TARN_OSEACCES, [&] { c.CreateTable(def); });
        EXPECT_EQ(user.GetIndexCount(), 2);
    }
    // Removes the Amount field and the index on it, so the field and index counts tell the new
    // table from the old one.
    def.Fields.pop_back();
    def.Indexes[2] = {};
    def.SecondaryCount = 1;
    def.OpenAfterCreate = true;
    c.CreateTable(def);
    ASSERT_TRUE(c.Active());
    EXPECT_TRUE(c.Exclusive());
    EXPECT_EQ(c.GetFieldCount(), 2);
    EXPECT_EQ(c.GetIndexCount(), 1);

    c.SetTableInfo(0, 3, 4, false, "", "people again", 1024, 512, 41);
    // A row builder for the smaller table. The fixture's Row also fills in an amount, a field this
    // table no longer has.
    auto row = [](TDataCursor& k, int32_t id, const std::string& name) {
        std::vector<uint8_t> r(static_cast<size_t>(k.GetRecordSize()));
        k.InitRecord(r.data());
        k.SetFieldData(1, r.data(), &id);
        k.SetFieldData(2, r.data(), name.c_str());
        return r;
    };
    auto r = row(c, 1, "a");
    c.AppendRecord(r.data());
    c.CloseCursor();
    TDataCursor d(FDb, "t");
    d.OpenCursor();
    EXPECT_EQ(d.GetDescription(), "people again");
    ExpectCode(TARN_NEEDEXCLACCESS, [&] { d.SetTableInfo(0, 0, 0, false, "", "", 1024, 512, 0); });
    d.CloseCursor();

    // An index backup put back restores the keys it held.
    d.OpenCursor(true);
    d.SetIndexNumber(1);
    const int64_t keys = d.IndexKeyCount();
    d.BackupIndexFile();
    const std::string backup = FDir + "t" + Engine().Settings().TableIndexBackupExtension;
    EXPECT_TRUE(std::filesystem::exists(backup));
    for (int32_t id = 2; id < 40; ++id) {
        r = row(d, id, "n" + std::to_string(id));
        d.AppendRecord(r.data());
    }
    // The ids 2 to 39 add 38 keys after the backup was taken. Going back to the old number shows
    // that the restored file really replaced the current one.
    EXPECT_EQ(d.IndexKeyCount(), keys + 38);
    d.EndIndexBackup(nullptr, false, true);
    EXPECT_EQ(d.IndexKeyCount(), keys);
    EXPECT_FALSE(std::filesystem::exists(backup));
}

// Stop words and character sets are kept in the index file on a chain of pages. The case stores
// more than one page of them, reads them back through other cursors, and then replaces them with a
// much shorter list.
TEST_F(DataCursorTest, TextIndexSettingsAreStoredWithTheTable) {
    TCreateTableDef def = BlobTable();
    def.IndexPageSize = 1024;  // settings pages hold 1,011 bytes
    TDataCursor c(FDb, "words");
    c.CreateTable(def);
    c.OpenCursor();
    EXPECT_EQ(c.GetTextIndexStopWords().Count(), 22);  // the engine's defaults
    EXPECT_TRUE(c.GetTextIndexSpaceChars().test(' '));
    c.CloseCursor();

    // Many words span several pages; a word longer than a page is cut to the page.
    def.Overwrite = true;
    def.UseStopWords = true;
    // Three hundred words of eight characters come to 2,400 bytes, more than two pages of 1,011.
    for (int i = 0; i < 300; ++i) {
        def.StopWords.push_back("STOP" + std::to_string(1000 + i));
    }
    def.StopWords.push_back(std::string(1500, 'Q'));
    def.IncludeChars.set('#');
    c.CreateTable(def);
    c.OpenCursor(true);
    auto check = [&](TDataCursor& k) {
        const TLocaleStringList& words = k.GetTextIndexStopWords();
        // Exactly the 300 short words and the long one: a list given by the definition replaces
        // the engine's defaults and is not added to them.
        ASSERT_EQ(words.Count(), 301);
        int at = 0;
        // Stored in capitals and found in small letters, so the lookup ignores case. This is also
        // the last of the numbered words, which lies beyond the first page.
        EXPECT_TRUE(words.Find("stop1299", at));
        EXPECT_FALSE(words.Find("THE", at));
        EXPECT_TRUE(words.Find(std::string(1011, 'Q'), at));
        EXPECT_TRUE(k.GetTextIndexIncludeChars().test('#'));
        EXPECT_FALSE(k.GetTextIndexIncludeChars().test('A'));
        EXPECT_TRUE(k.GetTextIndexSpaceChars().test(','));
    };
    check(c);
    // Records are indexed with the table's settings; emptying the table keeps them.
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.InitRecord(r.data());
    int32_t id = 1;
    c.SetFieldData(1, r.data(), &id);
    c.SetFieldData(4, r.data(), "#1 stop1000 the");
    c.AppendRecord(r.data());
    EXPECT_NE(c.Table()->Index()->RootPage(kTextIndexSlot), 0);
    // Emptying rewrites the files, and the settings must come through it. They are checked
    // afterwards from a newly opened cursor.
    c.EmptyTable();
    c.CloseCursor();
    TDataCursor d(FDb, "words");
    d.OpenCursor();
    check(d);
    // New settings replace the old ones over the same chain.
    d.CloseCursor();
    d.OpenCursor(true);
    const TStringList few = {"ONE"};
    d.SetTextIndexParams(&few, d.GetTextIndexSpaceChars(), d.GetTextIndexIncludeChars());
    d.CloseCursor();
    d.OpenCursor();
    // A shared cursor loads the stored settings for its writes.
    c.OpenCursor();
    c.InitRecord(r.data());
    c.SetFieldData(1, r.data(), &id);
    c.SetFieldData(4, r.data(), "one two");
    c.AppendRecord(r.data());
    c.DeleteRecord();
    // The append and the delete have to split the text into the same words. With different
    // settings, the delete would miss a word and leave a key in the text index.
    EXPECT_EQ(c.Table()->Index()->RootPage(kTextIndexSlot), 0);
    EXPECT_EQ(d.GetTextIndexStopWords().Count(), 1);
}

// A cursor enters its database's list when it is constructed and leaves it when destroyed, whether
// or not it was opened. The second part of the case covers callbacks, which belong to one open and
// are dropped by the close.
TEST_F(DataCursorTest, CursorsRegisterWithTheirDatabaseAndClearCallbacksAtClose) {
    const size_t before = FDb->CursorCount();
    struct TSeen {
        std::vector<std::string> Lines;
        int Calls = 0;
    } seen;
    {
        TDataCursor c(FDb, "t");
        EXPECT_EQ(FDb->CursorCount(), before + 1);
        EXPECT_TRUE(TSafeObject::IsValid(c.Handle()));
        c.CreateTable(People());
        c.OpenCursor();
        c.SetLogCallback(&seen, [](void* u, const std::string& m) {
            static_cast<TSeen*>(u)->Lines.push_back(m);
        });
        c.SetStepProgressCallback(&seen, [](void* u, const std::string& step, uint16_t percent) {
            static_cast<TSeen*>(u)->Lines.push_back(step + std::to_string(percent));
        });
        c.SetProgressCallback(&seen, [](void* u, uint16_t) { ++static_cast<TSeen*>(u)->Calls; });
        // Go and stop are passed by reference, so the callback decides how the operation
        // continues. It sets both to the opposite of the initial values, which makes its effect
        // visible in the caller.
        c.SetDataLostCallback(&seen,
                              [](void* u, int32_t cause, const std::string&, bool& go, bool& stop) {
                                  static_cast<TSeen*>(u)->Calls += cause;
                                  go = false;
                                  stop = true;
                              });
        c.DoLog(std::string(300, 'x'));
        c.DoStepProgress("step ", 50);
        c.DoProgress(10);
        bool go = true;
        bool stop = false;
        c.DoDataLost(1, "ByName", go, stop);
        EXPECT_FALSE(go);
        EXPECT_TRUE(stop);
        ASSERT_EQ(seen.Lines.size(), 2u);
        // Log lines are cut to 255 characters, so the line of 300 arrives shortened.
        EXPECT_EQ(seen.Lines[0].size(), 255u);
        EXPECT_EQ(seen.Lines[1], "step 50");
        // One call from the progress callback plus the cause of 1 added by the data-lost callback.
        EXPECT_EQ(seen.Calls, 2);
        c.CloseCursor();
        // Closing cleared all four: nothing is called, the flags stay.
        c.DoLog("after");
        c.DoProgress(20);
        go = true;
        c.DoDataLost(1, "", go, stop);
        EXPECT_TRUE(go);
        EXPECT_EQ(seen.Lines.size(), 2u);
        EXPECT_EQ(seen.Calls, 2);
    }
    EXPECT_EQ(FDb->CursorCount(), before);
    // A cursor still registered goes with its database.
    auto* left = new TDataCursor(FDb, "t");
    left->OpenCursor();
    // The handle is copied out while the cursor exists, since asking the destroyed object for it
    // would read freed memory.
    const TSafeHandle handle = left->Handle();
    FSession.reset();
    EXPECT_FALSE(TSafeObject::IsValid(handle));
}

// The names run against the ids, n1 for id 5 up to n5 for id 1, so the record that follows a
// deleted one differs between the primary index and the name index.
TEST_F(DataCursorTest, DeleteMovesToTheFollowingRecord) {
    TDataCursor c(FDb, "t");
    c.CreateTable(People());
    c.OpenCursor();
    for (int i = 1; i <= 5; ++i) {
        auto r = Row(c, i, "n" + std::to_string(6 - i), i);
        c.AppendRecord(r.data());
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_TRUE(c.Find(false, Row(c, 3, "", 0).data(), 1, false, 0, out.data()));
    c.DeleteRecord();
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 4);
    // In name order (n1 = id 5 .. n5 = id 1) the record after id 4 is id 2.
    c.SetIndexNumber(1);
    // The name n2 belongs to id 4. Id 3, which carried n3, is already gone, so the next name is n4
    // with id 2.
    ASSERT_TRUE(c.Find(false, Row(c, 0, "n2", 0).data(), 1, false, 0, out.data()));
    c.DeleteRecord();
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 2);
}

// Asks the same questions of a table while it is closed, while it is open and after it is closed
// again. Values kept in the data header can be had at any time, while fields, sizes and index
// names need an open table.
TEST_F(DataCursorTest, FieldCopiesAndMetadataOfOpenAndClosedTables) {
    TCreateTableDef def = BlobTable();
    def.Fields[0].SubType = kSubtypeAutoInc;
    def.Fields[3].DefaultValue = "none";
    def.IndexPageSize = 4096;
    def.UserMajor = 7;
    def.UserMinor = 9;
    def.LastAutoInc = 41;
    TDataCursor c(FDb, "meta");
    c.CreateTable(def);

    // A closed table answers from its data header and stays closed.
    EXPECT_EQ(c.GetUserMajorVersion(), 7);
    EXPECT_EQ(c.GetUserMinorVersion(), 9);
    EXPECT_EQ(c.GetLastAutoIncValue(), 41u);
    // A page of 4,096 bytes keeps 13 for itself, the same overhead that leaves 1,011 bytes of a
    // 1,024-byte page.
    EXPECT_EQ(c.GetIndexPageDataSize(), 4083);
    EXPECT_EQ(c.GetBlobBlockDataSize(), 494);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.TableSize(), 0);
    EXPECT_EQ(c.GetFieldCount(), 0);

    c.OpenCursor();
    ASSERT_EQ(c.GetFieldCount(), 4);
    EXPECT_TRUE(c.HasAutoInc());
    EXPECT_TRUE(c.HasDefaults());
    EXPECT_FALSE(c.HasConstraints());
    const TFieldDescriptor& title = c.FindFieldDesc("TITLE");
    // Compares addresses: the lookup returns the element of the cursor's own list and not a copy,
    // and the lookup by number leads to the same object.
    EXPECT_EQ(&title, &c.Fields()[3]);
    EXPECT_EQ(&c.FieldDescByNumber(title.FieldNumber), &title);
    EXPECT_EQ(TDataCursor::FieldOrigin(title), "meta.Title");
    EXPECT_EQ(TDataCursor::FieldOriginNumber(title), title.FieldNumber);
    EXPECT_EQ(TDataCursor::FieldOriginDatabase(title), FDb->Path());
    // The copies are the cursor's own: the table's descriptors keep no origin.
    EXPECT_EQ(TDataCursor::FieldOrigin(*c.Table()->Data()->GetFieldDescriptor(4)), "");
    EXPECT_EQ(c.GetFieldDesc(-1)->FieldNumber, kRecordIDFieldNumber);
    // GetFieldDesc answers a number outside the table with a null pointer, whereas FieldDescAt
    // raises an error. Callers of the first have to check the result.
    EXPECT_EQ(c.GetFieldDesc(5), nullptr);
    ExpectCode(TARN_OUTOFRANGE, [&] { (void)c.FieldDescAt(0); });

    // File sizes: the BLOB file counts because the table has BLOB fields.
    const int64_t before = c.TableSize();
    // The total is the sum of the parts, taken without any write in between.
    EXPECT_EQ(before, c.GetDataFileSize() + c.GetIndexFileSize() + c.GetBlobFileSize());
    EXPECT_GT(c.GetBlobFileSize(), 0);
    const std::string notes(2000, 'x');
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.InitRecord(r.data());
    c.OpenBlob(2, r.data(), 2);
    c.PutBlob(2, r.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
    c.AppendRecord(r.data());
    c.FreeBlob(2, r.data());
    // The 2,000 characters fill more than four blocks of 494 bytes, so at least four must exist
    // now.
    EXPECT_GE(c.GetBlobBlockCount(), 4);
    // A shared table writes its pages after every record operation: the files hold them.
    const auto onDisk = [&](const std::string& ext) {
        return static_cast<int64_t>(std::filesystem::file_size(FDir + "meta" + ext));
    };
    const auto& settings = Engine().Settings();
    EXPECT_EQ(c.GetDataFileSize(), onDisk(settings.TableDataExtension));
    EXPECT_EQ(c.GetIndexFileSize(), onDisk(settings.TableIndexExtension));
    EXPECT_EQ(c.GetBlobFileSize(), onDisk(settings.TableBlobExtension));
    EXPECT_GT(c.TableSize(), before);
    // The definition started the counter at 41, so the first append takes 42. After the close the
    // same number is read from the data header.
    EXPECT_EQ(c.GetLastAutoIncValue(), 42u);
    c.CloseCursor();
    EXPECT_EQ(c.GetFieldCount(), 0);
    EXPECT_EQ(c.GetLastAutoIncValue(), 42u);

    const std::array<uint8_t, 512> zeros{};
    std::array<uint8_t, 512> header{};
    // The buffer starts out as zeros, so it stays equal to the zero header if nothing is copied.
    // The same buffer and the same check serve the table without BLOB fields below.
    c.GetIndexHeader(header.data());
    EXPECT_EQ(header, zeros);  // closed: nothing copied
    EXPECT_FALSE(c.IndexExists(""));

    // Without BLOB fields the BLOB file is left out of the table's size and header.
    TDataCursor p(FDb, "plain");
    p.CreateTable(People());
    p.OpenCursor();
    EXPECT_EQ(p.TableSize(), p.GetDataFileSize() + p.GetIndexFileSize());
    p.GetBlobHeader(header.data());
    EXPECT_EQ(header, zeros);
    p.GetIndexHeader(header.data());
    EXPECT_EQ(0, std::memcmp(header.data(), p.Table()->Index()->Header(), header.size()));
    EXPECT_TRUE(p.IndexExists("byname"));
    EXPECT_TRUE(p.IndexExists(""));  // the primary index's empty name
    // The text index has a slot in the index file but is not reported as an index that exists by
    // name.
    EXPECT_FALSE(p.IndexExists("Sys Text"));
    EXPECT_FALSE(p.IndexExists("ByNothing"));
}

// A data file of an older format: the 127-byte header, description and password scrambled when
// the table is encrypted.
void WriteOldTable(const std::string& path, uint8_t version, bool encrypted) {
    std::vector<uint8_t> old(1024, 0);
    PutI32(old.data() + 0, 17);
    PutU32(old.data() + 4, 1024);
    old[8] = version;
    PutI32(old.data() + 9, 2);
    PutI32(old.data() + 13, 5);
    PutU32(old.data() + 17, 33);
    PutU16(old.data() + 21, 64);
    PutU16(old.data() + 23, 3);
    PutU16(old.data() + 25, 1);
    const std::string description = "old things";
    // Strings are stored as a length byte followed by the text, so the description starts at 36
    // and the password at 88.
    old[35] = static_cast<uint8_t>(description.size());
    std::memcpy(old.data() + 36, description.data(), description.size());
    old[87] = 6;
    std::memcpy(old.data() + 88, "oldpwd", 6);
    // The flag at 86 lies between the two scrambled ranges, 35 to 85 and 87 to 102. It stays
    // readable, so a reader can decide from it whether to undo the scrambling.
    if (encrypted) {
        old[86] = 1;
        ScrambleBuffer(old.data() + 35, 51, kOldHeaderSeed1, kOldHeaderSeed2);
        ScrambleBuffer(old.data() + 87, 16, kOldHeaderSeed1, kOldHeaderSeed2);
    }
    PutU32(old.data() + 103, 1031);
    PutU16(old.data() + 107, 2);
    PutU16(old.data() + 109, 8);
    PutU32(old.data() + 112, 77);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
}

// Counts its calls through the user pointer, so the test can tell whether the session asked again
// or remembered the answer.
bool OfferOldPassword(void* userData, std::string& password) {
    ++*static_cast<int*>(userData);
    password = "oldpwd";
    return true;
}

// Reads headers of two older format versions and compares them field by field with the current
// layout. The order matters in the encrypted part: the first read happens before a password
// callback exists and the second after it.
TEST_F(DataCursorTest, HeadersOfOlderFormatsAreConverted) {
    const std::string path = FDir + "old" + Engine().Settings().TableDataExtension;
    WriteOldTable(path, 3, false);
    TDataCursor c(FDb, "old");
    std::array<uint8_t, 512> header{};
    std::string password = "stale";
    c.GetDataHeader(header.data(), password);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(password, "");
    EXPECT_EQ(header[8], 3);
    // The signature takes bytes 9 to 24 of the current layout, where the old one already kept its
    // counters. The fields after it therefore move, for example from 9 to 25 and from 13 to 29.
    EXPECT_EQ(0, std::memcmp(header.data() + 9, Engine().SignatureDigest().data(), 16));
    EXPECT_EQ(GetI32(header.data() + 0), 17);
    EXPECT_EQ(GetI32(header.data() + 25), 2);
    EXPECT_EQ(GetI32(header.data() + 29), 5);
    // The old header had one number here, at offset 17. The conversion writes it to two places, 33
    // and 37.
    EXPECT_EQ(GetU32(header.data() + 33), 33u);
    EXPECT_EQ(GetU32(header.data() + 37), 33u);
    EXPECT_EQ(GetI32(header.data() + 41), 0);
    EXPECT_EQ(GetU16(header.data() + 45), 64);
    EXPECT_EQ(GetU16(header.data() + 47), 3);
    EXPECT_EQ(GetU16(header.data() + 49), 1);
    EXPECT_EQ(GetU32(header.data() + 51), 1024u);
    EXPECT_EQ(GetU32(header.data() + 55), 77u);
    EXPECT_EQ(GetU32(header.data() + 59), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data() + 72), header[71]),
              "old things");
    EXPECT_EQ(header[172], 0);
    EXPECT_EQ(GetU32(header.data() + 189), 1031u);
    EXPECT_EQ(GetU16(header.data() + 193), 2);
    EXPECT_EQ(GetU16(header.data() + 195), 8);
    // Opening it is still refused: the upgrade converts the table itself.
    ExpectCode(TARN_OLDVERSION, [&] { c.OpenCursor(); });

    // Encrypted: the scrambled description reads clear; the password must be offered.
    WriteOldTable(path, 5, true);
    // The session has neither a stored password nor a callback to ask for one, so the header is
    // withheld.
    ExpectCode(TARN_NOTSUFFTABLERIGHTS, [&] { c.GetDataHeader(header.data(), password); });
    int asked = 0;
    FSession->SetPasswordCallback(&asked, OfferOldPassword);
    c.GetDataHeader(header.data(), password);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(password, "oldpwd");
    EXPECT_EQ(header[172], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data() + 72), header[71]),
              "old things");
    // A second read must not ask again: the counter stays at 1, because the session kept the
    // password it accepted.
    c.GetDataHeader(header.data(), password);
    EXPECT_EQ(asked, 1);

    // A header cut short is refused, not read beyond its end.
    std::filesystem::resize_file(path, 60);
    ExpectCode(TARN_HEADERCORRUPT, [&] { c.GetDataHeader(header.data(), password); });
}

// A filter expression evaluated on the cursor's records: columns resolve to the cursor's fields.
bool Matches(TDataCursor& c, const std::string& text, const std::vector<uint8_t>& record) {
    TExpressionParser parser;
    parser.Context = "filter expression";
    parser.ErrorCode = TARN_INVALIDFILTER;
    parser.SetText(text, 1, 1);
    // The parser works on a current token, so the first one has to be read before ParseExpression
    // is called.
    parser.NextToken();
    TExpTokenTree tree(parser.ParseExpression(pfPredicates));
    TExpressionVerifier verifier;
    verifier.ErrorCode = TARN_INVALIDFILTER;
    verifier.Context = "filter expression";
    // ResolveFieldColumn works on a TFieldDataSource, so the cursor is converted to that base
    // before it is handed over. The evaluation further down does the same for ReadFieldColumn, and
    // both must use the same kind of pointer.
    verifier.SetColumnCallback(static_cast<TFieldDataSource*>(&c), ResolveFieldColumn);
    verifier.Verify(tree.get(), true, true);
    EvaluateExpression(tree.get(), record.data(), static_cast<TFieldDataSource*>(&c),
                       ReadFieldColumn, c.GetLocaleID());
    // A condition that evaluates to NULL does not select the record, so the NULL flag is looked at
    // before the 16-bit truth value.
    return !tree->IsNull && GetU16(tree->Data()) != 0;
}

// A column read into a node whose buffer holds an earlier value answers as a fresh node: a
// number of the node's own type fills its width (no reader looks past it), and any other
// value, a NULL, a node of another type and a number that is no field find the buffer cleared.
TEST_F(DataCursorTest, ColumnsReadIntoUsedNodesAsIntoFreshOnes) {
    TDataCursor c(FDb, "columns");
    c.CreateTable(People());
    c.OpenCursor();
    const std::vector<uint8_t> full = Row(c, 7, "seven", 3.5);
    std::vector<uint8_t> nulls(full.size());
    c.InitRecord(nulls.data());
    // One type for each number tried below. Numbers 0 and 4 are no fields of this table of three
    // and stand for references that cannot be read.
    const uint8_t types[] = {vtInteger, vtInteger, vtString, vtFloat, vtInteger};
    for (const std::vector<uint8_t>* record :
         {&full, static_cast<const std::vector<uint8_t>*>(&nulls)}) {
        for (int16_t fieldNo = 0; fieldNo <= 4; ++fieldNo) {
            for (const bool ownType : {true, false}) {
                SCOPED_TRACE(std::to_string(fieldNo) + (record == &full ? " full" : " null") +
                             (ownType ? " own type" : " other type"));
                const uint8_t type = ownType ? types[fieldNo] : vtString;
                TExpToken fresh;
                TExpToken used;
                fresh.DataType = used.DataType = type;
                fresh.SetBufferSize(1024);
                used.SetBufferSize(1024);
                // Fills the buffer with a pattern that none of the stored values would produce, so
                // any byte left over from before shows up in the comparison.
                std::fill(used.Data(), used.Data() + used.BufferSize(), 0xEE);
                const auto source = static_cast<TFieldDataSource*>(&c);
                const bool read = source->GetFieldData(fieldNo, record->data(), fresh);
                ASSERT_EQ(source->GetFieldData(fieldNo, record->data(), used), read);
                // The read succeeds for fields 1 to 3 of the filled record. NULL fields and
                // unknown numbers give false for both nodes.
                EXPECT_EQ(read, record == &full && fieldNo >= 1 && fieldNo <= 3);
                // For a number that was read, only the bytes of its own width are compared, since
                // the rest of the buffer is not defined. A width of 0, as for strings and failed
                // reads, compares the whole buffer instead.
                const uint32_t width = read ? FixedValueWidth(type) : 0;
                const uint32_t compared = width != 0 ? width : fresh.BufferSize();
                ASSERT_EQ(used.BufferSize(), fresh.BufferSize());
                EXPECT_EQ(std::memcmp(used.Data(), fresh.Data(), compared), 0);
            }
        }
    }
    // The comparisons above show that two nodes agree, not that they are right. This reads one
    // known value to settle that.
    int32_t id = 0;
    TExpToken node;
    node.DataType = vtInteger;
    ASSERT_TRUE(static_cast<TFieldDataSource*>(&c)->GetFieldData(1, full.data(), node));
    std::memcpy(&id, node.Data(), 4);
    EXPECT_EQ(id, 7);
}

// Two records are enough: the first leaves Title and Notes NULL, the second fills in both. Each
// expression that accepts one of them is also tried on the other, apart from the NULL test and the
// unknown column.
TEST_F(DataCursorTest, FilterExpressionsReadTheCursorsRecords) {
    TDataCursor c(FDb, "filtered");
    c.CreateTable(BlobTable());
    c.OpenCursor();
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    for (int32_t id = 1; id <= 2; ++id) {
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &id);
        if (id == 2) {
            c.SetFieldData(4, r.data(), "two");
            const std::string notes = "the second long note";
            c.OpenBlob(2, r.data(), 2);
            c.PutBlob(2, r.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
        }
        c.AppendRecord(r.data());
        if (id == 2) {
            c.FreeBlob(2, r.data());
        }
    }
    std::vector<uint8_t> first(r.size()), second(r.size());
    c.SetIndexNumber(0);
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(first.data()), TARN_NONE);
    ASSERT_EQ(c.GetNextRecord(second.data()), TARN_NONE);

    TFieldValueDesc desc;
    EXPECT_FALSE(c.FindFieldDesc(std::string_view("missing"), desc));
    ASSERT_TRUE(c.FindFieldDesc(std::string_view("TITLE"), desc));
    EXPECT_EQ(desc.FieldNo, 4);
    EXPECT_EQ(desc.DataType, kFieldString);
    // The width includes the terminator: 40 characters and one more byte.
    EXPECT_EQ(desc.DataSize, 41);

    EXPECT_TRUE(Matches(c, "Id = 2 AND Title = 'two'", second));
    EXPECT_FALSE(Matches(c, "Id = 2 AND Title = 'two'", first));
    EXPECT_TRUE(Matches(c, "Title IS NULL AND Notes IS NULL", first));
    // The memo text is not in the record but behind a reference, so this expression makes the
    // cursor fetch the value while the filter is evaluated.
    EXPECT_TRUE(Matches(c, "Notes LIKE '%second long%'", second));
    EXPECT_FALSE(Matches(c, "Notes LIKE '%second long%'", first));
    ExpectCode(TARN_INVALIDFILTER, [&] { Matches(c, "Nothing = 1", first); });
}

}  // namespace

// A lost or emptied index file: a read-only database raises and creates nothing; a writable
// open (also through a read-only cursor) rebuilds the primary index from the records, so every
// later open sees them.
TEST_F(DataCursorTest, LostIndexFileFailsReadOnlyOpensAndIsRebuiltByWritableOnes) {
    {
        TDataCursor c(FDb, "w");
        c.CreateTable(People());
        c.OpenCursor();
        for (int i = 0; i < 30; ++i) {
            auto r = Row(c, i, "a", i);
            c.AppendRecord(r.data());
        }
        c.CloseCursor();
    }
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "missing");
        // Needed in both rounds, because the writable open at the end of the first has rebuilt the
        // file.
        std::filesystem::remove(FDir + "w.idx");
        if (empty) {
            std::ofstream(FDir + "w.idx", std::ios::binary).flush();
        }
        FDb->SetReadOnly(true);
        {
            TDataCursor ro(FDb, "w");
            // Written out because three codes are acceptable: a missing file and an empty one fail
            // at different points of the open.
            try {
                ro.OpenCursor(false, true);
                ADD_FAILURE() << "read-only open of a table without its index";
            } catch (const ETarnEngineError& e) {
                EXPECT_TRUE(e.ErrorCode() == TARN_OSENOENT || e.ErrorCode() == TARN_READERR ||
                            e.ErrorCode() == TARN_HEADERCORRUPT)
                    << e.Text8();
            }
        }
        // The failed open must leave the directory as it found it: no new file in the first round
        // and the empty one still empty in the second.
        EXPECT_EQ(std::filesystem::exists(FDir + "w.idx"), empty);
        if (empty) {
            EXPECT_EQ(std::filesystem::file_size(FDir + "w.idx"), 0u);
        }
        FDb->SetReadOnly(false);
        {
            TDataCursor c(FDb, "w");
            // The cursor is opened read-only, but the database is writable again, and that is what
            // permits the rebuild.
            c.OpenCursor(false, true);
            EXPECT_EQ(c.GetRecordCount(), 30);
            c.CloseCursor();
        }
        // A second open proves that the rebuilt index reached the disk and did not live only in
        // the cursor before it.
        TDataCursor again(FDb, "w");
        again.OpenCursor();
        EXPECT_EQ(again.GetRecordCount(), 30);
        again.CloseCursor();
    }
}


// Searches compare whole keys of up to eight bytes as numbers and longer ones bytewise, in place
// on the page: every kind of search must agree with the keys' order (NULL first, negative values
// before positive ones) on a tree of several levels.
TEST_F(DataCursorTest, SearchesFollowTheKeyOrderAcrossATallTree) {
    TCreateTableDef def;
    def.Fields = {Field("A", kFieldSmallInt), Field("B", kFieldInteger),
                  Field("N", kFieldString, 12)};
    def.Indexes[0] = IndexOn("", {1, 2}, true);  // 1 + 2 + 1 + 4: eight key bytes
    def.Indexes[1] = IndexOn("ByB", {2}, true);  // five
    def.Indexes[2] = IndexOn("ByN", {3}, true);  // past eight
    def.SecondaryCount = 2;
    def.IndexPageSize = 1024;
    TDataCursor c(FDb, "k");
    c.CreateTable(def);
    c.OpenCursor();
    using TKey = std::tuple<bool, int16_t, int32_t>;  // (A present, A, B)
    // The tuple puts the presence flag first, and false sorts before true, so the set has the
    // order the index should have: records without an A come first, then by A, then by B.
    std::set<TKey> keys;
    std::set<int32_t> bs;
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    // Leaves A untouched when it is absent, so it keeps the NULL from InitRecord. The name is
    // derived from B and is therefore as unique as B.
    auto fill = [&](std::optional<int16_t> a, int32_t b) {
        c.InitRecord(r.data());
        if (a) {
            c.SetFieldData(1, r.data(), &*a);
        }
        c.SetFieldData(2, r.data(), &b);
        const std::string n = "n" + std::to_string(b);
        c.SetFieldData(3, r.data(), n.c_str());
    };
    for (int32_t i = 0; i < 900; ++i) {
        // The first part lies between -10005 and 10005. Adding or subtracting two billion spreads
        // the values over three clusters near both ends of the integer range without overflowing
        // it, since the largest possible sum is 2,000,010,005.
        const int32_t b = (i * 7919) % 20011 - 10005 + (i % 3 == 0 ? 2000000000 : 0) -
                          (i % 5 == 0 ? 2000000000 : 0);
        const std::optional<int16_t> a =
            i == 17 ? std::nullopt : std::optional<int16_t>(static_cast<int16_t>(i % 9 - 4));
        // ByB and ByN are unique, so a repeated B would be refused. It is skipped here, before
        // either model gets an entry for it.
        if (!bs.insert(b).second) {
            continue;
        }
        fill(a, b);
        c.AppendRecord(r.data());
        keys.insert({a.has_value(), a.value_or(0), b});
    }
    std::vector<uint8_t> out(r.size());
    // Turns a record into the same form as the model keys, with 0 in place of a missing A, as the
    // insert above did.
    auto keyOf = [&](const std::vector<uint8_t>& rec) {
        int16_t a = 0;
        int32_t b = 0;
        const bool present = c.GetFieldData(1, rec.data(), &a);
        c.GetFieldData(2, rec.data(), &b);
        return TKey{present, present ? a : int16_t{0}, b};
    };
    // The stored values of A run from -4 to 4, so -5 and 5 test searches below and above
    // everything stored except the record without an A.
    for (int16_t a = -5; a <= 5; ++a) {
        SCOPED_TRACE(a);
        c.SetIndexNumber(0);
        for (int32_t b : {INT32_MIN, -2000000001, -10005, -1, 0, 1, 77, 10005, 2000000001,
                          INT32_MAX}) {
            for (int32_t probe : {b, *bs.lower_bound(b == INT32_MIN ? b : b - 1)}) {
                SCOPED_TRACE(probe);
                fill(a, probe);
                const TKey want{true, a, probe};
                EXPECT_EQ(c.Find(false, r.data(), 0, false, 0, out.data()), keys.count(want) == 1);
                c.Find(false, r.data(), 0, true, 0, out.data());
                // With nearest, the record found must be the first key not below the one sought.
                // If the model has no such key, no particular record is expected.
                if (auto next = keys.lower_bound(want); next != keys.end()) {
                    EXPECT_EQ(keyOf(out), *next);
                }
            }
        }
        // The first field alone (three key bytes): the first record with that A.
        fill(a, 0);
        // The smallest possible B makes this the first key with the given A. If that key has
        // another A, none exists and the search on one field has to fail.
        const auto first = keys.lower_bound(TKey{true, a, INT32_MIN});
        const bool any = first != keys.end() && std::get<1>(*first) == a;
        EXPECT_EQ(c.Find(false, r.data(), 1, false, 0, out.data()), any);
        if (any) {
            EXPECT_EQ(keyOf(out), *first);
        }
    }
    // The record without an A sorts first.
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    EXPECT_FALSE(std::get<0>(keyOf(out)));
    for (const char* index : {"ByB", "ByN"}) {
        SCOPED_TRACE(index);
        c.SetIndexName(index);
        for (int32_t b : {-2000000001, -10005, -3, 0, 5, 10005, 2000000001}) {
            for (int32_t probe : {b, *bs.lower_bound(b)}) {
                SCOPED_TRACE(probe);
                fill(0, probe);
                EXPECT_EQ(c.Find(false, r.data(), 0, false, 0, out.data()), bs.count(probe) == 1);
                if (bs.count(probe) == 1) {
                    EXPECT_EQ(std::get<2>(keyOf(out)), probe);
                }
            }
        }
    }
    c.SetIndexName("ByB");
    fill(0, -1);
    c.Find(false, r.data(), 0, true, 0, out.data());
    // In an index on B alone, the nearest key to -1 is the smallest stored B that is not below it.
    // This crosses from negative to positive values unless -1 itself is stored.
    EXPECT_EQ(std::get<2>(keyOf(out)), *bs.lower_bound(-1));
}

}  // namespace tarn
