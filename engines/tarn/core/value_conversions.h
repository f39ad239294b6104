#pragma once
// Value conversions of the Tarn engine: the fixed, locale-independent standard text forms of
// dates, times, timestamps, Booleans, floats and currency (SQL literals, the default, minimum
// and maximum texts of field descriptors, streams); the in-place conversion of a stored field
// value from one field type to another (restructure, import, export); the conversions with
// user-given formats of IMPORT and EXPORT; and the validity tests of texts.
//
// Standard forms written:
//   date       yyyy-mm-dd (year at least 4 digits)
//   time       hh:mm, then ":ss" when the second is not 0, then "." and the millisecond without
//              leading zeros when second and millisecond are both not 0 (08:05:07.025 gives
//              "08:05:07.25"); 12-hour: hours 1..12 and " AM" / " PM"
//   timestamp  date, a blank, time
//   Boolean    "True" / "False"
//   float      the platform's general float text with "."; currency the platform's currency
//              text with "."
// Readers raise platform::EConvertError "'%s' is not a valid date" (time, date and time,
// boolean; the platform's float and currency messages). The routines working on buffers catch
// it and answer false.
//
// Stored forms are those of field_types.h. Buffers are the caller's; a routine writes only
// inside the span it is given (texts are cut to fit, with their terminating zero).
// Pure functions (apart from reading the current format settings and the clock): thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/date_time.h"

namespace tarn {

using platform::TDateTime;

// --- Standard text forms ------------------------------------------------------------------------

std::string DateToStandardStr(TDateTime date);
std::string TimeToStandardStr(bool twentyFourHour, TDateTime time);
std::string TimeStampToStandardStr(bool twentyFourHour, TDateTime timeStamp);
TDateTime StandardStrToDate(std::string_view text);
TDateTime StandardStrToTime(std::string_view text);
TDateTime StandardStrToTimeStamp(std::string_view text);
std::string BoolToStandardStr(bool flag);
bool StandardStrToBool(std::string_view text);
std::string FloatToStandardStr(double x);
double StandardStrToFloat(std::string_view text);
std::string CurrencyToStandardStr(int64_t currency);
int64_t StandardStrToCurrency(std::string_view text);

// 0 and 1 stay, any other value becomes 1.
constexpr uint16_t WordToBool(uint16_t n) {
    return n == 0 ? 0 : 1;
}

// The zero-terminated standard text at the start of `buffer` becomes the stored value of type 2
// (date), 10 (time) or 11 (timestamp), in place. False when the text is invalid (the buffer
// then holds the value of platform date-time 0) or the buffer cannot hold the value; other
// types are left alone with true.
bool ConvertDateTimeLiteral(std::span<uint8_t> buffer, uint8_t type);

// --- User formats (IMPORT and EXPORT) -----------------------------------------------------------

// Day, month and year in the order of the format's letters D, M, Y, cut at the format's
// separator; a year of at most 2 digits is placed with the current settings' two-digit-year
// window. Raises "'%s' is not a valid date".
TDateTime ParseDateWithFormat(std::string_view text, std::string_view format);
// The same with an explicit current year and window.
TDateTime ParseDateWithFormat(std::string_view text, std::string_view format, int currentYear,
                              int window);
// Hour, minute, second and millisecond in the order of the format's letters H, M, S, Z; "AM" /
// "PM" in the format make it 12-hour. Raises "'%s' is not a valid time".
TDateTime ParseTimeWithFormat(std::string_view text, std::string_view format);
// Date and time parts split at the first blank. Raises "'%s' is not a valid date and time".
TDateTime ParseTimeStampWithFormat(std::string_view text, std::string_view dateFormat,
                                   std::string_view timeFormat);
// As ConvertDateTimeLiteral with the user formats.
bool ImportDateTimeValue(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                         std::string_view timeFormat);
// The stored value of type 2, 10 or 11 at the start of `buffer` as zero-terminated text in the
// platform's date-time formatting (a date with dateFormat, a time with timeFormat, a timestamp
// with both and a blank between). False and an empty text on failure.
bool ExportDateTimeValue(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                         std::string_view timeFormat);
// Type 7: the zero-terminated text with `separator` as decimal point into a float; type 8: into
// a BCD with `decimals` decimals through a currency value. False and 0 when the text does not
// convert; other types true and untouched.
bool ImportNumberValue(std::span<uint8_t> buffer, uint8_t type, int decimals, char separator);
// Type 7 or 8 as zero-terminated text with `separator` as decimal point. False and an empty text
// on failure; other types true and untouched.
bool ExportNumberValue(std::span<uint8_t> buffer, uint8_t type, char separator);

// --- Field value conversion -----------------------------------------------------------------

// Converts the stored value at the start of `buffer` (fromSize bytes of fromType) into the
// stored form of toType (toSize bytes), in place; answers whether the value converted (a value
// that does not convert leaves toSize zero bytes). Texts for string targets are written in
// full as far as the buffer reaches; the caller cuts them to its field. False when the buffer
// is shorter than either form.
bool ConvertFieldValue(uint8_t fromType, uint32_t fromSize, std::span<uint8_t> buffer, int decimals,
                       uint32_t toSize, uint8_t toType);

// --- Validity tests (a conversion failure answers false, never raises)
// ----------------------------

bool IsValidWord(std::string_view text);
bool IsValidSmallInt(std::string_view text);
bool IsValidInteger(std::string_view text);
bool IsValidLargeInt(std::string_view text);
bool IsValidStandardBoolean(std::string_view text);
bool IsValidFloat(std::string_view text);
bool IsValidStandardCurrency(std::string_view text);
bool IsValidStandardDate(std::string_view text);
bool IsValidStandardTime(std::string_view text);
bool IsValidStandardTimeStamp(std::string_view text);
// Texts in the current format settings (the user's locale).
bool IsValidLocaleDate(std::string_view text);
bool IsValidLocaleDateTime(std::string_view text);
bool IsValidLocaleTime(std::string_view text);

}  // namespace tarn
