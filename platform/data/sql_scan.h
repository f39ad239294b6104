#pragma once
// The data-access layer's scan of an SQL text for what a provider asks of a query: the one
// table a SELECT reads, and the order its ORDER BY gives as an index definition. The scan
// knows only the shape of a statement (words, quoted names, strings, comments, brackets), not
// any engine's grammar: where the text is not plainly of that shape, it answers "none".
// Stateless and thread-safe.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class TIndexDef;

// The table named after FROM in a SELECT that reads exactly one table (with or without an
// alias); "" for other statements, joins, several tables, or a sub-select in FROM. A quoted
// name loses its quotes; a qualified name keeps its parts joined by ".".
std::u16string GetTableNameFromSQL(std::u16string_view sql);

// True when the FROM clause of the SELECT names more than one table (joins or a list).
bool IsMultiTableQuery(std::u16string_view sql);

// An index definition (owned by the caller, in no collection) whose Fields are the columns of
// the statement's outermost ORDER BY in order and whose DescFields are those sorted
// descending; a qualified column keeps only its last part. Null when there is no ORDER BY or
// an item is not a plain column name (a position number, an expression).
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view sql);

}  // namespace platform
