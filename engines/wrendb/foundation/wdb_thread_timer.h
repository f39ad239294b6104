#pragma once
// `TWDBThreadTimer`: an interval timer whose OnTimer handler runs on a thread of its own
// (`TWDBTimerThread`), never on the thread that created the timer. The engine's keep-alive
// pings of remote sessions and its job scheduling run on one.
//
// The timer runs while it is Enabled with a non-zero Interval and an OnTimer handler; any
// change of those three replaces its thread (the old one is stopped and waited for first).
// Each interval is measured from the end of the previous handler call. The handler runs
// concurrently with the rest of the program and must do its own locking; it must not change
// its own timer (that would wait for itself and raises the thread error).
//
// Thread-safety: the setters and the destructor belong to the owner's thread. The destructor
// waits for a running handler to return, so no timer thread outlives its timer.

#include <cstdint>
#include <functional>
#include <memory>

#include "engines/wrendb/foundation/wdb_event.h"
#include "engines/wrendb/foundation/wdb_thread.h"

namespace wrendb {

class TWDBThreadTimer;

// The thread of a running timer: waits Interval ms on its wake-up event, calls the timer's
// DoTimer on each time-out and ends when the event is signalled or it is terminated.
class TWDBTimerThread final : public TWDBThread {
public:
    // Starts at once, below normal priority, not FreeOnTerminate.
    TWDBTimerThread(TWDBThreadTimer& timer, int32_t interval);
    ~TWDBTimerThread() override;

    // Terminate, resume while suspended, signal the event. The caller then WaitFor()s.
    void Stop();

protected:
    void Execute() override;

private:
    TWDBEvent FEvent;
    TWDBThreadTimer& FTimer;
    int32_t FInterval;
};

class TWDBThreadTimer {
public:
    using TNotifyEvent = std::function<void(TWDBThreadTimer& sender)>;

    // Stopped: Interval 1000, not Enabled, no handler.
    TWDBThreadTimer() = default;
    // Disables and waits for the thread.
    ~TWDBThreadTimer();
    TWDBThreadTimer(const TWDBThreadTimer&) = delete;
    TWDBThreadTimer& operator=(const TWDBThreadTimer&) = delete;

    bool Enabled() const noexcept { return FEnabled; }
    int32_t Interval() const noexcept { return FInterval; }
    // Replace the thread only when the value changes.
    void SetEnabled(bool value);
    void SetInterval(int32_t milliseconds);
    // Always replaces the thread.
    void SetOnTimer(TNotifyEvent handler);
    // Calls OnTimer when assigned (on the timer thread).
    void DoTimer();
    // True while a timer thread exists.
    bool Running() const noexcept { return FThread != nullptr; }

private:
    void StopTimerThread();
    void StartTimerThread();
    void UpdateTimer();

    int32_t FInterval = 1000;
    std::unique_ptr<TWDBTimerThread> FThread;
    TNotifyEvent FOnTimer;
    bool FEnabled = false;
};

}  // namespace wrendb
