#pragma once
// `TWDBLocalProcedureManager`: a prepared call of a stored procedure (or, for the routine
// handles of bodies, a stored function) of the local engine. A session's PrepareProcedure makes
// one for a direct call; a CALL or a stored function call inside SQL makes a nested one for
// each call (wdb_routine_values.h).
//
// Prepare opens the routine's schema-object manager (which compiles the body on its first
// use) and exposes the routine's parameters: the parameter list refers to the holders of the
// definition's parameter nodes, in definition order, a function's RETURNS parameter last, so
// a value assigned through the list lands in the tree and the body reads it. Execute runs the
// body with the manager's own context pushed on the session's evaluator, as the routine's
// owner: the caller's user and the caller's context come back on every path. An external
// routine (a routines module) gets owned holders described by its catalog parameters and is
// run through its module.
//
// Direct and nested calls: a direct Execute reports "Executing the procedure..." and the
// completed or incomplete line with the execution time, and runs a progress operation; a
// nested one does neither. A cursor the body declares WITH RETURN comes back from a direct
// Execute still open; a nested call (DiscardResultCursor) frees it. Inside a database
// transaction a direct call's body keeps its EXECUTE IMMEDIATE row writes prepared for the next
// call, as trigger bodies do (wdb_dynamic_statements.h), until the transaction ends.
//
// Calling order: construction; Prepare once; assign IN and INOUT values through Params();
// Execute any number of times, then read OUT, INOUT and RETURNS values; Close; destruction.
// Nested calls wrap each Execute in SaveArguments / RestoreArguments, which give the call its
// own parameter holders so that a recursive call leaves its caller's values intact.
//
// Errors: Prepare raises 401 for a routine that does not exist or that the current user may
// neither execute nor select from; Execute raises 401 when the routine's owner no longer
// exists, and passes every error of the body on unchanged after a log record (request 261);
// destruction logs its own failure (request 262).
//
// Ownership: the database is not owned; the context, the holders of an external routine and
// the statement behind the last result cursor are. The cursor Execute returns belongs to the
// caller, who frees it before the next Execute, Close or destruction of the manager (the
// statement that produced it goes then). One session thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_database_manager.h"

namespace wrendb {

class TWDBCursor;
class TWDBDynamicStatements;
class TWDBEvaluatorContext;
class TWDBExecutionDatabase;
class TWDBExecutionSession;
class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBRoutine;
class TWDBRoutineManager;
class TWDBStatementValue;

class TWDBLocalProcedureManager : public TWDBProcedureManager {
public:
    // Registers the manager in the session's and the database's procedure registries (their
    // capacity errors pass on) and makes its context: current and default database = database;
    // progress, status and log messages go to the session.
    explicit TWDBLocalProcedureManager(TWDBExecutionDatabase& database);
    // Unregisters and closes; a failure is logged (request 262).
    ~TWDBLocalProcedureManager() override;
    TWDBLocalProcedureManager(const TWDBLocalProcedureManager&) = delete;
    TWDBLocalProcedureManager& operator=(const TWDBLocalProcedureManager&) = delete;

    // Opens the manager of the procedure (function: the stored function) of that name in the
    // database's default schema, found under the catalog read bracket for the current user
    // (401 when missing or hidden), then BindParams. Called once.
    void Prepare(std::u16string_view routineName, bool function = false);
    // Clears the parameter list and releases the routine manager (the body's holders go when
    // its last use ends); frees the statement behind the last result cursor.
    void Close();
    // The parameter list := the holders of the parameter nodes in order, the RETURNS one last
    // (each node evaluated, which binds its holder).
    void BindParams();

    // ---- TWDBProcedureManager ----
    int64_t ExecutionTime() override { return FExecutionTime; }
    // Runs the routine (see the header comment); the WITH RETURN cursor, or null.
    TWDBCursor* Execute() override;

    // ---- Nested calls ----
    // Gives this call fresh parameter holders (the caller's wait until RestoreArguments) and
    // assigns the arguments to them: IN and INOUT parameters take argument i (NULL when
    // missing), read before the switch, so an argument naming the caller's own parameter
    // passes the caller's value.
    void SaveArguments(TWDBExprToken* arguments);
    // Puts the caller's holders back, then copies the OUT, INOUT and RETURNS values of this
    // call into the argument variables. Runs on every way out of a call that SaveArguments
    // began (the copy only after a call that completed: copyBack).
    void RestoreArguments(TWDBExprToken* arguments, bool copyBack);
    // The RETURNS parameter's holder, or null.
    TWDBParamValue* GetResultValue();

    // Set by the routine handles (before Prepare).
    bool Nested = false;
    bool DiscardResultCursor = false;
    // For the next Execute only (it clears it first): the session's current user, name for
    // name, as a kept call has just checked it; the owner is compared with it instead of the
    // user being read again. Null: Execute reads the session's.
    const std::u16string* KnownCurrentUser = nullptr;

    // Frees the statements a direct call's body keeps prepared in a transaction (the database's
    // table managers call it when the transaction ends).
    void ReleaseKeptStatements() noexcept;

    TWDBRoutine* Routine() const noexcept { return FRoutine; }
    TWDBEvaluatorContext& Context() noexcept { return *FContext; }

protected:
    std::unique_ptr<TWDBParamValues> CreateParams() override;

private:
    TWDBExecutionSession& Session() const;
    TWDBLocalExprEvaluator& Evaluator() const;
    TWDBExprToken* Definition() const;
    // The parameter nodes in order, the RETURNS one last.
    std::vector<TWDBExprToken*> ParameterNodes() const;
    // The holders of an external routine, described by its catalog parameters.
    void BindExternalParams();
    // The list := the nodes' current holders (no evaluation).
    void RebuildParams();
    // The owner's name; 401 when the owner is no user of the configuration. Found again only
    // when the configuration and catalog trees changed since the last lookup.
    const std::u16string& OwnerName();
    void RunBody();
    void DoProgress(int32_t percent, bool& cont);
    void DoStatusMessage(std::u16string_view text);
    void DoLogMessage(std::u16string_view text);

    TWDBExecutionDatabase* FDatabase;
    TWDBRoutineManager* FRoutineManager = nullptr;
    TWDBRoutine* FRoutine = nullptr;
    std::unique_ptr<TWDBEvaluatorContext> FContext;
    int64_t FExecutionTime = 0;
    std::vector<std::unique_ptr<TWDBParamValue>> FExternalParams;
    // Per pending SaveArguments: the nodes whose holders were set aside (none when the
    // arguments went into the holders in place).
    struct TSavedArguments {
        std::vector<TWDBExprToken*> Nodes;
        bool InPlace = false;
    };
    std::vector<TSavedArguments> FSaved;
    // Every parameter of the SQL routine is IN, but a function's RETURNS one.
    bool FInputsOnly = false;
    // Counted in the routine manager's DirectCalls.
    bool FCountedDirect = false;
    // The owner's name found under the trees' stamp FOwnerStamp (0: none), and the routine's
    // kind and name as the status lines show them, under FWhatStamp.
    std::u16string FOwnerName;
    uint64_t FOwnerStamp = 0;
    std::u16string FWhat;
    uint64_t FWhatStamp = 0;
    // The handle (statement) behind the last cursor Execute handed out.
    std::unique_ptr<TWDBStatementValue> FResult;
    // A direct call's EXECUTE IMMEDIATE statements, kept between calls within a transaction
    // (wdb_dynamic_statements.h).
    std::unique_ptr<TWDBDynamicStatements> FStatements;
};

// A new manager for routineName, prepared and registered in the database's and session's
// procedure registries (function: a stored function, as the routine handles call them; nested:
// a routine handle's call). When Prepare fails the manager is freed, the error logged (request
// 260) and passed on.
TWDBLocalProcedureManager* PrepareLocalProcedure(TWDBExecutionDatabase& database,
                                                 std::u16string_view routineName,
                                                 bool function = false, bool nested = false);

}  // namespace wrendb
