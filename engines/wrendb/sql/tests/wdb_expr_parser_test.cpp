// The parser: token kinds and values, positions, literal types, the trees the grammar builds
// (operators, predicates, functions, data types, query slots, joins, DML slots) and the
// parse-context flags.

#include <algorithm>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/tests/sql_test_support.h"
#include "engines/wrendb/sql/wdb_sql_words.h"

namespace wrendb::test {
namespace {

// A compiled expression that only holds a text, for driving the lexer directly.
struct TLexer {
    // Must stay declared before Expr: the constructor's initializer builds Expr by calling NewExpr
    // on this member. Members are destroyed in reverse order, so the expression goes before the
    // fixture and its parser.
    TSqlFixture Fixture;
    std::unique_ptr<TWDBStandaloneExpr> Expr;
    // BeginParse reads the first token at once, so a test can check TokenKind right after
    // construction. Mode and flags hardly matter here, because the tests call lexer and clause
    // methods themselves and never compile the text as a whole.
    explicit TLexer(std::string_view text)
        : Expr(Fixture.NewExpr(TMode::Expression, 0, U16(text))) {
        Fixture.Parser.BeginParse(Expr.get());
    }
    TWDBExprParser& P() { return Fixture.Parser; }
};

// Value and source differ once quotes are involved: the value has the outer quotes removed and
// doubled ones merged, so 'It''s' becomes It's, while the source keeps the spelling. For X'0A1B'
// the source starts at the quote and leaves out the X.
TEST(ExprParserTest, LexerTokenKindsAndValues) {
    struct TCase {
        const char* Text;
        uint16_t Kind;
        const char* Value;
        const char* Source;
    };
    // The lexer groups characters without judging them: 1.2.3 comes out as one Number token.
    // Comments and blanks are skipped before a token is formed, so a text holding only a comment
    // yields EndOfText with an empty value and source.
    const TCase cases[] = {
        {"abc", lx::Word, "abc", "abc"},
        {"'It''s'", lx::String, "It's", "'It''s'"},
        {"\"a\"\"b\"", lx::QuotedIdentifier, "a\"b", "\"a\"\"b\""},
        {"X'0A1B'", lx::Bytes, "0A1B", "'0A1B'"},
        {"#65", lx::CharCode, "#65", "#65"},
        {"12", lx::Integer, "12", "12"},
        {"12.5", lx::Number, "12.5", "12.5"},
        {"1e5", lx::Number, "1e5", "1e5"},
        {"1E+5", lx::Number, "1E+5", "1E+5"},
        {".5", lx::Number, ".5", ".5"},
        {"1.2.3", lx::Number, "1.2.3", "1.2.3"},
        {"(", u'(', "(", "("},
        {"  -- only a comment", lx::EndOfText, "", ""},
        {"/* x */ ;", u';', ";", ";"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TLexer lexer(c.Text);
        EXPECT_EQ(lexer.P().TokenKind(), c.Kind);
        EXPECT_EQ(U8(lexer.P().GetTokenValue()), c.Value);
        EXPECT_EQ(U8(lexer.P().GetTokenSource()), c.Source);
    }
}

TEST(ExprParserTest, LexerSplitsWhatTheRulesSplit) {
    // The X prefix makes a byte literal only when the quote follows it directly. With a blank
    // between, X is an ordinary word and 'AB' an ordinary string.
    TLexer bytes("X 'AB'");
    EXPECT_EQ(bytes.P().TokenKind(), lx::Word);
    EXPECT_EQ(bytes.P().NextToken(), lx::String);

    // A sign outside an exponent is a token of its own, so 1+2 gives three tokens, whereas 1E+5 in
    // the table above stays one Number.
    TLexer sum("1+2");
    EXPECT_EQ(sum.P().TokenKind(), lx::Integer);
    EXPECT_EQ(sum.P().NextToken(), u'+');
    EXPECT_EQ(sum.P().NextToken(), lx::Integer);
    EXPECT_EQ(sum.P().NextToken(), lx::EndOfText);
}

TEST(ExprParserTest, LexerCountsLinesInStringsAndComments) {
    TLexer lexer("'a\r\nb'\r/* x\n */ y");
    // The string is already current after construction, so this one step passes the line breaks in
    // both the string's tail and the comment and arrives at y.
    lexer.P().NextToken();
    EXPECT_EQ(U8(lexer.P().GetTokenSource()), "y");
    EXPECT_EQ(lexer.P().TokenLine(), 4);
    EXPECT_EQ(lexer.P().TokenColumn(), 5);
}

TEST(ExprParserTest, PeekLooksOneTokenAheadAndRestores) {
    TLexer lexer("NOT NULL x");
    // The peek calls look at NULL while NOT stays current, which the IsKeyword check two lines
    // below confirms. The lower-case argument also shows that keywords match in any case.
    EXPECT_TRUE(lexer.P().PeekKeyword(u"null"));
    EXPECT_FALSE(lexer.P().PeekTokenKind(u'('));
    EXPECT_TRUE(lexer.P().IsKeyword(u"NOT"));
    EXPECT_TRUE(lexer.P().AcceptKeyword(u"not"));
    // AcceptKeyword moves on only when it matches. NOT was consumed by the line above, so this
    // call fails and has to leave NULL as the current token.
    EXPECT_FALSE(lexer.P().AcceptKeyword(u"NOT"));
    EXPECT_TRUE(lexer.P().IsKeyword(u"NULL"));
}

// Each lookup works on the current token and returns the code of the construct, not of the
// spelling: char_length gives the code for Length, and table gives Select because TABLE t is
// parsed as a query. A word outside the table gives 0, as CHARLENGTH without its underscore does.
TEST(ExprParserTest, KeywordTablesFindWordsInAnyCase) {
    TLexer function("char_length");
    EXPECT_EQ(function.P().LookupFunction(), fn::Length);
    TLexer unknown("CHARLENGTH");
    EXPECT_EQ(unknown.P().LookupFunction(), 0);
    TLexer statement("table");
    EXPECT_EQ(statement.P().LookupStatement(), st::Select);
    TLexer psm("unprepare");
    EXPECT_EQ(psm.P().LookupPSM(), psm::Unprepare);
}

TEST(ExprParserTest, NodesRecordLineColumnAndPosition) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("a\n  + b");
    const TWDBExprToken* plus = expr->Token();
    EXPECT_EQ(plus->Line(), 2);
    EXPECT_EQ(plus->Column(), 3);
    EXPECT_EQ(plus->Position(), 5);
    EXPECT_EQ(plus->Right()->Position(), 7);
}

TEST(ExprParserTest, PrecedenceAndAssociativity) {
    TSqlFixture fixture;
    // The operator that binds most loosely ends up as the root. AND binds tighter than OR, so the
    // tree is a OR (b AND c) and the And node is the right operand.
    auto orAnd = fixture.Expression("a OR b AND c");
    EXPECT_EQ(orAnd->Token()->SubKind(), op::Or);
    EXPECT_EQ(orAnd->Token()->Right()->SubKind(), op::And);

    // NOT binds looser than a comparison and reads as NOT (a = b), while the minus sign below
    // binds tighter than multiplication and reads as (-a) * b. The two unary operators therefore
    // end up at opposite ends of their trees.
    auto notEq = fixture.Expression("NOT a = b");
    EXPECT_EQ(notEq->Token()->Kind(), tk::UnaryOperator);
    EXPECT_EQ(notEq->Token()->Left()->SubKind(), op::Equal);

    auto negTimes = fixture.Expression("-a * b");
    EXPECT_EQ(negTimes->Token()->SubKind(), op::Multiply);
    EXPECT_EQ(negTimes->Token()->Left()->SubKind(), op::Negate);

    // Operators of equal rank group to the left. The tree is (a - b) - c, so the inner subtraction
    // sits on the left and c alone on the right; grouping the other way would change the result.
    auto minus = fixture.Expression("a - b - c");
    EXPECT_EQ(minus->Token()->Left()->SubKind(), op::Subtract);
    EXPECT_EQ(minus->Token()->Right()->Name(), u"c");

    // Concatenation has no operator code of its own here. It becomes op::Add with the type Char,
    // so code that handles Add has to look at the data type to tell the two apart.
    auto concat = fixture.Expression("'a' || 'b'");
    EXPECT_EQ(concat->Token()->SubKind(), op::Add);
    EXPECT_EQ(concat->Token()->DataType(), TypeCode(TWDBDataType::Char));

    // Alternative spellings collapse into one code: >< means the same as <>, and a comparison may
    // be written as two tokens with a blank between them.
    auto notEqual = fixture.Expression("a >< b");
    EXPECT_EQ(notEqual->Token()->SubKind(), op::NotEqual);
    auto spaced = fixture.Expression("a < = b");
    EXPECT_EQ(spaced->Token()->SubKind(), op::LessOrEqual);
}

// Checks the type the parser gives a literal from its spelling alone. Length is filled in for
// character, byte, date, time and interval texts, and stays 0 for numbers, booleans and NULL.
TEST(ExprParserTest, LiteralTypes) {
    struct TCase {
        const char* Text;
        TWDBDataType Type;
        int32_t SubType;
        int32_t Length;
        const char* Value;
    };
    // Whole numbers take the smallest type that holds them: 2147483647 is the largest 32-bit
    // value, one more needs BigInt, and twenty nines exceed 64 bits and fall back to Float. #65 is
    // already turned into the character A. Texts of date and time literals are not checked, so
    // TIMESTAMP 'x' passes. An interval's field range goes into the subtype, while its length is
    // that of the quoted text.
    const TCase cases[] = {
        {"2147483647", TWDBDataType::Integer, 0, 0, "2147483647"},
        {"2147483648", TWDBDataType::BigInt, 0, 0, "2147483648"},
        {"99999999999999999999", TWDBDataType::Float, 0, 0, "99999999999999999999"},
        {"1.0", TWDBDataType::Float, 0, 0, "1.0"},
        {"'It''s'", TWDBDataType::Char, 0, 4, "It's"},
        {"#65", TWDBDataType::Char, 0, 1, "A"},
        {"X'0A1B2'", TWDBDataType::Byte, 0, 2, "0A1B2"},
        {"TRUE", TWDBDataType::Boolean, 0, 0, "TRUE"},
        {"Null", TWDBDataType::Unknown, 0, 0, "Null"},
        {"DATE '2026-12-14'", TWDBDataType::Date, 0, 10, "2026-12-14"},
        {"TIME '10:00'", TWDBDataType::Time, 0, 5, "10:00"},
        {"TIMESTAMP 'x'", TWDBDataType::Timestamp, 0, 1, "x"},
        {"INTERVAL '1-6' YEAR TO MONTH", TWDBDataType::YearMonthInterval, 6, 3, "1-6"},
        {"INTERVAL '3 4' DAY TO HOUR", TWDBDataType::DayTimeInterval, 192, 3, "3 4"},
    };
    TSqlFixture fixture;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto expr = fixture.Expression(c.Text);
        const TWDBExprToken* node = expr->Token();
        EXPECT_EQ(node->Kind(), tk::Constant);
        EXPECT_EQ(node->DataType(), TypeCode(c.Type));
        EXPECT_EQ(node->SubType(), c.SubType);
        EXPECT_EQ(node->Length(), c.Length);
        EXPECT_EQ(U8(node->Text()), c.Value);
    }
}

// NOT is folded into the predicate's own code instead of adding a NOT node above it. The tested
// value is item 0 and the other operands follow, so BETWEEN has three items and LIKE gets a third
// one for its ESCAPE text.
TEST(ExprParserTest, PredicatesKeepTheirOperandsAsItems) {
    TSqlFixture fixture;
    auto between = fixture.Expression("a NOT BETWEEN 1 AND 2");
    EXPECT_EQ(between->Token()->SubKind(), pr::NotBetween);
    EXPECT_EQ(between->Token()->ItemCount(), 3);
    // An empty list is legal and leaves only the tested value, so code that walks the list from
    // item 1 must cope with finding nothing there.
    auto emptyIn = fixture.Expression("x NOT IN ()");
    EXPECT_EQ(emptyIn->Token()->SubKind(), pr::NotIn);
    EXPECT_EQ(emptyIn->Token()->ItemCount(), 1);
    auto isNull = fixture.Expression("a IS NOT NULL");
    EXPECT_EQ(isNull->Token()->SubKind(), pr::IsNotNull);
    EXPECT_TRUE(isNull->Token()->Item(1)->IsNullConstant());
    auto like = fixture.Expression("a LIKE 'x' ESCAPE '!'");
    EXPECT_EQ(like->Token()->ItemCount(), 3);
    auto containsAny = fixture.Expression("a CONTAINS ANY 'x y'");
    EXPECT_EQ(containsAny->Token()->SubKind(), pr::ContainsAny);
}

TEST(ExprParserTest, RowValuesAndIntervalDifferences) {
    TSqlFixture fixture;
    // The parentheses belong to the row and not to its first member, which is why a is not marked
    // as parenthesized.
    auto row = fixture.Expression("(a, b)");
    EXPECT_EQ(row->Token()->Kind(), tk::RowValue);
    EXPECT_EQ(row->Token()->ItemCount(), 2);
    EXPECT_FALSE(row->Token()->Item(0)->Parenthesized());

    // Parentheses around one value normally just group it. ForceRowValue makes them a row with a
    // single item, for places where a row is needed whatever its size.
    auto single = fixture.Expression("(a)", pf::AllowRowValues | pf::ForceRowValue);
    EXPECT_EQ(single->Token()->Kind(), tk::RowValue);
    EXPECT_EQ(single->Token()->ItemCount(), 1);

    // The field word after the closing parenthesis changes the finished subtraction: its code
    // becomes IntervalSubtract and it gets an interval type whose subtype records DAY. This
    // happens only for a subtraction, as the failing sum below shows.
    auto day = fixture.Expression("(d1 - d2) DAY");
    EXPECT_EQ(day->Token()->SubKind(), op::IntervalSubtract);
    EXPECT_EQ(day->Token()->DataType(), TypeCode(TWDBDataType::DayTimeInterval));
    EXPECT_EQ(day->Token()->SubType(), 128);

    // A sum is no date difference: DAY stays unread.
    EXPECT_EQ(ParseError(fixture, TMode::Expression, kRichExpressionFlags, "(d1 + d2) DAY").Text,
              "An error was found in the expression at line 1 and column 11 (Expected end of "
              "expression but instead found DAY)");
}

TEST(ExprParserTest, NotNullFollowsEndsTheExpressionBeforeNotNull) {
    TSqlFixture fixture;
    // After an operand, NOT could begin NOT BETWEEN, NOT IN or NOT LIKE. With the flag set the
    // parser must stop ahead of NOT NULL and leave NOT current for the caller. ParseCondition is
    // called directly because compiling the whole text would have to account for the unread words.
    auto expr = fixture.NewExpr(TMode::Expression, pf::NotNullFollows, u"0 NOT NULL");
    fixture.Parser.BeginParse(expr.get());
    TWDBExprTokenPtr node = fixture.Parser.ParseCondition(pf::NotNullFollows);
    EXPECT_EQ(node->Kind(), tk::Constant);
    EXPECT_TRUE(fixture.Parser.IsKeyword(u"NOT"));
}

TEST(ExprParserTest, FunctionForms) {
    TSqlFixture fixture;
    // Keyword and comma forms must produce the same tree, so that later stages handle a single
    // shape. The same holds for LTRIM(s), which becomes a leading trim with a blank constant put
    // in as the missing character operand.
    auto leftFor = fixture.Expression("LEFT('abc' FOR 2)");
    auto leftComma = fixture.Expression("LEFT('abc', 2)");
    EXPECT_TRUE(SameTree(leftFor->Token(), leftComma->Token()));

    auto trim = fixture.Expression("TRIM(LEADING 'x' FROM s)");
    auto ltrim = fixture.Expression("LTRIM(s)");
    EXPECT_EQ(trim->Token()->SubKind(), fn::TrimLeading);
    EXPECT_EQ(ltrim->Token()->SubKind(), fn::TrimLeading);
    EXPECT_EQ(U8(ltrim->Token()->Item(0)->Text()), " ");

    EXPECT_EQ(fixture.Expression("EXTRACT(WEEK FROM d)")->Token()->SubKind(), fn::ExtractWeek);
    // DISTINCT and ORDERED are kept together in Options and add up to 3 here. They take no item
    // slots; the two items are the value and the separator from USING.
    auto list = fixture.Expression("LIST(DISTINCT ORDERED s USING ',')");
    EXPECT_EQ(list->Token()->Options(), 3);
    EXPECT_EQ(list->Token()->ItemCount(), 2);
    // The star is stored as an item named *, so COUNT(*) still has an operand and can be told from
    // a call without arguments by its item count.
    auto count = fixture.Expression("COUNT(*)");
    EXPECT_EQ(count->Token()->Item(0)->Name(), u"*");
    auto utc = fixture.Expression("CURRENT_DATE(UTC)");
    EXPECT_EQ(U8(utc->Token()->Item(0)->Text()), "UTC");
    // The temporary returned by Expression lives until the end of this statement. Reading its
    // token in the same statement is fine, but a token pointer kept for later would outlive its
    // expression.
    EXPECT_EQ(fixture.Expression("CURRENT_VERSION")->Token()->Scale(), 2);
    EXPECT_EQ(fixture.Expression("CURRENT_GUID")->Token()->SubType(), kSubTypeGUID);
    // A name that is not in the function table but is followed by an argument list becomes a user
    // function and keeps its name, since its code alone does not tell which function is meant.
    auto user = fixture.Expression("myfunc(1, 2)");
    EXPECT_EQ(user->Token()->SubKind(), fn::UserFunction);
    EXPECT_EQ(user->Token()->Name(), u"myfunc");
    // A quoted name is always a column; the plain word is the function.
    EXPECT_EQ(fixture.Expression("\"Position\"")->Token()->Kind(), tk::ColumnReference);
    EXPECT_EQ(fixture.Expression("POSITION('a' IN s)")->Token()->SubKind(), fn::Position);
}

// Conditions and results are parallel lists, so index i of one belongs to index i of the other. A
// final pair is added even without ELSE, made of a CaseElse condition and a NULL result, so one
// WHEN gives two entries.
TEST(ExprParserTest, CaseListsEndWithTheTrueConditionAndElse) {
    TSqlFixture fixture;
    auto expr = fixture.Expression("CASE x WHEN 1 THEN 'a' END");
    const TWDBExprToken* conditions = expr->Token()->Item(0);
    const TWDBExprToken* results = expr->Token()->Item(1);
    ASSERT_EQ(conditions->ItemCount(), 2);
    ASSERT_EQ(results->ItemCount(), 2);
    // The short form CASE x WHEN 1 is expanded into the comparison x = 1. The parser leaves this
    // comparison untyped, with data type 0, so nothing should rely on its type straight after
    // parsing.
    EXPECT_EQ(conditions->Item(0)->SubKind(), op::Equal);
    EXPECT_EQ(conditions->Item(0)->DataType(), 0);
    EXPECT_EQ(conditions->Item(0)->Left()->Name(), u"x");
    EXPECT_EQ(conditions->Item(1)->SubKind(), lt::CaseElse);
    EXPECT_TRUE(results->Item(1)->IsNullConstant());
}

TEST(ExprParserTest, CastHoldsTypeAndFormatSlots) {
    TSqlFixture fixture;
    auto expr = fixture.Expression(
        "CAST(a AS VARCHAR(10) TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' "
        "BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')");
    const TWDBExprToken* cast = expr->Token();
    // The slot count is fixed by position, not by the clauses written: value, target type, then
    // four format slots. The TIME clause goes to slot 3 and BOOLEAN to slot 5, and the unused
    // slots 2 and 4 stay null, so readers must check for null.
    ASSERT_EQ(cast->ItemCount(), 6);
    const TWDBExprToken* type = cast->Item(1);
    EXPECT_EQ(type->Kind(), tk::DataType);
    EXPECT_TRUE(type->Parenthesized());
    EXPECT_EQ(U8(type->Item(0)->Text()), "10");
    EXPECT_EQ(cast->Item(2), nullptr);
    EXPECT_EQ(cast->Item(3)->ItemCount(), 2);
    EXPECT_EQ(cast->Item(4), nullptr);
    EXPECT_EQ(U8(cast->Item(5)->Item(0)->Text()), "y");
}

TEST(ExprParserTest, DataTypeDeclarations) {
    struct TCase {
        const char* Text;
        TWDBDataType Type;
        int32_t SubType;
        int32_t Items;
    };
    // The last column counts item slots, not written arguments. CHAR and VARCHAR have two even
    // without a length, and plain DECIMAL has two while DECIMAL(19) has one, so the count cannot
    // tell whether the user gave a length or scale.
    const TCase cases[] = {
        {"CHAR", TWDBDataType::Char, kSubTypeFixed, 2},
        {"VARCHAR", TWDBDataType::Char, 0, 2},
        {"DECIMAL", TWDBDataType::Decimal, 0, 2},
        {"DECIMAL(19)", TWDBDataType::Decimal, 0, 1},
        {"NUMERIC(19, 2)", TWDBDataType::Decimal, 0, 2},
        {"FLOAT", TWDBDataType::Float, 0, 0},
        {"CHARACTER LARGE OBJECT COLLATE UNI_CI", TWDBDataType::Blob, kSubTypeCharBlob, 2},
        {"BYTE", TWDBDataType::Byte, kSubTypeFixed, 1},
        {"INTERVAL DAY TO SECOND", TWDBDataType::DayTimeInterval, 240, 0},
        {"GUID", TWDBDataType::Char, kSubTypeGUID, 2},
    };
    TSqlFixture fixture;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        auto expr = fixture.NewExpr(TMode::Expression, 0, U16(c.Text));
        fixture.Parser.BeginParse(expr.get());
        // ParseDataType fills a node supplied by the caller, so it can live on the stack. Its
        // third argument makes a length mandatory and the fourth makes the type itself optional,
        // as the cases after the loop show.
        TWDBExprToken node(tk::DataType, 0);
        ASSERT_TRUE(fixture.Parser.ParseDataType(node, 0, false, false));
        EXPECT_EQ(node.DataType(), TypeCode(c.Type));
        EXPECT_EQ(node.SubType(), c.SubType);
        EXPECT_EQ(node.ItemCount(), c.Items);
        // Reaching the end of the text proves that the whole declaration was consumed, including
        // words such as LARGE OBJECT and the COLLATE clause.
        EXPECT_TRUE(fixture.Parser.IsTokenKind(lx::EndOfText));
        for (int32_t i = 0; i < node.ItemCount(); ++i) {
            // The items were allocated by the parser and must be freed by hand, because the node
            // on the stack does not do it. FreeTree sets its argument to null, so it needs a named
            // pointer and cannot take the result of Item directly.
            TWDBExprToken* item = node.Item(i);
            FreeTree(item);
        }
    }
    // CHAR without a length gets the constant 1; VARCHAR with a required length fails.
    auto fixedChar = fixture.NewExpr(TMode::Expression, 0, u"CHAR");
    fixture.Parser.BeginParse(fixedChar.get());
    TWDBExprToken fixed(tk::DataType, 0);
    fixture.Parser.ParseDataType(fixed, 0, false, false);
    EXPECT_EQ(U8(fixed.Item(0)->Text()), "1");
    TWDBExprToken* one = fixed.Item(0);
    FreeTree(one);

    auto required = fixture.NewExpr(TMode::Expression, 0, u"VARCHAR");
    fixture.Parser.BeginParse(required.get());
    TWDBExprToken variable(tk::DataType, 0);
    EXPECT_THROW(fixture.Parser.ParseDataType(variable, 0, true, false), EWDBException);

    // With optional set, a word that starts no type returns false and stays current.
    auto optional = fixture.NewExpr(TMode::Expression, 0, u"NOT NULL");
    fixture.Parser.BeginParse(optional.get());
    TWDBExprToken none(tk::DataType, 0);
    EXPECT_FALSE(fixture.Parser.ParseDataType(none, 0, false, true));
    EXPECT_TRUE(fixture.Parser.IsKeyword(u"NOT"));
}

TEST(ExprParserTest, QuerySlots) {
    TSqlFixture fixture;
    auto bare = fixture.Statement("SELECT 1");
    // A query node always reserves its first twelve slots, so a clause is found by index and an
    // absent one is null. The assertion comes first because the loop would otherwise read beyond
    // the items.
    ASSERT_EQ(bare->Token()->ItemCount(), 12);
    for (int slot = 6; slot <= 11; ++slot) {
        EXPECT_EQ(bare->Token()->Item(slot), nullptr) << slot;
    }
    auto full = fixture.Statement(
        "SELECT DISTINCT a x FROM t WHERE b = 1 GROUP BY a COLLATE ANSI_CI HAVING COUNT(*) > 1 "
        "ORDER BY a DESC RANGE 1 TO 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS");
    const TWDBExprToken* q = full->Token();
    // Slot 6 is FROM, 7 WHERE, 8 GROUP BY, 9 HAVING and 11 ORDER BY. RANGE and the two join
    // options are appended behind them, giving 12 + 3 = 15. Slots from 12 on depend on which
    // options were written and must be recognised by their subkind.
    ASSERT_EQ(q->ItemCount(), 15);
    EXPECT_EQ(q->Item(2)->SubKind(), lt::SelectListDistinct);
    EXPECT_EQ(q->Item(2)->Item(0)->Alias(), u"x");
    // The text of a select item is cut from the source and runs up to the alias, so it keeps the
    // blank before x.
    EXPECT_EQ(U8(q->Item(2)->Item(0)->Text()), "a ");
    EXPECT_EQ(q->Item(6)->Item(0)->Name(), u"t");
    EXPECT_EQ(q->Item(7)->Item(0)->SubKind(), op::Equal);
    EXPECT_EQ(q->Item(8)->Item(0)->Item(1)->SubKind(), lt::Collate);
    EXPECT_NE(q->Item(9), nullptr);
    EXPECT_EQ(q->Item(11)->Item(0)->Item(2)->SubKind(), lt::Descending);
    EXPECT_EQ(q->Item(12)->SubKind(), lt::Range);
    EXPECT_EQ(q->Item(13)->SubKind(), lt::NoJoinOptimize);
    EXPECT_EQ(q->Item(14)->SubKind(), lt::JoinOptimizeCosts);

    // TABLE t is expanded during parsing into the tree of SELECT * FROM t, so later stages need no
    // case for it.
    auto table = fixture.Statement("TABLE t");
    EXPECT_TRUE(SameTree(table->Token(), fixture.Statement("SELECT * FROM t")->Token()));
}

TEST(ExprParserTest, JoinListsHangOnTheRightTables) {
    TSqlFixture fixture;
    // FROM holds its tables in one flat list in the order written, and each join hangs in slot 2
    // of the table on its left. The comma counts as a join too: t1 owns a CommaJoin to t2 without
    // a condition, and t2 owns the inner join to t3.
    auto comma = fixture.Statement("SELECT a FROM t1, t2 JOIN t3 ON t2.a = t3.a");
    const TWDBExprToken* from = comma->Token()->Item(6);
    ASSERT_EQ(from->ItemCount(), 3);
    const TWDBExprToken* t1Joins = from->Item(0)->Item(2);
    ASSERT_EQ(t1Joins->ItemCount(), 1);
    EXPECT_EQ(t1Joins->Item(0)->SubKind(), lt::CommaJoin);
    // JoinedTable points to the very node in the FROM list and not to a copy, so the comparison is
    // by address.
    EXPECT_EQ(t1Joins->Item(0)->JoinedTable(), from->Item(1));
    EXPECT_EQ(t1Joins->Item(0)->ItemCount(), 0);
    EXPECT_EQ(from->Item(1)->Item(2)->Item(0)->SubKind(), lt::InnerJoin);

    // In a chain each join belongs to the table directly before it. The join to c therefore hangs
    // on b, although it applies to the result of a and b together.
    auto outer = fixture.Statement("SELECT * FROM a LEFT JOIN b ON x RIGHT OUTER JOIN c ON y");
    const TWDBExprToken* outerFrom = outer->Token()->Item(6);
    EXPECT_EQ(outerFrom->Item(0)->Item(2)->Item(0)->SubKind(), lt::LeftOuterJoin);
    EXPECT_EQ(outerFrom->Item(1)->Item(2)->Item(0)->SubKind(), lt::RightOuterJoin);

    // The word after a table name may be an alias or the start of a join. x is taken as the alias,
    // while LEFT in the next statement must be kept for the join and leave the alias empty.
    auto aliased = fixture.Statement("SELECT a FROM t x LEFT JOIN u ON c");
    EXPECT_EQ(aliased->Token()->Item(6)->Item(0)->Alias(), u"x");
    auto keyword = fixture.Statement("SELECT a FROM t LEFT JOIN u ON c");
    EXPECT_EQ(keyword->Token()->Item(6)->Item(0)->Alias(), u"");
}

TEST(ExprParserTest, SetOperationsNestToTheRight) {
    TSqlFixture fixture;
    auto expr = fixture.Statement(
        "SELECT a FROM t UNION SELECT b FROM u EXCEPT ALL SELECT c FROM v "
        "ORDER BY 1");
    const TWDBExprToken* first = expr->Token();
    // Each further query sits in slot 10 of the one before it and carries in its own slot 1 the
    // operator that joins it to its predecessor. The chain runs first, second with Union, third
    // with ExceptAll.
    const TWDBExprToken* second = first->Item(10);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Item(1)->SubKind(), lt::Union);
    EXPECT_EQ(second->Item(10)->Item(1)->SubKind(), lt::ExceptAll);
    // ORDER BY is written last but applies to the combined result, so it is stored on the first
    // query and must not stay on a later branch.
    EXPECT_EQ(second->Item(11), nullptr);
    EXPECT_NE(first->Item(11), nullptr);
}

TEST(ExprParserTest, TableNameQualifiers) {
    TSqlFixture fixture;
    // With one qualifier the parser has to decide what it names: Default is taken as a schema and
    // another word such as db as a database. Three-part names leave no doubt, as db.s.t shows.
    auto schema = fixture.Statement("SELECT a FROM Default.t");
    EXPECT_EQ(schema->Token()->Item(6)->Item(0)->QualifierName(), u"Default");
    auto database = fixture.Statement("SELECT a FROM db.t");
    EXPECT_EQ(database->Token()->Item(6)->Item(0)->DatabaseName(), u"db");
    EXPECT_EQ(database->Token()->Item(6)->Item(0)->QualifierName(), u"");
    auto three = fixture.Statement("SELECT a FROM db.s.t");
    EXPECT_EQ(three->Token()->Item(6)->Item(0)->QualifierName(), u"s");
    // Without database qualifiers the first name can still be a schema, so only the second dot is
    // refused. The text before db is 14 characters long, which puts that dot at column 19. Below,
    // where schemas are refused as well, the first dot at column 16 already fails.
    EXPECT_EQ(
        ParseError(fixture, TMode::Statement, pf::kCatalogStatement, "SELECT a FROM db.s.t").Text,
        "An error was found in the statement at line 1 and column 19 (Invalid expression "
        ". found, database qualifier not allowed)");
    EXPECT_EQ(
        ParseError(fixture, TMode::Statement, pf::AllowQueryExpression, "SELECT a FROM s.t").Text,
        "An error was found in the statement at line 1 and column 16 (Invalid expression "
        ". found, schema qualifier not allowed)");

    // The derived table takes its name from the alias and keeps the source of its query without
    // the parentheses, next to the parsed query itself.
    auto derived = fixture.Statement("SELECT a FROM (SELECT 1 AS a) AS d");
    const TWDBExprToken* table = derived->Token()->Item(6)->Item(0);
    EXPECT_EQ(table->SubKind(), lt::DerivedTable);
    EXPECT_EQ(table->Name(), u"d");
    EXPECT_EQ(U8(table->Text()), "SELECT 1 AS a");
}

TEST(ExprParserTest, DmlSlots) {
    TSqlFixture fixture;
    // DML wraps a query-shaped node in a Statement, so tables and conditions sit in the same slots
    // as in SELECT. Slot 2 holds the column list, present but empty when none is written, slot 3
    // the rows and slot 6 the target table.
    auto insert = fixture.Statement("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    const TWDBExprToken* statement = insert->Token();
    EXPECT_EQ(statement->Kind(), tk::Statement);
    EXPECT_EQ(statement->SubKind(), st::Insert);
    const TWDBExprToken* q = statement->Item(0);
    ASSERT_EQ(q->ItemCount(), 7);
    EXPECT_EQ(q->Item(2)->ItemCount(), 0);
    EXPECT_EQ(q->Item(3)->ItemCount(), 2);
    EXPECT_EQ(q->Item(3)->Item(0)->Kind(), tk::RowValue);
    EXPECT_EQ(q->Item(6)->Item(0)->ItemCount(), 3);

    auto select = fixture.Statement("INSERT INTO t (a, b) SELECT x, y FROM s");
    EXPECT_EQ(select->Token()->Item(0)->Item(2)->ItemCount(), 2);
    EXPECT_EQ(select->Token()->Item(0)->Item(4)->Kind(), tk::Query);
    // After the table name an opening parenthesis may start a column list or a query. The SELECT
    // behind it decides, and the query remembers that it was in parentheses.
    auto paren = fixture.Statement("INSERT INTO t (SELECT * FROM s)");
    EXPECT_TRUE(paren->Token()->Item(0)->Item(4)->Parenthesized());

    // Assignments are split into two parallel lists, targets in slot 2 and values in slot 3, so
    // the entries must stay in the same order. WHERE adds slot 7, which makes eight items against
    // the seven of INSERT.
    auto update = fixture.Statement("UPDATE t SET a = 1, b = b + 1 WHERE c > 0");
    const TWDBExprToken* uq = update->Token()->Item(0);
    ASSERT_EQ(uq->ItemCount(), 8);
    EXPECT_EQ(uq->Item(2)->ItemCount(), 2);
    EXPECT_EQ(uq->Item(3)->ItemCount(), 2);
    EXPECT_NE(uq->Item(7), nullptr);

    auto remove = fixture.Statement("DELETE FROM t x WHERE x.a = 1");
    const TWDBExprToken* dq = remove->Token()->Item(0);
    EXPECT_EQ(dq->Item(6)->Item(0)->Alias(), u"x");
    EXPECT_EQ(dq->Item(7)->Item(0)->Left()->QualifierName(), u"x");
}

TEST(ExprParserTest, QueryStatementNeedsQueryContext) {
    TSqlFixture fixture;
    EXPECT_EQ(ParseError(fixture, TMode::Statement, 0, "SELECT 1").Text,
              "An error was found in the statement at line 1 and column 1 (Invalid expression "
              "SELECT found, query expression not allowed)");
    // The missing terminator is reported at the last token, the 1 at column 8, and not at the end
    // of the text behind it.
    EXPECT_EQ(
        ParseError(fixture, TMode::Statement, kStatementFlags | pf::RequireTerminator, "SELECT 1")
            .Text,
        "An error was found in the statement at line 1 and column 8 (Missing ;)");
}

TEST(ExprParserTest, ColumnExpressionWithoutCatalogDropsTheTableQualifier) {
    TSqlFixture fixture;
    auto expr = fixture.NewExpr(TMode::Expression, 0, u"t.c + 1");
    // Has to be set before Compile, since it lets the parser accept t.c in a plain expression. The
    // qualifier is then removed from the node, which leaves a bare column name.
    expr->SetAllowsTableQualifier(true);
    expr->Compile();
    EXPECT_EQ(expr->Token()->Left()->Name(), u"c");
    EXPECT_EQ(expr->Token()->Left()->QualifierName(), u"");
}

// Input nested too deeply has to end in an ordinary SQL error and not in an exhausted stack. Each
// text reaches its depth in another way: parentheses and brackets nest in the source, the long sum
// grows a deep left-leaning tree, and the UNION chain nests one level to the right per query.
TEST(ExprParserTest, DeepNestingIsRefusedWithAnError) {
    TSqlFixture fixture;
    const std::string parens = std::string(5000, '(') + "1" + std::string(5000, ')');
    const std::string sum = [] {
        std::string text = "1";
        for (int i = 0; i < 5000; ++i) {
            text += "+1";
        }
        return text;
    }();
    std::string brackets = "a";
    for (int i = 0; i < 3000; ++i) {
        brackets += "[a";
    }
    // As many brackets are closed as were opened, so depth is the only thing the parser can object
    // to.
    brackets += std::string(3000, ']');
    std::string unions = "SELECT 1";
    for (int i = 0; i < 3000; ++i) {
        unions += " UNION SELECT 1";
    }
    // The cast gives all three pointers one type. The other two strings are const and this one is
    // not, and a braced list in a range-based for needs equal types to compile.
    for (const std::string* text : {&parens, &sum, static_cast<const std::string*>(&brackets)}) {
        const TSqlError error = ParseError(fixture, TMode::Expression, kRichExpressionFlags, *text);
        EXPECT_EQ(error.Code, kErrorSQL);
        EXPECT_NE(error.Text.find("expression too deeply nested"), std::string::npos);
    }
    const TSqlError error = ParseError(fixture, TMode::Statement, kStatementFlags, unions);
    EXPECT_NE(error.Text.find("expression too deeply nested"), std::string::npos);

    // Nesting within the limits parses.
    const std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
    EXPECT_NE(fixture.Expression(fine)->Token(), nullptr);
}

TEST(ExprParserTest, ParserIsReusableAfterAnError) {
    TSqlFixture fixture;
    // The error interrupts the parser with three parentheses still open. The same parser then has
    // to accept a correct text, so the nesting depth and current token of the failed run must not
    // carry over.
    EXPECT_EQ(ParseError(fixture, TMode::Expression, kRichExpressionFlags, "(((a").Code, kErrorSQL);
    auto expr = fixture.Expression("a + 1");
    EXPECT_EQ(expr->Token()->SubKind(), op::Add);
}

TEST(ExprParserTest, ProcedureCallsTakeNoneEmptyOrArgumentLists) {
    // proc and proc() both give a call without items, so the tree does not show whether the
    // parentheses were written. Each form must also be consumed to its end.
    for (const auto& [text, items] :
         {std::pair{"proc", 0}, std::pair{"proc()", 0}, std::pair{"proc(1, a + 2)", 2}}) {
        SCOPED_TRACE(text);
        TLexer lexer(text);
        TWDBExprTokenPtr call = lexer.P().ParseProcedureCall(0);
        EXPECT_EQ(call->Kind(), tk::ProcedureCall);
        EXPECT_EQ(call->Name(), u"proc");
        EXPECT_EQ(call->ItemCount(), items);
        EXPECT_TRUE(lexer.P().IsTokenKind(lx::EndOfText));
    }
}

TEST(ExprParserTest, StatementNodesTakeTheRememberedLine) {
    TLexer lexer("SET\n  x = 1");
    lexer.P().RememberLine();
    lexer.P().NextToken();
    TWDBExprTokenPtr statement = lexer.P().NewToken(tk::PSMStatement, psm::Set);
    TWDBExprTokenPtr other = lexer.P().NewToken(tk::VariableReference, 0);
    EXPECT_EQ(statement->Line(), 1);
    EXPECT_EQ(other->Line(), 2);
    EXPECT_EQ(statement->Column(), 3);
    EXPECT_EQ(statement->Position(), 7);
}

TEST(ExprParserTest, CommonClauseForms) {
    // The calls below must follow the order of the clauses in this text. Each one consumes its own
    // clause and leaves the next word current, so a method reading too much or too little makes
    // the following checks fail.
    TLexer clauses(
        "DESCRIPTION 'd' VERSION 1.5 ATTRIBUTES 'x' COMPRESSION 6 IN STORE s1 TO STORE \"s 2\" "
        "TABLES a, b USING p1 = 1, p2 = 'two' (c1, \"c 2\")");
    TWDBExprParser& p = clauses.P();
    EXPECT_EQ(U8(p.ParseDescriptionClause()->Text()), "d");
    EXPECT_EQ(U8(p.ParseVersionClause()->Text()), "1.5");
    EXPECT_EQ(U8(p.ParseAttributesClause()->Text()), "x");
    EXPECT_EQ(U8(p.ParseCompressionClause()->Text()), "6");
    EXPECT_EQ(p.ParseInStoreClause()->Name(), u"s1");
    TWDBExprTokenPtr to = p.ParseToStoreClause();
    EXPECT_EQ(to->Kind(), tk::StoreName);
    EXPECT_EQ(to->Name(), u"s 2");
    // The argument is the database given to names written without a qualifier, so both a and b end
    // up in db.
    TWDBExprTokenPtr tables = p.ParseTablesClause(u"db");
    ASSERT_EQ(tables->ItemCount(), 2);
    EXPECT_EQ(tables->Item(1)->Kind(), tk::TableName);
    EXPECT_EQ(tables->Item(1)->DatabaseName(), u"db");
    TWDBExprTokenPtr usingList = p.ParseUsingList();
    ASSERT_EQ(usingList->ItemCount(), 2);
    // Each USING entry is a node with the parameter name on the left and its value on the right,
    // and the name is marked as a routine parameter, not as a column.
    EXPECT_EQ(usingList->Item(1)->Left()->Kind(), tk::RoutineParameter);
    EXPECT_EQ(U8(usingList->Item(1)->Right()->Text()), "two");
    TWDBExprTokenPtr columns = p.ParseColumnList();
    ASSERT_EQ(columns->ItemCount(), 2);
    EXPECT_EQ(columns->Item(1)->Name(), u"c 2");
    EXPECT_TRUE(p.IsTokenKind(lx::EndOfText));

    // Absent clauses leave their slot empty; the USING list is always there.
    TLexer none("x");
    EXPECT_EQ(none.P().ParseDescriptionClause(), nullptr);
    EXPECT_EQ(none.P().ParseTablesClause(u""), nullptr);
    EXPECT_EQ(none.P().ParseUsingList()->ItemCount(), 0);
    EXPECT_EQ(none.P().ParseStoreName()->Name(), u"x");
    // Unlike the optional clauses, a name is required here, so a number raises an error instead of
    // giving back null.
    TLexer wrong("1");
    EXPECT_THROW(wrong.P().ParseUserName(), EWDBException);
}

TEST(ExprParserTest, WordListsAreComplete) {
    // The ends of both lists are checked while compiling, so a word added before the first or
    // after the last entry stops the build. The count below pins that FOR appears twice; removing
    // the duplicate makes the test fail.
    static_assert(kDataTypeWords.back() == u"YEAR");
    static_assert(kReservedWords.front() == u"ABORT" && kReservedWords.back() == u"XML");
    EXPECT_EQ(std::count(kReservedWords.begin(), kReservedWords.end(), u"FOR"), 2);
}

}  // namespace
}  // namespace wrendb::test
