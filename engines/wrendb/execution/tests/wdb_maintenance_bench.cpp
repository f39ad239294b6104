// Table maintenance beside SQLite doing the same to a one-table database (same process, same
// run): OPTIMIZE beside VACUUM, VERIFY beside PRAGMA integrity_check, and REPAIR rebuilding
// every index beside REINDEX.
//
// Data: t (K INTEGER, A INTEGER, B INTEGER, S CHAR(84)) of `rows` rows of about 100 bytes,
// inserted in random key order in one transaction (not timed); a primary key on K and indexes
// on A and on B. Timed, in this order: VERIFY (every row's constraints and index keys) beside
// integrity_check; OPTIMIZE (the rows rewritten in key order into new files, switched in) beside
// VACUUM; then the three indexes are emptied on our side (not timed) and REPAIR (the files
// copied, checked, the indexes that miss keys rebuilt, switched in) runs beside REINDEX, which
// rebuilds SQLite's three indexes. Both sides check the row count and key sum through the
// primary key and the row count through each other index afterwards, and that the checks found
// nothing wrong before the repair. Each step reports its wall time (<step>_ms) and the process's
// CPU time (<step>_cpu_ms).
//
// Settings (like with like): real files in a fresh temporary folder; no fsync (ours writes
// without flushing to disk, SQLite synchronous=OFF); a rollback journal (SQLite
// journal_mode=DELETE); 4 KB pages; 64 MiB of cache on both (ours: 32 MiB of row and 32 MiB of
// index cache, SQLite cache_size; a work copy has the same again while it is built); the table
// held exclusively (SQLite locking_mode=EXCLUSIVE). SQLite's key is INT PRIMARY KEY, a separate
// index beside the row id, as ours. The row counts come from WDB_MAINTENANCE_BENCH_ROWS
// (comma-separated; default 100000,400000); WDB_MAINTENANCE_BENCH_STEPS names the timed steps to
// run (comma-separated among verify, optimize, repair; default all three), so a long run at a
// large size can time one step alone. With WDB_MAINTENANCE_BENCH_PERF_CONTROL naming the
// control FIFO of a `perf record -D -1 --control=fifo:<path>`, our timed steps are profiled
// alone (perf is enabled around each and disabled after it).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

constexpr int32_t kCacheBytes = 32 * 1024 * 1024;
constexpr int32_t kPageSize = 4096;
constexpr int32_t kTextLength = 84;

using Clock = testing::BenchClock;
using testing::CpuMillis;
using testing::Keys;
using testing::Millis;

int32_t AOf(int32_t k) {
    return static_cast<int32_t>(int64_t{k} * 7919 % 100003);
}
int32_t BOf(int32_t k) {
    return k % 1000;
}
std::string SOf(int32_t k) {
    std::string text = "row " + std::to_string(k) + " ";
    text.resize(kTextLength, static_cast<char>('a' + k % 26));
    return text;
}

// What each side must find after every step: rows and key sum through the key, rows through
// each other index.
struct TCheck {
    int64_t Rows = 0;
    int64_t KeySum = 0;
    int64_t ARows = 0;
    int64_t BRows = 0;
    bool operator==(const TCheck&) const = default;
};

TCheck Expected(int64_t rows) {
    return {rows, rows * (rows + 1) / 2, rows, rows};
}

// Whether WDB_MAINTENANCE_BENCH_STEPS asks for the step (all steps when it is unset or empty).
bool Timed(std::string_view step) {
    const char* steps = std::getenv("WDB_MAINTENANCE_BENCH_STEPS");
    if (steps == nullptr || *steps == '\0') {
        return true;
    }
    std::string_view rest = steps;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == step) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

// Enables or disables a waiting `perf record` (WDB_MAINTENANCE_BENCH_PERF_CONTROL).
void Profile(bool on) {
    if (const char* path = std::getenv("WDB_MAINTENANCE_BENCH_PERF_CONTROL")) {
        std::ofstream(path) << (on ? "enable\n" : "disable\n") << std::flush;
    }
}

void Report(benchmark::State& state, const std::map<std::string, double>& millis) {
    for (const auto& [name, value] : millis) {
        state.counters[name + "_ms"] = value;
    }
}

// ---- Ours ----

TCheck Walk(TWDBBaseTableManager& table) {
    // Held exclusively, as the maintenance runs hold it: a row read that misses the cache need
    // not look at the file headers first (the walk is not timed; this only shortens the run).
    const uint8_t saved = table.LockState();
    table.SetLockState(static_cast<uint8_t>(saved | LockStateBit(kLockTypeExclusive)));
    struct TRestore {
        TWDBBaseTableManager& Table;
        uint8_t Saved;
        ~TRestore() { Table.SetLockState(Saved); }
    } restore{table, saved};
    TCheck check;
    TWDBBaseTableManager::TWDBNewRow row = table.NewRow();
    for (bool ok = table.FirstIndexRow(*row.Values, 0); ok;
         ok = table.NextIndexRow(*row.Values, 0)) {
        ++check.Rows;
        check.KeySum += row.Values->Item(1)->GetAsInteger();
    }
    for (bool ok = table.FirstIndexRow(*row.Values, 1); ok;
         ok = table.NextIndexRow(*row.Values, 1)) {
        ++check.ARows;
    }
    for (bool ok = table.FirstIndexRow(*row.Values, 2); ok;
         ok = table.NextIndexRow(*row.Values, 2)) {
        ++check.BRows;
    }
    return check;
}

void BM_OursMaintenance(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = Keys(rows);
    std::map<std::string, double> millis;
    for (auto _ : state) {
        testing::StorageFixture files;
        testing::TestCatalog catalog;
        auto owned = catalog.NewTable(u"t");
        owned->AddRowIDColumn();
        owned->SetIndexPageSize(kPageSize);
        owned->SetMaxIndexBufferSize(kCacheBytes);
        owned->SetMaxRowBufferSize(kCacheBytes);
        for (std::u16string_view column : {u"K", u"A", u"B"}) {
            owned->AddColumn(column, TWDBDataType::Integer);
        }
        owned->AddColumn(u"S", TWDBDataType::Char, kTextLength);
        TWDBBaseTable& definition = catalog.AddTable(std::move(owned));
        testing::AddKey(definition, u"pk", kConstraintPrimaryKey,
                        testing::AddIndex(definition, u"PK", kIndexPrimaryKey, u"K"), u"K");
        testing::AddIndex(definition, u"ByA", kIndexNormal, u"A");
        testing::AddIndex(definition, u"ByB", kIndexNormal, u"B");
        // Held exclusively, as the database holds a table it maintains (no lock manager here).
        definition.SetLockState(kLockTypeExclusive);

        TWDBBaseTableManager table(*files.Engine, &files.Session, files.Engine->FileManager(),
                                   files.Database, definition);
        table.Open();
        {
            TWDBBaseTableManager::TWDBNewRow row = table.NewRow();
            int32_t number = 0, version = 0, identity = 0;
            table.StartTransaction();
            for (const int32_t k : keys) {
                row.Values->SetAllNull();
                row.Values->RowValue(1).SetAsInteger(k);
                row.Values->RowValue(2).SetAsInteger(AOf(k));
                row.Values->RowValue(3).SetAsInteger(BOf(k));
                row.Values->RowValue(4).SetAsString(platform::text::U16(SOf(k)));
                row.Values->SetModified(true);
                table.InsertRowData(*row.Values, number, false, version, identity);
            }
            table.Commit(false);
        }

        TWDBTableMaintenance maintenance(table);
        Clock::time_point start;
        double cpu = 0;
        if (Timed("verify")) {
            start = Clock::now();
            cpu = CpuMillis();
            Profile(true);
            const bool verified = maintenance.VerifyTable(false);
            Profile(false);
            millis["verify"] = Millis(start);
            millis["verify_cpu"] = CpuMillis() - cpu;
            if (!verified || maintenance.ErrorsFound()) {
                state.SkipWithError("VERIFY failed or found errors in a sound table");
                return;
            }
        }

        if (Timed("optimize")) {
            start = Clock::now();
            cpu = CpuMillis();
            Profile(true);
            const bool optimized = maintenance.OptimizeTable({});
            Profile(false);
            millis["optimize"] = Millis(start);
            millis["optimize_cpu"] = CpuMillis() - cpu;
            if (!optimized || !(Walk(table) == Expected(rows))) {
                state.SkipWithError("wrong answer after OPTIMIZE");
                return;
            }
        }

        if (!Timed("repair")) {
            table.Close();
            continue;
        }
        for (int32_t position = 0; position < 3; ++position) {
            table.EmptyIndex(position);
        }
        table.Flush(false);
        if (!(Walk(table) == TCheck{})) {
            state.SkipWithError("the indexes were not emptied");
            return;
        }
        start = Clock::now();
        cpu = CpuMillis();
        Profile(true);
        const bool repaired = maintenance.RepairTable(false);
        Profile(false);
        millis["repair"] = Millis(start);
        millis["repair_cpu"] = CpuMillis() - cpu;
        if (!repaired || !maintenance.ErrorsFound() || !(Walk(table) == Expected(rows))) {
            state.SkipWithError("wrong answer after REPAIR");
            return;
        }
        table.Close();
    }
    Report(state, millis);
}

// ---- SQLite ----

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// The first column of every row of a query, as text, joined by newlines.
std::string Text(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::string text;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        text += (text.empty() ? "" : "\n");
        text += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return text;
}

int64_t Number(sqlite3* db, const char* sql) {
    return std::stoll(Text(db, sql));
}

TCheck Walk(sqlite3* db) {
    return {Number(db, "SELECT count(*) FROM t INDEXED BY sqlite_autoindex_t_1"),
            Number(db, "SELECT sum(K) FROM t INDEXED BY sqlite_autoindex_t_1"),
            Number(db, "SELECT count(*) FROM t INDEXED BY ByA WHERE A >= 0"),
            Number(db, "SELECT count(*) FROM t INDEXED BY ByB WHERE B >= 0")};
}

void BM_SQLiteMaintenance(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = Keys(rows);
    std::map<std::string, double> millis;
    for (auto _ : state) {
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/d.db").c_str(), &db);
        Exec(db,
             "PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; "
             "PRAGMA cache_size=-65536; PRAGMA locking_mode=EXCLUSIVE;");
        Exec(db,
             "CREATE TABLE t (K INT PRIMARY KEY, A INTEGER, B INTEGER, S CHAR(84)); "
             "CREATE INDEX ByA ON t (A); CREATE INDEX ByB ON t (B)");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t (K, A, B, S) VALUES (?, ?, ?, ?)", -1, &insert,
                           nullptr);
        Exec(db, "BEGIN");
        for (const int32_t k : keys) {
            const std::string text = SOf(k);
            sqlite3_bind_int64(insert, 1, k);
            sqlite3_bind_int64(insert, 2, AOf(k));
            sqlite3_bind_int64(insert, 3, BOf(k));
            sqlite3_bind_text(insert, 4, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(insert);

        Clock::time_point start;
        double cpu = 0;
        if (Timed("verify")) {
            start = Clock::now();
            cpu = CpuMillis();
            const std::string verdict = Text(db, "PRAGMA integrity_check");
            millis["verify"] = Millis(start);
            millis["verify_cpu"] = CpuMillis() - cpu;
            if (verdict != "ok") {
                state.SkipWithError("integrity_check found errors in a sound table");
                return;
            }
        }

        if (Timed("optimize")) {
            start = Clock::now();
            cpu = CpuMillis();
            Exec(db, "VACUUM");
            millis["optimize"] = Millis(start);
            millis["optimize_cpu"] = CpuMillis() - cpu;
            if (!(Walk(db) == Expected(rows))) {
                state.SkipWithError("wrong answer after VACUUM");
                return;
            }
        }

        if (!Timed("repair")) {
            sqlite3_close(db);
            continue;
        }
        start = Clock::now();
        cpu = CpuMillis();
        Exec(db, "REINDEX t");
        millis["repair"] = Millis(start);
        millis["repair_cpu"] = CpuMillis() - cpu;
        if (!(Walk(db) == Expected(rows))) {
            state.SkipWithError("wrong answer after REINDEX");
            return;
        }
        sqlite3_close(db);
    }
    Report(state, millis);
}

}  // namespace
}  // namespace wrendb

int main(int argc, char** argv) {
    using namespace wrendb;
    // SQLite first at each size.
    wrendb::testing::RegisterSideBySide(
        wrendb::testing::BenchRowCounts("WDB_MAINTENANCE_BENCH_ROWS", "100000,400000"),
        "BM_SQLiteMaintenance", &BM_SQLiteMaintenance, "BM_OursMaintenance", &BM_OursMaintenance);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
