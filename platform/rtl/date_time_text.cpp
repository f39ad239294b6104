/*
 * Formats date-times by a mask and reads them back from text. For output, FormatDateTime hands the
 * mask to a DateTimeWriter, which decodes the value once and walks the mask run by run, expanding
 * named formats from the settings by recursion. For input, ScanDate and ScanTime move a shared
 * Scanner through the text, and the callers accept a result only when the whole text has been
 * used. The raising functions wrap their Try forms through ReadOrRaise. Overloads without settings
 * fetch the current snapshot for that call.
 */
#include "platform/rtl/date_time_text.h"

#include <cmath>
#include <string>

#include "platform/base/exception.h"

namespace platform {
namespace {

// Folds ASCII letters only; other characters, such as accented letters in a localized marker, must
// match exactly.
char16_t Upper(char16_t ch) { return (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch; }

bool StartsWithNoCase(std::u16string_view text, size_t at, std::u16string_view prefix) {
    // An empty prefix counts as no match, so an empty AM or PM string in the settings cannot match
    // at every position.
    if (prefix.empty() || at + prefix.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Upper(text[at + i]) != Upper(prefix[i])) {
            return false;
        }
    }
    return true;
}

// digits is a minimum width, never a cut: 7 with width 2 gives "07", while 2024 with width 1 stays
// "2024".
void AppendNumber(std::u16string& out, int value, int digits) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    }
    out.append(text.begin(), text.end());
}

// Holds one decoded value and the growing output. The settings are kept by reference and must
// outlive the writer.
class DateTimeWriter {
public:
    DateTimeWriter(TDateTime dateTime, const TFormatSettings& settings)
        : FDateTime(dateTime), FSettings(settings) {
        DecodeDateTime(dateTime, FYear, FMonth, FDay, FHour, FMinute, FSecond, FMillisecond);
    }

    // Expands one mask into FOut. level is the nesting depth: masks from the settings may
    // themselves name other masks, and the depth limit stops one that refers to itself from
    // recursing forever.
    void Append(std::u16string_view format, int level) {
        char16_t lastToken = 0;
        bool use12Hour = false;
        size_t i = 0;
        while (i < format.size()) {
            const char16_t original = format[i];
            char16_t token = Upper(original);
            size_t count = 1;
            // A run must repeat the very same character, so "dD" counts as two runs of one
            // although case does not matter for the meaning.
            while (i + count < format.size() && format[i + count] == original) {
                ++count;
            }
            if (token >= u'A' && token <= u'Z') {
                // An M run right after an hour means minutes, so "hh:mm" works. Separators and
                // quoted text leave lastToken alone, but another letter in between makes it a
                // month again. Having become N, the run also makes a later M a month.
                if (token == u'M' && lastToken == u'H') {
                    token = u'N';
                }
                lastToken = token;
            }
            switch (token) {
                case u'Y':
                    i += count;
                    // One or two letters give two digits, 2024 as "24"; three or more give the
                    // year in at least four digits.
                    if (count <= 2) {
                        AppendNumber(FOut, FYear % 100, 2);
                    } else {
                        AppendNumber(FOut, FYear, 4);
                    }
                    break;
                case u'M':
                    i += count;
                    if (count <= 2) {
                        AppendNumber(FOut, FMonth, static_cast<int>(count));
                    } else if (FMonth >= 1) {
                        FOut += count == 3 ? FSettings.ShortMonthNames[FMonth - 1]
                                           : FSettings.LongMonthNames[FMonth - 1];
                    }
                    break;
                case u'D':
                    i += count;
                    if (count <= 2) {
                        AppendNumber(FOut, FDay, static_cast<int>(count));
                    } else if (count == 3) {
                        // DayOfWeek gives 1 for Sunday, while the name tables index from 0.
                        FOut += FSettings.ShortDayNames[DayOfWeek(FDateTime) - 1];
                    } else if (count == 4) {
                        FOut += FSettings.LongDayNames[DayOfWeek(FDateTime) - 1];
                    } else if (level < 2) {
                        // Five letters stand for the short date format and six or more for the
                        // long one. The nested call has its own lastToken, so an hour in this mask
                        // does not affect an M in the nested one.
                        Append(count == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat,
                               level + 1);
                    }
                    break;
                case u'H': {
                    i += count;
                    // The clock style is decided per hour token by looking at the mask after it,
                    // since the marker usually follows the hour.
                    use12Hour = TwelveHourAhead(format, i);
                    int hour = FHour;
                    if (use12Hour) {
                        // On the 12-hour clock 0 becomes 12, 12 stays and 13 becomes 1.
                        hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
                    }
                    AppendNumber(FOut, hour, count > 2 ? 2 : static_cast<int>(count));
                    break;
                }
                case u'N':
                    i += count;
                    AppendNumber(FOut, FMinute, count > 2 ? 2 : static_cast<int>(count));
                    break;
                case u'S':
                    i += count;
                    AppendNumber(FOut, FSecond, count > 2 ? 2 : static_cast<int>(count));
                    break;
                case u'Z':
                    i += count;
                    // The count is the least width, up to three: 7 ms is "7" with one letter and
                    // "007" with three.
                    AppendNumber(FOut, FMillisecond, count > 3 ? 3 : static_cast<int>(count));
                    break;
                case u'T':
                    i += count;
                    if (level < 2) {
                        Append(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat,
                               level + 1);
                    }
                    break;
                case u'C':
                    i += count;
                    if (level < 2) {
                        Append(FSettings.ShortDateFormat, level + 1);
                        // The time is left out at exactly midnight, judged after rounding to a
                        // millisecond, so a pure date prints without "00:00:00".
                        if (DateTimeToTimeStamp(FDateTime).Time != 0) {
                            FOut += u' ';
                            Append(FSettings.LongTimeFormat, level + 1);
                        }
                    }
                    break;
                case u'A':
                    // Advances i itself, since the length of the marker is known only once it has
                    // been matched.
                    AppendMarker(format, i);
                    break;
                case u'/':
                    FOut += FSettings.DateSeparator;
                    ++i;
                    break;
                case u':':
                    FOut += FSettings.TimeSeparator;
                    ++i;
                    break;
                case u'\'':
                case u'"': {
                    // Text up to the same kind of quote is copied as it stands, and the other kind
                    // inside it is plain text. With no closing quote the rest of the mask is
                    // literal; i then passes the end, which ends the loop.
                    const size_t close = format.find(original, i + 1);
                    const size_t end = close == std::u16string_view::npos ? format.size() : close;
                    FOut.append(format.substr(i + 1, end - i - 1));
                    i = end + 1;
                    break;
                }
                case u'E':
                    i += count;
                    // Writes the full year with at least that many digits, so a single letter
                    // gives 2024 and not 24.
                    AppendNumber(FOut, FYear, static_cast<int>(count));
                    break;
                case u'G':
                    i += count;  // era names: none in the Gregorian calendar
                    break;
                default:
                    FOut += original;
                    ++i;
                    break;
            }
        }
    }

    // Moves the buffer out, so it is meant as the last call on a writer.
    std::u16string Take() { return std::move(FOut); }

private:
    // After an hour: is there an AM/PM marker before the next hour (outside quotes)?
    static bool TwelveHourAhead(std::u16string_view format, size_t from) {
        char16_t quote = 0;
        for (size_t i = from; i < format.size(); ++i) {
            const char16_t ch = format[i];
            if (quote != 0) {
                if (ch == quote) {
                    quote = 0;
                }
                continue;
            }
            if (ch == u'\'' || ch == u'"') {
                quote = ch;
            } else if (ch == u'A' || ch == u'a') {
                return StartsWithNoCase(format, i, u"AM/PM") || StartsWithNoCase(format, i, u"A/P") ||
                       StartsWithNoCase(format, i, u"AMPM");
            } else if (ch == u'H' || ch == u'h') {
                return false;
            }
        }
        return false;
    }

    // Tries the possible markers at i and moves i past the one found. "AAAA" must be tested before
    // "AAA", which is its prefix. An A that starts none of them is copied as a plain letter.
    void AppendMarker(std::u16string_view format, size_t& i) {
        const bool pm = FHour >= 12;
        if (StartsWithNoCase(format, i, u"AM/PM")) {
            FOut.append(format.substr(pm ? i + 3 : i, 2));  // the letters as the mask writes them
            i += 5;
        } else if (StartsWithNoCase(format, i, u"A/P")) {
            FOut += format[pm ? i + 2 : i];
            i += 3;
        } else if (StartsWithNoCase(format, i, u"AMPM")) {
            // This form takes its text from the settings, whereas the two above copy the letters
            // from the mask.
            FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
            i += 4;
        } else if (StartsWithNoCase(format, i, u"AAAA")) {
            FOut += FSettings.LongDayNames[DayOfWeek(FDateTime) - 1];
            i += 4;
        } else if (StartsWithNoCase(format, i, u"AAA")) {
            FOut += FSettings.ShortDayNames[DayOfWeek(FDateTime) - 1];
            i += 3;
        } else {
            FOut += format[i];
            ++i;
        }
    }

    TDateTime FDateTime;
    const TFormatSettings& FSettings;
    int FYear, FMonth, FDay, FHour, FMinute, FSecond, FMillisecond;
    std::u16string FOut;
};

// The order of day, month and year in a short date format.
enum class DateOrder { MDY, DMY, YMD };

// The first unquoted day, month or year letter decides: "dd.mm.yyyy" is DMY. The rest of the mask
// is not looked at, and a mask without such letters counts as MDY.
DateOrder DateOrderOf(std::u16string_view format) {
    char16_t quote = 0;
    for (char16_t ch : format) {
        if (quote != 0) {
            if (ch == quote) {
                quote = 0;
            }
            continue;
        }
        if (ch == u'\'' || ch == u'"') {
            quote = ch;
            continue;
        }
        switch (Upper(ch)) {
            case u'E':
            case u'Y':
                return DateOrder::YMD;
            case u'M':
                return DateOrder::MDY;
            case u'D':
                return DateOrder::DMY;
            default:
                break;
        }
    }
    return DateOrder::MDY;
}

// A cursor over the input text. The reading methods skip spaces first, and those spaces stay
// skipped even when nothing matches. The text is a view, so its buffer must outlive the scanner.
class Scanner {
public:
    explicit Scanner(std::u16string_view text) : FText(text) {}

    bool AtEnd() const { return FPos >= FText.size(); }
    size_t Position() const { return FPos; }
    void Reset(size_t position) { FPos = position; }

    void SkipBlanks() {
        while (FPos < FText.size() && FText[FPos] == u' ') {
            ++FPos;
        }
    }
    // Decimal digits (stops once the value reaches four digits); `length` is the digit count.
    bool Number(int& value, int& length) {
        SkipBlanks();
        value = 0;
        length = 0;
        // Stopping at 1000 or more reads "20240623" as 2024 and leaves "0623" for the next call;
        // it also keeps value from overflowing. Leading zeros do not raise the value but do count
        // in length.
        while (FPos < FText.size() && FText[FPos] >= u'0' && FText[FPos] <= u'9' && value < 1000) {
            value = value * 10 + (FText[FPos] - u'0');
            ++length;
            ++FPos;
        }
        return length > 0;
    }
    bool Char(char16_t ch) {
        SkipBlanks();
        if (FPos < FText.size() && FText[FPos] == ch) {
            ++FPos;
            return true;
        }
        return false;
    }
    bool Text(std::u16string_view symbol) {
        SkipBlanks();
        if (StartsWithNoCase(FText, FPos, symbol)) {
            FPos += symbol.size();
            return true;
        }
        return false;
    }

private:
    std::u16string_view FText;
    size_t FPos = 0;
};

// Reads two or three numbers split by the date separator and assigns them by the order found in
// the short date format. The time part, if present, is left for the caller to scan.
bool ScanDate(Scanner& scanner, TDateTime& date, const TFormatSettings& settings) {
    const DateOrder order = DateOrderOf(settings.ShortDateFormat);
    int n1, n2, n3, l1, l2, l3;
    if (!scanner.Number(n1, l1) || !scanner.Char(settings.DateSeparator) ||
        !scanner.Number(n2, l2)) {
        return false;
    }
    int year, month, day;
    if (scanner.Char(settings.DateSeparator)) {
        if (!scanner.Number(n3, l3)) {
            return false;
        }
        int yearLength;
        switch (order) {
            case DateOrder::MDY:
                year = n3, yearLength = l3, month = n1, day = n2;
                break;
            case DateOrder::DMY:
                year = n3, yearLength = l3, month = n2, day = n1;
                break;
            default:
                year = n1, yearLength = l1, month = n2, day = n3;
                break;
        }
        // The digit count matters as well as the value, so "0024" stays year 24 while "24" gets a
        // century.
        if (year <= 99 && yearLength <= 2) {
            const int window = settings.TwoDigitYearCenturyWindow;
            // The window sets the earliest year a short form can mean. With current year 2024 and
            // window 50, base is 1974: 80 gives 1980, while 24 gives 1924, which lies before base
            // and moves to 2024.
            const int base = CurrentYear() - window;
            year += base / 100 * 100;
            if (window > 0 && year < base) {
                year += 100;
            }
        }
    } else {
        // With two numbers the current year is assumed. YMD then reads month before day, as MDY
        // does.
        year = CurrentYear();
        if (order == DateOrder::DMY) {
            day = n1, month = n2;
        } else {
            month = n1, day = n2;
        }
    }
    scanner.Char(settings.DateSeparator);  // "2024.06.23." style formats end with one
    // Trailing spaces must be used up here, or the AtEnd tests in the callers would reject the
    // text.
    scanner.SkipBlanks();
    return TryEncodeDate(year, month, day, date);
}

// Reads an hour with optional minutes, seconds and milliseconds, so "10" alone is 10:00. The AM/PM
// marker may stand before or after the numbers.
bool ScanTime(Scanner& scanner, TDateTime& time, const TFormatSettings& settings) {
    // Returns the hours to add, 0 or 12, or -1 when there is no marker. The strings from the
    // settings are tried first, then plain AM and PM.
    auto marker = [&]() -> int {
        if (scanner.Text(settings.TimeAMString) || scanner.Text(u"AM")) {
            return 0;
        }
        if (scanner.Text(settings.TimePMString) || scanner.Text(u"PM")) {
            return 12;
        }
        return -1;
    };
    int baseHour = marker();
    int hour, minute = 0, second = 0, millisecond = 0, length;
    if (!scanner.Number(hour, length)) {
        return false;
    }
    if (scanner.Char(settings.TimeSeparator)) {
        if (!scanner.Number(minute, length)) {
            return false;
        }
        if (scanner.Char(settings.TimeSeparator)) {
            if (!scanner.Number(second, length)) {
                return false;
            }
            // The digits after the decimal separator are a plain count of milliseconds, so ".5"
            // adds 5 ms. Once the separator is there, a number must follow.
            if (scanner.Char(settings.DecimalSeparator) && !scanner.Number(millisecond, length)) {
                return false;
            }
        }
    }
    // Looked for at the end only if none came first. A second marker stays unread and makes the
    // callers' end test fail.
    if (baseHour < 0) {
        baseHour = marker();
    }
    if (baseHour >= 0) {
        // With a marker the hour must be 1 to 12. 12 counts as 0 before the offset is added: 12 AM
        // is 0, 12 PM is 12 and 3 PM is 15.
        if (hour == 0 || hour > 12) {
            return false;
        }
        hour = (hour == 12 ? 0 : hour) + baseHour;
    }
    scanner.SkipBlanks();
    // Ranges are checked here, so 25:00 or minute 60 is refused even though its digits scanned
    // well.
    return TryEncodeTime(hour, minute, second, millisecond, time);
}

using ScanFunction = bool (*)(Scanner&, TDateTime&, const TFormatSettings&);
using TryFunction = bool (*)(std::u16string_view, TDateTime&, const TFormatSettings&);

// The scan must use the whole text; `value` changes only on success.
bool ScanWhole(ScanFunction scan, std::u16string_view text, TDateTime& value,
               const TFormatSettings& settings) {
    // The result goes to a local first, because a scan can succeed and still leave text over, as
    // in a date followed by stray letters.
    Scanner scanner(text);
    TDateTime result;
    if (!scan(scanner, result, settings) || !scanner.AtEnd()) {
        return false;
    }
    value = result;
    return true;
}

// Turns a false answer into EConvertError quoting the input; what names the expected kind of value
// in the message.
TDateTime ReadOrRaise(TryFunction tryRead, std::u16string_view text,
                      const TFormatSettings& settings, std::u16string_view what) {
    TDateTime value;
    if (!tryRead(text, value, settings)) {
        throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid " +
                            std::u16string(what));
    }
    return value;
}

}  // namespace

std::u16string FormatDateTime(std::u16string_view format, TDateTime dateTime,
                              const TFormatSettings& settings) {
    DateTimeWriter writer(dateTime, settings);
    // An empty mask means "c", the short date followed by the time unless it is midnight.
    writer.Append(format.empty() ? std::u16string_view(u"c") : format, 0);
    return writer.Take();
}

std::u16string FormatDateTime(std::u16string_view format, TDateTime dateTime) {
    return FormatDateTime(format, dateTime, *CurrentFormatSettingsSnapshot());
}

std::u16string DateToStr(TDateTime date, const TFormatSettings& settings) {
    // Five d's select ShortDateFormat, so dates go through the same writer as any other mask.
    return FormatDateTime(u"ddddd", date, settings);
}
std::u16string DateToStr(TDateTime date) { return DateToStr(date, *CurrentFormatSettingsSnapshot()); }

std::u16string TimeToStr(TDateTime time, const TFormatSettings& settings) {
    // Two t's select LongTimeFormat.
    return FormatDateTime(u"tt", time, settings);
}
std::u16string TimeToStr(TDateTime time) { return TimeToStr(time, *CurrentFormatSettingsSnapshot()); }

std::u16string DateTimeToStr(TDateTime dateTime, const TFormatSettings& settings) {
    return FormatDateTime(u"c", dateTime, settings);
}
std::u16string DateTimeToStr(TDateTime dateTime) {
    return DateTimeToStr(dateTime, *CurrentFormatSettingsSnapshot());
}

bool TryStrToDate(std::u16string_view text, TDateTime& date, const TFormatSettings& settings) {
    return ScanWhole(ScanDate, text, date, settings);
}
bool TryStrToDate(std::u16string_view text, TDateTime& date) {
    return TryStrToDate(text, date, *CurrentFormatSettingsSnapshot());
}
TDateTime StrToDate(std::u16string_view text, const TFormatSettings& settings) {
    // TryStrToDate is overloaded; the TryFunction parameter type picks the form that takes
    // settings.
    return ReadOrRaise(TryStrToDate, text, settings, u"date");
}
TDateTime StrToDate(std::u16string_view text) {
    return StrToDate(text, *CurrentFormatSettingsSnapshot());
}

bool TryStrToTime(std::u16string_view text, TDateTime& time, const TFormatSettings& settings) {
    return ScanWhole(ScanTime, text, time, settings);
}
bool TryStrToTime(std::u16string_view text, TDateTime& time) {
    return TryStrToTime(text, time, *CurrentFormatSettingsSnapshot());
}
TDateTime StrToTime(std::u16string_view text, const TFormatSettings& settings) {
    return ReadOrRaise(TryStrToTime, text, settings, u"time");
}
TDateTime StrToTime(std::u16string_view text) {
    return StrToTime(text, *CurrentFormatSettingsSnapshot());
}

// Accepts a date, a date with a time, or a time alone. The result is written only when one of
// these uses the whole text.
bool TryStrToDateTime(std::u16string_view text, TDateTime& dateTime,
                      const TFormatSettings& settings) {
    Scanner scanner(text);
    TDateTime date;
    TDateTime time = 0;
    if (ScanDate(scanner, date, settings) &&
        (scanner.AtEnd() || (ScanTime(scanner, time, settings) && scanner.AtEnd()))) {
        // Before 1899-12-30 the time is subtracted, because the fraction of a negative date-time
        // still counts forward from midnight.
        dateTime = date >= 0 ? date + time : date - time;
        return true;
    }
    // Starts over from the beginning of the text, since the failed date scan has already moved its
    // scanner. A time alone gives a value on day 0, so "06:00" becomes 0.25 when ':' is the time
    // separator.
    return TryStrToTime(text, dateTime, settings);
}
bool TryStrToDateTime(std::u16string_view text, TDateTime& dateTime) {
    return TryStrToDateTime(text, dateTime, *CurrentFormatSettingsSnapshot());
}
TDateTime StrToDateTime(std::u16string_view text, const TFormatSettings& settings) {
    return ReadOrRaise(TryStrToDateTime, text, settings, u"date and time");
}
TDateTime StrToDateTime(std::u16string_view text) {
    return StrToDateTime(text, *CurrentFormatSettingsSnapshot());
}

}  // namespace platform
