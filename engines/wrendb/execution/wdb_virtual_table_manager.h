#pragma once
// `TWDBVirtualTableManager`: the base of the managers of what reads and writes like a table:
// base tables (`TWDBBaseTableManager`) and views (`TWDBViewManager`). It carries the row
// operations every INSERT, UPDATE and DELETE of a row goes through, and the checks they start
// with: the read-only check (403; system tables, which the engine fills itself, pass) and the
// privilege check of the current user on this table or view (503). The physical operations
// (row writes, row locks, the table's own transaction) are the subclasses': a base table
// stores rows in its files, a view hands each one to the manager of the table behind it.
//
// Here the row operations run no triggers: a base table's manager replaces them with the ones
// that fire its BEFORE, AFTER and ERROR triggers around the write.
//
// The table and the database are not owned. One session thread at a time.

#include <cstdint>
#include <string_view>

#include "engines/wrendb/execution/wdb_schema_object_manager.h"

namespace wrendb {

// The session's record-lock protocol under which a row is locked only when it is written.
constexpr uint8_t kLockProtocolOptimistic = 1;

class TWDBHandleObject;
class TWDBRowValues;
class TWDBVirtualTable;

class TWDBVirtualTableManager : public TWDBSchemaObjectManager {
public:
    TWDBVirtualTableManager(TWDBExecutionDatabase* database, TWDBVirtualTable& table);

    TWDBVirtualTable& VirtualTable() const noexcept { return *FVirtualTable; }

    // ---- Checks ----
    // 403 "... is read-only ..." when the table or view is read-only and not a system table.
    void CheckNotReadOnly(std::u16string_view operation) const;
    [[noreturn]] virtual void RaiseReadOnly(std::u16string_view operation) const;
    // 503 unless the session's current user holds privilege number (1 INSERT, 2 UPDATE,
    // 3 DELETE) on this table or view; nothing without a session.
    virtual void CheckRowPrivilege(int32_t number, std::u16string_view operation);

    // ---- Row operations (cursors and statements) ----
    // Read-only and privilege checks, then the write. InsertRow answers true when a row was
    // written; UpdateRow answers false at once when no value was assigned.
    virtual bool InsertRow(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                           int32_t& rowVersion, int32_t& rowIdentity);
    // The row is locked for cursor under the optimistic protocol (and given back after);
    // under the pessimistic one the cursor holds it and only its state is checked.
    virtual bool UpdateRow(TWDBHandleObject* cursor, TWDBRowValues& values, int32_t& rowVersion,
                           int32_t rowIdentity, int32_t rowNumber);
    // The row is locked for cursor (when it does not hold it already) and given back after.
    virtual bool DeleteRow(TWDBHandleObject* cursor, int32_t& rowVersion, int32_t rowIdentity,
                           int32_t rowNumber);

    // ---- Physical operations ----
    virtual void InsertRowData(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                               int32_t& rowVersion, int32_t& rowIdentity) = 0;
    virtual void UpdateRowData(TWDBRowValues& values, int32_t rowNumber, int32_t& rowVersion) = 0;
    virtual void DeleteRowData(int32_t rowNumber, int32_t& rowVersion) = 0;
    virtual bool LockRow(TWDBHandleObject* owner, int32_t rowNumber, bool keep, bool checkVersion,
                         bool skipVersion, int32_t expectedVersion, int32_t expectedIdentity) = 0;
    virtual void CheckRowCurrent(int32_t rowNumber, int32_t expectedIdentity, bool checkVersion,
                                 bool skipVersion, int32_t expectedVersion) = 0;
    virtual bool UnlockRow(int32_t rowNumber) = 0;
    virtual void StartTableTransaction() = 0;
    virtual void FlushTableTransaction() = 0;
    virtual void CommitTableTransaction() = 0;
    virtual void RollbackTableTransaction() = 0;
    // Answers true here (nothing to empty).
    virtual bool EmptyTable(bool skipCheck);

protected:
    // Whether rows are locked under the optimistic protocol (the session's setting; true
    // without a session).
    virtual bool OptimisticLocking() const;
    // Runs operation (answering bool), then gives the row lock back when locked, also when
    // operation fails (its error is the one reported); answers operation's answer.
    template <typename F>
    bool Unlocking(bool locked, int32_t rowNumber, F operation) {
        bool result = false;
        try {
            result = operation();
        } catch (...) {
            if (locked) {
                try {
                    UnlockRow(rowNumber);
                } catch (...) {
                }
            }
            throw;
        }
        if (locked) {
            UnlockRow(rowNumber);
        }
        return result;
    }

private:
    TWDBVirtualTable* FVirtualTable;
};

}  // namespace wrendb
