// VERIFY TABLE and REPAIR TABLE of an open base table: the file checks of the storage layer,
// then the logical pass over every row (BLOB references, constraints, index keys) and, with
// repair, the fixes: bad BLOB references cleared, violating rows deleted, indexes missing keys
// rebuilt.
//
// Invariants:
//  1. Without repair nothing is written: every finding is only logged ("- Not Fixed").
//  2. A first BLOB block belongs to one row: the first row that names it keeps it, every later
//     one is reported (and with repair loses its value).
//  3. With repair a deleted row first loses its keys, so a duplicate of it met later in the
//     pass is checked against the rows that stay, not against the one that went.
//  4. After a repair every index flagged during the pass is rebuilt from the remaining rows;
//     a rebuild that fails empties the whole index file and rebuilds every index once more.
//  5. A verification (no repair) of an index keyed on one integral column does not search the
//     index for each row: one walk over its leaves first notes, per row number, the entry that
//     names the row (TIndexEntriesByRow). A row's key is then present when the one entry naming
//     its row holds that key, and no other row holds a key of a key constraint when the entry
//     shares its key columns with no neighbour. Both answers are those of the search, since a
//     search finds the one entry of a (key, KeyRowID) in keys kept in order; where the walk
//     cannot tell (a row named twice, an entry repeated, a key shared) the row is searched as
//     before, and an index whose leaves are out of order, or that another process changed
//     during the walk, is searched for every row. With repair, rows deleted during the pass
//     take their keys with them, so every row is searched.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// Per row number, the entry of one index (keyed on one integral column) that names the row,
// from one walk over the index's leaves (invariant 5).
class TIndexEntriesByRow {
public:
    // Reads index indexNo of table for rows 1..rowCount; false when the answers cannot come
    // from the walk (leaves out of order, the files changed by another process) or when goOn,
    // asked now and then, answers false (stopped then set).
    bool Read(TWDBBaseTableManager& table, int32_t indexNo, int32_t rowCount,
              const std::function<bool()>& goOn, bool& stopped) {
        TWDBIndex& index = table.BaseTable()->Indexes().Items(indexNo);
        FKey = std::make_unique<TWDBContainedIndexKeyValues>(table.CharacterSet(), index);
        const bool descending = FKey->KeyColumns()[0].Descending;
        FSlots.assign(static_cast<size_t>(rowCount) + 1, TSlot{});
        TWDBIndexNavigator& navigator = table.IndexNavigator(indexNo);
        struct TClear {
            TWDBIndexNavigator& Navigator;
            ~TClear() { Navigator.ClearRow(); }
        } clear{navigator};
        bool restart = false;
        TSlot prior;
        int32_t priorRow = 0;
        bool first = true;
        uint32_t taken = 0;
        for (bool ok = navigator.FirstRow(restart); ok && !restart;
             ok = navigator.NextRow(restart)) {
            if ((++taken & 0xFFF) == 0 && !goOn()) {
                stopped = true;
                return false;
            }
            const TWDBIndexKey& key = navigator.Key();
            TSlot entry;
            entry.Null = key.Item(0)->IsNull();
            if (!entry.Null) {
                IntegralKeyNumber(*key.Item(0), entry.Number);
            }
            entry.KeyRowID = key.GetKeyRowID();
            const int32_t row = key.GetRowNumber();
            if (!first) {
                const int order = Order(prior, entry, descending);
                if (order > 0 || (order == 0 && prior.KeyRowID > entry.KeyRowID)) {
                    return false;
                }
                if (order == 0) {
                    // Equal key columns: neither row's key is its own alone; an equal KeyRowID
                    // too leaves open which entry a search finds.
                    const bool repeated = prior.KeyRowID == entry.KeyRowID;
                    for (const int32_t named : {priorRow, row}) {
                        if (TSlot* slot = Slot(named)) {
                            slot->Shared = true;
                            slot->Entries = repeated ? 2 : slot->Entries;
                        }
                    }
                    entry.Shared = true;
                }
            }
            if (TSlot* slot = Slot(row)) {
                if (slot->Entries == 0) {
                    const bool shared = slot->Shared;
                    *slot = entry;
                    slot->Shared = shared || entry.Shared;
                    slot->Entries = 1;
                } else {
                    slot->Entries = 2;
                }
            }
            prior = entry;
            priorRow = row;
            first = false;
        }
        return !restart;
    }

    enum class TAnswer { Yes, No, Unknown };

    // Whether the index holds key (the row's key in this index) for row number.
    TAnswer HoldsKey(const TWDBIndexKeyValues& key, int32_t number) {
        const TSlot* slot = Slot(number);
        if (slot == nullptr || slot->Entries > 1) {
            return TAnswer::Unknown;
        }
        if (slot->Entries == 0) {
            return TAnswer::No;
        }
        const TSlot wanted = Entry(key);
        return Order(*slot, wanted, false) == 0 && slot->KeyRowID == wanted.KeyRowID ? TAnswer::Yes
                                                                                     : TAnswer::No;
    }

    // Whether the row's non-NULL key (key columns as in values of the row) is held by its own
    // entry alone, so that no other row holds an equal key.
    bool KeyIsTheRowsAlone(const TWDBIndexKeyValues& key, int32_t number) {
        const TSlot* slot = Slot(number);
        if (slot == nullptr || slot->Entries != 1 || slot->Shared) {
            return false;
        }
        const TSlot wanted = Entry(key);
        return !wanted.Null && Order(*slot, wanted, false) == 0;
    }

private:
    struct TSlot {
        int64_t Number = 0;
        int32_t KeyRowID = 0;
        // Entries naming the row: 0, 1, or 2 for more than one (or one a search may miss).
        uint8_t Entries = 0;
        bool Null = false;
        // Another entry has equal key columns.
        bool Shared = false;
    };

    // As the key comparison orders an integral column: NULL first, then numbers.
    static int Order(const TSlot& a, const TSlot& b, bool descending) {
        int result = 0;
        if (a.Null || b.Null) {
            result = a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
        } else {
            result = a.Number < b.Number ? -1 : (a.Number > b.Number ? 1 : 0);
        }
        return descending ? -result : result;
    }

    // A row's key as the index holds it: through the key column's own type.
    TSlot Entry(const TWDBIndexKeyValues& key) {
        FKey->Assign(key);
        TSlot entry;
        entry.Null = FKey->Item(0)->IsNull();
        if (!entry.Null) {
            IntegralKeyNumber(*FKey->Item(0), entry.Number);
        }
        entry.KeyRowID = key.GetKeyRowID();
        return entry;
    }

    TSlot* Slot(int32_t row) {
        return row >= 1 && static_cast<size_t>(row) < FSlots.size()
                   ? &FSlots[static_cast<size_t>(row)]
                   : nullptr;
    }

    std::unique_ptr<TWDBContainedIndexKeyValues> FKey;
    std::vector<TSlot> FSlots;
};

// Row slots are kept for indexes while they take at most this many bytes together.
constexpr int64_t kEntriesByRowBudget = int64_t{1} << 30;

}  // namespace

std::u16string LocalDateTimeText() {
    TWDBContainedValue value(1);
    value.SetDataType(TWDBDataType::Timestamp);
    value.SetAsTimestamp(CurrentTimeStamp(false));
    return value.GetAsString();
}

int32_t TWDBBaseTableManager::PrimaryKeyIndex() const {
    for (int32_t i = 0; i < static_cast<int32_t>(FIndexKeys.size()); ++i) {
        if (Table().Indexes().Items(i).Type() == kIndexPrimaryKey) {
            return i;
        }
    }
    return -1;
}

std::u16string TWDBBaseTableManager::RowText(const TWDBRowValues& values) {
    const int32_t primaryIndex = PrimaryKeyIndex();
    if (primaryIndex < 0) {
        return values.Item(0)->GetAsString();
    }
    BuildKey(primaryIndex, values, values.Item(0)->GetAsInteger());
    return KeyText(primaryIndex);
}

void TWDBBaseTableManager::LogVerificationError(std::u16string_view text, const TWDBColumn* column,
                                                bool repair) {
    const TWDBStorageTable& table = TWDBTableManager::Table();
    if (column != nullptr) {
        LogMessage(FormatText(u"Verification error for the %s %s in the %s %s (%s) - %s",
                              {column->GetObjectType(), column->GetName(), table.Name,
                               table.ObjectType, text, FixedText(repair)}));
    } else {
        LogMessage(FormatText(u"Verification error for the %s %s (%s) - %s",
                              {table.Name, table.ObjectType, text, FixedText(repair)}));
    }
}

bool TWDBBaseTableManager::VerifyFiles(bool& errors, bool repair) {
    bool found = false;
    bool result = GetRowsetManager()->Verify(found, repair);
    errors = errors || found;
    const TWDBStorageTable& table = TWDBTableManager::Table();
    if (result && GetIndexManager() != nullptr) {
        result = GetIndexManager()->Verify(found, repair);
        errors = errors || found;
    }
    if (result && table.HasBlobColumns && GetBlobManager() != nullptr) {
        result = GetBlobManager()->Verify(found, repair);
        errors = errors || found;
    }
    if (result && table.Published && GetPublishedUpdatesManager() != nullptr) {
        result = GetPublishedUpdatesManager()->Verify(found, repair);
        errors = errors || found;
    }
    return result;
}

bool TWDBBaseTableManager::VerifyBlobReferences(TWDBRowsetRow& row, TWDBRowValues& values,
                                                TWDBSparseBitmap& claimed, bool repair,
                                                bool& errors) {
    TWDBBlobManager* blobs = GetBlobManager();
    TWDBColumns& columns = Table().Columns();
    bool changed = false;
    for (int32_t c = 1; c < columns.Count(); ++c) {
        if (columns.Items(c).Type() != TWDBDataType::Blob) {
            continue;
        }
        TWDBRowValue& value = values.RowValue(c);
        const int32_t first = value.GetBlobBlock();
        if (first == 0) {
            continue;
        }
        auto report = [&](std::u16string_view format, int64_t number) {
            errors = true;
            LogVerificationError(
                FormatText(format, {RowText(values), platform::text::U16(std::to_string(number))}),
                &columns.Items(c), repair);
        };
        auto clear = [&] {
            if (repair) {
                value.SetBlobBlock(0);
                value.SetBlobSize(0);
                changed = true;
            }
        };
        const int32_t blockCount = blobs != nullptr ? blobs->GetBufferCount() : 0;
        if (first < 0 || first > blockCount) {
            report(u"Invalid BLOB block number in the row %s (%s)", first);
            clear();
            continue;
        }
        if (claimed.GetBit(first)) {
            report(u"Invalid BLOB block number in the row %s (%s)", first);
            clear();
            continue;
        }
        claimed.SetBit(first);
        TWDBChainBlock* block = blobs->GetBlock(first, false, 1);
        struct TRelease {
            TWDBBlobManager* Blobs;
            TWDBChainBlock* Block;
            ~TRelease() { Blobs->ReleaseBlock(*Block); }
        } release{blobs, block};
        if (block->BlockType() != 1) {
            report(u"Invalid BLOB block number in the row %s (%s)", block->BlockType());
            clear();
            continue;
        }
        if (block->TotalSize() != value.GetBlobSize()) {
            report(u"Invalid BLOB size in the row %s (%s)", block->TotalSize());
            if (repair) {
                value.SetBlobSize(block->TotalSize());
                changed = true;
            }
        }
        if (block->RowVersion() != row.Version()) {
            report(u"Invalid BLOB row version in the row %s (%s)", block->RowVersion());
            if (repair) {
                block->SetRowVersion(row.Version());
            }
        }
    }
    return changed;
}

bool TWDBBaseTableManager::HasRowKeys(int32_t indexNo, TWDBRowValues& values, int32_t rowNumber) {
    TWDBIndexNavigator& navigator = IndexNavigator(indexNo);
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
    BuildRowKeys(indexNo, values, keys);
    for (const auto& key : keys) {
        if (!navigator.KeyExists(*key, rowNumber)) {
            return false;
        }
    }
    return true;
}

bool TWDBBaseTableManager::VerifyRows(bool& errors, bool repair, std::vector<bool>& rebuild) {
    StatusVerifying(0, u"Verifying table contents (logical)");
    TWDBProgressScope progress(Session());
    TWDBProgressGate gate;
    TWDBRowsetManager& rows = *GetRowsetManager();
    TWDBSparseBitmap claimed(true, false);
    if (GetBlobManager() != nullptr) {
        claimed.SetSize(GetBlobManager()->GetBufferCount());
    }
    TWDBRowsetRowValues values(*this, true);
    const int32_t count = rows.GetBufferCount();
    const int32_t indexCount = static_cast<int32_t>(FIndexKeys.size());
    bool result = true;
    // Invariant 5: the entries by row of each index that allows it, when nothing is repaired.
    std::vector<std::unique_ptr<TIndexEntriesByRow>> byRow(static_cast<size_t>(indexCount));
    int64_t budget = kEntriesByRowBudget;
    for (int32_t i = 0; i < indexCount && !repair; ++i) {
        TWDBIndex& index = Table().Indexes().Items(i);
        int64_t number = 0;
        const int64_t bytes = (int64_t{count} + 1) * 16;
        if (IsTextIndex(i) || index.Columns().Count() != 1 || bytes > budget ||
            FIndexKeys[static_cast<size_t>(i)]->Count() != 1 ||
            !IntegralKeyNumber(*FIndexKeys[static_cast<size_t>(i)]->Item(0), number)) {
            continue;
        }
        auto entries = std::make_unique<TIndexEntriesByRow>();
        bool stopped = false;
        bool read = false;
        try {
            read = entries->Read(
                *this, i, count,
                [&] {
                    return Session() == nullptr || !gate.Passes(*Session()) ||
                           progress.Update(0, 1);
                },
                stopped);
        } catch (const EWDBException&) {
            // A page the walk cannot read: the rows are searched, as without the walk.
            read = false;
        }
        if (stopped) {
            return false;
        }
        if (read) {
            byRow[static_cast<size_t>(i)] = std::move(entries);
            budget -= bytes;
        }
    }
    // Each index's key of the row (kept per index: a row's key is refilled, not built again).
    std::vector<std::vector<std::unique_ptr<TWDBIndexKeyValues>>> keys(
        static_cast<size_t>(indexCount));
    // The row's keys in index i are all there (a search per key unless the walk tells).
    auto hasRowKeys = [&](int32_t i, int32_t number) {
        TIndexEntriesByRow* entries = byRow[static_cast<size_t>(i)].get();
        if (entries != nullptr) {
            auto& key = keys[static_cast<size_t>(i)];
            BuildRowKeys(i, values, key);
            const auto answer = entries->HoldsKey(*key.front(), number);
            if (answer != TIndexEntriesByRow::TAnswer::Unknown) {
                return answer == TIndexEntriesByRow::TAnswer::Yes;
            }
        }
        return HasRowKeys(i, values, number);
    };
    // CheckConstraints of a verification, but that a key constraint whose row holds its key
    // alone (as the walk tells) is not searched for another row's equal key.
    auto checkConstraints = [&](int32_t number) {
        CheckNotNullColumns(values);
        TWDBConstraints& constraints = Table().Constraints();
        for (int32_t i = 0; i < constraints.Count(); ++i) {
            TWDBConstraint& constraint = constraints.Items(i);
            if (constraint.Internal()) {
                continue;
            }
            if (constraint.IsKey()) {
                const int32_t indexNo = constraint.GetEnforcingIndex().Index();
                TIndexEntriesByRow* entries = byRow[static_cast<size_t>(indexNo)].get();
                if (entries != nullptr) {
                    auto& key = keys[static_cast<size_t>(indexNo)];
                    BuildRowKeys(indexNo, values, key);
                    if (entries->KeyIsTheRowsAlone(*key.front(), number)) {
                        continue;
                    }
                }
            }
            if (DefersSelfReference(constraint)) {
                continue;
            }
            CheckConstraint(constraint, values, nullptr, number, TWDBCheckKind::Verify);
        }
    };
    for (int32_t number = 1; number <= count && result; ++number) {
        TWDBRowsetRow* row = rows.GetRow(number, true, rows.GetReadAheadCount(), 1);
        bool deleteRow = false;
        try {
            values.SetRow(row);
            if (row->Status() == kRowStatusLive) {
                if (VerifyBlobReferences(*row, values, claimed, repair, errors)) {
                    row->SetModified(true);
                }
                try {
                    if (repair) {
                        CheckConstraints(values, nullptr, number, TWDBCheckKind::Verify);
                    } else {
                        checkConstraints(number);
                    }
                    ReleaseReferencedKeys();
                } catch (const EWDBException& e) {
                    const std::u16string text = RowText(values);
                    errors = true;
                    if (e.ErrorCode() == kErrorConstraint) {
                        LogVerificationError(
                            FormatText(u"Row %s deleted (%s)", {text, e.ErrorText()}), nullptr,
                            repair);
                        deleteRow = repair;
                    } else {
                        LogVerificationError(
                            FormatText(u"Error checking the row %s (%s)", {text, e.ErrorText()}),
                            nullptr, false);
                    }
                }
                for (int32_t i = 0; i < indexCount && !deleteRow; ++i) {
                    if (!rebuild[static_cast<size_t>(i)] && !hasRowKeys(i, number)) {
                        errors = true;
                        rebuild[static_cast<size_t>(i)] = true;
                    }
                }
            }
        } catch (...) {
            values.SetRow(nullptr);
            rows.ReleaseRow(*row);
            throw;
        }
        if (deleteRow) {
            // Its keys go first (while the row still reads), so that a duplicate of it met
            // later is checked against the rows that stay.
            TWDBNewRow copy = NewRow();
            copy.Values->Assign(values);
            values.SetRow(nullptr);
            rows.ReleaseRow(*row);
            for (int32_t i = 0; i < indexCount; ++i) {
                DeleteKeys(i, *copy.Values, true);
                rebuild[static_cast<size_t>(i)] = true;
            }
            int32_t version = 0;
            FRowNavigator->DeleteRow(nullptr, number, version);
            FRepairDeletedRows = true;
        } else {
            values.SetRow(nullptr);
            rows.ReleaseRow(*row);
        }
        if (Session() != nullptr && gate.Passes(*Session())) {
            result = progress.Update(number, count);
        }
    }
    return result;
}

bool TWDBBaseTableManager::RebuildFlaggedIndexes(std::vector<bool>& rebuild) {
    const int32_t indexCount = static_cast<int32_t>(FIndexKeys.size());
    for (int32_t attempt = 0;; ++attempt) {
        try {
            FRepairDroppedKeys = false;
            for (int32_t i = 0; i < indexCount; ++i) {
                if (!rebuild[static_cast<size_t>(i)]) {
                    continue;
                }
                StatusVerifying(
                    0, FormatText(u"Rebuilding index %s", {Table().Indexes().Items(i).GetName()}));
                GetIndexManager()->EmptyIndexPages(i);
                ResetIndexSlot(i);
                if (!BuildIndex(i, false, true)) {
                    return false;
                }
            }
            return true;
        } catch (...) {
            if (attempt > 0) {
                throw;
            }
            // Start over from an empty index file with every index.
            GetIndexManager()->EmptyFile();
            for (int32_t i = 0; i < indexCount; ++i) {
                GetIndexManager()->InitIndexHeader(i);
                ResetIndexSlot(i);
                rebuild[static_cast<size_t>(i)] = true;
            }
        }
    }
}

bool TWDBBaseTableManager::VerifyTable(bool& errors, bool repair, bool skipLogical) {
    TWDBRunLines lines(*this, u"Verification");
    FRepairDeletedRows = false;
    FRepairDroppedKeys = false;
    errors = false;
    bool result = VerifyFiles(errors, repair);
    std::vector<bool> rebuild(FIndexKeys.size(), false);
    if (result && !skipLogical) {
        result = VerifyRows(errors, repair, rebuild);
    }
    if (result && repair) {
        if (errors) {
            MarkHeadersChanged();
        }
        result = RebuildFlaggedIndexes(rebuild);
        if (result && (FRepairDeletedRows || FRepairDroppedKeys)) {
            bool found = false;
            result = GetRowsetManager()->Verify(found, repair);
            errors = errors || found;
        }
        if (errors) {
            MarkHeadersChanged();
        }
    }
    return result;
}

}  // namespace wrendb
