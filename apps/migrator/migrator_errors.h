#pragma once
// The migrator's own failures and its exit codes.

#include "platform/base/exception.h"

namespace qvn {

// Exit codes of QVNMigrator.
enum class TMigratorExit : int {
    Done = 0,         // every stage succeeded
    StageFailed = 1,  // a stage failed (its message was shown)
    WrongUse = 2,     // no usable data folder, or a question nobody can answer
    NotBuiltYet = 3,  // stopped before a stage this build does not have
};

// Wrong use of the program (no data folder, a folder that is not there): exit 2.
class EWrongUse : public platform::Exception {
public:
    using Exception::Exception;
};

}  // namespace qvn
