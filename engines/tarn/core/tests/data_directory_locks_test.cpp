/*
 * Checks how sessions and processes share a folder's tables through the lock file tarn.lck: the
 * list of table names stored in it and the byte ranges locked in it. OpenLocks yields a separate
 * object per call, so two in one process, or one in a forked child, can be played against each
 * other. FindOrAddTable turns a name into a table number, and that number fixes the table's
 * transaction byte and region. A refused lock is raised as an engine error once its retries run
 * out. The offsets follow the engine's large-file setting, shared state that the tests put back.
 */
#include "engines/tarn/core/data_directory_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;

// The engine settings belong to the whole process, so the fixture copies them before changing them
// and puts them back afterwards; otherwise the short retries would carry over into later tests.
class DataDirectoryLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_lck_XXXXXX";
        // mkdtemp rewrites the X characters in place, so the template must be a writable array and
        // FDir is copied from it only afterwards.
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
        FSaved = Engine().Settings();
        // Short retries keep refused locks fast.
        auto& s = Engine().MutableSettings();
        s.TableReadLockRetryCount = 3;
        s.TableWriteLockRetryCount = 3;
        s.TableTransLockRetryCount = 3;
        s.TableReadLockWaitTime = 1;
        s.TableWriteLockWaitTime = 1;
        s.TableTransLockWaitTime = 1;
    }
    void TearDown() override {
        Engine().MutableSettings() = FSaved;
        // The registries are shared by the whole process; emptying them keeps files opened in one
        // test from being found by the next.
        FileRegistries().CloseAllMemoryFiles();
        FileRegistries().CloseAllFiles();
        // One test takes write permission off the folder, and remove_all could not delete the
        // entries without getting it back first.
        std::filesystem::permissions(FDir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(FDir);
    }
    // The engine gets the folder with a closing backslash, while the helpers reach the same files
    // with a forward slash.
    std::string Folder() const { return FDir + "\\"; }
    void Touch(const char* file) { std::ofstream(FDir + "/" + file).put('x'); }
    // Reads through a stream of its own, so the result is what the file holds and not what an open
    // lock object remembers.
    std::vector<uint8_t> LockBytes() {
        std::ifstream in(FDir + "/tarn.lck", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Opening the stream truncates the file, so a shorter list leaves no bytes of the former one
    // behind.
    void WriteLockBytes(const std::vector<uint8_t>& bytes) {
        std::ofstream(FDir + "/tarn.lck", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Destroying the returned object gives back its locks, so a test must keep the pointer for as
    // long as a lock has to stand.
    std::unique_ptr<TDataDirectoryLocks> OpenLocks() {
        auto l = std::make_unique<TDataDirectoryLocks>(nullptr, Folder(), FDir, false);
        l->Open();
        return l;
    }
    // Builds the list as the lock file stores it. For alpha and beta that is 8 + 6 + 5 = 19 bytes
    // with a size field of 15, because the size counts itself and the entries but not the stamp.
    static std::vector<uint8_t> ListBytes(int32_t stamp, const std::vector<std::string>& names) {
        // Eight zero bytes reserve the header, which is filled in last because the size is known
        // only once the entries are in.
        std::vector<uint8_t> b(8, 0);
        for (const auto& n : names) {
            // A single length byte precedes each name, so names passed here must stay within 255
            // bytes.
            b.push_back(static_cast<uint8_t>(n.size()));
            b.insert(b.end(), n.begin(), n.end());
        }
        auto put = [&](size_t at, int32_t v) {
            for (int i = 0; i < 4; ++i) {
                // Writes the low byte first, whatever the byte order of the host.
                b[at + i] = static_cast<uint8_t>(uint32_t(v) >> (8 * i));
            }
        };
        put(0, stamp);
        put(4, static_cast<int32_t>(b.size() - 4));
        return b;
    }

    std::string FDir;
    TDataEngineSettings FSaved;
};

// Only .dat files count as tables: beta.idx adds no entry, and beta gets number 2, its place in
// the list counted from 1.
TEST_F(DataDirectoryLocksTest, NewLockFileListsTheFolderTablesWithStampOne) {
    Touch("alpha.dat");
    Touch("beta.dat");
    Touch("beta.idx");
    auto l = OpenLocks();
    EXPECT_FALSE(l->NoLocking());
    EXPECT_EQ(l->ChangeStamp(), 1);
    ASSERT_EQ(l->Tables().size(), 2u);
    EXPECT_EQ(l->Tables()[1]->TableNumber(), 2);
    EXPECT_EQ(LockBytes(), (std::vector<uint8_t>{1, 0, 0, 0, 15, 0, 0, 0, 5, 'a', 'l', 'p', 'h',
                                                 'a', 4, 'b', 'e', 't', 'a'}));
}

// The child's addition moves the stamp in the file from 1 to 2 while l still has its old list.
// Looking up PARTS must take in that entry instead of adding a third, and the spelling stored
// first stays. Adding gamma then moves the stamp to 3.
TEST_F(DataDirectoryLocksTest, AddedNameIsSeenByAnotherProcessIgnoringCase) {
    Touch("alpha.dat");
    auto l = OpenLocks();
    testing::ExpectInChildProcess([&] {
        auto c = OpenLocks();
        return c->FindOrAddTable("Parts")->TableNumber() == 2 ? 0 : 2;
    });
    TDataTableLocks* t = l->FindOrAddTable("PARTS");
    EXPECT_EQ(t->TableNumber(), 2);
    EXPECT_EQ(t->TableName(), "Parts");
    EXPECT_EQ(l->ChangeStamp(), 2);
    EXPECT_EQ(l->FindOrAddTable("gamma")->TableNumber(), 3);
    EXPECT_EQ(LockBytes(), ListBytes(3, {"alpha", "Parts", "gamma"}));
}

TEST_F(DataDirectoryLocksTest, ReadLocksCoexistAndRefuseAWriter) {
    auto a = OpenLocks();  // two sessions of one process share the lock file
    auto b = OpenLocks();
    TDataTableLocks* ta = a->FindOrAddTable("orders");
    TDataTableLocks* tb = b->FindOrAddTable("orders");
    EXPECT_TRUE(ta->ReadLock());
    EXPECT_FALSE(ta->ReadLock());  // held already: nothing taken
    EXPECT_TRUE(tb->ReadLock());
    EXPECT_NE(ta->ReadByte(), 0);
    ExpectEngineError(TARN_WRITELOCK, [&] { tb->WriteLock(true); });
    // Still reading; the transaction byte taken by the failed call was given back.
    EXPECT_EQ(tb->Flags(), TDataTableLocks::kReadLocked);
    // Both readers leave before the write lock is tried again; it then holds the region and the
    // transaction byte together, as the flags show.
    ta->ReadUnlock();
    tb->ReadUnlock();
    EXPECT_TRUE(tb->WriteLock(true));
    EXPECT_EQ(tb->Flags(), TDataTableLocks::kWriteLocked | TDataTableLocks::kTransLocked);
    // Each kind of refusal has its own error code, so a caller can tell a blocked reader from a
    // blocked transaction.
    ExpectEngineError(TARN_READLOCK, [&] { ta->ReadLock(); });
    ExpectEngineError(TARN_TRANSLOCK, [&] { ta->TransLock(); });
    EXPECT_FALSE(tb->WriteLock(true));
    tb->WriteUnlock(true);
    EXPECT_EQ(tb->Flags(), 0);
    EXPECT_TRUE(ta->TransLock());
    EXPECT_FALSE(ta->TransLock());
    // Inside a transaction the writer already holds the byte: the write takes only the region.
    EXPECT_FALSE(ta->WriteLock(true));
    // False gives back the region alone. The byte belongs to the transaction and is returned by
    // TransUnlock.
    ta->WriteUnlock(false);
    EXPECT_EQ(ta->Flags(), TDataTableLocks::kTransLocked);
    ta->TransUnlock();
}

TEST_F(DataDirectoryLocksTest, WriterRetriesWithItsWaitUntilTheReaderLeaves) {
    auto& s = Engine().MutableSettings();
    auto a = OpenLocks();
    auto b = OpenLocks();
    TDataTableLocks* ta = a->FindOrAddTable("orders");
    TDataTableLocks* tb = b->FindOrAddTable("orders");
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    // Refused only after every retry has waited its time.
    s.TableWriteLockRetryCount = 10;
    // Ten retries of 10 ms each make up the 100 ms that the refusal must take at least.
    s.TableWriteLockWaitTime = 10;
    ASSERT_TRUE(ta->ReadLock());
    auto start = Clock::now();
    ExpectEngineError(TARN_WRITELOCK, [&] { tb->WriteLock(true); });
    EXPECT_GE(msSince(start), 100);
    // A reader that leaves within the retries lets the writer in.
    s.TableWriteLockRetryCount = 1000;
    // 1000 retries of 2 ms give the writer about two seconds, far more than the reader's 40 ms.
    s.TableWriteLockWaitTime = 2;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ta->ReadUnlock();
    });
    start = Clock::now();
    EXPECT_TRUE(tb->WriteLock(true));
    // The limit is 30 and not 40 because the thread may have slept for a while before the start
    // time was taken.
    EXPECT_GE(msSince(start), 30);
    // The thread uses ta, and a std::thread destroyed while still joinable ends the program, so it
    // is joined before the locals go.
    reader.join();
    tb->WriteUnlock(true);
}

TEST_F(DataDirectoryLocksTest, ReadLockInAnotherProcessRefusesTheWriterUntilReleased) {
    auto l = OpenLocks();
    TDataTableLocks* t = l->FindOrAddTable("orders");
    // One pipe tells the parent that the lock is held, the other tells the child to end, so
    // neither side depends on timing.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Descriptors inherited over fork share their open file descriptions with the parent. The
        // child drops them and opens the lock file anew to be a locker of its own.
        FileRegistries().CloseAllFiles();
        // Stays 'f' if anything is thrown, so the parent stops at its check for 'r' instead of
        // testing against a lock nobody holds.
        char c = 'f';
        std::unique_ptr<TDataDirectoryLocks> cl;
        try {
            cl = OpenLocks();
            cl->FindOrAddTable("orders")->ReadLock();
            c = 'r';
        } catch (...) {
        }
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // hold the lock until told
        _exit(0);                        // the process ends: its locks go with it
    }
    char c = 0;
    // Blocks until the child has reported, so the write lock below is not tried too early.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    ExpectEngineError(TARN_WRITELOCK, [&] { t->WriteLock(true); });
    EXPECT_EQ(t->Flags(), 0);
    EXPECT_TRUE(t->ReadLock());  // readers coexist across processes too
    t->ReadUnlock();
    (void)!write(toChild[1], &c, 1);
    int status = 0;
    // The child's read lock is sure to be gone only when the process has ended, so the write lock
    // waits for that.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(t->WriteLock(true));
    t->WriteUnlock(true);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
        close(fd);
    }
}

TEST_F(DataDirectoryLocksTest, LocksAreGivenBackWhenTheDatabaseCloses) {
    auto a = OpenLocks();
    auto b = OpenLocks();
    a->FindOrAddTable("t1")->WriteLock(true);
    a->FindOrAddTable("t2")->ReadLock();
    ExpectEngineError(TARN_WRITELOCK, [&] { b->FindOrAddTable("t1")->WriteLock(true); });
    ExpectEngineError(TARN_TRANSLOCK, [&] { b->LockAllTrans(); });
    // A refused lock on the whole write span is reported as TARN_TRANSLOCK too, unlike the
    // TARN_WRITELOCK of a single table.
    ExpectEngineError(TARN_TRANSLOCK, [&] { b->LockAllWrite(); });
    // The object is destroyed with a write lock and a read lock still held; both must go with it,
    // or the two span locks below would be refused.
    a.reset();
    b->LockAllTrans();
    b->LockAllWrite();
    // The spans are locked as a whole, yet each table object must show the flags as if it had been
    // locked by itself.
    for (const auto& t : b->Tables()) {
        EXPECT_EQ(t->Flags(), TDataTableLocks::kWriteLocked | TDataTableLocks::kTransLocked);
    }
    b->UnlockAllWrite();
    b->UnlockAllTrans();
    EXPECT_EQ(b->Tables()[0]->Flags(), 0);
}

TEST_F(DataDirectoryLocksTest, FullListRefusesAnotherName) {
    std::vector<std::string> names;
    for (int i = 0; i < 4096; ++i) {
        names.push_back("t" + std::to_string(i));
    }
    WriteLockBytes(ListBytes(7, names));
    auto l = OpenLocks();
    EXPECT_EQ(l->Tables().size(), 4096u);
    // T4095 matches the stored t4095, which is the 4096th name because the names count from 0 and
    // the table numbers from 1.
    EXPECT_EQ(l->FindOrAddTable("T4095")->TableNumber(), 4096);
    ExpectEngineError(TARN_DATABASEFULL, [&] { l->FindOrAddTable("one_more"); });
    EXPECT_EQ(l->Tables().size(), 4096u);
    // The lock-file write lock was released: a later add still runs.
    EXPECT_EQ(l->FindOrAddTable("t0")->TableNumber(), 1);
}

TEST_F(DataDirectoryLocksTest, StampAfterTheLargestIsOne) {
    // 2147483647 is the largest value of a signed 32-bit stamp; the next change restarts at 1,
    // passing over zero and the negative values.
    WriteLockBytes(ListBytes(2147483647, {"a"}));
    auto l = OpenLocks();
    EXPECT_EQ(l->ChangeStamp(), 2147483647);
    l->FindOrAddTable("b");
    EXPECT_EQ(l->ChangeStamp(), 1);
    EXPECT_EQ(LockBytes(), ListBytes(1, {"a", "b"}));
}

TEST_F(DataDirectoryLocksTest, DamagedListIsAnErrorAndChangesNothing) {
    WriteLockBytes(ListBytes(1, {"a"}));
    auto l = OpenLocks();
    // Stamp 5 differs from the 1 that l has read, so the file's list cannot pass for unchanged.
    // Bytes 8 and 9 are the entry for a, and byte 10 is the length of bb.
    std::vector<uint8_t> bad = ListBytes(5, {"a", "bb"});
    bad[10] = 200;  // the second entry claims more bytes than the list holds
    WriteLockBytes(bad);
    ExpectEngineError(TARN_FILECORRUPT, [&] { l->FindOrAddTable("c"); });
    EXPECT_EQ(l->Tables().size(), 1u);
    std::vector<uint8_t> huge = ListBytes(6, {"a"});
    // Byte 7 is the top byte of the size field, which goes from 6 to 2130706438 while the file
    // holds 10 bytes. The value stays positive, so a test for negative sizes would not catch it.
    huge[7] = 0x7F;  // list size far beyond the file
    WriteLockBytes(huge);
    ExpectEngineError(TARN_FILECORRUPT, [&] { l->FindOrAddTable("c"); });
}

TEST_F(DataDirectoryLocksTest, ReadOnlyFolderWithoutLockFileLocksNothing) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    Touch("alpha.dat");
    std::filesystem::permissions(
        FDir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Read and search permission without write lets the folder be listed, but no lock file can be
    // created in it.
    auto a = OpenLocks();
    auto b = OpenLocks();
    EXPECT_TRUE(a->NoLocking());
    TDataTableLocks* ta = a->FindOrAddTable("alpha");
    TDataTableLocks* tb = b->FindOrAddTable("alpha");
    EXPECT_TRUE(ta->WriteLock(true));
    EXPECT_TRUE(tb->WriteLock(true));  // every lock succeeds at once
}

TEST_F(DataDirectoryLocksTest, LockFileThatCannotBeMadeLocksNothing) {
    // A folder entry in the way of the lock file: it can be neither created nor opened.
    std::filesystem::create_directory(FDir + "/tarn.lck");
    auto a = OpenLocks();
    EXPECT_TRUE(a->NoLocking());
    EXPECT_TRUE(a->FindOrAddTable("alpha")->WriteLock(true));
    // The write lock taken through a has not been released, so this second success shows that the
    // two do not exclude each other.
    EXPECT_TRUE(OpenLocks()->FindOrAddTable("alpha")->WriteLock(true));
}

// The in-memory database's lock file is a memory file, also where the working folder holds a
// lock file of its own: that one is neither read nor changed.
TEST_F(DataDirectoryLocksTest, InMemoryDatabaseUsesAMemoryLockFile) {
    // Two listed names make any use of the disk file visible, either as tables in the new list or
    // as changed bytes.
    const std::vector<uint8_t> stale = ListBytes(7, {"disk1", "disk2"});
    WriteLockBytes(stale);
    const std::filesystem::path before = std::filesystem::current_path();
    // With an empty folder a relative tarn.lck would now resolve to the stale file.
    std::filesystem::current_path(FDir);
    // Going back in a destructor also covers an early exit from the test; the process must not
    // stay in a folder that TearDown deletes.
    struct TBack {
        std::filesystem::path To;
        ~TBack() { std::filesystem::current_path(To); }
    } back{before};
    auto l = std::make_unique<TDataDirectoryLocks>(nullptr, "", "Memory", true);
    l->Open();
    EXPECT_FALSE(l->NoLocking());
    EXPECT_TRUE(l->LockFile().InMemory());
    EXPECT_EQ(l->Tables().size(), 0u);
    TDataTableLocks* m1 = l->FindOrAddTable("m1");
    EXPECT_EQ(m1->TableNumber(), 1);
    EXPECT_TRUE(m1->WriteLock(true));
    m1->WriteUnlock(true);
    // Closed before the comparison, so that a write made while closing would show up too.
    l.reset();
    EXPECT_EQ(LockBytes(), stale);
    // A session's in-memory database has no folder, however it is named.
    TDataSession session;
    TDataDirectory* a = session.OpenDataDir("Memory", "Memory", true, false, false);
    TDataDirectory* b = session.OpenDataDir("Memory", "", false, false, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->Path(), "");
    EXPECT_TRUE(a->IsInMemory());
    EXPECT_EQ(LockBytes(), stale);
}

TEST_F(DataDirectoryLocksTest, RegionsFollowTheLargeFileSetting) {
    // With L for this start, table n has its transaction byte at L - n and its region at L - 4096
    // - n * 65535. All 4096 regions together take 4096 * 65535 = 268431360 bytes.
    EXPECT_EQ(TDataDirectoryLocks::LockFileRegionStart(), 4294901760LL);
    EXPECT_EQ(TDataDirectoryLocks::TransByteOf(1), 4294901759LL);
    EXPECT_EQ(TDataDirectoryLocks::RegionStartOf(1), 4294901760LL - 4096 - 65535);
    EXPECT_EQ(TDataDirectoryLocks::AllRegionsStart(), 4294901760LL - 4096 - 268431360LL);
    Engine().MutableSettings().LargeFileSupport = true;
    Engine().Start("tarn.lck");
    EXPECT_EQ(TDataDirectoryLocks::LockFileRegionStart(), 9223372036854775807LL - 65535);
    auto l = OpenLocks();
    TDataTableLocks* t = l->FindOrAddTable("big");
    EXPECT_TRUE(t->ReadLock());
    t->ReadUnlock();
    EXPECT_TRUE(t->WriteLock(true));
    t->WriteUnlock(true);
    l.reset();
    Engine().Stop();
    // TearDown puts the settings back but does not start the engine, so the small-file offsets are
    // restored here by another start.
    Engine().MutableSettings().LargeFileSupport = false;
    Engine().Start("tarn.lck");
    Engine().Stop();
}

// The offsets every process of a folder must agree on, for small and large files: the lock
// file's region L, the transaction bytes below it, and the 4,096 table regions of 65,535 bytes
// below those, with B = L - 4096 at the top of the table span.
TEST_F(DataDirectoryLocksTest, RegionOffsetsAreTheSharedNumbers) {
    // The expected offsets are literal numbers, so a change in the offset arithmetic cannot shift
    // the expectation along with it.
    struct TCase {
        bool Large;
        int64_t L, B, Table1, Table4096, RecordBase;
    };
    for (const TCase& c :
         {TCase{false, 4294901760LL, 4294897664LL, 4294832129LL, 4026466304LL, 4094967295LL},
          TCase{true, 9223372036854710272LL, 9223372036854706176LL, 9223372036854640641LL,
                9223372036586274816LL, 9223372035854775807LL}}) {
        SCOPED_TRACE(c.Large ? "large files" : "small files");
        const TLockRegions r = TLockRegions::For(c.Large);
        EXPECT_EQ(r.DirectoryLockOffset, c.L);
        EXPECT_EQ(r.TableLockBase, c.B);
        EXPECT_EQ(r.AllTablesLockBase, c.B);
        // The base marks the upper end of the span, so its start is base minus size: 4294897664 -
        // 268431360 = 4026466304, the region of table 4096.
        EXPECT_EQ(r.AllTablesLockBase - r.AllTablesLockSize, c.Table4096);
        EXPECT_EQ(r.RecordLockBase, c.RecordBase);

        Engine().MutableSettings().LargeFileSupport = c.Large;
        Engine().Start("tarn.lck");
        EXPECT_EQ(TDataDirectoryLocks::LockFileRegionStart(), c.L);
        EXPECT_EQ(TDataDirectoryLocks::TransByteOf(1), c.L - 1);
        // Transaction bytes run downwards from L - 1, so table 4096 has the lowest one, exactly at
        // B. The region of table 1 ends one byte below it.
        EXPECT_EQ(TDataDirectoryLocks::TransByteOf(4096), c.B);
        EXPECT_EQ(TDataDirectoryLocks::AllTransStart(), c.B);
        EXPECT_EQ(TDataDirectoryLocks::RegionStartOf(1), c.Table1);
        EXPECT_EQ(TDataDirectoryLocks::RegionStartOf(4096), c.Table4096);
        EXPECT_EQ(TDataDirectoryLocks::AllRegionsStart(), c.Table4096);
        Engine().Stop();
    }
    Engine().MutableSettings().LargeFileSupport = false;
    Engine().Start("tarn.lck");
    Engine().Stop();
}

// The bytes actually held, as another open of the lock file sees them.
TEST_F(DataDirectoryLocksTest, LocksHoldExactlyTheirBytes) {
    auto l = OpenLocks();
    TDataTableLocks* t = l->FindOrAddTable("parts");
    ASSERT_EQ(t->TableNumber(), 1);
    int fd = ::open((FDir + "/tarn.lck").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Asks whether a read lock on the range would be refused, so only exclusive locks show.
    // F_OFD_GETLK goes by open file description, so locks taken through another open in this same
    // process can be seen; it requires l_pid to be zero, which the empty braces provide.
    auto held = [&](int64_t start, int64_t length) {
        struct flock probe {};
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = static_cast<off_t>(start);
        probe.l_len = static_cast<off_t>(length);
        EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
        return probe.l_type != F_UNLCK;
    };
    const int64_t region = 4294832129LL;
    const int64_t trans = 4294901759LL;
    EXPECT_TRUE(t->WriteLock(true));
    EXPECT_TRUE(held(region, 1));
    // The last of the region's 65535 bytes, 4294897663.
    EXPECT_TRUE(held(region + 65534, 1));
    EXPECT_FALSE(held(region - 1, 1));
    // The gap is 4294901759 - 4294832129 - 65535 = 4095 bytes: the transaction bytes of tables 2
    // to 4096, which one table's lock must leave free.
    EXPECT_FALSE(held(region + 65535, trans - region - 65535));
    EXPECT_TRUE(held(trans, 1));
    EXPECT_FALSE(held(trans + 1, 1));
    t->WriteUnlock(true);
    EXPECT_FALSE(held(region, trans - region + 1));

    l->LockAllWrite();
    // The write span runs from 4026466304 to 4294897663, and the transaction bytes that start
    // right above it stay free.
    const int64_t span = 4026466304LL;
    EXPECT_TRUE(held(span, 1));
    EXPECT_TRUE(held(4294897663LL, 1));
    EXPECT_FALSE(held(span - 1, 1));
    EXPECT_FALSE(held(4294897664LL, 1));
    l->UnlockAllWrite();
    l->LockAllTrans();
    // The transaction span is the 4096 bytes from 4294897664 to 4294901759; the byte after it
    // starts the lock file's own region.
    EXPECT_TRUE(held(4294897664LL, 1));
    EXPECT_TRUE(held(trans, 1));
    EXPECT_FALSE(held(4294897663LL, 1));
    EXPECT_FALSE(held(4294901760LL, 1));
    l->UnlockAllTrans();

    // The end of a commit gives back both spans at once, to other processes and to the other
    // sessions of this one alike.
    l->LockAllTrans();
    l->LockAllWrite();
    EXPECT_TRUE(held(span, 1));
    EXPECT_TRUE(held(trans, 1));
    l->UnlockAllWriteAndTrans();
    EXPECT_FALSE(held(span, 4294901760LL - span));
    // The table object must lose its flags with the span, or it would still count as holding locks
    // that are gone.
    EXPECT_EQ(t->Flags(), 0);
    auto other = OpenLocks();
    other->LockAllTrans();
    other->LockAllWrite();
    other->UnlockAllWriteAndTrans();
    ::close(fd);
}

}  // namespace
}  // namespace tarn
