// Join ordering over validated queries of the test catalog, with scripted row counts and
// filter estimates standing in for the source tables' cursors, and the plan lines it writes.

#include "engines/wrendb/execution/wdb_join_order.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/execution/wdb_execution_plan.h"
#include "engines/wrendb/sql/tests/validater_test_support.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "platform/text/unicode.h"

namespace wrendb::test {
namespace {

using TEstimate = TWDBJoinSources::TFilterEstimate;

// Row counts per table and the estimate of a filter made on a table's cursor.
class TScriptedSources : public TWDBJoinSources {
public:
    std::map<std::u16string, int64_t> Rows;
    std::map<std::u16string, TEstimate> Filters;  // by the filtered table; default index scan
    std::u16string FailingTable;
    int32_t Created = 0;
    int32_t Removed = 0;

    int64_t GetRowCount(const TWDBExprToken* table) override { return Rows.at(table->Name()); }
    int32_t CreateQueryFilter(TWDBExprToken* table, TWDBExprToken* condition, bool,
                              TEstimate& estimate) override {
        EXPECT_NE(condition, nullptr);
        if (table->Name() == FailingTable) {
            throw std::runtime_error("filter failed");
        }
        auto found = Filters.find(table->Name());
        estimate = found != Filters.end() ? found->second : TEstimate{2, 1};
        return ++Created;
    }
    void RemoveFilter(TWDBExprToken*, int32_t handle) noexcept override {
        EXPECT_GT(handle, 0);
        ++Removed;
    }
};

struct TJoinFixture {
    TValidaterFixture Validation{true};
    std::unique_ptr<TTestCatalogExpr> Query;
    TScriptedSources Sources;

    explicit TJoinFixture(std::string_view text) {
        for (const char16_t* name : {u"big", u"mid", u"small", u"tiny"}) {
            constexpr auto kInteger = static_cast<int32_t>(TWDBDataType::Integer);
            Validation.Catalog.AddTable({name, {{u"id", kInteger}, {u"x", kInteger}}, {}});
        }
        Sources.Rows = {{u"big", 1000}, {u"mid", 100}, {u"small", 10}, {u"tiny", 1}};
        Query = Validation.New(TMode::Query, text);
        Query->Compile();
    }
    TWDBExprToken* Root() { return Query->Token(); }
    // The FROM tables in order, each with the tables it joins: "small>big mid>tiny big".
    std::string Order() {
        std::string text;
        TWDBExprToken* from = Root()->Item(6);
        for (int32_t i = 0; i < from->ItemCount(); ++i) {
            TWDBExprToken* table = from->Item(i);
            text += (i > 0 ? " " : "") + platform::text::U8(table->Name());
            TWDBExprToken* joins = table->ItemCount() > 2 ? table->Item(2) : nullptr;
            for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
                text += ">" + platform::text::U8(joins->Item(j)->JoinedTable()->Name());
            }
        }
        return text;
    }
};

TEST(JoinOrderTest, ReordersWhenTheSmallerDriverIsNotWorse) {
    struct TCase {
        const char* Text;
        std::map<std::u16string, TEstimate> Filters;
        bool Reordered;
        const char* Order;
    };
    const TCase cases[] = {
        // The smaller table drives when the estimate keeps its scan kind.
        {"SELECT * FROM big INNER JOIN small ON big.x = small.x", {}, true, "small>big big"},
        // A row scan on big after the turn is worse than the index scan on small: undone.
        {"SELECT * FROM big INNER JOIN small ON big.x = small.x",
         {{u"big", {0, 1}}},
         false,
         "big>small small"},
        // Without costs the row counts of the filters do not matter.
        {"SELECT * FROM big INNER JOIN small ON big.x = small.x",
         {{u"big", {2, 500}}},
         true,
         "small>big big"},
        // With JOINOPTIMIZECOSTS 500 rows of big per driver row are worse than 1 of small.
        {"SELECT * FROM big INNER JOIN small ON big.x = small.x JOINOPTIMIZECOSTS",
         {{u"big", {2, 500}}, {u"small", {2, 1}}},
         false,
         "big>small small"},
        {"SELECT * FROM big INNER JOIN small ON big.x = small.x JOINOPTIMIZECOSTS",
         {{u"big", {2, 1}}, {u"small", {2, 1}}},
         true,
         "small>big big"},
        {"SELECT * FROM big INNER JOIN small ON big.x = small.x NOJOINOPTIMIZE",
         {},
         false,
         "big>small small"},
        // The smallest of a chain drives, the chain turned round behind it.
        {"SELECT * FROM big INNER JOIN mid ON big.x = mid.x INNER JOIN tiny ON mid.id = tiny.id",
         {},
         true,
         "tiny>mid mid>big big"},
        // A LEFT OUTER target never drives, directly or through its inner-join chain.
        {"SELECT * FROM big LEFT OUTER JOIN small ON big.x = small.x",
         {},
         false,
         "big>small small"},
        {"SELECT * FROM big LEFT OUTER JOIN mid ON big.x = mid.x "
         "INNER JOIN tiny ON mid.id = tiny.id",
         {},
         false,
         "big>mid mid>tiny tiny"},
        // Comma-joined tables are never moved to the front.
        {"SELECT * FROM big, small WHERE big.x = small.x", {}, false, "big>small small"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TJoinFixture f(c.Text);
        f.Sources.Filters = c.Filters;
        EXPECT_EQ(ReorderJoins(f.Sources, f.Root()), c.Reordered);
        EXPECT_EQ(f.Order(), c.Order);
        EXPECT_EQ(f.Sources.Created, f.Sources.Removed);
    }
}

TEST(JoinOrderTest, EstimateAddsJoinedRowsOnlyWithCosts) {
    TJoinFixture f(
        "SELECT * FROM big INNER JOIN mid ON big.x = mid.x INNER JOIN tiny ON mid.id = tiny.id");
    f.Sources.Filters = {{u"mid", {2, 4}}, {u"tiny", {1, 3}}};
    TWDBExprToken* big = f.Root()->Item(6)->Item(0);
    EstimateJoins(f.Sources, big, true);
    // big drives mid (4 rows per row), which drives tiny (3 rows per row, a mixed scan).
    EXPECT_EQ(big->ScanKind(), 1);
    EXPECT_EQ(big->RowCount(), 12);
    EstimateJoins(f.Sources, big, false);
    EXPECT_EQ(big->RowCount(), 0);
    f.Sources.Rows[u"big"] = 0;
    EstimateJoins(f.Sources, big, true);
    EXPECT_EQ(big->RowCount(), 0);
    EXPECT_EQ(f.Sources.Created, f.Sources.Removed);
}

TEST(JoinOrderTest, FailingEstimateRemovesItsFilters) {
    TJoinFixture f(
        "SELECT * FROM big INNER JOIN mid ON big.x = mid.x INNER JOIN tiny ON mid.id = tiny.id");
    f.Sources.FailingTable = u"tiny";
    EXPECT_THROW(EstimateJoins(f.Sources, f.Root()->Item(6)->Item(0), true), std::runtime_error);
    EXPECT_EQ(f.Sources.Created, 1);
    EXPECT_EQ(f.Sources.Removed, 1);
}

std::string Plan(TWDBExecutionPlan& plan) {
    std::string text = platform::text::U8(plan.GetPlan());
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.replace(at, 2, "\n");
    }
    return text;
}

TEST(JoinOrderTest, PlanShowsTheDeclaredAndTheNewOrder) {
    TJoinFixture f("SELECT * FROM big b INNER JOIN small ON b.x = small.x");
    TWDBExecutionPlan plan(f.Validation.Builder);
    EXPECT_TRUE(OrderJoins(f.Sources, f.Root(), &plan));
    EXPECT_EQ(Plan(plan),
              "Joins\n"
              "-----\n"
              "\n"
              "The driver table was the big (b) table\n"
              "\n"
              "The big (b) table was joined to the small table with the inner join expression:\n"
              "\n"
              "\"b\".\"x\" = \"small\".\"x\"\n"
              "\n"
              "The optimizer attempted to re-order the joins to a more optimal order\n"
              "\n"
              "The optimizer successfully re-ordered the joins into this more optimal order:\n"
              "\n"
              "The driver table was the small table\n"
              "\n"
              "The small table was joined to the big (b) table with the inner join expression:\n"
              "\n"
              "\"small\".\"x\" = \"b\".\"x\"\n");

    TJoinFixture kept("SELECT * FROM big LEFT OUTER JOIN small ON big.x = small.x");
    TWDBExecutionPlan keptPlan(kept.Validation.Builder);
    EXPECT_FALSE(OrderJoins(kept.Sources, kept.Root(), &keptPlan));
    EXPECT_NE(Plan(keptPlan).find("with the left outer join expression:\n\n"
                                  "\"big\".\"x\" = \"small\".\"x\"\n\n"
                                  "The optimizer attempted to re-order the joins to a more "
                                  "optimal order\n\n"
                                  "The joins were already in the most optimal order\n"),
              std::string::npos)
        << Plan(keptPlan);

    TJoinFixture declared("SELECT * FROM big INNER JOIN small ON big.x = small.x NOJOINOPTIMIZE");
    TWDBExecutionPlan declaredPlan(declared.Validation.Builder);
    EXPECT_FALSE(OrderJoins(declared.Sources, declared.Root(), &declaredPlan));
    const std::string text = Plan(declaredPlan);
    EXPECT_NE(text.find("\n\nThe NOJOINOPTIMIZE clause was used and the optimizer left the joins "
                        "in their \ndeclared order\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("attempted"), std::string::npos);
}

}  // namespace
}  // namespace wrendb::test
