// RepairTable: a sound table verifies clean; damage written into the files is reported in
// verify mode with its text and mended in repair mode, after which the table verifies clean,
// its records read back and every index walks over all of them; random damage never crashes.

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {

namespace {

// Builds a small table on disk, alters bytes at known offsets in its .dat, .idx and .blb files,
// and checks what RepairTable reports and leaves behind. Most tests call MakeTable, damage a file
// through Patch or PatchI32, then let ExpectMended verify, repair, verify again and read the table
// through its indexes. Run points a cursor's callbacks at a TRun, which gathers the log lines and
// progress steps of that one call. MakeTable must come first, because the record and field offsets
// rest on FRecordLength and FOffsets, which it fills. Loops over fixed cases call TearDown and
// SetUp after each case, while the random test rewrites the files from saved copies.
struct TRun {
    bool Result = false;
    // Log lines between the start and end lines.
    std::vector<std::string> Log;
    // Step text and percentage in the order reported; one step can appear several times, as
    // "Verifying headers" does with 0 and 100.
    std::vector<std::pair<std::string, uint16_t>> Steps;
    // The start and end lines, which Run takes out of Log. Both stay empty if fewer than two lines
    // were logged.
    std::string First;
    std::string Last;
};

// `user` must be the TRun given to SetLogCallback. Start and end lines land in Log too, until Run
// removes them.
void CollectLog(void* user, const std::string& line) {
    static_cast<TRun*>(user)->Log.push_back(line);
}
void CollectStep(void* user, const std::string& step, uint16_t percent) {
    static_cast<TRun*>(user)->Steps.emplace_back(step, percent);
}

// Compares whole lines, so a message with an added ", error fixed" does not match the plain one.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Text(size_t n, char c) {
    return std::string(n, c);
}

}  // namespace

// Fixture that knows the byte layout of the three table files, so a test can damage one exact
// field and work out the value a repair must leave there.
class DataCursorRepairTest : public DataCursorTest {
protected:
    // Counts physical slots. MakeTable deletes one record, so the live count is kRecords - 1 = 5.
    static constexpr int kRecords = 6;
    // Each block holds 18 bytes of header and 494 of data, so a 1200-byte note fills blocks with
    // 494, 494 and 212 bytes.
    static constexpr int32_t kBlockSize = 512;
    static constexpr size_t kNoteLength = 1200;  // three blocks of 494 data bytes

    // People plus Notes (MEMO) and Seq (AUTOINC); records with ids 10, 20, ... each with a
    // note of three blocks; record 3 deleted.
    void MakeTable() {
        TDataCursor c(FDb, "t");
        TCreateTableDef def = People();
        def.Fields.push_back(Field("Notes", kFieldBlob, 0, kSubtypeMemo));
        def.Fields.push_back(Field("Seq", kFieldInteger, 0, kSubtypeAutoInc));
        def.BlobBlockSize = kBlockSize;
        c.CreateTable(def);
        c.OpenCursor(true);
        FRecordLength = c.GetRecordSize();
        // Field numbers start at 1, so FOffsets[0] stays unused.
        for (int32_t i = 1; i <= 5; ++i) {
            FOffsets[i] = c.GetFieldDesc(i)->Offset;
        }
        for (int32_t i = 1; i <= kRecords; ++i) {
            // Row i gets Id i * 10 and a name from i % 3, so names repeat: rows 1 and 4 are both
            // "name1".
            auto r = Row(c, i * 10, "name" + std::to_string(i % 3), i * 1.5);
            // The note goes into the row buffer before AppendRecord, so that it is stored with the
            // record, and the buffer's BLOB is freed only afterwards.
            c.OpenBlob(4, r.data(), 2);
            const std::string note = Text(kNoteLength, static_cast<char>('a' + i));
            c.PutBlob(4, r.data(), 0, note.data(), static_cast<int32_t>(note.size()));
            c.AppendRecord(r.data());
            c.FreeBlob(4, r.data());
        }
        std::vector<uint8_t> r(static_cast<size_t>(FRecordLength));
        // Id 30 is physical record 3. Its slot stays in the file, which gives the repairs a
        // deleted record to deal with among live ones.
        ASSERT_TRUE(c.Find(false, Row(c, 30, "", 0).data(), 1, false, 0, r.data()));
        c.DeleteRecord();
        c.CloseCursor();
    }

    // Runs RepairTable on a cursor that is never opened, since an open one is refused with
    // TARN_TABLEOPEN. The arguments here are ordered verify, force, adopt, while RepairTable takes
    // adopt second and force last.
    TRun Run(bool verifyOnly, bool force = false, bool adopt = false) {
        TRun run;
        TDataCursor c(FDb, "t");
        c.SetLogCallback(&run, CollectLog);
        c.SetStepProgressCallback(&run, CollectStep);
        run.Result = c.RepairTable(verifyOnly, adopt, false, false, force);
        EXPECT_GE(run.Log.size(), 2u);
        // EXPECT_GE does not stop the function, so this guard keeps front, back and the iterator
        // range valid when the log is too short.
        if (run.Log.size() >= 2) {
            run.First = run.Log.front();
            run.Last = run.Log.back();
            run.Log = std::vector<std::string>(run.Log.begin() + 1, run.Log.end() - 1);
        }
        return run;
    }

    // Records follow a 512-byte header and five field descriptors of 768 bytes, so record 1 starts
    // at 4352 and record 2 at 4352 + FRecordLength. `n` counts from 1 and includes deleted slots.
    // A table with another number of fields needs another offset.
    int64_t RecordAt(int32_t n) const {
        return 512 + 768 * 5 + static_cast<int64_t>(n - 1) * FRecordLength;
    }
    // Blocks count from 1 after a 512-byte header: block 1 is at 512 and block 3 at 1536.
    static int64_t BlockAt(int32_t n) { return 512 + static_cast<int64_t>(n - 1) * kBlockSize; }
    void Patch(const std::string& ext, int64_t at, const std::vector<uint8_t>& bytes) {
        // Opening for both input and output keeps the rest of the file; output alone would
        // truncate it. The stream closes on return, so the bytes are written before the next
        // cursor opens the table.
        std::fstream f(FDir + "t" + ext, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(at);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    // Writes four bytes, lowest first: 5000 becomes 88 13 00 00.
    void PatchI32(const std::string& ext, int64_t at, int32_t v) {
        std::vector<uint8_t> b(4);
        PutI32(b.data(), v);
        Patch(ext, at, b);
    }
    // Reads the file anew on each call, so it sees what a repair left on disk. `at` + 4 must not
    // pass the end of the file.
    int32_t ReadI32(const std::string& ext, int64_t at) {
        const auto bytes = ReadAll(FDir + "t" + ext);
        return GetI32(bytes.data() + at);
    }
    // The first BLOB block of record n's note.
    int32_t FirstBlock(int32_t n) { return ReadI32(".dat", RecordAt(n) + FOffsets[4] + 1); }

    // Every index walks over `count` records, which read back with their notes.
    void ExpectReadable(int64_t count) {
        TDataCursor c(FDb, "t");
        c.OpenCursor();
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        for (uint8_t index = 0; index <= 2; ++index) {
            SCOPED_TRACE(static_cast<int>(index));
            c.SetIndexNumber(index);
            c.SetToBegin();
            int64_t seen = 0;
            // The bound stops the walk at count + 1 records, so an index whose pages lead back to
            // themselves fails the count check instead of looping forever.
            while (c.GetNextRecord(r.data()) == TARN_NONE && seen <= count) {
                ++seen;
                const int32_t size = c.OpenBlob(4, r.data(), 1);
                // Accepts a whole note or an empty one, the latter for a record whose BLOB
                // reference was cleared. A note cut short fails here.
                EXPECT_TRUE(size == 0 || size == static_cast<int32_t>(kNoteLength));
                c.FreeBlob(4, r.data());
            }
            EXPECT_EQ(seen, count);
            EXPECT_EQ(c.GetRecordCount(), count);
        }
        c.CloseCursor();
    }

    // Verify reports `lines`, repair reports them with ", error fixed" (or `repaired`), and the
    // repaired table verifies clean.
    void ExpectMended(const std::vector<std::string>& lines, std::vector<std::string> repaired = {},
                      int64_t liveAfter = kRecords - 1) {
        const TRun verify = Run(true);
        EXPECT_FALSE(verify.Result);
        for (const std::string& line : lines) {
            EXPECT_TRUE(Contains(verify.Log, line)) << line;
        }
        if (repaired.empty()) {
            for (const std::string& line : lines) {
                repaired.push_back(line + ", error fixed");
            }
        }
        const TRun repair = Run(false);
        // A repair that found faults returns false even though it mended them; only the verify
        // that follows shows whether the mending worked.
        EXPECT_FALSE(repair.Result);
        for (const std::string& line : repaired) {
            EXPECT_TRUE(Contains(repair.Log, line)) << line;
        }
        const TRun again = Run(true);
        EXPECT_TRUE(again.Result);
        // The message is evaluated only when the check fails, that is when Log has a line, so
        // front() is never called on an empty log.
        EXPECT_TRUE(again.Log.empty()) << again.Log.front();
        ExpectReadable(liveAfter);
    }

    // Both are set by MakeTable. Before that FRecordLength is 0 and RecordAt gives the same offset
    // for every record.
    int32_t FRecordLength = 0;
    int32_t FOffsets[6] = {};
};

TEST_F(DataCursorRepairTest, SoundTableVerifiesCleanAndVerifyWritesNothing) {
    MakeTable();
    const auto dat = ReadAll(FDir + "t.dat");
    const auto idx = ReadAll(FDir + "t.idx");
    const auto blb = ReadAll(FDir + "t.blb");
    const TRun verify = Run(true);
    EXPECT_TRUE(verify.Result);
    EXPECT_TRUE(verify.Log.empty());
    EXPECT_EQ(verify.First.rfind("Verification of table t started at ", 0), 0u) << verify.First;
    EXPECT_EQ(verify.Last.rfind("Verification of table t completed at ", 0), 0u) << verify.Last;
    const std::vector<std::pair<std::string, uint16_t>> firstSteps = {{"Verifying headers", 0},
                                                                      {"Verifying headers", 100}};
    ASSERT_GE(verify.Steps.size(), 2u);
    EXPECT_EQ(std::vector(verify.Steps.begin(), verify.Steps.begin() + 2), firstSteps);
    for (const char* step : {"Verifying record, index, and BLOB data", "Verifying index data"}) {
        EXPECT_NE(std::find(verify.Steps.begin(), verify.Steps.end(),
                            std::pair<std::string, uint16_t>(step, 100)),
                  verify.Steps.end())
            << step;
    }
    EXPECT_EQ(ReadAll(FDir + "t.dat"), dat);
    EXPECT_EQ(ReadAll(FDir + "t.idx"), idx);
    EXPECT_EQ(ReadAll(FDir + "t.blb"), blb);

    const TRun repair = Run(false);
    EXPECT_TRUE(repair.Result);
    EXPECT_TRUE(repair.Log.empty());
    EXPECT_EQ(repair.First.rfind("Repair of table t started at ", 0), 0u) << repair.First;
    ExpectReadable(kRecords - 1);
    // The deleted slot is on the free list again: the next append reuses it.
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    auto r = Row(c, 99, "new", 9.5);
    c.AppendRecord(r.data());
    // Still 6 physical records: the new row took slot 3 instead of making a seventh.
    EXPECT_EQ(c.GetPhysicalRecordCount(), kRecords);
}

TEST_F(DataCursorRepairTest, PreconditionsAreChecked) {
    MakeTable();
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    ExpectCode(TARN_TABLEOPEN, [&] { c.RepairTable(true, false, false, false, false); });
}

TEST_F(DataCursorRepairTest, RecordHashIsReportedAndStored) {
    MakeTable();
    // Overwrites two bytes from offset 9 of the record, just behind the four-byte RecordID at
    // offset 5, leaving the field values alone.
    Patch(".dat", RecordAt(2) + 9, {0xEE, 0xEE});
    ExpectMended(
        {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the "
         "data is most likely corrupted"});
}

TEST_F(DataCursorRepairTest, DuplicateRecordIDGetsANewOne) {
    MakeTable();
    // Record 4 now claims the RecordID of record 1. The indexes fail as well, because their keys
    // were built with RecordID 4.
    PatchI32(".dat", RecordAt(4) + 5, 1);
    ExpectMended({"Record ID 1 for physical record # 4 is invalid",
                  "Indexes do not match record data and are invalid"},
                 {"Record ID 1 for physical record # 4 is invalid, error fixed",
                  "Indexes do not match record data and are invalid, starting to fix indexes",
                  "Invalid indexes fixed"});
    // The new RecordID follows the table's last one.
    EXPECT_EQ(ReadI32(".dat", RecordAt(4) + 5), kRecords + 1);
    EXPECT_EQ(ReadI32(".dat", 33), kRecords + 1);
}

TEST_F(DataCursorRepairTest, HeaderCountersAreReportedAndSet) {
    struct TCase {
        int64_t At;
        int32_t Value;
        std::string Line;
        int32_t Mended;
    };
    // The counters at 33 and 37 hold the last value given out, so both mend to 6 although only
    // five records live. The count at 41 covers live records only and mends to 5.
    const std::vector<TCase> cases = {
        {41, 99, "Invalid total record count of 99", kRecords - 1},
        {33, 2, "Invalid next available record ID of 2", kRecords},
        // The highest value is always reported, even when a record has it.
        {33, 2147483647, "Invalid next available record ID of 2147483647", kRecords},
        {37, 1, "Invalid next available auto-increment value of 1", kRecords},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Line);
        MakeTable();
        PatchI32(".dat", t.At, t.Value);
        ExpectMended({t.Line});
        EXPECT_EQ(ReadI32(".dat", t.At), t.Mended);
        // Gives the next case a new database. Ending on SetUp leaves the fixture ready for the
        // framework's own TearDown after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(DataCursorRepairTest, HugeSlotCounterIsBoundByTheFile) {
    // A next-record counter far past the file: every walk stays within the slots it holds.
    MakeTable();
    PatchI32(".dat", 29, 0x7FFFFFFF);
    const auto start = std::chrono::steady_clock::now();
    const TRun verify = Run(true);
    EXPECT_FALSE(verify.Result);
    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_TRUE(Run(true).Result);
    // One limit covers both verifies and the repair. Stepping through some two billion slots would
    // take far longer than reading the few the file holds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_LT(ReadI32(".dat", 29), kRecords + 2);
    ExpectReadable(kRecords - 1);
}

TEST_F(DataCursorRepairTest, MissingAndExtraIndexKeysRebuildTheIndexes) {
    for (bool extra : {false, true}) {
        SCOPED_TRACE(extra);
        MakeTable();
        {
            TDataCursor c(FDb, "t");
            c.OpenCursor(true);
            c.SetIndexNumber(1);
            auto r = Row(c, 20, "name2", 3.0);
            // The index key contains the RecordID, so it is put into the row by hand; without it
            // the built key would not be the one stored for record 2.
            PutI32(r.data() + 5, 2);
            std::vector<uint8_t> key(c.KeyLength());
            c.BuildKeyFromRecord(r.data(), key.data());
            if (extra) {
                // RecordID 77 belongs to no record, so the inserted key leads to physical record 2
                // but matches nothing that record would produce.
                PutI32(r.data() + 5, 77);
                c.BuildKeyFromRecord(r.data(), key.data());
                c.InsertKey(key.data(), 2);
            } else {
                c.DeleteKey(key.data());
            }
            c.CloseCursor();
        }
        ExpectMended({"Indexes do not match record data and are invalid"},
                     {"Indexes do not match record data and are invalid, starting to fix indexes",
                      "Invalid indexes fixed"});
        TearDown();
        SetUp();
    }
}

TEST_F(DataCursorRepairTest, DuplicateKeyDuringTheRebuildDeletesTheRecord) {
    MakeTable();
    // Record 2 takes record 1's primary key (and so a stale hash as well).
    PatchI32(".dat", RecordAt(2) + FOffsets[1] + 1, 10);
    ExpectMended(
        {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is "
         "most likely corrupted",
         "Indexes do not match record data and are invalid"},
        {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is "
         "most likely corrupted, error fixed",
         "Indexes do not match record data and are invalid, starting to fix indexes",
         "Error rebuilding index keys for physical record # 2 (logical record ID of 2), error "
         "fixed but physical record deleted",
         "Invalid indexes fixed"},
        kRecords - 2);
}

TEST_F(DataCursorRepairTest, BlobChainFaultsAreReportedAndCut) {
    const std::string tail = " in BLOB file for physical record # 1 (logical record ID of 1)";
    auto i32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        PutI32(b.data(), v);
        return b;
    };
    struct TCase {
        std::string What;
        int32_t At;                  // offset in the note's first block
        std::vector<uint8_t> Bytes;  // empty: the block's own number
        int32_t SizeAfter;           // the note's size once repaired (0: not checked)
    };
    // A broken pointer in the first block leaves only its 494 bytes. A first block marked as
    // holding 100 bytes ends the note there, though its pointer is intact. A wrong total of 1000
    // is set back to the 1200 bytes the chain really holds.
    const std::vector<TCase> cases = {
        {"Recursive intra-block pointer", 4, {}, 494},
        {"Invalid intra-block pointer", 4, i32(9999), 494},
        {"Invalid block size", 8, {100, 0}, 100},
        {"BLOB size mismatch", 14, i32(1000), static_cast<int32_t>(kNoteLength)},
        {"Invalid BLOB offset", 10, i32(777), 0},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        MakeTable();
        const int32_t first = FirstBlock(1);
        ASSERT_GT(first, 0);
        Patch(".blb", BlockAt(first) + k.At, k.Bytes.empty() ? i32(first) : k.Bytes);
        // The steps of ExpectMended are written out here because its read check accepts only empty
        // or full notes, and some of these repairs leave 494 or 100 bytes.
        const TRun verify = Run(true);
        EXPECT_FALSE(verify.Result);
        EXPECT_TRUE(Contains(verify.Log, k.What + tail))
            << (verify.Log.empty() ? "" : verify.Log[0]);
        const TRun repair = Run(false);
        EXPECT_FALSE(repair.Result);
        const std::string fixed = k.What + tail.substr(0, tail.size() - 1) + "), error fixed";
        EXPECT_TRUE(Contains(repair.Log, fixed)) << (repair.Log.empty() ? "" : repair.Log[0]);
        const TRun again = Run(true);
        EXPECT_TRUE(again.Result);
        EXPECT_TRUE(again.Log.empty()) << again.Log.front();
        {
            TDataCursor c(FDb, "t");
            c.OpenCursor();
            std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
            ASSERT_TRUE(c.Find(false, Row(c, 10, "", 0).data(), 1, false, 0, r.data()));
            const int32_t size = c.OpenBlob(4, r.data(), 1);
            if (k.SizeAfter != 0) {
                EXPECT_EQ(size, k.SizeAfter);
            }
            c.FreeBlob(4, r.data());
            c.CloseCursor();
        }
        TearDown();
        SetUp();
    }
}

TEST_F(DataCursorRepairTest, BlobReferenceOutOfRangeIsCleared) {
    MakeTable();
    // The notes take 18 blocks in all, so block 5000 lies far past the end of the BLOB file.
    PatchI32(".dat", RecordAt(1) + FOffsets[4] + 1, 5000);
    ExpectMended({"Invalid BLOB offset into BLOB file for physical record # 1 (logical record ID "
                  "of 1)"},
                 {"Invalid BLOB offset into BLOB file for physical record # 1(logical record ID "
                  "of 1), error fixed"});
}

TEST_F(DataCursorRepairTest, AdoptedBlobIdentifiersAreNoFault) {
    MakeTable();
    const int32_t first = FirstBlock(1);
    // The record keeps the stamp four bytes after the block number, and the note's first block
    // repeats it at offset 10. The two must agree, or the BLOB offset is reported as invalid.
    const int32_t stamp = ReadI32(".dat", RecordAt(1) + FOffsets[4] + 5);
    PatchI32(".blb", BlockAt(first) + 10, stamp + 500);
    TDataCursor c(FDb, "t");
    EXPECT_TRUE(c.RepairTable(true, true, false, false, false));
    // With adoption on, the record's stamp is written into the block even in verify mode, and the
    // call still returns true.
    EXPECT_EQ(ReadI32(".blb", BlockAt(first) + 10), stamp);
}

TEST_F(DataCursorRepairTest, ForcedRebuildReportsNothingAboutIndexes) {
    MakeTable();
    // The table is sound, so the "Rebuilding indexes" step below is what shows that the rebuild
    // ran; neither the result nor the log tells.
    const TRun run = Run(false, true);
    EXPECT_TRUE(run.Result);
    EXPECT_TRUE(run.Log.empty());
    EXPECT_NE(std::find(run.Steps.begin(), run.Steps.end(),
                        std::pair<std::string, uint16_t>("Rebuilding indexes", 100)),
              run.Steps.end());
    ExpectReadable(kRecords - 1);
    EXPECT_TRUE(Run(true).Result);
}

TEST_F(DataCursorRepairTest, RandomDamageNeverCrashes) {
    MakeTable();
    const auto dat = ReadAll(FDir + "t.dat");
    const auto idx = ReadAll(FDir + "t.idx");
    const auto blb = ReadAll(FDir + "t.blb");
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        struct TFile {
            std::string Ext;
            const std::vector<uint8_t>* Original;
            size_t From;  // past the header and descriptors
        };
        for (const TFile& file : {TFile{".dat", &dat, 512 + 768 * 5}, TFile{".idx", &idx, 25088},
                                  TFile{".blb", &blb, 512}}) {
            const std::string& ext = file.Ext;
            // Starts from the saved bytes, so damage does not pile up from round to round and each
            // round is independent of earlier repairs.
            auto bytes = *file.Original;
            // Mostly the records, pages and blocks; now and then the headers.
            const size_t start = round % 5 == 0 ? 0 : file.From;
            for (int k = 0; k < 6; ++k) {
                bytes[start + rng() % (bytes.size() - start)] = static_cast<uint8_t>(rng());
            }
            std::ofstream out(FDir + "t" + ext, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // The last verify reads what the repair wrote, or whatever it left behind if it threw.
        // Results are not checked, as random damage may or may not be mendable.
        for (bool verifyOnly : {true, false, true}) {
            TDataCursor c(FDb, "t");
            try {
                c.RepairTable(verifyOnly, false, false, false, false);
            } catch (const ETarnEngineError&) {
                // A clear engine error is fine; a crash is not.
            }
        }
    }
}

TEST_F(DataCursorRepairTest, UnreadableTextIndexSettingsGiveDefaultsAndRebuiltIndexes) {
    int32_t settingsPage = 0;
    {
        TDataCursor c(FDb, "t");
        TCreateTableDef def = People();
        def.Indexes[31].FieldNumbers[0] = 2;
        def.UseStopWords = true;
        def.StopWords = {"the"};
        c.CreateTable(def);
        c.OpenCursor(true);
        for (int32_t i = 1; i <= 20; ++i) {
            auto r = Row(c, i, "the word" + std::to_string(i), i);
            c.AppendRecord(r.data());
        }
        // The page number has to be read while the table is open, because the byte is patched
        // later through the file alone.
        settingsPage = c.Table()->Index()->DataRootPage(31);
        c.CloseCursor();
    }
    // Pages count from 1, so a page number of 0 would put the patch 1024 bytes before the first
    // page, outside the page area.
    ASSERT_GT(settingsPage, 0);
    // Pages of 1024 bytes start at 25088, so page 3 would be at 27136. Only the first byte of the
    // page is changed.
    Patch(".idx", 25088 + static_cast<int64_t>(settingsPage - 1) * 1024, {2});
    const std::string line = "Invalid or corrupt text indexing parameters in index";
    const TRun verify = Run(true);
    EXPECT_FALSE(verify.Result);
    // Compares the whole log, so the order of the lines counts and an extra line fails the test.
    EXPECT_EQ(verify.Log,
              (std::vector<std::string>{line, "Indexes do not match record data and are invalid"}));
    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Log,
              (std::vector<std::string>{
                  line + ", error fixed",
                  "Indexes do not match record data and are invalid, starting to fix indexes",
                  "Invalid indexes fixed"}));
    const TRun again = Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_TRUE(again.Log.empty()) << again.Log.front();
    TDataCursor c(FDb, "t");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 20);
    // The settings read again (the engine's defaults now).
    EXPECT_NO_THROW(c.GetTextIndexStopWords());
    c.CloseCursor();
}

}  // namespace tarn
