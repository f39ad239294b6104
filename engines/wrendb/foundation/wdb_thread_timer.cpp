/*
 * Runs a handler at an interval on a thread of its own. The timer builds that thread, whose
 * constructor resumes it at once; it then alternates between waiting on its event and calling
 * DoTimer. Changing the interval, the enabled flag or the handler first stops the old thread by
 * flag, signal and join, then starts a new one if all three allow it.
 */
#include "engines/wrendb/foundation/wdb_thread_timer.h"

#include <utility>

namespace wrendb {

namespace {
constexpr uint8_t kPriorityBelowNormal = 2;
}

TWDBTimerThread::TWDBTimerThread(TWDBThreadTimer& timer, int32_t interval)
    : TWDBThread(true), FTimer(timer), FInterval(interval) {
    SetPriority(kPriorityBelowNormal);
    SetFreeOnTerminate(false);
    Resume();
}

TWDBTimerThread::~TWDBTimerThread() {
    Stop();
    TerminateAndWait();
}

void TWDBTimerThread::Execute() {
    while (!Terminated()) {
        // A negative interval waits as long as its unsigned reading, practically forever.
        const bool signalled = FEvent.WaitFor(static_cast<uint32_t>(FInterval));
        if (Terminated()) {
            break;
        }
        if (signalled) {
            Terminate();
        } else {
            FTimer.DoTimer();
        }
    }
}

void TWDBTimerThread::Stop() {
    Terminate();
    while (Suspended()) {
        Resume();
    }
    // Wakes a thread that sits in its wait, so the join that follows need not last out the
    // interval. The flag set above makes Execute leave without another handler call.
    FEvent.Signal();
}

TWDBThreadTimer::~TWDBThreadTimer() {
    FEnabled = false;
    StopTimerThread();
}

void TWDBThreadTimer::StopTimerThread() {
    // The order matters: Stop only asks, WaitFor joins, and only then may the object go.
    if (FThread) {
        FThread->Stop();
        FThread->WaitFor();
        FThread.reset();
    }
}

void TWDBThreadTimer::StartTimerThread() {
    if (FInterval != 0 && FEnabled && FOnTimer) {
        FThread = std::make_unique<TWDBTimerThread>(*this, FInterval);
    }
}

void TWDBThreadTimer::UpdateTimer() {
    StopTimerThread();
    StartTimerThread();
}

void TWDBThreadTimer::SetEnabled(bool value) {
    if (value != FEnabled) {
        FEnabled = value;
        UpdateTimer();
    }
}

void TWDBThreadTimer::SetInterval(int32_t milliseconds) {
    if (milliseconds != FInterval) {
        FInterval = milliseconds;
        UpdateTimer();
    }
}

void TWDBThreadTimer::SetOnTimer(TNotifyEvent handler) {
    // The running thread reads the handler: stop it before the handler changes.
    StopTimerThread();
    FOnTimer = std::move(handler);
    StartTimerThread();
}

void TWDBThreadTimer::DoTimer() {
    if (FOnTimer) {
        FOnTimer(*this);
    }
}

}  // namespace wrendb
