// The built-in scalar functions of the evaluator: numeric, text, date and time, conditional,
// and the results of AVG, STDDEV and RUNSUM from the accumulators that aggregation fills.
// Arguments are the function node's items in the order of the SQL syntax. With
// StandardNullBehavior on, a function whose checked items include a NULL gives NULL; the
// checked items are named at each handler.

#include <cmath>
#include <limits>
#include <random>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_numeric.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"
#include "engines/wrendb/sql/wdb_expr_evaluator_numeric.h"

namespace wrendb {

namespace {

using T = TWDBDataType;

// The declared type of the node, which the handlers switch on to pick a matching getter and
// setter.
T TypeOf(const TWDBExprToken* token) {
    return static_cast<T>(token->DataType());
}

// The arithmetic error of a function whose error propagates (SQRT of a negative number, a
// POWER that overflows).
[[noreturn]] void RaiseArithmeticError(const TWDBValue& result, double operand) {
    // The message carries the operand that caused the error, not the NaN or infinity that came out
    // of it.
    result.RaiseRangeError(FloatToSQLStr(operand), false);
    __builtin_unreachable();  // the raiser never returns
}

// Callers narrow to double before asking, so a long double result too large for a double counts as
// an error too.
bool IsArithmeticError(double value) {
    return std::isnan(value) || std::isinf(value);
}

}  // namespace

// One handler serves the whole family: it loads one or two operands, computes in long double, and
// stores through one of two helpers that differ in how they treat a NaN or infinite result.
void TWDBExprEvaluator::EvaluateNumericFunction(TWDBExprToken* token) {
    TWDBValue& result = Val(token);
    const uint16_t id = token->SubKind();
    // PI has no operand, so it must be answered before item 0 is read.
    if (id == fn::Pi) {
        result.SetAsFloat(3.141592653589793);
        return;
    }
    TWDBValue& operand = EvalValue(token->Item(0));
    TWDBValue* second = nullptr;
    // For functions other than ATAN2 and POWER, second stays nullptr and y is 0, so a further item
    // is neither evaluated nor checked for NULL.
    if ((id == fn::Atan2 || id == fn::Power) && token->ItemCount() > 1) {
        second = &EvalValue(token->Item(1));
    }
    if (FStandardNullBehavior && (operand.IsNull() || (second != nullptr && second->IsNull()))) {
        result.SetNull(true);
        return;
    }
    const long double x = operand.GetAsFloat();
    const long double y = second != nullptr ? second->GetAsFloat() : 0.0L;
    // Functions whose arithmetic errors give NULL.
    auto storeOrNull = [&result](long double value) {
        if (IsArithmeticError(static_cast<double>(value))) {
            result.SetNull(true);
        } else {
            result.SetAsFloat(static_cast<double>(value));
        }
    };
    // Functions whose arithmetic errors are raised.
    auto storeOrRaise = [&result, x](long double value) {
        // The error reports x, the first operand, also for functions of two operands: if POWER(10,
        // 400) overflows, the message shows 10.
        if (IsArithmeticError(static_cast<double>(value))) {
            RaiseArithmeticError(result, static_cast<double>(x));
        }
        result.SetAsFloat(static_cast<double>(value));
    };
    switch (id) {
        case fn::Acos:
            storeOrNull(SqlAcos(x));
            break;
        case fn::Asin:
            storeOrNull(SqlAsin(x));
            break;
        case fn::Atan:
            storeOrRaise(std::atan(x));
            break;
        case fn::Atan2:
            storeOrRaise(SqlAtan2(x, y));
            break;
        case fn::Cos:
            storeOrRaise(std::cos(x));
            break;
        case fn::Cot:
            // The cotangent has no value at 0, so infinity is passed in place of a computed result
            // and storeOrNull turns it into NULL.
            storeOrNull(x == 0 ? std::numeric_limits<long double>::infinity() : SqlCot(x));
            break;
        case fn::Degrees:
            result.SetAsFloat(static_cast<double>(SqlDegrees(x)));
            break;
        case fn::Exp:
            // The comparison is made in long double, before narrowing. EXP(710) is about 2.2e308,
            // above the double maximum of about 1.8e308, so it becomes infinity and the result is
            // NULL.
            storeOrNull(std::exp(x) > std::numeric_limits<double>::max()
                            ? std::numeric_limits<long double>::infinity()
                            : std::exp(x));
            break;
        case fn::Log:
            // Zero and negative operands are replaced by NaN before the logarithm is taken, so
            // LOG(0) and LOG(-1) both give NULL. LOG10 does the same.
            storeOrNull(x <= 0 ? std::numeric_limits<long double>::quiet_NaN() : std::log(x));
            break;
        case fn::Log10:
            storeOrNull(x <= 0 ? std::numeric_limits<long double>::quiet_NaN() : SqlLog10(x));
            break;
        case fn::Power:
            storeOrRaise(SqlPower(x, y));
            break;
        case fn::Radians:
            result.SetAsFloat(static_cast<double>(SqlRadians(x)));
            break;
        case fn::Sign:
            result.SetAsInteger(x < 0 ? -1 : x > 0 ? 1 : 0);
            break;
        case fn::Sin:
            storeOrRaise(std::sin(x));
            break;
        case fn::Sqrt:
            // Unlike LOG, a bad operand here raises: SQRT(-4) makes a NaN, and storeOrRaise
            // reports -4.
            storeOrRaise(x < 0 ? std::numeric_limits<long double>::quiet_NaN() : std::sqrt(x));
            break;
        case fn::Tan:
            storeOrRaise(SqlTan(x));
            break;
        default:
            break;
    }
}

// ABS has no arithmetic of its own. It shares StoreNegation, passing true as the last argument to
// ask for the absolute value, and the type of the operand's node.
void TWDBExprEvaluator::EvaluateAbs(TWDBExprToken* token) {
    TWDBExprToken* operandToken = token->Item(0);
    TWDBValue& result = Val(token);
    TWDBValue* checked = CheckedOperand(operandToken, result);
    // A nullptr from CheckedOperand means there is no operand to compute with, so the handler must
    // stop here. CEILING, FLOOR and EXTRACT rely on the same convention.
    if (checked == nullptr) {
        return;
    }
    TWDBValue& operand = *checked;
    StoreNegation(result, operand, TypeOf(operandToken), true);
}

// Rounds once in long double for the range test, then again to a 64-bit integer for the value. The
// test has to come first because the integer conversion needs a value that fits.
void TWDBExprEvaluator::EvaluateCeilingFloor(TWDBExprToken* token) {
    TWDBValue& result = Val(token);
    TWDBValue* operand = CheckedOperand(token->Item(0), result);
    if (operand == nullptr) {
        return;
    }
    const double x = operand->GetAsFloat();
    const long double whole = token->SubKind() == fn::Ceiling
                                  ? std::ceil(static_cast<long double>(x))
                                  : std::floor(static_cast<long double>(x));
    // 64-bit whole numbers; the result holder's setter refuses what its type cannot hold.
    if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L)) {
        RaiseResultRange(result, FloatToSQLStr(static_cast<double>(whole)));
    }
    const int64_t value = token->SubKind() == fn::Ceiling ? SqlCeiling(x) : SqlFloor(x);
    // The declared result type narrows the range further. CEILING(32767.5) is 32768, which passes
    // the 64-bit test but is refused for a SMALLINT result.
    switch (result.DataType()) {
        case T::SmallInt:
            if (value < std::numeric_limits<int16_t>::min() ||
                value > std::numeric_limits<int16_t>::max()) {
                RaiseResultRange(result, LargeIntToStr(value));
            }
            break;
        case T::Integer:
            // Called for its range check alone; the return value is dropped because the store
            // after the switch uses value.
            CheckedInt32(result, value);
            break;
        default:
            break;
    }
    result.SetAsLargeInt(value);
}

// The operand's declared type decides the arithmetic: floats and decimals have their own routines
// for rounding and truncating, and the places count is handed to them unchanged.
void TWDBExprEvaluator::EvaluateRoundTruncate(TWDBExprToken* token) {
    TWDBExprToken* operandToken = token->Item(0);
    TWDBValue& operand = EvalValue(operandToken);
    // Without a second item the function works to zero decimal places.
    int32_t places = 0;
    if (token->ItemCount() > 1 && token->Item(1) != nullptr) {
        places = EvalValue(token->Item(1)).GetAsInteger();
    }
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && operand.IsNull()) {
        result.SetNull(true);
        return;
    }
    const bool round = token->SubKind() == fn::Round;
    switch (TypeOf(operandToken)) {
        case T::SmallInt:
        case T::Integer:
        case T::BigInt:
            // Whole numbers pass through unchanged and the places count is ignored, so ROUND(1234,
            // -2) on an INTEGER operand gives 1234, not 1200.
            result.SetAsLargeInt(operand.GetAsLargeInt());
            break;
        case T::Float: {
            const double x = operand.GetAsFloat();
            result.SetAsFloat(round ? RoundFloat(places, x) : TruncateFloat(places, x));
            break;
        }
        case T::Decimal: {
            const int64_t x = operand.GetAsDecimal();
            result.SetAsDecimal(round ? RoundDecimal(places, x) : TruncateDecimal(places, x));
            break;
        }
        default:
            break;
    }
}

void TWDBExprEvaluator::EvaluateRand(TWDBExprToken* token) {
    // Each thread seeds its own generator once, on first use, so concurrent evaluations share no
    // generator state and need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    TWDBValue& result = Val(token);
    if (token->ItemCount() > 0 && token->Item(0) != nullptr) {
        TWDBValue& range = EvalValue(token->Item(0));
        // A NULL range is treated like an absent one and falls through to the fraction below.
        if (!range.IsNull()) {
            const int64_t n = range.GetAsLargeInt();
            if (n > 0) {
                // The distribution includes both ends, hence n - 1: RAND(6) gives a whole number
                // from 0 to 5, stored as a float. A range of zero or less must stay out of here,
                // since the bounds would be reversed.
                std::uniform_int_distribution<int64_t> whole(0, n - 1);
                result.SetAsFloat(static_cast<double>(whole(generator)));
            } else {
                result.SetAsFloat(0);
            }
            return;
        }
    }
    // Without a usable range the result is a fraction from 0 up to, but not including, 1.
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    result.SetAsFloat(fraction(generator));
}

// Runs in two passes. The functions that return a number are answered first, with their own NULL
// rules; the functions that return text follow, after the common NULL check.
void TWDBExprEvaluator::EvaluateTextFunction(TWDBExprToken* token) {
    const uint16_t id = token->SubKind();
    const int32_t count = token->ItemCount();
    TWDBValue& result = Val(token);
    // Evaluate every item first, as the handlers read them.
    TWDBValue* items[3] = {nullptr, nullptr, nullptr};
    // At most three items are read, and an absent one leaves a nullptr that the helpers below
    // treat as NULL, as empty text or as 0.
    for (int32_t i = 0; i < count && i < 3; ++i) {
        if (token->Item(i) != nullptr) {
            items[i] = &EvalValue(token->Item(i));
        }
    }
    auto isNull = [&items](int i) { return items[i] == nullptr || items[i]->IsNull(); };
    auto text = [&items](int i) {
        return items[i] == nullptr ? std::u16string() : items[i]->GetAsString();
    };
    // A NULL or absent number counts as 0, which LEFT, RIGHT and REPEAT then take as a length or
    // count of zero.
    auto integer = [&items](int i) -> int64_t {
        return items[i] == nullptr || items[i]->IsNull() ? 0 : items[i]->GetAsLargeInt();
    };
    switch (id) {
        case fn::Length:
            // These three return before the standard NULL check, so a NULL in the item they test
            // gives 0 and not NULL, whatever the setting.
            result.SetAsInteger(isNull(0) ? 0 : items[0]->GetLength());
            return;
        case fn::Occurs:
            result.SetAsInteger(
                isNull(1) ? 0 : static_cast<int32_t>(CountOccurrences(text(0), text(1))));
            return;
        case fn::Position:
            result.SetAsInteger(isNull(1) ? 0 : static_cast<int32_t>(TextPos(text(0), text(1))));
            return;
        default:
            break;
    }
    if (FStandardNullBehavior) {
        // Only the items named here decide. LEFT, RIGHT, REPEAT and SUBSTRING check just their
        // text, so a NULL length there does not make the result NULL.
        const bool nullFound = id == fn::Concat    ? isNull(0) || isNull(1)
                               : id == fn::Replace ? isNull(0) || isNull(1) || isNull(2)
                                                   : isNull(0);
        if (nullFound) {
            result.SetNull(true);
            return;
        }
    }
    switch (id) {
        case fn::Concat:
            result.SetAsString(text(0) + text(1));
            break;
        case fn::Left: {
            const std::u16string s = text(0);
            // The count is clamped at both ends before the cast to an unsigned size: -3 becomes 0
            // instead of a huge number, and 10 on a text of 5 characters becomes 5.
            const int64_t n = std::max<int64_t>(integer(1), 0);
            result.SetAsString(std::u16string_view(s).substr(
                0, static_cast<size_t>(std::min<int64_t>(n, s.size()))));
            break;
        }
        case fn::Right: {
            const std::u16string s = text(0);
            result.SetAsString(RightChars(s, static_cast<size_t>(std::min<int64_t>(
                                                 std::max<int64_t>(integer(1), 0), s.size()))));
            break;
        }
        case fn::Lower:
            // The collation comes from the operand's node and not from the function's, so item 0
            // must be present.
            result.SetAsString(LowerCaseCollated(token->Item(0)->Collation(), text(0)));
            break;
        case fn::Upper:
            result.SetAsString(UpperCaseCollated(token->Item(0)->Collation(), text(0)));
            break;
        case fn::QuotedStr: {
            // The quote is an apostrophe unless the second item supplies a character; just its
            // first character counts, and an empty text keeps the default.
            char16_t quote = u'\'';
            if (count > 1) {
                const std::u16string q = text(1);
                if (!q.empty()) {
                    quote = q[0];
                }
            }
            result.SetAsString(QuoteString(text(0), quote));
            break;
        }
        case fn::Repeat:
            result.SetAsString(ReplicateString(text(0), std::max<int64_t>(integer(1), 0)));
            break;
        case fn::Replace:
            // The text to search is the last item, so the items are passed in a different order
            // from the one they are stored in.
            result.SetAsString(ReplaceText(text(2), text(0), text(1), false));
            break;
        case fn::Substring: {
            const std::u16string s = text(0);
            const int64_t length = static_cast<int64_t>(s.size());
            int64_t start = integer(1);
            // Positions count from 1, and a start of zero or less is moved to 1 without shortening
            // the length.
            if (start <= 0) {
                start = 1;
            }
            // Without a third item the rest of the text is taken. A NULL third item reads as 0 and
            // gives an empty text.
            const int64_t n = count > 2 ? integer(2) : length - start + 1;
            if (start > length || n <= 0) {
                result.SetAsString(u"");
            } else {
                // The start becomes zero-based and the length is cut to what remains. For 'hello'
                // with start 4 and length 10, the offset is 3 and the length min(10, 2) = 2,
                // giving 'lo'. The test above keeps the offset inside the text.
                result.SetAsString(std::u16string_view(s).substr(
                    static_cast<size_t>(start - 1),
                    static_cast<size_t>(std::min<int64_t>(n, length - start + 1))));
            }
            break;
        }
        default:
            break;
    }
}

// Item 0 is what to trim and item 1 the text to trim it from. The standard NULL check looks at the
// text alone.
void TWDBExprEvaluator::EvaluateTrim(TWDBExprToken* token) {
    TWDBValue& trimmed = EvalValue(token->Item(0));
    TWDBValue& source = EvalValue(token->Item(1));
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && source.IsNull()) {
        result.SetNull(true);
        return;
    }
    const std::u16string what = trimmed.GetAsString();
    const std::u16string text = source.GetAsString();
    const uint16_t id = token->SubKind();
    // A single character has its own set of trim routines. Longer texts, and an empty one, go to
    // the string versions, which take the whole of what as the unit to trim.
    if (what.size() == 1) {
        const char16_t ch = what[0];
        result.SetAsString(id == fn::TrimLeading    ? TrimLeadingChar(text, ch)
                           : id == fn::TrimTrailing ? TrimTrailingChar(text, ch)
                                                    : TrimChar(text, ch));
    } else {
        result.SetAsString(id == fn::TrimLeading    ? TrimLeadingString(text, what)
                           : id == fn::TrimTrailing ? TrimTrailingString(text, what)
                                                    : TrimString(text, what));
    }
}

void TWDBExprEvaluator::EvaluateDateTimeFunction(TWDBExprToken* token) {
    TWDBValue& result = Val(token);
    // The presence of an item is the whole signal for UTC; its value is not evaluated.
    const bool utc = token->ItemCount() > 0;
    switch (token->SubKind()) {
        case fn::CurrentDate:
            result.SetAsDate(CurrentDate(utc));
            break;
        case fn::CurrentTime:
            result.SetAsTime(CurrentTime(utc));
            break;
        case fn::CurrentTimestamp:
            result.SetAsTimestamp(CurrentTimeStamp(utc));
            break;
        case fn::CurrentGuid:
            result.SetAsString(NewGUIDString());
            break;
        default:
            break;
    }
}

// First decodes the operand into the parts its type has, then picks the requested field from them.
// The decoding depends on the operand's type alone, and the field switch needs hasDate to know
// which parts to read.
void TWDBExprEvaluator::EvaluateExtract(TWDBExprToken* token) {
    TWDBExprToken* operandToken = token->Item(0);
    TWDBValue& result = Val(token);
    TWDBValue* checked = CheckedOperand(operandToken, result);
    if (checked == nullptr) {
        return;
    }
    TWDBValue& operand = *checked;
    const T type = TypeOf(operandToken);
    const uint16_t id = token->SubKind();
    const int32_t qualifier = operandToken->SubType();
    // The fields the operand has: a date's (year, month, day and the calendar fields) and a
    // time's (hour to millisecond); an interval's fields by its own qualifier, the leading one
    // holding the whole rest.
    bool hasDate = false;
    int32_t day = 0;
    TWDBYearMonthParts yearMonth;
    TWDBDayTimeParts dayTime;
    switch (type) {
        case T::Date:
            day = operand.GetAsDate();
            hasDate = true;
            break;
        case T::Timestamp: {
            const int64_t stamp = operand.GetAsTimestamp();
            // A timestamp is split in two: its date goes the way of a plain date, and its time of
            // day is decoded as an interval from hour to millisecond, just as for a TIME operand.
            day = TimeStampDate(stamp);
            DecodeDayTimeInterval(
                kIntervalHour | kIntervalMinute | kIntervalSecond | kIntervalMSecond,
                TimeStampTime(stamp), dayTime);
            hasDate = true;
            break;
        }
        case T::Time:
            DecodeDayTimeInterval(
                kIntervalHour | kIntervalMinute | kIntervalSecond | kIntervalMSecond,
                operand.GetAsTime(), dayTime);
            break;
        case T::YearMonthInterval:
            // The operand's subtype is its interval qualifier, and the decoder needs it to know
            // which fields the stored number is to be split into.
            DecodeYearMonthInterval(operand.GetAsYearMonthInterval(), qualifier, yearMonth);
            break;
        case T::DayTimeInterval:
            DecodeDayTimeInterval(qualifier, operand.GetAsDayTimeInterval(), dayTime);
            break;
        default:
            return;
    }
    // Done for every operand type that gets here. For times and intervals day is still 0, and the
    // year, month and day cases avoid these parts by testing hasDate.
    const TWDBDateParts date = DecodeDateValue(day);
    switch (id) {
        case fn::ExtractYear:
            result.SetAsInteger(hasDate ? date.Year : yearMonth.Years);
            break;
        case fn::ExtractMonth:
            result.SetAsInteger(hasDate ? date.Month : yearMonth.Months);
            break;
        case fn::ExtractDay:
            // Stored as a 64-bit value because the days of an interval are not limited to the
            // length of a month, as the day of a date is.
            result.SetAsLargeInt(hasDate ? date.Day : dayTime.Days);
            break;
        case fn::ExtractDayOfWeek:
            result.SetAsInteger(DayOfWeekOfDate(day));
            break;
        case fn::ExtractDayOfYear:
            result.SetAsInteger(DayOfYearOfDate(day));
            break;
        case fn::ExtractWeek:
            result.SetAsInteger(IsoWeekOfDate(day));
            break;
        case fn::ExtractHour:
            result.SetAsLargeInt(dayTime.Hours);
            break;
        case fn::ExtractMinute:
            result.SetAsLargeInt(dayTime.Minutes);
            break;
        case fn::ExtractSecond:
            result.SetAsLargeInt(dayTime.Seconds);
            break;
        case fn::ExtractMSecond:
            result.SetAsLargeInt(dayTime.MSeconds);
            break;
        default:
            break;
    }
}

// Conditions and results are two parallel lists, matched by index. The first true condition wins,
// and the results of the other branches are not evaluated, so an error in one of them cannot
// surface.
void TWDBExprEvaluator::EvaluateCase(TWDBExprToken* token) {
    TWDBExprToken* conditions = token->Item(0);
    TWDBExprToken* results = token->Item(1);
    TWDBValue& result = Val(token);
    // Taking the shorter list keeps the index valid in both.
    const int32_t pairs = std::min(conditions->ItemCount(), results->ItemCount());
    for (int32_t i = 0; i < pairs; ++i) {
        TWDBExprToken* condition = conditions->Item(i);
        const bool selected =
            (condition->Kind() == tk::Constant && condition->SubKind() == lt::CaseElse) ||
            ReadBoolean(EvalValue(condition));
        if (!selected) {
            continue;
        }
        TWDBValue& chosen = EvalValue(results->Item(i));
        if (FStandardNullBehavior && chosen.IsNull()) {
            result.SetNull(true);
        } else {
            result.Assign(chosen);
        }
        return;
    }
    // No condition held and there was no ELSE.
    result.SetNull(true);
}

void TWDBExprEvaluator::EvaluateIf(TWDBExprToken* token) {
    const bool condition = ReadBoolean(EvalValue(token->Item(0)));
    // Evaluates the selected branch alone; items 1 and 2 are the true and the false result.
    Val(token).Assign(EvalValue(token->Item(condition ? 1 : 2)));
}

void TWDBExprEvaluator::EvaluateIfNull(TWDBExprToken* token) {
    const bool isNull = EvalValue(token->Item(0)).IsNull();
    // Takes three items: the tested value, the result when it is NULL, and the result when it is
    // not. The tested value is not returned itself.
    Val(token).Assign(EvalValue(token->Item(isNull ? 1 : 2)));
}

// Stops at the first item that is not NULL, so later items are not evaluated. If all are NULL, or
// there are none, the result is NULL.
void TWDBExprEvaluator::EvaluateCoalesce(TWDBExprToken* token) {
    TWDBValue& result = Val(token);
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        TWDBValue& item = EvalValue(token->Item(i));
        if (!item.IsNull()) {
            result.Assign(item);
            return;
        }
    }
    result.SetNull(true);
}

void TWDBExprEvaluator::EvaluateNullIf(TWDBExprToken* token) {
    TWDBExprToken* firstToken = token->Item(0);
    TWDBValue& first = EvalValue(firstToken);
    TWDBValue& second = EvalValue(token->Item(1));
    TWDBValue& result = Val(token);
    // A NULL on either side never counts as equal, so CompareValues is not called for it and the
    // first value is returned as it is, NULL included.
    if (!first.IsNull() && !second.IsNull() &&
        CompareValues(first, second, *token, *firstToken) == 0) {
        result.SetNull(true);
    } else {
        result.Assign(first);
    }
}

// Divides an accumulated sum (item 1) by an accumulated count (item 2), in the arithmetic of the
// sum's type. A count of zero gives zero in every typed case, which keeps the division from
// failing.
void TWDBExprEvaluator::EvaluateAvg(TWDBExprToken* token) {
    TWDBExprToken* sumToken = token->Item(1);
    TWDBValue& sum = EvalValue(sumToken);
    TWDBValue& countValue = EvalValue(token->Item(2));
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && sum.IsNull()) {
        result.SetNull(true);
        return;
    }
    const int64_t count = countValue.GetAsLargeInt();
    switch (TypeOf(sumToken)) {
        case T::SmallInt:
            result.SetAsSmallInt(
                static_cast<int16_t>(count == 0 ? 0 : sum.GetAsSmallInt() / count));
            break;
        case T::Integer:
            result.SetAsInteger(static_cast<int32_t>(count == 0 ? 0 : sum.GetAsInteger() / count));
            break;
        case T::BigInt: {
            const int64_t s = sum.GetAsLargeInt();
            result.SetAsLargeInt(count == 0 ? 0 : (count == -1 ? 0 : s / count));
            break;
        }
        case T::Float:
            result.SetAsFloat(count == 0 ? 0.0 : sum.GetAsFloat() / static_cast<double>(count));
            break;
        case T::Decimal:
            result.SetAsDecimal(
                count == 0 ? 0 : static_cast<int64_t>(RoundHalfEven(sum.GetAsDecimal(), count)));
            break;
        case T::YearMonthInterval:
            result.SetAsYearMonthInterval(
                static_cast<int32_t>(count == 0 ? 0 : sum.GetAsYearMonthInterval() / count));
            break;
        case T::DayTimeInterval:
            result.SetAsDayTimeInterval(count == 0 ? 0 : sum.GetAsDayTimeInterval() / count);
            break;
        default:
            break;
    }
}

// Computes the sample standard deviation from three accumulators: the sum, the sum of squares and
// the count. No second pass over the rows is needed.
void TWDBExprEvaluator::EvaluateStdDev(TWDBExprToken* token) {
    TWDBValue& sum = EvalValue(token->Item(1));
    TWDBValue& squares = EvalValue(token->Item(2));
    TWDBValue& countValue = EvalValue(token->Item(3));
    TWDBValue& result = Val(token);
    if (FStandardNullBehavior && (sum.IsNull() || squares.IsNull())) {
        result.SetNull(true);
        return;
    }
    const double count = static_cast<double>(countValue.GetAsLargeInt());
    const double s = sum.GetAsFloat();
    // Despite its name this holds the squared sum divided by the count. For 2, 4 and 6 the sum is
    // 12 and the squares add to 56, so it is 144 / 3 = 48, and the result is sqrt((56 - 48) / 2) =
    // 2.
    const double mean = count == 0 ? 0.0 : s * s / count;
    // A single row has no spread, and the formula below would divide by count - 1 = 0.
    if (count == 1) {
        result.SetAsFloat(0);
        return;
    }
    result.SetAsFloat(std::sqrt((squares.GetAsFloat() - mean) / (count - 1)));
}

// The token's own value is the running total: each call reads it back, adds the current row's
// value and stores it again. A call therefore changes state, and evaluating the same row twice
// would add it twice.
void TWDBExprEvaluator::EvaluateRunSum(TWDBExprToken* token) {
    // With more than one item the value to add is the second; otherwise it is the only one.
    TWDBExprToken* valueToken = token->Item(token->ItemCount() > 1 ? 1 : 0);
    TWDBValue& value = EvalValue(valueToken);
    TWDBValue& result = Val(token);
    // A NULL leaves the total as it was. From a total of 0, the values 5, NULL and 7 give 5, 5 and
    // 12.
    if (value.IsNull()) {
        return;
    }
    switch (TypeOf(token)) {
        case T::SmallInt:
        case T::Integer:
            // The sum is formed in a wider type, 64 bits here and 128 bits for the 64-bit types
            // below, so it cannot wrap before the range check sees it.
            result.SetAsInteger(CheckedInt32(
                result, static_cast<int64_t>(result.GetAsInteger()) + value.GetAsInteger()));
            break;
        case T::BigInt:
            result.SetAsLargeInt(CheckedInt64(
                result, static_cast<__int128>(result.GetAsLargeInt()) + value.GetAsLargeInt()));
            break;
        case T::Float:
            // Floats are added directly, without a range check like the one the integer, decimal
            // and interval cases use.
            result.SetAsFloat(result.GetAsFloat() + value.GetAsFloat());
            break;
        case T::Decimal:
            result.SetAsDecimal(CheckedDecimal(
                result, static_cast<__int128>(result.GetAsDecimal()) + value.GetAsDecimal()));
            break;
        case T::YearMonthInterval:
            result.SetAsYearMonthInterval(
                CheckedInt32(result, static_cast<int64_t>(result.GetAsYearMonthInterval()) +
                                         value.GetAsYearMonthInterval()));
            break;
        case T::DayTimeInterval:
            result.SetAsDayTimeInterval(
                CheckedInt64(result, static_cast<__int128>(result.GetAsDayTimeInterval()) +
                                         value.GetAsDayTimeInterval()));
            break;
        default:
            break;
    }
}

}  // namespace wrendb
