#pragma once
// `TWDBSchemaObjectManager` and `TWDBSchemaObjectManagers`: the run-time managers of the schema
// objects of one open database (base tables here; views and routines later) and the per-kind
// lists that create, find, open and free them.
//
// A manager is shared by every cursor, statement and routine of its database that uses the
// object. Its life cycle is use-counted: the first Open builds the run-time structures
// (OpenObject) and prepares the object's expressions (Prepare); each Open counts a use; the
// Close that ends the last use unprepares and, unless the manager is kept open, closes the
// object and releases its object lock. A kept-open manager (the session keeps tables open)
// stays open and keeps its shared lock after its last use, until ForceClose, CloseAll or an
// exclusive request of its own session, which first gives that shared lock up.
//
// Object locks (types 1 shared, 2 exclusive) go through the database's lock manager and wait
// without time-out; the object's LockState records what this session holds.
//
// Ownership: a list owns the managers it created (its registry frees them); the database and
// the schema object are not owned. One session thread at a time.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_handle_objects.h"

namespace wrendb {

class TWDBExecutionDatabase;
class TWDBExecutionSession;
class TWDBLocalExprEvaluator;
class TWDBPrivilegedConfigObject;

class TWDBSchemaObjectManager : public TWDBHandleObject {
public:
    // database may be null (a manager used on its own: no object locks, no privilege checks
    // beyond what the session offers).
    TWDBSchemaObjectManager(TWDBExecutionDatabase* database, TWDBPrivilegedConfigObject& object);
    ~TWDBSchemaObjectManager() override;

    // ---- Life cycle ----
    // One more use; the first builds and prepares the object. A call made while the same
    // manager is opening (a cycle of related objects) only counts the use.
    void Open(bool openRelated);
    // One use less; the last unprepares and, unless kept open, closes the object and, with
    // unlock, releases its object lock. force closes whatever the use count.
    void Close(bool force, bool closeRelated, bool unlock);
    void ForceClose();

    // ---- Object locks ----
    // Type 0: no lock (false). Answers whether the lock was taken now. An exclusive request
    // first frees the routine calls the session keeps prepared (they may hold this object);
    // one of a kept-open, unused manager holding the shared lock gives that lock up first.
    bool Lock(int32_t type);
    void Unlock(int32_t type);

    // 503 unless the session's current user holds privilege number on the object.
    void CheckPrivilege(int32_t number, std::u16string_view operation);
    void SaveKeepOpen() noexcept { FSavedKeepOpen = FKeepOpen; }
    void RestoreKeepOpen() noexcept { FKeepOpen = FSavedKeepOpen; }

    TWDBExecutionDatabase* OwnerDatabase() const noexcept { return FDatabase; }
    // The database's session (null without database).
    TWDBExecutionSession* SessionManager() const;
    TWDBPrivilegedConfigObject& SchemaObject() const noexcept { return *FSchemaObject; }
    TWDBEvaluatorContext& ObjectContext() noexcept { return FContext; }
    bool Prepared() const noexcept { return FPrepared; }
    bool Opened() const noexcept { return FOpened; }
    bool Opening() const noexcept { return FOpening; }
    int32_t UseCount() const noexcept { return FUseCount; }
    int32_t RelatedCount() const noexcept { return FRelatedCount; }
    bool KeptOpen() const noexcept { return FKeepOpen; }
    void SetKeptOpen(bool value) noexcept { FKeepOpen = value; }

protected:
    // Runs action on evaluator with this manager's context pushed (popped after, also when
    // action fails).
    void RunWithContext(TWDBLocalExprEvaluator& evaluator, const std::function<void()>& action);
    // Whether the object may stay open when unused (decided at the first open).
    virtual bool KeepOpen() { return false; }
    virtual void OpenObject() {}
    // Brings a kept-open object up to date before it is used again.
    virtual void Reopen() {}
    virtual void OpenRelated() {}
    virtual void Prepare() {}
    virtual void Unprepare() {}
    virtual void CloseRelated() {}
    virtual void CloseObject() {}
    // The object takes part in a database transaction (then a kept-open object is not
    // re-synchronised when used again).
    virtual bool InDatabaseTransaction() const { return false; }

private:
    // Prepare; on failure Unprepare, Prepared cleared, the error passed on.
    void PrepareObject();

    TWDBExecutionDatabase* FDatabase;
    TWDBPrivilegedConfigObject* FSchemaObject;
    TWDBEvaluatorContext FContext;
    bool FPrepared = false;
    bool FOpened = false;
    bool FOpening = false;
    bool FClosing = false;
    int32_t FUseCount = 0;
    int32_t FRelatedCount = 0;
    bool FKeepOpen = false;
    bool FSavedKeepOpen = false;
};

// Runs body as user on the session's user stack (RunAsUser), or straight away when user is
// already the session's current user, name for name: the switch would push the same user, so
// the body would see the same current user, and a switch of its own would save the same one
// below it. A routine call and a trigger firing run as their owner, usually the caller.
// (A template: the usual case, no switch, calls body without wrapping it in a std::function.)
template <typename TBody>
void RunAsUserUnlessCurrent(TWDBExecutionSession& session, std::u16string_view user,
                            TBody&& body);

// Whether user is the session's current user, name for name.
bool IsCurrentUser(TWDBExecutionSession& session, std::u16string_view user);

template <typename TBody>
void RunAsUserUnlessCurrent(TWDBExecutionSession& session, std::u16string_view user,
                            TBody&& body) {
    if (IsCurrentUser(session, user)) {
        body();
        return;
    }
    // The switch of the session's RunAsUser, with the body called in place.
    const TWDBExecutionSession::TUserScope scope(session, user);
    body();
}

// Equal names or texts, code unit for code unit, compared as bytes (checked at every call or
// firing where a kept statement or call is reused).
inline bool SameCodeUnits(std::u16string_view a, std::u16string_view b) noexcept {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// RunAsUserUnlessCurrent with the session's current user as the caller has just found it,
// name for name (null: read here).
template <typename TBody>
void RunAsUserUnlessCurrent(TWDBExecutionSession& session, std::u16string_view user,
                            const std::u16string* current, TBody&& body) {
    if (current != nullptr ? SameCodeUnits(*current, user) : IsCurrentUser(session, user)) {
        body();
        return;
    }
    const TWDBExecutionSession::TUserScope scope(session, user);
    body();
}

class TWDBSchemaObjectManagers {
public:
    static constexpr int32_t kCapacity = 4096;

    // database may be null (a list that only registers managers opened elsewhere).
    explicit TWDBSchemaObjectManagers(TWDBExecutionDatabase* database);
    // Clear.
    virtual ~TWDBSchemaObjectManagers();
    TWDBSchemaObjectManagers(const TWDBSchemaObjectManagers&) = delete;
    TWDBSchemaObjectManagers& operator=(const TWDBSchemaObjectManagers&) = delete;

    // The object's manager, created and registered on first use.
    TWDBSchemaObjectManager& GetManager(TWDBPrivilegedConfigObject& object);
    // Gets, locks (lock type 0, 1 or 2) and opens the manager (one more use). When this
    // fails, the lock is given back, and a manager nobody uses is freed.
    TWDBSchemaObjectManager& OpenManager(TWDBPrivilegedConfigObject& object, int32_t lockType);
    // Closes (whatever its uses) and frees the object's manager, when it has one.
    void FreeManager(TWDBPrivilegedConfigObject& object);
    // The object's manager, or null.
    TWDBSchemaObjectManager* FindManager(const TWDBPrivilegedConfigObject& object) const;
    // After a commit or rollback: every unused manager is closed (kept-open ones only
    // unprepared).
    void CloseUnused();
    // When the database closes: every manager, kept open or not.
    void CloseAll();
    // The registered managers in handle order (start with position 0); false at the end.
    bool Next(int32_t& position, TWDBSchemaObjectManager*& manager) const;
    // Unregisters and frees every manager.
    void Clear();

    TWDBExecutionDatabase* Database() const noexcept { return FDatabase; }
    TWDBHandleObjects& Managers() noexcept { return FManagers; }

protected:
    virtual std::unique_ptr<TWDBSchemaObjectManager> CreateManager(
        TWDBPrivilegedConfigObject& object) = 0;
    virtual int32_t GetCapacity() const { return kCapacity; }

private:
    TWDBExecutionDatabase* FDatabase;
    TWDBHandleObjects FManagers{kCapacity, false};
    // The handle of each object's manager (the catalog objects carry none themselves).
    std::unordered_map<const TWDBPrivilegedConfigObject*, int32_t> FHandles;
};

}  // namespace wrendb
