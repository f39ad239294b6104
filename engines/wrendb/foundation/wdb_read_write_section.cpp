/*
 * Keeps a reader/writer lock in one atomic integer and changes it by reading the value and then
 * exchanging it only if it is still the same. The free functions hold all the logic, and the
 * section's methods pass their own counter to them. Takers retry until their attempts run out,
 * while the release functions first check that a hold of their kind exists. Each successful take
 * must be paired with the release of the same kind.
 */
#include "engines/wrendb/foundation/wdb_read_write_section.h"

#include "engines/wrendb/foundation/wdb_environment.h"

namespace wrendb {

// Success shows only as a result equal to comparand. The strong exchange matters here: a weak one
// may fail without cause and still return comparand.
int32_t AtomicCompareExchange(TWDBCounterLock& target, int32_t newValue,
                              int32_t comparand) noexcept {
    int32_t expected = comparand;
    target.compare_exchange_strong(expected, newValue, std::memory_order_acq_rel,
                                   std::memory_order_acquire);
    return expected;
}

bool TryAcquireShared(TWDBCounterLock& counter, uint32_t attempts, int32_t sleepMs) noexcept {
    for (uint32_t made = 0; made < attempts; ++made) {
        const int32_t value = counter.load(std::memory_order_acquire);
        // With two readers inside, value is 2 and the exchange makes it 3; at -1 a writer holds
        // the lock.
        if (value >= 0) {
            if (AtomicCompareExchange(counter, value + 1, value) == value) {
                return true;
            }
            // A lost race counts as an attempt but the lock may be free again at once.
        } else if (attempts > 1) {
            SleepFor(sleepMs);
        }
    }
    return false;
}

bool ReleaseShared(TWDBCounterLock& counter) noexcept {
    for (uint32_t made = 0; made < kInfiniteAttempts; ++made) {
        const int32_t value = counter.load(std::memory_order_acquire);
        if (value <= 0) {
            return false;
        }
        // Another reader may have come or gone since the load, so a lost exchange reads the count
        // afresh.
        if (AtomicCompareExchange(counter, value - 1, value) == value) {
            return true;
        }
        SleepFor(0);
    }
    return false;
}

bool TryAcquireExclusive(TWDBCounterLock& counter, uint32_t attempts, int32_t sleepMs) noexcept {
    for (uint32_t made = 0; made < attempts; ++made) {
        const int32_t value = counter.load(std::memory_order_acquire);
        if (value == 0) {
            if (AtomicCompareExchange(counter, -1, 0) == 0) {
                return true;
            }
        } else if (attempts > 1) {
            SleepFor(sleepMs);
        }
    }
    return false;
}

bool ReleaseExclusive(TWDBCounterLock& counter) noexcept {
    // Only the holder can change a -1, so a plain (release) store is enough.
    if (counter.load(std::memory_order_acquire) != -1) {
        return false;
    }
    counter.store(0, std::memory_order_release);
    return true;
}

void TWDBReadWriteSection::BeginRead(int32_t sleepMs) noexcept {
    TryAcquireShared(FCounter, kInfiniteAttempts, sleepMs);
}

bool TWDBReadWriteSection::EndRead() noexcept {
    return ReleaseShared(FCounter);
}

void TWDBReadWriteSection::BeginWrite(int32_t sleepMs) noexcept {
    TryAcquireExclusive(FCounter, kInfiniteAttempts, sleepMs);
}

bool TWDBReadWriteSection::EndWrite() noexcept {
    return ReleaseExclusive(FCounter);
}

}  // namespace wrendb
