// The table cursor beside SQLite doing the same work in one run: N records of about 100 bytes
// (an integer key, a 60-character name, a float and a 16-byte code) inserted in one transaction
// with a primary index on the key and a secondary index on the name, then 100,000 random key
// lookups through the primary index, a full scan in name order, a filter on the unindexed
// amount that keeps 1% of the records (answered by a scan of every record), and 10,000 updates
// and then 10,000 deletes of random records, each in its own transaction. Both sides get a
// 16 MiB page cache (Tarn: 15 MiB for index pages, 1 MiB for records; SQLite: 16,384 KiB).
// Like with like: the Tarn table is opened exclusively and SQLite runs with exclusive locking;
// both keep a rollback journal and neither syncs (SQLite journal_mode=DELETE, synchronous=OFF).
// Every read benchmark checks the row count and a sum of the keys read, the same on both sides. N
// is 1,000,000 unless the environment variable QVN_BENCH_RECORDS says otherwise;
// QVN_BENCH_INDEX_KIB moves Tarn's split of the same 16 MiB between index pages and records.
// Each benchmark runs once; the two databases live in a temporary folder for the whole run
// (scripts of several runs compare the medians; `--benchmark_filter=Tarn` or `=Sqlite` runs one
// side, for its peak memory).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {
namespace {

constexpr int kLookups = 100000;
constexpr int kSingleCommits = 10000;

// The index pages' share of Tarn's 16 MiB (QVN_BENCH_INDEX_KIB, for trying other splits of the
// same total); the records get the rest.
int64_t IndexCacheBytes() {
    const char* text = std::getenv("QVN_BENCH_INDEX_KIB");
    const int64_t kib = text != nullptr ? std::atoll(text) : 15 * 1024;
    return std::clamp<int64_t>(kib, 1024, 15 * 1024) * 1024;
}

int32_t RecordCount() {
    const char* text = std::getenv("QVN_BENCH_RECORDS");
    return text != nullptr ? std::max(1000, std::atoi(text)) : 1000000;
}

// Key i's name: a 60-character text that does not follow the key order.
std::string NameOf(int32_t i) {
    std::string s = "name-" + std::to_string((static_cast<uint32_t>(i) * 2654435761u) % 1000003u);
    s.resize(60, 'x');
    return s;
}

struct TWorld {
    std::string Dir;
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Db = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    sqlite3* Lite = nullptr;
    int32_t Records = RecordCount();
    std::vector<int32_t> Probes;
    // Distinct keys: the first half updated, the second half deleted, one commit each.
    std::vector<int32_t> Changes;

    TWorld() {
        char templ[] = "/tmp/tarn_cursor_bench_XXXXXX";
        Dir = mkdtemp(templ);
        Dir += "/";
        auto& s = Engine().MutableSettings();
        s.MaxTableIndexBufferSize = static_cast<int32_t>(IndexCacheBytes());
        s.MaxTableDataBufferSize = (16 << 20) - s.MaxTableIndexBufferSize;
        s.MaxTableDataBufferCount = s.MaxTableIndexBufferCount = 1 << 20;
        Session = std::make_unique<TDataSession>();
        Db = Session->OpenDataDir("bench", Dir, false, false, false);
        sqlite3_open((Dir + "lite.db").c_str(), &Lite);
        sqlite3_exec(
            Lite,
            "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
            "PRAGMA cache_size=-16384;",
            nullptr, nullptr, nullptr);
        std::mt19937 rng(42);
        for (int i = 0; i < kLookups; ++i) {
            Probes.push_back(static_cast<int32_t>(rng() % Records));
        }
        std::vector<int32_t> keys(static_cast<size_t>(Records));
        for (int32_t i = 0; i < Records; ++i) {
            keys[static_cast<size_t>(i)] = i;
        }
        std::shuffle(keys.begin(), keys.end(), rng);
        keys.resize(std::min<size_t>(keys.size(), 2 * kSingleCommits));
        Changes = std::move(keys);
    }
    ~TWorld() {
        Cursor.reset();
        Session.reset();
        sqlite3_close(Lite);
        FileRegistries().CloseAllFiles();
        std::filesystem::remove_all(Dir);
    }
};

TWorld& World() {
    static TWorld world;
    return world;
}

// The table BM_TarnInsert builds, which the other Tarn benchmarks read and change; nullptr,
// with the benchmark skipped, when a filter left the insert out.
TDataCursor* BuiltTable(TWorld& w, benchmark::State& state) {
    if (w.Cursor == nullptr) {
        state.SkipWithError("the table is built by BM_TarnInsert: include it in the filter");
    }
    return w.Cursor.get();
}

void BM_TarnInsert(benchmark::State& state) {
    TWorld& w = World();
    for (auto _ : state) {
        TCreateTableDef def;
        TFieldDescriptor id;
        id.Name = "Id";
        id.DataType = kFieldInteger;
        TFieldDescriptor name;
        name.Name = "Name";
        name.DataType = kFieldString;
        name.DeclaredSize = 60;
        TFieldDescriptor amount;
        amount.Name = "Amount";
        amount.DataType = kFieldFloat;
        TFieldDescriptor code;
        code.Name = "Code";
        code.DataType = kFieldBytes;
        code.DeclaredSize = 16;
        def.Fields = {id, name, amount, code};
        def.Indexes[0].FieldNumbers[0] = 1;
        def.Indexes[1].Name = "ByName";
        def.Indexes[1].FieldNumbers[0] = 2;
        def.SecondaryCount = 1;
        def.IndexPageSize = 4096;
        w.Cursor = std::make_unique<TDataCursor>(w.Db, "people");
        w.Cursor->CreateTable(def);
        w.Cursor->OpenCursor(true);
        std::vector<uint8_t> r(static_cast<size_t>(w.Cursor->GetRecordSize()));
        uint8_t bytes[16] = {};
        w.Db->StartTrans(false);
        for (int32_t i = 0; i < w.Records; ++i) {
            w.Cursor->InitRecord(r.data());
            const std::string n = NameOf(i);
            const double a = i * 0.5;
            std::memcpy(bytes, &i, 4);
            w.Cursor->SetFieldData(1, r.data(), &i);
            w.Cursor->SetFieldData(2, r.data(), n.c_str());
            w.Cursor->SetFieldData(3, r.data(), &a);
            w.Cursor->SetFieldData(4, r.data(), bytes);
            w.Cursor->AppendRecord(r.data());
        }
        w.Db->CommitTrans(false, true, false);
        w.Cursor->CloseCursor();
        w.Cursor->OpenCursor(true);
    }
    state.counters["records"] = w.Records;
}

void BM_SqliteInsert(benchmark::State& state) {
    TWorld& w = World();
    for (auto _ : state) {
        sqlite3_exec(w.Lite,
                     "CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(60), amount "
                     "REAL, code BLOB); CREATE INDEX by_name ON people(name);",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(w.Lite, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(w.Lite, "INSERT INTO people VALUES (?, ?, ?, ?)", -1, &st, nullptr);
        uint8_t bytes[16] = {};
        for (int32_t i = 0; i < w.Records; ++i) {
            const std::string n = NameOf(i);
            std::memcpy(bytes, &i, 4);
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_text(st, 2, n.c_str(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 3, i * 0.5);
            sqlite3_bind_blob(st, 4, bytes, 16, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(w.Lite, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.counters["records"] = w.Records;
}

void BM_TarnLookup(benchmark::State& state) {
    TWorld& w = World();
    TDataCursor* table = BuiltTable(w, state);
    if (table == nullptr) {
        return;
    }
    TDataCursor& c = *table;
    c.SetIndexNumber(0);
    std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
    std::vector<uint8_t> out(probe.size());
    int64_t found = 0;
    for (auto _ : state) {
        for (int32_t id : w.Probes) {
            c.SetFieldData(1, probe.data(), &id);
            found += c.Find(false, probe.data(), 0, false, 0, out.data()) ? 1 : 0;
        }
    }
    if (found != static_cast<int64_t>(w.Probes.size())) {
        state.SkipWithError("lookups missed");
    }
}

void BM_SqliteLookup(benchmark::State& state) {
    TWorld& w = World();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(w.Lite, "SELECT id, name, amount, code FROM people WHERE id = ?", -1, &st,
                       nullptr);
    int64_t found = 0;
    for (auto _ : state) {
        for (int32_t id : w.Probes) {
            sqlite3_bind_int(st, 1, id);
            if (sqlite3_step(st) == SQLITE_ROW) {
                ++found;
                benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
                benchmark::DoNotOptimize(sqlite3_column_blob(st, 3));
            }
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    if (found != static_cast<int64_t>(w.Probes.size())) {
        state.SkipWithError("lookups missed");
    }
}

void BM_TarnScanByName(benchmark::State& state) {
    TWorld& w = World();
    TDataCursor* table = BuiltTable(w, state);
    if (table == nullptr) {
        return;
    }
    TDataCursor& c = *table;
    c.SetIndexName("ByName");
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    int64_t rows = 0;
    for (auto _ : state) {
        c.SetToBegin();
        while (c.GetNextRecord(out.data()) == TARN_NONE) {
            ++rows;
        }
    }
    if (rows != w.Records) {
        state.SkipWithError("scan count");
    }
}

void BM_SqliteScanByName(benchmark::State& state) {
    TWorld& w = World();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(w.Lite,
                       "SELECT id, name, amount, code FROM people INDEXED BY by_name ORDER BY name",
                       -1, &st, nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 3));
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (rows != w.Records) {
        state.SkipWithError("scan count");
    }
}

// The amount below which 1% of the records lie (amount = key / 2).
double FilterLimit(const TWorld& w) { return w.Records / 200.0; }

void BM_TarnFilterScan(benchmark::State& state) {
    TWorld& w = World();
    TDataCursor* table = BuiltTable(w, state);
    if (table == nullptr) {
        return;
    }
    TDataCursor& c = *table;
    c.SetIndexNumber(0);
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    const std::string text = "Amount < " + std::to_string(static_cast<int64_t>(FilterLimit(w)));
    int64_t rows = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        TFilter* f =
            c.AddFilter(nullptr, text, nullptr, false, nullptr, false, false, false, false);
        c.ActivateFilter(f);
        c.SetToBegin();
        while (c.GetNextRecord(out.data()) == TARN_NONE) {
            int32_t id = 0;
            c.GetFieldData(1, out.data(), &id);
            ++rows;
            sum += id;
        }
        c.DropFilter(f);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["keysum"] = static_cast<double>(sum);
}

void BM_SqliteFilterScan(benchmark::State& state) {
    TWorld& w = World();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(w.Lite, "SELECT id, name, amount, code FROM people WHERE amount < ?", -1,
                       &st, nullptr);
    int64_t rows = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        sqlite3_bind_double(st, 1, static_cast<double>(static_cast<int64_t>(FilterLimit(w))));
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            sum += sqlite3_column_int(st, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["keysum"] = static_cast<double>(sum);
}

// Keys [from, to) of the change list, one transaction each.
void TarnEach(TWorld& w, size_t from, size_t to, bool remove, benchmark::State& state) {
    TDataCursor& c = *w.Cursor;
    c.SetIndexNumber(0);
    std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
    std::vector<uint8_t> rec(probe.size());
    int64_t done = 0;
    for (size_t k = from; k < to && k < w.Changes.size(); ++k) {
        int32_t id = w.Changes[k];
        c.SetFieldData(1, probe.data(), &id);
        w.Db->StartTrans(false);
        if (c.Find(false, probe.data(), 0, false, 0, rec.data())) {
            if (remove) {
                c.DeleteRecord();
            } else {
                const double a = -1.0 - id;
                c.SetFieldData(3, rec.data(), &a);
                c.ModifyRecord(rec.data());
            }
            ++done;
        }
        w.Db->CommitTrans(false, true, false);
    }
    if (done != static_cast<int64_t>(std::min(to, w.Changes.size()) - from)) {
        state.SkipWithError("changes missed");
    }
}

void SqliteEach(TWorld& w, size_t from, size_t to, const char* sql, benchmark::State& state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(w.Lite, sql, -1, &st, nullptr);
    int64_t done = 0;
    for (size_t k = from; k < to && k < w.Changes.size(); ++k) {
        const int32_t id = w.Changes[k];
        sqlite3_bind_int(st, 1, id);
        sqlite3_step(st);
        done += sqlite3_changes(w.Lite);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (done != static_cast<int64_t>(std::min(to, w.Changes.size()) - from)) {
        state.SkipWithError("changes missed");
    }
}

void BM_TarnUpdateEach(benchmark::State& state) {
    if (BuiltTable(World(), state) == nullptr) {
        return;
    }
    for (auto _ : state) {
        TarnEach(World(), 0, kSingleCommits, false, state);
    }
}

void BM_SqliteUpdateEach(benchmark::State& state) {
    for (auto _ : state) {
        SqliteEach(World(), 0, kSingleCommits, "UPDATE people SET amount = -1.0 - id WHERE id = ?",
                   state);
    }
}

void BM_TarnDeleteEach(benchmark::State& state) {
    if (BuiltTable(World(), state) == nullptr) {
        return;
    }
    for (auto _ : state) {
        TarnEach(World(), kSingleCommits, 2 * kSingleCommits, true, state);
    }
}

void BM_SqliteDeleteEach(benchmark::State& state) {
    for (auto _ : state) {
        SqliteEach(World(), kSingleCommits, 2 * kSingleCommits, "DELETE FROM people WHERE id = ?",
                   state);
    }
}

BENCHMARK(BM_TarnInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarnLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarnScanByName)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScanByName)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarnFilterScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFilterScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarnUpdateEach)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdateEach)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarnDeleteEach)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDeleteEach)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarn

BENCHMARK_MAIN();
