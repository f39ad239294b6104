/*
 * Tests TDataFile against real files in a temporary directory, comparing exact bytes, error codes
 * and repair messages. Most tests create t.dat through the fixture, change it through the object
 * or by patching its bytes, and open it again. The layout behind the offsets is a 512-byte header,
 * one 768-byte descriptor per field, then records of equal length numbered from 1. Buffers are
 * taken with GetBuffer and handed back with ReleaseBuffer; changes reach the disk through
 * WriteDirty, and counters through WriteHeader. The engine and the file registries are shared by
 * the tests, so the fixture resets them after each one.
 */
#include "engines/tarn/core/data_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/records_bitmap.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/table_file_checks.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;

// Builds one descriptor. SetFieldDataSize comes last because it works from the type and declared
// size set above it.
TFieldDescriptor Field(uint16_t number, const std::string& name, uint8_t type, uint16_t size = 0,
                       uint16_t offset = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.DataType = type;
    d.DeclaredSize = size;
    d.Offset = offset;
    SetFieldDataSize(d);
    return d;
}

// Descriptors with their offsets laid out one after the other from 25.
std::vector<TFieldDescriptor> Layout(std::vector<TFieldDescriptor> fields) {
    // The caller's numbers and offsets are overwritten here, which is why tests pass 0 to Field.
    uint16_t offset = kRecordFixedSize;
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
        fields[i].Offset = offset;
        // Each field takes its data size plus one leading byte. A string of 10 has data size 11,
        // so a field after it starts at 25 + 11 + 1 = 37.
        offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
    }
    return fields;
}

// Gives each test its own directory, a table object and at most one open file in FFile. Create and
// Reopen replace FFile, so pointers to buffers of the earlier file must not be used after them.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/tarn_df_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
    }
    void TearDown() override {
        // The file goes first, while its table and directory still exist. Then the registries are
        // closed and the signature restored, as one test changes it on the shared engine; the
        // directory is removed last.
        FFile.reset();
        FileRegistries().CloseAllFiles();
        Engine().SetSignature(kDefaultEngineSignature);
        std::filesystem::remove_all(FDir);
    }
    std::string Path(const char* file) const { return FDir + "/" + file; }
    std::vector<uint8_t> ReadBytes(const char* file) {
        std::ifstream in(Path(file), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void WriteBytes(const char* file, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the next open sees all bytes. Truncation matters for images shorter than the file they
        // replace.
        std::ofstream(Path(file), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Creates t.dat with the fields and writes header and descriptors; the file stays open.
    void Create(const std::vector<TFieldDescriptor>& fields, const std::string& password = "") {
        FFile = std::make_unique<TDataFile>(&FTable);
        FFile->SetFileName(FDir + "/t.dat");
        FFile->CreateFile();
        uint8_t check[16] = {};
        if (!password.empty()) {
            // Fills the 16-byte check value that goes into the header; without a password a null
            // pointer is passed instead.
            FTable.GetPasswordDigest(password, check);
        }
        FFile->SetTableInfo(0, 1, 0, 512, 1024, "Test table", password.empty() ? nullptr : check,
                            !password.empty(), 2);
        // Must come before WriteHeader, since the header stores the field count and the record
        // length that follow from the descriptors.
        FFile->SetFieldDescriptors(static_cast<int32_t>(fields.size()), fields);
        FFile->WriteHeader(true);
        FFile->WriteFieldDescriptors();
        FFile->ResetCache();
    }
    void Reopen() {
        // Closes the old object before a new one opens the same path, so what the test sees next
        // was read from disk and not kept in memory.
        FFile->Close();
        FFile = std::make_unique<TDataFile>(&FTable);
        FFile->SetFileName(FDir + "/t.dat");
        FFile->Open();
    }

    std::string FDir;
    // Declared before FFile, which holds its address, so it is destroyed after it.
    TDataTable FTable{"t", "db"};
    std::unique_ptr<TDataFile> FFile;
};

// Writes one record and compares the whole file with images built by hand: header, descriptor,
// then record. Any moved, resized or unset field on disk shows up as a difference.
TEST_F(DataFileTest, HeaderDescriptorAndRecordBytes) {
    Create(Layout({Field(0, "Name", kFieldString, 10)}));
    // 25 fixed bytes, 1 leading byte and 11 of data make 37, rounded up to a multiple of 8: 40.
    EXPECT_EQ(FFile->RecordLength(), 40);
    // 512 for the header and 768 for the single descriptor.
    EXPECT_EQ(FFile->FirstUnitOffset(), 1280);
    TBuffer* b = nullptr;
    ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, 1));
    auto* r = static_cast<TRecord*>(b);
    r->SetStatus(0);
    r->SetLink(1);
    r->SetRecordID(FFile->NextRecordID());
    // A leading 1 and then the 11 data bytes, placed at 25, right after the fixed part of the
    // record.
    uint8_t value[12] = {1, 'A', 'b', 'c', 0};
    r->SetData(value, sizeof value, 25);
    FFile->IncRecordCount();
    FFile->ReleaseBuffer(b);
    FFile->WriteDirty(false);
    // Written after the record count and the next ID have changed, so that the stored counters
    // match the record. It is the second header write, and the counter at offset 0 shows 2.
    FFile->WriteHeader(false);
    FFile->Close();

    std::vector<uint8_t> file = ReadBytes("t.dat");
    ASSERT_EQ(file.size(), 1280u + 40u);
    std::vector<uint8_t> header(512, 0);
    PutI32(&header[0], 2);  // written twice
    header[8] = 6;
    TDigest sig = Md5OfString(kDefaultEngineSignature);
    std::memcpy(&header[9], sig.data(), 16);
    PutI32(&header[29], 2);   // next record number
    PutU32(&header[33], 1);   // last record ID
    PutI32(&header[41], 1);   // record count
    PutU16(&header[45], 40);  // record length
    PutU16(&header[47], 1);   // field count
    PutU32(&header[51], 512);
    PutU32(&header[59], 1024);
    // Names are stored as a length byte followed by the characters: 10 at offset 71, the text from
    // 72.
    header[71] = 10;
    std::memcpy(&header[72], "Test table", 10);
    PutU16(&header[193], 1);
    PutU16(&header[195], 2);
    header[197] = 1;                         // the second write was of a changed header
    // The time of writing cannot be predicted, so those 8 bytes are copied from the file itself
    // and checked separately through LastUpdate.
    std::memcpy(&header[63], &file[63], 8);  // the time of the write
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 512), header);
    // Stored as the date-time minus 693,594; read back as the date-time of the write.
    FFile->Open();
    // Allows a difference of 1.0; a shift applied on only one side would be off by 693,594.
    EXPECT_NEAR(FFile->LastUpdate(), platform::Now(), 1.0);

    std::vector<uint8_t> desc(768, 0);
    PutU16(&desc[0], 1);
    desc[2] = 4;
    std::memcpy(&desc[3], "Name", 4);
    desc[164] = kFieldString;
    PutU16(&desc[166], 10);
    PutU16(&desc[169], 11);
    PutU16(&desc[172], 25);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 512, file.begin() + 1280), desc);

    // Status 0, then link 1 and record ID 1 as four bytes each, lowest byte first. The rest up to
    // 25 stays zero.
    std::vector<uint8_t> record = {0, 1, 0, 0, 0, 1, 0, 0, 0};
    record.resize(25, 0);
    record.insert(record.end(), {1, 'A', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0});
    // Three zero bytes fill the record from 37 to 40.
    record.resize(40, 0);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1280, file.end()), record);
}

TEST_F(DataFileTest, RecordSizeAndBlobFieldLimits) {
    FFile = std::make_unique<TDataFile>(&FTable);
    FFile->SetFileName(FDir + "/t.dat");
    FFile->CreateFile();
    // 25 + 65,502 + 1 = 65,528: accepted; one byte more rounds to 65,536: refused.
    FFile->SetFieldDescriptors(1, {Field(1, "B", kFieldBytes, 65502)});
    EXPECT_EQ(FFile->RecordLength(), 65528);
    // The header keeps the record length in 16 bits, which cannot hold 65,536; it would be stored
    // as 0.
    ExpectEngineError(TARN_RECTOOBIG,
                      [&] { FFile->SetFieldDescriptors(1, {Field(1, "B", kFieldBytes, 65503)}); });
    // All 128 descriptors are identical. Only their number matters here, as duplicate names are a
    // matter for VerifyRepairHeader.
    std::vector<TFieldDescriptor> blobs(128, Field(1, "M", kFieldBlob));
    FFile->SetFieldDescriptors(128, blobs);
    EXPECT_EQ(FFile->BlobFieldCount(), 128);
    blobs.push_back(Field(1, "M", kFieldBlob));
    ExpectEngineError(TARN_BLOBLIMIT, [&] { FFile->SetFieldDescriptors(129, blobs); });
}

// Starts from one good file and damages a single property per case, so each error code has one
// cause. A good file read under another configured signature closes the test.
TEST_F(DataFileTest, RefusesOtherVersionsSignaturesAndCutFiles) {
    Create(Layout({Field(0, "A", kFieldInteger)}));
    FFile->Close();
    std::vector<uint8_t> good = ReadBytes("t.dat");
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        TErrorCode Code;
    };
    std::vector<Case> cases;
    auto v5 = good;
    // Offset 8 holds the version, written as 6. An older number is reported as an old version, a
    // newer one as a bad signature.
    v5[8] = 5;
    cases.push_back({"version 5", v5, TARN_OLDVERSION});
    auto v7 = good;
    v7[8] = 7;
    cases.push_back({"version 7", v7, TARN_BADSIGNATURE});
    auto sig = good;
    // Offset 12 lies inside the signature digest at 9 to 24; one flipped bit must be enough.
    sig[12] ^= 1;
    cases.push_back({"signature", sig, TARN_BADSIGNATURE});
    cases.push_back(
        {"cut header", std::vector<uint8_t>(good.begin(), good.begin() + 100), TARN_HEADERCORRUPT});
    // 900 bytes hold the full header but only 388 of the descriptor's 768.
    cases.push_back({"cut descriptors", std::vector<uint8_t>(good.begin(), good.begin() + 900),
                     TARN_HEADERCORRUPT});
    auto many = good;
    PutU16(&many[47], 1025);
    cases.push_back({"1025 fields", many, TARN_HEADERCORRUPT});
    auto claimed = good;
    // 1000 descriptors would take 768,000 bytes after the header, where this file has 768.
    PutU16(&claimed[47], 1000);  // far more descriptors than the file holds
    cases.push_back({"claimed fields", claimed, TARN_HEADERCORRUPT});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes("t.dat", c.Bytes);
        TDataFile f(&FTable);
        f.SetFileName(FDir + "/t.dat");
        // Caught by hand because the table and database names in the error are checked along with
        // the code.
        try {
            f.Open();
            ADD_FAILURE() << "opened";
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code);
            EXPECT_EQ(e.ErrorTable(), "t");
            EXPECT_EQ(e.ErrorDatabase(), "db");
        }
        // Closing must also work on an object whose Open has failed.
        f.Close();
    }
    // Written under the default signature, read by an engine configured with another one.
    WriteBytes("t.dat", good);
    Engine().SetSignature("OtherSig01");
    TDataFile f(&FTable);
    f.SetFileName(FDir + "/t.dat");
    f.Open();
    // The file opens although its digest is not that of the configured signature: the default one
    // stays accepted.
    EXPECT_EQ(f.FieldCount(), 1);
}

TEST_F(DataFileTest, DamagedRecordLengthIsAnErrorNotACrash) {
    Create(Layout({Field(0, "A", kFieldInteger)}));
    FFile->Close();
    std::vector<uint8_t> bytes = ReadBytes("t.dat");
    // Record length 0 together with next record number 3 claims two records that have no size.
    // Open lets this through, so the error has to come when the first record is asked for.
    PutU16(&bytes[45], 0);
    PutI32(&bytes[29], 3);
    WriteBytes("t.dat", bytes);
    FFile = std::make_unique<TDataFile>(&FTable);
    FFile->SetFileName(FDir + "/t.dat");
    FFile->Open();
    TBuffer* b = nullptr;
    ExpectEngineError(TARN_FILECORRUPT, [&] { FFile->GetBuffer(nullptr, 0, b, 0, false, 1); });
}

// Plants eight faults, checks that a verify run lists them in order and that a repair run mends
// them, then reopens the file to see that the result holds. Verify goes field by field first and
// then turns to the file as a whole.
TEST_F(DataFileTest, VerifyAndRepairLines) {
    std::vector<TFieldDescriptor> fields = Layout({
        Field(0, "Id", kFieldInteger),
        Field(0, "", kFieldInteger),
        Field(0, "Amount", kFieldFloat),
        Field(0, "9Lives", kFieldInteger),
        Field(0, "Big", kFieldString, 600),
        Field(0, "Num", kFieldInteger),
        Field(0, "AMOUNT", kFieldInteger),
    });
    // Index 5 is the integer field Num: "abc" is no integer and an integer has no decimals, so one
    // field yields two lines.
    fields[5].DefaultValue = "abc";
    fields[5].Decimals = 2;
    Create(fields);
    // The record length was computed from the oversize field; make the stored header agree
    // with the file, then damage the file by 3 surplus bytes.
    std::vector<uint8_t> extra(FFile->RecordLength() + 3, 0);
    // One blank record and 3 bytes over, written straight to the file past the buffers.
    FFile->Seek(0, FFile->FirstUnitOffset());
    FFile->Write(extra.data(), static_cast<int64_t>(extra.size()));
    FFile->SetNextRecordNumber(2);
    // The next record number is 2, so only record 1 exists and a free record 5 cannot.
    FFile->SetFirstFreeRecord(5);
    FFile->WriteHeader(true);
    Reopen();

    testing::TRecordingCursor verify;
    // With true as the second argument faults are only reported. The result is false as soon as
    // there is one.
    EXPECT_FALSE(FFile->VerifyRepairHeader(&verify, true));
    std::vector<std::string> expected = {
        "Invalid field name (blank) for field # 2 in table header",
        "Invalid field name (first character) for field 9Lives in table header",
        "Invalid field length for field Big in table header (600)",
        "Invalid default value for field Num in table header",
        "Invalid field decimals for field Num in table header",
        "Invalid field name (duplicate) for field AMOUNT in table header",
        "Physical records not aligned on even record size boundaries",
        "Invalid next free record pointer",
    };
    EXPECT_EQ(verify.Lines, expected);
    // The same check in another form: it raises an error instead of listing the faults.
    ExpectEngineError(TARN_HEADERCORRUPT, [&] { FFile->VerifyHeader(); });

    testing::TRecordingCursor repair;
    // Returns false although all is mended: the result tells whether faults were found, not
    // whether any remain.
    EXPECT_FALSE(FFile->VerifyRepairHeader(&repair, false));
    // Cutting Big to 512 characters moves the fields after it and shortens the record.
    std::vector<std::string> fixed = {
        "Invalid field name (blank) for field # 2 in table header, error fixed",
        "Invalid field name (first character) for field 9Lives in table header, error fixed",
        "Invalid field length for field Big in table header (600), error fixed",
        "Invalid default value for field Num in table header, error fixed",
        "Invalid field decimals for field Num in table header, error fixed",
        "Invalid field offset for field Num in table header, error fixed",
        "Invalid field name (duplicate) for field AMOUNT in table header, error fixed",
        "Invalid field offset for field _7AMOUNT in table header, error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed",
        "Invalid next free record pointer, error fixed",
    };
    EXPECT_EQ(repair.Lines, fixed);
    EXPECT_EQ(FFile->GetFieldDescriptor(2)->Name, "Repaired_Fld2");
    // A name with a bad first character gets an underscore; a duplicate, compared without regard
    // to case, gets an underscore and its field number.
    EXPECT_EQ(FFile->GetFieldDescriptor(4)->Name, "_9Lives");
    EXPECT_EQ(FFile->GetFieldDescriptor(5)->DeclaredSize, 512);
    EXPECT_EQ(FFile->GetFieldDescriptor(7)->Name, "_7AMOUNT");
    // Exactly one record of the new, shorter length remains.
    EXPECT_EQ(FFile->GetSize(), FFile->FirstUnitOffset() + FFile->RecordLength());
    // The repaired header and descriptors are in memory until these two calls; without them the
    // reopened file would show the old faults.
    FFile->WriteHeader(false);
    FFile->WriteFieldDescriptors();
    FFile->Close();
    // The repaired header is trimmed to its surplus bytes and verifies, after a reopen too.
    Reopen();
    testing::TRecordingCursor again;
    EXPECT_TRUE(FFile->VerifyRepairHeader(&again, true));
    EXPECT_EQ(again.Lines, std::vector<std::string>{});
    FFile->VerifyHeader();
}

// Patches bytes of a closed file with two blank records and checks which faults repair can mend
// and which it can only report.
TEST_F(DataFileTest, FlippedAndCutBytesOnDisk) {
    Create(Layout({Field(0, "Id", kFieldInteger), Field(0, "Code", kFieldString, 6)}));
    std::vector<uint8_t> rec(static_cast<size_t>(FFile->RecordLength()) * 2, 0);
    FFile->Seek(0, FFile->FirstUnitOffset());
    FFile->Write(rec.data(), static_cast<int64_t>(rec.size()));
    FFile->SetNextRecordNumber(3);
    FFile->WriteHeader(true);
    FFile->Close();
    std::vector<uint8_t> bytes = ReadBytes("t.dat");
    bytes[512 + 768 + 164] = 0;      // field 2: data type 0
    bytes[512 + 172] = 26;           // field 1: offset 26
    bytes[49] = 3;                   // BLOB field count 3
    bytes.resize(bytes.size() - 5);  // the last record cut short
    WriteBytes("t.dat", bytes);
    FFile = std::make_unique<TDataFile>(&FTable);
    FFile->SetFileName(FDir + "/t.dat");
    FFile->Open();
    testing::TRecordingCursor verify;
    EXPECT_FALSE(FFile->VerifyRepairHeader(&verify, true));
    EXPECT_EQ(verify.Lines, (std::vector<std::string>{
                                "Invalid field offset for field Id in table header",
                                "Invalid field data type (Unknown) for field Code in table header",
                                "Physical records not aligned on even record size boundaries",
                                "Physical record count not correct",
                                "Invalid BLOB field count in table header",
                            }));
    testing::TRecordingCursor repair;
    FFile->VerifyRepairHeader(&repair, false);
    // The lost data type cannot be worked out from anything else in the file, so it is reported
    // and left.
    EXPECT_EQ(repair.Lines[1],
              "Invalid field data type (Unknown) for field Code in table header, error cannot be "
              "fixed");
    EXPECT_EQ(repair.Lines[4], "Invalid BLOB field count in table header, error fixed");
    // The count is taken again from the descriptors, neither of which is a BLOB field.
    EXPECT_EQ(FFile->BlobFieldCount(), 0);
    // The cut leaves one whole record of two, so the next number falls from 3 to 2.
    EXPECT_EQ(FFile->NextRecordNumber(), 2);
}

// Tries 284 offsets with three values each, 852 damaged files in all. Opening, verifying or
// reading may succeed or raise ETarnEngineError; a crash or any other exception fails the test.
TEST_F(DataFileTest, EveryDamagedHeaderByteOpensVerifiesOrGivesAnEngineError) {
    Create(Layout({Field(0, "Id", kFieldInteger), Field(0, "Code", kFieldString, 6)}));
    std::vector<uint8_t> rec(static_cast<size_t>(FFile->RecordLength()) * 2, 0);
    FFile->Seek(0, FFile->FirstUnitOffset());
    FFile->Write(rec.data(), static_cast<int64_t>(rec.size()));
    FFile->SetNextRecordNumber(3);
    FFile->WriteHeader(true);
    FFile->Close();
    const std::vector<uint8_t> good = ReadBytes("t.dat");
    std::vector<size_t> offsets;
    for (size_t at = 0; at < 200; ++at) {
        offsets.push_back(at);
    }
    for (size_t field = 512; field < 512 + 2 * 768; field += 768) {
        // Covers parts of each descriptor instead of all 768 bytes, 42 offsets per field, which
        // keeps the number of files down.
        for (auto [from, to] : {std::pair{0, 4}, {60, 66}, {160, 182}, {376, 380}, {476, 482}}) {
            for (int at = from; at < to; ++at) {
                offsets.push_back(field + static_cast<size_t>(at));
            }
        }
    }
    for (size_t at : offsets) {
        // Lowest value, highest value and one above the original; the cast wraps 0xFF + 1 to 0.
        for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(good[at] + 1)}) {
            std::vector<uint8_t> bad = good;
            bad[at] = value;
            WriteBytes("t.dat", bad);
            TDataFile f(&FTable);
            f.SetFileName(FDir + "/t.dat");
            try {
                f.Open();
                testing::TRecordingCursor log;
                f.VerifyRepairHeader(&log, true);
                // A damaged counter can claim billions of records, so at most records 1 to 4 are
                // read. A counter of 1 or less skips the loop.
                for (int32_t n = 1; n < std::min(f.NextRecordNumber(), 5); ++n) {
                    TBuffer* b = nullptr;
                    f.GetBuffer(nullptr, 0, b, 0, false, n);
                    f.ReleaseBuffer(b);
                }
            } catch (const ETarnEngineError&) {
            }
            f.Close();
        }
    }
}

TEST_F(DataFileTest, RepairReportsWhatCannotBeFixed) {
    std::vector<TFieldDescriptor> fields = Layout({Field(0, "A", kFieldString, 0)});
    fields[0].DataType = kFieldString;
    Create(fields);
    Reopen();
    testing::TRecordingCursor repair;
    FFile->VerifyRepairHeader(&repair, false);
    ASSERT_FALSE(repair.Lines.empty());
    // A declared length of 0 gives no hint of the intended one, whereas a length above the limit
    // can be cut to it.
    EXPECT_EQ(repair.Lines[0],
              "Invalid field length for field A in table header (0), error cannot be fixed");
}

// Writes a record under a password, looks for readable text in the raw file, then opens it through
// other table objects with and without the password.
TEST_F(DataFileTest, EncryptedTableRoundTrip) {
    Create(Layout({Field(0, "Secret", kFieldString, 20)}), "swordfish");
    TBuffer* b = nullptr;
    ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, 1));
    uint8_t value[22] = {1, 'h', 'i', 'd', 'd', 'e', 'n'};
    b->SetData(value, sizeof value, 25);
    FFile->ReleaseBuffer(b);
    FFile->WriteDirty(false);
    FFile->WriteHeader(false);
    FFile->Close();
    std::vector<uint8_t> bytes = ReadBytes("t.dat");
    // Byte 172 of the header is 0 in a table without a password, as the full header image of the
    // first test shows.
    EXPECT_EQ(bytes[172], 1);
    auto contains = [&](const std::string& s) {
        return std::search(bytes.begin(), bytes.end(), s.begin(), s.end()) != bytes.end();
    };
    EXPECT_FALSE(contains("hidden"));
    EXPECT_FALSE(contains("Secret"));
    EXPECT_TRUE(contains("Test table"));  // the header stays in the clear

    // A table object of another session: no password known, the event offers the wrong one,
    // then the right one.
    TDataTable other("t", "db");
    std::vector<std::string> offers = {"wrong", "swordfish"};
    // The handler is asked again after a wrong offer, so "wrong" must not end the opening.
    // Returning false once the list is empty ends the asking.
    other.OnPassword = [&](std::string& p) {
        if (offers.empty()) {
            return false;
        }
        p = offers.front();
        offers.erase(offers.begin());
        return true;
    };
    TDataFile f(&other);
    f.SetFileName(FDir + "/t.dat");
    f.Open();
    EXPECT_EQ(f.GetFieldDescriptor(1)->Name, "Secret");
    ASSERT_TRUE(f.GetBuffer(nullptr, 0, b, 0, false, 1));
    // The text starts at 26: 25 fixed bytes and the field's leading byte.
    EXPECT_EQ(std::memcmp(b->Data() + 26, "hidden", 6), 0);
    f.ReleaseBuffer(b);
    f.Close();

    // This table has neither a password nor a handler to ask, so opening is refused for lack of
    // rights.
    TDataTable none("t", "db");
    TDataFile g(&none);
    g.SetFileName(FDir + "/t.dat");
    ExpectEngineError(TARN_NOTSUFFTABLERIGHTS, [&] { g.Open(); });
}

// Locks do not nest: a second lock of the same record fails even for its holder. One record lock
// blocks the lock on all records and the other way round, while the semaphore is independent of
// both.
TEST_F(DataFileTest, RecordAndSemaphoreLocks) {
    Create(Layout({Field(0, "A", kFieldInteger)}));
    EXPECT_TRUE(FFile->LockRecord(5));
    EXPECT_FALSE(FFile->LockRecord(5));
    EXPECT_FALSE(FFile->LockAllRecords());
    EXPECT_TRUE(FFile->LockSemaphore(1));
    EXPECT_TRUE(FFile->UnlockRecord(5));
    EXPECT_TRUE(FFile->LockAllRecords());
    EXPECT_FALSE(FFile->LockRecord(7));
    EXPECT_TRUE(FFile->UnlockAllRecords());
    EXPECT_TRUE(FFile->UnlockSemaphore(1));
    EXPECT_FALSE(FFile->UnlockSemaphore(1));
}

// Releases a scattered set of record locks in one call and checks from outside, byte by byte, what
// is still held. A release that covers too wide a range would free 66 or 101, which are left out
// of the set.
TEST_F(DataFileTest, RecordLocksAreReleasedByTheRunAndLeaveOthersHeld) {
    Create(Layout({Field(0, "A", kFieldInteger)}));
    const int64_t top = EngineLimits().RecordLockRegionTop;
    // A second description of the file, as another process would hold it.
    const int other = ::open(Path("t.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // F_OFD_SETLK or F_OFD_GETLK on record n's lock byte through the second description.
    auto byOther = [&](int32_t n, int command, short type) {
        // Zeroed because the F_OFD commands require l_pid to be 0.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = top - n;
        fl.l_len = 1;
        const bool done = fcntl(other, command, &fl) == 0;
        return done && (command == F_OFD_SETLK || fl.l_type != F_UNLCK);
    };
    auto lockByOther = [&](int32_t n, short type) { return byOther(n, F_OFD_SETLK, type); };
    auto heldByFile = [&](int32_t n) { return byOther(n, F_OFD_GETLK, F_WRLCK); };
    ASSERT_TRUE(lockByOther(41, F_WRLCK));
    // Locks records `first` to `last` one by one, in that direction.
    auto lockRun = [&](int32_t first, int32_t last) {
        const int32_t step = first <= last ? 1 : -1;
        // Ends one step past the last record, so both ends are locked; with equal ends the step is
        // 1 and one record is taken.
        for (int32_t n = first; n != last + step; n += step) {
            ASSERT_TRUE(FFile->LockRecord(n)) << n;
        }
    };
    // Runs across word boundaries of the set, taken rising, falling and joined to one beside.
    lockRun(1, 40);
    lockRun(66, 42);
    lockRun(96, 96);
    lockRun(128, 128);
    lockRun(100, 127);
    TRecordsBitmap release;
    release.SetCount(200);
    // 41 is the other's and 200 never locked: both reported, the rest released all the same.
    for (int32_t n = 1; n <= 128; ++n) {
        // Picks 1 to 65, 96, 100 and 102 to 128. Of the locks taken, only 66 and 101 are left out.
        if (n <= 65 || n == 96 || n == 100 || n >= 102) {
            release.SetBit(n);
        }
    }
    release.SetBit(200);
    EXPECT_FALSE(FFile->UnlockRecords(release));
    for (int32_t n = 1; n <= 130; ++n) {
        const bool kept = n == 66 || n == 101;
        // 41 reads as not held, because a description never conflicts with its own lock and the
        // probe goes through the one that owns it.
        EXPECT_EQ(heldByFile(n), kept) << n;
    }
    // Fails because the other description still has 41: the release of its neighbours did not
    // touch it. The next line gives it up so that the run from 1 to 65 can include it.
    EXPECT_FALSE(FFile->LockRecord(41));
    EXPECT_TRUE(lockByOther(41, F_UNLCK));
    // What is left is held and released as before; a run of its own goes in one release.
    EXPECT_FALSE(FFile->LockRecord(66));
    EXPECT_TRUE(FFile->UnlockRecord(101));
    lockRun(1, 65);
    TRecordsBitmap all;
    all.SetCount(66);
    // With 66 still held from before, the set covers exactly the locked records 1 to 66.
    all.SetAll();
    EXPECT_TRUE(FFile->UnlockRecords(all));
    // An empty set has nothing to fail on and counts as success.
    EXPECT_TRUE(FFile->UnlockRecords(TRecordsBitmap()));
    for (int32_t n = 1; n <= 130; ++n) {
        EXPECT_FALSE(heldByFile(n)) << n;
    }
    ::close(other);
}

TEST_F(DataFileTest, FreeChainAndCounters) {
    Create(Layout({Field(0, "A", kFieldInteger)}));
    TBuffer* b = nullptr;
    // The table is empty and has no free chain, so the number handed out is 1 and the next number
    // moves on to 2.
    ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, FFile->NextRecordToUse()));
    auto* r = static_cast<TRecord*>(b);
    EXPECT_EQ(FFile->NextRecordNumber(), 2);
    // Deleting the only record with an empty chain: link 0, it becomes the first free.
    r->SetStatus(1);
    r->SetLink(FFile->FirstFreeRecord());
    // The old head goes into the record's link before the record becomes the head. In the other
    // order record 1 would point to itself and the chain would never end.
    FFile->SetFirstFreeRecord(1);
    EXPECT_EQ(r->GetNextFree(), 0);
    // The free chain is used before the file grows: record 1 comes back although 2 is the next new
    // number.
    EXPECT_EQ(FFile->NextRecordToUse(), 1);
    FFile->ReleaseBuffer(b);
    // The two built-in fields have negative numbers, ordinary ones count from 1 and 0 means not
    // found. Case is ignored.
    EXPECT_EQ(FFile->FieldIndexByName("recordid"), -1);
    EXPECT_EQ(FFile->FieldIndexByName("RECORDHASH"), -2);
    EXPECT_EQ(FFile->FieldIndexByName("a"), 1);
    EXPECT_EQ(FFile->FieldIndexByName("zz"), 0);
    EXPECT_EQ(FFile->FindFieldByNumber(-2)->DataSize, 16);
    // Called after the buffer is released. It resets the counters and cuts the file back to header
    // and descriptors.
    FFile->Empty();
    EXPECT_EQ(FFile->NextRecordNumber(), 1);
    EXPECT_EQ(FFile->ChangeCounter(), 0);
    EXPECT_EQ(FFile->GetSize(), FFile->FirstUnitOffset());
}

// The buffers of a dropped cache and of a closed file serve the next units and files: each
// comes back clean, at the record length of its new file, and shows what the file holds (or
// zeros for a new unit), never a change that was dropped.
TEST_F(DataFileTest, ReusedBuffersHoldNothingStale) {
    Create(Layout({Field(0, "Name", kFieldString, 10)}));
    // Fills the whole record with one byte value and releases it, which leaves the change in
    // memory until WriteDirty.
    const auto put = [this](int32_t n, uint8_t value) {
        TBuffer* b = nullptr;
        ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, n));
        const std::vector<uint8_t> bytes(static_cast<size_t>(FFile->RecordLength()), value);
        b->SetData(bytes.data(), bytes.size());
        FFile->ReleaseBuffer(b);
    };
    const auto expect = [this](int32_t n, uint8_t value) {
        SCOPED_TRACE(n);
        TBuffer* b = nullptr;
        ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, n));
        EXPECT_FALSE(b->Modified());
        EXPECT_EQ(b->Number(), n);
        // One pin is this call's own; a higher count would be left over from the buffer's earlier
        // use.
        EXPECT_EQ(b->PinCount(), 1);
        ASSERT_EQ(b->DataSize(), static_cast<size_t>(FFile->RecordLength()));
        EXPECT_EQ(std::vector<uint8_t>(b->Data(), b->Data() + b->DataSize()),
                  std::vector<uint8_t>(b->DataSize(), value));
        FFile->ReleaseBuffer(b);
    };
    for (int32_t n = 1; n <= 3; ++n) {
        put(n, static_cast<uint8_t>(0x10 + n));
    }
    // Records 1 to 3 now hold 0x11, 0x12 and 0x13 on disk, the values expected after each drop and
    // reopen below.
    FFile->WriteDirty(false);
    FFile->WriteHeader(false);
    put(2, 0xEE);  // changed in memory only, then dropped
    FFile->FreeAll();
    // Finding 0xEE here would mean that the dropped buffer came back without being read again.
    expect(2, 0x12);
    expect(4, 0);  // a new unit
    FFile->FreeAll();
    Reopen();
    for (int32_t n = 1; n <= 3; ++n) {
        expect(n, static_cast<uint8_t>(0x10 + n));
    }
    // This change is never passed to WriteDirty and the file is then closed, so a used buffer with
    // foreign content is left behind for the next file.
    put(1, 0xEE);
    FFile->Close();
    // Another file, of a longer record, takes what the last one left.
    Create(Layout({Field(0, "Name", kFieldString, 10), Field(0, "Note", kFieldString, 30)}));
    // The second field makes 25 + 12 + 32 = 69, rounded to 72. A buffer of the old 40 bytes must
    // therefore grow, and its added part must be zero as well.
    ASSERT_GT(FFile->RecordLength(), 40);
    expect(1, 0);
    expect(2, 0);
}

}  // namespace
}  // namespace tarn
