// Design notes of the B+-tree navigator.
//
// Tree invariants (besides those of a page, wdb_index_page.cpp):
//  1. Every leaf is on one level; leaves are doubly linked in key order (Link, PriorPage).
//  2. A branch entry (key [, KeyRowID]) -> child holds the child's first (key, KeyRowID): the
//     separator of a page is its first position. Descents take the last separator not greater
//     than the search key.
//  3. Only the root may be under-full; branch pages are merged only when empty, a leaf only
//     into its left neighbour.
// Changes: InsertKey puts the entry into its leaf, then Rebalance walks up the descent path:
// an overflowing page splits (the new right page's separator goes to the parent); a page whose
// first position changed has its separator deleted and re-inserted in the parent (2). A root
// that splits gets a new type-0 root above it. DeleteKey removes the entry, frees empty pages
// and merges a leaf that fits into its prior leaf, removing the separators, collapses a root
// with one child, then runs Rebalance for changed first positions. DeleteKeys does the same
// once per leaf for a run of keys in index order (the primary key's unique layout): one
// descent, the leaf's entries of the run closed up in one pass, then the same merge, free and
// Rebalance (MendAfterDelete), so invariants 1-3 hold after each leaf as after DeleteKey.
//
// Safety: a descent deeper than the file's page count is a loop in a damaged file: 601.

#include "engines/wrendb/storage/wdb_index_navigator.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

TWDBIndexNavigator::TWDBIndexNavigator(TWDBIndexManager& manager, int32_t indexNo)
    : FManager(&manager), FIndexNo(indexNo) {
    manager.SetCurrentIndex(indexNo);
    TWDBIndex& index = manager.GetIndex();
    const int32_t charSet = manager.CharacterSet();
    FCurrentPage = manager.CreatePageObject();
    FKey = std::make_unique<TWDBIndexKey>(charSet, index);
    FKey->SetPage(FCurrentPage.get());
    FScanKey = std::make_unique<TWDBIndexKey>(charSet, index);
    FScanKey->SetPage(FCurrentPage.get());
    FSiblingLevel = std::make_unique<TWDBIndexLevel>(charSet, index);
    FNewRootLevel = std::make_unique<TWDBIndexLevel>(charSet, index);
    FSplitLevel = std::make_unique<TWDBIndexLevel>(charSet, index);
    FNeighbourLevel = std::make_unique<TWDBIndexLevel>(charSet, index);
    FSearchValues = std::make_unique<TWDBContainedIndexKeyValues>(charSet, index);
    FProbeKey = std::make_unique<TWDBContainedIndexKeyValues>(charSet, index);
    ClearRow();
}

TWDBIndexNavigator::~TWDBIndexNavigator() {
    ReleaseLevels();
}

void TWDBIndexNavigator::SelectIndex() {
    FManager->SetCurrentIndex(FIndexNo);
}

// Inline, and small enough to be inlined: every step of a descent asks for its level (only this
// file does); making a level is out of line.
inline TWDBIndexLevel& TWDBIndexNavigator::Level(int32_t depth) {
    const auto at = static_cast<size_t>(depth);
    FLevelsInUse = std::max(FLevelsInUse, at + 1);
    if (at < FLevels.size()) [[likely]] {
        return *FLevels[at];
    }
    return AddLevels(depth);
}

TWDBIndexLevel& TWDBIndexNavigator::AddLevels(int32_t depth) {
    while (static_cast<int32_t>(FLevels.size()) <= depth) {
        FLevels.push_back(
            std::make_unique<TWDBIndexLevel>(FManager->CharacterSet(), FManager->GetIndex()));
    }
    return *FLevels[static_cast<size_t>(depth)];
}

void TWDBIndexNavigator::ReleaseLevels() {
    FProbed = false;
    const size_t used = std::min(FLevelsInUse, FLevels.size());
    for (size_t i = 0; i < used; ++i) {
        TWDBIndexLevel& level = *FLevels[i];
        if (level.Page() != nullptr) {
            FManager->ReleasePage(*level.Page());
            level.SetPage(nullptr);
        }
    }
    FLevelsInUse = 0;
    FDepth = 0;
}

bool TWDBIndexNavigator::NoKeys() {
    SelectIndex();
    if (FManager->GetRootPage() != 0) {
        return false;
    }
    ClearRow();
    SetBOF(true);
    SetEOF(true);
    return true;
}

template <typename TPageSearch>
TWDBIndexLevel& TWDBIndexNavigator::SearchAtLevel(TWDBIndexPage* page, const TPageSearch& search,
                                                  int& result) {
    page->PrefetchForSearch();
    TWDBIndexLevel& level = Level(FDepth);
    level.SetPage(page);
    try {
        result = search(*page, level.Key());
    } catch (...) {
        ReleaseLevels();
        throw;
    }
    return level;
}

template <typename TPageSearch>
bool TWDBIndexNavigator::Descend(const TPageSearch& search, bool& restart, int& result) {
    SelectIndex();
    ReleaseLevels();
    int32_t number = FManager->GetRootPage();
    const int32_t pages = FManager->GetBufferCount();
    for (FDepth = 0;; ++FDepth) {
        if (FDepth > pages) {
            ReleaseLevels();
            FManager->RaiseCorrupt(FormatText(
                texts::kIndexInvalidPagePointer,
                {FManager->GetBufferName(), LargeIntToStr(number), LargeIntToStr(FDepth)}));
        }
        TWDBIndexPage* page = nullptr;
        try {
            page = FManager->GetPageEx(number, restart);
        } catch (...) {
            ReleaseLevels();
            throw;
        }
        if (page == nullptr) {
            ReleaseLevels();
            return false;
        }
        TWDBIndexLevel& level = SearchAtLevel(page, search, result);
        if (page->IsLeaf()) {
            return true;
        }
        number = level.Key().GetRowNumber();
    }
}

template <typename TPageSearch>
bool TWDBIndexNavigator::DescendByBranchImages(const TPageSearch& search, bool& restart,
                                               int& result) {
    SelectIndex();
    ReleaseLevels();
    int32_t number = FManager->GetRootPage();
    const int32_t pages = FManager->GetBufferCount();
    for (int32_t depth = 0;; ++depth) {
        if (depth > pages) {
            FManager->RaiseCorrupt(FormatText(
                texts::kIndexInvalidPagePointer,
                {FManager->GetBufferName(), LargeIntToStr(number), LargeIntToStr(depth)}));
        }
        TBranchImage& image =
            FBranchImages[static_cast<size_t>(number) % FBranchImages.size()];
        const auto noteImaged = [this](int32_t page) {
            if (FImagedDepth < FImagedPath.size()) {
                FImagedPath[FImagedDepth++] = page;
            } else {
                FImagedWhole = false;
            }
        };
        if (depth == 0) {
            FImagedDepth = 0;
            FImagedWhole = true;
        }
        if (CurrentBranchImage(number) != nullptr) {
            search(*image.Page, *image.Key);
            noteImaged(number);
            number = image.Key->GetRowNumber();
            continue;
        }
        TWDBIndexPage* page = FManager->GetPageEx(number, restart);
        if (page == nullptr) {
            return false;
        }
        FDepth = 0;
        TWDBIndexLevel& level = SearchAtLevel(page, search, result);
        if (page->IsLeaf()) {
            return true;
        }
        const int32_t child = level.Key().GetRowNumber();
        // Copied while pinned by this navigator alone, so no one changes the bytes before the
        // buffer is given back; the stamp is read after that (giving back a buffer changed in
        // this transaction moves it).
        const bool keep = page->PinCount() == 1;
        if (keep) {
            if (!image.Page) {
                image.Page = FManager->CreatePageObject();
                image.Key =
                    std::make_unique<TWDBIndexKey>(FManager->CharacterSet(), FManager->GetIndex());
            }
            image.Page->AssignPage(*page);
            image.Key->SetPage(image.Page.get());
        }
        image.Number = keep ? number : 0;
        ReleaseLevels();
        if (keep) {
            image.Stamp = FManager->UnpinnedChangeStamp(number);
            image.Layout = FManager->LayoutStamp();
            image.Number = image.Stamp != 0 ? number : 0;
        }
        if (image.Number == number) {
            noteImaged(number);
        } else {
            FImagedWhole = false;
        }
        number = child;
    }
}

TWDBIndexNavigator::TBranchImage* TWDBIndexNavigator::CurrentBranchImage(int32_t number) {
    TBranchImage& image = FBranchImages[static_cast<size_t>(number) % FBranchImages.size()];
    return image.Number == number && image.Layout == FManager->LayoutStamp() &&
                   FManager->UnpinnedChangeStamp(number) == image.Stamp
               ? &image
               : nullptr;
}

bool TWDBIndexNavigator::DescendToFullKey(const TWDBKeyValues& key,
                                          const TWDBPreparedIndexKey& prepared, bool& restart,
                                          int& result) {
    return Descend([&](TWDBIndexPage& page,
                       TWDBIndexKey& pos) { return page.SearchFullKey(pos, key, &prepared); },
                   restart, result);
}

template <typename TPageSearch>
bool TWDBIndexNavigator::SearchKeptLeaf(const TWDBPreparedIndexKey& prepared,
                                        const TPageSearch& search, bool& restart, int& result) {
    restart = false;
    if (FSearchLeaf == 0 || FSearchLeafStamp != FManager->LayoutStamp() || !prepared.Usable() ||
        FSearchLeaf > FManager->GetBufferCount() || prepared.Compare(FSearchFirst.data()) >= 0 ||
        prepared.Compare(FSearchLast.data()) < 0) {
        return false;
    }
    return SearchLeafPage(FSearchLeaf, prepared, search, restart, result);
}

template <typename TPageSearch>
bool TWDBIndexNavigator::SearchLeafPage(int32_t number, const TWDBPreparedIndexKey& prepared,
                                        const TPageSearch& search, bool& restart, int& result) {
    SelectIndex();
    ReleaseLevels();
    TWDBIndexPage* page = FManager->GetPageEx(number, restart);
    if (page == nullptr) {
        return false;
    }
    const int32_t count = page->EntryCount();
    const uint8_t* entries = page->Data().Memory() + page->HeaderSize();
    if (!page->IsLeaf() || page->Index() != &FManager->GetIndex() || count < 2 ||
        prepared.Compare(entries) >= 0 ||
        prepared.Compare(entries + static_cast<ptrdiff_t>(count - 1) * page->EntrySize()) < 0) {
        FManager->ReleasePage(*page);
        return false;
    }
    FDepth = 0;
    TWDBIndexLevel& level = Level(0);
    level.SetPage(page);
    try {
        result = search(*page, level.Key());
    } catch (...) {
        ReleaseLevels();
        throw;
    }
    return true;
}

template <typename TPageSearch>
bool TWDBIndexNavigator::SearchNextLeaf(const TWDBPreparedIndexKey& prepared,
                                        const TPageSearch& search, bool& restart, int& result) {
    restart = false;
    const TWDBIndexPage& image = *FCurrentPage;
    const int32_t count = image.EntryCount();
    const int32_t link = image.Link();
    if (!FSearchNear || FImageStamp == 0 || FImageLayout != FManager->LayoutStamp() ||
        count < 1 || link < 1 || link > FManager->GetBufferCount() || !prepared.Usable() ||
        prepared.Compare(image.Data().Memory() + image.HeaderSize() +
                         static_cast<ptrdiff_t>(count - 1) * image.EntrySize()) >= 0) {
        return false;
    }
    return SearchLeafPage(link, prepared, search, restart, result);
}

auto TWDBIndexNavigator::NearSearch(const TWDBPreparedIndexKey& prepared) {
    // The image's own position is the last place found in it; a kept leaf read from the cache
    // starts from the entry the last search there ended on. Either goes on by the last search's
    // step: keys in a steady stride (every parent, every seventh) are then met at the start.
    return [this, &prepared](TWDBIndexPage& page, TWDBIndexKey& pos) {
        const int32_t base = &pos == FKey.get() ? pos.KeyIndex() : FSearchSlot;
        return page.SearchNear(pos, prepared, base + FSearchStep);
    };
}

void TWDBIndexNavigator::KeepSearchSlot(int32_t slot) {
    // Steps past a leaf's width (a search in another leaf) say nothing of the next one.
    const int32_t step = slot - FSearchSlot;
    FSearchStep = step > -64 && step < 64 ? step : 0;
    FSearchSlot = slot;
}

void TWDBIndexNavigator::KeepSearchLeaf(const TWDBIndexPage& leaf) {
    const int32_t size = leaf.EntrySize();
    const int32_t count = leaf.EntryCount();
    if (count < 2 || size > static_cast<int32_t>(FSearchFirst.size())) {
        FSearchLeaf = 0;
        return;
    }
    const uint8_t* entries = leaf.Data().Memory() + leaf.HeaderSize();
    std::memcpy(FSearchFirst.data(), entries, static_cast<size_t>(size));
    std::memcpy(FSearchLast.data(), entries + static_cast<ptrdiff_t>(count - 1) * size,
                static_cast<size_t>(size));
    FSearchLeaf = leaf.Number();
    FSearchLeafStamp = FManager->LayoutStamp();
}

template <typename TPageSearch>
bool TWDBIndexNavigator::SearchImage(const TWDBPreparedIndexKey& prepared,
                                     const TPageSearch& search, int& result) {
    const TWDBIndexPage& page = *FCurrentPage;
    const int32_t count = page.EntryCount();
    if (FImageStamp == 0 || FImageLayout != FManager->LayoutStamp() || count < 2 ||
        !prepared.Usable()) {
        return false;
    }
    const uint8_t* entries = page.Data().Memory() + page.HeaderSize();
    if (prepared.Compare(entries) >= 0 ||
        prepared.Compare(entries + static_cast<ptrdiff_t>(count - 1) * page.EntrySize()) < 0 ||
        FManager->UnpinnedChangeStamp(FImagePage) != FImageStamp) {
        return false;
    }
    SelectIndex();
    ReleaseLevels();
    result = search(*FCurrentPage, *FKey);
    return true;
}

void TWDBIndexNavigator::CopyLeaf(const TWDBIndexPage& leaf) {
    FCurrentPage->AssignPage(leaf);
    // Another holder may be changing the page under its pin: its image is then not kept.
    FImagePage = leaf.Number();
    FImageStamp = leaf.PinCount() == 1 ? leaf.ChangeStamp() : 0;
    FImageLayout = FManager->LayoutStamp();
}

void TWDBIndexNavigator::TakeLeaf() {
    TWDBIndexLevel& level = Level(FDepth);
    CopyLeaf(*level.Page());
    FKey->CopyPosition(level.Key());
    ReleaseLevels();
}

bool TWDBIndexNavigator::StepPastLeafEnd(bool& restart) {
    if (FKey->Next()) {
        return true;
    }
    const int32_t link = FCurrentPage->Link();
    if (link == 0) {
        return false;
    }
    TWDBIndexPage* page = FManager->GetPageEx(link, restart);
    if (page == nullptr) {
        return false;
    }
    CopyLeaf(*page);
    FManager->ReleasePage(*page);
    FKey->First();
    return true;
}

// ---- Navigator interface ----

int32_t TWDBIndexNavigator::GetRowCount() {
    SelectIndex();
    return FManager->GetExternalKeys();
}

void TWDBIndexNavigator::ClearRow() {
    FCurrentPage->Reset();
    FImageStamp = 0;
    FKey->First();
}

bool TWDBIndexNavigator::AcceptRow(int32_t /*row*/, int32_t direction, bool& stop) {
    stop = false;
    if (direction != kNavigateForward && direction != kNavigateBackward) {
        return true;
    }
    const bool forward = direction == kNavigateForward;
    auto check = [&](int r) {
        if (r == -1) {
            stop = !forward;
            return false;
        }
        if (r == 1) {
            stop = forward;
            return false;
        }
        return true;
    };
    int range = FStepRange;
    FStepRange = kRangeUnknown;
    if (range == kRangeUnknown) {
        range = HasRange() ? CompareToRange(*FKey) : 0;
    }
    if (!check(range)) {
        return false;
    }
    if (HasKeyMatch() && !check(CompareToKeyMatch(*FKey))) {
        return false;
    }
    return true;
}

int32_t TWDBIndexNavigator::GetCurrentRow() {
    return FCurrentPage->EntryCount() == 0 ? 0 : FKey->GetRowNumber();
}

int32_t TWDBIndexNavigator::GetReadAheadCount(int32_t /*row*/, int32_t direction, int32_t limit) {
    if (FCurrentPage->EntryCount() == 0 || direction == 0) {
        return 1;
    }
    FScanKey->CopyPosition(*FKey);
    return FCurrentPage->CountConsecutiveRows(*FScanKey, direction, limit);
}

bool TWDBIndexNavigator::FirstRow(bool& restart) {
    if (NoKeys()) {
        return false;
    }
    int result = 0;
    bool ok = false;
    if (HasRange()) {
        const TWDBKeyValues& start = *GetRangeStart();
        ok = Descend([&](TWDBIndexPage& page,
                         TWDBIndexKey& pos) { return page.SearchRangeStart(pos, start); },
                     restart, result);
    } else {
        ok = Descend(
            [](TWDBIndexPage&, TWDBIndexKey& pos) {
                pos.First();
                return 0;
            },
            restart, result);
    }
    if (!ok) {
        return false;
    }
    TakeLeaf();
    if (result < 0 && !StepPastLeafEnd(restart) && restart) {
        return false;
    }
    SetBOF(true);
    SetEOF(false);
    SyncToAcceptedRow(kNavigateForward, restart);
    return !restart && !IsEOF();
}

bool TWDBIndexNavigator::LastRow(bool& restart) {
    if (NoKeys()) {
        return false;
    }
    int result = 0;
    bool ok = false;
    if (HasRange()) {
        const TWDBKeyValues& end = *GetRangeEnd();
        ok = Descend(
            [&](TWDBIndexPage& page, TWDBIndexKey& pos) { return page.SearchRangeEnd(pos, end); },
            restart, result);
    } else {
        ok = Descend(
            [](TWDBIndexPage&, TWDBIndexKey& pos) {
                pos.Last();
                return 0;
            },
            restart, result);
    }
    if (!ok) {
        return false;
    }
    TakeLeaf();
    SetBOF(false);
    SetEOF(true);
    SyncToAcceptedRow(kNavigateBackward, restart);
    return !restart && !IsBOF();
}

bool TWDBIndexNavigator::NextRow(bool& restart) {
    if (NoKeys()) {
        return false;
    }
    SetBOF(false);
    int range = kRangeUnknown;
    auto beyond = [&](const TWDBKeyValues& key) {
        range = HasRange() ? CompareToRange(key) : 0;
        return range == 1 || (HasKeyMatch() && CompareToKeyMatch(key) == 1);
    };
    if (FKey->Next()) {
        if (beyond(*FKey)) {
            FKey->Prior();
            SetEOF(true);
            SyncToAcceptedRow(kNavigateBackward, restart);
            return false;
        }
        SetEOF(false);
    } else {
        const int32_t link = FCurrentPage->Link();
        if (link == 0) {
            SetEOF(true);
            return false;
        }
        SelectIndex();
        TWDBIndexPage* page = FManager->GetPageEx(link, restart);
        if (page == nullptr) {
            return false;
        }
        FSiblingLevel->SetPage(page);
        if (page->EntryCount() == 0 || beyond(FSiblingLevel->Key())) {
            FSiblingLevel->SetPage(nullptr);
            FManager->ReleasePage(*page);
            SetEOF(true);
            SyncToAcceptedRow(kNavigateBackward, restart);
            return false;
        }
        CopyLeaf(*page);
        FSiblingLevel->SetPage(nullptr);
        FManager->ReleasePage(*page);
        FKey->First();
        SetEOF(false);
        // Compared through the sibling's key: not taken as the current key's.
        range = kRangeUnknown;
    }
    SyncAfterStep(kNavigateForward, range, restart);
    return !restart && !IsEOF();
}

bool TWDBIndexNavigator::PriorRow(bool& restart) {
    if (NoKeys()) {
        return false;
    }
    SetEOF(false);
    int range = kRangeUnknown;
    auto beyond = [&](const TWDBKeyValues& key) {
        range = HasRange() ? CompareToRange(key) : 0;
        return range == -1 || (HasKeyMatch() && CompareToKeyMatch(key) == -1);
    };
    if (FKey->Prior()) {
        if (beyond(*FKey)) {
            FKey->Next();
            SetBOF(true);
            SyncToAcceptedRow(kNavigateForward, restart);
            return false;
        }
        SetBOF(false);
    } else {
        const int32_t prior = FCurrentPage->PriorPage();
        if (prior == 0) {
            SetBOF(true);
            return false;
        }
        SelectIndex();
        TWDBIndexPage* page = FManager->GetPageEx(prior, restart);
        if (page == nullptr) {
            return false;
        }
        FSiblingLevel->SetPage(page);
        FSiblingLevel->Key().Last();
        if (page->EntryCount() == 0 || beyond(FSiblingLevel->Key())) {
            FSiblingLevel->SetPage(nullptr);
            FManager->ReleasePage(*page);
            SetBOF(true);
            SyncToAcceptedRow(kNavigateForward, restart);
            return false;
        }
        CopyLeaf(*page);
        FSiblingLevel->SetPage(nullptr);
        FManager->ReleasePage(*page);
        FKey->Last();
        SetBOF(false);
        range = kRangeUnknown;
    }
    SyncAfterStep(kNavigateBackward, range, restart);
    return !restart && !IsBOF();
}

void TWDBIndexNavigator::SyncAfterStep(int32_t direction, int range, bool& restart) {
    struct Forget {
        int& known;
        ~Forget() { known = kRangeUnknown; }
    } forget{FStepRange};
    FStepRange = range;
    SyncToAcceptedRow(direction, restart);
}

bool TWDBIndexNavigator::FullPrimaryKey(const TWDBKeyValues& key, int32_t compareLength) const {
    if (compareLength != 0 || !FManager->GetIndex().IsPrimaryKey() ||
        key.Count() < static_cast<int32_t>(FKey->KeyColumns().size())) {
        return false;
    }
    return true;
}

bool TWDBIndexNavigator::Linear(const TWDBKeyValues& key, int32_t compareLength) const {
    if (compareLength == 0 || key.Count() == 0) {
        return false;
    }
    const size_t last = std::min(static_cast<size_t>(key.Count()), FKey->KeyColumns().size()) - 1;
    return (FKey->KeyColumns()[last].Collation & 0xFFFFF) != 0;
}

int TWDBIndexNavigator::FindKey(const TWDBKeyValues& key, int32_t compareLength, bool ignoreCase,
                                bool& restart) {
    if (NoKeys()) {
        return 1;
    }
    const int range = CompareToRange(key);
    if (range == -1) {
        FirstRow(restart);
        return range;
    }
    if (range == 1) {
        LastRow(restart);
        return range;
    }
    int result = 0;
    bool ok = false;
    const TWDBPreparedIndexKey prepared(*FKey, key);
    // The kept leaf's bounds are compared by whole key columns, as the searches below compare
    // only without a compare length or letter case set aside.
    const bool keptLeaf = compareLength == 0 && !ignoreCase;
    bool inImage = false;
    auto run = [&](const auto& search) {
        if (keptLeaf && SearchImage(prepared, NearSearch(prepared), result)) {
            restart = false;
            inImage = true;
            FSearchNear = true;
            return true;
        }
        if (keptLeaf && SearchKeptLeaf(prepared, NearSearch(prepared), restart, result)) {
            FSearchNear = true;
            return true;
        }
        if (restart) {
            return false;
        }
        if (keptLeaf && SearchNextLeaf(prepared, NearSearch(prepared), restart, result)) {
            KeepSearchLeaf(*Level(FDepth).Page());
            return true;
        }
        if (restart) {
            return false;
        }
        FSearchNear = false;
        if (!Descend(search, restart, result)) {
            return false;
        }
        KeepSearchLeaf(*Level(FDepth).Page());
        return true;
    };
    if (FullPrimaryKey(key, compareLength)) {
        ok = run([&](TWDBIndexPage& page, TWDBIndexKey& pos) {
            return page.SearchExact(pos, key, ignoreCase, &prepared);
        });
    } else {
        const bool linear = Linear(key, compareLength);
        ok = run([&](TWDBIndexPage& page, TWDBIndexKey& pos) {
            return page.SearchFirst(pos, key, compareLength, linear, ignoreCase, &prepared);
        });
    }
    if (!ok) {
        return 0;
    }
    if (!inImage) {
        TakeLeaf();
    }
    KeepSearchSlot(FKey->KeyIndex());
    if (result < 0 && !StepPastLeafEnd(restart) && restart) {
        return 0;
    }
    SetBOF(false);
    SetEOF(false);
    // An entry the sync would accept where it stands (its first question) leaves the position
    // and both flags as they are: the sync's walk is not entered.
    bool stop = false;
    struct Found {
        const TWDBKeyValues*& key;
        ~Found() { key = nullptr; }
    } found{FFoundEqualKey};
    if (result == 0) {
        FFoundEqualKey = &key;
        FFoundEqualLength = compareLength;
        FFoundEqualIgnoreCase = ignoreCase;
    }
    const bool accepted = FCurrentPage->EntryCount() != 0 && GetRowCount() != 0 &&
                          AcceptRow(GetCurrentRow(), kNavigateForward, stop);
    // Cleared at once, not at the return: the sync below moves this same key to other entries.
    FFoundEqualKey = nullptr;
    if (accepted) {
        restart = false;
    } else {
        SyncToAcceptedRow(kNavigateForward, restart);
    }
    if (restart) {
        return 0;
    }
    // Still on the entry the leaf's search answered equal (its last compare was there).
    if (accepted && result == 0) {
        return 0;
    }
    return FCurrentPage->EntryCount() == 0 ? 1 : FKey->Compare(key, compareLength, ignoreCase);
}

int32_t TWDBIndexNavigator::FindRow(const TWDBValues& values, int32_t compareLength,
                                    bool ignoreCase, bool& restart) {
    // The search values are mostly a row's values, of one type call after call: a failing
    // dynamic_cast walks the whole hierarchy comparing type names, so the answer is kept for
    // the last dynamic type seen (a key type casts statically, single inheritance).
    const std::type_info* type = &typeid(values);
    if (type != FSearchType) {
        FSearchType = type;
        FSearchTypeIsKey = dynamic_cast<const TWDBKeyValues*>(&values) != nullptr;
    }
    const auto* key = FSearchTypeIsKey ? static_cast<const TWDBKeyValues*>(&values) : nullptr;
    if (key == nullptr) {
        FSearchValues->SetCount(values.Count());
        for (int32_t i = 0; i < FSearchValues->Count(); ++i) {
            FSearchValues->Item(i)->Assign(*values.Item(i));
        }
        key = FSearchValues.get();
    }
    return FindKey(*key, compareLength, ignoreCase, restart);
}

int TWDBIndexNavigator::FindKeyWithRowID(const TWDBKeyValues& key, bool& restart) {
    if (NoKeys()) {
        return 1;
    }
    int result = 0;
    const TWDBPreparedIndexKey prepared(*FKey, key);
    if (!DescendToFullKey(key, prepared, restart, result)) {
        return 0;
    }
    TakeLeaf();
    SetBOF(false);
    SetEOF(false);
    SyncToAcceptedRow(kNavigateForward, restart);
    return result;
}

bool TWDBIndexNavigator::KeyExists(const TWDBKeyValues& key, int32_t rowNumber) {
    SelectIndex();
    if (FManager->GetRootPage() == 0) {
        return false;
    }
    bool restart = false;
    int result = 0;
    const TWDBPreparedIndexKey prepared(*FKey, key);
    if (!DescendToFullKey(key, prepared, restart, result)) {
        return false;
    }
    const bool exists = result == 0 && Level(FDepth).Key().GetRowNumber() == rowNumber;
    ReleaseLevels();
    return exists;
}

int32_t TWDBIndexNavigator::FindEqualKeyRow(const TWDBKeyValues& key, int32_t exceptRow) {
    SelectIndex();
    const bool full = FullPrimaryKey(key, 0);
    const TWDBPreparedIndexKey prepared(*FKey, key);
    while (true) {
        if (FManager->GetRootPage() == 0) {
            return 0;
        }
        bool restart = false;
        int result = 0;
        auto search = [&](TWDBIndexPage& page, TWDBIndexKey& pos) {
            return full ? page.SearchExact(pos, key, false, &prepared)
                        : page.SearchFirst(pos, key, 0, false, false, &prepared);
        };
        // Lookups in near key order (a join's parents) mostly end in the leaf of the last one.
        bool ok = SearchKeptLeaf(prepared, NearSearch(prepared), restart, result);
        if (!ok && !restart) {
            ok = DescendByBranchImages(search, restart, result);
            if (ok) {
                KeepSearchLeaf(*Level(FDepth).Page());
            }
        }
        if (ok) {
            KeepSearchSlot(Level(FDepth).Key().KeyIndex());
        }
        if (!ok) {
            if (restart) {
                continue;
            }
            return 0;
        }
        // The descent's leaf stays pinned in the levels; a following leaf is held in the
        // sibling level. Both are given back on every way out.
        struct Release {
            TWDBIndexNavigator* n;
            ~Release() {
                if (TWDBIndexPage* sibling = n->FSiblingLevel->Page()) {
                    n->FSiblingLevel->SetPage(nullptr);
                    n->FManager->ReleasePage(*sibling);
                }
                n->ReleaseLevels();
            }
        } release{this};
        TWDBIndexPage* page = Level(FDepth).Page();
        TWDBIndexKey* pos = &Level(FDepth).Key();
        while (true) {
            // -1: past the last entry of the page; the search goes on in the next leaf.
            if (result < 0) {
                const int32_t link = page->Link();
                if (link == 0) {
                    return 0;
                }
                TWDBIndexPage* next = FManager->GetPageEx(link, restart);
                if (TWDBIndexPage* sibling = FSiblingLevel->Page()) {
                    FSiblingLevel->SetPage(nullptr);
                    FManager->ReleasePage(*sibling);
                }
                if (next == nullptr) {
                    break;
                }
                FSiblingLevel->SetPage(next);
                if (next->EntryCount() == 0) {
                    return 0;
                }
                page = next;
                pos = &FSiblingLevel->Key();
                result = pos->Compare(key, 0, false);
            }
            if (result != 0) {
                return 0;
            }
            const int32_t row = pos->GetRowNumber();
            if (row != exceptRow) {
                return row;
            }
            result = pos->Next() ? pos->Compare(key, 0, false) : -1;
        }
        // Another process changed the files (they are read again): search again.
    }
}

int32_t TWDBIndexNavigator::FindInImage(const TWDBValues& key) {
    SelectIndex();
    if (FManager->GetRootPage() == 0 || !FManager->GetIndex().IsPrimaryKey() ||
        key.Count() < static_cast<int32_t>(FKey->KeyColumns().size())) {
        return 0;
    }
    // Only an equal entry answers: a primary key holds it once, so FindKey's search in the
    // same copy lands there and its acceptance asks the row set alone (no range, and the key
    // match is the key itself).
    const TWDBPreparedIndexKey prepared(*FKey, key);
    int result = 1;
    if (SearchImage(prepared, NearSearch(prepared), result)) {
        if (result != 0) {
            return 0;
        }
        FSearchNear = true;
    } else {
        // The next leaf, copied as FindKey's search there would leave it; a restart is left to
        // FindKey, which takes the changes in first.
        bool restart = false;
        if (!SearchNextLeaf(prepared, NearSearch(prepared), restart, result)) {
            return 0;
        }
        if (result != 0) {
            ReleaseLevels();
            return 0;
        }
        KeepSearchLeaf(*Level(FDepth).Page());
        TakeLeaf();
    }
    KeepSearchSlot(FKey->KeyIndex());
    SetBOF(false);
    SetEOF(false);
    return FKey->GetRowNumber();
}

void TWDBIndexNavigator::SetToSequenceNumber(int32_t number, bool& restart) {
    if (NoKeys()) {
        return;
    }
    do {
        restart = false;
        const int32_t total = FManager->GetExternalKeys();
        if (total < number) {
            LastRow(restart);
        } else if (number > total / 2) {
            LastRow(restart);
            SetEOF(false);
            for (int32_t i = 0; i < total - number && !IsBOF() && !restart; ++i) {
                PriorRow(restart);
            }
        } else {
            FirstRow(restart);
            SetBOF(false);
            for (int32_t i = 0; i < number - 1 && !IsEOF() && !restart; ++i) {
                NextRow(restart);
            }
        }
        if (restart) {
            FManager->TableManager().Synchronize();
        }
    } while (restart);
}

void TWDBIndexNavigator::SyncAfterFind(bool probeBackward, bool probeForward, bool& restart) {
    SelectIndex();
    if (FManager->GetRootPage() == 0 || CompareToRange(*FKey) != 0) {
        SetBOF(true);
        SetEOF(true);
        return;
    }
    if (!probeBackward) {
        SetBOF(false);
    } else if (!IsBOF()) {
        const bool eof = IsEOF();
        if (PriorRow(restart) && !restart) {
            NextRow(restart);
        }
        SetEOF(eof);
    }
    if (IsBOF() || restart) {
        return;
    }
    if (!probeForward) {
        SetEOF(false);
    } else if (!IsEOF()) {
        const bool bof = IsBOF();
        if (NextRow(restart) && !restart) {
            PriorRow(restart);
        }
        SetBOF(bof);
    }
}

int32_t TWDBIndexNavigator::Estimate(const TWDBKeyValues& key, int32_t compareLength,
                                     bool ignoreCase, bool last, bool& restart) {
    SelectIndex();
    if (FManager->GetRootPage() == 0) {
        return 0;
    }
    const bool full = FullPrimaryKey(key, compareLength);
    const bool linear = Linear(key, compareLength);
    int64_t estimate = 0;
    int result = 0;
    const bool ok = Descend(
        [&](TWDBIndexPage& page, TWDBIndexKey& pos) {
            int r = 0;
            if (full) {
                r = last ? page.SearchAfterExact(pos, key, ignoreCase)
                         : page.SearchExact(pos, key, ignoreCase);
            } else {
                r = last ? page.SearchAfter(pos, key, compareLength, linear, ignoreCase)
                         : page.SearchFirst(pos, key, compareLength, linear, ignoreCase);
            }
            const int32_t average =
                page.IsLeaf() ? FManager->GetAvgExternalKeys() : FManager->GetAvgInternalKeys();
            estimate = estimate + estimate * average + page.SequenceInPage(pos);
            return r;
        },
        restart, result);
    ReleaseLevels();
    if (!ok) {
        return 0;
    }
    return static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX));
}

int32_t TWDBIndexNavigator::EstimateFirstPosition(const TWDBKeyValues& key, int32_t compareLength,
                                                  bool ignoreCase, bool& restart) {
    return Estimate(key, compareLength, ignoreCase, false, restart);
}

int32_t TWDBIndexNavigator::EstimateLastPosition(const TWDBKeyValues& key, int32_t compareLength,
                                                 bool ignoreCase, bool& restart) {
    return Estimate(key, compareLength, ignoreCase, true, restart);
}

// ---- Changes ----

void TWDBIndexNavigator::InsertKey(const TWDBKeyValues& key, int32_t rowNumber) {
    SelectIndex();
    bool probed = FProbed && (FProbedLeafOnly ? ProbedLeafCurrent() : ProbedPathCurrent()) &&
                  FProbeKey->GetKeyRowID() == key.GetKeyRowID() &&
                  FProbeKey->Compare(key, 0, false) == 0;
    // A leaf kept alone takes the key only where its parent stays as it is: not in front of
    // its first entry, and with room for a new entry and its row (else a descent keeps the
    // path for the split or the separator's move).
    const bool leafOnly = probed && FProbedLeafOnly;
    if (leafOnly) {
        TWDBIndexLevel& leaf = Level(FDepth);
        const TWDBIndexPage& page = *leaf.Page();
        if (leaf.Key().KeyIndex() == 0 ||
            page.UsedSize() + page.EntrySize() + page.DupEntrySize() + 16 >
                FManager->GetBufferSize()) {
            probed = false;
        }
    }
    if (!probed && FManager->GetRootPage() == 0) {
        ReleaseLevels();
        TWDBIndexPage* root = FManager->AllocatePage(kIndexPageRootLeaf);
        FManager->SetRootPage(root->Number());
        Level(0).SetPage(root);
        FDepth = 0;
        struct Release {
            TWDBIndexNavigator* n;
            ~Release() { n->ReleaseLevels(); }
        } release{this};
        root->InsertEntry(key, rowNumber, Level(0).Key());
        return;
    }
    // A probed leaf is as its probe left it: its key is on the insertion point.
    int located = FProbeLocated;
    if (!probed) {
        bool restart = false;
        int result = 0;
        const TWDBPreparedIndexKey prepared(*FKey, key);
        if (!DescendToFullKey(key, prepared, restart, result)) {
            return;
        }
        TWDBIndexLevel& leaf = Level(FDepth);
        try {
            located = leaf.Page()->LocateForInsert(leaf.Key(), key, &prepared);
        } catch (...) {
            ReleaseLevels();
            throw;
        }
    }
    FProbed = false;
    struct Release {
        TWDBIndexNavigator* n;
        ~Release() { n->ReleaseLevels(); }
    } release{this};
    TWDBIndexLevel& leaf = Level(FDepth);
    const int32_t before = leaf.Page()->TotalDups();
    leaf.Page()->InsertLocated(located, key, rowNumber, leaf.Key());
    // A leaf kept alone neither overflows nor changes its first entry: no parent to mend.
    if (leaf.Page()->TotalDups() != before && !(probed && leafOnly)) {
        Rebalance();
    }
}

bool TWDBIndexNavigator::ProbedLeafCurrent() {
    // The copies the descent passed through still answer as it did: the same leaf.
    if (FDepth != 0 || Level(0).Page() == nullptr || Level(0).Page()->Stale() ||
        FProbeLayout != FManager->LayoutStamp()) {
        return false;
    }
    for (size_t i = 0; i < FImagedDepth; ++i) {
        if (CurrentBranchImage(FImagedPath[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

bool TWDBIndexNavigator::ProbedPathCurrent() {
    // A cache emptied since (a rollback, another process's change) leaves the kept pages
    // stale, and a root changed since means the tree is not the one probed.
    if (Level(0).Page() == nullptr || Level(0).Page()->Number() != FManager->GetRootPage()) {
        return false;
    }
    for (int32_t depth = 0; depth <= FDepth; ++depth) {
        if (Level(depth).Page() == nullptr || Level(depth).Page()->Stale()) {
            return false;
        }
    }
    return true;
}

TWDBIndexNavigator::TProbe TWDBIndexNavigator::ProbeInsert(const TWDBKeyValues& key) {
    SelectIndex();
    ReleaseLevels();
    // An exclusively held file writes its cache back when it runs out of free buffers, and a
    // write-back refuses pinned pages: nothing is kept there.
    if (FManager->Mode() == kTableFileModeExclusive) {
        return TProbe::Unknown;
    }
    if (FManager->GetRootPage() == 0) {
        return TProbe::Absent;
    }
    bool restart = false;
    int result = 0;
    const TWDBPreparedIndexKey prepared(*FKey, key);
    // Through the copies of the branch pages where they are current: the leaf alone is kept,
    // unless a branch on the way is not known as a current copy.
    const auto search = [&](TWDBIndexPage& page, TWDBIndexKey& pos) {
        return page.SearchFullKey(pos, key, &prepared);
    };
    if (!DescendByBranchImages(search, restart, result)) {
        return TProbe::Unknown;
    }
    FProbedLeafOnly = !Level(0).Page()->IsRoot();
    if (FProbedLeafOnly && !FImagedWhole) {
        FProbedLeafOnly = false;
        if (!DescendToFullKey(key, prepared, restart, result)) {
            return TProbe::Unknown;
        }
    }
    FProbeLayout = FManager->LayoutStamp();
    // The descent by (key, KeyRowID) ends in the leaf that holds every entry with equal key
    // columns, except one that opens the next leaf: a separator is its child's first entry, so
    // an equal entry before the leaf would make the leaf's own first entry equal too, and one
    // after the insertion point inside the leaf is found by the leaf's search. The branch
    // level keys stay where InsertKey's descent leaves them; the leaf's key is left on the
    // insertion point, with the search's answer kept, so that InsertKey inserts there.
    TWDBIndexLevel& leafLevel = Level(FDepth);
    TWDBIndexPage& leaf = *leafLevel.Page();
    bool present = false;
    try {
        FProbeLocated = leaf.LocateForInsert(leafLevel.Key(), key, &prepared);
        present = FProbeLocated == 0;
        const bool atEnd = leafLevel.Key().KeyIndex() >= leaf.EntryCount();
        if (!present && atEnd && leaf.Link() != 0) {
            TWDBIndexPage* next = FManager->GetPageEx(leaf.Link(), restart);
            if (next == nullptr) {
                ReleaseLevels();
                return TProbe::Unknown;
            }
            FNeighbourLevel->SetPage(next);
            present = next->EntryCount() > 0 && FNeighbourLevel->Key().Compare(key, 0, false) == 0;
            FNeighbourLevel->SetPage(nullptr);
            FManager->ReleasePage(*next);
        }
    } catch (...) {
        FNeighbourLevel->SetPage(nullptr);
        ReleaseLevels();
        throw;
    }
    FProbeKey->Assign(key);
    FProbed = true;
    return present ? TProbe::Present : TProbe::Absent;
}

void TWDBIndexNavigator::DeleteKey(const TWDBKeyValues& key) {
    SelectIndex();
    TWDBIndex& index = FManager->GetIndex();
    auto missing = [&] {
        if (index.Type() != kIndexText) {
            FManager->RaiseCorrupt(FormatText(texts::kIndexMissingKey, {index.Name()}));
        }
    };
    if (FManager->GetRootPage() == 0) {
        missing();
        return;
    }
    bool restart = false;
    int result = 0;
    const TWDBPreparedIndexKey prepared(*FKey, key);
    if (index.Type() != kIndexText && DeleteInKeptLeaf(key, prepared)) {
        return;
    }
    FKeptLeaf = 0;
    if (!DescendToFullKey(key, prepared, restart, result)) {
        return;
    }
    struct Release {
        TWDBIndexNavigator* n;
        ~Release() { n->ReleaseLevels(); }
    } release{this};
    if (result != 0) {
        missing();
        return;
    }
    // Kept for the next delete only if this one allocates and frees nothing (see below).
    const int32_t leaf = Level(FDepth).Page()->Number();
    const int32_t parent = FDepth > 0 ? Level(FDepth - 1).Page()->Number() : 0;
    const int64_t stamp = FManager->LayoutStamp();
    struct Keep {
        TWDBIndexNavigator* n;
        int32_t leaf;
        int32_t parent;
        int64_t stamp;
        ~Keep() {
            if (n->FManager->LayoutStamp() == stamp) {
                n->FKeptLeaf = leaf;
                n->FKeptParent = parent;
                n->FKeptLeafStamp = stamp;
            }
        }
    };
    std::optional<Keep> keep;
    if (index.Type() != kIndexText) {
        keep.emplace(Keep{this, leaf, parent, stamp});
    }
    Level(FDepth).Page()->DeleteEntry(Level(FDepth).Key());
    KeepLeafBounds(*Level(FDepth).Page());
    MendAfterDelete();
}

void TWDBIndexNavigator::DeleteKeys(int32_t count,
                                    const std::function<const TWDBKeyValues&(int32_t)>& keyAt) {
    SelectIndex();
    TWDBIndex& index = FManager->GetIndex();
    if (index.Type() == kIndexText || !index.IsPrimaryKey()) {
        for (int32_t i = 0; i < count; ++i) {
            DeleteKey(keyAt(i));
        }
        return;
    }
    // The leaves change by whole runs here: DeleteKey's kept leaf is not followed.
    FKeptLeaf = 0;
    std::vector<int32_t>& places = FDeletedPlaces;
    for (int32_t i = 0; i < count;) {
        SelectIndex();
        const TWDBKeyValues& first = keyAt(i);
        if (FManager->GetRootPage() == 0) {
            FManager->RaiseCorrupt(FormatText(texts::kIndexMissingKey, {index.Name()}));
        }
        bool restart = false;
        int result = 0;
        const TWDBPreparedIndexKey prepared(*FKey, first);
        if (!DescendToFullKey(first, prepared, restart, result)) {
            // As DeleteKey: the key is left to the caller, who synchronises.
            ++i;
            continue;
        }
        struct Release {
            TWDBIndexNavigator* n;
            ~Release() { n->ReleaseLevels(); }
        } release{this};
        if (result != 0) {
            FManager->RaiseCorrupt(FormatText(texts::kIndexMissingKey, {index.Name()}));
        }
        TWDBIndexLevel& level = Level(FDepth);
        TWDBIndexPage& page = *level.Page();
        places.clear();
        places.push_back(level.Key().KeyIndex());
        // The keys that follow in this leaf: mostly its next entry (a run of deleted keys),
        // otherwise found by a search of the leaf. A key past the leaf's last entry, or one
        // not after the last place (a key given twice), starts a descent of its own, which
        // finds it where it is or raises its absence once this leaf's entries are gone.
        for (++i; i < count; ++i) {
            const int32_t next = places.back() + 1;
            if (next >= page.EntryCount()) {
                break;
            }
            const TWDBKeyValues& key = keyAt(i);
            level.Key().SetKeyIndex(next);
            if (level.Key().Compare(key, 0, false) == 0) {
                places.push_back(next);
                continue;
            }
            if (page.SearchFullKey(level.Key(), key) != 0 ||
                level.Key().KeyIndex() <= places.back()) {
                break;
            }
            places.push_back(level.Key().KeyIndex());
        }
        page.DeleteEntries(places);
        // Where the first entry went, as DeleteEntry leaves the position: at 0 the leaf's
        // separator follows its new first entry.
        level.Key().SetKeyIndex(places.front());
        MendAfterDelete();
    }
    FKeptLeaf = 0;
}

void TWDBIndexNavigator::MendAfterDelete() {
    while (true) {
        TWDBIndexLevel& level = Level(FDepth);
        TWDBIndexPage& page = *level.Page();
        if (!page.UnderFull()) {
            break;
        }
        if (page.PageType() == kIndexPageRootLeaf) {
            if (page.EntryCount() == 0) {
                FManager->FreePage(page);
                FManager->SetRootPage(0);
                return;
            }
            break;
        }
        if (page.PageType() == kIndexPageRootBranch) {
            if (page.EntryCount() == 0) {
                FManager->FreePage(page);
                FManager->SetRootPage(0);
                return;
            }
            if (page.TotalDups() == 1) {
                level.Key().First();
                TWDBIndexPage* child = FManager->GetPage(level.Key().GetRowNumber());
                FManager->FreePage(page);
                if (child->IsLeaf()) {
                    child->SetPageType(kIndexPageRootLeaf);
                } else {
                    child->SetPageType(kIndexPageRootBranch);
                    FManager->AddInternalPages(-1);
                    FManager->AddInternalKeys(-child->TotalDups());
                }
                FManager->SetRootPage(child->Number());
                child->SetLink(0);
                child->SetPriorPage(0);
                FManager->ReleasePage(*child);
                return;
            }
            break;
        }
        if (page.EntryCount() == 0) {
            UnlinkAndFree(page);
            --FDepth;
            Level(FDepth).Page()->DeleteEntry(Level(FDepth).Key());
            continue;
        }
        if (page.IsLeaf() && page.PriorPage() != 0) {
            TWDBIndexPage* prior = FManager->GetPage(page.PriorPage());
            FNeighbourLevel->SetPage(prior);
            if (!page.FitsInto(*prior)) {
                FNeighbourLevel->SetPage(nullptr);
                FManager->ReleasePage(*prior);
                break;
            }
            TWDBIndexKey& last = FNeighbourLevel->Key();
            last.Last();
            TWDBIndexKey& first = level.Key();
            first.First();
            const bool skipFirst = !page.Unique() && last.Compare(first, 0, false) == 0;
            if (skipFirst) {
                last.IncDupCount(first.GetDupCount());
            }
            page.MergeInto(*prior, skipFirst);
            FNeighbourLevel->SetPage(nullptr);
            FManager->ReleasePage(*prior);
            UnlinkAndFree(page);
            --FDepth;
            Level(FDepth).Page()->DeleteEntry(Level(FDepth).Key());
            continue;
        }
        break;
    }
    Rebalance();
}

bool TWDBIndexNavigator::DeleteInKeptLeaf(const TWDBKeyValues& key,
                                          const TWDBPreparedIndexKey& prepared) {
    // With the file's layout stamp unchanged since the leaf was met, no page has been freed or
    // taken since: the page is still a leaf of this index, changed only in place. A full key
    // (key and KeyRowID) is in one entry of the index at most, so finding it in this page finds
    // the entry a descent would reach.
    if (FKeptLeaf == 0 || FKeptLeafStamp != FManager->LayoutStamp()) {
        return false;
    }
    if (FKeptEntrySize != 0 && prepared.Usable()) {
        // The leaf's first and last entries as they were: a key outside them (deletes in no
        // order), or the first entry of the unique layout (every key deleted in order), is
        // turned away without the page. The page's own entries are checked again below.
        const int first = prepared.Compare(FKeptFirst.data());
        if (first > 0 || (first == 0 && FKeptUnique && FKeptParent == 0) ||
            prepared.Compare(FKeptLast.data()) < 0) {
            return false;
        }
    }
    if (!FManager->IsCached(FKeptLeaf)) {
        return false;
    }
    ReleaseLevels();
    bool restart = false;
    TWDBIndexPage* page = FManager->GetPageEx(FKeptLeaf, restart);
    if (page == nullptr) {
        return false;
    }
    FDepth = 0;
    TWDBIndexLevel& level = Level(0);
    level.SetPage(page);
    struct Release {
        TWDBIndexNavigator* n;
        ~Release() { n->ReleaseLevels(); }
    } release{this};
    if (!page->IsLeaf() || page->Index() != &FManager->GetIndex() || page->EntryCount() == 0) {
        return false;
    }
    bool atFirst = false;
    if (prepared.Usable()) {
        // Keys outside the leaf's first and last entries (deletes in no order) are turned away
        // before a search, and so is the first entry of the unique layout (deletes of every key
        // in order).
        const uint8_t* entries = page->Data().Memory() + page->HeaderSize();
        const int first = prepared.Compare(entries);
        if (first > 0 || (first == 0 && (!page->Unique() || FKeptParent == 0)) ||
            prepared.Compare(entries + static_cast<ptrdiff_t>(page->EntryCount() - 1) *
                                           page->EntrySize()) < 0) {
            return false;
        }
        // The unique layout's first entry is the key itself (deletes in key order).
        atFirst = first == 0;
    }
    if (atFirst) {
        level.Key().SetKeyIndex(0);
    } else if (page->SearchFullKey(level.Key(), key, &prepared) != 0) {
        return false;
    }
    // The leaf's first entry: its parent's separator (the same key) follows the leaf's new
    // first entry, as Rebalance does. Taken only in the unique layout (a separator's delete and
    // insert then keep the parent's size), below a kept parent that still holds that separator
    // pointing to the leaf, and not at the parent's own first entry (that would go further up).
    const bool firstEntry = AtFirstEntry(level.Key());
    if (firstEntry && (!page->Unique() || FKeptParent == 0 || page->EntryCount() < 2 ||
                       page->PageType() != kIndexPageLeaf)) {
        return false;
    }
    // What DeleteKey does after the entry's delete, without the path: a leaf that becomes
    // under-full is merged into its prior leaf when it fits there (that needs the parent). The
    // test takes the most an entry's delete frees, so it errs towards the descent.
    if (page->TotalDups() - 1 < page->Capacity() / 2 && page->PageType() == kIndexPageLeaf &&
        page->PriorPage() != 0) {
        TWDBIndexPage* prior = FManager->GetPageEx(page->PriorPage(), restart);
        if (prior == nullptr) {
            return false;
        }
        const int32_t room = FManager->GetBufferSize() - prior->UsedSize();
        FManager->ReleasePage(*prior);
        if (room >= page->UsedSize() - page->EntrySize() - page->DupEntrySize()) {
            return false;
        }
    }
    TWDBIndexPage* parent = nullptr;
    if (firstEntry) {
        if (!FManager->IsCached(FKeptParent)) {
            return false;
        }
        parent = FManager->GetPageEx(FKeptParent, restart);
        if (parent == nullptr) {
            return false;
        }
        Level(1).SetPage(parent);  // released with the levels
        TWDBIndexKey& separator = Level(1).Key();
        if (parent->IsLeaf() || parent->Index() != &FManager->GetIndex() || !parent->Unique() ||
            parent->EntryCount() == 0) {
            return false;
        }
        // The separator stands where the last replacement left it while the parent has not
        // changed around it: the entry there is checked, else searched for.
        const int32_t kept = FKeptSeparator;
        const bool found = kept >= 1 && kept < parent->EntryCount() && prepared.Usable() &&
                           prepared.Compare(parent->Data().Memory() + parent->HeaderSize() +
                                            static_cast<ptrdiff_t>(kept) *
                                                parent->EntrySize()) == 0;
        if (found) {
            separator.SetKeyIndex(kept);
        } else if (parent->SearchFullKey(separator, key, &prepared) != 0) {
            return false;
        }
        if (separator.KeyIndex() < 1 || separator.GetRowNumber() != page->Number()) {
            return false;
        }
        FKeptSeparator = separator.KeyIndex();
    }
    page->DeleteEntry(level.Key());
    if (parent != nullptr) {
        // The leaf's keys lie between the separator and the next one: the new first key
        // takes the separator's place.
        FNeighbourLevel->SetPage(page);
        parent->ReplaceUniqueEntry(Level(1).Key(), FNeighbourLevel->Key(), page->Number());
        FNeighbourLevel->SetPage(nullptr);
    }
    KeepLeafBounds(*page);
    return true;
}

void TWDBIndexNavigator::KeepLeafBounds(const TWDBIndexPage& leaf) {
    const int32_t size = leaf.EntrySize();
    if (leaf.EntryCount() == 0 || size > static_cast<int32_t>(FKeptFirst.size())) {
        FKeptEntrySize = 0;
        return;
    }
    const uint8_t* entries = leaf.Data().Memory() + leaf.HeaderSize();
    std::memcpy(FKeptFirst.data(), entries, static_cast<size_t>(size));
    std::memcpy(FKeptLast.data(), entries + static_cast<ptrdiff_t>(leaf.EntryCount() - 1) * size,
                static_cast<size_t>(size));
    FKeptEntrySize = size;
    FKeptUnique = leaf.Unique();
}

void TWDBIndexNavigator::UnlinkAndFree(TWDBIndexPage& page) {
    if (page.IsLeaf()) {
        if (page.PriorPage() != 0) {
            TWDBIndexPage* prior = FManager->GetPage(page.PriorPage());
            prior->SetLink(page.Link());
            prior->SetModified(true);
            FManager->ReleasePage(*prior);
        }
        if (page.Link() != 0) {
            TWDBIndexPage* next = FManager->GetPage(page.Link());
            next->SetPriorPage(page.PriorPage());
            FManager->ReleasePage(*next);
        }
    }
    FManager->FreePage(page);
}

void TWDBIndexNavigator::Rebalance() {
    while (true) {
        TWDBIndexLevel& level = Level(FDepth);
        TWDBIndexPage& page = *level.Page();
        const bool firstChanged = AtFirstEntry(level.Key());
        if (page.Overflows()) {
            TWDBIndexPage* added =
                FManager->AllocatePage(page.IsLeaf() ? kIndexPageLeaf : kIndexPageBranch);
            if (page.IsLeaf()) {
                added->SetPriorPage(page.Number());
                added->SetLink(page.Link());
                page.SetLink(added->Number());
                page.SetModified(true);
                if (added->Link() != 0) {
                    TWDBIndexPage* next = FManager->GetPage(added->Link());
                    next->SetPriorPage(added->Number());
                    FManager->ReleasePage(*next);
                }
            }
            page.SplitInto(*added);
            FSplitLevel->SetPage(added);
            struct Release {
                TWDBIndexNavigator* n;
                TWDBIndexPage* p;
                ~Release() {
                    n->FSplitLevel->SetPage(nullptr);
                    n->FManager->ReleasePage(*p);
                }
            } release{this, added};
            if (page.IsRoot()) {
                SplitRoot(page, *added);
                return;
            }
            --FDepth;
            TWDBIndexLevel& parent = Level(FDepth);
            if (!firstChanged) {
                parent.Page()->InsertEntry(FSplitLevel->Key(), added->Number(), parent.Key());
            } else {
                parent.Page()->DeleteEntry(parent.Key());
                parent.Page()->InsertEntry(FSplitLevel->Key(), added->Number(), parent.Key());
                FNeighbourLevel->SetPage(&page);
                parent.Page()->InsertEntry(FNeighbourLevel->Key(), page.Number(), parent.Key());
                FNeighbourLevel->SetPage(nullptr);
            }
            continue;
        }
        if (page.IsRoot() || !firstChanged || page.EntryCount() == 0) {
            return;
        }
        --FDepth;
        TWDBIndexLevel& parent = Level(FDepth);
        parent.Page()->DeleteEntry(parent.Key());
        FNeighbourLevel->SetPage(&page);
        parent.Page()->InsertEntry(FNeighbourLevel->Key(), page.Number(), parent.Key());
        FNeighbourLevel->SetPage(nullptr);
    }
}

void TWDBIndexNavigator::SplitRoot(TWDBIndexPage& page, TWDBIndexPage& newPage) {
    if (page.PageType() == kIndexPageRootLeaf) {
        page.SetPageType(kIndexPageLeaf);
    } else {
        page.SetPageType(kIndexPageBranch);
        FManager->AddInternalPages(1);
        FManager->AddInternalKeys(page.TotalDups() + newPage.TotalDups());
    }
    TWDBIndexPage* root = FManager->AllocatePage(kIndexPageRootBranch);
    FManager->SetRootPage(root->Number());
    FNewRootLevel->SetPage(root);
    FNeighbourLevel->SetPage(&page);
    root->InsertEntry(FNeighbourLevel->Key(), page.Number(), FNewRootLevel->Key());
    FNeighbourLevel->SetPage(&newPage);
    root->InsertEntry(FNeighbourLevel->Key(), newPage.Number(), FNewRootLevel->Key());
    FNeighbourLevel->SetPage(nullptr);
    FNewRootLevel->SetPage(nullptr);
    FManager->ReleasePage(*root);
}

}  // namespace wrendb
