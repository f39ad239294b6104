/*
 * Checks the engine's numeric helpers at the values where a simple implementation goes wrong:
 * counters at the top of their range, halves, negative numbers and results that overflow. The
 * tests share no state. Decimal values are passed as integers scaled by 10000, so 12345 stands for
 * 1.2345.
 */
#include "engines/wrendb/foundation/wdb_numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace wrendb {
namespace {

TEST(WDBNumericTest, Counters) {
    int32_t counter = 2147483647;
    EXPECT_EQ(IncrementID(counter, 1), 1);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(IncrementID(counter, 5), 6);
    // An add that would pass the maximum stops there: 2147483646 plus 10 gives 2147483647. The
    // next add starts again from zero and gives 10, so the counter does not turn negative.
    std::atomic<int32_t> shared{2147483646};
    EXPECT_EQ(InterlockedIncrementID(shared, 10), 2147483647);
    EXPECT_EQ(InterlockedIncrementID(shared, 10), 10);
    std::atomic<int32_t> many{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                InterlockedIncrementID(many, 1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(many.load(), 4000);
    EXPECT_EQ(MinInteger(3, -2), -2);
    EXPECT_EQ(MaxInt64(3, -2), 3);
}

TEST(WDBNumericTest, SqlMathematics) {
    EXPECT_NEAR(static_cast<double>(SqlCot(0.5L)), 1.0 / std::tan(0.5), 1e-12);
    EXPECT_NEAR(static_cast<double>(SqlTan(0.5L)), std::tan(0.5), 1e-12);
    EXPECT_NEAR(static_cast<double>(SqlDegrees(3.14159265358979323846L)), 180.0, 1e-12);
    EXPECT_NEAR(static_cast<double>(SqlRadians(180.0L)), 3.14159265358979323846, 1e-12);
    EXPECT_NEAR(static_cast<double>(SqlAtan2(1.0L, -1.0L)), 3 * M_PI / 4, 1e-12);
    EXPECT_DOUBLE_EQ(static_cast<double>(SqlLog10(1000.0L)), 3.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(SqlPower(2.0L, 10.0L)), 1024.0);
    EXPECT_EQ(SqlCeiling(1.2L), 2);
    EXPECT_EQ(SqlCeiling(-1.2L), -1);
    EXPECT_EQ(SqlFloor(-1.2L), -2);
    EXPECT_EQ(SqlFloor(5e12L), 5000000000000LL);
    EXPECT_EQ(SqlCeiling(-5e12L - 0.5L), -5000000000000LL);
    // A result beyond the int64_t range stops at its limit, and NaN, which has no integer value,
    // becomes 0.
    EXPECT_EQ(SqlFloor(1e30L), INT64_MAX);
    EXPECT_EQ(SqlFloor(NAN), 0);
}

TEST(WDBNumericTest, RoundingAndTruncation) {
    EXPECT_DOUBLE_EQ(RoundFloat(1, -2.25), -2.3);
    EXPECT_DOUBLE_EQ(RoundFloat(0, 2.5), 3.0);
    EXPECT_DOUBLE_EQ(RoundFloat(0, -2.5), -3.0);
    EXPECT_DOUBLE_EQ(RoundFloat(2, 0.0), 0.0);
    // 0.29 * 100 is slightly below 29 in binary floating point, so plainly cutting the product
    // would give 0.28.
    EXPECT_DOUBLE_EQ(TruncateFloat(2, 0.29), 0.29);
    EXPECT_DOUBLE_EQ(TruncateFloat(2, -0.29), -0.29);
    EXPECT_DOUBLE_EQ(TruncateFloat(0, -2.9), -2.0);
    EXPECT_DOUBLE_EQ(TruncateFloat(25, 1.123456789), TruncateFloat(20, 1.123456789));
    EXPECT_DOUBLE_EQ(RoundFloat(25, 1.123456789), RoundFloat(20, 1.123456789));
    EXPECT_EQ(RoundDecimal(0, 25000), 30000);
    EXPECT_EQ(RoundDecimal(0, -25000), -30000);
    EXPECT_EQ(RoundDecimal(2, 12345), 12300);
    EXPECT_EQ(RoundDecimal(2, 12350), 12400);
    EXPECT_EQ(RoundDecimal(3, -12345), -12350);
    EXPECT_EQ(RoundDecimal(5, 12345), 12345);
    EXPECT_EQ(RoundDecimal(-1, 12345), 10000);
    EXPECT_EQ(TruncateDecimal(2, -12399), -12300);
    EXPECT_EQ(TruncateDecimal(0, 19999), 10000);
    EXPECT_EQ(TruncateDecimal(4, 12399), 12399);
    EXPECT_EQ(RoundDecimal(2, INT64_MAX), 9223372036854775800LL);
    // The last four digits, 5807, call for rounding up, but 9223372036854780000 does not fit in
    // int64_t, so the value is cut down instead.
    EXPECT_EQ(RoundDecimal(0, INT64_MAX), 9223372036854770000LL);  // no overflow
}

}  // namespace
}  // namespace wrendb
