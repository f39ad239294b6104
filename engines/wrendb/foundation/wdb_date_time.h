#pragma once
// Dates, times, timestamps and intervals of the engine, kept as plain integers, and all the
// calendar arithmetic on them (proleptic Gregorian calendar), done here without the platform's
// date routines:
//
//   KIND                 STORED AS                MEANING
//   date                 int32 day number         day 1 = 0001-01-01; 0 = no date
//   time                 int32                    milliseconds since midnight, 0..86,399,999
//   timestamp            int64                    day number x 86,400,000 + time
//   year-month interval  int32                    months
//   day-time interval    int64                    milliseconds
//
// Interval sub-kinds (qualifiers) are those of wdb_data_type.h: year-month 2 Month, 4 Year,
// 6 Year To Month; day-time a contiguous range of the unit bits 128 Day, 64 Hour, 32 Minute,
// 16 Second, 8 MSecond. The value classes and the SQL evaluator pass each interval with its
// sub-kind.
//
// Encoders return false (and 0) for invalid parts; arithmetic that leaves the calendar (years
// 1..9999) gives 0. Only interval division by zero raises (EWDBException 1011). Pure functions
// apart from the clock readers: thread-safe.

#include <array>
#include <cstdint>
#include <string_view>

namespace wrendb {

constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kMSecsPerHour = 3600000;
constexpr int32_t kMSecsPerMinute = 60000;
constexpr int32_t kMSecsPerSecond = 1000;
constexpr int32_t kMaxDateValue = 3652059;  // 9999-12-31
// The day number of 1899-12-30, day 0 of the platform's date-time.
constexpr int32_t kDateTimeDelta = 693594;

// Short day names, Monday first (entry i is day of week i + 1), and short month names: the words
// of job schedules, matched case-insensitively and stored in this spelling.
inline constexpr std::array<std::u16string_view, 7> kShortDayNames = {
    u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
inline constexpr std::array<std::u16string_view, 12> kShortMonthNames = {
    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

struct TWDBDateParts {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
};

struct TWDBTimeParts {
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;
    int32_t MSecond = 0;
};

struct TWDBTimeStampParts {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;
    int32_t MSecond = 0;
};

struct TWDBYearMonthParts {
    int32_t Years = 0;
    int32_t Months = 0;
};

struct TWDBDayTimeParts {
    int32_t Days = 0;
    int64_t Hours = 0;
    int64_t Minutes = 0;
    int64_t Seconds = 0;
    int64_t MSeconds = 0;
};

// ---- Encoding and decoding ------------------------------------------------------------------

bool IsLeapYearNumber(int32_t year) noexcept;
int32_t DaysInMonth(int32_t year, int32_t month) noexcept;
// Fails unless 1 <= year <= 9999, 1 <= month <= 12 and day >= 1; a day beyond the month fails
// unless clampDay (then the last day of the month is used).
bool EncodeDateValue(const TWDBDateParts& parts, bool clampDay, int32_t& day) noexcept;
// Day <= 0 gives all parts 0.
TWDBDateParts DecodeDateValue(int32_t day) noexcept;
bool EncodeTimeValue(const TWDBTimeParts& parts, int32_t& time) noexcept;
TWDBTimeParts DecodeTimeValue(int32_t time) noexcept;
bool EncodeTimeStampValue(const TWDBTimeStampParts& parts, bool clampDay,
                          int64_t& timeStamp) noexcept;
TWDBTimeStampParts DecodeTimeStampValue(int64_t timeStamp) noexcept;

inline int64_t DateToTimeStamp(int32_t day) noexcept {
    return static_cast<int64_t>(day) * kMSecsPerDay;
}
inline int64_t TimeToTimeStamp(int32_t time) noexcept { return time; }
inline int32_t TimeStampDate(int64_t timeStamp) noexcept {
    return static_cast<int32_t>(timeStamp / kMSecsPerDay);
}
inline int32_t TimeStampTime(int64_t timeStamp) noexcept {
    return static_cast<int32_t>(timeStamp % kMSecsPerDay);
}

int32_t EncodeYearMonthInterval(const TWDBYearMonthParts& parts) noexcept;
// Another sub-kind leaves the parts as they were.
void DecodeYearMonthInterval(int32_t value, int32_t subKind, TWDBYearMonthParts& parts) noexcept;
// Whatever the sub-kind: days x 86,400,000 + hours x 3,600,000 + ... in 64 bits.
int64_t EncodeDayTimeInterval(const TWDBDayTimeParts& parts) noexcept;
// The largest unit of the sub-kind takes value div its length; the others the remainder within
// the next larger unit; units outside the sub-kind are 0. An invalid sub-kind leaves the parts.
void DecodeDayTimeInterval(int32_t subKind, int64_t value, TWDBDayTimeParts& parts) noexcept;
// The value as its sub-kind gives it: units below the smallest named unit dropped.
int64_t NormalizeDayTimeInterval(int32_t subKind, int64_t value) noexcept;
int32_t NormalizeYearMonthInterval(int32_t subKind, int32_t value) noexcept;

// year x 12 + month - 1 of the decoded date.
int32_t DateToMonthNumber(int32_t day) noexcept;

// ---- Interval arithmetic --------------------------------------------------------------------

// Years and months of the interval added (subtracted), the day clamped to the month's end.
int32_t AddYearMonthIntervalToDate(int32_t day, int32_t interval, int32_t subKind) noexcept;
int32_t SubtractYearMonthIntervalFromDate(int32_t day, int32_t interval, int32_t subKind) noexcept;
int64_t AddYearMonthIntervalToTimeStamp(int64_t timeStamp, int32_t interval,
                                        int32_t subKind) noexcept;
int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t timeStamp, int32_t interval,
                                               int32_t subKind) noexcept;
// Hours, minutes, seconds and milliseconds added (subtracted), days ignored; the result wraps
// around midnight modulo 24 hours (23:30 + 1 hour = 00:30).
int32_t AddDayTimeIntervalToTime(int32_t time, int64_t interval, int32_t subKind) noexcept;
int32_t SubtractDayTimeIntervalFromTime(int32_t time, int64_t interval, int32_t subKind) noexcept;
// All five parts (low 32 bits of each) added; days overflow into the following months.
int64_t AddDayTimeIntervalToTimeStamp(int64_t timeStamp, int64_t interval,
                                      int32_t subKind) noexcept;
int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t timeStamp, int64_t interval,
                                             int32_t subKind) noexcept;
int64_t DiffDatesAsDayTimeInterval(int32_t day1, int32_t day2, int32_t subKind) noexcept;
// Months between the two dates' months; the days play no part.
int32_t DiffDatesAsYearMonthInterval(int32_t day1, int32_t day2, int32_t subKind) noexcept;
int64_t DiffTimesAsDayTimeInterval(int32_t time1, int32_t time2, int32_t subKind) noexcept;
int64_t DiffTimeStampsAsDayTimeInterval(int64_t timeStamp1, int64_t timeStamp2,
                                        int32_t subKind) noexcept;
// The whole value (months, milliseconds) multiplied or divided (truncating toward zero), then
// re-encoded for its sub-kind. Division by zero raises EWDBException 1011 ("An error occurred
// with the value <interval> (Division by zero)").
int32_t MultiplyYearMonthInterval(int32_t value, int32_t subKind, int64_t factor) noexcept;
int32_t DivideYearMonthInterval(int32_t value, int32_t subKind, int64_t divisor);
int64_t MultiplyDayTimeInterval(int32_t subKind, int64_t value, int64_t factor) noexcept;
int64_t DivideDayTimeInterval(int32_t subKind, int64_t value, int64_t divisor);
int64_t TimeStampSecondsBetween(int64_t timeStamp1, int64_t timeStamp2) noexcept;
// Replaces the millisecond part; 0 when msecond is outside 0..999.
void ReplaceTimeMSecond(int32_t& time, int32_t msecond) noexcept;

// ---- Calendar helpers -----------------------------------------------------------------------

// 1 Monday .. 7 Sunday (0001-01-01 is a Monday).
int32_t DayOfWeekOfDate(int32_t day) noexcept;
int32_t DayOfYearOfDate(int32_t day) noexcept;
int32_t LastDayOfMonth(int32_t day) noexcept;
// N = 1..4: the N-th such week day of the month; N = 5: the last one; other N: false.
bool IsNthDayOfWeekInMonth(int32_t day, int32_t n, int32_t weekDay) noexcept;
int32_t IsoWeekOneStart(int32_t year) noexcept;
int32_t IsoWeekOfDate(int32_t day) noexcept;
int32_t CurrentYear();

// ---- Current date and time (UTC or local) ---------------------------------------------------
int32_t CurrentDate(bool utc);
int32_t CurrentTime(bool utc);
int64_t CurrentTimeStamp(bool utc);

// ---- Platform date-time (double days since 1899-12-30) --------------------------------------
int64_t DateTimeToTimeStampValue(double dateTime) noexcept;
int32_t DateTimeToDateValue(double dateTime) noexcept;
int32_t DateTimeToTimeValue(double dateTime) noexcept;
// Raise platform::EConvertError "'<day>.<time>' is not a valid timestamp" for a day number of
// 0 or less (after the substitution below) or a negative time.
double TimeStampValueToDateTime(int64_t timeStamp);  // a date part 0 is taken as day 693,594
double DateValueToDateTime(int32_t day);
double TimeValueToDateTime(int32_t time);

}  // namespace wrendb
