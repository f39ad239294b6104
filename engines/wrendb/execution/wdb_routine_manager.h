#pragma once
// `TWDBRoutineManager`: a stored function or procedure of one open database made ready to
// run. The first open prepares it as the configuration's System user (whoever calls it, the
// definition and the modules it needs are read with full rights): an SQL routine compiles its
// body and binds the body tree's holders to the session's evaluator, under the manager's
// context; an external routine is compiled likewise (nothing to compile without a body) and
// takes its module instance. The last close gives both back: the tree's holders, then the
// compiled body (SQL) or the module instance (external).
//
// The routine and the database are not owned. One session thread at a time.

#include <functional>
#include <memory>

#include "engines/wrendb/execution/wdb_schema_object_manager.h"

namespace wrendb {

class TWDBLocalExprEvaluator;
class TWDBRoutine;

class TWDBRoutineManager : public TWDBSchemaObjectManager {
public:
    // database may be null (a manager used on its own: the routine is prepared by a private
    // evaluator, without the user switch).
    TWDBRoutineManager(TWDBExecutionDatabase* database, TWDBRoutine& routine);
    ~TWDBRoutineManager() override;

    TWDBRoutine& Routine() const noexcept { return *FRoutine; }

    // Runs of the body under way (a recursive call finds its caller's activation here), and
    // the prepared direct calls (a session's procedure managers), whose parameter lists their
    // callers fill and read through the body's parameter holders. A nested call with neither
    // may take its arguments in those holders themselves, since nobody else reads them.
    int32_t Activations = 0;
    int32_t DirectCalls = 0;
    // The session's evaluator, or the private one without a database.
    TWDBLocalExprEvaluator& Evaluator();

protected:
    void OpenObject() override;
    void CloseObject() override;

private:
    // Runs action as the configuration's System user (the user stack is put back after it,
    // also when it fails); without a session, as it is.
    void AsSystemUser(const std::function<void()>& action);
    // The body tree's holders go back (nothing when the body has no tree).
    void UnprepareBody() noexcept;

    TWDBRoutine* FRoutine;
    std::unique_ptr<TWDBLocalExprEvaluator> FOwnEvaluator;
    bool FBodyPrepared = false;
};

}  // namespace wrendb
