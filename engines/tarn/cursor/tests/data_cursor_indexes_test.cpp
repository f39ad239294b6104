/*
 * Checks how a table's indexes are added, dropped, rebuilt and searched. Most tests fill a table,
 * change its indexes, then walk them and compare the ids; a common check also compares key counts
 * and verifies the page trees, often again after closing and reopening to show that the change
 * reached the disk. A record whose key repeats in a new unique index is either dropped from the
 * table or makes the build stop, as a callback decides. Slot 0 holds the primary index and the
 * secondary ones follow from 1. Changing indexes needs the table open exclusively and writable.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {
namespace {

struct TRow {
    int32_t Id;
    std::string Name;
    double Amount;
};

// What the data-lost routine was asked, and how it answers.
struct TLostLog {
    std::vector<std::pair<int32_t, std::string>> Calls;
    size_t StopAt = 0;  // the call that clears continueOn; 0: none
    // When set, the first answer also ends the questions, and later duplicates are dropped without
    // a call.
    bool StopAsking = false;
    static void Routine(void* user, int32_t cause, const std::string& context, bool& continueOn,
                        bool& stopAsking) {
        auto* log = static_cast<TLostLog*>(user);
        log->Calls.emplace_back(cause, context);
        // The call is logged first, so the size is the number of the current call, counted from 1,
        // and a StopAt of 0 never matches. Calls must be emptied before a log is used for a second
        // build.
        if (log->Calls.size() == log->StopAt) {
            continueOn = false;
        }
        if (log->StopAsking) {
            stopAsking = true;
        }
    }
};

class DataCursorIndexesTest : public DataCursorTest {
protected:
    // People() without its primary key: the default RecordID index is the primary one.
    TCreateTableDef NoPrimaryKey() {
        TCreateTableDef def = People();
        def.Indexes[0] = TIndexDescriptor{};
        return def;
    }
    // Opens the table exclusively, since index changes are refused otherwise. The rows are
    // appended in the given order, and that is also the order of the default RecordID index, which
    // several tests compare against.
    std::unique_ptr<TDataCursor> Make(const std::string& table, const TCreateTableDef& def,
                                      const std::vector<TRow>& rows) {
        auto c = std::make_unique<TDataCursor>(FDb, table);
        c->CreateTable(def);
        c->OpenCursor(true);
        for (const TRow& row : rows) {
            auto r = Row(*c, row.Id, row.Name, row.Amount);
            c->AppendRecord(r.data());
        }
        return c;
    }
    // The names are a shuffled numbering. 37 shares no factor with the sizes used here (80, 100,
    // 120 and 300), so no name repeats and the name order differs from the id order. With n = 100,
    // id 3 gets 111 % 100, which is "n11".
    static std::vector<TRow> Numbered(int32_t n) {
        std::vector<TRow> rows;
        for (int32_t i = 0; i < n; ++i) {
            rows.push_back({i, "n" + std::to_string((i * 37) % n), static_cast<double>(i)});
        }
        return rows;
    }
    // There is no SetToBegin here: the walk relies on SetIndexNumber to place the cursor before
    // the first key. Afterwards the cursor is at the end and the walked index stays active, so a
    // test must check IndexNumber() before it walks.
    std::vector<int32_t> Walk(TDataCursor& c, uint8_t index) {
        c.SetIndexNumber(index);
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        std::vector<int32_t> ids;
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            ids.push_back(IdOf(c, r));
        }
        return ids;
    }
    // Every index holds one key per live record in a sound tree, and the header counts them.
    void ExpectSoundIndexes(TDataCursor& c, int64_t records) {
        EXPECT_EQ(c.Table()->Data()->RecordCount(), records);
        // The loop includes GetIndexCount() because that count leaves out the primary index in
        // slot 0. The last slot remains the active index when the check returns.
        for (int32_t slot = 0; slot <= c.GetIndexCount(); ++slot) {
            SCOPED_TRACE(slot);
            c.SetIndexNumber(static_cast<uint8_t>(slot));
            EXPECT_EQ(c.IndexKeyCount(), records);
            EXPECT_EQ(static_cast<int64_t>(Walk(c, static_cast<uint8_t>(slot)).size()), records);
            // An index without keys may have no root page, so the tree is verified just when there
            // are records.
            if (records > 0) {
                EXPECT_TRUE(
                    c.VerifyIndexPage(c.Table()->Index()->RootPage(slot), nullptr, records));
            }
        }
    }
    // The .ibk file is the copy of the index file kept while a change runs. It must be gone after
    // a finished build, a stopped one and a refusal alike.
    bool BackupLeft(const std::string& table) const {
        return std::filesystem::exists(FDir + table + ".ibk");
    }
};

TEST_F(DataCursorIndexesTest, AddSecondaryIndexBuildsOrderedKeysWithProgress) {
    auto c = Make("t", People(), Numbered(100));
    // Twenty steps over 100 records give one report for each 5 percent: 5, 10 and so on up to 100,
    // which is 20 calls.
    FSession->SetProgressSteps(20);
    std::vector<uint16_t> progress;
    c->SetProgressCallback(&progress, [](void* user, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(user)->push_back(percent);
    });
    TIndexDescriptor d = IndexOn("ByNameDown", {2, 1}, false, 3);
    d.FieldDescending[0] = 1;
    c->AddSecondaryIndex(d, false);
    std::vector<uint16_t> expected;
    for (uint16_t p = 5; p <= 100; p += 5) {
        expected.push_back(p);
    }
    EXPECT_EQ(progress, expected);
    EXPECT_FALSE(BackupLeft("t"));
    ASSERT_EQ(c->GetIndexCount(), 3);
    // Building an index must not switch the cursor to it; the primary index is still the active
    // one.
    EXPECT_EQ(c->IndexNumber(), 0);
    const TIndexDescriptor& stored = c->GetIndexDesc(3);
    EXPECT_EQ(stored.FieldCount, 2);
    EXPECT_EQ(stored.KeyLength, 22 + 5 + 4);  // name, id, RecordID suffix
    ExpectSoundIndexes(*c, 100);

    // The new order: names descending, ids ascending among equal names.
    std::vector<TRow> rows = Numbered(100);
    // The comparison is by text, so "n99" comes first and "n9" sorts below "n90". Id 27 leads
    // because 27 * 37 % 100 is 99, and id 54 follows with 98.
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        return a.Name != b.Name ? a.Name > b.Name : a.Id < b.Id;
    });
    std::vector<int32_t> order;
    for (const TRow& r : rows) {
        order.push_back(r.Id);
    }
    EXPECT_EQ(Walk(*c, 3), order);
    c->CloseCursor();
    c->OpenCursor(true);
    // The index is found after reopening by a name in other letter case, so the stored descriptor
    // and the lookup are both tested.
    c->SetIndexName("bynamedown");
    EXPECT_EQ(c->IndexNumber(), 3);
    EXPECT_EQ(Walk(*c, 3), order);
    ExpectSoundIndexes(*c, 100);
}

// Each case builds the same unique index over names a, b, a, c, b, a. Ids 3, 5 and 6 repeat an
// earlier name and leave the table in all three cases; the cases differ in how often the callback
// is asked about it.
TEST_F(DataCursorIndexesTest, UniqueIndexKeepsDuplicateRecordsOutOfTheTable) {
    struct TCase {
        const char* What;
        bool Discard;
        bool StopAsking;
        size_t Calls;
    } cases[] = {
        {"asks for every duplicate", false, false, 3},
        {"asks until told to stop asking", false, true, 1},
        {"discards silently", true, false, 0},
    };
    const std::vector<TRow> rows = {{1, "a", 1}, {2, "b", 2}, {3, "a", 3},
                                    {4, "c", 4}, {5, "b", 5}, {6, "a", 6}};
    int n = 0;
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        const std::string table = "u" + std::to_string(n++);
        auto c = Make(table, People(), rows);
        TLostLog log;
        log.StopAsking = k.StopAsking;
        c->SetDataLostCallback(&log, &TLostLog::Routine);
        // The second argument decides about asking: true drops duplicates without a call, even
        // though a callback is set.
        c->AddSecondaryIndex(IndexOn("UName", {2}, true), k.Discard);
        ASSERT_EQ(log.Calls.size(), k.Calls);
        for (const auto& call : log.Calls) {
            EXPECT_EQ(call.first, 1);
            EXPECT_EQ(call.second, "UName");
        }
        // The first record of each name stays; the others lose their keys everywhere.
        EXPECT_EQ(Walk(*c, 0), (std::vector<int32_t>{1, 2, 4}));
        EXPECT_EQ(Walk(*c, 3), (std::vector<int32_t>{1, 2, 4}));
        ExpectSoundIndexes(*c, 3);
        EXPECT_FALSE(BackupLeft(table));
        // The freed slots are taken again by new records.
        const int32_t physical = c->GetPhysicalRecordCount();
        auto r = Row(*c, 7, "d", 7);
        c->AppendRecord(r.data());
        EXPECT_EQ(c->GetPhysicalRecordCount(), physical);
        c->CloseCursor();
        c->OpenCursor(true);
        ExpectSoundIndexes(*c, 4);
    }
}

// Dropping a record during a build has to release what it owns outside the record itself: its BLOB
// blocks and its words in the text index. The test looks at the free block count, then deletes the
// remaining records and expects the text index to be empty.
TEST_F(DataCursorIndexesTest, RecordKeptOutGivesBackItsBlobBlocksAndWords) {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Notes", kFieldBlob, 0, kSubtypeMemo),
                  Field("Title", kFieldString, 40)};
    def.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
    def.Indexes[kTextIndexSlot].FieldNumbers[1] = 3;
    TDataCursor c(FDb, "b");
    c.CreateTable(def);
    c.OpenCursor(true);
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    auto append = [&](int32_t id, const std::string& title) {
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &id);
        c.SetFieldData(3, r.data(), title.c_str());
        std::string notes;
        // Each word carries the record's id and its own position, such as "note1x0" and "note1x8",
        // so no two records share a word from their notes. The text ends at 3008 bytes, long
        // enough to need BLOB blocks.
        while (notes.size() < 3000) {
            notes += "note" + std::to_string(id) + "x" + std::to_string(notes.size()) + " ";
        }
        c.OpenBlob(2, r.data(), 2);
        c.PutBlob(2, r.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
        c.AppendRecord(r.data());
        c.FreeBlob(2, r.data());
    };
    append(1, "same words");
    append(2, "other words");
    append(3, "same words");
    EXPECT_EQ(c.FreeBlobBlockCount(), 0);
    // Titles are unique in the new key and duplicates are dropped without asking. Record 3 repeats
    // the title of record 1 and goes; "other words" sorts before "same words", hence the order 2,
    // 1.
    c.AddPrimaryIndex(IndexOn("", {3}, true), true);
    EXPECT_EQ(Walk(c, 0), (std::vector<int32_t>{2, 1}));
    const int32_t freed = c.FreeBlobBlockCount();
    EXPECT_GT(freed, 0);
    // The remaining records keep their values; deleting them finds every word they indexed.
    c.SetIndexNumber(0);
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    EXPECT_GT(c.OpenBlob(2, r.data(), 1), 3000);
    c.FreeBlob(2, r.data());
    append(4, "new words");
    // Record 4 has a note as long as the dropped one, so it must draw on the freed blocks.
    EXPECT_LT(c.FreeBlobBlockCount(), freed);
    c.SetIndexNumber(0);
    // Each deletion is followed by a return to the start, so the loop takes the first remaining
    // record until none is left and does not depend on where a deletion leaves the cursor.
    while (c.GetNextRecord(r.data()) == TARN_NONE) {
        c.DeleteRecord();
        c.SetToBegin();
    }
    EXPECT_EQ(c.Table()->Data()->RecordCount(), 0);
    // A root page of 0 means an empty tree. A word left behind by record 3 would keep a page in
    // use here.
    EXPECT_EQ(c.Table()->Index()->RootPage(kTextIndexSlot), 0);
}

TEST_F(DataCursorIndexesTest, NonUniqueIndexNeverAsksAboutEqualKeys) {
    auto c = Make("t", People(), {{1, "a", 1}, {2, "a", 2}, {3, "a", 3}});
    TLostLog log;
    c->SetDataLostCallback(&log, &TLostLog::Routine);
    // Equal names are no conflict in a non-unique index, because the RecordID at the end of each
    // key still tells them apart. All three records must stay.
    c->AddSecondaryIndex(IndexOn("Names", {2}, false), false);
    EXPECT_TRUE(log.Calls.empty());
    ExpectSoundIndexes(*c, 3);
}

TEST_F(DataCursorIndexesTest, StoppedBuildPutsTheIndexFileBack) {
    // Records that the routine let go before it stopped the build stay in the table too.
    const std::vector<TRow> rows = {{1, "a", 1}, {2, "b", 2}, {3, "a", 3},
                                    {4, "b", 4}, {5, "a", 5}, {6, "c", 6}};
    auto c = Make("t", NoPrimaryKey(), rows);
    c->SetIndexName("ByAmount");
    TLostLog log;
    // The repeated names are at ids 3, 4 and 5, so the third question is about id 5. By then 3 and
    // 4 had been given up, and the rollback has to bring them back as well.
    log.StopAt = 3;
    c->SetDataLostCallback(&log, &TLostLog::Routine);
    c->AddSecondaryIndex(IndexOn("UName", {2}, true), false);
    EXPECT_EQ(log.Calls.size(), 3u);
    EXPECT_EQ(c->GetIndexCount(), 2);
    EXPECT_FALSE(c->IndexExists("UName"));
    // The cursor was on ByAmount before the build and must be there again once the old index file
    // is restored.
    EXPECT_EQ(c->IndexNumber(), 2);
    EXPECT_FALSE(BackupLeft("t"));
    ExpectSoundIndexes(*c, 6);

    // StopAt is compared with the size of Calls, so the log is emptied to make the next build stop
    // at its first question, which is about id 3.
    log.Calls.clear();
    log.StopAt = 1;
    TIndexDescriptor key = IndexOn("", {2}, true);
    c->AddPrimaryIndex(key, false);
    EXPECT_EQ(log.Calls.size(), 1u);
    // A primary index has no name of its own; the callback is told "Primary" instead.
    EXPECT_EQ(log.Calls[0].second, "Primary");
    EXPECT_TRUE(c->HasDefaultPrimaryIndex());
    EXPECT_EQ(Walk(*c, 0), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    ExpectSoundIndexes(*c, 6);
    c->CloseCursor();
    c->OpenCursor(true);
    EXPECT_EQ(c->GetIndexCount(), 2);
    EXPECT_TRUE(c->HasDefaultPrimaryIndex());
    ExpectSoundIndexes(*c, 6);
}

TEST_F(DataCursorIndexesTest, AddPrimaryIndexReplacesTheDefaultIndex) {
    // Ids 2 come twice: the second record leaves the table with its secondary keys.
    const std::vector<TRow> rows = {{3, "c", 1}, {2, "b", 2}, {2, "x", 3}, {1, "a", 4}};
    auto c = Make("t", NoPrimaryKey(), rows);
    EXPECT_TRUE(c->HasDefaultPrimaryIndex());
    // The name and the non-unique flag are deliberately unsuitable for a primary key. The stored
    // descriptor must have an empty name and be unique regardless.
    TIndexDescriptor key = IndexOn("ignored", {1}, false);
    c->AddPrimaryIndex(key, false);
    EXPECT_FALSE(c->HasDefaultPrimaryIndex());
    const TIndexDescriptor& stored = c->GetIndexDesc(0);
    EXPECT_TRUE(stored.Name.empty());
    EXPECT_EQ(stored.Unique, 1);
    // An integer key field takes 5 bytes, and being unique the key has no 4-byte RecordID suffix.
    EXPECT_EQ(stored.KeyLength, 5);
    EXPECT_EQ(Walk(*c, 0), (std::vector<int32_t>{1, 2, 3}));
    ExpectSoundIndexes(*c, 3);
    // A table that already has a real primary key refuses another one; the first has to be deleted
    // before a new one can be added.
    ExpectCode(TARN_PRIMARYKEYREDEFINE, [&] { c->AddPrimaryIndex(IndexOn("", {2}, true), true); });
    EXPECT_FALSE(BackupLeft("t"));
    c->CloseCursor();
    c->OpenCursor(true);
    EXPECT_EQ(Walk(*c, 0), (std::vector<int32_t>{1, 2, 3}));
    ExpectSoundIndexes(*c, 3);

    // Deleting the primary key (the empty name) brings back the default index.
    c->DeleteIndex("");
    EXPECT_TRUE(c->HasDefaultPrimaryIndex());
    // The default index follows the RecordIDs, so the remaining records come in the order they
    // were appended: 3, 2, 1. The second record with id 2 does not come back.
    EXPECT_EQ(Walk(*c, 0), (std::vector<int32_t>{3, 2, 1}));
    ExpectSoundIndexes(*c, 3);
    c->CloseCursor();
    c->OpenCursor(true);
    EXPECT_TRUE(c->HasDefaultPrimaryIndex());
    ExpectSoundIndexes(*c, 3);
}

// Each refused call must leave the index count, the default primary index and the backup state as
// they were. The cases share one table and run in sequence, so a call that changed something would
// also upset those after it.
TEST_F(DataCursorIndexesTest, RefusalsChangeNothing) {
    TCreateTableDef def = NoPrimaryKey();
    def.Fields.push_back(Field("Long", kFieldString, 400));
    def.Fields.push_back(Field("Notes", kFieldBlob, 0, kSubtypeMemo));
    auto c = Make("t", def, {{1, "a", 1}, {2, "b", 2}});
    // Fields 4 and 5 are the two added above: a string of 400 characters, too long for a key, and
    // a memo. The name " byname " collides with ByName because blanks around a name and letter
    // case do not count, and "  " is treated as empty for the same reason.
    struct TCase {
        const char* What;
        TErrorCode Code;
        std::function<void()> Call;
    } cases[] = {
        {"overlong primary key", TARN_INVALIDKEY,
         [&] { c->AddPrimaryIndex(IndexOn("", {4}, true), false); }},
        {"empty primary key", TARN_INVALIDKEY,
         [&] { c->AddPrimaryIndex(IndexOn("", {}, true), false); }},
        {"overlong secondary key", TARN_INVALIDKEY,
         [&] {
             c->AddSecondaryIndex(IndexOn("Long", {2, 4}, false), false);
         }},
        {"empty secondary key", TARN_INVALIDKEY,
         [&] { c->AddSecondaryIndex(IndexOn("None", {}, false), false); }},
        {"BLOB key field", TARN_SEARCHCOLREQD,
         [&] { c->AddSecondaryIndex(IndexOn("Memo", {5}, false), false); }},
        {"unknown field", TARN_INVALIDIDXDESC,
         [&] { c->AddSecondaryIndex(IndexOn("Gone", {9}, false), false); }},
        {"name in use", TARN_INDEXEXISTS,
         [&] { c->AddSecondaryIndex(IndexOn(" byname ", {3}, false), false); }},
        {"empty name", TARN_INDEXNAMEREQUIRED,
         [&] { c->AddSecondaryIndex(IndexOn("  ", {3}, false), false); }},
        {"bad first character", TARN_INVALIDINDEXNAME,
         [&] { c->AddSecondaryIndex(IndexOn("1st", {3}, false), false); }},
        {"unknown index name", TARN_INVALIDINDEXNAME, [&] { c->DeleteIndex("Nothing"); }},
        {"index count above 30", TARN_INDEXLIMIT, [&] { c->SetIndexCount(31); }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        ExpectCode(k.Code, k.Call);
        EXPECT_EQ(c->GetIndexCount(), 2);
        EXPECT_TRUE(c->HasDefaultPrimaryIndex());
        EXPECT_FALSE(BackupLeft("t"));
    }
    // The table above already proves that these calls throw. They are repeated to read which index
    // the error names, with "Primary" standing in for the nameless one.
    try {
        c->AddSecondaryIndex(IndexOn("Long", {2, 4}, false), false);
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorIndex(), "Long");
    }
    try {
        c->AddPrimaryIndex(IndexOn("", {4}, true), false);
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorIndex(), "Primary");
    }
    ExpectSoundIndexes(*c, 2);

    // Without exclusive use, or on a read-only table, nothing may change the indexes.
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        c->CloseCursor();
        // The first argument asks for exclusive use and the second for read-only access. The first
        // pass is thus shared and writable, the second exclusive and read-only, so each pass lacks
        // just one of the two conditions and gets that condition's error code.
        c->OpenCursor(readOnly, readOnly);
        const TErrorCode code = readOnly ? TARN_OSEACCES : TARN_NEEDEXCLACCESS;
        ExpectCode(code, [&] { c->AddPrimaryIndex(IndexOn("", {1}, true), false); });
        ExpectCode(code, [&] { c->AddSecondaryIndex(IndexOn("Ids", {1}, true), false); });
        ExpectCode(code, [&] { c->DeleteIndex("ByName"); });
        ExpectCode(code, [&] { c->DeleteAllIndexes(); });
        ExpectCode(code, [&] { c->DropIndex(1, true, true); });
        EXPECT_EQ(c->GetIndexCount(), 2);
    }
}

TEST_F(DataCursorIndexesTest, DeletedIndexPagesAreReused) {
    auto c = Make("t", People(), Numbered(300));
    const int32_t pages = c->GetIndexPageCount();
    c->SetIndexName("ByAmount");
    // The active index is ByAmount in slot 2 when ByName in slot 1 is deleted. ByAmount then moves
    // down to slot 1, so an index number held from before the deletion is no longer valid; the
    // cursor itself falls back to the primary index.
    c->DeleteIndex(" BYNAME ");
    EXPECT_EQ(c->IndexNumber(), 0);
    ASSERT_EQ(c->GetIndexCount(), 1);
    EXPECT_EQ(c->GetIndexDesc(1).Name, "ByAmount");
    EXPECT_FALSE(c->IndexExists("ByName"));
    ExpectSoundIndexes(*c, 300);
    c->CloseCursor();
    c->OpenCursor(true);
    ExpectSoundIndexes(*c, 300);
    // The same index again takes the freed pages instead of growing the file.
    c->AddSecondaryIndex(IndexOn("ByName", {2}, false), false);
    // The page count taken before the deletion is the upper limit. A file that grew would mean
    // that the pages of the deleted index were not handed out again.
    EXPECT_LE(c->GetIndexPageCount(), pages);
    ExpectSoundIndexes(*c, 300);
}

TEST_F(DataCursorIndexesTest, DeleteAllIndexesLeavesTheDefaultPrimaryIndex) {
    for (bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        const std::string table = withKey ? "k" : "d";
        auto c = Make(table, withKey ? People() : NoPrimaryKey(), Numbered(80));
        // The cursor is put on an index that is about to disappear, to show that it returns to
        // slot 0.
        c->SetIndexNumber(2);
        c->DeleteAllIndexes();
        EXPECT_EQ(c->GetIndexCount(), 0);
        EXPECT_TRUE(c->HasDefaultPrimaryIndex());
        EXPECT_EQ(c->IndexNumber(), 0);
        std::vector<int32_t> inserted;
        for (int32_t i = 0; i < 80; ++i) {
            inserted.push_back(i);
        }
        // With a real key or without, the table ends on the default index, whose order is the
        // order of insertion, 0 to 79.
        EXPECT_EQ(Walk(*c, 0), inserted);
        ExpectSoundIndexes(*c, 80);
        // Dropping the default primary index changes nothing, even without a rebuild.
        c->DeleteIndex("");
        ExpectSoundIndexes(*c, 80);
        c->DropIndex(0, false, false);
        ExpectSoundIndexes(*c, 80);
        c->CloseCursor();
        c->OpenCursor(true);
        EXPECT_EQ(c->GetIndexCount(), 0);
        ExpectSoundIndexes(*c, 80);
    }
}

TEST_F(DataCursorIndexesTest, RebuildPrimaryIndexRecountsTheRecords) {
    auto c = Make("t", People(), Numbered(120));
    const int32_t pages = c->GetIndexPageCount();
    // The stored count is made wrong on purpose. The rebuild must count the records it finds and
    // write 120 again, which ExpectSoundIndexes then compares with the keys of each index.
    c->Table()->Data()->SetRecordCount(7);
    c->RebuildPrimaryIndex();
    EXPECT_LE(c->GetIndexPageCount(), pages);
    ExpectSoundIndexes(*c, 120);
    c->SetIndexNumber(1);
    c->LoadIndexState();
    EXPECT_EQ(c->IndexNumber(), 1);
    // A name takes 22 bytes in a key and the RecordID suffix of a non-unique index another 4.
    EXPECT_EQ(c->KeyLength(), 22 + 4);
    // A restructure that rewrites the descriptors sets the count itself; it persists.
    c->SetIndexNumber(2);
    // Lowering the count cuts off slot 2 while it is the active index, so the cursor must move to
    // the primary one.
    c->SetIndexCount(1);
    EXPECT_EQ(c->GetIndexCount(), 1);
    EXPECT_EQ(c->IndexNumber(), 0);
    c->CloseCursor();
    c->OpenCursor(true);
    EXPECT_EQ(c->GetIndexCount(), 1);
}

// A keyed search answers as a plain walk over the index does: the first key not below the probe
// (compared by the index's own order), found when equal, and the step after it goes on from
// there. Keys of every kind: an integer, text in a locale's order with duplicates (a partial
// key), a descending float and a compound text-and-integer key; probes present, between two
// keys, before the first and after the last. Trees of a node level and leaves are searched
// with the whole index cached and with a cache of a few pages.
TEST_F(DataCursorIndexesTest, KeyedSearchAnswersAsAPlainWalk) {
    constexpr int32_t kRows = 2000;
    const std::vector<std::string> names = {"b", "B", "a", "ab", "Zed", "zed", "m", "éa", "A", "0"};
    // The remainder is made non-negative first, since probes start at -3: that gives 8 and so "A".
    // Remainders run to 10 but there are ten names, so 10 wraps around to the first one. Each name
    // is shared by many records, which gives ByName its long runs of duplicates.
    const auto nameOf = [&](int32_t v) {
        return names[static_cast<size_t>((v % 11 + 11) % 11) % names.size()];
    };
    auto& settings = Engine().MutableSettings();
    for (uint32_t locale : {0u, 1033u}) {
        SCOPED_TRACE(locale);
        const std::string table = "search" + std::to_string(locale);
        {
            // This cursor lives in a block of its own. It holds the table exclusively and must be
            // gone before the searching cursor opens the same table.
            TCreateTableDef def = People(1024);
            def.LocaleID = locale;
            def.Indexes[3] = IndexOn("ByNameId", {2, 1}, true);
            // SecondaryCount has to be raised along with filling slot 3, or the loop over indexes
            // 0 to 3 would ask for one that was not created.
            def.SecondaryCount = 3;
            TDataCursor c(FDb, table);
            c.CreateTable(def);
            c.OpenCursor(true);
            // Even ids in a scattered order: every odd id falls between two keys.
            for (int32_t i = 0; i < kRows; ++i) {
                // 7919 and 2000 share no factor, so the ids 0 to 3998 each come once: i = 1 gives
                // 2 * 1919 = 3838. Inserting out of order makes pages split in places other than
                // the end.
                const int32_t id = 2 * ((i * 7919) % kRows);
                auto r = Row(c, id, nameOf(id), 0.5 * id);
                c.AppendRecord(r.data());
            }
        }
        for (int32_t indexBytes : {settings.MaxTableIndexBufferSize, 4 * 600}) {
            SCOPED_TRACE(indexBytes);
            settings.MaxTableIndexBufferSize = indexBytes;
            // The cursor is opened after the setting changes, so the table's index is read under
            // the limit just set.
            TDataCursor c(FDb, table);
            c.OpenCursor(true);
            std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
            for (uint8_t index = 0; index <= 3; ++index) {
                SCOPED_TRACE(static_cast<int>(index));
                c.SetIndexNumber(index);
                const uint16_t length = c.KeyLength();
                // The walk: every key and its record's id, in the index's order.
                std::vector<std::vector<uint8_t>> keys;
                std::vector<int32_t> ids;
                c.SetToBegin();
                while (c.GetNextRecord(out.data()) == TARN_NONE) {
                    keys.emplace_back(length);
                    c.GetCurrentKey(keys.back().data());
                    ids.push_back(IdOf(c, out));
                }
                ASSERT_EQ(ids.size(), static_cast<size_t>(kRows));
                // A non-unique index is searched on its fields, without the record's id.
                const uint16_t used = index == 1 ? c.UsedKeyLength(1, 0) : length;
                std::vector<uint8_t> key(length);
                // The range begins below the first id and ends beyond the last, 3998. Both steps
                // are odd, so v alternates between stored ids and gaps, and the single steps at
                // multiples of 97 shift the sequence so that it does not stay on multiples of 3.
                for (int32_t v = -3; v <= 2 * kRows + 2; v += (v % 97 == 0 ? 1 : 3)) {
                    for (const std::string& name :
                         {nameOf(v), std::string("zzz"), std::string("")}) {
                        auto probe = Row(c, v, name, 0.5 * v);
                        c.BuildKeyFromRecord(probe.data(), key.data());
                        // The walk's keys rise: the first not below the probe is found by halves.
                        const size_t at = static_cast<size_t>(
                            std::partition_point(keys.begin(), keys.end(),
                                                 [&](const std::vector<uint8_t>& k) {
                                                     return c.CompareIndexKeys(k.data(), key.data(),
                                                                               used) < 0;
                                                 }) -
                            keys.begin());
                        const bool equal =
                            at < keys.size() &&
                            c.CompareIndexKeys(keys[at].data(), key.data(), used) == 0;
                        SCOPED_TRACE(std::to_string(v) + " " + name);
                        // With false as fourth argument the search is exact. Among duplicates it
                        // must stop at the first, so the id is compared with ids[at] and not with
                        // just any record of that name.
                        EXPECT_EQ(c.Find(false, probe.data(), 0, false, 0, out.data()), equal);
                        if (equal) {
                            EXPECT_EQ(IdOf(c, out), ids[at]);
                        }
                        // With true the search also settles on the nearest key when there is no
                        // equal one: for id 5 that is the record with id 6. The return value still
                        // says whether the key was equal, so it is the same as for the exact
                        // search.
                        EXPECT_EQ(c.Find(false, probe.data(), 0, true, 0, out.data()), equal);
                        if (at == keys.size()) {
                            // There is no key at or after the probe, so the cursor has to stand at
                            // the end and a further step must find nothing.
                            EXPECT_NE(c.GetNextRecord(out.data()), TARN_NONE);
                            continue;
                        }
                        EXPECT_EQ(IdOf(c, out), ids[at]);
                        // The last key has no successor to compare. For the others the next step
                        // must arrive at the following entry of the walk, which shows that the
                        // search left the cursor on a real position in the tree.
                        if (at + 1 < keys.size()) {
                            ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
                            EXPECT_EQ(IdOf(c, out), ids[at + 1]);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarn
