#pragma once
// `TWDBThread`: the base of every thread the engine runs (the timer threads of
// wdb_thread_timer.h, the script debugger, the server's accept, connection and job threads).
// It carries a suspend count, a priority on a 0..6 scale, the Terminated request that
// Execute polls, FreeOnTerminate, the ReturnValue the thread ends with and an OnTerminate
// event that runs on the ending thread.
//
// Life: created suspended (nothing runs until Resume) or running -> Terminate requested (a
// flag only) -> Finished (after DoTerminate) -> freed, by the thread itself when
// FreeOnTerminate, else by its owner, whose destructor waits for it.
//
// C++ rules that the base cannot enforce by itself:
//  1. A thread created not suspended starts in AfterConstruction(), once the most-derived
//     object is complete (a virtual Execute must not run before its class is built).
//     TWDBThread::New<T>(...) constructs and calls it.
//  2. A class that overrides Execute calls TerminateAndWait() first in its destructor, so that
//     Execute never runs on a half-destroyed object. The base destructor waits as a last guard.
//  3. An object with FreeOnTerminate is never owned elsewhere (the thread frees it).
//
// Priority scale -> Windows priority -> nice offset from the process's nice value on Linux:
// 0 idle -15 +19, 1 lowest -2 +10, 2 below normal -1 +5, 3 normal 0 0, 4 above normal 1 -5,
// 5 highest 2 -10, 6 time-critical 15 -19. Without the right to raise a priority (lower a nice
// value) the request is left unapplied: the thread runs on at the priority it has.
//
// Failures to create, wait for or re-prioritise a thread raise platform::Exception "Thread
// error: %s (%s)" (system message, decimal code). An exception escaping Execute ends the
// thread silently after DoTerminate.
//
// Thread-safety: Terminate, Terminated and Finished may be used from any thread; the other
// members belong to the owner's thread (ReturnValue is read after WaitFor).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace wrendb {

class TWDBThread {
public:
    using TNotifyEvent = std::function<void(TWDBThread& sender)>;

    explicit TWDBThread(bool createSuspended);
    virtual ~TWDBThread();
    TWDBThread(const TWDBThread&) = delete;
    TWDBThread& operator=(const TWDBThread&) = delete;

    // Builds a T and starts it unless it was created suspended (rule 1).
    template <typename T, typename... Args>
    static std::unique_ptr<T> New(Args&&... args) {
        auto thread = std::make_unique<T>(std::forward<Args>(args)...);
        thread->AfterConstruction();
        return thread;
    }
    // Starts a thread created not suspended; nothing for a suspended or started one.
    void AfterConstruction();

    // 0..6 (values above 6 count as 6); applied at once when the thread runs.
    void SetPriority(uint8_t priority);
    uint8_t Priority() const noexcept { return FPriority; }
    // Decrements the suspend count; at 0 the thread starts. Nothing at 0.
    void Resume();
    // Requests the end; Execute polls Terminated.
    virtual void Terminate();
    // Waits for the thread to end and returns its ReturnValue. Raises "Thread error" for a
    // thread that never started or for a wait by the thread on itself.
    int32_t WaitFor();
    // Terminate, then WaitFor when the thread runs (rule 2). Never raises.
    void TerminateAndWait() noexcept;

    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    bool Suspended() const noexcept { return FSuspended; }
    int32_t SuspendCount() const noexcept { return FSuspendCount; }
    bool Started() const noexcept { return FStarted; }
    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
    // The system thread id (0 until started).
    uint32_t ThreadID() const noexcept { return FThreadID; }
    bool FreeOnTerminate() const noexcept { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool value) noexcept { FFreeOnTerminate.store(value); }
    int32_t ReturnValue() const noexcept { return FReturnValue; }
    // Set before the thread starts; runs on the ending thread.
    TNotifyEvent OnTerminate;

    // Raises the thread error for a non-zero system error code.
    static void CheckThreadError(int32_t code);

protected:
    // The thread's work; runs on the thread. Sets ReturnValue when it has one.
    virtual void Execute() = 0;
    // Calls OnTerminate when assigned.
    virtual void DoTerminate();
    void SetReturnValue(int32_t value) noexcept { FReturnValue = value; }

private:
    static void EngineThreadProc(TWDBThread* thread);
    void StartThread();
    void ApplyPriority();
    void OpenGate();

    std::thread FThread;
    uint32_t FThreadID = 0;
    uint8_t FPriority = 3;
    bool FCreateSuspended;
    bool FSuspended;
    int32_t FSuspendCount;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFreeOnTerminate{false};
    bool FStarted = false;
    std::atomic<bool> FFinished{false};
    int32_t FReturnValue = 0;

    // Start handshake: the new thread reports its id, then waits until StartThread has stored
    // its std::thread and applied the priority.
    std::mutex FStartMutex;
    std::condition_variable FStartCondition;
    bool FIdKnown = false;
    bool FGateOpen = false;
    // Serialises joins (WaitFor from several threads).
    std::mutex FJoinMutex;
};

}  // namespace wrendb
