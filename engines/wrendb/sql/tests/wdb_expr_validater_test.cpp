// The validator framework: error forms and positions, dynamic parameter declarations, name
// resolution in blocks, and the release of references.

#include <gtest/gtest.h>

#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb::test {
namespace {

class ExprValidaterTest : public ::testing::Test, public TValidaterFixture {};

TEST_F(ExprValidaterTest, TypeSetNamesFollowMessageOrder) {
    EXPECT_EQ(U8(ts::Boolean.Names()), "Boolean");
    EXPECT_EQ(U8((ts::Timestamp | ts::Date).Names()), "Date or Timestamp");
    EXPECT_EQ(U8(ts::Int.Names()), "SmallInt, Integer, or BigInt");
    EXPECT_EQ(U8(TWDBTypeSet().Names()), "");
    EXPECT_TRUE(ts::Char.Contains(1, 130));
    EXPECT_FALSE((ts::Char | ts::Clob).Contains(3, 0));
    EXPECT_TRUE(ts::DTx.Contains(14, 120));
    EXPECT_FALSE(ts::DTx.Contains(14, 128));
    EXPECT_TRUE(ts::DayQ.Contains(14, 248));
}

TEST_F(ExprValidaterTest, ErrorAtFirstOperandOfTheOffendingOperator) {
    const TSqlError error = ErrorOf([&] { Expression("a + (s * 'x')"); });
    EXPECT_EQ(error.Code, 700);
    EXPECT_EQ(InnerMessage(error.Text),
              "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
              "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
              "expression but instead found 'x'")
        << error.Text;
    EXPECT_EQ(error.Line, 1);
    EXPECT_EQ(error.Column, 6);  // b
}

TEST_F(ExprValidaterTest, WhereMustBeBoolean) {
    const TSqlError error = ErrorOf([&] { Statement("SELECT a FROM t WHERE 1 + 2"); });
    EXPECT_EQ(InnerMessage(error.Text), "Expected Boolean expression but instead found 1 + 2");
    EXPECT_EQ(error.Column, 23);
}

// The grammar takes no bare `?` in a select list; a correlated sub-query there hangs its
// parameters on the statement's query, before those of WHERE.
TEST_F(ExprValidaterTest, ParametersAreDeclaredInSourceOrder) {
    auto expr =
        Statement("SELECT (SELECT u.a FROM u WHERE u.k = t.a AND u.x = ?) FROM t WHERE a = ?");
    const TWDBExprToken* parameters = expr->Token()->Item(0);
    ASSERT_EQ(parameters->ItemCount(), 2);
    EXPECT_EQ(U8(parameters->Item(0)->Name()), "Parameter1");
    EXPECT_EQ(U8(parameters->Item(1)->Name()), "Parameter2");
    EXPECT_EQ(parameters->Item(1)->DataType(), 6);
    EXPECT_EQ(parameters->Item(0)->SubKind(), pm::In);
}

TEST_F(ExprValidaterTest, ReferencesReturnAfterSuccessAndFailure) {
    for (const char* text :
         {"SELECT a FROM t, u x WHERE x.k = t.a", "SELECT a FROM t, u WHERE u.k = 'x'",
          "UPDATE t SET a = 1 WHERE a IN (SELECT k FROM u)"}) {
        SCOPED_TRACE(text);
        for (int round = 0; round < 2; ++round) {
            try {
                auto expr = Statement(text);
                EXPECT_GT(Catalog.OpenReferences(), 0);
            } catch (const EWDBException&) {
            }
            EXPECT_EQ(Catalog.OpenReferences(), 0);
        }
    }
}

}  // namespace
}  // namespace wrendb::test
