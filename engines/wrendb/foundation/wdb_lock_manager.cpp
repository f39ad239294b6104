// Design notes of the lock manager.
//
// 1. A session slot is one byte of the lock file held by a byte-range lock. Inside a process
//    every session shares the one open lock file (the file manager's registry), whose
//    in-process lock list refuses a byte another session of the process holds; between
//    processes the open-file-description lock refuses it. So "the lowest byte I can lock" is
//    the lowest slot that no session anywhere holds, and a slot frees itself when its process
//    ends, because the system drops the process's locks with its descriptors.
// 2. Object locks never block: a refused attempt sleeps GetLockWait and tries again, so two
//    sessions that each wait for the other's lock give up after their retries instead of
//    dead-locking.
// 3. LockObject keeps the session's view in the object's LockState: a type is locked in the
//    file at most once per session, and UnlockObject releases only what the state says was
//    taken. The transaction lock counts nested holders and touches the file only at the
//    outermost lock and release.

#include "engines/wrendb/foundation/wdb_lock_manager.h"

#include <cstdlib>
#include <utility>

#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_open.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_literals.h"

namespace wrendb {

TWDBLockManager::TWDBLockManager(TWDBLockableObject& owner, TWDBFileManager& fileManager)
    : FOwner(&owner), FFileManager(&fileManager) {}

TWDBLockManager::~TWDBLockManager() {
    // A base destructor cannot reach the subclass's slot bookkeeping: it releases the slot it
    // took at Open without the virtual operations.
    if (FOpen) {
        if (FOpenSlot != 0 && FLockFile != nullptr && !SkipsFile()) {
            FLockFile->SetRegionLock(false, FOpenSlot - 1, 1);
        }
        FLockFile.reset();
        FOpen = false;
    }
}

void TWDBLockManager::MaxSessionsError(int32_t count) {
    RaiseWDBError(kErrorMaximumSessions, texts::kMaximumSessions, {IntegerToStr(count)});
}

bool TWDBLockManager::SkipsFile() const { return FOwner->IsReadOnly() || FOwner->IsTransient(); }

bool TWDBLockManager::SkipsObject(const TWDBLockableObject& object) const {
    return SkipsFile() || object.IsTransient() || object.IsTemporary();
}

void TWDBLockManager::OpenLockFile() { OpenFile(true); }

bool TWDBLockManager::OpenFile(bool create) {
    if (FOwner->IsTransient()) {
        return true;
    }
    const std::u16string name = GetLockFileName();
    // Another session of the process may be opening the same lock file: without the manager's
    // section both could find no file, and the later create would be refused (the file is open)
    // and leave that session read-only, so taking no locks at all.
    TWDBFileManagerLock guard(*FFileManager);
    std::unique_ptr<TWDBFileStream> opened =
        OpenFileIfExists(*FFileManager, name, false, false, true);
    if (opened != nullptr) {
        FLockFile = std::move(opened);
        if (!FOwner->IsReadOnly()) {
            FOwner->SetReadOnly(FLockFile->GetFileReadOnly());
        }
        return true;
    }
    if (!create) {
        return false;
    }
    try {
        FLockFile = FFileManager->CreateFile(name, false, false, true);
    } catch (const std::exception&) {
        // A folder where the lock file cannot be made (read-only folder or media): the owner
        // is used read-only instead of failing.
        FLockFile.reset();
        FOwner->SetReadOnly(true);
    }
    return true;
}

void TWDBLockManager::CloseLockFile() { FLockFile.reset(); }

void TWDBLockManager::AllocateSessionSlot() {
    const int32_t maxSessions = GetMaxSessions();
    for (int32_t slot = 1; slot <= maxSessions; ++slot) {
        if (LockSessionSlot(slot)) {
            SetSessionSlot(slot);
            return;
        }
    }
    MaxSessionsError(maxSessions);
}

void TWDBLockManager::ReleaseSessionSlot() { UnlockSessionSlot(GetSessionSlot()); }

bool TWDBLockManager::LockSessionSlot(int32_t slot) {
    if (SkipsFile()) {
        return true;
    }
    return FLockFile != nullptr && slot >= 1 && FLockFile->SetRegionLock(true, slot - 1, 1);
}

bool TWDBLockManager::UnlockSessionSlot(int32_t slot) {
    if (SkipsFile()) {
        return true;
    }
    return FLockFile != nullptr && slot >= 1 && FLockFile->SetRegionLock(false, slot - 1, 1);
}

bool TWDBLockManager::LockRange(int64_t offset, int64_t length, int32_t retries, int32_t wait,
                                int32_t timeOut) {
    if (FLockFile == nullptr) {
        return false;
    }
    int32_t failures = 0;
    int64_t waited = 0;
    for (;;) {
        if (FLockFile->SetRegionLock(true, offset, length)) {
            return true;
        }
        ++failures;
        if (failures > retries || (timeOut != kNoTimeOut && waited >= timeOut)) {
            return false;
        }
        SleepFor(wait);
        waited += wait;
    }
}

bool TWDBLockManager::LockObjectShared(TWDBLockableObject& object, int32_t type,
                                       int32_t timeOut) {
    if (SkipsObject(object)) {
        return true;
    }
    if (!object.HasLockArea(type)) {
        // Nothing would show another session that this one uses the object.
        return false;
    }
    return LockRange(object.GetLockOffset(type) + GetSessionSlot() - 1, 1,
                     object.GetLockRetries(type), object.GetLockWait(type), timeOut);
}

bool TWDBLockManager::UnlockRange(int64_t offset, int64_t length) {
    if (FLockFile == nullptr) {
        return false;
    }
    return FUnlockingAtClose ? FLockFile->File().UnlockRegionAtClose(offset)
                             : FLockFile->SetRegionLock(false, offset, length);
}

bool TWDBLockManager::UnlockObjectShared(TWDBLockableObject& object, int32_t type) {
    if (SkipsObject(object)) {
        return true;
    }
    return UnlockRange(object.GetLockOffset(type) + GetSessionSlot() - 1, 1);
}

bool TWDBLockManager::LockObjectExclusive(TWDBLockableObject& object, int32_t type,
                                          int32_t timeOut) {
    if (SkipsObject(object)) {
        return true;
    }
    if (!object.HasLockArea(type)) {
        // No session can hold it shared (above), so there is nothing to exclude.
        return true;
    }
    return LockRange(object.GetLockOffset(type), object.GetLockLength(type),
                     object.GetLockRetries(type), object.GetLockWait(type), timeOut);
}

bool TWDBLockManager::UnlockObjectExclusive(TWDBLockableObject& object, int32_t type) {
    if (SkipsObject(object) || !object.HasLockArea(type)) {
        return true;
    }
    return UnlockRange(object.GetLockOffset(type), object.GetLockLength(type));
}

void TWDBLockManager::Open() { OpenLockFileAndSlot(true); }

bool TWDBLockManager::OpenExisting() { return OpenLockFileAndSlot(false); }

bool TWDBLockManager::OpenLockFileAndSlot(bool create) {
    if (FOpen) {
        return true;
    }
    try {
        if (create) {
            OpenLockFile();
        } else if (!OpenFile(false)) {
            return false;
        }
        const int32_t slot = GetSessionSlot();
        if (slot == 0) {
            AllocateSessionSlot();
        } else if (!LockSessionSlot(slot)) {
            // The known slot is held by another session (its owner ended and another took the
            // byte). The slot's owner allocates afresh; a manager that must share the
            // session's slot cannot run without it.
            if (!AllocatesSessionSlot()) {
                RaiseWDBError(kErrorObjectLock, texts::kObjectLockOwner,
                              {u"session slot", IntegerToStr(slot), u"lock file",
                               GetLockFileName(), u"exclusive"});
            }
            AllocateSessionSlot();
        }
    } catch (...) {
        CloseLockFile();
        throw;
    }
    FOpenSlot = GetSessionSlot();
    FOpen = true;
    return true;
}

void TWDBLockManager::Close() {
    if (!FOpen) {
        return;
    }
    // The slot is this manager's last lock in the file before its release.
    const int32_t slot = GetSessionSlot();
    if (!SkipsFile() && FLockFile != nullptr && slot >= 1) {
        FLockFile->File().UnlockRegionAtClose(slot - 1);
    }
    CloseLockFile();
    FOpen = false;
}

void TWDBLockManager::DeleteLockFile() {
    if (FOwner->IsTransient()) {
        return;
    }
    try {
        Close();
        FFileManager->DeleteFile(GetLockFileName());
    } catch (const std::exception&) {
        // Another session or process still uses the file: it stays.
    }
}

void TWDBLockManager::SetLockFileName(std::u16string name) {
    if (!FOpen) {
        FLockFileName = std::move(name);
    }
}

bool TWDBLockManager::LockObject(TWDBLockableObject& object, int32_t type, int32_t timeOut) {
    const uint8_t state = object.LockState();
    auto has = [state](int32_t t) { return (state & LockStateBit(t)) != 0; };
    bool locked = false;
    switch (type) {
        case kLockTypeShared:
            if (has(kLockTypeShared)) {
                return false;
            }
            if (has(kLockTypeExclusive)) {
                object.RaiseLockError(type);
            }
            locked = LockObjectShared(object, type, timeOut);
            break;
        case kLockTypeExclusive:
            if (has(kLockTypeShared) || has(kLockTypeExclusive)) {
                object.RaiseLockError(type);
            }
            locked = LockObjectExclusive(object, type, timeOut);
            break;
        case kLockTypeRead:
            if (object.IsReadOnly() || has(kLockTypeExclusive) || has(kLockTypeRead) ||
                has(kLockTypeWrite) || has(kLockTypeTransaction)) {
                return false;
            }
            locked = LockObjectShared(object, type, timeOut);
            break;
        case kLockTypeWrite:
            if (object.IsReadOnly() || has(kLockTypeExclusive) || has(kLockTypeWrite) ||
                object.TransactionCount() != 1) {
                return false;
            }
            locked = LockObjectExclusive(object, type, timeOut);
            break;
        case kLockTypeTransaction:
            if (object.IsReadOnly() || has(kLockTypeExclusive)) {
                return false;
            }
            object.IncTransactionCount();
            if (has(kLockTypeTransaction)) {
                return false;
            }
            locked = LockObjectExclusive(object, type, timeOut);
            if (!locked) {
                object.DecTransactionCount();
            }
            break;
        default:
            return false;
    }
    if (!locked) {
        object.RaiseLockError(type);
    }
    object.SetLockState(type);
    return true;
}

bool TWDBLockManager::LockTransactionAndWrite(TWDBLockableObject& object) {
    const uint8_t state = object.LockState();
    const uint8_t refused = LockStateBit(kLockTypeExclusive) | LockStateBit(kLockTypeWrite) |
                            LockStateBit(kLockTypeTransaction);
    if (object.IsReadOnly() || (state & refused) != 0 || object.TransactionCount() != 0 ||
        SkipsObject(object) || FLockFile == nullptr || !object.HasLockArea(kLockTypeTransaction) ||
        !object.HasLockArea(kLockTypeWrite)) {
        return false;
    }
    const int64_t offset = object.GetLockOffset(kLockTypeTransaction);
    const int64_t length = object.GetLockLength(kLockTypeTransaction);
    if (length < 1 || offset > INT64_MAX - length ||
        object.GetLockOffset(kLockTypeWrite) != offset + length ||
        !FLockFile->File().LockAdjacentRegions(offset, length,
                                               object.GetLockLength(kLockTypeWrite))) {
        return false;
    }
    object.IncTransactionCount();
    object.SetLockState(kLockTypeTransaction);
    object.SetLockState(kLockTypeWrite);
    return true;
}

bool TWDBLockManager::UnlockWriteAndTransaction(TWDBLockableObject& object) {
    const uint8_t state = object.LockState();
    const uint8_t held = LockStateBit(kLockTypeWrite) | LockStateBit(kLockTypeTransaction);
    if (object.IsReadOnly() || (state & LockStateBit(kLockTypeExclusive)) != 0 ||
        (state & held) != held || object.TransactionCount() != 1 || SkipsObject(object) ||
        FLockFile == nullptr) {
        return false;
    }
    // The ranges that start where UnlockObjectExclusive would look for them, side by side.
    if (!FLockFile->File().UnlockAdjacentRegions(object.GetLockOffset(kLockTypeTransaction),
                                                 object.GetLockOffset(kLockTypeWrite))) {
        return false;
    }
    object.ClearLockState(kLockTypeWrite);
    object.ClearLockState(kLockTypeTransaction);
    object.DecTransactionCount();
    return true;
}

void TWDBLockManager::UnlockObjectBeforeClose(TWDBLockableObject& object, int32_t type) {
    FUnlockingAtClose = true;
    try {
        UnlockObject(object, type);
    } catch (...) {
        FUnlockingAtClose = false;
        throw;
    }
    FUnlockingAtClose = false;
}

void TWDBLockManager::UnlockObject(TWDBLockableObject& object, int32_t type) {
    const uint8_t state = object.LockState();
    auto has = [state](int32_t t) { return (state & LockStateBit(t)) != 0; };
    switch (type) {
        case kLockTypeShared:
        case kLockTypeExclusive:
            if (has(type)) {
                const bool done = type == kLockTypeShared ? UnlockObjectShared(object, type)
                                                          : UnlockObjectExclusive(object, type);
                if (!done) {
                    object.RaiseUnlockError(type);
                }
                object.ClearLockState(type);
            }
            break;
        case kLockTypeRead:
        case kLockTypeWrite:
            if (!object.IsReadOnly() && !has(kLockTypeExclusive) && has(type)) {
                const bool done = type == kLockTypeRead ? UnlockObjectShared(object, type)
                                                        : UnlockObjectExclusive(object, type);
                if (!done) {
                    object.RaiseUnlockError(type);
                }
                object.ClearLockState(type);
            }
            break;
        case kLockTypeTransaction:
            if (!object.IsReadOnly() && !has(kLockTypeExclusive)) {
                if (has(kLockTypeTransaction) && object.TransactionCount() == 1) {
                    if (!UnlockObjectExclusive(object, type)) {
                        object.RaiseUnlockError(type);
                    }
                    object.ClearLockState(type);
                }
                object.DecTransactionCount();
            }
            break;
        default:
            break;
    }
}

}  // namespace wrendb
