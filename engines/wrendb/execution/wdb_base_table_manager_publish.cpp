// Published tables: PUBLISH and UNPUBLISH of one table, the update record each row change of a
// published table logs, the per-table stream of an update file (SAVE UPDATES) and the records
// applied back (LOAD UPDATES, cached updates).
//
// Update record (little-endian, strings as a 4-byte character count and the characters):
//   int32 N, N strings      the publish IDs the change passed through, the last one the
//                           table's own (N = 1 for a local change)
//   int32 operation         1 insert, 2 update, 3 delete
//   int64 stamp             the engine's unique id when the change was logged
//   update, delete:         int32 K, K column items: the primary key of the stored row
//   insert, update:         int32 M, M column items: every column (column mode 1) or the
//                           modified ones (mode 0), internal columns left out
// Column item: string name, int32 data type, int32 type qualifier, the value's stream form.
//
// Invariants:
//  1. A record that lists the table's own PublishID is never applied: changes travelling a
//     ring of published databases land once per table.
//  2. Every count and length read from a record or a stream is checked against the bytes left
//     before anything is sized after it; a short or inconsistent source is error 1305 "...
//     (Error reading the t table from the update file)", never a loop or an overrun.

#include <algorithm>
#include <functional>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// Turns row changes into update records and back again. A change is built into PublishRecord and
// appended to the table's log. A save copies log entries through UpdateBuffer to a stream, and a
// load fills UpdateBuffer from a stream and applies it. The readers share that buffer's position,
// so a record has to be read in its written order: publish IDs, operation and stamp, then the
// column groups. FApplyingUpdates and FPublishIDs join the two directions: a change logged while a
// record is applied carries on the IDs the record came with.
constexpr int32_t kOperationInsert = 1;
constexpr int32_t kOperationUpdate = 2;
constexpr int32_t kOperationDelete = 3;

}  // namespace

// ---- Errors ----

void TWDBBaseTableManager::SaveUpdatesError(std::u16string_view format,
                                            std::u16string_view extra) const {
    // The format takes the object type and name, and a third text only when extra is given, so the
    // number of %s in it has to match the call.
    const TWDBStorageTable& table = TWDBTableManager::Table();
    const std::u16string detail =
        extra.empty() ? FormatText(format, {table.ObjectType, table.Name})
                      : FormatText(format, {table.ObjectType, table.Name, extra});
    RaiseWDBError(kErrorSaveUpdates, texts::kSaveUpdates,
                  {Database().ObjectType, Database().Name, detail});
}

// Takes the finished detail text, unlike SaveUpdatesError, which formats its own. The error code
// matters as well: LoadingUpdates passes errors with this code on unchanged.
void TWDBBaseTableManager::LoadUpdatesError(std::u16string_view detail) const {
    RaiseWDBError(kErrorLoadUpdates, texts::kLoadUpdates,
                  {Database().ObjectType, Database().Name, detail});
}

// The single error for a source that is short or contradicts itself. The checks that call it have
// no return after them, so they count on it raising: otherwise the next line would read bytes that
// are not there.
void TWDBBaseTableManager::UpdateFileReadError() const {
    const TWDBStorageTable& table = TWDBTableManager::Table();
    LoadUpdatesError(FormatText(u"Error reading the %s %s from the update file",
                                {table.ObjectType, table.Name}));
}

// Loaded updates and deletes find their row through the primary key, so a table without one is
// refused before anything of the record is read, inserts included.
void TWDBBaseTableManager::CheckPrimaryKey() {
    if (PrimaryKeyIndex() < 0) {
        const TWDBStorageTable& table = TWDBTableManager::Table();
        LoadUpdatesError(FormatText(u"No primary key constraint present in the %s %s",
                                    {table.ObjectType, table.Name}));
    }
}

// ---- PUBLISH and UNPUBLISH ----

void TWDBBaseTableManager::ChangePublishedState(const std::function<void()>& change) {
    // The files are opened with the old structure, then written with the new one.
    Close();
    // Runs while the files are closed, which lets UnpublishTable rename the log file here. If it
    // throws, altering mode has not been set yet and the table stays closed.
    change();
    // The checksum has to be renewed after the change and before it is copied into the description
    // below; in the other order the description would carry the checksum of the old structure.
    FTable->UpdateStructureChecksum();
    TWDBStorageTable& description = MutableTable();
    description.Published = FTable->Published();
    description.StructureChecksum = FTable->StructureChecksum();
    SetAltering(true);
    // On success and on failure alike, the files are closed first and altering mode ends after
    // that. The table is therefore closed when ChangePublishedState returns, and a caller that
    // goes on using it has to open it again.
    struct TDone {
        TWDBBaseTableManager* Manager;
        ~TDone() {
            Undo([&] { Manager->Close(); });
            Manager->SetAltering(false);
        }
    } done{this};
    Open();
    // Each file's header is marked so that the flush below writes it with the new structure,
    // before TDone closes the files.
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->SetHeaderModified();
    }
    FlushFiles(ForceFlush());
}

// Publishes the table, or changes the column mode of one already published. The primary key is
// checked before ChangePublishedState closes anything, so a refused table stays as it was.
// LogsUpdates needs the same key, because update and delete records name their row by it.
void TWDBBaseTableManager::PublishTable(int32_t columnMode) {
    if (PrimaryKeyIndexOf(*FTable) < 0) {
        RaiseMetadataError(u"A published table needs a primary key");
    }
    ChangePublishedState([&] {
        if (FTable->Published()) {
            // Publishing again gives the table a new identity: ApplyBufferedUpdates compares with
            // the current ID only, so records that list just the old one no longer count as this
            // table's own.
            FTable->RenewPublishID();
        } else {
            FTable->SetPublished(true);
        }
        // BuildPublishedRecord compares this with 1: that value logs every eligible column, any
        // other value only the modified ones.
        FTable->SetPublishValue(columnMode);
    });
}

// Keeps the log under its name plus the old-file extension instead of deleting it. Only one such
// backup is kept, since the one from an earlier unpublish is deleted to free the name for the
// rename. A log file that does not exist is no error.
void TWDBBaseTableManager::UnpublishTable() {
    ChangePublishedState([&] {
        TWDBFileManager& files = FileManager();
        const std::u16string path = TableFilePath({}, Settings().TablePublishExtension());
        const std::u16string backup = path + std::u16string(Settings().OldExtension());
        if (files.FileExists(path)) {
            if (files.FileExists(backup)) {
                files.DeleteFile(backup);
            }
            files.RenameFile(path, backup);
        }
        FTable->SetPublished(false);
    });
}

// Gives the position of the first index of primary key type in the given structure, or -1 when
// there is none. The position is the one Indexes().Items takes.
int32_t TWDBBaseTableManager::PrimaryKeyIndexOf(const TWDBBaseTable& table) {
    for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
        if (table.Indexes().Items(i).Type() == kIndexPrimaryKey) {
            return i;
        }
    }
    return -1;
}

// Empties the log while the table stays published. An unpublished table is passed over quietly
// here, whereas CheckPublished raises an error for it.
void TWDBBaseTableManager::ClearPublishedUpdates() {
    if (!FTable->Published() || GetPublishedUpdatesManager() == nullptr) {
        return;
    }
    GetPublishedUpdatesManager()->EmptyFile();
    GetPublishedUpdatesManager()->SetHeaderModified();
    FlushFiles(ForceFlush());
}

// ---- Writing records ----

void TWDBBaseTableManager::WriteColumnItem(TWDBMemoryStream& stream, const TWDBColumn& column,
                                           const TWDBValue& value) {
    // ReadColumnGroup reads these four parts back in this order. The type and qualifier go along
    // so that a reader without the column can still work out how to read past its value.
    stream.WriteString(column.GetName());
    stream.WriteInteger(column.DataType());
    stream.WriteInteger(column.TypeQualifier());
    value.SaveToStream(stream);
}

// Decides whether a row change leaves a record. Working copies are left out because their rows are
// not new changes: the existing log is carried over whole by CopyPublishedUpdates, and logging the
// inserts would add every row to it once more.
bool TWDBBaseTableManager::LogsUpdates() const {
    return FTable->Published() && !TWDBTableManager::Table().IsWorkingCopy &&
           GetPublishedUpdatesManager() != nullptr && PrimaryKeyIndex() >= 0;
}

void TWDBBaseTableManager::BuildPublishedRecord(int32_t rowNumber, TWDBRowValues& values,
                                                int32_t operation) {
    // For an update or a delete this has to run before the row is written, because the key is
    // taken from the stored row. If an update changes the key from 7 to 9, the record must say 7,
    // or the receiving table would look for a row it does not have yet.
    TWDBMemoryStream& record = PublishRecord();
    record.SetSize(0);
    record.SetPosition(0);
    // Callers count operations from 0 and the record from 1, so an update arrives as 1 and is
    // written as 2.
    const int32_t code = operation + 1;
    // While a loaded record is applied, its IDs go first and this table's own comes last. A record
    // that came with the IDs A and B is logged here with the count 3 and the IDs A, B and C, so A
    // and B both recognise it if it comes back to them.
    record.WriteInteger(FApplyingUpdates ? static_cast<int32_t>(FPublishIDs.size()) + 1 : 1);
    if (FApplyingUpdates) {
        for (const std::u16string& id : FPublishIDs) {
            record.WriteString(id);
        }
    }
    record.WriteString(FTable->PublishID());
    record.WriteInteger(code);
    // Kept in a field because AppendPublishedRecord needs the same stamp for the log's header
    // after the record is appended.
    FPublishStamp = Engine().GetNextUniqueID();
    record.WriteLargeInt(FPublishStamp);
    TWDBColumns& columns = Table().Columns();
    if (code != kOperationInsert) {
        // The stored row is copied into a row of its own, which leaves values, the new state of
        // the row, untouched for the second group.
        TWDBNewRow stored = NewRow();
        stored.Values->Assign(ReadStored(rowNumber));
        TWDBIndex& key = Table().Indexes().Items(PrimaryKeyIndex());
        record.WriteInteger(key.Columns().Count());
        for (int32_t c = 0; c < key.Columns().Count(); ++c) {
            const TWDBColumn& column = key.Columns().Items(c).GetColumn();
            WriteColumnItem(record, column, *stored.Values->Item(column.Index()));
        }
    }
    if (code != kOperationDelete) {
        // The number of items is known only after the columns are filtered, so a zero holds its
        // place and is overwritten afterwards. With 2 of 10 columns modified in mode 0, the loop
        // writes two items, goes back to write 2 over the zero, and returns to the end.
        const int64_t countAt = record.GetPosition();
        record.WriteInteger(0);
        int32_t count = 0;
        const bool all = FTable->PublishValue() == 1;
        for (int32_t c = 0; c < columns.Count(); ++c) {
            const TWDBColumn& column = columns.Items(c);
            if (column.Internal() || column.Computed() ||
                (!all && !values.RowValue(c).Modified())) {
                continue;
            }
            WriteColumnItem(record, column, *values.Item(c));
            ++count;
        }
        const int64_t end = record.GetPosition();
        record.SetPosition(countAt);
        record.WriteInteger(count);
        record.SetPosition(end);
    }
}

// Second half of logging: appends what BuildPublishedRecord left in PublishRecord, so no other
// record may be built in between. TEmpty empties the stream even if the append fails, which keeps
// a failed record from being appended later.
void TWDBBaseTableManager::AppendPublishedRecord() {
    TWDBMemoryStream& record = PublishRecord();
    struct TEmpty {
        TWDBMemoryStream& Record;
        ~TEmpty() { Record.SetSize(0); }
    } empty{record};
    record.SetPosition(0);
    AppendPublishedEntry(record, FTable->PublishCompression());
    // Set only after the append has succeeded, so the last update ID never names a record that did
    // not reach the log.
    GetPublishedUpdatesManager()->SetLastUpdateID(FPublishStamp);
}

// Builds and appends in one step for tables that log, and does nothing for the others. The stored
// row must still be the old one at the time of the call, as BuildPublishedRecord reads it.
void TWDBBaseTableManager::WritePublishedRecord(int32_t rowNumber, TWDBRowValues& values,
                                                int32_t operation) {
    if (!LogsUpdates()) {
        return;
    }
    BuildPublishedRecord(rowNumber, values, operation);
    AppendPublishedRecord();
}

// Created at first use and then reused. It is separate from UpdateBuffer because applying a loaded
// record can log a change of its own while UpdateBuffer still holds column groups to be read.
TWDBMemoryStream& TWDBBaseTableManager::PublishRecord() {
    if (!FPublishRecord) {
        FPublishRecord = std::make_unique<TWDBMemoryStream>(CharacterSet());
    }
    return *FPublishRecord;
}

// Holds one whole record at a time, uncompressed, for saving, loading and applying. A method that
// fills it replaces what was there.
TWDBMemoryStream& TWDBBaseTableManager::UpdateBuffer() {
    if (!FUpdateBuffer) {
        FUpdateBuffer = std::make_unique<TWDBMemoryStream>(CharacterSet());
    }
    return *FUpdateBuffer;
}

void TWDBBaseTableManager::ClearUpdateBuffer() {
    UpdateBuffer().SetSize(0);
}

// ---- Update files and streams ----

void TWDBBaseTableManager::CheckPublished() const {
    if (!FTable->Published() || GetPublishedUpdatesManager() == nullptr) {
        SaveUpdatesError(u"The %s %s is not published", {});
    }
}

// Gives every failure of a save the same error code. An error that already has it passes
// unchanged, so its text is not wrapped twice; other errors become the detail of a new one. Both
// handlers end by raising, so a value comes back only from body.
template <typename F>
auto TWDBBaseTableManager::SavingUpdates(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const EWDBException& e) {
        if (e.ErrorCode() == kErrorSaveUpdates) {
            throw;
        }
        SaveUpdatesError(u"Unknown error occurred with the %s %s (%s)", e.ErrorText());
    } catch (const std::exception& e) {
        SaveUpdatesError(u"Unknown error occurred with the %s %s (%s)",
                         platform::text::U16(e.what()));
    }
}

// The loading counterpart of SavingUpdates. It may be nested: ApplyUpdatesFromStream calls
// ApplyBufferedUpdates inside it, and an error the inner call has already converted goes through
// the outer one as it is.
template <typename F>
auto TWDBBaseTableManager::LoadingUpdates(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const EWDBException& e) {
        if (e.ErrorCode() == kErrorLoadUpdates) {
            throw;
        }
        const TWDBStorageTable& table = TWDBTableManager::Table();
        LoadUpdatesError(FormatText(u"Unknown error occurred with the %s %s (%s)",
                                    {table.ObjectType, table.Name, e.ErrorText()}));
    } catch (const std::exception& e) {
        const TWDBStorageTable& table = TWDBTableManager::Table();
        LoadUpdatesError(FormatText(u"Unknown error occurred with the %s %s (%s)",
                                    {table.ObjectType, table.Name, platform::text::U16(e.what())}));
    }
}

// Gets the stamp of the record in UpdateBuffer by reading past the publish IDs and the operation.
// The position is left behind the stamp, which does not disturb WriteRecordTo: it rewinds before
// compressing and otherwise takes the bytes straight from memory.
int64_t TWDBBaseTableManager::ReadUpdateSequence() {
    TWDBMemoryStream& buffer = UpdateBuffer();
    buffer.SetPosition(0);
    const int32_t count = buffer.ReadInteger();
    if (count < 0) {
        UpdateFileReadError();
    }
    for (int32_t i = 0; i < count; ++i) {
        // Each ID begins with a 4-byte character count, so fewer bytes than that cannot hold
        // another one. This also ends the loop early when the count is far too large.
        if (buffer.GetRemaining() < 4) {
            UpdateFileReadError();
        }
        buffer.ReadString();
    }
    buffer.ReadInteger();
    if (buffer.GetRemaining() < 8) {
        UpdateFileReadError();
    }
    return buffer.ReadLargeInt();
}

void TWDBBaseTableManager::WriteRecordTo(TWDBStream& target, TWDBMemoryStream& record,
                                         int32_t level) {
    TWDBMemoryStream* data = &record;
    // Needed only for compression: at level 0 the record's own memory is written and this stream
    // stays empty.
    TWDBMemoryStream scratch(kStreamCharSetRaw);
    if (level > 0) {
        record.SetPosition(0);
        CompressionManager().SetCompressionLevel(level);
        CompressionManager().Compress(record, scratch);
        data = &scratch;
    }
    // The length is that of the bytes that follow, so for a compressed record it is the compressed
    // size. A 100-byte record at level 0 takes 104 bytes in the target.
    const int32_t length = data->Size();
    if (target.Write(&length, 4) != 4 ||
        target.Write(data->Memory(), length) != length) {
        SaveUpdatesError(u"Error writing the %s %s to the update file", {});
    }
}

bool TWDBBaseTableManager::SaveUpdatesToStream(TWDBStream& target, int64_t& bytesDone,
                                               int32_t level, int64_t& lastStamp,
                                               int64_t totalBytes) {
    CheckPublished();
    return SavingUpdates([&] {
        TWDBMemoryStream& buffer = UpdateBuffer();
        struct TEmpty {
            TWDBMemoryStream& Buffer;
            ~TEmpty() { Buffer.SetSize(0); }
        } empty{buffer};
        TWDBPublishedUpdatesManager& published = *GetPublishedUpdatesManager();
        const int32_t blockCount = published.GetBufferCount();
        // Tells how the log stores its entries and has nothing to do with level, which applies to
        // the target. Each entry is restored first and then compressed anew if level asks for it.
        const bool compressed = FTable->PublishCompression() > 0;
        TWDBProgressScope progress(Session());
        bool result = true;
        // The loop has no step of its own: ReadPublishedEntry moves block past the entry it reads,
        // which may fill several blocks. An empty entry ends the log.
        for (int32_t block = 1; block <= blockCount;) {
            const int32_t first = block;
            ReadPublishedEntry(block, buffer, compressed);
            if (buffer.Size() == 0) {
                break;
            }
            // Ends up as the stamp of the last record handled; the caller's value stays when the
            // log has no entries.
            lastStamp = ReadUpdateSequence();
            WriteRecordTo(target, buffer, level);
            // Progress is measured in bytes of the log file, not in bytes written, so totalBytes
            // has to be in the same measure. An entry of 3 blocks of 512 bytes adds 1536 whatever
            // its compressed size. The sum is only added to, which lets a caller carry it from one
            // table to the next.
            bytesDone += static_cast<int64_t>(published.GetBufferSize()) * (block - first);
            result = progress.Update(std::min(bytesDone, totalBytes), totalBytes);
            // A cancelled save stops here instead of writing the rest.
            if (!result) {
                break;
            }
        }
        return result;
    });
}

void TWDBBaseTableManager::WritePublishedUpdates(TWDBStream& target, bool withLengthPrefix) {
    CheckPublished();
    SavingUpdates([&] {
        TWDBMemoryStream& buffer = UpdateBuffer();
        struct TEmpty {
            TWDBMemoryStream& Buffer;
            ~TEmpty() { Buffer.SetSize(0); }
        } empty{buffer};
        const int64_t start = target.GetPosition();
        if (withLengthPrefix) {
            // Holds the place of the total, which is known only after the last record. The target
            // must therefore allow its position to be set back.
            const int32_t zero = 0;
            target.Write(&zero, 4);
        }
        int64_t total = 0;
        const int32_t blockCount = GetPublishedUpdatesManager()->GetBufferCount();
        const bool compressed = FTable->PublishCompression() > 0;
        for (int32_t block = 1; block <= blockCount;) {
            ReadPublishedEntry(block, buffer, compressed);
            if (buffer.Size() == 0) {
                break;
            }
            WriteRecordTo(target, buffer, 0);
            // Counts each record with its 4-byte length but not the prefix itself: records of 100
            // and 50 bytes give 158. ApplyUpdatesFromStream expects exactly this number as its
            // totalBytes. The records are written at level 0, so the buffer's size is also the
            // size written.
            total += buffer.Size() + 4;
        }
        if (withLengthPrefix) {
            // The prefix is a 32-bit number, so a larger total is refused instead of being cut
            // down. The records are already in the target by then.
            if (total > INT32_MAX) {
                SaveUpdatesError(u"Error writing the %s %s to the update file", {});
            }
            const int64_t end = target.GetPosition();
            const auto length = static_cast<int32_t>(total);
            target.SetPosition(start);
            target.Write(&length, 4);
            target.SetPosition(end);
        }
    });
}

// Loads the next record into UpdateBuffer, rewound and uncompressed, ready for
// ApplyBufferedUpdates or AddUpdateRow. The level has to agree with the one used for saving on
// whether it is above 0. The result counts the bytes taken from the source, so a compressed record
// counts with its compressed size and an empty one as 4.
int32_t TWDBBaseTableManager::ReadUpdatesFromStream(TWDBStream& source, int64_t& bytesDone,
                                                    int32_t level) {
    return LoadingUpdates([&] {
        TWDBMemoryStream& buffer = UpdateBuffer();
        buffer.SetSize(0);
        int32_t length = 0;
        if (source.Read(&length, 4) != 4 || length < 0 ||
            length > source.GetSize() - source.GetPosition()) {
            UpdateFileReadError();
        }
        if (length > 0) {
            buffer.SetSize(length);
            if (source.Read(buffer.Memory(), length) != length) {
                UpdateFileReadError();
            }
            if (level > 0) {
                TWDBMemoryStream restored(kStreamCharSetRaw);
                buffer.SetPosition(0);
                // Bytes that cannot be uncompressed mean a damaged file, so they are reported as a
                // read error; LoadingUpdates would otherwise call it an unknown error.
                try {
                    CompressionManager().Uncompress(buffer, restored);
                } catch (const EWDBException&) {
                    UpdateFileReadError();
                }
                // Emptied before the restored bytes go in, because compressed data can be longer
                // than the record it holds, and its tail would otherwise stay behind the record.
                buffer.SetSize(0);
                buffer.SetPosition(0);
                buffer.Write(restored.Memory(), restored.Size());
            }
        }
        buffer.SetPosition(0);
        bytesDone += static_cast<int64_t>(length) + 4;
        return length + 4;
    });
}

// ---- Applying records ----

void TWDBBaseTableManager::ReadColumnGroup(TWDBRowValues& values) {
    // Reads one group from the current position and stops right behind it, so a second call reads
    // an update's second group. The modified mark is how callers learn which columns the record
    // held, so values must come in without marks of its own.
    TWDBMemoryStream& buffer = UpdateBuffer();
    if (buffer.GetRemaining() < 4) {
        UpdateFileReadError();
    }
    const int32_t count = buffer.ReadInteger();
    // Every item takes at least a name count, two Integers and a NULL flag.
    if (count < 0 || count > buffer.GetRemaining() / 13) {
        UpdateFileReadError();
    }
    for (int32_t i = 0; i < count; ++i) {
        if (buffer.GetRemaining() < 13) {
            UpdateFileReadError();
        }
        const std::u16string name = buffer.ReadString();
        // The name has a variable length, so the rest is checked again after it: 4 bytes of type,
        // 4 of qualifier and 1 for the NULL flag.
        if (buffer.GetRemaining() < 9) {
            UpdateFileReadError();
        }
        const int32_t type = buffer.ReadInteger();
        const int32_t qualifier = buffer.ReadInteger();
        // Checked before the number is cast to TWDBDataType below, so the cast gets no number
        // outside the range.
        if (type < 0 || type > static_cast<int32_t>(TWDBDataType::DayTimeInterval)) {
            UpdateFileReadError();
        }
        const TWDBColumn* column = Table().Columns().FindColumn(name);
        if (column == nullptr || column->Internal()) {
            // A column this table lacks: its value is read past.
            TWDBContainedValue skipped(CharacterSet());
            skipped.SetDataType(static_cast<TWDBDataType>(type));
            skipped.SetSubType(qualifier);
            skipped.LoadFromStream(buffer);
            continue;
        }
        // Only the type has to match. The qualifier from the file is not compared, so a column
        // whose qualifier differs still takes the value.
        if (column->DataType() != type) {
            const TWDBStorageTable& table = TWDBTableManager::Table();
            LoadUpdatesError(FormatText(
                u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                {column->GetObjectType(), column->GetName(), table.ObjectType, table.Name}));
        }
        TWDBRowValue& value = values.RowValue(column->Index());
        value.LoadFromStream(buffer);
        value.SetModified(true);
    }
}

bool TWDBBaseTableManager::FindUpdatedRow(TWDBRowValues& key, bool update, bool ignoreMissing,
                                          int32_t& rowNumber) {
    const int32_t indexNo = PrimaryKeyIndex();
    TWDBIndex& index = Table().Indexes().Items(indexNo);
    TWDBContainedIndexKeyValues& search = GetIndexKeyValues(indexNo);
    for (int32_t c = 0; c < index.Columns().Count(); ++c) {
        // The search key is put together from this table's own primary key columns, whatever other
        // columns the record's first group held.
        search.Item(c)->Assign(*key.Item(index.Columns().Items(c).GetColumn().Index()));
    }
    search.SetKeyRowID(0);
    const std::u16string text = KeyText(indexNo);
    bool restart = false;
    TWDBIndexNavigator& navigator = IndexNavigator(indexNo);
    if (navigator.FindRow(search, search.Count(), false, restart) == 0) {
        rowNumber = navigator.GetCurrentRow();
        return true;
    }
    // Only an update can fail for want of its row, and only if the caller does not ignore missing
    // rows. A delete whose row is already gone has nothing left to do and just returns false.
    if (update && !ignoreMissing) {
        const TWDBStorageTable& table = TWDBTableManager::Table();
        LoadUpdatesError(FormatText(u"No row found in the %s %s with the primary key values of %s",
                                    {table.ObjectType, table.Name, text}));
    }
    return false;
}

void TWDBBaseTableManager::ApplyBufferedUpdates(bool ignoreMissingRows) {
    LoadingUpdates([&] {
        CheckPrimaryKey();
        // Set before the row is changed so that BuildPublishedRecord adds the incoming IDs to what
        // it logs. TClear resets the flag and the list on every way out; if they stayed, later
        // local changes would be logged as if they had passed through other tables.
        FApplyingUpdates = true;
        struct TClear {
            TWDBBaseTableManager* Manager;
            ~TClear() {
                Manager->FApplyingUpdates = false;
                Manager->FPublishIDs.clear();
            }
        } clear{this};
        ReadPublishIDs(FPublishIDs);
        // Already applied here, or made here: a ring of published databases ends.
        if (std::find(FPublishIDs.begin(), FPublishIDs.end(), FTable->PublishID()) !=
            FPublishIDs.end()) {
            return;
        }
        int64_t stamp = 0;
        const int32_t operation = ReadOperation(stamp);
        // For an insert this group is the new row, for an update or a delete it is the key. An
        // update's second group stays unread in the buffer for ApplyLoadedChange.
        TWDBNewRow first = NewRow();
        ReadColumnGroup(*first.Values);
        ApplyLoadedChange(operation, *first.Values, ignoreMissingRows);
    });
}

void TWDBBaseTableManager::ApplyLoadedChange(int32_t operation, TWDBRowValues& first,
                                             bool ignoreMissingRows) {
    // The LOAD triggers see the row change being loaded as their operation: OldRow holds the
    // record's first column group (the new row of an insert, the key of an update or delete),
    // NewRow the row as it is written.
    const int32_t kind = operation == kOperationInsert   ? 0
                         : operation == kOperationUpdate ? 1
                                                         : 2;
    TWDBTriggers& triggers = Table().Triggers();
    auto fire = [&](TWDBTriggers::TList list, TWDBRowValues& second,
                    const EWDBException* exception, bool& abort, bool& retry) {
        const int32_t time = list == TWDBTriggers::BeforeLoad  ? kTriggerBefore
                             : list == TWDBTriggers::AfterLoad ? kTriggerAfter
                                                               : kTriggerError;
        TWDBReferencedTriggers& fired = triggers.GetList(list);
        bool ran = false;
        abort = false;
        retry = false;
        for (int32_t i = 0; i < fired.Count(); ++i) {
            // The call stands before the || so that every trigger is run: with ran first, the ones
            // after the first that ran would be skipped.
            ran = FireTrigger(fired.Items(i), kind, &first, &second, exception, abort, retry,
                              time) ||
                  ran;
            if (abort || (time == kTriggerError && retry)) {
                break;
            }
        }
        return ran;
    };
    TWDBMemoryStream& buffer = UpdateBuffer();
    // Start of an update's second group. Each attempt goes back to it, since a failed attempt may
    // already have read the group and a retry would then start behind it.
    const int64_t changes = buffer.GetPosition();
    TWDBNewRow second = NewRow();
    for (bool retry = true; retry;) {
        retry = false;
        bool abort = false;
        buffer.SetPosition(changes);
        try {
            // Every attempt starts from an empty, unmarked row, so values left by a failed attempt
            // or its triggers do not get into the next one.
            second.Values->SetAllNull();
            second.Values->SetModified(false);
            fire(TWDBTriggers::BeforeLoad, *second.Values, nullptr, abort, retry);
            // A BEFORE trigger that aborts skips this change without an error, so a caller working
            // through a stream goes on with the next record.
            if (abort) {
                return;
            }
            int32_t rowVersion = 0;
            int32_t rowIdentity = 0;
            int32_t rowNumber = 0;
            if (operation == kOperationInsert) {
                TWDBColumns& columns = Table().Columns();
                for (int32_t c = 0; c < columns.Count(); ++c) {
                    // Only columns the record holds are copied. The others keep what a BEFORE
                    // trigger put into the row, or NULL, while a value from the record replaces
                    // the trigger's.
                    if (first.RowValue(c).Modified()) {
                        second.Values->RowValue(c).Assign(*first.Item(c));
                        second.Values->RowValue(c).SetModified(true);
                    }
                }
                InsertRow(*second.Values, rowNumber, false, rowVersion, rowIdentity);
            } else {
                if (!FindUpdatedRow(first, operation == kOperationUpdate, ignoreMissingRows,
                                    rowNumber)) {
                    return;
                }
                second.Values->Assign(ReadStored(rowNumber));
                // Relies on ReadStored having left the navigator on this row, so nothing that
                // moves the navigator may come between the two.
                rowVersion = FRowNavigator->CurrentRow().UpdateCounter();
                rowIdentity = FRowNavigator->CurrentRow().Version();
                if (operation == kOperationUpdate) {
                    // Clears the marks so that after ReadColumnGroup just the columns in the
                    // record are marked. The others keep their stored values from the row read
                    // above.
                    second.Values->SetModified(false);
                    ReadColumnGroup(*second.Values);
                    UpdateRow(nullptr, *second.Values, rowVersion, rowIdentity, rowNumber);
                } else {
                    DeleteRow(nullptr, rowVersion, rowIdentity, rowNumber);
                }
            }
            fire(TWDBTriggers::AfterLoad, *second.Values, nullptr, abort, retry);
            retry = false;
        } catch (const EWDBException& e) {
            // Without an error trigger, or if none of them runs, the original error goes on to the
            // caller. If one runs, abort drops the change quietly, retry starts the loop again,
            // and neither of them raises the error as well.
            if (triggers.GetList(TWDBTriggers::ErrorLoad).Count() == 0) {
                throw;
            }
            const EWDBException error = e;
            if (!fire(TWDBTriggers::ErrorLoad, *second.Values, &error, abort, retry)) {
                throw;
            }
            if (abort) {
                return;
            }
            if (!retry) {
                throw;
            }
        }
    }
}

// Has to be the first read of a record: it rewinds the buffer and leaves the position at the
// operation. Each ID takes at least 4 bytes, so with 40 bytes left a count above 10 is refused
// before the loop starts.
void TWDBBaseTableManager::ReadPublishIDs(std::vector<std::u16string>& ids) {
    TWDBMemoryStream& buffer = UpdateBuffer();
    buffer.SetPosition(0);
    if (buffer.GetRemaining() < 4) {
        UpdateFileReadError();
    }
    const int32_t count = buffer.ReadInteger();
    if (count < 0 || count > buffer.GetRemaining() / 4) {
        UpdateFileReadError();
    }
    ids.clear();
    for (int32_t i = 0; i < count; ++i) {
        if (buffer.GetRemaining() < 4) {
            UpdateFileReadError();
        }
        ids.push_back(buffer.ReadString());
    }
}

int32_t TWDBBaseTableManager::ReadOperation(int64_t& stamp) {
    TWDBMemoryStream& buffer = UpdateBuffer();
    // 4 bytes of operation and 8 of stamp, checked together before either is read.
    if (buffer.GetRemaining() < 12) {
        UpdateFileReadError();
    }
    const int32_t operation = buffer.ReadInteger();
    stamp = buffer.ReadLargeInt();
    if (operation < kOperationInsert || operation > kOperationDelete) {
        UpdateFileReadError();
    }
    return operation;
}

// Adds a "name: value" line to text for each column the record held, in the table's column order
// and not the record's. Columns this table lacks do not appear, as ReadColumnGroup reads past
// them.
void TWDBBaseTableManager::ReadColumnGroupText(std::u16string& text) {
    TWDBNewRow row = NewRow();
    ReadColumnGroup(*row.Values);
    TWDBColumns& columns = Table().Columns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
        if (!row.Values->RowValue(c).Modified()) {
            continue;
        }
        const TWDBValue& value = *row.Values->Item(c);
        text += columns.Items(c).GetName() + u": " +
                (value.IsNull() ? std::u16string(u"NULL") : value.GetAsString()) + u"\r\n";
    }
}

// Describes the record in UpdateBuffer as one row of target and applies nothing. This table is
// still needed to read it, since its columns decide which values can be shown.
void TWDBBaseTableManager::AddUpdateRow(TWDBBaseTableManager& target) {
    LoadingUpdates([&] {
        std::vector<std::u16string> list;
        ReadPublishIDs(list);
        std::u16string ids;
        for (const std::u16string& id : list) {
            ids += (ids.empty() ? u"" : u"\r\n") + id;
        }
        int64_t stamp = 0;
        const int32_t operation = ReadOperation(stamp);
        std::u16string keys;
        std::u16string values;
        // An insert has a single group, and it holds values, not keys. Reading two groups here
        // would run past the end of the record.
        if (operation == kOperationInsert) {
            ReadColumnGroupText(values);
        } else {
            ReadColumnGroupText(keys);
            if (operation == kOperationUpdate) {
                ReadColumnGroupText(values);
            }
        }
        // The target's columns by position: table, operation, stamp, IDs, keys, new values.
        TWDBNewRow row = target.NewRow();
        const int32_t columns = row.Values->Count();
        auto set = [&](int32_t position, const std::function<void(TWDBValue&)>& assign) {
            // A target with fewer columns gets the ones it has. Position 0 is never set here.
            if (position < columns) {
                assign(*row.Values->Item(position));
                row.Values->RowValue(position).SetModified(true);
            }
        };
        // Indexed by operation - 1, so 2 gives "Update". ReadOperation has already refused numbers
        // outside 1 to 3.
        static constexpr std::u16string_view kOperations[] = {u"Insert", u"Update", u"Delete"};
        set(1, [&](TWDBValue& v) { v.SetAsString(FTable->GetName()); });
        set(2, [&](TWDBValue& v) { v.SetAsString(kOperations[operation - 1]); });
        set(3, [&](TWDBValue& v) { v.SetAsTimestamp(stamp); });
        set(4, [&](TWDBValue& v) { v.SetAsString(ids); });
        if (operation != kOperationInsert) {
            set(5, [&](TWDBValue& v) { v.SetAsString(keys); });
        }
        if (operation != kOperationDelete) {
            set(6, [&](TWDBValue& v) { v.SetAsString(values); });
        }
        int32_t rowNumber = 0;
        int32_t rowVersion = 0;
        int32_t rowIdentity = 0;
        target.InsertRowData(*row.Values, rowNumber, false, rowVersion, rowIdentity);
    });
}

void TWDBBaseTableManager::ApplyUpdatesFromStream(TWDBStream& source, bool ignoreMissingRows,
                                                  int64_t totalBytes) {
    // With nothing to load the source is not touched, not even for a length.
    if (totalBytes <= 0) {
        return;
    }
    struct TEmpty {
        TWDBBaseTableManager* Manager;
        ~TEmpty() { Manager->ClearUpdateBuffer(); }
    } empty{this};
    LoadingUpdates([&] {
        int64_t consumed = 0;
        // Reads records until exactly totalBytes are used up: with 158 bytes, records of 100 and
        // 50 bring consumed to 104 and then to 158. One to three bytes left over cannot hold a
        // length and are an error. Records applied before a failure are not undone here.
        while (consumed < totalBytes) {
            int32_t length = 0;
            // The length and the record must lie inside the total and inside the source.
            if (totalBytes - consumed < 4 || source.Read(&length, 4) != 4 || length < 0 ||
                length > totalBytes - consumed - 4 ||
                length > source.GetSize() - source.GetPosition()) {
                UpdateFileReadError();
            }
            TWDBMemoryStream& buffer = UpdateBuffer();
            buffer.SetSize(length);
            // A record of length 0 is passed over; only its 4 length bytes count towards the
            // total.
            if (length > 0) {
                if (source.Read(buffer.Memory(), length) != length) {
                    UpdateFileReadError();
                }
                ApplyBufferedUpdates(ignoreMissingRows);
            }
            consumed += static_cast<int64_t>(length) + 4;
        }
    });
}

}  // namespace wrendb
