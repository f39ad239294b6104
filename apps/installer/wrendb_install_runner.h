#pragma once
// The program's runner: the install procedure's statements over the WrenDB components. Login
// starts the components, sets up the one engine (client, large files, catalog "QVNDatabase",
// configuration "QVNConfig" in the given folder, local session settings) and opens the local
// session "DBInstall" as the given user; the tests and configuration statements run through a
// query on "Configuration" (its SQL set afresh, ExecSQL, RecordCount, closed); CREATE STORE runs
// through a database component "dbMain" as "DB" on the named database, connected for that one
// statement. Logout frees the query, the database, the session and the engine, in that order,
// and shuts the components down.

#include <memory>

#include "apps/installer/install_runner.h"

namespace qvn {

std::unique_ptr<TInstallRunner> MakeWrenDBInstallRunner();

}  // namespace qvn
