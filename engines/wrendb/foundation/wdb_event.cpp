/*
 * Keeps the signal as a flag under a mutex, so one set before anyone waits is not lost.
 */
#include "engines/wrendb/foundation/wdb_event.h"

#include <chrono>

namespace wrendb {

void TWDBEvent::Signal() {
    {
        std::lock_guard guard(FMutex);
        FSignalled = true;
    }
    FCondition.notify_one();
}

bool TWDBEvent::WaitFor(uint32_t milliseconds) {
    std::unique_lock guard(FMutex);
    // Checked again after each wake-up, so a spurious one does not end the wait.
    const auto signalled = [this] { return FSignalled; };
    if (milliseconds == kInfiniteWait) {
        FCondition.wait(guard, signalled);
    } else if (!FCondition.wait_for(guard, std::chrono::milliseconds(milliseconds), signalled)) {
        return false;
    }
    FSignalled = false;  // auto-reset: this waiter consumed the signal
    return true;
}

}  // namespace wrendb
