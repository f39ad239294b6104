#include "engines/wrendb/storage/wdb_local_cursor.h"

// Design notes.
//
// Invariants:
// 1. While Filtered, RowSet holds exactly the rows of the intersection of the active filters
//    (the combined range's rows included) and VisibleRowCount its live count; otherwise RowSet
//    is empty and every live row is visible.
// 2. ChangeNumber is the manager's change number at the last filter evaluation; a move never
//    runs over a row set older than the files (CheckForChanges comes first).
// 3. Every public operation ends with the table's read lock released, also when it raises.
// 4. A filter is never left active with a bitmap that was not evaluated to its end (a failed
//    activation deactivates it), so RebuildRowSet never shows a half-built set.

#include <chrono>
#include <exception>
#include <string>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

// ---- TWDBCursorRowsetNavigator ----

TWDBCursorRowsetNavigator::TWDBCursorRowsetNavigator(TWDBRowsetManager& manager,
                                                     TWDBLocalCursor& cursor)
    : TWDBRowsetNavigator(manager), FCursor(&cursor) {}

bool TWDBCursorRowsetNavigator::AcceptRow(int32_t row, int32_t /*direction*/, bool& stop) {
    stop = false;
    if (row < 1 || CurrentRow().Status() == kRowStatusFree) {
        return false;
    }
    return !FCursor->Filtered() || FCursor->RowSet().GetBit(row);
}

// ---- TWDBLocalCursor ----

TWDBLocalCursor::TWDBLocalCursor(TWDBTableManager& manager, std::u16string_view name, bool readOnly,
                                 bool sensitive)
    : TWDBCursor(name, manager.CharacterSet(), readOnly, sensitive),
      FManager(&manager),
      FUserFilters(*this),
      FCombinedRange(*this) {
    SetColumns(&manager.Columns());
    FNavigator = std::make_unique<TWDBCursorRowsetNavigator>(*manager.GetRowsetManager(), *this);
    FChangeNumber = manager.GetChangeNumber();
}

TWDBLocalCursor::~TWDBLocalCursor() {
    try {
        CloseCursor();
    } catch (const std::exception& e) {
        FManager->LogEvent(kLogCategoryError, kRequestFreeCursor, ExceptionErrorText(e),
                           ExceptionErrorCode(e));
    } catch (...) {
        FManager->LogEvent(kLogCategoryError, kRequestFreeCursor, u"Unknown error", kErrorOther);
    }
}

void TWDBLocalCursor::CloseCursor() {
    if (FClosed || FClosing) {
        return;
    }
    FClosing = true;
    struct EndClosing {
        TWDBLocalCursor& c;
        ~EndClosing() {
            c.FClosing = false;
            c.FClosed = true;
        }
    } endClosing{*this};
    // Nothing below depends on the unlocks succeeding: the rest is freed whatever they do.
    struct FreeRest {
        TWDBLocalCursor& c;
        ~FreeRest() {
            c.FUserFilters.Clear();
            c.FRowSet.Clear();
            c.FFiltered = false;
            c.FNavigator.reset();
            c.FReferencedViews.clear();
        }
    } freeRest{*this};
    int32_t row = 0;
    std::exception_ptr failure;
    while (RowLocks().FindNextLockedRow(row)) {
        if (!FManager->UnlockRow(row) && !failure) {
            try {
                RaiseWDBError(kErrorRowUnlock, texts::kRowUnlock, {u"table", Name()});
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    RowLocks().Clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TWDBLocalCursor::CheckOpen() const {
    if (FClosed || !FNavigator) {
        RaiseWDBError(kErrorCursor, texts::kCursor,
                      {Name(), u"An attempt was made to access a closed cursor"});
    }
}

void TWDBLocalCursor::AddReferencedView(TWDBTableManager* view, std::u16string_view viewName) {
    if (view == nullptr) {
        return;
    }
    if (ReferencedViewCount() >= kMaxReferencedViews) {
        const std::u16string detail =
            u"Views cannot be nested more than " + std::u16string(u"6") + u" levels deep";
        RaiseWDBError(kErrorView, texts::kView, {viewName, detail});
    }
    FReferencedViews.push_back(view);
}

template <typename F>
auto TWDBLocalCursor::Guarded(int32_t requestCode, F&& operation) {
    struct ReleaseReadLock {
        TWDBTableManager& m;
        ~ReleaseReadLock() { m.ReleaseReadLock(); }
    } release{*FManager};
    try {
        CheckOpen();
        return operation();
    } catch (const std::exception& e) {
        FManager->LogEvent(kLogCategoryError, requestCode, ExceptionErrorText(e),
                           ExceptionErrorCode(e));
        throw;
    }
}

template <typename F>
void TWDBLocalCursor::Navigate(F&& move) {
    bool restart = false;
    move(restart);
    while (restart) {
        CheckForChanges(false);
        move(restart);
    }
}

int32_t TWDBLocalCursor::HighestRowNumber() const {
    return FManager->GetRowsetManager()->GetBufferCount();
}

bool TWDBLocalCursor::IsBOF() {
    return !FNavigator || FNavigator->IsBOF();
}

bool TWDBLocalCursor::IsEOF() {
    return !FNavigator || FNavigator->IsEOF();
}

int32_t TWDBLocalCursor::GetRowID() {
    return FNavigator ? FNavigator->GetCurrentRow() : 0;
}

int32_t TWDBLocalCursor::GetRowCount() {
    return FFiltered ? FVisibleRowCount : FManager->GetRowsetManager()->RowCount();
}

int32_t TWDBLocalCursor::GetTotalRowCount() {
    return FManager->GetRowsetManager()->RowCount();
}

void TWDBLocalCursor::ReadCurrentRow(TWDBCursorRow& row) {
    if (!FNavigator || FNavigator->GetCurrentRow() < 1 || (IsBOF() && IsEOF())) {
        row.ClearValues();
        row.RowNumber = 0;
        row.Status = 0;
        row.Version = 0;
        row.UpdateCounter = 0;
        row.Reserved = 0;
        return;
    }
    const TWDBRowsetRow& current = FNavigator->CurrentRow();
    row.RowNumber = current.Number();
    row.Status = current.Status();
    row.Version = current.Version();
    row.UpdateCounter = current.UpdateCounter();
    row.Reserved = current.Reserved();
    row.Values().Assign(FNavigator->CurrentValues());
}

void TWDBLocalCursor::Resync() {
    const int32_t current = FNavigator->GetCurrentRow();
    if (current < 1) {
        FNavigator->ClearRow();
        return;
    }
    Navigate([&](bool& restart) { FNavigator->SetToRow(current, kNavigateForward, restart); });
}

bool TWDBLocalCursor::CheckForChanges(bool force) {
    const int32_t number = FManager->GetChangeNumber();
    if (!force && number == FChangeNumber) {
        return false;
    }
    FChangeNumber = number;
    FUserFilters.EvaluateFrom(0, HighestRowNumber(), -1);
    RebuildRowSet();
    return true;
}

void TWDBLocalCursor::NextRow() {
    Guarded(kRequestNextRow, [&] {
        if (CheckForChanges(false)) {
            Resync();
        }
        Navigate([&](bool& restart) { FNavigator->NextRow(restart); });
    });
}

void TWDBLocalCursor::PriorRow() {
    Guarded(kRequestPriorRow, [&] {
        if (CheckForChanges(false)) {
            Resync();
        }
        Navigate([&](bool& restart) { FNavigator->PriorRow(restart); });
    });
}

bool TWDBLocalCursor::FirstRow() {
    Guarded(kRequestFirstRow, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) { FNavigator->FirstRow(restart); });
    });
    return FindNearestValidRow(kSyncForwardFirst) && !(IsBOF() && IsEOF());
}

bool TWDBLocalCursor::LastRow() {
    Guarded(kRequestLastRow, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) { FNavigator->LastRow(restart); });
    });
    return FindNearestValidRow(kSyncBackwardFirst) && !(IsBOF() && IsEOF());
}

bool TWDBLocalCursor::SetToRowNumber(int32_t rowNumber) {
    Guarded(kRequestSetToRowNumber, [&] {
        Navigate([&](bool& restart) {
            FNavigator->SetToRow(rowNumber, kNavigateForward, restart);
            if (!restart) {
                FNavigator->SyncToAcceptedRow(kNavigateForward, restart);
            }
        });
    });
    return FindNearestValidRow(kSyncForward);
}

void TWDBLocalCursor::ReadBlob(int32_t rowVersion, int32_t block, bool compressed,
                               TWDBMemoryStream& stream) {
    Guarded(kRequestReadBLOB, [&] { FManager->ReadBlob(rowVersion, block, compressed, stream); });
}

void TWDBLocalCursor::WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size,
                                int32_t compressionLevel, TWDBMemoryStream& stream) {
    Guarded(kRequestWriteBLOB,
            [&] { FManager->WriteBlob(rowVersion, block, size, compressionLevel, stream); });
}

const TWDBValue& TWDBLocalCursor::EvaluateInContext(TWDBExprToken* token, TWDBRowValues& values) {
    return FManager->Evaluate(token, values);
}

void TWDBLocalCursor::InitializeRow(TWDBCursorRow& row) {
    Guarded(kRequestInitializeRow, [&] {
        TWDBCursor::InitializeRow(row);
        FManager->InitializeRow(row.Values());
    });
}

// ---- Filters ----

int32_t TWDBLocalCursor::AddUserFilter(std::unique_ptr<TWDBLocalFilter> filter) {
    return FUserFilters.Add(std::move(filter), true).Handle();
}

bool TWDBLocalCursor::DropFilter(int32_t handle) {
    Guarded(kRequestDropFilter, [&] {
        TWDBLocalFilter& filter = FUserFilters.FindByHandle(handle);
        const bool wasActive = filter.Active();
        if (wasActive) {
            FUserFilters.Deactivate(filter, HighestRowNumber(), -1);
        }
        FUserFilters.Remove(filter);
        if (wasActive) {
            RebuildRowSet();
        }
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::ActivateFilter(int32_t handle) {
    const auto started = std::chrono::steady_clock::now();
    Guarded(kRequestActivateFilter, [&] {
        TWDBLocalFilter& filter = FUserFilters.FindByHandle(handle);
        if (filter.Active()) {
            return;
        }
        CheckForChanges(false);
        // A failure deactivates the filter again before it passes on; the row set is rebuilt
        // from what stays active.
        struct Rebuild {
            TWDBLocalCursor& c;
            ~Rebuild() { c.RebuildRowSet(); }
        } rebuild{*this};
        FUserFilters.Activate(filter, HighestRowNumber(), -1);
    });
    FFilterTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Guarded(kRequestActivateFilter, [&] { Resync(); });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::DeactivateFilter(int32_t handle) {
    Guarded(kRequestDeactivateFilter, [&] {
        TWDBLocalFilter& filter = FUserFilters.FindByHandle(handle);
        if (!filter.Active()) {
            return;
        }
        struct Rebuild {
            TWDBLocalCursor& c;
            ~Rebuild() { c.RebuildRowSet(); }
        } rebuild{*this};
        FUserFilters.Deactivate(filter, HighestRowNumber(), -1);
    });
    return FindNearestValidRow(kSyncForward);
}

void TWDBLocalCursor::UpdateFilters(int32_t rowNumber, bool deleted, const TWDBRowValues& values) {
    FRowSet.SetSize(HighestRowNumber());
    if (FFiltered) {
        if (deleted) {
            FUserFilters.RemoveRow(rowNumber);
        } else {
            FUserFilters.UpdateRow(rowNumber, values);
        }
    }
    RebuildRowSet();
}

void TWDBLocalCursor::RebuildRowSet() {
    FRowSet.Clear();
    FRowSet.SetSize(HighestRowNumber());
    FCombinedRange.SetActive(false);
    FCombinedRange.SetActive(true);
    bool started = false;
    bool mergedRange = false;
    bool otherKinds = false;
    FUserFilters.Combine(FRowSet, FCombinedRange, started, mergedRange, otherKinds);
    if (mergedRange) {
        if (started) {
            FRowSet.Intersect(FCombinedRange.Bitmap());
        } else {
            FRowSet.Assign(FCombinedRange.Bitmap());
            started = true;
        }
    }
    FFiltered = started;
    FRowSet.SetSize(HighestRowNumber());
    FVisibleRowCount = FFiltered ? static_cast<int32_t>(FRowSet.Count()) : 0;
}

bool TWDBLocalCursor::RowPassesFilters(const TWDBRowValues& values) {
    return FUserFilters.RowPasses(values);
}

void TWDBLocalCursor::CheckConstraint(const TWDBRowValues& values) {
    if (FConstrained && !RowPassesFilters(values)) {
        RaiseWDBError(kErrorCursorConstraint, texts::kCursorConstraint);
    }
}

// ---- Filter host ----

TWDBIndex& TWDBLocalCursor::FilterIndex(int32_t indexPosition) {
    TWDBBaseTable* table = FManager->BaseTable();
    if (table == nullptr || indexPosition < 0 || indexPosition >= table->Indexes().Count()) {
        RaiseFilterError(u"Index not found");
    }
    return static_cast<TWDBIndex&>(table->Indexes().Items(indexPosition));
}

// Key ranges need the index navigators, which the plain cursor does not keep.
void TWDBLocalCursor::SelectKeyRange(int32_t, const TWDBKeyValues&, const TWDBKeyValues&,
                                     TWDBSparseBitmap&) {
    RaiseFilterError(u"Key ranges need an active index");
}

bool TWDBLocalCursor::FindKeyBounds(int32_t, const TWDBSparseBitmap&, TWDBKeyValues&,
                                    TWDBKeyValues&) {
    return false;
}

bool TWDBLocalCursor::SelectSequenceRange(int32_t, int32_t, int32_t, TWDBSparseBitmap&,
                                          TWDBKeyValues&, TWDBKeyValues&) {
    RaiseFilterError(u"Sequence ranges need an active index");
    return false;
}

bool TWDBLocalCursor::RowInRange(const TWDBRangeFilter&, const TWDBRowValues&) {
    return true;
}

}  // namespace wrendb
