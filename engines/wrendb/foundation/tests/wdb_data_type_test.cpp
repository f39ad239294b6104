/*
 * Checks the functions that keep a type description consistent, and those that turn it into names
 * and SQL declarations. Each normalising call changes one property and adjusts the dependent ones,
 * so setting the data type resets what was set before it. Values that do not suit the current type
 * are ignored rather than reported. The expected sizes are in bytes and depend on character set,
 * subtype and length prefix.
 */
#include "engines/wrendb/foundation/wdb_data_type.h"

#include <gtest/gtest.h>

namespace wrendb {
namespace {

// Applies the steps in the order they depend on each other: the data type clears the remaining
// fields, the subtype decides whether there is a prefix, and the length then fixes the size.
// Setting the type last would wipe out the length and collation.
TWDBTypeInfo VarChar(int32_t length, int32_t charSet) {
    TWDBTypeInfo info;
    NormalizeDataType(charSet, TWDBDataType::Char, info);
    NormalizeSubType(charSet, 0, info);
    NormalizeLength(charSet, length, false, info);
    NormalizeCollation(1031, info);
    return info;
}

TEST(WDBDataTypeTest, ChangingVarCharToIntegerAndBack) {
    TWDBTypeInfo info = VarChar(30, kCharSetUnicode);
    // 30 characters of two bytes plus a four-byte length prefix.
    EXPECT_EQ(info.Size, 64);
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Integer, info);
    EXPECT_EQ(info.SubType, 0);
    EXPECT_EQ(info.Length, 0);
    EXPECT_EQ(info.Size, 4);
    EXPECT_EQ(info.Scale, 0);
    EXPECT_EQ(info.Collation, 0);
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Char, info);
    // The earlier length of 30 is not remembered, so the size is that of the prefix alone.
    EXPECT_EQ(info.Length, 0);
    EXPECT_EQ(info.Size, 4);
}

TEST(WDBDataTypeTest, GUIDSubTypeSetsLengthAndSize) {
    TWDBTypeInfo text;
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Char, text);
    NormalizeSubType(kCharSetUnicode, kSubTypeGUID, text);
    // The text form has 32 hexadecimal digits, four hyphens and two braces, 38 characters or 76
    // bytes without a prefix. The binary form needs 16 bytes.
    EXPECT_EQ(text.Length, 38);
    EXPECT_EQ(text.Size, 76);
    TWDBTypeInfo bytes;
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Byte, bytes);
    NormalizeSubType(kCharSetUnicode, kSubTypeGUID, bytes);
    EXPECT_EQ(bytes.Length, 16);
    EXPECT_EQ(bytes.Size, 16);
    // An unknown subtype changes nothing, so the GUID subtype set before it remains.
    NormalizeSubType(kCharSetUnicode, 77, bytes);
    EXPECT_EQ(bytes.SubType, kSubTypeGUID);
}

TEST(WDBDataTypeTest, ClobToBlobClearsTheCollation) {
    TWDBTypeInfo info;
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Blob, info);
    NormalizeSubType(kCharSetUnicode, kSubTypeCharBlob, info);
    NormalizeCollation(1031, info);
    EXPECT_EQ(info.Collation, 1031);
    NormalizeSubType(kCharSetUnicode, 0, info);
    EXPECT_EQ(info.SubType, 0);
    EXPECT_EQ(info.Collation, 0);
    // A plain blob holds no text, so the collation is not taken up.
    NormalizeCollation(1031, info);
    EXPECT_EQ(info.Collation, 0);
}

TEST(WDBDataTypeTest, LengthPrefixCountsOnlyForVariableTypes) {
    TWDBTypeInfo info = VarChar(10, kCharSetUnicode);
    EXPECT_EQ(info.Size, 24);
    NormalizeLength(kCharSetUnicode, 10, true, info);
    // With true the prefix counts as two bytes instead of four: 20 + 2 against 20 + 4.
    EXPECT_EQ(info.Size, 22);
    NormalizeSubType(kCharSetUnicode, kSubTypeFixed, info);
    NormalizeLength(kCharSetUnicode, 10, false, info);
    // A fixed text has no prefix, so even with false only the 20 bytes of content count.
    EXPECT_EQ(info.Size, 20);
    TWDBTypeInfo ansi = VarChar(10, kCharSetAnsi);
    EXPECT_EQ(ansi.Size, 14);
    // This function leaves the prefix out, and for a blob it takes the length as bytes whatever
    // the character set. An unknown character set gives 0.
    EXPECT_EQ(GetDataTypeSize(kCharSetUnicode, TWDBDataType::Char, 10), 20);
    EXPECT_EQ(GetDataTypeSize(kCharSetUnicode, TWDBDataType::Blob, 10), 10);
    EXPECT_EQ(GetDataTypeSize(kCharSetUnicode, TWDBDataType::DayTimeInterval, 0), 8);
    EXPECT_EQ(GetDataTypeSize(5, TWDBDataType::Char, 10), 0);
}

TEST(WDBDataTypeTest, ScaleOnlyForDecimal) {
    TWDBTypeInfo info;
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Decimal, info);
    NormalizeScale(2, info);
    EXPECT_EQ(info.Scale, 2);
    // A scale of 5 is refused, and the earlier 2 stays in place.
    NormalizeScale(5, info);
    EXPECT_EQ(info.Scale, 2);
    // Setting the type resets the scale even when the type is the same as before.
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Decimal, info);
    EXPECT_EQ(info.Scale, 0);
    NormalizeDataType(kCharSetUnicode, TWDBDataType::Integer, info);
    NormalizeScale(2, info);
    EXPECT_EQ(info.Scale, 0);
}

TEST(WDBDataTypeTest, NamesAndDeclarations) {
    // The scale appears together with the precision of 19; a scale of 0 drops the whole
    // parenthesis, just as a length of 0 does for VARCHAR.
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Decimal, 0, 0, 2), u"DECIMAL(19,2)");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Decimal, 0, 0, 0), u"DECIMAL");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Char, 0, 0, 0), u"VARCHAR");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Char, 0, 30, 0), u"VARCHAR(30)");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Char, kSubTypeFixed, 5, 0), u"CHAR(5)");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Byte, kSubTypeGUID, 16, 0), u"GUID");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::Blob, kSubTypeCharBlob, 0, 0), u"CLOB");
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::DayTimeInterval, 240, 0, 0),
              u"INTERVAL DAY TO SECOND");
    // 40 is no valid combination of interval fields. Declarations answer that with an empty text,
    // while GetDataTypeName below answers "Unknown".
    EXPECT_EQ(GetDataTypeDeclaration(TWDBDataType::DayTimeInterval, 40, 0, 0), u"");
    EXPECT_EQ(GetDataTypeDeclaration(static_cast<TWDBDataType>(99), 0, 0, 0), u"");
    EXPECT_EQ(GetDataTypeName(TWDBDataType::DayTimeInterval, 40), u"Unknown");
    EXPECT_EQ(GetDataTypeName(TWDBDataType::YearMonthInterval, 6), u"Interval Year To Month");
    EXPECT_EQ(GetDataTypeName(TWDBDataType::Timestamp, 0), u"Timestamp");
    // 248 is the 240 used above plus 8, which moves the end of the range from SECOND to MSECOND.
    EXPECT_EQ(GetIntervalQualifierName(TWDBDataType::DayTimeInterval, 248), u"DAY TO MSECOND");
    EXPECT_EQ(GetIntervalQualifierName(TWDBDataType::YearMonthInterval, 2), u"MONTH");
    EXPECT_EQ(GetIntervalQualifierName(TWDBDataType::Integer, 0), u"");
    EXPECT_EQ(GetCharSetTypeName(0), u"ANSI");
    EXPECT_EQ(GetCharSetTypeName(1), u"Unicode");
    EXPECT_EQ(GetCharSetTypeName(-1), u"Unknown");
}

}  // namespace
}  // namespace wrendb
