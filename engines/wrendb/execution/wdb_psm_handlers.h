#pragma once
// The handlers of the SQL/PSM statements (ids 182..214 but DECLARE and RETURN, which the block
// executor handles itself): control flow, assignments and messages, transactions, USE,
// prepared statements and cursors.
//
// Each handler runs one statement node against the evaluator's current context and returns
// null when it completed or the flow node still on its way to its target; a loop takes the
// LEAVE and ITERATE aimed at itself. A stop request (flow state 3) ends every loop at once.
//
// Errors: cursor misuse is 1000 with the statement's line and column; EXECUTE IMMEDIATE
// reports the statement's own errors under its text expression's position, keeping their code
// (900 for anything that is not an engine error).

#include <exception>
#include <unordered_map>

#include "engines/wrendb/execution/wdb_cast_cache.h"

namespace wrendb {

class TWDBCursor;
class TWDBExecutionDatabase;
class TWDBExprToken;
class TWDBStatementHandlerTable;
class TWDBStatementValue;

// Where FETCH stands on a cursor's rows. The cursor layer leaves a freshly opened cursor on its
// first row and keeps the end row when a move runs off either end, so "before the first row" and
// "after the last row" are known only here.
enum class TWDBFetchPosition { BeforeFirst, OnRow, AfterLast };

struct TWDBFetchState {
    TWDBFetchPosition Position = TWDBFetchPosition::BeforeFirst;
    // The result cursor the position belongs to; another one (reopened elsewhere) is on a row.
    const TWDBCursor* Cursor = nullptr;
};

// What the handlers keep between statements, one per evaluator (its PSMHandlerState): the
// FETCH position of each statement handle, and the cast of the context's database.
struct TWDBPSMHandlerState {
    std::unordered_map<const TWDBStatementValue*, TWDBFetchState> FetchStates;
    TWDBCastCache<TWDBExecutionDatabase> Databases;
};

// Puts the handlers in the process's handler table (once, when it is filled).
void InstallPSMHandlers(TWDBStatementHandlerTable& table);

// Raises e as EXECUTE IMMEDIATE reports an error of its statement: "An error occurred with the
// statement at line L and column C (...)" at the position of its text expression text, keeping
// an engine error's code (900 for any other).
[[noreturn]] void RaiseImmediateStatementError(TWDBExprToken* text, const std::exception& e);

}  // namespace wrendb
