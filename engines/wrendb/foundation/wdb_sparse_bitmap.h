#pragma once
// `TWDBSparseBitmap`: a set of row (or block) numbers 1..2,147,483,647 kept as a four-level
// tree of 256-way nodes, so that a handful of numbers scattered over two thousand million costs
// a few nodes; it can attach an object to each number. Filters build their results in sparse
// bitmaps and combine them (Intersect, Union, Invert); cursors keep their row locks in one with
// an object per locked row; the BLOB and published-update files search free blocks in one;
// navigators ask it for runs of consecutive rows to read ahead.
//
// Shape: the root (level 0) has 256 children of 16,777,216 numbers each, level 1 children span
// 65,536, level 2 children 256; a level-3 node is a leaf holding 256 numbers as one TWDBBitmap.
// In an inner node bit c says that child c is present and not empty. Child c of a node covers
// numbers Span x (c - 1) + 1 .. Span x c of the node's range.
//
// Size is the limit the owner sets: forward searches start only below it and the set
// operations keep numbers 1..Size. Ownership: nodes own their children; leaves own their
// objects when OwnsObjects. With FreeEmptyNodes false, emptied nodes stay attached for reuse.
// Intersect, Union, Invert and Assign are meant for sets without objects: numbers they remove
// drop their objects (freed when owned), and Assign copies object references only into a set
// that does not own its objects. One owner; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/wrendb/foundation/wdb_bitmap.h"

namespace wrendb {

// The base of objects attached to numbers of a sparse bitmap.
class TWDBSparseObject {
public:
    virtual ~TWDBSparseObject() = default;
};

// Blocks for nodes and their children arrays: the sizes they use come from slabs shared by
// the process (wdb_sparse_bitmap.cpp), other sizes from the heap. Thread-safe.
void* AllocateSparseBlock(size_t bytes);
void FreeSparseBlock(void* block, size_t bytes) noexcept;

template <class T>
struct TWDBSparseBlockAllocator {
    using value_type = T;
    TWDBSparseBlockAllocator() = default;
    template <class U>
    TWDBSparseBlockAllocator(const TWDBSparseBlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateSparseBlock(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { FreeSparseBlock(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const TWDBSparseBlockAllocator<U>&) const noexcept {
        return true;
    }
};

class TWDBSparseBitmapNode {
public:
    TWDBSparseBitmapNode(int32_t level, TWDBSparseBitmapNode* parent, bool freeEmptyNodes,
                         bool ownsObjects);
    ~TWDBSparseBitmapNode();
    TWDBSparseBitmapNode(const TWDBSparseBitmapNode&) = delete;
    // Nodes come from slabs whose pages are mapped at once (wdb_fresh_memory.h): a set of a
    // thousand scattered numbers is a thousand leaves, and a fault per fresh page of them
    // cost more than filling the set. Freed nodes go back to the slabs; slabs are kept.
    static void* operator new(size_t size);
    static void operator delete(void* node, size_t size) noexcept;
    TWDBSparseBitmapNode& operator=(const TWDBSparseBitmapNode&) = delete;

    int32_t Level() const noexcept { return FLevel; }
    bool IsLeaf() const noexcept { return FLevel >= 3; }
    // Numbers covered by one child (inner nodes) or 1 (leaves).
    int64_t Span() const noexcept;
    const TWDBBitmap& Bits() const noexcept { return FBits; }

private:
    friend class TWDBSparseBitmap;

    TWDBSparseBitmapNode* Child(int32_t c) const noexcept;
    TWDBSparseBitmapNode* EnsureChild(int32_t c);
    void RemoveChild(int32_t c);
    // Removes every present child numbered above last.
    void RemoveChildrenAfter(int32_t last);
    TWDBSparseObject* Object(int32_t n) const noexcept;
    void SetObject(int32_t n, TWDBSparseObject* object);
    void DropObject(int32_t n, bool free);
    void ClearNode();

    int32_t FLevel;
    TWDBBitmap FBits;
    TWDBSparseBitmapNode* FParent;
    bool FFreeEmptyNodes;
    bool FOwnsObjects;
    // index = child number
    std::vector<std::unique_ptr<TWDBSparseBitmapNode>,
                TWDBSparseBlockAllocator<std::unique_ptr<TWDBSparseBitmapNode>>>
        FChildren;
    std::vector<TWDBSparseObject*> FObjects;                       // index = number in leaf
};

class TWDBSparseBitmap {
public:
    static constexpr int32_t kMaxSize = 2147483647;

    // The engine passes root level 0 and ownsObjects true.
    TWDBSparseBitmap(bool freeEmptyNodes, bool ownsObjects, int32_t rootLevel = 0);
    ~TWDBSparseBitmap();
    TWDBSparseBitmap(const TWDBSparseBitmap&) = delete;
    TWDBSparseBitmap& operator=(const TWDBSparseBitmap&) = delete;

    int32_t Size() const noexcept { return FSize; }
    void SetSize(int32_t size) noexcept { FSize = size; }

    bool GetBit(int64_t n) const noexcept {
        // A walk in row order tests numbers of the leaf it tested last, in place.
        const auto bits = static_cast<uint64_t>(n - 1);
        if (n >= 1 && FLastLeaf != nullptr && (bits >> 8) == FLastLeafBase) {
            return FLastLeaf->FBits.GetBit(static_cast<int32_t>((bits & 0xFF) + 1));
        }
        return GetBitInTree(n);
    }
    // True when n is in the set; object is then its object or nullptr.
    bool GetObject(int64_t n, TWDBSparseObject*& object) const noexcept;
    void SetBit(int64_t n);
    // Puts n in the set with the object (owned when the set owns objects); an object already
    // at n is freed first when the set owns objects.
    void SetObject(int64_t n, TWDBSparseObject* object, bool freeReplaced);
    // Removes n and its object (freed when owned and freeObject).
    void ClearBit(int64_t n, bool freeObject);
    int64_t Count() const noexcept;
    // True only when the set is known to have no member (every way of emptying it but the
    // set operations tells it so): the O(1) test before a search of a set that is mostly
    // empty. False says nothing.
    bool KnownEmpty() const noexcept { return FKnown == TKnown::Empty; }
    // Count when it is at most limit, otherwise some number above limit: compares the sizes of
    // sets in the time of the smaller one.
    int64_t CountUpTo(int64_t limit) const noexcept;

    // The next member after n (n = 0 starts before 1); false at once when n >= Size. The
    // result can lie above Size.
    bool FindNext(int64_t& n) const noexcept;
    bool FindNextObject(int64_t& n, TWDBSparseObject*& object) const noexcept;
    // Appends the members after..last (after excluded: 0 starts before 1) in ascending order
    // to into, in one walk of the tree (a FindNext per member descends from the root each
    // time). Numbers above Size count as members here; a caller that stops at Size as FindNext
    // does passes last = Size at most.
    void AppendMembers(std::vector<int32_t>& into, int64_t last, int64_t after = 0) const;
    // The last member before n; false when n <= 0.
    bool FindPrior(int64_t& n) const noexcept;
    // The smallest number above n not in the set; false at once when n >= Size. The result
    // can lie above Size.
    bool FindNextClear(int64_t& n) const noexcept;
    // Members n+1, n+2, ... (n-1, n-2, ...) counted up to max; 1 when none or out of range.
    int32_t GetRunLength(int64_t n, int32_t max) const noexcept;
    int32_t GetPriorRunLength(int64_t n, int32_t max) const noexcept;

    // The set operations keep numbers 1..Size; true when the result is not empty.
    bool Intersect(const TWDBSparseBitmap& other);
    bool Union(const TWDBSparseBitmap& other);
    bool Invert();
    void Clear();
    void SetAll();
    void Assign(const TWDBSparseBitmap& other);

private:
    // GetBit by a descent from the root.
    bool GetBitInTree(int64_t n) const noexcept;
    bool FindNextIn(const TWDBSparseBitmapNode& node, int64_t pos, int64_t& found) const noexcept;
    // AppendMembers below node, whose numbers start after base; false once past last.
    static bool AppendMembersIn(const TWDBSparseBitmapNode& node, int64_t base, int64_t after,
                                int64_t last, std::vector<int32_t>& into);

    bool FindPriorIn(const TWDBSparseBitmapNode& node, int64_t pos, int64_t& found) const noexcept;
    bool FindNextClearIn(const TWDBSparseBitmapNode& node, int64_t pos,
                         int64_t& found) const noexcept;
    int64_t CountIn(const TWDBSparseBitmapNode& node) const noexcept;
    int64_t CountUpToIn(const TWDBSparseBitmapNode& node, int64_t limit) const noexcept;
    bool ClearIn(TWDBSparseBitmapNode& node, int64_t pos, bool freeObject);
    // ClearBit of the one member of a set known to hold one.
    void ClearOnly(bool freeObject);
    TWDBSparseBitmapNode* LeafFor(int64_t n, int64_t& pos, bool create);
    bool IntersectIn(TWDBSparseBitmapNode& node, const TWDBSparseBitmapNode* other, int64_t limit);
    bool UnionIn(TWDBSparseBitmapNode& node, const TWDBSparseBitmapNode& other, int64_t limit);
    bool InvertIn(TWDBSparseBitmapNode& node, int64_t limit);
    bool CutIn(TWDBSparseBitmapNode& node, int64_t limit);
    void SetAllIn(TWDBSparseBitmapNode& node, int64_t limit);
    void AssignIn(TWDBSparseBitmapNode& node, const TWDBSparseBitmapNode& other);

    // What is known of the members without walking the tree: exactly none, exactly one
    // (FOnly), or nothing (Unknown). A join's condition keeps one row at a time in sets that
    // are cleared, filled, copied, counted and searched for every outer row; known, each of
    // those costs no walk of the tree's four levels.
    enum class TKnown : uint8_t { Unknown, Empty, One };
    // A number was put into the set; a number taken out is Removed.
    void Added(int64_t n) noexcept {
        if (FKnown == TKnown::Empty) {
            FKnown = TKnown::One;
            FOnly = n;
        } else if (FKnown == TKnown::One && FOnly != n) {
            FKnown = TKnown::Unknown;
        }
    }
    void Removed(int64_t n) noexcept;
    // A set operation's answer (false: the set is empty), noting an empty result.
    bool KnownEmptyUnless(bool nonEmpty) noexcept;

    int32_t FSize = 0;
    bool FFreeEmptyNodes;
    bool FOwnsObjects;
    TKnown FKnown = TKnown::Empty;
    int64_t FOnly = 0;
    // The leaf GetBit reached last and its numbers' (n - 1) >> 8, for the next test of a
    // number near it (a walk in row order tests every row). Kept only in a set that keeps
    // its emptied nodes: a leaf then lives as long as the set and stays the one node of its
    // numbers, its bits clear while its parent's bit is (invariant 2).
    mutable const TWDBSparseBitmapNode* FLastLeaf = nullptr;
    mutable uint64_t FLastLeafBase = 0;
    std::unique_ptr<TWDBSparseBitmapNode> FRoot;
};

}  // namespace wrendb
