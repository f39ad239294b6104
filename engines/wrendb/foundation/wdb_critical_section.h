#pragma once
// `TWDBCriticalSection`: a mutual-exclusion lock as an object, re-entrant for the thread that
// holds it (a thread may Enter again and must Leave as often). The engine manager guards its
// unique ids with one, and every open file keeps one, taken after the file manager's own.
//
// Thread-safety: Enter and Leave may be called from any thread; Leave only by the holder.
// Enter and Leave never raise.

#include <mutex>

namespace wrendb {

class TWDBCriticalSection {
public:
    TWDBCriticalSection() = default;
    TWDBCriticalSection(const TWDBCriticalSection&) = delete;
    TWDBCriticalSection& operator=(const TWDBCriticalSection&) = delete;

    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }

    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FMutex;
};

}  // namespace wrendb
