/*
 * Ties one cursor to one table of a directory: it creates, renames and opens the table, builds the
 * field list, selects an index, moves values in and out of record buffers and takes locks.
 * CreateTable normalises and checks a definition before files are written. OpenCursor obtains the
 * table object, copies its field descriptors into FFields, selects index 0 and moves to the start;
 * CloseCursor undoes this, and FActive tells the two states apart. Read sections nest through
 * FReadDepth: SyncBeforeRead opens one and EndRead closes it. Stored change counters reveal writes
 * by others, after which the position, the filter bitmap and the range positions are marked stale.
 */
#include "engines/tarn/cursor/data_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/engine_file.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/cursor_filter_link.h"
#include "engines/tarn/cursor/key_bytes.h"

namespace tarn {

namespace {

// Works on its own copy, so the caller's text keeps its case; the result serves for case-blind
// comparison of names.
std::string Upper(std::string s) {
    for (char& c : s) {
        c = AnsiUpperChar(c);
    }
    return s;
}

// Cuts bytes below 33, the control characters and the blank, from both ends. The cast to uint8_t
// matters where char is signed: a byte of 128 or more would otherwise compare as negative and be
// cut. A text of nothing but blanks moves b to the end and gives an empty string.
std::string TrimControl(std::string s) {
    size_t b = 0;
    while (b < s.size() && static_cast<uint8_t>(s[b]) < 33) {
        ++b;
    }
    size_t e = s.size();
    while (e > b && static_cast<uint8_t>(s[e - 1]) < 33) {
        --e;
    }
    return s.substr(b, e - b);
}

}  // namespace

// The table itself is opened later by OpenCursor. The directory is given a pointer to this object,
// so the cursor must stay at its address and must not outlive the directory, which the destructor
// still calls.
TDataCursor::TDataCursor(TDataDirectory* directory, std::string tableName)
    : FDirectory(directory), FTableName(TrimText(tableName)) {
    FEngine = &Engine();
    FDatabaseName = FDirectory->GetDatabaseName();
    FDirectory->AddCursor(this);
}

// RemoveCursor stands after the try block, so the directory drops its pointer to the cursor even
// when closing failed.
TDataCursor::~TDataCursor() {
    try {
        CloseCursor();
    } catch (...) {
        // Destructors never throw; a failed final flush has already lost its caller.
    }
    FDirectory->RemoveCursor(this);
}

// Adds the database and table names to the error, so callers pass just the field and index.
// Callers count on control not coming back: FieldDescByNumber, for one, dereferences its pointer
// right after the null case has raised.
void TDataCursor::Raise(TErrorCode code, const std::string& field, const std::string& index) const {
    RaiseError(
        code,
        {.Database = FDatabaseName, .Table = GetDisplayName(), .Field = field, .Index = index});
}

void TDataCursor::RaiseIndexCorrupt() const {
    Raise(TARN_INDEXCORRUPT);
}

// Guards methods that go through FTable, which CloseCursor sets to null.
[[gnu::hot]] void TDataCursor::CheckActive() const {
    if (!FActive) {
        Raise(TARN_NOCURRREC);
    }
}

// Looks at this cursor alone; whether another cursor has the table open is not tested here.
void TDataCursor::CheckClosed() const {
    if (FActive) {
        Raise(TARN_TABLEOPEN);
    }
}

// A query result without a source cursor is the one combination that leaves the directory's
// pending work uncommitted.
void TDataCursor::CommitPendingTransaction() {
    if (!FQueryResult || FSourceCursor) {
        FDirectory->CommitPending();
    }
}

// Dereferences FTable without a test, as Index() does, so callers must have made sure that the
// cursor is open.
[[gnu::hot]] TDataFile& TDataCursor::Data() const {
    return *FTable->Data();
}
[[gnu::hot]] TIndexFile& TDataCursor::Index() const {
    return *FTable->Index();
}

// --- Validation and creation ---------------------------------------------------------------

void TDataCursor::ValidateFieldDescs(std::vector<TFieldDescriptor>& fields, bool assignOffsets,
                                     bool computedAllowed) const {
    // Runs behind the fixed part of the record. A stored field takes its DataSize plus one leading
    // flag byte, so a field with DataSize 4 moves it on by 5.
    int32_t offset = kRecordFixedSize;
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& f = fields[i];
        // The name is trimmed and cut in the caller's descriptor before the tests, so two names
        // that differ only beyond the capacity count as duplicates.
        f.Name = TrimControl(f.Name);
        if (f.Name.size() > TFieldDescriptor::kNameCapacity) {
            f.Name.resize(TFieldDescriptor::kNameCapacity);
        }
        const std::string upper = Upper(f.Name);
        bool bad = f.Name.empty() || upper == "RECORDID" || upper == "RECORDHASH" ||
                   !IsIdentStartChar(f.Name[0]);
        // Comparing with the earlier fields is enough: those names have already been trimmed and
        // cut, and a later field will be compared with this one in its own turn.
        for (size_t j = 0; j < i && !bad; ++j) {
            bad = Upper(fields[j].Name) == upper;
        }
        if (bad) {
            Raise(TARN_INVALIDFIELDNAME, f.Name);
        }
        // An unnumbered field takes its 1-based position, so the third one becomes 3. The
        // duplicate test comes afterwards and therefore also catches an explicit 3 given to an
        // earlier field.
        if (f.FieldNumber == 0) {
            f.FieldNumber = static_cast<uint16_t>(i + 1);
        }
        // Numbers from 0xFFFE up are exempt from the uniqueness rule.
        for (size_t j = 0; j < i; ++j) {
            if (fields[j].FieldNumber == f.FieldNumber && f.FieldNumber < 0xFFFE) {
                Raise(TARN_INVALIDFLDTYPE, f.Name);
            }
        }
        if (f.DataType == 0) {
            Raise(TARN_INVALIDFLDTYPE, f.Name);
        }
        // These three types need a declared size of at least 1. The upper bound is 512, or 256 for
        // wide strings; a size given for another type is dropped to zero instead of being refused.
        if (f.DataType == kFieldString || f.DataType == kFieldBytes ||
            f.DataType == kFieldVarBytes) {
            const int limit =
                f.DataType == kFieldString && f.SubType == kSubtypeWideChar ? 256 : 512;
            if (f.DeclaredSize < 1 || f.DeclaredSize > limit) {
                Raise(TARN_INVALIDFLDTYPE, f.Name);
            }
        } else {
            f.DeclaredSize = 0;
        }
        for (const std::string* text : {&f.MinValue, &f.MaxValue, &f.DefaultValue}) {
            if (!text->empty() && !IsValidFieldValueText(*text, f.DataType)) {
                Raise(TARN_INVALIDVCHKSTRUCT, f.Name);
            }
        }
        // Levels 1 to 9 are accepted on blobs alone; 0 passes for any type.
        if (f.CompressionLevel != 0 && (f.DataType != kFieldBlob || f.CompressionLevel > 9)) {
            Raise(TARN_INVALIDFLDTYPE, f.Name);
        }
        if (f.IsComputed() && !computedAllowed) {
            Raise(TARN_INVALIDFLDTYPE, f.Name);
        }
        if (f.DataType != kFieldBCD) {
            f.Decimals = 0;
        }
        // Must follow the settling of DeclaredSize and Decimals above, and must precede the offset
        // step, which reads DataSize.
        SetFieldDataSize(f);
        SetFieldDataScale(f);
        // Computed fields take no room in the table's record; a cursor places them itself.
        if (!assignOffsets || f.IsComputed()) {
            continue;
        }
        // The clamp keeps the narrowing cast from wrapping round to a small offset.
        f.Offset = static_cast<uint16_t>(std::min(offset, 0xFFFF));
        offset += f.DataSize + 1;
        if (offset > kMaxRecordLength + 1) {
            Raise(TARN_RECTOOBIG, f.Name);
        }
    }
}

// Adds up the key bytes of an index, one byte more than the value for each part: RecordID 4 + 1 =
// 5, RecordHash 16 + 1 = 17, another field its FieldKeyLength + 1. RecordID followed by RecordHash
// thus gives 22. The suffix of a non-unique key is not included; CompleteIndexDesc adds it.
int32_t TDataCursor::ComputeKeyLength(const TIndexDescriptor& d,
                                      const std::vector<TFieldDescriptor>& fields,
                                      const std::string& indexName) const {
    int32_t sum = 0;
    bool ended = false;
    for (int32_t i = 0; i < kMaxIndexFields; ++i) {
        const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
        if (number == 0) {
            ended = true;
            continue;
        }
        // Zero ends the list, and no number may follow it: {3, 0, 5} raises at the 5.
        // CompleteIndexDesc relies on this when it counts up to the first zero.
        if (ended) {
            Raise(TARN_INVALIDIDXDESC, std::to_string(number), indexName);
        }
        if (number == kRecordIDFieldNumber) {
            sum += 5;
            continue;
        }
        if (number == kRecordHashFieldNumber) {
            sum += 17;
            continue;
        }
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const TFieldDescriptor& f) { return f.FieldNumber == number; });
        if (it == fields.end()) {
            Raise(TARN_INVALIDIDXDESC, std::to_string(number), indexName);
        }
        if (it->DataType == kFieldBlob) {
            Raise(TARN_SEARCHCOLREQD, it->Name, indexName);
        }
        sum += FieldKeyLength(*it) + 1;
    }
    return sum;
}

void TDataCursor::CompleteIndexDesc(TIndexDescriptor& d,
                                    const std::vector<TFieldDescriptor>& fields, int32_t pageLimit,
                                    const std::string& display) const {
    const int32_t sum = ComputeKeyLength(d, fields, display);
    // The limits apply to the field bytes, before the suffix of a non-unique key is added. A sum
    // of 0 means an index without fields.
    if (sum < 1 || sum > kMaxKeySize || sum > pageLimit) {
        Raise(TARN_INVALIDKEY, {}, display);
    }
    int32_t count = 0;
    while (count < kMaxIndexFields && d.FieldNumbers[static_cast<size_t>(count)] != 0) {
        ++count;
    }
    d.FieldCount = static_cast<uint8_t>(count);
    // A non-unique key carries four more bytes, the RecordID, which keeps equal field values
    // apart. A sum of 12 gives a KeyLength of 12 when unique and 16 otherwise.
    d.KeyLength = static_cast<uint16_t>(sum + (d.Unique ? 0 : 4));
    // An unknown compression setting falls back to 0 and raises nothing.
    if (d.Compression > 3) {
        d.Compression = 0;
    }
}

// Fields must have been through ValidateFieldDescs first, because the key lengths computed here
// depend on their final numbers and sizes.
void TDataCursor::ValidateIndexDescs(TCreateTableDef& def) const {
    // The fields of a key may fill at most a third of a page's data area: with 4000 bytes after
    // the header, the limit is 1333.
    const int32_t pageLimit = (static_cast<int32_t>(def.IndexPageSize) - kPageHeaderSize) / 3;
    for (int32_t slot = 0; slot <= def.SecondaryCount; ++slot) {
        TIndexDescriptor& d = def.Indexes[static_cast<size_t>(slot)];
        std::string display = slot == 0 ? std::string("Primary") : d.Name;
        // The primary index has no stored name and is unique whatever the caller set. Without
        // fields it becomes the default descriptor, which needs no completion and so skips the
        // rest of the loop body.
        if (slot == 0) {
            d.Name.clear();
            d.Unique = 1;
            if (d.FieldNumbers[0] == 0) {
                d = TIndexDescriptor::DefaultPrimary();
                continue;
            }
        } else {
            d.Name = TrimControl(d.Name);
            if (d.Name.size() > 60) {
                d.Name.resize(60);
            }
            display = d.Name;
            if (d.Name.empty() || !IsIdentStartChar(d.Name[0])) {
                Raise(TARN_INVALIDINDEXNAME, {}, d.Name);
            }
            // Starts at 1 since slot 0 has no name to clash with. Earlier names are already
            // trimmed and cut to 60 characters, so the comparison sees them in their final form.
            for (int32_t j = 1; j < slot; ++j) {
                if (Upper(def.Indexes[static_cast<size_t>(j)].Name) == Upper(d.Name)) {
                    Raise(TARN_INDEXEXISTS, {}, d.Name);
                }
            }
        }
        CompleteIndexDesc(d, def.Fields, pageLimit, display);
    }
    // Clears whatever the caller left in the slots between the last secondary index and the text
    // index.
    for (int32_t slot = def.SecondaryCount + 1; slot < kTextIndexSlot; ++slot) {
        def.Indexes[static_cast<size_t>(slot)] = TIndexDescriptor{};
    }
    // The text index keeps its field list; every field must be a string or a memo.
    TIndexDescriptor text = TIndexDescriptor::TextIndex();
    const TIndexDescriptor& given = def.Indexes[kTextIndexSlot];
    bool ended = false;
    int32_t count = 0;
    // Follows the same rule as ComputeKeyLength: a number after the first zero is an error. No key
    // length is computed, since the text index is limited by field type instead.
    for (int32_t i = 0; i < kMaxIndexFields; ++i) {
        const uint16_t number = given.FieldNumbers[static_cast<size_t>(i)];
        if (number == 0) {
            ended = true;
            continue;
        }
        if (ended) {
            Raise(TARN_INVALIDIDXDESC, std::to_string(number), text.Name);
        }
        auto it = std::find_if(def.Fields.begin(), def.Fields.end(),
                               [&](const TFieldDescriptor& f) { return f.FieldNumber == number; });
        if (it == def.Fields.end()) {
            Raise(TARN_INVALIDIDXDESC, std::to_string(number), text.Name);
        }
        if (it->DataType != kFieldString &&
            !(it->DataType == kFieldBlob && it->SubType == kSubtypeMemo)) {
            Raise(TARN_SEARCHCOLREQD, it->Name, text.Name);
        }
        text.FieldNumbers[static_cast<size_t>(count++)] = number;
    }
    text.FieldCount = static_cast<uint8_t>(count);
    // From the caller's text descriptor just the field numbers survive; the other settings are
    // those of TextIndex().
    def.Indexes[kTextIndexSlot] = text;
}

// Suggests a page size for a definition that need not have been validated. It computes sizes in a
// copy of the fields, so the definition stays unchanged, and a number that matches no field adds
// nothing. Key bytes up to 256 give 4096, up to 512 give 8192 and above that 16384; a largest key
// of 301 bytes therefore gives 8192.
uint32_t TDataCursor::MinIndexPageSize(const TCreateTableDef& def) {
    std::vector<TFieldDescriptor> fields = def.Fields;
    for (TFieldDescriptor& f : fields) {
        SetFieldDataSize(f);
    }
    int32_t largest = 0;
    for (int32_t slot = 0; slot <= def.SecondaryCount && slot < kTextIndexSlot; ++slot) {
        const TIndexDescriptor& d = def.Indexes[static_cast<size_t>(slot)];
        int32_t sum = 0;
        for (int32_t i = 0; i < kMaxIndexFields && d.FieldNumbers[static_cast<size_t>(i)] != 0;
             ++i) {
            const uint16_t number = d.FieldNumbers[static_cast<size_t>(i)];
            if (number == kRecordIDFieldNumber) {
                sum += 5;
            } else if (number == kRecordHashFieldNumber) {
                sum += 17;
            } else {
                for (size_t k = 0; k < fields.size(); ++k) {
                    // Uses the numbering rule of ValidateFieldDescs: a field without a number
                    // counts under its 1-based position.
                    const uint16_t own = fields[k].FieldNumber != 0 ? fields[k].FieldNumber
                                                                    : static_cast<uint16_t>(k + 1);
                    if (own == number) {
                        sum += FieldKeyLength(fields[k]) + 1;
                    }
                }
            }
        }
        if (slot == 0 && sum == 0) {
            sum = 5;  // the default primary index
        }
        largest = std::max(largest, sum);
    }
    if (largest <= 256) {
        return 4096;
    }
    return largest > 512 ? 16384 : 8192;
}

void TDataCursor::ValidateTableDef(TCreateTableDef& def) const {
    if (def.Encrypted) {
        const std::string password = TrimControl(def.Password);
        if (password.empty() || password.size() > 128) {
            Raise(TARN_INVALIDPASSWORD);
        }
    }
    if (def.LocaleID != 0 && !Engine().IsValidLocaleID(def.LocaleID)) {
        Raise(TARN_CANNOTLOADLDDRV);
    }
    if (def.Fields.empty() || def.Fields.size() > static_cast<size_t>(kMaxTableFields)) {
        Raise(TARN_FLDLIMIT);
    }
    if (def.IndexPageSize < 1024 || def.IndexPageSize > 16384) {
        Raise(TARN_INDEXLIMIT);
    }
    // Has to be tested before ValidateIndexDescs, which uses the count to step through the fixed
    // set of index slots.
    if (def.SecondaryCount < 0 || def.SecondaryCount > kMaxSecondaryIndexes) {
        Raise(TARN_INDEXLIMIT);
    }
    if (def.BlobBlockSize < 64 || def.BlobBlockSize > 65536) {
        Raise(TARN_BLOBLIMIT);
    }
    // Fields go before indexes: this call assigns the numbers and data sizes that the index check
    // looks up.
    ValidateFieldDescs(def.Fields);
    ValidateIndexDescs(def);
}

// Takes the definition by value because validation rewrites names, numbers and descriptors. The
// files are built and closed first; the cursor is opened on the new table afterwards if that was
// asked for or if text-index settings have to be stored.
void TDataCursor::CreateTable(TCreateTableDef def) {
    CheckClosed();
    CommitPendingTransaction();
    FDirectory->CheckReadOnly(FTableName);
    // Rounding comes before the range checks, so they judge the final size: an index page of 1020
    // becomes 1024 and is accepted.
    def.IndexPageSize = static_cast<uint32_t>(RoundUpToMultiple(def.IndexPageSize, 8));
    def.BlobBlockSize = static_cast<uint32_t>(RoundUpToMultiple(def.BlobBlockSize, 8));
    // Runs before an existing table is deleted, so a definition that fails here leaves the old
    // files in place.
    ValidateTableDef(def);
    if (FDirectory->TableExists(FTableName, false, false)) {
        if (!def.Overwrite) {
            Raise(TARN_TABLEEXISTS);
        }
        // The old files go first (11013 while another user has the table open).
        FDirectory->DeleteTable(FTableName);
    }
    TTableDefinition files;
    files.Description = def.Description;
    files.UserMajor = def.UserMajor;
    files.UserMinor = def.UserMinor;
    files.LocaleID = def.LocaleID;
    files.LastAutoInc = def.LastAutoInc;
    files.BlobBlockSize = def.BlobBlockSize;
    files.IndexPageSize = def.IndexPageSize;
    files.Fields = def.Fields;
    files.Encrypted = def.Encrypted;
    files.Password = def.Encrypted ? TrimControl(def.Password) : std::string();
    files.Indexes = {def.Indexes[0]};
    files.TextIndex = {def.Indexes[kTextIndexSlot]};
    TDataTable* table = FDirectory->CreateTable(FTableName, {}, files, false);
    try {
        // The secondary indexes go through the index file, which keeps the header's count.
        for (int32_t slot = 1; slot <= def.SecondaryCount; ++slot) {
            table->Index()->AddIndex(def.Indexes[static_cast<size_t>(slot)]);
        }
        table->Index()->WriteHeader(true);
        table->Index()->WriteDescriptors(true);
    } catch (...) {
        // The table object must be closed before its files are deleted. After that the original
        // exception goes on to the caller, and no table lacking some of its indexes remains.
        FDirectory->CloseTable(table, true, false, false, false);
        FDirectory->DeleteTable(FTableName);
        throw;
    }
    FDirectory->CloseTable(table, true, false, false, false);
    // A character set without members counts as not given and falls back to the engine's default
    // below.
    const bool ownSettings = def.UseStopWords || def.SpaceChars.any() || def.IncludeChars.any();
    if (!def.OpenAfterCreate && !ownSettings) {
        return;
    }
    // The settings are stored through an open cursor, so the table is opened even when the caller
    // did not ask for it, and closed again at the end in that case.
    OpenCursor(true);
    if (ownSettings) {
        // The engine's defaults, replaced by what the definition gives.
        TStringList stopWords;
        TCharSet spaceChars;
        TCharSet includeChars;
        TDataEngine::GetTextIndexDefaults(stopWords, spaceChars, includeChars);
        // The three parts fall back separately: giving stop words alone keeps the default space
        // and include characters.
        SetTextIndexParams(def.UseStopWords ? &def.StopWords : &stopWords,
                           def.SpaceChars.any() ? def.SpaceChars : spaceChars,
                           def.IncludeChars.any() ? def.IncludeChars : includeChars);
        if (!def.OpenAfterCreate) {
            CloseCursor();
        }
    }
}

// Needs the table open, exclusive and writable. The password is trimmed as in CreateTable, so
// surrounding blanks do not change the digest.
void TDataCursor::SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor,
                               bool encrypted, const std::string& password,
                               const std::string& description, uint32_t indexPageSize,
                               uint32_t blobBlockSize, uint32_t lastAutoInc) {
    CheckActive();
    CheckExclusive();
    CheckWritable();
    std::array<uint8_t, 16> digest{};
    if (encrypted) {
        FTable->GetPasswordDigest(TrimControl(password), digest.data());
    }
    // The order of the arguments differs from this method's own: lastAutoInc and the two sizes
    // come early and userMinor goes last. Without encryption a null digest is passed.
    Data().SetTableInfo(localeID, userMajor, lastAutoInc, blobBlockSize, indexPageSize, description,
                        encrypted ? digest.data() : nullptr, encrypted, userMinor);
    Flush();
}

void TDataCursor::BackupIndexFile(TDataDirectory* database) {
    CheckActive();
    FTable->BackupIndexFile(database);
}

// Counterpart of BackupIndexFile. With keepCurrent the cursor's position stays as it is; without
// it the cursor starts again at the beginning of the same index.
void TDataCursor::EndIndexBackup(TDataDirectory* database, bool keepCurrent, bool deleteBackup) {
    CheckActive();
    FTable->FinishIndexBackup(database, keepCurrent, deleteBackup);
    if (!keepCurrent) {
        // The index pages came back from the copy: positions found in them are gone.
        FCurrent = {};
        FRangePositionsValid = false;
        // Reads the descriptor of the same index again, because key length and field positions
        // were taken from the pages that have just been replaced.
        SelectIndex(FIndexNumber);
        SetToBegin();
    }
}

void TDataCursor::DeleteTable() {
    CheckClosed();
    CommitPendingTransaction();
    FDirectory->DeleteTable(FTableName);
}

// The cursor must be closed and pending work committed before the files are renamed. An existing
// table of the new name is refused, not overwritten.
void TDataCursor::RenameTable(const std::string& newName) {
    CheckClosed();
    CommitPendingTransaction();
    if (FDirectory->TableExists(newName, false, false)) {
        Raise(TARN_TABLEEXISTS);
    }
    FDirectory->RenameTable(FTableName, FDirectory, false, newName);
}

// Passes the table's own name with the backup flag set, so the test for an existing name used by
// RenameTable does not apply here.
void TDataCursor::RenameToBackup() {
    CheckClosed();
    CommitPendingTransaction();
    FDirectory->RenameTable(FTableName, FDirectory, true, FTableName);
}

// Like RenameTable, but the name must be free in the target directory, not in the cursor's own.
void TDataCursor::MoveTable(TDataDirectory* target, const std::string& newName) {
    CheckClosed();
    CommitPendingTransaction();
    if (target->TableExists(newName, false, false)) {
        Raise(TARN_TABLEEXISTS);
    }
    FDirectory->RenameTable(FTableName, target, false, newName);
}

namespace {

// Tables of format versions 0..5 start with a 127-byte header of another layout.
constexpr int32_t kOldHeaderSize = 127;
constexpr size_t kOldDescriptionSlot = 51;  // short string of 50 characters at 35
constexpr size_t kOldPasswordSlot = 16;     // short string of 15 characters at 87

// Reads a length byte followed by text. The length is limited to the slot, so a byte of 200 in a
// 16-byte slot gives 15 characters instead of running into the next data.
std::string OldShortString(const uint8_t* slot, size_t slotSize) {
    return std::string(reinterpret_cast<const char*>(slot + 1),
                       std::min<size_t>(slot[0], slotSize - 1));
}

// Converts an old header into a current one (every other byte zero); answers the password an
// encrypted old table keeps in its header.
std::string ConvertOldDataHeader(const uint8_t* old, uint8_t* header) {
    // The caller's buffer must hold kTableHeaderSize bytes. Clearing it first gives the places
    // without an old counterpart a defined value.
    std::fill(header, header + kTableHeaderSize, 0);
    PutI32(header + 0, GetI32(old + 0));
    header[8] = old[8];
    std::memcpy(header + 9, Engine().SignatureDigest().data(), 16);
    PutI32(header + 25, GetI32(old + 9));
    PutI32(header + 29, GetI32(old + 13));
    // The single old value at 17 fills both 33 and 37.
    PutU32(header + 33, GetU32(old + 17));
    PutU32(header + 37, GetU32(old + 17));
    PutU16(header + 45, GetU16(old + 21));
    PutU16(header + 47, GetU16(old + 23));
    PutU16(header + 49, GetU16(old + 25));
    PutU32(header + 51, GetU32(old + 4));
    PutU32(header + 55, GetU32(old + 112));
    // No old value is read for this place; it gets a constant.
    PutU32(header + 59, 4096);
    std::memcpy(header + 63, old + 27, 8);
    std::array<uint8_t, kOldDescriptionSlot> description{};
    std::array<uint8_t, kOldPasswordSlot> password{};
    std::memcpy(description.data(), old + 35, description.size());
    std::memcpy(password.data(), old + 87, password.size());
    const bool encrypted = old[86] != 0;
    if (encrypted) {
        // The two slots are unscrambled separately, both starting from the same pair of seeds.
        // Their length bytes are scrambled too, so OldShortString may be called only after this.
        ScrambleBuffer(description.data(), description.size(), kOldHeaderSeed1, kOldHeaderSeed2);
        ScrambleBuffer(password.data(), password.size(), kOldHeaderSeed1, kOldHeaderSeed2);
    }
    const std::string text = OldShortString(description.data(), description.size());
    header[71] = static_cast<uint8_t>(text.size());
    // At most 50 characters arrive here, so the text ends before offset 122 and cannot reach the
    // encryption flag at 172.
    std::memcpy(header + 72, text.data(), text.size());
    header[172] = encrypted ? 1 : 0;
    PutU32(header + 189, GetU32(old + 103));
    PutU16(header + 193, GetU16(old + 107));
    PutU16(header + 195, GetU16(old + 109));
    // The password goes back to the caller and is not placed in the new header, where just the
    // flag at 172 records the encryption.
    return encrypted ? OldShortString(password.data(), password.size()) : std::string();
}

}  // namespace

// Answers true when the file had an old header, now converted into the caller's buffer, and false
// when the normal open should deal with it. Reads the file directly, because an old table does not
// open as a current one.
bool TDataCursor::ReadOldDataHeader(uint8_t* header, std::string& password) {
    TEngineFile file;
    const std::string& dataExt = Engine().Settings().TableDataExtension;
    file.SetFileName(
        TableFileName(FDirectory->Path(), FTableName, dataExt, dataExt, FDirectory->IsInMemory()));
    file.Open();
    std::array<uint8_t, kOldHeaderSize> old{};
    const int64_t read = file.Read(old.data(), kOldHeaderSize, true);
    file.Close();
    // The version is the byte at offset 8, so fewer than nine bytes cannot tell the format. An old
    // version byte with less than the full 127 bytes is a damaged header and raises below.
    if (read < 9 || old[8] >= kTableFileVersion) {
        // The current format (or another file): the table's own open checks it.
        return false;
    }
    if (read < kOldHeaderSize) {
        Raise(TARN_HEADERCORRUPT);
    }
    const std::string oldPassword = ConvertOldDataHeader(old.data(), header);
    password.clear();
    if (header[172] != 0) {
        TDataSession* session = FDirectory->Session();
        // Repeats until the session knows the password from the header. An offered password that
        // does not match joins the session's list and the question is asked again; a refusal, an
        // empty answer or a missing session raises.
        while (session == nullptr || !session->HasPassword(oldPassword)) {
            std::string offered;
            if (session == nullptr || !session->DoPassword(offered) || offered.empty()) {
                Raise(TARN_NOTSUFFTABLERIGHTS);
            }
            session->AddPassword(offered);
        }
        password = oldPassword;
    }
    return true;
}

// The buffer must hold kTableHeaderSize bytes. A closed cursor tries the old format first and
// otherwise opens itself shared and read-only for the copy; a cursor that was open stays open.
void TDataCursor::GetDataHeader(uint8_t* header, std::string& password) {
    const bool wasActive = FActive;
    if (!wasActive && ReadOldDataHeader(header, password)) {
        return;
    }
    if (!wasActive) {
        OpenCursor(false, true);
    }
    std::memcpy(header, Data().Header(), kTableHeaderSize);
    password = Data().Encrypted() ? FTable->GetPasswordText() : std::string();
    if (!wasActive) {
        CloseCursor();
    }
}

void TDataCursor::EmptyTable() {
    CheckActive();
    CommitPendingTransaction();
    CheckExclusive();
    CheckWritable();
    // The text-index settings survive: they are written again at close.
    GetTextIndexParams();
    FTable->EmptyTable();
    FTextParamsModified = true;
    // The bitmap describes records that are gone now, so it must be built again before its next
    // use.
    FFilterBitmapValid = false;
    Flush();
    ResetRange();
    SetToBegin();
}

// --- Opening ---------------------------------------------------------------------------------

void TDataCursor::OpenCursor(bool exclusive, bool readOnly) {
    // A second open changes nothing, even if its arguments ask for another mode; close the cursor
    // first to switch.
    if (FActive) {
        return;
    }
    // A repair run checks the headers itself: a damaged one must not keep it out.
    FTable = FDirectory->OpenTable(FTableName, FDisplayName, !FRepairing, false, false, false,
                                   false, exclusive);
    // Set before the remaining setup, because GetRecordSize and similar methods answer 0 on an
    // inactive cursor, and because CloseCursor in the handler below would otherwise return without
    // giving the table back.
    FActive = true;
    FExclusive = exclusive;
    // The cursor is read-only if the caller, the table or the directory says so; asking for write
    // access cannot override the other two.
    FReadOnly = readOnly || FTable->ReadOnly() || FDirectory->ReadOnly();
    FReadDepth = 0;
    try {
        BuildFieldList();
        // Needs the record size that BuildFieldList has just stored.
        FCurrentRecord.assign(static_cast<size_t>(GetRecordSize()), 0);
        FCurrentRecordUnread = false;
        FRangeActive = false;
        FFilterBitmapValid = false;
        StoreChangeCounters();
        // A re-created index file is rebuilt from the records by any cursor of a table that
        // can write, also a read-only one: left empty, it would show no records to later opens.
        if (FTable->IndexRecreated() && !FTable->ReadOnly() && !FDirectory->ReadOnly() &&
            RootPage() == 0) {
            // Holds the flag by reference together with its old value, so the cursor becomes
            // read-only again when the block ends, also if the rebuild raises.
            struct TWritable {
                bool& Flag;
                bool Saved;
                ~TWritable() { Flag = Saved; }
            } writable{FReadOnly, FReadOnly};
            FReadOnly = false;
            CreateDefaultIndexes();
        }
        // A repair run gets the fields and the record buffer but no selected index and no
        // position.
        if (FRepairing) {
            return;
        }
        // The index comes first, since its order decides which record SetToBegin finds.
        SelectIndex(0);
        UpdateFilteredFlag();
        SetToBegin();
    } catch (...) {
        CloseCursor();
        throw;
    }
}

void TDataCursor::CreateDefaultIndexes() {
    // The index file was lost and re-created empty: the default primary index is built again
    // from the records.
    RebuildPrimaryIndex();
}

// Closing twice does nothing. Work that needs the active table, such as writing the text-index
// settings, comes first; then the cursor's own state is dropped, and last the table goes back to
// the directory.
void TDataCursor::CloseCursor() {
    if (!FActive) {
        return;
    }
    FLinked.reset();
    // Changed text-index settings are written at close; a failure still closes the cursor.
    std::exception_ptr failure;
    // The exception is kept and raised again at the very end, so the caller learns of the failed
    // write while the cursor is nevertheless closed.
    try {
        WriteTextIndexParams();
    } catch (...) {
        failure = std::current_exception();
    }
    FTextParamsModified = false;
    FTextParamsLoaded = false;
    SetStepProgressCallback(nullptr, nullptr);
    SetLogCallback(nullptr, nullptr);
    SetProgressCallback(nullptr, nullptr);
    SetDataLostCallback(nullptr, nullptr);
    // The filters belong to the open table's records: they go with it.
    FFilters.clear();
    ClearFilterKeys();
    FFiltered = false;
    FFilterBitmapValid = false;
    FActive = false;
    FreeFieldList();
    FreeAllBlobs(true);
    // Ends read sections still open; at a depth of 3 the third call releases the lock. It has to
    // happen while FTable is set, because EndRead skips the unlock on a null pointer.
    while (FReadDepth > 0) {
        EndRead();
    }
    TDataTable* table = FTable;
    // Cleared before the call, so the cursor holds no pointer to the table even if closing it
    // raises.
    FTable = nullptr;
    FDirectory->CloseTable(table, false, false, false, false);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// True when an exclusive open, a transaction or a table lock makes a shared read lock unnecessary.
// SyncBeforeRead and EndRead both ask it, so that locks and unlocks match.
[[gnu::hot]] bool TDataCursor::NoSharedLocks() const {
    return FExclusive || FTable->InTransaction() || FTable->TableLocked();
}

// While FDeferredFlush is set nothing is written and the change counters are not stored either;
// whoever sets it has to flush later.
[[gnu::hot]] void TDataCursor::Flush() {
    if (FDeferredFlush) {
        return;
    }
    // Our own writes move the counters; they are no change of another writer.
    struct TStore {
        TDataCursor& C;
        // Runs after FlushTable has finished, and also when it raises, so TableChanged does not
        // take this cursor's own writes for foreign ones.
        ~TStore() { C.StoreChangeCounters(); }
    } store{*this};
    // Every open mode writes its changes out before the write returns, in one journaled step,
    // so the headers never count units the files do not hold; an exclusive table keeps its
    // clean pages cached (no trim).
    FTable->FlushTable(false, false, false, false, false);
}

// Opens a read section. The depth grows even when no lock is needed, so a call that returns must
// be matched by one EndRead. The outermost section alone takes the lock, while the check for
// changes runs at any depth.
[[gnu::hot]] void TDataCursor::SyncBeforeRead() {
    CheckActive();
    // The read lock re-reads the headers and drops the caches when another process wrote.
    if (FReadDepth++ == 0 && !NoSharedLocks()) {
        FTable->LockRead();
        // A callback's answers cannot be followed through the change counters: under strict
        // change detection every read lock builds the filtered set again.
        if (HasActiveCallbackFilter() && FTable->Session() != nullptr &&
            FTable->Session()->StrictChangeDetection()) {
            FFilterBitmapValid = false;
        }
    }
    SyncIfChanged();
}

// A table without an open blob file stores 0 for it. TableChanged uses the same fallback, so such
// a table does not appear changed.
[[gnu::hot]] void TDataCursor::StoreChangeCounters() {
    FDataChangeCount = Data().ChangeCounter();
    FIndexChangeCount = Index().ChangeCounter();
    FBlobChangeCount =
        FTable->Blob() != nullptr && FTable->Blob()->IsOpen() ? FTable->Blob()->ChangeCounter() : 0;
}

// An exclusive cursor answers false without comparing, as nobody else can write to its table.
// Otherwise a difference in one of the three counters is enough.
[[gnu::hot]] bool TDataCursor::TableChanged() const {
    if (!FActive || FExclusive) {
        return false;
    }
    const int32_t blob =
        FTable->Blob() != nullptr && FTable->Blob()->IsOpen() ? FTable->Blob()->ChangeCounter() : 0;
    return Data().ChangeCounter() != FDataChangeCount ||
           Index().ChangeCounter() != FIndexChangeCount || blob != FBlobChangeCount;
}

void TDataCursor::SyncIfChanged() {
    if (TableChanged()) {
        Resync();
    }
}

// Storing the counters first means the same change is not reported twice. The record buffer is
// left as it is.
void TDataCursor::Resync() {
    StoreChangeCounters();
    // The pages may have changed under the position: it is found again by its key.
    FCurrent = {};
    FFilterBitmapValid = false;
    FRangePositionsValid = false;
}

void TDataCursor::Refresh() {
    TReadSection read(*this);
}

// Closes a section opened by SyncBeforeRead; the step from depth 1 to 0 releases the lock. A call
// at depth 0 does nothing and cannot make the count negative.
[[gnu::hot]] void TDataCursor::EndRead() {
    if (FReadDepth > 0 && --FReadDepth == 0 && FTable != nullptr && !NoSharedLocks()) {
        FTable->UnlockRead();
    }
}

// --- Metadata --------------------------------------------------------------------------------

void TDataCursor::BuildFieldList() {
    // The flags are collected anew from the descriptors below, so they must start as false when
    // the list is built again.
    FHasAutoInc = FHasDefaults = FHasConstraints = FHasComputedFields = false;
    FreeFieldList();
    FRecordSize = Data().RecordLength();
    const int32_t count = Data().FieldCount();
    FFields.reserve(static_cast<size_t>(count));
    const std::string database = OriginDatabase();
    for (int32_t i = 1; i <= count; ++i) {
        const TFieldDescriptor* table = Data().GetFieldDescriptor(i);
        // Every field access trusts offsets and sizes: a descriptor that points outside the
        // record is refused here, once.
        if (table == nullptr || table->Offset < kRecordFixedSize ||
            table->Offset + table->DataSize + 1 > Data().RecordLength()) {
            Raise(TARN_HEADERCORRUPT, table != nullptr ? table->Name : std::string());
        }
        // The cursor works on its own copy, so writing an origin into it leaves the table's
        // descriptor unchanged.
        TFieldDescriptor f = *table;
        if (f.DataType == kFieldInteger && f.SubType == kSubtypeAutoInc) {
            FHasAutoInc = true;
        }
        // A default value on a blob field does not set the flag.
        if (!f.DefaultValue.empty() && f.DataType != kFieldBlob) {
            FHasDefaults = true;
        }
        if (f.Required || !f.MinValue.empty() || !f.MaxValue.empty()) {
            FHasConstraints = true;
        }
        SetBuildOrigin(f, database);
        FFields.push_back(std::move(f));
    }
    FieldListChanged();
}

// Keeps a field's origin inside the descriptor's MemoryOnly bytes: two slots of a length byte plus
// text, and a 16-bit number. FieldOrigin, FieldOriginNumber and FieldOriginDatabase read the same
// places, so a change of layout must be made in all four.
void TDataCursor::SetFieldOrigin(TFieldDescriptor& field, const std::string& origin,
                                 uint16_t number, const std::string& database) {
    const auto putShort = [&field](size_t at, const std::string& text) {
        // Longer text is cut to the slot. The fill that follows removes the tail of an earlier,
        // longer text.
        const size_t n = std::min(text.size(), kOriginTextCapacity);
        field.MemoryOnly[at] = static_cast<uint8_t>(n);
        std::fill(
            field.MemoryOnly.begin() + static_cast<std::ptrdiff_t>(at + 1),
            field.MemoryOnly.begin() + static_cast<std::ptrdiff_t>(at + 1 + kOriginTextCapacity),
            0);
        std::memcpy(field.MemoryOnly.data() + at + 1, text.data(), n);
    };
    putShort(kOriginTextAt, origin);
    PutU16(field.MemoryOnly.data() + kOriginNumberAt, number);
    putShort(kOriginDatabaseAt, database);
}

// The stored length is limited again on reading, so a wrong length byte cannot lead past the slot.
std::string TDataCursor::FieldOrigin(const TFieldDescriptor& field) {
    const uint8_t* p = field.MemoryOnly.data() + kOriginTextAt;
    return std::string(reinterpret_cast<const char*>(p + 1),
                       std::min<size_t>(p[0], kOriginTextCapacity));
}

uint16_t TDataCursor::FieldOriginNumber(const TFieldDescriptor& field) {
    return GetU16(field.MemoryOnly.data() + kOriginNumberAt);
}

std::string TDataCursor::FieldOriginDatabase(const TFieldDescriptor& field) {
    const uint8_t* p = field.MemoryOnly.data() + kOriginDatabaseAt;
    return std::string(reinterpret_cast<const char*>(p + 1),
                       std::min<size_t>(p[0], kOriginTextCapacity));
}

int32_t TDataCursor::GetFieldCount() const {
    return FActive ? static_cast<int32_t>(FFields.size()) : 0;
}

// Answers null for a closed cursor or an unknown field, where FieldDescAt and FieldDescByNumber
// raise.
const TFieldDescriptor* TDataCursor::GetFieldDesc(int32_t position) const {
    if (!FActive) {
        return nullptr;
    }
    // Negative positions are left to FieldAtPosition, so RecordID and RecordHash stay reachable in
    // a mapped list.
    if (FFieldMapped && position > 0) {
        // A restructure's target addresses its fields by their numbers in the new table.
        for (const TFieldDescriptor& field : FFields) {
            if (field.FieldNumber == position) {
                return &field;
            }
        }
        return nullptr;
    }
    return FieldAtPosition(position);
}

// Positions count from 1, so position 3 is FFields[2]. Zero and positions past the end give null.
[[gnu::hot]] const TFieldDescriptor* TDataCursor::FieldAtPosition(int32_t position) const {
    if (!FActive) {
        return nullptr;
    }
    if (position >= 1 && position <= GetFieldCount()) {
        return &FFields[static_cast<size_t>(position - 1)];
    }
    // RecordID (-1) and RecordHash (-2) are the table's own.
    return position < 0 ? Data().GetFieldDescriptor(position) : nullptr;
}

// Answers the 1-based position of the first field with that name, or 0 if there is none, which is
// also the answer of a closed cursor.
int32_t TDataCursor::FieldPosition(const std::string& name) const {
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        if (CompareShortText(FFields[static_cast<size_t>(i - 1)].Name, name) == 0) {
            return i;
        }
    }
    return 0;
}

const TFieldDescriptor& TDataCursor::FieldDescAt(int32_t position) const {
    if (!FActive || position < 1 || position > GetFieldCount()) {
        Raise(TARN_OUTOFRANGE, std::to_string(position));
    }
    return FFields[static_cast<size_t>(position - 1)];
}

// Searches by field number, which need not equal the position. A closed cursor matches nothing and
// therefore raises as for an unknown number.
const TFieldDescriptor& TDataCursor::FieldDescByNumber(int32_t number) const {
    const TFieldDescriptor* f = nullptr;
    for (const TFieldDescriptor& field : FFields) {
        if (FActive && field.FieldNumber == number) {
            f = &field;
            break;
        }
    }
    if (f == nullptr) {
        Raise(TARN_OUTOFRANGE, std::to_string(number));
    }
    return *f;
}

const TFieldDescriptor& TDataCursor::FindFieldDesc(const std::string& name) const {
    const int32_t n = FieldPosition(name);
    if (n == 0) {
        Raise(TARN_OUTOFRANGE, name);
    }
    return FieldDescAt(n);
}

[[gnu::hot]] int32_t TDataCursor::GetBlobFieldCount() const {
    return FActive ? Data().BlobFieldCount() : 0;
}
int32_t TDataCursor::GetPhysicalRecordCount() const {
    return FActive ? PhysicalRecordCount() : 0;
}
int32_t TDataCursor::GetIndexPageCount() const {
    return FActive ? Index().NextPageNumber() - 1 : 0;
}
std::string TDataCursor::GetDescription() const {
    return TableHeaderValue(&TDataFile::Description);
}
bool TDataCursor::IsEncrypted() const {
    return TableHeaderValue(&TDataFile::Encrypted);
}
platform::TDateTime TDataCursor::GetLastUpdated() const {
    return TableHeaderValue(&TDataFile::LastUpdate);
}

[[gnu::hot]] int32_t TDataCursor::GetRecordSize() const {
    return FActive ? FRecordSize : 0;
}
// Leaves out the primary index in slot 0, so a loop over the whole set runs from 0 up to and
// including this value, as in IndexExists.
[[gnu::hot]] int32_t TDataCursor::GetIndexCount() const {
    return FActive ? Index().IndexCount() : 0;
}
// Does not test FActive; the cursor must be open.
[[gnu::hot]] const TIndexDescriptor& TDataCursor::GetIndexDesc(int32_t slot) const {
    return Index().GetDescriptor(slot);
}
// Serves the header getters below by a pointer to a TDataFile method. An open cursor is read
// directly, while for a closed one each call costs an open and a close of the table.
template <typename T>
T TDataCursor::TableHeaderValue(T (TDataFile::*getter)() const) const {
    if (FActive) {
        return (Data().*getter)();
    }
    // A closed table is opened for the read and closed again: the cursor ends as it was.
    auto* self = const_cast<TDataCursor*>(this);
    // Stands outside the try block because OpenCursor closes the cursor itself when it fails.
    self->OpenCursor(false, true);
    T value{};
    try {
        value = (Data().*getter)();
    } catch (...) {
        self->CloseCursor();
        throw;
    }
    self->CloseCursor();
    return value;
}

uint32_t TDataCursor::GetLocaleID() const {
    return TableHeaderValue(&TDataFile::LocaleID);
}
uint32_t TDataCursor::GetIndexPageSize() const {
    return TableHeaderValue(&TDataFile::IndexPageSize);
}
int32_t TDataCursor::GetIndexPageDataSize() const {
    return static_cast<int32_t>(GetIndexPageSize()) - kPageHeaderSize;
}
uint32_t TDataCursor::GetLastAutoIncValue() const {
    return TableHeaderValue(&TDataFile::LastAutoInc);
}
uint32_t TDataCursor::GetBlobBlockSize() const {
    return TableHeaderValue(&TDataFile::BlobBlockSize);
}
int32_t TDataCursor::GetBlobBlockDataSize() const {
    return static_cast<int32_t>(GetBlobBlockSize()) - kBlockHeaderSize;
}
namespace {

// A 16-bit value of a closed table's data header, which an older-format table (one that does
// not open before its upgrade) answers too: callers read its user version to decide on the
// upgrade.
uint16_t ClosedHeaderU16(TDataCursor& cursor, size_t at) {
    // Needs the full header size although two bytes are wanted, since GetDataHeader fills the
    // whole buffer.
    std::array<uint8_t, kTableHeaderSize> header{};
    std::string password;
    cursor.GetDataHeader(header.data(), password);
    return GetU16(header.data() + at);
}

}  // namespace

// The offsets 193 here and 195 for the minor version are the places ConvertOldDataHeader writes,
// so old and current headers are read alike.
uint16_t TDataCursor::GetUserMajorVersion() const {
    return FActive ? Data().UserMajor() : ClosedHeaderU16(const_cast<TDataCursor&>(*this), 193);
}
uint16_t TDataCursor::GetUserMinorVersion() const {
    return FActive ? Data().UserMinor() : ClosedHeaderU16(const_cast<TDataCursor&>(*this), 195);
}
int64_t TDataCursor::GetDataFileSize() const {
    return FActive && FTable->DataFile() != nullptr ? FTable->DataFile()->LogicalSize() : 0;
}
int64_t TDataCursor::GetIndexFileSize() const {
    return FActive && FTable->IndexFile() != nullptr ? FTable->IndexFile()->LogicalSize() : 0;
}
int64_t TDataCursor::GetBlobFileSize() const {
    return FActive && FTable->BlobFile() != nullptr && FTable->Blob() != nullptr &&
                   FTable->Blob()->IsOpen()
               ? FTable->BlobFile()->LogicalSize()
               : 0;
}
// The blob file counts only when the table has blob fields. A closed cursor gives 0, unlike the
// header getters, which open the table for their answer.
int64_t TDataCursor::TableSize() const {
    if (!FActive) {
        return 0;
    }
    return GetDataFileSize() + GetIndexFileSize() +
           (GetBlobFieldCount() > 0 ? GetBlobFileSize() : 0);
}
// Leaves the buffer untouched when the cursor is closed, so the caller should give it a defined
// content beforehand; GetBlobHeader does the same without an open blob file.
void TDataCursor::GetIndexHeader(uint8_t* header) const {
    if (FActive) {
        std::memcpy(header, Index().Header(), kTableHeaderSize);
    }
}
void TDataCursor::GetBlobHeader(uint8_t* header) const {
    if (FActive && GetBlobFieldCount() > 0 && FTable->Blob() != nullptr &&
        FTable->Blob()->IsOpen()) {
        std::memcpy(header, FTable->Blob()->Header(), kTableHeaderSize);
    }
}
bool TDataCursor::IndexExists(const std::string& name) const {
    if (!FActive) {
        return false;
    }
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        if (CompareShortText(GetIndexDesc(slot).Name, name) == 0) {
            return true;
        }
    }
    return false;
}
int32_t TDataCursor::GetBlobBlockCount() const {
    return FActive && FTable->Blob() != nullptr && FTable->Blob()->IsOpen()
               ? FTable->Blob()->NextBlockNumber() - 1
               : 0;
}
// Record numbers start at 1: a next number of 101 means 100 physical records. Index pages and blob
// blocks are counted the same way.
[[gnu::hot]] int32_t TDataCursor::PhysicalRecordCount() const {
    return Data().NextRecordNumber() - 1;
}

// --- Index selection -------------------------------------------------------------------------

void TDataCursor::SelectIndex(uint8_t n) {
    // Sets the key layout but moves no position; SetIndexNumber adds the rest. The order by record
    // number is a value of its own and so is exempt from the range test.
    if (n != kRecordNumberOrder && n > GetIndexCount()) {
        Raise(TARN_INVALIDINDEXNAME, {}, std::to_string(n));
    }
    FIndexNumber = n;
    FLocaleID = Data().LocaleID();
    if (n == kRecordNumberOrder) {
        FKeyLength = 4;
        // A count of 0 keeps loops from reading field positions left over from an earlier index.
        FIndexFieldCount = 0;
        FIndexUnique = true;
        FIndexCaseInsensitive = false;
        FCurrentKey.assign(4, 0);
        return;
    }
    const TIndexDescriptor& d = Index().GetDescriptor(n);
    // Assumed true until the loop meets a descending field or a string field in a table with a
    // locale; one of these is enough to clear it.
    FPlainKeys = true;
    FKeyLength = d.KeyLength;
    FIndexFieldCount = d.FieldCount;
    FIndexUnique = d.Unique != 0;
    FIndexCaseInsensitive = d.CaseInsensitive != 0;
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const int32_t pos = IndexFieldPosition(d.FieldNumbers[static_cast<size_t>(i)]);
        if (pos == 0) {
            RaiseIndexCorrupt();
        }
        FIndexFieldPositions[static_cast<size_t>(i)] = pos;
        // The two settings are joined by OR: a field marked descending inside a descending index
        // stays descending and does not turn back.
        FIndexFieldDescending[static_cast<size_t>(i)] =
            d.FieldDescending[static_cast<size_t>(i)] != 0 || d.Descending != 0;
        if (FIndexFieldDescending[static_cast<size_t>(i)] != 0) {
            FPlainKeys = false;
        }
        // The test pos > 0 leaves out RecordID and RecordHash, whose positions are -1 and -2.
        if (pos > 0 && FLocaleID != 0 && FieldAtPosition(pos)->DataType == kFieldString) {
            FPlainKeys = false;
        }
    }
    FCurrentKey.assign(FKeyLength, 0);
}

// Turns a field number from an index descriptor into a position: -1 for RecordID, -2 for
// RecordHash, 1 and up for the cursor's fields, and 0 if the number is unknown, which callers must
// handle.
int32_t TDataCursor::IndexFieldPosition(uint16_t number) const {
    if (number == kRecordIDFieldNumber) {
        return -1;
    }
    if (number == kRecordHashFieldNumber) {
        return -2;
    }
    // FieldAtPosition(f) is FFields[f - 1] for every f up to the count. The last position with
    // the number is the answer: the scan runs from the end and stops at the first it meets.
    for (int32_t f = GetFieldCount(); f >= 1; --f) {
        if (FFields[static_cast<size_t>(f - 1)].FieldNumber == number) {
            return f;
        }
    }
    return 0;
}

// Tells whether two images of a record could give different keys in an index, without building the
// keys. It compares raw bytes, so it errs towards true: "abc" and "ABC" differ here even where a
// case-insensitive index would build equal keys.
[[gnu::hot]] bool TDataCursor::IndexKeySourcesDiffer(int32_t slot, const uint8_t* a,
                                                     const uint8_t* b) const {
    // BuildKeyFromRecord reads nothing else of a record: the RecordID (a field of the key or
    // the suffix of a non-unique key), the RecordHash and each field's flag and value bytes;
    // the locale and the index's settings are the same for both records.
    if (std::memcmp(a + 5, b + 5, 4) != 0) {
        return true;
    }
    // Whether the source at a field position (IndexFieldPosition's answer) differs.
    const auto differs = [&](int32_t pos) {
        if (pos == -1) {
            return false;
        }
        if (pos == -2) {
            return std::memcmp(a + 9, b + 9, 16) != 0;
        }
        if (pos == 0) {
            return true;  // the key's own build raises
        }
        // A position IndexFieldPosition found is within the cursor's fields.
        const TFieldDescriptor& f = FFields[static_cast<size_t>(pos - 1)];
        // The length includes the flag byte, so a change between NULL and a value of zero bytes is
        // noticed.
        return std::memcmp(a + f.Offset, b + f.Offset, f.DataSize + 1u) != 0;
    };
    // The active index's positions were found when it was selected, and the key's build reads
    // them; another index's are looked up.
    if (slot == FIndexNumber) {
        for (int32_t i = 0; i < FIndexFieldCount; ++i) {
            if (differs(FIndexFieldPositions[static_cast<size_t>(i)])) {
                return true;
            }
        }
        return false;
    }
    const TIndexDescriptor& d = Index().GetDescriptor(slot);
    // The kept entry while the field list and the descriptor's field numbers are the ones it was
    // made from (the descriptor may have changed in place: a restructure, another session's new
    // index), else made anew.
    const TKeptKeySources* kept = nullptr;
    // Before the first KeepKeySources call the list is empty, and this test then sends the slot to
    // be filled.
    if (static_cast<size_t>(slot) < FKeptKeySources.size()) {
        const TKeptKeySources& k = FKeptKeySources[static_cast<size_t>(slot)];
        bool same = k.FieldListVersion == FFieldListVersion && k.Count == d.FieldCount;
        for (int32_t i = 0; same && i < k.Count; ++i) {
            same = k.Numbers[static_cast<size_t>(i)] == d.FieldNumbers[static_cast<size_t>(i)];
        }
        kept = same ? &k : nullptr;
    }
    if (kept == nullptr) {
        kept = KeepKeySources(slot, d);
    }
    if (kept != nullptr) {
        for (int32_t i = 0; i < kept->RangeCount; ++i) {
            const size_t at = kept->Offsets[static_cast<size_t>(i)];
            if (BytesDiffer(a + at, b + at, kept->Lengths[static_cast<size_t>(i)])) {
                return true;
            }
        }
        return false;
    }
    // Reached when nothing could be kept, because the index has more fields than an entry holds or
    // names an unknown field. The slower lookup then answers true for the unknown one.
    for (int32_t i = 0; i < d.FieldCount; ++i) {
        if (differs(IndexFieldPosition(d.FieldNumbers[static_cast<size_t>(i)]))) {
            return true;
        }
    }
    return false;
}

// Turns the fields of an index into byte ranges of the record that can be compared directly. Null
// means that the caller must look the fields up itself.
const TDataCursor::TKeptKeySources* TDataCursor::KeepKeySources(int32_t slot,
                                                                const TIndexDescriptor& d) const {
    if (slot < 0 || slot >= kIndexSlots || d.FieldCount > kKeptIndexFields) {
        return nullptr;
    }
    // Sized for the whole set of slots at once, so filling another slot later does not move an
    // entry a caller still points to.
    if (FKeptKeySources.empty()) {
        FKeptKeySources.resize(kIndexSlots);
    }
    TKeptKeySources& kept = FKeptKeySources[static_cast<size_t>(slot)];
    const size_t count = d.FieldCount;
    // Marks the entry as not current while it is being filled. If an unknown field ends the work
    // early, the half-filled ranges do not pass for a finished entry.
    kept.FieldListVersion = 0;
    kept.RangeCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t pos = IndexFieldPosition(d.FieldNumbers[i]);
        if (pos == 0) {
            return nullptr;  // the key's own build raises
        }
        if (pos == -1) {
            continue;  // the RecordID is compared for every index
        }
        // Ranges have their own count because RecordID adds none: RecordID plus a 4-byte field at
        // offset 30 gives a single range, offset 30 with length 5.
        const auto range = static_cast<size_t>(kept.RangeCount++);
        if (pos == -2) {
            kept.Offsets[range] = 9;
            kept.Lengths[range] = 16;
        } else {
            const TFieldDescriptor& f = FFields[static_cast<size_t>(pos - 1)];
            kept.Offsets[range] = f.Offset;
            kept.Lengths[range] = f.DataSize + 1u;
        }
    }
    std::copy_n(d.FieldNumbers.begin(), count, kept.Numbers.begin());
    kept.Count = d.FieldCount;
    // Written last, once numbers and ranges are complete, since this value is what makes the entry
    // count as current.
    kept.FieldListVersion = FFieldListVersion;
    return &kept;
}

// Holds the key layout but neither the current key nor the position. The values stand in the order
// of TIndexSelection's members and must be kept in step with it.
TDataCursor::TIndexSelection TDataCursor::SavedIndexSelection() const {
    return {FIndexNumber,          FKeyLength,   FIndexFieldCount,      FIndexFieldPositions,
            FIndexFieldDescending, FIndexUnique, FIndexCaseInsensitive, FPlainKeys};
}

// Puts the layout back without reading the descriptor. The current key is zeroed to the restored
// length and FCurrent is not touched, so the caller has to position the cursor.
void TDataCursor::RestoreIndexSelection(const TIndexSelection& selection) {
    FIndexNumber = selection.Number;
    FKeyLength = selection.KeyLength;
    FIndexFieldCount = selection.FieldCount;
    FIndexFieldPositions = selection.FieldPositions;
    FIndexFieldDescending = selection.FieldDescending;
    FIndexUnique = selection.Unique;
    FIndexCaseInsensitive = selection.CaseInsensitive;
    FPlainKeys = selection.PlainKeys;
    FCurrentKey.assign(FKeyLength, 0);
}

// Besides selecting the index it ends an active range, whose bounds were keys of the former index,
// and starts again at the beginning.
void TDataCursor::SetIndexNumber(uint8_t n) {
    CheckActive();
    SelectIndex(n);
    FRangeActive = false;
    UpdateFilteredFlag();
    FFilterBitmapValid = false;
    SetToBegin();
}

// Compares without regard to case or surrounding blanks. An empty name or "primary" selects slot
// 0; an unknown name raises and leaves the selection as it was.
void TDataCursor::SetIndexName(const std::string& name) {
    CheckActive();
    const std::string wanted = Upper(TrimControl(name));
    if (wanted.empty() || wanted == "PRIMARY") {
        SetIndexNumber(0);
        return;
    }
    for (int32_t i = 1; i <= GetIndexCount(); ++i) {
        if (Upper(TrimControl(Index().GetDescriptor(i).Name)) == wanted) {
            SetIndexNumber(static_cast<uint8_t>(i));
            return;
        }
    }
    Raise(TARN_INVALIDINDEXNAME, {}, name);
}

bool TDataCursor::IsIndexUnique(int32_t slot) const {
    return Index().GetDescriptor(slot).Unique != 0;
}

// --- Field access ----------------------------------------------------------------------------

bool TDataCursor::IsFieldNull(int32_t position, const uint8_t* record) const {
    if (position == -1 || position == -2) {
        return false;
    }
    const TFieldDescriptor* f = GetFieldDesc(position);
    if (f == nullptr) {
        Raise(TARN_INVALIDFIELDNAME, std::to_string(position));
    }
    // Just the flag value 1 marks a stored value; any other byte reads as NULL.
    return record[f->Offset] != 1;
}

// Answers whether the field holds a value and copies it on request; a null pointer asks the
// question alone. RecordID lies at bytes 5 to 8 and RecordHash at bytes 9 to 24 of the record, and
// neither can be NULL.
bool TDataCursor::GetFieldData(int32_t position, const uint8_t* record, void* value) const {
    if (position == -1) {
        if (value != nullptr) {
            std::memcpy(value, record + 5, 4);
        }
        return true;
    }
    if (position == -2) {
        if (value != nullptr) {
            std::memcpy(value, record + 9, 16);
        }
        return true;
    }
    const TFieldDescriptor* f = GetFieldDesc(position);
    if (f == nullptr) {
        Raise(TARN_INVALIDFIELDNAME, std::to_string(position));
    }
    return GetFieldValue(*f, record, value);
}

// The target must have room for DataSize bytes, or 4 for a blob reference. The bytes are copied
// even when the field is NULL, so the caller has to go by the answer and not by the buffer.
[[gnu::hot]] bool TDataCursor::GetFieldValue(const TFieldDescriptor& field, const uint8_t* record,
                                             void* value) {
    const TFieldDescriptor* f = &field;
    // These two have no flag byte in front, so their value starts at Offset itself and not one
    // byte later.
    if (f->FieldNumber == kRecordIDFieldNumber || f->FieldNumber == kRecordHashFieldNumber) {
        if (value != nullptr) {
            std::memcpy(value, record + f->Offset, f->DataSize);
        }
        return true;
    }
    if (value != nullptr) {
        // The usual widths of numbers and booleans are copied as such, without a library call.
        const uint8_t* from = record + f->Offset + 1;
        if (f->DataType == kFieldBlob) {
            std::memcpy(value, from, 4);
        } else if (f->DataSize == 4) {
            std::memcpy(value, from, 4);
        } else if (f->DataSize == 8) {
            std::memcpy(value, from, 8);
        } else if (f->DataSize == 2) {
            std::memcpy(value, from, 2);
        } else {
            std::memcpy(value, from, f->DataSize);
        }
    }
    if (record[f->Offset] != 1) {
        return false;
    }
    return true;
}

void TDataCursor::SetFieldData(int32_t position, uint8_t* record, const void* value, bool force,
                               bool blobEmpty) {
    if (position == -1 || position == -2) {
        return;  // RecordID and RecordHash belong to the record header, set by the writes
    }
    const TFieldDescriptor* f = GetFieldDesc(position);
    if (f == nullptr || position < 1) {
        Raise(TARN_INVALIDFIELDNAME, std::to_string(position));
    }
    SetFieldValue(*f, record, value, force, blobEmpty);
}

void TDataCursor::SetFieldValue(const TFieldDescriptor& field, uint8_t* record, const void* value,
                                bool force, bool blobEmpty) {
    const TFieldDescriptor* f = &field;
    // Without force, a write to a computed field is ignored silently, as is a write to the two
    // record header values in either case.
    if ((f->IsComputed() && !force) || f->FieldNumber == kRecordIDFieldNumber ||
        f->FieldNumber == kRecordHashFieldNumber) {
        return;
    }
    uint8_t* at = record + f->Offset;
    if (f->DataType == kFieldBlob) {
        // The reference is the first block's number, or an open buffer's negated handle; only a
        // buffer tells whether the value is empty. NULL clears the flag and keeps the reference.
        if (value == nullptr) {
            at[0] = 0;
        } else {
            std::memcpy(at + 1, value, 4);
            int32_t reference = 0;
            std::memcpy(&reference, value, 4);
            // A negative reference sets the flag from blobEmpty: -5 with a non-empty buffer gives
            // 1. A reference such as 12 is stored with the flag left as it was.
            if (reference < 0) {
                at[0] = blobEmpty ? 0 : 1;
            }
        }
    } else if (value == nullptr) {
        // Clears flag and value together, so equal NULL fields also have equal bytes.
        std::memset(at, 0, static_cast<size_t>(f->DataSize) + 1);
    } else if (f->DataType == kFieldString && f->SubType != kSubtypeWideChar) {
        // Text up to its zero, cut to the declared size; the rest stays zero. Trailing blanks
        // go (a fixed-length CHAR keeps them) and an empty text is stored as NULL.
        std::memset(at, 0, static_cast<size_t>(f->DataSize) + 1);
        const char* text = static_cast<const char*>(value);
        // One byte is kept back for the closing zero: a DataSize of 11 holds 10 characters.
        const size_t limit = f->DataSize > 0 ? f->DataSize - 1u : 0u;
        std::string s(text, strnlen(text, limit));
        if (f->SubType != kSubtypeFixedChar) {
            // For a text of blanks alone the search finds nothing and returns npos; adding 1 wraps
            // to 0, so the whole text is erased. "ab  " becomes "ab".
            s.erase(s.find_last_not_of(' ') + 1);
        }
        if (f->CharCase == 1) {
            LocaleLowerCase(GetLocaleID(), s);
        }
        if (f->CharCase == 2) {
            LocaleUpperCase(GetLocaleID(), s);
        }
        // The length is limited a second time because the case conversion above works on the
        // string itself and need not keep its length.
        std::memcpy(at + 1, s.data(), std::min(s.size(), limit));
        at[0] = at[1] != 0 ? 1 : 0;
    } else {
        // Reads DataSize bytes from the caller, whatever the value's own length, so the source
        // must be that large.
        std::memcpy(at + 1, value, f->DataSize);
        if (f->DataType == kFieldBoolean) {
            // Only 0 and 1 are Boolean values: any other stored value reads as true.
            uint16_t b = 0;
            // Copied through a local variable because the value may lie at an odd address. A
            // stored 7 becomes 1 and is written back.
            std::memcpy(&b, at + 1, 2);
            if (b > 1) {
                b = 1;
                std::memcpy(at + 1, &b, 2);
            }
        }
        at[0] = 1;
    }
    // A change to a stored field recalculates the computed ones. Leaving computed fields out keeps
    // the storing of their results from starting the calculation again.
    if (!f->IsComputed()) {
        ComputeFields(record);
    }
}

// --- Locks -----------------------------------------------------------------------------------

void TDataCursor::LockRecord(int32_t number) {
    CheckActive();
    // An exclusive cursor's table has no other users to keep out: its record locks do nothing.
    if (FExclusive) {
        return;
    }
    bool dropped = false;
    // A record taken ahead by an earlier run needs no new run.
    if (FLockAhead > 1 && FIndexNumber == kRecordNumberOrder && FFilterBitmapValid &&
        FTable->InTransaction() && !FTable->ReservedRecords().GetBit(number)) {
        // Counts the records that follow each other without a gap in the filter bitmap. With a run
        // length of 8 and records 20, 21 and 22 set but 23 clear, a lock on 20 takes a run of 3.
        int32_t run = 1;
        while (run < FLockAheadRun && FFilterBitmap.GetBit(number + run)) {
            ++run;
        }
        dropped = FTable->LockRecordRun(number, run);
        if (run > 1) {
            // The run length adapts: if the next record was reserved too, it doubles up to
            // FLockAhead, otherwise it halves but stays at 2 or more. From 8 it goes to 16 or to
            // 4.
            FLockAheadRun = FTable->ReservedRecords().GetBit(number + 1)
                                ? std::min(FLockAhead, FLockAheadRun * 2)
                                : std::max(2, FLockAheadRun / 2);
        }
    } else {
        dropped = FTable->LockRecord(number);
    }
    if (dropped) {
        // Forgets the place in the index pages when the table reports a drop, so it is not used
        // against pages that may have been read anew.
        FCurrent = {};
    }
}

// Starts with the full run length; LockRecord shortens it when runs are not granted. A value of 1
// or less turns the feature off and gives back records reserved but not yet used.
void TDataCursor::SetLockAhead(int32_t records) {
    FLockAhead = records;
    FLockAheadRun = records;
    if (records <= 1 && FTable != nullptr) {
        FTable->ReleaseReservedRecords();
    }
}

// Skips exclusive cursors just as LockRecord does, since no lock was taken for them.
void TDataCursor::UnlockRecord(int32_t number) {
    CheckActive();
    if (FExclusive) {
        return;
    }
    FTable->UnlockRecord(number);
}

void TDataCursor::LockTable() {
    CheckActive();
    FTable->LockTable();
}

void TDataCursor::UnlockTable() {
    CheckActive();
    FTable->UnlockTable();
}

// A closed cursor answers false here and does not raise, unlike the record and table locks.
bool TDataCursor::LockSemaphore(int32_t n) {
    return FActive && FTable->LockSemaphore(n);
}
bool TDataCursor::UnlockSemaphore(int32_t n) {
    return FActive && FTable->UnlockSemaphore(n);
}

bool TDataCursor::RecordLocked(int32_t number) const {
    return FActive && FTable->IsRecordLocked(number);
}

// --- Services of the table files ---------------------------------------------------------------

int32_t TDataCursor::ReadAheadEstimate(int32_t limit, int direction) {
    // How many records the cursor will read next, one after the other on disk: in index order
    // the entries of the current leaf whose record numbers run on by one; in record-number order
    // the live records ahead, jumping short gaps.
    const bool forward = direction != kReadBackward;
    // The answer includes the current record, so it is 1 at least, also when nothing can be
    // foreseen.
    if (limit <= 1 || !FActive) {
        return 1;
    }
    int32_t count = 1;
    if (FIndexNumber == kRecordNumberOrder) {
        if (!FFilterBitmapValid) {
            return 1;
        }
        int32_t n = FRecordNumber;
        // Allows short holes between live records. With a limit of 16 up to 6 numbers may be
        // skipped: from record 10 the next may be 17, while 18 ends the run. The result counts
        // records found, not numbers passed over.
        const int32_t gap = limit / 4 + 2;
        while (count < limit) {
            int32_t k = n;
            if (!(forward ? FFilterBitmap.FindNextSet(k, 1) : FFilterBitmap.FindPriorSet(k, 1)) ||
                std::abs(k - n) - 1 > gap) {
                break;
            }
            n = k;
            ++count;
        }
        return count;
    }
    TPageRef page;
    // A position that was reset or no longer fits its page is no error here; the estimate simply
    // falls back to 1.
    if (!TryReadPage(FCurrent.Page, page) || !page->IsLeaf() || FCurrent.Pos < 1 ||
        FCurrent.Pos > page->GetKeyCount()) {
        return 1;
    }
    int32_t previous = page->GetKeyLink(FCurrent.Pos);
    // Going forward, the record numbers 7, 8, 9, 12 give 3, since 12 breaks the sequence. Going
    // backward, the entries before the current one must fall by one each time.
    for (int32_t p = FCurrent.Pos + (forward ? 1 : -1);
         count < limit && p >= 1 && p <= page->GetKeyCount(); p += forward ? 1 : -1) {
        const int32_t link = page->GetKeyLink(p);
        if (link != previous + (forward ? 1 : -1)) {
            break;
        }
        previous = link;
        ++count;
    }
    return count;
}
// Answers 1 for a limit of 1 or more, so blobs are not read ahead in groups; a smaller limit is
// returned unchanged.
int32_t TDataCursor::BlobReadAheadCount(int32_t limit) {
    return std::min<int32_t>(limit, 1);
}
// Answers false and takes no lock; this cursor locks for reading in SyncBeforeRead.
bool TDataCursor::LockReadIfNeeded() {
    return false;
}
// CloseCursor resets this and the other three callbacks to null, so they have to be set again
// after a new open.
void TDataCursor::SetStepProgressCallback(void* userData, TStepProgressCallback routine) {
    FStepProgressUserData = userData;
    FStepProgressCallback = routine;
}
void TDataCursor::SetLogCallback(void* userData, TCursorLogCallback routine) {
    FLogUserData = userData;
    FLogCallback = routine;
}
void TDataCursor::SetProgressCallback(void* userData, TProgressCallback routine) {
    FProgressUserData = userData;
    FProgressCallback = routine;
}
void TDataCursor::SetDataLostCallback(void* userData, TDataLostCallback routine) {
    FDataLostUserData = userData;
    FDataLostCallback = routine;
}

void TDataCursor::DoStepProgress(const std::string& step, uint16_t percent) {
    if (FStepProgressCallback != nullptr) {
        FStepProgressCallback(FStepProgressUserData, step, percent);
    }
}
void TDataCursor::DoProgress(uint16_t percent) {
    if (FProgressCallback != nullptr) {
        FProgressCallback(FProgressUserData, percent);
    }
}
// Keeps a reference to the cursor, which must outlive this object, and reads the step once, so a
// later change of the step has no effect on it.
TDataCursor::TProgress::TProgress(TDataCursor& cursor)
    : FCursor(cursor), FStep(cursor.GetProgressStep()) {}
// An empty total is passed over, which avoids a division by zero. Finish still brings the display
// to 100 in that case.
void TDataCursor::TProgress::Report(uint64_t done, uint64_t total) {
    if (total == 0) {
        return;
    }
    // Whole percents, rounded down and capped at 100: 37 of 150 gives 24. With a step of 5 and 20
    // reported last, 24 stays silent and 25 is passed on.
    const auto percent = static_cast<uint16_t>(std::min<uint64_t>(done * 100 / total, 100));
    if (percent >= FLast + FStep) {
        FCursor.DoProgress(percent);
        FLast = percent;
    }
}
// Reports 100 unless it was the last value sent, so repeated calls do not repeat it.
void TDataCursor::TProgress::Finish() {
    if (FLast != 100) {
        FCursor.DoProgress(100);
        FLast = 100;
    }
}
// The two flags are answers given through references. Without a callback they keep what the caller
// put in, so the caller must set its default decision first.
void TDataCursor::DoDataLost(int32_t cause, const std::string& context, bool& continueOn,
                             bool& stopAsking) {
    if (FDataLostCallback != nullptr) {
        FDataLostCallback(FDataLostUserData, cause, context, continueOn, stopAsking);
    }
}
// Without a callback the line is dropped; otherwise at most its first 255 bytes are passed on.
void TDataCursor::DoLog(const std::string& line) {
    if (FLogCallback != nullptr) {
        // Log lines are short strings.
        FLogCallback(FLogUserData, line.substr(0, 255));
    }
}

}  // namespace tarn
