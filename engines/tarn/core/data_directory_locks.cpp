/*
 * Coordinates access to a database's tables by locking byte ranges of one lock file, which also
 * stores the numbered list of table names. FindOrAddTable gives a table its number, and the number
 * fixes which bytes stand for its transaction lock and its read and write region. A
 * TDataTableLocks keeps the bits of the locks it holds and has its owning TDataDirectoryLocks do
 * the byte locking; the calls for all tables lock one whole span and set the same bit in the known
 * entries. Open comes before any locking: it creates or reads the file and decides whether locking
 * is switched off.
 */
#include "engines/tarn/core/data_directory_locks.h"

// Design notes.
//
// Invariants:
//   1. The name list only grows, at its end, and only under the lock-file write lock; so the
//      number and name of a known entry never change and a reader only has to append entries
//      beyond its known count when the stamp moved.
//   2. An entry's bits follow 0 -> 1 -> 0, 0 -> 2 or 6 -> 0, 0 -> 4 -> 0; bit 1 is never set
//      while 2 or 4 is. A failed lock leaves the bits as before the call (a write lock that
//      fails on its region gives back the transaction byte it took in the same call).
//   3. A lock call answers whether this call took the lock, so that callers release only what
//      they took.
//   4. Under NoLocking nothing touches the file: every lock succeeds at once.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_paths.h"

namespace tarn {

namespace {

uint16_t DrawReadByte() {
    // Seeded once by the engine's Start; any uniform draw over 0..65534 will do.
    auto q = static_cast<uint16_t>(std::rand() % 65535);
    return q == 0 ? 1 : q;
}

void SleepMs(int ms) {
    // A wait of zero or less means the next attempt follows at once.
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

bool SameName(const std::string& a, const std::string& b) {
    return CompareTextWithUserLocale(a, b) == 0;
}

}  // namespace

void FindTableFileNames(const std::string& path, bool inMemory, TStringList& names) {
    const std::string& ext = Engine().Settings().TableDataExtension;
    FileRegistries().FindFiles(inMemory, path + "*" + ext, names, false);
}

// --- Geometry ----------------------------------------------------------------------------------

// The offsets are the engine's lock-region values (data_engine.h), computed once at its start.
static_assert(TLockRegions{}.DirectoryLockSize == TDataDirectoryLocks::kRegionLength);
// The single-table locks count with this class's constants and the engine's table of regions with
// its own sizes. If they drifted apart, a lock on all tables would no longer span the single ones,
// so a mismatch stops the build.
static_assert(TLockRegions{}.TableWriteLockSize == TDataDirectoryLocks::kRegionLength);
static_assert(TLockRegions{}.TransLockSize == TDataDirectoryLocks::kMaxTables);
static_assert(TLockRegions{}.AllTablesLockSize ==
              TDataDirectoryLocks::kMaxTables * TDataDirectoryLocks::kRegionLength);

int64_t TDataDirectoryLocks::LockFileRegionStart() {
    return Engine().LockRegions().DirectoryLockOffset;
}

// Transaction bytes count downwards from the lock-file region. If that region started at 1000,
// table 1 would have byte 999 and table 3 byte 997.
int64_t TDataDirectoryLocks::TransByteOf(int32_t tableNumber) {
    return LockFileRegionStart() - tableNumber;
}

// Lowest byte of the range that LockAllTrans takes. The range covers tables 1 to kMaxTables as
// long as TableLockBase equals DirectoryLockOffset - kMaxTables.
int64_t TDataDirectoryLocks::AllTransStart() {
    return Engine().LockRegions().TableLockBase;
}

int64_t TDataDirectoryLocks::RegionStartOf(int32_t tableNumber) {
    // Regions are stacked downwards: table 1 ends just below TableLockBase and table 2 just below
    // table 1. The number is widened before the multiplication so that the product is formed in 64
    // bits.
    return Engine().LockRegions().TableLockBase - static_cast<int64_t>(tableNumber) * kRegionLength;
}

// The base is the upper end of the stacked regions, so subtracting their total size gives the
// lowest byte, from which a range can be locked upwards.
int64_t TDataDirectoryLocks::AllRegionsStart() {
    const TLockRegions& r = Engine().LockRegions();
    return r.AllTablesLockBase - r.AllTablesLockSize;
}

// --- TDataTableLocks ---------------------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks* owner, int32_t tableNumber,
                                 std::string tableName)
    : FOwner(owner), FTableNumber(tableNumber), FTableName(ShortString(tableName)) {}

int64_t TDataTableLocks::RegionStart() const {
    return TDataDirectoryLocks::RegionStartOf(FTableNumber);
}

int64_t TDataTableLocks::TransByte() const {
    return TDataDirectoryLocks::TransByteOf(FTableNumber);
}

void TDataTableLocks::Raise(TErrorCode code) const {
    FOwner->Raise(code, FTableName);
}

// Locks one randomly drawn byte of the table's region. Readers therefore share the region unless
// they draw the same byte, while a writer, who needs the whole region, is kept out by any one of
// them. Under a write or transaction lock already held here no read lock is taken, and the answer
// is false.
bool TDataTableLocks::ReadLock() {
    if ((FFlags & (kReadLocked | kWriteLocked | kTransLocked)) != 0) {
        return false;
    }
    const auto& s = Engine().Settings();
    uint16_t q = 0;
    if (!FOwner->LockRandomByte(q, s.TableReadLockRetryCount, s.TableReadLockWaitTime,
                                RegionStart())) {
        Raise(TARN_READLOCK);
    }
    // Remembered because the unlock has to name the very byte that was drawn.
    FReadByte = q;
    FFlags |= kReadLocked;
    return true;
}

void TDataTableLocks::ReadUnlock() {
    if ((FFlags & kReadLocked) == 0) {
        return;
    }
    if (!FOwner->UnlockByte(FReadByte, RegionStart())) {
        Raise(TARN_READUNLOCK);
    }
    // Cleared after the unlock has succeeded; when it fails, the bit still says that the lock is
    // held.
    FFlags &= static_cast<uint8_t>(~kReadLocked);
}

// The answer concerns the transaction byte, not the write lock: it is true when this call took
// that byte. With the byte already held the region is still locked, but the answer is false. The
// read bit is not tested here, so a caller gives up its read lock first.
bool TDataTableLocks::WriteLock(bool withTrans) {
    if ((FFlags & kWriteLocked) != 0) {
        return false;
    }
    const auto& s = Engine().Settings();
    bool tookTrans = false;
    if (withTrans && (FFlags & kTransLocked) == 0) {
        if (!FOwner->LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, 1,
                               TransByte())) {
            Raise(TARN_WRITELOCK);
        }
        FFlags |= kTransLocked;
        tookTrans = true;
    }
    // The range includes every byte a reader can draw, so a single reader makes the attempt fail
    // until it leaves or the retries run out.
    if (FOwner->LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime,
                          TDataDirectoryLocks::kRegionLength, RegionStart())) {
        FFlags |= kWriteLocked;
        return tookTrans;
    }
    if (tookTrans) {
        FOwner->UnlockRange(1, TransByte());
        FFlags &= static_cast<uint8_t>(~kTransLocked);
    }
    Raise(TARN_WRITELOCK);
}

// Releases the region first and the transaction byte after it, and that byte only on request, so a
// transaction can outlast the write. Without a write lock it returns at once, even if the
// transaction byte is held; TransUnlock is the call for that case.
void TDataTableLocks::WriteUnlock(bool withTrans) {
    if ((FFlags & kWriteLocked) == 0) {
        return;
    }
    if (!FOwner->UnlockRange(TDataDirectoryLocks::kRegionLength, RegionStart())) {
        Raise(TARN_WRITEUNLOCK);
    }
    FFlags &= static_cast<uint8_t>(~kWriteLocked);
    if (withTrans && (FFlags & kTransLocked) != 0) {
        if (!FOwner->UnlockRange(1, TransByte())) {
            Raise(TARN_WRITEUNLOCK);
        }
        FFlags &= static_cast<uint8_t>(~kTransLocked);
    }
}

// There is one byte per table, so one holder at a time. It lies outside the read and write region,
// so readers are not disturbed by it.
bool TDataTableLocks::TransLock() {
    if ((FFlags & kTransLocked) != 0) {
        return false;
    }
    const auto& s = Engine().Settings();
    if (!FOwner->LockRange(s.TableTransLockRetryCount, s.TableTransLockWaitTime, 1, TransByte())) {
        Raise(TARN_TRANSLOCK);
    }
    FFlags |= kTransLocked;
    return true;
}

void TDataTableLocks::TransUnlock() {
    if ((FFlags & kTransLocked) == 0) {
        return;
    }
    if (!FOwner->UnlockRange(1, TransByte())) {
        Raise(TARN_TRANSUNLOCK);
    }
    FFlags &= static_cast<uint8_t>(~kTransLocked);
}

// --- TDataDirectoryLocks -----------------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory* directory, std::string path,
                                         std::string databaseName, bool inMemory)
    : FDirectory(directory), FPath(std::move(path)), FDatabaseName(std::move(databaseName)) {
    FLockFile.SetInMemory(inMemory);
    // Built from the member, since the parameter has been moved from. The file is not opened here;
    // that is left to Open.
    FLockFile.SetFileName(FPath + Engine().LockFileName());
}

TDataDirectoryLocks::~TDataDirectoryLocks() {
    // The process shares one lock file among its sessions, so a lock left behind here would
    // outlive this database: give back every lock still held.
    try {
        // The locks on all tables go first. Releasing them clears the matching bits in the
        // entries, so the loop below gives back just the locks taken table by table.
        if (FAllWrite) {
            UnlockAllWrite();
        }
        if (FAllTrans) {
            UnlockAllTrans();
        }
        for (auto& t : FTables) {
            if ((t->Flags() & TDataTableLocks::kWriteLocked) != 0) {
                t->WriteUnlock(true);
            }
            // These two calls need no test of their own, as they return at once when their bit is
            // not set.
            t->TransUnlock();
            t->ReadUnlock();
        }
    } catch (...) {
        // Destructors never throw; the locks go with the last handle of the file.
    }
    FTables.clear();
    try {
        FLockFile.Close();
    } catch (...) {
        // Destructors never throw; a close failure leaves nothing to repair.
    }
}

void TDataDirectoryLocks::Raise(TErrorCode code, const std::string& table) const {
    Engine().RaiseError(code, {.Database = FDatabaseName, .Table = table});
}

// Numbers the tables from 1 in the order the folder search yields them and stops at kMaxTables. It
// replaces the whole list, which is acceptable only while a new lock file is being made and no
// number has been handed out.
void TDataDirectoryLocks::FillFromFolder() {
    TStringList names;
    FindTableFileNames(FPath, FLockFile.InMemory(), names);
    FTables.clear();
    for (const std::string& n : names) {
        if (static_cast<int32_t>(FTables.size()) >= kMaxTables) {
            break;
        }
        FTables.push_back(
            std::make_unique<TDataTableLocks>(this, static_cast<int32_t>(FTables.size()) + 1, n));
    }
}

void TDataDirectoryLocks::Open() {
    if (!FLockFile.Exists()) {
        try {
            FLockFile.CreateFile();
            // WriteLockFile raises the stamp before writing, so a new file starts with stamp 1,
            // and this object then already counts its own list as current.
            FChangeStamp = 0;
            FillFromFolder();
            WriteLockFile();
            FLockFile.Close();
        } catch (...) {
            // A folder we cannot write: the database works without locks (read-only). When
            // another process created the file meanwhile, the shared open below decides.
            FLockFile.Close();
            if (!FLockFile.Exists()) {
                FNoLocking = true;
            }
        }
    }
    if (FLockFile.Exists()) {
        // Up to 11 attempts with a pause of 100 ms after each failure, so about 1.1 seconds of
        // waiting at most. An attempt that opened the file but could not read it leaves it open,
        // and the next one goes straight on to reading.
        for (int attempt = 0; attempt <= 10 && FLockFile.Exists(); ++attempt) {
            try {
                if (!FLockFile.IsOpen()) {
                    FLockFile.SetReadOnly(false);
                    FLockFile.Open();
                }
                // Write access was asked for; if the file is read-only all the same, locking is
                // switched off and the calls below return without touching the file.
                if (FLockFile.ReadOnly()) {
                    FNoLocking = true;
                }
                if (FTables.empty()) {
                    // The read lock keeps another session from rewriting the list while it is
                    // being read.
                    LockFileReadLock();
                    try {
                        ReadLockFile();
                    } catch (...) {
                        LockFileReadUnlock();
                        throw;
                    }
                    LockFileReadUnlock();
                }
                break;
            } catch (...) {
                // Swallowed: the next attempt follows after a pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!FLockFile.IsOpen()) {
            FNoLocking = true;
        }
    } else {
        FNoLocking = true;
    }
}

// The file holds a 4-byte stamp, a 4-byte list size that counts itself, and then a length byte and
// the characters for each name. For "A" and "Bcd" the entries take 2 + 4 = 6 bytes, the size is 10
// and the file has 14 bytes. The caller must hold the lock-file lock, for reading or for writing.
void TDataDirectoryLocks::ReadLockFile() {
    if (FNoLocking) {
        return;
    }
    TUseGuard<TEngineFile> use(FLockFile);
    uint8_t head[8];
    FLockFile.Seek(0, 0);
    FLockFile.Read(head, 4);
    int32_t stamp = GetI32(head);
    // An equal stamp means the list has not changed since it was last read or written here, so the
    // remaining bytes need not be read.
    if (stamp == FChangeStamp) {
        return;
    }
    FLockFile.Read(head + 4, 4);
    int32_t listSize = GetI32(head + 4);
    int64_t fileSize = FLockFile.GetSize();
    // A size below 4 could not even cover its own field, and one above the file size less the 4
    // stamp bytes would run past the end. In a file of 14 bytes the largest valid size is 10.
    if (listSize < 4 || listSize > fileSize - 4) {
        Engine().RaiseError(TARN_FILECORRUPT,
                            {.Database = FDatabaseName, .Table = FLockFile.FileName()});
    }
    FBuffer.assign(static_cast<size_t>(listSize - 4), 0);
    if (!FBuffer.empty()) {
        FLockFile.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
    }
    // Parse first, so that a damaged list changes nothing.
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < FBuffer.size()) {
        size_t len = FBuffer[pos];
        // Checks that the name ends inside the buffer before it is copied: with 6 bytes, an entry
        // at position 2 of length 4 would need 2 + 1 + 4 = 7 and is refused.
        if (pos + 1 + len > FBuffer.size() || names.size() >= static_cast<size_t>(kMaxTables)) {
            FBuffer.clear();
            Engine().RaiseError(TARN_FILECORRUPT,
                                {.Database = FDatabaseName, .Table = FLockFile.FileName()});
        }
        names.emplace_back(reinterpret_cast<const char*>(FBuffer.data() + pos + 1), len);
        pos += 1 + len;
    }
    FBuffer.clear();
    FBuffer.shrink_to_fit();
    // Taken over once the whole list has been parsed. Set earlier, it would make the next call
    // regard a damaged list as already known.
    FChangeStamp = stamp;
    // Adds only the entries beyond those known. The existing objects stay where they are, so their
    // lock bits and the pointers given out by FindOrAddTable remain valid.
    for (size_t k = FTables.size(); k < names.size(); ++k) {
        FTables.push_back(
            std::make_unique<TDataTableLocks>(this, static_cast<int32_t>(k) + 1, names[k]));
    }
}

// Rewrites stamp and list from the start of the file. FindOrAddTable calls it under the write
// lock, which keeps readers from seeing a new stamp with an old list.
void TDataDirectoryLocks::WriteLockFile() {
    if (FNoLocking) {
        return;
    }
    TUseGuard<TEngineFile> use(FLockFile);
    // Wraps to 1 instead of overflowing, so 0 is not written as a stamp.
    FChangeStamp = FChangeStamp == 2147483647 ? 1 : FChangeStamp + 1;
    uint8_t stamp[4];
    PutI32(stamp, FChangeStamp);
    FLockFile.Seek(0, 0);
    FLockFile.Write(stamp, 4);
    // Reserves the size field, which is filled in below when the total is known. The total
    // includes these 4 bytes, as ReadLockFile expects.
    FBuffer.assign(4, 0);
    for (const auto& t : FTables) {
        FBuffer.push_back(static_cast<uint8_t>(t->TableName().size()));
        FBuffer.insert(FBuffer.end(), t->TableName().begin(), t->TableName().end());
    }
    PutI32(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
    FLockFile.Write(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
    // Flushed before the caller releases the write lock, so that the next session to get the lock
    // finds the complete list.
    FLockFile.Flush();
    FBuffer.clear();
    FBuffer.shrink_to_fit();
}

// Shares the lock-file region among readers by means of one random byte, as a table's read lock
// does. There is one field for the drawn byte, so this object can hold one such lock at a time.
void TDataDirectoryLocks::LockFileReadLock() {
    if (!LockRandomByte(FLockFileReadByte, kLockFileRetries, kLockFileWait,
                        LockFileRegionStart())) {
        Raise(TARN_LOCKREADLOCK);
    }
}

void TDataDirectoryLocks::LockFileReadUnlock() {
    if (!UnlockByte(FLockFileReadByte, LockFileRegionStart())) {
        Raise(TARN_LOCKREADUNLOCK);
    }
}

void TDataDirectoryLocks::LockFileWriteLock() {
    if (!LockRange(kLockFileRetries, kLockFileWait, kRegionLength, LockFileRegionStart())) {
        Raise(TARN_LOCKWRITELOCK);
    }
}

void TDataDirectoryLocks::LockFileWriteUnlock() {
    if (!UnlockRange(kRegionLength, LockFileRegionStart())) {
        Raise(TARN_LOCKWRITEUNLOCK);
    }
}

// Looking up also runs under the write lock, because a miss turns into an append. The entry
// returned belongs to this object and must not be deleted by the caller.
TDataTableLocks* TDataDirectoryLocks::FindOrAddTable(const std::string& tableName) {
    LockFileWriteLock();
    TDataTableLocks* result = nullptr;
    try {
        // Another session may have added tables meanwhile. If both know 5 names and the other has
        // just added a sixth, the new table must become number 7, not a second number 6.
        ReadLockFile();
        std::string name = ShortString(tableName);
        for (const auto& t : FTables) {
            if (SameName(t->TableName(), name)) {
                result = t.get();
                break;
            }
        }
        if (result == nullptr) {
            if (static_cast<int32_t>(FTables.size()) >= kMaxTables) {
                Raise(TARN_DATABASEFULL);
            }
            FTables.push_back(std::make_unique<TDataTableLocks>(
                this, static_cast<int32_t>(FTables.size()) + 1, name));
            result = FTables.back().get();
            try {
                WriteLockFile();
            } catch (...) {
                // An entry that did not reach the file is taken back, since another session could
                // give the same number to a different table.
                FTables.pop_back();
                throw;
            }
        }
    } catch (...) {
        // Unlocks directly instead of through LockFileWriteUnlock, which could raise an error of
        // its own in place of the one being passed on.
        UnlockRange(kRegionLength, LockFileRegionStart());
        throw;
    }
    LockFileWriteUnlock();
    return result;
}

// Changes the bits in memory only; callers lock or unlock the bytes in the file first.
void TDataDirectoryLocks::SetAllBits(uint8_t bit, bool set) {
    for (auto& t : FTables) {
        t->SetFlags(set ? static_cast<uint8_t>(t->Flags() | bit)
                        : static_cast<uint8_t>(t->Flags() & ~bit));
    }
}

// Locks the bytes of all possible table numbers in one range, so tables that get their number
// later are covered as well.
void TDataDirectoryLocks::LockAllTrans() {
    const auto& s = Engine().Settings();
    if (!LockRange(s.TableTransLockRetryCount, s.TableTransLockWaitTime, kMaxTables,
                   AllTransStart())) {
        Raise(TARN_TRANSLOCK);
    }
    FAllTrans = true;
    // With the bit set, a TransLock on a single table answers false instead of trying to lock a
    // byte inside the range already held.
    SetAllBits(TDataTableLocks::kTransLocked, true);
}

void TDataDirectoryLocks::UnlockAllTrans() {
    if (!UnlockRange(kMaxTables, AllTransStart())) {
        Raise(TARN_TRANSUNLOCK);
    }
    FAllTrans = false;
    SetAllBits(TDataTableLocks::kTransLocked, false);
}

// Takes the regions of all tables but none of the transaction bytes; LocalRestore gets those
// beforehand with LockAllTrans. One active reader of any table is enough to hold it up.
void TDataDirectoryLocks::LockAllWrite() {
    const auto& s = Engine().Settings();
    if (!LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime,
                   static_cast<int64_t>(kMaxTables) * kRegionLength, AllRegionsStart())) {
        Raise(TARN_TRANSLOCK);
    }
    FAllWrite = true;
    SetAllBits(TDataTableLocks::kWriteLocked, true);
}

void TDataDirectoryLocks::UnlockAllWrite() {
    if (!UnlockRange(static_cast<int64_t>(kMaxTables) * kRegionLength, AllRegionsStart())) {
        Raise(TARN_TRANSUNLOCK);
    }
    FAllWrite = false;
    SetAllBits(TDataTableLocks::kWriteLocked, false);
}

void TDataDirectoryLocks::UnlockAllWriteAndTrans() {
    // Both ranges are handed over in a single call, and the flags change only after it has
    // succeeded. This method goes to the file directly, so it has to test FNoLocking itself.
    if (!FNoLocking &&
        !FLockFile.UnlockRegions(
            {{AllRegionsStart(), static_cast<int64_t>(kMaxTables) * kRegionLength},
             {AllTransStart(), kMaxTables}})) {
        Raise(TARN_TRANSUNLOCK);
    }
    FAllWrite = false;
    FAllTrans = false;
    SetAllBits(TDataTableLocks::kWriteLocked | TDataTableLocks::kTransLocked, false);
}

// Leaves the locked byte in q, counted from 1, so q = 1 is the first byte of the region. With
// retries = 3 there are up to 4 attempts and 3 pauses.
bool TDataDirectoryLocks::LockRandomByte(uint16_t& q, int retries, int wait, int64_t regionStart) {
    q = DrawReadByte();
    if (FNoLocking) {
        return true;
    }
    int failures = 0;
    for (;;) {
        if (FLockFile.LockRegion(true, regionStart + q - 1, 1)) {
            return true;
        }
        if (++failures > retries) {
            return false;
        }
        // A fresh draw, because the refusal may come from another reader on the same byte. Against
        // a writer, who holds the whole region, only the waiting helps.
        q = DrawReadByte();
        SleepMs(wait);
    }
}

// Counts attempts as LockRandomByte does but asks for the same range each time; with retries = 0
// there is exactly one attempt. Failure is answered with false, so each caller can raise the error
// code that fits its lock.
bool TDataDirectoryLocks::LockRange(int retries, int wait, int64_t length, int64_t start) {
    if (FNoLocking) {
        return true;
    }
    int failures = 0;
    for (;;) {
        if (FLockFile.LockRegion(true, start, length)) {
            return true;
        }
        if (++failures > retries) {
            return false;
        }
        SleepMs(wait);
    }
}

// Needs the same q and region start that LockRandomByte worked with, as the byte is computed from
// them again.
bool TDataDirectoryLocks::UnlockByte(uint16_t q, int64_t regionStart) {
    if (FNoLocking) {
        return true;
    }
    return FLockFile.LockRegion(false, regionStart + q - 1, 1);
}

// Start and length must be those of the lock being released. Without locking it reports success,
// so callers clear their bits in the usual way.
bool TDataDirectoryLocks::UnlockRange(int64_t length, int64_t start) {
    if (FNoLocking) {
        return true;
    }
    return FLockFile.LockRegion(false, start, length);
}

}  // namespace tarn
