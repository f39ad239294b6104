#include "engines/wrendb/foundation/wdb_handle_objects.h"

#include <algorithm>

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/base/exception.h"

namespace wrendb {

TWDBHandleObjects::TWDBHandleObjects(int32_t capacity, bool withLocks)
    : FWithLocks(withLocks), FGrowthStep(std::max(capacity / 16, 1)) {
    FUsed.SetSize(std::max(capacity, 0));
}

TWDBHandleObjects::~TWDBHandleObjects() {
    Clear();
}

void TWDBHandleObjects::GrowTo(int32_t index) {
    if (index <= FUsedLength) {
        return;
    }
    FUsedLength = index;
    const auto rounded = static_cast<int32_t>(RoundUpToGranularity(index, FGrowthStep));
    if (FAllocated >= rounded) {
        return;
    }
    FObjects.resize(static_cast<size_t>(rounded), nullptr);
    if (FWithLocks) {
        // Atomics cannot move: copy the words into a new array.
        auto locks = std::make_unique<TWDBCounterLock[]>(static_cast<size_t>(rounded));
        for (int32_t i = 0; i < rounded; ++i) {
            locks[i].store(i < FAllocated ? FLocks[i].load() : 0, std::memory_order_relaxed);
        }
        FLocks = std::move(locks);
    }
    FAllocated = rounded;
}

void TWDBHandleObjects::Add(TWDBHandleObject& object, bool lock) {
    int32_t n = 0;
    if (!FUsed.FindNextClear(n)) {
        throw platform::Exception(FormatText(u"Handle objects container capacity (%s) exceeded",
                                             {IntegerToStr(Capacity())}));
    }
    FUsed.SetBit(n);
    GrowTo(n + 1);
    FObjects[static_cast<size_t>(n)] = &object;
    object.SetHandle(n);
    if (lock && FWithLocks && !LockHandle(object, 1, 0)) {
        throw platform::Exception(
            FormatText(u"Cannot lock new handle object (%s)", {IntegerToStr(n)}));
    }
}

void TWDBHandleObjects::AddExisting(TWDBHandleObject& object) {
    const int32_t n = object.Handle();
    if (IsValidHandle(n)) {
        FUsed.SetBit(n);
        GrowTo(n + 1);
        FObjects[static_cast<size_t>(n)] = &object;
    }
}

void TWDBHandleObjects::RemoveExisting(TWDBHandleObject& object) {
    const int32_t n = object.Handle();
    if (IsValidHandle(n)) {
        FUsed.ClearBit(n);
        if (n < FUsedLength) {
            FObjects[static_cast<size_t>(n)] = nullptr;
        }
    }
}

bool TWDBHandleObjects::Remove(TWDBHandleObject& object, bool unlock) {
    const int32_t n = object.Handle();
    if (n == 0) {
        return false;
    }
    bool registered = false;
    if (IsAssigned(n)) {
        registered = true;
        FUsed.ClearBit(n);
        if (n < FUsedLength) {
            FObjects[static_cast<size_t>(n)] = nullptr;
        }
        if (unlock && FWithLocks && !FClearing) {
            UnlockHandle(object);
        }
    }
    object.SetHandle(0);
    return registered;
}

TWDBHandleObject* TWDBHandleObjects::Find(int32_t n) const noexcept {
    if (!IsAssigned(n) || n >= FUsedLength) {
        return nullptr;
    }
    return FObjects[static_cast<size_t>(n)];
}

bool TWDBHandleObjects::FindNext(int32_t& n, TWDBHandleObject*& object) const noexcept {
    if (n < 0) {
        n = 0;
    }
    if (!FUsed.FindNextSet(n)) {
        object = nullptr;
        return false;
    }
    object = n < FUsedLength ? FObjects[static_cast<size_t>(n)] : nullptr;
    return true;
}

bool TWDBHandleObjects::LockHandle(const TWDBHandleObject& object, uint32_t attempts,
                                   int32_t sleepMs) {
    const int32_t n = object.Handle();
    if (!FWithLocks || !IsValidHandle(n)) {
        return false;
    }
    GrowTo(n + 1);
    return TryAcquireExclusive(FLocks[static_cast<size_t>(n)], attempts, sleepMs);
}

bool TWDBHandleObjects::UnlockHandle(const TWDBHandleObject& object) noexcept {
    const int32_t n = object.Handle();
    if (!FWithLocks || !IsValidHandle(n) || n >= FUsedLength) {
        return false;
    }
    return ReleaseExclusive(FLocks[static_cast<size_t>(n)]);
}

void TWDBHandleObjects::Clear() {
    FClearing = true;
    int32_t n = 0;
    TWDBHandleObject* object = nullptr;
    while (FindNext(n, object)) {
        if (object == nullptr) {
            FUsed.ClearBit(n);
            continue;
        }
        RemoveExisting(*object);
        // Destructors never throw, so Clearing is always reset below.
        delete object;
    }
    FClearing = false;
}

}  // namespace wrendb
