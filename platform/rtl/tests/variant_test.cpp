/*
 * Checks the variant's type codes, its conversions between numbers, text, dates and bytes, and its
 * arrays and equality. Currency amounts are given as ten-thousandths, so 25000 means 2.5. Values
 * that cannot be converted and values out of range both raise EConvertError. Text for floats,
 * currency and dates follows the process-wide format settings, which one test replaces and then
 * restores.
 */
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include "platform/base/exception.h"
#include "platform/rtl/format_settings.h"

namespace platform {
namespace {

TEST(VariantTest, TypeCodesFollowThePlatformNumbering) {
    EXPECT_EQ(Variant().VarType(), varEmpty);
    EXPECT_EQ(Variant::Null().VarType(), varNull);
    // Plain numbers are compared instead of the constants' names, so renumbering a constant fails
    // here.
    EXPECT_EQ(Variant::FromSmallint(1).VarType(), 2);
    EXPECT_EQ(Variant(1).VarType(), 3);
    EXPECT_EQ(Variant::FromSingle(1).VarType(), 4);
    EXPECT_EQ(Variant(1.0).VarType(), 5);
    EXPECT_EQ(Variant::FromCurrency(1).VarType(), 6);
    EXPECT_EQ(Variant::FromDateTime(1).VarType(), 7);
    EXPECT_EQ(Variant(true).VarType(), 11);
    EXPECT_EQ(Variant::FromByte(1).VarType(), 17);
    EXPECT_EQ(Variant::FromWord(1).VarType(), 18);
    EXPECT_EQ(Variant::FromLongWord(1).VarType(), 19);
    // The cast picks the 64-bit type; a bare 1 is held as a 32-bit integer, code 3.
    EXPECT_EQ(Variant(int64_t(1)).VarType(), 20);
    EXPECT_EQ(Variant(u"a").VarType(), 258);
    EXPECT_EQ(Variant::FromBytes({1}).VarType(), varArray | varByte);
    EXPECT_EQ(VarArrayOf({1, u"x"}).VarType(), varArray | varVariant);
    EXPECT_TRUE(Variant().IsClear());
    EXPECT_TRUE(Variant::Null().IsClear());
    EXPECT_FALSE(Variant(0).IsClear());
}

TEST(VariantTest, NumbersConvertWithHalfToEvenRoundingAndRangeChecks) {
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
    EXPECT_EQ(Variant::FromCurrency(25000).AsInteger(), 2);    // 2.5
    EXPECT_EQ(Variant::FromCurrency(-35000).AsInteger(), -4);  // -3.5
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    EXPECT_EQ(Variant(INT32_MIN).AsInteger(), INT32_MIN);
    EXPECT_EQ(Variant(u" 42 ").AsInteger(), 42);
    EXPECT_EQ(Variant(int64_t(5)).AsCurrency(), 50000);
    // 1.23456 is 12345.6 ten-thousandths and rounds to 12346.
    EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
    EXPECT_DOUBLE_EQ(Variant::FromCurrency(15).AsFloat(), 0.0015);
    EXPECT_EQ(Variant().AsInteger(), 0);
    // 2 to the power 40 fits 64 bits, so it is the narrowing to 32 that fails.
    EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), EConvertError);
    EXPECT_THROW(Variant(1e300).AsInt64(), EConvertError);
    EXPECT_THROW(Variant(INT64_MAX).AsCurrency(), EConvertError);
    EXPECT_THROW(Variant::FromUInt64(UINT64_MAX).AsInt64(), EConvertError);
    EXPECT_THROW(Variant(300).AsType(varByte), EConvertError);
    EXPECT_EQ(Variant(200).AsType(varByte), Variant::FromByte(200));
}

TEST(VariantTest, NullAndNonNumbersRaiseConvertErrors) {
    try {
        Variant::Null().AsInteger();
        FAIL();
    } catch (const EConvertError& e) {
        // The message names Int64 although AsInteger was called, because AsInteger converts
        // through AsInt64.
        EXPECT_EQ(e.Message(), u"Could not convert variant of type (Null) into type (Int64)");
    }
    EXPECT_THROW(Variant::Null().AsString(), EConvertError);
    EXPECT_THROW(Variant(u"abc").AsInteger(), EConvertError);
    EXPECT_THROW(Variant(u"maybe").AsBoolean(), EConvertError);
    EXPECT_THROW(Variant::FromBytes({1, 2}).AsInteger(), EConvertError);
    EXPECT_THROW(Variant(1).AsBytes(), EConvertError);
    // VarToStr turns Null into empty text, whereas AsString above raises.
    EXPECT_EQ(VarToStr(Variant::Null()), u"");
}

TEST(VariantTest, BooleanAndTextConversions) {
    EXPECT_EQ(Variant(true).AsString(), u"True");
    EXPECT_EQ(Variant(false).AsString(), u"False");
    EXPECT_TRUE(Variant(u"TRUE").AsBoolean());
    EXPECT_FALSE(Variant(u"false").AsBoolean());
    EXPECT_TRUE(Variant(u"-3").AsBoolean());
    // A float is compared with 0 unrounded; rounded half to even, 0.5 would become 0 and so false.
    EXPECT_TRUE(Variant(0.5).AsBoolean());
    EXPECT_EQ(Variant(-17).AsString(), u"-17");
    EXPECT_EQ(Variant::FromUInt64(UINT64_MAX).AsString(), u"18446744073709551615");
    EXPECT_EQ(Variant(12).AsType(varUString), Variant(u"12"));
}

TEST(VariantTest, FloatCurrencyAndDateTextUseTheFormatSettings) {
    // EXPECT checks carry on after a failure and so still reach the last line, which puts the
    // saved settings back for the tests that follow.
    const TFormatSettings saved = CurrentFormatSettings();
    TFormatSettings settings = saved;
    settings.DecimalSeparator = u',';
    settings.DateSeparator = u'/';
    settings.ShortDateFormat = u"dd/mm/yyyy";
    settings.LongTimeFormat = u"hh:nn:ss";
    SetCurrentFormatSettings(settings);
    EXPECT_EQ(Variant(1.5).AsString(), u"1,5");
    EXPECT_EQ(Variant::FromCurrency(12345).AsString(), u"1,2345");
    EXPECT_DOUBLE_EQ(Variant(u" 2,25 ").AsFloat(), 2.25);
    EXPECT_EQ(Variant(u"3,5").AsCurrency(), 35000);
    EXPECT_EQ(Variant(u"2,5").AsInteger(), 2);  // not an integer text: read as float, rounded
    // The whole part counts days, with 36526 as 1 January 2000, and the fraction .5 is noon.
    EXPECT_EQ(Variant::FromDateTime(36526.5).AsString(), u"01/01/2000 12:00:00");
    EXPECT_DOUBLE_EQ(Variant(u"01/01/2000").AsDateTime(), 36526.0);
    EXPECT_THROW(Variant(u"1.5").AsFloat(), EConvertError);
    EXPECT_THROW(Variant(u"32/13/2000").AsDateTime(), EConvertError);
    SetCurrentFormatSettings(saved);
}

TEST(VariantTest, AnsiTextIsBytesInCodePage1252) {
    // The literal is split because a hex escape takes as many hex digits as follow, and the e
    // after DF would be read as one of them.
    const Variant ansi = Variant::FromAnsiString(
        "Gr\xFC\xDF"
        "e 12");
    EXPECT_EQ(ansi.VarType(), varString);
    EXPECT_TRUE(ansi.IsText());
    EXPECT_EQ(ansi.AsString(), u"Gr\u00FC\u00DFe 12");
    EXPECT_EQ(ansi.AsBytes(), (std::vector<uint8_t>{'G', 'r', 0xFC, 0xDF, 'e', ' ', '1', '2'}));
    EXPECT_EQ(Variant::FromAnsiString(" 7 ").AsInteger(), 7);
    // The euro sign has byte 0x80 in code page 1252; the second character has none and becomes a
    // question mark.
    EXPECT_EQ(Variant(u"\u20AC\u0105").AsAnsiString(), "\x80?");
    EXPECT_EQ(Variant(u"x").AsType(varString), Variant::FromAnsiString("x"));
    EXPECT_EQ(VarTypeName(varString), u"String");
}

// Only UTF-16 text is viewed in place; other values (8-bit text included) leave the view as it
// was.
TEST(VariantTest, UnicodeTextIsViewedInPlace) {
    const Variant text(u"Gr\u00FC\u00DFe");
    std::u16string_view view;
    ASSERT_TRUE(text.UnicodeTextView(view));
    EXPECT_EQ(view, u"Gr\u00FC\u00DFe");
    std::u16string_view again;
    ASSERT_TRUE(text.UnicodeTextView(again));
    // Equal addresses show that both views look at the stored text and not at a copy.
    EXPECT_EQ(again.data(), view.data());
    const Variant others[] = {Variant(), Variant::Null(), Variant(int32_t{7}),
                              Variant::FromAnsiString("x"), Variant::FromBytes({1, 2})};
    for (const Variant& other : others) {
        SCOPED_TRACE(other.VarType());
        std::u16string_view kept = u"kept";
        EXPECT_FALSE(other.UnicodeTextView(kept));
        EXPECT_EQ(kept, u"kept");
    }
}

TEST(VariantTest, ArraysAndEquality) {
    const Variant keys = VarArrayOf({u"Sm", 3});
    EXPECT_TRUE(keys.IsArray());
    EXPECT_EQ(keys.ArrayCount(), 2);
    EXPECT_EQ(keys.Element(0), Variant(u"Sm"));
    // Index 2 is one past the end of the two elements.
    EXPECT_THROW(keys.Element(2), EConvertError);
    EXPECT_THROW(Variant(1).ArrayCount(), EConvertError);
    EXPECT_EQ(Variant::FromBytes({1, 2, 3}).AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(VarArrayOf({1, 2}), VarArrayOf({1, 2}));
    EXPECT_FALSE(Variant(1) == Variant(int64_t(1)));  // different types
    EXPECT_FALSE(Variant() == Variant::Null());
}

}  // namespace
}  // namespace platform
