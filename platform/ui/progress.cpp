/*
 * Draws a stage text and a percentage on a console, as one line redrawn in place on a terminal or
 * as separate lines elsewhere. Setters only store values; `Refresh` compares them with what was
 * last shown and writes only when something relevant has changed.
 */
#include "platform/ui/progress.h"

#include <cmath>

#include "platform/text/unicode.h"
#include "platform/ui/console.h"

namespace platform::ui {

TProgressDisplay::TProgressDisplay() : TProgressDisplay(CurrentConsole()) {}

// Keeps a reference, so the console must outlive the display: the destructor may still write to
// it.
TProgressDisplay::TProgressDisplay(TConsole& console) : FConsole(console) {}

TProgressDisplay::~TProgressDisplay() {
    // Leaves the terminal on a fresh line; never throws.
    if (FLineDrawn) {
        FConsole.Write("\n");
    }
}

void TProgressDisplay::SetPosition(double position) {
    if (!(position > 0)) {  // also NaN
        FPosition = 0;
    } else if (position >= 100) {
        FPosition = 100;
    } else {
        FPosition = static_cast<int>(std::lround(position));
    }
}

void TProgressDisplay::Show() {
    FVisible = true;
    Refresh();
}

void TProgressDisplay::Hide() {
    FVisible = false;
    if (FLineDrawn) {
        // Returns to the first column and erases to the end of the line.
        FConsole.Write("\r\x1b[K");
        FLineDrawn = false;
    }
    FShownPosition = -1;
}

void TProgressDisplay::Refresh() {
    if (!FVisible) {
        return;
    }
    if (FConsole.IsTerminalOutput()) {
        if (FLineDrawn && FText == FShownText && FPosition == FShownPosition) {
            return;
        }
        // Integer division rounds down: 50 fills 15 of 30 cells and 99 fills 29, so the bar is
        // full only at 100.
        int filled = FPosition * kBarWidth / 100;
        std::string line = "\r" + text::U8(FText);
        if (!FText.empty()) {
            line += ' ';
        }
        line += '[';
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(kBarWidth - filled), '.');
        // The erase at the end removes what is left of a longer line drawn before.
        line += "] " + std::to_string(FPosition) + "%\x1b[K";
        FConsole.Write(line);
        FLineDrawn = true;
    } else {
        // Off a terminal a new position alone writes nothing; only a changed stage text does.
        if (FText.empty() || FText == FShownText) {
            return;
        }
        FConsole.Write(text::U8(FText) + " (" + std::to_string(FPosition) + "%)\n");
    }
    FShownText = FText;
    FShownPosition = FPosition;
}

}  // namespace platform::ui
