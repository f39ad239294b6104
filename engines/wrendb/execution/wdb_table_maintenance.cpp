/*
 * Rebuilds one table's files for repair, optimize and alter, and runs the read-only verify. The
 * rebuilding operations pass a build callback to RebuildFiles, which clears old work files, opens
 * a work copy, lets the callback fill it, flushes it and only then switches the table over. A
 * callback that answers false or throws has its work files discarded instead. The row helpers
 * serve such copying: one reads rows in runs, the other moves stored bytes between rows whose
 * columns share a layout. A plan of stored copies must be bound to the current rows before it
 * copies.
 */
#include "engines/wrendb/execution/wdb_table_maintenance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb {

namespace {

// Both columns store a value the same way, at a place in the row.
bool StoredAlike(const TWDBColumn& column, const TWDBColumn& was) {
    // Testing one side for Blob is enough, because the types are already known to be equal at that
    // point. A negative RowOffset on either side means there is no place in the row to copy from
    // or to.
    return column.Type() == was.Type() && column.Type() != TWDBDataType::Blob &&
           !column.Computed() && !was.Computed() && column.TypeQualifier() == was.TypeQualifier() &&
           column.Length() == was.Length() && column.Size() == was.Size() &&
           column.Scale() == was.Scale() && column.RowOffset() >= 0 && was.RowOffset() >= 0;
}

}  // namespace

// FBufferSize is at least 1, so the division for FRunRows cannot divide by zero, and FRunRows is
// at least 1 even when a single row is larger than the run limit. FRunRows is computed from
// FBufferSize, so FBufferSize must stay declared before it in the class.
TWDBRowImages::TWDBRowImages(TWDBRowsetManager& rows)
    : FRows(rows),
      FRow(rows),
      FBufferSize(static_cast<size_t>(std::max(rows.GetBufferSize(), 1))),
      FRunRows(std::max<int32_t>(1, kTableFileMaxRunBytes / static_cast<int32_t>(FBufferSize))) {}

// Serves a row from the buffered run when it lies there and otherwise reads a new run starting at
// that row. The pointer returned is to the one FRow, so the next call overwrites what the previous
// one gave.
TWDBRowsetRow* TWDBRowImages::Row(int32_t number) {
    if (!FRead) {
        return nullptr;
    }
    // After Drop, FCount is 0 and no number can pass this test, which forces a new read.
    if (number < FFirst || number >= FFirst + FCount) {
        // Rows are numbered from 1. With 10 rows, a run length of 4 and number 8, n is min(4, 10 -
        // 8 + 1) = 3, the rows 8, 9 and 10. Number 11 gives 0 and ends with nullptr.
        const int32_t n = std::min(FRunRows, FRows.GetBufferCount() - number + 1);
        if (n < 1) {
            return nullptr;
        }
        // The buffer grows but never shrinks, so a short run at the end of the file uses just its
        // front part.
        if (FImages.size() < static_cast<size_t>(n) * FBufferSize) {
            FImages.resize(static_cast<size_t>(n) * FBufferSize);
        }
        // A refused read leaves FRead false for good: each later call returns nullptr at once, and
        // the caller does not switch back and forth between run and cache.
        FRead = FRows.ReadRowImages(number, n, FImages.data());
        if (!FRead) {
            return nullptr;
        }
        FFirst = number;
        FCount = n;
    }
    // Each image takes FBufferSize bytes. With a run starting at row 8 and images of 200 bytes,
    // row 10 begins at (10 - 8) * 200 = 400.
    std::memcpy(FRow.Data().Memory(),
                FImages.data() + static_cast<size_t>(number - FFirst) * FBufferSize, FBufferSize);
    // The header is read from the stream's current position, which the memcpy does not move, so it
    // must be put back to the start first.
    FRow.Data().SetPosition(0);
    FRow.ReadHeader(FRow.Data());
    FRow.SetNumber(number);
    return &FRow;
}

// Decides for a single value and checks everything again on each call, whereas TWDBStoredCopies
// does the layout checks once for all columns.
bool CopyStoredValue(TWDBRowValue& to, TWDBRowValue& from) {
    TWDBMemoryStream* target = to.Values().RowStream();
    TWDBMemoryStream* source = from.Values().RowStream();
    if (target == nullptr || source == nullptr || to.Values().CharSet() != from.Values().CharSet()) {
        return false;
    }
    const TWDBColumn& column = to.Column();
    const TWDBColumn& was = from.Column();
    const int32_t size = column.GetRowDataSize();
    // Both slots must lie wholly inside their rows: an offset of 10 with a size of 5 needs a
    // stream of at least 15 bytes. The one size serves both sides because StoredAlike has compared
    // the layouts first.
    if (!StoredAlike(column, was) || column.RowOffset() + size > target->Size() ||
        was.RowOffset() + size > source->Size() || from.IsNull()) {
        return false;
    }
    std::memcpy(target->Memory() + column.RowOffset(), source->Memory() + was.RowOffset(),
                static_cast<size_t>(size));
    return true;
}

// Every slot starts with Size 0, which Copy answers with false. Columns skipped below, or all of
// them when the character sets differ, therefore fall back to assignment without a mark of their
// own.
TWDBStoredCopies::TWDBStoredCopies(TWDBRowValues& to, TWDBRowValues& from, bool bySourcePosition) {
    FSlots.resize(static_cast<size_t>(std::max(to.Count(), 0)));
    if (to.CharSet() != from.CharSet()) {
        return;
    }
    for (int32_t c = 0; c < to.Count(); ++c) {
        const TWDBColumn& column = to.RowValue(c).Column();
        const int32_t f = bySourcePosition ? column.SourcePosition() : c;
        // A column without a source in the old row, such as one with a negative SourcePosition,
        // has no bytes to take over.
        if (f < 0 || f >= from.Count()) {
            continue;
        }
        // Only values whose flag byte is their slot's first (a NULL one is assigned).
        if (dynamic_cast<TWDBStaticRowValue*>(&from.RowValue(f)) == nullptr ||
            dynamic_cast<TWDBStaticRowValue*>(&to.RowValue(c)) == nullptr) {
            continue;
        }
        const TWDBColumn& was = from.RowValue(f).Column();
        if (!StoredAlike(column, was)) {
            continue;
        }
        TSlot& slot = FSlots[static_cast<size_t>(c)];
        slot = {column.RowOffset(), was.RowOffset(), column.GetRowDataSize()};
        // The extents keep the furthest byte any slot reaches. Slots at 0 with size 5 and at 8
        // with size 9 give 17, so Bind can check a whole row with one comparison.
        FToExtent = std::max<int64_t>(FToExtent, int64_t{slot.To} + slot.Size);
        FFromExtent = std::max<int64_t>(FFromExtent, int64_t{slot.From} + slot.Size);
    }
}

// Must be called again whenever either object moves to another row buffer, because Copy uses the
// raw pointers kept here. A refusal clears both pointers so that none from an earlier row stays
// behind.
bool TWDBStoredCopies::Bind(TWDBRowValues& to, TWDBRowValues& from) {
    TWDBMemoryStream* target = to.RowStream();
    TWDBMemoryStream* source = from.RowStream();
    if (target == nullptr || source == nullptr || target->Size() < FToExtent ||
        source->Size() < FFromExtent || static_cast<size_t>(to.Count()) != FSlots.size()) {
        FTo = nullptr;
        FFrom = nullptr;
        return false;
    }
    FTo = target->Memory();
    FFrom = source->Memory();
    return true;
}

// Does no bounds check of its own: c must be a column of the target and Bind must have answered
// true. The size is tested first, so a column without a slot never touches the source row.
bool TWDBStoredCopies::Copy(int32_t c) noexcept {
    const TSlot& slot = FSlots[static_cast<size_t>(c)];
    // A zero flag byte: the value is NULL.
    if (slot.Size == 0 || FFrom[slot.From] == 0) {
        return false;
    }
    std::memcpy(FTo + slot.To, FFrom + slot.From, static_cast<size_t>(slot.Size));
    return true;
}

namespace {

// While the caller holds the table exclusively (the object lock of the database), no other
// session can change its files: a page read that misses the cache need not re-read the file
// headers first to see whether they changed. The table manager is told so for the length of
// a run that only reads the table; its own lock state is back afterwards.
class TExclusiveReads {
public:
    explicit TExclusiveReads(TWDBBaseTableManager& table)
        : FTable(table), FSaved(table.LockState()) {
        // Without a definition, or without the exclusive bit in it, the lock state stays as it
        // was, and the destructor merely writes the same value back.
        const TWDBBaseTable* definition = table.BaseTable();
        if (definition != nullptr &&
            (definition->LockState() & LockStateBit(kLockTypeExclusive)) != 0) {
            table.SetLockState(static_cast<uint8_t>(FSaved | LockStateBit(kLockTypeExclusive)));
        }
    }
    ~TExclusiveReads() { FTable.SetLockState(FSaved); }
    TExclusiveReads(const TExclusiveReads&) = delete;
    TExclusiveReads& operator=(const TExclusiveReads&) = delete;

private:
    TWDBBaseTableManager& FTable;
    uint8_t FSaved;
};

}  // namespace

std::unique_ptr<TWDBBaseTableManager> TWDBTableMaintenance::CreateWorkCopy(
    TWDBBaseTable& definition, bool sameColumns, bool repairing, bool altering) {
    auto copy = std::make_unique<TWDBBaseTableManager>(
        FTable->Engine(), FTable->Session(), FTable->FileManager(), FTable->Database(), definition);
    TWDBStorageTable& description = copy->MutableTable();
    description.OriginalName = FTable->TWDBTableManager::Table().OriginalName +
                               std::u16string(TWDBBaseTableManager::kWorkSuffix);
    description.IsWorkingCopy = true;
    description.Creating = true;
    // Set in the copy's own description, so the shared definition is not changed. Otherwise the
    // source positions already in the definition apply, which for ALTER come from
    // CreateTemporaryCopy.
    if (sameColumns) {
        for (size_t c = 0; c < description.Columns.size(); ++c) {
            description.Columns[c].SourcePosition = static_cast<int32_t>(c);
            description.Columns[c].RestartIdentity = false;
        }
    }
    // Nobody else sees the copy: its writes stay in its caches until the one flush at the end.
    copy->SetLockState(LockStateBit(kLockTypeExclusive));
    copy->SetRepairing(repairing);
    // Files copied from the table still carry the old structure checksum.
    copy->SetAltering(altering);
    copy->SetTableManagers(FTable->TableManagers());
    copy->Open();
    return copy;
}

// The table must be flushed and closed by the caller first, since the bytes are taken from the
// files and not from the caches.
void TWDBTableMaintenance::CopyFilesToWork() {
    TWDBFileManager& files = FTable->FileManager();
    const std::vector<std::u16string> extensions = FTable->TableFileExtensionsPresent();
    std::vector<uint8_t> chunk(65536);
    for (const std::u16string& extension : extensions) {
        std::unique_ptr<TWDBFileStream> source =
            files.OpenFile(FTable->TableFilePath({}, extension), false, true, false);
        std::unique_ptr<TWDBFileStream> target = files.CreateFile(
            FTable->TableFilePath(TWDBBaseTableManager::kWorkSuffix, extension), true, false,
            false);
        source->Seek(0, 0);
        // A file of 150000 bytes goes over in pieces of 65536, 65536 and 18928 bytes, and the next
        // read returns 0 and ends the loop. An empty file still gets its empty counterpart.
        for (;;) {
            const int32_t read = source->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
            if (read <= 0) {
                break;
            }
            if (target->Write(chunk.data(), read) != read) {
                files.FileManagerError(u"The work copy of the table files could not be written");
            }
        }
        if (FTable->ForceFlush()) {
            target->Flush();
        }
    }
}

bool TWDBTableMaintenance::RebuildFiles(TWDBBaseTable& definition, bool sameColumns,
                                        bool copyFiles, bool repairing, bool altering,
                                        const std::function<bool(TWDBBaseTableManager&)>& build,
                                        const std::function<void()>& writeCatalog) {
    TWDBBaseTable& table = *FTable->BaseTable();
    const uint32_t oldChecksum = table.StructureChecksum();
    const uint32_t newChecksum = definition.StructureChecksum();
    std::unique_ptr<TWDBBaseTableManager> copy;
    // The table comes back open on every way out but a finished ALTER (whose files the old
    // definition no longer describes).
    struct TReopen {
        TWDBBaseTableManager* Table;
        bool Skip = false;
        ~TReopen() {
            if (!Skip) {
                Undo([&] { Table->Open(); });
            }
        }
    } reopen{FTable};
    // The copy is closed before its files are deleted. This also works when the failure came
    // before the copy was created.
    auto discard = [&] {
        if (copy) {
            Undo([&] { copy->Close(); });
            copy.reset();
        }
        Undo([&] { FTable->DeleteWorkFiles(); });
    };
    bool result = false;
    try {
        // Leftovers of an earlier run must go first, or the new copy would open them as its own
        // files.
        FTable->DeleteWorkFiles();
        if (copyFiles) {
            FTable->Flush(FTable->ForceFlush());
            FTable->Close();
            CopyFilesToWork();
        }
        copy = CreateWorkCopy(definition, sameColumns, repairing, altering);
        {
            // This scope ends before the flush and the switch, so the table manager has its own
            // lock state back by then.
            TExclusiveReads reads(*FTable);
            result = build(*copy);
        }
        if (result) {
            // The new files are whole (and on disk when the session forces it) before the
            // switch is recorded.
            for (TWDBTableFileManager* file : copy->FileManagers()) {
                file->SetHeaderModified();
            }
            copy->Flush(copy->ForceFlush());
        }
    } catch (...) {
        // Runs before the exception leaves the function, so the work files are gone by the time
        // the reopen guard opens the table.
        discard();
        throw;
    }
    if (!result) {
        discard();
        return false;
    }
    reopen.Skip = altering;
    FTable->SwitchToFiles(*copy, oldChecksum, newChecksum, writeCatalog);
    copy.reset();
    return true;
}

bool TWDBTableMaintenance::VerifyTable(bool structureOnly) {
    FErrors = false;
    TExclusiveReads reads(*FTable);
    return FTable->VerifyTable(FErrors, false, structureOnly);
}

bool TWDBTableMaintenance::RepairTable(bool structureOnly) {
    FErrors = false;
    // The definition is the table's own, so the old and new structure checksums are the same. The
    // check with repair runs on the copied files, not on the table's.
    return RebuildFiles(
        *FTable->BaseTable(), true, true, true, false,
        [&](TWDBBaseTableManager& copy) { return copy.VerifyTable(FErrors, true, structureOnly); },
        {});
}

bool TWDBTableMaintenance::OptimizeTable(std::u16string_view indexName) {
    TWDBBaseTable& table = *FTable->BaseTable();
    int32_t position = -1;
    if (indexName.empty()) {
        position = FTable->PrimaryKeyIndex();
    } else {
        if (auto* index =
                static_cast<TWDBIndex*>(table.Indexes().FindByName(indexName, false))) {
            position = index->Index();
        }
    }
    // Covers both a table without a primary key and an unknown index name, and is decided before
    // any work file is created.
    if (position < 0) {
        FTable->RaiseMetadataError(
            indexName.empty()
                ? std::u16string(u"The table has no primary key to order its rows by")
                : FormatText(u"The index %s does not exist", {std::u16string(indexName)}));
    }
    return RebuildFiles(
        table, true, false, false, false,
        [&](TWDBBaseTableManager& copy) { return FTable->OptimizeTable(copy, position); }, {});
}

std::unique_ptr<TWDBBaseTable> TWDBTableMaintenance::CreateTemporaryCopy(TWDBBaseTable& table) {
    auto copy = std::make_unique<TWDBBaseTable>(table.Catalog());
    copy->Assign(table);
    copy->SetIsWorkingCopy(true);
    if (table.Temporary() || table.Transient()) {
        // A temporary table's copy is temporary as well: its files are built beside the
        // table's, in the temporary tables' folder, and switched in there.
        copy->SetTemporary(true);
        copy->SetCopiedFromTemporary(true);
    }
    if (copy->OriginalName().empty()) {
        copy->SetOriginalName(table.GetName());
    }
    // Recorded before ALTER changes anything: when column 0 is dropped later, the old column 1
    // moves to place 0 but still names 1 as its source.
    TWDBColumns& columns = copy->Columns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
        columns.Items(c).SetSourcePosition(c);
    }
    return copy;
}

bool TWDBTableMaintenance::AlterTable(TWDBBaseTable& newDefinition, int32_t alterationSet,
                                      const std::function<void()>& writeCatalog) {
    using namespace alteration;
    TWDBRunLines lines(*FTable, u"Alteration");
    TWDBBaseTable& old = *FTable->BaseTable();
    const bool convert = (alterationSet & kConvertRows) != 0;
    const bool inPlace = (alterationSet & kAlterRowsInPlace) != 0;
    // A new CHECK constraint is checked against every row, also when another was dropped by the
    // same statement.
    const bool checks = (alterationSet & (kChecksAdded | kChecksAltered)) != 0;
    const bool reset = (alterationSet & kResetIdentity) != 0;
    // Without rows to convert, the copy starts from byte copies of the table's files.
    const bool copyFiles = !convert && !inPlace;
    return RebuildFiles(
        newDefinition, false, copyFiles, false, true,
        [&](TWDBBaseTableManager& copy) {
            // Conversion takes precedence over the in-place change when both bits are set, and
            // none of the steps below it run.
            if (convert) {
                if (!FTable->CopyRowsForAlter(copy)) {
                    return false;
                }
                if (reset) {
                    copy.ResetIdentityValues();
                }
                return true;
            }
            bool result = true;
            if (inPlace) {
                result = FTable->AlterRows(copy, checks);
            } else {
                // Without row work the constraints are handled on the copied files. kChecksAdded
                // alone passes true, kConstraintsChanged alone passes false.
                if (checks || (alterationSet & kConstraintsChanged) != 0) {
                    result = copy.AlterCheckConstraints(checks);
                }
            }
            if (result && reset) {
                copy.ResetIdentityValues();
            }
            // Building just the appended indexes relies on the existing ones having arrived with
            // the copied files. With rows altered in place nothing was copied, so AlterIndexes is
            // used even if kAppendIndexes is set.
            if (result && (alterationSet & kChangeIndexes) != 0) {
                result = copyFiles && (alterationSet & kAppendIndexes) != 0
                             ? FTable->BuildAppendedIndexes(copy, old)
                             : FTable->AlterIndexes(copy, old);
            } else if (result && inPlace) {
                result = FTable->BackupConstraintIndexes(copy);
            }
            // The published log always comes along: a copy without it would lose the changes
            // not yet saved.
            if (result && !copyFiles) {
                result = FTable->CopyPublishedUpdates(copy);
            }
            if (result) {
                copy.SetStructureVersion(newDefinition.StructureChecksum());
            }
            return result;
        },
        writeCatalog);
}

}  // namespace wrendb
