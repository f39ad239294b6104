// Rows of about 100 bytes: inserted in one table transaction, read back in physical order and
// read at random, beside SQLite doing the same on a rowid table (same process, same run).
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync on
// either side (ours does not force flushes, SQLite synchronous=OFF) and a rollback journal on
// both (ours journals every flush, SQLite journal_mode=DELETE); one transaction for the bulk
// insert on both sides; the same cache budget, large enough for the whole table (ours: the
// table's MaxRowBufferSize and SQLite cache_size are both 256 MiB). Each side checks the count and
// a checksum of what it read.

#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

// The cache budget of both sides: 256 MiB.
constexpr int32_t kCacheBytes = 256 * 1024 * 1024;

// The text of row i: 35 characters.
std::u16string RowText(int64_t i) {
    std::u16string text = u"row text number ";
    text += platform::text::U16(std::to_string(i));
    text.resize(35, u'.');
    return text;
}

struct OurTable {
    testing::StorageFixture Files;
    testing::TestCatalog Catalog;
    TWDBBaseTable* Table = nullptr;
    std::unique_ptr<TWDBTableManager> Manager;

    OurTable() {
        auto owned = Catalog.NewTable(u"Bench");
        owned->AddRowIDColumn();
        owned->AddColumn(u"N", TWDBDataType::BigInt);
        owned->AddColumn(u"V", TWDBDataType::Char, 35);
        owned->SetMaxRowBufferSize(kCacheBytes);
        Table = &Catalog.AddTable(std::move(owned));
        Manager = std::make_unique<TWDBTableManager>(
            *Files.Engine, &Files.Session, Files.Engine->FileManager(), Files.Database, *Table);
        Manager->Open();
    }
};

void OursInsert(OurTable& ours, int64_t rows) {
    TWDBRowsetManager& file = *ours.Manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(file);
    auto buffer = file.CreateRowBuffer();
    TWDBRowsetRowValues values(*ours.Manager, false);
    values.SetRow(buffer.get());
    ours.Manager->StartTransaction();
    int32_t number = 0;
    int32_t counter = 0;
    for (int64_t i = 1; i <= rows; ++i) {
        values.SetAllNull();
        values.RowValue(0).SetAsInteger(file.NextRowID());
        values.RowValue(1).SetAsLargeInt(i);
        values.RowValue(2).SetAsString(RowText(i));
        navigator.InsertRow(file.NextVersion(), values, number, counter);
    }
    ours.Manager->Commit(false);
}

void BM_Ours(benchmark::State& state) {
    const int64_t rows = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        OurTable ours;
        state.ResumeTiming();
        OursInsert(ours, rows);
        // Physical order.
        TWDBRowsetNavigator navigator(*ours.Manager->GetRowsetManager());
        bool restart = false;
        int64_t sum = 0;
        int64_t count = 0;
        if (navigator.FirstRow(restart)) {
            do {
                sum += navigator.CurrentValues().RowValue(1).GetAsLargeInt();
                ++count;
            } while (navigator.NextRow(restart));
        }
        // Random rows.
        std::mt19937 random(1);
        int64_t randomSum = 0;
        for (int i = 0; i < 100000; ++i) {
            const auto row = static_cast<int32_t>(random() % rows) + 1;
            navigator.SetToRow(row, kNavigateForward, restart);
            randomSum += navigator.CurrentValues().RowValue(1).GetAsLargeInt();
        }
        if (count != rows || sum != rows * (rows + 1) / 2 || randomSum <= 0) {
            state.SkipWithError("wrong answer");
        }
        state.PauseTiming();
        ours.Manager.reset();
        state.ResumeTiming();
    }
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
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-262144;");
        Exec(db, "CREATE TABLE t (n INTEGER, v TEXT)");
        state.ResumeTiming();
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t (rowid, n, v) VALUES (?, ?, ?)", -1, &insert,
                           nullptr);
        for (int64_t i = 1; i <= rows; ++i) {
            const std::string text = platform::text::U8(RowText(i));
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int64(insert, 2, i);
            sqlite3_bind_text(insert, 3, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(db, "SELECT n, v FROM t ORDER BY rowid", -1, &scan, nullptr);
        int64_t sum = 0;
        int64_t count = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            sum += sqlite3_column_int64(scan, 0);
            ++count;
        }
        sqlite3_finalize(scan);
        sqlite3_stmt* get = nullptr;
        sqlite3_prepare_v2(db, "SELECT n FROM t WHERE rowid = ?", -1, &get, nullptr);
        std::mt19937 random(1);
        int64_t randomSum = 0;
        for (int i = 0; i < 100000; ++i) {
            sqlite3_bind_int64(get, 1, static_cast<int64_t>(random() % rows) + 1);
            if (sqlite3_step(get) == SQLITE_ROW) {
                randomSum += sqlite3_column_int64(get, 0);
            }
            sqlite3_reset(get);
        }
        sqlite3_finalize(get);
        if (count != rows || sum != rows * (rows + 1) / 2 || randomSum <= 0) {
            state.SkipWithError("wrong answer");
        }
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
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
