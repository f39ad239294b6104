/*
 * Pins the date-time arithmetic to fixed calendar facts, then checks that encoding and decoding
 * reverse each other. A date-time is a double with the day in its whole part and the time of day
 * in its fraction; day numbers and time stamps count the same days from 0001-01-01 as day 1. Whole
 * days and quarter days are exact in binary, so those are compared with plain equality.
 */
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

#include "platform/base/exception.h"

namespace platform {
namespace {

TEST(DateTimeTest, DayNumbersAgreeWithTheEngines) {
    // 1899-12-30 is date-time 0 and day 693,594 when 0001-01-01 is day 1.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(DateTimeToDayNumber(0.0), 693594);
    EXPECT_EQ(EncodeDayNumber(1, 1, 1), 1);
    EXPECT_EQ(EncodeDayNumber(1899, 12, 30), 693594);
    EXPECT_EQ(DateTimeToDayNumber(EncodeDate(1, 1, 1)), 1);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    // Last supported day: day number 3652059 less 693594.
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    EXPECT_EQ(DayNumberToDateTime(693594 + 42), 42.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
}

TEST(DateTimeTest, EveryDayDecodesToWhatEncodedIt) {
    int32_t expected = 1;
    // The years cover both century rules: 1700, 1900 and 2100 have no leap day, while 400, 1600
    // and 2000 have one.
    for (int year : {1, 2, 99, 100, 400, 1600, 1700, 1899, 1900, 2000, 2024, 2100, 9999}) {
        expected = EncodeDayNumber(year, 1, 1);
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= DaysInAMonth(year, month); ++day) {
                int y, m, d;
                DecodeDayNumber(expected, y, m, d);
                // Packs the date into one number, 2024-02-29 as 20240229, so one assertion covers
                // all three parts and stops at the first bad day.
                ASSERT_EQ(y * 10000 + m * 100 + d, year * 10000 + month * 100 + day);
                ASSERT_EQ(EncodeDayNumber(year, month, day), expected);
                ++expected;
            }
        }
    }
}

TEST(DateTimeTest, CalendarRules) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_EQ(DaysInAMonth(2023, 2), 28);
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInAMonth(2024, 13), 0);
    TDateTime value;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, value));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, value));
    EXPECT_THROW(EncodeDate(2021, 2, 30), EConvertError);
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
    EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
    // Days of the week run from 1 for Sunday to 7 for Saturday. Dates before day 0 are included
    // because a C++ remainder of a negative number is negative.
    EXPECT_EQ(DayOfWeek(0.0), 7);                         // 1899-12-30: Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 23)), 1);     // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);         // Monday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 29)), 6);
}

TEST(DateTimeTest, NegativeDateTimesCountTheTimeForward) {
    // -1.25 is 1899-12-29 06:00.
    int y, m, d, h, n, s, ms;
    DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_EQ(DateTimeToTimeStamp(-1.25), (TTimeStamp{21600000, 693593}));
    EXPECT_EQ(TimeStampToDateTime(TTimeStamp{21600000, 693593}), -1.25);
    EXPECT_EQ(TimeOf(-1.25), 0.25);
    // The day part is cut toward zero; rounding down would give -2, a day too early. The fraction
    // is then read without its sign: 0.25 of 86400000 ms is 21600000.
    EXPECT_EQ(DateOf(-1.25), -1.0);
}

TEST(DateTimeTest, TimeStampsRoundTripAndRefuseBadValues) {
    const TDateTime value = EncodeDateTime(2016, 6, 23, 8, 5, 7, 25);
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    EXPECT_EQ(ts.Date, EncodeDayNumber(2016, 6, 23));
    EXPECT_EQ(ts.Time, 8 * 3600000 + 5 * 60000 + 7025);
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(ts), value);
    EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(ts)), ts);
    try {
        // Date 0 lies below the first valid day, 1. The message puts Date before Time, the reverse
        // of the initializer order.
        TimeStampToDateTime(TTimeStamp{5, 0});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'0.5' is not a valid timestamp");
    }
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 10}), EConvertError);
    EXPECT_THROW(MSecsToTimeStamp(-5.0), EConvertError);
    int h, n, s, ms;
    // The last millisecond of the day must survive the trip through a binary fraction without
    // dropping to 998 or spilling into the next day.
    DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
    EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
}

TEST(DateTimeTest, ClockIsPlausible) {
    const TDateTime now = Now();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_EQ(Date(), DateOf(Now()));
    EXPECT_GE(CurrentYear(), 2020);
}

}  // namespace
}  // namespace platform
