#pragma once
// What the definition statements (CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET of
// objects) need of the layers that own the objects:
//  - `TWDBDefinitionOperations`: the configuration objects (databases, users, roles, jobs,
//    stores, modules, text filters, word generators, migrators). The session layer implements
//    it (its configuration statements); the execution session hands it out through
//    `TWDBExecutionSession::DefinitionOperations`.
//  - `TWDBCatalogDefinitionOperations`: the catalog objects of one database (views, indexes,
//    text indexes, triggers, functions, procedures; DROP and RENAME of tables). The database
//    hands it out through `TWDBExecutionDatabase::CatalogDefinitions`.
//
// CREATE and ALTER have three steps: Begin checks rights and state, starts the update and
// returns the object (a new one, not yet in its collection, for CREATE); the caller fills it;
// then End (which checks, adds and writes) or, on any failure of filling or of End, Cancel
// (which releases what Begin took and restores the object as it was stored). A Begin that
// raises leaves nothing to cancel.
//
// Ownership: the objects returned belong to their managers. One session thread at a time.

#include <cstdint>
#include <memory>
#include <string_view>

namespace wrendb {

class TWDBBaseTable;
class TWDBConfigObject;
class TWDBDatabaseContainer;
class TWDBFunction;
class TWDBIndex;
class TWDBProcedure;
class TWDBTrigger;
class TWDBView;

// The kinds of configuration objects the statements work on.
enum class TWDBConfigKind : int32_t {
    Database,
    User,
    Role,
    Job,
    Store,
    Module,
    TextFilter,
    WordGenerator,
    Migrator
};

class TWDBDefinitionOperations {
public:
    virtual ~TWDBDefinitionOperations() = default;

    // ---- CREATE ----
    virtual TWDBConfigObject& BeginCreate(TWDBConfigKind kind, std::u16string_view name) = 0;
    virtual void EndCreate(TWDBConfigObject& object) = 0;
    virtual void CancelCreate(TWDBConfigObject& object) = 0;

    // ---- ALTER (databases: below) ----
    virtual TWDBConfigObject& BeginAlter(TWDBConfigKind kind, std::u16string_view name) = 0;
    virtual void EndAlter(TWDBConfigObject& object) = 0;
    virtual void CancelAlter(TWDBConfigObject& object) = 0;
    // ALTER DATABASE works on a copy: the end step applies it, the cancel step discards it.
    virtual TWDBDatabaseContainer& BeginAlterDatabase(std::u16string_view name) = 0;
    virtual std::unique_ptr<TWDBDatabaseContainer> MakeDatabaseCopy(
        const TWDBDatabaseContainer& database) = 0;
    virtual void EndAlterDatabase(TWDBDatabaseContainer& database,
                                  std::unique_ptr<TWDBDatabaseContainer> altered) = 0;
    virtual void CancelAlterDatabase(TWDBDatabaseContainer& database,
                                     std::unique_ptr<TWDBDatabaseContainer> altered) = 0;
    // Raises 202 unless the module's file lies in a trusted module folder. Called before the
    // module's library is loaded to ask its kind.
    virtual void CheckModuleTrusted(TWDBConfigObject& module) = 0;

    // ---- DROP and RENAME (keepContents: databases and stores only) ----
    virtual void Drop(TWDBConfigKind kind, std::u16string_view name, bool keepContents) = 0;
    virtual void Rename(TWDBConfigKind kind, std::u16string_view name,
                        std::u16string_view newName) = 0;

    // ---- Jobs ----
    virtual void EnableJob(std::u16string_view name) = 0;
    virtual void DisableJob(std::u16string_view name) = 0;
    virtual void EnableJobs() = 0;
    virtual void DisableJobs() = 0;
    virtual void ResetJob(std::u16string_view name) = 0;
    virtual void InvalidateJobsTable() = 0;
};

class TWDBCatalogDefinitionOperations {
public:
    virtual ~TWDBCatalogDefinitionOperations() = default;

    // ---- Views, functions, procedures (name: the object's) ----
    virtual TWDBView& BeginCreateView(std::u16string_view name) = 0;
    virtual TWDBView& BeginAlterView(std::u16string_view name) = 0;
    virtual TWDBFunction& BeginCreateFunction(std::u16string_view name) = 0;
    virtual TWDBFunction& BeginAlterFunction(std::u16string_view name) = 0;
    virtual TWDBProcedure& BeginCreateProcedure(std::u16string_view name) = 0;
    virtual TWDBProcedure& BeginAlterProcedure(std::u16string_view name) = 0;
    // Indexes and triggers: table receives the table named tableName.
    virtual TWDBIndex& BeginCreateIndex(std::u16string_view tableName, TWDBBaseTable*& table,
                                        std::u16string_view name, bool textIndex) = 0;
    virtual TWDBIndex& BeginAlterIndex(std::u16string_view tableName, TWDBBaseTable*& table,
                                       std::u16string_view name) = 0;
    virtual TWDBTrigger& BeginCreateTrigger(std::u16string_view tableName, TWDBBaseTable*& table,
                                            std::u16string_view name) = 0;
    virtual TWDBTrigger& BeginAlterTrigger(std::u16string_view tableName, TWDBBaseTable*& table,
                                           std::u16string_view name) = 0;
    // End and Cancel of any of the Begin calls above (table: null for views and routines).
    virtual void EndCreate(TWDBBaseTable* table, TWDBConfigObject& object) = 0;
    virtual void CancelCreate(TWDBBaseTable* table, TWDBConfigObject& object) = 0;
    virtual void EndAlter(TWDBBaseTable* table, TWDBConfigObject& object) = 0;
    virtual void CancelAlter(TWDBBaseTable* table, TWDBConfigObject& object) = 0;

    // ---- DROP and RENAME ----
    virtual void DropTable(std::u16string_view name) = 0;
    virtual void DropView(std::u16string_view name) = 0;
    virtual void DropFunction(std::u16string_view name) = 0;
    virtual void DropProcedure(std::u16string_view name) = 0;
    virtual void DropIndex(std::u16string_view tableName, std::u16string_view name) = 0;
    virtual void DropTrigger(std::u16string_view tableName, std::u16string_view name) = 0;
    virtual void RenameTable(std::u16string_view name, std::u16string_view newName) = 0;
    virtual void RenameView(std::u16string_view name, std::u16string_view newName) = 0;
    virtual void RenameFunction(std::u16string_view name, std::u16string_view newName) = 0;
    virtual void RenameProcedure(std::u16string_view name, std::u16string_view newName) = 0;
    virtual void RenameIndex(std::u16string_view tableName, std::u16string_view name,
                             std::u16string_view newName) = 0;
    virtual void RenameTrigger(std::u16string_view tableName, std::u16string_view name,
                               std::u16string_view newName) = 0;

    // ---- Triggers on and off (name empty: every trigger of the table) ----
    virtual void EnableTrigger(std::u16string_view tableName, std::u16string_view name) = 0;
    virtual void DisableTrigger(std::u16string_view tableName, std::u16string_view name) = 0;
};

}  // namespace wrendb
