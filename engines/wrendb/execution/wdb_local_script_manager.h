#pragma once
// `TWDBLocalScriptManager`: a prepared SQL/PSM script of the local engine, run on the caller's
// thread (Execute) or under the script debugger (Debug, wdb_script_debugger.h), and
// `TWDBScriptVariableInfo`, what the debugger tells of one of the script's top-level
// declarations.
//
// Uses the compiled script (`TWDBDatabaseScript`), the session's evaluator and its block
// executor (wdb_psm_execution.h). Used by the local database manager's PrepareScript (and the
// server's script requests through it).
//
// Calling order: construction (registered in the session's and the database's script
// registries); Prepare once; the caller sets parameter values; any number of Execute or Debug
// runs; Close; destruction.
//
// Debugger states: inactive (no debug thread, or a finished one) -> Debug -> running ->
// paused (at a breakpoint, after Pause or a step, or at a failing statement with
// BreakOnException) -> StepOver / StepInto (running, stopping at the next statement) or Resume
// (running on) -> inactive when the script ends or fails (script-finished report) or by Stop
// (which returns after the report). A Debug during a run (paused or not) ends that run first,
// as Stop does.
//
// Threads: under Debug the script runs on the debug thread. The debugger operations are
// called from the caller's thread and never from the session's debugger handlers (Stop and
// Debug wait for the debug thread). GetVariableNames and GetVariableData read the script's
// values without a lock: call them while the script is paused. Breakpoints are set before
// Debug or while the script is paused.
//
// Ownership: the database is not owned; the compiled script, the context, the debug thread
// and the statement handle behind the result cursor are. The result cursor stays the
// manager's: it lives until the next execution, Close or destruction.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"

namespace wrendb {

class TWDBExecutionDatabase;
class TWDBExecutionSession;
class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBMemoryStream;
class TWDBScriptDebugThread;
class TWDBStatementValue;
class TWDBStringsList;

// Kinds of TWDBScriptVariableInfo.
namespace svk {
constexpr int32_t NotFound = -1, Variable = 0, Array = 1, Row = 2, Cursor = 3, Statement = 4;
}  // namespace svk

// One top-level declaration of a script as the debugger shows it. Wire order (WriteTo): Name,
// Kind, Line, Column, Type, Count, Value (strings with their 4-byte count, 32-bit integers).
struct TWDBScriptVariableInfo {
    std::u16string Name;
    int32_t Kind = svk::NotFound;
    // The declared name's position.
    int32_t Line = 0;
    int32_t Column = 0;
    // The SQL declaration of a variable's or array's type.
    std::u16string Type;
    // Array elements, rows of an open cursor, rows a statement affected.
    int32_t Count = 0;
    std::u16string Value;

    void WriteTo(TWDBMemoryStream& stream) const;
};

class TWDBLocalScriptManager : public TWDBScriptManager {
public:
    // Registers the script in the session's and the database's script registries (their
    // capacity errors pass on) and attaches the compiled script to the database's catalog with
    // the session's current user.
    explicit TWDBLocalScriptManager(TWDBExecutionDatabase& database);
    // Unregisters and closes (a debug run is stopped first); a failure is logged (request 362).
    ~TWDBLocalScriptManager() override;

    // Compiles text (700 and the validator's errors) inside the catalog read bracket, binds the
    // script's parameters and prepares the tree.
    void Prepare(std::u16string_view text);
    // Stops a debug run, releases the tree's holders and frees the compiled script.
    void Close();

    // ---- TWDBScriptManager ----
    int64_t ExecutionTime() override { return FExecutionTime.load(); }
    // Runs the script on this thread; the WITH RETURN cursor of the script, or null when it
    // returned none or was stopped. Errors pass on after the incomplete status line and a log
    // record (request 361).
    TWDBCursor* Execute() override;
    // The first statement or condition on line (column is not used): set, read, clear its
    // breakpoint; false when the line has none. Work with or without the debugger.
    bool SetBreakpoint(int32_t line, int32_t column) override;
    bool ScriptBreakpoint(int32_t line, int32_t column) override;
    bool RemoveBreakpoint(int32_t line, int32_t column) override;
    // Starts the script on a debug thread and returns at once.
    void Debug() override;
    TWDBCursor* GetScriptCursor() override;
    // Each raises 701 "Debugger error (Debugger not active)" without an active debugger.
    void Pause() override;
    void StepOver() override;
    // As StepOver: routines the script calls never stop, so there is nothing to step into.
    void StepInto() override;
    void Resume() override;
    // Ends the run at its next statement (a paused one at once) and returns after the
    // script-finished report.
    void Stop() override;
    // The names of the script's top-level declarations; for a cursor also the name of the
    // statement it is declared FOR.
    void GetVariableNames(TWDBStringsList& names) override;
    // The record of GetVariableInfo, written in wire order.
    void GetVariableData(std::u16string_view name, TWDBMemoryStream& data) override;

    // One top-level declaration (names compare ignoring case and trailing blanks; the last
    // match wins); kind -1 and empty texts when there is none or the debugger is not active.
    // The SQL text of a statement shows password literals as '<Password>'.
    TWDBScriptVariableInfo GetVariableInfo(std::u16string_view name);
    // Raises EWDBException 701 "Debugger error (<text>)".
    [[noreturn]] virtual void RaiseDebuggerError(std::u16string_view text);

    // ---- What the debug thread uses ----
    // The body of Execute: true when the script completed (was not stopped). With a debugger
    // the script's context gets its statement hook.
    bool ExecuteScript(TWDBScriptDebugThread* debugger);
    // Debugger inactive, then the session's script-finished report.
    void DebugFinished(bool stopped);
    // After a pause: the current context takes the stored context's callbacks and default
    // database again; its statement hook, flow state and current exception stay, so a later
    // step stops again and a stop asked for during the pause ends the script.
    void RefreshContext();
    // Stops the running script at its next statement (flow state 3 on its context).
    void RequestStop();
    // Whether token belongs to this script's tree (not to a routine or trigger it runs).
    bool OwnsToken(const TWDBExprToken* token) const;
    bool DebuggerActive() const noexcept { return FDebuggerActive.load(); }
    TWDBExecutionSession& Session() const;
    TWDBLocalExprEvaluator& Evaluator() const;
    // Null once closed.
    TWDBDatabaseScript* Script() const noexcept { return FScript.get(); }
    TWDBEvaluatorContext& Context() noexcept { return *FContext; }

protected:
    std::unique_ptr<TWDBParamValues> CreateParams() override;

private:
    // 0 set, 1 clear, 2 read the breakpoint of the first statement or condition on line.
    bool SearchBreakpoint(int32_t line, int32_t mode);
    void CheckDebuggerActive();
    // Finishes the debug thread, waits for it and frees it; debugger inactive.
    void StopDebugThread();
    // The script's body block (null before Prepare or after Close).
    TWDBExprToken* Body() const;
    void SetRunningContext(TWDBEvaluatorContext* context);

    TWDBExecutionDatabase* FDatabase;
    std::unique_ptr<TWDBDatabaseScript> FScript;
    std::atomic<int64_t> FExecutionTime{0};
    // Owns the result cursor and the statement behind it.
    std::unique_ptr<TWDBStatementValue> FResultHandle;
    std::unique_ptr<TWDBEvaluatorContext> FContext;
    std::unique_ptr<TWDBScriptDebugThread> FDebugThread;
    std::atomic<bool> FDebuggerActive{false};
    // The evaluator's context while the script runs, for a stop from another thread.
    std::mutex FRunningMutex;
    TWDBEvaluatorContext* FRunningContext = nullptr;
};

}  // namespace wrendb
