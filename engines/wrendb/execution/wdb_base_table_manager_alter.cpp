// ALTER TABLE's work on rows, indexes, constraints and identity counters. The old table's
// manager reads its rows into a work copy laid out by the new definition (each column knowing
// its position in the old table, -1 when added); the copy's manager builds its indexes and
// checks its constraints. Only the copy is written.
//
// Invariants:
//  1. A value that cannot be converted to its new column's type becomes NULL and is logged;
//     it never fails the alteration by itself (a NOT NULL column then does).
//  2. Every row-level failure is logged with the row's key text before it propagates.
//  3. AlterRows keeps every row number (deleted buffers included), so the old index file is
//     valid for the copy when no index changes.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr std::u16string_view kAlterRowError =
    u"The alteration could not complete due to an error with the row %s (%s)";

std::u16string ErrorMessage(const std::exception& e) {
    if (const auto* engine = dynamic_cast<const EWDBException*>(&e)) {
        return engine->ErrorText();
    }
    return platform::text::U16(e.what());
}

// The added columns of a work copy whose DEFAULT is a constant (one literal): evaluated for the
// first row that needs it, then given to every later row as that row's value, so the evaluator
// runs once instead of once a row. Nothing else an added column's fill does is taken over:
// identity and generated columns are left out, and so is every column when the copy adds a
// generated column (which sees the defaults still NULL when it is computed).
class TConstantDefaults {
public:
    explicit TConstantDefaults(TWDBBaseTableManager& target) : FRow(target.NewRow()) {
        TWDBColumns& columns = target.BaseTable()->Columns();
        for (int32_t c = 1; c < columns.Count(); ++c) {
            TWDBColumn& column = columns.Items(c);
            // A kept identity value raises the counter; an added one draws from it.
            FFillsAll = FFillsAll && !column.Identity();
            if (column.SourcePosition() >= 0) {
                continue;
            }
            if (column.Generated()) {
                FColumns.clear();
                FFillsAll = false;
                return;
            }
            const TWDBExprToken* token =
                column.DefaultExpr() != nullptr ? column.DefaultExpr()->Token() : nullptr;
            if (column.HasDefault() && !column.Identity() && token != nullptr &&
                token->Kind() == tk::Constant && token->Left() == nullptr &&
                token->Right() == nullptr && token->ItemCount() == 0) {
                FColumns.push_back(c);
            } else if (column.HasDefault() && token != nullptr) {
                FFillsAll = false;
            }
        }
    }

    // Once the defaults are taken, Give does all that filling the added columns does (no
    // identity column, no generated one, every added DEFAULT a constant): the fill is skipped.
    bool FillsAll() const noexcept { return FTaken && FFillsAll; }

    // Before the row's added columns are filled: the defaults evaluated before, if any.
    // values is the same object at every call.
    void Give(TWDBRowValues& values) {
        if (!FTaken) {
            return;
        }
        // Where the stored bytes go worked out at the first row.
        if (!FCopies) {
            FCopies.emplace(values, *FRow.Values, false);
        }
        const bool planned = FCopies->Bind(values, *FRow.Values);
        for (const int32_t c : FColumns) {
            // The stored bytes where they can be: the row's marks stay as the caller set them.
            if (!(planned ? FCopies->Copy(c)
                          : CopyStoredValue(values.RowValue(c), FRow.Values->RowValue(c)))) {
                values.Item(c)->Assign(*FRow.Values->Item(c));
            }
        }
    }

    // After they are filled: the first row's defaults kept.
    void Take(TWDBRowValues& values) {
        if (FTaken) {
            return;
        }
        for (const int32_t c : FColumns) {
            FRow.Values->Item(c)->Assign(*values.Item(c));
        }
        FTaken = true;
    }

private:
    TWDBBaseTableManager::TWDBNewRow FRow;
    std::optional<TWDBStoredCopies> FCopies;
    std::vector<int32_t> FColumns;
    bool FTaken = false;
    bool FFillsAll = true;
};

}  // namespace

void TWDBBaseTableManager::StatusAltering(std::u16string_view text) {
    if (Session() != nullptr) {
        const TWDBStorageTable& table = TWDBTableManager::Table();
        Session()->StatusMessage(
            StatusText(0, status::kAltering, table.ObjectType, table.Name, text), false);
    }
}

void TWDBBaseTableManager::ConvertRowForAlter(TWDBBaseTableManager& target, TWDBRowValues& old,
                                              TWDBRowValues& values, bool markModified,
                                              TWDBStoredCopies* copies) {
    std::u16string rowText;
    // Each value knows its column (the copy's): no lookup in the column list per row.
    const int32_t count = std::min(values.Count(), target.Table().Columns().Count());
    const bool planned = copies != nullptr && copies->Bind(values, old);
    for (int32_t c = 0; c < count; ++c) {
        TWDBRowValue& value = values.RowValue(c);
        TWDBColumn& column = value.Column();
        const int32_t from = column.SourcePosition();
        if (from < 0 || from >= old.Count() || column.Computed()) {
            continue;
        }
        // A value stored the same way in both rows keeps its bytes; the row is marked
        // modified below when asked.
        if (planned ? copies->Copy(c) : CopyStoredValue(value, old.RowValue(from))) {
            continue;
        }
        try {
            value.Assign(*old.Item(from));
        } catch (const std::exception& e) {
            values.Item(c)->SetNull(true);
            if (rowText.empty()) {
                rowText = RowText(old);
            }
            LogMessage(FormatText(
                u"The value for the %s column has been set to NULL for the row %s due to an "
                u"error (%s)",
                {column.GetName(), rowText, ErrorMessage(e)}));
        }
    }
    if (markModified) {
        values.SetModified(true);
    }
}

void TWDBBaseTableManager::FillAddedColumns(TWDBRowValues& values) {
    TWDBColumns& columns = Table().Columns();
    TWDBRowsetManager& rows = *GetRowsetManager();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (!column.Identity()) {
            continue;
        }
        if (column.SourcePosition() >= 0) {
            // A kept identity value: the counter follows it.
            if (!values.Item(c)->IsNull()) {
                rows.UpdateIdentityValue(c, values.Item(c)->GetAsInteger());
            }
            continue;
        }
        AssignNextIdentity(values, c);
    }
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (column.SourcePosition() < 0 && column.Generated() &&
            column.GeneratedExpr() != nullptr && column.GeneratedExpr()->Token() != nullptr) {
            values.Item(c)->Assign(EvaluateWithRow(column.GeneratedExpr()->Token(), values));
        }
    }
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (column.SourcePosition() < 0 && column.HasDefault() && column.DefaultExpr() != nullptr &&
            column.DefaultExpr()->Token() != nullptr && values.Item(c)->IsNull()) {
            values.Item(c)->Assign(EvaluateWithRow(column.DefaultExpr()->Token(), values));
        }
    }
}

void TWDBBaseTableManager::CheckRowForAlter(TWDBRowValues& values, bool checks) {
    const int32_t count = std::min(values.Count(), Table().Columns().Count());
    for (int32_t c = 1; c < count; ++c) {
        TWDBRowValue& value = values.RowValue(c);
        if (value.Column().NotNull() && value.IsNull()) {
            NotNullError(value.Column());
        }
    }
    if (!checks) {
        return;
    }
    TWDBConstraints& constraints = Table().Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        if (constraint.ConstraintType() == kConstraintCheck && !constraint.Internal()) {
            CheckCondition(constraint, values);
        }
    }
}

bool TWDBBaseTableManager::CopyRowsForAlter(TWDBBaseTableManager& target) {
    TWDBNewRow row = target.NewRow();
    TConstantDefaults defaults(target);
    target.FDeferredForeignKeys = false;
    const bool result = ForEachLiveRow(true, [&](int32_t, TWDBRowValues& old) {
        try {
            row.Values->SetAllNull();
            ConvertRowForAlter(target, old, *row.Values);
            defaults.Give(*row.Values);
            if (!defaults.FillsAll()) {
                target.FillAddedColumns(*row.Values);
            }
            defaults.Take(*row.Values);
            int32_t rowNumber = 0;
            int32_t rowVersion = 0;
            int32_t rowIdentity = 0;
            target.InsertRowData(*row.Values, rowNumber, true, rowVersion, rowIdentity);
        } catch (const std::exception& e) {
            LogMessage(FormatText(kAlterRowError, {RowText(old), ErrorMessage(e)}));
            throw;
        }
    });
    if (!result) {
        return false;
    }
    if (target.FDeferredForeignKeys &&
        !target.CheckAllRows(TWDBCheckKind::Insert, u"Checking constraints", kAlterRowError)) {
        return false;
    }
    if (!CopyPublishedUpdates(target)) {
        return false;
    }
    target.CopyFileCounters(*this);
    for (TWDBTableFileManager* manager : target.FileManagers()) {
        manager->SetHeaderModified();
    }
    return true;
}

bool TWDBBaseTableManager::AlterRows(TWDBBaseTableManager& target, bool checks) {
    StatusAltering(u"Altering rows");
    TWDBNewRow row = target.NewRow();
    TConstantDefaults defaults(target);
    TWDBRowsetManager& rows = *GetRowsetManager();
    TWDBRowsetManager& targetRows = *target.GetRowsetManager();
    std::vector<int32_t> deleted;
    // The copy's rows go straight to the end of its row file, in number order.
    TWDBRowAppend append(targetRows);
    // Made at the first live row, over the values objects every row then uses.
    std::optional<TWDBStoredCopies> copies;
    TWDBProgressScope progress(Session());
    TWDBProgressGate gate;
    const int32_t count = rows.GetBufferCount();
    // The rows are read in file order, straight from the file where it can be; else through
    // the cache.
    TWDBRowImages images(rows);
    TWDBRowsetRowValues imageValues(*this, true);
    struct TUnbind {
        TWDBRowsetRowValues& Values;
        ~TUnbind() { Values.SetRow(nullptr); }
    } unbind{imageValues};
    for (int32_t number = 1; number <= count; ++number) {
        bool live = false;
        int32_t version = 0;
        TWDBRowValues* current = nullptr;
        if (TWDBRowsetRow* imageRow = images.Row(number)) {
            live = imageRow->Status() == kRowStatusLive;
            version = live ? imageRow->Version() : 0;
            imageValues.SetRow(imageRow);
            // New bytes under the same stream: nothing read from the last row stays.
            imageValues.ResetStates();
            current = &imageValues;
        } else {
            bool restart = false;
            ReadRowsAhead(number);
            FRowNavigator->SetToRow(number, 1, restart);
            live = FRowNavigator->SetToRowResult() == 1 &&
                   FRowNavigator->CurrentRow().Number() == number &&
                   FRowNavigator->CurrentRow().Status() == kRowStatusLive;
            if (live) {
                version = FRowNavigator->CurrentRow().Version();
                current = &FRowNavigator->CurrentValues();
            }
        }
        row.Values->SetAllNull();
        if (live) {
            TWDBRowValues& old = *current;
            try {
                // The row is written as its bytes stand (InsertRow of the navigator): no value
                // needs its modified mark.
                if (!copies) {
                    copies.emplace(*row.Values, old, true);
                }
                ConvertRowForAlter(target, old, *row.Values, false, &*copies);
                defaults.Give(*row.Values);
                if (!defaults.FillsAll()) {
                    target.FillAddedColumns(*row.Values);
                }
                defaults.Take(*row.Values);
                target.CheckRowForAlter(*row.Values, checks);
            } catch (const std::exception& e) {
                LogMessage(FormatText(kAlterRowError, {RowText(old), ErrorMessage(e)}));
                throw;
            }
        }
        int32_t rowNumber = 0;
        int32_t counter = 0;
        target.FRowNavigator->InsertRow(version, *row.Values, rowNumber, counter);
        if (rowNumber != number) {
            RaiseMetadataError(u"The rows of the altered table lost their numbering");
        }
        if (!live) {
            // The buffer stays a free one, so that row numbers are the same in both files.
            deleted.push_back(number);
        }
        if (Session() != nullptr && gate.Passes(*Session()) && !progress.Update(number, count)) {
            return false;
        }
    }
    append.End();
    // The free buffers go back in the old free list's order (a stack: its head freed last),
    // so the next inserts reuse the same rows in both files.
    std::vector<int32_t> order;
    std::vector<bool> free(static_cast<size_t>(count) + 1, false);
    for (int32_t number : deleted) {
        free[static_cast<size_t>(number)] = true;
    }
    std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
    for (int32_t n = rows.FreeListHead();
         n > 0 && n <= count && free[static_cast<size_t>(n)] && !seen[static_cast<size_t>(n)];) {
        seen[static_cast<size_t>(n)] = true;
        order.push_back(n);
        TWDBRowsetRow* row = rows.GetRow(n, false, 1, 0);
        const int32_t next = row->Link();
        rows.ReleaseRow(*row);
        n = next;
    }
    for (int32_t number : deleted) {
        if (!seen[static_cast<size_t>(number)]) {
            order.push_back(number);
        }
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        int32_t counter = 0;
        target.FRowNavigator->DeleteRow(nullptr, *it, counter);
    }
    // The identity counters the rows raised stay; the rest comes from the old file.
    const std::vector<int32_t> raised = targetRows.LastIdentityValues();
    target.CopyFileCounters(*this);
    TWDBColumns& columns = target.Table().Columns();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        if (columns.Items(c).Identity() && !columns.Items(c).RestartIdentity()) {
            targetRows.UpdateIdentityValue(c, raised.at(static_cast<size_t>(c)));
        }
    }
    targetRows.SetRowCount(rows.RowCount());
    for (TWDBTableFileManager* manager : target.FileManagers()) {
        manager->SetHeaderModified();
    }
    return true;
}

bool TWDBBaseTableManager::AlterCheckConstraints(bool checks) {
    StatusAltering(u"Altering check constraints");
    return ForEachLiveRow(false, [&](int32_t, TWDBRowValues& values) {
        try {
            CheckRowForAlter(values, checks);
        } catch (const std::exception& e) {
            LogMessage(FormatText(kAlterRowError, {RowText(values), ErrorMessage(e)}));
            throw;
        }
    });
}

bool TWDBBaseTableManager::BackupConstraintIndexes(TWDBBaseTableManager& target) {
    StatusAltering(u"Backing up indexes used for constraints");
    TWDBIndexManager* indexes = GetIndexManager();
    TWDBIndexManager* targetIndexes = target.GetIndexManager();
    if (indexes == nullptr || targetIndexes == nullptr) {
        return true;
    }
    // The old file as it is on disk, whole.
    Flush(ForceFlush());
    TWDBFileManager& files = FileManager();
    const std::u16string source = indexes->GetFullFileName();
    const std::u16string copy = targetIndexes->GetFullFileName();
    target.GetIndexManager()->ClearCache(false);
    {
        std::unique_ptr<TWDBFileStream> from = files.OpenFile(source, false, true, false);
        // Through the copy's own handle when it has one: a temporary table's files take no
        // second writer.
        std::unique_ptr<TWDBFileStream> opened;
        TWDBFileStream* to = targetIndexes->FileStream();
        if (to == nullptr) {
            opened = files.OpenFile(copy, false, false, false);
            to = opened.get();
        }
        const int64_t size = from->GetSize();
        std::vector<uint8_t> chunk(65536);
        int64_t done = 0;
        from->Seek(0, 0);
        to->Seek(0, 0);
        TWDBProgressScope progress(Session());
        while (done < size) {
            const int32_t read = from->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
            if (read <= 0 || to->Write(chunk.data(), read) != read) {
                files.FileManagerError(u"The index file could not be copied");
            }
            done += read;
            if (!progress.Update(done, size)) {
                return false;
            }
        }
        to->SetSize(size);
    }
    targetIndexes->ReadHeader(false);
    return true;
}

void TWDBBaseTableManager::AddConstraintToRows(TWDBConstraint& constraint, int32_t indexNo) {
    const bool result = ForEachLiveRow(false, [&](int32_t number, TWDBRowValues& values) {
        try {
            if (constraint.IsKey()) {
                CheckKeyConstraint(constraint, values, nullptr, number, TWDBCheckKind::Insert);
            }
            AddKeys(indexNo, values, number);
        } catch (const std::exception& e) {
            LogMessage(FormatText(kAlterRowError, {RowText(values), ErrorMessage(e)}));
            throw;
        }
    });
    (void)result;
}

bool TWDBBaseTableManager::AlterIndexes(TWDBBaseTableManager& target, TWDBBaseTable& old) {
    // The index file is built anew from the copy's rows: every index, the keys of added and
    // altered key constraints checked as they go in.
    TWDBIndexManager& indexes = *target.GetIndexManager();
    indexes.EmptyFile();
    TWDBIndexes& definitions = target.Table().Indexes();
    for (int32_t i = 0; i < definitions.Count(); ++i) {
        indexes.InitIndexHeader(i);
        target.ResetIndexSlot(i);
    }
    TWDBConstraints& constraints = target.Table().Constraints();
    for (int32_t i = 0; i < definitions.Count(); ++i) {
        TWDBIndex& index = definitions.Items(i);
        TWDBConstraint* checked = nullptr;
        for (int32_t k = 0; k < constraints.Count(); ++k) {
            TWDBConstraint& constraint = constraints.Items(k);
            if (constraint.IsKey() && constraint.HasEnforcingIndex() &&
                &constraint.GetEnforcingIndex() == &index &&
                (constraint.Altered() ||
                 old.Constraints().FindByID(constraint.ID(), false) == nullptr)) {
                checked = &constraint;
            }
        }
        if (checked != nullptr) {
            target.StatusAltering(FormatText(
                u"%s %s %s",
                {std::u16string(old.Constraints().FindByID(checked->ID(), false) == nullptr
                                    ? u"Adding"
                                    : u"Altering"),
                 checked->GetTypeName(), checked->GetName()}));
            target.AddConstraintToRows(*checked, i);
        } else {
            if (!target.BuildAlteredIndex(i)) {
                return false;
            }
        }
    }
    target.CopyIndexCounters(*this);
    return true;
}

void TWDBBaseTableManager::CopyIndexCounters(TWDBBaseTableManager& source) {
    if (GetIndexManager() != nullptr && source.GetIndexManager() != nullptr) {
        GetIndexManager()->AssignHeader(*source.GetIndexManager());
    }
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->SetHeaderModified();
    }
}

void TWDBBaseTableManager::ResetIdentityValues() {
    TWDBColumns& columns = Table().Columns();
    TWDBRowsetManager& rows = *GetRowsetManager();
    for (int32_t c = 1; c < columns.Count(); ++c) {
        TWDBColumn& column = columns.Items(c);
        if (column.Identity() && column.RestartIdentity()) {
            rows.SetLastIdentityValue(c, column.IdentitySeed());
            rows.SetHeaderModified();
        }
    }
}

void TWDBBaseTableManager::SetStructureVersion(uint32_t checksum) {
    FTable->SetStructureChecksum(checksum);
    MutableTable().StructureChecksum = checksum;
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->SetHeaderModified();
    }
}

}  // namespace wrendb
