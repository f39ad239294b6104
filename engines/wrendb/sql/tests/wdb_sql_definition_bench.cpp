// Parse and validation speed of definition statements against SQLite: 1,000 CREATE TABLE,
// INDEX, VIEW, TRIGGER (20-statement bodies) and PROCEDURE (50-statement bodies) texts, parsed
// and validated by the engine over the tests' in-memory catalog, and prepared by SQLite's
// sqlite3_prepare_v2 over the same schema (SQLite has no procedures: a 50-statement trigger
// stands for each). Both sides hold their schema in memory; the README records the ratio.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engines/wrendb/sql/tests/sql_bench_support.h"
#include "engines/wrendb/sql/tests/wdb_test_catalog.h"
#include "platform/text/unicode.h"

namespace {

using wrendb::test::TTestCatalog;
using wrendb::test::TTestCatalogExpr;

// Schema for the SQLite side only; the engine side fills its catalog with AddStandardSchema. The
// names here must cover the tables that the texts of Mix refer to.
constexpr const char* kSchema =
    "CREATE TABLE t (a INTEGER, b VARCHAR(10));"
    "CREATE TABLE u (a INTEGER, k INTEGER, x INTEGER, c VARCHAR(20), name VARCHAR(30));"
    "CREATE TABLE orders (id INTEGER, customer INTEGER, amount DECIMAL(19,2), placed DATE, "
    "note VARCHAR(100));"
    "CREATE TABLE customers (id INTEGER, name VARCHAR(40), city CHAR(20), active BOOLEAN);";

std::string N(int i) {
    return std::to_string(i);
}

// A routine body: count statements, numbered by k.
std::string Body(int count, bool engine, bool trigger) {
    std::string body;
    for (int k = 1; k <= count; ++k) {
        const std::string n = N(k);
        // These statements use a variable x and the row alias NEWROW, so the caller's text must
        // declare x and be a trigger on a table with columns a and b.
        if (engine && trigger) {
            body += k % 2 == 0 ? "SET x = x + NEWROW.a * " + n + "; "
                               : "IF x > " + n + " THEN SET NEWROW.b = 'big'; END IF; ";
        } else if (engine) {
            // Uses x, a and r, which the procedure header in Mix provides. For 50 statements the
            // split is 16 SET, 17 IF and 17 WHILE.
            body += k % 3 == 0   ? "SET x = x + a * " + n + "; "
                    : k % 3 == 1 ? "IF x > " + n + " THEN SET r = x; END IF; "
                                 : "WHILE x < " + n + " DO SET x = x + 1; END WHILE; ";
        } else {
            // SQLite trigger bodies accept only data statements and have no variables, IF or
            // WHILE, so updates and inserts stand in for the engine's control flow.
            body += k % 2 == 0 ? "UPDATE u SET x = x + NEW.a * " + n + " WHERE a = NEW.a; "
                               : "INSERT INTO orders (id, customer, amount) VALUES (NEW.a, " + n +
                                     ", NEW.a * 2); ";
        }
    }
    return body;
}

// The 1,000 texts of one side, kinds in turn.
std::vector<std::string> Mix(bool engine) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = N(i);
        // Gives 200 texts of each kind. The number i goes into the object name and keeps it
        // unique: i = 7 is the view v7 with the filter o.amount > 7, and i = 13 is the trigger
        // tr13.
        switch (i % 5) {
            case 0:
                texts.push_back("CREATE TABLE t" + n +
                                " (id INTEGER NOT NULL, name VARCHAR(40) DEFAULT 'x', amount "
                                "DECIMAL(19,2), placed DATE, CONSTRAINT pk" +
                                n + " PRIMARY KEY (id))");
                break;
            case 1:
                texts.push_back("CREATE INDEX ix" + n + " ON orders (customer, placed DESC)");
                break;
            case 2:
                texts.push_back("CREATE VIEW v" + n +
                                " AS SELECT c.name, o.amount FROM customers c JOIN orders o ON "
                                "o.customer = c.id WHERE o.amount > " +
                                n);
                break;
            case 3:
                // The engine form declares x because its body reads and sets it; the SQLite form
                // has no such variable and goes straight to the body.
                texts.push_back(engine ? "CREATE TRIGGER tr" + n +
                                             " BEFORE INSERT ON t BEGIN DECLARE x INTEGER "
                                             "DEFAULT 0; " +
                                             Body(20, true, true) + "END"
                                       : "CREATE TRIGGER tr" + n + " BEFORE INSERT ON t BEGIN " +
                                             Body(20, false, true) + "END");
                break;
            default:
                // The parameters a and r and the variable x are the names the engine body uses, so
                // this header and Body have to change together.
                texts.push_back(engine ? "CREATE PROCEDURE p" + n +
                                             " (IN a INTEGER, OUT r INTEGER) BEGIN DECLARE x "
                                             "INTEGER DEFAULT 0; " +
                                             Body(50, true, false) + "END"
                                       : "CREATE TRIGGER p" + n + " AFTER INSERT ON orders BEGIN " +
                                             Body(50, false, false) + "END");
                break;
        }
    }
    return texts;
}

// The texts are built and converted to UTF-16 before the state reaches RunCompiles, so that work
// stays outside the measured loop.
void BM_WrenDBParseAndValidateDefinitions(benchmark::State& state) {
    std::vector<std::u16string> texts;
    for (const std::string& text : Mix(true)) {
        texts.push_back(platform::text::U16(text));
    }
    // The catalog, parser, builder and validator are declared before the expression and so outlive
    // it; the expression keeps a reference to the catalog and calls Clear in its destructor.
    TTestCatalog catalog;
    catalog.AddStandardSchema();
    wrendb::TWDBExprParser parser;
    wrendb::TWDBExprBuilder builder;
    wrendb::TWDBExprValidater validater(true);
    TTestCatalogExpr expr(catalog, parser, builder, validater,
                          wrendb::TWDBStandaloneExpr::TMode::Statement,
                          wrendb::pf::kDatabaseStatement);
    // ResolveRowAlias types NEWROW columns from the own table. The trigger texts are all on t, so
    // NEWROW.a and NEWROW.b find their types there.
    expr.SetOwnTable(u"t");
    wrendb::test::RunCompiles(state, expr, texts);
}
BENCHMARK(BM_WrenDBParseAndValidateDefinitions);

// The parse alone, to show how the time splits between parser and validator.
void BM_WrenDBParseDefinitions(benchmark::State& state) {
    std::vector<std::u16string> texts;
    for (const std::string& text : Mix(true)) {
        texts.push_back(platform::text::U16(text));
    }
    wrendb::TWDBExprParser parser;
    wrendb::TWDBExprBuilder builder;
    wrendb::TWDBStandaloneExpr expr(parser, builder, wrendb::TWDBStandaloneExpr::TMode::Statement,
                                    wrendb::pf::kDatabaseStatement);
    wrendb::test::RunCompiles(state, expr, texts);
}
BENCHMARK(BM_WrenDBParseDefinitions);

// The table, index and view texts are identical to the engine's; only the trigger and procedure
// slots differ. The texts stay in UTF-8, so no conversion is needed.
void BM_SQLitePrepareDefinitions(benchmark::State& state) {
    wrendb::test::RunSQLitePrepares(state, kSchema, Mix(false));
}
BENCHMARK(BM_SQLitePrepareDefinitions);

}  // namespace
