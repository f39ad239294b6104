/*
 * Tests how BLOB values and published entries are stored as chains of 512-byte blocks, by checking
 * bytes in the files and by reading values back through the managers. The fixture opens one table,
 * Docs, and its helpers make seeded values and patch the closed file. Tests that inspect a file
 * call Commit(false) first. Damage is written while the table is closed, and the table is reopened
 * before the read.
 */
#include "engines/wrendb/storage/wdb_blob_manager.h"

#include <gtest/gtest.h>

#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

class BlobManagerTest : public ::testing::Test, public StorageFixture {
protected:
    BlobManagerTest() {
        TWDBStorageTable table = testing::IntegerTable(u"Docs", 2);
        table.HasBlobColumns = true;
        table.Published = true;
        Manager = Table(table);
        Manager->Open();
        Blobs = Manager->GetBlobManager();
        Log = Manager->GetPublishedUpdatesManager();
    }

    // Byte i is seed + 7 * i modulo 256, so data displaced by a block's room shows: bytes 495
    // apart differ by 137. The stream is left at position 0.
    static void Fill(TWDBMemoryStream& stream, int32_t size, uint8_t seed) {
        stream.SetSize(size);
        for (int32_t i = 0; i < size; ++i) {
            stream.Memory()[i] = static_cast<uint8_t>(seed + i * 7);
        }
        stream.SetPosition(0);
    }

    // Fills value (size bytes from seed), stores it as version 5's and closes the table; the
    // value's first block.
    int32_t StoreAndClose(TWDBMemoryStream& value, int32_t size, uint8_t seed) {
        Fill(value, size, seed);
        // Zero means that the value has no chain yet; WriteBlob puts the number of the new first
        // block here. Later reads must ask for version 5, since another version reads as empty.
        int32_t first = 0;
        Blobs->WriteBlob(5, first, value);
        Manager->Commit(false);
        Manager->Close();
        return first;
    }

    // Opens the closed table with bytes written over the BLOB file at offset, runs read and
    // closes it again, the file then restored to original.
    template <typename TRead>
    void ReadPatched(const std::vector<uint8_t>& original, int64_t offset,
                     const std::vector<uint8_t>& bytes, TRead read) {
        Patch("Docs.WDBBlb", offset, bytes);
        Manager->Open();
        // A fatal assertion that fails inside read returns from the callable alone, so the table
        // is still closed and the file restored for the next case. An exception leaving read would
        // skip both steps.
        read(*Manager->GetBlobManager());
        Manager->Close();
        Patch("Docs.WDBBlb", 0, original);
    }

    // Destroyed before the StorageFixture base, as members go before bases, so the fixture still
    // exists while the table manager is torn down.
    std::unique_ptr<TWDBTableManager> Manager;
    TWDBBlobManager* Blobs = nullptr;
    TWDBPublishedUpdatesManager* Log = nullptr;
};

TEST_F(BlobManagerTest, BlocksOf512BytesHoldTheirHeaderAndData) {
    TWDBMemoryStream value(kStreamCharSetRaw);
    // A first block has 512 - 17 = 495 bytes of room, so this value fills block 1 exactly. One
    // byte more takes two blocks, which makes 3 in the file.
    Fill(value, 495, 1);
    int32_t first = 0;
    Blobs->WriteBlob(7, first, value);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(Blobs->GetBufferCount(), 1);
    Fill(value, 496, 2);
    int32_t second = 0;
    Blobs->WriteBlob(8, second, value);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(Blobs->GetBufferCount(), 3);
    Manager->Commit(false);

    const std::vector<uint8_t> file = Bytes("Docs.WDBBlb");
    ASSERT_EQ(file.size(), 4096u + 3 * 512u);
    // Blocks are numbered from 1 and follow 4096 bytes of file header, so block 3 starts at 4096 +
    // 2 * 512 = 5120.
    auto header = [&](int n, int size) {
        return std::vector<uint8_t>(file.begin() + 4096 + (n - 1) * 512,
                                    file.begin() + 4096 + (n - 1) * 512 + size);
    };
    auto at = [&](int n, int offset) { return file[4096 + (n - 1) * 512 + offset]; };
    // First block of the 495-byte value: Link 0, type 1, RowVersion 7, TotalSize 495, DataSize 495.
    const std::vector<uint8_t> head1 = {0, 0, 0, 0, 1, 7, 0, 0, 0, 0xEF, 1, 0, 0, 0xEF, 1, 0, 0};
    EXPECT_EQ(header(1, 17), head1);
    EXPECT_EQ(at(1, 17), 1);
    EXPECT_EQ(at(1, 511), static_cast<uint8_t>(1 + 494 * 7));
    // The 496-byte value: 495 bytes in block 2 linked to block 3, which holds 1 byte.
    const std::vector<uint8_t> head2 = {3, 0, 0, 0, 1, 8, 0, 0, 0, 0xF0, 1, 0, 0, 0xEF, 1, 0, 0};
    EXPECT_EQ(header(2, 17), head2);
    // A continuation's header has 9 bytes: link 0 (end of chain), type 0 and DataSize 1. It
    // carries no RowVersion or TotalSize, so its data starts at offset 9 instead of 17.
    const std::vector<uint8_t> head3 = {0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(header(3, 9), head3);
    EXPECT_EQ(at(3, 9), static_cast<uint8_t>(2 + 495 * 7));

    TWDBMemoryStream back(kStreamCharSetRaw);
    Blobs->ReadBlob(8, second, back);
    Fill(value, 496, 2);
    EXPECT_EQ(back.Size(), 496);
    EXPECT_EQ(0, std::memcmp(back.Memory(), value.Memory(), 496));
}

// New values around the first block's room (495 bytes) and a continuation's (503): each is
// stored with its header and read back, and the written stream is left at its end.
TEST_F(BlobManagerTest, NewValuesAroundABlockKeepTheirHeadersAndBytes) {
    struct Case {
        int32_t Size;
        int32_t Blocks;
    };
    // The sizes lie around the boundaries: 495 fills the first block, 495 + 503 = 998 fills two,
    // and 999 needs a third. An empty value still takes one block here.
    const Case cases[] = {{0, 1}, {1, 1}, {100, 1}, {495, 1}, {496, 2}, {998, 2}, {999, 3}};
    TWDBMemoryStream value(kStreamCharSetRaw);
    std::vector<int32_t> firsts;
    int32_t version = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        const int32_t before = Blobs->GetBufferCount();
        Fill(value, c.Size, static_cast<uint8_t>(c.Size));
        int32_t first = 0;
        Blobs->WriteBlob(++version, first, value);
        EXPECT_EQ(first, before + 1);
        EXPECT_EQ(Blobs->GetBufferCount(), before + c.Blocks);
        EXPECT_EQ(value.Position(), c.Size);
        firsts.push_back(first);
    }
    Manager->Commit(false);
    const std::vector<uint8_t> file = Bytes("Docs.WDBBlb");
    auto le = [](int32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    version = 20;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Size);
        const size_t at = 4096 + static_cast<size_t>(firsts[i] - 1) * 512;
        std::vector<uint8_t> expected = le(c.Blocks > 1 ? firsts[i] + 1 : 0);
        expected.push_back(1);
        // RowVersion, TotalSize and DataSize, in that order; for 999 bytes they are 27, 999 and
        // 495. The increment runs once per case and repeats the versions 21 to 27 of the writes,
        // and ReadBlob below relies on the value it leaves.
        for (int32_t field : {++version, c.Size, std::min(c.Size, 495)}) {
            const std::vector<uint8_t> bytes = le(field);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        ASSERT_GE(file.size(), at + 512);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + at, file.begin() + at + 17), expected);
        Fill(value, c.Size, static_cast<uint8_t>(c.Size));
        TWDBMemoryStream back(kStreamCharSetRaw);
        Blobs->ReadBlob(version, firsts[i], back);
        ASSERT_EQ(back.Size(), c.Size);
        if (c.Size > 0) {  // an empty stream may hold no memory at all
            EXPECT_EQ(0, std::memcmp(file.data() + at + 17, value.Memory(),
                                     static_cast<size_t>(std::min(c.Size, 495))));
            EXPECT_EQ(0, std::memcmp(back.Memory(), value.Memory(), static_cast<size_t>(c.Size)));
        }
    }
}

TEST_F(BlobManagerTest, RewritesReuseTheChainAndOtherVersionsReadEmpty) {
    TWDBMemoryStream value(kStreamCharSetRaw);
    Fill(value, 1200, 3);  // three blocks
    int32_t first = 0;
    Blobs->WriteBlob(5, first, value);
    ASSERT_EQ(Blobs->GetBufferCount(), 3);
    Fill(value, 100, 4);
    // first is no longer 0, so this write goes over the existing chain; 100 bytes fit in block 1
    // and the count stays at 3.
    Blobs->WriteBlob(5, first, value);
    EXPECT_EQ(Blobs->GetBufferCount(), 3);
    TWDBMemoryStream back(kStreamCharSetRaw);
    Blobs->ReadBlob(5, first, back);
    EXPECT_EQ(back.Size(), 100);
    EXPECT_EQ(0, std::memcmp(back.Memory(), value.Memory(), 100));
    // The old continuation blocks stay linked behind, unread.
    TWDBChainBlock* head = Blobs->GetBlock(first, false, 1);
    EXPECT_EQ(head->Link(), 2);
    Blobs->ReleaseBlock(*head);
    // A longer value takes them again before anything new is allocated.
    Fill(value, 1000, 5);
    Blobs->WriteBlob(5, first, value);
    EXPECT_EQ(Blobs->GetBufferCount(), 3);

    // Neither a version other than the stored 5 nor a block number past the file's 3 is an error:
    // both leave the stream empty, although back held 100 bytes before.
    Blobs->ReadBlob(6, first, back);
    EXPECT_EQ(back.Size(), 0);
    Blobs->ReadBlob(5, 99, back);
    EXPECT_EQ(back.Size(), 0);

    // An empty value over a chain keeps the first block with TotalSize 0.
    value.SetSize(0);
    Blobs->WriteBlob(5, first, value);
    head = Blobs->GetBlock(first, false, 1);
    EXPECT_EQ(head->TotalSize(), 0);
    EXPECT_EQ(head->DataSize(), 0);
    Blobs->ReleaseBlock(*head);
}

TEST_F(BlobManagerTest, DamagedChainsAreCorruptNotCrashes) {
    TWDBMemoryStream value(kStreamCharSetRaw);
    const int32_t first = StoreAndClose(value, 1200, 3);
    struct Case {
        const char* Name;
        int64_t Offset;
        std::vector<uint8_t> Bytes;
        const char* Text;
    };
    // The 1,200 bytes lie in blocks 1 to 3 as 495, 503 and 202. The patches hit block 2's type,
    // block 1's TotalSize, block 2's link and block 3's header. With block 2's link at 0 only 998
    // bytes can be reached; with block 3 linked back to 2 the chain has no end, and the read must
    // still stop with an error.
    const Case cases[] = {
        {"continuation marked first",
         4096 + 512 + 4,
         {1},
         "The table Docs is corrupt (Invalid BLOB block type found)"},
        {"huge total size",
         4096 + 9,
         {0xFF, 0xFF, 0xFF, 0x7F},
         "The table Docs is corrupt (Cannot find BLOB block during retrieval from cache)"},
        {"chain cut short",
         4096 + 512,
         {0, 0, 0, 0},
         "The table Docs is corrupt (Cannot find BLOB block during retrieval from cache)"},
        {"cycle",
         4096 + 1024,
         {2, 0, 0, 0, 0, 0, 0, 0, 0},
         "The table Docs is corrupt (Cannot find BLOB block during retrieval from cache)"},
    };
    const std::vector<uint8_t> original = Bytes("Docs.WDBBlb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ReadPatched(original, c.Offset, c.Bytes, [&](TWDBBlobManager& blobs) {
            TWDBMemoryStream back(kStreamCharSetRaw);
            const auto error = ErrorOf([&] { blobs.ReadBlob(5, first, back); });
            EXPECT_EQ(error.Code, 601);
            EXPECT_EQ(error.Text, c.Text);
        });
    }
}

// A value its first block holds is read at once; a damaged header of such a block reads as the
// chain's read judges it: the same bytes where the header still describes them, else 601.
TEST_F(BlobManagerTest, DamagedSingleBlocksReadAsChainsDo) {
    TWDBMemoryStream value(kStreamCharSetRaw);
    const int32_t first = StoreAndClose(value, 100, 9);
    struct Case {
        const char* Name;
        int64_t Offset;
        std::vector<uint8_t> Bytes;
        int32_t Size;  // the bytes read back, or -1 for the error below
        const char* Text;
    };
    const char* const kType = "The table Docs is corrupt (Invalid BLOB block type found)";
    const char* const kMissing =
        "The table Docs is corrupt (Cannot find BLOB block during retrieval from cache)";
    // Offsets from 4096 address block 1's header: link at 0, type at 4, TotalSize at 9, DataSize
    // at 13. TotalSize sets how much is read and must lie between 0 and DataSize: 40 gives 40
    // bytes, 101 fails. F0 01 is 496, one more than a first block holds, and 80 in the top byte
    // makes the total negative. The bad link still gives 100 bytes, as the value is complete
    // without following it.
    const Case cases[] = {
        {"intact", 0, {}, 100, ""},
        {"more data than the total", 4096 + 13, {120}, 100, ""},
        {"smaller total", 4096 + 9, {40}, 40, ""},
        {"empty total", 4096 + 9, {0}, 0, ""},
        {"continuation type", 4096 + 4, {0}, -1, kType},
        {"total beyond the data", 4096 + 9, {101}, -1, kMissing},
        {"total beyond the block", 4096 + 9, {0xF0, 1}, -1, kMissing},
        {"negative total", 4096 + 12, {0x80}, -1, kMissing},
        {"link beyond the file", 4096, {9}, 100, ""},
    };
    const std::vector<uint8_t> original = Bytes("Docs.WDBBlb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ReadPatched(original, c.Offset, c.Bytes, [&](TWDBBlobManager& blobs) {
            TWDBMemoryStream back(kStreamCharSetRaw);
            if (c.Size < 0) {
                const auto error = ErrorOf([&] { blobs.ReadBlob(5, first, back); });
                EXPECT_EQ(error.Code, 601);
                EXPECT_EQ(error.Text, c.Text);
                return;
            }
            blobs.ReadBlob(5, first, back);
            ASSERT_EQ(back.Size(), c.Size);
            EXPECT_EQ(back.Position(), 0);
            if (c.Size > 0) {
                EXPECT_EQ(0, std::memcmp(back.Memory(), value.Memory(), static_cast<size_t>(c.Size)));
            }
        });
    }
}

TEST_F(BlobManagerTest, VerifyFindsAndRepairsChains) {
    TWDBMemoryStream value(kStreamCharSetRaw);
    const int32_t first = StoreAndClose(value, 1200, 3);
    Patch("Docs.WDBBlb", 4096 + 9, {0x10, 0x27, 0, 0});  // TotalSize 10,000
    Manager->Open();
    bool errors = false;
    // With true, Verify repairs what it reports: the chain holds 1,200 bytes, not 10,000. The
    // second run, with false, shows that the repair held, since it finds no error in the same
    // chain.
    Manager->GetBlobManager()->Verify(errors, true);
    EXPECT_TRUE(errors);
    ASSERT_FALSE(Session.Logged.empty());
    EXPECT_NE(Session.Logged[0].find("(Invalid total size (10000) for start BLOB block 1) - Fixed"),
              std::string::npos)
        << Session.Logged[0];
    Session.Logged.clear();
    Manager->GetBlobManager()->Verify(errors, false);
    EXPECT_FALSE(errors);
}

TEST_F(BlobManagerTest, PublishedEntriesAreAppendedChains) {
    TWDBMemoryStream entry(kStreamCharSetRaw);
    int32_t position = 1;
    Log->ReadEntry(position, entry);
    EXPECT_EQ(entry.Size(), 0);

    // An entry's first block has a 13-byte header without RowVersion, which leaves 512 - 13 = 499
    // bytes, so 600 bytes need a second block.
    Fill(entry, 499, 9);
    Log->AppendEntry(entry);
    EXPECT_EQ(Log->GetBufferCount(), 1);
    Fill(entry, 600, 10);
    Log->AppendEntry(entry);
    EXPECT_EQ(Log->GetBufferCount(), 3);
    Manager->Commit(false);
    const std::vector<uint8_t> file = Bytes("Docs.WDBPbl");
    ASSERT_EQ(file.size(), 16384u + 3 * 512u);
    const std::vector<uint8_t> head = {0, 0, 0, 0, 1, 0xF3, 1, 0, 0, 0xF3, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16384, file.begin() + 16384 + 13), head);

    // position is a block number that ReadEntry moves to the next entry: from 1 to 2 past the
    // one-block entry, then to 4 past the two-block one. Block 4 does not exist, so that read
    // gives an empty entry.
    position = 1;
    Log->ReadEntry(position, entry);
    EXPECT_EQ(entry.Size(), 499);
    EXPECT_EQ(position, 2);
    Log->ReadEntry(position, entry);
    EXPECT_EQ(entry.Size(), 600);
    EXPECT_EQ(position, 4);
    Log->ReadEntry(position, entry);
    EXPECT_EQ(entry.Size(), 0);
}

TEST_F(BlobManagerTest, LastUpdateIDSurvivesAndLaterIDsExceedIt) {
    TWDBMemoryStream entry(kStreamCharSetRaw);
    Fill(entry, 50, 1);
    const int64_t id = Manager->AppendPublishedEntry(entry, 6);
    Manager->Commit(false);
    Manager->Close();
    // A new engine has handed out none of the earlier IDs. Opening the table must raise its last
    // unique ID to at least the stored one, or it could issue the same ID again.
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBTableManager again(*engine, nullptr, engine->FileManager(), Database, Manager->Table());
    again.Open();
    EXPECT_EQ(again.GetPublishedUpdatesManager()->LastUpdateID(), id);
    EXPECT_GE(engine->LastUniqueID(), id);
    EXPECT_GT(engine->GetNextUniqueID(), id);
    int32_t position = 1;
    TWDBMemoryStream back(kStreamCharSetRaw);
    again.ReadPublishedEntry(position, back, true);
    Fill(entry, 50, 1);
    ASSERT_EQ(back.Size(), 50);
    EXPECT_EQ(0, std::memcmp(back.Memory(), entry.Memory(), 50));
}

TEST_F(BlobManagerTest, CompressedBlobsStoreTheirCompressedSize) {
    TWDBMemoryStream value(kStreamCharSetRaw);
    value.SetSize(5000);  // zeros compress well
    int32_t first = 0;
    int32_t size = 0;
    // size receives the compressed length, not the 5,000 bytes of the value; the true passed to
    // ReadBlob below gets the value back at full length.
    Manager->WriteBlob(3, first, size, 6, value);
    EXPECT_GT(size, 0);
    EXPECT_LT(size, 100);
    TWDBMemoryStream back(kStreamCharSetRaw);
    Manager->ReadBlob(3, first, true, back);
    EXPECT_EQ(back.Size(), 5000);
    // An empty value without a chain writes nothing.
    TWDBMemoryStream empty(kStreamCharSetRaw);
    int32_t none = 0;
    // size still holds the length from the write above, so the 0 below shows that this call sets
    // it. Unlike Blobs->WriteBlob, which gives an empty new value a block, this path leaves the
    // first block at 0.
    Manager->WriteBlob(3, none, size, 6, empty);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace wrendb
