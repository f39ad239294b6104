// The SQL text builder: one-line and formatted texts, quoting, literals, normalizations,
// parameters and plan annotations.

#include <gtest/gtest.h>

#include "engines/wrendb/sql/tests/sql_test_support.h"

namespace wrendb::test {
namespace {

// A bound value that shows its text, standing in for a parameter's value.
class TTextValue : public TWDBBoundObject {
public:
    // Takes the text by value and moves it into the field, so a test can pass a literal.
    explicit TTextValue(std::u16string text) : FText(std::move(text)) {}
    std::u16string GetAsString() const override { return FText; }
    bool IsValue() const override { return true; }

private:
    std::u16string FText;
};

// Texts the builder once rebuilt into other or unparseable texts: each rebuilds to a text that
// is stable and parses back to the same tree.
TEST(ExprBuilderTest, RebuildsKeepQuotedStarsSubQueryItemsAndByteStrings) {
    // Each case makes a round trip: parse, build, parse the built text, then build again. The
    // trees must match and the second build must repeat the first exactly.
    TSqlFixture fixture;
    struct TCase {
        TMode Mode;
        const char* Text;
        const char* Built;
    };
    // The quoted "*" is a column name and must keep its quotes, or it would read back as the
    // all-columns star. TABLE t1 is written out as a SELECT, which needs parentheses of its own
    // inside a list, as in IN ((SELECT ...), 2).
    const TCase cases[] = {
        {TMode::Statement, "SELECT \"*\" FROM t", "SELECT ALL \"*\" FROM \"t\""},
        {TMode::Statement, "SELECT \"*\".\"*\", * FROM t",
         "SELECT ALL \"*\".\"*\", * FROM \"t\""},
        {TMode::Expression, "\"*\" + 1", "\"*\" + 1"},
        {TMode::Expression, "T IN (TABLE t1, 2)",
         "\"T\" IN ((SELECT ALL * FROM \"t1\"), 2)"},
        {TMode::Expression, "F(TABLE t1, 2) = 1", "F((SELECT ALL * FROM \"t1\"), 2) = 1"},
        {TMode::Expression, "g = X'0A\"\"'", "\"g\" = X'0A\"\"'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The flags must go with the mode, and the same pair serves both parses; otherwise a
        // difference between the trees could come from the settings.
        const uint32_t flags = c.Mode == TMode::Statement ? kStatementFlags : kRichExpressionFlags;
        auto first = fixture.Parse(c.Mode, flags, c.Text);
        const std::string built = fixture.Build(*first);
        EXPECT_EQ(built, c.Built);
        auto second = fixture.Parse(c.Mode, flags, built);
        // Comparing trees catches a text that parses but means something else, which a stable text
        // alone would not show.
        EXPECT_TRUE(SameTree(first->Token(), second->Token()));
        EXPECT_EQ(fixture.Build(*second), built);
    }
}

TEST(ExprBuilderTest, OneLineTexts) {
    TSqlFixture fixture;
    struct TCase {
        TMode Mode;
        const char* Text;
        const char* Built;
    };
    // Several inputs come back in another form because the builder writes the tree and not the
    // source. CASE x WHEN 1 becomes WHEN "x" = 1 with an explicit ELSE NULL, LTRIM(s) becomes a
    // TRIM with LEADING, and NUMERIC(10, 2) becomes DECIMAL(10,2). The expected texts are exact
    // down to the blanks, including the double one after CASE and the leading one before INSERT,
    // UPDATE and DELETE.
    const TCase cases[] = {
        {TMode::Expression, "a+1", "\"a\" + 1"},
        {TMode::Expression, "t.\"x\"\"y\" = 'It''s'", "\"t\".\"x\"\"y\" = 'It''s'"},
        {TMode::Expression, "a LIKE 'x!%' ESCAPE '!'", "\"a\" LIKE 'x!%' ESCAPE '!'"},
        {TMode::Expression, "CASE x WHEN 1 THEN 'a' END",
         "CASE  WHEN \"x\" = 1 THEN 'a' ELSE NULL END"},
        {TMode::Expression, "CAST(b AS BOOLEAN BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')",
         "CAST(\"b\", BOOLEAN BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')"},
        {TMode::Expression, "CAST(a AS NUMERIC(10, 2))", "CAST(\"a\", DECIMAL(10,2))"},
        {TMode::Expression, "LTRIM(s)", "TRIM(LEADING ' ', \"s\")"},
        {TMode::Expression, "EXTRACT(DAY FROM d)", "EXTRACT(DAY, \"d\")"},
        {TMode::Expression, "(d1 - d2) DAY TO SECOND", "(\"d1\" - \"d2\") Day To Second"},
        {TMode::Expression, "INTERVAL '1' DAY", "INTERVAL '1' DAY"},
        {TMode::Expression, "X'0a'", "X'0a'"},
        {TMode::Expression, "#39", "''''"},
        {TMode::Expression, "COUNT(DISTINCT x)", "COUNT(DISTINCT \"x\")"},
        {TMode::Expression, "INTRANSACTION", "INTRANSACTION"},
        {TMode::Expression, "PI", "PI()"},
        {TMode::Statement, "SELECT * FROM t x WHERE x.a = 1",
         "SELECT ALL * FROM \"t\" AS \"x\" WHERE \"x\".\"a\" = 1"},
        {TMode::Statement, "SELECT * x, t.* y FROM t",
         "SELECT ALL * \"x\", \"t\".* \"y\" FROM \"t\""},
        {TMode::Statement, "SELECT a FROM t LEFT JOIN u ON t.a = u.a ORDER BY a DESC",
         "SELECT ALL \"a\" FROM \"t\" LEFT OUTER JOIN \"u\" ON \"t\".\"a\" = \"u\".\"a\" ORDER BY "
         "\"a\" DESC"},
        {TMode::Statement, "INSERT INTO t VALUES (1)", " INSERT INTO \"t\" VALUES (1)"},
        {TMode::Statement, "INSERT INTO t (a) SELECT b FROM u",
         " INSERT INTO \"t\" (\"a\") SELECT ALL \"b\" FROM \"u\""},
        {TMode::Statement, "UPDATE t SET a = 1, b = 2 WHERE c = 3",
         " UPDATE \"t\" SET \"a\" = 1, \"b\" = 2 WHERE \"c\" = 3"},
        {TMode::Statement, "DELETE FROM t", " DELETE FROM \"t\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto expr = fixture.Parse(
            c.Mode, c.Mode == TMode::Statement ? kStatementFlags : kRichExpressionFlags, c.Text);
        EXPECT_EQ(fixture.Build(*expr), c.Built);
    }
}

TEST(ExprBuilderTest, FormattedStatementKeepsSubQueriesOnOneLine) {
    TSqlFixture fixture;
    auto expr = fixture.Statement(
        "SELECT a, b FROM t WHERE a IN (SELECT c FROM u WHERE d = 1) GROUP BY a, b");
    TWDBExprBuilder& builder = fixture.Builder;
    // The fixture shares one builder, so earlier text is cleared and both layout settings are set
    // before the statement is built.
    builder.Clear();
    builder.SetFormatted(true);
    builder.SetIndentLevel(0);
    builder.BuildStatement(expr->Token());
    // Each selected column and each clause starts a new line, indented by three blanks, with CR LF
    // breaks. The GROUP BY list stays on one line, as does the whole subquery.
    EXPECT_EQ(U8(builder.GetText()),
              "SELECT ALL\r\n   \"a\",\r\n   \"b\"\r\n   FROM \"t\"\r\n   WHERE \"a\" IN "
              "(SELECT ALL \"c\" FROM \"u\" WHERE \"d\" = 1)\r\n   GROUP BY \"a\", \"b\"");
    builder.Clear();
    EXPECT_EQ(builder.GetText(), u"");
}

TEST(ExprBuilderTest, ParametersShowValuesOnlyWhenAsked) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("a = ?");
    TWDBExprToken* parameter = expr->Token()->Right();
    // The character type is what makes the value appear as a quoted literal below.
    parameter->SetLiteralType(TypeCode(TWDBDataType::Char), 0, 0);
    // The token takes ownership of the value, so the test keeps no pointer to it.
    parameter->SetValue(std::make_unique<TTextValue>(u"O'Brien"));
    EXPECT_EQ(U8(expr->BuildText(nullptr, false, false, false)), "\"a\" = ?");
    // The third argument of BuildText asks for values in place of the question mark. The
    // apostrophe is doubled, so the result is still a valid literal.
    EXPECT_EQ(U8(expr->BuildText(nullptr, false, true, false)), "\"a\" = 'O''Brien'");
}

TEST(ExprBuilderTest, PlanModeAnnotatesAnalysedConditions) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("a = 1 AND b LIKE 'x*'");
    TWDBExprToken* root = expr->Token();
    TWDBExprToken* left = root->Left();
    TWDBExprToken* right = root->Right();
    // The scan kind selects the wording: 2 gives "Index scan" and counts keys, 0 gives "Row scan"
    // and counts rows.
    left->SetScanKind(2);
    left->SetScanText(u"Index1");
    left->SetRowCount(12);
    // Costs are shown in scaled units: 2048 prints as 2KB, while the 512 set below stays 512B.
    left->SetEstimatedCost(2048);
    right->SetScanKind(0);
    right->SetScanText(u"t");
    right->SetRowCount(100);
    right->SetEstimatedCost(512);
    // A non-empty column list adds the hint line, which takes its table name from the scan text.
    right->SetHintColumns(u"b");
    right->SetPartialLength(1);

    // The second argument turns annotations on and the fourth adds counts and costs. Each side of
    // the AND is followed by its own annotation, with the operator on a line between them.
    EXPECT_EQ(U8(expr->BuildText(nullptr, true, false, true)),
              "\"a\" = 1\r\n\r\nIndex scan (Index1): 12 keys, 2KB estimated cost"
              "\r\n\r\nAND\r\n\r\n"
              "\"b\" LIKE 'x*'\r\n\r\nPartial length match on 1 char(s) Row scan (t): 100 rows, "
              "512B estimated cost\r\n\r\nHint: Create index(es) (t) on column(s) b for possible "
              "better performance");
    // Passing a token builds that part alone; with the fourth argument false the key count and the
    // cost are left out.
    EXPECT_EQ(U8(expr->BuildText(left, true, false, false)),
              "\"a\" = 1\r\n\r\nIndex scan (Index1)");

    // Merged sides: the whole condition, then the token's own annotation.
    root->SetScanKind(0);
    root->SetScanText(u"t");
    // A non-zero value changes the wording to say that index scans were given up because of cost.
    root->SetScanEliminated(1);
    // Once the root has a scan of its own, the annotations of its sides are no longer printed. The
    // hint remains, although its column b was set on the right side and not on the root.
    EXPECT_EQ(U8(expr->BuildText(nullptr, true, false, false)),
              "\"a\" = 1 AND \"b\" LIKE 'x*'\r\n\r\nRow scan with one or more index scans "
              "eliminated due to cost (t)\r\n\r\nHint: Create index(es) (t) on column(s) b for "
              "possible better performance");
}

}  // namespace
}  // namespace wrendb::test
