/*
 * Checks the conversions and arithmetic on packed date, time, time stamp and interval values. A
 * date is a day number with 1 for 0001-01-01, a time is milliseconds since midnight, and a time
 * stamp is day * 86400000 plus the time. Date and Time build operands for the later tests, and the
 * literal numbers in the first ones anchor the scale. Interval functions take a code whose bits
 * name the units in use: 4 for years and 2 for months, or 128, 64, 32, 16 and 8 for days down to
 * milliseconds.
 */
#include "engines/wrendb/foundation/wdb_date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "platform/base/exception.h"

namespace wrendb {
namespace {

// EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion needs a function that returns void. A
// bad date is reported with its parts, and the caller goes on with what the encoder left in day.
int32_t Date(int32_t y, int32_t m, int32_t d) {
    int32_t day = 0;
    EXPECT_TRUE(EncodeDateValue({y, m, d}, false, day)) << y << "-" << m << "-" << d;
    return day;
}

int32_t Time(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
    int32_t time = 0;
    EXPECT_TRUE(EncodeTimeValue({h, m, s, ms}, time));
    return time;
}

TEST(WDBDateTimeTest, DayNumbers) {
    EXPECT_EQ(Date(1, 1, 1), 1);
    EXPECT_EQ(Date(9999, 12, 31), 3652059);
    EXPECT_EQ(Date(2000, 1, 1), 730120);
    // 730120 % 7 is 6 and 2000-01-01 was a Saturday, so weekdays count from Monday as 1.
    EXPECT_EQ(DayOfWeekOfDate(730120), 6);
    EXPECT_EQ(DayOfWeekOfDate(1), 1);
    int32_t day = 0;
    // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
    EXPECT_FALSE(EncodeDateValue({1900, 2, 29}, false, day));
    EXPECT_EQ(day, 0);
    EXPECT_TRUE(EncodeDateValue({2000, 2, 29}, false, day));
    EXPECT_FALSE(EncodeDateValue({2021, 2, 30}, false, day));
    // With true, a day past the end of the month is lowered to the last one, here 30 to 28. The
    // flag does not help a day of 0, which is refused below.
    EXPECT_TRUE(EncodeDateValue({2021, 2, 30}, true, day));
    EXPECT_EQ(day, Date(2021, 2, 28));
    EXPECT_FALSE(EncodeDateValue({10000, 1, 1}, false, day));
    EXPECT_FALSE(EncodeDateValue({0, 1, 1}, false, day));
    EXPECT_FALSE(EncodeDateValue({2000, 13, 1}, false, day));
    EXPECT_FALSE(EncodeDateValue({2000, 1, 0}, true, day));
}

TEST(WDBDateTimeTest, DecodingRoundTripsEveryDay) {
    // 400 years hold 400 * 365 + 97 = 146097 days, so this pair straddles the end of a full
    // leap-year cycle, where a division by the cycle length is easily off by one.
    const TWDBDateParts d400 = DecodeDateValue(146097);
    EXPECT_EQ(d400.Year, 400);
    EXPECT_EQ(d400.Month, 12);
    EXPECT_EQ(d400.Day, 31);
    const TWDBDateParts d401 = DecodeDateValue(146098);
    EXPECT_EQ(d401.Year, 401);
    EXPECT_EQ(d401.Month, 1);
    EXPECT_EQ(d401.Day, 1);
    EXPECT_EQ(DecodeDateValue(0).Year, 0);
    EXPECT_EQ(DecodeDateValue(-5).Month, 0);
    // Every day of the calendar is the day after the one before it, and encodes back to itself.
    TWDBDateParts expected{1, 1, 1};
    for (int32_t day = 1; day <= kMaxDateValue; ++day) {
        const TWDBDateParts parts = DecodeDateValue(day);
        // Stops at the first wrong day; EXPECT could print a failure for each of the 3652059 days.
        ASSERT_TRUE(parts.Year == expected.Year && parts.Month == expected.Month &&
                    parts.Day == expected.Day)
            << day << ": " << parts.Year << "-" << parts.Month << "-" << parts.Day;
        int32_t back = 0;
        ASSERT_TRUE(EncodeDateValue(parts, false, back)) << day;
        ASSERT_EQ(back, day);
        // The next date is stepped by hand from the parts just checked, so decoding is compared
        // with a plain count of days per month.
        expected = parts;
        if (++expected.Day > DaysInMonth(expected.Year, expected.Month)) {
            expected.Day = 1;
            if (++expected.Month > 12) {
                expected.Month = 1;
                ++expected.Year;
            }
        }
    }
    // Decoding does not stop at the last valid day: one further gives year 10000, which
    // EncodeDateValue refuses.
    EXPECT_EQ(DecodeDateValue(kMaxDateValue + 1).Year, 10000);
}

TEST(WDBDateTimeTest, TimesAndTimeStamps) {
    int32_t time = 0;
    EXPECT_FALSE(EncodeTimeValue({24, 0, 0, 0}, time));
    EXPECT_FALSE(EncodeTimeValue({0, 0, 0, 1000}, time));
    EXPECT_EQ(Time(23, 59, 59, 999), 86399999);
    const TWDBTimeParts parts = DecodeTimeValue(Time(13, 5, 7, 250));
    EXPECT_EQ(parts.Hour, 13);
    EXPECT_EQ(parts.Minute, 5);
    EXPECT_EQ(parts.Second, 7);
    EXPECT_EQ(parts.MSecond, 250);
    int64_t ts = 0;
    EXPECT_TRUE(EncodeTimeStampValue({2000, 1, 1, 12, 0, 0, 0}, false, ts));
    EXPECT_EQ(ts, 730120LL * 86400000 + 43200000);
    EXPECT_EQ(TimeStampDate(ts), 730120);
    EXPECT_EQ(TimeStampTime(ts), 43200000);
    EXPECT_EQ(DecodeTimeStampValue(ts).Hour, 12);
    // ts still holds a valid value here, so the zero below proves that a failed encoding clears
    // its output.
    EXPECT_FALSE(EncodeTimeStampValue({2000, 1, 1, 25, 0, 0, 0}, false, ts));
    EXPECT_EQ(ts, 0);
}

TEST(WDBDateTimeTest, IntervalParts) {
    TWDBYearMonthParts ym;
    // 27 months are 2 years and 3 months. Code 2 leaves them all in months, 4 gives only the whole
    // years, and 6 splits them.
    DecodeYearMonthInterval(27, 2, ym);
    EXPECT_EQ(ym.Years, 0);
    EXPECT_EQ(ym.Months, 27);
    DecodeYearMonthInterval(27, 4, ym);
    EXPECT_EQ(ym.Years, 2);
    EXPECT_EQ(ym.Months, 0);
    DecodeYearMonthInterval(27, 6, ym);
    EXPECT_EQ(ym.Years, 2);
    EXPECT_EQ(ym.Months, 3);
    DecodeYearMonthInterval(27, 5, ym);
    EXPECT_EQ(ym.Months, 3);  // unchanged
    const int64_t value = 93784005;  // 1 day 2:03:04.005
    TWDBDayTimeParts dt;
    DecodeDayTimeInterval(128, value, dt);
    EXPECT_EQ(dt.Days, 1);
    EXPECT_EQ(dt.Hours, 0);
    dt = {};
    DecodeDayTimeInterval(240, value, dt);
    EXPECT_EQ(dt.Days, 1);
    EXPECT_EQ(dt.Hours, 2);
    EXPECT_EQ(dt.Minutes, 3);
    EXPECT_EQ(dt.Seconds, 4);
    EXPECT_EQ(dt.MSeconds, 0);
    dt = {};
    // The largest unit named takes in everything above it: without days, 1 day and 2 hours become
    // 26 hours.
    DecodeDayTimeInterval(96, value, dt);
    EXPECT_EQ(dt.Hours, 26);
    EXPECT_EQ(dt.Minutes, 3);
    dt = {};
    DecodeDayTimeInterval(24, value, dt);
    EXPECT_EQ(dt.Seconds, 93784);
    EXPECT_EQ(dt.MSeconds, 5);
    dt = {};
    DecodeDayTimeInterval(40, value, dt);  // not a contiguous range
    EXPECT_EQ(dt.Seconds, 0);
    EXPECT_EQ(EncodeDayTimeInterval({1, 2, 3, 4, 5}), value);
    dt = {};
    // The sign goes to the parts, -1 day and -2 hours, instead of a day rounded down with a
    // positive rest.
    DecodeDayTimeInterval(248, -value, dt);
    EXPECT_EQ(dt.Days, -1);
    EXPECT_EQ(dt.Hours, -2);
    EXPECT_EQ(dt.MSeconds, -5);
}

TEST(WDBDateTimeTest, YearMonthArithmeticClampsTheDay) {
    // February has no 31st to land on, so the day drops to its last one: 29 in 2020, 28 in 2021.
    EXPECT_EQ(AddYearMonthIntervalToDate(Date(2020, 1, 31), 1, 2), Date(2020, 2, 29));
    EXPECT_EQ(AddYearMonthIntervalToDate(Date(2021, 1, 31), 1, 2), Date(2021, 2, 28));
    EXPECT_EQ(SubtractYearMonthIntervalFromDate(Date(2021, 3, 31), 1, 2), Date(2021, 2, 28));
    EXPECT_EQ(AddYearMonthIntervalToDate(Date(2021, 11, 15), 14, 6), Date(2023, 1, 15));
    // The same 14 months under years only: the 2 odd months are ignored and one year is added.
    EXPECT_EQ(AddYearMonthIntervalToDate(Date(2021, 11, 15), 14, 4), Date(2022, 11, 15));
    // A result past 9999-12-31 comes back as 0, which is no valid day number.
    EXPECT_EQ(AddYearMonthIntervalToDate(Date(9999, 12, 1), 1, 2), 0);
    const int64_t ts = DateToTimeStamp(Date(2020, 1, 31)) + Time(10, 0);
    EXPECT_EQ(AddYearMonthIntervalToTimeStamp(ts, 1, 2), DateToTimeStamp(Date(2020, 2, 29)) + Time(10, 0));
    EXPECT_EQ(SubtractYearMonthIntervalFromTimeStamp(ts, 12, 4),
              DateToTimeStamp(Date(2019, 1, 31)) + Time(10, 0));
    // The day of the month plays no part: the dates are one day apart, but March less February is
    // 1 month. Below, 25 months are cut to 2 whole years, 24.
    EXPECT_EQ(DiffDatesAsYearMonthInterval(Date(2021, 3, 1), Date(2021, 2, 28), 2), 1);
    EXPECT_EQ(DiffDatesAsYearMonthInterval(Date(2023, 3, 1), Date(2021, 2, 28), 4), 24);
}

TEST(WDBDateTimeTest, TimeArithmeticWrapsAroundMidnight) {
    const int64_t hour = 3600000;
    EXPECT_EQ(AddDayTimeIntervalToTime(Time(23, 30), hour, 64), Time(0, 30));
    EXPECT_EQ(SubtractDayTimeIntervalFromTime(Time(0, 30), hour, 64), Time(23, 30));
    // A time has no date to carry into, so the whole day in the interval vanishes and only the
    // hour counts.
    EXPECT_EQ(AddDayTimeIntervalToTime(Time(10, 0), 86400000LL + hour, 192), Time(11, 0));
    EXPECT_EQ(AddDayTimeIntervalToTime(Time(10, 0), 25 * hour, 96), Time(11, 0));
    // Adding INT64_MAX to a time directly would overflow; the result must equal that of the
    // interval reduced to less than a day.
    EXPECT_EQ(AddDayTimeIntervalToTime(Time(10, 0), INT64_MAX, 8),
              AddDayTimeIntervalToTime(Time(10, 0), INT64_MAX % 86400000, 8));
}

TEST(WDBDateTimeTest, TimeStampArithmeticCarriesIntoMonths) {
    const int64_t ts = DateToTimeStamp(Date(2021, 1, 31));
    EXPECT_EQ(AddDayTimeIntervalToTimeStamp(ts, 31LL * 86400000, 128), DateToTimeStamp(Date(2021, 3, 3)));
    EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(ts, 3600000, 64),
              DateToTimeStamp(Date(2021, 1, 30)) + Time(23, 0));
    EXPECT_EQ(AddDayTimeIntervalToTimeStamp(DateToTimeStamp(kMaxDateValue), 86400000, 128), 0);
    EXPECT_EQ(AddDayTimeIntervalToTimeStamp(ts, 2000000000LL * 86400000, 128), 0);
    EXPECT_EQ(DiffDatesAsDayTimeInterval(Date(2021, 1, 2), Date(2021, 1, 1), 64), 86400000);
    // Differences are cut to the units in the code: 1:30 counts as 1 hour, and 5500 ms below as 5
    // seconds.
    EXPECT_EQ(DiffTimesAsDayTimeInterval(Time(10, 30), Time(9, 0), 64), 3600000);
    EXPECT_EQ(DiffTimeStampsAsDayTimeInterval(ts + 5500, ts, 16), 5000);
    EXPECT_EQ(TimeStampSecondsBetween(ts + 5500, ts), 5);
}

TEST(WDBDateTimeTest, MultiplyAndDivideWorkOnTheWholeValue) {
    EXPECT_EQ(MultiplyYearMonthInterval(27, 4, 2), 48);
    EXPECT_EQ(MultiplyYearMonthInterval(27, 2, 2), 54);
    EXPECT_EQ(MultiplyYearMonthInterval(27, 6, 2), 54);
    EXPECT_EQ(DivideYearMonthInterval(27, 6, 2), 13);
    // Division truncates toward zero: -13.5 becomes -13, not -14.
    EXPECT_EQ(DivideYearMonthInterval(-27, 6, 2), -13);
    EXPECT_EQ(DivideYearMonthInterval(36, 4, 2), 12);
    const int64_t hourMinute = 26 * 3600000LL + 3 * 60000;
    EXPECT_EQ(MultiplyDayTimeInterval(96, hourMinute, 2), 52 * 3600000LL + 6 * 60000);
    // Half of 26:03 is 13:01:30, and the 30 seconds fall away because the code stops at minutes.
    EXPECT_EQ(DivideDayTimeInterval(96, hourMinute, 2), 13 * 3600000LL + 60000);
    EXPECT_EQ(DivideDayTimeInterval(64, 3 * 3600000LL, 2), 3600000);
    EXPECT_EQ(MultiplyDayTimeInterval(128, 86400000, 3), 3 * 86400000LL);
    // EXPECT_THROW would check only the type. The value in the text is laid out by code 240, so
    // its 5 milliseconds do not show.
    try {
        DivideDayTimeInterval(240, 93784005, 0);
        FAIL();
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), 1011);
        EXPECT_EQ(e.ErrorText(), u"An error occurred with the value 1 2:03:04 (Division by zero)");
    }
    EXPECT_THROW(DivideYearMonthInterval(5, 2, 0), EWDBException);
    EXPECT_EQ(DivideDayTimeInterval(8, INT64_MIN, -1), INT64_MIN);  // no overflow trap
}

TEST(WDBDateTimeTest, CalendarHelpers) {
    // ISO weeks start on Monday and week 1 holds the first Thursday of the year: Sunday 3 January
    // 2021 is still in week 53 of 2020, while Monday 30 December 2019 is already in week 1 of
    // 2020.
    EXPECT_EQ(IsoWeekOfDate(Date(2021, 1, 3)), 53);
    EXPECT_EQ(IsoWeekOfDate(Date(2021, 1, 4)), 1);
    EXPECT_EQ(IsoWeekOfDate(Date(2020, 12, 31)), 53);
    EXPECT_EQ(IsoWeekOfDate(Date(2019, 12, 30)), 1);
    EXPECT_EQ(IsoWeekOneStart(2021), Date(2021, 1, 4));
    EXPECT_EQ(IsoWeekOneStart(2020), Date(2019, 12, 30));
    EXPECT_TRUE(IsNthDayOfWeekInMonth(Date(2021, 3, 9), 2, 2));
    EXPECT_TRUE(IsNthDayOfWeekInMonth(Date(2021, 3, 30), 5, 2));
    EXPECT_FALSE(IsNthDayOfWeekInMonth(Date(2021, 3, 23), 5, 2));
    EXPECT_FALSE(IsNthDayOfWeekInMonth(Date(2021, 3, 9), 6, 2));
    EXPECT_FALSE(IsNthDayOfWeekInMonth(Date(2021, 3, 9), 2, 3));
    EXPECT_EQ(DayOfYearOfDate(Date(2020, 12, 31)), 366);
    EXPECT_EQ(LastDayOfMonth(Date(2020, 2, 3)), Date(2020, 2, 29));
    EXPECT_EQ(LastDayOfMonth(Date(2020, 12, 3)), Date(2020, 12, 31));
    EXPECT_EQ(DateToMonthNumber(Date(2021, 3, 1)), 2021 * 12 + 2);
    int32_t time = Time(10, 0, 0, 5);
    ReplaceTimeMSecond(time, 250);
    EXPECT_EQ(time, Time(10, 0, 0, 250));
    // 1000 is out of range, and then the whole time becomes 0, not just its milliseconds.
    ReplaceTimeMSecond(time, 1000);
    EXPECT_EQ(time, 0);
}

TEST(WDBDateTimeTest, ClockAndPlatformDateTime) {
    EXPECT_GT(CurrentYear(), 2000);
    const int64_t utc = CurrentTimeStamp(true);
    const int64_t local = CurrentTimeStamp(false);
    EXPECT_LT(std::llabs(local - utc), 15 * 3600000LL);
    EXPECT_EQ(DateTimeToDateValue(0.0), 693594);
    // 0.0 is 1899-12-30, day 693594. In a negative value the fraction still counts forward from
    // midnight, so -1.25 is 06:00 on the day before.
    EXPECT_EQ(DateTimeToTimeStampValue(-1.25), 693593LL * 86400000 + 21600000);
    EXPECT_EQ(DateTimeToTimeValue(0.5), 43200000);
    EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(693593LL * 86400000 + 21600000), -1.25);
    EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(43200000), 0.5);
    EXPECT_DOUBLE_EQ(DateValueToDateTime(Date(2000, 1, 1)), 36526.0);
    EXPECT_DOUBLE_EQ(TimeValueToDateTime(21600000), 0.25);
    EXPECT_THROW(DateValueToDateTime(0), platform::EConvertError);
    EXPECT_THROW(TimeValueToDateTime(-1), platform::EConvertError);
}

// The local time of one second is converted once per thread: a zone loaded in between (the
// same second, so only the zone can tell the results apart) must still be seen.
TEST(WDBDateTimeTest, LocalTimeFollowsTheLoadedZone) {
    const char* saved = std::getenv("TZ");
    // Copied, because the text behind the getenv pointer may change once setenv is called.
    const std::string previous = saved != nullptr ? saved : "";
    const auto offsetIn = [](const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
        const int64_t local = CurrentTimeStamp(false);
        return local - CurrentTimeStamp(true);
    };
    // In a POSIX zone string the sign is reversed, so EAST-5 lies five hours ahead of UTC. Zones
    // alternate and one repeats, so a conversion kept from the zone before would be hours off.
    const struct {
        const char* Zone;
        int64_t Offset;
    } cases[] = {{"UTC0", 0}, {"EAST-5", 5 * 3600000LL}, {"UTC0", 0}, {"WEST+3:30", -12600000LL},
                 {"WEST+3:30", -12600000LL}, {"EAST-5", 5 * 3600000LL}};
    for (const auto& c : cases) {
        // The two readings lie milliseconds apart.
        EXPECT_NEAR(offsetIn(c.Zone), c.Offset, 60000) << c.Zone;
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow.
    if (saved != nullptr) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace wrendb
