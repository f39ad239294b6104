/*
 * Checks the expression parser from text to tree: accepted texts against a structural dump, a
 * printed form and a wire round trip, and refused texts against their message and position. Two
 * tables drive the bulk of it, and a new grammar case usually needs just a row there. Separate
 * tests drive the parser token by token, which needs SetText, then NextToken to reach the first
 * token, then ParseExpression. Small doubles stand in for the statement that collects parameters
 * and sub queries and for the custom function provider. The last tests probe the depth limit and
 * then run the deepest trees through the verifier, evaluator, folder, copier and wire form.
 */
#include "engines/tarn/sql/expression_parser.h"

#include <gtest/gtest.h>

#include "engines/tarn/sql/custom_function.h"
#include "engines/tarn/sql/expression_host.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/tests/expression_test_support.h"

namespace tarn {
namespace {

using testing::Dump;
using testing::ExpectEngineError;
using testing::kAllFlags;
using testing::Parse;

// One accepted text with its expected results. The dump shows grouping by parentheses and
// functions by code, so UPPER(a) and UCASE(a) share F31(a). The printed form keeps the words as
// typed but drops grouping: (a + b) * c dumps as (* (+ a b) c) yet prints a + b * c. Only the dump
// therefore proves precedence. It also shows rewrites made while parsing: a IS NULL becomes (= a
// NULL), and CASE a WHEN 1 compares a with 1 in its condition list.
struct TParseCase {
    const char* Text;
    const char* Tree;      // structural dump (expression_test_support.h)
    const char* TextForm;  // ExpTokenToText; empty: not checked here
};

// Texts with the tree they parse to and their printed form. Every tree also travels through the
// wire form and back unchanged.
const TParseCase kParseCases[] = {
    {"a", "a", "a"},
    {"[a b]", "a b", "[a b]"},
    {"\"quoted name\"", "quoted name", "\"quoted name\""},
    {"t.a", "t.a", "t.a"},
    {"[my table].[my col]", "my table.my col", "[my table].[my col]"},
    {"\"t\".\"c\"", "t.c", "\"t\".\"c\""},
    {"t.*", "t.*", "t.*"},
    {" Name ", "Name", "Name"},
    {"1", "1", "1"},
    {"0", "0", "0"},
    {"2147483647", "2147483647", "2147483647"},
    {"2147483648", "2147483648L", "2147483648"},
    {"9223372036854775807", "9223372036854775807L", "9223372036854775807"},
    {"99999999999999999999", "1e+20f", "99999999999999999999"},
    {"1.5", "1.5f", "1.5"},
    {".5", "0.5f", ".5"},
    {"1e3", "1000f", "1e3"},
    {"1.5E-3", "0.0015f", "1.5E-3"},
    {"2.5e+2", "250f", "2.5e+2"},
    {"'abc'", "'abc'", "'abc'"},
    {"''", "''", "''"},
    {"'it''s'", "'it's'", "'it''s'"},
    {"#65", "'A'", "#65"},
    {"#0", "''", "#0"},
    {"TRUE", "TRUE", "TRUE"},
    {"false", "FALSE", "false"},
    {"NULL", "NULL", "NULL"},
    {"?", "NULL", "?"},
    {"-1", "(- 1)", "-1"},
    {"+1", "(+ 1)", "+1"},
    {"-a", "(- a)", "-a"},
    {"- 2.5", "(- 2.5f)", "-2.5"},
    {"-(a + b)", "(- (+ a b))", "-+"},
    {"a + b", "(+ a b)", "a + b"},
    {"a - b", "(- a b)", "a - b"},
    {"a * b", "(* a b)", "a * b"},
    {"a / b", "(/ a b)", "a / b"},
    {"a MOD b", "(MOD a b)", "a MOD b"},
    {"a mod 3", "(MOD a 3)", "a mod 3"},
    {"a || b", "(+ a b)", "a || b"},
    {"a + b * c", "(+ a (* b c))", "a + b * c"},
    {"a * b + c", "(+ (* a b) c)", "a * b + c"},
    {"(a + b) * c", "(* (+ a b) c)", "a + b * c"},
    {"a - b - c", "(- (- a b) c)", "a - b - c"},
    {"a / b / c", "(/ (/ a b) c)", "a / b / c"},
    {"a + b - c + d", "(+ (- (+ a b) c) d)", "a + b - c + d"},
    {"a * -b", "(* a (- b))", "a * -b"},
    {"-a * b", "(* (- a) b)", "-a * b"},
    {"a + 'x' + b", "(+ (+ a 'x') b)", "a + 'x' + b"},
    {"1 + 2 * 3 - 4 / 5", "(- (+ 1 (* 2 3)) (/ 4 5))", "1 + 2 * 3 - 4 / 5"},
    {"a = 1", "(= a 1)", "a = 1"},
    {"a <> 1", "(<> a 1)", "a <> 1"},
    {"a >< 1", "(<> a 1)", "a >< 1"},
    {"a > 1", "(> a 1)", "a > 1"},
    {"a < 1", "(< a 1)", "a < 1"},
    {"a >= 1", "(>= a 1)", "a >= 1"},
    {"a <= 1", "(<= a 1)", "a <= 1"},
    {"a < > 1", "(<> a 1)", "a < > 1"},
    {"a < = 1", "(<= a 1)", "a < = 1"},
    {"a > = 1", "(>= a 1)", "a > = 1"},
    {"a=1", "(= a 1)", "a = 1"},
    {"a<>b", "(<> a b)", "a <> b"},
    {"1 = a", "(= 1 a)", "1 = a"},
    {"a + 1 = b * 2", "(= (+ a 1) (* b 2))", "a + 1 = b * 2"},
    {"'x' = t", "(= 'x' t)", "'x' = t"},
    {"NOT a = 1", "(NOT (= a 1))", "NOT a = 1"},
    {"NOT (a = 1)", "(NOT (= a 1))", "NOT a = 1"},
    {"NOT a", "(NOT a)", "NOT a"},
    {"a = 1 AND b = 2", "(AND (= a 1) (= b 2))", "a = 1 AND b = 2"},
    {"a = 1 OR b = 2", "(OR (= a 1) (= b 2))", "a = 1 OR b = 2"},
    {"a = 1 AND b = 2 OR c = 3", "(OR (AND (= a 1) (= b 2)) (= c 3))", "a = 1 AND b = 2 OR c = 3"},
    {"a = 1 OR b = 2 AND c = 3", "(OR (= a 1) (AND (= b 2) (= c 3)))", "a = 1 OR b = 2 AND c = 3"},
    {"(a = 1 OR b = 2) AND c = 3", "(AND (OR (= a 1) (= b 2)) (= c 3))",
     "a = 1 OR b = 2 AND c = 3"},
    {"NOT a = 1 AND NOT b = 2", "(AND (NOT (= a 1)) (NOT (= b 2)))", "NOT a = 1 AND NOT b = 2"},
    {"a AND b AND c", "(AND (AND a b) c)", "a AND b AND c"},
    {"a OR b OR c", "(OR (OR a b) c)", "a OR b OR c"},
    {"a = 1 and b = 2", "(AND (= a 1) (= b 2))", "a = 1 and b = 2"},
    {"x AND NOT y OR z", "(OR (AND x (NOT y)) z)", "x AND NOT y OR z"},
    {"a LIKE 'x%'", "(LIKE a 'x%')", "a LIKE 'x%'"},
    {"a LIKE 'x%' ESCAPE '\\'", "(LIKE a 'x%' '\\')", "a LIKE 'x%' '\\'"},
    {"a NOT LIKE '%y'", "(NOTLIKE a '%y')", "a NOT LIKE '%y'"},
    {"a LIKE b", "(LIKE a b)", "a LIKE b"},
    {"UPPER(a) LIKE 'AB%'", "(LIKE F31(a) 'AB%')", "UPPER(a) LIKE 'AB%'"},
    {"a like '_b'", "(LIKE a '_b')", "a like '_b'"},
    {"a BETWEEN 1 AND 5", "(BETWEEN a 1 5)", "a BETWEEN 1 AND 5"},
    {"a NOT BETWEEN 1 AND 5", "(NOTBETWEEN a 1 5)", "a NOT BETWEEN 1 AND 5"},
    {"a BETWEEN b AND c + 1", "(BETWEEN a b (+ c 1))", "a BETWEEN b AND c + 1"},
    {"d BETWEEN '2020-01-01' AND '2020-12-31'", "(BETWEEN d '2020-01-01' '2020-12-31')",
     "d BETWEEN '2020-01-01' AND '2020-12-31'"},
    {"a IN (1, 2, 3)", "(IN a 1 2 3)", "a IN (1 , 2 , 3)"},
    {"a NOT IN (1, 2)", "(NOTIN a 1 2)", "a NOT IN (1 , 2)"},
    {"a IN ('x')", "(IN a 'x')", "a IN ('x')"},
    {"a IN (b, c + 1, 'z')", "(IN a b (+ c 1) 'z')", "a IN (b , c + 1 , 'z')"},
    {"a IS NULL", "(= a NULL)", "a IS NULL "},
    {"a IS NOT NULL", "(<> a NULL)", "a IS NOT NULL "},
    {"a is null", "(= a NULL)", "a is null "},
    {"a IS  NOT  NULL", "(<> a NULL)", "a IS  NOT  NULL "},
    {"a + 1 IS NULL", "(= (+ a 1) NULL)", "a + 1 IS NULL "},
    {"a = 1 AND b IS NULL", "(AND (= a 1) (= b NULL))", "a = 1 AND b IS NULL "},
    {"a LIKE 'x' AND b BETWEEN 1 AND 2", "(AND (LIKE a 'x') (BETWEEN b 1 2))",
     "a LIKE 'x' AND b BETWEEN 1 AND 2"},
    {"a IN (1) OR b NOT IN (2)", "(OR (IN a 1) (NOTIN b 2))", "a IN (1) OR b NOT IN (2)"},
    {"NOT a IN (1, 2)", "(NOT (IN a 1 2))", "NOT a IN (1 , 2)"},
    {"UPPER(a)", "F31(a)", "UPPER(a)"},
    {"UCASE(a)", "F31(a)", "UCASE(a)"},
    {"LOWER(a)", "F32(a)", "LOWER(a)"},
    {"LCASE(a)", "F32(a)", "LCASE(a)"},
    {"LENGTH(a)", "F45(a)", "LENGTH(a)"},
    {"LEFT(a FOR 3)", "F46(a 3)", "LEFT(a,3)"},
    {"LEFT(a, 3)", "F46(a 3)", "LEFT(a,3)"},
    {"RIGHT(a FOR 2)", "F47(a 2)", "RIGHT(a,2)"},
    {"RIGHT(a, 2)", "F47(a 2)", "RIGHT(a,2)"},
    {"REPEAT('ab' FOR 3)", "F48('ab' 3)", "REPEAT('ab',3)"},
    {"REPEAT(a, 2)", "F48(a 2)", "REPEAT(a,2)"},
    {"CONCAT(a WITH b)", "F49(a b)", "CONCAT(a,b)"},
    {"CONCAT(a, 'x')", "F49(a 'x')", "CONCAT(a,'x')"},
    {"SUBSTRING(a FROM 2)", "F38(a 2)", "SUBSTRING(a,2)"},
    {"SUBSTRING(a FROM 2 FOR 3)", "F38(a 2 3)", "SUBSTRING(a,2,3)"},
    {"SUBSTRING(a, 2, 3)", "F38(a 2 3)", "SUBSTRING(a,2,3)"},
    {"SUBSTRING(a, 2 FOR 3)", "F38(a 2 3)", "SUBSTRING(a,2,3)"},
    {"REPLACE('a' WITH 'b' IN c)", "F39('a' 'b' c)", "REPLACE('a','b',c)"},
    {"REPLACE('a', 'b', c)", "F39('a' 'b' c)", "REPLACE('a','b',c)"},
    {"POS('c' IN a)", "F40('c' a)", "POS('c',a)"},
    {"POSITION('c', a)", "F40('c' a)", "POSITION('c',a)"},
    {"OCCURS('aa' IN a)", "F41('aa' a)", "OCCURS('aa',a)"},
    {"OCCURS('a', b)", "F41('a' b)", "OCCURS('a',b)"},
    {"TRIM(BOTH ' ' FROM a)", "F44(' ' a)", "TRIM(BOTH ' ',a)"},
    {"TRIM(LEADING 'x' FROM a)", "F42('x' a)", "TRIM(LEADING 'x',a)"},
    {"TRIM(TRAILING 'x', a)", "F43('x' a)", "TRIM(TRAILING 'x',a)"},
    {"ALLTRIM(a)", "F44(' ' a)", "ALLTRIM(BOTH  ,a)"},
    {"LTRIM(a)", "F42(' ' a)", "LTRIM(LEADING  ,a)"},
    {"RTRIM(a)", "F43(' ' a)", "RTRIM(TRAILING  ,a)"},
    {"EXTRACT(YEAR FROM d)", "F51(d)", "EXTRACT(YEAR,d)"},
    {"EXTRACT(MONTH FROM d)", "F52(d)", "EXTRACT(MONTH,d)"},
    {"EXTRACT(WEEK FROM d)", "F53(d)", "EXTRACT(WEEK,d)"},
    {"EXTRACT(DAY FROM d)", "F54(d)", "EXTRACT(DAY,d)"},
    {"EXTRACT(DAYOFWEEK FROM d)", "F55(d)", "EXTRACT(DAYOFWEEK,d)"},
    {"EXTRACT(DAYOFYEAR FROM d)", "F56(d)", "EXTRACT(DAYOFYEAR,d)"},
    {"EXTRACT(HOUR FROM tm)", "F57(tm)", "EXTRACT(HOUR,tm)"},
    {"EXTRACT(MINUTE FROM tm)", "F58(tm)", "EXTRACT(MINUTE,tm)"},
    {"EXTRACT(SECOND, tm)", "F59(tm)", "EXTRACT(SECOND,tm)"},
    {"EXTRACT(MSECOND FROM ts)", "F60(ts)", "EXTRACT(MSECOND,ts)"},
    {"YEARSFROMMSECS(a)", "F61(a)", "YEARSFROMMSECS(a)"},
    {"DAYSFROMMSECS(a)", "F62(a)", "DAYSFROMMSECS(a)"},
    {"HOURSFROMMSECS(a)", "F63(a)", "HOURSFROMMSECS(a)"},
    {"MINSFROMMSECS(a)", "F64(a)", "MINSFROMMSECS(a)"},
    {"SECSFROMMSECS(a)", "F65(a)", "SECSFROMMSECS(a)"},
    {"MSECSFROMMSECS(a)", "F66(a)", "MSECSFROMMSECS(a)"},
    {"ABS(a)", "F70(a)", "ABS(a)"},
    {"ABS(-1.5)", "F70((- 1.5f))", "ABS(-1.5)"},
    {"ROUND(a)", "F71(a)", "ROUND(a)"},
    {"ROUND(a TO 2)", "F71(a 2)", "ROUND(a,2)"},
    {"ROUND(a, 2)", "F71(a 2)", "ROUND(a,2)"},
    {"TRUNCATE(a)", "F93(a)", "TRUNCATE(a)"},
    {"TRUNC(a TO 1)", "F93(a 1)", "TRUNC(a,1)"},
    {"TRUNCATE(a, 3)", "F93(a 3)", "TRUNCATE(a,3)"},
    {"MOD(a, 3)", "F72(a 3)", "MOD(a,3)"},
    {"ACOS(a)", "F73(a)", "ACOS(a)"},
    {"ASIN(a)", "F74(a)", "ASIN(a)"},
    {"ATAN(a)", "F75(a)", "ATAN(a)"},
    {"ATAN2(a, b)", "F76(a b)", "ATAN2(a,b)"},
    {"CEILING(a)", "F77(a)", "CEILING(a)"},
    {"CEIL(a)", "F77(a)", "CEIL(a)"},
    {"COS(a)", "F78(a)", "COS(a)"},
    {"COT(a)", "F79(a)", "COT(a)"},
    {"DEGREES(a)", "F80(a)", "DEGREES(a)"},
    {"EXP(a)", "F81(a)", "EXP(a)"},
    {"FLOOR(a)", "F82(a)", "FLOOR(a)"},
    {"LOG(a)", "F83(a)", "LOG(a)"},
    {"LOG10(a)", "F84(a)", "LOG10(a)"},
    {"PI", "F85()", "PI()"},
    {"PI()", "F85()", "PI()"},
    {"POWER(a TO 2)", "F86(a 2)", "POWER(a,2)"},
    {"POWER(2, 10)", "F86(2 10)", "POWER(2,10)"},
    {"RADIANS(a)", "F87(a)", "RADIANS(a)"},
    {"RAND", "F88()", "RAND()"},
    {"RAND()", "F88()", "RAND()"},
    {"RAND(10)", "F88(10)", "RAND(10)"},
    {"RAND(RANGE 10)", "F88(10)", "RAND(10)"},
    {"SIGN(a)", "F89(a)", "SIGN(a)"},
    {"SIN(a)", "F90(a)", "SIN(a)"},
    {"SQRT(a)", "F91(a)", "SQRT(a)"},
    {"TAN(a)", "F92(a)", "TAN(a)"},
    {"IF(a = 1 THEN 'x' ELSE 'y')", "F67((= a 1) 'x' 'y')", "IF(a = 1,'x','y')"},
    {"IF(a, 1, 2)", "F67(a 1 2)", "IF(a,1,2)"},
    {"IF(a LIKE 'x%' THEN 1 ELSE 0)", "F67((LIKE a 'x%') 1 0)", "IF(a LIKE 'x%',1,0)"},
    {"IFNULL(a THEN 0 ELSE a)", "F69(a 0 a)", "IFNULL(a,0,a)"},
    {"IFNULL(a, 0, a)", "F69(a 0 a)", "IFNULL(a,0,a)"},
    {"NULLIF(a, 0)", "F105(a 0)", "NULLIF(a,0)"},
    {"COALESCE(a)", "F68(a)", "COALESCE(a)"},
    {"COALESCE(a, b, 0)", "F68(a b 0)", "COALESCE(a,b,0)"},
    {"COALESCE(NULL, 'x')", "F68(NULL 'x')", "COALESCE(NULL,'x')"},
    {"CASE WHEN a = 1 THEN 'one' END", "F106(F107((= a 1)) F108('one' NULL))",
     "CASE((a = 1),('one',NULL))"},
    {"CASE WHEN a = 1 THEN 'one' ELSE 'other' END", "F106(F107((= a 1)) F108('one' 'other'))",
     "CASE((a = 1),('one','other'))"},
    {"CASE WHEN a = 1 THEN 'one' WHEN a = 2 THEN 'two' ELSE 'many' END",
     "F106(F107((= a 1) (= a 2)) F108('one' 'two' 'many'))",
     "CASE((a = 1,a = 2),('one','two','many'))"},
    {"CASE a WHEN 1 THEN 'a' END", "F106(F107((= a 1)) F108('a' NULL))",
     "CASE((a = 1),('a',NULL))"},
    {"CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END",
     "F106(F107((= a 1) (= a 2)) F108('x' 'y' 'z'))", "CASE((a = 1,a = 2),('x','y','z'))"},
    {"CASE a + 1 WHEN b THEN 1 ELSE 0 END", "F106(F107((= (+ a 1) b)) F108(1 0))",
     "CASE((a + 1 = b),(1,0))"},
    {"CAST(a AS INTEGER)", "F50(a)", ""},
    {"CAST(a AS INT)", "F50(a)", ""},
    {"CAST(a AS SMALLINT)", "F50(a)", ""},
    {"CAST(a AS WORD)", "F50(a)", ""},
    {"CAST(a AS LARGEINT)", "F50(a)", ""},
    {"CAST(a AS AUTOINC)", "F50(a)", ""},
    {"CAST(a AS INTEGER IDENTITY)", "F50(a)", ""},
    {"CAST(a AS FLOAT)", "F50(a)", ""},
    {"CAST(a AS FLOAT(10, 2))", "F50(a 10 2)", ""},
    {"CAST(a AS DECIMAL(10, 2))", "F50(a 10 2)", ""},
    {"CAST(a AS NUMERIC)", "F50(a)", ""},
    {"CAST(a AS MONEY)", "F50(a)", ""},
    {"CAST(a AS CHAR(5))", "F50(a 5)", ""},
    {"CAST(a AS CHARACTER(5))", "F50(a 5)", ""},
    {"CAST(a AS VARCHAR(20))", "F50(a 20)", ""},
    {"CAST(a AS WIDECHAR(10))", "F50(a 10)", ""},
    {"CAST(a AS BYTES(4))", "F50(a 4)", ""},
    {"CAST(a AS BINARY(4))", "F50(a 4)", ""},
    {"CAST(a AS VARBYTES(8))", "F50(a 8)", ""},
    {"CAST(a AS VARBINARY(8))", "F50(a 8)", ""},
    {"CAST(a AS GUID)", "F50(a)", ""},
    {"CAST(a AS DATE)", "F50(a)", ""},
    {"CAST(a AS TIME)", "F50(a)", ""},
    {"CAST(a AS TIMESTAMP)", "F50(a)", ""},
    {"CAST(a AS BOOLEAN)", "F50(a)", ""},
    {"CAST(a AS BOOL)", "F50(a)", ""},
    {"CAST(a AS BIT)", "F50(a)", ""},
    {"CAST(a AS BLOB)", "F50(a)", ""},
    {"CAST(a AS LONGVARBINARY)", "F50(a)", ""},
    {"CAST(a AS MEMO)", "F50(a)", ""},
    {"CAST(a AS LONGVARCHAR)", "F50(a)", ""},
    {"CAST(a AS GRAPHIC)", "F50(a)", ""},
    {"CAST(a, VARCHAR(3))", "F50(a 3)", ""},
    {"TEXTSEARCH('word' IN memo)", "F94('word' memo)", "TEXTSEARCH('word',memo)"},
    {"TEXTOCCURS('word', memo)", "F95('word' memo)", "TEXTOCCURS('word',memo)"},
    {"LASTAUTOINC('orders')", "F96('orders')", "LASTAUTOINC('orders')"},
    {"IDENT_CURRENT('orders')", "F97('orders')", "IDENT_CURRENT('orders')"},
    {"CURRENT_DATE", "F99()", "CURRENT_DATE()"},
    {"CURRENT_TIME()", "F100()", "CURRENT_TIME()"},
    {"CURRENT_TIMESTAMP", "F101()", "CURRENT_TIMESTAMP()"},
    {"CURRENT_GUID", "F102()", "CURRENT_GUID()"},
    {"SUM(a)", "F21(a)", "SUM(a)"},
    {"RUNSUM(a)", "F22(a)", "RUNSUM(a)"},
    {"COUNT(*)", "F23(*)", "COUNT(*)"},
    {"COUNT(a)", "F23(a)", "COUNT(a)"},
    {"MIN(a)", "F24(a)", "MIN(a)"},
    {"MAX(a)", "F25(a)", "MAX(a)"},
    {"AVG(a)", "F26(a)", "AVG(a)"},
    {"STDDEV(a)", "F27(a)", "STDDEV(a)"},
    {"LIST(a)", "F109(a)", "LIST(a)"},
    {"LIST(a, ';')", "F109(a ';')", "LIST(a,';')"},
    {"SUM(a) / COUNT(*)", "(/ F21(a) F23(*))", "SUM(a) / COUNT(*)"},
    {"sum(a * 2)", "F21((* a 2))", "sum(a * 2)"},
    {"\"LEFT\"", "LEFT", "\"LEFT\""},
    {"[LEFT]", "LEFT", "[LEFT]"},
    {"a -- comment", "a", "a"},
    {"a /* inner */ = 1", "(= a 1)", "a = 1"},
    {"a = /* c */ 1", "(= a 1)", "a = 1"},
    {"a = 1 -- trailing", "(= a 1)", "a = 1"},
    {"/* lead */ a", "a", "a"},
    {"UPPER(LOWER(a))", "F31(F32(a))", "UPPER(LOWER(a))"},
    {"LENGTH(TRIM(BOTH ' ' FROM UPPER(a)))", "F45(F44(' ' F31(a)))",
     "LENGTH(TRIM(BOTH ' ',UPPER(a)))"},
    {"ABS(a - b) > 5", "(> F70((- a b)) 5)", "ABS(a - b) > 5"},
    {"a + 1 > b - 1 AND NOT c", "(AND (> (+ a 1) (- b 1)) (NOT c))", "a + 1 > b - 1 AND NOT c"},
    {"LEFT(a FOR 2) || RIGHT(b FOR 2)", "(+ F46(a 2) F47(b 2))", "LEFT(a,2) || RIGHT(b,2)"},
    {"IF(a IS NULL THEN 0 ELSE a) + 1", "(+ F67((= a NULL) 0 a) 1)", "IF(a IS NULL ,0,a) + 1"},
    {"COALESCE(a, b) BETWEEN 1 AND 10", "(BETWEEN F68(a b) 1 10)",
     "COALESCE(a,b) BETWEEN 1 AND 10"},
    {"x = (1)", "(= x 1)", "x = 1"},
    {"((a))", "a", "a"},
    {"(((a + 1)))", "(+ a 1)", "a + 1"},
    {"a + (b + (c + d))", "(+ a (+ b (+ c d)))", "a + b + c + d"},
    {"a IN (1, 2, 3) AND b NOT LIKE 'x%' OR c IS NULL",
     "(OR (AND (IN a 1 2 3) (NOTLIKE b 'x%')) (= c NULL))",
     "a IN (1 , 2 , 3) AND b NOT LIKE 'x%' OR c IS NULL "},
    {"NOT NOT_A", "(NOT NOT_A)", "NOT NOT_A"},
    {"CASE WHEN a THEN 1 END", "F106(F107(a) F108(1 NULL))", "CASE((a),(1,NULL))"},
};

// Runs each row through three checks: dump, printed form, and save and load. The expectations are
// non-fatal, so one wrong row does not hide the rows after it.
TEST(ExpressionParserTest, ParsesTheTableOfExpressions) {
    for (const TParseCase& c : kParseCases) {
        // Names the row's text in a failure message, since the loop reports the same source line
        // for all rows.
        SCOPED_TRACE(c.Text);
        TExpTokenTree tree = Parse(c.Text);
        EXPECT_EQ(Dump(tree.get()), c.Tree);
        // An empty TextForm means no expectation, not an expected empty text; the CAST rows use
        // this.
        if (*c.TextForm != 0) {
            EXPECT_EQ(ExpTokenToText(tree.get()), c.TextForm);
        }
        std::vector<uint8_t> buffer;
        uint32_t size = SaveExpTokenTree(tree.get(), buffer);
        TExpToken* loaded = nullptr;
        // Loading must report the same byte count that saving returned, which shows that the
        // reader consumed the whole buffer and nothing more.
        EXPECT_EQ(LoadExpTokenTree(buffer, loaded), size);
        // Takes ownership of the loaded tree, so it is freed at the end of the iteration even when
        // a later expectation fails.
        TExpTokenTree hold(loaded);
        // Table qualifiers do not travel.
        if (Dump(tree.get()).find('.') == std::string::npos) {
            // The condition looks for a dot anywhere in the dump, so rows with a literal such as
            // 1.5f skip this comparison as well as qualified names like t.a. For those the byte
            // count above is the remaining wire check.
            EXPECT_TRUE(SameExpTokenTree(tree.get(), loaded));
        }
    }
}

// One refused text with the exact message and the position reported for it. Lines and columns
// count from 1. When the text ends too early, the column is one past its last character: "a +" has
// three characters and reports column 4.
struct TErrorCase {
    const char* Text;
    const char* Message;
    uint32_t Line;
    uint32_t Column;
};

const TErrorCase kErrorCases[] = {
    {"a = 'abc", "Expected ' but instead found 'ab in filter expression", 1, 5},
    {"a = \"abc", "Expected \" but instead found \"ab in filter expression", 1, 5},
    {"a = [abc", "Expected ] but instead found [ab in filter expression", 1, 5},
    {"a = 1 /* open", "Expected / but instead found 1 /* open in filter expression", 1, 5},
    {"a = 1 /*", "Expected / but instead found 1 /* in filter expression", 1, 5},
    {"#256", "Expected character constant but instead found #256 in filter expression", 1, 1},
    {"#", "Expected character constant but instead found # in filter expression", 1, 1},
    {"#1000", "Expected character constant but instead found #1000 in filter expression", 1, 1},
    {"1.5.3", "Expected numeric expression but instead found 1.5.3 in filter expression", 1, 1},
    {"1E", "Expected numeric expression but instead found 1E in filter expression", 1, 1},
    {"a |b", "Expected | but instead found b in filter expression", 1, 4},
    {"a | b", "Expected | but instead found b in filter expression", 1, 5},
    {"a +", "Missing expression in filter expression", 1, 4},
    {"(a = 1", "Missing ) in filter expression", 1, 7},
    {"a = 1)", "Invalid expression ) found  in filter expression", 1, 6},
    {"UPPER(a", "Missing ) in filter expression", 1, 8},
    {"UPPER a", "Expected ( but instead found a in filter expression", 1, 7},
    {"LEFT(a 3)", "Expected FOR or , but instead found 3 in filter expression", 1, 8},
    {"LEFT(a; 3)", "Expected FOR or , but instead found ; in filter expression", 1, 7},
    {"CONCAT(a b)", "Expected WITH or , but instead found b in filter expression", 1, 10},
    {"SUBSTRING(a 2)", "Expected FROM or , but instead found 2 in filter expression", 1, 13},
    {"REPLACE(a WITH b c)", "Expected IN or , but instead found c in filter expression", 1, 18},
    {"REPLACE(a b)", "Expected WITH or , but instead found b in filter expression", 1, 11},
    {"POS(a b)", "Expected IN or , but instead found b in filter expression", 1, 7},
    {"CAST(a INTEGER)", "Expected AS or , but instead found INTEGER in filter expression", 1, 8},
    {"CAST(a AS FOO)", "Expected SQL data type but instead found FOO in filter expression", 1, 11},
    {"CAST(a AS VARCHAR)", "Expected ( but instead found ) in filter expression", 1, 18},
    {"TRIM(a)", "Expected LEADING, TRAILING, or BOTH but instead found a in filter expression", 1,
     6},
    {"TRIM(MIDDLE 'x' FROM a)",
     "Expected LEADING, TRAILING, or BOTH but instead found MIDDLE in filter expression", 1, 6},
    {"TRIM(BOTH 'x' a)", "Expected FROM or , but instead found a in filter expression", 1, 15},
    {"EXTRACT(CENTURY FROM d)",
     "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but "
     "instead found CENTURY in filter expression",
     1, 9},
    {"EXTRACT(YEAR d)", "Expected FROM or , but instead found d in filter expression", 1, 14},
    {"IF(a 1 ELSE 2)", "Expected THEN or , but instead found 1 in filter expression", 1, 6},
    {"IF(a THEN 1 2)", "Expected ELSE or , but instead found 2 in filter expression", 1, 13},
    {"NULLIF(a 1)", "Expected , but instead found 1 in filter expression", 1, 10},
    {"POWER(a 2)", "Expected TO or , but instead found 2 in filter expression", 1, 9},
    {"CASE a END", "Expected WHEN but instead found END in filter expression", 1, 8},
    {"CASE WHEN a = 1 'x' END", "Expected THEN but instead found 'x' in filter expression", 1, 17},
    {"CASE WHEN a = 1 THEN 'x'", "Missing END in filter expression", 1, 25},
    {"a NOT b", "Expected expression but instead found b in filter expression", 1, 7},
    {"a IS 1", "Expected NULL or NOT but instead found 1 in filter expression", 1, 6},
    {"a IS NOT 1", "Expected NULL but instead found 1 in filter expression", 1, 10},
    {"a = *", "Invalid expression * found  in filter expression", 1, 5},
    {"SUM(*)", "Invalid expression * found  in filter expression", 1, 5},
    {"MOD(a 3)", "Expected , but instead found 3 in filter expression", 1, 7},
    {"ATAN2(a 3)", "Expected , but instead found 3 in filter expression", 1, 9},
    {"COALESCE(a b)", "Expected ) but instead found b in filter expression", 1, 12},
    {"LASTAUTOINC 'x'", "Expected ( but instead found 'x' in filter expression", 1, 13},
    {"a IN 1", "Expected ( but instead found 1 in filter expression", 1, 6},
    {"a IN (1, 2", "Missing ) in filter expression", 1, 11},
    {"a BETWEEN 1 5", "Expected AND but instead found 5 in filter expression", 1, 13},
    {"a = 1 AND", "Missing expression in filter expression", 1, 10},
    {"NOT", "Missing expression in filter expression", 1, 4},
    {")", "Expected expression but instead found ) in filter expression", 1, 1},
    {"a ==1", "Expected expression but instead found = in filter expression", 1, 4},
    {"a <=> 1", "Expected expression but instead found > in filter expression", 1, 5},
    {"a = 1 b", "Invalid expression b found  in filter expression", 1, 7},
};

// Checks error code, message, line and column together. The position matters as much as the words,
// because several rows share a message pattern and differ in where parsing stopped.
TEST(ExpressionParserTest, WrongTextsGiveTheirMessageAndPosition) {
    for (const TErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.Text);
        ExpectEngineError([&] { Parse(c.Text); }, TARN_INVALIDFILTER, c.Message, c.Line, c.Column);
    }
}

// Shows what a flag mask lets through. The refusals come first, each with a mask lacking the
// needed flag or with a construct that no mask admits; the two accepted texts at the end prove
// that the single flag is enough.
TEST(ExpressionParserTest, FlagsGateStarsPredicatesParametersAggregatesAndQualifiedNames) {
    // With no flags the predicate is refused at its keyword, column 3, not at the operand before
    // it. The third argument replaces the default words "filter expression" at the end of the
    // message.
    ExpectEngineError([] { Parse("a LIKE 'x'", 0, "SQL statement"); }, TARN_INVALIDFILTER,
                      "Invalid expression LIKE found  in SQL statement", 1, 3);
    // A predicate of several words is named in full, and the column is that of its first word,
    // NOT.
    ExpectEngineError([] { Parse("a NOT LIKE 'x'", 0, "SQL statement"); }, TARN_INVALIDFILTER,
                      "Invalid expression NOT LIKE found  in SQL statement", 1, 3);
    ExpectEngineError([] { Parse("a IS NOT NULL", 0); }, TARN_INVALIDFILTER,
                      "Invalid expression IS NOT NULL found  in filter expression", 1, 3);
    // Without pfQualified the name t is accepted and the dot after it is refused, hence column 2.
    ExpectEngineError([] { Parse("t.a", pfPredicates); }, TARN_INVALIDFILTER,
                      "Invalid expression . found  in filter expression", 1, 2);
    // Qualified names alone do not admit a star after the dot; the table row with the same text is
    // parsed with the helper's default flags.
    ExpectEngineError([] { Parse("t.*", pfQualified); }, TARN_INVALIDFILTER,
                      "Invalid expression * found  in filter expression", 1, 3);
    ExpectEngineError([] { Parse("a = ?", pfPredicates); }, TARN_INVALIDFILTER,
                      "Invalid expression ? found  in filter expression", 1, 5);
    // The aggregate's name is refused at column 1, before its argument is looked at.
    ExpectEngineError([] { Parse("COUNT(*)", pfPredicates); }, TARN_INVALIDFILTER,
                      "Invalid expression COUNT found  in filter expression", 1, 1);
    // Even with kAllFlags a star may stand alone but not serve as an operand, so the message names
    // the star together with the operator after it.
    ExpectEngineError([] { Parse("* + 1", kAllFlags); }, TARN_INVALIDFILTER,
                      "Invalid expression * + found  in filter expression", 1, 1);
    // The flags do not open sub queries. The same form is accepted further down, where the parser
    // has a Query to hand the SELECT to.
    ExpectEngineError([] { Parse("a IN (SELECT b FROM t)", kAllFlags); }, TARN_INVALIDFILTER,
                      "Invalid expression SELECT found  in filter expression", 1, 7);
    // pfAggregates by itself covers the star inside COUNT, so no separate star flag is needed
    // there.
    EXPECT_EQ(Dump(Parse("COUNT(*)", pfAggregates).get()), "F23(*)");
    EXPECT_EQ(Dump(Parse("t.a", pfQualified).get()), "t.a");
}

// Pins the type, size and null state that the parser sets on the node before any verification.
// Integers widen with their value: 2147483647 is the largest that fits four bytes, one more
// becomes a large integer, and twenty nines no longer fit eight bytes and become a float. Text
// sizes hold one byte more than the characters, so 'abc' gives 4 and the 38 characters of a braced
// GUID give 39. Both #65 and #0065 give 3, so leading zeros do not count.
TEST(ExpressionParserTest, LiteralsGetTheirTypesAndSizes) {
    struct {
        const char* Text;
        uint8_t Type;
        int32_t Size;
        bool IsNull;
    } const cases[] = {
        {"2147483647", vtInteger, 4, false},
        {"2147483648", vtLargeInt, 8, false},
        {"99999999999999999999", vtFloat, 8, false},
        {"1.5", vtFloat, 8, false},
        {"'abc'", vtString, 4, false},
        {"''", vtString, 1, true},
        {"#65", vtString, 3, false},
        {"#0065", vtString, 3, false},
        {"TRUE", vtBoolean, 2, false},
        {"NULL", vtUnknown, 0, true},
        {"?", vtUnknown, 0, true},
        {"CURRENT_GUID", vtString, 39, false},
        {"LENGTH(a)", vtInteger, 4, false},
        {"CEILING(a)", vtLargeInt, 8, false},
        {"TEXTSEARCH('a' IN b)", vtBoolean, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // The holder must stay alive over the three checks below, since they read the node it
        // owns.
        TExpTokenTree t = Parse(c.Text);
        EXPECT_EQ(t->DataType, c.Type);
        EXPECT_EQ(t->DataSize, c.Size);
        EXPECT_EQ(t->IsNull, c.IsNull);
    }
}

// Follows positions over line breaks when the text itself starts in the middle of a larger
// statement.
TEST(ExpressionParserTest, NodesCarryTheirSourcePositionAndText) {
    TExpressionParser parser;
    parser.Context = "SQL statement";
    parser.SetText("SELECT\r\n  a < >\n   b", 3, 10);
    // SetText only supplies the text; the first NextToken makes SELECT the current token.
    parser.NextToken();
    // Keywords match without regard to case: the text has SELECT and the check asks for select.
    EXPECT_TRUE(parser.TokenIsKeyword("select"));
    EXPECT_EQ(parser.GetTokenLine(), 3);
    EXPECT_EQ(parser.GetTokenColumn(), 10);
    parser.NextToken();
    // The mark belongs after the step onto a and before parsing, so that the expression text
    // starts at a and leaves SELECT out.
    parser.MarkExpressionText();
    TExpTokenTree tree(parser.ParseExpression(kAllFlags));
    // The operator was written as two tokens with a blank between; the node keeps that spelling
    // and takes the position of the first one.
    EXPECT_EQ(tree->Text, "< >");
    EXPECT_EQ(tree->Line, 4);
    EXPECT_EQ(tree->Column, 5);
    EXPECT_EQ(tree->Left->Line, 4);
    EXPECT_EQ(tree->Left->Column, 3);
    EXPECT_EQ(tree->Right->Line, 5);
    EXPECT_EQ(tree->Right->Column, 4);
    // The expression text is the source without its line break: the \n disappears and the three
    // blanks that indent b remain.
    EXPECT_EQ(parser.GetExpressionText(), "a < >   b");
}

// The parser reads one token ahead to learn that the expression is over. The marked text must stop
// after y, the last token the expression used, and take in neither the comment nor AS.
TEST(ExpressionParserTest, MarkedTextsEndAtTheLastConsumedToken) {
    TExpressionParser parser;
    parser.SetText("x + y  /* note */ AS z");
    parser.NextToken();
    parser.MarkText();
    // Flags of 0 suffice, because plain arithmetic is not among the gated constructs.
    TExpTokenTree tree(parser.ParseExpression(0));
    // ParseExpression leaves the first token it cannot use as the current one, so a caller can
    // carry on with the rest of its clause.
    EXPECT_TRUE(parser.TokenIsKeyword("AS"));
    EXPECT_EQ(parser.GetMarkedText(), "x + y");
}

// Steps through one token of each quoted kind. Delimiters are removed and a doubled delimiter
// inside stands for one: 'it''s' gives it's, and "a""b" gives a"b. The token kind still tells a
// quoted name from a bracketed one after the delimiters are gone.
TEST(ExpressionParserTest, ValuesOfQuotedTokensAreDequoted) {
    TExpressionParser parser;
    parser.SetText("'it''s' \"a\"\"b\" [c d] #9");
    EXPECT_EQ(parser.NextToken(), tokString);
    EXPECT_EQ(parser.GetTokenValue(), "it's");
    EXPECT_EQ(parser.NextToken(), tokQuotedName);
    EXPECT_EQ(parser.GetTokenValue(), "a\"b");
    EXPECT_TRUE(parser.IsNameToken());
    EXPECT_EQ(parser.NextToken(), tokBracketName);
    EXPECT_EQ(parser.GetTokenValue(), "c d");
    EXPECT_EQ(parser.NextToken(), tokCharConst);
    EXPECT_EQ(parser.NextToken(), tokEnd);
    // Asking again at the end returns tokEnd again, so a loop that skips tokens can rely on it as
    // a stop condition.
    EXPECT_EQ(parser.NextToken(), tokEnd);
}

// A sign belongs to a number only directly after the exponent letter. In 3-2 the minus ends the 3
// and becomes a subtraction; in 1e-2+1 the minus is part of 0.01 and the plus is an operator.
TEST(ExpressionParserTest, NumbersEndAtSignsThatDoNotFollowAnExponent) {
    TExpTokenTree t = Parse("3-2");
    EXPECT_EQ(Dump(t.get()), "(- 3 2)");
    EXPECT_EQ(Dump(Parse("1e-2+1").get()), "(+ 0.01f 1)");
}

// Plays the statement that owns the expression. It records the parameters announced to it and
// supplies a host for each IN sub query, so the test can see which calls the parser makes.
class TStatementDouble : public TExpressionHost {
public:
    // Points at nodes owned by the parsed tree, in the order the parser announced them; the
    // pointers are valid only while that tree lives.
    std::vector<TExpToken*> Parameters;
    int SubQueries = 0;
    void AddParameter(TExpToken& node) override { Parameters.push_back(&node); }
    // Returns the address of a member, so the caller must not delete it. The same object serves
    // every call, and a second sub query would overwrite the first one's text.
    TExpressionHost* NewInSubQuery() override {
        ++SubQueries;
        return &FSub;
    }

private:
    // The nested query's host. It keeps the raw text of the sub query instead of parsing it.
    class TSubQuery : public TExpressionHost {
    public:
        std::string Text;
        void ParseSubQuery(TExpressionParser& parser) override {
            // Stands in for the statement layer: consumes tokens up to the closing parenthesis.
            parser.MarkText();
            // The closing parenthesis is left as the current token for the caller to consume. The
            // loop stops at the first one and does not count nesting, so sub queries used with
            // this double must contain no parentheses of their own. The tokEnd test ends the loop
            // when the parenthesis never comes.
            while (!parser.TokenIs(')') && !parser.TokenIs(tokEnd)) {
                parser.NextToken();
            }
            // The mark covers consumed tokens only, so the parenthesis that stopped the loop is
            // not part of the text.
            Text = parser.GetMarkedText();
        }
        std::string SubQueryText() const override { return Text; }
    } FSub;
};

// The two AND operators group to the left, giving ((a = ? AND b IN (...)) AND c > ?). The paths
// below follow from that: the first parameter is tree->Left->Left->Right, the second
// tree->Right->Right, and the IN node tree->Left->Right.
TEST(ExpressionParserTest, ParametersAreListedAndSubQueriesParsedByTheirQuery) {
    TStatementDouble statement;
    TExpressionParser parser(&statement);
    // Query is set in addition to the constructor's argument; the last check of the test compares
    // against this value.
    parser.Query = &statement;
    parser.SetText("a = ? AND b IN (SELECT x FROM t WHERE y = 1) AND c > ?");
    parser.NextToken();
    TExpTokenTree tree(parser.ParseExpression(60 | pfParameters));
    // An ASSERT rather than an EXPECT, because the next two lines index the vector and would read
    // outside it if the count were wrong.
    ASSERT_EQ(statement.Parameters.size(), 2u);
    // The recorded pointer must be the very node in the finished tree, not a copy, so a value
    // bound through the list reaches the expression.
    EXPECT_EQ(statement.Parameters[0], tree->Left->Left->Right);
    EXPECT_EQ(statement.Parameters[1], tree->Right->Right);
    EXPECT_EQ(statement.SubQueries, 1);
    TExpToken* in = tree->Left->Right;
    EXPECT_EQ(in->Code, ec::InSubQuery);
    // The sub query takes the place of a value list: argument 0 is the tested b, and argument 1 is
    // a column node that carries the SELECT text.
    EXPECT_EQ(in->Arguments[1]->Kind, tkColumn);
    EXPECT_EQ(in->Arguments[1]->Text, "SELECT x FROM t WHERE y = 1");
    // The sub query's column belongs to a different query from the outer one.
    EXPECT_NE(in->Arguments[1]->Query, &statement);
    // After the sub query the parser must be back on the outer query, or the rest of the text,
    // here c > ?, would be tied to the wrong one.
    EXPECT_EQ(parser.Query, &statement);
}

// A provider that knows one function, TWICE, with an integer result and one integer argument.
class TFunctionsDouble : public TCustomFunctionProvider {
public:
    TCustomFunctionDecl Twice{"TWICE", vtInteger, stNone, {{vtInteger, stNone}}};
    // Compares names through SameText, which is how twice in lower case finds TWICE. The pointer
    // returned refers to a member and stays valid as long as this object does.
    const TCustomFunctionDecl* FindCustomFunction(std::string_view name) override {
        return testing::SameText(name, Twice.Name()) ? &Twice : nullptr;
    }
    // Supplies no value; the test using this double parses calls and does not evaluate them.
    std::optional<std::vector<uint8_t>> DoCustomFunction(const TCustomFunctionCall&) override {
        return std::nullopt;
    }
};

// The provider decides how a name is read: as a call while it is registered, as a plain column
// afterwards.
TEST(ExpressionParserTest, CustomFunctionsTakeTheirDeclaredArgumentCount) {
    TFunctionsDouble functions;
    // Registers a pointer to a local object in shared state. It has to be cleared before the
    // object goes out of scope, or later parses would follow a dangling pointer.
    SetCustomFunctionProvider(&functions);
    TExpTokenTree t = Parse("twice(a + 1) > 2");
    EXPECT_EQ(Dump(t.get()), "(> F98((+ a 1)) 2)");
    // The node keeps the name as typed, while type and size come from the declaration.
    EXPECT_EQ(t->Left->Text, "twice");
    EXPECT_EQ(t->Left->DataType, vtInteger);
    EXPECT_EQ(t->Left->DataSize, 4);
    // After the one declared argument the parser demands the closing parenthesis, so the comma at
    // column 8 is the error, not the surplus 2.
    ExpectEngineError([] { Parse("twice(1, 2)"); }, TARN_INVALIDFILTER,
                      "Expected ) but instead found , in filter expression", 1, 8);
    SetCustomFunctionProvider(nullptr);
    // With no provider registered the same word parses as an ordinary column name.
    EXPECT_EQ(Dump(Parse("twice").get()), "twice");
}

// Checks that the limit applies to depth, whether it comes from parentheses or from operators, and
// not to the number of arguments.
TEST(ExpressionParserTest, DeepNestingIsRefusedNotOverflowed) {
    std::string deep(5000, '(');
    deep += "a";
    deep += std::string(5000, ')');
    ExpectEngineError([&] { Parse(deep); }, TARN_INVALIDFILTER,
                      "Invalid expression ( found  in filter expression", 0, 0, false);
    // No parentheses are needed to build depth: a + a + a becomes (+ (+ a a) a), so each further
    // operator puts the tree one level deeper.
    std::string chain = "a";
    for (int i = 0; i < 5000; ++i) {
        chain += " + a";
    }
    ExpectEngineError([&] { Parse(chain); }, TARN_INVALIDFILTER,
                      "Invalid expression + found  in filter expression", 0, 0, false);
    // A long list stays shallow because its items are arguments of one node. The 5002 are the
    // tested a, the first 1 and the 5000 added in the loop.
    std::string wide = "a IN (1";
    for (int i = 0; i < 5000; ++i) {
        wide += ", 1";
    }
    EXPECT_EQ(Parse(wide + ")")->Arguments.size(), 5002u);
}

// The deepest accepted trees can be verified, evaluated, folded, copied and sent.
TEST(ExpressionParserTest, DeepestAcceptedTreesAreWalkedSafely) {
    // A left-leaning chain: i and kMaxExpressionDepth - 2 additions form a tree one level below
    // kMaxExpressionDepth, and the > 0 appended later adds the last level. Changing the count
    // moves the test off the edge it is meant to probe.
    std::string chain = "i";
    for (int i = 0; i < kMaxExpressionDepth - 2; ++i) {
        chain += " + 1";
    }
    std::string nested = "i";
    // Each round adds a parenthesis as well as a multiplication, so about half as many rounds are
    // used as in the chain.
    for (int i = 0; i < kMaxExpressionDepth / 2 - 2; ++i) {
        nested = "(" + nested + ") * 1";
    }
    testing::TTestTable table = testing::StandardTable();
    // With i = 1 both comparisons are true: the chain adds up to kMaxExpressionDepth - 1 and the
    // nested product stays 1.
    table.Set<int32_t>("i", 1);
    for (const std::string& text : {chain, nested}) {
        TExpTokenTree tree = Parse(text + " > 0");
        TExpressionVerifier verifier;
        verifier.SetColumnCallback(&table, &testing::TTestTable::Resolve);
        // Verification comes before evaluation and resolves the column i through the callback set
        // above.
        verifier.Verify(tree.get(), true, true);
        EvaluateExpression(tree.get(), nullptr, &table, &testing::TTestTable::Read, 0);
        // A boolean result is read as a 16-bit value, matching the data size of 2 that boolean
        // literals have.
        EXPECT_EQ(tree->Get<uint16_t>(), 1);
        // Folding, copying and loading each yield a tree with a holder of its own, so recursive
        // release of very deep trees is exercised several times per text.
        TExpTokenTree folded(
            FoldConstants(tree.get(), &table, &testing::TTestTable::Read, 0, false, true));
        TExpTokenTree copy(CopyExpTokenTree(folded.get()));
        std::vector<uint8_t> buffer;
        SaveExpTokenTree(copy.get(), buffer);
        TExpToken* loaded = nullptr;
        LoadExpTokenTree(buffer, loaded);
        TExpTokenTree hold(loaded);
        // Compares the loaded tree with the copy that was saved, not with the parsed tree, since
        // folding may have changed the shape in between.
        EXPECT_TRUE(SameExpTokenTree(copy.get(), loaded));
    }
}

}  // namespace
}  // namespace tarn
