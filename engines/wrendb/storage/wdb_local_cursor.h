#pragma once
// `TWDBLocalCursor`: the cursor over the engine's own files. It reaches its table only through
// the table manager; a physical row navigator keeps its position and a row set (the bitmap of
// the rows its active filters keep) narrows what it shows.
//
// Every public operation checks for changes first (the manager's change number: when another
// session wrote, the filters are evaluated again and the row set rebuilt), repeats the
// navigator's move while the files change under it, releases the table's read lock whatever
// happened, and logs a failure with the operation's request code before raising it again.
//
// Built so far: opening and closing, physical navigation, the user filter level with its row
// set, the constraint check and the view nesting limit. The index order, key ranges, locate and
// editing with triggers come with the index navigators and the execution layer's managers.
//
// Ownership: the cursor owns its navigator, filters and row set; the manager is not owned and
// must outlive the cursor. One session thread at a time.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_local_filters.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

class TWDBLocalCursor;
class TWDBTableManager;

// The cursor's physical navigator: shows live rows, and only those of the row set while the
// cursor is filtered.
class TWDBCursorRowsetNavigator : public TWDBRowsetNavigator {
public:
    TWDBCursorRowsetNavigator(TWDBRowsetManager& manager, TWDBLocalCursor& cursor);
    bool AcceptRow(int32_t row, int32_t direction, bool& stop) override;

private:
    TWDBLocalCursor* FCursor;
};

// The most views a cursor keeps open at once.
constexpr int32_t kMaxReferencedViews = 6;

class TWDBLocalCursor : public TWDBCursor, public TWDBFilterHost {
public:
    TWDBLocalCursor(TWDBTableManager& manager, std::u16string_view name, bool readOnly,
                    bool sensitive);
    // Closes; an error there is logged with request code 184 and swallowed.
    ~TWDBLocalCursor() override;

    TWDBTableManager& Manager() const noexcept { return *FManager; }
    bool Closed() const noexcept { return FClosed; }
    bool Filtered() const noexcept { return FFiltered; }
    bool Constrained() const noexcept { return FConstrained; }
    void SetConstrained(bool value) noexcept { FConstrained = value; }
    const TWDBSparseBitmap& RowSet() const noexcept { return FRowSet; }
    TWDBLocalFilters& UserFilters() noexcept { return FUserFilters; }

    // Frees navigators and filters, unlocks every row and drops the views; nothing when closed.
    // Raises what fails.
    void CloseCursor();
    // Keeps a view manager open with the cursor; a seventh raises 902 "An error occurred with
    // the view <name> (Views cannot be nested more than 6 levels deep)".
    void AddReferencedView(TWDBTableManager* view, std::u16string_view viewName);
    int32_t ReferencedViewCount() const noexcept {
        return static_cast<int32_t>(FReferencedViews.size());
    }

    // --- Cursor operations ---
    bool IsBOF() override;
    bool IsEOF() override;
    bool IsFiltered() override { return FFiltered; }
    int32_t GetRowID() override;
    int32_t GetRowCount() override;
    int32_t GetTotalRowCount() override;
    void ReadCurrentRow(TWDBCursorRow& row) override;
    void NextRow() override;
    void PriorRow() override;
    bool FirstRow() override;
    bool LastRow() override;
    bool SetToRowNumber(int32_t rowNumber);
    bool SyncCurrentRow() { return FindNearestValidRow(kSyncForward); }
    void ReadBlob(int32_t rowVersion, int32_t block, bool compressed,
                  TWDBMemoryStream& stream) override;
    void WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size, int32_t compressionLevel,
                   TWDBMemoryStream& stream) override;
    const TWDBValue& EvaluateInContext(TWDBExprToken* token, TWDBRowValues& values) override;
    void InitializeRow(TWDBCursorRow& row) override;

    // --- Filters ---
    // Takes a built (inactive) filter into the user level and answers its handle; the filter
    // text compile of CreateFilter lands here.
    int32_t AddUserFilter(std::unique_ptr<TWDBLocalFilter> filter);
    bool DropFilter(int32_t handle);
    // A filter whose evaluation fails is left inactive and the row set as before; the error is
    // logged with 224 and raised.
    bool ActivateFilter(int32_t handle);
    bool DeactivateFilter(int32_t handle);
    double GetFilterTime() const noexcept { return FFilterTime; }
    // Whether the values pass every active filter.
    bool RowPassesFilters(const TWDBRowValues& values);
    // Raises 1009 when the cursor is constrained and the values fail its filters.
    void CheckConstraint(const TWDBRowValues& values);
    // After a row was written (deleted): every active filter takes (drops) the row by its
    // own test, then the row set is rebuilt; the filters are not evaluated as a whole.
    void UpdateFilters(int32_t rowNumber, bool deleted, const TWDBRowValues& values);
    // Rebuilds the row set from the active filters (Filtered, VisibleRowCount).
    void RebuildRowSet();
    // When the manager's change number moved (or force): evaluates the filters again and
    // rebuilds the row set; true then.
    bool CheckForChanges(bool force);

    // --- Filter host ---
    int32_t FilterCharacterSet() const override { return CharacterSet(); }
    TWDBIndex& FilterIndex(int32_t indexPosition) override;
    [[noreturn]] void RaiseFilterError(std::u16string_view text) override {
        TWDBCursor::RaiseFilterError(text);
    }
    void SelectKeyRange(int32_t indexPosition, const TWDBKeyValues& low, const TWDBKeyValues& high,
                        TWDBSparseBitmap& bitmap) override;
    bool FindKeyBounds(int32_t indexPosition, const TWDBSparseBitmap& rows, TWDBKeyValues& low,
                       TWDBKeyValues& high) override;
    bool SelectSequenceRange(int32_t indexPosition, int32_t from, int32_t to,
                             TWDBSparseBitmap& bitmap, TWDBKeyValues& low,
                             TWDBKeyValues& high) override;
    bool RowInRange(const TWDBRangeFilter& range, const TWDBRowValues& row) override;

private:
    // Runs an operation under the cursor's protocol: the read lock is released in every case
    // and a failure is logged with requestCode before it passes on.
    template <typename F>
    auto Guarded(int32_t requestCode, F&& operation);
    // Repeats a navigator move while the files change under it.
    template <typename F>
    void Navigate(F&& move);
    void Resync();
    int32_t HighestRowNumber() const;
    void CheckOpen() const;

    TWDBTableManager* FManager;
    std::unique_ptr<TWDBCursorRowsetNavigator> FNavigator;
    TWDBSparseBitmap FRowSet{false, false, 0};
    bool FFiltered = false;
    int32_t FVisibleRowCount = 0;
    TWDBLocalFilters FUserFilters;
    TWDBRangeFilter FCombinedRange;
    double FFilterTime = 0;
    int32_t FChangeNumber = 0;
    bool FConstrained = false;
    std::vector<TWDBTableManager*> FReferencedViews;
    bool FClosed = false;
    bool FClosing = false;
};

}  // namespace wrendb
