// The SQL functions of expression evaluation: every function node (kind 8) that
// EvaluateExpression meets comes here by its code.
//
// Text functions resize their node for every evaluation to the text they produce, and several
// turn an empty result into NULL. Conversions (CAST, IF, IFNULL, COALESCE, CASE) go through
// AssignConvertedValue, whose failures give NULL rather than an error. Math functions follow
// two regimes: ACOS, ASIN, COT, EXP, LOG and LOG10 turn domain and overflow errors into NULL;
// the others raise them.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include "engines/tarn/core/support_dates.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/sql/custom_function.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "platform/base/exception.h"
#include "platform/rtl/date_time.h"

namespace tarn {

namespace {

// Kept as a double so that day * kMSecsPerDay in the timestamp case is worked out in floating
// point: day 730000 gives 63072000000000, far outside 32-bit range.
constexpr double kMSecsPerDay = 86400000.0;
// The work area of a value conversion: the largest stored value (a 512-character text).
constexpr size_t kConvertBufferSize = 513;
// The largest text a string function builds (REPEAT, LEFT, RIGHT): a result beyond it is a
// hostile request, refused instead of exhausting memory.
constexpr int64_t kMaxTextResult = int64_t{1} << 28;

// Blobs count as text here, so in a custom function call both types take the path that trims
// blanks and marks blank values as NULL.
bool IsText(uint8_t t) {
    return t == vtString || t == vtBlob;
}

// Stores a text result, sizing the node to it; an empty result becomes NULL when asked.
void SetTextResult(TExpToken* node, std::string_view text, bool emptyIsNull) {
    // The size includes one byte for the terminator, so "abc" gives a size of 4. The node is sized
    // before the text is stored, because a result may be longer than the one the previous record
    // left there.
    node->SetDataSize(static_cast<int32_t>(text.size()) + 1);
    node->SetText(text);
    if (emptyIsNull && text.empty()) {
        node->IsNull = true;
    }
}

// Marked noreturn so that CheckedMath can go on after its tests without a return value for the
// failing paths.
[[noreturn]] void RaiseMathError(const char* message) {
    throw platform::Exception(std::string_view(message));
}

// Errors that pass out: NaN is an invalid operation, an infinity from finite input an overflow.
double CheckedMath(long double value) {
    // NaN is tested before narrowing; SQRT(-1) ends here.
    if (std::isnan(value)) {
        RaiseMathError("Invalid floating point operation");
    }
    // The infinity test comes after narrowing to double because a long double may hold a finite
    // value that a double cannot, such as 1e400 where long double has the wider range. Testing the
    // wide value would let that overflow through as a stored infinity.
    const double result = static_cast<double>(value);
    if (std::isinf(result)) {
        RaiseMathError("Floating point overflow");
    }
    return result;
}

constexpr long double kPi = 3.14159265358979323846264338327950288L;

// Computes in long double and checks nothing: domain errors come back as NaN or infinity, for
// example LOG(0) as minus infinity. The caller must pass the result through CheckedMath or its own
// NULL test before storing it. TAN is the default branch, so a new code added to the caller's case
// list without a branch here would silently compute a tangent.
long double UnaryMath(uint8_t code, long double x) {
    switch (code) {
        case ec::ACos:
            return std::acos(x);
        case ec::ASin:
            return std::asin(x);
        case ec::ATan:
            return std::atan(x);
        case ec::Cos:
            return std::cos(x);
        case ec::Cot:
            return 1.0L / std::tan(x);
        case ec::Degrees:
            return x * 180.0L / kPi;
        case ec::Exp:
            return std::exp(x);
        case ec::Log:
            return std::log(x);
        case ec::Log10:
            return std::log10(x);
        case ec::Radians:
            return x * kPi / 180.0L;
        case ec::Sin:
            return std::sin(x);
        case ec::Sqrt:
            return std::sqrt(x);
        default:
            return std::tan(x);
    }
}

// ACOS, ASIN, COT, EXP, LOG and LOG10 turn domain errors and overflows into NULL; the other
// functions raise them.
bool NullOnMathError(uint8_t code) {
    // A code listed here bypasses CheckedMath in EvaluateFunction, so this list alone decides
    // whether a bad argument costs one NULL value or stops the evaluation with an exception.
    return code == ec::ACos || code == ec::ASin || code == ec::Cot || code == ec::Exp ||
           code == ec::Log || code == ec::Log10;
}

// Each thread has its own generator, seeded on that thread's first use, so RAND needs no lock and
// its sequence differs from run to run. The reference stays valid only as long as the thread that
// asked for it.
std::mt19937_64& RandomGenerator() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// Evaluates the arguments in list order without giving the node itself a value; the WHEN and THEN
// list nodes use it when they are evaluated directly. The Case branch does not go through here,
// since it must stop at the first true condition.
void EvaluateAll(TExpToken* node, const void* record, void* userData, TColumnValueCallback callback,
                 uint32_t locale) {
    for (TExpToken* arg : node->Arguments) {
        EvaluateExpression(arg, record, userData, callback, locale);
    }
}

// Local date and time of the clock.
void LocalNow(int32_t& dayNumber, int32_t& msecs) {
    // Day and time come from a single reading of the clock. Two readings around midnight could
    // pair the old day with the new day's time.
    platform::TDateTime now = platform::Now();
    dayNumber = platform::DateTimeToDayNumber(now);
    double fraction = now - std::floor(now);
    msecs = static_cast<int32_t>(std::llround(fraction * kMSecsPerDay));
    // Rounding can reach a full day: a fraction of 0.999999999 times 86400000 is 86399999.91,
    // which rounds to 86400000. Capping it keeps the time within 0 to 86399999 without having to
    // move the day number.
    if (msecs >= 86400000) {
        msecs = 86399999;
    }
}

// Changes only a to z and leaves other bytes alone, independent of the locale, so the name handed
// to a custom function is the same under every locale. UPPER uses LocaleUpperCase instead.
std::string UpperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return s;
}

}  // namespace

// Converts the source's value to the target's type and stores it there; the target's DataType,
// Scale and DataSize steer the conversion and must be set beforehand. There are four paths: NULL,
// blob on either side, text to boolean, and the general one through ConvertFieldValue. A value
// that cannot be converted leaves the target NULL with cleared data, so callers need no error
// handling but cannot tell a failed conversion from a NULL source.
void AssignConvertedValue(TExpToken* target, const TExpToken* source) {
    if (source->IsNull) {
        target->IsNull = true;
        if (target->DataType == vtBlob) {
            target->SetDataSize(1);
        }
        target->ClearData();
    } else if (target->DataType == vtBlob || source->DataType == vtBlob) {
        target->IsNull = false;
        if (target->DataType == vtString) {
            // One byte of DataSize is reserved for the terminator: a target of size 11 takes at
            // most 10 characters of a longer blob. A size of 0 is treated as 1, which gives an
            // empty text instead of letting n - 1 wrap around.
            size_t n = static_cast<size_t>(std::max(target->DataSize, 1));
            std::string_view text = source->AsText();
            std::string cut(text.substr(0, std::min(text.size(), n - 1)));
            target->SetText(cut);
        } else {
            // The target takes on the source's size here, unlike the conversion path below, where
            // the target's own size stays fixed.
            int32_t size = std::max(source->DataSize, 1);
            target->SetDataSize(size);
            if (target->BufferSize() < static_cast<uint32_t>(size)) {
                target->SetBufferSize(static_cast<uint32_t>(size));
            }
            // The source's declared size can be larger than the buffer it holds, so the smaller of
            // the two limits the read.
            size_t n = std::min<size_t>(static_cast<size_t>(size), source->BufferSize());
            std::memcpy(target->Data(), source->Data(), n);
        }
    } else if (source->DataType == vtString && target->DataType == vtBoolean &&
               source->AsText() != "TRUE" && source->AsText() != "FALSE") {
        // SQL reads only the upper-case words back; the engine's standard form (any case)
        // stays for stored values and filters.
        target->IsNull = true;
        // Clearing the data along with setting the flag matters because some readers, such as the
        // IF and CASE conditions, look at the stored word and not at IsNull.
        target->ClearData();
    } else {
        // The work area holds the larger of both values, so a text longer than the stored
        // maximum is cut to its target, never lost.
        const size_t fromSize = static_cast<size_t>(std::max(source->DataSize, 0));
        // Negative sizes count as 0, as the cast to size_t would otherwise turn them into huge
        // lengths. The extra byte added to each size in the next line leaves room for a terminator
        // behind the largest value.
        const size_t toSize = static_cast<size_t>(std::max(target->DataSize, 0));
        std::vector<uint8_t> work(std::max({kConvertBufferSize, fromSize + 1, toSize + 1}), 0);
        std::memcpy(work.data(), source->Data(), std::min(fromSize, size_t{source->BufferSize()}));
        if (source->DataType == vtString) {
            work[fromSize] = 0;
        }
        // The conversion works in place: the work area holds the source value on entry and the
        // target value on return. The source node is therefore never altered and can be converted
        // again for another use.
        bool ok = ConvertFieldValue(source->DataType, static_cast<uint32_t>(fromSize),
                                    std::span<uint8_t>(work), target->Scale,
                                    static_cast<uint32_t>(toSize), target->DataType);
        if (ok) {
            target->IsNull = false;
            // Exactly toSize bytes are copied, which the work area is sure to hold since it was
            // sized to at least toSize + 1. For text the last of these bytes is then forced to
            // zero, so a target of size 5 keeps four characters of a longer text and stays
            // terminated.
            const size_t size = toSize;
            if (target->BufferSize() < size) {
                target->SetBufferSize(static_cast<uint32_t>(size));
            }
            std::memcpy(target->Data(), work.data(), size);
            if (target->DataType == vtString && size > 0) {
                target->Data()[size - 1] = 0;
            }
        } else {
            target->IsNull = true;
            target->ClearData();
        }
    }
    // Any non-zero word becomes 1, whichever path filled the target, so that two true values also
    // have equal bytes.
    if (target->DataType == vtBoolean && target->Get<uint16_t>() != 0) {
        target->Set<uint16_t>(1);
    }
}

// Takes an argument that has already been evaluated and stores one part of it as an integer,
// chosen by the node's own code. Dates and times are first brought to a day number, a millisecond
// count within the day, or both. A part that the type does not have, such as the hour of a date,
// gives 0 and not NULL.
void EvaluateExtract(TExpToken* argument, TExpToken* node) {
    if (argument->IsNull) {
        node->IsNull = true;
        node->ClearData();
        return;
    }
    int32_t day = 0;
    int32_t msecs = 0;
    bool hasDate = false;
    bool hasTime = false;
    switch (argument->DataType) {
        case vtDate:
            day = argument->Get<int32_t>();
            hasDate = true;
            break;
        case vtTime:
            msecs = argument->Get<int32_t>();
            hasTime = true;
            break;
        case vtTimeStamp: {
            // The timestamp is a double counting milliseconds; it is rounded to a whole number
            // first, so that a value a hair below a full second does not yield the second before.
            long double total = std::nearbyint(static_cast<long double>(argument->Get<double>()));
            int64_t ms = ClampToInt64(total);
            int64_t d = ms / 86400000;
            int64_t rest = ms % 86400000;
            // C++ division truncates toward zero, while a time of day must not be negative, so a
            // negative remainder borrows a day. For ms = -1, d = 0 and rest = -1 become day -1 and
            // 86399999, the last millisecond of the day before.
            if (rest < 0) {
                rest += 86400000;
                --d;
            }
            day = static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
            msecs = static_cast<int32_t>(rest);
            hasDate = hasTime = true;
            break;
        }
        default:
            break;
    }
    int32_t value = 0;
    const uint8_t part = node->Code;
    // The part is tested as a range of codes, here and in the time branch below. A new part must
    // have a code inside the matching range, or it falls through to 0; inside the range but
    // without its own case it would be answered as the day of the year.
    if (hasDate && part >= ec::ExtractYear && part <= ec::ExtractDayOfYear) {
        int y = 0;
        int m = 0;
        int d = 0;
        platform::DecodeDayNumber(day, y, m, d);
        platform::TDateTime dt = platform::DayNumberToDateTime(day);
        switch (part) {
            case ec::ExtractYear:
                value = y;
                break;
            case ec::ExtractMonth:
                value = m;
                break;
            case ec::ExtractDay:
                value = d;
                break;
            case ec::ExtractWeek:
                value = IsoWeekOfYear(dt);
                break;
            case ec::ExtractDayOfWeek:
                value = IsoDayOfWeek(dt);
                break;
            default:
                value = DayOfYear(dt);
                break;
        }
    } else if (hasTime && part >= ec::ExtractHour && part <= ec::ExtractMSecond) {
        // With msecs = 45296789, which is 12:34:56.789, the hour is 12, the minute 754 % 60 = 34,
        // the second 45296 % 60 = 56 and the millisecond 789.
        switch (part) {
            case ec::ExtractHour:
                value = msecs / 3600000;
                break;
            case ec::ExtractMinute:
                value = msecs / 60000 % 60;
                break;
            case ec::ExtractSecond:
                value = msecs / 1000 % 60;
                break;
            default:
                value = msecs % 1000;
                break;
        }
    }
    node->Set<int32_t>(value);
}

// Evaluates the arguments, packs them into a descriptor array and a parameter buffer, calls
// DoCustomFunction and copies the bytes it returns into the node. An unknown function, a call
// without a result and an exception during the call all give NULL. The arguments are evaluated
// outside the try block, so their errors still reach the caller.
void EvaluateCustomFunction(TExpToken* node, const void* record, void* userData,
                            TColumnValueCallback callback, uint32_t locale) {
    // The declaration found is kept in the node, so the search by name runs once per node and not
    // once per record. It must stay valid for as long as the node is evaluated. A failed search is
    // not remembered and is repeated at the next evaluation.
    if (node->CustomFunction == nullptr) {
        node->CustomFunction = FindCustomFunction(node->Text);
    }
    const TCustomFunctionDecl* decl = node->CustomFunction;
    if (decl == nullptr) {
        node->IsNull = true;
        node->ClearData();
        return;
    }
    // Arguments beyond the declared parameters are neither evaluated nor passed. When there are
    // fewer arguments than declared, ParamCount tells the function how many it really got.
    const size_t count = std::min(decl->ParamCount(), node->Arguments.size());
    for (size_t i = 0; i < count; ++i) {
        EvaluateExpression(node->Arguments[i], record, userData, callback, locale);
    }
    TCustomFunctionCall call;
    call.Name = UpperAscii(node->Text);
    call.ParamCount = static_cast<uint16_t>(count);
    call.ResultType = node->DataType;
    call.Descriptors.assign(count * kFieldDescSize, 0);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each parameter takes one flag byte and then its value: sizes 4 and 10 need 5 + 11 = 16
        // bytes, with the parameters starting at offsets 0 and 5. The packing loop below must
        // advance by the same amounts. The buffer starts zeroed, so a text shorter than its slot
        // is followed by zeros.
        total += static_cast<size_t>(std::max(node->Arguments[i]->GetCallDataSize(), 0)) + 1;
    }
    call.Params.assign(total, 0);
    // Text arguments are passed without trailing blanks (fixed-length CHAR keeps them); the
    // trimmed copies must outlive the call.
    std::vector<std::string> trimmed(count);
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        TExpToken* arg = node->Arguments[i];
        // Descriptor fields are written with memcpy at fixed byte positions because the record is
        // a packed binary layout that the receiver reads by the same positions; an offset changed
        // here alone would break the call.
        uint8_t* desc = call.Descriptors.data() + i * kFieldDescSize;
        // Parameters are numbered from 1 in the descriptor and in the generated name, so the first
        // argument is Param_1, or table, column and 1 joined by underscores when it is a plain
        // column.
        uint16_t number = static_cast<uint16_t>(i + 1);
        std::memcpy(desc, &number, 2);
        std::string name = "Param_" + std::to_string(i + 1);
        if (arg->Kind == tkColumn) {
            name = arg->TableName + "_" + arg->ColumnName + "_" + std::to_string(i + 1);
        }
        // The name is stored with a length byte in front and no terminator; cutting it to 60
        // characters keeps it clear of the type fields that follow later in the descriptor.
        name = name.substr(0, 60);
        desc[2] = static_cast<uint8_t>(name.size());
        std::memcpy(desc + 3, name.data(), name.size());
        desc[164] = arg->GetCallDataType();
        desc[165] = arg->GetCallSubType();
        uint16_t size = static_cast<uint16_t>(std::max(arg->GetCallDataSize(), 0));
        std::memcpy(desc + 166, &size, 2);
        desc[168] = arg->Scale;
        // The stored offset is that of the flag byte; the value itself starts one byte later,
        // where the pointer below is set.
        uint16_t at = static_cast<uint16_t>(offset);
        std::memcpy(desc + 172, &at, 2);

        bool notNull = !arg->IsNull;
        uint8_t* value = call.Params.data() + offset + 1;
        if (IsText(arg->DataType)) {
            std::string_view text = arg->AsText();
            // "ab  " is passed as "ab", but a fixed-length CHAR keeps its two blanks. The second
            // loop trims a separate view in both cases, only to find out whether anything but
            // blanks is left: a blank or empty text is flagged as NULL even if the argument itself
            // was not.
            if (arg->SubType != stFixedChar) {
                while (!text.empty() && text.back() == ' ') {
                    text.remove_suffix(1);
                }
            }
            std::string_view blanksOff = text;
            while (!blanksOff.empty() && blanksOff.back() == ' ') {
                blanksOff.remove_suffix(1);
            }
            if (blanksOff.empty()) {
                notNull = false;
            }
            trimmed[i].assign(text);
            if (arg->GetCallDataType() == vtBlob) {
                // A blob travels outside the parameter buffer, where its slot holds only the
                // length and a handle. The handle is taken after the push and so counts from 1;
                // the first blob has handle 1 and index 0.
                call.Blobs.push_back(trimmed[i]);
                uint32_t length = static_cast<uint32_t>(trimmed[i].size());
                uint32_t handle = static_cast<uint32_t>(call.Blobs.size());
                std::memcpy(value, &length, 4);
                std::memcpy(value + 4, &handle, 4);
            } else {
                std::memcpy(value, trimmed[i].data(), std::min<size_t>(trimmed[i].size(), size));
            }
        } else {
            arg->GetCallValue(value, 0);
        }
        call.Params[offset] = notNull ? 1 : 0;
        offset += static_cast<size_t>(size) + 1;
    }
    try {
        std::optional<std::vector<uint8_t>> result = DoCustomFunction(call);
        if (result.has_value()) {
            int32_t size = static_cast<int32_t>(result->size());
            // An empty result is not a NULL one: the node is sized to at least one byte, then
            // DataSize is set back to the true length, 0, and IsNull is cleared further down.
            node->SetDataSize(std::max(size, 1));
            node->DataSize = size;
            node->ClearData();
            if (size > 0) {
                std::memcpy(node->Data(), result->data(), result->size());
            }
            node->IsNull = false;
        } else {
            node->IsNull = true;
            node->ClearData();
        }
    } catch (...) {
        // Whatever the function throws ends here as NULL, so a failing custom function costs one
        // value and not the whole statement.
        node->IsNull = true;
        node->ClearData();
    }
}

// Evaluates one function node for the current record: each case evaluates the arguments it needs
// through EvaluateExpression, then writes value and NULL flag into the node itself. Since
// arguments are nodes too, nested calls recurse back into this function. Results are read from the
// argument nodes' own storage, so an argument must be evaluated for this record before its data is
// read. IF, IFNULL, COALESCE and CASE evaluate only as far as they need to; other cases evaluate
// all the operands they use.
void EvaluateFunction(TExpToken* node, const void* record, void* userData,
                      TColumnValueCallback callback, uint32_t locale) {
    auto eval = [&](TExpToken* n) { EvaluateExpression(n, record, userData, callback, locale); };
    // Fetches a required argument and raises an error naming the function if it is absent.
    // Optional arguments are fetched with node->GetArgument instead and tested for null by the
    // case itself.
    auto arg = [&](size_t i) -> TExpToken* {
        TExpToken* a = node->GetArgument(i);
        if (a == nullptr) {
            RaiseInternalEvaluationError(node, "Missing argument of " + node->Text);
        }
        return a;
    };
    auto setNull = [&]() {
        node->IsNull = true;
        node->ClearData();
    };
    switch (node->Code) {
        case ec::Sum:
        case ec::RunSum:
        case ec::Count:
        case ec::Min:
        case ec::Max:
        case ec::Avg:
        case ec::StdDev:
        case ec::List: {
            // Nothing is accumulated here: the aggregate node just takes its argument's value for
            // this record. LIST also evaluates its second argument, if it has one, so that this
            // node holds a current value as well.
            TExpToken* a0 = arg(0);
            eval(a0);
            node->AssignValue(*a0);
            if (node->Code == ec::List && node->GetArgument(1) != nullptr) {
                eval(node->GetArgument(1));
            }
            break;
        }
        case ec::Upper:
        case ec::Lower: {
            TExpToken* a0 = arg(0);
            eval(a0);
            std::string text(a0->AsText());
            if (node->Code == ec::Upper) {
                LocaleUpperCase(locale, text);
            } else {
                LocaleLowerCase(locale, text);
            }
            node->SetText(text);
            // The NULL flag is copied from the argument, so an empty but non-NULL text stays
            // non-NULL here, unlike in the functions that go through SetTextResult.
            node->IsNull = a0->IsNull;
            break;
        }
        case ec::Substring: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            std::string_view text = a0->AsText();
            // Positions count from 1, and a start below 1 is raised to 1. For 'ABCDE' with start 2
            // and length 3, n is first 5 - 2 + 1 = 4, the rest of the text, then cut to 3, and
            // substr(1, 3) gives 'BCD'.
            int64_t start = std::max<int64_t>(ValueAsInteger(a1->DataType, a1->Data()), 1);
            int64_t n = static_cast<int64_t>(text.size()) - start + 1;
            if (TExpToken* a2 = node->GetArgument(2)) {
                eval(a2);
                n = std::min<int64_t>(n, ValueAsInteger(a2->DataType, a2->Data()));
            }
            n = std::max<int64_t>(n, 0);
            // The test on n also guards substr, which throws when its position lies past the end.
            // With 'ABCDE' and start 7, n is -1, raised to 0, and the empty result becomes NULL.
            std::string_view part = n > 0 ? text.substr(static_cast<size_t>(start - 1), n) : "";
            SetTextResult(node, std::string(part), true);
            break;
        }
        case ec::Replace: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            TExpToken* a2 = arg(2);
            eval(a2);
            eval(a1);
            eval(a0);
            // The operands are text to find, replacement, and text to search, in that order. When
            // the first two are equal the search is skipped, since replacing could not change the
            // text.
            std::string_view find = a0->AsText();
            std::string_view with = a1->AsText();
            std::string_view in = a2->AsText();
            std::string out = find != with ? ReplaceChars(find, with, in) : std::string(in);
            SetTextResult(node, out, true);
            break;
        }
        case ec::Pos:
        case ec::Occurs: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            int32_t value = 0;
            // A NULL text to search gives 0, not NULL, for both the position and the count.
            if (!a1->IsNull) {
                value = static_cast<int32_t>(node->Code == ec::Pos
                                                 ? CharPos(a0->AsText(), a1->AsText())
                                                 : CountOccurrences(a0->AsText(), a1->AsText()));
            }
            node->Set<int32_t>(value);
            break;
        }
        case ec::LTrim:
        case ec::RTrim:
        case ec::AllTrim: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            // The trim character is an operand like any other: evaluated, not read stale.
            eval(a0);
            eval(a1);
            std::string text(a1->AsText());
            // Only the first byte of the operand serves as trim character. An empty operand gives
            // '\0', which stands for "trim nothing" and leaves the text as it is.
            char ch = a0->AsText().empty() ? '\0' : a0->AsText()[0];
            if (ch != '\0') {
                if (node->Code == ec::LTrim) {
                    TrimLeadingChars(text, ch);
                } else if (node->Code == ec::RTrim) {
                    TrimTrailingChars(text, ch);
                } else {
                    TrimChars(text, ch);
                }
            }
            SetTextResult(node, text, true);
            break;
        }
        case ec::Length: {
            TExpToken* a0 = arg(0);
            eval(a0);
            // Counts the bytes of the text; a NULL argument has length 0 and not NULL.
            node->Set<int32_t>(a0->IsNull ? 0 : static_cast<int32_t>(a0->AsText().size()));
            break;
        }
        case ec::Left:
        case ec::Right: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            std::string_view text = a0->AsText();
            // A negative count becomes 0 before the cast to an unsigned type, and a count beyond
            // the text is cut to its length, so the substr calls below stay in range. A count of 0
            // gives an empty text and therefore NULL.
            size_t n = static_cast<size_t>(std::max(ValueAsInteger(a1->DataType, a1->Data()), 0));
            n = std::min(n, text.size());
            std::string_view part =
                node->Code == ec::Left ? text.substr(0, n) : text.substr(text.size() - n);
            SetTextResult(node, std::string(part), true);
            break;
        }
        case ec::Repeat: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            std::string_view text = a0->AsText();
            int64_t n = std::max(ValueAsInteger(a1->DataType, a1->Data()), 0);
            // The product is formed in 64 bits and tested before any memory is reserved. A text of
            // 1024 bytes may be repeated 262144 times, which is exactly the limit; one more raises
            // the error.
            if (static_cast<int64_t>(text.size()) * n > kMaxTextResult) {
                RaiseInternalEvaluationError(node, "REPEAT result too large");
            }
            std::string out;
            out.reserve(text.size() * static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) {
                out.append(text);
            }
            SetTextResult(node, out, true);
            break;
        }
        case ec::Concat: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            // Both sizes include a terminator and the result needs only one: 'ab' has size 3 and
            // 'cde' size 4, so the node gets 3 + 4 - 1 = 6, five characters and the terminator.
            // The size must be set before the operator writes into the node.
            node->SetDataSize(std::max(a0->DataSize + a1->DataSize - 1, 1));
            node->Scale = 0;
            EvaluateBinaryOperator(ec::Add, a0, a1, node, locale);
            break;
        }
        case ec::Cast: {
            TExpToken* a0 = arg(0);
            eval(a0);
            AssignConvertedValue(node, a0);
            break;
        }
        case ec::ExtractYear:
        case ec::ExtractMonth:
        case ec::ExtractWeek:
        case ec::ExtractDay:
        case ec::ExtractDayOfWeek:
        case ec::ExtractDayOfYear:
        case ec::ExtractHour:
        case ec::ExtractMinute:
        case ec::ExtractSecond:
        case ec::ExtractMSecond: {
            TExpToken* a0 = arg(0);
            eval(a0);
            EvaluateExtract(a0, node);
            break;
        }
        case ec::YearsFromMSecs:
        case ec::DaysFromMSecs:
        case ec::HoursFromMSecs:
        case ec::MinsFromMSecs:
        case ec::SecsFromMSecs:
        case ec::MSecsFromMSecs: {
            TExpToken* a0 = arg(0);
            eval(a0);
            if (a0->IsNull) {
                setNull();
                break;
            }
            // The fraction is dropped toward zero before the split into parts, so 1999.9 counts as
            // 1999 and -1.9 as -1; values beyond 64 bits are clamped.
            int64_t ms = ClampToInt64(std::trunc(ValueAsFloat(a0->DataType, a0->Data())));
            int64_t part = 0;
            switch (node->Code) {
                case ec::YearsFromMSecs:
                    part = MSecsToYears(ms);
                    break;
                case ec::DaysFromMSecs:
                    part = MSecsToDays(ms);
                    break;
                case ec::HoursFromMSecs:
                    part = MSecsToHours(ms);
                    break;
                case ec::MinsFromMSecs:
                    part = MSecsToMinutes(ms);
                    break;
                case ec::SecsFromMSecs:
                    part = MSecsToSeconds(ms);
                    break;
                default:
                    part = MSecsToMilliseconds(ms);
                    break;
            }
            node->Set<int32_t>(static_cast<int32_t>(part));
            break;
        }
        case ec::If: {
            TExpToken* a0 = arg(0);
            eval(a0);
            // Only the chosen branch is evaluated, so an error in the other one, such as a math
            // overflow, is never raised. The choice depends on the condition's stored word alone.
            TExpToken* chosen = a0->Get<uint16_t>() != 0 ? arg(1) : arg(2);
            eval(chosen);
            AssignConvertedValue(node, chosen);
            break;
        }
        case ec::IfNull: {
            TExpToken* a0 = arg(0);
            eval(a0);
            // This node has three operands: the value tested, the result if it is NULL and the
            // result if it is not. The tested value is not returned by itself.
            TExpToken* chosen = a0->IsNull ? arg(1) : arg(2);
            eval(chosen);
            AssignConvertedValue(node, chosen);
            break;
        }
        case ec::Coalesce: {
            bool assigned = false;
            for (TExpToken* a : node->Arguments) {
                if (a == nullptr) {
                    continue;
                }
                eval(a);
                if (!a->IsNull) {
                    AssignConvertedValue(node, a);
                    // The search ends at the first argument that is not NULL, even if its
                    // conversion to the node's type then fails; the result is NULL in that case
                    // and later arguments are not tried.
                    assigned = true;
                    break;
                }
            }
            if (!assigned) {
                setNull();
            }
            break;
        }
        case ec::NullIf: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            bool equal = CompareOperands(ec::Equal, a0, a1, locale);
            // The optional third argument is a scratch node that receives the outcome of the
            // comparison as a boolean word; the result of NULLIF does not depend on it.
            if (TExpToken* work = node->GetArgument(2)) {
                work->Set<uint16_t>(equal ? 1 : 0);
            }
            if (equal) {
                setNull();
            } else {
                node->AssignValue(*a0);
            }
            break;
        }
        case ec::Case: {
            // The first argument holds the WHEN conditions and the second the results, paired by
            // index. An ELSE is one extra entry at the end: with two conditions the results are at
            // 0 and 1 and the ELSE at 2. Conditions are evaluated in order up to the first true
            // one, and only its result is evaluated.
            TExpToken* conditions = arg(0);
            TExpToken* values = arg(1);
            size_t i = 0;
            bool assigned = false;
            for (; i < conditions->Arguments.size(); ++i) {
                TExpToken* condition = conditions->Arguments[i];
                if (condition == nullptr) {
                    continue;
                }
                eval(condition);
                if (condition->Get<uint16_t>() != 0) {
                    if (TExpToken* value = values->GetArgument(i)) {
                        eval(value);
                        AssignConvertedValue(node, value);
                        assigned = true;
                    }
                    break;
                }
            }
            // The index equals the number of conditions only when none was true, since a match
            // leaves the loop early. A true condition without a result node therefore gives NULL
            // and does not fall back to the ELSE.
            if (i == conditions->Arguments.size()) {
                if (TExpToken* otherwise = values->GetArgument(i)) {
                    eval(otherwise);
                    AssignConvertedValue(node, otherwise);
                    assigned = true;
                }
            }
            if (!assigned) {
                setNull();
            }
            break;
        }
        case ec::CaseWhenList:
        case ec::CaseThenList:
            EvaluateAll(node, record, userData, callback, locale);
            break;
        case ec::Abs: {
            TExpToken* a0 = arg(0);
            eval(a0);
            if (a0->IsNull) {
                setNull();
                break;
            }
            // The result is written in the argument's own type, so the node must have been
            // prepared with the same type and enough room.
            switch (a0->DataType) {
                case vtSmallInt: {
                    int16_t v = a0->Get<int16_t>();
                    // Negation goes through the unsigned type because negating the lowest signed
                    // value directly would be undefined behaviour. That value comes back
                    // unchanged: -32768 stays -32768. The 32-bit and 64-bit cases work the same
                    // way.
                    node->Set<int16_t>(v < 0 ? static_cast<int16_t>(0u - static_cast<uint16_t>(v))
                                             : v);
                    break;
                }
                case vtInteger: {
                    int32_t v = a0->Get<int32_t>();
                    node->Set<int32_t>(v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v))
                                             : v);
                    break;
                }
                case vtLargeInt: {
                    int64_t v = a0->Get<int64_t>();
                    node->Set<int64_t>(v < 0 ? static_cast<int64_t>(0ull - static_cast<uint64_t>(v))
                                             : v);
                    break;
                }
                case vtFloat:
                    node->Set<double>(std::fabs(a0->Get<double>()));
                    break;
                case vtBcd: {
                    int64_t c = BcdValueAsCurrency(a0->Data());
                    if (c < 0) {
                        // The lowest 64-bit value has no positive counterpart, so the BCD path
                        // gives the largest one instead.
                        c = c == std::numeric_limits<int64_t>::min()
                                ? std::numeric_limits<int64_t>::max()
                                : -c;
                    }
                    SetBcdValue(node->Data(), a0->Scale, c);
                    break;
                }
                case vtWord:
                    node->Set<uint16_t>(a0->Get<uint16_t>());
                    break;
                default:
                    RaiseInternalEvaluationError(node, "Invalid argument of ABS");
            }
            break;
        }
        case ec::Round:
        case ec::Truncate: {
            TExpToken* a0 = arg(0);
            eval(a0);
            int decimals = 0;
            // Without a second argument the value is rounded or truncated to a whole number.
            if (TExpToken* a1 = node->GetArgument(1)) {
                eval(a1);
                decimals = static_cast<uint8_t>(ValueAsInteger(a1->DataType, a1->Data()));
            }
            if (a0->IsNull) {
                setNull();
                break;
            }
            const bool round = node->Code == ec::Round;
            switch (a0->DataType) {
                case vtFloat: {
                    int d = std::min(decimals, 20);
                    double v = a0->Get<double>();
                    node->Set<double>(round ? RoundFloatDecimals(d, v)
                                            : TruncateFloatDecimals(d, v));
                    break;
                }
                case vtBcd: {
                    // BCD values are handled as currency integers, which carry four decimals, so
                    // more than 4 requested decimals have no further effect. ROUND stores with the
                    // node's scale, TRUNCATE with the argument's.
                    int d = std::min(decimals, 4);
                    int64_t c = BcdValueAsCurrency(a0->Data());
                    c = round ? RoundCurrencyDecimals(d, c) : TruncateCurrencyDecimals(d, c);
                    SetBcdValue(node->Data(), round ? node->Scale : a0->Scale, c);
                    break;
                }
                case vtSmallInt:
                case vtInteger:
                case vtWord:
                case vtLargeInt:
                    // Whole numbers have no decimals to drop, so the raw bytes are copied in the
                    // width of their type: 8, 4 or 2. This relies on the node having the same type
                    // as its argument.
                    std::memcpy(
                        node->Data(), a0->Data(),
                        a0->DataType == vtLargeInt ? 8 : (a0->DataType == vtInteger ? 4 : 2));
                    break;
                default:
                    RaiseInternalEvaluationError(node, "Invalid argument of " + node->Text);
            }
            break;
        }
        case ec::Mod: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            EvaluateBinaryOperator(ec::Mod, a0, a1, node, locale);
            break;
        }
        case ec::ACos:
        case ec::ASin:
        case ec::ATan:
        case ec::Cos:
        case ec::Cot:
        case ec::Degrees:
        case ec::Exp:
        case ec::Log:
        case ec::Log10:
        case ec::Radians:
        case ec::Sin:
        case ec::Sqrt:
        case ec::Tan: {
            TExpToken* a0 = arg(0);
            eval(a0);
            if (a0->IsNull) {
                setNull();
                break;
            }
            long double v = UnaryMath(node->Code, ValueAsFloat(a0->DataType, a0->Data()));
            if (!NullOnMathError(node->Code)) {
                // The two regimes part here. SQRT(-1) is NaN and raises, while LOG(-1), also NaN,
                // and LOG(0), minus infinity, give NULL. The comparison with the largest double is
                // made on the long double, before narrowing could turn a large finite value into
                // an infinity.
                node->Set<double>(CheckedMath(v));
            } else if (std::isnan(v) || std::fabs(v) > std::numeric_limits<double>::max()) {
                setNull();
            } else {
                node->Set<double>(static_cast<double>(v));
            }
            break;
        }
        case ec::ATan2:
        case ec::Power: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            if (a0->IsNull || a1->IsNull) {
                setNull();
                break;
            }
            long double y = ValueAsFloat(a0->DataType, a0->Data());
            long double x = ValueAsFloat(a1->DataType, a1->Data());
            // The first argument is y for ATAN2 and the base for POWER. POWER(0, -1) is infinite
            // and raises an overflow; POWER(-8, 0.5) is NaN and raises an invalid operation.
            long double v = node->Code == ec::ATan2 ? std::atan2(y, x) : std::pow(y, x);
            node->Set<double>(CheckedMath(v));
            break;
        }
        case ec::Ceiling:
        case ec::Floor: {
            TExpToken* a0 = arg(0);
            eval(a0);
            if (a0->IsNull) {
                setNull();
                break;
            }
            long double x = ValueAsFloat(a0->DataType, a0->Data());
            long double v = node->Code == ec::Ceiling ? std::ceil(x) : std::floor(x);
            // The result is a 64-bit integer, not a float, so it is clamped to that range instead
            // of overflowing in the cast.
            node->Set<int64_t>(ClampToInt64(v));
            break;
        }
        case ec::Pi:
            node->Set<double>(3.141592653589793);
            break;
        case ec::Rand: {
            TExpToken* a0 = node->GetArgument(0);
            if (a0 != nullptr) {
                eval(a0);
            }
            // A NULL argument counts as no argument: the result is then a fraction from 0 up to
            // but not including 1.
            if (a0 == nullptr || a0->IsNull) {
                std::uniform_real_distribution<double> dist(0.0, 1.0);
                node->Set<double>(dist(RandomGenerator()));
            } else {
                int32_t n = ValueAsInteger(a0->DataType, a0->Data());
                double v = 0;
                // With a positive n the result is a whole number from 0 to n - 1, stored as a
                // double; RAND(6) gives 0 to 5. The test keeps n - 1 from falling below the lower
                // bound of the distribution, and 0 or less gives 0.
                if (n > 0) {
                    std::uniform_int_distribution<int32_t> dist(0, n - 1);
                    v = dist(RandomGenerator());
                }
                node->Set<double>(v);
            }
            break;
        }
        case ec::Sign: {
            TExpToken* a0 = arg(0);
            eval(a0);
            if (a0->IsNull) {
                setNull();
                break;
            }
            long double x = ValueAsFloat(a0->DataType, a0->Data());
            node->Set<int32_t>(x < 0 ? -1 : (x > 0 ? 1 : 0));
            break;
        }
        case ec::TextSearch:
        case ec::TextOccurs: {
            TExpToken* a0 = arg(0);
            TExpToken* a1 = arg(1);
            eval(a0);
            eval(a1);
            // The search is run by the host of the second argument, its table if it has one and
            // otherwise its query. Without a host, or when the host gives no answer, the result is
            // FALSE or 0 and not NULL.
            TExpressionHost* source = a1->SourceTable != nullptr ? a1->SourceTable : a1->Query;
            std::string_view value = a1->AsText();
            // The text is cut to the column's declared size less the terminator before it is
            // handed over.
            value = value.substr(0, static_cast<size_t>(std::max(a1->DataSize - 1, 0)));
            if (node->Code == ec::TextSearch) {
                std::optional<bool> found;
                if (source != nullptr) {
                    found = source->TextSearch(a1->FieldNo, a1->ColumnName, value, a0->AsText());
                }
                node->Set<uint16_t>(found.value_or(false) ? 1 : 0);
            } else {
                std::optional<uint32_t> count;
                if (source != nullptr) {
                    count = source->TextOccurs(a1->FieldNo, a1->ColumnName, value, a0->AsText());
                }
                node->Set<uint32_t>(count.value_or(0));
            }
            break;
        }
        case ec::LastAutoInc:
        case ec::IdentCurrent: {
            // Both codes give the table's last automatic value; a node without a table, or a table
            // without such a value, yields 0.
            std::optional<int32_t> value;
            if (node->SourceTable != nullptr) {
                value = node->SourceTable->GetLastAutoIncValue();
            }
            node->Set<int32_t>(value.value_or(0));
            break;
        }
        case ec::CustomFunction:
            EvaluateCustomFunction(node, record, userData, callback, locale);
            break;
        case ec::CurrentDate:
        case ec::CurrentTime:
        case ec::CurrentTimeStamp: {
            int32_t day = 0;
            int32_t msecs = 0;
            // The clock is read at each evaluation, so two such nodes, or the same node on two
            // records, can give different times.
            LocalNow(day, msecs);
            if (node->Code == ec::CurrentDate) {
                node->Set<int32_t>(day);
            } else if (node->Code == ec::CurrentTime) {
                node->Set<int32_t>(msecs);
            } else {
                node->Set<double>(day * kMSecsPerDay + msecs);
            }
            break;
        }
        case ec::CurrentGuid: {
            std::string guid = NewGuidString();
            node->SetText(guid);
            break;
        }
        // These two codes are accepted and leave the node's value and NULL flag as they are, where
        // an unknown code would raise the error below.
        case 103:
        case 104:
            break;
        default:
            RaiseInternalEvaluationError(node, "Invalid function " + node->Text);
    }
}

}  // namespace tarn
