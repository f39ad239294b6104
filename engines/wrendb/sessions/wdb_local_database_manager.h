#pragma once
// `TWDBLocalDatabaseManager`: one database of the configuration as one local session sees it.
// The session creates it the first time it touches the database and keeps it until the session
// ends or the database is dropped. It owns the database's catalog, the catalog file manager
// and the lock manager of the database folder, and the base-table managers; it opens and closes
// the folder, opens tables and prepares statements, runs transactions with their locks, defines
// the 23 information tables of the catalog's Information schema and fills them.
//
// Files, from the session's settings: the catalog "<CatalogName><CatalogExtension>"
// ("WDBDatabase.WDBCat", backup copy with ".Old") and the lock file
// "<CatalogName><LockExtension>" ("WDBDatabase.WDBLck") in the database folder. The folder is
// the entry's path, a relative path taken under the configuration folder; a missing folder is
// created on Open.
//
// Locks (the database's lock file; the session holds the same slot number in it as in the
// configuration's lock file): the database entry shared (1) or exclusive (2) from Open to
// Close; the catalog's read lock around lookups; transactions hold the transaction lock (5)
// on the database entry when they cover every base table (an empty list, or one naming all of
// them) or else on each listed table in ascending table number, and the write lock (4) on the
// same objects while committing.
//
// Open counts: each Open needs its Close, or one forced Close. Close rolls back an active
// transaction, closes every registered script, procedure, statement and cursor and every table
// manager, frees temporary views and tables, and always releases the database lock and closes
// the catalog and lock files, even after a failure (which it logs for request 34 and raises).
//
// Errors: 401 (missing folder that cannot be created: the path), 402 (not open), 403
// (read-only), 404 (transaction errors). Lookups' 401, lock errors 300/301 and the catalog's
// errors pass through unchanged. OPEN TABLE, PREPARE and the transaction operations log their
// failures (requests 123, 250, 260, 360, 40, 41, 42).
//
// Kept catalog: a manager that goes after a clean close leaves its catalog tree in the entry
// (TWDBDatabaseContainer::KeepState) when the tree is exactly its file's state and holds
// nothing of the session (no lock, transaction, temporary object or information table; not
// read-only, not in memory); the next manager of the entry (in this session, or the next one
// that takes the configuration tree) uses it only when the catalog file still holds the same
// header and body bytes, and otherwise reads the file into a fresh tree.
//
// Ownership: the session, the database entry and the file manager are not owned. One session
// thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_table_managers.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBCatalogManager;
class TWDBDatabaseContainer;
class TWDBDatabaseLockManager;
class TWDBLocalSessionManager;
class TWDBSchema;
class TWDBUser;
class TWDBVirtualTable;

// The commit record beside the database's lock file ("WDBDatabase.WDBCmt": the names of the
// tables of a commit under way, one per line, UTF-8) and the tables' rollback journals.
constexpr std::u16string_view kCommitRecordExtension = u".WDBCmt";
constexpr std::u16string_view kJournalExtension = u".WDBJnl";

// The information tables of a database, in the order they are added to its catalog.
constexpr int32_t kInformationTableCount = 23;

class TWDBLocalDatabaseManager : public TWDBExecutionDatabase {
public:
    // The catalog (named after the entry), its file manager and the lock manager; the entry's
    // catalog link is set. withInformationTables is false only for "__Cursor__Cache".
    TWDBLocalDatabaseManager(TWDBLocalSessionManager& session, TWDBDatabaseContainer& entry,
                             TWDBFileManager& fileManager, bool withInformationTables);
    // A forced Close; the entry's catalog link is cleared.
    ~TWDBLocalDatabaseManager() override;

    // ---- Opening ----
    // Creates a missing folder (401 with the path when it cannot), opens the lock file and the
    // catalog, takes the database lock (0 none, 1 shared, 2 exclusive) and counts the open.
    void OpenDatabase(int32_t lockType);
    void Open() override { OpenDatabase(kLockShared); }
    // One open less; the last (or a forced one) closes the database.
    void CloseDatabase(bool force);
    void Close() override { CloseDatabase(false); }
    int32_t OpenCount() const noexcept { return FOpenCount; }
    // DROP DATABASE: unless keepContents, under the exclusive database lock, the files of every
    // table (last first), the catalog's objects, the catalog and lock files and, when empty,
    // the folder. Closes the database first.
    void DeleteDatabaseFiles(bool keepContents);

    // ---- Checks ----
    void CheckOpen(std::u16string_view operation);
    void CheckNotReadOnly(std::u16string_view operation);
    void CheckNoTransaction(std::u16string_view operation) override;
    void CheckTransaction(std::u16string_view operation);
    bool InTransaction() const override;
    // The name of the database's entry in the configuration.
    std::u16string DatabaseName() const override;
    [[noreturn]] void RaiseNotOpenError(std::u16string_view operation);
    [[noreturn]] void RaiseReadOnlyError(std::u16string_view operation);
    [[noreturn]] void RaisePathNotFoundError(std::u16string_view path);
    [[noreturn]] void RaiseTransactionError(std::u16string_view message);
    [[noreturn]] void RaiseActiveTransactionError(std::u16string_view operation);
    [[noreturn]] void RaiseNoTransactionError(std::u16string_view operation);

    // ---- Tables, statements, routines ----
    // "OPEN TABLE <name>": a cursor on the table's primary-key index, registered in Cursors.
    TWDBCursor* OpenTable(std::u16string_view schemaName, std::u16string_view tableName,
                          bool readOnly, bool exclusive) override;
    // The same for internal callers: a plain cursor, never exclusive, registered in Cursors.
    TWDBCursor* OpenTableCursor(std::u16string_view schemaName, std::u16string_view tableName,
                                bool readOnly);
    // The opened manager of a base table (lock type 2 when exclusive, else 1); a table that is
    // not read-only becomes read-only when the entry is.
    TWDBBaseTableManager& OpenBaseTableManager(std::u16string_view schemaName,
                                               std::u16string_view tableName, bool exclusive);
    // The default schema for an empty name, else the schema of that name (401).
    TWDBSchema& FindSchema(std::u16string_view name);
    // "PREPARE STATEMENT <sql>", with the statement's two options.
    TWDBStatementManager* PrepareStatement(std::u16string_view sql) override;
    TWDBLocalStatementManager* PrepareStatementEx(std::u16string_view sql, int32_t option1,
                                                  int32_t option2);
    // "PREPARE PROCEDURE <name>" / "PREPARE SCRIPT <text>": through the routine layer's
    // factories (RoutineFactories); registered in Procedures / Scripts.
    TWDBProcedureManager* PrepareProcedure(std::u16string_view procedureName) override;
    TWDBScriptManager* PrepareScript(std::u16string_view script) override;

    // ---- Transactions ----
    void StartTransaction(std::span<const std::u16string> tables, int32_t timeOut) override;
    void CommitTransaction(bool forceFlush, bool keep) override;
    void RollbackTransaction() override;
    // The selection of the transaction's tables (the default schema's second work list):
    // every base table for an empty list, else the named ones (401); sorted by table number,
    // without duplicates. Returns the selected tables in locking order.
    std::vector<TWDBBaseTable*> SelectTransactionTables(std::span<const std::u16string> names);
    void ClearTransactionTables();
    // The lock on the database entry when the selection covers every base table, else on each
    // selected table in order (released again, last first, when one fails).
    void LockTransactionTables(int32_t lockType, int32_t timeOut);
    // The same for tables, the selection as TransactionTables lists it.
    void LockTransactionTables(const std::vector<TWDBBaseTable*>& tables, int32_t lockType,
                               int32_t timeOut);
    void UnlockTransactionTables(int32_t lockType);
    // The selected tables, in locking order.
    std::vector<TWDBBaseTable*> TransactionTables() const;

    // ---- Information tables ----
    // Adds the 23 tables to the Information schema (once per manager).
    void DefineInformationTables();
    // Empties the table and produces its rows as System, the real user deciding what shows.
    void FillInformationTable(TWDBTableManager& table) override;
    // Every information table of the database becomes stale.
    void InvalidateInformationTables();
    bool InformationTablesDefined() const noexcept { return FInformationTablesDefined; }

    // ---- Paths and versions ----
    // The entry's path when absolute, else under the configuration folder. The reference holds
    // until the entry's path changes or the next call.
    const std::u16string& GetDatabasePath() const;
    // The file manager of a schema's tables: the database's own for "" and "Default", the
    // "Configuration" database's for "Information", else null.
    TWDBFileManager* GetTableFileManager(std::u16string_view schemaName);
    // Read from the catalog (opening its files for a moment when closed); 0 on any error.
    int64_t GetCatalogVersion();
    int32_t GetCatalogCharacterSet();

    // ---- What the execution layer asks ----
    TWDBCatalog& Catalog() override { return *FCatalog; }
    TWDBConfigObjectManager& CatalogManager() override;
    // The session's own settings (its signature, password and ConfigPath).
    const TWDBEngineManagerSettings& EngineSettings() override;
    TWDBLockManager& LockManager() override;
    // The lists of table, view and routine managers are made at their first use: a program's
    // connect, open, close and disconnect needs none of them.
    TWDBTableManagers& TableManagers() override;
    TWDBViewManagers* ViewManagers() override;
    TWDBRoutineManagers* RoutineManagers() override;
    TWDBEngineManager& Engine() override;
    TWDBFileManager& FileManager() override { return *FFileManager; }
    TWDBStorageDatabase StorageDatabase() override;
    const std::u16string& StoragePath() override { return GetDatabasePath(); }
    // The query and DML layer's execution manager (Factories().ExecutionManager in its place
    // when set, as tests do).
    std::unique_ptr<TWDBExecutionManager> CreateExecutionManager(uint16_t statementId,
                                                                 TWDBLocalExprEvaluator& evaluator,
                                                                 TWDBExprToken& root) override;

    TWDBLocalSessionManager& LocalSession() const noexcept { return *FSession; }
    TWDBDatabaseContainer& Entry() const noexcept { return *FEntry; }
    bool WithInformationTables() const noexcept { return FWithInformationTables; }

    // Factories of the layers built above this one (the managers of procedure calls and
    // scripts) and a test's stand-in for the execution managers of queries and DML statements.
    struct TFactories {
        std::function<std::unique_ptr<TWDBExecutionManager>(
            TWDBLocalDatabaseManager&, uint16_t, TWDBLocalExprEvaluator&, TWDBExprToken&)>
            ExecutionManager;
        std::function<std::unique_ptr<TWDBProcedureManager>(TWDBLocalDatabaseManager&,
                                                            std::u16string_view)>
            Procedure;
        std::function<std::unique_ptr<TWDBScriptManager>(TWDBLocalDatabaseManager&,
                                                         std::u16string_view)>
            Script;
    };
    static TFactories& Factories();

    static constexpr int32_t kLockShared = 1;

private:
    void LockDatabase(int32_t lockType);
    void UnlockDatabase(int32_t lockType);
    void CloseAllHandles();
    void FreeTemporaryObjects();
    void CloseFiles();
    // The catalog tree (a fresh one, or one the entry kept) and its file manager.
    void SetCatalog(std::unique_ptr<TWDBCatalog> catalog);
    // Opens the catalog file; a kept tree that is no longer the file's makes way for a fresh
    // one, which reads the file.
    void OpenCatalog();
    // Leaves the catalog tree in the entry for the next manager when it is exactly its file's
    // state and holds nothing of this session (the .cpp says when).
    void KeepCatalog() noexcept;
    TWDBVirtualTable& FindVisibleTable(TWDBSchema& schema, std::u16string_view name);
    // The user the privilege-aware lookups check: none for an administrator.
    TWDBUser* LookupUser();
    void AddInformationTable(int32_t position);
    // Runs write (the tables' commit or flush) so that it takes effect on every table or on
    // none: see the commit record in the .cpp.
    void WriteAllOrNothing(const std::function<void()>& write);
    void WriteCommitRecord(std::u16string_view names);
    // An Open that finds a commit record finishes that commit.
    void RecoverCommit();
    std::u16string CommitRecordName() const;
    std::vector<TWDBBaseTableManager*> OpenTableManagers() const;
    // Logs for requestCode and raises the error again.
    [[noreturn]] void LogAndRaise(int32_t requestCode);
    std::u16string OperationText(std::u16string_view format, std::u16string_view argument) const;

    TWDBLocalSessionManager* FSession;
    TWDBDatabaseContainer* FEntry;
    TWDBFileManager* FFileManager;
    bool FWithInformationTables;
    std::unique_ptr<TWDBCatalog> FCatalog;
    std::unique_ptr<TWDBDatabaseLockManager> FLockManager;
    std::unique_ptr<TWDBCatalogManager> FCatalogManager;
    std::unique_ptr<TWDBTableManagers> FTableManagers;
    std::unique_ptr<TWDBViewManagers> FViewManagers;
    std::unique_ptr<TWDBRoutineManagers> FRoutineManagers;
    int32_t FOpenCount = 0;
    bool FClosing = false;
    bool FClosingHandles = false;
    bool FInformationTablesDefined = false;
    bool FWholeDatabaseLocked = false;
    // The last Close ran every step without an error.
    bool FClosedCleanly = false;
    TWDBTableManager* FFillingTable = nullptr;
    // GetDatabasePath's result for a relative path and the entry's path it was worked out from.
    mutable std::u16string FDatabasePath;
    mutable std::u16string FDatabasePathOf;
    mutable bool FDatabasePathKnown = false;
};

}  // namespace wrendb
