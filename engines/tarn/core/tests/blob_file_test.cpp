/*
 * Checks how BLOB values are laid out, read back and repaired in a block file on disk, using a
 * real file in a temporary directory. The fixture owns one table and one open file. A test writes
 * values through the file object, flushes, and then either inspects the raw bytes or reads the
 * value through a newly opened object. Written data must be flushed before the raw file is
 * examined, and the damage tests close the fixture's file before they rewrite it. Blocks are 512
 * bytes here, with 18 bytes of links and counts, which leaves 494 for data.
 */
#include "engines/tarn/core/blob_file.h"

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
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;

// FTable is declared before FFile, so it is destroyed after it; the file object is built with a
// pointer to the table.
class BlobFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/tarn_bf_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
        Create();
    }
    void TearDown() override {
        // The file object and the registries let go of the file before its directory is deleted.
        FFile.reset();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
    }
    // Builds an empty file with its header already on disk. The block size and name are set before
    // CreateFile. The encryption test calls this a second time, after changing the table.
    void Create() {
        FFile = std::make_unique<TBlobFile>(&FTable);
        FFile->SetBlockSize(512);
        FFile->SetFileName(FDir + "/t.blb");
        FFile->CreateFile();
        FFile->WriteHeader(true);
        FFile->ResetCache();
    }
    // Dirty blocks go out first and the header after them; Bytes() reads the disk directly and
    // would otherwise miss what is still buffered.
    void Flush() {
        FFile->WriteDirty(false);
        FFile->WriteHeader(false);
    }
    // Reads after this go through a new file object, so a test checks what was stored and not the
    // state of the object that wrote it. The block size has to be set again on the new object.
    void Reopen() {
        Flush();
        FFile->Close();
        FFile = std::make_unique<TBlobFile>(&FTable);
        FFile->SetBlockSize(512);
        FFile->SetFileName(FDir + "/t.blb");
        FFile->Open();
    }
    std::vector<uint8_t> Bytes() {
        std::ifstream in(FDir + "/t.blb", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Values run from 1 to 251 and repeat, so index 250 gives 251 and index 251 gives 1. No byte
    // is zero, so unwritten space cannot pass for data, and since 494 is not a multiple of 251,
    // neighbouring blocks hold different bytes and a swapped block shows up.
    static std::vector<uint8_t> Pattern(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<uint8_t>(i % 251 + 1);
        }
        return v;
    }

    std::string FDir;
    TDataTable FTable{"t", "db"};
    std::unique_ptr<TBlobFile> FFile;
};

TEST_F(BlobFileTest, ThousandBytesTakeThreeBlocks) {
    TBlobBuffer blob(nullptr);
    blob.Value = Pattern(1000);
    blob.SetSize(1000);
    FFile->WriteBlob(blob, 77);
    EXPECT_EQ(blob.FirstBlock, 1);
    Flush();
    std::vector<uint8_t> file = Bytes();
    // One 512-byte header plus three blocks: 1000 = 494 + 494 + 12.
    ASSERT_EQ(file.size(), 512u + 3 * 512u);
    EXPECT_EQ(file[8], 6);
    EXPECT_EQ(GetI32(&file[29]), 4);  // next block number
    EXPECT_EQ(GetI32(&file[25]), 0);
    // Links are block numbers starting at 1, with 0 for no neighbour. Only the first block of a
    // chain carries the stamp and the total size; the others hold 0 there.
    struct Expect {
        int32_t Prev, Next;
        uint16_t Used;
        uint32_t Stamp;
        int32_t Size;
    } blocks[] = {{0, 2, 494, 77, 1000}, {1, 3, 494, 0, 0}, {2, 0, 12, 0, 0}};
    std::vector<uint8_t> data = Pattern(1000);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Block number k + 1 starts at 512 + 512 * k, because the file header takes up the first
        // 512 bytes.
        const uint8_t* b = &file[512 + 512 * k];
        EXPECT_EQ(GetI32(b + 0), blocks[k].Prev);
        EXPECT_EQ(GetI32(b + 4), blocks[k].Next);
        EXPECT_EQ(GetU16(b + 8), blocks[k].Used);
        EXPECT_EQ(GetU32(b + 10), blocks[k].Stamp);
        EXPECT_EQ(GetI32(b + 14), blocks[k].Size);
        EXPECT_EQ(std::memcmp(b + 18, data.data() + 494 * k, blocks[k].Used), 0);
    }
    Reopen();
    TBlobBuffer back(nullptr);
    back.FirstBlock = 1;
    back.BlobStamp = 77;
    ASSERT_TRUE(FFile->ReadBlob(back));
    EXPECT_EQ(back.Value, data);
    // A record whose stamp differs never receives the chain's data.
    TBlobBuffer stale(nullptr);
    stale.FirstBlock = 1;
    stale.BlobStamp = 76;
    EXPECT_FALSE(FFile->ReadBlob(stale));
    EXPECT_EQ(stale.Size(), 0);
}

// Compression is switched on to show that an empty value still takes no block and keeps 0 as its
// first block.
TEST_F(BlobFileTest, EmptyValueWritesNoBlock) {
    TBlobBuffer blob(nullptr);
    blob.Field.CompressionLevel = 6;
    FFile->WriteBlob(blob, 1);
    EXPECT_EQ(blob.FirstBlock, 0);
    EXPECT_EQ(FFile->UnitCount(), 0);
}

TEST_F(BlobFileTest, CompressedValuesRoundTrip) {
    TBlobBuffer blob(nullptr);
    blob.Field.CompressionLevel = 9;
    blob.Value.assign(5000, 'x');
    blob.SetSize(5000);
    FFile->WriteBlob(blob, 3);
    EXPECT_EQ(FFile->UnitCount(), 1);  // 5,000 equal bytes compress into one block
    Reopen();
    TBlobBuffer back(nullptr);
    back.Field.CompressionLevel = 9;
    back.FirstBlock = blob.FirstBlock;
    back.BlobStamp = 3;
    ASSERT_TRUE(FFile->ReadBlob(back));
    EXPECT_EQ(back.Value, std::vector<uint8_t>(5000, 'x'));
}

TEST_F(BlobFileTest, DamagedChainsGiveEngineErrors) {
    TBlobBuffer blob(nullptr);
    blob.Value = Pattern(1000);
    blob.SetSize(1000);
    FFile->WriteBlob(blob, 5);
    Flush();
    FFile->Close();
    // Opening for both input and output without truncation keeps the rest of the file, so exactly
    // four bytes change.
    auto patch = [&](size_t offset, int32_t value) {
        std::fstream f(FDir + "/t.blb", std::ios::binary | std::ios::in | std::ios::out);
        uint8_t b[4];
        PutI32(b, value);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(b), 4);
    };
    // Offset 512 + 512 + 4 is the next link of block 2, and 512 + 14 is the total size in block 1.
    // When block 2's link is set to 0, the chain yields 494 + 494 = 988 of the promised 1000
    // bytes, hence TARN_ENDOFBLOB instead of the corruption code.
    struct Case {
        const char* Name;
        size_t Offset;
        int32_t Value;
        TErrorCode Code;
    } cases[] = {
        {"loop back to block 1", 512 + 512 + 4, 1, TARN_MEMOCORRUPT},
        {"link past the file", 512 + 512 + 4, 9, TARN_MEMOCORRUPT},
        {"chain ends early", 512 + 512 + 4, 0, TARN_ENDOFBLOB},
        {"negative size", 512 + 14, -5, TARN_MEMOCORRUPT},
    };
    std::vector<uint8_t> good = Bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from the undamaged bytes, so patches do not add up. The temporary
        // stream closes at the end of this statement, which puts the bytes in the file before
        // patch opens it.
        std::ofstream(FDir + "/t.blb", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(good.data()),
                   static_cast<std::streamsize>(good.size()));
        patch(c.Offset, c.Value);
        TBlobFile f(&FTable);
        f.SetBlockSize(512);
        f.SetFileName(FDir + "/t.blb");
        f.Open();
        TBlobBuffer back(nullptr);
        back.FirstBlock = 1;
        back.BlobStamp = 5;
        ExpectEngineError(c.Code, [&] { f.ReadBlob(back); });
        f.Close();
    }
}

// There is no check on the result: a damaged byte may still read, fail to match or raise. The test
// fails when anything other than ETarnEngineError escapes, or when the process crashes or hangs.
TEST_F(BlobFileTest, EveryDamagedHeaderByteReadsOrGivesAnEngineError) {
    TBlobBuffer plain(nullptr);
    plain.Value = Pattern(1000);
    plain.SetSize(1000);
    FFile->WriteBlob(plain, 5);
    TBlobBuffer packed(nullptr);
    packed.Field.CompressionLevel = 1;
    packed.Value.resize(1500);
    // A fixed seed gives the same noise-like bytes on every run. They compress poorly, unlike the
    // repeated byte of the round-trip test.
    uint32_t x = 12345;
    for (uint8_t& c : packed.Value) {
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>(x >> 24);
    }
    packed.SetSize(1500);
    FFile->WriteBlob(packed, 6);
    Flush();
    FFile->Close();
    const std::vector<uint8_t> good = Bytes();
    std::vector<size_t> offsets;
    for (size_t at = 0; at < 64; ++at) {
        offsets.push_back(at);
    }
    for (size_t block = 512; block + 18 <= good.size(); block += 512) {
        // Covers the 18 header bytes of the block and the first two data bytes, where a compressed
        // value's stream begins in its first block.
        for (size_t at = 0; at < 20; ++at) {
            offsets.push_back(block + at);
        }
    }
    for (size_t at : offsets) {
        // Tries the extremes and a near miss; the cast wraps, so a byte of 255 becomes 0.
        for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(good[at] + 1)}) {
            std::vector<uint8_t> bad = good;
            bad[at] = value;
            std::ofstream(FDir + "/t.blb", std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bad.data()),
                       static_cast<std::streamsize>(bad.size()));
            TBlobFile f(&FTable);
            f.SetBlockSize(512);
            f.SetFileName(FDir + "/t.blb");
            try {
                f.Open();
                for (const TBlobBuffer* written : {&plain, &packed}) {
                    TBlobBuffer back(nullptr);
                    back.Field.CompressionLevel = written->Field.CompressionLevel;
                    back.FirstBlock = written->FirstBlock;
                    back.BlobStamp = written == &plain ? 5 : 6;
                    // The inner handler lets the second value be tried even when the first one
                    // raises; the outer one takes errors from Open.
                    try {
                        f.ReadBlob(back);
                    } catch (const ETarnEngineError&) {
                    }
                }
            } catch (const ETarnEngineError&) {
            }
            f.Close();
        }
    }
}

TEST_F(BlobFileTest, BlockDataBounds) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, 1));
    auto* block = static_cast<TBlock*>(b);
    // One byte more than the 494 a block can hold, so both calls must be refused. The buffer
    // really has 495 bytes, which keeps the test's own memory valid.
    std::vector<uint8_t> big(495);
    ExpectEngineError(TARN_INVALIDBLOBLEN, [&] { block->WriteData(0, 495, big.data()); });
    ExpectEngineError(TARN_INVALIDBLOBLEN, [&] { block->ReadData(0, 495, big.data()); });
    EXPECT_EQ(block->WriteData(0, 10, big.data()), 10);
    // A read may ask for the full 494 but gets only the 10 bytes in use.
    EXPECT_EQ(block->ReadData(0, 494, big.data()), 10);
    FFile->ReleaseBuffer(b);
}

TEST_F(BlobFileTest, MisalignedFileVerifiesAndRepairs) {
    FFile->Close();
    {
        std::vector<uint8_t> header(512, 0);
        header[8] = 6;
        TDigest sig = Md5OfString(kDefaultEngineSignature);
        std::memcpy(&header[9], sig.data(), 16);
        PutI32(&header[29], 5);   // claims 4 blocks
        PutI32(&header[25], 40);  // free pointer past the file
        // Two whole blocks and 100 stray bytes, against a header that claims four blocks.
        header.resize(512 + 2 * 512 + 100, 0);
        std::ofstream(FDir + "/t.blb", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(header.data()),
                   static_cast<std::streamsize>(header.size()));
    }
    FFile = std::make_unique<TBlobFile>(&FTable);
    FFile->SetBlockSize(512);
    FFile->SetFileName(FDir + "/t.blb");
    FFile->Open();
    // Open accepts this file; the damage is reported only when the header is verified.
    ExpectEngineError(TARN_HEADERCORRUPT, [&] { FFile->VerifyHeader(); });
    testing::TRecordingCursor verify;
    EXPECT_FALSE(FFile->VerifyRepairHeader(&verify, true));
    EXPECT_EQ(verify.Lines,
              (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                        "Physical BLOB block count not correct",
                                        "Invalid free BLOB block pointer in header"}));
    testing::TRecordingCursor repair;
    // Repair also returns false, because it reports that errors were found even though it fixed
    // them. The stray 100 bytes are cut off, leaving 1536 bytes, and the next block number becomes
    // 3 for the two blocks present.
    EXPECT_FALSE(FFile->VerifyRepairHeader(&repair, false));
    EXPECT_EQ(repair.Lines[0],
              "BLOB blocks not aligned on even block size boundaries, error fixed");
    EXPECT_EQ(FFile->GetSize(), 512 + 2 * 512);
    EXPECT_EQ(FFile->NextBlockNumber(), 3);
    Reopen();
    testing::TRecordingCursor again;
    EXPECT_TRUE(FFile->VerifyRepairHeader(&again, true));
    FFile->VerifyHeader();
}

TEST_F(BlobFileTest, EncryptedBlocksRoundTrip) {
    uint8_t check[16];
    FTable.GetPasswordDigest("blob secret", check);
    FTable.SetEncrypted(true);
    // SetUp made the file while the table was not encrypted, so it is dropped and created again
    // under the new setting.
    FFile.reset();
    FileRegistries().CloseAllFiles();
    Create();
    TBlobBuffer blob(nullptr);
    std::string text = "a memo that must not appear in the clear on disk";
    blob.Value.assign(text.begin(), text.end());
    blob.SetSize(static_cast<int32_t>(text.size()));
    FFile->WriteBlob(blob, 9);
    Reopen();
    std::vector<uint8_t> file = Bytes();
    EXPECT_EQ(std::search(file.begin(), file.end(), text.begin(), text.end()), file.end());
    EXPECT_NE(file[8], 6);  // the header is enciphered too
    TBlobBuffer back(nullptr);
    back.FirstBlock = blob.FirstBlock;
    back.BlobStamp = 9;
    ASSERT_TRUE(FFile->ReadBlob(back));
    EXPECT_EQ(std::string(back.Value.begin(), back.Value.end()), text);
}

TEST_F(BlobFileTest, BufferSizeCopiesAndCounts) {
    TBlobBuffer blob(nullptr);
    blob.SetSize(10);
    EXPECT_TRUE(blob.Modified);
    // Growing a buffer fills the new bytes with zeros and marks it as modified.
    EXPECT_EQ(blob.Value, std::vector<uint8_t>(10, 0));
    blob.Value[0] = 7;
    blob.SaveCopy();
    EXPECT_EQ(blob.Saved[0], 7);
    blob.SetSize(0);
    EXPECT_TRUE(blob.Value.empty());
    blob.Release();
    EXPECT_EQ(blob.OpenCount(), 0);
    blob.AddRef();
    EXPECT_EQ(blob.OpenCount(), 1);
    EXPECT_TRUE(TSafeObject::IsValid(blob.Handle()));
}

}  // namespace
}  // namespace tarn
