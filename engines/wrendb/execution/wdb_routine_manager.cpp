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
    if (!FOwnEvaluator) {
        FOwnEvaluator = std::make_unique<TWDBLocalExprEvaluator>(1, true);
    }
    return *FOwnEvaluator;
}

template <typename F>
void TWDBRoutineManager::AsSystemUser(F action) {
    TWDBExecutionSession* session = SessionManager();
    if (session == nullptr) {
        action();
        return;
    }
    session->PushCurrentUser();
    struct TPop {
        TWDBExecutionSession& Session;
        ~TPop() { Session.PopCurrentUser(); }
    } pop{*session};
    if (TWDBUser* system = session->Config().SystemUser()) {
        session->SetCurrentUser(system->GetName());
    }
    action();
}

void TWDBRoutineManager::OpenObject() {
    AsSystemUser([&] {
        FRoutine->Prepare();
        try {
            if (FRoutine->Implementation() == kRoutineExternal) {
                FRoutine->OpenExternal();
            } else if (TWDBExprToken* body = FRoutine->Body().Token()) {
                TWDBLocalExprEvaluator& evaluator = Evaluator();
                auto previous = evaluator.PushContext(ObjectContext());
                struct TRestore {
                    TWDBLocalExprEvaluator& Evaluator;
                    std::unique_ptr<TWDBEvaluatorContext>& Previous;
                    ~TRestore() { Evaluator.PopContext(std::move(Previous)); }
                } restore{evaluator, previous};
                FBodyPrepared = true;
                evaluator.Prepare(body);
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
