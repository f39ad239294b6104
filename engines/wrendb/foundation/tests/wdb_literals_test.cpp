/*
 * Checks the conversions between engine values and text, both in the fixed SQL notation and with
 * user-chosen masks, decimal characters and boolean words. The parsers return false for bad text
 * and deliver the value through a reference, whereas a bad mask raises error 1400. Dates are day
 * numbers starting with 1 for 0001-01-01, day-time intervals count milliseconds, year-month
 * intervals count months, and decimals are integers scaled by 10000. Many tests format a value and
 * parse it back, so both directions must change together.
 */
#include "engines/wrendb/foundation/wdb_literals.h"

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_exception.h"

namespace wrendb {
namespace {

// Builds expected values with the engine's own encoder, so the tests need no raw time numbers.
int32_t Time(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
    int32_t time = 0;
    EncodeTimeValue({h, m, s, ms}, time);
    return time;
}

TEST(WDBLiteralsTest, NumberTexts) {
    EXPECT_EQ(IntegerToStr(-42), u"-42");
    EXPECT_EQ(LargeIntToStr(INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(ByteToHex(0x0A), u"0A");
    EXPECT_EQ(IntegerToHex(0xBEEF), u"0000BEEF");
    // The unit changes at 1024: 1536 / 1024 gives 1.5KB, while 1023 remains in bytes. A whole
    // result has no decimal part.
    EXPECT_EQ(ByteSizeToStr(1536), u"1.5KB");
    EXPECT_EQ(ByteSizeToStr(1023), u"1023B");
    EXPECT_EQ(ByteSizeToStr(3LL << 40), u"3TB");
    int64_t v = 0;
    // The lowest value has no positive counterpart in 64 bits, so a parser can't simply read the
    // digits as int64_t and negate them.
    EXPECT_TRUE(TryStrToLargeInt(u"-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_FALSE(TryStrToLargeInt(u"9223372036854775808", v));
    // A failed parse sets the output to 0 and doesn't keep the earlier INT64_MIN.
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(TryStrToLargeInt(u"99999999999999999999999", v));
    EXPECT_FALSE(TryStrToLargeInt(u"-", v));
    EXPECT_FALSE(TryStrToLargeInt(u"1a", v));
    // The limits are those of 32 bits, and the flag decides whether a minus sign is accepted.
    EXPECT_FALSE(IsValidIntegerStr(u"2147483648", true));
    EXPECT_TRUE(IsValidIntegerStr(u"-2147483648", true));
    EXPECT_FALSE(IsValidIntegerStr(u"-5", false));
    EXPECT_TRUE(IsValidCharCode(u"#65535"));
    EXPECT_FALSE(IsValidCharCode(u"#65536"));
    char16_t code = 0;
    EXPECT_TRUE(ParseCharCode(u"#65", code));
    EXPECT_EQ(code, u'A');
    EXPECT_FALSE(ParseCharCode(u"65", code));
}

TEST(WDBLiteralsTest, DatesAndTimes) {
    EXPECT_EQ(DateToSQLStr(1), u"0001-01-01");
    int32_t day = 0;
    // Blanks and line breaks around the date are ignored.
    EXPECT_TRUE(SQLStrToDate(u" 2024-01-31\r\n", day));
    EXPECT_EQ(DateToSQLStr(day), u"2024-01-31");
    EXPECT_FALSE(SQLStrToDate(u"2023-02-29", day));
    EXPECT_FALSE(SQLStrToDate(u"2023-02", day));
    EXPECT_FALSE(SQLStrToDate(u"2023-0x-01", day));
    // Too many digits must be refused and not wrap round to a plausible year.
    EXPECT_FALSE(SQLStrToDate(u"99999999999999999999-01-01", day));
    // Seconds appear only if seconds or milliseconds are set, and milliseconds only if they are
    // not zero.
    EXPECT_EQ(TimeToSQLStr(Time(13, 5)), u"13:05");
    EXPECT_EQ(TimeToSQLStr(Time(13, 5, 7)), u"13:05:07");
    EXPECT_EQ(TimeToSQLStr(Time(13, 5, 0, 250)), u"13:05:00.250");
    // On the 12-hour clock both hour 0 and hour 12 are written as 12; the suffix tells them apart.
    EXPECT_EQ(TimeToSQLStr(Time(0, 30), false), u"12:30 AM");
    EXPECT_EQ(TimeToSQLStr(Time(12, 0), false), u"12:00 PM");
    int32_t time = 0;
    EXPECT_TRUE(SQLStrToTime(u"1:2 pm", time));
    EXPECT_EQ(time, Time(13, 2));
    // The digits after the point are read as a whole number of milliseconds, so .5 means 5 ms and
    // not 500.
    EXPECT_TRUE(SQLStrToTime(u"12:00:01.5 AM", time));
    EXPECT_EQ(time, Time(0, 0, 1, 5));
    EXPECT_FALSE(SQLStrToTime(u"10:00 XM", time));
    EXPECT_FALSE(SQLStrToTime(u"24:00", time));
    EXPECT_FALSE(SQLStrToTime(u"10", time));
    EXPECT_FALSE(SQLStrToTime(u"10:00:00.", time));
    int64_t ts = 0;
    // A date without a time is accepted and means midnight.
    EXPECT_TRUE(SQLStrToTimestamp(u"2024-01-31", ts));
    EXPECT_EQ(TimeStampTime(ts), 0);
    EXPECT_TRUE(SQLStrToTimestamp(u"2024-01-31 1:02:03.004 PM", ts));
    EXPECT_EQ(TimestampToSQLStr(true, ts), u"2024-01-31 13:02:03.004");
    EXPECT_EQ(TimestampToSQLStr(false, ts), u"2024-01-31 01:02:03.004 PM");
    EXPECT_FALSE(SQLStrToTimestamp(u"2024-01-31 x", ts));
}

TEST(WDBLiteralsTest, Intervals) {
    // Minus one day and 30 minutes; the sign is written once, in front of the whole interval.
    const int64_t value = -(86400000LL + 1800000);
    EXPECT_EQ(DayTimeIntervalToSQLStr(248, value), u"-1 0:30:00.000");
    int64_t back = 0;
    EXPECT_TRUE(SQLStrToDayTimeInterval(u"-1 0:30:00.000", 248, back));
    EXPECT_EQ(back, value);
    // This subtype shows no days, so the hours run past 23: 26 hours and 3 minutes become 26:03.
    EXPECT_EQ(DayTimeIntervalToSQLStr(96, 26 * 3600000LL + 3 * 60000), u"26:03");
    // The day part is zero, yet the minus must be written before it, or the text would read back
    // as plus 30 minutes.
    EXPECT_EQ(DayTimeIntervalToSQLStr(240, -1800000), u"-0 0:30:00");
    EXPECT_TRUE(SQLStrToDayTimeInterval(u"-0 0:30:00", 240, back));
    EXPECT_EQ(back, -1800000);
    // Behind a day field the hours must stay below 24, and a text with fewer fields than the
    // subtype needs is refused.
    EXPECT_FALSE(SQLStrToDayTimeInterval(u"1 24:00", 224, back));
    EXPECT_FALSE(SQLStrToDayTimeInterval(u"1 2", 224, back));
    EXPECT_FALSE(SQLStrToDayTimeInterval(u"1", 40, back));
    // 27 months are 2 years and 3 months. Subtype 4 shows the years alone, and subtype 2 the total
    // in months.
    EXPECT_EQ(YearMonthIntervalToSQLStr(6, 27), u"2-03");
    EXPECT_EQ(YearMonthIntervalToSQLStr(6, -27), u"-2-03");
    EXPECT_EQ(YearMonthIntervalToSQLStr(6, -3), u"-0-03");
    EXPECT_EQ(YearMonthIntervalToSQLStr(4, 27), u"2");
    EXPECT_EQ(YearMonthIntervalToSQLStr(2, 27), u"27");
    int32_t months = 0;
    EXPECT_TRUE(SQLStrToYearMonthInterval(u"-2-03", 6, months));
    EXPECT_EQ(months, -27);
    EXPECT_TRUE(SQLStrToYearMonthInterval(u"-0-03", 6, months));
    EXPECT_EQ(months, -3);
    EXPECT_TRUE(SQLStrToYearMonthInterval(u"3", 4, months));
    EXPECT_EQ(months, 36);
    EXPECT_FALSE(SQLStrToYearMonthInterval(u"1-12", 6, months));
    // 300000000 years times 12 is 3.6 billion months, too many for int32_t.
    EXPECT_FALSE(SQLStrToYearMonthInterval(u"300000000", 4, months));
}

TEST(WDBLiteralsTest, EveryTypesCanonicalTextReadsBack) {
    bool flag = false;
    EXPECT_TRUE(SQLStrToBoolean(BooleanToSQLStr(true), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(SQLStrToBoolean(u"false", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(SQLStrToBoolean(u"yes", flag));
    for (int32_t day : {1, 693594, 730120, kMaxDateValue}) {
        int32_t back = 0;
        ASSERT_TRUE(SQLStrToDate(DateToSQLStr(day), back));
        EXPECT_EQ(back, day);
    }
    // Covers both ends of the day, noon, and values on either side of a full second.
    for (int32_t time : {0, 1, 999, 1000, 61001, 43200000, 86399999}) {
        for (bool twentyFour : {true, false}) {
            int32_t back = -1;
            ASSERT_TRUE(SQLStrToTime(TimeToSQLStr(time, twentyFour), back));
            EXPECT_EQ(back, time);
        }
    }
    // 45296789 ms is 12:34:56.789, so the 12-hour text has to carry PM to read back correctly.
    const int64_t ts = 730120LL * 86400000 + 45296789;
    int64_t tsBack = 0;
    ASSERT_TRUE(SQLStrToTimestamp(TimestampToSQLStr(false, ts), tsBack));
    EXPECT_EQ(tsBack, ts);
    for (int32_t subType : {2, 4, 6}) {
        for (int32_t value : {0, 1, 12, 27, -3, -27, 1200000}) {
            int32_t normalized = 0;
            TWDBYearMonthParts parts;
            DecodeYearMonthInterval(value, subType, parts);
            // Text can't hold what the subtype leaves out, so the expected value is the decoded
            // and re-encoded one: with subtype 4, 27 months become 2 years, or 24.
            normalized = EncodeYearMonthInterval(parts);
            int32_t back = 0;
            ASSERT_TRUE(SQLStrToYearMonthInterval(YearMonthIntervalToSQLStr(subType, value), subType, back));
            EXPECT_EQ(back, normalized);
        }
    }
    for (int32_t subType : {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248}) {
        for (int64_t value : {int64_t{0}, int64_t{5}, int64_t{93784005}, int64_t{-93784005}, int64_t{-1800000}, int64_t{5000000000000}}) {
            SCOPED_TRACE(testing::Message() << subType << " " << value);
            // 93784005 ms is 1 day 2:03:04.005. Subtypes without the small fields lose them in the
            // text, so the comparison uses the normalized value.
            const int64_t normalized = NormalizeDayTimeInterval(subType, value);
            int64_t back = 0;
            ASSERT_TRUE(SQLStrToDayTimeInterval(DayTimeIntervalToSQLStr(subType, value), subType, back));
            EXPECT_EQ(back, normalized);
        }
    }
    for (double value : {0.0, 1.5, -2.25, 0.1, 1e20, -1.5e-7, 123456789.123, 1.0 / 3.0}) {
        double back = 0;
        const std::u16string text = FloatToSQLStr(value);
        ASSERT_TRUE(SQLStrToFloat(text, back)) << std::string(text.begin(), text.end());
        // The parser must agree with std::stod on the same text; the next check allows a small
        // relative error against the original value, since the text may carry fewer digits than
        // 1.0 / 3.0 needs.
        EXPECT_DOUBLE_EQ(back, std::stod(std::string(text.begin(), text.end())));
        EXPECT_NEAR(back, value, std::abs(value) * 1e-14);
    }
    for (int64_t value : {int64_t{0}, int64_t{15000}, int64_t{-12345}, int64_t{1}, INT64_MAX / 10}) {
        int64_t back = 0;
        ASSERT_TRUE(SQLStrToDecimal(DecimalToSQLStr(0, value), back));
        EXPECT_EQ(back, value);
        ASSERT_TRUE(SQLStrToDecimal(DecimalToSQLStr(4, value), back));
        EXPECT_EQ(back, value);
    }
    // The first argument is the least number of decimals shown: 2 pads to 1.50, while 0 drops the
    // trailing zeros.
    EXPECT_EQ(DecimalToSQLStr(2, 15000), u"1.50");
    EXPECT_EQ(DecimalToSQLStr(0, 15000), u"1.5");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(BytesToHex(std::vector<uint8_t>{0x0A, 0xFF}), u"0AFF");
    ASSERT_TRUE(HexToBytes(u"0aFF", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0A, 0xFF}));
}

TEST(WDBLiteralsTest, MalformedNumbersAreRefusedWithoutRaising) {
    double f = 0;
    EXPECT_FALSE(SQLStrToFloat(u"1.2.3", f));
    EXPECT_FALSE(SQLStrToFloat(u"1e", f));
    EXPECT_FALSE(SQLStrToFloat(u"1e+", f));
    EXPECT_FALSE(SQLStrToFloat(u"+1", f));
    EXPECT_FALSE(SQLStrToFloat(u"", f));
    EXPECT_FALSE(SQLStrToFloat(u"1,5", f));
    EXPECT_TRUE(SQLStrToFloat(u"-1.5E-3", f));
    EXPECT_DOUBLE_EQ(f, -0.0015);
    int64_t d = 0;
    // Decimals take no exponent, although the float parser accepts one.
    EXPECT_FALSE(SQLStrToDecimal(u"1e5", d));
    EXPECT_FALSE(SQLStrToDecimal(u"99999999999999999999999", d));
    EXPECT_FALSE(SQLStrToDecimal(u".", d));
    std::vector<uint8_t> bytes;
    // Hex text needs an even number of digits.
    EXPECT_FALSE(HexToBytes(u"ABC", bytes));
    EXPECT_FALSE(HexToBytes(u"GG", bytes));
    EXPECT_FALSE(IsValidLargeIntStr(u"123456789012345678901234567890"));
}

// Passes only if parse raises error 1400 with the reason somewhere in its text. FAIL returns from
// the function, which therefore has to be void.
void ExpectMaskError(const std::function<void()>& parse, std::u16string_view reason) {
    try {
        parse();
        FAIL();
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), 1400);
        EXPECT_NE(e.ErrorText().find(reason), std::u16string::npos);
    }
}

TEST(WDBLiteralsTest, DateAndTimeMasks) {
    TWDBDateFormat format = ParseDateFormat(u"dd.mm.yyyy");
    EXPECT_EQ(format.Components[0], u"DD");
    EXPECT_EQ(format.Components[1], u"MM");
    EXPECT_EQ(format.Components[2], u"YYYY");
    // The template keeps the separators and replaces each component with a placeholder, while
    // Components holds the parts in mask order and in upper case.
    EXPECT_EQ(format.Template, u"%D.%M.%Y");
    EXPECT_TRUE(format.HasSeparators);
    int32_t day = 0;
    // With separators a single digit is enough even for dd and mm; writing the date pads it to
    // 01.02.2024.
    ASSERT_TRUE(StrToDateWithFormat(u"1.2.2024", format, day));
    EXPECT_EQ(DateToSQLStr(day), u"2024-02-01");
    EXPECT_EQ(DateToStrWithFormat(day, format), u"01.02.2024");
    EXPECT_FALSE(StrToDateWithFormat(u"01/02/2024", format, day));
    // Without separators the widths in the mask divide the text: 2024, 01 and 31.
    TWDBDateFormat compact = ParseDateFormat(u"yyyymmdd");
    EXPECT_FALSE(compact.HasSeparators);
    ASSERT_TRUE(StrToDateWithFormat(u"20240131", compact, day));
    EXPECT_EQ(DateToSQLStr(day), u"2024-01-31");
    ExpectMaskError([] { ParseDateFormat(u"dd.mm.yy.dd"); }, u"Too many date components");
    ExpectMaskError([] { ParseDateFormat(u"dd.mm"); }, u"Missing year (y), month (m), or day (d)");
    ExpectMaskError([] { ParseDateFormat(u"ddd.mm.yy"); }, u"Invalid day (d) component");
    ExpectMaskError([] { ParseDateFormat(u"dd.mm.y"); }, u"Invalid year (y) component");
    TWDBDateFormat twoDigit = ParseDateFormat(u"dd/mm/yy");
    // A two-digit year 49 years back must resolve to that year: if the current year were 2024, 75
    // would have to mean 1975.
    ASSERT_TRUE(StrToDateWithFormat(u"01/02/" + IntegerToStr((CurrentYear() - 49) % 100), twoDigit, day));
    EXPECT_EQ(DecodeDateValue(day).Year, CurrentYear() - 49);

    TWDBTimeFormat time = ParseTimeFormat(u"hhmm", u"AM", u"PM");
    EXPECT_EQ(time.Components[0], u"HH");
    EXPECT_EQ(time.Components[1], u"MM");
    int32_t t = 0;
    ASSERT_TRUE(StrToTimeWithFormat(u"1305", time, t));
    EXPECT_EQ(t, Time(13, 5));
    // n marks the place of the AM or PM word, which is matched without regard to case. A single h
    // writes the hour unpadded, as in 1:05:09 PM.
    TWDBTimeFormat twelve = ParseTimeFormat(u"h:mm:ss n", u"AM", u"PM");
    ASSERT_TRUE(StrToTimeWithFormat(u"1:05:09 pm", twelve, t));
    EXPECT_EQ(t, Time(13, 5, 9));
    EXPECT_EQ(TimeToStrWithFormat(Time(0, 5), twelve), u"12:05:00 AM");
    EXPECT_EQ(TimeToStrWithFormat(Time(13, 5, 9), twelve), u"1:05:09 PM");
    EXPECT_FALSE(StrToTimeWithFormat(u"1:05:09 xm", twelve, t));
    ExpectMaskError([] { ParseTimeFormat(u"ss.zzz", u"AM", u"PM"); },
                    u"Missing hour (h) or minute (m) component");
    ExpectMaskError([] { ParseTimeFormat(u"hh:mm:ss.zz", u"AM", u"PM"); },
                    u"Invalid millisecond (z) component");
    // Hour, minute, second, millisecond and AM/PM already make five components, so the second h is
    // one too many.
    ExpectMaskError([] { ParseTimeFormat(u"h:m:s.z n:h", u"AM", u"PM"); },
                    u"Too many time components");
    int64_t ts = 0;
    ASSERT_TRUE(StrToTimestampWithFormat(u"31.01.2024 1:05:09 PM", format, twelve, ts));
    EXPECT_EQ(TimestampToStrWithFormat(ts, format, twelve), u"31.01.2024 1:05:09 PM");
    // With masks the time part is required, unlike in SQLStrToTimestamp.
    EXPECT_FALSE(StrToTimestampWithFormat(u"31.01.2024", format, twelve, ts));
    EXPECT_FALSE(StrToDateWithFormat(u"99999999999999999999.1.2024", format, day));
}

TEST(WDBLiteralsTest, DecimalCharsAndBooleanLiterals) {
    double f = 0;
    EXPECT_TRUE(StrToFloatWithDecimalChar(u"1,5", u',', f));
    EXPECT_DOUBLE_EQ(f, 1.5);
    EXPECT_FALSE(StrToFloatWithDecimalChar(u"x", u',', f));
    int64_t d = 0;
    EXPECT_TRUE(StrToDecimalWithDecimalChar(u"2,25", u',', d));
    // 2.25 times 10000 is 22500.
    EXPECT_EQ(d, 22500);
    EXPECT_EQ(FloatToStrWithDecimalChar(1.5, u','), u"1,5");
    EXPECT_EQ(DecimalToStrWithDecimalChar(22500, u','), u"2,25");
    bool b = false;
    // The words come from the caller and match in any case; a text equal to neither is refused.
    EXPECT_TRUE(StrToBooleanWithLiterals(u"ja", u"JA", u"NEIN", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(StrToBooleanWithLiterals(u"Nein", u"JA", u"NEIN", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(StrToBooleanWithLiterals(u"x", u"JA", u"NEIN", b));
    EXPECT_EQ(BooleanToStrWithLiterals(true, u"Y", u"N"), u"Y");
}

}  // namespace
}  // namespace wrendb
