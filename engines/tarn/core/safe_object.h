#pragma once
// `TSafeObject`: the base of every engine object whose reference leaves the engine as a handle
// (data directories, table cursors, BLOB buffers, statements, sessions). A handle is a 32-bit
// value (slot and generation) in a process-wide registry of live objects; a check looks the
// handle up in the registry and never dereferences a value given by a caller or a peer. A
// destroyed object's handle, a handle of a slot reused since, a forged value and 0 all fail the
// check.
//
// Handle layout: bits 0..19 the slot (1 .. 1,048,575 live objects), bits 20..31 the slot's
// generation (1..4095, bumped at every release; freed slots are reused first-in first-out, so
// a stale handle meets its slot again only after the whole free list has been cycled).
//
// Thread-safety: the registry is guarded by a mutex. A lookup gives a raw pointer; the owners of
// the objects serialise their use and destruction as before (a session's request lock, ...).

#include <cstdint>

namespace tarn {

using TSafeHandle = uint32_t;
constexpr TSafeHandle kNoHandle = 0;

class TSafeObject {
public:
    // Registers the object. Raises TARN_OSENOMEM when every slot is in use.
    TSafeObject();
    // Unregisters the object: its handle no longer validates.
    virtual ~TSafeObject();
    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;

    TSafeHandle Handle() const noexcept { return FHandle; }

    // True when `handle` names a live object (false for kNoHandle, stale and foreign values).
    static bool IsValid(TSafeHandle handle) noexcept;
    // The live object of a handle, or nullptr.
    static TSafeObject* Lookup(TSafeHandle handle) noexcept;
    // The live object of a handle when it is a T, or nullptr.
    template <typename T>
    static T* LookupAs(TSafeHandle handle) noexcept {
        return dynamic_cast<T*>(Lookup(handle));
    }

private:
    TSafeHandle FHandle;
};

}  // namespace tarn
