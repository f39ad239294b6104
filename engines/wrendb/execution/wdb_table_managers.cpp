#include "engines/wrendb/execution/wdb_table_managers.h"

#include <algorithm>
#include <exception>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"

namespace wrendb {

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

void TWDBTableManagers::Add(TWDBBaseTableManager& manager) {
    if (std::find(FItems.begin(), FItems.end(), &manager) == FItems.end()) {
        FItems.push_back(&manager);
        FAllManagersKnown = false;
    }
}

void TWDBTableManagers::Remove(TWDBBaseTableManager& manager) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), &manager), FItems.end());
    FAllManagersKnown = false;
}

// A manager registers and leaves the handle registry through the base list (GetManager,
// FreeManager, Clear) and through the subclasses' CreateManager, none of which this list sees;
// so the kept list is checked against the registry itself: the same object under every handle
// the rebuild found and no other handle in use. Pointers are only compared, never followed: an
// object freed and another made at its address would have to be registered under the same
// handle, and every manager this list makes is a base table manager, so the list would read
// the same.
bool TWDBTableManagers::AllManagersCurrent() noexcept {
    if (!FAllManagersKnown) {
        return false;
    }
    const TWDBHandleObjects& registry = Managers();
    int32_t last = 0;
    for (const auto& [handle, object] : FAllRegistered) {
        for (int32_t n = last + 1; n < handle; ++n) {
            if (registry.IsAssigned(n)) {
                return false;
            }
        }
        if (registry.Find(handle) != object) {
            return false;
        }
        last = handle;
    }
    TWDBHandleObject* next = nullptr;
    return !registry.FindNext(last, next);
}

const std::vector<TWDBBaseTableManager*>& TWDBTableManagers::AllManagers() {
    if (AllManagersCurrent()) {
        return FAllManagers;
    }
    FAllManagersKnown = false;
    FAllManagers.clear();
    FAllRegistered.clear();
    const TWDBHandleObjects& registry = Managers();
    int32_t position = 0;
    TWDBHandleObject* object = nullptr;
    while (registry.FindNext(position, object)) {
        FAllRegistered.emplace_back(position, object);
        if (auto* table = dynamic_cast<TWDBBaseTableManager*>(object)) {
            FAllManagers.push_back(table);
        }
    }
    for (TWDBBaseTableManager* item : FItems) {
        if (std::find(FAllManagers.begin(), FAllManagers.end(), item) == FAllManagers.end()) {
            FAllManagers.push_back(item);
        }
    }
    FAllManagersKnown = true;
    return FAllManagers;
}

// A copy of AllManagers to walk while the managers' calls may open, close or free managers
// (and so change the kept list). It borrows the list's spare storage and gives it back; a walk
// nested in another makes its own.
class TWDBTableManagers::TManagersSnapshot {
public:
    explicit TManagersSnapshot(TWDBTableManagers& owner)
        : FOwner(owner), FItems(std::move(owner.FSpareSnapshot)) {
        const std::vector<TWDBBaseTableManager*>& all = owner.AllManagers();
        FItems.assign(all.begin(), all.end());
    }
    ~TManagersSnapshot() { FOwner.FSpareSnapshot = std::move(FItems); }
    TManagersSnapshot(const TManagersSnapshot&) = delete;
    TManagersSnapshot& operator=(const TManagersSnapshot&) = delete;

    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }

private:
    TWDBTableManagers& FOwner;
    std::vector<TWDBBaseTableManager*> FItems;
};

void TWDBTableManagers::StartTransaction(const std::vector<TWDBBaseTable*>& tables) {
    const TManagersSnapshot managers(*this);
    FTransactionTables = tables;
    if (FTransactionTables.empty()) {
        for (TWDBBaseTableManager* manager : managers) {
            FTransactionTables.push_back(manager->BaseTable());
        }
    }
    for (TWDBBaseTable* table : FTransactionTables) {
        table->SetStateFlag(TWDBBaseTableManager::kInTransactionBit);
    }
    try {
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

void TWDBTableManagers::LeaveTransaction(const TWDBBaseTable& table) noexcept {
    std::erase(FTransactionTables, &table);
}

void TWDBTableManagers::EndTransaction(void (TWDBBaseTableManager::*end)()) {
    std::exception_ptr first;
    // Kept trigger statements hold their tables no longer than the transaction.
    for (TWDBBaseTableManager* manager : TManagersSnapshot(*this)) {
        manager->ReleaseTriggerStatements();
    }
    for (TWDBBaseTableManager* manager : TManagersSnapshot(*this)) {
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
    CloseUnused();
    if (first) {
        std::rethrow_exception(first);
    }
}

TWDBBaseTableManager& TWDBTableManagers::OpenTable(TWDBBaseTable& table, int32_t lockType) {
    return static_cast<TWDBBaseTableManager&>(OpenManager(table, lockType));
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
    manager->SetTableManagers(this);
    return manager;
}

}  // namespace wrendb
