#pragma once
// `TWDBValue`: the engine's typed SQL datum, one value of a data type of wdb_data_type.h or
// NULL. The base fixes the description (character set, data type, sub-kind, scale, collation
// and the 8-bit code page that follows the collation) and every conversion, comparison and
// stream form; descendants store the datum and reach it through the "native" accessors:
// `TWDBContainedValue` in memory of its own, `TWDBReferenceValue` through another value
// (wdb_contained_value.h), row values in a row buffer, index keys in a key buffer. Values are
// used by the SQL evaluator, parameters, variables, columns, keys, filters and the data-set
// components.
//
// Encodings of the datum (natives): Boolean, SmallInt int16, Integer/Date/Time/year-month
// interval int32, BigInt/Timestamp/day-time interval int64, Float double, Decimal int64 of
// ten-thousandths; dates, times and intervals as wdb_date_time.h. Texts ("text" below means a
// Char value or a CLOB, a BLOB of sub-kind 150) are UTF-16 in a Unicode value and 8-bit in the
// value's CodePage in an ANSI value. BYTE(n) means a Byte value of sub-kind 130 (fixed) whose
// length is n; its bytes are read and written as the little-endian native datum of the wanted
// type.
//
// Rules:
//  1. A native accessor is only called for the type it belongs to; it neither converts nor
//     checks the NULL flag. The GetAs/SetAs routines convert and check.
//  2. Every SetAs routine first clears the NULL flag, then stores. A NULL value's datum is the
//     type's zero (SetNull(true) clears it first).
//  3. Every failure is EWDBException 1011 "An error occurred with the value %s (%s)", raised
//     through the three virtual raisers so that descendants (parameters, columns) name
//     themselves: getters report the source's text and name the source's type, setters report
//     the value being stored and name the target's type.
//
// Compare: NULL sorts first; equal types compare their natives (texts under a collation,
// bytes unsigned with the longer array greater on an equal prefix); different types are
// compared by this value's type, converting the other.
//
// Stream form (SaveToStream / LoadFromStream on a TWDBMemoryStream; all little-endian):
//   FIELD    SIZE   MEANING
//   IsNull   1      1 = NULL; nothing follows
//   datum    ...    Char: 4-byte count + characters (UTF-16 or 8-bit by the stream's
//                   character set, converted with CodePage); Byte: 4-byte count + bytes;
//                   BLOB/CLOB: 4-byte byte size + raw bytes; Boolean 1; SmallInt 2;
//                   Integer/Date/Time/year-month 4; BigInt/Timestamp/day-time 8; Float 8;
//                   Decimal 8 (rounded to Scale on load); type 0: nothing
// A BLOB size that is negative or larger than the bytes left raises the conversion error.
//
// One owner thread; a value is never shared between threads without the owner's lock.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_data_type.h"

namespace platform {
class Variant;
}

namespace wrendb {

class TWDBMemoryStream;
class TWDBStream;

// The reasons of the value errors (filled into "An error occurred with the %s %s (%s)").
namespace texts {
constexpr std::u16string_view kValueKind = u"value";
constexpr std::u16string_view kTruncationWithValue = u"The value %s would result in truncation";
constexpr std::u16string_view kTruncation = u"The value would result in truncation";
constexpr std::u16string_view kRangeWithValue =
    u"The value %s is out of the range of permissible values for the %s type";
constexpr std::u16string_view kRange =
    u"The value is out of the range of permissible values for the %s type";
constexpr std::u16string_view kConversionWithValue =
    u"A conversion error occurred with the value %s";
constexpr std::u16string_view kConversion = u"A conversion error occurred with the value";
}  // namespace texts

// The sub-kind of the canonical interval texts: Year To Month, Day To MSecond.
constexpr int32_t kIntervalYearToMonthForm = kIntervalYearToMonth;
constexpr int32_t kIntervalDayToMSecondForm = 248;

class TWDBValue {
public:
    // All description fields 0 (type Unknown), charSet stored.
    explicit TWDBValue(int32_t charSet) noexcept : FCharSet(charSet) {}
    virtual ~TWDBValue() = default;
    TWDBValue(const TWDBValue&) = delete;
    TWDBValue& operator=(const TWDBValue&) = delete;

    // ---- Description ----
    int32_t CharSet() const noexcept { return FCharSet; }
    TWDBDataType DataType() const noexcept { return FDataType; }
    int32_t SubType() const noexcept { return FSubType; }
    int32_t Scale() const noexcept { return FScale; }
    int32_t Collation() const noexcept { return FCollation; }
    // The 8-bit code page of text conversions: the ANSI code page of the collation's locale
    // (0, the default ANSI code page, for a collation without locale).
    int32_t CodePage() const noexcept { return FCodePage; }

    virtual void SetDataType(TWDBDataType dataType) { FDataType = dataType; }
    virtual void SetSubType(int32_t subType) { FSubType = subType; }
    virtual void SetScale(int32_t scale) { FScale = scale; }
    // Stores the collation; CodePage follows its locale.
    virtual void SetCollation(int32_t collation);

    // ---- Errors (EWDBException 1011) ----
    [[noreturn]] virtual void RaiseTruncationError(std::u16string_view text, bool showText) const;
    [[noreturn]] virtual void RaiseRangeError(std::u16string_view text, bool showText) const;
    [[noreturn]] virtual void RaiseConversionError(std::u16string_view text, bool showText) const;

    // ---- NULL ----
    virtual bool IsNull() const = 0;
    virtual void SetNullFlag(bool flag) = 0;
    // Nothing when the flag is unchanged; setting NULL clears the datum first.
    void SetNull(bool flag);
    // The datum becomes the type's zero: empty text or bytes, false, 0.
    virtual void Clear();

    // ---- Storage (natives) ----
    virtual int32_t GetDataSize() const = 0;
    virtual void SetDataSize(int32_t size) = 0;
    virtual int32_t GetLength() const = 0;
    virtual void SetLength(int32_t length) = 0;
    // The stream holding a BLOB or CLOB; nullptr for other types. Owned by the value.
    virtual TWDBStream* GetStream() = 0;

    // Text as UTF-16 (GetNativeString = GetNativeUnicodeString) or 8-bit in CodePage.
    virtual std::u16string GetNativeString() const = 0;
    virtual std::string GetNativeAnsiString() const = 0;
    virtual std::u16string GetNativeUnicodeString() const = 0;
    // The stored characters in place and their count (8-bit units of an ANSI value, UTF-16
    // units of a Unicode value); valid until the value changes.
    virtual void GetAnsiCharData(const char*& data, int32_t& count) const = 0;
    virtual void GetWideCharData(const char16_t*& data, int32_t& count) const = 0;
    virtual std::vector<uint8_t> GetNativeBytes() const = 0;
    virtual void GetByteData(const uint8_t*& data, int32_t& count) const = 0;
    virtual bool GetNativeBoolean() const = 0;
    virtual int16_t GetNativeSmallInt() const = 0;
    virtual int32_t GetNativeInteger() const = 0;
    virtual int64_t GetNativeLargeInt() const = 0;
    virtual int64_t GetNativeDecimal() const = 0;
    virtual double GetNativeFloat() const = 0;

    virtual void SetNativeString(std::u16string_view text) = 0;
    virtual void SetNativeAnsiString(std::string_view text) = 0;
    virtual void SetNativeUnicodeString(std::u16string_view text) = 0;
    virtual void SetNativeBytes(std::span<const uint8_t> bytes) = 0;
    // Size bytes of the BLOB from stream's position (stream nullptr: size zero bytes).
    virtual void SetNativeBlob(TWDBStream* stream, int32_t size) = 0;
    virtual void SetNativeBoolean(bool value) = 0;
    virtual void SetNativeSmallInt(int16_t value) = 0;
    virtual void SetNativeInteger(int32_t value) = 0;
    virtual void SetNativeLargeInt(int64_t value) = 0;
    virtual void SetNativeDecimal(int64_t value) = 0;
    virtual void SetNativeFloat(double value) = 0;

    // Bytes of the object and of what it owns.
    virtual int64_t GetMemorySize() const;

    // ---- Converting getters ----
    std::u16string GetAsString() const;
    std::vector<uint8_t> GetAsBytes() const;
    TWDBStream* GetAsBlobStream();
    bool GetAsBoolean() const;
    int16_t GetAsSmallInt() const;
    int32_t GetAsInteger() const;
    int64_t GetAsLargeInt() const;
    int64_t GetAsDecimal() const;
    double GetAsFloat() const;
    int32_t GetAsDate() const;
    int32_t GetAsTime() const;
    int64_t GetAsTimestamp() const;
    // The platform date-time (days since 1899-12-30).
    double GetAsDateTime() const;
    int32_t GetAsYearMonthInterval() const;
    int64_t GetAsDayTimeInterval() const;
    int32_t GetAsYearMonthIntervalFor(int32_t subType) const;
    int64_t GetAsDayTimeIntervalFor(int32_t subType) const;
    platform::Variant GetAsVariant() const;

    // ---- Converting setters ----
    void SetAsString(std::u16string_view text);
    void SetAsBytes(std::span<const uint8_t> bytes);
    void SetAsBoolean(bool value);
    void SetAsSmallInt(int16_t value);
    void SetAsInteger(int32_t value);
    void SetAsLargeInt(int64_t value);
    void SetAsDecimal(int64_t value);
    void SetAsFloat(double value);
    void SetAsDate(int32_t day);
    void SetAsTime(int32_t time);
    void SetAsTimestamp(int64_t timeStamp);
    void SetAsDateTime(double dateTime);
    void SetAsYearMonthInterval(int32_t months);
    void SetAsDayTimeInterval(int64_t mSecs);
    void SetAsYearMonthIntervalFor(int32_t value, int32_t subType);
    void SetAsDayTimeIntervalFor(int32_t subType, int64_t value);
    void SetAsVariant(const platform::Variant& value);

    // The count of the value's single unit: months (Month) or years (Year); the count of
    // milliseconds, seconds, minutes, hours or days for the single-unit day-time sub-kinds.
    // Other sub-kinds raise the conversion error.
    int32_t GetYearMonthIntervalField() const;
    int64_t GetDayTimeIntervalField() const;
    // Store n of the single unit (days as a 32-bit number).
    void SetYearMonthIntervalField(int64_t n);
    void SetDayTimeIntervalField(int64_t n);

    // The value whose NULL flag and natives this value's NULL flag and natives are: the value
    // itself, or the value a forwarding value reaches (wdb_reference_value.h). Whole-value
    // copies resolve it once instead of on every native access.
    virtual const TWDBValue& NativeSource() const { return *this; }
    virtual TWDBValue& NativeTarget() { return *this; }

    // ---- Whole values ----
    // NULL, or the other's datum through the setter of its own type; equal types copy the
    // datum (a Decimal rounded to this Scale, intervals unchanged).
    virtual void Assign(const TWDBValue& other);
    // -1, 0, 1. compareLength and ignoreCase apply to texts only.
    virtual int Compare(const TWDBValue& other, int32_t compareLength, bool ignoreCase,
                        int32_t collation) const;
    virtual void SaveToStream(TWDBMemoryStream& stream) const;
    virtual void LoadFromStream(TWDBMemoryStream& stream);

    // ---- Field buffers of the data-set components ----
    // Layout by type: Char characters + a zero character; Byte sub-kind 0: 2-byte length +
    // bytes, fixed: GetLength bytes; BLOB nothing; Boolean 2 bytes 0/-1 (nativeFormat) or 1;
    // SmallInt 2; Integer/Date/Time/year-month 4; BigInt/day-time 8; Float 8; Decimal the
    // 34-byte BCD record of precision 32 and the value's scale (nativeFormat) or 8; Timestamp
    // a double of milliseconds (nativeFormat) or 8.
    // False for NULL; nothing is written for NULL or a null buffer.
    bool GetFieldBuffer(void* buffer, bool nativeFormat) const;
    // A null buffer sets NULL. A Char buffer is read up to its zero character (a fixed text at
    // most its length). A BCD that cannot be converted raises the conversion error.
    void SetFieldBuffer(const void* buffer, bool nativeFormat);

    // True for Char and CLOB.
    bool IsText() const noexcept;

protected:
    void SetCodePageFromCollation() noexcept;
    // Description fields for descendants that normalise them.
    void StoreDescription(const TWDBTypeInfo& info) noexcept;
    TWDBTypeInfo DescriptionInfo() const noexcept;
    // The text of this value for messages (empty for type Unknown; never raises).
    std::u16string TextForError() const;

private:
    bool IsFixedBytes(int32_t n) const;
    uint64_t ReadFixedBytes(int32_t n) const;
    void WriteFixedBytes(uint64_t bits, int32_t n);
    [[noreturn]] void RaiseSourceConversion() const;
    // Reads the value's text with `parse` (a literal reader answering false on bad text) and
    // raises the conversion error, quoting the text, when it answers false.
    template <typename TResult, typename TParse>
    TResult ParseNativeText(TParse parse) const;
    int64_t GetAsRangedInteger(int64_t low, int64_t high, int32_t byteCount,
                               bool withDateAndTime) const;
    void SetAsIntegral(int64_t value, int32_t byteCount, bool withDateAndTime);
    void StoreTruncatedFloat(double value, std::u16string_view text);
    void CheckRangeForSet(int64_t value, std::u16string_view text) const;
    // Copies other's datum of this value's type: descriptions from this and other, natives
    // read from source and written to target (their native holders).
    void CopySameType(const TWDBValue& other, const TWDBValue& source, TWDBValue& target);
    int CompareSameType(const TWDBValue& other, int32_t compareLength, bool ignoreCase,
                        int32_t collation) const;

    int32_t FCharSet;
    TWDBDataType FDataType = TWDBDataType::Unknown;
    int32_t FSubType = 0;
    int32_t FScale = 0;
    int32_t FCollation = 0;
    int32_t FCodePage = 0;
};

}  // namespace wrendb
