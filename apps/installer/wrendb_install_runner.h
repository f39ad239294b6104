#pragma once
// The program's runner: the install procedure's statements over the WrenDB components (an
// engine and a local session named by install_runner.h, a query on "Configuration", a
// database component "dbMain" as "DB" for CREATE STORE).
//
// This build has no WrenDB components yet: the runner's Login raises ENotBuiltYet
// (installer_errors.h) before anything is created, so the program ends with exit 3 and says why.

#include <memory>

#include "apps/installer/install_runner.h"

namespace qvn {

std::unique_ptr<TInstallRunner> MakeWrenDBInstallRunner();

}  // namespace qvn
