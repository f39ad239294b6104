#include "engines/wrendb/storage/wdb_index_builder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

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

// The page being filled on one level of the tree (pinned), a position over it, and how many
// duplicates a page of the level holds.
struct TWDBIndexBuilder::TLevel {
    TLevel(int32_t charSet, TWDBIndex& index) : Pos(charSet, index) {}

    TWDBIndexPage* Page = nullptr;
    TWDBIndexKey Pos;
    int32_t Capacity = 0;
};

// Entries held for the end of the leaf being filled. The last key held also lies in a page of
// no file (a root branch page, which no counter counts), where it is compared with the next
// and from where its key columns are copied; a key known to follow it (Follow) is written
// straight among the held ones, and the page takes it only when a compare needs it (Settle).
struct TWDBIndexBuilder::TStaged {
    TStaged(int32_t charSet, TWDBIndex& index, std::unique_ptr<TWDBIndexPage> page)
        : Page(std::move(page)),
          Pos(charSet, index),
          KeyBytes(static_cast<size_t>(Page->EntrySize() - (Page->Unique() ? 4 : 2))) {
        Page->SetPageType(kIndexPageRootBranch);
        Pos.SetPage(Page.get());
        Pos.First();
    }

    // A key every column of which is written whole: none NULL or missing, each of its
    // column's own type.
    bool Whole(const TWDBKeyValues& key) const {
        if (key.Count() < Pos.Count()) {
            return false;
        }
        for (int32_t c = 0; c < Pos.Count(); ++c) {
            const TWDBValue& value = *key.Item(c);
            if (value.IsNull() || value.DataType() != Pos.Item(c)->DataType()) {
                return false;
            }
        }
        return true;
    }

    // Holds key as a new entry.
    void Start(const TWDBKeyValues& key, int32_t value) {
        if (Page->EntryCount() == 0) {
            Page->InsertEntry(key, value, Pos);
        } else if (!Widths.empty()) {
            if (Pos.KeyIndex() != 0) {
                Pos.SetKeyIndex(0);
            }
            WriteNumbers(key, Page->Data().Memory() + Pos.KeyOffset());
            Pos.SetKeyRowID(key.GetKeyRowID());
        } else {
            Pos.SetKeyIndex(0);
            Pos.Assign(key);
        }
        Unsettled = false;
        std::memcpy(AddKey(), Page->Data().Memory() + Pos.KeyOffset(), KeyBytes);
        DupCounts.push_back(1);
        Dups.push_back({key.GetKeyRowID(), value});
    }

    // Start for a whole key of numbers that goes after the last one held (the page has an
    // entry): the bytes Start would copy (the entry's key bytes with the key's numbers written
    // over its slots) go straight among the held keys; the page keeps the key before until
    // Settle.
    void Follow(const TWDBKeyValues& key, int32_t value) {
        WriteNumbers(key, FollowEntry(key.GetKeyRowID(), value));
    }

    // Follow for a key of one Integer column (Widths {4}) holding number.
    void FollowInteger(int32_t number, int32_t keyRowID, int32_t value) {
        uint8_t* held = FollowEntry(keyRowID, value);
        held[0] = 1;
        std::memcpy(held + 1, &number, sizeof(number));
    }

    // Holds a new entry after the last one: its key bytes copied from the page's entry, for
    // the caller to write the key's numbers over their slots.
    uint8_t* FollowEntry(int32_t keyRowID, int32_t value) {
        if (Pos.KeyIndex() != 0) {
            Pos.SetKeyIndex(0);
        }
        uint8_t* held = AddKey();
        std::memcpy(held, Page->Data().Memory() + Pos.KeyOffset(), KeyBytes);
        DupCounts.push_back(1);
        Dups.push_back({keyRowID, value});
        Unsettled = true;
        return held;
    }

    // Puts the last key held into the page (where Start leaves it) before Pos is compared.
    // Only a compare adds a duplicate, so the last dup held is that key's own.
    void Settle() {
        if (!Unsettled) {
            return;
        }
        if (Pos.KeyIndex() != 0) {
            Pos.SetKeyIndex(0);
        }
        std::memcpy(Page->Data().Memory() + Pos.KeyOffset(), Keys.data() + KeysUsed - KeyBytes,
                    KeyBytes);
        Pos.SetKeyRowID(Dups.back().KeyRowID);
        Unsettled = false;
    }

    // Room for one more entry's key bytes at the end of those held.
    uint8_t* AddKey() {
        if (Keys.size() < KeysUsed + KeyBytes) {
            Keys.resize(std::max(Keys.size() * 2, KeysUsed + KeyBytes));
        }
        uint8_t* at = Keys.data() + KeysUsed;
        KeysUsed += KeyBytes;
        return at;
    }

    std::span<const uint8_t> HeldKeys() const { return {Keys.data(), KeysUsed}; }

    void Clear() {
        KeysUsed = 0;
        DupCounts.clear();
        Dups.clear();
        Unsettled = false;
    }

    // Fills Widths when every key column's slot is its flag and its native number whole
    // (the bytes the key's Assign writes there for a value of the column's type).
    void DescribeNumbers() {
        std::vector<uint8_t> widths;
        for (const TWDBIndexKeyColumn& column : Pos.KeyColumns()) {
            const int32_t width = NativeWidth(column.DataType);
            if (width == 0 || width != column.DataSize) {
                return;
            }
            widths.push_back(static_cast<uint8_t>(width));
        }
        Widths = std::move(widths);
    }

    // The key's columns as their slots: a set null flag, then the number. Every value is
    // whole (of its column's type, not NULL).
    void WriteNumbers(const TWDBKeyValues& key, uint8_t* at) const {
        for (size_t c = 0; c < Widths.size(); ++c) {
            const TWDBValue& item = *key.Item(static_cast<int32_t>(c));
            at[0] = 1;
            if (Widths[c] == 4) {
                const int32_t number = item.GetNativeInteger();
                std::memcpy(at + 1, &number, 4);
            } else if (Widths[c] == 8) {
                const int64_t number = item.GetNativeLargeInt();
                std::memcpy(at + 1, &number, 8);
            } else {
                const int16_t number = item.GetNativeSmallInt();
                std::memcpy(at + 1, &number, 2);
            }
            at += 1 + Widths[c];
        }
    }

    // The size of the number a value of type holds, for the types whose Assign copies the
    // number as it is; 0 for the others.
    static int32_t NativeWidth(TWDBDataType type) noexcept {
        switch (type) {
            case TWDBDataType::SmallInt:
                return 2;
            case TWDBDataType::Integer:
            case TWDBDataType::Date:
            case TWDBDataType::Time:
                return 4;
            case TWDBDataType::BigInt:
            case TWDBDataType::Timestamp:
                return 8;
            default:
                return 0;
        }
    }

    std::unique_ptr<TWDBIndexPage> Page;
    TWDBIndexKey Pos;
    // The bytes of an entry's key columns, as each is held.
    size_t KeyBytes;
    // The last key held is among the held keys only (Follow); the page holds the one before.
    bool Unsettled = false;
    // Per key column, the bytes of its number; empty when a column is of another kind.
    std::vector<uint8_t> Widths;
    // The key bytes of the entries held: the first KeysUsed bytes (the rest is room).
    std::vector<uint8_t> Keys;
    size_t KeysUsed = 0;
    std::vector<uint16_t> DupCounts;
    std::vector<TWDBIndexDup> Dups;
};

TWDBIndexBuilder::TWDBIndexBuilder(TWDBIndexManager& manager, int32_t index)
    : FManager(manager),
      FIndexNo(index),
      FIndex((manager.SetCurrentIndex(index), manager.GetIndex())),
      FUnique(FIndex.IsPrimaryKey()) {
    auto staged =
        std::make_unique<TStaged>(manager.CharacterSet(), FIndex, manager.CreatePageObject());
    bool integral = staged->Pos.Count() > 0;
    for (int32_t c = 0; integral && c < staged->Pos.Count(); ++c) {
        int64_t number = 0;
        integral = IntegralKeyNumber(*staged->Pos.Item(c), number);
    }
    if (integral) {
        staged->DescribeNumbers();
        FIntegerKey = staged->Widths.size() == 1 && staged->Widths[0] == 4 &&
                      staged->Pos.Item(0)->DataType() == TWDBDataType::Integer;
        FStaged = std::move(staged);
    }
}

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

bool TWDBIndexBuilder::Stage(TLevel& level, const TWDBKeyValues& key, int32_t value, bool after) {
    TStaged& staged = *FStaged;
    if (!staged.Whole(key)) {
        LayOutStaged();
        return false;
    }
    if (staged.DupCounts.empty()) {
        if (level.Page->EntryCount() > 0 && !after) {
            // A key equal to the page's last entry, or before it, is the page's to place.
            level.Pos.Last();
            if (level.Pos.Compare(key, 0, false) >= 0) {
                return false;
            }
        }
        staged.Start(key, value);
        return true;
    }
    if (!after) {
        staged.Settle();
        const int result = staged.Pos.Compare(key, 0, false);
        if (result > 0) {
            LayOutStaged();
            return false;
        }
        if (result == 0) {
            // The answers of the page's insert: an equal key refused in the unique layout, an
            // equal KeyRowID in the duplicate one; a smaller KeyRowID is placed by its search.
            if (FUnique) {
                RaiseDuplicate();
            }
            const int32_t rowID = key.GetKeyRowID();
            if (rowID == staged.Dups.back().KeyRowID) {
                RaiseDuplicate();
            }
            if (rowID < staged.Dups.back().KeyRowID) {
                LayOutStaged();
                return false;
            }
            ++staged.DupCounts.back();
            staged.Dups.push_back({rowID, value});
            FEqualKeys = true;
            return true;
        }
    }
    staged.Start(key, value);
    return true;
}

void TWDBIndexBuilder::LayOutStaged() {
    if (FStaged == nullptr || FStaged->DupCounts.empty() || FLevels.empty()) {
        return;
    }
    TLevel& level = *FLevels[0];
    FManager.SetCurrentIndex(FIndexNo);
    level.Page->AppendEntries(FStaged->HeldKeys(), FStaged->DupCounts, FStaged->Dups);
    FStaged->Clear();
    // On the last entry, as the appends leave it.
    level.Pos.Last();
}

void TWDBIndexBuilder::Append(size_t depth, const TWDBKeyValues& key, int32_t value, bool after) {
    FManager.SetCurrentIndex(FIndexNo);
    if (depth == FLevels.size()) {
        auto level = std::make_unique<TLevel>(FManager.CharacterSet(), FIndex);
        level->Page = NewPage(depth);
        level->Pos.SetPage(level->Page);
        level->Capacity = level->Page->Capacity();
        FLevels.push_back(std::move(level));
    }
    TLevel& level = *FLevels[depth];
    TWDBIndexPage& page = *level.Page;
    const bool leaf = depth == 0;
    const int32_t held =
        leaf && FStaged != nullptr ? static_cast<int32_t>(FStaged->Dups.size()) : 0;
    if (page.TotalDups() + held < level.Capacity) {
        if (leaf && FStaged != nullptr && Stage(level, key, value, after)) {
            return;
        }
        AppendEntry(page, level.Pos, key, value, after);
        // A second duplicate of an entry: its key met again.
        FEqualKeys = FEqualKeys || (leaf && level.Pos.GetDupCount() > 1);
        return;
    }
    if (leaf) {
        LayOutStaged();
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
    if (leaf && FStaged != nullptr && FStaged->Whole(key)) {
        // The new leaf's first key is held like the keys after it, so that its duplicates join
        // it there instead of each going into the page by itself; the key is the separator.
        FStaged->Start(key, value);
        Append(depth + 1, key, added->Number());
        return;
    }
    added->InsertEntry(key, value, level.Pos);
    first.SetPage(added);
    Append(depth + 1, first.Key(), added->Number());
}

void TWDBIndexBuilder::ReleaseLevels() {
    if (FStaged != nullptr) {
        FStaged->Clear();
    }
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
    // A whole key of numbers that follows the last one held, while the leaf has room for it:
    // Append would hold it after them (Stage, then Start); it goes there at once.
    if (after && FStaged != nullptr && !FStaged->Widths.empty() && !FStaged->Dups.empty()) {
        const TLevel& leaf = *FLevels.front();
        if (leaf.Page->TotalDups() + static_cast<int32_t>(FStaged->Dups.size()) < leaf.Capacity &&
            FStaged->Whole(key)) {
            FStaged->Follow(key, rowNumber);
            return;
        }
    }
    Append(0, key, rowNumber, after);
}

bool TWDBIndexBuilder::AppendIntegerInOrder(int32_t number, int32_t keyRowID, int32_t rowNumber) {
    // The conditions of AppendInOrder's own shortcut, the key being whole by its kind.
    if (!FIntegerKey || FStaged->Dups.empty()) {
        return false;
    }
    const TLevel& leaf = *FLevels.front();
    if (leaf.Page->TotalDups() + static_cast<int32_t>(FStaged->Dups.size()) >= leaf.Capacity) {
        return false;
    }
    FStaged->FollowInteger(number, keyRowID, rowNumber);
    return true;
}

void TWDBIndexBuilder::Complete() {
    try {
        LayOutStaged();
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
