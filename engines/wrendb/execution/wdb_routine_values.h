#pragma once
// `TWDBRoutineValue`, the handle a stored function call in an expression or the routine of a
// CALL statement is bound to. Its value is the function's result, typed like the call node.
//
// Each call runs through a nested procedure manager (wdb_local_procedure_manager.h) prepared
// for it in the context's current database: the body runs on the session's evaluator as the
// routine's owner (the caller's user comes back on every path), a WITH RETURN cursor is freed
// at the end of the call, and no status line or progress operation is reported. Each call is
// its own activation: the parameter nodes of the body get fresh holders for the call and the
// caller's come back after it, so a recursive call never overwrites its caller's parameters.
// Argument values are read before the switch and copied back after it, so an argument that
// names the caller's own parameter reaches the caller's holder.
//
// A call prepares its manager and, when the call completes or fails, offers it to the context
// it was made in (TWDBEvaluatorContext::KeptCalls): the next run of the same call node in that
// context, within the same outermost statement, reuses it when it would prepare the same thing
// again: the same database, the same current user, and the configuration and catalog trees
// unchanged since (the trees' stamp, which moves with every catalog or privilege change of
// this process and with another process's once read; 0 while an update is open). Otherwise
// it is prepared afresh. A kept call holds a use of its routine's manager, so the routine's
// body stays compiled and its object lock taken until the statement ends; another session's
// DROP or ALTER of the routine waits for that end, as it waits for a running call. A call node
// reached again while its kept call runs (recursion) prepares a manager of its own, which is
// freed after the call. Calls nest to the bound of trigger nesting; past it, 901.
//
// One session thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb {

class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBLocalProcedureManager;

class TWDBRoutineValue : public TWDBExprContainedValue {
public:
    TWDBRoutineValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token);
    ~TWDBRoutineValue() override;
    TWDBRoutineValue(const TWDBRoutineValue&) = delete;
    TWDBRoutineValue& operator=(const TWDBRoutineValue&) = delete;

    // Runs the call node call (its arguments are its items): the call kept in the current
    // context when it fits (see above), else Prepare and Execute; the arguments are evaluated
    // in between.
    void Call(TWDBExprToken* call);
    // Unprepares, then prepares a nested procedure manager for the routine in the context's
    // current database (its errors at the call's position, like Execute's).
    void Prepare(std::u16string_view routineName);
    // Runs the routine with the evaluated argument nodes (the items of arguments): IN and
    // INOUT parameters take the arguments, OUT, INOUT and result ones are copied back after
    // the body. A function's value becomes this handle's value; a procedure leaves it NULL.
    // Errors keep an engine error's code (901 otherwise) under "An error occurred with the f
    // routine at line L and column C (...)", at the call's position. The manager is offered
    // to the current context afterwards (freed when not kept).
    void Execute(TWDBExprToken* arguments);
    // No result cursor comes back from a nested call; nothing to close.
    void CloseCursor() noexcept {}
    // Frees the procedure manager; the value becomes NULL.
    void Unprepare() noexcept;
    // 901 "... (An attempt was made to execute the unprepared procedure f)".
    void CheckPrepared() const;
    bool Prepared() const noexcept { return FProcedure != nullptr; }

private:
    [[noreturn]] void RaiseRoutineError(int32_t code, std::u16string_view text) const;
    // Run with the errors framed at the call's position.
    // currentUser: the session's current user as a kept call found it (null: unknown).
    void RunFramed(TWDBLocalProcedureManager& procedure, TWDBExprToken* arguments,
                   const std::u16string* currentUser = nullptr);
    void Run(TWDBLocalProcedureManager& procedure, TWDBExprToken* arguments,
             const std::u16string* currentUser);

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken& FToken;
    std::unique_ptr<TWDBLocalProcedureManager> FProcedure;
};

}  // namespace wrendb
