/*
 * Checks conversions into and out of TBcd: scaled currency integers, text and doubles go in, and
 * the result is read back as text, bytes or the starting type. Most cases are judged through
 * BcdToStr, so a change to its output shows up in several tests. Refusal takes two forms here: the
 * currency conversions and NormalizeBcd return false, while the text and double conversions throw
 * EConvertError.
 */
#include "platform/rtl/bcd.h"

#include <array>
#include <cstddef>

#include <gtest/gtest.h>

#include "platform/base/exception.h"

namespace platform {
namespace {

TEST(BcdTest, CurrencyWithPrecision32AndFourDecimalsHasFixedBytes) {
    TBcd bcd;
    ASSERT_TRUE(CurrToBCD(-123456, bcd, 32, 4));  // -12.3456
    std::array<std::byte, TBcd::kEncodedSize> bytes{};
    bcd.WriteTo(bytes);
    std::array<std::byte, TBcd::kEncodedSize> expected{};
    expected[0] = std::byte(32);
    expected[1] = std::byte(0x80 | 4);
    // 28 integer digits then 4 fraction digits: ...0012 3456 -> bytes 13, 14, 15 of Fraction.
    expected[2 + 13] = std::byte(0x12);
    expected[2 + 14] = std::byte(0x34);
    expected[2 + 15] = std::byte(0x56);
    // Compares the whole encoding, so the leading digit bytes must be zero too. Changing the
    // layout breaks this even if ReadFrom still reverses WriteTo.
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(TBcd::ReadFrom(bytes), bcd);
}

TEST(BcdTest, CurrencyRoundTripsAndRoundsToFewerPlaces) {
    struct Case {
        int64_t currency;
        int precision;
        int decimals;
        const char16_t* text;
        int64_t back;
    };
    // Currency counts ten-thousandths, so 15000 is 1.5. Places lost to rounding stay lost: 12345
    // at 2 decimals becomes 1.23 and returns as 12300. The INT64_MIN row matters because its
    // magnitude does not fit in int64_t, so plain negation would overflow.
    const Case cases[] = {
        {0, 32, 4, u"0", 0},
        {15000, 32, 4, u"1.5", 15000},
        {-15000, 10, 2, u"-1.5", -15000},
        {12345, 32, 2, u"1.23", 12300},  // 1.2345 -> 1.23
        {12355, 32, 2, u"1.24", 12400},  // 1.2355 -> 1.24 (half away from zero)
        {-12355, 32, 2, u"-1.24", -12400},
        {INT64_MAX, 32, 4, u"922337203685477.5807", INT64_MAX},
        {INT64_MIN, 32, 4, u"-922337203685477.5808", INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currency);
        TBcd bcd;
        ASSERT_TRUE(CurrToBCD(c.currency, bcd, c.precision, c.decimals));
        EXPECT_EQ(BcdToStr(bcd), c.text);
        int64_t back = 0;
        ASSERT_TRUE(BCDToCurr(bcd, back));
        EXPECT_EQ(back, c.back);
    }
}

TEST(BcdTest, RefusesWhatDoesNotFit) {
    TBcd bcd;
    EXPECT_FALSE(CurrToBCD(1000000, bcd, 3, 1));  // 100.0 needs 3 integer digits, 2 allowed
    EXPECT_TRUE(CurrToBCD(990000, bcd, 3, 1));    // 99.0
    TBcd big = StrToBcd(u"12345678901234567890");
    int64_t currency = 0;
    EXPECT_FALSE(BCDToCurr(big, currency));
    TBcd invalid;
    invalid.Precision = 2;
    // Precision 2 makes both nibbles of this byte count as digits, and the high one is 10.
    invalid.Fraction[0] = 0xA1;  // nibble above 9
    EXPECT_FALSE(BCDToCurr(invalid, currency));
    EXPECT_THROW(BcdToDouble(invalid), EConvertError);
    TBcd placesAbovePrecision;
    placesAbovePrecision.Precision = 2;
    placesAbovePrecision.SignSpecialPlaces = 3;
    EXPECT_THROW(BcdToStr(placesAbovePrecision), EConvertError);
}

TEST(BcdTest, TextParsesAndFormats) {
    EXPECT_EQ(BcdToStr(StrToBcd(u"  -0012.3400 ")), u"-12.34");
    EXPECT_EQ(BcdToStr(StrToBcd(u"-0")), u"0");
    EXPECT_EQ(BcdToStr(StrToBcd(u".5")), u"0.5");
    EXPECT_EQ(BcdToStr(StrToBcd(u"3,25", u','), u','), u"3,25");
    for (const char16_t* bad : {u"", u"-", u"1.2.3", u"12a", u"1,5"}) {
        // The trace shows the length of the text, not the text itself.
        SCOPED_TRACE(std::u16string(bad).size());
        EXPECT_THROW(StrToBcd(bad), EConvertError);
    }
    try {
        StrToBcd(u"x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'x' is not a valid BCD value");
    }
}

TEST(BcdTest, DoubleConversions) {
    // 0.1 has no exact binary form; the conversion must give the short decimal, not the long
    // expansion of the stored double.
    EXPECT_EQ(BcdToStr(DoubleToBcd(0.1)), u"0.1");
    EXPECT_EQ(BcdToStr(DoubleToBcd(-1234.5)), u"-1234.5");
    EXPECT_EQ(BcdToStr(DoubleToBcd(1e20)), u"100000000000000000000");
    EXPECT_EQ(BcdToStr(DoubleToBcd(1.5e-10)), u"0.00000000015");
    EXPECT_DOUBLE_EQ(BcdToDouble(StrToBcd(u"-12.375")), -12.375);
    EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), EConvertError);
}

TEST(BcdTest, NormalizeAndCompare) {
    TBcd out;
    // A decimal tie rounds away from zero, 1.005 to 1.01, and the result takes the requested
    // precision of 32, not the digits in use.
    ASSERT_TRUE(NormalizeBcd(StrToBcd(u"1.005"), out, 32, 2));
    EXPECT_EQ(BcdToStr(out), u"1.01");
    EXPECT_EQ(out.Precision, 32);
    EXPECT_EQ(out.Places(), 2);
    // Precision 4 with 2 places leaves 2 integer digits, and 123 needs 3.
    EXPECT_FALSE(NormalizeBcd(StrToBcd(u"123"), out, 4, 2));
    EXPECT_EQ(BcdCompare(StrToBcd(u"1.50"), StrToBcd(u"1.5")), 0);
    EXPECT_EQ(BcdCompare(StrToBcd(u"-2"), StrToBcd(u"1")), -1);
    // Between two negatives the larger magnitude is the smaller number.
    EXPECT_EQ(BcdCompare(StrToBcd(u"-2"), StrToBcd(u"-10")), 1);
    EXPECT_EQ(BcdCompare(StrToBcd(u"10.01"), StrToBcd(u"9.99")), 1);
}

}  // namespace
}  // namespace platform
