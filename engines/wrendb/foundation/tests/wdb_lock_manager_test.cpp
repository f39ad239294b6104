#include "engines/wrendb/foundation/wdb_lock_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_os_file.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::TempFolder;

// Stands in for a lockable configuration object: one area, retries and wait as configured.
class TestObject : public TWDBLockableObject {
public:
    int64_t Offset = 4096;
    int64_t Length = 4096;
    int32_t Retries = 3;
    int32_t Wait = 1;
    bool ReadOnly = false;
    bool Transient = false;

    bool IsReadOnly() const override { return ReadOnly; }
    void SetReadOnly(bool value) override { ReadOnly = value; }
    bool IsTransient() const override { return Transient; }
    bool IsTemporary() const override { return false; }
    int64_t GetLockOffset(int32_t) const override { return Offset; }
    int64_t GetLockLength(int32_t) const override { return Length; }
    int32_t GetLockRetries(int32_t) const override { return Retries; }
    int32_t GetLockWait(int32_t) const override { return Wait; }
    uint8_t LockState() const override { return FState; }
    void SetLockState(int32_t type) override { FState |= LockStateBit(type); }
    void ClearLockState(int32_t type) override { FState &= ~LockStateBit(type); }
    int32_t TransactionCount() const override { return FTransactions; }
    void IncTransactionCount() override { ++FTransactions; }
    void DecTransactionCount() override {
        if (FTransactions > 0) {
            --FTransactions;
        }
    }
    void RaiseLockError(int32_t) override {
        RaiseWDBError(kErrorObjectLock, texts::kObjectLock, {u"table", u"T", u"some"});
    }
    void RaiseUnlockError(int32_t) override {
        RaiseWDBError(kErrorObjectUnlock, texts::kObjectUnlock, {u"table", u"T", u"some"});
    }
    std::u16string GetObjectType() const override { return u"table"; }
    std::u16string GetName() const override { return u"T"; }
    int32_t GetCharacterSet() const override { return 1; }

private:
    uint8_t FState = 0;
    int32_t FTransactions = 0;
};

// A session's lock manager: keeps the slot itself.
class TestLockManager : public TWDBLockManager {
public:
    TestLockManager(TWDBLockableObject& owner, TWDBFileManager& files, std::u16string name,
                    int32_t slot = 0, bool allocates = true)
        : TWDBLockManager(owner, files), FSlot(slot), FAllocates(allocates) {
        SetLockFileName(name);
    }
    int32_t GetSessionSlot() const override { return FSlot; }
    void SetSessionSlot(int32_t slot) override { FSlot = slot; }
    bool AllocatesSessionSlot() const override { return FAllocates; }

private:
    int32_t FSlot;
    bool FAllocates;
};

// Runs check in a child process and returns its result (0..255).
int InChild(const std::function<int()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 255;
        try {
            code = check();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process's session takes and gives back an object's lock of the type in the named
// lock file: 0 when it took it, 1 when it was refused.
int ChildTakes(const std::u16string& lockName, int32_t type) {
    return InChild([&] {
        TWDBOSFileManager files(nullptr);
        TestObject config;
        TestObject table;
        TestLockManager other(config, files, lockName);
        other.Open();
        try {
            other.LockObject(table, type, 0);
        } catch (const EWDBException&) {
            return 1;
        }
        other.UnlockObject(table, type);
        return 0;
    });
}

class LockManagerTest : public ::testing::Test {
protected:
    TempFolder Folder;
    TWDBOSFileManager Files{nullptr};
    TestObject Config;
    std::u16string LockName = Folder.File("WDBConfig.WDBLck");
};

TEST_F(LockManagerTest, SessionsTakeTheLowestFreeSlotAcrossProcesses) {
    TestLockManager first(Config, Files, LockName);
    first.Open();
    EXPECT_EQ(first.GetSessionSlot(), 1);
    EXPECT_EQ(InChild([&] {
                  TWDBOSFileManager files(nullptr);
                  TestObject config;
                  TestLockManager other(config, files, LockName);
                  other.Open();
                  return other.GetSessionSlot();
              }),
              2);
    TestLockManager second(Config, Files, LockName);
    second.Open();
    EXPECT_EQ(second.GetSessionSlot(), 2);
    first.Close();
    TestLockManager third(Config, Files, LockName);
    third.Open();
    EXPECT_EQ(third.GetSessionSlot(), 1);
    EXPECT_EQ(Files.GetFileSize(LockName), 0);
}

TEST_F(LockManagerTest, AllSlotsTakenGives504AndLeavesTheFileClosed) {
    std::vector<std::unique_ptr<TestLockManager>> sessions;
    for (int i = 0; i < TWDBLockManager::kMaxSessions; ++i) {
        sessions.push_back(std::make_unique<TestLockManager>(Config, Files, LockName));
        sessions.back()->Open();
    }
    EXPECT_EQ(sessions.back()->GetSessionSlot(), 4096);
    TestLockManager extra(Config, Files, LockName);
    const auto error = ErrorOf([&] { extra.Open(); });
    EXPECT_EQ(error.Code, 504);
    EXPECT_EQ(error.Text, "The maximum number of concurrent sessions (4096) has been reached");
    EXPECT_FALSE(extra.IsOpen());
    EXPECT_EQ(extra.LockFile(), nullptr);
    EXPECT_EQ(InChild([&] {
                  TWDBOSFileManager files(nullptr);
                  TestObject config;
                  TestLockManager other(config, files, LockName);
                  return ErrorOf([&] { other.Open(); }).Code == 504 ? 0 : 1;
              }),
              0);
}

TEST_F(LockManagerTest, LostSlotIsReallocatedOrRefusedByKind) {
    TestLockManager holder(Config, Files, LockName);
    holder.Open();  // slot 1
    TestLockManager configuration(Config, Files, LockName, 1);
    configuration.Open();
    EXPECT_EQ(configuration.GetSessionSlot(), 2);
    TestLockManager database(Config, Files, LockName, 1, false);
    const auto error = ErrorOf([&] { database.Open(); });
    EXPECT_EQ(error.Code, 300);
    EXPECT_EQ(error.Text, "Cannot lock the session slot 1 in the lock file " +
                              platform::text::U8(LockName) + " for exclusive access");
    EXPECT_FALSE(database.IsOpen());
    TestLockManager again(Config, Files, LockName, 3, false);
    again.Open();
    EXPECT_EQ(again.GetSessionSlot(), 3);
}

TEST_F(LockManagerTest, ObjectLocksConflictBetweenSessionsAndProcesses) {
    TestLockManager s1(Config, Files, LockName);
    TestLockManager s2(Config, Files, LockName);
    s1.Open();
    s2.Open();
    TestObject table1;  // the same table as seen by each session
    TestObject table2;
    table2.Retries = 2;
    table2.Wait = 40;
    EXPECT_TRUE(s1.LockObject(table1, kLockTypeExclusive, TWDBLockManager::kNoTimeOut));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { s2.LockObject(table2, kLockTypeShared, -1); }).Code, 300);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(80));  // two retries of 40 ms
    // TimeOut 0 makes exactly one attempt.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { s2.LockObject(table2, kLockTypeExclusive, 0); }).Code, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
    EXPECT_EQ(table2.LockState(), 0);
    EXPECT_EQ(InChild([&] {
                  TWDBOSFileManager files(nullptr);
                  TestObject config;
                  TestObject table;
                  TestLockManager other(config, files, LockName);
                  other.Open();
                  return ErrorOf([&] { other.LockObject(table, kLockTypeShared, 0); }).Code ==
                                 300
                             ? 0
                             : 1;
              }),
              0);
    s1.UnlockObject(table1, kLockTypeExclusive);
    EXPECT_EQ(table1.LockState(), 0);
    // Shared locks of two sessions take different bytes and live side by side.
    EXPECT_TRUE(s1.LockObject(table1, kLockTypeShared, -1));
    EXPECT_TRUE(s2.LockObject(table2, kLockTypeShared, -1));
    EXPECT_FALSE(s2.LockObject(table2, kLockTypeShared, -1));  // held already
    EXPECT_EQ(ErrorOf([&] { s2.LockObject(table2, kLockTypeExclusive, 0); }).Code, 300);
    EXPECT_EQ(InChild([&] {
                  TWDBOSFileManager files(nullptr);
                  TestObject config;
                  TestObject table;
                  TestLockManager other(config, files, LockName);
                  other.Open();
                  return other.LockObject(table, kLockTypeShared, 0) &&
                                 ErrorOf([&] {
                                     other.LockObject(table, kLockTypeExclusive, 0);
                                 }).Code == 300
                             ? 0
                             : 1;
              }),
              0);
}

// The log's layout: the writers' byte, then the write area that holds the readers' bytes.
class LogLikeObject : public TestObject {
public:
    int64_t GetLockOffset(int32_t type) const override {
        return type == kLockTypeTransaction ? 8192 : 8193;
    }
    int64_t GetLockLength(int32_t type) const override {
        return type == kLockTypeTransaction ? 1 : 4096;
    }
};

// Both locks in one step only when both are free and neither is held or nested; a refusal
// leaves no trace, in the object, the in-process list or across processes, so the lock calls
// one by one can still take them.
TEST_F(LockManagerTest, TransactionAndWriteLocksAreTakenTogetherOnlyWhenBothAreFree) {
    TestLockManager s1(Config, Files, LockName);
    TestLockManager s2(Config, Files, LockName);
    s1.Open();
    s2.Open();
    LogLikeObject log1;
    LogLikeObject log2;
    auto freeInChild = [&](bool expectTaken) {
        return InChild([&] {
            TWDBOSFileManager files(nullptr);
            TestObject config;
            LogLikeObject log;
            TestLockManager other(config, files, LockName);
            other.Open();
            const bool taken = other.LockTransactionAndWrite(log);
            if (taken != expectTaken) {
                return 1;
            }
            if (!taken && (log.LockState() != 0 || log.TransactionCount() != 0)) {
                return 2;
            }
            return 0;
        });
    };
    // A reader of another session holds a byte of the write area.
    ASSERT_TRUE(s2.LockObject(log2, kLockTypeRead, 0));
    EXPECT_FALSE(s1.LockTransactionAndWrite(log1));
    EXPECT_EQ(log1.LockState(), 0);
    EXPECT_EQ(log1.TransactionCount(), 0);
    EXPECT_EQ(freeInChild(false), 0);
    // Nothing was left held: the transaction lock alone is still free here.
    EXPECT_TRUE(s1.LockObject(log1, kLockTypeTransaction, 0));
    s1.UnlockObject(log1, kLockTypeTransaction);
    s2.UnlockObject(log2, kLockTypeRead);

    ASSERT_TRUE(s1.LockTransactionAndWrite(log1));
    EXPECT_EQ(log1.LockState(),
              LockStateBit(kLockTypeTransaction) | LockStateBit(kLockTypeWrite));
    EXPECT_EQ(log1.TransactionCount(), 1);
    EXPECT_FALSE(s1.LockTransactionAndWrite(log1));  // held: no nesting here
    EXPECT_EQ(log1.TransactionCount(), 1);
    EXPECT_EQ(ErrorOf([&] { s2.LockObject(log2, kLockTypeRead, 0); }).Code, 300);
    EXPECT_EQ(freeInChild(false), 0);
    EXPECT_TRUE(s1.UnlockWriteAndTransaction(log1));
    EXPECT_EQ(log1.LockState(), 0);
    EXPECT_EQ(log1.TransactionCount(), 0);
    EXPECT_EQ(freeInChild(true), 0);

    // Refused without a try: a read-only object, a nested transaction, areas apart.
    log1.ReadOnly = true;
    EXPECT_FALSE(s1.LockTransactionAndWrite(log1));
    log1.ReadOnly = false;
    ASSERT_TRUE(s1.LockObject(log1, kLockTypeTransaction, 0));
    EXPECT_FALSE(s1.LockTransactionAndWrite(log1));
    EXPECT_EQ(log1.TransactionCount(), 1);
    s1.UnlockObject(log1, kLockTypeTransaction);
    TestObject apart;  // every type at the same area
    EXPECT_FALSE(s1.LockTransactionAndWrite(apart));
    EXPECT_EQ(apart.LockState(), 0);
}

TEST_F(LockManagerTest, NestedTransactionLocksReleaseAtTheOutermost) {
    TestLockManager s1(Config, Files, LockName);
    TestLockManager s2(Config, Files, LockName);
    s1.Open();
    s2.Open();
    TestObject mine;
    TestObject theirs;
    EXPECT_TRUE(s1.LockObject(mine, kLockTypeTransaction, -1));
    EXPECT_FALSE(s1.LockObject(mine, kLockTypeTransaction, -1));
    EXPECT_EQ(mine.TransactionCount(), 2);
    // The write lock is taken only while exactly one transaction holder exists.
    EXPECT_FALSE(s1.LockObject(mine, kLockTypeWrite, -1));
    s1.UnlockObject(mine, kLockTypeTransaction);
    EXPECT_EQ(mine.TransactionCount(), 1);
    EXPECT_EQ(ErrorOf([&] { s2.LockObject(theirs, kLockTypeTransaction, 0); }).Code, 300);
    EXPECT_EQ(theirs.TransactionCount(), 0);
    s1.UnlockObject(mine, kLockTypeTransaction);
    EXPECT_EQ(mine.TransactionCount(), 0);
    EXPECT_TRUE(s2.LockObject(theirs, kLockTypeTransaction, 0));
    // A read lock on an object held exclusively answers false without touching the file.
    TestObject other;
    other.Offset = 20000;
    EXPECT_TRUE(s1.LockObject(other, kLockTypeExclusive, -1));
    EXPECT_FALSE(s1.LockObject(other, kLockTypeRead, -1));
    EXPECT_EQ(other.LockState(), LockStateBit(kLockTypeExclusive));
}

// The process's lock on a range is one open-file-description lock: nested holders inside a
// session are counted in the object, never by the file, and the range stays closed to other
// processes until the outermost release; a second session of the process is refused the range
// although the descriptor already holds it.
TEST_F(LockManagerTest, HeldRangesStayClosedToOtherProcessesAndSessionsUntilTheLastRelease) {
    TestLockManager s1(Config, Files, LockName);
    TestLockManager s2(Config, Files, LockName);
    s1.Open();
    s2.Open();
    auto childTakes = [&](int32_t type) { return ChildTakes(LockName, type); };
    TestObject mine;
    TestObject theirs;
    EXPECT_TRUE(s1.LockObject(mine, kLockTypeTransaction, -1));
    EXPECT_FALSE(s1.LockObject(mine, kLockTypeTransaction, -1));
    s1.UnlockObject(mine, kLockTypeTransaction);  // the inner holder lets go
    EXPECT_EQ(childTakes(kLockTypeTransaction), 1);
    EXPECT_EQ(childTakes(kLockTypeExclusive), 1);
    s1.UnlockObject(mine, kLockTypeTransaction);  // the outermost
    EXPECT_EQ(childTakes(kLockTypeTransaction), 0);

    EXPECT_TRUE(s1.LockObject(mine, kLockTypeExclusive, -1));
    for (int32_t type : {kLockTypeExclusive, kLockTypeShared, kLockTypeTransaction}) {
        EXPECT_EQ(ErrorOf([&] { s2.LockObject(theirs, type, 0); }).Code, 300) << type;
        EXPECT_EQ(theirs.LockState(), 0) << type;
    }
    EXPECT_EQ(ErrorOf([&] { s1.LockObject(mine, kLockTypeExclusive, 0); }).Code, 300);
    EXPECT_EQ(childTakes(kLockTypeShared), 1);
    s1.UnlockObject(mine, kLockTypeExclusive);
    EXPECT_EQ(childTakes(kLockTypeExclusive), 0);
    EXPECT_TRUE(s2.LockObject(theirs, kLockTypeExclusive, 0));
    EXPECT_EQ(childTakes(kLockTypeShared), 1);
}

// A lock let go before the close, and the slot, are free to other processes once the manager
// closes, whether the close ends the process's use of the file or another session keeps it
// open.
TEST_F(LockManagerTest, ALockLetGoBeforeTheCloseGoesWithTheClose) {
    auto childSlot = [&] {
        return InChild([&] {
            TWDBOSFileManager files(nullptr);
            TestObject config;
            TestLockManager other(config, files, LockName);
            other.Open();
            return other.GetSessionSlot();
        });
    };
    for (const bool anotherSessionStays : {false, true}) {
        SCOPED_TRACE(anotherSessionStays);
        TestLockManager s1(Config, Files, LockName);
        s1.Open();
        std::unique_ptr<TestLockManager> s2;
        if (anotherSessionStays) {
            s2 = std::make_unique<TestLockManager>(Config, Files, LockName);
            s2->Open();
        }
        TestObject mine;
        ASSERT_TRUE(s1.LockObject(mine, kLockTypeShared, -1));
        s1.UnlockObjectBeforeClose(mine, kLockTypeShared);
        EXPECT_EQ(mine.LockState(), 0);
        s1.Close();
        EXPECT_EQ(ChildTakes(LockName, kLockTypeExclusive), 0);
        EXPECT_EQ(childSlot(), 1);
    }
}

// OpenExisting opens only a lock file that is there, and makes none.
TEST_F(LockManagerTest, OpenExistingLeavesAMissingFileMissing) {
    TestLockManager manager(Config, Files, LockName);
    EXPECT_FALSE(manager.OpenExisting());
    EXPECT_FALSE(manager.IsOpen());
    EXPECT_FALSE(Files.FileExists(LockName));
    manager.Open();
    manager.Close();
    EXPECT_TRUE(manager.OpenExisting());
    EXPECT_TRUE(manager.IsOpen());
    EXPECT_EQ(manager.GetSessionSlot(), 1);
}

TEST_F(LockManagerTest, SessionsOfOneProcessOpeningTogetherAllGetTheLockFile) {
    // Each round starts without a lock file, so every session races to create it: none may
    // lose the race by falling back to read-only (it would then take no locks at all).
    constexpr int kSessions = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<TestObject>> owners;
        std::vector<std::unique_ptr<TestLockManager>> managers;
        for (int i = 0; i < kSessions; ++i) {
            owners.push_back(std::make_unique<TestObject>());
            managers.push_back(std::make_unique<TestLockManager>(*owners.back(), Files, LockName));
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kSessions) {
                    std::this_thread::yield();
                }
                managers[static_cast<size_t>(i)]->Open();
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        std::set<int32_t> slots;
        for (int i = 0; i < kSessions; ++i) {
            EXPECT_FALSE(owners[static_cast<size_t>(i)]->IsReadOnly());
            slots.insert(managers[static_cast<size_t>(i)]->GetSessionSlot());
        }
        EXPECT_EQ(slots.size(), static_cast<size_t>(kSessions));
        managers.clear();
        ASSERT_EQ(std::remove(platform::text::U8(LockName).c_str()), 0);
    }
}

TEST_F(LockManagerTest, UncreatableLockFileMakesTheOwnerReadOnly) {
    TestLockManager manager(Config, Files, Folder.File("missing/WDBConfig.WDBLck"));
    manager.Open();
    EXPECT_TRUE(Config.IsReadOnly());
    EXPECT_EQ(manager.LockFile(), nullptr);
    TestObject table;
    EXPECT_TRUE(manager.LockObjectExclusive(table, kLockTypeExclusive, 0));
    EXPECT_TRUE(manager.LockSessionSlot(7));
    manager.Close();
    // A lock file without write permission does the same.
    TestObject config;
    Files.CreateFile(LockName, false, false, false).reset();
    ::chmod(platform::text::U8(LockName).c_str(), 0444);
    TestLockManager readOnly(config, Files, LockName);
    readOnly.Open();
    EXPECT_TRUE(config.IsReadOnly());
    readOnly.DeleteLockFile();
    EXPECT_FALSE(Files.FileExists(LockName));
}

}  // namespace
}  // namespace wrendb
