#pragma once
// `TWDBCriticalSection`: a mutual-exclusion lock as an object, re-entrant for the thread that
// holds it (a thread may Enter again and must Leave as often). The engine manager guards its
// unique ids with one, and every open file keeps one, taken after the file manager's own.
//
// Thread-safety: Enter and Leave may be called from any thread; Leave only by the holder.
// Enter and Leave never raise.
//
// Design notes. Every seek, read, write and byte-range lock of a file enters its section, so the
// uncontended pair must cost a few instructions, not a library mutex's type dispatch:
//  1. FState is 0 (free), 1 (held, nobody waiting) or 2 (held, a thread may be waiting). The
//     first Enter of a thread takes it 0 -> 1 with one compare-exchange (acquire); a thread that
//     finds it held marks it 2 and sleeps on it until it can take it 0 -> 2 itself.
//  2. FOwner names the holding thread while FState is not 0, and nothing otherwise. Only the
//     holder writes it (after taking FState, and clearing it before giving FState back), so a
//     thread reading its own mark there is the holder, whatever other threads do; FDepth is
//     read and written by the holder alone.
//  3. The last Leave gives FState back to 0 (release) and wakes one sleeper only when it was 2;
//     a woken thread takes FState as 2, since others may still sleep.

#include <atomic>

namespace wrendb {

class TWDBCriticalSection {
public:
    TWDBCriticalSection() = default;
    TWDBCriticalSection(const TWDBCriticalSection&) = delete;
    TWDBCriticalSection& operator=(const TWDBCriticalSection&) = delete;

    void Enter() noexcept {
        const void* self = ThreadMark();
        if (FOwner.load(std::memory_order_relaxed) == self) {
            ++FDepth;
            return;
        }
        int expected = 0;
        if (!FState.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            EnterContended();
        }
        FOwner.store(self, std::memory_order_relaxed);
        FDepth = 1;
    }
    void Leave() noexcept {
        if (--FDepth != 0) {
            return;
        }
        FOwner.store(nullptr, std::memory_order_relaxed);
        if (FState.exchange(0, std::memory_order_release) == 2) {
            FState.notify_one();
        }
    }

    // For std::lock_guard / std::unique_lock.
    void lock() noexcept { Enter(); }
    void unlock() noexcept { Leave(); }

private:
    // An address no other live thread shares.
    static const void* ThreadMark() noexcept {
        static thread_local char mark;
        return &mark;
    }
    void EnterContended() noexcept {
        while (FState.exchange(2, std::memory_order_acquire) != 0) {
            FState.wait(2, std::memory_order_relaxed);
        }
    }

    std::atomic<int> FState{0};
    std::atomic<const void*> FOwner{nullptr};
    int FDepth = 0;
};

}  // namespace wrendb
