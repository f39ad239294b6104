#pragma once
// Number texts, the canonical SQL literal texts of every value type (both directions), the
// validators the SQL lexer calls on literal text, and the DATE FORMAT / TIME FORMAT masks of
// text import and export.
//
// Dates, times, timestamps and intervals are the engine encodings of wdb_date_time.h. SQL
// texts always use "." as the decimal separator; the locale texts use the decimal separator of
// the current format settings (platform/rtl). Readers and validators return false on text that
// does not have the form and never raise (over-long numerals and non-hexadecimal letters
// included); the mask parsers raise EWDBException code 1400. The Str-To conversions named after
// the platform's raise platform::EConvertError. Thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

// ---- Number texts ---------------------------------------------------------------------------
std::u16string IntegerToStr(int32_t value);
std::u16string LargeIntToStr(int64_t value);
std::u16string ByteToHex(uint8_t value);       // two upper-case digits
std::u16string IntegerToHex(uint32_t value);   // eight upper-case digits
// The platform's general currency and float texts with the locale decimal separator.
std::u16string CurrencyToStr(int64_t value);
std::u16string FloatToLocaleStr(double value);
// The platform's conversions (locale separator); invalid text raises EConvertError.
int32_t StrToInteger(std::u16string_view text);
int64_t StrToLargeInt(std::u16string_view text);
int64_t StrToCurrency(std::u16string_view text);
double StrToFloatValue(std::u16string_view text);
// An optional "-" and one or more digits within the 64-bit range; value 0 otherwise.
bool TryStrToLargeInt(std::u16string_view text, int64_t& value);
// "1023B", "1.5KB", "2MB", "1.25GB", "3TB".
std::u16string ByteSizeToStr(int64_t bytes);

// ---- Validators -----------------------------------------------------------------------------
bool IsValidIntegerStr(std::u16string_view text, bool allowNegative);
bool IsValidLargeIntStr(std::u16string_view text);
bool IsValidFloatStr(std::u16string_view text);
bool IsValidDateStr(std::u16string_view text);
bool IsValidTimeStr(std::u16string_view text);
bool IsValidTimestampStr(std::u16string_view text);
bool IsValidYearMonthIntervalStr(std::u16string_view text, int32_t subType);
bool IsValidDayTimeIntervalStr(std::u16string_view text, int32_t subType);
// An optional "#" and an integer 0..65535.
bool IsValidCharCode(std::u16string_view text);
// "#" and an integer; code = its low 16 bits.
bool ParseCharCode(std::u16string_view text, char16_t& code);

// ---- Canonical texts ------------------------------------------------------------------------
std::u16string BooleanToSQLStr(bool value);
bool SQLStrToBoolean(std::u16string_view text, bool& value);
// "YYYY-MM-DD".
std::u16string DateToSQLStr(int32_t day);
bool SQLStrToDate(std::u16string_view text, int32_t& day);
// "HH:MM[:SS[.ZZZ]]"; the twelve-hour form has "hh:MM... AM|PM".
std::u16string TimeToSQLStr(int32_t time, bool twentyFourHour = true);
bool SQLStrToTime(std::u16string_view text, int32_t& time);
std::u16string TimestampToSQLStr(bool twentyFourHour, int64_t timeStamp);
bool SQLStrToTimestamp(std::u16string_view text, int64_t& timeStamp);
// Month: months; Year: years; Year To Month: years "-" months (two digits). A negative value
// whose leading field is 0 is written with its sign ("-0-03").
std::u16string YearMonthIntervalToSQLStr(int32_t subType, int32_t value);
bool SQLStrToYearMonthInterval(std::u16string_view text, int32_t subType, int32_t& value);
// The leading field with its sign, then blank, ":" and "." separated fields as the sub-type
// names them ("-1 0:30:00.000").
std::u16string DayTimeIntervalToSQLStr(int32_t subType, int64_t value);
bool SQLStrToDayTimeInterval(std::u16string_view text, int32_t subType, int64_t& value);
std::u16string FloatToSQLStr(double value);
bool SQLStrToFloat(std::u16string_view text, double& value);
// Padded to `scale` decimals when scale <> 0.
std::u16string DecimalToSQLStr(int32_t scale, int64_t value);
bool SQLStrToDecimal(std::u16string_view text, int64_t& value);
std::u16string BytesToHex(std::span<const uint8_t> bytes);
bool HexToBytes(std::u16string_view text, std::vector<uint8_t>& bytes);

// ---- Format masks ---------------------------------------------------------------------------

struct TWDBDateFormat {
    std::u16string Components[3];  // "YYYY", "YY", "MM", "M", "DD", "D" (upper case)
    std::u16string Template;       // "%D.%M.%Y"
    bool HasSeparators = false;
};

struct TWDBTimeFormat {
    std::u16string Components[5];  // "HH", "H", "MM", "M", "SS", "S", "ZZZ", "Z", "N"
    std::u16string Template;       // "%H:%M:%S %N"
    std::u16string AMLiteral;
    std::u16string PMLiteral;
    bool HasSeparators = false;
};

// Raise EWDBException 1400 "Error in the format string <mask> (<reason>)".
TWDBDateFormat ParseDateFormat(std::u16string_view mask);
TWDBTimeFormat ParseTimeFormat(std::u16string_view mask, std::u16string_view amLiteral,
                               std::u16string_view pmLiteral);
bool StrToDateWithFormat(std::u16string_view text, const TWDBDateFormat& format, int32_t& day);
bool StrToTimeWithFormat(std::u16string_view text, const TWDBTimeFormat& format, int32_t& time);
bool StrToTimestampWithFormat(std::u16string_view text, const TWDBDateFormat& dateFormat,
                              const TWDBTimeFormat& timeFormat, int64_t& timeStamp);
std::u16string DateToStrWithFormat(int32_t day, const TWDBDateFormat& format);
std::u16string TimeToStrWithFormat(int32_t time, const TWDBTimeFormat& format);
std::u16string TimestampToStrWithFormat(int64_t timeStamp, const TWDBDateFormat& dateFormat,
                                        const TWDBTimeFormat& timeFormat);
bool StrToFloatWithDecimalChar(std::u16string_view text, char16_t decimalChar, double& value);
bool StrToDecimalWithDecimalChar(std::u16string_view text, char16_t decimalChar, int64_t& value);
std::u16string FloatToStrWithDecimalChar(double value, char16_t decimalChar);
std::u16string DecimalToStrWithDecimalChar(int64_t value, char16_t decimalChar);
bool StrToBooleanWithLiterals(std::u16string_view text, std::u16string_view trueLiteral,
                              std::u16string_view falseLiteral, bool& value);
std::u16string BooleanToStrWithLiterals(bool value, std::u16string_view trueLiteral,
                                        std::u16string_view falseLiteral);

}  // namespace wrendb
