#pragma once
// The filters of a local cursor and their ordered list.
//
// Every filter owns a sparse bitmap of row numbers: the rows of the table that pass it. The
// cursor intersects the bitmaps of its active filters into its row set. Four kinds, in list
// order: key ranges (Kind 0), expression filters (Kind 1), the derived key range the cursor
// computes over the rows already selected (Kind 2) and sequence ranges (Kind 3).
//
// A filter reaches its cursor only through `TWDBFilterHost` (index keys, key-range selection,
// the filter error); the local cursor implements it, tests use a double.
//
// Ownership: the list owns its filters; a filter owns its bitmap and its range keys; the host
// is not owned. One owner thread; not thread-safe.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"

namespace wrendb {

class TWDBContainedIndexKeyValues;
struct TWDBFoundKey;
class TWDBIndex;
class TWDBKeyValues;
class TWDBRangeFilter;
class TWDBRowValues;
class TWDBValues;

// Filter kinds; the list keeps them in this order.
constexpr int32_t kFilterKindRange = 0;
constexpr int32_t kFilterKindExpr = 1;
constexpr int32_t kFilterKindExprRange = 2;
constexpr int32_t kFilterKindSeqRange = 3;

// Optimisation levels of a filter.
constexpr int32_t kFilterNotOptimized = 0;
constexpr int32_t kFilterPartlyOptimized = 1;
constexpr int32_t kFilterFullyOptimized = 2;

// Evaluation modes: build over all rows, or keep only rows already in the bitmap.
constexpr int32_t kFilterModeAll = 0;
constexpr int32_t kFilterModeRestrict = 2;

// What a filter needs of its cursor.
class TWDBFilterHost {
public:
    virtual ~TWDBFilterHost() = default;
    virtual int32_t FilterCharacterSet() const = 0;
    // The cursor's index at a position of its index collection.
    virtual TWDBIndex& FilterIndex(int32_t indexPosition) = 0;
    // Raises EWDBException 1001 "A filter error occurred (<text>)".
    [[noreturn]] virtual void RaiseFilterError(std::u16string_view text) = 0;
    // Bitmap := the rows whose keys on the index lie between low and high inclusive.
    virtual void SelectKeyRange(int32_t indexPosition, const TWDBKeyValues& low,
                                const TWDBKeyValues& high, TWDBSparseBitmap& bitmap) = 0;
    // low and high := the lowest and highest key of the rows in the bitmap; false when the
    // bitmap holds no row.
    virtual bool FindKeyBounds(int32_t indexPosition, const TWDBSparseBitmap& rows,
                               TWDBContainedIndexKeyValues& low,
                               TWDBContainedIndexKeyValues& high) = 0;
    // Bitmap := the rows at 1-based positions from..to in index order; low and high := the
    // keys at the ends; false when no row lies there.
    virtual bool SelectSequenceRange(int32_t indexPosition, int32_t from, int32_t to,
                                     TWDBSparseBitmap& bitmap, TWDBKeyValues& low,
                                     TWDBKeyValues& high) = 0;
    // Whether the row's key on the range's index lies within the range.
    virtual bool RowInRange(const TWDBRangeFilter& range, const TWDBRowValues& row) = 0;
    // Where index searches of a filter report the one entry a whole-key search selects, for
    // FindKeyBounds to take (nullptr: the host keeps nothing).
    virtual TWDBFoundKey* FoundKey() { return nullptr; }
};

class TWDBLocalFilter : public TWDBHandleObject {
public:
    TWDBLocalFilter(TWDBFilterHost& host, int32_t kind, int32_t optimizeLevel);
    ~TWDBLocalFilter() override;

    TWDBFilterHost& Host() const noexcept { return *FHost; }
    int32_t Kind() const noexcept { return FKind; }
    int32_t Position() const noexcept { return FPosition; }
    bool ReevaluateFollowing() const noexcept { return FReevaluateFollowing; }
    bool Active() const noexcept { return FActive; }
    int32_t OptimizeLevel() const noexcept { return FOptimizeLevel; }
    TWDBSparseBitmap& Bitmap() noexcept { return FBitmap; }
    const TWDBSparseBitmap& Bitmap() const noexcept { return FBitmap; }

    // No change when value equals Active; deactivating empties the bitmap.
    virtual void SetActive(bool value);
    virtual void SetPosition(int32_t value) { FPosition = value; }
    virtual void SetReevaluateFollowing(bool value) { FReevaluateFollowing = value; }
    virtual void Prepare(int32_t /*indexPosition*/) {}
    virtual void Unprepare() {}
    virtual void Optimize() {}
    virtual void Merge(const TWDBLocalFilter& /*other*/) {}
    // Mode kFilterModeAll builds over all rows; kFilterModeRestrict keeps only rows already in
    // the bitmap (the caller copied the preceding filters' result into it).
    virtual void Evaluate(int32_t mode, int32_t indexPosition) = 0;
    virtual bool RowMatches(const TWDBRowValues& /*row*/) { return true; }
    // Sets or clears the row's bit by RowMatches; answers the match.
    virtual bool UpdateRow(int32_t rowNumber, const TWDBRowValues& row);
    // Sets the row's bit (kept only when the row passes the filter's test).
    virtual void AddRow(int32_t rowNumber, const TWDBRowValues& row);
    virtual void RemoveRow(int32_t rowNumber);
    // A filter that selects exactly the rows whose whole key on one index of its cursor equals
    // values known now (a join's condition on the joined table's key) may answer that index's
    // position and fill key with the values: where the index is unique, a join then seeks the
    // row by one index search instead of evaluating the filter. Answers -1 (the default) when
    // it cannot, and when a key value is NULL (how NULL compares is the filter's own
    // evaluation's business).
    virtual int32_t UniqueKey(TWDBValues& /*key*/) { return -1; }

    void SetOptimizeLevel(int32_t level) noexcept { FOptimizeLevel = level; }

protected:
    void RaiseSize(int32_t rowNumber);

private:
    TWDBFilterHost* FHost;
    int32_t FPosition = -1;
    bool FReevaluateFollowing = false;
    bool FActive = false;
    // Emptied nodes stay attached: a join re-applies its filter for every outer row, and
    // freeing and allocating the nodes of a one-row set each time cost more than the search.
    TWDBSparseBitmap FBitmap{false, true, 0};
    int32_t FKind;
    int32_t FOptimizeLevel;
};

// target := source (count, values, key row id): what target.Assign(source) does, without its
// test of the source's type (a dynamic_cast that compares type names, which cost more than
// the copy itself on the key copies of every join step).
void AssignKey(TWDBContainedIndexKeyValues& target, const TWDBKeyValues& source);

// The rows whose keys on one index lie between LowKey and HighKey inclusive.
class TWDBRangeFilter : public TWDBLocalFilter {
public:
    explicit TWDBRangeFilter(TWDBFilterHost& host)
        : TWDBRangeFilter(host, kFilterKindRange, kFilterFullyOptimized) {}
    ~TWDBRangeFilter() override;

    bool Prepared() const noexcept { return FPrepared; }
    int32_t IndexPosition() const noexcept { return FIndexPosition; }
    bool HasRange() const noexcept { return FHasRange; }
    void SetHasRange(bool value) noexcept { FHasRange = value; }
    // nullptr until Prepare.
    TWDBContainedIndexKeyValues* LowKey() const noexcept { return FLowKey.get(); }
    TWDBContainedIndexKeyValues* HighKey() const noexcept { return FHighKey.get(); }

    // Deactivating also clears HasRange.
    void SetActive(bool value) override;
    // Unless prepared: keeps the index position and creates the keys for that index.
    void Prepare(int32_t indexPosition) override;
    void Unprepare() override;
    // Widens the key span to cover both ranges and keeps only the rows of both; an inactive
    // or non-range filter is ignored.
    void Merge(const TWDBLocalFilter& other) override;
    // The key span of Merge alone, the bitmap untouched; answers whether other took part.
    bool MergeSpan(const TWDBRangeFilter& other);
    // The range := the key span of the rows given (the host's FindKeyBounds; the bitmap is
    // neither read nor changed), as a derived range's EvaluateSpan merged into this range
    // without a span would make it, but with no copy of the keys between the two. As there,
    // HasRange is set even when no live row gave keys (the keys stay as they were).
    void TakeSpan(const TWDBSparseBitmap& rows, int32_t indexPosition);
    void Evaluate(int32_t mode, int32_t indexPosition) override;
    bool RowMatches(const TWDBRowValues& row) override;
    void AddRow(int32_t rowNumber, const TWDBRowValues& row) override;

protected:
    TWDBRangeFilter(TWDBFilterHost& host, int32_t kind, int32_t optimizeLevel);

private:
    bool FPrepared = false;
    int32_t FIndexPosition = -1;
    bool FHasRange = false;
    std::unique_ptr<TWDBContainedIndexKeyValues> FLowKey;
    std::unique_ptr<TWDBContainedIndexKeyValues> FHighKey;
};

// The key span of the rows already selected: LowKey and HighKey become the lowest and highest
// key of the rows in the bitmap; the bitmap is left as it was.
class TWDBExprRangeFilter : public TWDBRangeFilter {
public:
    explicit TWDBExprRangeFilter(TWDBFilterHost& host)
        : TWDBRangeFilter(host, kFilterKindExprRange, kFilterNotOptimized) {}
    void Evaluate(int32_t mode, int32_t indexPosition) override;
    // LowKey and HighKey := the span of the rows given (the bitmap is neither read nor
    // changed); the keys stay as they were and HasRange is false when no live row is there.
    void EvaluateSpan(const TWDBSparseBitmap& rows, int32_t indexPosition);
};

// The rows from sequence number From to To (1-based) in index order.
class TWDBSeqRangeFilter : public TWDBRangeFilter {
public:
    TWDBSeqRangeFilter(TWDBFilterHost& host, int32_t fromSequence, int32_t toSequence)
        : TWDBRangeFilter(host, kFilterKindSeqRange, kFilterFullyOptimized),
          FFromSequence(fromSequence),
          FToSequence(toSequence) {}
    int32_t FromSequence() const noexcept { return FFromSequence; }
    void SetSequence(int32_t fromSequence, int32_t toSequence) noexcept {
        FFromSequence = fromSequence;
        FToSequence = toSequence;
    }
    int32_t ToSequence() const noexcept { return FToSequence; }
    void Evaluate(int32_t mode, int32_t indexPosition) override;

private:
    int32_t FFromSequence;
    int32_t FToSequence;
};

// The filters of one cursor level in evaluation order.
class TWDBLocalFilters {
public:
    explicit TWDBLocalFilters(TWDBFilterHost& host) : FHost(&host) {}

    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    TWDBLocalFilter& Item(int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
    int32_t LastHandle() const noexcept { return FLastHandle; }

    // Takes the filter, gives it the next handle and inserts it after the last filter of a
    // kind not greater than its own; with byLevel it then moves ahead of the filters of the
    // same kind with a lower optimisation level (equal levels keep the order of adding).
    // Answers the filter.
    TWDBLocalFilter& Add(std::unique_ptr<TWDBLocalFilter> filter, bool byLevel);
    // Removes and frees the filter.
    void Remove(TWDBLocalFilter& filter);
    void Clear();
    // The filter with the handle, its Position and ReevaluateFollowing refreshed: following
    // is set when an active filter after it is not fully optimised. Raises the host's filter
    // error 1001 "Filter not found" when absent.
    TWDBLocalFilter& FindByHandle(int32_t handle);
    bool AnyActive() const;
    // Whether the row passes every active filter.
    bool RowPasses(const TWDBRowValues& row) const;
    void UpdateRow(int32_t rowNumber, const TWDBRowValues& row);
    void RemoveRow(int32_t rowNumber);

    // Evaluates one filter over rowCount rows: a filter that is not fully optimised starts
    // from the intersection of the active filters ahead of it. Nothing for rowCount <= 0 or
    // an inactive filter.
    void EvaluateFilter(TWDBLocalFilter& filter, int32_t rowCount, int32_t indexPosition);
    // EvaluateFilter for each filter from position to the end.
    void EvaluateFrom(int32_t position, int32_t rowCount, int32_t indexPosition);

    // Activates the filter and evaluates it (with every later filter when their results
    // depend on it). When evaluation fails the filter is deactivated as Deactivate does
    // before the error passes on, so no half-built bitmap stays active.
    void Activate(TWDBLocalFilter& filter, int32_t rowCount, int32_t indexPosition);
    // Deactivates the filter (emptying its bitmap) and re-evaluates the later filters whose
    // results depended on it.
    void Deactivate(TWDBLocalFilter& filter, int32_t rowCount, int32_t indexPosition);

    // Folds the active filters into the cursor's row set: expression and sequence filters are
    // intersected into cursorBitmap (the first one is copied when !started); every range-kind
    // filter is merged into combinedRange (mergedRange set once one was); hasOtherKinds tells
    // whether a filter of another kind took part.
    void Combine(TWDBSparseBitmap& cursorBitmap, TWDBRangeFilter& combinedRange, bool& started,
                 bool& mergedRange, bool& hasOtherKinds) const;

private:
    void RefreshPositions(int32_t from);

    TWDBFilterHost* FHost;
    int32_t FLastHandle = 0;
    std::vector<std::unique_ptr<TWDBLocalFilter>> FItems;
    // Combine's list of the sets to fold, kept between calls (a join combines once per outer
    // row); empty outside Combine.
    mutable std::vector<const TWDBSparseBitmap*> FCombined;
};

}  // namespace wrendb
