/*
 * Turns values into text for SQL statements and does the small calculations of the table upgrades.
 * The functions keep no state of their own and do not call one another. The two formatters
 * override the separators in a copy of the current settings, and the usage rate also depends on a
 * program argument.
 */
#include "apps/migrator/upgrade_helpers.h"

#include <cmath>

#include "apps/migrator/program_arguments.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"
#include "platform/rtl/format_settings.h"

namespace qvn {

std::u16string QuotedSqlText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 2);
    out += u'\'';
    for (char16_t c : text) {
        out += c;
        if (c == u'\'') {
            out += u'\'';
        }
    }
    out += u'\'';
    return out;
}

std::u16string DateToYmdText(platform::TDateTime value) {
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(value, year, month, day);
    std::string text =
        std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
    // The text holds only digits and "-", so widening it character by character is exact.
    return std::u16string(text.begin(), text.end());
}

std::u16string FormatDateForSql(std::u16string_view format, platform::TDateTime value) {
    platform::TFormatSettings settings = platform::CurrentFormatSettings();
    settings.DateSeparator = u'/';
    return platform::FormatDateTime(format, value, settings);
}

std::u16string FormatFloatForSql(std::u16string_view format, double value) {
    platform::TFormatSettings settings = platform::CurrentFormatSettings();
    settings.DecimalSeparator = u'.';
    settings.ThousandSeparator = u',';
    // The group separator is fixed to "," above so that the erase can find it: 1234567.5 becomes
    // "1,234,567.50" and then "1234567.50".
    std::u16string text = platform::FormatFloat(format, value, settings);
    std::erase(text, u',');
    return text;
}

double RoundToDecimals(int digits, double value) {
    // 1 + 9223 * 2^-63: lifts values such as 2.675 (stored as 2.67499...) over the tie.
    constexpr long double kNudge = 1.0L + 9223.0L / 9223372036854775808.0L;
    const long double factor = std::pow(10.0L, digits);
    // For 2.675 and two digits the nudge gives about 267.50000000000025, which rounds to 268 and
    // returns 2.68.
    const long double scaled = std::nearbyint(factor * kNudge * (long double)value);
    const long double result = scaled / factor;
    // An extreme `digits` can make the power infinite or zero, so the factor is tested as well as
    // the result.
    if (!std::isfinite(result) || !std::isfinite(factor) || factor == 0) {
        return 0;
    }
    return double(result);
}

double ElapsedDays(platform::TDateTime start, platform::TDateTime end) {
    if (start > end) {
        return 0;
    }
    // The difference is taken in milliseconds: six hours are 21600000, which gives 0.25.
    const double startMs = platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(start));
    const double endMs = platform::TimeStampToMSecs(platform::DateTimeToTimeStamp(end));
    return (endMs - startMs) / 86400000.0;
}

double ComputeUsageRate(bool byHours, double units, double volume) {
    if (volume == 0 || units == 0) {
        return 0;
    }
    if (byHours) {
        return volume / units;
    }
    if (ParamStr(2) == u"True") {
        return volume * 100 / units;
    }
    // For 500 units and a volume of 40 this gives 12.5, the branch above 8.
    return units / volume;
}

}  // namespace qvn
