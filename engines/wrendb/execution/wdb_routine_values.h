#pragma once
// `TWDBRoutineValue`, the handle a stored function call in an expression or the routine of a
// CALL statement is bound to. Its value is the function's result, typed like the call node.
//
// A call runs the routine's body on the session's evaluator, in the database the handle was
// prepared in, as the routine's owner (the caller's user comes back on every path). Each call
// is its own activation: the parameter nodes of the body get fresh holders for the call and
// the caller's come back after it, so a recursive call never overwrites its caller's
// parameters. Argument values are read before the switch and copied back after it, so an
// argument that names the caller's own parameter reaches the caller's holder.
//
// The routine is looked up and its manager opened for each call and closed after it: a
// routine whose body calls itself (directly or through others) keeps no use of its own
// manager alive between calls. Calls nest to the bound of trigger nesting; past it, 901.
//
// One session thread at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb {

class TWDBExecutionDatabase;
class TWDBExprToken;
class TWDBLocalExprEvaluator;

class TWDBRoutineValue : public TWDBExprContainedValue {
public:
    TWDBRoutineValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token);
    ~TWDBRoutineValue() override;
    TWDBRoutineValue(const TWDBRoutineValue&) = delete;
    TWDBRoutineValue& operator=(const TWDBRoutineValue&) = delete;

    // Unprepares, then takes the context's current database and the routine's name (its
    // existence is checked at each call, since the catalog may change between calls).
    void Prepare(std::u16string_view routineName);
    // Runs the routine with the evaluated argument nodes (the items of arguments): IN and
    // INOUT parameters take the arguments, OUT, INOUT and result ones are copied back after
    // the body. A function's value becomes this handle's value; a procedure leaves it NULL.
    // Errors keep an engine error's code (901 otherwise) under "An error occurred with the f
    // routine at line L and column C (...)", at the call's position.
    void Execute(TWDBExprToken* arguments);
    // No result cursor comes back from a nested call; nothing to close.
    void CloseCursor() noexcept {}
    // Forgets the database and the name; the value becomes NULL.
    void Unprepare() noexcept;
    // 901 "... (An attempt was made to execute the unprepared procedure f)".
    void CheckPrepared() const;
    bool Prepared() const noexcept { return FDatabase != nullptr; }

private:
    [[noreturn]] void RaiseRoutineError(int32_t code, std::u16string_view text) const;
    void Run(TWDBExprToken* arguments);

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken& FToken;
    TWDBExecutionDatabase* FDatabase = nullptr;
    std::u16string FName;
};

}  // namespace wrendb
