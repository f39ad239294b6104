#include "engines/tarn/core/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {
namespace {

constexpr int32_t kUnit = 16;
constexpr int64_t kFirst = 512;

// A buffer whose unit is interior (as an index node page is) when its number is at most
// the file's InteriorUnits.
class TTestBuffer : public TBuffer {
public:
    TTestBuffer(TBufferedFile& file, const int32_t& interiorUnits)
        : TBuffer(file), FInteriorUnits(interiorUnits) {}
    bool Interior() const override { return Number() <= FInteriorUnits; }

private:
    const int32_t& FInteriorUnits;
};

// A buffered file of 16-byte units after a 512-byte header whose unit count is kept in memory.
class TTestFile : public TBufferedFile {
public:
    explicit TTestFile(TDataTable* table) : TBufferedFile(table) {}
    std::unique_ptr<TBuffer> NewBuffer() override {
        return std::make_unique<TTestBuffer>(*this, InteriorUnits);
    }
    [[noreturn]] void RaiseCorrupt() override { RaiseError(TARN_FILECORRUPT); }
    void CheckGrow() override {}
    void AddUnit() override { ++Units; }
    int32_t MaxBufferCount() override { return MaxBuffers; }
    int32_t ReadAheadLimit() override { return Limit; }
    int32_t UnitSize() override { return kUnit; }
    int32_t BufferSize() override { return kUnit; }
    int64_t FirstUnitOffset() override { return kFirst; }
    int32_t UnitCount() override { return Units; }
    int32_t ChangeCounter() override { return 0; }
    int32_t QuickScanDepth() override { return 2; }
    int32_t GrowthStep() override { return 4; }
    int32_t ReadAheadCount(TDataCursorServices*, int) override { return Ahead; }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return false; }
    void MarkHeaderChanged() override {}
    void VerifyHeader() override {}
    bool VerifyRepairHeader(TDataCursorServices*, bool) override { return true; }
    bool HeaderChanged() override { return false; }

    int32_t Units = 0;
    int32_t MaxBuffers = 8;
    int32_t Limit = 8;
    int32_t Ahead = 1;
    int32_t InteriorUnits = 0;
};

class BufferedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        FFile = std::make_unique<TTestFile>(&FTable);
        FFile->SetInMemory(true);
        FFile->SetFileName("Memory\\cache.dat");
        FFile->CreateFile();
    }
    void TearDown() override {
        FFile.reset();
        FileRegistries().CloseAllMemoryFiles();
    }
    // Writes `units` units straight to the file, unit k filled with the byte k.
    void Fill(int32_t units) {
        std::vector<uint8_t> image(kFirst + static_cast<size_t>(units) * kUnit, 0);
        for (int32_t k = 1; k <= units; ++k) {
            std::memset(image.data() + kFirst + (k - 1) * kUnit, k, kUnit);
        }
        FFile->Seek(0, 0);
        FFile->Write(image.data(), static_cast<int64_t>(image.size()));
        FFile->Units = units;
        FFile->ResetCache();
    }
    uint8_t OnDisk(int32_t unit) {
        uint8_t b = 0;
        FFile->Seek(0, kFirst + (unit - 1) * kUnit);
        FFile->Read(&b, 1);
        return b;
    }
    // Whether the file's bytes of unit n are known without a read (they must be Fill's).
    bool Known(int32_t n) {
        uint8_t image[kUnit];
        if (!FFile->KnownDiskBytes(kFirst + (n - 1) * kUnit, kUnit, image)) {
            return false;
        }
        EXPECT_EQ(image[0], n) << n;
        return true;
    }
    TBuffer* Get(int32_t n, int direction = kReadNoDirection) {
        TBuffer* b = nullptr;
        EXPECT_TRUE(FFile->GetBuffer(nullptr, 0, b, direction, true, n));
        return b;
    }

    TDataTable FTable{"cache"};
    std::unique_ptr<TTestFile> FFile;
};

TEST_F(BufferedFileTest, NewUnitLivesInMemoryUntilWritten) {
    Fill(3);
    TBuffer* b = Get(4);
    EXPECT_EQ(FFile->UnitCount(), 4);
    EXPECT_EQ(FFile->Statistics().DiskReads, 0);
    EXPECT_EQ(FFile->GetSize(), kFirst + 3 * kUnit);
    uint8_t v[kUnit];
    std::memset(v, 0x44, kUnit);
    b->SetData(v, kUnit);
    FFile->ReleaseBuffer(b);
    EXPECT_TRUE(FFile->WriteDirty(false));
    EXPECT_EQ(FFile->GetSize(), kFirst + 4 * kUnit);
    EXPECT_EQ(OnDisk(4), 0x44);
    EXPECT_TRUE(FTable.Written());
    TBuffer* none = nullptr;
    EXPECT_THROW(FFile->GetBuffer(nullptr, 0, none, 0, false, 0), ETarnEngineError);
    EXPECT_THROW(FFile->GetBuffer(nullptr, 0, none, 0, false, 6), ETarnEngineError);
}

TEST_F(BufferedFileTest, GrowsWhenEverythingIsPinned) {
    Fill(5);
    FFile->MaxBuffers = 1;
    FFile->ResetCache();
    TBuffer* a = Get(1);
    TBuffer* b = Get(2);
    EXPECT_EQ(FFile->Capacity(), 1 + 4);
    EXPECT_EQ(a->Data()[0], 1);
    EXPECT_EQ(b->Data()[0], 2);
    FFile->ReleaseBuffer(a);
    FFile->ReleaseBuffer(b);
    FFile->Trim();
    EXPECT_EQ(FFile->CachedCount(), 1);
    EXPECT_EQ(FFile->Capacity(), 1);
}

// A cache that grew far past its capacity (a transaction) and was trimmed back keeps finding
// every unit it holds, and keeps working as units come and go.
TEST_F(BufferedFileTest, TrimmedCacheKeepsFindingItsUnits) {
    Fill(300);
    FFile->MaxBuffers = 8;
    FFile->ResetCache();
    FTable.SetInTransaction(true);
    for (int32_t n = 1; n <= 300; ++n) {
        TBuffer* b = Get(n);
        const auto v = static_cast<uint8_t>(n);
        b->SetData(&v, 1);  // modified: kept in memory until the transaction ends
        FFile->ReleaseBuffer(b);
    }
    EXPECT_EQ(FFile->CachedCount(), 300);
    FTable.SetInTransaction(false);
    FFile->Trim();
    EXPECT_EQ(FFile->CachedCount(), 8);
    int32_t cached = 0;
    for (int32_t n = 1; n <= 300; ++n) {
        if (TBuffer* b = FFile->FindCached(n)) {
            EXPECT_EQ(b->Number(), n);
            ++cached;
        }
    }
    EXPECT_EQ(cached, 8);
    for (int32_t n = 300; n >= 1; n -= 7) {
        TBuffer* b = Get(n);
        EXPECT_EQ(b->Data()[0], static_cast<uint8_t>(n));
        FFile->ReleaseBuffer(b);
        EXPECT_EQ(FFile->FindCached(n), b);
    }
    EXPECT_EQ(FFile->CachedCount(), 8);
}

TEST_F(BufferedFileTest, TransactionGrowsInsteadOfWriting) {
    Fill(20);
    FFile->MaxBuffers = 4;
    FFile->ResetCache();
    FTable.SetInTransaction(true);
    uint8_t v[kUnit];
    std::memset(v, 0xEE, kUnit);
    for (int32_t n = 1; n <= 12; ++n) {
        TBuffer* b = Get(n);
        b->SetData(v, kUnit);
        FFile->ReleaseBuffer(b);
    }
    EXPECT_EQ(FFile->Statistics().DiskWrites, 0);
    EXPECT_EQ(FFile->CachedCount(), 12);
    EXPECT_GE(FFile->Capacity(), 12);
    for (int32_t n = 1; n <= 12; ++n) {
        EXPECT_EQ(OnDisk(n), n);
    }
    FTable.SetInTransaction(false);
    EXPECT_TRUE(FFile->WriteDirty(false));
    EXPECT_EQ(FFile->Statistics().DiskWrites, 1);  // units 1..12 in one run
    for (int32_t n = 1; n <= 12; ++n) {
        EXPECT_EQ(OnDisk(n), 0xEE);
    }
}

TEST_F(BufferedFileTest, StaysWithinBoundOutsideTransaction) {
    Fill(200);
    FFile->MaxBuffers = 16;
    FFile->ResetCache();
    uint8_t v[kUnit];
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t n = 1; n <= 200; ++n) {
            TBuffer* b = Get((n * 37 + round) % 200 + 1);
            std::memset(v, b->Number() + round, kUnit);
            b->SetData(v, kUnit);
            FFile->ReleaseBuffer(b);
            ASSERT_LE(FFile->CachedCount(), 16);
        }
    }
    EXPECT_EQ(FFile->Capacity(), 16);
    FFile->WriteDirty(false);
    for (int32_t n = 1; n <= 200; ++n) {
        EXPECT_EQ(OnDisk(n), static_cast<uint8_t>(n + 2));
    }
}

// An interior unit that reaches the least recently used end unused goes round once more, a
// plain one is taken at once; a use gives the interior unit its second round again.
TEST_F(BufferedFileTest, InteriorUnitsStayCachedOneRoundLonger) {
    Fill(40);
    FFile->MaxBuffers = 4;
    FFile->InteriorUnits = 1;
    for (int32_t first : {1, 2}) {
        SCOPED_TRACE(first);
        FFile->ResetCache();
        FFile->FreeAll();
        int32_t next = 10 * first;
        const auto getNew = [&] { FFile->ReleaseBuffer(Get(next++)); };
        FFile->ReleaseBuffer(Get(first));
        for (int i = 0; i < 4; ++i) {
            getNew();
        }
        // Four newer units came in: a plain unit has gone, the interior one goes round.
        EXPECT_EQ(FFile->FindCached(first) != nullptr, first == 1);
        if (first == 1) {
            getNew();
            getNew();
            ASSERT_NE(FFile->FindCached(1), nullptr);
            FFile->ReleaseBuffer(Get(1));
            // Three newer units bring it to the end, three more are its second round.
            for (int i = 0; i < 6; ++i) {
                getNew();
            }
            EXPECT_NE(FFile->FindCached(1), nullptr);
            getNew();
            EXPECT_EQ(FFile->FindCached(1), nullptr);
        }
        EXPECT_LE(FFile->CachedCount(), 4);
    }
}

// A unit used where it lies (MarkUsed) goes round once more instead of being taken; when every
// unit was used, the oldest goes and the capacity stays.
TEST_F(BufferedFileTest, UsedUnitsGoRoundOnceMore) {
    Fill(40);
    FFile->MaxBuffers = 4;
    FFile->ResetCache();
    for (int32_t n = 1; n <= 4; ++n) {
        FFile->ReleaseBuffer(Get(n));
    }
    FFile->FindCached(1)->MarkUsed();
    FFile->ReleaseBuffer(Get(5));
    EXPECT_NE(FFile->FindCached(1), nullptr);
    EXPECT_EQ(FFile->FindCached(2), nullptr);
    // Its round: units 3 and 4 go first, then unit 1, not used again.
    for (int32_t n = 6; n <= 8; ++n) {
        FFile->ReleaseBuffer(Get(n));
        EXPECT_EQ(FFile->FindCached(1) != nullptr, n < 8) << n;
    }
    for (int32_t n = 5; n <= 8; ++n) {
        FFile->FindCached(n)->MarkUsed();
    }
    FFile->ReleaseBuffer(Get(9));
    EXPECT_EQ(FFile->FindCached(5), nullptr);
    EXPECT_EQ(FFile->CachedCount(), 4);
    EXPECT_EQ(FFile->Capacity(), 4);
}

// A unit read alone twice takes a place only where the least recently used unit was not used
// since it came round; a used one gets its round and the unit is read alone again.
TEST_F(BufferedFileTest, UnitReadAloneAgainTakesNoPlaceFromAUsedUnit) {
    constexpr int32_t kGroup = static_cast<int32_t>(TBufferedFile::kNeighbourBytes / kUnit);
    Fill(3 * kGroup);
    FFile->MaxBuffers = 4;
    FFile->ResetCache();
    for (int32_t n = 1; n <= 4; ++n) {
        FFile->ReleaseBuffer(Get(n));
    }
    FFile->FindCached(1)->MarkUsed();
    const int32_t a = 2 * kGroup + 1;
    const int32_t b = 2 * kGroup + 2;
    for (int32_t n : {a, b, a}) {
        const uint8_t* image = FFile->ReadUnitAlone(n);
        ASSERT_NE(image, nullptr) << n;
        EXPECT_EQ(image[0], static_cast<uint8_t>(n));
    }
    EXPECT_NE(FFile->FindCached(1), nullptr);
    EXPECT_EQ(FFile->CachedCount(), 4);
    // Unit 2 is now the least recent, unused: unit b is left to the cache's path.
    EXPECT_EQ(FFile->ReadUnitAlone(b), nullptr);
}

TEST_F(BufferedFileTest, ReadAheadStopsAtTheLastUnit) {
    Fill(100);
    FFile->MaxBuffers = 32;
    FFile->Limit = 16;
    FFile->Ahead = 10;
    FFile->ResetCache();
    TBuffer* b = Get(95, kReadForward);
    EXPECT_EQ(b->Data()[0], 95);
    FFile->ReleaseBuffer(b);
    EXPECT_EQ(FFile->Statistics().BytesRead, 6 * kUnit);
    EXPECT_EQ(FFile->CachedCount(), 6);
    for (int32_t n = 95; n <= 100; ++n) {
        EXPECT_NE(FFile->FindCached(n), nullptr);
    }
    // Backward from 10: units 1..10, capped by the limit of 16 and by unit 1.
    FFile->Ahead = 20;
    b = Get(10, kReadBackward);
    FFile->ReleaseBuffer(b);
    EXPECT_EQ(FFile->Statistics().BytesRead, 16 * kUnit);
    EXPECT_NE(FFile->FindCached(1), nullptr);
    EXPECT_EQ(FFile->Statistics().DiskReads, 2);
    // Read-ahead not allowed: one unit.
    TBuffer* c = nullptr;
    ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, c, kReadForward, false, 50));
    FFile->ReleaseBuffer(c);
    EXPECT_EQ(FFile->Statistics().BytesRead, 17 * kUnit);
}

// A unit sought alone reads its block once: later units of the block load from memory and
// only the units sought take buffers; the block follows writes (the flush's and others') and
// cache drops, a block cut short by the file's end serves what came whole, and once the blocks
// fill the room a unit is read alone.
TEST_F(BufferedFileTest, UnitSoughtAloneReadsItsBlockOnce) {
    constexpr int32_t kGroup = static_cast<int32_t>(TBufferedFile::kNeighbourBytes / kUnit);
    Fill(5 * kGroup);
    FFile->MaxBuffers = 2 * kGroup;
    FFile->ResetCache();
    auto value = [&](int32_t n) {
        TBuffer* b = Get(n);
        const uint8_t v = b->Data()[0];
        FFile->ReleaseBuffer(b);
        return v;
    };
    uint8_t v[kUnit];
    std::memset(v, 0x55, kUnit);
    TBuffer* b = Get(5);
    b->SetData(v, kUnit);
    FFile->ReleaseBuffer(b);
    EXPECT_EQ(value(kGroup), static_cast<uint8_t>(kGroup));
    EXPECT_EQ(value(5), 0x55);
    EXPECT_EQ(FFile->CachedCount(), 2);
    EXPECT_EQ(FFile->NeighbourBlockCount(), 1);
    EXPECT_EQ(FFile->Statistics().DiskReads, 1);
    EXPECT_EQ(FFile->Statistics().BytesRead, kGroup * kUnit);
    // Unit 5 written by the flush, unit 7 by a write past the cache; both buffers go.
    FFile->WriteDirty(false);
    uint8_t w[kUnit];
    std::memset(w, 0x77, kUnit);
    FFile->Seek(0, kFirst + 6 * kUnit);
    FFile->Write(w, kUnit);
    EXPECT_EQ(value(kGroup), static_cast<uint8_t>(kGroup));  // most recent: unit 5 goes
    FFile->MaxBuffers = 1;
    FFile->Trim();
    ASSERT_EQ(FFile->FindCached(5), nullptr);
    EXPECT_EQ(value(5), 0x55);
    EXPECT_EQ(value(7), 0x77);
    EXPECT_EQ(value(8), 8);
    // A dropped cache drops the blocks.
    FFile->FreeAll();
    EXPECT_EQ(FFile->NeighbourBlockCount(), 0);
    // The last block runs past the file's end, where unit 5 * kGroup + 2 lives only in the cache.
    FFile->MaxBuffers = 2 * kGroup;
    FFile->Units = 5 * kGroup + 2;
    FTable.SetInTransaction(true);
    FTable.SetWritten(true);
    FFile->ReleaseBuffer(Get(5 * kGroup + 2));
    EXPECT_EQ(value(5 * kGroup + 1), 0);  // not in the file yet: read alone, cut short
    EXPECT_EQ(value(5 * kGroup), static_cast<uint8_t>(5 * kGroup));
    FTable.SetInTransaction(false);
    // Room for four blocks at this cache size: a unit of a fifth is read alone.
    FFile->MaxBuffers = 4;
    FFile->ResetCache();
    FFile->FreeAll();
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(value(k * kGroup + 1), static_cast<uint8_t>(k * kGroup + 1));
    }
    const int64_t before = FFile->Statistics().BytesRead;
    EXPECT_EQ(value(4 * kGroup + 1), static_cast<uint8_t>(4 * kGroup + 1));
    EXPECT_EQ(FFile->Statistics().BytesRead - before, kUnit);
    EXPECT_EQ(FFile->NeighbourBlockCount(), 4);
}

TEST_F(BufferedFileTest, UnitReadAloneAnswersFromItsBlockWithoutABuffer) {
    constexpr int32_t kGroup = static_cast<int32_t>(TBufferedFile::kNeighbourBytes / kUnit);
    Fill(2 * kGroup);
    FFile->MaxBuffers = 4 * kGroup;  // room to spare: the cache alone would take every unit
    FFile->ResetCache();
    FFile->ReleaseBuffer(Get(3));
    ASSERT_EQ(FFile->NeighbourBlockCount(), 1);
    const uint8_t* image = FFile->ReadUnitAlone(4);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image[0], 4);
    EXPECT_EQ(image[kUnit - 1], 4);
    EXPECT_EQ(FFile->CachedCount(), 1);
    EXPECT_EQ(FFile->Statistics().DiskReads, 1);
    // A modified unit answers from its buffer, a unit of another block is left to the cache.
    uint8_t v[kUnit];
    std::memset(v, 0x55, kUnit);
    TBuffer* b = Get(6);
    b->SetData(v, kUnit);
    FFile->ReleaseBuffer(b);
    ASSERT_NE(FFile->ReadUnitAlone(6), nullptr);
    EXPECT_EQ(FFile->ReadUnitAlone(6)[0], 0x55);
    EXPECT_EQ(FFile->ReadUnitAlone(kGroup + 1), nullptr);
    // A write past the cache drops the block: its units are read again, not answered stale.
    uint8_t w[kUnit];
    std::memset(w, 0x77, kUnit);
    FFile->Seek(0, kFirst + 6 * kUnit);
    FFile->Write(w, kUnit);
    EXPECT_EQ(FFile->ReadUnitAlone(7), nullptr);
    TBuffer* c = Get(7);
    EXPECT_EQ(c->Data()[0], 0x77);
    FFile->ReleaseBuffer(c);
    EXPECT_EQ(FFile->ReadUnitAlone(8)[0], 8);
}

TEST_F(BufferedFileTest, ReadAheadKeepsModifiedAndRefreshesClean) {
    Fill(10);
    FFile->Ahead = 5;
    TBuffer* b3 = Get(3);
    uint8_t v[kUnit];
    std::memset(v, 0x33, kUnit);
    b3->SetData(v, kUnit);
    FFile->ReleaseBuffer(b3);
    FFile->ReleaseBuffer(Get(4));  // clean
    // Units 3 and 4 change on disk behind the cache (as another process would change them).
    uint8_t w[2 * kUnit];
    std::memset(w, 0x99, sizeof w);
    FFile->Seek(0, kFirst + 2 * kUnit);
    FFile->Write(w, sizeof w);
    TBuffer* b2 = Get(2, kReadForward);  // reads 2..6
    FFile->ReleaseBuffer(b2);
    EXPECT_EQ(FFile->FindCached(3)->Data()[0], 0x33);
    EXPECT_TRUE(FFile->FindCached(3)->Modified());
    EXPECT_EQ(FFile->FindCached(4)->Data()[0], 0x99);
}

TEST_F(BufferedFileTest, WritesEachRunOfConsecutiveUnitsOnce) {
    Fill(10);
    uint8_t v[kUnit];
    std::memset(v, 0x77, kUnit);
    for (int32_t n : {3, 4, 5, 9}) {
        TBuffer* b = Get(n);
        b->SetData(v, kUnit);
        FFile->ReleaseBuffer(b);
    }
    EXPECT_TRUE(FFile->WriteDirty(false));
    EXPECT_EQ(FFile->Statistics().DiskWrites, 2);
    EXPECT_FALSE(FFile->WriteDirty(false));
    for (int32_t n : {3, 4, 5, 9}) {
        EXPECT_EQ(OnDisk(n), 0x77);
    }
    EXPECT_EQ(OnDisk(6), 6);
    // A pinned modified buffer is skipped when evicting and an internal error otherwise.
    TBuffer* p = Get(7);
    p->SetData(v, kUnit);
    EXPECT_FALSE(FFile->WriteDirty(true));
    EXPECT_THROW(FFile->WriteDirty(false), ETarnEngineError);
    FFile->ReleaseBuffer(p);
}

// A bulk flush of scattered units writes a run across small gaps whose bytes it knows (units
// read through their block), filled with those bytes, and stops at a gap it does not know.
TEST_F(BufferedFileTest, BulkFlushWritesAcrossKnownGaps) {
    constexpr int32_t kGroup = static_cast<int32_t>(TBufferedFile::kNeighbourBytes / kUnit);
    Fill(3 * kGroup);
    FFile->MaxBuffers = 4 * kGroup;
    FFile->ResetCache();
    uint8_t v[kUnit];
    std::memset(v, 0xAA, kUnit);
    auto change = [&](int32_t n, int direction) {
        TBuffer* b = Get(n, direction);
        b->SetData(v, kUnit);
        FFile->ReleaseBuffer(b);
    };
    std::vector<int32_t> changed;
    for (int32_t n = 1; n < 80; n += 2) {
        change(n, kReadNoDirection);  // block 1 comes in whole
        changed.push_back(n);
    }
    // Read one by one, outside any block: the gap between them is not known.
    for (int32_t n : {2 * kGroup + 10, 2 * kGroup + 12}) {
        change(n, kReadForward);
        changed.push_back(n);
    }
    ASSERT_GT(changed.size(), TBufferedFile::kKnownUnits);
    EXPECT_TRUE(FFile->WriteDirty(false));
    EXPECT_EQ(FFile->Statistics().DiskWrites, 3);
    for (int32_t n = 1; n <= 3 * kGroup; ++n) {
        const bool isChanged = std::find(changed.begin(), changed.end(), n) != changed.end();
        ASSERT_EQ(OnDisk(n), isChanged ? 0xAA : static_cast<uint8_t>(n)) << n;
    }
}

// The change count moves with every change of a unit's contents this object answers for, and
// only then: writing its own buffers out, reading and header writes leave it alone.
TEST_F(BufferedFileTest, UnitChangesCountWhatMayChangeAUnit) {
    Fill(10);
    uint8_t v[kUnit];
    std::memset(v, 0x55, kUnit);
    uint64_t count = FFile->UnitChanges();
    auto moved = [&](const char* step, bool expected) {
        SCOPED_TRACE(step);
        EXPECT_EQ(FFile->UnitChanges() != count, expected);
        count = FFile->UnitChanges();
    };
    FFile->ReleaseBuffer(Get(3));
    FFile->ReleaseBuffer(Get(7, kReadForward));
    moved("reads", false);
    TBuffer* b = Get(3);
    b->SetData(v, kUnit);
    FFile->ReleaseBuffer(b);
    moved("a buffer changed", true);
    EXPECT_TRUE(FFile->WriteDirty(false));
    moved("its write", false);
    FFile->Seek(0, 0);
    FFile->Write(v, kUnit);
    moved("a header write", false);
    FFile->Seek(0, kFirst + 4 * kUnit);
    FFile->Write(v, kUnit);
    moved("a unit written past the cache", true);
    FFile->FreeAll();
    moved("the cache dropped", true);
    FFile->Empty();
    moved("a cut", true);
}

TEST_F(BufferedFileTest, WritingMoreUnitsThanItRemembersCountsNoUnitChange) {
    constexpr int32_t kUnits = static_cast<int32_t>(TBufferedFile::kKnownUnits) + 8;
    FFile->MaxBuffers = kUnits;  // every changed unit stays cached until the write
    Fill(kUnits);
    uint8_t v[kUnit];
    std::memset(v, 0x5a, kUnit);
    for (int32_t n = 1; n <= kUnits; ++n) {
        TBuffer* b = Get(n);
        b->SetData(v, kUnit);
        FFile->ReleaseBuffer(b);
    }
    const uint64_t count = FFile->UnitChanges();
    EXPECT_TRUE(FFile->WriteDirty(false));
    EXPECT_EQ(FFile->UnitChanges(), count);
    std::vector<uint8_t> disk(static_cast<size_t>(kUnits) * kUnit);
    FFile->Seek(0, kFirst);
    FFile->Read(disk.data(), static_cast<int64_t>(disk.size()));
    EXPECT_TRUE(std::all_of(disk.begin(), disk.end(), [](uint8_t c) { return c == 0x5a; }));
}

// A walk answers every unit from its window, as the file holds it; a unit modified in memory
// answers from its buffer, and a write through the file is seen at the next step.
TEST_F(BufferedFileTest, WalkAnswersWhatTheFileOrAModifiedBufferHolds) {
    Fill(40);
    for (int32_t n = 1; n <= 40; ++n) {
        const uint8_t* unit = FFile->PeekUnit(n);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit[kUnit - 1], n) << n;
    }
    EXPECT_EQ(FFile->Statistics().DiskReads, 1);
    EXPECT_EQ(FFile->PeekUnit(41), nullptr);
    TBuffer* b = Get(10);
    const uint8_t changed[kUnit] = {0xB0};
    b->SetData(changed, kUnit);
    FFile->ReleaseBuffer(b);
    for (int32_t n = 9; n <= 11; ++n) {
        ASSERT_EQ(FFile->PeekUnit(n)[0], n == 10 ? 0xB0 : n) << n;
    }
    EXPECT_TRUE(FFile->WriteDirty(false));
    const uint8_t byte = 0xC0;
    FFile->Seek(0, kFirst + 11 * kUnit);  // the first byte of unit 12
    FFile->Write(&byte, 1);
    for (int32_t n = 10; n <= 13; ++n) {
        ASSERT_EQ(FFile->PeekUnit(n)[0], n == 10 ? 0xB0 : n == 12 ? 0xC0 : n) << n;
    }
}

// A unit replaced whole is not read: not when it is absent, nor when a walk's window holds it;
// a cached unit takes the new bytes over its own changes; a new unit grows the file; numbers
// outside the file are refused. The flushes (one to make room) write exactly the replaced units.
TEST_F(BufferedFileTest, ReplacedUnitIsNotRead) {
    Fill(40);
    FFile->MaxBuffers = 2;
    FFile->ResetCache();
    uint8_t v[kUnit];
    auto replace = [&](int32_t n, uint8_t fill) {
        std::memset(v, fill, kUnit);
        return FFile->ReplaceUnit(nullptr, n, v);
    };
    ASSERT_TRUE(replace(30, 0xA1));
    ASSERT_NE(FFile->PeekUnit(20), nullptr);  // one read: the window
    ASSERT_TRUE(replace(21, 0xA2));
    EXPECT_EQ(FFile->Statistics().DiskReads, 1);
    TBuffer* b = Get(5);
    b->SetData(v, 1);
    FFile->ReleaseBuffer(b);
    ASSERT_TRUE(replace(5, 0xA3));
    EXPECT_EQ(FFile->FindCached(5)->Data()[kUnit - 1], 0xA3);
    ASSERT_TRUE(replace(41, 0xA4));
    EXPECT_EQ(FFile->UnitCount(), 41);
    EXPECT_THROW(replace(0, 0), ETarnEngineError);
    EXPECT_THROW(replace(43, 0), ETarnEngineError);
    EXPECT_EQ(FFile->Statistics().DiskReads, 2);  // unit 5's own read
    EXPECT_TRUE(FFile->WriteDirty(false));
    for (int32_t n = 1; n <= 41; ++n) {
        const uint8_t expected = n == 30 ? 0xA1 : n == 21 ? 0xA2 : n == 5 ? 0xA3 : n == 41 ? 0xA4
                                                                           : static_cast<uint8_t>(n);
        ASSERT_EQ(OnDisk(n), expected) << n;
    }
}

// A walk that replaces units as it goes and writes them in steps (an UPDATE's commits) keeps
// its window through its own writes and evictions under a small cache: every unit reads back
// as last written, from the window or the cache, without the window being read again; each
// replaced buffer holds exactly the new bytes, whatever unit its buffer held before; a cut
// and a forgetting of the file's bytes empty the window.
TEST_F(BufferedFileTest, WindowFollowsOwnWritesThroughAWalk) {
    Fill(40);
    FFile->MaxBuffers = 2;
    FFile->ResetCache();
    const auto fill = [](int32_t n, uint8_t* v) {
        for (int32_t i = 0; i < kUnit; ++i) {
            v[i] = static_cast<uint8_t>(0x80 + n + i);
        }
    };
    uint8_t v[kUnit];
    for (int32_t n = 1; n <= 40; ++n) {
        const uint8_t* unit = FFile->PeekUnit(n);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit[0], n) << n;
        if (n % 3 != 0) {
            fill(n, v);
            ASSERT_TRUE(FFile->ReplaceUnit(nullptr, n, v));
            ASSERT_EQ(std::memcmp(FFile->FindCached(n)->Data(), v, kUnit), 0) << n;
        }
        if (n % 5 == 0) {
            EXPECT_TRUE(FFile->WriteDirty(false));
        }
    }
    EXPECT_EQ(FFile->Statistics().DiskReads, 1);
    // Again from the start, while unit 2 is changed in memory: the modified buffer answers.
    TBuffer* b = Get(2);
    const uint8_t changed[kUnit] = {0xF0};
    b->SetData(changed, kUnit);
    FFile->ReleaseBuffer(b);
    const int64_t reads = FFile->Statistics().DiskReads;
    for (int32_t n = 1; n <= 40; ++n) {
        const uint8_t* unit = FFile->PeekUnit(n);
        ASSERT_NE(unit, nullptr);
        if (n == 2) {
            ASSERT_EQ(unit[0], 0xF0);
        } else if (n % 3 != 0) {
            fill(n, v);
            ASSERT_EQ(std::memcmp(unit, v, kUnit), 0) << n;
        } else {
            ASSERT_EQ(unit[kUnit - 1], n) << n;
        }
    }
    EXPECT_EQ(FFile->Statistics().DiskReads, reads);
    EXPECT_TRUE(FFile->WriteDirty(false));
    for (int32_t n = 1; n <= 40; ++n) {
        ASSERT_EQ(OnDisk(n), n == 2 ? 0xF0 : n % 3 != 0 ? 0x80 + n : n) << n;
    }
    FFile->Seek(0, kFirst + 20 * kUnit);
    FFile->Write(nullptr, 0);  // a cut after unit 20
    FFile->Units = 20;
    ASSERT_NE(FFile->PeekUnit(20), nullptr);
    EXPECT_EQ(FFile->Statistics().DiskReads, reads + 1);
    FFile->ForgetDiskBytes();  // as a rollback's writes past this object do
    ASSERT_NE(FFile->PeekUnit(20), nullptr);
    EXPECT_EQ(FFile->Statistics().DiskReads, reads + 2);
}

// The bytes a flush's journal takes from memory follow writes past the cache: a write forgets
// exactly the remembered units it touches, however little of them, and a cut everything after it.
TEST_F(BufferedFileTest, WritesForgetTheRememberedUnitsTheyTouch) {
    Fill(10);
    for (int32_t n = 2; n <= 6; ++n) {
        FFile->ReleaseBuffer(Get(n));  // each remembered as read
    }
    const uint8_t byte = 0xEE;
    FFile->Seek(0, kFirst + 3 * kUnit - 1);  // the last byte of unit 3
    FFile->Write(&byte, 1);
    FFile->Seek(0, kFirst + 4 * kUnit);  // the first byte of unit 5
    FFile->Write(&byte, 1);
    struct TCase {
        int32_t Unit;
        bool Known;
    };
    for (const TCase c : {TCase{2, true}, TCase{3, false}, TCase{4, true}, TCase{5, false},
                          TCase{6, true}}) {
        EXPECT_EQ(Known(c.Unit), c.Known) << c.Unit;
    }
    FFile->Seek(0, kFirst + 4 * kUnit - 1);
    FFile->Write(nullptr, 0);  // a cut inside unit 4
    EXPECT_TRUE(Known(2));
    EXPECT_FALSE(Known(4));
    EXPECT_FALSE(Known(6));
}

// Every slot of the remembered units answers for its unit, and a write forgets exactly the
// slots of the units it touches, wherever in the ring they lie.
TEST_F(BufferedFileTest, RememberedUnitsAnswerFromEverySlot) {
    constexpr auto kSlots = static_cast<int32_t>(TBufferedFile::kKnownUnits);
    FFile->Limit = 1;  // units read one at a time, without neighbour blocks
    Fill(kSlots + 8);
    for (int32_t n = 1; n <= kSlots + 8; ++n) {
        FFile->ReleaseBuffer(Get(n));  // the ring goes round: units 9 on are remembered
    }
    for (int32_t n = 1; n <= kSlots + 8; ++n) {
        EXPECT_EQ(Known(n), n > 8) << n;
    }
    const uint8_t byte = 0xEE;
    FFile->Seek(0, kFirst + 19 * kUnit);  // the first byte of unit 20
    FFile->Write(&byte, 1);
    FFile->Seek(0, kFirst + (kSlots + 5) * kUnit + 3);  // a cut inside unit kSlots + 6
    FFile->Write(nullptr, 0);
    for (int32_t n = 1; n <= kSlots + 8; ++n) {
        EXPECT_EQ(Known(n), n > 8 && n != 20 && n < kSlots + 6) << n;
    }
}

TEST_F(BufferedFileTest, EmptyCutsAtFirstUnit) {
    Fill(10);
    FFile->Empty();
    EXPECT_EQ(FFile->GetSize(), kFirst);
    EXPECT_TRUE(FTable.Written());
}

TEST_F(BufferedFileTest, ShortReadIsAnErrorUnlessWrittenExclusively) {
    Fill(4);
    FFile->Units = 6;  // the header claims more units than the file holds
    TBuffer* b = nullptr;
    EXPECT_THROW(FFile->GetBuffer(nullptr, 0, b, 0, false, 6), ETarnEngineError);
    FTable.SetInTransaction(true);
    FTable.SetWritten(true);
    ASSERT_TRUE(FFile->GetBuffer(nullptr, 0, b, 0, false, 6));
    EXPECT_EQ(b->Data()[0], 0);
    FFile->ReleaseBuffer(b);
}

}  // namespace
}  // namespace tarn
