#pragma once
// Counter locks and `TWDBReadWriteSection`: the engine's spinning reader/writer lock on one
// signed 32-bit lock word.
//
// A counter lock holds n >= 0 when n readers hold it (0 = free) and -1 while one writer holds
// it. Taking it is a locked compare-and-exchange; a refused attempt sleeps SleepMs milliseconds
// before the next one (a lost exchange race retries at once). There is no writer preference: a
// writer waits until every reader has left, so readers can starve a writer. The locks fit short
// regions only: the engine manager guards its session registry with a section, and the handle
// registries (wdb_handle_objects.h) keep one counter per handle as its write lock.
//
// Thread-safety: every routine here may be called from any thread on a shared counter. They
// never raise; failure is a false result. Acquire has acquire ordering and release has release
// ordering, so data guarded by the lock is published to the next holder.

#include <atomic>
#include <cstdint>

namespace wrendb {

using TWDBCounterLock = std::atomic<int32_t>;

// Attempts that stand for "without limit" (4,294,967,295).
constexpr uint32_t kInfiniteAttempts = 0xFFFFFFFFu;

// Locked 32-bit compare-and-exchange: stores newValue when the target holds comparand;
// returns the value the target held before.
int32_t AtomicCompareExchange(TWDBCounterLock& target, int32_t newValue,
                              int32_t comparand) noexcept;

// Takes a shared hold (counter + 1) while no writer holds it, within `attempts` attempts;
// sleeps sleepMs between refused attempts when attempts > 1.
bool TryAcquireShared(TWDBCounterLock& counter, uint32_t attempts, int32_t sleepMs) noexcept;
// Gives a shared hold back; false (and nothing changed) when the counter was not positive.
bool ReleaseShared(TWDBCounterLock& counter) noexcept;
// Takes the exclusive hold (0 -> -1); any reader or writer refuses the attempt. With
// attempts = 1 it never sleeps.
bool TryAcquireExclusive(TWDBCounterLock& counter, uint32_t attempts, int32_t sleepMs) noexcept;
// Gives the exclusive hold back; false (and nothing changed) when the counter was not -1.
bool ReleaseExclusive(TWDBCounterLock& counter) noexcept;

// One counter lock; a new section is free. Begin* wait without limit.
class TWDBReadWriteSection {
public:
    TWDBReadWriteSection() = default;
    TWDBReadWriteSection(const TWDBReadWriteSection&) = delete;
    TWDBReadWriteSection& operator=(const TWDBReadWriteSection&) = delete;

    void BeginRead(int32_t sleepMs) noexcept;
    // False when no reader held the section.
    bool EndRead() noexcept;
    void BeginWrite(int32_t sleepMs) noexcept;
    // False when no writer held the section.
    bool EndWrite() noexcept;

    // The lock word: n readers, -1 a writer, 0 free (for tests and diagnostics).
    int32_t Counter() const noexcept { return FCounter.load(std::memory_order_relaxed); }

private:
    TWDBCounterLock FCounter{0};
};

}  // namespace wrendb
