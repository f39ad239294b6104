// Random texts and masks through every reader and formatter: no crash, no sanitizer report,
// and readers that accept a text give a value that writes back as a number or date again.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"

namespace platform {
namespace {

// Draws a length from 0 to maxLength, both included, then picks that many characters. The alphabet
// must not be empty, since size() - 1 would wrap around. The generator is taken by reference so
// that successive calls go on in its sequence.
std::u16string RandomText(std::mt19937& random, std::u16string_view alphabet, size_t maxLength) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::u16string text;
    for (size_t n = length(random); n > 0; --n) {
        text += alphabet[pick(random)];
    }
    return text;
}

TEST(TextRobustnessTest, ReadersSurviveRandomInput) {
    // A fixed seed repeats the same sequence from run to run, so a failure can be reproduced.
    std::mt19937 random(20261214);
    const TFormatSettings settings;
    const std::u16string_view alphabet = u"0123456789.,-+eE /:AMPamp$x\u00A0'\"";
    for (int i = 0; i < 5000; ++i) {
        const std::u16string text = RandomText(random, alphabet, 24);
        double f;
        if (TryStrToFloat(text, f, settings)) {
            double again;
            // Acceptance alone is checked here, because writing 15 digits may change the value
            // slightly. A currency amount is a whole count, so below it must return exactly.
            EXPECT_TRUE(TryStrToFloat(FloatToStr(f, settings), again, settings));
        }
        int64_t c;
        if (TryStrToCurr(text, c, settings)) {
            int64_t again;
            ASSERT_TRUE(TryStrToCurr(CurrToStr(c, settings), again, settings));
            EXPECT_EQ(again, c);
        }
        int64_t n;
        // The result does not matter; the call just has to survive the text.
        TryStrToInt64(text, n);
        TDateTime d;
        if (TryStrToDateTime(text, d, settings)) {
            EXPECT_FALSE(DateTimeToStr(d, settings).empty());
        }
        TryStrToDate(text, d, settings);
        TryStrToTime(text, d, settings);
    }
}

TEST(TextRobustnessTest, FormattersSurviveRandomMasks) {
    std::mt19937 random(42);
    const TFormatSettings settings;
    const std::u16string_view floatMask = u"0#.,;Ee+-'\"x% ";
    const std::u16string_view dateMask = u"dmyhnszatcDMYHNSZATC/:'\" AMPM";
    // Includes negative zero, magnitudes far outside plain notation, and 99.995, where rounding to
    // two decimals carries into a new digit.
    const double values[] = {0, -0.0, 1234.5678, -1e-9, 1e18, -1e300, 0.5, 99.995};
    for (int i = 0; i < 3000; ++i) {
        const std::u16string mask = RandomText(random, floatMask, 20);
        for (double value : values) {
            FormatFloat(mask, value, settings);
        }
        FormatCurr(mask, -123456789, settings);
        const std::u16string dateFormat = RandomText(random, dateMask, 20);
        for (double value : {0.0, -1.25, 45000.75, -693593.0, 2958465.99999}) {
            FormatDateTime(dateFormat, value, settings);
        }
    }
}

}  // namespace
}  // namespace platform
