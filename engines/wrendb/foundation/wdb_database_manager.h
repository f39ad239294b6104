#pragma once
// `TWDBDatabaseManager`, `TWDBStatementManager`, `TWDBProcedureManager` and
// `TWDBScriptManager`: the shapes of what a session hands out — a database manager per open
// database and, under it, prepared statements, procedure calls and scripts. The local engine
// and the client side of a remote session subclass each of them with the same operations, so
// that the data-set components work unchanged against either.
//
// The bases hold only what every implementation shares: the handle number (wdb_handle_objects.h),
// the open flag and object registries of a database, and the parameter list of the executable
// managers.
//
// Ownership: a database manager's registries own what is still registered in them (Close and
// the destructor free it: scripts, procedures, statements, cursors, in that order). The
// prepare operations return a new manager that the subclass registers in the matching
// registry; OpenTable returns a cursor registered in the cursor registry. Params of the
// executable managers are owned; they are made by the subclass's CreateParams on first use
// (a base constructor cannot reach a subclass's factory).
//
// Thread-safety: one session thread at a time, like the session that owns them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_param_value.h"

namespace wrendb {

class TWDBCursor;  // the cursor base of the storage layer
class TWDBMemoryStream;
class TWDBStringsList;
class TWDBStatementManager;
class TWDBProcedureManager;
class TWDBScriptManager;

// Registry capacities of a database manager.
constexpr int32_t kDatabaseCursorCapacity = 4096;
constexpr int32_t kDatabaseStatementCapacity = 2048;
constexpr int32_t kDatabaseProcedureCapacity = 1024;
constexpr int32_t kDatabaseScriptCapacity = 2048;

class TWDBDatabaseManager : public TWDBHandleObject {
public:
    // The four registries (without locks); not open.
    TWDBDatabaseManager();
    // Frees the registries in the order scripts, procedures, statements, cursors.
    ~TWDBDatabaseManager() override;

    // Sets IsOpen.
    virtual void Open();
    // Clears IsOpen and frees every script, procedure, statement and cursor still registered,
    // in that order.
    virtual void Close();
    // A cursor over a table or view, registered in Cursors.
    virtual TWDBCursor* OpenTable(std::u16string_view schemaName, std::u16string_view tableName,
                                  bool readOnly, bool exclusive) = 0;
    // New managers, registered in the matching registry.
    virtual TWDBStatementManager* PrepareStatement(std::u16string_view sql) = 0;
    virtual TWDBProcedureManager* PrepareProcedure(std::u16string_view procedureName) = 0;
    virtual TWDBScriptManager* PrepareScript(std::u16string_view script) = 0;
    // tables may be empty (all); timeOut in milliseconds, -1 none.
    virtual void StartTransaction(std::span<const std::u16string> tables, int32_t timeOut) = 0;
    virtual void CommitTransaction(bool forceFlush, bool keep) = 0;
    virtual void RollbackTransaction() = 0;

    bool IsOpen() const noexcept { return FIsOpen; }
    TWDBHandleObjects& Cursors() noexcept { return FCursors; }
    TWDBHandleObjects& Statements() noexcept { return FStatements; }
    TWDBHandleObjects& Procedures() noexcept { return FProcedures; }
    TWDBHandleObjects& Scripts() noexcept { return FScripts; }

protected:
    void SetIsOpen(bool value) noexcept { FIsOpen = value; }

private:
    void ClearRegistries();

    bool FIsOpen = false;
    TWDBHandleObjects FCursors{kDatabaseCursorCapacity, false};
    TWDBHandleObjects FStatements{kDatabaseStatementCapacity, false};
    TWDBHandleObjects FProcedures{kDatabaseProcedureCapacity, false};
    TWDBHandleObjects FScripts{kDatabaseScriptCapacity, false};
};

// What the executable managers share: the owned parameter list.
class TWDBExecutableManager : public TWDBHandleObject {
public:
    // The parameter list, made by CreateParams on first use.
    TWDBParamValues& Params();

protected:
    virtual std::unique_ptr<TWDBParamValues> CreateParams() = 0;

private:
    std::unique_ptr<TWDBParamValues> FParams;
};

class TWDBStatementManager : public TWDBExecutableManager {
public:
    // The result is a live cursor on a table rather than a copy.
    virtual bool IsSensitive() = 0;
    // Plan text of the last execution.
    virtual std::u16string GetPlan() = 0;
    virtual int32_t RowsAffected() = 0;
    // Milliseconds of the last execution.
    virtual int64_t ExecutionTime() = 0;
    // The evaluator's flag of the last execution.
    virtual bool ExecutionFlag() = 0;
    // The result cursor, or nullptr.
    virtual TWDBCursor* Execute() = 0;

    // Options the data-set component sets before each execution.
    bool RequestSensitive = true;
    bool Constrained = false;
    bool RequestFlag = false;
    // Whether the caller has a progress, a status-message and a log-message handler.
    bool HasProgressHandler = false;
    bool HasStatusMessageHandler = false;
    bool HasLogMessageHandler = false;
};

class TWDBProcedureManager : public TWDBExecutableManager {
public:
    // Milliseconds of the last execution.
    virtual int64_t ExecutionTime() = 0;
    // The result cursor, or nullptr.
    virtual TWDBCursor* Execute() = 0;
};

class TWDBScriptManager : public TWDBExecutableManager {
public:
    // Milliseconds of the last execution.
    virtual int64_t ExecutionTime() = 0;
    // The result cursor, or nullptr.
    virtual TWDBCursor* Execute() = 0;
    // The debugger; a script being debugged reports through the session's DoDebugBreak and
    // DoDebugEnd.
    virtual bool SetBreakpoint(int32_t line, int32_t column) = 0;
    virtual bool ScriptBreakpoint(int32_t line, int32_t column) = 0;
    virtual bool RemoveBreakpoint(int32_t line, int32_t column) = 0;
    virtual void Debug() = 0;
    virtual TWDBCursor* GetScriptCursor() = 0;
    virtual void Pause() = 0;
    virtual void StepOver() = 0;
    virtual void StepInto() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;
    virtual void GetVariableNames(TWDBStringsList& names) = 0;
    virtual void GetVariableData(std::u16string_view name, TWDBMemoryStream& data) = 0;

    // The debugger also stops at a statement that fails (set before Debug).
    bool BreakOnException = false;
};

}  // namespace wrendb
