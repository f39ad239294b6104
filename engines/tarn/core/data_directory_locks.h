#pragma once
// The lock file of a data folder and the table-level locks taken in it.
//
//   TDataDirectoryLocks  the lock file of one open local database: the list of the folder's
//                        table names (a name's position is its fixed table number) and the
//                        byte ranges far beyond the end of the data where every process and
//                        session takes the folder's table locks.
//   TDataTableLocks      the lock state of one table name: read, write and transaction locks.
//
// Lock file contents (little-endian; nothing else is stored):
//   OFFSET  SIZE           FIELD        MEANING
//   0       4              stamp        int32 change stamp: 1 when first written, +1 on every
//                                       rewrite, 2147483647 followed by 1
//   4       4              list size    int32: 4 + the byte length of all name entries
//   8       list size - 4  entries      per table in number order: a length byte, then that many
//                                       1252 characters; no separator, no terminator
//
// Lock geometry (64-bit offsets taken from the engine's lock-region values, data_engine.h;
// TOP = 2^32 - 1, or 2^63 - 1 with large-file support; the file is never extended to them):
//   lock-file region       L = TOP - 65535, length 65535
//   transaction byte of t  L - t; all of them: [L - 4096, L)
//   region of table t      B - t * 65535, length 65535, with B = L - 4096;
//                          all of them: [B - 4096 * 65535, B)
// A read lock takes one byte, region start + q - 1 with q drawn at random in 1..65534 (a new draw
// before every retry); a write lock takes the whole region; a transaction lock the table's byte.
// Readers thus exclude each other only when they draw the same byte, every reader excludes a
// writer, and a writer excludes every reader.
//
// The byte-range locks are the file layer's (engine_file.h): exclusive and non-recursive, even
// through the one shared handle of a process, so two sessions of one process exclude each other
// like two processes do.
//
// Ownership and threads: the data directory owns its TDataDirectoryLocks (created and opened by
// its constructor) and every TDataTableLocks lives as long as it; open tables keep raw pointers
// to their entries. One object belongs to one session's database and is used by one thread at a
// time; reading and writing the name list run inside the lock file's handle lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/engine_file.h"

namespace tarn {

class TDataDirectory;
class TDataDirectoryLocks;

// The names, without extension, of the table data files in `path` (a folder with a trailing
// delimiter), on disk or among the engine's memory files, in listing order.
void FindTableFileNames(const std::string& path, bool inMemory, TStringList& names);

class TDataTableLocks {
public:
    static constexpr uint8_t kReadLocked = 1;
    static constexpr uint8_t kWriteLocked = 2;
    static constexpr uint8_t kTransLocked = 4;

    TDataTableLocks(TDataDirectoryLocks* owner, int32_t tableNumber, std::string tableName);

    // True when the read lock was taken now; false when the entry already holds a read, write or
    // transaction lock (nothing is taken then). Raises 10225 when refused after the retries.
    bool ReadLock();
    // Releases a read lock taken here; raises 10226 when the unlock fails (the bit stays set).
    void ReadUnlock();
    // Takes the table region (and, with withTrans, the transaction byte first when not held).
    // True when the transaction byte was taken in this call. Raises 10227; a failure on the
    // region gives back a transaction byte taken in this call.
    bool WriteLock(bool withTrans);
    // Releases the region and, with withTrans, the transaction byte. Raises 10228.
    void WriteUnlock(bool withTrans);
    // True when the transaction byte was taken now; false when already held. Raises 10229.
    bool TransLock();
    // Raises 10230.
    void TransUnlock();

    TDataDirectoryLocks* Owner() const { return FOwner; }
    int32_t TableNumber() const { return FTableNumber; }
    const std::string& TableName() const { return FTableName; }
    uint8_t Flags() const { return FFlags; }
    void SetFlags(uint8_t flags) { FFlags = flags; }
    uint16_t ReadByte() const { return FReadByte; }

    // Start of the table's 65535-byte region and offset of its transaction byte.
    int64_t RegionStart() const;
    int64_t TransByte() const;

private:
    [[noreturn]] void Raise(TErrorCode code) const;

    TDataDirectoryLocks* FOwner;
    int32_t FTableNumber;
    std::string FTableName;
    uint8_t FFlags = 0;
    uint16_t FReadByte = 0;
};

class TDataDirectoryLocks {
public:
    static constexpr int32_t kMaxTables = 4096;
    static constexpr int64_t kRegionLength = 65535;
    static constexpr int kLockFileRetries = 32768;
    static constexpr int kLockFileWait = 3;

    // `path` is the database folder with a trailing delimiter; `databaseName` names the database
    // in errors. Creates the lock-file object and an empty list; NoLocking false.
    TDataDirectoryLocks(TDataDirectory* directory, std::string path, std::string databaseName,
                        bool inMemory);
    // Gives back every lock still held (the process shares the file among its sessions), then
    // frees the entries and closes the lock file.
    ~TDataDirectoryLocks();
    TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
    TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

    // Opens or creates the lock file and loads the list. Never raises: a lock file that cannot be
    // created, opened for writing or opened at all leaves the database with NoLocking.
    void Open();

    // The entry of the name (found ignoring case, else appended in the caller's case) under the
    // lock-file write lock. Raises 9480 for a 4097th name, 10223 / 10224 for the lock file.
    TDataTableLocks* FindOrAddTable(const std::string& tableName);
    // Load the name list when its stamp moved / store it with the next stamp. Nothing under
    // NoLocking. A list that does not fit the file raises 8962.
    void ReadLockFile();
    void WriteLockFile();

    // All tables at once: the transaction-byte span (raises 10229 / 10230) and the table-region
    // span (raises 10229 / 10230); the bits change in the entries known now.
    void LockAllTrans();
    void UnlockAllTrans();
    void LockAllWrite();
    void UnlockAllWrite();
    // UnlockAllWrite then UnlockAllTrans (the end of a commit): the two spans are neighbours, so
    // one release covers both.
    void UnlockAllWriteAndTrans();

    // Primitives, all true at once under NoLocking. `q` receives the drawn byte (1..65534).
    bool LockRandomByte(uint16_t& q, int retries, int wait, int64_t regionStart);
    bool LockRange(int retries, int wait, int64_t length, int64_t start);
    bool UnlockByte(uint16_t q, int64_t regionStart);
    bool UnlockRange(int64_t length, int64_t start);

    // The geometry of the engine's current lock regions.
    static int64_t LockFileRegionStart();
    static int64_t TransByteOf(int32_t tableNumber);
    static int64_t RegionStartOf(int32_t tableNumber);
    static int64_t AllTransStart();
    static int64_t AllRegionsStart();

    TDataDirectory* Directory() const { return FDirectory; }
    TEngineFile& LockFile() { return FLockFile; }
    int32_t ChangeStamp() const { return FChangeStamp; }
    uint16_t LockFileReadByte() const { return FLockFileReadByte; }
    const std::vector<std::unique_ptr<TDataTableLocks>>& Tables() const { return FTables; }
    bool NoLocking() const { return FNoLocking; }
    void SetNoLocking(bool v) { FNoLocking = v; }
    const std::string& DatabaseName() const { return FDatabaseName; }

private:
    friend class TDataTableLocks;
    void FillFromFolder();
    void LockFileReadLock();
    void LockFileReadUnlock();
    void LockFileWriteLock();
    void LockFileWriteUnlock();
    void SetAllBits(uint8_t bit, bool set);
    [[noreturn]] void Raise(TErrorCode code, const std::string& table = {}) const;

    TDataDirectory* FDirectory;
    std::string FPath;
    std::string FDatabaseName;
    TEngineFile FLockFile;
    std::vector<uint8_t> FBuffer;
    int32_t FChangeStamp = 0;
    uint16_t FLockFileReadByte = 0;
    std::vector<std::unique_ptr<TDataTableLocks>> FTables;
    bool FNoLocking = false;
    bool FAllTrans = false;  // the all-tables spans held by this object
    bool FAllWrite = false;
};

}  // namespace tarn
