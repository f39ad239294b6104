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

namespace wrendb {

class TWDBLocalExprEvaluator;

// Installs the handlers in the evaluator's table (once, at construction).
void InstallPSMHandlers(TWDBLocalExprEvaluator& evaluator);

}  // namespace wrendb
