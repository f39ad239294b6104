#pragma once
// The installer's own failures and its exit codes.

#include "platform/base/exception.h"

namespace qvn {

// Exit codes of QVNDBInstall.
enum class TInstallerExit : int {
    Done = 0,         // every statement ran
    StepFailed = 1,   // a step failed ("Error: " + its message on standard error)
    WrongUse = 2,     // wrong arguments or no answer, before anything was created
};

// Wrong use of the program (a version that is not a whole number, no location): exit 2.
class EWrongUse : public platform::Exception {
public:
    using Exception::Exception;
};

}  // namespace qvn
