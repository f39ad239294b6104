#include "engines/wrendb/execution/wdb_catalog_definitions.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
#include "engines/wrendb/execution/wdb_table_definition_operations.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// The run-time managers of an object's kind (null: the database keeps none).
TWDBSchemaObjectManagers* ManagersOf(TWDBExecutionDatabase& database, TWDBConfigObject& object) {
    if (dynamic_cast<TWDBView*>(&object) != nullptr) {
        return database.ViewManagers();
    }
    if (dynamic_cast<TWDBRoutine*>(&object) != nullptr) {
        return database.RoutineManagers();
    }
    if (dynamic_cast<TWDBBaseTable*>(&object) != nullptr) {
        return &database.TableManagers();
    }
    return nullptr;
}

}  // namespace

// The exclusive object lock of a view, routine or table while a definition statement changes
// it (or a trigger of it): no other session uses the object meanwhile. Released on every path;
// a manager made only to hold the lock, or left unused, is freed with it, so that the next use
// opens the object as the catalog then defines it.
class TWDBCatalogDefinitions::TObjectLock {
public:
    TObjectLock(TWDBExecutionDatabase& database, TWDBConfigObject& object)
        : FList(ManagersOf(database, object)),
          FObject(dynamic_cast<TWDBPrivilegedConfigObject*>(&object)) {
        // A view stored before views were numbered has no lock area of its own.
        auto* table = dynamic_cast<TWDBVirtualTable*>(&object);
        if (FList == nullptr || FObject == nullptr ||
            (table != nullptr && table->TableNumber() <= 0)) {
            FObject = nullptr;
            return;
        }
        FTaken = FList->GetManager(*FObject).Lock(kLockTypeExclusive);
    }
    ~TObjectLock() { Release(); }
    TObjectLock(const TObjectLock&) = delete;
    TObjectLock& operator=(const TObjectLock&) = delete;

    void Release() noexcept {
        if (FObject == nullptr) {
            return;
        }
        try {
            TWDBSchemaObjectManager* manager = FList->FindManager(*FObject);
            if (manager != nullptr && FTaken) {
                manager->Unlock(kLockTypeExclusive);
            }
            if (manager != nullptr && manager->UseCount() == 0) {
                FList->FreeManager(*FObject);
            }
        } catch (...) {
            // The statement's own outcome is the one reported.
        }
        FObject = nullptr;
    }

private:
    TWDBSchemaObjectManagers* FList;
    TWDBPrivilegedConfigObject* FObject;
    bool FTaken = false;
};

// What one CREATE or ALTER holds between its steps.
struct TWDBCatalogDefinitions::TPending {
    // The object (or the trigger's table) held exclusively until End or Cancel; released
    // last when the pending state goes, after an object never added is freed.
    std::unique_ptr<TObjectLock> Lock;
    // An index: the working copy of its table that takes the change, and the table (the copy
    // outlives an index created in it).
    std::unique_ptr<TWDBBaseTable> Copy;
    TWDBBaseTable* Table = nullptr;
    TWDBConfigObjects* Collection = nullptr;
    std::unique_ptr<TWDBConfigObject> Created;  // CREATE: the object until it is added
    TWDBConfigObject* Object = nullptr;
    int32_t Position = -1;                      // a trigger's place (AT)
};

TWDBCatalogDefinitions::TWDBCatalogDefinitions(TWDBExecutionDatabase& database)
    : FDatabase(&database) {}

TWDBCatalogDefinitions::~TWDBCatalogDefinitions() {
    if (FPending) {
        FPending.reset();
        Cancel();
    }
}

TWDBSchema& TWDBCatalogDefinitions::Schema() const {
    return FDatabase->Catalog().DefaultSchema();
}

TWDBBaseTable& TWDBCatalogDefinitions::Table(std::u16string_view name) const {
    return *FDatabase->Catalog().FindTable(Schema(), name, true, true,
                                           FDatabase->Session().LookupUser());
}

TWDBBaseTable& TWDBCatalogDefinitions::StoredTable(std::u16string_view name) const {
    return *FDatabase->Catalog().FindTable(Schema(), name, false, true,
                                           FDatabase->Session().LookupUser());
}

TWDBConfigObject& TWDBCatalogDefinitions::Named(TWDBConfigObjects& collection,
                                                std::u16string_view name) const {
    if (auto* privileged = dynamic_cast<TWDBPrivilegedConfigObjects*>(&collection)) {
        return *privileged->FindByNameForUser(name, FDatabase->Session().LookupUser(), true);
    }
    return *collection.FindByName(name, true);
}

void TWDBCatalogDefinitions::Begin() {
    FDatabase->CatalogManager().BeginUpdate();
}

void TWDBCatalogDefinitions::End() {
    FDatabase->Catalog().SetModified(true);
    FDatabase->CatalogManager().EndUpdate();
}

void TWDBCatalogDefinitions::Cancel() noexcept {
    try {
        FDatabase->CatalogManager().CancelUpdate();
    } catch (...) {
        // The statement's own error is the one reported.
    }
}

void CheckDatabasePrivilege(TWDBExecutionDatabase& database, int32_t privilege,
                            std::u16string_view operation) {
    TWDBExecutionSession& session = database.Session();
    auto* entry = static_cast<TWDBPrivilegedConfigObject*>(
        session.Config().Databases().FindByName(database.StorageDatabase().Name, false));
    if (entry != nullptr) {
        session.CheckPrivilege(*entry, privilege, operation);
    }
}

void TWDBCatalogDefinitions::CheckCreate(std::u16string_view operation) {
    CheckDatabasePrivilege(*FDatabase, kPrivilegeCreate, operation);
}

void TWDBCatalogDefinitions::CheckObject(TWDBConfigObject& object, int32_t privilege,
                                         std::u16string_view operation) {
    object.CheckNotSystem();
    if (auto* privileged = dynamic_cast<TWDBPrivilegedConfigObject*>(&object)) {
        FDatabase->Session().CheckPrivilege(*privileged, privilege, operation);
    }
}

bool TWDBCatalogDefinitions::CheckTableChange(TWDBBaseTable& table, int32_t privilege,
                                              std::u16string_view operation, bool onDatabase,
                                              bool outsideTransaction) {
    if (table.Temporary() || table.Transient()) {
        // A session's own temporary table: the catalog file does not hold it, and it takes
        // part in no other session's work.
        Cancel();
        table.CheckNotSystem();
        return true;
    }
    if (onDatabase) {
        CheckDatabasePrivilege(*FDatabase, privilege, operation);
    } else {
        FDatabase->Session().CheckPrivilege(table, privilege, operation);
    }
    table.CheckNotSystem();
    if (outsideTransaction) {
        FDatabase->CheckNoTransaction(operation);
    }
    return false;
}

void TWDBCatalogDefinitions::CheckNamedObject(TWDBConfigObject& object, int32_t privilege,
                                              std::u16string_view operation) {
    // A trigger's right is its table's, which the caller checked.
    if (dynamic_cast<TWDBTrigger*>(&object) == nullptr) {
        CheckDatabasePrivilege(*FDatabase, privilege, operation);
    }
    object.CheckNotSystem();
}

TWDBConfigObject& TWDBCatalogDefinitions::BeginCreateIn(TWDBConfigObjects& collection,
                                                        std::u16string_view name,
                                                        std::u16string_view operation,
                                                        bool owned) {
    FDatabase->CheckNoTransaction(operation);
    CheckCreate(operation);
    return NewPending(collection, name, owned);
}

TWDBConfigObject& TWDBCatalogDefinitions::NewPending(TWDBConfigObjects& collection,
                                                     std::u16string_view name, bool owned) {
    Begin();
    try {
        std::unique_ptr<TWDBConfigObject> item;
        if (owned) {
            auto* user = static_cast<TWDBUser*>(FDatabase->Session().Config().Users().FindByName(
                FDatabase->Session().CurrentUser(), false));
            item = static_cast<TWDBPrivilegedConfigObjects&>(collection).NewItemWithOwner(user);
        } else {
            item = collection.NewItem();
        }
        item->SetName(name);
        FPending = std::make_unique<TPending>();
        FPending->Collection = &collection;
        FPending->Object = item.get();
        FPending->Created = std::move(item);
        return *FPending->Object;
    } catch (...) {
        FPending.reset();
        Cancel();
        throw;
    }
}

TWDBConfigObject& TWDBCatalogDefinitions::BeginAlterIn(TWDBConfigObjects& collection,
                                                       std::u16string_view name,
                                                       std::u16string_view operation,
                                                       std::u16string_view rightFormat) {
    FDatabase->CheckNoTransaction(operation);
    Begin();
    try {
        TWDBConfigObject& object = *collection.FindByName(name, true);
        if (rightFormat.empty()) {
            object.CheckNotSystem();  // a trigger: its table's right was checked
        } else {
            // Alter on the database, checked under the name the catalog holds.
            CheckDatabasePrivilege(*FDatabase, kPrivilegeAlter,
                                   FormatText(rightFormat, {object.GetName()}));
        }
        FPending = std::make_unique<TPending>();
        FPending->Lock = std::make_unique<TObjectLock>(*FDatabase, *LockedObject(object));
        FPending->Collection = &collection;
        FPending->Object = &object;
        return object;
    } catch (...) {
        FPending.reset();
        Cancel();
        throw;
    }
}

// ---- Views, functions, procedures ----

TWDBView& TWDBCatalogDefinitions::BeginCreateView(std::u16string_view name) {
    auto& view = static_cast<TWDBView&>(
        BeginCreateIn(Schema().Views(), name, FormatText(u"CREATE VIEW %s", {name}), true));
    // Tables and views share the numbering, which places the view's object locks.
    view.SetTableNumber(FDatabase->Catalog().GetFreeTableNumber());
    return view;
}

TWDBView& TWDBCatalogDefinitions::BeginAlterView(std::u16string_view name) {
    return static_cast<TWDBView&>(
        BeginAlterIn(Schema().Views(), name, FormatText(u"ALTER VIEW %s", {name}),
                     u"ALTER VIEW %s"));
}

TWDBFunction& TWDBCatalogDefinitions::BeginCreateFunction(std::u16string_view name) {
    auto& function = static_cast<TWDBFunction&>(BeginCreateIn(
        Schema().Functions(), name, FormatText(u"CREATE FUNCTION %s", {name}), true));
    function.SetRoutineNumber(FDatabase->Catalog().GetFreeRoutineNumber());
    return function;
}

TWDBFunction& TWDBCatalogDefinitions::BeginAlterFunction(std::u16string_view name) {
    return static_cast<TWDBFunction&>(
        BeginAlterIn(Schema().Functions(), name, FormatText(u"ALTER FUNCTION %s", {name}),
                     u"ALTER FUNCTION %s"));
}

TWDBProcedure& TWDBCatalogDefinitions::BeginCreateProcedure(std::u16string_view name) {
    auto& procedure = static_cast<TWDBProcedure&>(BeginCreateIn(
        Schema().Procedures(), name, FormatText(u"CREATE PROCEDURE %s", {name}), true));
    procedure.SetRoutineNumber(FDatabase->Catalog().GetFreeRoutineNumber());
    return procedure;
}

TWDBProcedure& TWDBCatalogDefinitions::BeginAlterProcedure(std::u16string_view name) {
    return static_cast<TWDBProcedure&>(
        BeginAlterIn(Schema().Procedures(), name, FormatText(u"ALTER PROCEDURE %s", {name}),
                     u"ALTER PROCEDURE %s"));
}

// ---- Indexes ----
//
// An index lives in the table's index file, so its CREATE, ALTER and DROP run as an ALTER TABLE
// of the table: the change is made on a working copy of the table's definition, the copy's
// index file is built anew beside the table's files and switched in together with the catalog
// write (crash-safe; a failure or a cancelled build leaves files and catalog as they were).
// CREATE INDEX starts the copy's index file from a byte copy of the table's and builds only the
// new index in it.

namespace {

constexpr int32_t kIndexAlteration = alteration::kChangeIndexes | alteration::kIndexesChanged;
constexpr int32_t kIndexAddition = kIndexAlteration | alteration::kAppendIndexes;

}  // namespace

TWDBBaseTable& TWDBCatalogDefinitions::BeginIndexChange(
    std::u16string_view tableName, int32_t privilege, std::u16string_view operation,
    const std::function<void(TWDBBaseTable&)>& change, bool outsideTransaction,
    bool temporaryAllowed) {
    Begin();
    try {
        TWDBBaseTable& table = temporaryAllowed ? Table(tableName) : StoredTable(tableName);
        CheckTableChange(table, privilege, operation, false, outsideTransaction);
        FPending = std::make_unique<TPending>();
        FPending->Table = &table;
        FPending->Copy = TWDBDatabaseTableDefinitions(*FDatabase)->CreateTemporaryCopy(table);
        FPending->Collection = &FPending->Copy->Indexes();
        change(*FPending->Copy);
        return *FPending->Copy;
    } catch (...) {
        FPending.reset();
        Cancel();
        throw;
    }
}

TWDBIndex& TWDBCatalogDefinitions::UserIndex(TWDBBaseTable& copy, std::u16string_view name) {
    auto& index = static_cast<TWDBIndex&>(*copy.Indexes().FindByName(name, true));
    index.CheckNotSystem();  // a key constraint's index goes and changes with its constraint
    return index;
}

void TWDBCatalogDefinitions::EndIndexChange(bool added) {
    // The copy carries the change; the table takes it with the switch of its files.
    std::unique_ptr<TPending> pending = std::move(FPending);
    try {
        pending->Copy->Validate();
        TWDBDatabaseTableDefinitions(*FDatabase)
            ->EndAlterTable(*pending->Table, std::move(pending->Copy),
                            added ? kIndexAddition : kIndexAlteration);
    } catch (...) {
        Cancel();
        throw;
    }
}

TWDBIndex& TWDBCatalogDefinitions::BeginCreateIndex(std::u16string_view tableName,
                                                    TWDBBaseTable*& table,
                                                    std::u16string_view name, bool) {
    table = &BeginIndexChange(tableName, kPrivilegeCreate,
                              FormatText(u"CREATE INDEX %s ON %s", {name, tableName}),
                              [&](TWDBBaseTable& copy) {
                                  std::unique_ptr<TWDBConfigObject> item =
                                      copy.Indexes().NewItem();
                                  item->SetName(name);
                                  FPending->Object = item.get();
                                  FPending->Created = std::move(item);
                              },
                              false, true);
    return static_cast<TWDBIndex&>(*FPending->Object);
}

TWDBIndex& TWDBCatalogDefinitions::BeginAlterIndex(std::u16string_view tableName,
                                                   TWDBBaseTable*& table,
                                                   std::u16string_view name) {
    table = &BeginIndexChange(
        tableName, kPrivilegeAlter, FormatText(u"ALTER INDEX %s ON %s", {name, tableName}),
        [&](TWDBBaseTable& copy) { FPending->Object = &UserIndex(copy, name); }, false, false);
    return static_cast<TWDBIndex&>(*FPending->Object);
}

// ---- Triggers ----

TWDBTrigger& TWDBCatalogDefinitions::BeginCreateTrigger(std::u16string_view tableName,
                                                        TWDBBaseTable*& table,
                                                        std::u16string_view name) {
    const std::u16string operation = FormatText(u"CREATE TRIGGER %s ON %s", {name, tableName});
    FDatabase->CheckNoTransaction(operation);
    TWDBBaseTable& found = StoredTable(tableName);
    CheckObject(found, kPrivilegeCreate, operation);
    table = &found;
    auto& trigger = static_cast<TWDBTrigger&>(NewPending(found.Triggers(), name, false));
    try {
        // The table is held exclusively until the trigger is in (or given up).
        FPending->Lock = std::make_unique<TObjectLock>(*FDatabase, found);
    } catch (...) {
        FPending.reset();
        Cancel();
        throw;
    }
    return trigger;
}

TWDBConfigObject* TWDBCatalogDefinitions::LockedObject(TWDBConfigObject& object) {
    // A trigger changes with its table held.
    if (auto* trigger = dynamic_cast<TWDBTrigger*>(&object)) {
        if (TWDBVirtualTable* table = trigger->Table()) {
            return table;
        }
    }
    return &object;
}

TWDBTrigger& TWDBCatalogDefinitions::BeginAlterTrigger(std::u16string_view tableName,
                                                       TWDBBaseTable*& table,
                                                       std::u16string_view name) {
    const std::u16string operation = FormatText(u"ALTER TRIGGER %s ON %s", {name, tableName});
    FDatabase->CheckNoTransaction(operation);
    TWDBBaseTable& found = StoredTable(tableName);
    CheckObject(found, kPrivilegeAlter, operation);
    table = &found;
    return static_cast<TWDBTrigger&>(BeginAlterIn(found.Triggers(), name, operation));
}

void TWDBCatalogDefinitions::MoveTrigger(TWDBTrigger& trigger, int32_t position) {
    if (FPending && FPending->Object == &trigger) {
        FPending->Position = position;
    }
}

// ---- End and Cancel ----

void TWDBCatalogDefinitions::EndCreate(TWDBBaseTable*, TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object || !FPending->Created) {
        return;
    }
    if (FPending->Copy) {
        try {
            FPending->Collection->Add(std::move(FPending->Created));
        } catch (...) {
            FPending.reset();
            Cancel();
            throw;
        }
        EndIndexChange(true);
        return;
    }
    try {
        TWDBConfigObjects& collection = *FPending->Collection;
        const int32_t position = FPending->Position;
        // A refused Add frees the object.
        if (position >= 0 && position < collection.Count()) {
            collection.Insert(position, std::move(FPending->Created));
        } else {
            collection.Add(std::move(FPending->Created));
        }
        FPending.reset();
        End();
    } catch (...) {
        FPending.reset();
        Cancel();
        throw;
    }
}

void TWDBCatalogDefinitions::CancelCreate(TWDBBaseTable*, TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object) {
        return;
    }
    FPending.reset();
    Cancel();
}

void TWDBCatalogDefinitions::EndAlter(TWDBBaseTable*, TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object) {
        return;
    }
    if (FPending->Copy) {
        EndIndexChange();
        return;
    }
    try {
        TWDBConfigObjects& collection = *FPending->Collection;
        const int32_t position = FPending->Position;
        if (position >= 0) {
            // Moved: taken out and put back at its place (beyond the last: last).
            std::unique_ptr<TWDBConfigObject> item = collection.Extract(object);
            item->SetExtracted(false);
            if (position < collection.Count()) {
                collection.Insert(position, std::move(item));
            } else {
                collection.Add(std::move(item));
            }
        }
        object.Validate();
        FPending.reset();
        End();
    } catch (...) {
        FPending.reset();
        Cancel();
        throw;
    }
}

void TWDBCatalogDefinitions::CancelAlter(TWDBBaseTable*, TWDBConfigObject& object) {
    if (!FPending || FPending->Object != &object) {
        return;
    }
    FPending.reset();
    Cancel();
}

// ---- DROP and RENAME ----

void TWDBCatalogDefinitions::DropIn(TWDBConfigObjects& collection, std::u16string_view name,
                                    std::u16string_view operation) {
    FDatabase->CheckNoTransaction(operation);
    Begin();
    try {
        TWDBConfigObject& object = Named(collection, name);
        CheckNamedObject(object, kPrivilegeDrop, operation);
        TObjectLock lock(*FDatabase, *LockedObject(object));
        object.CheckNotReferenced(u"dropped");
        // The object's manager goes before the object it refers to.
        lock.Release();
        collection.DeleteAndFree(collection.IndexOfSame(object));
        End();
    } catch (...) {
        Cancel();
        throw;
    }
}

void TWDBCatalogDefinitions::RenameIn(TWDBConfigObjects& collection, std::u16string_view name,
                                      std::u16string_view newName,
                                      std::u16string_view operation) {
    FDatabase->CheckNoTransaction(operation);
    Begin();
    try {
        TWDBConfigObject& object = Named(collection, name);
        CheckNamedObject(object, kPrivilegeAlter, operation);
        TObjectLock lock(*FDatabase, *LockedObject(object));
        collection.CheckRename(object, newName);
        object.SetName(newName);
        End();
    } catch (...) {
        Cancel();
        throw;
    }
}

void TWDBCatalogDefinitions::DropTable(std::u16string_view name) {
    const std::u16string operation = FormatText(u"DROP TABLE %s", {name});
    Begin();
    TWDBBaseTable* table = nullptr;
    TWDBBaseTableManager* manager = nullptr;
    std::unique_ptr<TWDBConfigObject> removed;
    bool temporary = false;
    try {
        table = &Table(name);
        temporary = CheckTableChange(*table, kPrivilegeDrop, operation, true, true);
        // Nothing may still refer to it: a foreign key of another table, a view, a routine or
        // a trigger of another table (201).
        table->CheckNotReferenced(u"dropped");
        // Held exclusively: no other session has the table open while it goes.
        manager = &FDatabase->TableManagers().OpenTable(*table, 2);
        manager->Close(true, true, false);
        // The catalog is written without the table before its files go, so that a failure
        // leaves the table whole (Cancel re-reads the keys the foreign keys leave).
        DetachForeignKeys(*table);
        if (temporary) {
            removed = Schema().TemporaryTables().Extract(*table);
        } else {
            removed = Schema().BaseTables().Extract(*table);
            End();
        }
    } catch (...) {
        if (manager != nullptr) {
            FreeTableManager(*table);
        }
        removed.reset();
        Cancel();
        throw;
    }
    try {
        manager->DeleteFiles();
        if (temporary) {
            manager->DeleteOldFiles();
        }
    } catch (...) {
        // Files left behind hold no table of the catalog; the drop itself stands.
    }
    FreeTableManager(*table);
    // A table of the running transaction leaves its selection and gives its transaction lock
    // back, so the commit or rollback does not reach the freed table.
    FDatabase->TableManagers().LeaveTransaction(*table);
    TWDBReferencedTables& selection = Schema().WorkTables2();
    for (int32_t i = selection.Count() - 1; i >= 0; --i) {
        if (&selection.GetItem(i) == table) {
            selection.Delete(i);
        }
    }
    if ((table->LockState() & LockStateBit(kLockTypeTransaction)) != 0) {
        try {
            FDatabase->LockManager().UnlockObject(*table, kLockTypeTransaction);
        } catch (...) {
            // The lock goes with the session at the latest; the drop stands.
        }
    }
    RefreshTableRelations(*FDatabase);
}

void TWDBCatalogDefinitions::FreeTableManager(TWDBBaseTable& table) noexcept {
    try {
        // The exclusive lock taken for the change goes with the manager.
        if (TWDBSchemaObjectManager* manager = FDatabase->TableManagers().FindManager(table)) {
            manager->Unlock(kLockTypeExclusive);
        }
        FDatabase->TableManagers().FreeManager(table);
    } catch (...) {
        // Closing a manager whose table is gone fails only on files that are gone as well.
    }
}

void TWDBCatalogDefinitions::DropView(std::u16string_view name) {
    DropIn(Schema().Views(), name, FormatText(u"DROP VIEW %s", {name}));
}

void TWDBCatalogDefinitions::DropFunction(std::u16string_view name) {
    DropIn(Schema().Functions(), name, FormatText(u"DROP FUNCTION %s", {name}));
}

void TWDBCatalogDefinitions::DropProcedure(std::u16string_view name) {
    DropIn(Schema().Procedures(), name, FormatText(u"DROP PROCEDURE %s", {name}));
}

void TWDBCatalogDefinitions::DropIndex(std::u16string_view tableName, std::u16string_view name) {
    BeginIndexChange(tableName, kPrivilegeDrop,
                     FormatText(u"DROP INDEX %s FROM %s", {name, tableName}),
                     [&](TWDBBaseTable& copy) {
                         TWDBIndexes& indexes = copy.Indexes();
                         indexes.DeleteAndFree(indexes.IndexOfSame(UserIndex(copy, name)));
                     },
                     true, true);
    EndIndexChange();
}

void TWDBCatalogDefinitions::DropTrigger(std::u16string_view tableName,
                                         std::u16string_view name) {
    const std::u16string operation = FormatText(u"DROP TRIGGER %s FROM %s", {name, tableName});
    FDatabase->CheckNoTransaction(operation);
    TWDBBaseTable& table = StoredTable(tableName);
    CheckObject(table, kPrivilegeDrop, operation);
    DropIn(table.Triggers(), name, operation);
}

void TWDBCatalogDefinitions::RenameTable(std::u16string_view name, std::u16string_view newName) {
    const std::u16string operation = FormatText(u"RENAME TABLE %s TO %s", {name, newName});
    Begin();
    TWDBBaseTable* table = nullptr;
    TWDBBaseTableManager* manager = nullptr;
    bool renamed = false;
    std::u16string oldName;
    try {
        table = &Table(name);
        if (CheckTableChange(*table, kPrivilegeAlter, operation, true, true)) {
            // Tables and temporary tables share one namespace; a temporary table's files
            // carry its storage name, which stays.
            Schema().BaseTables().CheckRename(*table, newName);
            Schema().TemporaryTables().CheckRename(*table, newName);
            table->SetName(newName);
            return;
        }
        Schema().BaseTables().CheckRename(*table, newName);
        oldName = table->OriginalName().empty() ? table->GetName() : table->OriginalName();
        // Held exclusively and closed: its files take the new name, then the catalog does.
        manager = &FDatabase->TableManagers().OpenTable(*table, 2);
        manager->Close(true, true, false);
        manager->RenameFilesTo(newName);
        manager->MutableTable().OriginalName = std::u16string(newName);
        renamed = true;
        table->SetName(newName);
        table->SetOriginalName(std::u16string(newName));
        End();
    } catch (...) {
        if (renamed) {
            try {
                manager->RenameFilesTo(oldName);
            } catch (...) {
                // The first error is the one reported.
            }
        }
        if (manager != nullptr) {
            FreeTableManager(*table);
        }
        Cancel();
        throw;
    }
    FreeTableManager(*table);
}

void TWDBCatalogDefinitions::RenameView(std::u16string_view name, std::u16string_view newName) {
    RenameIn(Schema().Views(), name, newName, FormatText(u"RENAME VIEW %s TO %s", {name, newName}));
}

void TWDBCatalogDefinitions::RenameFunction(std::u16string_view name,
                                            std::u16string_view newName) {
    RenameIn(Schema().Functions(), name, newName, FormatText(u"RENAME FUNCTION %s TO %s", {name, newName}));
}

void TWDBCatalogDefinitions::RenameProcedure(std::u16string_view name,
                                             std::u16string_view newName) {
    RenameIn(Schema().Procedures(), name, newName, FormatText(u"RENAME PROCEDURE %s TO %s", {name, newName}));
}

void TWDBCatalogDefinitions::RenameIndex(std::u16string_view tableName,
                                         std::u16string_view name,
                                         std::u16string_view newName) {
    // The name is the catalog's alone: the index file does not change.
    const std::u16string operation =
        FormatText(u"RENAME INDEX %s ON %s TO %s", {name, tableName, newName});
    Begin();
    try {
        TWDBBaseTable& table = Table(tableName);
        const bool temporary = CheckTableChange(table, kPrivilegeAlter, operation, false, true);
        TWDBIndex& index = UserIndex(table, name);
        table.Indexes().CheckRename(index, newName);
        index.SetName(newName);
        if (!temporary) {
            End();
        }
    } catch (...) {
        Cancel();
        throw;
    }
}

void TWDBCatalogDefinitions::RenameTrigger(std::u16string_view tableName,
                                           std::u16string_view name,
                                           std::u16string_view newName) {
    const std::u16string operation =
        FormatText(u"RENAME TRIGGER %s ON %s TO %s", {name, tableName, newName});
    FDatabase->CheckNoTransaction(operation);
    TWDBBaseTable& table = StoredTable(tableName);
    CheckObject(table, kPrivilegeAlter, operation);
    RenameIn(table.Triggers(), name, newName, operation);
}

// ---- Triggers on and off ----

void TWDBCatalogDefinitions::SwitchTriggers(std::u16string_view tableName,
                                            std::u16string_view name, bool enabled) {
    // Whether a trigger fires is the catalog's state in memory, never stored: no update.
    TWDBBaseTable& table = StoredTable(tableName);
    const std::u16string_view verb = enabled ? u"ENABLE" : u"DISABLE";
    CheckObject(table, kPrivilegeAlter,
                name.empty() ? FormatText(u"%s TRIGGERS ON %s", {verb, tableName})
                             : FormatText(u"%s TRIGGER %s ON %s", {verb, name, tableName}));
    TWDBTriggers& triggers = table.Triggers();
    if (!name.empty()) {
        static_cast<TWDBTrigger&>(*triggers.FindByName(name, true)).SetEnabled(enabled);
        return;
    }
    for (int32_t i = 0; i < triggers.Count(); ++i) {
        triggers.Items(i).SetEnabled(enabled);
    }
}

void TWDBCatalogDefinitions::EnableTrigger(std::u16string_view tableName,
                                           std::u16string_view name) {
    SwitchTriggers(tableName, name, true);
}

void TWDBCatalogDefinitions::DisableTrigger(std::u16string_view tableName,
                                            std::u16string_view name) {
    SwitchTriggers(tableName, name, false);
}

}  // namespace wrendb
