#include "engines/wrendb/storage/wdb_local_cursor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {
namespace {

using testing::StorageFixture;

// A table manager double: counts read-lock releases and can refuse row unlocks.
class CountingManager : public TWDBTableManager {
public:
    using TWDBTableManager::TWDBTableManager;
    void ReleaseReadLock() override { ++Releases; }
    bool UnlockRow(int32_t rowNumber) override {
        return !RefuseUnlock && TWDBTableManager::UnlockRow(rowNumber);
    }
    int32_t Releases = 0;
    bool RefuseUnlock = false;
};

// A filter keeping the row numbers its predicate accepts; Examined counts evaluations.
class RowNumberFilter : public TWDBLocalFilter {
public:
    RowNumberFilter(TWDBFilterHost& host, std::function<bool(int32_t)> accept, int32_t* examined)
        : TWDBLocalFilter(host, kFilterKindExpr, kFilterNotOptimized),
          Accept(std::move(accept)),
          Examined(examined) {}
    void Evaluate(int32_t mode, int32_t) override {
        for (int32_t row = 1; row <= Bitmap().Size(); ++row) {
            if (mode == kFilterModeRestrict && !Bitmap().GetBit(row)) {
                continue;
            }
            if (Examined != nullptr) {
                ++*Examined;
            }
            if (Accept(row)) {
                Bitmap().SetBit(row);
            } else {
                Bitmap().ClearBit(row, true);
            }
        }
    }
    bool RowMatches(const TWDBRowValues&) override { return RowAccepted; }

    std::function<bool(int32_t)> Accept;
    int32_t* Examined;
    bool RowAccepted = true;
};

class LocalCursorTest : public ::testing::Test, public StorageFixture {
protected:
    LocalCursorTest() {
        auto owned = Catalog.NewTable(u"T");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        Table = &Catalog.AddTable(std::move(owned));
        Manager = std::make_unique<CountingManager>(*Engine, &Session, Engine->FileManager(),
                                                    Database, *Table);
        Manager->Open();
        Manager->OnLogEvent = [this](int32_t, int32_t request, std::u16string_view, int32_t error) {
            Logged.emplace_back(request, error);
        };
    }

    // Appends rows with K = each value, committed.
    void Insert(TWDBTableManager& manager, const std::vector<int32_t>& keys) {
        TWDBRowsetManager& rows = *manager.GetRowsetManager();
        TWDBRowsetNavigator navigator(rows);
        auto buffer = rows.CreateRowBuffer();
        TWDBRowsetRowValues values(manager, false);
        values.SetRow(buffer.get());
        for (int32_t k : keys) {
            values.SetAllNull();
            values.RowValue(0).SetAsInteger(rows.NextRowID());
            values.RowValue(1).SetAsInteger(k);
            int32_t number = 0;
            int32_t counter = 0;
            navigator.InsertRow(rows.NextVersion(), values, number, counter);
            manager.InsertRowKeys(values, number);
        }
        manager.Commit(false);
    }

    // K of every visible row, walking forward from the first.
    std::vector<int32_t> Walk(TWDBLocalCursor& cursor) {
        std::vector<int32_t> keys;
        auto row = cursor.CreateRow(false);
        if (!cursor.FirstRow() && cursor.IsEOF()) {
            return keys;
        }
        while (!cursor.IsEOF()) {
            cursor.ReadCurrentRow(*row);
            keys.push_back(row->Values().RowValue(1).GetAsInteger());
            cursor.NextRow();
        }
        return keys;
    }

    // Another process (an engine of its own) sets K of row number changed to value and deletes
    // row number deleted, each committed at once.
    void ChangeAndDeleteElsewhere(TWDBBaseTable& table, const std::u16string& name,
                                  int32_t changed, int32_t value, int32_t deleted) {
        const pid_t child = fork();
        if (child == 0) {
            try {
                auto engine = TWDBEngineManager::New<TWDBEngineManager>();
                testing::TestSession session;
                TWDBTableManager other(*engine, &session, engine->FileManager(), Database, table);
                other.Open();
                TWDBLocalCursor theirs(other, name, false, true);
                auto row = theirs.CreateRow(false);
                int failures = 0;
                failures += !theirs.SetToRowNumber(changed);
                theirs.ReadCurrentRow(*row);
                theirs.GetCurrentRow(*row, true);
                row->Values().RowValue(1).SetAsInteger(value);
                failures += !theirs.UpdateRow(*row);
                failures += !theirs.SetToRowNumber(deleted);
                theirs.ReadCurrentRow(*row);
                theirs.GetCurrentRow(*row, true);
                failures += !theirs.DeleteRow(*row);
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
    }

    // A table of a row ID and an Integer K, keyed on the row ID, with the least cache: 64 rows.
    TWDBBaseTable& AddKeyedTable(const std::u16string& name) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->SetMaxRowBufferSize(1);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*item);
        index.SetName(u"PK");
        index.SetType(kIndexPrimaryKey);
        index.Columns().AddColumn(*table.Columns().FindColumn(kRowIDColumnName), false);
        static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item))).Validate();
        return table;
    }

    // Walks in place of a table of 2,000 rows through a cache of 64, before and after another
    // process changes it.
    void WalkPastTheCache(const std::u16string& name, bool encrypted);

    // An open table of K over the least row cache (64 rows) holding K = 1 .. count, committed
    // (K = the row number).
    std::unique_ptr<CountingManager> SmallCacheTable(const std::u16string& name, int32_t count,
                                                     TWDBBaseTable*& table) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->SetMaxRowBufferSize(1);
        table = &Catalog.AddTable(std::move(owned));
        auto manager = std::make_unique<CountingManager>(*Engine, &Session, Engine->FileManager(),
                                                         Database, *table);
        manager->Open();
        std::vector<int32_t> keys(static_cast<size_t>(count));
        std::iota(keys.begin(), keys.end(), 1);
        Insert(*manager, keys);
        return manager;
    }

    // Rewrites K of row number as -number through navigator (not committed).
    static void NegateKey(TWDBRowsetNavigator& navigator, int32_t number) {
        bool restart = false;
        navigator.SetToRow(number, kNavigateForward, restart);
        TWDBRowsetRowValues& values = navigator.CurrentValues();
        values.RowValue(1).SetAsInteger(-number);
        values.RowValue(1).SetModified(true);
        int32_t counter = 0;
        navigator.UpdateRow(values, number, counter);
    }

    testing::TestCatalog Catalog;
    TWDBBaseTable* Table = nullptr;
    std::unique_ptr<CountingManager> Manager;
    std::vector<std::tuple<int32_t, int32_t>> Logged;  // (request code, error code)
};

TEST_F(LocalCursorTest, MovesStopAtTheEndsAndKeepTheLastRow) {
    TWDBLocalCursor empty(*Manager, u"T", false, true);
    EXPECT_FALSE(empty.FirstRow());
    EXPECT_TRUE(empty.IsBOF());
    EXPECT_TRUE(empty.IsEOF());

    Insert(*Manager, {10, 20, 30});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    auto row = cursor.CreateRow(false);
    EXPECT_TRUE(cursor.FirstRow());
    EXPECT_EQ(cursor.GetRowID(), 1);
    cursor.NextRow();
    cursor.NextRow();
    EXPECT_FALSE(cursor.IsEOF());
    cursor.NextRow();
    EXPECT_TRUE(cursor.IsEOF());
    cursor.ReadCurrentRow(*row);
    EXPECT_EQ(row->RowNumber, 3);
    EXPECT_EQ(row->Values().RowValue(1).GetAsInteger(), 30);
    EXPECT_TRUE(cursor.LastRow());
    cursor.PriorRow();
    EXPECT_EQ(cursor.GetRowID(), 2);
    EXPECT_TRUE(cursor.SetToRowNumber(3));
    EXPECT_EQ(cursor.GetRowID(), 3);
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(cursor.GetRowCount(), 3);
}

TEST_F(LocalCursorTest, StepsInRowOrderPassFreeRowsWithTheFlagsOfTheEnds) {
    // Rows 1 and 7 (the ends) and 3-4 (a run) deleted: the live rows are 2, 5 and 6.
    Insert(*Manager, {10, 20, 30, 40, 50, 60, 70});
    {
        TWDBLocalCursor editor(*Manager, u"T", false, true);
        auto row = editor.CreateRow(false);
        for (int32_t number : {1, 3, 4, 7}) {
            ASSERT_TRUE(editor.SetToRowNumber(number));
            editor.ReadCurrentRow(*row);
            editor.GetCurrentRow(*row, true);
            ASSERT_TRUE(editor.DeleteRow(*row));
        }
    }
    using TPosition = std::tuple<int32_t, bool, bool>;  // row, BOF, EOF
    TWDBLocalCursor cursor(*Manager, u"T", true, true);
    auto position = [&cursor] {
        return TPosition(cursor.GetRowID(), cursor.IsBOF(), cursor.IsEOF());
    };
    // The position after the first move and after each of three steps.
    auto walk = [&](const std::function<void()>& start, const std::function<void()>& step) {
        std::vector<TPosition> positions;
        start();
        positions.push_back(position());
        for (int i = 0; i < 3; ++i) {
            step();
            positions.push_back(position());
        }
        return positions;
    };
    EXPECT_EQ(walk([&] { cursor.FirstRow(); }, [&] { cursor.NextRow(); }),
              (std::vector<TPosition>{
                  {2, true, false}, {5, false, false}, {6, false, false}, {6, false, true}}));
    EXPECT_EQ(walk([&] { cursor.LastRow(); }, [&] { cursor.PriorRow(); }),
              (std::vector<TPosition>{
                  {6, false, true}, {5, false, false}, {2, false, false}, {2, true, false}}));
}

TEST_F(LocalCursorTest, ActiveFiltersNarrowTheRowsAndFollowOtherWriters) {
    Insert(*Manager, {10, 20, 30, 40});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    int32_t examined = 0;
    const int32_t handle = cursor.AddUserFilter(std::make_unique<RowNumberFilter>(
        cursor, [](int32_t r) { return r % 2 == 0; }, &examined));
    EXPECT_FALSE(cursor.IsFiltered());
    cursor.ActivateFilter(handle);
    EXPECT_TRUE(cursor.IsFiltered());
    EXPECT_EQ(cursor.GetRowCount(), 2);
    EXPECT_EQ(cursor.GetTotalRowCount(), 4);
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{20, 40}));
    EXPECT_EQ(examined, 4);

    // Another writer adds rows 5 and 6: the next move evaluates the filter again first.
    CountingManager other(*Engine, &Session, Engine->FileManager(), Database, *Table);
    other.Open();
    Insert(other, {50, 60});
    Manager->FilesChanged(true);
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{20, 40, 60}));
    EXPECT_EQ(examined, 10);

    cursor.DeactivateFilter(handle);
    EXPECT_FALSE(cursor.IsFiltered());
    EXPECT_EQ(Walk(cursor).size(), 6U);
    cursor.DropFilter(handle);
    // What stays is the level's own (inactive) key range.
    ASSERT_EQ(cursor.UserFilters().Count(), 1);
    EXPECT_EQ(cursor.UserFilters().Item(0).Kind(), kFilterKindRange);
}

TEST_F(LocalCursorTest, FailedActivationLeavesTheRowSetAsItWasAndIsLogged) {
    Insert(*Manager, {10, 20, 30});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    const int32_t handle = cursor.AddUserFilter(std::make_unique<RowNumberFilter>(
        cursor,
        [](int32_t r) {
            if (r == 2) {
                throw EWDBException(kErrorFilter, u"boom");
            }
            return true;
        },
        nullptr));
    const int32_t releases = Manager->Releases;
    EXPECT_THROW(cursor.ActivateFilter(handle), EWDBException);
    EXPECT_GT(Manager->Releases, releases);
    EXPECT_FALSE(cursor.UserFilters().FindByHandle(handle).Active());
    EXPECT_FALSE(cursor.IsFiltered());
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{10, 20, 30}));
    ASSERT_FALSE(Logged.empty());
    EXPECT_EQ(Logged.back(), std::make_tuple(kRequestActivateFilter, kErrorFilter));

    // A handle that is not there.
    try {
        cursor.ActivateFilter(handle + 1);
        FAIL() << "no exception";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorFilter);
        EXPECT_EQ(e.ErrorText(), u"A filter error occurred (Filter not found)");
    }
}

TEST_F(LocalCursorTest, EveryOperationReleasesTheReadLock) {
    Insert(*Manager, {10});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    const std::vector<std::function<void()>> operations{
        [&] { cursor.FirstRow(); },        [&] { cursor.LastRow(); },
        [&] { cursor.NextRow(); },         [&] { cursor.PriorRow(); },
        [&] { cursor.SetToRowNumber(1); }, [&] { (void)cursor.DropFilter(99); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        const int32_t before = Manager->Releases;
        try {
            operations[i]();
        } catch (const EWDBException&) {
        }
        EXPECT_GT(Manager->Releases, before);
    }
}

TEST_F(LocalCursorTest, SeventhViewAndConstraintViolationsRaiseTheirErrors) {
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    for (int32_t i = 0; i < kMaxReferencedViews; ++i) {
        cursor.AddReferencedView(Manager.get(), u"V");
    }
    try {
        cursor.AddReferencedView(Manager.get(), u"V7");
        FAIL() << "no exception";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorView);
        EXPECT_EQ(e.ErrorText(),
                  u"An error occurred with the view V7 (Views cannot be nested more than 6 "
                  u"levels deep)");
    }

    Insert(*Manager, {10, 20});
    auto owned = std::make_unique<RowNumberFilter>(
        cursor, [](int32_t r) { return r == 1; }, nullptr);
    RowNumberFilter& filter = *owned;
    const int32_t handle = cursor.AddUserFilter(std::move(owned));
    cursor.ActivateFilter(handle);
    auto row = cursor.CreateRow(false);
    filter.RowAccepted = false;
    EXPECT_NO_THROW(cursor.CheckConstraint(row->Values()));  // not constrained
    cursor.SetConstrained(true);
    try {
        cursor.CheckConstraint(row->Values());
        FAIL() << "no exception";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorCursorConstraint);
        EXPECT_EQ(e.ErrorText(),
                  u"The cursor is constrained and this row violates the current cursor "
                  u"constraint condition(s)");
    }
    filter.RowAccepted = true;
    EXPECT_NO_THROW(cursor.CheckConstraint(row->Values()));

    // A row written out of the filter leaves the row set; one written into it joins.
    EXPECT_EQ(cursor.GetRowCount(), 1);
    filter.RowAccepted = false;
    cursor.UpdateFilters(1, false, row->Values());
    EXPECT_EQ(cursor.GetRowCount(), 0);
    EXPECT_FALSE(cursor.FirstRow());
    filter.RowAccepted = true;
    cursor.UpdateFilters(2, false, row->Values());
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{20}));
    cursor.UpdateFilters(2, true, row->Values());
    EXPECT_EQ(cursor.GetRowCount(), 0);
}

TEST_F(LocalCursorTest, CloseRaisesButTheDestructorLogsAndSwallows) {
    Insert(*Manager, {10});
    {
        TWDBLocalCursor cursor(*Manager, u"T", false, true);
        auto row = cursor.CreateRow(false);
        cursor.FirstRow();
        cursor.ReadCurrentRow(*row);
        cursor.LockRow(*row, -1, -1);
        Manager->RefuseUnlock = true;
        EXPECT_THROW(cursor.CloseCursor(), EWDBException);
        EXPECT_TRUE(cursor.Closed());
        int32_t locked = 0;
        EXPECT_FALSE(cursor.RowLocks().FindNextLockedRow(locked));
        // A closed cursor refuses to move.
        try {
            cursor.NextRow();
            FAIL() << "no exception";
        } catch (const EWDBException& e) {
            EXPECT_EQ(e.ErrorText(),
                      u"An error occurred with the cursor T (An attempt was made to access a "
                      u"closed cursor)");
        }
    }
    // The refused unlock left the row's byte lock taken.
    Manager->RefuseUnlock = false;
    EXPECT_TRUE(Manager->UnlockRow(1));
    Manager->RefuseUnlock = true;
    Logged.clear();
    {
        TWDBLocalCursor cursor(*Manager, u"T", false, true);
        auto row = cursor.CreateRow(false);
        cursor.FirstRow();
        cursor.ReadCurrentRow(*row);
        cursor.LockRow(*row, -1, -1);
    }  // the destructor's close fails: logged with 184, not raised
    ASSERT_EQ(Logged.size(), 1U);
    EXPECT_EQ(Logged[0], std::make_tuple(kRequestFreeCursor, kErrorRowUnlock));
}

// The error code an action raises (0 for none, -1 for another exception).
int32_t CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EWDBException& e) {
        return e.ErrorCode();
    } catch (...) {
        return -1;
    }
    return 0;
}

TEST_F(LocalCursorTest, FilteredMovesGoFromMemberToMemberOfTheRowSet) {
    Insert(*Manager, {10, 20, 30, 40, 50});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    bool keepNone = false;
    const int32_t handle = cursor.AddUserFilter(std::make_unique<RowNumberFilter>(
        cursor, [&](int32_t r) { return !keepNone && (r == 2 || r == 4); }, nullptr));
    cursor.ActivateFilter(handle);
    ASSERT_TRUE(cursor.LastRow());
    EXPECT_EQ(cursor.GetRowID(), 4);
    EXPECT_TRUE(cursor.IsEOF());
    cursor.PriorRow();
    EXPECT_EQ(cursor.GetRowID(), 2);
    cursor.PriorRow();
    EXPECT_EQ(cursor.GetRowID(), 2);
    EXPECT_TRUE(cursor.IsBOF());
    cursor.NextRow();
    cursor.NextRow();
    EXPECT_EQ(cursor.GetRowID(), 4);
    EXPECT_TRUE(cursor.IsEOF());
    // An empty row set: FirstRow answers false with BOF and EOF set.
    keepNone = true;
    cursor.DeactivateFilter(handle);
    cursor.ActivateFilter(handle);
    EXPECT_FALSE(cursor.FirstRow());
    EXPECT_TRUE(cursor.IsBOF());
    EXPECT_TRUE(cursor.IsEOF());
}

// The data set's row check (a record filter) refusing rows: stepping with Next/PriorVisibleRow
// from FirstRow (LastRow) visits each accepted row once and then reports EOF (BOF). The walks
// are bounded so that a cursor turning back at an end fails the test instead of hanging it.
TEST_F(LocalCursorTest, RowCheckStepsVisitEachAcceptedRowOnceAndEndAtTheEnds) {
    Insert(*Manager, {10, 20, 30, 40, 50});
    struct Case {
        const char* name;
        std::vector<int32_t> accepted;
    };
    const Case cases[] = {
        {"every row refused", {}},
        {"first and last refused", {20, 30, 40}},
        {"only the last accepted", {50}},
        {"only the first accepted", {10}},
        {"every other row", {10, 30, 50}},
        {"every row accepted", {10, 20, 30, 40, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWDBLocalCursor cursor(*Manager, u"T", false, true);
        cursor.SetRowFilter(
            [&](TWDBCursor& self) {
                const int32_t k = self.FilterRow()->Values().RowValue(1).GetAsInteger();
                return std::find(c.accepted.begin(), c.accepted.end(), k) != c.accepted.end();
            },
            cursor.CreateRow(false));
        auto row = cursor.CreateRow(false);
        auto resting = cursor.CreateRow(false);
        auto walk = [&](bool forward) {
            std::vector<int32_t> keys;
            bool on = forward ? cursor.FirstRow() : cursor.LastRow();
            for (int32_t guard = 0; on && guard < 12; ++guard) {
                cursor.ReadCurrentRow(*row);
                keys.push_back(row->Values().RowValue(1).GetAsInteger());
                // Where a move said the cursor rests on a row, the read that trusts it gives
                // the same row.
                cursor.ReadRestingRow(*resting);
                EXPECT_EQ(resting->RowNumber, row->RowNumber);
                EXPECT_EQ(resting->Values().RowValue(1).GetAsInteger(), keys.back());
                const bool stepped = forward ? cursor.NextVisibleRow() : cursor.PriorVisibleRow();
                on = !(forward ? cursor.IsEOF() : cursor.IsBOF());
                EXPECT_EQ(stepped, on);
            }
            return keys;
        };
        EXPECT_EQ(walk(true), c.accepted);
        EXPECT_EQ(walk(false), std::vector<int32_t>(c.accepted.rbegin(), c.accepted.rend()));
        // Past the first accepted row a prior step stays at BOF; FirstRow finds that row again.
        if (!c.accepted.empty()) {
            EXPECT_TRUE(cursor.FirstRow());
            EXPECT_FALSE(cursor.PriorVisibleRow());
            EXPECT_TRUE(cursor.IsBOF());
            EXPECT_FALSE(cursor.PriorVisibleRow());
            EXPECT_TRUE(cursor.IsBOF());
            EXPECT_TRUE(cursor.FirstRow());
            cursor.ReadCurrentRow(*row);
            EXPECT_EQ(row->Values().RowValue(1).GetAsInteger(), c.accepted.front());
        }
    }
}

// Reading rows in place visits what FirstRow and NextRow visit (free rows passed over, the
// row set followed, another writer's rows seen) and leaves the cursor where those moves would:
// on the row the visitor stopped at, past the last row, or on no row.
TEST_F(LocalCursorTest, ReadingInPlaceVisitsTheVisibleRowsAndEndsWhereTheMovesWould) {
    Insert(*Manager, {10, 20, 30, 40, 50, 60});
    {
        TWDBLocalCursor editor(*Manager, u"T", false, true);
        auto row = editor.CreateRow(false);
        for (int32_t number : {1, 4, 6}) {
            ASSERT_TRUE(editor.SetToRowNumber(number));
            editor.ReadCurrentRow(*row);
            editor.GetCurrentRow(*row, true);
            ASSERT_TRUE(editor.DeleteRow(*row));
        }
    }
    CountingManager other(*Engine, &Session, Engine->FileManager(), Database, *Table);
    other.Open();
    Insert(other, {70});
    Manager->FilesChanged(true);

    struct Case {
        const char* name;
        std::function<bool(int32_t)> keep;  // none: unfiltered
        int32_t stopAfter;                  // rows visited before the visitor stops; 0: never
    };
    const Case cases[] = {
        {"every row", nullptr, 0},
        {"stopped at the first", nullptr, 1},
        {"stopped in the middle", nullptr, 2},
        {"stopped at the last", nullptr, 4},
        {"filtered", [](int32_t r) { return r % 2 == 1; }, 0},
        {"filtered, stopped", [](int32_t r) { return r % 2 == 1; }, 2},
        {"nothing kept", [](int32_t) { return false; }, 0},
    };
    auto position = [](TWDBLocalCursor& cursor) {
        return std::make_tuple(cursor.GetRowID(), cursor.IsBOF(), cursor.IsEOF());
    };
    // Each walk also with the clean cached rows unpinned (bytesOnly): the same rows, the same
    // place.
    for (const auto& [c, bytesOnly] : [&] {
             std::vector<std::pair<Case, bool>> runs;
             for (const Case& each : cases) {
                 runs.emplace_back(each, false);
                 runs.emplace_back(each, true);
             }
             return runs;
         }()) {
        SCOPED_TRACE(std::string(c.name) + (bytesOnly ? ", bytes only" : ""));
        TWDBLocalCursor inPlace(*Manager, u"T", false, true);
        TWDBLocalCursor moving(*Manager, u"T", false, true);
        for (TWDBLocalCursor* cursor : {&inPlace, &moving}) {
            if (c.keep) {
                cursor->ActivateFilter(cursor->AddUserFilter(
                    std::make_unique<RowNumberFilter>(*cursor, c.keep, nullptr)));
            }
        }
        ASSERT_TRUE(inPlace.CanReadInPlace());
        std::vector<int32_t> keys;
        const bool stopped = inPlace.ReadVisibleRows([&](TWDBRowValues& values) {
            keys.push_back(values.RowValue(1).GetAsInteger());
            return static_cast<int32_t>(keys.size()) != c.stopAfter;
        }, bytesOnly);
        EXPECT_EQ(stopped, c.stopAfter != 0);

        std::vector<int32_t> moved;
        auto row = moving.CreateRow(false);
        moving.FirstRow();
        while (!moving.IsEOF()) {
            moving.ReadCurrentRow(*row);
            moved.push_back(row->Values().RowValue(1).GetAsInteger());
            if (static_cast<int32_t>(moved.size()) == c.stopAfter) {
                break;
            }
            moving.NextRow();
        }
        EXPECT_EQ(keys, moved);
        EXPECT_EQ(position(inPlace), position(moving));
        if (!c.keep && c.stopAfter == 0) {
            EXPECT_EQ(keys, (std::vector<int32_t>{20, 30, 50, 70}));
        }
    }

    // A row check takes the moves' way.
    TWDBLocalCursor checked(*Manager, u"T", false, true);
    checked.SetRowFilter([](TWDBCursor&) { return true; }, checked.CreateRow(false));
    EXPECT_FALSE(checked.CanReadInPlace());
}

TEST_F(LocalCursorTest, EditsGoThroughTheManagerAndTheRowSetFollows) {
    Insert(*Manager, {10, 20, 30});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    // Rows with K below 25 only.
    auto keep = std::make_unique<RowNumberFilter>(
        cursor, [](int32_t r) { return r <= 2; }, nullptr);
    RowNumberFilter* filter = keep.get();
    const int32_t handle = cursor.AddUserFilter(std::move(keep));
    cursor.ActivateFilter(handle);
    ASSERT_EQ(Walk(cursor), (std::vector<int32_t>{10, 20}));

    // A row updated out of the filter leaves the row set.
    auto row = cursor.CreateRow(false);
    ASSERT_TRUE(cursor.FirstRow());
    cursor.ReadCurrentRow(*row);
    cursor.GetCurrentRow(*row, true);
    row->Values().RowValue(1).SetAsInteger(11);
    filter->RowAccepted = false;
    EXPECT_TRUE(cursor.UpdateRow(*row));
    EXPECT_EQ(cursor.GetRowCount(), 1);
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{20}));

    // An inserted row that passes comes in; a deleted one leaves.
    filter->RowAccepted = true;
    auto fresh = cursor.CreateRow(false);
    cursor.InitializeRow(*fresh);
    fresh->Values().RowValue(1).SetAsInteger(40);
    EXPECT_TRUE(cursor.InsertRow(*fresh));
    EXPECT_EQ(fresh->RowNumber, 4);
    EXPECT_EQ(cursor.GetRowID(), 4);
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{20, 40}));
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 4);
    ASSERT_TRUE(cursor.FirstRow());
    cursor.ReadCurrentRow(*row);
    cursor.GetCurrentRow(*row, true);
    EXPECT_TRUE(cursor.DeleteRow(*row));
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{40}));
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 3);

    // A read-only cursor refuses every change.
    TWDBLocalCursor readOnly(*Manager, u"T", true, true);
    EXPECT_EQ(CodeOf([&] { readOnly.InsertRow(*fresh); }), kErrorCursor);
}

// Two processes: locks, stale rows and filters that follow the other's commits.
TEST_F(LocalCursorTest, RowLocksAndRereadsBetweenProcesses) {
    Insert(*Manager, {10, 20, 30});
    TWDBLocalCursor cursor(*Manager, u"T", false, true);
    auto row = cursor.CreateRow(false);
    ASSERT_TRUE(cursor.FirstRow());
    cursor.ReadCurrentRow(*row);
    cursor.LockRow(*row, -1, -1);
    auto second = cursor.CreateRow(false);
    cursor.NextRow();
    cursor.ReadCurrentRow(*second);
    auto third = cursor.CreateRow(false);
    cursor.NextRow();
    cursor.ReadCurrentRow(*third);

    const pid_t child = fork();
    if (child == 0) {
        try {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            testing::TestSession session;
            TWDBTableManager other(*engine, &session, engine->FileManager(), Database, *Table);
            other.Open();
            TWDBLocalCursor theirs(other, u"T", false, true);
            auto mine = theirs.CreateRow(false);
            theirs.FirstRow();
            theirs.ReadCurrentRow(*mine);
            int failures = 0;
            // The parent's kept lock: both a kept lock and a pessimistic edit lock are refused.
            failures += CodeOf([&] { theirs.LockRow(*mine, -1, -1); }) != kErrorRowLock;
            failures += CodeOf([&] { theirs.GetCurrentRow(*mine, true); }) != kErrorRowLock;
            // Row 2 is changed and row 3 deleted.
            theirs.NextRow();
            theirs.ReadCurrentRow(*mine);
            theirs.GetCurrentRow(*mine, true);
            mine->Values().RowValue(1).SetAsInteger(21);
            failures += !theirs.UpdateRow(*mine);
            theirs.NextRow();
            theirs.ReadCurrentRow(*mine);
            theirs.GetCurrentRow(*mine, true);
            failures += !theirs.DeleteRow(*mine);
            theirs.CloseCursor();
            _exit(failures);
        } catch (...) {
            _exit(99);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Optimistic: the stale rows are refused.
    Session.RecordLockProtocol = 1;
    Manager->FilesChanged(true);
    ASSERT_TRUE(cursor.FirstRow());
    cursor.NextRow();
    EXPECT_EQ(CodeOf([&] { cursor.GetCurrentRow(*second, true); }), kErrorRowModified);
    ASSERT_FALSE(Logged.empty());
    EXPECT_EQ(Logged.back(), std::make_tuple(kRequestGetCurrentRow, kErrorRowModified));
    EXPECT_EQ(CodeOf([&] { cursor.GetCurrentRow(*third, true); }), kErrorRowDeleted);
    // Pessimistic: a fresh read takes the edit lock, which another process then cannot have.
    Session.RecordLockProtocol = 0;
    ASSERT_TRUE(cursor.FirstRow());
    cursor.NextRow();
    cursor.ReadCurrentRow(*second);
    cursor.GetCurrentRow(*second, true);
    EXPECT_EQ(second->Values().RowValue(1).GetAsInteger(), 21);
    const pid_t prober = fork();
    if (prober == 0) {
        try {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            TWDBTableManager other(*engine, nullptr, engine->FileManager(), Database, *Table);
            other.Open();
            _exit(other.LockRow(2) ? 1 : 0);
        } catch (...) {
            _exit(99);
        }
    }
    waitpid(prober, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    cursor.CancelRow(*second);
    EXPECT_TRUE(Manager->LockRow(2));
    EXPECT_TRUE(Manager->UnlockRow(2));
    EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{10, 21}));
}

TEST_F(LocalCursorTest, WalksOfATableLargerThanItsCacheLeaveTheCacheAndSeeOtherWriters) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        WalkPastTheCache(encrypted ? u"WE" : u"W", encrypted);
    }
}

void LocalCursorTest::WalkPastTheCache(const std::u16string& name, bool encrypted) {
    auto owned = Catalog.NewTable(name);
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->SetMaxRowBufferSize(1);  // the least cache: 64 rows
    owned->SetEncrypted(encrypted);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    CountingManager manager(*Engine, &Session, Engine->FileManager(), Database, table);
    manager.Open();
    std::vector<int32_t> keys(2000);
    std::iota(keys.begin(), keys.end(), 1);
    Insert(manager, keys);
    TWDBRowsetManager& rows = *manager.GetRowsetManager();
    auto walk = [&](int32_t stopAfter) {
        TWDBLocalCursor cursor(manager, name, false, true);
        std::vector<int32_t> seen;
        cursor.ReadVisibleRows([&](TWDBRowValues& values) {
            seen.push_back(values.RowValue(1).GetAsInteger());
            return static_cast<int32_t>(seen.size()) != stopAfter;
        });
        return std::make_pair(seen, cursor.GetRowID());
    };
    {
        // A row read before stays cached through whole walks: they take no cache buffers.
        TWDBLocalCursor reader(manager, name, false, true);
        ASSERT_TRUE(reader.SetToRowNumber(1));
    }
    ASSERT_TRUE(rows.IsCached(1));
    EXPECT_EQ(walk(0).first, keys);
    EXPECT_EQ(walk(1500), std::make_pair(std::vector<int32_t>(keys.begin(), keys.begin() + 1500),
                                         1500));
    EXPECT_TRUE(rows.IsCached(1));

    // Another process changes a row and deletes one; the next walk sees both.
    ASSERT_NO_FATAL_FAILURE(ChangeAndDeleteElsewhere(table, name, 1000, -1000, 1500));
    keys[999] = -1000;
    keys.erase(keys.begin() + 1499);
    EXPECT_EQ(walk(0).first, keys);
}

// A filtered walk in place takes its row set's members a span at a time: across the edges of
// its spans it visits what the moves visit and stops where they stop; when another process's
// commit restarts it, the filters are evaluated again and the rest of the walk follows the new
// row set, not the members taken before.
TEST_F(LocalCursorTest, FilteredWalksInPlaceFollowTheRowSetAcrossSpansAndRestarts) {
    constexpr int32_t kCount = 10000;
    TWDBBaseTable* table = nullptr;
    const std::unique_ptr<CountingManager> owned = SmallCacheTable(u"F", kCount, table);
    CountingManager& manager = *owned;
    int32_t kept = 0;  // rows r with r % 3 == kept
    auto walk = [&](const std::function<bool(int32_t)>& visit) {
        TWDBLocalCursor cursor(manager, u"F", false, true);
        cursor.ActivateFilter(cursor.AddUserFilter(std::make_unique<RowNumberFilter>(
            cursor, [&](int32_t r) { return r % 3 == kept; }, nullptr)));
        std::vector<int32_t> seen;
        cursor.ReadVisibleRows([&](TWDBRowValues& values) {
            seen.push_back(values.RowValue(1).GetAsInteger());
            return visit(seen.back());
        });
        return std::make_pair(seen, cursor.GetRowID());
    };
    std::vector<int32_t> thirds;
    for (int32_t r = 3; r <= kCount; r += 3) {
        thirds.push_back(r);
    }
    // Scattered members are read a span at a time, not one read for each.
    const int64_t misses = manager.GetRowsetManager()->Misses();
    EXPECT_EQ(walk([](int32_t) { return true; }).first, thirds);
    EXPECT_LT(manager.GetRowsetManager()->Misses() - misses,
              static_cast<int64_t>(thirds.size() / 3));
    // Stopped on the last row of the first span, and on the first of the next.
    for (int32_t stop : {4095, 4098}) {
        const auto [seen, id] = walk([&](int32_t k) { return k != stop; });
        EXPECT_EQ(seen.back(), stop);
        EXPECT_EQ(id, stop);
    }

    // At row 3,000 the filter's answer changes and another process commits. The commit is
    // found at the walk's next read of the file: the members after 3,000 that the read before
    // it took along are visited from that read (as a walk of every row visits its window), and
    // the rest of the walk is the rows with r % 3 == 1 after the last of them.
    const auto [seen, id] = walk([&](int32_t k) {
        if (k == 3000) {
            kept = 1;
            ChangeAndDeleteElsewhere(*table, u"F", 1, -1, 2);
        }
        return true;
    });
    size_t found = 1000;  // where the new row set's members begin
    while (found < seen.size() && seen[found] % 3 == 0) {
        ++found;
    }
    ASSERT_GE(found, 1000u);
    const int32_t last = seen[found - 1];
    EXPECT_LT(last - 3000, manager.GetRowsetManager()->GetReadAheadCount());
    std::vector<int32_t> expected(thirds.begin(), thirds.begin() + static_cast<ptrdiff_t>(found));
    for (int32_t r = last + 1; r <= kCount; ++r) {
        if (r % 3 == 1) {
            expected.push_back(r);
        }
    }
    EXPECT_EQ(seen, expected);
}

// A read-only cursor stepping through a table larger than its row cache in row order (the
// rows in the file's order, or in the order of an index that holds them in that order, as a
// sorted result is read back: here the index on __RowID) reads them past the cache. What it
// read ahead so goes stale as the cache would: another process's commit is seen once this
// process finds it (here by its own read of a row it changes), a change of this process not yet
// written is seen, and so is one its commit wrote.
// A row navigator's moves copy clean cached rows without pinning them, and pin and release the
// others (changed rows, rows the eviction parked, rows read from the file): in a transaction
// whose changes overflow the cache and after its commit, every step both ways and every jump
// gives the row's values, no move leaves a row pinned, and the cache shrinks back after the
// commit.
TEST_F(LocalCursorTest, RowMovesGiveEveryRowAndLeaveNoPins) {
    constexpr int32_t kCount = 2000;
    TWDBBaseTable* table = nullptr;
    const std::unique_ptr<CountingManager> owned = SmallCacheTable(u"P", kCount, table);
    CountingManager& manager = *owned;
    TWDBRowsetManager& rows = *manager.GetRowsetManager();
    const auto expected = [](int32_t n) { return n % 3 == 0 ? -n : n; };
    const auto walk = [&] {
        TWDBRowsetNavigator navigator(rows);
        const auto current = [&] { return navigator.CurrentValues().RowValue(1).GetAsInteger(); };
        bool restart = false;
        ASSERT_TRUE(navigator.FirstRow(restart));
        for (int32_t n = 1; n <= kCount; ++n) {
            ASSERT_EQ(navigator.GetCurrentRow(), n);
            ASSERT_EQ(current(), expected(n));
            navigator.NextRow(restart);
        }
        EXPECT_TRUE(navigator.IsEOF());
        ASSERT_TRUE(navigator.LastRow(restart));
        for (int32_t n = kCount; n >= 1; --n) {
            ASSERT_EQ(navigator.GetCurrentRow(), n);
            ASSERT_EQ(current(), expected(n));
            navigator.PriorRow(restart);
        }
        for (int32_t n = kCount; n >= 1; n -= 7) {
            navigator.SetToRow(n, kNavigateForward, restart);
            ASSERT_EQ(current(), expected(n)) << "row " << n;
        }
        for (int32_t n = 1; n <= kCount; ++n) {
            TWDBRowsetRow* row = rows.GetRow(n, true, 1, 1);
            const int32_t pins = row->PinCount();
            rows.ReleaseRow(*row);
            ASSERT_EQ(pins, 1) << "row " << n;
        }
    };
    manager.StartTransaction();
    {
        TWDBRowsetNavigator navigator(rows);
        for (int32_t n = 3; n <= kCount; n += 3) {
            NegateKey(navigator, n);
        }
    }
    ASSERT_GT(rows.CachedCount(), 2 * 64);
    ASSERT_NO_FATAL_FAILURE(walk());
    manager.Commit(false);
    ASSERT_NO_FATAL_FAILURE(walk());
    EXPECT_LE(rows.CachedCount(), 2 * 64);
}

// A navigator's walk past the cache takes each row's header and bytes from the walk's window,
// not from a cache buffer: every row it stands on, free rows (their free-list link and status)
// and rewritten ones (their update counter) among them, is the row a navigator reading through
// the cache stands on, field by field and byte by byte.
TEST_F(LocalCursorTest, RowsWalkedPastTheCacheMatchTheCachedReadOfEveryField) {
    constexpr int32_t kCount = 2000;
    TWDBBaseTable* table = nullptr;
    const std::unique_ptr<CountingManager> owned = SmallCacheTable(u"H", kCount, table);
    CountingManager& manager = *owned;
    TWDBRowsetManager& rows = *manager.GetRowsetManager();
    manager.StartTransaction();
    {
        TWDBRowsetNavigator navigator(rows);
        for (int32_t n = 5; n <= kCount; n += 5) {
            int32_t counter = 0;
            navigator.DeleteRow(nullptr, n, counter);
        }
        for (int32_t n = 7; n <= kCount; n += 7) {
            if (n % 5 != 0) {
                NegateKey(navigator, n);
            }
        }
    }
    manager.Commit(false);
    struct TSeen {
        int32_t Number, Link, Status, Version, Counter, Reserved;
        bool Modified;
        std::vector<uint8_t> Bytes;
        bool operator==(const TSeen&) const = default;
    };
    const auto seen = [&](const TWDBRowsetNavigator& navigator) {
        const TWDBRowsetRow& row = navigator.CurrentRow();
        const uint8_t* bytes = row.Data().Memory();
        return TSeen{row.Number(), row.Link(), row.Status(), row.Version(), row.UpdateCounter(),
                     row.Reserved(), row.Modified(),
                     std::vector<uint8_t>(bytes, bytes + rows.GetBufferSize())};
    };
    std::vector<TSeen> walked;
    {
        TWDBRowsetNavigator walker(rows);
        walker.SetReadsPastCache(true);
        bool restart = false;
        ASSERT_TRUE(walker.FirstRow(restart));
        for (; !walker.IsEOF(); walker.NextRow(restart)) {
            ASSERT_FALSE(restart);
            walked.push_back(seen(walker));
        }
    }
    ASSERT_EQ(walked.size(), size_t{kCount});
    ASSERT_FALSE(rows.IsCached(kCount / 2));
    TWDBRowsetNavigator reader(rows);
    int32_t free = 0;
    for (int32_t n = 1; n <= kCount; ++n) {
        bool restart = false;
        reader.SetToRow(n, kNavigateForward, restart);
        const TSeen expected = seen(reader);
        ASSERT_TRUE(walked[static_cast<size_t>(n - 1)] == expected) << "row " << n;
        free += expected.Status == kRowStatusFree ? 1 : 0;
    }
    EXPECT_EQ(free, kCount / 5);
}

// Steps by the row ID index through a table far larger than the cache and than one window of
// the walk: every row a step lands on is the one a plain cursor finds at that row number (its
// K and row ID), across the window's edges and when the steps turn back and forward again.
TEST_F(LocalCursorTest, StepsInRowOrderPastTheCacheReadWhatTheRowNumberHolds) {
    TWDBBaseTable& table = AddKeyedTable(u"E");
    CountingManager manager(*Engine, &Session, Engine->FileManager(), Database, table);
    manager.Open();
    constexpr int32_t kCount = 20000;
    std::vector<int32_t> keys(kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        keys[static_cast<size_t>(i)] = (i * 7919) % 100003 - 50000;
    }
    Insert(manager, keys);
    TWDBIndexedLocalCursor stepper(manager, u"E", true, true);
    stepper.SetActiveIndex(0);
    TWDBLocalCursor finder(manager, u"E", true, true);
    auto stepped = stepper.CreateRow(false);
    auto found = finder.CreateRow(false);
    const auto same = [&] {
        stepper.ReadCurrentRow(*stepped);
        const int32_t id = stepper.GetRowID();
        if (!finder.SetToRowNumber(id)) {
            return false;
        }
        finder.ReadCurrentRow(*found);
        return stepped->Values().RowValue(1).GetAsInteger() ==
                   found->Values().RowValue(1).GetAsInteger() &&
               stepped->Values().RowValue(0).GetAsInteger() == id &&
               found->Values().RowValue(1).GetAsInteger() == keys[static_cast<size_t>(id - 1)];
    };
    ASSERT_TRUE(stepper.FirstRow());
    int32_t steps = 1;
    ASSERT_TRUE(same());
    for (stepper.NextRow(); !stepper.IsEOF(); stepper.NextRow()) {
        ++steps;
        ASSERT_TRUE(same()) << "row " << stepper.GetRowID();
        if (steps % 5000 == 0) {
            // Back two and forward again: the forward steps read on past what was read before.
            stepper.PriorRow();
            stepper.PriorRow();
            ASSERT_TRUE(same());
            stepper.NextRow();
            stepper.NextRow();
            ASSERT_EQ(stepper.GetRowID(), steps);
            ASSERT_TRUE(same());
        }
    }
    EXPECT_EQ(steps, kCount);
}

TEST_F(LocalCursorTest, StepsInRowOrderPastTheCacheSeeEveryChangeBeforeThem) {
    TWDBBaseTable& table = AddKeyedTable(u"S");
    CountingManager manager(*Engine, &Session, Engine->FileManager(), Database, table);
    manager.Open();
    constexpr int32_t kCount = 2000;
    // K of each row number (row n starts with K = n), 0 once deleted.
    std::vector<int32_t> model(kCount + 1);
    std::iota(model.begin(), model.end(), 0);
    Insert(manager, std::vector<int32_t>(model.begin() + 1, model.end()));
    const auto expected = [&] {
        std::vector<int32_t> keys;
        std::copy_if(model.begin() + 1, model.end(), std::back_inserter(keys),
                     [](int32_t k) { return k != 0; });
        return keys;
    };
    TWDBRowsetManager& rows = *manager.GetRowsetManager();
    // Sets K of row number to -number through this process's own navigator (no commit).
    const auto change = [&](int32_t number) {
        TWDBRowsetNavigator navigator(rows);
        NegateKey(navigator, number);
        model[static_cast<size_t>(number)] = -number;
    };
    struct TCase {
        const char* Name;
        bool Indexed;
        int32_t Stop;  // the row number the steps stop at for the changes
    };
    const TCase cases[] = {{"rows in file order", false, 1000}, {"by the index", true, 1300}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TWDBLocalCursor> cursor;
        if (c.Indexed) {
            auto indexed = std::make_unique<TWDBIndexedLocalCursor>(manager, u"S", true, true);
            indexed->SetActiveIndex(0);
            cursor = std::move(indexed);
        } else {
            cursor = std::make_unique<TWDBLocalCursor>(manager, u"S", true, true);
        }
        auto row = cursor->CreateRow(false);
        std::vector<int32_t> seen;
        const auto read = [&] {
            cursor->ReadCurrentRow(*row);
            seen.push_back(row->Values().RowValue(1).GetAsInteger());
        };
        ASSERT_TRUE(cursor->FirstRow());
        read();
        while (cursor->GetRowID() < c.Stop) {
            cursor->NextRow();
            ASSERT_FALSE(cursor->IsEOF());
            read();
        }
        // The steps took no cache buffer for each row: the first row, read first, is still
        // cached, and the rows after the current one were read past the cache.
        ASSERT_TRUE(rows.IsCached(1));
        ASSERT_FALSE(rows.IsCached(c.Stop + 1));

        // Another process changes the next row and deletes the one after it.
        ASSERT_NO_FATAL_FAILURE(
            ChangeAndDeleteElsewhere(table, u"S", c.Stop + 1, -(c.Stop + 1), c.Stop + 2));
        model[static_cast<size_t>(c.Stop + 1)] = -(c.Stop + 1);
        model[static_cast<size_t>(c.Stop + 2)] = 0;
        // This process reads the row after them to change it (and so finds the other's
        // commit), leaving the change unwritten; the steps go on over the three rows, then the
        // next row is changed and committed before the steps reach it.
        manager.StartTransaction();
        change(c.Stop + 3);
        for (int32_t i = 0; i < 2; ++i) {
            cursor->NextRow();
            ASSERT_FALSE(cursor->IsEOF());
            read();
        }
        change(c.Stop + 4);
        manager.Commit(false);
        for (cursor->NextRow(); !cursor->IsEOF(); cursor->NextRow()) {
            read();
        }
        EXPECT_EQ(seen, expected());
    }
}

}  // namespace
}  // namespace wrendb
