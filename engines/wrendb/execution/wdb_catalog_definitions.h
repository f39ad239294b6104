#pragma once
// `TWDBCatalogDefinitions`: the execution layer's own catalog operations of the definition
// statements, over a database's catalog and catalog manager: views, functions, procedures,
// triggers and indexes (CREATE, ALTER, DROP, RENAME; triggers on and off), and DROP and RENAME
// TABLE. CREATE, ALTER and DROP INDEX change the table's index file as well: they run as an
// ALTER TABLE of the table (a working copy takes the change, its index file is rebuilt and
// switched in with the catalog write; any failure leaves files and catalog as they were).
//
// Enabling and disabling triggers changes the catalog's state in memory (never stored). Every
// other change runs in one catalog update: Begin starts it (the manager re-reads a catalog
// another session changed), End checks the object, adds it and writes the catalog file, Cancel
// (and any failure of End) re-reads the catalog as stored. Rights: creating needs Create on
// the database (a trigger: on its table), altering Alter and dropping Drop on the object (a
// trigger: on its table), renaming Alter (administrators and owners pass: the session's
// CheckPrivilege, 503). While the database has a transaction running, every statement here but
// CREATE and ALTER INDEX and the triggers' on and off is refused (404); for an index or a table
// only when the table is stored, not a session's temporary one.
//
// One CREATE or ALTER at a time; refers to its database, which owns it. One session thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/execution/wdb_definition_operations.h"

namespace wrendb {

class TWDBConfigObjects;
class TWDBExecutionDatabase;
class TWDBSchema;

// The current user's right number privilege on the database's entry in the configuration (503
// with operation when missing; administrators and owners pass).
void CheckDatabasePrivilege(TWDBExecutionDatabase& database, int32_t privilege,
                            std::u16string_view operation);

class TWDBCatalogDefinitions : public TWDBCatalogDefinitionOperations {
public:
    explicit TWDBCatalogDefinitions(TWDBExecutionDatabase& database);
    ~TWDBCatalogDefinitions() override;

    TWDBView& BeginCreateView(std::u16string_view name) override;
    TWDBView& BeginAlterView(std::u16string_view name) override;
    TWDBFunction& BeginCreateFunction(std::u16string_view name) override;
    TWDBFunction& BeginAlterFunction(std::u16string_view name) override;
    TWDBProcedure& BeginCreateProcedure(std::u16string_view name) override;
    TWDBProcedure& BeginAlterProcedure(std::u16string_view name) override;
    // The table is the working copy that takes the change until End or Cancel.
    TWDBIndex& BeginCreateIndex(std::u16string_view tableName, TWDBBaseTable*& table,
                                std::u16string_view name, bool textIndex) override;
    TWDBIndex& BeginAlterIndex(std::u16string_view tableName, TWDBBaseTable*& table,
                               std::u16string_view name) override;
    TWDBTrigger& BeginCreateTrigger(std::u16string_view tableName, TWDBBaseTable*& table,
                                    std::u16string_view name) override;
    TWDBTrigger& BeginAlterTrigger(std::u16string_view tableName, TWDBBaseTable*& table,
                                   std::u16string_view name) override;
    void MoveTrigger(TWDBTrigger& trigger, int32_t position) override;
    void EndCreate(TWDBBaseTable* table, TWDBConfigObject& object) override;
    void CancelCreate(TWDBBaseTable* table, TWDBConfigObject& object) override;
    void EndAlter(TWDBBaseTable* table, TWDBConfigObject& object) override;
    void CancelAlter(TWDBBaseTable* table, TWDBConfigObject& object) override;

    // DROP TABLE holds the table exclusively, writes the catalog without it, then deletes its
    // files; RENAME TABLE renames the files, then writes the catalog (a failure renames them
    // back). DROP INDEX rebuilds the index file without the index; RENAME INDEX changes
    // the catalog only.
    void DropTable(std::u16string_view name) override;
    void DropView(std::u16string_view name) override;
    void DropFunction(std::u16string_view name) override;
    void DropProcedure(std::u16string_view name) override;
    void DropIndex(std::u16string_view tableName, std::u16string_view name) override;
    void DropTrigger(std::u16string_view tableName, std::u16string_view name) override;
    void RenameTable(std::u16string_view name, std::u16string_view newName) override;
    void RenameView(std::u16string_view name, std::u16string_view newName) override;
    void RenameFunction(std::u16string_view name, std::u16string_view newName) override;
    void RenameProcedure(std::u16string_view name, std::u16string_view newName) override;
    void RenameIndex(std::u16string_view tableName, std::u16string_view name,
                     std::u16string_view newName) override;
    void RenameTrigger(std::u16string_view tableName, std::u16string_view name,
                       std::u16string_view newName) override;
    void EnableTrigger(std::u16string_view tableName, std::u16string_view name) override;
    void DisableTrigger(std::u16string_view tableName, std::u16string_view name) override;

private:
    struct TPending;
    class TObjectLock;

    // The object whose run-time manager a change of object locks: a trigger's table, else the
    // object itself.
    static TWDBConfigObject* LockedObject(TWDBConfigObject& object);

    TWDBSchema& Schema() const;
    // A table by name as the current user may see it (401): Table searches the session's
    // temporary tables first, StoredTable the stored tables only.
    TWDBBaseTable& Table(std::u16string_view name) const;
    TWDBBaseTable& StoredTable(std::u16string_view name) const;
    // An object of collection by name; views and routines as the current user may see them
    // (401).
    TWDBConfigObject& Named(TWDBConfigObjects& collection, std::u16string_view name) const;
    void Begin();
    void End();
    void Cancel() noexcept;
    void CheckCreate(std::u16string_view operation);
    void CheckObject(TWDBConfigObject& object, int32_t privilege, std::u16string_view operation);
    // The checks of a change to a table found by name. A session's temporary table is not
    // stored in the catalog file: the catalog update is cancelled and no right or transaction
    // is checked (true returned). A stored table needs privilege (on the database entry when
    // onDatabase, else on the table, 503) and, with outsideTransaction, no transaction
    // running (404). Neither may be a system table (200).
    bool CheckTableChange(TWDBBaseTable& table, int32_t privilege, std::u16string_view operation,
                          bool onDatabase, bool outsideTransaction);
    // Dropping or renaming a view or routine needs privilege on the database entry (a
    // trigger's right is its table's); no system object (200).
    void CheckNamedObject(TWDBConfigObject& object, int32_t privilege,
                          std::u16string_view operation);
    // The checks of a CREATE (no transaction, Create on the database), then NewPending.
    TWDBConfigObject& BeginCreateIn(TWDBConfigObjects& collection, std::u16string_view name,
                                    std::u16string_view operation, bool owned);
    // Begins the update and makes the object to be created (owned: by the current user).
    TWDBConfigObject& NewPending(TWDBConfigObjects& collection, std::u16string_view name,
                                 bool owned);
    // rightFormat: a view's or routine's operation text, Alter on the database checked with
    // the object's own name in it; empty for a trigger (its table's right is checked first).
    TWDBConfigObject& BeginAlterIn(TWDBConfigObjects& collection, std::u16string_view name,
                                   std::u16string_view operation,
                                   std::u16string_view rightFormat = {});
    void DropIn(TWDBConfigObjects& collection, std::u16string_view name,
                std::u16string_view operation);
    void RenameIn(TWDBConfigObjects& collection, std::u16string_view name,
                  std::u16string_view newName, std::u16string_view operation);
    void FreeTableManager(TWDBBaseTable& table) noexcept;
    // Begins the update, checks the right on the table (and, with outsideTransaction, that a
    // stored table has no transaction running), makes its working copy and lets change work on
    // it (a failure cancels the update).
    TWDBBaseTable& BeginIndexChange(std::u16string_view tableName, int32_t privilege,
                                    std::u16string_view operation,
                                    const std::function<void(TWDBBaseTable&)>& change,
                                    bool outsideTransaction, bool temporaryAllowed);
    // added: the copy only appends indexes to the table's (CREATE INDEX), which then keep
    // their pages.
    void EndIndexChange(bool added = false);
    // An index of the table that is no key constraint's own (401 when missing).
    static TWDBIndex& UserIndex(TWDBBaseTable& table, std::u16string_view name);
    void SwitchTriggers(std::u16string_view tableName, std::u16string_view name, bool enabled);

    TWDBExecutionDatabase* FDatabase;
    std::unique_ptr<TPending> FPending;
};

}  // namespace wrendb
