// ALTER TABLE ... ADD COLUMN with a DEFAULT and CREATE INDEX, run as SQL through a local
// session, beside SQLite doing the same work (same process, same run).
//
// Work: a table (K INTEGER, V INTEGER) of `rows` rows, V spread over the keys, filled in one
// transaction (not timed); then ADD COLUMN C INTEGER DEFAULT 7, every row getting 7. SQLite's
// own ADD COLUMN rewrites only the schema, so it rebuilds the table the way a table whose rows
// must change is rebuilt there: a new table, INSERT ... SELECT, DROP, RENAME, in one
// transaction.
//
// CREATE INDEX: over the same filled table, CREATE INDEX iv ON t (V) on both sides; both check
// that the index holds every row in ascending V.
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync
// (SQLite synchronous=OFF); a rollback journal on both (SQLite journal_mode=DELETE); 128 MiB of
// cache on SQLite, ours its page caches' defaults; ours holds the table exclusively while it
// rebuilds it, SQLite its normal locking inside one transaction. Both check the row count and
// the sum of C (7 x rows) after the alteration. Each statement reports its wall time and the
// process's CPU time while it runs (alter_cpu_ms, index_cpu_ms).
//
// With WDB_TABLE_DEFINITION_BENCH_PERF_CONTROL naming the control FIFO of a
// `perf record -D -1 --control=fifo:<path>`, our statements are profiled alone.

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

int32_t SpreadValue(int64_t k, int64_t rows) {
    return static_cast<int32_t>((k * 7919) % rows);
}

struct OurSide {
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    std::unique_ptr<testing::TestSession> Session;
    TWDBLocalDatabaseManager* Database = nullptr;

    explicit OurSide(const std::string& folder) {
        Session = std::make_unique<testing::TestSession>(*Engine);
        Session->Settings().SetConfigPath(platform::text::U16(folder));
        Session->Connect(u"bench:1", u"Bench", u"");
        Session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        std::unique_ptr<TWDBConfigObject> item = Session->Config().Databases().NewItem();
        item->SetName(u"d");
        static_cast<TWDBDatabaseContainer&>(*item).SetPath(platform::text::U16(folder) + u"/d");
        Session->Config().Databases().Add(std::move(item));
        Database = &Session->OpenDatabaseEx(u"d", 1);
    }
    ~OurSide() {
        Database->CloseDatabase(true);
        Session->Disconnect();
    }
    void Run(std::u16string_view sql) {
        std::unique_ptr<TWDBLocalStatementManager> statement(
            static_cast<TWDBLocalStatementManager*>(Database->PrepareStatement(sql)));
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
    }
    void Fill(int64_t rows) {
        Run(u"CREATE TABLE t (K INTEGER, V INTEGER)");
        TWDBBaseTableManager& table = Database->OpenBaseTableManager(u"", u"t", false);
        auto row = table.NewRow();
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        Database->StartTransaction({}, -1);
        for (int64_t k = 1; k <= rows; ++k) {
            row.Values->RowValue(1).SetAsInteger(static_cast<int32_t>(k));
            row.Values->RowValue(1).SetModified(true);
            row.Values->RowValue(2).SetAsInteger(SpreadValue(k, rows));
            row.Values->RowValue(2).SetModified(true);
            table.InsertRowData(*row.Values, number, false, version, identity);
        }
        Database->CommitTransaction(false, false);
        table.Close(false, true, true);
    }
    // Rows and the sum of column 3 (C).
    std::pair<int64_t, int64_t> CountAndSum() {
        TWDBBaseTableManager& table = Database->OpenBaseTableManager(u"", u"t", false);
        TWDBRowsetNavigator& rows = table.RowNavigator();
        bool restart = false;
        int64_t count = 0;
        int64_t sum = 0;
        for (bool found = rows.FirstRow(restart); found; found = rows.NextRow(restart)) {
            ++count;
            sum += rows.CurrentValues().RowValue(3).GetAsInteger();
        }
        table.Close(false, true, true);
        return {count, sum};
    }
    // Rows through index name, and whether V ascends in them.
    std::pair<int64_t, bool> IndexRows(std::u16string_view name) {
        TWDBBaseTableManager& table = Database->OpenBaseTableManager(u"", u"t", false);
        const int32_t position = table.BaseTable()->Indexes().FindByName(name, true)->Index();
        auto row = table.NewRow();
        int64_t count = 0;
        bool ascending = true;
        int32_t last = INT32_MIN;
        for (bool found = table.FirstIndexRow(*row.Values, position); found;
             found = table.NextIndexRow(*row.Values, position)) {
            ++count;
            const int32_t v = row.Values->RowValue(2).GetAsInteger();
            ascending = ascending && v >= last;
            last = v;
        }
        table.Close(false, true, true);
        return {count, ascending};
    }
};

// Enables or disables a waiting `perf record` (WDB_TABLE_DEFINITION_BENCH_PERF_CONTROL).
void Profile(bool on) {
    if (const char* path = std::getenv("WDB_TABLE_DEFINITION_BENCH_PERF_CONTROL")) {
        std::ofstream(path) << (on ? "enable\n" : "disable\n") << std::flush;
    }
}

// Times one statement over a freshly filled table; `answered` checks the table afterwards.
template <typename Answered>
void TimeOurs(benchmark::State& state, std::u16string_view sql, const char* counter,
              Answered answered) {
    const int64_t rows = state.range(0);
    double elapsed = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder;
        OurSide ours(folder.Path());
        ours.Fill(rows);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const double cpuStart = testing::CpuMillis();
        Profile(true);
        ours.Run(sql);
        Profile(false);
        elapsed = Millis(start);
        cpu = testing::CpuMillis() - cpuStart;
        state.PauseTiming();
        if (!answered(ours, rows)) {
            state.SkipWithError("wrong answer");
        }
        state.ResumeTiming();
    }
    state.counters[counter] = elapsed;
    state.counters[std::string(counter, std::string_view(counter).find("_ms")) + "_cpu_ms"] = cpu;
}

void BM_OursCreateIndex(benchmark::State& state) {
    TimeOurs(state, u"CREATE INDEX iv ON t (V)", "index_ms", [](OurSide& ours, int64_t rows) {
        return ours.IndexRows(u"iv") == std::pair<int64_t, bool>{rows, true};
    });
}

void BM_OursAddColumn(benchmark::State& state) {
    TimeOurs(state, u"ALTER TABLE t ADD COLUMN C INTEGER DEFAULT 7", "alter_ms",
             [](OurSide& ours, int64_t rows) {
                 return ours.CountAndSum() == std::pair<int64_t, int64_t>{rows, 7 * rows};
             });
}

void Exec(sqlite3* db, const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A table (K, V) of rows rows in a fresh SQLite database of folder (not timed).
sqlite3* FilledSQLite(const std::string& folder, int64_t rows);

// Times sql on SQLite's side over a fresh table (K, V); answered checks the result (not timed).
template <typename SQLiteAnswered>
void TimeSQLite(benchmark::State& state, const char* sql, const char* counter,
                SQLiteAnswered answered) {
    const int64_t rows = state.range(0);
    double elapsed = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempFolder folder;
        sqlite3* db = FilledSQLite(folder.Path(), rows);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const double cpuStart = testing::CpuMillis();
        Exec(db, sql);
        elapsed = Millis(start);
        cpu = testing::CpuMillis() - cpuStart;
        state.PauseTiming();
        if (!answered(db, rows)) {
            state.SkipWithError("wrong answer");
        }
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters[counter] = elapsed;
    state.counters[std::string(counter, std::string_view(counter).find("_ms")) + "_cpu_ms"] = cpu;
}

void BM_SQLiteAddColumn(benchmark::State& state) {
    TimeSQLite(state,
               "BEGIN; CREATE TABLE t2 (K INTEGER, V INTEGER, C INTEGER DEFAULT 7); "
               "INSERT INTO t2 (K, V, C) SELECT K, V, 7 FROM t; DROP TABLE t; "
               "ALTER TABLE t2 RENAME TO t; COMMIT;",
               "alter_ms", [](sqlite3* db, int64_t rows) {
                   sqlite3_stmt* check = nullptr;
                   sqlite3_prepare_v2(db, "SELECT count(*), sum(C) FROM t", -1, &check, nullptr);
                   sqlite3_step(check);
                   const bool right = sqlite3_column_int64(check, 0) == rows &&
                                      sqlite3_column_int64(check, 1) == 7 * rows;
                   sqlite3_finalize(check);
                   return right;
               });
}

void BM_SQLiteCreateIndex(benchmark::State& state) {
    TimeSQLite(state, "CREATE INDEX iv ON t (V)", "index_ms", [](sqlite3* db, int64_t rows) {
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(db, "SELECT V FROM t INDEXED BY iv WHERE V >= 0 ORDER BY V", -1, &check,
                           nullptr);
        int64_t count = 0;
        bool ascending = true;
        int64_t last = INT64_MIN;
        while (sqlite3_step(check) == SQLITE_ROW) {
            const int64_t v = sqlite3_column_int64(check, 0);
            ascending = ascending && v >= last;
            last = v;
            ++count;
        }
        sqlite3_finalize(check);
        return count == rows && ascending;
    });
}

sqlite3* FilledSQLite(const std::string& folder, int64_t rows) {
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/d.db").c_str(), &db);
    Exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-131072;");
    Exec(db, "CREATE TABLE t (K INTEGER, V INTEGER)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (K, V) VALUES (?, ?)", -1, &insert, nullptr);
    Exec(db, "BEGIN");
    for (int64_t k = 1; k <= rows; ++k) {
        sqlite3_bind_int64(insert, 1, k);
        sqlite3_bind_int64(insert, 2, SpreadValue(k, rows));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    return db;
}

// The row counts come from WDB_TABLE_DEFINITION_BENCH_ROWS (comma-separated; default
// 1000000,4000000); each benchmark runs once at each.
const bool kRegistered = [] {
    const std::vector<int64_t> counts =
        testing::BenchRowCounts("WDB_TABLE_DEFINITION_BENCH_ROWS", "1000000,4000000");
    for (const auto& [name, function] :
         {std::pair{"BM_OursAddColumn", &BM_OursAddColumn},
          std::pair{"BM_SQLiteAddColumn", &BM_SQLiteAddColumn},
          std::pair{"BM_OursCreateIndex", &BM_OursCreateIndex},
          std::pair{"BM_SQLiteCreateIndex", &BM_SQLiteCreateIndex}}) {
        for (const int64_t rows : counts) {
            benchmark::RegisterBenchmark(name, function)
                ->Arg(rows)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace
}  // namespace wrendb
