#pragma once
// `TWDBTableDefinitionOperations`: what CREATE TABLE and ALTER TABLE need of the database: the
// begin/end/cancel brackets of a new (or temporary) table and of an alteration, the working
// copy of an altered table and the filling of a table from an update file. A database offers
// its own through `TWDBExecutionDatabase::TableDefinitionOperations`; when it has none, the
// handlers use `TWDBLocalTableDefinitions`, their least form over the database's catalog
// manager, table managers and the table rebuild of wdb_table_maintenance.h.
//
// Brackets: Begin starts the catalog update (the catalog's transaction lock, the catalog
// reloaded when another session changed it); End adds the object and writes the catalog; Cancel
// re-reads the catalog (the update's changes are gone). A table added by End and then given up
// (a failed fill) is dropped again by CancelCreate: its files and its catalog entry go.
//
// Ownership: Begin hands the new table to the caller, End takes it. One session thread at a
// time.

#include <cstdint>
#include <memory>
#include <string_view>

namespace wrendb {

class TWDBBaseTable;
class TWDBBaseTables;
class TWDBExecutionDatabase;

// A table leaving the catalog: the keys its foreign keys reference forget them (their tables are
// marked changed).
void DetachForeignKeys(TWDBBaseTable& table);
// After a catalog change: every table's related tables are rebuilt, and the managers nobody uses
// are freed, so that they open with the new lists.
void RefreshTableRelations(TWDBExecutionDatabase& database);

class TWDBTableDefinitionOperations {
public:
    virtual ~TWDBTableDefinitionOperations() = default;

    // A new table of the default schema named name (not yet in the catalog), owned by the
    // current user. 400 when the name is taken.
    virtual std::unique_ptr<TWDBBaseTable> BeginCreateTable(std::u16string_view name) = 0;
    virtual std::unique_ptr<TWDBBaseTable> BeginCreateTemporaryTable(std::u16string_view name,
                                                                     bool local) = 0;
    // Adds the table and writes the catalog; the table stays the catalog's.
    virtual TWDBBaseTable& EndCreateTable(std::unique_ptr<TWDBBaseTable> table) = 0;
    virtual TWDBBaseTable& EndCreateTemporaryTable(std::unique_ptr<TWDBBaseTable> table) = 0;
    // pending: the table not yet added (null after End); added: the table End added (null
    // before). Everything of the table goes.
    virtual void CancelCreateTable(std::unique_ptr<TWDBBaseTable> pending,
                                   TWDBBaseTable* added) = 0;
    virtual void CancelCreateTemporaryTable(std::unique_ptr<TWDBBaseTable> pending,
                                            TWDBBaseTable* added) = 0;

    // The table of the default schema (401), refused when it is a system table (200).
    virtual TWDBBaseTable& BeginAlterTable(std::u16string_view name) = 0;
    // A working copy of the table's definition, every column marked with its position.
    virtual std::unique_ptr<TWDBBaseTable> CreateTemporaryCopy(TWDBBaseTable& table) = 0;
    // Rebuilds the table's files as the alteration flags require and stores the copy's
    // definition in the catalog; the copy is consumed.
    virtual void EndAlterTable(TWDBBaseTable& table, std::unique_ptr<TWDBBaseTable> copy,
                               int32_t alterationFlags) = 0;
    // copy may be null (the copy could not be made).
    virtual void CancelAlterTable(TWDBBaseTable& table, std::unique_ptr<TWDBBaseTable> copy) = 0;

    // Loads the rows of update file updatesName of store storeName into table.
    virtual void FillTableFromUpdates(std::u16string_view updatesName,
                                      std::u16string_view storeName, TWDBBaseTable& table) = 0;
};

class TWDBLocalTableDefinitions : public TWDBTableDefinitionOperations {
public:
    explicit TWDBLocalTableDefinitions(TWDBExecutionDatabase& database) : FDatabase(&database) {}

    std::unique_ptr<TWDBBaseTable> BeginCreateTable(std::u16string_view name) override;
    std::unique_ptr<TWDBBaseTable> BeginCreateTemporaryTable(std::u16string_view name,
                                                             bool local) override;
    TWDBBaseTable& EndCreateTable(std::unique_ptr<TWDBBaseTable> table) override;
    TWDBBaseTable& EndCreateTemporaryTable(std::unique_ptr<TWDBBaseTable> table) override;
    void CancelCreateTable(std::unique_ptr<TWDBBaseTable> pending, TWDBBaseTable* added) override;
    void CancelCreateTemporaryTable(std::unique_ptr<TWDBBaseTable> pending,
                                    TWDBBaseTable* added) override;
    TWDBBaseTable& BeginAlterTable(std::u16string_view name) override;
    std::unique_ptr<TWDBBaseTable> CreateTemporaryCopy(TWDBBaseTable& table) override;
    void EndAlterTable(TWDBBaseTable& table, std::unique_ptr<TWDBBaseTable> copy,
                       int32_t alterationFlags) override;
    void CancelAlterTable(TWDBBaseTable& table, std::unique_ptr<TWDBBaseTable> copy) override;
    // The update file (the engine's update extension forced onto the name) is read whole from
    // the store through the session; one row per logged change of the database's tables with a
    // section, in sequence order, goes into table inside its own table transaction (rolled back
    // on failure; a stop through progress keeps the rows added). 1305 for a short or foreign
    // header, a source table without primary key, or a record that cannot be read.
    void FillTableFromUpdates(std::u16string_view updatesName, std::u16string_view storeName,
                              TWDBBaseTable& table) override;

private:
    // A temporary table's files carry a storage name of their own (below); one without a
    // name takes it as its name.
    std::unique_ptr<TWDBBaseTable> NewTable(std::u16string_view name, bool temporary);
    // The computer name, process, thread, a millisecond tick count, the database name and a
    // process-wide counter, as one object name no temporary table's storage name has yet.
    std::u16string TemporaryStorageName() const;
    // Opens the new table once, which creates its files.
    void CreateFiles(TWDBBaseTable& table);
    // Drops a table End added: its manager's files, then its catalog entry (written).
    void DropAddedTable(TWDBBaseTable& table, bool temporary);
    // The table leaves list, its files deleted and its foreign keys detached.
    void RemoveAddedTable(TWDBBaseTables& list, TWDBBaseTable& table);

    TWDBExecutionDatabase* FDatabase;
};

// The database's own operations (its session layer's), or the least form over its catalog and
// table managers where it has none.
class TWDBDatabaseTableDefinitions {
public:
    explicit TWDBDatabaseTableDefinitions(TWDBExecutionDatabase& database);
    TWDBTableDefinitionOperations& operator*() {
        return FOwn != nullptr ? *FOwn : static_cast<TWDBTableDefinitionOperations&>(FLocal);
    }
    TWDBTableDefinitionOperations* operator->() { return &**this; }

private:
    TWDBTableDefinitionOperations* FOwn;
    TWDBLocalTableDefinitions FLocal;
};

}  // namespace wrendb
