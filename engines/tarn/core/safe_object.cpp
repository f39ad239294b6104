/*
 * Gives each live object a handle made of a slot number and that slot's generation, and resolves
 * handles back to objects through one process-wide table. The TSafeObject constructor registers
 * and the destructor releases, so a handle resolves only between the two. The mutex covers the
 * table alone: the pointer a lookup returns is used after the lock is gone.
 */
#include "engines/tarn/core/safe_object.h"

#include <deque>
#include <mutex>
#include <vector>

#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

namespace {

constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kMaxGeneration = (1u << (32 - kSlotBits)) - 1;

class TSafeObjectRegistry {
public:
    TSafeHandle Register(TSafeObject* object) {
        std::lock_guard<std::mutex> lock(FLock);
        uint32_t slot;
        if (!FFree.empty()) {
            slot = FFree.front();
            FFree.pop_front();
        } else {
            // The size includes the unused slot 0, so the last slot given out is kSlotMask itself.
            if (FSlots.size() > kSlotMask) {
                return kNoHandle;
            }
            if (FSlots.empty()) {
                FSlots.push_back({});  // slot 0 is never used: handle 0 is "no handle"
            }
            slot = static_cast<uint32_t>(FSlots.size());
            FSlots.push_back({nullptr, 1});
        }
        FSlots[slot].Object = object;
        // Slot 1 first gives 0x00100001 and, once released and reused, 0x00200001. The generation
        // is at least 1, so no handle equals kNoHandle.
        return (FSlots[slot].Generation << kSlotBits) | slot;
    }

    void Release(TSafeHandle handle) {
        std::lock_guard<std::mutex> lock(FLock);
        uint32_t slot = handle & kSlotMask;
        if (slot == 0 || slot >= FSlots.size() || FSlots[slot].Object == nullptr)
            return;
        TSlot& s = FSlots[slot];
        s.Object = nullptr;
        // Wraps to 1, not 0, and changes at release, so the old handle fails even after the slot
        // holds a new object.
        s.Generation = s.Generation == kMaxGeneration ? 1 : s.Generation + 1;
        FFree.push_back(slot);
    }

    TSafeObject* Lookup(TSafeHandle handle) {
        std::lock_guard<std::mutex> lock(FLock);
        uint32_t slot = handle & kSlotMask;
        if (slot == 0 || slot >= FSlots.size())
            return nullptr;
        const TSlot& s = FSlots[slot];
        if (s.Object == nullptr || s.Generation != (handle >> kSlotBits))
            return nullptr;
        return s.Object;
    }

private:
    struct TSlot {
        TSafeObject* Object = nullptr;
        uint32_t Generation = 1;
    };

    std::mutex FLock;
    std::vector<TSlot> FSlots;
    std::deque<uint32_t> FFree;
};

TSafeObjectRegistry& Registry() {
    // Built inside the first object's constructor, so the registry outlives objects of static
    // storage, whose destructors still call Release.
    static TSafeObjectRegistry registry;
    return registry;
}

}  // namespace

TSafeObject::TSafeObject() : FHandle(Registry().Register(this)) {
    if (FHandle == kNoHandle) {
        RaiseError(TARN_OSENOMEM);
    }
}

TSafeObject::~TSafeObject() {
    Registry().Release(FHandle);
}

bool TSafeObject::IsValid(TSafeHandle handle) noexcept {
    return Lookup(handle) != nullptr;
}

TSafeObject* TSafeObject::Lookup(TSafeHandle handle) noexcept {
    return Registry().Lookup(handle);
}

}  // namespace tarn
