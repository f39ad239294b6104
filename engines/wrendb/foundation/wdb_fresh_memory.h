#pragma once
// Fresh memory: blocks the program has just allocated and is about to fill. Their pages are
// usually new to the process, and the kernel maps each such page at its first touch, one fault
// at a time. On virtual machines a fault costs tens of microseconds, far more than the
// writes themselves; asking the kernel to map a block's pages in one call costs a small part
// of that. Used by the growing stores of bytes: memory streams and files, the table caches'
// slot chunks, the buffers a table file is read into.
//
// Safe on any memory the caller may write: mapping a page for writing changes no byte. Pages
// already mapped cost a quick walk. Thread-safe (no state).

#include <cstddef>
#include <type_traits>
#include <vector>

namespace wrendb {

// Maps the whole pages inside [data, data + bytes) for writing ahead of their first touch.
// Does nothing for blocks under two pages, or where the kernel cannot (the touch then maps the
// pages one by one, as without the call).
void PrepareFreshMemory(void* data, size_t bytes) noexcept;

// Asks the kernel to back the whole 2 MiB stretches of a large block with huge pages; called
// before the block's pages are first touched. For a block a rebuild writes all over (the rows
// OPTIMIZE holds): with small pages nearly every such write misses the processor's address
// cache, and on a virtual machine each miss walks two page tables. Only advice: refused, the
// block works the same with small pages.
void AdviseHugePages(void* data, size_t bytes) noexcept;

// Grows a vector's capacity to at least capacity, mapping the new storage's pages before the
// elements move in. Elements, order and size stay as they were.
template <class T>
void ReserveFresh(std::vector<T>& items, size_t capacity) {
    if (capacity <= items.capacity()) {
        return;
    }
    std::vector<T> grown;
    grown.reserve(capacity);
    PrepareFreshMemory(grown.data(), grown.capacity() * sizeof(T));
    if constexpr (std::is_trivially_copyable_v<T>) {
        // One copy of the whole range's bytes.
        grown.insert(grown.end(), items.begin(), items.end());
    } else {
        for (T& item : items) {
            grown.push_back(std::move(item));
        }
    }
    items.swap(grown);
}

}  // namespace wrendb
