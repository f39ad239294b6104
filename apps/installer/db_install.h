#pragma once
// The install procedure of QVNDBInstall: given an installation's root folder and the logins, it
// creates, where missing, the database "QVN" in root/DATA, the user "KRD" with the role
// "Administrators" and the Administrator's new password, the database "QVNTemp" in
// root/QVN_DATA_TEMP and the store "SERVER_STORE" in root/TEMP, and grants "Administrators" all
// privileges on both databases. Every statement goes through a `TInstallRunner`; the existence
// tests are SELECTs on the configuration's system tables.
//
// Values pasted into SQL (paths, passwords, names in tests) go through `SqlString` only. The
// passwords never reach the progress display or a message.
//
// Main thread only; the procedure keeps no state between runs.

#include <string>
#include <string_view>
#include <vector>

#include "apps/installer/install_runner.h"

namespace platform::ui {
class TProgressDisplay;
}

namespace qvn {

// The users and roles the procedure works with.
inline constexpr std::u16string_view kKRDUser = u"KRD";
inline constexpr std::u16string_view kAdministratorUser = u"Administrator";
inline constexpr std::u16string_view kAdministratorsRole = u"Administrators";

// The built-in defaults of the two password settings (app_data.h).
inline constexpr std::u16string_view kDefaultKRDPassword = u"tovrask";
inline constexpr std::u16string_view kDefaultAdministratorPassword = u"Kesprul";

// True when `version` (the second argument) is a whole number of 12 or more, compared signed
// ("-12" is false); false when it is empty. Raises EConvertError "'<text>' is not a valid
// integer value" for any other text (the platform's integer conversion).
bool IsVersion12OrLater(std::u16string_view version);

// A value as an SQL string literal: single quotes around it, every quote inside doubled.
std::u16string SqlString(std::u16string_view value);

// The root folder as the procedure uses it: a relative path made absolute against the current
// folder, trailing "/" dropped ("/" itself stays). Empty stays empty.
std::u16string InstallRoot(std::u16string_view argument);
// root + "/" + folder ("CONFIG", "DATA", "QVN_DATA_TEMP", "TEMP").
std::u16string InstallFolder(std::u16string_view root, std::u16string_view folder);

struct TInstallPasswords {
    std::u16string KRD = std::u16string(kDefaultKRDPassword);
    std::u16string Administrator = std::u16string(kDefaultAdministratorPassword);
};

// The settings KRDPassword and AdministratorPassword of the installation key; the defaults
// where the key or a value is missing or empty. Never raises.
TInstallPasswords ReadInstallPasswords();

struct TInstallParameters {
    std::u16string Root;  // as InstallRoot gives it
    std::u16string LoginUser;
    std::u16string LoginPassword;
    TInstallPasswords Passwords;
};

// Runs the procedure. `created` receives, as they are created, the objects the run made
// ("database \"QVN\"", "user \"KRD\"", ...), so that it is complete when a later step raises.
// Each statement shows its kind and object on `progress`. Raises what the runner raises; the
// runner is logged out whatever happens.
void InstallDatabase(TInstallRunner& runner, const TInstallParameters& parameters,
                     platform::ui::TProgressDisplay& progress,
                     std::vector<std::u16string>& created);

}  // namespace qvn
