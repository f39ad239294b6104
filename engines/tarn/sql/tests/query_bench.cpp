// Queries and an UPDATE through SQL beside SQLite doing the same work in one run, over N rows of
// about 100 bytes (t: integer key, group, quantity, float, two texts) and a table of 1,000 groups
// (d: key, name):
//   - RangeLive: SELECT * FROM t WHERE id BETWEEN x AND x + 9999 ORDER BY id as a live result
//     (Tarn) and the same statement stepped (SQLite), every row read and summed;
//     RangeBoundsLive the same with the range written id >= x AND id <= x + 9999;
//   - JoinGroup: SELECT d.name, SUM(t.qty) FROM t JOIN d ON t.grp = d.grp GROUP BY d.name,
//     canned (Tarn writes the result table), every result row read;
//   - Update: UPDATE t SET qty = qty + 1 WHERE id < 100000 (N / 10 rows at the 1x size).
// Both sides use real files in a fresh temporary folder without fsync (SQLite: synchronous=OFF,
// journal_mode=DELETE, normal locking, 16 MB page cache; Tarn: 4 MB for records and 12 MB for
// index pages, tables opened shared). Each side checks its row count and checksum. N is
// 1,000,000 unless QVN_BENCH_RECORDS says otherwise; the Args give 1x and 4x that.
// QVN_BENCH_KEEP_TABLES_OPEN (any value) opens Tarn's database keeping its tables open between
// statements, so that a statement finds the caches the last one left.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {
namespace {

int64_t BaseCount() {
    const char* text = std::getenv("QVN_BENCH_RECORDS");
    return text != nullptr ? std::max(1000, std::atoi(text)) : 1000000;
}

constexpr int64_t kGroups = 1000;

// One data set per size, written once as a delimited file that both sides load.
struct TDataSet {
    std::string Folder;
    int64_t Rows = 0;
    bool Kept = false;
};

// The data sets of the run; their folders go when the program ends, unless they were given.
struct TDataSets {
    std::map<int64_t, TDataSet> Sets;
    ~TDataSets() {
        for (const auto& [rows, data] : Sets) {
            if (!data.Kept) {
                std::error_code ignored;
                std::filesystem::remove_all(data.Folder, ignored);
            }
        }
    }
};

// QVN_BENCH_DATA names a folder that keeps the data sets between runs (one sub-folder per
// size, loaded by the first run): a profile of the operations alone need not load them again.
const TDataSet& DataFor(int64_t rows) {
    static TDataSets all;
    auto& sets = all.Sets;
    auto [it, added] = sets.try_emplace(rows);
    if (added) {
        it->second.Rows = rows;
        if (const char* kept = std::getenv("QVN_BENCH_DATA"); kept != nullptr) {
            it->second.Folder = std::string(kept) + "/" + std::to_string(rows) + "/";
            it->second.Kept = true;
            if (std::filesystem::exists(it->second.Folder + "d.txt")) {
                return it->second;
            }
            std::filesystem::create_directories(it->second.Folder);
        } else {
            char templ[] = "/tmp/tarn_query_bench_XXXXXX";
            it->second.Folder = std::string(mkdtemp(templ)) + "/";
        }
        std::FILE* f = std::fopen((it->second.Folder + "t.txt").c_str(), "wb");
        for (int64_t i = 0; i < rows; ++i) {
            std::fprintf(f, "%lld,%lld,%lld,%lld.5,\"name %030lld\",\"note %020lld\"\r\n",
                         static_cast<long long>(i), static_cast<long long>(i * 7 % kGroups),
                         static_cast<long long>(i % 10), static_cast<long long>(i % 1000),
                         static_cast<long long>(i * 7919), static_cast<long long>(i));
        }
        std::fclose(f);
        f = std::fopen((it->second.Folder + "d.txt").c_str(), "wb");
        for (int64_t g = 0; g < kGroups; ++g) {
            std::fprintf(f, "%lld,\"group %04lld\"\r\n", static_cast<long long>(g),
                         static_cast<long long>(g));
        }
        std::fclose(f);
    }
    return it->second;
}

// --- Tarn ----------------------------------------------------------------------------------------

struct TTarnSide {
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Db = nullptr;

    explicit TTarnSide(const TDataSet& data) {
        auto& settings = Engine().MutableSettings();
        settings.MaxTableDataBufferSize = 4 << 20;
        settings.MaxTableIndexBufferSize = 12 << 20;
        const std::string folder = data.Folder + "tarn/";
        const bool fresh = std::filesystem::create_directory(folder);
        Session = std::make_unique<TDataSession>();
        // Canned results and their lock file stay inside the run's folder.
        const std::string privateFolder = data.Folder + "private/";
        std::filesystem::create_directories(privateFolder);
        Session->SetPrivateDir(privateFolder);
        // QVN_BENCH_KEEP_TABLES_OPEN keeps a table open (with its caches) between statements,
        // as SQLite's connection keeps its page cache; by default each statement opens t anew.
        Db = Session->OpenDataDir("bench", folder, false, false,
                                  std::getenv("QVN_BENCH_KEEP_TABLES_OPEN") != nullptr);
        if (fresh) {
            Run("CREATE TABLE t (id INTEGER, grp INTEGER, qty INTEGER, amount FLOAT, "
                "name VARCHAR(40), note VARCHAR(30), PRIMARY KEY (id))");
            Run("IMPORT TABLE t EXCLUSIVE FROM \"" + data.Folder + "t.txt\"");
            Run("CREATE TABLE d (grp INTEGER, name VARCHAR(20), PRIMARY KEY (grp))");
            Run("IMPORT TABLE d EXCLUSIVE FROM \"" + data.Folder + "d.txt\"");
        }
    }
    ~TTarnSide() {
        Session.reset();
        FileRegistries().CloseAllFiles();
    }
    int32_t Run(const std::string& text) {
        TQueryStatement s(Db);
        s.Prepare(text);
        s.Execute();
        return s.RowsAffected();
    }
    // Reads every row of a result, summing the integer field at `position`.
    static int64_t Sum(TDataCursor& c, int32_t position, int64_t& rows) {
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        int64_t sum = 0;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == TARN_NONE) {
            int64_t v = 0;
            c.GetFieldData(position, record.data(), &v);
            sum += v;
            ++rows;
        }
        return sum;
    }
};

// --- SQLite --------------------------------------------------------------------------------------

struct TSqliteSide {
    sqlite3* Db = nullptr;

    explicit TSqliteSide(const TDataSet& data) {
        const std::string path = data.Folder + "sqlite.db";
        const bool fresh = !std::filesystem::exists(path);
        sqlite3_open(path.c_str(), &Db);
        Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-16384");
        if (!fresh) {
            return;
        }
        Exec(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, grp INTEGER, qty INTEGER, amount REAL, "
            "name TEXT, note TEXT); CREATE TABLE d (grp INTEGER PRIMARY KEY, name TEXT)");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (int64_t i = 0; i < data.Rows; ++i) {
            char name[64], note[64];
            std::snprintf(name, sizeof name, "name %030lld", static_cast<long long>(i * 7919));
            std::snprintf(note, sizeof note, "note %020lld", static_cast<long long>(i));
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int64(insert, 2, i * 7 % kGroups);
            sqlite3_bind_int64(insert, 3, i % 10);
            sqlite3_bind_double(insert, 4, static_cast<double>(i % 1000) + 0.5);
            sqlite3_bind_text(insert, 5, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, note, -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        for (int64_t g = 0; g < kGroups; ++g) {
            Exec("INSERT INTO d VALUES (" + std::to_string(g) + ", 'group " +
                 std::to_string(10000 + g).substr(1) + "')");
        }
        Exec("COMMIT");
    }
    ~TSqliteSide() { sqlite3_close(Db); }
    void Exec(const std::string& text) {
        sqlite3_exec(Db, text.c_str(), nullptr, nullptr, nullptr);
    }
    // Steps a query, summing the integer column `column`.
    int64_t Sum(const std::string& text, int column, int64_t& rows) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(Db, text.c_str(), -1, &s, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, column);
            ++rows;
        }
        sqlite3_finalize(s);
        return sum;
    }
};

// `bounds`: the range as id >= x AND id <= y instead of BETWEEN.
std::string RangeText(int64_t rows, int64_t run, bool bounds = false) {
    const int64_t from = (run * 104729) % std::max<int64_t>(rows - 10000, 1);
    const std::string low = std::to_string(from);
    const std::string high = std::to_string(from + 9999);
    return "SELECT * FROM t WHERE " +
           (bounds ? "id >= " + low + " AND id <= " + high : "id BETWEEN " + low + " AND " + high) +
           " ORDER BY id";
}

const char* const kJoinText =
    "SELECT d.name, SUM(t.qty) FROM t JOIN d ON t.grp = d.grp GROUP BY d.name";

void Check(benchmark::State& state, int64_t rows, int64_t expected) {
    if (rows != expected) {
        state.SkipWithError(
            ("row count " + std::to_string(rows) + ", expected " + std::to_string(expected))
                .c_str());
    }
}

void TarnRangeLive(benchmark::State& state, bool bounds) {
    const TDataSet& data = DataFor(BaseCount() * state.range(0));
    TTarnSide side(data);
    int64_t run = 0, checksum = 0;
    for (auto _ : state) {
        TQueryStatement s(side.Db);
        s.SetRequestLive(true);
        s.Prepare(RangeText(data.Rows, run++, bounds));
        TDataCursor* c = s.Execute();
        int64_t rows = 0;
        checksum += TTarnSide::Sum(*c, 3, rows);
        Check(state, rows, 10000);
        if (!s.LiveResult()) {
            state.SkipWithError("result not live");
        }
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}

void SqliteRangeLive(benchmark::State& state, bool bounds) {
    const TDataSet& data = DataFor(BaseCount() * state.range(0));
    TSqliteSide side(data);
    int64_t run = 0, checksum = 0;
    for (auto _ : state) {
        int64_t rows = 0;
        checksum += side.Sum(RangeText(data.Rows, run++, bounds), 2, rows);
        Check(state, rows, 10000);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}

void TarnRangeLive(benchmark::State& state) {
    TarnRangeLive(state, false);
}
void SqliteRangeLive(benchmark::State& state) {
    SqliteRangeLive(state, false);
}
void TarnRangeBoundsLive(benchmark::State& state) {
    TarnRangeLive(state, true);
}
void SqliteRangeBoundsLive(benchmark::State& state) {
    SqliteRangeLive(state, true);
}

void TarnJoinGroup(benchmark::State& state) {
    const TDataSet& data = DataFor(BaseCount() * state.range(0));
    TTarnSide side(data);
    int64_t checksum = 0;
    for (auto _ : state) {
        TQueryStatement s(side.Db);
        s.Prepare(kJoinText);
        TDataCursor* c = s.Execute();
        int64_t rows = 0;
        std::vector<uint8_t> record(static_cast<size_t>(c->GetRecordSize()));
        c->SetToBegin();
        while (c->GetNextRecord(record.data()) == TARN_NONE) {
            int64_t v = 0;
            c->GetFieldData(2, record.data(), &v);
            checksum += v;
            ++rows;
        }
        Check(state, rows, kGroups);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}

void SqliteJoinGroup(benchmark::State& state) {
    const TDataSet& data = DataFor(BaseCount() * state.range(0));
    TSqliteSide side(data);
    int64_t checksum = 0;
    for (auto _ : state) {
        int64_t rows = 0;
        checksum += side.Sum(kJoinText, 1, rows);
        Check(state, rows, kGroups);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}

void TarnUpdate(benchmark::State& state) {
    const TDataSet& data = DataFor(BaseCount() * state.range(0));
    TTarnSide side(data);
    const int64_t limit = BaseCount() / 10;
    int64_t checksum = 0;
    for (auto _ : state) {
        const int64_t rows =
            side.Run("UPDATE t SET qty = qty + 1 WHERE id < " + std::to_string(limit));
        Check(state, rows, limit);
        checksum += rows;
    }
    // The same counters as the queries (the CSV output needs one set of columns).
    state.counters["checksum"] = static_cast<double>(checksum);
}

void SqliteUpdate(benchmark::State& state) {
    const TDataSet& data = DataFor(BaseCount() * state.range(0));
    TSqliteSide side(data);
    const int64_t limit = BaseCount() / 10;
    int64_t checksum = 0;
    for (auto _ : state) {
        side.Exec("UPDATE t SET qty = qty + 1 WHERE id < " + std::to_string(limit));
        Check(state, sqlite3_changes(side.Db), limit);
        checksum += sqlite3_changes(side.Db);
    }
    state.counters["checksum"] = static_cast<double>(checksum);
}

#define QUERY_BENCH(name)               \
    BENCHMARK(name)                     \
        ->Arg(1)                        \
        ->Arg(4)                        \
        ->Unit(benchmark::kMillisecond) \
        ->Repetitions(3)                \
        ->ReportAggregatesOnly(false)

QUERY_BENCH(TarnRangeLive);
QUERY_BENCH(SqliteRangeLive);
QUERY_BENCH(TarnRangeBoundsLive);
QUERY_BENCH(SqliteRangeBoundsLive);
QUERY_BENCH(TarnJoinGroup);
QUERY_BENCH(SqliteJoinGroup);
QUERY_BENCH(TarnUpdate);
QUERY_BENCH(SqliteUpdate);

}  // namespace
}  // namespace tarn

BENCHMARK_MAIN();
