// Query rewrites of the validator: hidden columns, split aggregates, join rewriting,
// condition distribution, the Boolean rewrite of filters, correlation marks.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb::test {
namespace {

// Compiles SQL against the fixture's test catalog and inspects the token tree the validator leaves
// behind. Fixture calls return the compiled expression; the tests then walk its query slots
// (select list, FROM, WHERE, ORDER BY) by item index. Two kinds of check dominate: pointer
// equality, which shows that a reference is bound to one particular token, and SQL text rebuilt
// from a subtree, which shows how a condition was rewritten. Several tests also read the catalog's
// count of open references, which falls back to zero once the expression is destroyed or
// compilation has failed.
class ValidaterQueryTest : public ::testing::Test, public TValidaterFixture {
protected:
    std::string Text(const TWDBExprToken* node, const TWDBStandaloneExpr& expr) {
        return Build(node, expr);
    }
    // Indexes FROM as it stands after validation, so a rewritten join can change which table sits
    // at 0. In the returned table, item 1 holds the conditions moved to it and item 2 the joins it
    // owns.
    const TWDBExprToken* Table(const TWDBExprToken* query, int32_t i) {
        return query->Item(qs::From)->Item(i);
    }
};

TEST_F(ValidaterQueryTest, AverageOfAGroupAddsHiddenSumAndCount) {
    auto expr = Statement("SELECT g, AVG(f) FROM (SELECT b AS g, f FROM t) x GROUP BY g");
    const TWDBExprToken* list = expr->Token()->Item(qs::SelectList);
    ASSERT_EQ(VisibleColumnCount(expr->Token()), 2);
    // Each select list entry is a column token whose item 0 is the expression itself, hence the
    // double Item().
    const TWDBExprToken* avg = list->Item(1)->Item(0);
    ASSERT_EQ(avg->SubKind(), fn::Avg);
    // Three items: the original argument, then references to the hidden SUM and COUNT columns the
    // average is computed from.
    ASSERT_EQ(avg->ItemCount(), 3);
    for (int32_t i = 1; i <= 2; ++i) {
        const TWDBExprToken* part = avg->Item(i);
        ASSERT_EQ(part->Kind(), tk::SelectColumnReference);
        const TWDBExprToken* hidden = part->Reference();
        EXPECT_TRUE(hidden->Hidden());
        EXPECT_EQ(hidden->Item(0)->SubKind(), i == 1 ? fn::Sum : fn::Count);
    }
    EXPECT_EQ(U8(avg->Item(1)->Reference()->Alias()), "SUM of f");
    EXPECT_EQ(U8(avg->Item(2)->Reference()->Alias()), "COUNT of f");
    // GROUP BY g is bound to the visible column g.
    const TWDBExprToken* group = expr->Token()->Item(qs::GroupBy)->Item(0)->Item(0);
    EXPECT_EQ(group->Kind(), tk::SelectColumnReference);
    EXPECT_EQ(group->Reference(), list->Item(0));
}

TEST_F(ValidaterQueryTest, StandardDeviationSplitsIntoThreeParts) {
    auto expr = Statement("SELECT STDDEV(f) FROM t");
    const TWDBExprToken* stddev = expr->Token()->Item(qs::SelectList)->Item(0)->Item(0);
    // The argument plus three references. The parts sit at 1 to 3, and the sum of squares is the
    // middle one.
    ASSERT_EQ(stddev->ItemCount(), 4);
    EXPECT_EQ(stddev->Item(2)->Reference()->Item(0)->SubKind(), fn::SumSquare);
    EXPECT_EQ(U8(stddev->Item(2)->Reference()->Alias()), "SUM SQUARES of f");
}

TEST_F(ValidaterQueryTest, OrderByBindsToColumnsAliasesAndHiddenColumns) {
    // The four entries cover the ways to bind: b matches the expression of column z, a matches a
    // visible column, z matches an alias, and c is not selected at all.
    auto expr = Statement("SELECT a, b AS z FROM t ORDER BY b, a, z, c");
    const TWDBExprToken* list = expr->Token()->Item(qs::SelectList);
    const TWDBExprToken* order = expr->Token()->Item(qs::OrderBy);
    EXPECT_EQ(order->Item(0)->Item(0)->Reference(), list->Item(1));  // b is column z
    EXPECT_EQ(order->Item(1)->Item(0)->Reference(), list->Item(0));
    EXPECT_EQ(order->Item(2)->Item(0)->Reference(), list->Item(1));  // by alias
    const TWDBExprToken* hidden = order->Item(3)->Item(0)->Reference();
    EXPECT_TRUE(hidden->Hidden());
    // The visible columns are 0 and 1, so the column added for c comes third, at position 2, which
    // is why the list ends up with three entries although two were written.
    EXPECT_EQ(hidden->Number(), 2);
    EXPECT_EQ(U8(hidden->Alias()), "c");
    EXPECT_EQ(list->ItemCount(), 3);
}

TEST_F(ValidaterQueryTest, RightJoinBecomesLeftJoinWithCommutedComparison) {
    auto expr = Statement("SELECT t.a, u.k FROM t RIGHT JOIN u ON t.a < u.k");
    const TWDBExprToken* query = expr->Token();
    // The tables trade places: u, whose rows must all be kept, comes first and owns the join, and
    // t becomes the joined table.
    EXPECT_EQ(U8(Table(query, 0)->Name()), "u");
    EXPECT_EQ(U8(Table(query, 1)->Name()), "t");
    const TWDBExprToken* join = Table(query, 0)->Item(2)->Item(0);
    EXPECT_EQ(join->SubKind(), lt::LeftOuterJoin);
    EXPECT_EQ(join->JoinedTable(), Table(query, 1));
    // The operands follow the new table order, so the operator has to flip: t.a < u.k means the
    // same as u.k > t.a.
    EXPECT_EQ(Text(join->Item(0), *expr), "\"u\".\"k\" > \"t\".\"a\"");
}

TEST_F(ValidaterQueryTest, WhereConditionsUnderALeftJoin) {
    // A test on the optional table has to stay in WHERE. For a t row without a match u.x is NULL,
    // so WHERE drops the row; applied to u before the join, the same test would let that row
    // through padded with NULLs.
    auto kept = Statement("SELECT t.a FROM t LEFT JOIN u ON t.a = u.k WHERE u.x = 1");
    ASSERT_NE(kept->Token()->Item(qs::Where), nullptr);
    EXPECT_EQ(Text(kept->Token()->Item(qs::Where)->Item(0), *kept), "\"u\".\"x\" = 1");

    // The test on t, the preserved side, can run before the join. It was the whole WHERE clause,
    // so the slot becomes null instead of holding an empty condition.
    auto moved = Statement("SELECT t.a FROM t LEFT JOIN u ON t.a = u.k WHERE t.s = 1");
    EXPECT_EQ(moved->Token()->Item(qs::Where), nullptr);
    const TWDBExprToken* conditions = Table(moved->Token(), 0)->Item(1);
    ASSERT_EQ(conditions->ItemCount(), 1);
    EXPECT_EQ(Text(conditions->Item(0), *moved), "\"t\".\"s\" = 1");
}

TEST_F(ValidaterQueryTest, AndConditionsSplitBetweenTables) {
    // Four AND operands: the first two each name one table and move to it, the last two name both
    // tables and must wait in WHERE.
    auto expr = Statement(
        "SELECT t.a FROM t, u WHERE 1 = t.a AND u.x > 2 AND t.a = u.k AND (t.s = 1 OR u.k = 2)");
    const TWDBExprToken* query = expr->Token();
    const TWDBExprToken* tConditions = Table(query, 0)->Item(1);
    const TWDBExprToken* uConditions = Table(query, 1)->Item(1);
    ASSERT_EQ(tConditions->ItemCount(), 1);
    EXPECT_EQ(Text(tConditions->Item(0), *expr), "\"t\".\"a\" = 1");  // commuted
    ASSERT_EQ(uConditions->ItemCount(), 1);
    EXPECT_EQ(Text(uConditions->Item(0), *expr), "\"u\".\"x\" > 2");
    const TWDBExprToken* where = query->Item(qs::Where);
    ASSERT_NE(where, nullptr);
    // The OR stays whole in its parentheses. Its halves name different tables, so neither could be
    // applied alone without losing rows the other half accepts.
    EXPECT_EQ(Text(where->Item(0), *expr),
              "\"t\".\"a\" = \"u\".\"k\" AND (\"t\".\"s\" = 1 OR \"u\".\"k\" = 2)");
}

TEST_F(ValidaterQueryTest, JoinConditionOnTheJoinedTableMovesToIt) {
    // For an inner join it makes no difference to the result whether u.x = 1 is tested while
    // joining or on u beforehand, so only the comparison of both tables remains on the join.
    auto expr = Statement("SELECT t.a FROM t INNER JOIN u ON t.a = u.k AND u.x = 1");
    const TWDBExprToken* query = expr->Token();
    const TWDBExprToken* join = Table(query, 0)->Item(2)->Item(0);
    EXPECT_EQ(Text(join->Item(0), *expr), "\"t\".\"a\" = \"u\".\"k\"");
    const TWDBExprToken* uConditions = Table(query, 1)->Item(1);
    ASSERT_EQ(uConditions->ItemCount(), 1);
    EXPECT_EQ(Text(uConditions->Item(0), *expr), "\"u\".\"x\" = 1");
}

// A join whose conditions all moved to its table stays as a comma join, so the table is still
// joined in although its owner has other joins.
TEST_F(ValidaterQueryTest, JoinWithoutConditionsLeftBecomesACommaJoin) {
    auto expr =
        Statement("SELECT t.a FROM t JOIN u ON u.x = 1 JOIN orders o ON o.customer = t.a");
    const TWDBExprToken* query = expr->Token();
    const TWDBExprToken* joins = Table(query, 0)->Item(2);
    ASSERT_EQ(joins->ItemCount(), 2);  // the join to o moved here, before the one to u
    EXPECT_EQ(U8(joins->Item(0)->JoinedTable()->Name()), "orders");
    EXPECT_EQ(joins->Item(0)->SubKind(), lt::InnerJoin);
    EXPECT_EQ(U8(joins->Item(1)->JoinedTable()->Name()), "u");
    EXPECT_EQ(joins->Item(1)->SubKind(), lt::CommaJoin);
    // Only the join list was reordered. In FROM, u is still the second table, and its former join
    // condition is now its own.
    EXPECT_EQ(Text(Table(query, 1)->Item(1)->Item(0), *expr), "\"u\".\"x\" = 1");
}

TEST_F(ValidaterQueryTest, BareBooleanConditionsCompareWithTrue) {
    // NOT leaves no token of its own: the call is compared with <> TRUE where the bare column gets
    // = TRUE.
    auto expr = Statement("SELECT a FROM t WHERE Active AND NOT IsBig(a)");
    const TWDBExprToken* conditions = Table(expr->Token(), 0)->Item(1);
    // Both operands concern only t, so the AND moves as one condition and is not split in two.
    ASSERT_EQ(conditions->ItemCount(), 1);
    EXPECT_EQ(Text(conditions->Item(0), *expr), "\"Active\" = TRUE AND IsBig(\"a\") <> TRUE");
    EXPECT_EQ(Catalog.OpenReferences(), 2);  // t, and the call that moved under the "="
    // The tree holds its catalog references until it is destroyed, so the count may be tested for
    // zero only after this.
    expr.reset();
    EXPECT_EQ(Catalog.OpenReferences(), 0);

    // The second argument asks for a filter, which gets the same rewrite outside a query.
    auto filter = Expression("Active", true);
    EXPECT_EQ(Build(filter->Token(), *filter), "\"Active\" = TRUE");
    EXPECT_EQ(filter->Token()->DataType(), 4);
    auto plain = Expression("Active");  // not a filter: unchanged
    EXPECT_EQ(plain->Token()->Kind(), tk::ColumnReference);
}

TEST_F(ValidaterQueryTest, SubQueriesAreMarkedNestedOrCorrelated) {
    auto expr = Statement(
        "SELECT a FROM t WHERE a IN (SELECT k FROM u) AND EXISTS (SELECT x FROM u WHERE u.k = "
        "t.a)");
    std::vector<const TWDBExprToken*> queries;
    // Visits a node before its left, right and item children, so the queries are collected in the
    // order of the text: IN first, EXISTS second. It is a std::function because the lambda calls
    // itself by name. Reference() links are not followed, as they can lead back into the tree
    // already walked.
    std::function<void(const TWDBExprToken*)> collect = [&](const TWDBExprToken* n) {
        if (n == nullptr) {
            return;
        }
        // The outer statement is a query token too and must not be counted as a subquery.
        if (n->Kind() == tk::Query && n != expr->Token()) {
            queries.push_back(n);
        }
        collect(n->Left());
        collect(n->Right());
        for (int32_t i = 0; i < n->ItemCount(); ++i) {
            collect(n->Item(i));
        }
    };
    collect(expr->Token());
    ASSERT_EQ(queries.size(), 2u);
    // The IN query reads only its own table u. The EXISTS query also reads t.a from the outer
    // query, which makes it correlated.
    EXPECT_EQ(queries[0]->SubKind(), lt::NestedQuery);
    EXPECT_EQ(queries[1]->SubKind(), lt::CorrelatedQuery);
}

// Kept as the language defines them: an unqualified name two FROM tables have binds to the
// first of them, and a stored function call may leave trailing parameters out.
TEST_F(ValidaterQueryTest, AmbiguousNamesBindToTheFirstTableAndCallsMayOmitParameters) {
    auto expr = Statement("SELECT a FROM u, t WHERE Label(name) = 'x'");
    const TWDBExprToken* a = expr->Token()->Item(qs::SelectList)->Item(0)->Item(0);
    EXPECT_EQ(a->Reference(), Table(expr->Token(), 0));
    EXPECT_EQ(U8(a->Reference()->Name()), "u");
    const TSqlError error = ErrorOf([&] { Statement("SELECT Label(b, a, 1) FROM t"); });
    EXPECT_EQ(InnerMessage(error.Text),
              "Invalid expression 1 found, invalid number of parameters specified");
    // Columns count from 1: "SELECT Label(" takes 13 characters, b is at 14, a at 17 and the
    // surplus 1 at 20.
    EXPECT_EQ(error.Column, 20);
}

// ORDER BY after a set operation names the first operand's columns; the other operands'
// names differ and must not be looked for.
TEST_F(ValidaterQueryTest, OrderByOfASetOperationBindsTheFirstOperandsAlias) {
    auto expr =
        Statement("SELECT a AS z FROM t UNION SELECT k FROM u UNION SELECT x FROM u ORDER BY z");
    const TWDBExprToken* list = expr->Token()->Item(qs::SelectList);
    const TWDBExprToken* order = expr->Token()->Item(qs::OrderBy)->Item(0)->Item(0);
    EXPECT_EQ(order->Kind(), tk::SelectColumnReference);
    EXPECT_EQ(order->Reference(), list->Item(0));
    const TWDBExprToken* partner = expr->Token()->Item(qs::SetPartner);
    EXPECT_EQ(partner->Item(qs::SelectList)->ItemCount(), 1);  // no hidden column added
    // One reference for each table use, t and twice u, so a table named by two operands is counted
    // twice.
    EXPECT_EQ(Catalog.OpenReferences(), 3);
}

TEST_F(ValidaterQueryTest, GroupByAcceptsAtMost256Entries) {
    // Builds exactly count entries: a plain a, then a + 1 up to a + (count - 1). With 257 the last
    // one is a + 256, the entry the error names.
    const auto text = [](int count) {
        std::string s = "SELECT a FROM t GROUP BY a";
        for (int i = 1; i < count; ++i) {
            s += ", a + " + std::to_string(i);
        }
        return s;
    };
    EXPECT_NO_THROW(Statement(text(256)));
    const TSqlError error = ErrorOf([&] { Statement(text(257)); });
    EXPECT_EQ(InnerMessage(error.Text),
              "Invalid expression \"a\" + 256 found, the maximum number of GROUP BY columns "
              "(256) exceeded");
    EXPECT_EQ(Catalog.OpenReferences(), 0);
}

TEST_F(ValidaterQueryTest, TablesNeedDistinctNames) {
    // The correlation names x and y tell the two uses of t apart; without them both would be
    // called t.
    EXPECT_NO_THROW(Statement("SELECT x.a FROM t x, t y"));
    EXPECT_EQ(InnerMessage(ErrorOf([&] { Statement("SELECT a FROM t, t"); }).Text),
              "Invalid expression \"t\" found, duplicate table or table correlation name found");
}

TEST_F(ValidaterQueryTest, InsertValuesDeclareInOutParametersTypedFromColumns) {
    auto expr = Statement("INSERT INTO customers (city, id) VALUES (?, ?)");
    const TWDBExprToken* parameters = expr->Token()->Item(0)->Item(0);
    ASSERT_EQ(parameters->ItemCount(), 2);
    // Parameters follow the written column list, not the table's order: the first takes the type
    // and length of city, the second the type of id.
    EXPECT_EQ(parameters->Item(0)->SubKind(), pm::InOut);
    EXPECT_EQ(parameters->Item(0)->DataType(), 1);
    EXPECT_EQ(parameters->Item(0)->SubType(), 130);
    EXPECT_EQ(parameters->Item(0)->Length(), 20);
    EXPECT_EQ(parameters->Item(0)->Collation(), 1 << 20);
    EXPECT_EQ(parameters->Item(1)->DataType(), 6);
    // The mode goes back to IN once the VALUES rows are done.
    EXPECT_EQ(Validater.ParamMode(), pm::In);
}

TEST_F(ValidaterQueryTest, SelectIntoDeclaresOutParameters) {
    auto expr = Statement("SELECT a, b INTO ?, ? FROM t");
    const TWDBExprToken* parameters = expr->Token()->Item(0);
    ASSERT_EQ(parameters->ItemCount(), 2);
    EXPECT_EQ(parameters->Item(0)->SubKind(), pm::Out);
    EXPECT_EQ(parameters->Item(1)->DataType(), 1);
    // The OUT mode must end with the INTO list, because the validator object outlives the
    // statement and would carry the mode on to later parameters.
    EXPECT_EQ(Validater.ParamMode(), pm::In);
}

}  // namespace
}  // namespace wrendb::test
