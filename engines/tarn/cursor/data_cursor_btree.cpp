// B-tree of one index: descent, insertion with splits, deletion with merges and
// redistribution, root growth and collapse, positioning and steps.
//
// Invariants (kept by every insertion and deletion, checked by VerifyIndexPage):
//   1. Every node entry holds the first key of its child's subtree and a link to the child.
//   2. With key statistics, a node entry's subtree count is the number of leaf keys below it.
//   3. Keys rise strictly along every level; each level is one chain linked both ways
//      (previous / next), in key order, and every page of a level is reachable from the root.
//   4. The root has type 0 (node) or 3 (leaf); other pages type 1 or 2. A root node has at least
//      two entries; a non-root page at least one.
//   5. Leaves are never merged; an empty leaf leaves the tree at once.
//
// Underflow of a node page whose parent holds a single entry (possible only where a node page
// holds three entries or fewer): the page is left as it is. Merging or sharing with the pages
// of its level would change entries of other parents, and an underfull page breaks none of the
// invariants above. A node page that loses its last entry leaves the tree like an empty leaf,
// and a root node left with one entry hands the root down (repeatedly), so the tree never keeps
// a chain of single-entry pages at its top.
//
// Pages are handled through the page cache and pinned only while in use: a page pointer is
// never kept across a call that may read another page and evict it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/key_bytes.h"

namespace tarn {

namespace {

// The last of the entries 1..count for which holds(n) is true, 0 when none; holds is true up to
// some entry and false after it (keys rise along a page). Each pass decides the middle entry of
// those still open and keeps the half that contains the answer.
template <class THolds>
int32_t LastEntryWhere(int32_t count, THolds&& holds) {
    // Entries 1..found hold; the `open` entries after them are not decided yet.
    int32_t found = 0;
    auto open = static_cast<uint32_t>(std::max(count, 0));
    while (open > 0) {
        const uint32_t half = open / 2;
        const int32_t middle = found + static_cast<int32_t>(half) + 1;
        if (holds(middle)) {
            found = middle;
            open -= half + 1;
        } else {
            open = half;
        }
    }
    return found;
}

// The last of the entries 1..count whose key is not above (strict: below) the key sought, 0
// when none; compare(n) is entry n's key against it (negative, 0, positive).
template <class TCompare>
int32_t LastEntryNotAbove(int32_t count, bool strict, TCompare&& compare) {
    return LastEntryWhere(count, [&](int32_t n) {
        const int c = compare(n);
        return c < 0 || (c == 0 && !strict);
    });
}

// The page `number` as the index cache holds it, for a look that reads and caches nothing else
// before it is done: nothing is read from the disk, and the page is neither pinned nor moved in
// the cache's use order (a look is no use of the page). nullptr when the cache does not hold
// the page, or holds it with another key length (freed and taken by another index since its
// number was remembered): the same pages TryReadPage answers, without its pin and release.
TPage* CachedPage(TIndexFile& index, int32_t number, uint16_t keyLength) {
    if (number <= 0 || number >= index.NextPageNumber()) {
        return nullptr;
    }
    auto* page = static_cast<TPage*>(index.FindCached(number));
    return page != nullptr && page->KeyLength() == keyLength ? page : nullptr;
}

}  // namespace

// --- Pages -----------------------------------------------------------------------------------

TDataCursor::TPageRef TDataCursor::ReadPage(int32_t number) {
    TIndexFile& index = Index();
    if (number <= 0 || number >= index.NextPageNumber()) {
        RaiseIndexCorrupt();
    }
    TBuffer* buffer = nullptr;
    if (!index.GetBuffer(this, FIndexNumber, buffer, kReadNoDirection, false, number)) {
        RaiseIndexCorrupt();
    }
    auto* page = static_cast<TPage*>(buffer);
    TPageRef ref(&index, page);
    if (page->KeyLength() != FKeyLength) {
        // A link into a page of another index: the tree is damaged.
        RaiseIndexCorrupt();
    }
    return ref;
}

bool TDataCursor::TryReadPage(int32_t number, TPageRef& out) {
    // A remembered page may have been freed and taken by another index since: no error then.
    // Only a cached page is looked at. Loading one would read it with this index's key length,
    // which a page of another index (or a free one) does not have: its image would either be
    // refused as damaged or stay cached read the wrong way.
    TIndexFile& index = Index();
    if (number <= 0 || number >= index.NextPageNumber() || index.FindCached(number) == nullptr) {
        return false;
    }
    TBuffer* buffer = nullptr;
    if (!index.GetBuffer(this, FIndexNumber, buffer, kReadNoDirection, false, number)) {
        return false;
    }
    out = TPageRef(&index, static_cast<TPage*>(buffer));
    return out->KeyLength() == FKeyLength;
}

TDataCursor::TPageRef TDataCursor::NewPage() {
    TIndexFile& index = Index();
    const int32_t number = index.NextPageToUse();
    TBuffer* buffer = nullptr;
    if (index.FirstFreePage() != 0) {
        if (!index.GetBuffer(this, FIndexNumber, buffer, kReadNoDirection, false, number)) {
            RaiseIndexCorrupt();
        }
        auto* page = static_cast<TPage*>(buffer);
        const int32_t next = page->GetNextPage();
        if (next < 0 || next >= index.NextPageNumber() || next == number) {
            index.ReleaseBuffer(page);
            RaiseIndexCorrupt();
        }
        index.SetFirstFreePage(next);
    } else if (!index.GetBuffer(this, FIndexNumber, buffer, kReadNoDirection, false, number)) {
        RaiseIndexCorrupt();
    }
    auto* page = static_cast<TPage*>(buffer);
    page->Clear(FIndexNumber);
    page->SetNumber(number);
    page->SetModified(true);
    return TPageRef(&index, page);
}

void TDataCursor::FreePage(TPage& page) {
    TIndexFile& index = Index();
    page.SetKeyCount(0);
    page.SetPrevPage(0);
    page.SetPageType(2);
    page.RecomputePackedSize();
    page.SetNextPage(index.FirstFreePage());
    page.SetModified(true);
    index.SetFirstFreePage(page.Number());
}

int32_t TDataCursor::RootPage() const {
    return Index().RootPage(FIndexNumber);
}
void TDataCursor::SetRootPage(int32_t page) {
    Index().SetRootPage(FIndexNumber, page);
}

int TDataCursor::CompareEntry(TPage& page, int32_t n, const uint8_t* key, uint16_t length) const {
    return CompareIndexKeys(page.GetKey(n), key, length);
}

int32_t TDataCursor::ChooseChild(TPage& page, const uint8_t* key, uint16_t length,
                                 bool strict) const {
    return ChooseEntry(page.Data(), page.EntrySize(), page.GetKeyCount(), key, length, strict);
}

[[gnu::hot]] int32_t TDataCursor::ChooseEntry(const uint8_t* entries, size_t stride, int32_t count,
                                              const uint8_t* key, uint16_t length,
                                              bool strict) const {
    const auto entry = [&](int32_t n) { return entries + static_cast<size_t>(n - 1) * stride; };
    if (FPlainKeys && FIndexNumber != kRecordNumberOrder && length > 0) {
        // Plain keys compare as unsigned bytes (CompareIndexKeys): the entries are searched
        // where they lie, without a call per entry.
        if (length <= 8) {
            // The key bytes as one big-endian number; the bytes past the key that the load
            // takes are shifted out.
            const int shift = (8 - length) * 8;
            uint64_t probe = 0;
            std::memcpy(&probe, key, length);
            probe = BigEndianWord(probe) >> shift;
            const auto word = [&](int32_t n) {
                uint64_t loaded;
                std::memcpy(&loaded, entry(n), 8);
                return BigEndianWord(loaded) >> shift;
            };
            // One comparison an entry instead of a three-way answer tested twice.
            if (strict) {
                return LastEntryWhere(count, [&](int32_t n) { return word(n) < probe; });
            }
            return LastEntryWhere(count, [&](int32_t n) { return word(n) <= probe; });
        }
        return LastEntryNotAbove(count, strict,
                                 [&](int32_t n) { return std::memcmp(entry(n), key, length); });
    }
    return LastEntryNotAbove(count, strict,
                             [&](int32_t n) { return CompareIndexKeys(entry(n), key, length); });
}

// --- Insertion -------------------------------------------------------------------------------

void TDataCursor::InsertKey(const uint8_t* key, int32_t link) {
    const int32_t root = RootPage();
    if (root == 0) {
        TPageRef page = NewPage();
        page->SetPageType(3);
        int32_t p = 0;
        page->InsertKey(key, p);
        page->SetKeyLink(p, link);
        page->UpdateKeyCompression(p, true);
        SetRootPage(page->Number());
        return;
    }
    FPathDepth = 1;
    int32_t number = root;
    for (;;) {
        TPageRef page = ReadPage(number);
        if (page->GetKeyCount() == 0) {
            RaiseIndexCorrupt();
        }
        const int32_t p = ChooseChild(*page, key, FKeyLength, false);
        FPathPositions[static_cast<size_t>(FPathDepth)] = p;
        FPathPages[static_cast<size_t>(FPathDepth)] = number;
        if (page->IsLeaf()) {
            break;
        }
        const int32_t c = std::max(p, 1);
        page->IncSubtreeCount(c);
        number = page->GetKeyLink(c);
        if (++FPathDepth > kMaxPathDepth) {
            RaiseIndexCorrupt();
        }
    }
    InsertIntoPage(FPathDepth, key, 0, link);
}

void TDataCursor::PropagateFirstKey(const uint8_t* key) {
    for (int32_t d = FPathDepth - 1; d >= 1; --d) {
        int32_t& pos = FPathPositions[static_cast<size_t>(d)];
        if (pos == 0) {
            pos = 1;
        }
        TPageRef parent = ReadPage(FPathPages[static_cast<size_t>(d)]);
        if (pos > parent->GetKeyCount()) {
            RaiseIndexCorrupt();
        }
        parent->SetKey(pos, key);
        if (pos != 1) {
            break;
        }
    }
}

int32_t TDataCursor::MoveEntry(TPage& from, int32_t n, TPage& to, int32_t after) {
    std::vector<uint8_t> key(from.GetKey(n), from.GetKey(n) + FKeyLength);
    const int32_t link = from.GetKeyLink(n);
    const int32_t count = from.GetSubtreeCount(n);
    to.InsertKey(key.data(), after);
    to.SetKeyLink(after, link);
    to.SetSubtreeCount(after, count);
    to.UpdateKeyCompression(after, true);
    return after;
}

void TDataCursor::InsertIntoPage(int32_t level, const uint8_t* key, int32_t count, int32_t link) {
    const int32_t savedDepth = FPathDepth;
    FPathDepth = level;
    TPageRef page = ReadPage(FPathPages[static_cast<size_t>(level)]);
    int32_t p = FPathPositions[static_cast<size_t>(level)];
    page->InsertKey(key, p);
    FPathPositions[static_cast<size_t>(level)] = p;
    page->SetKeyLink(p, link);
    page->SetSubtreeCount(p, count);
    page->UpdateKeyCompression(p, true);
    if (p == 1 && level > 1) {
        const int32_t number = page->Number();
        page.Release();
        PropagateFirstKey(key);
        page = ReadPage(number);
    }
    if (!page->IsOverfull()) {
        FPathDepth = savedDepth;
        return;
    }
    const bool wasRoot = page->GetPageType() == 0 || page->GetPageType() == 3;
    // The last entry of the last page of its level: keys arriving in rising order (a counter,
    // a date of entry) keep coming here, so the page stays full and the new one starts with
    // the new entry alone.
    const bool rightEdge = p == page->GetKeyCount() && page->GetNextPage() == 0;
    TPageRef fresh = NewPage();
    SplitPage(*page, *fresh, rightEdge);
    std::vector<uint8_t> oldFirst(page->GetKey(1), page->GetKey(1) + FKeyLength);
    std::vector<uint8_t> newFirst(fresh->GetKey(1), fresh->GetKey(1) + FKeyLength);
    const auto oldTotal = static_cast<int32_t>(page->CountKeys());
    const auto newTotal = static_cast<int32_t>(fresh->CountKeys());
    const int32_t oldNumber = page->Number();
    const int32_t newNumber = fresh->Number();
    page.Release();
    fresh.Release();
    if (wasRoot) {
        if (level != 1) {
            Raise(TARN_TABLEFULL);
        }
        TPageRef root = NewPage();
        root->SetPageType(0);
        int32_t q = 0;
        root->InsertKey(oldFirst.data(), q);
        root->SetKeyLink(q, oldNumber);
        root->SetSubtreeCount(q, oldTotal);
        root->InsertKey(newFirst.data(), q);
        root->SetKeyLink(q, newNumber);
        root->SetSubtreeCount(q, newTotal);
        SetRootPage(root->Number());
        FPathPositions[1] = 2;
        FPathDepth = savedDepth;
        return;
    }
    const int32_t parentLevel = level - 1;
    if (FPathPages[static_cast<size_t>(parentLevel)] == 0) {
        RaiseIndexCorrupt();
    }
    {
        TPageRef parent = ReadPage(FPathPages[static_cast<size_t>(parentLevel)]);
        int32_t& q = FPathPositions[static_cast<size_t>(parentLevel)];
        if (q == 0) {
            q = 1;
        }
        parent->SetSubtreeCount(q, oldTotal);
    }
    InsertIntoPage(parentLevel, newFirst.data(), newTotal, newNumber);
    FPathDepth = savedDepth;
}

void TDataCursor::SplitPage(TPage& oldPage, TPage& newPage, bool rightEdge) {
    const int32_t n = oldPage.GetKeyCount();
    const int32_t keep = rightEdge ? std::max(n - 1, 1) : n - n / 2;
    const bool node = !oldPage.IsLeaf();
    newPage.SetPageType(node ? 1 : 2);
    int32_t at = 0;
    for (int32_t i = keep + 1; i <= n; ++i) {
        at = MoveEntry(oldPage, i, newPage, at);
    }
    oldPage.SetKeyCount(static_cast<uint16_t>(keep));
    oldPage.SetPageType(node ? 1 : 2);
    const int32_t next = oldPage.GetNextPage();
    newPage.SetNextPage(next);
    newPage.SetPrevPage(oldPage.Number());
    oldPage.SetNextPage(newPage.Number());
    if (next != 0) {
        TPageRef after = ReadPage(next);
        after->SetPrevPage(newPage.Number());
    }
    oldPage.RecomputePackedSize();
    newPage.RecomputePackedSize();
    if (newPage.Compression() != TKeyCompression::None && !node) {
        const int32_t limit = GetIndexPageDataSize();
        while (oldPage.GetPackedSize() > limit && oldPage.GetKeyCount() > 1) {
            int32_t last = oldPage.GetKeyCount();
            MoveEntry(oldPage, last, newPage, at = 0);
            oldPage.UpdateKeyCompression(last, false);
            oldPage.DeleteKey(last);
            oldPage.RecomputePackedSize();
            newPage.RecomputePackedSize();
        }
        while (newPage.GetPackedSize() > limit && newPage.GetKeyCount() > 1) {
            int32_t first = 1;
            MoveEntry(newPage, 1, oldPage, at = oldPage.GetKeyCount());
            newPage.UpdateKeyCompression(first, false);
            newPage.DeleteKey(first);
            newPage.UpdateKeyCompression(1, true);
            oldPage.RecomputePackedSize();
            newPage.RecomputePackedSize();
        }
        if (oldPage.GetPackedSize() > limit || newPage.GetPackedSize() > limit) {
            RaiseIndexCorrupt();
        }
    }
}

// --- Deletion --------------------------------------------------------------------------------

void TDataCursor::DeleteKey(const uint8_t* key) {
    if (RootPage() == 0) {
        RaiseIndexCorrupt();
    }
    // The path is found first and the key looked for in its leaf: a key that is not there
    // would leave the subtree counts of the path lowered, so it is refused before a page
    // changes. The descent is the one KeyExists makes.
    FPathDepth = 1;
    int32_t number = RootPage();
    for (;;) {
        TPageRef page = ReadPage(number);
        if (page->GetKeyCount() == 0) {
            RaiseIndexCorrupt();
        }
        const int32_t found = ChooseChild(*page, key, FKeyLength, false);
        const int32_t p = std::max(found, 1);
        FPathPositions[static_cast<size_t>(FPathDepth)] = p;
        FPathPages[static_cast<size_t>(FPathDepth)] = number;
        if (page->IsLeaf()) {
            if (found == 0 || CompareEntry(*page, found, key, FKeyLength) != 0) {
                RaiseIndexCorrupt();
            }
            break;
        }
        number = page->GetKeyLink(p);
        if (++FPathDepth > kMaxPathDepth) {
            RaiseIndexCorrupt();
        }
    }
    for (int32_t depth = 1; depth < FPathDepth; ++depth) {
        TPageRef page = ReadPage(FPathPages[static_cast<size_t>(depth)]);
        page->DecSubtreeCount(FPathPositions[static_cast<size_t>(depth)]);
    }
    RemoveFromPage(FPathDepth);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t link) {
    DeleteKey(oldKey);
    InsertKey(newKey, link);
}

void TDataCursor::CollapseRoot(TPage& root) {
    // Called with the root pinned; hands the root down while it is a node with one entry.
    if (root.GetKeyCount() == 0) {
        root.SetPrevPage(0);
        FreePage(root);
        SetRootPage(0);
        return;
    }
    if (root.IsLeaf() || root.GetKeyCount() != 1) {
        return;
    }
    int32_t child = root.GetKeyLink(1);
    FreePage(root);
    for (;;) {
        TPageRef page = ReadPage(child);
        page->SetPageType(page->IsLeaf() ? 3 : 0);
        page->SetPrevPage(0);
        page->SetNextPage(0);
        SetRootPage(child);
        if (page->IsLeaf() || page->GetKeyCount() != 1) {
            return;
        }
        child = page->GetKeyLink(1);
        FreePage(*page);
    }
}

void TDataCursor::RemoveFromPage(int32_t level) {
    TPageRef page = ReadPage(FPathPages[static_cast<size_t>(level)]);
    int32_t p = FPathPositions[static_cast<size_t>(level)];
    if (p < 1 || p > page->GetKeyCount()) {
        RaiseIndexCorrupt();
    }
    page->UpdateKeyCompression(p, false);
    page->DeleteKey(p);
    page->RecomputePackedSize();
    FPathPositions[static_cast<size_t>(level)] = p;
    if (page->GetKeyCount() > 0 && p == 1 && level > 1) {
        std::vector<uint8_t> first(page->GetKey(1), page->GetKey(1) + FKeyLength);
        const int32_t number = page->Number();
        page.Release();
        const int32_t saved = FPathDepth;
        FPathDepth = level;
        PropagateFirstKey(first.data());
        FPathDepth = saved;
        page = ReadPage(number);
    }
    if (level == 1) {
        // The root.
        CollapseRoot(*page);
        return;
    }
    const int32_t parentLevel = level - 1;
    if (page->GetKeyCount() == 0) {
        // An empty page (a leaf, or a node that lost its only child) leaves its level's chain
        // and its parent.
        const int32_t prev = page->GetPrevPage();
        const int32_t next = page->GetNextPage();
        FreePage(*page);
        page.Release();
        if (next != 0) {
            ReadPage(next)->SetPrevPage(prev);
        }
        if (prev != 0) {
            ReadPage(prev)->SetNextPage(next);
        }
        int32_t& q = FPathPositions[static_cast<size_t>(parentLevel)];
        if (q == 0) {
            q = 1;
        }
        RemoveFromPage(parentLevel);
        return;
    }
    if (page->IsLeaf()) {
        return;
    }
    const int32_t capacity = page->MaxKeys();
    if (page->GetKeyCount() >= capacity / 2) {
        return;
    }
    const int32_t parentNumber = FPathPages[static_cast<size_t>(parentLevel)];
    int32_t q = std::max(FPathPositions[static_cast<size_t>(parentLevel)], 1);
    FPathPositions[static_cast<size_t>(parentLevel)] = q;
    TPageRef parent = ReadPage(parentNumber);
    if (parent->GetKeyCount() < 2) {
        return;  // see the note at the top of this file
    }
    if (q > 1) {
        const int32_t prevNumber = parent->GetKeyLink(q - 1);
        if (prevNumber == 0 || prevNumber != page->GetPrevPage()) {
            RaiseIndexCorrupt();
        }
        TPageRef prev = ReadPage(prevNumber);
        const int32_t a = prev->GetKeyCount();
        const int32_t b = page->GetKeyCount();
        if (a + b < capacity) {
            int32_t at = a;
            for (int32_t i = 1; i <= b; ++i) {
                at = MoveEntry(*page, i, *prev, at);
            }
            const int32_t next = page->GetNextPage();
            prev->SetNextPage(next);
            if (next != 0) {
                ReadPage(next)->SetPrevPage(prevNumber);
            }
            FreePage(*page);
            parent->SetSubtreeCount(q - 1, static_cast<int32_t>(prev->CountKeys()));
            page.Release();
            prev.Release();
            parent.Release();
            RemoveFromPage(parentLevel);
            return;
        }
        const int32_t total = a + b;
        const int32_t keepPrev = (total + 1) / 2;
        while (prev->GetKeyCount() > keepPrev) {
            int32_t last = prev->GetKeyCount();
            MoveEntry(*prev, last, *page, 0);
            prev->DeleteKey(last);
        }
        while (prev->GetKeyCount() < keepPrev) {
            int32_t first = 1;
            MoveEntry(*page, 1, *prev, prev->GetKeyCount());
            page->DeleteKey(first);
        }
        parent->SetKey(q, page->GetKey(1));
        parent->SetSubtreeCount(q, static_cast<int32_t>(page->CountKeys()));
        parent->SetSubtreeCount(q - 1, static_cast<int32_t>(prev->CountKeys()));
        return;
    }
    const int32_t nextNumber = parent->GetKeyLink(2);
    if (nextNumber == 0 || nextNumber != page->GetNextPage()) {
        RaiseIndexCorrupt();
    }
    TPageRef next = ReadPage(nextNumber);
    const int32_t a = page->GetKeyCount();
    const int32_t b = next->GetKeyCount();
    if (a + b < capacity) {
        for (int32_t i = a; i >= 1; --i) {
            MoveEntry(*page, i, *next, 0);
        }
        const int32_t prevNumber = page->GetPrevPage();
        next->SetPrevPage(prevNumber);
        if (prevNumber != 0) {
            ReadPage(prevNumber)->SetNextPage(nextNumber);
        }
        FreePage(*page);
        parent->SetKey(2, next->GetKey(1));
        parent->SetSubtreeCount(2, static_cast<int32_t>(next->CountKeys()));
        page.Release();
        next.Release();
        parent.Release();
        RemoveFromPage(parentLevel);
        return;
    }
    const int32_t keepPage = (a + b) / 2;
    while (page->GetKeyCount() < keepPage) {
        int32_t first = 1;
        MoveEntry(*next, 1, *page, page->GetKeyCount());
        next->DeleteKey(first);
    }
    while (page->GetKeyCount() > keepPage) {
        int32_t last = page->GetKeyCount();
        MoveEntry(*page, last, *next, 0);
        page->DeleteKey(last);
    }
    parent->SetSubtreeCount(1, static_cast<int32_t>(page->CountKeys()));
    parent->SetKey(2, next->GetKey(1));
    parent->SetSubtreeCount(2, static_cast<int32_t>(next->CountKeys()));
}

// --- Checks ----------------------------------------------------------------------------------

bool TDataCursor::KeyExists(const uint8_t* key) {
    int32_t number = RootPage();
    for (int32_t depth = 1; number != 0; ++depth) {
        if (depth > kMaxPathDepth) {
            RaiseIndexCorrupt();
        }
        TPageRef page = ReadPage(number);
        if (page->GetKeyCount() == 0) {
            RaiseIndexCorrupt();
        }
        const int32_t p = ChooseChild(*page, key, FKeyLength, false);
        if (page->IsLeaf()) {
            return p > 0 && CompareEntry(*page, p, key, FKeyLength) == 0;
        }
        number = page->GetKeyLink(std::max(p, 1));
    }
    return false;
}

void TDataCursor::FreeIndexPages(int32_t number) {
    std::vector<int32_t> pending{number};
    // Every page is freed once: a damaged tree that links a page twice stops at the free one.
    int32_t budget = Index().NextPageNumber();
    while (!pending.empty()) {
        if (--budget < 0) {
            RaiseIndexCorrupt();
        }
        const int32_t n = pending.back();
        pending.pop_back();
        TPageRef page = ReadPage(n);
        if (!page->IsLeaf()) {
            for (int32_t i = 1; i <= page->GetKeyCount(); ++i) {
                pending.push_back(page->GetKeyLink(i));
            }
        }
        FreePage(*page);
    }
}

bool TDataCursor::KeyPointsToRecord(const uint8_t* key, int32_t recordNumber) {
    int32_t number = RootPage();
    for (int32_t depth = 1; number != 0; ++depth) {
        if (depth > kMaxPathDepth) {
            return false;
        }
        TPageRef page = ReadPage(number);
        if (page->GetKeyCount() == 0) {
            return false;
        }
        const int32_t p = ChooseChild(*page, key, FKeyLength, false);
        if (page->IsLeaf()) {
            return p > 0 && CompareEntry(*page, p, key, FKeyLength) == 0 &&
                   page->GetKeyLink(p) == recordNumber;
        }
        const int32_t c = std::max(p, 1);
        const int32_t child = page->GetKeyLink(c);
        std::vector<uint8_t> entryKey(page->GetKey(c), page->GetKey(c) + FKeyLength);
        page.Release();
        TPageRef sub = ReadPage(child);
        if (sub->GetKeyCount() == 0 ||
            std::memcmp(sub->GetKey(1), entryKey.data(), FKeyLength) != 0) {
            return false;
        }
        number = child;
    }
    return false;
}

bool TDataCursor::VerifyIndexPage(int32_t number, const uint8_t* firstKey, int64_t count) {
    return VerifySubtree(number, firstKey, count, 1);
}

bool TDataCursor::VerifySubtree(int32_t number, const uint8_t* firstKey, int64_t count,
                                int32_t depth) {
    // A damaged tree may link back to a page above: the depth bounds the walk.
    if (depth > kMaxPathDepth || number <= 0 || number >= Index().NextPageNumber()) {
        return false;
    }
    TPageRef page = ReadPage(number);
    const int32_t n = page->GetKeyCount();
    if (n == 0) {
        return false;
    }
    if (firstKey != nullptr && std::memcmp(page->GetKey(1), firstKey, FKeyLength) != 0) {
        return false;
    }
    for (int32_t i = 2; i <= n; ++i) {
        if (CompareIndexKeys(page->GetKey(i - 1), page->GetKey(i), FKeyLength) >= 0) {
            return false;
        }
    }
    const bool stats = !page->NoKeyStatistics();
    int64_t sum = 0;
    if (page->IsLeaf()) {
        for (int32_t i = 1; i <= n; ++i) {
            const int32_t link = page->GetKeyLink(i);
            if (link <= 0 || link > PhysicalRecordCount()) {
                return false;
            }
        }
        sum = n;
    } else {
        struct Child {
            int32_t Number;
            int32_t Count;
            std::vector<uint8_t> Key;
        };
        std::vector<Child> children;
        for (int32_t i = 1; i <= n; ++i) {
            children.push_back(
                {page->GetKeyLink(i), page->GetSubtreeCount(i),
                 std::vector<uint8_t>(page->GetKey(i), page->GetKey(i) + FKeyLength)});
        }
        page.Release();
        for (size_t i = 0; i < children.size(); ++i) {
            const Child& c = children[i];
            if (!VerifySubtree(c.Number, c.Key.data(), stats ? c.Count : -1, depth + 1)) {
                return false;
            }
            // The level chain links neighbouring children both ways.
            if (i + 1 < children.size()) {
                TPageRef a = ReadPage(c.Number);
                if (a->GetNextPage() != children[i + 1].Number) {
                    return false;
                }
                a.Release();
                TPageRef b = ReadPage(children[i + 1].Number);
                if (b->GetPrevPage() != c.Number) {
                    return false;
                }
            }
            sum += c.Count;
        }
    }
    return count < 0 || !stats || sum == count;
}

int64_t TDataCursor::IndexKeyCount() {
    if (FIndexNumber == kRecordNumberOrder) {
        return 0;
    }
    const int32_t root = RootPage();
    if (root == 0) {
        return 0;
    }
    TPageRef page = ReadPage(root);
    if (!page->NoKeyStatistics() || page->IsLeaf()) {
        return page->CountKeys();
    }
    page.Release();
    // Without key statistics: count the leaves.
    TPosition pos;
    int64_t n = 0;
    if (!SeekEdge(true, pos)) {
        return 0;
    }
    do {
        // A damaged level chain may run in a circle.
        if (++n > static_cast<int64_t>(PhysicalRecordCount()) + 1) {
            RaiseIndexCorrupt();
        }
    } while (StepForward(pos));
    return n;
}

// --- Positioning -----------------------------------------------------------------------------

[[gnu::hot]] bool TDataCursor::Seek(const uint8_t* key, uint16_t length, TSeek how, TPosition& out,
                                    bool countPosition, TFoundEntry* found) {
    int32_t number = RootPage();
    if (number == 0) {
        return false;
    }
    const bool strict = how == TSeek::FirstNotBelow || how == TSeek::LastBelow;
    if (found != nullptr) {
        found->Known = false;
        if (how != TSeek::FirstNotBelow) {
            found = nullptr;
        }
    }
    int64_t before = 0;
    TIndexFile& index = Index();
    for (int32_t depth = 1;; ++depth) {
        if (depth > kMaxPathDepth) {
            RaiseIndexCorrupt();
        }
        // A cached page is looked at where it lies: nothing else is read before the look is
        // done (a step to a neighbour leaf reads on its own), so it needs no pin, and it is
        // marked used instead of being moved in the cache's use order. A page not cached is
        // read (a leaf, where it can be, searched in the file's bytes).
        TPageRef pinned;
        TPage* page = CachedPage(index, number, FKeyLength);
        if (page != nullptr) {
            page->MarkUsed();
        } else {
            if (found != nullptr && depth == FSeekLeafDepth &&
                SeekInLeafImage(number, key, length, strict,
                                countPosition ? before : kUnknownOrdinal, out, *found)) {
                return true;
            }
            pinned = ReadPage(number);
            page = pinned.Page;
        }
        const int32_t n = page->GetKeyCount();
        if (n == 0) {
            RaiseIndexCorrupt();
        }
        if (!page->IsLeaf()) {
            const int32_t c = std::max(ChooseChild(*page, key, length, strict), 1);
            if (countPosition) {
                before += page->CountKeysBefore(c);
            }
            number = page->GetKeyLink(c);
            continue;
        }
        // The last entry below (strict) or not above the key.
        const int32_t p = ChooseChild(*page, key, length, strict);
        FSeekLeafDepth = depth;
        out.Page = number;
        if (!countPosition) {
            before = kUnknownOrdinal;
        }
        if (how == TSeek::LastNotAbove || how == TSeek::LastBelow) {
            if (p >= 1) {
                out.Pos = p;
                out.Ordinal = before + p;
                return true;
            }
            out.Pos = 1;
            out.Ordinal = before + 1;
            return StepBackward(out);
        }
        if (p < n) {
            out.Pos = p + 1;
            out.Ordinal = before + p + 1;
            if (found != nullptr) {
                // The entry lies on the leaf at hand: its key and link go with the answer, and
                // the caller does not read the leaf again for them.
                CopyKeyBytes(found->Key, page->GetKey(p + 1), FKeyLength);
                found->Link = page->GetKeyLink(p + 1);
                found->Known = true;
            }
            return true;
        }
        out.Pos = n;
        out.Ordinal = before + n;
        return StepForward(out);
    }
}

bool TDataCursor::SeekInLeafImage(int32_t number, const uint8_t* key, uint16_t length, bool strict,
                                  int64_t before, TPosition& out, TFoundEntry& found) {
    TIndexFile& index = Index();
    const uint8_t* image = index.ReadImageAlone(number);
    if (image == nullptr) {
        return false;
    }
    // Only what TPage::Load would take as an uncompressed leaf of this index: its entries are
    // then the key and the link, packed one after another.
    const uint8_t type = image[0];
    const int32_t count = GetU16(image + 1);
    const int64_t unit = index.UnitSize();
    const auto stride = static_cast<int64_t>(FKeyLength) + 4;
    const int64_t payload = unit - kPageHeaderSize;
    if ((type != 2 && type != 3) || index.GetDescriptor(FIndexNumber).Compression != 0 ||
        count < 1 || FKeyLength == 0 ||
        FKeyLength > std::min<int64_t>(kMaxKeySize + 4, payload / 3 + 4) ||
        static_cast<int64_t>(count) * stride + std::max<int64_t>(0, 8 - stride) > payload) {
        return false;
    }
    const uint8_t* entries = image + kPageHeaderSize;
    const int32_t p = ChooseEntry(entries, static_cast<size_t>(stride), count, key, length, strict);
    if (p >= count) {
        // The entry sought starts the next leaf: the cached path steps there.
        return false;
    }
    const uint8_t* entry = entries + static_cast<int64_t>(p) * stride;
    std::memcpy(found.Key, entry, FKeyLength);
    found.Link = GetI32(entry + FKeyLength);
    found.Known = true;
    out.Page = number;
    out.Pos = p + 1;
    out.Ordinal = before == kUnknownOrdinal ? kUnknownOrdinal : before + p + 1;
    return true;
}

bool TDataCursor::SeekEdge(bool first, TPosition& out) {
    int32_t number = RootPage();
    if (number == 0) {
        return false;
    }
    int64_t before = 0;
    for (int32_t depth = 1;; ++depth) {
        if (depth > kMaxPathDepth) {
            RaiseIndexCorrupt();
        }
        TPageRef page = ReadPage(number);
        const int32_t n = page->GetKeyCount();
        if (n == 0) {
            RaiseIndexCorrupt();
        }
        const int32_t c = first ? 1 : n;
        if (page->IsLeaf()) {
            out.Page = number;
            out.Pos = c;
            out.Ordinal = before + c;
            return true;
        }
        before += page->CountKeysBefore(c);
        number = page->GetKeyLink(c);
    }
}

bool TDataCursor::SeekOrdinal(int64_t ordinal, TPosition& out) {
    // Down the subtree counts to the key with that ordinal position (1-based).
    int32_t number = RootPage();
    if (number == 0 || ordinal < 1) {
        return false;
    }
    int64_t before = 0;
    for (int32_t depth = 1;; ++depth) {
        if (depth > kMaxPathDepth) {
            RaiseIndexCorrupt();
        }
        TPageRef page = ReadPage(number);
        const int32_t n = page->GetKeyCount();
        if (n == 0) {
            RaiseIndexCorrupt();
        }
        if (page->IsLeaf()) {
            const int64_t p = ordinal - before;
            if (p < 1 || p > n) {
                return false;
            }
            out.Page = number;
            out.Pos = static_cast<int32_t>(p);
            out.Ordinal = ordinal;
            return true;
        }
        int32_t c = 1;
        while (c < n && before + page->GetSubtreeCount(c) < ordinal) {
            before += page->GetSubtreeCount(c);
            ++c;
        }
        number = page->GetKeyLink(c);
    }
}

bool TDataCursor::StepForward(TPosition& pos) {
    TPageRef page = ReadPage(pos.Page);
    if (pos.Pos < page->GetKeyCount()) {
        ++pos.Pos;
        ++pos.Ordinal;
        return true;
    }
    const int32_t next = page->GetNextPage();
    if (next == 0) {
        return false;
    }
    page.Release();
    TPageRef after = ReadPage(next);
    if (after->GetKeyCount() == 0 || !after->IsLeaf()) {
        RaiseIndexCorrupt();
    }
    pos.Page = next;
    pos.Pos = 1;
    ++pos.Ordinal;
    return true;
}

bool TDataCursor::StepBackward(TPosition& pos) {
    TPageRef page = ReadPage(pos.Page);
    if (pos.Pos > 1) {
        --pos.Pos;
        --pos.Ordinal;
        return true;
    }
    const int32_t prev = page->GetPrevPage();
    if (prev == 0) {
        return false;
    }
    page.Release();
    TPageRef before = ReadPage(prev);
    if (before->GetKeyCount() == 0 || !before->IsLeaf()) {
        RaiseIndexCorrupt();
    }
    pos.Page = prev;
    pos.Pos = before->GetKeyCount();
    --pos.Ordinal;
    return true;
}

[[gnu::hot]] bool TDataCursor::InActiveSet(const TPosition& pos) {
    if (!FRangeActive) {
        return true;
    }
    TPageRef page = ReadPage(pos.Page);
    const uint8_t* key = page->GetKey(pos.Pos);
    return CompareIndexKeys(key, FRangeStartKey.data(), FKeyLength) >= 0 &&
           CompareIndexKeys(key, FRangeEndKey.data(), FKeyLength) <= 0;
}

[[gnu::hot]] void TDataCursor::TakePosition(const TPosition& pos, const TFoundEntry* found) {
    if (found != nullptr && found->Known) {
        FCurrent = pos;
        CopyKeyBytes(FCurrentKey.data(), found->Key, FKeyLength);
        FRecordNumber = found->Link;
        return;
    }
    TPageRef page = ReadPage(pos.Page);
    FCurrent = pos;
    std::memcpy(FCurrentKey.data(), page->GetKey(pos.Pos), FKeyLength);
    FRecordNumber = page->GetKeyLink(pos.Pos);
}

bool TDataCursor::StepWithinPage(bool forward) {
    // The common step: the current key still sits where it was found and its neighbour is on
    // the same leaf. Anything else goes the long way (false, nothing changed).
    TPage* page = CachedPage(Index(), FCurrent.Page, FKeyLength);
    if (page == nullptr) {
        return false;
    }
    const int32_t n = page->GetKeyCount();
    const int32_t next = FCurrent.Pos + (forward ? 1 : -1);
    if (!page->IsLeaf() || FCurrent.Pos < 1 || FCurrent.Pos > n || next < 1 || next > n ||
        CompareKeyBytes(page->GetKey(FCurrent.Pos), FCurrentKey.data(), FKeyLength) != 0) {
        return false;
    }
    const uint8_t* key = page->GetKey(next);
    if (FRangeActive && (forward ? CompareIndexKeys(key, FRangeEndKey.data(), FKeyLength) > 0
                                 : CompareIndexKeys(key, FRangeStartKey.data(), FKeyLength) < 0)) {
        return false;
    }
    if (BeyondWalk(key, forward)) {
        return false;
    }
    FCurrent.Pos = next;
    FCurrent.Ordinal += forward ? 1 : -1;
    CopyKeyBytes(FCurrentKey.data(), key, FKeyLength);
    FRecordNumber = page->GetKeyLink(next);
    return true;
}

bool TDataCursor::CurrentPosition(TPosition& pos) {
    // The current key where the cursor found it; false when the tree changed there.
    TPage* page = CachedPage(Index(), FCurrent.Page, FKeyLength);
    if (page == nullptr) {
        return false;
    }
    if (page->IsLeaf() && FCurrent.Pos >= 1 && FCurrent.Pos <= page->GetKeyCount() &&
        std::memcmp(page->GetKey(FCurrent.Pos), FCurrentKey.data(), FKeyLength) == 0) {
        pos = FCurrent;
        return true;
    }
    return false;
}

[[gnu::hot]] bool TDataCursor::StandsOnEntryOf(int32_t n) {
    TPage* page = CachedPage(Index(), FCurrent.Page, FKeyLength);
    return page != nullptr && page->IsLeaf() && FCurrent.Pos >= 1 &&
           FCurrent.Pos <= page->GetKeyCount() && page->GetKeyLink(FCurrent.Pos) == n &&
           std::memcmp(page->GetKey(FCurrent.Pos), FCurrentKey.data(), FKeyLength) == 0;
}

}  // namespace tarn
