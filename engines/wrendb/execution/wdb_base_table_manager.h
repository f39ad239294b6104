#pragma once
// `TWDBBaseTableManager`: the SQL layer's manager of one open base table. Over the storage
// layer's table manager (the row, BLOB and published files) it owns the index file with one
// navigator and one key buffer per index, and writes rows the way SQL needs them: identity
// values, NOT NULL and key constraints, every index kept in step with the row file, and the
// files' headers written after each write unless a table transaction is open.
//
// A row write is all or nothing: when storing the row or one of its keys fails, what the call
// already wrote (keys, the row) is undone before the error propagates; counters it advanced
// (__RowID, row identity, identity values) may stay advanced.
//
// Uses: `engines/wrendb/storage` (table manager, row navigator, index manager and navigator),
// `engines/wrendb/catalog` (columns, indexes, constraints). Ownership: the manager owns its index
// file manager, navigators and key buffers; the catalog table is not owned and must outlive it.
// One session thread at a time.
//
// Errors: 1004 (NOT NULL or a key constraint violated, or the column's or constraint's own code
// and message), 1011 (a __RowID or identity value past the Integer range), 403 (a write to a
// read-only table), and whatever the files raise.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_virtual_table_manager.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

class TWDBColumn;
class TWDBConstraint;
class TWDBConstraintColumns;
class TWDBTableManagers;
class TWDBDynamicStatements;
class TWDBExecutionSession;
class TWDBLocalExprEvaluator;
class TWDBValues;
class TWDBContainedIndexKeyValues;
class TWDBIndex;
class TWDBIndexManager;
class TWDBIndexNavigator;
class TWDBCursorRow;
class TWDBRowsetNavigator;
class TWDBRowsetRow;
class TWDBRowLocks;
class TWDBStoredCopies;
class TWDBHandleObject;
class TWDBRowsetRowValues;

class TWDBTrigger;
class TWDBSparseBitmap;
class TWDBStream;
class TWDBMemoryStream;
class TWDBValue;
class TWDBTableFileManager;
class EWDBException;

// What one trigger body is run with: the rows it sees (either may be null: INSERT has no old
// row, DELETE no new one), the error an ERROR trigger handles, the user it runs as, and the
// flags the body sets (ABORT, RETRY).
struct TWDBTriggerRun {
    TWDBTrigger* Trigger = nullptr;
    int32_t Operation = 0;  // 0 INSERT, 1 UPDATE, 2 DELETE
    TWDBRowValues* OldRow = nullptr;
    TWDBRowValues* NewRow = nullptr;
    const EWDBException* Exception = nullptr;
    std::u16string User;
    bool Aborted = false;
    bool RetryRequested = false;
};

// Triggers writing rows of their own table nest; past this depth the write fails (error 901)
// instead of exhausting the stack.
constexpr int32_t kMaxTriggerDepth = 32;

// The navigator of one index of an open table. Its position follows the index's place in the
// table's index list, which moves down when an index before it is dropped.
class TWDBPositionedIndexNavigator : public TWDBIndexNavigator {
public:
    TWDBPositionedIndexNavigator(TWDBIndexManager& manager, int32_t position)
        : TWDBIndexNavigator(manager, position), FPosition(position) {}
    void SelectIndex() override;
    int32_t Position() const noexcept { return FPosition; }
    void SetPosition(int32_t position) noexcept { FPosition = position; }

private:
    int32_t FPosition;
};

// A selection of a table's files (each only when the table has it).
struct TWDBFileSet {
    bool Rows = true;
    bool Indexes = true;
    bool Blobs = true;
    bool Published = true;
};

// The kinds of a constraint check.
enum class TWDBCheckKind : int32_t { Insert = 0, Update = 1, Delete = 2, Verify = 4 };

class TWDBBaseTableManager : public TWDBTableManager, public TWDBVirtualTableManager {
public:
    // The table is not owned; its columns lay out the rows. owner is the database whose
    // table-manager list made the manager (null for a manager used on its own: no object
    // locks, no related tables opened with it).
    TWDBBaseTableManager(TWDBEngineManager& engine, TWDBSessionManager* session,
                         TWDBFileManager& fileManager, TWDBStorageDatabase database,
                         TWDBBaseTable& table, TWDBExecutionDatabase* owner = nullptr);
    ~TWDBBaseTableManager() override;

    // The use-counted life cycle of the schema-object manager (Open(bool), Close(bool, bool,
    // bool)) beside the files' own Open() and Close().
    using TWDBSchemaObjectManager::Close;
    using TWDBSchemaObjectManager::Open;

    // ---- Files ----
    // The table's files (the storage layer opens the index file with them), then a navigator
    // and a key buffer per index.
    void Open() override;
    void Close() override;
    TWDBRowsetNavigator& RowNavigator() const { return *FRowNavigator; }
    // The navigator of index indexNo (the storage manager's key navigator).
    TWDBIndexNavigator& IndexNavigator(int32_t indexNo);
    // A fresh row buffer with values over it (all NULL); the caller owns both.
    struct TWDBNewRow {
        std::unique_ptr<TWDBRowsetRow> Row;
        std::unique_ptr<TWDBRowsetRowValues> Values;
    };
    TWDBNewRow NewRow();

    // ---- Table transactions ----
    // While a table transaction is open, row writes buffer their changes; Commit writes them
    // as one all-or-nothing flush, Rollback drops them (the files stay as they were). A start
    // that fails on one file rolls every file back.
    void StartTransaction() override;
    void Commit(bool flushToDisk) override;
    void Rollback() override;
    bool InTransaction() const noexcept { return FInTransaction; }
    // No other process can have changed the files since this session last read them: the
    // table is in a transaction here, or this session holds it exclusively, for writing or in
    // a transaction (the manager's own lock state, or the object locks its database took on
    // the table).
    bool FilesCurrent() const noexcept;
    // The object locks the database took on the table count too (a table transaction's lock).
    bool HoldsTableForWrite() const noexcept override;

    // The transaction bits of the table (its state flags): 1 takes part in a transaction, 2
    // the transaction is the table's own.
    static constexpr uint8_t kInTransactionBit = 1;
    static constexpr uint8_t kOwnTransactionBit = 2;
    // A database transaction that includes the table (bit 1 set by the database, bit 2 clear):
    // the files start buffering and the table is kept open until it ends. With onlyIfOpen
    // nothing happens for a closed manager. A failure rolls every file back.
    void JoinTransaction(bool onlyIfOpen);
    // The end of the database transaction for this table: every file commits (the session's
    // ForceBufferFlush) or rolls back, the locks kept for the transaction are released and the
    // keep-open flag is restored. Nothing unless the table joined.
    void CommitJoinedTransaction();
    void RollbackJoinedTransaction();
    // The table's own transaction around a table-wide operation, under the transaction lock
    // (type 5; commit and flush take the write lock, type 4, inside it). Nothing when the
    // table already takes part in a transaction.
    void StartTableTransaction();
    // Writes what the files buffered and releases the transaction's row locks; the
    // transaction goes on.
    void FlushTableTransaction();
    void CommitTableTransaction();
    void RollbackTableTransaction();
    // While set, a row inserted inside the table's own transaction takes no lock: no other
    // session sees it before the transaction's flush or commit writes the files, and either
    // releases every lock of the transaction at once. A bulk INSERT ... SELECT sets it for its
    // statement. Inside a joined transaction, or none, inserted rows are locked as always.
    bool InsertedRowsUnlocked() const noexcept { return FInsertedRowsUnlocked; }
    void SetInsertedRowsUnlocked(bool value) noexcept { FInsertedRowsUnlocked = value; }
    // A table whose rows have nothing to compute or check when inserted (a query's result
    // table) says so once: when it has no identity, generated, default or NOT NULL column and
    // no constraint, InsertRowData then writes each row without looking for that work. Answers
    // whether the table is such a table (only then is anything skipped).
    bool SkipInsertChecks();
    // Whether a row insert reads the values' modified marks (for AFTER triggers or a published
    // record); otherwise an inserted row's values need none.
    bool InsertReadsMarks() const;

    // ---- Row locks ----
    // A row lock is the row's byte lock in the row file, tried RecordLockRetryCount + 1 times
    // RecordLockWaitTime ms apart (the session's settings; 15 and 100 without a session). A
    // table held exclusively needs none: every lock and unlock succeeds at once.
    //
    // Locks row rowNumber for owner and checks that it is still the row the caller cached
    // (expectedIdentity; with checkVersion or the session's RecordChangeDetection, unless
    // skipVersion, also expectedVersion). False when owner holds it already. Raises 1005 when
    // another owner holds it or its byte lock cannot be had, 1007 when the row was deleted or
    // its buffer reused since, 1008 when it was modified (the lock is given back first).
    bool LockRow(TWDBHandleObject* owner, int32_t rowNumber, bool keep, bool checkVersion,
                 bool skipVersion, int32_t expectedVersion, int32_t expectedIdentity);
    // Inside a transaction, the row goes straight into the transaction's lock set (no owner,
    // one lock object fewer and no move at the write's end); false when an owner of this
    // manager holds it, no transaction is open or the row's triggers are running.
    bool LockRowForTransaction(int32_t rowNumber, int32_t expectedVersion,
                               int32_t expectedIdentity) override;
    // LockRowForTransaction with LockRow's version check; keepWhenStale leaves a lock taken for
    // a row found stale to the transaction's end, as a kept LockRow's release would.
    bool LockRowIntoTransaction(int32_t rowNumber, bool checkVersion, bool keepWhenStale,
                                int32_t expectedVersion, int32_t expectedIdentity);
    // The state check of LockRow without a lock; leaves the row navigator on the row.
    void CheckRowCurrent(int32_t rowNumber, int32_t expectedIdentity, bool checkVersion,
                         bool skipVersion, int32_t expectedVersion);
    // Gives row rowNumber's lock back; 1006 when it was not held or cannot be released. Inside
    // a transaction a lock taken with keep stays taken until the transaction ends. Answers
    // true whenever it returns (the storage-level contract answers false on a failure, which
    // this level raises instead).
    bool UnlockRow(int32_t rowNumber) override;
    // Inside a transaction: with no owner, every lock kept for the transaction; with an owner,
    // nothing. Outside one: every lock of owner (of every owner without one). 1006 on failure.
    void UnlockAllRows(TWDBHandleObject* owner);
    bool IsRowLocked(int32_t rowNumber) const;
    // A bulk write about to lock rows first .. first + count - 1 one after the other takes
    // their byte locks now, against other processes in one call; the row locks of those rows
    // then take their reserved byte instead of locking it (a row passed over gives its byte
    // back). False, nothing reserved, when one of them cannot be had at once: the rows are then
    // locked one by one as usual. Nothing is reserved while the table is held exclusively.
    bool ReserveRowLocks(int32_t first, int32_t count);
    // Gives back the reserved bytes no row lock took.
    void ReleaseReservedRowLocks() noexcept;
    // True while row rowNumber's byte is reserved and no row lock has taken it yet.
    bool IsRowReserved(int32_t rowNumber) const noexcept {
        return rowNumber >= FReservedNext && rowNumber < FReservedEnd;
    }
    // A bulk UPDATE or DELETE about to write many rows: the columns every row's write looks
    // up in the catalog (generated and NOT NULL columns, each index's key columns) are
    // looked up once and kept until EndBulkWrite. False, nothing kept, when a bulk write
    // keeps them already (only its own End drops them). Rows written meanwhile are checked
    // exactly as without. They are looked up again only when the catalog changed since the
    // last write of this opening. A table with triggers keeps them only while the catalog
    // stays as it was: a trigger's statement may change what they hold (another table's
    // foreign key now referring to this one), and a row written after that drops them.
    bool BeginBulkWrite();
    void EndBulkWrite() noexcept;
    // A bulk INSERT about to write many rows: the kinds of column every row's insert computes
    // or checks (identity, generated, default, NOT NULL) are looked up once and kept until
    // EndBulkInsert. False, nothing kept, when the table has triggers or a bulk insert keeps
    // them already. Rows inserted meanwhile are filled and checked exactly as without.
    bool BeginBulkInsert();
    void EndBulkInsert() noexcept { FInsertShaped = false; }
    // The session whose current user a row write's privilege check asks about (null: no
    // check is made).
    TWDBExecutionSession* RowPrivilegeSession() const;
    // The next row privilege check passes for privilege number without asking the session,
    // once (0 takes a pass back). Set by a statement just before it hands its row to the
    // write, when its earlier row passed the same check and the session's privilege stamp
    // has not moved since (nothing that decides the answer changed).
    void PassNextRowPrivilege(int32_t number) noexcept { FPassedRowPrivilege = number; }
    // UpdateRow's next call for row rowNumber, under the pessimistic protocol, takes the check
    // the transaction's lock made of the row (LockRowForTransaction, which answered true) for
    // its own, once, instead of reading the row again (0 takes a pass back). Set by a statement
    // just before it hands the row to UpdateRow, when nothing it evaluated since that lock can
    // run a statement: nothing of this session could change or remove the row in between,
    // and no other owner can while the transaction holds its lock.
    void PassNextRowCurrent(int32_t rowNumber) noexcept { FPassedRowCurrent = rowNumber; }
    // A bulk DELETE's row write may leave its primary key's entry for removal together with
    // the other rows' (a run per leaf): set around one row's DeleteRow by a writer that reads
    // no index of the table before the next removal. Taken only inside a bulk write in the
    // table's own transaction, for a primary key of one integral column, and when no foreign
    // key of the table refers to the table itself (its check reads the table's index). The
    // entries go at the latest when the transaction flushes or commits (a rollback drops
    // them with the rows), or when a row is written without deferring.
    void SetKeyRemovalsDeferred(bool deferred) noexcept { FKeyRemovalsDeferred = deferred; }
    // Removes the entries deferred so far, in each index's order.
    void RemovePendingKeys();
    // A bulk write's read of row rowNumber as stored now into row (its values and row fields,
    // as a cursor on the row gives them), through the manager's row navigator, which stays on
    // the row for the write's checks. False, row untouched, when the row is not live or must
    // be read by a cursor (the files changed): the caller then reads it through its cursor.
    // Without withValues only the row fields are read (a delete needs no values); the values
    // are left as they were.
    bool ReadLiveRow(int32_t rowNumber, TWDBCursorRow& row, bool withValues = true);
    // A cursor's row moved (its row number is now currentRowNumber): the lock of rowNumber is
    // given back and 1010 "The row is no longer visible in the table t" raised. Nothing when
    // the two are the same.
    void UnlockMovedRow(int32_t rowNumber, int32_t currentRowNumber);

    // ---- Row writes ----
    // Inserts values as a new row: fills __RowID (unless keepRowID) and identity values,
    // checks the constraints, stores the row and adds its keys. rowNumber, rowVersion and
    // rowIdentity come back. Raises 403 on a read-only table, 1004 on a violation, 1011 when a
    // __RowID or identity value would pass 2,147,483,647 (nothing written).
    void InsertRowData(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                       int32_t& rowVersion, int32_t& rowIdentity);
    // Rewrites row rowNumber from values (the modified values count as changes); only the keys
    // whose columns changed are replaced.
    void UpdateRowData(TWDBRowValues& values, int32_t rowNumber, int32_t& rowVersion);
    // Deletes row rowNumber and its keys.
    void DeleteRowData(int32_t rowNumber, int32_t& rowVersion);

    // ---- Expressions ----
    // Evaluates a prepared expression of the table (a CHECK condition, a computed, generated
    // or default column) with values as the current row; the result belongs to the expression.
    // Computed columns of the table's rows are evaluated here (the storage evaluator hook).
    const TWDBValue& EvaluateWithRow(TWDBExprToken* token, TWDBValues& values);

    // Each NULL value of a column with a default gets the default evaluated over the row; an
    // explicit value (even an explicit default) is kept.
    void ApplyDefaults(TWDBRowValues& values);

    // ---- Whole table ----
    // EMPTY TABLE: unless skipCheck, every row is checked against the NOT NULL columns first
    // (the first NULL raises 1004 and nothing is emptied); then every file becomes empty (the
    // row file keeps its row-identity counter) and the headers are written.
    bool EmptyTable(bool skipCheck);
    // The bytes of the published-updates file (0 for an unpublished table), in 64 bits.
    int64_t GetPublishedUpdatesSize() const;

    // ---- Index operations ----
    // Each operation that changes the index file first copies it to its backup file; when it
    // fails or is cancelled the backup is copied back (the index file is then byte-identical
    // to what it was), deleted, and every cache of the table is dropped.
    //
    // The index at position has just been added to the table's definition: a navigator and
    // key buffer for it, its header entry, and (unless skipBuild) its keys from every live
    // row. False when the session's progress cancelled the build.
    bool AddIndex(int32_t position, bool skipBuild);
    // Frees every page of the index; its navigator and key buffer start over.
    void EmptyIndex(int32_t position);
    // Builds the index again (not cancellable); with repair, a row whose key the index file
    // reports corrupt (601) is deleted and RepairDroppedKeys set.
    bool RebuildIndex(int32_t position, bool repair);
    void RestoreIndexBackup() { RestoreIndexFileBackup(); }
    // Frees the pages and header entry of the index; later navigators move down one place.
    // The table's definition keeps the index until the caller removes it. False when the
    // session's progress stopped the freeing.
    bool DropIndex(int32_t position, bool withBackup);
    // Adds every live row's keys to the index. A key the index file refuses fails the build
    // (the caller restores the backup); with repair, a row whose key is corrupt is deleted
    // instead. False when cancellable and the session's progress answered false. equalKeys,
    // when given, tells whether two keys of the index may have equal key columns (true
    // unless an empty index was built and had none).
    bool BuildIndex(int32_t position, bool cancellable, bool repair, bool* equalKeys = nullptr);
    // Builds every index of the table, all empty, as BuildIndex(i, cancellable, false) for
    // each in turn would, but from one walk over the rows. After index i is written, written
    // (i, its equalKeys) says whether to go on with the next. Raises the error the first
    // failing index raises; false when cancelled or when written answered false.
    bool BuildEmptyIndexes(bool cancellable, const std::function<bool(int32_t, bool)>& written);
    // While set, InsertRowData writes rows without their index keys: the caller fills every
    // index afterwards (a work copy, a generated query result).
    void SetKeysDeferred(bool deferred) noexcept { FKeysDeferred = deferred; }
    void BackupIndexFile();
    void RestoreIndexFileBackup();
    bool RepairDroppedKeys() const noexcept { return FRepairDroppedKeys; }
    int32_t IndexNavigatorCount() const noexcept {
        return static_cast<int32_t>(FIndexNavigators.size());
    }

    // ---- The file set ----
    // Each works on a closed table too (on file managers made for the call).
    // Renames the selected files to the table's file name + suffix (extensions kept).
    void RenameFiles(std::u16string_view suffix, TWDBFileSet files);
    // Renames every file to baseName (extensions kept): RENAME TABLE.
    void RenameFilesTo(std::u16string_view baseName);
    // Copies (move: renames) each selected file to its backup name; RestoreFiles the reverse.
    void BackupFiles(bool move, TWDBFileSet files);
    void RestoreFiles(bool move, TWDBFileSet files);
    // Every error ignored.
    void DeleteOldFiles();
    void DeleteFiles();
    // Every file of the set exists (a transient table: false).
    bool FilesExist();
    // Each open file takes over the header counters of source's matching file.
    void CopyFileCounters(TWDBBaseTableManager& source);
    // The bytes of the files (the published file only when asked).
    uint64_t GetFilesSize(bool includePublished);
    // BACKUP DATABASE: the row, index, BLOB and published files one after the other as
    // chunks (level > 0: compressed); the published file without contents unless
    // includePublished. done grows, progress done / total; false when cancelled.
    bool BackupToStream(TWDBStream& target, int64_t& done, bool includePublished, int32_t level,
                        int64_t total);
    // RESTORE DATABASE: the files load themselves from the stream in the same order.
    bool RestoreFromStream(TWDBStream& source, int64_t& done, int32_t level, int64_t total);

    // Before rows are read: a table of an information schema is filled (first time, or
    // force) through the database; any other table takes the read lock (type 3, held until
    // ReleaseReadLock) and answers whether another session changed its files.
    using TWDBTableManager::Synchronize;
    bool Synchronize(bool force);
    // An information table is filled again at its next Synchronize.
    void MarkInformationStale() noexcept { FInformationFilled = false; }
    void ReleaseReadLock() override;

    // ---- Rows in index order (query results) ----
    void PositionOnRow(int32_t rowNumber);
    // False when rowNumber is past the row file's buffers; else the row is copied to target.
    bool ReadRowInto(int32_t rowNumber, TWDBRowValues& target);
    // The first / next key of the index; its row is copied to target. False at the end.
    bool FirstIndexRow(TWDBRowValues& target, int32_t position);
    bool NextIndexRow(TWDBRowValues& target, int32_t position);
    void CurrentIndexRow(TWDBRowValues& target, int32_t position);
    // Seeks the key of the index whose leading values are values; with copy, a found row is
    // copied to target.
    bool FindKeyRow(TWDBRowValues& target, const TWDBValues& values, bool copy, int32_t position);
    // The key buffer of the index, for the caller's own seeks.
    TWDBContainedIndexKeyValues& GetIndexKeyValues(int32_t position);

    // ---- Verification and repair (wdb_base_table_manager_verify.cpp) ----
    // VERIFY (repair false) and REPAIR of the table: the files' own checks, then (unless
    // skipLogical) every row's BLOB references, constraints and index keys. Findings are
    // logged and set errors; with repair bad BLOB references are cleared, rows violating a
    // constraint deleted and indexes missing keys rebuilt. False when a check could not go on
    // or the progress was cancelled (the repair steps are then skipped).
    bool VerifyTable(bool& errors, bool repair, bool skipLogical);
    // The row, index, BLOB (with BLOB columns) and published (when published) files' checks,
    // while each answers true; errors collects every file's findings.
    bool VerifyFiles(bool& errors, bool repair);
    // "Verification error for the <column type> c in the t table (text) - Fixed" (or without
    // a column "Verification error for the t table (text) - Not Fixed").
    void LogVerificationError(std::u16string_view text, const TWDBColumn* column, bool repair);
    // A repair marked rows deleted.
    bool RepairDeletedRows() const noexcept { return FRepairDeletedRows; }
    // The position of the primary-key index, -1 without one.
    int32_t PrimaryKeyIndex() const;
    // A row as log lines name it: its primary-key values, or its __RowID without primary key.
    std::u16string RowText(const TWDBRowValues& values);

    // ---- Optimize (wdb_base_table_manager_optimize.cpp) ----
    // OPTIMIZE TABLE: every row reached through index orderIndex is inserted, in that order and
    // with its __RowID, into target (the work copy: the same structure under other files);
    // then the foreign keys the copy deferred are checked, the published log is copied and
    // the copy takes over the files' counters. False when the progress was cancelled. Raises
    // 100 when the index does not reach every live row (the table needs a repair).
    bool OptimizeTable(TWDBBaseTableManager& target, int32_t orderIndex);
    // The rows of OptimizeTable into target; with deferKeys the rows go in without keys and
    // every index of target is built from them afterwards. refused: a build refused a key (a
    // key the source holds twice), target is then left as it is.
    bool CopyRowsInIndexOrder(TWDBBaseTableManager& target, int32_t orderIndex, bool deferKeys,
                              bool& refused);
    // Appends every record of the published log to target's, recompressed with target's
    // publish compression; target's log takes over the last stamp. False when cancelled.
    bool CopyPublishedUpdates(TWDBBaseTableManager& target);
    bool DeferredForeignKeys() const noexcept { return FDeferredForeignKeys; }

    // ---- ALTER TABLE (wdb_base_table_manager_alter.cpp) ----
    // Called on the old table's manager with target, the work copy laid out by the new
    // definition (each column's SourcePosition its old position, -1 when added). Each answers
    // false when the session's progress was cancelled; a row that fails is logged as "The
    // alteration could not complete due to an error with the row <key> (<message>)" and the
    // error propagates. A value that cannot be converted becomes NULL, logged as "The value
    // for the c column has been set to NULL for the row <key> due to an error (<message>)".
    //
    // Every live row converted and inserted into target (keys, constraints; added columns get
    // their identity, generated and default values), then the deferred foreign keys, the
    // published log and the counters.
    bool CopyRowsForAlter(TWDBBaseTableManager& target);
    // Every row buffer rewritten into target under the same row number (deleted ones stay
    // free); added columns filled, NOT NULL and (checks) CHECK constraints of the new
    // definition checked; target's index file is left to AlterIndexes or
    // BackupConstraintIndexes.
    bool AlterRows(TWDBBaseTableManager& target, bool checks);
    // On the manager whose rows are checked (its own definition): NOT NULL and, with checks,
    // every CHECK constraint of every live row.
    bool AlterCheckConstraints(bool checks);
    // target's index file becomes a byte copy of this table's (valid while row numbers are
    // kept).
    bool BackupConstraintIndexes(TWDBBaseTableManager& target);
    // target's index file built anew from target's rows; the keys of key constraints added
    // (not in old) or altered are checked as they go in ("Adding"/"Altering" status lines).
    bool AlterIndexes(TWDBBaseTableManager& target, TWDBBaseTable& old);
    // target's index file is a byte copy of this table's: when target's indexes are old's
    // followed by new ones, only the new ones are built (the others keep their pages);
    // otherwise AlterIndexes.
    bool BuildAppendedIndexes(TWDBBaseTableManager& target, TWDBBaseTable& old);
    // Identity columns marked to restart take their seed as the last value (the next row gets
    // seed + increment).
    void ResetIdentityValues();
    // The definition's structure checksum, written into every header at the next flush.
    void SetStructureVersion(uint32_t checksum);

    // ---- Published tables (wdb_base_table_manager_publish.cpp) ----
    // Errors are 1304 "Error saving updates for the database d (<detail>)" and 1305 "Error
    // loading the updates for the database d (<detail>)".
    //
    // PUBLISH of the closed table (held exclusively by the caller): Published, PublishedOn,
    // a new PublishID, the column mode (0 modified columns, 1 all), the structure checksum;
    // the published-updates file is created. Raises 100 for a table without primary key (its
    // updates and deletes could not be logged).
    void PublishTable(int32_t columnMode);
    // UNPUBLISH: the published-updates file goes to its backup name (name + ".Old").
    void UnpublishTable();
    // Empties the published-updates file of a published table.
    void ClearPublishedUpdates();
    // The update record of one row change (operation 0 insert, 1 update, 2 delete) appended to
    // the log; nothing unless the table is published (and has a primary key).
    void WritePublishedRecord(int32_t rowNumber, TWDBRowValues& values, int32_t operation);
    // SAVE UPDATES of this table: each logged record as int32 length and the record
    // (compressed at level > 0); lastStamp the last record's stamp. Stops and answers false
    // when the session's progress answers false. 1304 "The t table is not published".
    bool SaveUpdatesToStream(TWDBStream& target, int64_t& bytesDone, int32_t level,
                             int64_t& lastStamp, int64_t totalBytes);
    // The cached-updates form: optional int32 total, then each record with its length.
    void WritePublishedUpdates(TWDBStream& target, bool withLengthPrefix);
    // One record of an update file into the update buffer; the bytes consumed (length + 4).
    int32_t ReadUpdatesFromStream(TWDBStream& source, int64_t& bytesDone, int32_t level);
    // The stamp of the record in the update buffer.
    int64_t ReadUpdateSequence();
    // Applies the record in the update buffer (one that lists this table's PublishID is
    // ignored); a missing row of an update is 1305 "No row found in the t table with the
    // primary key values of <key>" unless ignoreMissingRows; a missing row of a delete is
    // skipped.
    void ApplyBufferedUpdates(bool ignoreMissingRows);
    // A cached-updates stream of totalBytes: records applied in order. A source that ends
    // early or a length past the total is 1305 "... (Error reading the t table from the update
    // file)".
    void ApplyUpdatesFromStream(TWDBStream& source, bool ignoreMissingRows, int64_t totalBytes);
    // CREATE TABLE ... FROM UPDATES: the record in the update buffer as a row of target,
    // whose columns after __RowID take by position the table name, "Insert", "Update" or
    // "Delete", the stamp as a timestamp, the publish IDs (CR LF between), the key values and
    // the new values ("<column>: <value>" and CR LF each).
    void AddUpdateRow(TWDBBaseTableManager& target);
    // 1305 "No primary key constraint present in the t table" without one.
    void CheckPrimaryKey();
    TWDBMemoryStream& UpdateBuffer();
    void ClearUpdateBuffer();

    // ---- Switching to a work copy's files (wdb_base_table_manager_switch.cpp) ----
    // The files of a work copy are the table's own name + kWorkSuffix; old files are set aside
    // under + kAsideSuffix until a switch is done; the switch record is the name +
    // kSwitchRecordExtension.
    static constexpr std::u16string_view kWorkSuffix = u"__Work";
    static constexpr std::u16string_view kAsideSuffix = u"__Old";
    static constexpr std::u16string_view kSwitchRecordExtension = u".WDBSwt";
    // Replaces the table's files by copy's (whole, under the work name; copy describes this
    // table with the work name): both are closed, the switch is recorded, old files are set
    // aside and the new ones renamed in, writeCatalog (when given) stores the definition
    // whose checksum is newChecksum, then the record and the old files go. When
    // writeCatalog fails the old files are put back. The table stays closed.
    void SwitchToFiles(TWDBBaseTableManager& copy, uint32_t oldChecksum, uint32_t newChecksum,
                       const std::function<void()>& writeCatalog);
    // Before the files are opened: an interrupted switch is completed when the catalog holds
    // its new checksum (catalogChecksum), else undone; work files and files set aside are
    // deleted. Nothing for a work copy or a transient table.
    void RecoverFileSwitch(uint32_t catalogChecksum);
    // Deletes the work files and files set aside (every error ignored but the last).
    void DeleteWorkFiles() { DeleteSetAside(); }
    // The extensions of the table's files that exist.
    std::vector<std::u16string> TableFileExtensionsPresent();
    // Called with 1, 2, ... after each step of a switch or its recovery (a record written, a
    // file renamed or deleted, the catalog written); tests stop a process there.
    std::function<void(int32_t)> OnSwitchStep;
    // The path of one of the table's files: folder, name + suffix, extension.
    std::u16string TableFilePath(std::u16string_view suffix, std::u16string_view extension) const;

    // ---- Row operations with triggers ----
    // The row operations of cursors and statements: read-only check (403, before any
    // trigger), the row lock or stale-row check (update, delete), the BEFORE triggers (one
    // that aborts stops the write without an error: false), the write, the AFTER triggers. An
    // engine error of these steps is offered to the ERROR triggers: none ran, it propagates;
    // one aborted, false; one asked to retry, everything runs again from the BEFORE triggers;
    // otherwise the error is dropped (and logged, request 153).
    bool InsertRow(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID, int32_t& rowVersion,
                   int32_t& rowIdentity);
    // False at once when no value of the row was assigned.
    bool UpdateRow(TWDBHandleObject* cursor, TWDBRowValues& values, int32_t& rowVersion,
                   int32_t rowIdentity, int32_t rowNumber);
    bool DeleteRow(TWDBHandleObject* cursor, int32_t& rowVersion, int32_t rowIdentity,
                   int32_t rowNumber);
    // Runs a trigger body (the routine layer's ExecuteRoutineBody); without one a trigger does
    // nothing.
    std::function<void(TWDBTriggerRun&)> OnExecuteTriggerBody;
    // The user trigger bodies run as: the owner of the table, set by whoever opens it (the
    // session's user when empty).
    void SetTableOwner(std::u16string user) { FTableOwner = std::move(user); }

    // ---- Constraints ----
    // Every NOT NULL column, then every key constraint in catalog order. For update and delete
    // the stored row is oldValues.
    // In deferred mode only the NOT NULL columns and, for an insert, the foreign keys are
    // checked (the whole-table passes of OPTIMIZE, ALTER TABLE and EMPTY TABLE).
    void CheckConstraints(TWDBRowValues& values, TWDBRowValues* oldValues, int32_t rowNumber,
                          TWDBCheckKind kind, bool deferred = false);
    // The whole-table pass: every live row is checked (deferred) with the status line
    // "Altering the t <name> - <statusText>..." and progress. A failing row is logged as
    // rowErrorText filled with the row's primary key (its __RowID without primary key) and
    // the error's message, and the error propagates. False when the progress was cancelled.
    bool CheckAllRows(TWDBCheckKind kind, std::u16string_view statusText,
                      std::u16string_view rowErrorText);
    // 1004 "The column c in the table t cannot be NULL" (or the column's own code and text).
    [[noreturn]] void NotNullError(const TWDBColumn& column) const;
    // 1004 "The <type> <name> for the table t has been violated (<detail>)" (or the
    // constraint's own code and text).
    [[noreturn]] void ConstraintError(const TWDBConstraint& constraint,
                                      std::u16string_view detail) const;
    // The list by which foreign-key checks find the managers of related tables (not owned;
    // the manager registers itself there while open).
    void SetTableManagers(TWDBTableManagers* managers) noexcept { FTableManagers = managers; }
    TWDBTableManagers* TableManagers() const noexcept { return FTableManagers; }
    // Every foreign key's target manager gives back the key-row locks taken for this table's
    // checks; 1006 "Cannot unlock the matching primary or unique keys in the table p" through
    // the foreign key when one cannot be released.
    void ReleaseReferencedKeys();
    // 402 "The table t must be open in order to perform this operation (CHECK CONSTRAINT)".
    [[noreturn]] void NotOpenError() const;
    // The key values of index indexNo as text, comma-separated.
    std::u16string KeyText(int32_t indexNo) const;
    // Frees the statements the triggers' bodies kept (the transaction ends, the manager
    // unprepares).
    void ReleaseTriggerStatements() noexcept;
    // BuildEmptyIndexes(true, written) of rows that go into the table: rows writes them,
    // handing each to its visit once it is in (its number and values, in row-number order),
    // and answers false when cancelled. The keys are taken from the rows as they come, so none
    // is read back; with a text index, or an index not empty, the rows are read back after.
    // expectedRows: how many rows are coming, to make room for their keys at once.
    bool BuildEmptyIndexesWithRows(
        const std::function<bool(const std::function<void(int32_t, TWDBRowValues&)>&)>& rows,
        const std::function<bool(int32_t, bool)>& written, int64_t expectedRows = 0);
    // The parts of CheckConstraints for a caller that chooses the constraints itself: every
    // NOT NULL column of the row; whether a foreign key of a work copy into its own table is
    // left to the pass over the whole copy (and noted for it); and one constraint's check,
    // which gives back the key-row locks taken for it when it fails.
    void CheckNotNullColumns(TWDBRowValues& values) const;
    bool DefersSelfReference(TWDBConstraint& constraint);
    void CheckConstraint(TWDBConstraint& constraint, TWDBRowValues& values,
                         TWDBRowValues* oldValues, int32_t rowNumber, TWDBCheckKind kind);

protected:
    // ---- The schema-object life cycle ----
    // The session keeps tables open, the table is not transient and not held exclusively.
    bool KeepOpen() override;
    // The table's files, navigators and key buffers.
    void OpenObject() override;
    // A kept-open table catches up with other sessions' changes.
    void Reopen() override { Synchronize(); }
    // Opens (and closes) the managers of the tables related by foreign keys, as the System
    // user; a failure closes those opened so far.
    void OpenRelated() override;
    void CloseRelated() override;
    // Compiles the triggers' WHEN conditions and bodies (not for a work copy), so that a
    // trigger that no longer compiles fails the open rather than a later write.
    void Prepare() override;
    void Unprepare() override { UnprepareExpressions(); }
    // The files closed; an information table must be filled again, the read lock goes.
    void CloseObject() override;
    bool InDatabaseTransaction() const override;

private:
    TWDBBaseTable& Table() const noexcept { return *FTable; }
    // Runs body as user on the session's user stack (nothing to switch without an execution
    // session, nor when user is already the current user, name for name).
    void RunAsUser(const std::u16string& user, const std::function<void()>& body);
    // 503 unless the session's current user holds the privilege on the table. A pass the
    // writing statement left for this row (PassNextRowPrivilege) answers once instead.
    void CheckRowPrivilege(int32_t number, std::u16string_view operation) {
        if (FPassedRowPrivilege == number && number != 0) {
            FPassedRowPrivilege = 0;
            return;
        }
        CheckSessionRowPrivilege(number, operation);
    }
    // The operations' names for CheckRowPrivilege, sized when compiled (a literal handed to
    // the check would be measured at every row written).
    static constexpr std::u16string_view kInsertOperation = u"INSERT";
    static constexpr std::u16string_view kUpdateOperation = u"UPDATE";
    static constexpr std::u16string_view kDeleteOperation = u"DELETE";
    // CheckRowPrivilege's question to the session; a pass of another privilege is taken back.
    void CheckSessionRowPrivilege(int32_t number, std::u16string_view operation);
    // Reads row rowNumber into the row navigator's current row; 601 when it is not a live row.
    TWDBRowsetRowValues& ReadStored(int32_t rowNumber);
    // Sets FRowNavigator on row rowNumber as stored now; whether that row is live. A row the
    // navigator was set on by this call, with the row file's content stamp unchanged since,
    // is not looked up again (an UPDATE checks, locks and reads the same row in turn).
    bool PositionOnStored(int32_t rowNumber);
    // A private copy of a stored row for one update or delete (the navigator's current row
    // moves during the checks): the manager's spare, made at its first use after Open and
    // dropped by Close, or a new row while a write nested in this one (a CHECK calling a
    // routine that writes the table) holds the spare.
    class TStoredCopy;
    void AssignIdentityValues(TWDBRowValues& values);
    // The next value of identity column c (1011 past the Integer range, nothing drawn).
    void AssignNextIdentity(TWDBRowValues& values, int32_t c);
    // Fills the key buffer of indexNo from values with rowID.
    TWDBContainedIndexKeyValues& BuildKey(int32_t indexNo, const TWDBRowValues& values,
                                          int32_t rowID);
    bool IsTextIndex(int32_t indexNo) const;
    // The distinct words of a text index's text column (through its text filter).
    std::vector<std::u16string> Words(int32_t indexNo, TWDBRowValues& values);
    void InsertWords(int32_t indexNo, const std::vector<std::u16string>& words, int32_t rowID,
                     int32_t rowNumber);
    // tolerant: a word whose key is missing is passed over (undo of a half-done write).
    void DeleteWords(int32_t indexNo, const std::vector<std::u16string>& words, int32_t rowID,
                     bool tolerant);
    // The row's key (each word's key in a text index).
    void AddKeys(int32_t indexNo, TWDBRowValues& values, int32_t rowNumber);
    void DeleteKeys(int32_t indexNo, TWDBRowValues& values, bool tolerant);
    // From from's keys to to's (a text index changes only the words that differ).
    void ReplaceKeys(int32_t indexNo, TWDBRowValues& from, TWDBRowValues& to, int32_t rowNumber);
    bool KeyChanged(int32_t indexNo, const TWDBRowValues& values,
                    const TWDBRowValues& oldValues) const;
    // True when some other row than rowNumber holds the key built in indexNo's buffer; that
    // row is kept in FFoundKeyRow. The index navigator does not move.
    bool KeyExists(int32_t indexNo, int32_t rowNumber);
    void CheckKeyConstraint(TWDBConstraint& constraint, TWDBRowValues& values,
                            TWDBRowValues* oldValues, int32_t rowNumber, TWDBCheckKind kind);
    void CheckForeignKey(TWDBConstraint& foreignKey, TWDBRowValues& values,
                         TWDBRowValues* oldValues, TWDBCheckKind kind);
    // Foreign keys that still refer to the old key of a key constraint being changed or deleted.
    void CheckReferencingRows(TWDBConstraint& key, TWDBRowValues& values, TWDBRowValues& oldValues,
                              int32_t rowNumber, TWDBCheckKind kind);
    // The open manager of a related table (this one for itself); 402 when it is not open.
    TWDBBaseTableManager& RelatedManager(TWDBBaseTable& table);
    // True when a row other than exceptRow holds in index indexNo the key whose values are the
    // given columns of values (that row is kept in FFoundKeyRow).
    bool HasKey(int32_t indexNo, const TWDBRowValues& values, TWDBConstraintColumns& columns,
                int32_t exceptRow);
    // Locks the key row the last HasKey found for another table's check.
    bool LockReferencedKey();
    bool UnlockReferencedKeys();
    // The values of the given columns as key text.
    static std::u16string ValuesText(const TWDBRowValues& values, TWDBConstraintColumns& columns);
    // Runs write, then gives back the key-row locks of the foreign-key checks (also when it
    // fails).
    template <typename F>
    void HoldingReferencedKeys(F&& write);
    // Whether anything reads the modified marks of a row write's values, or the previous marks
    // their clearing keeps (logged: a published record is made from them).
    bool MarksRead(const TWDBRowValues& values, bool logged) const;
    // After a row write: the values' modified marks cleared, keeping the previous marks where
    // marksRead (MarksRead).
    static void ClearModifiedMarks(TWDBRowValues& values, bool marksRead);
    // Ends the key probes of an insert and drops the descents they kept.
    void DropKeyProbes() noexcept;
    // logged: the published record built for the deletion is appended after it.
    void WriteDeletion(TWDBRowValues& old, int32_t rowNumber, int32_t& rowVersion,
                       bool logged = false);
    void RaiseReadOnly(std::u16string_view operation) const;
    // Writes the headers unless a table transaction is open.
    void WriteFileHeaders();
    // Marks every file's header changed and writes them (unless in a transaction).
    void MarkHeadersChanged();
    // A fresh navigator and key buffer for the index at position (the slot must exist).
    void ResetIndexSlot(int32_t position);

    bool AcquireRowLock(TWDBHandleObject* owner, int32_t rowNumber, bool keep);
    // The row's byte lock, tried the session's retry count of times; no lock set is changed.
    bool TakeRowByteLock(int32_t rowNumber);
    // take() tried as TakeRowByteLock tries a row's lock.
    template <typename TTake>
    bool RetryRowLock(const TTake& take);
    // Takes against other processes the run of inserted rows KeepInsertedRowLocked holds
    // against this process alone; a row of it that cannot be had is left unlocked and logged.
    void TakePendingRowLocks();
    void LogInsertedRowUnlocked();
    bool ReleaseRowLock(int32_t rowNumber);
    // Frees every lock kept for the transaction; false at the first refused unlock.
    bool ReleaseTransactionLocks();
    // 0 current, 1 deleted (or its buffer reused), 3 modified.
    int32_t CheckRowCurrentState(int32_t rowNumber, int32_t expectedIdentity, bool checkVersion,
                                 bool skipVersion, int32_t expectedVersion);
    // A row inserted inside a transaction stays locked until the transaction ends (not in the
    // table's own transaction while InsertedRowsUnlocked: a bulk insert's rows, for which
    // nothing is called); a lock that cannot be had leaves it unlocked and is logged.
    // Inline in the one file that calls it; LockInsertedRow takes the lock.
    void KeepInsertedRowLocked(int32_t rowNumber);
    void LockInsertedRow(int32_t rowNumber);
    [[noreturn]] void RaiseRowError(int32_t code, std::u16string_view format) const;

    // Prepares the CHECK conditions (and the columns' expressions) of the table.
    void PrepareExpressions();
    // Releases the holders this manager's evaluator bound to the table's expressions (CHECK,
    // column expressions, trigger conditions and bodies).
    void UnprepareExpressions() noexcept;
    // Generated columns: on insert every one, on update those marked modified (a column they
    // read was changed) or whose expression calls a function.
    void AssignGeneratedValues(TWDBRowValues& values, bool update);
    void CheckCondition(TWDBConstraint& check, TWDBRowValues& values);

    // The operation's retry loop around the BEFORE triggers, write and AFTER triggers. (A
    // template called in place, defined and used in the triggers' file only.)
    template <typename TWrite>
    bool RunWithTriggers(int32_t kind, TWDBRowValues* oldRow, TWDBRowValues* newRow,
                         TWrite&& write);
    // Fires the (time, kind) list; stops at the first that aborts (or, for ERROR, retries).
    // True when some trigger ran.
    bool FireTriggers(int32_t time, int32_t kind, TWDBRowValues* oldRow, TWDBRowValues* newRow,
                      const EWDBException* exception, bool& abort, bool& retry);
    bool FireTrigger(TWDBTrigger& trigger, int32_t kind, TWDBRowValues* oldRow,
                     TWDBRowValues* newRow, const EWDBException* exception, bool& abort,
                     bool& retry, int32_t time);
    void ForEachFile(TWDBFileSet files, const std::function<void(TWDBTableFileManager&)>& action);
    // Restores keep-open, clears both transaction bits and gives the transaction lock back.
    void EndTableTransaction() noexcept;
    // Runs visit on every live row (row number, its values) with the session's progress;
    // false when the progress answered false and cancellable.
    bool ForEachLiveRow(bool cancellable,
                        const std::function<void(int32_t, TWDBRowValues&)>& visit);
    // Before a walk in file order reads the row: a row not cached is read with the rows that
    // follow it in one run.
    void ReadRowsAhead(int32_t number);
    // The trigger's WHEN condition over the bound rows (true without one; NULL is false).
    bool WhenHolds(TWDBTrigger& trigger);
    // The manager's evaluator (CHECK, column expressions, trigger conditions).
    TWDBLocalExprEvaluator& LocalEvaluator();
    // Where the trigger bodies' EXECUTE IMMEDIATE keeps its statements while the table's
    // database runs a transaction; null outside one.
    TWDBDynamicStatements* TriggerStatements();
    // The old row as the triggers see it: the stored value of every column a trigger reads,
    // NULL elsewhere.
    std::unique_ptr<TWDBRowsetRowValues> LoadTriggerRow(int32_t rowNumber,
                                                        std::unique_ptr<TWDBRowsetRow>& buffer);

    // Runs operation with the old row the triggers see, then gives back the row lock when
    // locked (also on failure). (A template as RunWithTriggers.)
    template <typename TOperation>
    bool WithOldRow(bool locked, int32_t rowNumber, TOperation&& operation);

    void StatusAltering(std::u16string_view text);
    // The "Altering" status line of the index at position, then its build (cancellable).
    bool BuildAlteredIndex(int32_t position);
    // The old row's values into target's columns by their old positions (NULL and a log line
    // for a value that does not convert). markModified: every value is marked modified, as a
    // row insert with its checks needs; a raw row write needs no marks. copies: the copy's
    // plan of values kept as stored bytes (made for values and old), if any.
    void ConvertRowForAlter(TWDBBaseTableManager& target, TWDBRowValues& old, TWDBRowValues& values,
                            bool markModified = true, TWDBStoredCopies* copies = nullptr);
    // Identity, generated and default values of the added columns; kept identity values
    // raise the counters.
    void FillAddedColumns(TWDBRowValues& values);
    void CheckRowForAlter(TWDBRowValues& values, bool checks);
    void AddConstraintToRows(TWDBConstraint& constraint, int32_t indexNo);
    void CopyIndexCounters(TWDBBaseTableManager& source);
    [[noreturn]] void SaveUpdatesError(std::u16string_view format,
                                       std::u16string_view extra) const;
    [[noreturn]] void LoadUpdatesError(std::u16string_view detail) const;
    [[noreturn]] void UpdateFileReadError() const;
    void CheckPublished() const;
    template <typename F>
    auto SavingUpdates(F&& body) -> decltype(body());
    template <typename F>
    auto LoadingUpdates(F&& body) -> decltype(body());
    static int32_t PrimaryKeyIndexOf(const TWDBBaseTable& table);
    // Reopens the files after change altered the definition's published state.
    void ChangePublishedState(const std::function<void()>& change);
    bool LogsUpdates() const;
    static void WriteColumnItem(TWDBMemoryStream& stream, const TWDBColumn& column,
                                const TWDBValue& value);
    // The record of a change into PublishRecord (update and delete read the stored row, so
    // it is built before the write), appended after the write succeeded.
    void BuildPublishedRecord(int32_t rowNumber, TWDBRowValues& values, int32_t operation);
    void AppendPublishedRecord();
    TWDBMemoryStream& PublishRecord();
    void WriteRecordTo(TWDBStream& target, TWDBMemoryStream& record, int32_t level);
    // A column group of the record in the update buffer into values (unknown columns read
    // past, a column of another data type 1305).
    void ReadColumnGroup(TWDBRowValues& values);
    bool FindUpdatedRow(TWDBRowValues& key, bool update, bool ignoreMissing, int32_t& rowNumber);
    // Applies one loaded change (first: the record's first column group) with the LOAD
    // triggers: BEFORE may skip it, ERROR may retry it from the record's second group or skip.
    void ApplyLoadedChange(int32_t operation, TWDBRowValues& first, bool ignoreMissingRows);
    // The ID list at the start of the record in the update buffer.
    void ReadPublishIDs(std::vector<std::u16string>& ids);
    // The operation code (1 to 3) and the stamp that follow the ID list.
    int32_t ReadOperation(int64_t& stamp);
    // A column group of the record as "<column>: <value>" lines.
    void ReadColumnGroupText(std::u16string& text);
    // The row, index, BLOB and published extensions, in the bit order of the switch record.
    std::vector<std::u16string> KnownFileExtensions() const;
    // Steps of a switch by the masks of the old and new files (see the .cpp).
    void CompleteSwitch(uint8_t oldMask, uint8_t newMask);
    void UndoSwitch(uint8_t oldMask, uint8_t newMask);
    void DeleteSetAside();
    void SwitchStepDone();
    // The logical pass of VerifyTable; rebuild flags the indexes found missing keys.
    bool VerifyRows(bool& errors, bool repair, std::vector<bool>& rebuild);
    // The checks of a row's BLOB references; true when the row's slots were repaired.
    bool VerifyBlobReferences(TWDBRowsetRow& row, TWDBRowValues& values,
                              TWDBSparseBitmap& claimed, bool repair, bool& errors);
    // Every key the row gives index indexNo is there with rowNumber.
    bool HasRowKeys(int32_t indexNo, TWDBRowValues& values, int32_t rowNumber);
    // Rebuilds the flagged indexes (on a failure once more with every index from an empty
    // index file); false when a build was cancelled.
    bool RebuildFlaggedIndexes(std::vector<bool>& rebuild);

    TWDBBaseTable* FTable;
    std::u16string FTableOwner;
    int32_t FTriggerDepth = 0;
    // The rows whose update or delete triggers are running, innermost last (WithOldRow): no
    // other owner may lock one of them, also where the transaction holds its lock.
    std::vector<int32_t> FRowsInTrigger;
    bool RowInTrigger(int32_t rowNumber) const;
    // PassNextRowPrivilege's privilege, 0 when none waits.
    int32_t FPassedRowPrivilege = 0;
    // PassNextRowCurrent's row, 0 when none waits.
    int32_t FPassedRowCurrent = 0;
    // RowPrivilegeSession's cast of the session, asked at every statement execution: the
    // same session object each time (a cross-cast, walked in full by dynamic_cast).
    mutable TWDBObjectCastCache<TWDBExecutionSession> FPrivilegeSessions;
    std::unique_ptr<TWDBLocalExprEvaluator> FEvaluator;
    // The dynamic statements the triggers' bodies keep inside a transaction.
    std::unique_ptr<TWDBDynamicStatements> FDynamicStatements;
    TWDBTableManagers* FTableManagers = nullptr;
    // The related tables whose managers OpenRelated opened, in order.
    std::vector<TWDBBaseTable*> FOpenedRelated;
    std::unique_ptr<TWDBRowLocks> FReferencedKeyLocks;
    std::unique_ptr<TWDBRowLocks> FHeldRowLocks;
    // The locks kept to the end of the transaction: rows locked with keep and released, rows
    // inserted in it, and bulk writes' rows. Those without owner, filed in ascending order (a
    // bulk insert's or write's), are held as runs of consecutive rows with no object per row.
    std::unique_ptr<TWDBRowLocks> FTransactionRowLocks;
    // Rows inserted inside the transaction whose byte lock is held against the sessions of
    // this process but not yet against other processes, which cannot see them before the files
    // are written: one run of consecutive rows, taken in one call when the next inserted row
    // breaks it and before a commit, flush or release of the transaction's locks.
    int32_t FPendingRunFirst = 0;
    int32_t FPendingRunCount = 0;
    // ReserveRowLocks's rows: FReservedNext .. FReservedEnd - 1 are still reserved.
    int32_t FReservedNext = 0;
    int32_t FReservedEnd = 0;
    std::unique_ptr<TWDBRowsetNavigator> FRowNavigator;
    std::vector<std::unique_ptr<TWDBContainedIndexKeyValues>> FIndexKeys;
    std::vector<std::unique_ptr<TWDBPositionedIndexNavigator>> FIndexNavigators;
    bool FRepairDroppedKeys = false;
    bool FRepairDeletedRows = false;
    // A work copy met a foreign key into itself and deferred its check.
    bool FDeferredForeignKeys = false;
    // A work copy takes rows without their keys; its indexes are built afterwards.
    bool FKeysDeferred = false;
    // Inside InsertRowData: a key constraint's check keeps its index descent for the key's
    // insert (ProbeInsert); the write drops whatever is left kept when it ends.
    bool FProbeKeys = false;
    // The row the last KeyExists found (0: none).
    int32_t FFoundKeyRow = 0;
    // The row file's content stamp when PositionOnStored last set FRowNavigator on a live
    // row (-1: none since the navigator was made).
    int64_t FPositionedStamp = -1;
    // The spare of TStoredCopy and whether a write holds it.
    TWDBNewRow FSpareStored;
    bool FSpareStoredHeld = false;
    int32_t FSwitchStep = 0;
    // Applying a record: the IDs it passed through go into the records it causes.
    bool FApplyingUpdates = false;
    std::vector<std::u16string> FPublishIDs;
    std::unique_ptr<TWDBMemoryStream> FPublishRecord;
    std::unique_ptr<TWDBMemoryStream> FUpdateBuffer;
    int64_t FPublishStamp = 0;
    bool FInformationFilled = false;
    bool FReadLocked = false;
    bool FInTransaction = false;
    bool FInsertedRowsUnlocked = false;
    // Set by SkipInsertChecks: the table's rows take no computed values and no checks.
    bool FPlainInserts = false;
    // What BeginBulkInsert looked up, used while FInsertShaped is set.
    struct TInsertShape {
        bool Identities = false;
        bool Generated = false;
        bool Defaults = false;
        bool NotNull = false;
    };
    TInsertShape FInsertShape;
    bool FInsertShaped = false;
    // The kinds of column of the table's definition, from a walk of its columns.
    TInsertShape InsertShape();
    // What BeginBulkWrite looked up: whether a column is generated (by an expression), the
    // NOT NULL columns, and per index the row positions of the columns KeyChanged compares
    // (a text index's text column alone). Used while FBulkShape is set and its index count
    // is the manager's.
    struct TBulkShape {
        bool Generated = false;
        std::vector<int32_t> NotNull;
        std::vector<std::vector<int32_t>> KeyColumns;
        // Per index: whether a deleted row's entry may wait (SetKeyRemovalsDeferred).
        std::vector<uint8_t> Deferrable;
        // Per constraint: the columns of a key or foreign key (empty for a CHECK), and
        // whether a row's delete has anything to check.
        struct TConstraint {
            std::vector<int32_t> Columns;
            bool CheckedOnDelete = true;
        };
        std::vector<TConstraint> Constraints;
        // The constraints a row's delete checks, and those an update checks whatever it
        // changes (a CHECK condition); an update checks the others only when it marks one of
        // UpdateColumns (the columns of the keys and foreign keys) modified.
        std::vector<int32_t> DeleteChecked;
        std::vector<int32_t> UpdateChecked;
        std::vector<int32_t> UpdateColumns;
        bool ForeignKeys = false;
        // One of UpdateChecked is no CHECK condition (its check may compare with the stored row).
        bool UpdateReadsStored = false;
        // UpdateColumns and every index key's columns, each once, in ascending order.
        std::vector<int32_t> ComparedColumns;
    };
    // Whether a bulk write's row check of constraint constraintNo can find anything (the
    // shape above); the check itself decides.
    bool BulkCheckNeeded(int32_t constraintNo, const TWDBRowValues& values,
                         TWDBCheckKind kind) const;
    // Inside a bulk write of a table computing no generated value: whether values leave every
    // column of an index key, a key and a foreign key unmarked (an update compares none of
    // them with the stored row).
    bool UpdateLeavesKeyColumns(const TWDBRowValues& values) const;
    TBulkShape FBulkShapeData;
    bool FBulkShape = false;
    // A shape kept for a table with triggers: the catalog's change counter it was looked up
    // under (DropStaleBulkShape compares it at every row written).
    bool FBulkShapeWatched = false;
    int32_t FBulkShapeCounter = 0;
    // FBulkShapeData still describes the table as the catalog stood at FBulkShapeKeptAt (kept
    // between writes; dropped by closing).
    bool FBulkShapeKept = false;
    int32_t FBulkShapeKeptAt = 0;
    // The catalog's change counter, or -1 without a database.
    int32_t CatalogChangeCounter() const;
    // Drops a watched shape whose catalog has changed since it was looked up.
    void DropStaleBulkShape() {
        if (FBulkShapeWatched && FBulkShape && CatalogChangeCounter() != FBulkShapeCounter) {
            FBulkShape = false;
        }
    }
    // The primary key entries of deleted rows waiting for RemovePendingKeys, per index (in
    // FIndexKeys' order): the key column's number, or NULL.
    struct TPendingKey {
        int64_t Number;
        bool Null;
    };
    std::vector<std::vector<TPendingKey>> FPendingKeys;
    size_t FPendingKeyCount = 0;
    // Entries waiting at most: their removal keeps the pages of one batch in the cache.
    static constexpr size_t kPendingKeysMost = 65536;
    bool FKeyRemovalsDeferred = false;
    // Whether this row's deletion leaves the entries of the deferrable indexes waiting.
    bool DefersKeyRemovals() const noexcept;
    // The entry of index indexNo for the deleted row old, waiting.
    void PendKey(int32_t indexNo, const TWDBRowValues& old);
    void DropPendingKeys() noexcept;
    // The type-5 lock of the table's own transaction was taken by StartTableTransaction.
    bool FTransactionLocked = false;
};

}  // namespace wrendb
