// Cursor work beside SQLite doing the same (same process, same run): a parent table of N rows
// and a child table of N / 5 rows, each with a primary key (K) and a second index (parent: G,
// child: P, the parent's K it refers to), and an unindexed column U on the parent.
//
// Phases (each timed alone, each side checking counts and sums):
// - find: 100,000 random keys sought in the parent's primary key (FindRowByKey; SQLite a
//   SELECT by k).
// - range: 100 SetRange walks of 10,000 rows in key order (SQLite: k BETWEEN, ORDER BY k).
// - index filter: "G = 7", answered from the index on G, then every selected row walked in
//   row order (a cursor without index order, as SQLite's SELECT without ORDER BY).
// - scan filter: "U < 10" on the unindexed column, evaluated row by row, then walked.
// - join: child INNER JOIN parent ON parent.K = child.P through JoinFirstRow / JoinNextRow,
//   the join condition answered from the parent's primary key for each child row (SQLite: the
//   same join, which it answers through the parent's primary key too).
//
// Settings (like with like): real files in a fresh temporary folder; no fsync (SQLite
// synchronous=OFF); a rollback journal on both (journal_mode=DELETE); 4 KB pages; the same 256
// MiB budget for each of our row and index caches and for SQLite's cache_size; the same table
// shape (a row id apart from K, a unique index on K and a second index, each holding the row
// id). The tables are filled in one transaction (not timed).

#include <chrono>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/tests/wdb_filter_test_support.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

constexpr int32_t kCacheBytes = 256 * 1024 * 1024;
constexpr int32_t kPageSize = 4096;
constexpr int kFinds = 100000;
constexpr int kWalks = 100;
constexpr int kWalkRows = 10000;

using Clock = std::chrono::steady_clock;
using testing::CpuMillis;

// A phase's start: wall and CPU clocks.
struct TPhaseStart {
    Clock::time_point Wall = Clock::now();
    double Cpu = CpuMillis();
};

// Records the phase's wall and CPU milliseconds under its name.
void Record(std::map<std::string, double>& times, const std::string& name,
            const TPhaseStart& start) {
    times[name] = std::chrono::duration<double, std::milli>(Clock::now() - start.Wall).count();
    times[name + "_cpu"] = CpuMillis() - start.Cpu;
}

// Parent row n: K = n, G = n % 1000, U = n % 997. Child row n: K = n, P = (n * 7) % parents + 1.
int32_t ParentOf(int64_t child, int64_t parents) {
    return static_cast<int32_t>((child * 7) % parents + 1);
}

struct TAnswers {
    int64_t Finds = 0, FindSum = 0, RangeRows = 0, RangeSum = 0, IndexRows = 0, IndexSum = 0,
            ScanRows = 0, ScanSum = 0, JoinRows = 0, JoinSum = 0;
    bool operator==(const TAnswers&) const = default;
};

// The expected answers, computed from the row formulas.
TAnswers Expected(int64_t parents) {
    TAnswers a;
    std::mt19937 random(1);
    for (int i = 0; i < kFinds; ++i) {
        a.Finds += 1;
        a.FindSum += static_cast<int64_t>(random() % static_cast<uint32_t>(parents)) + 1;
    }
    for (int w = 0; w < kWalks; ++w) {
        const int64_t low = static_cast<int64_t>(w) * (parents - kWalkRows) / kWalks + 1;
        for (int64_t k = low; k < low + kWalkRows; ++k) {
            ++a.RangeRows;
            a.RangeSum += k;
        }
    }
    for (int64_t k = 1; k <= parents; ++k) {
        if (k % 1000 == 7) {
            ++a.IndexRows;
            a.IndexSum += k;
        }
        if (k % 997 < 10) {
            ++a.ScanRows;
            a.ScanSum += k;
        }
    }
    for (int64_t c = 1; c <= parents / 5; ++c) {
        ++a.JoinRows;
        a.JoinSum += c + ParentOf(c, parents);
    }
    return a;
}

void AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type,
              std::u16string_view column) {
    std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
    auto& index = static_cast<TWDBIndex&>(*item);
    index.SetName(name);
    index.SetType(type);
    index.Columns().AddColumn(*table.Columns().FindColumn(column));
    static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item))).Validate();
}

// The join condition "parent.K = the child's current P", answered from the parent's primary
// key (a query filter of the parent's cursor).
class ParentKeyFilter : public TWDBLocalFilter {
public:
    ParentKeyFilter(TWDBIndexedLocalCursor& parent, TWDBCursorValue& child)
        : TWDBLocalFilter(parent, kFilterKindExpr, kFilterFullyOptimized),
          FParent(parent),
          FChild(child),
          FKey(1, parent.FilterIndex(0)) {}
    void Evaluate(int32_t, int32_t) override {
        FKey.Item(0)->Assign(FChild.Row()->Values().RowValue(2));
        FParent.SelectKeyRange(0, FKey, FKey, Bitmap());
    }
    // The child's P as the one key of the parent's primary key.
    int32_t UniqueKey(TWDBValues& key) override {
        return testing::OneIntegerKey(FChild.Row()->Values().RowValue(2), key);
    }

private:
    TWDBIndexedLocalCursor& FParent;
    TWDBCursorValue& FChild;
    TWDBContainedIndexKeyValues FKey;
};

void BM_Ours(benchmark::State& state) {
    const int64_t parents = state.range(0);
    const TAnswers expected = Expected(parents);
    std::map<std::string, double> times;
    for (auto _ : state) {
        testing::StorageFixture files;
        testing::TestCatalog catalog;
        testing::RowEvaluator evaluator(1, true);
        auto table = [&](std::u16string_view name, std::u16string_view second, bool withU) {
            auto owned = catalog.NewTable(name);
            owned->AddRowIDColumn();
            owned->AddColumn(u"K", TWDBDataType::Integer);
            owned->AddColumn(second, TWDBDataType::Integer);
            if (withU) {
                owned->AddColumn(u"U", TWDBDataType::Integer);
            }
            owned->SetIndexPageSize(kPageSize);
            owned->SetMaxIndexBufferSize(kCacheBytes);
            owned->SetMaxRowBufferSize(kCacheBytes);
            TWDBBaseTable& added = catalog.AddTable(std::move(owned));
            AddIndex(added, u"PK", kIndexPrimaryKey, u"K");
            AddIndex(added, u"Second", kIndexNormal, second);
            auto manager = std::make_unique<TWDBTableManager>(
                *files.Engine, &files.Session, files.Engine->FileManager(), files.Database, added);
            manager->Open();
            testing::UseEvaluator(*manager, evaluator);
            return manager;
        };
        auto fill = [](TWDBTableManager& manager, int64_t rows, auto&& values) {
            TWDBRowsetManager& rowset = *manager.GetRowsetManager();
            TWDBRowsetNavigator navigator(rowset);
            auto buffer = rowset.CreateRowBuffer();
            TWDBRowsetRowValues row(manager, false);
            row.SetRow(buffer.get());
            manager.StartTransaction();
            for (int64_t n = 1; n <= rows; ++n) {
                row.SetAllNull();
                row.RowValue(0).SetAsInteger(rowset.NextRowID());
                values(row, n);
                int32_t number = 0;
                int32_t counter = 0;
                navigator.InsertRow(rowset.NextVersion(), row, number, counter);
                manager.InsertRowKeys(row, number);
            }
            manager.Commit(false);
        };
        auto parentManager = table(u"Parent", u"G", true);
        auto childManager = table(u"Child", u"P", false);
        fill(*parentManager, parents, [](TWDBRowsetRowValues& row, int64_t n) {
            row.RowValue(1).SetAsInteger(static_cast<int32_t>(n));
            row.RowValue(2).SetAsInteger(static_cast<int32_t>(n % 1000));
            row.RowValue(3).SetAsInteger(static_cast<int32_t>(n % 997));
        });
        fill(*childManager, parents / 5, [&](TWDBRowsetRowValues& row, int64_t n) {
            row.RowValue(1).SetAsInteger(static_cast<int32_t>(n));
            row.RowValue(2).SetAsInteger(ParentOf(n, parents));
        });

        TAnswers got;
        TWDBIndexedLocalCursor cursor(*parentManager, u"Parent", true, true);
        cursor.SetActiveIndex(0);
        auto row = cursor.CreateRow(false);
        auto currentK = [&] {
            cursor.ReadCurrentRow(*row);
            return static_cast<int64_t>(row->Values().RowValue(1).GetAsInteger());
        };
        TWDBValues key(1, true);
        auto keyValue = std::make_unique<TWDBContainedValue>(1);
        keyValue->SetDataType(TWDBDataType::Integer);
        key.Add(std::move(keyValue));
        TWDBValues high(1, true);
        auto highValue = std::make_unique<TWDBContainedValue>(1);
        highValue->SetDataType(TWDBDataType::Integer);
        high.Add(std::move(highValue));

        TPhaseStart start;
        std::mt19937 random(1);
        for (int i = 0; i < kFinds; ++i) {
            key.Item(0)->SetAsInteger(
                static_cast<int32_t>(random() % static_cast<uint32_t>(parents)) + 1);
            if (cursor.FindRowByKey(key, false, false)) {
                ++got.Finds;
                got.FindSum += currentK();
            }
        }
        Record(times, "find", start);

        start = TPhaseStart();
        for (int w = 0; w < kWalks; ++w) {
            const int64_t low = static_cast<int64_t>(w) * (parents - kWalkRows) / kWalks + 1;
            key.Item(0)->SetAsInteger(static_cast<int32_t>(low));
            high.Item(0)->SetAsInteger(static_cast<int32_t>(low + kWalkRows - 1));
            cursor.SetRange(key, high);
            for (bool ok = cursor.FirstRow(); ok && !cursor.IsEOF();) {
                ++got.RangeRows;
                got.RangeSum += currentK();
                cursor.NextRow();
                ok = !cursor.IsEOF();
            }
        }
        cursor.CancelRange();
        Record(times, "range", start);

        // Filters walk in row order, as SQLite's SELECT without ORDER BY.
        TWDBLocalCursor plain(*parentManager, u"Parent", true, true);
        auto filtered = [&](const char16_t* text, int64_t& rows, int64_t& sum) {
            const int32_t handle = plain.CreateFilter(text, false, true, false);
            plain.ActivateFilter(handle);
            for (bool ok = plain.FirstRow(); ok && !plain.IsEOF();) {
                plain.ReadCurrentRow(*row);
                ++rows;
                sum += row->Values().RowValue(1).GetAsInteger();
                plain.NextRow();
                ok = !plain.IsEOF();
            }
            plain.DropFilter(handle);
        };
        start = TPhaseStart();
        filtered(u"G = 7", got.IndexRows, got.IndexSum);
        Record(times, "index_filter", start);
        start = TPhaseStart();
        filtered(u"U < 10", got.ScanRows, got.ScanSum);
        Record(times, "scan_filter", start);

        // child INNER JOIN parent ON parent.K = child.P
        TWDBExprTokenPtr from(new TWDBExprToken(tk::List, 0));
        auto reference = [&](TWDBTableManager& manager, std::u16string name, bool indexed) {
            TWDBCursorValue& bound =
                testing::BindTableReference(*from, manager, std::move(name), indexed);
            bound.Open();
            return &bound;
        };
        start = TPhaseStart();
        TWDBCursorValue* child = reference(*childManager, u"Child", false);
        TWDBCursorValue* parent = reference(*parentManager, u"Parent", true);
        auto& parentCursor = static_cast<TWDBIndexedLocalCursor&>(*parent->Cursor());
        const int32_t handle =
            parentCursor.QueryFilters()
                .Add(std::make_unique<ParentKeyFilter>(parentCursor, *child), false)
                .Handle();
        auto* join = new TWDBExprToken(tk::Join, lt::InnerJoin);
        join->SetJoinedTable(&parent->Token());
        join->SetFilter(static_cast<uint32_t>(handle));
        child->Token().Item(2)->AddItem(join);
        bool proceed = true;
        for (bool ok = JoinFirstRow(*child, false, proceed); ok;
             ok = JoinNextRow(*child, false, proceed)) {
            ++got.JoinRows;
            got.JoinSum += child->Row()->Values().RowValue(1).GetAsInteger() +
                           parent->Row()->Values().RowValue(1).GetAsInteger();
        }
        Record(times, "join", start);
        from.reset();
        if (!(got == expected)) {
            state.SkipWithError("wrong answer");
        }
    }
    for (const auto& [name, ms] : times) {
        state.counters[name + "_ms"] = ms;
    }
}

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return statement;
}

// Steps the statement: count of rows, sum of the first column (plus the second when there).
void Sum(sqlite3_stmt* statement, int64_t& rows, int64_t& sum) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        sum += sqlite3_column_int64(statement, 0);
        if (sqlite3_column_count(statement) > 1) {
            sum += sqlite3_column_int64(statement, 1);
        }
    }
    sqlite3_reset(statement);
}

void BM_SQLite(benchmark::State& state) {
    const int64_t parents = state.range(0);
    const TAnswers expected = Expected(parents);
    std::map<std::string, double> times;
    for (auto _ : state) {
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        Exec(db,
             "PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; "
             "PRAGMA cache_size=-262144;");
        // Our tables' shape: a row id of their own, a unique index on K holding the row id
        // and a second index holding the row id, so that a key found in either index leads to
        // the row as ours does (with K as SQLite's rowid, its index on G would answer K
        // itself without reading a row).
        Exec(db, "CREATE TABLE parent (id INTEGER PRIMARY KEY, k INTEGER, g INTEGER, u INTEGER)");
        Exec(db, "CREATE UNIQUE INDEX parent_k ON parent (k)");
        Exec(db, "CREATE INDEX parent_g ON parent (g)");
        Exec(db, "CREATE TABLE child (id INTEGER PRIMARY KEY, k INTEGER, p INTEGER)");
        Exec(db, "CREATE UNIQUE INDEX child_k ON child (k)");
        Exec(db, "CREATE INDEX child_p ON child (p)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO parent VALUES (?, ?, ?, ?)");
        for (int64_t n = 1; n <= parents; ++n) {
            sqlite3_bind_int64(insert, 1, n);
            sqlite3_bind_int64(insert, 2, n);
            sqlite3_bind_int64(insert, 3, n % 1000);
            sqlite3_bind_int64(insert, 4, n % 997);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        insert = Prepare(db, "INSERT INTO child VALUES (?, ?, ?)");
        for (int64_t n = 1; n <= parents / 5; ++n) {
            sqlite3_bind_int64(insert, 1, n);
            sqlite3_bind_int64(insert, 2, n);
            sqlite3_bind_int64(insert, 3, ParentOf(n, parents));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");

        TAnswers got;
        TPhaseStart start;
        sqlite3_stmt* find = Prepare(db, "SELECT k FROM parent WHERE k = ?");
        std::mt19937 random(1);
        for (int i = 0; i < kFinds; ++i) {
            sqlite3_bind_int64(find, 1,
                               static_cast<int64_t>(random() % static_cast<uint32_t>(parents)) + 1);
            int64_t rows = 0;
            Sum(find, rows, got.FindSum);
            got.Finds += rows;
        }
        sqlite3_finalize(find);
        Record(times, "find", start);

        start = TPhaseStart();
        sqlite3_stmt* range =
            Prepare(db, "SELECT k FROM parent WHERE k BETWEEN ? AND ? ORDER BY k");
        for (int w = 0; w < kWalks; ++w) {
            const int64_t low = static_cast<int64_t>(w) * (parents - kWalkRows) / kWalks + 1;
            sqlite3_bind_int64(range, 1, low);
            sqlite3_bind_int64(range, 2, low + kWalkRows - 1);
            Sum(range, got.RangeRows, got.RangeSum);
        }
        sqlite3_finalize(range);
        Record(times, "range", start);

        start = TPhaseStart();
        sqlite3_stmt* byIndex = Prepare(db, "SELECT k FROM parent WHERE g = 7");
        Sum(byIndex, got.IndexRows, got.IndexSum);
        sqlite3_finalize(byIndex);
        Record(times, "index_filter", start);

        start = TPhaseStart();
        sqlite3_stmt* byScan = Prepare(db, "SELECT k FROM parent WHERE u < 10");
        Sum(byScan, got.ScanRows, got.ScanSum);
        sqlite3_finalize(byScan);
        Record(times, "scan_filter", start);

        start = TPhaseStart();
        sqlite3_stmt* join =
            Prepare(db, "SELECT child.k, parent.k FROM child JOIN parent ON parent.k = child.p");
        Sum(join, got.JoinRows, got.JoinSum);
        sqlite3_finalize(join);
        Record(times, "join", start);
        sqlite3_close(db);
        if (!(got == expected)) {
            state.SkipWithError("wrong answer");
        }
    }
    for (const auto& [name, ms] : times) {
        state.counters[name + "_ms"] = ms;
    }
}

BENCHMARK(BM_Ours)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_SQLite)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace wrendb

BENCHMARK_MAIN();
