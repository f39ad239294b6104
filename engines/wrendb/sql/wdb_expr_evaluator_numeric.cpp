/*
 * Turns exact 128-bit values into decimal text, rounds quotients, and narrows wide results to 32
 * or 64 bits. Callers compute in a wider type first and then pass the value through a Checked
 * function, which returns it narrowed or raises the range error with the exact value as text.
 * StoreNegation follows that path for unary minus and ABS. No state is kept here; the result
 * holder serves to raise the error and, in StoreNegation, to take the value.
 */
#include "engines/wrendb/sql/wdb_expr_evaluator_numeric.h"

#include <algorithm>
#include <cmath>

namespace wrendb {

std::u16string Int128ToStr(__int128 value) {
    const bool negative = value < 0;
    // Work on the negative magnitude so that the smallest value needs no special case.
    __int128 rest = negative ? value : -value;
    std::u16string digits;
    do {
        // rest is zero or negative, so rest % 10 lies in -9..0 and subtracting it from '0' gives
        // the digit: -47 yields '7', then '4', and the sign is added before the reversal.
        digits.push_back(static_cast<char16_t>(u'0' - static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    if (negative) {
        digits.push_back(u'-');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::u16string ScaledInt128ToStr(__int128 value) {
    const bool negative = value < 0;
    std::u16string digits = Int128ToStr(value);
    if (negative) {
        digits.erase(0, 1);
    }
    // Five digits at least leave one in front of the four decimals: 50 becomes 00050, splits into
    // 0 and 0050, and ends as 0.005.
    while (digits.size() < 5) {
        digits.insert(0, 1, u'0');
    }
    std::u16string fraction = digits.substr(digits.size() - 4);
    digits.resize(digits.size() - 4);
    while (!fraction.empty() && fraction.back() == u'0') {
        fraction.pop_back();
    }
    std::u16string text = negative ? u"-" + digits : digits;
    if (!fraction.empty()) {
        text += u'.';
        text += fraction;
    }
    return text;
}

__int128 RoundHalfEven(__int128 num, __int128 den) noexcept {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    __int128 quotient = num / den;
    const __int128 remainder = num % den;
    const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    // The division truncates toward zero, so the correction moves away from zero by the sign of
    // num, which also works when the quotient is 0. On an exact half only an odd quotient moves:
    // 5/2 stays 2, 7/2 becomes 4, -7/2 becomes -4.
    if (twice > den || (twice == den && quotient % 2 != 0)) {
        quotient += num < 0 ? -1 : 1;
    }
    return quotient;
}

int32_t CheckedInt32(const TWDBValue& result, int64_t exact) {
    if (exact < std::numeric_limits<int32_t>::min() ||
        exact > std::numeric_limits<int32_t>::max()) {
        result.RaiseRangeError(Int128ToStr(exact), false);
    }
    return static_cast<int32_t>(exact);
}

int64_t CheckedInt64(const TWDBValue& result, __int128 exact) {
    if (exact < std::numeric_limits<int64_t>::min() ||
        exact > std::numeric_limits<int64_t>::max()) {
        result.RaiseRangeError(Int128ToStr(exact), false);
    }
    return static_cast<int64_t>(exact);
}

int64_t CheckedDecimal(const TWDBValue& result, __int128 exact) {
    if (exact < std::numeric_limits<int64_t>::min() ||
        exact > std::numeric_limits<int64_t>::max()) {
        result.RaiseRangeError(ScaledInt128ToStr(exact), false);
    }
    return static_cast<int64_t>(exact);
}

void StoreNegation(TWDBValue& result, const TWDBValue& operand, TWDBDataType type, bool magnitude) {
    using T = TWDBDataType;
    // The negated value of v, or v itself when only the magnitude is asked and v is not below 0.
    auto negated = [magnitude](__int128 v) { return magnitude && v >= 0 ? v : -v; };
    switch (type) {
        case T::SmallInt: {
            const __int128 v = negated(operand.GetAsSmallInt());
            // Only the upper bound needs a test, as a negated int16 is at least -32767; 32768,
            // from -32768, is the one value that fails.
            if (v > std::numeric_limits<int16_t>::max()) {
                result.RaiseRangeError(Int128ToStr(v), false);
            }
            result.SetAsSmallInt(static_cast<int16_t>(v));
            break;
        }
        case T::Integer:
            result.SetAsInteger(
                CheckedInt32(result, static_cast<int64_t>(negated(operand.GetAsInteger()))));
            break;
        case T::BigInt:
            result.SetAsLargeInt(CheckedInt64(result, negated(operand.GetAsLargeInt())));
            break;
        case T::Float: {
            const double v = operand.GetAsFloat();
            result.SetAsFloat(magnitude ? std::fabs(v) : -v);
            break;
        }
        case T::Decimal:
            result.SetAsDecimal(CheckedDecimal(result, negated(operand.GetAsDecimal())));
            break;
        case T::YearMonthInterval:
            result.SetAsYearMonthInterval(CheckedInt32(
                result, static_cast<int64_t>(negated(operand.GetAsYearMonthInterval()))));
            break;
        case T::DayTimeInterval:
            result.SetAsDayTimeInterval(
                CheckedInt64(result, negated(operand.GetAsDayTimeInterval())));
            break;
        default:
            break;
    }
}

}  // namespace wrendb
