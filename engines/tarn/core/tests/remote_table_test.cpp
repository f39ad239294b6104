// The remote mirror of an open table: the table description and the cursor-state counts read
// from a server's reply, against replies built by hand from the layouts of the three files.

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tests/storage_test_support.h"
#include "engines/tarn/core/tests/wire_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;
using testing::Param;
using testing::ParamDouble;
using testing::ParamI32;
using testing::Reply;
using testing::TBytes;

// In the data header the date is stored 693594 days lower, so 46000.25 goes out as -647593.75 and
// LastUpdate() has to add the shift back. The quarter day is exact in binary, so the conversion
// loses nothing.
constexpr double kLastUpdate = 46000.25;  // 2025-12-09 06:00 as a date-time

// The digest fills bytes 9 to 24 of a header, directly before the first counters at 25. The
// caller's buffer must already be sized, because memcpy writes into it without growing it.
void PutDigest(TBytes& header) {
    std::memcpy(header.data() + 9, Engine().SignatureDigest().data(), 16);
}

// Data header of a table with a VARCHAR(10) "Name" and a MEMO "Notes": record length
// 25 + 12 + 9 = 46, rounded to 48.
TBytes DataHeader(uint16_t fieldCount = 2) {
    TBytes h(512, 0);
    PutI32(&h[0], 9);  // change counter
    h[8] = 6;
    PutDigest(h);
    // The counts fit together: next number 4 means records 1 to 3 were handed out, record 2 is on
    // the free list, and so two records remain.
    PutI32(&h[25], 2);   // first free record
    PutI32(&h[29], 4);   // next record number
    PutU32(&h[33], 3);   // last record ID
    PutU32(&h[37], 11);  // last auto-increment value
    PutI32(&h[41], 2);   // record count
    PutU16(&h[45], 48);  // record length
    PutU16(&h[47], fieldCount);
    PutU16(&h[49], 1);     // BLOB fields
    // Block size and index page size travel in the data header. The index and BLOB headers built
    // below carry neither, yet their mirrors must report 4096 and 1024, so those two depend on the
    // data header having been read.
    PutU32(&h[51], 1024);  // BLOB block size
    PutU32(&h[55], 2);     // last BLOB stamp
    PutU32(&h[59], 4096);  // index page size
    PutF64(&h[63], kLastUpdate - 693594.0);
    // Length byte first, then the text from 72 on; the 10 must match the length of the copied
    // string.
    h[71] = 10;
    std::memcpy(&h[72], "Parts list", 10);
    h[172] = 1;  // encrypted
    std::memset(&h[173], 0xA5, 16);
    PutU16(&h[193], 2);
    PutU16(&h[195], 1);
    return h;
}

// Builds one 768-byte descriptor with the name as a length byte plus text. Each field takes one
// byte more in the record than its physical size, so "Name" at 25 with 11 bytes puts "Notes" at 25
// + 12 = 37, and 37 + 9 gives the 46 of the record length.
TBytes FieldDesc(uint16_t number, const std::string& name, uint8_t type, uint8_t subtype,
                 uint16_t declared, uint16_t physical, uint16_t offset) {
    TBytes d(768, 0);
    PutU16(&d[0], number);
    d[2] = static_cast<uint8_t>(name.size());
    std::memcpy(&d[3], name.data(), name.size());
    d[164] = type;
    d[165] = subtype;
    PutU16(&d[166], declared);
    PutU16(&d[169], physical);
    PutU16(&d[172], offset);
    return d;
}

// One secondary index "ByName"; root pages 3 (primary) and 5.
TBytes IndexHeader(uint8_t indexCount = 1) {
    TBytes h(512, 0);
    PutI32(&h[0], 4);
    h[8] = 6;
    PutDigest(h);
    PutI32(&h[29], 6);  // next page number
    // The count covers secondary indexes only. Root pages are four bytes each from 34, the
    // primary's first, so one secondary index means two pages in use.
    h[33] = indexCount;
    PutI32(&h[34], 3);
    PutI32(&h[38], 5);
    return h;
}

// Lays out one index descriptor of 768 bytes. The field numbers are two bytes each and 1-based, so
// the first lands at 257 + 2 = 259. The statistics flag at 515 leaves room for (515 - 259) / 2 =
// 128 of them, which is why a count of 129 has to be refused.
TBytes IndexDesc(const std::string& name, uint16_t keyLength, uint8_t unique, uint8_t compression,
                 const std::vector<uint16_t>& fields, uint8_t noStatistics) {
    TBytes d(768, 0);
    d[0] = static_cast<uint8_t>(name.size());
    std::memcpy(&d[1], name.data(), name.size());
    PutU16(&d[61], keyLength);
    d[128] = unique;
    d[129] = compression;
    d[130] = static_cast<uint8_t>(fields.size());
    for (size_t i = 1; i <= fields.size(); ++i) {
        PutU16(&d[257 + 2 * i], fields[i - 1]);
    }
    d[515] = noStatistics;
    return d;
}

// The BLOB header is the last value of a description; its free-list head and next block number are
// what the tests read back from the mirror.
TBytes BlobHeader() {
    TBytes h(512, 0);
    PutI32(&h[0], 7);
    h[8] = 6;
    PutDigest(h);
    PutI32(&h[25], 1);  // first free block
    PutI32(&h[29], 3);  // next block number
    return h;
}

// The values of a table description in reply order.
struct TDescription {
    TBytes ReadOnly{0};
    TBytes MediaReadOnly{0};
    TBytes Data = DataHeader();
    // Must agree with the server version set on the session: below 41600 the reader expects no
    // password value, and a surplus one would shift the values after it.
    bool WithPassword = true;
    TBytes Password = Param("secret");
    std::vector<TBytes> Fields{FieldDesc(1, "Name", 1, 0, 10, 11, 25),
                               FieldDesc(2, "Notes", 3, 22, 0, 8, 37)};
    TBytes Index = IndexHeader();
    // Primary first, then the secondary indexes counted in the index header, then the text index.
    // The reply therefore holds the count plus two descriptors, here 1 + 2 = 3.
    std::vector<TBytes> Indexes{IndexDesc("", 5, 1, 0, {0xFFFF}, 0),
                                IndexDesc("ByName", 16, 0, 3, {1}, 0),
                                IndexDesc("Sys Text", 68, 0, 3, {2}, 1)};
    TBytes Blob = BlobHeader();
    size_t DropLast = 0;  // values cut off the end of the reply

    // Joins the parts in the order the reader takes them, with the password between the data
    // header and the field descriptors. DropLast must not exceed the number of values, or the
    // unsigned subtraction wraps; 1 removes the BLOB header.
    std::vector<TBytes> Values() const {
        std::vector<TBytes> v{ReadOnly, MediaReadOnly, Data};
        if (WithPassword) {
            v.push_back(Password);
        }
        v.insert(v.end(), Fields.begin(), Fields.end());
        v.push_back(Index);
        v.insert(v.end(), Indexes.begin(), Indexes.end());
        v.push_back(Blob);
        v.resize(v.size() - DropLast);
        return v;
    }
};

class RemoteTableTest : public ::testing::Test {
protected:
    // Version 42800 is above 41600, so by default the reader expects a password value in the
    // description.
    void SetUp() override {
        FSession.SetRemote(true);
        FSession.SetServerVersion(42800);
        // A remote database made without a request, as the client's mirror of one.
        FDatabase = FSession.OpenDataDir("Main", "", false, true, false);
        FTable = std::make_unique<TDataTable>(FDatabase, "parts");
    }
    // Releases the table while the session and the database it was made from still exist.
    void TearDown() override { FTable.reset(); }

    // ASSERT_TRUE returns from this helper only, so after a refused frame the calling test runs on
    // with whatever reply the session held before.
    void Load(const std::vector<TBytes>& values) {
        ASSERT_TRUE(FSession.LoadReply(Reply(0, values)));
    }
    // Every value of the reply has been read.
    void ExpectReplyConsumed() {
        // Reading past the last value raises TARN_UNCOMPRESS, so the error itself is the proof. A
        // value left over would be read without error and fail the expectation.
        std::vector<uint8_t> rest;
        ExpectEngineError(TARN_UNCOMPRESS, [&] { FSession.ReadParam(rest); });
    }

    // The session is declared first and so outlives the table. FDatabase is a plain pointer
    // obtained from the session and is not deleted here.
    TDataSession FSession;
    TDataDirectory* FDatabase = nullptr;
    std::unique_ptr<TDataTable> FTable;
};

TEST_F(RemoteTableTest, DescriptionFillsTheMirrorsOfTheThreeFiles) {
    TDescription description;
    Load(description.Values());
    FTable->ReadRemoteInfo();
    ExpectReplyConsumed();

    TDataFile& data = *FTable->Data();
    // Comparing the whole 512 bytes also covers header fields that have no accessor check below.
    EXPECT_EQ(TBytes(data.Header(), data.Header() + 512), description.Data);
    EXPECT_EQ(data.FieldCount(), 2);
    EXPECT_EQ(data.RecordLength(), 48);
    EXPECT_EQ(data.NextRecordNumber(), 4);
    EXPECT_EQ(data.RecordCount(), 2);
    EXPECT_EQ(data.Description(), "Parts list");
    EXPECT_DOUBLE_EQ(data.LastUpdate(), kLastUpdate);
    EXPECT_EQ(data.UserMajor(), 2);
    // Filling the mirror from a reply is not a local edit, so neither change flag may be set
    // afterwards.
    EXPECT_FALSE(data.DescriptorsChanged());
    EXPECT_FALSE(data.HeaderIsChanged());
    const TFieldDescriptor* name = data.GetFieldDescriptor(1);
    const TFieldDescriptor* notes = data.GetFieldDescriptor(2);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(name->Name, "Name");
    // DataSize is the physical size 11, not the declared length 10.
    EXPECT_EQ(name->DataSize, 11);
    EXPECT_EQ(name->Offset, 25);
    EXPECT_EQ(notes->DataType, 3);
    EXPECT_EQ(notes->SubType, 22);
    EXPECT_EQ(notes->Offset, 37);
    // The lookup ignores case: the descriptor says "Notes".
    EXPECT_EQ(data.FieldIndexByName("NOTES"), 2);
    EXPECT_TRUE(FTable->Encrypted());
    EXPECT_EQ(FTable->GetPasswordText(), "secret");
    EXPECT_FALSE(FTable->ReadOnly());
    EXPECT_FALSE(FTable->MediaReadOnly());

    TIndexFile& index = *FTable->Index();
    EXPECT_EQ(TBytes(index.Header(), index.Header() + 512), description.Index);
    EXPECT_EQ(index.PageSize(), 4096u);
    EXPECT_EQ(index.IndexCount(), 1);
    EXPECT_EQ(index.RootPage(0), 3);
    EXPECT_EQ(index.RootPage(1), 5);
    EXPECT_TRUE(index.HasDefaultPrimaryIndex());
    EXPECT_EQ(index.GetDescriptor(1).Name, "ByName");
    EXPECT_EQ(index.GetDescriptor(1).KeyLength, 16);
    EXPECT_EQ(index.GetDescriptor(1).Compression, 3);
    EXPECT_EQ(index.GetDescriptor(1).FieldNumbers[0], 1);
    EXPECT_EQ(index.GetDescriptor(2).Name, "");  // slots between stay empty
    EXPECT_EQ(index.GetDescriptor(2).KeyLength, 0);
    // The last descriptor of the reply goes to the fixed text slot and not to the next free one,
    // so with one secondary index slot 2 stays empty.
    EXPECT_EQ(index.GetDescriptor(kTextIndexSlot).Name, "Sys Text");
    EXPECT_EQ(index.GetDescriptor(kTextIndexSlot).KeyLength, 68);
    EXPECT_EQ(index.GetDescriptor(kTextIndexSlot).NoKeyStatistics, 1);

    TBlobFile& blob = *FTable->Blob();
    EXPECT_EQ(TBytes(blob.Header(), blob.Header() + 512), description.Blob);
    EXPECT_EQ(blob.BlockSize(), 1024u);
    EXPECT_EQ(blob.FirstFreeBlock(), 1);
    EXPECT_EQ(blob.NextBlockNumber(), 3);
}

TEST_F(RemoteTableTest, ServersBefore416SendNoPassword) {
    // 41599 is the highest version without the password value. A reader that still expected one
    // would take the first field descriptor for it, and the values after it would no longer line
    // up.
    FSession.SetServerVersion(41599);
    TDescription description;
    description.WithPassword = false;
    // Clears the encrypted flag, to match a table for which no password arrives. The second half
    // of the test reuses this description, so the flag stays off there too.
    description.Data[172] = 0;
    Load(description.Values());
    FTable->ReadRemoteInfo();
    ExpectReplyConsumed();
    EXPECT_EQ(FTable->Data()->FieldCount(), 2);
    EXPECT_EQ(FTable->Index()->GetDescriptor(kTextIndexSlot).Name, "Sys Text");
    EXPECT_FALSE(FTable->Encrypted());
    EXPECT_EQ(FTable->GetPasswordText(), "");

    // From 4.16 on the password is a value of its own, empty for a table without one.
    FSession.SetServerVersion(41600);
    description.WithPassword = true;
    description.Password = {};
    Load(description.Values());
    FTable->ReadRemoteInfo();
    ExpectReplyConsumed();
    EXPECT_FALSE(FTable->HasPassword());
}

// The implication runs one way: 0/1 yields read-only as well, while 1/0 leaves the medium flag
// off. One table takes the four replies in turn, so flags must also be replaced by each load and
// not merely added.
TEST_F(RemoteTableTest, TheMediumFlagImpliesReadOnly) {
    struct TCase {
        uint8_t ReadOnly, Medium;
        bool ExpectReadOnly, ExpectMedium;
    };
    for (const TCase& c : {TCase{0, 0, false, false}, TCase{1, 0, true, false},
                           TCase{0, 1, true, true}, TCase{1, 1, true, true}}) {
        SCOPED_TRACE(std::to_string(c.ReadOnly) + "/" + std::to_string(c.Medium));
        TDescription description;
        description.ReadOnly = {c.ReadOnly};
        description.MediaReadOnly = {c.Medium};
        Load(description.Values());
        FTable->ReadRemoteInfo();
        EXPECT_EQ(FTable->ReadOnly(), c.ExpectReadOnly);
        EXPECT_EQ(FTable->MediaReadOnly(), c.ExpectMedium);
    }
}

TEST_F(RemoteTableTest, HostileDescriptionsRaiseAndLeaveTheFileMirrors) {
    // A good description comes first, so the mirrors hold known values (record count 2, root page
    // 5, next block 3) that a refused reply must leave alone.
    Load(TDescription().Values());
    FTable->ReadRemoteInfo();

    struct TCase {
        const char* What;
        std::function<void(TDescription&)> Spoil;
        int FailsAt;  // the file whose values are refused: 0 data, 1 index, 2 BLOB
    };
    // Keep the cases ordered by FailsAt. They share one table, and an index case already moves the
    // data mirror to 77 records, so a data case after it would no longer find 2. Two cases fail by
    // misalignment: counting 3 fields puts the 512-byte index header where a third 768-byte
    // descriptor is due, and counting 2 secondary indexes does the same with the BLOB header.
    const std::vector<TCase> cases{
        {"flag of two bytes",
         [](TDescription& d) {
             d.ReadOnly = {0, 0};
         },
         0},
        {"header cut", [](TDescription& d) { d.Data.pop_back(); }, 0},
        {"header too long", [](TDescription& d) { d.Data.push_back(0); }, 0},
        {"1025 fields", [](TDescription& d) { PutU16(&d.Data[47], 1025); }, 0},
        {"more fields than sent", [](TDescription& d) { PutU16(&d.Data[47], 3); }, 0},
        {"descriptor cut", [](TDescription& d) { d.Fields[1].resize(700); }, 0},
        {"31 secondary indexes", [](TDescription& d) { d.Index[33] = 31; }, 1},
        {"more indexes than sent", [](TDescription& d) { d.Index[33] = 2; }, 1},
        {"129 key fields", [](TDescription& d) { d.Indexes[1][130] = 129; }, 1},
        {"index descriptor cut", [](TDescription& d) { d.Indexes[2].resize(512); }, 1},
        {"BLOB header empty", [](TDescription& d) { d.Blob = {}; }, 2},
        {"reply ends early", [](TDescription& d) { d.DropLast = 1; }, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDescription description;
        // Values that show whether a file's mirror took them.
        PutI32(&description.Data[41], 77);
        // Byte 3 of a field descriptor is the first letter of its name, so "Name" becomes "Xame";
        // in an index descriptor it is byte 1, and "ByName" becomes "XyName".
        description.Fields[0][3] = 'X';
        PutI32(&description.Index[38], 99);
        description.Indexes[1][1] = 'X';
        PutI32(&description.Blob[29], 44);
        // Spoiling comes after the marks, so the parts a case leaves intact still carry them and
        // show whether they were taken.
        c.Spoil(description);
        Load(description.Values());
        ExpectEngineError(TARN_UNCOMPRESS, [&] { FTable->ReadRemoteInfo(); });
        // The file whose values were refused, and those after it, keep their mirrors.
        EXPECT_EQ(FTable->Data()->RecordCount(), c.FailsAt == 0 ? 2 : 77);
        EXPECT_EQ(FTable->Data()->FieldCount(), 2);
        EXPECT_EQ(FTable->Data()->GetFieldDescriptor(1)->Name, c.FailsAt == 0 ? "Name" : "Xame");
        EXPECT_EQ(FTable->Index()->RootPage(1), c.FailsAt <= 1 ? 5 : 99);
        EXPECT_EQ(FTable->Index()->GetDescriptor(1).Name, c.FailsAt <= 1 ? "ByName" : "XyName");
        // No case gets past the BLOB header, so the 44 must not show up in any of them.
        EXPECT_EQ(FTable->Blob()->NextBlockNumber(), 3);
    }
}

TEST_F(RemoteTableTest, CursorStateCountsSetTheDataHeader) {
    Load(TDescription().Values());
    FTable->ReadRemoteInfo();
    // The order is physical record count, last auto-increment value, last update, record count.
    // The next record number is derived: 7 + 1 = 8.
    Load({ParamI32(7), ParamI32(12), ParamDouble(kLastUpdate + 1.5), ParamI32(5)});
    FTable->ReadRemoteState();
    ExpectReplyConsumed();
    TDataFile& data = *FTable->Data();
    EXPECT_EQ(data.NextRecordNumber(), 8);
    EXPECT_EQ(data.LastAutoInc(), 12u);
    EXPECT_DOUBLE_EQ(data.LastUpdate(), kLastUpdate + 1.5);
    EXPECT_EQ(data.RecordCount(), 5);
    // The header holds them as stored in a file; nothing else moved.
    TBytes expected = DataHeader();
    PutI32(&expected[29], 8);
    PutU32(&expected[37], 12);
    // Stored with the same shift as in DataHeader: 46001.75 - 693594 = -647592.25.
    PutF64(&expected[63], kLastUpdate + 1.5 - 693594.0);
    PutI32(&expected[41], 5);
    EXPECT_EQ(TBytes(data.Header(), data.Header() + 512), expected);
    EXPECT_FALSE(data.HeaderIsChanged());

    // INT32_MAX is refused because the next record number would be one higher and overflow. In
    // several cases the leading values are valid and only a later one is bad, so the header must
    // not be written until the whole set has been checked.
    const std::vector<std::pair<const char*, std::vector<TBytes>>> hostile{
        {"negative physical count", {ParamI32(-1), ParamI32(1), ParamDouble(1.0), ParamI32(1)}},
        {"physical count without a next number",
         {ParamI32(INT32_MAX), ParamI32(1), ParamDouble(1.0), ParamI32(1)}},
        {"negative record count", {ParamI32(1), ParamI32(1), ParamDouble(1.0), ParamI32(-3)}},
        {"short value", {ParamI32(1), TBytes{1, 0, 0}, ParamDouble(1.0), ParamI32(1)}},
        {"reply ends early", {ParamI32(1), ParamI32(1), ParamDouble(1.0)}},
    };
    for (const auto& [what, values] : hostile) {
        SCOPED_TRACE(what);
        Load(values);
        ExpectEngineError(TARN_UNCOMPRESS, [&] { FTable->ReadRemoteState(); });
        // Compared with the state after the good reply, so a partial update of even one count
        // would show.
        EXPECT_EQ(TBytes(data.Header(), data.Header() + 512), expected);
    }
}

TEST_F(RemoteTableTest, LoadReplyRefusesWhatAReceiveRefuses) {
    ASSERT_TRUE(FSession.LoadReply(Reply(0, {ParamI32(5)})));
    TBytes good = Reply(0, {ParamI32(6)});
    TBytes wrongDigest = good;
    // Byte 3 lies within the 16 digest bytes that open a frame.
    wrongDigest[3] ^= 0x40;
    TBytes longer = good;
    // Eight extra bytes keep the size a multiple of 8, so the fault is that the total at byte 16
    // no longer matches the size.
    longer.resize(good.size() + 8);
    TBytes oddTotal = good;
    // Total and real size shrink together and still agree, which leaves the size not being a
    // multiple of 8 as the fault under test.
    PutI32(&oddTotal[16], GetI32(&good[16]) - 1);
    oddTotal.pop_back();
    // Twenty bytes end right after the total, before the payload length at 23.
    TBytes tooShort(good.begin(), good.begin() + 20);
    for (const TBytes* frame : {&wrongDigest, &longer, &oddTotal, &tooShort}) {
        EXPECT_FALSE(FSession.LoadReply(*frame));
    }
    // The refused frames left the reply as it was.
    EXPECT_EQ(FSession.ReadParamI32(), 5);

    // The 27 bytes before the payload and the 20 characters already make 47, over the limit of 32.
    // The default is put back so that the frames below are not refused for their size.
    FSession.SetMaxRemoteFrameSize(32);
    EXPECT_FALSE(FSession.LoadReply(Reply(0, {Param(std::string(20, 'x'))})));
    FSession.SetMaxRemoteFrameSize(kDefaultMaxRemoteFrameSize);

    // A payload longer than its frame: 15002, and nothing readable is left.
    TBytes longPayload = good;
    PutI32(&longPayload[23], 64);
    ExpectEngineError(TARN_UNCOMPRESS, [&] { FSession.LoadReply(longPayload); });
    ExpectReplyConsumed();

    // A compressed payload is inflated as a received one is.
    TBytes payload(4 + 100);
    PutI32(payload.data(), 100);
    std::memset(payload.data() + 4, 'z', 100);
    std::vector<uint8_t> packed = Engine().CompressBuffer(payload.data(), payload.size(), 6);
    TBytes compressed(27 + packed.size(), 0);
    // Rounds the frame up to a multiple of 8, so 47 bytes would become 48. The total at 16 is
    // written after this and includes the padding, while the length at 23 is the packed size
    // alone, which keeps the padding out of the payload.
    compressed.resize((compressed.size() + 7) / 8 * 8);
    std::memcpy(compressed.data(), Engine().SignatureDigest().data(), 16);
    PutI32(&compressed[16], static_cast<int32_t>(compressed.size()));
    compressed[20] = 6;
    PutI32(&compressed[23], static_cast<int32_t>(packed.size()));
    std::memcpy(&compressed[27], packed.data(), packed.size());
    ASSERT_TRUE(FSession.LoadReply(compressed));
    EXPECT_EQ(FSession.ReadParamString(), std::string(100, 'z'));
}

}  // namespace
}  // namespace tarn
