#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"

// Design notes.
//
// The active index's navigator N decides the position; the row navigator follows it onto N's
// row (SetToRowID) so that reads, edits and the physical calls of the base see the same row.
//
// Invariants:
// 1. With an active index, the row navigator's current row is N's current row after every
//    completed move.
// 2. N never stops on a row outside the row set, nor, on the active index, outside the last
//    level's combined key range.
// 3. The key match is set only for the duration of one search; ClearKeyMatch runs on every exit.

#include <algorithm>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

// ---- TWDBIndexedLocalCursor ----

TWDBIndexedLocalCursor::TWDBIndexedLocalCursor(TWDBTableManager& manager, std::u16string_view name,
                                               bool readOnly, bool sensitive)
    : TWDBLocalCursor(manager, name, readOnly, sensitive) {
    // Nothing to restore: the indexed cursor positions by bookmark itself.
    FPositionRestored = true;
}

TWDBIndexedLocalCursor::~TWDBIndexedLocalCursor() = default;

TWDBCursorIndexNavigator& TWDBIndexedLocalCursor::Navigator() {
    // The active index was checked when it was set: its navigator, once made, is only selected
    // again (as a step does).
    if (TWDBCursorIndexNavigator* existing = ExistingIndexNavigator(FActiveIndex)) {
        existing->SelectIndex();
        return *existing;
    }
    return CursorIndexNavigator(FActiveIndex);
}

bool TWDBIndexedLocalCursor::SetActiveIndex(int32_t index) {
    if (index == FActiveIndex) {
        return FindNearestValidRow(kSyncForward);
    }
    Guarded(kRequestSetActiveIndex, [&] {
        if (index >= 0) {
            FilterIndex(index);
            SetActiveIndexName(FManager->GetIndexManager()->Indexes().Items(index).GetName());
        } else {
            SetActiveIndexName(u"");
        }
        FActiveIndex = index;
        TWDBFilterLevel& level = LastLevel();
        level.LevelIndex = index;
        level.UserRange->Unprepare();
        level.DerivedRange.Unprepare();
        level.CombinedRange.Unprepare();
    });
    DeactivateFilter(LastLevel().UserRange->Handle());
    return FindNearestValidRow(kSyncForward);
}

bool TWDBIndexedLocalCursor::HasRange() {
    const TWDBRangeFilter& combined = LastLevel().CombinedRange;
    return FActiveIndex >= 0 && combined.Active() && combined.HasRange() &&
           combined.LowKey() != nullptr && combined.IndexPosition() == FActiveIndex;
}

TWDBKeyValues* TWDBIndexedLocalCursor::GetRangeStart() {
    return LastLevel().CombinedRange.LowKey();
}

TWDBKeyValues* TWDBIndexedLocalCursor::GetRangeEnd() {
    return LastLevel().CombinedRange.HighKey();
}

// The position flags and row of the active index's navigator need no index selected: they
// read the navigator's own state (a cursor asked between every move).
bool TWDBIndexedLocalCursor::IsBOF() {
    return FActiveIndex < 0 ? TWDBLocalCursor::IsBOF() : PositionNavigator().IsBOF();
}

bool TWDBIndexedLocalCursor::IsEOF() {
    return FActiveIndex < 0 ? TWDBLocalCursor::IsEOF() : PositionNavigator().IsEOF();
}

void TWDBIndexedLocalCursor::ReadEnds(bool& bof, bool& eof) {
    if (FActiveIndex < 0) {
        TWDBLocalCursor::ReadEnds(bof, eof);
        return;
    }
    const TWDBCursorIndexNavigator& navigator = PositionNavigator();
    bof = navigator.IsBOF();
    eof = navigator.IsEOF();
}

int32_t TWDBIndexedLocalCursor::GetRowID() {
    return FActiveIndex < 0 ? TWDBLocalCursor::GetRowID() : PositionNavigator().GetCurrentRow();
}

int32_t TWDBIndexedLocalCursor::IndexReadAheadCount(int32_t row, int32_t direction, int32_t limit) {
    if (FActiveIndex < 0 || direction == 0) {
        return 0;
    }
    TWDBCursorIndexNavigator* navigator = ExistingIndexNavigator(FActiveIndex);
    // The navigator must stand on the row being read (a walk reads the row its key names).
    if (navigator == nullptr || navigator->IsBOF() || navigator->IsEOF() ||
        navigator->GetCurrentRow() != row) {
        return 0;
    }
    return navigator->GetReadAheadCount(row, direction, limit);
}

TWDBCursorIndexNavigator& TWDBIndexedLocalCursor::PositionNavigator() {
    TWDBCursorIndexNavigator* navigator = ExistingIndexNavigator(FActiveIndex);
    return navigator != nullptr ? *navigator : Navigator();
}

bool TWDBIndexedLocalCursor::FirstRow() {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::FirstRow();
    }
    Guarded(kRequestFirstRow, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& n = Navigator();
            if (TakeFoundPosition(n)) {
                // Where the navigator's FirstRow would descend to; the rest as there.
                n.SetBOF(true);
                n.SetEOF(false);
                n.SyncToAcceptedRow(kNavigateForward, restart);
            } else {
                n.FirstRow(restart);
            }
            if (!restart) {
                SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateForward,
                           restart);
            }
        });
    });
    return FindAcceptedRow(kSyncForwardFirst) && !(IsBOF() && IsEOF());
}

bool TWDBIndexedLocalCursor::LastRow() {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::LastRow();
    }
    Guarded(kRequestLastRow, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& n = Navigator();
            n.LastRow(restart);
            if (!restart) {
                SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateBackward,
                           restart);
            }
        });
    });
    return FindAcceptedRow(kSyncBackwardFirst) && !(IsBOF() && IsEOF());
}

void TWDBIndexedLocalCursor::Step(bool forward) {
    Guarded(forward ? kRequestNextRow : kRequestPriorRow, [&] {
        if (CheckForChanges(false)) {
            Resync();
        }
        bool restart = false;
        // The active index was checked when it was set; a step only selects it again.
        TWDBCursorIndexNavigator* existing = ExistingIndexNavigator(FActiveIndex);
        if (existing != nullptr) {
            existing->SelectIndex();
        }
        TWDBCursorIndexNavigator& navigator = existing != nullptr ? *existing : Navigator();
        if (VisibleRowCount() == 1 && StepPastOnlyRow(navigator, forward)) {
            return;
        }
        if (forward) {
            navigator.NextRow(restart);
        } else {
            navigator.PriorRow(restart);
        }
        // On a retry only the row is read again: the index is not advanced twice.
        while (true) {
            if (restart) {
                CheckForChanges(false);
            }
            SetToRowID(navigator.GetCurrentRow(), forward ? kNavigateForward : kNavigateBackward,
                       restart);
            if (!restart) {
                break;
            }
        }
    });
}

bool TWDBIndexedLocalCursor::StepPastOnlyRow(TWDBCursorIndexNavigator& navigator, bool forward) {
    // A row set of one row (a join's parent found by its key) that the cursor stands on: every
    // way the navigator's step can go (the next entry outside the range, or inside it but not
    // in the row set, or no next entry) ends back on this row with the far end's flag set and
    // the near one's cleared, whatever the flags were, and the row is read again unchanged
    // (the change number was checked first). The flags are set without the walk and the read.
    if (!Filtered() || VisibleRowCount() != 1 || (navigator.IsBOF() && navigator.IsEOF())) {
        return false;
    }
    const int32_t row = navigator.GetCurrentRow();
    if (row < 1 || !IsRowVisible(row) || FNavigator->GetCurrentRow() != row) {
        return false;
    }
    navigator.SetBOF(!forward);
    navigator.SetEOF(forward);
    return true;
}

void TWDBIndexedLocalCursor::NextRow() {
    if (FActiveIndex < 0) {
        TWDBLocalCursor::NextRow();
        return;
    }
    Step(true);
}

void TWDBIndexedLocalCursor::PriorRow() {
    if (FActiveIndex < 0) {
        TWDBLocalCursor::PriorRow();
        return;
    }
    Step(false);
}

void TWDBIndexedLocalCursor::Resync() {
    if (FActiveIndex < 0) {
        TWDBLocalCursor::Resync();
        return;
    }
    const int32_t current = FNavigator->GetCurrentRow();
    if (current < 1) {
        return;
    }
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
    FManager->BuildRowKeys(FActiveIndex, FNavigator->CurrentValues(), keys);
    if (keys.empty()) {
        return;
    }
    Navigate([&](bool& restart) {
        TWDBCursorIndexNavigator& n = Navigator();
        // A row before (after) a new key range would be left key by key up to the range's
        // first (last) accepted row: the range's end is sought at once instead. The flags are
        // those of that walk: neither end from before the range, EOF from after it.
        const int side = n.CompareToRange(*keys.front());
        if (side < 0) {
            if (n.FirstRow(restart) && !(n.IsBOF() && n.IsEOF())) {
                n.SetBOF(false);
            }
        } else if (side > 0) {
            n.LastRow(restart);
        } else {
            n.FindKeyWithRowID(*keys.front(), restart);
            if (!restart) {
                n.SyncToAcceptedRow(kNavigateForward, restart);
            }
        }
        if (!restart) {
            SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateForward, restart);
        }
    });
}

bool TWDBIndexedLocalCursor::FindRowByKey(const TWDBValues& keyValues, bool nearest,
                                          bool caseInsensitive) {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::FindRowByKey(keyValues, nearest, caseInsensitive);
    }
    bool found = false;
    Guarded(kRequestFindRowByKey, [&] {
        int32_t length = 0;
        const int32_t last = keyValues.Count() - 1;
        if (nearest && last >= 0 && keyValues.Item(last)->IsText() &&
            !keyValues.Item(last)->IsNull()) {
            length = static_cast<int32_t>(keyValues.Item(last)->GetAsString().size());
        }
        CheckForChanges(false);
        TWDBContainedIndexKeyValues& search = KeptSearchKey(FActiveIndex);
        // The kept key's values are its own (nothing rebinds them): a count kept is kept.
        if (search.Count() != keyValues.Count()) {
            search.SetCount(keyValues.Count());
        }
        for (int32_t i = 0; i < keyValues.Count(); ++i) {
            search.Item(i)->Assign(*keyValues.Item(i));
        }
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& n = Navigator();
            if (nearest) {
                found = n.FindRow(search, length, caseInsensitive, restart) == 0;
            } else {
                SetKeyMatch(search, caseInsensitive, 0);
                struct Clear {
                    TWDBIndexedLocalCursor& c;
                    ~Clear() { c.ClearKeyMatch(); }
                } clear{*this};
                found = n.FindRow(search, 0, caseInsensitive, restart) == 0 &&
                        !(n.IsBOF() && n.IsEOF());
            }
            if (!restart) {
                SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateForward,
                           restart);
            }
        });
    });
    FindNearestValidRow(kSyncForward);
    return found;
}

bool TWDBIndexedLocalCursor::SetToSequenceNumber(int32_t number) {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::SetToSequenceNumber(number);
    }
    Guarded(kRequestSetToSequenceNumber, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& n = Navigator();
            n.SetToSequenceNumber(number, restart);
            if (!restart) {
                SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateForward,
                           restart);
            }
        });
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBIndexedLocalCursor::SetToBookmark(const TWDBKeyValues& bookmark) {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::SetToBookmark(bookmark);
    }
    bool found = false;
    Guarded(kRequestSetToRowBookmark, [&] {
        CheckForChanges(false);
        TWDBContainedIndexKeyValues& key = KeptSearchKey(FActiveIndex);
        key.Assign(bookmark);
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& n = Navigator();
            found = n.FindKeyWithRowID(key, restart) == 0;
            if (!restart) {
                SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateForward,
                           restart);
            }
        });
    });
    FindNearestValidRow(kSyncForward);
    return found;
}

bool TWDBIndexedLocalCursor::SetToRowValues(TWDBCursorRow& row) {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::SetToRowValues(row);
    }
    Guarded(kRequestSetToRowValues, [&] {
        CheckForChanges(false);
        std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
        FManager->BuildRowKeys(FActiveIndex, row.Values(), keys);
        if (keys.empty()) {
            return;
        }
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& n = Navigator();
            n.FindKeyWithRowID(*keys.front(), restart);
            if (!restart) {
                SetToRowID(n.IsBOF() && n.IsEOF() ? 0 : n.GetCurrentRow(), kNavigateForward,
                           restart);
            }
        });
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBIndexedLocalCursor::SetRange(const TWDBValues& low, const TWDBValues& high) {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::SetRange(low, high);
    }
    TWDBRangeFilter& range = *LastLevel().UserRange;
    Guarded(kRequestSetRange, [&] {
        if (range.Active()) {
            UserFilters().Deactivate(range, HighestRowNumber(), FActiveIndex);
        }
        range.Prepare(FActiveIndex);
        for (auto [target, source] : {std::pair{range.LowKey(), &low}, {range.HighKey(), &high}}) {
            target->SetCount(std::min(source->Count(), target->Count()));
            for (int32_t i = 0; i < target->Count(); ++i) {
                target->Item(i)->Assign(*source->Item(i));
            }
            target->SetKeyRowID(0);
        }
        range.SetHasRange(true);
    });
    return ActivateFilter(range.Handle());
}

bool TWDBIndexedLocalCursor::CancelRange() {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::CancelRange();
    }
    return DeactivateFilter(LastLevel().UserRange->Handle());
}

bool TWDBIndexedLocalCursor::SetSequenceRange(int32_t from, int32_t to) {
    if (FActiveIndex < 0) {
        return TWDBLocalCursor::SetSequenceRange(from, to);
    }
    Guarded(kRequestSetSequenceRange, [&] {
        CheckForChanges(false);
        TWDBFilterLevel& level = LastLevel();
        level.SequenceRangeSet = true;
        level.SequenceRange.Prepare(level.LevelIndex);
        level.SequenceRange.SetSequence(from, to);
        FFiltered = true;
        SetRowSetSize();
        RebuildRowSet();
        Resync();
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBIndexedLocalCursor::CancelSequenceRange() {
    if (LastLevel().SequenceRangeSet) {
        Guarded(kRequestCancelSequenceRange, [&] {
            LastLevel().SequenceRangeSet = false;
            CheckForChanges(false);
            UpdateFilteredFlag();
            RebuildRowSet();
            Resync();
        });
    }
    return FindNearestValidRow(kSyncForward);
}

}  // namespace wrendb
