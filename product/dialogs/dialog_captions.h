#pragma once
// The captions and button texts of the programs' message dialogs in the product's language.
//
// The dialog layer (platform/ui/dialogs.h) shows nine texts of its own: the captions Warning,
// Error, Information and Confirm and the buttons Yes, No, OK, Cancel and Close. The tray and the
// migrator replace them at start-up with the product's resource strings, so that a dialog speaks
// the language the localizer has applied. Uses product/strings and platform/ui.

#include "platform/ui/dialogs.h"

namespace qvn {

// The nine texts from the product's resource strings as they stand now (the localizer's
// translation where one was applied), each shaped as the dialogs show it:
// - Error: RSError ("Error: %S") without its ":" and "%S", trimmed of blanks ("Error");
// - Yes, No: RSYes, RSNo behind an "&" ("&Yes", "&No");
// - OK, Cancel: RSBtnOK, RSBtnCancel without their "&" ("OK", "Cancel");
// - Warning, Information, Confirm, Close: RSWarning, RSInfo, RSConfirm, RSBtnClose as they are.
platform::ui::TDialogTexts ProductDialogTexts();

// Loads `ProductDialogTexts` and makes them the texts every dialog shows from now on.
void LoadDialogCaptions();

}  // namespace qvn
