#include "engines/tarn/sql/expression_verifier.h"

#include <gtest/gtest.h>

#include "engines/tarn/sql/expression_host.h"
#include "engines/tarn/sql/tests/expression_test_support.h"

namespace tarn {
namespace {

using testing::Dump;
using testing::ExpectEngineError;
using testing::Parse;
using testing::TTestTable;

// Runs parse and verify with a new verifier per call, so no state carries over between rows. The
// error code and context match those given to Parse, which lets the error tests expect one code
// and the ending "in filter expression" from either stage. An engine error leaves as an exception,
// so a returned tree has passed verification.
TExpTokenTree Verified(TTestTable& table, const std::string& text, bool condition = false,
                       bool allowUnknown = true) {
    TExpTokenTree tree = Parse(text);
    TExpressionVerifier verifier;
    verifier.ErrorCode = TARN_INVALIDFILTER;
    verifier.Context = "filter expression";
    verifier.SetColumnCallback(&table, &TTestTable::Resolve);
    verifier.Verify(tree.get(), condition, allowUnknown);
    return tree;
}

// Joins the four properties into one string so that a single comparison covers them and a failure
// shows them all: VARCHAR(20) is 1/0/21/0.
std::string TypeOf(const TExpToken* t) {
    return std::to_string(t->DataType) + "/" + std::to_string(t->SubType) + "/" +
           std::to_string(t->DataSize) + "/" + std::to_string(t->Scale);
}

// One expression and the type expected at the root of its tree; the types of inner nodes are not
// compared.
struct TTypeCase {
    const char* Text;
    const char* Type;  // DataType/SubType/DataSize/Scale of the root
};

// Text sizes include one terminator. Joining t (11) and 'x' (2) gives 10 + 1 + 1 = 12, and CONCAT
// of t and c gives 10 + 5 + 1 = 16. REPEAT(t FOR 3) can be sized as 10 * 3 + 1 = 31, but with the
// column i as count the size stays at the 11 of t. Number types widen: s + w becomes an integer,
// SUM(i) a largeint, and i / i a float, while i / b stays BCD. Money survives arithmetic with an
// integer on either side.
const TTypeCase kTypeCases[] = {
    {"i + 1", "6/0/4/0"},
    {"i = 1", "4/0/2/0"},
    {"s + w", "6/0/4/0"},
    {"s + l", "18/0/8/0"},
    {"d - d", "6/0/4/0"},
    {"d + 1", "2/0/4/0"},
    {"d - 1", "2/0/4/0"},
    {"1 + d", "2/0/4/0"},
    {"tm - tm", "6/0/4/0"},
    {"tm + 1000", "10/0/4/0"},
    {"ts - ts", "7/0/8/0"},
    {"ts - d", "7/0/8/0"},
    {"ts + 1", "11/0/8/0"},
    {"m + i", "7/21/8/0"},
    {"i + m", "7/21/8/0"},
    {"m * 2", "7/21/8/0"},
    {"m - i", "7/21/8/0"},
    {"f + i", "7/0/8/0"},
    {"t + 'x'", "1/0/12/0"},
    {"t + memo", "3/22/18/0"},
    {"b + 1", "8/0/34/4"},
    {"b + f", "7/0/8/0"},
    {"i / i", "7/0/8/0"},
    {"i / b", "8/0/34/4"},
    {"l MOD i", "18/0/8/0"},
    {"-s", "5/0/2/0"},
    {"-b", "8/0/34/4"},
    {"NOT flag", "4/0/2/0"},
    {"t LIKE 'a%'", "4/0/2/0"},
    {"i IN (1, 2)", "4/0/2/0"},
    {"SUM(s)", "6/0/4/0"},
    {"SUM(i)", "18/0/8/0"},
    {"SUM(f)", "7/0/8/0"},
    {"SUM(b)", "8/0/34/4"},
    {"SUM(NULL)", "7/0/8/0"},
    {"AVG(d)", "2/0/4/0"},
    {"MIN(ai)", "6/0/4/0"},
    {"MAX(t)", "1/0/11/0"},
    {"COUNT(*)", "6/0/4/0"},
    {"STDDEV(i)", "7/0/8/0"},
    {"LIST(t, ';')", "3/22/8/0"},
    {"UPPER(t)", "1/0/11/0"},
    {"UPPER(memo)", "3/22/8/0"},
    {"SUBSTRING(t FROM 1)", "1/0/11/0"},
    {"REPLACE('a' WITH 'b' IN c)", "1/31/6/0"},
    {"POS('a' IN t)", "6/0/4/0"},
    {"TRIM(BOTH 'x' FROM g)", "1/50/39/0"},
    {"LENGTH(t)", "6/0/4/0"},
    {"LEFT(t FOR 2)", "1/0/11/0"},
    {"REPEAT(t FOR 3)", "1/0/31/0"},
    {"REPEAT(t FOR i)", "1/0/11/0"},
    {"CONCAT(t WITH c)", "1/0/16/0"},
    {"CAST(i AS VARCHAR(20))", "1/0/21/0"},
    {"CAST(i AS CHAR(5))", "1/31/6/0"},
    {"CAST(i AS WIDECHAR(10))", "1/32/11/0"},
    {"CAST(i AS DECIMAL(10, 2))", "8/0/34/2"},
    {"CAST(i AS GUID)", "1/50/39/0"},
    {"CAST(t AS BLOB)", "3/0/11/0"},
    {"CAST(i AS BYTES(4))", "9/0/4/0"},
    {"CAST(i AS MONEY)", "7/21/8/0"},
    {"CAST(NULL AS DATE)", "2/0/4/0"},
    {"EXTRACT(YEAR FROM d)", "6/0/4/0"},
    {"YEARSFROMMSECS(l)", "6/0/4/0"},
    {"COALESCE(t, 'xyz')", "1/0/11/0"},
    {"COALESCE(NULL, i)", "6/0/4/0"},
    {"IF(flag THEN 1 ELSE 2.5)", "7/0/8/0"},
    {"IFNULL(i THEN 0 ELSE 1)", "6/0/4/0"},
    {"NULLIF(t, 'x')", "1/0/11/0"},
    {"CASE WHEN flag THEN 'a' ELSE 'bcd' END", "1/0/4/0"},
    {"ABS(s)", "5/0/2/0"},
    {"ROUND(b TO 2)", "8/0/34/4"},
    {"MOD(s, w)", "6/0/4/0"},
    {"MOD(s, l)", "18/0/8/0"},
    {"ACOS(i)", "7/0/8/0"},
    {"POWER(i TO 2)", "7/0/8/0"},
    {"CEILING(f)", "18/0/8/0"},
    {"PI", "7/0/8/0"},
    {"RAND(5)", "7/0/8/0"},
    {"SIGN(b)", "6/0/4/0"},
    {"TEXTSEARCH('a' IN memo)", "4/0/2/0"},
    {"TEXTOCCURS('a' IN memo)", "6/0/4/0"},
    {"LASTAUTOINC('t')", "6/0/4/0"},
    {"CURRENT_TIMESTAMP", "11/0/8/0"},
};

TEST(ExpressionVerifierTest, TypesEveryOperatorAndFunction) {
    TTestTable table = testing::StandardTable();
    for (const TTypeCase& c : kTypeCases) {
        // Names the expression in a failure, since the loop reports the same source line for all
        // rows.
        SCOPED_TRACE(c.Text);
        // One table serves all rows because resolving a column just reads its description.
        TExpTokenTree t = Verified(table, c.Text);
        EXPECT_EQ(TypeOf(t.get()), c.Type);
    }
}

// The text form is built from the verified node, so it shows what the node still knows and not
// what was typed. VARCHAR(20) prints 20 although the stored size is 21, because the terminator is
// left out.
TEST(ExpressionVerifierTest, CastTextFormShowsTheVerifiedType) {
    TTestTable table = testing::StandardTable();
    EXPECT_EQ(ExpTokenToText(Verified(table, "CAST(i AS VARCHAR(20))").get()),
              "CAST(i,VARCHAR(20))");
    // The precision 10 is not kept on the node and prints as 0; the scale 2 is kept.
    EXPECT_EQ(ExpTokenToText(Verified(table, "CAST(i AS DECIMAL(10, 2))").get()),
              "CAST(i,DECIMAL(0,2))");
    EXPECT_EQ(ExpTokenToText(Verified(table, "CAST(t AS INTEGER)").get()), "CAST(t,INTEGER)");
}

// With Condition set, a bare value in a place that needs a truth value is wrapped as (= value
// TRUE), and AND, OR and NOT hand this down to their operands. A node that is already a comparison
// stays as it is, so flag = 1 gets no second wrapper. The date rows show another rewrite: a string
// literal compared with a date or timestamp becomes a constant of that type, whichever side it is
// on.
TEST(ExpressionVerifierTest, ConditionsWrapBareBooleansAndIntegers) {
    TTestTable table = testing::StandardTable();
    struct {
        const char* Text;
        bool Condition;
        const char* Tree;
    } const cases[] = {
        {"flag", true, "(= flag TRUE)"},
        {"flag", false, "flag"},
        {"flag = 1", true, "(= flag 1)"},
        {"i = 1 AND flag", true, "(AND (= i 1) (= flag TRUE))"},
        {"i = 1 AND flag", false, "(AND (= i 1) flag)"},
        {"NOT flag", true, "(NOT (= flag TRUE))"},
        {"i OR s", true, "(OR (= i TRUE) (= s TRUE))"},
        {"TRUE", true, "(= TRUE TRUE)"},
        {"CAST(t AS BOOLEAN)", true, "(= F50(t) TRUE)"},
        {"IF(flag THEN TRUE ELSE FALSE)", true, "(= F67(flag TRUE FALSE) TRUE)"},
        {"TEXTSEARCH('a' IN memo)", true, "(= F94('a' memo) TRUE)"},
        {"COALESCE(i, 0) AND flag", true, "(AND (= F68(i 0) TRUE) (= flag TRUE))"},
        {"d = '2026-12-14'", true, "(= d d2026-12-14)"},
        {"'2026-12-14 10:00' < ts", true, "(< ts2026-12-14 10:00:00.000 ts)"},
        {"d BETWEEN '2026-01-01' AND '2026-12-31'", true, "(BETWEEN d d2026-01-01 d2026-12-31)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTokenTree t = Verified(table, c.Text, c.Condition);
        EXPECT_EQ(Dump(t.get()), c.Tree);
    }
    // A dump follows child links and can't show a wrong Parent, so the links around the inserted
    // node are checked one by one: wrapper to AND, then column to wrapper.
    TExpTokenTree wrapped = Verified(table, "i = 1 AND flag", true);
    EXPECT_EQ(wrapped->Right->Parent, wrapped.get());
    EXPECT_EQ(wrapped->Right->Left->Parent, wrapped->Right);
    // flag is the 14th column of the standard table; the number shows that the column was still
    // resolved after it moved below the wrapper.
    EXPECT_EQ(wrapped->Right->Left->FieldNo, 14);
}

// A failing expression with its verifier settings and the full message and position expected. Text
// is also the trace label.
struct TVerifyError {
    const char* Text;
    bool Condition;
    bool AllowUnknown;
    const char* Message;
    // Counted from 1 and pointing at the operand at fault: in t = 1 the constant stands at column
    // 5.
    uint32_t Line;
    uint32_t Column;
};

// The messages list the accepted types in a fixed order, so a change in what an operand accepts
// shows up here as changed text. NOT i and i AND flag fail because Condition is off; with it on,
// the integer would be wrapped. A literal that can't be read as a date, such as 'xyz', stays a
// string and is reported as one. A bad CAST length is reported at column 1, the CAST itself, but a
// bad scale at the scale argument. WIDECHAR(257) is refused with the same text as VARCHAR(513), so
// wide text has a lower limit.
const TVerifyError kVerifyErrors[] = {
    {"pic = 'x'", false, true,
     "Expected NULL expression but instead found 'x' in filter expression", 1, 7},
    {"t = 1", false, true,
     "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1 in "
     "filter expression",
     1, 5},
    {"d = 'xyz'", false, true,
     "Expected NULL, Date, Time, or Timestamp expression but instead found 'xyz' in filter "
     "expression",
     1, 5},
    {"i = 'a'", false, true,
     "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
     "expression but instead found 'a' in filter expression",
     1, 5},
    {"NOT i", false, true,
     "Expected NULL, Boolean expression but instead found i in filter expression", 1, 5},
    {"i AND flag", false, true,
     "Expected NULL, Boolean expression but instead found i in filter expression", 1, 1},
    {"-t", false, true,
     "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
     "expression but instead found t in filter expression",
     1, 2},
    {"tm = d", false, true,
     "Expected NULL, Time expression but instead found d in filter expression", 1, 6},
    {"flag + 1", false, true,
     "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, "
     "Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found "
     "flag in filter expression",
     1, 1},
    {"t LIKE 1", false, true,
     "Expected NULL, Memo expression but instead found 1 in filter expression", 1, 8},
    {"COALESCE(NULL, NULL)", false, true,
     "At least one of the COALESCE expression arguments must be a non-NULL value in filter "
     "expression",
     1, 10},
    {"NULLIF(NULL, NULL)", false, true,
     "At least one of the NULLIF expression arguments must be a non-NULL value in filter "
     "expression",
     1, 8},
    {"CASE WHEN flag THEN NULL END", false, true,
     "At least one of the CASE..THEN expression arguments must be a non-NULL value in filter "
     "expression",
     1, 21},
    {"CAST(i AS VARCHAR(0))", false, true,
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1,
     1},
    {"CAST(i AS VARCHAR(513))", false, true,
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1,
     1},
    {"CAST(i AS WIDECHAR(257))", false, true,
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1,
     1},
    {"CAST(i AS BYTES(600))", false, true,
     "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1,
     1},
    {"CAST(i AS DECIMAL(10,5))", false, true,
     "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
     "in filter expression",
     1, 22},
    {"CAST(d AS INTEGER)", false, true,
     "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
     "Integer, LargeInt, Currency, Float, or BCD expression but instead found d in filter "
     "expression",
     1, 6},
    {"unknown = 1", false, true,
     "Expected column name but instead found unknown in filter expression", 1, 1},
    {"TEXTSEARCH('x' IN 'y')", false, true,
     "Expected column name but instead found 'y' in filter expression", 1, 19},
    {"LASTAUTOINC(t)", false, true,
     "Expected constant value but instead found t in filter expression", 1, 13},
    {"SUBSTRING(t FROM 'a')", false, true,
     "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
     "'a' in filter expression",
     1, 18},
    {"EXTRACT(YEAR FROM 'abc')", false, true,
     "Expected NULL, Date, Time, or Timestamp expression but instead found 'abc' in filter "
     "expression",
     1, 19},
    {"? = t", false, false,
     "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
     "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
     "expression but instead found ? in filter expression",
     1, 1},
    {"MIN(flag)", false, true,
     "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, "
     "Currency, Float, BCD, Date, Time, or Timestamp expression but instead found flag in filter "
     "expression",
     1, 5},
    {"IF(t THEN 1 ELSE 2)", false, true,
     "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
     "instead found t in filter expression",
     1, 4},
};

TEST(ExpressionVerifierTest, MismatchesGiveTheExactErrors) {
    TTestTable table = testing::StandardTable();
    for (const TVerifyError& c : kVerifyErrors) {
        SCOPED_TRACE(c.Text);
        // The lambda delays the call so that the exception is thrown inside the try block of
        // ExpectEngineError.
        ExpectEngineError([&] { Verified(table, c.Text, c.Condition, c.AllowUnknown); },
                          TARN_INVALIDFILTER, c.Message, c.Line, c.Column);
    }
}

// A parameter has no type of its own yet, so its comparison passes while unknown types are
// allowed, on either side of the operator. The error table holds the opposite case, ? = t with the
// setting off.
TEST(ExpressionVerifierTest, UnknownTypesPassOnlyWhenAllowed) {
    TTestTable table = testing::StandardTable();
    EXPECT_NO_THROW(Verified(table, "? = t", false, true));
    EXPECT_NO_THROW(Verified(table, "t = ?", false, true));
    // Both sides have known types, so turning the setting off changes nothing; a bytes column may
    // be compared with a number.
    EXPECT_NO_THROW(Verified(table, "by > 1", false, false));
}

TEST(ExpressionVerifierTest, CommonTypeTakesTheLargestArgument) {
    TTestTable table = testing::StandardTable();
    // Size 3 is two characters and the terminator, one less than the 4 of 'xyz', so the literal
    // decides the common size. In the second check t has 11 and the column decides. Appending the
    // column keeps the other field numbers.
    table.Add("short", vtString, 3);
    EXPECT_EQ(Verified(table, "COALESCE(short, 'xyz')")->DataSize, 4);
    EXPECT_EQ(Verified(table, "COALESCE(t, 'xyz')")->DataSize, 11);
}

// Verifying adds a third, boolean argument to NULLIF as working space. A tree may be verified
// again, and the second run must find that node and not append a fourth.
TEST(ExpressionVerifierTest, NullIfGetsItsWorkNodeOnce) {
    TTestTable table = testing::StandardTable();
    TExpTokenTree t = Verified(table, "NULLIF(i, 1)");
    // An ASSERT and not an EXPECT, because the next line indexes the third argument and must not
    // run without it.
    ASSERT_EQ(t->Arguments.size(), 3u);
    EXPECT_EQ(t->Arguments[2]->DataType, vtBoolean);
    TExpressionVerifier verifier;
    verifier.SetColumnCallback(&table, &TTestTable::Resolve);
    verifier.Verify(t.get(), false, true);
    EXPECT_EQ(t->Arguments.size(), 3u);
}

// Records the requested table name and returns itself, which gives the test a known pointer to
// look for in the tree.
class TQueryDouble : public TExpressionHost {
public:
    std::string Opened;
    TExpressionHost* OpenAutoIncTable(const std::string& name) override {
        Opened = name;
        return this;
    }
};

TEST(ExpressionVerifierTest, AutoIncFunctionsOpenTheirTableThroughTheQuery) {
    TTestTable table = testing::StandardTable();
    // Declared before the tree, so it is destroyed after it and the pointer held in the tree stays
    // valid throughout.
    TQueryDouble query;
    TExpTokenTree t = Parse("LASTAUTOINC('orders')", testing::kAllFlags, "SQL statement", &query);
    // No column callback is set, as the one argument is a string constant and there is no column
    // to resolve.
    TExpressionVerifier verifier;
    verifier.Verify(t.get(), false, true);
    // The name arrives without the quotes of the literal.
    EXPECT_EQ(query.Opened, "orders");
    EXPECT_EQ(t->SourceTable, &query);
}

// Calls the lookup functions directly, which reaches pairs without writing an expression for them.
// Several pairs are tested in one order or operator and then another, since the result may depend
// on it.
TEST(ExpressionVerifierTest, BinaryResultTypesFollowTheTables) {
    EXPECT_EQ(BinaryResultType(ec::Subtract, vtTimeStamp, vtTime), vtFloat);
    EXPECT_EQ(BinaryResultType(ec::Divide, vtInteger, vtBcd), vtBcd);
    // Time plus a number stays a time in both operand orders, even when the number is the wider
    // largeint.
    EXPECT_EQ(BinaryResultType(ec::Add, vtTime, vtLargeInt), vtTime);
    EXPECT_EQ(BinaryResultType(ec::Add, vtLargeInt, vtTime), vtTime);
    // A pair that the operator does not support gives vtUnknown as its answer and raises no error
    // here.
    EXPECT_EQ(BinaryResultType(ec::Multiply, vtDate, vtInteger), vtUnknown);
    EXPECT_EQ(BinaryResultType(ec::Mod, vtWord, vtLargeInt), vtLargeInt);
    // The subtype follows the operand that decides the result: memo wins over plain text, and
    // money is kept by a division on either side.
    EXPECT_EQ(BinaryResultSubType(ec::Add, vtString, vtBlob, stNone, stMemo), stMemo);
    EXPECT_EQ(BinaryResultSubType(ec::Divide, vtInteger, vtFloat, stNone, stMoney), stMoney);
    // Money is dropped once the other operand is a date, so the subtype is not simply copied from
    // the left.
    EXPECT_EQ(BinaryResultSubType(ec::Subtract, vtFloat, vtDate, stMoney, stNone), stNone);
    EXPECT_EQ(BinaryResultSubType(ec::Divide, vtFloat, vtInteger, stMoney, stNone), stMoney);
}

}  // namespace
}  // namespace tarn
