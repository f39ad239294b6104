#include "engines/wrendb/storage/wdb_cursor_value.h"

#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

// The join condition "inner.K = outer's current K" as a query filter of the inner cursor.
class JoinFilter : public TWDBLocalFilter {
public:
    JoinFilter(TWDBFilterHost& host, std::map<int32_t, int32_t> keys, TWDBCursorValue*& outer)
        : TWDBLocalFilter(host, kFilterKindExpr, kFilterNotOptimized),
          Keys(std::move(keys)),
          Outer(outer) {}
    void Evaluate(int32_t, int32_t) override {
        ++Evaluations;
        Bitmap().Clear();
        const TWDBValue& value = Outer->Row()->Values().RowValue(1);
        for (const auto& [row, key] : Keys) {
            if (!value.IsNull() && key == value.GetAsInteger() && row <= Bitmap().Size()) {
                Bitmap().SetBit(row);
            }
        }
    }
    // With ByKey the filter names the outer K as the one key of the inner's primary key.
    int32_t UniqueKey(TWDBValues& key) override {
        return ByKey ? testing::OneIntegerKey(Outer->Row()->Values().RowValue(1), key) : -1;
    }
    std::map<int32_t, int32_t> Keys;  // row number -> the inner row's K
    TWDBCursorValue*& Outer;
    bool ByKey = false;
    int32_t Evaluations = 0;
};

// A condition of the table's own: it holds the rows given.
class RowsFilter : public TWDBLocalFilter {
public:
    RowsFilter(TWDBFilterHost& host, std::vector<int32_t> rows,
               int32_t optimizeLevel = kFilterNotOptimized)
        : TWDBLocalFilter(host, kFilterKindExpr, optimizeLevel), Rows(std::move(rows)) {}
    void Evaluate(int32_t, int32_t) override {
        Bitmap().Clear();
        for (const int32_t row : Rows) {
            if (row <= Bitmap().Size()) {
                Bitmap().SetBit(row);
            }
        }
    }
    std::vector<int32_t> Rows;
};

constexpr int32_t kNullKey = INT32_MIN;

class CursorValueTest : public ::testing::Test, public StorageFixture {
protected:
    // Table name (__RowID, K); row n holds keys[n - 1] (kNullKey: NULL), with a primary key
    // on K when asked.
    TWDBTableManager& MakeTable(std::u16string_view name, const std::vector<int32_t>& keys,
                                bool primaryKey = false) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        if (primaryKey) {
            std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
            auto& index = static_cast<TWDBIndex&>(*item);
            index.SetName(u"PK");
            index.SetType(kIndexPrimaryKey);
            index.Columns().AddColumn(*table.Columns().FindColumn(u"K"));
            static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item))).Validate();
        }
        auto manager = std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                          Database, table);
        manager->Open();
        AddRows(*manager, keys, primaryKey);
        Managers.push_back(std::move(manager));
        return *Managers.back();
    }

    // Appends rows of the keys given (with their primary key entries when asked) and commits.
    static void AddRows(TWDBTableManager& manager, const std::vector<int32_t>& keys,
                        bool primaryKey) {
        TWDBRowsetManager& rows = *manager.GetRowsetManager();
        TWDBRowsetNavigator navigator(rows);
        auto buffer = rows.CreateRowBuffer();
        TWDBRowsetRowValues values(manager, false);
        values.SetRow(buffer.get());
        for (int32_t k : keys) {
            values.SetAllNull();
            values.RowValue(0).SetAsInteger(rows.NextRowID());
            if (k != kNullKey) {
                values.RowValue(1).SetAsInteger(k);
            }
            int32_t number = 0;
            int32_t counter = 0;
            navigator.InsertRow(rows.NextVersion(), values, number, counter);
            if (primaryKey) {
                manager.InsertRowKeys(values, number);
            }
        }
        manager.Commit(false);
    }

    // A table reference of the FROM list, bound to a cursor value over manager (in the order
    // of its first index when indexed).
    TWDBCursorValue& Reference(TWDBTableManager& manager, std::u16string name,
                               bool indexed = false) {
        return testing::BindTableReference(*From, manager, std::move(name), indexed, 3, 7);
    }

    // outer JOIN inner ON inner.K = outer.K (or outer's row number when byRow).
    JoinFilter& Join(TWDBCursorValue& outer, TWDBCursorValue& inner, uint16_t kind,
                     std::map<int32_t, int32_t> innerKeys) {
        inner.Open();
        Outers.push_back(&outer);
        TWDBCursorValue*& slot = Outers.back();
        TWDBLocalFilter& filter = inner.Cursor()->QueryFilters().Add(
            std::make_unique<JoinFilter>(*inner.Cursor(), std::move(innerKeys), slot), false);
        const int32_t handle = filter.Handle();
        auto* join = new TWDBExprToken(tk::Join, kind);
        join->SetJoinedTable(&inner.Token());
        join->SetFilter(static_cast<uint32_t>(handle));
        outer.Token().Item(2)->AddItem(join);
        return static_cast<JoinFilter&>(filter);
    }

    // The (child row, parent row) pairs of the join of child to parent, check called after
    // each step; a walk that does not end stops after 20 pairs.
    std::vector<std::pair<int32_t, int32_t>> WalkPairs(TWDBCursorValue& child,
                                                       TWDBCursorValue& parent,
                                                       const std::function<void()>& check) {
        std::vector<std::pair<int32_t, int32_t>> walked;
        bool proceed = true;
        for (bool ok = JoinFirstRow(child, false, proceed); ok && walked.size() < 200;
             ok = JoinNextRow(child, false, proceed)) {
            walked.emplace_back(child.Row()->RowNumber, parent.Row()->RowNumber);
            check();
        }
        return walked;
    }

    testing::TestCatalog Catalog;
    std::vector<std::unique_ptr<TWDBTableManager>> Managers;
    std::vector<TWDBCursorValue*> Outers{};
    TWDBExprTokenPtr From{new TWDBExprToken(tk::List, 0)};
};

TEST_F(CursorValueTest, JoinsWalkTheNestedLoopsCombinations) {
    // A (K = 1..4); B's K refers to A's K; C's K to B's K.
    TWDBTableManager& a = MakeTable(u"A", {1, 2, 3, 4});
    TWDBTableManager& b = MakeTable(u"B", {1, 1, 2, 9});
    TWDBTableManager& c = MakeTable(u"C", {1, 1, 2, 5});
    Outers.reserve(4);
    TWDBCursorValue& va = Reference(a, u"A");
    TWDBCursorValue& vb = Reference(b, u"B");
    TWDBCursorValue& vc = Reference(c, u"C");
    va.Open();
    Join(va, vb, lt::InnerJoin, {{1, 1}, {2, 1}, {3, 2}, {4, 9}});
    Join(vb, vc, lt::LeftOuterJoin, {{1, 1}, {2, 1}, {3, 2}, {4, 5}});

    // The nested-loop model: A INNER JOIN B ON B.K = A.K LEFT OUTER JOIN C ON C.K = B.K.
    const std::vector<int32_t> ka{1, 2, 3, 4}, kb{1, 1, 2, 9}, kc{1, 1, 2, 5};
    std::vector<std::tuple<int32_t, int32_t, int32_t>> expected;
    for (size_t i = 0; i < ka.size(); ++i) {
        for (size_t j = 0; j < kb.size(); ++j) {
            if (kb[j] != ka[i]) {
                continue;
            }
            bool any = false;
            for (size_t k = 0; k < kc.size(); ++k) {
                if (kc[k] == kb[j]) {
                    expected.emplace_back(i + 1, j + 1, k + 1);
                    any = true;
                }
            }
            if (!any) {
                expected.emplace_back(i + 1, j + 1, 0);
            }
        }
    }
    std::vector<std::tuple<int32_t, int32_t, int32_t>> walked;
    bool proceed = true;
    for (bool ok = JoinFirstRow(va, false, proceed); ok; ok = JoinNextRow(va, false, proceed)) {
        walked.emplace_back(va.Row()->RowNumber, vb.Row()->RowNumber, vc.Row()->RowNumber);
        ASSERT_LT(walked.size(), 100U);
    }
    EXPECT_EQ(walked, expected);
    // The outer-joined row reads as NULL where C has no match.
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), std::make_tuple(2, 3, 3)) !=
                expected.end());
}

TEST_F(CursorValueTest, AParentSoughtByItsUniqueKeyJoinsAsTheFilterDoes) {
    // Parent K = 20, 10, 30 (primary key); the children's keys include a missing parent (40)
    // and, last, a NULL, which the filter answers; parents are met out of key order. With a
    // condition of its own the parent table rejects its row 3 (K = 30), so the children of 30
    // find no parent. A sequence range of one row counts in the rows of each child's key, so
    // it leaves every parent.
    enum Limit { NoLimit, OwnCondition, OneRowSequence };
    struct Case {
        uint16_t Kind;
        Limit ParentLimit;
        std::vector<std::pair<int32_t, int32_t>> Expected;  // child row, parent row (0: none)
    };
    const Case cases[] = {
        {lt::InnerJoin, NoLimit, {{1, 3}, {3, 2}, {4, 3}, {5, 1}}},
        {lt::LeftOuterJoin, NoLimit, {{1, 3}, {2, 0}, {3, 2}, {4, 3}, {5, 1}, {6, 0}}},
        {lt::InnerJoin, OwnCondition, {{3, 2}, {5, 1}}},
        {lt::LeftOuterJoin, OwnCondition, {{1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 1}, {6, 0}}},
        {lt::InnerJoin, OneRowSequence, {{1, 3}, {3, 2}, {4, 3}, {5, 1}}},
    };
    int32_t tables = 0;
    for (const Case& c : cases) {
        // By key, the parent in its key's order or in row order (the key's index searched).
        for (const auto& [byKey, inKeyOrder] :
             {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
            SCOPED_TRACE(::testing::Message()
                         << "kind " << c.Kind << ", limit " << c.ParentLimit << ", by key " << byKey
                         << ", in key order " << inKeyOrder);
            const std::u16string suffix = std::u16string(1, static_cast<char16_t>(u'A' + tables++));
            TWDBTableManager& child = MakeTable(u"C" + suffix, {30, 40, 10, 30, 20, kNullKey});
            TWDBTableManager& parent = MakeTable(u"P" + suffix, {20, 10, 30}, true);
            TWDBCursorValue& vc = Reference(child, u"C");
            TWDBCursorValue& vp = Reference(parent, u"P", inKeyOrder);
            vc.Open();
            JoinFilter& filter = Join(vc, vp, c.Kind, {{1, 20}, {2, 10}, {3, 30}});
            filter.ByKey = byKey;
            if (c.ParentLimit == OneRowSequence) {
                ASSERT_TRUE(vp.Cursor()->SetSequenceRange(1, 1));
            }
            if (c.ParentLimit == OwnCondition) {
                TWDBLocalCursor& cursor = *vp.Cursor();
                const int32_t handle =
                    cursor.QueryFilters()
                        .Add(std::make_unique<RowsFilter>(cursor, std::vector<int32_t>{1, 2}),
                             false)
                        .Handle();
                ASSERT_TRUE(cursor.ApplyFilter(handle));
            }
            // An unmatched outer-joined parent reads as NULL.
            const auto walked = WalkPairs(vc, vp, [&] {
                EXPECT_EQ(vp.Row()->Values().RowValue(1).IsNull(), vp.Row()->RowNumber == 0);
            });
            EXPECT_EQ(walked, c.Expected);
            // By key the filter is evaluated for the NULL key alone (a sequence range may
            // need it for every key: only the rows matter there).
            if (c.ParentLimit == OneRowSequence) {
                continue;
            }
            if (byKey) {
                EXPECT_EQ(filter.Evaluations, 1);
            } else {
                EXPECT_GE(filter.Evaluations, 6);
            }
        }
    }
}

// A join reads each row where the move or the key search left its cursor; a row check of the
// child's cursor still skips the rows it rejects, and every cursor's kept flags after each
// step are its own answers (the key search in row order and by the active index, and the
// condition's filter).
TEST_F(CursorValueTest, JoinStepsKeepRowChecksAndTheCursorsFlags) {
    int32_t tables = 0;
    for (const auto& [byKey, inKeyOrder] :
         {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
        SCOPED_TRACE(::testing::Message() << "by key " << byKey << ", in key order " << inKeyOrder);
        const std::u16string suffix = std::u16string(1, static_cast<char16_t>(u'A' + tables++));
        TWDBTableManager& child = MakeTable(u"C" + suffix, {30, 10, 20, 30, 10, 20});
        TWDBTableManager& parent = MakeTable(u"P" + suffix, {20, 10, 30}, true);
        TWDBCursorValue& vc = Reference(child, u"C");
        TWDBCursorValue& vp = Reference(parent, u"P", inKeyOrder);
        vc.Open();
        // The child's rows 2 and 5 (K = 10) are rejected by its row check.
        vc.Cursor()->SetRowFilter(
            [](TWDBCursor& cursor) {
                const int32_t row = cursor.FilterRow()->RowNumber;
                return row != 2 && row != 5;
            },
            vc.Cursor()->CreateRow(false));
        Join(vc, vp, lt::InnerJoin, {{1, 20}, {2, 10}, {3, 30}}).ByKey = byKey;
        const auto walked = WalkPairs(vc, vp, [&] {
            for (TWDBCursorValue* value : {&vc, &vp}) {
                TWDBLocalCursor& cursor = *value->Cursor();
                EXPECT_EQ(cursor.BOFFlag(), cursor.IsBOF());
                EXPECT_EQ(cursor.EOFFlag(), cursor.IsEOF());
            }
        });
        const std::vector<std::pair<int32_t, int32_t>> expected{{1, 3}, {3, 1}, {4, 3}, {6, 1}};
        EXPECT_EQ(walked, expected);
    }
}

// A parent sought by its unique key on the active index, mostly inside the leaf the last search
// copied or the leaf after it, stands where the positioned search leaves it: its flags are its
// own and the steps from it reach the keys beside it (leaves apart, the first and last keys,
// missing keys).
TEST_F(CursorValueTest, AParentFoundByKeyInItsLeafStandsWhereTheSearchLeavesIt) {
    std::vector<int32_t> parentKeys;
    for (int32_t k = 2; k <= 2000; k += 2) {
        parentKeys.push_back(k);  // row k / 2
    }
    std::vector<int32_t> childKeys{4, 6, 6, 10, 11, 200, 202, 904, 906, 1998, 2000, 2, 2001};
    // A run in key order that leaves one leaf for the next, some keys missing.
    for (int32_t k = 1000; k <= 1600; k += 6) {
        childKeys.push_back(k % 5 == 0 ? k + 1 : k);
    }
    TWDBTableManager& child = MakeTable(u"C", childKeys);
    TWDBTableManager& parent = MakeTable(u"P", parentKeys, true);
    TWDBCursorValue& vc = Reference(child, u"C");
    TWDBCursorValue& vp = Reference(parent, u"P", true);
    vc.Open();
    std::map<int32_t, int32_t> rows;
    for (size_t i = 0; i < parentKeys.size(); ++i) {
        rows[static_cast<int32_t>(i) + 1] = parentKeys[i];
    }
    JoinFilter& filter = Join(vc, vp, lt::InnerJoin, rows);
    filter.ByKey = true;
    TWDBLocalCursor& cursor = *vp.Cursor();
    auto row = cursor.CreateRow(false);
    const auto currentK = [&] {
        cursor.ReadCurrentRow(*row);
        return row->Values().RowValue(1).GetAsInteger();
    };
    const auto walked = WalkPairs(vc, vp, [&] {
        EXPECT_EQ(cursor.BOFFlag(), cursor.IsBOF());
        EXPECT_EQ(cursor.EOFFlag(), cursor.IsEOF());
        const int32_t k = currentK();
        SCOPED_TRACE(k);
        EXPECT_EQ(k, vp.Row()->Values().RowValue(1).GetAsInteger());
        cursor.NextRow();
        if (k == 2000) {
            EXPECT_TRUE(cursor.IsEOF());
            return;
        }
        EXPECT_EQ(currentK(), k + 2);
        cursor.PriorRow();
        EXPECT_EQ(currentK(), k);
        cursor.PriorRow();
        if (k == 2) {
            EXPECT_TRUE(cursor.IsBOF());
        } else {
            EXPECT_EQ(currentK(), k - 2);
        }
    });
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (size_t i = 0; i < childKeys.size(); ++i) {
        if (childKeys[i] % 2 == 0 && childKeys[i] <= 2000) {
            expected.emplace_back(static_cast<int32_t>(i) + 1, childKeys[i] / 2);
        }
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(filter.Evaluations, 0);
}

// The key search's checks of the parent's cursor are kept from one child row to the next; each
// change of that cursor between joins (a range, a filter added ahead of the condition, another
// order, a row written) is taken into account: the same joins as the condition's filter gives,
// by key wherever the key search may stand in for it.
TEST_F(CursorValueTest, AParentsKeptKeySearchFollowsItsCursorBetweenJoins) {
    TWDBTableManager& child = MakeTable(u"C", {30, 40, 10, 30, 20});
    TWDBTableManager& parent = MakeTable(u"P", {20, 10, 30}, true);
    TWDBCursorValue& vc = Reference(child, u"C");
    TWDBCursorValue& vp = Reference(parent, u"P", true);
    vc.Open();
    JoinFilter& filter = Join(vc, vp, lt::InnerJoin, {{1, 20}, {2, 10}, {3, 30}});
    filter.ByKey = true;
    auto& cursor = static_cast<TWDBIndexedLocalCursor&>(*vp.Cursor());
    const int32_t handle = filter.Handle();
    const std::vector<std::pair<int32_t, int32_t>> all{{1, 3}, {3, 2}, {4, 3}, {5, 1}};
    const auto walk = [&] { return WalkPairs(vc, vp, [] {}); };
    TWDBValues low(1, true);
    TWDBValues high(1, true);
    for (auto& [bound, k] : {std::pair<TWDBValues&, int32_t>{low, 10}, {high, 20}}) {
        auto value = std::make_unique<TWDBContainedValue>(1);
        value->SetDataType(TWDBDataType::Integer);
        value->SetAsInteger(k);
        bound.Add(std::move(value));
    }

    EXPECT_EQ(walk(), all);
    EXPECT_EQ(filter.Evaluations, 0);

    // A range limits the parent: the condition's filter joins within it.
    cursor.SetRange(low, high);
    const std::vector<std::pair<int32_t, int32_t>> inRange{{3, 2}, {5, 1}};
    EXPECT_EQ(walk(), inRange);
    const int32_t evaluations = filter.Evaluations;
    EXPECT_GT(evaluations, 0);
    cursor.CancelRange();
    cursor.DeactivateQueryFilter(handle);
    EXPECT_EQ(walk(), all);

    // A filter that moves ahead of the condition in the list; then row order.
    cursor.QueryFilters().Add(
        std::make_unique<RowsFilter>(cursor, std::vector<int32_t>{1, 2, 3}, kFilterFullyOptimized),
        true);
    ASSERT_EQ(cursor.QueryFilters().Item(1).Handle(), handle);
    EXPECT_EQ(walk(), all);
    cursor.SetActiveIndex(-1);
    EXPECT_EQ(walk(), all);

    // A parent of K = 40 (its row 4) written since: the children of 40 find it.
    AddRows(parent, {40}, true);
    const std::vector<std::pair<int32_t, int32_t>> withForty{
        {1, 3}, {2, 4}, {3, 2}, {4, 3}, {5, 1}};
    EXPECT_EQ(walk(), withForty);
    cursor.SetActiveIndex(0);
    EXPECT_EQ(walk(), withForty);
    EXPECT_EQ(filter.Evaluations, evaluations);

    // A closed parent cursor raises its error at the join instead of being searched.
    cursor.CloseCursor();
    bool proceed = true;
    EXPECT_EQ(ErrorOf([&] { JoinFirstRow(vc, false, proceed); }).Code, kErrorCursor);
}

TEST_F(CursorValueTest, AValueUsedBeforeOpeningRaisesTheClosedCursorError) {
    TWDBTableManager& a = MakeTable(u"A", {1});
    TWDBCursorValue& va = Reference(a, u"A");
    const auto error = ErrorOf([&] { va.IsNull(); });
    EXPECT_EQ(error.Code, kErrorCursor);
    EXPECT_EQ(error.Text,
              "An error occurred with the cursor A at line 3 and column 7 (An attempt was made "
              "to access a closed cursor)");
    va.Open();
    EXPECT_EQ(va.GetAsInteger(), 1);  // the row id, the first column
}

}  // namespace
}  // namespace wrendb
