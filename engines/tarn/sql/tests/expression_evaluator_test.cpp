/*
 * Checks what expressions evaluate to, from operators and SQL functions to clock values,
 * subqueries and custom functions. Most cases are a text and its expected result: the text is
 * parsed, verified against a test table, which gives the columns their types, and evaluated with
 * the table's read callback; the value is then taken from the root node. Other tests skip the
 * verifier or edit the parsed tree by hand to reach states that a text alone does not give. Custom
 * functions are registered with the engine as a whole, so those tests undo their registration at
 * the end.
 */
#include "engines/tarn/sql/expression_evaluator.h"

#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/sql/custom_function.h"
#include "engines/tarn/sql/tests/expression_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;
using testing::Parse;
using testing::TTestTable;

// The record every case reads: 2026-12-14 is a Monday.
TTestTable Record() {
    TTestTable t = testing::StandardTable();
    t.Set<int32_t>("i", 7);
    t.Set<int16_t>("s", -3);
    // The largest 16-bit unsigned value: `w + 1` shows the widening to 32 bits (65536), and `-w`
    // the 16-bit result (1).
    t.Set<uint16_t>("w", 65535);
    // Too large for 32 bits, so a result cut to an integer would show.
    t.Set<int64_t>("l", 10000000000LL);
    t.Set<double>("f", 2.5);
    t.Set<double>("m", 1.25);
    // The digits without the point, and the scale: 12.3456.
    t.SetBcd("b", 123456, 4);
    t.SetText("t", "abc");
    // The trailing blanks count: LENGTH gives 5 and the comparison with 'ab' fails, while ALLTRIM
    // removes them.
    t.SetText("c", "ab   ");
    t.SetText("g", "{00000000-0000-0000-0000-000000000001}");
    const int32_t day = platform::EncodeDayNumber(2026, 12, 14);
    t.Set<int32_t>("d", day);
    // Milliseconds since midnight: 10:30 is 37,800,000, and 15.250 seconds add 15,250.
    t.Set<int32_t>("tm", 37815250);
    // A timestamp counts milliseconds too, with the day number times 86,400,000 in front, so `ts -
    // d` is just the time of day.
    t.Set<double>("ts", day * 86400000.0 + 37815250);
    t.Set<uint16_t>("flag", 1);
    t.Find("by")->Value = {1, 2, 3, 4};
    // Differs from `by` in the last byte only, which decides `by < vb`.
    t.Find("vb")->Value = {1, 2, 3, 5};
    t.SetText("memo", "long text");
    t.Set<int32_t>("ai", 5);
    return t;
}

// Parses and verifies text against the table.
TExpTokenTree Verified(TTestTable& table, const std::string& text, bool condition = false) {
    TExpTokenTree tree = Parse(text);
    TExpressionVerifier verifier;
    verifier.ErrorCode = TARN_INVALIDFILTER;
    verifier.Context = "filter expression";
    // The callback gives each column its field number and type. TTestTable::Read fills the nodes
    // later, so the evaluation needs the same table.
    verifier.SetColumnCallback(&table, &TTestTable::Resolve);
    verifier.Verify(tree.get(), condition, true);
    return tree;
}

// Parses, verifies and evaluates text against the table; the root's value as a text.
std::string Evaluate(TTestTable& table, const std::string& text, bool condition = false) {
    TExpTokenTree tree = Verified(table, text, condition);
    EvaluateExpression(tree.get(), nullptr, &table, &TTestTable::Read, 0);
    // NULL is tested first, because the value bytes then hold no result.
    return tree->IsNull ? "NULL" : testing::DumpValue(tree.get());
}

// The expected value also fixes the result type. A bare number is a 32-bit integer; the endings s,
// L, f and b mark SMALLINT, LARGEINT, floating point and BCD; the prefixes d, t and ts mark date,
// time and timestamp; texts stand in quotes. So "7" and "7s" are different results.
struct TEvalCase {
    const char* Text;
    const char* Value;
};

// Two NULLs compare as equal, so `NULL = NULL` and `NULL IN (1, NULL)` are TRUE; with NULL on one
// side `<>` is TRUE, while `=` and the ordering operators are FALSE. Arithmetic does pass NULL on,
// and a zero divisor gives NULL. Integer division yields a float (7 / 2 is 3.5), MOD takes the
// sign of the dividend (-7 MOD 2 is -1), and 2147483647 + 1 wraps. BCD results are rounded to four
// decimals: 12.3456 squared is 152.41383936 and gives 152.4138.
const TEvalCase kOperatorCases[] = {
    // Comparisons never yield NULL.
    {"NULL = NULL", "TRUE"},
    {"NULL <> NULL", "FALSE"},
    {"NULL >= NULL", "TRUE"},
    {"NULL <= NULL", "TRUE"},
    {"NULL > NULL", "FALSE"},
    {"5 = NULL", "FALSE"},
    {"5 <> NULL", "TRUE"},
    {"5 < NULL", "FALSE"},
    {"NULL >= 5", "FALSE"},
    {"i IS NULL", "FALSE"},
    {"i IS NOT NULL", "TRUE"},
    {"t IS NOT NULL", "TRUE"},
    // A NULL text is the empty text to the ordering operators only.
    {"'abc' > ''", "TRUE"},
    {"'abc' = ''", "FALSE"},
    {"'' = ''", "TRUE"},
    {"'' < 'a'", "TRUE"},
    {"'' IS NULL", "TRUE"},
    // Predicates.
    {"NULL IN (1, NULL)", "TRUE"},
    {"NULL NOT LIKE 'a%'", "TRUE"},
    {"NULL LIKE '%'", "FALSE"},
    {"NULL BETWEEN 1 AND 2", "FALSE"},
    {"NULL BETWEEN NULL AND NULL", "TRUE"},
    {"i IN (1, 7)", "TRUE"},
    {"i IN (1, 2)", "FALSE"},
    {"i NOT IN (1, 2)", "TRUE"},
    {"i BETWEEN 1 AND 7", "TRUE"},
    {"i BETWEEN 8 AND 9", "FALSE"},
    {"i NOT BETWEEN 1 AND 6", "TRUE"},
    {"t LIKE 'a%'", "TRUE"},
    {"t LIKE 'A%'", "FALSE"},
    {"t LIKE '_b_'", "TRUE"},
    {"t LIKE 'ab'", "FALSE"},
    {"t NOT LIKE '%c'", "FALSE"},
    {"'100%' LIKE '100\\%' ESCAPE '\\'", "TRUE"},
    {"'1000' LIKE '100\\%' ESCAPE '\\'", "FALSE"},
    {"'a%' LIKE 'a!%' ESCAPE LEFT('!x' FOR 1)", "TRUE"},
    {"'ax' LIKE 'a!%' ESCAPE LEFT('!x' FOR 1)", "FALSE"},
    {"d IN ('2026-12-13', '2026-12-14')", "TRUE"},
    {"memo LIKE 'long%'", "TRUE"},
    // Arithmetic.
    {"7 / 2", "3.5f"},
    {"7 MOD -2", "1"},
    {"-7 MOD 2", "-1"},
    {"7 / 0", "NULL"},
    {"7 MOD 0", "NULL"},
    {"7.5 / 0", "NULL"},
    {"(-2147483647 - 1) MOD -1", "0"},
    {"2147483647 + 1", "-2147483648"},
    {"1 + NULL", "NULL"},
    {"NULL * 2", "NULL"},
    {"i * 2", "14"},
    {"i - 10", "-3"},
    {"s - 1", "-4"},
    {"w + 1", "65536"},
    {"l + 1", "10000000001L"},
    {"i + l", "10000000007L"},
    {"l MOD 3", "1L"},
    {"f * 2", "5f"},
    {"i + f", "9.5f"},
    {"i / 4", "1.75f"},
    {"m * 2", "2.5f"},
    {"-i", "-7"},
    {"-s", "3s"},
    {"-f", "-2.5f"},
    {"+i", "7"},
    {"-w", "1w"},
    {"-(2 + 3)", "-5"},
    // BCD at four decimals.
    {"b", "12.3456b"},
    {"b + 1", "13.3456b"},
    {"1 + b", "13.3456b"},
    {"b - 1", "11.3456b"},
    {"1 - b", "-11.3456b"},
    {"b * 2", "24.6912b"},
    {"b * b", "152.4138b"},
    {"b / 4", "3.0864b"},
    {"1 / b", "0.0810b"},
    {"b / b", "1.0000b"},
    {"b / 0", "NULL"},
    {"b - b", "0.0000b"},
    {"b + 0.5", "12.8456f"},
    {"-b", "-12.3456b"},
    {"b > 12", "TRUE"},
    {"b > 12.3455", "TRUE"},
    {"b < 12.3457", "TRUE"},
    {"b = b", "TRUE"},
    {"b >= 13", "FALSE"},
    // Dates and times.
    {"d - CAST('2026-12-01' AS DATE)", "13"},
    {"d + 1", "d2026-12-15"},
    {"1 + d", "d2026-12-15"},
    {"d - 14", "d2026-11-30"},
    {"d + CAST(1 AS LARGEINT)", "d2026-12-15"},
    {"ts + 1000", "ts2026-12-14 10:30:16.250"},
    {"ts - 1000", "ts2026-12-14 10:30:14.250"},
    {"ts - ts", "0f"},
    {"ts - d", "37815250f"},
    {"ts - tm", "63932889600000f"},
    {"tm + 1000", "t10:30:16.250"},
    {"tm - 250", "t10:30:15.000"},
    {"tm - tm", "0"},
    {"d = '2026-12-14'", "TRUE"},
    {"d > '2026-12-13'", "TRUE"},
    {"d = ts", "FALSE"},
    {"d < ts", "TRUE"},
    {"tm = '10:30:15.250'", "TRUE"},
    {"ts = '2026-12-14 10:30:15.250'", "TRUE"},
    // Texts.
    {"t + 'x'", "'abcx'"},
    {"t || ''", "'abc'"},
    {"'' + ''", "''"},
    {"t = 'abc'", "TRUE"},
    {"t = 'ABC'", "FALSE"},
    {"t < 'abd'", "TRUE"},
    {"c = 'ab   '", "TRUE"},
    {"c = 'ab'", "FALSE"},
    // Booleans and bytes.
    {"flag = TRUE", "TRUE"},
    {"flag = 1", "TRUE"},
    {"flag <> 0", "TRUE"},
    {"by = by", "TRUE"},
    {"by <> vb", "TRUE"},
    {"by < vb", "TRUE"},
    {"by > vb", "FALSE"},
    {"by >= by", "TRUE"},
};

TEST(ExpressionEvaluatorTest, OperatorsFollowTheNullTypeAndArithmeticRules) {
    // One record serves all cases, so evaluating an expression must leave the table unchanged.
    TTestTable table = Record();
    for (const TEvalCase& c : kOperatorCases) {
        SCOPED_TRACE(c.Text);
        // When dates meet timestamps, a date stands for midnight of its day: `d = ts` is FALSE and
        // `d < ts` TRUE, as the record's time is 10:30. Adding a number to a date moves it by
        // days, to a time or timestamp by milliseconds.
        EXPECT_EQ(Evaluate(table, c.Text), c.Value);
    }
}

// The row entry answers leaves and small integer arithmetic itself: every case must leave the
// root as the whole evaluator leaves it (value bytes, null and overflow flags, type and size),
// with and without NULL columns, at the 32-bit wrap and for the operands it passes on.
TEST(ExpressionEvaluatorTest, RowEntryGivesWhatTheWholeEvaluatorGives) {
    // Several texts leave the 32-bit range: with `i` at 7, 2147483647 + i wraps to -2147483642,
    // and 65536 * 65536 to 0. Others mix types, nest or divide, which the short path has to pass
    // on.
    const char* const texts[] = {
        "i + 1", "1 + i", "i - 8", "i * -3", "s + 1", "s * s", "w + w", "w * w", "i - s",
        "2147483647 + i", "-2147483647 - i", "65536 * 65536", "i + l", "i + f", "i + b",
        "d + 1", "t + 'x'", "t + t", "i / 2", "i / 0", "i + NULL", "i", "5", "t", "i = 7",
        "i + 1 + 1", "-i",
    };
    for (bool nulls : {false, true}) {
        TTestTable table = Record();
        if (nulls) {
            table.SetNull("i");
            table.SetNull("s");
            table.SetNull("t");
        }
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(text) + (nulls ? " (NULL columns)" : ""));
            auto run = [&](bool row) {
                // A new tree for each run, since evaluation writes its results into the nodes and
                // the second run would otherwise start from those of the first.
                TExpTokenTree tree = Verified(table, text);
                tree->Overflow = true;  // stale flags the evaluation must clear
                tree->IsNull = true;
                (row ? EvaluateRowExpression : EvaluateExpression)(tree.get(), nullptr, &table,
                                                                   &TTestTable::Read, 0);
                const TExpToken& t = *tree;
                // Compares the whole buffer and not just DataSize bytes, so the two entries must
                // also agree on what lies beyond the value.
                return std::make_tuple(std::vector<uint8_t>(t.Data(), t.Data() + t.BufferSize()),
                                       t.IsNull, t.Overflow, t.DataType, t.DataSize, t.Scale);
            };
            EXPECT_EQ(run(true), run(false));
        }
    }
}

// An empty text result is NULL, as in `LEFT('abc' FOR 0)` or a REPLACE that removes everything,
// while LENGTH and POS answer 0 for NULL. SUBSTRING from 0 starts at the first character. OCCURS
// counts without overlap, so 'aa' is found twice in 'aaaa'. ROUND goes away from zero at the half
// (-2.5 gives -3), and BCD keeps four decimals after rounding: 12.3456 to 2 places is 12.3500. A
// boolean casts to 'True', but only upper-case 'TRUE' and 'FALSE' cast back; 'True' gives NULL.
const TEvalCase kFunctionCases[] = {
    {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
    {"SUBSTRING('abc' FROM 5)", "NULL"},
    {"SUBSTRING('abc' FROM 2)", "'bc'"},
    {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
    {"SUBSTRING(t FROM 2 FOR 1)", "'b'"},
    {"SUBSTRING('abc' FROM 2147483647)", "NULL"},
    {"LEFT('abc' FOR 0)", "NULL"},
    {"RIGHT('abc' FOR 0)", "NULL"},
    {"RIGHT('abc' FOR 5)", "'abc'"},
    {"LEFT('abc' FOR 2)", "'ab'"},
    {"RIGHT('abc', 2)", "'bc'"},
    {"LEFT('abc', -1)", "NULL"},
    {"LEFT('abc', 2147483647)", "'abc'"},
    {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
    {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
    {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'"},
    {"TRIM(BOTH LEFT('xy' FOR 1) FROM 'xxaxx')", "'a'"},
    {"ALLTRIM('   ')", "NULL"},
    {"LTRIM('  a ')", "'a '"},
    {"RTRIM('  a ')", "'  a'"},
    {"ALLTRIM(c)", "'ab'"},
    {"POS('c' IN 'abcabc')", "3"},
    {"OCCURS('aa' IN 'aaaa')", "2"},
    {"POS('x' IN NULL)", "0"},
    {"POS('' IN 'abc')", "0"},
    {"OCCURS('' IN 'abc')", "0"},
    {"POS('B' IN 'abc')", "0"},
    {"REPLACE('' WITH 'x' IN 'abc')", "'abc'"},
    {"REPLACE('a' WITH 'a' IN 'banana')", "'banana'"},
    {"REPLACE('an' WITH '' IN 'banana')", "'ba'"},
    {"REPLACE('a' WITH 'o' IN 'banana')", "'bonono'"},
    {"REPLACE('banana' WITH '' IN 'banana')", "NULL"},
    {"LENGTH(NULL)", "0"},
    {"LENGTH('abc')", "3"},
    {"LENGTH('')", "0"},
    {"LENGTH(c)", "5"},
    {"UPPER('abc')", "'ABC'"},
    {"LOWER('ABC')", "'abc'"},
    {"UPPER('')", "NULL"},
    {"UPPER(memo)", "blob'LONG TEXT'"},
    {"REPEAT('ab' FOR 3)", "'ababab'"},
    {"REPEAT('ab' FOR 0)", "NULL"},
    {"CONCAT('a' WITH 'b')", "'ab'"},
    {"CONCAT(t, '')", "'abc'"},
    {"NULLIF(1, 1)", "NULL"},
    {"NULLIF(2, 1)", "2"},
    {"NULLIF(t, 'x')", "'abc'"},
    {"COALESCE(NULL, 3, 4)", "3"},
    {"COALESCE(i, 0)", "7"},
    {"COALESCE(NULL, 'x')", "'x'"},
    {"CAST('abc' AS INTEGER)", "NULL"},
    {"CAST(TRUE AS VARCHAR(10))", "'True'"},
    {"CAST('TRUE' AS BOOLEAN)", "TRUE"},
    {"CAST('FALSE' AS BOOLEAN)", "FALSE"},
    {"CAST('True' AS BOOLEAN)", "NULL"},
    {"CAST('false' AS BOOLEAN)", "NULL"},
    {"COALESCE(NULL, CAST('yes' AS BOOLEAN), FALSE)", "FALSE"},
    {"CAST(2.9 AS INTEGER)", "2"},
    {"CAST(-2.9 AS INTEGER)", "-2"},
    {"CAST(12 AS VARCHAR(1))", "'1'"},
    {"CAST(123 AS VARCHAR(10))", "'123'"},
    {"CAST('2026-12-14' AS DATE)", "d2026-12-14"},
    {"CAST(d AS VARCHAR(10))", "'2026-12-14'"},
    {"CAST(ts AS DATE)", "d2026-12-14"},
    {"CAST(d AS TIMESTAMP)", "ts2026-12-14 00:00:00.000"},
    {"CAST('12.5' AS FLOAT)", "12.5f"},
    {"CAST(i AS SMALLINT)", "7s"},
    {"CAST(NULL AS INTEGER)", "NULL"},
    {"CAST(b AS INTEGER)", "12"},
    {"CAST(i AS DECIMAL(10, 2))", "7.0000b"},
    {"EXTRACT(HOUR FROM d)", "0"},
    {"EXTRACT(WEEK FROM tm)", "0"},
    {"EXTRACT(YEAR FROM d)", "2026"},
    {"EXTRACT(MONTH FROM ts)", "12"},
    {"EXTRACT(DAY FROM ts)", "14"},
    {"EXTRACT(DAYOFWEEK FROM d)", "1"},
    {"EXTRACT(WEEK FROM d)", "51"},
    {"EXTRACT(DAYOFYEAR FROM d)", "348"},
    {"EXTRACT(MSECOND FROM ts)", "250"},
    {"EXTRACT(SECOND FROM tm)", "15"},
    {"EXTRACT(MINUTE FROM tm)", "30"},
    {"EXTRACT(HOUR FROM ts)", "10"},
    {"EXTRACT(YEAR FROM '2021-01-02')", "2021"},
    {"EXTRACT(WEEK FROM '2021-01-02')", "53"},
    {"EXTRACT(HOUR FROM '08:30')", "8"},
    {"YEARSFROMMSECS(31536000000 + 86400000)", "1"},
    {"DAYSFROMMSECS(31536000000 + 86400000)", "1"},
    {"HOURSFROMMSECS(7200000)", "2"},
    {"MINSFROMMSECS(7260000)", "1"},
    {"SECSFROMMSECS(61000)", "1"},
    {"MSECSFROMMSECS(1234)", "234"},
    {"MSECSFROMMSECS(NULL)", "NULL"},
    {"ROUND(2.5)", "3f"},
    {"ROUND(-2.5)", "-3f"},
    {"ROUND(i TO 2)", "7"},
    {"ROUND(1.2345 TO 2)", "1.23f"},
    {"TRUNCATE(-2.99 TO 1)", "-2.9f"},
    {"ROUND(b TO 2)", "12.3500b"},
    {"TRUNCATE(b TO 2)", "12.3400b"},
    {"CEILING(2.1)", "3L"},
    {"FLOOR(-2.1)", "-3L"},
    {"CEILING(5000000000.5)", "5000000001L"},
    {"FLOOR(-5000000000.5)", "-5000000001L"},
    {"FLOOR(l)", "10000000000L"},
    {"SIGN(-0.5)", "-1"},
    {"SIGN(0)", "0"},
    {"SIGN(b)", "1"},
    {"ABS(-5)", "5"},
    {"ABS(s)", "3s"},
    {"ABS(-2147483647 - 1)", "-2147483648"},
    {"ABS(-b)", "12.3456b"},
    {"ABS(-f)", "2.5f"},
    {"LOG(0)", "NULL"},
    {"LOG10(100)", "2f"},
    {"EXP(0)", "1f"},
    {"EXP(100000)", "NULL"},
    {"ACOS(2)", "NULL"},
    {"ASIN(1)", "1.5707963267949f"},
    {"COT(0)", "NULL"},
    {"SQRT(4)", "2f"},
    {"PI", "3.14159265358979f"},
    {"POWER(2 TO 10)", "1024f"},
    {"ATAN2(1, 1)", "0.785398163397448f"},
    {"DEGREES(PI)", "180f"},
    {"RADIANS(180)", "3.14159265358979f"},
    {"COS(0)", "1f"},
    {"MOD(7, 3)", "1"},
    {"MOD(l, 3)", "1L"},
    {"IF(i = 7 THEN 'yes' ELSE 'no')", "'yes'"},
    {"IF(i > 7 THEN 'yes' ELSE 'no')", "'no'"},
    {"IFNULL(NULL THEN 1 ELSE 2)", "1"},
    {"IFNULL(i THEN 1 ELSE 2)", "2"},
    {"CASE i WHEN 1 THEN 'one' WHEN 7 THEN 'seven' END", "'seven'"},
    {"CASE WHEN i > 10 THEN 'big' END", "NULL"},
    {"CASE WHEN i > 10 THEN 'big' ELSE 'small' END", "'small'"},
    {"CASE WHEN flag THEN 1 ELSE 0 END", "1"},
    {"SUM(i)", "7"},
    {"COUNT(t)", "'abc'"},
    {"LASTAUTOINC('orders')", "0"},
    {"TEXTSEARCH('x' IN memo)", "FALSE"},
};

// Weeks follow ISO numbering, so 2021-01-02 lies in week 53, and Monday is day 1. The functions
// that split milliseconds return what remains after the larger units: 7,260,000 is two hours and
// one minute, so MINSFROMMSECS gives 1. Outside a grouping SUM and COUNT just hand on their
// argument, which is why `COUNT(t)` is 'abc'.
TEST(ExpressionEvaluatorTest, SqlFunctionsComputeTheirResultsAndEdgeCases) {
    TTestTable table = Record();
    for (const TEvalCase& c : kFunctionCases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Evaluate(table, c.Text), c.Value);
    }
}

TEST(ExpressionEvaluatorTest, TextsLongerThanTheStoredMaximumAreCutNeverNull) {
    TTestTable table = Record();
    // 600 characters exceed the 512 that a VARCHAR can be cast to here. The casts show the cut by
    // its length; the IS NULL cases check that an over-long text handed on by COALESCE, IFNULL, IF
    // or CASE does not turn into NULL.
    const TEvalCase cases[] = {
        {"LENGTH(CAST(REPEAT('x' FOR 600) AS VARCHAR(512)))", "512"},
        {"LENGTH(CAST(REPEAT('x' FOR 600) AS VARCHAR(20)))", "20"},
        {"COALESCE(NULL, REPEAT('x' FOR 600)) IS NULL", "FALSE"},
        {"IFNULL(NULL THEN REPEAT('x' FOR 600) ELSE 'y') IS NULL", "FALSE"},
        {"IF(TRUE THEN REPEAT('x' FOR 600) ELSE 'y') IS NULL", "FALSE"},
        {"CASE WHEN TRUE THEN REPEAT('x' FOR 600) ELSE 'y' END IS NULL", "FALSE"},
    };
    for (const TEvalCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Evaluate(table, c.Text), c.Value);
    }
}

TEST(ExpressionEvaluatorTest, NullColumnsInFunctions) {
    TTestTable table = Record();
    table.SetNull("i");
    table.SetNull("d");
    EXPECT_EQ(Evaluate(table, "COALESCE(i, 3)"), "3");
    EXPECT_EQ(Evaluate(table, "NULLIF(i, i)"), "NULL");
    // IFNULL returns its THEN part when the tested value is NULL, here 0.
    EXPECT_EQ(Evaluate(table, "IFNULL(i THEN 0 ELSE i)"), "0");
    EXPECT_EQ(Evaluate(table, "EXTRACT(YEAR FROM d)"), "NULL");
    EXPECT_EQ(Evaluate(table, "ABS(i)"), "NULL");
    EXPECT_EQ(Evaluate(table, "i + 1"), "NULL");
    EXPECT_EQ(Evaluate(table, "CAST(i AS VARCHAR(5))"), "NULL");
    // The NULL column matches the NULL in the list, since two NULLs compare as equal.
    EXPECT_EQ(Evaluate(table, "i IN (1, NULL)"), "TRUE");
}

TEST(ExpressionEvaluatorTest, ConditionsShortCircuitAndWrapBareBooleans) {
    TTestTable table = Record();
    table.Reads = 0;
    EXPECT_EQ(Evaluate(table, "FALSE AND i = 7", true), "FALSE");
    // The left side already decides the result, so the column on the right must not be read; the
    // same holds for TRUE OR below.
    EXPECT_EQ(table.Reads, 0);
    EXPECT_EQ(Evaluate(table, "TRUE OR i = 7", true), "TRUE");
    EXPECT_EQ(table.Reads, 0);
    EXPECT_EQ(Evaluate(table, "flag AND i = 7", true), "TRUE");
    EXPECT_EQ(Evaluate(table, "NOT flag", true), "FALSE");
    table.Set<int32_t>("i", 0);
    // The last argument asks for a condition, so a bare integer comes out as a boolean: 0 is
    // FALSE, 1 is TRUE.
    EXPECT_EQ(Evaluate(table, "i", true), "FALSE");
    table.Set<int32_t>("i", 1);
    EXPECT_EQ(Evaluate(table, "i", true), "TRUE");
}

TEST(ExpressionEvaluatorTest, MathErrorsOutsideTheNullRegimePassOut) {
    TTestTable table = Record();
    // LOG(0), ACOS(2) and EXP(100000) give NULL in the function cases; these three raise instead.
    // DEGREES(1e308) multiplies by about 57 and leaves the range of a double.
    for (const char* text : {"SQRT(-1)", "POWER(-8 TO 0.5)", "DEGREES(1e308)"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Evaluate(table, text), platform::Exception);
    }
}

TEST(ExpressionEvaluatorTest, ClockGuidAndRandomValues) {
    TTestTable table = Record();
    const int32_t today = platform::DateTimeToDayNumber(platform::Now());
    TExpTokenTree date = Parse("CURRENT_DATE");
    // The expression has no columns, so it needs neither verification nor a read callback.
    EvaluateExpression(date.get(), nullptr, nullptr, nullptr, 0);
    // One day of tolerance, as midnight may pass between the two clock readings.
    EXPECT_NEAR(date->Get<int32_t>(), today, 1);
    // 32 hexadecimal digits, four hyphens and two braces.
    EXPECT_EQ(Evaluate(table, "LENGTH(CURRENT_GUID)"), "38");
    // The difference is in milliseconds, so the two readings may lie up to a second apart.
    EXPECT_EQ(Evaluate(table, "CURRENT_TIMESTAMP - CURRENT_TIMESTAMP < 1000"), "TRUE");
    std::set<double> seen;
    TExpTokenTree rand = Parse("RAND(10)");
    for (int i = 0; i < 400; ++i) {
        // The same tree is evaluated again, so RAND has to draw anew each time and not keep its
        // first value.
        EvaluateExpression(rand.get(), nullptr, nullptr, nullptr, 0);
        double v = rand->Get<double>();
        EXPECT_EQ(v, std::floor(v));
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 10);
        seen.insert(v);
    }
    // With 400 draws from ten values, the chance of missing one is below 1 in 10^16, so this does
    // not fail by accident.
    EXPECT_EQ(seen.size(), 10u);
    TExpTokenTree unit = Parse("RAND()");
    EvaluateExpression(unit.get(), nullptr, nullptr, nullptr, 0);
    EXPECT_GE(unit->Get<double>(), 0.0);
    EXPECT_LT(unit->Get<double>(), 1.0);
}

TEST(ExpressionEvaluatorTest, ColumnWithoutCallbackIsAnInternalError) {
    TExpTokenTree tree = Parse("i = 1");
    // The read callback is null; the evaluator must report the column by name and not call through
    // the pointer.
    ExpectEngineError([&] { EvaluateExpression(tree.get(), nullptr, nullptr, nullptr, 0); },
                      TARN_SQLPARSE, "Internal error: Column \"i\" specified illegally", 0, 0);
}

// Operand pairs without a rule (only trees that bypassed the verifier have them) raise instead
// of leaving the previous result in place.
TEST(ExpressionEvaluatorTest, UnsupportedOperandPairsRaiseInsteadOfKeepingStaleResults) {
    TExpTokenTree tree = Parse("TRUE < FALSE");
    // Puts TRUE into the root beforehand, so an evaluation that did nothing would look like a
    // valid result.
    tree->Set<uint16_t>(1);
    try {
        EvaluateExpression(tree.get(), nullptr, nullptr, nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_SQLPARSE);
        // `rfind` with position 0 tests for a prefix, which leaves the rest of the message open.
        EXPECT_EQ(e.ErrorMessage().rfind("Internal error: ", 0), 0u);
    }
    TExpTokenTree text = Parse("'a' * 2");
    EXPECT_THROW(EvaluateExpression(text.get(), nullptr, nullptr, nullptr, 0), ETarnEngineError);
}

// An expression host with fixed answers that notes what it was asked, so a test can tell that a
// result came from the source and which arguments reached it.
class TSourceDouble : public TExpressionHost {
public:
    std::string LastValue;
    std::string LastSearch;
    int64_t Rows = 0;
    TExpToken* Predicate = nullptr;
    std::optional<bool> TextSearch(int16_t fieldNo, std::string_view, std::string_view value,
                                   std::string_view search) override {
        // Copied into a string, because the view need not stay valid after the call.
        LastValue = value;
        LastSearch = search;
        // TRUE for field 17 alone, so a hit also proves that the field number resolved by the
        // verifier was passed on.
        return fieldNo == 17;
    }
    std::optional<uint32_t> TextOccurs(int16_t, std::string_view, std::string_view,
                                       std::string_view) override {
        return 3;
    }
    std::optional<int32_t> GetLastAutoIncValue() override { return 42; }
    void ApplySubQueryFilter(TExpToken& predicate, const void*, void*, TColumnValueCallback,
                             uint32_t) override {
        // Keeps the address and filters nothing; the row count comes from Rows.
        Predicate = &predicate;
    }
    int64_t SubQueryRecordCount() override { return Rows; }
};

TEST(ExpressionEvaluatorTest, TextSearchAutoIncAndSubQueriesAskTheirSources) {
    TTestTable table = Record();
    TSourceDouble source;
    TExpTokenTree search = Parse("TEXTSEARCH('text' IN memo)");
    TExpressionVerifier verifier;
    verifier.SetColumnCallback(&table, &TTestTable::Resolve);
    verifier.Verify(search.get(), false, true);
    // Set on the column argument after verification. TEXTSEARCH asks the column's SourceTable,
    // TEXTOCCURS below its Query, and LASTAUTOINC the SourceTable of its own node.
    search->Arguments[1]->SourceTable = &source;
    EvaluateExpression(search.get(), nullptr, &table, &TTestTable::Read, 0);
    EXPECT_EQ(search->Get<uint16_t>(), 1);
    EXPECT_EQ(source.LastValue, "long text");
    EXPECT_EQ(source.LastSearch, "text");

    TExpTokenTree occurs = Parse("TEXTOCCURS('text' IN memo)");
    verifier.Verify(occurs.get(), false, true);
    occurs->Arguments[1]->Query = &source;
    EvaluateExpression(occurs.get(), nullptr, &table, &TTestTable::Read, 0);
    EXPECT_EQ(occurs->Get<int32_t>(), 3);

    TExpTokenTree autoInc = Parse("LASTAUTOINC('orders')");
    autoInc->SourceTable = &source;
    EvaluateExpression(autoInc.get(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(autoInc->Get<int32_t>(), 42);

    TExpTokenTree in = Parse("i IN (1)");
    // Turns a parsed value list into a subquery test by hand: the code changes, and the list item
    // becomes a column whose Query is the source.
    in->Code = ec::InSubQuery;
    in->Arguments[1]->Kind = tkColumn;
    in->Arguments[1]->Query = &source;
    source.Rows = 2;
    EvaluateExpression(in.get(), nullptr, &table, &TTestTable::Read, 0);
    // The source reports two rows, so IN is TRUE and NOT IN, below, FALSE.
    EXPECT_EQ(in->Get<uint16_t>(), 1);
    EXPECT_EQ(source.Predicate, in.get());
    in->Code = ec::NotInSubQuery;
    EvaluateExpression(in.get(), nullptr, &table, &TTestTable::Read, 0);
    EXPECT_EQ(in->Get<uint16_t>(), 0);
}

// Doubles its first parameter. The second is declared only so that a text is passed along as well.
// Last keeps a copy of the call for the test to inspect.
class TTwiceFunction : public TCustomFunctionProvider {
public:
    TCustomFunctionDecl Decl{"TWICE", vtInteger, stNone, {{vtInteger, stNone}, {vtString, stNone}}};
    TCustomFunctionCall Last;
    bool Fail = false;
    const TCustomFunctionDecl* FindCustomFunction(std::string_view name) override {
        return testing::SameText(name, Decl.Name()) ? &Decl : nullptr;
    }
    std::optional<std::vector<uint8_t>> DoCustomFunction(const TCustomFunctionCall& call) override {
        // Stored before the failure check, so a call that throws is recorded too.
        Last = call;
        if (Fail) {
            throw std::runtime_error("hook failed");
        }
        // Each parameter starts with a byte that is 0 for NULL; its value follows.
        if (call.Params[0] == 0) {
            return std::nullopt;
        }
        int32_t v;
        // The value starts at offset 1 and is not aligned for an int32_t, hence the copy.
        std::memcpy(&v, call.Params.data() + 1, 4);
        v *= 2;
        std::vector<uint8_t> result(4);
        std::memcpy(result.data(), &v, 4);
        return result;
    }
};

TEST(ExpressionEvaluatorTest, CustomFunctionsReceiveDescribedParameters) {
    TTwiceFunction functions;
    SetCustomFunctionProvider(&functions);
    TTestTable table = Record();
    EXPECT_EQ(Evaluate(table, "twice(i, 'ab  ')"), "14");
    const TCustomFunctionCall& call = functions.Last;
    EXPECT_EQ(call.Name, "TWICE");
    ASSERT_EQ(call.ParamCount, 2);
    ASSERT_EQ(call.Descriptors.size(), 2 * kFieldDescSize);
    const uint8_t* d1 = call.Descriptors.data();
    const uint8_t* d2 = d1 + kFieldDescSize;
    EXPECT_EQ(d1[0], 1);
    // Byte 2 holds the length of the name and the characters follow. A column argument is named
    // after the column and its position, "_i_1"; any other gets "Param_" and its position.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d1 + 3), d1[2]), "_i_1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d2 + 3), d2[2]), "Param_2");
    EXPECT_EQ(d1[164], vtInteger);
    EXPECT_EQ(d1[166], 4);
    EXPECT_EQ(d1[172], 0);
    EXPECT_EQ(d2[164], vtString);
    EXPECT_EQ(d2[172], 5);  // 4 bytes + the not-NULL byte of parameter 1
    // Parameter 1 takes a flag and 4 bytes, parameter 2 a flag and 5: the four characters of 'ab
    // ' and a terminator.
    ASSERT_EQ(call.Params.size(), 5u + 6u);
    EXPECT_EQ(call.Params[5], 1);
    // The trailing blanks are gone from the text, though the space for them remains.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.Params.data() + 6)), "ab");
    // A blank text counts as NULL; the hook's NULL and its failures give NULL.
    EXPECT_EQ(Evaluate(table, "twice(i, '   ')"), "14");
    // The hook is still called when a parameter is NULL and decides itself what to do with it.
    EXPECT_EQ(functions.Last.Params[5], 0);
    table.SetNull("i");
    EXPECT_EQ(Evaluate(table, "twice(i, 'x')"), "NULL");
    // Gives `i` a value again, so the NULL that follows can only come from the exception.
    table.Set<int32_t>("i", 1);
    functions.Fail = true;
    EXPECT_EQ(Evaluate(table, "twice(i, 'x')"), "NULL");
    // The provider is shared by the whole engine and points to a local object, so it has to be
    // withdrawn before that object is destroyed.
    SetCustomFunctionProvider(nullptr);
}

// Without a provider the declarations and the call go through the engine's hooks.
TEST(ExpressionEvaluatorTest, CustomFunctionsThroughTheEngineHooks) {
    TDataEngine& engine = Engine();
    engine.SetCustomFunctionsHook(
        nullptr, [](void*, std::vector<std::unique_ptr<TCustomFunction>>& table, size_t) {
            table.push_back(std::make_unique<TCustomFunctionDecl>(
                "Negate", vtInteger, stNone,
                std::vector<TCustomFunctionParam>{{vtInteger, stNone}}));
        });
    engine.SetCustomFunctionHook(nullptr, [](void*, void* arguments, void*& result) {
        // The arguments arrive as an untyped pointer to the same call structure a provider gets,
        // flag byte first, so the integer again starts at offset 1.
        const auto* call = static_cast<const TCustomFunctionCall*>(arguments);
        int32_t v;
        std::memcpy(&v, call->Params.data() + 1, 4);
        v = -v;
        // Leaves through `result` as an untyped pointer, so whoever takes it must delete it as a
        // std::vector<uint8_t>.
        auto* block = new std::vector<uint8_t>(4);
        std::memcpy(block->data(), &v, 4);
        result = block;
    });
    // Both hooks are in place before the engine starts and are removed only after it has stopped.
    engine.Start("tarn.lck");
    TTestTable table = Record();
    // The function declared as "Negate" is found in another case; 7 becomes -7, and adding 1 gives
    // -6.
    EXPECT_EQ(Evaluate(table, "NEGATE(i) + 1"), "-6");
    engine.Stop();
    engine.SetCustomFunctionHook(nullptr, nullptr);
    engine.SetCustomFunctionsHook(nullptr, nullptr);
}

}  // namespace
}  // namespace tarn
