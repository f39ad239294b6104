// Copying a cursor's active set into a new table, and rewriting a table in the order of one of
// its indexes.
//
// Both run the same record transfer: a target cursor in record-number order that keeps the
// RecordIDs it is given and runs no triggers, one record buffer of the target's size, and one
// field transfer (TransferFieldValue) that the restructure shares for its own copy. The target
// computes each record's hash from the values it stores: a computed column copied as a value
// belongs to the hashed fields of the new table.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/deferred_flush.h"

namespace tarn {

namespace {

// Descriptor byte 485 (in-memory part): the SQL layer's mark of a field that only a query's
// computation needs, never its result.
constexpr size_t kResultOnlyAt = 5;

bool NamesOnly(const TIndexDescriptor& d, const std::vector<TFieldDescriptor>& fields) {
    for (uint16_t number : d.FieldNumbers) {
        if (number == 0) {
            break;
        }
        if (number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) {
            continue;
        }
        bool found = false;
        for (const TFieldDescriptor& f : fields) {
            found = found || f.FieldNumber == number;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace

// --- The record transfer -----------------------------------------------------------------------

bool TDataCursor::TransferFieldValue(TDataCursor& source, int32_t from, const uint8_t* sourceRecord,
                                     int32_t to, uint8_t* record) {
    const TFieldDescriptor& in = source.FieldDescAt(from);
    const TFieldDescriptor& out = FieldDescAt(to);
    if (source.IsFieldNull(from, sourceRecord)) {
        SetFieldData(to, record, nullptr);
        return true;
    }
    if (in.DataType == kFieldBlob) {
        if (out.DataType != kFieldBlob) {
            return false;
        }
        const std::string value = source.BlobText(in, sourceRecord);
        SetFieldData(to, record, nullptr);
        if (!value.empty()) {
            OpenBlob(to, record, 2);
            PutBlob(to, record, 0, value.data(), static_cast<int32_t>(value.size()));
        }
        return true;
    }
    // Room for either stored form and for the text of any number a string target receives.
    std::vector<uint8_t> value(static_cast<size_t>(std::max(in.DataSize, out.DataSize)) + 64, 0);
    source.GetFieldData(from, sourceRecord, value.data());
    if (in.DataType != out.DataType || in.DataSize != out.DataSize ||
        in.DataScale != out.DataScale) {
        if (!ConvertFieldValue(in.DataType, in.DataSize, value, out.DataScale, out.DataSize,
                               out.DataType)) {
            return false;
        }
    }
    SetFieldData(to, record, value.data());
    return true;
}

int32_t TDataCursor::TransferRecords(TDataCursor& target, const std::vector<int32_t>& sources) {
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::vector<uint8_t> buffer(static_cast<size_t>(target.GetRecordSize()));
    const int64_t total = GetRecordCount();
    TProgress progress(*this);
    int32_t copied = 0;
    SetToBegin();
    while (GetNextRecord(record.data()) == TARN_NONE) {
        try {
            target.InitRecord(buffer.data());
            for (size_t i = 0; i < sources.size(); ++i) {
                target.TransferFieldValue(*this, sources[i], record.data(),
                                          static_cast<int32_t>(i + 1), buffer.data());
            }
            std::memcpy(buffer.data() + 5, record.data() + 5, 4);
            target.AppendRecord(buffer.data());
        } catch (...) {
            target.FreeAllBlobs(true);
            throw;
        }
        target.FreeAllBlobs(true);
        ++copied;
        progress.Report(static_cast<uint64_t>(copied), static_cast<uint64_t>(total));
    }
    progress.Finish();
    {
        TWriteSection write(target);
        target.Data().SetLastAutoInc(Data().LastAutoInc());
        target.Data().SetLastRecordID(Data().LastRecordID());
        target.Flush();
    }
    return copied;
}

void TDataCursor::NumberFieldsByPosition(TCreateTableDef& def) {
    auto renumber = [&](TIndexDescriptor& d) {
        for (uint16_t& number : d.FieldNumbers) {
            if (number == 0 || number == kRecordIDFieldNumber || number == kRecordHashFieldNumber) {
                continue;
            }
            for (size_t i = 0; i < def.Fields.size(); ++i) {
                if (def.Fields[i].FieldNumber == number) {
                    number = static_cast<uint16_t>(i + 1);
                    break;
                }
            }
        }
    };
    for (int32_t slot = 0; slot <= def.SecondaryCount; ++slot) {
        renumber(def.Indexes[static_cast<size_t>(slot)]);
    }
    renumber(def.Indexes[kTextIndexSlot]);
    for (size_t i = 0; i < def.Fields.size(); ++i) {
        def.Fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
    }
}

TCreateTableDef TDataCursor::TableOptionsDef() {
    TCreateTableDef def;
    def.LocaleID = Data().LocaleID();
    def.UserMajor = GetUserMajorVersion();
    def.UserMinor = GetUserMinorVersion();
    def.Description = GetDescription();
    def.IndexPageSize = GetIndexPageSize();
    def.BlobBlockSize = GetBlobBlockSize();
    def.LastAutoInc = Data().LastAutoInc();
    def.Encrypted = IsEncrypted();
    def.Password = def.Encrypted ? FTable->GetPasswordText() : std::string();
    GetTextIndexParams();
    def.UseStopWords = true;
    def.StopWords = FStopWords.Items();
    def.SpaceChars = FSpaceChars;
    def.IncludeChars = FIncludeChars;
    return def;
}

// --- CopyTable ---------------------------------------------------------------------------------

void TDataCursor::CopyTable(const std::string& destination, const std::string& newName,
                            bool copyIndexes, bool /*progressWanted*/) {
    CheckActive();
    FDirectory->CommitPending();
    TReadSection read(*this);

    std::string folder = destination;
    while (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    TDataSession* session = FDirectory->Session();
    TDataDirectory* database = FDirectory;
    if (!folder.empty()) {
        if (session == nullptr) {
            Raise(TARN_OSENOENT, {}, folder);
        }
        database = IsMemoryDatabase(folder)
                       ? session->OpenDataDir(folder, {}, true, false, false)
                       : session->OpenDataDir(folder, folder, false, false, false);
    }
    // The target cursor goes before its database: a database frees the cursors it still has.
    struct TDestination {
        TDataSession* Session;
        TDataDirectory* Database;
        bool Own;
        std::unique_ptr<TDataCursor> Cursor;
        ~TDestination() {
            Cursor.reset();
            if (Own) {
                try {
                    Session->CloseDataDir(Database);
                } catch (...) {
                    // The copy's own failure, if any, is the one the caller gets.
                }
            }
        }
    } dest{session, database, !folder.empty(), nullptr};

    TCreateTableDef def = TableOptionsDef();
    std::vector<int32_t> sources;
    for (int32_t p = 1; p <= GetFieldCount(); ++p) {
        TFieldDescriptor f = FieldDescAt(p);
        if (f.MemoryOnly[kResultOnlyAt] != 0) {
            continue;
        }
        // Computed columns become stored ones; the in-memory bytes never reach a file.
        f.MemoryOnly.fill(0);
        def.Fields.push_back(f);
        sources.push_back(p);
    }
    def.Indexes[0] = TIndexDescriptor{};
    def.Indexes[kTextIndexSlot] = TIndexDescriptor{};
    if (copyIndexes) {
        // An index over a field the copy leaves out cannot be defined on it. The primary index
        // is kept in slot 0 or left to the default: a secondary index moved there would have
        // to become unique.
        int32_t next = 1;
        for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
            const TIndexDescriptor& d = GetIndexDesc(slot);
            if (!NamesOnly(d, def.Fields)) {
                continue;
            }
            if (slot == 0) {
                def.Indexes[0] = d;
            } else {
                def.Indexes[static_cast<size_t>(next++)] = d;
            }
        }
        def.SecondaryCount = next - 1;
        TIndexDescriptor text = GetIndexDesc(kTextIndexSlot);
        if (NamesOnly(text, def.Fields)) {
            def.Indexes[kTextIndexSlot] = text;
        }
    }
    // The table's field numbers are its positions: leaving fields out moves the later ones.
    NumberFieldsByPosition(def);
    def.Overwrite = true;
    def.OpenAfterCreate = true;

    dest.Cursor = std::make_unique<TDataCursor>(database, newName);
    TDataCursor& target = *dest.Cursor;
    // Errors of the copy name the table it was made from.
    target.SetDisplayName(FTableName);
    target.CreateTable(std::move(def));
    target.SetKeepRecordIDs(true);
    target.SetNoTriggers(true);
    target.SetIndexNumber(kRecordNumberOrder);
    TransferRecords(target, sources);
    target.CloseCursor();
}

void TDataCursor::CheckClosedForRewrite() const {
    CheckClosed();
    if (!FExclusive) {
        Raise(TARN_NEEDEXCLACCESS);
    }
    if (FReadOnly || FDirectory->ReadOnly()) {
        Raise(TARN_OSEACCES);
    }
}

// --- OptimizeTable -----------------------------------------------------------------------------

int32_t TDataCursor::OptimizeTable(const std::string& indexName, bool noBackup,
                                   bool /*progressWanted*/) {
    FDirectory->CommitPending();
    CheckClosedForRewrite();
    OpenCursor(true, false);
    const TCloseOnExit close(*this);
    SetIndexName(indexName);

    // The rewritten table is made in the table's own folder (the in-memory database for an
    // in-memory table): moving it into place is then a rename.
    TCreateTableDef def = TableOptionsDef();
    def.Fields = TableFieldDescs();
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        def.Indexes[static_cast<size_t>(slot)] = GetIndexDesc(slot);
    }
    def.Indexes[kTextIndexSlot] = GetIndexDesc(kTextIndexSlot);
    def.SecondaryCount = GetIndexCount();
    def.Overwrite = true;
    def.OpenAfterCreate = true;
    std::vector<int32_t> sources;
    for (int32_t p = 1; p <= GetFieldCount(); ++p) {
        sources.push_back(p);
    }

    auto target = std::make_unique<TDataCursor>(FDirectory, FDirectory->GetTempTableName());
    target->SetDisplayName(GetDisplayName());
    target->CreateTable(std::move(def));
    target->SetKeepRecordIDs(true);
    target->SetNoTriggers(true);
    target->SetIndexNumber(kRecordNumberOrder);
    // Nothing reads the new table before it replaces this one: its records are not flushed one
    // by one, only at the end.
    TDeferredFlush deferred(*target);
    // The transfer reports through this cursor, 100 included, before its close clears the
    // callbacks.
    const int32_t copied = TransferRecords(*target, sources);
    deferred.End();
    {
        TWriteSection write(*target);
        target->Flush();
    }
    target->CloseCursor();
    CloseCursor();
    if (noBackup) {
        DeleteTable();
    } else {
        RenameToBackup();
    }
    target->MoveTable(FDirectory, FTableName);
    return copied;
}

}  // namespace tarn
