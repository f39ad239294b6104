#include "engines/tarn/core/thread_timer.h"

#include <utility>

namespace tarn {

TTimerThread::TTimerThread(TThreadTimer* timer, uint32_t interval)
    : FTimer(timer), FInterval(interval), FState(std::make_shared<TState>()) {}

TTimerThread::~TTimerThread() {
    FState->Event.Signal();
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            FThread.detach();  // stopped from its own handler: ends once the handler returns
        } else {
            FThread.join();
        }
    }
}

void TTimerThread::Start() {
    std::lock_guard<std::mutex> gate(FState->StartGate);
    FThread = std::thread([this, state = FState] { Execute(state); });
}

void TTimerThread::Execute(std::shared_ptr<TState> state) {
    { std::lock_guard<std::mutex> gate(state->StartGate); }
    BeforeLoop();
    while (true) {
        int result = WaitForEvent(&state->Event, FInterval);
        if (result != kWaitTimedOut)
            break;  // signalled, abandoned or failed: stop
        FTimer->Fire();
        // A handler may have stopped (and detached) this thread: the signalled event ends the
        // loop before `this` or the timer is used again.
        if (state->Event.Wait(0))
            return;
    }
    AfterLoop();
}

TThreadTimer::~TThreadTimer() {
    FEnabled = false;
    Update();
}

void TThreadTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    Update();
}

void TThreadTimer::SetInterval(int32_t ms) {
    if (ms == FInterval)
        return;
    FInterval = ms;
    Update();
}

void TThreadTimer::SetOnTimer(TTimerEvent event) {
    // The running thread reads the event: stop it before the event changes.
    StopThread();
    FOnTimer = std::move(event);
    Update();
}

void TThreadTimer::Fire() {
    // A copy, so that a handler may replace the event (or stop the timer) while it runs.
    TTimerEvent handler = FOnTimer;
    if (handler)
        handler(*this);
}

void TThreadTimer::Update() {
    StopThread();
    if (FInterval > 0 && FEnabled && FOnTimer) {
        FThread = std::make_unique<TTimerThread>(this, static_cast<uint32_t>(FInterval));
        FThread->Start();
    }
}

void TThreadTimer::StopThread() {
    FThread.reset();
}

}  // namespace tarn
