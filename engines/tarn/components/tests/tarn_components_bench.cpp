// The Tarn dataset beside SQLite doing the same work in one run: a table of N rows of about 100
// bytes (an integer key, a 60-character name, a float and a 16-byte code) with a primary index
// on the key. "ReadAll" reads every field of every row in key order through the dataset (which
// copies each record into its buffers) and through a stepped SELECT ... ORDER BY id; "Append"
// adds 100,000 rows through Append / Post and through a prepared INSERT in one transaction.
// Both sides: real files in one temporary folder, 16 MB of page cache (Tarn: 4 MB records,
// 12 MB index pages), no fsync (SQLite synchronous=OFF, rollback journal), exclusive use (the
// Tarn table opened exclusively, SQLite locking_mode=EXCLUSIVE). Both sides fold what they read
// into a checksum that must agree. N is 1,000,000 unless QVN_BENCH_RECORDS says otherwise
// (and QVN_BENCH_APPENDS the 100,000 appends).

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/components/tests/components_bench_support.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/data/field.h"

namespace tarn {
namespace {

int32_t AppendCount() {
    const char* text = std::getenv("QVN_BENCH_APPENDS");
    return text != nullptr ? std::max(100, std::atoi(text)) : 100000;
}

int32_t RowCount() {
    const char* text = std::getenv("QVN_BENCH_RECORDS");
    return text != nullptr ? std::max(1000, std::atoi(text)) : 1000000;
}

std::string NameOf(int32_t i) {
    std::string s = "name-" + std::to_string((static_cast<uint32_t>(i) * 2654435761u) % 1000003u);
    s.resize(60, 'x');
    return s;
}

std::vector<uint8_t> CodeOf(int32_t i) {
    std::vector<uint8_t> code(16);
    for (size_t k = 0; k < code.size(); ++k) {
        code[k] = uint8_t(i * 31 + int32_t(k));
    }
    return code;
}

// The table component of a later layer, reduced to an exclusive cursor.
class TBenchTable : public TTarnDBDataSet {
public:
    ~TBenchTable() override { Close(); }
    void OpenBench() {
        SetSessionName(u"Bench");
        SetDatabaseName(u"bench");
        Open();
    }

protected:
    TDataCursor* CreateCursor(bool) override {
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle(), "rows");
        cursor->OpenCursor(true, false);
        return cursor.release();
    }
};

struct TWorld : testing::TBenchDatabase {
    sqlite3* Lite = nullptr;
    int32_t Rows = RowCount();
    // The next key each side appends (repetitions go on from where the last one stopped).
    int32_t NextTarnKey = Rows + 1000000;
    int32_t NextLiteKey = Rows + 1000000;

    TWorld() : TBenchDatabase("tarn_components_bench") { Fill(); }
    ~TWorld() { sqlite3_close(Lite); }

    void Fill() {
        TFieldDescriptor id, name, amount, code;
        id.Name = "ID";
        id.DataType = kFieldInteger;
        name.Name = "Name";
        name.DataType = kFieldString;
        name.DeclaredSize = 60;
        amount.Name = "Amount";
        amount.DataType = kFieldFloat;
        code.Name = "Code";
        code.DataType = kFieldBytes;
        code.DeclaredSize = 16;
        TCreateTableDef def;
        def.Fields = {id, name, amount, code};
        def.Indexes[0].Unique = 1;
        def.Indexes[0].FieldNumbers[0] = 1;
        TDataCursor cursor(Database->Handle(), "rows");
        cursor.CreateTable(def);
        cursor.OpenCursor(true, false);
        std::vector<uint8_t> record(size_t(cursor.GetRecordSize()));

        sqlite3_open((Dir + "/lite.db").c_str(), &Lite);
        sqlite3_exec(Lite,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; "
                     "PRAGMA cache_size=-16000; PRAGMA locking_mode=EXCLUSIVE;"
                     "CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT, amount REAL, code "
                     "BLOB); BEGIN;",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO rows VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < Rows; ++i) {
            const std::string n = NameOf(i);
            const double a = i * 0.5;
            const std::vector<uint8_t> c = CodeOf(i);
            cursor.InitRecord(record.data());
            cursor.SetFieldData(1, record.data(), &i);
            cursor.SetFieldData(2, record.data(), n.c_str());
            cursor.SetFieldData(3, record.data(), &a);
            cursor.SetFieldData(4, record.data(), c.data());
            cursor.AppendRecord(record.data());
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, n.c_str(), int(n.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, a);
            sqlite3_bind_blob(insert, 4, c.data(), int(c.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(Lite, "COMMIT;", nullptr, nullptr, nullptr);
        cursor.CloseCursor();
    }
};

TWorld& World() {
    static TWorld world;
    return world;
}

// What each side read, folded: the key, the name's length and sixth character, the amount and
// the first and last code bytes.
template <typename Text>
uint64_t Fold(uint64_t sum, int32_t id, const Text& name, double amount, const uint8_t* code) {
    sum = sum * 31 + uint64_t(id);
    sum += name.size() + uint64_t(name[5]);
    sum += uint64_t(amount * 2);
    return sum + code[0] + code[15];
}

void BM_DataSetReadAll(benchmark::State& state) {
    TWorld& w = World();
    uint64_t sum = 0;
    for (auto _ : state) {
        TBenchTable table;
        table.OpenBench();
        platform::TField* id = table.FieldByName(u"ID");
        platform::TField* name = table.FieldByName(u"Name");
        platform::TField* amount = table.FieldByName(u"Amount");
        platform::TField* code = table.FieldByName(u"Code");
        sum = 0;
        int32_t rows = 0;
        while (!table.Eof()) {
            const std::vector<uint8_t> c = code->AsBytes();
            sum = Fold(sum, id->AsInteger(), name->AsString(), amount->AsFloat(), c.data());
            ++rows;
            table.Next();
        }
        if (rows != w.Rows) {
            state.SkipWithError("row count");
        }
        table.Close();
    }
    state.counters["checksum"] = double(sum % 1000000007);
}

void BM_SQLiteReadAll(benchmark::State& state) {
    TWorld& w = World();
    uint64_t sum = 0;
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(w.Lite, "SELECT id, name, amount, code FROM rows ORDER BY id", -1,
                           &select, nullptr);
        sum = 0;
        int32_t rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            const std::string_view name(text, size_t(sqlite3_column_bytes(select, 1)));
            sum = Fold(sum, sqlite3_column_int(select, 0), name, sqlite3_column_double(select, 2),
                       static_cast<const uint8_t*>(sqlite3_column_blob(select, 3)));
            ++rows;
        }
        sqlite3_finalize(select);
        if (rows != w.Rows) {
            state.SkipWithError("row count");
        }
    }
    state.counters["checksum"] = double(sum % 1000000007);
}

void BM_DataSetAppend(benchmark::State& state) {
    TWorld& w = World();
    int32_t& next = w.NextTarnKey;
    for (auto _ : state) {
        TBenchTable table;
        table.OpenBench();
        platform::TField* id = table.FieldByName(u"ID");
        platform::TField* name = table.FieldByName(u"Name");
        platform::TField* amount = table.FieldByName(u"Amount");
        platform::TField* code = table.FieldByName(u"Code");
        for (int32_t i = 0; i < AppendCount(); ++i, ++next) {
            table.Append();
            id->SetAsInteger(next);
            name->SetAsString(AnsiToWide(NameOf(next)));
            amount->SetAsFloat(next * 0.5);
            code->SetAsBytes(CodeOf(next));
            table.Post();
        }
        table.Close();
    }
    // The same counters as the reads (the CSV output needs one set of columns).
    state.counters["checksum"] = double(next);
}

void BM_SQLiteAppend(benchmark::State& state) {
    TWorld& w = World();
    int32_t& next = w.NextLiteKey;
    for (auto _ : state) {
        sqlite3_exec(w.Lite, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(w.Lite, "INSERT INTO rows VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < AppendCount(); ++i, ++next) {
            const std::string n = NameOf(next);
            const std::vector<uint8_t> c = CodeOf(next);
            sqlite3_bind_int(insert, 1, next);
            sqlite3_bind_text(insert, 2, n.c_str(), int(n.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, next * 0.5);
            sqlite3_bind_blob(insert, 4, c.data(), int(c.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(w.Lite, "COMMIT;", nullptr, nullptr, nullptr);
    }
    state.counters["checksum"] = double(next);
}

BENCHMARK(BM_DataSetReadAll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteReadAll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DataSetAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteAppend)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tarn

BENCHMARK_MAIN();
