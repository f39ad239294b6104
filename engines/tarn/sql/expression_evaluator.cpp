/*
 * Evaluates expression trees one record at a time: the operands of a node are computed first, then
 * its operator writes into the node's own buffer and null flag. EvaluateExpression dispatches on
 * the node kind, while EvaluateRowExpression is an entry with a shortcut for arithmetic over two
 * leaves. TColumnArithmetic goes further and reduces an integer column combined with a constant to
 * a computation on plain 32-bit numbers. Column values come from the caller's callback, which
 * fills the column node. The operators expect operands that are already evaluated and a result
 * node that is already typed and not NULL, because they choose the written width from the operand
 * types and leave DataType alone.
 */
#include "engines/tarn/sql/expression_evaluator.h"

// Design notes
//
// Every node owns a value buffer of at least 1,024 bytes, so operators and predicates write
// their results in place and allocate nothing per row (text functions resize their node).
//
// Booleans are written as 16-bit -1 (true) or 0 (false) and normalised to 1 or 0 when the
// result node is typed vtBoolean; logical tests take any non-zero buffer as true, so a NULL
// boolean counts by its buffer contents.
//
// Comparisons test the null flags before the values (except the ordering of two texts, which
// compares the buffers: a NULL text is the empty text). Value comparison is by operand type
// pair; a pair without a rule (the verifier lets none through) raises an internal error rather
// than leaving the result node with a stale value.

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_match.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

namespace {

// Dates are counted in days and timestamps in milliseconds held as a double, so a date is
// multiplied by this before the two are mixed.
constexpr double kMSecsPerDay = 86400000.0;

// A BLOB counts as text here, so both types go through AsText, which reads up to the terminating
// zero.
bool IsText(uint8_t t) {
    return t == vtString || t == vtBlob;
}

// The integer types whose values all fit into an int32_t, a WORD (0 to 65535) included. Narrowing
// what IntegerOf returns for them therefore loses nothing; vtLargeInt is kept out for that reason.
bool IsSmallInteger(uint8_t t) {
    return t == vtSmallInt || t == vtInteger || t == vtWord;
}

// Booleans are left out although IntegerOf can read them: they have their own rule in
// CompareValues, and arithmetic on them is refused.
bool IsIntegral(uint8_t t) {
    return IsSmallInteger(t) || t == vtLargeInt;
}

// Dates, times and timestamps are not numeric in this sense; EvaluateArithmetic and CompareValues
// deal with them before they ask this question.
bool IsNumeric(uint8_t t) {
    return IsIntegral(t) || t == vtFloat || t == vtBcd;
}

// An integer value of any width (word zero-extended).
[[gnu::hot]] int64_t IntegerOf(const TExpToken* n) {
    switch (n->DataType) {
        case vtSmallInt:
            return n->Get<int16_t>();
        case vtInteger:
            return n->Get<int32_t>();
        case vtWord:
            return n->Get<uint16_t>();
        case vtLargeInt:
            return n->Get<int64_t>();
        // Needed when CompareValues sets a boolean against an integer. The stored true may be 1 or
        // -1, which reads as 65535 here, so a caller should test for non-zero and not for 1.
        case vtBoolean:
            return n->Get<uint16_t>();
        default:
            return 0;
    }
}

// The count of ten-thousandths in a BCD value: 12.5 gives 125000. The fixed-point branches below
// calculate with this count.
int64_t CurrencyOf(const TExpToken* n) {
    return BcdValueAsCurrency(n->Data());
}

// A fixed-point result rounded to an integer count (round-half-even), kept in range.
int64_t RoundToCurrency(long double v) {
    // nearbyint follows the current rounding mode, by default half to even, so 2.5 becomes 2 and
    // 3.5 becomes 4. The clamp then replaces results beyond 64 bits with the nearest limit.
    return ClampToInt64(std::nearbyint(v));
}

// The result's DataType must be set before the call, as it decides whether true ends up as 1 or
// -1. Only the first two bytes are written, the width at which the logical tests read.
void WriteBoolean(TExpToken* result, bool value) {
    result->Set<int16_t>(value ? int16_t{-1} : int16_t{0});
    if (result->DataType == vtBoolean) {
        result->Set<uint16_t>(value ? 1 : 0);
    }
}

// Needed where a raw operand value was copied into the result, as the AND/OR shortcut does: a
// copied 65535 becomes 1. Nodes of other types are left alone, so callers need not test the type
// first.
void NormaliseBoolean(TExpToken* result) {
    if (result->DataType == vtBoolean && result->Get<uint16_t>() != 0) {
        result->Set<uint16_t>(1);
    }
}

// The buffer is cleared along with the flag because some readers ignore the flag: logical tests,
// concatenation and the ordering of texts would otherwise see the value of an earlier record.
void SetNullZeroed(TExpToken* result) {
    result->IsNull = true;
    result->ClearData();
}

int Sign(long double a, long double b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares rather than subtracts, because a difference could overflow: the 32-bit minimum minus 1
// would wrap to a positive number and reverse the order.
template <class T>
int Sign3(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// -1, 0 or 1 for two non-NULL values; false when the pair has no rule (or no ordering and the
// operator asks for one).
bool CompareValues(uint8_t op, const TExpToken* l, const TExpToken* r, uint32_t locale, int& cmp) {
    // The rules run from specific to general and each one returns, so a pair is settled by the
    // first rule that fits. Callers must have dealt with NULL operands, since only the buffers are
    // read here.
    const uint8_t lt = l->DataType;
    const uint8_t rt = r->DataType;
    const bool equality = op == ec::Equal || op == ec::NotEqual;
    if (IsText(lt) && IsText(rt)) {
        // The last two arguments ask for a case-sensitive comparison without a partial length.
        // EvaluateStringComparison passes the settings of its node in their place.
        cmp = LocaleCompareStr(locale, l->AsText(), r->AsText(), false, 0);
        return true;
    }
    if ((lt == vtBytes || lt == vtVarBytes) && (rt == vtBytes || rt == vtVarBytes)) {
        // The left operand's DataSize sets the number of bytes compared. A negative size counts as
        // 0, and the cap at the smaller buffer keeps the read within both.
        size_t n = static_cast<size_t>(std::max(l->DataSize, 0));
        n = std::min(n, static_cast<size_t>(std::min(l->BufferSize(), r->BufferSize())));
        cmp = CompareBytes(l->Data(), r->Data(), n, false);
        return true;
    }
    // An integer next to a boolean is reduced to its truth, so TRUE = 5 holds.
    if ((lt == vtBoolean && (rt == vtBoolean || IsIntegral(rt))) ||
        (rt == vtBoolean && IsIntegral(lt))) {
        if (!equality) {
            return false;
        }
        // The 1 only means "different" and gives no order, which is why ordering operators were
        // turned away just above.
        cmp = ((IntegerOf(l) != 0) == (IntegerOf(r) != 0)) ? 0 : 1;
        return true;
    }
    if (lt == vtDate && rt == vtDate) {
        cmp = Sign3(l->Get<int32_t>(), r->Get<int32_t>());
        return true;
    }
    if ((lt == vtDate || lt == vtTimeStamp) && (rt == vtDate || rt == vtTimeStamp)) {
        // Brings both sides to milliseconds: day 2 becomes 172800000.0 and equals a timestamp with
        // that value. Two plain dates were already compared as integers above.
        double a = lt == vtDate ? l->Get<int32_t>() * kMSecsPerDay : l->Get<double>();
        double b = rt == vtDate ? r->Get<int32_t>() * kMSecsPerDay : r->Get<double>();
        cmp = Sign3(a, b);
        return true;
    }
    if (lt == vtTime && rt == vtTime) {
        cmp = Sign3(l->Get<int32_t>(), r->Get<int32_t>());
        return true;
    }
    if (IsNumeric(lt) && IsNumeric(rt)) {
        if (IsIntegral(lt) && IsIntegral(rt)) {
            cmp = Sign3(IntegerOf(l), IntegerOf(r));
        } else if (lt == vtBcd && rt == vtBcd) {
            // Compares the ten-thousandth counts as integers, so no floating-point rounding
            // enters.
            cmp = Sign3(CurrencyOf(l), CurrencyOf(r));
        } else if (lt == vtBcd || rt == vtBcd) {
            // With one BCD operand, the other is raised to ten-thousandths as well: BCD 1.5
            // against integer 2 compares 15000 with 20000.
            auto scaled = [](const TExpToken* n) -> long double {
                if (n->DataType == vtBcd) {
                    return static_cast<long double>(CurrencyOf(n));
                }
                if (n->DataType == vtFloat) {
                    return static_cast<long double>(n->Get<double>()) * 10000.0L;
                }
                return static_cast<long double>(IntegerOf(n)) * 10000.0L;
            };
            cmp = Sign(scaled(l), scaled(r));
        } else {
            // What remains is a float with a float or with an integer.
            cmp = Sign(ValueAsFloat(lt, l->Data()), ValueAsFloat(rt, r->Data()));
        }
        return true;
    }
    // Reached by pairs such as a text with a number or a time with a timestamp; CompareOperands
    // turns this into an error.
    return false;
}

// Turns a three-way result into the operator's answer, so the type rules in CompareValues need no
// knowledge of the individual operators. A code that is not a comparison gives false.
bool ComparisonHolds(uint8_t op, int cmp) {
    switch (op) {
        case ec::Equal:
            return cmp == 0;
        case ec::NotEqual:
            return cmp != 0;
        case ec::Greater:
            return cmp > 0;
        case ec::Less:
            return cmp < 0;
        case ec::GreaterEqual:
            return cmp >= 0;
        case ec::LessEqual:
            return cmp <= 0;
        default:
            return false;
    }
}

// Relies on the comparison codes being the unbroken run 3 to 8. A comparison numbered outside it
// would not reach CompareOperands through EvaluateBinaryOperator.
bool IsComparison(uint8_t op) {
    return op >= ec::Equal && op <= ec::LessEqual;
}

// Used for the error message only; codes without an entry are shown as "operator".
const char* OperatorName(uint8_t op) {
    switch (op) {
        case ec::Equal:
            return "=";
        case ec::NotEqual:
            return "<>";
        case ec::Greater:
            return ">";
        case ec::Less:
            return "<";
        case ec::GreaterEqual:
            return ">=";
        case ec::LessEqual:
            return "<=";
        case ec::Add:
            return "+";
        case ec::Subtract:
            return "-";
        case ec::Multiply:
            return "*";
        case ec::Divide:
            return "/";
        case ec::Mod:
            return "MOD";
        case ec::Minus:
            return "unary -";
        case ec::Plus:
            return "unary +";
        default:
            return "operator";
    }
}

// Pass nullptr for r when the operator is unary. The types appear as their numeric codes, and the
// node given as at supplies the line and column of the error.
[[noreturn]] void RaiseUnsupported(uint8_t op, const TExpToken* l, const TExpToken* r,
                                   const TExpToken* at) {
    std::string what = std::string("Invalid operand types ") + std::to_string(l->DataType);
    if (r != nullptr) {
        what += " and " + std::to_string(r->DataType);
    }
    what += " for " + std::string(OperatorName(op));
    RaiseInternalEvaluationError(at, what);
}

// Calculates in unsigned numbers because signed overflow is undefined in C++: 2147483647 + 1 gives
// -2147483648. Every code other than Add and Subtract multiplies, so the caller must have checked
// the operator.
int32_t Wrap32(uint8_t op, int32_t a, int32_t b) {
    uint32_t ua = static_cast<uint32_t>(a);
    uint32_t ub = static_cast<uint32_t>(b);
    switch (op) {
        case ec::Add:
            return static_cast<int32_t>(ua + ub);
        case ec::Subtract:
            return static_cast<int32_t>(ua - ub);
        default:
            return static_cast<int32_t>(ua * ub);
    }
}

// The 64-bit counterpart of Wrap32, with the same default to multiplication. Narrower signed
// operands must arrive sign-extended, as IntegerOf and the implicit conversion from int32_t
// deliver them.
int64_t Wrap64(uint8_t op, int64_t a, int64_t b) {
    uint64_t ua = static_cast<uint64_t>(a);
    uint64_t ub = static_cast<uint64_t>(b);
    switch (op) {
        case ec::Add:
            return static_cast<int64_t>(ua + ub);
        case ec::Subtract:
            return static_cast<int64_t>(ua - ub);
        default:
            return static_cast<int64_t>(ua * ub);
    }
}

// Remainder of truncating division, the sign the dividend's; the one quotient that overflows
// (minimum / -1) has remainder 0.
template <class T>
T Remainder(T a, T b) {
    // Tested first because the minimum % -1 is undefined in C++; for other dividends 0 is the
    // exact answer too. A divisor of 0 must be excluded by the caller, as EvaluateArithmetic does.
    // Example: -7 and 3 give -1.
    if (b == -1) {
        return 0;
    }
    return a % b;
}

// Addition, subtraction and multiplication: the operators that wrap.
bool IsWrappingArithmetic(uint8_t op) {
    // Also the gate for the shortcuts in EvaluateRowExpression and TColumnArithmetic. Division and
    // MOD stay out because a zero divisor makes their result NULL.
    return op == ec::Add || op == ec::Subtract || op == ec::Multiply;
}

// The most frequent arithmetic, answered ahead of every other type test: two values of 32 bits
// at most added, subtracted or multiplied wrap at 32 bits. False (nothing written) for any
// other operator or operands, a NULL among them.
bool EvaluateSmallArithmetic(uint8_t op, const TExpToken* l, const TExpToken* r,
                             TExpToken* result) {
    // The result's null flag is not touched on success, so it must have been cleared before the
    // call.
    if (!IsWrappingArithmetic(op) || !IsSmallInteger(l->DataType) ||
        !IsSmallInteger(r->DataType) || l->IsNull || r->IsNull) {
        return false;
    }
    // IntegerOf for the three types of this case, inline.
    auto small = [](const TExpToken* n) -> int32_t {
        // The last case is the WORD, the only type left after the test above; reading it unsigned
        // keeps 65535 from turning into -1.
        return n->DataType == vtInteger    ? n->Get<int32_t>()
               : n->DataType == vtSmallInt ? n->Get<int16_t>()
                                           : n->Get<uint16_t>();
    };
    // Writes four bytes whatever the operand types are. Two WORDs of 65535 multiplied give
    // 4294836225, which wraps to -131071.
    result->Set<int32_t>(Wrap32(op, small(l), small(r)));
    return true;
}

// The order of the tests matters: small integers first for speed, concatenation before the NULL
// test, dates before plain numbers, then integers, fixed point and finally floating point. The
// successful branches do not clear the result's null flag, so callers do that beforehand.
void EvaluateArithmetic(uint8_t op, TExpToken* l, TExpToken* r, TExpToken* result) {
    const uint8_t lt = l->DataType;
    const uint8_t rt = r->DataType;
    if (EvaluateSmallArithmetic(op, l, r, result)) {
        return;
    }
    // Has to precede the NULL test: a NULL text with an empty buffer added to 'ab' gives 'ab', not
    // NULL. SetText leaves DataSize alone, so FinishBinary sets it before it comes here.
    if (op == ec::Add && IsText(lt) && IsText(rt)) {
        // Concatenation works on the buffers whatever the null flags say.
        std::string_view a = l->AsText();
        std::string_view b = r->AsText();
        std::string joined;
        joined.reserve(a.size() + b.size());
        joined.append(a).append(b);
        result->SetText(joined);
        return;
    }
    if (l->IsNull || r->IsNull) {
        SetNullZeroed(result);
        return;
    }
    // Date and time arithmetic.
    if (lt == vtDate || lt == vtTime || lt == vtTimeStamp || rt == vtDate || rt == vtTime ||
        rt == vtTimeStamp) {
        // The integer counts days for a date and milliseconds for a time: day 100 plus 7 is day
        // 107. The result keeps 32 bits, and a 64-bit operand contributes its low 32 bits.
        if ((lt == vtDate || lt == vtTime) && IsIntegral(rt) &&
            (op == ec::Add || op == ec::Subtract)) {
            int32_t v = Wrap32(op, l->Get<int32_t>(), static_cast<int32_t>(IntegerOf(r)));
            result->Set<int32_t>(v);
            return;
        }
        // The difference of two like values is a plain count, days for dates and milliseconds for
        // times: day 110 minus day 100 gives 10.
        if ((lt == vtDate || lt == vtTime) && lt == rt && op == ec::Subtract) {
            result->Set<int32_t>(Wrap32(op, l->Get<int32_t>(), r->Get<int32_t>()));
            return;
        }
        // Only addition may have the integer on the left; an integer minus a date falls through to
        // the error below.
        if (IsSmallInteger(lt) && (rt == vtDate || rt == vtTime) && op == ec::Add) {
            result->Set<int32_t>(Wrap32(op, static_cast<int32_t>(IntegerOf(l)), r->Get<int32_t>()));
            return;
        }
        if (lt == vtLargeInt && (rt == vtDate || rt == vtTime) && op == ec::Add) {
            // The written width follows the operand order: a 64-bit integer plus a date writes
            // eight bytes, while a date plus a 64-bit integer above writes four. The type of the
            // result node has to agree with that, since readers take the width from the type.
            result->Set<int64_t>(Wrap64(op, IntegerOf(l), r->Get<int32_t>()));
            return;
        }
        if (lt == vtTimeStamp && IsIntegral(rt) && (op == ec::Add || op == ec::Subtract)) {
            // The integer is a number of milliseconds, so moving a timestamp by one day takes
            // 86400000.
            double ms = static_cast<double>(IntegerOf(r));
            result->Set<double>(op == ec::Add ? l->Get<double>() + ms : l->Get<double>() - ms);
            return;
        }
        if (IsIntegral(lt) && rt == vtTimeStamp && op == ec::Add) {
            result->Set<double>(static_cast<double>(IntegerOf(l)) + r->Get<double>());
            return;
        }
        // Integers on the right were answered above, which leaves timestamps, dates and times. A
        // date is converted to milliseconds; a time is already in that unit.
        if (lt == vtTimeStamp && op == ec::Subtract) {
            double b;
            if (rt == vtTimeStamp) {
                b = r->Get<double>();
            } else if (rt == vtDate) {
                b = r->Get<int32_t>() * kMSecsPerDay;
            } else if (rt == vtTime) {
                b = r->Get<int32_t>();
            } else {
                RaiseUnsupported(op, l, r, result);
            }
            result->Set<double>(l->Get<double>() - b);
            return;
        }
        // Combinations without a rule end here, for example the sum of two dates, a date times a
        // number, or a date minus a timestamp.
        RaiseUnsupported(op, l, r, result);
    }
    if (!IsNumeric(lt) || !IsNumeric(rt)) {
        RaiseUnsupported(op, l, r, result);
    }
    // Division is left out so that two integers divide as floating point further down: 7 / 2 gives
    // 3.5, not 3.
    if (IsIntegral(lt) && IsIntegral(rt) && op != ec::Divide) {
        int64_t a = IntegerOf(l);
        int64_t b = IntegerOf(r);
        // One 64-bit operand is enough to make the result 64 bits wide.
        const bool wide = lt == vtLargeInt || rt == vtLargeInt;
        if (op == ec::Mod) {
            // Checked before Remainder, which cannot take a zero divisor; the answer is NULL
            // rather than an error.
            if (b == 0) {
                result->IsNull = true;
                return;
            }
            if (wide) {
                result->Set<int64_t>(Remainder<int64_t>(a, b));
            } else {
                result->Set<int32_t>(
                    Remainder<int32_t>(static_cast<int32_t>(a), static_cast<int32_t>(b)));
            }
            return;
        }
        if (wide) {
            result->Set<int64_t>(Wrap64(op, a, b));
        } else {
            result->Set<int32_t>(Wrap32(op, static_cast<int32_t>(a), static_cast<int32_t>(b)));
        }
        return;
    }
    // MOD over integers has returned by now, so a BCD or float operand is involved, and there is
    // no rule for it.
    if (op == ec::Mod) {
        RaiseUnsupported(op, l, r, result);
    }
    if (lt == vtBcd || rt == vtBcd) {
        // A float on either side sends the pair to the floating-point part instead, where a BCD is
        // read as its true value.
        if (lt != vtFloat && rt != vtFloat) {
            // Fixed-point arithmetic: c is a BCD's count of ten-thousandths, i an integer.
            const long double kScale = 10000.0L;
            // Intermediate values are kept in long double because a product of two counts can
            // exceed 64 bits before it is scaled back; RoundToCurrency brings the final value into
            // range.
            long double res = 0;
            // The result takes the scale of its BCD operand, and the left one's when both are BCD.
            const int scale = lt == vtBcd ? l->Scale : r->Scale;
            if (lt == vtBcd && rt == vtBcd) {
                long double c1 = static_cast<long double>(CurrencyOf(l));
                long double c2 = static_cast<long double>(CurrencyOf(r));
                switch (op) {
                    case ec::Add:
                        res = c1 + c2;
                        break;
                    case ec::Subtract:
                        res = c1 - c2;
                        break;
                    case ec::Multiply:
                        // Both counts carry the factor 10000, so one of them is divided out: 1.5 *
                        // 2.0 is 15000 * 20000 / 10000 = 30000, which is 3.0.
                        res = c1 * c2 / kScale;
                        break;
                    default:
                        if (c2 == 0) {
                            result->IsNull = true;
                            return;
                        }
                        // Dividing cancels the factor, so it is put back: 3.0 / 2.0 is 30000 /
                        // 20000 * 10000 = 15000, which is 1.5.
                        res = c1 / c2 * kScale;
                        break;
                }
            } else if (lt == vtBcd) {
                long double c = static_cast<long double>(CurrencyOf(l));
                long double i = static_cast<long double>(IntegerOf(r));
                switch (op) {
                    case ec::Add:
                        // The integer has to be raised to ten-thousandths before it can be added:
                        // 1.5 + 2 is 15000 + 20000 = 35000.
                        res = c + i * kScale;
                        break;
                    case ec::Subtract:
                        res = c - i * kScale;
                        break;
                    case ec::Multiply:
                        // Only one operand carries the factor, so nothing is scaled: 1.5 * 2 is
                        // 15000 * 2 = 30000. The division below works the same way.
                        res = c * i;
                        break;
                    default:
                        if (i == 0) {
                            result->IsNull = true;
                            return;
                        }
                        res = c / i;
                        break;
                }
            } else {
                long double i = static_cast<long double>(IntegerOf(l));
                long double c = static_cast<long double>(CurrencyOf(r));
                switch (op) {
                    case ec::Add:
                        res = i * kScale + c;
                        break;
                    case ec::Subtract:
                        res = i * kScale - c;
                        break;
                    case ec::Multiply:
                        res = c * i;
                        break;
                    default:
                        if (c == 0) {
                            result->IsNull = true;
                            return;
                        }
                        // Here the factor sits in the divisor, so it is applied twice, once to
                        // cancel it and once for the result: 3 / 1.5 is 3 / 15000 * 100000000 =
                        // 20000, which is 2.0.
                        res = i / c * 100000000.0L;
                        break;
                }
            }
            // The zero-divisor branches return before this point, so the result buffer keeps its
            // bytes when they answer NULL.
            SetBcdValue(result->Data(), scale, RoundToCurrency(res));
            return;
        }
    }
    // Floating point (a float with anything numeric, a BCD with a float, integer division).
    long double a = ValueAsFloat(lt, l->Data());
    long double b = ValueAsFloat(rt, r->Data());
    double v;
    // Only division can reach the default case, since MOD has returned or raised earlier.
    switch (op) {
        case ec::Add:
            v = static_cast<double>(a + b);
            break;
        case ec::Subtract:
            v = static_cast<double>(a - b);
            break;
        case ec::Multiply:
            v = static_cast<double>(a * b);
            break;
        default:
            // A divisor that is not different from 0 (NaN included) gives NULL.
            if (b == 0 || std::isnan(b)) {
                result->IsNull = true;
                return;
            }
            v = static_cast<double>(a / b);
            break;
    }
    result->Set<double>(v);
}

}  // namespace

// Converting an out-of-range floating value to an integer is undefined in C++, so the limits are
// tested first. NaN needs its own test ahead of them, as it fails both comparisons and would reach
// the cast.
int64_t ClampToInt64(long double v) {
    if (std::isnan(v)) {
        return 0;
    }
    constexpr long double kMax = 9223372036854775807.0L;
    // Uses >= because, where long double has no more precision than double, the constant rounds up
    // to 2 to the power of 63, a value that itself does not fit.
    if (v >= kMax) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v <= -kMax - 1) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(v);
}

void RaiseInternalEvaluationError(const TExpToken* node, const std::string& what) {
    TErrorContext context;
    context.Message = "Internal error: " + what;
    context.Line = node != nullptr ? static_cast<uint32_t>(node->Line) : 0;
    context.Column = node != nullptr ? static_cast<uint32_t>(node->Column) : 0;
    RaiseError(TARN_SQLPARSE, context);
}

// Returns ten-thousandths, the unit of the fixed-point code. The buffer must hold kEncodedSize
// bytes, since no length is passed that could be checked.
int64_t BcdValueAsCurrency(const uint8_t* buffer) {
    std::span<const std::byte, platform::TBcd::kEncodedSize> bytes(
        reinterpret_cast<const std::byte*>(buffer), platform::TBcd::kEncodedSize);
    return BcdToCurrency(platform::TBcd::ReadFrom(bytes));
}

// Unlike TExpToken::Set, this cannot grow the destination, so kEncodedSize bytes must already be
// there; the minimum size of a node's buffer is what callers here rely on.
void SetBcdValue(uint8_t* buffer, int scale, int64_t currency) {
    std::span<std::byte, platform::TBcd::kEncodedSize> bytes(reinterpret_cast<std::byte*>(buffer),
                                                             platform::TBcd::kEncodedSize);
    CurrToBcdScaled(scale, currency).WriteTo(bytes);
}

// Takes a type and raw bytes, and copies with memcpy because the bytes need not be aligned. A type
// that is not numeric gives 0 without an error, which is why the callers here test IsNumeric
// first.
long double ValueAsFloat(uint8_t type, const uint8_t* buffer) {
    switch (type) {
        case vtSmallInt: {
            int16_t v;
            std::memcpy(&v, buffer, 2);
            return v;
        }
        case vtInteger: {
            int32_t v;
            std::memcpy(&v, buffer, 4);
            return v;
        }
        case vtWord: {
            uint16_t v;
            std::memcpy(&v, buffer, 2);
            return v;
        }
        case vtLargeInt: {
            int64_t v;
            std::memcpy(&v, buffer, 8);
            return static_cast<long double>(v);
        }
        case vtFloat: {
            double v;
            std::memcpy(&v, buffer, 8);
            return v;
        }
        case vtBcd:
            // Turns the count back into the true value: 125000 becomes 12.5.
            return static_cast<long double>(BcdValueAsCurrency(buffer)) / 10000.0L;
        default:
            return 0;
    }
}

// Covers the integer types only: a float or BCD gives 0 here, whereas ValueAsFloat converts it.
int32_t ValueAsInteger(uint8_t type, const uint8_t* buffer) {
    switch (type) {
        case vtSmallInt: {
            int16_t v;
            std::memcpy(&v, buffer, 2);
            return v;
        }
        case vtInteger: {
            int32_t v;
            std::memcpy(&v, buffer, 4);
            return v;
        }
        case vtWord: {
            uint16_t v;
            std::memcpy(&v, buffer, 2);
            return v;
        }
        case vtLargeInt: {
            int64_t v;
            std::memcpy(&v, buffer, 8);
            // Keeps the low 32 bits instead of clamping: 4294967297 becomes 1.
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        }
        default:
            return 0;
    }
}

// Gives a plain true or false even for NULL operands. IN, BETWEEN and the comparison operators
// share it, so a change to the NULL rules here reaches all of them.
bool CompareOperands(uint8_t op, const TExpToken* l, const TExpToken* r, uint32_t locale) {
    const bool textBoth = IsText(l->DataType) && IsText(r->DataType);
    if (textBoth && op != ec::Equal && op != ec::NotEqual) {
        // Ordering of texts ignores the null flags: a NULL text is the empty text.
        int cmp = LocaleCompareStr(locale, l->AsText(), r->AsText(), false, 0);
        return ComparisonHolds(op, cmp);
    }
    if (l->IsNull || r->IsNull) {
        // Two NULLs count as equal, so =, >= and <= hold for them. With a single NULL only <>
        // holds: NULL = 5 and NULL < 5 are both false, NULL <> 5 is true.
        const bool both = l->IsNull && r->IsNull;
        switch (op) {
            case ec::Equal:
                return both;
            case ec::NotEqual:
                return !both;
            case ec::GreaterEqual:
            case ec::LessEqual:
                return both;
            default:
                return false;
        }
    }
    // An untyped operand that is not NULL differs from everything and has no order.
    if (l->DataType == vtUnknown || r->DataType == vtUnknown) {
        return op == ec::NotEqual;
    }
    int cmp = 0;
    // The error carries the position of the left operand, as the operator's node is not known
    // here.
    if (!CompareValues(op, l, r, locale, cmp)) {
        RaiseUnsupported(op, l, r, l);
    }
    return ComparisonHolds(op, cmp);
}

// The operand must be evaluated and the result's null flag cleared beforehand, as
// EvaluateExpression does.
void EvaluateUnaryOperator(uint8_t op, TExpToken* operand, TExpToken* result) {
    // Stands before the NULL test on purpose: NOT looks at the buffer alone, so a NULL boolean
    // with a zeroed buffer gives true.
    if (op == ec::Not) {
        WriteBoolean(result, operand->Get<uint16_t>() == 0);
        return;
    }
    if (operand->IsNull) {
        result->IsNull = true;
        return;
    }
    const bool negate = op == ec::Minus;
    switch (operand->DataType) {
        case vtDate:
        case vtTime:
        case vtInteger: {
            // Negating as unsigned avoids signed overflow; the minimum, -2147483648, comes out as
            // itself.
            uint32_t v = static_cast<uint32_t>(operand->Get<int32_t>());
            result->Set<int32_t>(static_cast<int32_t>(negate ? 0u - v : v));
            break;
        }
        case vtSmallInt:
        // Both types share their two bytes, and the result's type decides the reading: negating 1
        // stores 65535, which is -1 as a SMALLINT.
        case vtWord: {
            uint16_t v = operand->Get<uint16_t>();
            result->Set<uint16_t>(static_cast<uint16_t>(negate ? 0u - v : v));
            break;
        }
        case vtFloat:
        case vtTimeStamp: {
            double v = operand->Get<double>();
            result->Set<double>(negate ? -v : v);
            break;
        }
        case vtLargeInt: {
            uint64_t v = static_cast<uint64_t>(operand->Get<int64_t>());
            result->Set<int64_t>(static_cast<int64_t>(negate ? 0ull - v : v));
            break;
        }
        case vtBcd: {
            int64_t c = CurrencyOf(operand);
            if (negate) {
                // The minimum has no positive counterpart in 64 bits, so it becomes the maximum,
                // where the integer types above wrap.
                c = c == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                             : -c;
            }
            SetBcdValue(result->Data(), operand->Scale, c);
            break;
        }
        default:
            RaiseUnsupported(op, operand, nullptr, result);
    }
}

// Applies the operator to operands that are already evaluated. Comparisons, AND and OR do not set
// the result's null flag even when an operand is NULL; arithmetic may.
void EvaluateBinaryOperator(uint8_t op, TExpToken* left, TExpToken* right, TExpToken* result,
                            uint32_t locale) {
    if (IsComparison(op)) {
        WriteBoolean(result, CompareOperands(op, left, right, locale));
        return;
    }
    switch (op) {
        case ec::And:
            WriteBoolean(result, left->Get<uint16_t>() != 0 && right->Get<uint16_t>() != 0);
            return;
        case ec::Or:
            WriteBoolean(result, left->Get<uint16_t>() != 0 || right->Get<uint16_t>() != 0);
            return;
        case ec::Add:
        case ec::Subtract:
        case ec::Multiply:
        case ec::Divide:
        case ec::Mod:
            EvaluateArithmetic(op, left, right, result);
            return;
        default:
            RaiseUnsupported(op, left, right, result);
    }
}

// Meant for = and <> only: any code other than Equal is answered as "not equal". The NULL rules
// match those of CompareOperands, and a negative partial length counts as 0.
void EvaluateStringComparison(uint8_t op, int32_t partialLength, bool caseInsensitive,
                              TExpToken* left, TExpToken* right, TExpToken* result,
                              uint32_t locale) {
    bool holds;
    if (left->IsNull || right->IsNull) {
        const bool both = left->IsNull && right->IsNull;
        holds = op == ec::Equal ? both : !both;
    } else if (left->DataType == vtUnknown || right->DataType == vtUnknown) {
        holds = op == ec::NotEqual;
    } else {
        int cmp = LocaleCompareStr(locale, left->AsText(), right->AsText(), caseInsensitive,
                                   static_cast<size_t>(std::max(partialLength, 0)));
        holds = op == ec::Equal ? cmp == 0 : cmp != 0;
    }
    WriteBoolean(result, holds);
}

namespace {

// An operand that is a constant holds its value already, and a column takes its value from the
// callback: neither needs the whole dispatch of EvaluateExpression (nor its frame). Anything
// else is evaluated in full; an absent operand is left alone, as EvaluateExpression leaves it.
inline void EvaluateOperand(TExpToken* node, const void* record, void* userData,
                            TColumnValueCallback callback, uint32_t locale) {
    if (node != nullptr && node->Kind == tkConstant) {
        // The null flag is left alone, unlike for a column, because it is part of the constant's
        // value.
        node->Overflow = false;
        return;
    }
    if (node != nullptr && node->Kind == tkColumn && callback != nullptr) {
        node->Overflow = false;
        // Cleared before the callback, so a NULL from the previous record does not remain when the
        // callback only fills in a value.
        node->IsNull = false;
        callback(userData, record, *node);
        return;
    }
    // A column without a callback also ends up here, so that EvaluateExpression raises its error.
    EvaluateExpression(node, record, userData, callback, locale);
}

// The rest of a binary operator other than AND and OR once both operands are evaluated.
void FinishBinary(TExpToken* node, TExpToken* l, TExpToken* r, uint32_t locale) {
    if (node->Code == ec::Add && IsText(l->DataType) && IsText(r->DataType)) {
        // Both sizes count a terminator but the result needs one: sizes 6 and 4 give 9. The lower
        // bound of 1 keeps room for the terminator when both sizes are 0. It is recomputed per
        // evaluation because operand sizes may change from record to record.
        node->SetDataSize(std::max(l->DataSize + r->DataSize - 1, 1));
        node->Scale = 0;
    }
    EvaluateBinaryOperator(node->Code, l, r, node, locale);
    NormaliseBoolean(node);
}

// An operand EvaluateOperand answers without EvaluateExpression.
bool IsLeafOperand(const TExpToken* node, TColumnValueCallback callback) {
    // Keep this in step with the two shortcuts of EvaluateOperand. It also rules out absent
    // operands, which EvaluateRowExpression depends on when it uses both without a further test.
    return node != nullptr &&
           (node->Kind == tkConstant || (node->Kind == tkColumn && callback != nullptr));
}

// Answers true or false, not NULL. Each NOT form is the plain inverse of its positive form, so
// NULL LIKE 'a' is false and NULL NOT LIKE 'a' is true.
void EvaluatePredicate(TExpToken* node, const void* record, void* userData,
                       TColumnValueCallback callback, uint32_t locale) {
    auto eval = [&](TExpToken* n) { EvaluateOperand(n, record, userData, callback, locale); };
    TExpToken* a0 = node->GetArgument(0);
    // Must run before the arguments are used: eval passes silently over an absent operand, and the
    // comparisons after it would then dereference nullptr.
    auto need = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (node->GetArgument(i) == nullptr) {
                RaiseInternalEvaluationError(node, "Missing predicate argument");
            }
        }
    };
    bool result = false;
    switch (node->Code) {
        case ec::Like:
        case ec::NotLike: {
            need(2);
            TExpToken* a1 = node->GetArgument(1);
            eval(a0);
            eval(a1);
            char escape = 0;
            if (TExpToken* a2 = node->GetArgument(2)) {
                // The escape is an operand like any other: evaluated, not read from a stale buffer.
                eval(a2);
                // Only the first byte of the escape text counts; an empty or NULL escape gives 0,
                // the same as having no third argument.
                escape = a2->IsNull ? '\0' : static_cast<char>(a2->Data()[0]);
            }
            bool like = !a0->IsNull && !a1->IsNull &&
                        MatchLikePattern(locale, a0->AsText(), a1->AsText(), escape);
            result = node->Code == ec::Like ? like : !like;
            break;
        }
        case ec::In:
        case ec::NotIn: {
            need(1);
            eval(a0);
            bool found = false;
            // Stops at the first match, so later items are not evaluated and keep their old
            // buffers. With no items nothing is found, which makes NOT IN true. Because
            // CompareOperands treats two NULLs as equal, a NULL value is found in a list that
            // contains NULL.
            for (size_t i = 1; i < node->Arguments.size() && !found; ++i) {
                TExpToken* item = node->Arguments[i];
                if (item == nullptr) {
                    continue;
                }
                eval(item);
                found = CompareOperands(ec::Equal, a0, item, locale);
            }
            result = node->Code == ec::In ? found : !found;
            break;
        }
        case ec::InSubQuery:
        case ec::NotInSubQuery: {
            need(2);
            // The second argument holds the sub-query. The tested value is not evaluated here; the
            // whole node goes to ApplySubQueryFilter together with the record and callback.
            TExpToken* holder = node->GetArgument(1);
            int64_t count = 0;
            if (holder->Query != nullptr) {
                holder->Query->ApplySubQueryFilter(*node, record, userData, callback, locale);
                // Read after the filter was applied for this record, so the order of the two calls
                // matters. Without a query the count stays 0: IN is false and NOT IN is true.
                count = holder->Query->SubQueryRecordCount();
            }
            result = node->Code == ec::InSubQuery ? count > 0 : count == 0;
            break;
        }
        case ec::Between:
        case ec::NotBetween: {
            need(3);
            TExpToken* low = node->GetArgument(1);
            TExpToken* high = node->GetArgument(2);
            eval(a0);
            eval(low);
            eval(high);
            // Both bounds are inclusive, and they are not swapped when reversed: 5 BETWEEN 10 AND
            // 1 is false.
            bool between = CompareOperands(ec::GreaterEqual, a0, low, locale) &&
                           CompareOperands(ec::LessEqual, a0, high, locale);
            result = node->Code == ec::Between ? between : !between;
            break;
        }
        default:
            RaiseInternalEvaluationError(node, "Invalid predicate");
    }
    WriteBoolean(node, result);
}

}  // namespace

[[gnu::hot]] void EvaluateRowExpression(TExpToken* node, const void* record, void* userData,
                                        TColumnValueCallback callback, uint32_t locale) {
    // Limited to leaves, which need no recursion. Everything else, nullptr included, takes the
    // ordinary route at the end.
    if (node != nullptr && node->Kind == tkBinary && IsWrappingArithmetic(node->Code) &&
        IsLeafOperand(node->Left, callback) && IsLeafOperand(node->Right, callback)) {
        // EvaluateExpression's steps for a binary operator over two leaves, in its order.
        TExpToken* l = node->Left;
        TExpToken* r = node->Right;
        node->Overflow = false;
        node->IsNull = false;
        EvaluateOperand(l, record, userData, callback, locale);
        EvaluateOperand(r, record, userData, callback, locale);
        // A result typed boolean must go through FinishBinary, which normalises it. FinishBinary
        // also covers what the small case refuses, such as NULLs, texts and wider numbers.
        if (node->DataType != vtBoolean && EvaluateSmallArithmetic(node->Code, l, r, node)) {
            return;
        }
        FinishBinary(node, l, r, locale);
        return;
    }
    EvaluateOperand(node, record, userData, callback, locale);
}

// Recognises a column combined with a constant, in either order, and stores what Apply needs. The
// object is reset first, so a refused node leaves nothing of an earlier one behind.
[[gnu::hot]] bool TColumnArithmetic::Take(const TExpToken* node) {
    *this = {};
    // The node itself must be typed INTEGER, so that the 32-bit number from Apply is exactly its
    // value.
    if (node == nullptr || node->Kind != tkBinary || !IsWrappingArithmetic(node->Code) ||
        node->DataType != vtInteger || node->Left == nullptr || node->Right == nullptr) {
        return false;
    }
    // If both operands are constants, the right one lands in the column role and is rejected below
    // by its kind.
    const bool first = node->Left->Kind == tkConstant;
    const TExpToken* column = first ? node->Right : node->Left;
    const TExpToken* constant = first ? node->Left : node->Right;
    // EvaluateSmallArithmetic's case with the column as an INTEGER: the constant is read as
    // that function reads it.
    if (column->Kind != tkColumn || column->DataType != vtInteger ||
        constant->Kind != tkConstant || !IsSmallInteger(constant->DataType) || constant->IsNull) {
        return false;
    }
    Op = node->Code;
    ConstantFirst = first;
    // The value is copied, so a later change to the constant's node has no effect until Take is
    // called again.
    Constant = static_cast<int32_t>(IntegerOf(constant));
    // A borrowed pointer into the tree, valid only as long as that node exists.
    Column = column;
    return true;
}

[[gnu::hot]] int32_t TColumnArithmetic::Apply(int32_t column) const {
    // The order matters for subtraction: with the constant 10 and a column value of 3, 10 - column
    // is 7 and column - 10 is -7. There is no way to pass a NULL, so the caller has to handle a
    // NULL column itself.
    return ConstantFirst ? Wrap32(Op, Constant, column) : Wrap32(Op, column, Constant);
}

// Recurses through EvaluateOperand, and each result overwrites the one from the previous record,
// so a value must be used before the next evaluation. A nullptr node is ignored.
void EvaluateExpression(TExpToken* node, const void* record, void* userData,
                        TColumnValueCallback callback, uint32_t locale) {
    if (node == nullptr) {
        return;
    }
    node->Overflow = false;
    switch (node->Kind) {
        case tkUnary:
            node->IsNull = false;
            if (node->Left == nullptr) {
                RaiseInternalEvaluationError(node, "Missing operand");
            }
            EvaluateOperand(node->Left, record, userData, callback, locale);
            EvaluateUnaryOperator(node->Code, node->Left, node);
            NormaliseBoolean(node);
            break;
        case tkBinary: {
            node->IsNull = false;
            TExpToken* l = node->Left;
            TExpToken* r = node->Right;
            if (l == nullptr || r == nullptr) {
                RaiseInternalEvaluationError(node, "Missing operand");
            }
            EvaluateOperand(l, record, userData, callback, locale);
            if (node->Code == ec::And || node->Code == ec::Or) {
                // Decided from the buffer and not the null flag. When the left side settles the
                // answer, the right side is not evaluated, so its node keeps its old value and its
                // callbacks do not run.
                const bool leftTrue = l->Get<uint16_t>() != 0;
                if ((node->Code == ec::And && !leftTrue) || (node->Code == ec::Or && leftTrue)) {
                    // Copies the left side's raw value, which may be -1; the next call turns it
                    // into 1 if the node is typed boolean.
                    node->Set<uint16_t>(l->Get<uint16_t>());
                    NormaliseBoolean(node);
                    break;
                }
                EvaluateOperand(r, record, userData, callback, locale);
                EvaluateBinaryOperator(node->Code, l, r, node, locale);
                NormaliseBoolean(node);
                break;
            }
            EvaluateOperand(r, record, userData, callback, locale);
            FinishBinary(node, l, r, locale);
            break;
        }
        case tkStringCompare: {
            node->IsNull = false;
            TExpToken* l = node->Left;
            TExpToken* r = node->Right;
            if (l == nullptr || r == nullptr) {
                RaiseInternalEvaluationError(node, "Missing operand");
            }
            EvaluateOperand(l, record, userData, callback, locale);
            EvaluateOperand(r, record, userData, callback, locale);
            // The partial length and case setting only make sense for texts, so any other left
            // operand is compared by the general rules.
            if (IsText(l->DataType)) {
                EvaluateStringComparison(node->Code, node->PartialLength, node->CaseInsensitive, l,
                                         r, node, locale);
            } else {
                EvaluateBinaryOperator(node->Code, l, r, node, locale);
            }
            NormaliseBoolean(node);
            break;
        }
        case tkListPredicate:
            node->IsNull = false;
            EvaluatePredicate(node, record, userData, callback, locale);
            NormaliseBoolean(node);
            break;
        case tkColumn:
            node->IsNull = false;
            // A missing callback means the expression is evaluated where no record is available,
            // so a column in it is an error.
            if (callback == nullptr) {
                TErrorContext context;
                context.Message =
                    "Internal error: Column \"" + node->ColumnName + "\" specified illegally";
                RaiseError(TARN_SQLPARSE, context);
            }
            callback(userData, record, *node);
            break;
        case tkFunction:
            node->IsNull = false;
            // The arguments have not been evaluated at this point; EvaluateFunction receives the
            // record and callback along with the node.
            EvaluateFunction(node, record, userData, callback, locale);
            break;
        // Constants end here with their stored value and null flag unchanged, which is why the
        // flag is cleared inside the individual cases and not before the switch.
        default:
            break;
    }
}

}  // namespace tarn
