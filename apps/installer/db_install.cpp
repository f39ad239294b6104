/*
 * Runs a series of existence tests and SQL statements through the caller's runner to bring an
 * installation's configuration into its final state. The path helpers and the password reader
 * supply the parameters beforehand; `InstallDatabase` then logs in and puts a SELECT before every
 * CREATE, so that a repeated run passes over what exists. `TInstallSteps` shows a step before it
 * runs and adds an object to the caller's list only after its statement has returned. The login
 * has to come first, and "QVN" has to exist before the store is created inside it.
 */
#include "apps/installer/db_install.h"

#include <filesystem>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/ini/registry.h"
#include "platform/rtl/float_text.h"
#include "platform/text/unicode.h"
#include "platform/ui/progress.h"
#include "product/strings/app_data.h"

namespace qvn {

// The empty text is answered before the conversion, so an absent version argument selects the
// older login instead of raising an error.
bool IsVersion12OrLater(std::u16string_view version) {
    if (version.empty()) {
        return false;
    }
    return platform::StrToInt(version) >= 12;
}

std::u16string SqlString(std::u16string_view value) {
    return wrendb::QuoteString(value, u'\'');
}

// The empty argument is returned before `absolute` sees it, so "no root given" stays recognisable
// and never turns into some folder.
std::u16string InstallRoot(std::u16string_view argument) {
    if (argument.empty()) {
        return {};
    }
    // Relative database and store paths would be taken from the configuration folder, so the
    // root is made absolute before any path is formed from it.
    std::string path =
        std::filesystem::absolute(std::filesystem::path(platform::text::U8(argument))).string();
    // The size test keeps the root "/" whole: "/r//" loses two characters and becomes "/r", while
    // "/" is left alone.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return platform::text::U16(path);
}

std::u16string InstallFolder(std::u16string_view root, std::u16string_view folder) {
    std::u16string path(root);
    // Adds the separator only where it is missing: "/r" gives "/r/DATA", and the root "/" gives
    // "/DATA" and not "//DATA". An empty root also gives "/DATA".
    if (path.empty() || path.back() != u'/') {
        path += u'/';
    }
    return path + std::u16string(folder);
}

TInstallPasswords ReadInstallPasswords() {
    // Starts with both defaults filled in. Each value read below replaces its own default only
    // when it is not empty, so one setting can come from the key and the other from the default.
    TInstallPasswords passwords;
    try {
        platform::TRegistry registry;
        registry.SetRootKey(platform::TRootKey::HKEY_LOCAL_MACHINE);
        if (!registry.OpenKeyReadOnly(InstallationRegKey)) {
            return passwords;
        }
        if (std::u16string krd = registry.ReadString(kKRDPasswordValue); !krd.empty()) {
            passwords.KRD = std::move(krd);
        }
        if (std::u16string administrator = registry.ReadString(kAdministratorPasswordValue);
            !administrator.empty()) {
            passwords.Administrator = std::move(administrator);
        }
        registry.CloseKey();
    } catch (const platform::Exception&) {
        // An unreadable key is a missing key: the installation works with the defaults.
        return TInstallPasswords{};
    }
    return passwords;
}

namespace {

// At most this many statements run (13 when the user block resumes), for the progress bar.
constexpr int kPlannedStatements = 13;

// The statements of one run, each shown on the progress display by its kind and object (never
// a value) before it runs.
class TInstallSteps {
public:
    // Keeps references only: the runner, the display and the list must outlive this object.
    TInstallSteps(TInstallRunner& runner, platform::ui::TProgressDisplay& progress,
                  std::vector<std::u16string>& created)
        : FRunner(runner), FProgress(progress), FCreated(created) {}

    // True when the test finds no row.
    bool Missing(std::u16string_view what, std::u16string_view sql) {
        Show(what);
        return FRunner.RecordCount(sql) == 0;
    }
    void Run(std::u16string_view what, std::u16string_view sql) {
        Show(what);
        FRunner.ExecSQL(sql);
    }
    void Create(std::u16string_view object, std::u16string_view sql) {
        Run(u"Creating " + std::u16string(object), sql);
        // Reached only when the statement did not raise, so a refused CREATE is not reported as
        // created.
        FCreated.emplace_back(object);
    }
    // The counterpart of `Create` for an object that lives inside a database: the statement runs
    // connected to `database` instead of "Configuration", and is shown and recorded in the same
    // way.
    void CreateInDatabase(std::u16string_view database, std::u16string_view object,
                          std::u16string_view sql) {
        Show(u"Creating " + std::u16string(object));
        FRunner.ExecuteInDatabase(database, sql);
        FCreated.emplace_back(object);
    }
    // A run that skips statements ends well below the full count, so the bar is set to its end
    // here.
    void Finish() {
        FProgress.SetPosition(100);
        FProgress.Refresh();
    }

private:
    void Show(std::u16string_view what) {
        FProgress.SetText(what);
        // The position counts the statements shown earlier, not the one about to run: the first
        // shows 0, the second 100 / 13, about 7.7. The 100.0 keeps the division in floating point.
        FProgress.SetPosition(100.0 * FShown / kPlannedStatements);
        FProgress.Refresh();
        ++FShown;
    }

    TInstallRunner& FRunner;
    platform::ui::TProgressDisplay& FProgress;
    std::vector<std::u16string>& FCreated;
    int FShown = 0;
};

// Logs the runner out when the procedure leaves, by any road.
class TLogoutGuard {
public:
    explicit TLogoutGuard(TInstallRunner& runner) : FRunner(runner) {}
    ~TLogoutGuard() { FRunner.Logout(); }
    TLogoutGuard(const TLogoutGuard&) = delete;
    TLogoutGuard& operator=(const TLogoutGuard&) = delete;

private:
    TInstallRunner& FRunner;
};

}  // namespace

void InstallDatabase(TInstallRunner& runner, const TInstallParameters& parameters,
                     platform::ui::TProgressDisplay& progress,
                     std::vector<std::u16string>& created) {
    const std::u16string& root = parameters.Root;
    // Made before the login, because the runner has to be released after a failed login attempt
    // too.
    TLogoutGuard logout(runner);
    progress.SetText(u"Logging in as user \"" + parameters.LoginUser + u"\"");
    progress.Show();
    runner.Login(InstallFolder(root, u"CONFIG"), parameters.LoginUser, parameters.LoginPassword);

    TInstallSteps steps(runner, progress, created);
    if (steps.Missing(u"Looking for database \"QVN\"",
                      u"SELECT * FROM Databases WHERE Name=" + SqlString(u"QVN"))) {
        steps.Create(u"database \"QVN\"",
                     u"CREATE DATABASE \"QVN\" PATH " + SqlString(InstallFolder(root, u"DATA")));
    }

    // The user block resumes where an earlier run stopped: "KRD" without its role gets the role
    // and the Administrator's new password; the password also changes whenever the
    // Administrator could still log in with the engine's default.
    const std::u16string alterAdministrator =
        u"ALTER USER \"Administrator\" PASSWORD " + SqlString(parameters.Passwords.Administrator);
    const std::u16string grantRole = u"GRANT \"Administrators\" TO \"KRD\"";
    if (steps.Missing(u"Looking for user \"KRD\"",
                      u"SELECT * FROM Users WHERE Name=" + SqlString(kKRDUser))) {
        // The order of these three lets a stopped run be resumed. The Administrator's password
        // changes last, so after a failed GRANT the default password still logs in and the next
        // run takes the second branch. If only the ALTER fails, the next run finds the role and
        // takes the third branch.
        steps.Create(u"user \"KRD\"",
                     u"CREATE USER \"KRD\" PASSWORD " + SqlString(parameters.Passwords.KRD));
        steps.Run(u"Granting role \"Administrators\" to user \"KRD\"", grantRole);
        steps.Run(u"Changing the password of user \"Administrator\"", alterAdministrator);
    } else if (steps.Missing(u"Looking for role \"Administrators\" of user \"KRD\"",
                             u"SELECT * FROM UserRoles WHERE Name=" +
                                 SqlString(kAdministratorsRole) + u" AND GrantedTo=" +
                                 SqlString(kKRDUser))) {
        steps.Run(u"Granting role \"Administrators\" to user \"KRD\"", grantRole);
        steps.Run(u"Changing the password of user \"Administrator\"", alterAdministrator);
    } else if (parameters.LoginUser == kAdministratorUser &&
               parameters.LoginPassword == wrendb::TWDBConfig::DefaultAdministratorPassword()) {
        // Having logged in with the default proves that it is still in force. A run logged in as
        // "KRD" learns nothing about the Administrator's password and leaves it alone.
        steps.Run(u"Changing the password of user \"Administrator\"", alterAdministrator);
    }
    // No test precedes this grant, so it is repeated by each run that gets this far. It needs both
    // "QVN" and the role's membership settled above.
    steps.Run(u"Granting all privileges on database \"QVN\" to role \"Administrators\"",
              u"GRANT ALL PRIVILEGES ON DATABASE \"QVN\" TO \"Administrators\"");

    if (steps.Missing(u"Looking for database \"QVNTemp\"",
                      u"SELECT * FROM Databases WHERE Name=" + SqlString(u"QVNTemp"))) {
        steps.Create(u"database \"QVNTemp\"", u"CREATE DATABASE \"QVNTemp\" PATH " +
                                                  SqlString(InstallFolder(root, u"QVN_DATA_TEMP")));
        steps.Run(u"Granting all privileges on database \"QVNTemp\" to role \"Administrators\"",
                  u"GRANT ALL PRIVILEGES ON DATABASE \"QVNTemp\" TO \"Administrators\"");
    }

    if (steps.Missing(
            u"Looking for store \"SERVER_STORE\"",
            u"Select Name from Configuration.Stores where Name=" + SqlString(u"SERVER_STORE"))) {
        // This is the one statement run inside "QVN", though the test above looks the store up in
        // the configuration's own table.
        steps.CreateInDatabase(u"QVN", u"store \"SERVER_STORE\"",
                               u"CREATE STORE \"SERVER_STORE\" AS LOCAL PATH " +
                                   SqlString(InstallFolder(root, u"TEMP")) + u" DESCRIPTION " +
                                   SqlString(u"QVN Server Store"));
    }
    steps.Finish();
}

}  // namespace qvn
