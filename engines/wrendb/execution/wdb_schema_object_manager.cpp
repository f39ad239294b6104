// Schema-object managers: the use-counted life cycle and the object locks.
//
// States of a manager and the calls between them:
//   closed --Open (first)--> opened + prepared (OpenObject, then Prepare)
//   opened, used --Close (last use)--> opened, unprepared (Unprepare); then, unless kept open,
//     closed (CloseObject, object lock released)
//   opened, unused, kept open --Open--> Reopen (outside a database transaction), Prepare again
//   any --ForceClose--> closed
// Invariants:
//  1. UseCount counts the Opens not yet undone; it is 0 whenever the manager is closed.
//  2. Opening and Closing guard re-entry: an Open reached through a cycle of related objects
//     only counts a use, a Close reached the same way only drops one.
//  3. A failed first Open leaves the manager closed and unprepared; a failed Prepare of a
//     kept-open manager leaves it opened and unprepared.
//  4. The object lock is taken before the first Open (OpenManager) and released by the Close
//     that closes the object; a kept-open manager keeps its shared lock, and gives it up only
//     when its own session asks for the exclusive one.

#include "engines/wrendb/execution/wdb_schema_object_manager.h"

#include <utility>

#include "engines/wrendb/catalog/wdb_privileged_config_object.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {

namespace {

// Sets flag for the life of the guard.
struct TFlagGuard {
    explicit TFlagGuard(bool& flag) : Flag(flag) { Flag = true; }
    ~TFlagGuard() { Flag = false; }
    bool& Flag;
};

}  // namespace

TWDBSchemaObjectManager::TWDBSchemaObjectManager(TWDBExecutionDatabase* database,
                                                 TWDBPrivilegedConfigObject& object)
    : FDatabase(database), FSchemaObject(&object) {
    if (database == nullptr) {
        return;
    }
    FContext.SetDatabase(database);
    TWDBExecutionSession* session = &database->Session();
    FContext.OnProgress = [session](int32_t percent) {
        return session->ForceProgressPercent(percent);
    };
    FContext.OnStatusMessage = [session](const std::u16string& text) {
        session->StatusMessage(text, false);
    };
    FContext.OnLogMessage = [session](const std::u16string& text) { session->LogMessage(text); };
}

TWDBSchemaObjectManager::~TWDBSchemaObjectManager() = default;

TWDBExecutionSession* TWDBSchemaObjectManager::SessionManager() const {
    return FDatabase != nullptr ? &FDatabase->Session() : nullptr;
}

void TWDBSchemaObjectManager::RunWithContext(TWDBLocalExprEvaluator& evaluator,
                                             const std::function<void()>& action) {
    auto previous = evaluator.PushContext(FContext);
    struct TRestore {
        TWDBLocalExprEvaluator& Evaluator;
        std::unique_ptr<TWDBEvaluatorContext>& Previous;
        ~TRestore() { Evaluator.PopContext(std::move(Previous)); }
    } restore{evaluator, previous};
    action();
}

void TWDBSchemaObjectManager::PrepareObject() {
    try {
        Prepare();
        FPrepared = true;
    } catch (...) {
        // What Prepare made so far goes; its error is the one to report.
        Undo([&] { Unprepare(); });
        FPrepared = false;
        throw;
    }
}

void TWDBSchemaObjectManager::Open(bool openRelated) {
    if (!FOpening) {
        TFlagGuard opening(FOpening);
        if (!FOpened) {
            FKeepOpen = KeepOpen();
            try {
                OpenObject();
                FOpened = true;
                PrepareObject();
            } catch (...) {
                Undo([&] { CloseObject(); });
                FOpened = false;
                throw;
            }
        } else if (FUseCount == 0) {
            if (!InDatabaseTransaction()) {
                Reopen();
                if ((FSchemaObject->LockState() & LockStateBit(kLockTypeExclusive)) != 0) {
                    FKeepOpen = false;
                }
            }
            if (!FPrepared) {
                PrepareObject();
            }
        }
        if (openRelated) {
            OpenRelated();
            ++FRelatedCount;
        }
    }
    if (FOpened) {
        ++FUseCount;
    }
}

void TWDBSchemaObjectManager::Close(bool force, bool closeRelated, bool unlock) {
    if (!FOpened) {
        return;
    }
    if (FUseCount > 0) {
        --FUseCount;
    }
    if (FClosing) {
        return;
    }
    TFlagGuard closing(FClosing);
    if (closeRelated && FRelatedCount > 0) {
        --FRelatedCount;
        CloseRelated();
    }
    if (force || FUseCount == 0) {
        struct TUnprepared {
            bool& Prepared;
            ~TUnprepared() { Prepared = false; }
        } unprepared{FPrepared};
        Unprepare();
    }
    if (force || (FUseCount == 0 && !FKeepOpen)) {
        struct TClosed {
            TWDBSchemaObjectManager& Manager;
            bool Unlock;
            ~TClosed() {
                if (Unlock) {
                    const bool exclusive = (Manager.FSchemaObject->LockState() &
                                            LockStateBit(kLockTypeExclusive)) != 0;
                    try {
                        Manager.Unlock(exclusive ? kLockTypeExclusive : kLockTypeShared);
                    } catch (...) {
                        // The close goes on; the lock goes with the session's lock file.
                    }
                }
                Manager.FUseCount = 0;
                Manager.FOpened = false;
            }
        } closed{*this, unlock};
        CloseObject();
    }
}

void TWDBSchemaObjectManager::ForceClose() {
    FKeepOpen = false;
    Close(true, true, true);
}

bool TWDBSchemaObjectManager::Lock(int32_t type) {
    if (type == 0 || FDatabase == nullptr) {
        return false;
    }
    if (type == kLockTypeExclusive) {
        // Routine calls the session keeps prepared for its running statement hold their
        // routines' managers; the session's own exclusive request must not meet them.
        FDatabase->Session().Evaluator().ReleaseKeptCalls();
    }
    if (type == kLockTypeExclusive && FOpened && FUseCount == 0 && FKeepOpen &&
        (FSchemaObject->LockState() & LockStateBit(kLockTypeShared)) != 0) {
        // The session's own kept-open shared lock would refuse its exclusive request.
        Unlock(kLockTypeShared);
    }
    return FDatabase->LockManager().LockObject(*FSchemaObject, type, TWDBLockManager::kNoTimeOut);
}

void TWDBSchemaObjectManager::Unlock(int32_t type) {
    if (type == 0 || FDatabase == nullptr) {
        return;
    }
    FDatabase->LockManager().UnlockObject(*FSchemaObject, type);
}

void TWDBSchemaObjectManager::CheckPrivilege(int32_t number, std::u16string_view operation) {
    if (TWDBExecutionSession* session = SessionManager()) {
        session->CheckPrivilege(*FSchemaObject, number, operation);
    }
}

// ---- TWDBSchemaObjectManagers -------------------------------------------------------------------

TWDBSchemaObjectManagers::TWDBSchemaObjectManagers(TWDBExecutionDatabase* database)
    : FDatabase(database) {}

TWDBSchemaObjectManagers::~TWDBSchemaObjectManagers() {
    Clear();
}

TWDBSchemaObjectManager* TWDBSchemaObjectManagers::FindManager(
    const TWDBPrivilegedConfigObject& object) const {
    const auto it = FHandles.find(&object);
    if (it == FHandles.end()) {
        return nullptr;
    }
    return dynamic_cast<TWDBSchemaObjectManager*>(FManagers.Find(it->second));
}

TWDBSchemaObjectManager& TWDBSchemaObjectManagers::GetManager(TWDBPrivilegedConfigObject& object) {
    if (TWDBSchemaObjectManager* manager = FindManager(object)) {
        return *manager;
    }
    std::unique_ptr<TWDBSchemaObjectManager> created = CreateManager(object);
    FManagers.Add(*created, false);
    FHandles[&object] = created->Handle();
    return *created.release();
}

TWDBSchemaObjectManager& TWDBSchemaObjectManagers::OpenManager(TWDBPrivilegedConfigObject& object,
                                                               int32_t lockType) {
    TWDBSchemaObjectManager& manager = GetManager(object);
    try {
        if (manager.Opening()) {
            manager.Open(true);
        } else {
            const bool locked = manager.Lock(lockType);
            try {
                manager.Open(true);
            } catch (...) {
                if (locked) {
                    manager.Unlock(lockType);
                }
                throw;
            }
        }
    } catch (...) {
        if (manager.UseCount() == 0) {
            FreeManager(object);
        }
        throw;
    }
    return manager;
}

void TWDBSchemaObjectManagers::FreeManager(TWDBPrivilegedConfigObject& object) {
    TWDBSchemaObjectManager* manager = FindManager(object);
    FHandles.erase(&object);
    if (manager == nullptr) {
        return;
    }
    FManagers.Remove(*manager, false);
    std::unique_ptr<TWDBSchemaObjectManager> owned(manager);
    owned->ForceClose();
}

void TWDBSchemaObjectManagers::CloseUnused() {
    int32_t position = 0;
    TWDBSchemaObjectManager* manager = nullptr;
    while (Next(position, manager)) {
        if (manager->UseCount() == 0) {
            manager->Close(false, true, true);
        }
    }
}

void TWDBSchemaObjectManagers::CloseAll() {
    int32_t position = 0;
    TWDBSchemaObjectManager* manager = nullptr;
    while (Next(position, manager)) {
        manager->SetKeptOpen(false);
        manager->Close(false, true, true);
    }
}

bool TWDBSchemaObjectManagers::Next(int32_t& position, TWDBSchemaObjectManager*& manager) const {
    TWDBHandleObject* object = nullptr;
    while (FManagers.FindNext(position, object)) {
        manager = dynamic_cast<TWDBSchemaObjectManager*>(object);
        if (manager != nullptr) {
            return true;
        }
    }
    manager = nullptr;
    return false;
}

void TWDBSchemaObjectManagers::Clear() {
    int32_t position = 0;
    TWDBSchemaObjectManager* manager = nullptr;
    while (Next(position, manager)) {
        try {
            manager->ForceClose();
        } catch (...) {
            // Freeing goes on; what the close could not release goes with the files.
        }
    }
    FHandles.clear();
    FManagers.Clear();
}

// ---- Running as another user -------------------------------------------------------------------

bool IsCurrentUser(TWDBExecutionSession& session, std::u16string_view user) {
    return SameCodeUnits(session.CurrentUser(), user);
}

}  // namespace wrendb
