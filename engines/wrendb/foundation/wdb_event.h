#pragma once
// `TWDBEvent`: an auto-reset event, created not signalled. Signal releases one waiter (or the
// next one to wait, when nobody waits yet) and the event resets itself as that waiter wakes.
// The timer threads (wdb_thread_timer.h) wait on one between their ticks.
//
// Thread-safety: Signal and WaitFor may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wrendb {

// A time-out that never ends.
constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

class TWDBEvent {
public:
    TWDBEvent() = default;
    TWDBEvent(const TWDBEvent&) = delete;
    TWDBEvent& operator=(const TWDBEvent&) = delete;

    // Sets the event.
    void Signal();
    // True when the event was signalled within milliseconds (kInfiniteWait: no limit), which
    // resets it; false on time-out.
    bool WaitFor(uint32_t milliseconds);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignalled = false;
};

}  // namespace wrendb
