// Conversions, comparison and stream forms of TWDBValue.
//
// Notes on the conversions:
//  - Range checks happen before every narrowing, and floats are checked before they are cut to
//    integers (a NaN or an out-of-range float raises the range error instead of giving an
//    undefined value); decimals (ten-thousandths) multiply in checked 64-bit arithmetic.
//  - Mixed integer/decimal comparisons run in 128 bits, so no BigInt overflows while scaled.

#include "engines/wrendb/foundation/wdb_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_numeric.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/base/exception.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/variant.h"

namespace wrendb {

namespace {

using T = TWDBDataType;

// The bounds are kept as 64-bit numbers so that range checks compare the wide value before it is
// narrowed to its target type.
constexpr int64_t kSmallIntMin = std::numeric_limits<int16_t>::min();
constexpr int64_t kSmallIntMax = std::numeric_limits<int16_t>::max();
constexpr int64_t kIntegerMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntegerMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kLargeIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kLargeIntMax = std::numeric_limits<int64_t>::max();
// A decimal is an int64 count of ten-thousandths: 1.25 is held as 12500. Conversions between
// decimals and whole numbers or floats multiply or divide by this factor.
constexpr int64_t kDecimalFactor = 10000;

bool IsIntegerType(T type) noexcept {
    return type == T::SmallInt || type == T::Integer || type == T::BigInt;
}

// Float and Decimal count as numbers here; Boolean, dates and intervals do not. The interval
// conversions use this to decide whether a value can stand for a count of months, days or another
// unit.
bool IsNumberType(T type) noexcept {
    return IsIntegerType(type) || type == T::Float || type == T::Decimal;
}

// Milliseconds of the single day-time unit of a sub-kind; 0 for a range.
int64_t DayTimeUnit(int32_t subType) noexcept {
    switch (subType) {
        case kIntervalMSecond:
            return 1;
        case kIntervalSecond:
            return kMSecsPerSecond;
        case kIntervalMinute:
            return kMSecsPerMinute;
        case kIntervalHour:
            return kMSecsPerHour;
        case kIntervalDay:
            return kMSecsPerDay;
        default:
            // Callers must test for 0 before they use the unit: GetDayTimeIntervalField and
            // SetAsDayTimeIntervalFor divide by it, and the other users would multiply a count
            // into nothing.
            return 0;
    }
}

// True when value lies in [low, high] once cut toward zero; false for NaN.
bool FloatFits(double value, int64_t low, int64_t high) noexcept {
    if (std::isnan(value)) {
        return false;
    }
    // Cutting comes before the test because the stored result is the cut number: 32767.9 fits a
    // SmallInt as 32767, while 32768.0 does not fit.
    const double cut = std::trunc(value);
    // 2^63 is exact as a double; every int64 bound below it converts exactly or rounds up.
    if (high == kLargeIntMax) {
        // The upper test is strict because the largest int64 rounds up to 2^63 as a double; a test
        // with <= would let 2^63 through to a cast that is undefined. This branch does not read
        // low: the callers that pass the int64 maximum pass the int64 minimum with it.
        return cut >= -9223372036854775808.0 && cut < 9223372036854775808.0;
    }
    return cut >= static_cast<double>(low) && cut <= static_cast<double>(high);
}

// Compares instead of subtracting, since the difference of two int64 values can overflow, as with
// the smallest int64 and 1. The result is exactly -1, 0 or 1.
int Sign(int64_t a, int64_t b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Serves the comparison of an integer with a decimal, where the integer is scaled first: 10^15
// times 10000 is 10^19, which no int64 holds but 128 bits do.
int SignWide(__int128 a, __int128 b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int SignFloat(double a, double b) noexcept {
    // Unordered values (NaN) compare equal.
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::u16string FloatText(double value) {
    return FloatToSQLStr(value);
}

std::u16string DecimalText(int64_t value) {
    return DecimalToSQLStr(0, value);
}

// Emits the low n bytes of bits, lowest first, by shifting, so the layout does not depend on the
// machine's byte order. With n = 2, 0x0102 becomes 02 01.
std::vector<uint8_t> LittleEndian(uint64_t bits, int32_t n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

// Inverse of LittleEndian that tolerates a wrong length. Bytes beyond n are ignored and absent
// ones count as zero, so the single byte FF read with n = 2 gives 255, and an empty span gives 0.
// The result is not sign-extended; callers cast or use SignExtend.
uint64_t FromLittleEndian(std::span<const uint8_t> bytes, int32_t n) {
    uint64_t bits = 0;
    const int32_t available = std::min<int32_t>(n, static_cast<int32_t>(bytes.size()));
    for (int32_t i = 0; i < available; ++i) {
        bits |= static_cast<uint64_t>(bytes[static_cast<size_t>(i)]) << (8 * i);
    }
    return bits;
}

// Copying the bytes with memcpy is the defined way to see a double's bit pattern; reading it
// through a cast pointer would break the aliasing rules.
uint64_t DoubleBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double BitsDouble(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Gives a number of n bytes its sign by moving its top bit to bit 63 and shifting back
// arithmetically. With n = 2 the shift is 48, and 0xFFFE becomes -2.
int64_t SignExtend(uint64_t bits, int32_t n) {
    // Eight bytes already fill the result, and for a larger n the shift computed below would be
    // negative, which is undefined.
    if (n >= 8) {
        return static_cast<int64_t>(bits);
    }
    const int shift = 64 - 8 * n;
    return static_cast<int64_t>(bits << shift) >> shift;
}

// TryStrToLargeInt's answer. A text of at most 18 digits cannot overflow, so its digits are
// taken without the overflow test (a division per digit); any other text, and a character
// that is no digit, take TryStrToLargeInt itself.
bool TextToLargeInt(std::u16string_view text, int64_t& value) {
    const size_t sign = !text.empty() && text[0] == u'-' ? 1 : 0;
    // An empty text and a lone minus sign have no digit for the loop to read; without this test
    // they would come out as 0. The limit of 18 counts digits only, so the sign does not use one
    // up.
    if (text.size() == sign || text.size() - sign > 18) {
        return TryStrToLargeInt(text, value);
    }
    uint64_t magnitude = 0;
    for (size_t i = sign; i < text.size(); ++i) {
        // The subtraction is unsigned, so a character below '0' wraps to a huge number and the
        // single test against 9 rejects characters on both sides of the digits.
        const unsigned digit = static_cast<unsigned>(text[i]) - u'0';
        if (digit > 9) {
            return TryStrToLargeInt(text, value);
        }
        magnitude = magnitude * 10 + digit;
    }
    // The magnitude is at most 999999999999999999, well inside int64, so neither the cast nor the
    // negation can overflow.
    value = sign != 0 ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

// ---- Description and errors ---------------------------------------------------------------

void TWDBValue::SetCollation(int32_t collation) {
    // The code page is derived from the collation and must change with it. CopySameType compares
    // code pages to decide whether raw ANSI bytes may be copied, so a stale one would choose the
    // wrong route.
    FCollation = collation;
    SetCodePageFromCollation();
}

void TWDBValue::SetCodePageFromCollation() noexcept {
    // The options are stripped from a local copy because only the locale matters for the code page
    // lookup; FCollation itself keeps its options.
    int32_t locale = FCollation;
    StripCollationOptions(locale);
    FCodePage = GetLocaleAnsiCodePage(locale);
}

void TWDBValue::StoreDescription(const TWDBTypeInfo& info) noexcept {
    FDataType = info.DataType;
    FSubType = info.SubType;
    FScale = info.Scale;
    // The code page depends on the collation alone, so the lookup is skipped when the collation
    // stays the same.
    if (FCollation != info.Collation) {
        FCollation = info.Collation;
        SetCodePageFromCollation();
    }
}

// Packs the same four fields that StoreDescription takes in. The code page is left out because it
// can be derived again from the collation.
TWDBTypeInfo TWDBValue::DescriptionInfo() const noexcept {
    TWDBTypeInfo info;
    info.DataType = FDataType;
    info.SubType = FSubType;
    info.Scale = FScale;
    info.Collation = FCollation;
    return info;
}

std::u16string TWDBValue::TextForError() const {
    if (FDataType == T::Unknown) {
        return {};
    }
    // This runs while an error message is being built. A value that cannot be rendered must not
    // replace the error to be reported with another one, so a failure here gives an empty text.
    try {
        return GetAsString();
    } catch (const std::exception&) {
        return {};
    }
}

void TWDBValue::RaiseTruncationError(std::u16string_view text, bool showText) const {
    // With showText the message shows the value's present content and names the given text in the
    // detail. Without it the given text takes the content's place. Setters such as SetAsBoolean
    // pass the incoming value with true; the converting getters pass their own content with false.
    if (showText) {
        RaiseWDBError(kErrorValue, texts::kValue,
                      {texts::kValueKind, TextForError(),
                       FormatText(texts::kTruncationWithValue, {text})});
    }
    RaiseWDBError(kErrorValue, texts::kValue, {texts::kValueKind, text, texts::kTruncation});
}

void TWDBValue::RaiseRangeError(std::u16string_view text, bool showText) const {
    // The type named in the message is the one this value is declared with, sub-type included,
    // whatever type the caller asked for.
    const std::u16string_view typeName = GetDataTypeName(FDataType, FSubType);
    if (showText) {
        RaiseWDBError(kErrorValue, texts::kValue,
                      {texts::kValueKind, TextForError(),
                       FormatText(texts::kRangeWithValue, {text, typeName})});
    }
    RaiseWDBError(kErrorValue, texts::kValue,
                  {texts::kValueKind, text, FormatText(texts::kRange, {typeName})});
}

void TWDBValue::RaiseConversionError(std::u16string_view text, bool showText) const {
    if (showText) {
        RaiseWDBError(kErrorValue, texts::kValue,
                      {texts::kValueKind, TextForError(),
                       FormatText(texts::kConversionWithValue, {text})});
    }
    RaiseWDBError(kErrorValue, texts::kValue, {texts::kValueKind, text, texts::kConversion});
}

// The common end of the getters for a type that has no route to the requested one. The message
// shows the value's own text, or an empty one when TextForError cannot produce it.
void TWDBValue::RaiseSourceConversion() const {
    RaiseConversionError(TextForError(), false);
    __builtin_unreachable();  // the raise is virtual; every override raises
}

template <typename TResult, typename TParse>
TResult TWDBValue::ParseNativeText(TParse parse) const {
    // The parser gets the text and a result to fill, and returns false for a text it rejects. The
    // result is handed out only after success, and the text is kept in a local so that the error
    // can quote it.
    const std::u16string text = GetNativeString();
    TResult value{};
    if (!parse(text, value)) {
        RaiseConversionError(text, false);
    }
    return value;
}

// ---- NULL and helpers -----------------------------------------------------------------------

void TWDBValue::SetNull(bool flag) {
    // Nothing is touched when the state is already right, so calling this with false on a value
    // that is not NULL keeps its datum.
    if (IsNull() == flag) {
        return;
    }
    // A value that becomes NULL first has its datum reset, so that no earlier content stays behind
    // the flag. The opposite change alters the flag only and leaves the datum for a setter to
    // write.
    if (flag) {
        Clear();
    }
    SetNullFlag(flag);
}

void TWDBValue::Clear() {
    // The cases group types by how they are stored, a grouping that recurs through this file:
    // Date, Time and year-month intervals share the 32-bit integer, Timestamp and day-time
    // intervals the 64-bit one. A new type has to be added to each such switch. The NULL flag is
    // left to the caller.
    switch (FDataType) {
        case T::Char:
            SetNativeUnicodeString({});
            break;
        case T::Byte:
        case T::Blob:
            SetNativeBytes({});
            break;
        case T::Boolean:
            SetNativeBoolean(false);
            break;
        case T::SmallInt:
            SetNativeSmallInt(0);
            break;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            SetNativeInteger(0);
            break;
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
            SetNativeLargeInt(0);
            break;
        case T::Float:
            SetNativeFloat(0.0);
            break;
        case T::Decimal:
            SetNativeDecimal(0);
            break;
        case T::Unknown:
            break;
    }
}

int64_t TWDBValue::GetMemorySize() const {
    // The size is that of the base class, fixed at compile time; neither members added by a
    // derived class nor buffers held elsewhere are counted.
    return static_cast<int64_t>(sizeof(TWDBValue));
}

bool TWDBValue::IsText() const noexcept {
    // Character BLOBs take the same road as Char: getters parse their text and setters write
    // formatted text. A BLOB of another sub-type is treated as bytes.
    return FDataType == T::Char || (FDataType == T::Blob && FSubType == kSubTypeCharBlob);
}

// Tells whether the value is a fixed byte string of exactly n bytes, which the conversions treat
// as the raw image of a scalar of that size. A BYTE(4) asked about with n = 8 does not match, and
// the conversion goes on to its other cases.
bool TWDBValue::IsFixedBytes(int32_t n) const {
    return FDataType == T::Byte && FSubType == kSubTypeFixed && GetLength() == n;
}

uint64_t TWDBValue::ReadFixedBytes(int32_t n) const {
    const uint8_t* data = nullptr;
    int32_t count = 0;
    GetByteData(data, count);
    // The count is clamped before the cast, since a negative one would turn into an enormous
    // size_t. The other places that build a span from a fetched count do the same.
    return FromLittleEndian({data, static_cast<size_t>(std::max(count, 0))}, n);
}

void TWDBValue::WriteFixedBytes(uint64_t bits, int32_t n) {
    const std::vector<uint8_t> bytes = LittleEndian(bits, n);
    SetNativeBytes(bytes);
}

// ---- Converting getters ---------------------------------------------------------------------

std::u16string TWDBValue::GetAsString() const {
    // Byte strings and binary BLOBs are rendered as hex digits, which SetAsString turns back into
    // bytes; character data is returned as it is, and the scalars use the SQL text formatters. The
    // NULL flag is not looked at.
    switch (FDataType) {
        case T::Char:
            return GetNativeString();
        case T::Blob:
            if (FSubType == kSubTypeCharBlob) {
                return GetNativeString();
            }
            [[fallthrough]];
        case T::Byte: {
            const uint8_t* data = nullptr;
            int32_t count = 0;
            GetByteData(data, count);
            return BytesToHex({data, static_cast<size_t>(std::max(count, 0))});
        }
        case T::Boolean:
            return BooleanToSQLStr(GetNativeBoolean());
        case T::SmallInt:
            return IntegerToStr(GetNativeSmallInt());
        case T::Integer:
            return IntegerToStr(GetNativeInteger());
        case T::BigInt:
            return LargeIntToStr(GetNativeLargeInt());
        case T::Float:
            return FloatText(GetNativeFloat());
        case T::Decimal:
            return DecimalText(GetNativeDecimal());
        case T::Date:
            return DateToSQLStr(GetNativeInteger());
        case T::Time:
            return TimeToSQLStr(GetNativeInteger(), true);
        case T::Timestamp:
            return TimestampToSQLStr(true, GetNativeLargeInt());
        case T::YearMonthInterval:
            return YearMonthIntervalToSQLStr(FSubType, GetNativeInteger());
        case T::DayTimeInterval:
            return DayTimeIntervalToSQLStr(FSubType, GetNativeLargeInt());
        case T::Unknown:
            break;
    }
    // Only an Unknown value gets here. It has no content to quote, so the message is built with an
    // empty text.
    RaiseConversionError({}, false);
    __builtin_unreachable();  // the raise is virtual; every override raises
}

std::vector<uint8_t> TWDBValue::GetAsBytes() const {
    // Each scalar gives a fixed number of bytes, lowest first: the Integer 258 becomes 02 01 00
    // 00. A float gives its bit pattern and a decimal its scaled count. SetAsBytes reads the same
    // widths, so the two switches must stay in step.
    switch (FDataType) {
        case T::Char:
        case T::Byte:
        case T::Blob:
            return GetNativeBytes();
        case T::Boolean:
            return LittleEndian(GetNativeBoolean() ? 1 : 0, 1);
        case T::SmallInt:
            return LittleEndian(static_cast<uint16_t>(GetNativeSmallInt()), 2);
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            return LittleEndian(static_cast<uint32_t>(GetNativeInteger()), 4);
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
            return LittleEndian(static_cast<uint64_t>(GetNativeLargeInt()), 8);
        case T::Float:
            return LittleEndian(DoubleBits(GetNativeFloat()), 8);
        case T::Decimal:
            return LittleEndian(static_cast<uint64_t>(GetNativeDecimal()), 8);
        case T::Unknown:
            break;
    }
    RaiseSourceConversion();
}

TWDBStream* TWDBValue::GetAsBlobStream() {
    // No conversion to a stream is tried: even character data raises unless it is a BLOB.
    if (FDataType != T::Blob) {
        RaiseSourceConversion();
    }
    return GetStream();
}

bool TWDBValue::GetAsBoolean() const {
    // Text is parsed first, then BYTE(1) is read as a raw flag, then the numbers are tested
    // against zero. Any non-zero number gives true, negative ones included, and so does the
    // smallest decimal, 0.0001, held as 1.
    if (IsText()) {
        return ParseNativeText<bool>([&](std::u16string_view text, bool& value) {
            return SQLStrToBoolean(text, value);
        });
    }
    if (IsFixedBytes(1)) {
        return ReadFixedBytes(1) != 0;
    }
    switch (FDataType) {
        case T::Boolean:
            return GetNativeBoolean();
        case T::SmallInt:
            return GetNativeSmallInt() != 0;
        case T::Integer:
            return GetNativeInteger() != 0;
        case T::BigInt:
            return GetNativeLargeInt() != 0;
        case T::Float:
            return GetNativeFloat() != 0.0;
        case T::Decimal:
            return GetNativeDecimal() != 0;
        default:
            break;
    }
    RaiseSourceConversion();
}

// An interval can become a plain number only when it has a single unit. The datum is in months, so
// 30 months give 30 for the month sub-type and 2 for the year one; the division drops the
// remainder toward zero. A year-to-month range raises.
int32_t TWDBValue::GetYearMonthIntervalField() const {
    const int32_t value = GetNativeInteger();
    if (FSubType == kIntervalMonth) {
        return value;
    }
    if (FSubType == kIntervalYear) {
        return value / 12;
    }
    RaiseSourceConversion();
}

// The datum is in milliseconds and is divided by the unit of the sub-type, dropping the remainder:
// an hour interval of 5400000 gives 1. Ranges such as day to millisecond have no single unit and
// raise.
int64_t TWDBValue::GetDayTimeIntervalField() const {
    const int64_t unit = DayTimeUnit(FSubType);
    if (unit == 0) {
        RaiseSourceConversion();
    }
    return GetNativeLargeInt() / unit;
}

// Shared body of GetAsSmallInt, GetAsInteger and GetAsLargeInt. What it returns fits the type
// described by low, high and byteCount, so the casts in those callers lose nothing. Only
// GetAsInteger sets withDateAndTime.
int64_t TWDBValue::GetAsRangedInteger(int64_t low, int64_t high, int32_t byteCount,
                                      bool withDateAndTime) const {
    int64_t value = 0;
    if (IsText()) {
        const std::u16string text = GetNativeString();
        if (!TryStrToLargeInt(text, value)) {
            RaiseConversionError(text, false);
        }
        // A number that parses but lies outside the target is a range error, not a conversion
        // error: '70000' read as a SmallInt ends here.
        if (value < low || value > high) {
            RaiseRangeError(text, false);
        }
        return value;
    }
    if (IsFixedBytes(byteCount)) {
        // No range check is needed, because byteCount bytes always fit the integer of that size.
        // The sign has to be restored, though: FF FF read as two bytes is -1, not 65535.
        return SignExtend(ReadFixedBytes(byteCount), byteCount);
    }
    switch (FDataType) {
        case T::Boolean:
            return GetNativeBoolean() ? 1 : 0;
        case T::SmallInt:
            value = GetNativeSmallInt();
            break;
        case T::Integer:
            value = GetNativeInteger();
            break;
        case T::BigInt:
            value = GetNativeLargeInt();
            break;
        case T::Float: {
            const double x = GetNativeFloat();
            // The check must come before the cast, and it also turns away NaN. After it the
            // fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2.
            if (!FloatFits(x, low, high)) {
                RaiseRangeError(TextForError(), false);
            }
            return static_cast<int64_t>(std::trunc(x));
        }
        case T::Decimal:
            // Integer division cuts toward zero as well: 1.9999, held as 19999, gives 1, and
            // -1.9999 gives -1. The quotient still has to pass the range check below.
            value = GetNativeDecimal() / kDecimalFactor;
            break;
        case T::YearMonthInterval:
            value = GetYearMonthIntervalField();
            break;
        case T::DayTimeInterval:
            value = GetDayTimeIntervalField();
            break;
        case T::Date:
        case T::Time:
            // The raw 32-bit day or time number is handed out without a range check, because the
            // only caller that allows it returns 32 bits.
            if (withDateAndTime) {
                return GetNativeInteger();
            }
            RaiseSourceConversion();
        default:
            RaiseSourceConversion();
    }
    // The cases that leave the switch with break meet here for their range check; those that
    // return inside it have either checked already or cannot be out of range.
    if (value < low || value > high) {
        RaiseRangeError(TextForError(), false);
    }
    return value;
}

int16_t TWDBValue::GetAsSmallInt() const {
    return static_cast<int16_t>(GetAsRangedInteger(kSmallIntMin, kSmallIntMax, 2, false));
}

int32_t TWDBValue::GetAsInteger() const {
    return static_cast<int32_t>(GetAsRangedInteger(kIntegerMin, kIntegerMax, 4, true));
}

int64_t TWDBValue::GetAsLargeInt() const {
    // A timestamp's 64-bit number is available only here, as the narrower getters raise for it.
    // SetAsIntegral mirrors this by taking a timestamp only with a byteCount of 8.
    if (FDataType == T::Timestamp) {
        return GetNativeLargeInt();
    }
    return GetAsRangedInteger(kLargeIntMin, kLargeIntMax, 8, false);
}

// Returns the value as a count of ten-thousandths. Text is parsed, BYTE(8) is taken as such a
// count already, and a decimal is passed on without another rounding.
int64_t TWDBValue::GetAsDecimal() const {
    if (IsText()) {
        return ParseNativeText<int64_t>([&](std::u16string_view text, int64_t& value) {
            return SQLStrToDecimal(text, value);
        });
    }
    if (IsFixedBytes(8)) {
        return static_cast<int64_t>(ReadFixedBytes(8));
    }
    int64_t scaled = 0;
    switch (FDataType) {
        case T::Boolean:
            return GetNativeBoolean() ? kDecimalFactor : 0;
        case T::SmallInt:
        case T::Integer:
        case T::BigInt: {
            const int64_t value =
                FDataType == T::BigInt ? GetNativeLargeInt()
                : FDataType == T::Integer ? GetNativeInteger() : GetNativeSmallInt();
            // The largest whole number that survives the scaling is 922337203685477; one more
            // gives 9223372036854780000, past the int64 maximum, and raises the range error.
            if (__builtin_mul_overflow(value, kDecimalFactor, &scaled)) {
                RaiseRangeError(TextForError(), false);
            }
            return scaled;
        }
        case T::Float: {
            // Floats are rounded to the nearest ten-thousandth rather than cut: 1.23456 becomes
            // 12345.6 and then 12346, which is 1.2346. The product is checked afterwards, as it
            // may have left the int64 range or be NaN.
            const double x = std::round(GetNativeFloat() * kDecimalFactor);
            if (!FloatFits(x, kLargeIntMin, kLargeIntMax)) {
                RaiseRangeError(TextForError(), false);
            }
            return static_cast<int64_t>(x);
        }
        case T::Decimal:
            return GetNativeDecimal();
        default:
            break;
    }
    RaiseSourceConversion();
}

double TWDBValue::GetAsFloat() const {
    if (IsText()) {
        return ParseNativeText<double>([&](std::u16string_view text, double& value) {
            return SQLStrToFloat(text, value);
        });
    }
    if (IsFixedBytes(8)) {
        // The eight bytes are the bit pattern of a double, matching what SetAsFloat writes, and
        // not an integer to be converted.
        return BitsDouble(ReadFixedBytes(8));
    }
    switch (FDataType) {
        case T::Boolean:
            return GetNativeBoolean() ? 1.0 : 0.0;
        case T::SmallInt:
            return GetNativeSmallInt();
        case T::Integer:
            return GetNativeInteger();
        case T::BigInt:
            // A double holds whole numbers exactly only up to 2^53, so larger BigInt values, and
            // decimals with larger counts, may come back rounded.
            return static_cast<double>(GetNativeLargeInt());
        case T::Float:
            return GetNativeFloat();
        case T::Decimal:
            return static_cast<double>(GetNativeDecimal()) / kDecimalFactor;
        default:
            break;
    }
    RaiseSourceConversion();
}

// Accepts text, a raw BYTE(4) day number, a Date, and a Timestamp, of which only the day part is
// kept. Numeric types raise: a plain integer is not read as a day number here.
int32_t TWDBValue::GetAsDate() const {
    if (IsText()) {
        return ParseNativeText<int32_t>([&](std::u16string_view text, int32_t& value) {
            return SQLStrToDate(text, value);
        });
    }
    if (IsFixedBytes(4)) {
        return static_cast<int32_t>(ReadFixedBytes(4));
    }
    if (FDataType == T::Date) {
        return GetNativeInteger();
    }
    if (FDataType == T::Timestamp) {
        return TimeStampDate(GetNativeLargeInt());
    }
    RaiseSourceConversion();
}

// Works as GetAsDate does, except that a Timestamp gives up its time of day and a Date raises,
// having no time to offer.
int32_t TWDBValue::GetAsTime() const {
    if (IsText()) {
        return ParseNativeText<int32_t>([&](std::u16string_view text, int32_t& value) {
            return SQLStrToTime(text, value);
        });
    }
    if (IsFixedBytes(4)) {
        return static_cast<int32_t>(ReadFixedBytes(4));
    }
    if (FDataType == T::Time) {
        return GetNativeInteger();
    }
    if (FDataType == T::Timestamp) {
        return TimeStampTime(GetNativeLargeInt());
    }
    RaiseSourceConversion();
}

// BYTE(8) is taken as the raw timestamp number. Date and Time share 32-bit storage but mean
// different things, so each needs its own widening function.
int64_t TWDBValue::GetAsTimestamp() const {
    if (IsText()) {
        return ParseNativeText<int64_t>([&](std::u16string_view text, int64_t& value) {
            return SQLStrToTimestamp(text, value);
        });
    }
    if (IsFixedBytes(8)) {
        return static_cast<int64_t>(ReadFixedBytes(8));
    }
    switch (FDataType) {
        case T::Date:
            return DateToTimeStamp(GetNativeInteger());
        case T::Time:
            return TimeToTimeStamp(GetNativeInteger());
        case T::Timestamp:
            return GetNativeLargeInt();
        default:
            break;
    }
    RaiseSourceConversion();
}

double TWDBValue::GetAsDateTime() const {
    // Text and raw bytes go through GetAsTimestamp, so that both getters accept the same forms and
    // fail with the same errors.
    if (IsText() || IsFixedBytes(8)) {
        return TimeStampValueToDateTime(GetAsTimestamp());
    }
    switch (FDataType) {
        case T::Date:
            return DateValueToDateTime(GetNativeInteger());
        case T::Time:
            return TimeValueToDateTime(GetNativeInteger());
        case T::Timestamp:
            return TimeStampValueToDateTime(GetNativeLargeInt());
        default:
            break;
    }
    RaiseSourceConversion();
}

// No sub-type is given here, so text is read in the full year-to-month form and a number counts as
// months: 14 means one year and two months. GetAsYearMonthIntervalFor is the variant that scales
// by a unit.
int32_t TWDBValue::GetAsYearMonthInterval() const {
    if (IsText()) {
        return ParseNativeText<int32_t>([&](std::u16string_view text, int32_t& value) {
            return SQLStrToYearMonthInterval(text, kIntervalYearToMonthForm, value);
        });
    }
    if (IsFixedBytes(4)) {
        return static_cast<int32_t>(ReadFixedBytes(4));
    }
    if (IsNumberType(FDataType)) {
        // GetAsInteger brings its own rules along: fractions are cut toward zero, and a number
        // beyond 32 bits raises.
        return GetAsInteger();
    }
    if (FDataType == T::YearMonthInterval) {
        return GetNativeInteger();
    }
    RaiseSourceConversion();
}

int64_t TWDBValue::GetAsDayTimeInterval() const {
    if (IsText()) {
        return ParseNativeText<int64_t>([&](std::u16string_view text, int64_t& value) {
            return SQLStrToDayTimeInterval(text, kIntervalDayToMSecondForm, value);
        });
    }
    if (IsFixedBytes(8)) {
        return static_cast<int64_t>(ReadFixedBytes(8));
    }
    if (IsNumberType(FDataType)) {
        // A plain number counts as days. GetAsInteger limits it to 32 bits, so the product cannot
        // overflow: 2147483647 days are about 1.9 * 10^17 milliseconds.
        return static_cast<int64_t>(GetAsInteger()) * kMSecsPerDay;
    }
    if (FDataType == T::DayTimeInterval) {
        return GetNativeLargeInt();
    }
    RaiseSourceConversion();
}

// Reads the value as an interval of the requested sub-type, in months. Compare uses it to bring
// the right-hand value to the left one's sub-type. Existing intervals and raw bytes are normalised
// to that sub-type, while numbers are counted in its unit.
int32_t TWDBValue::GetAsYearMonthIntervalFor(int32_t subType) const {
    if (IsText()) {
        return ParseNativeText<int32_t>([&](std::u16string_view text, int32_t& value) {
            return SQLStrToYearMonthInterval(text, subType, value);
        });
    }
    if (FDataType == T::YearMonthInterval) {
        return NormalizeYearMonthInterval(subType, GetNativeInteger());
    }
    // Binary BLOBs are accepted here beside BYTE(4). ReadFixedBytes takes at most their first four
    // bytes, and a shorter content has its missing high bytes read as zero.
    if (IsFixedBytes(4) || (FDataType == T::Blob && FSubType != kSubTypeCharBlob)) {
        return NormalizeYearMonthInterval(subType, static_cast<int32_t>(ReadFixedBytes(4)));
    }
    if (IsNumberType(FDataType)) {
        const int64_t n = GetAsInteger();
        if (subType == kIntervalMonth) {
            return static_cast<int32_t>(n);
        }
        if (subType == kIntervalYear) {
            // The product is formed in 64 bits, where a 32-bit count of years cannot overflow, and
            // is then checked against 32. The limit is 178956970 years, or 2147483640 months; one
            // more year makes 2147483652 and raises.
            if (n * 12 < kIntegerMin || n * 12 > kIntegerMax) {
                RaiseRangeError(TextForError(), false);
            }
            return static_cast<int32_t>(n * 12);
        }
    }
    RaiseSourceConversion();
}

int64_t TWDBValue::GetAsDayTimeIntervalFor(int32_t subType) const {
    if (IsText()) {
        return ParseNativeText<int64_t>([&](std::u16string_view text, int64_t& value) {
            return SQLStrToDayTimeInterval(text, subType, value);
        });
    }
    if (FDataType == T::DayTimeInterval) {
        return NormalizeDayTimeInterval(subType, GetNativeLargeInt());
    }
    if (IsFixedBytes(8)) {
        return NormalizeDayTimeInterval(subType, static_cast<int64_t>(ReadFixedBytes(8)));
    }
    const int64_t unit = DayTimeUnit(subType);
    if (IsNumberType(FDataType) && unit != 0) {
        // Days are read through the 32-bit getter, as in GetAsDayTimeInterval. The finer units may
        // need larger counts, so they are read as 64 bits and depend on the overflow check that
        // follows.
        const int64_t n = subType == kIntervalDay ? GetAsInteger() : GetAsLargeInt();
        int64_t value = 0;
        if (__builtin_mul_overflow(n, unit, &value)) {
            RaiseRangeError(TextForError(), false);
        }
        return value;
    }
    RaiseSourceConversion();
}

platform::Variant TWDBValue::GetAsVariant() const {
    // NULL has a form of its own in a variant, so it is tested first. The getters above go
    // straight to the datum, so a caller who must tell NULL from zero or empty has to ask IsNull.
    if (IsNull()) {
        return platform::Variant::Null();
    }
    switch (FDataType) {
        case T::Char:
            return platform::Variant(GetNativeString());
        case T::Blob:
            if (FSubType == kSubTypeCharBlob) {
                return platform::Variant(GetNativeString());
            }
            return platform::Variant::FromBytes(GetNativeBytes());
        case T::Byte:
            return platform::Variant::FromBytes(GetNativeBytes());
        case T::Boolean:
            return platform::Variant(GetNativeBoolean());
        case T::SmallInt:
            return platform::Variant::FromSmallint(GetNativeSmallInt());
        case T::Integer:
            return platform::Variant(GetNativeInteger());
        case T::BigInt:
            return platform::Variant(GetNativeLargeInt());
        case T::Float:
            return platform::Variant(GetNativeFloat());
        case T::Decimal:
            // FromCurrency is given the count of ten-thousandths as it stands; dividing by the
            // factor first would scale the number twice.
            return platform::Variant::FromCurrency(GetNativeDecimal());
        case T::Date:
        case T::Time:
        case T::Timestamp:
            return platform::Variant::FromDateTime(GetAsDateTime());
        case T::YearMonthInterval:
            // Intervals have no variant kind here and leave as bare numbers, months in this case
            // and milliseconds in the next. The sub-type is lost on the way.
            return platform::Variant(GetNativeInteger());
        case T::DayTimeInterval:
            return platform::Variant(GetNativeLargeInt());
        case T::Unknown:
            break;
    }
    RaiseSourceConversion();
}

// ---- Converting setters ---------------------------------------------------------------------

void TWDBValue::SetAsString(std::u16string_view text) {
    // The flag is cleared before the text is parsed, and the datum is written only after parsing
    // succeeds. When the text is rejected, the datum is therefore still the one the value had
    // before.
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(text);
        return;
    }
    // Each case notes in ok whether its parser took the text and stores only when it did. The
    // conversion error is raised once, after the switch; a number that parses but does not fit
    // raises its range error on the spot.
    bool ok = true;
    switch (FDataType) {
        case T::Byte:
        case T::Blob: {
            std::vector<uint8_t> bytes;
            // Binary targets expect hex digits, the form GetAsString gives them. SetAsVariant
            // bypasses this for strings and stores their character codes instead.
            ok = HexToBytes(text, bytes);
            if (ok) {
                SetNativeBytes(bytes);
            }
            break;
        }
        case T::Boolean: {
            bool value = false;
            ok = SQLStrToBoolean(text, value);
            if (ok) {
                SetNativeBoolean(value);
            }
            break;
        }
        case T::SmallInt:
        case T::Integer:
        case T::BigInt: {
            int64_t value = 0;
            ok = TextToLargeInt(text, value);
            if (ok) {
                const int64_t low = FDataType == T::SmallInt ? kSmallIntMin
                                    : FDataType == T::Integer ? kIntegerMin : kLargeIntMin;
                const int64_t high = FDataType == T::SmallInt ? kSmallIntMax
                                     : FDataType == T::Integer ? kIntegerMax : kLargeIntMax;
                // The check runs on the 64-bit value, so the narrowing casts below cannot change
                // it: '40000' raises for a SmallInt and is stored for an Integer.
                if (value < low || value > high) {
                    RaiseRangeError(text, false);
                }
                if (FDataType == T::SmallInt) {
                    SetNativeSmallInt(static_cast<int16_t>(value));
                } else if (FDataType == T::Integer) {
                    SetNativeInteger(static_cast<int32_t>(value));
                } else {
                    SetNativeLargeInt(value);
                }
            }
            break;
        }
        case T::Float: {
            double value = 0;
            ok = SQLStrToFloat(text, value);
            if (ok) {
                SetNativeFloat(value);
            }
            break;
        }
        case T::Decimal: {
            int64_t value = 0;
            ok = SQLStrToDecimal(text, value);
            if (ok) {
                // The parsed number goes through RoundDecimal with this value's scale before it is
                // stored. SetAsDecimal, SetAsBytes and the stream and buffer loaders do so too, so
                // that the datum keeps to the declared scale.
                SetNativeDecimal(RoundDecimal(FScale, value));
            }
            break;
        }
        case T::Date:
        case T::Time: {
            int32_t value = 0;
            ok = FDataType == T::Date ? SQLStrToDate(text, value) : SQLStrToTime(text, value);
            if (ok) {
                SetNativeInteger(value);
            }
            break;
        }
        case T::Timestamp: {
            int64_t value = 0;
            ok = SQLStrToTimestamp(text, value);
            if (ok) {
                SetNativeLargeInt(value);
            }
            break;
        }
        case T::YearMonthInterval: {
            int32_t value = 0;
            // The sub-type decides which form the text must have, so the same text may suit one
            // interval column and be rejected by another.
            ok = SQLStrToYearMonthInterval(text, FSubType, value);
            if (ok) {
                SetNativeInteger(value);
            }
            break;
        }
        case T::DayTimeInterval: {
            int64_t value = 0;
            ok = SQLStrToDayTimeInterval(text, FSubType, value);
            if (ok) {
                SetNativeLargeInt(value);
            }
            break;
        }
        default:
            ok = false;
            break;
    }
    if (!ok) {
        RaiseConversionError(text, true);
    }
}

// Reads the layout that GetAsBytes writes. The length is not checked for scalars: missing high
// bytes count as zero and surplus ones are ignored, so the single byte FF stored into a SmallInt
// gives 255, not -1.
void TWDBValue::SetAsBytes(std::span<const uint8_t> bytes) {
    SetNullFlag(false);
    switch (FDataType) {
        case T::Char:
        case T::Byte:
        case T::Blob:
            SetNativeBytes(bytes);
            return;
        case T::Boolean:
            // Only the first byte counts, and any non-zero one means true. An empty span gives
            // false.
            SetNativeBoolean(FromLittleEndian(bytes, 1) != 0);
            return;
        case T::SmallInt:
            SetNativeSmallInt(static_cast<int16_t>(FromLittleEndian(bytes, 2)));
            return;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            SetNativeInteger(static_cast<int32_t>(FromLittleEndian(bytes, 4)));
            return;
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
            SetNativeLargeInt(static_cast<int64_t>(FromLittleEndian(bytes, 8)));
            return;
        case T::Float:
            SetNativeFloat(BitsDouble(FromLittleEndian(bytes, 8)));
            return;
        case T::Decimal:
            // The eight bytes are the scaled count, which may have come from a value with more
            // decimal places, hence the rounding to this one's scale.
            SetNativeDecimal(RoundDecimal(FScale, static_cast<int64_t>(FromLittleEndian(bytes, 8))));
            return;
        case T::Unknown:
            break;
    }
    RaiseConversionError(BytesToHex(bytes), true);
}

// The target decides the form: SQL text, a one-byte flag, or the number 1 or 0. Dates, times and
// intervals have no form for a truth value and raise.
void TWDBValue::SetAsBoolean(bool value) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(BooleanToSQLStr(value));
        return;
    }
    if (IsFixedBytes(1)) {
        WriteFixedBytes(value ? 1 : 0, 1);
        return;
    }
    switch (FDataType) {
        case T::Boolean:
            SetNativeBoolean(value);
            return;
        case T::SmallInt:
            SetNativeSmallInt(value ? 1 : 0);
            return;
        case T::Integer:
            SetNativeInteger(value ? 1 : 0);
            return;
        case T::BigInt:
            SetNativeLargeInt(value ? 1 : 0);
            return;
        case T::Float:
            SetNativeFloat(value ? 1.0 : 0.0);
            return;
        case T::Decimal:
            // A decimal true is 1.0, so the stored count must be 10000; storing 1 would mean
            // 0.0001.
            SetNativeDecimal(value ? kDecimalFactor : 0);
            return;
        default:
            break;
    }
    RaiseConversionError(BooleanToSQLStr(value), true);
}

// Checks a 64-bit value against this value's own integer type before the caller narrows it. Types
// other than SmallInt and Integer always pass. The text is the number as the user knows it, which
// may still carry the fraction that was cut from value.
void TWDBValue::CheckRangeForSet(int64_t value, std::u16string_view text) const {
    const bool fits = FDataType == T::SmallInt ? value >= kSmallIntMin && value <= kSmallIntMax
                      : FDataType == T::Integer ? value >= kIntegerMin && value <= kIntegerMax
                                                : true;
    if (!fits) {
        RaiseRangeError(text, true);
    }
}

// Stores a plain count as months: 2 in an interval of years becomes 24, while in one of months it
// stays 2. A year-to-month range has no single unit for the count and raises. Errors quote the
// count given, not the months made from it.
void TWDBValue::SetYearMonthIntervalField(int64_t n) {
    int64_t months = n;
    if (FSubType == kIntervalYear) {
        months = n * 12;
    } else if (FSubType != kIntervalMonth) {
        RaiseConversionError(LargeIntToStr(n), true);
    }
    if (months < kIntegerMin || months > kIntegerMax) {
        RaiseRangeError(LargeIntToStr(n), true);
    }
    SetNativeInteger(static_cast<int32_t>(months));
}

void TWDBValue::SetDayTimeIntervalField(int64_t n) {
    const int64_t unit = DayTimeUnit(FSubType);
    if (unit == 0) {
        RaiseConversionError(LargeIntToStr(n), true);
    }
    int64_t value = 0;
    // A count of days is held to 32 bits, in line with the getters that read days through
    // GetAsInteger; the other units are limited only by the 64-bit product. The multiplication
    // must stay second, as the day test alone is enough to refuse the value.
    if ((FSubType == kIntervalDay && (n < kIntegerMin || n > kIntegerMax)) ||
        __builtin_mul_overflow(n, unit, &value)) {
        RaiseRangeError(LargeIntToStr(n), true);
    }
    SetNativeLargeInt(value);
}

// The shared body of SetAsSmallInt, SetAsInteger and SetAsLargeInt: byteCount is the size of
// the BYTE(n) target and of the given number's type.
void TWDBValue::SetAsIntegral(int64_t value, int32_t byteCount, bool withDateAndTime) {
    SetNullFlag(false);
    // Texts and fixed bytes are asked for only below the numeric types, which are neither.
    switch (FDataType) {
        case T::Boolean:
            // Only a positive number stores true; zero and negative numbers store false.
            // SetAsDecimal and SetAsFloat follow the same rule.
            SetNativeBoolean(value > 0);
            return;
        case T::SmallInt:
            // The text is made only for the error: this is the evaluator's hottest store.
            if (value < kSmallIntMin || value > kSmallIntMax) {
                // The surrounding test has already found the value out of range, so this call
                // raises. The cast below is therefore reached only by values that fit.
                CheckRangeForSet(value, LargeIntToStr(value));
            }
            SetNativeSmallInt(static_cast<int16_t>(value));
            return;
        case T::Integer:
            if (value < kIntegerMin || value > kIntegerMax) {
                CheckRangeForSet(value, LargeIntToStr(value));
            }
            SetNativeInteger(static_cast<int32_t>(value));
            return;
        case T::BigInt:
            SetNativeLargeInt(value);
            return;
        case T::Float:
            SetNativeFloat(static_cast<double>(value));
            return;
        case T::Decimal: {
            int64_t scaled = 0;
            if (__builtin_mul_overflow(value, kDecimalFactor, &scaled)) {
                RaiseRangeError(LargeIntToStr(value), true);
            }
            // No rounding to the scale takes place here, because a whole number has no decimal
            // places to lose.
            SetNativeDecimal(scaled);
            return;
        }
        case T::YearMonthInterval:
            SetYearMonthIntervalField(value);
            return;
        case T::DayTimeInterval:
            SetDayTimeIntervalField(value);
            return;
        case T::Timestamp:
            // Only SetAsLargeInt passes 8, so a timestamp can be set from a 64-bit number but not
            // from a narrower one.
            if (byteCount == 8) {
                SetNativeLargeInt(value);
                return;
            }
            break;
        case T::Date:
        case T::Time:
            if (withDateAndTime) {
                // Only SetAsInteger allows this, so the value has come from an int32_t and the
                // cast restores it exactly.
                SetNativeInteger(static_cast<int32_t>(value));
                return;
            }
            break;
        default:
            // Char, Byte, Blob and Unknown are what remains. The number becomes decimal text for
            // character data, or raw bytes when the target's fixed length equals the size of the
            // source type: a SmallInt goes into BYTE(2) and not into BYTE(4).
            if (IsText()) {
                SetNativeString(LargeIntToStr(value));
                return;
            }
            if (IsFixedBytes(byteCount)) {
                WriteFixedBytes(static_cast<uint64_t>(value), byteCount);
                return;
            }
            break;
    }
    RaiseConversionError(LargeIntToStr(value), true);
}

void TWDBValue::SetAsSmallInt(int16_t value) {
    SetAsIntegral(value, 2, false);
}

void TWDBValue::SetAsInteger(int32_t value) {
    SetAsIntegral(value, 4, true);
}

void TWDBValue::SetAsLargeInt(int64_t value) {
    SetAsIntegral(value, 8, false);
}

// Stores a float or decimal cut toward zero into an integer target, range-checked.
void TWDBValue::StoreTruncatedFloat(double value, std::u16string_view text) {
    // The caller must have made sure that the target is one of the three integer types, since
    // anything but SmallInt and Integer is treated as BigInt here and below.
    const int64_t low = FDataType == T::SmallInt ? kSmallIntMin
                        : FDataType == T::Integer ? kIntegerMin : kLargeIntMin;
    const int64_t high = FDataType == T::SmallInt ? kSmallIntMax
                         : FDataType == T::Integer ? kIntegerMax : kLargeIntMax;
    if (!FloatFits(value, low, high)) {
        RaiseRangeError(text, true);
    }
    // The check above has refused NaN and everything outside the target's range, so the cast is
    // defined and the narrowing below keeps the number.
    const auto cut = static_cast<int64_t>(std::trunc(value));
    if (FDataType == T::SmallInt) {
        SetNativeSmallInt(static_cast<int16_t>(cut));
    } else if (FDataType == T::Integer) {
        SetNativeInteger(static_cast<int32_t>(cut));
    } else {
        SetNativeLargeInt(cut);
    }
}

void TWDBValue::SetAsDecimal(int64_t value) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(DecimalText(value));
        return;
    }
    if (IsFixedBytes(8)) {
        // BYTE(8) receives the scaled count itself, the form in which GetAsDecimal reads it back.
        WriteFixedBytes(static_cast<uint64_t>(value), 8);
        return;
    }
    switch (FDataType) {
        case T::Decimal:
            SetNativeDecimal(RoundDecimal(FScale, value));
            return;
        case T::Float:
            SetNativeFloat(static_cast<double>(value) / kDecimalFactor);
            return;
        case T::SmallInt:
        case T::Integer:
        case T::BigInt: {
            const int64_t cut = value / kDecimalFactor;
            // The check uses the whole part, but the message gets the full decimal, so the user
            // sees the number that was assigned. For -1.5, held as -15000, the whole part is -1.
            CheckRangeForSet(cut, DecimalText(value));
            if (FDataType == T::SmallInt) {
                SetNativeSmallInt(static_cast<int16_t>(cut));
            } else if (FDataType == T::Integer) {
                SetNativeInteger(static_cast<int32_t>(cut));
            } else {
                SetNativeLargeInt(cut);
            }
            return;
        }
        case T::Boolean:
            SetNativeBoolean(value > 0);
            return;
        default:
            break;
    }
    RaiseConversionError(DecimalText(value), true);
}

void TWDBValue::SetAsFloat(double value) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(FloatText(value));
        return;
    }
    if (IsFixedBytes(8)) {
        // The bit pattern is stored, not the number cut to an integer, so GetAsFloat gets back
        // exactly the same double.
        WriteFixedBytes(DoubleBits(value), 8);
        return;
    }
    switch (FDataType) {
        case T::Float:
            SetNativeFloat(value);
            return;
        case T::Decimal: {
            // The value is first rounded to the target's scale and then scaled. The second
            // rounding is needed because the product of a binary fraction may land just beside the
            // whole number, and a bare cast would then drop one ten-thousandth.
            const double scaled = std::round(RoundFloat(FScale, value) * kDecimalFactor);
            if (!FloatFits(scaled, kLargeIntMin, kLargeIntMax)) {
                RaiseRangeError(FloatText(value), true);
            }
            SetNativeDecimal(static_cast<int64_t>(scaled));
            return;
        }
        // For integer targets the fraction is cut, not rounded, unlike the decimal case above: 2.9
        // is stored as 2.
        case T::SmallInt:
        case T::Integer:
        case T::BigInt:
            StoreTruncatedFloat(value, FloatText(value));
            return;
        case T::Boolean:
            SetNativeBoolean(value > 0);
            return;
        default:
            break;
    }
    RaiseConversionError(FloatText(value), true);
}

// Date fits a Date directly and a Timestamp through DateToTimeStamp. Time targets and plain
// numbers raise.
void TWDBValue::SetAsDate(int32_t day) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(DateToSQLStr(day));
    } else if (IsFixedBytes(4)) {
        WriteFixedBytes(static_cast<uint32_t>(day), 4);
    } else if (FDataType == T::Date) {
        SetNativeInteger(day);
    } else if (FDataType == T::Timestamp) {
        SetNativeLargeInt(DateToTimeStamp(day));
    } else {
        RaiseConversionError(DateToSQLStr(day), true);
    }
}

void TWDBValue::SetAsTime(int32_t time) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(TimeToSQLStr(time, true));
    } else if (IsFixedBytes(4)) {
        WriteFixedBytes(static_cast<uint32_t>(time), 4);
    } else if (FDataType == T::Time) {
        SetNativeInteger(time);
    } else if (FDataType == T::Timestamp) {
        // A time of day alone does not make a timestamp, so the current date is supplied. The
        // result therefore depends on the day on which the assignment runs.
        SetNativeLargeInt(DateToTimeStamp(CurrentDate(false)) + time);
    } else {
        RaiseConversionError(TimeToSQLStr(time, true), true);
    }
}

void TWDBValue::SetAsTimestamp(int64_t timeStamp) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(TimestampToSQLStr(true, timeStamp));
    } else if (IsFixedBytes(8)) {
        WriteFixedBytes(static_cast<uint64_t>(timeStamp), 8);
    } else if (FDataType == T::Timestamp) {
        SetNativeLargeInt(timeStamp);
    } else if (FDataType == T::Date) {
        // A Date keeps only the day part and a Time only the time part; the rest of the timestamp
        // is dropped without an error.
        SetNativeInteger(TimeStampDate(timeStamp));
    } else if (FDataType == T::Time) {
        SetNativeInteger(TimeStampTime(timeStamp));
    } else {
        RaiseConversionError(TimestampToSQLStr(true, timeStamp), true);
    }
}

void TWDBValue::SetAsDateTime(double dateTime) {
    SetNullFlag(false);
    // The timestamp is worked out in advance because text, raw bytes, Timestamp targets and the
    // error message all use it. Date and Time convert from the original double instead.
    const int64_t timeStamp = DateTimeToTimeStampValue(dateTime);
    if (IsText()) {
        SetNativeString(TimestampToSQLStr(true, timeStamp));
    } else if (IsFixedBytes(8)) {
        WriteFixedBytes(static_cast<uint64_t>(timeStamp), 8);
    } else if (FDataType == T::Timestamp) {
        SetNativeLargeInt(timeStamp);
    } else if (FDataType == T::Date) {
        SetNativeInteger(DateTimeToDateValue(dateTime));
    } else if (FDataType == T::Time) {
        SetNativeInteger(DateTimeToTimeValue(dateTime));
    } else {
        RaiseConversionError(TimestampToSQLStr(true, timeStamp), true);
    }
}

// Without a sub-type there is no unit in which to express a plain number, so numeric targets raise
// here; SetAsYearMonthIntervalFor handles them. An interval target stores the months as given,
// with no adjustment to its own sub-type.
void TWDBValue::SetAsYearMonthInterval(int32_t months) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(YearMonthIntervalToSQLStr(kIntervalYearToMonthForm, months));
    } else if (IsFixedBytes(4)) {
        WriteFixedBytes(static_cast<uint32_t>(months), 4);
    } else if (FDataType == T::YearMonthInterval) {
        SetNativeInteger(months);
    } else {
        RaiseConversionError(YearMonthIntervalToSQLStr(kIntervalYearToMonthForm, months), true);
    }
}

// The counterpart for milliseconds, with the same limits: text is written in the full
// day-to-millisecond form, and numeric targets raise for want of a unit.
void TWDBValue::SetAsDayTimeInterval(int64_t mSecs) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(DayTimeIntervalToSQLStr(kIntervalDayToMSecondForm, mSecs));
    } else if (IsFixedBytes(8)) {
        WriteFixedBytes(static_cast<uint64_t>(mSecs), 8);
    } else if (FDataType == T::DayTimeInterval) {
        SetNativeLargeInt(mSecs);
    } else {
        RaiseConversionError(DayTimeIntervalToSQLStr(kIntervalDayToMSecondForm, mSecs), true);
    }
}

// The value comes first and the sub-type second, the reverse of SetAsDayTimeIntervalFor. Both
// arguments are int32_t, so the compiler accepts them in the wrong order without complaint.
void TWDBValue::SetAsYearMonthIntervalFor(int32_t value, int32_t subType) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(YearMonthIntervalToSQLStr(subType, value));
        return;
    }
    switch (FDataType) {
        case T::YearMonthInterval:
            SetNativeInteger(value);
            return;
        case T::Byte:
        case T::Blob:
            // Binary targets receive the months as four bytes, lowest first, which is the form
            // GetAsYearMonthIntervalFor reads from a binary BLOB.
            WriteFixedBytes(static_cast<uint32_t>(value), 4);
            return;
        default:
            break;
    }
    // A number target receives the count in the source's unit: 30 months of a year interval are
    // stored as 2. The integer setter does the rest, including its range check. A year-to-month
    // range has no unit and goes on to the error.
    if (IsNumberType(FDataType)) {
        if (subType == kIntervalMonth) {
            SetAsInteger(value);
            return;
        }
        if (subType == kIntervalYear) {
            SetAsInteger(value / 12);
            return;
        }
    }
    RaiseConversionError(YearMonthIntervalToSQLStr(subType, value), true);
}

// Here the sub-type comes first and the value second. The value is in milliseconds whatever the
// sub-type, which only chooses the text form or the unit for a number target.
void TWDBValue::SetAsDayTimeIntervalFor(int32_t subType, int64_t value) {
    SetNullFlag(false);
    if (IsText()) {
        SetNativeString(DayTimeIntervalToSQLStr(subType, value));
        return;
    }
    switch (FDataType) {
        case T::DayTimeInterval:
            SetNativeLargeInt(value);
            return;
        case T::Byte:
        case T::Blob:
            WriteFixedBytes(static_cast<uint64_t>(value), 8);
            return;
        default:
            break;
    }
    const int64_t unit = DayTimeUnit(subType);
    if (IsNumberType(FDataType) && unit != 0) {
        const int64_t count = value / unit;
        // Days must fit 32 bits because they go through SetAsInteger, and the check has to precede
        // the cast. Counts of the finer units may be larger and go through the 64-bit setter.
        if (subType == kIntervalDay) {
            if (count < kIntegerMin || count > kIntegerMax) {
                RaiseRangeError(LargeIntToStr(count), true);
            }
            SetAsInteger(static_cast<int32_t>(count));
        } else {
            SetAsLargeInt(count);
        }
        return;
    }
    RaiseConversionError(DayTimeIntervalToSQLStr(subType, value), true);
}

// Sorts the variant by its kind and hands it to the setter of the nearest type, which converts it
// to the target and clears the NULL flag. The branches that raise without reaching a setter clear
// the flag themselves.
void TWDBValue::SetAsVariant(const platform::Variant& value) {
    using namespace platform;
    if (value.IsClear()) {
        SetNull(true);
        return;
    }
    const uint16_t type = value.VarType();
    if ((type & varArray) != 0) {
        std::vector<uint8_t> bytes;
        // Only an array of bytes can be read as bytes. For another element kind the buffer stays
        // empty, and the error below quotes an empty text.
        if ((type & varTypeMask) == varByte) {
            bytes = value.AsBytes();
        }
        if ((FDataType == T::Byte || FDataType == T::Blob) && (type & varTypeMask) == varByte) {
            SetAsBytes(bytes);
            return;
        }
        SetNullFlag(false);
        // Only byte arrays bound for binary targets are accepted. This call must not return, or
        // the switch below would treat the array as a scalar of its element kind.
        RaiseConversionError(BytesToHex(bytes), true);
    }
    switch (type & varTypeMask) {
        // These three kinds all fit 16 bits signed, as a byte reaches at most 255. A Word can
        // reach 65535 and is therefore handled with the 32-bit kind below.
        case varSmallint:
        case varShortInt:
        case varByte:
            SetAsSmallInt(static_cast<int16_t>(value.AsInteger()));
            return;
        case varInteger:
        case varWord:
            SetAsInteger(value.AsInteger());
            return;
        case varSingle:
        case varDouble:
            SetAsFloat(value.AsFloat());
            return;
        case varCurrency:
            SetAsDecimal(value.AsCurrency());
            return;
        case varDate:
            SetAsDateTime(value.AsDateTime());
            return;
        case varOleStr:
        case varString:
        case varUString: {
            const std::u16string text = value.AsString();
            // For binary targets the string is taken as raw UTF-16 units, low byte first, and not
            // parsed as hex: 'A' is stored as 41 00. Two bytes per unit explain the reserved size.
            if (FDataType == T::Byte || FDataType == T::Blob) {
                std::vector<uint8_t> bytes;
                bytes.reserve(text.size() * 2);
                for (char16_t unit : text) {
                    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
                    bytes.push_back(static_cast<uint8_t>(unit >> 8));
                }
                SetAsBytes(bytes);
            } else {
                SetAsString(text);
            }
            return;
        }
        case varBoolean:
            SetAsBoolean(value.AsBoolean());
            return;
        // An unsigned 32-bit number can reach 4294967295, more than an Integer holds, so it
        // travels as 64 bits.
        case varLongWord:
        case varInt64:
            SetAsLargeInt(value.AsInt64());
            return;
        case varUInt64: {
            int64_t n = 0;
            try {
                n = value.AsInt64();
            } catch (const platform::EConvertError&) {
                SetNullFlag(false);
                // An unsigned number above the int64 maximum cannot be read as int64. Its failure
                // is turned into the engine's range error, which must not return, or the 0 still
                // in n would be stored.
                RaiseRangeError(value.AsString(), true);
            }
            SetAsLargeInt(n);
            return;
        }
        default:
            break;
    }
    // A kind with no counterpart is reported by its type name, since no conversion of its content
    // is known.
    SetNullFlag(false);
    RaiseConversionError(VarTypeName(type), true);
}

// ---- Assign and Compare ---------------------------------------------------------------------

// The scalars that Assign copies itself never come here.
void TWDBValue::CopySameType(const TWDBValue& other, const TWDBValue& source,
                             TWDBValue& target) {
    switch (FDataType) {
        case T::Char:
            // There are three ways to copy a text. Two Unicode values copy their units, and two
            // values with the same char set and code page copy their bytes. Any other pair goes
            // through Unicode text, so that the characters survive the change of encoding.
            if (other.FCharSet == FCharSet && FCharSet == kCharSetUnicode) {
                const char16_t* data = nullptr;
                int32_t count = 0;
                source.GetWideCharData(data, count);
                // The description is read from this and other, while the data moves between source
                // and target, the native holders that Assign has looked up.
                target.SetNativeUnicodeString({data, static_cast<size_t>(std::max(count, 0))});
            } else if (other.FCharSet == FCharSet && other.FCodePage == FCodePage) {
                const char* data = nullptr;
                int32_t count = 0;
                source.GetAnsiCharData(data, count);
                target.SetNativeAnsiString({data, static_cast<size_t>(std::max(count, 0))});
            } else {
                target.SetNativeString(source.GetNativeString());
            }
            return;
        case T::Blob:
            // A character BLOB needs re-encoding when the char set or the code page differs.
            // Otherwise its bytes mean the same on both sides and are copied like those of a
            // binary BLOB.
            if (FSubType == kSubTypeCharBlob &&
                (other.FCharSet != FCharSet || other.FCodePage != FCodePage)) {
                target.SetNativeString(source.GetNativeString());
                return;
            }
            [[fallthrough]];
        case T::Byte: {
            const uint8_t* data = nullptr;
            int32_t count = 0;
            source.GetByteData(data, count);
            target.SetNativeBytes({data, static_cast<size_t>(std::max(count, 0))});
            return;
        }
        case T::Boolean:
        case T::SmallInt:
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::BigInt:
        case T::Timestamp:
        case T::Float:
            // Copied by Assign itself.
            return;
        case T::Decimal:
            // Two decimals may differ in scale, so the number is rounded to this value's scale;
            // that is why Decimal is not among the plain copies in Assign.
            target.SetNativeDecimal(RoundDecimal(FScale, source.GetNativeDecimal()));
            return;
        case T::YearMonthInterval:
            // This value is an interval of the same kind, so the setter stores the months
            // unchanged; the sub-type passed along matters only for text and number targets.
            SetAsYearMonthIntervalFor(source.GetNativeInteger(), other.FSubType);
            return;
        case T::DayTimeInterval:
            SetAsDayTimeIntervalFor(other.FSubType, source.GetNativeLargeInt());
            return;
        case T::Unknown:
            return;
    }
}

void TWDBValue::Assign(const TWDBValue& other) {
    // Natives and NULL flags are read and written on the two values' native holders, found
    // once: the same calls on the same objects as going through this and other each time.
    const TWDBValue& source = other.NativeSource();
    const bool otherNull = source.IsNull();
    // Values of the same type skip the converting setters. Differing sub-types, scales or char
    // sets still count as the same type here and are dealt with in CopySameType.
    if (!otherNull && other.FDataType == FDataType) {
        TWDBValue& target = NativeTarget();
        // Written whatever it reads, as every setter writes it: a value lying in a page finds
        // any byte there, and the stored flag must not depend on what the page held before.
        target.SetNullFlag(false);
        // The scalars whose datum is copied as it is (most assignments: a parameter into a
        // row, one row's column into another's) go straight to the native setter; the rest
        // through CopySameType.
        switch (FDataType) {
            case T::Boolean:
                target.SetNativeBoolean(source.GetNativeBoolean());
                return;
            case T::SmallInt:
                target.SetNativeSmallInt(source.GetNativeSmallInt());
                return;
            case T::Integer:
            case T::Date:
            case T::Time:
                target.SetNativeInteger(source.GetNativeInteger());
                return;
            case T::BigInt:
            case T::Timestamp:
                target.SetNativeLargeInt(source.GetNativeLargeInt());
                return;
            case T::Float:
                target.SetNativeFloat(source.GetNativeFloat());
                return;
            default:
                CopySameType(other, source, target);
                return;
        }
    }
    // Reached when the source is NULL or the types differ. A NULL source clears this value and
    // ends the work; otherwise only the flag is cleared, and the switch stores the converted
    // datum.
    SetNull(otherNull);
    if (otherNull) {
        return;
    }
    // Chosen by the source's type: its native value is read once and given to this value's setter
    // for that type, which knows how to convert it to the target or raises.
    switch (other.FDataType) {
        case T::Char:
            SetAsString(other.GetNativeString());
            return;
        case T::Blob:
            if (other.FSubType == kSubTypeCharBlob) {
                SetAsString(other.GetNativeString());
                return;
            }
            if (FDataType != T::Char) {
                // A binary BLOB replaces a stream the target has; a target without one takes
                // the bytes as its own (SetAsBytes), never a raw stream in its datum.
                const uint8_t* data = nullptr;
                int32_t count = 0;
                other.GetByteData(data, count);
                SetNullFlag(false);
                // The stream is emptied and rewound before the write, so that no tail of a longer
                // earlier content remains. The rewind after it lets the next reader start at the
                // first byte.
                if (TWDBStream* target = GetStream()) {
                    target->SetSize(0);
                    target->SetPosition(0);
                    target->Write(data, count);
                    target->SetPosition(0);
                } else {
                    SetAsBytes({data, static_cast<size_t>(std::max(count, 0))});
                }
                return;
            }
            SetAsBytes(other.GetNativeBytes());
            return;
        case T::Byte:
            SetAsBytes(other.GetNativeBytes());
            return;
        case T::Boolean:
            SetAsBoolean(other.GetNativeBoolean());
            return;
        case T::SmallInt:
            SetAsSmallInt(other.GetNativeSmallInt());
            return;
        case T::Integer:
            SetAsInteger(other.GetNativeInteger());
            return;
        case T::BigInt:
            SetAsLargeInt(other.GetNativeLargeInt());
            return;
        case T::Float:
            SetAsFloat(other.GetNativeFloat());
            return;
        case T::Decimal:
            SetAsDecimal(other.GetNativeDecimal());
            return;
        case T::Date:
            SetAsDate(other.GetNativeInteger());
            return;
        case T::Time:
            SetAsTime(other.GetNativeInteger());
            return;
        case T::Timestamp:
            SetAsTimestamp(other.GetNativeLargeInt());
            return;
        case T::YearMonthInterval:
            // The source's sub-type goes along so that a number target counts in its unit: an
            // interval of years holding 24 months is stored into an Integer as 2.
            SetAsYearMonthIntervalFor(other.GetNativeInteger(), other.FSubType);
            return;
        case T::DayTimeInterval:
            SetAsDayTimeIntervalFor(other.FSubType, other.GetNativeLargeInt());
            return;
        case T::Unknown:
            return;
    }
}

// Compares two values whose types are already known to be equal; Compare has dealt with NULL
// before. The result is below, at or above zero as this value sorts before, with or after the
// other.
int TWDBValue::CompareSameType(const TWDBValue& other, int32_t compareLength, bool ignoreCase,
                               int32_t collation) const {
    switch (FDataType) {
        case T::Char:
        case T::Blob:
            if (FDataType == T::Char || FSubType == kSubTypeCharBlob) {
                // Texts in different char sets are first brought to Unicode strings. With equal
                // char sets the characters are compared where they lie, which saves building two
                // strings.
                if (other.FCharSet != FCharSet) {
                    return CompareTextCollated(collation, GetNativeString(),
                                               other.GetNativeString(), ignoreCase, compareLength);
                }
                if (FCharSet == kCharSetUnicode) {
                    const char16_t* a = nullptr;
                    const char16_t* b = nullptr;
                    int32_t lenA = 0;
                    int32_t lenB = 0;
                    GetWideCharData(a, lenA);
                    other.GetWideCharData(b, lenB);
                    // The arguments are not symmetrical: the first text is passed as pointer then
                    // length, the second as length then pointer.
                    return CompareWideCharsCollated(collation, a, lenA, ignoreCase, compareLength,
                                                    lenB, b);
                }
                if (FCharSet == kCharSetAnsi) {
                    const char* a = nullptr;
                    const char* b = nullptr;
                    int32_t lenA = 0;
                    int32_t lenB = 0;
                    GetAnsiCharData(a, lenA);
                    other.GetAnsiCharData(b, lenB);
                    return CompareAnsiCharsCollated(collation, a, lenA, ignoreCase, compareLength,
                                                    lenB, b);
                }
                return 0;
            }
            [[fallthrough]];
        case T::Byte: {
            const uint8_t* a = nullptr;
            const uint8_t* b = nullptr;
            int32_t lenA = 0;
            int32_t lenB = 0;
            GetByteData(a, lenA);
            other.GetByteData(b, lenB);
            // Binary BLOBs and byte strings are compared as bytes; collation, case and
            // compareLength play no part.
            return CompareByteBuffers(a, static_cast<size_t>(std::max(lenA, 0)), b,
                                      static_cast<size_t>(std::max(lenB, 0)));
        }
        case T::Boolean:
            return Sign(GetNativeBoolean() ? 1 : 0, other.GetNativeBoolean() ? 1 : 0);
        case T::SmallInt:
            return Sign(GetNativeSmallInt(), other.GetNativeSmallInt());
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            // Year-month intervals are held in months under every sub-type, so they compare
            // directly: two years against 24 months gives 0. The same goes for day-time intervals
            // in milliseconds below.
            return Sign(GetNativeInteger(), other.GetNativeInteger());
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
            return Sign(GetNativeLargeInt(), other.GetNativeLargeInt());
        case T::Float:
            return SignFloat(GetNativeFloat(), other.GetNativeFloat());
        case T::Decimal:
            // Both counts are in ten-thousandths whatever the declared scales, so 1.5 and 1.50 are
            // both 15000 and equal.
            return Sign(GetNativeDecimal(), other.GetNativeDecimal());
        case T::Unknown:
            return 0;
    }
    return 0;
}

int TWDBValue::Compare(const TWDBValue& other, int32_t compareLength, bool ignoreCase,
                       int32_t collation) const {
    const bool thisNull = IsNull();
    const bool otherNull = other.IsNull();
    if (thisNull || otherNull) {
        // This is an order for sorting, not the SQL rule in which NULL is comparable with nothing.
        // Two NULLs are equal, and a NULL sorts below every other value.
        return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
    }
    if (FDataType == other.FDataType) {
        return CompareSameType(other, compareLength, ignoreCase, collation);
    }
    // From here on the type of the left value decides the comparison and the right one is
    // converted to it, an attempt that may raise. A text on the left compares as text, so '9'
    // against the Integer 10 compares '9' with '10' under the collation.
    if (IsText()) {
        return CompareTextCollated(collation, GetNativeString(), other.GetAsString(), ignoreCase,
                                   compareLength);
    }
    switch (FDataType) {
        case T::Byte:
        case T::Blob: {
            const uint8_t* data = nullptr;
            int32_t count = 0;
            GetByteData(data, count);
            // The right value is turned into its byte form, in which numbers have their lowest
            // byte first. Unequal types thus compare by storage layout, not by numeric size.
            const std::vector<uint8_t> bytes = other.GetAsBytes();
            return CompareByteBuffers(data, static_cast<size_t>(std::max(count, 0)), bytes.data(),
                                      bytes.size());
        }
        case T::Boolean:
            return Sign(GetNativeBoolean() ? 1 : 0, other.GetAsBoolean() ? 1 : 0);
        case T::SmallInt:
        case T::Integer:
        case T::BigInt: {
            // All three integer types are widened to 64 bits first, so a pair of different integer
            // types compares exactly.
            const int64_t value = FDataType == T::SmallInt  ? GetNativeSmallInt()
                                  : FDataType == T::Integer ? GetNativeInteger()
                                                            : GetNativeLargeInt();
            switch (other.FDataType) {
                case T::SmallInt:
                    return Sign(value, other.GetNativeSmallInt());
                case T::Integer:
                    return Sign(value, other.GetNativeInteger());
                case T::BigInt:
                    return Sign(value, other.GetNativeLargeInt());
                case T::Float:
                    // The integer is compared as a double, so beyond 2^53 neighbouring BigInt
                    // values may become the same number and compare equal to one float.
                    return SignFloat(static_cast<double>(value), other.GetNativeFloat());
                case T::Decimal:
                    return SignWide(static_cast<__int128>(value) * kDecimalFactor,
                                    other.GetNativeDecimal());
                default:
                    return 0;
            }
        }
        case T::Float:
            return SignFloat(GetNativeFloat(), other.GetAsFloat());
        case T::Decimal:
            return Sign(GetNativeDecimal(), other.GetAsDecimal());
        case T::Date:
            return Sign(GetNativeInteger(), other.GetAsDate());
        case T::Time:
            return Sign(GetNativeInteger(), other.GetAsTime());
        case T::Timestamp:
            return Sign(GetNativeLargeInt(), other.GetAsTimestamp());
        case T::YearMonthInterval:
            // The right value is read in the left one's sub-type: compared with an interval of
            // years, the Integer 2 counts as 24 months.
            return Sign(GetNativeInteger(), other.GetAsYearMonthIntervalFor(FSubType));
        case T::DayTimeInterval:
            return Sign(GetNativeLargeInt(), other.GetAsDayTimeIntervalFor(FSubType));
        default:
            return 0;
    }
}

// ---- Stream form ----------------------------------------------------------------------------

void TWDBValue::SaveToStream(TWDBMemoryStream& stream) const {
    const bool isNull = IsNull();
    stream.WriteBoolean(isNull);
    if (isNull) {
        return;
    }
    switch (FDataType) {
        case T::Char:
            if (FCharSet == kCharSetUnicode) {
                const char16_t* data = nullptr;
                int32_t count = 0;
                GetWideCharData(data, count);
                stream.WriteUnicodeString({data, static_cast<size_t>(std::max(count, 0))}, false,
                                          0, FCodePage);
            } else {
                const char* data = nullptr;
                int32_t count = 0;
                GetAnsiCharData(data, count);
                stream.WriteAnsiString({data, static_cast<size_t>(std::max(count, 0))}, false, 0,
                                       FCodePage);
            }
            return;
        case T::Byte:
        case T::Blob: {
            const uint8_t* data = nullptr;
            int32_t count = 0;
            GetByteData(data, count);
            count = std::max(count, 0);
            // The length precedes the bytes so that the reader knows where the content ends and
            // the next value begins; an empty content writes a length of 0.
            stream.WriteInteger(count);
            stream.Write(data, count);
            return;
        }
        case T::Boolean:
            stream.WriteBoolean(GetNativeBoolean());
            return;
        case T::SmallInt:
            stream.WriteSmallInt(GetNativeSmallInt());
            return;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            stream.WriteInteger(GetNativeInteger());
            return;
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
            stream.WriteLargeInt(GetNativeLargeInt());
            return;
        case T::Float:
            stream.WriteFloat(GetNativeFloat());
            return;
        case T::Decimal:
            stream.WriteCurrency(GetNativeDecimal());
            return;
        case T::Unknown:
            return;
    }
}

// Reads what SaveToStream wrote, in the same order. The stream gives no hint of the type, so a
// wrong description would misread this value and all that follow it.
void TWDBValue::LoadFromStream(TWDBMemoryStream& stream) {
    const bool isNull = stream.ReadBoolean();
    // For NULL nothing more was written, so nothing more may be read. For other values the flag is
    // cleared before the datum is set.
    SetNull(isNull);
    if (isNull) {
        return;
    }
    switch (FDataType) {
        case T::Char:
            if (FCharSet == kCharSetUnicode) {
                // One scratch text per thread: loading many values allocates only for growth.
                thread_local std::u16string scratch;
                stream.ReadUnicodeString(scratch, false, FCodePage);
                // The next text loaded on this thread overwrites the scratch, so no reference to
                // it may outlive this call.
                SetNativeUnicodeString(scratch);
            } else {
                thread_local std::string scratch;
                stream.ReadAnsiString(scratch, false, FCodePage);
                SetNativeAnsiString(scratch);
            }
            return;
        case T::Byte: {
            thread_local std::vector<uint8_t> scratch;
            stream.ReadBytes(scratch, false);
            SetNativeBytes(scratch);
            return;
        }
        case T::Blob: {
            const int32_t size = stream.ReadInteger();
            // The size comes from the stream's data and is checked before it is used: a negative
            // one, or one larger than what remains, raises instead of reading past the end.
            if (size < 0 || size > stream.GetRemaining()) {
                RaiseConversionError(IntegerToStr(size), false);
            }
            // An empty BLOB empties the value too (no stale bytes from an earlier content).
            SetNativeBlob(size > 0 ? &stream : nullptr, size);
            return;
        }
        case T::Boolean:
            SetNativeBoolean(stream.ReadBoolean());
            return;
        case T::SmallInt:
            SetNativeSmallInt(stream.ReadSmallInt());
            return;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            SetNativeInteger(stream.ReadInteger());
            return;
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
            SetNativeLargeInt(stream.ReadLargeInt());
            return;
        case T::Float:
            SetNativeFloat(stream.ReadFloat());
            return;
        case T::Decimal:
            // The writer may have had another scale than this value, so the count is rounded to
            // this one's before it is stored.
            SetNativeDecimal(RoundDecimal(FScale, stream.ReadCurrency()));
            return;
        case T::Unknown:
            return;
    }
}

// ---- Field buffers --------------------------------------------------------------------------

bool TWDBValue::GetFieldBuffer(void* buffer, bool nativeFormat) const {
    if (IsNull()) {
        return false;
    }
    // A null buffer turns the call into a mere question whether the value is not NULL.
    if (buffer == nullptr) {
        return true;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    // Writes byte by byte, lowest first, so the buffer needs no alignment. The lambda holds a copy
    // of the start address: moving out later does not move where put writes.
    const auto put = [out](uint64_t bits, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>(bits >> (8 * i));
        }
    };
    switch (FDataType) {
        case T::Char:
            if (FCharSet == kCharSetUnicode) {
                const char16_t* data = nullptr;
                int32_t count = 0;
                GetWideCharData(data, count);
                count = std::max(count, 0);
                // The copy is skipped for an empty text, whose data pointer may be null; memcpy
                // does not allow that even for zero bytes.
                if (count > 0) {
                    std::memcpy(out, data, static_cast<size_t>(count) * 2);
                }
                // The terminator is one whole UTF-16 unit, so the buffer needs (count + 1) * 2
                // bytes: 8 for a text of three units.
                std::memset(out + static_cast<size_t>(count) * 2, 0, 2);
            } else {
                const char* data = nullptr;
                int32_t count = 0;
                GetAnsiCharData(data, count);
                count = std::max(count, 0);
                if (count > 0) {
                    std::memcpy(out, data, static_cast<size_t>(count));
                }
                out[count] = 0;
            }
            break;
        case T::Byte: {
            const uint8_t* data = nullptr;
            int32_t count = 0;
            GetByteData(data, count);
            count = std::max(count, 0);
            if (FSubType == kSubTypeVariable) {
                // A variable byte string starts with its length in two bytes, and the content
                // follows directly: three bytes take up five. A fixed one has no prefix, because
                // its length is known from the description.
                put(static_cast<uint16_t>(count), 2);
                out += 2;
            }
            if (count > 0) {
                std::memcpy(out, data, static_cast<size_t>(count));
            }
            break;
        }
        case T::Blob:
            // BLOB content is not put into the field buffer. The call still returns true, which
            // says only that the value is not NULL.
            break;
        case T::Boolean:
            if (nativeFormat) {
                // The native form of a Boolean takes two bytes with all bits set for true, the
                // other form a single byte with 1. SetFieldBuffer accepts any non-zero pattern of
                // the matching width.
                put(GetNativeBoolean() ? 0xFFFF : 0, 2);
            } else {
                put(GetNativeBoolean() ? 1 : 0, 1);
            }
            break;
        case T::SmallInt:
            put(static_cast<uint16_t>(GetNativeSmallInt()), 2);
            break;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            put(static_cast<uint32_t>(GetNativeInteger()), 4);
            break;
        case T::BigInt:
        case T::DayTimeInterval:
            put(static_cast<uint64_t>(GetNativeLargeInt()), 8);
            break;
        case T::Float:
            put(DoubleBits(GetNativeFloat()), 8);
            break;
        case T::Decimal:
            if (nativeFormat) {
                platform::TBcd bcd;
                // In native format a decimal is an encoded BCD number with this value's scale. A
                // number that cannot be expressed so raises before anything is written to the
                // buffer.
                if (!platform::CurrToBCD(GetNativeDecimal(), bcd, 32, FScale)) {
                    RaiseConversionError(TextForError(), false);
                }
                bcd.WriteTo(std::span<std::byte, platform::TBcd::kEncodedSize>(
                    reinterpret_cast<std::byte*>(out), platform::TBcd::kEncodedSize));
            } else {
                put(static_cast<uint64_t>(GetNativeDecimal()), 8);
            }
            break;
        case T::Timestamp:
            if (nativeFormat) {
                // The native form of a timestamp is a double holding the same number, and
                // SetFieldBuffer converts it back. Above 2^53 the double could no longer hold each
                // whole number.
                put(DoubleBits(static_cast<double>(GetNativeLargeInt())), 8);
            } else {
                put(static_cast<uint64_t>(GetNativeLargeInt()), 8);
            }
            break;
        case T::Unknown:
            break;
    }
    return true;
}

// Inverse of GetFieldBuffer: nativeFormat must be the same for both, since the buffer does not say
// how it was written. A null buffer means NULL.
void TWDBValue::SetFieldBuffer(const void* buffer, bool nativeFormat) {
    if (buffer == nullptr) {
        SetNull(true);
        return;
    }
    SetNullFlag(false);
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Always reads from the start of the buffer, lowest byte first, and asks for no alignment. The
    // bits come without a sign, so the cases cast them to the signed type of the same width.
    const auto get = [in](int32_t n) {
        uint64_t bits = 0;
        for (int32_t i = 0; i < n; ++i) {
            bits |= static_cast<uint64_t>(in[i]) << (8 * i);
        }
        return bits;
    };
    switch (FDataType) {
        case T::Char: {
            // A fixed text holds at most its length; a variable one ends at its zero.
            const int32_t limit = GetLength() > 0 && FSubType != kSubTypeVariable
                                      ? GetLength()
                                      : std::numeric_limits<int32_t>::max();
            // With a fixed length the loop stops at the limit even if no zero follows. For the
            // other texts only the zero ends it, so the caller must have written one.
            if (FCharSet == kCharSetUnicode) {
                std::u16string text;
                for (int32_t i = 0; i < limit; ++i) {
                    // Each unit is put together from its two bytes, low one first, so an odd
                    // buffer address does no harm.
                    const auto unit = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
                    if (unit == 0) {
                        break;
                    }
                    text.push_back(unit);
                }
                SetNativeUnicodeString(text);
            } else {
                std::string text;
                // The limit is tested before the byte is read, so a fixed text that fills its
                // buffer is not read one byte too far.
                for (int32_t i = 0; i < limit && in[i] != 0; ++i) {
                    text.push_back(static_cast<char>(in[i]));
                }
                SetNativeAnsiString(text);
            }
            break;
        }
        case T::Byte:
            if (FSubType == kSubTypeVariable) {
                const auto count = static_cast<size_t>(get(2));
                // The content starts after the two-byte length, which reaches at most 65535. The
                // caller must supply as many bytes as the prefix announces.
                SetNativeBytes({in + 2, count});
            } else {
                // A fixed byte string carries no length of its own, so the buffer has to hold as
                // many bytes as the description says.
                SetNativeBytes({in, static_cast<size_t>(std::max(GetLength(), 0))});
            }
            break;
        case T::Blob:
            // A BLOB takes nothing from the buffer; only its NULL flag has been cleared above.
            break;
        case T::Boolean:
            SetNativeBoolean(get(nativeFormat ? 2 : 1) != 0);
            break;
        case T::SmallInt:
            SetNativeSmallInt(static_cast<int16_t>(get(2)));
            break;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            SetNativeInteger(static_cast<int32_t>(get(4)));
            break;
        case T::BigInt:
        case T::DayTimeInterval:
            SetNativeLargeInt(static_cast<int64_t>(get(8)));
            break;
        case T::Float:
            SetNativeFloat(BitsDouble(get(8)));
            break;
        case T::Decimal: {
            int64_t value = 0;
            if (nativeFormat) {
                const platform::TBcd bcd = platform::TBcd::ReadFrom(
                    std::span<const std::byte, platform::TBcd::kEncodedSize>(
                        reinterpret_cast<const std::byte*>(in), platform::TBcd::kEncodedSize));
                // A BCD number can exceed what the 64-bit count holds. The error should quote the
                // number, but rendering it may raise in turn; that failure is swallowed and the
                // message then carries an empty text.
                if (!platform::BCDToCurr(bcd, value)) {
                    std::u16string text;
                    try {
                        text = platform::BcdToStr(bcd);
                    } catch (const platform::Exception&) {
                    }
                    RaiseConversionError(text, true);
                }
            } else {
                value = static_cast<int64_t>(get(8));
            }
            // Both formats meet here, so a number with too many decimal places is rounded to the
            // scale whichever way it came.
            SetNativeDecimal(RoundDecimal(FScale, value));
            break;
        }
        case T::Timestamp:
            if (nativeFormat) {
                const double mSecs = BitsDouble(get(8));
                // The double is checked before the cast, which would be undefined for NaN or a
                // number outside int64. Either case raises the conversion error, and a fraction is
                // cut toward zero.
                if (!FloatFits(mSecs, kLargeIntMin, kLargeIntMax)) {
                    RaiseConversionError(FloatText(mSecs), true);
                }
                SetNativeLargeInt(static_cast<int64_t>(std::trunc(mSecs)));
            } else {
                SetNativeLargeInt(static_cast<int64_t>(get(8)));
            }
            break;
        case T::Unknown:
            break;
    }
}

}  // namespace wrendb
