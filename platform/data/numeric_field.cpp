/*
 * Converts numeric field values between the native bytes of the record buffer and integers,
 * doubles, scaled currency, BCD, text and Variant. Within each field class the setters funnel into
 * one method that stores: SetAsLargeInt for the two integer classes, SetAsFloat for floats, and
 * SetAsBCD or SetAsCurrency for BCD. That method does whatever range check the class has, so a new
 * setter should end there instead of calling SetData itself. Getters run the other way, from
 * ReadBuffer through one typed read to the requested type, and a field without a value reads as
 * zero, empty text or a Null variant.
 */
#include "platform/data/numeric_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/db_error.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format_settings.h"

namespace platform {
namespace {

[[noreturn]] void RangeError(std::u16string_view value, const TField& field,
                             std::u16string_view low, std::u16string_view high) {
    DatabaseErrorFmt(dbtext::SFieldRangeError, {value, field.DisplayName(), low, high});
}

// Copies through memcpy because the byte buffer need not be aligned for T and must not be read
// through a T pointer. The buffer has to hold at least sizeof(T) valid bytes, so T must match the
// field's DataSize.
template <typename T>
T Load(const TFieldBuffer& buffer) {
    T value;
    std::memcpy(&value, buffer.data(), sizeof(T));
    return value;
}

// Hands SetData exactly sizeof(T) bytes; callers pick T so that this equals DataSize, for example
// int16_t for ftSmallint.
template <typename T>
void Store(TField& field, T value) {
    std::byte buffer[sizeof(T)];
    std::memcpy(buffer, &value, sizeof(T));
    field.SetData(buffer);
}

// Parses in 64 bits whatever the field's width, so "40000" for an ftSmallint field parses here and
// is then refused by SetAsLargeInt with a range error, not a conversion error.
int64_t TextToInt64(std::u16string_view text, const TField& field) {
    int64_t value = 0;
    if (!TryStrToInt64(text, value)) {
        throw EConvertError(
            FormatMessage(dbtext::SInvalidIntegerValue, {text, field.DisplayName()}));
    }
    return value;
}

double TextToFloat(std::u16string_view text, const TField& field) {
    double value = 0;
    if (!TryStrToFloat(text, value)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidFloatValue, {text, field.DisplayName()}));
    }
    return value;
}

// The largest magnitude a BCD field holds: precision - places nines, then places nines.
std::u16string BcdLimit(int precision, int places) {
    // Precision 6 with 2 places gives "9999" plus separator plus "99"; precision 4 with 4 places
    // leaves no integer digits, so a single "0" stands before the separator.
    const int integerDigits = precision > places ? precision - places : 0;
    std::u16string limit(std::size_t(integerDigits > 0 ? integerDigits : 1),
                         integerDigits > 0 ? u'9' : u'0');
    if (places > 0) {
        limit += CurrentFormatSettingsSnapshot()->DecimalSeparator;
        limit.append(std::size_t(places), u'9');
    }
    return limit;
}

// Empty text counts as blank too, since nothing is found in it. The text setters use this to clear
// the field instead of failing to parse; only spaces and tabs are ignored.
bool IsBlank(std::u16string_view text) {
    return text.find_first_not_of(u" \t") == std::u16string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TIntegerField::TIntegerField(TFieldType dataType) : TNumericField(dataType) {}

// Must agree with the widths used in ReadValue and SetAsLargeInt: 2 bytes for ftSmallint and
// ftWord, 4 for ftInteger and ftAutoInc.
int TIntegerField::DataSize() const {
    return DataType() == TFieldType::ftSmallint || DataType() == TFieldType::ftWord ? 2 : 4;
}

// Returns false when there is nothing to read and sets value to 0 in that case; AsInteger and
// AsLargeInt ignore the result and rely on that zero, while AsString and AsVariant use it to tell
// null from a stored 0.
bool TIntegerField::ReadValue(int64_t& value) const {
    TFieldBuffer buffer;
    if (!ReadBuffer(buffer)) {
        value = 0;
        return false;
    }
    switch (DataType()) {
        case TFieldType::ftSmallint:
            value = Load<int16_t>(buffer);
            break;
        // The unsigned load matters: the bytes of 65535 would come out as -1 through int16_t.
        case TFieldType::ftWord:
            value = Load<uint16_t>(buffer);
            break;
        default:
            value = Load<int32_t>(buffer);
            break;
    }
    return true;
}

// The bounds start as the limits of the storage type and can only be narrowed by MinValue and
// MaxValue, so the casts further down never lose bits.
void TIntegerField::SetAsLargeInt(int64_t value) {
    int64_t low = INT32_MIN;
    int64_t high = INT32_MAX;
    if (DataType() == TFieldType::ftSmallint) {
        low = INT16_MIN;
        high = INT16_MAX;
    } else if (DataType() == TFieldType::ftWord) {
        low = 0;
        high = UINT16_MAX;
    }
    // Both limits apply as soon as either is non-zero, so MaxValue 100 with MinValue left at 0
    // allows 0..100. With both at 0 only the type's own range counts.
    if (FMinValue != 0 || FMaxValue != 0) {
        low = std::max(low, FMinValue);
        high = std::min(high, FMaxValue);
    }
    if (value < low || value > high) {
        RangeError(IntToStr(value), *this, IntToStr(low), IntToStr(high));
    }
    switch (DataType()) {
        case TFieldType::ftSmallint:
            Store(*this, int16_t(value));
            break;
        case TFieldType::ftWord:
            Store(*this, uint16_t(value));
            break;
        default:
            Store(*this, int32_t(value));
            break;
    }
}

std::u16string TIntegerField::AsString() const {
    int64_t value = 0;
    return ReadValue(value) ? IntToStr(value) : std::u16string();
}

void TIntegerField::SetAsString(std::u16string_view value) {
    if (IsBlank(value)) {
        Clear();
        return;
    }
    SetAsLargeInt(TextToInt64(value, *this));
}

int32_t TIntegerField::AsInteger() const {
    int64_t value = 0;
    ReadValue(value);
    // No range check is needed, because the widest stored type is 32 bits.
    return int32_t(value);
}

void TIntegerField::SetAsInteger(int32_t value) {
    SetAsLargeInt(value);
}

int64_t TIntegerField::AsLargeInt() const {
    int64_t value = 0;
    ReadValue(value);
    return value;
}

double TIntegerField::AsFloat() const {
    return double(AsLargeInt());
}

void TIntegerField::SetAsFloat(double value) {
    // Variant does the rounding to a whole number, so 2.5 becomes 2 and 3.5 becomes 4; the range
    // check then sees the rounded value.
    SetAsLargeInt(Variant(value).AsInt64());
}

int64_t TIntegerField::AsCurrency() const {
    // Currency is an integer scaled by 10000, so 12 becomes 120000. A 32-bit value times 10000
    // fits easily in 64 bits.
    return AsLargeInt() * 10000;
}

void TIntegerField::SetAsCurrency(int64_t value) {
    SetAsLargeInt(Variant::FromCurrency(value).AsInt64());
}

Variant TIntegerField::AsVariant() const {
    int64_t value = 0;
    if (!ReadValue(value)) {
        return Variant::Null();
    }
    // Keeps the variant type as narrow as the field, so an untyped TParam given this value gets
    // ftSmallint or ftWord back through VarTypeToDataType.
    switch (DataType()) {
        case TFieldType::ftSmallint:
            return Variant::FromSmallint(int16_t(value));
        case TFieldType::ftWord:
            return Variant::FromWord(uint16_t(value));
        default:
            return Variant(int32_t(value));
    }
}

void TIntegerField::SetAsVariant(const Variant& value) {
    // SetClearOrText returns true when it has dealt with the value itself; only the remaining
    // values are converted as numbers.
    if (!SetClearOrText(value)) {
        SetAsLargeInt(value.AsInt64());
    }
}

std::u16string TIntegerField::GetDisplayText() const {
    return DisplayFormat().empty() ? AsString() : FormatFloat(DisplayFormat(), AsFloat());
}

// ---------------------------------------------------------------------------------------------
std::u16string TLargeintField::AsString() const {
    return IsNull() ? std::u16string() : IntToStr(AsLargeInt());
}

void TLargeintField::SetAsString(std::u16string_view value) {
    if (IsBlank(value)) {
        Clear();
        return;
    }
    SetAsLargeInt(TextToInt64(value, *this));
}

int32_t TLargeintField::AsInteger() const {
    const int64_t value = AsLargeInt();
    // Checked before the cast, which would otherwise silently drop the upper 32 bits.
    if (value < INT32_MIN || value > INT32_MAX) {
        RangeError(IntToStr(value), *this, IntToStr(INT32_MIN), IntToStr(INT32_MAX));
    }
    return int32_t(value);
}

void TLargeintField::SetAsInteger(int32_t value) {
    SetAsLargeInt(value);
}

int64_t TLargeintField::AsLargeInt() const {
    TFieldBuffer buffer;
    return ReadBuffer(buffer) ? Load<int64_t>(buffer) : 0;
}

// Every int64_t is accepted; this class has no MinValue or MaxValue.
void TLargeintField::SetAsLargeInt(int64_t value) {
    Store(*this, value);
}

double TLargeintField::AsFloat() const {
    return double(AsLargeInt());
}

void TLargeintField::SetAsFloat(double value) {
    SetAsLargeInt(Variant(value).AsInt64());
}

int64_t TLargeintField::AsCurrency() const {
    // Goes through Variant instead of multiplying as TIntegerField does, because a 64-bit value
    // times 10000 can exceed int64_t: 10^15 would already need 10^19.
    return Variant(AsLargeInt()).AsCurrency();
}

void TLargeintField::SetAsCurrency(int64_t value) {
    SetAsLargeInt(Variant::FromCurrency(value).AsInt64());
}

Variant TLargeintField::AsVariant() const {
    TFieldBuffer buffer;
    // Reads the buffer directly, since AsLargeInt returns 0 for null as well as for a stored 0.
    return ReadBuffer(buffer) ? Variant(Load<int64_t>(buffer)) : Variant::Null();
}

void TLargeintField::SetAsVariant(const Variant& value) {
    if (!SetClearOrText(value)) {
        SetAsLargeInt(value.AsInt64());
    }
}

std::u16string TLargeintField::GetDisplayText() const {
    return DisplayFormat().empty() ? AsString() : FormatFloat(DisplayFormat(), AsFloat());
}

// ---------------------------------------------------------------------------------------------
TFloatField::TFloatField(TFieldType dataType)
    : TNumericField(dataType), FCurrency(dataType == TFieldType::ftCurrency) {}

std::u16string TFloatField::AsString() const {
    return IsNull() ? std::u16string() : FloatToStr(AsFloat());
}

void TFloatField::SetAsString(std::u16string_view value) {
    if (IsBlank(value)) {
        Clear();
        return;
    }
    SetAsFloat(TextToFloat(value, *this));
}

int32_t TFloatField::AsInteger() const {
    return Variant(AsFloat()).AsInteger();
}

void TFloatField::SetAsInteger(int32_t value) {
    SetAsFloat(value);
}

int64_t TFloatField::AsLargeInt() const {
    return Variant(AsFloat()).AsInt64();
}

void TFloatField::SetAsLargeInt(int64_t value) {
    // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 is stored as
    // 9007199254740992.
    SetAsFloat(double(value));
}

double TFloatField::AsFloat() const {
    TFieldBuffer buffer;
    return ReadBuffer(buffer) ? Load<double>(buffer) : 0.0;
}

void TFloatField::SetAsFloat(double value) {
    // As with integers, one non-zero limit switches on both, and the limits themselves are
    // allowed. With MinValue -1.5 and MaxValue 0, the value 0 passes and 0.1 raises.
    if ((FMinValue != 0 || FMaxValue != 0) && (value < FMinValue || value > FMaxValue)) {
        RangeError(FloatToStr(value), *this, FloatToStr(FMinValue), FloatToStr(FMaxValue));
    }
    Store(*this, value);
}

int64_t TFloatField::AsCurrency() const {
    return Variant(AsFloat()).AsCurrency();
}

void TFloatField::SetAsCurrency(int64_t value) {
    // Undoes the currency scale: 123400 becomes 12.34, or rather the nearest double to it.
    SetAsFloat(double(value) / 10000.0);
}

Variant TFloatField::AsVariant() const {
    TFieldBuffer buffer;
    return ReadBuffer(buffer) ? Variant(Load<double>(buffer)) : Variant::Null();
}

void TFloatField::SetAsVariant(const Variant& value) {
    if (!SetClearOrText(value)) {
        SetAsFloat(value.AsFloat());
    }
}

std::u16string TFloatField::GetDisplayText() const {
    if (!DisplayFormat().empty()) {
        return FormatFloat(DisplayFormat(), AsFloat());
    }
    return AsString();
}

// ---------------------------------------------------------------------------------------------
TBCDField::TBCDField() : TNumericField(TFieldType::ftBCD) {
    // Four decimals by default, the same number a currency value carries.
    FSize = 4;
}

void TBCDField::SetSize(int size) {
    // The check comes before the assignment, so a refused size leaves the old one in place.
    if (size < 0 || size > 32) {
        DatabaseError(dbtext::SInvalidFieldSize);
    }
    FSize = size;
}

TBcd TBCDField::AsBCD() const {
    TFieldBuffer buffer;
    if (!ReadBuffer(buffer)) {
        // Null gives a default record, so callers that must tell it from a real value test IsNull
        // first.
        return TBcd{};
    }
    return TBcd::ReadFrom(
        std::span<const std::byte, TBcd::kEncodedSize>(buffer.data(), TBcd::kEncodedSize));
}

void TBCDField::SetAsBCD(const TBcd& value) {
    TBcd normalized;
    // Fits the value to Precision digits with Size decimals. When that fails, the error shows the
    // symmetric range from BcdLimit, such as -9999.99 to 9999.99 for precision 6 and size 2.
    if (!NormalizeBcd(value, normalized, FPrecision, FSize)) {
        const std::u16string limit = BcdLimit(FPrecision, FSize);
        RangeError(BcdToStr(value), *this, u"-" + limit, limit);
    }
    std::byte buffer[TBcd::kEncodedSize];
    normalized.WriteTo(buffer);
    SetData(buffer);
}

// Text goes through the BCD record itself, so values beyond the currency range keep their
// digits.
std::u16string TBCDField::AsString() const {
    if (IsNull()) {
        return std::u16string();
    }
    return BcdToStr(AsBCD(), CurrentFormatSettingsSnapshot()->DecimalSeparator);
}

void TBCDField::SetAsString(std::u16string_view value) {
    if (IsBlank(value)) {
        Clear();
        return;
    }
    TBcd bcd;
    // Parses straight into BCD with the current decimal separator, never through double or
    // currency, so long numbers keep their digits up to SetAsBCD.
    if (!TryStrToBcd(value, bcd, CurrentFormatSettingsSnapshot()->DecimalSeparator)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidFloatValue, {value, DisplayName()}));
    }
    SetAsBCD(bcd);
}

int32_t TBCDField::AsInteger() const {
    // Integer reads pass through currency, so a value beyond roughly 922 trillion raises
    // EConvertError in AsCurrency before any integer conversion.
    return Variant::FromCurrency(AsCurrency()).AsInteger();
}

void TBCDField::SetAsInteger(int32_t value) {
    // Widened before multiplying: 300000 * 10000 is 3000000000, which would overflow 32 bits.
    SetAsCurrency(int64_t(value) * 10000);
}

int64_t TBCDField::AsLargeInt() const {
    return Variant::FromCurrency(AsCurrency()).AsInt64();
}

void TBCDField::SetAsLargeInt(int64_t value) {
    SetAsCurrency(Variant(value).AsCurrency());
}

double TBCDField::AsFloat() const {
    // Converts the record directly, so values outside the currency range can still be read as
    // double.
    return IsNull() ? 0.0 : BcdToDouble(AsBCD());
}

void TBCDField::SetAsFloat(double value) {
    SetAsBCD(DoubleToBcd(value));
}

int64_t TBCDField::AsCurrency() const {
    if (IsNull()) {
        return 0;
    }
    int64_t currency = 0;
    // Currency is a 64-bit integer with four implied decimals, far narrower than a 32-digit BCD
    // value, so a value that does not fit raises instead of returning a wrong amount.
    if (!BCDToCurr(AsBCD(), currency)) {
        throw EConvertError(
            FormatMessage(dbtext::SInvalidFloatValue, {BcdToStr(AsBCD()), DisplayName()}));
    }
    return currency;
}

void TBCDField::SetAsCurrency(int64_t value) {
    TBcd bcd;
    // Converts and fits to Precision and Size in one step, then writes the record itself without
    // going through SetAsBCD; a change to the range rule has to be made in both.
    if (!CurrToBCD(value, bcd, FPrecision, FSize)) {
        const std::u16string limit = BcdLimit(FPrecision, FSize);
        RangeError(CurrToStr(value), *this, u"-" + limit, limit);
    }
    std::byte buffer[TBcd::kEncodedSize];
    bcd.WriteTo(buffer);
    SetData(buffer);
}

Variant TBCDField::AsVariant() const {
    if (IsNull()) {
        return Variant::Null();
    }
    // The variant holds a currency, so it carries four decimals at most, and values outside that
    // range raise from AsCurrency. Use AsBCD or AsString for the full digits.
    return Variant::FromCurrency(AsCurrency());
}

void TBCDField::SetAsVariant(const Variant& value) {
    if (!SetClearOrText(value)) {
        SetAsCurrency(value.AsCurrency());
    }
}

std::u16string TBCDField::GetDisplayText() const {
    // With a DisplayFormat the text is built from the currency value and shares its range; without
    // one, AsString shows all stored digits.
    return DisplayFormat().empty() ? AsString() : FormatCurr(DisplayFormat(), AsCurrency());
}

}  // namespace platform
