// Expressions parsed, validated and evaluated end to end, each with its expected result type
// and value with StandardNullBehavior on and off (tests/wdb_expr_evaluator_corpus.inc).
//
// The expressions run over the test catalog's table t, whose columns hold one row:
//   a 2, big 5000000000, f 1.5, dec 12.34, b 'abc', c 'ab  ', d 2024-03-05, tm 13:14:15.678,
//   ts 2024-03-05 13:14:15.678, dy 3 days, ym 1-06; s (SMALLINT), name (VARCHAR) and Active
//   (BOOLEAN) are NULL.

#include <functional>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb::test {
namespace {

struct TCorpusCase {
    const char* Text;
    const char* Type;  // the result's data type name; "" when an error is expected
    const char* On;    // value text, "NULL", or "#<code> <message>" for an error
    const char* Off;
};

constexpr TCorpusCase kCases[] = {
#define E(text, type, on, off) {text, type, on, off},
#include "engines/wrendb/sql/tests/wdb_expr_evaluator_corpus.inc"
#undef E
};

// The row of table t.
void FillColumn(TWDBExprToken& node, TWDBValue& value) {
    const std::u16string& name = node.Name();
    if (name == u"a") {
        value.SetAsInteger(2);
    } else if (name == u"big") {
        value.SetAsLargeInt(5000000000);
    } else if (name == u"f") {
        value.SetAsFloat(1.5);
    } else if (name == u"dec") {
        value.SetAsDecimal(123400);
    } else if (name == u"b") {
        value.SetAsString(u"abc");
    } else if (name == u"c") {
        value.SetAsString(u"ab");
    } else if (name == u"d") {
        value.SetAsString(u"2024-03-05");
    } else if (name == u"tm") {
        value.SetAsString(u"13:14:15.678");
    } else if (name == u"ts") {
        value.SetAsString(u"2024-03-05 13:14:15.678");
    } else if (name == u"dy") {
        value.SetAsString(u"3");
    } else if (name == u"ym") {
        value.SetAsString(u"1-06");
    } else {
        value.SetNull(true);
    }
}

void BindColumns(TWDBExprEvaluator& evaluator, TWDBExprToken* node) {
    if (node == nullptr) {
        return;
    }
    if (node->Kind() == tk::ColumnReference) {
        evaluator.BindTokenValue(node);
        FillColumn(*node, *TWDBExprEvaluator::TokenValue(node));
    }
    BindColumns(evaluator, node->Left());
    BindColumns(evaluator, node->Right());
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        BindColumns(evaluator, node->Item(i));
    }
}

struct TOutcome {
    std::string Type;
    std::string Value;
};

TOutcome Evaluate(const char* text, bool standardNulls) {
    TValidaterFixture fixture(standardNulls);
    TOutcome outcome;
    try {
        auto expr = fixture.Expression(text);
        TWDBExprEvaluator evaluator(kCharSetUnicode, standardNulls);
        TWDBExprToken* root = expr->Token();
        BindColumns(evaluator, root);
        evaluator.Evaluate(root);
        const TWDBValue& value = *TWDBExprEvaluator::TokenValue(root);
        outcome.Type = U8(GetDataTypeName(value.DataType(), value.SubType()));
        outcome.Value = value.IsNull() ? "NULL" : U8(value.GetAsString());
    } catch (const EWDBException& e) {
        outcome.Value = "#" + std::to_string(e.ErrorCode()) + " " + U8(e.ErrorText());
    }
    return outcome;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
        }
        quoted += ch;
    }
    return quoted + "\"";
}

TEST(ExprEvaluatorCorpusTest, EveryExpressionEvaluatesAsExpected) {
    EXPECT_GE(std::size(kCases), 400u);
    for (const TCorpusCase& c : kCases) {
        const TOutcome on = Evaluate(c.Text, true);
        const TOutcome off = Evaluate(c.Text, false);
        const bool error = on.Type.empty();
        EXPECT_TRUE(on.Type == c.Type && on.Value == c.On && off.Value == c.Off &&
                    (error || off.Type == c.Type))
            << "E(" << Quoted(c.Text) << ", " << Quoted(on.Type) << ", " << Quoted(on.Value) << ", "
            << Quoted(off.Value) << ")";
    }
}

// The deepest operator chains the parser takes evaluate without exhausting the stack (the
// handlers recurse once per operator).
TEST(ExprEvaluatorCorpusTest, DeepOperatorChainsEvaluate) {
    std::string chain = "a";
    for (int i = 0; i < 1990; ++i) {
        chain += i % 2 == 0 ? " + a" : " * 1";
    }
    const TOutcome sum = Evaluate(("(" + chain + ") > 1 AND (" + chain + ") < 1993").c_str(), true);
    EXPECT_EQ(sum.Value, "TRUE");
    EXPECT_EQ(Evaluate(chain.c_str(), false).Value, "1992");
}

}  // namespace
}  // namespace wrendb::test
