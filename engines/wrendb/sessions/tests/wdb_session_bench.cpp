// The local session's own costs beside SQLite doing the same (same process, same run).
//
// Work: (1) connect, log in, open a database, then `rows` single-row inserts of (K INTEGER)
// in one transaction; (2) `rows / 10` one-row transactions, each committed; (3) `cycles`
// rounds of connect, log in, open, close, disconnect, against SQLite's open, first query
// (SELECT count(*) FROM sqlite_master) and close.
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync
// (ours commits without flushing to disk, SQLite synchronous=OFF); a rollback journal on both
// (ours journals every flush, SQLite journal_mode=DELETE); one prepared INSERT with one
// parameter on both sides (ours prepared through the database the session opened, its
// parameter set and the statement executed per row); one transaction per phase, then one per
// row, on both sides. Both sides check the final row count. Ours defines the database in the
// configuration file at the first connect (one configuration update), as programs define
// theirs. The inserts in one transaction give their wall time (bulk_ms) and the process's CPU
// time (bulk_cpu_ms).

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using Clock = testing::BenchClock;
using testing::CpuMillis;
using testing::Millis;

struct OurSide {
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    std::unique_ptr<testing::TestSession> Session;
    TWDBLocalDatabaseManager* Database = nullptr;

    // The folder in the engine's text type, as a program holds it (SQLite's side opens its
    // path as given, too): converted once, not at every connect.
    void Connect(const std::string& folder) { Connect(platform::text::U16(folder)); }
    void Connect(const std::u16string& folder) {
        Session = std::make_unique<testing::TestSession>(*Engine);
        Session->Settings().SetConfigPath(folder);
        Session->Connect(u"bench:1", u"Bench", u"");
        Session->Login(u"Administrator", u"Kp7Wornbex");
        auto* entry = static_cast<TWDBDatabaseContainer*>(
            Session->Config().Databases().FindByName(u"d", false));
        if (entry == nullptr) {
            // Defined in the configuration file once, as a program's databases are.
            Session->ConfigManager()->BeginUpdate();
            std::unique_ptr<TWDBConfigObject> item = Session->Config().Databases().NewItem();
            item->SetName(u"d");
            static_cast<TWDBDatabaseContainer&>(*item).SetPath(folder + u"/d");
            Session->Config().Databases().Add(std::move(item));
            Session->ConfigManager()->EndUpdate();
        }
        Database = &Session->OpenDatabaseEx(u"d", 1);
    }
    void Disconnect() {
        Database->CloseDatabase(false);
        Session->Disconnect();
        Session.reset();
    }
    void CreateTable() {
        TWDBCatalog& catalog = Database->Catalog();
        Database->CatalogManager().BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(u"t");
        table.SetTableNumber(catalog.GetFreeTableNumber());
        table.AddRowIDColumn();
        table.AddColumn(u"K", TWDBDataType::Integer);
        catalog.DefaultSchema().BaseTables().Add(std::move(item));
        Database->CatalogManager().EndUpdate();
    }
};

void BM_OursInserts(benchmark::State& state) {
    const int64_t rows = state.range(0);
    double bulk = 0;
    double bulkCpu = 0;
    double single = 0;
    for (auto _ : state) {
        testing::TempFolder folder;
        OurSide ours;
        const Clock::time_point start = Clock::now();
        const double cpu = CpuMillis();
        ours.Connect(folder.Path());
        ours.CreateTable();
        std::unique_ptr<TWDBLocalStatementManager> insert(
            static_cast<TWDBLocalStatementManager*>(
                ours.Database->PrepareStatement(u"INSERT INTO t (K) VALUES (?)")));
        TWDBParamValue& value = insert->Params().Param(0);
        ours.Database->StartTransaction({}, -1);
        for (int64_t k = 1; k <= rows; ++k) {
            value.SetAsInteger(static_cast<int32_t>(k));
            std::unique_ptr<TWDBCursor> none(insert->Execute());
        }
        ours.Database->CommitTransaction(false, false);
        bulk = Millis(start);
        bulkCpu = CpuMillis() - cpu;
        const Clock::time_point second = Clock::now();
        for (int64_t k = rows + 1; k <= rows + rows / 10; ++k) {
            ours.Database->StartTransaction({}, -1);
            value.SetAsInteger(static_cast<int32_t>(k));
            std::unique_ptr<TWDBCursor> none(insert->Execute());
            ours.Database->CommitTransaction(false, false);
        }
        single = Millis(second);
        insert.reset();
        TWDBBaseTableManager& table = ours.Database->OpenBaseTableManager(u"", u"t", false);
        if (table.RowNavigator().GetRowCount() != rows + rows / 10) {
            state.SkipWithError("wrong answer");
        }
        ours.Disconnect();
    }
    state.counters["bulk_ms"] = bulk;
    state.counters["bulk_cpu_ms"] = bulkCpu;
    state.counters["commits_ms"] = single;
}

sqlite3* OpenSQLite(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;", nullptr, nullptr,
                 nullptr);
    return db;
}

void BM_SQLiteInserts(benchmark::State& state) {
    const int64_t rows = state.range(0);
    double bulk = 0;
    double bulkCpu = 0;
    double single = 0;
    for (auto _ : state) {
        testing::TempFolder folder;
        const Clock::time_point start = Clock::now();
        const double cpu = CpuMillis();
        sqlite3* db = OpenSQLite(folder.Path() + "/d.db");
        sqlite3_exec(db, "CREATE TABLE t (K INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t (K) VALUES (?)", -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int64_t k = 1; k <= rows; ++k) {
            sqlite3_bind_int64(insert, 1, k);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        bulk = Millis(start);
        bulkCpu = CpuMillis() - cpu;
        const Clock::time_point second = Clock::now();
        for (int64_t k = rows + 1; k <= rows + rows / 10; ++k) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_bind_int64(insert, 1, k);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        single = Millis(second);
        sqlite3_finalize(insert);
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
        sqlite3_step(count);
        if (sqlite3_column_int64(count, 0) != rows + rows / 10) {
            state.SkipWithError("wrong answer");
        }
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
    state.counters["bulk_ms"] = bulk;
    state.counters["bulk_cpu_ms"] = bulkCpu;
    state.counters["commits_ms"] = single;
}

void BM_OursCycles(benchmark::State& state) {
    const int64_t cycles = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder;
        {
            OurSide first;
            first.Connect(folder.Path());
            first.Disconnect();
        }
        OurSide ours;
        const std::u16string path = platform::text::U16(folder.Path());
        state.ResumeTiming();
        for (int64_t i = 0; i < cycles; ++i) {
            ours.Connect(path);
            ours.Disconnect();
        }
    }
}

void BM_SQLiteCycles(benchmark::State& state) {
    const int64_t cycles = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder;
        const std::string path = folder.Path() + "/d.db";
        sqlite3_close(OpenSQLite(path));
        state.ResumeTiming();
        for (int64_t i = 0; i < cycles; ++i) {
            sqlite3* db = OpenSQLite(path);
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
    }
}

BENCHMARK(BM_OursInserts)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_SQLiteInserts)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_OursCycles)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SQLiteCycles)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace wrendb

BENCHMARK_MAIN();
