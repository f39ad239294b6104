/*
 * Tests the rewriting of SQL and filter expression trees: folding constants, turning string
 * patterns into prefix compares, merging range bounds, and the helpers beneath these steps.
 * Expression text is parsed, verified against a test table's columns and then folded. The result
 * is checked either as dumped text, which pins the exact tree shape, or by evaluating it on a row,
 * which pins the answer. Bound merging runs on a tree that has already been folded, so its
 * expectations include the effects of folding. The helper tests near the end skip the table and
 * call the conversion, wildcard and tree functions directly.
 */
#include "engines/tarn/sql/expression_rewriter.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engines/tarn/sql/tests/expression_test_support.h"

namespace tarn {
namespace {

using testing::Dump;
using testing::Parse;
using testing::TTestTable;

// Keeps the verified input beside its folded form so a test can compare the two. Tree is declared
// last and so is destroyed first, while the source nodes still exist; constants made by
// EvaluateToConstant point back at their source node through Origin.
struct TFolded {
    TExpTokenTree Source;
    TExpTokenTree Tree;
};

// Verification has to come first: it resolves column names through the table, and FoldConstants
// then works on that resolved tree. The two flags go to FoldConstants alone, so Source is the same
// whatever their values. The defaults match a filter: case-sensitive, with a trailing '*' allowed
// as a partial compare.
TFolded Fold(TTestTable& table, const std::string& text, bool caseInsensitive = false,
             bool noPartialCompare = false) {
    TFolded f;
    f.Source = Parse(text);
    TExpressionVerifier verifier;
    verifier.SetColumnCallback(&table, &TTestTable::Resolve);
    verifier.Verify(f.Source.get(), true, true);
    f.Tree.reset(FoldConstants(f.Source.get(), &table, &TTestTable::Read, 0, caseInsensitive,
                               noPartialCompare));
    return f;
}

// Evaluates the tree in place and reads the root's value as a 16-bit boolean, so the root must be
// a condition. A comparison with a NULL column that is not satisfied simply reads as false here.
// Columns are read at the time of the call, so the row must be set beforehand.
bool Holds(TTestTable& table, TExpToken* tree) {
    EvaluateExpression(tree, nullptr, &table, &TTestTable::Read, 0);
    return tree->Get<uint16_t>() != 0;
}

struct TFoldCase {
    const char* Text;
    bool CaseInsensitive;
    // When true, '*' in an equality is an ordinary character, so t = 'Sm*' keeps its full text.
    // LIKE patterns become prefix compares under this setting as well.
    bool NoPartialCompare;
    const char* Tree;
};

// In the dumps, /2 is the number of characters compared and /ci marks a case-insensitive compare.
// (= TRUE TRUE) stands for a condition that holds for every row, (<> TRUE TRUE) for one that holds
// for none, and (<> s NULL) for one that holds whenever s has a value. Fractions round towards the
// side that keeps the same integers: i > 2.7 becomes i >= 3, and i <= -2.7 becomes i <= -3. With
// an escape, 'ab\%%' is the literal prefix ab%, hence length 3. A wildcard before the end, as in
// 'S_m%', keeps the LIKE.
const TFoldCase kFoldCases[] = {
    // Filters (partial compares allowed) and SQL (not allowed).
    {"t = 'Sm*'", false, false, "(str=/2 t 'Sm')"},
    {"t = 'Sm**'", false, false, "(str=/2 t 'Sm')"},
    {"t = 'Sm*'", false, true, "(str= t 'Sm*')"},
    {"t = '*'", false, false, "(= TRUE TRUE)"},
    {"t <> '*'", false, false, "(<> TRUE TRUE)"},
    {"t = '*'", false, true, "(str= t '*')"},
    {"t = 'a*b'", false, false, "(= t 'a*b')"},
    {"t = 'smith'", true, false, "(str=/ci t 'smith')"},
    {"t = 'sm*'", true, false, "(str=/2/ci t 'sm')"},
    {"t > 'sm*'", false, false, "(> t 'sm*')"},
    {"t LIKE '%'", false, true, "(= TRUE TRUE)"},
    {"t NOT LIKE '%'", false, true, "(<> TRUE TRUE)"},
    {"t LIKE 'Sm%'", false, true, "(str=/2 t 'Sm')"},
    {"t NOT LIKE 'Sm%%'", false, true, "(str<>/2 t 'Sm')"},
    {"t LIKE 'S_m%'", false, true, "(LIKE t 'S_m%')"},
    {"t LIKE '%m'", false, true, "(LIKE t '%m')"},
    {"t LIKE 'a%b%'", false, true, "(LIKE t 'a%b%')"},
    {"t LIKE 'ab\\%%' ESCAPE '\\'", false, true, "(str=/3 t 'ab%')"},
    {"t LIKE 'a\\%b%' ESCAPE '\\'", false, true, "(LIKE t 'a\\%b%' '\\')"},
    {"t LIKE 'ab'", false, true, "(LIKE t 'ab')"},
    {"UPPER(t) LIKE UPPER('sm%')", false, true, "(str=/2/ci F31(t) 'SM')"},
    // Constant operands fold into the type they meet.
    {"-(2 + 3) < i", false, true, "(< -5 i)"},
    {"NOT TRUE", false, true, "FALSE"},
    {"i + 2 * 3 > 1", false, true, "(> (+ i 6) 1)"},
    {"i = 1 + 1", false, true, "(= i 2)"},
    {"s = 7", false, true, "(= s 7s)"},
    {"l = 7", false, true, "(= l 7L)"},
    {"f = 7", false, true, "(= f 7f)"},
    {"b = 7", false, true, "(= b 7.0000b)"},
    {"b = 1.23456", false, true, "(= b 1.2346b)"},
    {"d = '2026-12-14'", false, true, "(= d d2026-12-14)"},
    {"ts > CAST('2026-12-14' AS DATE)", false, true, "(> ts ts2026-12-14 00:00:00.000)"},
    {"i IN (1, 1 + 1)", false, true, "(IN i 1 2)"},
    {"UPPER(t) IN (UPPER('a'), UPPER('b'))", false, true, "(IN F31(t) 'A' 'B')"},
    {"CASE WHEN i = 1 THEN 'a' ELSE 'b' END = 'a'", false, true,
     "(= F106(F107((= i 1)) F108('a' 'b')) 'a')"},
    {"SUBSTRING(t FROM 1 + 1) = 'b'", false, true, "(= F38(t 2) 'b')"},
    // Constants outside an integer column's range, or with a fraction.
    {"s = 100000", false, true, "(<> TRUE TRUE)"},
    {"s <> 100000", false, true, "(= TRUE TRUE)"},
    {"s < 100000", false, true, "(<> s NULL)"},
    {"s <= 100000", false, true, "(<> s NULL)"},
    {"s > 100000", false, true, "(<> TRUE TRUE)"},
    {"s > -100000", false, true, "(<> s NULL)"},
    {"s < -100000", false, true, "(<> TRUE TRUE)"},
    {"w < -1", false, true, "(<> TRUE TRUE)"},
    {"i > 2147483648", false, true, "(<> TRUE TRUE)"},
    {"i = 2.7", false, true, "(<> TRUE TRUE)"},
    {"i <> 2.7", false, true, "(= TRUE TRUE)"},
    {"i > 2.7", false, true, "(>= i 3)"},
    {"i >= 2.7", false, true, "(>= i 3)"},
    {"i < 2.7", false, true, "(<= i 2)"},
    {"i <= -2.7", false, true, "(<= i -3)"},
    {"i >= -2.7", false, true, "(>= i -2)"},
    {"i = 2.0", false, true, "(= i 2)"},
    {"s IN (1, 100000)", false, true, "(IN s 1s)"},
    {"s IN (100000, 2.5)", false, true, "(<> TRUE TRUE)"},
    {"s NOT IN (100000)", false, true, "(= TRUE TRUE)"},
    {"i BETWEEN 2.5 AND 7.5", false, true, "(BETWEEN i 3 7)"},
    {"s BETWEEN -100000 AND 5", false, true, "(BETWEEN s -32768s 5s)"},
    {"s BETWEEN 40000 AND 50000", false, true, "(<> TRUE TRUE)"},
    {"s NOT BETWEEN 40000 AND 50000", false, true, "(= TRUE TRUE)"},
};

TEST(ExpressionRewriterTest, FoldsConstantsAndRewritesStringComparisons) {
    TTestTable table = testing::StandardTable();
    for (const TFoldCase& c : kFoldCases) {
        SCOPED_TRACE(c.Text);
        TFolded f = Fold(table, c.Text, c.CaseInsensitive, c.NoPartialCompare);
        EXPECT_EQ(Dump(f.Tree.get()), c.Tree);
    }
}

TEST(ExpressionRewriterTest, FoldingLeavesTheSourceTreeAsItWas) {
    TTestTable table = testing::StandardTable();
    TFolded f = Fold(table, "t LIKE 'Sm%' AND i > 2.7 AND s = 1 + 1");
    // The LIKE, the fraction 2.7 and the sum 1 + 1 must all survive in the source, although the
    // folded tree replaces each of them.
    EXPECT_EQ(Dump(f.Source.get()), "(AND (AND (LIKE t 'Sm%') (> i 2.7f)) (= s (+ 1 1)))");
}

// Checks answers rather than shapes. On the row with values, the source and folded trees must both
// give the expected result; on the NULL row only the folded tree is evaluated. The NULL column
// matters for the constant rewrites: s < 100000 is true for any smallint but must still reject
// NULL, whereas s <> 100000 accepts it.
TEST(ExpressionRewriterTest, FoldedTreesSelectTheSameRecords) {
    TTestTable table = testing::StandardTable();
    struct {
        const char* Text;
        bool WhenValue;  // with i = 3, s = 32767, t = 'SMITH'
        bool WhenNull;   // with every column NULL
    } const cases[] = {
        {"s = 100000", false, false},
        {"s <> 100000", true, true},
        {"s < 100000", true, false},
        {"s > -100000", true, false},
        {"i > 2.7", true, false},
        {"i < 2.7", false, false},
        {"i <> 2.7", true, true},
        {"i BETWEEN 2.5 AND 3.5", true, false},
        {"s IN (100000, 32767)", true, false},
        {"s NOT IN (100000)", true, true},
        {"t LIKE 'SM%'", true, false},
        {"t NOT LIKE 'SM%'", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TFolded f = Fold(table, c.Text, false, true);
        table.Set<int32_t>("i", 3);
        // 32767 is what 100000 becomes when clamped to a smallint. If folding compared s with the
        // clamped constant, s = 100000 would hold on this row, so the value exposes that mistake.
        table.Set<int16_t>("s", 32767);
        table.SetText("t", "SMITH");
        EXPECT_EQ(Holds(table, f.Source.get()), c.WhenValue);
        EXPECT_EQ(Holds(table, f.Tree.get()), c.WhenValue);
        table.SetNull("i");
        table.SetNull("s");
        table.SetNull("t");
        EXPECT_EQ(Holds(table, f.Tree.get()), c.WhenNull);
    }
    // Case folding is requested only through FoldConstants, so the source tree knows nothing of it
    // and only the folded tree is evaluated.
    TFolded ci = Fold(table, "t = 'smith'", true, false);
    table.SetText("t", "SMITH");
    EXPECT_TRUE(Holds(table, ci.Tree.get()));
}

// Bounds pair up in order of appearance and are not intersected: with 1, 9, 4 and 5 the result is
// BETWEEN 1 AND 9 plus BETWEEN 4 AND 5. The merged node takes the place of the earlier bound in
// the chain. BETWEEN is inclusive, so strict integer bounds move one step inwards: i > 3 AND i < 7
// becomes 4 to 6. For i > 2.5 folding has already produced i >= 3, so no further step is taken.
TEST(ExpressionRewriterTest, BoundsOnOneColumnMergeIntoBetweenWithTheSameAnswers) {
    TTestTable table = testing::StandardTable();
    struct {
        const char* Text;
        const char* Tree;
    } const cases[] = {
        {"i >= 3 AND i <= 7", "(BETWEEN i 3 7)"},
        {"i <= 7 AND i >= 3", "(BETWEEN i 3 7)"},
        {"i > 3 AND i < 7", "(BETWEEN i 4 6)"},
        {"i > 2.5 AND i < 7.5", "(BETWEEN i 3 7)"},
        {"i <= 7 AND t = 'a' AND i >= 3", "(AND (BETWEEN i 3 7) (= t 'a'))"},
        {"(i >= 1 AND t = 'a') AND (s < 3 AND i <= 9)",
         "(AND (AND (BETWEEN i 1 9) (= t 'a')) (< s 3s))"},
        {"i >= 1 AND i <= 9 AND i >= 4 AND i <= 5", "(AND (BETWEEN i 1 9) (BETWEEN i 4 5))"},
        {"t >= 'a' AND t <= 'm'", "(BETWEEN t 'a' 'm')"},
        // Left as they are: other columns, one side only, a strict bound at the type's end or
        // on a column without steps, NULL, OR, a column on the right.
        {"i >= 3 AND s <= 7", "(AND (>= i 3) (<= s 7s))"},
        {"i >= 3 AND i >= 5", "(AND (>= i 3) (>= i 5))"},
        {"i > 2147483647 AND i < 5", "(AND (> i 2147483647) (< i 5))"},
        {"i > 2 AND i < -2147483648", "(AND (> i 2) (< i -2147483648))"},
        {"f > 1 AND f <= 3", "(AND (> f 1f) (<= f 3f))"},
        {"i >= NULL AND i <= 5", "(AND (>= i NULL) (<= i 5))"},
        {"i >= 1 AND i <= 9 OR i = 20", "(OR (AND (>= i 1) (<= i 9)) (= i 20))"},
        {"3 <= i AND i <= 7", "(AND (<= 3 i) (<= i 7))"},
    };
    // Covers NULL, both ends of the 32-bit range, and the values on and beside the bounds 3 and 7,
    // where an off-by-one would show. The minimum is written as a subtraction because 2147483648
    // does not fit in an int.
    const std::optional<int32_t> values[] = {std::nullopt, -2147483647 - 1, 0, 2, 3, 4, 6, 7, 8,
                                             9, 2147483647};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TFolded f = Fold(table, c.Text, false, true);
        // MergeRangeBounds takes over the tree and returns the root to use from then on, so f.Tree
        // is released to it and left empty. f.Source stays intact as the reference for the
        // answers.
        TExpTokenTree merged(MergeRangeBounds(f.Tree.release()));
        EXPECT_EQ(Dump(merged.get()), c.Tree);
        for (const std::optional<int32_t>& v : values) {
            SCOPED_TRACE(v.has_value() ? std::to_string(*v) : "NULL");
            if (v.has_value()) {
                table.Set<int32_t>("i", *v);
            } else {
                table.SetNull("i");
            }
            // These values satisfy the conditions on s, f and t in the cases above, so in the
            // mixed cases the outcome depends on i alone.
            table.Set<int16_t>("s", 2);
            table.Set<double>("f", 2);
            table.SetText("t", "a");
            EXPECT_EQ(Holds(table, merged.get()), Holds(table, f.Source.get()));
        }
    }
}

// The target token only supplies the type and size to convert to. 100000 does not fit a smallint,
// so the constant holds the limit 32767 and Overflow records that the value was changed. Text is
// not converted to a number: 'abc' keeps its string type.
TEST(ExpressionRewriterTest, EvaluateToConstantConvertsAndFlagsClamping) {
    TExpToken target;
    target.DataType = vtSmallInt;
    target.DataSize = 2;
    TExpTokenTree value = Parse("100000");
    TExpTokenTree constant(EvaluateToConstant(&target, value.get(), nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(constant->Kind, tkConstant);
    EXPECT_EQ(constant->DataType, vtSmallInt);
    EXPECT_EQ(constant->Get<int16_t>(), 32767);
    EXPECT_TRUE(constant->Overflow);
    // Origin is the address of the evaluated node, not a copy, so the value tree must outlive any
    // use of it.
    EXPECT_EQ(constant->Origin, value.get());
    TExpTokenTree text = Parse("'abc'");
    TExpTokenTree kept(EvaluateToConstant(&target, text.get(), nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(kept->DataType, vtString);
}

// A join binds one constant anew for each row: whatever the constant held before, it must end
// with the value, flags and type a fresh constant would have.
TEST(ExpressionRewriterTest, EvaluateIntoConstantMatchesAFreshConstant) {
    struct TCase {
        uint8_t TargetType;
        int32_t TargetSize;
        const char* Value;
    };
    // The order matters because one constant passes through all the cases. An overflow is followed
    // by a value in range, a long text by NULL, and NULL by a number, so a flag, size or type left
    // over from the previous case would differ from the fresh constant.
    const TCase cases[] = {
        {vtSmallInt, 2, "100000"},   // clamped: overflow set
        {vtSmallInt, 2, "12"},       // in range: overflow cleared again
        {vtInteger, 4, "'a long text value'"},
        {vtInteger, 4, "NULL"},
        {vtInteger, 4, "7.9"},
        {vtFloat, 8, "3"},
        {vtUnknown, 0, "'x'"},
    };
    TExpToken reused;
    reused.Kind = tkConstant;
    // Text is not part of the value; the marker shows that rebinding leaves it alone.
    reused.Text = "kept";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        TExpToken target;
        target.DataType = c.TargetType;
        target.DataSize = c.TargetSize;
        TExpTokenTree value = Parse(c.Value);
        TExpTokenTree fresh(EvaluateToConstant(&target, value.get(), nullptr, nullptr, nullptr, 0));
        EvaluateIntoConstant(reused, &target, value.get(), nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(reused.IsNull, fresh->IsNull);
        EXPECT_EQ(reused.Overflow, fresh->Overflow);
        EXPECT_EQ(reused.DataType, fresh->DataType);
        EXPECT_EQ(reused.SubType, fresh->SubType);
        EXPECT_EQ(reused.DataSize, fresh->DataSize);
        EXPECT_EQ(reused.Scale, fresh->Scale);
        // Stops the test on a size mismatch, since the byte comparison below would otherwise read
        // past the shorter buffer.
        ASSERT_EQ(reused.BufferSize(), fresh->BufferSize());
        EXPECT_EQ(0, std::memcmp(reused.Data(), fresh->Data(), fresh->BufferSize()));
        EXPECT_EQ(reused.Text, "kept");
    }
}

TEST(ExpressionRewriterTest, ConvertConstantValueFollowsItsTable) {
    uint8_t out[64];
    bool overflow = false;
    // Packs a value into raw bytes, the form the converter reads. The returned vector is a
    // temporary that lives until the end of the full expression, long enough for the call that
    // uses its data pointer.
    auto source = [](auto v) {
        std::vector<uint8_t> b(sizeof(v));
        std::memcpy(b.data(), &v, sizeof(v));
        return b;
    };
    // The argument only selects the type to read back; its value is ignored. Copying the bytes
    // avoids reading the byte buffer through a pointer of another type.
    auto read = [&](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, out, sizeof(v));
        return v;
    };
    // Timestamps count milliseconds and dates count days. Ten days of 86400000 ms plus 5 ms gives
    // day 10, dropping the time of day; in the other direction, day 2 gives 172800000.
    EXPECT_TRUE(ConvertConstantValue(vtTimeStamp, source(86400000.0 * 10 + 5).data(), vtDate, 0,
                                     out, overflow));
    EXPECT_EQ(read(int32_t{}), 10);
    EXPECT_TRUE(
        ConvertConstantValue(vtDate, source(int32_t{2}).data(), vtTimeStamp, 0, out, overflow));
    EXPECT_EQ(read(double{}), 172800000.0);
    EXPECT_TRUE(
        ConvertConstantValue(vtInteger, source(int32_t{5}).data(), vtBoolean, 0, out, overflow));
    EXPECT_EQ(read(uint16_t{}), 1);
    // A word has no negative values, so -1 is clamped to 0 and reported through overflow, while
    // the call itself still returns true.
    EXPECT_TRUE(
        ConvertConstantValue(vtInteger, source(int32_t{-1}).data(), vtWord, 0, out, overflow));
    EXPECT_EQ(read(uint16_t{}), 0);
    EXPECT_TRUE(overflow);
    // The fraction is cut towards zero, -2.9 to -2, and that does not count as overflow. The flag
    // was still true from the previous conversion, so this also shows that a call resets it.
    EXPECT_TRUE(ConvertConstantValue(vtFloat, source(-2.9).data(), vtLargeInt, 0, out, overflow));
    EXPECT_EQ(read(int64_t{}), -2);
    EXPECT_FALSE(overflow);
    EXPECT_TRUE(ConvertConstantValue(vtFloat, source(1e30).data(), vtLargeInt, 0, out, overflow));
    EXPECT_TRUE(overflow);
    // With scale 2 the value is stored as 1.23; currency counts ten-thousandths, which gives
    // 12300.
    EXPECT_TRUE(ConvertConstantValue(vtFloat, source(1.23456).data(), vtBcd, 2, out, overflow));
    EXPECT_EQ(BcdValueAsCurrency(out), 12300);  // written with the target scale
    // False means that there is no conversion for this pair of types, as opposed to a value that
    // was clamped.
    EXPECT_FALSE(
        ConvertConstantValue(vtString, source(int32_t{0}).data(), vtInteger, 0, out, overflow));
}

// The text must end in one or more wildcards and have none earlier, so "ab%c%" fails. The last
// argument is the escape character, 0 for none. In "ab\%%" the first percent sign is escaped and
// the second is the wildcard; in "ab\%" the only one is escaped, so nothing is left to match the
// end.
TEST(ExpressionRewriterTest, EndsWithWildcardExamples) {
    EXPECT_TRUE(EndsWithWildcard("abc*", '*', 0));
    EXPECT_TRUE(EndsWithWildcard("abc**", '*', 0));
    EXPECT_TRUE(EndsWithWildcard("**", '*', 0));
    EXPECT_TRUE(EndsWithWildcard("a*", '*', 0));
    EXPECT_FALSE(EndsWithWildcard("a*bc", '*', 0));
    EXPECT_FALSE(EndsWithWildcard("*abc", '*', 0));
    EXPECT_FALSE(EndsWithWildcard("abc", '*', 0));
    EXPECT_FALSE(EndsWithWildcard("", '*', 0));
    EXPECT_TRUE(EndsWithWildcard("ab\\%%", '%', '\\'));
    EXPECT_FALSE(EndsWithWildcard("ab%c%", '%', '\\'));
    EXPECT_FALSE(EndsWithWildcard("ab\\%", '%', '\\'));
}

TEST(ExpressionRewriterTest, TreePredicates) {
    EXPECT_TRUE(ExpTokenTreeHasColumn(Parse("1 + i").get()));
    EXPECT_FALSE(ExpTokenTreeHasColumn(Parse("1 + 2").get()));
    EXPECT_TRUE(ExpTokenTreeHasColumn(Parse("UPPER(t) LIKE 'x'").get()));
    // A column inside SUM does not count here; in the next line the second i stands outside the
    // aggregate and does.
    EXPECT_FALSE(ExpTokenTreeHasColumnOutsideAggregate(Parse("SUM(i) + 1").get()));
    EXPECT_TRUE(ExpTokenTreeHasColumnOutsideAggregate(Parse("SUM(i) + i").get()));
    EXPECT_TRUE(ExpTokenTreeHasConstant(Parse("i + 1").get()));
    EXPECT_FALSE(ExpTokenTreeHasConstant(Parse("i + j").get()));
    EXPECT_TRUE(ExpTokenTreeHasNot(Parse("a = 1 AND NOT b").get()));
    // NOT LIKE and NOT IN do not count as NOT, and neither does the unary minus below; only a NOT
    // applied to a whole condition does.
    EXPECT_FALSE(ExpTokenTreeHasNot(Parse("a NOT LIKE 'x' AND b NOT IN (1)").get()));
    EXPECT_FALSE(ExpTokenTreeHasNot(Parse("-a > 1").get()));
    EXPECT_TRUE(ExpTokenTreeHasTextSearch(Parse("a = 1 OR TEXTSEARCH('x' IN m)").get()));
    EXPECT_FALSE(ExpTokenTreeHasTextSearch(Parse("TEXTOCCURS('x' IN m) > 1").get()));
    EXPECT_TRUE(ExpTokenTreeHasAggregate(Parse("1 + MAX(a)").get()));
    EXPECT_FALSE(ExpTokenTreeHasAggregate(Parse("UPPER(a)").get()));
}

TEST(ExpressionRewriterTest, ComparisonAndNodeOperations) {
    TExpTokenTree t = Parse("5 < i");
    // Swaps the operands and turns the operator round to match, so 5 < i becomes i > 5 with the
    // same meaning. The mirror function below is checked on the operator code only, where >=
    // becomes <=.
    ReverseComparison(t.get());
    EXPECT_EQ(Dump(t.get()), "(> i 5)");
    TExpTokenTree ge = Parse("a >= b");
    MirrorComparison(ge.get());
    EXPECT_EQ(ge->Code, ec::LessEqual);
    TExpTokenTree both = Parse("x = 1 AND y = 2");
    both->Left->Parent = both.get();
    both->Right->Parent = both.get();
    ExchangeExpTokens(both->Left, both->Right);
    EXPECT_EQ(Dump(both.get()), "(AND (= y 2) (= x 1))");
    // A null chain is a valid start: the first conjunct becomes the chain itself, and the next one
    // puts a boolean AND above both. Each conjunct is released into the chain, which is a raw
    // pointer, so the single free at the end covers the whole tree.
    TExpToken* chain = nullptr;
    AddConjunct(chain, Parse("a = 1").release());
    EXPECT_EQ(Dump(chain), "(= a 1)");
    AddConjunct(chain, Parse("b = 2").release());
    EXPECT_EQ(Dump(chain), "(AND (= a 1) (= b 2))");
    EXPECT_EQ(chain->DataType, vtBoolean);
    FreeExpTokenTree(chain);
}

// SQRT(-1) contains no column, so it is computed while folding, before any row is read. The error
// must reach the caller of Fold rather than be swallowed with the comparison left unfolded.
TEST(ExpressionRewriterTest, EvaluationErrorsPassOutOfFolding) {
    TTestTable table = testing::StandardTable();
    EXPECT_THROW(Fold(table, "f = SQRT(-1)"), platform::Exception);
}

}  // namespace
}  // namespace tarn
