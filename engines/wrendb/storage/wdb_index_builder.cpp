#include "engines/wrendb/storage/wdb_index_builder.h"

#include <algorithm>
#include <optional>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_texts.h"

namespace wrendb {

namespace {

// The order of two entries of equal key columns: by KeyRowID.
int CompareKeyRowIDs(const TWDBIndexKey& a, const TWDBIndexKey& b) {
    const int32_t left = a.GetKeyRowID();
    const int32_t right = b.GetKeyRowID();
    return left < right ? -1 : (left > right ? 1 : 0);
}

// The order of the entries of an index: key columns, then KeyRowID.
int CompareEntries(const TWDBIndexKey& a, const TWDBIndexKey& b) {
    const int result = a.Compare(b, 0, false);
    return result != 0 ? result : CompareKeyRowIDs(a, b);
}

}  // namespace

// A run of keys in pages of no file, and its place while the runs are merged.
struct TWDBIndexBuilder::TRun {
    TRun(int32_t charSet, TWDBIndex& index, size_t order) : Pos(charSet, index), Order(order) {}

    // The next entry of the run; a page passed is freed. False at the end.
    bool Advance() {
        if (Pos.Next()) {
            Prepare();
            return true;
        }
        while (Page < Pages.size()) {
            Pages[Page].reset();
            if (++Page == Pages.size()) {
                break;
            }
            Pos.SetPage(Pages[Page].get());
            Pos.First();
            if (Pages[Page]->EntryCount() > 0) {
                Prepare();
                return true;
            }
        }
        return false;
    }

    // The current entry read once for the merge's comparisons.
    void Prepare() {
        Key.emplace(Pos, Pos);
        Entry = Pos.Page()->Data().Memory() + Pos.KeyOffset();
    }

    std::vector<std::unique_ptr<TWDBIndexPage>> Pages;
    TWDBIndexKey Pos;
    size_t Page = 0;
    size_t Order;
    std::optional<TWDBPreparedIndexKey> Key;
    const uint8_t* Entry = nullptr;
};

namespace {

// CompareEntries of the current entries of two runs, from the entries' bytes where both are
// prepared for it (every key column integral).
int CompareRunEntries(const TWDBIndexKey& a, const TWDBIndexKey& b, const uint8_t* aEntry,
                      const TWDBPreparedIndexKey& bKey) {
    if (!bKey.Usable()) {
        return CompareEntries(a, b);
    }
    const int result = bKey.Compare(aEntry);
    return result != 0 ? result : CompareKeyRowIDs(a, b);
}

}  // namespace

// The page being filled on one level of the tree (pinned) and a position over it.
struct TWDBIndexBuilder::TLevel {
    TLevel(int32_t charSet, TWDBIndex& index) : Pos(charSet, index) {}

    TWDBIndexPage* Page = nullptr;
    TWDBIndexKey Pos;
};

TWDBIndexBuilder::TWDBIndexBuilder(TWDBIndexManager& manager, int32_t index)
    : FManager(manager),
      FIndexNo(index),
      FIndex((manager.SetCurrentIndex(index), manager.GetIndex())),
      FUnique(FIndex.IsPrimaryKey()) {}

TWDBIndexBuilder::~TWDBIndexBuilder() {
    ReleaseLevels();
}

bool TWDBIndexBuilder::Refused(const TWDBIndexKey& last, const TWDBKeyValues& key) const {
    return last.Compare(key, 0, false) == 0 && (FUnique || last.GetKeyRowID() == key.GetKeyRowID());
}

void TWDBIndexBuilder::RaiseDuplicate() const {
    FManager.RaiseCorrupt(FormatText(texts::kIndexDuplicateKeys, {FIndex.Name()}));
}

void TWDBIndexBuilder::Add(const TWDBKeyValues& key, int32_t rowNumber) {
    FManager.SetCurrentIndex(FIndexNo);
    if (!FRunOpen) {
        FRuns.push_back(std::make_unique<TRun>(FManager.CharacterSet(), FIndex, FRuns.size()));
        FRunOpen = true;
    }
    TRun& run = *FRuns.back();
    if (run.Pages.empty() || run.Pages.back()->TotalDups() >= run.Pages.back()->Capacity()) {
        if (!run.Pages.empty()) {
            run.Pos.Last();
            if (Refused(run.Pos, key)) {
                RaiseDuplicate();
            }
        }
        // A root branch page is in no counter of the index.
        std::unique_ptr<TWDBIndexPage> page = FManager.CreatePageObject();
        page->SetPageType(kIndexPageRootBranch);
        run.Pages.push_back(std::move(page));
        run.Pos.SetPage(run.Pages.back().get());
    }
    AppendEntry(*run.Pages.back(), run.Pos, key, rowNumber);
}

void TWDBIndexBuilder::EndRun() {
    FRunOpen = false;
}

void TWDBIndexBuilder::AppendEntry(TWDBIndexPage& page, TWDBIndexKey& pos, const TWDBKeyValues& key,
                                   int32_t value, bool after) {
    if (page.EntryCount() == 0) {
        page.InsertEntry(key, value, pos);
        return;
    }
    if (after) {
        pos.SetKeyIndex(page.EntryCount());
        page.InsertLocated(-1, key, value, pos);
        return;
    }
    pos.Last();
    const int result = pos.Compare(key, 0, false);
    if (result < 0) {
        pos.SetKeyIndex(page.EntryCount());
        page.InsertLocated(-1, key, value, pos);
    } else if (result == 0) {
        // Keys come in (key, KeyRowID) order: a duplicate mostly goes after the entry's last
        // one, which is all the search would find; otherwise (an equal KeyRowID, which the
        // insert refuses, or one out of order) the search places it.
        const int32_t count = pos.GetDupCount();
        bool last = false;
        if (!page.Unique() && count > 0) {
            pos.SetDupIndex(count - 1);
            last = pos.GetKeyRowID() < key.GetKeyRowID();
        }
        if (last) {
            pos.SetDupIndex(count);
        } else {
            pos.FindDupForInsert(key.GetKeyRowID());
        }
        page.InsertLocated(0, key, value, pos);
    } else {
        page.InsertEntry(key, value, pos);
    }
}

TWDBIndexPage* TWDBIndexBuilder::NewPage(size_t depth) {
    return FManager.AllocatePage(depth == 0 ? kIndexPageLeaf : kIndexPageBranch);
}

void TWDBIndexBuilder::Append(size_t depth, const TWDBKeyValues& key, int32_t value, bool after) {
    FManager.SetCurrentIndex(FIndexNo);
    if (depth == FLevels.size()) {
        auto level = std::make_unique<TLevel>(FManager.CharacterSet(), FIndex);
        level->Page = NewPage(depth);
        level->Pos.SetPage(level->Page);
        FLevels.push_back(std::move(level));
    }
    TLevel& level = *FLevels[depth];
    TWDBIndexPage& page = *level.Page;
    if (page.TotalDups() < page.Capacity()) {
        AppendEntry(page, level.Pos, key, value, after);
        // A second duplicate of an entry: its key met again.
        FEqualKeys = FEqualKeys || (depth == 0 && level.Pos.GetDupCount() > 1);
        return;
    }
    if (depth == 0 && !after) {
        level.Pos.Last();
        if (level.Pos.Compare(key, 0, false) == 0) {
            FEqualKeys = true;
            if (Refused(level.Pos, key)) {
                RaiseDuplicate();
            }
        }
    }
    TWDBIndexLevel first(FManager.CharacterSet(), FIndex);
    if (depth + 1 == FLevels.size()) {
        // The level's second page: the first one's separator starts the level above.
        first.SetPage(&page);
        Append(depth + 1, first.Key(), page.Number());
        FManager.SetCurrentIndex(FIndexNo);
    }
    TWDBIndexPage* added = NewPage(depth);
    if (depth == 0) {
        added->SetPriorPage(page.Number());
        page.SetLink(added->Number());
        page.SetModified(true);
    }
    level.Page = added;
    level.Pos.SetPage(added);
    FManager.ReleasePage(page);
    added->InsertEntry(key, value, level.Pos);
    first.SetPage(added);
    Append(depth + 1, first.Key(), added->Number());
}

void TWDBIndexBuilder::ReleaseLevels() {
    for (const auto& level : FLevels) {
        if (level->Page != nullptr) {
            FManager.ReleasePage(*level->Page);
            level->Page = nullptr;
        }
    }
    FLevels.clear();
}

void TWDBIndexBuilder::Write(
    const std::function<void(int32_t, const std::function<void()>&)>& each) {
    EndRun();
    std::vector<TRun*> heap;
    for (const auto& run : FRuns) {
        if (!run->Pages.empty()) {
            run->Pos.SetPage(run->Pages.front().get());
            run->Pos.First();
            run->Prepare();
            heap.push_back(run.get());
        }
    }
    // The run whose entry comes later sinks; equal entries leave in run order.
    auto later = [](const TRun* a, const TRun* b) {
        const int result = CompareRunEntries(a->Pos, b->Pos, a->Entry, *b->Key);
        return result != 0 ? result > 0 : a->Order > b->Order;
    };
    std::make_heap(heap.begin(), heap.end(), later);
    try {
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            TRun* run = heap.back();
            const int32_t row = run->Pos.GetRowNumber();
            each(row, [&] { Append(0, run->Pos, row); });
            if (run->Advance()) {
                std::push_heap(heap.begin(), heap.end(), later);
            } else {
                heap.pop_back();
            }
        }
        FRuns.clear();
    } catch (...) {
        ReleaseLevels();
        throw;
    }
    Complete();
}

void TWDBIndexBuilder::AppendInOrder(const TWDBKeyValues& key, int32_t rowNumber, bool after) {
    Append(0, key, rowNumber, after);
}

void TWDBIndexBuilder::Complete() {
    try {
        if (!FLevels.empty()) {
            // The top level has one page: the root, which no counter counts when it branches.
            FManager.SetCurrentIndex(FIndexNo);
            TWDBIndexPage& root = *FLevels.back()->Page;
            if (root.IsLeaf()) {
                root.SetPageType(kIndexPageRootLeaf);
            } else {
                FManager.AddInternalPages(-1);
                FManager.AddInternalKeys(-root.TotalDups());
                root.SetPageType(kIndexPageRootBranch);
            }
            FManager.SetRootPage(root.Number());
        }
    } catch (...) {
        ReleaseLevels();
        throw;
    }
    ReleaseLevels();
}

}  // namespace wrendb
