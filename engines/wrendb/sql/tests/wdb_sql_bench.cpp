// Parse and validation speed against SQLite: a mix of 1,000 SELECT, INSERT, UPDATE and DELETE
// texts over one schema, parsed (and parsed and rebuilt) by the engine's parser, and prepared
// by SQLite's sqlite3_prepare_v2 over the same schema, side by side; and a second mix over a
// 20-table schema parsed and validated against the tests' in-memory catalog, beside SQLite's
// prepare over the same 20 tables. The README records the ratios.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/wrendb/sql/tests/wdb_test_catalog.h"
#include "engines/wrendb/sql/wdb_standalone_expr.h"
#include "platform/text/unicode.h"

namespace {

using wrendb::TWDBExprBuilder;
using wrendb::TWDBExprParser;
using wrendb::TWDBStandaloneExpr;

// Times how fast SQL texts are compiled, with nothing ever executed. Two template tables are
// expanded once into mixes of 1,000 texts, and each benchmark walks a whole mix per iteration, so
// the reported items per second are texts per second. Opening databases, filling the catalog and
// converting to UTF-16 happen before the timed loop. The SQLite benchmarks and the validating one
// first run their mix once untimed and give up on the first text that fails, because a rejected
// text would make the figures meaningless.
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

// Built on the first call and shared by the benchmarks after that, so every one of them sees the
// same texts in the same order. The returned reference stays valid for the whole run.
const std::vector<std::string>& Mix() {
    static const std::vector<std::string> mix = [] {
        std::vector<std::string> texts;
        char buffer[512];
        for (int i = 0; i < 1000; ++i) {
            // With 20 templates each is used 50 times: i = 0 gives the first one the number 1, i =
            // 20 gives it 21. A template must hold exactly one `%d`, as one argument is passed,
            // and a literal percent sign must be doubled, so `'B%%'` becomes `'B%'`. A result of
            // 512 characters or more would be cut off without an error.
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
        // The engine takes UTF-16 and SQLite the UTF-8 original. Converting here keeps that cost
        // out of the timing.
        texts.push_back(platform::text::U16(text));
    }
    TWDBExprParser parser;
    TWDBExprBuilder builder;
    // One expression object, parser and builder serve every text, so the loop measures compiling
    // and not the setup of these objects.
    TWDBStandaloneExpr expr(parser, builder, TWDBStandaloneExpr::TMode::Statement,
                            wrendb::pf::kDatabaseStatement);
    for (auto _ : state) {
        for (const std::u16string& text : texts) {
            // `SetText` has to come before `Compile` in each round, as the same object carries the
            // next text.
            expr.SetText(text);
            expr.Compile();
            // Makes the result count as used, so that the compiler cannot drop the work that
            // produced it.
            benchmark::DoNotOptimize(expr.Token());
        }
    }
    // Each iteration handles the full mix, hence iterations times 1,000 texts.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_WrenDBParse);

// Does the same work as the benchmark above plus turning the tree back into text, so the gap
// between the two results is the cost of rebuilding.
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
            // The text is built from the tree that `Compile` has just made, so the two calls must
            // stay in this order.
            benchmark::DoNotOptimize(expr.BuildText(nullptr, false, false, false));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_WrenDBParseAndRebuild);

void BM_SQLitePrepare(benchmark::State& state) {
    sqlite3* db = nullptr;
    // The database lives in memory, so no disk access enters the timing. One `sqlite3_exec` call
    // runs all the CREATE TABLE statements; they must succeed first, because preparing a text
    // looks up its tables and columns.
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("SQLite schema failed");
        // SQLite usually hands back a connection even when opening fails, so it is closed here as
        // well; closing a null one does nothing.
        sqlite3_close(db);
        return;
    }
    // An untimed pass that proves each text prepares. The timed loop below relies on it and does
    // not look at the return code.
    for (const std::string& text : Mix()) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            // The message must be passed on before the close, because its memory belongs to the
            // connection.
            state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_close(db);
            return;
        }
        sqlite3_finalize(statement);
    }
    for (auto _ : state) {
        for (const std::string& text : Mix()) {
            sqlite3_stmt* statement = nullptr;
            // Passes the known length, where the check above used -1 and let SQLite search for the
            // terminating zero. The statement is only prepared, never stepped, so INSERT, UPDATE
            // and DELETE leave the tables empty and each round meets the same state.
            sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement,
                               nullptr);
            benchmark::DoNotOptimize(statement);
            // Each prepared statement must be finalized, or memory would grow with every round and
            // `sqlite3_close` would refuse to close the connection.
            sqlite3_finalize(statement);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Mix().size()));
    sqlite3_close(db);
}
BENCHMARK(BM_SQLitePrepare);

// --- parse and validate over 20 tables ---------------------------------------------------------

// The three tables above with exact types, and 17 more of five columns each.
std::string ValidationSchema() {
    std::string schema =
        "CREATE TABLE customers (id INTEGER, name VARCHAR(40), city VARCHAR(30), balance FLOAT, "
        "created DATE);"
        "CREATE TABLE orders (id INTEGER, customer_id INTEGER, amount FLOAT, status "
        "VARCHAR(10), placed DATE);"
        "CREATE TABLE items (order_id INTEGER, line INTEGER, part VARCHAR(20), qty INTEGER, "
        "price FLOAT);";
    // Creates extra0 to extra16, which with the three tables above makes 20. Names, columns and
    // their order are repeated by hand in `AddValidationTables`, so a change here needs the same
    // change there.
    for (int i = 0; i < 17; ++i) {
        schema += "CREATE TABLE extra" + std::to_string(i) +
                  " (id INTEGER, label VARCHAR(20), weight FLOAT, code INTEGER, seen DATE);";
    }
    return schema;
}

// Gives the engine's catalog the same 20 tables that `ValidationSchema` creates in SQLite.
// VARCHAR(n) appears here as Char with length n, so `name VARCHAR(40)` becomes a Char column of
// length 40.
void AddValidationTables(wrendb::test::TTestCatalog& catalog) {
    using wrendb::TWDBDataType;
    using wrendb::TypeCode;
    // Only character columns pass a length; for the other types it stays 0.
    const auto col = [](const char16_t* name, TWDBDataType type, int32_t length = 0) {
        return wrendb::test::TTestColumn{name, TypeCode(type), 0, length, 0, 0};
    };
    catalog.AddTable({u"customers",
                      {col(u"id", TWDBDataType::Integer), col(u"name", TWDBDataType::Char, 40),
                       col(u"city", TWDBDataType::Char, 30), col(u"balance", TWDBDataType::Float),
                       col(u"created", TWDBDataType::Date)},
                      {}});
    catalog.AddTable(
        {u"orders",
         {col(u"id", TWDBDataType::Integer), col(u"customer_id", TWDBDataType::Integer),
          col(u"amount", TWDBDataType::Float), col(u"status", TWDBDataType::Char, 10),
          col(u"placed", TWDBDataType::Date)},
         {}});
    catalog.AddTable({u"items",
                      {col(u"order_id", TWDBDataType::Integer), col(u"line", TWDBDataType::Integer),
                       col(u"part", TWDBDataType::Char, 20), col(u"qty", TWDBDataType::Integer),
                       col(u"price", TWDBDataType::Float)},
                      {}});
    for (int i = 0; i < 17; ++i) {
        // The number is turned into text first and then into UTF-16, as the catalog's names are
        // UTF-16 strings.
        std::u16string name = u"extra" + platform::text::U16(std::to_string(i));
        catalog.AddTable({name,
                          {col(u"id", TWDBDataType::Integer), col(u"label", TWDBDataType::Char, 20),
                           col(u"weight", TWDBDataType::Float), col(u"code", TWDBDataType::Integer),
                           col(u"seen", TWDBDataType::Date)},
                          {}});
    }
}

// Texts valid in both dialects and well typed in the engine's; %d is a running number.
constexpr const char* kValidatedTemplates[] = {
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
    "UPDATE orders SET status = 'sent' WHERE placed IS NOT NULL AND amount > %d",
    "DELETE FROM items WHERE order_id = %d",
    "SELECT e.label, e.weight * 2 FROM extra%d e WHERE e.code > 3 ORDER BY e.label",
    "SELECT a.id FROM orders a, items b WHERE a.id = b.order_id AND b.qty * %d > 100",
    "SELECT name FROM customers UNION SELECT part FROM items WHERE price > %d",
    "SELECT x.label, y.code FROM extra%d x JOIN extra16 y ON y.id = x.id WHERE x.weight > 1.5",
};

// Works like `Mix`, but over the templates that also pass type checking. Here too the list is
// built once and shared by both benchmarks over the 20 tables.
const std::vector<std::string>& ValidatedMix() {
    static const std::vector<std::string> mix = [] {
        std::vector<std::string> texts;
        char buffer[512];
        for (int i = 0; i < 1000; ++i) {
            const char* pattern = kValidatedTemplates[i % std::size(kValidatedTemplates)];
            // Table numbers stay within extra0 .. extra15.
            const int number = std::strstr(pattern, "extra%d") != nullptr ? i % 16 : i + 1;
            // For the two templates on numbered tables the value picks the table: i = 16 gives
            // extra0, i = 36 gives extra4 and i = 19 gives extra3. The join's first table is thus
            // never extra16, the one it is joined to. These texts recur every 80 steps, so i = 96
            // repeats i = 16, whereas the others get a new number each time.
            std::snprintf(buffer, sizeof buffer, pattern, number);
            texts.emplace_back(buffer);
        }
        return texts;
    }();
    return mix;
}

void BM_WrenDBParseAndValidate(benchmark::State& state) {
    std::vector<std::u16string> texts;
    for (const std::string& text : ValidatedMix()) {
        texts.push_back(platform::text::U16(text));
    }
    wrendb::test::TTestCatalog catalog;
    // The tables must be in the catalog before the first `Compile`, since validation looks up each
    // name there.
    AddValidationTables(catalog);
    TWDBExprParser parser;
    TWDBExprBuilder builder;
    wrendb::TWDBExprValidater validater(true);
    // The expression is declared after the catalog, parser, builder and validator that it is
    // given, so it is destroyed before them.
    wrendb::test::TTestCatalogExpr expr(catalog, parser, builder, validater,
                                        TWDBStandaloneExpr::TMode::Statement,
                                        wrendb::pf::kDatabaseStatement);
    for (const std::u16string& text : texts) {  // every text must validate
        expr.SetText(text);
        try {
            // Compiling reports a bad text by throwing. Catching it here marks the benchmark as
            // skipped with the message, instead of ending the whole run.
            expr.Compile();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    for (auto _ : state) {
        for (const std::u16string& text : texts) {
            expr.SetText(text);
            // This expression is tied to a catalog and a validator, so `Compile` covers name
            // lookup and type checks as well as parsing. That makes the result comparable with
            // SQLite's prepare, which also resolves names.
            expr.Compile();
            benchmark::DoNotOptimize(expr.Token());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_WrenDBParseAndValidate);

void BM_SQLitePrepare20Tables(benchmark::State& state) {
    sqlite3* db = nullptr;
    // The schema string is a temporary, but it lives until the whole condition has been evaluated,
    // so the pointer is good for the length of the `sqlite3_exec` call.
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, ValidationSchema().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("SQLite schema failed");
        sqlite3_close(db);
        return;
    }
    // The same untimed check as in `BM_SQLitePrepare`, now over the validated mix: it also catches
    // a table or column that the SQLite schema lacks.
    for (const std::string& text : ValidatedMix()) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_close(db);
            return;
        }
        sqlite3_finalize(statement);
    }
    for (auto _ : state) {
        // Calling `ValidatedMix` inside the timed loop costs next to nothing, as the list already
        // exists after the check above.
        for (const std::string& text : ValidatedMix()) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement,
                               nullptr);
            benchmark::DoNotOptimize(statement);
            sqlite3_finalize(statement);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ValidatedMix().size()));
    // Closing comes after the last statement has been finalized and outside the timed loop.
    sqlite3_close(db);
}
BENCHMARK(BM_SQLitePrepare20Tables);

}  // namespace

// Supplies `main`, which runs the functions registered with `BENCHMARK` above; a new benchmark
// needs such a line to be run.
BENCHMARK_MAIN();
