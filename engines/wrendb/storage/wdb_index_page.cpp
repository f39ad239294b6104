// Design notes of the index page.
//
// Invariants (duplicate layout; the unique layout is the case DupCount = 1 everywhere):
//  1. Entries are in ascending key order (TWDBKeyValues::Compare, descending columns negated)
//     and no two entries of a page have equal key columns.
//  2. Entry k owns DupStart[k+1] - DupStart[k] >= 1 duplicates, stored at DupStart[k]..; they
//     are in ascending KeyRowID order, so (key, KeyRowID) is strictly ascending page-wide.
//  3. UsedSize = HeaderSize + EntryCount x EntrySize + TotalDups x DupEntrySize, and the page
//     stream holds at least UsedSize bytes.
// Every change below moves bytes so that 1-3 hold again before it returns, then marks the page
// modified; counters of the manager follow each entry inserted or deleted (step 5 of insert).
//
// Reading: the counts of a header read from disk are checked against the page size before the
// bookkeeping is built, so a damaged page raises 601 instead of reading past its end.

#include "engines/wrendb/storage/wdb_index_page.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_index_texts.h"

namespace wrendb {

TWDBIndexPage::TWDBIndexPage(TWDBIndexManager& manager)
    : TWDBTableFileBuffer(manager), FIndexManager(&manager), FIndex(&manager.GetIndex()) {
    InitPage();
}

TWDBIndexPage::TWDBIndexPage(TWDBIndexManager& manager, uint8_t* bytes, int32_t size)
    : TWDBTableFileBuffer(manager, bytes, size), FIndexManager(&manager), FIndex(&manager.GetIndex()) {
    InitPage();
}

void TWDBIndexPage::InitPage() {
    FUnique = FIndex->IsPrimaryKey();
    FKeySize = FIndex->KeySize();
    SetLayout();
    RebuildDupStart();
}

void TWDBIndexPage::SetLayout() {
    FHeaderSize = IsLeaf() ? 11 : 7;
    FEntrySize = FKeySize + (FUnique ? 4 : 2);
    FDupEntrySize = FUnique ? 0 : kIndexDupEntrySize;
}

void TWDBIndexPage::UpdateUsedSize() {
    FUsedSize = FHeaderSize + FEntryCount * FEntrySize + FTotalDups * FDupEntrySize;
}

void TWDBIndexPage::RebuildDupStart() {
    if (FUnique) {
        FDupStart.clear();
        FTotalDups = FEntryCount;
        UpdateUsedSize();
        return;
    }
    FDupStart.assign(static_cast<size_t>(FEntryCount) + 1, 0);
    int32_t total = 0;
    const int32_t pageSize = Data().Size();
    for (int32_t k = 0; k < FEntryCount; ++k) {
        uint16_t count = 0;
        std::memcpy(&count, Data().Memory() + FHeaderSize + k * FEntrySize + FKeySize, 2);
        total += count;
        FDupStart[static_cast<size_t>(k) + 1] = total;
        if (count == 0 ||
            FHeaderSize + FEntryCount * FEntrySize + total * kIndexDupEntrySize > pageSize) {
            FIndexManager->RaiseCorrupt(
                FormatText(texts::kIndexInvalidKeyCount,
                           {u"index page", LargeIntToStr(Number()), LargeIntToStr(FEntryCount)}));
        }
    }
    FTotalDups = total;
    UpdateUsedSize();
}

void TWDBIndexPage::Reset() {
    TWDBTableFileBuffer::Reset();
    FIndex = &FIndexManager->GetIndex();
    FUnique = FIndex->IsPrimaryKey();
    FKeySize = FIndex->KeySize();
    FPageType = kIndexPageRootLeaf;
    FPriorPage = 0;
    FEntryCount = 0;
    FTotalDups = 0;
    SetLayout();
    RebuildDupStart();
}

void TWDBIndexPage::ReadHeader(TWDBMemoryStream& stream) {
    TWDBTableFileBuffer::ReadHeader(stream);
    FIndex = &FIndexManager->GetIndex();
    FUnique = FIndex->IsPrimaryKey();
    FKeySize = FIndex->KeySize();
    FPageType = stream.ReadByte();
    FPriorPage = 0;
    FEntryCount = 0;
    FTotalDups = 0;
    if (FPageType > kIndexPageRootLeaf) {
        FPageType = kIndexPageRootLeaf;
        SetLayout();
        RebuildDupStart();
        FIndexManager->RaiseCorrupt(
            FormatText(texts::kIndexInvalidKeyCount,
                       {u"index page", LargeIntToStr(Number()), LargeIntToStr(0)}));
    }
    SetLayout();
    if (IsLeaf()) {
        FPriorPage = stream.ReadInteger();
    }
    const int32_t count = stream.ReadWord();
    if (FHeaderSize + static_cast<int64_t>(count) * (FEntrySize + FDupEntrySize) >
        FIndexManager->GetBufferSize()) {
        RebuildDupStart();
        FIndexManager->RaiseCorrupt(
            FormatText(texts::kIndexInvalidKeyCount,
                       {u"index page", LargeIntToStr(Number()), LargeIntToStr(count)}));
    }
    FEntryCount = count;
    RebuildDupStart();
    SetModified(false);
}

void TWDBIndexPage::WriteHeader(TWDBMemoryStream& stream) {
    TWDBTableFileBuffer::WriteHeader(stream);
    stream.WriteByte(FPageType);
    if (IsLeaf()) {
        stream.WriteInteger(FPriorPage);
    }
    stream.WriteWord(static_cast<uint16_t>(FEntryCount));
    SetModified(false);
}

void TWDBIndexPage::AssignPage(const TWDBIndexPage& source) {
    EnsureStreamSize(source.Data().Size());
    // The bytes past UsedSize mean nothing (3): a copy for reading takes the used ones only.
    SetNumber(source.Number());
    SetLink(source.Link());
    SetModified(source.Modified());
    std::memcpy(
        Data().Memory(), source.Data().Memory(),
        static_cast<size_t>(std::min({source.FUsedSize, source.Data().Size(), Data().Size()})));
    FIndex = source.FIndex;
    FUnique = source.FUnique;
    FKeySize = source.FKeySize;
    FPageType = source.FPageType;
    FHeaderSize = source.FHeaderSize;
    FEntrySize = source.FEntrySize;
    FDupEntrySize = source.FDupEntrySize;
    FPriorPage = source.FPriorPage;
    FEntryCount = source.FEntryCount;
    FTotalDups = source.FTotalDups;
    FUsedSize = source.FUsedSize;
    FDupStart = source.FDupStart;
}

bool TWDBIndexPage::IsSamePage(const TWDBIndexPage& other) const {
    return IsSame(other) && FPageType == other.FPageType && FPriorPage == other.FPriorPage &&
           FEntryCount == other.FEntryCount && FTotalDups == other.FTotalDups;
}

void TWDBIndexPage::SetPageType(uint8_t type) {
    FPageType = type;
    SetLayout();
    UpdateUsedSize();
    SetModified(true);
}

void TWDBIndexPage::SetEntryCount(int32_t count) {
    FEntryCount = count;
    if (!FUnique && FDupStart.size() < static_cast<size_t>(count) + 1) {
        FDupStart.resize(static_cast<size_t>(count) + 1, FTotalDups);
    }
    SetModified(true);
}

void TWDBIndexPage::SetPriorPage(int32_t page) {
    if (FPriorPage != page) {
        FPriorPage = page;
        SetModified(true);
    }
}

void TWDBIndexPage::EnsureStreamSize(int32_t size) {
    // A cached page's stream already holds the most a change lets it pass the page size
    // (TWDBIndexManager::GetBufferStreamSize); only a page placed before a larger index was
    // added grows here.
    if (Data().Size() < size) {
        GrowData(size);
    }
}

int32_t TWDBIndexPage::Capacity() const noexcept {
    return (FIndexManager->GetBufferSize() - FHeaderSize) / (FEntrySize + FDupEntrySize);
}

bool TWDBIndexPage::Overflows() const noexcept {
    return FUsedSize > FIndexManager->GetBufferSize();
}

bool TWDBIndexPage::FitsInto(const TWDBIndexPage& target) const noexcept {
    return FIndexManager->GetBufferSize() - target.FUsedSize >= FUsedSize;
}

void TWDBIndexPage::CountKey(int32_t delta) {
    if (IsLeaf()) {
        FIndexManager->AddExternalKeys(delta);
    } else if (FPageType == kIndexPageBranch) {
        FIndexManager->AddInternalKeys(delta);
    }
}

void TWDBIndexPage::CheckNotEmpty() const {
    if (FEntryCount == 0) {
        FIndexManager->RaiseCorrupt(FormatText(texts::kBufferEmpty, {u"index page"}));
    }
}

// ---- Searches ----

void TWDBIndexPage::PrefetchForSearch() const noexcept {
    constexpr size_t kLine = 64;
    const auto* self = reinterpret_cast<const char*>(this);
    for (size_t offset = 0; offset < sizeof(TWDBIndexPage); offset += kLine) {
        __builtin_prefetch(self + offset);
    }
    const uint8_t* bytes = Data().Memory();
    __builtin_prefetch(bytes);
    if (!FUnique && !FDupStart.empty()) {
        __builtin_prefetch(FDupStart.data());
    }
    if (FEntryCount > 1) {
        // The middle entry, then the quarters: the first three probes of a binary search.
        const uint8_t* entries = bytes + FHeaderSize;
        const int32_t last = FEntryCount - 1;
        for (int32_t q = 1; q < 4; ++q) {
            __builtin_prefetch(entries + static_cast<ptrdiff_t>(last * q / 4) * FEntrySize);
        }
    }
}

// One step of a page's binary search: narrows [low, high] around mid by the compare's result;
// false when an exact search has found its key.
template <typename TMode>
static inline bool NarrowSearch(int result, TMode mode, int32_t mid, int32_t& low, int32_t& high) {
    if (result < 0 || (result == 0 && mode == TMode::After)) {
        low = mid + 1;
    } else if (result > 0 || mode == TMode::First) {
        high = mid - 1;
    } else {
        return false;
    }
    return true;
}

int TWDBIndexPage::Search(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t compareLength,
                          bool linear, bool ignoreCase, TSearchMode mode,
                          const TWDBPreparedIndexKey* given) {
    CheckNotEmpty();
    int result = 1;
    if (linear) {
        for (int32_t k = 0; k < FEntryCount; ++k) {
            pos.SetKeyIndex(k);
            result = pos.Compare(key, compareLength, ignoreCase);
            if (result > 0 || (result == 0 && mode != TSearchMode::After)) {
                return result;
            }
        }
        return result;
    }
    if (given == nullptr) {
        // Prepared here, for this search alone (a descent prepares once for all its pages).
        const TWDBPreparedIndexKey own(pos, key);
        return Search(pos, key, compareLength, linear, ignoreCase, mode, &own);
    }
    int32_t low = 0;
    int32_t high = FEntryCount - 1;
    // Integral and text keys are compared over the entries' bytes; pos then moves only at the end.
    const TWDBPreparedIndexKey& prepared = *given;
    const bool fromBytes = prepared.UsableFor(compareLength, ignoreCase);
    int64_t number = 0;
    bool descending = false;
    if (fromBytes && prepared.OneNumber(number, descending)) {
        return SearchNumber<int32_t>(pos, number, descending, mode);
    }
    if (fromBytes && prepared.OneLargeNumber(number, descending)) {
        return SearchNumber<int64_t>(pos, number, descending, mode);
    }
    const uint8_t* entries = Bytes() + FHeaderSize;
    int32_t mid = 0;
    while (low <= high) {
        mid = low + (high - low) / 2;
        if (fromBytes) {
            PrefetchNextProbes(entries, FEntrySize, low, mid, high);
            if (!FUnique && high - low < 32) {
                // The few entries left share one or two lines of DupStart, which the position
                // reads at the end (TWDBIndexKey::UpdateOffsets).
                __builtin_prefetch(FDupStart.data() + mid);
            }
            result = prepared.Compare(entries + static_cast<ptrdiff_t>(mid) * FEntrySize);
        } else {
            pos.SetKeyIndex(mid);
            result = pos.Compare(key, compareLength, ignoreCase);
        }
        if (!NarrowSearch(result, mode, mid, low, high)) {
            break;
        }
    }
    if (fromBytes) {
        pos.SetKeyIndex(mid);
    }
    return result;
}

// SearchNumber's probes with the mode, the column's order and the duplicates known when
// compiled (the loop then carries none of their tests): the same probes in the same order,
// so the same answer and last position. mid ends on the last entry compared.
template <typename TNumber, typename TMode, TMode kMode, bool kDescending, bool kDups>
static int NumberProbes(const uint8_t* entries, int32_t size, int32_t count, int64_t number,
                        const int32_t* dupStart, int32_t& mid) {
    // An entry against the key as TWDBPreparedIndexKey::Compare orders them: a NULL entry
    // (flag byte 0) first, then by number; a descending column the other way round.
    constexpr int kFlip = kDescending ? -1 : 1;
    int32_t low = 0;
    int32_t high = count - 1;
    int result = 1;
    while (low <= high) {
        mid = low + (high - low) / 2;
        PrefetchNextProbes(entries, size, low, mid, high);
        if constexpr (kDups) {
            if (high - low < 32) {
                __builtin_prefetch(dupStart + mid);
            }
        }
        const uint8_t* entry = entries + static_cast<ptrdiff_t>(mid) * size;
        TNumber stored = 0;
        std::memcpy(&stored, entry + 1, sizeof(TNumber));
        const int64_t value = stored;
        result = entry[0] == 0 ? -kFlip : ((value > number) - (value < number)) * kFlip;
        if (!NarrowSearch(result, kMode, mid, low, high)) {
            break;
        }
    }
    return result;
}

template <typename TNumber, typename TMode, TMode kMode>
static int NumberProbesIn(const uint8_t* entries, int32_t size, int32_t count, int64_t number,
                          bool descending, const int32_t* dupStart, int32_t& mid) {
    if (dupStart != nullptr) {
        return descending ? NumberProbes<TNumber, TMode, kMode, true, true>(
                                entries, size, count, number, dupStart, mid)
                          : NumberProbes<TNumber, TMode, kMode, false, true>(
                                entries, size, count, number, dupStart, mid);
    }
    return descending ? NumberProbes<TNumber, TMode, kMode, true, false>(entries, size, count,
                                                                         number, nullptr, mid)
                      : NumberProbes<TNumber, TMode, kMode, false, false>(entries, size, count,
                                                                          number, nullptr, mid);
}

template <typename TNumber>
int TWDBIndexPage::SearchNumber(TWDBIndexKey& pos, int64_t number, bool descending,
                                TSearchMode mode) {
    const uint8_t* entries = Bytes() + FHeaderSize;
    // A page with duplicates prefetches the positions' DupStart entries near the end.
    const int32_t* dupStart = !FUnique ? FDupStart.data() : nullptr;
    int32_t mid = 0;
    int result = 1;
    using M = TSearchMode;
    switch (mode) {
        case M::First:
            result = NumberProbesIn<TNumber, M, M::First>(entries, FEntrySize, FEntryCount,
                                                          number, descending, dupStart, mid);
            break;
        case M::Exact:
            result = NumberProbesIn<TNumber, M, M::Exact>(entries, FEntrySize, FEntryCount,
                                                          number, descending, dupStart, mid);
            break;
        case M::After:
            result = NumberProbesIn<TNumber, M, M::After>(entries, FEntrySize, FEntryCount,
                                                          number, descending, dupStart, mid);
            break;
    }
    pos.SetKeyIndex(mid);
    return result;
}

int TWDBIndexPage::SearchNear(TWDBIndexKey& pos, const TWDBPreparedIndexKey& prepared,
                              int32_t hint) {
    const uint8_t* entries = Bytes() + FHeaderSize;
    const int32_t size = FEntrySize;
    auto compare = [&](int32_t k) {
        return prepared.Compare(entries + static_cast<ptrdiff_t>(k) * size);
    };
    // Entry 0 lies before the key and the last entry not before it: the answer is in
    // [1, count - 1]. below stays on an entry before the key, above on one not before it.
    int32_t below = 0;
    int32_t above = FEntryCount - 1;
    bool aboveKnown = false;
    int aboveResult = 0;
    const int32_t start = std::clamp(hint, 1, above);
    int result = compare(start);
    if (result < 0) {
        below = start;
        for (int32_t step = 1; below + step < above; step *= 2) {
            result = compare(below + step);
            if (result >= 0) {
                above = below + step;
                aboveResult = result;
                aboveKnown = true;
                break;
            }
            below += step;
        }
    } else {
        above = start;
        aboveResult = result;
        aboveKnown = true;
        for (int32_t step = 1; above - step > below; step *= 2) {
            result = compare(above - step);
            if (result < 0) {
                below = above - step;
                break;
            }
            above -= step;
            aboveResult = result;
        }
    }
    while (above - below > 1) {
        const int32_t mid = below + (above - below) / 2;
        result = compare(mid);
        if (result < 0) {
            below = mid;
        } else {
            above = mid;
            aboveResult = result;
            aboveKnown = true;
        }
    }
    if (!aboveKnown) {
        aboveResult = compare(above);
    }
    pos.SetKeyIndex(above);
    return aboveResult;
}

int TWDBIndexPage::Adjust(TWDBIndexKey& pos, const TWDBKeyValues& key, int result,
                          bool afterOnEqual, bool priorOnEqual, int32_t compareLength,
                          bool ignoreCase) {
    if (result < 0 || (result == 0 && afterOnEqual)) {
        pos.LastDup();
        if (IsLeaf()) {
            if (pos.Next()) {
                return pos.Compare(key, compareLength, ignoreCase);
            }
            return -1;
        }
        return result;
    }
    if (!IsLeaf() && (result > 0 || (result == 0 && priorOnEqual))) {
        pos.Prior();
    }
    return result;
}

int TWDBIndexPage::SearchFirst(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t compareLength,
                               bool linear, bool ignoreCase, const TWDBPreparedIndexKey* prepared) {
    const int result =
        Search(pos, key, compareLength, linear, ignoreCase, TSearchMode::First, prepared);
    return Adjust(pos, key, result, false, true, compareLength, ignoreCase);
}

int TWDBIndexPage::SearchExact(TWDBIndexKey& pos, const TWDBKeyValues& key, bool ignoreCase,
                               const TWDBPreparedIndexKey* prepared) {
    const int result = Search(pos, key, 0, false, ignoreCase, TSearchMode::Exact, prepared);
    return Adjust(pos, key, result, false, false, 0, ignoreCase);
}

int TWDBIndexPage::SearchAfter(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t compareLength,
                               bool linear, bool ignoreCase) {
    const int result =
        Search(pos, key, compareLength, linear, ignoreCase, TSearchMode::After, nullptr);
    // The step past the last equal entry compares without compare length.
    return Adjust(pos, key, result, true, false, 0, ignoreCase);
}

int TWDBIndexPage::SearchAfterExact(TWDBIndexKey& pos, const TWDBKeyValues& key, bool ignoreCase) {
    const int result = Search(pos, key, 0, false, ignoreCase, TSearchMode::Exact, nullptr);
    return Adjust(pos, key, result, true, false, 0, ignoreCase);
}

int TWDBIndexPage::SearchRangeStart(TWDBIndexKey& pos, const TWDBKeyValues& key) {
    const int result = Search(pos, key, 0, false, false, TSearchMode::First, nullptr);
    return Adjust(pos, key, result, false, true, 0, false);
}

int TWDBIndexPage::SearchRangeEnd(TWDBIndexKey& pos, const TWDBKeyValues& key) {
    const int result = Search(pos, key, 0, false, false, TSearchMode::After, nullptr);
    if (result <= 0) {
        pos.LastDup();
    } else {
        pos.Prior();
    }
    return result;
}

int TWDBIndexPage::SearchFullKey(TWDBIndexKey& pos, const TWDBKeyValues& key,
                                 const TWDBPreparedIndexKey* prepared) {
    int result = Search(pos, key, 0, false, false, TSearchMode::Exact, prepared);
    if (result != 0) {
        return Adjust(pos, key, result, false, false, 0, false);
    }
    result = pos.FindDupForSearch(key.GetKeyRowID());
    if (result < 0 && IsLeaf()) {
        // The next position holds the next greater (key, KeyRowID).
        return pos.Next() ? 1 : -1;
    }
    if (result > 0 && !IsLeaf()) {
        pos.Prior();
    }
    return result;
}

// ---- Changes ----

int TWDBIndexPage::LocateForInsert(TWDBIndexKey& pos, const TWDBKeyValues& key,
                                   const TWDBPreparedIndexKey* given) {
    if (FEntryCount == 0) {
        pos.SetKeyIndex(0);
        return 1;
    }
    // The search stops on an equal key, else on the last entry compared.
    const int result = Search(pos, key, 0, false, false, TSearchMode::Exact, given);
    if (result == 0) {
        pos.FindDupForInsert(key.GetKeyRowID());
    } else if (result < 0) {
        pos.SetKeyIndex(pos.KeyIndex() + 1);
    }
    return result;
}

void TWDBIndexPage::InsertEntry(const TWDBKeyValues& key, int32_t rowNumber, TWDBIndexKey& pos,
                                const TWDBPreparedIndexKey* prepared) {
    InsertLocated(LocateForInsert(pos, key, prepared), key, rowNumber, pos);
}

void TWDBIndexPage::InsertLocated(int located, const TWDBKeyValues& key, int32_t rowNumber,
                                  TWDBIndexKey& pos) {
    const int32_t k = pos.KeyIndex();
    if (located == 0) {
        if (FUnique) {
            FIndexManager->RaiseCorrupt(FormatText(texts::kIndexDuplicateKeys, {FIndex->Name()}));
        }
        const int32_t d = pos.DupIndex();
        if (d < pos.GetDupCount()) {
            pos.SetDupIndex(d);
            if (pos.GetKeyRowID() == key.GetKeyRowID()) {
                if (FIndex->Type() == kIndexText) {
                    return;
                }
                FIndexManager->RaiseCorrupt(
                    FormatText(texts::kIndexDuplicateKeys, {FIndex->Name()}));
            }
        }
        const int32_t at = DupAreaStart() + (FDupStart[static_cast<size_t>(k)] + d) * 8;
        EnsureStreamSize(FUsedSize + 8);
        std::memmove(Bytes() + at + 8, Bytes() + at, static_cast<size_t>(FUsedSize - at));
        for (size_t j = static_cast<size_t>(k) + 1; j < FDupStart.size(); ++j) {
            ++FDupStart[j];
        }
        ++FTotalDups;
        UpdateUsedSize();
        pos.SetDupIndex(d);
        pos.SetKeyRowID(key.GetKeyRowID());
        pos.SetRowNumber(rowNumber);
        pos.IncDupCount(1);
    } else if (FUnique) {
        const int32_t at = FHeaderSize + k * FEntrySize;
        EnsureStreamSize(FUsedSize + FEntrySize);
        std::memmove(Bytes() + at + FEntrySize, Bytes() + at, static_cast<size_t>(FUsedSize - at));
        ++FEntryCount;
        ++FTotalDups;
        UpdateUsedSize();
        pos.SetKeyIndex(k);
        pos.Assign(key);
        pos.SetRowNumber(rowNumber);
    } else {
        const int32_t dupArea = DupAreaStart();
        const int32_t d = FDupStart[static_cast<size_t>(k)];
        const int32_t dupAt = dupArea + d * 8;
        const int32_t entryAt = FHeaderSize + k * FEntrySize;
        EnsureStreamSize(FUsedSize + FEntrySize + 8);
        uint8_t* b = Bytes();
        std::memmove(b + dupAt + FEntrySize + 8, b + dupAt, static_cast<size_t>(FUsedSize - dupAt));
        std::memmove(b + dupArea + FEntrySize, b + dupArea, static_cast<size_t>(d * 8));
        std::memmove(b + entryAt + FEntrySize, b + entryAt, static_cast<size_t>(dupArea - entryAt));
        FDupStart.insert(FDupStart.begin() + k + 1, d);
        for (size_t j = static_cast<size_t>(k) + 1; j < FDupStart.size(); ++j) {
            ++FDupStart[j];
        }
        ++FEntryCount;
        ++FTotalDups;
        UpdateUsedSize();
        pos.SetKeyIndex(k);
        pos.SetDupCount(1);
        pos.Assign(key);
        pos.SetRowNumber(rowNumber);
    }
    CountKey(1);
    SetModified(true);
}

void TWDBIndexPage::AppendEntries(std::span<const uint8_t> keyColumns,
                                  std::span<const uint16_t> dupCounts,
                                  std::span<const TWDBIndexDup> dups) {
    const auto count = static_cast<int32_t>(dupCounts.size());
    if (count == 0) {
        return;
    }
    const auto added = static_cast<int32_t>(dups.size());
    const int32_t entries = FEntryCount + count;
    const int32_t finalUsed =
        FHeaderSize + entries * FEntrySize + (FTotalDups + added) * FDupEntrySize;
    EnsureStreamSize(finalUsed);
    uint8_t* b = Bytes();
    // The key columns go as they are: an insert's Assign writes every byte of a whole key,
    // NULL flags included, whatever its slot held.
    const auto keySize = static_cast<size_t>(FKeySize);
    const uint8_t* key = keyColumns.data();
    // Entry slots from the end of the entries area; with duplicates, their area first moves up.
    const int32_t dupArea = DupAreaStart();
    if (!FUnique) {
        std::memmove(b + dupArea + count * FEntrySize, b + dupArea,
                     static_cast<size_t>(FTotalDups) * kIndexDupEntrySize);
        FDupStart.resize(static_cast<size_t>(FEntryCount) + 1);
    }
    int32_t dupsBefore = FTotalDups;
    uint8_t* at = b + dupArea;
    for (int32_t k = 0; k < count; ++k, key += keySize, at += FEntrySize) {
        std::memcpy(at, key, keySize);
        const uint16_t dupCount = dupCounts[static_cast<size_t>(k)];
        if (FUnique) {
            std::memcpy(at + keySize, &dups[static_cast<size_t>(k)].RowNumber, 4);
        } else {
            std::memcpy(at + keySize, &dupCount, 2);
            dupsBefore += dupCount;
            FDupStart.push_back(dupsBefore);
        }
    }
    if (!FUnique) {
        uint8_t* dup = b + FHeaderSize + entries * FEntrySize + FTotalDups * kIndexDupEntrySize;
        for (const TWDBIndexDup& entry : dups) {
            std::memcpy(dup, &entry.KeyRowID, 4);
            std::memcpy(dup + 4, &entry.RowNumber, 4);
            dup += kIndexDupEntrySize;
        }
    }
    FEntryCount = entries;
    FTotalDups += added;
    UpdateUsedSize();
    CountKey(added);
    SetModified(true);
}

void TWDBIndexPage::DeleteEntry(TWDBIndexKey& pos) {
    const int32_t k = pos.KeyIndex();
    uint8_t* b = Bytes();
    if (FUnique) {
        const int32_t at = FHeaderSize + k * FEntrySize;
        std::memmove(b + at, b + at + FEntrySize, static_cast<size_t>(FUsedSize - at - FEntrySize));
        --FEntryCount;
    } else {
        const int32_t dupArea = DupAreaStart();
        const int32_t dupAt = dupArea + (FDupStart[static_cast<size_t>(k)] + pos.DupIndex()) * 8;
        if (pos.GetDupCount() == 1) {
            const int32_t entryAt = FHeaderSize + k * FEntrySize;
            std::memmove(b + entryAt, b + entryAt + FEntrySize,
                         static_cast<size_t>(dupAt - entryAt - FEntrySize));
            std::memmove(b + dupAt - FEntrySize, b + dupAt + 8,
                         static_cast<size_t>(FUsedSize - dupAt - 8));
            FDupStart.erase(FDupStart.begin() + k + 1);
            --FEntryCount;
        } else {
            std::memmove(b + dupAt, b + dupAt + 8, static_cast<size_t>(FUsedSize - dupAt - 8));
            pos.DecDupCount(1);
        }
        for (size_t j = static_cast<size_t>(k) + 1; j < FDupStart.size(); ++j) {
            --FDupStart[j];
        }
    }
    --FTotalDups;
    UpdateUsedSize();
    CountKey(-1);
    SetModified(true);
}

void TWDBIndexPage::DeleteEntries(std::span<const int32_t> positions) {
    assert(FUnique);
    const auto count = static_cast<int32_t>(positions.size());
    if (count == 0) {
        return;
    }
    uint8_t* b = Bytes();
    // Each run of kept entries between two deleted ones moves down once.
    int32_t to = FHeaderSize + positions[0] * FEntrySize;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t from = FHeaderSize + (positions[static_cast<size_t>(i)] + 1) * FEntrySize;
        const int32_t end =
            FHeaderSize +
            (i + 1 < count ? positions[static_cast<size_t>(i) + 1] : FEntryCount) * FEntrySize;
        if (end > from) {
            std::memmove(b + to, b + from, static_cast<size_t>(end - from));
            to += end - from;
        }
    }
    FEntryCount -= count;
    FTotalDups -= count;
    UpdateUsedSize();
    CountKey(-count);
    SetModified(true);
}

void TWDBIndexPage::ReplaceUniqueEntry(TWDBIndexKey& pos, const TWDBKeyValues& key,
                                       int32_t rowNumber) {
    assert(FUnique);
    const int32_t k = pos.KeyIndex();
    // The delete's shift leaves the next entry's bytes in the slot and the insert's shift puts
    // them back after it, so the new key is written over a copy of the next entry (over the
    // entry itself when it is the last): values keep flag bytes they find.
    if (k + 1 < FEntryCount) {
        uint8_t* at = Bytes() + FHeaderSize + k * FEntrySize;
        std::memcpy(at, at + FEntrySize, static_cast<size_t>(FEntrySize));
    }
    pos.SetKeyIndex(k);
    pos.Assign(key);
    pos.SetRowNumber(rowNumber);
    SetModified(true);
}

void TWDBIndexPage::FindDupOrdinal(int32_t n, int32_t& entry, int32_t& offset) const {
    if (FUnique) {
        entry = n;
        offset = 0;
        return;
    }
    // The last k with DupStart[k] <= n.
    const auto it = std::upper_bound(FDupStart.begin(), FDupStart.begin() + FEntryCount, n);
    entry = static_cast<int32_t>(it - FDupStart.begin()) - 1;
    offset = n - FDupStart[static_cast<size_t>(entry)];
}

int32_t TWDBIndexPage::SequenceInPage(const TWDBIndexKey& pos) const {
    return FUnique ? pos.KeyIndex()
                   : FDupStart[static_cast<size_t>(pos.KeyIndex())] + pos.DupIndex();
}

void TWDBIndexPage::SplitInto(TWDBIndexPage& newPage) {
    const int32_t pageSize = FIndexManager->GetBufferSize();
    newPage.EnsureStreamSize(std::max(FUsedSize, pageSize));
    uint8_t* from = Bytes();
    uint8_t* to = newPage.Bytes();
    if (FUnique) {
        const int32_t keep = FEntryCount - FEntryCount / 2;
        const int32_t moved = FEntryCount - keep;
        std::memcpy(to + newPage.FHeaderSize, from + FHeaderSize + keep * FEntrySize,
                    static_cast<size_t>(moved * FEntrySize));
        newPage.FEntryCount = moved;
        FEntryCount = keep;
    } else {
        // Balance by duplicates: keep B, moving entry E's duplicates from offset O on.
        int32_t keep = FTotalDups - FTotalDups / 2;
        int32_t e = 0;
        int32_t o = 0;
        for (int32_t guard = 0; guard <= FTotalDups; ++guard) {
            FindDupOrdinal(keep, e, o);
            const int32_t newUsed =
                FHeaderSize + (FEntryCount - e) * FEntrySize + (FTotalDups - keep) * 8;
            const int32_t oldUsed = FHeaderSize + (e + (o > 0 ? 1 : 0)) * FEntrySize + keep * 8;
            if (newUsed > pageSize && keep + 1 < FTotalDups) {
                ++keep;
            } else if (oldUsed > pageSize && keep > 1) {
                --keep;
            } else {
                break;
            }
        }
        const int32_t dupArea = DupAreaStart();
        const int32_t movedEntries = FEntryCount - e;
        const int32_t keptEntries = e + (o > 0 ? 1 : 0);
        std::memcpy(to + newPage.FHeaderSize, from + FHeaderSize + e * FEntrySize,
                    static_cast<size_t>(movedEntries * FEntrySize));
        std::memcpy(to + newPage.FHeaderSize + movedEntries * FEntrySize, from + dupArea + keep * 8,
                    static_cast<size_t>((FTotalDups - keep) * 8));
        const int32_t countE =
            FDupStart[static_cast<size_t>(e) + 1] - FDupStart[static_cast<size_t>(e)];
        const auto first = static_cast<uint16_t>(countE - o);
        std::memcpy(to + newPage.FHeaderSize + FKeySize, &first, 2);
        if (o > 0) {
            const auto kept = static_cast<uint16_t>(o);
            std::memcpy(from + FHeaderSize + e * FEntrySize + FKeySize, &kept, 2);
        }
        std::memmove(from + FHeaderSize + keptEntries * FEntrySize, from + dupArea,
                     static_cast<size_t>(keep * 8));
        newPage.FEntryCount = movedEntries;
        FEntryCount = keptEntries;
    }
    RebuildDupStart();
    newPage.RebuildDupStart();
    SetModified(true);
    newPage.SetModified(true);
}

void TWDBIndexPage::MergeInto(TWDBIndexPage& target, bool skipFirst) {
    const int32_t first = skipFirst ? 1 : 0;
    const int32_t entries = FEntryCount - first;
    target.EnsureStreamSize(target.FUsedSize + FUsedSize);
    uint8_t* t = target.Bytes();
    const int32_t targetDupArea = target.DupAreaStart();
    const int32_t targetDups = target.FTotalDups * target.FDupEntrySize;
    // Make room for the entries, then append them and this page's duplicates.
    std::memmove(t + targetDupArea + entries * FEntrySize, t + targetDupArea,
                 static_cast<size_t>(targetDups));
    std::memcpy(t + targetDupArea, Bytes() + FHeaderSize + first * FEntrySize,
                static_cast<size_t>(entries * FEntrySize));
    std::memcpy(t + targetDupArea + entries * FEntrySize + targetDups, Bytes() + DupAreaStart(),
                static_cast<size_t>(FTotalDups * FDupEntrySize));
    target.FEntryCount += entries;
    if (target.FUnique) {
        target.FTotalDups = target.FEntryCount;
    }
    target.RebuildDupStart();
    FEntryCount = 0;
    RebuildDupStart();
    SetModified(true);
    target.SetModified(true);
}

int32_t TWDBIndexPage::CountConsecutiveRows(const TWDBIndexKey& scan, int32_t direction,
                                            int32_t limit) const {
    if (EntryCount() == 0) {
        return 1;
    }
    // The page's positions in key order are one array of row numbers at a fixed stride: the
    // entries' own in the unique layout, the duplicate area's pairs (DupStart is the sum of the
    // duplicates before an entry, so the area is in key order) in the duplicate layout. Read in
    // place, as Next and Prior would meet them, without moving a key.
    int32_t position = 0;
    int32_t positions = 0;
    int32_t stride = 0;
    const uint8_t* first = Data().Memory();
    if (FUnique) {
        position = scan.KeyIndex();
        positions = EntryCount();
        stride = EntrySize();
        first += HeaderSize() + scan.ColumnsSize();
    } else {
        position = DupStart(scan.KeyIndex()) + scan.DupIndex();
        positions = FTotalDups;
        stride = kIndexDupEntrySize;
        first += HeaderSize() + EntryCount() * EntrySize() + 4;
    }
    const auto rowAt = [&](int32_t at) {
        int32_t number = 0;
        std::memcpy(&number, first + static_cast<ptrdiff_t>(at) * stride, 4);
        return number;
    };
    const int32_t step = direction == 1 ? 1 : -1;
    int32_t expected = rowAt(position);
    int32_t count = 1;
    for (int32_t at = position + step; count < limit && at >= 0 && at < positions; at += step) {
        expected += step;
        if (rowAt(at) != expected) {
            break;
        }
        ++count;
    }
    return count;
}

}  // namespace wrendb
