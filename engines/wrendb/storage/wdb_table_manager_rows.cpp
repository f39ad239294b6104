// The row operations of cursors at the storage layer: rows and keys written, files flushed,
// row locks taken and checked. The execution layer's managers override them with privileges,
// constraints, triggers and their lock sets.
//
// Order of a write: the row, then its keys (an update replaces the keys of the old row), then
// the flush of every file in one journal; inside a transaction the commit flushes.

#include <memory>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

// Whether any file is inside a table transaction (its commit writes the headers).
bool InFileTransaction(TWDBTableManager& manager) {
    // Every row write asks: the files are looked at in place, not listed.
    const TWDBTableFileManager* files[] = {manager.GetRowsetManager(), manager.GetIndexManager(),
                                           manager.GetBlobManager(),
                                           manager.GetPublishedUpdatesManager()};
    // An entry may be null, so each is tested before its mode is read. One file in transaction
    // mode is enough to put off the flush of them all.
    for (const TWDBTableFileManager* file : files) {
        if (file != nullptr && file->Mode() == kTableFileModeTransaction) {
            return true;
        }
    }
    return false;
}

// Each row operation ends here, after its row and keys are written, so that a flush covers both
// together.
void FlushUnlessInTransaction(TWDBTableManager& manager) {
    if (!InFileTransaction(manager)) {
        manager.Flush(false);
    }
}

}  // namespace

// Adds the table's type and name to the error. The callers rely on this not returning:
// CheckRowCurrent would otherwise go on with a row number it has just refused.
void TWDBTableManager::RaiseRowError(int32_t code, std::u16string_view text) const {
    RaiseWDBError(code, text, {FTable.ObjectType, FTable.Name});
}

// Made on first use and then shared by the row operations. CheckRowCurrent moves it too, so update
// and delete position it again themselves instead of counting on where it was left.
TWDBRowsetNavigator& TWDBTableManager::RowNavigator(bool clear) {
    if (!FRowsetNavigator) {
        FRowsetNavigator = std::make_unique<TWDBRowsetNavigator>(*GetRowsetManager());
    }
    if (clear) {
        FRowsetNavigator->ClearRow();
    }
    return *FRowsetNavigator;
}

bool TWDBTableManager::InsertRow(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                                 int32_t& rowVersion, int32_t& rowIdentity) {
    TWDBRowsetManager& rows = *GetRowsetManager();
    // The ID must be in column 0 before InsertRowKeys runs, since BuildRowKeys copies it from
    // there into the keys. With keepRowID the caller's ID stands, and a row without values has no
    // column to hold one.
    if (!keepRowID && values.Count() > 0) {
        values.SetRowID(rows.NextRowID());
    }
    TWDBRowsetNavigator& navigator = RowNavigator(false);
    // The number drawn here stays with the row as its identity: CheckRowCurrent later compares it
    // with the stored Version(), which tells this row from a later one in the same row number.
    rowIdentity = rows.NextVersion();
    navigator.InsertRow(rowIdentity, values, rowNumber, rowVersion);
    // The keys are written with rowNumber as it stands after the row's own insert, so these two
    // steps can't change places.
    InsertRowKeys(values, rowNumber);
    FlushUnlessInTransaction(*this);
    return true;
}

bool TWDBTableManager::UpdateRow(TWDBHandleObject* /*cursor*/, TWDBRowValues& values,
                                 int32_t& rowVersion, int32_t rowIdentity, int32_t rowNumber) {
    // Only the identity is checked here: skipVersion is true, so the expected version of 0 is
    // never compared, even when the session detects record changes.
    CheckRowCurrent(rowNumber, rowIdentity, false, true, 0);
    TWDBRowsetNavigator& navigator = RowNavigator();
    bool restart = false;
    navigator.SetToRow(rowNumber, kNavigateForward, restart);
    // The old keys are built from the stored values, so they must go before UpdateRow writes over
    // the row; afterwards the old key values could no longer be found. All keys are replaced,
    // including those whose columns did not change.
    DeleteRowKeys(navigator.CurrentValues());
    navigator.UpdateRow(values, rowNumber, rowVersion);
    InsertRowKeys(values, rowNumber);
    FlushUnlessInTransaction(*this);
    return true;
}

bool TWDBTableManager::DeleteRow(TWDBHandleObject* /*cursor*/, int32_t& rowVersion,
                                 int32_t rowIdentity, int32_t rowNumber) {
    CheckRowCurrent(rowNumber, rowIdentity, false, true, 0);
    TWDBRowsetNavigator& navigator = RowNavigator();
    bool restart = false;
    navigator.SetToRow(rowNumber, kNavigateForward, restart);
    // The keys come out while the row can still be read, because they are built from its current
    // values.
    DeleteRowKeys(navigator.CurrentValues());
    navigator.DeleteRow(nullptr, rowNumber, rowVersion);
    FlushUnlessInTransaction(*this);
    return true;
}

bool TWDBTableManager::EmptyTable(bool /*skipCheck*/) {
    for (TWDBTableFileManager* file : FileManagers()) {
        file->EmptyFile();
    }
    // The key navigators outlive the call, so whatever row they hold from before the emptying is
    // dropped.
    for (auto& navigator : FKeyNavigators) {
        navigator->ClearRow();
    }
    FlushUnlessInTransaction(*this);
    return true;
}

// Raises kErrorRowDeleted when the row number no longer holds the expected live row, and
// kErrorRowModified when the row is there but its update counter has moved on. On return the
// shared navigator stands on the row.
void TWDBTableManager::CheckRowCurrent(int32_t rowNumber, int32_t expectedIdentity,
                                       bool checkVersion, bool skipVersion,
                                       int32_t expectedVersion) {
    // Done before the buffer count and the row are read, so both are judged after the change
    // check. Inside a transaction it is skipped.
    if (!InFileTransaction(*this)) {
        FilesChanged(true);
    }
    TWDBRowsetManager& rows = *GetRowsetManager();
    // Row numbers start at 1: with 10 buffers, 0 and 11 are refused before the navigator is moved.
    if (rowNumber < 1 || rowNumber > rows.GetBufferCount()) {
        RaiseRowError(kErrorRowDeleted, texts::kRowDeleted);
    }
    TWDBRowsetNavigator& navigator = RowNavigator();
    bool restart = false;
    navigator.SetToRow(rowNumber, kNavigateForward, restart);
    const TWDBRowsetRow& row = navigator.CurrentRow();
    // A restart, a failed move, a row that isn't live and a row number reused under another
    // identity all count as the expected row being gone.
    if (restart || navigator.SetToRowResult() != 1 || row.Status() != kRowStatusLive ||
        row.Version() != expectedIdentity) {
        RaiseRowError(kErrorRowDeleted, texts::kRowDeleted);
    }
    const bool detect = Session() != nullptr && Session()->RecordChangeDetection;
    // skipVersion overrides both reasons to compare. With it off, checkVersion off and detection
    // on, an expected version of 3 against a counter of 4 raises the modified error.
    if (!skipVersion && (checkVersion || detect) && row.UpdateCounter() != expectedVersion) {
        RaiseRowError(kErrorRowModified, texts::kRowModified);
    }
}

bool TWDBTableManager::LockRow(TWDBHandleObject* /*owner*/, int32_t rowNumber, bool /*keep*/,
                               bool checkVersion, bool skipVersion, int32_t expectedVersion,
                               int32_t expectedIdentity) {
    // The lock is taken before the check, so that the row is judged while it is held. On success
    // it stays held for the caller to release.
    if (!LockRow(rowNumber)) {
        RaiseRowError(kErrorRowLock, texts::kRowLock);
    }
    try {
        CheckRowCurrent(rowNumber, expectedIdentity, checkVersion, skipVersion, expectedVersion);
    } catch (...) {
        // The caller gets an exception rather than a lock, so the lock is given back before the
        // same exception goes on.
        UnlockRow(rowNumber);
        throw;
    }
    return true;
}

}  // namespace wrendb
