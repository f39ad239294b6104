/*
 * Checks how typed fields convert values, lay them out in the record buffer and report errors. The
 * fixture fixes the format settings, opens an in-memory data set with one column per type and
 * inserts a record, so that the tests can write to its fields straight away. Values go in through
 * one accessor and come out through others, or as raw bytes, which exposes rounding, cutting and
 * range rules. Later tests cover BLOBs across a Post, nulls and the order of the field events.
 */
#include "platform/data/field.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/data/boolean_field.h"
#include "platform/data/db_error.h"
#include "platform/data/numeric_field.h"
#include "platform/data/tests/memory_data_set.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

using testing::MemoryColumn;
using testing::TMemoryDataSet;

// One record in insert state over a column of every type the layer carries.
class FieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current settings are kept before any change so that TearDown can put them back. The
        // fixed separators and patterns make the expected texts independent of the machine's
        // locale.
        FSaved = CurrentFormatSettings();
        TFormatSettings settings = FSaved;
        settings.DecimalSeparator = u'.';
        settings.DateSeparator = u'-';
        settings.ShortDateFormat = u"yyyy-mm-dd";
        settings.TimeSeparator = u':';
        settings.LongTimeFormat = u"hh:nn:ss";
        SetCurrentFormatSettings(settings);
        D = std::make_unique<TMemoryDataSet>(std::vector<MemoryColumn>{
            {u"Str", TFieldType::ftString, 8},
            {u"Fixed", TFieldType::ftFixedChar, 4},
            {u"Guid", TFieldType::ftGuid, 38},
            {u"Wide", TFieldType::ftWideString, 4},
            {u"Small", TFieldType::ftSmallint},
            {u"Word", TFieldType::ftWord},
            {u"Int", TFieldType::ftInteger},
            {u"Large", TFieldType::ftLargeint},
            {u"Bool", TFieldType::ftBoolean},
            {u"Float", TFieldType::ftFloat},
            {u"Curr", TFieldType::ftCurrency},
            {u"Bcd", TFieldType::ftBCD, 2},
            {u"Date", TFieldType::ftDate},
            {u"Time", TFieldType::ftTime},
            {u"Stamp", TFieldType::ftDateTime},
            {u"Bytes", TFieldType::ftBytes, 4},
            {u"VarBytes", TFieldType::ftVarBytes, 6},
            {u"Blob", TFieldType::ftBlob},
            {u"Memo", TFieldType::ftMemo},
            {u"WideMemo", TFieldType::ftWideMemo},
        });
        D->Open();
        D->Insert();
    }
    void TearDown() override {
        // The data set goes first, while the test's settings still apply; then the saved ones
        // return for later tests.
        D.reset();
        SetCurrentFormatSettings(FSaved);
    }
    TField& F(std::u16string_view name) { return *D->FieldByName(name); }
    // Copies the field's native bytes out of the record, DataSize of them. GetData has to report a
    // value, so calling this on a null field fails the test. BLOB fields have a DataSize of 0 and
    // would give an empty result.
    std::vector<uint8_t> Buffer(std::u16string_view name) {
        TField& field = F(name);
        std::vector<std::byte> bytes(std::size_t(field.DataSize()));
        EXPECT_TRUE(field.GetData(bytes.data()));
        std::vector<uint8_t> out(bytes.size());
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }
    // Returns the message of a raised Exception, or "(no error)", which the accessor test also
    // uses as the expected result for permitted calls.
    std::u16string ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(no error)";
    }

    std::unique_ptr<TMemoryDataSet> D;
    TFormatSettings FSaved;
};

TEST_F(FieldTest, DefaultFieldsHaveTheClassesAndSizesOfTheirTypes) {
    EXPECT_NE(dynamic_cast<TBooleanField*>(&F(u"Bool")), nullptr);
    EXPECT_NE(dynamic_cast<TBCDField*>(&F(u"Bcd")), nullptr);
    // Buffer sizes differ from declared sizes. Str needs 8 bytes plus a terminator, 9. Wide needs
    // 4 units plus a terminator at two bytes each, 10. VarBytes puts a two-byte length before its
    // 6 bytes, 8. BLOB types take no room in the record.
    const std::pair<const char16_t*, int> sizes[] = {
        {u"Str", 9},   {u"Fixed", 5},    {u"Guid", 39}, {u"Wide", 10}, {u"Small", 2},
        {u"Word", 2},  {u"Int", 4},      {u"Large", 8}, {u"Bool", 2},  {u"Float", 8},
        {u"Curr", 8},  {u"Bcd", 34},     {u"Date", 4},  {u"Time", 4},  {u"Stamp", 8},
        {u"Bytes", 4}, {u"VarBytes", 8}, {u"Blob", 0},  {u"Memo", 0},  {u"WideMemo", 0}};
    for (const auto& [name, size] : sizes) {
        SCOPED_TRACE(text::U8(name));
        EXPECT_EQ(F(name).DataSize(), size);
        // Insert gives a record whose fields are null until written.
        EXPECT_TRUE(F(name).IsNull());
        EXPECT_TRUE(F(name).AsVariant().IsNull());
    }
}

TEST_F(FieldTest, EveryAccessorWorksOrRaisesTheAccessError) {
    // A value in every field, then every getter: the allowed ones answer, the others raise
    // "Cannot access field '%s' as type %s".
    const std::pair<const char16_t*, Variant> values[] = {
        {u"Str", Variant(u"1")},
        {u"Fixed", Variant(u"1")},
        {u"Guid", Variant(u"1")},
        {u"Wide", Variant(u"1")},
        {u"Small", Variant(1)},
        {u"Word", Variant(1)},
        {u"Int", Variant(1)},
        {u"Large", Variant(1)},
        {u"Bool", Variant(true)},
        {u"Float", Variant(1.0)},
        {u"Curr", Variant(1.0)},
        {u"Bcd", Variant(1)},
        {u"Date", Variant::FromDateTime(1)},
        {u"Time", Variant::FromDateTime(0.5)},
        {u"Stamp", Variant::FromDateTime(1.5)},
        {u"Bytes", Variant::FromBytes({1})},
        {u"VarBytes", Variant::FromBytes({1})},
        {u"Blob", Variant::FromBytes({'1'})},
        {u"Memo", Variant(u"1")},
        {u"WideMemo", Variant(u"1")},
    };
    // The order here is shared: a getter's number picks its name in typeNames and its position in
    // the masks below. A getter added or moved has to be changed in all three, and in the loop
    // bound of 8.
    enum Getter { kString, kInteger, kLargeInt, kFloat, kCurrency, kBoolean, kDateTime, kBytes };
    const char16_t* typeNames[] = {u"String",   u"Integer", u"LargeInt", u"Float",
                                   u"Currency", u"Boolean", u"DateTime", u"Bytes"};
    // Calls the chosen getter and drops the result, since this test looks just at whether an error
    // is raised. The default branch serves kBytes.
    auto get = [&](TField& f, int g) {
        switch (g) {
            case kString:
                f.AsString();
                break;
            case kInteger:
                f.AsInteger();
                break;
            case kLargeInt:
                f.AsLargeInt();
                break;
            case kFloat:
                f.AsFloat();
                break;
            case kCurrency:
                f.AsCurrency();
                break;
            case kBoolean:
                f.AsBoolean();
                break;
            case kDateTime:
                f.AsDateTime();
                break;
            default:
                f.AsBytes();
                break;
        }
    };
    // One digit per getter, in enum order, where 1 means permitted. For Bool, "10000100" permits
    // String and Boolean. The text fields permit everything except Bytes, which works because
    // their value "1" can be read as a number, a boolean and a date.
    const std::pair<const char16_t*, const char*> allowed[] = {
        {u"Str", "11111110"},   {u"Fixed", "11111110"},    {u"Guid", "11111110"},
        {u"Wide", "11111110"},  {u"Small", "11111000"},    {u"Word", "11111000"},
        {u"Int", "11111000"},   {u"Large", "11111000"},    {u"Bool", "10000100"},
        {u"Float", "11111000"}, {u"Curr", "11111000"},     {u"Bcd", "11111000"},
        {u"Date", "10010010"},  {u"Time", "10010010"},     {u"Stamp", "10010010"},
        {u"Bytes", "10000001"}, {u"VarBytes", "10000001"}, {u"Blob", "10000001"},
        {u"Memo", "10000001"},  {u"WideMemo", "10000001"}};
    // The fields are all filled before any getter runs, so the access rules are tested on real
    // values and not on nulls.
    for (const auto& [name, value] : values) {
        F(name).SetAsVariant(value);
        EXPECT_EQ(F(name).AsVariant().IsNull(), false);
    }
    for (const auto& [name, mask] : allowed) {
        for (int g = 0; g < 8; ++g) {
            SCOPED_TRACE(text::U8(name) + " getter " + std::to_string(g));
            const std::u16string error = ErrorOf([&] { get(F(name), g); });
            if (mask[g] == '1') {
                EXPECT_EQ(error, u"(no error)");
            } else {
                EXPECT_EQ(error, u"Cannot access field '" + std::u16string(name) + u"' as type " +
                                     typeNames[g]);
            }
        }
    }
}

TEST_F(FieldTest, BuffersHoldTheNativeForms) {
    // True is stored as a 16-bit value with every bit set.
    F(u"Bool").SetAsBoolean(true);
    EXPECT_EQ(Buffer(u"Bool"), (std::vector<uint8_t>{0xFF, 0xFF}));
    // The 0.75 is a time of day, which a date field drops before it stores the day number.
    F(u"Date").SetAsDateTime(EncodeDate(2000, 1, 1) + 0.75);
    int32_t day = 0;
    std::memcpy(&day, Buffer(u"Date").data(), 4);
    EXPECT_EQ(day, 730120);  // 36,526 + 693,594
    // Half a day is 12 hours, or 43,200,000 milliseconds since midnight.
    F(u"Time").SetAsDateTime(0.5);
    int32_t milliseconds = 0;
    std::memcpy(&milliseconds, Buffer(u"Time").data(), 4);
    EXPECT_EQ(milliseconds, 43200000);
    F(u"Stamp").SetAsDateTime(EncodeDate(2000, 1, 1) + 0.5);
    double stamp = 0;
    std::memcpy(&stamp, Buffer(u"Stamp").data(), 8);
    // A stamp is one double counting milliseconds: the day number times 86,400,000, plus the
    // milliseconds of the day.
    EXPECT_DOUBLE_EQ(stamp, 730120.0 * 86400000.0 + 43200000.0);
    // Narrow text takes one byte per character, and the rest of the 9-byte buffer is filled with
    // zeros.
    F(u"Str").SetAsString(u"\u00C4b");
    EXPECT_EQ(Buffer(u"Str"), (std::vector<uint8_t>{0xC4, 'b', 0, 0, 0, 0, 0, 0, 0}));
    // Wide text is stored low byte first, so U+0105 becomes 05 01.
    F(u"Wide").SetAsString(u"\u0105z");
    EXPECT_EQ(Buffer(u"Wide"), (std::vector<uint8_t>{0x05, 0x01, 'z', 0, 0, 0, 0, 0, 0, 0}));
    // The first two bytes hold the length, 2, low byte first; the data follows and the unused tail
    // is zero.
    F(u"VarBytes").SetAsBytes({7, 8});
    EXPECT_EQ(Buffer(u"VarBytes"), (std::vector<uint8_t>{2, 0, 7, 8, 0, 0, 0, 0}));
    F(u"Bcd").SetAsCurrency(-12345);  // -1.2345 -> -1.23 with 2 decimals
    const std::vector<uint8_t> bcd = Buffer(u"Bcd");
    // The first byte holds the precision of 32 digits; the second joins the sign bit 0x80 with the
    // 2 decimals. The digits are packed two to a byte and set to the right, so 32 digits fill 16
    // bytes and 1.23 ends in 01 23.
    EXPECT_EQ(bcd[0], 32);
    EXPECT_EQ(bcd[1], 0x80 | 2);
    EXPECT_EQ(bcd[2 + 14], 0x01);
    EXPECT_EQ(bcd[2 + 15], 0x23);
    F(u"Small").SetAsInteger(-2);
    EXPECT_EQ(Buffer(u"Small"), (std::vector<uint8_t>{0xFE, 0xFF}));
}

TEST_F(FieldTest, NumbersConvertThroughEveryAllowedAccessor) {
    // A leading blank does not stop the text from being read as a number.
    F(u"Int").SetAsString(u" 42");
    EXPECT_EQ(F(u"Int").AsInteger(), 42);
    EXPECT_EQ(F(u"Int").AsLargeInt(), 42);
    EXPECT_DOUBLE_EQ(F(u"Int").AsFloat(), 42.0);
    // Currency is an integer in units of 1/10,000, so 42 reads as 420000.
    EXPECT_EQ(F(u"Int").AsCurrency(), 420000);
    EXPECT_EQ(F(u"Int").AsString(), u"42");
    EXPECT_EQ(F(u"Int").AsVariant(), Variant(42));
    F(u"Int").SetAsFloat(2.5);  // half to even
    EXPECT_EQ(F(u"Int").AsInteger(), 2);
    F(u"Int").SetAsVariant(Variant(u"17"));
    EXPECT_EQ(F(u"Int").AsInteger(), 17);

    // 2 to the power of 40 does not fit in 32 bits, so a narrowing step anywhere on the way would
    // show.
    F(u"Large").SetAsLargeInt(int64_t(1) << 40);
    EXPECT_EQ(F(u"Large").AsString(), u"1099511627776");
    EXPECT_EQ(F(u"Large").AsVariant().VarType(), varInt64);

    F(u"Float").SetAsString(u"2.5");
    EXPECT_DOUBLE_EQ(F(u"Float").AsFloat(), 2.5);
    // The tie 2.5 goes to the even neighbour, 2, just as when a float is written to an integer
    // field.
    EXPECT_EQ(F(u"Float").AsInteger(), 2);
    EXPECT_EQ(F(u"Float").AsCurrency(), 25000);
    EXPECT_EQ(F(u"Float").AsString(), u"2.5");
    // The format shapes DisplayText; AsString was checked above without one.
    F(u"Float").SetDisplayFormat(u"#,0.00");
    F(u"Float").SetAsFloat(1234.5);
    EXPECT_EQ(F(u"Float").DisplayText(), u"1,234.50");

    F(u"Curr").SetAsCurrency(12345);
    EXPECT_DOUBLE_EQ(F(u"Curr").AsFloat(), 1.2345);
    EXPECT_EQ(F(u"Curr").AsCurrency(), 12345);

    // 1.2355 is rounded to the field's 2 decimals when stored, so currency reads back 12400, not
    // 12355.
    F(u"Bcd").SetAsCurrency(12355);
    EXPECT_EQ(F(u"Bcd").AsCurrency(), 12400);
    EXPECT_EQ(F(u"Bcd").AsString(), u"1.24");
    EXPECT_DOUBLE_EQ(F(u"Bcd").AsFloat(), 1.24);
    EXPECT_EQ(F(u"Bcd").AsVariant(), Variant::FromCurrency(12400));
    F(u"Bcd").SetAsString(u"7.5");
    EXPECT_EQ(F(u"Bcd").AsInteger(), 8);
    // Beyond the currency range the digits survive as text; AsCurrency refuses.
    F(u"Bcd").SetAsString(u"123456789012345678901234.567");
    // The fraction .567 is still rounded to .57, while the 24 digits before the point stay exact,
    // which a double could not manage.
    EXPECT_EQ(F(u"Bcd").AsString(), u"123456789012345678901234.57");
    EXPECT_THROW(F(u"Bcd").AsCurrency(), EConvertError);
    // Precision counts the digits on both sides of the point. With 4 digits and 2 decimals the
    // largest value is 99.99, so 100, written as 1000000 units, is refused.
    static_cast<TBCDField&>(F(u"Bcd")).SetPrecision(4);
    EXPECT_EQ(ErrorOf([&] { F(u"Bcd").SetAsCurrency(1000000); }),
              u"100 is not a valid value for field 'Bcd'. The allowed range is -99.99 to 99.99");
}

TEST_F(FieldTest, RangeAndConversionErrorsUseTheLayerTexts) {
    struct Case {
        std::function<void()> action;
        const char16_t* message;
    };
    // The commas and points matter here: "1,5" fails for Float because the fixture makes the point
    // the decimal separator. Range errors name the limits of the type, and conversion errors quote
    // the refused text.
    const Case cases[] = {
        {[&] { F(u"Small").SetAsInteger(40000); },
         u"40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
        {[&] { F(u"Word").SetAsInteger(-1); },
         u"-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535"},
        {[&] { F(u"Int").SetAsString(u"x1"); },
         u"'x1' is not a valid integer value for field 'Int'"},
        {[&] { F(u"Float").SetAsString(u"1,5"); },
         u"'1,5' is not a valid floating point value for field 'Float'"},
        {[&] { F(u"Bool").SetAsString(u"maybe"); },
         u"'maybe' is not a valid boolean value for field 'Bool'"},
        {[&] { F(u"Date").SetAsString(u"2000-13-01"); },
         u"'2000-13-01' is not a valid date and time value for field 'Date'"},
        {[&] { F(u"Int").AsBoolean(); }, u"Cannot access field 'Int' as type Boolean"},
        {[&] { F(u"Bool").AsInteger(); }, u"Cannot access field 'Bool' as type Integer"},
        {[&] { F(u"Date").AsBoolean(); }, u"Cannot access field 'Date' as type Boolean"},
        {[&] { F(u"Float").AsBytes(); }, u"Cannot access field 'Float' as type Bytes"},
        {[&] { F(u"Bytes").AsInteger(); }, u"Cannot access field 'Bytes' as type Integer"},
        {[&] { F(u"Memo").AsDateTime(); }, u"Cannot access field 'Memo' as type DateTime"},
        {[&] {
             // Storing the text succeeds; the error comes from reading it as an integer, and it
             // names the field.
             F(u"Str").SetAsString(u"abc");
             F(u"Str").AsInteger();
         },
         u"'abc' is not a valid integer value for field 'Str'"},
        {[&] { F(u"Int").SetAsVariant(Variant::FromBytes({1})); },
         u"Could not convert variant of type (Array Byte) into type (Int64)"},
    };
    // The expected message serves as the trace, which tells the failing case apart from its
    // neighbours.
    for (const Case& c : cases) {
        SCOPED_TRACE(text::U8(c.message));
        EXPECT_EQ(ErrorOf(c.action), c.message);
    }
    // Limits set on the field take the place of the type's own range, in the check and in the
    // message. The cast is needed to reach the setters of the integer class.
    auto& bounded = static_cast<TIntegerField&>(F(u"Int"));
    bounded.SetMinValue(1);
    bounded.SetMaxValue(10);
    EXPECT_EQ(ErrorOf([&] { F(u"Int").SetAsInteger(11); }),
              u"11 is not a valid value for field 'Int'. The allowed range is 1 to 10");
}

// A wide text ends at its first whole NUL unit wherever it falls, in the four-unit steps of
// the search or after them, with units of one zero byte (either one) before it.
TEST(WideStringFieldTest, TextOfEveryLengthReadsBackWhole) {
    // Lengths 0 to 11 put the end of the text at each position of a four-unit step, past two whole
    // steps and, at 11, at the full size of the field.
    constexpr int kSize = 11;
    TMemoryDataSet d(std::vector<MemoryColumn>{{u"W", TFieldType::ftWideString, kSize}});
    d.Open();
    d.Insert();
    TField& field = *d.FieldByName(u"W");
    // U+0100 and U+8000 have a zero low byte; U+0001, a and U+0080 have a zero high byte. A search
    // that looked at single bytes would stop too early at these. U+FFFF has no zero byte at all.
    const char16_t units[] = {u'\u0100', u'\u0001', u'a', u'\u8000', u'\u0080', u'\uFFFF'};
    for (int length = 0; length <= kSize; ++length) {
        SCOPED_TRACE(length);
        std::u16string text;
        for (int i = 0; i < length; ++i) {
            // The cycle of 6 does not line up with steps of 4, so a unit lands on different
            // positions within a step.
            text += units[i % 6];
        }
        field.SetAsString(text);
        EXPECT_EQ(field.AsString(), text);
    }
}

TEST_F(FieldTest, TextBooleanAndDateFields) {
    // U+0105 is not in 1252 and becomes "?"; the text is cut to the field's 8 bytes.
    F(u"Str").SetAsString(u"Gr\u00FC\u00DFe \u20AC\u0105XY");
    // The euro sign is in the code page and takes one byte, so the question mark is the eighth and
    // last byte, and XY is lost.
    EXPECT_EQ(F(u"Str").AsString(), u"Gr\u00FC\u00DFe \u20AC?");
    F(u"Str").SetAsString(u"x\u0105");
    EXPECT_EQ(F(u"Str").AsString(), u"x?");
    F(u"Str").SetAsString(u"Yes");
    // A text field can be read as a boolean from Yes, but writing false stores the short form F.
    EXPECT_TRUE(F(u"Str").AsBoolean());
    F(u"Str").SetAsBoolean(false);
    EXPECT_EQ(F(u"Str").AsString(), u"F");
    F(u"Str").SetAsFloat(0.25);
    EXPECT_DOUBLE_EQ(F(u"Str").AsFloat(), 0.25);
    // Five units are given to a field of 4, and the last one is cut.
    F(u"Wide").SetAsString(u"\u0105\u0107\u0119\u0142\u0144");
    EXPECT_EQ(F(u"Wide").AsString(), u"\u0105\u0107\u0119\u0142");
    EXPECT_EQ(F(u"Wide").AsVariant(), Variant(u"\u0105\u0107\u0119\u0142"));
    // Only a whole NUL unit ends a wide text: a unit with one zero byte belongs to it.
    F(u"Wide").SetAsString(u"\u0100\u0001");
    EXPECT_EQ(F(u"Wide").AsString(), u"\u0100\u0001");
    F(u"Wide").SetAsString(u"");
    EXPECT_EQ(F(u"Wide").AsString(), u"");

    F(u"Bool").SetAsString(u"t");
    EXPECT_TRUE(F(u"Bool").AsBoolean());
    EXPECT_EQ(F(u"Bool").AsString(), u"True");
    // The start of a word is enough: FA is taken as False.
    F(u"Bool").SetAsString(u"FA");
    EXPECT_EQ(F(u"Bool").AsVariant(), Variant(false));
    // The first part stands for true and the second for false. Input is matched without regard to
    // case, and the text comes back as spelled here.
    static_cast<TBooleanField&>(F(u"Bool")).SetDisplayValues(u"Ja;Nein");
    F(u"Bool").SetAsString(u"ja");
    EXPECT_EQ(F(u"Bool").AsString(), u"Ja");
    // Empty text clears a boolean field instead of raising a conversion error.
    F(u"Bool").SetAsString(u"");
    EXPECT_TRUE(F(u"Bool").IsNull());

    // The same moment goes to three fields: the stamp keeps day and time, the date field keeps the
    // day and the time field keeps the fraction.
    const double moment = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0);
    F(u"Stamp").SetAsDateTime(moment);
    F(u"Date").SetAsDateTime(moment);
    F(u"Time").SetAsDateTime(moment);
    EXPECT_DOUBLE_EQ(F(u"Stamp").AsDateTime(), moment);
    EXPECT_DOUBLE_EQ(F(u"Date").AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(F(u"Time").AsDateTime(), EncodeTime(13, 45, 30, 0));
    EXPECT_EQ(F(u"Date").AsString(), u"2024-02-29");
    EXPECT_EQ(F(u"Time").AsString(), u"13:45:30");
    EXPECT_EQ(F(u"Stamp").AsString(), u"2024-02-29 13:45:30");
    EXPECT_EQ(F(u"Stamp").AsVariant(), Variant::FromDateTime(moment));
    F(u"Date").SetAsString(u"1999-12-31");
    EXPECT_DOUBLE_EQ(F(u"Date").AsDateTime(), EncodeDate(1999, 12, 31));
    // The slash stands for the date separator, which the fixture sets to a hyphen, hence 31-12.
    F(u"Date").SetDisplayFormat(u"dd/mm");
    EXPECT_EQ(F(u"Date").DisplayText(), u"31-12");
    EXPECT_EQ(ErrorOf([&] { F(u"Stamp").SetAsDateTime(1e300); }),
              u"'1E300' is not a valid date and time value for field 'Stamp'");
    // The stored day number is the value plus 693,594 and starts at 1. This value gives 0 and is
    // refused; the next one gives 1.
    EXPECT_THROW(F(u"Date").SetAsDateTime(-693594.0), EConvertError);  // 0000-12-31
    F(u"Date").SetAsDateTime(-693593.0);                               // 0001-01-01, the first day
    EXPECT_EQ(F(u"Date").AsString(), u"0001-01-01");
    // Before 1899-12-30 the fraction is still the time of day.
    F(u"Stamp").SetAsDateTime(-1.25);
    EXPECT_DOUBLE_EQ(F(u"Stamp").AsDateTime(), -1.25);
}

TEST_F(FieldTest, BinaryAndBlobFields) {
    // A fixed-length field fills missing bytes with zeros, whereas VarBytes keeps its length and
    // cuts at 6.
    F(u"Bytes").SetAsBytes({1, 2});
    EXPECT_EQ(F(u"Bytes").AsBytes(), (std::vector<uint8_t>{1, 2, 0, 0}));
    F(u"VarBytes").SetAsBytes({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(F(u"VarBytes").AsBytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(F(u"VarBytes").AsVariant(), Variant::FromBytes({1, 2, 3, 4, 5, 6}));
    // A stored length beyond the field's size (a damaged buffer) is cut, never read past.
    const std::byte damaged[8] = {std::byte{0xFF}, std::byte{0xFF}, std::byte{1}};
    // SetData writes the raw buffer, including the length prefix, which here claims 65,535 bytes.
    // The read limits it to 6.
    F(u"VarBytes").SetData(damaged);
    EXPECT_EQ(F(u"VarBytes").AsBytes().size(), 6u);
    F(u"VarBytes").SetAsString(u"AB");
    EXPECT_EQ(F(u"VarBytes").AsBytes(), (std::vector<uint8_t>{'A', 'B'}));

    // The zero at the start shows that a BLOB is held by length and does not end at a NUL.
    F(u"Blob").SetAsBytes({0, 1, 2, 255});
    EXPECT_FALSE(F(u"Blob").IsNull());
    EXPECT_EQ(F(u"Blob").AsBytes(), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(F(u"Blob").AsVariant(), Variant::FromBytes({0, 1, 2, 255}));
    F(u"Memo").SetAsString(u"Gr\u00FC\u00DFe");
    // A memo holds one byte per character, a wide memo two, low byte first and with no terminator.
    EXPECT_EQ(F(u"Memo").AsBytes(), (std::vector<uint8_t>{'G', 'r', 0xFC, 0xDF, 'e'}));
    EXPECT_EQ(F(u"Memo").AsVariant(), Variant(u"Gr\u00FC\u00DFe"));
    F(u"WideMemo").SetAsString(u"\u0105");
    EXPECT_EQ(F(u"WideMemo").AsBytes(), (std::vector<uint8_t>{0x05, 0x01}));
    EXPECT_EQ(F(u"WideMemo").AsString(), u"\u0105");
    F(u"Memo").Clear();
    EXPECT_TRUE(F(u"Memo").IsNull());
    EXPECT_EQ(F(u"Memo").AsString(), u"");

    D->FieldByName(u"Str")->SetAsString(u"row");
    D->Post();  // BLOBs are stored with the record and read back after it
    EXPECT_EQ(F(u"Blob").AsBytes(), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(F(u"WideMemo").AsString(), u"\u0105");
    EXPECT_TRUE(F(u"Memo").IsNull());
    // Post has ended the insert, and in browse state a write to a BLOB raises an error.
    EXPECT_THROW(F(u"Blob").SetAsBytes({1}), EDatabaseError);  // browse state
}

TEST_F(FieldTest, NullValuesReadAsZeroAndClearThroughVariants) {
    F(u"Int").SetAsInteger(5);
    // Writing a null variant works like Clear. The getters then give zero or empty text, so IsNull
    // is needed to tell a null from a stored 0.
    F(u"Int").SetAsVariant(Variant::Null());
    EXPECT_TRUE(F(u"Int").IsNull());
    EXPECT_EQ(F(u"Int").AsInteger(), 0);
    EXPECT_EQ(F(u"Int").AsString(), u"");
    EXPECT_EQ(F(u"Int").DisplayText(), u"");
    F(u"Float").SetAsFloat(1);
    F(u"Float").Clear();
    EXPECT_DOUBLE_EQ(F(u"Float").AsFloat(), 0.0);
    EXPECT_TRUE(F(u"Str").AsVariant().IsNull());
}

TEST_F(FieldTest, ValidateAndChangeEvents) {
    std::vector<std::string> seen;
    // While this handler runs, the field reads as the new value, although that is not stored yet.
    // Throwing here stops the write.
    F(u"Int").OnValidate = [&](TField& field) {
        seen.push_back("validate " + std::to_string(field.AsInteger()));
        if (field.AsInteger() < 0) {
            throw EDatabaseError("negative");
        }
    };
    F(u"Int").OnChange = [&](TField& field) {
        seen.push_back("change " + std::to_string(field.AsInteger()));
    };
    F(u"Int").SetAsInteger(3);
    EXPECT_THROW(F(u"Int").SetAsInteger(-1), EDatabaseError);
    EXPECT_EQ(F(u"Int").AsInteger(), 3);  // refused values are not stored
    // The order is validate, store, change. For -1 the handler throws, so no change event follows
    // and the field keeps 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"validate 3", "change 3", "validate -1"}));
    // The flag is true for DisplayText and false for Text, which gives "#3" and "3". The handler
    // can use AsString because that call does not come back through OnGetText; DisplayText or Text
    // in its place would call the handler again.
    F(u"Int").OnGetText = [](TField& field, std::u16string& text, bool displayText) {
        text = (displayText ? u"#" : u"") + field.AsString();
    };
    EXPECT_EQ(F(u"Int").DisplayText(), u"#3");
    EXPECT_EQ(F(u"Int").Text(), u"3");
}

}  // namespace
}  // namespace platform
