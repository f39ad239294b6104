// Rows of about 100 bytes moved in bulk, beside SQLite doing the same work in the same run:
//  - copy: our SaveToStream into a memory stream and LoadFromStream into an empty table, beside
//    SQLite's INSERT INTO t2 SELECT * FROM t1;
//  - export: our delimited ANSI export to a file, beside SQLite selecting the rows and writing
//    the same lines;
//  - import: our delimited import of that file into an empty table, beside SQLite reading the
//    same file, splitting the same lines and inserting them with a prepared INSERT.
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync on
// either side (SQLite synchronous=OFF), a rollback journal on both (journal_mode=DELETE); each
// bulk load is one transaction on both sides; the same cache budget of 256 MiB per table (our
// MaxRowBufferSize, SQLite cache_size). Each side checks the row count and the sum of a column
// of what it wrote (outside the timing).

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/storage/tests/wdb_cursor_table_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

constexpr int32_t kCacheBytes = 256 * 1024 * 1024;

// The text of row i: 35 characters.
std::string RowText(int64_t i) {
    std::string text = "row text number " + std::to_string(i);
    text.resize(35, '.');
    return text;
}

// The process's minor page faults and system (kernel) CPU time over the timed part of a
// repetition, reported beside its time: a first touch of fresh memory shows in both.
class TKernelShare {
public:
    void Start() { FStart = Now(); }
    void Stop() {
        const Sample now = Now();
        FFaults += now.Faults - FStart.Faults;
        FSystemMs += now.SystemMs - FStart.SystemMs;
    }
    void Report(benchmark::State& state) const {
        state.counters["faults"] = static_cast<double>(FFaults);
        state.counters["sys_ms"] = FSystemMs;
    }

private:
    struct Sample {
        int64_t Faults = 0;
        double SystemMs = 0;
    };
    static Sample Now() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return {usage.ru_minflt, static_cast<double>(usage.ru_stime.tv_sec) * 1e3 +
                                     static_cast<double>(usage.ru_stime.tv_usec) / 1e3};
    }
    Sample FStart;
    int64_t FFaults = 0;
    double FSystemMs = 0;
};

// ---- Ours ----

struct OurTables : testing::CursorTableFixture {
    const std::vector<testing::ColumnDef> kColumns = {{u"N", TWDBDataType::BigInt},
                                                      {u"V", TWDBDataType::Char, 35}};
    testing::OpenTable Source;
    testing::OpenTable Target;

    explicit OurTables(int64_t rows) {
        MaxRowBufferSize = kCacheBytes;
        Source = Make(u"Source", kColumns);
        Target = Make(u"Target", kColumns);
        // Filled directly through the row file (not timed).
        TWDBTableManager& manager = *Source.Manager;
        TWDBRowsetManager& file = *manager.GetRowsetManager();
        TWDBRowsetNavigator navigator(file);
        auto buffer = file.CreateRowBuffer();
        TWDBRowsetRowValues values(manager, false);
        values.SetRow(buffer.get());
        manager.StartTransaction();
        int32_t number = 0;
        int32_t counter = 0;
        for (int64_t i = 1; i <= rows; ++i) {
            values.SetAllNull();
            values.RowValue(0).SetAsInteger(file.NextRowID());
            values.RowValue(1).SetAsLargeInt(i);
            values.RowValue(2).SetAsString(platform::text::U16(RowText(i)));
            navigator.InsertRow(file.NextVersion(), values, number, counter);
        }
        manager.Commit(false);
    }

    // Count and sum of N of a table's rows.
    static std::pair<int64_t, int64_t> Check(TWDBTableManager& manager) {
        TWDBRowsetNavigator navigator(*manager.GetRowsetManager());
        bool restart = false;
        int64_t count = 0;
        int64_t sum = 0;
        if (navigator.FirstRow(restart)) {
            do {
                sum += navigator.CurrentValues().RowValue(1).GetAsLargeInt();
                ++count;
            } while (navigator.NextRow(restart));
        }
        return {count, sum};
    }

    std::unique_ptr<TWDBFileStream> TextFile() {
        return Engine->FileManager().CreateFile(Folder.File("rows.txt"), false, false, false);
    }
};

bool Export(TWDBLocalCursor& cursor, TWDBStream& stream) {
    return cursor.ExportToStream(stream, {}, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz",
                                 u"AM", u"PM", u'.', u"TRUE", u"FALSE", false, -1);
}

bool Import(TWDBLocalCursor& cursor, TWDBStream& stream) {
    return cursor.ImportFromStream(stream, {}, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz",
                                   u"AM", u"PM", u'.', u"TRUE", u"FALSE", false, -1);
}

void CheckRows(benchmark::State& state, std::pair<int64_t, int64_t> got, int64_t rows) {
    if (got.first != rows || got.second != rows * (rows + 1) / 2) {
        state.SkipWithError("wrong answer");
    }
}

void BM_OursCopy(benchmark::State& state) {
    const int64_t rows = state.range(0);
    TKernelShare kernel;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<OurTables>(rows);
        state.ResumeTiming();
        kernel.Start();
        TWDBMemoryStream channel(kStreamCharSetRaw);
        ours->Source.Cursor->SaveToStream(channel, false);
        channel.SetPosition(0);
        ours->Target.Cursor->LoadFromStream(channel, 0);
        kernel.Stop();
        state.PauseTiming();
        CheckRows(state, OurTables::Check(*ours->Target.Manager), rows);
        ours.reset();
        state.ResumeTiming();
    }
    kernel.Report(state);
}

void BM_OursExport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    TKernelShare kernel;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<OurTables>(rows);
        state.ResumeTiming();
        kernel.Start();
        {
            auto file = ours->TextFile();
            Export(*ours->Source.Cursor, *file);
        }
        kernel.Stop();
        state.PauseTiming();
        // The file imported again must hold every row.
        auto file =
            ours->Engine->FileManager().OpenFile(ours->Folder.File("rows.txt"), false, true, false);
        Import(*ours->Target.Cursor, *file);
        CheckRows(state, OurTables::Check(*ours->Target.Manager), rows);
        file.reset();
        ours.reset();
        state.ResumeTiming();
    }
    kernel.Report(state);
}

void BM_OursImport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    TKernelShare kernel;
    for (auto _ : state) {
        state.PauseTiming();
        auto ours = std::make_unique<OurTables>(rows);
        {
            auto file = ours->TextFile();
            Export(*ours->Source.Cursor, *file);
        }
        auto file =
            ours->Engine->FileManager().OpenFile(ours->Folder.File("rows.txt"), false, true, false);
        state.ResumeTiming();
        kernel.Start();
        Import(*ours->Target.Cursor, *file);
        kernel.Stop();
        state.PauseTiming();
        CheckRows(state, OurTables::Check(*ours->Target.Manager), rows);
        file.reset();
        ours.reset();
        state.ResumeTiming();
    }
    kernel.Report(state);
}

// ---- SQLite ----

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

struct SQLiteTables {
    testing::TempFolder Folder;
    sqlite3* Db = nullptr;

    explicit SQLiteTables(int64_t rows) {
        sqlite3_open((Folder.Path() + "/bench.db").c_str(), &Db);
        Exec(Db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; PRAGMA cache_size=-262144;");
        Exec(Db, "CREATE TABLE t1 (n INTEGER, v TEXT); CREATE TABLE t2 (n INTEGER, v TEXT)");
        Exec(Db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO t1 (n, v) VALUES (?, ?)", -1, &insert, nullptr);
        for (int64_t i = 1; i <= rows; ++i) {
            const std::string text = RowText(i);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(Db, "COMMIT");
    }
    ~SQLiteTables() { sqlite3_close(Db); }

    std::pair<int64_t, int64_t> Check(const char* table) {
        const std::string sql = std::string("SELECT count(*), sum(n) FROM ") + table;
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(Db, sql.c_str(), -1, &query, nullptr);
        std::pair<int64_t, int64_t> result{0, 0};
        if (sqlite3_step(query) == SQLITE_ROW) {
            result = {sqlite3_column_int64(query, 0), sqlite3_column_int64(query, 1)};
        }
        sqlite3_finalize(query);
        return result;
    }

    std::string TextPath() const { return Folder.Path() + "/rows.txt"; }

    // The rows of t1 as the lines of our export (N,"V" CR LF), written in 64 KB pieces.
    void ExportLines() {
        std::FILE* out = std::fopen(TextPath().c_str(), "wb");
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(Db, "SELECT n, v FROM t1 ORDER BY rowid", -1, &scan, nullptr);
        std::string buffer;
        buffer.reserve(65536 + 256);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            buffer += std::to_string(sqlite3_column_int64(scan, 0));
            buffer += ",\"";
            buffer.append(reinterpret_cast<const char*>(sqlite3_column_text(scan, 1)),
                          static_cast<size_t>(sqlite3_column_bytes(scan, 1)));
            buffer += "\"\r\n";
            if (buffer.size() > 65535) {
                std::fwrite(buffer.data(), 1, buffer.size(), out);
                buffer.clear();
            }
        }
        std::fwrite(buffer.data(), 1, buffer.size(), out);
        sqlite3_finalize(scan);
        std::fclose(out);
    }

    // The lines of the file split and inserted into t2 with a prepared INSERT, one transaction.
    void ImportLines() {
        std::ifstream in(TextPath(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        Exec(Db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db, "INSERT INTO t2 (n, v) VALUES (?, ?)", -1, &insert, nullptr);
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find("\r\n", at);
            const size_t lineEnd = end == std::string::npos ? text.size() : end;
            const size_t comma = text.find(',', at);
            const int64_t n = std::stoll(text.substr(at, comma - at));
            // The quoted text between the quotes after the comma.
            const size_t first = comma + 2;
            const size_t last = text.rfind('"', lineEnd);
            sqlite3_bind_int64(insert, 1, n);
            sqlite3_bind_text(insert, 2, text.data() + first, static_cast<int>(last - first),
                              SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            at = lineEnd + 2;
        }
        sqlite3_finalize(insert);
        Exec(Db, "COMMIT");
    }
};

void BM_SQLiteCopy(benchmark::State& state) {
    const int64_t rows = state.range(0);
    TKernelShare kernel;
    for (auto _ : state) {
        state.PauseTiming();
        auto lite = std::make_unique<SQLiteTables>(rows);
        state.ResumeTiming();
        kernel.Start();
        Exec(lite->Db, "BEGIN; INSERT INTO t2 SELECT * FROM t1; COMMIT");
        kernel.Stop();
        state.PauseTiming();
        CheckRows(state, lite->Check("t2"), rows);
        lite.reset();
        state.ResumeTiming();
    }
    kernel.Report(state);
}

void BM_SQLiteExport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    TKernelShare kernel;
    for (auto _ : state) {
        state.PauseTiming();
        auto lite = std::make_unique<SQLiteTables>(rows);
        state.ResumeTiming();
        kernel.Start();
        lite->ExportLines();
        kernel.Stop();
        state.PauseTiming();
        lite->ImportLines();
        CheckRows(state, lite->Check("t2"), rows);
        lite.reset();
        state.ResumeTiming();
    }
    kernel.Report(state);
}

void BM_SQLiteImport(benchmark::State& state) {
    const int64_t rows = state.range(0);
    TKernelShare kernel;
    for (auto _ : state) {
        state.PauseTiming();
        auto lite = std::make_unique<SQLiteTables>(rows);
        lite->ExportLines();
        state.ResumeTiming();
        kernel.Start();
        lite->ImportLines();
        kernel.Stop();
        state.PauseTiming();
        CheckRows(state, lite->Check("t2"), rows);
        lite.reset();
        state.ResumeTiming();
    }
    kernel.Report(state);
}

#define TRANSFER_BENCHMARK(name)        \
    BENCHMARK(name)                     \
        ->Arg(250000)                   \
        ->Arg(1000000)                  \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)                 \
        ->Repetitions(3)

TRANSFER_BENCHMARK(BM_OursCopy);
TRANSFER_BENCHMARK(BM_SQLiteCopy);
TRANSFER_BENCHMARK(BM_OursExport);
TRANSFER_BENCHMARK(BM_SQLiteExport);
TRANSFER_BENCHMARK(BM_OursImport);
TRANSFER_BENCHMARK(BM_SQLiteImport);

}  // namespace
}  // namespace wrendb

BENCHMARK_MAIN();
