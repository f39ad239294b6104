#pragma once
// Numbers as text in the platform's forms: floats and currency in the general form, FormatFloat
// and FormatCurr with the platform's mask language, and the readers back.
//
// General float text (FloatToStr): the value rounded to 15 significant digits, trailing zeros
// removed, the decimal separator only when there are decimals; fixed notation when the value
// has at most 15 integer digits and is at least 0.0001 in magnitude, else scientific ("1E20",
// "1.5E-7": no "+", no leading exponent zeros); "NAN", "INF", "-INF". So 0.1 + 0.2 gives "0.3".
// Currency (`int64_t` ten-thousandths): at most 4 decimals, no trailing zeros, no thousands
// separators.
//
// FormatFloat masks: up to three sections "positive;negative;zero". In a section: "0" a digit or
// 0, "#" a digit or nothing, the first "." the decimal separator, "," anywhere turns on
// thousands separators, "E+" "E-" "e+" "e-" followed by "0"s scientific notation with at least
// that many exponent digits, '...' and "..." literal text, anything else literal. A negative
// value formatted with the first section gets a leading "-"; a value that rounds to zero uses the
// third section when there is one, without a sign. An empty mask gives the general form.
//
// Readers: leading and trailing blanks are skipped; an optional sign, digits with at most one
// decimal separator (the settings'), an optional exponent ("E" or "e", optional sign, digits).
// No thousands separators. Failures raise EConvertError "'%s' is not a valid floating point
// value" ("... integer value" for the integer readers); the Try forms answer false.
//
// Every routine has a form with explicit settings and one that reads the current settings
// (platform/rtl/format_settings.h). Pure functions: thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/format_settings.h"

namespace platform {

std::u16string FloatToStr(double value);
std::u16string FloatToStr(double value, const TFormatSettings& settings);
bool TryStrToFloat(std::u16string_view text, double& value);
bool TryStrToFloat(std::u16string_view text, double& value, const TFormatSettings& settings);
double StrToFloat(std::u16string_view text);
double StrToFloat(std::u16string_view text, const TFormatSettings& settings);

// Currency values are ten-thousandths (1.5 = 15000). Reading rounds to 4 decimals, halves to
// even; values outside the 64-bit range are not valid.
std::u16string CurrToStr(int64_t value);
std::u16string CurrToStr(int64_t value, const TFormatSettings& settings);
bool TryStrToCurr(std::u16string_view text, int64_t& value);
bool TryStrToCurr(std::u16string_view text, int64_t& value, const TFormatSettings& settings);
int64_t StrToCurr(std::u16string_view text);
int64_t StrToCurr(std::u16string_view text, const TFormatSettings& settings);

std::u16string FormatFloat(std::u16string_view format, double value);
std::u16string FormatFloat(std::u16string_view format, double value,
                           const TFormatSettings& settings);
std::u16string FormatCurr(std::u16string_view format, int64_t value);
std::u16string FormatCurr(std::u16string_view format, int64_t value,
                          const TFormatSettings& settings);

// Integers: decimal text; readers take blanks before, an optional sign, then decimal digits or
// "$"/"0x" with hexadecimal digits, and refuse values outside the type's range.
std::u16string IntToStr(int64_t value);
bool TryStrToInt(std::u16string_view text, int32_t& value);
int32_t StrToInt(std::u16string_view text);
bool TryStrToInt64(std::u16string_view text, int64_t& value);
int64_t StrToInt64(std::u16string_view text);

}  // namespace platform
