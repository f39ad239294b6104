#pragma once
// The migrator's program body.

#include <string>
#include <vector>

namespace qvn {

// Runs the migration over `arguments` (index 0 is the program name; "--assume-yes" and
// "--assume-no" anywhere answer the questions asked without a terminal) and returns the exit
// code of TMigratorExit. Call once per process: it starts and finishes the engine's unit.
int MigratorMain(const std::vector<std::string>& arguments);

}  // namespace qvn
