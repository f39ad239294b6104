#pragma once
// The platform date-time and its calendar.
//
// `TDateTime` is a double: whole days since 1899-12-30 (day 0) with the time of day as the
// fraction. For negative values the fraction is still the time of day after midnight: -1.25
// is 1899-12-29 06:00. The engines count days from 0001-01-01 = day 1; 1899-12-30 is day
// 693,594 (`kDateDelta`). `TTimeStamp` is the pair (milliseconds of the day, day number).
// Proleptic Gregorian calendar, years 1..9999.
//
// Encoders raise `EConvertError` ("Invalid argument to date encode", "Invalid argument to time
// encode") where their Try forms answer false. Pure functions (Now/Date/Time read the clock):
// thread-safe.

#include <cstdint>

namespace platform {

using TDateTime = double;

constexpr int32_t kDateDelta = 693594;       // day number of 1899-12-30
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kMinDateTimeDay = -693593;  // 0001-01-01 as a TDateTime
constexpr int32_t kMaxDateTimeDay = 2958465;  // 9999-12-31 as a TDateTime

struct TTimeStamp {
    int32_t Time = 0;  // milliseconds since midnight
    int32_t Date = 0;  // day number, 0001-01-01 = 1
    bool operator==(const TTimeStamp&) const = default;
};

bool IsLeapYear(int year) noexcept;
// 28..31; 0 for a month outside 1..12.
int DaysInAMonth(int year, int month) noexcept;

bool TryEncodeDate(int year, int month, int day, TDateTime& date) noexcept;
TDateTime EncodeDate(int year, int month, int day);
// Year, month and day of the date part; all 0 for dates before 0001-01-01.
void DecodeDate(TDateTime dateTime, int& year, int& month, int& day) noexcept;

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeTime(TDateTime dateTime, int& hour, int& minute, int& second,
                int& millisecond) noexcept;

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& dateTime) noexcept;
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
void DecodeDateTime(TDateTime dateTime, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) noexcept;

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dateTime) noexcept;

// The split into day number and milliseconds: m = dateTime x 86,400,000 rounded; m >= 0 gives
// day m div 86,400,000 + 693,594 and time m mod 86,400,000; m < 0 gives day
// 693,594 - (-m) div 86,400,000 and time (-m) mod 86,400,000.
TTimeStamp DateTimeToTimeStamp(TDateTime dateTime) noexcept;
// The way back. Raises EConvertError "'%d.%d' is not a valid timestamp" (day, time) for a day
// number of 0 or less or a negative time.
TDateTime TimeStampToDateTime(const TTimeStamp& timeStamp);
// Day number x 86,400,000 + time, and back (the reader validates as above).
double TimeStampToMSecs(const TTimeStamp& timeStamp) noexcept;
TTimeStamp MSecsToTimeStamp(double milliseconds);

// The day number of the date part (1899-12-30 -> 693,594) and the date-time of a day number.
int32_t DateTimeToDayNumber(TDateTime dateTime) noexcept;
TDateTime DayNumberToDateTime(int32_t dayNumber) noexcept;

// Day number of a date (0001-01-01 = 1) and back; DecodeDayNumber gives zeros for day <= 0.
int32_t EncodeDayNumber(int year, int month, int day) noexcept;
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) noexcept;

// The date part (toward the day's midnight) and the time part (0 <= time < 1).
TDateTime DateOf(TDateTime dateTime) noexcept;
TDateTime TimeOf(TDateTime dateTime) noexcept;

// Local clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();
int CurrentYear();

}  // namespace platform
