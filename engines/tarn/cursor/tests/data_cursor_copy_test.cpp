/*
 * Checks copying a table to a new one and rewriting a table in place. Fill builds a source table
 * and leaves it closed; a test then reopens it, may narrow, reorder or extend what the cursor
 * shows, and runs CopyTable or OptimizeTable. Scan reads tables back as ids, RecordIDs and memos,
 * so that source and result can be compared row by row. CopyTable works from an open cursor and
 * follows its range, filter, order and field list, while OptimizeTable wants the cursor closed,
 * exclusive and writable.
 */
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"

namespace tarn {
namespace {

class DataCursorCopyTest : public DataCursorTest {
protected:
    // People plus a memo field, filled with `count` records (ids 1..count, names in reverse
    // order of the ids, every third record with a memo), then the records of `deleted` ids
    // deleted.
    void Fill(TDataCursor& c, int32_t count, const std::vector<int32_t>& deleted = {}) {
        TCreateTableDef def = People();
        // The memo comes after the three fields of People, so it is field 4 in the calls below.
        def.Fields.push_back(Field("Note", kFieldBlob, 0, kSubtypeMemo));
        c.CreateTable(def);
        c.OpenCursor(true);
        for (int32_t id = 1; id <= count; ++id) {
            char name[8];
            // Zero padding makes the names sort as their numbers do. With 30 records id 1 becomes
            // "n029" and id 30 becomes "n000", so name order is exactly descending id order.
            std::snprintf(name, sizeof name, "n%03d", count - id);
            auto r = Row(c, id, name, id * 1.5);
            if (id % 3 == 0) {
                const std::string memo = "memo of " + std::to_string(id);
                c.OpenBlob(4, r.data(), 2);
                c.PutBlob(4, r.data(), 0, memo.data(), static_cast<int32_t>(memo.size()));
            }
            c.AppendRecord(r.data());
            // Releases the memo buffer once the record is stored; otherwise open buffers would
            // pile up over the loop.
            c.FreeAllBlobs(true);
        }
        c.SetIndexNumber(0);
        for (int32_t id : deleted) {
            // Find leaves the cursor on the record that DeleteRecord then removes. Only the id in
            // the probe row matters, as the search uses one key field of the primary index. A
            // failed ASSERT leaves Fill alone, and the calling test carries on.
            ASSERT_TRUE(c.Find(false, Row(c, id, "", 0).data(), 1, false, 0, nullptr));
            c.DeleteRecord();
        }
        c.CloseCursor();
    }
    struct TSeen {
        int32_t Id;
        uint32_t RecordID;
        std::string Memo;
    };
    // The records of an open cursor in its active order.
    std::vector<TSeen> Scan(TDataCursor& c) {
        std::vector<TSeen> seen;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            TSeen s{IdOf(c, r), 0, {}};
            // The RecordID is read straight from the record's bytes at offset 5. That offset is
            // not aligned for a 32-bit value, hence memcpy.
            std::memcpy(&s.RecordID, r.data() + 5, 4);
            // FieldPosition answers 0 for a name the table does not have, so tables without "Note"
            // can be scanned too. Looking it up by name also copes with copies in which the field
            // has moved.
            const int32_t memo = c.FieldPosition("Note");
            if (memo > 0 && !c.IsFieldNull(memo, r.data())) {
                const int32_t size = c.OpenBlob(memo, r.data(), 1);
                s.Memo.resize(static_cast<size_t>(size));
                c.GetBlob(memo, r.data(), 0, s.Memo.data(), size);
                // Each memo is closed before the next record is read, so a scan holds at most one
                // buffer open however long the table is.
                c.FreeBlob(memo, r.data());
            }
            seen.push_back(s);
        }
        return seen;
    }
    // Static because the cursor takes a plain function; the vector to fill comes back through
    // `user`.
    static void Percent(void* user, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(user)->push_back(percent);
    }
};

TEST_F(DataCursorCopyTest, CopyWithoutIndexesKeepsRecordIDsBlobsAndCounters) {
    TDataCursor c(FDb, "src");
    // Of 30 records 27 remain. The deletions leave gaps in the RecordIDs, which would show if the
    // copy numbered its records afresh.
    Fill(c, 30, {4, 5, 17});
    c.OpenCursor();
    const auto before = Scan(c);
    std::vector<uint16_t> percents;
    c.SetProgressCallback(&percents, Percent);
    c.CopyTable("", "dst", false);
    // The copy moves the source cursor itself and leaves it at the end.
    EXPECT_TRUE(c.Eof());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // Read while the source is still open. The copy has to take over this counter as well as the
    // RecordIDs of its rows.
    const uint32_t lastID = c.Table()->Data()->LastRecordID();
    c.CloseCursor();

    TDataCursor d(FDb, "dst");
    d.OpenCursor();
    EXPECT_TRUE(d.HasDefaultPrimaryIndex());
    EXPECT_EQ(d.GetIndexCount(), 0);
    EXPECT_EQ(d.GetIndexDesc(kTextIndexSlot).FieldCount, 0);
    EXPECT_EQ(d.Table()->Data()->LastRecordID(), lastID);
    // The default primary index orders by RecordID, as the source's primary key by id.
    const auto after = Scan(d);
    ASSERT_EQ(after.size(), 27u);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].Id, before[i].Id);
        EXPECT_EQ(after[i].RecordID, before[i].RecordID);
        EXPECT_EQ(after[i].Memo, before[i].Memo);
    }
}

TEST_F(DataCursorCopyTest, CopyWithIndexesIntoAnotherDatabase) {
    TDataCursor c(FDb, "src");
    Fill(c, 20);
    const std::string other = FDir + "other/";
    std::filesystem::create_directory(other);
    // An existing table of the name in the destination is replaced.
    {
        TDataDirectory* db = FSession->OpenDataDir("other", other, false, false, false);
        {
            TDataCursor old(db, "dst");
            // The old table lacks the memo field, so the four fields counted in the copy later
            // prove that it was replaced. The inner scope destroys the cursor before its directory
            // is closed.
            old.CreateTable(People());
        }
        FSession->CloseDataDir(db);
    }
    c.OpenCursor();
    // The destination now ends in both a slash and a backslash, yet the table must land in the
    // directory opened as `other` below.
    c.CopyTable(other + "\\", "dst", true);
    c.CloseCursor();

    TDataDirectory* db = FSession->OpenDataDir("other", other, false, false, false);
    {
        TDataCursor d(db, "dst");
        d.OpenCursor();
        EXPECT_FALSE(d.HasDefaultPrimaryIndex());
        EXPECT_EQ(d.GetIndexCount(), 2);
        EXPECT_TRUE(d.IndexExists("ByName"));
        EXPECT_TRUE(d.IndexExists("ByAmount"));
        EXPECT_EQ(d.GetFieldCount(), 4);
        d.SetIndexName("ByName");
        const auto byName = Scan(d);
        ASSERT_EQ(byName.size(), 20u);
        // Among 20 records id 20 is named "n000" and id 1 "n019".
        EXPECT_EQ(byName.front().Id, 20);
        EXPECT_EQ(byName.back().Id, 1);
        // The unique index refuses a copy of an existing key.
        auto dup = Row(d, 3, "x", 99);
        ExpectCode(TARN_KEYVIOL, [&] { d.AppendRecord(dup.data()); });
    }
    FSession->CloseDataDir(db);
}

TEST_F(DataCursorCopyTest, CopyOfARangedAndFilteredSetTakesItsOrder) {
    TDataCursor c(FDb, "src");
    Fill(c, 40);
    c.OpenCursor();
    c.SetIndexName("ByName");
    TFilter* f =
        c.AddFilter(nullptr, "Id > 10", nullptr, false, nullptr, false, false, false, false);
    c.ActivateFilter(f);
    const auto low = Row(c, 0, "n010", 0);
    const auto high = Row(c, 0, "n035", 0);
    // Names n010..n035 are ids 30..5; the filter keeps ids 11..30.
    std::vector<uint8_t> lowKey(c.KeyLength()), highKey(c.KeyLength());
    // Keys are built for the active index, so "ByName" had to be chosen before the buffers were
    // sized and filled. Only the name in the two rows counts; the id and amount are fillers.
    c.BuildKeyFromRecord(low.data(), lowKey.data());
    c.BuildKeyFromRecord(high.data(), highKey.data());
    c.SetRange(true, lowKey.data(), 1, highKey.data(), 1);
    const auto wanted = Scan(c);
    ASSERT_EQ(wanted.size(), 20u);
    c.CopyTable("", "part", false);
    c.CloseCursor();

    TDataCursor d(FDb, "part");
    d.OpenCursor();
    // Record-number order shows how the rows lie in the file, and so whether they were written in
    // the source's name order. The first is id 30, named "n010", and the last is id 11, named
    // "n029".
    d.SetIndexNumber(kRecordNumberOrder);
    const auto stored = Scan(d);
    ASSERT_EQ(stored.size(), wanted.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].Id, wanted[i].Id);
        EXPECT_EQ(stored[i].RecordID, wanted[i].RecordID);
    }
    EXPECT_EQ(stored.front().Id, 30);
}

TEST_F(DataCursorCopyTest, CopyOfAQueryResultStoresComputedColumnsAndDropsResultOnlyOnes) {
    TDataCursor c(FDb, "src");
    Fill(c, 5);
    c.OpenCursor();
    TExpressionParser parser;
    parser.SetText("Id * 2", 1, 1);
    parser.NextToken();
    // Owns the parsed expression. The field list below receives only the raw pointer, so the tree
    // has to outlive the copy.
    TExpTokenTree twice(parser.ParseExpression(0));
    TExpressionVerifier verifier;
    // The cast selects the base class before the pointer is handed over, since the address of a
    // base can differ from that of the whole cursor.
    verifier.SetColumnCallback(static_cast<TFieldDataSource*>(&c), ResolveFieldColumn);
    verifier.Verify(twice.get(), true, true);
    std::vector<TFieldDescriptor> fields = c.Fields();
    fields[1].MemoryOnly[5] = 1;  // "Name" only serves the query's computation
    TFieldDescriptor computed = Field("Twice", kFieldInteger);
    // This flag marks the computed field but does not keep it out of the copy, unlike the one set
    // on "Name" above.
    computed.MemoryOnly[0] = 1;
    fields.push_back(computed);
    // The second list runs parallel to the fields: null for the four stored ones, the expression
    // for "Twice".
    c.SetFieldDescs(fields, {nullptr, nullptr, nullptr, nullptr, twice.get()});
    c.CopyTable("", "result", true);
    c.CloseCursor();

    TDataCursor d(FDb, "result");
    d.OpenCursor();
    // Five fields less "Name" leave Id, Amount, Note and Twice, so Amount moves up to position 2
    // and Twice to 4.
    ASSERT_EQ(d.GetFieldCount(), 4);
    EXPECT_EQ(d.FieldPosition("Name"), 0);
    EXPECT_EQ(d.FieldPosition("Twice"), 4);
    EXPECT_FALSE(d.HasComputedFields());
    // The index over the left-out field is not copied; the others are.
    EXPECT_FALSE(d.IndexExists("ByName"));
    EXPECT_TRUE(d.IndexExists("ByAmount"));
    std::vector<uint8_t> r(static_cast<size_t>(d.GetRecordSize()));
    d.SetToBegin();
    for (int32_t id = 1; id <= 5; ++id) {
        ASSERT_EQ(d.GetNextRecord(r.data()), TARN_NONE);
        double amount = 0;
        int32_t doubled = 0;
        ASSERT_TRUE(d.GetFieldData(2, r.data(), &amount));
        ASSERT_TRUE(d.GetFieldData(4, r.data(), &doubled));
        EXPECT_EQ(IdOf(d, r), id);
        EXPECT_DOUBLE_EQ(amount, id * 1.5);
        EXPECT_EQ(doubled, id * 2);
    }
    // Rows come in id order, so index 2 is id 3, the only one of the five with a memo.
    EXPECT_EQ(Scan(d)[2].Memo, "memo of 3");
}

TEST_F(DataCursorCopyTest, OptimizeRewritesInIndexOrderWithoutFreeSlots) {
    TDataCursor c(FDb, "t");
    Fill(c, 25, {2, 9, 10, 24});
    c.OpenCursor();
    // Taken in primary key order, that is ascending ids, and so compared from its end after the
    // rewrite by name.
    const auto before = Scan(c);
    const uint32_t lastID = c.Table()->Data()->LastRecordID();
    c.CloseCursor();

    // The rewrite needs exclusive access, set here while the cursor is closed.
    c.SetExclusive(true);
    std::vector<uint16_t> percents;
    c.SetProgressCallback(&percents, Percent);
    // Returns the number of records written, 25 less the 4 deleted. Passing false as the second
    // argument keeps backups of the old files.
    EXPECT_EQ(c.OptimizeTable("ByName", false), 21);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(percents.back(), 100);
    for (const char* ext : {".dbk", ".ibk", ".bbk"}) {
        EXPECT_TRUE(std::filesystem::exists(FDir + "t" + ext)) << ext;
    }

    c.OpenCursor();
    // The physical count equals the live one, so the slots of the four deleted records are gone.
    EXPECT_EQ(c.GetPhysicalRecordCount(), 21);
    EXPECT_EQ(c.Table()->Data()->LastRecordID(), lastID);
    c.SetIndexNumber(kRecordNumberOrder);
    const auto stored = Scan(c);
    ASSERT_EQ(stored.size(), 21u);
    // Names fall as ids rise: record-number order is now descending ids.
    for (size_t i = 0; i < stored.size(); ++i) {
        const TSeen& s = stored[i];
        EXPECT_EQ(s.Id, before[before.size() - 1 - i].Id);
        EXPECT_EQ(s.RecordID, before[before.size() - 1 - i].RecordID);
        EXPECT_EQ(s.Memo, before[before.size() - 1 - i].Memo);
    }
    // The rewrite follows one index, but the others must still reach all the records.
    c.SetIndexName("ByAmount");
    EXPECT_EQ(Scan(c).size(), 21u);
}

TEST_F(DataCursorCopyTest, OptimizeWithoutBackupAndOfAnEmptyTable) {
    TDataCursor c(FDb, "t");
    Fill(c, 0);
    c.SetExclusive(true);
    std::vector<uint16_t> percents;
    c.SetProgressCallback(&percents, Percent);
    // With no records to step through, progress is reported just once, as 100. The second
    // argument, true, leaves no backup files behind.
    EXPECT_EQ(c.OptimizeTable("", true), 0);
    EXPECT_EQ(percents, std::vector<uint16_t>{100});
    for (const char* ext : {".dbk", ".ibk", ".bbk"}) {
        EXPECT_FALSE(std::filesystem::exists(FDir + "t" + ext)) << ext;
    }
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(c.GetIndexCount(), 2);
}

TEST_F(DataCursorCopyTest, CopyIntoAndOptimizeInTheInMemoryDatabase) {
    TDataCursor c(FDb, "src");
    Fill(c, 12, {3});
    c.OpenCursor();
    // "Memory" as the destination names the in-memory database instead of a directory. Eleven
    // records go there, as id 3 was deleted.
    c.CopyTable("Memory", "m", true);
    c.CloseCursor();
    TDataDirectory* mem = FSession->OpenDataDir("Memory", "", false, false, false);
    {
        TDataCursor m(mem, "m");
        m.SetExclusive(true);
        // Rewriting by name puts id 12 first and id 1 last.
        EXPECT_EQ(m.OptimizeTable("ByName", false), 11);
        m.OpenCursor();
        m.SetIndexNumber(kRecordNumberOrder);
        const auto rows = Scan(m);
        ASSERT_EQ(rows.size(), 11u);
        EXPECT_EQ(rows.front().Id, 12);
        EXPECT_EQ(rows.back().Id, 1);
        // The in-memory database outlives the test.
        m.CloseCursor();
        m.DeleteTable();
        EXPECT_FALSE(mem->TableExists("m", false, false));
    }
    EXPECT_FALSE(std::filesystem::exists(FDir + "m.dat"));
    FSession->CloseDataDir(mem);
}

// Each obstacle is removed before the next is set up, so every error has a single cause: an open
// cursor, missing exclusive access, a read-only cursor, then an unknown index.
TEST_F(DataCursorCopyTest, OptimizeRefusesWhatItCannotRewrite) {
    TDataCursor c(FDb, "t");
    Fill(c, 3);
    c.OpenCursor(true);
    ExpectCode(TARN_TABLEOPEN, [&] { c.OptimizeTable("", false); });
    c.CloseCursor();
    c.SetExclusive(false);
    ExpectCode(TARN_NEEDEXCLACCESS, [&] { c.OptimizeTable("", false); });
    c.SetExclusive(true);
    c.SetReadOnly(true);
    ExpectCode(TARN_OSEACCES, [&] { c.OptimizeTable("", false); });
    c.SetReadOnly(false);
    ExpectCode(TARN_INVALIDINDEXNAME, [&] { c.OptimizeTable("NoSuchIndex", false); });
    // The refused rewrite left the table as it was.
    EXPECT_FALSE(c.Active());
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 3);
    // Even the last refusal, with everything but the index name in order, comes before a backup of
    // the data file is left.
    EXPECT_FALSE(std::filesystem::exists(FDir + "t.dbk"));
}

}  // namespace
}  // namespace tarn
