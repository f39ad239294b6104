// QVNMigrator: converts a version-11 database folder; see apps/migrator/README.md.

#include "apps/migrator/migrator_main.h"

int main(int argc, char** argv) {
    return qvn::MigratorMain(std::vector<std::string>(argv, argv + argc));
}
