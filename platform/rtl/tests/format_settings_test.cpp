/*
 * Checks the process-wide format settings: a change replaces the whole record, snapshots taken
 * earlier keep their old values, and readers in other threads see one complete record or the
 * other. The fixture copies the current settings before a test and puts them back after it, so the
 * tests do not affect one another.
 */
#include "platform/rtl/format_settings.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locale/locale_table.h"
#include "platform/rtl/float_text.h"

namespace platform {
namespace {

// Restores the settings the test found.
class FormatSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { FSaved = CurrentFormatSettings(); }
    void TearDown() override { SetCurrentFormatSettings(FSaved); }
    TFormatSettings FSaved;
};

TEST_F(FormatSettingsTest, StartFromTheDefaultLocaleAndChangeWhole) {
    ResetCurrentFormatSettings();
    EXPECT_EQ(CurrentFormatSettings(), locale::GetLocaleFormatSettings(locale::kLocaleUserDefault));
    SetCurrentFormatSettings(locale::GetLocaleFormatSettings(1031));
    EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, u',');
    EXPECT_EQ(CurrentFormatSettings().ThousandSeparator, u'.');
    EXPECT_EQ(FloatToStr(0.1 + 0.2), u"0,3");  // the readers of the current settings follow
}

TEST_F(FormatSettingsTest, SnapshotsSurviveAChange) {
    SetCurrentFormatSettings(TFormatSettings());
    // The snapshot keeps pointing at the record of that moment, so it still shows the dot after
    // the switch.
    const auto before = CurrentFormatSettingsSnapshot();
    TFormatSettings german = locale::GetLocaleFormatSettings(1031);
    SetCurrentFormatSettings(german);
    EXPECT_EQ(before->DecimalSeparator, u'.');
    EXPECT_EQ(CurrentFormatSettingsSnapshot()->DecimalSeparator, u',');
}

TEST_F(FormatSettingsTest, ReadersNeverSeeAHalfWrittenRecord) {
    // Only these two records are installed while the readers run, so a copy equal to neither, say
    // with the decimal separator of one and the thousand separator of the other, was torn.
    const TFormatSettings english;
    const TFormatSettings german = locale::GetLocaleFormatSettings(1031);
    SetCurrentFormatSettings(english);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const TFormatSettings seen = CurrentFormatSettings();
                if (!(seen == english) && !(seen == german)) {
                    ++torn;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        SetCurrentFormatSettings(i % 2 == 0 ? german : english);
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace platform
