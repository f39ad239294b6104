#include "engines/wrendb/foundation/wdb_handle_objects.h"

#include <algorithm>
#include <bit>

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/base/exception.h"

namespace wrendb {

namespace {
// The used-numbers bitmap is sized at the first number given out, to the words a bitmap holds
// in place, and grows when a number above them is given out: a session makes several
// registries at every connect, most of which never hold a number, the rest a few.
constexpr int32_t kInitialBits = 256;
}  // namespace

TWDBHandleObjects::TWDBHandleObjects(int32_t capacity, bool withLocks)
    : FCapacity(std::max(capacity, 0)),
      FWithLocks(withLocks),
      FGrowthStep(std::max(capacity / 16, 1)) {}

void TWDBHandleObjects::CoverNumber(int32_t n) {
    if (n > FUsed.Size()) {
        FUsed.SetSize(std::min(FCapacity, std::max({n, FUsed.Size() * 2, kInitialBits})));
    }
}

TWDBHandleObjects::~TWDBHandleObjects() {
    Clear();
}

void TWDBHandleObjects::GrowTo(int32_t index) {
    if (index <= FUsedLength) {
        return;
    }
    FUsedLength = index;
    // Room doubles from a few slots up to the growth step: most registries hold a handful.
    const int32_t step = std::min(std::max(FAllocated, 8), FGrowthStep);
    const auto rounded = static_cast<int32_t>(RoundUpToGranularity(index, step));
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
        n = FUsed.Size() + 1;
    }
    if (n > FCapacity) {
        throw platform::Exception(FormatText(u"Handle objects container capacity (%s) exceeded",
                                             {IntegerToStr(Capacity())}));
    }
    CoverNumber(n);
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
        CoverNumber(n);
        FUsed.SetBit(n);
        GrowTo(n + 1);
        FObjects[static_cast<size_t>(n)] = &object;
    }
}

void TWDBHandleObjects::RemoveExisting(TWDBHandleObject& object) {
    const int32_t n = object.Handle();
    if (IsValidHandle(n) && n <= FUsed.Size()) {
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
    object = nullptr;
    if (n < 0) {
        n = 0;
    }
    // Every number ever registered lies below FUsedLength, so the walk stops there instead of
    // at Capacity: a registry of thousands of numbers that held a few is passed in a few words.
    const int32_t last = std::min(FUsedLength - 1, FUsed.Size());
    const int32_t from = n + 1;
    if (from > last) {
        return false;
    }
    const uint32_t* words = FUsed.Words();
    const int32_t lastWord = (last - 1) >> 5;
    int32_t w = (from - 1) >> 5;
    uint32_t word = words[w] & (0xFFFFFFFFu << ((from - 1) & 31));
    while (word == 0) {
        if (++w > lastWord) {
            return false;
        }
        word = words[w];
    }
    const int32_t found = w * 32 + std::countr_zero(word) + 1;
    if (found > last) {
        return false;
    }
    n = found;
    object = FObjects[static_cast<size_t>(n)];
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
