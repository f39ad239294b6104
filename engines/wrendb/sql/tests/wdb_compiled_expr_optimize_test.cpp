// The filter optimizer on a scripted filter: which columns have an index (and how many keys a
// condition on them yields) is set by the test, as a cursor's filter would answer it.

#include <map>

#include <gtest/gtest.h>

#include "engines/wrendb/sql/tests/sql_test_support.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb::test {
namespace {

// One scripted index, as AnalyzeCondition reports it. Keys serves both as the row count and as the
// basis of the cost; TextIndex decides whether it answers text searches or ordinary comparisons.
struct TIndex {
    std::u16string Name;
    int32_t Keys = 0;
    bool TextIndex = false;
};

// A filter over table t of 1,000 rows of 100 bytes.
class TScriptedFilter : public TWDBStandaloneExpr {
public:
    // Only sets the text. A test fills Indexes, then calls Compile and Optimize in that order.
    TScriptedFilter(TSqlFixture& fixture, std::string_view text)
        : TWDBStandaloneExpr(fixture.Parser, fixture.Builder, TMode::Expression,
                             kRichExpressionFlags) {
        SetText(U16(text));
    }

    // Keyed by column name, so a column has at most one index. A column left out has none.
    std::map<std::u16string, TIndex> Indexes;
    int Analyses = 0;

    // Prices a row check: testing a condition on 5 rows costs 5 * 100 = 500.
    int64_t GetRowSize() const override { return 100; }
    int64_t GetRowCount() const override { return 1000; }
    std::u16string GetTableName() const override { return u"t"; }
    // Stands in for a cursor's index lookup: marks the condition as an index scan with its rows
    // and cost, or leaves the scan kind alone and hints the column.
    void AnalyzeCondition(TWDBExprToken* token) override {
        ++Analyses;
        // Only the first column found in the condition is looked up; a second one has no effect.
        const TWDBExprToken* column = NextColumnReference(token, nullptr);
        if (column == nullptr) {
            // The call has been counted by now, though the token stays untouched.
            return;
        }
        const auto found = Indexes.find(column->Name());
        const bool textSearch =
            token->Kind() == tk::Predicate &&
            (token->SubKind() == pr::Contains || token->SubKind() == pr::ContainsAny);
        // The index must suit the condition: a text index does not serve "=", and an ordinary one
        // does not serve CONTAINS. The unchanged scan kind is what the tests see as 0, a row scan.
        if (found == Indexes.end() || found->second.TextIndex != textSearch) {
            token->SetHintColumns(column->Name());
            return;
        }
        token->SetScanKind(2);
        token->SetScanText(found->second.Name);
        token->SetRowCount(found->second.Keys);
        // Eight bytes a key, multiplied in 64 bits: 10 keys cost 80, 900 keys cost 7,200.
        token->SetEstimatedCost(static_cast<int64_t>(found->second.Keys) * 8);
    }
};

// Costs are off, so the order follows from the scan kinds alone: B has the index and moves ahead
// of A. The root gets kind 1 because its sides differ, 2 and 0.
TEST(FilterOptimizerTest, IndexScanWrittenSecondMovesFirstWithoutCosts) {
    TSqlFixture fixture;
    TScriptedFilter filter(fixture, "A = 1 AND B = 2");
    filter.Indexes[u"B"] = {u"IdxB", 10};
    filter.Compile();
    filter.Optimize();
    const TWDBExprToken* root = filter.Token();
    EXPECT_EQ(root->Left()->Left()->Name(), u"B");
    EXPECT_EQ(root->Left()->ScanKind(), 2);
    EXPECT_EQ(root->Right()->ScanKind(), 0);
    EXPECT_EQ(root->ScanKind(), 1);
    const std::string plan = U8(filter.BuildPlanText());
    EXPECT_NE(plan.find("Index scan (IdxB)"), std::string::npos) << plan;
    // Needed before the order check below: a missing text gives npos, the largest size_t, and
    // would pass the less-than.
    EXPECT_NE(plan.find("Row scan (t)"), std::string::npos) << plan;
    EXPECT_LT(plan.find("Index scan (IdxB)"), plan.find("Row scan (t)")) << plan;
}

TEST(FilterOptimizerTest, BestConditionOfALongChainComesFirst) {
    TSqlFixture fixture;
    TScriptedFilter filter(fixture, "A = 1 AND B = 2 AND C = 3");
    filter.Indexes[u"C"] = {u"IdxC", 10};
    filter.Compile();
    filter.Optimize();
    // Asks for the first column met from the root, so the check does not depend on how the three
    // conditions are nested.
    EXPECT_EQ(NextColumnReference(filter.Token(), nullptr)->Name(), u"C");
}

// A row that matches only B = 2 is absent from A's index, so the plain OR has to read the rows
// anyway and ends as kind 0. With a text search the left side keeps its index scan and the root
// becomes mixed, kind 1.
TEST(FilterOptimizerTest, OrOfIndexAndRowScanIsARowScanUnlessTextSearch) {
    TSqlFixture fixture;
    TScriptedFilter plain(fixture, "A = 1 OR B = 2");
    plain.Indexes[u"A"] = {u"IdxA", 10};
    plain.Compile();
    plain.Optimize();
    EXPECT_EQ(plain.Token()->ScanKind(), 0);

    TScriptedFilter search(fixture, "A CONTAINS 'word' OR B = 2");
    search.Indexes[u"A"] = {u"TextA", 10, true};
    search.Compile();
    search.Optimize();
    EXPECT_EQ(search.Token()->Left()->ScanKind(), 2);
    EXPECT_EQ(search.Token()->ScanKind(), 1);
}

// Scanning A's index costs 7,200, while testing A on the 5 rows B leaves costs 500, so A's scan is
// dropped and B goes first.
TEST(FilterOptimizerTest, CostlyIndexScanIsReplacedWithCosts) {
    TSqlFixture fixture;
    TScriptedFilter filter(fixture, "A > 1 AND B = 2");
    filter.SetUseCosts(true);
    filter.Indexes[u"A"] = {u"IdxA", 900};  // matches most rows: 7,200 bytes of keys
    filter.Indexes[u"B"] = {u"IdxB", 5};    // 40 bytes; checking its 5 rows costs 500
    filter.Compile();
    filter.Optimize();
    const TWDBExprToken* root = filter.Token();
    EXPECT_EQ(root->Left()->Left()->Name(), u"B");
    EXPECT_EQ(root->Right()->ScanKind(), 0);
    EXPECT_EQ(root->Right()->ScanEliminated(), 2);
    EXPECT_EQ(root->Right()->RowCount(), 5);
    EXPECT_EQ(root->Right()->EstimatedCost(), 500);
    EXPECT_EQ(root->RowCount(), 5);
    // B's 40 for its keys plus 500 for checking A on 5 rows.
    EXPECT_EQ(root->EstimatedCost(), 540);
    const std::string plan = U8(filter.BuildPlanText());
    EXPECT_NE(plan.find("Row scan with one or more index scans eliminated due to cost (t)"),
              std::string::npos)
        << plan;
}

// The key scans cost 3 * 8 = 24 and 4 * 8 = 32. Checking either condition on the other's rows
// would cost 300 or 400, so both index scans stay.
TEST(FilterOptimizerTest, CheapIndexScanStaysWithCosts) {
    TSqlFixture fixture;
    TScriptedFilter filter(fixture, "A = 1 AND B = 2");
    filter.SetUseCosts(true);
    filter.Indexes[u"A"] = {u"IdxA", 3};
    filter.Indexes[u"B"] = {u"IdxB", 4};
    filter.Compile();
    filter.Optimize();
    EXPECT_EQ(filter.Token()->Left()->ScanKind(), 2);
    EXPECT_EQ(filter.Token()->Right()->ScanKind(), 2);
    EXPECT_EQ(filter.Token()->Right()->ScanEliminated(), 0);
}

TEST(FilterOptimizerTest, ConditionWithoutColumnsIsAnalyzedWhole) {
    TSqlFixture fixture;
    TScriptedFilter filter(fixture, "1 = 1");
    filter.Compile();
    filter.Optimize();
    // AnalyzeCondition finds no column and returns at once, so the count shows the condition was
    // still offered to it, exactly once.
    EXPECT_EQ(filter.Analyses, 1);
    EXPECT_EQ(filter.Token()->AnalysisState(), -1);
}

// Optimize does not compile on its own: with no Compile before it, the filter stays uncompiled and
// no condition is analyzed.
TEST(FilterOptimizerTest, UncompiledExpressionIsLeftAlone) {
    TSqlFixture fixture;
    TScriptedFilter filter(fixture, "A = 1");
    filter.Optimize();
    EXPECT_FALSE(filter.Compiled());
    EXPECT_EQ(filter.Analyses, 0);
}

}  // namespace
}  // namespace wrendb::test
