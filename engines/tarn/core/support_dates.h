#pragma once
// Date and time support routines over the platform date-time (platform/rtl/date_time.h: days
// since 1899-12-30 with the time of day as fraction) and the engine's time-stamp pair (day
// number with 1 = 0001-01-01, milliseconds of the day). Pure functions except the clocks:
// thread-safe.

#include <cstdint>

#include "platform/rtl/date_time.h"

namespace tarn {

using platform::TDateTime;

// a - b in whole seconds, hours, days or weeks, truncated toward zero (from the time-stamp
// pairs, so that day boundaries are counted exactly).
int64_t SecondsBetweenTimes(TDateTime a, TDateTime b);
int64_t HoursBetweenTimes(TDateTime a, TDateTime b);
int64_t DaysBetweenTimes(TDateTime a, TDateTime b);
int64_t WeeksBetweenTimes(TDateTime a, TDateTime b);

// Kinds of MonthHasNthWeekday.
constexpr int kFirstWeekday = 32;
constexpr int kSecondWeekday = 33;
constexpr int kThirdWeekday = 34;
constexpr int kFourthWeekday = 35;
constexpr int kLastWeekday = 36;
// Whether the month of `date` has the given occurrence of `weekday` (1 = Sunday .. 7 = Saturday).
// Only the month counts, not the date's day. False for other kinds and weekdays.
bool MonthHasNthWeekday(int kind, int weekday, TDateTime date);

// 1 = Monday .. 7 = Sunday.
int IsoDayOfWeek(TDateTime date);
// Whole days since January 1 of its year, plus 1.
int DayOfYear(TDateTime date);
// The Monday of ISO week 1 of the year.
TDateTime IsoYearStart(int year);
int IsoWeekOfYear(TDateTime date);

// A millisecond count split into years of 365 days, days, hours, minutes, seconds and
// milliseconds: each routine gives its part of what the larger units leave.
int64_t MSecsToYears(int64_t ms);
int64_t MSecsToDays(int64_t ms);
int64_t MSecsToHours(int64_t ms);
int64_t MSecsToMinutes(int64_t ms);
int64_t MSecsToSeconds(int64_t ms);
int64_t MSecsToMilliseconds(int64_t ms);

// The current UTC date-time.
TDateTime GetUtcDateTime();
// Milliseconds since system start (wrapping at 2^32) and b - a of two such counts.
uint32_t TickCount();
uint32_t ElapsedTicks(uint32_t a, uint32_t b);

}  // namespace tarn
