#pragma once
// The migrator's splash: the language start-up and the progress shown while tables are
// upgraded and migrated.
//
// The desktop program showed a small window with a stage label and a bar; here the stage text
// and the position go to standard error through platform/ui's progress display (a redrawn bar
// on a terminal, a line per stage text with its percentage otherwise). Creation reads the
// installation key (ProgPath, Language), starts the localizer on the language file and puts the
// product's dialog captions in place. One instance per program, on the main thread; it owns its
// localizer and display.

#include <string>
#include <string_view>

#include "platform/ini/localizer.h"
#include "platform/ui/progress.h"

namespace qvn {

class TfrmSplash {
public:
    TfrmSplash();
    TfrmSplash(const TfrmSplash&) = delete;
    TfrmSplash& operator=(const TfrmSplash&) = delete;

    const std::u16string& Caption() const { return FCaption; }
    // The language named by the installation key; empty when it could not be read.
    const std::u16string& Language() const { return FLanguage; }
    // True unless the language is "english" in any letter case: every stage then takes its
    // product resource string (translated by the localizer) instead of its built-in literal.
    bool NotEnglish() const { return FNotEnglish; }
    platform::TLocalizer& Localizer() { return FLocalizer; }

    // The stage text and bar (lblUpgrade and ProgressBar of the window).
    platform::ui::TProgressDisplay& Progress() { return FProgress; }

    // The new database's progress event: the bar follows `percentDone`; never cancels.
    void DatabaseProgress(int percentDone, bool& continueWork);

private:
    void FormCreate();

    std::u16string FCaption;
    std::u16string FLanguage;
    bool FNotEnglish = true;
    platform::TLocalizer FLocalizer;
    platform::ui::TProgressDisplay FProgress;
};

// The stage text "Initializing: Verifying table version and upgrading: <name>..." and the bar at
// `position`, shown at once.
void ShowUpgradeProgress(TfrmSplash& splash, std::u16string_view tableName, int position);

}  // namespace qvn
