/*
 * Checks how typed field values become index keys, how field sizes are derived, which texts are
 * accepted as values, and how a descriptor is laid out in bytes. One helper builds the descriptors
 * and derives their data size, which then governs both the padding of a raw value and the length
 * of its key. Keys are compared as plain byte vectors, so the expectations show that byte order
 * alone gives value order. The tests share no state and can run in any order.
 */
#include "engines/tarn/core/field_keys.h"

#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "platform/rtl/bcd.h"

namespace tarn {
namespace {

// DataType, SubType and DeclaredSize must be set before SetFieldDataSize runs, because DataSize is
// derived from them. The key helpers below rely on that size.
TFieldDescriptor Field(uint8_t type, uint8_t subtype = 0, uint16_t size = 0) {
    TFieldDescriptor d;
    d.DataType = type;
    d.SubType = subtype;
    d.DeclaredSize = size;
    SetFieldDataSize(d);
    return d;
}

// A string needs one byte more than its declared size, so 20 gives 21; the wide variant needs two
// bytes per character plus one, so 20 gives 41. BCD is the one case here whose key (8 bytes) is
// shorter than its data (34). Type 99 has no rule of its own and keeps its declared size.
TEST(FieldKeysTest, DataSizesAndKeyLengths) {
    struct Case {
        uint8_t Type, Subtype;
        uint16_t Size, DataSize, KeyLength;
    } cases[] = {
        {kFieldString, 0, 20, 21, 21}, {kFieldString, kSubtypeWideChar, 20, 41, 41},
        {kFieldDate, 0, 0, 4, 4},      {kFieldBlob, kSubtypeMemo, 0, 8, 8},
        {kFieldBoolean, 0, 0, 2, 2},   {kFieldSmallInt, 0, 0, 2, 2},
        {kFieldInteger, 0, 0, 4, 4},   {kFieldFloat, kSubtypeMoney, 0, 8, 8},
        {kFieldBCD, 0, 0, 34, 8},      {kFieldBytes, 0, 12, 12, 12},
        {kFieldTime, 0, 0, 4, 4},      {kFieldTimeStamp, 0, 0, 8, 8},
        {kFieldWord, 0, 0, 2, 2},      {kFieldVarBytes, 0, 30, 30, 30},
        {kFieldLargeInt, 0, 0, 8, 8},  {99, 0, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        TFieldDescriptor d = Field(c.Type, c.Subtype, c.Size);
        EXPECT_EQ(d.DataSize, c.DataSize);
        EXPECT_EQ(FieldKeyLength(d), c.KeyLength);
    }
    TFieldDescriptor d = Field(kFieldBCD);
    d.Decimals = 2;
    SetFieldDataScale(d);
    EXPECT_EQ(d.DataScale, 2);
}

// Pads the value with zeros up to DataSize, and never cuts it, because FieldValueToKey gets a bare
// pointer without a length. The key starts at the second byte of the entry, so the first byte is
// dropped before comparing.
std::vector<uint8_t> Key(const TFieldDescriptor& d, std::vector<uint8_t> value, bool ci = false) {
    value.resize(std::max<size_t>(value.size(), d.DataSize));
    std::vector<uint8_t> entry(1 + FieldKeyLength(d), 0);
    FieldValueToKey(d, value.data(), entry.data(), 0, ci);
    return {entry.begin() + 1, entry.end()};
}

std::vector<uint8_t> I32(int32_t v) {
    std::vector<uint8_t> b(4);
    PutI32(b.data(), v);
    return b;
}
std::vector<uint8_t> F64(double v) {
    std::vector<uint8_t> b(8);
    PutF64(b.data(), v);
    return b;
}

// Signed integers are stored big-endian with the sign bit flipped: -1 (FF FF FF FF) becomes 7F FF
// FF FF, just below 0 at 80 00 00 00. Word and boolean only have their bytes swapped. A
// non-negative float flips its sign bit alone, while a negative one inverts all bits, so -1.0 (BF
// F0 00 ...) becomes 40 0F FF ... and larger magnitudes sort lower.
TEST(FieldKeysTest, KeyBytesOfEveryType) {
    using B = std::vector<uint8_t>;
    struct Case {
        const char* Name;
        TFieldDescriptor Field;
        B Value;
        B Expected;
    } cases[] = {
        {"integer -1", Field(kFieldInteger), I32(-1), {0x7F, 0xFF, 0xFF, 0xFF}},
        {"integer 0", Field(kFieldInteger), I32(0), {0x80, 0, 0, 0}},
        {"date 2", Field(kFieldDate), I32(2), {0x80, 0, 0, 2}},
        {"time 258", Field(kFieldTime), I32(258), {0x80, 0, 1, 2}},
        {"smallint -2", Field(kFieldSmallInt), {0xFE, 0xFF}, {0x7F, 0xFE}},
        {"word 0x1234", Field(kFieldWord), {0x34, 0x12}, {0x12, 0x34}},
        {"boolean true", Field(kFieldBoolean), {1, 0}, {0, 1}},
        {"float 1.0", Field(kFieldFloat), F64(1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"float -1.0",
         Field(kFieldFloat),
         F64(-1.0),
         {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"timestamp 0", Field(kFieldTimeStamp), F64(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"largeint 1",
         Field(kFieldLargeInt),
         {1, 0, 0, 0, 0, 0, 0, 0},
         {0x80, 0, 0, 0, 0, 0, 0, 1}},
        {"string", Field(kFieldString, 0, 5), {'a', 'b', 0, 0, 0, 0}, {'a', 'b', 0, 0, 0, 0}},
        {"bytes", Field(kFieldBytes, 0, 3), {3, 1, 2}, {3, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Key(c.Field, c.Value), c.Expected);
    }
    // BCD 1.5 -> 15,000 scaled, sign inverted.
    platform::TBcd bcd;
    ASSERT_TRUE(platform::CurrToBCD(15000, bcd, 32, 2));
    B raw(34);
    bcd.WriteTo(std::span<std::byte, 34>(reinterpret_cast<std::byte*>(raw.data()), 34));
    // 15,000 is 0x3A98, which fills the last two key bytes; the leading 0x80 is the flipped sign
    // bit of the 64-bit scaled value.
    EXPECT_EQ(Key(Field(kFieldBCD), raw), (B{0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}));
}

// Vectors of uint8_t compare byte by byte as unsigned numbers, so EXPECT_LT tests the key order
// itself, including the step from negative to zero.
TEST(FieldKeysTest, KeysSortAsValues) {
    TFieldDescriptor i = Field(kFieldInteger);
    EXPECT_LT(Key(i, I32(-1)), Key(i, I32(0)));
    EXPECT_LT(Key(i, I32(0)), Key(i, I32(1)));
    TFieldDescriptor f = Field(kFieldFloat);
    EXPECT_LT(Key(f, F64(-1.5)), Key(f, F64(0)));
    EXPECT_LT(Key(f, F64(0)), Key(f, F64(2.5)));
    TFieldDescriptor s = Field(kFieldString, 0, 10);
    std::vector<uint8_t> lower = {'a', 'b', 'c', 0};
    std::vector<uint8_t> upper = {'A', 'B', 'C', 0};
    // The case-insensitive flag folds to upper case: "abc" with the flag gives the same key as
    // "ABC" without it.
    EXPECT_EQ(Key(s, lower, true), Key(s, upper, false));
    EXPECT_NE(Key(s, lower, false), Key(s, upper, false));
}

TEST(FieldKeysTest, ValueBufferSizes) {
    EXPECT_EQ(FieldTypeValueSize(kFieldString, kSubtypeWideChar), 256);
    EXPECT_EQ(FieldTypeValueSize(kFieldString, kSubtypeGuid), 39);
    EXPECT_EQ(FieldTypeValueSize(kFieldString, 0), 513);
    EXPECT_EQ(FieldTypeValueSize(kFieldBlob, 0), 513);
    EXPECT_EQ(FieldTypeValueSize(kFieldTime, 0), 4);
    EXPECT_EQ(FieldTypeValueSize(kFieldWord, 0), 2);
    EXPECT_EQ(FieldTypeValueSize(kFieldLargeInt, 0), 8);
    EXPECT_EQ(FieldTypeValueSize(kFieldBCD, 0), 34);
    // A type number without a known value size yields 0 instead of failing.
    EXPECT_EQ(FieldTypeValueSize(13, 0), 0);
}

// The numeric cases sit on the limits of each type: -32768 passes as a small integer while -32769
// and 32768 fail, and a word accepts 65535 but not -1. Dates are checked against the calendar, so
// February 29 passes in 2024 and fails in 2023. A blob accepts only empty text in these cases.
TEST(FieldKeysTest, ValueTextChecks) {
    struct Case {
        const char* Text;
        uint8_t Type;
        bool Valid;
    } cases[] = {
        {"", kFieldBlob, true},
        {"x", kFieldBlob, false},
        {"anything", kFieldString, true},
        {"current_timestamp", kFieldTimeStamp, true},
        {"CURRENT_DATE", kFieldTimeStamp, true},
        {"2024-02-29", kFieldDate, true},
        {"2023-02-29", kFieldDate, false},
        {"current_time", kFieldTime, true},
        {"12:30", kFieldTime, true},
        {"-32768", kFieldSmallInt, true},
        {"-32769", kFieldSmallInt, false},
        {"32768", kFieldSmallInt, false},
        {"65535", kFieldWord, true},
        {"-1", kFieldWord, false},
        {"1.5", kFieldFloat, true},
        {"x1", kFieldInteger, false},
        {"True", kFieldBoolean, true},
        {"12.25", kFieldBCD, true},
        {"9223372036854775807", kFieldLargeInt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsValidFieldValueText(c.Text, c.Type), c.Valid);
    }
}

TEST(FieldKeysTest, DescriptorRoundTripAndDamagedLength) {
    TFieldDescriptor d = Field(kFieldString, 0, 10);
    d.FieldNumber = 3;
    d.Name = "Amount";
    d.DefaultValue = "x";
    d.Offset = 25;
    uint8_t raw[768];
    d.WriteTo(raw);
    EXPECT_EQ(raw[0], 3);
    // The name is stored as a length byte followed by its characters, hence 6 here and "Amount"
    // from offset 3.
    EXPECT_EQ(raw[2], 6);
    EXPECT_EQ(std::memcmp(raw + 3, "Amount", 6), 0);
    EXPECT_EQ(raw[164], kFieldString);
    EXPECT_EQ(GetU16(raw + 166), 10);
    // The derived data size is stored beside the declared one: 10 characters plus one byte make
    // 11.
    EXPECT_EQ(GetU16(raw + 169), 11);
    EXPECT_EQ(GetU16(raw + 172), 25);
    EXPECT_EQ(raw[378], 1);
    TFieldDescriptor back = TFieldDescriptor::ReadFrom(raw);
    EXPECT_EQ(back.Name, "Amount");
    EXPECT_EQ(back.DataSize, 11);
    // A damaged length byte reads further but never outside the 768 bytes.
    raw[2] = 255;
    raw[378] = 255;
    back = TFieldDescriptor::ReadFrom(raw);
    // The name now covers bytes 3 to 257 and so runs over the type at 164. The default value's
    // length byte at 378 leaves 389 bytes behind it, more than the 255 it can ask for.
    EXPECT_EQ(back.Name.size(), 255u);
    EXPECT_EQ(back.DefaultValue.size(), 255u);
}

}  // namespace
}  // namespace tarn
