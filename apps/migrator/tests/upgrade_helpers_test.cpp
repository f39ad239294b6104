// The text forms in which values enter SQL, rounding, day spans and usage rates.

#include "apps/migrator/upgrade_helpers.h"

#include <gtest/gtest.h>

#include "apps/migrator/program_arguments.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

// Lets the checks compare with plain narrow literals and lets a failed one print readable text.
std::string U8(const std::u16string& s) {
    return platform::text::Utf16ToUtf8(s);
}

// German settings made current for the test, the default ones restored afterwards.
class GermanSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // 1031 is the Windows locale number of German (Germany). Decimal comma and thousand point
        // are the opposite of what SQL text needs, so any formatting that follows the current
        // settings shows up.
        platform::TFormatSettings german = platform::locale::GetLocaleFormatSettings(1031);
        german.DateSeparator = u'.';
        platform::SetCurrentFormatSettings(german);
    }
    void TearDown() override { platform::ResetCurrentFormatSettings(); }
};

TEST_F(GermanSettings, NumbersAndDatesKeepFixedFormsAndLeaveTheSettingsAlone) {
    // The mask asks for thousand separators, yet none may appear: a German rendering would be
    // 1.234,50.
    EXPECT_EQ(U8(FormatFloatForSql(u"#,0.00;-#,0.00", 1234.5)), "1234.50");
    EXPECT_EQ(U8(FormatFloatForSql(u"#,0.00;-#,0.00", -1234567.891)), "-1234567.89");
    EXPECT_EQ(U8(FormatFloatForSql(u"#,0.0000;-#,0.0000", 5)), "5.0000");
    EXPECT_EQ(U8(FormatDateForSql(u"YYYY-MM-DD", platform::EncodeDate(2024, 3, 7))), "2024-03-07");
    // A slash in such a mask usually stands for the current date separator, here a point, so this
    // catches 03.07.2024.
    EXPECT_EQ(U8(FormatDateForSql(u"mm/dd/yyyy", platform::EncodeDate(2024, 3, 7))), "03/07/2024");
    const platform::TFormatSettings now = platform::CurrentFormatSettings();
    EXPECT_EQ(now.DecimalSeparator, u',');
    EXPECT_EQ(now.ThousandSeparator, u'.');
    EXPECT_EQ(now.DateSeparator, u'.');
}

TEST(UpgradeHelpersTest, QuotesTextsAndWritesDates) {
    EXPECT_EQ(U8(QuotedSqlText(u"O'Brien's")), "'O''Brien''s'");
    EXPECT_EQ(U8(QuotedSqlText(u"")), "''");
    // The input's own quote is doubled, which gives three quotes in a row at the start: the
    // opening one and the pair.
    EXPECT_EQ(U8(QuotedSqlText(u"'); drop table fuel; --")), "'''); drop table fuel; --'");
    EXPECT_EQ(U8(DateToYmdText(0)), "1899-12-30");
    // The half day is dropped, and month and day get no leading zero.
    EXPECT_EQ(U8(DateToYmdText(platform::EncodeDate(2024, 3, 7) + 0.5)), "2024-3-7");
}

TEST(UpgradeHelpersTest, RoundsAndMeasuresDays) {
    // 2.675 and 1.005 are stored slightly below their written value, so scaling by 100 gives about
    // 267.49999999999994 and 100.49999999999999. Plain rounding would end at 2.67 and 1.0.
    EXPECT_DOUBLE_EQ(RoundToDecimals(2, 2.675), 2.68);
    EXPECT_DOUBLE_EQ(RoundToDecimals(2, 1.005), 1.01);
    EXPECT_DOUBLE_EQ(RoundToDecimals(0, 2.5), 3);  // the nudge lifts a tie away from zero
    EXPECT_DOUBLE_EQ(RoundToDecimals(1, -1.25), -1.3);
    EXPECT_DOUBLE_EQ(RoundToDecimals(0, 2.4999), 2);
    EXPECT_EQ(RoundToDecimals(5000, 1.0), 0);  // the factor overflows
    const platform::TDateTime noon = platform::EncodeDate(2024, 1, 1) + 0.5;
    EXPECT_DOUBLE_EQ(ElapsedDays(noon, noon + 0.75), 0.75);
    // An end before the start counts as 0, not as a negative span.
    EXPECT_EQ(ElapsedDays(noon + 1, noon), 0);
}

TEST(UpgradeHelpersTest, UsageRateFollowsTheMeterAndTheSecondArgument) {
    struct Case {
        const char* Second;
        bool ByHours;
        double Units, Volume, Rate;
    } cases[] = {
        {"True", false, 500, 40, 8},   {"", false, 500, 40, 12.5}, {"true", false, 500, 40, 12.5},
        {"True", true, 500, 40, 0.08}, {"", true, 500, 40, 0.08},  {"True", false, 500, 0, 0},
        {"", false, 0, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Second) + (c.ByHours ? " hours" : " units"));
        SetProgramArguments({"QVNMigrator", "/data", c.Second});
        EXPECT_DOUBLE_EQ(ComputeUsageRate(c.ByHours, c.Units, c.Volume), c.Rate);
    }
    // The arguments are shared by the whole process, so they are cleared for the tests that
    // follow.
    SetProgramArguments({});
}

}  // namespace
}  // namespace qvn
