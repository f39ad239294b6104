/*
 * Prepares the language of the run from two registry values and passes progress to the display.
 * The constructor does all the start-up work through FormCreate, which handles a
 * platform::Exception from either of its stages, so such a failure still yields a usable object.
 * Afterwards the object serves as the shared holder of the display that both progress routines
 * write to.
 */
#include "apps/migrator/splash.h"

#include "platform/ini/registry.h"
#include "platform/ui/dialogs.h"
#include "product/dialogs/dialog_captions.h"
#include "product/strings/app_data.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"
#include "product/strings/string_markers.h"

namespace qvn {

TfrmSplash::TfrmSplash() {
    FormCreate();
}

void TfrmSplash::FormCreate() {
    FCaption = u"Quorvane";
    std::u16string progPath;
    try {
        platform::TRegistry registry;
        registry.SetRootKey(platform::TRootKey::HKEY_LOCAL_MACHINE);
        if (!registry.OpenKeyReadOnly(InstallationRegKey)) {
            throw platform::Exception(u"installation key missing");
        }
        progPath = registry.ReadString(kProgPathValue);
        FLanguage = registry.ReadString(kLanguageValue);
        registry.CloseKey();
    } catch (const platform::Exception&) {
        // A missing key only informs: the run goes on with the resource strings' own texts.
        progPath.clear();
        // ProgPath may already have been read when Language fails, so both are emptied and no
        // half-filled pair reaches the localizer.
        FLanguage.clear();
        platform::ui::MessageDlg(LoadResString(RSACCLANGSETTINGS),
                                 platform::ui::TMsgDlgType::mtInformation,
                                 {platform::ui::TMsgDlgBtn::mbOK});
    }
    try {
        std::u16string lower = FLanguage;
        // Lowers A to Z alone, which is enough to compare with "english": "ENGLISH" matches, while
        // an empty language does not and so counts as not English.
        for (char16_t& c : lower) {
            if (c >= u'A' && c <= u'Z') {
                c = char16_t(c - u'A' + u'a');
            }
        }
        FNotEnglish = lower != u"english";
        // The flag above is set before the calls that can throw. If starting the localizer throws,
        // the captions are not loaded either.
        StartLocalizer(FLocalizer, progPath, FLanguage);
        LoadDialogCaptions();
    } catch (const platform::Exception&) {
        // A language file that cannot be applied leaves the built-in texts; nothing to show.
    }
}

void TfrmSplash::DatabaseProgress(int percentDone, bool& continueWork) {
    FProgress.SetPosition(percentDone);
    FProgress.Refresh();
    continueWork = true;
}

void ShowUpgradeProgress(TfrmSplash& splash, std::u16string_view tableName, int position) {
    platform::ui::TProgressDisplay& progress = splash.Progress();
    progress.SetText(SubstituteMarkers(LoadResString(RSUpgradeData), {{u"%S", tableName}}));
    progress.SetPosition(position);
    progress.Refresh();
}

}  // namespace qvn
