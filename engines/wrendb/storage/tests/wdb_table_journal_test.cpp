#include "engines/wrendb/storage/wdb_table_journal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "platform/journal/rollback_journal.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

constexpr int32_t kRowsPerCommit = 20;
constexpr int32_t kCommitOffset = 22;  // second column: the commit that wrote the row
constexpr int32_t kBlobOffset = 27;    // third column: the first block of the row's BLOB

TWDBStorageTable CrashTable(bool encrypted) {
    TWDBStorageTable table = testing::IntegerTable(u"Crash", 3);
    table.HasBlobColumns = true;
    table.Encrypted = encrypted;
    return table;
}

int32_t BlobSize(int32_t row) {
    return (row * 211) % 1400;
}

void FillBlob(TWDBMemoryStream& stream, int32_t row) {
    stream.SetSize(BlobSize(row));
    for (int32_t i = 0; i < stream.Size(); ++i) {
        stream.Memory()[i] = static_cast<uint8_t>(row + i);
    }
}

int32_t ReadInt(const TWDBRowsetRow& row, int32_t offset) {
    int32_t value = 0;
    std::memcpy(&value, row.Data().Memory() + offset + 1, 4);
    return value;
}

void WriteInt(TWDBRowsetRow& row, int32_t offset, int32_t value) {
    row.Data().Memory()[offset] = 1;
    std::memcpy(row.Data().Memory() + offset + 1, &value, 4);
    row.SetModified(true);
}

// Commit k adds rows 20(k-1)+1 .. 20k, each with a BLOB, and rewrites the BLOB of row k.
void RunWriter(const TWDBStorageDatabase& database, bool encrypted, int writeFd) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBTableManager table(*engine, nullptr, engine->FileManager(), database,
                           CrashTable(encrypted));
    table.Open();
    TWDBRowsetManager& rows = *table.GetRowsetManager();
    TWDBMemoryStream blob(kStreamCharSetRaw);
    for (int32_t k = 1;; ++k) {
        table.StartTransaction();
        for (int32_t j = 0; j < kRowsPerCommit; ++j) {
            TWDBRowsetRow* row = rows.AllocateRow();
            const int32_t id = rows.NextRowID();
            WriteInt(*row, 17, id);
            WriteInt(*row, kCommitOffset, k);
            row->SetVersion(rows.NextVersion());
            FillBlob(blob, id);
            int32_t first = 0;
            int32_t size = 0;
            table.WriteBlob(row->Version(), first, size, 0, blob);
            WriteInt(*row, kBlobOffset, first);
            rows.IncRowCount();
            rows.ReleaseRow(*row);
        }
        if (k > 1) {
            TWDBRowsetRow* row = rows.GetRow(k - 1, false, 1, 0);
            row->IncrementUpdateCounter();
            FillBlob(blob, ReadInt(*row, 17));
            int32_t first = ReadInt(*row, kBlobOffset);
            int32_t size = 0;
            table.WriteBlob(row->Version(), first, size, 0, blob);
            rows.ReleaseRow(*row);
        }
        table.Commit(false);
        if (write(writeFd, &k, sizeof(k)) != sizeof(k)) {
            _exit(3);
        }
    }
}

// Checks the table holds exactly the rows of commits 1..K and answers K.
int32_t CheckTable(const TWDBStorageDatabase& database, bool encrypted) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBTableManager table(*engine, nullptr, engine->FileManager(), database,
                           CrashTable(encrypted));
    table.Open();
    TWDBRowsetManager& rows = *table.GetRowsetManager();
    const int32_t count = rows.RowCount();
    EXPECT_EQ(count % kRowsPerCommit, 0);
    EXPECT_EQ(rows.GetBufferCount(), count);
    TWDBMemoryStream blob(kStreamCharSetRaw);
    TWDBMemoryStream expected(kStreamCharSetRaw);
    for (int32_t n = 1; n <= count; ++n) {
        TWDBRowsetRow* row = rows.GetRow(n, true, 8, 1);
        EXPECT_EQ(ReadInt(*row, 17), n);
        EXPECT_EQ(ReadInt(*row, kCommitOffset), (n - 1) / kRowsPerCommit + 1);
        table.ReadBlob(row->Version(), ReadInt(*row, kBlobOffset), false, blob);
        FillBlob(expected, n);
        EXPECT_EQ(blob.Size(), expected.Size()) << "row " << n;
        if (blob.Size() == expected.Size()) {
            EXPECT_EQ(
                0, std::memcmp(blob.Memory(), expected.Memory(), static_cast<size_t>(blob.Size())))
                << "row " << n;
        }
        rows.ReleaseRow(*row);
    }
    return count / kRowsPerCommit;
}

// A writer that commits 20 rows, then appends 6,000 more past the cache (several runs reach
// the file) and dies before its commit; rolledBack rolls the append back instead and dies.
void RunAppender(const TWDBStorageDatabase& database, bool rolledBack) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBTableManager table(*engine, nullptr, engine->FileManager(), database,
                           CrashTable(false));
    table.Open();
    TWDBRowsetManager& rows = *table.GetRowsetManager();
    const std::vector<uint8_t> bytes(static_cast<size_t>(rows.GetBufferSize()), 7);
    for (const int32_t count : {20, 6000}) {
        table.StartTransaction();
        if (!rows.BeginAppend()) {
            _exit(4);
        }
        for (int32_t i = 0; i < count; ++i) {
            if (rows.AppendNewRow(rows.NextVersion(), bytes) == 0) {
                _exit(5);
            }
            rows.IncRowCount();
        }
        rows.EndAppend();
        if (count == 20) {
            table.Commit(false);
        } else if (rolledBack) {
            table.Rollback();
        }
    }
    _exit(0);
}

int CrashRuns() {
    const char* runs = std::getenv("QVN_STORAGE_CRASH_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 20;
}

// A writer killed at random points leaves, at the next open and without a repair, exactly its
// last committed state; every other run enciphers the table. CI runs 20 kills;
// QVN_STORAGE_CRASH_RUNS=200 runs the long form.
TEST(TableJournalCrashTest, KilledWriterLeavesExactlyItsLastCommit) {
    std::mt19937 random(20261214);
    const int runs = CrashRuns();
    int midFlush = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        testing::TempFolder folder;
        TWDBStorageDatabase database;
        database.Name = u"Crash";
        database.Path = platform::text::U16(folder.Path());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            RunWriter(database, run % 2 == 1, fds[1]);
            _exit(0);
        }
        close(fds[1]);
        usleep(2000 + random() % 40000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        int32_t reported = 0;
        int32_t k = 0;
        while (read(fds[0], &k, sizeof(k)) == sizeof(k)) {
            reported = k;
        }
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        midFlush += platform::journal::FileExists(folder.Path() + "/Crash.WDBJnl") ? 1 : 0;
        const int32_t found = CheckTable(database, run % 2 == 1);
        // Every reported commit is whole; the one under way when the kill came is whole or
        // absent.
        EXPECT_GE(found, reported);
        EXPECT_LE(found, reported + 1);
        EXPECT_FALSE(platform::journal::FileExists(folder.Path() + "/Crash.WDBJnl"));
    }
    RecordProperty("KillsDuringAFlush", midFlush);
    std::printf("%d of %d kills came during a flush\n", midFlush, runs);
}

class TableJournalTest : public ::testing::Test, public StorageFixture {
public:
    // Rows 1..count with their number at offset 22.
    static void AddNumberedRows(TWDBRowsetManager& rows, int32_t count) {
        for (int32_t i = 1; i <= count; ++i) {
            TWDBRowsetRow* row = rows.AllocateRow();
            WriteInt(*row, 17, rows.NextRowID());
            WriteInt(*row, kCommitOffset, i);
            rows.ReleaseRow(*row);
        }
    }

    // Begins a flush of the table's row file and journals it up to the seal, as a commit does
    // before its first overwrite.
    static TWDBTableJournal& SealedRowsJournal(TWDBTableManager& manager) {
        TWDBRowsetManager& rows = *manager.GetRowsetManager();
        TWDBTableJournal& journal = manager.Journal();
        journal.Begin();
        std::vector<TWDBFlushRegion> regions;
        int64_t fileSize = 0;
        rows.PrepareFlush(regions, fileSize);
        journal.Protect(rows, regions, fileSize);
        journal.Seal(false);
        return journal;
    }

protected:
    // A committed table with 3 rows, then a sealed journal holding the header's image, and the
    // header marked as written half way, as a writer killed mid-flush leaves it.
    void MakeHotJournal() {
        {
            auto manager = Table(testing::IntegerTable(u"Hot", 2));
            manager->Open();
            for (int i = 0; i < 3; ++i) {
                TWDBRowsetRow* row = manager->GetRowsetManager()->AllocateRow();
                manager->GetRowsetManager()->ReleaseRow(*row);
            }
            manager->Commit(false);
        }
        const std::vector<uint8_t> file = Bytes("Hot.WDBTbl");
        std::vector<std::byte> header(80);
        std::memcpy(header.data(), file.data(), header.size());
        {
            platform::journal::TJournalWriter writer(Folder.Path() + "/Hot.WDBJnl", "", false);
            writer.RecordSize(0, file.size());
            writer.RecordOldBytes(0, 0, header);
            writer.Seal();
            // Destroyed sealed and not removed: hot.
        }
        Patch("Hot.WDBTbl", 53, {1});
        Patch("Hot.WDBTbl", 49, {9, 0, 0, 0});  // a half-written count
    }
};

TEST_F(TableJournalTest, HotJournalIsRolledBackAtOpen) {
    MakeHotJournal();
    auto manager = Table(testing::IntegerTable(u"Hot", 2));
    manager->Open();
    EXPECT_EQ(manager->GetRowsetManager()->GetBufferCount(), 3);
    EXPECT_FALSE(manager->GetRowsetManager()->WriteInterrupted());
    EXPECT_FALSE(platform::journal::FileExists(Folder.Path() + "/Hot.WDBJnl"));
}

TEST_F(TableJournalTest, UnusableJournalLeavesARepair) {
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Spoil;
    } cases[] = {
        {"missing", [](const std::string& path) { std::remove(path.c_str()); }},
        {"cut", [](const std::string& path) { truncate(path.c_str(), 70); }},
        {"damaged",
         [](const std::string& path) {
             std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(64 + 30);
             f.put('\x5A');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeHotJournal();
        const std::string journal = Folder.Path() + "/Hot.WDBJnl";
        c.Spoil(journal);
        auto manager = Table(testing::IntegerTable(u"Hot", 2));
        const auto error = ErrorOf([&] { manager->Open(); });
        EXPECT_EQ(error.Code, 100);
        EXPECT_EQ(error.Text,
                  "There is an error in the metadata for the table Hot (A write operation did "
                  "not complete and a repair is required)");
        // A repair opens it, drops the journal and mends the header from the file.
        manager->SetRepairing(true);
        manager->Open();
        EXPECT_FALSE(platform::journal::FileExists(journal));
        bool errors = false;
        manager->GetRowsetManager()->Verify(errors, true);
        EXPECT_TRUE(errors);
        manager->Close();
        manager->SetRepairing(false);
        manager->Open();
        EXPECT_EQ(manager->GetRowsetManager()->GetBufferCount(), 3);
        manager->Close();
        std::remove((Folder.Path() + "/Hot.WDBTbl").c_str());
    }
}

// A flush rolled back after it wrote puts back every byte the files held, whatever the layout
// of what it overwrote: single buffers close together and far apart, runs across the 1 MB
// reading windows, a run longer than a window, and new buffers past the old end.
TEST_F(TableJournalTest, RolledBackFlushRestoresEveryByte) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TWDBStorageTable table = testing::IntegerTable(u"Images", 3);
        table.RowSize = 1024;
        table.Encrypted = encrypted;
        table.MaxRowBufferSize = 16 * 1024 * 1024;
        auto manager = Table(table);
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        AddNumberedRows(rows, 4000);
        manager->Commit(false);
        const std::vector<uint8_t> before = Bytes("Images.WDBTbl");

        manager->StartTransaction();
        std::vector<int32_t> changed = {1, 2, 3, 7, 11, 40, 41, 500, 1020, 1021, 1022, 1023, 1024,
                                        1025, 1026, 2900, 3999, 4000};
        for (int32_t n = 100; n < 400; n += 3) {
            changed.push_back(n);  // small gaps
        }
        for (int32_t n = 1500; n < 2700; ++n) {
            changed.push_back(n);  // longer than a window
        }
        for (const int32_t n : changed) {
            TWDBRowsetRow* row = rows.GetRow(n, false, 1, 0);
            WriteInt(*row, kCommitOffset, -n);
            rows.ReleaseRow(*row);
        }
        AddNumberedRows(rows, 50);

        TWDBTableJournal& journal = SealedRowsJournal(*manager);
        rows.ExecuteFlush(false);
        ASSERT_NE(Bytes("Images.WDBTbl"), before);
        journal.Abort();
        EXPECT_EQ(Bytes("Images.WDBTbl"), before);
        EXPECT_FALSE(platform::journal::FileExists(Folder.Path() + "/Images.WDBJnl"));
        manager->Rollback();
        manager->Close();
        std::remove((Folder.Path() + "/Images.WDBTbl").c_str());
    }
}

// A writer that dies part way through a flush of a long run, scattered buffers and new ones
// past the end: whatever mix of new and old bytes its row file holds, the next opener rolls
// the journal back to the last commit, byte for byte.
TEST_F(TableJournalTest, FlushCutPartWayIsRolledBackByTheNextOpener) {
    TWDBStorageTable table = testing::IntegerTable(u"Cut", 3);
    table.RowSize = 1024;
    table.MaxRowBufferSize = 16 * 1024 * 1024;
    {
        auto manager = Table(table);
        manager->Open();
        AddNumberedRows(*manager->GetRowsetManager(), 3000);
        manager->Commit(false);
        manager->Close();
    }
    const std::vector<uint8_t> before = Bytes("Cut.WDBTbl");
    const pid_t child = fork();
    if (child == 0) {
        // Its own engine (the parent's locks are not its own), and no End: the journal stays
        // hot, as a killed writer leaves it.
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBTableManager manager(*engine, nullptr, engine->FileManager(), Database, table);
        manager.Open();
        TWDBRowsetManager& rows = *manager.GetRowsetManager();
        manager.StartTransaction();
        for (int32_t n = 1; n <= 3000; n += n < 1200 ? 1 : 5) {
            TWDBRowsetRow* row = rows.GetRow(n, false, 1, 0);
            WriteInt(*row, kCommitOffset, -n);
            rows.ReleaseRow(*row);
        }
        AddNumberedRows(rows, 40);
        SealedRowsJournal(manager);
        rows.ExecuteFlush(false);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> after = Bytes("Cut.WDBTbl");
    const std::vector<uint8_t> journal = Bytes("Cut.WDBJnl");
    ASSERT_GT(after.size(), before.size());
    ASSERT_FALSE(journal.empty());
    const auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(Folder.Path() + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    // Cut inside the header, inside the long run, among the scattered buffers, and after all.
    for (const size_t cut : {size_t{60}, size_t{600 * 1024}, before.size() - 5000, after.size()}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> partial(after.begin(), after.begin() + static_cast<ptrdiff_t>(cut));
        if (cut < before.size()) {
            partial.insert(partial.end(), before.begin() + static_cast<ptrdiff_t>(cut),
                           before.end());
        }
        put("Cut.WDBTbl", partial);
        put("Cut.WDBJnl", journal);
        {
            auto manager = Table(table);
            manager->Open();
            EXPECT_FALSE(platform::journal::FileExists(Folder.Path() + "/Cut.WDBJnl"));
            TWDBRowsetManager& rows = *manager->GetRowsetManager();
            EXPECT_EQ(rows.GetBufferCount(), 3000);
            for (const int32_t n : {1, 700, 1199, 1206, 2996}) {
                TWDBRowsetRow* row = rows.GetRow(n, true, 8, 1);
                EXPECT_EQ(ReadInt(*row, kCommitOffset), n);
                rows.ReleaseRow(*row);
            }
            manager->Close();
        }
        EXPECT_EQ(Bytes("Cut.WDBTbl"), before);
    }
}

// Held exclusively, a table writes when its cache runs out of clean buffers, each time through
// the journal, and the rest when it closes.
TEST_F(TableJournalTest, ExclusiveWritesFlushOnEvictionAndClose) {
    TWDBStorageTable table = testing::IntegerTable(u"Exclusive", 3);
    table.MaxRowBufferSize = 64 * 32;  // the minimum cache of 64 rows
    {
        auto manager = Table(table);
        manager->SetLockState(LockStateBit(kLockTypeExclusive));
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        EXPECT_EQ(rows.Mode(), kTableFileModeExclusive);
        AddNumberedRows(rows, 1000);
        EXPECT_GT(rows.Writes(), 2);  // evictions wrote runs already
        EXPECT_LE(rows.CachedCount(), 2 * 64);
        EXPECT_FALSE(platform::journal::FileExists(Folder.Path() + "/Exclusive.WDBJnl"));
        manager->Close();
    }
    auto manager = Table(table);
    manager->Open();
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    ASSERT_EQ(rows.GetBufferCount(), 1000);
    for (int32_t n = 1; n <= 1000; n += 111) {
        TWDBRowsetRow* row = rows.GetRow(n, true, 16, 1);
        EXPECT_EQ(ReadInt(*row, kCommitOffset), n);
        rows.ReleaseRow(*row);
    }
}


// A flush journals beside the table's files wherever they are now: after the table's files took
// a new name, and after the configuration folder its database's relative path hangs from moved.
TEST_F(TableJournalTest, JournalFollowsTheTableFiles) {
    std::filesystem::create_directories(Folder.Path() + "/a/db");
    Database.Path = u"db";
    Engine->Settings().SetConfigPath(platform::text::U16(Folder.Path() + "/a"));
    auto manager = Table(testing::IntegerTable(u"Old", 2));
    // The journals there are while a flush of one more row is under way.
    const auto journalsDuringAFlush = [&] {
        manager->Open();
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        manager->StartTransaction();
        AddNumberedRows(rows, 1);
        TWDBTableJournal& journal = SealedRowsJournal(*manager);
        std::string found;
        for (const char* name : {"a/db/Old", "a/db/New", "b/db/New"}) {
            if (platform::journal::FileExists(Folder.Path() + "/" + name + ".WDBJnl")) {
                found += name;
            }
        }
        journal.Abort();
        manager->Rollback();
        manager->Close();
        return found;
    };
    EXPECT_EQ(journalsDuringAFlush(), "a/db/Old");
    EXPECT_EQ(journalsDuringAFlush(), "a/db/Old");  // the same table again

    for (const char* extension : {".WDBTbl", ".WDBIdx"}) {
        const std::string old = Folder.Path() + "/a/db/Old" + extension;
        if (std::filesystem::exists(old)) {
            std::filesystem::rename(old, Folder.Path() + "/a/db/New" + extension);
        }
    }
    manager->MutableTable().OriginalName = u"New";
    EXPECT_EQ(journalsDuringAFlush(), "a/db/New");

    std::filesystem::rename(Folder.Path() + "/a", Folder.Path() + "/b");
    Engine->Settings().SetConfigPath(platform::text::U16(Folder.Path() + "/b"));
    EXPECT_EQ(journalsDuringAFlush(), "b/db/New");
    EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/b/db/New.WDBTbl"));
}

// Rows appended past the cache and never committed are cut off the row file by the next
// opener (or by the rollback): the file keeps its committed length, no journal stays behind.
TEST(TableJournalCrashTest, AppendedRowsOfADeadWriterAreCutOff) {
    for (const bool rolledBack : {false, true}) {
        SCOPED_TRACE(rolledBack);
        testing::TempFolder folder;
        TWDBStorageDatabase database;
        database.Name = u"Crash";
        database.Path = platform::text::U16(folder.Path());
        const pid_t child = fork();
        if (child == 0) {
            RunAppender(database, rolledBack);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBTableManager table(*engine, nullptr, engine->FileManager(), database,
                               CrashTable(false));
        table.Open();
        TWDBRowsetManager& rows = *table.GetRowsetManager();
        EXPECT_EQ(rows.RowCount(), 20);
        EXPECT_EQ(rows.GetBufferCount(), 20);
        const testing::TRowFile file = testing::RowFileOf(table);
        EXPECT_EQ(file.Size, rows.GetHeaderAreaSize() + 20 * int64_t{rows.GetBufferSize()});
        EXPECT_FALSE(platform::journal::FileExists(folder.Path() + "/Crash.WDBJnl"));
    }
}

}  // namespace
}  // namespace wrendb
