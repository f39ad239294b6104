#pragma once
// The migrator's positional command-line arguments, as the upgrade steps read them by number.
//
// The program body stores them once at start-up (options such as --assume-yes removed); the
// routines read them later. Not thread-safe: set before any other thread could read them.

#include <string>
#include <vector>

namespace qvn {

// Replaces the stored arguments (index 0 is the program name).
void SetProgramArguments(std::vector<std::string> arguments);

// Argument `index` (1 = the first after the program name) as UTF-16; empty when absent.
std::u16string ParamStr(int index);

}  // namespace qvn
