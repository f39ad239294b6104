#pragma once
// `TInstallRunner`: what the install procedure needs of a WrenDB session, and nothing more. A
// runner logs a user in to the configuration of an installation, runs statements against the
// configuration's built-in database "Configuration" (the existence tests and the configuration
// statements) or against a named database, and tells how many rows a test found.
//
// The program's runner (wrendb_install_runner.h) goes through the WrenDB components: an engine
// and a local session set up with the names below, a query on "Configuration" and a database
// component for the one statement that needs a database. The tests use a recording runner.
//
// One runner serves one run of the procedure at a time, on the main thread. Failures are
// exceptions derived from platform::Exception (the components raise EWDBError).

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn {

// The names the installer gives the engine, its session and its database component.
inline constexpr std::u16string_view kInstallCatalogName = u"QVNDatabase";
inline constexpr std::u16string_view kInstallConfigName = u"QVNConfig";
inline constexpr std::u16string_view kInstallSessionName = u"DBInstall";
inline constexpr std::u16string_view kInstallDatabaseAlias = u"DB";
inline constexpr std::u16string_view kInstallDatabaseComponent = u"dbMain";
// The configuration's built-in database, whose system tables list databases, users, stores.
inline constexpr std::u16string_view kConfigurationDatabase = u"Configuration";

class TInstallRunner {
public:
    virtual ~TInstallRunner() = default;

    // Sets up the engine and a local session on the configuration kInstallConfigName in
    // `configPath` (created there when missing, as a session does) and logs `user` in with
    // `password`. Raises when the login fails; nothing else runs then.
    virtual void Login(std::u16string_view configPath, std::u16string_view user,
                       std::u16string_view password) = 0;
    // Runs a SELECT on "Configuration" and returns the number of rows it found; the result is
    // closed before the call returns.
    virtual int64_t RecordCount(std::u16string_view sql) = 0;
    // Runs a statement on "Configuration".
    virtual void ExecSQL(std::u16string_view sql) = 0;
    // Connects a database component to `database`, runs the statement through it and
    // disconnects.
    virtual void ExecuteInDatabase(std::u16string_view database, std::u16string_view sql) = 0;
    // Releases the query, database and session and switches the engine off. Called once after
    // every Login attempt, whether it or the run succeeded or not; never raises.
    virtual void Logout() noexcept = 0;
};

}  // namespace qvn
