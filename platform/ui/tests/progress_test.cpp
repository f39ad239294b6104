/*
 * Runs a progress display against a recording console and compares the exact characters written,
 * first as plain lines, then as one redrawn terminal line. The fake's TerminalOutput flag picks
 * the form. Each display lives in an inner block, so whatever its destructor writes is in the
 * record before the comparison.
 */
#include "platform/ui/progress.h"

#include <gtest/gtest.h>

#include "platform/ui/tests/fake_console.h"

namespace platform::ui {
namespace {

using testing::FakeConsole;

TEST(ProgressDisplayTest, WritesOneLinePerStageTextOutsideATerminal) {
    FakeConsole console;
    {
        TProgressDisplay progress(console);
        progress.SetText(u"Upgrading tables");
        progress.Refresh();  // hidden: nothing
        progress.Show();
        // Positions 0, 33, 66 and 99 add no line, as the stage text stays the same.
        for (int i = 0; i <= 99; i += 33) {
            progress.SetPosition(i);
            progress.Refresh();
        }
        progress.SetText(u"Migrating");
        // Above the range, 150 shows as 100%.
        progress.SetPosition(150);
        progress.Refresh();
        progress.Hide();
        progress.Show();  // the same stage is not written again
    }
    EXPECT_EQ(console.Output, "Upgrading tables (0%)\nMigrating (100%)\n");
}

TEST(ProgressDisplayTest, RedrawsOneTerminalLine) {
    FakeConsole console;
    console.TerminalOutput = true;
    {
        TProgressDisplay progress(console);
        progress.SetText(u"Stage");
        // 50.4 shows as 50% and fills 15 of the 30 cells.
        progress.SetPosition(50.4);
        progress.Show();
        progress.Refresh();  // unchanged: not drawn again
        // Below the range, -3 shows as 0%.
        progress.SetPosition(-3);
        progress.Refresh();
        progress.Hide();
        progress.Hide();
    }
    std::string half = "\rStage [" + std::string(15, '#') + std::string(15, '.') + "] 50%\x1b[K";
    std::string none = "\rStage [" + std::string(30, '.') + "] 0%\x1b[K";
    EXPECT_EQ(console.Output, half + none + "\r\x1b[K");
}

TEST(ProgressDisplayTest, EndsADrawnLineWhenDestroyed) {
    FakeConsole console;
    console.TerminalOutput = true;
    {
        TProgressDisplay progress(console);
        progress.SetPosition(100);
        // Still shown here, so the destructor has to end the line with a newline.
        progress.Show();
    }
    EXPECT_EQ(console.Output, "\r[" + std::string(30, '#') + "] 100%\x1b[K\n");
}

}  // namespace
}  // namespace platform::ui
