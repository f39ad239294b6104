/*
 * Follows single values through changes of type, subtype, length and collation, and checks what
 * happens to their content. A value is given its data type first, then the subtype, length or
 * collation that refine it, and only then its content. Texts may be fixed, variable or held as a
 * blob stream, in Unicode or in an ANSI code page, and the tests show where these layouts differ
 * in size, padding and conversion.
 */
#include "engines/wrendb/foundation/wdb_contained_value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {
namespace {

using T = TWDBDataType;

TEST(ContainedValueTest, NewValuesAreNullAndVariableTextsEmpty) {
    TWDBContainedValue value(kCharSetUnicode);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(value.DataType(), T::Unknown);
    value.SetDataType(T::Char);
    EXPECT_EQ(value.GetLength(), 0);
    // An empty variable text still takes the four bytes of its length prefix.
    EXPECT_EQ(value.GetDataSize(), 4);
    EXPECT_FALSE(value.IsLengthChecked());
    EXPECT_EQ(value.GetDeclaredLength(), 0);
    EXPECT_EQ(value.GetStream(), nullptr);
    EXPECT_LE(sizeof(TWDBContainedValue), 104u) << "values stay small";
}

TEST(ContainedValueTest, FixedTextsAreCutOrPadded) {
    TWDBContainedValue value(kCharSetUnicode);
    value.SetDataType(T::Char);
    value.SetSubType(kSubTypeFixed);
    value.SetLength(4);
    value.SetAsString(u"ab");
    EXPECT_EQ(value.GetAsString(), u"ab  ");
    value.SetAsString(u"abcdef");
    EXPECT_EQ(value.GetAsString(), u"abcd");
    // Widening a fixed text pads what is stored; the "ef" cut off earlier does not come back.
    value.SetLength(6);
    EXPECT_EQ(value.GetAsString(), u"abcd  ");
    value.SetSubType(kSubTypeVariable);
    EXPECT_EQ(value.GetAsString(), u"abcd  ") << "content kept across layouts";
    value.SetDataType(T::Byte);
    // A byte value reads as hexadecimal, two digits per byte. The six characters are stored as
    // little-endian UTF-16, so a gives 6100 and a space gives 2000.
    EXPECT_EQ(value.GetAsString(), u"610062006300640020002000");
}

TEST(ContainedValueTest, ClobsHoldTheirTextWithoutPrefix) {
    TWDBContainedValue value(kCharSetUnicode);
    value.SetDataType(T::Blob);
    value.SetSubType(kSubTypeCharBlob);
    value.SetAsString(u"abc");
    ASSERT_NE(value.GetStream(), nullptr);
    // Three characters of two bytes each and no length prefix, while GetLength counts characters
    // and gives 3.
    EXPECT_EQ(value.GetStream()->GetSize(), 6);
    EXPECT_EQ(value.GetLength(), 3);
    EXPECT_EQ(value.GetAsBlobStream(), value.GetStream());

    TWDBContainedValue ansi(kCharSetAnsi);
    ansi.SetDataType(T::Blob);
    ansi.SetSubType(kSubTypeCharBlob);
    ansi.SetAsString(u"é€");
    // Both é and € have one-byte codes in code page 1252, so the stream holds two bytes.
    EXPECT_EQ(ansi.GetStream()->GetSize(), 2);
    EXPECT_EQ(ansi.GetAsString(), u"é€");
}

TEST(ContainedValueTest, LongTextsMoveToTheHeapAndBack) {
    TWDBContainedValue value(kCharSetUnicode);
    value.SetDataType(T::Char);
    const std::u16string longText(1000, u'x');
    value.SetAsString(u"short");
    // Taken while the text is short, as the baseline that the 1000-character text must exceed.
    const int64_t inlineSize = value.GetMemorySize();
    value.SetAsString(longText);
    EXPECT_EQ(value.GetAsString(), longText);
    EXPECT_GT(value.GetMemorySize(), inlineSize);
    // Going back to a short text must not leave the old length or remains of the long content
    // behind.
    value.SetAsString(u"short again");
    EXPECT_EQ(value.GetAsString(), u"short again");
    EXPECT_EQ(value.GetLength(), 11);
}

TEST(ContainedValueTest, WorkingValuesAreNotHeldToTheirLength) {
    TWDBContainedValue value(kCharSetUnicode);
    value.SetDataType(T::Char);
    value.SetLength(3);
    value.SetAsString(u"longer than three");
    EXPECT_EQ(value.GetAsString(), u"longer than three");
    // A byte string assigned to a text with a declared length is refused while the truncation
    // check is on, and kept whole without it.
    EXPECT_THROW(value.SetAsBytes(std::vector<uint8_t>(10, 'a')), EWDBException);
    value.SetTruncationCheck(false);
    // Eight bytes make four UTF-16 code units, low byte first, one more than the declared length
    // of 3.
    value.SetAsBytes(std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 'd', 0});
    EXPECT_EQ(value.GetAsString(), u"abcd");
}

// Integer, Date and BigInt share the stored number, so 738000 survives both changes unconverted.
// Changing to a text type does not format the number; the text starts out empty.
TEST(ContainedValueTest, TypeChangesKeepFixedSizeDatums) {
    TWDBContainedValue value(kCharSetUnicode);
    value.SetDataType(T::Integer);
    value.SetAsInteger(738000);
    value.SetDataType(T::Date);
    EXPECT_EQ(value.GetAsDate(), 738000);
    value.SetDataType(T::BigInt);
    EXPECT_EQ(value.GetAsLargeInt(), 738000);
    value.SetDataType(T::Char);
    EXPECT_EQ(value.GetAsString(), u"");
}

TEST(ContainedValueTest, AnsiTextsUseTheCodePageOfTheirCollation) {
    TWDBContainedValue czech(kCharSetAnsi);
    czech.SetDataType(T::Char);
    czech.SetCollation(0x0405 | (1 << 20));  // Czech, case-insensitive: code page 1250
    EXPECT_EQ(czech.CodePage(), 1250);
    czech.SetAsString(u"řeka");
    // ř is the single byte F8 in code page 1250. The literal is split because e is a hexadecimal
    // digit and would otherwise become part of the escape.
    EXPECT_EQ(czech.GetNativeAnsiString(), "\xF8" "eka");
    EXPECT_EQ(czech.GetAsString(), u"řeka");
    // Without a collation the text uses code page 1252, and a letter missing there is replaced by
    // a question mark when stored.
    TWDBContainedValue binary(kCharSetAnsi);
    binary.SetDataType(T::Char);
    binary.SetAsString(u"řeka");
    EXPECT_EQ(binary.GetAsString(), u"?eka") << "1252 lacks the letter";
    binary.SetDataType(T::Integer);
    binary.SetCollation(0x0405);
    EXPECT_EQ(binary.Collation(), 0) << "only texts carry a collation";
}

}  // namespace
}  // namespace wrendb
