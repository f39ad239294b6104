/*
 * Works as a set of stateless rules over one TWDBTypeInfo that the caller passes by reference,
 * plus functions that turn type codes into sizes and names. Each Normalize function changes the
 * field it is given and then forces the dependent fields into line, so later calls rely on what
 * earlier ones stored. The order that works is data type first, then sub-kind, then length, scale
 * and collation, because the later three look at the type and in part at the sub-kind. Refused
 * values are dropped silently: nothing here raises an error or reports a status.
 */
#include "engines/wrendb/foundation/wdb_data_type.h"

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// Converts character counts to bytes for all the text sizes computed here, so the effect of the
// character set on a size comes from this one factor.
int32_t CharSize(int32_t charSet) noexcept {
    return CharSetCharSize(charSet);
}

// Returns 0 for Char, Byte, Blob and unknown codes, whose size cannot be told from the type alone.
// NormalizeDataType and GetDataTypeSize both take their fixed widths from here, which keeps the
// two in agreement.
int32_t FixedSize(TWDBDataType type) noexcept {
    switch (type) {
        case TWDBDataType::Boolean:
            return 1;
        case TWDBDataType::SmallInt:
            return 2;
        case TWDBDataType::Integer:
        case TWDBDataType::Date:
        case TWDBDataType::Time:
        case TWDBDataType::YearMonthInterval:
            return 4;
        case TWDBDataType::BigInt:
        case TWDBDataType::Float:
        case TWDBDataType::Decimal:
        case TWDBDataType::Timestamp:
        case TWDBDataType::DayTimeInterval:
            return 8;
        default:
            return 0;
    }
}

struct SubTypeName {
    int32_t SubType;
    std::u16string_view Name;
};

// Serves both as the list of valid sub-kinds and as the source of the names, so an entry added
// here is accepted and named at once. Each code is the sum of its unit bits: Hour To Second is 64
// + 32 + 16 = 112. A sum that skips a unit, such as 64 + 16 = 80, is absent and therefore invalid.
constexpr SubTypeName kDayTimeNames[] = {
    {8, u"Interval MSecond"},
    {16, u"Interval Second"},
    {24, u"Interval Second To MSecond"},
    {32, u"Interval Minute"},
    {48, u"Interval Minute To Second"},
    {56, u"Interval Minute To MSecond"},
    {64, u"Interval Hour"},
    {96, u"Interval Hour To Minute"},
    {112, u"Interval Hour To Second"},
    {120, u"Interval Hour To MSecond"},
    {128, u"Interval Day"},
    {192, u"Interval Day To Hour"},
    {224, u"Interval Day To Minute"},
    {240, u"Interval Day To Second"},
    {248, u"Interval Day To MSecond"},
};

// Only supplies names; validity is decided separately by IsValidYearMonthSubType, so the two must
// list the same codes.
constexpr SubTypeName kYearMonthNames[] = {
    {2, u"Interval Month"},
    {4, u"Interval Year"},
    {6, u"Interval Year To Month"},
};

// Leaves out the variable sub-kind 0. NormalizeSubType therefore tests for 0 itself, while
// NormalizeDataType can ignore it because its fallback is 0 anyway.
bool IsTextOrBytesSubType(int32_t subType) noexcept {
    return subType == kSubTypeFixed || subType == kSubTypeGUID;
}

}  // namespace

bool IsValidDayTimeSubType(int32_t subType) noexcept {
    for (const auto& entry : kDayTimeNames) {
        if (entry.SubType == subType) {
            return true;
        }
    }
    return false;
}

bool IsValidYearMonthSubType(int32_t subType) noexcept {
    return subType == kIntervalMonth || subType == kIntervalYear || subType == kIntervalYearToMonth;
}

// Keeps what still has a meaning under the new type and resets the rest. It resets even when the
// type does not change: a Decimal with scale 2 set to Decimal again ends with scale 0, so the
// scale has to be set after this call.
void NormalizeDataType(int32_t charSet, TWDBDataType newType, TWDBTypeInfo& info) noexcept {
    (void)charSet;
    info.DataType = newType;
    switch (newType) {
        // Length, Size and Collation are left as they were; NormalizeLength computes the first two
        // for a text.
        case TWDBDataType::Char:
            if (!IsTextOrBytesSubType(info.SubType)) {
                info.SubType = 0;
            }
            info.Scale = 0;
            break;
        case TWDBDataType::Byte:
            if (!IsTextOrBytesSubType(info.SubType)) {
                info.SubType = 0;
            }
            info.Scale = 0;
            info.Collation = 0;
            break;
        case TWDBDataType::Blob:
            // Only a sub-kind that is already CLOB survives, together with its collation. A fixed
            // text (130) turned into a Blob becomes a binary BLOB and loses its collation.
            if (info.SubType != kSubTypeCharBlob) {
                info.SubType = 0;
                info.Collation = 0;
            }
            info.Length = 0;
            info.Size = 0;
            info.Scale = 0;
            break;
        case TWDBDataType::Boolean:
        case TWDBDataType::SmallInt:
        case TWDBDataType::Integer:
        case TWDBDataType::BigInt:
        case TWDBDataType::Float:
        case TWDBDataType::Decimal:
        case TWDBDataType::Date:
        case TWDBDataType::Time:
        case TWDBDataType::Timestamp:
            info.SubType = 0;
            info.Length = 0;
            info.Scale = 0;
            info.Collation = 0;
            info.Size = FixedSize(newType);
            break;
        case TWDBDataType::YearMonthInterval:
            // Sub-kind 0 marks an interval whose units are not chosen yet. Until NormalizeSubType
            // supplies a valid one, its name is "Unknown" and its declaration is empty.
            if (!IsValidYearMonthSubType(info.SubType)) {
                info.SubType = 0;
            }
            info.Length = 0;
            info.Size = 4;
            info.Scale = 0;
            info.Collation = 0;
            break;
        case TWDBDataType::DayTimeInterval:
            if (!IsValidDayTimeSubType(info.SubType)) {
                info.SubType = 0;
            }
            info.Length = 0;
            info.Size = 8;
            info.Scale = 0;
            info.Collation = 0;
            break;
        // An unlisted type code is still stored in DataType, but the other fields keep their old
        // values.
        default:
            break;
    }
}

// An invalid sub-kind leaves the stored one untouched. Apart from GUID, Size is not recomputed
// here, although the length prefix depends on the sub-kind, so NormalizeLength belongs after this
// call.
void NormalizeSubType(int32_t charSet, int32_t newSubType, TWDBTypeInfo& info) noexcept {
    switch (info.DataType) {
        case TWDBDataType::Char:
            if (newSubType == 0 || IsTextOrBytesSubType(newSubType)) {
                info.SubType = newSubType;
                if (newSubType == kSubTypeGUID) {
                    // A GUID has a fixed layout without a prefix, so Size is the characters alone:
                    // 38 * 2 = 76 bytes in Unicode, 38 in ANSI.
                    info.Length = kGUIDLength;
                    info.Size = kGUIDLength * CharSize(charSet);
                }
            }
            break;
        case TWDBDataType::Byte:
            if (newSubType == 0 || IsTextOrBytesSubType(newSubType)) {
                info.SubType = newSubType;
                if (newSubType == kSubTypeGUID) {
                    // The byte form takes 16 bytes whatever the character set.
                    info.Length = kGUIDByteLength;
                    info.Size = kGUIDByteLength;
                }
            }
            break;
        case TWDBDataType::Blob:
            if (newSubType == kSubTypeCharBlob) {
                info.SubType = kSubTypeCharBlob;
            } else if (newSubType == 0) {
                info.SubType = 0;
                // A binary BLOB has no text to compare, so a collation left over from a CLOB must
                // go.
                info.Collation = 0;
            }
            break;
        case TWDBDataType::YearMonthInterval:
            // Unlike the text and byte types, intervals refuse 0 here, so a valid choice of units
            // cannot be cleared by this function.
            if (IsValidYearMonthSubType(newSubType)) {
                info.SubType = newSubType;
            }
            break;
        case TWDBDataType::DayTimeInterval:
            if (IsValidDayTimeSubType(newSubType)) {
                info.SubType = newSubType;
            }
            break;
        default:
            info.SubType = 0;
            break;
    }
}

// Only sub-kind 0 pays for a prefix. A length of 30 in Unicode gives 30 * 2 + 4 = 64 bytes as a
// variable text, 62 with the short prefix, and 60 as a fixed text. The length is stored as passed,
// without a range check.
void NormalizeLength(int32_t charSet, int32_t newLength, bool shortPrefix,
                     TWDBTypeInfo& info) noexcept {
    const int32_t prefix = shortPrefix ? 2 : 4;
    switch (info.DataType) {
        case TWDBDataType::Char:
            info.Length = newLength;
            info.Size = newLength * CharSize(charSet) + (info.SubType == 0 ? prefix : 0);
            break;
        case TWDBDataType::Byte:
            info.Length = newLength;
            info.Size = newLength + (info.SubType == 0 ? prefix : 0);
            break;
        case TWDBDataType::Blob:
            info.Length = newLength;
            // A CLOB counts its length in characters and a BLOB in bytes; neither gets a prefix.
            info.Size = info.SubType == kSubTypeCharBlob ? newLength * CharSize(charSet) : newLength;
            break;
        default:
            // Size is left alone because NormalizeDataType has already set it for the fixed-width
            // types.
            info.Length = 0;
            break;
    }
}

void NormalizeCollation(int32_t newCollation, TWDBTypeInfo& info) noexcept {
    // The answer depends on both type and sub-kind, so a collation passed before a Blob has been
    // made a CLOB is replaced by 0.
    const bool collated = info.DataType == TWDBDataType::Char ||
                          (info.DataType == TWDBDataType::Blob && info.SubType == kSubTypeCharBlob);
    info.Collation = collated ? newCollation : 0;
}

void NormalizeScale(int32_t newScale, TWDBTypeInfo& info) noexcept {
    if (info.DataType == TWDBDataType::Decimal) {
        // An out-of-range scale is ignored rather than clamped: passing 5 to a Decimal of scale 2
        // leaves 2.
        if (newScale >= 0 && newScale <= kMaxDecimalScale) {
            info.Scale = newScale;
        }
    } else {
        info.Scale = 0;
    }
}

// No sub-kind is passed in, so a Blob length is taken as a byte count and a text length as
// characters: 30 characters in Unicode give 60.
int32_t GetDataTypeSize(int32_t charSet, TWDBDataType dataType, int32_t length) noexcept {
    switch (dataType) {
        case TWDBDataType::Char:
            return length * CharSize(charSet);
        case TWDBDataType::Byte:
        case TWDBDataType::Blob:
            return length;
        default:
            return FixedSize(dataType);
    }
}

// The returned views point at string literals, so callers may keep them without copying. The
// sub-kind matters only for text, byte, Blob and interval types and is ignored for the others.
std::u16string_view GetDataTypeName(TWDBDataType dataType, int32_t subType) noexcept {
    switch (dataType) {
        case TWDBDataType::Char:
            return subType == 0 ? u"VarChar"
                   : subType == kSubTypeFixed ? u"Char"
                   : subType == kSubTypeGUID  ? u"GUID"
                                              : u"Unknown";
        case TWDBDataType::Byte:
            return subType == 0 ? u"VarByte"
                   : subType == kSubTypeFixed ? u"Byte"
                   : subType == kSubTypeGUID  ? u"GUID"
                                              : u"Unknown";
        case TWDBDataType::Blob:
            return subType == 0 ? u"BLOB" : subType == kSubTypeCharBlob ? u"CLOB" : u"Unknown";
        case TWDBDataType::Boolean:
            return u"Boolean";
        case TWDBDataType::SmallInt:
            return u"SmallInt";
        case TWDBDataType::Integer:
            return u"Integer";
        case TWDBDataType::BigInt:
            return u"BigInt";
        case TWDBDataType::Float:
            return u"Float";
        case TWDBDataType::Decimal:
            return u"Decimal";
        case TWDBDataType::Date:
            return u"Date";
        case TWDBDataType::Time:
            return u"Time";
        case TWDBDataType::Timestamp:
            return u"Timestamp";
        case TWDBDataType::YearMonthInterval:
            for (const auto& entry : kYearMonthNames) {
                if (entry.SubType == subType) {
                    return entry.Name;
                }
            }
            return u"Unknown";
        case TWDBDataType::DayTimeInterval:
            for (const auto& entry : kDayTimeNames) {
                if (entry.SubType == subType) {
                    return entry.Name;
                }
            }
            return u"Unknown";
        default:
            return u"Unknown";
    }
}

std::u16string GetDataTypeDeclaration(TWDBDataType dataType, int32_t subType, int32_t length,
                                      int32_t scale) {
    std::u16string declaration;
    // A length of 0 means no declared limit, so the parentheses are left out: VARCHAR rather than
    // VARCHAR(0).
    auto sized = [&](std::u16string_view name) {
        declaration.assign(name);
        if (length != 0) {
            declaration.append(u"(").append(IntegerToStr(length)).append(u")");
        }
    };
    switch (dataType) {
        case TWDBDataType::Char:
        case TWDBDataType::Byte: {
            const bool text = dataType == TWDBDataType::Char;
            if (subType == kSubTypeFixed) {
                sized(text ? u"Char" : u"Byte");
            } else if (subType == kSubTypeGUID) {
                declaration = u"GUID";
            } else {
                sized(text ? u"VarChar" : u"VarByte");
            }
            break;
        }
        case TWDBDataType::Blob:
            declaration = subType == kSubTypeCharBlob ? u"CLOB" : u"BLOB";
            break;
        case TWDBDataType::Decimal:
            declaration = u"Decimal";
            // The precision is written only together with a scale, so scale 2 gives DECIMAL(19,2)
            // and scale 0 plain DECIMAL.
            if (scale != 0) {
                declaration.append(u"(19,").append(IntegerToStr(scale)).append(u")");
            }
            break;
        case TWDBDataType::Boolean:
        case TWDBDataType::SmallInt:
        case TWDBDataType::Integer:
        case TWDBDataType::BigInt:
        case TWDBDataType::Float:
        case TWDBDataType::Date:
        case TWDBDataType::Time:
        case TWDBDataType::Timestamp:
            declaration = GetDataTypeName(dataType, subType);
            break;
        case TWDBDataType::YearMonthInterval:
        case TWDBDataType::DayTimeInterval: {
            const std::u16string_view name = GetDataTypeName(dataType, subType);
            // Filters out the placeholder name so that an interval without valid units yields an
            // empty declaration instead of the word UNKNOWN.
            if (name != u"Unknown") {
                declaration = name;
            }
            break;
        }
        default:
            break;
    }
    return UpperCaseBinary(declaration);
}

std::u16string GetIntervalQualifierName(TWDBDataType dataType, int32_t subType) {
    if (dataType != TWDBDataType::YearMonthInterval && dataType != TWDBDataType::DayTimeInterval) {
        return {};
    }
    const std::u16string_view name = GetDataTypeName(dataType, subType);
    constexpr std::u16string_view kPrefix = u"Interval ";
    // Also catches invalid sub-kinds, since "Unknown" lacks the prefix. The comparison is
    // case-sensitive, so it has to run on the display name before upper-casing: "Interval Day To
    // Hour" loses its first 9 characters and becomes DAY TO HOUR.
    if (!name.starts_with(kPrefix)) {
        return {};
    }
    return UpperCaseBinary(name.substr(kPrefix.size()));
}

std::u16string_view GetCharSetTypeName(int32_t charSet) noexcept {
    return GetCharSetName(charSet);
}

// The span refers to no storage, so it has no lifetime for the caller to watch.
std::span<const std::u16string> EmptyNameList() noexcept {
    return {};
}

}  // namespace wrendb
