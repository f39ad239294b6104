// The fuel log: the statements that move fuel between rows and tanks.

#include "apps/migrator/fuel_log.h"

#include <gtest/gtest.h>

#include "platform/rtl/format_settings.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

std::string U8(const std::u16string& s) { return platform::text::Utf16ToUtf8(s); }

TEST(FuelLogTest, TankLevelStaysBetweenEmptyAndFull) {
    struct Case {
        double Delta, Level, Capacity;
        const char* Statement;
    } cases[] = {
        {5, 10, 100, "update fueltank set clevel=(clevel+5.0000) where tankid=3"},
        {-2.5, 10, 100, "update fueltank set clevel=(clevel-2.5000) where tankid=3"},
        {-10, 10, 100, "update fueltank set clevel=(clevel-10.0000) where tankid=3"},
        {90, 10, 100, "update fueltank set clevel=(clevel+90.0000) where tankid=3"},
        {1234.5, 0, 5000, "update fueltank set clevel=(clevel+1234.5000) where tankid=3"},
        {95, 10, 100, "Update fueltank set clevel=capacity where tankid=3"},
        {-11, 10, 100, "Update fueltank set clevel=0 where tankid=3"},
    };
    platform::TFormatSettings german = platform::CurrentFormatSettings();
    german.DecimalSeparator = u',';
    german.ThousandSeparator = u'.';
    platform::SetCurrentFormatSettings(german);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        EXPECT_EQ(U8(TankLevelStatement(3, c.Delta, c.Level, c.Capacity)), c.Statement);
    }
    platform::ResetCurrentFormatSettings();
}

TEST(FuelLogTest, DatesAndReadingsEnterSqlInFixedForms) {
    EXPECT_EQ(U8(SqlDate(platform::EncodeDate(2023, 11, 5))), "'2023-11-05'");
    EXPECT_EQ(U8(SqlMeter(120345.678)), "120345.68");
    EXPECT_EQ(U8(SqlMeter(-0.5)), "-0.50");
}

}  // namespace
}  // namespace qvn
