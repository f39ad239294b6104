// Random texts built from the grammar's own tokens go through parse, verify, evaluate, fold and
// the wire form: each step either succeeds or raises the engine's (or a math) error, never
// crashes or leaks (the sanitizer build checks the latter).

#include <random>

#include <gtest/gtest.h>

#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/tests/expression_test_support.h"

namespace tarn {
namespace {

using testing::TTestTable;

// Builds 4000 short texts and takes those that parse through the wire form, verification,
// evaluation and folding, in that order on the same tree. Results are not compared: what counts is
// that nothing but the expected exception types comes out.
TEST(ExpressionFuzzTest, RandomTokenSequencesNeverCrash) {
    static const char* const kTokens[] = {
        "i",
        "s",
        "w",
        "l",
        "f",
        "m",
        "b",
        "t",
        "c",
        "g",
        "d",
        "tm",
        "ts",
        "flag",
        "by",
        "memo",
        "pic",
        "ai",
        "x",
        "1",
        "0",
        "-1",
        "2.5",
        "1e400",
        "'abc'",
        "''",
        "'2026-12-14'",
        "#65",
        "TRUE",
        "NULL",
        "?",
        "*",
        "(",
        ")",
        ",",
        "+",
        "-",
        "/",
        "||",
        "=",
        "<>",
        "<",
        ">=",
        "AND",
        "OR",
        "NOT",
        "LIKE",
        "ESCAPE",
        "BETWEEN",
        "IN",
        "IS",
        "MOD",
        "UPPER(",
        "LEFT(",
        "FOR",
        "SUBSTRING(",
        "FROM",
        "TRIM(",
        "BOTH",
        "CAST(",
        "AS",
        "VARCHAR(3)",
        "INTEGER",
        "DECIMAL(5,2)",
        "DATE",
        "BOOLEAN",
        "EXTRACT(",
        "YEAR",
        "CASE",
        "WHEN",
        "THEN",
        "ELSE",
        "END",
        "IF(",
        "COALESCE(",
        "NULLIF(",
        "ROUND(",
        "CEILING(",
        "SQRT(",
        "LOG(",
        "REPEAT(",
        "REPLACE(",
        "WITH",
        "POS(",
        "SUM(",
        "COUNT(",
        "TEXTSEARCH(",
        "LASTAUTOINC(",
        "PI",
        "RAND(",
        "MOD(",
        "CONCAT(",
        "ABS(",
        "IFNULL(",
        "/*",
        "*/",
        "--",
    };
    // The fixed seed makes mt19937 yield the same sequence on each run, so a failing text comes up
    // again at the same round.
    std::mt19937 random(20261214);
    TTestTable table = testing::StandardTable();
    table.Set<int32_t>("i", 7);
    table.SetText("t", "abc");
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Gives 1 to 8 tokens, so a text is never without a token.
        int count = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < count; ++k) {
            text += kTokens[random() % std::size(kTokens)];
            // The space keeps neighbours apart: i and s stay two names instead of becoming is.
            text += ' ';
        }
        SCOPED_TRACE(text);
        TExpTokenTree tree;
        try {
            tree = testing::Parse(text);
        } catch (const ETarnEngineError&) {
            // Only the engine's own error counts as a refusal; another exception type leaves the
            // test body and fails it.
            continue;
        }
        ++parsed;
        std::vector<uint8_t> wire;
        // Saving and loading stand outside the try blocks because a tree that parsed must travel
        // without an error, even if verification would refuse it.
        SaveExpTokenTree(tree.get(), wire);
        TExpToken* loaded = nullptr;
        LoadExpTokenTree(wire, loaded);
        // The loaded tree arrives as a raw pointer and no holder adopts it, so it is freed here by
        // hand.
        FreeExpTokenTree(loaded);
        // An error in one step skips the remaining steps for this tree, and the loop goes on with
        // the next text.
        try {
            TExpressionVerifier verifier;
            verifier.SetColumnCallback(&table, &TTestTable::Resolve);
            verifier.Verify(tree.get(), round % 2 == 0, true);
            EvaluateExpression(tree.get(), nullptr, &table, &TTestTable::Read, 0);
            // Six successive rounds pair this flag with the one given to Verify in all four ways:
            // round 0 sets both, 1 neither, 2 only the other, 3 only this one.
            TExpTokenTree folded(
                FoldConstants(tree.get(), &table, &TTestTable::Read, 0, round % 3 == 0, false));
            EvaluateExpression(folded.get(), nullptr, &table, &TTestTable::Read, 0);
        } catch (const ETarnEngineError&) {
        } catch (const platform::Exception&) {
        }
    }
    // Keeps the test from passing emptily: if nearly all texts were refused by the parser, the
    // later steps would hardly run.
    EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace tarn
