// IMPORT TABLE and EXPORT TABLE through SQL beside SQLite doing the same work in one run: N rows
// of about 100 bytes in 8 fields (integer key, two texts, float, integer, date, Boolean, text) are
// read from one delimited text file into a new table and written back out to a text file. SQLite
// parses the same file, inserts the rows with a prepared statement in one transaction and reads
// them back into a text file of the same form. Both sides write real files in a fresh temporary
// folder without fsync (SQLite: synchronous=OFF, journal_mode=DELETE, locking_mode=EXCLUSIVE,
// 16 MB page cache; Tarn: 4 MB for records and 12 MB for index pages, IMPORT ... EXCLUSIVE). Each
// side checks the row count it read back. N is 1,000,000 unless QVN_BENCH_RECORDS says otherwise;
// the Args give 1x and 4x that.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {
namespace {

int64_t BaseCount() {
    const char* text = std::getenv("QVN_BENCH_RECORDS");
    return text != nullptr ? std::max(1000, std::atoi(text)) : 1000000;
}

std::string Folder() {
    char templ[] = "/tmp/tarn_sql_bench_XXXXXX";
    return std::string(mkdtemp(templ)) + "/";
}

// The input file: one line per row, strings in double quotes.
std::string WriteInput(const std::string& folder, int64_t rows) {
    const std::string path = folder + "in.txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (int64_t i = 0; i < rows; ++i) {
        std::fprintf(f,
                     "%lld,\"customer name %08lld\",\"city %06lld\",%lld.25,%lld,"
                     "2020-%02lld-%02lld,%s,\"note %lld\"\r\n",
                     static_cast<long long>(i), static_cast<long long>(i * 7919 % 100000000),
                     static_cast<long long>(i % 100000), static_cast<long long>(i % 100000),
                     static_cast<long long>(i % 1000), static_cast<long long>(i % 12 + 1),
                     static_cast<long long>(i % 28 + 1), i % 2 == 0 ? "TRUE" : "FALSE",
                     static_cast<long long>(i));
    }
    std::fclose(f);
    return path;
}

void TarnImportExport(benchmark::State& state) {
    const int64_t rows = BaseCount() * state.range(0);
    const std::string folder = Folder();
    const std::string input = WriteInput(folder, rows);
    auto& settings = Engine().MutableSettings();
    settings.MaxTableDataBufferSize = 4 << 20;
    settings.MaxTableIndexBufferSize = 12 << 20;
    auto session = std::make_unique<TDataSession>();
    TDataDirectory* db = session->OpenDataDir("bench", folder, false, false, false);
    int run = 0;
    for (auto _ : state) {
        const std::string table = "t" + std::to_string(run++);
        TQueryStatement create(db);
        create.Prepare("CREATE TABLE " + table +
                       " (id INTEGER, name VARCHAR(30), city VARCHAR(20), amount FLOAT, "
                       "qty INTEGER, day DATE, flag BOOLEAN, note VARCHAR(20))");
        create.Execute();
        TQueryStatement import(db);
        import.Prepare("IMPORT TABLE " + table + " EXCLUSIVE FROM \"" + input + "\"");
        import.Execute();
        TQueryStatement exporter(db);
        exporter.Prepare("EXPORT TABLE " + table + " TO \"" + folder + "out.txt\"");
        exporter.Execute();
        if (import.RowsAffected() != rows || exporter.RowsAffected() != rows) {
            state.SkipWithError("row count differs");
        }
    }
    session.reset();
    FileRegistries().CloseAllFiles();
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * rows);
}

// Splits one line of the input file (no delimiter inside the quoted values).
void SplitLine(const std::string& line, std::vector<std::string>& values) {
    values.clear();
    size_t start = 0;
    for (;;) {
        size_t end = line.find(',', start);
        std::string v =
            line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (v.size() >= 2 && v.front() == '"') {
            v = v.substr(1, v.size() - 2);
        }
        values.push_back(std::move(v));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

void SqliteImportExport(benchmark::State& state) {
    const int64_t rows = BaseCount() * state.range(0);
    const std::string folder = Folder();
    const std::string input = WriteInput(folder, rows);
    int run = 0;
    for (auto _ : state) {
        sqlite3* lite = nullptr;
        sqlite3_open((folder + "lite" + std::to_string(run++) + ".db").c_str(), &lite);
        sqlite3_exec(lite,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; "
                     "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-16000;"
                     "CREATE TABLE t (id INTEGER, name VARCHAR(30), city VARCHAR(20), "
                     "amount FLOAT, qty INTEGER, day DATE, flag BOOLEAN, note VARCHAR(20));",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(lite, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                           nullptr);
        sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
        std::ifstream in(input, std::ios::binary);
        std::string line;
        std::vector<std::string> v;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            SplitLine(line, v);
            sqlite3_bind_int64(insert, 1, std::atoll(v[0].c_str()));
            sqlite3_bind_text(insert, 2, v[1].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, v[2].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, std::atof(v[3].c_str()));
            sqlite3_bind_int64(insert, 5, std::atoll(v[4].c_str()));
            sqlite3_bind_text(insert, 6, v[5].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 7, v[6] == "TRUE" ? 1 : 0);
            sqlite3_bind_text(insert, 8, v[7].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(lite, "SELECT * FROM t", -1, &select, nullptr);
        std::FILE* out = std::fopen((folder + "out.txt").c_str(), "wb");
        int64_t read = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::fprintf(out, "%lld,\"%s\",\"%s\",%.15g,%lld,%s,%s,\"%s\"\r\n",
                         static_cast<long long>(sqlite3_column_int64(select, 0)),
                         sqlite3_column_text(select, 1), sqlite3_column_text(select, 2),
                         sqlite3_column_double(select, 3),
                         static_cast<long long>(sqlite3_column_int64(select, 4)),
                         sqlite3_column_text(select, 5),
                         sqlite3_column_int(select, 6) != 0 ? "True" : "False",
                         sqlite3_column_text(select, 7));
            ++read;
        }
        std::fclose(out);
        sqlite3_finalize(select);
        sqlite3_close(lite);
        if (read != rows) {
            state.SkipWithError("row count differs");
        }
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(TarnImportExport)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(SqliteImportExport)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace tarn

BENCHMARK_MAIN();
