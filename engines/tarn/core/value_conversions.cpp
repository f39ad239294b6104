/*
 * Converts database field values between their stored little-endian binary form and text, and from
 * one field type to another, mostly in place in the caller's buffer. The standard text functions
 * use fixed forms with a point as decimal separator, while the import and export functions take
 * date formats or a separator from the caller. The parsers raise EConvertError; the buffer
 * functions catch library exceptions, leave a defined value behind and return false.
 * ConvertFieldValue works on a copy of the source and hands it to Convert, which reuses the
 * standard parsers and writers. The IsValid functions at the end run parsers and discard the
 * value.
 */
#include "engines/tarn/core/value_conversions.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/base/exception.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/unicode.h"

namespace tarn {

namespace {

using platform::EConvertError;

// A double, so that day number times this constant is computed in floating point: the product of a
// present-day day number is far beyond 32 bits but still exact in a double.
constexpr double kMSecsPerDay = 86400000.0;

// Being noreturn, it can end a function that must return a value. The text is taken from ANSI to
// UTF-8 for the message.
[[noreturn]] void RaiseInvalid(std::string_view text, const char* what) {
    throw EConvertError("'" + platform::text::U8(AnsiToWide(text)) + "' is not a valid " + what);
}

// --- Little-endian stored values ---

template <typename T>
T Get(std::span<const uint8_t> b) {
    using U = std::make_unsigned_t<std::conditional_t<
        std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 8, int64_t, int32_t>, T>>;
    // The bytes are gathered in an unsigned integer of the width of T, so neither the host's byte
    // order nor the buffer's alignment matters.
    U v = 0;
    // The lowest byte comes first: the bytes 34 12 give 0x1234. The span must hold sizeof(T)
    // bytes; the length is not tested here.
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
    // Reinterprets the bits without changing them, so FF FF read as int16_t gives -1, and eight
    // bytes become the double they encode.
    return std::bit_cast<T>(v);
}

// The inverse of Get: writes exactly sizeof(T) bytes, lowest first, and leaves the rest of the
// span alone. The caller makes sure that the span is long enough.
template <typename T>
void Put(std::span<uint8_t> b, T value) {
    using U = std::make_unsigned_t<std::conditional_t<
        std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 8, int64_t, int32_t>, T>>;
    U v = std::bit_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stored BCD value takes 34 bytes whatever its precision, and the span must hold them all.
// ConvertFieldValue pads its source copy to that length for this reason.
platform::TBcd GetBcd(std::span<const uint8_t> b) {
    return platform::TBcd::ReadFrom(
        std::span<const std::byte, 34>(reinterpret_cast<const std::byte*>(b.data()), 34));
}

void PutBcd(std::span<uint8_t> b, const platform::TBcd& bcd) {
    bcd.WriteTo(std::span<std::byte, 34>(reinterpret_cast<std::byte*>(b.data()), 34));
}

// The text of a zero-terminated buffer (at most `limit` bytes).
std::string TextOf(std::span<const uint8_t> b, size_t limit) {
    // A buffer filled to its end without a terminator is accepted: the search then stops at the
    // limit and the whole stretch is the text.
    limit = std::min(limit, b.size());
    const uint8_t* end = std::find(b.data(), b.data() + limit, 0);
    return std::string(reinterpret_cast<const char*>(b.data()),
                       static_cast<size_t>(end - b.data()));
}

// Writes a text and its terminator, cut to the buffer.
void PutText(std::span<uint8_t> b, std::string_view text) {
    // Without this test, size() - 1 below would wrap around to a huge count.
    if (b.empty())
        return;
    // One byte is kept for the terminator: "abcdef" written to a buffer of 4 bytes is stored as
    // "abc" and a zero.
    size_t n = std::min(text.size(), b.size() - 1);
    std::memcpy(b.data(), text.data(), n);
    b[n] = 0;
}

std::string Trimmed(std::string_view s) {
    return TrimText(s);
}

// A decimal integer made only of digits (no sign, no blanks); nullopt otherwise.
std::optional<int64_t> Digits(std::string_view s) {
    // Eighteen digits always fit in an int64_t, so the callers can compare the result with their
    // limits without an overflow case.
    if (s.empty() || s.size() > 18)
        return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts a leading minus, so the sign has to be refused separately. The comparison
    // of p refuses texts with a tail, such as "12a".
    if (ec != std::errc() || p != s.data() + s.size() || s[0] == '-' || s[0] == '+') {
        return std::nullopt;
    }
    return v;
}

// Starts from the current settings and replaces only the two separators.
platform::TFormatSettings PointSettings(char separator = '.') {
    platform::TFormatSettings s = platform::CurrentFormatSettings();
    s.DecimalSeparator = AnsiToWide(std::string_view(&separator, 1))[0];
    // The thousand separator is moved out of the way, so that the two never coincide: a decimal
    // comma gets a point, any other decimal separator gets a comma.
    s.ThousandSeparator = separator == ',' ? u'.' : u',';
    return s;
}

int32_t DayNumberOf(TDateTime dt) {
    return platform::DateTimeToTimeStamp(dt).Date;
}

// Stored day numbers and TDateTime count the same days from origins that lie kDateDelta days
// apart.
TDateTime DateOfDayNumber(int32_t day) {
    return static_cast<double>(day) - platform::kDateDelta;
}

// The stored timestamp (day number x 86,400,000 + ms) of a date-time, and back.
double StoredTimeStamp(TDateTime dt) {
    // Going through TTimeStamp gives whole milliseconds, so the stored number has no fraction. Two
    // days and one second, for example, are 2 x 86,400,000 + 1,000 = 172,801,000.
    platform::TTimeStamp ts = platform::DateTimeToTimeStamp(dt);
    return static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
}

TDateTime DateTimeOfStored(double stored) {
    // floor rather than truncation keeps the millisecond part from going negative: a stored -1
    // gives day -1 and 86,399,999 ms. A fraction of a millisecond is dropped by the cast below.
    double day = std::floor(stored / kMSecsPerDay);
    double ms = stored - day * kMSecsPerDay;
    return platform::TimeStampToDateTime({static_cast<int32_t>(ms), static_cast<int32_t>(day)});
}

}  // namespace

// --- Standard text forms
// --------------------------------------------------------------------------

std::string DateToStandardStr(TDateTime date) {
    // The parts are padded with zeros, so for four-digit years the texts sort in date order.
    // StandardStrToDate reads this form back.
    int y, m, d;
    platform::DecodeDate(date, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// Seconds appear only when nonzero, and milliseconds only after seconds. With 13:05:07 and 45 ms
// the result is "13:05:07.45", or "01:05:07.45 PM" on the twelve-hour clock.
std::string TimeToStandardStr(bool twentyFourHour, TDateTime time) {
    int h, n, s, ms;
    platform::DecodeTime(time, h, n, s, ms);
    int shownHour = h;
    if (!twentyFourHour) {
        // Hours 0 and 12 both show as 12, and the suffix tells them apart: 0 is "12 ... AM", 12 is
        // "12 ... PM", 13 is "01 ... PM".
        shownHour = h % 12 == 0 ? 12 : h % 12;
    }
    char buf[48];
    int len = std::snprintf(buf, sizeof buf, "%02d:%02d", shownHour, n);
    if (s != 0) {
        len += std::snprintf(buf + len, sizeof buf - len, ":%02d", s);
        // The milliseconds are a plain count without padding, not a decimal fraction: 45 ms is
        // ".45". StandardStrToTime reads the digits in the same way.
        if (ms != 0)
            len += std::snprintf(buf + len, sizeof buf - len, ".%d", ms);
    }
    std::string out(buf, static_cast<size_t>(len));
    if (!twentyFourHour)
        out += h < 12 ? " AM" : " PM";
    return out;
}

// A single blank joins the halves; StandardStrToTimeStamp splits at the first blank.
std::string TimeStampToStandardStr(bool twentyFourHour, TDateTime timeStamp) {
    return DateToStandardStr(timeStamp) + " " + TimeToStandardStr(twentyFourHour, timeStamp);
}

// Reads year, month and day separated by hyphens. Blanks around each part are allowed and leading
// zeros are not needed, so "2024 - 1 - 2" is accepted.
TDateTime StandardStrToDate(std::string_view text) {
    std::string t = Trimmed(text);
    size_t a = t.find('-');
    size_t b = a == std::string::npos ? std::string::npos : t.find('-', a + 1);
    if (b != std::string::npos) {
        auto y = Digits(Trimmed(std::string_view(t).substr(0, a)));
        auto m = Digits(Trimmed(std::string_view(t).substr(a + 1, b - a - 1)));
        // The last part takes everything behind the second hyphen, so a further hyphen ends up in
        // it and makes Digits refuse the text.
        auto d = Digits(Trimmed(std::string_view(t).substr(b + 1)));
        TDateTime date;
        // The upper limits are tested before the casts, because Digits may return up to 18 digits,
        // which an int cannot hold. Whether the day exists in its month is left to TryEncodeDate.
        if (y && m && d && *y <= 9999 && *m <= 12 && *d <= 31 &&
            platform::TryEncodeDate(static_cast<int>(*y), static_cast<int>(*m),
                                    static_cast<int>(*d), date)) {
            return date;
        }
    }
    RaiseInvalid(text, "date");
}

// Reads hours and minutes, then optional seconds and milliseconds, with an optional AM or PM.
// Hours and minutes are required; what is missing after them counts as 0.
TDateTime StandardStrToTime(std::string_view text) {
    std::string t(text);
    std::string upper = LocaleUpper(0, t);
    int meridiem = 0;  // 1 AM, 2 PM
    // The marker is looked up in the upper-cased copy but erased from the original at the same
    // offset, so upper-casing has to keep the byte positions.
    size_t p = upper.find("AM");
    if (p != std::string::npos) {
        meridiem = 1;
    } else if ((p = upper.find("PM")) != std::string::npos) {
        meridiem = 2;
    }
    if (meridiem != 0)
        t.erase(p, 2);
    t = Trimmed(t);
    int64_t parts[4] = {0, 0, 0, 0};
    std::string_view rest(t);
    size_t c1 = rest.find(':');
    bool ok = c1 != std::string_view::npos;
    if (ok) {
        auto h = Digits(Trimmed(rest.substr(0, c1)));
        rest = rest.substr(c1 + 1);
        size_t c2 = rest.find(':');
        // Without a second colon c2 is npos, and substr then takes the whole remainder as the
        // minutes. The search for the point below works the same way for the seconds.
        auto n = Digits(Trimmed(rest.substr(0, c2)));
        ok = h && n;
        if (ok) {
            parts[0] = *h;
            parts[1] = *n;
        }
        if (ok && c2 != std::string_view::npos) {
            rest = rest.substr(c2 + 1);
            size_t dot = rest.find('.');
            auto s = Digits(Trimmed(rest.substr(0, dot)));
            ok = s.has_value();
            if (ok)
                parts[2] = *s;
            if (ok && dot != std::string_view::npos) {
                // The digits are a count of milliseconds: "10:20:30.5" means 5 ms, not half a
                // second.
                auto ms = Digits(Trimmed(rest.substr(dot + 1)));
                ok = ms.has_value();
                if (ok)
                    parts[3] = *ms;
            }
        }
    }
    // Only hours 1 to 11 are shifted, so 12 PM stays 12 and an hour already on the 24-hour clock,
    // as in "13:00 PM", stays 13.
    if (ok && meridiem == 2 && parts[0] >= 1 && parts[0] <= 11)
        parts[0] += 12;
    // Midnight: "12:30 AM" becomes 00:30.
    if (ok && meridiem == 1 && parts[0] == 12)
        parts[0] = 0;
    TDateTime time;
    // As for dates, the limits come before the casts to int. They also refuse 24:00 and a second
    // of 60.
    if (ok && parts[0] < 24 && parts[1] < 60 && parts[2] < 60 && parts[3] < 1000 &&
        platform::TryEncodeTime(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                                static_cast<int>(parts[2]), static_cast<int>(parts[3]), time)) {
        return time;
    }
    RaiseInvalid(text, "time");
}

// Accepts a date, a time, or both with the date first.
TDateTime StandardStrToTimeStamp(std::string_view text) {
    try {
        std::string t = Trimmed(text);
        size_t blank = t.find(' ');
        if (blank == std::string::npos) {
            // With no blank inside the trimmed text there is only one half, and a colon decides
            // that it is a time.
            return t.find(':') != std::string::npos ? StandardStrToTime(t) : StandardStrToDate(t);
        }
        // The split is at the first blank, so a second one stays in the time part: in "2024-01-02
        // 10:20:30 PM" the time text is "10:20:30 PM".
        TDateTime date = StandardStrToDate(std::string_view(t).substr(0, blank));
        TDateTime time = StandardStrToTime(std::string_view(t).substr(blank + 1));
        // The fraction of a TDateTime counts the time of day by its size even when the day is
        // negative: day -2 at 06:00 is -2.25, not -1.75. Hence the time is subtracted for negative
        // dates.
        return date >= 0 ? date + time : date - time;
    } catch (const EConvertError&) {
        // Raises again so that the message quotes the complete text rather than the half that
        // failed.
        RaiseInvalid(text, "date and time");
    }
}

std::string BoolToStandardStr(bool flag) {
    return flag ? "True" : "False";
}

// The case does not matter, but nothing is trimmed: a text with a blank before or after the word
// is refused.
bool StandardStrToBool(std::string_view text) {
    std::string upper = LocaleUpper(0, text);
    if (upper == "TRUE")
        return true;
    if (upper == "FALSE")
        return false;
    RaiseInvalid(text, "boolean");
}

// The point is fixed through PointSettings, so the text does not change with the decimal separator
// of the current settings.
std::string FloatToStandardStr(double x) {
    return WideToAnsi(platform::FloatToStr(x, PointSettings()));
}

double StandardStrToFloat(std::string_view text) {
    return platform::StrToFloat(AnsiToWide(text), PointSettings());
}

// The int64_t holds the amount times 10,000, so 12500 stands for 1.25.
std::string CurrencyToStandardStr(int64_t currency) {
    return WideToAnsi(platform::CurrToStr(currency, PointSettings()));
}

int64_t StandardStrToCurrency(std::string_view text) {
    return platform::StrToCurr(AnsiToWide(text), PointSettings());
}

namespace {

// Stores a date-time as type 2, 10 or 11.
void PutDateTime(std::span<uint8_t> buffer, uint8_t type, TDateTime dt) {
    // A date keeps only the day number, a time only the milliseconds since midnight, and a
    // timestamp both in one double. The caller has checked that the buffer holds 4 or 8 bytes
    // accordingly.
    platform::TTimeStamp ts = platform::DateTimeToTimeStamp(dt);
    switch (type) {
        case kFieldDate:
            Put<int32_t>(buffer, ts.Date);
            break;
        case kFieldTime:
            Put<int32_t>(buffer, ts.Time);
            break;
        default:
            Put<double>(buffer, StoredTimeStamp(dt));
            break;
    }
}

// Meant for the three date and time types only: a timestamp is a double, the other two are 32-bit
// integers.
size_t StoredSize(uint8_t type) {
    return type == kFieldTimeStamp ? 8 : 4;
}

// Shared by the literal and the user-format import: replaces the text in the buffer with its
// stored value, using the parser passed in. Other types return true untouched; a buffer too small
// for the value returns false untouched.
template <typename Parse>
bool ConvertDateTimeText(std::span<uint8_t> buffer, uint8_t type, Parse&& parse) {
    if (type != kFieldDate && type != kFieldTime && type != kFieldTimeStamp)
        return true;
    if (buffer.size() < StoredSize(type))
        return false;
    // Takes a copy, because the stored value overwrites the same bytes.
    std::string text = TextOf(buffer, buffer.size());
    try {
        PutDateTime(buffer, type, parse(text));
        return true;
    } catch (const platform::Exception&) {
        // After a failed parse the buffer holds the stored form of date-time 0.0 instead of
        // leftover text. For a date this is day number kDateDelta, not 0.
        PutDateTime(buffer, type, 0.0);
        return false;
    }
}

}  // namespace

bool ConvertDateTimeLiteral(std::span<uint8_t> buffer, uint8_t type) {
    // The default case is reached for timestamps only, since ConvertDateTimeText has already sent
    // the other types back.
    return ConvertDateTimeText(buffer, type, [type](const std::string& text) {
        switch (type) {
            case kFieldDate:
                return StandardStrToDate(text);
            case kFieldTime:
                return StandardStrToTime(text);
            default:
                return StandardStrToTimeStamp(text);
        }
    });
}

// --- User formats ---------------------------------------------------------------------------

TDateTime ParseDateWithFormat(std::string_view text, std::string_view format) {
    // Supplies the year and the century window of the moment; the overload below takes them as
    // arguments, so its result does not depend on the clock.
    return ParseDateWithFormat(text, format, platform::CurrentYear(),
                               platform::CurrentFormatSettings().TwoDigitYearCenturyWindow);
}

TDateTime ParseDateWithFormat(std::string_view text, std::string_view format, int currentYear,
                              int window) {
    // The order of the parts and the separator come from the format.
    std::string order;
    // Zero means that the format has shown no separator so far.
    char separator = 0;
    // A letter counts at its first appearance, in either case, and the first other character that
    // is not a blank is the separator: "dd/mm/yyyy" gives the order "DMY" and '/'.
    for (char c : format) {
        char u = AnsiUpperChar(c);
        if (u == 'D' || u == 'M' || u == 'Y') {
            if (order.find(u) == std::string::npos && order.size() < 3)
                order += u;
        } else if (c != ' ' && separator == 0) {
            separator = c;
        }
    }
    std::vector<std::string> parts;
    std::string rest(text);
    // The third part takes all that remains, so "5/3/2024/1" yields "2024/1" as its year and fails
    // in Digits. Without a separator the text stays one part and fails the count below.
    while (parts.size() < 3 && !rest.empty()) {
        size_t p = separator == 0 ? std::string::npos : rest.find(separator);
        if (p == std::string::npos || parts.size() == 2) {
            parts.push_back(rest);
            rest.clear();
        } else {
            parts.push_back(rest.substr(0, p));
            rest.erase(0, p + 1);
        }
    }
    int64_t day = 0, month = 0, year = 0;
    // All three parts must occur in both the format and the text; nothing is filled in from the
    // current date.
    bool ok = parts.size() == order.size() && order.size() == 3;
    bool shortYear = false;
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        std::string part = Trimmed(parts[i]);
        auto v = Digits(part);
        if (!v) {
            ok = false;
            break;
        }
        switch (order[i]) {
            case 'D':
                day = *v;
                break;
            case 'M':
                month = *v;
                break;
            default:
                year = *v;
                // The length of the text decides, not the value: "24" is completed with a century,
                // "0024" is the year 24.
                shortYear = part.size() <= 2;
                break;
        }
    }
    if (ok && shortYear) {
        // Puts a short year into the hundred years that begin at base. With current year 2024 and
        // window 50, base is 1974: 80 becomes 1980, while 30 first becomes 1930, lies before base
        // and moves to 2030.
        int64_t base = currentYear - window;
        year += base / 100 * 100;
        // A window of 0 turns the shift off, so a short year stays in the century of currentYear.
        if (year < base && window != 0)
            year += 100;
    }
    TDateTime date;
    // The limits guard the casts to int, as in StandardStrToDate.
    if (ok && year <= 9999 && month <= 12 && day <= 31 &&
        platform::TryEncodeDate(static_cast<int>(year), static_cast<int>(month),
                                static_cast<int>(day), date)) {
        return date;
    }
    RaiseInvalid(text, "date");
}

// Works like ParseDateWithFormat, with H, M, S and Z for hours, minutes, seconds and milliseconds.
// The text may have fewer parts than the format, but not more.
TDateTime ParseTimeWithFormat(std::string_view text, std::string_view format) {
    std::string order;
    char separator = 0;
    bool twelveHour = false;
    for (size_t i = 0; i < format.size(); ++i) {
        char u = AnsiUpperChar(format[i]);
        // Has to come before the test for the part letters, or the M of "AM" would be taken for
        // the minutes.
        if ((u == 'A' || u == 'P') && i + 1 < format.size() &&
            AnsiUpperChar(format[i + 1]) == 'M') {
            twelveHour = true;
            ++i;  // the "M" of AM / PM is no part
            continue;
        }
        if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
            if (order.find(u) == std::string::npos && order.size() < 4)
                order += u;
        } else if (u != 'A' && u != 'P' && format[i] != ' ' && separator == 0) {
            separator = format[i];
        }
    }
    std::vector<std::string> parts;
    std::string rest(text);
    while (!rest.empty() && parts.size() < 4) {
        // When the separator no longer occurs, a point splits as well: with ':' the text
        // "10:20:30.250" gives "10", "20", "30" and "250".
        size_t p = separator == 0 ? std::string::npos : rest.find(separator);
        if (p == std::string::npos)
            p = rest.find('.');
        if (p == std::string::npos) {
            parts.push_back(rest);
            rest.clear();
        } else {
            parts.push_back(rest.substr(0, p));
            rest.erase(0, p + 1);
        }
    }
    // Text left over after four parts is refused. Parts missing at the end keep the value 0.
    bool ok = !parts.empty() && rest.empty() && parts.size() <= order.size();
    int64_t values[4] = {0, 0, 0, 0};  // H M S Z
    int meridiem = 0;
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        std::string part = parts[i];
        // The marker is removed from whichever part contains it: "10:20 PM" has "20 PM" as its
        // second part, which leaves 20 for the minutes.
        if (twelveHour) {
            std::string upper = LocaleUpper(0, part);
            size_t p;
            if ((p = upper.find("AM")) != std::string::npos) {
                meridiem = 1;
                part.erase(p, 2);
            } else if ((p = upper.find("PM")) != std::string::npos) {
                meridiem = 2;
                part.erase(p, 2);
            }
        }
        auto v = Digits(Trimmed(part));
        if (!v) {
            ok = false;
            break;
        }
        // The letter at this place of the format selects the slot, so the parts may come in any
        // order. The search always succeeds, because order holds only these four letters.
        values[std::string("HMSZ").find(order[i])] = *v;
    }
    if (ok && twelveHour) {
        // Every hour except 12 is shifted, so "13 PM" becomes 25 and fails the limit below.
        // StandardStrToTime leaves such an hour alone.
        if (meridiem == 2 && values[0] != 12)
            values[0] += 12;
        if (meridiem == 1 && values[0] == 12)
            values[0] = 0;
    }
    TDateTime time;
    if (ok && values[0] < 24 && values[1] < 60 && values[2] < 60 && values[3] < 1000 &&
        platform::TryEncodeTime(static_cast<int>(values[0]), static_cast<int>(values[1]),
                                static_cast<int>(values[2]), static_cast<int>(values[3]), time)) {
        return time;
    }
    RaiseInvalid(text, "time");
}

TDateTime ParseTimeStampWithFormat(std::string_view text, std::string_view dateFormat,
                                   std::string_view timeFormat) {
    // The text is split at its first blank without trimming, so a leading blank leaves the date
    // part empty and is refused.
    size_t blank = text.find(' ');
    std::string_view datePart = text.substr(0, blank);
    std::string_view timePart = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    // Both halves and both formats are required, whereas StandardStrToTimeStamp also accepts one
    // half alone.
    if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty()) {
        RaiseInvalid(text, "date and time");
    }
    TDateTime date = ParseDateWithFormat(datePart, dateFormat);
    TDateTime time = ParseTimeWithFormat(timePart, timeFormat);
    // The time is subtracted for negative dates for the same reason as in StandardStrToTimeStamp.
    return date >= 0 ? date + time : date - time;
}

// A timestamp uses both formats, the other two types only their own. Buffer checks and the value
// left after a failure come from ConvertDateTimeText.
bool ImportDateTimeValue(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                         std::string_view timeFormat) {
    return ConvertDateTimeText(buffer, type, [&](const std::string& text) {
        switch (type) {
            case kFieldDate:
                return ParseDateWithFormat(text, dateFormat);
            case kFieldTime:
                return ParseTimeWithFormat(text, timeFormat);
            default:
                return ParseTimeStampWithFormat(text, dateFormat, timeFormat);
        }
    });
}

// The reverse of ImportDateTimeValue: the stored value is replaced by its text in the same buffer.
// The text is cut to fit, so the buffer has to be larger than the stored value to show it in full.
bool ExportDateTimeValue(std::span<uint8_t> buffer, uint8_t type, std::string_view dateFormat,
                         std::string_view timeFormat) {
    if (type != kFieldDate && type != kFieldTime && type != kFieldTimeStamp)
        return true;
    if (buffer.size() < StoredSize(type)) {
        PutText(buffer, "");
        return false;
    }
    try {
        std::u16string text;
        switch (type) {
            case kFieldDate: {
                int32_t day = Get<int32_t>(buffer);
                // Called only for the exception it raises; the result is not needed.
                platform::TimeStampToDateTime({0, day});  // refuses day numbers below 1
                text = platform::FormatDateTime(AnsiToWide(dateFormat), DateOfDayNumber(day));
                break;
            }
            case kFieldTime: {
                int32_t ms = Get<int32_t>(buffer);
                // Day 1 is a placeholder: the conversion needs an acceptable day, and the time
                // format shows only the time of day.
                TDateTime t = platform::TimeStampToDateTime({ms, 1});
                text = platform::FormatDateTime(AnsiToWide(timeFormat), t);
                break;
            }
            default: {
                // One blank joins the halves, which is where ParseTimeStampWithFormat splits.
                TDateTime dt = DateTimeOfStored(Get<double>(buffer));
                text = platform::FormatDateTime(AnsiToWide(dateFormat), dt) + u" " +
                       platform::FormatDateTime(AnsiToWide(timeFormat), dt);
                break;
            }
        }
        // The text is complete before the first byte is written, so overwriting the stored value
        // is harmless here.
        PutText(buffer, WideToAnsi(text));
        return true;
    } catch (const platform::Exception&) {
        // A value that cannot be shown leaves an empty text, not the binary bytes.
        PutText(buffer, "");
        return false;
    }
}

// Replaces a number text in the buffer with a stored double or BCD. Other types return true
// untouched, a buffer too small for the result returns false untouched.
bool ImportNumberValue(std::span<uint8_t> buffer, uint8_t type, int decimals, char separator) {
    if (type != kFieldFloat && type != kFieldBCD)
        return true;
    size_t size = type == kFieldFloat ? 8 : 34;
    if (buffer.size() < size)
        return false;
    std::u16string text = AnsiToWide(TextOf(buffer, buffer.size()));
    platform::TFormatSettings settings = PointSettings(separator);
    if (type == kFieldFloat) {
        double v = 0;
        bool ok = platform::TryStrToFloat(text, v, settings);
        // An unreadable text stores 0 and is reported through the result alone.
        Put<double>(buffer, ok ? v : 0.0);
        return ok;
    }
    // BCD values pass through currency, so they keep at most four decimals and must lie within the
    // currency range.
    int64_t c = 0;
    bool ok = platform::TryStrToCurr(text, c, settings);
    PutBcd(buffer, CurrToBcdScaled(decimals, ok ? c : 0));
    return ok;
}

// The reverse of ImportNumberValue. Failures, including a buffer shorter than the stored value,
// leave an empty text.
bool ExportNumberValue(std::span<uint8_t> buffer, uint8_t type, char separator) {
    if (type != kFieldFloat && type != kFieldBCD)
        return true;
    size_t size = type == kFieldFloat ? 8 : 34;
    if (buffer.size() < size) {
        PutText(buffer, "");
        return false;
    }
    try {
        platform::TFormatSettings settings = PointSettings(separator);
        // A BCD value is shown by way of currency, so its text has no more than four decimals.
        std::u16string text = type == kFieldFloat
                                  ? platform::FloatToStr(Get<double>(buffer), settings)
                                  : platform::CurrToStr(BcdToCurrency(GetBcd(buffer)), settings);
        PutText(buffer, WideToAnsi(text));
        return true;
    } catch (const platform::Exception&) {
        PutText(buffer, "");
        return false;
    }
}

// --- Field value conversion -----------------------------------------------------------------

namespace {

bool IsIntegerType(uint8_t t) {
    return t == kFieldSmallInt || t == kFieldInteger || t == kFieldWord || t == kFieldLargeInt;
}

// The type decides the sign: the bytes FF FF are -1 as a SmallInt and 65535 as a Word.
int64_t GetInteger(std::span<const uint8_t> b, uint8_t type) {
    switch (type) {
        case kFieldSmallInt:
            return Get<int16_t>(b);
        case kFieldInteger:
            return Get<int32_t>(b);
        case kFieldWord:
            return Get<uint16_t>(b);
        default:
            return Get<int64_t>(b);
    }
}

// The value cut to the target width (two's complement).
void PutInteger(std::span<uint8_t> b, uint8_t type, int64_t v) {
    // 70000 stored as a SmallInt becomes 70000 - 65536 = 4464. Convert tests InRange first for
    // text sources; numeric sources are cut as described.
    switch (type) {
        case kFieldSmallInt:
            Put<int16_t>(b, static_cast<int16_t>(v));
            break;
        case kFieldInteger:
            Put<int32_t>(b, static_cast<int32_t>(v));
            break;
        case kFieldWord:
            Put<uint16_t>(b, static_cast<uint16_t>(v));
            break;
        default:
            Put<int64_t>(b, v);
            break;
    }
}

// Types outside the three cases have the full 64 bits, so every value fits.
bool InRange(uint8_t type, int64_t v) {
    switch (type) {
        case kFieldSmallInt:
            return v >= INT16_MIN && v <= INT16_MAX;
        case kFieldInteger:
            return v >= INT32_MIN && v <= INT32_MAX;
        case kFieldWord:
            return v >= 0 && v <= UINT16_MAX;
        default:
            return true;
    }
}

// An integer text (platform integer reader: blanks before, a sign, decimal digits).
bool ParseInteger(std::string_view text, int64_t& v) {
    return platform::TryStrToInt64(AnsiToWide(text), v);
}

// Currency to BCD with the given decimals; false when the value has no room.
bool CurrencyToBcd(std::span<uint8_t> b, int64_t currency, int decimals) {
    platform::TBcd bcd;
    // clamp keeps the requested decimals between 0 and the 32 digits of precision asked for.
    if (!platform::CurrToBCD(currency, bcd, 32, std::clamp(decimals, 0, 32)))
        return false;
    PutBcd(b, bcd);
    return true;
}

bool IntegerToCurrency(int64_t v, int64_t& c) {
    // Tested before the multiplication, since signed overflow is undefined. The largest whole
    // number that passes is 922,337,203,685,477.
    if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000)
        return false;
    c = v * 10000;
    return true;
}

// The conversion proper; the value is in `from`, the result goes to `to` (zeroed, toSize
// bytes). Raises EConvertError where a text or value does not convert.
bool Convert(uint8_t fromType, std::span<const uint8_t> from, uint32_t fromSize, int decimals,
             std::span<uint8_t> to, uint32_t toSize, uint8_t toType) {
    // Copies no more than the shorter of the two sizes; the rest of the target keeps the zeros it
    // was given.
    auto raw = [&] {
        std::memcpy(to.data(), from.data(), std::min(fromSize, toSize));
        return true;
    };
    if (toType == kFieldBytes || toType == kFieldVarBytes) {
        // Every listed source type converts to bytes by copying its leading bytes.
        return raw();
    }
    // For a string target `to` is the whole buffer, so the text may extend past toSize and is cut
    // only at the buffer's end.
    auto text = [&](const std::string& s) {
        PutText(to, s);
        return true;
    };
    switch (fromType) {
        case kFieldString: {
            std::string s = TextOf(from, fromSize);
            switch (toType) {
                case kFieldDate:
                case kFieldTime:
                case kFieldTimeStamp: {
                    TDateTime dt = toType == kFieldDate   ? StandardStrToDate(s)
                                   : toType == kFieldTime ? StandardStrToTime(s)
                                                          : StandardStrToTimeStamp(s);
                    PutDateTime(to, toType, dt);
                    return true;
                }
                case kFieldBoolean:
                    // Text gives 1 for true, while the numeric sources below give 0xFFFF. Reading
                    // a boolean tests for nonzero, so both count as true.
                    Put<uint16_t>(to, StandardStrToBool(s) ? 1 : 0);
                    return true;
                case kFieldFloat:
                    Put<double>(to, StandardStrToFloat(s));
                    return true;
                case kFieldSmallInt:
                case kFieldInteger:
                case kFieldWord:
                case kFieldLargeInt: {
                    int64_t v;
                    // A number text that does not fit the target type is refused, not cut.
                    if (!ParseInteger(s, v) || !InRange(toType, v))
                        return false;
                    PutInteger(to, toType, v);
                    return true;
                }
                case kFieldBCD: {
                    int64_t c;
                    if (!platform::TryStrToCurr(AnsiToWide(s), c))
                        return false;
                    return CurrencyToBcd(to, c, decimals);
                }
                default:
                    return false;
            }
        }
        case kFieldDate: {
            int32_t day = Get<int32_t>(from);
            switch (toType) {
                case kFieldString:
                    platform::TimeStampToDateTime({0, day});  // refuses day numbers below 1
                    return text(DateToStandardStr(DateOfDayNumber(day)));
                case kFieldTimeStamp:
                    // The date becomes midnight of its day. The constant makes this a product of
                    // doubles, so it cannot overflow an int32_t.
                    Put<double>(to, day * kMSecsPerDay);
                    return true;
                default:
                    return false;
            }
        }
        case kFieldBoolean: {
            bool v = Get<uint16_t>(from) != 0;
            if (toType == kFieldString)
                return text(BoolToStandardStr(v));
            if (IsIntegerType(toType)) {
                PutInteger(to, toType, v ? 1 : 0);
                return true;
            }
            if (toType == kFieldFloat) {
                Put<double>(to, v ? 1.0 : 0.0);
                return true;
            }
            // 10000 is 1 in currency units.
            if (toType == kFieldBCD)
                return CurrencyToBcd(to, v ? 10000 : 0, decimals);
            return false;
        }
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldWord:
        case kFieldLargeInt: {
            int64_t v = GetInteger(from, fromType);
            if (toType == kFieldString)
                return text(IntToAnsiStr(v));
            if (toType == kFieldBoolean) {
                Put<uint16_t>(to, v != 0 ? 0xFFFF : 0);
                return true;
            }
            if (IsIntegerType(toType)) {
                PutInteger(to, toType, v);
                return true;
            }
            if (toType == kFieldFloat) {
                Put<double>(to, static_cast<double>(v));
                return true;
            }
            if (toType == kFieldBCD) {
                int64_t c;
                // Integers too large for currency fail here, although the BCD field itself has
                // room for more digits.
                return IntegerToCurrency(v, c) && CurrencyToBcd(to, c, decimals);
            }
            return false;
        }
        case kFieldFloat: {
            double v = Get<double>(from);
            if (toType == kFieldString)
                return text(FloatToStandardStr(v));
            if (toType == kFieldBoolean) {
                Put<uint16_t>(to, v != 0 ? 0xFFFF : 0);
                return true;
            }
            if (IsIntegerType(toType)) {
                // The fraction is dropped towards zero: 2.7 gives 2 and -2.7 gives -2.
                double t = std::trunc(v);
                // Written as a negated range so that NaN, for which every comparison is false, is
                // refused too. The upper limit is exclusive because 2^63 no longer fits in an
                // int64_t.
                if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
                    return false;
                PutInteger(to, toType, static_cast<int64_t>(t));
                return true;
            }
            if (toType == kFieldBCD) {
                // 1.23456 scales to 12345.6 and rounds to 12346, which is 1.2346.
                double scaled = std::round(v * 10000.0);  // 4 decimals, half away from zero
                if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
                    return false;
                }
                return CurrencyToBcd(to, static_cast<int64_t>(scaled), decimals);
            }
            return false;
        }
        case kFieldBCD: {
            platform::TBcd bcd = GetBcd(from);
            int64_t c = 0;
            // A BCD with precision 0 counts as zero without being converted, since c already is 0.
            if (bcd.Precision != 0 && !platform::BCDToCurr(bcd, c))
                return false;
            if (toType == kFieldString)
                return text(WideToAnsi(platform::CurrToStr(c)));
            if (toType == kFieldBoolean) {
                Put<uint16_t>(to, c != 0 ? 0xFFFF : 0);
                return true;
            }
            if (IsIntegerType(toType)) {
                // Integer division drops the decimals towards zero, as for floats: -2.7 is held as
                // -27000 and gives -2.
                PutInteger(to, toType, c / 10000);
                return true;
            }
            if (toType == kFieldFloat) {
                Put<double>(to, static_cast<double>(c) / 10000.0);
                return true;
            }
            return false;
        }
        case kFieldTime: {
            int32_t ms = Get<int32_t>(from);
            if (toType == kFieldString) {
                // Day 1 is again only a placeholder for the date.
                return text(TimeToStandardStr(true, platform::TimeStampToDateTime({ms, 1})));
            }
            if (toType == kFieldTimeStamp) {
                // A time has no day of its own, so it gets today's date; the result depends on the
                // day of the call.
                int32_t today = DayNumberOf(platform::Date());
                Put<double>(to, today * kMSecsPerDay + ms);
                return true;
            }
            return false;
        }
        case kFieldTimeStamp: {
            double stored = Get<double>(from);
            TDateTime dt = DateTimeOfStored(stored);
            // Splits the value into whole days and milliseconds, from which the date and time
            // targets each take one.
            platform::TTimeStamp ts = platform::DateTimeToTimeStamp(dt);
            switch (toType) {
                case kFieldString:
                    return text(TimeStampToStandardStr(true, dt));
                case kFieldDate:
                    Put<int32_t>(to, ts.Date);
                    return true;
                case kFieldTime:
                    Put<int32_t>(to, ts.Time);
                    return true;
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

}  // namespace

// Converts the value in place: the buffer holds fromSize bytes of source on entry and toSize bytes
// of target afterwards.
bool ConvertFieldValue(uint8_t fromType, uint32_t fromSize, std::span<uint8_t> buffer, int decimals,
                       uint32_t toSize, uint8_t toType) {
    // The buffer serves both values and must hold the larger one; otherwise it stays untouched.
    if (buffer.size() < fromSize || buffer.size() < toSize)
        return false;
    if (fromType == toType) {
        // A string field made shorter needs a new terminator in its last byte. The test for toSize
        // > 0 protects the index.
        if (fromType == kFieldString && toSize < fromSize && toSize > 0)
            buffer[toSize - 1] = 0;
        return true;
    }
    switch (fromType) {
        case kFieldString:
        case kFieldDate:
        case kFieldBoolean:
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldWord:
        case kFieldLargeInt:
        case kFieldFloat:
        case kFieldBCD:
        case kFieldTime:
        case kFieldTimeStamp:
            break;
        case kFieldBytes:
        case kFieldVarBytes:
            if (toType == kFieldBlob) {
                // Byte fields cannot become BLOBs: the target is cleared and the call fails.
                std::fill(buffer.begin(), buffer.begin() + toSize, 0);
                return false;
            }
            // For other targets the bytes stay in place, and a shortened value gets a zero as its
            // last byte.
            if (toSize < fromSize && toSize > 0)
                buffer[toSize - 1] = 0;
            return true;
        default:
            return true;  // BLOBs and other types stay as they are
    }
    // Work on a copy of the source, so that the target can be written from its first byte.
    std::vector<uint8_t> from(buffer.begin(), buffer.begin() + fromSize);
    // Padded to the longest fixed format, the 34 bytes of a BCD, so that Get and GetBcd stay
    // inside the copy even when fromSize is smaller than the type needs.
    from.resize(std::max<size_t>(from.size(), 34), 0);
    // Convert relies on this: bytes that it does not write, as after a short raw copy, are then
    // zero.
    std::fill(buffer.begin(), buffer.begin() + toSize, 0);
    // A string target is written as far as the buffer reaches; other targets in toSize bytes.
    std::span<uint8_t> to = toType == kFieldString ? buffer : buffer.first(toSize);
    bool ok = false;
    try {
        // Put and PutBcd do not test lengths, so a fixed-size target must have its full size here.
        // Strings are exempt, because PutText cuts to the space it finds.
        if (toType == kFieldString || to.size() >= FieldPhysicalSize(toType, 0, toSize)) {
            ok = Convert(fromType, from, fromSize, decimals, to, toSize, toType);
        }
    } catch (const platform::Exception&) {
        ok = false;
    }
    // Clears the target so that a failed conversion leaves zeros rather than part of the source.
    if (!ok)
        std::fill(buffer.begin(), buffer.begin() + toSize, 0);
    return ok;
}

// --- Validity tests ----------------------------------------------------------------------------

namespace {

// Turns a raising parser into a yes or no answer. Only library exceptions count as a no; others
// pass through to the caller.
template <typename F>
bool Converts(F&& f) {
    try {
        f();
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

// Both limits are inclusive, and text that is no integer fails before they are compared.
bool IntegerTextIn(std::string_view text, int64_t low, int64_t high) {
    int64_t v;
    return ParseInteger(text, v) && v >= low && v <= high;
}

}  // namespace

bool IsValidWord(std::string_view t) {
    return IntegerTextIn(t, 0, 65535);
}
bool IsValidSmallInt(std::string_view t) {
    return IntegerTextIn(t, -32768, 32767);
}
bool IsValidInteger(std::string_view t) {
    return IntegerTextIn(t, INT32_MIN, INT32_MAX);
}
bool IsValidLargeInt(std::string_view t) {
    // The limits are those of the type itself, so only ParseInteger can refuse a text.
    return IntegerTextIn(t, INT64_MIN, INT64_MAX);
}
// This test and the standard ones below run the parser that does the real conversion, so the two
// cannot disagree about a text.
bool IsValidStandardBoolean(std::string_view t) {
    return Converts([&] { StandardStrToBool(t); });
}
bool IsValidFloat(std::string_view t) {
    return Converts([&] { StandardStrToFloat(t); });
}
bool IsValidStandardCurrency(std::string_view t) {
    return Converts([&] { StandardStrToCurrency(t); });
}
bool IsValidStandardDate(std::string_view t) {
    return Converts([&] { StandardStrToDate(t); });
}
bool IsValidStandardTime(std::string_view t) {
    return Converts([&] { StandardStrToTime(t); });
}
bool IsValidStandardTimeStamp(std::string_view t) {
    return Converts([&] { StandardStrToTimeStamp(t); });
}
// The three locale tests ask the platform library's own readers instead of the standard parsers,
// so the hyphenated form is not required. The value read is discarded.
bool IsValidLocaleDate(std::string_view t) {
    TDateTime v;
    return platform::TryStrToDate(AnsiToWide(t), v);
}
bool IsValidLocaleDateTime(std::string_view t) {
    TDateTime v;
    return platform::TryStrToDateTime(AnsiToWide(t), v);
}
bool IsValidLocaleTime(std::string_view t) {
    TDateTime v;
    return platform::TryStrToTime(AnsiToWide(t), v);
}

}  // namespace tarn
