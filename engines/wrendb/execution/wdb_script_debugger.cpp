// The script debugger's thread.
//
// Invariants:
//  1. Only the debug thread waits on the event, and only inside BreakHook after the break
//     report; every wake-up (Step, ResumeRunning, Finish) signals it once. The event is
//     auto-reset, so a signal given before the wait (from the break handler itself) is not lost.
//  2. Once finished is set no stop happens in the run (a stop's Finish is never reported as a
//     break, however it meets the hook): the hook turns every later statement of
//     the script into a stop of the body (flow state 3) instead, so a stop asked for before the
//     body started, or lost to the body's own reset of the flow state, still ends it.
//  3. Statements of routines and triggers the script runs are never stopped at: the hook acts
//     only on nodes of the script's own tree.

#include "engines/wrendb/execution/wdb_script_debugger.h"

#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_script_manager.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

namespace {

constexpr uint8_t kFlowStop = 3;

}  // namespace

TWDBScriptDebugThread::TWDBScriptDebugThread(TWDBLocalScriptManager& manager)
    : TWDBThread(true), FManager(manager) {}

TWDBScriptDebugThread::~TWDBScriptDebugThread() {
    Finish();
    TerminateAndWait();
}

std::unique_ptr<TWDBScriptDebugThread> TWDBScriptDebugThread::Start(
    TWDBLocalScriptManager& manager) {
    auto thread = std::make_unique<TWDBScriptDebugThread>(manager);
    thread->SetPriority(kDebugPriority);
    thread->Resume();
    return thread;
}

void TWDBScriptDebugThread::EnsureRunning() {
    if (Suspended()) {
        Resume();
    }
}

void TWDBScriptDebugThread::PauseStepping() {
    EnsureRunning();
    FStepping.store(true);
}

void TWDBScriptDebugThread::Step() {
    EnsureRunning();
    FEvent.Signal();
}

void TWDBScriptDebugThread::ResumeRunning() {
    EnsureRunning();
    FStepping.store(false);
    FEvent.Signal();
}

void TWDBScriptDebugThread::Finish() {
    EnsureRunning();
    FScriptFinished.store(true);
    FStepping.store(true);
    FEvent.Signal();
}

void TWDBScriptDebugThread::BreakHook(TWDBExprToken* token, const std::exception* exception) {
    if (token == nullptr || !FManager.OwnsToken(token)) {
        return;
    }
    FCurrentLine = token->Line();
    TWDBEvaluatorContext* context = FManager.Evaluator().Context();
    // Stepping is read before finished: Finish sets finished first, so a stepping flag set by
    // a stop is always seen together with its finished flag, and a stop never shows as a break.
    const bool stepping = FStepping.load();
    if (FScriptFinished.load()) {
        if (context != nullptr) {
            context->FlowState = kFlowStop;
        }
        return;
    }
    TWDBExecutionSession& session = FManager.Session();
    const bool atException = exception != nullptr && FManager.BreakOnException;
    if (!session.Events.OnDebugBreak || !(stepping || token->Breakpoint() || atException)) {
        return;
    }
    // The debugger stays in single steps after any stop.
    FStepping.store(true);
    session.DoDebugBreak(token->Line(), dynamic_cast<const EWDBException*>(exception), true);
    FEvent.WaitFor(kInfiniteWait);
    FManager.RefreshContext();
    if (FScriptFinished.load() && FManager.Evaluator().Context() != nullptr) {
        // Stopped during the pause: the paused statement does not run.
        FManager.Evaluator().Context()->FlowState = kFlowStop;
    }
}

void TWDBScriptDebugThread::Execute() {
    try {
        if (!FManager.ExecuteScript(this)) {
            FScriptFinished.store(true);
        }
    } catch (const EWDBException& e) {
        FScriptFinished.store(true);
        if (!FManager.BreakOnException) {
            // With BreakOnException the failing statement was already reported where it
            // failed.
            try {
                // An error that carries no position is placed at the script's statement that
                // was running when it arose.
                FManager.Session().DoDebugBreak(e.ErrorLine() != 0 ? e.ErrorLine() : FCurrentLine,
                                                &e, false);
            } catch (...) {
                // The handler's own failure has nobody to reach on this thread.
            }
        }
    } catch (...) {
        FScriptFinished.store(true);
    }
    try {
        FManager.DebugFinished(FScriptFinished.load());
    } catch (...) {
        // As above: the script-finished handler's failure ends here.
    }
}

}  // namespace wrendb
