#include "engines/wrendb/execution/wdb_base_table_manager.h"

#include "engines/wrendb/execution/wdb_dynamic_statements.h"

// Design notes: row writes.
//
// Invariants:
//  1. Every live row has exactly one key in every index (one per word in a text index), and
//     no index holds a key of a row that is not live.
//  2. A row write either completes (row and every key written) or leaves the row file and
//     the index file as they were: the steps done are undone in reverse order before the
//     error propagates. Counters drawn before the write (__RowID, row identity, identity
//     values) are not given back, so a failed write leaves gaps, never duplicates.
//  3. Constraint checks run before anything is written, so a violation writes nothing.
//  4. Outside a table transaction each write ends with one all-or-nothing flush of every
//     file (rows, indexes, BLOBs, published) through the table's journal; inside one the
//     changes stay buffered until Commit or Rollback.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// The KeyRowID of a row's key in index: the row's __RowID, 0 in a primary key.
int32_t RowKeyRowID(const TWDBIndex& index, const TWDBRowValues& values) {
    return index.IsPrimaryKey() ? 0 : values.Item(0)->GetAsInteger();
}

}  // namespace

TWDBBaseTableManager::TWDBBaseTableManager(TWDBEngineManager& engine, TWDBSessionManager* session,
                                           TWDBFileManager& fileManager,
                                           TWDBStorageDatabase database, TWDBBaseTable& table,
                                           TWDBExecutionDatabase* owner)
    : TWDBTableManager(engine, session, fileManager, std::move(database), table),
      TWDBVirtualTableManager(owner, table),
      FTable(&table),
      FReferencedKeyLocks(std::make_unique<TWDBRowLocks>()),
      FHeldRowLocks(std::make_unique<TWDBRowLocks>(true)),
      FTransactionRowLocks(std::make_unique<TWDBRowLocks>()) {
    OnEvaluate = [this](TWDBTableManager&, TWDBExprToken* token,
                        TWDBRowValues& values) -> const TWDBValue& {
        return EvaluateWithRow(token, values);
    };
}

TWDBBaseTableManager::~TWDBBaseTableManager() {
    try {
        Close();
    } catch (...) {
    }
}

void TWDBBaseTableManager::Open() {
    if (IsOpen()) {
        return;
    }
    // A switch to a work copy's files that a dead process left half done is finished or
    // undone before anything reads the files.
    RecoverFileSwitch(FTable->StructureChecksum());
    TWDBTableManager::Open();
    try {
        PrepareExpressions();
        FRowNavigator = std::make_unique<TWDBRowsetNavigator>(*GetRowsetManager());
        FPositionedStamp = -1;
        const int32_t count = Table().Indexes().Count();
        for (int32_t i = 0; i < count; ++i) {
            FIndexKeys.push_back(std::make_unique<TWDBContainedIndexKeyValues>(
                CharacterSet(), Table().Indexes().Items(i)));
            FIndexNavigators.push_back(
                std::make_unique<TWDBPositionedIndexNavigator>(*GetIndexManager(), i));
        }
    } catch (...) {
        Close();
        throw;
    }
    // A work copy shares its table's definition: foreign-key checks must keep finding the
    // table's own manager.
    if (FTableManagers != nullptr && !TWDBTableManager::Table().IsWorkingCopy) {
        FTableManagers->Add(*this);
    }
}

void TWDBBaseTableManager::Close() {
    UnprepareExpressions();
    if (FTableManagers != nullptr) {
        FTableManagers->Remove(*this);
    }
    if (IsOpen()) {
        Undo([&] { UnlockReferencedKeys(); });
        // Every byte lock goes with the file; the sets are emptied without unlocking twice.
        Undo([&] { UnlockAllRows(nullptr); });
        Undo([&] { ReleaseTransactionLocks(); });
    }
    FHeldRowLocks->Clear();
    FTransactionRowLocks->Clear();
    FReferencedKeyLocks->Clear();
    FPendingRunCount = 0;
    FReservedNext = 0;
    FReservedEnd = 0;
    FIndexKeys.clear();
    FIndexNavigators.clear();
    FRowNavigator.reset();
    // The values refer to the row buffer: they go first.
    FSpareStored.Values.reset();
    FSpareStored.Row.reset();
    FInTransaction = false;
    FBulkShape = false;
    FInsertShaped = false;
    FBulkShapeWatched = false;
    FBulkShapeKept = false;
    TWDBTableManager::Close();
}

TWDBIndexNavigator& TWDBBaseTableManager::IndexNavigator(int32_t indexNo) {
    return *FIndexNavigators.at(static_cast<size_t>(indexNo));
}

TWDBBaseTableManager::TWDBNewRow TWDBBaseTableManager::NewRow() {
    TWDBNewRow result;
    result.Row = GetRowsetManager()->CreateRowBuffer();
    result.Values = std::make_unique<TWDBRowsetRowValues>(*this, true);
    result.Values->SetRow(result.Row.get());
    result.Values->SetAllNull();
    return result;
}

// ---- Table transactions ----

void TWDBBaseTableManager::StartTransaction() {
    try {
        TWDBTableManager::StartTransaction();
    } catch (...) {
        // The files that started buffering stop again.
        for (TWDBTableFileManager* manager : FileManagers()) {
            Undo([&] { manager->Rollback(); });
        }
        throw;
    }
    FInTransaction = true;
}

void TWDBBaseTableManager::Commit(bool flushToDisk) {
    RemovePendingKeys();
    TakePendingRowLocks();
    TWDBTableManager::Commit(flushToDisk);
    FInTransaction = false;
    if (!ReleaseTransactionLocks()) {
        RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
    }
}

void TWDBBaseTableManager::Rollback() {
    // The rows inserted go: nobody else could see them, so their locks need not reach other
    // processes before they are given back.
    FPendingRunCount = 0;
    FInTransaction = false;
    // Entries of deleted rows that never went: the rows come back with the rollback.
    DropPendingKeys();
    TWDBTableManager::Rollback();
    const bool released = ReleaseTransactionLocks();
    // Positions and key buffers may point at dropped pages and rows.
    FRowNavigator->ClearRow();
    for (int32_t i = 0; i < static_cast<int32_t>(FIndexKeys.size()); ++i) {
        IndexNavigator(i).ClearRow();
    }
    if (!released) {
        RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
    }
}

// ---- Row locks ----

void TWDBBaseTableManager::RaiseRowError(int32_t code, std::u16string_view format) const {
    RaiseWDBError(code, format, {TWDBTableManager::Table().ObjectType, Table().GetName()});
}

bool TWDBBaseTableManager::IsRowLocked(int32_t rowNumber) const {
    return FHeldRowLocks->IsLocked(rowNumber) || FTransactionRowLocks->IsLocked(rowNumber);
}

bool TWDBBaseTableManager::AcquireRowLock(TWDBHandleObject* owner, int32_t rowNumber, bool keep) {
    if (HoldsExclusive()) {
        return true;
    }
    TWDBRowLock* lock = nullptr;
    if (FInTransaction && FTransactionRowLocks->GetLock(rowNumber, lock)) {
        // The byte lock is still taken for the transaction (kept, or the row was inserted in
        // it): the entry moves back.
        const bool keepLock = keep || lock->TransactionLock;
        FTransactionRowLocks->MoveLock(rowNumber, *FHeldRowLocks, owner, keepLock);
        return true;
    }
    if (!TakeRowByteLock(rowNumber)) {
        return false;
    }
    FHeldRowLocks->AddLock(owner, rowNumber, keep);
    return true;
}

template <typename TTake>
bool TWDBBaseTableManager::RetryRowLock(const TTake& take) {
    const int32_t retries = Session() != nullptr ? Session()->RecordLockRetryCount : 15;
    const int32_t wait = Session() != nullptr ? Session()->RecordLockWaitTime : 100;
    for (int32_t tries = 1; !take(); ++tries) {
        if (tries > retries) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return true;
}

bool TWDBBaseTableManager::TakeRowByteLock(int32_t rowNumber) {
    if (rowNumber >= FReservedNext && rowNumber < FReservedEnd) {
        // Reserved: the rows passed over give their bytes back, this one takes its own.
        if (rowNumber > FReservedNext &&
            !TWDBTableManager::UnlockRowRun(FReservedNext, rowNumber - FReservedNext)) {
            for (int32_t row = FReservedNext; row < rowNumber; ++row) {
                TWDBTableManager::UnlockRow(row);
            }
        }
        FReservedNext = rowNumber + 1;
        return true;
    }
    return RetryRowLock([&] { return TWDBTableManager::LockRow(rowNumber); });
}

bool TWDBBaseTableManager::ReserveRowLocks(int32_t first, int32_t count) {
    ReleaseReservedRowLocks();
    if (HoldsExclusive() || count < 2 || first < 1) {
        return false;
    }
    if (!TWDBTableManager::LockRowRunInProcess(first, count)) {
        return false;
    }
    if (TWDBTableManager::LockRowRunAcrossProcesses(first, count)) {
        FReservedNext = first;
        FReservedEnd = first + count;
        return true;
    }
    if (!TWDBTableManager::UnlockRowRun(first, count)) {
        for (int32_t row = first; row < first + count; ++row) {
            TWDBTableManager::UnlockRow(row);
        }
    }
    return false;
}

void TWDBBaseTableManager::ReleaseReservedRowLocks() noexcept {
    const int32_t first = FReservedNext;
    const int32_t count = FReservedEnd - FReservedNext;
    FReservedNext = 0;
    FReservedEnd = 0;
    if (count > 0) {
        Undo([&] {
            if (!TWDBTableManager::UnlockRowRun(first, count)) {
                for (int32_t row = first; row < first + count; ++row) {
                    TWDBTableManager::UnlockRow(row);
                }
            }
        });
    }
}

bool TWDBBaseTableManager::ReleaseRowLock(int32_t rowNumber) {
    if (HoldsExclusive()) {
        return true;
    }
    TWDBRowLock* lock = nullptr;
    if (!FHeldRowLocks->GetLock(rowNumber, lock)) {
        return false;
    }
    if (FInTransaction && lock->TransactionLock) {
        FHeldRowLocks->MoveLock(rowNumber, *FTransactionRowLocks, nullptr, true);
        return true;
    }
    FHeldRowLocks->RemoveLock(rowNumber);
    return TWDBTableManager::UnlockRow(rowNumber);
}

bool TWDBBaseTableManager::ReleaseTransactionLocks() {
    ReleaseReservedRowLocks();
    TakePendingRowLocks();
    std::vector<TWDBRowLocks::TRun> runs;
    FTransactionRowLocks->TakeLockedRuns(runs);
    // Highest row first: the open file keeps its byte locks sorted by offset, and taking
    // them off its end costs nothing, where taking them off its front moves the whole list
    // (a transaction of a million inserts holds a million row locks). A run of consecutive
    // rows (a bulk write's usual shape) goes in one call.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (run->Count == 1 || !TWDBTableManager::UnlockRowRun(run->First, run->Count)) {
            // Row by row where the run could not go at once.
            for (int32_t row = run->First + run->Count; row > run->First; --row) {
                if (!TWDBTableManager::UnlockRow(row - 1)) {
                    return false;
                }
            }
        }
    }
    return true;
}

int32_t TWDBBaseTableManager::CheckRowCurrentState(int32_t rowNumber, int32_t expectedIdentity,
                                                   bool checkVersion, bool skipVersion,
                                                   int32_t expectedVersion) {
    if (!FInTransaction) {
        FilesChanged(true);
    }
    if (rowNumber < 1 || rowNumber > GetRowsetManager()->GetBufferCount()) {
        return 1;
    }
    if (!PositionOnStored(rowNumber)) {
        return 1;
    }
    const TWDBRowsetRow& row = FRowNavigator->CurrentRow();
    if (row.Version() != expectedIdentity) {
        return 1;
    }
    const bool detect = Session() != nullptr && Session()->RecordChangeDetection;
    if (!skipVersion && (checkVersion || detect) && row.UpdateCounter() != expectedVersion) {
        return 3;
    }
    return 0;
}

void TWDBBaseTableManager::CheckRowCurrent(int32_t rowNumber, int32_t expectedIdentity,
                                           bool checkVersion, bool skipVersion,
                                           int32_t expectedVersion) {
    switch (CheckRowCurrentState(rowNumber, expectedIdentity, checkVersion, skipVersion,
                                 expectedVersion)) {
        case 1:
            RaiseRowError(kErrorRowDeleted, texts::kRowDeleted);
        case 3:
            RaiseRowError(kErrorRowModified, texts::kRowModified);
        default:
            break;
    }
}

bool TWDBBaseTableManager::LockRow(TWDBHandleObject* owner, int32_t rowNumber, bool keep,
                                   bool checkVersion, bool skipVersion, int32_t expectedVersion,
                                   int32_t expectedIdentity) {
    TWDBRowLock* lock = nullptr;
    if (!HoldsExclusive() && FHeldRowLocks->GetLock(rowNumber, lock)) {
        if (lock->Owner == owner) {
            // Asked again to keep it (an edit lock becoming a kept one): it now lasts to the
            // end of the table transaction.
            lock->TransactionLock = lock->TransactionLock || keep;
            return false;
        }
        RaiseRowError(kErrorRowLock, texts::kRowLock);
    }
    if (!HoldsExclusive() && RowInTrigger(rowNumber)) {
        RaiseRowError(kErrorRowLock, texts::kRowLock);
    }
    if (!AcquireRowLock(owner, rowNumber, keep)) {
        RaiseRowError(kErrorRowLock, texts::kRowLock);
    }
    const int32_t state = CheckRowCurrentState(rowNumber, expectedIdentity, checkVersion,
                                               skipVersion, expectedVersion);
    if (state != 0) {
        Undo([&] { ReleaseRowLock(rowNumber); });
        RaiseRowError(state == 1 ? kErrorRowDeleted : kErrorRowModified,
                      state == 1 ? texts::kRowDeleted : texts::kRowModified);
    }
    return true;
}

bool TWDBBaseTableManager::LockRowForTransaction(int32_t rowNumber, int32_t expectedVersion,
                                                 int32_t expectedIdentity) {
    return LockRowIntoTransaction(rowNumber, true, false, expectedVersion, expectedIdentity);
}

bool TWDBBaseTableManager::LockRowIntoTransaction(int32_t rowNumber, bool checkVersion,
                                                  bool keepWhenStale, int32_t expectedVersion,
                                                  int32_t expectedIdentity) {
    // While a trigger runs for the row, the row is its writer's own: another cursor of the
    // trigger's statements goes to LockRow, which refuses it.
    if (!FInTransaction || FHeldRowLocks->IsLocked(rowNumber) ||
        (!FRowsInTrigger.empty() && RowInTrigger(rowNumber))) {
        return false;
    }
    // A row the transaction holds already (kept earlier, or inserted in it) keeps its lock
    // whatever the check finds, as LockRow's move back into the set would leave it.
    const bool take = !HoldsExclusive() && !FTransactionRowLocks->IsLocked(rowNumber);
    if (take) {
        if (!TakeRowByteLock(rowNumber)) {
            RaiseRowError(kErrorRowLock, texts::kRowLock);
        }
        // Filed before the check, which reads the row: a failed read leaves it to the
        // transaction's end like any kept lock.
        FTransactionRowLocks->AddLock(nullptr, rowNumber, true);
    }
    const int32_t state =
        CheckRowCurrentState(rowNumber, expectedIdentity, checkVersion, false, expectedVersion);
    if (state != 0) {
        if (take && !keepWhenStale) {
            FTransactionRowLocks->RemoveLock(rowNumber);
            Undo([&] { TWDBTableManager::UnlockRow(rowNumber); });
        }
        RaiseRowError(state == 1 ? kErrorRowDeleted : kErrorRowModified,
                      state == 1 ? texts::kRowDeleted : texts::kRowModified);
    }
    return true;
}

bool TWDBBaseTableManager::UnlockRow(int32_t rowNumber) {
    if (!ReleaseRowLock(rowNumber)) {
        RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
    }
    return true;
}

void TWDBBaseTableManager::UnlockAllRows(TWDBHandleObject* owner) {
    if (FInTransaction) {
        if (owner == nullptr && !ReleaseTransactionLocks()) {
            RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
        }
        return;
    }
    bool released = true;
    int32_t rowNumber = 0;
    TWDBRowLock* lock = nullptr;
    std::vector<int32_t> rows;
    while (FHeldRowLocks->FindNextLock(rowNumber, lock)) {
        if (owner == nullptr || lock->Owner == owner) {
            rows.push_back(rowNumber);
        }
    }
    // Highest row first, as in ReleaseTransactionLocks.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        released = ReleaseRowLock(*it) && released;
    }
    if (!released) {
        RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
    }
}

inline void TWDBBaseTableManager::KeepInsertedRowLocked(int32_t rowNumber) {
    if (!(FInsertedRowsUnlocked && FInTransaction &&
          (FTable->StateFlags() & kOwnTransactionBit) != 0)) {
        LockInsertedRow(rowNumber);
    }
}

void TWDBBaseTableManager::LockInsertedRow(int32_t rowNumber) {
    if (HoldsExclusive() || FTransactionRowLocks->IsLocked(rowNumber)) {
        return;
    }
    if (FInTransaction) {
        // Straight into the kept set (the held set would only pass it on). Other processes
        // see the row only once the files are written: their part of the lock waits for the
        // end of the run of consecutive rows this bulk write is inserting.
        if (FPendingRunCount > 0 && rowNumber != FPendingRunFirst + FPendingRunCount) {
            TakePendingRowLocks();
        }
        if (RetryRowLock([&] { return TWDBTableManager::LockRowInProcess(rowNumber); })) {
            // A transaction lock without owner: the set keeps rows inserted in ascending order
            // as runs, with no object per row.
            FTransactionRowLocks->AddLock(nullptr, rowNumber, true);
            if (FPendingRunCount == 0) {
                FPendingRunFirst = rowNumber;
            }
            ++FPendingRunCount;
            return;
        }
    } else if (AcquireRowLock(nullptr, rowNumber, true) && ReleaseRowLock(rowNumber)) {
        return;
    }
    LogInsertedRowUnlocked();
}

void TWDBBaseTableManager::LogInsertedRowUnlocked() {
    LogEvent(1, 0,
             FormatText(texts::kRowLock, {TWDBTableManager::Table().ObjectType, Table().GetName()}),
             kErrorRowLock);
}

void TWDBBaseTableManager::TakePendingRowLocks() {
    const int32_t first = FPendingRunFirst;
    const int32_t count = FPendingRunCount;
    FPendingRunCount = 0;
    if (count == 0 || TWDBTableManager::LockRowRunAcrossProcesses(first, count)) {
        return;
    }
    // Row by row where the run could not go at once (another process holds one of them).
    for (int32_t row = first; row < first + count; ++row) {
        if (!IsRowLocked(row) ||
            RetryRowLock([&] { return TWDBTableManager::LockRowRunAcrossProcesses(row, 1); })) {
            continue;
        }
        // Not to be had: the row stays unlocked, as when an insert's lock is refused.
        if (FTransactionRowLocks->IsLocked(row)) {
            FTransactionRowLocks->RemoveLock(row);
            TWDBTableManager::UnlockRow(row);
        }
        LogInsertedRowUnlocked();
    }
}

void TWDBBaseTableManager::WriteFileHeaders() {
    if (FInTransaction || HoldsExclusive()) {
        return;
    }
    try {
        FlushFiles(ForceFlush());
    } catch (...) {
        // The disk keeps the last whole flush: every file forgets what it buffered.
        for (TWDBTableFileManager* manager : FileManagers()) {
            Undo([&] { manager->Rollback(); });
        }
        throw;
    }
}

// ---- Keys ----

TWDBContainedIndexKeyValues& TWDBBaseTableManager::BuildKey(int32_t indexNo,
                                                            const TWDBRowValues& values,
                                                            int32_t rowID) {
    TWDBContainedIndexKeyValues& key = *FIndexKeys.at(static_cast<size_t>(indexNo));
    TWDBIndex& index = Table().Indexes().Items(indexNo);
    for (int32_t c = 0; c < index.Columns().Count(); ++c) {
        key.Item(c)->Assign(*values.Item(index.Columns().Items(c).GetColumn().Index()));
    }
    key.SetKeyRowID(rowID);
    return key;
}

std::vector<std::u16string> TWDBBaseTableManager::Words(int32_t indexNo, TWDBRowValues& values) {
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
    BuildRowKeys(indexNo, values, keys);
    std::vector<std::u16string> result;
    std::set<std::u16string> seen;
    for (const auto& key : keys) {
        std::u16string word = key->Item(0)->GetAsString();
        if (seen.insert(word).second) {
            result.push_back(std::move(word));
        }
    }
    return result;
}

void TWDBBaseTableManager::InsertWords(int32_t indexNo, const std::vector<std::u16string>& words,
                                       int32_t rowID, int32_t rowNumber) {
    TWDBContainedIndexKeyValues& key = *FIndexKeys.at(static_cast<size_t>(indexNo));
    for (const std::u16string& word : words) {
        key.Item(0)->SetAsString(word);
        key.SetKeyRowID(rowID);
        IndexNavigator(indexNo).InsertKey(key, rowNumber);
    }
}

void TWDBBaseTableManager::DeleteWords(int32_t indexNo, const std::vector<std::u16string>& words,
                                       int32_t rowID, bool tolerant) {
    TWDBContainedIndexKeyValues& key = *FIndexKeys.at(static_cast<size_t>(indexNo));
    for (const std::u16string& word : words) {
        auto step = [&] {
            key.Item(0)->SetAsString(word);
            key.SetKeyRowID(rowID);
            IndexNavigator(indexNo).DeleteKey(key);
        };
        if (tolerant) {
            Undo(step);
        } else {
            step();
        }
    }
}

bool TWDBBaseTableManager::IsTextIndex(int32_t indexNo) const {
    return Table().Indexes().Items(indexNo).Type() == kIndexText;
}

void TWDBBaseTableManager::AddKeys(int32_t indexNo, TWDBRowValues& values, int32_t rowNumber) {
    if (IsTextIndex(indexNo)) {
        InsertWords(indexNo, Words(indexNo, values), values.Item(0)->GetAsInteger(), rowNumber);
        return;
    }
    const int32_t rowID = RowKeyRowID(Table().Indexes().Items(indexNo), values);
    IndexNavigator(indexNo).InsertKey(BuildKey(indexNo, values, rowID), rowNumber);
}

void TWDBBaseTableManager::DeleteKeys(int32_t indexNo, TWDBRowValues& values, bool tolerant) {
    if (IsTextIndex(indexNo)) {
        DeleteWords(indexNo, Words(indexNo, values), values.Item(0)->GetAsInteger(), tolerant);
        return;
    }
    const int32_t rowID = RowKeyRowID(Table().Indexes().Items(indexNo), values);
    auto step = [&] { IndexNavigator(indexNo).DeleteKey(BuildKey(indexNo, values, rowID)); };
    if (tolerant) {
        Undo(step);
    } else {
        step();
    }
}

bool TWDBBaseTableManager::KeyChanged(int32_t indexNo, const TWDBRowValues& values,
                                      const TWDBRowValues& oldValues) const {
    if (FBulkShape && FBulkShapeData.KeyColumns.size() == FIndexKeys.size()) {
        for (const int32_t column : FBulkShapeData.KeyColumns.at(static_cast<size_t>(indexNo))) {
            if (values.RowValue(column).Modified() &&
                values.Item(column)->Compare(*oldValues.Item(column), 0, false, 0) != 0) {
                return true;
            }
        }
        return false;
    }
    TWDBIndex& index = Table().Indexes().Items(indexNo);
    // A text index follows its text column alone.
    const int32_t count = IsTextIndex(indexNo) ? 1 : index.Columns().Count();
    for (int32_t c = 0; c < count; ++c) {
        const int32_t column = index.Columns().Items(c).GetColumn().Index();
        if (values.RowValue(column).Modified() &&
            values.Item(column)->Compare(*oldValues.Item(column), 0, false, 0) != 0) {
            return true;
        }
    }
    return false;
}

bool TWDBBaseTableManager::KeyExists(int32_t indexNo, int32_t rowNumber) {
    // Whole values: a compare length would match texts by their first characters only. The
    // checked row's own entry does not count; an equal key of another row after it does.
    FFoundKeyRow = IndexNavigator(indexNo).FindEqualKeyRow(
        *FIndexKeys.at(static_cast<size_t>(indexNo)), rowNumber);
    return FFoundKeyRow != 0;
}

std::u16string TWDBBaseTableManager::KeyText(int32_t indexNo) const {
    const TWDBContainedIndexKeyValues& key = *FIndexKeys.at(static_cast<size_t>(indexNo));
    std::u16string text;
    for (int32_t c = 0; c < key.Count(); ++c) {
        if (c > 0) {
            text += u",";
        }
        text += key.Item(c)->IsNull() ? std::u16string(u"NULL") : key.Item(c)->GetAsString();
    }
    return text;
}

void TWDBBaseTableManager::ReplaceKeys(int32_t indexNo, TWDBRowValues& from, TWDBRowValues& to,
                                       int32_t rowNumber) {
    if (!IsTextIndex(indexNo)) {
        DeleteKeys(indexNo, from, false);
        try {
            AddKeys(indexNo, to, rowNumber);
        } catch (...) {
            Undo([&] { AddKeys(indexNo, from, rowNumber); });
            throw;
        }
        return;
    }
    // Only the words that differ: the old ones gone from the text, then the new ones.
    const std::vector<std::u16string> oldWords = Words(indexNo, from);
    const std::vector<std::u16string> newWords = Words(indexNo, to);
    const std::set<std::u16string> oldSet(oldWords.begin(), oldWords.end());
    const std::set<std::u16string> newSet(newWords.begin(), newWords.end());
    std::vector<std::u16string> gone;
    std::vector<std::u16string> come;
    for (const std::u16string& word : oldWords) {
        if (newSet.count(word) == 0) {
            gone.push_back(word);
        }
    }
    for (const std::u16string& word : newWords) {
        if (oldSet.count(word) == 0) {
            come.push_back(word);
        }
    }
    const int32_t rowID = to.Item(0)->GetAsInteger();
    DeleteWords(indexNo, gone, rowID, false);
    try {
        InsertWords(indexNo, come, rowID, rowNumber);
    } catch (...) {
        DeleteWords(indexNo, come, rowID, true);
        Undo([&] { InsertWords(indexNo, gone, rowID, rowNumber); });
        throw;
    }
}

// ---- Expressions ----

void TWDBBaseTableManager::PrepareExpressions() {
    Table().Columns().Prepare();
    TWDBConstraints& constraints = Table().Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        if (constraint.ConstraintType() == kConstraintCheck && constraint.CheckExpr() != nullptr &&
            constraint.CheckExpr()->Token() == nullptr) {
            constraint.Prepare();
        }
    }
}

void TWDBBaseTableManager::UnprepareExpressions() noexcept {
    ReleaseTriggerStatements();
    if (!FEvaluator) {
        return;
    }
    // The holders bound to the catalog's trees refer to this manager's evaluator: they go
    // before it does, and a later manager binds its own.
    auto release = [&](const TWDBCompiledExpr* expr) {
        if (expr != nullptr && expr->Token() != nullptr) {
            FEvaluator->Unprepare(expr->Token());
        }
    };
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
        release(columns.Items(c).GeneratedExpr());
        release(columns.Items(c).ComputedExpr());
        release(columns.Items(c).DefaultExpr());
    }
    TWDBConstraints& constraints = Table().Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        release(constraints.Items(i).CheckExpr());
    }
    TWDBTriggers& triggers = Table().Triggers();
    for (int32_t t = 0; t < triggers.Count(); ++t) {
        release(&triggers.Items(t).Condition());
        release(&triggers.Items(t).Body());
    }
}

TWDBLocalExprEvaluator& TWDBBaseTableManager::LocalEvaluator() {
    if (!FEvaluator) {
        FEvaluator = std::make_unique<TWDBLocalExprEvaluator>(CharacterSet(), true);
    }
    return *FEvaluator;
}

const TWDBValue& TWDBBaseTableManager::EvaluateWithRow(TWDBExprToken* token, TWDBValues& values) {
    LocalEvaluator();
    // A bound node whose evaluation does nothing (a filter's `?` or constant, asked for each
    // search) needs no context: its holder is handed back as the evaluation would leave it.
    if (TWDBExprEvaluator::EvaluationIsIdle(token)) {
        return *TWDBExprEvaluator::TokenValue(token);
    }
    TWDBEvaluatorContext source;
    if (FEvaluator->Context() != nullptr) {
        source = *FEvaluator->Context();
    }
    source.CurrentRow = &values;
    auto previous = FEvaluator->PushContext(source);
    struct Restore {
        TWDBLocalExprEvaluator& evaluator;
        std::unique_ptr<TWDBEvaluatorContext>& previous;
        ~Restore() { evaluator.PopContext(std::move(previous)); }
    } restore{*FEvaluator, previous};
    FEvaluator->Evaluate(token);
    return *TWDBExprEvaluator::TokenValue(token);
}

TWDBExecutionSession* TWDBBaseTableManager::RowPrivilegeSession() const {
    return FPrivilegeSessions.Cast(Session());
}

bool TWDBBaseTableManager::BeginBulkWrite() {
    if (FBulkShape || !IsOpen()) {
        return false;
    }
    // The shape an earlier write of this opening looked up serves again while the catalog
    // has not changed since (a table outside it is looked up every time).
    const int32_t counter = CatalogChangeCounter();
    const TWDBStorageTable& described = TWDBTableManager::Table();
    const bool catalogued = counter >= 0 && !described.Transient && !described.Temporary &&
                            !described.IsWorkingCopy;
    // A table with triggers outside the catalog has no counter to watch: no shape.
    FBulkShapeWatched = Table().Triggers().Count() != 0;
    if (FBulkShapeWatched && !catalogued) {
        FBulkShapeWatched = false;
        return false;
    }
    FBulkShapeCounter = counter;
    if (catalogued && FBulkShapeKept && counter == FBulkShapeKeptAt) {
        FBulkShape = true;
        return true;
    }
    FBulkShapeKept = false;
    TBulkShape& shape = FBulkShapeData;
    shape.Generated = false;
    shape.NotNull.clear();
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        const TWDBColumn& column = columns.Items(c);
        shape.Generated =
            shape.Generated || (column.Generated() && column.GeneratedExpr() != nullptr &&
                                column.GeneratedExpr()->Token() != nullptr);
        if (column.NotNull()) {
            shape.NotNull.push_back(c);
        }
    }
    shape.KeyColumns.resize(FIndexKeys.size());
    shape.Deferrable.assign(FIndexKeys.size(), 0);
    // A foreign key of the table to the table itself is checked in the table's own index,
    // which must then hold no entry of a deleted row.
    bool selfReferenced = false;
    TWDBConstraints& constraints = Table().Constraints();
    for (int32_t i = 0; i < constraints.Count() && !selfReferenced; ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        selfReferenced = constraint.ConstraintType() == kConstraintForeignKey &&
                         &constraint.GetTargetTable() == &Table();
    }
    // Per constraint, what an UPDATE or DELETE row's check reads: a key or foreign key looks
    // at its columns only when the update changes one of them; a key's delete check looks for
    // the foreign keys referring to it (none: nothing to check), a foreign key's does nothing.
    // CHECK conditions are evaluated always.
    shape.Constraints.resize(static_cast<size_t>(constraints.Count()));
    shape.DeleteChecked.clear();
    shape.UpdateChecked.clear();
    shape.UpdateColumns.clear();
    shape.ForeignKeys = false;
    shape.UpdateReadsStored = false;
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        TBulkShape::TConstraint& checked = shape.Constraints[static_cast<size_t>(i)];
        checked.Columns.clear();
        checked.CheckedOnDelete = true;
        shape.ForeignKeys =
            shape.ForeignKeys || constraint.ConstraintType() == kConstraintForeignKey;
        if (constraint.IsKey() || constraint.ConstraintType() == kConstraintForeignKey) {
            TWDBConstraintColumns& columns = *constraint.Columns();
            for (int32_t c = 0; c < columns.Count(); ++c) {
                checked.Columns.push_back(columns.Items(c).GetColumn().Index());
            }
            checked.CheckedOnDelete =
                constraint.IsKey() && (constraint.SourceConstraints() == nullptr ||
                                       constraint.SourceConstraints()->Count() != 0);
        }
        if (constraint.Internal()) {
            continue;
        }
        if (checked.CheckedOnDelete) {
            shape.DeleteChecked.push_back(i);
        }
        if (checked.Columns.empty()) {
            shape.UpdateChecked.push_back(i);
            shape.UpdateReadsStored = shape.UpdateReadsStored ||
                                      constraint.ConstraintType() != kConstraintCheck;
        }
        shape.UpdateColumns.insert(shape.UpdateColumns.end(), checked.Columns.begin(),
                                   checked.Columns.end());
    }
    for (size_t i = 0; i < FIndexKeys.size(); ++i) {
        const auto indexNo = static_cast<int32_t>(i);
        TWDBIndex& index = Table().Indexes().Items(indexNo);
        const int32_t count = IsTextIndex(indexNo) ? 1 : index.Columns().Count();
        shape.KeyColumns[i].clear();
        for (int32_t c = 0; c < count; ++c) {
            shape.KeyColumns[i].push_back(index.Columns().Items(c).GetColumn().Index());
        }
        int64_t number = 0;
        shape.Deferrable[i] = !selfReferenced && index.IsPrimaryKey() && count == 1 &&
                              FIndexKeys[i] != nullptr && FIndexKeys[i]->Count() == 1 &&
                              IntegralKeyNumber(*FIndexKeys[i]->Item(0), number);
    }
    // The columns an update compares with the stored row, each once.
    shape.ComparedColumns = shape.UpdateColumns;
    for (const std::vector<int32_t>& key : shape.KeyColumns) {
        shape.ComparedColumns.insert(shape.ComparedColumns.end(), key.begin(), key.end());
    }
    std::sort(shape.ComparedColumns.begin(), shape.ComparedColumns.end());
    shape.ComparedColumns.erase(
        std::unique(shape.ComparedColumns.begin(), shape.ComparedColumns.end()),
        shape.ComparedColumns.end());
    FBulkShapeKept = catalogued;
    FBulkShapeKeptAt = counter;
    FBulkShape = true;
    return true;
}

void TWDBBaseTableManager::EndBulkWrite() noexcept {
    FBulkShape = false;
    FBulkShapeWatched = false;
}

int32_t TWDBBaseTableManager::CatalogChangeCounter() const {
    TWDBExecutionDatabase* database = OwnerDatabase();
    return database != nullptr ? database->CatalogManager().ChangeCounter() : -1;
}

void TWDBBaseTableManager::AssignGeneratedValues(TWDBRowValues& values, bool update) {
    if (FBulkShape && !FBulkShapeData.Generated) {
        return;
    }
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (!column.Generated() || column.GeneratedExpr() == nullptr ||
            column.GeneratedExpr()->Token() == nullptr) {
            continue;
        }
        if (update && !column.CallsFunctions() && !values.RowValue(c).Modified()) {
            continue;
        }
        values.Item(c)->Assign(EvaluateWithRow(column.GeneratedExpr()->Token(), values));
    }
}

void TWDBBaseTableManager::ApplyDefaults(TWDBRowValues& values) {
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (!column.HasDefault() || column.DefaultExpr() == nullptr ||
            column.DefaultExpr()->Token() == nullptr || !values.Item(c)->IsNull()) {
            continue;
        }
        values.Item(c)->Assign(EvaluateWithRow(column.DefaultExpr()->Token(), values));
    }
}

void TWDBBaseTableManager::CheckCondition(TWDBConstraint& check, TWDBRowValues& values) {
    TWDBExprToken* token = check.CheckExpr() != nullptr ? check.CheckExpr()->Token() : nullptr;
    if (token == nullptr) {
        return;
    }
    const TWDBValue& result = EvaluateWithRow(token, values);
    // A NULL result passes.
    if (!result.IsNull() && !result.GetAsBoolean()) {
        ConstraintError(check, u"Check expression evaluated to False");
    }
}

// ---- Constraints ----

void TWDBBaseTableManager::NotNullError(const TWDBColumn& column) const {
    if (!column.NotNullErrorMessage().empty()) {
        RaiseWDBError(column.NotNullErrorCode(), u"%s", {column.NotNullErrorMessage()});
    }
    RaiseWDBError(kErrorConstraint, texts::kNotNull,
                  {column.GetObjectType(), column.GetName(), TWDBTableManager::Table().ObjectType,
                   Table().GetName()});
}

void TWDBBaseTableManager::ConstraintError(const TWDBConstraint& constraint,
                                           std::u16string_view detail) const {
    if (!constraint.ErrorMessage().empty()) {
        RaiseWDBError(constraint.ErrorCode(), u"%s", {constraint.ErrorMessage()});
    }
    RaiseWDBError(kErrorConstraint, texts::kConstraint,
                  {constraint.GetTypeName(), constraint.GetName(),
                   TWDBTableManager::Table().ObjectType, Table().GetName(), detail});
}

void TWDBBaseTableManager::CheckConstraints(TWDBRowValues& values, TWDBRowValues* oldValues,
                                            int32_t rowNumber, TWDBCheckKind kind, bool deferred) {
    CheckNotNullColumns(values);
    TWDBConstraints& constraints = Table().Constraints();
    const bool shaped = FBulkShape && !deferred &&
                        FBulkShapeData.Constraints.size() == static_cast<size_t>(constraints.Count());
    // A bulk write's delete, or an update that leaves every key and foreign key column as it
    // is, checks only the constraints the shape lists for it: the loop below would pass over
    // the others (a work copy, which defers some checks, takes the loop).
    if (shaped && kind != TWDBCheckKind::Insert && !TWDBTableManager::Table().IsWorkingCopy) {
        const std::vector<int32_t>* listed = &FBulkShapeData.DeleteChecked;
        if (kind == TWDBCheckKind::Update) {
            listed = &FBulkShapeData.UpdateChecked;
            for (const int32_t column : FBulkShapeData.UpdateColumns) {
                if (values.RowValue(column).Modified()) {
                    listed = nullptr;
                    break;
                }
            }
        }
        if (listed != nullptr) {
            for (const int32_t i : *listed) {
                CheckConstraint(constraints.Items(i), values, oldValues, rowNumber, kind);
            }
            return;
        }
    }
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        if (constraint.Internal()) {
            continue;
        }
        if (deferred && (constraint.ConstraintType() != kConstraintForeignKey ||
                         kind != TWDBCheckKind::Insert)) {
            continue;
        }
        if (!deferred && DefersSelfReference(constraint)) {
            continue;
        }
        if (shaped && !BulkCheckNeeded(i, values, kind)) {
            continue;
        }
        CheckConstraint(constraint, values, oldValues, rowNumber, kind);
    }
}

bool TWDBBaseTableManager::BulkCheckNeeded(int32_t constraintNo, const TWDBRowValues& values,
                                           TWDBCheckKind kind) const {
    const TBulkShape::TConstraint& shape =
        FBulkShapeData.Constraints[static_cast<size_t>(constraintNo)];
    if (kind == TWDBCheckKind::Delete) {
        return shape.CheckedOnDelete;
    }
    if (kind != TWDBCheckKind::Update || shape.Columns.empty()) {
        return true;
    }
    // A key or foreign key whose columns the update leaves as they are has nothing to check.
    for (const int32_t column : shape.Columns) {
        if (values.RowValue(column).Modified()) {
            return true;
        }
    }
    return false;
}

void TWDBBaseTableManager::NotOpenError() const {
    RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen,
                  {TWDBTableManager::Table().ObjectType, Table().GetName(), u"CHECK CONSTRAINT"});
}

TWDBBaseTableManager& TWDBBaseTableManager::RelatedManager(TWDBBaseTable& table) {
    if (&table == &Table()) {
        return *this;
    }
    TWDBBaseTableManager* manager =
        FTableManagers != nullptr ? FTableManagers->Find(table) : nullptr;
    if (manager == nullptr || !manager->IsOpen()) {
        // The message names the table that is not open.
        RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen,
                      {u"table", table.GetName(), u"CHECK CONSTRAINT"});
    }
    // Another process's changes to the related table are seen, unless none can have been made.
    if (!manager->FilesCurrent()) {
        manager->FilesChanged(true);
    }
    return *manager;
}

bool TWDBBaseTableManager::FilesCurrent() const noexcept {
    const uint8_t holding = LockStateBit(kLockTypeExclusive) | LockStateBit(kLockTypeWrite) |
                            LockStateBit(kLockTypeTransaction);
    return FInTransaction || (LockState() & holding) != 0 || (FTable->LockState() & holding) != 0;
}

bool TWDBBaseTableManager::HoldsTableForWrite() const noexcept {
    const uint8_t holding = LockStateBit(kLockTypeExclusive) | LockStateBit(kLockTypeTransaction);
    return TWDBTableManager::HoldsTableForWrite() || (FTable->LockState() & holding) != 0;
}

std::u16string TWDBBaseTableManager::ValuesText(const TWDBRowValues& values,
                                                TWDBConstraintColumns& columns) {
    std::u16string text;
    for (int32_t c = 0; c < columns.Count(); ++c) {
        const TWDBValue& value = *values.Item(columns.Items(c).GetColumn().Index());
        if (c > 0) {
            text += u",";
        }
        text += value.IsNull() ? std::u16string(u"NULL") : value.GetAsString();
    }
    return text;
}

bool TWDBBaseTableManager::HasKey(int32_t indexNo, const TWDBRowValues& values,
                                  TWDBConstraintColumns& columns, int32_t exceptRow) {
    TWDBContainedIndexKeyValues& key = *FIndexKeys.at(static_cast<size_t>(indexNo));
    for (int32_t c = 0; c < key.Count() && c < columns.Count(); ++c) {
        key.Item(c)->Assign(*values.Item(columns.Items(c).GetColumn().Index()));
    }
    key.SetKeyRowID(0);
    return KeyExists(indexNo, exceptRow);
}

void TWDBBaseTableManager::CheckForeignKey(TWDBConstraint& foreignKey, TWDBRowValues& values,
                                           TWDBRowValues* oldValues, TWDBCheckKind kind) {
    TWDBConstraintColumns& columns = *foreignKey.Columns();
    if (kind == TWDBCheckKind::Update) {
        bool changed = false;
        for (int32_t c = 0; c < columns.Count() && oldValues != nullptr; ++c) {
            const int32_t column = columns.Items(c).GetColumn().Index();
            changed = changed ||
                      (values.RowValue(column).Modified() &&
                       values.Item(column)->Compare(*oldValues->Item(column), 0, false, 0) != 0);
        }
        if (!changed) {
            return;
        }
    } else if (kind != TWDBCheckKind::Insert) {
        return;
    }
    for (int32_t c = 0; c < columns.Count(); ++c) {
        if (values.Item(columns.Items(c).GetColumn().Index())->IsNull()) {
            return;
        }
    }
    TWDBBaseTable& targetTable = foreignKey.GetTargetTable();
    TWDBConstraint& targetKey = foreignKey.GetTargetConstraint();
    if (&targetTable == &Table()) {
        // A row referring to its own key is accepted.
        bool self = true;
        for (int32_t c = 0; c < columns.Count() && self; ++c) {
            self = values.Item(columns.Items(c).GetColumn().Index())
                       ->Compare(*values.Item(targetKey.Columns()->Items(c).GetColumn().Index()), 0,
                                 false, 0) == 0;
        }
        if (self) {
            return;
        }
    }
    TWDBBaseTableManager& target = RelatedManager(targetTable);
    const int32_t targetIndex = targetKey.GetEnforcingIndex().Index();
    // The key's text is made only for an error.
    if (!target.HasKey(targetIndex, values, columns, 0)) {
        ConstraintError(
            foreignKey,
            FormatText(u"The foreign key %s does not match any existing primary or "
                       u"unique key in the %s %s",
                       {ValuesText(values, columns), target.TWDBTableManager::Table().ObjectType,
                        targetTable.GetName()}));
    }
    if (!target.LockReferencedKey()) {
        RaiseWDBError(
            kErrorRowLock, texts::kConstraint,
            {foreignKey.GetTypeName(), foreignKey.GetName(), TWDBTableManager::Table().ObjectType,
             Table().GetName(),
             FormatText(u"Cannot lock the matching primary or unique key %s in the %s %s",
                        {ValuesText(values, columns), target.TWDBTableManager::Table().ObjectType,
                         targetTable.GetName()})});
    }
}

void TWDBBaseTableManager::CheckReferencingRows(TWDBConstraint& key, TWDBRowValues& values,
                                                TWDBRowValues& oldValues, int32_t rowNumber,
                                                TWDBCheckKind kind) {
    TWDBSourceConstraints& sources = *key.SourceConstraints();
    for (int32_t i = 0; i < sources.Count(); ++i) {
        TWDBSourceConstraint& source = sources.Items(i);
        TWDBConstraint& foreignKey = source.GetConstraint();
        TWDBBaseTable& referencing = source.GetTable();
        if (!foreignKey.HasEnforcingIndex()) {
            continue;
        }
        TWDBBaseTableManager& manager = RelatedManager(referencing);
        const int32_t fkIndex = foreignKey.GetEnforcingIndex().Index();
        bool violated = false;
        if (&referencing == &Table()) {
            if (kind == TWDBCheckKind::Update) {
                // The row's own reference to its old key would be left dangling.
                bool same = true;
                TWDBConstraintColumns& fkColumns = *foreignKey.Columns();
                for (int32_t c = 0; c < fkColumns.Count() && same; ++c) {
                    same =
                        values.Item(fkColumns.Items(c).GetColumn().Index())
                            ->Compare(*oldValues.Item(key.Columns()->Items(c).GetColumn().Index()),
                                      0, false, 0) == 0;
                }
                violated = same;
            }
            violated = violated || HasKey(fkIndex, oldValues, *key.Columns(), rowNumber);
        } else {
            violated = manager.HasKey(fkIndex, oldValues, *key.Columns(), 0);
        }
        if (violated) {
            manager.ConstraintError(
                foreignKey,
                FormatText(u"Foreign keys exist which refer to the primary or unique key %s in "
                           u"the %s %s",
                           {ValuesText(oldValues, *key.Columns()),
                            TWDBTableManager::Table().ObjectType, Table().GetName()}));
        }
    }
}

bool TWDBBaseTableManager::LockReferencedKey() {
    if (HoldsExclusive()) {
        return true;
    }
    const int32_t row = FFoundKeyRow;
    if (FHeldRowLocks->IsLocked(row) || FTransactionRowLocks->IsLocked(row) ||
        FReferencedKeyLocks->IsLocked(row)) {
        return true;
    }
    if (!AcquireRowLock(nullptr, row, true)) {
        return false;
    }
    FReferencedKeyLocks->AddLock(nullptr, row, true);
    return true;
}

bool TWDBBaseTableManager::UnlockReferencedKeys() {
    bool released = true;
    int32_t row = 0;
    std::vector<int32_t> rows;
    while (FReferencedKeyLocks->FindNextLockedRow(row)) {
        rows.push_back(row);
    }
    FReferencedKeyLocks->Clear();
    for (int32_t locked : rows) {
        released = ReleaseRowLock(locked) && released;
    }
    return released;
}

void TWDBBaseTableManager::ReleaseReferencedKeys() {
    TWDBConstraints& constraints = Table().Constraints();
    // Only a foreign key's check locks a key row.
    if (FBulkShape && !FBulkShapeData.ForeignKeys &&
        FBulkShapeData.Constraints.size() == static_cast<size_t>(constraints.Count())) {
        return;
    }
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        if (constraint.ConstraintType() != kConstraintForeignKey) {
            continue;
        }
        TWDBBaseTableManager* target =
            &constraint.GetTargetTable() == &Table()
                ? this
                : (FTableManagers != nullptr ? FTableManagers->Find(constraint.GetTargetTable())
                                             : nullptr);
        if (target != nullptr && !target->UnlockReferencedKeys()) {
            RaiseWDBError(kErrorRowUnlock, texts::kConstraint,
                          {constraint.GetTypeName(), constraint.GetName(),
                           TWDBTableManager::Table().ObjectType, Table().GetName(),
                           FormatText(u"Cannot unlock the matching primary or unique keys in the "
                                      u"%s %s",
                                      {target->TWDBTableManager::Table().ObjectType,
                                       constraint.GetTargetTable().GetName()})});
        }
    }
}

void TWDBBaseTableManager::CheckKeyConstraint(TWDBConstraint& constraint, TWDBRowValues& values,
                                              TWDBRowValues* oldValues, int32_t rowNumber,
                                              TWDBCheckKind kind) {
    const int32_t indexNo = constraint.GetEnforcingIndex().Index();
    const bool changed = kind == TWDBCheckKind::Update && oldValues != nullptr &&
                         KeyChanged(indexNo, values, *oldValues);
    if ((kind == TWDBCheckKind::Delete || changed) && oldValues != nullptr) {
        CheckReferencingRows(constraint, values, *oldValues, rowNumber, kind);
    }
    if (kind == TWDBCheckKind::Delete || (kind == TWDBCheckKind::Update && !changed)) {
        return;
    }
    TWDBContainedIndexKeyValues& key = BuildKey(indexNo, values, 0);
    bool anyNull = false;
    bool allNull = true;
    for (int32_t c = 0; c < key.Count(); ++c) {
        anyNull = anyNull || key.Item(c)->IsNull();
        allNull = allNull && key.Item(c)->IsNull();
    }
    if (constraint.ConstraintType() == kConstraintPrimaryKey && anyNull) {
        ConstraintError(constraint, u"NULL values are not allowed in a primary key");
    }
    if (constraint.ConstraintType() == kConstraintUnique && allNull) {
        return;
    }
    if (FKeysDeferred) {
        // The indexes stay empty until they are built from all the rows, and that build finds
        // equal keys: a search here could find nothing.
        return;
    }
    if (FProbeKeys && !IsTextIndex(indexNo)) {
        // The descent that finds the key is kept for the key's insert; the key carries the
        // KeyRowID it is inserted with (the row's __RowID, 0 in a primary key).
        key.SetKeyRowID(RowKeyRowID(Table().Indexes().Items(indexNo), values));
        const auto probe = IndexNavigator(indexNo).ProbeInsert(key);
        key.SetKeyRowID(0);
        if (probe == TWDBIndexNavigator::TProbe::Present) {
            ConstraintError(constraint, FormatText(u"Duplicate key %s found", {KeyText(indexNo)}));
        }
        if (probe == TWDBIndexNavigator::TProbe::Absent) {
            return;
        }
    }
    if (KeyExists(indexNo, kind == TWDBCheckKind::Verify ? rowNumber : 0)) {
        ConstraintError(constraint, FormatText(u"Duplicate key %s found", {KeyText(indexNo)}));
    }
}

// ---- Whole table ----

bool TWDBBaseTableManager::CheckAllRows(TWDBCheckKind kind, std::u16string_view statusText,
                                        std::u16string_view rowErrorText) {
    if (Session() != nullptr) {
        Session()->StatusMessage(
            StatusText(kStatusStarted, status::kAltering, TWDBTableManager::Table().ObjectType,
                       Table().GetName(), statusText),
            false);
    }
    // The row is named by its primary key, or by its __RowID without one.
    int32_t primaryIndex = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(FIndexKeys.size()); ++i) {
        if (Table().Indexes().Items(i).Type() == kIndexPrimaryKey) {
            primaryIndex = i;
            break;
        }
    }
    return ForEachLiveRow(true, [&](int32_t number, TWDBRowValues& values) {
        try {
            CheckConstraints(values, nullptr, number, kind, true);
            ReleaseReferencedKeys();
        } catch (const EWDBException& e) {
            std::u16string row;
            if (primaryIndex >= 0) {
                BuildKey(primaryIndex, values, values.Item(0)->GetAsInteger());
                row = KeyText(primaryIndex);
            } else {
                row = values.Item(0)->GetAsString();
            }
            LogMessage(FormatText(rowErrorText, {row, e.ErrorText()}));
            throw;
        }
    });
}

bool TWDBBaseTableManager::EmptyTable(bool skipCheck) {
    if (!skipCheck &&
        !CheckAllRows(TWDBCheckKind::Delete, u"Checking constraints",
                      u"The empty could not complete due to an error with the row %s (%s)")) {
        return false;
    }
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->EmptyFile();
    }
    FRowNavigator->ClearRow();
    for (int32_t i = 0; i < static_cast<int32_t>(FIndexKeys.size()); ++i) {
        IndexNavigator(i).ClearRow();
    }
    WriteFileHeaders();
    return true;
}

int64_t TWDBBaseTableManager::GetPublishedUpdatesSize() const {
    const TWDBPublishedUpdatesManager* published = GetPublishedUpdatesManager();
    if (!TWDBTableManager::Table().Published || published == nullptr) {
        return 0;
    }
    // Formed in 64 bits: a product of two Integers may pass 2^31.
    return static_cast<int64_t>(published->GetBufferSize()) * published->GetBufferCount();
}

// ---- Row writes ----

template <typename F>
void TWDBBaseTableManager::HoldingReferencedKeys(F&& write) {
    try {
        write();
    } catch (...) {
        Undo([&] { ReleaseReferencedKeys(); });
        throw;
    }
    ReleaseReferencedKeys();
}

void TWDBBaseTableManager::RaiseReadOnly(std::u16string_view operation) const {
    RaiseWDBError(kErrorObjectReadOnly, texts::kObjectReadOnly,
                  {TWDBTableManager::Table().ObjectType, Table().GetName(), operation});
}

class TWDBBaseTableManager::TStoredCopy {
public:
    TStoredCopy(TWDBBaseTableManager& manager, int32_t rowNumber) : FManager(manager) {
        if (manager.FSpareStoredHeld) {
            FOwn = manager.NewRow();
            FValues = FOwn.Values.get();
        } else {
            if (!manager.FSpareStored.Values) {
                manager.FSpareStored = manager.NewRow();
            }
            FValues = manager.FSpareStored.Values.get();
            manager.FSpareStoredHeld = true;
            FSpare = true;
        }
        try {
            const TWDBRowsetRowValues& stored = manager.ReadStored(rowNumber);
            FValues->AssignRowValues(stored);
            // BLOB and CLOB chains carry their row's version: the copy reads them as that
            // row's (a text index's words of the old text, a published record's old values).
            if (FValues->Row() != nullptr && stored.Row() != nullptr) {
                FValues->Row()->SetVersion(stored.Row()->Version());
            }
        } catch (...) {
            Release();
            throw;
        }
    }
    ~TStoredCopy() { Release(); }
    TStoredCopy(const TStoredCopy&) = delete;
    TStoredCopy& operator=(const TStoredCopy&) = delete;

    TWDBRowValues& Values() const noexcept { return *FValues; }

private:
    void Release() noexcept {
        if (FSpare) {
            FManager.FSpareStoredHeld = false;
            FSpare = false;
        }
    }

    TWDBBaseTableManager& FManager;
    TWDBNewRow FOwn;
    TWDBRowsetRowValues* FValues = nullptr;
    bool FSpare = false;
};

TWDBRowsetRowValues& TWDBBaseTableManager::ReadStored(int32_t rowNumber) {
    if (!PositionOnStored(rowNumber)) {
        RaiseWDBError(kErrorRowDeleted, texts::kRowDeleted,
                      {TWDBTableManager::Table().ObjectType, Table().GetName()});
    }
    return FRowNavigator->CurrentValues();
}

bool TWDBBaseTableManager::ReadLiveRow(int32_t rowNumber, TWDBCursorRow& row, bool withValues) {
    if (rowNumber < 1 || rowNumber > GetRowsetManager()->GetBufferCount() ||
        !PositionOnStored(rowNumber)) {
        return false;
    }
    const TWDBRowsetRow& current = FRowNavigator->CurrentRow();
    row.RowNumber = rowNumber;
    row.Status = current.Status();
    row.Version = current.Version();
    row.UpdateCounter = current.UpdateCounter();
    row.Reserved = current.Reserved();
    if (withValues) {
        row.Values().AssignRowValues(FRowNavigator->CurrentValues());
    }
    return true;
}

bool TWDBBaseTableManager::PositionOnStored(int32_t rowNumber) {
    TWDBRowsetManager& rows = *GetRowsetManager();
    const TWDBRowsetRow& current = FRowNavigator->CurrentRow();
    // The navigator's row is a copy taken from the cache. Whoever moved the navigator since
    // this call set it has either left that row (another number) or copied it again under the
    // same stamp: the same bytes. A write, a rollback or a reload raises the stamp.
    if (FPositionedStamp == rows.ContentStamp() && current.Number() == rowNumber &&
        FRowNavigator->SetToRowResult() == 1) {
        return true;
    }
    FPositionedStamp = -1;
    bool restart = false;
    FRowNavigator->SetToRow(rowNumber, 1, restart);
    if (restart || FRowNavigator->SetToRowResult() != 1 || current.Number() != rowNumber ||
        current.Status() != kRowStatusLive) {
        return false;
    }
    FPositionedStamp = rows.ContentStamp();
    return true;
}

void TWDBBaseTableManager::AssignIdentityValues(TWDBRowValues& values) {
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (!column.Identity() || (column.GeneratedByDefault() && !values.Item(c)->IsNull())) {
            continue;
        }
        AssignNextIdentity(values, c);
    }
}

void TWDBBaseTableManager::AssignNextIdentity(TWDBRowValues& values, int32_t c) {
    TWDBRowsetManager& rows = *GetRowsetManager();
    // A counter past the Integer range would restart and hand out values already stored.
    const int64_t next = static_cast<int64_t>(rows.LastIdentityValues().at(c)) +
                         Table().Columns().Items(c).IdentityIncrement();
    if (next > INT32_MAX || next < INT32_MIN) {
        values.RowValue(c).RaiseRangeError(platform::text::U16(std::to_string(next)), true);
    }
    values.Item(c)->SetAsInteger(rows.NextIdentityValue(c));
}

void TWDBBaseTableManager::InsertRowData(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                                         int32_t& rowVersion, int32_t& rowIdentity) {
    if (Table().ReadOnly()) {
        RaiseReadOnly(u"INSERT");
    }
    DropStaleBulkShape();
    TWDBRowsetManager& rows = *GetRowsetManager();
    if (!keepRowID) {
        if (rows.LastRowID() == INT32_MAX) {
            values.RowValue(0).RaiseRangeError(u"2147483648", true);
        }
    }
    // A work copy takes the rows as they are: their identity, generated and default values
    // were computed when they were first written. A table that said it has none of them (nor a
    // constraint) is not searched for them.
    const bool asGiven = TWDBTableManager::Table().IsWorkingCopy || FPlainInserts;
    // The kinds of column with a value to compute or check, found in one walk of the columns
    // (once for a bulk insert): each step below walks them again only for a kind the table has.
    const TInsertShape shape = asGiven        ? TInsertShape{}
                               : FInsertShaped ? FInsertShape
                                               : InsertShape();
    const bool identities = shape.Identities;
    const bool generated = shape.Generated;
    const bool defaults = shape.Defaults;
    const bool notNull = shape.NotNull;
    const bool constraints = Table().Constraints().Count() != 0;
    // A work copy was not walked: its rows are checked as always.
    const bool checks = !FPlainInserts && (asGiven || notNull || constraints);
    if (identities) {
        AssignIdentityValues(values);
    }
    const bool logs = LogsUpdates();
    const bool marksRead = MarksRead(values, logs);
    if (!keepRowID) {
        const int32_t rowID = rows.NextRowID();
        if (!marksRead) {
            // The mark SetRowID adds would only be reset after the write, which reads none.
            values.StoreRowIDUnmarked(rowID);
        } else {
            // SetAsInteger's bytes and marks, written in place without its conversion dispatch.
            values.SetRowID(rowID);
        }
    }
    rowIdentity = rows.NextVersion();
    if (generated) {
        AssignGeneratedValues(values, false);
    }
    if (defaults) {
        ApplyDefaults(values);
    }
    // The key checks keep their descents for the inserts below; whatever is left kept (a
    // failed check or write) is dropped before the write returns, so that no page stays pinned
    // into a rollback.
    // (A row with neither checks nor keys of its own makes no descent to drop.)
    const bool probes = checks || (!FKeysDeferred && !FIndexKeys.empty());
    struct TDropProbes {
        TWDBBaseTableManager* M;
        bool Probes;
        ~TDropProbes() {
            if (Probes) {
                M->DropKeyProbes();
            }
        }
    } dropProbes{this, probes};
    if (checks) {
        FProbeKeys = true;
        CheckConstraints(values, nullptr, 0, TWDBCheckKind::Insert);
        FProbeKeys = false;
    }

    // The key rows locked for the foreign-key checks stay locked until the write is done (a
    // table without constraints locks none).
    const auto write = [&] {
        FRowNavigator->InsertRow(rowIdentity, values, rowNumber, rowVersion);
        const int32_t indexCount = FKeysDeferred ? 0 : static_cast<int32_t>(FIndexKeys.size());
        int32_t added = 0;
        try {
            for (; added < indexCount; ++added) {
                AddKeys(added, values, rowNumber);
            }
            if (probes) {
                DropKeyProbes();
            }
        } catch (...) {
            DropKeyProbes();
            // The failing index may hold some of the row's words.
            if (added < indexCount && IsTextIndex(added)) {
                DeleteKeys(added, values, true);
            }
            for (int32_t i = added - 1; i >= 0; --i) {
                DeleteKeys(i, values, true);
            }
            Undo([&] {
                int32_t counter = 0;
                FRowNavigator->DeleteRow(nullptr, rowNumber, counter);
            });
            throw;
        }
        if (logs) {
            BuildPublishedRecord(rowNumber, values, 0);
            AppendPublishedRecord();
        }
        ClearModifiedMarks(values, marksRead);
        WriteFileHeaders();
        if (FInTransaction) {
            KeepInsertedRowLocked(rowNumber);
        }
    };
    if (constraints) {
        HoldingReferencedKeys(write);
    } else {
        write();
    }
}

TWDBBaseTableManager::TInsertShape TWDBBaseTableManager::InsertShape() {
    TInsertShape shape;
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        const TWDBColumn& column = columns.Items(c);
        shape.Identities = shape.Identities || column.Identity();
        shape.Generated = shape.Generated || column.Generated();
        shape.Defaults = shape.Defaults || column.HasDefault();
        shape.NotNull = shape.NotNull || column.NotNull();
    }
    return shape;
}

bool TWDBBaseTableManager::BeginBulkInsert() {
    if (FInsertShaped || !IsOpen() || Table().Triggers().Count() != 0) {
        return false;
    }
    FInsertShape = InsertShape();
    FInsertShaped = true;
    return true;
}

bool TWDBBaseTableManager::MarksRead(const TWDBRowValues& values, bool logged) const {
    // The previous marks that SetModified(false) keeps are read only by AFTER triggers, and
    // the marks themselves by a published record: without either, and with no BLOB (whose
    // loaded stream a reset gives back) or computed value (whose result it drops), the marks
    // can simply be reset.
    const TWDBColumns& columns = values.Columns();
    return logged || FTable->Triggers().Count() != 0 || columns.HasBlobColumns() ||
           columns.HasComputedColumns();
}

void TWDBBaseTableManager::ClearModifiedMarks(TWDBRowValues& values, bool marksRead) {
    if (marksRead) {
        values.SetModified(false);
    } else {
        values.ResetStates();
    }
}

bool TWDBBaseTableManager::SkipInsertChecks() {
    TWDBColumns& columns = Table().Columns();
    bool plain = Table().Constraints().Count() == 0;
    for (int32_t c = 1; plain && c < columns.Count(); ++c) {
        const TWDBColumn& column = columns.Items(c);
        plain = !column.Identity() && !column.Generated() && !column.HasDefault() &&
                !column.NotNull();
    }
    FPlainInserts = plain;
    return plain;
}

bool TWDBBaseTableManager::InsertReadsMarks() const {
    return LogsUpdates() || FTable->Triggers().Count() != 0;
}

void TWDBBaseTableManager::DropKeyProbes() noexcept {
    FProbeKeys = false;
    for (auto& navigator : FIndexNavigators) {
        navigator->ReleaseLevels();
    }
}

void TWDBBaseTableManager::UpdateRowData(TWDBRowValues& values, int32_t rowNumber,
                                         int32_t& rowVersion) {
    if (Table().ReadOnly()) {
        RaiseReadOnly(u"UPDATE");
    }
    DropStaleBulkShape();
    // The stored row is copied for what compares the new values with it: the keys, the key
    // and foreign key checks and the published record. A bulk write that changes none of their
    // columns (and computes no generated value) only makes sure the row is still stored.
    const bool logs = LogsUpdates();
    const bool leavesKeys = !logs && UpdateLeavesKeyColumns(values);
    if (leavesKeys && FBulkShapeData.UpdateChecked.empty() && !FBulkShapeData.ForeignKeys &&
        !TWDBTableManager::Table().IsWorkingCopy) {
        // Nothing below would find work: no generated value, no constraint the update checks,
        // no key replaced or key row locked, no record. The row's NOT NULL columns are still
        // checked, then it is written.
        ReadStored(rowNumber);
        CheckNotNullColumns(values);
        FRowNavigator->UpdateRow(values, rowNumber, rowVersion);
        ClearModifiedMarks(values, MarksRead(values, false));
        WriteFileHeaders();
        return;
    }
    std::optional<TStoredCopy> stored;
    if (!leavesKeys) {
        stored.emplace(*this, rowNumber);
    } else {
        ReadStored(rowNumber);
    }
    TWDBRowValues* old = stored ? &stored->Values() : nullptr;
    AssignGeneratedValues(values, true);
    CheckConstraints(values, old, rowNumber, TWDBCheckKind::Update);

    // The key rows locked for the foreign-key checks stay locked until the write is done.
    HoldingReferencedKeys([&] {
        // The record names the stored key, so it is made before the row changes.
        if (logs) {
            BuildPublishedRecord(rowNumber, values, 1);
        }
        // Without the copy no key column changed: no key is replaced.
        const int32_t indexCount = old != nullptr ? static_cast<int32_t>(FIndexKeys.size()) : 0;
        std::vector<int32_t> replaced;
        try {
            for (int32_t i = 0; i < indexCount; ++i) {
                if (!KeyChanged(i, values, *old)) {
                    continue;
                }
                ReplaceKeys(i, *old, values, rowNumber);
                replaced.push_back(i);
            }
            FRowNavigator->UpdateRow(values, rowNumber, rowVersion);
        } catch (...) {
            for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
                Undo([&] { ReplaceKeys(*it, values, *old, rowNumber); });
            }
            throw;
        }
        if (logs) {
            AppendPublishedRecord();
        }
        ClearModifiedMarks(values, MarksRead(values, logs));
        WriteFileHeaders();
    });
}

bool TWDBBaseTableManager::UpdateLeavesKeyColumns(const TWDBRowValues& values) const {
    const TBulkShape& shape = FBulkShapeData;
    if (!FBulkShape || shape.Generated || shape.UpdateReadsStored ||
        shape.KeyColumns.size() != FIndexKeys.size() ||
        shape.Constraints.size() != static_cast<size_t>(FTable->Constraints().Count())) {
        return false;
    }
    for (const int32_t column : shape.ComparedColumns) {
        if (values.RowValue(column).Modified()) {
            return false;
        }
    }
    return true;
}

void TWDBBaseTableManager::DeleteRowData(int32_t rowNumber, int32_t& rowVersion) {
    if (Table().ReadOnly()) {
        RaiseReadOnly(u"DELETE");
    }
    DropStaleBulkShape();
    const TStoredCopy stored(*this, rowNumber);
    TWDBRowValues& old = stored.Values();
    CheckConstraints(old, &old, rowNumber, TWDBCheckKind::Delete);
    HoldingReferencedKeys([&] {
        const bool logs = LogsUpdates();
        if (logs) {
            BuildPublishedRecord(rowNumber, old, 2);
        }
        WriteDeletion(old, rowNumber, rowVersion, logs);
    });
}

void TWDBBaseTableManager::WriteDeletion(TWDBRowValues& old, int32_t rowNumber,
                                         int32_t& rowVersion, bool logged) {
    const int32_t indexCount = static_cast<int32_t>(FIndexKeys.size());
    const bool deferring = DefersKeyRemovals();
    // Entries left waiting go before a deletion that may be looked at in between.
    if (!deferring) {
        RemovePendingKeys();
    }
    const auto waits = [&](int32_t indexNo) {
        return deferring && FBulkShapeData.Deferrable[static_cast<size_t>(indexNo)] != 0;
    };
    int32_t deleted = 0;
    try {
        for (; deleted < indexCount; ++deleted) {
            if (!waits(deleted)) {
                DeleteKeys(deleted, old, false);
            }
        }
        FRowNavigator->DeleteRow(nullptr, rowNumber, rowVersion);
    } catch (...) {
        for (int32_t i = deleted - 1; i >= 0; --i) {
            if (!waits(i)) {
                Undo([&] { AddKeys(i, old, rowNumber); });
            }
        }
        throw;
    }
    if (deferring) {
        for (int32_t i = 0; i < indexCount; ++i) {
            if (waits(i)) {
                PendKey(i, old);
            }
        }
        if (FPendingKeyCount >= kPendingKeysMost) {
            RemovePendingKeys();
        }
    }
    if (logged) {
        AppendPublishedRecord();
    }
    WriteFileHeaders();
}

bool TWDBBaseTableManager::DefersKeyRemovals() const noexcept {
    // A trigger's statement may read the table's index between two rows.
    return FKeyRemovalsDeferred && FBulkShape && !FBulkShapeWatched && FInTransaction &&
           (FTable->StateFlags() & kOwnTransactionBit) != 0 &&
           FBulkShapeData.Deferrable.size() == FIndexKeys.size();
}

void TWDBBaseTableManager::PendKey(int32_t indexNo, const TWDBRowValues& old) {
    const auto slot = static_cast<size_t>(indexNo);
    const TWDBValue* value = old.Item(FBulkShapeData.KeyColumns[slot][0]);
    // A value of another type than the key column's is converted as the key takes it.
    if (value->DataType() != FIndexKeys[slot]->Item(0)->DataType()) {
        value = BuildKey(indexNo, old, 0).Item(0);
    }
    TPendingKey key{0, value->IsNull()};
    if (!key.Null) {
        IntegralKeyNumber(*value, key.Number);
    }
    if (FPendingKeys.size() < FIndexKeys.size()) {
        FPendingKeys.resize(FIndexKeys.size());
    }
    FPendingKeys[slot].push_back(key);
    ++FPendingKeyCount;
}

void TWDBBaseTableManager::RemovePendingKeys() {
    if (FPendingKeyCount == 0) {
        return;
    }
    struct TDrop {
        TWDBBaseTableManager* M;
        ~TDrop() { M->DropPendingKeys(); }
    } drop{this};
    for (size_t slot = 0; slot < FPendingKeys.size() && slot < FIndexKeys.size(); ++slot) {
        std::vector<TPendingKey>& keys = FPendingKeys[slot];
        if (keys.empty()) {
            continue;
        }
        TWDBContainedIndexKeyValues& key = *FIndexKeys[slot];
        // In the index's order (NULL first, then numbers, the other way round in a descending
        // column), so that each leaf is met once; a bulk DELETE in row order mostly has it.
        const bool descending = key.KeyColumns()[0].Descending;
        const auto before = [descending](const TPendingKey& a, const TPendingKey& b) {
            const int result =
                a.Null || b.Null ? (a.Null == b.Null ? 0 : (a.Null ? -1 : 1))
                                 : (a.Number < b.Number ? -1 : (a.Number > b.Number ? 1 : 0));
            return descending ? result > 0 : result < 0;
        };
        if (!std::is_sorted(keys.begin(), keys.end(), before)) {
            std::sort(keys.begin(), keys.end(), before);
        }
        IndexNavigator(static_cast<int32_t>(slot))
            .DeleteKeys(static_cast<int32_t>(keys.size()),
                        [&keys, &key](int32_t i) -> const TWDBKeyValues& {
                            const TPendingKey& pending = keys[static_cast<size_t>(i)];
                            TWDBValue& value = *key.Item(0);
                            if (pending.Null) {
                                value.SetNull(true);
                            } else {
                                value.SetNullFlag(false);
                                SetIntegralKeyNumber(value, pending.Number);
                            }
                            key.SetKeyRowID(0);
                            return key;
                        });
        keys.clear();
    }
}

void TWDBBaseTableManager::DropPendingKeys() noexcept {
    for (auto& keys : FPendingKeys) {
        keys.clear();
    }
    FPendingKeyCount = 0;
}

void TWDBBaseTableManager::CheckNotNullColumns(TWDBRowValues& values) const {
    TWDBColumns& columns = Table().Columns();
    if (FBulkShape) {
        for (const int32_t c : FBulkShapeData.NotNull) {
            if (values.Item(c)->IsNull()) {
                NotNullError(columns.Items(c));
            }
        }
        return;
    }
    for (int32_t c = 1; c < columns.Count(); ++c) {
        if (columns.Items(c).NotNull() && values.Item(c)->IsNull()) {
            NotNullError(columns.Items(c));
        }
    }
}

bool TWDBBaseTableManager::DefersSelfReference(TWDBConstraint& constraint) {
    // In a work copy a row may refer to a row of its own table not copied yet: such keys are
    // checked in a pass over the whole copy afterwards.
    if (constraint.ConstraintType() == kConstraintForeignKey &&
        TWDBTableManager::Table().IsWorkingCopy && &constraint.GetTargetTable() == &Table()) {
        FDeferredForeignKeys = true;
        return true;
    }
    return false;
}

void TWDBBaseTableManager::CheckConstraint(TWDBConstraint& constraint, TWDBRowValues& values,
                                           TWDBRowValues* oldValues, int32_t rowNumber,
                                           TWDBCheckKind kind) {
    try {
        if (constraint.IsKey()) {
            CheckKeyConstraint(constraint, values, oldValues, rowNumber, kind);
        } else if (constraint.ConstraintType() == kConstraintForeignKey) {
            CheckForeignKey(constraint, values, oldValues, kind);
        } else if (constraint.ConstraintType() == kConstraintCheck) {
            CheckCondition(constraint, values);
        }
    } catch (...) {
        Undo([&] { ReleaseReferencedKeys(); });
        throw;
    }
}

}  // namespace wrendb
