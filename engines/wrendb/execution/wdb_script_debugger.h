#pragma once
// `TWDBScriptDebugThread`: the thread a script runs on under the debugger
// (TWDBLocalScriptManager::Debug). Its BreakHook is the evaluator's statement hook of the script's
// own context: before each statement or condition of the script (and again with the exception
// when one fails) it decides whether to stop, reports the stop through the session's
// debugger-break handler and waits until the caller's thread lets it go on.
//
// Threads: the debug thread runs the script, the hook and the session's handlers; the caller's
// thread calls the four signals (through the script manager). The hand-over is an auto-reset
// event that only the debug thread waits on; stepping and finished are atomics, so a signal
// given while the script runs takes effect at its next statement. A signal given from inside
// the break handler (on the debug thread) sets the event before the thread waits on it, so the
// wait returns at once.
//
// Ownership: the script manager owns the thread and outlives it (it finishes and waits for the
// thread before freeing it); the thread owns its event.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "engines/wrendb/foundation/wdb_event.h"
#include "engines/wrendb/foundation/wdb_thread.h"

namespace wrendb {

class TWDBExprToken;
class TWDBLocalScriptManager;

class TWDBScriptDebugThread : public TWDBThread {
public:
    // Priority of the debug thread: below normal.
    static constexpr uint8_t kDebugPriority = 2;

    // Created suspended; Start resumes it.
    explicit TWDBScriptDebugThread(TWDBLocalScriptManager& manager);
    // Finishes the run and waits for the thread (a paused script is let go first).
    ~TWDBScriptDebugThread() override;

    // A new debug thread, already running the manager's script. Raises the thread error when
    // the system refuses the thread.
    static std::unique_ptr<TWDBScriptDebugThread> Start(TWDBLocalScriptManager& manager);

    // The statement hook (see the header comment); runs on the debug thread.
    void BreakHook(TWDBExprToken* token, const std::exception* exception);

    // The signals of the caller's thread.
    // Stop at the next statement (no wake-up: the script is running).
    void PauseStepping();
    // Let a paused script run to its next statement and stop there.
    void Step();
    // Let a paused script run on without stepping.
    void ResumeRunning();
    // End the run: no further stop; a paused script is let go so that its next statement ends
    // it.
    void Finish();

    bool Stepping() const noexcept { return FStepping.load(); }
    // True once the script ended or a stop was asked for.
    bool ScriptFinished() const noexcept { return FScriptFinished.load(); }

protected:
    // Runs the script; its failure ends here (reported to the session's debugger-break handler
    // when BreakOnException is off, at the error's line, or at the line of the script's
    // statement that was running when the error carries none); then the script-finished
    // report.
    void Execute() override;

private:
    // Resumes the thread while it is still suspended.
    void EnsureRunning();

    TWDBLocalScriptManager& FManager;
    TWDBEvent FEvent;
    std::atomic<bool> FStepping{false};
    std::atomic<bool> FScriptFinished{false};
    // The line of the script's statement or condition the hook saw last (debug thread only).
    int32_t FCurrentLine = 0;
};

}  // namespace wrendb
