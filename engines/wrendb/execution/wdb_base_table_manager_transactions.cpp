// Transactions of an open base table: joining a database transaction, and the table's own
// transaction around a table-wide operation.
//
// States (the table's transaction bits): none -> joined (bit 1 set by the database,
// JoinTransaction) -> none (CommitJoinedTransaction / RollbackJoinedTransaction); none -> own
// (bits 1 and 2, StartTableTransaction, transaction lock held) -> none (CommitTableTransaction /
// RollbackTableTransaction). A joined table ignores the own-transaction calls, a table in its
// own transaction the joined ones.
// Invariants:
//  1. While a transaction is open every file buffers its changes and the manager stays open
//     (the keep-open flag is saved, forced on and restored at the end).
//  2. The locks kept for the transaction (inserted rows, locks released by their owners) are
//     released only after the files committed or rolled back.
//  3. Lock order: the transaction lock (5) before the write lock (4).

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

namespace {

// Runs release for the life of the guard's scope.
template <typename F>
struct TFinally {
    F Release;
    ~TFinally() { Release(); }
};
template <typename F>
TFinally(F) -> TFinally<F>;

}  // namespace

void TWDBBaseTableManager::OpenObject() {
    Open();
    JoinTransaction(false);
}

bool TWDBBaseTableManager::InDatabaseTransaction() const {
    return (FTable->StateFlags() & kInTransactionBit) != 0;
}

void TWDBBaseTableManager::JoinTransaction(bool onlyIfOpen) {
    if ((onlyIfOpen && !IsOpen()) || FInTransaction) {
        return;
    }
    const uint8_t bits = FTable->StateFlags();
    if ((bits & kInTransactionBit) == 0 || (bits & kOwnTransactionBit) != 0) {
        return;
    }
    SaveKeepOpen();
    try {
        StartTransaction();
    } catch (...) {
        RestoreKeepOpen();
        throw;
    }
    SetKeptOpen(true);
}

void TWDBBaseTableManager::CommitJoinedTransaction() {
    const uint8_t bits = FTable->StateFlags();
    if (!IsOpen() || !FInTransaction || (bits & kOwnTransactionBit) != 0) {
        return;
    }
    TFinally restore{[this] { RestoreKeepOpen(); }};
    Commit(ForceFlush());
}

void TWDBBaseTableManager::RollbackJoinedTransaction() {
    const uint8_t bits = FTable->StateFlags();
    if (!IsOpen() || !FInTransaction || (bits & kOwnTransactionBit) != 0) {
        return;
    }
    TFinally restore{[this] { RestoreKeepOpen(); }};
    Rollback();
}

void TWDBBaseTableManager::StartTableTransaction() {
    if ((FTable->StateFlags() & kInTransactionBit) != 0) {
        return;
    }
    SaveKeepOpen();
    FTransactionLocked = Lock(kLockTypeTransaction);
    FTable->SetStateFlag(kOwnTransactionBit | kInTransactionBit);
    try {
        StartTransaction();
    } catch (...) {
        EndTableTransaction();
        throw;
    }
    SetKeptOpen(true);
}

void TWDBBaseTableManager::FlushTableTransaction() {
    if ((FTable->StateFlags() & kOwnTransactionBit) == 0) {
        return;
    }
    RemovePendingKeys();
    {
        const bool locked = Lock(kLockTypeWrite);
        TFinally unlock{[&] {
            if (locked) {
                Unlock(kLockTypeWrite);
            }
        }};
        TakePendingRowLocks();
        Flush(ForceFlush());
    }
    if (!ReleaseTransactionLocks()) {
        RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
    }
}

void TWDBBaseTableManager::EndTableTransaction() noexcept {
    RestoreKeepOpen();
    FTable->ClearStateFlag(kOwnTransactionBit | kInTransactionBit);
    if (FTransactionLocked) {
        FTransactionLocked = false;
        Undo([&] { Unlock(kLockTypeTransaction); });
    }
}

void TWDBBaseTableManager::CommitTableTransaction() {
    if ((FTable->StateFlags() & kOwnTransactionBit) == 0) {
        return;
    }
    TFinally end{[this] { EndTableTransaction(); }};
    const bool locked = Lock(kLockTypeWrite);
    TFinally unlock{[&] {
        if (locked) {
            Undo([&] { Unlock(kLockTypeWrite); });
        }
    }};
    Commit(ForceFlush());
}

void TWDBBaseTableManager::RollbackTableTransaction() {
    if ((FTable->StateFlags() & kOwnTransactionBit) == 0) {
        return;
    }
    TFinally end{[this] { EndTableTransaction(); }};
    Rollback();
}

void TWDBBaseTableManager::UnlockMovedRow(int32_t rowNumber, int32_t currentRowNumber) {
    if (rowNumber == currentRowNumber) {
        return;
    }
    ReleaseRowLock(rowNumber);
    RaiseRowError(kErrorRowNotVisible, texts::kRowNotVisible);
}

}  // namespace wrendb
