#pragma once
// `TWDBHandleObject` and `TWDBHandleObjects`: the handle registry in which the engine files its
// sessions, databases, statements, procedures, scripts, stores and cursors under small integer
// handle numbers, so that callers, files and wire messages carry a number instead of an
// address. A registry hands out the lowest free number first (1 .. Capacity) and, when created
// WithLocks, keeps one counter lock (wdb_read_write_section.h) per number as that handle's
// write lock (the engine manager marks a session in use by one thread this way).
//
// Capacities used by the engine: session manager 4096 databases, 4096 stores, 16384 cursors,
// 8192 statements, 4096 procedures, 8192 scripts; database manager 4096 cursors, 2048
// statements, 1024 procedures, 2048 scripts; engine manager 4098 sessions, with locks.
//
// Ownership: Clear (and so the destructor) deletes every object still registered; Remove never
// does. An object's Handle is 0 while it is in no registry (AddExisting files an object in a
// second registry under the number it already carries).
//
// Thread-safety: not thread-safe. Callers serialise Add, Remove and lookups (the engine manager
// holds a read-write section for writing around Add and Remove and for reading around lookups);
// LockHandle and UnlockHandle of registered handles may then run concurrently under the read
// hold, since they touch only the handle's own counter.
//
// Errors: a full registry raises platform::Exception "Handle objects container capacity (%s)
// exceeded"; a new handle that cannot be locked raises "Cannot lock new handle object (%s)"
// (the object stays registered).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/wrendb/foundation/wdb_bitmap.h"
#include "engines/wrendb/foundation/wdb_read_write_section.h"

namespace wrendb {

class TWDBHandleObject {
public:
    TWDBHandleObject() = default;
    virtual ~TWDBHandleObject() = default;
    TWDBHandleObject(const TWDBHandleObject&) = delete;
    TWDBHandleObject& operator=(const TWDBHandleObject&) = delete;

    // The handle number; 0 = not registered.
    int32_t Handle() const noexcept { return FHandle; }
    void SetHandle(int32_t handle) noexcept { FHandle = handle; }

private:
    int32_t FHandle = 0;
};

class TWDBHandleObjects {
public:
    TWDBHandleObjects(int32_t capacity, bool withLocks);
    // Clear.
    ~TWDBHandleObjects();
    TWDBHandleObjects(const TWDBHandleObjects&) = delete;
    TWDBHandleObjects& operator=(const TWDBHandleObjects&) = delete;

    int32_t Capacity() const noexcept { return FCapacity; }
    bool WithLocks() const noexcept { return FWithLocks; }

    // Registers under the lowest free number and sets object.Handle; with lock (and WithLocks)
    // takes the handle's write lock at once.
    void Add(TWDBHandleObject& object, bool lock);
    // Registers (unregisters) under the number the object carries; Handle is unchanged. An
    // object already stored under that number is replaced, not freed.
    void AddExisting(TWDBHandleObject& object);
    void RemoveExisting(TWDBHandleObject& object);
    // True when the object was registered here; its Handle is 0 afterwards in every case.
    // With unlock (and WithLocks, outside Clear) its write lock is released.
    bool Remove(TWDBHandleObject& object, bool unlock);

    bool IsValidHandle(int32_t n) const noexcept { return n >= 1 && n <= Capacity(); }
    bool IsAssigned(int32_t n) const noexcept {
        return IsValidHandle(n) && n <= FUsed.Size() && FUsed.GetBit(n);
    }
    // The object under n, or nullptr.
    TWDBHandleObject* Find(int32_t n) const noexcept;
    // The next number in use after n (start with 0) and its object; false (object nullptr) at
    // the end.
    bool FindNext(int32_t& n, TWDBHandleObject*& object) const noexcept;

    // The handle's write lock: false without locks or for an invalid handle.
    bool LockHandle(const TWDBHandleObject& object, uint32_t attempts, int32_t sleepMs);
    bool UnlockHandle(const TWDBHandleObject& object) noexcept;

    // Unregisters and deletes every object.
    void Clear();

private:
    void GrowTo(int32_t index);
    // Makes FUsed hold number n (at most Capacity).
    void CoverNumber(int32_t n);

    // Numbers in use; sized up to Capacity as higher numbers are given out.
    TWDBBitmap FUsed;
    int32_t FCapacity;
    bool FWithLocks;
    bool FClearing = false;
    std::vector<TWDBHandleObject*> FObjects;
    std::unique_ptr<TWDBCounterLock[]> FLocks;
    int32_t FUsedLength = 0;
    int32_t FGrowthStep;
    int32_t FAllocated = 0;
};

}  // namespace wrendb
