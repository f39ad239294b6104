/*
 * Turns the command line into one run of the install procedure and its outcome into messages and
 * an exit code. The version is checked first, then the passwords are read and the login chosen,
 * and questions are asked only when no root was given. The run's passwords are collected in a list
 * as they become known, and error messages pass through a mask built from that list. Failures end
 * in the handlers of `InstallerMain`, after which the list of created objects is written whatever
 * happened.
 */
#include "apps/installer/installer_main.h"

#include <optional>

#include "apps/installer/db_install.h"
#include "apps/installer/installer_errors.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "platform/text/unicode.h"
#include "platform/ui/console.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/progress.h"
#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

namespace ui = platform::ui;

// An index past the end gives the empty text, so an absent argument and an empty one are treated
// alike. Invalid UTF-8 is replaced instead of raising.
std::u16string Argument(const std::vector<std::string>& arguments, std::size_t index) {
    if (index >= arguments.size()) {
        return {};
    }
    return platform::text::Utf8ToUtf16(arguments[index], platform::text::ConversionMode::Replacing);
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again. An empty `what` would match at every position and never finish, hence the early
// return.
void Replace(std::u16string& text, std::u16string_view what, std::u16string_view by) {
    if (what.empty()) {
        return;
    }
    for (std::size_t at = text.find(what); at != std::u16string::npos;
         at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
    }
}

// A message as it may be shown: any password of the run, quoted as the statements carry it or
// bare, is masked (an engine message may quote the statement it refused).
std::u16string WithoutSecrets(std::u16string message, const std::vector<std::u16string>& secrets) {
    // The quoted form goes first because a password with a quote looks different inside a
    // statement: k'rd is written there as 'k''rd', which a search for the bare text would miss.
    for (const std::u16string& secret : secrets) {
        Replace(message, SqlString(secret), u"'********'");
    }
    for (const std::u16string& secret : secrets) {
        Replace(message, secret, u"********");
    }
    return message;
}

void ShowError(std::u16string_view message, const std::vector<std::u16string>& secrets) {
    ui::MessageDlg(WithoutSecrets(std::u16string(message), secrets), ui::TMsgDlgType::mtError,
                   {ui::TMsgDlgBtn::mbOK});
}

// The last line of every run: what it created, or that it created nothing.
void ShowCreated(const std::vector<std::u16string>& created) {
    std::u16string line = u"QVNDBInstall: ";
    if (created.empty()) {
        line += u"nothing created";
    } else {
        line += u"created ";
        for (std::size_t i = 0; i < created.size(); ++i) {
            line += (i > 0 ? u", " : u"") + created[i];
        }
    }
    ui::CurrentConsole().Write(platform::text::U8(line) + "\n");
}

}  // namespace

int InstallerMain(const std::vector<std::string>& arguments, TInstallRunner& runner) {
    TCustomResourceStrings strings(TProductProgram::QVNDBInstall);
    // These two live outside the try block: the handlers need the passwords for masking, and the
    // closing line needs the objects created before a failure.
    std::vector<std::u16string> created;
    std::vector<std::u16string> secrets;
    TInstallerExit code = TInstallerExit::StepFailed;
    try {
        // Every check of the arguments comes before a question, a file or a component.
        bool version12;
        try {
            version12 = IsVersion12OrLater(Argument(arguments, 2));
        } catch (const platform::EConvertError& e) {
            // Raised again as wrong use so that it ends with exit code 2; the general handler
            // below would give 1.
            throw EWrongUse(e.Message());
        }
        TInstallParameters parameters;
        parameters.Passwords = ReadInstallPasswords();
        secrets = {parameters.Passwords.KRD, parameters.Passwords.Administrator};
        parameters.LoginUser = version12 ? kKRDUser : kAdministratorUser;
        parameters.LoginPassword = version12 ? parameters.Passwords.KRD
                                             : wrendb::TWDBConfig::DefaultAdministratorPassword();
        std::u16string root = Argument(arguments, 1);
        if (root.empty()) {
            root = ui::InputBox(u"Database Location", u"Please enter a location for the database:",
                                u"");
            if (root.empty()) {
                // An empty root would put the configuration in "/CONFIG".
                throw EWrongUse(u"No location for the database was given");
            }
            // The default, the engine's Administrator password, is never shown: an empty or
            // cancelled answer stands for it.
            std::optional<std::u16string> password =
                ui::InputQuery(u"Database Password", u"Please enter the database password:", true);
            parameters.LoginPassword = password && !password->empty()
                                           ? *password
                                           : wrendb::TWDBConfig::DefaultAdministratorPassword();
        }
        // A typed password is unknown to the settings read above, so it joins the mask before the
        // first step that could quote it.
        secrets.push_back(parameters.LoginPassword);
        parameters.Root = InstallRoot(root);
        {
            // The inner block ends the display before anything else is written. When the procedure
            // raises, unwinding destroys it before a handler shows the message, so the text does
            // not land on the bar's line.
            ui::TProgressDisplay progress;
            InstallDatabase(runner, parameters, progress, created);
        }
        code = TInstallerExit::Done;
    } catch (const EWrongUse& e) {
        // The handlers run from the particular to the general, since the first match wins:
        // `EWrongUse` is itself a `platform::Exception` and would otherwise end with exit code 1.
        ShowError(e.Message(), secrets);
        code = TInstallerExit::WrongUse;
    } catch (const ui::ENoTerminal& e) {
        ShowError(e.Message(), secrets);
        code = TInstallerExit::WrongUse;
    } catch (const platform::Exception& e) {
        ShowError(e.Message(), secrets);
        code = TInstallerExit::StepFailed;
    } catch (const std::exception& e) {
        // Takes failures of the standard library, such as a `filesystem_error` from making the
        // root absolute.
        ShowError(platform::text::U16(e.what()), secrets);
        code = TInstallerExit::StepFailed;
    }
    ShowCreated(created);
    return int(code);
}

}  // namespace qvn
