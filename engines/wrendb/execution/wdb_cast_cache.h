#pragma once
// `TWDBCastCache`: a downcast repeated per row (a column read reaching its table's cursor value,
// a select item's holder checked for a reference) remembered by the object's dynamic type. A
// dynamic_cast walks the class hierarchy comparing type names; the cache compares the type's
// identity with the few types it has seen and casts statically.
//
// To must derive from From along a single path (static_cast from From* to To* is then what
// dynamic_cast answers for any object whose dynamic type derives from To). A type the cache has
// not seen, or has dropped, goes through dynamic_cast once more.
//
// Not thread-safe: each evaluator or generation keeps its own.

#include <array>
#include <cstddef>
#include <typeinfo>

namespace wrendb {

template <typename To>
class TWDBCastCache {
public:
    template <typename From>
    To* Cast(From* object) {
        if (object == nullptr) {
            return nullptr;
        }
        const std::type_info* type = &typeid(*object);
        for (const TEntry& entry : FEntries) {
            if (entry.Type == type) {
                return entry.Casts ? static_cast<To*>(object) : nullptr;
            }
        }
        To* result = dynamic_cast<To*>(object);
        FEntries[FNext] = {type, result != nullptr};
        FNext = (FNext + 1) % kEntries;
        return result;
    }

private:
    static constexpr size_t kEntries = 4;
    struct TEntry {
        const std::type_info* Type = nullptr;
        bool Casts = false;
    };
    std::array<TEntry, kEntries> FEntries{};
    size_t FNext = 0;
};

// `TWDBObjectCastCache`: a cast of one object repeated (a statement's target table manager,
// cast at every execution), cross-casts included. dynamic_cast's answer depends only on the
// object's address and dynamic type, so both are compared and the last answer reused while
// they are the same.
template <typename To>
class TWDBObjectCastCache {
public:
    template <typename From>
    To* Cast(From* object) {
        if (object == nullptr) {
            return nullptr;
        }
        const std::type_info* type = &typeid(*object);
        if (static_cast<const void*>(object) != FObject || type != FType) {
            FObject = object;
            FType = type;
            FResult = dynamic_cast<To*>(object);
        }
        return FResult;
    }

private:
    const void* FObject = nullptr;
    const std::type_info* FType = nullptr;
    To* FResult = nullptr;
};

}  // namespace wrendb
