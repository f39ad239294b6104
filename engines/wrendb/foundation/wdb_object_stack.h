#pragma once
// `TWDBObjectStack`: a small owning stack of objects. Push takes ownership; Pop hands the top
// object back to the caller (nullptr when empty); Clear and the destructor free the objects
// held, from the top down. Capacity grows in steps of 8. One owner; not thread-safe.

#include <cstdint>
#include <memory>
#include <vector>

namespace wrendb {

template <typename T>
class TWDBObjectStack {
public:
    TWDBObjectStack() = default;
    virtual ~TWDBObjectStack() { Clear(); }
    TWDBObjectStack(const TWDBObjectStack&) = delete;
    TWDBObjectStack& operator=(const TWDBObjectStack&) = delete;

    virtual int32_t GrowthStep() const noexcept { return 8; }

    void Push(std::unique_ptr<T> object) {
        if (FItems.size() == FItems.capacity()) {
            const size_t step = static_cast<size_t>(GrowthStep());
            FItems.reserve((FItems.size() + 1 + step - 1) / step * step);
        }
        FItems.push_back(std::move(object));
    }

    std::unique_ptr<T> Pop() {
        if (FItems.empty()) {
            return nullptr;
        }
        std::unique_ptr<T> top = std::move(FItems.back());
        FItems.pop_back();
        return top;
    }

    // The top object, still owned by the stack; nullptr when empty.
    T* Top() const noexcept { return FItems.empty() ? nullptr : FItems.back().get(); }

    void Clear() noexcept {
        while (!FItems.empty()) {
            FItems.pop_back();
        }
    }

    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    int32_t Capacity() const noexcept { return static_cast<int32_t>(FItems.capacity()); }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

}  // namespace wrendb
