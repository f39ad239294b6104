#pragma once
// `TDataTable`: one table open in one database of one session, shared by all cursors of that
// session that use it. It owns the table's three files (data, index, BLOB; each a buffered file
// over the page cache), its entry in the data folder's lock file (`TDataTableLocks`), the record
// locks, table lock and semaphores the session holds on it, its share of the database's
// transaction, and its password for encrypted tables. The data directory (data_directory.h)
// creates, finds and frees the entries; the table cursor works through them; the table files
// read the state flags (InTransaction, Written, the session's flush settings) and the password.
//
// A table made without a directory (the table-file tests and tools) keeps its own password list
// and password event and opens its files in a given folder; it takes no table-level locks.
//
// Cached data is trusted only while a read, write or transaction lock is held since the last
// CheckChanged: every write to any of the three files also rewrites the data header, whose change
// counter the other sessions compare.
//
// Record lock states: free -> locked (LockedRecords) -> free, or -> deferred (DeferredUnlocks,
// inside a transaction) -> free at commit or rollback. Inside a transaction a statement may
// take the locks of the records it is about to lock in one call (LockRecordRun): those wait in
// ReservedRecords, holding their byte locks, until LockRecord moves them to LockedRecords,
// DeferReservedRecord straight to DeferredUnlocks (a record written under the run's lock), or
// ReleaseReservedRecords lets them go.
//
// Ownership: the table owns its files, bitmaps and password copy; TableLocks belongs to the
// directory's lock file. A table belongs to one session and one thread at a time.
// (Started as the storage layer's least open table; this file now holds the whole open table.)

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/records_bitmap.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/table_journal.h"
#include "engines/tarn/core/tarn_codes.h"

namespace tarn {

class TBufferedFile;
class TDataFile;
class TIndexFile;
class TBlobFile;
class TDataDirectory;
class TDataPassword;
class TDataSession;
class TDataTableLocks;

constexpr int32_t kInitialLockBitmapSize = 8192;

// Raised inside a cached read (TDataTable::BeginCachedRead) that found the files changed at its
// first disk read. Deliberately not an engine error: the reader catches it and reads again.
struct ECachedReadOutdated {};
constexpr int32_t kMaxSemaphores = 1024;

// What CreateFiles writes into a new table.
struct TTableDefinition {
    std::string Description;
    uint16_t UserMajor = 0;
    uint16_t UserMinor = 0;
    uint32_t LocaleID = 0;
    uint32_t LastAutoInc = 0;
    uint32_t BlobBlockSize = 512;
    uint32_t IndexPageSize = 4096;
    std::vector<TFieldDescriptor> Fields;
    // The primary index first (empty: the default primary index), then the secondary ones.
    std::vector<TIndexDescriptor> Indexes;
    // The text index descriptor (slot 31); empty: the default.
    std::vector<TIndexDescriptor> TextIndex;
    std::string Password;
    bool Encrypted = false;
};

class TDataTable {
public:
    // An entry of a database: nothing is opened.
    TDataTable(TDataDirectory* directory, std::string tableName, std::string altName = {});
    // A table without a database (its own password list; files in the folder given to Open).
    explicit TDataTable(std::string tableName = {}, std::string databaseName = {});
    // Closes with force (errors swallowed) and frees everything.
    ~TDataTable();
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // --- Names and state ----------------------------------------------------------------------
    // AltName when set, else TableName.
    std::string GetName() const { return FAltName.empty() ? FTableName : FAltName; }
    const std::string& TableName() const { return FTableName; }
    void SetTableName(std::string name) { FTableName = std::move(name); }
    const std::string& AltName() const { return FAltName; }
    void SetAltName(std::string name) { FAltName = std::move(name); }
    // The database's name for messages.
    std::string DatabaseName() const;
    TDataDirectory* Directory() const { return FDirectory; }
    TDataSession* Session() const;
    bool IsRemote() const;

    uint16_t UserCount() const { return FUserCount; }
    void IncUseCount() { ++FUserCount; }
    void DecUseCount() {
        if (FUserCount > 0)
            --FUserCount;
    }
    uint16_t PlainCursorCount() const { return FPlainCursorCount; }
    void IncPlainCursorCount() { ++FPlainCursorCount; }
    void DecPlainCursorCount() {
        if (FPlainCursorCount > 0)
            --FPlainCursorCount;
    }
    bool Opened() const { return FOpened; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool v) { FExclusive = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool MediaReadOnly() const { return FMediaReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool v) { FTemporary = v; }
    bool IndexRecreated() const { return FIndexRecreated; }
    bool InTransaction() const { return FInTransaction; }
    void SetInTransaction(bool v) { FInTransaction = v; }
    bool Written() const { return FWritten; }
    void SetWritten(bool v) { FWritten = v; }
    // Set whenever a header is written or marked changed.
    bool Changed() const { return FChanged; }
    void SetChanged(bool v) { FChanged = v; }
    // Settings of the owning session (stand-alone tables keep their own).
    bool StrictChangeDetection() const;
    void SetStrictChangeDetection(bool v) { FStrictChangeDetection = v; }
    bool ForceBufferFlush() const;
    void SetForceBufferFlush(bool v) { FForceBufferFlush = v; }
    // The data file's encrypted flag.
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool v) { FEncrypted = v; }
    TDataTableLocks* TableLocks() const { return FTableLocks; }

    // --- Files --------------------------------------------------------------------------------
    TDataFile* Data() const { return FOwnedData.get(); }
    TIndexFile* Index() const { return FOwnedIndex.get(); }
    TBlobFile* Blob() const { return FOwnedBlob.get(); }
    TBufferedFile* DataFile() const { return FDataFile; }
    TBufferedFile* IndexFile() const { return FIndexFile; }
    TBufferedFile* BlobFile() const { return FBlobFile; }
    // The files the page cache consults (set by Open; tests may point them elsewhere).
    void SetFiles(TBufferedFile* data, TBufferedFile* index, TBufferedFile* blob);
    bool HasBlobFields() const;

    // Names the three files in the database folder (temporary extensions when Temporary) and
    // gives them the table's exclusive and read-only requests, the database's in-memory flag
    // and, with `temporaryFlag`, the temporary attribute.
    void SetFileNames(bool temporaryFlag = false);

    // Counts a user (unless noUser) and, when not open yet, opens the files: a missing or
    // unreadable index file is renamed aside and replaced by an empty one (IndexRecreated);
    // takes the lock entry (none when exclusive or on read-only media) and, under the read lock,
    // reads and (with verify) checks the headers. A failure closes the table again and passes
    // the error on (10498 for an unknown password, the files' errors).
    void Open(bool noUser, bool verify);
    // The same for a table without a database: the files are in `path`.
    void Open(const std::string& path, bool exclusive, bool readOnly, bool inMemory, bool verify);
    // Takes a user away (unless noUser); the table stays open while it has users, is in a
    // transaction or is kept open by the database (not exclusive, not on a no-user close). Else
    // rolls back its part of a transaction, writes out an exclusive table, releases every lock
    // and closes the files.
    void Close(bool force = true, bool noUser = false);
    // Makes the three files of a new table; a failure removes the files made and passes on.
    void CreateFiles(const TTableDefinition& definition);
    void DeleteFiles();
    // Renames the files into `target`'s folder under `newName`, or with `backup` to the backup
    // extensions (replacing existing backup files).
    void RenameFiles(TDataDirectory* target, const std::string& newName, bool backup);

    // --- Table-level locks --------------------------------------------------------------------
    // Each answers whether the caches were dropped (another session changed the table).
    bool LockRead();
    void UnlockRead();
    bool LockWrite();
    void UnlockWrite();
    // Re-reads the data header; when its change counter moved, drops the cached buffers of all
    // three files and re-reads their headers. True when the caches were dropped. `forRead`
    // (under a read lock): nothing to do while the shared view shows the counter this table
    // last read or wrote (see CacheCurrent).
    bool CheckChanged(bool forRead = false);

    // --- Reads from the cache without the read lock -------------------------------------------
    // A writer of a shared table puts a new change counter into the data header before it
    // writes anything else of the flush (AnnounceWrite), so while the file's counter, looked at
    // through a shared view of the header, is the one this table last read or wrote, no write
    // has begun since: the cached units are the files' current state. True then (false without
    // a view: exclusive, in-memory, temporary, remote or read-only-medium tables).
    bool CacheCurrent() const;
    // Starts a read that answers from the cache without the read lock when that is sound (no
    // table lock held here, no strict change detection, CacheCurrent). True when started; the
    // caller ends it with EndCachedRead. Its first disk read takes the read lock (BeforeDiskRead).
    bool BeginCachedRead();
    void EndCachedRead();
    // Called by the files before each disk read. Inside a cached read: takes the read lock and,
    // when a writer has written since the read began, raises ECachedReadOutdated (the caller
    // drops what it read and starts again under the read lock).
    void BeforeDiskRead();

    // --- Record locks and semaphores ----------------------------------------------------------
    // 10258 for record 0, a record this session holds, or a lock that stays busy; true when the
    // read locks on the way dropped the caches.
    bool LockRecord(int32_t n);
    // LockRecord(n), for a caller that is about to lock records n + 1 .. n + count - 1 as well
    // (in this order or another): inside a transaction, where every lock lasts until the
    // commit, those free in this table are taken in the same call and wait in
    // ReservedRecords, so other sessions see each of them locked from now on instead of from
    // its own LockRecord. When the run cannot be had in one call, only n is locked, as
    // LockRecord does. The caller releases what it does not use (ReleaseReservedRecords).
    bool LockRecordRun(int32_t n, int32_t count);
    // Releases the locks taken ahead that no LockRecord has used.
    void ReleaseReservedRecords();
    // Inside a transaction, moves record n from ReservedRecords straight to DeferredUnlocks, its
    // byte lock held throughout: the state LockRecord(n) then UnlockRecord(n) leave, in one
    // step. False, changing nothing, when n is not waiting in ReservedRecords or the table is
    // locked.
    bool DeferReservedRecord(int32_t n);
    // 10242 for a record not held or a failed release.
    void UnlockRecord(int32_t n);
    bool IsRecordLocked(int32_t n) const { return FLockedRecords.GetBit(n); }
    bool IsRecordUnlockDeferred(int32_t n) const { return FDeferredUnlocks.GetBit(n); }
    // 10241 when locked already, when record locks are held or when the lock stays busy.
    void LockTable();
    void UnlockTable();
    bool TableLocked() const { return FTableLocked; }
    bool TableUnlockDeferred() const { return FTableUnlockDeferred; }
    // Releases the deferred set (deferredOnly) or every held record lock and the table lock.
    void UnlockAll(bool deferredOnly);
    // False (no error) outside 1..1024 or when busy after the retries.
    bool LockSemaphore(int32_t n);
    bool UnlockSemaphore(int32_t n);
    void ReleaseSemaphores();
    const TRecordsBitmap& LockedRecords() const { return FLockedRecords; }
    const TRecordsBitmap& DeferredUnlocks() const { return FDeferredUnlocks; }
    const TRecordsBitmap& ReservedRecords() const { return FReservedRecords; }
    const TRecordsBitmap& Semaphores() const { return FSemaphores; }

    // --- Transactions -------------------------------------------------------------------------
    void StartTrans(bool restricted);
    // Writes the table out under its write lock; with `end` the transaction ends for the table.
    // `lockHeld`: the caller holds the write lock (a commit over several tables) and keeps it.
    void Commit(bool end, bool flush, bool restricted, bool lockHeld = false);
    // Drops every change made since the start.
    void Rollback(bool restricted);

    // --- Writing and caches -------------------------------------------------------------------
    // Writes every modified unit and header of the three files as one all-or-nothing step
    // through the table's rollback journal (table_journal.h); inside a transaction only marks
    // the headers changed.
    void FlushTable(bool trim, bool forceData, bool forceOS, bool forceBlob, bool forceIndex);
    // Called by the files before each physical write of [pos, pos + count) (count 0: a cut).
    void BeforeWrite(TBufferedFile& file, int64_t pos, int64_t count);
    // Journals [pos, pos + count) of `file` ahead of a flush's writes, leaving the seal to the
    // first of them.
    void JournalAhead(TBufferedFile& file, int64_t pos, int64_t count);
    // FlushTable's first step (journals what it will write; see there).
    void JournalFlushAhead(bool forceData, bool forceBlob, bool forceIndex);
    // Whether writes of this table go through its journal (local disk tables that can write).
    bool JournalsWrites() const;
    TTableJournal& Journal() { return *FJournal; }
    // Ends an active journal: removed when its writes are complete, rolled back (and the
    // caches dropped) when a flush stopped half way.
    void SettleJournal();
    // A rolled-back transaction's kept journal file (TTableJournal::KeepForNextCommit) goes
    // under the table's write lock; when the lock is refused it is only closed.
    void DropKeptJournal() noexcept;
    void MarkHeadersChanged(bool data, bool index, bool blob);
    void DiscardCaches(bool trim, bool rereadHeaders, bool resetIndex);
    void FlushOS();
    void EmptyTable();
    void EmptyIndexFile();
    void ReadHeaders();
    void VerifyHeaders();
    // Copies the index file to `database`'s folder (the table's own when null) with the index
    // backup extension, named as the table's other files are.
    void BackupIndexFile(TDataDirectory* database);
    std::string IndexBackupFileName(const TDataDirectory* database) const;
    void FinishIndexBackup(TDataDirectory* database, bool keep, bool deleteBackup);

    // --- Descriptors ---------------------------------------------------------------------------
    // A whole index descriptor into slot 0..31 (the in-memory repair mark and reserved bytes
    // cleared); the slot's root becomes 0, so the index is empty. Its pages are not freed.
    void ReplaceIndexDesc(int32_t slot, const TIndexDescriptor& definition);
    // Only the name, field numbers and descending flags of the slot's descriptor.
    void UpdateIndexDesc(int32_t slot, const TIndexDescriptor& definition);
    // Into field n: number, name, subtype, description, required flag and the default, minimum
    // and maximum texts (cut to their capacities). Nothing for another n.
    void SetFieldDesc(int32_t n, const TFieldDescriptor& descriptor);
    // Each marks the file's header changed; the descriptors are written with the next flush.

    // --- Passwords ----------------------------------------------------------------------------
    // Adds a password to the session's list (stand-alone: the table's own list).
    void AddPassword(const std::string& text);
    // The password event of a stand-alone table: fills the text and answers true to offer one.
    std::function<bool(std::string& password)> OnPassword;
    // Finds the password whose cipher deciphers the check value to its own digest, asking the
    // password callback while none does. Raises 10498 naming the table.
    void FindPassword(const uint8_t* checkValue);
    // The check value of the password with that text (asked for as above when unknown).
    void GetPasswordDigest(const std::string& text, uint8_t* checkValue);
    std::string GetPasswordText() const;
    bool HasPassword() const;
    void EncryptBuffer(uint8_t* buffer, size_t length);
    void DecryptBuffer(uint8_t* buffer, size_t length);
    // New header values: description, versions and the password's check value (zero when not
    // encrypted).
    void SetHeader(const std::string& description, uint16_t userMajor, uint16_t userMinor,
                   const std::string& password, bool encrypted);

    // --- Remote tables ------------------------------------------------------------------------
    // Reads the table description from the session's current reply (the reply of the cursor
    // open request that first opened the table): the read-only and read-only-medium flags (one
    // byte each; the second implies the first), then the data, index and BLOB files' header
    // values and descriptors (data_file.h, index_file.h, blob_file.h). Raises 15002 for a reply
    // that ends early or holds values of the wrong size or out of range.
    void ReadRemoteInfo();
    // The header values of a cursor's state (record counts, last auto-increment value, last
    // update) from the session's current reply (TDataFile::LoadRemoteCounts).
    void ReadRemoteState();
    // The password the server opened a remote table with becomes the table's password (an
    // empty text: none). No request is sent.
    void SetRemotePassword(const std::string& text);

private:
    TDataPassword* LookUpPassword(const uint8_t* checkValue, const std::string* text);
    bool AskPassword();
    void OpenFiles(bool verify);
    // Rolls back a hot journal of this table (and of a commit record's other tables). Without
    // `lockHeld` it takes the table's write lock for that.
    void RecoverJournal(bool lockHeld);
    // Whether flushes of this table announce their writes to lock-free readers (shared tables
    // on disk), and the announcement: the bumped counter written into the data header.
    bool AnnouncesWrites() const;
    void AnnounceWrite();
    void RecreateIndexFile();
    void CloseFiles();
    void ReleaseAllLocks();
    bool TryRecordLock(int32_t n);
    uint8_t RetryCount() const;
    uint16_t WaitTime() const;
    bool KeptOpen() const;
    [[noreturn]] void Raise(TErrorCode code) const;

    TDataDirectory* FDirectory = nullptr;
    std::string FTableName;
    std::string FAltName;
    std::string FDatabaseName;
    std::string FPath;
    bool FStandAloneInMemory = false;
    uint16_t FUserCount = 0;
    uint16_t FPlainCursorCount = 0;
    bool FOpened = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMediaReadOnly = false;
    bool FTemporary = false;
    bool FIndexRecreated = false;
    bool FInTransaction = false;
    bool FWritten = false;
    bool FChanged = false;
    bool FStrictChangeDetection = false;
    bool FForceBufferFlush = false;
    bool FEncrypted = false;
    bool FTableLocked = false;
    bool FTableUnlockDeferred = false;
    bool FHoldsWriteLock = false;
    TDataTableLocks* FTableLocks = nullptr;
    TRecordsBitmap FLockedRecords;
    TRecordsBitmap FDeferredUnlocks;
    TRecordsBitmap FReservedRecords;
    TRecordsBitmap FSemaphores;
    std::unique_ptr<TDataPassword> FPassword;
    // Stand-alone tables only: their own passwords (a database's tables use the session's).
    std::vector<std::unique_ptr<TDataPassword>> FOwnPasswords;
    std::unique_ptr<TDataFile> FOwnedData;
    std::unique_ptr<TIndexFile> FOwnedIndex;
    std::unique_ptr<TBlobFile> FOwnedBlob;
    std::unique_ptr<TTableJournal> FJournal;
    // Set while FlushTable writes: a journal still active when it is set was left by a flush
    // that stopped half way.
    bool FFlushing = false;
    TBufferedFile* FDataFile = nullptr;
    TBufferedFile* FIndexFile = nullptr;
    TBufferedFile* FBlobFile = nullptr;
    // The shared view of the data header (shared tables on disk) and the state of a cached read.
    TFileHeadView FHeadView;
    bool FCachedRead = false;
    // The active journal's flush has written its announcement.
    bool FWriteAnnounced = false;
};

}  // namespace tarn
