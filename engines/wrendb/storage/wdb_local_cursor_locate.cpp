// LocateRow, the key match, and the range and key calls of a cursor without index order.
//
// A locate is one B-tree search when an index leads with exactly the located columns and
// compares their texts with the case option asked for; the cursor's navigator of that index
// stops at the first key beyond the key match, so the search never walks past the matching
// keys. Without such an index the visible rows are read in order and compared.

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

namespace {

constexpr int32_t kCaseInsensitiveBit = 1 << 20;

// The first index usable for a locate of columns, or -1.
int32_t FindLocateIndex(TWDBIndexManager* indexes, TWDBColumns& cursorColumns,
                        const std::vector<int32_t>& columns, bool caseInsensitive) {
    if (indexes == nullptr || columns.empty()) {
        return -1;
    }
    for (int32_t i = 0; i < indexes->Indexes().Count(); ++i) {
        TWDBIndex& index = indexes->Indexes().Items(i);
        TWDBIndexColumns& keyColumns = index.Columns();
        if (index.Type() == kIndexText ||
            keyColumns.Count() < static_cast<int32_t>(columns.size())) {
            continue;
        }
        bool fits = true;
        for (size_t j = 0; j < columns.size() && fits; ++j) {
            TWDBIndexColumn& keyColumn = keyColumns.Items(static_cast<int32_t>(j));
            TWDBColumn* column = keyColumn.FindColumn();
            fits = column != nullptr && column == &cursorColumns.Items(columns[j]);
            if (fits && static_cast<TWDBDataType>(column->DataType()) == TWDBDataType::Char) {
                fits = ((keyColumn.Collation() & kCaseInsensitiveBit) != 0) == caseInsensitive;
            }
        }
        if (fits) {
            return i;
        }
    }
    return -1;
}

}  // namespace

TWDBContainedIndexKeyValues& TWDBLocalCursor::KeptSearchKey(int32_t indexPosition) {
    TWDBIndex& index = FilterIndex(indexPosition);
    // The index object may be another one at the same place after a change of the table's
    // definition: its columns as they are now decide, not its address alone.
    if (!FSearchKey || &FSearchKey->Index() != &index || !SameKeyColumns(*FSearchKey, index)) {
        FSearchKey = std::make_unique<TWDBContainedIndexKeyValues>(CharacterSet(), index);
    }
    FSearchKey->SetKeyRowID(0);
    return *FSearchKey;
}

bool TWDBLocalCursor::SeekIndexKey(int32_t index, const TWDBContainedIndexKeyValues& search,
                                   bool caseInsensitive, int32_t partialLength) {
    bool found = false;
    Navigate([&](bool& restart) {
        TWDBCursorIndexNavigator& navigator = CursorIndexNavigator(index);
        SetKeyMatch(search, caseInsensitive, partialLength);
        struct Clear {
            TWDBLocalCursor& c;
            ~Clear() { c.ClearKeyMatch(); }
        } clear{*this};
        found = navigator.FindRow(search, partialLength, caseInsensitive, restart) == 0 &&
                !(navigator.IsBOF() && navigator.IsEOF());
        if (!restart && found) {
            SetToRowID(navigator.GetCurrentRow(), kNavigateForward, restart);
        }
    });
    return found;
}

void TWDBLocalCursor::SettleUniqueKeyPlan(int32_t handle, int32_t activeIndex,
                                          int32_t changeNumber) {
    TUniqueKeyPlan& plan = FUniqueKeyPlan;
    plan = TUniqueKeyPlan{};
    plan.Handle = handle;
    plan.Filters = &QueryFilters();
    plan.RowSetStamp = FRowSetStamp;
    plan.ActiveIndex = activeIndex;
    plan.ChangeNumber = changeNumber;
    if (HasRange()) {
        return;
    }
    // A sequence range counts its rows in the row set the filter's activation leaves, which
    // the key alone cannot give.
    for (const auto& level : FLevels) {
        if (level->SequenceRangeSet) {
            return;
        }
    }
    for (int32_t i = 0; i < plan.Filters->Count(); ++i) {
        if (plan.Filters->Item(i).Handle() == handle) {
            plan.Position = i;
            return;
        }
    }
}

int32_t TWDBLocalCursor::FindRowByUniqueKey(int32_t handle) {
    // A closed cursor has no filter levels: the filter path raises its error.
    if (FClosed) {
        return -1;
    }
    TWDBLocalFilters& filters = QueryFilters();
    const int32_t active = GetActiveIndex();
    const int32_t changeNumber = FManager->GetChangeNumber();
    TUniqueKeyPlan& plan = FUniqueKeyPlan;
    // Whether a range limits the cursor changes only with a rebuilt row set or another active
    // index; the table's indexes only with a change of its files. A list never gives a handle
    // twice, so the filter of the handle is still the one at its place while one of that
    // handle stands there.
    if (plan.Handle != handle || plan.Filters != &filters || plan.RowSetStamp != FRowSetStamp ||
        plan.ActiveIndex != active || plan.ChangeNumber != changeNumber ||
        (plan.Position >= 0 &&
         (plan.Position >= filters.Count() || filters.Item(plan.Position).Handle() != handle))) {
        SettleUniqueKeyPlan(handle, active, changeNumber);
    }
    if (plan.Position < 0) {
        return -1;
    }
    TWDBLocalFilter& filter = filters.Item(plan.Position);
    if (filter.Active()) {
        return -1;
    }
    // The key is evaluated as the filter's activation would: a failure is logged as its.
    const int32_t keyIndex =
        Guarded(kRequestActivateFilter, [&] { return filter.UniqueKey(FUniqueKey); });
    if (keyIndex < 0 || (active >= 0 && keyIndex != active)) {
        return -1;
    }
    // The rows the filter would select are the rows of the key that the row set of the other
    // active filters holds (every row, unfiltered); a unique index has at most one row of the
    // key, and the key search accepts only a row of the row set, as the filter's own search
    // with the row set combined would.
    if (keyIndex != plan.KeyIndex || FUniqueKey.Count() != plan.KeyCount) {
        const TWDBIndex& index = FilterIndex(keyIndex);
        plan.KeyIndex = keyIndex;
        plan.KeyCount = FUniqueKey.Count();
        plan.Index = &index;
        plan.SearchKey = nullptr;
        plan.KeyTaken = (index.Type() == kIndexPrimaryKey || index.Type() == kIndexUnique) &&
                        plan.KeyCount == index.Columns().Count();
    }
    if (!plan.KeyTaken) {
        return -1;
    }
    for (int32_t i = 0; i < FUniqueKey.Count(); ++i) {
        if (FUniqueKey.Item(i)->IsNull()) {
            return -1;
        }
    }
    if (active >= 0) {
        if (const int32_t found = FindUniqueKeyInImage(active); found >= 0) {
            return found;
        }
        if (!FindRowByKey(FUniqueKey, false, false)) {
            return 0;
        }
        return IsRowVisible(FNavigator->GetCurrentRow()) ? 1 : 0;
    }
    // In row order the key's index finds the row and the cursor moves to it (its order is
    // moot for one row). The index is only asked for the row: a point lookup over its pages in
    // place, the index navigator's own position left as it was (the cursor walks in row
    // order), and the row taken only when the row set holds it, as the positioned search
    // accepts it.
    bool found = false;
    Guarded(kRequestFindRowByKey, [&] {
        CheckForChanges(false);
        // A search key made for the plan's index while the plan holds describes the index as
        // it is: the table's definition has not changed since.
        TWDBContainedIndexKeyValues* search = FSearchKey.get();
        if (search == nullptr || search != plan.SearchKey || &search->Index() != plan.Index ||
            plan.ChangeNumber != FManager->GetChangeNumber()) {
            search = &KeptSearchKey(keyIndex);
            plan.SearchKey = plan.ChangeNumber == FManager->GetChangeNumber() ? search : nullptr;
        }
        search->SetKeyRowID(0);
        search->SetCount(FUniqueKey.Count());
        for (int32_t i = 0; i < FUniqueKey.Count(); ++i) {
            search->Item(i)->Assign(*FUniqueKey.Item(i));
        }
        Navigate([&](bool& restart) {
            const int32_t row = CursorIndexNavigator(keyIndex).FindEqualKeyRow(*search, 0);
            found = row != 0 && IsRowVisible(row);
            if (found) {
                SetToRowID(row, kNavigateForward, restart);
            }
        });
    });
    // The flags as the positioned search leaves them (its row sync's first step).
    UpdateBOFEOF();
    return found && IsRowVisible(FNavigator->GetCurrentRow()) ? 1 : 0;
}

int32_t TWDBLocalCursor::FindUniqueKeyInImage(int32_t indexPosition) {
    // FindRowByKey's steps for a key its navigator answers from its leaf copy: the changes
    // taken in, the entry found equal and accepted (its row in the row set), the row navigator
    // moved onto its row. A move that must re-read the files leaves it to FindRowByKey, which
    // searches again after them.
    bool answered = false;
    TWDBCursorIndexNavigator* navigator = nullptr;
    Guarded(kRequestFindRowByKey, [&] {
        CheckForChanges(false);
        navigator = ExistingIndexNavigator(indexPosition);
        if (navigator == nullptr) {
            return;
        }
        const int32_t row = navigator->FindInImage(FUniqueKey);
        if (row < 1 || !IsRowVisible(row)) {
            return;
        }
        bool restart = false;
        SetToRowID(row, kNavigateForward, restart);
        answered = !restart;
    });
    if (!answered) {
        return -1;
    }
    // Without a row check the sync only takes the flags, which the active index's navigator
    // holds (UpdateBOFEOF's ReadEnds reads them there).
    if (HasRowFilter()) {
        FindNearestValidRow(kSyncForward);
    } else {
        SetBOF(navigator->IsBOF());
        SetEOF(navigator->IsEOF());
    }
    return IsRowVisible(FNavigator->GetCurrentRow()) ? 1 : 0;
}

void TWDBLocalCursor::RaiseLocateError(std::u16string_view text) const {
    RaiseWDBError(kErrorLocate, texts::kLocate, {text});
}

bool TWDBLocalCursor::LocateRow(const std::vector<int32_t>& columns, const TWDBValues& values,
                                bool caseInsensitive, int32_t partialLength) {
    std::vector<TWDBColumn*> located;
    for (int32_t position : columns) {
        located.push_back(&Columns().Items(position));
    }
    bool found = false;
    Guarded(kRequestLocateRow, [&] {
        const int32_t index =
            FindLocateIndex(FManager->GetIndexManager(), Columns(), columns, caseInsensitive);
        if (index >= 0) {
            CheckForChanges(false);
            TWDBContainedIndexKeyValues& search = KeptSearchKey(index);
            search.SetCount(values.Count());
            for (int32_t i = 0; i < values.Count(); ++i) {
                search.Item(i)->Assign(*values.Item(i));
            }
            found = SeekIndexKey(index, search, caseInsensitive, partialLength);
        } else {
            auto row = CreateRow(false);
            bool more = FirstRow() && !IsEOF();
            while (more) {
                ReadCurrentRow(*row);
                if (row->Values().CompareKey(values, partialLength, caseInsensitive, located) ==
                    0) {
                    found = true;
                    break;
                }
                NextRow();
                more = !IsEOF();
            }
        }
        Resync();
    });
    const bool stayed = FindNearestValidRow(kSyncForward);
    if (found || !stayed) {
        if (IsBOF() && IsEOF()) {
            return false;
        }
        auto row = CreateRow(false);
        ReadCurrentRow(*row);
        return row->Values().CompareKey(values, partialLength, caseInsensitive, located) == 0;
    }
    return false;
}

void TWDBLocalCursor::RestorePosition(const TWDBKeyValues& bookmark, bool wasBOF, bool wasEOF) {
    if (FPositionRestored) {
        return;
    }
    FPositionRestored = true;
    const int32_t index = GetActiveIndex();
    if (index < 0) {
        return;
    }
    Guarded(kRequestSetToRowBookmark, [&] {
        CheckForChanges(false);
        TWDBContainedIndexKeyValues& key = KeptSearchKey(index);
        key.Assign(bookmark);
        Navigate([&](bool& restart) {
            TWDBCursorIndexNavigator& navigator = CursorIndexNavigator(index);
            navigator.FindKeyWithRowID(key, restart);
            if (!restart) {
                navigator.SetBOF(wasBOF);
                navigator.SetEOF(wasEOF);
                SetToRowID(navigator.GetCurrentRow(), kNavigateForward, restart);
            }
        });
    });
}

bool TWDBLocalCursor::FindRowByKey(const TWDBValues&, bool, bool) {
    FindNearestValidRow(kSyncForward);
    return false;
}

bool TWDBLocalCursor::SetToSequenceNumber(int32_t number) {
    Guarded(kRequestSetToSequenceNumber, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) { FNavigator->SetToSequenceNumber(number, restart); });
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::SetToRowValues(TWDBCursorRow& row) {
    Guarded(kRequestSetToRowValues, [&] {
        CheckForChanges(false);
        Navigate([&](bool& restart) {
            if (FNavigator->FindRow(row.Values(), 0, false, restart) == 0 && !restart) {
                SetToRowID(FNavigator->GetCurrentRow(), kNavigateForward, restart);
            }
        });
    });
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::SetToBookmark(const TWDBKeyValues&) {
    FindNearestValidRow(kSyncForward);
    return false;
}

bool TWDBLocalCursor::SetRange(const TWDBValues&, const TWDBValues&) {
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::CancelRange() {
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::SetSequenceRange(int32_t, int32_t) {
    return FindNearestValidRow(kSyncForward);
}

bool TWDBLocalCursor::CancelSequenceRange() {
    return FindNearestValidRow(kSyncForward);
}

}  // namespace wrendb
