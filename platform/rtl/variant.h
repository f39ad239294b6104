#pragma once
// The platform's Variant: one value of a dynamic type, the form in which the data-set layer,
// parameters and the components pass field and parameter values. It holds Empty (Unassigned),
// Null, signed and unsigned integers of 8 to 64 bits, single and double floats, currency
// (int64_t ten-thousandths), date-time (double days since 1899-12-30, the time of day as the
// fraction), Boolean, UTF-16 text, 8-bit text in code page 1252, a byte array, or an array of
// variants (`VarArrayOf`).
//
// Each value answers its type code (`VarType`, the platform's numbering, which the Parts map to
// field types) and converts to the other forms through the As... accessors. A conversion that
// cannot be done (Null to a number, a text that is not a number, a byte array to a number, a
// value out of the target's range) raises `platform::EConvertError`. Empty converts to 0, false
// and the empty text; Null converts to nothing (use `VarToStr` for "Null as empty text").
//
// Conversions between numbers and text use the process-wide format settings of platform/rtl
// (decimal separator, date and time formats). Values are plain copyable data: thread-compatible.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// Type codes of the platform's variants (stored and compared by value: keep the numbers).
constexpr uint16_t varEmpty = 0x0000;
constexpr uint16_t varNull = 0x0001;
constexpr uint16_t varSmallint = 0x0002;
constexpr uint16_t varInteger = 0x0003;
constexpr uint16_t varSingle = 0x0004;
constexpr uint16_t varDouble = 0x0005;
constexpr uint16_t varCurrency = 0x0006;
constexpr uint16_t varDate = 0x0007;
constexpr uint16_t varOleStr = 0x0008;
constexpr uint16_t varBoolean = 0x000B;
constexpr uint16_t varVariant = 0x000C;
constexpr uint16_t varShortInt = 0x0010;
constexpr uint16_t varByte = 0x0011;
constexpr uint16_t varWord = 0x0012;
constexpr uint16_t varLongWord = 0x0013;
constexpr uint16_t varInt64 = 0x0014;
constexpr uint16_t varUInt64 = 0x0015;
constexpr uint16_t varString = 0x0100;
constexpr uint16_t varUString = 0x0102;
constexpr uint16_t varTypeMask = 0x0FFF;
constexpr uint16_t varArray = 0x2000;

class Variant {
public:
    // Empty (Unassigned).
    Variant() = default;
    Variant(bool value) : FValue(value) {}
    Variant(int32_t value) : FValue(value) {}
    Variant(int64_t value) : FValue(value) {}
    Variant(double value) : FValue(value) {}
    Variant(std::u16string value) : FValue(std::move(value)) {}
    Variant(std::u16string_view value) : FValue(std::u16string(value)) {}
    Variant(const char16_t* value) : FValue(std::u16string(value)) {}
    // Narrow literals would silently become Boolean: refused at compile time.
    Variant(const char*) = delete;

    static Variant Null();
    static Variant FromShortInt(int8_t value);
    static Variant FromByte(uint8_t value);
    static Variant FromSmallint(int16_t value);
    static Variant FromWord(uint16_t value);
    static Variant FromLongWord(uint32_t value);
    static Variant FromUInt64(uint64_t value);
    static Variant FromSingle(float value);
    // Currency in ten-thousandths (1.5 = 15000).
    static Variant FromCurrency(int64_t tenThousandths);
    // Date-time: days since 1899-12-30 with the time of day as the fraction.
    static Variant FromDateTime(double dateTime);
    // A byte array (VarType varArray | varByte).
    static Variant FromBytes(std::vector<uint8_t> bytes);
    // 8-bit text in the system's ANSI code page (1252), VarType varString: the form in which
    // 8-bit engines pass memo and BLOB texts. As UTF-16 text it is converted from 1252.
    static Variant FromAnsiString(std::string bytes);
    // An array of variants (VarType varArray | varVariant).
    static Variant ArrayOf(std::vector<Variant> elements);

    uint16_t VarType() const;
    bool IsEmpty() const { return FValue.index() == 0; }
    bool IsNull() const;
    // Empty or Null.
    bool IsClear() const { return IsEmpty() || IsNull(); }
    bool IsArray() const { return (VarType() & varArray) != 0; }
    bool IsText() const;
    bool IsOrdinal() const;  // integers of any width and Boolean
    bool IsFloat() const;    // single, double
    bool IsNumeric() const;  // integers, floats, currency

    // The UTF-16 text held (VarType varUString) in place, without a copy: true and text set
    // for such a value, false (text untouched) for every other. The view lives while the
    // variant is unchanged.
    bool UnicodeTextView(std::u16string_view& text) const {
        const std::u16string* held = std::get_if<std::u16string>(&FValue);
        if (held == nullptr) {
            return false;
        }
        text = *held;
        return true;
    }

    // Conversions; all raise EConvertError as described above.
    std::u16string AsString() const;
    bool AsBoolean() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsFloat() const;
    int64_t AsCurrency() const;
    double AsDateTime() const;
    // The bytes of a byte array or of an 8-bit text; other values raise.
    std::vector<uint8_t> AsBytes() const;
    // The value as 8-bit text in code page 1252 (characters it lacks become "?").
    std::string AsAnsiString() const;
    // The value converted to the variant type `varType` (one of the simple codes above,
    // varUString for text); Empty and Null stay as they are.
    Variant AsType(uint16_t varType) const;

    // Arrays of variants: element count and access (raises EConvertError when not an array
    // of variants; the index is checked).
    int ArrayCount() const;
    const Variant& Element(int index) const;
    const std::vector<Variant>& Elements() const;

    // Same type and same value (arrays element by element).
    friend bool operator==(const Variant& a, const Variant& b);

private:
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    struct CurrencyValue {
        int64_t value;
        bool operator==(const CurrencyValue&) const = default;
    };
    struct DateValue {
        double value;
        bool operator==(const DateValue&) const = default;
    };
    struct AnsiText {
        std::string bytes;
        bool operator==(const AnsiText&) const = default;
    };
    struct Bytes {
        std::vector<uint8_t> bytes;
        bool operator==(const Bytes&) const = default;
    };
    struct Array {
        std::vector<Variant> elements;
        bool operator==(const Array& other) const;
    };
    using Value = std::variant<std::monostate, NullTag, bool, int8_t, uint8_t, int16_t, uint16_t,
                               int32_t, uint32_t, int64_t, uint64_t, float, double, CurrencyValue,
                               DateValue, std::u16string, AnsiText, Bytes, Array>;

    template <typename T>
    static Variant Make(T value) {
        Variant v;
        v.FValue = std::move(value);
        return v;
    }
    [[noreturn]] void RaiseCannotConvert(uint16_t target) const;

    Value FValue;
};

// An array of variants, as Locate and Lookup take several key values.
inline Variant VarArrayOf(std::vector<Variant> elements) {
    return Variant::ArrayOf(std::move(elements));
}
// The text of a value, with Null (and Empty) as the empty text.
std::u16string VarToStr(const Variant& value);
// The name of a type code ("Integer", "UnicodeString", "Array Byte", ...).
std::u16string VarTypeName(uint16_t varType);

}  // namespace platform
