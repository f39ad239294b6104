/*
 * Checks date and time text in both directions: masks and general formats turn date-times into
 * text, and the parsers turn text back under the same TFormatSettings. The settings decide field
 * order, separators, names and the two-digit year window, so the same value is tried with English,
 * German and French ones. The Try functions report bad text by returning false, the StrTo
 * functions by throwing EConvertError with the text quoted. Some expected years come from the
 * running clock.
 */
#include "platform/rtl/date_time_text.h"

#include <gtest/gtest.h>

#include "platform/base/exception.h"
#include "platform/locale/locale_format_settings.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

// Default-constructed settings act as the English ones: month first, slashes and a 12-hour clock.
TFormatSettings English() { return TFormatSettings(); }
// 1031 and 1036 are the Windows locale identifiers of German (Germany) and French (France).
TFormatSettings German() { return locale::GetLocaleFormatSettings(1031); }
TFormatSettings French() { return locale::GetLocaleFormatSettings(1036); }

TEST(DateTimeTextTest, FormatDateTimeMasks) {
    // Thursday 2016-06-23 08:05:07.025 and the afternoon of the same day.
    const TDateTime morning = EncodeDateTime(2016, 6, 23, 8, 5, 7, 25);
    const TDateTime afternoon = EncodeDateTime(2016, 6, 23, 15, 4, 0, 0);
    struct Case {
        std::u16string_view mask;
        TDateTime value;
        std::u16string_view english;
        std::u16string_view german;
    };
    // Letters depend on context: mm is the month in yyyy-mm-dd but the minutes after hh, so the
    // same morning gives 06 and 05. A slash stands for the settings' date separator, hence
    // 2016.06.23 in German, while a hyphen is copied as it is. An am/pm marker anywhere in the
    // mask switches the hours before it to the 12-hour clock, where 00:30 becomes 12:30 AM. The
    // mask c leaves out the time when it is zero, and an empty mask gives the same text for a
    // plain date.
    const Case cases[] = {
        {u"yyyy-mm-dd", morning, u"2016-06-23", u"2016-06-23"},
        {u"YYYY-MM-DD", morning, u"2016-06-23", u"2016-06-23"},
        {u"yyyy/mm/dd", morning, u"2016/06/23", u"2016.06.23"},
        {u"d.m.yy", morning, u"23.6.16", u"23.6.16"},
        {u"hh:mm:ss.zzz", morning, u"08:05:07.025", u"08:05:07.025"},
        {u"h:n:s.z", morning, u"8:5:7.25", u"8:5:7.25"},
        {u"h:mm am/pm", afternoon, u"3:04 pm", u"3:04 pm"},
        {u"h:mm AM/PM", morning, u"8:05 AM", u"8:05 AM"},
        {u"h:mm a/p", afternoon, u"3:04 p", u"3:04 p"},
        {u"hh:mm ampm", afternoon, u"03:04 PM", u"03:04 PM"},
        {u"hh:mm", afternoon, u"15:04", u"15:04"},
        {u"ddd dddd mmm mmmm", morning, u"Thu Thursday Jun June", u"Do Donnerstag Jun Juni"},
        {u"aaa aaaa", morning, u"Thu Thursday", u"Do Donnerstag"},
        {u"ddddd", morning, u"6/23/2016", u"23.06.2016"},
        {u"dddddd", morning, u"Thursday, June 23, 2016", u"Donnerstag, 23. Juni 2016"},
        {u"t", afternoon, u"3:04 PM", u"15:04"},
        {u"tt", morning, u"8:05:07 AM", u"08:05:07"},
        {u"c", morning, u"6/23/2016 8:05:07 AM", u"23.06.2016 08:05:07"},
        {u"c", EncodeDate(2016, 6, 23), u"6/23/2016", u"23.06.2016"},
        {u"", EncodeDate(2016, 6, 23), u"6/23/2016", u"23.06.2016"},
        {u"'Today is' dddd", morning, u"Today is Thursday", u"Today is Donnerstag"},
        {u"\"h\"h", morning, u"h8", u"h8"},
        {u"hh:mm", EncodeTime(0, 30, 0, 0), u"00:30", u"00:30"},
        {u"h:mm AMPM", EncodeTime(0, 30, 0, 0), u"12:30 AM", u"12:30 AM"},
        {u"h:mm AMPM", EncodeTime(12, 30, 0, 0), u"12:30 PM", u"12:30 PM"},
        {u"yyyy-mm-dd", EncodeDate(5, 1, 1), u"0005-01-01", u"0005-01-01"},
        {u"yyyy-mm-dd hh:nn", -1.25, u"1899-12-29 06:00", u"1899-12-29 06:00"},
    };
    for (const Case& c : cases) {
        // Standard narrow streams do not print UTF-16 text, so the mask is converted for the
        // trace.
        SCOPED_TRACE(text::U8(c.mask));
        EXPECT_EQ(FormatDateTime(c.mask, c.value, English()), c.english);
        EXPECT_EQ(FormatDateTime(c.mask, c.value, German()), c.german);
    }
    EXPECT_EQ(DateToStr(morning, French()), u"23/06/2016");
    EXPECT_EQ(TimeToStr(morning, French()), u"08:05:07");
    EXPECT_EQ(DateTimeToStr(afternoon, English()), u"6/23/2016 3:04:00 PM");
}

TEST(DateTimeTextTest, DatesReadInTheShortDateOrder) {
    struct Case {
        std::u16string_view text;
        int locale;  // 0: English defaults
        int year, month, day;
    };
    // Field order comes from the locale, so 6/23 and 23.06 are the same day. The year 16 goes
    // through the two-digit window, while 0005 has four digits and stays the year 5.
    const Case cases[] = {
        {u"6/23/2016", 0, 2016, 6, 23},       {u" 6 / 23 / 2016 ", 0, 2016, 6, 23},
        {u"23.06.2016", 1031, 2016, 6, 23},   {u"23.6.16", 1031, 2016, 6, 23},
        {u"23/06/2016", 1036, 2016, 6, 23},   {u"1/2/0005", 0, 5, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::U8(c.text));
        const TFormatSettings settings =
            c.locale == 0 ? English() : locale::GetLocaleFormatSettings(c.locale);
        TDateTime date;
        ASSERT_TRUE(TryStrToDate(c.text, date, settings));
        EXPECT_EQ(date, EncodeDate(c.year, c.month, c.day));
    }
    // Order and separator are separate settings, so both are replaced to read year-first text.
    TFormatSettings ymd = English();
    ymd.ShortDateFormat = u"yyyy-mm-dd";
    ymd.DateSeparator = u'-';
    EXPECT_EQ(StrToDate(u"2024-01-31", ymd), EncodeDate(2024, 1, 31));
    // Two numbers: the current year.
    int year, month, day;
    DecodeDate(StrToDate(u"23.6", German()), year, month, day);
    EXPECT_EQ(year, CurrentYear());
    EXPECT_EQ(month * 100 + day, 623);
    // English settings take neither a single number nor hyphens, and do not swap fields to rescue
    // 13/1/2016. Leftover text is refused as well, even when it is a valid time.
    for (std::u16string_view bad : {u"", u"23", u"2016-06-23", u"2/30/2016", u"6/23/2016x",
                                    u"6/23/2016 10:00", u"13/1/2016"}) {
        SCOPED_TRACE(text::U8(bad));
        TDateTime date;
        EXPECT_FALSE(TryStrToDate(bad, date, English()));
    }
    try {
        StrToDate(u"nope", English());
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'nope' is not a valid date");
    }
}

TEST(DateTimeTextTest, TwoDigitYearsFallInTheWindow) {
    TFormatSettings settings = German();
    const int current = CurrentYear();
    // The default window starts 50 years back and spans 100 years. If the current year is 2024, it
    // runs from 1974 to 2073, so 74 is read as 1974 and 73 as 2073.
    const int base = current - 50;
    // The year just inside the window's start and the one just before it.
    const int inside = base % 100;
    int year, month, day;
    DecodeDate(StrToDate(u"1.1." + text::U16(std::to_string(inside)), settings), year, month, day);
    EXPECT_EQ(year, base);
    // Adding 99 instead of subtracting 1 keeps the remainder from going negative when the base
    // ends in 00.
    const int before = (base + 99) % 100;
    DecodeDate(StrToDate(u"1.1." + text::U16(std::to_string(before)), settings), year, month, day);
    EXPECT_EQ(year, base + 99);
    // A window of 0 turns the sliding off: the year falls in the current century, so 05 in 2024
    // means 2005.
    settings.TwoDigitYearCenturyWindow = 0;
    DecodeDate(StrToDate(u"1.1.05", settings), year, month, day);
    EXPECT_EQ(year, current / 100 * 100 + 5);
    // Three digits are a year as written.
    DecodeDate(StrToDate(u"1.1.016", settings), year, month, day);
    EXPECT_EQ(year, 16);
}

TEST(DateTimeTextTest, TimesReadWithSeparatorsAndMarkers) {
    struct Case {
        std::u16string_view text;
        int hour, minute, second, millisecond;
    };
    // Fields may have one digit, and later ones default to zero. The part after the point is a
    // count of milliseconds, so 3.4 is 3 s and 4 ms, not 400 ms. The marker may stand before or
    // after the time; 12 am is hour 0 and 12 pm stays 12.
    const Case cases[] = {
        {u"13:45", 13, 45, 0, 0},        {u"1:2:3.4", 1, 2, 3, 4},   {u"12:30 am", 0, 30, 0, 0},
        {u"12:30 PM", 12, 30, 0, 0},     {u"1:02 pm", 13, 2, 0, 0},  {u"PM 3:00", 15, 0, 0, 0},
        {u" 8:05:07 ", 8, 5, 7, 0},      {u"7", 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::U8(c.text));
        TDateTime time;
        ASSERT_TRUE(TryStrToTime(c.text, time, English()));
        EXPECT_EQ(time, EncodeTime(c.hour, c.minute, c.second, c.millisecond));
    }
    // With a marker the hour must be 1 to 12, which rules out 13:00 PM and 0:30 AM. A separator
    // with nothing after it is refused too.
    for (std::u16string_view bad : {u"", u"24:00", u"13:00 PM", u"0:30 AM", u"10:00 XM", u"1:",
                                    u"10:60"}) {
        SCOPED_TRACE(text::U8(bad));
        TDateTime time;
        EXPECT_FALSE(TryStrToTime(bad, time, English()));
    }
    EXPECT_THROW(StrToTime(u"x", English()), EConvertError);
    // German: the settings' decimal separator before milliseconds.
    EXPECT_EQ(StrToTime(u"10:00:01,5", German()), EncodeTime(10, 0, 1, 5));
}

TEST(DateTimeTextTest, DateTimesReadDateThenTime) {
    EXPECT_EQ(StrToDateTime(u"6/23/2016 3:04 PM", English()),
              EncodeDateTime(2016, 6, 23, 15, 4, 0, 0));
    EXPECT_EQ(StrToDateTime(u"23.06.2016 15:04:00", German()),
              EncodeDateTime(2016, 6, 23, 15, 4, 0, 0));
    EXPECT_EQ(StrToDateTime(u"23.06.2016", German()), EncodeDate(2016, 6, 23));
    // Time alone is accepted and yields just the fraction, which is that time on day 0.
    EXPECT_EQ(StrToDateTime(u"13:45", German()), EncodeTime(13, 45, 0, 0));
    // Before day 0 the time must be subtracted from the day: -1 and 0.25 make -1.25, where plain
    // addition would give -0.75, a time on another day.
    EXPECT_EQ(StrToDateTime(u"12/29/1899 6:00 AM", English()), -1.25);
    TDateTime value;
    EXPECT_FALSE(TryStrToDateTime(u"23.06.2016 15:04 x", value, German()));
    try {
        StrToDateTime(u"soon", English());
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'soon' is not a valid date and time");
    }
    // Round trip through the general text.
    const TDateTime moment = EncodeDateTime(2024, 2, 29, 23, 59, 58, 0);
    EXPECT_EQ(StrToDateTime(DateTimeToStr(moment, French()), French()), moment);
    EXPECT_EQ(StrToDateTime(DateTimeToStr(moment, English()), English()), moment);
}

}  // namespace
}  // namespace platform
