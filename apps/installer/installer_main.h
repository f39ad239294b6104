#pragma once
// QVNDBInstall's program body: the command line, the questions asked when no root folder is
// given, the install procedure (db_install.h) over a runner, the messages and the exit code.

#include <string>
#include <vector>

namespace qvn {

class TInstallRunner;

// Runs the installer over `arguments` (index 0 is the program name, then the root folder and
// the installed version) with `runner`, and returns the exit code of TInstallerExit. What it
// shows goes to platform/ui's current console (standard error). Call once per process at a
// time: it registers the product's resource strings for its run.
int InstallerMain(const std::vector<std::string>& arguments, TInstallRunner& runner);

}  // namespace qvn
