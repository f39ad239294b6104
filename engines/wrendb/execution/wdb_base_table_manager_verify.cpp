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

#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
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
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {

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
                    CheckConstraints(values, nullptr, number, TWDBCheckKind::Verify);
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
                    if (!rebuild[static_cast<size_t>(i)] && !HasRowKeys(i, values, number)) {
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
