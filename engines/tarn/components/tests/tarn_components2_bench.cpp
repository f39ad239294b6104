// The Tarn table and query components beside SQLite doing the same work in one run, over a table
// of N rows (an integer key with a primary index, an integer value, a 20-character name).
// "Update" runs one prepared UPDATE rows SET v = v + 1 WHERE k = :k 100,000 times with random
// keys in one transaction: through TTarnQuery (Prepare held, the key set with ParamByName, so
// that every run binds through the parameter descriptors) and through SQLite's prepared
// statement. "Find" searches 100,000 random keys through TTarnTable::FindKey and reads the
// value, and runs SQLite's prepared SELECT v FROM rows WHERE k = ?. Both sides: real files in one
// temporary folder, 16 MB of page cache (Tarn: 8 MB records, 8 MB index pages, so that its
// 6.4 MB of records fit as SQLite's whole file fits its 16 MB), no fsync
// (SQLite synchronous=OFF, rollback journal), shared opens (SQLite's normal locking); the
// update runs a second time with the table opened exclusively (UPDATE rows EXCLUSIVE) against
// SQLite's exclusive locking mode on a connection of its own. Both
// sides use the same key sequence and fold the rows changed and the values read into checksums
// that must agree. N is 100,000 unless QVN_BENCH_RECORDS says otherwise; QVN_BENCH_OPERATIONS
// sets the 100,000 operations.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_query.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tarn_table.h"
#include "engines/tarn/components/tests/components_bench_support.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/data/field.h"

namespace tarn {
namespace {

int32_t EnvCount(const char* name, int32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(100, std::atoi(text)) : fallback;
}

int32_t RowCount() {
    return EnvCount("QVN_BENCH_RECORDS", 100000);
}

int32_t OperationCount() {
    return EnvCount("QVN_BENCH_OPERATIONS", 100000);
}

// The same random keys for both sides.
std::vector<int32_t> Keys(int32_t rows, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> pick(0, rows - 1);
    std::vector<int32_t> keys(static_cast<size_t>(OperationCount()));
    for (int32_t& k : keys) {
        k = pick(random);
    }
    return keys;
}

struct TWorld : testing::TBenchDatabase {
    sqlite3* Lite = nullptr;
    int32_t Rows = RowCount();
    uint64_t TarnUpdates = 0, LiteUpdates = 0, TarnFound = 0, LiteFound = 0;
    uint64_t TarnFoundRows = 0, LiteFoundRows = 0;

    TWorld() : TBenchDatabase("tarn_components2_bench", 8 << 20, 8 << 20) { Fill(); }
    ~TWorld() { sqlite3_close(Lite); }

    std::unique_ptr<TTarnTable> Table() {
        auto table = std::make_unique<TTarnTable>();
        table->SetSessionName(u"Bench");
        table->SetDatabaseName(u"bench");
        table->SetTableName(u"rows");
        return table;
    }

    void Fill() {
        auto table = Table();
        table->TableFieldDefs().Add({.Name = u"k", .DataType = platform::TFieldType::ftInteger});
        table->TableFieldDefs().Add({.Name = u"v", .DataType = platform::TFieldType::ftInteger});
        table->TableFieldDefs().Add(
            {.Name = u"name", .DataType = platform::TFieldType::ftString, .Size = 20});
        table->IndexDefs().Add(u"", u"k",
                               platform::TIndexOptions{platform::TIndexOption::ixPrimary,
                                                       platform::TIndexOption::ixUnique});
        table->CreateTable({});
        table->SetExclusive(true);
        table->Open();
        platform::TField* k = table->FieldByName(u"k");
        platform::TField* v = table->FieldByName(u"v");
        platform::TField* name = table->FieldByName(u"name");

        sqlite3_open((Dir + "/lite.db").c_str(), &Lite);
        sqlite3_exec(Lite,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; "
                     "PRAGMA cache_size=-16000;"
                     "CREATE TABLE rows(k INTEGER PRIMARY KEY, v INTEGER, name TEXT); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO rows VALUES (?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < Rows; ++i) {
            const std::string n = "row-" + std::to_string(i);
            table->Append();
            k->SetAsInteger(i);
            v->SetAsInteger(i % 1000);
            name->SetAsString(AnsiToWide(n));
            table->Post();
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, i % 1000);
            sqlite3_bind_text(insert, 3, n.c_str(), int(n.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(Lite, "COMMIT;", nullptr, nullptr, nullptr);
        table->Close();
    }
};

TWorld& World() {
    static TWorld world;
    return world;
}

// Every run reports the same counters (the CSV output needs one set of columns): the rows
// changed or found, and the checksum of what was read (the rows changed, for an update).
void Report(benchmark::State& state, uint64_t rows, uint64_t checksum) {
    state.counters["rows"] = double(rows);
    state.counters["checksum"] = double(checksum % 1000000007);
}

// `exclusive`: the statement opens its table exclusively (UPDATE rows EXCLUSIVE), against
// SQLite's exclusive locking mode; no record locks are taken then.
void TarnQueryUpdate(benchmark::State& state, bool exclusive) {
    TWorld& w = World();
    const std::vector<int32_t> keys = Keys(w.Rows, 7);
    for (auto _ : state) {
        TTarnQuery query;
        query.SetSessionName(u"Bench");
        query.SetDatabaseName(u"bench");
        query.SetSQL(exclusive ? u"UPDATE rows EXCLUSIVE SET v = v + 1 WHERE k = :k"
                               : u"UPDATE rows SET v = v + 1 WHERE k = :k");
        query.Prepare();
        TTarnParam& key = query.ParamByName(u"k");
        w.Database->StartTransaction();
        for (int32_t k : keys) {
            key.SetAsInteger(k);
            query.ExecSQL();
            w.TarnUpdates += uint64_t(query.RowsAffected());
        }
        // Commit's default forces the table's files to disk; SQLite's side runs
        // synchronous=OFF, so ours commits without the forced flush.
        w.Database->Commit(false);
        query.UnPrepare();
    }
    Report(state, w.TarnUpdates, w.TarnUpdates);
}

void BM_TarnQueryUpdate(benchmark::State& state) {
    TarnQueryUpdate(state, false);
}

void SQLiteUpdate(benchmark::State& state, sqlite3* lite) {
    TWorld& w = World();
    const std::vector<int32_t> keys = Keys(w.Rows, 7);
    for (auto _ : state) {
        sqlite3_exec(lite, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(lite, "UPDATE rows SET v = v + 1 WHERE k = ?", -1, &update, nullptr);
        for (int32_t k : keys) {
            sqlite3_bind_int(update, 1, k);
            sqlite3_step(update);
            sqlite3_reset(update);
            w.LiteUpdates += uint64_t(sqlite3_changes(lite));
        }
        sqlite3_finalize(update);
        sqlite3_exec(lite, "COMMIT;", nullptr, nullptr, nullptr);
    }
    Report(state, w.LiteUpdates, w.LiteUpdates);
}

void BM_SQLiteUpdate(benchmark::State& state) {
    SQLiteUpdate(state, World().Lite);
}

void BM_TarnQueryUpdateExclusive(benchmark::State& state) {
    TarnQueryUpdate(state, true);
}

// A connection of its own in exclusive locking mode, closed (and its lock released) at the end.
void BM_SQLiteUpdateExclusive(benchmark::State& state) {
    TWorld& w = World();
    sqlite3* lite = nullptr;
    sqlite3_open((w.Dir + "/lite.db").c_str(), &lite);
    sqlite3_exec(lite,
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; PRAGMA cache_size=-16000; "
                 "PRAGMA locking_mode=EXCLUSIVE;",
                 nullptr, nullptr, nullptr);
    SQLiteUpdate(state, lite);
    sqlite3_close(lite);
}

void BM_TarnFindKey(benchmark::State& state) {
    TWorld& w = World();
    const std::vector<int32_t> keys = Keys(w.Rows, 11);
    for (auto _ : state) {
        auto table = w.Table();
        table->Open();
        platform::TField* v = table->FieldByName(u"v");
        uint64_t sum = 0, found = 0;
        for (int32_t k : keys) {
            if (table->FindKey({platform::Variant(k)})) {
                sum = sum * 31 + uint64_t(v->AsInteger());
                ++found;
            }
        }
        w.TarnFound = sum;
        w.TarnFoundRows = found;
        table->Close();
    }
    Report(state, w.TarnFoundRows, w.TarnFound);
}

void BM_SQLiteSelect(benchmark::State& state) {
    TWorld& w = World();
    const std::vector<int32_t> keys = Keys(w.Rows, 11);
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(w.Lite, "SELECT v FROM rows WHERE k = ?", -1, &select, nullptr);
        uint64_t sum = 0, found = 0;
        for (int32_t k : keys) {
            sqlite3_bind_int(select, 1, k);
            if (sqlite3_step(select) == SQLITE_ROW) {
                sum = sum * 31 + uint64_t(sqlite3_column_int(select, 0));
                ++found;
            }
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        w.LiteFound = sum;
        w.LiteFoundRows = found;
    }
    Report(state, w.LiteFoundRows, w.LiteFound);
}

BENCHMARK(BM_TarnQueryUpdate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteUpdate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TarnQueryUpdateExclusive)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteUpdateExclusive)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TarnFindKey)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteSelect)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tarn

BENCHMARK_MAIN();
