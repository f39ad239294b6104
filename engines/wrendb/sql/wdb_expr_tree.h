#pragma once
// Analysis and rewriting of parse trees shared by the validator, the filter optimizer and the
// query executor: operator rewriting (commuting comparisons, negation normal form), finders
// that answer questions about a subtree, navigation to the enclosing query, routine or block,
// the query and join routines, and the join reordering that brings the preserved table of an
// outer join first.
//
// Plain functions over trees built by the parser (and completed by the validator); none raises
// errors of its own and none allocates nodes. A walk over a malformed tree is not guarded.
// Finders walk binary operands, the items of predicates, function calls and row values, and the
// operand of unary nodes, unless they say otherwise.

#include <cstdint>
#include <vector>

#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

// --- operator rewriting ---------------------------------------------------------------------
bool IsComparisonOperator(uint16_t code);
// The operator that gives the same result with the operands exchanged (>= <-> <=, > <-> <).
uint16_t MirrorComparison(uint16_t code);
void SwapChildren(TWDBExprToken* node);
// MirrorComparison, then SwapChildren.
void CommuteComparison(TWDBExprToken* node);
// Comparisons are commuted; other binary operators and unary nodes are walked into.
void CommuteComparisons(TWDBExprToken* tree);
// AND <-> OR, = <-> <>, >= <-> <, > <-> <=; other codes unchanged.
uint16_t NegateOperator(uint16_t code);
// BETWEEN <-> NOT BETWEEN, CONTAINS <-> DOES NOT CONTAIN, ..., IS NULL <-> IS NOT NULL.
uint16_t NegatePredicate(uint16_t code);
// Returns the rewritten subtree in negation normal form: NOT nodes are freed and their operand,
// negated, takes their Parent; a condition that cannot be negated in place (a Boolean column,
// a function call) gets a new NOT node of its own instead.
TWDBExprToken* PushDownNot(TWDBExprToken* node, bool negate);
// a and b exchange places in their parents (as left or right operand).
void SwapSubtrees(TWDBExprToken* a, TWDBExprToken* b);

// AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM and the internal sum of squares.
bool IsAggregateFunctionId(uint16_t id);

// --- finders ----------------------------------------------------------------------------------
// A column wildcard (`*` or `name.*`): a column reference named "*" whose Text the parser set
// to "*"; a quoted identifier "*" names a column and keeps an empty Text.
bool IsWildcardColumn(const TWDBExprToken* node);
bool ReferencesColumns(const TWDBExprToken* tree);
bool IsColumnOrColumnRow(const TWDBExprToken* node);
bool ReferencesOtherTables(const TWDBExprToken* tree);
bool ReferencesSelectColumns(const TWDBExprToken* tree);
bool ContainsAggregate(const TWDBExprToken* tree);
bool ContainsUserFunction(const TWDBExprToken* tree);
bool ContainsSubquery(const TWDBExprToken* tree);
bool ContainsCorrelatedSubquery(const TWDBExprToken* tree);
// Whether evaluating tree only reads values: its nodes are column, select-column, variable and
// parameter reads, constants, operators, predicates, row values and built-in functions, so
// nothing in it runs a query or a routine that could move a cursor or write a table. With
// textSearches false the text-index searches (CONTAINS and its forms) do not count as reads.
bool OnlyReads(const TWDBExprToken* tree, bool textSearches = true);
// A dynamic parameter bound to an IN or INOUT declaration; inside a query it looks at the
// derived tables' queries, every FROM table's condition list and join conditions, WHERE and
// HAVING.
bool ReferencesInputParameters(const TWDBExprToken* tree);
bool MixesTables(const TWDBExprToken* tree);
// A comparison under the AND, OR and NOT of tree whose operands reference columns of two
// different tables.
bool ComparesTwoTables(const TWDBExprToken* tree);
// The first column reference in tree order lying after `after` in the source (greater line, or
// same line and greater column); null `after` gives the first.
TWDBExprToken* NextColumnReference(TWDBExprToken* tree, const TWDBExprToken* after);
// Appends to `into` each row declaration (kind RowIdentifier: a trigger's OldRow and NewRow)
// that a row column reference of tree is bound to and `into` does not hold yet, in the order
// first met. Walks every child (operands and items) of every node.
void CollectRowDeclarations(TWDBExprToken* tree, std::vector<TWDBExprToken*>& into);
// The leftmost operand of an operator tree by source position; unary nodes are passed through.
TWDBExprToken* GetFirstToken(TWDBExprToken* node);
TWDBExprToken* GetEnclosingQuery(const TWDBExprToken* node);
TWDBExprToken* GetEnclosingPlainQuery(const TWDBExprToken* node);
TWDBExprToken* GetOutermostQuery(const TWDBExprToken* node);
TWDBExprToken* GetEnclosingRoutine(const TWDBExprToken* node);
TWDBExprToken* GetEnclosingBlock(const TWDBExprToken* node);

// --- query routines (the argument is a query node; FROM = item 6) ----------------------------
// The first table of the query's FROM list, or null.
TWDBExprToken* FirstFromTable(const TWDBExprToken* query);
bool HasJoins(const TWDBExprToken* query);
bool HasRowConditions(const TWDBExprToken* query);
bool HasNoJoinOptimize(const TWDBExprToken* query);
bool HasJoinOptimizeCosts(const TWDBExprToken* query);
TWDBExprToken* FindJoiningTable(const TWDBExprToken* query, uint16_t joinType,
                                const TWDBExprToken* table);
bool IsInnerJoined(const TWDBExprToken* query, const TWDBExprToken* table);
bool IsJoinedThroughInner(const TWDBExprToken* query, uint16_t joinType,
                          const TWDBExprToken* table);
bool IsJoinedElsewhere(const TWDBExprToken* query, const TWDBExprToken* join,
                       const TWDBExprToken* table);
bool ConditionReferencesTable(const TWDBExprToken* condition, const TWDBExprToken* table);
bool AnyConditionReferencesTable(const TWDBExprToken* list, const TWDBExprToken* table);
void RenumberFromTables(TWDBExprToken* query, bool withJoins);
int32_t JoinInsertPosition(const TWDBExprToken* table, const TWDBExprToken* join);
bool MoveJoin(TWDBExprToken* query, uint16_t joinType, TWDBExprToken* table, bool keepPosition);
void ReorderFromTables(TWDBExprToken* query, TWDBExprToken* owner, TWDBExprToken* table,
                       bool multiple);
bool CanMoveTable(const TWDBExprToken* query, const TWDBExprToken* table,
                  const TWDBExprToken* join);
bool AllJoinsMovable(const TWDBExprToken* query);

// --- optimizer combinations -------------------------------------------------------------------
int32_t CombineAndScanKind(int32_t a, int32_t b);
int32_t CombineOrScanKind(int32_t a, bool aIsTextSearch, int32_t b, bool bIsTextSearch);

}  // namespace wrendb
