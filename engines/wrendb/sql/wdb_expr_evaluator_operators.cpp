// Operators and predicates of the evaluator.
//
// The validator has fixed the result type of every operator (the operator node's data type);
// a handler computes in the representation that the operand types select (left operand
// first) and stores through the converting setter of the result holder, which converts to the
// result type and raises 1011 when the value does not fit.
//
// Invariants:
//  1. Integer + - * are computed exactly (64 bits for 32-bit operands, 128 bits for 64-bit
//     ones) and a result outside the width of the rule raises 1011 with the range text of the
//     result type; nothing wraps.
//  2. Decimals are 64-bit integers of ten-thousandths; products and quotients are computed
//     exactly in 128 bits and rounded half to even to a whole ten-thousandth.
//  3. AND and OR evaluate their right operand only when the result depends on it.

#include <cmath>
#include <limits>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"
#include "engines/wrendb/sql/wdb_expr_evaluator_numeric.h"

namespace wrendb {

namespace {

using T = TWDBDataType;

T TypeOf(const TWDBExprToken* token) {
    return static_cast<T>(token->DataType());
}

bool IsIntegerType(T t) {
    return t == T::SmallInt || t == T::Integer || t == T::BigInt;
}

// A NULL written without a type (possible with StandardNullBehavior off) has no empty value to
// take part with: an arithmetic result over it is NULL.
bool IsUntypedNull(const TWDBValue& value) {
    return value.IsNull() && value.DataType() == T::Unknown;
}

// A Blob counts as text only with the character subtype, and IsBytesType takes the other Blobs, so
// no Blob is both and concatenation finds one branch.
bool IsTextType(const TWDBExprToken* token) {
    const T t = TypeOf(token);
    return t == T::Char || (t == T::Blob && token->SubType() == kSubTypeCharBlob);
}

bool IsBytesType(const TWDBExprToken* token) {
    const T t = TypeOf(token);
    return t == T::Byte || (t == T::Blob && token->SubType() != kSubTypeCharBlob);
}

}  // namespace

// Fast path for integer + - * on the holders' native values. It returns false, with the result
// untouched, for a NULL, for types other than the expected ones and for an overflow; the caller
// then runs AddSubtractMultiplyValues, which deals with NULL and raises the range error. wide
// selects 64-bit arithmetic.
inline bool TWDBExprEvaluator::NativeIntegerArithmetic(uint16_t code, bool wide,
                                                       const TWDBValue& left,
                                                       const TWDBValue& right, TWDBValue& result) {
    // The forwarding holders (routine parameters, variables, columns) are resolved once; the
    // types are the holders' own, as the exact path's reads take them.
    const TWDBValue& leftSource = left.NativeSource();
    const TWDBValue& rightSource = right.NativeSource();
    if (leftSource.IsNull() || rightSource.IsNull()) {
        return false;
    }
    const T leftType = left.DataType();
    const T rightType = right.DataType();
    if (wide) {
        // An Integer operand is widened below, so BigInt + Integer stays on this path; a SmallInt
        // operand or a result of another type goes back to the caller.
        if (result.DataType() != T::BigInt || (leftType != T::BigInt && leftType != T::Integer) ||
            (rightType != T::BigInt && rightType != T::Integer)) {
            return false;
        }
        const int64_t a =
            leftType == T::BigInt ? leftSource.GetNativeLargeInt() : leftSource.GetNativeInteger();
        const int64_t b = rightType == T::BigInt ? rightSource.GetNativeLargeInt()
                                                 : rightSource.GetNativeInteger();
        int64_t value;
        // The builtins report a result outside 64 bits instead of wrapping: 9223372036854775807 +
        // 1 sets overflow, and the exact path computes it again in 128 bits to name the value in
        // the error. A code other than Add and Subtract counts as Multiply.
        const bool overflow = code == op::Add        ? __builtin_add_overflow(a, b, &value)
                              : code == op::Subtract ? __builtin_sub_overflow(a, b, &value)
                                                     : __builtin_mul_overflow(a, b, &value);
        if (overflow) {
            return false;
        }
        TWDBValue& target = result.NativeTarget();
        target.SetNullFlag(false);
        target.SetNativeLargeInt(value);
        return true;
    }
    if (result.DataType() != T::Integer || leftType != T::Integer || rightType != T::Integer) {
        return false;
    }
    int32_t value;
    if (!IntegerArithmetic(code, leftSource.GetNativeInteger(), rightSource.GetNativeInteger(),
                           value)) {
        return false;
    }
    TWDBValue& target = result.NativeTarget();
    target.SetNullFlag(false);
    target.SetNativeInteger(value);
    return true;
}

// Evaluates both operands once, left first, then tries the native path and falls back to
// AddSubtractMultiplyValues with the same holders, so the fallback does not evaluate an operand a
// second time.
void TWDBExprEvaluator::EvaluateAddSubtractMultiply(TWDBExprToken* token) {
    TWDBExprToken* leftToken = token->Left();
    TWDBExprToken* rightToken = token->Right();
    TWDBValue& left = EvalValue(leftToken);
    TWDBValue& right = EvalValue(rightToken);
    TWDBValue& result = Val(token);
    const T lt = TypeOf(leftToken);
    const T rt = TypeOf(rightToken);
    if (IsIntegerType(lt) && IsIntegerType(rt) &&
        NativeIntegerArithmetic(token->SubKind(), lt == T::BigInt || rt == T::BigInt, left, right,
                                result)) {
        return;
    }
    AddSubtractMultiplyValues(token, left, right, result);
}

// Picks the arithmetic by operand types in a fixed order: integers, Float, Decimal, text, bytes,
// then dates and intervals. Float is tested before Decimal, so a mixed pair is computed in
// floating point, and the blocks before the final switch return, so later ones need not exclude
// what they handled. A pair that no branch covers leaves the result as it is.
void TWDBExprEvaluator::AddSubtractMultiplyValues(TWDBExprToken* token, const TWDBValue& left,
                                                  const TWDBValue& right, TWDBValue& result) {
    if (NullDecides(left, right, result)) {
        return;
    }
    TWDBExprToken* leftToken = token->Left();
    TWDBExprToken* rightToken = token->Right();
    const uint16_t code = token->SubKind();
    const T lt = TypeOf(leftToken);
    const T rt = TypeOf(rightToken);

    if (IsIntegerType(lt) && IsIntegerType(rt)) {
        // One BigInt operand is enough for the 128-bit computation; the largest product, 2^63
        // times 2^63, is 2^126 and fits.
        if (lt == T::BigInt || rt == T::BigInt) {
            const int64_t a = ReadLargeInt(left);
            const int64_t b = ReadLargeInt(right);
            const __int128 exact = code == op::Add        ? static_cast<__int128>(a) + b
                                   : code == op::Subtract ? static_cast<__int128>(a) - b
                                                          : static_cast<__int128>(a) * b;
            result.SetAsLargeInt(CheckedInt64(result, exact));
        } else {
            // Two 32-bit values multiply to at most 2^62 in size, so 64 bits hold the exact
            // result: 50000 * 50000 gives 2500000000, which CheckedInt32 rejects with that number
            // in the error.
            const int64_t a = ReadInteger(left);
            const int64_t b = ReadInteger(right);
            const int64_t exact = code == op::Add ? a + b : code == op::Subtract ? a - b : a * b;
            StoreInteger(result, CheckedInt32(result, exact));
        }
        return;
    }
    if (lt == T::Float || rt == T::Float) {
        if (lt == T::Decimal || rt == T::Decimal) {
            // Float with a scaled Decimal in extended precision.
            const bool decimalLeft = lt == T::Decimal;
            const long double f = decimalLeft ? right.GetAsFloat() : left.GetAsFloat();
            const long double d =
                static_cast<long double>(decimalLeft ? left.GetAsDecimal() : right.GetAsDecimal());
            long double r;
            // d counts ten-thousandths. A product needs one division by 10000: 1.5 * 2.5 is 1.5 *
            // 25000 / 10000 = 3.75. For + and - the Float is first scaled to the same unit and the
            // total divided back.
            if (code == op::Multiply) {
                r = f * d / 10000.0L;
            } else if (code == op::Add) {
                r = (f * 10000.0L + d) / 10000.0L;
            } else {
                r = decimalLeft ? (d - f * 10000.0L) / 10000.0L : (f * 10000.0L - d) / 10000.0L;
            }
            result.SetAsFloat(static_cast<double>(r));
        } else {
            const double a = left.GetAsFloat();
            const double b = right.GetAsFloat();
            result.SetAsFloat(code == op::Add ? a + b : code == op::Subtract ? a - b : a * b);
        }
        return;
    }
    if (lt == T::Decimal || rt == T::Decimal) {
        if (lt == T::Decimal && rt == T::Decimal) {
            const __int128 a = left.GetAsDecimal();
            const __int128 b = right.GetAsDecimal();
            // Sums of two Decimals already have the right scale, while a product carries it twice
            // and is divided by 10000 once: 15000 * 25000 = 375000000 gives 37500, or 3.75.
            const __int128 exact = code == op::Add        ? a + b
                                   : code == op::Subtract ? a - b
                                                          : RoundHalfEven(a * b, 10000);
            result.SetAsDecimal(CheckedDecimal(result, exact));
        } else if (IsIntegerType(lt) || IsIntegerType(rt)) {
            const bool decimalLeft = lt == T::Decimal;
            const __int128 d = decimalLeft ? left.GetAsDecimal() : right.GetAsDecimal();
            const __int128 i = decimalLeft ? right.GetAsLargeInt() : left.GetAsLargeInt();
            __int128 exact;
            // An integer times ten-thousandths is still ten-thousandths, so nothing needs
            // rounding: 3 * 12500 = 37500. For + and - the integer is scaled first: 3 + 1.25 is
            // 30000 + 12500 = 42500.
            if (code == op::Multiply) {
                exact = i * d;
            } else if (code == op::Add) {
                exact = i * 10000 + d;
            } else {
                exact = decimalLeft ? d - i * 10000 : i * 10000 - d;
            }
            result.SetAsDecimal(CheckedDecimal(result, exact));
        }
        return;
    }
    // The left operand alone decides that + means concatenation; the right one is read through
    // GetAsString whatever its type.
    if (code == op::Add && IsTextType(leftToken)) {
        std::u16string text = left.GetAsString();
        text += right.GetAsString();
        result.SetAsString(text);
        return;
    }
    if (code == op::Add && IsBytesType(leftToken)) {
        std::vector<uint8_t> bytes = left.GetAsBytes();
        const std::vector<uint8_t> tail = right.GetAsBytes();
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        result.SetAsBytes(bytes);
        return;
    }
    // Describes an interval on the right. Differences of two dates or times use the subtype of the
    // operator node instead, since there the interval is the result.
    const int32_t rightQualifier = rightToken->SubType();
    if (code == op::Multiply) {
        // Only an interval on the left times an integer is evaluated.
        if (IsIntegerType(rt)) {
            if (lt == T::YearMonthInterval) {
                result.SetAsYearMonthInterval(MultiplyYearMonthInterval(
                    left.GetAsYearMonthInterval(), leftToken->SubType(), right.GetAsLargeInt()));
            } else if (lt == T::DayTimeInterval) {
                result.SetAsDayTimeInterval(MultiplyDayTimeInterval(
                    leftToken->SubType(), left.GetAsDayTimeInterval(), right.GetAsLargeInt()));
            }
        }
        return;
    }
    // Multiply has returned by now, so a false add means subtraction. The left type selects the
    // case and the right type the operation within it.
    const bool add = code == op::Add;
    switch (lt) {
        case T::Date:
            if (rt == T::YearMonthInterval) {
                const int32_t months = right.GetAsYearMonthInterval();
                result.SetAsDate(
                    add ? AddYearMonthIntervalToDate(left.GetAsDate(), months, rightQualifier)
                        : SubtractYearMonthIntervalFromDate(left.GetAsDate(), months,
                                                            rightQualifier));
            } else if (rt == T::DayTimeInterval) {
                // A day-time interval is applied to a timestamp, so the date is converted first
                // and the result is stored as a timestamp, not as a date.
                const int64_t start = DateToTimeStamp(left.GetAsDate());
                const int64_t interval = right.GetAsDayTimeInterval();
                result.SetAsTimestamp(
                    add ? AddDayTimeIntervalToTimeStamp(start, interval, rightQualifier)
                        : SubtractDayTimeIntervalFromTimeStamp(start, interval, rightQualifier));
            } else if (rt == T::Date && !add) {
                result.SetAsDayTimeInterval(DiffDatesAsDayTimeInterval(
                    left.GetAsDate(), right.GetAsDate(), token->SubType()));
            }
            break;
        case T::Time:
            if (rt == T::DayTimeInterval) {
                const int64_t interval = right.GetAsDayTimeInterval();
                result.SetAsTime(
                    add ? AddDayTimeIntervalToTime(left.GetAsTime(), interval, rightQualifier)
                        : SubtractDayTimeIntervalFromTime(left.GetAsTime(), interval,
                                                          rightQualifier));
            } else if (rt == T::Time && !add) {
                result.SetAsDayTimeInterval(DiffTimesAsDayTimeInterval(
                    left.GetAsTime(), right.GetAsTime(), token->SubType()));
            }
            break;
        case T::Timestamp:
            if (rt == T::YearMonthInterval) {
                const int32_t months = right.GetAsYearMonthInterval();
                result.SetAsTimestamp(add ? AddYearMonthIntervalToTimeStamp(left.GetAsTimestamp(),
                                                                            months, rightQualifier)
                                          : SubtractYearMonthIntervalFromTimeStamp(
                                                left.GetAsTimestamp(), months, rightQualifier));
            } else if (rt == T::DayTimeInterval) {
                const int64_t interval = right.GetAsDayTimeInterval();
                result.SetAsTimestamp(add ? AddDayTimeIntervalToTimeStamp(left.GetAsTimestamp(),
                                                                          interval, rightQualifier)
                                          : SubtractDayTimeIntervalFromTimeStamp(
                                                left.GetAsTimestamp(), interval, rightQualifier));
            } else if (rt == T::Timestamp && !add) {
                result.SetAsDayTimeInterval(DiffTimeStampsAsDayTimeInterval(
                    left.GetAsTimestamp(), right.GetAsTimestamp(), token->SubType()));
            }
            break;
        case T::YearMonthInterval:
            if (rt == T::YearMonthInterval) {
                // Year-month values are added in 64 bits and day-time values in 128, wider than
                // they are stored, so the sum is still exact when the check sees it.
                const int64_t a = left.GetAsYearMonthInterval();
                const int64_t b = right.GetAsYearMonthInterval();
                result.SetAsYearMonthInterval(CheckedInt32(result, add ? a + b : a - b));
            }
            break;
        case T::DayTimeInterval:
            if (rt == T::DayTimeInterval) {
                const __int128 a = left.GetAsDayTimeInterval();
                const __int128 b = right.GetAsDayTimeInterval();
                result.SetAsDayTimeInterval(CheckedInt64(result, add ? a + b : a - b));
            }
            break;
        default:
            break;
    }
}

// Divides by operand types. The order of the tests matters: intervals come before the zero test
// because they treat a zero divisor differently, and the cases after that test rely on a divisor
// other than 0.
void TWDBExprEvaluator::EvaluateDivide(TWDBExprToken* token) {
    TWDBExprToken* leftToken = token->Left();
    TWDBExprToken* rightToken = token->Right();
    TWDBValue& left = EvalValue(leftToken);
    TWDBValue& right = EvalValue(rightToken);
    TWDBValue& result = Val(token);
    if (NullDecides(left, right, result)) {
        return;
    }
    const T lt = TypeOf(leftToken);
    const T rt = TypeOf(rightToken);
    if (lt == T::YearMonthInterval || lt == T::DayTimeInterval) {
        // A zero divisor raises here (the foundation's division error), never NULL.
        if (IsIntegerType(rt)) {
            if (lt == T::YearMonthInterval) {
                result.SetAsYearMonthInterval(DivideYearMonthInterval(
                    left.GetAsYearMonthInterval(), leftToken->SubType(), right.GetAsLargeInt()));
            } else {
                result.SetAsDayTimeInterval(DivideDayTimeInterval(
                    leftToken->SubType(), left.GetAsDayTimeInterval(), right.GetAsLargeInt()));
            }
        }
        return;
    }
    // A Decimal divisor is tested on its exact ten-thousandths, other types by their Float value.
    // Here division by zero gives NULL, not an error.
    if (rt == T::Decimal ? right.GetAsDecimal() == 0 : right.GetAsFloat() == 0.0) {
        result.SetNull(true);
        return;
    }
    if (lt == T::Decimal || rt == T::Decimal) {
        if (lt == T::Float) {
            // The divisor is read as 10000 times its value, so the quotient is multiplied back:
            // 3.0 / 1.5 is 3.0 / 15000 * 10000 = 2.0. With the Decimal on the left the factor is
            // divided out instead.
            result.SetAsFloat(static_cast<double>(static_cast<long double>(left.GetAsFloat()) /
                                                  right.GetAsDecimal() * 10000.0L));
        } else if (rt == T::Float) {
            result.SetAsFloat(static_cast<double>(static_cast<long double>(left.GetAsDecimal()) /
                                                  right.GetAsFloat() / 10000.0L));
        } else if (lt == T::Decimal && rt == T::Decimal) {
            // The scales of the two operands cancel, so the dividend is scaled once more to get
            // ten-thousandths: 2.0 / 3.0 is 20000 * 10000 / 30000, rounded to 6667, or 0.6667.
            const __int128 a = left.GetAsDecimal();
            result.SetAsDecimal(
                CheckedDecimal(result, RoundHalfEven(a * 10000, right.GetAsDecimal())));
        } else if (lt == T::Decimal) {
            result.SetAsDecimal(
                CheckedDecimal(result, RoundHalfEven(left.GetAsDecimal(), right.GetAsLargeInt())));
        } else {
            // The factor 100000000 gives the integer the Decimal scale and once more the scale
            // that the divisor cancels: 7 / 2.0 is 700000000 / 20000 = 35000, or 3.5. A 64-bit
            // value times this factor stays well inside 128 bits.
            const __int128 a = left.GetAsLargeInt();
            result.SetAsDecimal(
                CheckedDecimal(result, RoundHalfEven(a * 100000000, right.GetAsDecimal())));
        }
        return;
    }
    // Integers and Floats: a floating quotient; the result type decides how it is made whole.
    result.SetAsFloat(left.GetAsFloat() / right.GetAsFloat());
}

// Computes remainders of integers and intervals. A zero divisor gives NULL in each branch, unlike
// interval division in EvaluateDivide, and the remainder takes the sign of the left operand, as %
// does in C++: -7 MOD 3 is -1.
void TWDBExprEvaluator::EvaluateMod(TWDBExprToken* token) {
    TWDBExprToken* leftToken = token->Left();
    TWDBExprToken* rightToken = token->Right();
    TWDBValue& left = EvalValue(leftToken);
    TWDBValue& right = EvalValue(rightToken);
    TWDBValue& result = Val(token);
    if (NullDecides(left, right, result)) {
        return;
    }
    const T lt = TypeOf(leftToken);
    const T rt = TypeOf(rightToken);
    const bool intervalLeft = lt == T::YearMonthInterval || lt == T::DayTimeInterval;
    if (intervalLeft && result.DataType() == T::Unknown) {
        // An interval MOD an interval carries no type of its own: the remainder is an interval
        // of the left operand's qualifier.
        result.SetDataType(lt);
        result.SetSubType(leftToken->SubType());
    }
    if (intervalLeft && IsIntegerType(rt)) {
        // The remainder of the interval's single field.
        const int64_t b = right.GetAsLargeInt();
        // Zero and -1 are both taken out before % runs: zero has no remainder and yields NULL, and
        // -1 leaves 0 whatever the field holds.
        if (b == 0) {
            result.SetNull(true);
        } else if (lt == T::YearMonthInterval) {
            result.SetNullFlag(false);
            result.SetYearMonthIntervalField(b == -1 ? 0 : left.GetYearMonthIntervalField() % b);
        } else {
            result.SetNullFlag(false);
            result.SetDayTimeIntervalField(b == -1 ? 0 : left.GetDayTimeIntervalField() % b);
        }
        return;
    }
    if (lt == T::YearMonthInterval && rt == T::YearMonthInterval) {
        // b is 64 bits wide, so % runs in 64 bits and -2147483648 % -1 is a defined 0. The
        // day-time branch below has no wider type to use and tests for -1 instead.
        const int64_t b = right.GetAsYearMonthInterval();
        if (b == 0) {
            result.SetNull(true);
        } else {
            result.SetAsYearMonthInterval(static_cast<int32_t>(left.GetAsYearMonthInterval() % b));
        }
        return;
    }
    if (lt == T::DayTimeInterval && rt == T::DayTimeInterval) {
        const int64_t b = right.GetAsDayTimeInterval();
        if (b == 0) {
            result.SetNull(true);
        } else {
            result.SetAsDayTimeInterval(b == -1 ? 0 : left.GetAsDayTimeInterval() % b);
        }
        return;
    }
    if (lt == T::BigInt || rt == T::BigInt) {
        const int64_t b = right.GetAsLargeInt();
        if (b == 0) {
            result.SetNull(true);
        } else {
            // The remainder by -1 is 0 (and INT64_MIN % -1 is undefined in C++).
            result.SetAsLargeInt(b == -1 ? 0 : left.GetAsLargeInt() % b);
        }
        return;
    }
    const int64_t b = ReadInteger(right);
    if (b == 0) {
        result.SetNull(true);
    } else {
        StoreInteger(result, static_cast<int32_t>(ReadInteger(left) % b));
    }
}

// Reduces the operands to one three-way result c, below, equal to or above 0, and then maps it by
// operator. Under standard behaviour a NULL operand gives NULL; otherwise NULLs go to
// CompareValues.
void TWDBExprEvaluator::EvaluateComparison(TWDBExprToken* token) {
    TWDBExprToken* leftToken = token->Left();
    TWDBValue& left = EvalValue(leftToken);
    TWDBValue& right = EvalValue(token->Right());
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && (left.IsNull() || right.IsNull())) {
        result.SetNull(true);
        return;
    }
    int c;
    // The NULL tests are needed again, because with FStandardNullBehavior off a NULL operand gets
    // this far and has to take the general comparison.
    if (left.DataType() == T::Integer && right.DataType() == T::Integer && !left.IsNull() &&
        !right.IsNull()) {
        // Two integers: the natives, as Compare would after its checks.
        const int32_t a = left.GetNativeInteger();
        const int32_t b = right.GetNativeInteger();
        // Compared rather than subtracted, as the difference of two 32-bit values can overflow.
        c = a < b ? -1 : a > b ? 1 : 0;
    } else {
        c = CompareValues(left, right, *token, *leftToken);
    }
    bool answer = false;
    switch (token->SubKind()) {
        case op::Equal:
            answer = c == 0;
            break;
        case op::NotEqual:
            answer = c != 0;
            break;
        case op::Greater:
            answer = c > 0;
            break;
        case op::Less:
            answer = c < 0;
            break;
        case op::GreaterOrEqual:
            answer = c >= 0;
            break;
        case op::LessOrEqual:
            answer = c <= 0;
            break;
        default:
            break;
    }
    StoreBoolean(result, answer);
}

// The operand is the right child, or the left one when there is no right child. An untyped NULL
// gives NULL in both modes, while a typed NULL with FStandardNullBehavior off goes on to
// StoreNegation like other operands.
void TWDBExprEvaluator::EvaluateNegate(TWDBExprToken* token) {
    TWDBExprToken* operandToken = token->Right() != nullptr ? token->Right() : token->Left();
    TWDBValue& operand = EvalValue(operandToken);
    TWDBValue& result = Val(token);
    if ((FStandardNullBehavior && operand.IsNull()) || IsUntypedNull(operand)) {
        result.SetNull(true);
        return;
    }
    StoreNegation(result, operand, TypeOf(operandToken), false);
}

void TWDBExprEvaluator::EvaluateNot(TWDBExprToken* token) {
    TWDBValue& operand = EvalValue(token->Right() != nullptr ? token->Right() : token->Left());
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && operand.IsNull()) {
        result.SetNull(true);
        return;
    }
    StoreBoolean(result, !ReadBoolean(operand));
}

// A left FALSE is final, so the right operand is then not evaluated; a left TRUE or NULL needs it.
void TWDBExprEvaluator::EvaluateAnd(TWDBExprToken* token) {
    TWDBValue& left = EvalValue(token->Left());
    TWDBValue& result = Val(token);
    if (left.IsNull()) {
        TWDBValue& right = EvalValue(token->Right());
        if (FStandardNullBehavior) {
            // NULL AND FALSE is FALSE whichever value the NULL stands for; with TRUE or NULL on
            // the right the answer stays open, hence NULL.
            if (right.IsNull() || ReadBoolean(right)) {
                result.SetNull(true);
            } else {
                StoreBoolean(result, false);
            }
        } else {
            StoreBoolean(result, ReadBoolean(right));
        }
        return;
    }
    if (ReadBoolean(left)) {
        TWDBValue& right = EvalValue(token->Right());
        if (FStandardNullBehavior && right.IsNull()) {
            result.SetNull(true);
        } else {
            StoreBoolean(result, ReadBoolean(right));
        }
        return;
    }
    StoreBoolean(result, false);
}

// Under standard behaviour this mirrors EvaluateAnd with TRUE as the deciding value: a left TRUE
// returns before the right operand is evaluated, so an error that it would raise does not occur.
void TWDBExprEvaluator::EvaluateOr(TWDBExprToken* token) {
    TWDBValue& left = EvalValue(token->Left());
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && left.IsNull()) {
        TWDBValue& right = EvalValue(token->Right());
        // NULL OR TRUE is TRUE, while NULL OR FALSE and NULL OR NULL stay NULL.
        if (right.IsNull() || !ReadBoolean(right)) {
            result.SetNull(true);
        } else {
            StoreBoolean(result, true);
        }
        return;
    }
    if (ReadBoolean(left)) {
        StoreBoolean(result, true);
        return;
    }
    TWDBValue& right = EvalValue(token->Right());
    if (FStandardNullBehavior && right.IsNull()) {
        result.SetNull(true);
    } else {
        StoreBoolean(result, ReadBoolean(right));
    }
}

// Subtracts two date or time values into an interval whose kind and qualifier come from the
// operator node, not from the operands. A Time on the left needs a Time on the right, and two
// timestamps count their time of day only for a day-time result.
void TWDBExprEvaluator::EvaluateIntervalDifference(TWDBExprToken* token) {
    TWDBExprToken* leftToken = token->Left();
    TWDBExprToken* rightToken = token->Right();
    TWDBValue& left = EvalValue(leftToken);
    TWDBValue& right = EvalValue(rightToken);
    TWDBValue& result = Val(token);
    if (NullDecides(left, right, result)) {
        return;
    }
    const T lt = TypeOf(leftToken);
    const T rt = TypeOf(rightToken);
    const int32_t qualifier = token->SubType();
    const bool yearMonth = TypeOf(token) == T::YearMonthInterval;
    if (lt == T::Time) {
        if (rt == T::Time && !yearMonth) {
            result.SetAsDayTimeInterval(
                DiffTimesAsDayTimeInterval(left.GetAsTime(), right.GetAsTime(), qualifier));
        }
        return;
    }
    if (lt == T::Timestamp && rt == T::Timestamp && !yearMonth) {
        result.SetAsDayTimeInterval(DiffTimeStampsAsDayTimeInterval(
            left.GetAsTimestamp(), right.GetAsTimestamp(), qualifier));
        return;
    }
    // Date - Date, Timestamp - Date and Timestamp - Timestamp by their dates.
    const int32_t day1 =
        lt == T::Timestamp ? TimeStampDate(left.GetAsTimestamp()) : left.GetAsDate();
    const int32_t day2 =
        rt == T::Timestamp ? TimeStampDate(right.GetAsTimestamp()) : right.GetAsDate();
    // Both values are dates by now, so a Timestamp against a Date is measured from date to date
    // and its time of day has no effect.
    if (yearMonth) {
        result.SetAsYearMonthInterval(DiffDatesAsYearMonthInterval(day1, day2, qualifier));
    } else {
        result.SetAsDayTimeInterval(DiffDatesAsDayTimeInterval(day1, day2, qualifier));
    }
}

// The items are the value, the low bound and the high bound. Under standard behaviour a NULL value
// returns before the bounds are evaluated, and a NULL in either bound gives NULL before anything
// is compared.
void TWDBExprEvaluator::EvaluateBetween(TWDBExprToken* token) {
    TWDBExprToken* valueToken = token->Item(0);
    TWDBValue& value = EvalValue(valueToken);
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && value.IsNull()) {
        result.SetNull(true);
        return;
    }
    TWDBValue& low = EvalValue(token->Item(1));
    TWDBValue& high = EvalValue(token->Item(2));
    if (FStandardNullBehavior && (low.IsNull() || high.IsNull())) {
        result.SetNull(true);
        return;
    }
    // Both bounds belong to the range: 5 BETWEEN 5 AND 9 is true, while BETWEEN 9 AND 5 matches no
    // number. NOT BETWEEN answers the inverse of the same test.
    const bool inside = CompareValues(value, low, *token, *valueToken) >= 0 &&
                        CompareValues(value, high, *token, *valueToken) <= 0;
    result.SetAsBoolean(token->SubKind() == pr::Between ? inside : !inside);
}

// Item 0 is the value; the items after it are the list, or item 1 is a subquery. Under standard
// behaviour a NULL value gives NULL before the list is looked at, and a list without a match gives
// FALSE for IN even when NULL items were skipped.
void TWDBExprEvaluator::EvaluateIn(TWDBExprToken* token) {
    const bool negated = token->SubKind() == pr::NotIn;
    TWDBExprToken* valueToken = token->Item(0);
    TWDBValue& value = EvalValue(valueToken);
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && value.IsNull()) {
        result.SetNull(true);
        return;
    }
    // An empty list holds no match, so IN is false and NOT IN is true.
    if (token->ItemCount() < 2) {
        result.SetAsBoolean(negated);
        return;
    }
    TWDBExprToken* first = token->Item(1);
    if (first != nullptr && first->Kind() == tk::Query) {
        // The query node is evaluated first, then EvaluateInSubQuery leaves the IN answer in the
        // holder of this token. NOT IN flips it, and a NULL answer stays NULL.
        Evaluate(first);
        EvaluateInSubQuery(value, token->PartialLength(), token, first);
        if (negated && !result.IsNull()) {
            result.SetAsBoolean(!result.GetAsBoolean());
        }
        return;
    }
    if (!negated) {
        bool found = false;
        // Stops at the first match, so later items are not evaluated. With FStandardNullBehavior
        // off a NULL item is compared like the others.
        for (int32_t i = 1; i < token->ItemCount() && !found; ++i) {
            TWDBValue& item = EvalValue(token->Item(i));
            if (FStandardNullBehavior && item.IsNull()) {
                continue;
            }
            found = CompareValues(value, item, *token, *valueToken) == 0;
        }
        result.SetAsBoolean(found);
        return;
    }
    // NOT IN: every item is evaluated; NULL items are skipped in both modes, and a list of
    // NULLs only is false.
    bool anyValue = false;
    bool found = false;
    for (int32_t i = 1; i < token->ItemCount(); ++i) {
        TWDBValue& item = EvalValue(token->Item(i));
        if (item.IsNull()) {
            continue;
        }
        anyValue = true;
        // After a match only the comparison is skipped; the loop still evaluates the remaining
        // items. 5 NOT IN (NULL, 3) ends with anyValue true and found false, so it is true.
        if (!found && CompareValues(value, item, *token, *valueToken) == 0) {
            found = true;
        }
    }
    result.SetAsBoolean(anyValue && !found);
}

// The answer is TRUE or FALSE in both modes, as the null state itself is the question. A second
// item is evaluated when present, but its value does not enter the answer.
void TWDBExprEvaluator::EvaluateIsNull(TWDBExprToken* token) {
    TWDBValue& value = EvalValue(token->Item(0));
    if (token->ItemCount() > 1) {
        EvaluateExpr(token->Item(1));
    }
    const bool isNull = value.IsNull();
    Val(token).SetAsBoolean(token->SubKind() == pr::IsNull ? isNull : !isNull);
}

// Matches the value against a pattern under the collation of the value operand. Under standard
// behaviour a NULL value returns before the pattern is evaluated, while a NULL pattern is tested
// only after the escape item has been evaluated.
void TWDBExprEvaluator::EvaluateLike(TWDBExprToken* token) {
    TWDBExprToken* valueToken = token->Item(0);
    TWDBValue& value = EvalValue(valueToken);
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && value.IsNull()) {
        result.SetNull(true);
        return;
    }
    TWDBValue& pattern = EvalValue(token->Item(1));
    // Stays 0 when there is no escape item or its text is empty; of a longer text only the first
    // UTF-16 unit counts.
    char16_t escape = 0;
    if (token->ItemCount() > 2 && token->Item(2) != nullptr) {
        const std::u16string escapeText = EvalValue(token->Item(2)).GetAsString();
        if (!escapeText.empty()) {
            escape = escapeText[0];
        }
    }
    if (FStandardNullBehavior && pattern.IsNull()) {
        result.SetNull(true);
        return;
    }
    std::u16string valueBuffer;
    std::u16string patternBuffer;
    const bool matches = MatchesPattern(valueToken->Collation(), TextOf(value, valueBuffer),
                                        TextOf(pattern, patternBuffer), u'%', u'_', escape);
    StoreBoolean(result, token->SubKind() == pr::Like ? matches : !matches);
}

// The words are evaluated before EvaluateContains or EvaluateContainsAny runs, since these get the
// nodes, not the values. Their answer arrives in the holder of this token, which result refers to.
void TWDBExprEvaluator::EvaluateTextSearch(TWDBExprToken* token) {
    TWDBExprToken* valueToken = token->Item(0);
    TWDBValue& value = EvalValue(valueToken);
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && value.IsNull()) {
        result.SetNull(true);
        return;
    }
    TWDBExprToken* words = token->Item(1);
    EvaluateExpr(words);
    const uint16_t code = token->SubKind();
    if (code == pr::Contains || code == pr::DoesNotContain) {
        EvaluateContains(valueToken, words, token);
    } else {
        EvaluateContainsAny(valueToken, words, token);
    }
    // The negative forms run the same search and flip its answer; a NULL answer is left alone,
    // since its opposite is unknown too.
    if ((code == pr::DoesNotContain || code == pr::DoesNotContainAny) && !result.IsNull()) {
        result.SetAsBoolean(!result.GetAsBoolean());
    }
}

}  // namespace wrendb
