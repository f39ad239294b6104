#include "engines/wrendb/foundation/wdb_fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace wrendb {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = 23;
#else
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#endif

uintptr_t PageSize() noexcept {
    static const uintptr_t size = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<uintptr_t>(value) : uintptr_t{4096};
    }();
    return size;
}

}  // namespace

void PrepareFreshMemory(void* data, size_t bytes) noexcept {
    if (data == nullptr) {
        return;
    }
    const uintptr_t page = PageSize();
    const auto start = reinterpret_cast<uintptr_t>(data);
    // Only pages wholly inside the block: the rest of a shared page belongs to others.
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + bytes) & ~(page - 1);
    if (end <= first || end - first < 2 * page) {
        return;
    }
    // Older kernels answer EINVAL; the pages are then mapped at their first touch.
    (void)madvise(reinterpret_cast<void*>(first), end - first, kPopulateWrite);
}

void AdviseHugePages(void* data, size_t bytes) noexcept {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (data != nullptr && end > first) {
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

}  // namespace wrendb
