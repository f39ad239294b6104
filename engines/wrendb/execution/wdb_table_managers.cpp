/*
 * Keeps track of the table managers of a session and takes them through a transaction together.
 * Managers come from two places: those the base class opens and counts, and those registered in
 * FItems, which are held as plain pointers and not owned. Starting a transaction flags its tables
 * and then joins the managers, while commit and rollback share one ending that clears the flags
 * and closes what is unused.
 */
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/execution/wdb_undo.h"

#include <algorithm>
#include <exception>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"

namespace wrendb {

// An open manager from the base class wins over a registered one. Registered managers are matched
// by the address of their definition, so a copy of the same table is not found.
TWDBBaseTableManager* TWDBTableManagers::Find(const TWDBBaseTable& table) const {
    if (auto* owned = dynamic_cast<TWDBBaseTableManager*>(FindManager(table))) {
        if (owned->IsOpen()) {
            return owned;
        }
    }
    for (TWDBBaseTableManager* manager : FItems) {
        if (manager->BaseTable() == &table) {
            return manager;
        }
    }
    return nullptr;
}

// Adding a manager twice has no effect. The pointer is not owned, so Remove must be called before
// the manager is destroyed.
void TWDBTableManagers::Add(TWDBBaseTableManager& manager) {
    if (std::find(FItems.begin(), FItems.end(), &manager) == FItems.end()) {
        FItems.push_back(&manager);
    }
}

void TWDBTableManagers::Remove(TWDBBaseTableManager& manager) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), &manager), FItems.end());
}

// Returns a snapshot without duplicates, so callers can loop over it while the underlying lists
// change.
std::vector<TWDBBaseTableManager*> TWDBTableManagers::AllManagers() const {
    std::vector<TWDBBaseTableManager*> managers;
    int32_t position = 0;
    TWDBSchemaObjectManager* manager = nullptr;
    while (Next(position, manager)) {
        if (auto* table = dynamic_cast<TWDBBaseTableManager*>(manager)) {
            managers.push_back(table);
        }
    }
    for (TWDBBaseTableManager* item : FItems) {
        if (std::find(managers.begin(), managers.end(), item) == managers.end()) {
            managers.push_back(item);
        }
    }
    return managers;
}

void TWDBTableManagers::StartTransaction(const std::vector<TWDBBaseTable*>& tables) {
    const std::vector<TWDBBaseTableManager*> managers = AllManagers();
    FTransactionTables = tables;
    // An empty list means every table that has a manager now. Named tables limit the flags only,
    // as all managers join below either way.
    if (FTransactionTables.empty()) {
        for (TWDBBaseTableManager* manager : managers) {
            FTransactionTables.push_back(manager->BaseTable());
        }
    }
    for (TWDBBaseTable* table : FTransactionTables) {
        table->SetStateFlag(TWDBBaseTableManager::kInTransactionBit);
    }
    try {
        // If the third of five managers fails to join, the rollback is called on all five, and the
        // flags set above are cleared with it.
        for (TWDBBaseTableManager* manager : managers) {
            manager->JoinTransaction(true);
        }
    } catch (...) {
        EndTransaction(&TWDBBaseTableManager::RollbackJoinedTransaction);
        throw;
    }
}

void TWDBTableManagers::CommitTransaction() {
    EndTransaction(&TWDBBaseTableManager::CommitJoinedTransaction);
}

void TWDBTableManagers::RollbackTransaction() {
    EndTransaction(&TWDBBaseTableManager::RollbackJoinedTransaction);
}

// Takes the table out of the list so that the end of the transaction no longer touches it. Its
// flag is left as it is.
void TWDBTableManagers::LeaveTransaction(const TWDBBaseTable& table) noexcept {
    std::erase(FTransactionTables, &table);
}

void TWDBTableManagers::EndTransaction(void (TWDBBaseTableManager::*end)()) {
    std::exception_ptr first;
    // Kept trigger statements hold their tables no longer than the transaction.
    for (TWDBBaseTableManager* manager : AllManagers()) {
        manager->ReleaseTriggerStatements();
    }
    // One manager's failure must not keep the others from ending. The first error is kept and
    // thrown after the cleanup, and later ones are dropped. The managers are listed afresh, after
    // the trigger statements have been released.
    for (TWDBBaseTableManager* manager : AllManagers()) {
        try {
            (manager->*end)();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    for (TWDBBaseTable* table : FTransactionTables) {
        table->ClearStateFlag(TWDBBaseTableManager::kInTransactionBit);
    }
    FTransactionTables.clear();
    // Comes after every manager has ended, since a manager closed earlier could not finish its
    // part.
    CloseUnused();
    if (first) {
        std::rethrow_exception(first);
    }
}

TWDBBaseTableManager& TWDBTableManagers::OpenTable(TWDBBaseTable& table, int32_t lockType) {
    // The cast relies on CreateManager, which makes no other kind of manager.
    auto& manager = static_cast<TWDBBaseTableManager&>(OpenManager(table, lockType));
    if (!manager.IsOpen()) {
        // Still counted open while its files were closed under it (publishing closes them and
        // expects the table closed and held exclusively): the use is given back and the
        // caller told, instead of a cursor over files that are not there.
        Undo([&] { manager.Close(false, true, true); });
        RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen,
                      {table.GetObjectType(), table.GetName(), u"OPEN TABLE"});
    }
    return manager;
}

std::unique_ptr<TWDBSchemaObjectManager> TWDBTableManagers::CreateManager(
    TWDBPrivilegedConfigObject& object) {
    TWDBExecutionDatabase* database = Database();
    auto* table = dynamic_cast<TWDBBaseTable*>(&object);
    if (database == nullptr || table == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {object.GetObjectType(), object.GetName(), u"No table manager"});
    }
    auto manager = std::make_unique<TWDBBaseTableManager>(
        database->Engine(), &database->Session(), database->FileManager(),
        database->StorageDatabase(), *table, database);
    // Tells the manager which set it belongs to before anyone can use it. Ownership passes to the
    // caller.
    manager->SetTableManagers(this);
    return manager;
}

}  // namespace wrendb
