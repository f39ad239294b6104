#pragma once
// The progress display that stands in for a program's splash window: a stage text and a
// position from 0 to 100.
//
// On a terminal the display is one line redrawn in place: the stage text, a bar and the
// percentage. Elsewhere (a log, a pipe) it writes one line per stage text with its percentage,
// so that a log shows each stage once. Nothing is written while the display is hidden, and a
// change shows only at the next `Refresh` (or `Show`), as a window repaints.
//
// Uses console.h (the console current when the display is made). Main thread only.

#include <string>
#include <string_view>

namespace platform::ui {

class TConsole;

class TProgressDisplay {
public:
    TProgressDisplay();
    explicit TProgressDisplay(TConsole& console);
    ~TProgressDisplay();

    TProgressDisplay(const TProgressDisplay&) = delete;
    TProgressDisplay& operator=(const TProgressDisplay&) = delete;

    const std::u16string& Text() const { return FText; }
    void SetText(std::u16string_view text) { FText = text; }
    // The position, held within 0..100 (a fraction is rounded to the nearest whole number).
    int Position() const { return FPosition; }
    void SetPosition(double position);

    bool Visible() const { return FVisible; }
    void Show();
    // Takes the display off the screen (a terminal line is cleared).
    void Hide();
    void SetVisible(bool visible) { visible ? Show() : Hide(); }

    // Brings the screen up to date with the text and position.
    void Refresh();

    // The width of the terminal bar in characters.
    static constexpr int kBarWidth = 30;

private:
    TConsole& FConsole;
    std::u16string FText;
    int FPosition = 0;
    bool FVisible = false;
    // What the screen shows: the terminal line drawn, or the last stage text written as a line.
    bool FLineDrawn = false;
    std::u16string FShownText;
    int FShownPosition = -1;
};

}  // namespace platform::ui
