/*
 * Drives AlterTable over small tables and checks what a changed definition costs: a new header,
 * rebuilt indexes or a full copy of the records. The usual path is that Fill writes table "t",
 * Current reads its definition back, the test edits that definition, Alter applies it through a
 * closed exclusive cursor, and a fresh cursor inspects the outcome. Backup files (.dbk, .ibk) and
 * physical record counts reveal which of the three ways was taken. TLosses stands in for the
 * application's data-lost routine, recording reports and, on request, stopping, silencing or
 * throwing. Failed or stopped runs are judged by comparing the table's files byte for byte with
 * what was there before.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {
namespace {

// What the data-lost routine was told, and how it answers.
struct TLosses {
    struct TLoss {
        int32_t Cause;
        std::string Context;
    };
    std::vector<TLoss> Seen;
    size_t StopAt = 0;        // clear continue at this report (1-based; 0: never)
    size_t StopAskingAt = 0;  // set stop-asking at this report
    bool Throw = false;
    static void Routine(void* user, int32_t cause, const std::string& context, bool& continueOn,
                        bool& stopAsking) {
        auto& self = *static_cast<TLosses*>(user);
        // The report is stored before any answer is given, so Seen.size() is the 1-based number of
        // the current report and a report that ends in a throw is counted too.
        self.Seen.push_back({cause, context});
        if (self.Throw) {
            throw std::runtime_error("refused");
        }
        // The size is at least 1 here, so a StopAt of 0 never matches. Neither flag is written
        // otherwise, which leaves the caller's own values standing.
        if (self.Seen.size() == self.StopAt) {
            continueOn = false;
        }
        if (self.Seen.size() == self.StopAskingAt) {
            stopAsking = true;
        }
    }
};

class DataCursorRestructureTest : public DataCursorTest {
protected:
    // The private folder is a subfolder of the data folder, so files a restructure leaves there
    // can be told from the table's own files. NoTemporaryTables looks in this same place.
    void SetUp() override {
        DataCursorTest::SetUp();
        std::filesystem::create_directory(FDir + "private");
        FSession->SetPrivateDir(FDir + "private/");
    }
    // People with ids 1..count (names "p<id>", amounts id / 2), then the ids in `deleted`
    // deleted.
    void Fill(int32_t count, const std::vector<int32_t>& deleted = {}) {
        TDataCursor c(FDb, "t");
        c.CreateTable(People());
        c.OpenCursor(true);
        for (int32_t id = 1; id <= count; ++id) {
            auto r = Row(c, id, "p" + std::to_string(id), id / 2.0);
            c.AppendRecord(r.data());
        }
        // Deleting waits until all records are appended, so no later append can take a freed slot.
        // Fill(10, {3}) therefore leaves 10 physical slots and 9 live records, a difference the
        // tests use to see whether records were copied.
        for (int32_t id : deleted) {
            // The search row carries just the id; its empty name and zero amount match no stored
            // record. A failing ASSERT returns from Fill alone, and the calling test goes on.
            ASSERT_TRUE(c.Find(false, Row(c, id, "", 0).data(), 1, false, 0, nullptr));
            c.DeleteRecord();
        }
    }
    // The table's current definition, as a restructure starts from it.
    TCreateTableDef Current() {
        // Builds the definition from what an open cursor reports. Each field keeps its
        // FieldNumber, and that number is how AlterTable pairs a new field with the old one whose
        // data it takes over; a number beyond the old fields marks a new field.
        TDataCursor c(FDb, "t");
        c.OpenCursor();
        TCreateTableDef def;
        for (int32_t p = 1; p <= c.GetFieldCount(); ++p) {
            TFieldDescriptor f = c.FieldDescAt(p);
            f.MemoryOnly.fill(0);
            def.Fields.push_back(f);
        }
        // Slot 0 is the primary index and is not part of GetIndexCount(), hence the <=. With two
        // secondary indexes the loop fills slots 0, 1 and 2.
        for (int32_t slot = 0; slot <= c.GetIndexCount(); ++slot) {
            def.Indexes[static_cast<size_t>(slot)] = c.GetIndexDesc(slot);
        }
        // The text index sits in a slot of its own outside the counted range, so it has to be
        // fetched separately or the new definition would lack its settings.
        def.Indexes[kTextIndexSlot] = c.GetIndexDesc(kTextIndexSlot);
        def.SecondaryCount = c.GetIndexCount();
        def.LocaleID = c.GetLocaleID();
        def.IndexPageSize = c.GetIndexPageSize();
        def.BlobBlockSize = c.GetBlobBlockSize();
        def.Description = c.GetDescription();
        // Asks for the table's last auto-increment value to be kept. Tests that want another value
        // overwrite this after calling Current().
        def.LastAutoInc = TDataCursor::kKeepLastAutoInc;
        return def;
    }
    // Runs one restructure with a cursor that is never opened here, because AlterTable refuses an
    // open one, and that is exclusive, because it refuses a shared one. A null `losses` means no
    // data-lost routine is set. The cursor must be closed again afterwards.
    void Alter(const TCreateTableDef& def, TLosses* losses = nullptr, bool noBackup = false) {
        TDataCursor c(FDb, "t");
        c.SetExclusive(true);
        if (losses != nullptr) {
            c.SetDataLostCallback(losses, TLosses::Routine);
        }
        c.AlterTable(def, noBackup);
        EXPECT_FALSE(c.Active());
    }
    // Every record in primary order as (id, RecordID) with one text column read as text.
    struct TRow {
        int32_t Id;
        uint32_t RecordID;
        std::vector<uint8_t> Record;
    };
    // Walks the whole table through one index and keeps a copy of each record buffer, so callers
    // can read further fields after the walk. Index 0 is the primary order.
    std::vector<TRow> Rows(TDataCursor& c, uint8_t index = 0) {
        std::vector<TRow> rows;
        c.SetIndexNumber(index);
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        // Any code but TARN_NONE ends the walk, an error as much as the end of the table. A broken
        // index thus shows up as too few rows, which is why callers compare the size.
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            TRow row{0, 0, r};
            // Id is looked up by name, since a restructure may have moved it to another position.
            c.GetFieldData(c.FieldPosition("Id"), r.data(), &row.Id);
            // The RecordID is read from bytes 5 to 8 of the record buffer. That offset is not
            // aligned for a uint32_t, so it is copied rather than read through a pointer.
            std::memcpy(&row.RecordID, r.data() + 5, 4);
            rows.push_back(row);
        }
        return rows;
    }
    // Looks on disk; the in-memory test has to ask FileRegistries() instead.
    bool Exists(const std::string& file) { return std::filesystem::exists(FDir + file); }
    // No table file was left in the private folder.
    bool NoTemporaryTables() {
        // Checks by extension, so other kinds of file may remain in the folder without failing the
        // test. An index backup (.ibk) counts as a leftover here.
        for (const auto& e : std::filesystem::directory_iterator(FDir + "private")) {
            const std::string ext = e.path().extension().string();
            if (ext == ".dat" || ext == ".idx" || ext == ".blb" || ext == ".ibk") {
                ADD_FAILURE() << e.path();
                return false;
            }
        }
        return true;
    }
};

TEST_F(DataCursorRestructureTest, RenamingOnlyUpdatesTheHeader) {
    Fill(10, {3});
    TCreateTableDef def = Current();
    // The field keeps FieldNumber 2, so this is a rename of the old column and not a deletion plus
    // a new field.
    def.Fields[1].Name = "FullName";
    def.Fields[1].Description = "the whole name";
    def.Indexes[1].Name = "ByFullName";
    def.Description = "people";
    def.UserMajor = 3;
    def.LastAutoInc = 77;
    Alter(def);
    // A data backup is made when the records are copied into a new table, so its absence is the
    // first sign that only the header was written.
    EXPECT_FALSE(Exists("t.dbk"));
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    // The deleted slot is still there: no record was copied.
    EXPECT_EQ(c.GetPhysicalRecordCount(), 10);
    EXPECT_EQ(c.GetRecordCount(), 9);
    EXPECT_EQ(c.FieldPosition("FullName"), 2);
    EXPECT_EQ(c.FieldDescAt(2).Description, "the whole name");
    EXPECT_TRUE(c.IndexExists("ByFullName"));
    EXPECT_EQ(c.GetDescription(), "people");
    EXPECT_EQ(c.GetUserMajorVersion(), 3);
    EXPECT_EQ(c.GetLastAutoIncValue(), 77u);
    c.SetIndexName("ByFullName");
    EXPECT_EQ(Rows(c, c.IndexNumber()).size(), 9u);
}

TEST_F(DataCursorRestructureTest, AddingAFieldCopiesEveryRecord) {
    Fill(12, {4, 5});
    TDataCursor before(FDb, "t");
    before.OpenCursor();
    const auto old = Rows(before);
    // Closed before Alter, which needs the table to itself.
    before.CloseCursor();
    TCreateTableDef def = Current();
    TFieldDescriptor score = Field("Score", kFieldInteger);
    // The old table has fields 1 to 3, so 4 matches none of them and makes Score a new field
    // filled from its default. Its place in the vector decides where it goes: here position 2,
    // with Name and Amount moving to 3 and 4.
    score.FieldNumber = 4;
    score.DefaultValue = "7";
    def.Fields.insert(def.Fields.begin() + 1, score);
    Alter(def);
    // The old files are kept as backups; the temporary table went into place.
    EXPECT_TRUE(Exists("t.dbk"));
    EXPECT_TRUE(Exists("t.ibk"));
    EXPECT_TRUE(NoTemporaryTables());

    TDataCursor c(FDb, "t");
    c.OpenCursor();
    ASSERT_EQ(c.GetFieldCount(), 4);
    EXPECT_EQ(c.FieldPosition("Score"), 2);
    for (int32_t p = 1; p <= 4; ++p) {
        // The numbers given in the definition (1, 4, 2, 3) were just links to the old fields; the
        // new table is numbered afresh by position.
        EXPECT_EQ(c.FieldDescAt(p).FieldNumber, p);
    }
    // Twelve slots less the two deleted ones: a copy leaves deleted slots behind, unlike the
    // header update, where they stay.
    EXPECT_EQ(c.GetPhysicalRecordCount(), 10);
    const auto now = Rows(c);
    ASSERT_EQ(now.size(), old.size());
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].Id, old[i].Id);
        // The copy must carry RecordIDs over unchanged, not hand out new ones.
        EXPECT_EQ(now[i].RecordID, old[i].RecordID);
        int32_t s = 0;
        ASSERT_TRUE(c.GetFieldData(2, now[i].Record.data(), &s));
        EXPECT_EQ(s, 7);
        char name[21] = {};
        c.GetFieldData(3, now[i].Record.data(), name);
        EXPECT_EQ(std::string(name), "p" + std::to_string(now[i].Id));
    }
    // The secondary indexes were built with the new field positions.
    c.SetIndexName("ByName");
    EXPECT_EQ(Rows(c, c.IndexNumber()).size(), now.size());
    c.SetIndexName("ByAmount");
    EXPECT_EQ(Rows(c, c.IndexNumber()).size(), now.size());
}

// Copies far larger than the page caches (a restructure, then an optimisation): the new table's
// pages are written as the cache evicts them and at the end, never record by record, and the
// table that comes out is whole.
TEST_F(DataCursorRestructureTest, ACopyLargerThanTheCachesComesOutWhole) {
    auto& settings = Engine().MutableSettings();
    // A full copy of the settings, taken before the limits are lowered, since the engine's
    // settings are shared and not private to this test.
    const TDataEngineSettings saved = settings;
    settings.MaxTableDataBufferSize = 8192;
    settings.MaxTableIndexBufferSize = 32768;
    // Restores the settings in its destructor, so they also come back when an ASSERT leaves the
    // test early.
    struct TRestore {
        TDataEngineSettings& S;
        TDataEngineSettings Saved;
        ~TRestore() { S = Saved; }
    } restore{settings, saved};
    // Three of 6000 records are deleted, one near the start, one in the middle and the very last,
    // which leaves the 5997 expected below.
    Fill(6000, {17, 2500, 6000});
    TCreateTableDef def = Current();
    TFieldDescriptor score = Field("Score", kFieldInteger);
    score.FieldNumber = 4;
    score.DefaultValue = "7";
    def.Fields.push_back(score);
    // Runs the engine's own table check and treats what it logs as findings.
    auto verify = [&](const char* step) {
        std::vector<std::string> log;
        TDataCursor v(FDb, "t");
        v.SetLogCallback(&log, [](void* user, const std::string& line) {
            static_cast<std::vector<std::string>*>(user)->push_back(line);
        });
        EXPECT_TRUE(v.RepairTable(true, false, false, false, false)) << step;
        // The first and last log lines are skipped as framing, and anything between them is a
        // failure. Writing i + 1 < size avoids the wrap-around that size - 1 would give on an
        // empty log.
        for (size_t i = 1; i + 1 < log.size(); ++i) {
            ADD_FAILURE() << step << ": " << log[i];
        }
    };
    Alter(def);
    verify("restructure");
    // Rewriting the table in an index's order makes a new table the same way.
    {
        TDataCursor o(FDb, "t");
        o.SetExclusive(true);
        EXPECT_EQ(o.OptimizeTable("ByName", true, false), 5997);
    }
    verify("optimize");
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 5997);
    const auto rows = Rows(c);
    ASSERT_EQ(rows.size(), 5997u);
    int32_t expected = 1;
    for (const TRow& row : rows) {
        // Steps over the two gaps: after id 16 `expected` is 17 and is raised to 18 before the
        // comparison. Id 6000 needs no step, since the walk simply ends at 5999. The gaps are not
        // adjacent, so one step at a time is enough.
        expected += (expected == 17 || expected == 2500) ? 1 : 0;
        ASSERT_EQ(row.Id, expected);
        ++expected;
    }
    for (const char* index : {"ByName", "ByAmount"}) {
        c.SetIndexName(index);
        EXPECT_EQ(Rows(c, c.IndexNumber()).size(), 5997u) << index;
    }
}

TEST_F(DataCursorRestructureTest, RemovingAndReorderingFieldsReportsEachDeletion) {
    Fill(5);
    TCreateTableDef def = Current();
    // Amount first, then Id; Name goes with its index.
    def.Fields = {def.Fields[2], def.Fields[0]};
    // Secondary indexes fill the slots from 1 to SecondaryCount without a gap, so ByAmount moves
    // down into the place of ByName. Its descriptor still names the old field number, though
    // Amount now stands first.
    def.Indexes[1] = def.Indexes[2];
    def.Indexes[2] = {};
    def.SecondaryCount = 1;
    TLosses losses;
    Alter(def, &losses);
    // The loss is reported per record and not once per field: five records, five reports.
    ASSERT_EQ(losses.Seen.size(), 5u);
    for (const auto& l : losses.Seen) {
        EXPECT_EQ(l.Cause, TDataCursor::dlFieldDeletion);
        EXPECT_EQ(l.Context, "Name");
    }
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    ASSERT_EQ(c.GetFieldCount(), 2);
    EXPECT_EQ(c.FieldPosition("Amount"), 1);
    EXPECT_EQ(c.GetIndexCount(), 1);
    for (const auto& row : Rows(c)) {
        double amount = 0;
        c.GetFieldData(1, row.Record.data(), &amount);
        // Proves that values followed their fields to the new positions: id 3 must still have 1.5.
        EXPECT_DOUBLE_EQ(amount, row.Id / 2.0);
    }
    c.SetIndexName("ByAmount");
    EXPECT_EQ(Rows(c, c.IndexNumber()).front().Id, 5);  // descending
}

TEST_F(DataCursorRestructureTest, StopAskingSilencesLaterLosses) {
    Fill(6);
    TCreateTableDef def = Current();
    def.Fields.pop_back();
    // The index on the dropped Amount field has to go as well, or the definition would be refused
    // as invalid.
    def.Indexes[2] = {};
    def.SecondaryCount = 1;
    TLosses losses;
    losses.StopAskingAt = 2;
    Alter(def, &losses);
    // All six records lose their Amount, but the second report sets stop-asking, so the remaining
    // four go by unreported while the copy runs on to the end.
    EXPECT_EQ(losses.Seen.size(), 2u);
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 6);
}

TEST_F(DataCursorRestructureTest, ConversionsCutOrReportValues) {
    TDataCursor t(FDb, "t");
    TCreateTableDef people = People();
    t.CreateTable(people);
    t.OpenCursor(true);
    const char* names[] = {"12", "abc", "345678", "x9"};
    for (int32_t id = 1; id <= 4; ++id) {
        auto r = Row(t, id, names[id - 1], id);
        t.AppendRecord(r.data());
    }
    t.CloseCursor();

    // A shorter string: cut without reports.
    TCreateTableDef shorter = Current();
    shorter.Fields[1].DeclaredSize = 4;
    // Cleared so that the size belonging to the old length is not handed over together with the
    // new DeclaredSize.
    shorter.Fields[1].DataSize = 0;
    TLosses none;
    Alter(shorter, &none);
    EXPECT_TRUE(none.Seen.empty());
    {
        TDataCursor c(FDb, "t");
        c.OpenCursor();
        const auto rows = Rows(c);
        char name[8] = {};
        // Row 2 is id 3, whose "345678" is cut to the four characters that fit.
        c.GetFieldData(2, rows[2].Record.data(), name);
        EXPECT_EQ(std::string(name), "3456");
    }

    // To INTEGER with a default: values that are no numbers keep the default.
    TCreateTableDef numbers = Current();
    numbers.Fields[1] = Field("Name", kFieldInteger);
    // Field() builds a fresh descriptor, so it is tied back to the old Name column by hand.
    // Without the link it would count as a new field and nothing would be converted.
    numbers.Fields[1].FieldNumber = 2;
    numbers.Fields[1].DefaultValue = "-1";
    numbers.Indexes[1] = {};
    // ByName is dropped and ByAmount takes slot 1, keeping the secondary slots without gaps.
    numbers.Indexes[1] = numbers.Indexes[2];
    numbers.Indexes[2] = {};
    numbers.SecondaryCount = 1;
    TLosses losses;
    Alter(numbers, &losses);
    // "abc" and "x9" are the two values that do not convert.
    ASSERT_EQ(losses.Seen.size(), 2u);
    EXPECT_EQ(losses.Seen[0].Cause, TDataCursor::dlFieldConversion);
    EXPECT_EQ(losses.Seen[0].Context, "Name");
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    // Id 3 gives 3456 and not 345678, because the earlier restructure had already cut the string.
    // The two -1 values are the field's default.
    const int32_t expected[] = {12, -1, 3456, -1};
    const auto rows = Rows(c);
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        int32_t v = 0;
        ASSERT_TRUE(c.GetFieldData(2, rows[i].Record.data(), &v));
        EXPECT_EQ(v, expected[i]);
    }
}

TEST_F(DataCursorRestructureTest, AStoppedOrFailedCopyLeavesTheTableAsItWas) {
    Fill(8, {2});
    // Whole file contents are kept, so that even a change to a header byte would be noticed
    // afterwards.
    const auto data = ReadAll(FDir + "t.dat");
    const auto index = ReadAll(FDir + "t.idx");
    TCreateTableDef def = Current();
    def.Fields.pop_back();
    def.Indexes[2] = {};
    def.SecondaryCount = 1;
    TLosses stop;
    stop.StopAt = 3;
    Alter(def, &stop);
    // Seven live records would each report the lost Amount; the third answer ends the copy, and no
    // further report may follow it.
    EXPECT_EQ(stop.Seen.size(), 3u);
    EXPECT_EQ(ReadAll(FDir + "t.dat"), data);
    EXPECT_EQ(ReadAll(FDir + "t.idx"), index);
    EXPECT_FALSE(Exists("t.dbk"));
    EXPECT_TRUE(NoTemporaryTables());

    // An error of the routine passes on; the old table is untouched.
    TLosses refuse;
    refuse.Throw = true;
    TDataCursor c(FDb, "t");
    c.SetExclusive(true);
    c.SetDataLostCallback(&refuse, TLosses::Routine);
    EXPECT_THROW(c.AlterTable(def, false), std::runtime_error);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(ReadAll(FDir + "t.dat"), data);
    // The same cursor is used again, showing that a failed AlterTable leaves it closed but usable.
    c.OpenCursor();
    EXPECT_EQ(c.GetFieldCount(), 3);
    EXPECT_EQ(Rows(c).size(), 7u);
}

TEST_F(DataCursorRestructureTest, AUniqueIndexOverDuplicatesLosesTheRepeats) {
    Fill(6);
    {
        // Two records share a name.
        TDataCursor c(FDb, "t");
        c.OpenCursor(true);
        // Id 7 repeats the name of id 2. Ids 1 to 6 are already in the index when it comes, so it
        // is the record that gets refused.
        auto r = Row(c, 7, "p2", 9);
        c.AppendRecord(r.data());
    }
    TCreateTableDef def = Current();
    def.Indexes[3] = IndexOn("UniqueName", {2}, true);
    def.SecondaryCount = 3;
    TLosses losses;
    // With noBackup set, neither the index file nor the data file may leave a backup behind.
    Alter(def, &losses, true);
    ASSERT_EQ(losses.Seen.size(), 1u);
    EXPECT_EQ(losses.Seen[0].Cause, TDataCursor::dlKeyViolation);
    EXPECT_EQ(losses.Seen[0].Context, "UniqueName");
    EXPECT_FALSE(Exists("t.ibk"));
    EXPECT_FALSE(Exists("t.dbk"));

    TDataCursor c(FDb, "t");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 6);
    EXPECT_EQ(c.GetIndexCount(), 3);
    // Every index holds exactly the records that stayed.
    for (uint8_t n = 0; n <= 3; ++n) {
        // Only UniqueName refuses record 7, yet it must vanish from the primary index, ByName and
        // ByAmount too; an entry left there would point to a record that is gone.
        const auto rows = Rows(c, n);
        EXPECT_EQ(rows.size(), 6u) << int(n);
        for (const auto& row : rows) {
            EXPECT_NE(row.Id, 7);
        }
    }
}

TEST_F(DataCursorRestructureTest, AStoppedIndexRebuildPutsTheIndexesBack) {
    Fill(6);
    {
        TDataCursor c(FDb, "t");
        c.OpenCursor(true);
        auto r = Row(c, 7, "p2", 9);
        c.AppendRecord(r.data());
        r = Row(c, 8, "p3", 10);
        c.AppendRecord(r.data());
    }
    const auto index = ReadAll(FDir + "t.idx");
    TCreateTableDef def = Current();
    // Same slot, name and column as before; the index merely becomes unique, which ids 7 and 8
    // with their repeated "p2" and "p3" do not allow.
    def.Indexes[1] = IndexOn("ByName", {2}, true);
    TLosses stop;
    // The first repeat is let go, the second stops: the first stays in the table too.
    stop.StopAt = 2;
    Alter(def, &stop);
    EXPECT_EQ(stop.Seen.size(), 2u);
    EXPECT_EQ(ReadAll(FDir + "t.idx"), index);
    // A routine that raises: the error passes on, and the indexes come back as well.
    TLosses refuse;
    refuse.Throw = true;
    {
        TDataCursor c(FDb, "t");
        c.SetExclusive(true);
        c.SetDataLostCallback(&refuse, TLosses::Routine);
        // The very first report throws, so this stops the rebuild one repeat earlier than the run
        // above.
        EXPECT_THROW(c.AlterTable(def, false), std::runtime_error);
    }
    EXPECT_EQ(ReadAll(FDir + "t.idx"), index);
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    // The old definition is back along with the old entries: ByName is not unique and holds both
    // repeats, so each of the three indexes lists all 8 records.
    EXPECT_FALSE(c.IsIndexUnique(1));
    EXPECT_EQ(c.GetRecordCount(), 8);
    for (uint8_t n = 0; n <= 2; ++n) {
        EXPECT_EQ(Rows(c, n).size(), 8u);
    }
}

TEST_F(DataCursorRestructureTest, DroppingAnIndexAndChangingTextSettingsRebuildsInPlace) {
    Engine().MutableSettings().CreateTempTablesInDatabase = true;
    Fill(5, {1});
    TCreateTableDef def = Current();
    def.Indexes[2] = {};
    def.SecondaryCount = 1;
    // Adds Name (field 2) to the text index, which changes index settings but no record layout.
    def.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
    Alter(def);
    // An index backup without a data backup is the mark of a rebuild in place: the index file was
    // replaced and the data file stayed.
    EXPECT_TRUE(Exists("t.ibk"));
    EXPECT_FALSE(Exists("t.dbk"));
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    // Still 5 slots with one record deleted, so the records were not copied.
    EXPECT_EQ(c.GetPhysicalRecordCount(), 5);
    EXPECT_EQ(c.GetIndexCount(), 1);
    EXPECT_FALSE(c.IndexExists("ByAmount"));
    EXPECT_TRUE(c.IsTextIndexField(2));
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    int32_t live = 0;
    // Goes by physical slot, not by index, because VerifyTextEntries takes the record's number.
    // The read returns false for the deleted slot, leaving 4 of 5 to verify.
    for (int32_t n = 1; n <= c.GetPhysicalRecordCount(); ++n) {
        if (c.ReadRecordByNumber(n, r.data())) {
            EXPECT_TRUE(c.VerifyTextEntries(r.data(), n)) << n;
            ++live;
        }
    }
    EXPECT_EQ(live, 4);
}

TEST_F(DataCursorRestructureTest, EncryptingRebuildsTheTable) {
    Fill(4);
    TCreateTableDef def = Current();
    def.Encrypted = true;
    def.Password = "secret";
    Alter(def, nullptr, true);
    EXPECT_FALSE(Exists("t.dbk"));
    // The password was the operation's only: a new session must be given it.
    EXPECT_FALSE(FSession->HasPassword("secret"));
    const auto bytes = ReadAll(FDir + "t.dat");
    const std::string text(bytes.begin(), bytes.end());
    // A stored name must no longer be found as plain text anywhere in the data file.
    EXPECT_EQ(text.find("p3"), std::string::npos);
    FSession->AddPassword("secret");
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    EXPECT_TRUE(c.IsEncrypted());
    EXPECT_EQ(Rows(c).size(), 4u);
}

// Id, a memo and an integer N; N is NULL in the records of even ids, and the memo holds
// "note <id>" in every record but id 3.
class DataCursorRestructureBlobTest : public DataCursorRestructureTest {
protected:
    // `ns` is indexed by id - 1 and needs an entry for each odd id up to `count`; entries for even
    // ids are placeholders that are never read.
    void FillNotes(int32_t count, const std::vector<int32_t>& ns) {
        TDataCursor c(FDb, "t");
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Note", kFieldBlob, 0, kSubtypeMemo),
                      Field("N", kFieldInteger)};
        def.Indexes[0] = IndexOn("", {1}, true);
        c.CreateTable(def);
        c.OpenCursor(true);
        for (int32_t id = 1; id <= count; ++id) {
            std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
            // Fields that are not set after this stay NULL, which is how even ids get a NULL N and
            // id 3 a NULL memo.
            c.InitRecord(r.data());
            c.SetFieldData(1, r.data(), &id);
            if (id % 2 == 1) {
                c.SetFieldData(3, r.data(), &ns[static_cast<size_t>(id - 1)]);
            }
            if (id != 3) {
                const std::string note = "note " + std::to_string(id);
                // The blob must be open before PutBlob. Mode 2 is used for writing here, and mode
                // 1 for reading in the test below.
                c.OpenBlob(2, r.data(), 2);
                c.PutBlob(2, r.data(), 0, note.data(), static_cast<int32_t>(note.size()));
            }
            c.AppendRecord(r.data());
            // Comes after AppendRecord, which still needs the open blob, and before the record
            // buffer goes out of scope.
            c.FreeAllBlobs(true);
        }
    }
};

TEST_F(DataCursorRestructureBlobTest, ACopyCarriesBlobsAndNumbersNullAutoIncFields) {
    FillNotes(4, {5, 0, 9, 0});
    TCreateTableDef def = Current();
    def.Fields[2].SubType = kSubtypeAutoInc;
    def.LastAutoInc = 3;
    Alter(def);
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    // Counting starts from LastAutoInc 3. Id 1 brings 5 and raises the counter to 5, id 2 is NULL
    // and gets 6, id 3 brings 9, and id 4 gets 10. Values already present are kept, and the
    // counter follows the highest one.
    const int32_t expected[] = {5, 6, 9, 10};
    const auto rows = Rows(c);
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        // A copy, because the blob calls need a record buffer they can modify and `rows` is const.
        auto r = rows[i].Record;
        int32_t n = 0;
        ASSERT_TRUE(c.GetFieldData(3, r.data(), &n));
        EXPECT_EQ(n, expected[i]);
        if (rows[i].Id == 3) {
            EXPECT_TRUE(c.IsFieldNull(2, r.data()));
            continue;
        }
        const int32_t size = c.OpenBlob(2, r.data(), 1);
        std::string note(static_cast<size_t>(size), '\0');
        c.GetBlob(2, r.data(), 0, note.data(), size);
        c.FreeBlob(2, r.data());
        EXPECT_EQ(note, "note " + std::to_string(rows[i].Id));
    }
    EXPECT_EQ(c.GetLastAutoIncValue(), 10u);
}

TEST_F(DataCursorRestructureBlobTest, ACopyReportsUnconvertibleBlobsAndRefusedRecords) {
    FillNotes(5, {1, 0, 1, 0, 2});
    TCreateTableDef def = Current();
    // The memo becomes a string field without a default. "note 1" would fit into 10 characters,
    // but a blob is not converted to a string, so each memo is reported and the field ends up
    // NULL.
    def.Fields[1] = Field("Note", kFieldString, 10);
    def.Fields[1].FieldNumber = 2;
    def.Indexes[1] = IndexOn("UniqueN", {3}, true);
    def.SecondaryCount = 1;
    def.LastAutoInc = 100;
    TLosses losses;
    Alter(def, &losses, true);
    // Per record in slot order: its memo (not for id 3), then the repeated N of id 3, and the
    // NULL N of id 4 (id 2's NULL went in first).
    std::vector<std::pair<int32_t, std::string>> seen;
    for (const auto& l : losses.Seen) {
        seen.emplace_back(l.Cause, l.Context);
    }
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {TDataCursor::dlFieldConversion, "Note"}, {TDataCursor::dlFieldConversion, "Note"},
        {TDataCursor::dlKeyViolation, "UniqueN"}, {TDataCursor::dlFieldConversion, "Note"},
        {TDataCursor::dlKeyViolation, "UniqueN"}, {TDataCursor::dlFieldConversion, "Note"}};
    // The order matters as well as the content. Id 4 reports its memo first and its key second, so
    // fields are converted before the record is offered to the indexes.
    EXPECT_EQ(seen, expected);
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    std::vector<int32_t> ids;
    for (const auto& row : Rows(c)) {
        ids.push_back(row.Id);
        EXPECT_TRUE(c.IsFieldNull(2, row.Record.data()));
    }
    // N is 1, NULL, 1, NULL, 2. Ids 3 and 4 repeat keys already present, as a NULL counts as a key
    // like any other in this unique index.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 5}));
    // The requested value is above any the copied records reached.
    EXPECT_EQ(c.GetLastAutoIncValue(), 100u);
}

TEST_F(DataCursorRestructureTest, AnInMemoryTableIsNeverBackedUp) {
    TDataDirectory* mem = FSession->OpenDataDir("Memory", "", false, false, false);
    {
        TDataCursor c(mem, "t");
        c.CreateTable(People());
        c.OpenCursor(true);
        for (int32_t id = 1; id <= 3; ++id) {
            auto r = Row(c, id, "m" + std::to_string(id), id);
            c.AppendRecord(r.data());
        }
        c.CloseCursor();
        // Starts from People() because Current() reads the table in FDb, not the one in memory.
        TCreateTableDef def = People();
        def.Fields.push_back(Field("Extra", kFieldInteger));
        def.Fields.back().FieldNumber = 4;
        c.SetExclusive(true);
        // Backups are not switched off here, so their absence below comes from the table being in
        // memory.
        c.AlterTable(def, false);
        EXPECT_TRUE(FileRegistries().FileExists(mem->Path() + "t.dat", true));
        for (const char* ext : {".dbk", ".ibk", ".bbk"}) {
            EXPECT_FALSE(FileRegistries().FileExists(mem->Path() + "t" + ext, true)) << ext;
        }
        TStringList names;
        mem->GetTableNames(names);
        // Other tests' in-memory tables may be listed; no temporary table is left.
        EXPECT_EQ(std::count(names.begin(), names.end(), "t"), 1);
        for (const std::string& name : names) {
            // A leading digit is taken as the mark of a temporary table's name. The cast is needed
            // because isdigit is undefined for negative char values.
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(name[0]))) << name;
        }
        c.OpenCursor();
        EXPECT_EQ(c.GetFieldCount(), 4);
        EXPECT_EQ(Rows(c).size(), 3u);
        // The in-memory database outlives the test.
        c.CloseCursor();
        c.DeleteTable();
    }
    EXPECT_TRUE(NoTemporaryTables());
    FSession->CloseDataDir(mem);
}

TEST_F(DataCursorRestructureTest, RefusesAnOpenSharedOrReadOnlyCursor) {
    Fill(2);
    const TCreateTableDef def = Current();
    TDataCursor c(FDb, "t");
    // Each refusal below is provoked by one condition at a time: open, then shared, then
    // read-only. The earlier condition is undone first, so each error code can be traced to its
    // cause.
    c.OpenCursor(true);
    ExpectCode(TARN_TABLEOPEN, [&] { c.AlterTable(def, false); });
    c.CloseCursor();
    c.SetExclusive(false);
    ExpectCode(TARN_NEEDEXCLACCESS, [&] { c.AlterTable(def, false); });
    c.SetExclusive(true);
    c.SetReadOnly(true);
    ExpectCode(TARN_OSEACCES, [&] { c.AlterTable(def, false); });
    // The definition is validated as a new table's before the table is touched.
    c.SetReadOnly(false);
    TCreateTableDef empty = def;
    empty.Fields.clear();
    ExpectCode(TARN_FLDLIMIT, [&] { c.AlterTable(empty, false); });
    TCreateTableDef lostField = def;
    // Amount is removed while ByAmount still refers to it, which makes the index descriptor
    // invalid.
    lostField.Fields.pop_back();
    ExpectCode(TARN_INVALIDIDXDESC, [&] { c.AlterTable(lostField, false); });
    EXPECT_FALSE(c.Active());
}

// A fuel log of 10,000 rows (100 objects, 100 readings each) whose non-unique index on
// ObjectID;CurrUnits gains the Date column, by a restructure and by dropping and creating the
// index again. The table is encrypted, so its record walks read through the page cache: the
// data file's read-ahead then asks about the cursor's remembered index page, which by then
// belongs to another index or is free and is no longer cached. That question must not load
// the page as one of the new index's.
TEST_F(DataCursorRestructureTest, WideningASecondaryIndexOverManyRecordsRebuildsItWhole) {
    FSession->AddPassword("secret");
    for (const bool byRestructure : {true, false}) {
        SCOPED_TRACE(byRestructure ? "restructure" : "drop and create");
        {
            TCreateTableDef def;
            def.Fields = {Field("FuelID", kFieldInteger, 0, kSubtypeAutoInc),
                          Field("ObjectID", kFieldInteger), Field("Date", kFieldDate),
                          Field("CurrUnits", kFieldFloat), Field("Comments", kFieldString, 250)};
            def.Indexes[0] = IndexOn("", {1}, true);
            def.Indexes[1] = IndexOn("ImpIndex", {2, 4}, false);
            def.SecondaryCount = 1;
            def.Encrypted = true;
            def.Password = "secret";
            // The second round creates "t" over the table left by the first.
            def.Overwrite = true;
            TDataCursor c(FDb, "t");
            c.CreateTable(def);
            c.OpenCursor(true);
            std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
            for (int32_t object = 1; object <= 100; ++object) {
                for (int32_t reading = 1; reading <= 100; ++reading) {
                    c.InitRecord(r.data());
                    // The date offset runs through 0 to 27 and starts again, so dates do not rise
                    // along with the readings: reading 27 has offset 27, reading 28 has offset 0.
                    const int32_t day = 737425 + reading % 28;
                    // Units differ for each reading of an object, so ObjectID and CurrUnits
                    // already identify a row. Adding Date widens the keys without changing their
                    // order.
                    const double units = 1000.0 * reading;
                    c.SetFieldData(2, r.data(), &object);
                    c.SetFieldData(3, r.data(), &day);
                    c.SetFieldData(4, r.data(), &units);
                    c.AppendRecord(r.data());
                }
            }
        }
        const TIndexDescriptor widened = IndexOn("ImpIndex", {2, 4, 3}, false);
        if (byRestructure) {
            TCreateTableDef def = Current();
            def.Password = "secret";
            def.Indexes[1] = widened;
            Alter(def, nullptr, true);
        } else {
            TDataCursor c(FDb, "t");
            c.SetExclusive(true);
            // Dropping and adding an index work on an open cursor, whereas AlterTable in the other
            // branch needs a closed one.
            c.OpenCursor(true);
            c.DeleteIndex("ImpIndex");
            c.AddSecondaryIndex(widened, false);
        }
        TDataCursor c(FDb, "t");
        c.OpenCursor();
        EXPECT_EQ(c.GetRecordCount(), 10000);
        c.SetIndexNumber(1);
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        int32_t count = 0;
        // The parts stand in the index's column order (object, units, date), so comparing tuples
        // matches comparing keys. The zero start lies below the first key, whose object is 1.
        std::tuple<int32_t, double, int32_t> last{0, 0, 0};
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            std::tuple<int32_t, double, int32_t> key{0, 0, 0};
            c.GetFieldData(2, r.data(), &std::get<0>(key));
            c.GetFieldData(4, r.data(), &std::get<1>(key));
            c.GetFieldData(3, r.data(), &std::get<2>(key));
            EXPECT_LE(last, key);
            last = key;
            ++count;
        }
        // Counted by walking the rebuilt index, so a lost or doubled entry shows here even when
        // GetRecordCount() is right.
        EXPECT_EQ(count, 10000);
    }
}


// The private folder may be the data folder itself, written another way (here with the other
// delimiter, as a folder without its trailing one becomes): the index backup is then the table's
// own ".ibk", made once and kept, whatever case or data extension the table was opened by (the
// second round finds the first round's "t.ibk" ignoring case and writes over it).
TEST_F(DataCursorRestructureTest, AnIndexRebuildWithThePrivateFolderInTheDataFolderKeepsItsBackup) {
    FSession->SetPrivateDir(FDir.substr(0, FDir.size() - 1));
    // The two paths must differ as text, or the test would not cover one folder written in two
    // ways.
    ASSERT_NE(FSession->GetPrivateDir(), FDb->Path());
    for (const char* name : {"t", "T.DAT"}) {
        SCOPED_TRACE(name);
        // The table files are removed but "t.ibk" is left, so the second round meets the backup of
        // the first.
        std::filesystem::remove(FDir + "t.dat");
        std::filesystem::remove(FDir + "t.idx");
        Fill(4);
        const auto index = ReadAll(FDir + "t.idx");
        TCreateTableDef def = Current();
        // Drops the primary index's definition and ByAmount, leaving ByName in slot 1 as the one
        // secondary index.
        def.Indexes[0] = {};
        def.Indexes[2] = {};
        def.SecondaryCount = 1;
        {
            TDataCursor c(FDb, name);
            c.SetExclusive(true);
            c.AlterTable(def, false);
        }
        // The backup must hold the index as it was before the change, not the rebuilt one.
        EXPECT_EQ(ReadAll(FDir + "t.ibk"), index);
        for (const auto& e : std::filesystem::directory_iterator(FDir)) {
            const std::string file = e.path().filename().string();
            // Anything beyond the table's two files, its index backup, the private subfolder and
            // the lock file is a leftover or a backup under a wrong name.
            EXPECT_TRUE(file == "t.dat" || file == "t.idx" || file == "t.ibk" ||
                        file == "private" || file == "tarn.lck")
                << file;
        }
        TDataCursor c(FDb, "t");
        c.OpenCursor();
        EXPECT_EQ(c.GetIndexCount(), 1);
        EXPECT_FALSE(c.IndexExists("ByAmount"));
        // The definition no longer has the primary index on Id, so the rows are walked by record
        // number to show that all four are still there.
        EXPECT_EQ(Rows(c, kRecordNumberOrder).size(), 4u);
    }
}

}  // namespace
}  // namespace tarn
