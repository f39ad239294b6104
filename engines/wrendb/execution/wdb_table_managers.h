#pragma once
// `TWDBTableManagers`: the base-table managers of one session's database. Managers made through
// the list (GetManager, OpenManager) are owned by it; a manager opened on its own registers
// itself while open (Add/Remove, not owned). Either way Find answers the manager by which
// foreign-key checks reach a related table.
//
// One session thread at a time.

#include <memory>
#include <vector>

#include "engines/wrendb/execution/wdb_schema_object_manager.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBBaseTableManager;

class TWDBTableManagers : public TWDBSchemaObjectManagers {
public:
    // Without a database the list cannot create managers (only registers them).
    explicit TWDBTableManagers(TWDBExecutionDatabase* database = nullptr)
        : TWDBSchemaObjectManagers(database) {}
    // Frees the list's managers while the open list they leave on closing still exists.
    ~TWDBTableManagers() override { Clear(); }

    // The open manager of table; null when the table has none.
    TWDBBaseTableManager* Find(const TWDBBaseTable& table) const;
    void Add(TWDBBaseTableManager& manager);
    void Remove(TWDBBaseTableManager& manager);
    // The table's manager, opened with the lock type (0 none, 1 shared, 2 exclusive).
    TWDBBaseTableManager& OpenTable(TWDBBaseTable& table, int32_t lockType);

    // The database transaction over tables (every table with a manager here when empty): their
    // in-transaction bit is set and every open manager joins, in registry order; a failure
    // rolls back those that joined and clears the bits.
    void StartTransaction(const std::vector<TWDBBaseTable*>& tables);
    // Every manager commits (rolls back) its part, the bits are cleared and unused managers
    // are closed.
    void CommitTransaction();
    void RollbackTransaction();
    // A table dropped while the transaction runs leaves it: its end no longer reaches the
    // freed table.
    void LeaveTransaction(const TWDBBaseTable& table) noexcept;

protected:
    // A manager over the database's files of the table.
    std::unique_ptr<TWDBSchemaObjectManager> CreateManager(
        TWDBPrivilegedConfigObject& object) override;

private:
    // Every manager known here: the list's own, then those registered while open.
    std::vector<TWDBBaseTableManager*> AllManagers() const;
    // Runs end on every manager, then clears the bits; the first error propagates after all
    // ran.
    void EndTransaction(void (TWDBBaseTableManager::*end)());

    std::vector<TWDBBaseTableManager*> FItems;
    // The tables of the running database transaction.
    std::vector<TWDBBaseTable*> FTransactionTables;
};

}  // namespace wrendb
