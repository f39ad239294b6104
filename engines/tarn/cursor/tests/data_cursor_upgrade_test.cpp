// UpgradeTable: tables written byte by byte in the older layouts come out in the current format
// with their records, indexes and BLOB values; a table at the current version is left alone;
// a failed upgrade leaves the old files.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/cursor/tests/old_format_tables.h"

namespace tarn {

namespace {

// Builds tables in old layouts as raw bytes on disk, upgrades them in place and reads the result
// back through the cursor API. Most tests write old.dat, old.idx and, for BLOBs, old.blb, then
// call Upgrade(), which runs a short-lived cursor and hands back the lines it logged. A new cursor
// then opens the table, so the checks depend on what reached the disk and not on state kept by the
// upgrading cursor. Record bytes and field offsets are worked out by hand, so a field's offset,
// the record size and the bytes poked into a record must change together.
void CollectLog(void* user, const std::string& line) {
    // The pointer is the one given to SetLogCallback, so it must be the address of a vector of
    // exactly this type.
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

// Matches whole lines only. Lines that end in a time need a prefix comparison instead.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

}  // namespace

class DataCursorUpgradeTest : public DataCursorTest {
protected:
    // The log is declared before the cursor and so outlives it, which keeps the callback's pointer
    // valid for the cursor's whole life. If UpgradeTable throws, the exception passes through and
    // the collected lines are lost.
    std::vector<std::string> Upgrade() {
        std::vector<std::string> log;
        TDataCursor c(FDb, "old");
        c.SetLogCallback(&log, CollectLog);
        c.UpgradeTable(false, false);
        return log;
    }
    // Version 3: Id INTEGER, A and B MEMO (flag and a byte offset, no identifier), blocks of
    // 64 bytes; the third of three records has "hello" in A and "world!" in B.
    void WriteVersionThreeTable() {
        // The fifth number is the field's offset in the record, where its flag byte sits with the
        // value behind it. Id has its flag at 9 and its value at 10 to 13, A has 14 and 15 to 18,
        // B has 19 and 20 to 23, which gives the record size of 24.
        const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""},
                                                  {"A", kFieldBlob, kSubtypeMemo, 0, 14, ""},
                                                  {"B", kFieldBlob, kSubtypeMemo, 0, 19, ""}};
        std::vector<std::vector<uint8_t>> records;
        for (int32_t q = 1; q <= 3; ++q) {
            std::vector<uint8_t> r = Slot(0, q);
            r.resize(24, 0);
            PutI32(r.data() + 1, q);
            r[9] = 1;
            PutI32(r.data() + 10, q * 10);
            // Records 1 and 2 keep zero flags and offsets in A and B. Putting the values in the
            // last record makes the expected identifiers differ from the block numbers 1 and 2.
            if (q == 3) {
                r[14] = 1;
                PutI32(r.data() + 15, 512);  // block 1
                r[19] = 1;
                PutI32(r.data() + 20, 512 + 64);  // block 2
            }
            records.push_back(r);
        }
        WriteFile(FDir + "old.dat", OldData(3, fields, 24, records, 0, 3, 64, 2));
        WriteFile(FDir + "old.idx", OldIndex());
        std::vector<uint8_t> blob(512 + 2 * 64, 0);
        // Offset 29 takes the length of the whole file: a 512-byte header and two blocks of 64
        // make 640.
        PutI32(blob.data() + 29, 512 + 2 * 64);
        for (int32_t b = 0; b < 2; ++b) {
            // Block b starts at 512 + 64 * b, so 512 and 576, the same offsets that record 3
            // stores in A and B.
            uint8_t* block = blob.data() + 512 + 64 * b;
            const std::string value = b == 0 ? "hello" : "world!";
            // Each text fits in one block, so the length at 8 and the length at 14 are equal. The
            // text starts at 18, which leaves 46 of the 64 bytes for it.
            PutU16(block + 8, static_cast<uint16_t>(value.size()));
            PutI32(block + 14, static_cast<int32_t>(value.size()));
            std::memcpy(block + 18, value.data(), value.size());
        }
        WriteFile(FDir + "old.blb", blob);
    }
    bool Exists(const std::string& ext) { return std::filesystem::exists(FDir + "old" + ext); }
};

TEST_F(DataCursorUpgradeTest, VersionFiveTableComesOutCurrent) {
    // Id INTEGER, Name VARCHAR(10), Seq AUTOINC (no flag byte in old records), recordhash.
    const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""},
                                              {"Name", kFieldString, 0, 10, 14, ""},
                                              {"Seq", kFieldInteger, kSubtypeAutoInc, 0, 26, ""},
                                              {"recordhash", kFieldString, 0, 5, 30, ""}};
    // Builds a live record whose number is also its Seq value. The recordhash flag stays zero, so
    // that field has no value.
    auto live = [](int32_t id, int32_t value, const std::string& name) {
        std::vector<uint8_t> r = Slot(0, id);
        // Name takes a flag, ten characters and one more byte, 14 to 25, so Seq starts at 26. Seq
        // takes four bytes, and recordhash takes 1 + 5 + 1 from 30, which ends the record at 37.
        r.resize(37, 0);
        PutI32(r.data() + 1, id);
        r[9] = 1;
        PutI32(r.data() + 10, value);
        r[14] = 1;
        std::memcpy(r.data() + 15, name.data(), name.size());
        // Without a flag byte the number is written at the field's offset itself, not one byte
        // after it.
        PutI32(r.data() + 26, id);
        return r;
    };
    // The middle slot is the deleted one. The 2 after the records matches its position; tests
    // without a deleted slot pass 0 there.
    WriteFile(FDir + "old.dat",
              OldData(5, fields, 37, {live(1, 100, "alpha"), Slot(1, 0), live(3, 300, "gamma")}, 2,
                      3, 512, 0));
    WriteFile(FDir + "old.idx", OldIndex());
    const auto log = Upgrade();
    // Stops here on a short log, since front() and back() on an empty vector are undefined.
    ASSERT_GE(log.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test that ignores the
    // time at the end.
    EXPECT_EQ(log.front().rfind("Upgrade of table old to version 4.00 started at ", 0), 0u);
    EXPECT_EQ(log.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
    for (const char* line :
         {"Field name 'recordhash' is a reserved field name and has been changed to "
          "'_recordhash'",
          "Field definitions of old upgraded to latest table version 4.00",
          "3 records of old upgraded to latest table version 4.00",
          "Index definitions of old upgraded to latest table version 4.00",
          "Repair of table old completed at "}) {
        const std::string want = line;
        bool found = HasLine(log, want);
        for (const std::string& l : log) {
            // An expected text that ends in a space is followed by a time in the log, so it counts
            // as found when a line begins with it.
            found = found || (want.back() == ' ' && l.rfind(want, 0) == 0);
        }
        EXPECT_TRUE(found) << want;
    }
    // Tests in which no upgrade goes through expect this file to be absent, so its presence marks
    // a completed one.
    EXPECT_TRUE(Exists(".dup"));
    EXPECT_TRUE(Exists(".iup"));

    TDataCursor c(FDb, "old");
    c.OpenCursor();
    // The new header starts with no records; the closing repair counted them.
    EXPECT_EQ(c.GetRecordCount(), 2);
    EXPECT_EQ(c.GetFieldDesc(4)->Name, "_recordhash");
    // The buffer is sized from the opened table, because the old record size of 37 need not hold
    // for the new format.
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    // This is the value of the Id field, not a record number: 300 belongs to the third slot, the
    // one named gamma.
    int32_t id = 300;
    std::vector<uint8_t> probe(r.size());
    c.InitRecord(probe.data());
    c.SetFieldData(1, probe.data(), &id);
    ASSERT_TRUE(c.Find(false, probe.data(), 1, false, 0, r.data()));
    // Ten characters and a terminating zero.
    char name[11] = {};
    c.GetFieldData(2, r.data(), name);
    EXPECT_STREQ(name, "gamma");
    int32_t seq = 0;
    c.GetFieldData(3, r.data(), &seq);
    EXPECT_EQ(seq, 3);
    // Appends go on from the old counters and reuse the deleted slot.
    std::vector<uint8_t> n(r.size());
    // Seq is left unset on purpose. AppendRecord fills it in the caller's buffer, where it is read
    // back below as 4, one after the 3 carried over.
    c.InitRecord(n.data());
    id = 400;
    c.SetFieldData(1, n.data(), &id);
    c.SetFieldData(2, n.data(), "delta");
    c.AppendRecord(n.data());
    c.GetFieldData(3, n.data(), &seq);
    EXPECT_EQ(seq, 4);
    // Three slots existed, two of them live. The append took the deleted one; adding a slot would
    // have given 4.
    EXPECT_EQ(c.GetPhysicalRecordCount(), 3);
    c.CloseCursor();
    TDataCursor v(FDb, "old");
    // The repair runs after the append, so it covers the converted records together with one
    // written in the new format.
    EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
}

TEST_F(DataCursorUpgradeTest, VersionThreeBlobsGetBlockNumbersAndIdentifiers) {
    WriteVersionThreeTable();
    const auto log = Upgrade();
    EXPECT_TRUE(HasLine(log, "BLOB header of old upgraded to latest table version 4.00"));
    EXPECT_TRUE(HasLine(log, "2 BLOB blocks of old upgraded to latest table version 4.00"));
    EXPECT_TRUE(Exists(".bup"));

    TDataCursor c(FDb, "old");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 3);
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    // The checks below read this buffer directly, so a failed read has to end the test.
    ASSERT_TRUE(c.ReadRecordByNumber(3, r.data()));
    // The third record's BLOB fields are the 5th and 6th: (3 - 1) x 2 + 1, 2.
    EXPECT_EQ(GetU32(r.data() + c.GetFieldDesc(2)->Offset + 5), 5u);
    EXPECT_EQ(GetU32(r.data() + c.GetFieldDesc(3)->Offset + 5), 6u);
    for (int32_t position : {2, 3}) {
        // OpenBlob returns the length, which sizes the string and the read; FreeBlob then closes
        // the pair for this field and record buffer.
        const int32_t size = c.OpenBlob(position, r.data(), 1);
        std::string value(static_cast<size_t>(size), '\0');
        c.GetBlob(position, r.data(), 0, value.data(), size);
        EXPECT_EQ(value, position == 2 ? "hello" : "world!");
        c.FreeBlob(position, r.data());
    }
    c.CloseCursor();
    TDataCursor v(FDb, "old");
    EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
}

// A table named with its data extension upgrades the same files as the bare name.
TEST_F(DataCursorUpgradeTest, TableNamedWithItsExtensionUpgradesItsFiles) {
    WriteVersionThreeTable();
    {
        TDataCursor c(FDb, "old.dat");
        c.UpgradeTable(false, false);
    }
    for (const char* ext : {".dup", ".iup", ".bup"}) {
        EXPECT_TRUE(Exists(ext)) << ext;
    }
    // This name would appear if the extension were added to a table name that already carries it.
    EXPECT_FALSE(Exists(".dat.dat"));
    // Opening by the bare name shows that the upgrade worked on the same files.
    TDataCursor c(FDb, "old");
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 3);
}

TEST_F(DataCursorUpgradeTest, EncryptedTableIsEncipheredWithItsPassword) {
    const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""},
                                              {"Name", kFieldString, 0, 10, 14, ""}};
    std::vector<uint8_t> r = Slot(0, 1);
    r.resize(32, 0);
    PutI32(r.data() + 1, 1);
    r[9] = 1;
    PutI32(r.data() + 10, 42);
    r[14] = 1;
    std::memcpy(r.data() + 15, "secretive", 9);
    // The file is built in plain bytes first, and the flag and password are set before the
    // scrambling, since later pokes would land in enciphered data.
    auto data = OldData(5, fields, 32, {r}, 0, 1, 512, 0);
    data[86] = 1;
    PutShort(data.data() + 87, "pw1");
    // Covers bytes 35 to 85. The encryption flag at 86 stays plain, and the password area from 87
    // to 102 is scrambled by its own call.
    ScrambleBuffer(data.data() + 35, 51, kOldHeaderSeed1, kOldHeaderSeed2);
    ScrambleBuffer(data.data() + 87, 16, kOldHeaderSeed1, kOldHeaderSeed2);
    // Two field definitions of 768 bytes follow the 127-byte header, so the single record starts
    // at 127 + 1536 = 1663.
    ScrambleBuffer(data.data() + 127, 2 * 768, kOldDataSeed1, kOldDataSeed2);
    ScrambleBuffer(data.data() + 127 + 2 * 768, 32, kOldDataSeed1, kOldDataSeed2);
    WriteFile(FDir + "old.dat", data);
    auto index = OldIndex();
    ScrambleBuffer(index.data(), index.size(), kOldDataSeed1, kOldDataSeed2);
    WriteFile(FDir + "old.idx", index);
    // Without the password nothing is written.
    ExpectCode(TARN_NOTSUFFTABLERIGHTS, [&] { Upgrade(); });
    EXPECT_EQ(ReadAll(FDir + "old.dat"), data);
    // The same cursor steps that failed above now succeed; the session's password is the only
    // thing that changed.
    FSession->AddPassword("pw1");
    Upgrade();
    const auto stored = ReadAll(FDir + "old.dat");
    // The length is checked first so that reading byte 172 stays inside the vector.
    ASSERT_GT(stored.size(), 173u);
    EXPECT_EQ(stored[172], 1);
    // Bytes 15 to 23 of the old record are the nine letters of the name. Not finding them anywhere
    // in the new file shows that the record was not stored in plain form.
    EXPECT_EQ(std::search(stored.begin(), stored.end(), r.begin() + 15, r.begin() + 24),
              stored.end());
    TDataCursor c(FDb, "old");
    c.OpenCursor();
    EXPECT_TRUE(c.IsEncrypted());
    EXPECT_EQ(c.GetDescription(), "old table");
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    char name[11] = {};
    c.GetFieldData(2, out.data(), name);
    EXPECT_STREQ(name, "secretive");
    c.CloseCursor();
}

TEST_F(DataCursorUpgradeTest, SettingsChainOutOfOrderStaysReadable) {
    const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""},
                                              {"Name", kFieldString, 0, 10, 14, ""}};
    std::vector<uint8_t> r = Slot(0, 1);
    r.resize(32, 0);
    PutI32(r.data() + 1, 1);
    r[9] = 1;
    PutI32(r.data() + 10, 1);
    WriteFile(FDir + "old.dat", OldData(5, fields, 32, {r}, 0, 1, 512, 0));
    // The chain starts at old page 2 and goes on at old page 1: two stop words, the second
    // one on the second page.
    std::vector<uint8_t> index = OldIndex();
    // Three pages of 4096 bytes: page 0 keeps the header, and pages 1 and 2 carry the settings.
    index.resize(3 * 4096, 0);
    index[3891] = 1;
    PutU16(index.data() + 3908, 2);
    // The header names page 2 as the start of the chain.
    PutI32(index.data() + 3950, 2);
    uint8_t* first = index.data() + 2 * 4096;
    uint8_t* second = index.data() + 1 * 4096;
    first[0] = second[0] = 4;
    // Page 2 points on to page 1. The same field on page 1 stays zero, which ends the chain.
    PutI32(first + 7, 1);
    uint8_t* at = first + 13;
    // The data starts at byte 13 with the word count, then each word as a length and its
    // characters.
    PutI32(at, 2);
    PutI32(at + 4, 4070);
    std::memset(at + 8, 'q', 4070);
    // The count, the first length, the 4070 letters and this second length take 4 + 4 + 4070 + 4 =
    // 4082 bytes, so they end at byte 4094 of the page. The word's length is thus on one page and
    // its letters on the next.
    PutI32(at + 4078, 5);
    std::memcpy(second + 13, "alpha", 5);
    PutI32(second + 18, 0);  // no space characters
    PutI32(second + 22, 0);  // no include characters
    WriteFile(FDir + "old.idx", index);
    Upgrade();
    TDataCursor c(FDb, "old");
    c.OpenCursor();
    const TLocaleStringList& words = c.GetTextIndexStopWords();
    ASSERT_EQ(words.Count(), 2);
    int found = 0;
    // The word is found only if the pages are joined in chain order; reading them by page number
    // would put its letters before the count.
    EXPECT_TRUE(words.Find("alpha", found));
    EXPECT_EQ(c.GetIndexDesc(31).FieldNumbers[0], 2);
    c.CloseCursor();
}

TEST_F(DataCursorUpgradeTest, VersionFourCurrencyBecomesBcd) {
    // Price DECIMAL(0,2) held as a 64-bit currency value (four decimals) with its flag byte.
    TOldFieldDef price{"Price", kFieldBCD, 0, 0, 14, ""};
    const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""}, price};
    std::vector<uint8_t> r = Slot(0, 1);
    r.resize(24, 0);
    PutI32(r.data() + 1, 1);
    r[9] = 1;
    PutI32(r.data() + 10, 1);
    r[14] = 1;
    const int64_t currency = 123456;  // 12.3456
    // Copied as bytes because offset 15 is not aligned for a 64-bit integer.
    std::memcpy(r.data() + 15, &currency, 8);
    auto data = OldData(4, fields, 24, {r}, 0, 1, 512, 0);
    // The second field's definition starts after the 127-byte header and one definition of 768
    // bytes.
    data[127 + 768 + 87] = 2;  // scale
    data[127 + 768 + 89] = 2;  // scale used for the values
    WriteFile(FDir + "old.dat", data);
    WriteFile(FDir + "old.idx", OldIndex());
    Upgrade();
    TDataCursor c(FDb, "old");
    c.OpenCursor();
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    platform::TBcd bcd{};
    ASSERT_TRUE(c.GetFieldData(2, out.data(), &bcd));
    // With a scale of 2, 12.3456 is rounded to 12.35, which is 123500 with four decimals. Cutting
    // the digits off would give 123400.
    EXPECT_EQ(BcdToCurrency(bcd), 123500);
    c.CloseCursor();
    TDataCursor v(FDb, "old");
    EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
}

TEST_F(DataCursorUpgradeTest, RandomDamageNeverCrashes) {
    WriteVersionThreeTable();
    // The intact bytes are kept in memory because the upgrades overwrite the files.
    const auto dat = ReadAll(FDir + "old.dat");
    const auto idx = ReadAll(FDir + "old.idx");
    const auto blb = ReadAll(FDir + "old.blb");
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        for (auto* file : {&dat, &idx, &blb}) {
            // Each round starts from a fresh copy, so damage does not build up. At most four bytes
            // per file change, as a position can be drawn twice.
            auto bytes = *file;
            for (int k = 0; k < 4; ++k) {
                bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            }
            WriteFile(FDir + "old" +
                          (file == &dat   ? ".dat"
                           : file == &idx ? ".idx"
                                          : ".blb"),
                      bytes);
        }
        try {
            Upgrade();
        } catch (const std::exception&) {
            // A clear error is fine; a crash is not.
        }
    }
}

TEST_F(DataCursorUpgradeTest, ClosedCursorReadsTheUserVersionOfAnOlderTable) {
    // The caller decides by the user version whether to upgrade: reading it changes nothing.
    const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""}};
    auto data = OldData(5, fields, 14, {Slot(0, 1)}, 0, 1, 512, 0);
    // Two different numbers, so that a mix-up of the major and minor version would show.
    PutU16(data.data() + 107, 9);
    PutU16(data.data() + 109, 3);
    WriteFile(FDir + "old.dat", data);
    WriteFile(FDir + "old.idx", OldIndex());
    TDataCursor c(FDb, "old");
    EXPECT_EQ(c.GetUserMajorVersion(), 9);
    EXPECT_EQ(c.GetUserMinorVersion(), 3);
    // Reading the versions must not leave the cursor open as a side effect.
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(ReadAll(FDir + "old.dat"), data);
    EXPECT_FALSE(Exists(".dup"));
}

TEST_F(DataCursorUpgradeTest, CurrentTableIsLeftAlone) {
    {
        TDataCursor c(FDb, "old");
        c.CreateTable(People());
    }
    const auto before = ReadAll(FDir + "old.dat");
    const auto log = Upgrade();
    // The whole log is compared, so a start or completion line beside this one would also fail the
    // test.
    EXPECT_EQ(log, std::vector<std::string>{
                       "old is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_EQ(ReadAll(FDir + "old.dat"), before);
    EXPECT_FALSE(Exists(".dup"));
}

TEST_F(DataCursorUpgradeTest, FailedUpgradeLeavesTheOldFiles) {
    // A float default that does not convert stops the upgrade.
    const std::vector<TOldFieldDef> fields = {{"Id", kFieldInteger, 0, 0, 9, ""},
                                              {"Amount", kFieldFloat, 0, 0, 14, "abc"}};
    // The default text "abc" belongs to a float field; the table is otherwise well formed, so the
    // default is what makes the upgrade throw.
    const auto data = OldData(4, fields, 24, {Slot(0, 1)}, 0, 1, 512, 0);
    WriteFile(FDir + "old.dat", data);
    WriteFile(FDir + "old.idx", OldIndex());
    EXPECT_ANY_THROW(Upgrade());
    EXPECT_EQ(ReadAll(FDir + "old.dat"), data);
    // OldIndex() is built anew here and compared with the file byte for byte.
    EXPECT_EQ(ReadAll(FDir + "old.idx"), OldIndex());
    EXPECT_FALSE(Exists(".dup"));
}

TEST_F(DataCursorUpgradeTest, OldValueTextsTakeTheCurrentForm) {
    struct TCase {
        std::string Text;
        uint8_t Type;
        std::string Want;
    };
    // The keyword is matched in either case and decides the result, not the field type: DATE on a
    // timestamp field still gives CURRENT_DATE. Empty text and text that is no date come back
    // unchanged.
    const std::vector<TCase> cases = {
        {"NOW", kFieldTimeStamp, "CURRENT_TIMESTAMP"},
        {"date", kFieldDate, "CURRENT_DATE"},
        {"TIME", kFieldTime, "CURRENT_TIME"},
        {"DATE", kFieldTimeStamp, "CURRENT_DATE"},
        {"", kFieldDate, ""},
        {"abc", kFieldString, "abc"},
        {"not a date", kFieldDate, "not a date"},
    };
    for (const TCase& t : cases) {
        EXPECT_EQ(TDataCursor::ConvertOldValueText(t.Text, t.Type, 0), t.Want) << t.Text;
    }
    // German locale: day.month.year and a decimal comma.
    EXPECT_EQ(TDataCursor::ConvertOldValueText("31.12.1999", kFieldDate, 0x0407), "1999-12-31");
    EXPECT_EQ(TDataCursor::ConvertOldValueText("2,5", kFieldFloat, 0x0407), "2.5");
}

}  // namespace tarn
