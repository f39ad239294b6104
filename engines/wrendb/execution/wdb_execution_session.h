#pragma once
// `TWDBExecutionSession` and `TWDBExecutionDatabase`: what the execution layer needs of the
// local session and database managers. The session layer (built above this folder) derives
// its local session and database managers from them; tests derive small stand-ins.
//
// The session gives the evaluator, parser and configuration its statements compile and run
// with, the effective-user stack (triggers and routines run as another user for a while),
// the privilege check (503), the status line of a statement's execution and the log of
// exceptions. The database gives its catalog and catalog manager (every compile runs inside
// the catalog read bracket), its object lock manager, its base-table managers and the
// factory of the execution managers of queries and DML statements (the query and DML layers
// supply them).
//
// Ownership: the session and database own nothing of this header's; the statement managers a
// database prepares are owned by its statement registry (and the session's). One session
// thread at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/execution/wdb_definition_operations.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

class TWDBAdministrationOperations;
class TWDBCatalog;
class TWDBCatalogDefinitionOperations;
class TWDBDatabaseAdministration;
class TWDBCompiledExpr;
class TWDBConfig;
class TWDBConfigObjectManager;
class TWDBCursor;
class TWDBDefinitionOperations;
class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBLocalStatementManager;
class TWDBLockManager;
class TWDBPrivilegedConfigObject;
class TWDBEngineManager;
class TWDBFileManager;
class TWDBTableDefinitionOperations;
class TWDBTableManagers;
class TWDBUser;
class TWDBRoutineManagers;
class TWDBViewManager;
class TWDBViewManagers;
class TWDBViewQuery;

// Phases of StatusExecuting.
constexpr int32_t kExecutingStarted = 0;
constexpr int32_t kExecutingIncomplete = 1;
constexpr int32_t kExecutingCompleted = 2;

class TWDBExecutionSession : public TWDBEngineSessionManager {
public:
    // Registered with the engine, as the session layer's sessions are.
    TWDBExecutionSession(TWDBEngineManager& engine, bool lock)
        : TWDBEngineSessionManager(engine, lock) {}

    // The session's evaluator and configuration (owned by the session).
    virtual TWDBLocalExprEvaluator& Evaluator() = 0;
    virtual TWDBConfig& Config() = 0;

    // ---- The effective user ----
    // The user privileges are checked for: the top of the user stack, else the logged-in user
    // (GetUserName). The name stays valid until the next change of the user stack or login.
    const std::u16string& CurrentUser();
    // The logged-in user's name where the session keeps it (no copy is made), else null: the
    // base asks GetUserName then.
    virtual const std::u16string* LoggedInUserName() { return nullptr; }
    // Saves the current user; SetCurrentUser replaces it until PopCurrentUser restores it.
    void PushCurrentUser();
    void SetCurrentUser(std::u16string_view user);
    void PopCurrentUser();
    // Runs body as user (pushed and set before, popped after, also when body fails).
    void RunAsUser(std::u16string_view user, const std::function<void()>& body);
    // RunAsUser's switch as a scope, for a caller that runs its body in place: the user is
    // pushed and set at construction and popped at destruction (also when the set fails).
    class TUserScope {
    public:
        TUserScope(TWDBExecutionSession& session, std::u16string_view user) : FSession(session) {
            FSession.PushCurrentUser();
            try {
                FSession.SetCurrentUser(user);
            } catch (...) {
                FSession.PopCurrentUser();
                throw;
            }
        }
        ~TUserScope() { FSession.PopCurrentUser(); }
        TUserScope(const TUserScope&) = delete;
        TUserScope& operator=(const TUserScope&) = delete;

    private:
        TWDBExecutionSession& FSession;
    };
    int32_t UserStackDepth() const noexcept { return FUserDepth; }
    // A cheap mark of the current user: two equal marks name the same user, whatever the stack
    // did between them (a push, set or pop that names another user, or writes any level's name,
    // moves it). A mark of the logged-in user stays while the login does, which PrivilegeStamp
    // follows, as it follows every change of the user's rights: a check passed under a mark
    // and a stamp answers for any later check of the same privilege while both stand.
    struct TUserMark {
        const std::u16string* Name = nullptr;
        uint64_t NamesWritten = 0;
        bool operator==(const TUserMark&) const = default;
    };
    TUserMark CurrentUserMark() const noexcept { return {StackedUser(), FUserNamesWritten}; }
    // The user saved by the last PushCurrentUser (empty when the stack is empty): the real user
    // while the session runs its own work as another.
    const std::u16string& StackTopUser() const {
        static const std::u16string none;
        if (FTop == nullptr) {
            return none;
        }
        return FTop->Below != nullptr ? *FTop->Below : FTop->Saved;
    }

    // The current user for the privilege-aware lookups (a hidden object reads as a missing
    // one); null for an administrator, who sees every object.
    TWDBUser* LookupUser();

    // Raises 503 "The current user does not have the proper privileges to perform this
    // operation (<operation>)" unless the current user is an administrator or holds privilege
    // number on object (granted directly, through a role, or as the owner).
    // The last check that passed is kept (a prepared statement checks every row it writes)
    // while PrivilegeStamp gives the same non-zero stamp.
    virtual void CheckPrivilege(TWDBPrivilegedConfigObject& object, int32_t number,
                                std::u16string_view operation);
    // A stamp of the trees privileges are read from (configuration, catalogs): it moves with
    // every change to them (grants, revokes, users, roles; another process's once read) and of
    // GetUserName; 0 when unknown. The base knows none: every check is made afresh.
    virtual uint64_t PrivilegeStamp() { return 0; }

    // ---- Status line and log ----
    // The status line of an execution: phase 0 "Executing the <what>..."; phase 1 and 2 the
    // incomplete and completed lines, with the rows (withRows) and the time in seconds
    // (withTime; time in milliseconds). Built only when StatusMessageWanted.
    void StatusExecuting(int32_t phase, std::u16string_view what, int64_t rows, bool withRows,
                         int64_t time, bool withTime) {
        if (StatusMessageWanted(false)) {
            SendStatusExecuting(phase, what, rows, withRows, time, withTime);
        }
    }
    // Writes an error record for requestCode: an engine exception with its code and text,
    // anything else with 9999. Never raises.
    virtual void LogException(const std::exception& exception, int32_t requestCode);
    // Where LogException's records go until the log manager of the session layer takes them:
    // (category, request code, text, error code). The base writes none.
    virtual void LogEvent(int32_t category, int32_t requestCode, std::u16string_view text,
                          int32_t errorCode);

    // The operations of the definition statements on configuration objects (the session layer
    // supplies them); the base raises 900.
    virtual TWDBDefinitionOperations& DefinitionOperations();
    // The session's side of the administrative statements (grants and roles, whole-database
    // operations, SET, store files, server sessions). The base has none: 900.
    virtual TWDBAdministrationOperations& AdministrationOperations();

protected:
    // Outside every engine (the stand-ins of this layer's tests).
    TWDBExecutionSession() = default;

private:
    // Each entry: the current user when it was pushed, and the user set since (HasCurrent).
    // The user when pushed is read where it lies when a level below names one (Below: the
    // levels below never change while this one stands, and an entry never moves);
    // otherwise it is the logged-in user's name, copied into Saved (a login may change or go
    // while the level stands). Saved and Current keep their memory, and their last name, from
    // one use of the level to the next: a switch to the same name again copies nothing.
    struct TUserEntry {
        const std::u16string* Below = nullptr;
        std::u16string Saved;
        std::u16string Current;
        bool HasCurrent = false;
    };
    // The stack is FUserStack's first FUserDepth entries; the entries above stay as spares, so
    // a push into one reuses its names' memory (a trigger switches user at every firing). Each
    // entry has its own allocation: a level added never moves the names of the others, which
    // CurrentUser hands out (RunAsUser(CurrentUser(), ...) pushes while it holds one).
    std::vector<std::unique_ptr<TUserEntry>> FUserStack;
    int32_t FUserDepth = 0;
    // Counts the writes into the entries' names (Saved, Current): a name that was not written
    // since it was read still holds what it held then (entries are never freed or moved).
    uint64_t FUserNamesWritten = 0;
    // The top level (FUserStack's entry FUserDepth - 1), null while the stack is empty: every
    // privilege check and user switch reads it.
    TUserEntry* FTop = nullptr;
    // The top level's user set (Current), else its user when pushed, when either names one;
    // nullptr: the logged-in user then.
    const std::u16string* StackedUser() const;
    // The logged-in user's name (LoggedInUserName, else GetUserName's answer kept).
    const std::u16string& LoggedInUser() {
        if (const std::u16string* loggedIn = LoggedInUserName()) {
            return *loggedIn;
        }
        FUserNameCopy = GetUserName();
        return FUserNameCopy;
    }
    // GetUserName's answer, where CurrentUser keeps it for a session that names no
    // LoggedInUserName.
    std::u16string FUserNameCopy;
    void SendStatusExecuting(int32_t phase, std::u16string_view what, int64_t rows,
                             bool withRows, int64_t time, bool withTime);
    // The last few checks that passed, each with the stamp it was made under (a few, so that a
    // statement and the triggered statements it alternates with, run as another user, all keep
    // theirs); a new one replaces the oldest.
    struct TPassedCheck {
        const TWDBPrivilegedConfigObject* Object = nullptr;
        int32_t Number = -1;
        std::u16string User;
        uint64_t Stamp = 0;
        // The stack's name the check was made for (null: the logged-in user) and
        // FUserNamesWritten then: while both stand, that name still holds User.
        const std::u16string* Source = nullptr;
        uint64_t SourceWritten = 0;
    };
    static constexpr size_t kPassedChecks = 4;
    std::array<TPassedCheck, kPassedChecks> FPassedChecks;
    size_t FNextPassedCheck = 0;
};

// What the execution manager of a query or DML statement offers the statement manager (the
// query and DML layers implement it).
class TWDBExecutionManager {
public:
    virtual ~TWDBExecutionManager() = default;
    virtual void Prepare() = 0;
    // Runs the statement; false when it did not complete (cancelled). A query hands out its
    // result cursor (the caller owns it; the manager keeps it as LinkedCursor).
    virtual bool Execute(TWDBCursor*& resultCursor) = 0;
    virtual bool IsSensitive() const { return false; }
    virtual std::u16string GetPlan() const { return {}; }
    virtual int32_t RowsAffected() const = 0;
    virtual int64_t ExecutionTime() const = 0;
    // The last result cursor handed out (null when none or freed).
    virtual TWDBCursor* LinkedCursor() const { return nullptr; }

    // Copied in by the statement manager before each Execute (a query's result cursor is
    // opened, timed and indexed, under ResultName).
    std::u16string ResultName;
    bool RequestSensitive = true;
    bool Constrained = false;
    bool RequestPlan = false;
};

class TWDBExecutionDatabase : public TWDBDatabaseManager {
public:
    explicit TWDBExecutionDatabase(TWDBExecutionSession& session) : FSession(&session) {}

    TWDBExecutionSession& Session() const noexcept { return *FSession; }
    virtual TWDBCatalog& Catalog() = 0;
    virtual TWDBConfigObjectManager& CatalogManager() = 0;
    virtual TWDBLockManager& LockManager() = 0;
    // The base-table managers of the database.
    virtual TWDBTableManagers& TableManagers() = 0;
    // The view and routine managers of the database (null: the database keeps none).
    virtual TWDBViewManagers* ViewManagers() { return nullptr; }
    virtual TWDBRoutineManagers* RoutineManagers() { return nullptr; }
    // What the table managers' files need: the engine, the file manager of the database's
    // location and the database as the storage layer sees it.
    virtual TWDBEngineManager& Engine() = 0;
    // The settings the database's own files follow (signature, encryption password, ConfigPath):
    // the engine's, or a session's own copy.
    virtual const TWDBEngineManagerSettings& EngineSettings();
    virtual TWDBFileManager& FileManager() = 0;
    virtual TWDBStorageDatabase StorageDatabase() = 0;
    // StorageDatabase's path, held by the database (the base keeps a copy of it until the next
    // call): what a database's own files are named from, without the storage record's copies.
    virtual const std::u16string& StoragePath();

    // The execution manager of a query (statement id 250 Select) or of an INSERT, UPDATE or
    // DELETE (235, 254, 221) over the statement's tree.
    virtual std::unique_ptr<TWDBExecutionManager> CreateExecutionManager(
        uint16_t statementId, TWDBLocalExprEvaluator& evaluator, TWDBExprToken& root) = 0;
    // The manager of a view's query, over the view manager's evaluator and the query of the
    // view's definition: the base makes the local query manager's (TWDBViewQueryManager).
    virtual std::unique_ptr<TWDBViewQuery> CreateViewQuery(TWDBViewManager& view);

    // The database's CREATE TABLE and ALTER TABLE brackets (null: the handlers use the least
    // form over the catalog and table managers, TWDBLocalTableDefinitions).
    virtual TWDBTableDefinitionOperations* TableDefinitionOperations() { return nullptr; }

    // Fills a table of the database's information schema (the session layer's fill
    // routines); nothing here.
    virtual void FillInformationTable(TWDBTableManager& /*table*/) {}
    // The database's name (CURRENT_DATABASE) and whether it is in a transaction
    // (INTRANSACTION()); a database outside the session layer has no name and no transaction.
    virtual std::u16string DatabaseName() const { return {}; }
    virtual bool InTransaction() const { return false; }
    // Raises the active-transaction error (404) with the statement's text while the database
    // is in a transaction: a definition statement on a stored table runs outside one only.
    virtual void CheckNoTransaction(std::u16string_view /*operation*/) {}

    // The operations of the definition statements on the database's catalog objects (views,
    // indexes, triggers, functions, procedures; DROP and RENAME of tables): the base gives the
    // execution layer's own, which change the catalog only (wdb_catalog_definitions.h).
    virtual TWDBCatalogDefinitionOperations& CatalogDefinitions();
    // The database's own side of the administrative statements; null: the statement handlers
    // work over the catalog and the table managers themselves.
    virtual TWDBDatabaseAdministration* DatabaseAdministration() { return nullptr; }

    // A new statement manager, prepared, registered in this database's and the session's
    // statement registries. errorLine and errorColumn (0 = none) replace the positions of
    // compile errors. A failure frees the manager, logs the exception (request 250) and
    // passes it on.
    TWDBLocalStatementManager* PrepareStatementAt(std::u16string_view sql, int32_t errorLine,
                                                  int32_t errorColumn);
    TWDBStatementManager* PrepareStatement(std::u16string_view sql) override;

    // The folder of the database's own files (lock and catalog file) in an in-memory file
    // manager as last worked out, with what it was worked out from (DatabaseFileName,
    // wdb_database_lock_manager.cpp).
    struct TOwnFilesFolder {
        const TWDBFileManager* Files = nullptr;
        std::u16string Name;
        bool BuiltIn = false;
        std::u16string Folder;
    };
    TOwnFilesFolder& OwnFilesFolder() noexcept { return FOwnFilesFolder; }

private:
    TWDBExecutionSession* FSession;
    TOwnFilesFolder FOwnFilesFolder;
    std::u16string FStoragePath;
    std::unique_ptr<TWDBCatalogDefinitionOperations> FCatalogDefinitions;
};

}  // namespace wrendb
