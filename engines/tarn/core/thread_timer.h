#pragma once
// `TThreadTimer`: an interval timer that fires on a thread of its own (`TTimerThread`), used by
// remote sessions for their keep-alive ping and by the server.
//
// The timer runs a thread only while it is enabled, has a nonzero interval and an OnTimer event;
// every change of these stops the running thread and, when all three still hold, starts a new
// one. The thread waits on its manual-reset event with the interval as time-out: a time-out
// fires the timer's event and waits again (so the first firing comes one interval after the
// start); a signal ends the thread at once.
//
// Ownership and threads: the timer owns its thread and joins it when it stops it, except when
// the stop comes from the timer's own event on the timer thread (a handler that disables its
// timer): that thread is detached and ends as soon as the handler returns, without touching the
// timer again. The OnTimer handler runs on the timer thread; its owner synchronises what it
// touches. Setters are called from one controlling thread (or from the handler).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/tarn/core/support_os.h"

namespace tarn {

class TThreadTimer;

// The worker of a TThreadTimer. Its state is shared between the timer and the thread, since a
// detached thread outlives its timer's reference (the reason for shared_ptr).
class TTimerThread {
public:
    TTimerThread(TThreadTimer* timer, uint32_t interval);
    // Signals the event; joins the thread unless called on the thread itself.
    ~TTimerThread();

    void Start();

protected:
    // Hooks around the loop, empty here.
    virtual void BeforeLoop() {}
    virtual void AfterLoop() {}

private:
    struct TState {
        TEvent Event;
        // Held by Start while it stores the thread object, and taken once by the thread before
        // its loop: a handler that stops its own timer at the first firing then finds FThread
        // already set (and detaches it) instead of racing with its assignment.
        std::mutex StartGate;
    };
    void Execute(std::shared_ptr<TState> state);

    TThreadTimer* FTimer;
    uint32_t FInterval;
    std::shared_ptr<TState> FState;
    std::thread FThread;
};

class TThreadTimer {
public:
    using TTimerEvent = std::function<void(TThreadTimer& sender)>;

    TThreadTimer() = default;
    ~TThreadTimer();
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool enabled);
    int32_t Interval() const noexcept { return FInterval; }
    void SetInterval(int32_t ms);
    void SetOnTimer(TTimerEvent event);
    bool Running() const noexcept { return FThread != nullptr; }

    // Calls the event, when one is set, with the timer as sender.
    void Fire();

private:
    void Update();
    void StopThread();

    int32_t FInterval = 1000;
    bool FEnabled = false;
    TTimerEvent FOnTimer;
    std::unique_ptr<TTimerThread> FThread;
};

}  // namespace tarn
