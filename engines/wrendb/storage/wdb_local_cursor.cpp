#include "engines/wrendb/storage/wdb_local_cursor.h"

// Design notes.
//
// Invariants:
// 1. While Filtered, RowSet holds exactly the rows of the intersection of the active filters
//    (the combined range's rows included) and VisibleRowCount its live count; otherwise RowSet
//    is empty and every live row is visible.
// 2. ChangeNumber is the manager's change number at the last filter evaluation; a move never
//    runs over a row set older than the files (CheckForChanges comes first).
// 3. Every public operation ends with the table's read lock released, also when it raises.
// 4. A filter is never left active with a bitmap that was not evaluated to its end (a failed
//    activation deactivates it), so RebuildRowSet never shows a half-built set.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/storage/wdb_expr_filter.h"
#include "engines/wrendb/storage/wdb_filter_navigators.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

// ---- TWDBCursorRowsetNavigator ----

TWDBCursorRowsetNavigator::TWDBCursorRowsetNavigator(TWDBRowsetManager& manager,
                                                     TWDBLocalCursor& cursor)
    : TWDBRowsetNavigator(manager), FCursor(&cursor) {}

bool TWDBCursorRowsetNavigator::AcceptRow(int32_t row, int32_t /*direction*/, bool& stop) {
    stop = false;
    if (row < 1 || CurrentRow().Status() == kRowStatusFree) {
        return false;
    }
    return !FCursor->Filtered() || FCursor->RowSet().GetBit(row);
}

// ---- TWDBCursorIndexNavigator ----

TWDBCursorIndexNavigator::TWDBCursorIndexNavigator(TWDBIndexManager& manager, int32_t indexNo,
                                                   TWDBLocalCursor& cursor)
    : TWDBIndexNavigator(manager, indexNo), FCursor(&cursor) {}

int32_t TWDBCursorIndexNavigator::GetRowCount() {
    return FCursor->GetRowCount();
}

bool TWDBCursorIndexNavigator::AcceptRow(int32_t row, int32_t direction, bool& stop) {
    return TWDBIndexNavigator::AcceptRow(row, direction, stop) && FCursor->IsRowVisible(row);
}

bool TWDBCursorIndexNavigator::HasRange() {
    return FCursor->HasRange();
}

TWDBKeyValues* TWDBCursorIndexNavigator::GetRangeStart() {
    return FCursor->GetRangeStart();
}

TWDBKeyValues* TWDBCursorIndexNavigator::GetRangeEnd() {
    return FCursor->GetRangeEnd();
}

int TWDBCursorIndexNavigator::CompareToRange(const TWDBKeyValues& key) {
    if (!FCursor->HasRange() || IndexNo() != FCursor->GetActiveIndex()) {
        return 0;
    }
    if (key.Count() == 0) {
        return -1;
    }
    // The navigator's own key: its entry against the prepared bounds, from the page's bytes.
    if (&key == &Key() && PrepareRange()) {
        return ComparePrepared();
    }
    // The key (in a walk, a page's) on the left: it reads its columns in place. The order is
    // the same either way round for non-empty keys; an empty bound keeps its own answer.
    auto below = [&key](const TWDBKeyValues& bound) {
        return bound.Count() > 0 ? key.Compare(bound, 0, false) < 0
                                 : bound.Compare(key, 0, false) > 0;
    };
    auto above = [&key](const TWDBKeyValues& bound) {
        return bound.Count() > 0 ? key.Compare(bound, 0, false) > 0
                                 : bound.Compare(key, 0, false) < 0;
    };
    if (below(*FCursor->GetRangeStart())) {
        return -1;
    }
    if (above(*FCursor->GetRangeEnd())) {
        return 1;
    }
    return 0;
}

// Inline in both callers: a walk's step compares every entry it moves onto.
[[gnu::always_inline]] inline int TWDBCursorIndexNavigator::ComparePrepared() const {
    const TWDBIndexKey& position = Key();
    const uint8_t* entry = position.Page()->Data().Memory() + position.KeyOffset();
    if (FNumberBounds && entry[0] != 0) {
        // A non-NULL entry's number against the bounds' numbers, as their compares order it.
        int32_t value = 0;
        std::memcpy(&value, entry + 1, 4);
        if (FNumberDescending) {
            return value > FNumberLow ? -1 : (value < FNumberHigh ? 1 : 0);
        }
        return value < FNumberLow ? -1 : (value > FNumberHigh ? 1 : 0);
    }
    if (FPreparedStart->Compare(entry) < 0) {
        return -1;
    }
    return FPreparedEnd->Compare(entry) > 0 ? 1 : 0;
}

bool TWDBCursorIndexNavigator::PrepareRange() {
    const TWDBKeyValues* low = FCursor->GetRangeStart();
    const TWDBKeyValues* high = FCursor->GetRangeEnd();
    if (FPreparedStamp != FCursor->RowSetStamp() || low != FPreparedLow ||
        high != FPreparedHigh) {
        FPreparedStamp = FCursor->RowSetStamp();
        FPreparedLow = low;
        FPreparedHigh = high;
        FPreparedStart.reset();
        FPreparedEnd.reset();
        // Empty bounds keep the general compare (their own answer).
        if (low != nullptr && high != nullptr && low->Count() > 0 && high->Count() > 0 &&
            Key().Page() != nullptr) {
            FPreparedStart.emplace(Key(), *low);
            FPreparedEnd.emplace(Key(), *high);
        }
        bool lowDescending = false;
        bool highDescending = false;
        FNumberBounds = FPreparedStart && FPreparedEnd &&
                        FPreparedStart->OneNumber(FNumberLow, lowDescending) &&
                        FPreparedEnd->OneNumber(FNumberHigh, highDescending) &&
                        lowDescending == highDescending;
        FNumberDescending = lowDescending;
    }
    return FPreparedStart && FPreparedEnd && FPreparedStart->Usable() && FPreparedEnd->Usable();
}

bool TWDBCursorIndexNavigator::HasKeyMatch() {
    return FCursor->KeyMatchActive();
}

int TWDBCursorIndexNavigator::CompareToKeyMatch(const TWDBKeyValues& key) {
    // The entry FindKey's search answered equal to the match's own key, compared as the match
    // compares.
    if (&key == &Key() && FoundEqualKey() != nullptr &&
        FCursor->KeyMatchIs(*FoundEqualKey(), FoundEqualLength(), FoundEqualIgnoringCase())) {
        return 0;
    }
    return FCursor->CompareToKeyMatch(key);
}

bool TWDBCursorIndexNavigator::NextRow(bool& restart) {
    return Step(true, restart);
}

bool TWDBCursorIndexNavigator::PriorRow(bool& restart) {
    return Step(false, restart);
}

int TWDBCursorIndexNavigator::StepRangeOrder() {
    const int64_t stamp = FCursor->RowSetStamp();
    const int32_t active = FCursor->GetActiveIndex();
    if (stamp != FStepStamp || active != FStepActiveIndex) {
        FStepStamp = stamp;
        FStepActiveIndex = active;
        if (!FCursor->HasRange() || IndexNo() != active) {
            FStepRange = TStepRange::None;
        } else {
            FStepRange = PrepareRange() ? TStepRange::Prepared : TStepRange::General;
        }
    }
    switch (FStepRange) {
        case TStepRange::None:
            return 0;
        case TStepRange::Prepared:
            return ComparePrepared();
        case TStepRange::General:
            break;
    }
    return CompareToRange(Key());
}

bool TWDBCursorIndexNavigator::Step(bool forward, bool& restart) {
    // The index navigator's step moves the key, then syncs: AcceptRow on the new entry (range,
    // key match, row set), which accepts it at once in a walk of visible rows. When the
    // adjacent entry lies in the copied leaf and would be accepted, the step ends there with
    // the flags the sync would leave; no file is read, so nothing asks for a restart.
    // Otherwise the key goes back and the navigator's own step runs from the old entry. The
    // sync's test that the cursor has rows at all holds for a row of a filtered cursor's row
    // set (its count is the set's).
    TWDBIndexKey& key = Key();
    if (!FCursor->KeyMatchActive() && (forward ? key.Next() : key.Prior())) {
        if (FCursor->IsRowVisible(key.GetRowNumber()) && StepRangeOrder() == 0 &&
            (FCursor->Filtered() || GetRowCount() != 0)) {
            SetBOF(false);
            SetEOF(false);
            restart = false;
            return true;
        }
        if (forward) {
            key.Prior();
        } else {
            key.Next();
        }
    }
    return forward ? TWDBIndexNavigator::NextRow(restart) : TWDBIndexNavigator::PriorRow(restart);
}

bool TWDBCursorRowsetNavigator::MoveInSet(int64_t start, bool forward, bool& restart) {
    const TWDBSparseBitmap& set = FCursor->RowSet();
    const int32_t original = GetCurrentRow();
    int64_t n = start;
    while (forward ? set.FindNext(n) : set.FindPrior(n)) {
        SetToRow(static_cast<int32_t>(n), forward ? kNavigateForward : kNavigateBackward, restart);
        if (restart) {
            return false;
        }
        if (SetToRowResult() == 1 && CurrentRow().Number() == n &&
            CurrentRow().Status() != kRowStatusFree) {
            if (forward) {
                PrefetchAhead(n);
            }
            return true;
        }
    }
    // None: the row the move started from stays current.
    if (original >= 1 && GetCurrentRow() != original) {
        SetToRow(original, kNavigateForward, restart);
    }
    return false;
}

void TWDBCursorRowsetNavigator::PrefetchAhead(int64_t n) {
    // The row set's members are often far apart (a selective filter), each row then missing the
    // processor's caches: the next member's buffer (its bucket asked for a step ago) and the
    // bucket of the one after are asked for now, while this row is read and used. Members
    // that lie close together are read from lines the processor fetches by itself.
    const TWDBSparseBitmap& set = FCursor->RowSet();
    if (static_cast<int64_t>(FCursor->VisibleRowCount()) * 4 > set.Size()) {
        return;
    }
    TWDBRowsetManager& rows = *FCursor->Manager().GetRowsetManager();
    if (!set.FindNext(n)) {
        return;
    }
    rows.PrefetchBucketBuffer(static_cast<int32_t>(n));
    if (set.FindNext(n)) {
        rows.PrefetchBucket(static_cast<int32_t>(n));
    }
}

bool TWDBCursorRowsetNavigator::FirstRow(bool& restart) {
    if (!FCursor->Filtered()) {
        return TWDBRowsetNavigator::FirstRow(restart);
    }
    restart = false;
    if (FCursor->RowSet().Size() > 0 && MoveInSet(0, true, restart)) {
        SetBOF(true);
        SetEOF(false);
        return true;
    }
    if (!restart) {
        ClearRow();
        SetBOF(true);
        SetEOF(true);
    }
    return false;
}

bool TWDBCursorRowsetNavigator::LastRow(bool& restart) {
    if (!FCursor->Filtered()) {
        return TWDBRowsetNavigator::LastRow(restart);
    }
    restart = false;
    const int64_t size = FCursor->RowSet().Size();
    if (size > 0 && MoveInSet(size + 1, false, restart)) {
        SetBOF(false);
        SetEOF(true);
        return true;
    }
    if (!restart) {
        ClearRow();
        SetBOF(true);
        SetEOF(true);
    }
    return false;
}

bool TWDBCursorRowsetNavigator::NextRow(bool& restart) {
    if (!FCursor->Filtered()) {
        return TWDBRowsetNavigator::NextRow(restart);
    }
    restart = false;
    if (FCursor->RowSet().Size() < 1) {
        ClearRow();
        SetBOF(true);
        SetEOF(true);
        return false;
    }
    const bool moved = MoveInSet(std::max(GetCurrentRow(), 0), true, restart);
    if (!restart) {
        SetBOF(false);
        SetEOF(!moved);
    }
    return moved;
}

bool TWDBCursorRowsetNavigator::PriorRow(bool& restart) {
    if (!FCursor->Filtered()) {
        return TWDBRowsetNavigator::PriorRow(restart);
    }
    restart = false;
    if (FCursor->RowSet().Size() < 1) {
        ClearRow();
        SetBOF(true);
        SetEOF(true);
        return false;
    }
    const int32_t current = GetCurrentRow();
    const bool moved = current >= 1 && MoveInSet(current, false, restart);
    if (!restart) {
        SetBOF(!moved);
        SetEOF(false);
    }
    return moved;
}

int32_t TWDBCursorRowsetNavigator::GetReadAheadCount(int32_t row, int32_t direction,
                                                     int32_t limit) {
    if (!FCursor->Filtered()) {
        // A walk in index order reads a run when the index's next rows lie next in the file.
        const int32_t run = FCursor->IndexReadAheadCount(row, direction, limit);
        return run > 0 ? run : TWDBRowsetNavigator::GetReadAheadCount(row, direction, limit);
    }
    if (direction == 0 || row < 1) {
        return 1;
    }
    // Counting a run costs a step per member: runs are counted up to one batch of reads, so
    // that a walk over a long run of selected rows stays linear.
    constexpr int32_t kMaxRunReadAhead = 256;
    const TWDBSparseBitmap& set = FCursor->RowSet();
    const int32_t max = std::min(limit, kMaxRunReadAhead);
    if (direction != kNavigateForward) {
        return set.GetPriorRunLength(row, max);
    }
    // A walk asks at every row of a run: the run counted once answers for its remaining rows.
    if (FRunStamp == FCursor->RowSetStamp() && row >= FRunFirst && row <= FRunLast) {
        return static_cast<int32_t>(std::min<int64_t>(FRunLast - row + 1, max));
    }
    const int32_t run = set.GetRunLength(row, max);
    FRunStamp = FCursor->RowSetStamp();
    FRunFirst = row;
    FRunLast = row + run - 1;
    return run;
}

// ---- TWDBLocalCursor ----

TWDBLocalCursor::TWDBLocalCursor(TWDBTableManager& manager, std::u16string_view name, bool readOnly,
                                 bool sensitive)
    : TWDBCursor(name, manager.CharacterSet(), readOnly, sensitive),
      FManager(&manager),
      FBoundsNavigator(std::make_unique<TWDBFilterRowsetNavigator>(manager)) {
    SetColumns(&manager.Columns());
    AddFilterLevel();
    FNavigator = std::make_unique<TWDBCursorRowsetNavigator>(*manager.GetRowsetManager(), *this);
    FNavigator->SetReadsPastCache(readOnly);
    FChangeNumber = manager.GetChangeNumber();
}

TWDBLocalCursor::~TWDBLocalCursor() {
    try {
        CloseCursor();
    } catch (const std::exception& e) {
        FManager->LogEvent(kLogCategoryError, kRequestFreeCursor, ExceptionErrorText(e),
                           ExceptionErrorCode(e));
    } catch (...) {
        FManager->LogEvent(kLogCategoryError, kRequestFreeCursor, u"Unknown error", kErrorOther);
    }
}

void TWDBLocalCursor::CloseCursor() {
    if (FClosed || FClosing) {
        return;
    }
    FClosing = true;
    struct EndClosing {
        TWDBLocalCursor& c;
        ~EndClosing() {
            c.FClosing = false;
            c.FClosed = true;
        }
    } endClosing{*this};
    // Nothing below depends on the unlocks succeeding: the rest is freed whatever they do.
    struct FreeRest {
        TWDBLocalCursor& c;
        ~FreeRest() {
            c.FLevels.clear();
            c.FFoundPosition = {};
            c.FFoundKey.Navigator = nullptr;
            c.FRangeNavigators.clear();
            c.FIndexNavigators.clear();
            c.FRowSet.Clear();
            c.FFiltered = false;
            c.FNavigator.reset();
            c.FReferencedViews.clear();
        }
    } freeRest{*this};
    int32_t row = 0;
    std::exception_ptr failure;
    while (RowLocks().FindNextLockedRow(row)) {
        if (!FManager->UnlockRow(row) && !failure) {
            try {
                RaiseWDBError(kErrorRowUnlock, texts::kRowUnlock, {u"table", Name()});
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    RowLocks().Clear();
    if (FEditLock != 0) {
        FManager->UnlockRow(FEditLock);
        FEditLock = 0;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TWDBLocalCursor::RaiseClosedCursor() const {
    RaiseWDBError(kErrorCursor, texts::kCursor,
                  {Name(), u"An attempt was made to access a closed cursor"});
}

void TWDBLocalCursor::AddReferencedView(TWDBTableManager* view, std::u16string_view viewName) {
    if (view == nullptr) {
        return;
    }
    if (ReferencedViewCount() >= kMaxReferencedViews) {
        const std::u16string detail =
            u"Views cannot be nested more than " + std::u16string(u"6") + u" levels deep";
        RaiseWDBError(kErrorView, texts::kView, {viewName, detail});
    }
    FReferencedViews.push_back(view);
}

int32_t TWDBLocalCursor::HighestRowNumber() const {
    return FManager->GetRowsetManager()->GetBufferCount();
}

bool TWDBLocalCursor::IsBOF() {
    return !FNavigator || FNavigator->IsBOF();
}

bool TWDBLocalCursor::IsEOF() {
    return !FNavigator || FNavigator->IsEOF();
}

void TWDBLocalCursor::ReadEnds(bool& bof, bool& eof) {
    bof = !FNavigator || FNavigator->IsBOF();
    eof = !FNavigator || FNavigator->IsEOF();
}

int32_t TWDBLocalCursor::GetRowID() {
    return FNavigator ? FNavigator->GetCurrentRow() : 0;
}

int32_t TWDBLocalCursor::GetRowCount() {
    return FFiltered ? FVisibleRowCount : FManager->GetRowsetManager()->RowCount();
}

int32_t TWDBLocalCursor::GetTotalRowCount() {
    return FManager->GetRowsetManager()->RowCount();
}

void TWDBLocalCursor::ReadCurrentRow(TWDBCursorRow& row) {
    if (!FNavigator || FNavigator->GetCurrentRow() < 1) {
        row.Clear();
        return;
    }
    bool bof = false;
    bool eof = false;
    ReadEnds(bof, eof);
    if (bof && eof) {
        row.Clear();
        return;
    }
    CopyCurrentRow(row);
}

void TWDBLocalCursor::ReadRestingRow(TWDBCursorRow& row) {
    if (!FNavigator || FNavigator->GetCurrentRow() < 1) {
        row.Clear();
        return;
    }
    CopyCurrentRow(row);
}

void TWDBLocalCursor::CopyCurrentRow(TWDBCursorRow& row) {
    const TWDBRowsetRow& current = FNavigator->CurrentRow();
    row.RowNumber = current.Number();
    row.Status = current.Status();
    row.Version = current.Version();
    row.UpdateCounter = current.UpdateCounter();
    row.Reserved = current.Reserved();
    row.Values().AssignRowValues(FNavigator->CurrentValues());
}

void TWDBLocalCursor::Resync() {
    const int32_t current = FNavigator->GetCurrentRow();
    if (current < 1) {
        FNavigator->ClearRow();
        return;
    }
    Navigate([&](bool& restart) { FNavigator->SetToRow(current, kNavigateForward, restart); });
}

bool TWDBLocalCursor::TakeChanges() {
    FChangeNumber = FManager->GetChangeNumber();
    EvaluateAllFilters();
    RebuildRowSet();
    return true;
}

void TWDBLocalCursor::NextRow() {
    Guarded(kRequestNextRow, [&] {
        if (CheckForChanges(false)) {
            Resync();
        }
        Navigate([&](bool& restart) { FNavigator->NextRow(restart); });
    });
}

void TWDBLocalCursor::PriorRow() {
    Guarded(kRequestPriorRow, [&] {
        if (CheckForChanges(false)) {
            Resync();
        }
        Navigate([&](bool& restart) { FNavigator->PriorRow(restart); });
    });
}

bool TWDBLocalCursor::FirstRow() {
    Guarded(kRequestFirstRow, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) { FNavigator->FirstRow(restart); });
    });
    return FindAcceptedRow(kSyncForwardFirst) && !(IsBOF() && IsEOF());
}

bool TWDBLocalCursor::LastRow() {
    Guarded(kRequestLastRow, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) { FNavigator->LastRow(restart); });
    });
    return FindAcceptedRow(kSyncBackwardFirst) && !(IsBOF() && IsEOF());
}

bool TWDBLocalCursor::SetToRowNumber(int32_t rowNumber) {
    Guarded(kRequestSetToRowNumber, [&] {
        Navigate([&](bool& restart) {
            FNavigator->SetToRow(rowNumber, kNavigateForward, restart);
            if (!restart) {
                FNavigator->SyncToAcceptedRow(kNavigateForward, restart);
            }
        });
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::CanReadInPlace() {
    return GetActiveIndex() < 0 && !HasRowFilter();
}

int32_t TWDBLocalCursor::SelectedSpan(const std::vector<int32_t>& members, size_t first,
                                      TWDBRowsetManager& rows) {
    // Rows not selected are read along when few lie between selected ones: one read of a
    // little more than is needed costs far less than a read (and the check of the files before
    // it) for each short run of a scattered selection.
    constexpr int32_t kMaxGapBytes = 16 * 1024;
    const int32_t gap = std::max(1, kMaxGapBytes / std::max(1, rows.GetBufferSize()));
    const int64_t limit = std::max(1, rows.GetReadAheadCount());
    const int64_t number = members[first];
    int64_t end = number;  // the last row the read takes
    for (size_t k = first + 1; k < members.size(); ++k) {
        const int64_t next = members[k];
        if (next - number >= limit || next - end > gap) {
            break;
        }
        end = next;
    }
    return static_cast<int32_t>(end - number + 1);
}

bool TWDBLocalCursor::ReadVisibleRows(const std::function<bool(TWDBRowValues&)>& visit,
                                      bool bytesOnly) {
    CheckOpen();
    struct ReleaseReadLock {
        TWDBTableManager& m;
        ~ReleaseReadLock() { m.ReleaseReadLock(); }
    } release{*FManager};
    FFoundPosition.Navigator = nullptr;
    if (!FInPlaceValues) {
        FInPlaceValues = std::make_unique<TWDBRowsetRowValues>(*FManager, true);
    }
    TWDBRowsetRowValues& values = *FInPlaceValues;
    // An unpinned row is valid only until the next call into the cache: the values let go of
    // it however the walk ends.
    struct TUnbind {
        TWDBRowsetRowValues& Values;
        ~TUnbind() { Values.SetRow(nullptr); }
    } unbind{values};
    TWDBRowsetManager& rows = *FManager->GetRowsetManager();
    int32_t last = 0;
    int64_t visited = 0;
    // The cursor onto the last row visited as the moves would have left it: the first row
    // with BOF set, a later one without, or, past the end, the last row with EOF set.
    auto settle = [&](bool pastEnd) {
        Navigate([&](bool& restart) {
            if (last < 1 || visited == 1) {
                FNavigator->FirstRow(restart);
            } else {
                FNavigator->SetToRow(last, kNavigateForward, restart);
            }
            if (!restart && pastEnd && last >= 1) {
                FNavigator->NextRow(restart);
            }
        });
    };
    bool stopped = false;
    // A table larger than its row cache is walked past the cache (GetWalkBuffer).
    TWDBWalkWindow window;
    // The row set's members are taken a span of numbers at a time (a FindNext per row descends
    // its tree from the root): members[taken..] are those after the last row visited up to
    // scanned. The set changes only when the filters are evaluated again (a restart), which
    // drops them.
    constexpr int64_t kMemberSpan = 4096;
    std::vector<int32_t> members;
    size_t taken = 0;
    int64_t scanned = 0;
    try {
        CheckForChanges(false);
        int64_t n = 0;
        while (true) {
            int64_t next = n;
            if (FFiltered) {
                if (taken == members.size()) {
                    members.clear();
                    taken = 0;
                    scanned = std::max(scanned, n);
                    while (members.empty() && scanned < FRowSet.Size()) {
                        const int64_t last = std::min<int64_t>(scanned + kMemberSpan, FRowSet.Size());
                        FRowSet.AppendMembers(members, last, scanned);
                        scanned = last;
                    }
                }
                if (taken < members.size()) {
                    next = members[taken++];
                } else if (!FRowSet.FindNext(next)) {
                    // Past Size (where the spans stop) FindNext answers as it always did.
                    break;
                }
            } else if (++next > rows.GetBufferCount()) {
                break;
            }
            const auto number = static_cast<int32_t>(next);
            bool restart = false;
            // A clean cached row serves unpinned where visit reads its bytes alone: its pin and
            // release would leave the cache as it is.
            if (const TWDBRowsetRow* clean = bytesOnly ? rows.CachedRowForCopy(number) : nullptr) {
                n = next;
                if (clean->Status() == kRowStatusFree) {
                    continue;
                }
                values.SetRow(const_cast<TWDBRowsetRow*>(clean));
                last = number;
                ++visited;
                if (!visit(values)) {
                    stopped = true;
                    break;
                }
                continue;
            }
            TWDBRowsetRow* row = rows.PinRowIfCached(number);
            if (row == nullptr) {
                // Worked out only for a read: a window that holds the row leaves it unused.
                const int32_t readAhead =
                    !FFiltered || rows.WalkWindowHolds(window, number) ? rows.GetReadAheadCount()
                    : taken > 0 && members[taken - 1] == number
                        ? SelectedSpan(members, taken - 1, rows)
                        : FNavigator->GetReadAheadCount(number, kNavigateForward,
                                                        rows.GetReadAheadCount());
                row = rows.Appending()
                          ? rows.GetRowEx(number, true, restart, readAhead, kNavigateForward)
                          : static_cast<TWDBRowsetRow*>(
                                rows.GetWalkBuffer(number, readAhead, window, restart));
            }
            if (restart) {
                // The files changed under the walk: the filters are evaluated again and the
                // walk goes on after the last row it visited, with the new set's members.
                CheckForChanges(false);
                members.clear();
                taken = 0;
                scanned = 0;
                continue;
            }
            n = next;
            const TWDBHeldRowsetRow held(rows, *row, values);
            if (row->Status() == kRowStatusFree) {
                continue;
            }
            values.SetRow(row);
            last = number;
            ++visited;
            if (!visit(values)) {
                stopped = true;
                break;
            }
        }
    } catch (...) {
        settle(false);
        throw;
    }
    settle(!stopped);
    return stopped;
}

void TWDBLocalCursor::ReadBlob(int32_t rowVersion, int32_t block, bool compressed,
                               TWDBMemoryStream& stream) {
    Guarded(kRequestReadBLOB, [&] { FManager->ReadBlob(rowVersion, block, compressed, stream); });
}

void TWDBLocalCursor::WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size,
                                int32_t compressionLevel, TWDBMemoryStream& stream) {
    Guarded(kRequestWriteBLOB,
            [&] { FManager->WriteBlob(rowVersion, block, size, compressionLevel, stream); });
}

const TWDBValue& TWDBLocalCursor::EvaluateInContext(TWDBExprToken* token, TWDBRowValues& values) {
    return FManager->Evaluate(token, values);
}

void TWDBLocalCursor::InitializeRow(TWDBCursorRow& row) {
    Guarded(kRequestInitializeRow, [&] {
        TWDBCursor::InitializeRow(row);
        FManager->InitializeRow(row.Values());
    });
}

// ---- Row locks and editing ----

// The record lock protocols of a session.
constexpr uint8_t kRecordLockPessimistic = 0;

bool TWDBLocalCursor::Pessimistic() const {
    return FManager->Session() == nullptr ||
           FManager->Session()->RecordLockProtocol == kRecordLockPessimistic;
}

void TWDBLocalCursor::LockRow(TWDBCursorRow& row, int32_t option1, int32_t option2) {
    Guarded(kRequestLockRow, [&] {
        if (RowLocks().IsLocked(row.RowNumber)) {
            return;
        }
        FManager->LockRow(this, row.RowNumber, true, false, false, row.UpdateCounter, row.Version);
        TWDBCursor::LockRow(row, option1, option2);
        if (FEditLock == row.RowNumber) {
            // The edit lock became a kept one.
            FEditLock = 0;
        }
    });
}

void TWDBLocalCursor::UnlockRow(TWDBCursorRow& row) {
    Guarded(kRequestUnlockRow, [&] {
        if (!RowLocks().IsLocked(row.RowNumber)) {
            return;
        }
        const bool released = FManager->UnlockRow(row.RowNumber);
        TWDBCursor::UnlockRow(row);
        if (!released) {
            FManager->RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
        }
    });
}

void TWDBLocalCursor::UnlockAllRows() {
    Guarded(kRequestUnlockAllRows, [&] {
        bool failed = false;
        int32_t row = 0;
        while (RowLocks().FindNextLockedRow(row)) {
            failed = !FManager->UnlockRow(row) || failed;
        }
        RowLocks().Clear();
        if (FEditLock != 0) {
            ReleaseEditLock(FEditLock);
        }
        if (failed) {
            FManager->RaiseRowError(kErrorRowUnlock, texts::kRowUnlock);
        }
    });
}

void TWDBLocalCursor::ReleaseEditLock(int32_t rowNumber) {
    if (rowNumber != 0 && rowNumber == FEditLock && !RowLocks().IsLocked(rowNumber)) {
        FEditLock = 0;
        FManager->UnlockRow(rowNumber);
    }
}

void TWDBLocalCursor::GetCurrentRow(TWDBCursorRow& row, bool reread) {
    if (!reread) {
        TWDBCursor::GetCurrentRow(row, false);
        return;
    }
    Guarded(kRequestGetCurrentRow, [&] {
        const int32_t asked = row.RowNumber;
        if (!Pessimistic()) {
            FManager->CheckRowCurrent(asked, row.Version, true, false, row.UpdateCounter);
        } else if (!RowLocks().IsLocked(asked) && FEditLock != asked) {
            FManager->LockRow(this, asked, false, true, false, row.UpdateCounter, row.Version);
            FEditLock = asked;
        }
        if (CheckForChanges(false)) {
            Resync();
        }
        ReadCurrentRow(row);
        if (row.RowNumber != asked) {
            ReleaseEditLock(asked);
            FManager->RaiseRowError(kErrorRowNotVisible, texts::kRowNotVisible);
        }
    });
    UpdateBOFEOF();
}

bool TWDBLocalCursor::LockRowForTransaction(TWDBCursorRow& row) {
    return Guarded(kRequestGetCurrentRow, [&] {
        const int32_t asked = row.RowNumber;
        if (!Pessimistic() || RowLocks().IsLocked(asked) || FEditLock == asked ||
            FManager->GetChangeNumber() != FChangeNumber) {
            return false;
        }
        return FManager->LockRowForTransaction(asked, row.UpdateCounter, row.Version);
    });
}

void TWDBLocalCursor::FollowWrittenRow(int32_t rowNumber) {
    FChangeNumber = FManager->GetChangeNumber();
    Navigate([&](bool& restart) { FNavigator->SetToRow(rowNumber, kNavigateForward, restart); });
}

bool TWDBLocalCursor::InsertRow(TWDBCursorRow& row) {
    bool inserted = false;
    Guarded(kRequestInsertRow, [&] {
        CheckNotReadOnly();
        CheckConstraint(row.Values());
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        inserted = FManager->InsertRow(row.Values(), number, false, version, identity);
        if (!inserted) {
            return;
        }
        FollowWrittenRow(number);
        row.RowNumber = number;
        row.Status = kRowStatusLive;
        row.Version = identity;
        row.UpdateCounter = version;
        UpdateFilters(number, false, row.Values());
        Resync();
    });
    FindNearestValidRow(kSyncForward);
    return inserted;
}

int32_t TWDBLocalCursor::AppendRow(TWDBCursorRow& row) {
    CheckConstraint(row.Values());
    int32_t number = 0;
    int32_t version = 0;
    int32_t identity = 0;
    if (!FManager->InsertRow(row.Values(), number, false, version, identity)) {
        return 0;
    }
    TestRowInFilters(number, false, row.Values());
    return number;
}

bool TWDBLocalCursor::UpdateRow(TWDBCursorRow& row) {
    bool updated = false;
    Guarded(kRequestUpdateRow, [&] {
        CheckNotReadOnly();
        CheckConstraint(row.Values());
        struct Release {
            TWDBLocalCursor& c;
            int32_t number;
            ~Release() {
                if (c.Pessimistic()) {
                    c.ReleaseEditLock(number);
                }
            }
        } release{*this, row.RowNumber};
        int32_t version = row.UpdateCounter;
        updated = FManager->UpdateRow(this, row.Values(), version, row.Version, row.RowNumber);
        if (!updated) {
            return;
        }
        FollowWrittenRow(row.RowNumber);
        row.UpdateCounter = version;
        UpdateFilters(row.RowNumber, row.Status != kRowStatusLive, row.Values());
        Resync();
    });
    FindNearestValidRow(kSyncForward);
    return updated;
}

bool TWDBLocalCursor::DeleteRow(TWDBCursorRow& row) {
    bool deleted = false;
    Guarded(kRequestDeleteRow, [&] {
        CheckNotReadOnly();
        int32_t version = row.UpdateCounter;
        deleted = FManager->DeleteRow(this, version, row.Version, row.RowNumber);
        if (RowLocks().IsLocked(row.RowNumber)) {
            FManager->UnlockRow(row.RowNumber);
            RowLocks().RemoveLock(row.RowNumber);
        }
        ReleaseEditLock(row.RowNumber);
        if (!deleted) {
            return;
        }
        FollowWrittenRow(row.RowNumber);
        row.Status = kRowStatusFree;
        row.UpdateCounter = version;
        UpdateFilters(row.RowNumber, true, row.Values());
        Resync();
    });
    FindNearestValidRow(kSyncForward);
    return deleted;
}

void TWDBLocalCursor::CancelRow(TWDBCursorRow& row) {
    Guarded(kRequestCancelRow, [&] {
        if (Pessimistic()) {
            ReleaseEditLock(row.RowNumber);
        }
        row.Values().SetModified(false);
    });
}

bool TWDBLocalCursor::Refresh() {
    bool changed = false;
    Guarded(kRequestRefreshCursor, [&] {
        const bool filesChanged = FManager->FilesChanged(true);
        if (filesChanged || FManager->GetChangeNumber() != FChangeNumber) {
            CheckForChanges(true);
            Resync();
            changed = true;
        }
    });
    FindNearestValidRow(kSyncForward);
    return changed;
}

void TWDBLocalCursor::SetKeyMatch(const TWDBContainedIndexKeyValues& search, bool caseInsensitive,
                                  int32_t partialLength) {
    // The search's own key, not a copy: a search builds it for the index it searches.
    FKeyMatchValues = &search;
    FKeyMatchCaseInsensitive = caseInsensitive;
    FKeyMatchPartialLength = partialLength;
    FKeyMatchActive = true;
}

void TWDBLocalCursor::ClearKeyMatch() {
    FKeyMatchActive = false;
    FKeyMatchValues = nullptr;
    FKeyMatchCaseInsensitive = false;
    FKeyMatchPartialLength = 0;
}

bool TWDBLocalCursor::KeyMatchIs(const TWDBKeyValues& key, int32_t partialLength,
                                 bool caseInsensitive) const {
    return FKeyMatchActive && static_cast<const TWDBKeyValues*>(FKeyMatchValues) == &key &&
           FKeyMatchPartialLength == partialLength && FKeyMatchCaseInsensitive == caseInsensitive;
}

int TWDBLocalCursor::CompareToKeyMatch(const TWDBKeyValues& key) const {
    if (!FKeyMatchActive) {
        return 0;
    }
    if (key.Count() == 0) {
        return 1;
    }
    return key.Compare(*FKeyMatchValues, FKeyMatchPartialLength, FKeyMatchCaseInsensitive);
}

void TWDBLocalCursor::SetToRowID(int32_t row, int32_t direction, bool& restart) {
    restart = false;
    if (row < 1) {
        FNavigator->ClearRow();
        return;
    }
    FNavigator->SetToRow(row, direction, restart);
}

TWDBCursorIndexNavigator& TWDBLocalCursor::CursorIndexNavigator(int32_t indexPosition) {
    FilterIndex(indexPosition);
    if (static_cast<int32_t>(FIndexNavigators.size()) <= indexPosition) {
        FIndexNavigators.resize(static_cast<size_t>(indexPosition) + 1);
    }
    auto& navigator = FIndexNavigators[static_cast<size_t>(indexPosition)];
    if (!navigator) {
        navigator = std::make_unique<TWDBCursorIndexNavigator>(*FManager->GetIndexManager(),
                                                               indexPosition, *this);
    }
    navigator->SelectIndex();
    return *navigator;
}

bool TWDBLocalCursor::EmptyCursor(bool skipCheck) {
    Guarded(kRequestEmptyCursor, [&] {
        CheckNotReadOnly();
        FManager->EmptyTable(skipCheck);
        FNavigator->ClearRow();
        for (auto& navigator : FIndexNavigators) {
            if (navigator) {
                navigator->ClearRow();
            }
        }
        CheckForChanges(true);
    });
    return FindNearestValidRow(kSyncForward);
}

void TWDBLocalCursor::Flush() {
    Guarded(kRequestFlushCursor, [&] { FManager->Flush(false); });
}

void TWDBLocalCursor::StartTableTransaction() {
    CheckNotReadOnly();
    FManager->StartTransaction();
    CheckForChanges(false);
}

void TWDBLocalCursor::CommitTableTransaction() {
    FManager->Commit(false);
}

void TWDBLocalCursor::RollbackTableTransaction() {
    FManager->Rollback();
    CheckForChanges(false);
}

// ---- Filter levels ----

TWDBFilterLevel::TWDBFilterLevel(TWDBFilterHost& host, int32_t levelIndex)
    : QueryFilters(host),
      UserFilters(host),
      CombinedRange(host),
      DerivedRange(host),
      SequenceRange(host, 0, 0),
      LevelIndex(levelIndex) {
    UserRange = static_cast<TWDBRangeFilter*>(
        &UserFilters.Add(std::make_unique<TWDBRangeFilter>(host), true));
}

void TWDBLocalCursor::AddFilterLevel() {
    FLevels.push_back(std::make_unique<TWDBFilterLevel>(*this, GetActiveIndex()));
}

int32_t TWDBLocalCursor::AddUserFilter(std::unique_ptr<TWDBLocalFilter> filter) {
    return UserFilters().Add(std::move(filter), true).Handle();
}

int32_t TWDBLocalCursor::CreateFilter(const std::u16string& text, bool caseInsensitive,
                                      bool estimateCosts, bool noPartialCompare) {
    return Guarded(kRequestCreateFilter, [&] {
        CheckForChanges(false);
        // The filter is owned here until the list takes it: a failed compile frees it.
        auto filter = std::make_unique<TWDBExprFilter>(*this, *FManager);
        filter->CompileText(text, caseInsensitive, estimateCosts, noPartialCompare,
                            LastLevel().LevelIndex);
        return UserFilters().Add(std::move(filter), true).Handle();
    });
}

TWDBQueryFilter& TWDBLocalCursor::CreateQueryFilter(TWDBExprToken* tree,
                                                    const TWDBExprToken* tableReference,
                                                    bool byLevel, bool estimateCosts,
                                                    bool caseInsensitive, bool noPartialCompare) {
    CheckOpen();
    auto filter = std::make_unique<TWDBQueryFilter>(*this, *FManager);
    TWDBQueryFilterExpr& expr = filter->QueryExpr();
    expr.SetToken(tree);
    expr.SetUseCosts(estimateCosts);
    if (tableReference != nullptr) {
        expr.MarkOuterReferences(tableReference);
        expr.SetOwnTable(tableReference);
    }
    expr.ApplyFilterOptions(caseInsensitive, noPartialCompare);
    filter->Optimize();
    return static_cast<TWDBQueryFilter&>(QueryFilters().Add(std::move(filter), byLevel));
}

bool TWDBLocalCursor::ActivateIn(TWDBLocalFilters& (TWDBLocalCursor::*list)() const, int32_t handle,
                                 int32_t requestCode, bool timed, bool resync) {
    // Only an activation that records its time reads the clock (a join applies its condition
    // for every outer row).
    const auto started =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    Guarded(requestCode, [&] {
        TWDBLocalFilters& filters = (this->*list)();
        // An active filter is evaluated again: query execution applies a join condition's
        // filter anew for each row of the outer table.
        TWDBLocalFilter& filter = filters.FindByHandle(handle);
        CheckForChanges(false);
        FFiltered = true;
        SetRowSetSize();
        // From the filter's evaluation to the end of the rebuild nothing writes the table, so
        // the key of a row a whole-key search selected stays that row's key: when the row set
        // comes down to that row, its derived range takes the key without reading the row.
        // What was kept is dropped when the window closes.
        struct FoundKeys {
            TWDBFoundKey& found;
            ~FoundKeys() {
                found.Collecting = false;
                found.RowNumber = 0;
            }
        } foundKeys{FFoundKey};
        FFoundKey.RowNumber = 0;
        FFoundKey.Collecting = true;
        // A failure deactivates the filter again before it passes on; the row set is rebuilt
        // from what stays active.
        struct Rebuild {
            TWDBLocalCursor& c;
            ~Rebuild() {
                c.UpdateFilteredFlag();
                c.RebuildRowSet();
            }
        } rebuild{*this};
        struct Time {
            TWDBLocalCursor& c;
            bool timed;
            std::chrono::steady_clock::time_point started;
            ~Time() {
                if (timed) {
                    c.FFilterTime =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count();
                }
            }
        } time{*this, timed, started};
        filters.Activate(filter, HighestRowNumber(), LastLevel().LevelIndex);
    });
    if (!resync) {
        return true;
    }
    Guarded(requestCode, [&] { Resync(); });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::ActivateFilter(int32_t handle) {
    return ActivateIn(&TWDBLocalCursor::UserFilters, handle, kRequestActivateFilter, true);
}

bool TWDBLocalCursor::ApplyFilter(int32_t handle) {
    return ActivateIn(&TWDBLocalCursor::QueryFilters, handle, kRequestActivateFilter, false);
}

bool TWDBLocalCursor::DeactivateIn(TWDBLocalFilters& (TWDBLocalCursor::*list)() const,
                                   int32_t handle) {
    Guarded(kRequestDeactivateFilter, [&] {
        TWDBLocalFilters& filters = (this->*list)();
        TWDBLocalFilter& filter = filters.FindByHandle(handle);
        if (filter.Active()) {
            struct Rebuild {
                TWDBLocalCursor& c;
                ~Rebuild() {
                    c.UpdateFilteredFlag();
                    c.RebuildRowSet();
                }
            } rebuild{*this};
            filters.Deactivate(filter, HighestRowNumber(), LastLevel().LevelIndex);
        }
        Resync();
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::DeactivateFilter(int32_t handle) {
    return DeactivateIn(&TWDBLocalCursor::UserFilters, handle);
}

bool TWDBLocalCursor::DeactivateQueryFilter(int32_t handle) {
    return DeactivateIn(&TWDBLocalCursor::QueryFilters, handle);
}

bool TWDBLocalCursor::DropIn(TWDBLocalFilters& (TWDBLocalCursor::*list)() const, int32_t handle,
                             int32_t requestCode, bool clearOuterMarks) {
    Guarded(requestCode, [&] {
        TWDBLocalFilters& filters = (this->*list)();
        TWDBLocalFilter& filter = filters.FindByHandle(handle);
        struct Rebuild {
            TWDBLocalCursor& c;
            ~Rebuild() {
                c.UpdateFilteredFlag();
                c.RebuildRowSet();
            }
        } rebuild{*this};
        if (filter.Active()) {
            filters.Deactivate(filter, HighestRowNumber(), LastLevel().LevelIndex);
        }
        if (clearOuterMarks) {
            if (auto* query = dynamic_cast<TWDBQueryFilter*>(&filter);
                query != nullptr && !query->QueryExpr().OwnsToken()) {
                query->QueryExpr().MarkOuterReferences(nullptr);
            }
        }
        filters.Remove(filter);
        SetRowSetSize();
        Resync();
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::DropFilter(int32_t handle) {
    return DropIn(&TWDBLocalCursor::UserFilters, handle, kRequestDropFilter, false);
}

void TWDBLocalCursor::ApplyFilterBeforeMove(int32_t handle) {
    ActivateIn(&TWDBLocalCursor::QueryFilters, handle, kRequestActivateFilter, false, false);
}

bool TWDBLocalCursor::RemoveFilter(int32_t handle) {
    return DropIn(&TWDBLocalCursor::QueryFilters, handle, kRequestDropFilter, true);
}

bool TWDBLocalCursor::UpdateFilteredFlag() {
    const TWDBFilterLevel& level = LastLevel();
    FFiltered =
        level.QueryFilters.AnyActive() || level.UserFilters.AnyActive() || level.SequenceRangeSet;
    for (const auto& other : FLevels) {
        // Lower levels (a view's own conditions) keep the cursor filtered.
        if (other.get() != &level &&
            (other->QueryFilters.AnyActive() || other->UserFilters.AnyActive())) {
            FFiltered = true;
        }
    }
    return FFiltered;
}

void TWDBLocalCursor::SetRowSetSize() {
    FRowSet.SetSize(HighestRowNumber());
}

void TWDBLocalCursor::EvaluateAllFilters() {
    SetRowSetSize();
    if (!FFiltered) {
        return;
    }
    for (const auto& level : FLevels) {
        level->QueryFilters.EvaluateFrom(0, HighestRowNumber(), level->LevelIndex);
        level->UserFilters.EvaluateFrom(0, HighestRowNumber(), level->LevelIndex);
    }
}

void TWDBLocalCursor::RefreshFilters() {
    if (FFiltered) {
        EvaluateAllFilters();
        RebuildRowSet();
    }
}

void TWDBLocalCursor::UpdateFilters(int32_t rowNumber, bool deleted, const TWDBRowValues& values) {
    TestRowInFilters(rowNumber, deleted, values);
    RebuildRowSet();
}

void TWDBLocalCursor::TestRowInFilters(int32_t rowNumber, bool deleted,
                                       const TWDBRowValues& values) {
    ++FRowSetStamp;
    SetRowSetSize();
    if (FFiltered) {
        for (const auto& level : FLevels) {
            for (TWDBLocalFilters* filters : {&level->QueryFilters, &level->UserFilters}) {
                if (deleted) {
                    filters->RemoveRow(rowNumber);
                } else {
                    filters->UpdateRow(rowNumber, values);
                }
            }
        }
    }
}

int32_t TWDBLocalCursor::RebuildRowSet() {
    ++FRowSetStamp;
    FFoundPosition.Navigator = nullptr;
    // The last level's span taken from the found entry, kept for TakeFoundPosition.
    bool foundSpan = false;
    for (const auto& level : FLevels) {
        level->DerivedRange.SetActive(false);
        level->SequenceRange.SetActive(false);
        level->CombinedRange.SetActive(false);
    }
    if (!FFiltered) {
        FRowSet.Clear();
        FVisibleRowCount = 0;
        return 0;
    }
    SetRowSetSize();
    const int32_t size = FRowSet.Size();
    bool started = false;
    // The row set's count while nothing changed the row set since it was taken, else -1.
    int64_t visible = -1;
    for (size_t i = 0; i < FLevels.size(); ++i) {
        TWDBFilterLevel& level = *FLevels[i];
        visible = -1;
        bool merged = false;
        bool otherKinds = false;
        level.QueryFilters.Combine(FRowSet, level.CombinedRange, started, merged, otherKinds);
        if (!level.SequenceRangeSet) {
            level.UserFilters.Combine(FRowSet, level.CombinedRange, started, merged, otherKinds);
        }
        auto sequenceStep = [&] {
            if (!level.SequenceRangeSet) {
                return;
            }
            level.SequenceRange.Bitmap().SetSize(FRowSet.Size());
            level.SequenceRange.SetActive(true);
            level.SequenceRange.Evaluate(kFilterModeAll, level.LevelIndex);
            level.CombinedRange.Merge(level.SequenceRange);
        };
        // The derived span alone makes the level's range: its rows are the row set's own, so
        // the row set stays as it is and only the span's keys are needed (a join applies its
        // condition for every outer row, and copying and intersecting the sets each time cost
        // more than the search).
        bool spanOnly = false;
        if (started) {
            if (otherKinds && GetActiveIndex() >= 0 && size > 0) {
                visible = FRowSet.Count();
                const double share = static_cast<double>(visible) / size * 100.0;
                if (std::nearbyint(share) < kDerivedRangePercent) {
                    level.DerivedRange.SetActive(true);
                    if (!merged && !level.SequenceRangeSet) {
                        FFoundKeyTaken = false;
                        level.CombinedRange.TakeSpan(FRowSet, level.LevelIndex);
                        spanOnly = true;
                        foundSpan = FFoundKeyTaken && i + 1 == FLevels.size();
                    } else {
                        level.DerivedRange.Bitmap().SetSize(size);
                        level.DerivedRange.Bitmap().Assign(FRowSet);
                        level.DerivedRange.Evaluate(kFilterModeAll, level.LevelIndex);
                        level.CombinedRange.Merge(level.DerivedRange);
                    }
                }
            }
            sequenceStep();
        } else {
            started = true;
            // Level 0 without other filters starts from every row, unless its merged range
            // replaces the row set at once below (a sequence range reads it first).
            if (i == 0 && (!merged || level.SequenceRangeSet)) {
                FRowSet.SetAll();
            }
            sequenceStep();
        }
        if (!merged && !level.DerivedRange.Active() && !level.SequenceRange.Active()) {
            continue;
        }
        level.CombinedRange.SetActive(true);
        if (!spanOnly) {
            visible = -1;
            if (otherKinds || i != 0) {
                FRowSet.Intersect(level.CombinedRange.Bitmap());
            } else {
                FRowSet.Assign(level.CombinedRange.Bitmap());
            }
        }
        if (level.SequenceRange.Active()) {
            visible = -1;
            bool ignored = false;
            level.UserFilters.Combine(FRowSet, level.CombinedRange, started, ignored, ignored);
        }
    }
    FRowSet.SetSize(size);
    FVisibleRowCount = static_cast<int32_t>(visible >= 0 ? visible : FRowSet.Count());
    // Whatever was taken from the ranges while they were being rebuilt is stale now.
    ++FRowSetStamp;
    if (foundSpan && FFoundKey.Navigator != nullptr) {
        FFoundPosition = {FFoundKey.Navigator, FFoundKey.IndexPosition, FFoundKey.RowNumber,
                          FRowSetStamp, FChangeNumber};
    }
    return FVisibleRowCount;
}

bool TWDBLocalCursor::TakeFoundPosition(TWDBIndexNavigator& navigator) {
    const TFoundPosition found = std::exchange(FFoundPosition, TFoundPosition{});
    // The row set is still the one that came down to the entry, so the range is still the
    // entry's key alone: a descent to the range start lands on the entry (a primary key holds
    // it once), in the leaf the search copied under the same change number.
    if (found.Navigator == nullptr || found.RowSetStamp != FRowSetStamp ||
        found.ChangeNumber != FChangeNumber || found.ChangeNumber != FManager->GetChangeNumber() ||
        found.IndexPosition != navigator.IndexNo() || found.IndexPosition != GetActiveIndex() ||
        found.Navigator == &navigator || found.Navigator->GetCurrentRow() != found.RowNumber) {
        return false;
    }
    navigator.CurrentPage().AssignPage(found.Navigator->CurrentPage());
    navigator.Key().CopyPosition(found.Navigator->Key());
    return true;
}

bool TWDBLocalCursor::RowPassesFilters(const TWDBRowValues& values) {
    if (!FFiltered) {
        return true;
    }
    for (const auto& level : FLevels) {
        if (!level->QueryFilters.RowPasses(values)) {
            return false;
        }
    }
    for (const auto& level : FLevels) {
        if (!level->UserFilters.RowPasses(values)) {
            return false;
        }
    }
    return true;
}

void TWDBLocalCursor::CheckConstraint(const TWDBRowValues& values) {
    if (FConstrained && !RowPassesFilters(values)) {
        RaiseWDBError(kErrorCursorConstraint, texts::kCursorConstraint);
    }
}

// ---- Filter host ----

TWDBIndex& TWDBLocalCursor::FilterIndex(int32_t indexPosition) {
    TWDBIndexManager* indexes = FManager->GetIndexManager();
    TWDBIndexes* list = indexes != nullptr ? &indexes->Indexes() : nullptr;
    if (list == nullptr || indexPosition < 0 || indexPosition >= list->Count()) {
        RaiseFilterError(u"Index not found");
    }
    return list->Items(indexPosition);
}

TWDBFilterIndexNavigator& TWDBLocalCursor::RangeNavigator(int32_t indexPosition) {
    FilterIndex(indexPosition);
    if (static_cast<int32_t>(FRangeNavigators.size()) <= indexPosition) {
        FRangeNavigators.resize(static_cast<size_t>(indexPosition) + 1);
    }
    auto& navigator = FRangeNavigators[static_cast<size_t>(indexPosition)];
    if (!navigator) {
        navigator = std::make_unique<TWDBFilterIndexNavigator>(
            *FManager, indexPosition, FManager->Settings().StandardNullBehavior());
    }
    return *navigator;
}

void TWDBLocalCursor::SelectKeyRange(int32_t indexPosition, const TWDBKeyValues& low,
                                     const TWDBKeyValues& high, TWDBSparseBitmap& bitmap) {
    TWDBFilterIndexNavigator& navigator = RangeNavigator(indexPosition);
    navigator.SetFoundKey(&FFoundKey);
    navigator.SelectKeyRange(bitmap, low, high);
}

bool TWDBLocalCursor::FindKeyBounds(int32_t indexPosition, const TWDBSparseBitmap& rows,
                                    TWDBContainedIndexKeyValues& low,
                                    TWDBContainedIndexKeyValues& high) {
    if (indexPosition < 0) {
        return false;
    }
    FilterIndex(indexPosition);
    if (const TWDBContainedIndexKeyValues* key = FFoundKey.For(indexPosition, rows)) {
        AssignKey(low, *key);
        AssignKey(high, *key);
        FFoundKeyTaken = true;
        return true;
    }
    return FBoundsNavigator->FindKeyBounds(rows, indexPosition, low, high);
}

bool TWDBLocalCursor::SelectSequenceRange(int32_t indexPosition, int32_t from, int32_t to,
                                          TWDBSparseBitmap& bitmap, TWDBKeyValues& low,
                                          TWDBKeyValues& high) {
    if (indexPosition < 0) {
        bitmap.Clear();
        return false;
    }
    // The sequence counts the rows the levels let through so far (the user filters come
    // after it).
    return RangeNavigator(indexPosition)
        .SelectSequence(bitmap, from, to, low, high,
                        [&](int32_t row) { return row <= FRowSet.Size() && FRowSet.GetBit(row); });
}

bool TWDBLocalCursor::RowInRange(const TWDBRangeFilter& range, const TWDBRowValues& row) {
    if (!range.Active() || range.LowKey() == nullptr || range.IndexPosition() < 0) {
        return true;
    }
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
    FManager->BuildRowKeys(range.IndexPosition(), const_cast<TWDBRowValues&>(row), keys);
    if (keys.empty()) {
        return false;
    }
    return keys.front()->Compare(*range.LowKey(), 0, false) >= 0 &&
           keys.front()->Compare(*range.HighKey(), 0, false) <= 0;
}

}  // namespace wrendb
