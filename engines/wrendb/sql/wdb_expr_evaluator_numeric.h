#pragma once
// Exact integer and Decimal helpers of the evaluator's handlers (operators, ABS, CEILING,
// FLOOR, RUNSUM, AVG): results are computed wider than their width, then checked, so that an
// overflow raises EWDBException 1011 with the range text of the result's type instead of
// wrapping. Decimals are 64-bit integers of ten-thousandths. Internal to the evaluator.

#include <cstdint>
#include <limits>
#include <string>

#include "engines/wrendb/foundation/wdb_value.h"

namespace wrendb {

// The decimal digits of an exact value ("-170141183460469231731687303715884105728" at most).
std::u16string Int128ToStr(__int128 value);
// The exact value of ten-thousandths as a Decimal text ("12.3456").
std::u16string ScaledInt128ToStr(__int128 value);

// num / den rounded half to even; den <> 0.
__int128 RoundHalfEven(__int128 num, __int128 den) noexcept;

// The exact value when it fits 32 (64) bits; else the range error of result's type, naming
// the exact value.
int32_t CheckedInt32(const TWDBValue& result, int64_t exact);
int64_t CheckedInt64(const TWDBValue& result, __int128 exact);
// The same for a Decimal of ten-thousandths.
int64_t CheckedDecimal(const TWDBValue& result, __int128 exact);

// Stores the operand negated (unary minus), or its magnitude (ABS), by the operand's type
// (SmallInt, Integer, BigInt, Float, Decimal, intervals; other types leave the result as it
// is). The most negative integer of a width raises the range error of the result's type.
void StoreNegation(TWDBValue& result, const TWDBValue& operand, TWDBDataType type, bool magnitude);

}  // namespace wrendb
