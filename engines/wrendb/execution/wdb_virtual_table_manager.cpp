/*
 * Carries out row inserts, updates and deletes as a fixed sequence around the subclass's physical
 * operations. The read-only check comes first, then the privilege check, then any row lock or
 * state check, and last the write. Unlocking wraps the write so that a lock taken here is given
 * back whether it succeeds or throws.
 */
#include "engines/wrendb/execution/wdb_virtual_table_manager.h"

#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb {

TWDBVirtualTableManager::TWDBVirtualTableManager(TWDBExecutionDatabase* database,
                                                 TWDBVirtualTable& table)
    : TWDBSchemaObjectManager(database, table), FVirtualTable(&table) {
    // The cast gives null for a view, so only a base table becomes the context's current table.
    ObjectContext().CurrentTable = dynamic_cast<TWDBBaseTable*>(&table);
}

void TWDBVirtualTableManager::CheckNotReadOnly(std::u16string_view operation) const {
    if (FVirtualTable->ReadOnly() && !FVirtualTable->System()) {
        RaiseReadOnly(operation);
    }
}

void TWDBVirtualTableManager::RaiseReadOnly(std::u16string_view operation) const {
    RaiseWDBError(kErrorObjectReadOnly, texts::kObjectReadOnly,
                  {FVirtualTable->GetObjectType(), FVirtualTable->GetName(), operation});
}

void TWDBVirtualTableManager::CheckRowPrivilege(int32_t number, std::u16string_view operation) {
    if (TWDBExecutionSession* session = SessionManager()) {
        session->CheckPrivilege(*FVirtualTable, number, operation);
    }
}

// Without a session the answer is true, so UpdateRow takes the row lock itself rather than relying
// on a cursor to hold it.
bool TWDBVirtualTableManager::OptimisticLocking() const {
    const TWDBExecutionSession* session = SessionManager();
    return session == nullptr || session->RecordLockProtocol == kLockProtocolOptimistic;
}

bool TWDBVirtualTableManager::InsertRow(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                                        int32_t& rowVersion, int32_t& rowIdentity) {
    CheckNotReadOnly(u"INSERT");
    CheckRowPrivilege(kPrivilegeInsert, u"INSERT");
    InsertRowData(values, rowNumber, keepRowID, rowVersion, rowIdentity);
    // Reached only after a successful write; failures leave as exceptions.
    return true;
}

bool TWDBVirtualTableManager::UpdateRow(TWDBHandleObject* cursor, TWDBRowValues& values,
                                        int32_t& rowVersion, int32_t rowIdentity,
                                        int32_t rowNumber) {
    CheckNotReadOnly(u"UPDATE");
    CheckRowPrivilege(kPrivilegeUpdate, u"UPDATE");
    // Tested after the checks, so an update that assigns nothing still fails on a read-only table
    // or a missing privilege, but takes no lock.
    if (!values.RowModified()) {
        return false;
    }
    bool locked = false;
    if (OptimisticLocking()) {
        // Asks for the version check: if the cursor read version 5, rowVersion passes 5 as the
        // expected version. The pessimistic branch passes checkVersion false and leaves locked
        // false, so Unlocking does not release the lock the cursor holds.
        locked = LockRow(cursor, rowNumber, true, true, false, rowVersion, rowIdentity);
    } else {
        CheckRowCurrent(rowNumber, rowIdentity, false, false, rowVersion);
    }
    return Unlocking(locked, rowNumber, [&] {
        UpdateRowData(values, rowNumber, rowVersion);
        return true;
    });
}

bool TWDBVirtualTableManager::DeleteRow(TWDBHandleObject* cursor, int32_t& rowVersion,
                                        int32_t rowIdentity, int32_t rowNumber) {
    CheckNotReadOnly(u"DELETE");
    CheckRowPrivilege(kPrivilegeDelete, u"DELETE");
    // Locks under either protocol, and without the version check that an optimistic update asks
    // for. If LockRow answers false, nothing is released afterwards.
    const bool locked = LockRow(cursor, rowNumber, true, false, false, rowVersion, rowIdentity);
    return Unlocking(locked, rowNumber, [&] {
        DeleteRowData(rowNumber, rowVersion);
        return true;
    });
}

// The argument has no effect here; the view manager overrides this to forward the call.
bool TWDBVirtualTableManager::EmptyTable(bool /*skipCheck*/) { return true; }

}  // namespace wrendb
