#pragma once
// `TWDBLocalExprEvaluator`: the evaluator of the local engine, one per local session. It extends
// the base evaluator (engines/wrendb/sql) in four ways:
//  1. BindTokenValue binds the holders of wdb_evaluator_values.h and wdb_aggregate_values.h to
//     the nodes that name parameters, variables, arrays, cursors, statements, columns, select
//     columns and aggregates;
//  2. the functions that need the execution's state (ABORTED, ERRORCODE, ERRORMSG,
//     CARDINALITY, CURRENT_VERSION, LOADINGUPDATES, OPERATION) read the
//     evaluator context; those that need the session or the database (CURRENT_COMPUTER,
//     CURRENT_DATABASE, CURRENT_USER, INTRANSACTION, LASTIDENTITY) and the predicates over
//     sub-queries and text indexes (IN, EXISTS, CONTAINS) reach them through the context's
//     database;
//  3. SQL and SQL/PSM statement nodes are run through a table of handlers indexed by statement
//     id 182..375; seven ids are dispatchers that call the entry of base + the node's object
//     kind (CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE, RESET). The table holds plain
//     functions of (evaluator, node), filled once per process and shared by every evaluator,
//     so constructing an evaluator builds no table; an evaluator may put a handler of its own
//     over one entry (SetStatementHandler);
//  4. all state of one execution lives in the context, switched with PushContext/PopContext.
//
// Sub-queries run through query managers (wdb_query_manager.h), FROM tables read their cursor
// values' rows, and the aggregate operations call the accumulation steps. Routine calls, cursor
// and statement functions and the statement handlers themselves are filled in by the routine
// and statement layers; until then their operations keep the base behaviour and an id without
// a handler has no entry.
//
// One session thread at a time; the evaluator takes no locks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_values.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb {

class TWDBCursorValue;
class TWDBDatabaseManager;
class TWDBDynamicStatements;
struct TWDBImmediateBody;
class TWDBLocalExprEvaluator;
struct TWDBPSMHandlerState;

// The statement handlers by id (kFirstHandlerId..kLastHandlerId), shared by every evaluator
// of the process: filled once, read-only afterwards, so any thread may read it.
class TWDBStatementHandlerTable {
public:
    using THandler = TWDBExprToken* (*)(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node);
    static constexpr uint16_t kFirstId = 182;
    static constexpr uint16_t kLastId = 375;

    // Null when the id has no entry (also outside the table's ids).
    THandler Handler(uint16_t id) const noexcept {
        return id >= kFirstId && id <= kLastId ? FHandlers[id - kFirstId] : nullptr;
    }
    // Ids outside the table are ignored.
    void Set(uint16_t id, THandler handler) noexcept {
        if (id >= kFirstId && id <= kLastId) {
            FHandlers[id - kFirstId] = handler;
        }
    }

private:
    std::array<THandler, kLastId - kFirstId + 1> FHandlers{};
};

class TWDBLocalExprEvaluator : public TWDBExprEvaluator {
public:
    // A statement handler: runs the node for the evaluator and returns null when it completed,
    // or the flow node (ITERATE, LEAVE, RAISE, RETRY) that still has to reach its target.
    using TStatementHandler = TWDBStatementHandlerTable::THandler;
    // A handler one evaluator puts over the shared table's entry.
    using TStatementOverride = std::function<TWDBExprToken*(TWDBExprToken* node)>;

    static constexpr uint16_t kFirstHandlerId = TWDBStatementHandlerTable::kFirstId;
    static constexpr uint16_t kLastHandlerId = TWDBStatementHandlerTable::kLastId;

    TWDBLocalExprEvaluator(int32_t charSet, bool standardNullBehavior);
    ~TWDBLocalExprEvaluator() override;

    // --- context ---------------------------------------------------------------------------
    // The context of the running execution; null between executions.
    TWDBEvaluatorContext* Context() const noexcept { return FContext.get(); }
    // A new current context copied from source; returns the previous one, which the caller
    // hands back to PopContext.
    std::unique_ptr<TWDBEvaluatorContext> PushContext(const TWDBEvaluatorContext& source);
    // Ends the current context and makes previous current. The ended context is kept for a
    // later PushContext (every execution pushes at least one), so no pointer to it may be used
    // after this call.
    void PopContext(std::unique_ptr<TWDBEvaluatorContext> previous) noexcept;
    // The contexts' lists of kept routine calls (TWDBKeptRoutineCalls) that hold any, so that
    // ReleaseKeptCalls reaches the contexts set aside under the current one.
    void RegisterKeptCalls(TWDBKeptRoutineCalls& calls);
    void UnregisterKeptCalls(TWDBKeptRoutineCalls& calls) noexcept;
    // Frees every kept routine call that is not running, in every context: a definition
    // statement of this session asking for an object exclusively must not find the session's
    // own kept calls holding the object.
    void ReleaseKeptCalls() noexcept;

    // --- node holders ----------------------------------------------------------------------
    // Sets the node's holder aside (the node has none afterwards). Inline: every declared
    // variable of a firing or call passes here and through PopTokenValue.
    void PushTokenValue(TWDBExprToken* node) { FSavedValues.push_back(node->ExtractValue()); }
    // Frees the node's holder and puts the last one set aside back; nothing when none is left.
    void PopTokenValue(TWDBExprToken* node) {
        if (FSavedValues.empty()) {
            return;
        }
        node->SetValue(std::move(FSavedValues.back()));
        FSavedValues.pop_back();
    }

    // The statement hook: calls the context's OnStep when there is one.
    void DoStep(TWDBExprToken* node, const std::exception* exception);

    // --- statement handlers ----------------------------------------------------------------
    // The process's table of handlers (filled by the statement layers at its first use).
    static const TWDBStatementHandlerTable& StatementHandlers();
    // Whether an id has an entry (this evaluator's own or the shared table's).
    bool HasStatementHandler(uint16_t id) const;
    // Puts handler over the entry of id for this evaluator only.
    void SetStatementHandler(uint16_t id, TStatementOverride handler);
    // Runs the node's handler: returns false when the node's id has no entry. A dispatcher
    // whose object kind has no entry raises RaiseStatementNotExecutable's error.
    bool RunStatementHandler(TWDBExprToken* node, TWDBExprToken*& flow);
    // Runs the entry of id on node; RaiseStatementNotExecutable's error when it has none.
    TWDBExprToken* CallStatementHandler(uint16_t id, TWDBExprToken* node);

    // The state the SQL/PSM handlers keep between statements of this evaluator (made at the
    // first use; wdb_psm_handlers.h).
    TWDBPSMHandlerState& PSMHandlerState();

    // --- routine arguments -----------------------------------------------------------------
    void EvaluateArguments(TWDBExprToken* node);
    // Parameter i := argument i (NULL when missing); IN and INOUT parameters without a type take
    // the argument's description first; other kinds stay. A statement's dynamic parameters are
    // marked unwritten after their copy (CopyBackArguments); a routine's parameters are never
    // dynamic ones (statementParams false: their type is not asked).
    void AssignArguments(TWDBExprToken* arguments, TWDBParamValues& parameters,
                         bool statementParams = true);
    // Argument i := parameter i for OUT, INOUT and result parameters; an argument without a type
    // takes the parameter's description first.
    void CopyBackArguments(TWDBExprToken* arguments, TWDBParamValues& parameters);

    // --- SQL/PSM execution (wdb_psm_execution.cpp) ----------------------------------------
    // Runs the body (sixth item) of a routine or script root: flow state, retry and aborted
    // flags reset first; a database a USE switched to is closed when the body completes.
    void ExecuteRoutineBody(TWDBExprToken* root);
    // Runs a trigger body of the form body describes (wdb_psm_execution.h) the short way for a
    // firing with the rows oldRow and newRow (either may be null) in database, whose statements
    // the table keeps in kept, when the firing allows it: its statement kept, and every
    // argument's column there, of the variable's own fixed-size type and not NULL. The caller
    // makes sure of the rest (no statement hook, the body's own database); the statement runs
    // under its own context, so the firing needs none, and the row declarations need not be
    // bound. False, with nothing done, otherwise: the caller binds the rows and runs the body
    // through ExecuteRoutineBody. Errors are those ExecuteRoutineBody gives.
    bool RunImmediateBody(const TWDBImmediateBody& body, const TWDBValues* oldRow,
                          const TWDBValues* newRow, TWDBDatabaseManager& database,
                          TWDBDynamicStatements& kept);
    // A block, a statement list and one statement: each returns null when it completed, or the
    // flow node (ITERATE, LEAVE, RAISE, RETRY) still on its way to its target.
    TWDBExprToken* ExecuteBlock(TWDBExprToken* block);
    TWDBExprToken* ExecuteStatementList(TWDBExprToken* list, bool& reraise);
    TWDBExprToken* ExecuteStatement(TWDBExprToken* statement);
    // A condition of IF, CASE, WHILE or REPEAT, through the statement hook; the caller reads
    // the expression's value (nothing is evaluated once a stop was asked for).
    void EvaluateCondition(TWDBExprToken* expression);
    // One statement through its handler, without the statement hook; 900 when it has none.
    TWDBExprToken* ExecuteStatementToken(TWDBExprToken* statement);
    // The names a block's declarations set aside, in order (in wdb_psm_execution.cpp).
    struct TDeclaredNames;
    // Sets the holders of the declared names aside and binds their own (DEFAULT values
    // assigned), each noted in declared; when a DEFAULT fails, those set aside so far come back
    // before the error leaves.
    void DeclareVariables(TWDBExprToken* declarations, TDeclaredNames& declared);
    // Gives back, last first, every holder DeclareVariables noted in declared.
    void UndeclareVariables(TDeclaredNames& declared) noexcept;
    // Raises a copy of the exception being handled; nothing when there is none.
    void RaiseCurrentException();
    void EvaluateReturnValue(TWDBExprToken* returnStatement);
    // A procedure call (CALL) or a stored function call: evaluates the call's arguments and
    // runs the call node's routine handle (wdb_routine_values.h) with them.
    virtual void CallRoutine(TWDBExprToken* call);

    // --- TWDBExprEvaluator ------------------------------------------------------------------
    void BindTokenValue(TWDBExprToken* token) override;
    void PrepareToken(TWDBExprToken* token) override;
    void EvaluateErrorFunction(TWDBExprToken* token) override;
    void EvaluateAborted(TWDBExprToken* token) override;
    void EvaluateCardinality(TWDBExprToken* token) override;
    void EvaluateCurrentVersion(TWDBExprToken* token) override;
    void EvaluateLoadingUpdates(TWDBExprToken* token) override;
    void EvaluateOperation(TWDBExprToken* token) override;
    // wdb_routine_values.cpp: stored function calls (through CallRoutine); BOF, EOF,
    // COLUMNCOUNT, COLUMNNAME, ROWCOUNT and SENSITIVE of an open cursor; ROWSAFFECTED and
    // STMTRESULT of a prepared statement.
    void EvaluateRoutine(TWDBExprToken* token) override;
    void EvaluateCursorFunction(TWDBExprToken* token) override;
    void EvaluateStatementFunction(TWDBExprToken* token) override;
    // A FROM table reference: opens its cursor value.
    void EvaluateKind51(TWDBExprToken* token) override;
    // A sub-query: runs its query manager and reads the first value of the first row.
    void EvaluateSubQuery(TWDBExprToken* token) override;
    // The aggregate operations: one row's accumulation step each.
    void EvaluateCount(TWDBExprToken* token) override;
    void EvaluateListAggregate(TWDBExprToken* token) override;
    void EvaluateMax(TWDBExprToken* token) override;
    void EvaluateMin(TWDBExprToken* token) override;
    void EvaluateSum(TWDBExprToken* token) override;
    void EvaluateSumSquare(TWDBExprToken* token) override;
    // wdb_local_expr_evaluator_functions.cpp: the predicates over sub-queries and text indexes
    // and the functions that read the session, the database and its catalog.
    // expr IN (sub-query): a locate of the left value (each element of a row value) in the
    // visible columns of the sub-query's result; NOT IN is its negation (the base negates).
    void EvaluateInSubQuery(TWDBValue& value, int32_t partialLength, TWDBExprToken* token,
                            TWDBExprToken* subQuery) override;
    // EXISTS (sub-query): the sub-query's result has a row.
    void EvaluateExists(TWDBExprToken* subQuery, TWDBExprToken* token) override;
    // CONTAINS / CONTAINS ANY through the text index of the column's base table (false when
    // the column has none): every (any) search word occurs among the column's words.
    void EvaluateContains(TWDBExprToken* column, TWDBExprToken* search,
                          TWDBExprToken* token) override;
    void EvaluateContainsAny(TWDBExprToken* column, TWDBExprToken* search,
                             TWDBExprToken* token) override;
    void EvaluateCurrentComputer(TWDBExprToken* token) override;
    void EvaluateCurrentDatabase(TWDBExprToken* token) override;
    void EvaluateCurrentUser(TWDBExprToken* token) override;
    // INTRANSACTION(): the current database is in a transaction; INTRANSACTION(table): the
    // table takes part in one (false when there is no such table).
    void EvaluateInTransaction(TWDBExprToken* token) override;
    // LASTIDENTITY(table, column): the last identity value the column handed out; 0 when the
    // table or column is missing or the column is no identity column.
    void EvaluateLastIdentity(TWDBExprToken* token) override;

private:
    void DeclareEach(TWDBExprToken* declarations, TDeclaredNames& declared);
    // This evaluator's own entries (usually none).
    std::vector<std::pair<uint16_t, TStatementOverride>> FStatementOverrides;
    std::unique_ptr<TWDBPSMHandlerState> FPSMHandlerState;
    // Holders set aside by PushTokenValue (any bound object, not only values).
    std::vector<std::unique_ptr<TWDBBoundObject>> FSavedValues;
    std::unique_ptr<TWDBEvaluatorContext> FContext;
    // Ended contexts kept for the next pushes (at most kSpareContexts, reserved up front).
    static constexpr size_t kSpareContexts = 8;
    std::vector<std::unique_ptr<TWDBEvaluatorContext>> FSpareContexts;
    std::vector<TWDBKeptRoutineCalls*> FKeptCallLists;
};

// A parameter whose value a call copies back into its argument (OUT, INOUT, a result).
inline bool CopiesBackToArgument(TWDBParamKind kind) noexcept {
    return kind == TWDBParamKind::Output || kind == TWDBParamKind::InputOutput ||
           kind == TWDBParamKind::Result;
}

// 900 "This statement cannot be executed by this session": a statement whose handler or
// execution manager this engine lacks is refused, never passed over as done.
[[noreturn]] void RaiseStatementNotExecutable();

// Pushes a copy of context on the evaluator for the life of the guard; the previous context
// comes back on every way out.
class TWDBContextGuard {
public:
    TWDBContextGuard(TWDBLocalExprEvaluator& evaluator, const TWDBEvaluatorContext& context)
        : FEvaluator(evaluator), FPrevious(evaluator.PushContext(context)) {}
    ~TWDBContextGuard() { FEvaluator.PopContext(std::move(FPrevious)); }
    TWDBContextGuard(const TWDBContextGuard&) = delete;
    TWDBContextGuard& operator=(const TWDBContextGuard&) = delete;

private:
    TWDBLocalExprEvaluator& FEvaluator;
    std::unique_ptr<TWDBEvaluatorContext> FPrevious;
};

}  // namespace wrendb
