#include "engines/wrendb/storage/wdb_table_file_manager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] =
            static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

// The 32-bit value at offset of row number, read with readAhead rows ahead.
int32_t IntegerAt(TWDBRowsetManager& rows, int32_t number, int32_t offset, int32_t readAhead) {
    TWDBRowsetRow* row = rows.GetRow(number, true, readAhead, 1);
    int32_t value = 0;
    std::memcpy(&value, row->Data().Memory() + offset, 4);
    rows.ReleaseRow(*row);
    return value;
}

// Writes value at offset of row, marks the row changed and releases it.
void WriteIntegerAt(TWDBRowsetManager& rows, TWDBRowsetRow& row, int32_t offset, int32_t value) {
    std::memcpy(row.Data().Memory() + offset, &value, 4);
    row.SetModified(true);
    rows.ReleaseRow(row);
}

// A row just allocated at the end of the file: a live, changed, zero-filled new row.
void ExpectNewRow(const TWDBRowsetRow& row, int32_t rowSize) {
    EXPECT_EQ(row.Status(), kRowStatusLive);
    EXPECT_EQ(row.Version(), 0);
    EXPECT_EQ(row.UpdateCounter(), 0);
    EXPECT_EQ(row.Reserved(), 0);
    EXPECT_EQ(row.Link(), 0);
    EXPECT_TRUE(row.Modified());
    EXPECT_FALSE(row.Queued());
    const uint8_t* bytes = row.Data().Memory();
    EXPECT_TRUE(std::all_of(bytes, bytes + rowSize, [](uint8_t b) { return b == 0; }))
        << "row " << row.Number();
}

// Commits rows 1 to count of an open table, row n holding n at offset.
void CommitNumberedRows(TWDBTableManager& manager, int32_t count, int32_t offset) {
    TWDBRowsetManager& rows = *manager.GetRowsetManager();
    manager.StartTransaction();
    for (int32_t i = 1; i <= count; ++i) {
        WriteIntegerAt(rows, *rows.AllocateRow(), offset, i);
    }
    manager.Commit(false);
}

class TableFileManagerTest : public ::testing::Test, public StorageFixture {
protected:
    // An open two-column integer table whose row cache holds the minimum of 64 rows.
    std::unique_ptr<TWDBTableManager> OpenSmallCacheTable(std::u16string name) {
        TWDBStorageTable table = testing::IntegerTable(std::move(name), 2);
        table.MaxRowBufferSize = 64 * table.RowSize;
        auto manager = Table(table);
        manager->Open();
        return manager;
    }

    // A two-column integer table (27-byte rows) whose header says nextBuffer (near the most a
    // 4,000,000,000-byte row file can hold), opened again for repair since its file is far
    // shorter than that count.
    std::unique_ptr<TWDBTableManager> OpenNearlyFull(std::u16string name, uint32_t nextBuffer) {
        Table(testing::IntegerTable(name, 2))->Open();
        Patch(platform::text::U8(name) + ".WDBTbl", 49,
              {static_cast<uint8_t>(nextBuffer), static_cast<uint8_t>(nextBuffer >> 8),
               static_cast<uint8_t>(nextBuffer >> 16), static_cast<uint8_t>(nextBuffer >> 24)});
        auto manager = Table(testing::IntegerTable(name, 2));
        manager->SetRepairing(true);
        manager->Open();
        return manager;
    }
};

// The 54-byte common header and the 3-column row file's additions, plain and enciphered.
TEST_F(TableFileManagerTest, NewRowFileHoldsOnlyItsHeader) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TWDBStorageTable table = testing::IntegerTable(encrypted ? u"Enc" : u"Plain", 3);
        table.Encrypted = encrypted;
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        EXPECT_EQ(rows.GetHeaderSize(), 88);
        const std::string name = encrypted ? "Enc.WDBTbl" : "Plain.WDBTbl";
        std::vector<uint8_t> bytes = Bytes(name);
        ASSERT_EQ(bytes.size(), 88u);
        if (encrypted) {
            TWDBMemoryStream plain(kStreamCharSetRaw);
            plain.Write(bytes.data(), 88);
            plain.SetEncryptionKey(Engine->Settings().EncryptionPasswordDigest());
            plain.SetPosition(0);
            plain.Decrypt(88);
            EXPECT_NE(std::vector<uint8_t>(plain.Bytes().begin(), plain.Bytes().end()), bytes);
            bytes.assign(plain.Bytes().begin(), plain.Bytes().end());
        }
        std::vector<uint8_t> expected(88, 0);
        PutInt(expected, 0, 0x12345678);
        const auto& signature = Engine->Settings().SignatureDigest().Data();
        std::copy(signature.begin(), signature.end(), expected.begin() + 4);
        PutInt(expected, 20, 1);  // Unicode
        expected[24] = encrypted ? 1 : 0;
        const auto& password = Engine->Settings().EncryptionPasswordDigest().Data();
        std::copy(password.begin(), password.end(), expected.begin() + 25);
        PutInt(expected, 41, 1);  // one header write so far
        PutInt(expected, 45, 0);  // no free buffer
        PutInt(expected, 49, 1);  // next buffer
        expected[53] = 0;         // not interrupted
        // RowCount, LastRowID, LastVersion, the byte: 0; LastUpdated: the write's time.
        for (size_t i = 67; i < 75; ++i) {
            expected[i] = bytes[i];
        }
        EXPECT_NE(std::vector<uint8_t>(bytes.begin() + 67, bytes.begin() + 75),
                  std::vector<uint8_t>(8, 0));
        // LastIdentityValues: the seeds (0).
        EXPECT_EQ(bytes, expected);
        manager->Close();
    }
}

TEST_F(TableFileManagerTest, FileGrowsWithBufferOneAndEmptyFileCutsItBack) {
    auto manager = Table(testing::IntegerTable(u"Grow", 3));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    ASSERT_EQ(Bytes("Grow.WDBTbl").size(), 88u);
    TWDBRowsetRow* row = rows.AllocateRow();
    EXPECT_EQ(row->Number(), 1);
    rows.ReleaseRow(*row);
    manager->Commit(false);
    EXPECT_EQ(Bytes("Grow.WDBTbl").size(), 16384u + 32u);
    rows.EmptyFile();
    manager->Commit(false);
    EXPECT_EQ(Bytes("Grow.WDBTbl").size(), 16384u);
    EXPECT_EQ(rows.GetBufferCount(), 0);
}

TEST_F(TableFileManagerTest, BufferZeroIsRefused) {
    auto manager = Table(testing::IntegerTable(u"Zero", 2));
    manager->Open();
    const auto error = ErrorOf([&] { manager->GetRowsetManager()->GetRow(0, false, 1, 0); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text,
              "The table Zero is corrupt (Invalid row number specified for retrieval from cache)");
}

// A table of 1,024-byte rows.
TWDBStorageTable KiloTable(std::u16string name) {
    TWDBStorageTable table = testing::IntegerTable(std::move(name), 1);
    table.RowSize = 1024;
    return table;
}

void AddRows(TWDBRowsetManager& rows, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        TWDBRowsetRow* row = rows.AllocateRow();
        rows.ReleaseRow(*row);
    }
}

// Cached rows live in slots that trims, rollbacks and reads hand on from row to row: a small
// cache through a transaction of thousands of rows, a trimmed commit, a rolled-back transaction
// and reads both ways keeps every row's bytes, and a new row starts zero-filled.
TEST_F(TableFileManagerTest, CachedRowsKeepTheirBytesThroughTrimRollbackAndReuse) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 3000;
    TWDBStorageTable table = testing::IntegerTable(u"Slots", 2);
    table.MaxRowBufferSize = 64 * table.RowSize;  // the minimum cache of 64 rows
    auto manager = Table(table);
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    auto add = [&](int32_t count, int32_t sign) {
        for (int32_t i = 1; i <= count; ++i) {
            TWDBRowsetRow* row = rows.AllocateRow();
            const uint8_t* bytes = row->Data().Memory();
            EXPECT_TRUE(std::all_of(bytes, bytes + table.RowSize, [](uint8_t b) { return b == 0; }))
                << "row " << row->Number();
            const int32_t value = sign * row->Number();
            std::memcpy(row->Data().Memory() + kOffset, &value, 4);
            rows.ReleaseRow(*row);
        }
    };
    auto valueOf = [&](int32_t number) { return IntegerAt(rows, number, kOffset, 16); };
    manager->StartTransaction();
    add(kRows, 1);
    EXPECT_GE(rows.CachedCount(), kRows);
    manager->Commit(false);
    EXPECT_LE(rows.CachedCount(), 2 * 64);

    manager->StartTransaction();
    add(500, -1);
    manager->Rollback();
    manager->StartTransaction();
    add(10, 1);
    manager->Commit(false);
    ASSERT_EQ(rows.GetBufferCount(), kRows + 10);
    for (int32_t n = 1; n <= kRows + 10; ++n) {
        ASSERT_EQ(valueOf(n), n);
    }
    for (int32_t n = kRows + 10; n >= 1; n -= 7) {
        ASSERT_EQ(valueOf(n), n);
    }
}

// A new row at the end of the file starts as a new row whatever its buffer held: a full cache
// of clean rows with header fields set hands new rows their buffers, and each is Live with
// every header field and byte 0 and marked changed, and its zeros reach the file.
TEST_F(TableFileManagerTest, NewRowsTakingOverCachedBuffersStartAsNewRows) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 200;
    constexpr int32_t kNew = 30;
    auto manager = OpenSmallCacheTable(u"Takeover");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    const int32_t rowSize = manager->Table().RowSize;
    manager->StartTransaction();
    for (int32_t i = 1; i <= kRows; ++i) {
        TWDBRowsetRow* row = rows.AllocateRow();
        row->SetVersion(1000 + i);
        row->SetUpdateCounter(i);
        std::memset(row->Data().Memory() + kRowBufferHeaderSize, 0xAB,
                    static_cast<size_t>(rowSize - kRowBufferHeaderSize));
        WriteIntegerAt(rows, *row, kOffset, i);
    }
    manager->Commit(false);
    for (int32_t n = 1; n <= kRows; ++n) {
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), n);
    }
    const int32_t cached = rows.CachedCount();
    for (int32_t i = 1; i <= kNew; ++i) {
        TWDBRowsetRow* row = rows.AllocateRow();
        ASSERT_EQ(row->Number(), kRows + i);
        ExpectNewRow(*row, rowSize);
        rows.ReleaseRow(*row);
    }
    EXPECT_EQ(rows.CachedCount(), cached);  // the new rows took over cached buffers
    manager->Commit(false);
    const std::vector<uint8_t> file = Bytes("Takeover.WDBTbl");
    ASSERT_EQ(file.size(), 16384u + static_cast<size_t>((kRows + kNew) * rowSize));
    const auto firstNew = file.begin() + 16384 + kRows * rowSize;
    EXPECT_TRUE(std::all_of(firstNew, file.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(file[16384 + (kRows - 1) * rowSize + kOffset], kRows);
}

// Past capacity inside a transaction the cache grows with new objects, not Reset on the way:
// each must still start as a new row, also in a slot a dropped row left its bytes in.
TEST_F(TableFileManagerTest, NewRowsPastCapacityInATransactionStartAsNewRows) {
    constexpr int32_t kRows = 200;
    auto manager = OpenSmallCacheTable(u"PastCapacity");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    const int32_t rowSize = manager->Table().RowSize;
    for (int32_t round = 0; round < 2; ++round) {
        manager->StartTransaction();
        for (int32_t i = 1; i <= kRows; ++i) {
            TWDBRowsetRow* row = rows.AllocateRow();
            ASSERT_EQ(row->Number(), round * kRows + i);
            ExpectNewRow(*row, rowSize);
            row->SetVersion(7);
            std::memset(row->Data().Memory() + kRowBufferHeaderSize, 0xAB,
                        static_cast<size_t>(rowSize - kRowBufferHeaderSize));
            rows.ReleaseRow(*row);
        }
        EXPECT_GT(rows.CachedCount(), rows.BucketCount());
        manager->Commit(false);
        // The dropped rows' slots keep their bytes for the next round's new rows.
        rows.ClearCache(false);
    }
    const std::vector<uint8_t> file = Bytes("PastCapacity.WDBTbl");
    ASSERT_EQ(file.size(), 16384u + static_cast<size_t>(2 * kRows * rowSize));
    for (int32_t n = 0; n < 2 * kRows; ++n) {
        const auto at = file.begin() + 16384 + static_cast<ptrdiff_t>(n) * rowSize;
        ASSERT_TRUE(std::all_of(at + kRowBufferHeaderSize, at + rowSize,
                                [](uint8_t b) { return b == 0xAB; }))
            << "row " << n + 1;
    }
}

// A row size changed once the cache was dropped (slots of the old size may stay allocated) lays
// out new slots of the new size: each new row gets the whole of it zero-filled, and a full row
// does not run into the next.
TEST_F(TableFileManagerTest, NewRowsAfterARowSizeChangeGetSlotsOfTheNewSize) {
    auto manager = OpenSmallCacheTable(u"Resized");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    CommitNumberedRows(*manager, 3, kRowBufferHeaderSize);
    for (const int32_t grow : {40, 0, 200}) {
        SCOPED_TRACE(grow);
        rows.ClearCache(false);
        manager->MutableTable().RowSize += grow;
        const int32_t rowSize = manager->Table().RowSize;
        manager->StartTransaction();
        TWDBRowsetRow* first = rows.AllocateRow();
        TWDBRowsetRow* second = rows.AllocateRow();
        for (TWDBRowsetRow* row : {first, second}) {
            ASSERT_EQ(row->Data().Size(), rowSize);
            ExpectNewRow(*row, rowSize);
        }
        std::memset(first->Data().Memory(), 0xAB, static_cast<size_t>(rowSize));
        ExpectNewRow(*second, rowSize);
        rows.ReleaseRow(*first);
        rows.ReleaseRow(*second);
        manager->Rollback();
    }
}

// Below capacity, a new row at the end takes over the cache's written, unused tail instead of
// growing it: a row read since keeps its place (second chance), a pinned tail makes the cache
// grow, and every row, taken over or not, reads back as written, new rows zero-filled.
TEST_F(TableFileManagerTest, NewRowsBelowCapacityTakeOverTheWrittenUnusedTail) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 20;
    constexpr int32_t kNew = 10;
    auto manager = OpenSmallCacheTable(u"Warm");  // capacity 64
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    const int32_t rowSize = manager->Table().RowSize;
    manager->StartTransaction();
    for (int32_t i = 1; i <= kRows; ++i) {
        TWDBRowsetRow* row = rows.AllocateRow();
        std::memset(row->Data().Memory() + kRowBufferHeaderSize, 0xAB,
                    static_cast<size_t>(rowSize - kRowBufferHeaderSize));
        WriteIntegerAt(rows, *row, kOffset, i);
    }
    manager->Commit(false);
    ASSERT_EQ(rows.CachedCount(), kRows);
    ASSERT_EQ(IntegerAt(rows, 1, kOffset, 1), 1);  // rows 1 and 2 used since they were written
    ASSERT_EQ(IntegerAt(rows, 2, kOffset, 1), 2);
    for (int32_t i = 1; i <= kNew; ++i) {
        TWDBRowsetRow* row = rows.AllocateRow();
        ASSERT_EQ(row->Number(), kRows + i);
        const uint8_t* bytes = row->Data().Memory();
        EXPECT_TRUE(std::all_of(bytes, bytes + rowSize, [](uint8_t b) { return b == 0; }))
            << "row " << row->Number();
        WriteIntegerAt(rows, *row, kOffset, kRows + i);
    }
    EXPECT_EQ(rows.CachedCount(), kRows);
    EXPECT_TRUE(rows.IsCached(1));
    EXPECT_TRUE(rows.IsCached(2));
    EXPECT_FALSE(rows.IsCached(3));
    // Row 3 + kNew is the tail now; held pinned, it is not taken: the cache grows.
    TWDBRowsetRow* held = rows.GetRow(3 + kNew, false, 1, 0);
    TWDBRowsetRow* last = rows.AllocateRow();
    WriteIntegerAt(rows, *last, kOffset, kRows + kNew + 1);
    EXPECT_EQ(rows.CachedCount(), kRows + 1);
    EXPECT_EQ(held->Number(), 3 + kNew);
    rows.ReleaseRow(*held);
    manager->Commit(false);
    for (int32_t n = 1; n <= kRows + kNew + 1; ++n) {
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), n) << "row " << n;
    }
    manager->Close();
    manager->Open();
    for (int32_t n = 1; n <= kRows + kNew + 1; ++n) {
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), n) << "row " << n;
    }
    const std::vector<uint8_t> file = Bytes("Warm.WDBTbl");
    ASSERT_EQ(file.size(), 16384u + static_cast<size_t>((kRows + kNew + 1) * rowSize));
    // A new row's bytes past its value are the zeros it started with.
    const auto newRow = file.begin() + 16384 + kRows * rowSize;
    EXPECT_TRUE(std::all_of(newRow + kOffset + 4, newRow + rowSize, [](uint8_t b) { return b == 0; }));
}

// An append given up and rolled back leaves nothing cached past the restored end, even rows
// read back while it lasted (each read writes the gathered rows and caches the row clean):
// the rows made next at those numbers are the only copies, and each reads back as written,
// after the cache has been cycled as well.
TEST_F(TableFileManagerTest, RolledBackAppendLeavesNoRowCachedPastTheEnd) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 40;
    auto manager = OpenSmallCacheTable(u"Undone");  // capacity 64
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    manager->StartTransaction();
    ASSERT_TRUE(rows.BeginAppend());
    for (int32_t i = 1; i <= kRows; ++i) {
        WriteIntegerAt(rows, *rows.AllocateRow(), kOffset, -i);
    }
    for (int32_t n : {3, kRows / 2, kRows - 1}) {  // read back, as a key check may
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), -n);
    }
    rows.DropAppend();
    manager->Rollback();
    EXPECT_EQ(rows.GetBufferCount(), 0);
    for (int32_t n = 1; n <= kRows; ++n) {
        EXPECT_FALSE(rows.IsCached(n)) << "row " << n;
    }
    CommitNumberedRows(*manager, kRows, kOffset);
    CommitNumberedRows(*manager, 200, kOffset);  // 200 more rows cycle the cache
    for (int32_t n = 1; n <= kRows; ++n) {
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), n) << "row " << n;
    }
    manager->Close();
    manager->Open();
    for (int32_t n = 1; n <= kRows; ++n) {
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), n) << "row " << n;
    }
}

// Appends ended and begun again inside one transaction (a batch flush between them, which
// writes the header) continue where the last one stopped: the file's rows are byte for byte
// those of the same rows made through the cache. The first batch fills the run buffer (never
// zero-filled) more than twice, so that it is written part-way and gathered again from its
// start; the later batches reuse it, short, over the bytes the first one left in it.
TEST_F(TableFileManagerTest, AppendsResumedAfterAFlushWriteTheCachedWaysBytes) {
    constexpr int32_t kOffset = 22;  // the second column's value
    auto appended = OpenSmallCacheTable(u"Batched");
    TWDBRowsetManager& rows = *appended->GetRowsetManager();
    const auto perRun = static_cast<int32_t>(kTableFileMaxRunBytes / rows.GetBufferSize());
    const int32_t batches[] = {2 * perRun + 7, 30, 30};
    appended->StartTransaction();
    int32_t value = 0;
    for (const int32_t batch : batches) {
        ASSERT_TRUE(rows.BeginAppend());
        for (int32_t i = 0; i < batch; ++i) {
            WriteIntegerAt(rows, *rows.AllocateRow(), kOffset, ++value);
        }
        rows.EndAppend();
        appended->Flush(false);
    }
    appended->Commit(false);
    ASSERT_EQ(rows.GetBufferCount(), value);
    for (int32_t n = 1; n <= value; ++n) {
        ASSERT_EQ(IntegerAt(rows, n, kOffset, 1), n) << "row " << n;
    }
    auto cached = OpenSmallCacheTable(u"Cached");
    CommitNumberedRows(*cached, value, kOffset);
    appended->Close();
    cached->Close();
    const std::vector<uint8_t> a = Bytes("Batched.WDBTbl");
    const std::vector<uint8_t> b = Bytes("Cached.WDBTbl");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin() + 16384, a.end(), b.begin() + 16384));
}

// A row file its spill file keeps in memory: an append gathers its runs straight in that
// memory (rows across the ends of its blocks among them, every other row through AllocateRow
// and the rest through AppendNewRow) and leaves each row's bytes as the same append to a disk
// file does; a walk past the cache reads them from that memory as the cache reads them.
TEST_F(TableFileManagerTest, RowsAppendedAndWalkedInASpillFilesMemoryAreTheDiskFilesRows) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 120000;  // about 3 MB: past the small blocks and two full ones
    TWDBSpillFileManager spill(nullptr, Database.Path, int64_t{64} << 20);
    TWDBStorageTable table = testing::IntegerTable(u"Kept", 2);
    table.MaxRowBufferSize = 64 * table.RowSize;
    auto kept = std::make_unique<TWDBTableManager>(*Engine, &Session, spill, Database, table);
    kept->Open();
    auto disk = OpenSmallCacheTable(u"Disk");
    for (TWDBTableManager* manager : {kept.get(), disk.get()}) {
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        std::vector<uint8_t> bytes(static_cast<size_t>(rows.GetBufferSize()), 0);
        manager->StartTransaction();
        ASSERT_TRUE(rows.BeginAppend());
        for (int32_t n = 1; n <= kRows; ++n) {
            if (n % 2 == 1) {
                WriteIntegerAt(rows, *rows.AllocateRow(), kOffset, n);
            } else {
                PutInt(bytes, kOffset, n);
                ASSERT_EQ(rows.AppendNewRow(7, bytes), n);
            }
        }
        rows.EndAppend();
        manager->Commit(false);
    }
    TWDBRowsetManager& rows = *kept->GetRowsetManager();
    TWDBRowsetManager& reference = *disk->GetRowsetManager();
    ASSERT_EQ(rows.GetBufferCount(), kRows);
    const auto size = static_cast<size_t>(rows.GetBufferSize());
    TWDBWalkWindow window;
    bool restart = false;
    for (int32_t n = 1; n <= kRows; ++n) {
        auto* walked = static_cast<TWDBRowsetRow*>(rows.GetWalkBuffer(n, 64, window, restart));
        ASSERT_FALSE(restart);
        TWDBRowsetRow* row = reference.GetRow(n, true, 64, 1);
        ASSERT_EQ(walked->Number(), n);
        ASSERT_EQ(std::memcmp(walked->Data().Memory(), row->Data().Memory(), size), 0)
            << "row " << n;
        reference.ReleaseRow(*row);
        rows.ReleaseRow(*walked);
    }
}

// Inside a transaction the cache's tail fills with changed buffers: the reads that follow
// reuse only unchanged ones (the changes reach the file), and the cache stays within its
// changed buffers and its size.
TEST_F(TableFileManagerTest, ReadsPastChangedBuffersReuseOnlyUnchangedOnes) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 2000;
    constexpr int32_t kChanged = 300;
    auto manager = OpenSmallCacheTable(u"Tail");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    auto valueOf = [&](int32_t number) { return IntegerAt(rows, number, kOffset, 1); };
    CommitNumberedRows(*manager, kRows, kOffset);

    manager->StartTransaction();
    for (int32_t n = 1; n <= kChanged; ++n) {
        WriteIntegerAt(rows, *rows.GetRow(n, true, 1, 1), kOffset, -n);
    }
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t n = kChanged + 1; n <= kRows; ++n) {
            ASSERT_EQ(valueOf(n), n);
        }
        EXPECT_LE(rows.CachedCount(), kChanged + 2 * 64);
    }
    for (int32_t n = 1; n <= kChanged; ++n) {
        ASSERT_EQ(valueOf(n), -n);
    }
    manager->Commit(false);
    manager->Close();
    manager->Open();
    for (int32_t n = 1; n <= kRows; ++n) {
        ASSERT_EQ(valueOf(n), n <= kChanged ? -n : n);
    }
}

// A reader copying a row takes it unpinned only where a pin and release would change nothing
// but stamps: a clean row, or a changed one already queued that no one holds. A new row still
// held, or a changed row held by its writer, is refused (the caller pins it); what a copy sees
// is what a pinned read of the same row sees, and the copy leaves the write list as it was.
TEST_F(TableFileManagerTest, RowsAreCopiedUnpinnedOnlyWhereAReleaseWouldChangeNothing) {
    constexpr int32_t kOffset = 22;  // the second column's value
    auto manager = OpenSmallCacheTable(u"Copy");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    CommitNumberedRows(*manager, 3, kOffset);
    // The copy's bytes and header fields against a pinned read of the same row.
    auto expectCopyAsRead = [&](int32_t number, int32_t value) {
        SCOPED_TRACE(number);
        const int32_t queued = rows.WriteListCount();
        const TWDBRowsetRow* copy = rows.CachedRowForCopy(number);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(rows.WriteListCount(), queued);
        TWDBRowsetRow* read = rows.GetRow(number, false, 1, 0);
        EXPECT_EQ(std::memcmp(copy->Data().Memory(), read->Data().Memory(),
                              static_cast<size_t>(read->Data().Size())),
                  0);
        EXPECT_TRUE(copy->IsSameRow(*read));
        int32_t stored = 0;
        std::memcpy(&stored, copy->Data().Memory() + kOffset, 4);
        EXPECT_EQ(stored, value);
        rows.ReleaseRow(*read);
    };

    manager->StartTransaction();
    expectCopyAsRead(1, 1);  // clean
    TWDBRowsetRow& held = *rows.GetRow(2, false, 1, 0);
    std::memcpy(held.Data().Memory() + kOffset, &kOffset, 4);
    held.SetModified(true);
    EXPECT_EQ(rows.CachedRowForCopy(2), nullptr);  // changed, not yet queued
    rows.ReleaseRow(held);
    expectCopyAsRead(2, kOffset);  // changed and queued
    WriteIntegerAt(rows, *rows.GetRow(2, false, 1, 0), kOffset, -2);
    TWDBRowsetRow& again = *rows.GetRow(2, false, 1, 0);
    EXPECT_EQ(rows.CachedRowForCopy(2), nullptr);  // queued, but held by a writer
    rows.ReleaseRow(again);
    expectCopyAsRead(2, -2);

    TWDBRowsetRow& fresh = *rows.AllocateRow();
    const int32_t number = fresh.Number();
    EXPECT_EQ(rows.CachedRowForCopy(number), nullptr);  // new, held
    WriteIntegerAt(rows, fresh, kOffset, 40);
    expectCopyAsRead(number, 40);
    manager->Commit(false);
    expectCopyAsRead(2, -2);
    manager->Close();
    manager->Open();
    EXPECT_EQ(IntegerAt(rows, 2, kOffset, 1), -2);
    EXPECT_EQ(IntegerAt(rows, number, kOffset, 1), 40);
}

// The navigator writes a new row, and updates a row, from the values' row bytes without
// binding values over it; a reused row (whose BLOB chains the values take over) goes through
// the bound values. Both leave the values' bytes after the row header, and the file keeps them.
TEST_F(TableFileManagerTest, RowsWrittenFromRowBytesHoldWhatBoundValuesWrite) {
    testing::TestCatalog catalog;
    auto owned = catalog.NewTable(u"Bytes");
    owned->AddRowIDColumn();
    owned->AddColumn(u"A", TWDBDataType::Integer);
    owned->AddColumn(u"B", TWDBDataType::Integer);
    TWDBBaseTable& table = catalog.AddTable(std::move(owned));
    auto manager = std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                      Database, table);
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    auto buffer = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, false);
    values.SetRow(buffer.get());
    const auto size = static_cast<size_t>(buffer->Data().Size());
    auto fill = [&](int32_t id, int32_t value) {
        values.SetAllNull();
        values.RowValue(0).SetAsInteger(id);
        values.RowValue(1).SetAsInteger(value);  // the third column stays NULL
    };
    auto expectStored = [&](int32_t number, int32_t counter) {
        SCOPED_TRACE(number);
        TWDBRowsetRow* row = rows.GetRow(number, false, 1, 0);
        EXPECT_EQ(row->Status(), kRowStatusLive);
        EXPECT_EQ(row->UpdateCounter(), counter);
        EXPECT_EQ(std::memcmp(row->Data().Memory() + kRowBufferHeaderSize,
                              buffer->Data().Memory() + kRowBufferHeaderSize,
                              size - kRowBufferHeaderSize),
                  0);
        rows.ReleaseRow(*row);
    };
    int32_t first = 0;
    int32_t second = 0;
    int32_t counter = 0;
    manager->StartTransaction();
    fill(1, 10);
    navigator.InsertRow(rows.NextVersion(), values, first, counter);
    expectStored(first, counter);
    EXPECT_EQ(rows.LastRowID(), 1);
    fill(2, -20);
    navigator.InsertRow(rows.NextVersion(), values, second, counter);
    EXPECT_EQ(rows.LastRowID(), 2);
    navigator.DeleteRow(nullptr, first, counter);
    fill(1, 30);
    int32_t reused = 0;
    navigator.InsertRow(rows.NextVersion(), values, reused, counter);  // bound: a reused row
    EXPECT_EQ(reused, first);
    expectStored(reused, counter);
    fill(2, 40);
    navigator.UpdateRow(values, second, counter);
    expectStored(second, counter);
    EXPECT_EQ(rows.RowCount(), 2);
    manager->Commit(false);
    manager->Close();
    manager->Open();
    expectStored(second, counter);
}

// A long transaction whose changes overflow the cache, its reads interleaved with them: each
// eviction passes a changed buffer once and later reuses it once it is written, so every read
// still gives the row's bytes, the committed file holds exactly the changes, the cache shrinks
// back after the commit, and a rolled-back transaction of the same kind leaves the file's bytes.
TEST_F(TableFileManagerTest, ChangedBuffersPassedByEvictionComeBackOnceWritten) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 3000;
    auto manager = OpenSmallCacheTable(u"Park");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    auto valueOf = [&](int32_t number) { return IntegerAt(rows, number, kOffset, 1); };
    // Rows divisible by step get value(n); the others are read (and must hold expected(n)).
    auto pass = [&](int32_t step, const std::function<int32_t(int32_t)>& value,
                    const std::function<int32_t(int32_t)>& expected) {
        for (int32_t n = 1; n <= kRows; ++n) {
            if (n % step == 0) {
                WriteIntegerAt(rows, *rows.GetRow(n, true, 1, 1), kOffset, value(n));
            } else {
                ASSERT_EQ(valueOf(n), expected(n)) << "row " << n;
            }
        }
    };
    CommitNumberedRows(*manager, kRows, kOffset);

    auto committed = [](int32_t n) { return n % 3 == 0 ? -n : n; };
    manager->StartTransaction();
    pass(3, [](int32_t n) { return -n; }, [](int32_t n) { return n; });
    pass(kRows + 1, committed, committed);  // reads only, past the parked changes
    manager->Commit(false);
    pass(kRows + 1, committed, committed);
    EXPECT_LE(rows.CachedCount(), 2 * 64);
    const std::vector<uint8_t> image = Bytes("Park.WDBTbl");

    manager->StartTransaction();
    pass(2, [](int32_t n) { return 7 * n; }, committed);
    pass(kRows + 1, committed,
         [&](int32_t n) { return n % 2 == 0 ? 7 * n : committed(n); });
    manager->Rollback();
    EXPECT_EQ(Bytes("Park.WDBTbl"), image);
    manager->Close();
    manager->Open();
    pass(kRows + 1, committed, committed);
}

// Clearing the cache drops every buffer at once, parked ones too; a row held meanwhile (parked
// by the reads past it) keeps its bytes until its release and never comes back into the lists.
// The cache then evicts, parks and commits as before.
TEST_F(TableFileManagerTest, ClearedCacheDropsParkedBuffersAndFreesAHeldRowAtItsRelease) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 3000;
    auto manager = OpenSmallCacheTable(u"Clear");
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    auto valueOf = [&](int32_t number) { return IntegerAt(rows, number, kOffset, 1); };
    CommitNumberedRows(*manager, kRows, kOffset);

    manager->StartTransaction();
    TWDBRowsetRow* held = rows.GetRow(10, true, 1, 1);
    const int32_t minusTen = -10;
    std::memcpy(held->Data().Memory() + kOffset, &minusTen, 4);
    held->SetModified(true);
    for (int32_t n = 1; n <= kRows; n += 3) {
        WriteIntegerAt(rows, *rows.GetRow(n, true, 1, 1), kOffset, -n);
    }
    for (int32_t n = 11; n <= kRows; ++n) {
        ASSERT_EQ(valueOf(n), n % 3 == 1 ? -n : n);
    }
    rows.ClearCache(false);
    EXPECT_EQ(rows.CachedCount(), 0);
    int32_t kept = 0;
    std::memcpy(&kept, held->Data().Memory() + kOffset, 4);
    EXPECT_EQ(kept, -10);
    rows.ReleaseRow(*held);
    manager->Rollback();

    for (int32_t n = 1; n <= kRows; ++n) {
        ASSERT_EQ(valueOf(n), n);
    }
    EXPECT_LE(rows.CachedCount(), 2 * 64);
    manager->StartTransaction();
    for (int32_t n = 2; n <= kRows; n += 2) {
        WriteIntegerAt(rows, *rows.GetRow(n, true, 1, 1), kOffset, -n);
    }
    manager->Commit(false);
    manager->Close();
    manager->Open();
    for (int32_t n = 1; n <= kRows; ++n) {
        ASSERT_EQ(valueOf(n), n % 2 == 0 ? -n : n);
    }
}

// Buffers read ahead from a list hold what their own reads give, plain and enciphered; only the
// named ones are cached, neighbours share a read, a buffer with changes keeps them, and numbers
// beyond the file are passed over. A table not held reads nothing ahead.
TEST_F(TableFileManagerTest, BuffersReadAheadFromAListHoldWhatTheirOwnReadsGive) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        constexpr int32_t kOffset = 22;  // the second column's value
        TWDBStorageTable table = testing::IntegerTable(encrypted ? u"AheadE" : u"Ahead", 2);
        table.Encrypted = encrypted;
        table.MaxRowBufferSize = 64 * table.RowSize;
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        for (int32_t i = 1; i <= 3000; ++i) {
            TWDBRowsetRow* row = rows.AllocateRow();
            std::memcpy(row->Data().Memory() + kOffset, &i, 4);
            rows.ReleaseRow(*row);
        }
        manager->Commit(false);
        auto valueOf = [&](int32_t number) {
            TWDBRowsetRow* row = rows.GetRow(number, false, 1, 0);
            int32_t value = 0;
            std::memcpy(&value, row->Data().Memory() + kOffset, 4);
            rows.ReleaseRow(*row);
            return value;
        };
        const std::vector<int32_t> named = {5, 6, 9, 40, 2000, 2999, 3000, 3001, 99999};

        rows.ClearCache(false);
        int64_t reads = rows.Reads();
        rows.ReadBuffersAhead(named);
        EXPECT_EQ(rows.Reads(), reads);
        EXPECT_FALSE(rows.IsCached(5));

        manager->SetLockState(LockStateBit(kLockTypeTransaction));
        manager->StartTransaction();
        rows.ClearCache(false);
        TWDBRowsetRow* changed = rows.GetRow(6, false, 1, 0);
        const int32_t minusSix = -6;
        std::memcpy(changed->Data().Memory() + kOffset, &minusSix, 4);
        changed->IncrementUpdateCounter();
        rows.ReleaseRow(*changed);
        reads = rows.Reads();
        rows.ReadBuffersAhead(named);
        EXPECT_EQ(rows.Reads() - reads, 3);  // 5..40, 2000, 2999..3000
        for (int32_t n : {5, 9, 40, 2000, 2999, 3000}) {
            EXPECT_TRUE(rows.IsCached(n)) << n;
            EXPECT_EQ(valueOf(n), n);
        }
        for (int32_t n : {7, 8, 41, 2998}) {
            EXPECT_FALSE(rows.IsCached(n)) << n;
        }
        EXPECT_EQ(rows.Reads() - reads, 3);
        EXPECT_EQ(valueOf(6), -6);
        manager->Rollback();
        manager->SetLockState(0);
        EXPECT_EQ(valueOf(6), 6);
    }
}

TEST_F(TableFileManagerTest, FlushWritesSortedRunsOfConsecutiveBuffers) {
    auto manager = Table(KiloTable(u"Runs"));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    AddRows(rows, 9);
    manager->Commit(false);
    for (int32_t number : {9, 4, 3, 5}) {
        TWDBRowsetRow* row = rows.GetRow(number, false, 1, 0);
        row->IncrementUpdateCounter();
        rows.ReleaseRow(*row);
    }
    const int64_t writes = rows.Writes();
    manager->Commit(false);
    EXPECT_EQ(rows.Writes() - writes, 2);

    // 1,026 new buffers of 1,024 bytes: a run takes a further buffer while it holds at most
    // 1,048,576 bytes, so they go out as 1,025 and 1.
    manager->StartTransaction();
    AddRows(rows, 1026);
    const int64_t before = rows.Writes();
    const int64_t bytesBefore = rows.BytesWritten();
    manager->Commit(false);
    EXPECT_EQ(rows.Writes() - before, 2);
    EXPECT_EQ(rows.BytesWritten() - bytesBefore, 1026 * 1024);
    EXPECT_EQ(Bytes("Runs.WDBTbl").size(), 16384u + 1035u * 1024u);
}
// A row queued, freed and taken again in one transaction stands in the write list twice: the
// flush writes it once, with the bytes it has last.
TEST_F(TableFileManagerTest, ARowQueuedTwiceIsWrittenOnce) {
    constexpr int32_t kOffset = 22;
    auto manager = Table(KiloTable(u"Twice"));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    AddRows(rows, 3);
    manager->Commit(false);
    manager->StartTransaction();
    TWDBRowsetRow* row = rows.GetRow(2, false, 1, 0);
    row->SetStatus(kRowStatusFree);
    rows.FreeRow(*row);
    rows.ReleaseRow(*row);
    TWDBRowsetRow* again = rows.AllocateRow();
    ASSERT_EQ(again->Number(), 2);
    WriteIntegerAt(rows, *again, kOffset, 77);
    EXPECT_EQ(rows.WriteListCount(), 2);
    const int64_t bytes = rows.BytesWritten();
    manager->Commit(false);
    EXPECT_EQ(rows.BytesWritten() - bytes, 1024);
    manager->Close();
    manager->Open();
    EXPECT_EQ(IntegerAt(rows, 2, kOffset, 1), 77);
}


// Runs close together go out in one write with the buffers between them as the file holds
// them: after the commit every buffer outside the runs keeps its bytes and every changed one
// reads back its new value (gaps of 3 and 16 buffers joined, of 19 not; a run over 1 MB; a gap
// ending where new buffers begin; a buffer queued twice), plain and enciphered.
TEST_F(TableFileManagerTest, RunsWrittenTogetherKeepTheBuffersBetweenThem) {
    constexpr int32_t kAt = 100;
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TWDBStorageTable table = KiloTable(u"Spans");
        table.Encrypted = encrypted;
        table.MaxRowBufferSize = 16 * 1024 * 1024;
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        auto setValue = [&](TWDBRowsetRow& row, int32_t value) {
            std::memcpy(row.Data().Memory() + kAt, &value, 4);
            row.SetModified(true);
        };
        for (int32_t n = 1; n <= 3000; ++n) {
            TWDBRowsetRow* row = rows.AllocateRow();
            setValue(*row, n);
            rows.ReleaseRow(*row);
        }
        manager->Commit(false);
        const std::vector<uint8_t> before = Bytes("Spans.WDBTbl");

        std::vector<int32_t> changed = {3, 4, 5, 9, 29, 46, 62, 2998};
        for (int32_t n = 1000; n <= 2100; ++n) {
            changed.push_back(n);
        }
        manager->StartTransaction();
        for (const int32_t n : changed) {
            TWDBRowsetRow* row = rows.GetRow(n, false, 1, 0);
            setValue(*row, -n);
            rows.ReleaseRow(*row);
        }
        // A changed buffer freed and taken again is queued a second time.
        TWDBRowsetRow* freed = rows.GetRow(62, false, 1, 0);
        rows.FreeRow(*freed);
        rows.ReleaseRow(*freed);
        TWDBRowsetRow* again = rows.AllocateRow();
        ASSERT_EQ(again->Number(), 62);
        setValue(*again, -62);
        rows.ReleaseRow(*again);
        for (int32_t n = 3001; n <= 3004; ++n) {
            TWDBRowsetRow* row = rows.AllocateRow();
            setValue(*row, n);
            rows.ReleaseRow(*row);
        }
        manager->Commit(false);
        manager->Close();

        const std::vector<uint8_t> after = Bytes("Spans.WDBTbl");
        ASSERT_EQ(after.size(), before.size() + 4 * 1024);
        const int64_t area = rows.GetHeaderAreaSize();
        for (int32_t n = 1; n <= 3000; ++n) {
            if (std::find(changed.begin(), changed.end(), n) == changed.end()) {
                const auto at = static_cast<size_t>(area + (n - 1) * 1024);
                ASSERT_EQ(0, std::memcmp(after.data() + at, before.data() + at, 1024)) << n;
            }
        }
        manager->Open();
        TWDBRowsetManager& reopened = *manager->GetRowsetManager();
        for (int32_t n = 1; n <= 3004; ++n) {
            const bool isChanged = std::find(changed.begin(), changed.end(), n) != changed.end();
            TWDBRowsetRow* row = reopened.GetRow(n, true, 64, 1);
            int32_t value = 0;
            std::memcpy(&value, row->Data().Memory() + kAt, 4);
            reopened.ReleaseRow(*row);
            ASSERT_EQ(value, isChanged ? -n : n);
        }
        manager->Close();
        std::remove((Folder.Path() + "/Spans.WDBTbl").c_str());
    }
}

// A long read-ahead runs in windows of 256 KB: 600 rows of 1,024 bytes take three reads from
// a cold cache forward from the first row and three backward from the last, and every row
// comes back with its own bytes across the windows' edges.
TEST_F(TableFileManagerTest, LongReadAheadsRunInWindowsAndKeepEveryRow) {
    constexpr int32_t kRows = 600;
    constexpr int32_t kOffset = 100;
    TWDBStorageTable table = KiloTable(u"Windows");
    table.MaxRowBufferSize = 1024 * table.RowSize;
    {
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        manager->StartTransaction();
        for (int32_t i = 1; i <= kRows; ++i) {
            TWDBRowsetRow* row = rows.AllocateRow();
            std::memcpy(row->Data().Memory() + kOffset, &i, 4);
            rows.ReleaseRow(*row);
        }
        manager->Commit(false);
    }
    for (const int32_t direction : {1, 2}) {
        SCOPED_TRACE(direction);
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        const int64_t before = rows.Reads();
        for (int32_t i = 1; i <= kRows; ++i) {
            const int32_t number = direction == 1 ? i : kRows + 1 - i;
            TWDBRowsetRow* row = rows.GetRow(number, true, kRows, direction);
            int32_t value = 0;
            std::memcpy(&value, row->Data().Memory() + kOffset, 4);
            rows.ReleaseRow(*row);
            ASSERT_EQ(value, number);
        }
        EXPECT_EQ(rows.Reads() - before, 3);
    }
}

TEST_F(TableFileManagerTest, AnotherEncryptionPasswordIsAMetadataError) {
    TWDBStorageTable table = testing::IntegerTable(u"Secret", 2);
    table.Encrypted = true;
    {
        auto manager = Table(table);
        manager->Open();
    }
    Engine->Settings().SetEncryptionPassword(u"another password");
    auto manager = Table(table);
    const auto error = ErrorOf([&] { manager->Open(); });
    EXPECT_EQ(error.Code, 100);
    EXPECT_EQ(error.Text,
              "There is an error in the metadata for the table Secret (The encryption password "
              "does not match the default or current engine encryption password, which may be "
              "caused by the character set not matching the character set in use by the "
              "engine)");
}

TEST_F(TableFileManagerTest, HeaderMismatchesAreMetadataErrors) {
    {
        auto manager = Table(testing::IntegerTable(u"Mismatch", 2));
        manager->Open();
    }
    struct Case {
        const char* Name;
        std::function<void(TWDBStorageTable&)> Change;
        const char* Reason;
    };
    const Case cases[] = {
        {"structure", [](TWDBStorageTable& t) { t.StructureChecksum = 7; },
         "The internal structure does not match the structure in the catalog"},
        {"encryption", [](TWDBStorageTable& t) { t.Encrypted = true; },
         "The encryption password does not match the default or current engine encryption "
         "password, which may be caused by the character set not matching the character set in "
         "use by the engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TWDBStorageTable table = testing::IntegerTable(u"Mismatch", 2);
        c.Change(table);
        auto manager = Table(table);
        const auto error = ErrorOf([&] { manager->Open(); });
        EXPECT_EQ(error.Code, 100);
        EXPECT_EQ(error.Text,
                  std::string("There is an error in the metadata for the table Mismatch (") +
                      c.Reason + ")");
    }
    // Being altered, the structure is not compared.
    TWDBStorageTable table = testing::IntegerTable(u"Mismatch", 2);
    table.StructureChecksum = 7;
    auto manager = Table(table);
    manager->SetAltering(true);
    EXPECT_NO_THROW(manager->Open());
}

TEST_F(TableFileManagerTest, HostileHeadersAreCorruptBeforeAnythingIsRead) {
    {
        auto manager = Table(testing::IntegerTable(u"Bad", 2));
        manager->Open();
        AddRows(*manager->GetRowsetManager(), 3);
        manager->Commit(false);
    }
    const std::vector<uint8_t> original = Bytes("Bad.WDBTbl");
    const struct {
        const char* Name;
        int64_t Offset;
        std::vector<uint8_t> Bytes;
        const char* Text;
    } cases[] = {
        {"buffer count beyond any file",
         49,
         {0xFF, 0xFF, 0xFF, 0x7F},
         "The table Bad is corrupt (Invalid total row count (2147483646))"},
        {"negative buffer count",
         49,
         {0, 0, 0, 0x80},
         "The table Bad is corrupt (Invalid total row count (-2147483649))"},
        {"free list beyond the rows",
         45,
         {9, 0, 0, 0},
         "The table Bad is corrupt (Invalid free row list pointer (9))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Patch("Bad.WDBTbl", c.Offset, c.Bytes);
        auto manager = Table(testing::IntegerTable(u"Bad", 2));
        const auto error = ErrorOf([&] { manager->Open(); });
        EXPECT_EQ(error.Code, 601);
        EXPECT_EQ(error.Text, c.Text);
        Patch("Bad.WDBTbl", 0, original);
    }
    // A header cut short.
    truncate((Folder.Path() + "/Bad.WDBTbl").c_str(), 40);
    auto manager = Table(testing::IntegerTable(u"Bad", 2));
    const auto error = ErrorOf([&] { manager->Open(); });
    EXPECT_EQ(error.Code, 601);
    EXPECT_EQ(error.Text, "The table Bad is corrupt (Error reading header from disk)");
}

TEST_F(TableFileManagerTest, EncryptedRowsAreEncipheredOnDiskAndReadBack) {
    TWDBStorageTable table = testing::IntegerTable(u"Cipher", 2);
    table.Encrypted = true;
    {
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        for (int32_t i = 1; i <= 40; ++i) {
            TWDBRowsetRow* row = rows.AllocateRow();
            std::memset(row->Data().Memory() + 17, 0x41, 10);
            row->SetVersion(i);
            rows.ReleaseRow(*row);
        }
        manager->Commit(false);
    }
    const std::vector<uint8_t> file = Bytes("Cipher.WDBTbl");
    ASSERT_EQ(file.size(), 16384u + 40u * 27u);
    // Row 1's bytes 17..26 are not the plain 'A's.
    EXPECT_NE(std::vector<uint8_t>(file.begin() + 16384 + 17, file.begin() + 16384 + 24),
              std::vector<uint8_t>(7, 0x41));
    auto manager = Table(table);
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    for (int32_t i = 1; i <= 40; ++i) {
        TWDBRowsetRow* row = rows.GetRow(i, true, 8, 1);
        EXPECT_EQ(row->Version(), i);
        EXPECT_EQ(row->Data().Memory()[20], 0x41);
        rows.ReleaseRow(*row);
    }
}

TEST_F(TableFileManagerTest, AFullFileRefusesANewBuffer) {
    // The largest count a 4,000,000,000-byte row file can hold with 27-byte rows.
    auto manager = OpenNearlyFull(u"Full", 148147542);
    const auto error = ErrorOf([&] { manager->GetRowsetManager()->AllocateRow(); });
    EXPECT_EQ(error.Code, 407);
    EXPECT_EQ(error.Text, "The table Full is full (" + Folder.Path() + "/Full.WDBTbl)");
}

// The rows that still fit go in one after another, each new buffer asking again, and the first
// past the largest file is refused: the answer kept between new buffers ends where the sizes do.
TEST_F(TableFileManagerTest, NewBuffersAreRefusedFromTheFirstPastTheLargestFile) {
    auto manager = OpenNearlyFull(u"Edge", 148147540);  // two rows still fit
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    manager->StartTransaction();
    for (const int32_t number : {148147540, 148147541}) {
        TWDBRowsetRow* row = rows.AllocateRow();
        EXPECT_EQ(row->Number(), number);
        rows.ReleaseRow(*row);
    }
    EXPECT_EQ(ErrorOf([&] { rows.AllocateRow(); }).Code, 407);
    EXPECT_EQ(ErrorOf([&] { rows.AllocateRow(); }).Code, 407);
    manager->Rollback();
}

// An append refuses the row the file cannot hold as the cached way does, and not the one
// before it (the last row that fits ends the file at its largest size).
TEST_F(TableFileManagerTest, AnAppendRefusesTheFirstRowPastTheLargestFile) {
    auto manager = OpenNearlyFull(u"Edge", 148147541);  // one row still fits
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    manager->StartTransaction();
    ASSERT_TRUE(rows.BeginAppend());
    TWDBRowsetRow* last = rows.AllocateRow();
    EXPECT_EQ(last->Number(), 148147541);
    rows.ReleaseRow(*last);
    const auto error = ErrorOf([&] { rows.AllocateRow(); });
    EXPECT_EQ(error.Code, 407);
    EXPECT_EQ(error.Text, "The table Edge is full (" + Folder.Path() + "/Edge.WDBTbl)");
    rows.DropAppend();
    manager->Rollback();
}

TEST_F(TableFileManagerTest, OldCopiesAndRenamesMoveTheFile) {
    auto manager = Table(testing::IntegerTable(u"Moves", 2));
    manager->Open();
    AddRows(*manager->GetRowsetManager(), 4);
    manager->Commit(false);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    const std::vector<uint8_t> before = Bytes("Moves.WDBTbl");
    rows.BackupToOldFile(false);
    EXPECT_EQ(Bytes("Moves.WDBTbl.Old"), before);
    AddRows(rows, 2);
    manager->Commit(false);
    EXPECT_NE(Bytes("Moves.WDBTbl"), before);
    rows.RestoreFromOldFile(false);
    EXPECT_EQ(Bytes("Moves.WDBTbl"), before);
    rows.DeleteOldFile();
    EXPECT_TRUE(Bytes("Moves.WDBTbl.Old").empty());
    manager->Close();
    auto again = Table(testing::IntegerTable(u"Moves", 2));
    again->Open();
    EXPECT_EQ(again->GetRowsetManager()->GetBufferCount(), 4);
    again->Close();
    TWDBRowsetManager closed(*again);
    closed.RenameFile(u"Renamed");
    EXPECT_EQ(Bytes("Renamed.WDBTbl"), before);
    EXPECT_TRUE(Bytes("Moves.WDBTbl").empty());
}

TEST_F(TableFileManagerTest, BackupStreamHoldsChunksOfTheFile) {
    auto manager = Table(testing::IntegerTable(u"Backup", 2));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    rows.FileStream()->SetSize(100000);
    TWDBMemoryStream backup(kStreamCharSetRaw);
    int64_t done = 0;
    EXPECT_TRUE(rows.SaveToStream(backup, done, false, 0, 100000));
    EXPECT_EQ(done, 100000);
    ASSERT_EQ(backup.Size(), 4 + 65536 + 4 + 34464 + 4);
    backup.SetPosition(0);
    EXPECT_EQ(backup.ReadInteger(), 65536);
    backup.SetPosition(4 + 65536);
    EXPECT_EQ(backup.ReadInteger(), 34464);
    backup.SetPosition(4 + 65536 + 4 + 34464);
    EXPECT_EQ(backup.ReadInteger(), 0);

    // Compressed at level 6 it reads back byte for byte.
    TWDBMemoryStream packed(kStreamCharSetRaw);
    done = 0;
    rows.SaveToStream(packed, done, false, 6, 100000);
    const std::vector<uint8_t> original = Bytes("Backup.WDBTbl");
    rows.FileStream()->SetSize(0);
    packed.SetPosition(0);
    done = 0;
    EXPECT_TRUE(rows.LoadFromStream(packed, done, 6, 100000));
    EXPECT_EQ(Bytes("Backup.WDBTbl"), original);

    // SkipContent writes the terminator alone.
    TWDBMemoryStream empty(kStreamCharSetRaw);
    rows.SaveToStream(empty, done, true, 0, 1);
    EXPECT_EQ(empty.Size(), 4);
}

TEST_F(TableFileManagerTest, HostileBackupChunksAreRestoreErrors) {
    auto manager = Table(testing::IntegerTable(u"Hostile", 2));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    const struct {
        const char* Name;
        std::vector<int32_t> Words;
    } cases[] = {
        {"length beyond a chunk", {65537}},
        {"negative length", {-5}},
        {"cut chunk", {100, 1}},
        {"no terminator", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TWDBMemoryStream stream(kStreamCharSetRaw);
        for (int32_t word : c.Words) {
            stream.WriteInteger(word);
        }
        stream.SetPosition(0);
        int64_t done = 0;
        const auto error = ErrorOf([&] { rows.LoadFromStream(stream, done, 0, 1); });
        EXPECT_EQ(error.Code, 1301);
        EXPECT_EQ(error.Text.rfind("Error restoring the database Test (Error reading the file ", 0),
                  0u)
            << error.Text;
    }
}

TEST_F(TableFileManagerTest, FreeListIsAStackOfDeletedRows) {
    auto manager = Table(testing::IntegerTable(u"Free", 2));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    AddRows(rows, 10);
    for (int32_t number : {5, 9}) {
        TWDBRowsetRow* row = rows.GetRow(number, false, 1, 0);
        row->SetStatus(kRowStatusFree);
        rows.FreeRow(*row);
        rows.ReleaseRow(*row);
    }
    manager->Commit(false);
    EXPECT_EQ(rows.FreeListHead(), 9);
    TWDBRowsetRow* nine = rows.GetRow(9, false, 1, 0);
    EXPECT_EQ(nine->Link(), 5);
    rows.ReleaseRow(*nine);
    TWDBRowsetRow* five = rows.GetRow(5, false, 1, 0);
    EXPECT_EQ(five->Link(), 0);
    rows.ReleaseRow(*five);

    TWDBRowsetRow* reused = rows.AllocateRow();
    EXPECT_EQ(reused->Number(), 9);
    EXPECT_EQ(reused->Status(), kRowStatusReused);
    EXPECT_EQ(rows.FreeListHead(), 5);
    rows.ReleaseRow(*reused);
    TWDBRowsetRow* fresh = rows.AllocateRow();
    ASSERT_EQ(fresh->Number(), 5);
    rows.ReleaseRow(*fresh);
    TWDBRowsetRow* appended = rows.AllocateRow();
    EXPECT_EQ(appended->Number(), 11);
    EXPECT_EQ(appended->Status(), kRowStatusLive);
    rows.ReleaseRow(*appended);
}

TEST_F(TableFileManagerTest, EmptiedRowFileKeepsLastVersion) {
    auto manager = Table(testing::IntegerTable(u"Versions", 2));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    for (int i = 0; i < 3; ++i) {
        rows.NextVersion();
    }
    rows.SetLastRowID(3);
    rows.EmptyFile();
    manager->Commit(false);
    manager->Close();
    manager->Open();
    EXPECT_EQ(manager->GetRowsetManager()->LastVersion(), 3);
    EXPECT_EQ(manager->GetRowsetManager()->LastRowID(), 0);
}

TEST_F(TableFileManagerTest, RowLockIsTheByteBeyondTheLargestFile) {
    auto manager = Table(testing::IntegerTable(u"Locks", 2));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    ASSERT_TRUE(manager->LockRow(1));
    TWDBFile& file = rows.FileStream()->File();
    ASSERT_EQ(file.LockCount(), 1);
    EXPECT_EQ(file.Locks(0).StartOffset, 4000000001LL);
    EXPECT_EQ(file.Locks(0).Length, 1);
    // A second process cannot have it.
    const pid_t child = fork();
    if (child == 0) {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBTableManager other(*engine, nullptr, engine->FileManager(), Database,
                               testing::IntegerTable(u"Locks", 2));
        other.Open();
        const bool row1 = other.LockRow(1);
        const bool row2 = other.LockRow(2);
        _exit(!row1 && row2 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(manager->UnlockRow(1));
}

TEST_F(TableFileManagerTest, SynchronizeSeesAnotherProcessCommit) {
    auto manager = Table(testing::IntegerTable(u"Shared", 2));
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    AddRows(rows, 2);
    manager->Commit(false);
    TWDBRowsetRow* row = rows.GetRow(1, false, 1, 0);
    rows.ReleaseRow(*row);
    ASSERT_GT(rows.CachedCount(), 0);
    const pid_t child = fork();
    if (child == 0) {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBTableManager other(*engine, nullptr, engine->FileManager(), Database,
                               testing::IntegerTable(u"Shared", 2));
        other.Open();
        AddRows(*other.GetRowsetManager(), 3);
        other.Commit(false);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    manager->Synchronize();
    EXPECT_EQ(rows.CachedCount(), 0);
    EXPECT_EQ(rows.GetBufferCount(), 5);
}

// The change number cursors compare is the sum of the row and BLOB files' change counters at
// every step: a commit of rows and a BLOB, another session's commit seen by a synchronize, a
// rolled-back transaction, a close (no file) and the reopen that takes the kept row cache, which
// answers what the open table answered before the close.
TEST_F(TableFileManagerTest, ChangeNumberIsTheSumOfTheRowAndBlobFilesCounters) {
    TWDBStorageTable table = testing::IntegerTable(u"Moves", 2);
    table.HasBlobColumns = true;
    table.Published = true;
    auto manager = Table(table);
    auto sumOfFiles = [&] {
        uint32_t sum = 0;
        if (TWDBRowsetManager* rows = manager->GetRowsetManager()) {
            sum += static_cast<uint32_t>(rows->ChangeCounter());
        }
        if (TWDBBlobManager* blobs = manager->GetBlobManager()) {
            sum += static_cast<uint32_t>(blobs->ChangeCounter());
        }
        return static_cast<int32_t>(sum);
    };
    manager->Open();
    const int32_t opened = manager->GetChangeNumber();
    EXPECT_EQ(opened, sumOfFiles());

    manager->StartTransaction();
    AddRows(*manager->GetRowsetManager(), 2);
    TWDBMemoryStream value(kStreamCharSetRaw);
    value.SetSize(700);
    int32_t firstBlock = 0;
    manager->GetBlobManager()->WriteBlob(1, firstBlock, value);
    manager->Commit(false);
    const int32_t committed = manager->GetChangeNumber();
    EXPECT_EQ(committed, sumOfFiles());
    EXPECT_NE(committed, opened);

    {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBTableManager other(*engine, nullptr, engine->FileManager(), Database, table);
        other.Open();
        AddRows(*other.GetRowsetManager(), 1);
        other.Commit(false);
    }
    manager->Synchronize();
    const int32_t synchronized = manager->GetChangeNumber();
    EXPECT_EQ(synchronized, sumOfFiles());
    EXPECT_NE(synchronized, committed);

    manager->StartTransaction();
    AddRows(*manager->GetRowsetManager(), 3);
    manager->Rollback();
    const int32_t rolledBack = manager->GetChangeNumber();
    EXPECT_EQ(rolledBack, sumOfFiles());

    TWDBRowsetRow* row = manager->GetRowsetManager()->GetRow(1, false, 1, 0);
    manager->GetRowsetManager()->ReleaseRow(*row);
    manager->Close();
    EXPECT_EQ(manager->GetChangeNumber(), 0);
    manager->Open();
    EXPECT_GT(manager->GetRowsetManager()->CachedCount(), 0);
    EXPECT_EQ(manager->GetChangeNumber(), sumOfFiles());
    EXPECT_EQ(manager->GetChangeNumber(), rolledBack);
}

// A closed table keeps its row cache for the next open only while the file stays as it was:
// a write by another session of this process or by another process, a file put in place of
// it with the same header, an unflushed change at the close and a rename each leave the next
// open reading the file itself, and what every open reads equals the file's rows.
TEST_F(TableFileManagerTest, KeptRowCacheServesTheNextOpenOnlyWhileTheFileIsUnchanged) {
    constexpr int32_t kOffset = 22;  // the second column's value
    constexpr int32_t kRows = 300;
    const std::string file = Folder.Path() + "/Kept.WDBTbl";
    auto setValue = [&](TWDBRowsetManager& rows, int32_t number, int32_t value) {
        TWDBRowsetRow* row = number < rows.NextBuffer() ? rows.GetRow(number, false, 1, 0)
                                                        : rows.AllocateRow();
        std::memcpy(row->Data().Memory() + kOffset, &value, 4);
        row->SetModified(true);
        rows.ReleaseRow(*row);
    };
    // Another writer of the file: row 5 gets value, and a row is added.
    auto write = [&](int32_t value) {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBTableManager other(*engine, nullptr, engine->FileManager(), Database,
                               testing::IntegerTable(u"Kept", 2));
        other.Open();
        setValue(*other.GetRowsetManager(), 5, value);
        setValue(*other.GetRowsetManager(), kRows + 1, value);
        other.Commit(false);
    };
    struct Case {
        const char* Name;
        std::function<void(TWDBTableManager&)> Between;
        bool Kept;
        int32_t Row5;
        int32_t Rows;
    };
    const Case cases[] = {
        {"nothing", [](TWDBTableManager&) {}, true, 5, kRows},
        {"another session", [&](TWDBTableManager&) { write(-5); }, false, -5, kRows + 1},
        {"another process",
         [&](TWDBTableManager&) {
             const pid_t child = fork();
             if (child == 0) {
                 write(-7);
                 _exit(0);
             }
             int status = 0;
             waitpid(child, &status, 0);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         false, -7, kRows + 1},
        {"another file with the same header",
         [&](TWDBTableManager&) {
             std::vector<uint8_t> bytes = Bytes("Kept.WDBTbl");
             const size_t row5 = bytes.size() - static_cast<size_t>(kRows - 4) * 27 + kOffset;
             PutInt(bytes, row5, -9);
             std::ofstream(file + ".new", std::ios::binary)
                 .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
             ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
         },
         false, -9, kRows},
        {"a change not flushed at the close",
         [&](TWDBTableManager& manager) {
             manager.Open();
             setValue(*manager.GetRowsetManager(), 5, -11);
             manager.Close();
         },
         false, 5, kRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::remove(file.c_str());
        TWDBStorageTable table = testing::IntegerTable(u"Kept", 2);
        auto manager = Table(table);
        manager->Open();
        for (int32_t n = 1; n <= kRows; ++n) {
            setValue(*manager->GetRowsetManager(), n, n);
        }
        manager->Commit(false);
        manager->Close();
        c.Between(*manager);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        EXPECT_EQ(rows.CachedCount() > 0, c.Kept);
        ASSERT_EQ(rows.GetBufferCount(), c.Rows);
        for (int32_t n = 1; n <= c.Rows; ++n) {
            TWDBRowsetRow* row = rows.GetRow(n, true, 16, 1);
            int32_t value = 0;
            std::memcpy(&value, row->Data().Memory() + kOffset, 4);
            rows.ReleaseRow(*row);
            ASSERT_EQ(value, n == 5 ? c.Row5 : n > kRows ? c.Row5 : n) << "row " << n;
        }
        EXPECT_EQ(rows.Misses() == 0, c.Kept);
        manager->Close();
    }
}

// A renamed table's next open reads its file under the new name, not the cache of the old one.
TEST_F(TableFileManagerTest, RenamedTableDoesNotReuseTheKeptRowCache) {
    auto manager = Table(testing::IntegerTable(u"Before", 2));
    manager->Open();
    AddRows(*manager->GetRowsetManager(), 3);
    manager->Commit(false);
    manager->Close();
    ASSERT_EQ(std::rename((Folder.Path() + "/Before.WDBTbl").c_str(),
                          (Folder.Path() + "/After.WDBTbl").c_str()),
              0);
    manager->MutableTable().OriginalName = u"After";
    manager->Open();
    EXPECT_EQ(manager->GetRowsetManager()->CachedCount(), 0);
    EXPECT_EQ(manager->GetRowsetManager()->GetFullFileName(),
              platform::text::U16(Folder.Path() + "/After.WDBTbl"));
    EXPECT_EQ(manager->GetRowsetManager()->GetBufferCount(), 3);
}

TEST_F(TableFileManagerTest, InterruptedWriteNeedsARepairWithoutAJournal) {
    {
        auto manager = Table(testing::IntegerTable(u"Torn", 2));
        manager->Open();
        AddRows(*manager->GetRowsetManager(), 2);
        manager->Commit(false);
    }
    Patch("Torn.WDBTbl", 53, {1});
    auto manager = Table(testing::IntegerTable(u"Torn", 2));
    const auto error = ErrorOf([&] { manager->Open(); });
    EXPECT_EQ(error.Code, 100);
    EXPECT_EQ(error.Text,
              "There is an error in the metadata for the table Torn (A write operation did not "
              "complete and a repair is required)");
    manager->SetRepairing(true);
    manager->Open();
    bool errors = false;
    manager->GetRowsetManager()->Verify(errors, true);
    EXPECT_TRUE(errors);
    ASSERT_FALSE(Session.Logged.empty());
    EXPECT_EQ(Session.Logged[0], "Verification error for the Torn table file " + Folder.Path() +
                                     "/Torn.WDBTbl (Write interrupted) - Fixed");
    manager->Close();
    manager->SetRepairing(false);
    EXPECT_NO_THROW(manager->Open());
}

TEST_F(TableFileManagerTest, VerifyReportsAndRepairsDamagedRowFiles) {
    struct Case {
        const char* Name;
        std::function<void(StorageFixture&)> Damage;
        const char* Finding;
    };
    const Case cases[] = {
        {"row count",
         [](StorageFixture& f) {
             f.Patch("Damaged.WDBTbl", 54, {10, 0, 0, 0});
         },
         "Invalid row count (10)"},
        // Row 5 free, linking to row 9 which is free and links back to 5.
        {"recursive free list",
         [](StorageFixture& f) {
             f.Patch("Damaged.WDBTbl", 45, {5, 0, 0, 0});
             f.Patch("Damaged.WDBTbl", 16384 + 4 * 27, {9, 0, 0, 0, 1});
             f.Patch("Damaged.WDBTbl", 16384 + 8 * 27, {5, 0, 0, 0, 1});
             f.Patch("Damaged.WDBTbl", 54, {7, 0, 0, 0});
         },
         "Recursive next row pointer (5)"},
        {"row boundary",
         [](StorageFixture& f) {
             std::ofstream out(f.Folder.Path() + "/Damaged.WDBTbl",
                               std::ios::binary | std::ios::app);
             out.put(0);
         },
         "Invalid row boundary detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Session.Logged.clear();
        TWDBStorageTable table = testing::IntegerTable(u"Damaged", 2);
        {
            auto manager = Table(table);
            manager->Open();
            TWDBRowsetManager& rows = *manager->GetRowsetManager();
            for (int i = 0; i < 9; ++i) {
                TWDBRowsetRow* row = rows.AllocateRow();
                const int32_t id = rows.NextRowID();
                row->Data().Memory()[17] = 1;
                std::memcpy(row->Data().Memory() + 18, &id, 4);
                row->SetVersion(rows.NextVersion());
                rows.IncRowCount();
                rows.ReleaseRow(*row);
            }
            manager->Commit(false);
        }
        c.Damage(*this);
        auto manager = Table(table);
        manager->Open();
        bool errors = false;
        manager->GetRowsetManager()->Verify(errors, false);
        EXPECT_TRUE(errors);
        bool found = false;
        for (const std::string& line : Session.Logged) {
            found = found ||
                    line.find(std::string("(") + c.Finding + ") - Not Fixed") != std::string::npos;
        }
        EXPECT_TRUE(found) << (Session.Logged.empty() ? "" : Session.Logged[0]);
        manager->GetRowsetManager()->Verify(errors, true);
        EXPECT_TRUE(errors);
        manager->Close();
        manager->Open();
        Session.Logged.clear();
        manager->GetRowsetManager()->Verify(errors, false);
        EXPECT_FALSE(errors) << (Session.Logged.empty() ? "" : Session.Logged[0]);
        manager->Close();
        manager->GetRowsetManager();
        std::remove((Folder.Path() + "/Damaged.WDBTbl").c_str());
    }
}

}  // namespace
}  // namespace wrendb
