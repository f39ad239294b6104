#pragma once
// The data types of the engine: the codes, the sub-kinds, and the rules that keep the five
// numbers describing every typed thing (data type, sub-kind, length, scale, collation, and the
// derived storage size) consistent when one of them changes; the display names and SQL
// declarations of the types; the storage sizes.
//
// Sizes depend on the character set of the engine (0 ANSI: 1 byte per character, 1 Unicode:
// 2 bytes; any other: 0). Pure functions, thread-safe. Keyword tables are in wdb_keywords.h.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wrendb {

// Data type codes (stored).
enum class TWDBDataType : int32_t {
    Unknown = 0,
    Char = 1,               // VARCHAR / CHAR / GUID text
    Byte = 2,               // VARBYTE / BYTE / GUID bytes
    Blob = 3,               // BLOB / CLOB
    Boolean = 4,
    SmallInt = 5,
    Integer = 6,
    BigInt = 7,
    Float = 8,
    Decimal = 9,
    Date = 10,
    Time = 11,
    Timestamp = 12,
    YearMonthInterval = 13,
    DayTimeInterval = 14,
};

// Sub-kinds of character, byte and BLOB types.
constexpr int32_t kSubTypeVariable = 0;
constexpr int32_t kSubTypeFixed = 130;
constexpr int32_t kSubTypeGUID = 140;
constexpr int32_t kSubTypeBinaryBlob = 0;
constexpr int32_t kSubTypeCharBlob = 150;
// Year-month interval sub-kinds.
constexpr int32_t kIntervalMonth = 2;
constexpr int32_t kIntervalYear = 4;
constexpr int32_t kIntervalYearToMonth = 6;
// Day-time interval unit bits; only contiguous ranges are valid sub-kinds.
constexpr int32_t kIntervalMSecond = 8;
constexpr int32_t kIntervalSecond = 16;
constexpr int32_t kIntervalMinute = 32;
constexpr int32_t kIntervalHour = 64;
constexpr int32_t kIntervalDay = 128;

constexpr int32_t kGUIDLength = 38;      // characters of a GUID text
constexpr int32_t kGUIDByteLength = 16;  // bytes of a GUID
constexpr int32_t kDecimalPrecision = 19;
constexpr int32_t kMaxDecimalScale = 4;

constexpr int32_t kCharSetAnsi = 0;
constexpr int32_t kCharSetUnicode = 1;

// True for the day-time sub-kinds 8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224,
// 240, 248.
bool IsValidDayTimeSubType(int32_t subType) noexcept;
// True for 2, 4, 6.
bool IsValidYearMonthSubType(int32_t subType) noexcept;

// The five numbers of a typed thing and its storage size.
struct TWDBTypeInfo {
    TWDBDataType DataType = TWDBDataType::Unknown;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Size = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
};

// DataType = newType, then the sub-kind, length, size, scale and collation made consistent.
void NormalizeDataType(int32_t charSet, TWDBDataType newType, TWDBTypeInfo& info) noexcept;
// Accepts the sub-kind when valid for the type (GUID also sets length and size).
void NormalizeSubType(int32_t charSet, int32_t newSubType, TWDBTypeInfo& info) noexcept;
// Length and size; variable texts and byte strings add their 2-byte (shortPrefix) or 4-byte
// length prefix to the size.
void NormalizeLength(int32_t charSet, int32_t newLength, bool shortPrefix,
                     TWDBTypeInfo& info) noexcept;
// The collation belongs only to character types and CLOB.
void NormalizeCollation(int32_t newCollation, TWDBTypeInfo& info) noexcept;
// Decimal takes 0..4 (other values leave the scale); any other type gets 0.
void NormalizeScale(int32_t newScale, TWDBTypeInfo& info) noexcept;

// Storage bytes without any length prefix.
int32_t GetDataTypeSize(int32_t charSet, TWDBDataType dataType, int32_t length) noexcept;
// Display name ("VarChar", "Interval Day To Second"), "Unknown" for unlisted codes or sub-kinds.
std::u16string_view GetDataTypeName(TWDBDataType dataType, int32_t subType) noexcept;
// The SQL declaration, upper case ("VARCHAR(30)", "DECIMAL(19,2)"); empty for unknown types.
std::u16string GetDataTypeDeclaration(TWDBDataType dataType, int32_t subType, int32_t length,
                                      int32_t scale);
// The interval qualifier alone, upper case ("YEAR TO MONTH", "DAY TO MSECOND"); empty for
// anything else.
std::u16string GetIntervalQualifierName(TWDBDataType dataType, int32_t subType);

// "Unknown", "ANSI", "Unicode" by character set (0 ANSI, 1 Unicode, else Unknown).
std::u16string_view GetCharSetTypeName(int32_t charSet) noexcept;

// The shared empty list of names: callers pass it to mean "no names".
std::span<const std::u16string> EmptyNameList() noexcept;

}  // namespace wrendb
