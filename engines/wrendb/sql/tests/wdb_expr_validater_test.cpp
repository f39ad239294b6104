// The validator framework: error forms and positions, dynamic parameter declarations, name
// resolution in blocks, and the release of references.

#include <gtest/gtest.h>

#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb::test {
namespace {

// Compiles SQL text, or runs the validator on token trees built by hand, and checks the types,
// references and messages that result. In the first half the fixture's `Statement` and
// `Expression` helpers compile a text against an in-memory catalog; `ErrorOf` runs a lambda and
// hands back the error it raised. The second half skips the parser: it assembles blocks, loops and
// routines node by node and calls the resolvers directly. The catalog's count of open references
// ties the first half together, since it must return to zero once a compiled expression is gone.
class ExprValidaterTest : public ::testing::Test, public TValidaterFixture {};

TEST_F(ExprValidaterTest, TypeSetNamesFollowMessageOrder) {
    EXPECT_EQ(U8(ts::Boolean.Names()), "Boolean");
    // The operands are given as Timestamp, then Date, yet the text starts with Date: the set has
    // its own fixed order. Two names are joined by a bare "or", three by commas with a final ",
    // or".
    EXPECT_EQ(U8((ts::Timestamp | ts::Date).Names()), "Date or Timestamp");
    EXPECT_EQ(U8(ts::Int.Names()), "SmallInt, Integer, or BigInt");
    EXPECT_EQ(U8(TWDBTypeSet().Names()), "");
    EXPECT_TRUE(ts::Char.Contains(1, 130));
    EXPECT_FALSE((ts::Char | ts::Clob).Contains(3, 0));
    EXPECT_TRUE(ts::DTx.Contains(14, 120));
    // The first code is 14 here as in the accepted call above, so it is the second code, 128
    // against 120, that puts the type outside the set.
    EXPECT_FALSE(ts::DTx.Contains(14, 128));
    EXPECT_TRUE(ts::DayQ.Contains(14, 248));
}

TEST_F(ExprValidaterTest, ErrorAtFirstOperandOfTheOffendingOperator) {
    // The message names the operand that does not fit, 'x', while the position is that of the
    // operator's first operand. Counting from 1, `a` is at column 1, `(` at 5 and `s` at 6.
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
    // `SELECT a FROM t WHERE ` takes 22 characters, so the condition starts at column 23, the
    // position of its first operand `1`.
    EXPECT_EQ(error.Column, 23);
}

// The grammar takes no bare `?` in a select list; a correlated sub-query there hangs its
// parameters on the statement's query, before those of WHERE.
TEST_F(ExprValidaterTest, ParametersAreDeclaredInSourceOrder) {
    auto expr =
        Statement("SELECT (SELECT u.a FROM u WHERE u.k = t.a AND u.x = ?) FROM t WHERE a = ?");
    // The statement's first item holds the parameter declarations. Numbering starts at 1 in the
    // order of the text: `u.x = ?` in the sub-query gives Parameter1 and `a = ?` in the outer
    // WHERE gives Parameter2.
    const TWDBExprToken* parameters = expr->Token()->Item(0);
    ASSERT_EQ(parameters->ItemCount(), 2);
    EXPECT_EQ(U8(parameters->Item(0)->Name()), "Parameter1");
    EXPECT_EQ(U8(parameters->Item(1)->Name()), "Parameter2");
    EXPECT_EQ(parameters->Item(1)->DataType(), 6);
    EXPECT_EQ(parameters->Item(0)->SubKind(), pm::In);
}

TEST_F(ExprValidaterTest, ExpressionsMeetTheExpectedType) {
    EXPECT_NO_THROW(Expression("a + 1", false, TypeCode(TWDBDataType::Float)));
    // NULL fits a Date because the expected type admits NULL as well, which is why the message
    // below reads "NULL or Date".
    EXPECT_NO_THROW(Expression("NULL", false, TypeCode(TWDBDataType::Date)));
    const TSqlError error =
        ErrorOf([&] { Expression("a + 1", false, TypeCode(TWDBDataType::Date)); });
    EXPECT_EQ(InnerMessage(error.Text),
              "Expected NULL or Date expression but instead found \"a\" + 1");
    EXPECT_EQ(error.Column, 1);
}

TEST_F(ExprValidaterTest, NamesOutsideAnyTableAreUnresolved) {
    auto expr = New(TMode::Expression, "zz + 1");  // no own table
    // `New` only builds the expression, so the own table can still be set or left out before
    // `Compile`. The failed compile must leave `Compiled()` false.
    const TSqlError error = ErrorOf([&] { expr->Compile(); });
    EXPECT_EQ(InnerMessage(error.Text),
              "Expected array variable name, array variable element name, or variable name "
              "expression but instead found \"zz\"");
    EXPECT_FALSE(expr->Compiled());
    // With an own table the same name is that table's column.
    auto column = New(TMode::Expression, "name");
    // The own table has to be set before `Compile`, since names are resolved there. The length of
    // 40 then comes from the column `name` of `t`.
    column->SetOwnTable(u"t");
    column->Compile();
    EXPECT_EQ(column->Token()->Length(), 40);
}

TEST_F(ExprValidaterTest, FunctionsWithoutRulesKeepTheParsersType) {
    auto expr = Expression("CURRENT_DATE");
    EXPECT_EQ(expr->Token()->DataType(), TypeCode(TWDBDataType::Date));
    auto version = Expression("CURRENT_VERSION");
    EXPECT_EQ(version->Token()->Scale(), 2);
}

TEST_F(ExprValidaterTest, NullOperandTakesItsTypeBackAfterTheChecks) {
    // A separate fixture, built with false, compiles `a = NULL` without an error. Afterwards the
    // NULL operand must again show type 0 and still count as a NULL constant, while the comparison
    // itself is Boolean.
    TValidaterFixture lax(false);
    auto expr = lax.Expression("a = NULL");
    EXPECT_EQ(expr->Token()->Right()->DataType(), 0);
    EXPECT_TRUE(expr->Token()->Right()->IsNullConstant());
    EXPECT_EQ(expr->Token()->DataType(), TypeCode(TWDBDataType::Boolean));
}

// The deepest operator chains the parser takes validate (and fail) without exhausting the
// stack.
TEST_F(ExprValidaterTest, DeepOperatorChainsValidate) {
    std::string chain = "a";
    // Even rounds add ` + a` and odd ones ` * s`, giving 995 of each and 1,991 operands in all. As
    // `*` binds tighter, the text reads `a + a * s + a * s ...`, a long chain of additions.
    for (int i = 0; i < 1990; ++i) {
        chain += i % 2 == 0 ? " + a" : " * s";
    }
    auto expr = Statement("SELECT a FROM t WHERE " + chain + " > 1 AND (" + chain + ") < 9");
    // The chain names columns of `t` thousands of times, but only one reference is open: it is
    // held for the table, not for each use of a column.
    EXPECT_EQ(Catalog.OpenReferences(), 1);
    // The compiled statement still holds its reference to `t`. Without this reset the count after
    // the failing statement would be 1, not 0.
    expr.reset();
    const TSqlError error =
        ErrorOf([&] { Statement("SELECT a FROM t WHERE " + chain + " + b > 1"); });
    EXPECT_EQ(error.Code, 700);
    EXPECT_EQ(Catalog.OpenReferences(), 0);
}

TEST_F(ExprValidaterTest, ReferencesReturnAfterSuccessAndFailure) {
    for (const char* text :
         {"SELECT a FROM t, u x WHERE x.k = t.a", "SELECT a FROM t, u WHERE u.k = 'x'",
          "UPDATE t SET a = 1 WHERE a IN (SELECT k FROM u)"}) {
        SCOPED_TRACE(text);
        // The second round repeats the text against the same catalog, so anything left over from
        // the first would show.
        for (int round = 0; round < 2; ++round) {
            try {
                auto expr = Statement(text);
                EXPECT_GT(Catalog.OpenReferences(), 0);
            } catch (const EWDBException&) {
            }
            // By now `expr` has gone out of scope, or `Statement` threw and never returned one.
            // The count must be zero on both paths.
            EXPECT_EQ(Catalog.OpenReferences(), 0);
        }
    }
}

}  // namespace
}  // namespace wrendb::test

namespace wrendb::test {
namespace {

// Hand-built SQL/PSM trees: the grammar of routine bodies comes with its own statements.
class ValidaterBlockTest : public ::testing::Test, public TValidaterFixture {
protected:
    void SetUp() override {
        Expr = New(TMode::Expression, "");
        // The tests below call the validator directly, not through `Compile`, so it is given its
        // expression here.
        Validater.SetExpr(Expr.get());
    }

    // Returns the child rather than the parent, so that calls can be nested to build downwards, as
    // the cursor test does.
    static TWDBExprToken* Add(TWDBExprToken* parent, TWDBExprToken* child) {
        parent->AddItem(child);
        return child;
    }
    static TWDBExprToken* Node(uint8_t kind, uint16_t subKind, std::u16string name = {}) {
        auto* node = new TWDBExprToken(kind, subKind);
        node->SetName(std::move(name));
        // Every node gets position 1:1, so the tests on hand-built trees compare messages and
        // bindings, not columns.
        node->SetLine(1);
        node->SetColumn(1);
        return node;
    }
    // BEGIN [label] DECLARE <names> INTEGER; <statements> END, inside parent when given.
    TWDBExprToken* Block(TWDBExprToken* parent, std::u16string label,
                         std::initializer_list<TWDBExprToken*> declared) {
        // The order of the `Add` calls fixes the layout: item 0 is the declarations, item 1 the
        // statements that `Statements` reads. With a null parent the caller must take charge of
        // the returned block.
        TWDBExprToken* block = Node(tk::Block, pm::BeginEndBlock, std::move(label));
        if (parent != nullptr) {
            Add(parent, block);
        }
        TWDBExprToken* declarations = Add(block, Node(tk::StatementList, 0));
        TWDBExprToken* declare = Add(declarations, Node(tk::PSMStatement, psm::Declare));
        TWDBExprToken* names = Add(declare, Node(tk::List, 0));
        for (TWDBExprToken* name : declared) {
            Add(names, name);
        }
        TWDBExprToken* type = Add(declare, Node(tk::DataType, 0));
        type->SetDataType(TypeCode(TWDBDataType::Integer));
        Add(block, Node(tk::StatementList, 0));
        return block;
    }
    static TWDBExprToken* Statements(TWDBExprToken* block) { return block->Item(1); }
    TWDBExprToken* Reference(TWDBExprToken* list, std::u16string name) {
        TWDBExprToken* node = Add(list, Node(tk::ColumnReference, 0, std::move(name)));
        node->AddItem(nullptr);
        node->AddItem(nullptr);
        return node;
    }

    std::unique_ptr<TTestCatalogExpr> Expr;
};

TEST_F(ValidaterBlockTest, VariablesResolveOutwardThroughBlocks) {
    TWDBExprTokenPtr outer(Block(
        nullptr, u"", {Node(tk::VariableName, 0, u"x"), Node(tk::ArrayDeclaration, 0, u"arr")}));
    TWDBExprToken* inner = Block(Statements(outer.get()), u"", {Node(tk::VariableName, 0, u"y")});
    // Asked for as `X` but declared as `x` one block further out: the search ignores case and goes
    // outward.
    TWDBExprToken* x = Reference(Statements(inner), u"X");
    TWDBExprToken* arr = Reference(Statements(inner), u"arr");
    TWDBExprToken* y = Reference(Statements(outer.get()), u"y");

    Validater.ValidateExpression(x);
    // The node was built as a column reference; resolving it changes its kind in place and links
    // it to the declaration.
    EXPECT_EQ(x->Kind(), tk::VariableReference);
    EXPECT_EQ(x->DataType(), TypeCode(TWDBDataType::Integer));
    EXPECT_EQ(U8(x->Reference()->Name()), "x");
    EXPECT_EQ(Validater.ResolveVariable(arr, true)->Kind(), tk::DataType);
    EXPECT_EQ(arr->Kind(), tk::ArrayReference);

    // y is declared in the inner block only.
    const TSqlError error = ErrorOf([&] { Validater.ResolveVariable(y, true); });
    EXPECT_EQ(InnerMessage(error.Text),
              "Invalid expression \"y\" found, the referenced variable does not exist");
}

TEST_F(ValidaterBlockTest, RoutineParametersAreFoundByName) {
    TWDBExprTokenPtr routine(Node(tk::ProcedureName, 0, u"p"));
    TWDBExprToken* parameters = Add(routine.get(), Node(tk::List, 0));
    TWDBExprToken* amount = Add(parameters, Node(tk::RoutineParameter, pm::In, u"Amount"));
    amount->SetDataType(TypeCode(TWDBDataType::Decimal));
    amount->SetScale(2);
    TWDBExprToken* body = Block(nullptr, u"", {});
    // Four empty items follow the parameter list at item 0, which puts the body at item 5.
    for (int i = 1; i < 5; ++i) {
        Add(routine.get(), nullptr);
    }
    Add(routine.get(), body);
    TWDBExprToken* use = Reference(Statements(body), u"amount");
    Validater.ValidateExpression(use);
    EXPECT_EQ(use->Kind(), tk::ParameterReference);
    // The reference is the declaration node itself, found although `amount` and `Amount` differ in
    // case; the scale of 2 comes over with it.
    EXPECT_EQ(use->Reference(), amount);
    EXPECT_EQ(use->Scale(), 2);
    TWDBExprToken* missing = Add(Statements(body), Node(tk::ParameterReference, 0, u"nope"));
    EXPECT_EQ(InnerMessage(ErrorOf([&] { Validater.ValidateExpression(missing); }).Text),
              "Invalid expression nope found, the referenced parameter does not exist");
}

TEST_F(ValidaterBlockTest, CursorsAndStatementsBindToTheirDeclarations) {
    TWDBExprTokenPtr block(Block(nullptr, u"", {Node(tk::CursorStatementName, 0, u"s1")}));
    TWDBExprToken* declare = Add(block->Item(0), Node(tk::PSMStatement, psm::Declare));
    TWDBExprToken* cursor =
        Add(Add(declare, Node(tk::List, 0)), Node(tk::CursorDeclaration, 0, u"c1"));
    Add(cursor, nullptr);
    // `s2` appears in no list of declared names, only as item 1 of the cursor. Resolving it below
    // shows that the search also looks inside cursor declarations.
    TWDBExprToken* cursorStatement = Add(cursor, Node(tk::CursorStatementName, 0, u"s2"));

    TWDBExprToken* c = Add(Statements(block.get()), Node(tk::CursorName, 0, u"C1"));
    TWDBExprToken* s1 = Add(Statements(block.get()), Node(tk::StatementName, 0, u"s1"));
    TWDBExprToken* s2 = Add(Statements(block.get()), Node(tk::StatementName, 0, u"s2"));
    TWDBExprToken* none = Add(Statements(block.get()), Node(tk::CursorName, 0, u"c9"));
    EXPECT_EQ(Validater.ResolveCursor(c), cursor);
    EXPECT_EQ(Validater.ResolveStatement(s1)->Kind(), tk::CursorStatementName);
    EXPECT_EQ(Validater.ResolveStatement(s2), cursorStatement);
    EXPECT_EQ(InnerMessage(ErrorOf([&] { Validater.ResolveCursor(none); }).Text),
              "Invalid expression c9 found, the referenced cursor does not exist");
}

TEST_F(ValidaterBlockTest, LabelsBindLoopsAndBlocks) {
    TWDBExprTokenPtr block(Block(nullptr, u"outer", {}));
    TWDBExprToken* loop = Add(Statements(block.get()), Node(tk::PSMStatement, psm::While, u"w"));
    Add(loop, Node(tk::Constant, 0));
    // The loop has its condition at item 0 and its body at item 1. The body is a block too, but
    // none of the lookups below may stop at it.
    TWDBExprToken* body = Add(loop, Node(tk::Block, 0));
    Add(body, Node(tk::StatementList, 0));
    TWDBExprToken* list = Add(body, Node(tk::StatementList, 0));
    TWDBExprToken* leave = Add(list, Node(tk::PSMStatement, psm::Leave));
    TWDBExprToken* iterate = Add(list, Node(tk::PSMStatement, psm::Iterate));
    TWDBExprToken* retry = Add(list, Node(tk::PSMStatement, psm::Retry));

    EXPECT_EQ(Validater.ResolveLabel(leave, u""), loop);
    EXPECT_EQ(Validater.ResolveLabel(iterate, u"W"), loop);
    EXPECT_EQ(Validater.ResolveLabel(leave, u"outer"), block.get());
    // RETRY passes over the enclosing loop and binds to the block around it, where LEAVE, called
    // with the same arguments, stops at the loop.
    EXPECT_EQ(Validater.ResolveLabel(retry, u""), block.get());
    EXPECT_NE(ErrorOf([&] {
                  // LEAVE could bind to `outer` above, but ITERATE needs a loop, so the same label
                  // is an error here.
                  Validater.ResolveLabel(iterate, u"outer");
              }).Text.find("ITERATE not allowed in non-looping statement block"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] {
                  Validater.ResolveLabel(leave, u"zz");
              }).Text.find("the referenced label does not exist"),
              std::string::npos);
    // This node has no parent, so the outward walk finds neither a loop nor a block.
    TWDBExprTokenPtr alone(Node(tk::PSMStatement, psm::Leave));
    EXPECT_NE(ErrorOf([&] {
                  Validater.ResolveLabel(alone.get(), u"");
              }).Text.find("ITERATE or LEAVE not allowed outside of block"),
              std::string::npos);
}

}  // namespace
}  // namespace wrendb::test
