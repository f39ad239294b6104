// Index building, random lookups and a full scan in index order over random integer keys,
// beside SQLite doing the same with a table and its indexes (same process, same run).
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync
// (ours does not force flushes, SQLite synchronous=OFF); a rollback journal on both (ours
// journals every flush, SQLite journal_mode=DELETE); 4 KB pages on both; the same 256 MiB cache
// budget (our MaxIndexBufferSize, SQLite cache_size). Building: ours inserts every key into a
// normal index (key, row id) and a primary-key index in one transaction; SQLite fills its table
// (not timed) and creates a normal and a unique index on the key column. Lookups: 100,000
// random keys through the primary key / the unique index. Scan: every row number in key order
// through the normal index. Both sides check counts and checksums.

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"

namespace wrendb {
namespace {

constexpr int32_t kCacheBytes = 256 * 1024 * 1024;
constexpr int32_t kPageSize = 4096;
constexpr int kLookups = 100000;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Distinct keys in random order; key i belongs to row i + 1.
std::vector<int32_t> Keys(int64_t rows) {
    std::vector<int32_t> keys(static_cast<size_t>(rows));
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (int32_t& key : keys) {
        key = key * 7 + 3;
    }
    return keys;
}

TWDBIndex& AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type) {
    std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
    auto& index = static_cast<TWDBIndex&>(*item);
    index.SetName(name);
    index.SetType(type);
    index.Columns().AddColumn(*table.Columns().FindColumn(u"K"));
    auto& added = static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item)));
    added.Validate();
    return added;
}

void BM_Ours(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = Keys(rows);
    double build = 0;
    double lookup = 0;
    double scan = 0;
    for (auto _ : state) {
        testing::StorageFixture files;
        testing::TestCatalog catalog;
        auto owned = catalog.NewTable(u"Bench");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->SetIndexPageSize(kPageSize);
        owned->SetMaxIndexBufferSize(kCacheBytes);
        TWDBBaseTable& table = catalog.AddTable(std::move(owned));
        AddIndex(table, u"ByK", kIndexNormal);
        AddIndex(table, u"PK", kIndexPrimaryKey);
        auto manager = std::make_unique<TWDBTableManager>(
            *files.Engine, &files.Session, files.Engine->FileManager(), files.Database, table);
        manager->Open();
        TWDBIndexManager& indexes = *manager->GetIndexManager();
        TWDBIndexNavigator normal(indexes, 0);
        TWDBIndexNavigator primary(indexes, 1);
        TWDBContainedIndexKeyValues normalKey(1, table.Indexes().Items(0));
        TWDBContainedIndexKeyValues primaryKey(1, table.Indexes().Items(1));

        auto start = Clock::now();
        manager->StartTransaction();
        for (int64_t i = 0; i < rows; ++i) {
            const auto row = static_cast<int32_t>(i + 1);
            normalKey.Item(0)->SetAsInteger(keys[static_cast<size_t>(i)]);
            normalKey.SetKeyRowID(row);
            normal.InsertKey(normalKey, row);
            primaryKey.Item(0)->SetAsInteger(keys[static_cast<size_t>(i)]);
            primary.InsertKey(primaryKey, row);
        }
        manager->Commit(false);
        build = Millis(start);

        start = Clock::now();
        std::mt19937 random(1);
        int64_t found = 0;
        bool restart = false;
        for (int i = 0; i < kLookups; ++i) {
            const auto at = static_cast<size_t>(random() % static_cast<uint32_t>(rows));
            primaryKey.Item(0)->SetAsInteger(keys[at]);
            if (primary.FindRow(primaryKey, 0, false, restart) == 0 &&
                primary.GetCurrentRow() == static_cast<int32_t>(at + 1)) {
                ++found;
            }
        }
        lookup = Millis(start);

        start = Clock::now();
        int64_t count = 0;
        int64_t sum = 0;
        for (bool ok = normal.FirstRow(restart); ok; ok = normal.NextRow(restart)) {
            sum += normal.GetCurrentRow();
            ++count;
        }
        scan = Millis(start);
        if (found != kLookups || count != rows || sum != rows * (rows + 1) / 2) {
            state.SkipWithError("wrong answer");
        }
    }
    state.counters["build_ms"] = build;
    state.counters["lookup_ms"] = lookup;
    state.counters["scan_ms"] = scan;
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

void BM_SQLite(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = Keys(rows);
    double build = 0;
    double lookup = 0;
    double scan = 0;
    for (auto _ : state) {
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        Exec(db,
             "PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; "
             "PRAGMA cache_size=-262144;");
        Exec(db, "CREATE TABLE t (k INTEGER)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t (rowid, k) VALUES (?, ?)", -1, &insert, nullptr);
        for (int64_t i = 0; i < rows; ++i) {
            sqlite3_bind_int64(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, keys[static_cast<size_t>(i)]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");

        auto start = Clock::now();
        Exec(db, "BEGIN");
        Exec(db, "CREATE INDEX byk ON t (k)");
        Exec(db, "CREATE UNIQUE INDEX pk ON t (k)");
        Exec(db, "COMMIT");
        build = Millis(start);

        start = Clock::now();
        sqlite3_stmt* get = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM t INDEXED BY pk WHERE k = ?", -1, &get, nullptr);
        std::mt19937 random(1);
        int64_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            const auto at = static_cast<size_t>(random() % static_cast<uint32_t>(rows));
            sqlite3_bind_int64(get, 1, keys[at]);
            if (sqlite3_step(get) == SQLITE_ROW &&
                sqlite3_column_int64(get, 0) == static_cast<int64_t>(at + 1)) {
                ++found;
            }
            sqlite3_reset(get);
        }
        sqlite3_finalize(get);
        lookup = Millis(start);

        start = Clock::now();
        sqlite3_stmt* all = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM t INDEXED BY byk ORDER BY k", -1, &all, nullptr);
        int64_t count = 0;
        int64_t sum = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            sum += sqlite3_column_int64(all, 0);
            ++count;
        }
        sqlite3_finalize(all);
        scan = Millis(start);
        if (found != kLookups || count != rows || sum != rows * (rows + 1) / 2) {
            state.SkipWithError("wrong answer");
        }
        sqlite3_close(db);
    }
    state.counters["build_ms"] = build;
    state.counters["lookup_ms"] = lookup;
    state.counters["scan_ms"] = scan;
}

BENCHMARK(BM_Ours)
    ->Arg(250000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_SQLite)
    ->Arg(250000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace wrendb

BENCHMARK_MAIN();
