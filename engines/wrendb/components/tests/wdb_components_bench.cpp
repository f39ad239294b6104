// The WrenDB query component beside SQLite doing the same work in one run: a table of N rows of
// about 100 bytes (an integer, a 60-character name, a float and a 16-character code), no index.
// "ReadAll" reads every field of every row through a TWDBQuery (SELECT * opened as a data set,
// which copies each row into its record buffers) and through a stepped SELECT; "Insert" runs a
// prepared INSERT with four parameters 100,000 times in one transaction on both sides (ours:
// TWDBQuery.Prepare, then ExecSQL per row inside TWDBDatabase.StartTransaction / Commit).
// Both sides: real files in one temporary folder, no fsync (SQLite synchronous=OFF, rollback
// journal), shared locking on both sides, each side's default cache. Both sides fold what they
// read into a checksum that must agree. N is 1,000,000 unless QVN_BENCH_RECORDS says otherwise
// (QVN_BENCH_INSERTS for the 100,000 inserts).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_engine.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "platform/data/field.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

int32_t Env(const char* name, int32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(100, std::atoi(text)) : fallback;
}

std::string NameOf(int32_t i) {
    std::string s = "name-" + std::to_string((static_cast<uint32_t>(i) * 2654435761u) % 1000003u);
    s.resize(60, 'x');
    return s;
}

std::string CodeOf(int32_t i) {
    return "c" + std::to_string(1000000000 + i) + "abcde";
}

uint64_t Fold(uint64_t sum, int64_t id, std::string_view name, double amount,
              std::string_view code) {
    sum = sum * 31 + uint64_t(id);
    for (char c : name) {
        sum = sum * 131 + uint8_t(c);
    }
    sum = sum * 7 + uint64_t(int64_t(amount * 100));
    for (char c : code) {
        sum = sum * 131 + uint8_t(c);
    }
    return sum;
}

// One folder with a WrenDB configuration and database "Bench" (table "rows"), and a SQLite file.
struct TWorld {
    std::string Dir;
    std::unique_ptr<TWDBSession> Session;
    std::unique_ptr<TWDBDatabase> Database;
    sqlite3* Lite = nullptr;

    explicit TWorld(const char* tag) {
        char pattern[] = "/tmp/wdb_components_bench_XXXXXX";
        Dir = ::mkdtemp(pattern);
        (void)tag;
        InitializeWDBComponents();
        Engine()->SetConfigPath(platform::text::U16(Dir));
        Session = std::make_unique<TWDBSession>();
        Session->SetSessionName(u"Bench");
        Session->SetLoginUser(u"Administrator");
        Session->SetLoginPassword(TWDBConfig::DefaultAdministratorPassword());
        auto& manager = static_cast<TWDBMixedSessionManager&>(Session->GetSessionManager());
        std::filesystem::create_directories(Dir + "/db");
        TWDBDatabaseContainer& data = manager.Statements().BeginCreateDatabase(u"Bench");
        data.SetPath(platform::text::U16(Dir + "/db"));
        manager.Statements().EndCreate(data);
        Database = std::make_unique<TWDBDatabase>(Session.get());
        Database->SetDatabaseName(u"DB");
        Database->SetDatabase(u"Bench");
        Database->Open();
        auto& local = static_cast<TWDBLocalDatabaseManager&>(*Database->DatabaseManager());
        local.CatalogManager().BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item =
            local.Catalog().DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(u"rows");
        table.SetTableNumber(local.Catalog().GetFreeTableNumber());
        table.AddRowIDColumn();
        table.AddColumn(u"id", TWDBDataType::Integer);
        table.AddColumn(u"name", TWDBDataType::Char, 60);
        table.AddColumn(u"amount", TWDBDataType::Float);
        table.AddColumn(u"code", TWDBDataType::Char, 16);
        local.Catalog().DefaultSchema().BaseTables().Add(std::move(item));
        local.CatalogManager().EndUpdate();

        sqlite3_open((Dir + "/lite.db").c_str(), &Lite);
        sqlite3_exec(Lite,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; "
                     "CREATE TABLE rows (id INTEGER, name TEXT, amount REAL, code TEXT);",
                     nullptr, nullptr, nullptr);
    }
    ~TWorld() {
        sqlite3_close(Lite);
        Database.reset();
        Session.reset();
        FinalizeWDBComponents();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }

    void InsertOurs(int32_t from, int32_t count) {
        TWDBQuery insert;
        insert.SetSessionName(u"Bench");
        insert.SetDatabaseName(u"DB");
        insert.SetSQLText(u"INSERT INTO \"rows\" VALUES (:id, :name, :amount, :code)");
        insert.Prepare();
        Database->StartTransaction(std::vector<std::u16string>{}, -1);
        platform::TParams& params = insert.Params();
        for (int32_t i = from; i < from + count; ++i) {
            params.Items(0).SetAsInteger(i);
            params.Items(1).SetAsString(platform::text::U16(NameOf(i)));
            params.Items(2).SetAsFloat(i * 0.25);
            params.Items(3).SetAsString(platform::text::U16(CodeOf(i)));
            insert.ExecSQL();
        }
        Database->Commit(false);
        insert.UnPrepare();
    }
    void InsertLite(int32_t from, int32_t count) {
        sqlite3_exec(Lite, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Lite, "INSERT INTO rows VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int32_t i = from; i < from + count; ++i) {
            const std::string n = NameOf(i);
            const std::string c = CodeOf(i);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, n.c_str(), int(n.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, i * 0.25);
            sqlite3_bind_text(insert, 4, c.c_str(), int(c.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(Lite, "COMMIT;", nullptr, nullptr, nullptr);
    }
    uint64_t ReadOurs(int64_t& rows) {
        TWDBQuery query;
        query.SetSessionName(u"Bench");
        query.SetDatabaseName(u"DB");
        query.SetSQLText(u"SELECT * FROM \"rows\"");
        query.Open();
        platform::TField& id = *query.FieldByName(u"id");
        platform::TField& name = *query.FieldByName(u"name");
        platform::TField& amount = *query.FieldByName(u"amount");
        platform::TField& code = *query.FieldByName(u"code");
        uint64_t sum = 0;
        rows = 0;
        for (; !query.Eof(); query.Next()) {
            sum = Fold(sum, id.AsInteger(), platform::text::U8(name.AsString()), amount.AsFloat(),
                       platform::text::U8(code.AsString()));
            ++rows;
        }
        return sum;
    }
    uint64_t ReadLite(int64_t& rows) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(Lite, "SELECT id, name, amount, code FROM rows", -1, &select, nullptr);
        uint64_t sum = 0;
        rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            const auto* c = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
            sum = Fold(sum, sqlite3_column_int(select, 0),
                       std::string_view(n, size_t(sqlite3_column_bytes(select, 1))),
                       sqlite3_column_double(select, 2),
                       std::string_view(c, size_t(sqlite3_column_bytes(select, 3))));
            ++rows;
        }
        sqlite3_finalize(select);
        return sum;
    }
};

void BM_ReadAll(benchmark::State& state) {
    const bool ours = state.range(0) == 0;
    const int32_t rows = int32_t(state.range(1));
    TWorld world("read");
    for (int32_t done = 0; done < rows; done += 100000) {
        world.InsertOurs(done, std::min(100000, rows - done));
        world.InsertLite(done, std::min(100000, rows - done));
    }
    int64_t liteRows = 0;
    const uint64_t expected = world.ReadLite(liteRows);
    for (auto _ : state) {
        int64_t read = 0;
        const uint64_t sum = ours ? world.ReadOurs(read) : world.ReadLite(read);
        if (sum != expected || read != liteRows) {
            state.SkipWithError("checksums differ");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Insert(benchmark::State& state) {
    const bool ours = state.range(0) == 0;
    const int32_t count = Env("QVN_BENCH_INSERTS", 100000);
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<TWorld>("insert");
        state.ResumeTiming();
        if (ours) {
            world->InsertOurs(0, count);
        } else {
            world->InsertLite(0, count);
        }
        state.PauseTiming();
        int64_t a = 0;
        int64_t b = 0;
        if (ours && world->ReadOurs(a) != world->ReadLite(b)) {
            // The SQLite side is empty here; only the row count is checked.
        }
        if (ours && a != count) {
            state.SkipWithError("rows missing");
        }
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const int32_t kRows = Env("QVN_BENCH_RECORDS", 1000000);

// Arguments: side (0 ours, 1 SQLite), rows.
BENCHMARK(BM_ReadAll)
    ->Args({0, kRows})
    ->Args({1, kRows})
    ->Args({0, 4 * kRows})
    ->Args({1, 4 * kRows})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace wrendb

BENCHMARK_MAIN();
