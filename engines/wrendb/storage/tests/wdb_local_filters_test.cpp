/*
 * Checks how a TWDBLocalFilters list orders its filters, runs them and folds their bitmaps into
 * one result. Two doubles stand in for the engine: a host that answers index questions from a map
 * of row to key, and a filter whose rows come from a lambda. The fixture builds a real table and
 * index in a test catalog, hands the index to the host and offers helpers that add filters to a
 * list. Tests then add filters, activate them over a given number of rows, and read the bitmaps,
 * key bounds or flags that come out. Rows count from 1, and in the fixture a row's key equals its
 * number, so expected values can be read as either.
 */
#include "engines/wrendb/storage/wdb_local_filters.h"

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb {
namespace {

// A cursor double over one index on an Integer column: row r holds the key Keys[r].
class FilterHost : public TWDBFilterHost {
public:
    explicit FilterHost(TWDBIndex& index) : Index(&index) {}

    int32_t FilterCharacterSet() const override { return 1; }
    TWDBIndex& FilterIndex(int32_t) override { return *Index; }
    [[noreturn]] void RaiseFilterError(std::u16string_view text) override {
        RaiseWDBError(kErrorFilter, texts::kFilter, {text});
    }
    // Both bounds are inclusive, and only the first key item is compared. The bitmap is cleared
    // first, so the result replaces what it held: with keys 1 to 10, the range 4 to 11 gives rows
    // 4 to 10.
    void SelectKeyRange(int32_t, const TWDBKeyValues& low, const TWDBKeyValues& high,
                        TWDBSparseBitmap& bitmap) override {
        bitmap.Clear();
        for (const auto& [row, key] : Keys) {
            if (key >= low.Item(0)->GetAsInteger() && key <= high.Item(0)->GetAsInteger()) {
                bitmap.SetBit(row);
            }
        }
    }
    // Gives the lowest and highest key among the selected rows. On false, when no selected row has
    // a key, low and high are left untouched.
    bool FindKeyBounds(int32_t, const TWDBSparseBitmap& rows, TWDBContainedIndexKeyValues& low,
                       TWDBContainedIndexKeyValues& high) override {
        std::set<int32_t> keys;
        for (const auto& [row, key] : Keys) {
            if (rows.GetBit(row)) {
                keys.insert(key);
            }
        }
        if (keys.empty()) {
            return false;
        }
        // The set is sorted, so its two ends are the minimum and the maximum: rows 3 and 8 give
        // the bounds 3 and 8.
        low.Item(0)->SetAsInteger(*keys.begin());
        high.Item(0)->SetAsInteger(*keys.rbegin());
        return true;
    }
    bool SelectSequenceRange(int32_t, int32_t, int32_t, TWDBSparseBitmap&, TWDBKeyValues&,
                             TWDBKeyValues&) override {
        return false;
    }
    bool RowInRange(const TWDBRangeFilter&, const TWDBRowValues&) override { return true; }

    // Not owned; the index must outlive the host.
    TWDBIndex* Index;
    // A row without an entry has no key, so no range selects it and it adds nothing to the bounds.
    std::map<int32_t, int32_t> Keys;
};

// An expression filter double: selects the row numbers its predicate accepts; counts the rows
// it examined so that tests see over which rows it ran.
class PredicateFilter : public TWDBLocalFilter {
public:
    PredicateFilter(TWDBFilterHost& host, int32_t level, std::function<bool(int32_t)> accept)
        : TWDBLocalFilter(host, kFilterKindExpr, level), Accept(std::move(accept)) {}

    void Evaluate(int32_t mode, int32_t) override {
        Examined = 0;
        // The bitmap's size sets how many rows are visited, so it has to be set before this runs.
        for (int32_t row = 1; row <= Bitmap().Size(); ++row) {
            // In restrict mode the bits already set are the candidates; other rows are neither
            // tested nor counted.
            if (mode == kFilterModeRestrict && !Bitmap().GetBit(row)) {
                continue;
            }
            ++Examined;
            if (Accept(row)) {
                Bitmap().SetBit(row);
            } else {
                // The clear is needed in restrict mode, where a rejected candidate arrives with
                // its bit set.
                Bitmap().ClearBit(row, true);
            }
        }
    }

    std::function<bool(int32_t)> Accept;
    // Covers the latest run only, as Evaluate resets it.
    int32_t Examined = 0;
};

// Lists the set rows in the order FindNext yields them, starting the search from 0, just below the
// first row.
std::vector<int64_t> Rows(const TWDBSparseBitmap& bitmap) {
    std::vector<int64_t> rows;
    int64_t n = 0;
    while (bitmap.FindNext(n)) {
        rows.push_back(n);
    }
    return rows;
}

class LocalFiltersTest : public ::testing::Test {
protected:
    // The order matters: column K has to exist before the index looks it up, and the index before
    // the host can take a reference to it.
    LocalFiltersTest() {
        auto owned = Catalog.NewTable(u"T");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*item);
        index.SetName(u"ByK");
        index.SetType(kIndexNormal);
        index.Columns().AddColumn(*table.Columns().FindColumn(u"K"), false);
        // The item is moved into the table's index list, so the pointer is taken from what Add
        // returns.
        Index = &static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item)));
        Index->Validate();
        Host = std::make_unique<FilterHost>(*Index);
        // Rows 1..10 hold the keys 1..10.
        for (int32_t row = 1; row <= 10; ++row) {
            Host->Keys[row] = row;
        }
    }

    // The list owns the new filter, so the returned reference is good only while the list lives.
    PredicateFilter& AddPredicate(TWDBLocalFilters& list, int32_t level,
                                  std::function<bool(int32_t)> accept) {
        return static_cast<PredicateFilter&>(
            list.Add(std::make_unique<PredicateFilter>(*Host, level, std::move(accept)), true));
    }

    // Prepare comes before the key items are written, and the range is returned inactive, for the
    // test to activate.
    TWDBRangeFilter& AddRange(TWDBLocalFilters& list, int32_t low, int32_t high) {
        auto& range = static_cast<TWDBRangeFilter&>(
            list.Add(std::make_unique<TWDBRangeFilter>(*Host), false));
        range.Prepare(0);
        range.LowKey()->Item(0)->SetAsInteger(low);
        range.HighKey()->Item(0)->SetAsInteger(high);
        return range;
    }

    // Declared before Host so that it is destroyed after it; the host refers to an index held in
    // this catalog.
    testing::TestCatalog Catalog;
    TWDBIndex* Index = nullptr;
    std::unique_ptr<FilterHost> Host;
};

TEST_F(LocalFiltersTest, OrdersByKindThenLevelKeepingOrderOfAdding) {
    TWDBLocalFilters list(*Host);
    auto& seq = list.Add(std::make_unique<TWDBSeqRangeFilter>(*Host, 1, 2), false);
    auto& scan1 = AddPredicate(list, kFilterNotOptimized, [](int32_t) { return true; });
    auto& full1 = AddPredicate(list, kFilterFullyOptimized, [](int32_t) { return true; });
    auto& scan2 = AddPredicate(list, kFilterNotOptimized, [](int32_t) { return true; });
    auto& full2 = AddPredicate(list, kFilterFullyOptimized, [](int32_t) { return true; });
    auto& range = AddRange(list, 1, 2);
    std::vector<TWDBLocalFilter*> expected{&range, &full1, &full2, &scan1, &scan2, &seq};
    ASSERT_EQ(list.Count(), 6);
    for (int32_t i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(&list.Item(i), expected[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(list.Item(i).Position(), i);
    }
    // Handles follow the order of adding, not position: seq was added first and sits last, range
    // was added sixth and sits first.
    EXPECT_EQ(seq.Handle(), 1);
    EXPECT_EQ(range.Handle(), 6);
}

TEST_F(LocalFiltersTest, UnknownHandleRaisesFilterNotFound) {
    TWDBLocalFilters list(*Host);
    AddPredicate(list, kFilterNotOptimized, [](int32_t) { return true; });
    try {
        list.FindByHandle(7);
        FAIL() << "no exception";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorFilter);
        EXPECT_EQ(e.ErrorText(), u"A filter error occurred (Filter not found)");
    }
}

TEST_F(LocalFiltersTest, LaterFilterRunsOverRowsOfFullyOptimisedOneAndFollowsItsChanges) {
    TWDBLocalFilters list(*Host);
    auto& evens = AddPredicate(list, kFilterFullyOptimized, [](int32_t r) { return r % 2 == 0; });
    auto& small = AddPredicate(list, kFilterNotOptimized, [](int32_t r) { return r <= 6; });
    list.Activate(list.FindByHandle(evens.Handle()), 10, 0);
    list.Activate(list.FindByHandle(small.Handle()), 10, 0);
    // Evens leaves rows 2, 4, 6, 8 and 10, so the second filter examines five rows and keeps the
    // three up to 6.
    EXPECT_EQ(small.Examined, 5);
    EXPECT_EQ(Rows(small.Bitmap()), (std::vector<int64_t>{2, 4, 6}));

    // Deactivating the first carries the change into the second: all rows again.
    list.Deactivate(list.FindByHandle(evens.Handle()), 10, 0);
    EXPECT_TRUE(Rows(evens.Bitmap()).empty());
    EXPECT_EQ(small.Examined, 10);
    EXPECT_EQ(Rows(small.Bitmap()), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

    // Over an empty table nothing is evaluated.
    small.Examined = -1;
    list.EvaluateFrom(0, 0, 0);
    // Evaluate sets the counter to 0 even when there are no rows to visit, so -1 survives only if
    // it was not called.
    EXPECT_EQ(small.Examined, -1);
}

TEST_F(LocalFiltersTest, FailedActivationLeavesFilterInactiveWithEmptyBitmap) {
    TWDBLocalFilters list(*Host);
    auto& failing = AddPredicate(list, kFilterNotOptimized, [](int32_t r) {
        if (r == 5) {
            throw std::runtime_error("evaluation failed");
        }
        return true;
    });
    EXPECT_THROW(list.Activate(list.FindByHandle(failing.Handle()), 10, 0), std::runtime_error);
    EXPECT_FALSE(failing.Active());
    // Rows 1 to 4 were accepted before row 5 threw, so an empty bitmap shows that the partial
    // result was dropped.
    EXPECT_EQ(failing.Bitmap().Count(), 0);
    EXPECT_FALSE(list.AnyActive());
}

TEST_F(LocalFiltersTest, MergedRangesSpanBothKeysOverRowsOfBoth) {
    TWDBLocalFilters list(*Host);
    auto& first = AddRange(list, 2, 6);
    auto& second = AddRange(list, 4, 11);
    list.Activate(first, 10, 0);
    list.Activate(second, 10, 0);
    TWDBRangeFilter combined(*Host);
    TWDBSparseBitmap rows(true, true);
    bool started = false;
    bool merged = false;
    bool others = false;
    list.Combine(rows, combined, started, merged, others);
    EXPECT_TRUE(merged);
    EXPECT_FALSE(others);
    EXPECT_FALSE(started);
    // The bounds widen while the rows narrow: the low key is the smaller of 2 and 4 and the high
    // key the larger of 6 and 11, yet only rows 4 to 6 lie in both ranges. The merged bounds alone
    // would therefore select too much.
    EXPECT_EQ(combined.LowKey()->Item(0)->GetAsInteger(), 2);
    EXPECT_EQ(combined.HighKey()->Item(0)->GetAsInteger(), 11);
    EXPECT_EQ(Rows(combined.Bitmap()), (std::vector<int64_t>{4, 5, 6}));

    // Deactivation drops the range.
    first.SetActive(false);
    // SetActive was called on the filter itself, so the range and the bitmap go without any call
    // on the list.
    EXPECT_FALSE(first.HasRange());
    EXPECT_EQ(first.Bitmap().Count(), 0);
}

// Expression filters fold into the row set as one intersection whichever of them holds the
// fewest rows (the fold starts from the smallest), and the row set keeps the first one's size.
TEST_F(LocalFiltersTest, CombineIntersectsWhicheverFilterIsSmallest) {
    using Accept = std::function<bool(int32_t)>;
    // Taken alone over 2000 rows, these accept 1715, 1000, 2 and 0 rows. Both rows of the third
    // are even and not multiples of 7, so they survive every intersection with the first two.
    const Accept most = [](int32_t r) { return r % 7 != 0; };
    const Accept half = [](int32_t r) { return r % 2 == 0; };
    const Accept two = [](int32_t r) { return r == 300 || r == 1998; };
    const Accept none = [](int32_t) { return false; };
    // The smallest filter stands first, in the middle and last in turn, and the final case uses
    // one predicate twice.
    const std::vector<std::vector<Accept>> cases = {
        {two},           {most, half, two}, {two, most, half}, {half, two, most},
        {most, none},    {none, most},      {most, half},      {half, most, two, most},
    };
    constexpr int32_t kRows = 2000;
    for (size_t c = 0; c < cases.size(); ++c) {
        TWDBLocalFilters list(*Host);
        std::vector<PredicateFilter*> added;
        for (const Accept& accept : cases[c]) {
            added.push_back(&AddPredicate(list, kFilterFullyOptimized, accept));
        }
        for (PredicateFilter* filter : added) {
            list.Activate(*filter, kRows, 0);
        }
        // Worked out from the predicates alone, without bitmaps, so it does not depend on the code
        // under test.
        std::vector<int64_t> expected;
        for (int32_t r = 1; r <= kRows; ++r) {
            bool all = true;
            for (const Accept& accept : cases[c]) {
                all = all && accept(r);
            }
            if (all) {
                expected.push_back(r);
            }
        }
        TWDBRangeFilter combined(*Host);
        TWDBSparseBitmap rows(false, false);
        rows.SetSize(kRows);
        for (int32_t r = 1; r <= kRows; r += 3) {
            rows.SetBit(r);  // an earlier fold's rows, replaced
        }
        // With started false, the bits set above must not count. Rows 300 and 1998 are not among
        // 1, 4, 7 and so on, so intersecting with them would empty the first case, while a union
        // would add row 1.
        bool started = false;
        bool merged = false;
        bool others = false;
        list.Combine(rows, combined, started, merged, others);
        EXPECT_TRUE(started) << c;
        EXPECT_TRUE(others) << c;
        EXPECT_FALSE(merged) << c;
        // All filters here share one level, so the first one added is also the first in the list.
        EXPECT_EQ(rows.Size(), added.front()->Bitmap().Size()) << c;
        EXPECT_EQ(Rows(rows), expected) << c;
    }
}

TEST_F(LocalFiltersTest, DerivedRangeTakesKeyBoundsOfSelectedRows) {
    TWDBLocalFilters list(*Host);
    auto& picked =
        AddPredicate(list, kFilterFullyOptimized, [](int32_t r) { return r == 3 || r == 8; });
    auto& derived = static_cast<TWDBExprRangeFilter&>(
        list.Add(std::make_unique<TWDBExprRangeFilter>(*Host), false));
    // Activated first, so that its rows are there for the derived range to take its bounds from.
    list.Activate(picked, 10, 0);
    list.Activate(derived, 10, 0);
    ASSERT_TRUE(derived.HasRange());
    EXPECT_EQ(derived.LowKey()->Item(0)->GetAsInteger(), 3);
    EXPECT_EQ(derived.HighKey()->Item(0)->GetAsInteger(), 8);
    // The bounds 3 to 8 also cover rows 4 to 7, but the bitmap keeps just the picked rows.
    EXPECT_EQ(Rows(derived.Bitmap()), (std::vector<int64_t>{3, 8}));
}

}  // namespace
}  // namespace wrendb
