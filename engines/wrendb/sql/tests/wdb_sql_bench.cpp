// Parse speed against SQLite: a mix of 1,000 SELECT, INSERT, UPDATE and DELETE texts over one
// schema, parsed (and parsed and rebuilt) by the engine's parser, and prepared by SQLite's
// sqlite3_prepare_v2 over the same schema, side by side. The README records the ratio.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/sql/tests/sql_bench_support.h"
#include "engines/wrendb/sql/wdb_standalone_expr.h"
#include "platform/text/unicode.h"

namespace {

using wrendb::TWDBExprBuilder;
using wrendb::TWDBExprParser;
using wrendb::TWDBStandaloneExpr;

constexpr const char* kSchema =
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(40), city VARCHAR(30), "
    "balance FLOAT, created DATE);"
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER, amount FLOAT, "
    "status VARCHAR(10), placed DATE);"
    "CREATE TABLE items (order_id INTEGER, line INTEGER, part VARCHAR(20), qty INTEGER, "
    "price FLOAT);";

// Texts valid in both dialects; %d is replaced by a running number.
constexpr const char* kTemplates[] = {
    "SELECT id, name FROM customers WHERE id = %d",
    "SELECT * FROM orders WHERE amount > %d AND status = 'open' ORDER BY placed DESC",
    "SELECT c.name, SUM(o.amount) AS total FROM customers c JOIN orders o ON o.customer_id = c.id "
    "WHERE c.city LIKE 'B%%' GROUP BY c.name HAVING SUM(o.amount) > %d ORDER BY total DESC",
    "SELECT name FROM customers WHERE id IN (SELECT customer_id FROM orders WHERE amount > %d)",
    "SELECT o.id, i.part, i.qty * i.price AS value FROM orders o LEFT OUTER JOIN items i ON "
    "i.order_id = o.id WHERE o.id BETWEEN %d AND 500",
    "SELECT CASE WHEN balance < 0 THEN 'debt' WHEN balance > %d THEN 'rich' ELSE 'normal' END "
    "FROM customers",
    "SELECT COUNT(*) FROM orders WHERE status IN ('open', 'held', 'sent') AND amount <> %d",
    "SELECT DISTINCT city FROM customers WHERE name IS NOT NULL AND balance >= %d",
    "SELECT UPPER(name), LENGTH(city) FROM customers WHERE NOT (balance < %d OR city = 'Oslo')",
    "SELECT id FROM orders WHERE EXISTS (SELECT 1 FROM items WHERE items.order_id = orders.id "
    "AND qty > %d)",
    "INSERT INTO customers (id, name, city, balance) VALUES (%d, 'Name', 'Bergen', 10.5)",
    "INSERT INTO orders (id, customer_id, amount, status) VALUES (%d, 7, 99.95, 'open')",
    "INSERT INTO items (order_id, line, part, qty, price) VALUES (1, %d, 'P-100', 3, 2.5), "
    "(1, 2, 'P-200', 1, 9.75)",
    "UPDATE customers SET balance = balance + %d, city = 'Trondheim' WHERE id = 12",
    "UPDATE orders SET status = 'sent' WHERE placed < '2026-01-01' AND amount > %d",
    "DELETE FROM items WHERE order_id = %d",
    "DELETE FROM orders WHERE status = 'void' AND amount < %d",
    "SELECT a.id FROM orders a, items b WHERE a.id = b.order_id AND b.qty * %d > 100",
    "SELECT name FROM customers UNION SELECT part FROM items WHERE price > %d",
    "SELECT id, (SELECT MAX(amount) FROM orders WHERE customer_id = customers.id) FROM "
    "customers WHERE id < %d",
};

const std::vector<std::string>& Mix() {
    static const std::vector<std::string> mix = [] {
        std::vector<std::string> texts;
        char buffer[512];
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(buffer, sizeof buffer, kTemplates[i % std::size(kTemplates)], i + 1);
            texts.emplace_back(buffer);
        }
        return texts;
    }();
    return mix;
}

void BM_WrenDBParse(benchmark::State& state) {
    std::vector<std::u16string> texts;
    for (const std::string& text : Mix()) {
        texts.push_back(platform::text::U16(text));
    }
    TWDBExprParser parser;
    TWDBExprBuilder builder;
    TWDBStandaloneExpr expr(parser, builder, TWDBStandaloneExpr::TMode::Statement,
                            wrendb::pf::kDatabaseStatement);
    wrendb::test::RunCompiles(state, expr, texts);
}
BENCHMARK(BM_WrenDBParse);

void BM_WrenDBParseAndRebuild(benchmark::State& state) {
    std::vector<std::u16string> texts;
    for (const std::string& text : Mix()) {
        texts.push_back(platform::text::U16(text));
    }
    TWDBExprParser parser;
    TWDBExprBuilder builder;
    TWDBStandaloneExpr expr(parser, builder, TWDBStandaloneExpr::TMode::Statement,
                            wrendb::pf::kDatabaseStatement);
    for (auto _ : state) {
        for (const std::u16string& text : texts) {
            expr.SetText(text);
            expr.Compile();
            benchmark::DoNotOptimize(expr.BuildText(nullptr, false, false, false));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_WrenDBParseAndRebuild);

void BM_SQLitePrepare(benchmark::State& state) {
    wrendb::test::RunSQLitePrepares(state, kSchema, Mix());
}
BENCHMARK(BM_SQLitePrepare);

}  // namespace

BENCHMARK_MAIN();
