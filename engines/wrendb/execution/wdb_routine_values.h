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
// The manager is prepared for each call and freed after it (the routine's manager is opened
// and closed with it): a routine whose body calls itself (directly or through others) keeps no
// use of its own manager alive between calls. Calls nest to the bound of trigger nesting; past
// it, 901.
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

    // Unprepares, then prepares a nested procedure manager for the routine in the context's
    // current database (its errors at the call's position, like Execute's).
    void Prepare(std::u16string_view routineName);
    // Runs the routine with the evaluated argument nodes (the items of arguments): IN and
    // INOUT parameters take the arguments, OUT, INOUT and result ones are copied back after
    // the body. A function's value becomes this handle's value; a procedure leaves it NULL.
    // Errors keep an engine error's code (901 otherwise) under "An error occurred with the f
    // routine at line L and column C (...)", at the call's position.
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
    void Run(TWDBLocalProcedureManager& procedure, TWDBExprToken* arguments);

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken& FToken;
    std::unique_ptr<TWDBLocalProcedureManager> FProcedure;
};

}  // namespace wrendb
