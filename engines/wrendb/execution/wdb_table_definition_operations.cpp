// The least form of the database's table definition brackets.
//
// Invariants:
//  1. Between Begin and End (or Cancel) the catalog update of the database is open: the
//     catalog's transaction lock is held, so no other session writes the catalog meanwhile.
//  2. EndAlterTable writes the catalog inside the table rebuild's switch (the rebuild's
//     writeCatalog), so a process killed at any point leaves the table's files and the catalog
//     both as before or both as after.
//  3. A failed End or a Cancel leaves the catalog as its file holds it (re-read), and the
//     table's files as they were: the rebuild deletes its work files itself.

#include "engines/wrendb/execution/wdb_table_definition_operations.h"

#include <utility>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

namespace {

constexpr int32_t kExclusiveLock = 2;

TWDBUser* CurrentUserObject(TWDBExecutionDatabase& database) {
    TWDBExecutionSession& session = database.Session();
    return static_cast<TWDBUser*>(
        session.Config().Users().FindByName(session.CurrentUser(), false));
}

}  // namespace

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::NewTable(std::u16string_view name,
                                                                   bool temporary) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    FDatabase->CatalogManager().BeginUpdate();
    try {
        TWDBBaseTables& list = temporary ? catalog.DefaultSchema().TemporaryTables()
                                         : catalog.DefaultSchema().BaseTables();
        std::unique_ptr<TWDBConfigObject> item =
            list.NewItemWithOwner(CurrentUserObject(*FDatabase));
        std::unique_ptr<TWDBBaseTable> table(static_cast<TWDBBaseTable*>(item.release()));
        table->SetName(name);
        if (temporary) {
            table->SetTemporary(true);
        }
        list.CheckDuplicate(*table);
        return table;
    } catch (...) {
        FDatabase->CatalogManager().CancelUpdate();
        throw;
    }
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::BeginCreateTable(
    std::u16string_view name) {
    return NewTable(name, false);
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::BeginCreateTemporaryTable(
    std::u16string_view name, bool /*local*/) {
    return NewTable(name, true);
}

TWDBBaseTable& TWDBLocalTableDefinitions::EndCreateTable(std::unique_ptr<TWDBBaseTable> table) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    table->SetTableNumber(catalog.GetFreeTableNumber());
    auto& added = static_cast<TWDBBaseTable&>(
        catalog.DefaultSchema().BaseTables().Add(std::unique_ptr<TWDBConfigObject>(table.release())));
    FDatabase->CatalogManager().EndUpdate();
    RefreshRelations();
    CreateFiles(added);
    return added;
}

void TWDBLocalTableDefinitions::CreateFiles(TWDBBaseTable& table) {
    // The first open creates the table's files, so that a table nobody wrote to yet can be
    // altered and copied like any other (the caller drops the table when this fails).
    TWDBTableManagers& managers = FDatabase->TableManagers();
    managers.OpenManager(table, kExclusiveLock);
    // Freed, not kept open: its headers reach the disk now, where ALTER's byte copies read them.
    managers.FreeManager(table);
}

void TWDBLocalTableDefinitions::RefreshRelations() {
    // A key or foreign key added or dropped changes which tables open with which: every table's
    // list is rebuilt, and the managers nobody uses are freed so that they open with the new
    // lists.
    TWDBBaseTables& tables = FDatabase->Catalog().DefaultSchema().BaseTables();
    TWDBTableManagers& managers = FDatabase->TableManagers();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        tables.Items(i).BuildRelatedTables();
    }
    for (int32_t i = 0; i < tables.Count(); ++i) {
        TWDBSchemaObjectManager* manager = managers.FindManager(tables.Items(i));
        if (manager != nullptr && manager->UseCount() == 0) {
            managers.FreeManager(tables.Items(i));
        }
    }
}

TWDBBaseTable& TWDBLocalTableDefinitions::EndCreateTemporaryTable(
    std::unique_ptr<TWDBBaseTable> table) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    table->SetTableNumber(catalog.GetFreeTableNumber());
    auto& added = static_cast<TWDBBaseTable&>(catalog.DefaultSchema().TemporaryTables().Add(
        std::unique_ptr<TWDBConfigObject>(table.release())));
    FDatabase->CatalogManager().EndUpdate();
    CreateFiles(added);
    return added;
}

void TWDBLocalTableDefinitions::DropAddedTable(TWDBBaseTable& table, bool temporary) {
    TWDBConfigObjectManager& catalogManager = FDatabase->CatalogManager();
    TWDBTableManagers& managers = FDatabase->TableManagers();
    if (catalogManager.Updating()) {
        // End failed before the catalog was written: re-reading it forgets the table, whose
        // files nothing has opened.
        managers.FreeManager(table);
        catalogManager.CancelUpdate();
        return;
    }
    catalogManager.BeginUpdate();
    try {
        TWDBSchema& schema = FDatabase->Catalog().DefaultSchema();
        TWDBBaseTables& list =
            temporary ? static_cast<TWDBBaseTables&>(schema.TemporaryTables()) : schema.BaseTables();
        auto* found = static_cast<TWDBBaseTable*>(list.FindByID(table.ID(), false));
        if (found != nullptr) {
            if (TWDBSchemaObjectManager* manager = managers.FindManager(*found)) {
                manager->ForceClose();
            }
            static_cast<TWDBBaseTableManager&>(managers.GetManager(*found)).DeleteFiles();
            managers.FreeManager(*found);
            // The keys this table's foreign keys reference forget them.
            for (int32_t i = 0; i < found->Constraints().Count(); ++i) {
                TWDBConstraint& constraint = found->Constraints().Items(i);
                if (constraint.ConstraintType() == kConstraintForeignKey &&
                    &constraint.GetTargetTable() != found) {
                    constraint.GetTargetTable().SetModified(true);
                    constraint.GetTargetConstraint().RemoveSourceConstraint(constraint);
                }
            }
            list.DeleteAndFree(found->Index());
        }
        catalogManager.EndUpdate();
        RefreshRelations();
    } catch (...) {
        catalogManager.CancelUpdate();
        throw;
    }
}

void TWDBLocalTableDefinitions::CancelCreateTable(std::unique_ptr<TWDBBaseTable> pending,
                                                  TWDBBaseTable* added) {
    pending.reset();
    if (added != nullptr) {
        DropAddedTable(*added, false);
        return;
    }
    FDatabase->CatalogManager().CancelUpdate();
}

void TWDBLocalTableDefinitions::CancelCreateTemporaryTable(std::unique_ptr<TWDBBaseTable> pending,
                                                           TWDBBaseTable* added) {
    pending.reset();
    if (added != nullptr) {
        DropAddedTable(*added, true);
        return;
    }
    FDatabase->CatalogManager().CancelUpdate();
}

TWDBBaseTable& TWDBLocalTableDefinitions::BeginAlterTable(std::u16string_view name) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    FDatabase->CatalogManager().BeginUpdate();
    try {
        TWDBUser* user = CurrentUserObject(*FDatabase);
        if (user != nullptr && FDatabase->Session().Config().IsAdministrator(*user)) {
            user = nullptr;
        }
        TWDBBaseTable& table = *catalog.FindTable(catalog.DefaultSchema(), name, true, true, user);
        table.CheckNotSystem();
        return table;
    } catch (...) {
        FDatabase->CatalogManager().CancelUpdate();
        throw;
    }
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::CreateTemporaryCopy(
    TWDBBaseTable& table) {
    return TWDBTableMaintenance::CreateTemporaryCopy(table);
}

void TWDBLocalTableDefinitions::EndAlterTable(TWDBBaseTable& table,
                                              std::unique_ptr<TWDBBaseTable> copy,
                                              int32_t alterationFlags) {
    TWDBConfigObjectManager& catalogManager = FDatabase->CatalogManager();
    copy->Validate();
    copy->UpdateStructureChecksum();
    const uint32_t kept = table.StructureChecksum();
    auto store = [&] {
        table.Assign(*copy);
        // Assign leaves the checksum: rebuilt files carry the copy's, files left as they were
        // (no flag) the table's own.
        table.SetStructureChecksum(alterationFlags != 0 ? copy->StructureChecksum() : kept);
        table.SetIsWorkingCopy(false);
        table.SetModified(true);
        catalogManager.EndUpdate();
    };
    if (alterationFlags == 0) {
        store();
        RefreshRelations();
        return;
    }
    TWDBTableManagers& managers = FDatabase->TableManagers();
    auto& manager = static_cast<TWDBBaseTableManager&>(managers.OpenManager(table, kExclusiveLock));
    using namespace alteration;
    if ((alterationFlags & (kConvertRows | kAlterRowsInPlace)) == 0 &&
        copy->Indexes().Count() > table.Indexes().Count() &&
        manager.GetRowsetManager()->RowCount() == 0) {
        // The byte copy of an index file that holds no page yet has no room for the added
        // indexes' headers: the (empty) rows are copied into new files instead.
        alterationFlags |= kConvertRows;
    }
    bool completed = false;
    try {
        completed = TWDBTableMaintenance(manager).AlterTable(*copy, alterationFlags, store);
    } catch (...) {
        managers.FreeManager(table);
        throw;
    }
    // The manager was made for the old definition: the next use makes one for the new.
    managers.FreeManager(table);
    if (!completed) {
        // Cancelled through the progress callback: nothing of the table changed.
        catalogManager.CancelUpdate();
        return;
    }
    RefreshRelations();
}

void TWDBLocalTableDefinitions::CancelAlterTable(TWDBBaseTable& /*table*/,
                                                 std::unique_ptr<TWDBBaseTable> copy) {
    copy.reset();
    FDatabase->CatalogManager().CancelUpdate();
}

void TWDBLocalTableDefinitions::FillTableFromUpdates(std::u16string_view /*updatesName*/,
                                                     std::u16string_view /*storeName*/,
                                                     TWDBBaseTable& /*table*/) {
    RaiseStatementNotExecutable();
}

}  // namespace wrendb
