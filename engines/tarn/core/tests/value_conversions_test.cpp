/*
 * Checks conversions between text and stored field values, then the calendar routines and the
 * locale-aware string list. Most field conversions work in place: a helper fills a byte buffer,
 * the converter overwrites it, and Read or Text decodes the result, so some steps feed on the
 * previous one. Stored dates are 32-bit day numbers, times are 32-bit milliseconds and timestamps
 * are milliseconds in a double. The parsers that return a value report bad input with
 * EConvertError, while the buffer converters return false.
 */
#include "engines/tarn/core/value_conversions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/locale_string_list.h"
#include "engines/tarn/core/support_dates.h"
#include "engines/tarn/core/support_numbers.h"
#include "platform/base/exception.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"

namespace tarn {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

// The buffer must hold at least sizeof(T) bytes. Copying avoids the alignment trouble that a cast
// of the byte pointer could bring.
template <typename T>
T Read(const std::vector<uint8_t>& b) {
    T v;
    std::memcpy(&v, b.data(), sizeof v);  // the test host is little-endian, as the files are
    return v;
}

// Only the first sizeof(T) bytes change; whatever an earlier conversion left behind them stays in
// the buffer.
template <typename T>
void Write(std::vector<uint8_t>& b, T v) {
    std::memcpy(b.data(), &v, sizeof v);
}

// Reads up to the first zero byte, so the buffer must contain one; leftovers behind it do not
// matter.
std::string Text(const std::vector<uint8_t>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()));
}

// s must be shorter than size: the zero fill then supplies the terminator, and the copy stays
// inside the buffer.
std::vector<uint8_t> TextBuffer(const std::string& s, size_t size = 64) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), s.data(), s.size());
    return b;
}

// Compares the whole message, because it must quote the complete input. Exceptions of other types
// pass through to the framework.
void ExpectConvertError(auto&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no EConvertError";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(ValueConversionsTest, StandardDateAndTimeForms) {
    EXPECT_EQ(DateToStandardStr(EncodeDate(2016, 6, 23)), "2016-06-23");
    EXPECT_EQ(DateToStandardStr(EncodeDate(5, 1, 1)), "0005-01-01");
    // With zero seconds the milliseconds are dropped as well: 250 ms do not appear. The next case
    // has 7 seconds, so its milliseconds are shown.
    EXPECT_EQ(TimeToStandardStr(true, EncodeTime(8, 5, 0, 250)), "08:05");
    EXPECT_EQ(TimeToStandardStr(true, EncodeTime(8, 5, 7, 25)), "08:05:07.25");
    EXPECT_EQ(TimeToStandardStr(true, EncodeTime(8, 5, 7, 0)), "08:05:07");
    // On the 12-hour clock hour 0 is written as 12 AM and hour 12 as 12 PM; the parsing cases
    // below check the way back.
    EXPECT_EQ(TimeToStandardStr(false, EncodeTime(0, 0, 0, 0)), "12:00 AM");
    EXPECT_EQ(TimeToStandardStr(false, EncodeTime(12, 30, 0, 0)), "12:30 PM");
    EXPECT_EQ(TimeStampToStandardStr(true, EncodeDate(2016, 6, 23) + EncodeTime(13, 45, 0, 0)),
              "2016-06-23 13:45");

    EXPECT_EQ(TimeToStandardStr(true, StandardStrToTime("12:30 am")), "00:30");
    // The digits after the dot are a count of milliseconds, not a decimal fraction: ".4" is 4 ms,
    // not 400, and is written back as ".4".
    EXPECT_EQ(TimeToStandardStr(true, StandardStrToTime("1:2:3.4")), "01:02:03.4");
    EXPECT_DOUBLE_EQ(StandardStrToTime("1:2:3.4"), EncodeTime(1, 2, 3, 4));
    EXPECT_DOUBLE_EQ(StandardStrToTime(" 1:15 PM "), EncodeTime(13, 15, 0, 0));
    EXPECT_DOUBLE_EQ(StandardStrToDate("2016-6-23"), EncodeDate(2016, 6, 23));
    // Either half may stand alone. A date alone means midnight, and a time alone gives only the
    // fraction of a day.
    EXPECT_DOUBLE_EQ(StandardStrToTimeStamp("2016-06-23"), EncodeDate(2016, 6, 23));
    EXPECT_DOUBLE_EQ(StandardStrToTimeStamp("13:45"), EncodeTime(13, 45, 0, 0));
    EXPECT_DOUBLE_EQ(StandardStrToTimeStamp("2016-06-23 12:30 PM"),
                     EncodeDate(2016, 6, 23) + EncodeTime(12, 30, 0, 0));
    ExpectConvertError([] { StandardStrToDate("2016-13-01"); }, "'2016-13-01' is not a valid date");
    ExpectConvertError([] { StandardStrToTime("25:00"); }, "'25:00' is not a valid time");
    // The date half is valid here, but the error must still quote the complete text.
    ExpectConvertError([] { StandardStrToTimeStamp("2016-06-23 x"); },
                       "'2016-06-23 x' is not a valid date and time");
    EXPECT_TRUE(StandardStrToBool("true"));
    EXPECT_FALSE(StandardStrToBool("FaLsE"));
    ExpectConvertError([] { StandardStrToBool("yes"); }, "'yes' is not a valid boolean");
}

TEST(ValueConversionsTest, StandardNumbersIgnoreTheLocale) {
    // The settings outlive this test, so they are saved here and put back below. The checks
    // between are EXPECT, not ASSERT, since an early return would leave German separators for
    // later tests.
    platform::TFormatSettings saved = platform::CurrentFormatSettings();
    platform::TFormatSettings german = saved;
    german.DecimalSeparator = u',';
    german.ThousandSeparator = u'.';
    platform::SetCurrentFormatSettings(german);
    EXPECT_EQ(FloatToStandardStr(1.5), "1.5");
    EXPECT_EQ(StandardStrToFloat("2.25"), 2.25);
    // Currency is an integer scaled by 10000, so 123450 is 12.345. In the other direction 12.34567
    // becomes 123456.7, which rounds to 123457.
    EXPECT_EQ(CurrencyToStandardStr(123450), "12.345");
    EXPECT_EQ(StandardStrToCurrency("12.34567"), 123457);
    EXPECT_TRUE(IsValidFloat("1e10"));
    // Refused even though the comma is the current decimal separator, which shows that the check
    // ignores the locale.
    EXPECT_FALSE(IsValidFloat("1,5"));
    platform::SetCurrentFormatSettings(saved);
    // These cases sit at the edges of each type: 65535 is the largest word, -32769 is one below
    // the smallest 16-bit value, and the long number is the smallest 64-bit value.
    EXPECT_TRUE(IsValidWord("65535"));
    EXPECT_FALSE(IsValidWord("65536"));
    EXPECT_FALSE(IsValidSmallInt("-32769"));
    EXPECT_TRUE(IsValidLargeInt("-9223372036854775808"));
    EXPECT_FALSE(IsValidInteger("12a"));
    EXPECT_TRUE(IsValidStandardTimeStamp("2016-06-23 13:45:10.5"));
    EXPECT_FALSE(IsValidStandardDate("23.06.2016"));
}

TEST(ValueConversionsTest, DateTimeLiteralsBecomeStoredValues) {
    std::vector<uint8_t> b = TextBuffer("2016-06-23");
    ASSERT_TRUE(ConvertDateTimeLiteral(b, kFieldDate));
    EXPECT_EQ(Read<int32_t>(b), platform::EncodeDayNumber(2016, 6, 23));
    b = TextBuffer("08:05:07.025");
    ASSERT_TRUE(ConvertDateTimeLiteral(b, kFieldTime));
    // 8 h 5 min 7 s is 29107 seconds, so the stored value is 29107000 + 25 = 29107025.
    EXPECT_EQ(Read<int32_t>(b), ((8 * 60 + 5) * 60 + 7) * 1000 + 25);
    b = TextBuffer("0001-01-01 00:00:01");
    ASSERT_TRUE(ConvertDateTimeLiteral(b, kFieldTimeStamp));
    // Day numbers start at 1 for 0001-01-01, so even the first date contributes one full day of
    // 86400000 ms, and the one second adds 1000.
    EXPECT_EQ(Read<double>(b), 86400000.0 + 1000.0);
    b = TextBuffer("garbage");
    EXPECT_FALSE(ConvertDateTimeLiteral(b, kFieldDate));
    // A failed date does not leave zero: the buffer holds the day number of 1899-12-30, the zero
    // point of the date values. Callers must look at the result, not the buffer, to detect the
    // failure.
    EXPECT_EQ(Read<int32_t>(b), 693594);
    b = TextBuffer("x");
    // An integer is no date or time type, so there is nothing to convert and the call succeeds
    // whatever the text is.
    EXPECT_TRUE(ConvertDateTimeLiteral(b, kFieldInteger));
    // Two bytes cannot hold the 32-bit day number, so the call must refuse.
    std::vector<uint8_t> tiny(2, 0);
    EXPECT_FALSE(ConvertDateTimeLiteral(tiny, kFieldDate));
}

TEST(ValueConversionsTest, UserFormats) {
    // Two-digit years depend on the last two arguments. With 2016 and 50, year 16 becomes 2016 and
    // 70 becomes 1970, which fits a hundred-year window starting at 2016 - 50 = 1966.
    EXPECT_DOUBLE_EQ(ParseDateWithFormat("23.06.16", "dd.mm.yy", 2016, 50),
                     EncodeDate(2016, 6, 23));
    EXPECT_DOUBLE_EQ(ParseDateWithFormat("23.06.70", "dd.mm.yy", 2016, 50),
                     EncodeDate(1970, 6, 23));
    EXPECT_DOUBLE_EQ(ParseDateWithFormat("06/23/2016", "mm/dd/yyyy", 2016, 50),
                     EncodeDate(2016, 6, 23));
    EXPECT_DOUBLE_EQ(ParseDateWithFormat("2016-6-23", "yyyy-m-d"), EncodeDate(2016, 6, 23));
    // A part named in the format may not be missing from the text.
    ExpectConvertError([] { ParseDateWithFormat("23.06", "dd.mm.yy"); },
                       "'23.06' is not a valid date");
    // As in the standard form, ".5" is 5 ms even under the three-letter zzz.
    EXPECT_DOUBLE_EQ(ParseTimeWithFormat("1:30:15.5", "h:mm:ss.zzz"), EncodeTime(1, 30, 15, 5));
    // In a time format mm means minutes, and 12 AM is hour 0.
    EXPECT_DOUBLE_EQ(ParseTimeWithFormat("12:10 AM", "hh:mm AMPM"), EncodeTime(0, 10, 0, 0));
    EXPECT_DOUBLE_EQ(ParseTimeWithFormat("3:10 pm", "h:mm ampm"), EncodeTime(15, 10, 0, 0));
    ExpectConvertError([] { ParseTimeWithFormat("3:xx", "h:mm"); }, "'3:xx' is not a valid time");
    EXPECT_DOUBLE_EQ(ParseTimeStampWithFormat("23.06.2016 13:45", "dd.mm.yyyy", "hh:mm"),
                     EncodeDate(2016, 6, 23) + EncodeTime(13, 45, 0, 0));
    // Unlike StandardStrToTimeStamp, this form does not accept a date without its time.
    ExpectConvertError([] { ParseTimeStampWithFormat("23.06.2016", "dd.mm.yyyy", "hh:mm"); },
                       "'23.06.2016' is not a valid date and time");

    std::vector<uint8_t> b = TextBuffer("23.06.2016");
    // Import replaces the text with the day number, and export then replaces that with text in
    // another format. ASSERT is used because a failed import would make the export meaningless.
    ASSERT_TRUE(ImportDateTimeValue(b, kFieldDate, "dd.mm.yyyy", "hh:mm"));
    ASSERT_TRUE(ExportDateTimeValue(b, kFieldDate, "yyyy/mm/dd", "hh:mm"));
    EXPECT_EQ(Text(b), "2016/06/23");
    b = TextBuffer("13:45");
    ASSERT_TRUE(ImportDateTimeValue(b, kFieldTime, "", "hh:mm"));
    // Export is given nn for the minutes here, while the import above used mm.
    ASSERT_TRUE(ExportDateTimeValue(b, kFieldTime, "", "hh.nn"));
    EXPECT_EQ(Text(b), "13.45");
    b.assign(64, 0);
    // The rest of the buffer is already zero, so the empty text below shows that the bytes of -5
    // were cleared too.
    Write<int32_t>(b, -5);  // no valid day
    EXPECT_FALSE(ExportDateTimeValue(b, kFieldDate, "yyyy", ""));
    EXPECT_EQ(Text(b), "");

    b = TextBuffer("12,75");
    ASSERT_TRUE(ImportNumberValue(b, kFieldFloat, 0, ','));
    EXPECT_EQ(Read<double>(b), 12.75);
    ASSERT_TRUE(ExportNumberValue(b, kFieldFloat, ','));
    EXPECT_EQ(Text(b), "12,75");
    b = TextBuffer("12.345");
    // The 2 is the number of decimals kept: 12.345 is rounded to 12.35 as it is stored. The
    // separator belongs to each call, so a value read with a dot can be written with a comma.
    ASSERT_TRUE(ImportNumberValue(b, kFieldBCD, 2, '.'));
    ASSERT_TRUE(ExportNumberValue(b, kFieldBCD, ','));
    EXPECT_EQ(Text(b), "12,35");
    b = TextBuffer("abc");
    EXPECT_FALSE(ImportNumberValue(b, kFieldFloat, 0, '.'));
    EXPECT_EQ(Read<double>(b), 0.0);
}

TEST(ValueConversionsTest, ConvertsBetweenFieldTypes) {
    std::vector<uint8_t> b(64, 0);
    Write<int32_t>(b, 5);
    // The arguments are source type and size, the shared buffer, the decimals for a BCD target,
    // then target size and type. Any later check reads the converted value, since the source bytes
    // are overwritten.
    ASSERT_TRUE(ConvertFieldValue(kFieldInteger, 4, b, 0, 2, kFieldBoolean));
    EXPECT_EQ(Read<uint16_t>(b), 0xFFFF);

    b = TextBuffer("TRUE");
    ASSERT_TRUE(ConvertFieldValue(kFieldString, 11, b, 0, 2, kFieldBoolean));
    // True from text is 1, whereas true from the integer 5 above is 0xFFFF. Code that reads a
    // stored boolean should test for nonzero instead of comparing with one value.
    EXPECT_EQ(Read<uint16_t>(b), 1);

    b = TextBuffer("-70000");
    ASSERT_TRUE(ConvertFieldValue(kFieldString, 11, b, 0, 4, kFieldInteger));
    EXPECT_EQ(Read<int32_t>(b), -70000);
    // Integers are cut to the target width, signed values extended.
    ASSERT_TRUE(ConvertFieldValue(kFieldInteger, 4, b, 0, 2, kFieldSmallInt));
    // -70000 + 65536 = -4464 is what the low 16 bits hold. The next step widens that cut value,
    // not the original, so the 64-bit result is -4464 as well.
    EXPECT_EQ(Read<int16_t>(b), static_cast<int16_t>(-70000));
    ASSERT_TRUE(ConvertFieldValue(kFieldSmallInt, 2, b, 0, 8, kFieldLargeInt));
    EXPECT_EQ(Read<int64_t>(b), static_cast<int16_t>(-70000));
    b = TextBuffer("70000");
    // Text is range-checked where integers are cut: 70000 exceeds 32767, so the call fails and
    // leaves zero.
    EXPECT_FALSE(ConvertFieldValue(kFieldString, 11, b, 0, 2, kFieldSmallInt));
    EXPECT_EQ(Read<uint16_t>(b), 0);

    b.assign(64, 0);
    Write<double>(b, -2.75);
    ASSERT_TRUE(ConvertFieldValue(kFieldFloat, 8, b, 0, 4, kFieldInteger));
    // The fraction is dropped toward zero; rounding would have given -3.
    EXPECT_EQ(Read<int32_t>(b), -2);
    Write<double>(b, 1e300);
    // 1e300 lies far outside the 64-bit range, so the call reports failure instead of storing a
    // wrapped number.
    EXPECT_FALSE(ConvertFieldValue(kFieldFloat, 8, b, 0, 8, kFieldLargeInt));
    Write<double>(b, 12.34567);
    ASSERT_TRUE(ConvertFieldValue(kFieldFloat, 8, b, 2, 34, kFieldBCD));
    // The decimals argument is 0 on the way back, yet 12.35 survives: it does not round a BCD
    // source.
    ASSERT_TRUE(ConvertFieldValue(kFieldBCD, 34, b, 0, 8, kFieldFloat));
    EXPECT_DOUBLE_EQ(Read<double>(b), 12.35);
    Write<double>(b, 0.5);
    ASSERT_TRUE(ConvertFieldValue(kFieldFloat, 8, b, 0, 40, kFieldString));
    EXPECT_EQ(Text(b), "0.5");

    b.assign(64, 0);
    Write<int32_t>(b, platform::EncodeDayNumber(2016, 6, 23));
    ASSERT_TRUE(ConvertFieldValue(kFieldDate, 4, b, 0, 8, kFieldTimeStamp));
    EXPECT_EQ(Read<double>(b), platform::EncodeDayNumber(2016, 6, 23) * 86400000.0);
    // 3723004 ms is 1 h 2 min 3 s 4 ms: 3600000 + 120000 + 3000 + 4.
    Write<double>(b, platform::EncodeDayNumber(2016, 6, 23) * 86400000.0 + 3723004);
    ASSERT_TRUE(ConvertFieldValue(kFieldTimeStamp, 8, b, 0, 40, kFieldString));
    EXPECT_EQ(Text(b), "2016-06-23 01:02:03.4");
    // Written again because the conversion to text has overwritten the timestamp.
    Write<double>(b, platform::EncodeDayNumber(2016, 6, 23) * 86400000.0 + 3723004);
    ASSERT_TRUE(ConvertFieldValue(kFieldTimeStamp, 8, b, 0, 4, kFieldTime));
    // Only the part within the day remains; the whole days are discarded.
    EXPECT_EQ(Read<int32_t>(b), 3723004);
    ASSERT_TRUE(ConvertFieldValue(kFieldTime, 4, b, 0, 40, kFieldString));
    EXPECT_EQ(Text(b), "01:02:03.4");

    // Same type: a shorter string is cut; bytes keep their leading bytes.
    b = TextBuffer("abcdef");
    ASSERT_TRUE(ConvertFieldValue(kFieldString, 11, b, 0, 4, kFieldString));
    // The target size of 4 includes the terminator, which leaves room for three characters.
    EXPECT_EQ(Text(b), "abc");
    b = TextBuffer("abcdef");
    ASSERT_TRUE(ConvertFieldValue(kFieldBytes, 6, b, 0, 3, kFieldInteger));
    // The third target byte ends as zero, so the 'c' that stood there does not survive.
    EXPECT_EQ(b[2], 0);
    EXPECT_FALSE(ConvertFieldValue(kFieldBytes, 6, b, 0, 8, kFieldBlob));
    // Pairs without a conversion give zeros and false; BLOB sources stay.
    b.assign(64, 0xAB);
    EXPECT_FALSE(ConvertFieldValue(kFieldDate, 4, b, 0, 4, kFieldTime));
    EXPECT_EQ(Read<int32_t>(b), 0);
    // A nonzero fill makes the two outcomes distinguishable: an unsupported pair must clear the
    // target, while a BLOB source must leave these bytes alone and still report success.
    b.assign(64, 0xAB);
    EXPECT_TRUE(ConvertFieldValue(kFieldBlob, 8, b, 0, 4, kFieldInteger));
    EXPECT_EQ(b[0], 0xAB);
    // A buffer shorter than a form is refused without writing.
    std::vector<uint8_t> small(4, 0);
    EXPECT_FALSE(ConvertFieldValue(kFieldInteger, 4, small, 0, 8, kFieldFloat));
}

// Every source type against every target type: the listed pairs convert, the others give zeros
// and false (BLOB and same-type sources stay as they are).
TEST(ValueConversionsTest, ConversionMatrix) {
    const uint8_t types[] = {kFieldString,   kFieldDate,    kFieldBlob,      kFieldBoolean,
                             kFieldSmallInt, kFieldInteger, kFieldFloat,     kFieldBCD,
                             kFieldBytes,    kFieldTime,    kFieldTimeStamp, kFieldWord,
                             kFieldVarBytes, kFieldLargeInt};
    auto isInt = [](uint8_t t) {
        return t == kFieldSmallInt || t == kFieldInteger || t == kFieldWord || t == kFieldLargeInt;
    };
    auto raw = [](uint8_t t) { return t == kFieldBytes || t == kFieldVarBytes; };
    // The order of these checks decides the overlapping cases. Equal types and BLOB sources come
    // first, so BLOB to BLOB is true; a raw source is tested before a raw target, so bytes to BLOB
    // is false. The switch sees only pairs of different types with no raw side and no BLOB source.
    auto listed = [&](uint8_t from, uint8_t to) {
        if (from == to || from == kFieldBlob)
            return true;
        if (raw(from))
            return to != kFieldBlob;
        if (raw(to))
            return true;
        switch (from) {
            case kFieldString:
                return to != kFieldBlob;
            case kFieldDate:
                return to == kFieldString || to == kFieldTimeStamp;
            case kFieldBoolean:
            case kFieldSmallInt:
            case kFieldInteger:
            case kFieldWord:
            case kFieldLargeInt:
            case kFieldFloat:
            case kFieldBCD:
                return to == kFieldString || to == kFieldBoolean || isInt(to) ||
                       to == kFieldFloat || to == kFieldBCD;
            case kFieldTime:
                return to == kFieldString || to == kFieldTimeStamp;
            case kFieldTimeStamp:
                return to == kFieldString || to == kFieldDate || to == kFieldTime;
            default:
                return false;
        }
    };
    // Text sources must be valid for their target, otherwise a supported pair would fail because
    // of its content. For a BLOB target the text is irrelevant, as that pair is unsupported.
    auto stringFor = [](uint8_t to) -> std::string {
        switch (to) {
            case kFieldDate:
                return "2016-06-23";
            case kFieldTime:
                return "01:02";
            case kFieldTimeStamp:
                return "2016-06-23 01:02";
            case kFieldBoolean:
                return "True";
            default:
                return "12";
        }
    };
    for (uint8_t from : types) {
        for (uint8_t to : types) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            std::vector<uint8_t> b(64, 0);
            switch (from) {
                case kFieldString:
                    b = TextBuffer(stringFor(to));
                    break;
                case kFieldDate:
                    // This is the day number of 2016-06-23, the date the text sources use.
                    Write<int32_t>(b, 736138);
                    break;
                case kFieldTime:
                    Write<int32_t>(b, 3723000);
                    break;
                case kFieldTimeStamp:
                    Write<double>(b, 736138 * 86400000.0);
                    break;
                case kFieldFloat:
                    Write<double>(b, 12.0);
                    break;
                case kFieldBCD: {
                    // The BCD source is built by importing text, so this test does not depend on
                    // the BCD byte layout.
                    std::vector<uint8_t> t8 = TextBuffer("12");
                    ASSERT_TRUE(ImportNumberValue(t8, kFieldBCD, 2, '.'));
                    b = t8;
                    break;
                }
                case kFieldBlob:
                    b.assign(64, 0xAB);
                    break;
                default:
                    // A 12 in the first byte with zeros behind it reads as 12 at every integer
                    // width on a little-endian host.
                    b[0] = 12;
                    break;
            }
            // Strings take 21 bytes here, terminator included; other sizes come from
            // FieldPhysicalSize, so they follow the field layout.
            uint32_t fromSize = from == kFieldString ? 21 : FieldPhysicalSize(from, 0, 8);
            uint32_t toSize = to == kFieldString ? 21 : FieldPhysicalSize(to, 0, 8);
            bool ok = ConvertFieldValue(from, fromSize, b, 2, toSize, to);
            EXPECT_EQ(ok, listed(from, to));
            // Only the toSize bytes of the target must be zero after a failure; what follows them
            // in the buffer is not checked.
            if (!ok) {
                EXPECT_TRUE(
                    std::all_of(b.begin(), b.begin() + toSize, [](uint8_t x) { return x == 0; }));
            }
        }
    }
}

TEST(SupportDatesTest, CalendarRoutines) {
    using platform::EncodeDate;
    // The two moments are half a second apart, and incomplete units are dropped, so the answer is
    // 0 although the dates differ.
    EXPECT_EQ(SecondsBetweenTimes(EncodeDate(2016, 1, 2),
                                  EncodeDate(2016, 1, 1) + EncodeTime(23, 59, 59, 500)),
              0);
    EXPECT_EQ(DaysBetweenTimes(EncodeDate(2016, 3, 1), EncodeDate(2016, 2, 1)), 29);
    // The result is first minus second and keeps its sign: 14 days earlier gives -2.
    EXPECT_EQ(WeeksBetweenTimes(EncodeDate(2016, 1, 1), EncodeDate(2016, 1, 15)), -2);
    EXPECT_EQ(HoursBetweenTimes(EncodeDate(2016, 1, 2), EncodeDate(2016, 1, 1)), 24);
    EXPECT_EQ(IsoDayOfWeek(EncodeDate(2016, 6, 26)), 7);  // a Sunday
    EXPECT_EQ(DayOfYear(EncodeDate(2016, 12, 31)), 366);
    // An ISO year starts on the Monday of week 1. 2016-01-01 is a Friday and still belongs to the
    // previous ISO year, so the start moves to January 4; for 2015 it falls back into December
    // 2014.
    EXPECT_DOUBLE_EQ(IsoYearStart(2016), EncodeDate(2016, 1, 4));
    EXPECT_DOUBLE_EQ(IsoYearStart(2015), EncodeDate(2014, 12, 29));
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2016, 1, 1)), 53);
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2014, 12, 29)), 1);
    // June 23 is 171 days after January 4; 171 / 7 gives 24 complete weeks, so the date is in week
    // 25.
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(2016, 6, 23)), 25);
    // Before 1899-12-30 with a time of day: Monday 1899-12-25 06:00 and Friday 1899-12-29 06:00.
    EXPECT_EQ(IsoWeekOfYear(-5.25), 52);
    // The fraction of a negative value still counts forward from midnight: -1.25 is day -1 at
    // 06:00, not day -2. The case above depends on this, since rounding -5.25 down to -6 would
    // give Sunday the 24th, which is in week 51.
    EXPECT_EQ(IsoWeekOfYear(-1.25), 52);
    // February 2015 has four Sundays and four Mondays; no month lacks a first Monday.
    EXPECT_TRUE(MonthHasNthWeekday(kFourthWeekday, 1, EncodeDate(2015, 2, 10)));
    EXPECT_TRUE(MonthHasNthWeekday(kLastWeekday, 2, EncodeDate(2015, 2, 10)));
    EXPECT_FALSE(MonthHasNthWeekday(31, 2, EncodeDate(2015, 2, 10)));
    // A year here is a fixed 365 days, 31536000000 ms. Each function returns only its own
    // remainder: MSecsToDays gives 3, not 733.
    int64_t ms = 2 * 31536000000LL + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000 + 6 * 1000 + 7;
    EXPECT_EQ(MSecsToYears(ms), 2);
    EXPECT_EQ(MSecsToDays(ms), 3);
    EXPECT_EQ(MSecsToHours(ms), 4);
    EXPECT_EQ(MSecsToMinutes(ms), 5);
    EXPECT_EQ(MSecsToSeconds(ms), 6);
    EXPECT_EQ(MSecsToMilliseconds(ms), 7);
    // The counter wraps between the two readings. Unsigned subtraction still gives the distance:
    // 0x10 on each side of zero makes 0x20.
    EXPECT_EQ(ElapsedTicks(0xFFFFFFF0u, 0x10u), 0x20u);
    EXPECT_GT(GetUtcDateTime(), EncodeDate(2020, 1, 1));
}

TEST(LocaleStringListTest, SortedCaseInsensitiveWithWildcards) {
    TLocaleStringList list;
    list.Add("data");
    list.Add("comput*");
    list.Add("Apple");
    // Add drops this entry, so the list stays at three in the order Apple, comput*, data, whatever
    // the order of insertion.
    list.Add("DATA");  // a duplicate ignoring case
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], "Apple");
    int index = -1;
    EXPECT_TRUE(list.Find("apple", index));
    EXPECT_EQ(index, 0);
    // Find compares the stored asterisk as an ordinary character; only FindMatch below treats it
    // as a wildcard.
    EXPECT_FALSE(list.Find("computer", index));
    EXPECT_TRUE(list.FindMatch("computer", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("zebra", index));
    // After a failed search index is the place where the text would be inserted, here behind the
    // last entry. It can equal Count, so check the result before using it as a subscript.
    EXPECT_EQ(index, 3);
    index = 1;
    EXPECT_TRUE(list.FindPrefix("dat", index, 3));
    EXPECT_EQ(index, 2);
    // Lookups depend on the sort order, so the list must remain searchable after its locale
    // changes.
    list.SetLocale(1033);
    EXPECT_TRUE(list.Find("DATA", index));
}

}  // namespace
}  // namespace tarn
