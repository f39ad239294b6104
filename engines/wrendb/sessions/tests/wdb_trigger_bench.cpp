// Row writes whose AFTER INSERT and AFTER UPDATE triggers add audit rows, through a local
// session's SQL beside SQLite's triggers doing the same (same process, same run).
//
// Data: t (ID, V) with an index on ID, a (ID, OP, V) without indexes, all 64-bit integers (the
// sums checked pass 32 bits). Triggers on t: after an
// insert, a gets (ID, 1, V); after an update, a gets (ID, 2, V). Both sides define them through
// SQL. A trigger body of ours writes to another table through a dynamic statement (EXECUTE
// IMMEDIATE ... USING: its bodies hold no static INSERT into a table), which the transaction
// keeps prepared between firings; SQLite's through its INSERT. Timed, in one transaction on
// both sides: `rows` executions of a prepared INSERT INTO t (keys in a fixed random order, V =
// ID * 3), then 100,000 executions of a prepared UPDATE t SET V = V + 1 WHERE ID = ? (keys in
// another fixed random order, some met twice) and the commit.
//
// Routine calls, timed after that commit: 100,000 calls of p with one argument (the updated
// keys again; ours a procedure prepared once through the session and executed per key, as a
// client calls one) in one transaction, each adding (key, 3, key) to a, and one SELECT f(V)
// FROM t over every row, its values summed by the caller. Ours are a stored procedure writing
// through a dynamic statement and a stored function returning V * 2 + 1. SQLite has no stored
// routines; its nearest like work: the call is an INSERT into a view whose INSTEAD OF INSERT
// trigger adds the row to a, the function a user function registered through the C API
// (sqlite3_create_function) computing the same value. The same scan with the expression
// written out (SELECT V * 2 + 1 FROM t), timed next on both sides, is the query without the
// call: the two scans' difference is what a call costs each side.
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync
// (ours commits without flushing to disk, SQLite synchronous=OFF); a rollback journal on both
// (SQLite journal_mode=DELETE); 4 KB pages; SQLite's cache_size 64 MiB, ours 16 MiB of row and
// 16 MiB of index cache for each of t and a; normal locking. SQLite's key is INT PRIMARY KEY (a
// separate index beside the row id, as ours). SQLite runs first and records the row counts and
// value sums of t and a; ours must give the same. The row counts come from
// WDB_TRIGGER_BENCH_ROWS (comma-separated; default 100000,400000), the count of updates and
// calls from WDB_TRIGGER_BENCH_UPDATES (default 100000).

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/sessions/tests/bench_database.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using Clock = testing::BenchClock;
using platform::text::U16;
using testing::Millis;

// The updates and calls timed: 100,000 unless WDB_TRIGGER_BENCH_UPDATES says otherwise (a
// smaller count for profiling).
int64_t UpdateCount() {
    const char* text = std::getenv("WDB_TRIGGER_BENCH_UPDATES");
    return text != nullptr && *text != '\0' ? std::stoll(text) : 100000;
}

// The keys updated: drawn from 1..rows with repeats, the same in every run.
std::vector<int32_t> UpdatedKeys(int64_t rows) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> draw(1, rows);
    std::vector<int32_t> keys;
    const int64_t count = UpdateCount();
    for (int64_t i = 0; i < count; ++i) {
        keys.push_back(static_cast<int32_t>(draw(random)));
    }
    return keys;
}

// The row counts and value sums of t and a after the commit.
struct TAnswer {
    int64_t Rows = 0;
    int64_t Sum = 0;
    int64_t AuditRows = 0;
    int64_t AuditSum = 0;
    int64_t FunctionSum = 0;
    int64_t ExpressionSum = 0;
    bool operator==(const TAnswer&) const = default;
};

const char* const kCountT = "SELECT COUNT(*), SUM(V) FROM t";
const char* const kCountA = "SELECT COUNT(*), SUM(V * OP) FROM a";

std::map<int64_t, TAnswer>& Expected() {
    static std::map<int64_t, TAnswer> answers;
    return answers;
}

const char* const kFunction = "SELECT f(V) FROM t";
const char* const kExpression = "SELECT V * 2 + 1 FROM t";

struct TTimes {
    double Inserts = 0;
    double Updates = 0;
    double Calls = 0;
    double Function = 0;
    double Expression = 0;
};

void Report(benchmark::State& state, const TTimes& times) {
    state.counters["insert_ms"] = times.Inserts;
    state.counters["update_ms"] = times.Updates;
    state.counters["total_ms"] = times.Inserts + times.Updates;
    state.counters["call_ms"] = times.Calls;
    state.counters["function_ms"] = times.Function;
    state.counters["expression_ms"] = times.Expression;
}

// ---- SQLite ----

void Exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

std::pair<int64_t, int64_t> SQLitePair(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::pair<int64_t, int64_t> answer;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        answer = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
    }
    sqlite3_finalize(statement);
    return answer;
}

void StepOnce(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_reset(statement);
}

// f(x) = x * 2 + 1 (NULL for NULL).
void SQLiteF(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_int64(context, sqlite3_value_int64(arguments[0]) * 2 + 1);
}

// The sum of the first result column over every row, and the scan's milliseconds (prepared
// before the clock starts).
std::pair<int64_t, double> SQLiteScanSum(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    int64_t sum = 0;
    const Clock::time_point start = Clock::now();
    while (sqlite3_step(statement) == SQLITE_ROW) {
        sum += sqlite3_column_int64(statement, 0);
    }
    const double millis = Millis(start);
    sqlite3_finalize(statement);
    return {sum, millis};
}

// Binds each key to the statement's one parameter and runs it once.
void StepEach(sqlite3* db, sqlite3_stmt* statement, const std::vector<int32_t>& keys) {
    for (const int32_t key : keys) {
        sqlite3_bind_int64(statement, 1, key);
        StepOnce(db, statement);
    }
}

void BM_SQLiteTriggers(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = testing::Keys(rows);
    const std::vector<int32_t> updated = UpdatedKeys(rows);
    TTimes times;
    for (auto _ : state) {
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/d.db").c_str(), &db);
        Exec(db,
             "PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; "
             "PRAGMA cache_size=-65536;");
        Exec(db,
             "CREATE TABLE t (ID INT PRIMARY KEY, V INTEGER); "
             "CREATE TABLE a (ID INTEGER, OP INTEGER, V INTEGER); "
             "CREATE TRIGGER ti AFTER INSERT ON t BEGIN "
             "INSERT INTO a (ID, OP, V) VALUES (NEW.ID, 1, NEW.V); END; "
             "CREATE TRIGGER tu AFTER UPDATE ON t BEGIN "
             "INSERT INTO a (ID, OP, V) VALUES (NEW.ID, 2, NEW.V); END; "
             "CREATE VIEW p AS SELECT ID AS K FROM a WHERE 0; "
             "CREATE TRIGGER pc INSTEAD OF INSERT ON p BEGIN "
             "INSERT INTO a (ID, OP, V) VALUES (NEW.K, 3, NEW.K); END;");
        sqlite3_create_function(db, "f", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                &SQLiteF, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t (ID, V) VALUES (?, ?)", -1, &insert, nullptr);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE t SET V = V + 1 WHERE ID = ?", -1, &update, nullptr);
        Clock::time_point start = Clock::now();
        Exec(db, "BEGIN");
        for (const int32_t key : keys) {
            sqlite3_bind_int64(insert, 1, key);
            sqlite3_bind_int64(insert, 2, int64_t{key} * 3);
            StepOnce(db, insert);
        }
        times.Inserts = Millis(start);
        start = Clock::now();
        StepEach(db, update, updated);
        Exec(db, "COMMIT");
        times.Updates = Millis(start);
        sqlite3_finalize(insert);
        sqlite3_finalize(update);

        sqlite3_stmt* call = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO p (K) VALUES (?)", -1, &call, nullptr);
        start = Clock::now();
        Exec(db, "BEGIN");
        StepEach(db, call, updated);
        Exec(db, "COMMIT");
        times.Calls = Millis(start);
        sqlite3_finalize(call);
        TAnswer answer;
        std::tie(answer.FunctionSum, times.Function) = SQLiteScanSum(db, kFunction);
        std::tie(answer.ExpressionSum, times.Expression) = SQLiteScanSum(db, kExpression);
        std::tie(answer.Rows, answer.Sum) = SQLitePair(db, kCountT);
        std::tie(answer.AuditRows, answer.AuditSum) = SQLitePair(db, kCountA);
        Expected()[rows] = answer;
        sqlite3_close(db);
    }
    Report(state, times);
}

// ---- Ours ----

struct OurSide : testing::BenchDatabase {
    using BenchDatabase::BenchDatabase;

    void AddTable(std::u16string_view name, std::initializer_list<std::u16string_view> columns,
                  bool keyed) {
        BenchDatabase::AddTable(name, columns, TWDBDataType::BigInt, keyed);
    }

    // An AFTER trigger of t for event (INSERT or UPDATE) adding (ID, op, V) to a, defined
    // through SQL.
    void AddTrigger(const std::string& name, const std::string& event, int32_t op) {
        auto statement = Prepare("CREATE TRIGGER " + name + " AFTER " + event +
                                 " ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.ID; "
                                 "DECLARE v BIGINT DEFAULT NEWROW.V; "
                                 "EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, " +
                                 std::to_string(op) + ", ?)' USING i, v; END");
        std::unique_ptr<TWDBCursor> none(statement->Execute());
    }

    // p(k) adds (k, 3, k) to a; f(x) = x * 2 + 1.
    void AddRoutines() {
        for (const char* sql :
             {"CREATE PROCEDURE p(IN k BIGINT) BEGIN EXECUTE IMMEDIATE "
              "'INSERT INTO a (ID, OP, V) VALUES (?, 3, ?)' USING k, k; END",
              "CREATE FUNCTION f(x BIGINT) RETURNS BIGINT BEGIN RETURN x * 2 + 1; END"}) {
            auto statement = Prepare(sql);
            std::unique_ptr<TWDBCursor> none(statement->Execute());
        }
    }

    std::unique_ptr<TWDBLocalStatementManager> Prepare(const std::string& sql) {
        return std::unique_ptr<TWDBLocalStatementManager>(
            static_cast<TWDBLocalStatementManager*>(Database->PrepareStatement(U16(sql))));
    }
    // The sum of the first result column over every row.
    int64_t Sum(const std::string& sql) {
        auto statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        auto& query = *static_cast<TWDBQueryManager*>(statement->ExecutionManager());
        const int32_t position = query.ResultPosition(0);
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        int64_t sum = 0;
        for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow()) {
            cursor->GetCurrentRow(*row, false);
            sum += row->Values().Item(position)->GetAsLargeInt();
        }
        return sum;
    }
    std::pair<int64_t, int64_t> Pair(const std::string& sql) {
        auto statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        auto& query = *static_cast<TWDBQueryManager*>(statement->ExecutionManager());
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        cursor->FirstRow();
        cursor->GetCurrentRow(*row, false);
        return {row->Values().Item(query.ResultPosition(0))->GetAsLargeInt(),
                row->Values().Item(query.ResultPosition(1))->GetAsLargeInt()};
    }
};

void BM_OursTriggers(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = testing::Keys(rows);
    const std::vector<int32_t> updated = UpdatedKeys(rows);
    TTimes times;
    for (auto _ : state) {
        testing::TempFolder folder;
        TAnswer answer;
        {
            OurSide ours(folder.Path());
            ours.AddTable(u"t", {u"ID", u"V"}, true);
            ours.AddTable(u"a", {u"ID", u"OP", u"V"}, false);
            ours.AddTrigger("ti", "INSERT", 1);
            ours.AddTrigger("tu", "UPDATE", 2);
            ours.AddRoutines();
            {
                auto insert = ours.Prepare("INSERT INTO t (ID, V) VALUES (?, ?)");
                auto update = ours.Prepare("UPDATE t SET V = V + 1 WHERE ID = ?");
                Clock::time_point start = Clock::now();
                ours.Database->StartTransaction({}, -1);
                for (const int32_t key : keys) {
                    insert->Params().Param(0).SetAsInteger(key);
                    insert->Params().Param(1).SetAsInteger(key * 3);
                    std::unique_ptr<TWDBCursor> none(insert->Execute());
                }
                times.Inserts = Millis(start);
                start = Clock::now();
                for (const int32_t key : updated) {
                    update->Params().Param(0).SetAsInteger(key);
                    std::unique_ptr<TWDBCursor> none(update->Execute());
                }
                ours.Database->CommitTransaction(false, false);
                times.Updates = Millis(start);

                std::unique_ptr<TWDBProcedureManager> call(
                    ours.Database->PrepareProcedure(u"p"));
                start = Clock::now();
                ours.Database->StartTransaction({}, -1);
                for (const int32_t key : updated) {
                    call->Params().Param(0).SetAsInteger(key);
                    std::unique_ptr<TWDBCursor> none(call->Execute());
                }
                ours.Database->CommitTransaction(false, false);
                times.Calls = Millis(start);
            }
            Clock::time_point start = Clock::now();
            answer.FunctionSum = ours.Sum(kFunction);
            times.Function = Millis(start);
            start = Clock::now();
            answer.ExpressionSum = ours.Sum(kExpression);
            times.Expression = Millis(start);
            std::tie(answer.Rows, answer.Sum) = ours.Pair(kCountT);
            std::tie(answer.AuditRows, answer.AuditSum) = ours.Pair(kCountA);
        }
        const auto expected = Expected().find(rows);
        if (expected != Expected().end() && !(expected->second == answer)) {
            state.SkipWithError(("wrong answer: t " + std::to_string(answer.Rows) + " rows, a " +
                                 std::to_string(answer.AuditRows) + " rows; SQLite " +
                                 std::to_string(expected->second.Rows) + ", " +
                                 std::to_string(expected->second.AuditRows) + "; f sum " +
                                 std::to_string(answer.FunctionSum) + ", SQLite " +
                                 std::to_string(expected->second.FunctionSum) + "; expression sum " +
                                 std::to_string(answer.ExpressionSum) + ", SQLite " +
                                 std::to_string(expected->second.ExpressionSum))
                                    .c_str());
            return;
        }
    }
    Report(state, times);
}

}  // namespace
}  // namespace wrendb

int main(int argc, char** argv) {
    using namespace wrendb;
    // SQLite first at each size: it records the answers ours must give.
    wrendb::testing::RegisterSideBySide(
        wrendb::testing::BenchRowCounts("WDB_TRIGGER_BENCH_ROWS", "100000,400000"),
        "BM_SQLiteTriggers", &BM_SQLiteTriggers, "BM_OursTriggers", &BM_OursTriggers);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
