/*
 * Opens and closes a routine for execution: an external one through its external open, any other
 * by preparing its body expression in an evaluator. Opening runs as the system user when a session
 * exists, and directly otherwise. A failed open undoes the body's preparation before the error
 * goes on.
 */
#include "engines/wrendb/execution/wdb_routine_manager.h"

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"

namespace wrendb {

TWDBRoutineManager::TWDBRoutineManager(TWDBExecutionDatabase* database, TWDBRoutine& routine)
    : TWDBSchemaObjectManager(database, routine), FRoutine(&routine) {}

// Closing happens here because virtual calls from the base destructor no longer reach this class;
// an exception escaping a destructor would end the program.
TWDBRoutineManager::~TWDBRoutineManager() {
    try {
        ForceClose();
    } catch (...) {
    }
}

TWDBLocalExprEvaluator& TWDBRoutineManager::Evaluator() {
    if (TWDBExecutionSession* session = SessionManager()) {
        return session->Evaluator();
    }
    // Made on first need and kept, so later calls without a session reach the evaluator that
    // prepared the body.
    if (!FOwnEvaluator) {
        FOwnEvaluator = std::make_unique<TWDBLocalExprEvaluator>(1, true);
    }
    return *FOwnEvaluator;
}

void TWDBRoutineManager::AsSystemUser(const std::function<void()>& action) {
    TWDBExecutionSession* session = SessionManager();
    if (session == nullptr) {
        action();
        return;
    }
    TWDBUser* system = session->Config().SystemUser();
    session->RunAsUser(system != nullptr ? system->GetName() : std::u16string(), action);
}

void TWDBRoutineManager::OpenObject() {
    AsSystemUser([&] {
        FRoutine->Prepare();
        try {
            if (FRoutine->Implementation() == kRoutineExternal) {
                FRoutine->OpenExternal();
            } else if (TWDBExprToken* body = FRoutine->Body().Token()) {
                // Set before Prepare runs, so a body whose preparation throws halfway is still
                // unprepared by the handler below.
                FBodyPrepared = true;
                RunWithContext(Evaluator(), [&] { Evaluator().Prepare(body); });
            }
        } catch (...) {
            UnprepareBody();
            if (FRoutine->Implementation() != kRoutineExternal) {
                FRoutine->Unprepare();
            }
            throw;
        }
    });
}

void TWDBRoutineManager::UnprepareBody() noexcept {
    if (!FBodyPrepared) {
        return;
    }
    // Cleared first, so a repeated call does nothing.
    FBodyPrepared = false;
    if (TWDBExprToken* body = FRoutine->Body().Token()) {
        Evaluator().Unprepare(body);
    }
}

void TWDBRoutineManager::CloseObject() {
    UnprepareBody();
    if (FRoutine->Implementation() == kRoutineExternal) {
        FRoutine->CloseExternal();
    } else {
        FRoutine->Unprepare();
    }
}

}  // namespace wrendb
