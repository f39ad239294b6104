// Calendar arithmetic on the engine's integer dates, times, timestamps and intervals.
//
// Additions that may run past a month's end (day-time intervals on timestamps, borrows below
// day 1) are done on day numbers rather than by walking month by month, so that a hostile
// interval of two thousand million days costs no more than one of a day; the results are those
// of carrying day by day through the month lengths.

#include "engines/wrendb/foundation/wdb_date_time.h"

#include <ctime>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "platform/base/exception.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// Calendar parts are turned into plain integers and back here, and the date, time and interval
// operations are built on those conversions. Month arithmetic decodes a date, shifts a running
// month count and encodes the result again, while day-time arithmetic works on millisecond counts
// directly. Interval results pass through a decode and encode pair for their sub-kind, which drops
// the units that the sub-kind does not name. Failures mostly travel as the value 0, so callers
// test for 0 before combining a date with a time. The clock readers share one piece of mutable
// state, a per-thread copy of the last local conversion.
constexpr int32_t kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Rounds toward minus infinity, where the built-in division rounds toward zero: -1 / 7 is 0 with
// remainder -1, so the signs differ and the result becomes -1. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) noexcept {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For a positive b the result lies in 0..b-1 even when a is negative: FloorMod(-1, 7) is -1 - (-1
// * 7) = 6. The wrap around midnight and the week day calculation rely on this.
int64_t FloorMod(int64_t a, int64_t b) noexcept {
    return a - FloorDiv(a, b) * b;
}

// Day number of a valid month of any year (no range check), day 1 = 0001-01-01.
int64_t DayNumberOf(int64_t year, int32_t month, int32_t day) noexcept {
    // Counts the whole years before this one, then their leap days. For 2024-03-01, y is 2023:
    // 738395 + 505 - 20 + 5 = 738885, plus 60 days before March in a leap year, plus 1, gives
    // 738946. Floor division keeps the leap count right for year 0 and earlier. Column 0 of the
    // month table is filler, so the month must be 1..12.
    const int64_t y = year - 1;
    return y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) +
           kDaysBeforeMonth[IsLeapYearNumber(static_cast<int32_t>(year)) ? 1 : 0][month] + day;
}

bool InCalendar(int64_t day) noexcept {
    return day >= 1 && day <= kMaxDateValue;
}

// One unit of a day-time interval: its bit in the sub-kind and its length in milliseconds.
struct UnitInfo {
    int32_t Bit;
    int64_t Length;
};
// Ordered from the largest unit to the smallest. DecodeDayTimeInterval depends on this order
// twice: entry i - 1 must be the next larger unit, and the index must match the slot it copies
// into the parts.
constexpr UnitInfo kUnits[5] = {
    {128, kMSecsPerDay}, {64, kMSecsPerHour}, {32, kMSecsPerMinute}, {16, kMSecsPerSecond}, {8, 1},
};

// Accepts the 15 runs of adjacent unit bits. A gap such as 64 + 16 = 80 (hours and seconds without
// minutes) is refused, because decoding takes each remainder within the unit directly above.
bool IsValidDayTimeSubKind(int32_t subKind) noexcept {
    switch (subKind) {
        case 8: case 16: case 24: case 32: case 48: case 56: case 64: case 96: case 112:
        case 120: case 128: case 192: case 224: case 240: case 248:
            return true;
        default:
            return false;
    }
}

// Adds a number of months to a date's year and month; the day is clamped to the month's end.
int32_t AddMonths(int32_t day, int64_t months) noexcept {
    const TWDBDateParts parts = DecodeDateValue(day);
    // Year 0 is how DecodeDateValue reports a missing date, so no date plus any interval stays no
    // date.
    if (parts.Year == 0) {
        return 0;
    }
    // Months are counted from 0 so that division by 12 splits the total cleanly. For 2024-01-31
    // plus 1 month the total is 2024 * 12 + 0 + 1 = 24289, which gives year 2024 and remainder 1,
    // hence month 2; clamping then makes it 2024-02-29. The 64-bit sum leaves room for any 32-bit
    // interval.
    const int64_t total = static_cast<int64_t>(parts.Year) * 12 + (parts.Month - 1) + months;
    const int64_t year = FloorDiv(total, 12);
    // This check comes before the year is narrowed to 32 bits for encoding.
    if (year < 1 || year > 9999) {
        return 0;
    }
    int32_t result = 0;
    EncodeDateValue({static_cast<int32_t>(year), static_cast<int32_t>(FloorMod(total, 12) + 1),
                     parts.Day},
                    true, result);
    return result;
}

int64_t YearMonthIntervalMonths(int32_t interval, int32_t subKind) noexcept {
    // The parts start at zero, so an unknown sub-kind, which the decoder ignores, counts as 0
    // months and leaves a valid date unchanged when added.
    TWDBYearMonthParts parts;
    DecodeYearMonthInterval(interval, subKind, parts);
    return static_cast<int64_t>(parts.Years) * 12 + parts.Months;
}

[[noreturn]] void RaiseDivisionByZero(std::u16string_view valueText) {
    RaiseWDBError(kErrorValue, texts::kValue, {u"value", valueText, u"Division by zero"});
}

}  // namespace

// ---- Encoding and decoding ------------------------------------------------------------------

bool IsLeapYearNumber(int32_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DaysInMonth(int32_t year, int32_t month) noexcept {
    static constexpr int32_t kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The check also guards the table index. A month outside 1..12 has length 0.
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYearNumber(year) ? 29 : kLengths[month];
}

bool EncodeDateValue(const TWDBDateParts& parts, bool clampDay, int32_t& day) noexcept {
    // The output is cleared first, so a failed call leaves 0, the value for no date, and not the
    // caller's earlier content.
    day = 0;
    if (parts.Year < 1 || parts.Year > 9999 || parts.Month < 1 || parts.Month > 12 ||
        parts.Day < 1) {
        return false;
    }
    int32_t d = parts.Day;
    const int32_t length = DaysInMonth(parts.Year, parts.Month);
    if (d > length) {
        if (!clampDay) {
            return false;
        }
        d = length;
    }
    day = static_cast<int32_t>(DayNumberOf(parts.Year, parts.Month, d));
    return true;
}

TWDBDateParts DecodeDateValue(int32_t day) noexcept {
    TWDBDateParts parts;
    if (day <= 0) {
        return parts;
    }
    // From here n counts days from 0, so that the divisions by cycle length fall on cycle
    // boundaries. Only the lower bound of the day is checked above.
    int64_t n = static_cast<int64_t>(day) - 1;
    int64_t year = 1;
    // 146097 is the number of days in 400 Gregorian years; whole cycles are removed first because
    // the calendar repeats after them.
    if (n > 146096) {
        year += n / 146097 * 400;
        n %= 146097;
    }
    int64_t c = n / 36524;
    int64_t r = n % 36524;
    // The last century of a 400-year cycle has one day more than 36524, so the cycle's final day
    // would open a fifth century. For n = 146096, c is 4 and r is 0; moving back to c = 3 and r =
    // 36524 lets the later steps reach 31 December of year 400.
    if (c == 4) {
        c = 3;
        r += 36524;
    }
    year += 100 * c;
    // Each 4-year group has 1461 days. The leap year comes last in its group because counting
    // starts at year 1.
    year += (r / 1461) * 4;
    r %= 1461;
    int64_t b = r / 365;
    r %= 365;
    // The same correction for the 366th day of a leap year: r = 1460 gives b = 4 and r = 0, which
    // is turned into the fourth year (b = 3) with day offset 365.
    if (b == 4) {
        b = 3;
        r += 365;
    }
    year += b;
    if (r < 0 || year < 0) {
        return parts;
    }
    // No month is longer than 32 days, so r / 32 names the month or the one before it.
    const int32_t(&before)[13] = kDaysBeforeMonth[IsLeapYearNumber(static_cast<int32_t>(year)) ? 1 : 0];
    int32_t month = static_cast<int32_t>(r / 32) + 1;
    // For 1 February r is 31, so r / 32 suggests January; 31 >= before[2] moves it to February,
    // and the day becomes 31 - 31 + 1 = 1. The month < 12 test keeps the index inside the table.
    if (month < 12 && r >= before[month + 1]) {
        ++month;
    }
    parts.Year = static_cast<int32_t>(year);
    parts.Month = month;
    parts.Day = static_cast<int32_t>(r - before[month]) + 1;
    return parts;
}

bool EncodeTimeValue(const TWDBTimeParts& parts, int32_t& time) noexcept {
    // Cleared before the checks, so a failure leaves 0. That is also the value of midnight, so
    // only the return value tells the two apart.
    time = 0;
    if (parts.Hour < 0 || parts.Hour > 23 || parts.Minute < 0 || parts.Minute > 59 ||
        parts.Second < 0 || parts.Second > 59 || parts.MSecond < 0 || parts.MSecond > 999) {
        return false;
    }
    time = parts.Hour * kMSecsPerHour + parts.Minute * kMSecsPerMinute +
           parts.Second * kMSecsPerSecond + parts.MSecond;
    return true;
}

TWDBTimeParts DecodeTimeValue(int32_t time) noexcept {
    // Hours are not reduced modulo 24, so the input should be below one day. As an example,
    // 45,296,789 decodes to 12:34:56.789.
    return {time / kMSecsPerHour, time / kMSecsPerMinute % 60, (time % kMSecsPerMinute) / 1000,
            time % 1000};
}

bool EncodeTimeStampValue(const TWDBTimeStampParts& parts, bool clampDay,
                          int64_t& timeStamp) noexcept {
    timeStamp = 0;
    int32_t day = 0;
    int32_t time = 0;
    // Both halves must be valid before anything is combined; otherwise the timestamp stays 0, even
    // if the date alone was good.
    if (!EncodeDateValue({parts.Year, parts.Month, parts.Day}, clampDay, day) ||
        !EncodeTimeValue({parts.Hour, parts.Minute, parts.Second, parts.MSecond}, time)) {
        return false;
    }
    timeStamp = DateToTimeStamp(day) + time;
    return true;
}

TWDBTimeStampParts DecodeTimeStampValue(int64_t timeStamp) noexcept {
    const TWDBDateParts date = DecodeDateValue(TimeStampDate(timeStamp));
    const TWDBTimeParts time = DecodeTimeValue(TimeStampTime(timeStamp));
    return {date.Year, date.Month, date.Day, time.Hour, time.Minute, time.Second, time.MSecond};
}

int32_t EncodeYearMonthInterval(const TWDBYearMonthParts& parts) noexcept {
    // The sum is formed in 64 bits so that the multiplication cannot overflow, then narrowed to
    // the stored 32 bits.
    return static_cast<int32_t>(static_cast<int64_t>(parts.Years) * 12 + parts.Months);
}

void DecodeYearMonthInterval(int32_t value, int32_t subKind, TWDBYearMonthParts& parts) noexcept {
    switch (subKind) {
        case 2:
            parts = {0, value};
            break;
        case 4:
            // A year interval drops leftover months, so 30 months become 2 years. With sub-kind 6
            // the same value gives 2 years and 6 months. Division truncates toward zero, so both
            // parts of a negative interval are negative or 0.
            parts = {value / 12, 0};
            break;
        case 6:
            parts = {value / 12, value % 12};
            break;
        default:
            break;
    }
}

int64_t EncodeDayTimeInterval(const TWDBDayTimeParts& parts) noexcept {
    // Unsigned arithmetic makes large hour, minute or second counts wrap modulo 2^64 instead of
    // causing signed overflow, which is undefined. Negative parts still add up correctly under
    // that wrapping.
    const uint64_t total = static_cast<uint64_t>(static_cast<int64_t>(parts.Days) * kMSecsPerDay) +
                           static_cast<uint64_t>(parts.Hours) * kMSecsPerHour +
                           static_cast<uint64_t>(parts.Minutes) * kMSecsPerMinute +
                           static_cast<uint64_t>(parts.Seconds) * kMSecsPerSecond +
                           static_cast<uint64_t>(parts.MSeconds);
    return static_cast<int64_t>(total);
}

void DecodeDayTimeInterval(int32_t subKind, int64_t value, TWDBDayTimeParts& parts) noexcept {
    if (!IsValidDayTimeSubKind(subKind)) {
        return;
    }
    int64_t result[5] = {};
    bool leading = true;
    for (int i = 0; i < 5; ++i) {
        if ((subKind & kUnits[i].Bit) == 0) {
            continue;
        }
        // The first named unit takes the whole value and is not limited to its usual range. With
        // sub-kind 96 (hours and minutes), 93,784,005 ms gives 26 hours, and the remaining 184,005
        // ms give 3 minutes; the last 4,005 ms are dropped. When leading is false, i is at least
        // 1, so i - 1 is a valid index.
        result[i] = leading ? value / kUnits[i].Length
                            : (value % kUnits[i - 1].Length) / kUnits[i].Length;
        leading = false;
    }
    parts.Days = static_cast<int32_t>(result[0]);
    parts.Hours = result[1];
    parts.Minutes = result[2];
    parts.Seconds = result[3];
    parts.MSeconds = result[4];
}

int64_t NormalizeDayTimeInterval(int32_t subKind, int64_t value) noexcept {
    // An invalid sub-kind leaves these zeroed parts alone, so the normalized interval is 0. The
    // results of the difference, multiply and divide functions below follow the same rule.
    TWDBDayTimeParts parts;
    DecodeDayTimeInterval(subKind, value, parts);
    return EncodeDayTimeInterval(parts);
}

int32_t NormalizeYearMonthInterval(int32_t subKind, int32_t value) noexcept {
    TWDBYearMonthParts parts;
    DecodeYearMonthInterval(value, subKind, parts);
    return EncodeYearMonthInterval(parts);
}

int32_t DateToMonthNumber(int32_t day) noexcept {
    const TWDBDateParts parts = DecodeDateValue(day);
    // The result grows by exactly 1 per calendar month, so subtracting two of them counts months
    // across year ends. A day of 0 or less decodes to zero parts and gives -1.
    return parts.Year * 12 + parts.Month - 1;
}

// ---- Interval arithmetic --------------------------------------------------------------------

int32_t AddYearMonthIntervalToDate(int32_t day, int32_t interval, int32_t subKind) noexcept {
    return AddMonths(day, YearMonthIntervalMonths(interval, subKind));
}

int32_t SubtractYearMonthIntervalFromDate(int32_t day, int32_t interval, int32_t subKind) noexcept {
    return AddMonths(day, -YearMonthIntervalMonths(interval, subKind));
}

int64_t AddYearMonthIntervalToTimeStamp(int64_t timeStamp, int32_t interval,
                                        int32_t subKind) noexcept {
    const int32_t day = AddMonths(TimeStampDate(timeStamp), YearMonthIntervalMonths(interval, subKind));
    // The time of day is carried over unchanged. The test for 0 is needed because adding the time
    // to a failed date would give a small nonzero value instead of 0.
    return day == 0 ? 0 : DateToTimeStamp(day) + TimeStampTime(timeStamp);
}

int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t timeStamp, int32_t interval,
                                               int32_t subKind) noexcept {
    const int32_t day =
        AddMonths(TimeStampDate(timeStamp), -YearMonthIntervalMonths(interval, subKind));
    return day == 0 ? 0 : DateToTimeStamp(day) + TimeStampTime(timeStamp);
}

namespace {

int32_t ShiftTime(int32_t time, int64_t interval, int32_t subKind, int sign) noexcept {
    TWDBDayTimeParts parts;
    DecodeDayTimeInterval(subKind, interval, parts);
    // Days are ignored; each part is reduced modulo a day first, so nothing can overflow.
    const int64_t delta = FloorMod(parts.Hours, 24) * kMSecsPerHour +
                          FloorMod(parts.Minutes, 1440) * kMSecsPerMinute +
                          FloorMod(parts.Seconds, 86400) * kMSecsPerSecond +
                          FloorMod(parts.MSeconds, kMSecsPerDay);
    // The sum may fall below 0 or pass a day, and the floor remainder brings it back into
    // 0..86,399,999. For 00:30 minus 1 hour, 1,800,000 - 3,600,000 = -1,800,000 becomes
    // 84,600,000, which is 23:30.
    return static_cast<int32_t>(FloorMod(static_cast<int64_t>(time) + sign * delta, kMSecsPerDay));
}

int64_t ShiftTimeStamp(int64_t timeStamp, int64_t interval, int32_t subKind, int sign) noexcept {
    TWDBDayTimeParts parts;
    DecodeDayTimeInterval(subKind, interval, parts);
    // Each part is cut to 32 bits before it is widened and multiplied, which keeps delta far
    // inside the 64-bit range. The largest term, the days, stays below 2 * 10^17.
    const int64_t delta = static_cast<int64_t>(parts.Days) * kMSecsPerDay +
                          static_cast<int64_t>(static_cast<int32_t>(parts.Hours)) * kMSecsPerHour +
                          static_cast<int64_t>(static_cast<int32_t>(parts.Minutes)) * kMSecsPerMinute +
                          static_cast<int64_t>(static_cast<int32_t>(parts.Seconds)) * kMSecsPerSecond +
                          static_cast<int32_t>(parts.MSeconds);
    const int64_t result = timeStamp + sign * delta;
    // A result before 0001-01-01 or after 9999-12-31 becomes 0.
    return InCalendar(FloorDiv(result, kMSecsPerDay)) ? result : 0;
}

}  // namespace

int32_t AddDayTimeIntervalToTime(int32_t time, int64_t interval, int32_t subKind) noexcept {
    return ShiftTime(time, interval, subKind, 1);
}

int32_t SubtractDayTimeIntervalFromTime(int32_t time, int64_t interval, int32_t subKind) noexcept {
    return ShiftTime(time, interval, subKind, -1);
}

int64_t AddDayTimeIntervalToTimeStamp(int64_t timeStamp, int64_t interval,
                                      int32_t subKind) noexcept {
    return ShiftTimeStamp(timeStamp, interval, subKind, 1);
}

int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t timeStamp, int64_t interval,
                                             int32_t subKind) noexcept {
    return ShiftTimeStamp(timeStamp, interval, subKind, -1);
}

int64_t DiffDatesAsDayTimeInterval(int32_t day1, int32_t day2, int32_t subKind) noexcept {
    return NormalizeDayTimeInterval(subKind, (static_cast<int64_t>(day1) - day2) * kMSecsPerDay);
}

int32_t DiffDatesAsYearMonthInterval(int32_t day1, int32_t day2, int32_t subKind) noexcept {
    // Only the months count: 31 January to 1 February of the same year is 1 month, although the
    // dates are one day apart.
    return NormalizeYearMonthInterval(subKind, DateToMonthNumber(day1) - DateToMonthNumber(day2));
}

int64_t DiffTimesAsDayTimeInterval(int32_t time1, int32_t time2, int32_t subKind) noexcept {
    return NormalizeDayTimeInterval(subKind, static_cast<int64_t>(time1) - time2);
}

int64_t DiffTimeStampsAsDayTimeInterval(int64_t timeStamp1, int64_t timeStamp2,
                                        int32_t subKind) noexcept {
    return NormalizeDayTimeInterval(subKind, timeStamp1 - timeStamp2);
}

int32_t MultiplyYearMonthInterval(int32_t value, int32_t subKind, int64_t factor) noexcept {
    // The product wraps modulo 2^64 and its low 32 bits are kept, so an oversized factor gives a
    // wrapped interval and not an error.
    const auto product = static_cast<int32_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
    return NormalizeYearMonthInterval(subKind, product);
}

int32_t DivideYearMonthInterval(int32_t value, int32_t subKind, int64_t divisor) {
    // Checked first, because integer division by zero is undefined. The interval is turned into
    // SQL text for the error message only on this path.
    if (divisor == 0) {
        RaiseDivisionByZero(YearMonthIntervalToSQLStr(subKind, value));
    }
    // The 64-bit divisor makes this a 64-bit division, so the smallest 32-bit value divided by -1
    // does not overflow. Normalizing may cut further: with sub-kind 4, 36 months / 2 = 18 months,
    // which is stored as 12.
    return NormalizeYearMonthInterval(subKind, static_cast<int32_t>(value / divisor));
}

int64_t MultiplyDayTimeInterval(int32_t subKind, int64_t value, int64_t factor) noexcept {
    const auto product = static_cast<int64_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
    return NormalizeDayTimeInterval(subKind, product);
}

int64_t DivideDayTimeInterval(int32_t subKind, int64_t value, int64_t divisor) {
    if (divisor == 0) {
        RaiseDivisionByZero(DayTimeIntervalToSQLStr(subKind, value));
    }
    // Dividing the smallest 64-bit value by -1 overflows, which is undefined. Negating in unsigned
    // arithmetic gives the same answer for other values and wraps for that one.
    if (divisor == -1) {
        return NormalizeDayTimeInterval(subKind, static_cast<int64_t>(0 - static_cast<uint64_t>(value)));
    }
    return NormalizeDayTimeInterval(subKind, value / divisor);
}

int64_t TimeStampSecondsBetween(int64_t timeStamp1, int64_t timeStamp2) noexcept {
    // Truncates toward zero: 1,999 ms apart gives 1, and -1,999 ms gives -1.
    return (timeStamp1 - timeStamp2) / 1000;
}

void ReplaceTimeMSecond(int32_t& time, int32_t msecond) noexcept {
    // The parts are a separate copy, which matters because EncodeTimeValue clears time before it
    // checks them.
    TWDBTimeParts parts = DecodeTimeValue(time);
    parts.MSecond = msecond;
    EncodeTimeValue(parts, time);
}

// ---- Calendar helpers -----------------------------------------------------------------------

int32_t DayOfWeekOfDate(int32_t day) noexcept {
    // Day 1 is a Monday, so the offset from it modulo 7 gives the week day: for 738946
    // (2024-03-01), 738945 mod 7 = 4, hence 5, Friday. No check for a missing date is made; day 0
    // gives 7.
    return static_cast<int32_t>(FloorMod(static_cast<int64_t>(day) - 1, 7) + 1);
}

int32_t DayOfYearOfDate(int32_t day) noexcept {
    const TWDBDateParts parts = DecodeDateValue(day);
    if (parts.Year == 0) {
        return 0;
    }
    // Both ends are counted, so 1 January is 1. For 2024-03-01 this is 738946 - 738886 + 1 = 61.
    return day - static_cast<int32_t>(DayNumberOf(parts.Year, 1, 1)) + 1;
}

int32_t LastDayOfMonth(int32_t day) noexcept {
    const TWDBDateParts parts = DecodeDateValue(day);
    if (parts.Year == 0) {
        return 0;
    }
    return static_cast<int32_t>(
        DayNumberOf(parts.Year, parts.Month, DaysInMonth(parts.Year, parts.Month)));
}

bool IsNthDayOfWeekInMonth(int32_t day, int32_t n, int32_t weekDay) noexcept {
    if (n < 1 || n > 5 || DayOfWeekOfDate(day) != weekDay) {
        return false;
    }
    const TWDBDateParts parts = DecodeDateValue(day);
    // Needed although the week day already matched, because DayOfWeekOfDate also returns a week
    // day for day 0.
    if (parts.Year == 0) {
        return false;
    }
    if (n == 5) {
        // The date is the last of its week day when a week later falls outside the month. In a
        // 28-day February the 22nd qualifies (22 + 7 = 29), so it matches both n = 4 and n = 5.
        return parts.Day + 7 > DaysInMonth(parts.Year, parts.Month);
    }
    return (parts.Day - 1) / 7 + 1 == n;
}

int32_t IsoWeekOneStart(int32_t year) noexcept {
    const int64_t january1 = DayNumberOf(year, 1, 1);
    const int64_t dow = FloorMod(january1 - 1, 7) + 1;
    // Finds the first Monday on or after 1 January. ISO week 1 is the week holding 4 January, so
    // if that Monday is later than the 4th, week 1 began seven days earlier. In 2025, 1 January is
    // a Wednesday, the Monday found is 6 January, and the result is 30 December 2024.
    int64_t monday = january1 + (8 - dow) % 7;
    if (january1 + 3 < monday) {
        monday -= 7;
    }
    return static_cast<int32_t>(monday);
}

int32_t IsoWeekOfDate(int32_t day) noexcept {
    const TWDBDateParts parts = DecodeDateValue(day);
    if (parts.Year == 0) {
        return 0;
    }
    // Days near a year's end can belong to a neighbouring ISO year, so the start of week 1 is
    // picked from three candidates. 2024-12-30 reaches the next year's start and is week 1;
    // 2023-01-01 lies before 2 January 2023 and is counted from 3 January 2022, giving (363 + 7) /
    // 7 = 52.
    int32_t base = IsoWeekOneStart(parts.Year);
    const int32_t next = IsoWeekOneStart(parts.Year + 1);
    if (day >= next) {
        base = next;
    } else if (day < base) {
        base = IsoWeekOneStart(parts.Year - 1);
    }
    return (day - base + 1 + 6) / 7;
}

// ---- Current date and time ------------------------------------------------------------------

namespace {

// The local calendar parts of the last second a thread converted: the log records and
// statements of one second convert it once (the C library's conversion takes its zone lock
// and walks the zone's rules, some 460 instructions). Kept with the zone the library had
// loaded, its names and offsets, which tzset with another zone replaces: a thread that sees
// them changed converts again, as the library would.
struct TLocalSecond {
    time_t Seconds = 0;
    // A null pointer here marks the cache as empty, so the first call on a thread always converts.
    const char* Standard = nullptr;
    const char* Daylight = nullptr;
    long Zone = 0;
    int HasDaylight = 0;
    std::tm Parts{};
};

void LocalParts(time_t seconds, std::tm& parts) {
    thread_local TLocalSecond last;
    // The zone names are compared as pointers, not as text. All the fields must match before the
    // stored parts are reused.
    if (last.Standard != nullptr && last.Seconds == seconds && last.Standard == tzname[0] &&
        last.Daylight == tzname[1] && last.Zone == timezone && last.HasDaylight == daylight) {
        parts = last.Parts;
        return;
    }
    if (localtime_r(&seconds, &parts) == nullptr) {
        // A failed conversion empties the cache, so the next call tries again.
        last.Standard = nullptr;
        return;
    }
    // Read after the conversion, which loads the zone on its first use.
    last = {seconds, tzname[0], tzname[1], timezone, daylight, parts};
}

int64_t NowTimeStamp(bool utc) {
    // Date, time and milliseconds all come from this single clock reading, so they belong to the
    // same instant.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    const time_t seconds = now.tv_sec;
    if (utc) {
        gmtime_r(&seconds, &parts);
    } else {
        LocalParts(seconds, parts);
    }
    int64_t timeStamp = 0;
    // The C library counts years from 1900 and months from 0. It may report second 60 for a leap
    // second, which EncodeTimeValue would refuse, so it is held at 59.
    EncodeTimeStampValue({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                          parts.tm_min, parts.tm_sec > 59 ? 59 : parts.tm_sec,
                          static_cast<int32_t>(now.tv_nsec / 1000000)},
                         false, timeStamp);
    return timeStamp;
}

}  // namespace

// Each of these functions reads the clock anew. Code that needs a matching date and time should
// take one CurrentTimeStamp and split it, since midnight may pass between two calls.
int32_t CurrentDate(bool utc) { return TimeStampDate(NowTimeStamp(utc)); }
int32_t CurrentTime(bool utc) { return TimeStampTime(NowTimeStamp(utc)); }
int64_t CurrentTimeStamp(bool utc) { return NowTimeStamp(utc); }
int32_t CurrentYear() { return DecodeDateValue(CurrentDate(false)).Year; }

// ---- Platform date-time ---------------------------------------------------------------------

int64_t DateTimeToTimeStampValue(double dateTime) noexcept {
    const double scaled = dateTime * kMSecsPerDay;
    // Beyond any calendar date: no valid timestamp.
    if (!(scaled > -1e17 && scaled < 1e17)) {
        return 0;
    }
    // Rounds to the nearest millisecond, halves away from zero, because the cast alone would
    // truncate.
    const int64_t m = static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    int64_t day = 0;
    int64_t time = 0;
    if (m >= 0) {
        day = m / kMSecsPerDay + kDateTimeDelta;
        time = m % kMSecsPerDay;
    } else {
        // In a negative platform date-time the whole part counts days backward, but the fraction
        // still counts forward from midnight. Thus -1.25 is 1899-12-29 06:00: day 693594 - 1 and
        // time 21,600,000.
        day = kDateTimeDelta - (-m) / kMSecsPerDay;
        time = (-m) % kMSecsPerDay;
    }
    return day * kMSecsPerDay + time;
}

int32_t DateTimeToDateValue(double dateTime) noexcept {
    return TimeStampDate(DateTimeToTimeStampValue(dateTime));
}

int32_t DateTimeToTimeValue(double dateTime) noexcept {
    return TimeStampTime(DateTimeToTimeStampValue(dateTime));
}

namespace {

double ToDateTime(int64_t day, int64_t time) {
    if (day <= 0 || time < 0) {
        throw platform::EConvertError(
            platform::text::U16("'" + std::to_string(day) + "." + std::to_string(time) +
                                "' is not a valid timestamp"));
    }
    const int64_t d = day - kDateTimeDelta;
    // Mirrors DateTimeToTimeStampValue: before day 693594 the time is subtracted, since the
    // fraction must grow away from zero. Day 693593 at 06:00 gives -86,400,000 - 21,600,000 ms,
    // which is -1.25.
    const int64_t m = d >= 0 ? d * kMSecsPerDay + time : d * kMSecsPerDay - time;
    return static_cast<double>(m) / kMSecsPerDay;
}

}  // namespace

double TimeStampValueToDateTime(int64_t timeStamp) {
    int64_t day = timeStamp / kMSecsPerDay;
    // A timestamp holding only a time has day 0. Placing it on the platform's day 0 makes the
    // result a pure fraction: 21,600,000 gives 0.25.
    if (day == 0) {
        day = kDateTimeDelta;
    }
    return ToDateTime(day, timeStamp % kMSecsPerDay);
}

double DateValueToDateTime(int32_t day) { return ToDateTime(day, 0); }

double TimeValueToDateTime(int32_t time) { return ToDateTime(kDateTimeDelta, time); }

}  // namespace wrendb
