// Sparse bitmap of 256-way nodes.
//
// Invariants:
//  1. In an inner node, bit c is set exactly when child c exists and holds at least one number.
//  2. A child whose bit is clear is either absent or (FreeEmptyNodes false) empty and kept.
//  3. In a leaf, bit b is set exactly when number b of the leaf is in the set; objects sit only
//     at numbers that are set.
//  4. Unless Unknown, FKnown tells the members: Empty, none; One, FOnly alone. Every operation
//     that adds or removes numbers updates it (Added, Removed) or makes it Unknown, which is
//     always true; Clear and Assign make it known again.
// Every operation that empties a child clears its bit in the parent on the way back up.

#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <mutex>

#include "engines/wrendb/foundation/wdb_fresh_memory.h"

namespace wrendb {

namespace {

constexpr int32_t kFanOut = 256;
constexpr int32_t kArrayStep = 32;
constexpr int64_t kSpans[4] = {16777216, 65536, 256, 1};
static_assert((kSpans[0] & (kSpans[0] - 1)) == 0 && (kSpans[1] & (kSpans[1] - 1)) == 0 &&
              (kSpans[2] & (kSpans[2] - 1)) == 0);

size_t GrownSize(size_t needed) {
    return (needed + kArrayStep - 1) / kArrayStep * kArrayStep;
}

// The child of a node of child span s that holds the limit (0 when the limit is below 1).
int32_t LastChildFor(int64_t limit, int64_t s) {
    return limit <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((limit - 1) / s + 1, kFanOut));
}

// Child number and position within the child of a position in a node of child span s. Spans
// are powers of two: a shift and a mask in place of a division on every level of a lookup.
void Locate(int64_t pos, int64_t s, int32_t& c, int64_t& sub) {
    if (pos <= 0) {
        c = 1;
        sub = 0;
        return;
    }
    const int shift = __builtin_ctzll(static_cast<uint64_t>(s));
    c = static_cast<int32_t>(((pos - 1) >> shift) + 1);
    sub = ((pos - 1) & (s - 1)) + 1;
}

// Children arrays take one of these sizes (child numbers are 1..256): a set spread over a
// node's whole span grows its array twice, not eight times in steps of 32.
constexpr size_t kChildArraySizes[] = {32, 128, static_cast<size_t>(kFanOut) + kArrayStep};
constexpr int kChildArrayClassCount = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolNodes = false;  // the sanitizer sees every node on its own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolNodes = false;
#else
constexpr bool kPoolNodes = true;
#endif
#else
constexpr bool kPoolNodes = true;
#endif

// Free blocks of every sparse bitmap of the process, in a few sizes (nodes and the children
// arrays nodes use), carved from 64 KB slabs whose pages are mapped in one call. One lock;
// slabs live as long as the process.
class TNodePool {
public:
    // The class of a block size, or -1 for sizes taken from the heap.
    static int ClassOf(size_t bytes) noexcept {
        const size_t rounded = Rounded(bytes);
        for (int i = 0; i < kClassCount; ++i) {
            if (ClassBytes(i) == rounded) {
                return i;
            }
        }
        return -1;
    }
    void* Take(int sizeClass) {
        std::lock_guard<std::mutex> hold(FLock);
        if (FFree[sizeClass] == nullptr) {
            Refill(sizeClass);
        }
        FreeBlock* block = FFree[sizeClass];
        FFree[sizeClass] = block->Next;
        return block;
    }
    void Give(int sizeClass, void* block) noexcept {
        std::lock_guard<std::mutex> hold(FLock);
        auto* free = static_cast<FreeBlock*>(block);
        free->Next = FFree[sizeClass];
        FFree[sizeClass] = free;
    }

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

private:
    struct FreeBlock {
        FreeBlock* Next;
    };
    static constexpr int kClassCount = 1 + kChildArrayClassCount;
    // Small: the first block of each size maps a whole slab, which a small set should not pay.
    static constexpr size_t kSlabBytes = 64 * 1024;

    static constexpr size_t Rounded(size_t bytes) noexcept {
        constexpr size_t a = alignof(std::max_align_t);
        return (bytes + a - 1) / a * a;
    }
    static constexpr size_t ClassBytes(int sizeClass) noexcept {
        return sizeClass == 0 ? Rounded(sizeof(TWDBSparseBitmapNode))
                              : Rounded(kChildArraySizes[sizeClass - 1] *
                                        sizeof(std::unique_ptr<TWDBSparseBitmapNode>));
    }

    void Refill(int sizeClass) {
        const size_t bytes = ClassBytes(sizeClass);
        auto slab = std::make_unique_for_overwrite<std::byte[]>(kSlabBytes);
        PrepareFreshMemory(slab.get(), kSlabBytes);
        for (size_t offset = kSlabBytes / bytes * bytes; offset > 0;) {
            offset -= bytes;
            auto* free = reinterpret_cast<FreeBlock*>(slab.get() + offset);
            free->Next = FFree[sizeClass];
            FFree[sizeClass] = free;
        }
        FSlabs.push_back(std::move(slab));
    }

    std::mutex FLock;
    FreeBlock* FFree[kClassCount] = {};
    std::vector<std::unique_ptr<std::byte[]>> FSlabs;
};

TNodePool& NodePool() {
    // Never destroyed: nodes of static bitmaps may be freed after it would have been. A fork
    // waits for the lock, so a child never inherits it held by a thread it does not have.
    static TNodePool* pool = [] {
        auto* created = new TNodePool;
        pthread_atfork([] { NodePool().Lock(); }, [] { NodePool().Unlock(); },
                       [] { NodePool().Unlock(); });
        return created;
    }();
    return *pool;
}

// The children array size for a child number: the smallest size class that holds it.
size_t ChildArraySize(int32_t c) {
    for (size_t size : kChildArraySizes) {
        if (static_cast<size_t>(c) < size) {
            return size;
        }
    }
    return GrownSize(static_cast<size_t>(c) + 1);
}

}  // namespace

void* AllocateSparseBlock(size_t bytes) {
    const int sizeClass = kPoolNodes ? TNodePool::ClassOf(bytes) : -1;
    return sizeClass < 0 ? ::operator new(bytes) : NodePool().Take(sizeClass);
}

void FreeSparseBlock(void* block, size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    const int sizeClass = kPoolNodes ? TNodePool::ClassOf(bytes) : -1;
    if (sizeClass < 0) {
        ::operator delete(block);
    } else {
        NodePool().Give(sizeClass, block);
    }
}

void* TWDBSparseBitmapNode::operator new(size_t size) {
    return AllocateSparseBlock(size);
}

void TWDBSparseBitmapNode::operator delete(void* node, size_t size) noexcept {
    FreeSparseBlock(node, size);
}

// ---- Nodes ----------------------------------------------------------------------------------

TWDBSparseBitmapNode::TWDBSparseBitmapNode(int32_t level, TWDBSparseBitmapNode* parent,
                                           bool freeEmptyNodes, bool ownsObjects)
    : FLevel(level), FParent(parent), FFreeEmptyNodes(freeEmptyNodes), FOwnsObjects(ownsObjects) {
    FBits.SetSize(kFanOut);
}

TWDBSparseBitmapNode::~TWDBSparseBitmapNode() {
    FChildren.clear();
    if (FOwnsObjects) {
        for (TWDBSparseObject* object : FObjects) {
            delete object;
        }
    }
}

int64_t TWDBSparseBitmapNode::Span() const noexcept {
    return kSpans[std::min(FLevel, 3)];
}

TWDBSparseBitmapNode* TWDBSparseBitmapNode::Child(int32_t c) const noexcept {
    return static_cast<size_t>(c) < FChildren.size() ? FChildren[c].get() : nullptr;
}

TWDBSparseBitmapNode* TWDBSparseBitmapNode::EnsureChild(int32_t c) {
    if (static_cast<size_t>(c) >= FChildren.size()) {
        FChildren.resize(ChildArraySize(c));
    }
    if (!FChildren[c]) {
        FChildren[c] = std::make_unique<TWDBSparseBitmapNode>(FLevel + 1, this, FFreeEmptyNodes,
                                                              FOwnsObjects);
    }
    return FChildren[c].get();
}

void TWDBSparseBitmapNode::RemoveChild(int32_t c) {
    FBits.ClearBit(c);
    if (static_cast<size_t>(c) >= FChildren.size() || !FChildren[c]) {
        return;
    }
    if (FFreeEmptyNodes) {
        FChildren[c].reset();
    } else {
        FChildren[c]->ClearNode();
    }
}

void TWDBSparseBitmapNode::RemoveChildrenAfter(int32_t last) {
    int32_t c = last;
    while (FBits.FindNextSet(c)) {
        RemoveChild(c);
    }
}

TWDBSparseObject* TWDBSparseBitmapNode::Object(int32_t n) const noexcept {
    return static_cast<size_t>(n) < FObjects.size() ? FObjects[n] : nullptr;
}

void TWDBSparseBitmapNode::SetObject(int32_t n, TWDBSparseObject* object) {
    if (static_cast<size_t>(n) >= FObjects.size()) {
        if (object == nullptr) {
            return;
        }
        FObjects.resize(GrownSize(static_cast<size_t>(n) + 1), nullptr);
    }
    if (FOwnsObjects && FObjects[n] != nullptr && FObjects[n] != object) {
        delete FObjects[n];
    }
    FObjects[n] = object;
}

void TWDBSparseBitmapNode::DropObject(int32_t n, bool free) {
    if (static_cast<size_t>(n) < FObjects.size()) {
        if (FOwnsObjects && free) {
            delete FObjects[n];
        }
        FObjects[n] = nullptr;
    }
}

void TWDBSparseBitmapNode::ClearNode() {
    if (IsLeaf()) {
        // Objects sit only at set numbers; the emptied slots stay for the next numbers (a set
        // of row locks goes from one lock to none and back for every row of a bulk write).
        int32_t n = 0;
        while (!FObjects.empty() && FBits.FindNextSet(n)) {
            DropObject(n, true);
        }
    } else {
        // Only the children whose bit is set hold numbers (invariant 2): clearing an emptied
        // set costs nothing however many kept nodes hang below it.
        int32_t c = 0;
        while (FBits.FindNextSet(c)) {
            RemoveChild(c);
        }
    }
    FBits.ClearAll();
}

// ---- The set --------------------------------------------------------------------------------

TWDBSparseBitmap::TWDBSparseBitmap(bool freeEmptyNodes, bool ownsObjects, int32_t rootLevel)
    : FFreeEmptyNodes(freeEmptyNodes),
      FOwnsObjects(ownsObjects),
      FRoot(std::make_unique<TWDBSparseBitmapNode>(std::clamp(rootLevel, 0, 3), nullptr,
                                                   freeEmptyNodes, ownsObjects)) {}

TWDBSparseBitmap::~TWDBSparseBitmap() = default;

bool TWDBSparseBitmap::KnownEmptyUnless(bool nonEmpty) noexcept {
    // The root's bits are clear exactly when no child holds a number (invariant 1).
    if (!nonEmpty) {
        FKnown = TKnown::Empty;
    }
    return nonEmpty;
}

void TWDBSparseBitmap::Removed(int64_t n) noexcept {
    if (FKnown == TKnown::One && FOnly == n) {
        FKnown = TKnown::Empty;
    }
}

TWDBSparseBitmapNode* TWDBSparseBitmap::LeafFor(int64_t n, int64_t& pos, bool create) {
    TWDBSparseBitmapNode* node = FRoot.get();
    pos = n;
    while (!node->IsLeaf()) {
        int32_t c = 0;
        int64_t sub = 0;
        Locate(pos, node->Span(), c, sub);
        if (c < 1 || c > kFanOut) {
            return nullptr;
        }
        if (create) {
            node->FBits.SetBit(c);
            node = node->EnsureChild(c);
        } else {
            if (!node->FBits.GetBit(c)) {
                return nullptr;
            }
            node = node->Child(c);
        }
        pos = sub;
    }
    return pos >= 1 && pos <= kFanOut ? node : nullptr;
}

bool TWDBSparseBitmap::GetBitInTree(int64_t n) const noexcept {
    // The membership test of every filtered cursor step: the descent of LeafFor with the
    // levels' shifts unrolled, and no object looked up.
    if (n < 1) {
        return false;
    }
    const auto bits = static_cast<uint64_t>(n - 1);
    const TWDBSparseBitmapNode* node = FRoot.get();
    // Level L picks its child by the byte at bit 8 x (3 - L) of n - 1; a number beyond what the
    // root covers is in no leaf.
    if (node->FLevel < 0 || node->FLevel > 3 || (bits >> (8 * (4 - node->FLevel))) != 0) {
        return false;
    }
    while (!node->IsLeaf()) {
        const auto c = static_cast<int32_t>(((bits >> (8 * (3 - node->FLevel))) & 0xFF) + 1);
        if (!node->FBits.GetBit(c)) {
            return false;
        }
        node = node->Child(c);
    }
    if (!FFreeEmptyNodes) {
        FLastLeaf = node;
        FLastLeafBase = bits >> 8;
    }
    return node->FBits.GetBit(static_cast<int32_t>((bits & 0xFF) + 1));
}

bool TWDBSparseBitmap::GetObject(int64_t n, TWDBSparseObject*& object) const noexcept {
    object = nullptr;
    if (n < 1 || FKnown == TKnown::Empty || (FKnown == TKnown::One && FOnly != n)) {
        return false;
    }
    int64_t pos = 0;
    auto* leaf = const_cast<TWDBSparseBitmap*>(this)->LeafFor(n, pos, false);
    if (leaf == nullptr || !leaf->FBits.GetBit(static_cast<int32_t>(pos))) {
        return false;
    }
    object = leaf->Object(static_cast<int32_t>(pos));
    return true;
}

void TWDBSparseBitmap::SetBit(int64_t n) {
    if (n < 1) {
        return;
    }
    // Filling a filter's set: descend by the number's bytes (as GetBit does), through the
    // nodes that hold numbers already and then making (or taking back a kept, empty) child
    // for the rest of the path. A number beyond what the root covers is put nowhere.
    const auto bits = static_cast<uint64_t>(n - 1);
    // A fill in row order puts 256 numbers after one another into the same leaf: the leaf
    // last reached takes them while it holds numbers, its parents' bits then being set
    // (invariant 2).
    if (FLastLeaf != nullptr && (bits >> 8) == FLastLeafBase && !FLastLeaf->FBits.IsEmpty()) {
        const_cast<TWDBSparseBitmapNode*>(FLastLeaf)->FBits.SetBit(
            static_cast<int32_t>((bits & 0xFF) + 1));
        Added(n);
        return;
    }
    TWDBSparseBitmapNode* node = FRoot.get();
    if ((bits >> (8 * (4 - node->FLevel))) != 0) {
        return;
    }
    while (!node->IsLeaf()) {
        const auto c = static_cast<int32_t>(((bits >> (8 * (3 - node->FLevel))) & 0xFF) + 1);
        TWDBSparseBitmapNode* child = node->FBits.GetBit(c) ? node->Child(c) : nullptr;
        if (child == nullptr) {
            node->FBits.SetBit(c);
            child = node->EnsureChild(c);
        }
        node = child;
    }
    node->FBits.SetBit(static_cast<int32_t>((bits & 0xFF) + 1));
    if (!FFreeEmptyNodes) {
        FLastLeaf = node;
        FLastLeafBase = bits >> 8;
    }
    Added(n);
}

void TWDBSparseBitmap::SetObject(int64_t n, TWDBSparseObject* object, bool freeReplaced) {
    (void)freeReplaced;  // an owning set always frees what it replaces
    if (n < 1) {
        if (FOwnsObjects) {
            delete object;
        }
        return;
    }
    int64_t pos = 0;
    TWDBSparseBitmapNode* leaf = LeafFor(n, pos, true);
    if (leaf == nullptr) {
        if (FOwnsObjects) {
            delete object;
        }
        return;
    }
    leaf->FBits.SetBit(static_cast<int32_t>(pos));
    leaf->SetObject(static_cast<int32_t>(pos), object);
    Added(n);
}

bool TWDBSparseBitmap::ClearIn(TWDBSparseBitmapNode& node, int64_t pos, bool freeObject) {
    if (node.IsLeaf()) {
        if (pos < 1 || pos > kFanOut) {
            return false;
        }
        node.DropObject(static_cast<int32_t>(pos), freeObject);
        node.FBits.ClearBit(static_cast<int32_t>(pos));
        return node.FBits.IsEmpty();
    }
    int32_t c = 0;
    int64_t sub = 0;
    Locate(pos, node.Span(), c, sub);
    if (c < 1 || c > kFanOut || !node.FBits.GetBit(c)) {
        return false;
    }
    if (ClearIn(*node.Child(c), sub, freeObject)) {
        node.RemoveChild(c);
        return node.FBits.IsEmpty();
    }
    return false;
}

void TWDBSparseBitmap::ClearBit(int64_t n, bool freeObject) {
    // An object sits only at a member: nothing to drop in a set known to lack n.
    if (n < 1 || FKnown == TKnown::Empty || (FKnown == TKnown::One && FOnly != n)) {
        return;
    }
    if (FKnown == TKnown::One) {
        ClearOnly(freeObject);
        return;
    }
    // A root left without bits has no member (invariant 1): a set of row locks filled and
    // emptied again answers its next tests without a descent.
    if (ClearIn(*FRoot, n, freeObject)) {
        FKnown = TKnown::Empty;
    } else {
        Removed(n);
    }
}

void TWDBSparseBitmap::ClearOnly(bool freeObject) {
    // Every node on the path to the one member holds that path alone (invariants 1 and 3), so
    // each loses its one bit and is empty after it, without a look at its other bits or a walk
    // of its children: a filter that selected one row is cleared for every execution of a
    // prepared statement and every outer row of a join.
    TWDBSparseBitmapNode* node = FRoot.get();
    TWDBSparseBitmapNode* top = nullptr;
    int32_t topChild = 0;
    int64_t pos = FOnly;
    while (node != nullptr && !node->IsLeaf()) {
        int32_t c = 0;
        int64_t sub = 0;
        Locate(pos, node->Span(), c, sub);
        node->FBits.ClearBit(c);
        if (top == nullptr) {
            top = node;
            topChild = c;
        }
        node = node->Child(c);
        pos = sub;
    }
    if (node != nullptr) {
        node->DropObject(static_cast<int32_t>(pos), freeObject);
        node->FBits.ClearBit(static_cast<int32_t>(pos));
    }
    if (FFreeEmptyNodes && top != nullptr) {
        // The emptied path goes at once, as ClearIn frees each emptied node on its way up.
        top->RemoveChild(topChild);
    }
    FKnown = TKnown::Empty;
}

int64_t TWDBSparseBitmap::CountIn(const TWDBSparseBitmapNode& node) const noexcept {
    if (node.IsLeaf()) {
        return node.FBits.Count();
    }
    int64_t count = 0;
    int32_t c = 0;
    while (node.FBits.FindNextSet(c)) {
        count += CountIn(*node.Child(c));
    }
    return count;
}

int64_t TWDBSparseBitmap::Count() const noexcept {
    if (FKnown != TKnown::Unknown) {
        return FKnown == TKnown::One ? 1 : 0;
    }
    return CountIn(*FRoot);
}

int64_t TWDBSparseBitmap::CountUpToIn(const TWDBSparseBitmapNode& node,
                                      int64_t limit) const noexcept {
    if (node.IsLeaf()) {
        return node.FBits.Count();
    }
    int64_t count = 0;
    int32_t c = 0;
    while (count <= limit && node.FBits.FindNextSet(c)) {
        count += CountUpToIn(*node.Child(c), limit - count);
    }
    return count;
}

int64_t TWDBSparseBitmap::CountUpTo(int64_t limit) const noexcept {
    if (FKnown != TKnown::Unknown) {
        return FKnown == TKnown::One ? 1 : 0;
    }
    return CountUpToIn(*FRoot, limit);
}

bool TWDBSparseBitmap::FindNextIn(const TWDBSparseBitmapNode& node, int64_t pos,
                                  int64_t& found) const noexcept {
    if (node.IsLeaf()) {
        int32_t n = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, kFanOut));
        if (node.FBits.FindNextSet(n)) {
            found = n;
            return true;
        }
        return false;
    }
    const int64_t s = node.Span();
    int32_t c = 0;
    int64_t sub = 0;
    Locate(pos, s, c, sub);
    if (c > kFanOut) {
        return false;
    }
    if (node.FBits.GetBit(c) && FindNextIn(*node.Child(c), sub, found)) {
        found += s * (c - 1);
        return true;
    }
    while (node.FBits.FindNextSet(c)) {
        if (FindNextIn(*node.Child(c), 0, found)) {
            found += s * (c - 1);
            return true;
        }
    }
    return false;
}

bool TWDBSparseBitmap::FindNext(int64_t& n) const noexcept {
    if (n >= FSize) {
        return false;
    }
    if (FKnown != TKnown::Unknown) {
        if (FKnown == TKnown::Empty || FOnly <= n) {
            return false;
        }
        n = FOnly;
        return true;
    }
    int64_t found = 0;
    if (!FindNextIn(*FRoot, std::max<int64_t>(n, 0), found)) {
        return false;
    }
    n = found;
    return true;
}

bool TWDBSparseBitmap::AppendMembersIn(const TWDBSparseBitmapNode& node, int64_t base,
                                       int64_t after, int64_t last, std::vector<int32_t>& into) {
    // Children (numbers of a leaf) at or before after are skipped without a look: a batch
    // taken from the middle of a set starts its walk where FindNext would descend.
    if (node.IsLeaf()) {
        // A word at a time: each member is its word's lowest bit, cleared once taken. Number
        // base + 32 * w + b + 1 is bit b of word w.
        const auto from = static_cast<int32_t>(std::clamp<int64_t>(after - base, 0, kFanOut));
        const int32_t words = node.FBits.WordCount();
        const uint32_t* bits = node.FBits.Words();
        // Past last within this leaf: every member is checked; otherwise none needs to be.
        const bool checked = base + kFanOut > last;
        for (int32_t w = from >> 5; w < words; ++w) {
            uint32_t word = bits[w];
            if (w == from >> 5) {
                word &= ~0u << (from & 31);
            }
            while (word != 0) {
                const int64_t n = base + 32 * int64_t{w} + std::countr_zero(word) + 1;
                if (checked && n > last) {
                    return false;
                }
                into.push_back(static_cast<int32_t>(n));
                word &= word - 1;
            }
        }
        return true;
    }
    const int64_t s = node.Span();
    auto c = static_cast<int32_t>(std::clamp<int64_t>((after - base) / s, 0, kFanOut));
    while (node.FBits.FindNextSet(c)) {
        const int64_t from = base + s * (c - 1);
        if (from >= last || !AppendMembersIn(*node.Child(c), from, after, last, into)) {
            return false;
        }
    }
    return true;
}

void TWDBSparseBitmap::AppendMembers(std::vector<int32_t>& into, int64_t last,
                                     int64_t after) const {
    last = std::min<int64_t>(last, INT32_MAX);
    after = std::max<int64_t>(after, 0);
    if (last <= after || FKnown == TKnown::Empty) {
        return;
    }
    if (FKnown == TKnown::One) {
        if (FOnly > after && FOnly <= last) {
            into.push_back(static_cast<int32_t>(FOnly));
        }
        return;
    }
    AppendMembersIn(*FRoot, 0, after, last, into);
}

bool TWDBSparseBitmap::FindNextObject(int64_t& n, TWDBSparseObject*& object) const noexcept {
    object = nullptr;
    if (!FindNext(n)) {
        return false;
    }
    GetObject(n, object);
    return true;
}

bool TWDBSparseBitmap::FindPriorIn(const TWDBSparseBitmapNode& node, int64_t pos,
                                   int64_t& found) const noexcept {
    if (node.IsLeaf()) {
        int32_t n = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, kFanOut + 1));
        if (node.FBits.FindPriorSet(n)) {
            found = n;
            return true;
        }
        return false;
    }
    const int64_t s = node.Span();
    int32_t c = static_cast<int32_t>(std::min<int64_t>((pos - 1) / s + 1, kFanOut));
    const int64_t sub = pos - s * (c - 1);
    if (node.FBits.GetBit(c) && FindPriorIn(*node.Child(c), sub, found)) {
        found += s * (c - 1);
        return true;
    }
    while (node.FBits.FindPriorSet(c)) {
        if (FindPriorIn(*node.Child(c), s + 1, found)) {
            found += s * (c - 1);
            return true;
        }
    }
    return false;
}

bool TWDBSparseBitmap::FindPrior(int64_t& n) const noexcept {
    if (n <= 0) {
        return false;
    }
    if (FKnown != TKnown::Unknown) {
        if (FKnown == TKnown::Empty || FOnly >= n) {
            return false;
        }
        n = FOnly;
        return true;
    }
    int64_t found = 0;
    if (!FindPriorIn(*FRoot, n, found)) {
        return false;
    }
    n = found;
    return true;
}

bool TWDBSparseBitmap::FindNextClearIn(const TWDBSparseBitmapNode& node, int64_t pos,
                                       int64_t& found) const noexcept {
    if (node.IsLeaf()) {
        int32_t n = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, kFanOut));
        if (node.FBits.FindNextClear(n)) {
            found = n;
            return true;
        }
        return false;
    }
    const int64_t s = node.Span();
    int32_t c = 0;
    int64_t sub = 0;
    Locate(pos, s, c, sub);
    for (; c <= kFanOut; ++c, sub = 0) {
        if (!node.FBits.GetBit(c)) {
            if (sub < s) {
                found = s * (c - 1) + sub + 1;
                return true;
            }
            continue;
        }
        if (FindNextClearIn(*node.Child(c), sub, found)) {
            found += s * (c - 1);
            return true;
        }
    }
    return false;
}

bool TWDBSparseBitmap::FindNextClear(int64_t& n) const noexcept {
    if (n >= FSize) {
        return false;
    }
    int64_t found = 0;
    if (!FindNextClearIn(*FRoot, std::max<int64_t>(n, 0), found)) {
        return false;
    }
    n = found;
    return true;
}

int32_t TWDBSparseBitmap::GetRunLength(int64_t n, int32_t max) const noexcept {
    if (n >= FSize) {
        return 1;
    }
    int32_t count = 0;
    while (count < max && GetBit(n + count + 1)) {
        ++count;
    }
    return count == 0 ? 1 : count;
}

int32_t TWDBSparseBitmap::GetPriorRunLength(int64_t n, int32_t max) const noexcept {
    if (n <= 0) {
        return 1;
    }
    int32_t count = 0;
    while (count < max && n - count - 1 >= 1 && GetBit(n - count - 1)) {
        ++count;
    }
    return count == 0 ? 1 : count;
}

// ---- Set operations -------------------------------------------------------------------------

namespace {

// Leaves: bits above the limit are cleared (and their objects dropped).
void CutLeaf(TWDBSparseBitmapNode& leaf, TWDBBitmap& bits, int64_t limit,
             void (*drop)(TWDBSparseBitmapNode&, int32_t)) {
    for (int32_t b = static_cast<int32_t>(std::max<int64_t>(limit, 0)) + 1; b <= kFanOut; ++b) {
        if (bits.GetBit(b)) {
            bits.ClearBit(b);
            drop(leaf, b);
        }
    }
}

}  // namespace

bool TWDBSparseBitmap::IntersectIn(TWDBSparseBitmapNode& node, const TWDBSparseBitmapNode* other,
                                   int64_t limit) {
    auto drop = [](TWDBSparseBitmapNode& leaf, int32_t b) { leaf.DropObject(b, true); };
    if (node.IsLeaf()) {
        CutLeaf(node, node.FBits, limit, drop);
        if (node.FObjects.empty()) {
            // No objects to drop: a word-wise AND (the cursor's row set and filter results).
            if (other == nullptr) {
                node.FBits.ClearAll();
            } else {
                node.FBits.AndWith(other->FBits);
            }
            return !node.FBits.IsEmpty();
        }
        for (int32_t b = 1; b <= kFanOut; ++b) {
            if (node.FBits.GetBit(b) && (other == nullptr || !other->FBits.GetBit(b))) {
                node.FBits.ClearBit(b);
                node.DropObject(b, true);
            }
        }
        return !node.FBits.IsEmpty();
    }
    const int64_t s = node.Span();
    const int32_t lastChild = LastChildFor(limit, s);
    int32_t c = 0;
    while (node.FBits.FindNextSet(c)) {
        const TWDBSparseBitmapNode* otherChild =
            other != nullptr && other->FBits.GetBit(c) ? other->Child(c) : nullptr;
        if (c > lastChild || limit <= 0 || otherChild == nullptr) {
            node.RemoveChild(c);
            continue;
        }
        const int64_t childLimit = c == lastChild ? limit - s * (c - 1) : s;
        if (!IntersectIn(*node.Child(c), otherChild, childLimit)) {
            node.RemoveChild(c);
        }
    }
    return !node.FBits.IsEmpty();
}

bool TWDBSparseBitmap::Intersect(const TWDBSparseBitmap& other) {
    if (FKnown == TKnown::Empty) {
        return false;
    }
    if (FKnown == TKnown::One) {
        if (FOnly <= FSize && other.GetBit(FOnly)) {
            return true;
        }
        ClearBit(FOnly, true);
        return false;
    }
    return KnownEmptyUnless(IntersectIn(*FRoot, other.FRoot.get(), FSize));
}

bool TWDBSparseBitmap::CutIn(TWDBSparseBitmapNode& node, int64_t limit) {
    if (node.IsLeaf()) {
        auto drop = [](TWDBSparseBitmapNode& leaf, int32_t b) { leaf.DropObject(b, true); };
        CutLeaf(node, node.FBits, limit, drop);
        return !node.FBits.IsEmpty();
    }
    const int64_t s = node.Span();
    const int32_t lastChild = LastChildFor(limit, s);
    node.RemoveChildrenAfter(lastChild);
    if (lastChild >= 1 && node.FBits.GetBit(lastChild) &&
        !CutIn(*node.Child(lastChild), limit - s * (lastChild - 1))) {
        node.RemoveChild(lastChild);
    }
    return !node.FBits.IsEmpty();
}

bool TWDBSparseBitmap::UnionIn(TWDBSparseBitmapNode& node, const TWDBSparseBitmapNode& other,
                               int64_t limit) {
    auto drop = [](TWDBSparseBitmapNode& leaf, int32_t b) { leaf.DropObject(b, true); };
    if (node.IsLeaf()) {
        CutLeaf(node, node.FBits, limit, drop);
        const int32_t top = static_cast<int32_t>(std::min<int64_t>(limit, kFanOut));
        for (int32_t b = 1; b <= top; ++b) {
            if (other.FBits.GetBit(b)) {
                node.FBits.SetBit(b);
            }
        }
        return !node.FBits.IsEmpty();
    }
    const int64_t s = node.Span();
    const int32_t lastChild = LastChildFor(limit, s);
    node.RemoveChildrenAfter(lastChild);
    for (int32_t c = 1; c <= lastChild; ++c) {
        const int64_t childLimit = c == lastChild ? limit - s * (c - 1) : s;
        const bool mine = node.FBits.GetBit(c);
        const bool theirs = other.FBits.GetBit(c);
        if (!mine && !theirs) {
            continue;
        }
        TWDBSparseBitmapNode* child = node.EnsureChild(c);
        node.FBits.SetBit(c);
        // A child present only here keeps its own numbers up to the limit.
        const bool nonEmpty = theirs ? UnionIn(*child, *other.Child(c), childLimit)
                                     : CutIn(*child, childLimit);
        if (!nonEmpty) {
            node.RemoveChild(c);
        }
    }
    return !node.FBits.IsEmpty();
}

bool TWDBSparseBitmap::Union(const TWDBSparseBitmap& other) {
    FKnown = TKnown::Unknown;
    return KnownEmptyUnless(UnionIn(*FRoot, *other.FRoot, FSize));
}

bool TWDBSparseBitmap::InvertIn(TWDBSparseBitmapNode& node, int64_t limit) {
    if (node.IsLeaf()) {
        const int32_t top = static_cast<int32_t>(std::clamp<int64_t>(limit, 0, kFanOut));
        for (int32_t b = 1; b <= kFanOut; ++b) {
            if (b <= top && !node.FBits.GetBit(b)) {
                node.FBits.SetBit(b);
            } else if (node.FBits.GetBit(b)) {
                node.FBits.ClearBit(b);
                node.DropObject(b, true);
            }
        }
        return !node.FBits.IsEmpty();
    }
    const int64_t s = node.Span();
    const int32_t lastChild = LastChildFor(limit, s);
    node.RemoveChildrenAfter(lastChild);
    for (int32_t c = 1; c <= lastChild; ++c) {
        const int64_t childLimit = c == lastChild ? limit - s * (c - 1) : s;
        const bool present = node.FBits.GetBit(c);
        TWDBSparseBitmapNode* child = node.EnsureChild(c);
        if (!present) {
            child->ClearNode();
        }
        node.FBits.SetBit(c);
        if (!InvertIn(*child, childLimit)) {
            node.RemoveChild(c);
        }
    }
    return !node.FBits.IsEmpty();
}

bool TWDBSparseBitmap::Invert() {
    FKnown = TKnown::Unknown;
    return KnownEmptyUnless(InvertIn(*FRoot, FSize));
}

void TWDBSparseBitmap::SetAllIn(TWDBSparseBitmapNode& node, int64_t limit) {
    if (node.IsLeaf()) {
        const int32_t top = static_cast<int32_t>(std::clamp<int64_t>(limit, 0, kFanOut));
        for (int32_t b = 1; b <= top; ++b) {
            node.FBits.SetBit(b);
        }
        return;
    }
    const int64_t s = node.Span();
    const int32_t lastChild = LastChildFor(limit, s);
    for (int32_t c = 1; c <= lastChild; ++c) {
        TWDBSparseBitmapNode* child = node.EnsureChild(c);
        if (!node.FBits.GetBit(c)) {
            child->ClearNode();
        }
        node.FBits.SetBit(c);
        SetAllIn(*child, c == lastChild ? limit - s * (c - 1) : s);
    }
}

void TWDBSparseBitmap::SetAll() {
    FKnown = TKnown::Unknown;
    SetAllIn(*FRoot, FSize);
}

void TWDBSparseBitmap::Clear() {
    // Only numbers and their objects are cleared: an empty set has neither.
    if (FKnown == TKnown::Empty) {
        return;
    }
    if (FKnown == TKnown::One) {
        ClearBit(FOnly, true);
        return;
    }
    FRoot->ClearNode();
    FKnown = TKnown::Empty;
}

void TWDBSparseBitmap::AssignIn(TWDBSparseBitmapNode& node, const TWDBSparseBitmapNode& other) {
    if (node.IsLeaf()) {
        node.ClearNode();
        node.FBits.Assign(other.FBits);
        if (!FOwnsObjects) {
            for (size_t n = 0; n < other.FObjects.size(); ++n) {
                node.SetObject(static_cast<int32_t>(n), other.FObjects[n]);
            }
        }
        return;
    }
    // A child whose bit is clear is absent or already empty (RemoveChild empties it), so only
    // the children present on either side are visited: a set whose nodes stay attached after
    // holding many numbers is assigned in the time of the numbers it holds now.
    int32_t c = 0;
    while (node.FBits.FindNextSet(c)) {
        if (!other.FBits.GetBit(c)) {
            node.RemoveChild(c);
        }
    }
    c = 0;
    while (other.FBits.FindNextSet(c)) {
        TWDBSparseBitmapNode* child = node.EnsureChild(c);
        node.FBits.SetBit(c);
        AssignIn(*child, *other.Child(c));
    }
}

void TWDBSparseBitmap::Assign(const TWDBSparseBitmap& other) {
    // A set assigned to itself stays as it is (the walk below would clear it first).
    if (&other == this) {
        return;
    }
    if (other.FKnown != TKnown::Unknown) {
        const bool one = other.FKnown == TKnown::One;
        const int64_t only = other.FOnly;
        TWDBSparseObject* object = nullptr;
        if (one && !FOwnsObjects) {
            other.GetObject(only, object);
        }
        FSize = other.FSize;
        Clear();
        if (one) {
            // As AssignIn: object references are copied only into a set that does not own them.
            if (object != nullptr) {
                SetObject(only, object, false);
            } else {
                SetBit(only);
            }
        }
        return;
    }
    FSize = other.FSize;
    AssignIn(*FRoot, *other.FRoot);
    FKnown = TKnown::Unknown;
}

}  // namespace wrendb
