/*
 * Exercises a data directory on real files: opening and sharing tables, transactions, table,
 * record and semaphore locks, file naming, and backup and restore. The fixture opens one session
 * on a temporary folder, and the tests work on the directory object which that session hands out.
 * Competing users are a second session in the same process or a forked child. Records are written
 * straight through the data file's buffers, and many results are judged by comparing file bytes
 * before and after. The backup tests extend the same fixture with three filled tables and a
 * captured log.
 */
#include "engines/tarn/core/data_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/table_journal.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"
#include "platform/journal/rollback_journal.h"

namespace tarn {
namespace {

using TBytes = std::vector<uint8_t>;

using testing::ExpectEngineError;

// FDb comes from FSession, so a test that ends or replaces the session must open the directory
// again before it uses FDb.
class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tarn_dd_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        FDir = templ;
        FSaved = Engine().Settings();
        auto& s = Engine().MutableSettings();
        // The tests provoke many refusals, and each one waits out its retries first; three tries
        // with a wait of 1 keep that short.
        s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = 3;
        s.TableReadLockWaitTime = s.TableWriteLockWaitTime = s.TableTransLockWaitTime = 1;
        FSession = NewSession();
        FDb = FSession->OpenDataDir("db", FDir, false, false, false);
    }
    void TearDown() override {
        // The session goes first, so that it closes its tables and gives up its locks while the
        // files are still there.
        FSession.reset();
        Engine().MutableSettings() = FSaved;
        FileRegistries().CloseAllMemoryFiles();
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(FDir);
    }
    static std::unique_ptr<TDataSession> NewSession() {
        auto s = std::make_unique<TDataSession>();
        // A session has retry settings of its own beside those of the engine, and they are cut
        // down likewise.
        s->SetLockRetryCount(2);
        s->SetLockWaitTime(1);
        return s;
    }
    // An integer field and, with `blob`, a memo field.
    static TTableDefinition Definition(bool blob, const std::string& password = "") {
        // Id takes 5 bytes from offset 25, one lead byte and a 4-byte integer, so the memo field
        // starts at 30. Append and ValueOf rely on these offsets and must change with them.
        TTableDefinition d;
        d.BlobBlockSize = 512;
        d.IndexPageSize = 1024;
        d.Fields.resize(blob ? 2 : 1);
        d.Fields[0].FieldNumber = 1;
        d.Fields[0].Name = "Id";
        d.Fields[0].DataType = kFieldInteger;
        d.Fields[0].Offset = 25;
        if (blob) {
            d.Fields[1].FieldNumber = 2;
            d.Fields[1].Name = "Notes";
            d.Fields[1].DataType = kFieldBlob;
            d.Fields[1].SubType = kSubtypeMemo;
            d.Fields[1].Offset = 30;
        }
        // The data size is worked out from each field's description, so this has to follow the
        // type assignments.
        for (auto& f : d.Fields) {
            SetFieldDataSize(f);
        }
        d.Password = password;
        // Giving a password is enough to get an encrypted table; an empty one leaves it plain.
        d.Encrypted = !password.empty();
        return d;
    }
    void MakeTable(TDataDirectory* db, const std::string& name, bool blob = false,
                   const std::string& password = "") {
        // CreateTable hands the table back open. It is closed at once, so that each test can open
        // it shared or exclusively as needed.
        TDataTable* t = db->CreateTable(name, "", Definition(blob, password), false);
        db->CloseTable(t, false, false, false, false);
    }
    // Appends a record holding `value` (the caller holds what locks it needs).
    static void Append(TDataTable* t, int32_t value) {
        // Takes the buffer of the next free record number, fills it and raises the record count.
        // No index call is made, so these records exist in the data file only.
        TDataFile* f = t->Data();
        TBuffer* b = nullptr;
        ASSERT_TRUE(f->GetBuffer(nullptr, 0, b, 0, false, f->NextRecordNumber()));
        auto* r = static_cast<TRecord*>(b);
        r->SetStatus(0);
        r->SetLink(b->Number());
        r->SetRecordID(f->NextRecordID());
        // The lead byte is 1 and the value follows in bytes 1 to 4. Written at offset 25, the
        // integer lands at 26, where ValueOf reads it.
        uint8_t v[5] = {1};
        PutI32(v + 1, value);
        r->SetData(v, 5, 25);
        f->IncRecordCount();
        // Each GetBuffer is paired with a release, and the buffer is not used after it.
        f->ReleaseBuffer(b);
    }
    // Reads through the table's cache, so without a new read lock it may return a value that
    // another process has since replaced.
    static int32_t ValueOf(TDataTable* t, int32_t n) {
        TBuffer* b = nullptr;
        EXPECT_TRUE(t->Data()->GetBuffer(nullptr, 0, b, 0, false, n));
        int32_t v = GetI32(b->Data() + 26);
        t->Data()->ReleaseBuffer(b);
        return v;
    }
    // Appends outside a transaction, under the write lock, and writes the table out.
    static void AppendLocked(TDataTable* t, int32_t value) {
        t->LockWrite();
        Append(t, value);
        // The flush has to come before the unlock, because another session may read the file as
        // soon as the lock is gone.
        t->FlushTable(false, false, false, false, false);
        t->UnlockWrite();
    }
    TBytes FileBytes(const std::string& file) {
        std::ifstream in(FDir + "/" + file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void WriteFile(const std::string& file, const TBytes& bytes) {
        // Truncation matters when a file is replaced by a shorter one, as with the cut index;
        // otherwise the old tail would remain.
        std::ofstream(FDir + "/" + file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A table already open in FDb comes back as the same object with one more user, so every open
    // needs its own close before the table is free.
    TDataTable* Open(const std::string& name, bool exclusive = false) {
        return FDb->OpenTable(name, "", true, false, false, false, false, exclusive);
    }
    // Runs `body` in a forked process, with a session of its own, on table `name` of the folder
    // opened shared; `body` answers 0 when its checks held (anything raised counts as a failure).
    void ExpectInOtherProcess(const std::string& name,
                              const std::function<int(TDataTable*)>& body) {
        // The new session gives the child its own tables, caches and locks; the body must work on
        // the table it is handed and not on pointers from the parent.
        testing::ExpectInChildProcess([&] {
            auto s = NewSession();
            TDataDirectory* db = s->OpenDataDir("db", FDir, false, false, false);
            return body(db->OpenTable(name, "", true, false, false, false, false, false));
        });
    }

    std::string FDir;
    TDataEngineSettings FSaved;
    std::unique_ptr<TDataSession> FSession;
    TDataDirectory* FDb = nullptr;
};

TEST_F(DataDirectoryTest, RollbackLeavesTheFilesByteIdentical) {
    // A cache of two units: the transaction's changes must outgrow it, never reach the file.
    Engine().MutableSettings().MaxTableDataBufferCount = 2;
    MakeTable(FDb, "parts");
    TDataTable* t = Open("parts");
    AppendLocked(t, 1);
    AppendLocked(t, 2);
    // Both appends have been flushed, so these bytes are the committed state that the rollback
    // must bring back.
    TBytes data = FileBytes("parts.dat");
    TBytes index = FileBytes("parts.idx");
    FDb->StartTrans(false);
    EXPECT_TRUE(t->InTransaction());
    MakeTable(FDb, "later");  // created before it is opened in the transaction
    // 300 records against a cache of two units push changed units out while the transaction is
    // still open.
    for (int i = 0; i < 300; ++i) {
        Append(t, 100 + i);
    }
    t->FlushTable(true, true, true, true, true);  // only marks headers inside the transaction
    TDataTable* later = Open("later");
    EXPECT_TRUE(later->InTransaction());  // joins the unrestricted transaction
    // Taken after the open, so anything that opening writes is already part of the expected bytes.
    TBytes laterData = FileBytes("later.dat");
    Append(later, 7);
    // Inside the transaction the count is 2 + 300; the rollback has to bring it back to 2 in
    // memory as well as in the file.
    EXPECT_EQ(t->Data()->RecordCount(), 302);
    FDb->RollbackTrans(false);
    EXPECT_EQ(FileBytes("parts.dat"), data);
    EXPECT_EQ(FileBytes("parts.idx"), index);
    EXPECT_EQ(FileBytes("later.dat"), laterData);
    EXPECT_EQ(t->Data()->RecordCount(), 2);
    EXPECT_EQ(ValueOf(t, 2), 2);
    EXPECT_FALSE(FDb->InTransaction());
}

TEST_F(DataDirectoryTest, CommitIsSeenByAnotherProcessAndChangedUnitsAreDropped) {
    MakeTable(FDb, "parts");
    TDataTable* t = Open("parts");
    AppendLocked(t, 10);
    EXPECT_EQ(ValueOf(t, 1), 10);  // record 1 now cached
    FDb->StartTrans(false);
    Append(t, 20);
    FDb->CommitTrans(false, true, false);
    EXPECT_FALSE(t->InTransaction());
    ExpectInOtherProcess("parts", [](TDataTable* c) {
        // The verdict is kept instead of returned at once, so record 1 is still changed and the
        // locks are released when the first check fails.
        int code = 0;
        c->LockRead();
        if (c->Data()->RecordCount() != 2 || ValueOf(c, 2) != 20) {
            code = 2;
        }
        c->UnlockRead();
        // Change record 1 under the write lock.
        c->LockWrite();
        TBuffer* b = nullptr;
        c->Data()->GetBuffer(nullptr, 0, b, 0, false, 1);
        uint8_t v[4];
        PutI32(v, 99);
        // Four bytes at offset 26 replace the integer alone and leave its lead byte at 25 as it
        // was.
        b->SetData(v, 4, 26);
        c->Data()->ReleaseBuffer(b);
        c->FlushTable(false, false, false, false, false);
        c->UnlockWrite();
        return code;
    });
    EXPECT_TRUE(t->LockRead());  // the change counter moved: caches dropped
    EXPECT_EQ(ValueOf(t, 1), 99);
    t->UnlockRead();
}

// An unrestricted commit holds the all-tables write span while it writes, keeping other
// processes' readers out; over tables that are all open exclusively (nobody else can read them)
// it writes without, and the transaction span keeps other transactions out either way.
TEST_F(DataDirectoryTest, CommitTakesTheWriteSpanOnlyWhereOthersCouldRead) {
    MakeTable(FDb, "parts");
    MakeTable(FDb, "shared");
    const TLockRegions& r = Engine().LockRegions();
    // A separate open of the lock file lets the probe see the session's locks as an outsider
    // would.
    const int fd = ::open((FDir + "/tarn.lck").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Tells whether a reader would be refused anywhere in the range; the kernel sets l_type to
    // F_UNLCK when nothing in it conflicts.
    auto held = [fd](int64_t start, int64_t length) {
        struct flock probe {};
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = static_cast<off_t>(start);
        probe.l_len = static_cast<off_t>(length);
        EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
        return probe.l_type != F_UNLCK;
    };
    // The base is the upper end of the write span, so the span covers the bytes from spanStart to
    // base - 1.
    const int64_t spanStart = r.AllTablesLockBase - r.AllTablesLockSize;
    // Stays open exclusively through both rounds; the second round adds a table that others could
    // read.
    TDataTable* t = Open("parts", true);
    for (const bool withShared : {false, true}) {
        SCOPED_TRACE(withShared ? "with a shared table" : "exclusive tables alone");
        TDataTable* other = withShared ? Open("shared") : nullptr;
        int steps = 0;
        bool writeSpan = false;
        bool transSpan = false;
        // The hook is a static member, so it stays set after this round unless it is cleared, and
        // it captures locals that end with the round.
        TTableJournal::OnStep = [&](const char* step) {
            // The name is compared first, so only sealed steps are counted, and the locks are
            // sampled at the first of them.
            if (std::strcmp(step, "sealed") == 0 && steps++ == 0) {
                writeSpan = held(spanStart, 1) || held(r.AllTablesLockBase - 1, 1);
                transSpan = held(r.TableLockBase, r.TransLockSize);
            }
        };
        FDb->StartTrans(false);
        Append(t, 5);
        FDb->CommitTrans(false, true, false);
        TTableJournal::OnStep = nullptr;
        // Without a sealed step the flags would keep their initial false, and the write check of
        // the exclusive round would pass without having tested anything.
        EXPECT_GT(steps, 0);
        EXPECT_EQ(writeSpan, withShared);
        EXPECT_TRUE(transSpan);
        // Both spans must be free again before the next round, whichever of them the commit had
        // taken.
        EXPECT_FALSE(held(spanStart, r.AllTablesLockSize));
        EXPECT_FALSE(held(r.TableLockBase, r.TransLockSize));
        if (other != nullptr) {
            FDb->CloseTable(other, false, false, false, false);
        }
    }
    ::close(fd);
}

// A restricted transaction committed in steps keeps its journal file from one step to the
// next (one file, "being written" in between, so no opener rolls it back) and deletes it at the
// end or at a rollback. Another process's recovery may delete the kept file between steps: the
// next step's journal is then a new file at the path, where a crash in that step's writes
// would leave it for recovery.
TEST_F(DataDirectoryTest, StepCommitsKeepOneJournalFileThatRecoveryMayStillDelete) {
    MakeTable(FDb, "parts");
    TDataTable* t = Open("parts");
    const std::string journal = FDir + "/parts.jnl";
    // Identifies the file behind the path, with 0 for no file. An unchanged number shows that the
    // file was kept, where a check for existence could not tell it from one deleted and made
    // again.
    auto inode = [&] {
        struct stat st {};
        return ::stat(journal.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    auto step = [&](int32_t value) {
        Append(t, value);
        // A false second argument commits but leaves the transaction running, so the next step
        // needs no new start; true ends the transaction.
        FDb->CommitTrans(false, false, false);
    };
    FDb->StartTrans(false, {"parts"});
    step(1);
    const ino_t kept = inode();
    ASSERT_NE(kept, ino_t{0});
    EXPECT_FALSE(platform::journal::ReadJournal(journal).Whole);
    step(2);
    EXPECT_EQ(inode(), kept);

    // Another process's reader discards the kept file as a journal that touched nothing.
    ExpectInOtherProcess("parts", [](TDataTable* c) {
        c->LockRead();
        const int code = c->Data()->RecordCount() == 2 && ValueOf(c, 2) == 2 ? 0 : 2;
        c->UnlockRead();
        return code;
    });
    // The file is gone although the transaction here is still running, so the next step cannot
    // count on finding it at the path.
    EXPECT_EQ(inode(), ino_t{0});

    bool sealedAtPath = false;
    // The path is examined at the sealed step because the kept journal no longer reads as whole
    // once the step is over.
    TTableJournal::OnStep = [&](const char* name) {
        if (std::strcmp(name, "sealed") == 0) {
            sealedAtPath = inode() != ino_t{0} && platform::journal::ReadJournal(journal).Whole;
        }
    };
    step(3);
    TTableJournal::OnStep = nullptr;
    EXPECT_TRUE(sealedAtPath);
    // Only the file's presence is checked here, since a file system may give out a freed inode
    // number again.
    EXPECT_NE(inode(), ino_t{0});

    // Value 4 was never committed, so the rollback drops it and deletes the journal, while the
    // records of the three committed steps stay.
    Append(t, 4);
    FDb->RollbackTrans(false);
    EXPECT_EQ(inode(), ino_t{0});
    EXPECT_EQ(t->Data()->RecordCount(), 3);

    FDb->StartTrans(false, {"parts"});
    step(5);
    EXPECT_NE(inode(), ino_t{0});
    Append(t, 6);
    // Ends the transaction. Three records were kept, one came with the step and one with this
    // commit, which makes the five counted below.
    FDb->CommitTrans(false, true, false);
    EXPECT_EQ(inode(), ino_t{0});
    t->LockRead();
    EXPECT_EQ(t->Data()->RecordCount(), 5);
    EXPECT_EQ(ValueOf(t, 5), 6);
    t->UnlockRead();
}

TEST_F(DataDirectoryTest, MissingOrUnreadableIndexIsRecreated) {
    MakeTable(FDb, "parts");
    // A missing index does not make the open fail: a new file is made, and IndexRecreated reports
    // it.
    std::filesystem::remove(FDir + "/parts.idx");
    TDataTable* t = Open("parts");
    EXPECT_TRUE(t->IndexRecreated());
    EXPECT_TRUE(std::filesystem::exists(FDir + "/parts.idx"));
    FDb->CloseTable(t, false, false, false, false);
    TBytes cut = FileBytes("parts.idx");
    // 100 bytes is less than one index page of 1024, so the file cannot hold even its first page.
    cut.resize(100);
    WriteFile("parts.idx", cut);
    t = Open("parts");
    EXPECT_TRUE(t->IndexRecreated());
    // The unreadable file was set aside, not overwritten.
    EXPECT_EQ(FileBytes("parts.idx.damaged"), cut);
    EXPECT_GT(FileBytes("parts.idx").size(), cut.size());
}

TEST_F(DataDirectoryTest, WrongPasswordIsRefusedAndTheCallbackIsAsked) {
    MakeTable(FDb, "secret", false, "pw");
    // Ending the session and closing the registered files makes the next open start from the disk,
    // without anything the creating session had. FDb must be fetched again afterwards.
    FSession.reset();
    FileRegistries().CloseAllFiles();
    FSession = NewSession();
    FDb = FSession->OpenDataDir("db", FDir, false, false, false);
    FSession->AddPassword("other");
    ExpectEngineError(TARN_NOTSUFFTABLERIGHTS, [&] { Open("secret"); });
    // The refused open must leave no half-opened entry behind, or the second try would find it.
    EXPECT_TRUE(FDb->Tables().empty());
    // The callback puts the password into its argument and returns true to have it used.
    FSession->SetPasswordCallback(nullptr, [](void*, std::string& password) {
        password = "pw";
        return true;
    });
    TDataTable* t = Open("secret");
    EXPECT_TRUE(t->Encrypted());
    EXPECT_EQ(t->GetPasswordText(), "pw");
}

TEST_F(DataDirectoryTest, RecordLocksSemaphoresAndTheirDeferral) {
    MakeTable(FDb, "parts");
    TDataTable* t = Open("parts");
    t->LockRecord(5);
    // Record locks do not nest: a second lock by the same table is refused like one from outside.
    // Record 0 is refused as well.
    ExpectEngineError(TARN_RECLOCKFAILED, [&] { t->LockRecord(5); });
    ExpectEngineError(TARN_RECLOCKFAILED, [&] { t->LockRecord(0); });
    // Giving back a record that is not held is an error, not a silent no-op.
    ExpectEngineError(TARN_UNLOCKFAILED, [&] { t->UnlockRecord(6); });
    // A single record lock is enough to bar the lock on the whole table.
    ExpectEngineError(TARN_LOCKED, [&] { t->LockTable(); });
    // A second session of the process is refused the same record.
    auto other = NewSession();
    TDataDirectory* db2 = other->OpenDataDir("db", FDir, false, false, false);
    TDataTable* t2 = db2->OpenTable("parts", "", true, false, false, false, false, false);
    ExpectEngineError(TARN_RECLOCKFAILED, [&] { t2->LockRecord(5); });
    FDb->StartTrans(false);
    // Inside a transaction an unlock is only noted. The file lock stays until the transaction
    // ends, so others are kept off the record until the outcome is settled.
    t->UnlockRecord(5);
    EXPECT_TRUE(t->IsRecordUnlockDeferred(5));
    ExpectEngineError(TARN_RECLOCKFAILED, [&] { t2->LockRecord(5); });
    t->LockRecord(5);  // taken again inside the transaction without a new file lock
    EXPECT_TRUE(t->IsRecordLocked(5));
    // Unlocked once more so that the commit finds a deferred unlock to carry out; the lock just
    // before had cancelled the first one.
    t->UnlockRecord(5);
    FDb->CommitTrans(false, true, false);
    EXPECT_FALSE(t->IsRecordUnlockDeferred(5));
    t2->LockRecord(5);
    t2->UnlockRecord(5);
    // The numbers 0 and 1025 fall outside the range of semaphores. A bad number and a semaphore
    // held by another session both answer false instead of raising an error.
    EXPECT_FALSE(t->LockSemaphore(0));
    EXPECT_FALSE(t->LockSemaphore(1025));
    EXPECT_TRUE(t->LockSemaphore(3));
    EXPECT_FALSE(t2->LockSemaphore(3));
    EXPECT_TRUE(t->UnlockSemaphore(3));
    EXPECT_TRUE(t2->LockSemaphore(3));
}

TEST_F(DataDirectoryTest, RecordRunsAreTakenAheadOnlyInsideATransaction) {
    MakeTable(FDb, "parts");
    TDataTable* t = Open("parts");
    auto other = NewSession();
    TDataDirectory* db2 = other->OpenDataDir("db", FDir, false, false, false);
    TDataTable* t2 = db2->OpenTable("parts", "", true, false, false, false, false, false);
    // Outside a transaction a run is the one record.
    t->LockRecordRun(1, 4);
    EXPECT_TRUE(t->IsRecordLocked(1));
    EXPECT_FALSE(t->ReservedRecords().AnySet());
    t->UnlockRecord(1);
    // Sets up two obstacles for the runs below: record 33 held by the other session and record 20
    // held by t itself.
    t2->LockRecord(33);
    t->LockRecord(20);
    FDb->StartTrans(false);
    // A run is a first record and a count: 10 and 5 lock record 10 and reserve 11 to 14, which
    // already keeps other sessions off all five.
    t->LockRecordRun(10, 5);
    EXPECT_TRUE(t->IsRecordLocked(10));
    for (int32_t n : {11, 12, 13, 14}) {
        EXPECT_TRUE(t->ReservedRecords().GetBit(n)) << n;
        ExpectEngineError(TARN_RECLOCKFAILED, [&] { t2->LockRecord(n); });
    }
    EXPECT_FALSE(t->ReservedRecords().GetBit(15));
    ExpectEngineError(TARN_LOCKED, [&] { t->LockTable(); });
    // The run stops before a record the table holds; one that another session holds leaves
    // the record alone.
    t->LockRecordRun(18, 5);
    EXPECT_TRUE(t->ReservedRecords().GetBit(19));
    EXPECT_FALSE(t->ReservedRecords().GetBit(21));
    // Records 31 to 35 include 33, held by the other session, so not even the free record 32 is
    // reserved.
    t->LockRecordRun(31, 5);
    EXPECT_TRUE(t->IsRecordLocked(31));
    EXPECT_FALSE(t->ReservedRecords().GetBit(32));
    // A reserved record is locked without a new file lock, then deferred like any other.
    t->LockRecord(12);
    EXPECT_TRUE(t->IsRecordLocked(12));
    EXPECT_FALSE(t->ReservedRecords().GetBit(12));
    t->UnlockRecord(12);
    // Frees 11, 13, 14 and 19. Record 12 left the reserved set when it was locked, and its
    // deferred unlock keeps it until the commit.
    t->ReleaseReservedRecords();
    EXPECT_FALSE(t->ReservedRecords().AnySet());
    for (int32_t n : {11, 13, 14, 19}) {
        t2->LockRecord(n);
        t2->UnlockRecord(n);
    }
    ExpectEngineError(TARN_RECLOCKFAILED, [&] { t2->LockRecord(12); });
    // Record 10 is deferred like 12, and the commit that follows frees both for the other session.
    t->UnlockRecord(10);
    FDb->CommitTrans(false, true, false);
    t2->LockRecord(12);
    t2->LockRecord(10);
    // A reserved record outside the held ones leaves with the table's locks at close.
    FDb->StartTrans(false);
    // Locks 40 and reserves 41 and 42. The commit does not give up reservations; UnlockAll does.
    t->LockRecordRun(40, 3);
    FDb->CommitTrans(false, true, false);
    EXPECT_TRUE(t->ReservedRecords().GetBit(41));
    t->UnlockAll(false);
    t2->LockRecord(41);
}

TEST_F(DataDirectoryTest, LocksAreReleasedWhenASessionEnds) {
    MakeTable(FDb, "parts");
    TDataTable* t = Open("parts");
    auto other = NewSession();
    TDataDirectory* db2 = other->OpenDataDir("db", FDir, false, false, false);
    TDataTable* t2 = db2->OpenTable("parts", "", true, false, false, false, false, false);
    t2->LockWrite();
    t2->LockRecord(3);
    EXPECT_TRUE(t2->LockSemaphore(2));
    ExpectEngineError(TARN_WRITELOCK, [&] { t->LockWrite(); });
    // Destroying the session must release its write lock, record lock and semaphore together; the
    // first session then takes each of them.
    other.reset();
    t->LockWrite();
    t->UnlockWrite();
    t->LockRecord(3);
    EXPECT_TRUE(t->LockSemaphore(2));
}

TEST_F(DataDirectoryTest, ExclusiveTablesWriteOnCloseAndIndexBackupsComeBack) {
    MakeTable(FDb, "parts");
    TDataTable* x = Open("parts", true);
    Append(x, 41);  // no flush: an exclusive table writes out when it closes
    FDb->CloseTable(x, false, false, false, false);
    TDataTable* t = Open("parts");
    EXPECT_EQ(t->Data()->RecordCount(), 1);
    EXPECT_EQ(ValueOf(t, 1), 41);

    TBytes index = FileBytes("parts.idx");
    t->LockWrite();
    t->BackupIndexFile(FDb);
    // The backup must equal the index as it was before it is emptied, since this copy is what
    // comes back later.
    EXPECT_EQ(FileBytes("parts.ibk"), index);
    // Emptying, flushing and putting back happen under one write lock, so no other session can
    // read the table with an empty index in between.
    t->EmptyIndexFile();
    t->FlushTable(false, false, false, false, true);
    // After this call the index has its former bytes again and the .ibk file is gone.
    t->FinishIndexBackup(FDb, false, true);
    t->UnlockWrite();
    EXPECT_EQ(FileBytes("parts.idx"), index);
    EXPECT_FALSE(std::filesystem::exists(FDir + "/parts.ibk"));

    t->LockWrite();
    t->EmptyTable();
    t->FlushTable(false, true, false, false, false);
    t->UnlockWrite();
    EXPECT_EQ(t->Data()->RecordCount(), 0);
}

TEST_F(DataDirectoryTest, SharedEntriesExclusiveOpensAndKeptTables) {
    MakeTable(FDb, "parts");
    TDataTable* a = Open("parts");
    // Names match without regard to letter case, so both opens share one object, which then counts
    // two users.
    TDataTable* b = Open("PARTS");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->UserCount(), 2);
    // Opening exclusively and deleting both need a table that nobody has open; here two users are
    // counted.
    ExpectEngineError(TARN_OSEACCES, [&] { Open("parts", true); });
    ExpectEngineError(TARN_OSEACCES, [&] { FDb->DeleteTable("parts"); });
    FDb->CloseTable(a, false, false, false, false);
    EXPECT_TRUE(a->Opened());
    // This is the last user's close, so the entry leaves the directory, and a third close is an
    // error because there is nothing left to close.
    FDb->CloseTable(a, false, false, false, false);
    EXPECT_TRUE(FDb->Tables().empty());
    ExpectEngineError(TARN_OSENOENT, [&] { FDb->CloseTable(a, false, false, false, false); });
    TDataTable* x = Open("parts", true);
    EXPECT_EQ(x->TableLocks(), nullptr);  // exclusive: no table-level locks
    FDb->CloseTable(x, false, false, false, false);

    FDb->SetKeepTablesOpen(true);
    TDataTable* k = Open("parts");
    // With tables kept open, the close leaves the entry open for later use. Rename and delete must
    // still work on it, since nobody is using it.
    FDb->CloseTable(k, false, false, false, false);
    ASSERT_EQ(FDb->Tables().size(), 1u);
    EXPECT_TRUE(FDb->Tables()[0]->Opened());
    FDb->RenameTable("parts", FDb, false, "items");
    EXPECT_TRUE(std::filesystem::exists(FDir + "/items.dat"));
    EXPECT_FALSE(std::filesystem::exists(FDir + "/parts.dat"));
    FDb->DeleteTable("items");
    EXPECT_FALSE(std::filesystem::exists(FDir + "/items.dat"));
    EXPECT_TRUE(FDb->Tables().empty());
    // Names that leave the folder are refused.
    ExpectEngineError(TARN_OSEACCES, [&] { FDb->DeleteTable("../x"); });
}

TEST_F(DataDirectoryTest, RestrictedTransactionLocksInTableNumberOrder) {
    MakeTable(FDb, "a");
    MakeTable(FDb, "b");
    Open("a");  // a gets the lower table number
    Open("b");
    // The names are given as b, a, but the locks are taken by table number. Sessions that list the
    // same tables in different orders thus still lock them in one order and do not end up waiting
    // for each other.
    FDb->StartTrans(false, {"b", "a"});
    ASSERT_EQ(FDb->TransactionTables().size(), 2u);
    EXPECT_EQ(FDb->TransactionTables()[0]->TableName(), "a");
    EXPECT_TRUE(FDb->RestrictedTransaction());
    // Another session cannot start a transaction on those tables meanwhile.
    auto other = NewSession();
    TDataDirectory* db2 = other->OpenDataDir("db", FDir, false, false, false);
    db2->OpenTable("a", "", true, false, false, false, false, false);
    // An unrestricted start needs the transaction bytes of all tables, and those of a and b are
    // taken.
    ExpectEngineError(TARN_TRANSLOCK, [&] { db2->StartTrans(false); });
    EXPECT_FALSE(db2->InTransaction());
    FDb->CommitTrans(false, true, false);
    db2->StartTrans(false);
    db2->RollbackTrans(false);
}

TEST_F(DataDirectoryTest, FailedStartLeavesNoTableInTheTransaction) {
    MakeTable(FDb, "a");
    MakeTable(FDb, "b");
    Open("a");
    Open("b");
    auto other = NewSession();
    TDataDirectory* db2 = other->OpenDataDir("db", FDir, false, false, false);
    TDataTable* b2 = db2->OpenTable("b", "", true, false, false, false, false, false);
    b2->LockWrite();  // holds b's transaction byte
    // The lock on a is obtained before b refuses, so the failed start has one lock to give back
    // and one table to take out of the transaction.
    ExpectEngineError(TARN_TRANSLOCK, [&] { FDb->StartTrans(false, {"a", "b"}); });
    EXPECT_FALSE(FDb->InTransaction());
    // A listed name that would leave the folder is not opened, though the file is there.
    std::filesystem::create_directory(FDir + "/sub");
    TDataDirectory* sub = FSession->OpenDataDir("sub", FDir + "/sub", false, false, false);
    ExpectEngineError(TARN_OSENOENT, [&] { sub->StartTrans(false, {"../a"}); });
    EXPECT_FALSE(sub->InTransaction());
    EXPECT_TRUE(sub->Tables().empty());
    for (const auto& t : FDb->Tables()) {
        EXPECT_FALSE(t->InTransaction());
    }
    // a's byte was given back: another session can start a transaction on it.
    b2->UnlockWrite();
    // db2 has not opened a before; naming it in the list is enough to bring it into the
    // transaction.
    db2->StartTrans(false, {"a"});
    EXPECT_TRUE(db2->InTransaction());
    db2->RollbackTrans(false);
}

// One folder spelled several ways is one directory object; another folder stays another.
TEST_F(DataDirectoryTest, OneFolderUnderAnySpellingIsOneDirectory) {
    std::filesystem::create_directory(FDir + "/sub");
    std::string missing = FDir + "/none";
    TDataDirectory* sub = FSession->OpenDataDir("sub", FDir + "/sub", false, false, false);
    TDataDirectory* gone = FSession->OpenDataDir("none", missing, false, false, false);
    EXPECT_NE(sub, FDb);
    EXPECT_NE(gone, FDb);
    EXPECT_NE(gone, sub);
    const struct {
        std::string folder;
        TDataDirectory* expected;
    } cases[] = {
        {FDir + "/", FDb},
        {NormalizePathDelimiters(FDir) + "\\", FDb},
        {NormalizePathDelimiters(FDir), FDb},
        {FDir + "/sub/", sub},
        {NormalizePathDelimiters(FDir + "/sub") + "\\", sub},
        // A folder not on disk (yet) is matched by its text, delimiters alike.
        {NormalizePathDelimiters(missing) + "\\", gone},
    };
    for (const auto& c : cases) {
        // The name x was not used for any of these directories, so getting the known object back
        // shows that the folder decides and not the name.
        EXPECT_EQ(FSession->OpenDataDir("x", c.folder, false, false, false), c.expected)
            << c.folder;
    }
}

TEST_F(DataDirectoryTest, NamesAndTheInMemoryDatabase) {
    EXPECT_EQ(FDb->GetDatabaseName(), FDir);
    std::string temp = FDb->GetTempTableName();
    // The name is the first five digits of the thread number followed by 0.dat: thread 1234567
    // would give 123450.dat.
    EXPECT_EQ(temp, std::to_string(CurrentThreadID()).substr(0, 5) + "0.dat");
    // Capitals and an empty folder still lead to the in-memory database, so its name is matched
    // without regard to letter case.
    TDataDirectory* mem = FSession->OpenDataDir("MEMORY", "", false, false, false);
    EXPECT_TRUE(mem->IsInMemory());
    MakeTable(mem, "m");
    TStringList names;
    mem->GetTableNames(names);
    EXPECT_EQ(names, TStringList{"m"});
    TDataTable* m = mem->OpenTable("m", "", true, false, false, false, false, false);
    AppendLocked(m, 5);
    EXPECT_EQ(m->Data()->RecordCount(), 1);
    EXPECT_TRUE(mem->TableExists("m", false, false));
    EXPECT_FALSE(std::filesystem::exists(FDir + "/m.dat"));
}

// The files in the folder, by name (the lock file included).
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to make listings
    // comparable. The order is by byte value, which puts New.dat before tarn.lck.
    std::sort(names.begin(), names.end());
    return names;
}

// A table is named with or without its data extension, in any letter case: every form finds the
// files as they stand (the index, BLOB and journal included) and creates no file beside them.
TEST_F(DataDirectoryTest, EveryNameFormFindsTheTableFilesAsTheyStand) {
    struct TCase {
        const char* Stem;  // the files on disk: stem + extension
        const char* DataExt;
        const char* IndexExt;
        const char* BlobExt;
        const char* Name;  // the name the table is opened by
    };
    const TCase cases[] = {
        {"t", ".dat", ".idx", ".blb", "t"},
        {"t", ".dat", ".idx", ".blb", "t.dat"},
        {"t", ".dat", ".idx", ".blb", "T.DAT"},
        {"Objects", ".DAT", ".IDX", ".BLB", "Objects.DAT"},
        {"Objects", ".dat", ".idx", ".blb", "objects.Dat"},
        {"OBJECTS", ".DAT", ".IDX", ".BLB", "Objects"},
        {"Fuel", ".dat", ".IDX", ".Blb", "FUEL.dat"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Stem) + c.DataExt + " opened as " + c.Name);
        MakeTable(FDb, "made", true);
        TDataTable* made = Open("made");
        AppendLocked(made, 1);
        // Closed before the renames, so the next open has to search the folder for the new
        // spelling.
        FDb->CloseTable(made, false, false, false, false);
        std::filesystem::rename(FDir + "/made.dat", FDir + "/" + c.Stem + c.DataExt);
        std::filesystem::rename(FDir + "/made.idx", FDir + "/" + c.Stem + c.IndexExt);
        std::filesystem::rename(FDir + "/made.blb", FDir + "/" + c.Stem + c.BlobExt);
        // The reference listing: after an open, a journaled write and a close the same names must
        // be there, with no second index or BLOB file and no journal left over.
        const std::vector<std::string> before = FolderNames(FDir);

        EXPECT_TRUE(FDb->TableExists(c.Name, false, false));
        TDataTable* t = Open(c.Name);
        // A recreated index would mean that the existing one was missed because of its letter
        // case.
        EXPECT_FALSE(t->IndexRecreated());
        EXPECT_EQ(ExtractTableName(t->Data()->FileName(), ""), c.Stem);
        EXPECT_EQ(std::filesystem::path(t->Index()->FileName()).extension().string(), c.IndexExt);
        ASSERT_NE(t->Blob(), nullptr);
        EXPECT_EQ(std::filesystem::path(t->Blob()->FileName()).extension().string(), c.BlobExt);
        AppendLocked(t, 2);  // a journaled write: its journal goes beside the data file
        EXPECT_EQ(t->Data()->RecordCount(), 2);
        FDb->CloseTable(t, false, false, false, false);
        EXPECT_EQ(FolderNames(FDir), before);

        // Deleting by the same name form must find all three files; it also empties the folder for
        // the next case.
        FDb->DeleteTable(c.Name);
        EXPECT_EQ(FolderNames(FDir), std::vector<std::string>{"tarn.lck"});
    }
}

// New files take the name as given, its data extension taken off once, with the engine's
// extensions; a rename does the same with the new name.
TEST_F(DataDirectoryTest, NewFilesTakeTheGivenNameWithTheEngineExtensions) {
    MakeTable(FDb, "New.DAT", true);
    EXPECT_EQ(FolderNames(FDir),
              (std::vector<std::string>{"New.blb", "New.dat", "New.idx", "tarn.lck"}));
    MakeTable(FDb, "two.dat.dat");
    // Only the last .dat is taken off, so the table's own name is two.dat and its index is
    // two.dat.idx.
    EXPECT_TRUE(std::filesystem::exists(FDir + "/two.dat.idx"));
    FDb->DeleteTable("two.dat.dat");
    // No target directory is given, so the files stay in this folder. The old name new finds the
    // files of New, BLOB included.
    FDb->RenameTable("new", nullptr, false, "Renamed.DAT");
    EXPECT_EQ(FolderNames(FDir),
              (std::vector<std::string>{"Renamed.blb", "Renamed.dat", "Renamed.idx", "tarn.lck"}));
    TDataTable* t = Open("RENAMED");
    EXPECT_FALSE(t->IndexRecreated());
    FDb->CloseTable(t, false, false, false, false);
}

// --- Backup and restore ------------------------------------------------------------------------

class BackupTest : public DataDirectoryTest {
protected:
    // Table two has a BLOB file and the others have none, so both kinds of table go through backup
    // and restore.
    void MakeThree() {
        MakeTable(FDb, "one");
        MakeTable(FDb, "two", true);
        MakeTable(FDb, "three");
        for (const char* n : {"one", "two", "three"}) {
            TDataTable* t = Open(n);
            AppendLocked(t, 1);
            FDb->CloseTable(t, false, false, false, false);
        }
        // The callback gets the address of FLog back as its first argument. FLog is a member of
        // the fixture, so it outlives the session that TearDown ends.
        FDb->SetLogCallback(&FLog, [](void* u, const std::string& m) {
            static_cast<std::vector<std::string>*>(u)->push_back(m);
        });
    }
    // Closes the table again after the change, so that no open user stands in the way of a later
    // restore.
    void Change(const char* name, int32_t value) {
        TDataTable* t = Open(name);
        AppendLocked(t, value);
        FDb->CloseTable(t, false, false, false, false);
    }
    // Part of a message is enough for a match. The log grows over all calls, so a test that asks
    // about one call clears it first.
    bool Logged(const std::string& text) const {
        for (const auto& l : FLog) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> FLog;
};

TEST_F(BackupTest, RestoresOneTableOfThreeAndLeavesTheOthers) {
    MakeThree();
    // Level 0 stores the file bytes as they are, which a test below checks; level 6 has to restore
    // exactly the same bytes.
    for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
        SCOPED_TRACE(level);
        std::string file = FDir + "/b" + std::to_string(level) + ".bkp";
        ASSERT_TRUE(FDb->Backup(file, "nightly", true, false, {"one", "two", "three"}, level));
        // Read inside the loop because the second round backs up tables that the first one
        // changed.
        TBytes twoAtBackup = FileBytes("two.dat");
        TBytes twoBlobAtBackup = FileBytes("two.blb");
        for (const char* n : {"one", "two", "three"}) {
            // The tables get 50 in the first round and 56 in the second, so each one differs from
            // its backup before the restore.
            Change(n, 50 + level);
        }
        TBytes one = FileBytes("one.dat");
        TBytes three = FileBytes("three.dat");
        // TWO names the table in another letter case. The other two are in the backup but not
        // asked for, so they must keep their changed bytes.
        ASSERT_TRUE(FDb->Restore(file, {"TWO"}, true, false));
        EXPECT_EQ(FileBytes("two.dat"), twoAtBackup);
        EXPECT_EQ(FileBytes("two.blb"), twoBlobAtBackup);
        EXPECT_EQ(FileBytes("one.dat"), one);
        EXPECT_EQ(FileBytes("three.dat"), three);
        // A restore must leave neither its .restore nor its .old files in the folder.
        EXPECT_FALSE(std::filesystem::exists(FDir + "/two.dat.restore"));
        EXPECT_FALSE(std::filesystem::exists(FDir + "/two.dat.old"));
    }
    std::string description;
    std::vector<std::string> tables;
    double created = 0;
    ASSERT_TRUE(FDb->GetBackupInfo(FDir + "/b0.bkp", description, tables, created));
    EXPECT_EQ(description, "nightly");
    // The list is that of the backup itself, whatever a later restore picked from it.
    EXPECT_EQ(tables, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_GT(created, 40000.0);
    EXPECT_TRUE(Logged("Backup of table two completed"));
    EXPECT_TRUE(Logged("Restore of table two completed"));
}

// Files whose letter case differs from the backup's names are replaced where they stand.
TEST_F(BackupTest, RestoreReplacesFilesOfAnotherLetterCase) {
    MakeThree();
    std::string file = FDir + "/b.bkp";
    ASSERT_TRUE(FDb->Backup(file, "", true, false, {"two"}, 0));
    TBytes twoAtBackup = FileBytes("two.dat");
    Change("two", 77);
    // The backup keeps the names two.*, while the files on disk become TWO.*.
    for (const char* ext : {".dat", ".idx", ".blb"}) {
        std::filesystem::rename(FDir + "/two" + ext, FDir + "/TWO" + std::string(ext));
    }
    const std::vector<std::string> before = FolderNames(FDir);
    ASSERT_TRUE(FDb->Restore(file, {"two"}, true, false));
    // An equal listing shows that no two.dat was made beside TWO.dat.
    EXPECT_EQ(FolderNames(FDir), before);
    EXPECT_EQ(FileBytes("TWO.dat"), twoAtBackup);
}

TEST_F(BackupTest, InMemoryTablesAreRestoredInPlace) {
    TDataDirectory* mem = FSession->OpenDataDir("Memory", "", false, false, false);
    MakeTable(mem, "m", true);
    TDataTable* t = mem->OpenTable("m", "", true, false, false, false, false, false);
    AppendLocked(t, 1);
    mem->CloseTable(t, false, false, false, false);
    std::string file = FDir + "/m.bkp";
    // The backup file is written to disk although the table itself lives in memory.
    ASSERT_TRUE(mem->Backup(file, "", false, false, {"m"}, 6));
    t = mem->OpenTable("m", "", true, false, false, false, false, false);
    AppendLocked(t, 2);
    mem->CloseTable(t, false, false, false, false);
    ASSERT_TRUE(mem->Restore(file, {"m"}, false, false));
    t = mem->OpenTable("m", "", true, false, false, false, false, false);
    EXPECT_EQ(t->Data()->RecordCount(), 1);
    EXPECT_EQ(ValueOf(t, 1), 1);
    for (const char* left : {"m.dat.restore", "m.dat.old", "m.blb.old"}) {
        // Memory files do not appear in a folder listing, so leftovers are looked up in the
        // registry.
        EXPECT_FALSE(FileRegistries().FileExists(left, true)) << left;
    }
    EXPECT_TRUE(FileRegistries().FileExists("m.blb", true));
    EXPECT_FALSE(std::filesystem::exists(FDir + "/m.dat"));
}

TEST_F(BackupTest, TableInUseElsewhereIsNotRestored) {
    MakeThree();
    std::string file = FDir + "/b.bkp";
    ASSERT_TRUE(FDb->Backup(file, "", false, false, {"one"}, 0));
    Change("one", 5);
    TBytes one = FileBytes("one.dat");
    auto other = NewSession();
    TDataDirectory* db2 = other->OpenDataDir("db", FDir, false, false, false);
    db2->OpenTable("one", "", true, false, false, false, false, false);
    FLog.clear();
    // One shared open in another session is enough to refuse the restore; the answer is only
    // false, and the reason goes to the log.
    EXPECT_FALSE(FDb->Restore(file, {"one"}, true, false));
    EXPECT_TRUE(Logged("Access denied"));
    EXPECT_EQ(FileBytes("one.dat"), one);
    other.reset();
    // The same restore works once the other session is gone, so that session was the only
    // obstacle.
    EXPECT_TRUE(FDb->Restore(file, {"one"}, true, false));
    EXPECT_NE(FileBytes("one.dat"), one);
}

TEST_F(BackupTest, RestoreThatRestoresNothingAnswersFalse) {
    MakeThree();
    std::string file = FDir + "/b.bkp";
    ASSERT_TRUE(FDb->Backup(file, "", false, false, {"one"}, 0));
    // The only section renamed to a table the restore refuses.
    TBytes backup = FileBytes("b.bkp");
    const size_t at = 16 + 8 + 8 + 1 + 4 + 4;
    // Offset 41 must be the length byte of one.dat; checking it first makes sure the bytes
    // overwritten next are the name.
    ASSERT_EQ(backup[at], 7);
    // The new name has 7 bytes like the old one, so the length byte and all later offsets still
    // fit.
    std::memcpy(backup.data() + at + 1, "../.dat", 7);
    WriteFile("dots.bkp", backup);
    Change("one", 9);
    TBytes one = FileBytes("one.dat");
    FLog.clear();
    EXPECT_FALSE(FDb->Restore(FDir + "/dots.bkp", {"one"}, true, false));
    EXPECT_TRUE(Logged("no table restored"));
    EXPECT_EQ(FileBytes("one.dat"), one);
    // A table the backup does not hold.
    EXPECT_FALSE(FDb->Restore(file, {"two"}, true, false));
    // The untouched backup does restore, so the two refusals above came from the names and not
    // from the file or the table.
    EXPECT_TRUE(FDb->Restore(file, {"one"}, true, false));
}

TEST_F(BackupTest, PlainBackupHoldsTheFileBytesAfterTheSize) {
    MakeThree();
    std::string file = FDir + "/p.bkp";
    ASSERT_TRUE(FDb->Backup(file, "", false, false, {"one"}, 0));
    TBytes b = FileBytes("p.bkp");
    TBytes data = FileBytes("one.dat");
    // digest 16, version 8, time 8, description 1, count 4, "one" 4, then the section:
    size_t at = 16 + 8 + 8 + 1 + 4 + 4;
    // More must follow the data, namely the index part. The check also keeps the reads below
    // within the buffer.
    ASSERT_GT(b.size(), at + 8 + 4 + 8 + data.size());
    EXPECT_EQ(
        std::string(b.begin() + static_cast<long>(at + 1), b.begin() + static_cast<long>(at + 8)),
        "one.dat");
    // Steps over the length byte and one.dat, from 41 to 49. The BLOB count is then at 49, the
    // size at 53 and the data at 61.
    at += 8;
    EXPECT_EQ(GetI32(b.data() + at), 0);  // no BLOB fields
    EXPECT_EQ(GetI64(b.data() + at + 4), static_cast<int64_t>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + static_cast<long>(at + 12)));
}

TEST_F(BackupTest, WrongSignatureCutSectionsAndHostileNamesTouchNoTable) {
    MakeThree();
    std::string file = FDir + "/b.bkp";
    ASSERT_TRUE(FDb->Backup(file, "", false, false, {"one", "two"}, 0));
    // The table now differs from its backup, so a restore that went through by mistake would show
    // in the bytes.
    Change("one", 77);
    TBytes one = FileBytes("one.dat");
    TBytes backup = FileBytes("b.bkp");

    TBytes wrong = backup;
    // One flipped bit in the leading 16 bytes is enough for the whole file to be refused, by the
    // restore and by GetBackupInfo alike.
    wrong[0] ^= 1;
    WriteFile("wrong.bkp", wrong);
    FLog.clear();
    EXPECT_FALSE(FDb->Restore(FDir + "/wrong.bkp", {"one"}, true, false));
    EXPECT_TRUE(Logged("Error during restore of database"));
    EXPECT_TRUE(Logged("is not valid"));
    std::string d;
    std::vector<std::string> names;
    double created = 0;
    EXPECT_FALSE(FDb->GetBackupInfo(FDir + "/wrong.bkp", d, names, created));
    EXPECT_EQ(FileBytes("one.dat"), one);

    // The first section: its name, BLOB count, size, the data, then the index file's name.
    size_t at = 16 + 8 + 8 + 1 + 4 + 4 + 4;
    // With two names listed the first section starts at 45. Its size field is at 57 and its data
    // at 65, so the index file's name comes at 65 plus the data size.
    size_t indexName = at + 8 + 4 + 8 + static_cast<size_t>(GetI64(backup.data() + at + 12));
    ASSERT_EQ(std::string(backup.begin() + static_cast<long>(indexName + 1),
                          backup.begin() + static_cast<long>(indexName + 8)),
              "one.idx");
    TBytes index = FileBytes("one.idx");
    // Cut inside the data, and inside the index after the data was read whole.
    for (size_t cutAt : {size_t{80}, indexName + 1 + 7 + 8 + 10}) {
        SCOPED_TRACE(cutAt);
        // Offset 80 lies 15 bytes into the data. The second cut skips the index name's 8 bytes and
        // its 8-byte size and ends 10 bytes into the index, so the data part is complete and still
        // must not replace one.dat on its own.
        TBytes cut(backup.begin(), backup.begin() + static_cast<long>(cutAt));
        WriteFile("cut.bkp", cut);
        EXPECT_FALSE(FDb->Restore(FDir + "/cut.bkp", {"one"}, true, false));
        EXPECT_EQ(FileBytes("one.dat"), one);
        EXPECT_EQ(FileBytes("one.idx"), index);
        EXPECT_FALSE(std::filesystem::exists(FDir + "/one.dat.restore"));
        EXPECT_FALSE(std::filesystem::exists(FDir + "/one.idx.restore"));
    }

    // An index part that names the table's own data file or another table's file.
    TBytes two = FileBytes("two.dat");
    for (const char* other : {"one.dat", "two.dat"}) {
        SCOPED_TRACE(other);
        TBytes twisted = backup;
        // Seven bytes replace seven, so the sizes still fit and only the target of the index part
        // is wrong.
        std::memcpy(twisted.data() + indexName + 1, other, 7);
        WriteFile("twisted.bkp", twisted);
        EXPECT_FALSE(FDb->Restore(FDir + "/twisted.bkp", {"one"}, true, false));
        EXPECT_EQ(FileBytes("one.dat"), one);
        EXPECT_EQ(FileBytes("one.idx"), index);
        EXPECT_EQ(FileBytes("two.dat"), two);
    }

    // A section name that would leave the folder.
    TBytes hostile = backup;
    ASSERT_EQ(hostile[at], 7);
    std::memcpy(hostile.data() + at + 1, "/on.dat", 7);
    WriteFile("hostile.bkp", hostile);
    // The table /on is requested too, so the section cannot be passed over as not asked for; its
    // name itself has to be refused.
    EXPECT_FALSE(FDb->Restore(FDir + "/hostile.bkp", {"/on", "one"}, true, false));
    EXPECT_FALSE(std::filesystem::exists("/on.dat.restore"));
    EXPECT_EQ(FileBytes("one.dat"), one);
    // A backup applies the same rule to the names it is given, and it leaves no backup file behind
    // when it refuses.
    EXPECT_FALSE(FDb->Backup(FDir + "/x.bkp", "", false, false, {"../one"}, 0));
    EXPECT_FALSE(std::filesystem::exists(FDir + "/x.bkp"));
}

}  // namespace
}  // namespace tarn
