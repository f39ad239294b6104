/*
 * Converts a value of varying type to the type a caller asks for. FValue holds one alternative at
 * a time; the accessors choose a branch by its type, and AsType combines an accessor, a range
 * check where needed and a factory to build a new variant. Narrow integers go through AsInt64, and
 * 8-bit text is decoded to UTF-16 before it is parsed. Failures throw EConvertError, either for
 * overflow or with the names of both types. Text for floats, currency and dates is read and
 * written without explicit settings, so it follows the current format settings.
 */
#include "platform/rtl/variant.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/base/exception.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"
#include "platform/text/code_page.h"
#include "platform/text/unicode.h"

// Conversion rules, one place for all accessors:
//  - integers and floats convert among themselves; floats and currency round half to even when
//    an integer is wanted; every result is range-checked ("Variant overflow").
//  - Boolean is -1 (true) or 0 as a number; a number is true when it is not 0.
//  - text converts to a number when it is one (blanks around it allowed); to Boolean when it is
//    "True" or "False" in any letter case, or a number.
//  - Null converts to nothing; Empty to 0, false and "".

namespace platform {
namespace {

using text::U16;

[[noreturn]] void RaiseOverflow() {
    throw EConvertError(std::u16string(u"Variant overflow"));
}

// Compares in long double so that one template serves signed and unsigned targets. It needs a long
// double that holds an int64 exactly; with 53 bits the upper limit would round up to 2^63. A NaN
// fails both comparisons and counts as out of range.
template <typename T>
bool InRange(long double v) {
    return v >= static_cast<long double>(std::numeric_limits<T>::min()) &&
           v <= static_cast<long double>(std::numeric_limits<T>::max());
}

int64_t RoundToInt64(double v) {
    const double r = std::nearbyint(v);  // round half to even (default rounding mode)
    // The check must come before the cast, because converting a double outside the int64 range is
    // undefined. -2^63 is a valid int64, hence < for the lower limit; 2^63 is one too many, hence
    // >= for the upper. INT64_MAX itself has no exact double, so it cannot serve as the limit. NaN
    // and infinity are caught by isfinite.
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0) {
        RaiseOverflow();
    }
    return static_cast<int64_t>(r);
}

int64_t RoundCurrency(int64_t tenThousandths) {
    // Half to even on the ten-thousandths.
    int64_t q = tenThousandths / 10000;
    const int64_t r = tenThousandths % 10000;
    // Division cuts towards zero and leaves r with the sign of the amount, so both signs need a
    // branch. 25000 gives q = 2 and r = 5000, a tie with q even, and stays 2. -35000 gives q = -3
    // and r = -5000, a tie with q odd, and becomes -4.
    if (r > 5000 || (r == 5000 && (q & 1) != 0)) {
        ++q;
    } else if (r < -5000 || (r == -5000 && (q & 1) != 0)) {
        --q;
    }
    return q;
}

// Strips spaces and control characters, everything up to U+0020, from both ends; a no-break space
// (U+00A0) is kept. The result is a copy, and text of blanks alone becomes empty.
std::u16string Trimmed(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && s[b] <= u' ') {
        ++b;
    }
    while (e > b && s[e - 1] <= u' ') {
        --e;
    }
    return std::u16string(s.substr(b, e - b));
}

// Integer text through the platform's reader (blanks around it allowed).
bool TryTextToInt64(std::u16string_view s, int64_t& out) {
    return TryStrToInt64(Trimmed(s), out);
}

// Folds a to z alone, which is enough for the words True and False; other characters must match
// exactly. The length check first keeps b[i] in range.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'a' && x <= u'z') {
            x = char16_t(x - 32);
        }
        if (y >= u'a' && y <= u'z') {
            y = char16_t(y - 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

constexpr int kAnsiCodePage = text::kCodePageWestern;

}  // namespace

// Elements are compared with the variant's own equality, so their types must match too and nested
// arrays are compared in depth.
bool Variant::Array::operator==(const Array& other) const {
    return elements == other.elements;
}

Variant Variant::Null() {
    return Make(NullTag{});
}
// The C++ type passed on selects the alternative and with it the type code. Byte 200 passed as
// int32_t would report varInteger instead of varByte.
Variant Variant::FromShortInt(int8_t value) {
    return Make(value);
}
Variant Variant::FromByte(uint8_t value) {
    return Make(value);
}
Variant Variant::FromSmallint(int16_t value) {
    return Make(value);
}
Variant Variant::FromWord(uint16_t value) {
    return Make(value);
}
Variant Variant::FromLongWord(uint32_t value) {
    return Make(value);
}
Variant Variant::FromUInt64(uint64_t value) {
    return Make(value);
}
Variant Variant::FromSingle(float value) {
    return Make(value);
}
// The wrapper keeps an amount apart from a plain int64_t: 15000 here means 1.5, not fifteen
// thousand.
Variant Variant::FromCurrency(int64_t tenThousandths) {
    return Make(CurrencyValue{tenThousandths});
}
Variant Variant::FromDateTime(double dateTime) {
    return Make(DateValue{dateTime});
}
Variant Variant::FromBytes(std::vector<uint8_t> bytes) {
    return Make(Bytes{std::move(bytes)});
}
Variant Variant::FromAnsiString(std::string bytes) {
    return Make(AnsiText{std::move(bytes)});
}
Variant Variant::ArrayOf(std::vector<Variant> elements) {
    return Make(Array{std::move(elements)});
}

uint16_t Variant::VarType() const {
    // Indexed by the position of the held alternative, so the entries must stand in the order of
    // the alternatives in Value.
    static constexpr uint16_t kCodes[] = {varEmpty,
                                          varNull,
                                          varBoolean,
                                          varShortInt,
                                          varByte,
                                          varSmallint,
                                          varWord,
                                          varInteger,
                                          varLongWord,
                                          varInt64,
                                          varUInt64,
                                          varSingle,
                                          varDouble,
                                          varCurrency,
                                          varDate,
                                          varUString,
                                          varString,
                                          uint16_t(varArray | varByte),
                                          uint16_t(varArray | varVariant)};
    // This catches a missing or extra entry but not two swapped ones, so a new alternative needs
    // its code at the matching position.
    static_assert(std::size(kCodes) == std::variant_size_v<Value>);
    return kCodes[FValue.index()];
}

[[gnu::hot]] bool Variant::IsNull() const {
    return std::holds_alternative<NullTag>(FValue);
}

bool Variant::IsText() const {
    return std::holds_alternative<std::u16string>(FValue) ||
           std::holds_alternative<AnsiText>(FValue);
}

// Boolean counts as ordinal here, and IsNumeric takes it out again. Currency and dates are not
// ordinal, though currency is numeric.
bool Variant::IsOrdinal() const {
    switch (VarType()) {
        case varBoolean:
        case varShortInt:
        case varByte:
        case varSmallint:
        case varWord:
        case varInteger:
        case varLongWord:
        case varInt64:
        case varUInt64:
            return true;
        default:
            return false;
    }
}

bool Variant::IsFloat() const {
    return VarType() == varSingle || VarType() == varDouble;
}

bool Variant::IsNumeric() const {
    return (IsOrdinal() && VarType() != varBoolean) || IsFloat() || VarType() == varCurrency;
}

// The target is what the accessor passes, which may differ from what the caller asked: Null read
// by AsInteger fails in AsInt64 and names Int64.
void Variant::RaiseCannotConvert(uint16_t target) const {
    throw EConvertError(u"Could not convert variant of type (" + VarTypeName(VarType()) +
                        u") into type (" + VarTypeName(target) + u")");
}

int64_t Variant::AsInt64() const {
    // 8-bit text becomes a temporary UTF-16 variant that answers the same question, so the text
    // rules exist once. An error raised there names the source type as UnicodeString.
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return Variant(text::CodePageToUtf16(ansi->bytes, kAnsiCodePage,
                                             text::ConversionMode::Replacing))
            .AsInt64();
    }
    return std::visit(
        [this](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            // bool and uint64_t must be tested before the general integer branch, since both are
            // integral types: true would otherwise give 1, and a large unsigned value would turn
            // negative.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? -1 : 0;
            } else if constexpr (std::is_same_v<T, uint64_t>) {
                if (v > uint64_t(INT64_MAX)) {
                    RaiseOverflow();
                }
                return int64_t(v);
            } else if constexpr (std::is_integral_v<T>) {
                return int64_t(v);
            } else if constexpr (std::is_floating_point_v<T>) {
                return RoundToInt64(double(v));
            } else if constexpr (std::is_same_v<T, CurrencyValue>) {
                return RoundCurrency(v.value);
            } else if constexpr (std::is_same_v<T, DateValue>) {
                return RoundToInt64(v.value);
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                int64_t n = 0;
                // Integer text is tried first because a double cannot hold every integer above
                // 2^53. Other text goes through AsFloat: with a decimal comma, "2,5" reads as 2.5
                // and rounds to 2. Digits beyond the int64 range also take that way and end in an
                // overflow.
                if (TryTextToInt64(v, n)) {
                    return n;
                }
                return RoundToInt64(Variant(v).AsFloat());
            } else {
                RaiseCannotConvert(varInt64);
            }
        },
        FValue);
}

[[gnu::hot]] int32_t Variant::AsInteger() const {
    // The common case, a 32-bit integer, is its own answer.
    if (const int32_t* held = std::get_if<int32_t>(&FValue)) {
        return *held;
    }
    const int64_t n = AsInt64();
    if (!InRange<int32_t>(static_cast<long double>(n))) {
        RaiseOverflow();
    }
    return int32_t(n);
}

double Variant::AsFloat() const {
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return Variant(text::CodePageToUtf16(ansi->bytes, kAnsiCodePage,
                                             text::ConversionMode::Replacing))
            .AsFloat();
    }
    return std::visit(
        [this](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0.0;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? -1.0 : 0.0;
            } else if constexpr (std::is_arithmetic_v<T>) {
                return double(v);
            } else if constexpr (std::is_same_v<T, CurrencyValue>) {
                return double(v.value) / 10000.0;
            } else if constexpr (std::is_same_v<T, DateValue>) {
                return v.value;
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                double d = 0;
                // The decimal separator comes from the current settings: when it is a comma, "1.5"
                // is refused.
                if (!TryStrToFloat(Trimmed(v), d)) {
                    RaiseCannotConvert(varDouble);
                }
                return d;
            } else {
                RaiseCannotConvert(varDouble);
            }
        },
        FValue);
}

int64_t Variant::AsCurrency() const {
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return Variant(text::CodePageToUtf16(ansi->bytes, kAnsiCodePage,
                                             text::ConversionMode::Replacing))
            .AsCurrency();
    }
    return std::visit(
        [this](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? -10000 : 0;
            } else if constexpr (std::is_integral_v<T>) {
                // The product is checked in long double first, because overflow in a signed 64-bit
                // multiplication is undefined. The largest whole amount that passes is
                // 922337203685477.
                const long double scaled = static_cast<long double>(v) * 10000.0L;
                if (!InRange<int64_t>(scaled)) {
                    RaiseOverflow();
                }
                return int64_t(v) * 10000;
            } else if constexpr (std::is_floating_point_v<T>) {
                return RoundToInt64(double(v) * 10000.0);
            } else if constexpr (std::is_same_v<T, CurrencyValue>) {
                return v.value;
            } else if constexpr (std::is_same_v<T, DateValue>) {
                return RoundToInt64(v.value * 10000.0);
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                int64_t c = 0;
                // Read straight into ten-thousandths, not by way of AsFloat, so that
                // 922337203685477.5807 keeps its last digit.
                if (!TryStrToCurr(Trimmed(v), c)) {
                    RaiseCannotConvert(varCurrency);
                }
                return c;
            } else {
                RaiseCannotConvert(varCurrency);
            }
        },
        FValue);
}

double Variant::AsDateTime() const {
    // AsString covers both kinds of text, so no separate branch for 8-bit text is needed, and an
    // error raised here keeps the original type's name.
    if (IsText()) {
        double d = 0;
        if (!TryStrToDateTime(Trimmed(AsString()), d)) {
            RaiseCannotConvert(varDate);
        }
        return d;
    }
    // Refused here so that the message names Date; AsFloat would name Double.
    if (IsNull() || IsArray()) {
        RaiseCannotConvert(varDate);
    }
    return AsFloat();
}

bool Variant::AsBoolean() const {
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return Variant(text::CodePageToUtf16(ansi->bytes, kAnsiCodePage,
                                             text::ConversionMode::Replacing))
            .AsBoolean();
    }
    return std::visit(
        [this](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return false;
            } else if constexpr (std::is_arithmetic_v<T>) {
                return v != 0;
            } else if constexpr (std::is_same_v<T, CurrencyValue>) {
                return v.value != 0;
            } else if constexpr (std::is_same_v<T, DateValue>) {
                return v.value != 0;
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                const std::u16string t = Trimmed(v);
                if (EqualsIgnoringAsciiCase(t, u"True")) {
                    return true;
                }
                if (EqualsIgnoringAsciiCase(t, u"False")) {
                    return false;
                }
                int64_t n = 0;
                if (TryTextToInt64(t, n)) {
                    return n != 0;
                }
                RaiseCannotConvert(varBoolean);
            } else {
                RaiseCannotConvert(varBoolean);
            }
        },
        FValue);
}

std::u16string Variant::AsString() const {
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return text::CodePageToUtf16(ansi->bytes, kAnsiCodePage, text::ConversionMode::Replacing);
    }
    return std::visit(
        [this](const auto& v) -> std::u16string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::u16string();
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? u"True" : u"False";
            } else if constexpr (std::is_integral_v<T>) {
                // Going through int64_t would turn values above INT64_MAX negative: UINT64_MAX
                // would print as -1.
                if constexpr (std::is_same_v<T, uint64_t>) {
                    return U16(std::to_string(v));
                } else {
                    return IntToStr(int64_t(v));
                }
            } else if constexpr (std::is_same_v<T, std::u16string>) {
                return v;
            } else if constexpr (std::is_floating_point_v<T>) {
                // A single is widened first, so its rounding shows in the 15 digits: 0.1f prints
                // as 0.100000001490116.
                return FloatToStr(double(v));
            } else if constexpr (std::is_same_v<T, CurrencyValue>) {
                return CurrToStr(v.value);
            } else if constexpr (std::is_same_v<T, DateValue>) {
                return DateTimeToStr(v.value);
            } else {
                RaiseCannotConvert(varUString);
            }
        },
        FValue);
}

std::vector<uint8_t> Variant::AsBytes() const {
    if (const Bytes* b = std::get_if<Bytes>(&FValue)) {
        return b->bytes;
    }
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return std::vector<uint8_t>(ansi->bytes.begin(), ansi->bytes.end());
    }
    RaiseCannotConvert(uint16_t(varArray | varByte));
}

std::string Variant::AsAnsiString() const {
    // Stored bytes are returned as they are, so a byte is not lost to a replacement on a trip
    // through UTF-16.
    if (const AnsiText* ansi = std::get_if<AnsiText>(&FValue)) {
        return ansi->bytes;
    }
    return text::Utf16ToCodePage(AsString(), kAnsiCodePage, text::ConversionMode::Replacing);
}

Variant Variant::AsType(uint16_t varType) const {
    // Empty and Null are returned unchanged whatever type is asked for, so the result need not
    // have that type.
    if (IsClear() || VarType() == varType) {
        return *this;
    }
    switch (varType) {
        case varShortInt: {
            // The narrow integer cases share one pattern: convert to 64 bits, with rounding for
            // fractions, then check the range before the cast. 300 asked as varByte exceeds 255
            // and raises instead of wrapping to 44.
            const int64_t n = AsInt64();
            if (!InRange<int8_t>(static_cast<long double>(n))) {
                RaiseOverflow();
            }
            return FromShortInt(int8_t(n));
        }
        case varByte: {
            const int64_t n = AsInt64();
            if (!InRange<uint8_t>(static_cast<long double>(n))) {
                RaiseOverflow();
            }
            return FromByte(uint8_t(n));
        }
        case varSmallint: {
            const int64_t n = AsInt64();
            if (!InRange<int16_t>(static_cast<long double>(n))) {
                RaiseOverflow();
            }
            return FromSmallint(int16_t(n));
        }
        case varWord: {
            const int64_t n = AsInt64();
            if (!InRange<uint16_t>(static_cast<long double>(n))) {
                RaiseOverflow();
            }
            return FromWord(uint16_t(n));
        }
        case varInteger:
            return Variant(AsInteger());
        case varLongWord: {
            const int64_t n = AsInt64();
            if (!InRange<uint32_t>(static_cast<long double>(n))) {
                RaiseOverflow();
            }
            return FromLongWord(uint32_t(n));
        }
        case varInt64:
            return Variant(AsInt64());
        case varUInt64: {
            if (const uint64_t* u = std::get_if<uint64_t>(&FValue)) {
                return FromUInt64(*u);
            }
            const int64_t n = AsInt64();
            // AsInt64 has already refused values above INT64_MAX, so the sign is what remains to
            // check.
            if (n < 0) {
                RaiseOverflow();
            }
            return FromUInt64(uint64_t(n));
        }
        case varSingle: {
            const double d = AsFloat();
            // Infinity and NaN have a float form and pass. A finite value beyond the largest
            // float, such as 1e300, is stopped before a cast that would have no defined result.
            if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())) {
                RaiseOverflow();
            }
            return FromSingle(float(d));
        }
        case varDouble:
            return Variant(AsFloat());
        case varCurrency:
            return FromCurrency(AsCurrency());
        case varDate:
            return FromDateTime(AsDateTime());
        case varBoolean:
            return Variant(AsBoolean());
        case varString:
            return FromAnsiString(AsAnsiString());
        // Both codes give UTF-16 text, and the result reports varUString in either case.
        case varOleStr:
        case varUString:
            return Variant(AsString());
        default:
            RaiseCannotConvert(varType);
    }
}

int Variant::ArrayCount() const {
    // Byte arrays also raise here: Elements accepts arrays of variants alone.
    return int(Elements().size());
}

// The reference points into this variant's own storage and must not be used after the variant is
// changed or destroyed.
const Variant& Variant::Element(int index) const {
    const std::vector<Variant>& elements = Elements();
    if (index < 0 || std::size_t(index) >= elements.size()) {
        throw EConvertError(std::u16string(u"Variant or safe array index out of bounds"));
    }
    return elements[std::size_t(index)];
}

const std::vector<Variant>& Variant::Elements() const {
    if (const Array* a = std::get_if<Array>(&FValue)) {
        return a->elements;
    }
    RaiseCannotConvert(uint16_t(varArray | varVariant));
}

bool operator==(const Variant& a, const Variant& b) {
    // Type and value must both match: the 32-bit 1 differs from the 64-bit 1, and Empty from Null.
    // A double NaN does not even equal itself.
    return a.FValue == b.FValue;
}

std::u16string VarToStr(const Variant& value) {
    // Null alone is special; byte and variant arrays still raise in AsString.
    return value.IsNull() ? std::u16string() : value.AsString();
}

std::u16string VarTypeName(uint16_t varType) {
    // The array flag is masked off and the element type named: varArray | varByte gives Array
    // Byte. The mask has to clear the flag, or the call would repeat without end.
    if ((varType & varArray) != 0) {
        return u"Array " + VarTypeName(uint16_t(varType & varTypeMask));
    }
    switch (varType) {
        case varEmpty:
            return u"Empty";
        case varNull:
            return u"Null";
        case varSmallint:
            return u"Smallint";
        case varInteger:
            return u"Integer";
        case varSingle:
            return u"Single";
        case varDouble:
            return u"Double";
        case varCurrency:
            return u"Currency";
        case varDate:
            return u"Date";
        case varOleStr:
            return u"OleStr";
        case varBoolean:
            return u"Boolean";
        case varVariant:
            return u"Variant";
        case varShortInt:
            return u"ShortInt";
        case varByte:
            return u"Byte";
        case varWord:
            return u"Word";
        case varLongWord:
            return u"LongWord";
        case varInt64:
            return u"Int64";
        case varUInt64:
            return u"UInt64";
        case varString:
            return u"String";
        case varUString:
            return u"UnicodeString";
        default:
            // An unknown code gets a name too, because RaiseCannotConvert builds its message from
            // this text for whatever target it is given.
            return u"Unknown";
    }
}

}  // namespace platform
