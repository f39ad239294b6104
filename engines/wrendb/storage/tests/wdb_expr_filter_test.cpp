#include "engines/wrendb/storage/wdb_expr_filter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"
#include "engines/wrendb/storage/tests/wdb_filter_test_support.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::RowEvaluator;
using testing::StorageFixture;

struct TModelRow {
    int32_t K = 0;
    std::optional<int32_t> S;
    std::u16string W;
    std::u16string X;  // "<colour> <animal>"
    bool Holds(std::u16string_view word) const {
        return X.starts_with(std::u16string(word) + u" ") ||
               X.ends_with(u" " + std::u16string(word));
    }
};

const std::u16string kColors[] = {u"red", u"blue", u"green"};
const std::u16string kAnimals[] = {u"fox", u"hen", u"box", u"cat"};

// T (__RowID, K, S, D, W, U, V): primary key on K; S has NULLs and a normal index, D holds S
// under a descending index, W a text under a normal index; U and V are unindexed copies of S
// and W. Row number n holds K = n.
class ExprFilterTest : public ::testing::Test, public StorageFixture {
protected:
    static constexpr int32_t kRows = 3000;

    void AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                  std::u16string_view column, bool descending = false) {
        std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*item);
        index.SetName(name);
        index.SetType(type);
        if (type == kIndexText) {
            index.SetIndexedWordLength(8);
        }
        index.Columns().AddColumn(*table.Columns().FindColumn(column), descending);
        static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item))).Validate();
    }

    // leastCache: a row cache of 64 rows, far less than the table.
    void Build(bool standardNulls, bool leastCache = false) {
        Engine->Settings().SetStandardNullBehavior(standardNulls);
        Evaluator = std::make_unique<RowEvaluator>(1, standardNulls);
        auto owned = Catalog.NewTable(u"T");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"S", TWDBDataType::Integer);
        owned->AddColumn(u"D", TWDBDataType::Integer);
        owned->AddColumn(u"W", TWDBDataType::Char, 20);
        owned->AddColumn(u"U", TWDBDataType::Integer);
        owned->AddColumn(u"V", TWDBDataType::Char, 20);
        owned->AddColumn(u"X", TWDBDataType::Char, 40);
        if (leastCache) {
            owned->SetMaxRowBufferSize(1);
        }
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        table.SetIndexPageSize(1024);
        AddIndex(table, u"PK", kIndexPrimaryKey, u"K");
        AddIndex(table, u"ByS", kIndexNormal, u"S");
        AddIndex(table, u"ByDDesc", kIndexNormal, u"D", true);
        AddIndex(table, u"ByW", kIndexNormal, u"W");
        AddIndex(table, u"Words", kIndexText, u"X");
        Manager = std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                     Database, table);
        Manager->Open();
        Manager->OnEvaluate = [this](TWDBTableManager&, TWDBExprToken* token,
                                     TWDBRowValues& row) -> const TWDBValue& {
            return Evaluator->EvaluateWithRow(token, row);
        };
        TWDBRowsetManager& rows = *Manager->GetRowsetManager();
        TWDBRowsetNavigator navigator(rows);
        auto buffer = rows.CreateRowBuffer();
        TWDBRowsetRowValues values(*Manager, false);
        values.SetRow(buffer.get());
        const char16_t letters[] = u"abcde";
        for (int32_t k = 1; k <= kRows; ++k) {
            TModelRow row;
            row.K = k;
            if (k % 10 != 0) {
                row.S = k % 97;
            }
            row.W = {letters[k % 3], letters[(k / 3) % 4], letters[(k / 12) % 5]};
            row.W += platform::text::U16(std::to_string(k));
            values.SetAllNull();
            values.RowValue(0).SetAsInteger(rows.NextRowID());
            values.RowValue(1).SetAsInteger(k);
            if (row.S) {
                values.RowValue(2).SetAsInteger(*row.S);
                values.RowValue(3).SetAsInteger(*row.S);
                values.RowValue(5).SetAsInteger(*row.S);
            }
            values.RowValue(4).SetAsString(row.W);
            values.RowValue(6).SetAsString(row.W);
            row.X = kColors[k % 3] + u" " + kAnimals[(k / 3) % 4];
            values.RowValue(7).SetAsString(row.X);
            int32_t number = 0;
            int32_t counter = 0;
            navigator.InsertRow(rows.NextVersion(), values, number, counter);
            Manager->InsertRowKeys(values, number);
            Model.push_back(row);
        }
        Manager->Commit(false);
        Cursor = std::make_unique<TWDBLocalCursor>(*Manager, u"T", false, true);
    }

    std::set<int32_t> Expected(const std::function<bool(const TModelRow&)>& keep) const {
        std::set<int32_t> result;
        for (const TModelRow& row : Model) {
            if (keep(row)) {
                result.insert(row.K);
            }
        }
        return result;
    }

    // The rows a user filter of text selects on the cursor (dropped again).
    std::set<int32_t> SelectedBy(const std::u16string& text) {
        const int32_t handle = Cursor->CreateFilter(text, false, true, false);
        Cursor->ActivateFilter(handle);
        std::set<int32_t> selected = Selected();
        Cursor->DropFilter(handle);
        return selected;
    }

    std::set<int32_t> Selected() const {
        std::set<int32_t> result;
        int64_t n = 0;
        while (Cursor->RowSet().FindNext(n)) {
            result.insert(static_cast<int32_t>(n));
        }
        return result;
    }

    testing::TestCatalog Catalog;
    std::unique_ptr<RowEvaluator> Evaluator;
    std::unique_ptr<TWDBTableManager> Manager;
    std::unique_ptr<TWDBLocalCursor> Cursor;
    std::vector<TModelRow> Model;
};

struct TCase {
    const char* Text;
    std::function<bool(const TModelRow&)> Keep;
    int32_t Level;        // the filter's optimisation level
    bool EitherNullMode;  // the same rows with StandardNullBehavior off
};

bool Has(const TModelRow& r) {
    return r.S.has_value();
}

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"S = 5", [](const TModelRow& r) { return r.S == 5; }, 2, true},
        {"S < 10", [](const TModelRow& r) { return Has(r) && *r.S < 10; }, 2, true},
        {"S <= 3", [](const TModelRow& r) { return Has(r) && *r.S <= 3; }, 2, true},
        {"S > 90", [](const TModelRow& r) { return Has(r) && *r.S > 90; }, 2, true},
        {"S >= 90", [](const TModelRow& r) { return Has(r) && *r.S >= 90; }, 2, true},
        {"S <> 5", [](const TModelRow& r) { return Has(r) && *r.S != 5; }, 2, true},
        {"S BETWEEN 10 AND 12",
         [](const TModelRow& r) { return Has(r) && *r.S >= 10 && *r.S <= 12; }, 2, true},
        {"S NOT BETWEEN 2 AND 95",
         [](const TModelRow& r) { return Has(r) && (*r.S < 2 || *r.S > 95); }, 2, true},
        {"S IN (3, 3, 7)", [](const TModelRow& r) { return r.S == 3 || r.S == 7; }, 2, true},
        {"S NOT IN (1, 2)", [](const TModelRow& r) { return Has(r) && *r.S != 1 && *r.S != 2; }, 2,
         true},
        {"S IS NULL", [](const TModelRow& r) { return !Has(r); }, 2, true},
        {"S IS NOT NULL", [](const TModelRow& r) { return Has(r); }, 2, true},
        {"D = 5", [](const TModelRow& r) { return r.S == 5; }, 2, true},
        {"D < 10", [](const TModelRow& r) { return Has(r) && *r.S < 10; }, 2, true},
        {"D > 90", [](const TModelRow& r) { return Has(r) && *r.S > 90; }, 2, true},
        {"D >= 90", [](const TModelRow& r) { return Has(r) && *r.S >= 90; }, 2, true},
        {"D <= 3", [](const TModelRow& r) { return Has(r) && *r.S <= 3; }, 2, true},
        {"D <> 5", [](const TModelRow& r) { return Has(r) && *r.S != 5; }, 2, true},
        {"D BETWEEN 10 AND 12",
         [](const TModelRow& r) { return Has(r) && *r.S >= 10 && *r.S <= 12; }, 2, true},
        {"D NOT BETWEEN 2 AND 95",
         [](const TModelRow& r) { return Has(r) && (*r.S < 2 || *r.S > 95); }, 2, true},
        {"D IN (3, 3, 7)", [](const TModelRow& r) { return r.S == 3 || r.S == 7; }, 2, true},
        {"D IS NULL", [](const TModelRow& r) { return !Has(r); }, 2, true},
        {"K = 17", [](const TModelRow& r) { return r.K == 17; }, 2, true},
        {"K > 2990", [](const TModelRow& r) { return r.K > 2990; }, 2, true},
        {"W LIKE 'ab%'", [](const TModelRow& r) { return r.W.starts_with(u"ab"); }, 2, true},
        {"W LIKE 'a_b%'", [](const TModelRow& r) { return r.W[0] == u'a' && r.W[2] == u'b'; }, 2,
         true},
        {"W NOT LIKE 'ab%'", [](const TModelRow& r) { return !r.W.starts_with(u"ab"); }, 2, true},
        {"W LIKE '%'", [](const TModelRow&) { return true; }, 2, true},
        {"S = 5 OR D = 7", [](const TModelRow& r) { return r.S == 5 || r.S == 7; }, 2, true},
        {"S < 10 AND W LIKE 'ab%'",
         [](const TModelRow& r) { return Has(r) && *r.S < 10 && r.W.starts_with(u"ab"); }, 2, true},
        {"(S = 1 OR S = 2) AND K > 1500",
         [](const TModelRow& r) { return (r.S == 1 || r.S == 2) && r.K > 1500; }, 1, true},
        {"S < 10 AND U > 3", [](const TModelRow& r) { return Has(r) && *r.S < 10 && *r.S > 3; }, 1,
         true},
        // The unindexed side reads the rows the indexed side selected: dense runs across many
        // bitmap leaves, runs broken at every tenth row, single rows, and none.
        {"K > 5 AND U <> 1000", [](const TModelRow& r) { return r.K > 5 && Has(r); }, 1, false},
        {"K > 5 AND U > 3", [](const TModelRow& r) { return r.K > 5 && Has(r) && *r.S > 3; }, 1,
         true},
        {"S = 5 AND U = 5", [](const TModelRow& r) { return r.S == 5; }, 1, true},
        {"K > 5000 AND U > 3", [](const TModelRow&) { return false; }, 1, true},
        {"S = 5 OR U = 7", [](const TModelRow& r) { return r.S == 5 || r.S == 7; }, 0, true},
        {"U < 10", [](const TModelRow& r) { return Has(r) && *r.S < 10; }, 0, false},
        {"U IN (3, 3, 7)", [](const TModelRow& r) { return r.S == 3 || r.S == 7; }, 0, true},
        {"U IS NULL", [](const TModelRow& r) { return !Has(r); }, 0, true},
        {"V LIKE 'ab%'", [](const TModelRow& r) { return r.W.starts_with(u"ab"); }, 0, true},
        {"V LIKE 'a_b%'", [](const TModelRow& r) { return r.W[0] == u'a' && r.W[2] == u'b'; }, 0,
         true},
        {"X CONTAINS 'red'", [](const TModelRow& r) { return r.Holds(u"red"); }, 2, true},
        {"X CONTAINS 'red fox'",
         [](const TModelRow& r) { return r.Holds(u"red") && r.Holds(u"fox"); }, 2, true},
        {"X CONTAINS ANY 'red hen'",
         [](const TModelRow& r) { return r.Holds(u"red") || r.Holds(u"hen"); }, 2, true},
        {"X DOES NOT CONTAIN 'red'", [](const TModelRow& r) { return !r.Holds(u"red"); }, 2, true},
        {"X DOES NOT CONTAIN ANY 'red hen'",
         [](const TModelRow& r) { return !r.Holds(u"red") && !r.Holds(u"hen"); }, 2, true},
        {"X CONTAINS 'fo*'", [](const TModelRow& r) { return r.Holds(u"fox"); }, 2, true},
        {"X CONTAINS '*ox'", [](const TModelRow& r) { return r.Holds(u"fox") || r.Holds(u"box"); },
         2, true},
        {"X CONTAINS 'red' AND S < 10",
         [](const TModelRow& r) { return r.Holds(u"red") && Has(r) && *r.S < 10; }, 2, true},
        {"1 = 1", [](const TModelRow&) { return true; }, 2, true},
        {"1 = 0", [](const TModelRow&) { return false; }, 0, true},
    };
    return cases;
}

class ExprFilterModelTest : public ExprFilterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExprFilterModelTest, EveryConditionFormSelectsTheModelsRows) {
    const bool standardNulls = GetParam();
    Build(standardNulls);
    for (const TCase& c : Cases()) {
        if (!standardNulls && !c.EitherNullMode) {
            continue;
        }
        SCOPED_TRACE(c.Text);
        const int32_t handle =
            Cursor->CreateFilter(platform::text::U16(c.Text), false, true, false);
        TWDBLocalFilter& filter = Cursor->UserFilters().FindByHandle(handle);
        EXPECT_EQ(filter.OptimizeLevel(), c.Level);
        EXPECT_FALSE(Cursor->IsFiltered());
        Cursor->ActivateFilter(handle);
        EXPECT_EQ(Selected(), Expected(c.Keep));
        EXPECT_EQ(Cursor->GetRowCount(), static_cast<int32_t>(Expected(c.Keep).size()));
        Cursor->DropFilter(handle);
        EXPECT_FALSE(Cursor->IsFiltered());
    }
    // = NULL: nothing under the standard NULL behaviour, the NULL rows without it.
    const int32_t handle = Cursor->CreateFilter(u"S = NULL", false, true, false);
    Cursor->ActivateFilter(handle);
    EXPECT_EQ(Selected(), standardNulls ? std::set<int32_t>{}
                                        : Expected([](const TModelRow& r) { return !Has(r); }));
}

// Integral compares a row scan answers in the row select what the evaluator selects for the
// same condition, under both NULL behaviours (the NULL rows go to the evaluator).
TEST_P(ExprFilterModelTest, RowScanComparesInTheRowAgreeWithTheEvaluator) {
    Build(GetParam());
    for (const char16_t* code : {u"=", u"<>", u"<", u"<=", u">", u">="}) {
        for (const char16_t* constant : {u"0", u"1", u"5", u"96", u"97", u"3000000000"}) {
            const std::u16string condition = std::u16string(code) + u" " + constant;
            SCOPED_TRACE(platform::text::U8(condition));
            const int64_t before = Evaluator->Rows;
            const std::set<int32_t> native = SelectedBy(u"U " + condition);
            // Only the NULL rows (every tenth) reach the evaluator.
            EXPECT_EQ(Evaluator->Rows - before, kRows / 10);
            EXPECT_EQ(native, SelectedBy(u"NOT (NOT (U " + condition + u"))"));
        }
    }
}

// A statement's condition names its tables: the in-row compare answers a column whose
// reference is the filtered table's own (the NULL rows alone reach the evaluator); a column
// whose reference is not known to be the filtered table's is left to the evaluator.
TEST_F(ExprFilterTest, RowScanComparesInTheRowOnlyTheFilteredTablesOwnColumns) {
    Build(true);
    TWDBExprFilter source(*Cursor, *Manager);
    source.CompileText(u"U < 10", false, true, false, -1);
    TWDBExprToken* column = source.Expr().Token()->Left();
    ASSERT_EQ(column->Kind(), tk::ColumnReference);
    TWDBExprToken own(tk::TableReference, 0);
    TWDBExprToken other(tk::TableReference, 0);
    const auto below10 = Expected([](const TModelRow& r) { return Has(r) && *r.S < 10; });
    struct TCase {
        const char* Name;
        TWDBExprToken* Reference;
        TWDBExprToken* FilteredTable;
        int64_t Evaluations;
    };
    const TCase cases[] = {
        {"own table", &own, &own, kRows / 10},
        {"unmarked reference", &other, nullptr, kRows},
        {"own reference, filter made without its table", &own, nullptr, kRows},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        column->SetReference(c.Reference);
        column->SetKind(tk::ColumnReference);
        TWDBQueryFilter& filter = Cursor->CreateQueryFilter(source.Expr().Token(), c.FilteredTable,
                                                            false, true, false, false);
        ASSERT_EQ(column->Kind(), tk::ColumnReference);
        const int64_t before = Evaluator->Rows;
        Cursor->ApplyFilter(filter.Handle());
        EXPECT_EQ(Evaluator->Rows - before, c.Evaluations);
        EXPECT_EQ(Selected(), below10);
        Cursor->RemoveFilter(filter.Handle());
    }
    column->SetReference(nullptr);
    column->SetKind(tk::ColumnReference);
}

INSTANTIATE_TEST_SUITE_P(NullModes, ExprFilterModelTest, ::testing::Values(true, false));

class ExprFilterDeletedRowsTest : public ExprFilterTest,
                                  public ::testing::WithParamInterface<bool> {};

// A row scan answers integral compares from the row's bytes where the cache holds the row, or,
// past a small cache, where the walk's window read it: deleted rows are passed over there as
// by the evaluator, in a scan of every row and in one of the rows an index selected.
TEST_P(ExprFilterDeletedRowsTest, RowScansFromTheRowsBytesPassOverDeletedRows) {
    Build(true, GetParam());
    TWDBRowsetManager& rows = *Manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    std::set<int32_t> deleted;
    for (int32_t k = 7; k <= kRows; k += 7) {
        bool restart = false;
        navigator.SetToRow(k, kNavigateForward, restart);
        Manager->DeleteRowKeys(navigator.CurrentValues());
        int32_t counter = 0;
        navigator.DeleteRow(nullptr, k, counter);
        deleted.insert(k);
    }
    Manager->Commit(false);
    Cursor = std::make_unique<TWDBLocalCursor>(*Manager, u"T", false, true);
    struct TDeletedCase {
        const char16_t* Text;
        std::function<bool(const TModelRow&)> Keep;
    };
    const TDeletedCase cases[] = {
        {u"U < 50", [](const TModelRow& r) { return Has(r) && *r.S < 50; }},
        {u"U <> 3", [](const TModelRow& r) { return Has(r) && *r.S != 3; }},
        {u"K > 5 AND U < 50", [](const TModelRow& r) { return r.K > 5 && Has(r) && *r.S < 50; }},
    };
    for (const TDeletedCase& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Text));
        std::set<int32_t> expected = Expected(c.Keep);
        for (const int32_t k : deleted) {
            expected.erase(k);
        }
        EXPECT_EQ(SelectedBy(c.Text), expected);
        EXPECT_EQ(SelectedBy(u"NOT (NOT (" + std::u16string(c.Text) + u"))"), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(CacheSizes, ExprFilterDeletedRowsTest, ::testing::Values(false, true));

// Row scans of a table larger than its cache (every row, or the rows an index selected) read
// past the cache: a row cached before stays cached, and a change of this process not written
// yet is seen.
TEST_F(ExprFilterTest, RowScansPastTheCacheKeepTheCacheAndSeeUnwrittenChanges) {
    Build(true, true);
    TWDBRowsetManager& rows = *Manager->GetRowsetManager();
    ASSERT_LT(rows.BucketCount(), kRows / 10);
    // Row 1500 is read into the cache; no selection below starts there, so the cursor's own
    // moves never read it again.
    TWDBRowsetNavigator navigator(rows);
    bool restart = false;
    navigator.SetToRow(1500, kNavigateForward, restart);
    ASSERT_TRUE(rows.IsCached(1500));
    for (const TCase& c : Cases()) {
        if (c.Level == 2) {
            continue;  // the index alone answers
        }
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(SelectedBy(platform::text::U16(c.Text)), Expected(c.Keep));
        EXPECT_TRUE(rows.IsCached(1500));
    }

    // Row 2000's U becomes 5000 in the cache only.
    navigator.SetToRow(2000, kNavigateForward, restart);
    TWDBRowsetRowValues& values = navigator.CurrentValues();
    values.RowValue(5).SetAsInteger(5000);
    values.RowValue(5).SetModified(true);
    int32_t counter = 0;
    navigator.UpdateRow(values, 2000, counter);
    EXPECT_EQ(SelectedBy(u"U = 5000"), std::set<int32_t>{2000});
    EXPECT_EQ(SelectedBy(u"K > 1500 AND U = 5000"), std::set<int32_t>{2000});
}

TEST_F(ExprFilterTest, OptimiserWritesPlanTextEstimatesAndPrefixSearches) {
    Build(true);
    auto filter = std::make_unique<TWDBExprFilter>(*Cursor, *Manager);
    filter->CompileText(u"S = 5 AND W LIKE 'ab%' AND V LIKE 'ab%' AND W LIKE 'a_b%'", false, true,
                        false, -1);
    // The best condition comes first: the equality on S.
    const TWDBExprToken* root = filter->Expr().Token();
    ASSERT_NE(root, nullptr);
    std::vector<const TWDBExprToken*> conditions;
    std::function<void(const TWDBExprToken*)> collect = [&](const TWDBExprToken* t) {
        if (t->Kind() == tk::BinaryOperator && t->SubKind() == op::And) {
            collect(t->Left());
            collect(t->Right());
        } else {
            conditions.push_back(t);
        }
    };
    collect(root);
    ASSERT_EQ(conditions.size(), 4U);
    int32_t prefixSearches = 0;
    for (const TWDBExprToken* c : conditions) {
        SCOPED_TRACE(platform::text::U8(c->ScanText()));
        if (c->ScanKind() == 2) {
            EXPECT_GE(c->AnalysisState(), 0);
            EXPECT_TRUE(c->ScanText().starts_with(u"T."));
            EXPECT_GT(c->EstimatedCost(), 0);
        } else if (c->ScanEliminated() == 0) {
            EXPECT_EQ(c->AnalysisState(), -1);
            EXPECT_EQ(c->HintColumns(), u"V");
        }
        prefixSearches += filter->IsPrefixSearch(c) ? 1 : 0;
    }
    EXPECT_EQ(prefixSearches, 1);
    EXPECT_EQ(filter->OptimizeLevel(), kFilterPartlyOptimized);
    // S = 5 selects about 1/97 of the rows.
    const TWDBExprToken* equality = conditions.front();
    EXPECT_EQ(equality->ScanText(), u"T.ByS");
    EXPECT_NEAR(equality->RowCount(), kRows * 9 / 10 / 97, 10);
    // The session's user governs every other name.
    EXPECT_EQ(filter->Expr().User(), u"Admin");
}

TEST_F(ExprFilterTest, FilterListsEvaluateLaterFiltersOverEarlierRows) {
    Build(true);
    // A row scan the evaluator answers (which counts the rows it reads): "U < 10" alone is
    // compared in the row without it.
    const int32_t rowScan = Cursor->CreateFilter(u"U + 0 < 10", false, true, false);
    const int32_t indexed = Cursor->CreateFilter(u"S = 5", false, true, false);
    // The fully optimised filter stands ahead of the row scan in the list.
    EXPECT_LT(Cursor->UserFilters().FindByHandle(indexed).Position(),
              Cursor->UserFilters().FindByHandle(rowScan).Position());
    Cursor->ActivateFilter(indexed);
    const int64_t before = Evaluator->Rows;
    Cursor->ActivateFilter(rowScan);
    // Only the rows of S = 5 were read for U < 10.
    EXPECT_EQ(Evaluator->Rows - before,
              static_cast<int64_t>(Expected([](const TModelRow& r) { return r.S == 5; }).size()));
    EXPECT_EQ(Selected(), Expected([](const TModelRow& r) { return r.S == 5; }));
    // Deactivating the first evaluates the second over all rows again.
    Cursor->DeactivateFilter(indexed);
    EXPECT_EQ(Selected(), Expected([](const TModelRow& r) { return Has(r) && *r.S < 10; }));
}

TEST_F(ExprFilterTest, QueryFiltersStayWithTheirLevelWhileTheCallerFiltersAbove) {
    Build(true);
    // A view's condition: a query filter of level 0 over a tree its query owns.
    TWDBExprFilter source(*Cursor, *Manager);
    source.CompileText(u"S < 10", false, true, false, -1);
    TWDBQueryFilter& view =
        Cursor->CreateQueryFilter(source.Expr().Token(), nullptr, true, true, false, false);
    EXPECT_FALSE(view.QueryExpr().OwnsToken());
    EXPECT_EQ(view.OptimizeLevel(), kFilterFullyOptimized);
    Cursor->ApplyFilter(view.Handle());
    const auto below10 = Expected([](const TModelRow& r) { return Has(r) && *r.S < 10; });
    EXPECT_EQ(Selected(), below10);

    // The caller's filters go to a level on top; dropping them keeps the view's condition.
    Cursor->AddFilterLevel();
    ASSERT_EQ(Cursor->LevelCount(), 2);
    const int32_t mine = Cursor->CreateFilter(u"K > 1500", false, true, false);
    Cursor->ActivateFilter(mine);
    EXPECT_EQ(Selected(),
              Expected([](const TModelRow& r) { return Has(r) && *r.S < 10 && r.K > 1500; }));
    Cursor->DropFilter(mine);
    EXPECT_TRUE(Cursor->IsFiltered());
    EXPECT_EQ(Selected(), below10);
}

// A whole primary key evaluated outside an activation (a prepared UPDATE's or DELETE's own
// row selection) selects its one row: every key of the table, absent keys around them, and a
// key written by another cursor after the lookup before it.
TEST_F(ExprFilterTest, WholePrimaryKeyEvaluatedAloneSelectsItsOneRow) {
    Build(true);
    const auto select = [&](int32_t key) {
        const int32_t handle = Cursor->CreateFilter(
            u"K = " + platform::text::U16(std::to_string(key)), false, true, false);
        auto& filter = dynamic_cast<TWDBExprFilter&>(Cursor->UserFilters().FindByHandle(handle));
        TWDBSparseBitmap rows(false, false);
        rows.SetSize(Manager->GetRowsetManager()->GetBufferCount());
        filter.EvaluateToken(rows, filter.Expr().Token(), kFilterModeAll);
        std::set<int32_t> got;
        int64_t n = 0;
        while (rows.FindNext(n)) {
            got.insert(static_cast<int32_t>(n));
        }
        Cursor->DropFilter(handle);
        return got;
    };
    for (int32_t key = -1; key <= kRows + 1; key += key < 5 || key > kRows - 5 ? 1 : 7) {
        SCOPED_TRACE(key);
        EXPECT_EQ(select(key),
                  key >= 1 && key <= kRows ? std::set<int32_t>{key} : std::set<int32_t>{});
    }
    EXPECT_EQ(select(kRows - 1), std::set<int32_t>{kRows - 1});
    TWDBLocalCursor writer(*Manager, u"T", false, true);
    auto fresh = writer.CreateRow(false);
    writer.InitializeRow(*fresh);
    fresh->Values().RowValue(1).SetAsInteger(kRows + 5);
    ASSERT_TRUE(writer.InsertRow(*fresh));
    EXPECT_EQ(select(kRows + 5), std::set<int32_t>{kRows + 1});
    EXPECT_EQ(select(kRows + 4), std::set<int32_t>{});
}

TEST_F(ExprFilterTest, EmptyCursorEmptiesTheTableAndTheRowSet) {
    Build(true);
    const int32_t handle = Cursor->CreateFilter(u"S = 5", false, true, false);
    Cursor->ActivateFilter(handle);
    ASSERT_GT(Cursor->GetRowCount(), 0);
    TWDBLocalCursor readOnly(*Manager, u"T", true, true);
    EXPECT_EQ(ErrorOf([&] { readOnly.EmptyCursor(false); }).Code, kErrorCursor);
    Cursor->EmptyCursor(false);
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 0);
    EXPECT_EQ(Cursor->GetRowCount(), 0);
    EXPECT_FALSE(Cursor->FirstRow());
    EXPECT_TRUE(Cursor->IsBOF() && Cursor->IsEOF());
    // The indexes are empty too: a new filter finds nothing.
    const int32_t again = Cursor->CreateFilter(u"K > 0", false, true, false);
    Cursor->ActivateFilter(again);
    EXPECT_TRUE(Selected().empty());
}

TEST_F(ExprFilterTest, BadTextsAndHandlesRaiseTheirErrorsAndAreLogged) {
    Build(true);
    std::vector<std::tuple<int32_t, int32_t>> logged;
    Manager->OnLogEvent = [&](int32_t, int32_t request, std::u16string_view, int32_t error) {
        logged.emplace_back(request, error);
    };
    const int32_t before = Cursor->UserFilters().Count();
    for (const char* text : {"S = = 3", "Z = 1", "S +"}) {
        SCOPED_TRACE(text);
        const auto error =
            ErrorOf([&] { Cursor->CreateFilter(platform::text::U16(text), false, true, false); });
        EXPECT_EQ(error.Code, kErrorSQL);
        EXPECT_NE(error.Text.find("filter expression"), std::string::npos) << error.Text;
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), std::make_tuple(kRequestCreateFilter, kErrorSQL));
    }
    EXPECT_EQ(Cursor->UserFilters().Count(), before);
    const auto error = ErrorOf([&] { Cursor->ActivateFilter(12345); });
    EXPECT_EQ(error.Code, kErrorFilter);
    EXPECT_EQ(error.Text, "A filter error occurred (Filter not found)");
}

TEST_F(ExprFilterTest, RowWritesMoveRowsInAndOutOfTheRowSet) {
    Build(true);
    const int32_t handle = Cursor->CreateFilter(u"S = 5", false, true, false);
    Cursor->ActivateFilter(handle);
    const auto five = Expected([](const TModelRow& r) { return r.S == 5; });
    ASSERT_FALSE(five.empty());
    // The first selected row updated out of the filter leaves the row set; another comes in.
    const int32_t leaving = *five.begin();
    TWDBRowsetRowValues values(*Manager, false);
    auto buffer = Manager->GetRowsetManager()->CreateRowBuffer();
    values.SetRow(buffer.get());
    values.SetAllNull();
    values.RowValue(2).SetAsInteger(6);
    Cursor->UpdateFilters(leaving, false, values);
    values.RowValue(2).SetAsInteger(5);
    Cursor->UpdateFilters(1, false, values);
    auto expected = five;
    expected.erase(leaving);
    expected.insert(1);
    EXPECT_EQ(Selected(), expected);
    Cursor->UpdateFilters(1, true, values);
    expected.erase(1);
    EXPECT_EQ(Selected(), expected);
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

class IndexedCursorTest : public ExprFilterTest {
protected:
    void Open() {
        Build(true);
        Indexed = std::make_unique<TWDBIndexedLocalCursor>(*Manager, u"T", false, true);
        Indexed->SetActiveIndex(0);  // the primary key on K
    }
    int32_t CurrentK() {
        auto row = Indexed->CreateRow(false);
        Indexed->ReadCurrentRow(*row);
        return row->Values().RowValue(1).GetAsInteger();
    }
    std::vector<int32_t> WalkK() {
        std::vector<int32_t> keys;
        if (!Indexed->FirstRow()) {
            return keys;
        }
        while (true) {
            keys.push_back(CurrentK());
            Indexed->NextRow();
            if (Indexed->IsEOF()) {
                break;
            }
        }
        return keys;
    }
    std::unique_ptr<TWDBValues> Values(std::initializer_list<int32_t> items) {
        auto values = std::make_unique<TWDBValues>(1, true);
        for (int32_t v : items) {
            auto value = std::make_unique<TWDBContainedValue>(1);
            value->SetDataType(TWDBDataType::Integer);
            value->SetAsInteger(v);
            values->Add(std::move(value));
        }
        return values;
    }
    std::unique_ptr<TWDBIndexedLocalCursor> Indexed;
};

TEST_F(IndexedCursorTest, RangesBoundTheMovesToTheirSpan) {
    Open();
    EXPECT_TRUE(Indexed->FirstRow());
    EXPECT_EQ(CurrentK(), 1);
    Indexed->SetRange(*Values({100}), *Values({200}));
    EXPECT_TRUE(Indexed->HasRange());
    EXPECT_EQ(Indexed->GetRowCount(), 101);
    EXPECT_TRUE(Indexed->FirstRow());
    EXPECT_EQ(CurrentK(), 100);
    EXPECT_TRUE(Indexed->LastRow());
    EXPECT_EQ(CurrentK(), 200);
    // NextRow on the last row keeps it and sets EOF.
    Indexed->NextRow();
    EXPECT_TRUE(Indexed->IsEOF());
    EXPECT_EQ(CurrentK(), 200);
    Indexed->CancelRange();
    EXPECT_FALSE(Indexed->HasRange());
    EXPECT_EQ(Indexed->GetRowCount(), kRows);

    Indexed->SetSequenceRange(11, 20);
    std::vector<int32_t> expected;
    for (int32_t k = 11; k <= 20; ++k) {
        expected.push_back(k);
    }
    EXPECT_EQ(WalkK(), expected);
    Indexed->CancelSequenceRange();
    EXPECT_FALSE(Indexed->IsFiltered());
    EXPECT_EQ(WalkK().size(), static_cast<size_t>(kRows));
}

// A range's rows are gathered a leaf at a time from the entries' bytes: ranges whose high key
// falls on every place of the leaves it crosses (a 1 KB leaf of the primary key holds about a
// hundred keys), before the first key and past the last hold exactly the keys between their
// bounds.
TEST_F(IndexedCursorTest, KeyRangesEndingAnywhereInTheirLeavesHoldTheirKeys) {
    Open();
    std::vector<std::pair<int32_t, int32_t>> ranges = {{2950, 3100}, {-5, 3}, {3001, 3100}};
    for (int32_t high = 40; high <= 300; ++high) {
        ranges.emplace_back(37, high);
    }
    for (const auto& [low, high] : ranges) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        Indexed->SetRange(*Values({low}), *Values({high}));
        std::vector<int32_t> expected;
        for (int32_t k = std::max(low, 1); k <= std::min(high, kRows); ++k) {
            expected.push_back(k);
        }
        EXPECT_EQ(Indexed->GetRowCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(WalkK(), expected);
    }
}

TEST_F(IndexedCursorTest, NarrowFiltersGiveADerivedKeyRange) {
    Open();
    // S = 5 keeps about 0.9 % of the rows: the index walk is bounded by their keys.
    const int32_t narrow = Indexed->CreateFilter(u"S = 5", false, true, false);
    Indexed->ActivateFilter(narrow);
    const auto five = Expected([](const TModelRow& r) { return r.S == 5; });
    ASSERT_TRUE(Indexed->LastLevel().DerivedRange.Active());
    EXPECT_TRUE(Indexed->HasRange());
    EXPECT_EQ(Indexed->GetRangeStart()->Item(0)->GetAsInteger(), *five.begin());
    EXPECT_EQ(Indexed->GetRangeEnd()->Item(0)->GetAsInteger(), *five.rbegin());
    EXPECT_EQ(WalkK(), std::vector<int32_t>(five.begin(), five.end()));
    Indexed->DropFilter(narrow);

    // S IN (1, 2, 3) keeps about 3 %: no derived range.
    const int32_t wide = Indexed->CreateFilter(u"S IN (1, 2, 3)", false, true, false);
    Indexed->ActivateFilter(wide);
    EXPECT_FALSE(Indexed->LastLevel().DerivedRange.Active());
    EXPECT_FALSE(Indexed->HasRange());
    const auto three = Expected([](const TModelRow& r) { return r.S >= 1 && r.S <= 3; });
    EXPECT_EQ(WalkK(), std::vector<int32_t>(three.begin(), three.end()));
}

TEST_F(IndexedCursorTest, DerivedRangeBesideOtherRangesAndIndexesKeepsTheRowsOfEach) {
    Open();
    const int32_t narrow = Indexed->CreateFilter(u"S = 5", false, true, false);
    Indexed->ActivateFilter(narrow);
    const auto five = Expected([](const TModelRow& r) { return r.S == 5; });
    const std::vector<int32_t> all(five.begin(), five.end());
    ASSERT_GE(all.size(), 6U);
    // Beside a user range: the rows of both.
    Indexed->SetRange(*Values({500}), *Values({2500}));
    std::vector<int32_t> within;
    std::copy_if(all.begin(), all.end(), std::back_inserter(within),
                 [](int32_t k) { return k >= 500 && k <= 2500; });
    EXPECT_TRUE(Indexed->HasRange());
    EXPECT_EQ(WalkK(), within);
    Indexed->CancelRange();
    EXPECT_EQ(WalkK(), all);
    EXPECT_EQ(Indexed->GetRangeEnd()->Item(0)->GetAsInteger(), all.back());
    // Beside a sequence range (which counts the rows ahead of the user filters, here K in key
    // order): the filter's rows among them.
    Indexed->SetSequenceRange(all[1], all[3]);
    EXPECT_EQ(WalkK(), std::vector<int32_t>(all.begin() + 1, all.begin() + 4));
    Indexed->CancelSequenceRange();
    // Re-applied on another index, the span is that index's; back on the first, its own.
    Indexed->SetActiveIndex(3);  // W
    Indexed->ActivateFilter(narrow);
    std::u16string lowest;
    std::u16string highest;
    for (const TModelRow& r : Model) {
        if (r.S == 5) {
            lowest = lowest.empty() || r.W < lowest ? r.W : lowest;
            highest = std::max(highest, r.W);
        }
    }
    ASSERT_TRUE(Indexed->HasRange());
    EXPECT_EQ(Indexed->GetRangeStart()->Item(0)->GetAsString(), lowest);
    EXPECT_EQ(Indexed->GetRangeEnd()->Item(0)->GetAsString(), highest);
    Indexed->SetActiveIndex(0);
    Indexed->ActivateFilter(narrow);
    EXPECT_EQ(Indexed->GetRangeStart()->Item(0)->GetAsInteger(), all.front());
    EXPECT_EQ(WalkK(), all);
    // A filter selecting nothing leaves no row to land on.
    const int32_t none = Indexed->CreateFilter(u"S = 500", false, true, false);
    Indexed->ActivateFilter(none);
    EXPECT_FALSE(Indexed->FirstRow());
    EXPECT_TRUE(Indexed->IsBOF() && Indexed->IsEOF());
}

TEST_F(IndexedCursorTest, EqualSearchOnTheWholePrimaryKeySelectsAtMostItsOneRow) {
    Open();
    const struct {
        const char16_t* Text;
        std::vector<int32_t> Keys;
    } cases[] = {
        {u"K = 250", {250}},
        {u"K = 1", {1}},
        {u"K = 3000", {3000}},
        {u"K = 0", {}},
        {u"K = 3001", {}},
        {u"K = 250 OR K = 251", {250, 251}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Text));
        const int32_t handle = Indexed->CreateFilter(c.Text, false, true, false);
        Indexed->ActivateFilter(handle);
        EXPECT_EQ(WalkK(), c.Keys);
        Indexed->DropFilter(handle);
    }
    // A key range of one whole key.
    Indexed->SetRange(*Values({777}), *Values({777}));
    EXPECT_EQ(WalkK(), std::vector<int32_t>{777});
}

// What a join may seek by key instead of evaluating the filter: an equality of the indexed
// column with a value of its type, never NULL, a range or an expression of the column.
TEST_F(IndexedCursorTest, AnIndexedEqualityNamesItsIndexAndKey) {
    Open();
    const struct {
        const char16_t* Text;
        int32_t Index;
        int32_t Key;
    } cases[] = {
        {u"K = 250", 0, 250}, {u"K = 3001", 0, 3001}, {u"K = NULL", -1, 0},
        {u"K > 250", -1, 0},  {u"K + 0 = 250", -1, 0}, {u"K = 250 OR K = 251", -1, 0},
    };
    TWDBValues key(1, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Text));
        const int32_t handle = Indexed->CreateFilter(c.Text, false, true, false);
        EXPECT_EQ(Indexed->UserFilters().FindByHandle(handle).UniqueKey(key), c.Index);
        if (c.Index >= 0) {
            EXPECT_EQ(key.Item(0)->GetAsInteger(), c.Key);
        }
        Indexed->DropFilter(handle);
    }
}

// A derived range over one row takes its key from the entry the whole-key search selected,
// not from the row: the same bounds as reading the row, also beside other conditions, for a
// key the search matched only up to letter case, and after the row's key changed.
TEST_F(IndexedCursorTest, OneRowDerivedRangeHasTheSelectedRowsKey) {
    Open();
    const struct {
        const char16_t* Text;
        std::vector<int32_t> Keys;
    } cases[] = {
        {u"K = 250", {250}},
        {u"K = 251 AND S = 57", {251}},  // 251 % 97
        {u"K = 251 AND S = 5", {}},
        {u"K = 250 OR K = 2999", {250, 2999}},
        {u"K IN (7, 7)", {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Text));
        const int32_t handle = Indexed->CreateFilter(c.Text, false, true, false);
        Indexed->ActivateFilter(handle);
        EXPECT_EQ(WalkK(), c.Keys);
        EXPECT_EQ(Indexed->GetRowCount(), static_cast<int64_t>(c.Keys.size()));
        // Beside a user range holding the rows, and one holding none.
        Indexed->SetRange(*Values({7}), *Values({2999}));
        EXPECT_EQ(WalkK(), c.Keys);
        EXPECT_EQ(Indexed->GetRowCount(), static_cast<int64_t>(c.Keys.size()));
        Indexed->SetRange(*Values({3000}), *Values({3000}));
        EXPECT_EQ(Indexed->GetRowCount(), 0);
        Indexed->CancelRange();
        if (!c.Keys.empty()) {
            ASSERT_TRUE(Indexed->HasRange());
            EXPECT_EQ(Indexed->GetRangeStart()->Item(0)->GetAsInteger(), c.Keys.front());
            EXPECT_EQ(Indexed->GetRangeEnd()->Item(0)->GetAsInteger(), c.Keys.back());
        }
        Indexed->DropFilter(handle);
    }
    // The row found by K = 250 gets the key 4000; a later one-row range has the new key.
    const int32_t one = Indexed->CreateFilter(u"K = 250", false, true, false);
    Indexed->ActivateFilter(one);
    Indexed->DropFilter(one);
    ASSERT_TRUE(Indexed->FindRowByKey(*Values({250}), false, false));
    auto row = Indexed->CreateRow(false);
    Indexed->ReadCurrentRow(*row);
    Indexed->GetCurrentRow(*row, true);
    row->Values().RowValue(1).SetAsInteger(4000);
    ASSERT_TRUE(Indexed->UpdateRow(*row));
    const int32_t moved = Indexed->CreateFilter(u"K > 3500", false, true, false);
    Indexed->ActivateFilter(moved);
    ASSERT_TRUE(Indexed->HasRange());
    EXPECT_EQ(Indexed->GetRangeStart()->Item(0)->GetAsInteger(), 4000);
    EXPECT_EQ(Indexed->GetRangeEnd()->Item(0)->GetAsInteger(), 4000);
    EXPECT_EQ(WalkK(), std::vector<int32_t>{4000});

    // A case-insensitive text primary key: the bounds are the stored text, not the searched one.
    auto owned = Catalog.NewTable(u"C");
    owned->AddRowIDColumn();
    owned->AddColumn(u"N", TWDBDataType::Char, 10).SetCollation(kCollationCaseInsensitive);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    AddIndex(table, u"PK", kIndexPrimaryKey, u"N");
    TWDBTableManager names(*Engine, &Session, Engine->FileManager(), Database, table);
    names.Open();
    names.OnEvaluate = Manager->OnEvaluate;
    TWDBIndexedLocalCursor cursor(names, u"C", false, true);
    cursor.SetActiveIndex(0);
    auto fresh = cursor.CreateRow(false);
    for (int32_t i = 0; i < 200; ++i) {
        cursor.InitializeRow(*fresh);
        fresh->Values().RowValue(1).SetAsString(i == 120 ? std::u16string(u"BETA")
                                                         : u"n" + platform::text::U16(
                                                                      std::to_string(i)));
        ASSERT_TRUE(cursor.InsertRow(*fresh));
    }
    const int32_t beta = cursor.CreateFilter(u"N = 'beta'", false, true, false);
    cursor.ActivateFilter(beta);
    ASSERT_EQ(cursor.GetRowCount(), 1);
    ASSERT_TRUE(cursor.HasRange());
    EXPECT_EQ(cursor.GetRangeStart()->Item(0)->GetAsString(), u"BETA");
    EXPECT_EQ(cursor.GetRangeEnd()->Item(0)->GetAsString(), u"BETA");
}

// "K = Key" answered from the primary key: a join's condition for one outer row.
class KeyEqualFilter : public TWDBLocalFilter {
public:
    explicit KeyEqualFilter(TWDBLocalCursor& cursor)
        : TWDBLocalFilter(cursor, kFilterKindExpr, kFilterFullyOptimized),
          FCursor(cursor),
          FKey(1, cursor.FilterIndex(0)) {}
    void Evaluate(int32_t, int32_t) override {
        FKey.Item(0)->SetAsInteger(Key);
        FCursor.SelectKeyRange(0, FKey, FKey, Bitmap());
    }
    int32_t Key = 0;

private:
    TWDBLocalCursor& FCursor;
    TWDBContainedIndexKeyValues FKey;
};

// The FirstRow that follows a one-row condition applied before the move (a join's) lands on
// that row, in whichever leaf its key lies, and the steps beyond it end there; an absent key,
// another condition or move in between, and another cursor's write in between are honoured.
TEST_F(IndexedCursorTest, FirstRowAfterAOneRowConditionLandsOnItsRowAlone) {
    Open();
    auto& filter = static_cast<KeyEqualFilter&>(
        Indexed->QueryFilters().Add(std::make_unique<KeyEqualFilter>(*Indexed), false));
    const auto apply = [&](int32_t key) {
        filter.Key = key;
        Indexed->ApplyFilterBeforeMove(filter.Handle());
    };
    for (int32_t key = 0; key <= kRows + 1; ++key) {
        SCOPED_TRACE(key);
        apply(key);
        const bool present = key >= 1 && key <= kRows;
        ASSERT_EQ(Indexed->FirstRow(), present);
        if (!present) {
            EXPECT_TRUE(Indexed->IsBOF() && Indexed->IsEOF());
            continue;
        }
        ASSERT_EQ(CurrentK(), key);
        if (key % 2 == 0) {
            Indexed->NextRow();
            ASSERT_TRUE(Indexed->IsEOF());
        } else {
            Indexed->PriorRow();
            ASSERT_TRUE(Indexed->IsBOF());
        }
        ASSERT_EQ(CurrentK(), key);
    }
    // The second condition selects nothing: nothing of the first one's row stays.
    apply(250);
    apply(kRows + 5);
    EXPECT_FALSE(Indexed->FirstRow());
    // A move between the two calls.
    apply(250);
    ASSERT_TRUE(Indexed->LastRow());
    ASSERT_TRUE(Indexed->FirstRow());
    EXPECT_EQ(CurrentK(), 250);
    // Another cursor gives the row another key between the two calls.
    apply(260);
    TWDBIndexedLocalCursor other(*Manager, u"T", false, true);
    other.SetActiveIndex(0);
    ASSERT_TRUE(other.FindRowByKey(*Values({260}), false, false));
    auto row = other.CreateRow(false);
    other.ReadCurrentRow(*row);
    other.GetCurrentRow(*row, true);
    row->Values().RowValue(1).SetAsInteger(5000);
    ASSERT_TRUE(other.UpdateRow(*row));
    EXPECT_FALSE(Indexed->FirstRow());
    apply(5000);
    ASSERT_TRUE(Indexed->FirstRow());
    EXPECT_EQ(CurrentK(), 5000);
}

// Range walks compare each key they step onto with the range's bounds read once per range:
// the rows of ranges set one after another on an ascending and a descending index (with NULL
// keys), bounds of another type than the column, and a derived range inside a user range.
TEST_F(IndexedCursorTest, RangeWalksFollowEachNewRangesBounds) {
    Open();
    // The keys of a whole walk, forward from the first row or backward from the last.
    const auto walk = [&](bool forward) {
        std::multiset<int32_t> keys;
        const auto atEnd = [&] { return forward ? Indexed->IsEOF() : Indexed->IsBOF(); };
        for (bool ok = forward ? Indexed->FirstRow() : Indexed->LastRow(); ok && !atEnd();) {
            keys.insert(CurrentK());
            if (forward) {
                Indexed->NextRow();
            } else {
                Indexed->PriorRow();
            }
            ok = !atEnd();
        }
        return keys;
    };
    const auto walkAll = [&] { return walk(true); };
    const auto walkBack = [&] { return walk(false); };
    const auto model = [&](auto keep) {
        std::multiset<int32_t> keys;
        for (const TModelRow& r : Model) {
            if (keep(r)) {
                keys.insert(r.K);
            }
        }
        return keys;
    };
    // The primary key: ranges one after another, then bounds given as BigInt.
    for (auto [low, high] : {std::pair{10, 20}, std::pair{2990, 3000}, std::pair{15, 15}}) {
        Indexed->SetRange(*Values({low}), *Values({high}));
        const auto expected = model([&](const TModelRow& r) { return r.K >= low && r.K <= high; });
        EXPECT_EQ(walkAll(), expected) << low;
        EXPECT_EQ(walkBack(), expected) << low;
    }
    auto wide = std::make_unique<TWDBValues>(1, true);
    for (int64_t v : {int64_t{100}, int64_t{104}}) {
        auto value = std::make_unique<TWDBContainedValue>(1);
        value->SetDataType(TWDBDataType::BigInt);
        value->SetAsLargeInt(v);
        wide->Add(std::move(value));
    }
    TWDBValues wideLow(1, false);
    TWDBValues wideHigh(1, false);
    wideLow.Add(wide->Item(0));
    wideHigh.Add(wide->Item(1));
    Indexed->SetRange(wideLow, wideHigh);
    EXPECT_EQ(walkAll(), model([](const TModelRow& r) { return r.K >= 100 && r.K <= 104; }));
    // A narrow filter's derived range inside the user range.
    const int32_t narrow = Indexed->CreateFilter(u"S = 5", false, true, false);
    Indexed->SetRange(*Values({1}), *Values({1500}));
    Indexed->ActivateFilter(narrow);
    EXPECT_EQ(walkAll(), model([](const TModelRow& r) { return r.S == 5 && r.K <= 1500; }));
    Indexed->DropFilter(narrow);
    Indexed->CancelRange();
    // The descending index on D (NULL for every tenth row): its order runs from high to low.
    Indexed->SetActiveIndex(2);
    for (auto [from, to] : {std::pair{50, 40}, std::pair{96, 90}, std::pair{3, 0}}) {
        Indexed->SetRange(*Values({from}), *Values({to}));
        const auto expected =
            model([&](const TModelRow& r) { return r.S && *r.S <= from && *r.S >= to; });
        EXPECT_EQ(walkAll(), expected) << from;
        EXPECT_EQ(walkBack(), expected) << from;
    }
}

// A new range leaves the current row where a walk from it to the range would: a row inside
// stays, one before goes to the range's first visible row, one after to its last with EOF set,
// and a range without visible rows leaves none.
TEST_F(IndexedCursorTest, NewRangeMovesTheRowAsAWalkToItWould) {
    Open();
    // Rows with K a multiple of 10 have S NULL: K = 20 and 30 are hidden.
    Indexed->ActivateFilter(Indexed->CreateFilter(u"S IS NOT NULL", false, true, false));
    struct Case {
        int32_t from;       // the row before the range is set
        int32_t low, high;  // the range
        int32_t k;          // the row after (0: none)
        bool bof, eof;
    };
    const Case cases[] = {
        {5, 20, 30, 21, false, false},       {25, 20, 30, 25, false, false},
        {41, 20, 30, 29, false, true},       {2999, 20, 30, 29, false, true},
        {1, 2990, 2999, 2991, false, false}, {5, 10, 10, 0, true, true},
        {2999, 10, 10, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " into " + std::to_string(c.low) + ".." +
                     std::to_string(c.high));
        Indexed->CancelRange();
        ASSERT_TRUE(Indexed->FindRowByKey(*Values({c.from}), false, false));
        ASSERT_EQ(CurrentK(), c.from);
        Indexed->SetRange(*Values({c.low}), *Values({c.high}));
        EXPECT_EQ(Indexed->IsBOF(), c.bof);
        EXPECT_EQ(Indexed->IsEOF(), c.eof);
        if (c.k != 0) {
            EXPECT_EQ(CurrentK(), c.k);
        }
    }
}

// Steps in key order over indexes with equal keys spread across many 1 KB leaves, with and
// without a filter and a range: the walk backward is the walk forward reversed, each holds the
// model's rows, and turning at any row (next, prior, next) lands on the rows the walk gives.
TEST_F(IndexedCursorTest, StepsInKeyOrderTurnBackOntoTheRowsTheWalkGives) {
    Open();
    struct Case {
        int32_t index;       // 1: ByS, 2: ByDDesc
        const char16_t* filter;
        int32_t low, high;   // the range (low > high on the descending index; 0, 0: none)
    };
    const Case cases[] = {
        {1, nullptr, 0, 0}, {1, u"U <> 7 AND K > 40", 0, 0}, {1, u"U <> 7", 10, 60},
        {2, nullptr, 0, 0}, {2, u"K < 2900", 80, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.low));
        Indexed->SetActiveIndex(c.index);
        const int32_t handle =
            c.filter != nullptr ? Indexed->CreateFilter(c.filter, false, true, false) : 0;
        if (c.filter != nullptr) {
            Indexed->ActivateFilter(handle);
        }
        if (c.low != 0) {
            Indexed->SetRange(*Values({c.low}), *Values({c.high}));
        }
        std::vector<int32_t> forward;
        for (bool ok = Indexed->FirstRow(); ok && !Indexed->IsEOF(); Indexed->NextRow()) {
            forward.push_back(CurrentK());
        }
        std::vector<int32_t> backward;
        for (bool ok = Indexed->LastRow(); ok && !Indexed->IsBOF(); Indexed->PriorRow()) {
            backward.push_back(CurrentK());
        }
        std::multiset<int32_t> expected;
        for (const TModelRow& r : Model) {
            const int32_t from = std::min(c.low, c.high);
            const int32_t to = std::max(c.low, c.high);
            const bool inRange = c.low == 0 || (r.S && *r.S >= from && *r.S <= to);
            const bool passes = c.filter == nullptr ||
                                (c.index == 1 ? r.S && *r.S != 7 && (c.low != 0 || r.K > 40)
                                              : r.K < 2900);
            if (inRange && passes) {
                expected.insert(r.K);
            }
        }
        EXPECT_EQ(std::multiset<int32_t>(forward.begin(), forward.end()), expected);
        EXPECT_EQ(std::vector<int32_t>(backward.rbegin(), backward.rend()), forward);
        ASSERT_TRUE(Indexed->FirstRow());
        for (size_t i = 0; i + 1 < forward.size(); ++i) {
            Indexed->NextRow();
            ASSERT_EQ(CurrentK(), forward[i + 1]) << i;
            Indexed->PriorRow();
            ASSERT_EQ(CurrentK(), forward[i]) << i;
            Indexed->NextRow();
        }
        Indexed->NextRow();
        EXPECT_TRUE(Indexed->IsEOF());
        EXPECT_EQ(CurrentK(), forward.back());
        Indexed->CancelRange();
        if (c.filter != nullptr) {
            Indexed->DropFilter(handle);
        }
    }
}

// A row set of one row: steps past it either way keep the row and set the far end's flag,
// whether the next entry is outside the range, inside it but hidden (equal keys of ByS), or
// missing (the index's last entry); a row written into the set is seen by the next step.
TEST_F(IndexedCursorTest, StepsPastTheOnlyVisibleRowKeepItAndSetTheEndFlags) {
    Open();
    struct Case {
        int32_t index;
        const char16_t* filter;
        int32_t k;
    };
    const Case cases[] = {{0, u"K = 1500", 1500}, {0, u"K = 3000", 3000}, {0, u"K = 1", 1},
                          {1, u"K = 205", 205},   {2, u"K = 205", 205}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.k));
        Indexed->SetActiveIndex(c.index);
        const int32_t handle = Indexed->CreateFilter(c.filter, false, true, false);
        Indexed->ActivateFilter(handle);
        ASSERT_EQ(Indexed->GetRowCount(), 1);
        ASSERT_TRUE(Indexed->FirstRow());
        EXPECT_EQ(CurrentK(), c.k);
        // Each step: forward, flags (BOF, EOF) after it.
        const std::tuple<bool, bool, bool> steps[] = {{true, false, true},  {true, false, true},
                                                      {false, true, false}, {false, true, false},
                                                      {true, false, true}};
        for (const auto& [forward, bof, eof] : steps) {
            if (forward) {
                Indexed->NextRow();
            } else {
                Indexed->PriorRow();
            }
            EXPECT_EQ(Indexed->IsBOF(), bof);
            EXPECT_EQ(Indexed->IsEOF(), eof);
            EXPECT_EQ(CurrentK(), c.k);
        }
        Indexed->DropFilter(handle);
    }
    // Another cursor writes a second row into the set: the next step reaches it.
    Indexed->SetActiveIndex(0);
    const int32_t handle = Indexed->CreateFilter(u"U = 11 AND K > 2900", false, true, false);
    Indexed->ActivateFilter(handle);
    ASSERT_EQ(Indexed->GetRowCount(), 1);
    ASSERT_TRUE(Indexed->FirstRow());
    ASSERT_EQ(CurrentK(), 2921);
    TWDBIndexedLocalCursor writer(*Manager, u"T", false, true);
    writer.SetActiveIndex(0);
    ASSERT_TRUE(writer.FindRowByKey(*Values({2950}), false, false));
    auto row = writer.CreateRow(false);
    writer.ReadCurrentRow(*row);
    writer.GetCurrentRow(*row, true);
    row->Values().RowValue(5).SetAsInteger(11);
    ASSERT_TRUE(writer.UpdateRow(*row));
    Indexed->NextRow();
    EXPECT_FALSE(Indexed->IsEOF());
    EXPECT_EQ(CurrentK(), 2950);
    Indexed->DropFilter(handle);
}

TEST_F(IndexedCursorTest, RowKeysBuiltIntoAKeptVectorFollowTheIndexAndItsColumns) {
    Open();
    TWDBRowsetRowValues values(*Manager, false);
    auto buffer = Manager->GetRowsetManager()->CreateRowBuffer();
    values.SetRow(buffer.get());
    values.SetAllNull();
    values.RowValue(0).SetAsInteger(41);
    values.RowValue(1).SetAsInteger(42);
    values.RowValue(2).SetAsInteger(7);
    values.RowValue(4).SetAsString(u"abc");
    values.RowValue(7).SetAsString(u"red fox");
    // Index by index, into one kept vector and into a fresh one each time: the same keys.
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> kept;
    for (int32_t index : {0, 0, 1, 3, 4, 0, 1}) {
        SCOPED_TRACE(index);
        std::vector<std::unique_ptr<TWDBIndexKeyValues>> fresh;
        Manager->BuildRowKeys(index, values, kept);
        Manager->BuildRowKeys(index, values, fresh);
        ASSERT_EQ(kept.size(), fresh.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(&kept[i]->Index(), &fresh[i]->Index());
            EXPECT_EQ(kept[i]->Compare(*fresh[i], 0, false), 0);
            EXPECT_EQ(kept[i]->GetKeyRowID(), fresh[i]->GetKeyRowID());
        }
    }
    // A key column redefined since: the key is described anew.
    Manager->BuildRowKeys(3, values, kept);
    TWDBColumn& w = Manager->GetIndexManager()->Indexes().Items(3).Columns().Items(0).GetColumn();
    w.SetLength(30);
    Manager->BuildRowKeys(3, values, kept);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.front()->KeyColumns().front().Length, 30);
    w.SetLength(20);
}

TEST_F(IndexedCursorTest, FindRowByKeyNearestLandsOnTheFirstKeyNotBefore) {
    Open();
    Indexed->SetActiveIndex(3);  // W
    TWDBValues key(1, true);
    auto text = std::make_unique<TWDBContainedValue>(1);
    text->SetDataType(TWDBDataType::Char);
    text->SetLength(20);
    text->SetAsString(u"ab");
    key.Add(std::move(text));
    EXPECT_TRUE(Indexed->FindRowByKey(key, true, false));
    std::u16string lowest;
    int32_t lowestK = 0;
    for (const TModelRow& r : Model) {
        if (r.W >= u"ab" && (lowest.empty() || r.W < lowest)) {
            lowest = r.W;
            lowestK = r.K;
        }
    }
    EXPECT_EQ(CurrentK(), lowestK);
    // An exact search for a key that is not there finds nothing.
    key.Item(0)->SetAsString(u"zz");
    EXPECT_FALSE(Indexed->FindRowByKey(key, false, false));
    // Without an active index the calls answer as the plain cursor.
    Indexed->SetActiveIndex(-1);
    EXPECT_FALSE(Indexed->FindRowByKey(key, true, false));
    EXPECT_FALSE(Indexed->HasRange());
}

// An exact search whose first equal entries lie outside the row set walks on to the first
// visible one, and stops at the first other key when none is visible (the entry the search
// found equal is not the one the walk ends on).
TEST_F(IndexedCursorTest, FindRowByKeySkipsHiddenEqualEntriesAndStopsAtTheNextKey) {
    Open();
    Indexed->SetActiveIndex(1);  // S
    const struct {
        const char16_t* Filter;
        std::optional<int32_t> LandsOnK;
    } cases[] = {
        {u"K > 1500", 1557},  // the first S = 5 above 1500: 5 + 97 * 16
        {u"S <> 5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::Utf16ToUtf8(c.Filter));
        const int32_t handle = Indexed->CreateFilter(c.Filter, false, true, false);
        Indexed->ActivateFilter(handle);
        EXPECT_EQ(Indexed->FindRowByKey(*Values({5}), false, false), c.LandsOnK.has_value());
        if (c.LandsOnK) {
            EXPECT_EQ(CurrentK(), *c.LandsOnK);
        } else {
            // The key match ends the walk at the first S = 6: no row is taken.
            EXPECT_TRUE(Indexed->IsBOF() && Indexed->IsEOF());
        }
        Indexed->DropFilter(handle);
    }
}

// One cursor keeps its search key between key searches: each search, after a bookmark's
// (which carries a row id), another index's or a text search, lands where it lands on a
// cursor that made none before.
TEST_F(IndexedCursorTest, KeySearchesInTurnLandWhereEachLandsAlone) {
    Open();
    TWDBIndex& byS = Manager->GetIndexManager()->Indexes().Items(1);
    TWDBContainedIndexKeyValues bookmark(1, byS);
    bookmark.Item(0)->SetAsInteger(5);
    ASSERT_TRUE(Indexed->FindRowByKey(*Values({199}), false, false));
    {
        auto row = Indexed->CreateRow(false);
        Indexed->ReadCurrentRow(*row);
        bookmark.SetKeyRowID(row->Values().RowValue(0).GetAsInteger());
    }
    TWDBValues text(1, true);
    auto item = std::make_unique<TWDBContainedValue>(1);
    item->SetDataType(TWDBDataType::Char);
    item->SetLength(20);
    item->SetAsString(u"ab");
    text.Add(std::move(item));
    // Step: the index, then the search; the K it lands on.
    const std::vector<std::function<bool(TWDBIndexedLocalCursor&)>> steps = {
        [&](auto& c) { return c.SetActiveIndex(1), c.SetToBookmark(bookmark); },
        [&](auto& c) { return c.SetActiveIndex(1), c.FindRowByKey(*Values({5}), false, false); },
        [&](auto& c) { return c.SetActiveIndex(0), c.FindRowByKey(*Values({250}), false, false); },
        [&](auto& c) { return c.SetActiveIndex(3), c.FindRowByKey(text, true, false); },
        [&](auto& c) { return c.SetActiveIndex(1), c.FindRowByKey(*Values({96}), true, false); },
        [&](auto& c) { return c.SetActiveIndex(0), c.FindRowByKey(*Values({9999}), false, false); },
    };
    auto landedK = [](TWDBIndexedLocalCursor& c) {
        auto row = c.CreateRow(false);
        c.ReadCurrentRow(*row);
        return row->Values().RowValue(1).GetAsInteger();
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        TWDBIndexedLocalCursor alone(*Manager, u"T", false, true);
        const bool expected = steps[i](alone);
        ASSERT_EQ(steps[i](*Indexed), expected);
        if (expected) {
            EXPECT_EQ(landedK(*Indexed), landedK(alone));
        }
    }
    // The bookmark's row, then the first row of its key.
    Indexed->SetActiveIndex(1);
    ASSERT_TRUE(Indexed->SetToBookmark(bookmark));
    EXPECT_EQ(CurrentK(), 199);
    ASSERT_TRUE(Indexed->FindRowByKey(*Values({5}), false, false));
    EXPECT_EQ(CurrentK(), 5);
}

// Key searches in near key order start from the leaf of the last one; rows deleted and
// inserted there in place, and leaves split by many equal keys, show in the next search as in
// a search on a cursor that made none before.
TEST_F(IndexedCursorTest, KeySearchesNearTheLastOneSeeTheLeafAsChanged) {
    Open();
    auto row = Indexed->CreateRow(false);
    auto remove = [&](int32_t k) {
        Indexed->SetActiveIndex(0);
        ASSERT_TRUE(Indexed->FindRowByKey(*Values({k}), false, false));
        Indexed->GetCurrentRow(*row, false);
        ASSERT_TRUE(Indexed->DeleteRow(*row));
    };
    auto insert = [&](int32_t k, int32_t s) {
        Indexed->InitializeRow(*row);
        row->Values().RowValue(1).SetAsInteger(k);
        row->Values().RowValue(2).SetAsInteger(s);
        ASSERT_TRUE(Indexed->InsertRow(*row));
    };
    // Index, key, nearest; or a change made before the search.
    struct TStep {
        std::function<void()> Change;
        int32_t Index;
        int32_t Key;
        bool Nearest;
    };
    const std::vector<TStep> steps = {
        {nullptr, 0, 150, false},
        {nullptr, 0, 151, false},
        {[&] { remove(152); }, 0, 152, false},
        {nullptr, 0, 152, true},
        {[&] { insert(152, 5); }, 0, 152, false},
        {[&] { remove(149); }, 0, 149, true},
        {nullptr, 1, 6, false},
        {nullptr, 1, 5, false},
        // Enough rows of S = 5 to split the leaves around it, K past the table's last.
        {[&] {
             for (int32_t i = 0; i < 300; ++i) {
                 insert(kRows + 1 + i, 5);
             }
         },
         1, 6, false},
        {nullptr, 1, 5, false},
        {nullptr, 1, 4, true},
        {nullptr, 0, kRows + 150, false},
        {nullptr, 0, kRows + 151, false},
        {nullptr, 0, kRows + 400, true},
    };
    auto landedK = [](TWDBIndexedLocalCursor& c) {
        auto current = c.CreateRow(false);
        c.ReadCurrentRow(*current);
        return current->Values().RowValue(1).GetAsInteger();
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const TStep& step = steps[i];
        if (step.Change) {
            step.Change();
        }
        TWDBIndexedLocalCursor alone(*Manager, u"T", false, true);
        alone.SetActiveIndex(step.Index);
        Indexed->SetActiveIndex(step.Index);
        const bool expected = alone.FindRowByKey(*Values({step.Key}), step.Nearest, false);
        ASSERT_EQ(Indexed->FindRowByKey(*Values({step.Key}), step.Nearest, false), expected);
        EXPECT_EQ(Indexed->IsEOF(), alone.IsEOF());
        if (expected) {
            EXPECT_EQ(landedK(*Indexed), landedK(alone));
        }
    }
}

// Another process deletes and inserts rows in the leaves this process's key searches were kept
// on, splitting some: once the change is seen, each search lands as on a fresh cursor.
TEST_F(IndexedCursorTest, KeySearchesNearTheLastOneSeeAnotherProcesssChanges) {
    Open();
    ASSERT_TRUE(Indexed->FindRowByKey(*Values({150}), false, false));
    Indexed->SetActiveIndex(1);
    ASSERT_TRUE(Indexed->FindRowByKey(*Values({6}), false, false));
    const pid_t child = fork();
    if (child == 0) {
        try {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            testing::TestSession session;
            TWDBTableManager other(*engine, &session, engine->FileManager(), Database,
                                   *Manager->BaseTable());
            other.Open();
            TWDBIndexedLocalCursor theirs(other, u"T", false, true);
            theirs.SetActiveIndex(0);
            auto row = theirs.CreateRow(false);
            int failures = 0;
            for (int32_t k : {151, 152}) {
                failures += !theirs.FindRowByKey(*Values({k}), false, false);
                theirs.GetCurrentRow(*row, false);
                failures += !theirs.DeleteRow(*row);
            }
            for (int32_t i = 0; i < 300; ++i) {
                theirs.InitializeRow(*row);
                row->Values().RowValue(1).SetAsInteger(kRows + 1 + i);
                row->Values().RowValue(2).SetAsInteger(5);
                failures += !theirs.InsertRow(*row);
            }
            theirs.CloseCursor();
            _exit(failures);
        } catch (...) {
            _exit(99);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Manager->FilesChanged(true);
    // Index, key, nearest.
    const std::vector<std::tuple<int32_t, int32_t, bool>> searches = {
        {1, 5, false},   {1, 6, false},   {0, 151, false},        {0, 151, true},
        {0, 153, false}, {0, 149, false}, {0, kRows + 10, false},
    };
    auto landedK = [](TWDBIndexedLocalCursor& c) {
        auto current = c.CreateRow(false);
        c.ReadCurrentRow(*current);
        return current->Values().RowValue(1).GetAsInteger();
    };
    for (const auto& [index, key, nearest] : searches) {
        SCOPED_TRACE(::testing::Message() << index << " " << key << " " << nearest);
        TWDBIndexedLocalCursor alone(*Manager, u"T", false, true);
        alone.SetActiveIndex(index);
        Indexed->SetActiveIndex(index);
        const bool expected = alone.FindRowByKey(*Values({key}), nearest, false);
        ASSERT_EQ(Indexed->FindRowByKey(*Values({key}), nearest, false), expected);
        if (expected) {
            EXPECT_EQ(landedK(*Indexed), landedK(alone));
        }
    }
    Indexed->SetActiveIndex(0);
    EXPECT_FALSE(Indexed->FindRowByKey(*Values({152}), false, false));
    EXPECT_TRUE(Indexed->FindRowByKey(*Values({kRows + 300}), false, false));
}

// A key search inside the leaf of the last one reads the navigator's own copy of that leaf
// while the cached leaf is unchanged: rows deleted and inserted in that leaf by another cursor
// of this session and by another session of this process show in the next search.
TEST_F(IndexedCursorTest, KeySearchesInTheKeptLeafSeeOtherCursorsAndSessionsChanges) {
    Open();
    testing::TestSession otherSession;
    TWDBTableManager otherManager(*Engine, &otherSession, Engine->FileManager(), Database,
                                  *Manager->BaseTable());
    otherManager.Open();
    TWDBIndexedLocalCursor sameSession(*Manager, u"T", false, true);
    TWDBIndexedLocalCursor otherSessions(otherManager, u"T", false, true);
    // Another session's table manager, like another process's, sees a change once it
    // synchronises with the files.
    auto change = [&](TWDBIndexedLocalCursor& by, int32_t k, bool insert) {
        otherManager.FilesChanged(true);
        by.SetActiveIndex(0);
        auto row = by.CreateRow(false);
        if (insert) {
            by.InitializeRow(*row);
            row->Values().RowValue(1).SetAsInteger(k);
            row->Values().RowValue(2).SetAsInteger(5);
            ASSERT_TRUE(by.InsertRow(*row));
        } else {
            ASSERT_TRUE(by.FindRowByKey(*Values({k}), false, false));
            by.GetCurrentRow(*row, false);
            ASSERT_TRUE(by.DeleteRow(*row));
        }
        if (&by == &otherSessions) {
            Manager->FilesChanged(true);
        }
    };
    // Key searched, whether it is found, and the change made before the search.
    struct TStep {
        std::function<void()> Change;
        int32_t Key;
        bool Found;
    };
    const std::vector<TStep> steps = {
        {nullptr, 150, true},
        {nullptr, 151, true},
        {[&] { change(sameSession, 152, false); }, 152, false},
        {nullptr, 153, true},
        {[&] { change(otherSessions, 154, false); }, 154, false},
        {nullptr, 151, true},
        {[&] { change(otherSessions, 152, true); }, 152, true},
        {[&] { change(sameSession, 154, true); }, 154, true},
        {[&] { change(otherSessions, 151, false); }, 151, false},
        {nullptr, 153, true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].Change) {
            steps[i].Change();
        }
        ASSERT_EQ(Indexed->FindRowByKey(*Values({steps[i].Key}), false, false), steps[i].Found);
        if (steps[i].Found) {
            EXPECT_EQ(CurrentK(), steps[i].Key);
        }
    }
}

TEST_F(IndexedCursorTest, LocateRowUsesAnIndexOnlyWhenItsCaseOptionMatches) {
    Build(true);
    auto text = [](std::u16string value) {
        auto values = std::make_unique<TWDBValues>(1, true);
        auto item = std::make_unique<TWDBContainedValue>(1);
        item->SetDataType(TWDBDataType::Char);
        item->SetLength(20);
        item->SetAsString(value);
        values->Add(std::move(item));
        return values;
    };
    auto currentK = [&] {
        auto row = Cursor->CreateRow(false);
        Cursor->ReadCurrentRow(*row);
        return row->Values().RowValue(1).GetAsInteger();
    };
    // In key order the first "ab..." text, in row order the first row holding one.
    int32_t byKey = 0;
    int32_t byRow = 0;
    std::u16string lowest;
    for (const TModelRow& r : Model) {
        if (!r.W.starts_with(u"ab")) {
            continue;
        }
        if (byRow == 0) {
            byRow = r.K;
        }
        if (lowest.empty() || r.W < lowest) {
            lowest = r.W;
            byKey = r.K;
        }
    }
    ASSERT_NE(byKey, byRow);
    // The index on W compares case-sensitively: a case-sensitive locate searches it.
    EXPECT_TRUE(Cursor->LocateRow({4}, *text(u"ab"), false, 2));
    EXPECT_EQ(currentK(), byKey);
    // A case-insensitive locate finds no such index and reads the rows in order.
    EXPECT_TRUE(Cursor->LocateRow({4}, *text(u"AB"), true, 2));
    EXPECT_EQ(currentK(), byRow);
    EXPECT_FALSE(Cursor->LocateRow({4}, *text(u"zz"), false, 2));
    EXPECT_FALSE(Cursor->LocateRow({6}, *text(u"zz"), false, 2));
    EXPECT_TRUE(Cursor->LocateRow({6}, *text(u"AB"), true, 2));
    EXPECT_EQ(currentK(), byRow);
    // A plain cursor answers range and key calls without moving.
    EXPECT_FALSE(Cursor->FindRowByKey(*text(u"ab"), true, false));
    EXPECT_EQ(currentK(), byRow);
}

TEST_F(IndexedCursorTest, SequenceNumbersBookmarksAndRowValuesPositionInKeyOrder) {
    Open();
    Indexed->SetActiveIndex(2);  // D, descending: NULLs last
    EXPECT_TRUE(Indexed->SetToSequenceNumber(1));
    const int32_t highest = CurrentK();
    EXPECT_EQ(Model[static_cast<size_t>(highest - 1)].S, 96);
    auto row = Indexed->CreateRow(false);
    Indexed->SetActiveIndex(0);
    ASSERT_TRUE(Indexed->SetToSequenceNumber(500));
    EXPECT_EQ(CurrentK(), 500);
    Indexed->ReadCurrentRow(*row);
    Indexed->FirstRow();
    EXPECT_TRUE(Indexed->SetToRowValues(*row));
    EXPECT_EQ(CurrentK(), 500);
    TWDBContainedIndexKeyValues bookmark(1, Manager->GetIndexManager()->Indexes().Items(0));
    bookmark.Item(0)->SetAsInteger(77);
    EXPECT_TRUE(Indexed->SetToBookmark(bookmark));
    EXPECT_EQ(CurrentK(), 77);
    bookmark.Item(0)->SetAsInteger(kRows + 5);
    EXPECT_FALSE(Indexed->SetToBookmark(bookmark));
    // RestorePosition: the indexed cursor starts restored; a cursor without index order keeps
    // its row.
    EXPECT_TRUE(Indexed->PositionRestored());
    ASSERT_TRUE(Cursor->FirstRow());
    const int32_t first = Cursor->GetRowID();
    Cursor->RestorePosition(bookmark, false, false);
    EXPECT_TRUE(Cursor->PositionRestored());
    EXPECT_EQ(Cursor->GetRowID(), first);
}

TEST_F(IndexedCursorTest, SequenceRangeCountsTheRowsOfTheQueryFilters) {
    Open();
    TWDBExprFilter source(*Indexed, *Manager);
    source.CompileText(u"S = 5", false, true, false, 0);
    TWDBQueryFilter& query =
        Indexed->CreateQueryFilter(source.Expr().Token(), nullptr, true, true, false, false);
    Indexed->ApplyFilter(query.Handle());
    const auto five = Expected([](const TModelRow& r) { return r.S == 5; });
    ASSERT_GT(five.size(), 20U);
    Indexed->SetSequenceRange(11, 20);
    // The 11th to 20th visible rows in key order.
    EXPECT_EQ(WalkK(),
              std::vector<int32_t>(std::next(five.begin(), 10), std::next(five.begin(), 20)));
    Indexed->CancelSequenceRange();
    EXPECT_EQ(WalkK(), std::vector<int32_t>(five.begin(), five.end()));
    Indexed.reset();
}

}  // namespace
}  // namespace wrendb
