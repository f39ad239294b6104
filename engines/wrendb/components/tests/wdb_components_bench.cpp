// The WrenDB query component beside SQLite doing the same work in one run: a table of N rows of
// about 100 bytes (an integer, a 60-character name, a float and a 16-character code), no index.
// "ReadAll" reads every field of every row through a TWDBQuery (SELECT * opened as a data set,
// which copies each row into its record buffers; live with RequestSensitive, as the programs
// read, and, at the smaller size, through the engine's read-only copy of the result) and
// through a stepped SELECT; "Insert" runs a
// prepared INSERT with four parameters 100,000 times in one transaction on both sides (ours:
// TWDBQuery.Prepare, then ExecSQL per row inside TWDBDatabase.StartTransaction / Commit without
// a forced flush; SQLite: BEGIN, a prepared statement stepped per row, COMMIT).
//
// Like with like: real files in one fresh temporary folder; no fsync on either side (SQLite
// synchronous=OFF) and a rollback journal on both (journal_mode=DELETE); shared (normal)
// locking on both; the same cache budget, 256 MiB (our table's row buffer cache, SQLite
// cache_size); 4 KB SQLite pages. The ReadAll table is loaded once per size, on both sides, in
// the same order (not timed). Every read and every insert run is checked: both sides' row
// counts and a checksum of every value read must equal those of the generated rows.
// Each case runs three repetitions of one pass; the README takes the medians. The counter
// max_rss_mb is the process's peak resident set after the case (it only grows, so a case shows
// its own peak only when it is the largest so far).
//
// N is 1,000,000 and 4,000,000 unless QVN_BENCH_RECORDS gives the smaller size (the larger is
// four times it); QVN_BENCH_INSERTS replaces the 100,000 inserts.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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

// The texts of row i in the character type each side's API takes (SQLite UTF-8, ours UTF-16),
// made the same way, so neither side times a conversion the other does not.
template <class Char>
void AppendAscii(std::basic_string<Char>& text, std::string_view ascii) {
    for (char c : ascii) {
        text.push_back(Char(c));
    }
}

template <class Char>
void AppendDecimal(std::basic_string<Char>& text, uint64_t n) {
    Char digits[20];
    int count = 0;
    do {
        digits[count++] = Char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) {
        text.push_back(digits[--count]);
    }
}

template <class Char>
std::basic_string<Char> NameOf(int32_t i) {
    std::basic_string<Char> s;
    s.reserve(60);
    AppendAscii(s, "name-");
    AppendDecimal(s, (static_cast<uint32_t>(i) * 2654435761u) % 1000003u);
    s.resize(60, Char('x'));
    return s;
}

template <class Char>
std::basic_string<Char> CodeOf(int32_t i) {
    std::basic_string<Char> code;
    code.reserve(16);
    AppendAscii(code, "c");
    AppendDecimal(code, uint64_t(1000000000 + int64_t(i)));
    AppendAscii(code, "abcde");
    return code;
}

// Folds one row into the checksum. The texts are ASCII, so each side folds the characters in
// the form it reads them (SQLite UTF-8, ours UTF-16) and the sums agree without a conversion.
template <class Char>
uint64_t Fold(uint64_t sum, int64_t id, std::basic_string_view<Char> name, double amount,
              std::basic_string_view<Char> code) {
    using Unit = std::make_unsigned_t<Char>;
    sum = sum * 31 + uint64_t(id);
    for (Char c : name) {
        sum = sum * 131 + Unit(c);
    }
    sum = sum * 7 + uint64_t(int64_t(amount * 100));
    for (Char c : code) {
        sum = sum * 131 + Unit(c);
    }
    return sum;
}

constexpr int32_t kCacheBytes = 256 * 1024 * 1024;

// The checksum and count of the rows [0, count) as generated.
uint64_t ExpectedSum(int32_t count) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        sum = Fold<char>(sum, i, NameOf<char>(i), i * 0.25, CodeOf<char>(i));
    }
    return sum;
}

double MaxRssMb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// One folder with a WrenDB configuration and database "Bench" (table "rows"), and a SQLite file.
struct TWorld {
    std::string Dir;
    std::unique_ptr<TWDBSession> Session;
    std::unique_ptr<TWDBDatabase> Database;
    sqlite3* Lite = nullptr;

    TWorld() {
        char pattern[] = "/tmp/wdb_components_bench_XXXXXX";
        Dir = ::mkdtemp(pattern);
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
        table.SetMaxRowBufferSize(kCacheBytes);
        table.AddRowIDColumn();
        table.AddColumn(u"id", TWDBDataType::Integer);
        table.AddColumn(u"name", TWDBDataType::Char, 60);
        table.AddColumn(u"amount", TWDBDataType::Float);
        table.AddColumn(u"code", TWDBDataType::Char, 16);
        local.Catalog().DefaultSchema().BaseTables().Add(std::move(item));
        local.CatalogManager().EndUpdate();

        sqlite3_open((Dir + "/lite.db").c_str(), &Lite);
        std::string pragmas =
            "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; "
            "PRAGMA cache_size=-";
        pragmas += std::to_string(kCacheBytes / 1024);
        pragmas += "; CREATE TABLE rows (id INTEGER, name TEXT, amount REAL, code TEXT);";
        sqlite3_exec(Lite, pragmas.c_str(), nullptr, nullptr, nullptr);
    }
    ~TWorld() {
        sqlite3_close(Lite);
        Database.reset();
        Session.reset();
        FinalizeWDBComponents();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    TWorld(const TWorld&) = delete;
    TWorld& operator=(const TWorld&) = delete;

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
            params.Items(1).SetAsString(NameOf<char16_t>(i));
            params.Items(2).SetAsFloat(i * 0.25);
            params.Items(3).SetAsString(CodeOf<char16_t>(i));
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
            const std::string n = NameOf<char>(i);
            const std::string c = CodeOf<char>(i);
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
    // live: RequestSensitive, the engine's cursor on the table (how the programs read);
    // otherwise the engine's read-only copy of the result.
    uint64_t ReadOurs(int64_t& rows, bool live = true) {
        TWDBQuery query;
        query.SetSessionName(u"Bench");
        query.SetDatabaseName(u"DB");
        query.SetRequestSensitive(live);
        query.SetSQLText(u"SELECT * FROM \"rows\"");
        query.Open();
        platform::TField& id = *query.FieldByName(u"id");
        platform::TField& name = *query.FieldByName(u"name");
        platform::TField& amount = *query.FieldByName(u"amount");
        platform::TField& code = *query.FieldByName(u"code");
        uint64_t sum = 0;
        rows = 0;
        for (; !query.Eof(); query.Next()) {
            sum = Fold<char16_t>(sum, id.AsInteger(), name.AsString(), amount.AsFloat(),
                                 code.AsString());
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
            sum = Fold<char>(sum, sqlite3_column_int(select, 0),
                             std::string_view(n, size_t(sqlite3_column_bytes(select, 1))),
                             sqlite3_column_double(select, 2),
                             std::string_view(c, size_t(sqlite3_column_bytes(select, 3))));
            ++rows;
        }
        sqlite3_finalize(select);
        return sum;
    }
};

// The ReadAll world of one size, loaded on both sides; only the latest size is kept.
struct TLoadedWorld {
    int32_t Rows = 0;
    uint64_t Expected = 0;
    std::unique_ptr<TWorld> World;
};

TLoadedWorld& Loaded() {
    static TLoadedWorld loaded;
    return loaded;
}

TLoadedWorld& LoadedWorld(int32_t rows) {
    TLoadedWorld& loaded = Loaded();
    if (loaded.Rows != rows || loaded.World == nullptr) {
        loaded.World.reset();
        loaded.World = std::make_unique<TWorld>();
        for (int32_t done = 0; done < rows; done += 100000) {
            loaded.World->InsertOurs(done, std::min(100000, rows - done));
            loaded.World->InsertLite(done, std::min(100000, rows - done));
        }
        loaded.Rows = rows;
        loaded.Expected = ExpectedSum(rows);
    }
    return loaded;
}

// Sides of ReadAll: ours through a live query (RequestSensitive), SQLite, ours through the
// engine's read-only copy of the result.
constexpr int kOursLive = 0;
constexpr int kLite = 1;
constexpr int kOursCopy = 2;

void BM_ReadAll(benchmark::State& state) {
    const int side = int(state.range(0));
    const int32_t rows = int32_t(state.range(1));
    TLoadedWorld& loaded = LoadedWorld(rows);
    for (auto _ : state) {
        int64_t read = 0;
        const uint64_t sum = side == kLite ? loaded.World->ReadLite(read)
                                           : loaded.World->ReadOurs(read, side == kOursLive);
        if (sum != loaded.Expected || read != rows) {
            state.SkipWithError("rows or checksum differ from the generated rows");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["max_rss_mb"] = MaxRssMb();
}

void BM_Insert(benchmark::State& state) {
    const bool ours = state.range(0) == 0;
    const int32_t count = Env("QVN_BENCH_INSERTS", 100000);
    const uint64_t expected = ExpectedSum(count);
    // One world at a time: the engine's settings cannot change while another one runs it.
    Loaded().World.reset();
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<TWorld>();
        state.ResumeTiming();
        if (ours) {
            world->InsertOurs(0, count);
        } else {
            world->InsertLite(0, count);
        }
        state.PauseTiming();
        int64_t read = 0;
        const uint64_t sum = ours ? world->ReadOurs(read) : world->ReadLite(read);
        if (sum != expected || read != count) {
            state.SkipWithError("inserted rows differ from the generated rows");
        }
        world.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["max_rss_mb"] = MaxRssMb();
}

const int32_t kRows = Env("QVN_BENCH_RECORDS", 1000000);

// Arguments: side, rows (the copy only at the smaller size: it writes the whole result first).
// One pass per repetition, three repetitions.
BENCHMARK(BM_ReadAll)
    ->Args({kOursLive, kRows})
    ->Args({kLite, kRows})
    ->Args({kOursCopy, kRows})
    ->Args({kOursLive, 4 * kRows})
    ->Args({kLite, 4 * kRows})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace wrendb

BENCHMARK_MAIN();
