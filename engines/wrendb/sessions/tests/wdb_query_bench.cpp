// Queries and bulk DML through a local session's SQL beside SQLite doing the same (same process,
// same run).
//
// Data: o (ID, C, AMT) of `rows` rows, ID 1..rows, C = (ID * 7) % customers + 1, AMT = (ID *
// 7919) % rows (unique); c (ID, REGION) of rows / 10 customers, REGION = ID % 10. An index on
// o.ID and on c.ID, none on C or AMT; o2 (ID, C, AMT) empty, without indexes. Loading is not
// timed (ours through the table manager's row insert, SQLite through a prepared INSERT, one
// transaction each).
//
// Timed, in this order, each statement on its own (its own transaction on both sides), the
// time taking in reading every result row: a filtered INNER JOIN, GROUP BY with SUM, an
// unindexed ORDER BY, rows 1001 to 1100 of that order, INSERT ... SELECT of half the rows,
// UPDATE of half the rows, DELETE of the updated rows.
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync
// (ours commits without flushing to disk, SQLite synchronous=OFF); a rollback journal on both
// (SQLite journal_mode=DELETE); 4 KB pages; SQLite's cache_size 64 MiB, ours the same 64 MiB split
// by table and kind (row + index cache): c whole (4 + 2 MiB at 1M rows, 13 + 7 at 4M), o2 8 + 1,
// o the rest + 9 (40 + 9 at 1M, 26 + 9 at 4M); normal locking. SQLite's keys
// are INT PRIMARY KEY (a separate index beside the row id, as ours). SQLite runs first and
// records each statement's row count and checksum; ours must give the same. The row counts
// come from WDB_QUERY_BENCH_ROWS (comma-separated; default 100000,400000). Each step gives its
// wall time (<step>_ms) and the process's CPU time (<step>_cpu_ms).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/sessions/tests/bench_database.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using Clock = testing::BenchClock;
using platform::text::U16;
using testing::Millis;


int64_t Customers(int64_t rows) {
    return rows / 10;
}
int64_t CustomerOf(int64_t id, int64_t rows) {
    return (id * 7) % Customers(rows) + 1;
}
int64_t AmountOf(int64_t id, int64_t rows) {
    return (id * 7919) % rows;
}

// What a statement gave: rows read (or, for DML, rows left) and an order-sensitive checksum.
struct TAnswer {
    int64_t Count = 0;
    uint64_t Sum = 0;
    bool operator==(const TAnswer&) const = default;
    // ordered: the checksum depends on the order of the rows (a query with ORDER BY).
    void Add(int64_t first, int64_t second, bool ordered) {
        ++Count;
        const uint64_t value =
            static_cast<uint64_t>(first) * 1000003 + static_cast<uint64_t>(second);
        Sum = ordered ? Sum * 31 + value : Sum + value;
    }
};

struct TStep {
    const char* Name;
    std::string Ours;    // the statement in our SQL
    std::string SQLite;  // the same in SQLite's
    std::string Check;   // for DML, the query whose answer is compared afterwards (not timed)
    bool Ordered = false;
};

std::vector<TStep> Steps(int64_t rows) {
    const std::string half = std::to_string(rows / 2);
    const std::string n = std::to_string(rows);
    const std::string halfCustomers = std::to_string(Customers(rows) / 2);
    const std::string join =
        "SELECT o.ID, c.REGION FROM o INNER JOIN c ON o.C = c.ID WHERE c.REGION = 3";
    const std::string group = "SELECT C, SUM(AMT) FROM o GROUP BY C ORDER BY C";
    const std::string order = "SELECT ID, AMT FROM o ORDER BY AMT";
    const std::string check = "SELECT COUNT(*), SUM(AMT) FROM ";
    std::vector<TStep> steps{
        {"join", join, join, ""},
        {"group", group, group, "", true},
        {"order", order, order, "", true},
        {"range", order + " RANGE 1001 TO 1100", order + " LIMIT 100 OFFSET 1000", "", true},
        {"insert_select",
         "INSERT INTO o2 (ID, C, AMT) SELECT ID, C, AMT FROM o WHERE AMT < " + half,
         "INSERT INTO o2 (ID, C, AMT) SELECT ID, C, AMT FROM o WHERE AMT < " + half, check + "o2"},
        {"update", "UPDATE o SET AMT = AMT + " + n + " WHERE C <= " + halfCustomers,
         "UPDATE o SET AMT = AMT + " + n + " WHERE C <= " + halfCustomers, check + "o"},
        {"delete", "DELETE FROM o WHERE AMT >= " + n, "DELETE FROM o WHERE AMT >= " + n,
         "SELECT COUNT(*), SUM(ID) FROM o"},
    };
    // WDB_QUERY_BENCH_STEPS ("order,join") runs only the steps it names, for profiling one.
    std::erase_if(steps, [](const TStep& step) {
        return !wrendb::testing::BenchStepWanted("WDB_QUERY_BENCH_STEPS", step.Name);
    });
    return steps;
}

// SQLite's answers, by row count and step, for ours to match.
std::map<std::pair<int64_t, std::string>, TAnswer>& Expected() {
    static std::map<std::pair<int64_t, std::string>, TAnswer> answers;
    return answers;
}

// ---- SQLite ----

void Exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

TAnswer SQLiteQuery(sqlite3* db, const std::string& sql, bool ordered) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    TAnswer answer;
    int result = 0;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        if (sqlite3_column_count(statement) > 1) {
            answer.Add(sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                       ordered);
        }
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return answer;
}

void LoadSQLite(sqlite3* db, int64_t rows) {
    Exec(db,
         "PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; "
         "PRAGMA cache_size=-65536;");
    Exec(db,
         "CREATE TABLE o (ID INT PRIMARY KEY, C INTEGER, AMT INTEGER); "
         "CREATE TABLE c (ID INT PRIMARY KEY, REGION INTEGER); "
         "CREATE TABLE o2 (ID INTEGER, C INTEGER, AMT INTEGER)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO c (ID, REGION) VALUES (?, ?)", -1, &insert, nullptr);
    for (int64_t id = 1; id <= Customers(rows); ++id) {
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_int64(insert, 2, id % 10);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "INSERT INTO o (ID, C, AMT) VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int64_t id = 1; id <= rows; ++id) {
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_int64(insert, 2, CustomerOf(id, rows));
        sqlite3_bind_int64(insert, 3, AmountOf(id, rows));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
}

void BM_SQLiteQueries(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<TStep> steps = Steps(rows);
    std::map<std::string, double> millis;
    for (auto _ : state) {
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/d.db").c_str(), &db);
        LoadSQLite(db, rows);
        for (const TStep& step : steps) {
            const Clock::time_point start = Clock::now();
            const double cpu = testing::CpuMillis();
            TAnswer answer = SQLiteQuery(db, step.SQLite, step.Ordered);
            millis[step.Name] = Millis(start);
            millis[std::string(step.Name) + "_cpu"] = testing::CpuMillis() - cpu;
            if (!step.Check.empty()) {
                answer = SQLiteQuery(db, step.Check, false);
            }
            Expected()[{rows, step.Name}] = answer;
        }
        sqlite3_close(db);
    }
    for (const auto& [name, value] : millis) {
        state.counters[name + "_ms"] = value;
    }
}

// ---- Ours ----

struct OurSide : testing::BenchDatabase {
    using BenchDatabase::BenchDatabase;

    // A table with its own row and index cache (MiB).
    void AddTable(std::u16string_view name, std::initializer_list<std::u16string_view> columns,
                  bool keyed, int32_t rowCacheMiB, int32_t indexCacheMiB) {
        BenchDatabase::AddTable(name, columns, TWDBDataType::Integer, keyed);
        TWDBCatalog& catalog = Database->Catalog();
        Database->CatalogManager().BeginUpdate();
        auto& table = static_cast<TWDBBaseTable&>(
            *catalog.DefaultSchema().BaseTables().FindByName(name, true));
        table.SetMaxRowBufferSize(rowCacheMiB * 1024 * 1024);
        table.SetMaxIndexBufferSize(indexCacheMiB * 1024 * 1024);
        Database->CatalogManager().EndUpdate();
    }

    template <typename Fill>
    void Load(std::u16string_view name, int64_t count, Fill fill) {
        TWDBBaseTableManager& table = Database->OpenBaseTableManager(u"", name, false);
        auto row = table.NewRow();
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        Database->StartTransaction({}, -1);
        for (int64_t id = 1; id <= count; ++id) {
            fill(*row.Values, id);
            table.InsertRowData(*row.Values, number, false, version, identity);
        }
        Database->CommitTransaction(false, false);
    }

    TAnswer Query(const std::string& sql, bool ordered) {
        auto& statement =
            *static_cast<TWDBLocalStatementManager*>(Database->PrepareStatement(U16(sql)));
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        TAnswer answer;
        if (!cursor) {
            return answer;
        }
        auto& query = *static_cast<TWDBQueryManager*>(statement.ExecutionManager());
        const int32_t first = query.ResultPosition(0);
        const int32_t second = query.ResultPosition(1);
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow()) {
            cursor->GetCurrentRow(*row, false);
            answer.Add(row->Values().Item(first)->GetAsLargeInt(),
                       row->Values().Item(second)->GetAsLargeInt(), ordered);
        }
        return answer;
    }
};

void Set(TWDBRowsetRowValues& values, int32_t column, int64_t value) {
    TWDBRowValue& item = values.RowValue(column);
    item.SetAsInteger(static_cast<int32_t>(value));
    item.SetModified(true);
}

void BM_OursQueries(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<TStep> steps = Steps(rows);
    std::map<std::string, double> millis;
    for (auto _ : state) {
        testing::TempFolder folder;
        OurSide ours(folder.Path());
        // SQLite's 64 MiB, split as a user would size it: c, searched by its key for every
        // order, whole (about 32 bytes of row and 18 of index per customer); room for a run of
        // o2's new rows (it has no index); 9 MiB of o's ID index; the rest for o's rows (40 of
        // its 40 MB at 1,000,000 rows).
        const auto mib = [](int64_t bytes) {
            return static_cast<int32_t>((bytes + (1 << 20) - 1) >> 20);
        };
        const int32_t cRows = std::max(mib(Customers(rows) * 32), 1);
        const int32_t cIndex = std::max(mib(Customers(rows) * 18), 1);
        ours.AddTable(u"c", {u"ID", u"REGION"}, true, cRows, cIndex);
        ours.AddTable(u"o2", {u"ID", u"C", u"AMT"}, false, 8, 1);
        int32_t oRows = 64 - cRows - cIndex - 8 - 1 - 9;
        int32_t oIndex = 9;
        if (std::getenv("WDB_QUERY_BENCH_O_CACHE") != nullptr) {
            // "2,1": o's row and index caches in MiB, smaller than o, so that callgrind counts
            // at a size it can run what a source larger than its cache costs (not like with like).
            const std::vector<int64_t> sizes =
                testing::BenchRowCounts("WDB_QUERY_BENCH_O_CACHE", "");
            oRows = static_cast<int32_t>(sizes.at(0));
            oIndex = static_cast<int32_t>(sizes.at(1));
        }
        ours.AddTable(u"o", {u"ID", u"C", u"AMT"}, true, oRows, oIndex);
        ours.Load(u"c", Customers(rows), [](TWDBRowsetRowValues& values, int64_t id) {
            Set(values, 1, id);
            Set(values, 2, id % 10);
        });
        ours.Load(u"o", rows, [rows](TWDBRowsetRowValues& values, int64_t id) {
            Set(values, 1, id);
            Set(values, 2, CustomerOf(id, rows));
            Set(values, 3, AmountOf(id, rows));
        });
        for (const TStep& step : steps) {
            const Clock::time_point start = Clock::now();
            const double cpu = testing::CpuMillis();
            TAnswer answer = ours.Query(step.Ours, step.Ordered);
            millis[step.Name] = Millis(start);
            millis[std::string(step.Name) + "_cpu"] = testing::CpuMillis() - cpu;
            if (!step.Check.empty()) {
                answer = ours.Query(step.Check, false);
            }
            const auto expected = Expected().find({rows, step.Name});
            if (expected != Expected().end() && !(expected->second == answer)) {
                state.SkipWithError((std::string("wrong answer: ") + step.Name + " gave " +
                                     std::to_string(answer.Count) + " rows, SQLite " +
                                     std::to_string(expected->second.Count))
                                        .c_str());
                return;
            }
        }
    }
    for (const auto& [name, value] : millis) {
        state.counters[name + "_ms"] = value;
    }
}

}  // namespace
}  // namespace wrendb

int main(int argc, char** argv) {
    using namespace wrendb;
    // SQLite first at each size: it records the answers ours must give.
    wrendb::testing::RegisterSideBySide(
        wrendb::testing::BenchRowCounts("WDB_QUERY_BENCH_ROWS", "100000,400000"),
        "BM_SQLiteQueries", &BM_SQLiteQueries, "BM_OursQueries", &BM_OursQueries);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
