#include "engines/wrendb/storage/wdb_local_filters.h"

// Design notes.
//
// Invariants of a filter list:
// 1. Kinds never decrease along the list (ranges, expressions, derived ranges, sequences).
// 2. Within a kind, a filter added by level stands behind every filter of a higher or equal
//    optimisation level that was there before it, and ahead of every lower one.
// 3. A fully optimised filter's bitmap depends on the table alone; any other filter's bitmap
//    is the set of rows that pass it AND every active filter ahead of it. A change to one
//    filter is therefore carried to the later filters that are not fully optimised
//    (ReevaluateFollowing), and a filter is never left active with a bitmap that was not
//    evaluated to its end: a failed evaluation deactivates it (Activate).
//
// Chained evaluation (EvaluateFilter): Size := rowCount; unless fully optimised the bitmap
// starts as the intersection of the active filters ahead of it (Mode restrict), else Mode all.

#include <algorithm>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb {

// ---- TWDBLocalFilter ----

TWDBLocalFilter::TWDBLocalFilter(TWDBFilterHost& host, int32_t kind, int32_t optimizeLevel)
    : FHost(&host), FKind(kind), FOptimizeLevel(optimizeLevel) {}

TWDBLocalFilter::~TWDBLocalFilter() = default;

void TWDBLocalFilter::SetActive(bool value) {
    if (value == FActive) {
        return;
    }
    FActive = value;
    if (!value) {
        FBitmap.Clear();
    }
}

void TWDBLocalFilter::RaiseSize(int32_t rowNumber) {
    if (FBitmap.Size() < rowNumber) {
        FBitmap.SetSize(rowNumber);
    }
}

bool TWDBLocalFilter::UpdateRow(int32_t rowNumber, const TWDBRowValues& row) {
    RaiseSize(rowNumber);
    const bool match = RowMatches(row);
    if (match) {
        FBitmap.SetBit(rowNumber);
    } else {
        FBitmap.ClearBit(rowNumber, true);
    }
    return match;
}

void TWDBLocalFilter::AddRow(int32_t rowNumber, const TWDBRowValues& /*row*/) {
    RaiseSize(rowNumber);
    FBitmap.SetBit(rowNumber);
}

void TWDBLocalFilter::RemoveRow(int32_t rowNumber) {
    RaiseSize(rowNumber);
    FBitmap.ClearBit(rowNumber, true);
}

void AssignKey(TWDBContainedIndexKeyValues& target, const TWDBKeyValues& source) {
    target.SetCount(source.Count());
    for (int32_t i = 0; i < target.Count(); ++i) {
        target.Item(i)->Assign(*source.Item(i));
    }
    target.SetKeyRowID(source.GetKeyRowID());
}

// ---- TWDBRangeFilter ----

TWDBRangeFilter::TWDBRangeFilter(TWDBFilterHost& host, int32_t kind, int32_t optimizeLevel)
    : TWDBLocalFilter(host, kind, optimizeLevel) {}

TWDBRangeFilter::~TWDBRangeFilter() {
    Unprepare();
}

void TWDBRangeFilter::SetActive(bool value) {
    TWDBLocalFilter::SetActive(value);
    if (!value) {
        FHasRange = false;
    }
}

void TWDBRangeFilter::Prepare(int32_t indexPosition) {
    if (FPrepared) {
        return;
    }
    TWDBIndex& index = Host().FilterIndex(indexPosition);
    const int32_t charSet = Host().FilterCharacterSet();
    FLowKey = std::make_unique<TWDBContainedIndexKeyValues>(charSet, index);
    FHighKey = std::make_unique<TWDBContainedIndexKeyValues>(charSet, index);
    FIndexPosition = indexPosition;
    FPrepared = true;
}

void TWDBRangeFilter::Unprepare() {
    FLowKey.reset();
    FHighKey.reset();
    FPrepared = false;
}

void TWDBRangeFilter::Merge(const TWDBLocalFilter& other) {
    const auto* range = dynamic_cast<const TWDBRangeFilter*>(&other);
    if (range == nullptr) {
        return;
    }
    const bool hadRange = FHasRange;
    if (!MergeSpan(*range)) {
        return;
    }
    if (hadRange) {
        Bitmap().Intersect(range->Bitmap());
    } else {
        Bitmap().Assign(range->Bitmap());
    }
}

bool TWDBRangeFilter::MergeSpan(const TWDBRangeFilter& other) {
    if (!other.Active() || !other.Prepared()) {
        return false;
    }
    Prepare(other.IndexPosition());
    if (FHasRange) {
        if (FLowKey->Compare(*other.LowKey(), 0, false) > 0) {
            AssignKey(*FLowKey, *other.LowKey());
        }
        if (FHighKey->Compare(*other.HighKey(), 0, false) < 0) {
            AssignKey(*FHighKey, *other.HighKey());
        }
    } else {
        AssignKey(*FLowKey, *other.LowKey());
        AssignKey(*FHighKey, *other.HighKey());
        FHasRange = true;
    }
    return true;
}

void TWDBRangeFilter::TakeSpan(const TWDBSparseBitmap& rows, int32_t indexPosition) {
    Prepare(indexPosition);
    Host().FindKeyBounds(FIndexPosition, rows, *FLowKey, *FHighKey);
    FHasRange = true;
}

void TWDBRangeFilter::Evaluate(int32_t /*mode*/, int32_t indexPosition) {
    Prepare(indexPosition);
    Host().SelectKeyRange(FIndexPosition, *FLowKey, *FHighKey, Bitmap());
}

bool TWDBRangeFilter::RowMatches(const TWDBRowValues& row) {
    if (!Active()) {
        return true;
    }
    return Host().RowInRange(*this, row);
}

void TWDBRangeFilter::AddRow(int32_t rowNumber, const TWDBRowValues& row) {
    TWDBLocalFilter::AddRow(rowNumber, row);
    if (!RowMatches(row)) {
        Bitmap().ClearBit(rowNumber, true);
    }
}

void TWDBExprRangeFilter::Evaluate(int32_t /*mode*/, int32_t indexPosition) {
    EvaluateSpan(Bitmap(), indexPosition);
}

void TWDBExprRangeFilter::EvaluateSpan(const TWDBSparseBitmap& rows, int32_t indexPosition) {
    Prepare(indexPosition);
    SetHasRange(Host().FindKeyBounds(IndexPosition(), rows, *LowKey(), *HighKey()));
}

void TWDBSeqRangeFilter::Evaluate(int32_t /*mode*/, int32_t indexPosition) {
    Prepare(indexPosition);
    SetHasRange(Host().SelectSequenceRange(IndexPosition(), FFromSequence, FToSequence, Bitmap(),
                                           *LowKey(), *HighKey()));
}

// ---- TWDBLocalFilters ----

TWDBLocalFilter& TWDBLocalFilters::Add(std::unique_ptr<TWDBLocalFilter> filter, bool byLevel) {
    FLastHandle = FLastHandle == INT32_MAX ? 1 : FLastHandle + 1;
    filter->SetHandle(FLastHandle);
    // After the last filter whose kind is not greater (invariant 1).
    auto at = FItems.end();
    while (at != FItems.begin() && (*(at - 1))->Kind() > filter->Kind()) {
        --at;
    }
    if (byLevel) {
        while (at != FItems.begin() && (*(at - 1))->Kind() == filter->Kind() &&
               (*(at - 1))->OptimizeLevel() < filter->OptimizeLevel()) {
            --at;
        }
    }
    const auto index = at - FItems.begin();
    TWDBLocalFilter& added = *filter;
    FItems.insert(at, std::move(filter));
    RefreshPositions(static_cast<int32_t>(index));
    return added;
}

void TWDBLocalFilters::Remove(TWDBLocalFilter& filter) {
    auto it = std::find_if(FItems.begin(), FItems.end(),
                           [&](const auto& item) { return item.get() == &filter; });
    if (it == FItems.end()) {
        return;
    }
    const auto index = it - FItems.begin();
    FItems.erase(it);
    RefreshPositions(static_cast<int32_t>(index));
}

void TWDBLocalFilters::Clear() {
    FItems.clear();
}

void TWDBLocalFilters::RefreshPositions(int32_t from) {
    for (int32_t i = from; i < Count(); ++i) {
        FItems[static_cast<size_t>(i)]->SetPosition(i);
    }
}

TWDBLocalFilter& TWDBLocalFilters::FindByHandle(int32_t handle) {
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBLocalFilter& filter = Item(i);
        if (filter.Handle() != handle) {
            continue;
        }
        filter.SetReevaluateFollowing(false);
        filter.SetPosition(i);
        for (int32_t j = i; j < Count(); ++j) {
            const TWDBLocalFilter& later = Item(j);
            if (later.Active() && later.OptimizeLevel() < kFilterFullyOptimized) {
                filter.SetReevaluateFollowing(true);
                break;
            }
        }
        return filter;
    }
    FHost->RaiseFilterError(u"Filter not found");
    // A host that returned from its raise still must not hand out a filter.
    RaiseWDBError(kErrorFilter, texts::kFilter, {u"Filter not found"});
}

bool TWDBLocalFilters::AnyActive() const {
    return std::any_of(FItems.begin(), FItems.end(), [](const auto& f) { return f->Active(); });
}

bool TWDBLocalFilters::RowPasses(const TWDBRowValues& row) const {
    return std::all_of(FItems.begin(), FItems.end(),
                       [&](const auto& f) { return !f->Active() || f->RowMatches(row); });
}

void TWDBLocalFilters::UpdateRow(int32_t rowNumber, const TWDBRowValues& row) {
    for (const auto& f : FItems) {
        if (f->Active()) {
            f->UpdateRow(rowNumber, row);
        }
    }
}

void TWDBLocalFilters::RemoveRow(int32_t rowNumber) {
    for (const auto& f : FItems) {
        if (f->Active()) {
            f->RemoveRow(rowNumber);
        }
    }
}

void TWDBLocalFilters::EvaluateFilter(TWDBLocalFilter& filter, int32_t rowCount,
                                      int32_t indexPosition) {
    if (!filter.Active()) {
        return;
    }
    if (rowCount <= 0) {
        // An empty table: nothing to evaluate, and no row of an earlier evaluation may stay.
        filter.Bitmap().Clear();
        filter.Bitmap().SetSize(0);
        return;
    }
    filter.Bitmap().SetSize(rowCount);
    int32_t mode = kFilterModeAll;
    if (filter.OptimizeLevel() != kFilterFullyOptimized) {
        for (const auto& ahead : FItems) {
            if (ahead.get() == &filter) {
                break;
            }
            if (!ahead->Active()) {
                continue;
            }
            if (mode == kFilterModeAll) {
                filter.Bitmap().Assign(ahead->Bitmap());
                filter.Bitmap().SetSize(rowCount);
                mode = kFilterModeRestrict;
            } else {
                filter.Bitmap().Intersect(ahead->Bitmap());
            }
        }
    }
    filter.Evaluate(mode, indexPosition);
}

void TWDBLocalFilters::EvaluateFrom(int32_t position, int32_t rowCount, int32_t indexPosition) {
    for (int32_t i = std::max(position, 0); i < Count(); ++i) {
        EvaluateFilter(Item(i), rowCount, indexPosition);
    }
}

void TWDBLocalFilters::Activate(TWDBLocalFilter& filter, int32_t rowCount, int32_t indexPosition) {
    filter.SetActive(true);
    try {
        if (filter.ReevaluateFollowing()) {
            EvaluateFrom(filter.Position(), rowCount, indexPosition);
        } else {
            EvaluateFilter(filter, rowCount, indexPosition);
        }
    } catch (...) {
        Deactivate(filter, rowCount, indexPosition);
        throw;
    }
}

void TWDBLocalFilters::Deactivate(TWDBLocalFilter& filter, int32_t rowCount,
                                  int32_t indexPosition) {
    filter.SetActive(false);
    if (filter.ReevaluateFollowing()) {
        EvaluateFrom(filter.Position() + 1, rowCount, indexPosition);
    }
}

void TWDBLocalFilters::Combine(TWDBSparseBitmap& cursorBitmap, TWDBRangeFilter& combinedRange,
                               bool& started, bool& mergedRange, bool& hasOtherKinds) const {
    std::vector<const TWDBSparseBitmap*>& sets = FCombined;
    sets.clear();
    for (const auto& f : FItems) {
        if (!f->Active()) {
            continue;
        }
        if (f->Kind() == kFilterKindRange || f->Kind() == kFilterKindExprRange) {
            combinedRange.Merge(*f);
            mergedRange = mergedRange || combinedRange.HasRange();
            continue;
        }
        hasOtherKinds = true;
        sets.push_back(&f->Bitmap());
    }
    if (sets.empty()) {
        return;
    }
    if (!started) {
        // Start from the smallest set: a join applies a one-row condition for every outer row
        // beside conditions holding much of the table, and copying one of those each time
        // would cost in proportion to the table instead of to the matches.
        // Counting with a growing cap finds a set within a factor of the smallest in the
        // time of the smallest.
        size_t smallest = 0;
        for (int64_t cap = 16; sets.size() > 1; cap *= 16) {
            int64_t fewest = cap + 1;
            for (size_t i = 0; i < sets.size() && fewest > 0; ++i) {
                const int64_t count = sets[i]->CountUpTo(std::min(cap, fewest - 1));
                if (count < fewest) {
                    smallest = i;
                    fewest = count;
                }
            }
            if (fewest <= cap || cap > TWDBSparseBitmap::kMaxSize) {
                break;
            }
        }
        // The set operations keep numbers up to the size of the set they start from: the
        // first filter's, whichever set is copied.
        const int32_t size = sets[0]->Size();
        cursorBitmap.Assign(*sets[smallest]);
        cursorBitmap.SetSize(size);
        sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(smallest));
        started = true;
    }
    for (const TWDBSparseBitmap* set : sets) {
        cursorBitmap.Intersect(*set);
    }
    sets.clear();
}

}  // namespace wrendb
