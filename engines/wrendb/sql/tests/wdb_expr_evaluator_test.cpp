// The expression evaluator on hand-built trees: operators, predicates, NULL rules in both
// modes, CAST with format options and the scalar functions, with the overflow mends.

#include "engines/wrendb/sql/wdb_expr_evaluator.h"

#include <initializer_list>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/tests/sql_test_support.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb::test {
namespace {

using T = TWDBDataType;

// Builders of typed nodes, as the validator leaves them.
TWDBExprToken* Typed(TWDBExprToken* node, T type, int32_t subType = 0, int32_t length = 0,
                     int32_t scale = 0) {
    // Sets the type, subtype, length and scale on the node passed in and returns that same node,
    // so builder calls can be nested inside one expression.
    node->SetLiteralType(static_cast<int32_t>(type), subType, length);
    node->SetScale(scale);
    return node;
}
// The constant keeps its value as text, and the text is converted to the given type only when the
// evaluator binds it. A malformed text such as "1x" therefore builds without complaint and raises
// during Evaluate. The length is left at 0.
TWDBExprToken* C(T type, std::string_view text, int32_t subType = 0, int32_t scale = 0) {
    auto* node = new TWDBExprToken(tk::Constant, 0);
    node->SetText(U16(text));
    return Typed(node, type, subType, 0, scale);
}
// A typed node that nobody fills: its holder stays NULL (a column of a NULL row).
TWDBExprToken* N(T type, int32_t subType = 0) {
    return Typed(new TWDBExprToken(tk::ColumnReference, 0), type, subType);
}
// Unlike N, this NULL gets no literal type. The difference shows with standard nulls off: a typed
// NULL takes part in arithmetic as zero, while this one still makes the result NULL.
TWDBExprToken* NullConstant() {
    auto* node = new TWDBExprToken(tk::Constant, 0);
    node->SetText(u"NULL");
    return node;
}
// The type, subtype and scale describe the result, not the operands, so the same operands can be
// evaluated into different result types. The node kind follows from the code: Negate and Not make
// a unary node, other codes a binary one.
TWDBExprToken* B(uint16_t code, T type, TWDBExprToken* left, TWDBExprToken* right,
                 int32_t subType = 0, int32_t scale = 0) {
    auto* node = new TWDBExprToken(
        code == op::Negate || code == op::Not ? tk::UnaryOperator : tk::BinaryOperator, code);
    node->SetLeft(left);
    node->SetRight(right);
    return Typed(node, type, subType, 0, scale);
}
// Pass only Negate or Not here. Another code would make a binary node in B, with a null right
// operand.
TWDBExprToken* U(uint16_t code, T type, TWDBExprToken* operand, int32_t subType = 0) {
    return B(code, type, operand, nullptr, subType);
}
// Items are added in list order, and that order is the argument position the evaluator reads. The
// node and its items form one tree, which is freed through its root.
TWDBExprToken* Node(uint8_t kind, uint16_t code, T type,
                    std::initializer_list<TWDBExprToken*> items, int32_t subType = 0,
                    int32_t length = 0, int32_t scale = 0) {
    auto* node = new TWDBExprToken(kind, code);
    for (TWDBExprToken* item : items) {
        node->AddItem(item);
    }
    return Typed(node, type, subType, length, scale);
}
TWDBExprToken* F(uint16_t id, T type, std::initializer_list<TWDBExprToken*> items,
                 int32_t subType = 0, int32_t length = 0, int32_t scale = 0) {
    return Node(tk::FunctionCall, id, type, items, subType, length, scale);
}
TWDBExprToken* P(uint16_t code, std::initializer_list<TWDBExprToken*> items) {
    return Node(tk::Predicate, code, T::Boolean, items);
}
TWDBExprToken* I(std::string_view text) {
    return C(T::Integer, text);
}
// Decimal constants carry scale 4, so one step is 0.0001. The rounding cases below depend on that
// step.
TWDBExprToken* Dec(std::string_view text) {
    return C(T::Decimal, text, 0, 4);
}
TWDBExprToken* S(std::string_view text) {
    return C(T::Char, text);
}
TWDBExprToken* Bool(bool value) {
    return C(T::Boolean, value ? "TRUE" : "FALSE");
}

// Text stays empty for a NULL and for a value of Unknown type, so check IsNull before reading an
// empty Text as an empty string.
struct TResult {
    bool IsNull = false;
    std::string Text;
    T Type = T::Unknown;
};

// Takes ownership of the tree and frees it on return, also when Evaluate throws, so a tree can be
// passed in once only. The outcome is copied into TResult because the value is reached through the
// tree, which does not outlive the call.
TResult EvalTree(TWDBExprToken* tree, bool standardNulls, int32_t charSet = kCharSetUnicode) {
    TWDBExprTokenPtr owner(tree);
    TWDBExprEvaluator evaluator(charSet, standardNulls);
    evaluator.Evaluate(tree);
    const TWDBValue& value = *TWDBExprEvaluator::TokenValue(tree);
    TResult result;
    result.IsNull = value.IsNull();
    result.Type = value.DataType();
    // A row value has type Unknown and no text to read, so for it only the NULL flag is reported.
    if (!result.IsNull && result.Type != T::Unknown) {
        result.Text = U8(value.GetAsString());
    }
    return result;
}

// The engine error a tree raises; code 0 when it evaluates.
std::pair<int32_t, std::string> EvalError(TWDBExprToken* tree, bool standardNulls = true) {
    // Only the engine's own exception is turned into a result. Another exception type passes
    // through and fails the running test. Like EvalTree, this consumes the tree.
    try {
        EvalTree(tree, standardNulls);
    } catch (const EWDBException& e) {
        return {e.ErrorCode(), U8(e.ErrorText())};
    }
    return {0, {}};
}

// The word NULL as the expected text stands for the NULL flag, so a character value spelled NULL
// cannot be expected through this helper. The tree is consumed.
void ExpectValue(TWDBExprToken* tree, bool standardNulls, std::string_view expected) {
    const TResult result = EvalTree(tree, standardNulls);
    if (expected == "NULL") {
        EXPECT_TRUE(result.IsNull) << result.Text;
    } else {
        EXPECT_FALSE(result.IsNull);
        EXPECT_EQ(result.Text, expected);
    }
}

TEST(ExprEvaluatorTest, IntegerModKeepsTheDividendSign) {
    // The remainder takes the sign of the left operand: 7 mod -2 is 1 and -7 mod 2 is -1. The
    // smallest BigInt mod -1 needs care, because its quotient 9223372036854775808 does not fit in
    // 64 bits although the remainder is simply 0.
    ExpectValue(B(op::Mod, T::Integer, I("7"), I("-2")), true, "1");
    ExpectValue(B(op::Mod, T::Integer, I("-7"), I("2")), true, "-1");
    ExpectValue(B(op::Mod, T::BigInt, C(T::BigInt, "-9223372036854775808"), I("-1")), true, "0");
    for (bool standard : {true, false}) {
        ExpectValue(B(op::Mod, T::Integer, I("7"), I("0")), standard, "NULL");
    }
}

TEST(ExprEvaluatorTest, DecimalProductsRoundHalfToEven) {
    // The exact product 1.0001 * 0.5 is 0.50005, a tie at the fourth decimal, and it goes to the
    // even neighbour 0.5000, printed without trailing zeros. The next product, 0.50015, is a tie
    // as well and goes up to the even 0.5002. The negative case mirrors it.
    ExpectValue(B(op::Multiply, T::Decimal, Dec("1.0001"), Dec("0.5"), 0, 4), true, "0.5");
    ExpectValue(B(op::Multiply, T::Decimal, Dec("1.0003"), Dec("0.5"), 0, 4), true, "0.5002");
    ExpectValue(B(op::Multiply, T::Decimal, Dec("-1.0003"), Dec("0.5"), 0, 4), true, "-0.5002");
    ExpectValue(B(op::Add, T::Decimal, Dec("1.5"), I("2"), 0, 4), true, "3.5");
    ExpectValue(B(op::Subtract, T::Decimal, I("2"), Dec("0.25"), 0, 4), true, "1.75");
    ExpectValue(B(op::Divide, T::Decimal, Dec("1"), Dec("3"), 0, 4), true, "0.3333");
    ExpectValue(B(op::Divide, T::Decimal, I("2"), Dec("3"), 0, 4), true, "0.6667");
    // Quotients break ties the same way: 0.0001 / 2 is 0.00005 and goes to the even 0.0000, while
    // 0.0003 / 2 is 0.00015 and goes to 0.0002.
    ExpectValue(B(op::Divide, T::Decimal, Dec("0.0001"), I("2"), 0, 4), true, "0");
    ExpectValue(B(op::Divide, T::Decimal, Dec("0.0003"), I("2"), 0, 4), true, "0.0002");
}

TEST(ExprEvaluatorTest, DivisionByZeroIsNullInBothModes) {
    // Integer, Float and Decimal division share this rule, so a Float division gives NULL and not
    // an infinity. Intervals differ: dividing one by zero raises an error.
    for (bool standard : {true, false}) {
        ExpectValue(B(op::Divide, T::Integer, I("10"), I("0")), standard, "NULL");
        ExpectValue(B(op::Divide, T::Float, C(T::Float, "1.5"), C(T::Float, "0")), standard,
                    "NULL");
        ExpectValue(B(op::Divide, T::Decimal, Dec("1"), Dec("0"), 0, 4), standard, "NULL");
    }
    // The result type decides how the quotient is made whole.
    ExpectValue(B(op::Divide, T::Integer, I("7"), I("2")), true, "3");
    ExpectValue(B(op::Divide, T::Float, I("7"), I("2")), true, "3.5");
}

TEST(ExprEvaluatorTest, IntegerOverflowRaisesInsteadOfWrapping) {
    // The message quotes the exact sum, 2147483648, and not a wrapped -2147483648, so the result
    // must be known in a wider form before the range check fails.
    const std::string range32 =
        "An error occurred with the value 2147483648 (The value is out of the range of "
        "permissible values for the Integer type)";
    EXPECT_EQ(EvalError(B(op::Add, T::Integer, I("2147483647"), I("1"))),
              std::make_pair(kErrorValue, range32));
    EXPECT_EQ(EvalError(B(op::Subtract, T::Integer, I("-2147483647"), I("2"))).first, kErrorValue);
    // 65536 * 65536 is 2^32, whose low 32 bits are all zero. A wrapped result would be a plausible
    // 0, so the error is the only sign of the overflow.
    EXPECT_EQ(EvalError(B(op::Multiply, T::Integer, I("65536"), I("65536"))).first, kErrorValue);
    // The true sum is one above the largest 64-bit integer, yet the message still has to name it
    // exactly. A 64-bit variable cannot hold the number that is reported here.
    EXPECT_EQ(EvalError(B(op::Add, T::BigInt, C(T::BigInt, "9223372036854775807"), I("1"))),
              std::make_pair(kErrorValue,
                             std::string("An error occurred with the value 9223372036854775808 "
                                         "(The value is out of the range of permissible values "
                                         "for the BigInt type)")));
    EXPECT_EQ(EvalError(B(op::Multiply, T::BigInt, C(T::BigInt, "4294967296"),
                          C(T::BigInt, "4294967296")))
                  .first,
              kErrorValue);
    // The negative range reaches one further than the positive one, so negating the smallest value
    // overflows: 2147483648 is one above the Integer limit and 32768 one above the SmallInt limit.
    // Abs has the same edge.
    EXPECT_EQ(EvalError(U(op::Negate, T::Integer, I("-2147483648"))).first, kErrorValue);
    EXPECT_EQ(EvalError(U(op::Negate, T::SmallInt, C(T::SmallInt, "-32768"))).first, kErrorValue);
    EXPECT_EQ(EvalError(F(fn::Abs, T::Integer, {I("-2147483648")})).first, kErrorValue);
    EXPECT_EQ(EvalError(F(fn::Abs, T::BigInt, {C(T::BigInt, "-9223372036854775808")})).first,
              kErrorValue);
    // Results that fit are exact.
    ExpectValue(B(op::Add, T::Integer, I("2147483646"), I("1")), true, "2147483647");
    // 3037000499 is the largest whole number whose square fits in BigInt, so this product comes
    // close to the limit without crossing it.
    ExpectValue(B(op::Multiply, T::BigInt, C(T::BigInt, "3037000499"), C(T::BigInt, "3037000499")),
                true, "9223372030926249001");
    ExpectValue(U(op::Negate, T::Integer, I("-2147483647")), true, "2147483647");
    ExpectValue(F(fn::Abs, T::SmallInt, {C(T::SmallInt, "-32767")}), true, "32767");
}

// Integer + - * at the edges of both widths, with mixed widths, NULLs in both modes and the
// neighbouring numeric types: the value and type made, or the error raised.
TEST(ExprEvaluatorTest, IntegerArithmeticEdges) {
    // These two helpers shorten the table: one makes a BigInt constant, the other builds the full
    // range error text from the value and the type name.
    auto big = [](std::string_view text) { return C(T::BigInt, text); };
    auto range = [](std::string_view value, std::string_view type) {
        return "An error occurred with the value " + std::string(value) +
               " (The value is out of the range of permissible values for the " +
               std::string(type) + " type)";
    };
    // The trees are built together with the table and are handed over one by one in the loop. The
    // evaluation of a row frees its tree, so a row can be used once.
    struct TCase {
        TWDBExprToken* Tree;
        bool Standard;
        std::string Expected;  // the value's text, "NULL", or the error text
        T Type;                // the value's type; Unknown for an error
    };
    // Several products land exactly on a limit: -2147483648 * 4294967296 is -2^63, the smallest
    // BigInt, and -65536 * 32768 is -2^31, the smallest Integer. Both must pass, while one step
    // further must raise. Two SmallInts that add up to 32768 also pass, because the result type is
    // Integer and not the type of the operands.
    const TCase cases[] = {
        {B(op::Add, T::BigInt, big("9223372036854775806"), I("1")), true, "9223372036854775807",
         T::BigInt},
        {B(op::Subtract, T::BigInt, big("-9223372036854775807"), I("1")), true,
         "-9223372036854775808", T::BigInt},
        {B(op::Multiply, T::BigInt, I("-2147483648"), big("4294967296")), true,
         "-9223372036854775808", T::BigInt},
        {B(op::Subtract, T::BigInt, big("-9223372036854775808"), I("1")), true,
         range("-9223372036854775809", "BigInt"), T::Unknown},
        {B(op::Multiply, T::BigInt, big("-9223372036854775808"), I("-1")), true,
         range("9223372036854775808", "BigInt"), T::Unknown},
        {B(op::Multiply, T::Integer, I("-65536"), I("32768")), true, "-2147483648", T::Integer},
        {B(op::Subtract, T::Integer, I("-2147483648"), I("1")), true,
         range("-2147483649", "Integer"), T::Unknown},
        {B(op::Add, T::Integer, C(T::SmallInt, "32767"), C(T::SmallInt, "1")), true, "32768",
         T::Integer},
        {B(op::Add, T::Decimal, I("2147483647"), Dec("0.5"), 0, 4), true, "2147483647.5",
         T::Decimal},
        {B(op::Multiply, T::Float, big("3"), C(T::Float, "0.5")), true, "1.5", T::Float},
        {B(op::Add, T::BigInt, N(T::BigInt), I("1")), true, "NULL", T::BigInt},
        {B(op::Multiply, T::Integer, I("7"), N(T::Integer)), true, "NULL", T::Integer},
        // Off: a typed NULL takes part as zero, an untyped one still makes NULL.
        {B(op::Add, T::BigInt, N(T::BigInt), I("1")), false, "1", T::BigInt},
        {B(op::Multiply, T::Integer, I("7"), N(T::Integer)), false, "0", T::Integer},
        {B(op::Add, T::Integer, NullConstant(), I("1")), false, "NULL", T::Integer},
    };
    for (const TCase& c : cases) {
        // An Unknown type marks a row that must raise. EvalError has consumed the tree by then, so
        // the loop has to go on to the next row without evaluating it again.
        if (c.Type == T::Unknown) {
            EXPECT_EQ(EvalError(c.Tree, c.Standard), std::make_pair(kErrorValue, c.Expected));
            continue;
        }
        const TResult result = EvalTree(c.Tree, c.Standard);
        // The type is compared before the NULL check, so a NULL result must carry the declared
        // result type too.
        EXPECT_EQ(result.Type, c.Type) << c.Expected;
        if (c.Expected == "NULL") {
            EXPECT_TRUE(result.IsNull) << c.Expected;
        } else {
            EXPECT_FALSE(result.IsNull) << c.Expected;
            EXPECT_EQ(result.Text, c.Expected);
        }
    }
    // A 64-bit operand into a 32-bit result is range-checked by the store.
    EXPECT_EQ(EvalError(B(op::Add, T::Integer, big("2147483647"), I("1"))).first, kErrorValue);
}

TEST(ExprEvaluatorTest, ThreeValuedLogicWithStandardNulls) {
    // A fresh node per call is needed because the tree it is put into will free it.
    auto nullBool = [] { return N(T::Boolean); };
    // With standard nulls, NULL gives way only where the other operand decides alone: FALSE
    // decides AND, TRUE decides OR. In the other cases the answer stays NULL, whichever side the
    // NULL is on.
    ExpectValue(B(op::And, T::Boolean, nullBool(), Bool(false)), true, "FALSE");
    ExpectValue(B(op::And, T::Boolean, nullBool(), Bool(true)), true, "NULL");
    ExpectValue(B(op::Or, T::Boolean, nullBool(), Bool(true)), true, "TRUE");
    ExpectValue(B(op::Or, T::Boolean, nullBool(), Bool(false)), true, "NULL");
    ExpectValue(B(op::And, T::Boolean, Bool(true), nullBool()), true, "NULL");
    ExpectValue(B(op::Or, T::Boolean, Bool(false), nullBool()), true, "NULL");
    ExpectValue(U(op::Not, T::Boolean, nullBool()), true, "NULL");
    // Off: NULL takes part as false.
    ExpectValue(B(op::And, T::Boolean, nullBool(), Bool(true)), false, "TRUE");
    // Operand order matters for AND in this mode: NULL AND TRUE just above gives TRUE, while TRUE
    // AND NULL here gives FALSE. Keep both orders covered when changing the operator.
    ExpectValue(B(op::And, T::Boolean, Bool(true), nullBool()), false, "FALSE");
    ExpectValue(B(op::Or, T::Boolean, nullBool(), Bool(false)), false, "FALSE");
    ExpectValue(U(op::Not, T::Boolean, nullBool()), false, "TRUE");
}

TEST(ExprEvaluatorTest, AndOrSkipTheRightOperandWhenDecided) {
    // The right operand would raise (overflow) if it were evaluated.
    auto raising = [] {
        // The overflowing sum is wrapped in a comparison so that it can stand as a Boolean operand
        // of AND and OR.
        return B(op::Equal, T::Boolean, B(op::Add, T::Integer, I("2147483647"), I("1")), I("0"));
    };
    ExpectValue(B(op::And, T::Boolean, Bool(false), raising()), true, "FALSE");
    ExpectValue(B(op::Or, T::Boolean, Bool(true), raising()), true, "TRUE");
    // This is the control case. TRUE does not decide AND, so the right operand is evaluated and
    // raises, which shows that the two results above come from skipping it.
    EXPECT_EQ(EvalError(B(op::And, T::Boolean, Bool(true), raising())).first, kErrorValue);
}

TEST(ExprEvaluatorTest, ComparisonsFollowTheNullMode) {
    // With standard nulls a comparison with NULL gives NULL. With them off, two typed NULLs
    // compare as equal, and a NULL Integer sorts below 1.
    ExpectValue(B(op::Equal, T::Boolean, N(T::Integer), N(T::Integer)), true, "NULL");
    ExpectValue(B(op::Equal, T::Boolean, N(T::Integer), N(T::Integer)), false, "TRUE");
    ExpectValue(B(op::Less, T::Boolean, N(T::Integer), I("1")), false, "TRUE");
    ExpectValue(B(op::GreaterOrEqual, T::Boolean, I("2"), I("2")), true, "TRUE");
    // Trailing spaces do not count when texts are compared, so "abc" and "abc  " are equal. In the
    // next case the first differing character decides, not the length: "b" is greater than "abc".
    ExpectValue(B(op::NotEqual, T::Boolean, S("abc"), S("abc  ")), true, "FALSE");
    ExpectValue(B(op::Greater, T::Boolean, S("b"), S("abc")), true, "TRUE");
    ExpectValue(B(op::LessOrEqual, T::Boolean, Dec("1.5"), I("2")), true, "TRUE");
}

TEST(ExprEvaluatorTest, InAndNotInLists) {
    // Puts the constant 2 in front of the given list, since item 0 of the predicate is the value
    // looked for. The node is filled by hand because Node takes an initializer_list and the joined
    // items are in a vector.
    auto in = [](uint16_t code, std::initializer_list<TWDBExprToken*> list) {
        std::vector<TWDBExprToken*> items{I("2")};
        items.insert(items.end(), list);
        auto* node = new TWDBExprToken(tk::Predicate, code);
        for (auto* item : items) {
            node->AddItem(item);
        }
        return Typed(node, T::Boolean);
    };
    // These results do not depend on the NULL mode. A NULL in the list is no match and does not
    // make the answer NULL: 2 IN (1, NULL) is FALSE and 2 NOT IN (1, NULL) is TRUE. A list with
    // nothing but NULLs gives FALSE for NOT IN as well.
    for (bool standard : {true, false}) {
        SCOPED_TRACE(standard);
        ExpectValue(in(pr::In, {I("1"), N(T::Integer)}), standard, "FALSE");
        ExpectValue(in(pr::In, {I("1"), I("2")}), standard, "TRUE");
        ExpectValue(in(pr::NotIn, {N(T::Integer), N(T::Integer)}), standard, "FALSE");
        ExpectValue(in(pr::NotIn, {I("1"), N(T::Integer)}), standard, "TRUE");
        ExpectValue(in(pr::NotIn, {I("2"), N(T::Integer)}), standard, "FALSE");
    }
    // A NULL as the value looked for, in contrast to a NULL in the list, makes the whole predicate
    // NULL with standard nulls.
    ExpectValue(P(pr::In, {N(T::Integer), I("1")}), true, "NULL");
    // The scan ends at the first match: the raising item after it is never evaluated.
    ExpectValue(in(pr::In, {I("2"), B(op::Add, T::Integer, I("2147483647"), I("1"))}), true,
                "TRUE");
}

TEST(ExprEvaluatorTest, BetweenLikeAndIsNull) {
    // The items are the tested value, the lower bound and the upper bound, in that order.
    ExpectValue(P(pr::Between, {I("2"), I("1"), I("3")}), true, "TRUE");
    ExpectValue(P(pr::NotBetween, {I("2"), I("1"), I("3")}), true, "FALSE");
    // A NULL lower bound makes the answer NULL with standard nulls, even though 2 is within the
    // upper bound. With them off, the next case, the same bound does not exclude 2 and the answer
    // is TRUE.
    ExpectValue(P(pr::Between, {I("2"), N(T::Integer), I("3")}), true, "NULL");
    ExpectValue(P(pr::Between, {I("2"), N(T::Integer), I("3")}), false, "TRUE");
    ExpectValue(P(pr::Like, {S("abcdef"), S("a%f")}), true, "TRUE");
    ExpectValue(P(pr::Like, {S("abc"), S("a_c")}), true, "TRUE");
    // An underscore stands for exactly one character, so "a_" covers two characters and does not
    // match the three of "abc".
    ExpectValue(P(pr::NotLike, {S("abc"), S("a_")}), true, "TRUE");
    // The third item is the escape character. After it the percent sign is an ordinary character,
    // so the pattern matches "a%c" and, in the next case, not "abc".
    ExpectValue(P(pr::Like, {S("a%c"), S("a!%c"), S("!")}), true, "TRUE");
    ExpectValue(P(pr::Like, {S("abc"), S("a!%c"), S("!")}), true, "FALSE");
    // An empty escape text matches as if there were none.
    ExpectValue(P(pr::Like, {S("abbc"), S("a%c"), S("")}), true, "TRUE");
    ExpectValue(P(pr::Like, {N(T::Char), S("%")}), true, "NULL");
    // IS NULL answers TRUE or FALSE here and not NULL, even for a NULL operand with standard nulls
    // on.
    ExpectValue(P(pr::IsNull, {N(T::Char), NullConstant()}), true, "TRUE");
    ExpectValue(P(pr::IsNotNull, {N(T::Char), NullConstant()}), true, "FALSE");
    ExpectValue(P(pr::IsNull, {I("1"), NullConstant()}), false, "FALSE");
}

TEST(ExprEvaluatorTest, RowValueIsNullOnlyWithStandardNulls) {
    // One NULL among three fields is enough to make the row NULL with standard nulls. With them
    // off the row counts as not NULL although it still holds that field.
    auto row = [] { return Node(tk::RowValue, 0, T::Unknown, {I("1"), N(T::Integer), I("3")}); };
    EXPECT_TRUE(EvalTree(row(), true).IsNull);
    EXPECT_FALSE(EvalTree(row(), false).IsNull);
}

TEST(ExprEvaluatorTest, TextAndBytesConcatenation) {
    // Add with a Char or Byte result joins its operands. A number is turned into text first, so
    // "n" and 12 give "n12". With standard nulls off, a NULL text joins as an empty one.
    ExpectValue(B(op::Add, T::Char, S("ab"), S("cd")), true, "abcd");
    ExpectValue(B(op::Add, T::Char, S("n"), I("12")), true, "n12");
    ExpectValue(B(op::Add, T::Char, N(T::Char), S("cd")), true, "NULL");
    ExpectValue(B(op::Add, T::Char, N(T::Char), S("cd")), false, "cd");
    // Byte constants are written as pairs of hexadecimal digits, so two bytes followed by one byte
    // give three.
    ExpectValue(B(op::Add, T::Byte, C(T::Byte, "0A0B"), C(T::Byte, "FF")), true, "0A0BFF");
}

TEST(ExprEvaluatorTest, DateTimeAndIntervalArithmetic) {
    // For intervals the subtype is a set of field flags joined with a bitwise or. It decides how
    // the text of a constant is read and how the result is printed.
    const int32_t day = kIntervalDay;
    const int32_t dayToHour = kIntervalDay | kIntervalHour;
    const int32_t hour = kIntervalHour;
    ExpectValue(B(op::Multiply, T::DayTimeInterval, C(T::DayTimeInterval, "3", day), I("2"), day),
                true, "6");
    // One day and 12 hours are 36 hours. Doubled they make 72 hours, which carry over into 3 days
    // and 0 hours.
    ExpectValue(B(op::Multiply, T::DayTimeInterval, C(T::DayTimeInterval, "1 12", dayToHour),
                  I("2"), dayToHour),
                true, "3 0");
    // Here a zero divisor raises an error that names the interval, unlike numeric division, which
    // gives NULL.
    EXPECT_EQ(
        EvalError(B(op::Divide, T::DayTimeInterval, C(T::DayTimeInterval, "3", day), I("0"), day)),
        std::make_pair(kErrorValue, std::string("An error occurred with the value 3 "
                                                "(Division by zero)")));
    // A Time wraps at midnight: 23:30 plus one hour is 00:30, with no error and no carried day.
    ExpectValue(B(op::Add, T::Time, C(T::Time, "23:30"), C(T::DayTimeInterval, "1", hour)), true,
                "00:30");
    // Adding a month keeps the day where it can and otherwise takes the last day of the target
    // month. February 2024 has 29 days, so January 31 becomes February 29.
    ExpectValue(
        B(op::Add, T::Date, C(T::Date, "2024-01-31"), C(T::YearMonthInterval, "1", kIntervalMonth)),
        true, "2024-02-29");
    // The Date operand becomes a Timestamp because the node's result type says so, which is why
    // the printed text gains the time 00:00.
    ExpectValue(B(op::Add, T::Timestamp, C(T::Date, "2024-01-31"), C(T::DayTimeInterval, "1", day)),
                true, "2024-02-01 00:00");
    ExpectValue(B(op::Subtract, T::DayTimeInterval, C(T::Date, "2024-03-01"),
                  C(T::Date, "2024-02-01"), day),
                true, "29");
    // Only years and months are counted: 12 * (2024 - 2023) + (3 - 1) is 14. The days are ignored,
    // since only 13 full months lie between January 31, 2023 and March 1, 2024.
    ExpectValue(B(op::IntervalSubtract, T::YearMonthInterval, C(T::Date, "2024-03-01"),
                  C(T::Date, "2023-01-31"), kIntervalMonth),
                true, "14");
    ExpectValue(B(op::Mod, T::YearMonthInterval, C(T::YearMonthInterval, "7", kIntervalMonth),
                  C(T::YearMonthInterval, "3", kIntervalMonth), kIntervalMonth),
                true, "1");
    ExpectValue(U(op::Negate, T::YearMonthInterval, C(T::YearMonthInterval, "7", kIntervalMonth),
                  kIntervalMonth),
                true, "-7");
}

// --- CAST -------------------------------------------------------------------------------------

// CAST(operand AS type [DATE FORMAT d] [TIME FORMAT t [AM LITERAL a PM LITERAL p]]
//      [DECIMAL CHAR c] [BOOLEAN TRUE LITERAL x FALSE LITERAL y]).
struct TCastOptions {
    // A null pointer means that the option was not written in the CAST.
    TWDBExprToken* Date = nullptr;
    TWDBExprToken* Time = nullptr;
    TWDBExprToken* DecimalChar = nullptr;
    TWDBExprToken* Booleans = nullptr;
};
TWDBExprToken* Cast(TWDBExprToken* operand, T type, int32_t length, TCastOptions options = {},
                    int32_t subType = 0) {
    // The evaluator finds the parts of a CAST by position: the operand is item 0, the data type 1,
    // the date format 2, the time format 3, the decimal character 4 and the Boolean literals 5.
    // Absent options are added as null items so that the later ones keep their places.
    auto* node = F(fn::Cast, type, {operand}, subType, length);
    node->AddItem(Typed(new TWDBExprToken(tk::DataType, 0), type, subType, length));
    node->AddItem(options.Date);
    node->AddItem(options.Time);
    node->AddItem(options.DecimalChar);
    node->AddItem(options.Booleans);
    return node;
}
// The order carries the meaning: the text for TRUE comes first, the text for FALSE second.
TWDBExprToken* BooleanLiterals(std::string_view yes, std::string_view no) {
    return Node(tk::List, 0, T::Unknown, {S(yes), S(no)});
}

TEST(ExprEvaluatorTest, CastWithFormatOptions) {
    // When a text is read as a Boolean, the literals match without regard to case.
    for (const char* text : {"Y", "y"}) {
        ExpectValue(Cast(S(text), T::Boolean, 0, {.Booleans = BooleanLiterals("Y", "N")}), true,
                    "TRUE");
    }
    ExpectValue(Cast(S("n"), T::Boolean, 0, {.Booleans = BooleanLiterals("Y", "N")}), true,
                "FALSE");
    ExpectValue(Cast(Bool(false), T::Char, 10, {.Booleans = BooleanLiterals("Y", "N")}), true, "N");
    ExpectValue(Cast(Dec("1234.5"), T::Char, 20, {.DecimalChar = S(",")}), true, "1234,5");
    auto* toDecimal = Cast(S("1234,25"), T::Decimal, 0, {.DecimalChar = S(",")});
    // Cast has no scale parameter, so the scale is set on the finished node. It must happen before
    // ExpectValue, which evaluates and frees the tree.
    toDecimal->SetScale(2);
    ExpectValue(toDecimal, true, "1234.25");
    ExpectValue(Cast(C(T::Date, "2024-03-05"), T::Char, 20, {.Date = S("dd/mm/yyyy")}), true,
                "05/03/2024");
    ExpectValue(Cast(C(T::Date, "2024-03-05"), T::Char, 20), true, "2024-03-05");
    ExpectValue(Cast(S("05/03/2024"), T::Date, 0, {.Date = S("dd/mm/yyyy")}), true, "2024-03-05");
    // The operand is an Integer that has no time part, yet the time format is still checked. Its
    // six components are one too many for the parser, and the error quotes the whole format.
    EXPECT_EQ(
        EvalError(Cast(I("12"), T::Char, 10, {.Time = S("h:m:s:z:n:h")})),
        std::make_pair(kErrorFormatString, std::string("Error in the format string h:m:s:z:n:h "
                                                       "(Too many time components)")));
}

TEST(ExprEvaluatorTest, CastCutsTextToItsLengthWithoutError) {
    // A text longer than the target length is cut silently, for the fixed subtype as well as for
    // the default one.
    ExpectValue(Cast(S("abcdefghij"), T::Char, 4, {}, kSubTypeFixed), true, "abcd");
    ExpectValue(Cast(S("abcdef"), T::Char, 3), true, "abc");
    // Any other holder keeps a text whole beyond the node's declared length.
    auto* concat = B(op::Add, T::Char, S("abc"), S("def"));
    concat->SetLength(3);
    ExpectValue(concat, true, "abcdef");
}

TEST(ExprEvaluatorTest, FormattedCastOfBadTextIsNullNotThePreviousValue) {
    // The operand is a node whose text the test changes between two evaluations.
    TWDBExprTokenPtr tree(Cast(N(T::Char), T::Date, 0, {.Date = S("dd/mm/yyyy")}));
    TWDBExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprToken* operand = tree->Item(0);
    // Nothing has been evaluated yet, so the operand has no value holder. It has to be bound
    // before the test can write a text into it. Being a column reference, it is not overwritten by
    // the evaluation that follows.
    evaluator.BindTokenValue(operand);
    TWDBExprEvaluator::TokenValue(operand)->SetAsString(u"05/03/2024");
    evaluator.Evaluate(tree.get());
    EXPECT_EQ(U8(TWDBExprEvaluator::TokenValue(tree.get())->GetAsString()), "2024-03-05");
    // The result holder still contains 2024-03-05 from the first run. The second run must set it
    // to NULL when the text does not parse, or the old date would pass for the new result.
    TWDBExprEvaluator::TokenValue(operand)->SetAsString(u"not a date");
    evaluator.Evaluate(tree.get());
    EXPECT_TRUE(TWDBExprEvaluator::TokenValue(tree.get())->IsNull());
}

TEST(ExprEvaluatorTest, UnformattedCastConvertsOrRaises) {
    // Without a format option, text that does not convert raises an error, where the formatted
    // cast above gives NULL. A NULL operand stays NULL even with standard nulls off and does not
    // become 0.
    ExpectValue(Cast(S("42"), T::Integer, 0), true, "42");
    ExpectValue(Cast(N(T::Char), T::Integer, 0), false, "NULL");
    EXPECT_EQ(EvalError(Cast(S("4x2"), T::Integer, 0)).first, kErrorValue);
    EXPECT_EQ(EvalError(Cast(C(T::BigInt, "3000000000"), T::Integer, 0)).first, kErrorValue);
}

// --- functions --------------------------------------------------------------------------------

TEST(ExprEvaluatorTest, TextFunctions) {
    struct TCase {
        TWDBExprToken* Tree;
        const char* Expected;
    };
    // Text positions start at 1. Substring treats a start of 0 as 1, and gives an empty text for a
    // negative length or a start past the end. Trim, Occurs, Position and Replace take the text to
    // look for first and the source last. Trim removes repeated copies. Occurs counts without
    // overlap, so "aa" is found twice in "aaaaa". Position is case-sensitive and gives 0 when
    // nothing is found. QuotedStr doubles the quote characters inside the text.
    const TCase cases[] = {
        {F(fn::Substring, T::Char, {S("abcdef"), I("0"), I("2")}), "ab"},
        {F(fn::Substring, T::Char, {S("abcdef"), I("3")}), "cdef"},
        {F(fn::Substring, T::Char, {S("abcdef"), I("2"), I("-1")}), ""},
        {F(fn::Substring, T::Char, {S("abcdef"), I("9"), I("2")}), ""},
        {F(fn::TrimBoth, T::Char, {S("ab"), S("ababxab")}), "x"},
        {F(fn::TrimBoth, T::Char, {S("a"), S("aaxaa")}), "x"},
        {F(fn::TrimLeading, T::Char, {S(" "), S("  x ")}), "x "},
        {F(fn::TrimTrailing, T::Char, {S("ab"), S("abxabab")}), "abx"},
        {F(fn::Left, T::Char, {S("abcdef"), I("2")}), "ab"},
        {F(fn::Left, T::Char, {S("abc"), I("-1")}), ""},
        {F(fn::Right, T::Char, {S("abcdef"), I("2")}), "ef"},
        {F(fn::Right, T::Char, {S("abc"), I("10")}), "abc"},
        {F(fn::Concat, T::Char, {S("ab"), S("cd")}), "abcd"},
        {F(fn::Upper, T::Char, {S("abcä")}), "ABCÄ"},
        {F(fn::Lower, T::Char, {S("ABC")}), "abc"},
        {F(fn::Occurs, T::Integer, {S("aa"), S("aaaaa")}), "2"},
        {F(fn::Position, T::Integer, {S("c"), S("abcabc")}), "3"},
        {F(fn::Position, T::Integer, {S("C"), S("abc")}), "0"},
        {F(fn::Position, T::Integer, {S("c"), N(T::Char)}), "0"},
        {F(fn::Occurs, T::Integer, {S("c"), N(T::Char)}), "0"},
        {F(fn::QuotedStr, T::Char, {S("it's")}), "'it''s'"},
        {F(fn::QuotedStr, T::Char, {S("a\"b"), S("\"")}), "\"a\"\"b\""},
        {F(fn::Repeat, T::Char, {S("ab"), I("3")}), "ababab"},
        {F(fn::Repeat, T::Char, {S("ab"), I("-3")}), ""},
        {F(fn::Replace, T::Char, {S("b"), S("XY"), S("abcabc")}), "aXYcaXYc"},
        {F(fn::Length, T::Integer, {S("abc")}), "3"},
        {F(fn::Length, T::Integer, {C(T::Byte, "0A0B")}), "2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        ExpectValue(c.Tree, true, c.Expected);
    }
    // Length of a NULL text is 0 in both modes, while Concat below follows the mode: NULL with
    // standard nulls, the other operand without them.
    for (bool standard : {true, false}) {
        ExpectValue(F(fn::Length, T::Integer, {N(T::Char)}), standard, "0");
    }
    ExpectValue(F(fn::Concat, T::Char, {S("ab"), N(T::Char)}), true, "NULL");
    ExpectValue(F(fn::Concat, T::Char, {S("ab"), N(T::Char)}), false, "ab");
}

TEST(ExprEvaluatorTest, NumericFunctions) {
    auto fl = [](std::string_view text) { return C(T::Float, text); };
    // Round takes a half away from zero, so 2.5 gives 3 and -2.5 gives -3. This differs from the
    // half-to-even rule for Decimal products. The Decimal form of Round, further down, goes away
    // from zero too.
    ExpectValue(F(fn::Round, T::Float, {fl("2.5")}), true, "3");
    ExpectValue(F(fn::Round, T::Float, {fl("-2.5")}), true, "-3");
    ExpectValue(F(fn::Round, T::Float, {fl("2.345"), I("2")}), true, "2.35");
    // A negative digit count leaves an Integer as it is: 17 does not become 20.
    ExpectValue(F(fn::Round, T::Integer, {I("17"), I("-1")}), true, "17");
    ExpectValue(F(fn::Truncate, T::Float, {fl("2.675"), I("2")}), true, "2.67");
    // Asking for more digits than the scale of 4 holds changes nothing.
    ExpectValue(F(fn::Truncate, T::Decimal, {Dec("2.6789"), I("5")}, 0, 0, 4), true, "2.6789");
    ExpectValue(F(fn::Round, T::Decimal, {Dec("2.675"), I("2")}, 0, 0, 4), true, "2.68");
    ExpectValue(F(fn::Round, T::Decimal, {Dec("-2.5")}, 0, 0, 4), true, "-3");
    // Cot, Log and Acos give NULL for an argument outside their domain, whereas Sqrt of a negative
    // number raises an error. Keep the two behaviours apart when touching these functions.
    ExpectValue(F(fn::Cot, T::Float, {fl("0")}), true, "NULL");
    ExpectValue(F(fn::Log, T::Float, {fl("-1")}), true, "NULL");
    ExpectValue(F(fn::Acos, T::Float, {fl("2")}), true, "NULL");
    EXPECT_EQ(EvalError(F(fn::Sqrt, T::Float, {fl("-1")})).first, kErrorValue);
    ExpectValue(F(fn::Sqrt, T::Float, {fl("16")}), true, "4");
    ExpectValue(F(fn::Power, T::Float, {fl("2"), fl("10")}), true, "1024");
    // The sign is taken from the Float operand before anything is made whole. Cutting -0.5 to an
    // Integer first would give 0.
    ExpectValue(F(fn::Sign, T::Integer, {fl("-0.5")}), true, "-1");
    ExpectValue(F(fn::Ceiling, T::Integer, {fl("2.1")}), true, "3");
    ExpectValue(F(fn::Floor, T::Integer, {fl("-2.1")}), true, "-3");
    ExpectValue(F(fn::Ceiling, T::BigInt, {fl("3000000000.5")}), true, "3000000001");
    // Beyond the Integer result type: raised, not wrapped.
    EXPECT_EQ(EvalError(F(fn::Ceiling, T::Integer, {fl("3000000000.5")})).first, kErrorValue);
    EXPECT_EQ(EvalError(F(fn::Floor, T::BigInt, {fl("1e30")})).first, kErrorValue);
    ExpectValue(F(fn::Abs, T::Decimal, {Dec("-1.25")}, 0, 0, 4), true, "1.25");
    ExpectValue(F(fn::Sqrt, T::Float, {N(T::Float)}), true, "NULL");
    // With standard nulls off the NULL operand counts as zero, so the root is 0 and not NULL.
    ExpectValue(F(fn::Sqrt, T::Float, {N(T::Float)}), false, "0");
}

TEST(ExprEvaluatorTest, RandStaysInItsRange) {
    // With an argument of 3 the result is a whole number from 0 to 2, although its type is Float.
    // A single draw could meet the range by chance, hence the repetition, with a new tree for each
    // draw.
    for (int i = 0; i < 50; ++i) {
        const TResult whole = EvalTree(F(fn::Rand, T::Float, {I("3")}), true);
        EXPECT_TRUE(whole.Text == "0" || whole.Text == "1" || whole.Text == "2") << whole.Text;
    }
    const double fraction = std::stod(EvalTree(F(fn::Rand, T::Float, {}), true).Text);
    EXPECT_GE(fraction, 0.0);
    EXPECT_LT(fraction, 1.0);
}

TEST(ExprEvaluatorTest, ExtractFields) {
    auto ex = [](uint16_t id, TWDBExprToken* operand) { return F(id, T::Integer, {operand}); };
    ExpectValue(ex(fn::ExtractYear, C(T::Date, "2024-03-05")), true, "2024");
    // March 5, 2024 is a Tuesday, so 2 means that the week is numbered from Monday as 1. The day
    // of the year in the next case is 31 + 29 + 5 = 65.
    ExpectValue(ex(fn::ExtractDayOfWeek, C(T::Date, "2024-03-05")), true, "2");
    ExpectValue(ex(fn::ExtractDayOfYear, C(T::Date, "2024-03-05")), true, "65");
    ExpectValue(ex(fn::ExtractWeek, C(T::Date, "2024-01-01")), true, "1");
    ExpectValue(ex(fn::ExtractHour, C(T::Timestamp, "2024-03-05 13:14:15.678")), true, "13");
    ExpectValue(ex(fn::ExtractMSecond, C(T::Time, "13:14:15.678")), true, "678");
    // Extracting from an interval returns the field and not the total: 1 day 2 hours gives hour 2,
    // not 26. In the same way the interval of 2 years and 3 months below gives month 3, not 27.
    ExpectValue(ex(fn::ExtractHour, C(T::DayTimeInterval, "1 02", kIntervalDay | kIntervalHour)),
                true, "2");
    ExpectValue(ex(fn::ExtractDay, C(T::DayTimeInterval, "1 02", kIntervalDay | kIntervalHour)),
                true, "1");
    ExpectValue(ex(fn::ExtractMonth, C(T::YearMonthInterval, "2-03", kIntervalYearToMonth)), true,
                "3");
    ExpectValue(ex(fn::ExtractYear, N(T::Date)), true, "NULL");
}

TEST(ExprEvaluatorTest, ConditionalFunctions) {
    // CASE is built from two parallel lists, conditions and results, matched by position. The
    // helper appends the ELSE condition itself, so callers pass one more result than conditions.
    auto caseOf = [](std::initializer_list<TWDBExprToken*> conditions,
                     std::initializer_list<TWDBExprToken*> results) {
        auto* elseCondition = Bool(true);
        // ELSE is a constant TRUE condition marked by this subkind, so it matches whenever no
        // earlier condition did.
        elseCondition->SetSubKind(lt::CaseElse);
        auto* c = F(fn::CaseConditions, T::Unknown, conditions);
        c->AddItem(elseCondition);
        auto* r = F(fn::CaseResults, T::Unknown, results);
        return F(fn::Case, T::Integer, {c, r});
    };
    ExpectValue(caseOf({Bool(false), Bool(true)}, {I("1"), I("2"), I("3")}), true, "2");
    ExpectValue(caseOf({Bool(false)}, {I("1"), I("3")}), true, "3");
    // A NULL condition does not count as true, so the search moves on to ELSE, whose result
    // happens to be NULL here. IF treats a NULL condition the same way and takes its last item.
    ExpectValue(caseOf({N(T::Boolean)}, {I("1"), N(T::Integer)}), true, "NULL");
    ExpectValue(F(fn::If, T::Integer, {Bool(true), I("1"), I("2")}), true, "1");
    ExpectValue(F(fn::If, T::Integer, {N(T::Boolean), I("1"), I("2")}), true, "2");
    // IfNull with three items returns the second when the first is NULL and the third otherwise.
    // The NULL is recognised with standard nulls off too, and a real 0 is not mistaken for it.
    ExpectValue(F(fn::IfNull, T::Integer, {N(T::Integer), I("1"), I("2")}), false, "1");
    ExpectValue(F(fn::IfNull, T::Integer, {I("0"), I("1"), I("2")}), true, "2");
    ExpectValue(F(fn::Coalesce, T::Integer, {N(T::Integer), N(T::Integer), I("7")}), true, "7");
    ExpectValue(F(fn::Coalesce, T::Integer, {N(T::Integer)}), true, "NULL");
    ExpectValue(F(fn::NullIf, T::Integer, {I("3"), I("3")}), true, "NULL");
    ExpectValue(F(fn::NullIf, T::Integer, {I("3"), I("4")}), true, "3");
}

TEST(ExprEvaluatorTest, AggregateResultsFromAccumulators) {
    // Item 0 is the aggregated expression; items 1.. are the accumulators.
    ExpectValue(F(fn::Avg, T::Integer, {I("0"), I("10"), I("3")}), true, "3");
    ExpectValue(F(fn::Avg, T::Float, {I("0"), C(T::Float, "10"), I("4")}), true, "2.5");
    ExpectValue(F(fn::Avg, T::Decimal, {I("0"), Dec("10"), I("3")}, 0, 0, 4), true, "3.3333");
    ExpectValue(F(fn::Avg, T::Integer, {I("0"), I("10"), I("0")}), true, "0");
    ExpectValue(F(fn::Avg, T::Integer, {I("0"), N(T::Integer), I("0")}), true, "NULL");
    // The accumulators are the sum, the sum of squares and the count. The values 1, 2 and 3 give
    // 6, 14 and 3, so the variance is (14 - 6 * 6 / 3) / (3 - 1) = 1. The divisor is the count
    // less one, which is why a single value needs the separate result 0 in the next case.
    ExpectValue(F(fn::StdDev, T::Float, {I("0"), C(T::Float, "6"), C(T::Float, "14"), I("3")}),
                true, "1");
    ExpectValue(F(fn::StdDev, T::Float, {I("0"), C(T::Float, "6"), C(T::Float, "36"), I("1")}),
                true, "0");
}

TEST(ExprEvaluatorTest, RunSumAccumulatesAndRaisesOnOverflow) {
    // Item 1 is the value to add. The same tree is evaluated once per simulated row, because the
    // total is carried from one evaluation to the next.
    TWDBExprTokenPtr tree(F(fn::RunSum, T::Integer, {I("0"), N(T::Integer)}));
    TWDBExprEvaluator evaluator(kCharSetUnicode, true);
    TWDBExprToken* operand = tree->Item(1);
    evaluator.BindTokenValue(operand);
    TWDBValue& input = *TWDBExprEvaluator::TokenValue(operand);
    for (int32_t v : {5, 7}) {
        input.SetAsInteger(v);
        evaluator.Evaluate(tree.get());
    }
    // A NULL row adds nothing and does not turn the total into NULL: 5 + 7 stays 12.
    input.SetNull(true);
    evaluator.Evaluate(tree.get());
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(tree.get())->GetAsInteger(), 12);
    // The total becomes 12 + 2147483647 = 2147483659, beyond the Integer range, so this evaluation
    // has to throw. ADD_FAILURE is reached only if it does not.
    input.SetAsInteger(2147483647);
    try {
        evaluator.Evaluate(tree.get());
        ADD_FAILURE() << "no overflow error";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorValue);
    }
}

TEST(ExprEvaluatorTest, AnsiHoldersGiveTheSameTextResults) {
    struct TCase {
        TWDBExprToken* Tree;
        const char* Expected;
    };
    const TCase cases[] = {
        {B(op::Add, T::Char, S("ab"), S("cd")), "abcd"},
        {P(pr::Like, {S("abcdef"), S("a%f")}), "TRUE"},
        {P(pr::Like, {S("abc"), S("a_")}), "FALSE"},
        {F(fn::Upper, T::Char, {S("abc")}), "ABC"},
        {F(fn::Substring, T::Char, {S("abcdef"), I("2"), I("3")}), "bcd"},
        {B(op::Less, T::Boolean, S("abc"), S("abd")), "TRUE"},
        {F(fn::Length, T::Integer, {S("abc")}), "3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        // EvalTree is called directly because ExpectValue has no character set parameter and would
        // use the Unicode default.
        const TResult result = EvalTree(c.Tree, true, kCharSetAnsi);
        EXPECT_FALSE(result.IsNull);
        EXPECT_EQ(result.Text, c.Expected);
    }
}

TEST(ExprEvaluatorTest, HoldersAreReusedAndConstantsConvertOnce) {
    TWDBExprTokenPtr tree(B(op::Add, T::Integer, I("1"), I("2")));
    TWDBExprEvaluator evaluator(kCharSetUnicode, true);
    evaluator.Evaluate(tree.get());
    // The address is kept to show that the second evaluation writes into the same holder and does
    // not make a new one.
    const TWDBValue* first = TWDBExprEvaluator::TokenValue(tree.get());
    // A changed text is not read again: the constant keeps its bound value.
    tree->Left()->SetText(u"40");
    evaluator.Evaluate(tree.get());
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(tree.get()), first);
    EXPECT_EQ(first->GetAsInteger(), 3);
    // Unprepare on the root also releases the bindings of its operands. The next evaluation binds
    // again and reads the changed text, giving 40 + 2 = 42. The pointer taken earlier must not be
    // used from here on.
    evaluator.Unprepare(tree.get());
    EXPECT_EQ(tree->Value(), nullptr);
    evaluator.Evaluate(tree.get());
    EXPECT_EQ(TWDBExprEvaluator::TokenValue(tree.get())->GetAsInteger(), 42);
}

TEST(ExprEvaluatorTest, BadConstantTextRaisesConversionError) {
    EXPECT_EQ(EvalError(B(op::Add, T::Integer, I("1x"), I("2"))).first, kErrorValue);
}

// EvaluationIsIdle answers whether Evaluate would leave a node as it is: a node it answers true
// for keeps a value written into its holder after an evaluation, one it answers false for is
// unbound or evaluated again.
TEST(ExprEvaluatorTest, AnIdleEvaluationLeavesTheHolderAsItIs) {
    struct TCase {
        const char* Name;
        TWDBExprToken* Tree;
        bool Idle;
    };
    const TCase cases[] = {
        {"constant", I("7"), true},
        {"column reference", Typed(N(T::Integer), T::Integer), true},
        {"operator", B(op::Add, T::Integer, I("2"), I("5")), false},
        {"negation", U(op::Negate, T::Integer, I("7")), false},
        {"function", F(fn::Abs, T::Integer, {I("-7")}), false},
        {"predicate", P(pr::IsNull, {I("7")}), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWDBExprTokenPtr owner(c.Tree);
        TWDBExprEvaluator evaluator(kCharSetUnicode, true);
        // Even a constant is not idle at first, since its text still has to be converted into a
        // holder.
        EXPECT_FALSE(TWDBExprEvaluator::EvaluationIsIdle(c.Tree)) << "unbound";
        evaluator.Evaluate(c.Tree);
        ASSERT_EQ(TWDBExprEvaluator::EvaluationIsIdle(c.Tree), c.Idle);
        TWDBValue& holder = *TWDBExprEvaluator::TokenValue(c.Tree);
        // The value written must differ from what the evaluation produces, or overwriting could
        // not be noticed. A Boolean is flipped, and 1234 is far from the 7 or -7 that the numeric
        // trees give.
        if (holder.DataType() == T::Boolean) {
            holder.SetAsBoolean(!holder.GetAsBoolean());
        } else {
            holder.SetAsInteger(1234);
        }
        const std::u16string written = holder.GetAsString();
        evaluator.Evaluate(c.Tree);
        // An idle node still shows the written value after the second evaluation, while the others
        // have computed their own result over it. Comparing with the Idle flag checks both
        // directions at once.
        EXPECT_EQ(TWDBExprEvaluator::TokenValue(c.Tree)->GetAsString() == written, c.Idle);
    }
}

}  // namespace
}  // namespace wrendb::test
