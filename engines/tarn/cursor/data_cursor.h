#pragma once
// `TDataCursor`: the object through which every operation on one table of the Tarn engine runs
// on a local database: creating a table, opening and closing it, its metadata and field
// descriptors, index keys and their comparison, the B-tree of every index (search, positioning,
// navigation, insertion and deletion with splits and merges), searches by key and by field
// values, key ranges, and reading, appending, modifying and deleting records with their keys.
//
// Uses the database and its shared open tables of engines/tarn/core (TDataDirectory, TDataTable
// with its TDataFile, TIndexFile and TBlobFile, the page cache, the lock file's read, write and
// record locks, field keys and descriptors). Used by the SQL layer, the dataset components and
// the server.
//
// Record buffers handed in and out are `GetRecordSize()` bytes laid out as the data file stores
// a record (data_file.h): status, link, RecordID, RecordHash, then each field's presence byte
// and value at the field's offset.
//
// Positioning: the cursor keeps the key of its current record (`CurrentKey`), the leaf page and
// entry it was found on and its ordinal position in the index. A step re-reads the leaf and,
// when the entry there no longer holds the current key (the tree changed under the cursor),
// re-finds the key by a descent before stepping.
//
// Navigation ends are result codes (TARN_BOF, TARN_EOF, TARN_NOCURRREC), never raised. Every
// other failure raises ETarnEngineError with the database name and the table's display name.
// A cursor is used by one thread at a time; the database owns the open table the cursor uses
// and shares it between the cursors of the process. Reads run under the table's read lock and
// record writes under its write lock and the record's lock (lock file, between processes).

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_cursor_services.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/filter.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/locale_string_list.h"
#include "engines/tarn/core/records_bitmap.h"
#include "engines/tarn/core/safe_object.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_codes.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/sql/expression_host.h"
#include "engines/tarn/sql/field_data_source.h"

namespace tarn {

class TDataDirectory;
class TDataEngine;
class TDataTable;
class TCursorFilterLink;
class TExpToken;

// Index number of record-number order (no index).
constexpr uint8_t kRecordNumberOrder = 255;
// The ordinal of a position found without counting (stays far below 1 through steps).
constexpr int64_t kUnknownOrdinal = -(int64_t{1} << 62);
// Origin of a field copy within its in-memory descriptor bytes (`TFieldDescriptor::MemoryOnly`,
// which starts at descriptor byte 480): "table.field" text (short string), the origin field
// number (16-bit) and the origin database (short string).
constexpr size_t kOriginTextAt = 6;
constexpr size_t kOriginNumberAt = 107;
constexpr size_t kOriginDatabaseAt = 109;
constexpr size_t kOriginTextCapacity = 100;
// Seeds of the legacy scrambler over the description and password of an older-format header.
constexpr uint8_t kOldHeaderSeed1 = 0x5A;
constexpr uint8_t kOldHeaderSeed2 = 0xC3;
// Seeds of the legacy scrambler over the rest of an older-format table: field descriptors,
// records, index header and descriptors, settings pages and BLOB blocks.
constexpr uint8_t kOldDataSeed1 = 0x3D;
constexpr uint8_t kOldDataSeed2 = 0x96;
// Deepest B-tree path a descent follows.
constexpr int32_t kMaxPathDepth = 64;

// What CreateTable needs of a new table. `Indexes[0]` is the primary index (all zero: the
// default RecordID index), `Indexes[1 .. SecondaryCount]` the secondary indexes, `Indexes[31]`
// the text index's field list.
struct TCreateTableDef {
    std::vector<TFieldDescriptor> Fields;
    std::array<TIndexDescriptor, kIndexSlots> Indexes{};
    int32_t SecondaryCount = 0;
    uint32_t LocaleID = 0;
    uint16_t UserMajor = 0;
    uint16_t UserMinor = 0;
    std::string Description;
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    uint32_t LastAutoInc = 0;
    // Text-index settings: the engine's defaults unless a list is given (UseStopWords) or a
    // set is not empty.
    bool UseStopWords = false;
    TStringList StopWords;
    TCharSet SpaceChars;
    TCharSet IncludeChars;
    // An encrypted table's records, pages and blocks are enciphered with the password's key.
    bool Encrypted = false;
    std::string Password;
    // An existing table of the name is replaced (11013 while it is in use) instead of refused.
    bool Overwrite = false;
    // The cursor is left open (exclusively) on the new table.
    bool OpenAfterCreate = false;
};

class TDataCursor;

// The cursor's callbacks: plain routines that get their user data first. Data-lost causes:
// 0 unknown, 1 key violation, 2 validity check failed, 3 field deleted, 4 field converted; the
// routine may clear `continueOn` (stop the operation) and set `stopAsking`.
using TStepProgressCallback = void (*)(void* userData, const std::string& step, uint16_t percent);
using TCursorLogCallback = void (*)(void* userData, const std::string& message);
using TProgressCallback = void (*)(void* userData, uint16_t percent);
using TDataLostCallback = void (*)(void* userData, int32_t cause, const std::string& context,
                                   bool& continueOn, bool& stopAsking);

// What the engine's trigger and record-error routines receive as their `values` argument.
// Trigger kinds: 0 before insert, 1 after insert, 2 before update, 3 after update, 4 before
// delete, 5 after delete. Record-error kinds: 0 insert, 1 update, 3 delete; the routine may set
// Answer to 1 (abort silently) or 2 (retry the whole write, triggers included); 0 lets the
// error go on.
struct TRecordEventValues {
    TDataCursor* Cursor = nullptr;
    TDataDirectory* Database = nullptr;
    const uint8_t* OldRecord = nullptr;  // cleared image on insert
    uint8_t* NewRecord = nullptr;        // nullptr on delete
    int32_t RecordNumber = -1;           // -1 on insert
    const ETarnEngineError* Error = nullptr;
    int32_t Answer = 0;
};

class TDataCursor : public TSafeObject,
                    public TDataCursorServices,
                    public TFieldDataSource,
                    public TExpressionHost {
public:
    // A cursor on the table `tableName` of an open database, registered in the database's
    // cursor list. The database is not owned; a cursor still registered when the database is
    // freed is freed with it (create such cursors with new), one destroyed first unregisters.
    TDataCursor(TDataDirectory* directory, std::string tableName);
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // --- Creation, deletion, renaming and emptying ------------------------------------------

    // Validates the definition (ValidateTableDef) and creates the three table files. Raises
    // 13060 when the table exists, 10031 while the cursor is open,
    // 9492 (field count), 9487 (page size, secondary index count), 9498 (BLOB block size),
    // 10038 (field name), 10000 (field type or size), 10006 (limit texts), 9477 (record
    // length), 10022 / 10027 (index names), 10023 (index field list), 12292 (BLOB key field),
    // 10026 (key length), 11013 for a read-only database.
    void CreateTable(TCreateTableDef definition);
    // Validates and completes the definition in place (offsets, sizes, key lengths).
    void ValidateTableDef(TCreateTableDef& definition) const;
    // Deletes the table's files; 10031 while the cursor is open.
    void DeleteTable();
    // Renames the table's files; TableName stays. 10031 while open, 13060 when the target
    // exists.
    void RenameTable(const std::string& newName);
    // Renames the table's files to the backup extensions (replacing older backups).
    void RenameToBackup();
    // Moves the table's files into another database under a new name.
    void MoveTable(TDataDirectory* target, const std::string& newName);
    // The table's 512-byte data header (the cursor may be closed: the table is opened for the
    // read) and, for an encrypted table, its password (found in, or asked of, the session).
    // A closed table of an older format (versions 0..5) answers its header converted into the
    // current layout (index page size 4,096, record count 0); an encrypted one needs the
    // password its header keeps in the session (10498 when none is offered).
    void GetDataHeader(uint8_t* header, std::string& password);
    // The index page size a definition's longest key asks for: 4,096, 8,192 or 16,384.
    static uint32_t MinIndexPageSize(const TCreateTableDef& definition);
    // Removes all records, keys and BLOB blocks and ends an active range; the cursor must be
    // open exclusively (10253).
    void EmptyTable();
    // Stores header values of the open table: the password's digest when encrypted, else zero
    // bytes. The cursor must be open exclusively (10253) on a writable table (11013).
    void SetTableInfo(uint32_t localeID, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                      const std::string& password, const std::string& description,
                      uint32_t indexPageSize, uint32_t blobBlockSize, uint32_t lastAutoInc);
    // Copies the index file aside before index changes (into `database`'s folder; nullptr: the
    // table's own) and ends that backup: without `keepCurrent` the copy is put back, with
    // `deleteBackup` it is removed.
    void BackupIndexFile(TDataDirectory* database = nullptr);
    void EndIndexBackup(TDataDirectory* database, bool keepCurrent, bool deleteBackup);

    // --- Copying, optimizing and restructuring ------------------------------------------

    // Causes handed to the data-lost routine by a restructure.
    enum TDataLossCause : int32_t {
        dlUnknown = 0,
        dlKeyViolation = 1,
        dlValidityCheckFail = 2,
        dlFieldDeletion = 3,
        dlFieldConversion = 4,
    };
    // A LastAutoInc of an AlterTable definition that keeps the table's value (-1).
    static constexpr uint32_t kKeepLastAutoInc = 0xFFFFFFFF;
    // Marks the closed cursor for exclusive use or as read-only, as OptimizeTable and
    // AlterTable require; OpenCursor sets both again from its arguments.
    void SetExclusive(bool v) { FExclusive = v; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    // Writes the active set (range and filters apply, in the active index's order; computed
    // fields as values) into a new table `newName` of the database `destination` (a folder;
    // empty: this database), replacing a table of that name. The new table has the source's
    // fields but those the SQL layer marked result-only, and its options (locale, versions,
    // text-index settings, BLOB block and index page size, description, encryption and
    // password). With `copyIndexes` it gets the indexes whose fields it has, else only the
    // default primary index and a text index without fields. Records keep their RecordIDs; the
    // last RecordID and auto-increment value go over. The cursor must be open (8709) and ends
    // after its last record; it holds the table's read lock throughout. Progress goes to the
    // progress routine. `progressWanted` travels only with a remote request.
    void CopyTable(const std::string& destination, const std::string& newName, bool copyIndexes,
                   bool progressWanted = false);
    // Holds the table's read lock (when this cursor takes one) from BeginReadHold to the
    // matching EndReadHold, so that the reads between them see one state of the table and skip
    // the per-read lock and change check; other processes' writes wait meanwhile. Pairs nest.
    // The cursor must be open (8709). Only for reads: a write of this process's own to the
    // table would wait for the lock it holds.
    void BeginReadHold() { SyncBeforeRead(); }
    void EndReadHold() { EndRead(); }
    // Rewrites the table in the order of the index `indexName` (empty: primary; 10022 when
    // there is none) without free record slots, into a temporary table of the same folder
    // that then takes the table's place. The old files become backup files, or are deleted
    // with `noBackup`. The cursor must be closed (10031) and marked exclusive (10253) on a
    // writable table (11013); it is closed afterwards. Answers the number of records. A
    // failure before the old table is given up leaves it untouched.
    int32_t OptimizeTable(const std::string& indexName, bool noBackup, bool progressWanted = false);
    // Gives the table a new definition. `definition` holds the new fields in their new order
    // (each keeps the number of the old field it continues; a new field has a number no old
    // field has), the indexes 0..SecondaryCount and 31, and the options; LastAutoInc
    // kKeepLastAutoInc keeps the table's value, a list-less UseStopWords and empty character
    // sets keep the table's text-index settings. The cursor must be closed (10031), marked
    // exclusive (10253) and not read-only (11013); the definition is validated as for
    // CreateTable (9985 for an index field the new fields lack). Depending on what changed the
    // records are copied into a new table (fields converted; the old files become backups or
    // are deleted with `noBackup` or in the in-memory database), the changed indexes are
    // rebuilt in place, or only the headers are written. Records that cannot be carried over
    // go to the data-lost routine (TDataLossCause); a routine that clears continueOn stops
    // the restructure with the table as it was, and no error. Other failures propagate: the
    // old table stays untouched up to the moment its files are replaced. The cursor is
    // closed afterwards. `progressWanted` and `dataLostWanted` travel only with a remote
    // request.
    void AlterTable(TCreateTableDef definition, bool noBackup, bool progressWanted = false,
                    bool dataLostWanted = false);

    // --- Opening and metadata --------------------------------------------------------------

    // Opens the table (shared with the database's other users, or exclusively) and sets the
    // cursor before the first record of the primary index. A table whose index file was lost
    // gets its default primary index rebuilt first. Failures close the cursor and propagate.
    void OpenCursor(bool exclusive = false, bool readOnly = false);
    // Releases the cursor's locks on the table and hands the table back to the database.
    void CloseCursor();
    // The table the cursor works on: the name without its path and data-file extension, cut to
    // 60 characters. 10031 while the cursor is open.
    void SetTableName(const std::string& name);
    // The name the cursor's error messages give the table (normalised as SetTableName does; the
    // empty name falls back to the table name). It may change while the cursor is open.
    void SetDisplayName(const std::string& name);
    std::string GetDisplayName() const;

    // --- Verification, repair and upgrade --------------------------------------------------

    // Checks the whole table: the three file headers, the text-index settings, every record
    // slot (RecordID, RecordHash, BLOB references and chains, auto-increment values), every
    // index against the records, the last RecordID, the last auto-increment value and the
    // record count. Each finding goes to the log callback as a line of text and each phase's
    // progress to the stepped-progress callback. `verifyOnly` only reports (the files stay as
    // they are unless `adoptBlobIDs` lets first BLOB blocks take their record's identifier);
    // otherwise every finding is mended and the indexes are rebuilt when they do not match the
    // records (always with `forceIndexRebuild`, which then reports nothing about them).
    // Deleted slots (status 1) are chained into the free list again. True when nothing was
    // found invalid. The cursor must be closed (10031); repair needs a writable database
    // (11013). The run opens the table exclusively itself and closes it at the end, also on
    // failure, which clears the callbacks. `progressWanted` and `logWanted` only matter for a
    // remote request. Faults of one record are logged and the run goes on; failures outside
    // the record checks (opening, headers, closing) propagate.
    bool RepairTable(bool verifyOnly, bool adoptBlobIDs, bool progressWanted, bool logWanted,
                     bool forceIndexRebuild);
    // Set while RepairTable holds the cursor open: the open skips the header checks and the
    // positioning.
    bool Repairing() const { return FRepairing; }
    // Converts a table of an older format (versions 0 to 5) to the current one: each file is
    // rewritten into a temporary file beside the table that replaces it once converted, the old
    // one kept under the upgrade-backup extension (".dup", ".iup", ".bup"); index pages are not
    // carried over. Ends with a repair run (indexes rebuilt, records counted, BLOB identifiers
    // adopted). A table already at the current version (or above) only logs that. An encrypted
    // table needs its password in the session or from the password callback (10498 before
    // anything is written) and comes out enciphered with it. A failure leaves the files
    // converted before it and the old version of the one that failed. Reports through the log
    // and stepped-progress callbacks, both cleared at the end. The cursor must be closed
    // (10031) on a writable database (11013). The flags only matter for a remote request.
    void UpgradeTable(bool progressWanted, bool logWanted);
    // A minimum, maximum or default text of an older-format field in the current form: for
    // dates, times and timestamps the keywords (DATE, TIME, NOW) become CURRENT_DATE,
    // CURRENT_TIME and CURRENT_TIMESTAMP and a value written in the locale's formats becomes
    // the engine's text; floats and BCD values get "." as decimal separator (a text that does
    // not convert raises). Other types and texts stay as they are.
    static std::string ConvertOldValueText(const std::string& text, uint8_t type,
                                           uint32_t localeID);

    // --- Change detection ---------------------------------------------------------------------

    // Remembers the change counters of the three files as the table holds them.
    void StoreChangeCounters();
    // True when another writer changed the table since the counters were stored (never for an
    // exclusive cursor).
    bool TableChanged() const;
    // When changed: stores the counters and re-finds the position by the current key.
    void SyncIfChanged();
    void Resync();
    // Takes and releases the read lock, which notices changes of other processes.
    void Refresh();
    bool Active() const { return FActive; }
    bool Exclusive() const { return FExclusive; }
    const std::string& TableName() const { return FTableName; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    TDataTable* Table() const { return FTable; }
    TDataDirectory* Directory() const { return FDirectory; }

    // The cursor's own copies of the table's field descriptors, made at open (`BuildFieldList`)
    // and freed at close; field access by position, number and name answers from them.
    void BuildFieldList();
    void FreeFieldList();
    const std::vector<TFieldDescriptor>& Fields() const { return FFields; }
    // The origin of a field copy (in its in-memory bytes): "table.field" text, the field's
    // number in its table and the database (folder, or name for a client of a server).
    static void SetFieldOrigin(TFieldDescriptor& field, const std::string& origin, uint16_t number,
                               const std::string& database);
    static std::string FieldOrigin(const TFieldDescriptor& field);
    static uint16_t FieldOriginNumber(const TFieldDescriptor& field);
    static std::string FieldOriginDatabase(const TFieldDescriptor& field);
    bool HasAutoInc() const { return FHasAutoInc; }
    bool HasDefaults() const { return FHasDefaults; }
    bool HasConstraints() const { return FHasConstraints; }

    int32_t GetFieldCount() const;
    // Field at position 1..count, -1 RecordID, -2 RecordHash; nullptr when there is none. On a
    // FieldMapped cursor a positive n is a field number: the first field with that number.
    const TFieldDescriptor* GetFieldDesc(int32_t position) const;
    // GetFieldDesc for a position 1..GetFieldCount(), nullptr for any other: inline for the
    // statements' column reads of every row.
    const TFieldDescriptor* ListedFieldDesc(int32_t position) const {
        if (!FActive || position < 1 || position > static_cast<int32_t>(FFields.size())) {
            return nullptr;
        }
        return FFieldMapped ? GetFieldDesc(position) : &FFields[static_cast<size_t>(position - 1)];
    }
    // The same by position on every cursor, field-mapped or not (the record, key and stream
    // code walks positions).
    const TFieldDescriptor* FieldAtPosition(int32_t position) const;
    // 1..count, 0 when no field has that name (case-insensitive).
    int32_t FieldPosition(const std::string& name) const;
    // Field at position 1..count / with field number N / of that name; 9985 when none.
    const TFieldDescriptor& FieldDescAt(int32_t position) const;
    const TFieldDescriptor& FieldDescByNumber(int32_t number) const;
    const TFieldDescriptor& FindFieldDesc(const std::string& name) const;
    bool HasField(const std::string& name) const { return FieldPosition(name) != 0; }
    // The table's own descriptors (not the cursor's copies): at position 1..count or with field
    // number N (-1 RecordID, -2 RecordHash in both); nullptr when there is none or the cursor
    // is closed. GetTableFieldDesc is TableFieldDescAt, or TableFieldDescByNumber on a
    // FieldMapped cursor.
    const TFieldDescriptor* TableFieldDescAt(int32_t position) const;
    const TFieldDescriptor* TableFieldDescByNumber(int32_t number) const;
    const TFieldDescriptor* GetTableFieldDesc(int32_t n) const;
    // The table's field of that name (case-insensitive; "RecordID" and "RecordHash" included)
    // and its position (-1, -2 for those two); nullptr / 0 when there is none.
    const TFieldDescriptor* FindTableFieldDesc(const std::string& name) const;
    int32_t GetTableFieldIndex(const std::string& name) const;
    // The table descriptor (GetTableFieldDesc) of the origin field number kept in the cursor's
    // copy of the named field; nullptr when the copy has no origin number. 9985 when the cursor
    // has no field of that name.
    const TFieldDescriptor* GetLinkedFieldDesc(const std::string& name) const;
    int32_t GetBlobFieldCount() const;
    // Record slots, index pages and BLOB blocks of the files, deleted ones included.
    int32_t GetPhysicalRecordCount() const;
    int32_t GetIndexPageCount() const;
    std::string GetDescription() const;
    bool IsEncrypted() const;
    // The time of the table's last header write (days since 1899-12-30) and the password the
    // table was opened with (empty when it has none); a closed table answers from its data
    // header as GetDataHeader reads it (the cursor stays closed).
    platform::TDateTime GetLastUpdated() const;
    std::string GetTablePassword() const;
    int32_t GetRecordSize() const;
    int32_t GetIndexCount() const;
    const TIndexDescriptor& GetIndexDesc(int32_t slot) const;
    // Metadata of the open table, or of a closed one read from its data header (the cursor stays
    // closed).
    uint32_t GetLocaleID() const;
    uint32_t GetIndexPageSize() const;
    // Page data size: the page size less the 13-byte page header.
    int32_t GetIndexPageDataSize() const;
    uint32_t GetLastAutoIncValue() const;
    uint32_t GetBlobBlockSize() const;
    // Block data size: the block size less the 18-byte block header.
    int32_t GetBlobBlockDataSize() const;
    uint16_t GetUserMajorVersion() const;
    uint16_t GetUserMinorVersion() const;
    // Sizes of the open table's files (0 when closed); TableSize counts the BLOB file only when
    // the table has BLOB fields.
    int64_t GetDataFileSize() const;
    int64_t GetIndexFileSize() const;
    int64_t GetBlobFileSize() const;
    int64_t TableSize() const;
    int32_t GetBlobBlockCount() const;
    // Copies the open table's 512-byte index or BLOB file header; nothing when closed (the BLOB
    // header only for a table with BLOB fields).
    void GetIndexHeader(uint8_t* header) const;
    void GetBlobHeader(uint8_t* header) const;
    // True when the primary or a secondary index (not the text index) has this name, compared
    // without regard to case.
    bool IndexExists(const std::string& name) const;

    // The last auto-increment value an append through this cursor assigned (LASTAUTOINC).
    uint32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }

    // --- Computed fields and descriptor comparisons ---

    // A result cursor of the SQL layer (QueryResult) and, among those, one that reads a source
    // table's records (SourceCursor). BuildFieldList gives a query result's copies no origin
    // text; one that is no source cursor gets only the origin field number.
    bool QueryResult() const { return FQueryResult; }
    void SetQueryResult(bool v) { FQueryResult = v; }
    bool SourceCursor() const { return FSourceCursor; }
    void SetSourceCursor(bool v) { FSourceCursor = v; }

    // Replaces the field copies of the open cursor (8709 when closed). The descriptors are
    // validated as a table's (names, numbers, types, sizes, limit texts) with computed fields
    // allowed and offsets kept; a stored field must be a table field's type and size at that
    // field's offset (10000 naming it). Computed fields (descriptor byte 480) get offsets after
    // the table's record: the cursor's record size becomes the table's record length plus each
    // computed field's stored size and flag byte (9477 beyond 16-bit offsets).
    // `expressions[i]` is the expression tree of field i + 1 (nullptr or missing: none; ignored
    // for stored fields). The trees are not owned: the caller keeps them alive, verified against
    // this cursor's fields, until the copies are replaced or freed; the descriptor bytes never
    // hold them (bytes 481..484 are cleared). Raises 8965 when the active index names a field
    // the new list lacks (nothing changed then).
    void SetFieldDescs(std::vector<TFieldDescriptor> fields,
                       std::vector<TExpToken*> expressions = {});
    // Places the computed fields after the table's record again and sets every copy's origin as
    // BuildFieldList does.
    void RefreshFieldList();
    bool HasComputedFields() const { return FHasComputedFields; }
    // The expression tree of the field at that position; nullptr for none.
    TExpToken* ComputedExpression(int32_t position) const;
    // Evaluates the computed fields into a record buffer of GetRecordSize() bytes (the locale
    // of the table; a NULL result leaves the field NULL). Nothing without computed fields or
    // while a column of a computation is being read. A computed BLOB field stays NULL: a
    // record buffer holds no BLOB values of its own. Raises what the evaluation raises.
    void ComputeFields(uint8_t* record);
    // A computation's column value: the field of the node's FieldNo from the record into the
    // node (a BLOB whole, a memo zero-terminated with DataSize its length + 1, a NULL memo the
    // empty text of size 1, another NULL BLOB size 0; a string with DataSize its length + 1;
    // other types as stored) and its NULL flag. Always true.
    bool ComputeColumnValue(TExpToken& node, const uint8_t* record);
    bool ComputingFields() const { return FComputingFields; }

    // True when a restructure must treat the field as changed: number, type, stored size,
    // scale, required flag, character case, compression or the default, minimum or maximum
    // texts (compared without regard to case) differ, or an integer becomes auto-increment.
    static bool FieldDescChanged(const TFieldDescriptor& oldField,
                                 const TFieldDescriptor& newField);
    // True when the index must be rebuilt for the new field list: key length, field count,
    // case, uniqueness, compression or the key-statistics byte differ, or an index field's
    // number, descending flag or descriptor (old: the open table's; new: from `newFields`)
    // differs. 9985 with the number when `newFields` lacks an index field.
    bool IndexDescChanged(const TIndexDescriptor& oldIndex, const TIndexDescriptor& newIndex,
                          const std::vector<TFieldDescriptor>& newFields) const;
    // Field numbers := positions in the table and in every index descriptor (slots 0 to the
    // last secondary, and 31), written to the files. The cursor must be open on a writable
    // table (11013).
    void RenumberFields();
    // The descriptor's field numbers replaced by the positions of the copies with those
    // numbers (up to the first 0); numbers of no field stay.
    void MapIndexFieldNumbers(TIndexDescriptor& index) const;
    // Writes a whole descriptor into slot 0..30 or 31 (9985 for another): the slot's index
    // becomes empty (root 0). Its old pages are not freed (the restructure rebuilding the
    // index replaces the file). 11013 on a read-only table.
    void ReplaceIndexDesc(int32_t slot, const TIndexDescriptor& index);
    // Writes only the name, field numbers and descending flags into the slot; the rest and the
    // tree stay. 9985, 11013 as ReplaceIndexDesc.
    void UpdateIndexDesc(int32_t slot, const TIndexDescriptor& index);
    // Copies into the table's field n the number, name, subtype, description, required flag and
    // the default, minimum and maximum texts, and writes the descriptors. 9985 for another n,
    // 11013 on a read-only table.
    void SetTableFieldDesc(int32_t n, const TFieldDescriptor& field);

    // --- Index selection ---------------------------------------------------------------------

    // 0 primary, 1..count secondary, 255 record-number order. Raises 10022 for another number.
    // The range goes and the cursor is set before the first record of the new order (the
    // private SelectIndex switches the index without touching position or range).
    void SetIndexNumber(uint8_t n);
    uint8_t IndexNumber() const { return FIndexNumber; }
    // Selects the index by name ("" or "Primary": 0); 10022 when there is none.
    void SetIndexName(const std::string& name);
    // Rebuilds the default primary index of a table whose index file was re-created.
    void CreateDefaultIndexes();

    // --- Index definition --------------------------------------------------------------------

    // Each needs the cursor open exclusively (10253) on a writable table (11013); the adds
    // commit the database's open transaction first. Afterwards the range is cleared and the
    // cursor stands before the first record.
    //
    // Defines the primary key of a table that has the default RecordID index and builds index
    // 0 from the records; the default index's pages are freed. The descriptor's name is
    // emptied, uniqueness set, field count and key length computed. Raises 10026 ("Primary")
    // for an empty field list or a key longer than 4,106 bytes or a third of the index page
    // data size, 10023 for an unknown field or a gap in the list, 12292 for a BLOB field, 9993
    // when a primary key exists. `progressWanted` and `dataLostWanted` travel with a remote
    // cursor's request; a local cursor reports to the callbacks that are set.
    //
    // The build: a record whose key the index holds already is kept out of the table. With
    // `discardDuplicates` it goes silently; otherwise the data-lost routine is asked (cause 1,
    // the index name as context; without a routine the record goes). Any other failure to key
    // a record asks the routine with cause 0 and an empty context and keeps the record out as
    // well. Once the routine sets stopAsking, it is not asked again. When it clears continueOn
    // the build stops: the index file is put back from the copy taken before the change, the
    // records stay, and no error is raised. Records kept out lose their keys in the other
    // indexes, their BLOB blocks and text-index words, and their slot, only once the build has
    // finished. Progress (DoProgress) goes by the session's progress step, 100 at the end.
    void AddPrimaryIndex(const TIndexDescriptor& descriptor, bool discardDuplicates,
                         bool progressWanted = false, bool dataLostWanted = false);
    // Appends a secondary index (number GetIndexCount() + 1) and builds it as AddPrimaryIndex
    // does. A non-unique index gets 4 more key bytes (the RecordID). Raises 10026 (the
    // index's name) for an empty or overlong key, 9487 with 30 secondary indexes, 10010 for an
    // empty name, 10022 for a name that does not start with a letter or "_", 10027 for a name
    // in use (trimmed, without regard to case), 10023 and 12292 as AddPrimaryIndex.
    void AddSecondaryIndex(const TIndexDescriptor& descriptor, bool discardDuplicates,
                           bool progressWanted = false, bool dataLostWanted = false);
    // Deletes the index of that name (trimmed, without regard to case; the empty name is the
    // primary index, which then becomes the default RecordID index again); 10022 when there is
    // none. The index's pages are freed; the cursor switches to index 0.
    void DeleteIndex(const std::string& name);
    // Deletes every secondary index and makes the primary the default one; index 0 active.
    void DeleteAllIndexes();
    // Frees the pages of index n (0..GetIndexCount(); 9985 for another) and deletes its
    // descriptor: with `removeSlot` a secondary index's slot goes and the later ones move down,
    // otherwise the index stays defined and empty. Dropping a user primary index installs the
    // default one, rebuilt from the records when `rebuildDefault`; the default primary index
    // itself is left alone. An active index that no longer exists gives way to index 0.
    void DropIndex(uint8_t n, bool rebuildDefault, bool removeSlot);
    // Rebuilds index 0 from every live record (its old pages are freed) and recounts the
    // table's records. Needs a writable table (11013).
    void RebuildPrimaryIndex();
    // Copies the active index's descriptor into the cursor again (record-number order: none);
    // the position is kept.
    void LoadIndexState();
    // The primary index is the default RecordID index.
    bool HasDefaultPrimaryIndex() const;
    // Sets the number of secondary indexes in the index file header, for a restructure that
    // writes the descriptors itself; 9487 above 30, 11013 on a read-only table.
    void SetIndexCount(uint8_t n);

    // --- Keys --------------------------------------------------------------------------------

    uint16_t GetKeySize() const;
    uint16_t KeyLength() const { return FKeyLength; }
    // The key of the active index for a record buffer (KeyLength bytes).
    void BuildKeyFromRecord(const uint8_t* record, uint8_t* key) const;
    // -1, 0, 1 over the first `length` bytes of two keys of the active index.
    int CompareIndexKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const;
    // Pads the key beyond `used` bytes so it sorts before (Low) or after (High) every key that
    // shares the first `used` bytes.
    void PadKeyLow(uint8_t* key, uint16_t used) const;
    void PadKeyHigh(uint8_t* key, uint16_t used) const;
    // Used key bytes of the first `fieldCount` index fields plus a partial string length.
    uint16_t UsedKeyLength(int32_t fieldCount, uint16_t partialLength) const;

    // --- B-tree maintenance of the active index ----------------------------------------------

    void InsertKey(const uint8_t* key, int32_t link);
    // 8965 when the index has no root or the key is not in it (nothing changed then).
    void DeleteKey(const uint8_t* key);
    void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t link);
    bool KeyExists(const uint8_t* key);
    // Returns the page and, for a node, every page below it to the free list.
    void FreeIndexPages(int32_t page);
    [[noreturn]] void RaiseKeyViolation() const;
    bool IsIndexUnique(int32_t slot) const;
    // Checks of a tree: the subtree under `page` holds `count` keys, its first key is
    // `firstKey` (unless nullptr), the level chains are linked both ways, node entries hold
    // their child's first key and keys rise strictly.
    bool VerifyIndexPage(int32_t page, const uint8_t* firstKey, int64_t count);
    bool KeyPointsToRecord(const uint8_t* key, int32_t recordNumber);
    // VerifyIndexPage at a depth below the root.
    bool VerifySubtree(int32_t page, const uint8_t* firstKey, int64_t count, int32_t depth);
    // The number of keys of the active index (0 in record-number order).
    int64_t IndexKeyCount();

    // --- Navigation --------------------------------------------------------------------------

    void SetToBegin();
    void SetToEnd();
    // TARN_NONE with the record copied, TARN_EOF / TARN_BOF at the ends (record cleared).
    TErrorCode GetNextRecord(uint8_t* record);
    TErrorCode GetPriorRecord(uint8_t* record);
    // The current record: 0, or 8705 / 8706 / 8709 with the record cleared. With `lock` (an
    // edit begins; `record` holds the record as the caller last read it) the record is locked
    // first under the pessimistic protocol (10258) and, unless the cursor is exclusive, a record
    // changed or deleted since the caller read it raises 8708 (the lock is given back).
    TErrorCode GetCurRecord(uint8_t* record, bool lock = false);
    // Clears `record` and copies the current record's fields into it but auto-increment
    // fields, without RecordID and hash: the start of a new record. Each BLOB value is copied
    // into a buffer opened for writing on the clone (free it with FreeBlob or FreeAllBlobs).
    // 8709 without a current record.
    TErrorCode CloneCurRecord(uint8_t* record);
    // Ends an edit without writing: under the pessimistic protocol the record's lock goes.
    void CancelRecord();
    // Records of the active set (the range when one is active).
    int64_t GetRecordCount();
    // 1-based position of the current record in the active set; 0 when unknown.
    int64_t GetRecNo() const;
    // Inline: an UPDATE's walk asks it several times a row.
    int32_t GetRecordNumber() const { return (FBof && FEof) ? 0 : FRecordNumber; }
    bool Bof() const { return FBof; }
    bool Eof() const { return FEof; }
    // Positions on the record at index position n (GetRecNo), or, under filters, on the first
    // accepted record at or after it; true when the cursor then stands at position n. In
    // record-number order: the n-th accepted record.
    bool SetToRecNo(int64_t n);

    // --- Searches and ranges -----------------------------------------------------------------

    // See the cursor README: exact, partial (fieldCount < index fields or partialLength) and
    // nearest searches on the active index. `record` receives the record found (or the nearest).
    bool Find(bool keyGiven, const uint8_t* source, int32_t fieldCount, bool nearest,
              uint16_t partialLength, uint8_t* record);
    bool FindKeyInRecord(const uint8_t* source, uint8_t* record);
    // Find (exact, all fields) with the value of the table field at `position` alone, in its
    // stored form (the field's data size in bytes), instead of a record holding it: the same
    // answer, position and record copied to `record`. A unique index of that one number field
    // builds its key straight from the value; any other index searches through a record.
    bool FindFieldValue(int32_t position, const uint8_t* value, uint8_t* record);
    // Positions on the first key whose first fieldCount fields (0: all) are not below those of
    // `source` (the last key when none is); nothing for nullptr.
    void FindPartialKey(const uint8_t* source, int32_t fieldCount);
    // The first record whose listed fields equal those of `values`; the last string field may
    // match on its first partialLength characters. Through an index that starts with the fields
    // when there is one, else record by record. A failed search leaves the cursor where it was.
    bool Locate(int32_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values,
                bool caseInsensitive, int16_t partialLength, uint8_t* record);
    bool FindIndexForFields(int32_t fieldCount, const uint16_t* fieldNumbers, bool caseInsensitive,
                            bool compareDescending, uint8_t& indexNumber);
    // Null start or end leaves that end open; a field count of 0 takes all index fields.
    void SetRange(bool keysGiven, const uint8_t* start, int32_t startFieldCount, const uint8_t* end,
                  int32_t endFieldCount);
    void ResetRange();
    bool RangeActive() const { return FRangeActive; }

    // --- Filters -----------------------------------------------------------------------------

    // Adds a filter (at most 64; the 65th raises 9482): a filter text, parsed and verified
    // against the cursor's fields (10051 for a parse or type error, "filter expression must be
    // a boolean expression" for a value that is not Boolean), an expression tree (owned by the
    // filter with `ownsTree`), or a callback (10051 "invalid filter specified" when none of the
    // three is given). A text's comparison with the column on the right is turned round, and
    // its constant parts are folded with the case-insensitive and no-partial-compare options.
    // An after-others filter goes to the end of the list and only tests records the active
    // filters before it accept; any other filter goes before the first after-others filter.
    // The new filter is inactive; the cursor owns it until DropFilter or CloseCursor. When
    // AddFilter raises, a tree handed over stays the caller's.
    TFilter* AddFilter(void* userData, const std::string& text, TExpToken* tree, bool ownsTree,
                       TFilterCallback callback, bool afterOthers, bool costEstimates,
                       bool caseInsensitive, bool noPartialCompare);
    // Frees the filter (nullptr: all of them) and repositions; 10050 for a filter that is not
    // the cursor's.
    void DropFilter(TFilter* filter);
    // Marks the filter (nullptr: every filter) active and builds its bitmap, or inactive; then
    // recounts the active set and repositions. 10050 for a filter that is not the cursor's.
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    // The filter's constants that were folded from parameter expressions take those
    // expressions' current values (the caller has assigned its parameters); the filter is
    // rebuilt and the cursor repositioned. 10050 for a filter that is not the cursor's.
    void SetFilterParams(TFilter* filter);
    // Filtered: some filter is active or the cursor is in record-number order.
    void UpdateFilteredFlag();
    bool Filtered() const { return FFiltered; }
    int32_t FilterCount() const { return static_cast<int32_t>(FFilters.size()); }
    TFilter* FilterAt(int32_t i) const { return FFilters[static_cast<size_t>(i)].get(); }
    // Seconds the last activation spent building bitmaps.
    double FilterTime() const { return FFilterTime; }
    // Records of the active set under the filters (and range); valid while Filtered.
    int64_t FilteredCount() const { return FFilteredCount; }
    const TRecordsBitmap& FilterBitmap() const { return FFilterBitmap; }
    bool HasActiveCallbackFilter() const;

    // Bitmaps: RebuildFilter evaluates one active filter into its bitmap (within the range's
    // records; an after-others filter within the records the earlier active filters accept),
    // RebuildFilterBitmap every active filter, CountFilterBitmap makes the cursor's filtered
    // set (range AND active filters) and its count, ComputeRangeBitmap marks the range's
    // records. MarkKeyRange clears `bitmap` (sized to the record slots) and sets the records
    // whose active-index keys lie from `low` to `high` (nothing when low is above high).
    void RebuildFilter(TFilter* filter);
    void RebuildFilterBitmap();
    void CountFilterBitmap();
    void ComputeRangeBitmap();
    void MarkKeyRange(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);

    // Record-by-record evaluation. EvaluateRecords visits the records of `bitmap` (marker 10:
    // only those set; otherwise every record slot, after setting all bits) and clears the bits
    // of deleted records, of records the tree or callback rejects and of records deleted
    // meanwhile (8708); other errors pass. EvaluateRecordFilter tests one record (clearing its
    // bit in `bitmap` when given and rejected). RemoveDeletedRecords clears the bits of deleted
    // records. FilterColumnValue is the evaluator's column routine over a record buffer.
    void EvaluateRecords(TRecordsBitmap& bitmap, TExpToken* tree, TFilterCallback callback,
                         void* userData, uint8_t marker);
    bool EvaluateRecordFilter(const uint8_t* record, int32_t recordNumber, TFilterCallback callback,
                              void* userData, TExpToken* tree, TRecordsBitmap* bitmap);
    void RemoveDeletedRecords(TRecordsBitmap& bitmap);
    void FilterColumnValue(const void* record, TExpToken& node);

    // Upkeep after record writes. RecordPassesFilters re-tests a record (its number and data)
    // against the range and every active filter, keeping their bitmaps in step; a deleted
    // record never passes. FilterRecordWritten evaluates a written record into the bitmaps,
    // UpdateFilterKey moves its entry in the filter-key list, FilterRecordDeleted clears a
    // deleted record's bits and RemoveFilterKey its key entry.
    bool RecordPassesFilters(int32_t recordNumber, const uint8_t* record);
    void FilterRecordWritten(int32_t recordNumber, const uint8_t* record);
    void UpdateFilterKey(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord);
    void FilterRecordDeleted(int32_t recordNumber);
    // Whether the filtered set and every active filter's bitmap cover all slots and no range
    // applies: one record's write then changes the count by that record's bit alone.
    bool SetFollowsOneRecord() const;
    void RemoveFilterKey(const uint8_t* record);
    // Rates every expression filter again against the table's indexes as they are now (after
    // an index was added or dropped) and marks the filtered set for a rebuild.
    void RerateFilters();

    // The filter-key list: the sorted active-index keys of the filtered set, built when the set
    // is at most the engine's TableFilterIndexThreshhold per cent of the record slots (index
    // order, no range). FindFilterKey: binary search, the insertion position when absent.
    void RebuildFilterKeys();
    void ClearFilterKeys();
    bool FindFilterKey(const uint8_t* key, int32_t& position) const;
    int32_t FilterKeyCount() const {
        return FFilterKeyStride == 0 ? 0
                                     : static_cast<int32_t>(FFilterKeys.size() / FFilterKeyStride);
    }
    // Fills the list from the index entries within the walk bounds; false when the leaf chain
    // is damaged.
    bool CollectBoundedKeys();

    // Walk bounds: while a filter's set is built, the active-index key ranges it marks are
    // gathered (their records and the lowest and highest key). When every record of the set
    // is among them, walks in that index need not look at keys outside [low, high]. A marked
    // record keeps its mark only while its key stays inside (the cursor's own writes follow
    // it; any other change rebuilds the set and the marks with it).
    void BeginWalkMarks();
    void FinishWalkBounds();
    void FollowWalkBounds(int32_t recordNumber, const uint8_t* record);
    // Whether a key lies past the bounds in the walk's direction (never when unbounded).
    bool BeyondWalk(const uint8_t* key, bool forward) const;
    // Whether the bounds hold for the set and the order the cursor has now.
    bool WalkBoundsApply() const;


    // --- Records -----------------------------------------------------------------------------

    // Writes run the engine's triggers unless this is set.
    bool NoTriggers() const { return FNoTriggers; }
    void SetNoTriggers(bool v) { FNoTriggers = v; }
    // For a table that only this cursor writes and nobody reads before it is complete (a
    // restructure's new table under its temporary name): while deferred, a write leaves its
    // pages in the cache, which writes what it evicts, and the first Flush after the deferral
    // ends writes the rest. A table that is given up is deleted, never read.
    void SetDeferredFlush(bool v) { FDeferredFlush = v; }
    // Clears the buffer and fills in the fields' defaults.
    void InitRecord(uint8_t* record);
    // Appends; raises 9729 on a key violation (nothing written), 9730-9732 on a constraint.
    // The record's link becomes its record number.
    void AppendRecord(uint8_t* record);
    // Replaces the current record (the record's hash must match the stored one: 8708). With
    // `unlock`, a lock the edit took under the pessimistic protocol goes afterwards.
    void ModifyRecord(uint8_t* record, bool unlock = true);
    // The same with the current record as the caller read it, at `stamp` (ContentStamp), while
    // no other process could change it (its lock held, or the table exclusive): while the
    // table's contents have not changed since, the write takes those bytes as the stored
    // record instead of reading it again (`stored` is left as it is until the write returns).
    // Without computed or BLOB fields only; otherwise, and after any change, the record is
    // read and checked as ModifyRecord does.
    void ModifyRecord(uint8_t* record, bool unlock, const uint8_t* stored, uint64_t stamp);
    // A count that moves whenever a unit of the table's data or BLOB file may have changed
    // (TBufferedFile::UnitChanges): while it stands, every record read still holds what it did.
    uint64_t ContentStamp() const { return FilterSetStamp(); }
    // Deletes the current record; the cursor moves to the record after it.
    void DeleteRecord();
    // Reads a record by physical number; false for a deleted or absent record.
    // `direction` (kReadForward / kReadBackward) lets the cache read the records that follow;
    // without one, a read of the record after the last one read counts as a forward walk.
    bool ReadRecordByNumber(int32_t number, uint8_t* record, int direction = kReadNoDirection);

    // --- BLOB values ---------------------------------------------------------------------------

    // A BLOB field's value is opened into a buffer of the cursor: the record's field then holds
    // the buffer's handle (negative) instead of the first block's number, and the record's write
    // stores changed values in the BLOB file. Modes: 1 read, 2 read and write, 3 read together
    // with the whole record (OpenAllBlobs; never changed). Opening a field that already holds a
    // handle adds an open to the same buffer. Answers the value's size.
    // Raises 10000 for a field that is no BLOB, 9998 for a handle of no open buffer, 9494 with
    // 128 buffers open, 8963 for a broken chain, 8711 for a chain shorter than its size and
    // 8708 when the value's record was deleted since it was read.
    int32_t OpenBlob(int32_t position, uint8_t* record, int32_t mode, bool autoFree = false);
    // Releases one open; at the last the field gets the first block's number back and the
    // buffer goes (unwritten changes with it). 10030 when the field holds no open handle.
    void FreeBlob(int32_t position, uint8_t* record);
    // Copies up to `count` bytes from `offset`; answers the number copied (0 at or beyond the
    // end). 10030 as FreeBlob.
    int32_t GetBlob(int32_t position, const uint8_t* record, int32_t offset, void* dest,
                    int32_t count) const;
    // Writes at `offset`, growing the value (a gap reads as zero bytes); a value not opened for
    // writing (mode 2) stays as it is. 10030 as FreeBlob.
    void PutBlob(int32_t position, uint8_t* record, int32_t offset, const void* source,
                 int32_t count);
    // Sets the value's length; 0 makes the field NULL. 10030 as FreeBlob.
    void TruncateBlob(int32_t position, uint8_t* record, int32_t size);
    int32_t GetBlobSize(int32_t position, const uint8_t* record) const;
    // Releases every open buffer (all) or those opened by the record writes themselves.
    void FreeAllBlobs(bool all);
    // Opens every BLOB field of the record (computed ones aside) in mode 3: the values can be
    // read, never changed, and are released by FreeBlob, FreeUnchangedBlobs or FreeAllBlobs
    // (all). A field already open gets one more open. Raises as OpenBlob; on failure the opens
    // made so far are released again.
    void OpenAllBlobs(uint8_t* record);
    // Releases one open (FreeBlob) of every BLOB field of the record that is not NULL and holds
    // the handle of a buffer that is unchanged or auto-free; changed values stay open for the
    // record's write.
    void FreeUnchangedBlobs(uint8_t* record);
    int32_t OpenBlobCount() const { return static_cast<int32_t>(FOpenBlobs.size()); }
    // Blocks of the BLOB file on its free chain.
    int32_t FreeBlobBlockCount();

    // --- Text-index settings ------------------------------------------------------------------

    // The table's stop words, space and include characters, loaded once from the settings
    // pages of the index file (the engine's defaults when the table has none). 8965 for a
    // damaged settings chain.
    void GetTextIndexParams();
    const TLocaleStringList& GetTextIndexStopWords();
    const TCharSet& GetTextIndexSpaceChars();
    const TCharSet& GetTextIndexIncludeChars();
    // Replaces the settings (nullptr clears the stop words); they are written when the cursor
    // closes.
    void SetTextIndexParams(const TStringList* stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars);

    // --- Text index and text search ----------------------------------------------------------

    // A cursor that addresses its fields by their own numbers (the target cursor of a
    // restructure): GetFieldDesc and GetTableFieldDesc take field numbers, and its text-index
    // keys carry each field copy's origin field number.
    bool FieldMapped() const { return FFieldMapped; }
    void SetFieldMapped(bool v) { FFieldMapped = v; }

    // Words of a text, sorted without duplicates by the table's locale (ignoring case). Each
    // word's value is its number of occurrences (counting mode, at most 65535) or the position
    // of its first character in the text.
    struct TTextWordList {
        TLocaleStringList Words;
        std::vector<int32_t> Values;
    };
    // Splits `text` with the table's text-index settings (loaded first): a space character ends
    // a word, an include character joins it while it has fewer than 61 characters, any other
    // byte is dropped without ending it. With `wildcards` "*" joins a word and never ends it.
    // The engine's token filter may leave a word out (a failing filter keeps it). The field
    // only names the value to the filter. 8709 when the cursor is closed.
    void SplitWords(const TFieldDescriptor& field, bool wildcards, bool counting,
                    TTextWordList& words, std::string_view text);
    // True when `fieldNumber` is one of the text index's key fields (at most 128 entries, up to
    // the first empty one); false on a closed cursor.
    bool IsTextIndexField(int32_t fieldNumber) const;

    // Keys of one value of `field` in the text index; `fieldNumber` is the number the keys
    // carry. Each makes the text index the active index for the duration (the cursor's index
    // and position are kept). Values pass through the engine's text filter (a failing filter
    // leaves the text) and are split without wildcards; stop words have no keys. Writers run
    // inside a record write or an index rebuild, which hold the table's write lock.
    // AddWords inserts a key per word, linked to the record number.
    void AddWords(uint16_t fieldNumber, const TFieldDescriptor& field, int32_t recordNumber,
                  int32_t recordID, std::string_view text);
    // Deletes the keys (old RecordID) of the old value's words and inserts those (new RecordID)
    // of the new value's words; with equal RecordIDs the words both values have stay. Raises
    // 8965 when an old key is missing. True when a key was deleted or inserted.
    bool UpdateWords(uint16_t fieldNumber, const TFieldDescriptor& field, int32_t recordNumber,
                     int32_t oldRecordID, int32_t newRecordID, std::string_view oldText,
                     std::string_view newText);
    // Deletes the key of every word of the value that the index holds.
    void RemoveWords(uint16_t fieldNumber, const TFieldDescriptor& field, int32_t recordID,
                     std::string_view text);
    // True when every word's key is in the index and links to the record number.
    bool CheckWords(uint16_t fieldNumber, const TFieldDescriptor& field, int32_t recordNumber,
                    int32_t recordID, std::string_view text);

    // The text-index keys of a record buffer (its RecordID at bytes 5..8) with record number
    // `recordNumber`, over every text-indexed string field with a value and MEMO field (the
    // value of its open buffer, else the one stored in the BLOB file). Each makes the text index
    // the active index for the duration (the cursor's index and position are kept) and does
    // nothing when the text index has no fields. A writer's caller loads the settings
    // (GetTextIndexParams) before it takes the write lock, as the record writes do.
    // After an append.
    void AddTextEntries(const uint8_t* record, int32_t recordNumber);
    // Index rebuilds, over a stored record: its MEMO values are read from the BLOB file.
    void AddAllTextEntries(const uint8_t* record, int32_t recordNumber);
    // After a change (UpdateWords per field unless both values are NULL); true when a key
    // changed. 8965 when an old word's key is missing.
    bool UpdateTextEntries(const uint8_t* newRecord, const uint8_t* oldRecord,
                           int32_t recordNumber);
    // Before a delete: the keys of the record's words that the index holds.
    void RemoveTextEntries(const uint8_t* record);
    // Verification: false at the first field with a word whose key is missing or links to
    // another record.
    bool VerifyTextEntries(const uint8_t* record, int32_t recordNumber);

    // TEXTSEARCH: true when every word of `search` (split with wildcards; stop words ignored)
    // is a word of `value` (filtered and split); a word ending in "*" asks for a value word
    // that begins with its other characters ("*" alone: any word). True for a search without
    // words. 8709 when the cursor is closed.
    bool TextSearch(const TFieldDescriptor& field, std::string_view search, std::string_view value);
    // TEXTOCCURS: the occurrences in `value` of the words of `search` (as TextSearch matches
    // them), summed over the search words.
    uint32_t TextOccurs(const TFieldDescriptor& field, std::string_view search,
                        std::string_view value);
    // The expression layer's TEXTSEARCH / TEXTOCCURS on a column of this cursor: the field at
    // position `fieldNo`, else the one named `columnName`; nullopt when the cursor is closed
    // or has no such field.
    std::optional<bool> TextSearch(int16_t fieldNo, std::string_view columnName,
                                   std::string_view value, std::string_view search) override;
    std::optional<uint32_t> TextOccurs(int16_t fieldNo, std::string_view columnName,
                                       std::string_view value, std::string_view search) override;

    // --- Import and export ---

    // Delimited text (the format is in data_cursor_import.cpp and the cursor README). `fields`
    // lists the fields in file order: descriptors of this cursor's fields (found by name); an
    // import entry may be nullptr (that column is read and ignored), an export entry nullptr
    // writes an empty place. `dateFormat` and `timeFormat` read and write dates, times and
    // timestamps, `decimalSeparator` floats and BCD values. `progressWanted` only travels with
    // a remote cursor's request; a local cursor reports percent progress to its progress
    // callback, 100 at the end.
    //
    // Reads the text file into the table, one record per line; answers the records appended.
    // With `withHeaders` the first line names the fields and replaces `fields`. Raises 11309
    // (table name, no database name, the line and column within the 64 KiB chunk read) for
    // "No fields specified", "Invalid number of fields" (more values than fields), a quoted
    // value without its closing quote, a carriage return without its line feed, a value that
    // does not convert, a line longer than the chunk, a zero byte in the text, and a delimiter
    // that cannot be told from a line end or a token kind (codes 0, 1, 3, 4, 10, 13); 9985 for
    // an unknown header name; the file layer's errors (11010 for a missing file, 9217) and those
    // of the record appends. Records appended before a failure stay.
    int32_t ImportTable(const std::string& fileName, char delimiter,
                        const std::vector<const TFieldDescriptor*>& fields,
                        const std::string& dateFormat, const std::string& timeFormat,
                        char decimalSeparator, bool withHeaders, bool progressWanted = false);
    // Writes the active set, from its start, into a new text file (replacing one of that name);
    // the cursor ends after its last record. Answers the records written. Raises 11310 "No
    // fields specified for export data" for an empty list and "Error exporting data value"
    // (naming the field) for a value that does not convert, 9985 for a field the cursor lacks,
    // and the file layer's errors (9218). What was written before a failure stays.
    int32_t ExportTable(const std::string& fileName, char delimiter,
                        const std::vector<const TFieldDescriptor*>& fields,
                        const std::string& dateFormat, const std::string& timeFormat,
                        char decimalSeparator, bool withHeaders, bool progressWanted = false);

    // --- Field access ------------------------------------------------------------------------

    // False for NULL (only a flag byte of 1 means a value). Copies the field's stored bytes to
    // `value` when given, also for NULL: DataSize bytes, a BLOB field's 4-byte reference.
    bool GetFieldData(int32_t position, const uint8_t* record, void* value) const;
    // nullptr makes the field NULL (a BLOB field keeps its reference). Otherwise a string is
    // taken up to its zero, cut to the field, trailing blanks removed (not for a fixed-length
    // CHAR), cased as the field says, and stored as NULL when empty; a BLOB field takes a 4-byte
    // reference (an open buffer's negated handle has a value unless `blobEmpty`; a block
    // number leaves the flag as it is); a Boolean is stored as 0 or 1; any other type as its
    // DataSize bytes. A computed field is written only with `force`; writing a stored field
    // evaluates the computed fields again. Nothing for RecordID and RecordHash (-1, -2).
    void SetFieldData(int32_t position, uint8_t* record, const void* value, bool force = false,
                      bool blobEmpty = false);
    // SetFieldData(position, record, value) for a value (not NULL), inline for the statements'
    // stores of every row: a stored field taken as its DataSize bytes (no text, BLOB or
    // Boolean) at a position of an unmapped list is copied here, anything else goes the whole
    // way.
    void StoreFieldBytes(int32_t position, uint8_t* record, const void* value) {
        if (FActive && !FFieldMapped && position >= 1 &&
            position <= static_cast<int32_t>(FFields.size())) {
            const TFieldDescriptor& f = FFields[static_cast<size_t>(position - 1)];
            if (!f.IsComputed() && f.FieldNumber != kRecordIDFieldNumber &&
                f.FieldNumber != kRecordHashFieldNumber && f.DataType != kFieldBlob &&
                f.DataType != kFieldString && f.DataType != kFieldBoolean) {
                uint8_t* at = record + f.Offset;
                // The usual width of a number is copied as such, without a library call.
                if (f.DataSize == 4) {
                    std::memcpy(at + 1, value, 4);
                } else {
                    std::memcpy(at + 1, value, f.DataSize);
                }
                at[0] = 1;
                if (FHasComputedFields && !FComputingFields) {
                    ComputeFields(record);
                }
                return;
            }
        }
        SetFieldData(position, record, value);
    }
    bool IsFieldNull(int32_t position, const uint8_t* record) const;
    // GetFieldData and SetFieldData on a descriptor instead of a position: the value of RecordID
    // and RecordHash lies at their offset without a flag byte (never NULL, never written).
    static bool GetFieldValue(const TFieldDescriptor& field, const uint8_t* record, void* value);
    void SetFieldValue(const TFieldDescriptor& field, uint8_t* record, const void* value,
                       bool force = false, bool blobEmpty = false);
    // The same on the table's field n (GetTableFieldDesc; never forced). 9985 when there is no
    // such field.
    bool GetTableFieldData(int32_t n, const uint8_t* record, void* value) const;
    void SetTableFieldData(int32_t n, uint8_t* record, const void* value, bool blobEmpty = false);
    // The 25-byte header of a record buffer: status (0 live, 1 deleted, 3 written through a
    // cached-update copy), link (a deleted record's next free record, else its own number),
    // RecordID and RecordHash.
    static uint8_t GetRecordStatus(const uint8_t* record);
    static void SetBufferStatus(uint8_t* record, uint8_t status);
    static int32_t GetBufferLink(const uint8_t* record);
    static void SetBufferLink(uint8_t* record, int32_t link);
    static uint32_t GetBufferRecordID(const uint8_t* record);
    static void SetBufferRecordID(uint8_t* record, uint32_t id);
    static std::array<uint8_t, 16> GetBufferRecordHash(const uint8_t* record);
    static void SetBufferRecordHash(uint8_t* record, const std::array<uint8_t, 16>& hash);

    // --- Record source of expressions ----------------------------------------------------------

    // The field of that name as an expression column (its number is the cursor's position).
    bool FindFieldDesc(std::string_view name, TFieldValueDesc& desc) override;
    // The field's value in the node's buffer (a BLOB's whole value, zero-terminated, DataSize its
    // length + 1); false for NULL or a number that is no field of the cursor.
    bool GetFieldData(int16_t fieldNo, const void* record, TExpToken& node) override;

    // --- Filter optimisation -------------------------------------------------------------------

    // How far the table's indexes answer a verified filter tree: 0 every record is tested, 1 the
    // records an index gives are tested, 2 the index alone answers. Fills the nodes'
    // OptimizeLevel and, with `estimate`, their EstimatedCount (records) and EstimatedCost
    // (bytes read). Column nodes carry the cursor's field positions (FieldNo). The active index
    // and the position are the same afterwards; nothing is read from the records.
    uint8_t OptimizeExpression(TExpToken* node, bool estimate);
    // Levels of an AND (2 when both are 2, 0 when both are 0, else 1) and of an OR (2 when both
    // are 2, 0 when either is 0, else 1).
    static uint8_t AndOptimizationLevel(uint8_t a, uint8_t b);
    static uint8_t OrOptimizationLevel(uint8_t a, uint8_t b);
    // Moves the best condition of an AND chain (highest level; with `estimate` the cheapest)
    // forward, setting Parent and Depth of the chain's nodes on the way; true when the tree
    // changed. The tree's root node stays the root.
    bool ReorderAndChain(TExpToken* node, bool estimate);
    // Makes active (as SetIndexNumber) the index with the shortest key among the primary and
    // secondary indexes whose first field has the field number `fieldNumber` (the number the
    // index descriptors list) and, for a string field, whose case-insensitivity is the one
    // asked for unless `anyCase`. False, with the active index unchanged, when none fits.
    bool SelectIndexForField(int32_t fieldNumber, bool caseInsensitive, bool anyCase);
    // The low and high key (KeyLength bytes each) of the keys of the active index whose first
    // field satisfies `op` (an ec:: comparison code, ec::Between or ec::NotBetween) against the
    // key `key` built from the value (flag byte 1, or 0 with `valueIsNull`). `keyLength` is the
    // first field's key bytes; `partialLength` (> 0) compares strings on their first characters
    // only; `otherKey` is the upper bound of a BETWEEN (`key` the lower). NULL keys stay out of
    // ordering comparisons of non-string fields unless `keepNulls` (a NULL string is the empty
    // text and takes part). <> gives the range of = for the caller to complement, or with a NULL
    // value the non-NULL keys. An empty range has a low key above its high key. A strict
    // comparison of a string on a table with a locale starts (ends) at the index's first key
    // beyond the value, as the index holds it now: the collation has no next string to step to.
    void BuildKeyRange(uint8_t op, uint8_t fieldType, uint16_t keyLength, int32_t partialLength,
                       const uint8_t* key, const uint8_t* otherKey, bool valueIsNull,
                       bool keepNulls, uint8_t* low, uint8_t* high);
    // The number of keys of the active index from `low` to `high`, both included (0 when low
    // sorts above high). Uses the subtree counts; an index without key statistics is walked.
    // Raises 8965 for a damaged tree.
    int64_t CountKeysBetween(const uint8_t* low, const uint8_t* high);
    // Estimated records whose column satisfies `op` against the constant, counted on the active
    // index (whose first field is the column's): a key range for every operator, the complement
    // of the equal range for <>. `partialLength` > 0 compares the first characters only.
    int64_t EstimateComparisonCount(uint8_t op, const TExpToken* column, int32_t partialLength,
                                    const TExpToken* constant);
    // Estimated records whose field `fieldNumber` holds every word of the search text (its
    // first `length` bytes): the smallest text-index count of a word that is not a stop word (a
    // trailing "*" matches every word with that beginning), 0 when no word remains. The active
    // index is the same afterwards.
    int64_t EstimateTextSearchCount(int32_t fieldNumber, const std::string& column, int32_t length,
                                    const std::string& text);
    // The keys of the active index that sort first and last (KeyLength bytes).
    void LowestKey(uint8_t* key) const;
    void HighestKey(uint8_t* key) const;
    // The key that follows (NextKey) or precedes (PriorKey) `original` in the active index's
    // order over its first `usedLength` bytes after the flag byte: the byte at that position
    // steps by one with carry to the left within its field (string characters in the collation
    // order on a table with a locale, where the step repeats until the key sorts beyond the
    // original). A field already at its last (first) value is padded high (low) from its first
    // key byte on. `key` starts as a copy of `original`.
    void NextKey(uint8_t* key, const uint8_t* original, uint16_t usedLength,
                 uint8_t fieldType) const;
    void PriorKey(uint8_t* key, const uint8_t* original, uint16_t usedLength,
                  uint8_t fieldType) const;

    // --- Bookmarks -----------------------------------------------------------------------------

    // The current position as a key of the active index (GetKeySize bytes; record-number
    // order: the record number).
    void GetCurrentKey(uint8_t* key) const;
    int CompareKeys(const uint8_t* a, const uint8_t* b) const;
    // Positions on the bookmark's record; with nearest on the record that follows it when it
    // is gone. False when it is gone (the position is then unchanged without nearest).
    bool SetToBookmark(const uint8_t* key, bool nearest);
    // Writes GetKeySize() zero bytes (4 in record-number order).
    void ClearKey(uint8_t* key) const;
    // Positions on the current record of another open cursor of the same table: by its key in
    // the active index (record-number order: by its record number). Raises 8710 when the other
    // cursor is closed, on another table or without a current record, or when the record is
    // not in this cursor's active set; the position is then unchanged.
    void SetToCursor(const TDataCursor& other);
    // The cursor's current record (GetRecordSize() bytes; cleared at the ends).
    const uint8_t* GetCurrentRecordBuffer() {
        EnsureCurrentRecord();
        return FCurrentRecord.data();
    }
    // With `force` or on a shared table: writes the modified pages and the headers of the files
    // marked changed (`dataChanged`, `indexChanged`, `blobChanged` mark them first); an
    // exclusive table without `force` only writes those headers. `release` trims the caches.
    void FlushBuffers(bool force, bool release, bool dataChanged, bool indexChanged,
                      bool blobChanged);
    // Has the operating system write the table's open files.
    void FlushOSBuffers();
    // Drops the cached pages of the table's files (modified ones too: flush first to keep
    // them), trimming the caches with `release`, and re-reads the file headers and the index
    // descriptors as asked. The cursor then finds its position again by its key.
    void DiscardTableBuffers(bool release, bool rereadHeaders, bool rereadIndexDescs);

    // --- Locks -------------------------------------------------------------------------------

    // 10241 when the table or a record is locked already or another session holds a lock.
    void LockTable();
    void UnlockTable();
    // False outside 1..1024 or when another session holds the semaphore.
    bool LockSemaphore(int32_t n);
    bool UnlockSemaphore(int32_t n);

    // 10258 when the record is locked elsewhere (after the session's retries) or already by
    // this table's users. Both do nothing for an exclusive cursor.
    void LockRecord(int32_t number);
    // Locks taken ahead by a statement that locks every record of its walk: while `records` is
    // above 1 and the cursor walks its filtered set in record-number order inside a
    // transaction, LockRecord(n) also takes the locks of the set's records that follow n
    // without a gap, up to `records` in all, in one call (TDataTable::LockRecordRun). A run
    // another process refuses is tried at half the length at the next record, and a run taken
    // lets the next one grow back, so a record held elsewhere costs a few refused runs, not one
    // per record before it. 0 or 1 ends it and releases the locks taken ahead that were not used.
    void SetLockAhead(int32_t records);
    // 10242 when the record is not locked by this table's users.
    void UnlockRecord(int32_t number);
    bool RecordLocked(int32_t number) const;

    // --- Streams and cached-update copies ---------------------------------------------------

    // Stream kinds: 0 the active set in its order as plain records (loaded as new records);
    // 1 the same with each record's header (loaded keeping link, RecordID and RecordHash);
    // 2 every used record slot with its header, in record-number order (an update stream:
    // loading applies each record as an insert, a change or a deletion). The format is in
    // data_cursor_streams.cpp and the cursor README.
    static constexpr uint8_t kStreamPlain = 0;
    static constexpr uint8_t kStreamWithHeaders = 1;
    static constexpr uint8_t kStreamUpdates = 2;
    // Engine version written into every stream.
    static constexpr int64_t kStreamEngineVersion = 42800;
    // Status byte of a record written by a cached-update copy (a live record).
    static constexpr uint8_t kCachedCopyStatus = 3;

    // The apply-error callback of update streams: the record's number in the stream, the
    // record size, the record as it was to be applied (the routine may change it for a retry),
    // the stored record, the error, the update kind (0 insert, 1 change, 2 deletion) and
    // whether this is a retry. The routine sets `action`: 0 raise the error, 1 abort silently,
    // 2 retry the record, any other value skip it.
    using TApplyErrorCallback = void (*)(void* userData, int32_t recordNumber, int32_t recordSize,
                                         uint8_t* record, uint8_t* oldRecord,
                                         const std::exception& error, int32_t updateKind,
                                         bool retry, int32_t& action);

    // The session's progress step in percent (100 / ProgressSteps).
    uint16_t GetProgressStep() const;
    // A new stream image of the table's records (kind 0, 1 or 2; 9985 for another kind); the
    // caller owns it. Kinds 0 and 1 walk the active set from its start (the cursor ends after
    // its last record); kind 2 reads the record slots directly and leaves index, range and
    // position as they are. Progress goes to the progress callback.
    std::vector<uint8_t> SaveToStream(uint8_t kind);
    // Loads a stream image (`length` bytes at `data`) into the table. A length of 0 only
    // reports 100 per cent. Raises 11312 for a malformed stream (every length and count is
    // checked against the bytes left before it is used), 9985 for a field the table lacks or
    // another kind, and the errors of the record writes; records applied before a failure stay.
    // Kind 1 keeps the records' RecordIDs (KeepRecordIDs for the duration). Kind 2 hands each
    // record that cannot be applied to the apply-error callback; an abort raises
    // platform::EAbort.
    void LoadFromStream(const uint8_t* data, size_t length, uint8_t kind);
    // Stores the apply-error routine (nullptr: none; errors then pass on).
    void SetApplyErrorCallback(void* userData, TApplyErrorCallback routine);
    // Sets `action` to 0 and asks the routine; afterwards, also when the routine raises, the
    // BLOB buffers that `oldRecord` holds open are released.
    void DoApplyError(int32_t recordNumber, uint8_t* record, uint8_t* oldRecord,
                      const std::exception& error, int32_t updateKind, bool retry, int32_t& action);
    // A cached-update copy: written records get status 3 and keep their RecordHash and link,
    // deleted records keep their header out of the free chain (an update stream finds them).
    bool CachedCopy() const { return FCachedCopy; }
    void SetCachedCopy(bool v) { FCachedCopy = v; }
    // Appended records keep the RecordID of the record buffer (the table's last RecordID is
    // raised to it) instead of getting a new one.
    bool KeepRecordIDs() const { return FKeepRecordIDs; }
    void SetKeepRecordIDs(bool v) { FKeepRecordIDs = v; }
    // Attaches the copy of a cached-update session: a session of its own, a database opened
    // through it and a cursor on that database, open exclusively on the copy's table. The
    // cursor owns all three and releases them at close (cursor closed and freed, database
    // closed through the session, session freed); attaching again releases the old ones.
    void SetLinkedCursor(std::unique_ptr<TDataSession> session, TDataDirectory* database,
                         std::unique_ptr<TDataCursor> cursor);
    TDataCursor* LinkedCursor() const;
    // Refills the linked cursor's table with this cursor's active set (a kind-1 stream) and
    // gives it this table's last auto-increment value. Whatever fails, the linked cursor is
    // left marked as a copy and resynchronised. Nothing without a linked cursor.
    void CopyRecordsToLinked();

    // --- Callbacks -----------------------------------------------------------------------------

    // Each stores a routine (nullptr: none) with its user data; all four are cleared when the
    // cursor closes.
    void SetStepProgressCallback(void* userData, TStepProgressCallback routine);
    void SetLogCallback(void* userData, TCursorLogCallback routine);
    void SetProgressCallback(void* userData, TProgressCallback routine);
    void SetDataLostCallback(void* userData, TDataLostCallback routine);
    // Call the routine when one is set; without a data-lost routine both flags stay.
    void DoStepProgress(const std::string& step, uint16_t percent);
    void DoProgress(uint16_t percent);
    void DoDataLost(int32_t cause, const std::string& context, bool& continueOn, bool& stopAsking);

    // --- TDataCursorServices -----------------------------------------------------------------
    int32_t ReadAheadEstimate(int32_t limit, int direction) override;
    int32_t BlobReadAheadCount(int32_t limit) override;
    bool LockReadIfNeeded() override;
    void DoLog(const std::string& line) override;

private:
    // A pinned index page, released when the reference goes.
    struct TPageRef {
        TIndexFile* File = nullptr;
        TPage* Page = nullptr;
        TPageRef() = default;
        TPageRef(TIndexFile* f, TPage* p) : File(f), Page(p) {}
        TPageRef(TPageRef&& o) noexcept : File(o.File), Page(o.Page) { o.Page = nullptr; }
        TPageRef& operator=(TPageRef&& o) noexcept {
            if (this != &o) {
                Release();
                File = o.File;
                Page = o.Page;
                o.Page = nullptr;
            }
            return *this;
        }
        TPageRef(const TPageRef&) = delete;
        TPageRef& operator=(const TPageRef&) = delete;
        ~TPageRef() { Release(); }
        void Release() {
            if (Page != nullptr) {
                File->ReleaseBuffer(Page);
            }
            Page = nullptr;
        }
        TPage* operator->() const { return Page; }
        TPage& operator*() const { return *Page; }
    };
    struct TPosition {
        int32_t Page = 0;
        int32_t Pos = 0;
        int64_t Ordinal = 0;
    };
    // The key (copied into the caller's FKeyLength bytes at Key) and link of the entry a Seek
    // found on the leaf it searched, cached or where the file holds it (without caching the
    // leaf); Known false when the entry lies on another leaf or no search gave it.
    struct TFoundEntry {
        uint8_t* Key = nullptr;
        int32_t Link = 0;
        bool Known = false;
    };
    enum class TSeek { FirstNotBelow, FirstAbove, LastNotAbove, LastBelow };

    [[noreturn]] void Raise(TErrorCode code, const std::string& field = {},
                            const std::string& index = {}) const;
    [[noreturn]] void RaiseIndexCorrupt() const;
    void CheckActive() const;
    void CheckClosed() const;
    // Commits the database's open transaction before the table's files change, except for a
    // statement's own result table (a query result that reads no source table): that table comes
    // and goes inside the user's transaction without ending it.
    void CommitPendingTransaction();
    TDataFile& Data() const;
    TIndexFile& Index() const;
    std::string FileName(const std::string& ext) const;
    void ValidateFieldDescs(std::vector<TFieldDescriptor>& fields, bool assignOffsets = true,
                            bool computedAllowed = false) const;
    void ValidateIndexDescs(TCreateTableDef& definition) const;
    // Sets a copy's origin as BuildFieldList's rules say (QueryResult, SourceCursor).
    void SetBuildOrigin(TFieldDescriptor& field, const std::string& database) const;
    std::string OriginDatabase() const;
    // Gives the computed fields offsets from the table's record length on; answers the
    // cursor's record size (9477 beyond 16-bit offsets).
    int32_t PlaceComputedFields(std::vector<TFieldDescriptor>& fields) const;
    // Maps the active index's fields to the copies again, keeping the position.
    void ReloadActiveIndex();
    void CheckIndexSlot(int32_t slot) const;
    void CheckWritable() const;
    int32_t ComputeKeyLength(const TIndexDescriptor& d, const std::vector<TFieldDescriptor>& fields,
                             const std::string& indexName) const;
    void SelectIndex(uint8_t n);
    // The position of an index field's number as SelectIndex maps it: -1 RecordID, -2
    // RecordHash, 0 when no field has the number (a damaged descriptor).
    int32_t IndexFieldPosition(uint16_t number) const;
    // True when index `slot`'s key may differ between the two records: some byte its key is
    // built from differs (the fields' presence and value bytes, the RecordID, the RecordHash
    // where the key holds it). False means both records build the same key.
    bool IndexKeySourcesDiffer(int32_t slot, const uint8_t* a, const uint8_t* b) const;
    // The record bytes an index's key is built from (IndexKeySourcesDiffer compares them), kept
    // per index slot while the cursor's field list (its version) and the slot's field numbers
    // stay as they were. A field the list lacks, or more than kKeptIndexFields fields, keeps
    // nothing: the slot is looked up at each call.
    static constexpr int32_t kKeptIndexFields = 8;
    struct TKeptKeySources {
        uint64_t FieldListVersion = 0;  // 0: nothing kept
        int32_t Count = 0;              // the descriptor's field count
        std::array<uint16_t, kKeptIndexFields> Numbers{};
        int32_t RangeCount = 0;  // RecordID fields read nothing of their own
        std::array<uint16_t, kKeptIndexFields> Offsets{};
        std::array<uint32_t, kKeptIndexFields> Lengths{};
    };
    // Makes the slot's entry from its descriptor; nullptr when the slot cannot be kept.
    const TKeptKeySources* KeepKeySources(int32_t slot, const TIndexDescriptor& d) const;
    // Every writer of FFields (the list, a field's position, number, offset or size) calls it.
    void FieldListChanged() { ++FFieldListVersion; }
    // What SelectIndex sets from an index's descriptor, kept across work in other indexes:
    // putting it back is SelectIndex of the same index without the descriptor's walk (the
    // current key is cleared all the same).
    struct TIndexSelection {
        uint8_t Number = 0;
        uint16_t KeyLength = 0;
        int32_t FieldCount = 0;
        std::array<int32_t, kMaxIndexFields> FieldPositions{};
        std::array<uint8_t, kMaxIndexFields> FieldDescending{};
        bool Unique = true;
        bool CaseInsensitive = false;
        bool PlainKeys = true;
    };
    TIndexSelection SavedIndexSelection() const;
    void RestoreIndexSelection(const TIndexSelection& selection);
    // Takes the table's read lock (noting changes made by others) until EndRead.
    void SyncBeforeRead();
    void EndRead();
    // True when the table's own lock keeps other sessions out (exclusive open, transaction,
    // table lock): reads and writes then take no read, write or record locks.
    bool NoSharedLocks() const;
    void Flush();
    // Closes the cursor at the end of a scope; a failure to close is dropped, so that the
    // failure that ended the scope is the one the caller gets.
    struct TCloseOnExit {
        explicit TCloseOnExit(TDataCursor& c) : Cursor(c) {}
        ~TCloseOnExit() {
            try {
                Cursor.CloseCursor();
            } catch (...) {
                // Destructors never throw.
            }
        }
        TCloseOnExit(const TCloseOnExit&) = delete;
        TCloseOnExit& operator=(const TCloseOnExit&) = delete;
        TDataCursor& Cursor;
    };
    // A read section: SyncBeforeRead on entry, EndRead on exit.
    struct TReadSection {
        explicit TReadSection(TDataCursor& c) : Cursor(c) { Cursor.SyncBeforeRead(); }
        ~TReadSection() { Cursor.EndRead(); }
        TDataCursor& Cursor;
    };
    struct TRecordLockSection;
    // A write section: the table's write lock (nothing inside a transaction's or an exclusive
    // table's own lock) for the duration of one record operation.
    struct TWriteSection {
        explicit TWriteSection(TDataCursor& c);
        ~TWriteSection();
        TDataCursor& Cursor;
        bool Taken = false;
    };
    // The record images and keys of one record write, kept for the cursor's next write so that
    // a write allocates none of them; a write begun inside another (from a trigger) uses blocks
    // of its own.
    struct TWriteScratch {
        std::vector<uint8_t> Old;
        std::vector<uint8_t> Image;
        std::vector<uint8_t> OldKey;
        std::vector<uint8_t> NewKey;
        std::vector<uint8_t> Before;
        std::vector<uint8_t> Hash;
        // The active index's selection while the write selects others.
        TIndexSelection Selection;
        bool Busy = false;
    };
    TWriteScratch FWriteScratch;

    // Verification, repair and upgrade.
    bool FRepairing = false;
    // RecordIDs met by a RepairTable run, sorted.
    std::vector<uint32_t> FRecordIDs;
    // Checks (repairs) the three file headers, logging each finding; `blobOk` is true without
    // BLOB fields. Repair empties the free list of the data file.
    void CheckHeaders(bool verifyOnly, bool& dataOk, bool& indexOk, bool& blobOk);
    // Binary search of FRecordIDs: true when found; `position` is where the ID is or belongs.
    bool FindRecordID(uint32_t id, size_t& position) const;
    // Walks the BLOB chain from `firstBlock` of the record's field with identifier `blobID`,
    // logging and (unless verifyOnly) cutting or mending what is wrong; repair may set
    // `firstBlock` to 0. With `adoptIDs` a first block of another identifier takes the
    // record's. False when anything was wrong.
    bool CheckBlobChain(bool verifyOnly, int32_t& firstBlock, uint32_t blobID,
                        int32_t recordNumber, uint32_t recordID, bool adoptIDs);
    // Empties the index file (descriptors kept) so that every key can be inserted again.
    void RebuildIndexes();
    // Writes `record` into slot `number` as a deleted record at the head of the free list.
    void FreeRecord(int32_t number, uint8_t* record);

    // Pages.
    TPageRef ReadPage(int32_t number);
    TPageRef NewPage();
    // A remembered page of the active index, when it is still cached with this index's key
    // length; false otherwise (never loads it, never raises).
    bool TryReadPage(int32_t number, TPageRef& out);
    void FreePage(TPage& page);
    int32_t RootPage() const;
    void SetRootPage(int32_t page);
    int CompareEntry(TPage& page, int32_t n, const uint8_t* key, uint16_t length) const;
    // Node page: the last entry whose key is not above (or, strict, below) the key; 1 when none.
    int32_t ChooseChild(TPage& page, const uint8_t* key, uint16_t length, bool strict) const;
    // The same search over `count` entries that lie `stride` bytes apart from `entries`, each
    // starting with its key (a page's expanded entries, or an uncompressed leaf as the file
    // holds it). Plain keys of up to eight bytes are loaded as one word from an entry's start:
    // the caller makes sure eight bytes can be read there.
    int32_t ChooseEntry(const uint8_t* entries, size_t stride, int32_t count, const uint8_t* key,
                        uint16_t length, bool strict) const;

    // B-tree maintenance helpers.
    void InsertIntoPage(int32_t pageNumber, const uint8_t* key, int32_t count, int32_t link);
    // Moves the upper entries of an overfull page to the new page linked after it: half of
    // them, or, at the right edge (the last entry of its level's last page just inserted),
    // only that entry, so keys inserted in rising order leave full pages behind.
    void SplitPage(TPage& oldPage, TPage& newPage, bool rightEdge);
    void PropagateFirstKey(const uint8_t* key);
    void RemoveFromPage(int32_t pageNumber);
    void CollapseRoot(TPage& root);
    // Copies entry n of `from` after entry `after` of `to`; answers the new entry's number.
    int32_t MoveEntry(TPage& from, int32_t n, TPage& to, int32_t after);

    // Positioning.
    // Without countPosition the ordinal is left unknown (far below 0) and found on demand.
    // With `found` (FirstNotBelow only), a leaf that is not cached, once the index cache is
    // full, is searched in the file's bytes and not cached (a random lookup over an index
    // larger than the cache would only churn it); `found` then holds the entry, as it does
    // when the entry lies on the cached leaf searched.
    bool Seek(const uint8_t* key, uint16_t length, TSeek how, TPosition& out,
              bool countPosition = true, TFoundEntry* found = nullptr);
    // Seek's search of leaf `number` in the file's bytes: true, with `out` and `found` set,
    // when the image is an uncompressed leaf that holds an entry not below the key; false
    // (nothing set) for anything else, which the cached path handles and refuses as before.
    bool SeekInLeafImage(int32_t number, const uint8_t* key, uint16_t length, bool strict,
                         int64_t before, TPosition& out, TFoundEntry& found);
    bool SeekEdge(bool first, TPosition& out);
    // Index with key statistics only.
    bool SeekOrdinal(int64_t ordinal, TPosition& out);
    bool StepForward(TPosition& pos);
    bool StepBackward(TPosition& pos);
    bool InActiveSet(const TPosition& pos);
    // The position, its key and record number; from `found` when it is known, else from the
    // position's page.
    void TakePosition(const TPosition& pos, const TFoundEntry* found = nullptr);
    bool CurrentPosition(TPosition& pos);
    // The entry where the cursor stood still holds the current key and leads to record n: the
    // key is then record n's as the active index holds it (the tree did not change there).
    bool StandsOnEntryOf(int32_t n);
    bool StepWithinPage(bool forward);
    bool PessimisticLocks() const;
    bool GoToFirst();
    bool GoToLast();
    void SetEmpty();
    void ReadCurrentRecord(int direction = kReadNoDirection);
    // Reads the current record when a delete moved the position without reading it.
    void EnsureCurrentRecord();
    void ComputeRangePositions();
    int32_t PhysicalRecordCount() const;
    bool RecordNumberNext(int32_t& n, bool forward);
    // RecordNumberNext in the filtered set as it stands, for a caller that just made it current.
    bool FilteredSetNext(int32_t& n, bool forward) const;
    bool SearchKey(const uint8_t* key, uint16_t length, bool nearest);
    bool KeyMatchesCurrent(const uint8_t* key, uint16_t length) const;
    bool LocateByIndex(uint8_t index, int32_t fieldCount, const uint16_t* fieldNumbers,
                       const uint8_t* values, int16_t partialLength, bool nearest);
    bool LocateByFilter(int32_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values,
                        bool caseInsensitive, int16_t partialLength);
    // BeyondWalk of the key at a position.
    bool BeyondWalk(const TPosition& pos, bool forward);
    // Filters.
    friend class TCursorFilterLink;
    // 10050 unless the filter is the cursor's; its place in the list.
    size_t FilterIndexOf(const TFilter* filter) const;
    // Parses, verifies and folds a filter text into a new tree.
    TExpToken* PrepareFilterText(const std::string& text, bool caseInsensitive,
                                 bool noPartialCompare);
    // Rebuilds one filter; `rangeReady`: FilterBitmap2 already holds the range's records.
    void RebuildOneFilter(TFilter& filter, bool rangeReady);
    // After a change of the filters: range positions, count, filter keys and position.
    void RefreshFilteredSet(TFilter* rebuilt, bool rebuildAll);
    // Rebuilds the filtered set when the table, range or order changed since it was made;
    // true when it did (a second call may then build it again, invariant 2).
    bool EnsureFilterBitmap();
    // The filtered set answers exactly for every record while nothing changed the table's
    // records since it was made (or since the cursor's own last write kept it in step): a
    // record it holds then passes without a re-test. MarkFilterSetCurrent notes the moment
    // (the files' change counts, and whether every active filter is an expression answered
    // whole by the indexes, whose answer depends on the record alone);
    // FilterSetCurrent tells whether that still holds.
    void MarkFilterSetCurrent();
    bool FilterSetCurrent() const;
    uint64_t FilterSetStamp() const;
    // The record passes as far as FilterBitmap knows (always when not Filtered).
    bool Accepts(int32_t recordNumber) const;
    bool InRange(const uint8_t* record) const;
    // One step to the next (prior) record of the active set; false, unmoved, at its end.
    bool StepActive(bool forward);
    // Reads the current record and, while Filtered, steps on past records that no longer pass.
    bool SkipRejected(bool forward);
    // GetNextRecord (forward) and GetPriorRecord: from the cache without the read lock when the
    // table allows it (TDataTable::BeginCachedRead), else, or again when the files changed under
    // that read, in a read section.
    TErrorCode StepRecord(bool forward, uint8_t* record);
    TErrorCode StepRecordIn(bool forward, uint8_t* record);
    // Re-finds the current record after a change of the filters.
    void ResyncPosition();
    bool UsesFilterKeys() const;
    bool StepFilterKey(bool forward);
    bool EdgeFilterKey(bool first);
    bool TakeFilterKey(size_t entry, bool fromNeighbour = false);
    // Upkeep of the filters after this cursor's own writes. `answersKept`: the set held the
    // old record's exact answer and the filters read the same bytes in both records, so every
    // filter's bit stays; `keyKept`: the active index's key is the same as well, so the range,
    // walk bounds and filter keys stay too.
    void RecomputeRangeAfterWrite(int32_t recordNumber, const uint8_t* newRecord,
                                  const uint8_t* oldRecord, bool answersKept = false,
                                  bool keyKept = false);
    // Adds the record bytes of each column the tree reads to FFilterReadSpans; false when the
    // tree may read more than stored bytes of the record (a computed or BLOB field).
    bool AddFilterReadSpans(const TExpToken* tree);
    // Whether the active filters read the same bytes in both records (known only while the set
    // is current, see MarkFilterSetCurrent).
    bool FiltersReadSame(const uint8_t* a, const uint8_t* b) const;
    void RecomputeRangeAfterDelete(int32_t recordNumber, const uint8_t* record);

    // Import and export.
    // The position of the field a list entry describes (0 for nullptr); 9985 when the cursor has
    // no field of that name.
    int32_t ListFieldPosition(const TFieldDescriptor* field) const;
    // Converts an import value into the field's stored form and stores it in the record; false
    // when the text does not convert.
    bool ImportFieldValue(int32_t position, uint8_t* record, const std::string& value,
                          const std::string& dateFormat, const std::string& timeFormat,
                          char decimalSeparator);
    // The export text of a field's value (a string's in double quotes); raises 11310 for a value
    // that does not convert.
    std::string ExportFieldText(int32_t position, const uint8_t* record,
                                const std::string& dateFormat, const std::string& timeFormat,
                                char decimalSeparator) const;

    // Records.
    void AppendRecordOnce(uint8_t* record);
    // The checks before a modify or delete of the current record (8709, 11013), and the
    // text-index settings loaded before the write lock is taken.
    void PrepareCurrentRecordWrite();
    void ModifyRecordOnce(uint8_t* record, const uint8_t* stored = nullptr, uint64_t stamp = 0);
    // ModifyRecordOnce's rare steps, apart from the usual write's code: a nested write's own
    // scratch; the keys of the indexes from slot `first` on (whose fields changed) checked and
    // replaced; the BLOB, text-index, kept-RecordID and cached-copy work before the record's
    // write; the cursor's place found again after a write that moved its entry.
    [[gnu::cold]] static TWriteScratch& NestedWriteScratch(std::unique_ptr<TWriteScratch>& nested);
    [[gnu::cold]] void ReplaceChangedKeys(TWriteScratch& scratch, int32_t first,
                                          const uint8_t* oldImage, const uint8_t* image, int32_t n,
                                          bool& activeKeyKept);
    [[gnu::cold]] void PrepareRareModify(uint8_t* image, const uint8_t* oldImage, int32_t n,
                                         bool blobs);
    [[gnu::cold]] void FindPlaceAfterModify(const uint8_t* image, bool activeKeyKept);
    // FindFieldValue through a record made for the value, for any other index.
    [[gnu::cold]] bool FindFieldValueInRecord(int32_t position, const uint8_t* value,
                                              uint8_t* record);
    void DeleteRecordOnce();
    // Runs a write, handing a failure to the engine's record-error routine (retry, abort).
    template <class F>
    void RunWrite(int errorKind, uint8_t* record, F&& write);
    // Calls the engine's trigger hook, when one is installed and the cursor's triggers are on.
    void Trigger(int kind, const uint8_t* oldRecord, uint8_t* newRecord, int32_t number);
    void CallTriggerHook(int kind, const uint8_t* oldRecord, uint8_t* newRecord, int32_t number);
    void CheckRecordConstraints(const uint8_t* record) const;
    void AssignAutoInc(uint8_t* record, bool update);
    std::array<uint8_t, 16> ComputeRecordHash(const uint8_t* record) const;
    // The same, with the BLOB table's copy of the hashed fields made in `scratch`.
    std::array<uint8_t, 16> ComputeRecordHash(const uint8_t* record,
                                              std::vector<uint8_t>& scratch) const;
    void CheckUniqueKeys(const uint8_t* record, const uint8_t* oldRecord);
    void InsertAllKeys(const uint8_t* record, int32_t number);
    void DeleteAllKeys(const uint8_t* record);
    int32_t AllocateRecord();
    void WriteRecord(int32_t number, const uint8_t* record);

    // BLOB values of record writes.
    TBlobBuffer* BlobOfField(const TFieldDescriptor& f, const uint8_t* record) const;
    TBlobBuffer* OpenBlobBuffer(const TFieldDescriptor& f, uint8_t* record, int32_t mode,
                                bool autoFree);
    const TFieldDescriptor& BlobField(int32_t position) const;
    void ReleaseBlob(TBlobBuffer* blob);
    // Reads the value of a stored reference into a buffer (empty for 0).
    void ReadStoredBlob(TBlobBuffer& blob, int32_t link);
    // Values of references that are not the stored record's own (copied from another record)
    // become new values of this record.
    void AdoptForeignBlobs(uint8_t* record, const uint8_t* oldRecord);
    // After a write the caller's record keeps the handles of the values it still has open.
    void KeepOpenHandles(uint8_t* record, const std::vector<uint8_t>& before) const;
    // Writes every changed value open in the record and puts the first blocks into it; frees
    // the chains of `oldRecord` it no longer references. True when the BLOB file changed.
    bool WriteRecordBlobs(uint8_t* record, const uint8_t* oldRecord);
    // The value of a BLOB field: the open buffer's, else the stored one.
    std::string BlobText(const TFieldDescriptor& f, const uint8_t* record);
    void FreeBlobChain(int32_t first);
    void FreeBlobTail(int32_t first);
    // Text index: the words of the record's text-indexed fields.
    bool HasTextIndex() const;
    // Writes modified text-index settings into the settings pages of the index file.
    void WriteTextIndexParams();
    // The text index's field numbers (up to the first empty entry).
    std::vector<uint16_t> TextIndexFieldNumbers() const;
    // The number a field's text-index keys carry (the origin number on a FieldMapped cursor).
    uint16_t TextKeyFieldNumber(const TFieldDescriptor& f) const;
    // A field's value in a record buffer as indexed text; nullopt for NULL and for a field
    // that is neither a string nor a BLOB.
    std::optional<std::string> TextOfField(const TFieldDescriptor& f, const uint8_t* record);
    // The value through the engine's text filter, split without wildcards.
    void SplitValueWords(const TFieldDescriptor& f, bool counting, TTextWordList& words,
                         std::string_view text);
    // The upper-cased key words of the value's words that are not stop words, bytewise sorted.
    std::vector<std::string> IndexedWords(const TFieldDescriptor& f, std::string_view text);
    void BuildTextKey(uint16_t fieldNumber, const std::string& word, int32_t recordID,
                      uint8_t* key) const;
    // Makes the text index (slot 31) the active index without moving the position or touching
    // the range; the caller selects its own index again.
    void SelectTextIndex();
    // Makes the text index the active index; the destructor restores the cursor's index, key
    // and position.
    struct TTextIndexScope {
        explicit TTextIndexScope(TDataCursor& c);
        ~TTextIndexScope();
        TDataCursor& Cursor;
        uint8_t Index;
        std::vector<uint8_t> Key;
        TPosition Pos;
    };

    TDataDirectory* FDirectory;
    std::string FTableName;
    std::string FDisplayName;
    std::string FDatabaseName;
    TDataTable* FTable = nullptr;
    int32_t FReadDepth = 0;
    int32_t FDataChangeCount = 0;
    int32_t FIndexChangeCount = 0;
    int32_t FBlobChangeCount = 0;
    bool FActive = false;
    bool FExclusive = false;
    int32_t FLockAhead = 0;
    int32_t FLockAheadRun = 0;  // the next run's length, at most FLockAhead
    bool FReadOnly = false;
    uint32_t FSessionLastAutoInc = 0;
    std::vector<TFieldDescriptor> FFields;
    // Bumped at every change of FFields (FieldListChanged); what is kept from the list names it.
    uint64_t FFieldListVersion = 1;
    // By index slot; sized at the first use (most cursors never update a record).
    mutable std::vector<TKeptKeySources> FKeptKeySources;
    // True with `header` filled when the closed table's data file has an older format.
    bool ReadOldDataHeader(uint8_t* header, std::string& password);
    // A data header value of the table; a closed table is opened read-only for it.
    template <typename T>
    T TableHeaderValue(T (TDataFile::*getter)() const) const;
    bool FHasAutoInc = false;
    bool FHasDefaults = false;
    bool FHasConstraints = false;
    bool FNoTriggers = false;
    // The process's engine, found once: the trigger tests at each write read its hook through it.
    TDataEngine* FEngine = nullptr;
    bool FDeferredFlush = false;
    bool FQueryResult = false;
    bool FSourceCursor = false;
    bool FHasComputedFields = false;
    bool FComputingFields = false;
    // The cursor's record size: the table's record length, plus the computed fields.
    int32_t FRecordSize = 0;
    // Expression trees of computed fields by field position - 1 (not owned; see SetFieldDescs).
    std::vector<TExpToken*> FComputedTrees;

    // Active index.
    uint8_t FIndexNumber = 0;
    uint16_t FKeyLength = 0;
    int32_t FIndexFieldCount = 0;
    std::array<int32_t, kMaxIndexFields> FIndexFieldPositions{};
    std::array<uint8_t, kMaxIndexFields> FIndexFieldDescending{};
    bool FIndexUnique = true;
    bool FIndexCaseInsensitive = false;
    // Every field ascending and compared by bytes: whole keys compare as one memcmp.
    bool FPlainKeys = true;
    // The depth at which Seek last met a leaf: only a page there is tried in the file's bytes
    // (SeekInLeafImage), so that the node pages above it are looked up in the cache once.
    int32_t FSeekLeafDepth = 0;
    uint32_t FLocaleID = 0;

    // Position.
    std::vector<uint8_t> FCurrentKey;
    // The current key before a step read from the cache (put back when that read starts again).
    std::vector<uint8_t> FStepSavedKey;
    TPosition FCurrent;
    int32_t FRecordNumber = 0;
    // The record ReadRecordByNumber read last (walks in physical order read ahead).
    int32_t FLastReadNumber = 0;
    bool FBof = true;
    bool FEof = false;
    std::vector<uint8_t> FCurrentRecord;
    // The position moved (a delete steps to the following record) and FCurrentRecord was not
    // read for it: most deletes are followed by a search, which would read another record
    // anyway. Every reader of FCurrentRecord that does not read it itself first calls
    // EnsureCurrentRecord; everything that sets it clears this.
    bool FCurrentRecordUnread = false;
    // GetCurRecord's read under the record's lock, traded with FCurrentRecord when it is taken
    // as the current record (so both keep their storage from call to call).
    std::vector<uint8_t> FCheckedRecord;

    // Range.
    bool FRangeActive = false;
    std::vector<uint8_t> FRangeStartKey;
    std::vector<uint8_t> FRangeEndKey;
    int64_t FRangeFirstPos = 0;
    int64_t FRangeLastPos = 0;
    bool FRangePositionsValid = false;
    // Filters, in list order (after-others filters last).
    std::vector<std::unique_ptr<TFilter>> FFilters;
    std::unique_ptr<TCursorFilterLink> FFilterLink;
    bool FFiltered = false;
    // The filtered set: one bit per record slot (in record-number order without filters every
    // slot, deleted records being dropped when met); FilterBitmap2 holds the range's records.
    TRecordsBitmap FFilterBitmap;
    TRecordsBitmap FFilterBitmap2;
    bool FFilterBitmapValid = false;
    // See MarkFilterSetCurrent: FFilterSetExact while the set came from such filters alone,
    // made when the files' change counts were FFilterSetStamp.
    bool FFilterSetExact = false;
    uint64_t FFilterSetStamp = 0;
    // The record bytes (offset, length) the active filters read, made with FFilterSetExact;
    // FFilterReadSpansKnown is false when one of them may read anything else.
    std::vector<std::pair<uint32_t, uint32_t>> FFilterReadSpans;
    bool FFilterReadSpansKnown = false;
    int64_t FFilteredCount = 0;
    double FFilterTime = 0;
    // Sorted keys of the filtered set in the index FilterIndex (empty: not in use), one after
    // the other, FFilterKeyStride bytes each: one block for the whole list, so a list of many
    // keys costs no allocation per key.
    std::vector<uint8_t> FFilterKeys;
    size_t FFilterKeyStride = 0;
    const uint8_t* FilterKey(size_t entry) const {
        return FFilterKeys.data() + entry * FFilterKeyStride;
    }
    int32_t FFilterIndex = -1;
    // The entry the last step took: a hint, trusted only while it holds the current key.
    int32_t FFilterKeyAt = -1;
    // Above 0 while filters are evaluated: the set is not rebuilt from within its own rebuild.
    int32_t FFilterBuildDepth = 0;
    // Walk bounds (see BeginWalkMarks): the marked records and the key span of the marks made
    // in index FWalkIndex (-1: none); FWalkBounded when the set lies inside them.
    TRecordsBitmap FWalkMarks;
    std::vector<uint8_t> FWalkLow;
    std::vector<uint8_t> FWalkHigh;
    int32_t FWalkIndex = -1;
    int32_t FWalkRanges = 0;
    int32_t FWalkMarked = 0;
    bool FWalkMarking = false;
    bool FWalkBounded = false;

    // Callbacks.
    TStepProgressCallback FStepProgressCallback = nullptr;
    void* FStepProgressUserData = nullptr;
    TCursorLogCallback FLogCallback = nullptr;
    void* FLogUserData = nullptr;
    TProgressCallback FProgressCallback = nullptr;
    void* FProgressUserData = nullptr;
    TDataLostCallback FDataLostCallback = nullptr;
    void* FDataLostUserData = nullptr;

    // Streams and cached-update copies.
    TApplyErrorCallback FApplyErrorCallback = nullptr;
    void* FApplyErrorUserData = nullptr;
    bool FCachedCopy = false;
    bool FKeepRecordIDs = false;
    // Set while a kind-1 stream loads: appends keep the record's link and RecordHash.
    bool FKeepRecordHeader = false;
    // The linked copy of a cached-update session; the destructor releases it in order.
    struct TLinkedCopy {
        std::unique_ptr<TDataSession> Session;
        TDataDirectory* Database = nullptr;
        std::unique_ptr<TDataCursor> Cursor;
        ~TLinkedCopy();
    };
    std::unique_ptr<TLinkedCopy> FLinked;
    [[noreturn]] void RaiseStreamError(const std::string& message,
                                       const std::string& field = {}) const;
    // Copies record slot `number` whatever its status (the caller holds a read section).
    void ReadRecordSlot(int32_t number, uint8_t* record);
    // Makes live record `number` the current record; 8708 when it is deleted or absent.
    void MakeRecordCurrent(int32_t number);
    // Releases every BLOB buffer the record's fields hold open.
    void ReleaseRecordBlobs(uint8_t* record) noexcept;

    // Text-index settings.
    bool FTextParamsLoaded = false;
    bool FTextParamsModified = false;
    TLocaleStringList FStopWords;
    TCharSet FSpaceChars;
    TCharSet FIncludeChars;
    bool FFieldMapped = false;

    // Open BLOB values (at most 128); auto-free ones were opened by the record writes.
    struct TOpenBlob {
        std::unique_ptr<TBlobBuffer> Buffer;
        bool AutoFree = false;
    };
    std::vector<TOpenBlob> FOpenBlobs;

    // Descent path of one insertion or deletion: level 1 = root.
    int32_t FPathDepth = 0;
    std::array<int32_t, kMaxPathDepth + 2> FPathPositions{};
    std::array<int32_t, kMaxPathDepth + 2> FPathPages{};  // page at each level

    // Filter optimisation.
    // The index SelectIndexForField would choose; -1 when none fits.
    int32_t FindIndexForField(int32_t fieldNumber, bool caseInsensitive, bool anyCase) const;
    // Makes index n (or the text index) active without moving the position: the caller puts
    // the remembered index back with RestoreIndex.
    void SelectIndexQuietly(uint8_t n);
    // The active index with the position and the set state around a temporary index switch
    // (the optimiser's index choice, a filter's index ranges).
    struct TIndexMemo {
        uint8_t Index = 0;
        std::vector<uint8_t> Key;
        TPosition Position;
        int32_t RecordNumber = 0;
        bool Bof = false;
        bool Eof = false;
        bool RangeActive = false;
        bool Filtered = false;
        bool SetValid = false;
    };
    TIndexMemo RememberIndex() const;
    void RestoreIndex(const TIndexMemo& memo);
    // The index switches of a filter's evaluation in progress, innermost last.
    std::vector<TIndexMemo> FFilterIndexMemos;
    uint8_t OptimizeNode(TExpToken* node, bool estimate);
    uint8_t OptimizeColumnCondition(TExpToken* node, bool estimate);
    // Index bytes read for `count` keys of the active index.
    int64_t IndexCost(int64_t count) const;
    bool ReorderChain(TExpToken* node, bool estimate);
    // One step of NextKey / PriorKey; false when the field ran out (the key is then padded).
    bool StepKey(uint8_t* key, const uint8_t* original, uint16_t usedLength, uint8_t fieldType,
                 bool forward) const;
    void EdgeKey(uint8_t* key, bool highest) const;
    // The first key of the active index above (forward) or the last below `original` padded
    // from `padFrom`, copied into `key`; false when there is none.
    bool NeighbourInIndex(uint8_t* key, const uint8_t* original, uint16_t padFrom, bool forward);
    // Key of the constant for the active index's first field (flag 1); false for NULL.
    bool ConstantKey(const TFieldDescriptor& field, const TExpToken* constant, uint8_t* key) const;

    // Index definition.
    // 10253 unless the cursor is open exclusively.
    void CheckExclusive() const;
    // The table's own field descriptors (the copies may hold computed fields).
    std::vector<TFieldDescriptor> TableFieldDescs() const;
    // Completes an index descriptor over `fields`: field count, key length (with the RecordID
    // suffix of a non-unique index) and a valid compression. 10026 (`display`) for an empty key
    // or one above 4,106 bytes or `pageLimit`, 10023 / 12292 as ComputeKeyLength.
    void CompleteIndexDesc(TIndexDescriptor& d, const std::vector<TFieldDescriptor>& fields,
                           int32_t pageLimit, const std::string& display) const;
    // Both adds: the checks, the index file copy, the descriptor (as primary or appended),
    // the build, and the end of the copy.
    void AddIndex(TIndexDescriptor descriptor, bool primary, bool discardDuplicates);
    // Inserts the key of every live record into index `target`; records that cannot enter go
    // to `lost`. False when the data-lost routine stopped the build.
    bool BuildIndexKeys(uint8_t target, bool discardDuplicates, std::vector<int32_t>& lost);
    // Takes a record a build kept out of the table: its keys in every index but `target`, its
    // text-index words and BLOB blocks, and its slot (onto the free chain). The slots set in
    // `alsoSkipped` (bit n: index n) lack its key as well.
    void RemoveLostRecord(int32_t number, uint8_t target, uint32_t alsoSkipped = 0);
    // The slot 0..GetIndexCount() whose name equals `name` (both trimmed, without regard to
    // case); -1 when none.
    int32_t FindIndexSlot(const std::string& name) const;
    // Progress in percent: a value goes out when it is at least the step above the last one,
    // and 100 at the end unless it went out already.
    class TProgress {
    public:
        explicit TProgress(TDataCursor& cursor);
        void Report(uint64_t done, uint64_t total);
        void Finish();

    private:
        TDataCursor& FCursor;
        uint16_t FStep;
        uint32_t FLast = 0;
    };

    // Copying and restructuring.
    // A rewrite of the whole table (optimize, restructure) needs it closed (10031), marked
    // exclusive (10253) and writable (11013).
    void CheckClosedForRewrite() const;
    // Copies the value of the source's field `from` in `sourceRecord` into this cursor's field
    // `to` of `record`: NULL stays NULL, a BLOB's whole value goes into a buffer opened for
    // writing, any other value is converted to this field's type, size and scale. False (the
    // field keeps what it had) when the value does not convert or a BLOB meets another type.
    bool TransferFieldValue(TDataCursor& source, int32_t from, const uint8_t* sourceRecord,
                            int32_t to, uint8_t* record);
    // Appends the active set of this cursor to `target` (open, record-number order, keeping
    // RecordIDs): target field i takes source field `sources[i]`. Answers the records copied.
    int32_t TransferRecords(TDataCursor& target, const std::vector<int32_t>& sources);
    // Gives the definition's fields their positions as numbers and maps the field numbers of
    // its indexes (0..SecondaryCount and the text index) along.
    static void NumberFieldsByPosition(TCreateTableDef& definition);
    // The table's options and text-index settings as a definition for CreateTable.
    TCreateTableDef TableOptionsDef();
    // The three ways of AlterTable; the flags are the data-lost routine's for the whole call.
    struct TAlterLoss {
        TDataCursor& Cursor;
        bool Continue = true;
        bool StopAsking = false;
        void Report(int32_t cause, const std::string& context);
    };
    void AlterByCopy(TCreateTableDef& definition, uint32_t lastAutoInc, bool noBackup,
                     TDataDirectory* temp, TAlterLoss& loss);
    bool AlterIndexes(const TCreateTableDef& definition, bool textChanged, bool noBackup,
                      TDataDirectory* temp, TAlterLoss& loss);
    void AlterHeader(const TCreateTableDef& definition, uint32_t lastAutoInc);
};

}  // namespace tarn
