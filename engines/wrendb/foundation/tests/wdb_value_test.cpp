/*
 * Checks how a typed database value converts, rounds, compares, copies and serialises its datum,
 * and which error text results when it refuses. Tests build values through MakeValue and run calls
 * expected to fail inside ValueError, which turns the engine exception into a text; an empty text
 * means the call was accepted. Two tables list the getters and setters against one sample of each
 * non-text kind, so a conversion that starts or stops being accepted fails either way. Later tests
 * cover the stream form, variants, field buffers and values that forward to another holder, where
 * copies by different routes must end in the same state.
 */
#include "engines/wrendb/foundation/wdb_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_reference_value.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/variant.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using T = TWDBDataType;

// Builds a value that holds no datum yet: it stays NULL until a setter runs, which the NULL cases
// of the tests depend on. A length of 0 means that no length is set, so the value keeps what its
// type and subtype give it.
std::unique_ptr<TWDBContainedValue> MakeValue(T type, int32_t subType = 0, int32_t length = 0,
                                              int32_t scale = 0,
                                              int32_t charSet = kCharSetUnicode) {
    auto value = std::make_unique<TWDBContainedValue>(charSet);
    value->SetDataType(type);
    value->SetSubType(subType);
    if (length != 0) {
        value->SetLength(length);
    }
    value->SetScale(scale);
    return value;
}

// The text of the engine error that action raises ("" when it raises nothing); other
// exceptions fail the test.
std::string ValueError(const std::function<void()>& action, int32_t code = kErrorValue) {
    try {
        action();
    } catch (const EWDBException& e) {
        // A different error code marks the test as failed but does not stop it, so the text is
        // still returned and the caller's own comparison reports as well.
        EXPECT_EQ(e.ErrorCode(), code);
        return platform::text::U8(e.ErrorText());
    }
    return "";
}

std::string U8(const std::u16string& text) {
    return platform::text::U8(text);
}

// ---- The cases the engine relies on ---------------------------------------------------------

TEST(ValueTest, DecimalsRoundHalfAwayAndPrintWithoutPadding) {
    // The native form of a decimal counts ten-thousandths, whatever its scale. At scale 2 just
    // multiples of 100 can be kept: 1.005 is 10050, exactly between 10000 and 10100, and the tie
    // goes away from zero to 10100. The negative text mirrors this and gives -1.01, not -1.00.
    auto value = MakeValue(T::Decimal, 0, 0, 2);
    value->SetAsString(u"1.005");
    EXPECT_EQ(value->GetNativeDecimal(), 10100);
    EXPECT_EQ(U8(value->GetAsString()), "1.01");
    value->SetAsString(u"-1.005");
    EXPECT_EQ(U8(value->GetAsString()), "-1.01");
    value->SetAsString(u"1.5");
    EXPECT_EQ(U8(value->GetAsString()), "1.5");
    // The scale applies to floats too: 2.345 is 23450 ten-thousandths and ends as 23500, which is
    // 2.35.
    value->SetAsFloat(2.345);
    EXPECT_EQ(value->GetNativeDecimal(), 23500);
    // The argument is already in ten-thousandths, so it is not multiplied again; the remainder 45
    // is below half of 100 and is dropped.
    value->SetAsDecimal(12345);  // 1.2345 at scale 2
    EXPECT_EQ(value->GetNativeDecimal(), 12300);
}

TEST(ValueTest, ErrorTextsNameTheRightValueAndType) {
    auto integer = MakeValue(T::Integer);
    // 40000 fits an Integer but exceeds the SmallInt limit of 32767. When a getter fails, the
    // message names the type of the value being read, here Integer, and not the type that was
    // asked for.
    integer->SetAsInteger(40000);
    EXPECT_EQ(ValueError([&] { integer->GetAsSmallInt(); }),
              "An error occurred with the value 40000 (The value is out of the range of "
              "permissible values for the Integer type)");

    auto text = MakeValue(T::Char, 0, 10);
    // Text that is no number gives a conversion error, while text that is a number outside the
    // requested range gives the range error. The second again names the source type, VarChar.
    text->SetAsString(u"12a");
    EXPECT_EQ(ValueError([&] { text->GetAsInteger(); }),
              "An error occurred with the value 12a (A conversion error occurred with the value)");
    text->SetAsString(u"70000");
    EXPECT_EQ(ValueError([&] { text->GetAsSmallInt(); }),
              "An error occurred with the value 70000 (The value is out of the range of "
              "permissible values for the VarChar type)");

    auto small = MakeValue(T::SmallInt);
    // The value starts at 0 so that the messages below show whether they quote the datum held or
    // the one refused. A numeric setter quotes both: the held 0 and the refused 70000.
    small->SetAsSmallInt(0);
    EXPECT_EQ(ValueError([&] { small->SetAsLargeInt(70000); }),
              "An error occurred with the value 0 (The value 70000 is out of the range of "
              "permissible values for the SmallInt type)");
    // An out-of-range text is reported as the value itself, unlike the numeric setter above, which
    // reports the held 0 first.
    EXPECT_EQ(ValueError([&] { small->SetAsString(u"70000"); }),
              "An error occurred with the value 70000 (The value is out of the range of "
              "permissible values for the SmallInt type)");
    EXPECT_EQ(ValueError([&] { small->SetAsString(u"x1"); }),
              "An error occurred with the value 0 (A conversion error occurred with the value "
              "x1)");
    // A refused date is printed in its text form. Day number 1 is 0001-01-01, the same numbering
    // that the date tests below use.
    EXPECT_EQ(ValueError([&] { small->SetAsDate(1); }),
              "An error occurred with the value 0 (A conversion error occurred with the value "
              "0001-01-01)");
    // A getter has no incoming value to quote, so the message ends after the general words.
    EXPECT_EQ(ValueError([&] { small->GetAsDate(); }),
              "An error occurred with the value 0 (A conversion error occurred with the value)");

    auto fixed = MakeValue(T::Char, kSubTypeFixed, 3);
    fixed->SetAsString(u"abcdef");  // fixed texts are cut, never refused
    EXPECT_EQ(U8(fixed->GetAsString()), "abc");
}

// Integer texts: short digit runs are read without the overflow test of longer ones; both
// give TryStrToLargeInt's answer and the type's range error.
TEST(ValueTest, IntegerTextsReadAsTheLiteralConversionReadsThem) {
    // Not numbers, each type's range edges, and the lengths around the short way's 18 digits.
    const char16_t* const texts[] = {u"",
                                     u"-",
                                     u"0",
                                     u"-0",
                                     u"007",
                                     u"+5",
                                     u" 5",
                                     u"5 ",
                                     u"1a",
                                     u"-x",
                                     u"\uff11",
                                     u"32767",
                                     u"32768",
                                     u"-32768",
                                     u"-32769",
                                     u"2147483647",
                                     u"2147483648",
                                     u"-2147483649",
                                     u"123456789012345678",
                                     u"-999999999999999999",
                                     u"1234567890123456789",
                                     u"9223372036854775807",
                                     u"9223372036854775808",
                                     u"-9223372036854775808",
                                     u"-9223372036854775809",
                                     u"00000000000000000000001",
                                     u"12345678901234567890"};
    // The expected result comes from TryStrToLargeInt plus the limits of the type, so the test
    // does not itself decide whether a text such as one with a leading blank is a number. It
    // demands that the setter agrees: 32768 must fail for SmallInt and pass for Integer and
    // BigInt.
    for (const T type : {T::SmallInt, T::Integer, T::BigInt}) {
        for (const std::u16string text : texts) {
            SCOPED_TRACE(U8(text) + " " + std::to_string(static_cast<int>(type)));
            int64_t expected = 0;
            const bool parsed = TryStrToLargeInt(text, expected);
            const int64_t low = type == T::SmallInt  ? INT16_MIN
                                : type == T::Integer ? INT32_MIN
                                                     : INT64_MIN;
            const int64_t high = type == T::SmallInt  ? INT16_MAX
                                 : type == T::Integer ? INT32_MAX
                                                      : INT64_MAX;
            // A new value for each text keeps a datum stored by an earlier round from being taken
            // for the result of this one.
            auto value = MakeValue(type);
            const std::string error = ValueError([&] { value->SetAsString(text); });
            // The range is looked at only after a successful parse, because the number means
            // nothing when parsing failed. Equality of the two conditions catches both a wrongly
            // refused text and a wrongly accepted one.
            EXPECT_EQ(error.empty(), parsed && expected >= low && expected <= high) << error;
            if (error.empty()) {
                EXPECT_EQ(value->GetAsLargeInt(), expected);
            }
        }
    }
}

TEST(ValueTest, NumbersConvertAsTheEngineDefines) {
    auto x = MakeValue(T::Float);
    // Conversion to whole numbers cuts toward zero; rounding or flooring would give -3. The
    // decimal keeps the fraction, as -27000 ten-thousandths.
    x->SetAsFloat(-2.7);
    EXPECT_EQ(x->GetAsInteger(), -2);
    EXPECT_EQ(x->GetAsLargeInt(), -2);
    EXPECT_EQ(x->GetAsDecimal(), -27000);
    // Casting a double that does not fit the integer type is undefined in C++, so the range has to
    // be tested before the cast and not on its result.
    x->SetAsFloat(1e300);
    EXPECT_NE(ValueError([&] { x->GetAsLargeInt(); }), "") << "no undefined cast";
    // NaN compares false with every bound, so a test that merely asks whether the number is below
    // the minimum or above the maximum would let it through.
    x->SetAsFloat(std::nan(""));
    EXPECT_NE(ValueError([&] { x->GetAsInteger(); }), "");

    auto flag = MakeValue(T::Boolean);
    // The two directions follow different rules. Storing -1 in a Boolean gives false, while
    // reading an Integer that holds -1 as a Boolean, further down, gives true.
    flag->SetAsInteger(-1);
    EXPECT_FALSE(flag->GetAsBoolean());
    // 5000 is 0.5, which must count as true; cutting it to a whole number first would give 0 and
    // so false.
    flag->SetAsDecimal(5000);
    EXPECT_TRUE(flag->GetAsBoolean());
    auto minusOne = MakeValue(T::Integer);
    minusOne->SetAsInteger(-1);
    EXPECT_TRUE(minusOne->GetAsBoolean());

    auto big = MakeValue(T::BigInt);
    // Whole numbers are multiplied by 10,000 to become decimals, so the largest that fits in 64
    // bits is 922337203685477. INT64_MAX is far above it and has to raise an error in both
    // directions, from the getter of a BigInt and from the setter of a Decimal.
    big->SetAsLargeInt(INT64_MAX);
    EXPECT_NE(ValueError([&] { big->GetAsDecimal(); }), "") << "x 10,000 overflows";
    auto dec = MakeValue(T::Decimal);
    EXPECT_NE(ValueError([&] { dec->SetAsLargeInt(INT64_MAX); }), "");
    dec->SetAsSmallInt(-3);
    EXPECT_EQ(dec->GetNativeDecimal(), -30000);
    EXPECT_EQ(dec->GetAsFloat(), -3.0);
}

TEST(ValueTest, DatesTimesAndIntervals) {
    auto stamp = MakeValue(T::Timestamp);
    // A time alone does not make a timestamp, so the setter supplies the current day. The argument
    // is 3600000 + 120000 + 3000 + 4 milliseconds.
    stamp->SetAsTime(3723004);  // 01:02:03.004
    const int32_t today = CurrentDate(false);
    EXPECT_EQ(stamp->GetAsDate(), today);
    EXPECT_EQ(stamp->GetAsTime(), 3723004);

    auto date = MakeValue(T::Date);
    date->SetAsString(u"2026-12-14");
    // A date is stored as a day number and a timestamp as milliseconds on the same day count, so a
    // date read as a timestamp is midnight of that day. The floating-point date-time form counts
    // days from another origin, kDateTimeDelta days later.
    const int32_t day = date->GetNativeInteger();
    EXPECT_EQ(date->GetAsTimestamp(), static_cast<int64_t>(day) * kMSecsPerDay);
    EXPECT_DOUBLE_EQ(date->GetAsDateTime(), day - kDateTimeDelta);
    // Half a day is 12 hours, or 43200000 milliseconds, which must survive the trip through the
    // floating-point form exactly.
    stamp->SetAsDateTime(date->GetAsDateTime() + 0.5);
    EXPECT_EQ(stamp->GetNativeLargeInt(), static_cast<int64_t>(day) * kMSecsPerDay + 43200000);

    auto months = MakeValue(T::YearMonthInterval, kIntervalMonth);
    // Year-month intervals are stored in months whatever their qualifier. Reading 27 months for
    // the year qualifier drops the 3 months beyond two full years and still answers in months,
    // hence 24 and not 2.
    months->SetAsInteger(27);
    EXPECT_EQ(months->GetAsYearMonthIntervalFor(kIntervalYear), 24);
    EXPECT_EQ(months->GetAsSmallInt(), 27);
    auto years = MakeValue(T::YearMonthInterval, kIntervalYear);
    // A plain integer is taken in the unit of the qualifier: 2 years are stored as 24 months, and
    // reading the integer back divides by 12 again.
    years->SetAsInteger(2);
    EXPECT_EQ(years->GetNativeInteger(), 24);
    EXPECT_EQ(years->GetAsInteger(), 2);
    // An interval with two fields gives a bare integer no single unit, so the number is refused
    // and not guessed at. The day-and-hour request at the end of this test fails for the same
    // reason.
    auto yearToMonth = MakeValue(T::YearMonthInterval, kIntervalYearToMonth);
    EXPECT_NE(ValueError([&] { yearToMonth->SetAsInteger(2); }), "");

    auto seconds = MakeValue(T::DayTimeInterval, kIntervalSecond);
    // Day-time intervals are stored in milliseconds, so 90 seconds are 90000. For the minute
    // qualifier the 30 seconds beyond the full minute are dropped, leaving 60000.
    seconds->SetAsInteger(90);
    EXPECT_EQ(seconds->GetNativeLargeInt(), 90000);
    EXPECT_EQ(seconds->GetAsDayTimeIntervalFor(kIntervalMinute), 60000);
    auto number = MakeValue(T::Integer);
    // A number read as an interval takes the unit from the requested qualifier: 3 becomes three
    // hours in milliseconds, or three years as 36 months.
    number->SetAsInteger(3);
    EXPECT_EQ(number->GetAsDayTimeIntervalFor(kIntervalHour), 3 * 3600000LL);
    EXPECT_EQ(number->GetAsYearMonthIntervalFor(kIntervalYear), 36);
    EXPECT_NE(ValueError([&] { number->GetAsDayTimeIntervalFor(kIntervalDay | kIntervalHour); }),
              "");
}

TEST(ValueTest, CompareOrdersNullFirstAndConvertsByThisValue) {
    // GetAsSmallInt refuses a Date, as the getter table below shows, so a comparison that read the
    // other side with the getter of its own type would raise here. The Date has to be read through
    // a type that accepts it.
    auto small = MakeValue(T::SmallInt);
    small->SetAsSmallInt(5);
    auto date = MakeValue(T::Date);
    date->SetAsInteger(5);
    EXPECT_EQ(small->Compare(*date, 0, false, 0), 0);

    // Both directions are checked because converting 2.5 to the Integer type would cut it to 2 and
    // make the values look equal when the Integer is on the left.
    auto two = MakeValue(T::Integer);
    two->SetAsInteger(2);
    auto twoHalf = MakeValue(T::Float);
    twoHalf->SetAsFloat(2.5);
    EXPECT_EQ(two->Compare(*twoHalf, 0, false, 0), -1);
    EXPECT_EQ(twoHalf->Compare(*two, 0, false, 0), 1);

    // The BigInt is INT64_MAX itself, while the same bits in the Decimal stand for
    // 922337203685477.5807. Bringing both to ten-thousandths in 64 bits would overflow and could
    // turn the order round.
    auto big = MakeValue(T::BigInt);
    big->SetAsLargeInt(INT64_MAX);
    auto dec = MakeValue(T::Decimal, 0, 0, 4);
    dec->SetAsDecimal(INT64_MAX);
    EXPECT_EQ(big->Compare(*dec, 0, false, 0), 1) << "compared without overflow";

    // NULL sorts before a value from either side, and two NULLs are equal even when their types
    // differ.
    auto null = MakeValue(T::Char);
    EXPECT_TRUE(null->IsNull());
    EXPECT_EQ(null->Compare(*two, 0, false, 0), -1);
    EXPECT_EQ(two->Compare(*null, 0, false, 0), 1);
    auto otherNull = MakeValue(T::Date);
    EXPECT_EQ(null->Compare(*otherNull, 0, false, 0), 0);

    // Case counts unless the third argument is true. Against a number the text is not parsed,
    // which would raise an error for these letters; the number is turned into text, and a letter
    // sorts after the digit 2.
    auto text = MakeValue(T::Char);
    text->SetAsString(u"abc  ");
    auto upper = MakeValue(T::Char);
    upper->SetAsString(u"ABC");
    EXPECT_NE(text->Compare(*upper, 0, false, 0), 0);
    EXPECT_EQ(text->Compare(*upper, 0, true, 0), 0) << "trailing blanks and case ignored";
    EXPECT_EQ(text->Compare(*two, 0, false, 0), 1) << "text against the other's text";

    // A byte string that is a prefix of the other sorts first. The extra zero byte counts, unlike
    // the trailing blanks of texts.
    auto bytes = MakeValue(T::Byte);
    bytes->SetAsString(u"0102");
    auto longer = MakeValue(T::Byte);
    longer->SetAsString(u"010200");
    EXPECT_EQ(bytes->Compare(*longer, 0, false, 0), -1);
}

// Setting NULL has to wipe the datum and not just set the flag. Otherwise clearing the flag again
// would bring back the old text or the 7 in place of an empty text and 0.
TEST(ValueTest, SetNullClearsTheDatum) {
    auto text = MakeValue(T::Char);
    text->SetAsString(u"kept?");
    text->SetNull(true);
    EXPECT_TRUE(text->IsNull());
    text->SetNull(false);
    EXPECT_EQ(U8(text->GetAsString()), "");
    auto number = MakeValue(T::Integer);
    number->SetAsInteger(7);
    number->SetNull(true);
    number->SetNull(false);
    EXPECT_EQ(number->GetAsInteger(), 0);
}

// ---- The conversion tables ------------------------------------------------------------------

struct Sample {
    // The name doubles as the key in the Accepted sets of both tables, so it has to be spelt the
    // same there; a misspelt entry shows up as an accepted conversion that the table does not
    // list.
    const char* Name;
    T Type;
    int32_t SubType;
    int32_t Length;
};

// One value of each non-text kind; BYTE(n) are the fixed byte strings of each native size.
const Sample kSamples[] = {
    {"VarByte", T::Byte, 0, 0},           {"BYTE1", T::Byte, kSubTypeFixed, 1},
    {"BYTE2", T::Byte, kSubTypeFixed, 2}, {"BYTE4", T::Byte, kSubTypeFixed, 4},
    {"BYTE8", T::Byte, kSubTypeFixed, 8}, {"BLOB", T::Blob, 0, 0},
    {"Boolean", T::Boolean, 0, 0},        {"SmallInt", T::SmallInt, 0, 0},
    {"Integer", T::Integer, 0, 0},        {"BigInt", T::BigInt, 0, 0},
    {"Float", T::Float, 0, 0},            {"Decimal", T::Decimal, 0, 0},
    {"Date", T::Date, 0, 0},              {"Time", T::Time, 0, 0},
    {"Timestamp", T::Timestamp, 0, 0},    {"Month", T::YearMonthInterval, kIntervalMonth, 0},
    {"Second", T::DayTimeInterval, kIntervalSecond, 0},
};

// Gives each sample the datum 1, which is within range of the conversions tried, so an error means
// that the pair of types is refused and not that the number is unsuitable.
std::unique_ptr<TWDBContainedValue> MakeSample(const Sample& sample) {
    auto value = MakeValue(sample.Type, sample.SubType, sample.Length);
    // This range test relies on the numeric types standing next to each other in the enumeration,
    // from Boolean to Decimal. A type added between them would be treated as a number here.
    if (sample.Type >= T::Boolean && sample.Type <= T::Decimal) {
        value->SetAsBoolean(true);  // 1 of every number
    } else {
        // Eight bytes with the lowest first spell 1 at each native width, so narrower types can
        // take the leading bytes and ignore the rest.
        value->SetAsBytes(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
    }
    return value;
}

using Getter = std::function<void(const TWDBValue&)>;

// Byte strings are accepted by native size: a getter with a four-byte result reads BYTE4, one with
// an eight-byte result reads BYTE8, and VarByte and BLOB convert just to text and bytes. Text
// sources are left out of the samples because their success depends on what the text says. The
// interval getters list their numbers by hand since Boolean is refused there.
TEST(ValueTest, GettersAcceptExactlyTheSourcesOfTheirTable) {
    const std::set<std::string> numbers = {"Boolean", "SmallInt", "Integer", "BigInt",
                                           "Float",   "Decimal"};
    const auto with = [&](std::set<std::string> extra, bool withNumbers) {
        if (withNumbers) {
            extra.insert(numbers.begin(), numbers.end());
        }
        return extra;
    };
    // Built from the sample table, so a kind added there is at once expected to convert to text
    // and to bytes.
    const std::set<std::string> all = [] {
        std::set<std::string> names;
        for (const auto& sample : kSamples) {
            names.insert(sample.Name);
        }
        return names;
    }();
    struct Row {
        const char* Name;
        Getter Call;
        std::set<std::string> Accepted;
    };
    const Row rows[] = {
        {"GetAsString", [](const TWDBValue& v) { v.GetAsString(); }, all},
        {"GetAsBytes", [](const TWDBValue& v) { v.GetAsBytes(); }, all},
        {"GetAsBoolean", [](const TWDBValue& v) { v.GetAsBoolean(); }, with({"BYTE1"}, true)},
        {"GetAsSmallInt", [](const TWDBValue& v) { v.GetAsSmallInt(); },
         with({"BYTE2", "Month", "Second"}, true)},
        {"GetAsInteger", [](const TWDBValue& v) { v.GetAsInteger(); },
         with({"BYTE4", "Month", "Second", "Date", "Time"}, true)},
        {"GetAsLargeInt", [](const TWDBValue& v) { v.GetAsLargeInt(); },
         with({"BYTE8", "Month", "Second", "Timestamp"}, true)},
        {"GetAsDecimal", [](const TWDBValue& v) { v.GetAsDecimal(); }, with({"BYTE8"}, true)},
        {"GetAsFloat", [](const TWDBValue& v) { v.GetAsFloat(); }, with({"BYTE8"}, true)},
        {"GetAsDate", [](const TWDBValue& v) { v.GetAsDate(); },
         {"BYTE4", "Date", "Timestamp"}},
        {"GetAsTime", [](const TWDBValue& v) { v.GetAsTime(); },
         {"BYTE4", "Time", "Timestamp"}},
        {"GetAsTimestamp", [](const TWDBValue& v) { v.GetAsTimestamp(); },
         {"BYTE8", "Date", "Time", "Timestamp"}},
        {"GetAsYearMonthInterval", [](const TWDBValue& v) { v.GetAsYearMonthInterval(); },
         {"BYTE4", "Month", "SmallInt", "Integer", "BigInt", "Float", "Decimal"}},
        {"GetAsDayTimeInterval", [](const TWDBValue& v) { v.GetAsDayTimeInterval(); },
         {"BYTE8", "Second", "SmallInt", "Integer", "BigInt", "Float", "Decimal"}},
    };
    for (const auto& row : rows) {
        for (const auto& sample : kSamples) {
            SCOPED_TRACE(std::string(row.Name) + " of " + sample.Name);
            auto value = MakeSample(sample);
            // ValueError also checks the error code of a refusal, so a pair that fails with some
            // other engine error does not pass as a proper refusal.
            const std::string error = ValueError([&] { row.Call(*value); });
            // An accepted pair missing from the set fails just as a refused pair listed in it
            // does, so the table must be changed together with the conversion rules.
            EXPECT_EQ(error.empty(), row.Accepted.count(sample.Name) == 1) << error;
        }
    }
}

using Setter = std::function<void(TWDBValue&)>;

// Much of this table mirrors the getters, with one difference for intervals: a number can be read
// as an interval, but an interval cannot be stored in a number. SetAsYearMonthInterval therefore
// accepts only BYTE4 and Month, and SetAsDayTimeInterval only BYTE8 and Second.
TEST(ValueTest, SettersAcceptExactlyTheTargetsOfTheirTable) {
    const std::set<std::string> numbers = {"Boolean", "SmallInt", "Integer", "BigInt",
                                           "Float",   "Decimal"};
    const auto with = [&](std::set<std::string> extra) {
        extra.insert(numbers.begin(), numbers.end());
        return extra;
    };
    struct Row {
        const char* Name;
        Setter Call;
        std::set<std::string> Accepted;
    };
    const Row rows[] = {
        {"SetAsBoolean", [](TWDBValue& v) { v.SetAsBoolean(true); }, with({"BYTE1"})},
        {"SetAsSmallInt", [](TWDBValue& v) { v.SetAsSmallInt(1); },
         with({"BYTE2", "Month", "Second"})},
        {"SetAsInteger", [](TWDBValue& v) { v.SetAsInteger(1); },
         with({"BYTE4", "Month", "Second", "Date", "Time"})},
        {"SetAsLargeInt", [](TWDBValue& v) { v.SetAsLargeInt(1); },
         with({"BYTE8", "Month", "Second", "Timestamp"})},
        {"SetAsDecimal", [](TWDBValue& v) { v.SetAsDecimal(10000); }, with({"BYTE8"})},
        {"SetAsFloat", [](TWDBValue& v) { v.SetAsFloat(1.0); }, with({"BYTE8"})},
        {"SetAsDate", [](TWDBValue& v) { v.SetAsDate(1); }, {"BYTE4", "Date", "Timestamp"}},
        {"SetAsTime", [](TWDBValue& v) { v.SetAsTime(1); }, {"BYTE4", "Time", "Timestamp"}},
        {"SetAsTimestamp", [](TWDBValue& v) { v.SetAsTimestamp(1); },
         {"BYTE8", "Date", "Time", "Timestamp"}},
        {"SetAsYearMonthInterval", [](TWDBValue& v) { v.SetAsYearMonthInterval(1); },
         {"BYTE4", "Month"}},
        {"SetAsDayTimeInterval", [](TWDBValue& v) { v.SetAsDayTimeInterval(1); },
         {"BYTE8", "Second"}},
    };
    for (const auto& row : rows) {
        for (const auto& sample : kSamples) {
            SCOPED_TRACE(std::string(row.Name) + " into " + sample.Name);
            // The setter works on a sample that already holds a datum, made anew for each pair so
            // that one setter cannot affect the next.
            auto value = MakeSample(sample);
            const std::string error = ValueError([&] { row.Call(*value); });
            EXPECT_EQ(error.empty(), row.Accepted.count(sample.Name) == 1) << error;
        }
        // A text target takes the text form of every setter.
        auto text = MakeValue(T::Char);
        EXPECT_EQ(ValueError([&] { row.Call(*text); }), "") << row.Name;
    }
}

TEST(ValueTest, TextTargetsTakeTheCanonicalTexts) {
    auto text = MakeValue(T::Char);
    // Booleans are written in capitals, while the reader further down also takes mixed case.
    text->SetAsBoolean(true);
    EXPECT_EQ(U8(text->GetAsString()), "TRUE");
    text->SetAsDecimal(15000);
    EXPECT_EQ(U8(text->GetAsString()), "1.5");
    text->SetAsDate(1);
    EXPECT_EQ(U8(text->GetAsString()), "0001-01-01");
    // One full day plus 13 hours is 13:00 on day 1, because the day count starts at 1. Seconds
    // that are zero are left out of the text.
    text->SetAsTimestamp(static_cast<int64_t>(kMSecsPerDay) + 13 * 3600000LL);
    EXPECT_EQ(U8(text->GetAsString()), "0001-01-01 13:00");
    // 27 months are 2 years and 3 months, and the month part is padded to two digits.
    text->SetAsYearMonthInterval(27);
    EXPECT_EQ(U8(text->GetAsString()), "2-03");
    // For a Unicode value raw bytes are read as 16-bit characters with the low byte first, so four
    // bytes make two characters.
    text->SetAsBytes(std::vector<uint8_t>{'h', 0, 'i', 0});
    EXPECT_EQ(U8(text->GetAsString()), "hi");
    // And each reader takes them back.
    text->SetAsString(u"2-03");
    EXPECT_EQ(text->GetAsYearMonthInterval(), 27);
    text->SetAsString(u"0001-01-02");
    EXPECT_EQ(text->GetAsDate(), 2);
    text->SetAsString(u"True");
    EXPECT_TRUE(text->GetAsBoolean());
    text->SetAsString(u"-1.25");
    EXPECT_EQ(text->GetAsDecimal(), -12500);
    EXPECT_EQ(text->GetAsFloat(), -1.25);

    auto bytes = MakeValue(T::Byte);
    // Text for a byte string is read as hexadecimal digits of either case and written back in
    // capitals. The x in the refused text below is no such digit.
    bytes->SetAsString(u"0aFF");
    EXPECT_EQ(U8(bytes->GetAsString()), "0AFF");
    EXPECT_NE(ValueError([&] { bytes->SetAsString(u"0x"); }), "");
}

// ---- Assign ---------------------------------------------------------------------------------

TEST(ValueTest, AssignCopiesOrConverts) {
    auto source = MakeValue(T::Decimal, 0, 0, 4);
    source->SetAsDecimal(12345);
    auto target = MakeValue(T::Decimal, 0, 0, 2);
    // The target keeps its own scale, so even a copy between equal types is rounded: 1.2345 at
    // scale 2 becomes 1.23.
    target->Assign(*source);
    EXPECT_EQ(target->GetNativeDecimal(), 12300) << "rounded to this scale";

    auto text = MakeValue(T::Char);
    text->Assign(*source);
    EXPECT_EQ(U8(text->GetAsString()), "1.2345");

    auto months = MakeValue(T::YearMonthInterval, kIntervalMonth);
    months->SetAsInteger(27);
    auto yearsTarget = MakeValue(T::YearMonthInterval, kIntervalYear);
    // A copy between year-month intervals takes the stored months as they are, so a year interval
    // can hold 27. GetAsYearMonthIntervalFor would have cut it to 24.
    yearsTarget->Assign(*months);
    EXPECT_EQ(yearsTarget->GetNativeInteger(), 27) << "no re-qualification";

    auto null = MakeValue(T::Integer);
    text->Assign(*null);
    EXPECT_TRUE(text->IsNull());

    auto blob = MakeValue(T::Blob);
    blob->SetAsBytes(std::vector<uint8_t>{7, 0, 0, 0, 9});
    auto integer = MakeValue(T::Integer);
    // Assign is wider than the getters here: GetAsInteger refuses a BLOB, but a copy takes its
    // first four bytes, lowest first, giving 7. The fifth byte is ignored.
    integer->Assign(*blob);
    EXPECT_EQ(integer->GetAsInteger(), 7);
    auto varBytes = MakeValue(T::Byte);
    varBytes->Assign(*blob);
    EXPECT_EQ(varBytes->GetNativeBytes(), (std::vector<uint8_t>{7, 0, 0, 0, 9}));
    // The odd fifth byte is no complete 16-bit character, yet it must be kept: bytes pass from
    // BLOB to CLOB unchanged.
    auto clob = MakeValue(T::Blob, kSubTypeCharBlob);
    clob->Assign(*blob);
    EXPECT_EQ(clob->GetNativeBytes(), (std::vector<uint8_t>{7, 0, 0, 0, 9}));
}

// ---- Stream round trips ---------------------------------------------------------------------

struct RoundTripCase {
    const char* Name;
    T Type;
    int32_t SubType;
    int32_t Length;
    int32_t Scale;
    const char16_t* Text;  // set through SetAsString; nullptr keeps NULL
};

// The texts use characters that exist in the ANSI character set as well, or the ANSI round would
// lose them. Empty and NULL rows stand side by side because the stream has to keep them apart, and
// the fixed kinds get less than their full length.
const RoundTripCase kRoundTrips[] = {
    {"VarChar", T::Char, 0, 0, 0, u"Grüße, Zoë – €5"},
    {"Char", T::Char, kSubTypeFixed, 8, 0, u"Åbc"},
    {"GUID text", T::Char, kSubTypeGUID, 0, 0, u"{12345678-1234-1234-1234-123456789ABC}"},
    {"long VarChar", T::Char, 0, 0, 0, u"a text longer than the inline buffer of a value"},
    {"empty VarChar", T::Char, 0, 0, 0, u""},
    {"VarByte", T::Byte, 0, 0, 0, u"00FF10"},
    {"Byte", T::Byte, kSubTypeFixed, 4, 0, u"0A0B"},
    {"empty VarByte", T::Byte, 0, 0, 0, u""},
    {"BLOB", T::Blob, 0, 0, 0, u"DEADBEEF00"},
    {"CLOB", T::Blob, kSubTypeCharBlob, 0, 0, u"Clob text é"},
    {"empty BLOB", T::Blob, 0, 0, 0, u""},
    {"Boolean", T::Boolean, 0, 0, 0, u"True"},
    {"SmallInt", T::SmallInt, 0, 0, 0, u"-32768"},
    {"Integer", T::Integer, 0, 0, 0, u"2147483647"},
    {"BigInt", T::BigInt, 0, 0, 0, u"-9223372036854775808"},
    {"Float", T::Float, 0, 0, 0, u"-1.5E-7"},
    {"Decimal", T::Decimal, 0, 0, 2, u"-12.34"},
    {"Date", T::Date, 0, 0, 0, u"9999-12-31"},
    {"Time", T::Time, 0, 0, 0, u"23:59:59.999"},
    {"Timestamp", T::Timestamp, 0, 0, 0, u"2026-12-14 11:15:00.5"},
    {"Year To Month", T::YearMonthInterval, kIntervalYearToMonth, 0, 0, u"-3-07"},
    {"Day To MSecond", T::DayTimeInterval, kIntervalDayToMSecondForm, 0, 0,
     u"-2 10:00:01.250"},
    {"NULL Integer", T::Integer, 0, 0, 0, nullptr},
    {"NULL VarChar", T::Char, 0, 0, 0, nullptr},
    {"NULL BLOB", T::Blob, 0, 0, 0, nullptr},
};

TEST(ValueTest, EveryTypeStreamsOutAndBackInBothCharacterSets) {
    for (int32_t charSet : {kCharSetAnsi, kCharSetUnicode}) {
        for (const auto& c : kRoundTrips) {
            SCOPED_TRACE(std::string(c.Name) + (charSet == kCharSetAnsi ? " ANSI" : " Unicode"));
            auto value = MakeValue(c.Type, c.SubType, c.Length, c.Scale, charSet);
            if (c.Text != nullptr) {
                value->SetAsString(c.Text);
            }
            TWDBMemoryStream stream(charSet);
            value->SaveToStream(stream);
            // Saving leaves the position behind the written bytes, so without this step the load
            // would find nothing to read.
            stream.SetPosition(0);
            // The loading value holds something else first: nothing of it may survive.
            auto loaded = MakeValue(c.Type, c.SubType, c.Length, c.Scale, charSet);
            loaded->SetAsBytes(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
            loaded->LoadFromStream(stream);
            // Nothing left over shows that loading consumes exactly what saving wrote. That
            // matters when several values follow one another in a stream, since one byte too many
            // or too few would shift all that come after.
            EXPECT_EQ(stream.GetRemaining(), 0);
            EXPECT_EQ(loaded->IsNull(), value->IsNull());
            EXPECT_EQ(loaded->Compare(*value, 0, false, 0), 0);
            if (!value->IsNull()) {
                EXPECT_EQ(U8(loaded->GetAsString()), U8(value->GetAsString()));
                EXPECT_EQ(loaded->GetLength(), value->GetLength());
            }
        }
    }
}

TEST(ValueTest, StreamFormHasTheDocumentedBytes) {
    // The form is a NULL flag byte, a four-byte length with the low byte first, then the
    // characters. The length counts characters and not bytes, so it is 2 in both streams. The
    // value is ANSI throughout; the character set of the stream decides whether a character takes
    // one byte or two.
    auto value = MakeValue(T::Char, 0, 0, 0, kCharSetAnsi);
    value->SetAsString(u"é€");
    TWDBMemoryStream ansi(kCharSetAnsi);
    value->SaveToStream(ansi);
    EXPECT_EQ(std::vector<uint8_t>(ansi.Bytes().begin(), ansi.Bytes().end()),
              (std::vector<uint8_t>{0, 2, 0, 0, 0, 0xE9, 0x80}));
    TWDBMemoryStream unicode(kCharSetUnicode);
    value->SaveToStream(unicode);
    EXPECT_EQ(std::vector<uint8_t>(unicode.Bytes().begin(), unicode.Bytes().end()),
              (std::vector<uint8_t>{0, 2, 0, 0, 0, 0xE9, 0x00, 0xAC, 0x20}));

    auto number = MakeValue(T::SmallInt);
    number->SetAsSmallInt(-2);
    TWDBMemoryStream stream(kCharSetUnicode);
    number->SaveToStream(stream);
    // A NULL is the flag byte 1 alone, without any datum after it, so a loader has to stop there.
    // Before it stand flag 0 and -2 in two bytes, low byte first.
    number->SetNull(true);
    number->SaveToStream(stream);
    EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end()),
              (std::vector<uint8_t>{0, 0xFE, 0xFF, 1}));
}

TEST(ValueTest, HostileStreamsRaiseInsteadOfAllocatingOrCrashing) {
    auto blob = MakeValue(T::Blob);
    TWDBMemoryStream stream(kCharSetUnicode);
    stream.WriteBoolean(false);
    // The claimed size, 2147483632, has to be checked against what remains in the stream before
    // memory is set aside for it. The error quotes the claimed size as the value.
    stream.WriteInteger(0x7FFFFFF0);  // a BLOB size far beyond the bytes there
    stream.WriteInteger(1);
    stream.SetPosition(0);
    EXPECT_EQ(ValueError([&] { blob->LoadFromStream(stream); }),
              "An error occurred with the value 2147483632 (A conversion error occurred with "
              "the value)");

    // Cut-off streams read what is there and never read past the end.
    auto text = MakeValue(T::Char);
    // Text is treated more leniently than the BLOB above: 1000 characters are announced, one
    // follows, and the load ends with that one instead of raising an error.
    TWDBMemoryStream cut(kCharSetUnicode);
    cut.WriteBoolean(false);
    cut.WriteInteger(1000);
    cut.WriteWord(u'a');
    cut.SetPosition(0);
    text->LoadFromStream(cut);
    EXPECT_EQ(U8(text->GetAsString()), "a");
}

// ---- Variants and field buffers -------------------------------------------------------------

TEST(ValueTest, VariantsMapToTheValueTypes) {
    auto integer = MakeValue(T::Integer);
    integer->SetAsVariant(platform::Variant(int32_t{42}));
    EXPECT_EQ(integer->GetAsVariant(), platform::Variant(int32_t{42}));
    // A NULL variant sets the NULL flag and is given back as a NULL variant, not as 0.
    integer->SetAsVariant(platform::Variant::Null());
    EXPECT_TRUE(integer->IsNull());
    EXPECT_TRUE(integer->GetAsVariant().IsNull());
    // Text variants are parsed as SetAsString would parse them, whereas a variant of bytes is
    // refused by an Integer.
    integer->SetAsVariant(platform::Variant(u"17"));
    EXPECT_EQ(integer->GetAsInteger(), 17);
    EXPECT_NE(ValueError([&] {
                  integer->SetAsVariant(platform::Variant::FromBytes({1, 2}));
              }),
              "");

    auto dec = MakeValue(T::Decimal, 0, 0, 2);
    // Currency counts ten-thousandths just as the native decimal does, so the number passes over
    // unscaled and is then rounded to scale 2.
    dec->SetAsVariant(platform::Variant::FromCurrency(12345));
    EXPECT_EQ(dec->GetAsVariant(), platform::Variant::FromCurrency(12300));

    auto bytes = MakeValue(T::Byte);
    // A text variant fills a byte string with the raw 16-bit characters, low byte first.
    // SetAsString on the same value would read the text as hexadecimal digits.
    bytes->SetAsVariant(platform::Variant(u"A"));
    EXPECT_EQ(bytes->GetNativeBytes(), (std::vector<uint8_t>{'A', 0}));

    auto date = MakeValue(T::Date);
    // Day numbers are moved by kDateTimeDelta on the way to a date variant, so the day two after
    // that offset comes out as 2.0.
    date->SetAsInteger(kDateTimeDelta + 2);
    EXPECT_DOUBLE_EQ(date->GetAsVariant().AsDateTime(), 2.0);
}

TEST(ValueTest, FieldBuffersInBothFormats) {
    // One buffer serves all the checks below, so each of them reads just the bytes that the call
    // before it wrote.
    uint8_t buffer[64];
    auto dec = MakeValue(T::Decimal, 0, 0, 2);
    dec->SetAsString(u"-12.34");
    // With true as second argument a Decimal is written as an encoded BCD number, which carries
    // its places with it: 2 here, as the scale says. Reading it back gives -123400
    // ten-thousandths.
    ASSERT_TRUE(dec->GetFieldBuffer(buffer, true));
    const platform::TBcd bcd = platform::TBcd::ReadFrom(
        std::span<const std::byte, platform::TBcd::kEncodedSize>(
            reinterpret_cast<const std::byte*>(buffer), platform::TBcd::kEncodedSize));
    EXPECT_EQ(bcd.Precision, 32);
    EXPECT_EQ(bcd.Places(), 2);
    EXPECT_EQ(U8(platform::BcdToStr(bcd)), "-12.34");
    auto back = MakeValue(T::Decimal, 0, 0, 2);
    back->SetFieldBuffer(buffer, true);
    EXPECT_EQ(back->GetNativeDecimal(), -123400);

    auto stamp = MakeValue(T::Timestamp);
    // One day and 123 milliseconds. In this format a timestamp is a double holding the millisecond
    // count, and a double represents whole numbers of this size exactly.
    stamp->SetAsLargeInt(86400123);
    ASSERT_TRUE(stamp->GetFieldBuffer(buffer, true));
    double mSecs = 0;
    std::memcpy(&mSecs, buffer, 8);
    EXPECT_EQ(mSecs, 86400123.0);

    auto flag = MakeValue(T::Boolean);
    flag->SetAsBoolean(true);
    // True fills a two-byte Boolean with ones, so both bytes have to be checked.
    flag->GetFieldBuffer(buffer, true);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[1], 0xFF);

    auto text = MakeValue(T::Char, 0, 0, 0, kCharSetAnsi);
    text->SetAsString(u"Zoë");
    // In the other format text is written in the character set of the value and ends with a zero;
    // the string built from the buffer below reads up to that zero.
    text->GetFieldBuffer(buffer, false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer)), "Zo\xEB");
    auto textBack = MakeValue(T::Char, 0, 0, 0, kCharSetAnsi);
    textBack->SetFieldBuffer(buffer, false);
    EXPECT_EQ(U8(textBack->GetAsString()), "Zoë");

    auto bytes = MakeValue(T::Byte);
    bytes->SetAsString(u"0102");
    // A variable byte string is preceded by its length in two bytes, low byte first, so the data
    // starts at index 2.
    bytes->GetFieldBuffer(buffer, false);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[2], 1);

    auto null = MakeValue(T::Integer);
    // NULL has no form of its own in the buffer: the false result is the sign for it, and callers
    // must test it before they use the bytes. In the other direction a null pointer stands for
    // NULL.
    EXPECT_FALSE(null->GetFieldBuffer(buffer, false));
    flag->SetFieldBuffer(nullptr, false);
    EXPECT_TRUE(flag->IsNull());

    // The BCD form can hold these 30 digits, but a native decimal in ten-thousandths has room for
    // at most 15 digits before the point. The excess has to raise an error and not wrap round.
    platform::TBcd tooBig = platform::StrToBcd(u"123456789012345678901234567890");
    tooBig.WriteTo(std::span<std::byte, platform::TBcd::kEncodedSize>(
        reinterpret_cast<std::byte*>(buffer), platform::TBcd::kEncodedSize));
    EXPECT_NE(ValueError([&] { back->SetFieldBuffer(buffer, true); }), "");
}

// ---- Reference values -----------------------------------------------------------------------

class ForwardingValue : public TWDBReferenceValue {
public:
    // Keeps a plain reference to the target and takes over its character set alone, so the target
    // must outlive this object and the data type has to be set separately.
    ForwardingValue(TWDBValue& target) : TWDBReferenceValue(target.CharSet()), FTarget(target) {}
    TWDBValue* GetReferencedValue() const override { return &FTarget; }

private:
    TWDBValue& FTarget;
};

TEST(ValueTest, ReferenceValuesForwardTheirDatum) {
    auto target = MakeValue(T::Integer);
    ForwardingValue reference(*target);
    // The type belongs to the forwarding value and is not read from the target. The text is
    // converted by this type, and the result lands in the target together with its cleared NULL
    // flag.
    reference.SetDataType(T::Integer);
    reference.SetAsString(u"12");
    EXPECT_EQ(target->GetAsInteger(), 12);
    EXPECT_FALSE(target->IsNull());
    reference.SetNull(true);
    EXPECT_TRUE(target->IsNull());
}

// A native holder that counts how often its NULL flag is written (row values mark themselves
// modified there).
class CountingValue : public TWDBContainedValue {
public:
    using TWDBContainedValue::TWDBContainedValue;
    // Writes that leave the flag unchanged are counted as well, so the test can tell a copy that
    // sets the flag twice from one that sets it once.
    void SetNullFlag(bool flag) override {
        ++FlagWrites;
        TWDBContainedValue::SetNullFlag(flag);
    }
    int FlagWrites = 0;
};

// A forwarding value that names its holder to whole-value copies, as the evaluator's reference
// holders do; ForwardingValue keeps the access through each native.
class ResolvedForwardingValue : public ForwardingValue {
public:
    using ForwardingValue::ForwardingValue;
    const TWDBValue& NativeSource() const override { return *GetReferencedValue(); }
    TWDBValue& NativeTarget() override { return *GetReferencedValue(); }
};

struct AssignCase {
    const char* Name;
    T SourceType;
    int32_t SourceSubType;
    int32_t SourceScale;
    // There is a character set for the source only; targets are made as Unicode, so a row with an
    // ANSI source also tests the change between the two.
    int32_t SourceCharSet;
    const char16_t* Source;  // nullptr: NULL
    T TargetType;
    int32_t TargetSubType;
    int32_t TargetScale;
    const char16_t* Target;  // nullptr: NULL
};

constexpr int32_t U = kCharSetUnicode;
constexpr int32_t A = kCharSetAnsi;

// Rows differ in what a copy has to do: move a datum as it stands, replace a longer or shorter
// one, round to a smaller scale, meet another interval qualifier or convert between types. NULL
// appears on either side, since a shortcut could miss setting the flag or clearing the old datum.
const AssignCase kAssignCases[] = {
    {"Integer", T::Integer, 0, 0, U, u"5", T::Integer, 0, 0, nullptr},
    {"Integer over a value", T::Integer, 0, 0, U, u"-5", T::Integer, 0, 0, u"9"},
    {"NULL over a value", T::Integer, 0, 0, U, nullptr, T::Integer, 0, 0, u"9"},
    {"NULL over NULL", T::BigInt, 0, 0, U, nullptr, T::BigInt, 0, 0, nullptr},
    {"BigInt", T::BigInt, 0, 0, U, u"9000000000", T::BigInt, 0, 0, u"1"},
    {"SmallInt", T::SmallInt, 0, 0, U, u"-300", T::SmallInt, 0, 0, nullptr},
    {"Boolean", T::Boolean, 0, 0, U, u"True", T::Boolean, 0, 0, u"False"},
    {"Float", T::Float, 0, 0, U, u"2.5", T::Float, 0, 0, nullptr},
    {"Decimal to a smaller scale", T::Decimal, 0, 4, U, u"1.2356", T::Decimal, 0, 2, u"3"},
    {"Date", T::Date, 0, 0, U, u"2024-02-29", T::Date, 0, 0, nullptr},
    {"Time", T::Time, 0, 0, U, u"13:14:15.016", T::Time, 0, 0, u"01:00"},
    {"Timestamp", T::Timestamp, 0, 0, U, u"2024-02-29 13:14", T::Timestamp, 0, 0, nullptr},
    {"Months to years", T::YearMonthInterval, kIntervalMonth, 0, U, u"27", T::YearMonthInterval,
     kIntervalYear, 0, u"1"},
    {"Seconds", T::DayTimeInterval, kIntervalSecond, 0, U, u"75", T::DayTimeInterval,
     kIntervalSecond, 0, nullptr},
    {"Short text over a longer one", T::Char, 0, 0, U, u"abc", T::Char, 0, 0,
     u"a text longer than the inline buffer"},
    {"Long text over a short one", T::Char, 0, 0, U, u"a text longer than the inline buffer",
     T::Char, 0, 0, u"x"},
    {"ANSI text to Unicode", T::Char, 0, 0, A, u"caf\u00e9", T::Char, 0, 0, nullptr},
    {"Empty text", T::Char, 0, 0, U, u"", T::Char, 0, 0, u"x"},
    {"Bytes", T::Byte, 0, 0, U, u"0102", T::Byte, 0, 0, u"0A0B0C"},
    {"Fixed bytes", T::Byte, kSubTypeFixed, 0, U, u"01020304", T::Byte, kSubTypeFixed, 0,
     nullptr},
    {"BLOB", T::Blob, 0, 0, U, u"00FF00", T::Blob, 0, 0, u"01"},
    {"CLOB", T::Blob, kSubTypeCharBlob, 0, U, u"some text", T::Blob, kSubTypeCharBlob, 0,
     nullptr},
    {"Integer to text", T::Integer, 0, 0, U, u"42", T::Char, 0, 0, u"x"},
    {"Text to Integer", T::Char, 0, 0, U, u"17", T::Integer, 0, 0, nullptr},
    {"Float to Decimal", T::Float, 0, 0, U, u"1.23456", T::Decimal, 0, 2, nullptr},
};

std::unique_ptr<CountingValue> MakeAssignValue(T type, int32_t subType, int32_t scale,
                                               int32_t charSet, const char16_t* text) {
    auto value = std::make_unique<CountingValue>(charSet);
    value->SetDataType(type);
    value->SetSubType(subType);
    // The table has no column for the length, so fixed kinds get 4, which matches the four bytes
    // of the fixed row.
    if (subType == kSubTypeFixed) {
        value->SetLength(4);
    }
    value->SetScale(scale);
    if (text != nullptr) {
        // Binary kinds get their bytes decoded here and not through SetAsString. The digits are
        // taken in pairs, so 0102 gives the bytes 1 and 2. A CLOB is excluded because its text is
        // real text.
        if (type == T::Byte || (type == T::Blob && subType != kSubTypeCharBlob)) {
            const std::string hex = U8(text);
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            value->SetAsBytes(bytes);
        } else {
            value->SetAsString(text);
        }
    }
    // Must come last: the setters above may have written the flag, and the comparison should count
    // the writes of the copy alone.
    value->FlagWrites = 0;
    return value;
}

// Wraps a holder without copying its datum. The forwarding value describes its own type, so
// subtype, scale and collation must be repeated from the holder, or the copy would convert and
// round by the wrong rules. The holder has to outlive the result.
template <typename TForwarding>
std::unique_ptr<TForwarding> Forward(TWDBValue& holder) {
    auto reference = std::make_unique<TForwarding>(holder);
    reference->SetDataType(holder.DataType());
    reference->SetSubType(holder.SubType());
    reference->SetScale(holder.Scale());
    reference->SetCollation(holder.Collation());
    return reference;
}

// Copies through forwarding values that name their holders give what copies through each
// native give, and what a copy between the holders themselves gives.
TEST(ValueTest, AssignThroughNamedHoldersMatchesAccessThroughEachNative) {
    for (const auto& c : kAssignCases) {
        SCOPED_TRACE(c.Name);
        // Each route gets a source and a target of its own, because a copy changes the target and
        // its count of flag writes.
        auto make = [&c](bool source) {
            return source ? MakeAssignValue(c.SourceType, c.SourceSubType, c.SourceScale,
                                            c.SourceCharSet, c.Source)
                          : MakeAssignValue(c.TargetType, c.TargetSubType, c.TargetScale,
                                            kCharSetUnicode, c.Target);
        };
        auto generalSource = make(true);
        auto generalTarget = make(false);
        // The forwarding values are temporaries that live until the end of the statement, which is
        // long enough for the copy. The holders stay behind for inspection. This route, through
        // each native, is the yardstick for the other two.
        Forward<ForwardingValue>(*generalTarget)
            ->Assign(*Forward<ForwardingValue>(*generalSource));
        auto resolvedSource = make(true);
        auto resolvedTarget = make(false);
        Forward<ResolvedForwardingValue>(*resolvedTarget)
            ->Assign(*Forward<ResolvedForwardingValue>(*resolvedSource));
        auto directSource = make(true);
        auto directTarget = make(false);
        directTarget->Assign(*directSource);

        for (const CountingValue* other : {resolvedTarget.get(), directTarget.get()}) {
            EXPECT_EQ(other->IsNull(), generalTarget->IsNull());
            // The number of flag writes must agree too, since row values mark themselves modified
            // there: a shortcut that skips a write would leave the same datum but lose the mark.
            EXPECT_EQ(other->FlagWrites, generalTarget->FlagWrites);
            EXPECT_EQ(other->DataType(), generalTarget->DataType());
            EXPECT_EQ(other->SubType(), generalTarget->SubType());
            EXPECT_EQ(other->Scale(), generalTarget->Scale());
            EXPECT_EQ(other->GetDataSize(), generalTarget->GetDataSize());
            EXPECT_EQ(other->GetLength(), generalTarget->GetLength());
            EXPECT_EQ(U8(other->GetAsString()), U8(generalTarget->GetAsString()));
        }
        EXPECT_EQ(generalTarget->IsNull(), c.Source == nullptr);
        // The text of the source is expected only where nothing is converted or rounded. 1.2356
        // copied to scale 2 becomes 1.24, so a row like that is judged by the agreement of the
        // three routes alone.
        if (c.Source != nullptr && c.SourceType == c.TargetType &&
            c.SourceScale == c.TargetScale && c.SourceSubType == c.TargetSubType) {
            EXPECT_EQ(U8(generalTarget->GetAsString()), U8(generalSource->GetAsString()));
        }
    }
}

}  // namespace
}  // namespace wrendb
