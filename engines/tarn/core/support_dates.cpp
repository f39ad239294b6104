/*
 * Does date arithmetic on day-number values: differences in whole units, weekday and ISO week
 * rules, the splitting of a millisecond count, and the clocks. The differences go through
 * MSecsBetween, which works on integer day and millisecond pairs and so avoids the rounding of
 * fractional days. IsoWeekOfYear builds on IsoYearStart, and that on IsoDayOfWeek.
 */
#include "engines/tarn/core/support_dates.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace tarn {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kMSecsPerYear = 365 * kMSecsPerDay;

// a - b in milliseconds, from the time-stamp pairs.
int64_t MSecsBetween(TDateTime a, TDateTime b) {
    platform::TTimeStamp ta = platform::DateTimeToTimeStamp(a);
    platform::TTimeStamp tb = platform::DateTimeToTimeStamp(b);
    // The product needs 64 bits: 25 days in milliseconds already exceed an int32_t.
    return (int64_t{ta.Date} - tb.Date) * kMSecsPerDay + (int64_t{ta.Time} - tb.Time);
}

int32_t DayNumber(TDateTime date) {
    return platform::DateTimeToTimeStamp(date).Date;
}

}  // namespace

// Negative when a is the earlier time. The division cuts toward zero, so 1999 ms gives 1 and -1999
// ms gives -1; the other units behave alike.
int64_t SecondsBetweenTimes(TDateTime a, TDateTime b) {
    return MSecsBetween(a, b) / 1000;
}
int64_t HoursBetweenTimes(TDateTime a, TDateTime b) {
    return MSecsBetween(a, b) / 3600000;
}
int64_t DaysBetweenTimes(TDateTime a, TDateTime b) {
    return MSecsBetween(a, b) / kMSecsPerDay;
}
int64_t WeeksBetweenTimes(TDateTime a, TDateTime b) {
    return MSecsBetween(a, b) / (7 * kMSecsPerDay);
}

bool MonthHasNthWeekday(int kind, int weekday, TDateTime date) {
    if (kind < kFirstWeekday || kind > kLastWeekday || weekday < 1 || weekday > 7)
        return false;
    int year, month, day;
    platform::DecodeDate(date, year, month, day);
    if (year == 0)
        return false;
    TDateTime first = platform::EncodeDate(year, month, 1);
    int firstWeekday = platform::DayOfWeek(first);
    int firstDay = 1 + (weekday - firstWeekday + 7) % 7;  // the day of the first occurrence
    // In a 30-day month that starts on weekday 5, weekday 3 first falls on day 6 and occurs (30 -
    // 6) / 7 + 1 = 4 times, so a fifth one is refused.
    int occurrences = (platform::DaysInAMonth(year, month) - firstDay) / 7 + 1;
    int wanted = kind == kLastWeekday ? 1 : kind - kFirstWeekday + 1;
    return occurrences >= wanted;
}

int IsoDayOfWeek(TDateTime date) {
    int d = platform::DayOfWeek(date);  // 1 = Sunday
    return d == 1 ? 7 : d - 1;
}

int DayOfYear(TDateTime date) {
    int year, month, day;
    platform::DecodeDate(date, year, month, day);
    return DayNumber(date) - platform::EncodeDayNumber(year, 1, 1) + 1;
}

TDateTime IsoYearStart(int year) {
    TDateTime jan1 = platform::EncodeDate(year, 1, 1);
    int dow = IsoDayOfWeek(jan1);
    // If January 1 is a Friday, the first Monday is January 4 and starts week 1. If it is a
    // Thursday, the first Monday is January 5, so week 1 starts seven days earlier, on December
    // 29.
    TDateTime firstMonday = jan1 + (8 - dow) % 7;  // January 1..7
    // The first Monday starts week 1 when it falls on or before January 4.
    return firstMonday - jan1 <= 3 ? firstMonday : firstMonday - 7;
}

int IsoWeekOfYear(TDateTime date) {
    int year, month, day;
    platform::DecodeDate(date, year, month, day);
    // The date part as the platform takes it (toward zero): before 1899-12-30 a time of day
    // lies below the day's whole number.
    double d = platform::DateOf(date);
    TDateTime start;
    // The next year is tried first, because the last days of December can belong to its week 1,
    // just as the first days of January can belong to the previous year. The test on 9999 avoids
    // asking for year 10000.
    if (year < 9999 && d >= IsoYearStart(year + 1)) {
        start = IsoYearStart(year + 1);
    } else if (d >= IsoYearStart(year)) {
        start = IsoYearStart(year);
    } else {
        start = IsoYearStart(year - 1);
    }
    // Days 0 to 6 after the start give week 1, and day 7 gives (7 + 7) / 7 = 2.
    return static_cast<int>((d - start + 1 + 6) / 7);
}

// These functions split one duration into parts, with years of 365 days and each part the
// remainder of the next larger unit. 90,061,001 ms gives 1 day, 1 hour, 1 minute, 1 second and 1
// millisecond.
int64_t MSecsToYears(int64_t ms) {
    return ms / kMSecsPerYear;
}
int64_t MSecsToDays(int64_t ms) {
    return ms % kMSecsPerYear / kMSecsPerDay;
}
int64_t MSecsToHours(int64_t ms) {
    return ms % kMSecsPerDay / 3600000;
}
int64_t MSecsToMinutes(int64_t ms) {
    return ms % 3600000 / 60000;
}
int64_t MSecsToSeconds(int64_t ms) {
    return ms % 60000 / 1000;
}
int64_t MSecsToMilliseconds(int64_t ms) {
    return ms % 1000;
}

TDateTime GetUtcDateTime() {
    auto now = std::chrono::system_clock::now();
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // 1970-01-01 is day 25,569 of the platform calendar.
    return 25569.0 + static_cast<double>(ms) / kMSecsPerDay;
}

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // The cast wraps the count to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

uint32_t ElapsedTicks(uint32_t a, uint32_t b) {
    // Unsigned subtraction stays right across one wrap: from 0xFFFFFFF0 to 0x10 is 32 ticks. The
    // earlier tick comes first, unlike in the functions between times.
    return b - a;
}

}  // namespace tarn
