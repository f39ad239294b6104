#pragma once
// `TDataDirectory`: one open database of a session: a folder on disk, the in-memory database
// "Memory", or a database on a remote server. It keeps the sorted list of the tables open in it
// (each a shared `TDataTable`), the cursors and statements registered with it, the lock file of
// a local folder (`TDataDirectoryLocks`), the state of the database's single transaction, and
// the backup and restore of its tables.
//
// A table name stands for three files in Path: the name with the engine's data, index and BLOB
// extensions (the temporary extensions for a temporary table). Tables never holds two entries of
// one name.
//
// Transactions (what is locked, in order):
//   start     the transaction bytes: all of the folder's (unrestricted) or each listed table's
//             in ascending table number (restricted);
//   during    nothing reaches the files; writes take no write lock, reads no read lock;
//   commit    the write locks (all tables at once, or per table), then the bytes are released;
//   rollback  the bytes are released; the cached changes are dropped.
//
// Backup file (little-endian):
//   PART       SIZE    FIELD
//   header     16      signature digest (MD5 of the engine signature)
//              8       format version, int64: 42800
//              8       creation time, TDateTime
//              1 + n   description, short string
//              4       table count T, int32
//              T x (1 + n)  table names without the data extension
//   per table  1 + n   data file name (short string), 4 BLOB field count (int32),
//                      8 logical size S (int64), then the copy of S bytes (engine_file.h's
//                      compressed-copy format, or the bytes as they are at level 0);
//              1 + n, 8, copy   the index file; and the BLOB file when the count is above 0.
// A restore writes each wanted table's files under temporary names and renames them into place
// only after the table's whole section was read, so a failure leaves the table's old files.
// Table names from a backup file or a caller that would leave the folder (a delimiter, "..", a
// drive) are refused.
//
// Ownership: the session owns its directories; a directory owns its table entries, its lock file
// and its registrations' list (not the cursors and statements themselves). One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/data_directory_locks.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/safe_object.h"
#include "engines/tarn/core/support_strings.h"

namespace tarn {

class TDataSession;

// Backup progress (step text, percent) and log (message) callbacks.
using TBackupProgressCallback = void (*)(void* userData, const std::string& step, uint16_t percent);
using TBackupLogCallback = void (*)(void* userData, const std::string& message);

constexpr int64_t kBackupFormatVersion = 42800;

class TDataDirectory : public TSafeObject {
public:
    // Keeps the first 60 characters of the name; a local session's database opens its lock file
    // (ReadOnly = NoLocking).
    TDataDirectory(TDataSession* session, const std::string& folder, const std::string& name);
    // Rolls back an active local transaction, frees the registered statements' and cursors'
    // entries, every table entry and the lock file.
    ~TDataDirectory() override;

    TDataSession* Session() const { return FSession; }
    int32_t RemoteHandle() const { return FRemoteHandle; }
    void SetRemoteHandle(int32_t v) { FRemoteHandle = v; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    const std::string& Path() const { return FPath; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool v) { FKeepTablesOpen = v; }
    TDataDirectoryLocks* Locks() const { return FLocks.get(); }
    const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return FTables; }
    const std::vector<TDataTable*>& TransactionTables() const { return FTransactionTables; }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    uint16_t RefCount() const { return FRefCount; }
    void IncRef() { ++FRefCount; }
    void DecRef() {
        if (FRefCount > 0)
            --FRefCount;
    }
    bool IsRemote() const;

    // Registered cursors and statements: freed with the database (each removes itself when
    // freed); removal of an absent item is ignored.
    void AddCursor(TSafeObject* cursor);
    void RemoveCursor(TSafeObject* cursor);
    void AddStatement(TSafeObject* statement);
    void RemoveStatement(TSafeObject* statement);
    size_t CursorCount() const { return FCursors.size(); }
    size_t StatementCount() const { return FStatements.size(); }

    // DatabaseName for a remote database or a server's session, else Path without its trailing
    // delimiter. Every error of the database names it so.
    std::string GetDatabaseName() const;
    bool IsInMemory() const;

    // Server only: the database's progress and log callbacks get `userData` (another connection
    // thread). Cursors and statements retarget their own callbacks.
    void RetargetCallbacks(void* userData);

    // --- Tables -------------------------------------------------------------------------------
    void GetTableNames(TStringList& names);
    // Binary search ignoring case (trimmed names); `index` is the insertion point when absent.
    bool FindTable(const std::string& name, size_t& index) const;
    bool TableExists(const std::string& name, bool openOnly, bool temporary);
    std::string GetTempTableName();
    // 11013 naming the table when the database is read-only.
    void CheckReadOnly(const std::string& tableName) const;
    TDataTable* CreateTable(const std::string& name, const std::string& altName,
                            const TTableDefinition& definition, bool temporary);
    // Flags c and d: the cursor's two kinds (PlainCursorCount counts users whose flags are
    // equal; d keeps a table out of an active unrestricted transaction).
    TDataTable* OpenTable(const std::string& name, const std::string& altName, bool verify,
                          bool noUser, bool c, bool d, bool temporary, bool exclusive);
    // 11010 when the entry is not listed.
    void CloseTable(TDataTable* table, bool force, bool noUser, bool c, bool d);
    void RenameTable(const std::string& name, TDataDirectory* target, bool backup,
                     const std::string& newName);
    void DeleteTable(const std::string& name);
    void CloseUnusedTables();

    // --- Transactions -------------------------------------------------------------------------
    void StartTrans(bool localOnly, const std::vector<std::string>& tables = {});
    void CommitTrans(bool flush, bool end, bool localOnly);
    void RollbackTrans(bool localOnly);
    void CommitPending();

    // --- Backup and restore -------------------------------------------------------------------
    void SetProgressCallback(void* userData, TBackupProgressCallback routine);
    void SetLogCallback(void* userData, TBackupLogCallback routine);
    // False (with the error logged) when the backup fails; no backup file is left then.
    bool Backup(const std::string& fileName, const std::string& description, bool logWanted,
                bool progressWanted, const std::vector<std::string>& tables, uint8_t level);
    // False on any failure (a file that is not a backup, 12036 included), never raises.
    bool GetBackupInfo(const std::string& fileName, std::string& description,
                       std::vector<std::string>& tables, double& created);
    // False (with the error logged) when the restore fails.
    bool Restore(const std::string& fileName, const std::vector<std::string>& tables,
                 bool logWanted, bool progressWanted);
    void DoBackupProgress(const std::string& fileName, uint16_t percent);
    void DoLog(const std::string& message);

    // Remote: waits for the reply, passing progress (kind 4) and log (kind 5) callbacks on.
    int WaitForServerReply();
    int ExecuteRequest();
    // One request about this database: the code, RemoteHandle, what `writeParams` adds; the reply
    // is checked. The caller holds the session's request lock (TRequestGuard) while it reads
    // the reply's values.
    void RemoteRequest(uint16_t code, const std::function<void()>& writeParams = {});

private:
    // Commits `tables` last first. Over more than one local table a commit record makes it all
    // or none: every table's journal names the record and stays until the record is removed
    // (the commit point); restricted commits hold every write lock until then.
    void CommitTables(const std::vector<TDataTable*>& tables, bool end, bool flush,
                      bool restricted);
    TDataTable* OpenEntry(const std::string& name, const std::string& altName, bool verify,
                          bool noUser, bool c, bool d, bool temporary, bool exclusive);
    void FreeEntry(size_t index);
    void SortEntry(TDataTable* table);
    size_t IndexOf(const TDataTable* table) const;
    std::string TableFileName(const std::string& name, bool temporary) const;
    [[noreturn]] void Raise(TErrorCode code, const std::string& table = {}) const;
    bool LocalBackup(const std::string& fileName, const std::string& description,
                     const std::vector<std::string>& tables, uint8_t level);
    bool LocalRestore(const std::string& fileName, const std::vector<std::string>& tables);

    TDataSession* FSession;
    int32_t FRemoteHandle = 0;
    std::string FDatabaseName;
    std::string FPath;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TDataDirectoryLocks> FLocks;
    std::vector<std::unique_ptr<TDataTable>> FTables;
    std::vector<TDataTable*> FTransactionTables;
    std::vector<TSafeObject*> FCursors;
    std::vector<TSafeObject*> FStatements;
    uint16_t FRefCount = 0;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FProgressWanted = false;
    bool FLogWanted = false;
    void* FProgressData = nullptr;
    TBackupProgressCallback FProgressRoutine = nullptr;
    void* FLogData = nullptr;
    TBackupLogCallback FLogRoutine = nullptr;
};

// True when `name` is a plain table name: not empty, no path delimiter, no drive, not "." or
// "..", so that the table's files stay in their folder.
bool IsPlainTableName(const std::string& name);

}  // namespace tarn
