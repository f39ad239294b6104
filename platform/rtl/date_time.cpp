/*
 * Converts between calendar fields, date-time doubles, day numbers and millisecond timestamps, and
 * reads the local clock. Encoding checks the fields, turns the date into a day number and adds the
 * time as a fraction of a day. Decoding first rounds to a whole millisecond in
 * DateTimeToTimeStamp, and DecodeDate, DecodeTime and DayOfWeek all work from that result, so they
 * agree on which day a value near midnight belongs to. DateOf and TimeOf cut the double directly
 * and do not round.
 */
#include "platform/rtl/date_time.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <string>

#include "platform/base/exception.h"

namespace platform {
namespace {

// Row 1 is for leap years. Column 0 is a filler so that months index from 1.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// Cycle lengths with their leap days: 400 x 365 + 97, 100 x 365 + 24 and 4 x 365 + 1.
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPer100Years = 36524;
constexpr int32_t kDaysPer4Years = 1461;

bool ValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInAMonth(year, month);
}

// Second 60 is refused, which is why Now lowers a leap second to 59.
bool ValidTime(int hour, int minute, int second, int millisecond) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           millisecond >= 0 && millisecond < 1000;
}

}  // namespace

bool IsLeapYear(int year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInAMonth(int year, int month) noexcept {
    static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

// Counts the days of the full years before, with their leap days, then those of this year. For
// 1899-12-30: 692770 + 474 - 18 + 4 + 334 + 30 = 693594. The month indexes a table unchecked, so
// callers must pass 1 to 12.
int32_t EncodeDayNumber(int year, int month, int day) noexcept {
    const int32_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[IsLeapYear(year)][month] + day;
}

// Takes off whole 400-, 100-, 4- and 1-year cycles from a zero-based day count, leaving the day
// within the year.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) noexcept {
    if (dayNumber <= 0) {
        year = month = day = 0;
        return;
    }
    int32_t t = dayNumber - 1;
    int32_t y = 1;
    y += 400 * (t / kDaysPer400Years);
    t %= kDaysPer400Years;
    int32_t centuries = t / kDaysPer100Years;
    // Day 146097 leaves 146096, which divides into four full centuries. Without the cap,
    // 0400-12-31 would come out as 0401-01-01.
    if (centuries == 4) {
        centuries = 3;  // the last day of a 400-year cycle
    }
    y += 100 * centuries;
    t -= centuries * kDaysPer100Years;
    y += 4 * (t / kDaysPer4Years);
    t %= kDaysPer4Years;
    int32_t years = t / 365;
    // The same edge in a four-year cycle: day 1461 is 0004-12-31 and must not roll into year 5.
    if (years == 4) {
        years = 3;  // the last day of a leap cycle
    }
    y += years;
    t -= years * 365;
    const bool leap = IsLeapYear(y);
    // Walks back to the last month that starts on or before day t. January's entry is 0, so the
    // loop stops at 1 at the latest.
    int m = 12;
    while (kDaysBeforeMonth[leap][m] > t) {
        --m;
    }
    year = y;
    month = m;
    day = t - kDaysBeforeMonth[leap][m] + 1;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) noexcept {
    if (!ValidDate(year, month, day)) {
        return false;
    }
    date = EncodeDayNumber(year, month, day) - kDateDelta;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime date;
    if (!TryEncodeDate(year, month, day, date)) {
        throw EConvertError("Invalid argument to date encode");
    }
    return date;
}

// A value less than half a millisecond before midnight decodes as the next day, matching the 00:00
// that DecodeTime gives for it.
void DecodeDate(TDateTime dateTime, int& year, int& month, int& day) noexcept {
    DecodeDayNumber(DateTimeToTimeStamp(dateTime).Date, year, month, day);
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) noexcept {
    if (!ValidTime(hour, minute, second, millisecond)) {
        return false;
    }
    time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / kMSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime time;
    if (!TryEncodeTime(hour, minute, second, millisecond, time)) {
        throw EConvertError("Invalid argument to time encode");
    }
    return time;
}

// Peels off each unit and keeps the remainder: 3,723,004 ms is 01:02:03.004.
void DecodeTime(TDateTime dateTime, int& hour, int& minute, int& second,
                int& millisecond) noexcept {
    int32_t ms = DateTimeToTimeStamp(dateTime).Time;
    hour = ms / 3600000;
    ms %= 3600000;
    minute = ms / 60000;
    ms %= 60000;
    second = ms / 1000;
    millisecond = ms % 1000;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& dateTime) noexcept {
    TDateTime date;
    TDateTime time;
    if (!TryEncodeDate(year, month, day, date) ||
        !TryEncodeTime(hour, minute, second, millisecond, time)) {
        return false;
    }
    // Before 1899-12-30 the time still counts forward from the day's midnight.
    dateTime = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    TDateTime dateTime;
    // The date is tried alone first to choose the right message; if the combined call then fails,
    // the time must be the cause.
    if (!TryEncodeDate(year, month, day, dateTime)) {
        throw EConvertError("Invalid argument to date encode");
    }
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, dateTime)) {
        throw EConvertError("Invalid argument to time encode");
    }
    return dateTime;
}

void DecodeDateTime(TDateTime dateTime, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) noexcept {
    DecodeDate(dateTime, year, month, day);
    DecodeTime(dateTime, hour, minute, second, millisecond);
}

int DayOfWeek(TDateTime dateTime) noexcept {
    const int32_t day = DateTimeToTimeStamp(dateTime).Date;
    // Day 1 is a Monday and gives 2; day 693594 leaves 6 and gives 7, a Saturday. The correction
    // for a negative remainder keeps the result within 1 to 7.
    const int32_t mod = day % 7;
    return (mod < 0 ? mod + 7 : mod) + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime dateTime) noexcept {
    // Beyond the representable range the result is meaningless but defined.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1.0e7) {
        // The limit of ten million days keeps the millisecond count exact in a double and the day
        // number within int32_t. Date 0 then decodes to a year, month and day of 0.
        return TTimeStamp{0, 0};
    }
    const int64_t m = static_cast<int64_t>(std::llround(dateTime * kMSecsPerDay));
    TTimeStamp result;
    if (m >= 0) {
        result.Date = static_cast<int32_t>(m / kMSecsPerDay) + kDateDelta;
        result.Time = static_cast<int32_t>(m % kMSecsPerDay);
    } else {
        // Below zero the sign belongs to the day alone. -1.25 is -108,000,000 ms, which gives one
        // day back and 21,600,000 ms, or 06:00, forward.
        result.Date = kDateDelta - static_cast<int32_t>((-m) / kMSecsPerDay);
        result.Time = static_cast<int32_t>((-m) % kMSecsPerDay);
    }
    return result;
}

TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp) {
    if (timeStamp.Date <= 0 || timeStamp.Time < 0) {
        throw EConvertError("'" + std::to_string(timeStamp.Date) + "." +
                            std::to_string(timeStamp.Time) + "' is not a valid timestamp");
    }
    // Mirrors the split above: day 693593 at 06:00 gives d = -1, so the time is subtracted and the
    // result is -1.25.
    const int64_t d = static_cast<int64_t>(timeStamp.Date) - kDateDelta;
    const double days = static_cast<double>(d) * kMSecsPerDay;
    return (d >= 0 ? days + timeStamp.Time : days - timeStamp.Time) / kMSecsPerDay;
}

double TimeStampToMSecs(const TTimeStamp& timeStamp) noexcept {
    return static_cast<double>(timeStamp.Date) * kMSecsPerDay + timeStamp.Time;
}

TTimeStamp MSecsToTimeStamp(double milliseconds) {
    // The lower bound is day 1 and the upper one keeps the day number below 2^31, so the cast to
    // int32_t cannot overflow.
    if (!std::isfinite(milliseconds) || milliseconds < kMSecsPerDay ||
        milliseconds >= 2147483648.0 * kMSecsPerDay) {
        throw EConvertError("'" + std::to_string(milliseconds) + "' is not a valid timestamp");
    }
    TTimeStamp result;
    result.Date = static_cast<int32_t>(std::floor(milliseconds / kMSecsPerDay));
    // The product is formed as double because it would overflow int32_t. A part below one
    // millisecond is cut off.
    result.Time = static_cast<int32_t>(milliseconds - static_cast<double>(result.Date) * kMSecsPerDay);
    return result;
}

int32_t DateTimeToDayNumber(TDateTime dateTime) noexcept {
    return DateTimeToTimeStamp(dateTime).Date;
}

TDateTime DayNumberToDateTime(int32_t dayNumber) noexcept {
    return static_cast<double>(dayNumber) - kDateDelta;
}

// Truncation moves toward zero, so -1.25 gives -1, the same day; floor would give the day before.
TDateTime DateOf(TDateTime dateTime) noexcept { return std::trunc(dateTime); }

TDateTime TimeOf(TDateTime dateTime) noexcept {
    return std::fabs(dateTime - std::trunc(dateTime));
}

TDateTime Now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    const time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    TDateTime result;
    // struct tm counts years from 1900 and months from 0, hence the offsets.
    TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                      static_cast<int>(tv.tv_usec / 1000), result);
    return result;
}

// Each call reads the clock anew, so a Date and a Time taken separately around midnight can belong
// to different days; call Now once when both are needed.
TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

int CurrentYear() {
    int year;
    int month;
    int day;
    DecodeDate(Now(), year, month, day);
    return year;
}

}  // namespace platform
