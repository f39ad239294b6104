// Writers killed with SIGKILL at random moments: after every kill the table opens without
// repair, verifies clean, holds exactly the units its writer reported (or, for the one in
// flight, that unit whole too) with their BLOBs, and every index agrees with the records.
//
// A unit is a transaction of 8 inserts, one modify (with a new BLOB) and one delete, or, in
// auto-commit modes, one of those single writes. The writer reports each finished unit on a
// pipe. The CI run makes a few kills per mode; a longer run is one command:
//   QVN_CRASH_KILLS=250 tarn_cursor_tests --gtest_filter='DataCursorCrash*'

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/table_journal.h"
#include "engines/tarn/core/tests/storage_test_support.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "platform/journal/rollback_journal.h"

namespace tarn {

namespace {

enum class TMode { Transactions, AutoShared, AutoExclusive };

constexpr int kOpsPerBatch = 10;  // 8 inserts, a modify, a delete

struct TRow {
    std::string Name;
    int32_t Code = 0;
    std::string Notes;
    bool operator==(const TRow&) const = default;
};
using TModel = std::map<int32_t, TRow>;

std::string NotesOf(int32_t id, int version) {
    std::string s = "notes of " + std::to_string(id) + " v" + std::to_string(version) + ":";
    const size_t length = 300 + static_cast<size_t>((id * 37 + version * 101) % 1400);
    while (s.size() < length) {
        s += static_cast<char>('a' + (s.size() + static_cast<size_t>(id)) % 26);
    }
    return s;
}

// Operation `op` (0..9) of batch `batch` of writer `writer`, applied to the model.
void ApplyOp(TModel& m, int writer, int64_t batch, int op) {
    const int32_t base = writer * 1000000 + static_cast<int32_t>(batch) * kOpsPerBatch;
    if (op < 8) {
        const int32_t id = base + op + 1;
        m[id] = TRow{"n" + std::to_string(id % 7), 1000000000 + id, NotesOf(id, 0)};
    } else if (op == 8 && batch > 0) {
        const int32_t id = base - kOpsPerBatch + 1;
        m[id] = TRow{"m" + std::to_string(batch), 1000000000 + id,
                     NotesOf(id, static_cast<int>(batch))};
    } else if (op == 9 && batch > 0) {
        m.erase(base - kOpsPerBatch + 2);
    }
}

// The model after `units` units of a writer (a unit is a batch or, in auto-commit, one op).
TModel ModelAfter(int writer, int64_t units, bool batches) {
    TModel m;
    const int64_t ops = batches ? units * kOpsPerBatch : units;
    for (int64_t i = 0; i < ops; ++i) {
        ApplyOp(m, writer, i / kOpsPerBatch, static_cast<int>(i % kOpsPerBatch));
    }
    return m;
}

TCreateTableDef CrashTable() {
    TCreateTableDef def;
    def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 20),
                  Field("Code", kFieldInteger), Field("Notes", kFieldBlob, 0, kSubtypeMemo)};
    def.Indexes[0] = IndexOn("", {1}, true);
    def.Indexes[1] = IndexOn("ByName", {2}, false);
    def.Indexes[2] = IndexOn("ByCode", {3}, true);
    def.SecondaryCount = 2;
    def.IndexPageSize = 1024;
    def.BlobBlockSize = 512;
    return def;
}

void CollectLog(void* user, const std::string& line) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

void WriteRow(TDataCursor& c, std::vector<uint8_t>& r, int32_t id, const TRow& row) {
    c.SetFieldData(1, r.data(), &id);
    c.SetFieldData(2, r.data(), row.Name.c_str());
    c.SetFieldData(3, r.data(), &row.Code);
    c.OpenBlob(4, r.data(), 2);
    c.TruncateBlob(4, r.data(), 0);
    c.PutBlob(4, r.data(), 0, row.Notes.data(), static_cast<int32_t>(row.Notes.size()));
}

// Positions on record `id` by the primary index; false when absent.
bool Seek(TDataCursor& c, std::vector<uint8_t>& r, int32_t id) {
    std::vector<uint8_t> probe(r.size());
    c.InitRecord(probe.data());
    c.SetFieldData(1, probe.data(), &id);
    return c.FindKeyInRecord(probe.data(), r.data());
}

// The writer process: runs units from `start` on and reports each on `fd`. Never returns.
[[noreturn]] void RunWriter(const std::string& dir, int writer, int64_t start, TMode mode,
                            int fd) {
    try {
        // Two writers wait for each other's transactions and write locks.
        auto& s = Engine().MutableSettings();
        s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = 5000;
        s.TableReadLockWaitTime = s.TableWriteLockWaitTime = s.TableTransLockWaitTime = 1;
        // A loaded machine (sanitizers, parallel tests) can hold the other writer's commit for
        // seconds: wait up to ten before a transaction gives up on the database lock.
        TDataSession session;
        session.SetLockRetryCount(250);  // the count is 8-bit: 250 waits of 40 ms
        session.SetLockWaitTime(40);
        TDataDirectory* db = session.OpenDataDir("db", dir, false, false, false);
        TDataCursor c(db, "crash");
        c.OpenCursor(mode == TMode::AutoExclusive);
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        const bool batches = mode == TMode::Transactions;
        for (int64_t unit = start;; ++unit) {
            const int64_t firstOp = batches ? unit * kOpsPerBatch : unit;
            const int64_t lastOp = batches ? firstOp + kOpsPerBatch : firstOp + 1;
            if (batches) {
                db->StartTrans(false);
            }
            for (int64_t op = firstOp; op < lastOp; ++op) {
                TModel after;
                const int64_t batch = op / kOpsPerBatch;
                const int k = static_cast<int>(op % kOpsPerBatch);
                const int32_t base = writer * 1000000 + static_cast<int32_t>(batch) * kOpsPerBatch;
                ApplyOp(after, writer, batch, k);
                if (k < 8) {
                    const int32_t id = base + k + 1;
                    c.InitRecord(r.data());
                    WriteRow(c, r, id, after.at(id));
                    c.AppendRecord(r.data());
                    c.FreeAllBlobs(true);
                } else if (k == 8 && batch > 0) {
                    const int32_t id = base - kOpsPerBatch + 1;
                    if (!Seek(c, r, id)) {
                        _exit(3);
                    }
                    WriteRow(c, r, id, after.at(id));
                    c.ModifyRecord(r.data());
                    c.FreeAllBlobs(true);
                } else if (k == 9 && batch > 0) {
                    if (!Seek(c, r, base - kOpsPerBatch + 2)) {
                        _exit(3);
                    }
                    c.DeleteRecord();
                }
            }
            if (batches) {
                db->CommitTrans(false, true, false);
            }
            const int64_t done = unit + 1;
            if (write(fd, &done, sizeof done) != sizeof done) {
                _exit(4);
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "writer failed: %s\n", e.what());
        _exit(2);
    }
}

}  // namespace

class DataCursorCrashTest : public DataCursorTest {
protected:
    struct TWriter {
        pid_t Pid = 0;
        int Fd = -1;
        int64_t Reported = 0;
    };

    static int Kills(int ciDefault) {
        const char* v = std::getenv("QVN_CRASH_KILLS");
        return v != nullptr ? std::max(1, std::atoi(v)) : ciDefault;
    }

    // Gives up every file of the process: a forked child must not share open files (and their
    // OFD locks) with its parent.
    void DropSession() {
        FSession.reset();
        FDb = nullptr;
        FileRegistries().CloseAllFiles();
    }
    void OpenSession() {
        FSession = NewSession();
        FDb = FSession->OpenDataDir("db", FDir, false, false, false);
    }

    TWriter Start(int writer, int64_t start, TMode mode) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        TWriter w;
        w.Pid = fork();
        if (w.Pid == 0) {
            close(fds[0]);
            RunWriter(FDir, writer, start, mode, fds[1]);
        }
        close(fds[1]);
        w.Fd = fds[0];
        w.Reported = start;
        return w;
    }

    // Kills the writer and reads every unit it reported.
    void Kill(TWriter& w) {
        kill(w.Pid, SIGKILL);
        int status = 0;
        waitpid(w.Pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;
        int64_t done = 0;
        while (read(w.Fd, &done, sizeof done) == sizeof done) {
            w.Reported = done;
        }
        close(w.Fd);
    }

    // Reads the table by the primary index (with BLOBs) and checks each index against it.
    TModel ReadTable() {
        TDataCursor c(FDb, "crash");
        c.OpenCursor();
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        TModel seen;
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            if (seen.size() > 1000000) {
                ADD_FAILURE() << "the primary index does not end";
                break;
            }
            int32_t id = 0;
            TRow row;
            char name[32] = {};
            c.GetFieldData(1, r.data(), &id);
            c.GetFieldData(2, r.data(), name);
            c.GetFieldData(3, r.data(), &row.Code);
            row.Name = name;
            const int32_t size = c.OpenBlob(4, r.data(), 1);
            row.Notes.resize(static_cast<size_t>(size));
            c.GetBlob(4, r.data(), 0, row.Notes.data(), size);
            c.FreeBlob(4, r.data());
            if (!seen.emplace(id, row).second) {
                ADD_FAILURE() << "id twice: " << id;
                break;
            }
        }
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(seen.size()));
        for (uint8_t index = 1; index <= 2; ++index) {
            c.SetIndexNumber(index);
            int64_t n = 0;
            c.SetToBegin();
            while (c.GetNextRecord(r.data()) == TARN_NONE && n <= static_cast<int64_t>(seen.size())) {
                int32_t id = 0;
                c.GetFieldData(1, r.data(), &id);
                EXPECT_EQ(seen.count(id), 1u) << "index " << int(index) << " has " << id;
                ++n;
            }
            EXPECT_EQ(n, static_cast<int64_t>(seen.size())) << "index " << int(index);
        }
        c.CloseCursor();
        return seen;
    }

    void Verify() {
        std::vector<std::string> log;
        TDataCursor v(FDb, "crash");
        v.SetLogCallback(&log, CollectLog);
        EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
        for (size_t i = 1; i + 1 < log.size(); ++i) {
            ADD_FAILURE() << "verify: " << log[i];
        }
    }

    // Which of the writer's two possible states the table shows; fails when neither.
    int64_t Settle(const TModel& seen, int writer, const TWriter& w, bool batches) {
        for (int64_t units : {w.Reported, w.Reported + 1}) {
            TModel expected = ModelAfter(writer, units, batches);
            TModel mine;
            for (const auto& [id, row] : seen) {
                if (id / 1000000 == writer) {
                    mine.emplace(id, row);
                }
            }
            if (mine == expected) {
                return units;
            }
        }
        ADD_FAILURE() << "writer " << writer << " reported " << w.Reported
                      << " units; the table holds neither that state nor the next";
        return -1;
    }

    // `prefill` rows of a writer that never runs come first, in one transaction: files large
    // enough to be read and written through their views.
    void RunKills(TMode mode, int writers, int kills, uint32_t seed, int32_t prefill = 0) {
        {
            TDataCursor c(FDb, "crash");
            c.CreateTable(CrashTable());
        }
        if (prefill > 0) {
            TDataCursor c(FDb, "crash");
            c.OpenCursor();
            std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
            FDb->StartTrans(false);
            for (int32_t i = 0; i < prefill; ++i) {
                const int32_t id = 9000000 + i;
                c.InitRecord(r.data());
                WriteRow(c, r, id,
                         TRow{"p" + std::to_string(i % 97), 1000000000 + id, NotesOf(id, 0)});
                c.AppendRecord(r.data());
                c.FreeAllBlobs(true);
            }
            FDb->CommitTrans(false, true, false);
        }
        std::mt19937 random(seed);
        std::vector<int64_t> units(static_cast<size_t>(writers), 0);
        const bool batches = mode == TMode::Transactions;
        for (int kill = 0; kill < kills && !HasFailure(); ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill));
            DropSession();
            std::vector<TWriter> running;
            for (int w = 0; w < writers; ++w) {
                running.push_back(Start(w + 1, units[static_cast<size_t>(w)], mode));
            }
            // Once each writer has finished a unit, the kill falls at a random point of the
            // units that follow.
            for (auto& w : running) {
                int64_t done = 0;
                if (read(w.Fd, &done, sizeof done) == sizeof done) {
                    w.Reported = done;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            for (auto& w : running) {
                Kill(w);
            }
            OpenSession();
            // The next open needs no repair and finds nothing to mend.
            TModel seen = ReadTable();
            Verify();
            for (int w = 0; w < writers; ++w) {
                const int64_t now = Settle(seen, w + 1, running[static_cast<size_t>(w)], batches);
                if (now < 0) {
                    return;
                }
                units[static_cast<size_t>(w)] = now;
            }
            EXPECT_FALSE(std::filesystem::exists(FDir + "crash.jnl"));
        }
        // The writers made progress: the kills fell among real writes.
        int64_t total = 0;
        for (int64_t u : units) {
            total += u;
        }
        EXPECT_GE(total, kills);
        std::printf("%d kills, %lld units written\n", kills, static_cast<long long>(total));
    }
};

TEST_F(DataCursorCrashTest, KilledTransactionsLeaveCommittedBatchesWhole) {
    RunKills(TMode::Transactions, 1, Kills(12), 11);
}

TEST_F(DataCursorCrashTest, KilledAutoCommitSharedWritesLeaveReportedWrites) {
    RunKills(TMode::AutoShared, 1, Kills(12), 12);
}

TEST_F(DataCursorCrashTest, KilledAutoCommitExclusiveWritesLeaveReportedWrites) {
    RunKills(TMode::AutoExclusive, 1, Kills(12), 13);
}

// The same over files of several MiB, whose often-written pages (the headers, BLOB blocks) an
// exclusive writer changes through its views of the files.
TEST_F(DataCursorCrashTest, KilledExclusiveWritesToLargeFilesLeaveReportedWrites) {
    RunKills(TMode::AutoExclusive, 1, Kills(12), 14, 8000);
}

TEST_F(DataCursorCrashTest, TwoKilledWritersAtOnceLeaveTheirReportedBatches) {
    RunKills(TMode::Transactions, 2, Kills(4), 14);
}


// --- Deterministic stops -----------------------------------------------------------------------

class DataCursorJournalTest : public DataCursorCrashTest {
protected:
    static int64_t Count(TDataDirectory* db, const std::string& name) {
        TDataCursor c(db, name);
        c.OpenCursor();
        const int64_t n = c.GetRecordCount();
        c.CloseCursor();
        return n;
    }
    void MakeTables(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            TDataCursor c(FDb, name);
            c.CreateTable(People());
            c.OpenCursor();
            for (int i = 0; i < 20; ++i) {
                auto r = Row(c, i, "p" + std::to_string(i), i);
                c.AppendRecord(r.data());
            }
            c.CloseCursor();
        }
    }
    // A child writes one transaction over `names` (5 inserts and a delete each) and ends itself
    // at its `stop`-th step (0: never). Answers whether it stopped (false: it finished).
    bool StoppedWriter(const std::vector<std::string>& names, int stop) {
        DropSession();
        pid_t pid = fork();
        if (pid == 0) {
            int seen = 0;
            TTableJournal::OnStep = [&](const char*) {
                if (++seen == stop) {
                    _exit(0);
                }
            };
            try {
                TDataSession session;
                TDataDirectory* db = session.OpenDataDir("db", FDir, false, false, false);
                std::vector<std::unique_ptr<TDataCursor>> cursors;
                for (const std::string& name : names) {
                    cursors.push_back(std::make_unique<TDataCursor>(db, name));
                    cursors.back()->OpenCursor();
                }
                db->StartTrans(false);
                for (auto& c : cursors) {
                    for (int i = 100; i < 105; ++i) {
                        auto r = Row(*c, i, "new", i);
                        c->AppendRecord(r.data());
                    }
                    c->SetToBegin();
                    std::vector<uint8_t> r(static_cast<size_t>(c->GetRecordSize()));
                    c->GetNextRecord(r.data());
                    c->DeleteRecord();
                }
                db->CommitTrans(false, true, false);
            } catch (...) {
                _exit(2);
            }
            _exit(1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        OpenSession();
        EXPECT_NE(WEXITSTATUS(status), 2);
        return WEXITSTATUS(status) == 0;
    }
    void VerifyTable(const std::string& name) {
        std::vector<std::string> log;
        TDataCursor v(FDb, name);
        v.SetLogCallback(&log, CollectLog);
        EXPECT_TRUE(v.RepairTable(true, false, false, false, false)) << name;
        for (size_t i = 1; i + 1 < log.size(); ++i) {
            ADD_FAILURE() << name << ": " << log[i];
        }
    }
    bool LeftOver(const std::string& extension) {
        for (const auto& entry : std::filesystem::directory_iterator(FDir)) {
            if (entry.path().extension() == extension) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(DataCursorJournalTest, TwoTableCommitStoppedAtEveryStepLeavesBothOldOrBothNew) {
    MakeTables({"a", "b"});
    int stops = 0;
    for (int stop = 1; stop < 100; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        const bool stopped = StoppedWriter({"a", "b"}, stop);
        // Opening b first: its journal may name a record that a's recovery must honour.
        const int64_t b = Count(FDb, "b");
        const int64_t a = Count(FDb, "a");
        EXPECT_EQ(a, b);
        EXPECT_TRUE(a == 20 || a == 24) << a;
        VerifyTable("a");
        VerifyTable("b");
        EXPECT_FALSE(LeftOver(".jnl"));
        if (a == 24) {
            // Committed: the next round starts from the same state again.
            for (const char* name : {"a", "b"}) {
                TDataCursor c(FDb, name);
                c.OpenCursor(true);
                c.EmptyTable();
                for (int i = 0; i < 20; ++i) {
                    auto r = Row(c, i, "p" + std::to_string(i), i);
                    c.AppendRecord(r.data());
                }
                c.CloseCursor();
            }
        }
        if (!stopped) {
            EXPECT_EQ(a, 24);
            break;
        }
        ++stops;
    }
    EXPECT_GT(stops, 6);  // record, seals and writes of both tables, the commit point
}

TEST_F(DataCursorJournalTest, HotJournalsRollBackDamagedOnesAreRefusedAndReadOnlyOpensRefuse) {
    MakeTables({"t"});
    const auto dat = ReadAll(FDir + "t.dat");
    const auto idx = ReadAll(FDir + "t.idx");
    // Stopped right after the journal was sealed (no unit written) and after every unit was
    // written (journal still there): both go back to the committed table.
    for (const char* at : {"sealed", "written"}) {
        SCOPED_TRACE(at);
        DropSession();
        pid_t pid = fork();
        if (pid == 0) {
            TTableJournal::OnStep = [&](const char* step) {
                if (std::strcmp(step, at) == 0) {
                    _exit(0);
                }
            };
            try {
                TDataSession session;
                TDataDirectory* db = session.OpenDataDir("db", FDir, false, false, false);
                TDataCursor c(db, "t");
                c.OpenCursor();
                db->StartTrans(false);
                for (int i = 100; i < 140; ++i) {
                    auto r = Row(c, i, "new", i);
                    c.AppendRecord(r.data());
                }
                db->CommitTrans(false, true, false);
            } catch (...) {
                _exit(2);
            }
            _exit(1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_TRUE(std::filesystem::exists(FDir + "t.jnl"));
        const auto journal = ReadAll(FDir + "t.jnl");
        const auto hotDat = ReadAll(FDir + "t.dat");
        const auto hotIdx = ReadAll(FDir + "t.idx");
        OpenSession();
        auto put = [&](const std::vector<uint8_t>& bytes) {
            std::ofstream out(FDir + "t.jnl", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        };
        // Damaged journals: a clear error, the files left as they are, the journal kept.
        std::vector<uint8_t> flipped = journal;
        flipped[flipped.size() / 2] ^= 0x10;
        std::vector<uint8_t> cut(journal.begin(), journal.begin() + journal.size() * 2 / 3);
        for (const auto& bad : {flipped, cut}) {
            put(bad);
            ExpectCode(TARN_HEADERCORRUPT, [&] { Count(FDb, "t"); });
            EXPECT_EQ(ReadAll(FDir + "t.dat"), hotDat);
            EXPECT_EQ(ReadAll(FDir + "t.idx"), hotIdx);
            EXPECT_TRUE(std::filesystem::exists(FDir + "t.jnl"));
        }
        put(journal);
        // An open that cannot write refuses rather than read a half-written table.
        FDb->SetReadOnly(true);
        ExpectCode(TARN_OSEACCES, [&] { Count(FDb, "t"); });
        FDb->SetReadOnly(false);
        EXPECT_EQ(Count(FDb, "t"), 20);
        EXPECT_FALSE(std::filesystem::exists(FDir + "t.jnl"));
        EXPECT_EQ(ReadAll(FDir + "t.dat"), dat);
        EXPECT_EQ(ReadAll(FDir + "t.idx"), idx);
        VerifyTable("t");
    }
}

// Leaves that stay cached from a bulk commit (whose disk images nobody remembers) change in
// later one-record commits: each commit's journal, as it stands once every unit is written,
// rolls the files back to exactly what they held before it, whether the leaves are packed
// plainly or compressed.
TEST_F(DataCursorJournalTest, CommitsChangingLongCachedLeavesRollBackExactly) {
    namespace pj = platform::journal;
    const std::string rollback = FDir + "rb/";
    std::filesystem::create_directory(rollback);
    TTableJournal::OnStep = [&](const char* step) {
        if (std::strcmp(step, "written") == 0) {
            std::filesystem::copy_file(FDir + "t.jnl", rollback + "t.jnl",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    };
    for (const uint8_t compression : {uint8_t{0}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(compression));
        TDataCursor c(FDb, "t");
        c.CreateTable(People(1024, compression));
        c.OpenCursor(true);
        FDb->StartTrans(false);
        for (int32_t i = 0; i < 2000; ++i) {
            auto r = Row(c, i, "n" + std::to_string(i % 37), i);
            c.AppendRecord(r.data());
        }
        FDb->CommitTrans(false, true, false);
        std::mt19937 rng(compression + 5u);
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            const auto dat = ReadAll(FDir + "t.dat");
            const auto idx = ReadAll(FDir + "t.idx");
            std::filesystem::remove(rollback + "t.jnl");
            FDb->StartTrans(false);
            for (int k = 0; k < 3; ++k) {
                int32_t id = static_cast<int32_t>(rng() % 2000);
                std::vector<uint8_t> probe(r.size());
                c.SetFieldData(1, probe.data(), &id);
                if (!c.Find(false, probe.data(), 0, false, 0, r.data())) {
                    continue;
                }
                if (k == 0) {
                    const std::string name = "m" + std::to_string(rng() % 50);
                    c.SetFieldData(2, r.data(), name.c_str());
                    c.ModifyRecord(r.data());
                } else {
                    c.DeleteRecord();
                }
            }
            FDb->CommitTrans(false, true, false);
            ASSERT_TRUE(std::filesystem::exists(rollback + "t.jnl"));
            for (const char* n : {"t.dat", "t.idx", "t.blb"}) {
                if (std::filesystem::exists(FDir + n)) {
                    std::filesystem::copy_file(FDir + n, rollback + n,
                                               std::filesystem::copy_options::overwrite_existing);
                } else {
                    std::ofstream(rollback + n).close();
                }
            }
            testing::TNoMarkTarget target(
                {rollback + "t.dat", rollback + "t.idx", rollback + "t.blb"});
            ASSERT_EQ(pj::RecoverJournal(rollback + "t.jnl", target, false),
                      pj::TRecoveryOutcome::RolledBack);
            ASSERT_EQ(ReadAll(rollback + "t.dat"), dat);
            ASSERT_EQ(ReadAll(rollback + "t.idx"), idx);
            // The node pages the commit wrote (their counts put into their kept images) are
            // on disk as their Save gives them.
            TIndexFile& index = *c.Table()->Index();
            const auto written = ReadAll(FDir + "t.idx");
            const size_t unit = index.PageSize();
            std::vector<uint8_t> saved(unit);
            for (int32_t n = 1; n <= index.UnitCount(); ++n) {
                auto* page = static_cast<TPage*>(index.FindCached(n));
                if (page == nullptr || page->IsLeaf() || page->Modified()) {
                    continue;
                }
                page->Save(saved.data());
                const size_t at = kIndexFirstPageOffset + (n - 1) * unit;
                ASSERT_LE(at + unit, written.size());
                ASSERT_EQ(std::memcmp(saved.data(), written.data() + at, unit), 0) << n;
            }
        }
        c.CloseCursor();
        c.DeleteTable();
    }
    TTableJournal::OnStep = nullptr;
}

}  // namespace tarn
