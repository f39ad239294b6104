/*
 * Turns numbers, booleans, dates, times, intervals and bytes into UTF-16 text and back. The
 * canonical SQL conversions use fixed separators or SQLSettings, so their texts do not follow the
 * locale. The mask conversions need a format built first by ParseDateFormat or ParseTimeFormat,
 * whose template and components then drive both reading and writing. Fields are cut out of the
 * text here, while EncodeDateValue and EncodeTimeValue decide whether they form a date or time.
 * Readers that return bool answer false for malformed text, whereas a bad mask raises an error.
 * The state kept between calls is a per-thread copy of the format settings.
 */
#include "engines/wrendb/foundation/wdb_literals.h"

#include <charconv>
#include <functional>
#include <cmath>
#include <memory>

#include "engines/wrendb/foundation/wdb_char_set.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format_settings.h"

namespace wrendb {

namespace {

// Indexed by a value of 0 to 15, so callers shift or mask down to four bits first.
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Widens char by char, which is right only for ASCII such as the output of std::to_chars.
std::u16string AsciiToU16(const char* first, const char* last) {
    return std::u16string(first, last);
}

// Read afresh at each call, so a change of the current settings shows in the next conversion.
char16_t LocaleDecimalSeparator() {
    return platform::CurrentFormatSettingsSnapshot()->DecimalSeparator;
}

// The current settings with "." as the decimal separator and no thousands grouping: the form
// of SQL texts. Rebuilt per thread only when the current settings were replaced.
const platform::TFormatSettings& SQLSettings() {
    // Holding the snapshot, not just its address, keeps it alive: a later snapshot cannot then
    // take over the same address and pass for the old one in the comparison below.
    thread_local std::shared_ptr<const platform::TFormatSettings> source;
    thread_local platform::TFormatSettings settings;
    std::shared_ptr<const platform::TFormatSettings> current = platform::CurrentFormatSettingsSnapshot();
    if (current != source) {
        settings = *current;
        settings.DecimalSeparator = u'.';
        // A locale may group thousands with ".", which would collide with the decimal separator
        // set just above.
        settings.ThousandSeparator = u',';
        // Set last, so that if copying the settings throws, source still differs and the next call
        // rebuilds them.
        source = std::move(current);
    }
    // The reference is to this thread's own object, whose contents change at a later call once the
    // current settings have been replaced.
    return settings;
}

// Takes the text by value, so the caller's string stays as it was and a temporary is reused
// without a copy.
std::u16string ReplaceChar(std::u16string text, char16_t from, char16_t to) {
    if (from != to) {
        for (char16_t& ch : text) {
            if (ch == from) {
                ch = to;
            }
        }
    }
    return text;
}

// A part of a literal that must be a 32-bit integer text; leading zeros are allowed.
bool ReadIntegerPart(std::u16string_view text, bool allowNegative, int32_t& value) {
    std::u16string part = StripLeadingZeros(text);
    // Zeros behind a sign are not at the front of the text, so they are stripped separately:
    // "-007" becomes "-7".
    if (!part.empty() && part[0] == u'-') {
        part = u"-" + StripLeadingZeros(std::u16string_view(part).substr(1));
    }
    int64_t v = 0;
    // IsValidIntegerStr has already held the number to the 32-bit range and the sign rule, so the
    // cast below loses nothing. On failure the caller's value is left untouched.
    if (!IsValidIntegerStr(part, allowNegative) || !TryStrToLargeInt(part, v)) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// The 64-bit counterpart of ReadIntegerPart. Unlike there, value is written even when the answer
// is false: 0 for a text that does not parse, or the negative number when only its sign is
// refused.
bool ReadLargeIntPart(std::u16string_view text, bool allowNegative, int64_t& value) {
    std::u16string part = StripLeadingZeros(text);
    if (!part.empty() && part[0] == u'-') {
        part = u"-" + StripLeadingZeros(std::u16string_view(part).substr(1));
    }
    if (!TryStrToLargeInt(part, value)) {
        return false;
    }
    return allowNegative || value >= 0;
}

// Writes the decimal digits of value (a leading "-" counts as one of them) after as many zeros as
// bring them to width, from out on; returns where the text ends. Room for width + 20 characters.
char16_t* PutPadded(char16_t* out, int64_t value, size_t width) {
    // Entry w is the first value that no longer fits in w digits, so the width < 5 test below also
    // keeps the index inside the array.
    static constexpr int64_t kLimits[5] = {1, 10, 100, 1000, 10000};
    if (width < 5 && value >= 0 && value < kLimits[width]) {
        // The usual case of dates and times: exactly width digits.
        for (size_t i = width; i-- > 0;) {
            // Filled from the right: 7 in width 2 puts "7" in the second place, value becomes 0,
            // and the next round puts "0" before it.
            out[i] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
        return out + width;
    }
    // The longest 64-bit number, the lowest negative one, takes 20 characters, so to_chars cannot
    // run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const size_t length = static_cast<size_t>(result.ptr - buffer);
    // Zeros go before the sign as well: -5 in width 4 comes out as "00-5". Callers that want the
    // sign in front pass the magnitude.
    for (size_t i = length; i < width; ++i) {
        *out++ = u'0';
    }
    for (const char* c = buffer; c != result.ptr; ++c) {
        *out++ = static_cast<char16_t>(*c);
    }
    return out;
}

void AppendPadded(std::u16string& text, int64_t value, size_t width) {
    // PutPadded needs up to width + 20 characters, so capping width at 20 keeps it within the 40
    // of the buffer. For width 25, five zeros go straight into the text and the other 20 places
    // through the buffer.
    if (width > 20) {
        text.append(width - 20, u'0');
        width = 20;
    }
    char16_t buffer[40];
    text.append(buffer, PutPadded(buffer, value, width));
}

std::u16string Padded(int64_t value, size_t width) {
    std::u16string text;
    AppendPadded(text, value, width);
    return text;
}

// Date and time texts are put together in a buffer this long (the widest, a timestamp of an
// out-of-range value in the 12-hour form, needs under 50) and become a string once.
constexpr size_t kDateTimeTextRoom = 96;

// Pads the year to four places and month and day to two, as in "2024-03-05"; a year above 9999
// simply takes more places. Returns the end, so that a time can be written right behind it.
char16_t* PutDateText(char16_t* out, int32_t day) {
    const TWDBDateParts parts = DecodeDateValue(day);
    out = PutPadded(out, parts.Year, 4);
    *out++ = u'-';
    out = PutPadded(out, parts.Month, 2);
    *out++ = u'-';
    return PutPadded(out, parts.Day, 2);
}

char16_t* PutTimeText(char16_t* out, int32_t time, bool twentyFourHour) {
    const TWDBTimeParts parts = DecodeTimeValue(time);
    int32_t hour = parts.Hour;
    if (!twentyFourHour) {
        // Hours 0 and 12 both read 12 on a 12-hour clock; 13 becomes 1 and is then padded to "01".
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    out = PutPadded(out, hour, 2);
    *out++ = u':';
    out = PutPadded(out, parts.Minute, 2);
    // Zero seconds are left out, giving "09:05", unless milliseconds follow: SQLStrToTime looks
    // for the "." only behind a second colon, so the text must then be "09:05:00.250".
    if (parts.Second != 0 || parts.MSecond != 0) {
        *out++ = u':';
        out = PutPadded(out, parts.Second, 2);
    }
    if (parts.MSecond != 0) {
        *out++ = u'.';
        out = PutPadded(out, parts.MSecond, 3);
    }
    // The letter is chosen from parts.Hour, because the reduced hour no longer tells morning from
    // afternoon.
    if (!twentyFourHour) {
        *out++ = u' ';
        *out++ = parts.Hour >= 12 ? u'P' : u'A';
        *out++ = u'M';
    }
    return out;
}

// Does not return, so mask checks can call it in the middle of a switch or loop without a way out
// of their own.
[[noreturn]] void RaiseMaskError(std::u16string_view mask, std::u16string_view reason) {
    RaiseWDBError(kErrorFormatString, texts::kFormatString, {mask, reason});
}

}  // namespace

// ---- Number texts ---------------------------------------------------------------------------

std::u16string IntegerToStr(int32_t value) {
    // The longest 32-bit number takes 11 characters, so the conversion cannot fail.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToU16(buffer, result.ptr);
}

std::u16string LargeIntToStr(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsciiToU16(buffer, result.ptr);
}

std::u16string ByteToHex(uint8_t value) {
    return {kHexDigits[value >> 4], kHexDigits[value & 15]};
}

// Gives eight digits whatever the value, so 255 becomes "000000FF". The low four bits are written
// first, from the right end.
std::u16string IntegerToHex(uint32_t value) {
    std::u16string text(8, u'0');
    for (int i = 7; i >= 0; --i) {
        text[i] = kHexDigits[value & 15];
        value >>= 4;
    }
    return text;
}

// The value counts ten-thousandths, as ByteSizeToStr relies on: 15000 stands for 1.5. The
// separator follows the current settings; DecimalToSQLStr is the form for SQL text.
std::u16string CurrencyToStr(int64_t value) {
    return platform::CurrToStr(value);
}

std::u16string FloatToLocaleStr(double value) {
    return platform::FloatToStr(value);
}

// This and the three readers after it have no success flag: a malformed text is dealt with by the
// platform function. Where a plain true or false is needed, use the Try or SQLStrTo functions.
int32_t StrToInteger(std::u16string_view text) {
    return platform::StrToInt(text);
}

int64_t StrToLargeInt(std::u16string_view text) {
    return platform::StrToInt64(text);
}

int64_t StrToCurrency(std::u16string_view text) {
    return platform::StrToCurr(text);
}

double StrToFloatValue(std::u16string_view text) {
    return platform::StrToFloat(text);
}

// Accepts an optional "-" and then digits only, with no "+", blanks or separators. On every
// failure value is 0, since it is set only after the last digit has passed.
bool TryStrToLargeInt(std::u16string_view text, int64_t& value) {
    value = 0;
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative) {
        i = 1;
    }
    // Catches both the empty text and a lone "-".
    if (i >= text.size()) {
        return false;
    }
    uint64_t magnitude = 0;
    // The negative side reaches one further than the positive, so the lowest 64-bit number can be
    // read too.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    for (; i < text.size(); ++i) {
        if (!IsDigitChar(text[i])) {
            return false;
        }
        const uint64_t digit = text[i] - u'0';
        // Tested before multiplying, because the product itself could wrap. With
        // 922337203685477580 read so far and a positive number, a next digit 7 still fits, while
        // for 8 the bound drops to 922337203685477579 and the text is refused.
        if (magnitude > (limit - digit) / 10) {
            return false;  // more digits than a 64-bit integer holds
        }
        magnitude = magnitude * 10 + digit;
    }
    // Negated while still unsigned: 2^63 has no positive signed counterpart, but wraps to exactly
    // the bits of the lowest 64-bit number.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::u16string ByteSizeToStr(int64_t bytes) {
    static constexpr std::u16string_view kUnits[] = {u"KB", u"MB", u"GB", u"TB"};
    // Negative counts also end here and are written as plain bytes.
    if (bytes < 1024) {
        return LargeIntToStr(bytes) + u"B";
    }
    double unit = 1024.0;
    size_t index = 0;
    // Moves up one unit for each full factor of 1024 and stops at TB, so larger sizes just get a
    // larger TB number.
    while (index < 3 && static_cast<double>(bytes) >= unit * 1024.0) {
        unit *= 1024.0;
        ++index;
    }
    // Rounded to two decimals, then scaled to the ten-thousandths CurrencyToStr takes. For 1536
    // bytes, 1.5 becomes 15000 and the text is "1.5KB" with a "." locale. Rounding happens after
    // the unit is chosen, so 1048575 bytes give "1024KB".
    const double scaled = std::round(static_cast<double>(bytes) / unit * 100.0) / 100.0;
    return CurrencyToStr(static_cast<int64_t>(std::llround(scaled * 10000.0))) +
           std::u16string(kUnits[index]);
}

// ---- Validators -----------------------------------------------------------------------------

bool IsValidIntegerStr(std::u16string_view text, bool allowNegative) {
    int64_t value = 0;
    if (!TryStrToLargeInt(text, value)) {
        return false;
    }
    // The value is tested, not the text, so "-0" passes even where negatives are not allowed.
    if (value < 0 && !allowNegative) {
        return false;
    }
    // Parsed in 64 bits so that a number such as 2147483648 is seen whole and refused instead of
    // wrapping.
    return value >= INT32_MIN && value <= INT32_MAX;
}

bool IsValidLargeIntStr(std::u16string_view text) {
    int64_t value = 0;
    return TryStrToLargeInt(text, value);
}

// This validator and those for dates, times, timestamps and intervals run the real conversion and
// drop its result, so checking and converting cannot disagree.
bool IsValidFloatStr(std::u16string_view text) {
    double value = 0;
    return SQLStrToFloat(text, value);
}

bool IsValidDateStr(std::u16string_view text) {
    int32_t day = 0;
    return SQLStrToDate(text, day);
}

bool IsValidTimeStr(std::u16string_view text) {
    int32_t time = 0;
    return SQLStrToTime(text, time);
}

bool IsValidTimestampStr(std::u16string_view text) {
    int64_t timeStamp = 0;
    return SQLStrToTimestamp(text, timeStamp);
}

// The sub-type decides the form: "5" is valid for the single-field sub-types 2 and 4, but not for
// 6, which needs a "-" between years and months.
bool IsValidYearMonthIntervalStr(std::u16string_view text, int32_t subType) {
    int32_t value = 0;
    return SQLStrToYearMonthInterval(text, subType, value);
}

bool IsValidDayTimeIntervalStr(std::u16string_view text, int32_t subType) {
    int64_t value = 0;
    return SQLStrToDayTimeInterval(text, subType, value);
}

bool IsValidCharCode(std::u16string_view text) {
    // The "#" is optional here, while ParseCharCode insists on it.
    if (!text.empty() && text[0] == u'#') {
        text.remove_prefix(1);
    }
    int64_t value = 0;
    return TryStrToLargeInt(text, value) && value >= 0 && value <= 65535;
}

bool ParseCharCode(std::u16string_view text, char16_t& code) {
    if (text.empty() || text[0] != u'#') {
        return false;
    }
    int64_t value = 0;
    // Any 32-bit number passes, negative ones included. A refused text leaves code as it was.
    if (!IsValidIntegerStr(text.substr(1), true) || !TryStrToLargeInt(text.substr(1), value)) {
        return false;
    }
    // Keeps the low 16 bits: "#65601" gives 65, the letter A, and "#-1" gives 0xFFFF.
    code = static_cast<char16_t>(value & 0xFFFF);
    return true;
}

// ---- Canonical texts ------------------------------------------------------------------------

std::u16string BooleanToSQLStr(bool value) {
    return value ? u"TRUE" : u"FALSE";
}

bool SQLStrToBoolean(std::u16string_view text, bool& value) {
    // The look at the last character refuses "TRUE" followed by a blank, whatever the comparison
    // makes of trailing blanks. The empty test must come before back(), which needs at least one
    // character.
    if (EqualTextNoCase(text, u"TRUE") && !text.empty() && text.back() != u' ') {
        value = true;
        return true;
    }
    if (EqualTextNoCase(text, u"FALSE") && !text.empty() && text.back() != u' ') {
        value = false;
        return true;
    }
    // For any other text value stays as the caller left it, unlike the date and number readers,
    // which zero it first.
    return false;
}

std::u16string DateToSQLStr(int32_t day) {
    char16_t buffer[kDateTimeTextRoom];
    // The buffer is filled while the arguments are evaluated. The first argument is only its
    // address, so the order of evaluation does not matter.
    return std::u16string(buffer, PutDateText(buffer, day));
}

// The fields are found by their separators, not by position, so "2024-3-5" reads like
// "2024-03-05".
bool SQLStrToDate(std::u16string_view text, int32_t& day) {
    day = 0;
    const std::u16string trimmed = TrimBlanksAndLineBreaks(text);
    const std::u16string_view t = trimmed;
    const size_t first = t.find(u'-');
    if (first == std::u16string_view::npos) {
        return false;
    }
    // The day runs from here to the end of the text, so a third "-" inside it, as in
    // "2024-03-05-1", fails as an integer.
    const size_t second = t.find(u'-', first + 1);
    if (second == std::u16string_view::npos) {
        return false;
    }
    TWDBDateParts parts;
    if (!ReadIntegerPart(t.substr(0, first), true, parts.Year) ||
        !ReadIntegerPart(t.substr(first + 1, second - first - 1), true, parts.Month) ||
        !ReadIntegerPart(t.substr(second + 1), true, parts.Day)) {
        return false;
    }
    // Up to here the parts are only known to be 32-bit integers; whether they make a day is
    // decided by this call.
    return EncodeDateValue(parts, false, day);
}

std::u16string TimeToSQLStr(int32_t time, bool twentyFourHour) {
    char16_t buffer[kDateTimeTextRoom];
    return std::u16string(buffer, PutTimeText(buffer, time, twentyFourHour));
}

// Reads hours and minutes, then optional seconds, milliseconds and an AM or PM designator. The
// fields are first cut out as views into trimmed and converted only once the whole shape is known.
bool SQLStrToTime(std::u16string_view text, int32_t& time) {
    time = 0;
    const std::u16string trimmed = TrimBlanksAndLineBreaks(text);
    const std::u16string_view t = trimmed;
    const size_t colon1 = t.find(u':');
    if (colon1 == std::u16string_view::npos) {
        return false;
    }
    std::u16string_view hourText = t.substr(0, colon1);
    std::u16string_view minuteText;
    std::u16string_view secondText;
    std::u16string_view msText;
    std::u16string_view rest;
    const size_t colon2 = t.find(u':', colon1 + 1);
    bool haveMSeconds = false;
    // Ends the last numeric field at the first blank and leaves what follows in rest as the
    // designator. Without a blank rest stays empty, which means a 24-hour time.
    auto upToBlank = [&](size_t from, std::u16string_view& field) {
        const size_t blank = t.find(u' ', from);
        if (blank == std::u16string_view::npos) {
            field = t.substr(from);
        } else {
            field = t.substr(from, blank - from);
            rest = t.substr(blank + 1);
        }
    };
    if (colon2 == std::u16string_view::npos) {
        // For "9:05 PM" this gives the minutes "05" and the rest "PM".
        upToBlank(colon1 + 1, minuteText);
    } else {
        minuteText = t.substr(colon1 + 1, colon2 - colon1 - 1);
        // Whichever of "." and blank comes first decides: a "." counts as the start of
        // milliseconds only if no blank stands before it, so one inside the designator is not
        // mistaken for it.
        const size_t stop = t.find_first_of(u". ", colon2 + 1);
        if (stop != std::u16string_view::npos && t[stop] == u'.') {
            secondText = t.substr(colon2 + 1, stop - colon2 - 1);
            haveMSeconds = true;
            upToBlank(stop + 1, msText);
        } else {
            upToBlank(colon2 + 1, secondText);
        }
    }
    // Further blanks around the designator are dropped, so "9:05  PM" is accepted.
    const std::u16string designator = TrimChar(rest, u' ');
    const bool am = EqualTextNoCase(designator, u"AM");
    const bool pm = EqualTextNoCase(designator, u"PM");
    // Any other text behind the time makes the whole literal invalid instead of being ignored.
    if (!designator.empty() && !am && !pm) {
        return false;
    }
    TWDBTimeParts parts;
    if (!ReadIntegerPart(hourText, false, parts.Hour) ||
        !ReadIntegerPart(minuteText, false, parts.Minute)) {
        return false;
    }
    // Tied to the second colon: without one, secondText is empty by design and must not be parsed.
    // With one, the seconds have to be there.
    if (colon2 != std::u16string_view::npos && !ReadIntegerPart(secondText, false, parts.Second)) {
        return false;
    }
    // Read as a whole number of milliseconds, not as a decimal fraction: ".5" means 5
    // milliseconds, not 500.
    if (haveMSeconds && !ReadIntegerPart(msText, false, parts.MSecond)) {
        return false;
    }
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours below 12 move up by 12, so 1 PM becomes
    // 13. An hour already above 12 is left alone.
    if (am && parts.Hour == 12) {
        parts.Hour = 0;
    } else if (pm && parts.Hour < 12) {
        parts.Hour += 12;
    }
    return EncodeTimeValue(parts, time);
}

// Takes the clock form first and the value second, the reverse of TimeToSQLStr.
std::u16string TimestampToSQLStr(bool twentyFourHour, int64_t timeStamp) {
    char16_t buffer[kDateTimeTextRoom];
    char16_t* end = PutDateText(buffer, TimeStampDate(timeStamp));
    *end++ = u' ';
    end = PutTimeText(end, TimeStampTime(timeStamp), twentyFourHour);
    return std::u16string(buffer, end);
}

bool SQLStrToTimestamp(std::u16string_view text, int64_t& timeStamp) {
    timeStamp = 0;
    const std::u16string trimmed = TrimBlanksAndLineBreaks(text);
    const std::u16string_view t = trimmed;
    // Only the first blank splits date from time; one before AM or PM stays within the time part.
    const size_t blank = t.find(u' ');
    int32_t day = 0;
    int32_t time = 0;
    // Without a blank, substr takes the whole text as the date and time keeps its 0, so a bare
    // date reads as the start of that day.
    if (!SQLStrToDate(t.substr(0, blank), day)) {
        return false;
    }
    if (blank != std::u16string_view::npos && !SQLStrToTime(t.substr(blank + 1), time)) {
        return false;
    }
    timeStamp = DateToTimeStamp(day) + time;
    return true;
}

std::u16string YearMonthIntervalToSQLStr(int32_t subType, int32_t value) {
    TWDBYearMonthParts parts;
    DecodeYearMonthInterval(value, subType, parts);
    // Sub-type 2 is months only, 4 years only, and 6 both, written as years-months.
    switch (subType) {
        case 2:
            return IntegerToStr(parts.Months);
        case 4:
            return IntegerToStr(parts.Years);
        case 6: {
            // An integer 0 has no sign, so an interval of -5 months would lose it; the written
            // "-0" keeps it, giving "-0-05".
            std::u16string text = (value < 0 && parts.Years == 0) ? u"-0" : IntegerToStr(parts.Years);
            // The sign is already on the years, so the months are written as a magnitude, widened
            // first so that abs cannot overflow.
            return text + u"-" + Padded(std::abs(static_cast<int64_t>(parts.Months)), 2);
        }
        default:
            // An unknown sub-type gives an empty text, not an error.
            return {};
    }
}

bool SQLStrToYearMonthInterval(std::u16string_view text, int32_t subType, int32_t& value) {
    value = 0;
    const std::u16string trimmed = TrimBlanksAndLineBreaks(text);
    std::u16string_view t = trimmed;
    int64_t months = 0;
    if (subType == 2 || subType == 4) {
        int32_t n = 0;
        if (!ReadIntegerPart(t, true, n)) {
            return false;
        }
        // Multiplied in 64 bits, so a number of years too large for the 32-bit result is caught by
        // the range test at the end.
        months = subType == 2 ? n : static_cast<int64_t>(n) * 12;
    } else if (subType == 6) {
        // The sign covers the whole interval and is taken off first, because "-" is also the
        // separator: "-1-05" is read as 1 * 12 + 5 = 17 and then negated to -17.
        const bool negative = !t.empty() && t[0] == u'-';
        if (negative) {
            t.remove_prefix(1);
        }
        const size_t dash = t.find(u'-');
        if (dash == std::u16string_view::npos) {
            return false;
        }
        int32_t years = 0;
        int32_t monthPart = 0;
        // Years and months must not carry signs of their own, and the months may not exceed 11,
        // since 12 would be another year.
        if (!ReadIntegerPart(t.substr(0, dash), false, years) ||
            !ReadIntegerPart(t.substr(dash + 1), false, monthPart) || monthPart > 11) {
            return false;
        }
        months = static_cast<int64_t>(years) * 12 + monthPart;
        if (negative) {
            months = -months;
        }
    } else {
        return false;
    }
    if (months < INT32_MIN || months > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(months);
    return true;
}

namespace {

// One row per unit, from days down to milliseconds. The writer and the reader below both walk
// these rows, so a change here alters both directions together.
struct FieldLayout {
    // The bit that names this unit in a day-time sub-type; sub-type 96, for example, is 64 + 32
    // and covers hours and minutes.
    int32_t Bit;
    char16_t Separator;  // the separator before this field when it is not the leading one
    int32_t Width;       // zero-padding of a following field
    int64_t Limit;       // a following field must stay below it
};
// The row order must match the fields arrays in the two functions below, which share the index.
// Days cannot follow another unit, so the other entries of that row are unused.
constexpr FieldLayout kFields[5] = {
    {128, 0, 0, 0}, {64, u' ', 0, 24}, {32, u':', 2, 60}, {16, u':', 2, 60}, {8, u'.', 3, 1000},
};

}  // namespace

std::u16string DayTimeIntervalToSQLStr(int32_t subType, int64_t value) {
    if (!IsValidDayTimeSubType(subType)) {
        return {};
    }
    TWDBDayTimeParts parts;
    DecodeDayTimeInterval(subType, value, parts);
    const int64_t fields[5] = {parts.Days, parts.Hours, parts.Minutes, parts.Seconds,
                               parts.MSeconds};
    std::u16string text;
    bool leading = true;
    for (int i = 0; i < 5; ++i) {
        // Units the sub-type does not name are skipped, and the first one named becomes the
        // leading field.
        if ((subType & kFields[i].Bit) == 0) {
            continue;
        }
        if (leading) {
            // As with year-month intervals, a leading 0 would lose the sign: -30 seconds in
            // minutes and seconds is written "-0:30".
            if (value < 0 && fields[i] == 0) {
                text = u"-0";
            } else {
                text = LargeIntToStr(fields[i]);
            }
            leading = false;
        } else {
            text.push_back(kFields[i].Separator);
            // The following fields are written without a sign, as the leading field already
            // carries it.
            const int64_t magnitude = fields[i] < 0 ? -fields[i] : fields[i];
            // Hours behind days have width 0 and are not padded, while minutes are: one day, five
            // hours and three minutes give "1 5:03".
            text += kFields[i].Width == 0 ? LargeIntToStr(magnitude)
                                          : Padded(magnitude, static_cast<size_t>(kFields[i].Width));
        }
    }
    return text;
}

bool SQLStrToDayTimeInterval(std::u16string_view text, int32_t subType, int64_t& value) {
    value = 0;
    if (!IsValidDayTimeSubType(subType)) {
        return false;
    }
    const std::u16string trimmed = TrimBlanksAndLineBreaks(text);
    std::u16string_view rest = trimmed;
    int64_t fields[5] = {};
    bool leading = true;
    bool negative = false;
    for (int i = 0; i < 5; ++i) {
        if ((subType & kFields[i].Bit) == 0) {
            continue;
        }
        // The field runs to the separator of the next field the sub-type names.
        size_t end = std::u16string_view::npos;
        // Only the nearest named unit matters, hence the break. If its separator is missing the
        // text has too few fields and is refused.
        for (int j = i + 1; j < 5; ++j) {
            if ((subType & kFields[j].Bit) != 0) {
                end = rest.find(kFields[j].Separator);
                if (end == std::u16string_view::npos) {
                    return false;
                }
                break;
            }
        }
        const std::u16string_view field = rest.substr(0, end);
        if (leading) {
            // Taken from the text, not from the parsed number: the leading field of "-0:30" reads
            // as 0 and would no longer show the sign.
            negative = !field.empty() && field[0] == u'-';
            // Days are a 32-bit number; a leading field of a smaller unit may be 64-bit.
            if (i == 0) {
                int32_t days = 0;
                if (!ReadIntegerPart(field, true, days)) {
                    return false;
                }
                fields[i] = days;
            } else if (!ReadLargeIntPart(field, true, fields[i])) {
                return false;
            }
            leading = false;
        } else {
            int32_t n = 0;
            // Only the following fields are bounded, by 24, 60 or 1000. The leading one may exceed
            // them, so 90 minutes and no seconds can be given as "90:00".
            if (!ReadIntegerPart(field, false, n) || n >= kFields[i].Limit) {
                return false;
            }
            // All fields take the sign of the leading one, so they add up in one direction:
            // "-1:30" in minutes and seconds is -60000 - 30000 = -90000 milliseconds.
            fields[i] = negative ? -static_cast<int64_t>(n) : n;
        }
        // Steps over the separator. At the last named field end is npos, so adding 1 to it must be
        // avoided.
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    }
    // Build in 128 bits' worth of care: the leading field may be near the 64-bit limit.
    __int128 total = static_cast<__int128>(fields[0]) * kMSecsPerDay +
                     static_cast<__int128>(fields[1]) * kMSecsPerHour +
                     static_cast<__int128>(fields[2]) * kMSecsPerMinute +
                     static_cast<__int128>(fields[3]) * kMSecsPerSecond + fields[4];
    // Narrowed only after this test; a total outside 64 bits leaves value at the 0 set on entry.
    if (total < INT64_MIN || total > INT64_MAX) {
        return false;
    }
    value = static_cast<int64_t>(total);
    return true;
}

std::u16string FloatToSQLStr(double value) {
    return platform::FloatToStr(value, SQLSettings());
}

// Checks the characters by hand before calling the platform parser, so that SQL text is held to
// this grammar whatever else that parser may accept.
bool SQLStrToFloat(std::u16string_view text, double& value) {
    value = 0;
    bool dot = false;
    bool exponent = false;
    bool sign = false;
    bool digit = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        // A "-" is allowed only as the very first character. A "+" there is refused, since signs
        // are otherwise taken only behind the exponent letter.
        if (ch == u'-' && i == 0) {
            continue;
        }
        if (IsDigitChar(ch)) {
            digit = true;
        } else if (ch == u'.' && !dot && !exponent) {
            // One point at most, and only before the exponent, so "1e2.5" is refused.
            dot = true;
        } else if (IsExponentChar(ch) && !exponent) {
            exponent = true;
        } else if (IsSignChar(ch) && exponent && !sign && IsExponentChar(text[i - 1])) {
            // A sign directly behind the exponent letter, as in "1e-5". The letter stands before
            // it, so the look back at i - 1 stays inside the text.
            sign = true;
        } else {
            return false;
        }
    }
    // Refuses texts such as "-" or "." that pass the character checks without holding a number.
    if (!digit) {
        return false;
    }
    double result = 0;
    if (!platform::TryStrToFloat(text, result, SQLSettings())) {
        return false;
    }
    value = result;
    return true;
}

std::u16string DecimalToSQLStr(int32_t scale, int64_t value) {
    std::u16string text = platform::CurrToStr(value, SQLSettings());
    // Scale 0 skips the padding altogether, so the text keeps whatever decimals CurrToStr wrote.
    return scale != 0 ? PadDecimals(text, scale, u'.') : text;
}

// Follows the same steps as SQLStrToFloat but allows no exponent. The result counts
// ten-thousandths, like the input of DecimalToSQLStr.
bool SQLStrToDecimal(std::u16string_view text, int64_t& value) {
    value = 0;
    bool dot = false;
    bool digit = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch == u'-' && i == 0) {
            continue;
        }
        if (IsDigitChar(ch)) {
            digit = true;
        } else if (ch == u'.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (!digit) {
        return false;
    }
    int64_t result = 0;
    if (!platform::TryStrToCurr(text, result, SQLSettings())) {
        return false;
    }
    value = result;
    return true;
}

std::u16string BytesToHex(std::span<const uint8_t> bytes) {
    std::u16string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 15]);
    }
    return text;
}

bool HexToBytes(std::u16string_view text, std::vector<uint8_t>& bytes) {
    // Each byte needs two digits. The empty text passes and gives an empty vector.
    if (text.size() % 2 != 0) {
        return false;
    }
    auto nibble = [](char16_t ch, uint8_t& v) {
        if (ch >= u'0' && ch <= u'9') {
            v = static_cast<uint8_t>(ch - u'0');
        } else if (ch >= u'A' && ch <= u'F') {
            v = static_cast<uint8_t>(ch - u'A' + 10);
        } else if (ch >= u'a' && ch <= u'f') {
            v = static_cast<uint8_t>(ch - u'a' + 10);
        } else {
            return false;
        }
        return true;
    };
    // Collected apart from the output, so bytes keeps its old contents if a later digit turns out
    // invalid.
    std::vector<uint8_t> result(text.size() / 2);
    for (size_t i = 0; i < result.size(); ++i) {
        uint8_t high = 0;
        uint8_t low = 0;
        if (!nibble(text[2 * i], high) || !nibble(text[2 * i + 1], low)) {
            return false;
        }
        // The first digit is the high half: "1F" gives 1 * 16 + 15 = 31.
        result[i] = static_cast<uint8_t>(high << 4 | low);
    }
    bytes = std::move(result);
    return true;
}

// ---- Format masks ---------------------------------------------------------------------------

namespace {

// Splits a mask into runs of equal mask letters; other characters become template literals.
template <size_t N>
void ParseMask(std::u16string_view mask, TWDBCharSetId letters, std::u16string (&components)[N],
               std::u16string& templ, bool& hasSeparators, std::u16string_view tooMany) {
    size_t count = 0;
    std::u16string run;
    // Ends the current run: stores it in upper case and puts "%" and its letter in the template.
    // "yyyy-mm-dd" becomes the components YYYY, MM, DD and the template "%Y-%M-%D". Does nothing
    // when no run is open.
    auto close = [&]() {
        if (run.empty()) {
            return;
        }
        // Must come before the store below, which would otherwise write past the end of the array.
        if (count == N) {
            RaiseMaskError(mask, tooMany);
        }
        components[count++] = UpperCaseBinary(run);
        templ.push_back(u'%');
        templ.push_back(BinaryUpperChar(run[0]));
        run.clear();
    };
    for (char16_t ch : mask) {
        if (InCharSet(letters, ch)) {
            // Compares the letters as typed, so a change of case also starts a new component.
            if (!run.empty() && run.back() != ch) {
                close();
            }
            run.push_back(ch);
        } else {
            close();
            templ.push_back(ch);
            // Tells the readers that fields are delimited, so they need not count digits.
            hasSeparators = true;
        }
    }
    // The last run has no following character to close it.
    close();
}

// Reads the digits of one component: at most `maxDigits` (0 = any number).
bool ReadDigits(std::u16string_view text, size_t& at, size_t maxDigits, int64_t& value) {
    const size_t start = at;
    // Without a limit the run ends at the first other character; with one, adjacent fields can be
    // told apart, so "20240305" splits into 4, 2 and 2 digits.
    while (at < text.size() && IsDigitChar(text[at]) && (maxDigits == 0 || at - start < maxDigits)) {
        ++at;
    }
    if (at == start) {
        return false;
    }
    // Long runs of digits cannot form a date or time: refuse instead of overflowing.
    return TryStrToLargeInt(StripLeadingZeros(text.substr(start, at - start)), value);
}

}  // namespace

TWDBDateFormat ParseDateFormat(std::u16string_view mask) {
    TWDBDateFormat format;
    ParseMask(mask, TWDBCharSetId::DateMaskLetters, format.Components, format.Template,
              format.HasSeparators, u"Too many date components");
    bool year = false;
    bool month = false;
    bool day = false;
    for (const std::u16string& c : format.Components) {
        // Slots the mask did not fill stay empty, and c[0] below must not be taken for a letter
        // there.
        if (c.empty()) {
            continue;
        }
        // ParseMask stored the components in upper case, so only capitals are compared.
        switch (c[0]) {
            case u'D':
                if (c.size() > 2) {
                    RaiseMaskError(mask, u"Invalid day (d) component");
                }
                day = true;
                break;
            case u'M':
                if (c.size() > 2) {
                    RaiseMaskError(mask, u"Invalid month (m) component");
                }
                month = true;
                break;
            default:
                if (c.size() < 2 || c.size() > 4) {
                    RaiseMaskError(mask, u"Invalid year (y) component");
                }
                year = true;
                break;
        }
    }
    // Order is free, but a date cannot be built unless all three kinds have been seen.
    if (!year || !month || !day) {
        RaiseMaskError(mask, u"Missing year (y), month (m), or day (d) component");
    }
    return format;
}

TWDBTimeFormat ParseTimeFormat(std::u16string_view mask, std::u16string_view amLiteral,
                               std::u16string_view pmLiteral) {
    TWDBTimeFormat format;
    format.AMLiteral = amLiteral;
    format.PMLiteral = pmLiteral;
    ParseMask(mask, TWDBCharSetId::TimeMaskLetters, format.Components, format.Template,
              format.HasSeparators, u"Too many time components");
    bool hour = false;
    bool minute = false;
    for (const std::u16string& c : format.Components) {
        if (c.empty()) {
            continue;
        }
        switch (c[0]) {
            case u'H':
                if (c.size() > 2) {
                    RaiseMaskError(mask, u"Invalid hour (h) component");
                }
                hour = true;
                break;
            case u'M':
                if (c.size() > 2) {
                    RaiseMaskError(mask, u"Invalid minute (m) component");
                }
                minute = true;
                break;
            case u'S':
                if (c.size() > 2) {
                    RaiseMaskError(mask, u"Invalid second (s) component");
                }
                break;
            case u'Z':
                // One letter writes milliseconds unpadded and three pad them to three digits; two
                // are refused.
                if (c.size() != 1 && c.size() != 3) {
                    RaiseMaskError(mask, u"Invalid millisecond (z) component");
                }
                break;
            default:
                if (c.size() != 1) {
                    RaiseMaskError(mask, u"Invalid 12-hour (a) component");
                }
                break;
        }
    }
    // Seconds, milliseconds and the designator may be left out of a mask.
    if (!hour || !minute) {
        RaiseMaskError(mask, u"Missing hour (h) or minute (m) component");
    }
    return format;
}

namespace {

using TComponentReader = std::function<bool(const std::u16string& component, size_t& at)>;
using TComponentWriter = std::function<void(const std::u16string& component, std::u16string& text)>;

// Walks a mask template and a text together: literals must match, each "%" component is
// handed to the reader. The walk ends when either is used up.
bool ReadWithTemplate(std::u16string_view text, std::u16string_view templ,
                      std::span<const std::u16string> components, const TComponentReader& read) {
    size_t at = 0;
    size_t component = 0;
    // A text shorter than the mask therefore passes, and components not reached keep their
    // starting values: "9:05" against "hh:mm:ss" never reads the seconds.
    for (size_t i = 0; i < templ.size() && at < text.size(); ++i) {
        // A "%" counts as a placeholder only while a character follows it and components remain;
        // otherwise it is matched as a literal.
        if (templ[i] == u'%' && i + 1 < templ.size() && component < components.size()) {
            // Skips the letter behind "%", which is there only as a marker: the component itself
            // says what to read.
            ++i;
            if (!read(components[component++], at)) {
                return false;
            }
        } else {
            // Literals must match exactly, including their case.
            if (text[at] != templ[i]) {
                return false;
            }
            ++at;
        }
    }
    return true;
}

std::u16string WriteWithTemplate(std::u16string_view templ,
                                 std::span<const std::u16string> components,
                                 const TComponentWriter& write) {
    std::u16string text;
    size_t component = 0;
    for (size_t i = 0; i < templ.size(); ++i) {
        // The same placeholder test as in ReadWithTemplate; the two must agree, or a written text
        // could not be read back with its own mask.
        if (templ[i] == u'%' && i + 1 < templ.size() && component < components.size()) {
            ++i;
            write(components[component++], text);
        } else {
            text.push_back(templ[i]);
        }
    }
    return text;
}

}  // namespace

bool StrToDateWithFormat(std::u16string_view text, const TWDBDateFormat& format, int32_t& day) {
    day = 0;
    TWDBDateParts parts;
    const bool walked = ReadWithTemplate(
        text, format.Template, format.Components, [&](const std::u16string& c, size_t& at) {
            int64_t value = 0;
            // With separators any number of digits is taken, so "5/3/2024" fits "dd/mm/yyyy";
            // without them each field has exactly its mask width as limit. The 32-bit test
            // protects the cast below.
            if (!ReadDigits(text, at, format.HasSeparators ? 0 : c.size(), value) ||
                value > INT32_MAX) {
                return false;
            }
            const auto v = static_cast<int32_t>(value);
            if (c == u"YYYY") {
                parts.Year = v;
            } else if (c == u"YY") {
                // Places a two-digit year in the hundred years starting 50 years ago. If the
                // current year is 2024 the pivot is 1974: 80 gives 1980, while 24 first gives
                // 1924, lies below the pivot and becomes 2024.
                const int32_t pivot = CurrentYear() - 50;
                int32_t year = pivot / 100 * 100 + v;
                if (year < pivot) {
                    year += 100;
                }
                parts.Year = year;
            } else if (c[0] == u'M') {
                parts.Month = v;
            } else if (c[0] == u'D') {
                parts.Day = v;
            }
            return true;
        });
    // EncodeDateValue runs only after a complete walk, so a mismatch leaves day at 0.
    return walked && EncodeDateValue(parts, false, day);
}

bool StrToTimeWithFormat(std::u16string_view text, const TWDBTimeFormat& format, int32_t& time) {
    time = 0;
    TWDBTimeParts parts;
    bool am = false;
    bool pm = false;
    const bool walked = ReadWithTemplate(
        text, format.Template, format.Components, [&](const std::u16string& c, size_t& at) {
            if (c == u"N") {
                const size_t start = at;
                // Takes the whole run of designator letters, so it must equal a literal in full
                // and not merely begin with it.
                while (at < text.size() && InCharSet(TWDBCharSetId::AmPmLetters, text[at])) {
                    ++at;
                }
                const std::u16string_view designator = text.substr(start, at - start);
                // The AM literal is tried first and wins if both are equal. The empty test keeps a
                // missing designator from matching an empty literal.
                am = !designator.empty() && EqualTextNoCase(designator, format.AMLiteral);
                pm = !am && !designator.empty() && EqualTextNoCase(designator, format.PMLiteral);
                return am || pm;
            }
            int64_t value = 0;
            if (!ReadDigits(text, at, format.HasSeparators ? 0 : c.size(), value) ||
                value > INT32_MAX) {
                return false;
            }
            const auto v = static_cast<int32_t>(value);
            switch (c[0]) {
                case u'H':
                    parts.Hour = v;
                    break;
                case u'M':
                    parts.Minute = v;
                    break;
                case u'S':
                    parts.Second = v;
                    break;
                default:
                    parts.MSecond = v;
                    break;
            }
            return true;
        });
    if (!walked) {
        return false;
    }
    // Applied only after the walk, since a mask may put the designator before or after the hour.
    // The rule is that of SQLStrToTime.
    if (am && parts.Hour == 12) {
        parts.Hour = 0;
    } else if (pm && parts.Hour < 12) {
        parts.Hour += 12;
    }
    return EncodeTimeValue(parts, time);
}

bool StrToTimestampWithFormat(std::u16string_view text, const TWDBDateFormat& dateFormat,
                              const TWDBTimeFormat& timeFormat, int64_t& timeStamp) {
    timeStamp = 0;
    const size_t blank = text.find(u' ');
    // Unlike SQLStrToTimestamp, a date alone is not enough here. The text is cut at its first
    // blank, so the date part itself cannot contain one.
    if (blank == std::u16string_view::npos) {
        return false;
    }
    int32_t day = 0;
    int32_t time = 0;
    if (!StrToDateWithFormat(text.substr(0, blank), dateFormat, day) ||
        !StrToTimeWithFormat(text.substr(blank + 1), timeFormat, time)) {
        return false;
    }
    timeStamp = DateToTimeStamp(day) + time;
    return true;
}

std::u16string DateToStrWithFormat(int32_t day, const TWDBDateFormat& format) {
    const TWDBDateParts parts = DecodeDateValue(day);
    return WriteWithTemplate(format.Template, format.Components,
                             [&](const std::u16string& c, std::u16string& text) {
                                 if (c == u"YYYY") {
                                     text += IntegerToStr(parts.Year);
                                 } else if (c == u"YY") {
                                     // Keeps the last two digits with their zero, so 2005 is
                                     // written "05".
                                     text += Padded(parts.Year % 100, 2);
                                 } else if (c[0] == u'M') {
                                     // One mask letter writes the plain number and two pad it:
                                     // March is "3" or "03".
                                     text += c.size() == 2 ? Padded(parts.Month, 2)
                                                           : IntegerToStr(parts.Month);
                                 } else if (c[0] == u'D') {
                                     text += c.size() == 2 ? Padded(parts.Day, 2)
                                                           : IntegerToStr(parts.Day);
                                 }
                             });
}

std::u16string TimeToStrWithFormat(int32_t time, const TWDBTimeFormat& format) {
    const TWDBTimeParts parts = DecodeTimeValue(time);
    bool twelveHour = false;
    // The whole mask is looked through before anything is written, because the hour may stand
    // before the designator that makes it a 12-hour one.
    for (const std::u16string& c : format.Components) {
        twelveHour = twelveHour || c == u"N";
    }
    const int32_t hour = twelveHour ? (parts.Hour % 12 == 0 ? 12 : parts.Hour % 12) : parts.Hour;
    return WriteWithTemplate(
        format.Template, format.Components, [&](const std::u16string& c, std::u16string& text) {
            // More than one letter asks for leading zeros: 7 milliseconds are "7" with Z and "007"
            // with ZZZ.
            const bool padded = c.size() > 1;
            switch (c[0]) {
                case u'H':
                    text += padded ? Padded(hour, 2) : IntegerToStr(hour);
                    break;
                case u'M':
                    text += padded ? Padded(parts.Minute, 2) : IntegerToStr(parts.Minute);
                    break;
                case u'S':
                    text += padded ? Padded(parts.Second, 2) : IntegerToStr(parts.Second);
                    break;
                case u'Z':
                    text += padded ? Padded(parts.MSecond, 3) : IntegerToStr(parts.MSecond);
                    break;
                default:
                    // Uses the full 24-hour value, as hour may already be reduced to 1 to 12.
                    text += parts.Hour >= 12 ? format.PMLiteral : format.AMLiteral;
                    break;
            }
        });
}

std::u16string TimestampToStrWithFormat(int64_t timeStamp, const TWDBDateFormat& dateFormat,
                                        const TWDBTimeFormat& timeFormat) {
    // Joined by one blank, the character at which StrToTimestampWithFormat splits the text again.
    return DateToStrWithFormat(TimeStampDate(timeStamp), dateFormat) + u" " +
           TimeToStrWithFormat(TimeStampTime(timeStamp), timeFormat);
}

bool StrToFloatWithDecimalChar(std::u16string_view text, char16_t decimalChar, double& value) {
    value = 0;
    // The platform parser expects the separator of the current settings, so the caller's character
    // is exchanged for it first: "1,5" with decimalChar "," becomes "1.5" in a "." locale.
    const std::u16string localeText =
        ReplaceChar(std::u16string(text), decimalChar, LocaleDecimalSeparator());
    double result = 0;
    if (!platform::TryStrToFloat(localeText, result)) {
        return false;
    }
    value = result;
    return true;
}

bool StrToDecimalWithDecimalChar(std::u16string_view text, char16_t decimalChar, int64_t& value) {
    value = 0;
    const std::u16string localeText =
        ReplaceChar(std::u16string(text), decimalChar, LocaleDecimalSeparator());
    int64_t result = 0;
    if (!platform::TryStrToCurr(localeText, result)) {
        return false;
    }
    value = result;
    return true;
}

// The reverse of StrToFloatWithDecimalChar: written with the current separator, which is then
// exchanged for the caller's.
std::u16string FloatToStrWithDecimalChar(double value, char16_t decimalChar) {
    return ReplaceChar(FloatToLocaleStr(value), LocaleDecimalSeparator(), decimalChar);
}

std::u16string DecimalToStrWithDecimalChar(int64_t value, char16_t decimalChar) {
    return ReplaceChar(CurrencyToStr(value), LocaleDecimalSeparator(), decimalChar);
}

bool StrToBooleanWithLiterals(std::u16string_view text, std::u16string_view trueLiteral,
                              std::u16string_view falseLiteral, bool& value) {
    // The true literal is tried first, so it wins if the text matches both. When neither matches,
    // value is left untouched.
    if (CompareTextCollated(0, text, trueLiteral, true, 0) == 0) {
        value = true;
        return true;
    }
    if (CompareTextCollated(0, text, falseLiteral, true, 0) == 0) {
        value = false;
        return true;
    }
    return false;
}

std::u16string BooleanToStrWithLiterals(bool value, std::u16string_view trueLiteral,
                                        std::u16string_view falseLiteral) {
    // Returns a copy, so the result does not depend on how long the literals live.
    return std::u16string(value ? trueLiteral : falseLiteral);
}

}  // namespace wrendb
