#pragma once
// Rewriting of expression trees before they become cursor filters: constant folding (every
// operand that does not depend on the record is evaluated once and replaced by a constant of the
// type it is compared with), string comparisons with a trailing wildcard or a case-insensitive
// option turned into partial string-comparison nodes the filter optimizer can serve from an
// index, and the small tree operations the optimizer and the statement layer use.
//
// FoldConstants and EvaluateToConstant return new trees owned by the caller (free them with
// FreeExpTokenTree or hold them in a TExpTokenTree); the input tree keeps its shape (its nodes'
// value buffers are used for the evaluation), and the IN sub-query holder is copied with its
// query reference. Evaluation errors pass out of FoldConstants, which then frees what it built.
// One thread per tree at a time.

#include <cstdint>
#include <string_view>

#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

// A rewritten copy of tree (see the .cpp for the rules). caseInsensitive: the filter's
// case-insensitive option; noPartialCompare: a trailing "*" is an ordinary character (SQL).
TExpToken* FoldConstants(TExpToken* tree, void* userData, TColumnValueCallback callback,
                         uint32_t locale, bool caseInsensitive, bool noPartialCompare);

// A new constant holding the value of expression, converted to target's type, subtype, size and
// scale; Overflow is set when the conversion had to clamp.
TExpToken* EvaluateToConstant(TExpToken* target, TExpToken* expression, const void* record,
                              void* userData, TColumnValueCallback callback, uint32_t locale);

// EvaluateToConstant's value (data, NULL and overflow flags, type, subtype, size and scale) put
// into an existing constant, whose text and origin stay: for a constant bound anew per row.
void EvaluateIntoConstant(TExpToken& constant, const TExpToken* target, TExpToken* expression,
                          const void* record, void* userData, TColumnValueCallback callback,
                          uint32_t locale);

// Converts a value between the numeric, boolean and date types that meet in comparisons; false
// for a pair without a rule (out untouched). Clamps to the target's range, setting overflow.
bool ConvertConstantValue(uint8_t sourceType, const uint8_t* source, uint8_t targetType,
                          uint8_t targetScale, uint8_t* out, bool& overflow);

// `tree` with each lower and upper bound on one column among the conjuncts of its top AND chain
// (column >= a and column <= b, constants of the column's own type and not NULL; on an integer
// column, column > a and column < b count as column >= a + 1 and column <= b - 1) made one
// column BETWEEN a AND b, which answers alike record by record and is served by one index
// range instead of two open ones. Takes and returns ownership; the other conjuncts keep their
// order. A tree without such a pair comes back as it was.
TExpToken* MergeRangeBounds(TExpToken* tree);

bool EndsWithWildcard(std::string_view text, char wildcard, char escape);

bool ExpTokenTreeHasColumn(const TExpToken* tree);
bool ExpTokenTreeHasColumnOutsideAggregate(const TExpToken* tree);
bool ExpTokenTreeHasConstant(const TExpToken* tree);
bool ExpTokenTreeHasNot(const TExpToken* tree);
bool ExpTokenTreeHasTextSearch(const TExpToken* tree);
bool ExpTokenTreeHasAggregate(const TExpToken* tree);
// An IN or NOT IN sub-query anywhere in the tree.
bool ExpTokenTreeHasSubQuery(const TExpToken* tree);
// A call whose answer may differ between two evaluations over the same record (RAND, the
// clock, a new GUID, the last autoincrement value, a custom function) or an IN sub-query.
bool ExpTokenTreeHasVolatileValue(const TExpToken* tree);

// > and < exchange, >= and <= exchange; other codes stay.
void MirrorComparison(TExpToken* node);
TExpToken* SwapOperands(TExpToken* node);
// a < b becomes b > a.
void ReverseComparison(TExpToken* node);
// Exchanges the places of a and b in their parents' operand links; their own Parent fields
// are left for the caller to set again.
void ExchangeExpTokens(TExpToken* a, TExpToken* b);
// chain := condition when empty, else a new AND of chain and condition.
void AddConjunct(TExpToken*& chain, TExpToken* condition);

}  // namespace tarn
