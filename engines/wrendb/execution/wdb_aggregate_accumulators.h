#pragma once
// The accumulation steps of the aggregate functions COUNT, LIST, MAX, MIN, SUM and the sum of
// squares (the hidden parts AVG and STDDEV are computed from). Each step is called once per
// row of a group by the local evaluator's aggregate operations: it evaluates the call's
// argument for the current row and folds it into the call's holder, which is the select value
// of the result row being accumulated (`TWDBAggregateFunctionReferenceValue`). The query
// manager resets those values to NULL when a group starts.
//
// Common rules: the call's item 0 is the argument, its Options the set quantifier (0 ALL,
// 1 DISTINCT, and for LIST 2 ORDERED, 3 DISTINCT ORDERED). A NULL argument is skipped. With
// DISTINCT the argument first enters the group's sorted value list, and a value seen before
// is skipped.
//
// Sums never wrap: a SmallInt or Integer sum is kept in 32 bits, a BigInt, Decimal or
// day-time interval sum in 64, a year-month interval sum in 32, each computed wider and
// checked, so an overflow raises EWDBException 1011 with the range text of the result's type.
//
// Uses the evaluator's public Evaluate and the holders of wdb_aggregate_values.h. One session
// thread at a time.

#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"

namespace wrendb {

class TWDBExprToken;

// COUNT(*) adds 1 per row; COUNT(x) adds 1 per non-NULL x (per new x with DISTINCT) and gives 0,
// not NULL, when x was NULL on every row.
void AccumulateCount(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token);
// LIST(x[, separator]) joins the texts of x with the separator (default ","): in arrival order
// (ALL), the first arrival of each value (DISTINCT), or all values (ORDERED) / each value once
// (DISTINCT ORDERED) in sorted order, rebuilt from the group's value list on every value.
void AccumulateList(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token);
// MAX and MIN under the argument's collation.
void AccumulateMax(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token);
void AccumulateMin(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token);
// SUM by the result's type (SmallInt, Integer, BigInt, Float, Decimal, intervals; other types
// are not summed). Raises 1011 (range) on overflow.
void AccumulateSum(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token);
// The step of SUM after its argument was read: adds argument (not NULL, already counted as new
// under DISTINCT) to sum, the call's holder.
void AddToSum(TWDBValue& sum, const TWDBValue* argument);
// The sum of the squares of a SmallInt, Integer, BigInt, Float or Decimal argument, squared in
// floating point and kept as a Float; other types are ignored.
void AccumulateSumOfSquares(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token);

// GetAsLargeInt of a value that is not NULL, read straight from the datum for SmallInt, Integer
// and BigInt (the conversion's type dispatch costs more than the addition or compare it feeds,
// once per row of a grouping, sum or sort).
int64_t LargeIntOf(const TWDBValue& value);

}  // namespace wrendb
