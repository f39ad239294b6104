/*
 * Pins down how numbers become text and are read back: floats in general form and through masks,
 * currency and integers. Float and currency calls get their settings as an argument, so the
 * process-wide current settings play no part in the results. The two sets used have their decimal
 * and thousand separators swapped. The Try readers report bad text by returning false, the raising
 * ones by throwing EConvertError.
 */
#include "platform/rtl/float_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/base/exception.h"
#include "platform/locale/locale_format_settings.h"

namespace platform {
namespace {

TFormatSettings English() { return TFormatSettings(); }
// Locale 1031 is German: a comma before the decimals and a dot between thousands.
TFormatSettings German() { return locale::GetLocaleFormatSettings(1031); }

TEST(FloatTextTest, GeneralFormHasFifteenSignificantDigits) {
    struct Case {
        double value;
        std::u16string_view text;
    };
    // Fifteen significant digits decide both rounding and notation. 0.1 + 0.2 is
    // 0.30000000000000004 as a double and comes out as 0.3. A whole number of 15 digits stays
    // plain, while 1e15 has 16 and switches to an exponent; on the small side 0.0001 is plain and
    // 0.00001 is not. Negative zero loses its sign.
    const Case cases[] = {
        {0.1 + 0.2, u"0.3"},
        {0, u"0"},
        {-0.0, u"0"},
        {1, u"1"},
        {-1.5, u"-1.5"},
        {123456789012345.0, u"123456789012345"},
        {1234567890123456.0, u"1.23456789012346E15"},
        {1e15, u"1E15"},
        {1e20, u"1E20"},
        {0.0001, u"0.0001"},
        {0.00001, u"1E-5"},
        {1.5e-7, u"1.5E-7"},
        {2.0 / 3.0, u"0.666666666666667"},
        {100, u"100"},
        {1e300, u"1E300"},
        {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
        {std::numeric_limits<double>::infinity(), u"INF"},
        {-std::numeric_limits<double>::infinity(), u"-INF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FloatToStr(c.value, English()), c.text);
    }
    EXPECT_EQ(FloatToStr(1234.5, German()), u"1234,5");
}

TEST(FloatTextTest, FloatsReadBackWithTheDecimalSeparator) {
    for (double value : {0.3, -1.5, 1e20, 1.5e-7, 123456789012345.0, 2.0 / 3.0}) {
        SCOPED_TRACE(value);
        // Text keeps 15 digits, so the value read back may differ from the original in its last
        // bits: 2.0 / 3.0 returns as 0.666666666666667, about 3e-16 off and well inside the
        // relative tolerance of 1e-14. Both settings write the same digits, hence the exact
        // comparison between them.
        const double english = StrToFloat(FloatToStr(value, English()), English());
        EXPECT_EQ(StrToFloat(FloatToStr(value, German()), German()), english);
        EXPECT_NEAR(english, value, std::fabs(value) * 1e-14);
    }
    double value;
    EXPECT_TRUE(TryStrToFloat(u"  -12.5e2  ", value, English()));
    EXPECT_EQ(value, -1250);
    EXPECT_TRUE(TryStrToFloat(u".5", value, English()));
    EXPECT_EQ(value, 0.5);
    // Underflow is accepted and reads as zero; overflow, as in 1e400 below, is refused.
    EXPECT_TRUE(TryStrToFloat(u"1e-400", value, English()));
    EXPECT_EQ(value, 0);
    for (std::u16string_view bad : {u"", u" ", u"1,5", u"1.2.3", u"e5", u"1e", u"1e+", u"--1",
                                    u"1 2", u"1e400", u"0x10"}) {
        SCOPED_TRACE(std::string(bad.begin(), bad.end()));
        EXPECT_FALSE(TryStrToFloat(bad, value, English()));
    }
    EXPECT_TRUE(TryStrToFloat(u"1,5", value, German()));
    EXPECT_EQ(value, 1.5);
    try {
        StrToFloat(u"abc", English());
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}

TEST(FloatTextTest, CurrencyHasAtMostFourDecimals) {
    EXPECT_EQ(CurrToStr(15000, English()), u"1.5");
    EXPECT_EQ(CurrToStr(-1, English()), u"-0.0001");
    EXPECT_EQ(CurrToStr(0, English()), u"0");
    EXPECT_EQ(CurrToStr(123456789, German()), u"12345,6789");
    // The lowest int64 has no positive counterpart, so a writer that simply negated the amount
    // would overflow on this one.
    EXPECT_EQ(CurrToStr(std::numeric_limits<int64_t>::min(), English()),
              u"-922337203685477.5808");
    int64_t value;
    struct Case {
        std::u16string_view text;
        int64_t value;
    };
    // Amounts count ten-thousandths, and further digits are rounded on that unit: 0.00005 is half
    // a unit and goes to the even 0, 0.00015 is one and a half and goes to 2, and 0.000151 is past
    // the tie. The last two rows are the ends of the int64 range.
    const Case cases[] = {
        {u"1.5", 15000},       {u"-0.0001", -1},     {u"0.00005", 0},  // half to even
        {u"0.00015", 2},       {u"0.000151", 2},     {u"1e2", 1000000},
        {u"922337203685477.5807", std::numeric_limits<int64_t>::max()},
        {u"-922337203685477.5808", std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        ASSERT_TRUE(TryStrToCurr(c.text, value, English()));
        EXPECT_EQ(value, c.value);
    }
    // One unit above the highest amount; the negative side reaches one unit further.
    EXPECT_FALSE(TryStrToCurr(u"922337203685477.5808", value, English()));
    EXPECT_FALSE(TryStrToCurr(u"1e20", value, English()));
    EXPECT_FALSE(TryStrToCurr(u"x", value, English()));
    EXPECT_THROW(StrToCurr(u"1.2.3", English()), EConvertError);
}

// Rounding works on the decimal digits: the double nearest to 2.675 lies slightly below it, yet
// two decimals give 2.68.
TEST(FloatTextTest, FormatFloatMasks) {
    struct Case {
        std::u16string_view mask;
        double value;
        std::u16string_view english;
        std::u16string_view german;
    };
    // A mask has up to three sections, for positive, negative and zero values. The zero section is
    // chosen after rounding, so 0.001 with two decimals prints Zero. An empty negative section
    // falls back on the first one with a minus sign, which also goes ahead of literals, as in
    // -$1,234.57. At 1e20 a fixed mask gives way to the general form.
    const Case cases[] = {
        {u"#,0.00;-#,0.00", 1234.5, u"1,234.50", u"1.234,50"},
        {u"#,0.00;-#,0.00", -1234.5, u"-1,234.50", u"-1.234,50"},
        {u"#,0.0000;-#,0.0000", 2.5, u"2.5000", u"2,5000"},
        {u"#,##0", 1234567, u"1,234,567", u"1.234.567"},
        {u"#,##0", 5, u"5", u"5"},
        {u"0.00", 2.675, u"2.68", u"2,68"},
        {u"0.00", -0.001, u"0.00", u"0,00"},
        {u"0.00", 0.005, u"0.01", u"0,01"},
        {u"#.##", 0.5, u".5", u",5"},
        {u"0.##", 1, u"1", u"1"},
        {u"0.0#", 1, u"1.0", u"1,0"},
        {u"#", 0, u"", u""},
        {u"0", 0.5, u"1", u"1"},
        {u"0", -0.4, u"0", u"0"},
        {u"000", 7, u"007", u"007"},
        {u"000-000", 123456, u"123-456", u"123-456"},
        {u"$#,##0.00", -1234.567, u"-$1,234.57", u"-$1.234,57"},
        {u"#,##0.00;(#,##0.00);Zero", -5, u"(5.00)", u"(5,00)"},
        {u"#,##0.00;(#,##0.00);Zero", 0, u"Zero", u"Zero"},
        {u"#,##0.00;(#,##0.00);Zero", 0.001, u"Zero", u"Zero"},
        {u"0.00;;Zero", -2, u"-2.00", u"-2,00"},
        {u"0.00E+00", 12345, u"1.23E+04", u"1,23E+04"},
        {u"0.00E-00", 12345, u"1.23E04", u"1,23E04"},
        {u"0.00e-00", 0.00012345, u"1.23e-04", u"1,23e-04"},
        {u"0.###E+0", 0, u"0E+0", u"0E+0"},
        {u"'Total: '0.0\" EUR\"", 3.14159, u"Total: 3.1 EUR", u"Total: 3,1 EUR"},
        {u"0.00", 1e20, u"1E20", u"1E20"},
        {u"0.00E+00", 1e300, u"1.00E+300", u"1,00E+300"},
        {u"", 0.1 + 0.2, u"0.3", u"0,3"},
        {u"0.00", 99.999, u"100.00", u"100,00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask.begin(), c.mask.end()) + " " + std::to_string(c.value));
        EXPECT_EQ(FormatFloat(c.mask, c.value, English()), c.english);
        EXPECT_EQ(FormatFloat(c.mask, c.value, German()), c.german);
    }
    EXPECT_EQ(FormatCurr(u"#,##0.00", 12345678, English()), u"1,234.57");
    EXPECT_EQ(FormatCurr(u"0.0000", -1, English()), u"-0.0001");
    EXPECT_EQ(FormatCurr(u"", 15000, English()), u"1.5");
}

// Leading blanks are accepted but trailing ones refused, while the float reader takes both.
TEST(FloatTextTest, IntegersReadDecimalAndHexadecimal) {
    int32_t value;
    EXPECT_TRUE(TryStrToInt(u" -42", value));
    EXPECT_EQ(value, -42);
    EXPECT_TRUE(TryStrToInt(u"$FF", value));
    EXPECT_EQ(value, 255);
    EXPECT_TRUE(TryStrToInt(u"0x10", value));
    EXPECT_EQ(value, 16);
    EXPECT_TRUE(TryStrToInt(u"-2147483648", value));
    EXPECT_EQ(value, std::numeric_limits<int32_t>::min());
    EXPECT_FALSE(TryStrToInt(u"2147483648", value));
    EXPECT_FALSE(TryStrToInt(u"12 ", value));
    EXPECT_FALSE(TryStrToInt(u"", value));
    EXPECT_FALSE(TryStrToInt(u"-", value));
    int64_t wide;
    EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", wide));
    EXPECT_EQ(wide, std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", wide));
    EXPECT_FALSE(TryStrToInt64(u"99999999999999999999999", wide));
    try {
        StrToInt(u"1x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'1x' is not a valid integer value");
    }
    EXPECT_EQ(IntToStr(-9), u"-9");
}

}  // namespace
}  // namespace platform
