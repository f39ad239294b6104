// Filter evaluation and expression parsing of the Tarn engine beside SQLite doing the same
// work: a WHERE condition applied to 10,000 in-memory rows, and the parse of that condition.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "platform/rtl/date_time.h"

namespace {

using namespace tarn;

constexpr int kRows = 10000;
// Both engines get this text, so it must mean the same in both. SQLite's LIKE ignores ASCII case
// by default and Tarn's does not; the rows hold lower-case letters only, so the matches agree.
const char* const kCondition =
    "i > 500 AND t LIKE 'ab%' AND d BETWEEN '2020-01-01' AND '2020-12-31'";

struct TRow {
    int32_t I;
    std::string T;
    int32_t D;
};

std::vector<TRow> MakeRows() {
    std::vector<TRow> rows;
    const int32_t start = platform::EncodeDayNumber(2019, 6, 1);
    for (int n = 0; n < kRows; ++n) {
        // `i` runs from 0 to 999, each third text starts with "ab", and the dates cover 900 days,
        // of which offsets 214 to 579 fall in 2020. Row 501 passes all three parts: 501, "ab501",
        // offset 501.
        rows.push_back({n % 1000, (n % 3 == 0 ? "ab" : "cd") + std::to_string(n), start + n % 900});
    }
    return rows;
}

// Does the table's part in verification: it gives a column name its field number, type and size.
// The numbers must agree with the switch in Read, and false reports an unknown name.
bool Resolve(void*, TExpToken& node) {
    if (node.ColumnName == "i") {
        node.FieldNo = 1;
        node.DataType = vtInteger;
        node.DataSize = 4;
    } else if (node.ColumnName == "t") {
        node.FieldNo = 2;
        node.DataType = vtString;
        node.DataSize = 21;
    } else if (node.ColumnName == "d") {
        node.FieldNo = 3;
        node.DataType = vtDate;
        node.DataSize = 4;
    } else {
        return false;
    }
    return true;
}

void Read(void*, const void* record, TExpToken& node) {
    const auto* row = static_cast<const TRow*>(record);
    switch (node.FieldNo) {
        case 1:
            node.Set<int32_t>(row->I);
            break;
        case 2:
            // Copies the terminating zero too. The longest text, "ab9999", takes 7 bytes, well
            // within the declared 21.
            std::memcpy(node.Data(), row->T.c_str(), row->T.size() + 1);
            break;
        default:
            node.Set<int32_t>(row->D);
            break;
    }
}

TExpToken* ParseCondition() {
    TExpressionParser parser;
    parser.SetText(kCondition);
    // Loads the first token, which ParseExpression expects to find ready. The caller owns the
    // returned tree.
    parser.NextToken();
    return parser.ParseExpression(pfPredicates);
}

void BM_TarnFilterEvaluate(benchmark::State& state) {
    std::vector<TRow> rows = MakeRows();
    TExpTokenTree parsed(ParseCondition());
    TExpressionVerifier verifier;
    verifier.SetColumnCallback(nullptr, &Resolve);
    verifier.Verify(parsed.get(), true, true);
    // Parsing, verifying and folding stay outside the timed loop, so the figure is for evaluation
    // alone.
    TExpTokenTree filter(FoldConstants(parsed.get(), nullptr, &Read, 0, false, true));
    for (auto _ : state) {
        int matches = 0;
        for (const TRow& row : rows) {
            EvaluateExpression(filter.get(), &row, nullptr, &Read, 0);
            // The evaluator leaves its result in the root node, a condition as a 16-bit boolean.
            matches += filter->Get<uint16_t>() != 0;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TarnFilterEvaluate);

void BM_SQLiteFilterEvaluate(benchmark::State& state) {
    std::vector<TRow> rows = MakeRows();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE r (i INTEGER, t TEXT, d TEXT)", nullptr, nullptr, nullptr);
    // One transaction around all inserts avoids a commit for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (const TRow& row : rows) {
        int y, m, d;
        platform::DecodeDayNumber(row.D, y, m, d);
        char date[16];
        // Zero-padded year-month-day texts sort like the dates, so BETWEEN on text picks the same
        // rows as day numbers do.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
        sqlite3_bind_int(insert, 1, row.I);
        sqlite3_bind_text(insert, 2, row.T.c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_TRANSIENT makes SQLite copy the text, which it must, since `date` ends with each
        // pass.
        sqlite3_bind_text(insert, 3, date, -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    std::string sql = std::string("SELECT count(*) FROM r WHERE ") + kCondition;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
    for (auto _ : state) {
        // count(*) yields a single row, so one step scans the whole table. The column has to be
        // read before the reset.
        sqlite3_step(query);
        benchmark::DoNotOptimize(sqlite3_column_int(query, 0));
        sqlite3_reset(query);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteFilterEvaluate);

void BM_TarnParseCondition(benchmark::State& state) {
    for (auto _ : state) {
        // The tree is freed at the end of each pass, so the timing includes its release.
        TExpTokenTree tree(ParseCondition());
        benchmark::DoNotOptimize(tree.get());
    }
}
BENCHMARK(BM_TarnParseCondition);

void BM_SQLitePrepareCondition(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE r (i INTEGER, t TEXT, d TEXT)", nullptr, nullptr, nullptr);
    std::string sql = std::string("SELECT 1 FROM r WHERE ") + kCondition;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        // Prepare also resolves the names and compiles the statement, so it does more than the
        // bare parse above. The table must exist for it to succeed, but may be empty.
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_SQLitePrepareCondition);

}  // namespace
BENCHMARK_MAIN();
