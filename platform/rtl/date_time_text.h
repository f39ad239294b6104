#pragma once
// Date-times as text: FormatDateTime with the platform's mask language and the readers of
// dates and times written in the settings' short formats.
//
// Mask letters (case-insensitive): c short date, then a blank and the long time when the time
// is not midnight; d, dd day; ddd, dddd short and long day name; ddddd short date format;
// dddddd long date format; m, mm month (minutes right after an h or hh); mmm, mmmm short and
// long month name; yy two-digit year; yyyy four-digit year; h, hh hour; n, nn minute; s, ss
// second; z, zzz millisecond; t short time format; tt long time format; am/pm, a/p (the
// letters as written, and a 12-hour clock), ampm (the settings' AM/PM texts, 12-hour clock);
// aaa, aaaa short and long day name; "/" date separator; ":" time separator; '...' and "..."
// literal text; anything else is written as it is. An empty mask means "c".
//
// Readers (StrToDate, StrToTime, StrToDateTime): blanks around the parts are skipped. A date is
// two or three numbers separated by the date separator in the order of the short date format
// (the first of its letters d, m, y decides day-month-year, month-day-year or year-month-day);
// two numbers take the current year; a year of at most two digits falls within the settings'
// two-digit-year window. A time is hour[:minute[:second[.millisecond]]] (time separator, then
// the decimal separator) with an optional AM/PM text (the settings' or "AM"/"PM", any case)
// before or after. A date and time is a date, optionally followed by a time; a text that is no
// date is read as a time. The whole text must be used. Failures raise EConvertError
// "'%s' is not a valid date", "... time", "... date and time"; the Try forms answer false.
//
// Every routine has a form with explicit settings and one that reads the current settings.

#include <string>
#include <string_view>

#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace platform {

std::u16string FormatDateTime(std::u16string_view format, TDateTime dateTime);
std::u16string FormatDateTime(std::u16string_view format, TDateTime dateTime,
                              const TFormatSettings& settings);

std::u16string DateToStr(TDateTime date);  // "ddddd"
std::u16string DateToStr(TDateTime date, const TFormatSettings& settings);
std::u16string TimeToStr(TDateTime time);  // "tt"
std::u16string TimeToStr(TDateTime time, const TFormatSettings& settings);
std::u16string DateTimeToStr(TDateTime dateTime);  // "c"
std::u16string DateTimeToStr(TDateTime dateTime, const TFormatSettings& settings);

bool TryStrToDate(std::u16string_view text, TDateTime& date);
bool TryStrToDate(std::u16string_view text, TDateTime& date, const TFormatSettings& settings);
TDateTime StrToDate(std::u16string_view text);
TDateTime StrToDate(std::u16string_view text, const TFormatSettings& settings);

bool TryStrToTime(std::u16string_view text, TDateTime& time);
bool TryStrToTime(std::u16string_view text, TDateTime& time, const TFormatSettings& settings);
TDateTime StrToTime(std::u16string_view text);
TDateTime StrToTime(std::u16string_view text, const TFormatSettings& settings);

bool TryStrToDateTime(std::u16string_view text, TDateTime& dateTime);
bool TryStrToDateTime(std::u16string_view text, TDateTime& dateTime,
                      const TFormatSettings& settings);
TDateTime StrToDateTime(std::u16string_view text);
TDateTime StrToDateTime(std::u16string_view text, const TFormatSettings& settings);

}  // namespace platform
