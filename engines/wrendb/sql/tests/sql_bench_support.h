#pragma once
// The two sides the SQL benchmarks measure: compiling texts with a compiled expression of the
// engine, and preparing the same texts with SQLite over a schema. Each checks once, before
// timing, that every text is accepted, so a fast failure cannot pass for a result.

#include <exception>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/sql/wdb_compiled_expr.h"

namespace wrendb::test {

// Compiles every text per iteration (a parse, and a validation when expr validates).
inline void RunCompiles(benchmark::State& state, TWDBCompiledExpr& expr,
                        const std::vector<std::u16string>& texts) {
    for (const std::u16string& text : texts) {
        expr.SetText(text);
        try {
            expr.Compile();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    for (auto _ : state) {
        for (const std::u16string& text : texts) {
            expr.SetText(text);
            expr.Compile();
            benchmark::DoNotOptimize(expr.Token());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

// Prepares and finalizes every text per iteration in an in-memory database holding schema.
inline void RunSQLitePrepares(benchmark::State& state, const char* schema,
                              const std::vector<std::string>& texts) {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("SQLite schema failed");
        sqlite3_close(db);
        return;
    }
    for (const std::string& text : texts) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_close(db);
            return;
        }
        sqlite3_finalize(statement);
    }
    for (auto _ : state) {
        for (const std::string& text : texts) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement,
                               nullptr);
            benchmark::DoNotOptimize(statement);
            sqlite3_finalize(statement);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
    sqlite3_close(db);
}

}  // namespace wrendb::test
