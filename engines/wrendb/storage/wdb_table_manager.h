#pragma once
// `TWDBTableManager`: the owner of one open table's files for one session. It creates the
// table-file managers of the table (rows, indexes, BLOBs, published updates), opens and closes
// them, runs their transactions as one unit, answers whether another process changed the files
// (FilesChanged), reads and writes BLOB chains and published-update entries with compression,
// raises the table's metadata and repair-required errors, and takes the row locks between
// processes.
//
// This is the least table manager the storage layer needs: the SQL layer's manager (triggers,
// constraints, indexes, cursors) derives from it. What it reads of the table, the database and
// the session comes through `TWDBStorageTable` and `TWDBStorageDatabase`, filled by whoever
// opens the table (the database manager, or a test), and through the foundation's engine and
// session managers; computed columns are evaluated through the evaluator hook `OnEvaluate`.
//
// Ownership: the manager owns its file managers and its work stream; the engine, session and
// file manager are not owned and must outlive it. One session thread at a time.
//
// Errors: 100 (metadata, repair required), 601 (corrupt files), 407 (full), 1300/1301
// (backup, restore), 1200/1201 (compression), 600 (file manager).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_compression_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBBlobManager;
class TWDBColumns;
class TWDBExprToken;
class TWDBHandleObject;
class TWDBRowValues;
class TWDBValue;
class TWDBEngineManager;
class TWDBEngineManagerSettings;
class TWDBFileManager;
class TWDBIndexKeyValues;
class TWDBIndexManager;
class TWDBIndexNavigator;
class TWDBPublishedUpdatesManager;
class TWDBRowsetManager;
class TWDBRowsetNavigator;
class TWDBSessionManager;
class TWDBTableFileManager;
class TWDBTableJournal;

// What the storage layer reads of a column of the table.
struct TWDBStorageColumn {
    // Where the column's slot starts in a row (its flag byte).
    int32_t RowOffset = 0;
    bool Identity = false;
    int32_t IdentitySeed = 0;
    int32_t IdentityIncrement = 1;
    // Position of the column in the table a rebuilt table was copied from (-1 = new column),
    // and whether its identity counter starts over.
    int32_t SourcePosition = -1;
    bool RestartIdentity = false;
};

// What the storage layer reads of the table's definition.
struct TWDBStorageTable {
    std::u16string ObjectType = u"table";
    std::u16string Name;
    // The name the files are called after.
    std::u16string OriginalName;
    uint32_t StructureChecksum = 0;
    bool Encrypted = false;
    bool Transient = false;
    bool Temporary = false;
    bool IsWorkingCopy = false;
    bool CopiedFromTemporary = false;
    bool ReadOnly = false;
    bool System = false;
    // Marked while CREATE TABLE makes its files (a missing file is then not logged).
    bool Creating = false;
    // The table belongs to the database's information schema.
    bool Information = false;
    int32_t RowSize = 17;
    int32_t MaxRowBufferSize = 32768;
    int32_t BlobBlockSize = 512;
    int32_t MaxBlobBufferSize = 32768;
    int32_t PublishBlockSize = 512;
    int32_t MaxPublishBufferSize = 32768;
    bool HasBlobColumns = false;
    bool Published = false;
    std::vector<TWDBStorageColumn> Columns;
};

// What the storage layer reads of the table's database.
struct TWDBStorageDatabase {
    std::u16string ObjectType = u"database";
    std::u16string Name;
    // The folder of the database's files; a relative path is taken relative to the engine's
    // ConfigPath.
    std::u16string Path;
};

// The storage description of a catalog table.
TWDBStorageTable DescribeTable(const TWDBBaseTable& table);

class TWDBTableManager {
public:
    // The session is not owned and may be null (then no log, status or progress is shown and
    // the character set is the engine's).
    TWDBTableManager(TWDBEngineManager& engine, TWDBSessionManager* session,
                     TWDBFileManager& fileManager, TWDBStorageDatabase database,
                     TWDBStorageTable table);
    // Over a table of the catalog: the description is taken from it (DescribeTable) and its
    // columns lay out the rows. The table is not owned.
    TWDBTableManager(TWDBEngineManager& engine, TWDBSessionManager* session,
                     TWDBFileManager& fileManager, TWDBStorageDatabase database,
                     TWDBBaseTable& table);
    virtual ~TWDBTableManager();
    TWDBTableManager(const TWDBTableManager&) = delete;
    TWDBTableManager& operator=(const TWDBTableManager&) = delete;

    // ---- Files ----
    // Creates the file managers (rows always; BLOBs with BLOB columns; published updates when
    // published) and opens them (creating missing files). Nothing when open.
    virtual void Open();
    // Closes and frees the file managers. Never raises for a file that is already gone. The row
    // file's manager is kept with its cache when it could keep it (CloseKeepingCache), for the
    // next Open of the same table description, which re-checks it against the file.
    virtual void Close();
    bool IsOpen() const noexcept { return FRowsetManager != nullptr; }
    TWDBRowsetManager* GetRowsetManager() const noexcept { return FRowsetManager.get(); }
    // The index file (tables of the catalog with indexes; else null).
    TWDBIndexManager* GetIndexManager() const noexcept { return FIndexManager.get(); }
    TWDBBlobManager* GetBlobManager() const noexcept { return FBlobManager.get(); }
    TWDBPublishedUpdatesManager* GetPublishedUpdatesManager() const noexcept {
        return FPublishedManager.get();
    }
    // The open file managers (rows, indexes, BLOBs, published updates: at most four), rows
    // first. Asked for on every row write: the list lives in the value, without an allocation.
    class TFileManagerList {
    public:
        void push_back(TWDBTableFileManager* manager) noexcept { FItems[FCount++] = manager; }
        TWDBTableFileManager* const* begin() const noexcept { return FItems.data(); }
        TWDBTableFileManager* const* end() const noexcept { return FItems.data() + FCount; }
        size_t size() const noexcept { return FCount; }

    private:
        std::array<TWDBTableFileManager*, 4> FItems{};
        size_t FCount = 0;
    };
    TFileManagerList FileManagers() const;

    // ---- Transactions ----
    // Each file manager's StartTransaction.
    virtual void StartTransaction();
    // Writes the changes of every file as one all-or-nothing flush (through the table's
    // rollback journal), then ends each file's transaction. flushToDisk forces the journal and
    // the files to disk.
    virtual void Commit(bool flushToDisk);
    // Each file manager's Rollback: the changes of the transaction are dropped (an append's
    // runs are cut off the row file again).
    virtual void Rollback();
    // Writes what the files buffered, keeping the transaction (exclusive mode: trimming each
    // cache to the peak write list afterwards).
    virtual void Flush(bool flushToDisk);
    // Synchronize of every file manager (a change check when not exclusive).
    virtual void Synchronize();
    // True when another process changed the files since the last look: unless the files are
    // held exclusively, each file manager checks its change counter (re-reading the header and
    // dropping its cache when it moved).
    virtual bool FilesChanged(bool flag);

    // ---- Rows, BLOBs and published updates ----
    // Fills stream with the BLOB chain at firstBlock (owned by rowVersion); with compressed,
    // the stored bytes are restored with the compression manager. Only for BLOB tables.
    virtual void ReadBlob(int32_t rowVersion, int32_t firstBlock, bool compressed,
                          TWDBMemoryStream& stream);
    // Stores stream as the chain owned by rowVersion (reusing the chain at firstBlock); size
    // becomes the stored (compressed) size. An empty value without a chain writes nothing.
    virtual void WriteBlob(int32_t rowVersion, int32_t& firstBlock, int32_t& size,
                           int32_t compressionLevel, TWDBMemoryStream& stream);
    // The entry at position (1 = the first); position moves past it; an empty stream at the
    // end of the log.
    virtual void ReadPublishedEntry(int32_t& position, TWDBMemoryStream& stream, bool compressed);
    // Appends stream (compressed at compressionLevel when above 0) with a new unique id, which
    // becomes the file's last update id; returns the id.
    virtual int64_t AppendPublishedEntry(TWDBMemoryStream& stream, int32_t compressionLevel);

    // ---- Index keys (the least the row writers need) ----
    // The keys of a row for index indexNo: one key whose values refer to the row's values of
    // the index columns, or for a text index one key per word of the row's text; KeyRowID is
    // the row's __RowID (0 for a primary key).
    virtual void BuildRowKeys(int32_t indexNo, TWDBRowValues& row,
                              std::vector<std::unique_ptr<TWDBIndexKeyValues>>& keys);
    // The row's keys into (out of) every index; rowNumber is the row's number in the row file.
    virtual void InsertRowKeys(TWDBRowValues& row, int32_t rowNumber);
    virtual void DeleteRowKeys(TWDBRowValues& row);
    // The navigator the key writes of index indexNo go through (owned).
    TWDBIndexNavigator& KeyNavigator(int32_t indexNo);
    // The keys the row writers last built for index indexNo, kept with its navigator so that
    // the next row's key refills the same object (BuildRowKeys) whichever index came between.
    std::vector<std::unique_ptr<TWDBIndexKeyValues>>& KeptRowKeys(int32_t indexNo);
    // The navigator the row writes and checks of this layer go through (owned, made at first
    // use, freed with the row file): one per open table rather than one per row. Its current
    // row is cleared before each use, so no earlier row's copy is ever taken for the row read;
    // an insert (clear false), which neither reads nor moves to a row, leaves it as it is.
    TWDBRowsetNavigator& RowNavigator(bool clear = true);

    // The byte lock of a row between processes; false when it cannot be had. The execution
    // layer's managers raise the row-lock errors over it.
    virtual bool LockRow(int32_t rowNumber);
    virtual bool UnlockRow(int32_t rowNumber);
    // The byte locks of rows first .. first + count - 1, held here, released at once (a
    // transaction's kept locks at its end); false (none released) unless all are held.
    bool UnlockRowRun(int32_t first, int32_t count);
    // LockRow in two steps, for rows no other process can see yet (inserted inside a table
    // transaction): the byte against the sessions of this process now, then a run of such
    // rows against other processes in one call before the rows are written out. False when
    // the byte or the run cannot be had (the run: none taken).
    bool LockRowInProcess(int32_t rowNumber);
    bool LockRowRunAcrossProcesses(int32_t first, int32_t count);
    // LockRowInProcess of rows first .. first + count - 1 in one call; false (none taken) when
    // one of them cannot be had.
    bool LockRowRunInProcess(int32_t first, int32_t count);

    // ---- What cursors need ----
    // The sum of the change counters of the row, index and BLOB files: it moves whenever one of
    // them was written, by this session or another. A cursor compares it to decide whether to
    // re-evaluate its filters. Kept up to date as the counters move, so asking is one read.
    virtual int32_t GetChangeNumber() const;
    // A file's change counter moved by step (wrapping); counted when the file is one of the
    // table's row, index or BLOB files (a file made for maintenance, the published updates' or
    // a kept row file is not).
    void FileCounterMoved(const TWDBTableFileManager& file, uint32_t step) noexcept;
    // Releases the table's read lock taken by a cursor operation; the lock layer overrides it.
    virtual void ReleaseReadLock() {}
    // Fills the values a new row starts with (defaults); nothing at this layer.
    virtual void InitializeRow(TWDBRowValues& /*row*/) {}

    // ---- Row operations of cursors ----
    // This layer stores rows and their keys and flushes the files (inside a transaction the
    // commit does); the execution layer's managers add privileges, constraints, triggers and
    // their lock sets. A row's identity is its Version, its version its UpdateCounter.
    //
    // Inserts values as a new row (its __RowID drawn unless keepRowID); rowNumber, rowVersion
    // and rowIdentity come back. True when a row was inserted.
    virtual bool InsertRow(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                           int32_t& rowVersion, int32_t& rowIdentity);
    // Rewrites row rowNumber (1007 when it is no longer the row of rowIdentity); the new
    // version comes back.
    virtual bool UpdateRow(TWDBHandleObject* cursor, TWDBRowValues& values, int32_t& rowVersion,
                           int32_t rowIdentity, int32_t rowNumber);
    virtual bool DeleteRow(TWDBHandleObject* cursor, int32_t& rowVersion, int32_t rowIdentity,
                           int32_t rowNumber);
    // Locks row rowNumber for owner and checks it is still the row cached: 1005 when the lock
    // cannot be had, 1007 when the row was deleted or reused, 1008 when its version moved
    // (with checkVersion or the session's RecordChangeDetection, unless skipVersion); the lock
    // is given back before either check error.
    virtual bool LockRow(TWDBHandleObject* owner, int32_t rowNumber, bool keep, bool checkVersion,
                         bool skipVersion, int32_t expectedVersion, int32_t expectedIdentity);
    // A bulk write's lock on a row it has read: taken as LockRow takes a kept lock and checked
    // as LockRow with checkVersion checks (1005, 1007, 1008; a lock taken here is given back
    // first), then held for the table transaction alone until it ends, so that the write needs
    // no unlock. False, nothing done, when this layer keeps no such lock (outside a
    // transaction, or an owner already holds the row): the caller then locks through LockRow.
    virtual bool LockRowForTransaction(int32_t /*rowNumber*/, int32_t /*expectedVersion*/,
                                       int32_t /*expectedIdentity*/) {
        return false;
    }
    // Every file emptied (the row file keeps its counters) and the headers written; the
    // execution layer first checks the rows unless skipCheck.
    virtual bool EmptyTable(bool skipCheck);
    // The checks of LockRow without the lock.
    virtual void CheckRowCurrent(int32_t rowNumber, int32_t expectedIdentity, bool checkVersion,
                                 bool skipVersion, int32_t expectedVersion);
    // Raises code with "<text> the table <name>" (1005-1008, 1010).
    [[noreturn]] void RaiseRowError(int32_t code, std::u16string_view text) const;

    // The evaluator hook: evaluates a computed column's compiled expression (token) with the
    // given row values as the current row and answers the result value. Set by the SQL layer.
    std::function<const TWDBValue&(TWDBTableManager&, TWDBExprToken*, TWDBRowValues&)> OnEvaluate;
    // OnEvaluate; without a hook the value is NULL.
    const TWDBValue& Evaluate(TWDBExprToken* token, TWDBRowValues& rowValues);

    // The catalog's definition behind the table (its columns lay out rows); null when the
    // table was described by hand.
    TWDBBaseTable* BaseTable() const noexcept { return FBaseTable; }
    // The columns of the table; raises 100 when the manager has no catalog definition.
    TWDBColumns& Columns() const;

protected:
    // The all-or-nothing flush of every open file through the journal.
    void FlushFiles(bool flushToDisk);

public:
    // ---- Errors ----
    // 100 "There is an error in the metadata for the %s %s (%s)".
    [[noreturn]] void RaiseMetadataError(std::u16string_view text) const;
    [[noreturn]] void RaiseRepairRequired() const;
    // The database manager's 1300 and 1301.
    [[noreturn]] void BackupError(std::u16string_view text) const;
    [[noreturn]] void RestoreError(std::u16string_view text) const;

    // ---- Session services ----
    // Writes one log record through the session (category 1 = warning); nothing without one.
    virtual void LogEvent(int32_t category, int32_t requestCode, std::u16string_view text,
                          int32_t errorCode);
    // The verification status of the table: phase 0 start (with text), 1 incomplete, 2 done.
    virtual void StatusVerifying(int32_t phase, std::u16string_view text);
    // A line for the session's log-message handler (verification findings).
    virtual void LogMessage(std::u16string_view text);
    // The session's ForceBufferFlush: flushes sync the journal and the files.
    bool ForceFlush() const;
    // Receives LogEvent's records until the session layer's log manager takes over:
    // (category, request code, text, error code).
    std::function<void(int32_t, int32_t, std::u16string_view, int32_t)> OnLogEvent;

    // ---- Setting ----
    TWDBEngineManager& Engine() const noexcept { return *FEngine; }
    const TWDBEngineManagerSettings& Settings() const;
    TWDBSessionManager* Session() const noexcept { return FSession; }
    TWDBFileManager& FileManager() const noexcept { return *FFileManager; }
    const TWDBStorageDatabase& Database() const noexcept { return FDatabase; }
    const TWDBStorageTable& Table() const noexcept { return FTable; }
    TWDBStorageTable& MutableTable() noexcept { return FTable; }
    TWDBCompressionManager& CompressionManager() noexcept { return FCompression; }
    // The session's character set (the engine's without a session).
    int32_t CharacterSet() const;
    // The folder of the database's files (relative paths taken from the engine's ConfigPath).
    std::u16string GetDatabasePath() const;

    // The table lock types this session holds (LockStateBit of each, wdb_lock_manager.h); set
    // by the lock layer.
    uint8_t LockState() const noexcept { return FLockState; }
    void SetLockState(uint8_t state) noexcept { FLockState = state; }
    bool HoldsExclusive() const noexcept;
    // Whether this session holds the table exclusively or in a table transaction, so that no
    // one else can change its files (a manager whose lock layer keeps the state elsewhere
    // answers from there too).
    virtual bool HoldsTableForWrite() const noexcept;
    // REPAIR TABLE marks the table as being repaired (a header read then does not raise on the
    // write-interrupted marker); ALTER TABLE as being altered (no structure check).
    bool Repairing() const noexcept { return FRepairing; }
    void SetRepairing(bool value) noexcept { FRepairing = value; }
    bool Altering() const noexcept { return FAltering; }
    void SetAltering(bool value) noexcept { FAltering = value; }
    // The journal of the table's flushes (owned).
    TWDBTableJournal& Journal();
    // Permanent tables journal their flushes; transient and temporary ones are private.
    // Files of in-memory managers die with the process and need none.
    bool UsesJournal() const;
    // Before an append writes rows past the row file's length that no header counts yet: a
    // journaled table holds its journal (TWDBTableJournal::HoldForAppend) until the next flush,
    // so a crash before it leaves the file as long as it was.
    void HoldJournalForAppend(TWDBTableFileManager& file);

protected:
    virtual std::unique_ptr<TWDBRowsetManager> CreateRowsetManager();
    virtual std::unique_ptr<TWDBIndexManager> CreateIndexManager();
    virtual std::unique_ptr<TWDBBlobManager> CreateBlobManager();
    virtual std::unique_ptr<TWDBPublishedUpdatesManager> CreatePublishedUpdatesManager();

private:
    // The kept row file's manager when it was made for the description the table has now
    // (else null; either way none is kept any more).
    std::unique_ptr<TWDBRowsetManager> TakeKeptRowsetManager();
    // Sums the row, index and BLOB files' counters afresh: called whenever one of them is set
    // or cleared.
    void RecountChangeNumber() noexcept;

    TWDBEngineManager* FEngine;
    TWDBSessionManager* FSession;
    TWDBFileManager* FFileManager;
    TWDBStorageDatabase FDatabase;
    TWDBStorageTable FTable;
    TWDBBaseTable* FBaseTable = nullptr;
    std::unique_ptr<TWDBValue> FNullResult;
    TWDBCompressionManager FCompression;
    TWDBMemoryStream FWorkStream{kStreamCharSetRaw};
    // The wrapping sum GetChangeNumber answers; declared before the file managers, which move it.
    uint32_t FChangeNumber = 0;
    // Declared before the file managers, so it outlives them (a manager's last flush on
    // destruction still goes through it).
    std::unique_ptr<TWDBTableJournal> FJournal;
    std::unique_ptr<TWDBRowsetManager> FRowsetManager;
    // Over FRowsetManager, so declared after it (freed first).
    std::unique_ptr<TWDBRowsetNavigator> FRowsetNavigator;
    std::unique_ptr<TWDBIndexManager> FIndexManager;
    std::vector<std::unique_ptr<TWDBIndexNavigator>> FKeyNavigators;
    std::vector<std::vector<std::unique_ptr<TWDBIndexKeyValues>>> FKeptRowKeys;
    std::unique_ptr<TWDBBlobManager> FBlobManager;
    std::unique_ptr<TWDBPublishedUpdatesManager> FPublishedManager;
    // The closed row file's manager holding its cache, and the description it was made for.
    std::unique_ptr<TWDBRowsetManager> FKeptRowsetManager;
    TWDBStorageTable FKeptRowsetTable;
    uint8_t FLockState = 0;
    bool FRepairing = false;
    bool FAltering = false;
    bool FInFilesChanged = false;
};

}  // namespace wrendb
