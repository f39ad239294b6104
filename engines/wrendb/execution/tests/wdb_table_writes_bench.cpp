// Row writes with keys and constraints, beside SQLite doing the same (same process, same run).
//
// Work: a parent table of 1,000 rows (primary key); a child table c (K primary key, U unique,
// P foreign key to the parent, N with CHECK (N >= 0)) filled with `rows` inserts in random key
// order in one transaction; then 100,000 random operations in one transaction: three of four
// update N of the row found by its key, one of four deletes it.
//
// Settings (like with like): real files in a fresh temporary folder on both sides; no fsync
// (ours does not force flushes, SQLite synchronous=OFF); a rollback journal on both (ours
// journals every flush, SQLite journal_mode=DELETE); 4 KB pages on both; the same cache budget,
// 128 MiB (our row and index caches of 64 MiB each, SQLite cache_size); foreign keys on in
// SQLite; prepared statements; one transaction per phase on both sides (ours over both tables,
// as SQLite's covers the whole database). Both sides check the final row count and the sum of
// the surviving keys.

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/execution/tests/bench_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

constexpr int32_t kParents = 1000;
constexpr int32_t kOperations = 100000;
constexpr int32_t kCacheBytes = 64 * 1024 * 1024;
constexpr int32_t kPageSize = 4096;

using Clock = testing::BenchClock;
using testing::Keys;
using testing::Millis;
using testing::AddIndex;
using testing::AddKey;

// The random operations: (key, 0 delete / new N). A deleted key is not used again.
std::vector<std::pair<int32_t, int32_t>> Operations(int64_t rows) {
    std::vector<std::pair<int32_t, int32_t>> operations;
    std::vector<bool> deleted(static_cast<size_t>(rows) + 1);
    std::mt19937 random(11);
    int64_t live = rows;
    while (static_cast<int32_t>(operations.size()) < kOperations) {
        // A count too small for a quarter of the operations to be deletes would search forever.
        if (live == 0) {
            throw std::invalid_argument("too few rows for the random operations");
        }
        const auto key = static_cast<int32_t>(random() % static_cast<uint32_t>(rows)) + 1;
        if (deleted[static_cast<size_t>(key)]) {
            continue;
        }
        if (random() % 4 == 0) {
            deleted[static_cast<size_t>(key)] = true;
            --live;
            operations.emplace_back(key, 0);
        } else {
            operations.emplace_back(key, static_cast<int32_t>(random() % 1000) + 1);
        }
    }
    return operations;
}

// Surviving rows and the sum of their keys.
std::pair<int64_t, int64_t> Expected(int64_t rows,
                                     const std::vector<std::pair<int32_t, int32_t>>& operations) {
    int64_t count = rows;
    int64_t sum = rows * (rows + 1) / 2;
    for (const auto& [key, n] : operations) {
        if (n == 0) {
            --count;
            sum -= key;
        }
    }
    return {count, sum};
}

std::unique_ptr<TWDBBaseTable> NewTable(testing::TestCatalog& catalog, std::u16string_view name) {
    auto table = catalog.NewTable(name);
    table->AddRowIDColumn();
    table->SetIndexPageSize(kPageSize);
    table->SetMaxIndexBufferSize(kCacheBytes);
    table->SetMaxRowBufferSize(kCacheBytes);
    return table;
}

void BM_Ours(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = Keys(rows);
    const auto operations = Operations(rows);
    const auto [expectedCount, expectedSum] = Expected(rows, operations);
    double insert = 0;
    double change = 0;
    double insertCpu = 0;
    double changeCpu = 0;
    for (auto _ : state) {
        testing::StorageFixture files;
        testing::TestCatalog catalog;
        auto ownedParent = NewTable(catalog, u"p");
        ownedParent->AddColumn(u"K", TWDBDataType::Integer);
        TWDBBaseTable& parent = catalog.AddTable(std::move(ownedParent));
        TWDBConstraint& parentKey = AddKey(parent, u"pk_p", kConstraintPrimaryKey,
                                           AddIndex(parent, u"PK", kIndexPrimaryKey, u"K"), u"K");
        auto ownedChild = NewTable(catalog, u"c");
        for (std::u16string_view column : {u"K", u"U", u"P", u"N"}) {
            ownedChild->AddColumn(column, TWDBDataType::Integer);
        }
        TWDBBaseTable& child = catalog.AddTable(std::move(ownedChild));
        AddKey(child, u"pk", kConstraintPrimaryKey, AddIndex(child, u"PK", kIndexPrimaryKey, u"K"),
               u"K");
        AddKey(child, u"uq", kConstraintUnique, AddIndex(child, u"UQ", kIndexUnique, u"U"), u"U");
        testing::AddForeignKey(child, u"P", parent, parentKey);
        std::unique_ptr<TWDBConfigObject> check = child.Constraints().NewItem();
        auto& ck = static_cast<TWDBConstraint&>(*check);
        ck.SetName(u"ck");
        ck.SetConstraintType(kConstraintCheck);
        ck.CheckExpr()->SetText(u"N >= 0");
        child.Constraints().Add(std::move(check));

        TWDBTableManagers managers;
        auto open = [&](TWDBBaseTable& table) {
            auto manager = std::make_unique<TWDBBaseTableManager>(
                *files.Engine, &files.Session, files.Engine->FileManager(), files.Database, table);
            manager->SetTableManagers(&managers);
            manager->Open();
            return manager;
        };
        auto parents = open(parent);
        auto children = open(child);
        int32_t number = 0, version = 0, identity = 0;
        auto parentRow = parents->NewRow();
        parents->StartTransaction();
        for (int32_t k = 1; k <= kParents; ++k) {
            parentRow.Values->SetAllNull();
            parentRow.Values->RowValue(1).SetAsInteger(k);
            parentRow.Values->RowValue(1).SetModified(true);
            parents->InsertRowData(*parentRow.Values, number, false, version, identity);
        }
        parents->Commit(false);

        auto row = children->NewRow();
        auto start = Clock::now();
        double startCpu = testing::CpuMillis();
        // SQLite's transaction holds the whole database: ours holds both tables, as a database
        // transaction over them does (the parent joins it, so no other process can change it
        // and its key rows stay locked to the end).
        parents->StartTransaction();
        children->StartTransaction();
        for (const int32_t k : keys) {
            row.Values->SetAllNull();
            row.Values->RowValue(1).SetAsInteger(k);
            row.Values->RowValue(2).SetAsInteger(k * 3);
            row.Values->RowValue(3).SetAsInteger(k % kParents + 1);
            row.Values->RowValue(4).SetAsInteger(k % 100);
            row.Values->SetModified(true);
            children->InsertRowData(*row.Values, number, false, version, identity);
        }
        children->Commit(false);
        parents->Commit(false);
        insert = Millis(start);
        insertCpu = testing::CpuMillis() - startCpu;

        start = Clock::now();
        startCpu = testing::CpuMillis();
        TWDBParamValues seek(1);
        seek.Add(seek.CreateValue(0));
        seek.Item(0)->SetDataType(TWDBDataType::Integer);
        parents->StartTransaction();
        children->StartTransaction();
        for (const auto& [key, n] : operations) {
            seek.Item(0)->SetAsInteger(key);
            if (!children->FindKeyRow(*row.Values, seek, true, 0)) {
                state.SkipWithError("key not found");
                break;
            }
            const int32_t rowNumber = children->IndexNavigator(0).GetCurrentRow();
            if (n == 0) {
                children->DeleteRowData(rowNumber, version);
            } else {
                row.Values->SetModified(false);
                row.Values->RowValue(4).SetAsInteger(n);
                row.Values->RowValue(4).SetModified(true);
                children->UpdateRowData(*row.Values, rowNumber, version);
            }
        }
        children->Commit(false);
        parents->Commit(false);
        change = Millis(start);
        changeCpu = testing::CpuMillis() - startCpu;

        int64_t count = 0;
        int64_t sum = 0;
        for (bool ok = children->FirstIndexRow(*row.Values, 0); ok;
             ok = children->NextIndexRow(*row.Values, 0)) {
            ++count;
            sum += row.Values->Item(1)->GetAsInteger();
        }
        if (count != expectedCount || sum != expectedSum) {
            state.SkipWithError("wrong answer");
        }
    }
    state.counters["insert_ms"] = insert;
    state.counters["change_ms"] = change;
    state.counters["insert_cpu_ms"] = insertCpu;
    state.counters["change_cpu_ms"] = changeCpu;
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

void Step(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_reset(statement);
}

void BM_SQLite(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::vector<int32_t> keys = Keys(rows);
    const auto operations = Operations(rows);
    const auto [expectedCount, expectedSum] = Expected(rows, operations);
    double insert = 0;
    double change = 0;
    double insertCpu = 0;
    double changeCpu = 0;
    for (auto _ : state) {
        testing::TempFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        Exec(db,
             "PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE; "
             "PRAGMA cache_size=-131072; PRAGMA foreign_keys=ON;");
        Exec(db, "CREATE TABLE p (k INTEGER PRIMARY KEY)");
        Exec(db,
             "CREATE TABLE c (k INT NOT NULL, u INTEGER UNIQUE, p INTEGER REFERENCES p(k), "
             "n INTEGER CHECK (n >= 0), CONSTRAINT pk PRIMARY KEY (k))");
        Exec(db, "CREATE INDEX fkindex ON c (p)");
        Exec(db, "BEGIN");
        sqlite3_stmt* parent = Prepare(db, "INSERT INTO p (k) VALUES (?)");
        for (int32_t k = 1; k <= kParents; ++k) {
            sqlite3_bind_int(parent, 1, k);
            Step(db, parent);
        }
        sqlite3_finalize(parent);
        Exec(db, "COMMIT");

        auto start = Clock::now();
        double startCpu = testing::CpuMillis();
        Exec(db, "BEGIN");
        sqlite3_stmt* add = Prepare(db, "INSERT INTO c (k, u, p, n) VALUES (?, ?, ?, ?)");
        for (const int32_t k : keys) {
            sqlite3_bind_int(add, 1, k);
            sqlite3_bind_int(add, 2, k * 3);
            sqlite3_bind_int(add, 3, k % kParents + 1);
            sqlite3_bind_int(add, 4, k % 100);
            Step(db, add);
        }
        sqlite3_finalize(add);
        Exec(db, "COMMIT");
        insert = Millis(start);
        insertCpu = testing::CpuMillis() - startCpu;

        start = Clock::now();
        startCpu = testing::CpuMillis();
        Exec(db, "BEGIN");
        sqlite3_stmt* update = Prepare(db, "UPDATE c SET n = ? WHERE k = ?");
        sqlite3_stmt* remove = Prepare(db, "DELETE FROM c WHERE k = ?");
        for (const auto& [key, n] : operations) {
            if (n == 0) {
                sqlite3_bind_int(remove, 1, key);
                Step(db, remove);
            } else {
                sqlite3_bind_int(update, 1, n);
                sqlite3_bind_int(update, 2, key);
                Step(db, update);
            }
        }
        sqlite3_finalize(update);
        sqlite3_finalize(remove);
        Exec(db, "COMMIT");
        change = Millis(start);
        changeCpu = testing::CpuMillis() - startCpu;

        sqlite3_stmt* all = Prepare(db, "SELECT count(*), sum(k) FROM c");
        sqlite3_step(all);
        const int64_t count = sqlite3_column_int64(all, 0);
        const int64_t sum = sqlite3_column_int64(all, 1);
        sqlite3_finalize(all);
        sqlite3_close(db);
        if (count != expectedCount || sum != expectedSum) {
            state.SkipWithError("wrong answer");
        }
    }
    state.counters["insert_ms"] = insert;
    state.counters["change_ms"] = change;
    state.counters["insert_cpu_ms"] = insertCpu;
    state.counters["change_cpu_ms"] = changeCpu;
}

}  // namespace
}  // namespace wrendb

int main(int argc, char** argv) {
    // SQLite first at each size.
    wrendb::testing::RegisterSideBySide(
        wrendb::testing::BenchRowCounts("WDB_TABLE_WRITES_BENCH_ROWS", "250000,1000000"),
        "BM_SQLite", &wrendb::BM_SQLite, "BM_Ours", &wrendb::BM_Ours);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
