/*
 * Fetches the product's current strings, reshapes them and installs them in the dialog layer, so a
 * later change of language reaches the dialogs only when this is run again.
 */
#include "product/dialogs/dialog_captions.h"

#include <string>
#include <string_view>

#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

std::u16string RemoveAll(std::u16string text, std::u16string_view what) {
    // `what` must not be empty: it would match at the same place forever.
    for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
    return text;
}

std::u16string TrimBlanks(const std::u16string& text) {
    // Only u' ' counts as a blank; a text of blanks alone gives an empty result.
    size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

platform::ui::TDialogTexts ProductDialogTexts() {
    platform::ui::TDialogTexts texts;
    texts.Warning = LoadResString(RSWarning);
    // "Error: %S" loses the colon, then the marker, which leaves "Error "; trimming comes last to
    // drop that blank.
    texts.Error = TrimBlanks(RemoveAll(RemoveAll(LoadResString(RSError), u":"), u"%S"));
    texts.Information = LoadResString(RSInfo);
    texts.Confirm = LoadResString(RSConfirm);
    texts.Yes = u"&" + LoadResString(RSYes);
    texts.No = u"&" + LoadResString(RSNo);
    texts.OK = RemoveAll(LoadResString(RSBtnOK), u"&");
    texts.Cancel = RemoveAll(LoadResString(RSBtnCancel), u"&");
    texts.Close = LoadResString(RSBtnClose);
    return texts;
}

void LoadDialogCaptions() { platform::ui::SetDialogTexts(ProductDialogTexts()); }

}  // namespace qvn
