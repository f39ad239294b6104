// QVNDBInstall: prepares the WrenDB configuration of an installation; see
// apps/installer/README.md.

#include "apps/installer/installer_main.h"
#include "apps/installer/wrendb_install_runner.h"

int main(int argc, char** argv) {
    std::unique_ptr<qvn::TInstallRunner> runner = qvn::MakeWrenDBInstallRunner();
    return qvn::InstallerMain(std::vector<std::string>(argv, argv + argc), *runner);
}
