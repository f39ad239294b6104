#pragma once
// Evaluation of expression trees for one row: filters of table cursors, WHERE, HAVING and join
// conditions, select-list columns, UPDATE values, defaults and constants folded once.
//
// Evaluation writes every node's result into the node's own value buffer, bottom-up; the caller
// reads the root. The tree must have been verified first (expression_verifier.h): the verifier
// fixes every node's type, size and scale and adds the work nodes some functions need.
//
// Column values come from the caller through the column callback (expression_host.h): the
// evaluator never touches a record. A cursor's callback reads the field by its FieldNo from the
// record buffer; a statement's reads its source table's current row.
//
// Rules the whole evaluator relies on:
//  - Comparisons never yield NULL: two NULLs are equal, a NULL and a value unequal, an ordering
//    comparison with one NULL is false.
//  - Strings take no part in NULL handling: a NULL string's buffer holds the empty text, so
//    ordering comparisons and concatenation use the buffers whatever the null flags say.
//  - Arithmetic with a NULL is NULL (zero-filled); division and remainder by zero are NULL.
//  - BCD values compute and compare as 64-bit counts of ten-thousandths.
//
// Errors: a column node without callback raises TARN_SQLPARSE ("Internal error: Column ...");
// an operand combination the evaluator has no rule for (only a tree that bypassed the verifier
// has one) raises TARN_SQLPARSE with an "Internal error: ..." text; exceptions of the callback,
// of sub-queries and of the functions that do not catch their own pass out unchanged.
//
// One thread per tree at a time; nothing is locked.

#include <cstdint>

#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

void EvaluateExpression(TExpToken* node, const void* record, void* userData,
                        TColumnValueCallback callback, uint32_t locale);
// EvaluateExpression for a tree evaluated at every row (an UPDATE's SET value, a statement's
// row condition): a constant or a column, and an addition, subtraction or multiplication of two
// such operands of 32 bits at most (`SET n = n + 1`), are answered without the whole dispatch;
// the same results, null and overflow flags as EvaluateExpression in every case.
void EvaluateRowExpression(TExpToken* node, const void* record, void* userData,
                           TColumnValueCallback callback, uint32_t locale);

// An addition, subtraction or multiplication of an INTEGER column and a constant of 32 bits at
// most, whose value is an INTEGER (`n + 1`, `5 - n`), taken apart once for a statement that
// evaluates it at every row: whenever the column holds a value, Apply(that value) is the value
// EvaluateRowExpression writes into the tree's root (a NULL column goes the whole way). The
// tree, the constant's value included, must not change while the description is used.
struct TColumnArithmetic {
    const TExpToken* Column = nullptr;  // borrowed from the tree; nullptr for no such tree
    uint8_t Op = 0;
    bool ConstantFirst = false;
    int32_t Constant = 0;

    // Describes `node` and answers true when it has that shape; false (Column nullptr) else.
    bool Take(const TExpToken* node);
    int32_t Apply(int32_t column) const;
};

void EvaluateUnaryOperator(uint8_t op, TExpToken* operand, TExpToken* result);
void EvaluateBinaryOperator(uint8_t op, TExpToken* left, TExpToken* right, TExpToken* result,
                            uint32_t locale);
void EvaluateStringComparison(uint8_t op, int32_t partialLength, bool caseInsensitive,
                              TExpToken* left, TExpToken* right, TExpToken* result,
                              uint32_t locale);
// The truth of "left op right" under the comparison rules (op one of = <> > < >= <=).
bool CompareOperands(uint8_t op, const TExpToken* left, const TExpToken* right, uint32_t locale);

// A numeric buffer as an extended float (BCD / 10,000); 0 for other types.
long double ValueAsFloat(uint8_t type, const uint8_t* buffer);
// A signed 32-bit integer from smallint, integer, word (the low 32 bits of a largeint); 0 for
// every other type, floats and BCD included.
int32_t ValueAsInteger(uint8_t type, const uint8_t* buffer);

// v truncated toward zero into 64 bits, kept in range (0 for NaN).
int64_t ClampToInt64(long double v);

// BCD node values as 64-bit counts of ten-thousandths.
int64_t BcdValueAsCurrency(const uint8_t* buffer);
void SetBcdValue(uint8_t* buffer, int scale, int64_t currency);

// --- SQL functions (expression_functions.cpp) -------------------------------------------------
void EvaluateFunction(TExpToken* node, const void* record, void* userData,
                      TColumnValueCallback callback, uint32_t locale);
void EvaluateExtract(TExpToken* argument, TExpToken* node);
void EvaluateCustomFunction(TExpToken* node, const void* record, void* userData,
                            TColumnValueCallback callback, uint32_t locale);
// Copies an evaluated value into a node of another type (IF, IFNULL, COALESCE, CASE, CAST).
void AssignConvertedValue(TExpToken* target, const TExpToken* source);

// Raises TARN_SQLPARSE "Internal error: " + what, at the node's position.
[[noreturn]] void RaiseInternalEvaluationError(const TExpToken* node, const std::string& what);

}  // namespace tarn
