#pragma once
// Small routines the table upgrades share: the text forms in which values enter SQL, rounding,
// day spans and the fuel usage rate.
//
// Every value that goes into an SQL text goes through one of these routines: texts through
// `QuotedSqlText`, numbers through `FormatFloatForSql`, dates through `FormatDateForSql` (or
// `DateToYmdText`). They format with a private copy of the current format settings, so the
// process-wide settings are never changed and a user's separators never reach the SQL.
// Thread-safe.

#include <string>
#include <string_view>

#include "platform/rtl/date_time.h"

namespace qvn {

// `text` as an SQL string literal: enclosed in single quotes, each inner quote doubled.
std::u16string QuotedSqlText(std::u16string_view text);

// Year, month and day without leading zeros joined by "-" (0 gives "1899-12-30").
std::u16string DateToYmdText(platform::TDateTime value);

// The date-time formatting of `value` with `format`, the date separator being "/".
std::u16string FormatDateForSql(std::u16string_view format, platform::TDateTime value);

// The float formatting of `value` with `format`, "." as decimal separator and no group
// separators: ("#,0.00;-#,0.00", 1234.5) gives "1234.50" under any locale.
std::u16string FormatFloatForSql(std::u16string_view format, double value);

// `value` rounded to `digits` decimals (ties to even after a tiny upward nudge that absorbs
// binary representation error); 0 when the result is not a finite number.
double RoundToDecimals(int digits, double value);

// Days (fractions included) from `start` to `end`; 0 when start is later than end.
double ElapsedDays(platform::TDateTime start, platform::TDateTime end);

// The usage rate of `volume` over `units`: 0 when either is 0; volume per hour by hours;
// otherwise volume per 100 units when the program's second argument is exactly "True", else
// units per volume.
double ComputeUsageRate(bool byHours, double units, double volume);

}  // namespace qvn
