// Evaluation speed against SQLite: one WHERE condition of arithmetic, comparisons, LIKE and AND,
// parsed and validated once, then evaluated for each of N rows bound as the current row (the
// values of its column references set from the row in their native forms), beside SQLite counting the rows of an
// in-memory table of the same N rows that satisfy the same condition. Both sides report the
// number of matching rows, which must agree. The README records the ratio.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/sql/tests/wdb_test_catalog.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "platform/text/unicode.h"

namespace {

using namespace wrendb;

constexpr const char* kCondition = "a * 3 + 7 > 1000 AND b LIKE 'r%7%' AND a MOD 7 <> 3";
constexpr const char* kSQLiteCondition = "a * 3 + 7 > 1000 AND b LIKE 'r%7%' AND a % 7 <> 3";

struct TRow {
    int32_t A;
    std::string B;
};

const std::vector<TRow>& Rows(int64_t count) {
    static std::vector<TRow> rows;
    if (static_cast<int64_t>(rows.size()) != count) {
        rows.clear();
        rows.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            rows.push_back({static_cast<int32_t>(i), "r" + std::to_string(i * 7919 % 100000)});
        }
    }
    return rows;
}

void BM_WrenDBEvaluateCondition(benchmark::State& state) {
    const std::vector<TRow>& rows = Rows(state.range(0));
    std::vector<std::u16string> texts;
    texts.reserve(rows.size());
    for (const TRow& row : rows) {
        texts.push_back(platform::text::U16(row.B));
    }
    test::TTestCatalog catalog;
    catalog.AddTable({u"t",
                      {{u"a", static_cast<int32_t>(TWDBDataType::Integer), 0, 0, 0, 0},
                       {u"b", static_cast<int32_t>(TWDBDataType::Char), 0, 20, 0, 0}},
                      {}});
    TWDBExprParser parser;
    TWDBExprBuilder builder;
    TWDBExprValidater validater(true);
    test::TTestCatalogExpr expr(catalog, parser, builder, validater,
                                TWDBStandaloneExpr::TMode::Expression, pf::kFilterExpression);
    expr.SetOwnTable(u"t");
    expr.SetFilterMode(true);
    expr.SetExpectedType(static_cast<int32_t>(TWDBDataType::Boolean), 0);
    expr.SetText(platform::text::U16(kCondition));
    expr.Compile();
    TWDBExprToken* root = expr.Token();

    TWDBExprEvaluator evaluator(kCharSetUnicode, true);
    // The holders of the column references: a and b are set from each row.
    std::vector<TWDBValue*> aValues;
    std::vector<TWDBValue*> bValues;
    std::vector<TWDBExprToken*> pending{root};
    while (!pending.empty()) {
        TWDBExprToken* node = pending.back();
        pending.pop_back();
        if (node->Kind() == tk::ColumnReference) {
            evaluator.BindTokenValue(node);
            (node->Name() == u"a" ? aValues : bValues)
                .push_back(TWDBExprEvaluator::TokenValue(node));
        }
        for (TWDBExprToken* child : {node->Left(), node->Right()}) {
            if (child != nullptr) {
                pending.push_back(child);
            }
        }
        for (int32_t i = 0; i < node->ItemCount(); ++i) {
            if (node->Item(i) != nullptr) {
                pending.push_back(node->Item(i));
            }
        }
    }
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            // The row's values are written in their native forms, as a cursor reads a row.
            for (TWDBValue* value : aValues) {
                value->SetNullFlag(false);
                value->SetNativeInteger(rows[r].A);
            }
            for (TWDBValue* value : bValues) {
                value->SetNullFlag(false);
                value->SetNativeUnicodeString(texts[r]);
            }
            evaluator.Evaluate(root);
            const TWDBValue& result = *TWDBExprEvaluator::TokenValue(root);
            matches += !result.IsNull() && result.GetNativeBoolean() ? 1 : 0;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WrenDBEvaluateCondition)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

void BM_SQLiteEvaluateCondition(benchmark::State& state) {
    const std::vector<TRow>& rows = Rows(state.range(0));
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b VARCHAR(20)); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (const TRow& row : rows) {
        sqlite3_bind_int(insert, 1, row.A);
        sqlite3_bind_text(insert, 2, row.B.c_str(), static_cast<int>(row.B.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* count = nullptr;
    const std::string sql = std::string("SELECT COUNT(*) FROM t WHERE ") + kSQLiteCondition;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr);
    int64_t matches = 0;
    for (auto _ : state) {
        sqlite3_step(count);
        matches = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    sqlite3_finalize(count);
    sqlite3_close(db);
}
BENCHMARK(BM_SQLiteEvaluateCondition)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

}  // namespace
