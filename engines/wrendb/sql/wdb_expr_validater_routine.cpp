// Validation of routine definitions (functions, jobs, procedures, scripts, triggers) and of
// their SQL/PSM bodies. The name resolution these bodies need (variables, routine parameters,
// cursors, prepared statements, labels) lives with the framework in wdb_expr_validater.cpp;
// the body rules come with the SQL/PSM statement grammar, until then a routine root is
// refused rather than passed unchecked.

#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {

// The SQL/PSM statement handlers (FPSMHandlers, by PSM statement id); none yet.
void TWDBExprValidater::RegisterRoutineHandlers() {}

void TWDBExprValidater::ValidatePSMStatement(TWDBExprToken* statement) {
    const uint16_t id = statement->SubKind();
    if (id < FPSMHandlers.size() && FPSMHandlers[id] != nullptr) {
        (this->*FPSMHandlers[id])(statement);
    }
}

void TWDBExprValidater::ValidateRoutine(TWDBExprToken* root) {
    InvalidExpression(root, u"routine validation not supported yet");
}

}  // namespace wrendb
