#pragma once
// `TWDBLockManager`: session slots and object locks in a lock file, and `TWDBLockableObject`,
// what the lock manager needs of the objects it locks.
//
// Processes and sessions that share a configuration or a database coordinate through a lock
// file that is never written: its bytes only carry byte-range locks (wdb_os_file.h). A lock
// manager owns one such file for one lockable object (the configuration root or a database's
// catalog), gives each session a slot in it and takes the object locks that configuration and
// catalog objects describe.
//
//   BYTES            USE
//   0 .. 4095        session slots: slot n (1..4096) is byte n - 1, held by the session for as
//                    long as its lock manager is open
//   4096 and above   object lock areas, as the objects give them (GetLockOffset/GetLockLength)
//
// Lock types: 1 shared, 2 exclusive, 3 read, 4 write, 5 transaction. Shared and read locks
// take the one byte offset + slot - 1 of the object's area, the others the whole area.
// Refused attempts are retried after GetLockWait milliseconds, GetLockRetries times at most or
// until TimeOut (milliseconds, -1 none) has passed; attempts never block.
//
// Session slots: the configuration's lock manager allocates the session's slot (the lowest
// free one) and every database lock manager of the session re-takes that same slot in its own
// file. When the configuration's manager cannot re-take a known slot it allocates a new one;
// a database lock manager that cannot take the session's slot fails its Open with
// EWDBException 300 ("Cannot lock the session slot %s in the lock file %s for exclusive
// access") rather than run without a slot. Subclasses choose the file's folder and keep the
// slot (GetSessionSlot/SetSessionSlot) and say which kind they are (AllocatesSessionSlot).
//
// A lock file that cannot be created, or that carries the read-only attribute, makes the Owner
// read-only; every slot and object lock of a read-only or transient owner answers true at
// once without touching the file.
//
// Threads: several threads may use one manager; the file's critical section serialises the
// individual lock calls. A session's own locks are tracked in the object's LockState, which
// the callers keep per session. Errors: 504 "The maximum number of concurrent sessions (4096)
// has been reached"; an object's lock errors (300, 301) come from the object.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wrendb {

class TWDBFileManager;
class TWDBFileStream;

// Lock types and their LockState bits.
constexpr int32_t kLockTypeShared = 1;
constexpr int32_t kLockTypeExclusive = 2;
constexpr int32_t kLockTypeRead = 3;
constexpr int32_t kLockTypeWrite = 4;
constexpr int32_t kLockTypeTransaction = 5;
constexpr uint8_t LockStateBit(int32_t type) noexcept {
    return type >= 1 && type <= 5 ? static_cast<uint8_t>(1u << (type - 1)) : 0;
}

// What the lock manager reads and changes of a lockable object: the configuration's lockable
// objects (configuration and catalog roots, users, databases, tables ...) implement it, and
// the owner of a lock file is one of them. Not thread-safe: each session keeps its own state.
class TWDBLockableObject {
public:
    virtual ~TWDBLockableObject() = default;

    virtual bool IsReadOnly() const = 0;
    virtual void SetReadOnly(bool value) = 0;
    virtual bool IsTransient() const = 0;
    virtual bool IsTemporary() const = 0;

    // The area of a lock type in the lock file, and how to retry a refused attempt.
    virtual int64_t GetLockOffset(int32_t type) const = 0;
    virtual int64_t GetLockLength(int32_t type) const = 0;
    virtual int32_t GetLockRetries(int32_t type) const = 0;
    virtual int32_t GetLockWait(int32_t type) const = 0;
    // False when the object's area for the type would lie in another object's (a numbered
    // object without a valid number). Nothing in the file is touched then: a shared lock (a
    // user's login) is refused at once, and an exclusive one (ALTER, DROP) is had, since no
    // session can hold the object shared.
    virtual bool HasLockArea(int32_t) const { return true; }

    // The lock types this session holds (LockStateBit of each).
    virtual uint8_t LockState() const = 0;
    virtual void SetLockState(int32_t type) = 0;
    virtual void ClearLockState(int32_t type) = 0;
    virtual int32_t TransactionCount() const = 0;
    virtual void IncTransactionCount() = 0;
    virtual void DecTransactionCount() = 0;

    // Raise EWDBException 300 / 301 naming the object and the lock type.
    [[noreturn]] virtual void RaiseLockError(int32_t type) = 0;
    [[noreturn]] virtual void RaiseUnlockError(int32_t type) = 0;

    // What the managers of the object's files name in their errors and how they lay out text:
    // the lower-case kind word ("configuration", "log" ...), the object's name, and the
    // character set of its texts (0 ANSI, 1 Unicode).
    virtual std::u16string GetObjectType() const = 0;
    virtual std::u16string GetName() const = 0;
    virtual int32_t GetCharacterSet() const = 0;
};

class TWDBLockManager {
public:
    static constexpr int32_t kMaxSessions = 4096;
    static constexpr int32_t kNoTimeOut = -1;

    // Owner (the object whose lock file this is) and the file manager are not owned and must
    // outlive the lock manager.
    TWDBLockManager(TWDBLockableObject& owner, TWDBFileManager& fileManager);
    // Releases the slot taken at Open and the file, without the virtual operations (a
    // subclass that overrides Close calls it in its own destructor).
    virtual ~TWDBLockManager();
    TWDBLockManager(const TWDBLockManager&) = delete;
    TWDBLockManager& operator=(const TWDBLockManager&) = delete;

    // The lock file's name; the base returns LockFileName, subclasses add the folder.
    virtual std::u16string GetLockFileName() const { return FLockFileName; }
    // The session's slot, 0 = none.
    virtual int32_t GetSessionSlot() const = 0;
    virtual void SetSessionSlot(int32_t slot) = 0;
    // True for the manager that owns the session's slot (the configuration's; allocates a new
    // one when the known slot is taken); false for the managers that re-take it (databases').
    virtual bool AllocatesSessionSlot() const { return true; }
    // Raises 504 with count.
    [[noreturn]] virtual void MaxSessionsError(int32_t count);
    virtual int32_t GetMaxSessions() const { return kMaxSessions; }
    // Opens (creates) the lock file; see the header comment for the read-only cases.
    virtual void OpenLockFile();
    virtual void CloseLockFile();
    // Takes the lowest free slot and stores it (SetSessionSlot); raises 504 when none is free.
    virtual void AllocateSessionSlot();
    // Unlocks the session's slot; the session keeps its number.
    virtual void ReleaseSessionSlot();
    virtual bool LockSessionSlot(int32_t slot);
    virtual bool UnlockSessionSlot(int32_t slot);
    // File-level object locks: true when had (or nothing needs locking), false when still
    // refused after the retries or the time-out.
    virtual bool LockObjectShared(TWDBLockableObject& object, int32_t type, int32_t timeOut);
    virtual bool UnlockObjectShared(TWDBLockableObject& object, int32_t type);
    virtual bool LockObjectExclusive(TWDBLockableObject& object, int32_t type, int32_t timeOut);
    virtual bool UnlockObjectExclusive(TWDBLockableObject& object, int32_t type);
    // Opens the file and takes the session's slot; on failure the manager stays closed and
    // the error passes on.
    virtual void Open();
    // Open when the lock file exists already (or the owner needs none): false, the manager
    // closed and nothing made, when there is no file yet. For a caller that makes the file's
    // folder only when the file is missing.
    bool OpenExisting();
    // Releases the slot and the file. A disk file that closes here (no other stream of the
    // process has it open) lets the system drop the slot, and what UnlockObjectBeforeClose
    // left, with its descriptor.
    virtual void Close();
    // Close, then deletes the lock file (errors ignored; the file layer refuses to delete a
    // file another process has open).
    virtual void DeleteLockFile();

    // Ignored while open.
    void SetLockFileName(std::u16string name);
    const std::u16string& LockFileName() const noexcept { return FLockFileName; }
    // The object lock of a type with the session bookkeeping of the object's LockState and
    // TransactionCount: false when the lock is not needed (already held, or nested), true
    // when taken; raises the object's lock error when it cannot be had.
    bool LockObject(TWDBLockableObject& object, int32_t type, int32_t timeOut);
    // Releases what LockObject took; raises the object's unlock error when the system refuses.
    void UnlockObject(TWDBLockableObject& object, int32_t type);
    // UnlockObject for a holder that closes this manager next (Close) without locking the
    // object again: the lock may go with the file's close (TWDBFile::UnlockRegionAtClose).
    void UnlockObjectBeforeClose(TWDBLockableObject& object, int32_t type);
    // UnlockObject of the write lock and then of the transaction lock in one system call, when
    // both would be released and the transaction range lies just before the write range: true
    // when done, false with nothing changed (the two UnlockObject calls then do it).
    bool UnlockWriteAndTransaction(TWDBLockableObject& object);
    // LockObject of the transaction lock and then of the write lock in one system call, when
    // neither is held nor nested, the transaction range lies just before the write range and
    // both are free at once: true when both are taken, false with nothing changed (the two
    // LockObject calls then take them, waiting as they do).
    bool LockTransactionAndWrite(TWDBLockableObject& object);

    bool IsOpen() const noexcept { return FOpen; }
    TWDBLockableObject& Owner() const noexcept { return *FOwner; }
    TWDBFileManager& FileManager() const noexcept { return *FFileManager; }
    // The open lock file, or nullptr.
    TWDBFileStream* LockFile() const noexcept { return FLockFile.get(); }

private:
    bool SkipsFile() const;
    bool SkipsObject(const TWDBLockableObject& object) const;
    // The retry loop over one range.
    bool LockRange(int64_t offset, int64_t length, int32_t retries, int32_t wait,
                   int32_t timeOut);
    // The file's release of a range: at once, or left to the close while FUnlockingAtClose.
    bool UnlockRange(int64_t offset, int64_t length);
    // Open's body: create makes a missing file, else a missing file gives false.
    bool OpenLockFileAndSlot(bool create);
    bool OpenFile(bool create);

    TWDBLockableObject* FOwner;
    TWDBFileManager* FFileManager;
    std::u16string FLockFileName = u"wdb.lock";
    std::unique_ptr<TWDBFileStream> FLockFile;
    bool FOpen = false;
    bool FUnlockingAtClose = false;
    int32_t FOpenSlot = 0;  // the slot taken by Open
};

}  // namespace wrendb
