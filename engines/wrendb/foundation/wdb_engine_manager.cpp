/*
 * Carries an engine from start to stop and keeps the registry through which its sessions are
 * found, locked and freed. A session's constructor files it in the registry and its destructor
 * takes it out; stopping the engine deletes the sessions still there. Whatever touches the
 * registry goes through FSessionsSection, as a writer to add or remove and as a reader to look up
 * or lock. The searches that lock a session try once under the reader lock and sleep outside it.
 * Unique ids and the kept state have sections of their own, so they do not wait for the registry.
 */
#include "engines/wrendb/foundation/wdb_engine_manager.h"

#include "engines/wrendb/foundation/wdb_engine_startup.h"

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_temp_folders.h"

namespace wrendb {

namespace {

// 18 bits of generation above the 13 bits of kSessionSlotBits fill 31 bits, so the sign bit stays
// clear: the largest id is 262143 * 8192 + 8191 = 2147483647. After 262143 a generation starts
// again at 0.
constexpr uint32_t kGenerationMask = 0x3FFFF;  // keeps session ids positive

// Holds the reader side for one scope, so the early returns and raised errors in the searches
// below release it too.
class ReadGuard {
public:
    explicit ReadGuard(TWDBReadWriteSection& section) : FSection(section) {
        FSection.BeginRead(kSessionSectionSleep);
    }
    ~ReadGuard() { FSection.EndRead(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    TWDBReadWriteSection& FSection;
};

// The writer side for one scope. It must not be open while a session is deleted, because the
// session's destructor asks for the same section.
class WriteGuard {
public:
    explicit WriteGuard(TWDBReadWriteSection& section) : FSection(section) {
        FSection.BeginWrite(kSessionSectionSleep);
    }
    ~WriteGuard() { FSection.EndWrite(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    TWDBReadWriteSection& FSection;
};

}  // namespace

// ---- TWDBEngineOSFileManager ----------------------------------------------------------------

bool TWDBEngineOSFileManager::IsExclusive() const {
    // Asked of the settings on each call, so a change made while the engine is closed applies
    // without making the file manager again.
    return FEngine->Settings().ExclusiveFileAccess();
}

// ---- TWDBEngineManager ----------------------------------------------------------------------

TWDBEngineManager::TWDBEngineManager()
    : FUnits(std::make_unique<TWDBEngineUnits>()),
      FEnvironment(std::make_unique<TWDBEnvironment>()),
      FSettings(std::make_unique<TWDBEngineManagerSettings>(*this)),
      FMemoryFileManager(std::make_unique<TWDBMemoryFileManager>(FEnvironment.get())),
      FConfigMemoryFileManager(std::make_unique<TWDBMemoryFileManager>(FEnvironment.get())),
      FSessions(std::make_unique<TWDBHandleObjects>(kSessionRegistryCapacity, true)),
      FGenerations(static_cast<size_t>(kSessionRegistryCapacity) + 1, 0),
      FLastUniqueID(CurrentTimeStamp(false)) {}

TWDBEngineManager::~TWDBEngineManager() {
    try {
        // Stop frees the sessions only of a started engine, so FreeSessions follows for those
        // registered with an engine that was never started. Within this destructor DoStop is the
        // base version, as the subclass part is already gone.
        Stop();
        FreeSessions();
    } catch (...) {
        // Destructors never throw; session destructors do not raise.
    }
    // Repeated here because an error out of DoStop leaves Stop before its own DropKeptState.
    DropKeptState();
    // The file managers hold a pointer to the environment, so they go before it.
    FSessions.reset();
    FLargeFileManager.reset();
    FFileManager.reset();
    FConfigMemoryFileManager.reset();
    FMemoryFileManager.reset();
    FSettings.reset();
    FEnvironment.reset();
    FUnits.reset();
}

void TWDBEngineManager::AfterConstruction() {
    // A manager that is already there is kept, so a repeated call replaces nothing that sessions
    // may be using.
    if (FFileManager == nullptr) {
        FFileManager = CreateFileManager();
    }
    if (FLargeFileManager == nullptr) {
        FLargeFileManager = CreateLargeFileManager();
    }
}

std::unique_ptr<TWDBOSFileManager> TWDBEngineManager::CreateFileManager() {
    return std::make_unique<TWDBEngineOSFileManager>(FEnvironment.get(), *this);
}

std::unique_ptr<TWDBOSFileManager> TWDBEngineManager::CreateLargeFileManager() {
    return std::make_unique<TWDBEngineLargeOSFileManager>(FEnvironment.get(), *this);
}

void TWDBEngineManager::DoStop() { FreeSessions(); }

void TWDBEngineManager::SessionLockError(int32_t id) {
    RaiseWDBError(kErrorSessionManagerLock, texts::kSessionManagerLock, {IntegerToStr(id)});
}

void TWDBEngineManager::Start() {
    if (FStarted) {
        return;
    }
    // Temporary tables go to a folder only this user can enter, unless a folder was set.
    if (FSettings->DefaultTempTablesPath() &&
        !TWDBOSFileManager::ForcePrivateDirectory(FSettings->TempTablesPath())) {
        RaiseWDBError(kErrorServerStartStop, texts::kServerStart,
                      {u"WrenDB", u"engine",
                       u"The temporary tables folder " + FSettings->TempTablesPath() +
                           u" is not a private folder"});
    }
    // Private folders of temporary tables left by processes that ended without cleaning up.
    if (!FSettings->TempTablesPath().empty()) {
        // This sweep runs for a folder set by the user as well as for the default one, which has
        // passed the private-folder check by now. An empty path skips it.
        RemoveStaleTempFolders(FSettings->TempTablesPath());
    }
    DropKeptState();
    try {
        DoStart();
    } catch (...) {
        // FStarted is still false, so Stop would pass over DoStop. The direct call frees the
        // sessions a failed DoStart had already registered.
        DoStop();
        throw;
    }
    // Set last: until here CheckEngineClosed lets settings change, so DoStart may still adjust
    // them.
    FStarted = true;
}

void TWDBEngineManager::Stop() {
    if (FStarted) {
        // Started is cleared even when DoStop fails.
        struct Clear {
            bool& started;
            ~Clear() { started = false; }
        } clear{FStarted};
        DoStop();
    }
    // After DoStop, so that state left behind by a session while it was being freed is dropped
    // too.
    DropKeptState();
}

void TWDBEngineManager::KeepState(std::u16string key,
                                  std::unique_ptr<TWDBEngineKeptState> state) {
    // Declared outside the locked block so that the old state is destroyed after FKeptSection is
    // released; its destructor may be slow or call back into the engine.
    std::unique_ptr<TWDBEngineKeptState> replaced;
    {
        std::lock_guard guard(FKeptSection);
        replaced = std::move(FKeptState);
        FKeptState = std::move(state);
        FKeptKey = std::move(key);
    }
}

std::unique_ptr<TWDBEngineKeptState> TWDBEngineManager::TakeState(std::u16string_view key) {
    std::lock_guard guard(FKeptSection);
    // The key is a whole configuration path and its settings: compared as bytes, not unit by
    // unit.
    if (FKeptState == nullptr ||
        CompareByteBuffers(FKeptKey.data(), FKeptKey.size() * sizeof(char16_t), key.data(),
                           key.size() * sizeof(char16_t)) != 0) {
        return nullptr;
    }
    FKeptKey.clear();
    // Moving the pointer out leaves FKeptState null, so a second call with the same key gets
    // nullptr until KeepState runs again.
    return std::move(FKeptState);
}

void TWDBEngineManager::DropKeptState() {
    // Declared before the guard and therefore destroyed after it: the state's destructor runs with
    // the section already released.
    std::unique_ptr<TWDBEngineKeptState> dropped;
    std::lock_guard guard(FKeptSection);
    dropped = std::move(FKeptState);
    FKeptKey.clear();
}

int64_t TWDBEngineManager::GetNextUniqueID() {
    std::lock_guard guard(FIDSection);
    const int64_t now = CurrentTimeStamp(false);
    // The clock is used only when it is ahead of the last id. With a last id of 1000 and a clock
    // at 1005 the result is 1005; a second call in the same millisecond gives 1006, and one after
    // the clock was set back to 900 gives 1007.
    FLastUniqueID = now > FLastUniqueID ? now : FLastUniqueID + 1;
    return FLastUniqueID;
}

void TWDBEngineManager::UpdateLastUniqueID(int64_t id) {
    std::lock_guard guard(FIDSection);
    // Only ever raises the floor, so ids already handed out cannot come again. After an update to
    // 5000, with the clock still below that, the next id is 5001.
    if (id > FLastUniqueID) {
        FLastUniqueID = id;
    }
}

int64_t TWDBEngineManager::LastUniqueID() {
    std::lock_guard guard(FIDSection);
    return FLastUniqueID;
}

TWDBFileManager& TWDBEngineManager::GetConfigFileManager(bool inMemory, bool largeFiles) {
    if (inMemory) {
        return *FConfigMemoryFileManager;
    }
    return GetOSFileManager(largeFiles);
}

TWDBFileManager& TWDBEngineManager::GetDatabaseFileManager(std::u16string_view databaseName,
                                                           bool inMemory, bool largeFiles) {
    // The flag is tested before the name, so an in-memory database called Configuration goes to
    // the general memory manager, not to the configuration one.
    if (inMemory) {
        return *FMemoryFileManager;
    }
    if (EqualTextNoCase(databaseName, u"Configuration") ||
        EqualTextNoCase(databaseName, u"__Cursor__Cache")) {
        return *FConfigMemoryFileManager;
    }
    return GetOSFileManager(largeFiles);
}

TWDBFileManager& TWDBEngineManager::GetOSFileManager(bool largeFiles) {
    return largeFiles ? *FLargeFileManager : *FFileManager;
}

void TWDBEngineManager::RegisterSession(TWDBEngineSessionManager& session, bool lock) {
    WriteGuard guard(FSessionsSection);
    FSessions->Add(session, lock);
    const int32_t n = session.Handle();
    // Registry number 5 in generation 2 gives 2 * 8192 + 5 = 16389. Numbers start at 1, which is
    // why FGenerations has one entry more than the registry's capacity, and that capacity of 4098
    // fits below the slot mask of 8191.
    session.SetSessionID(static_cast<int32_t>(FGenerations[static_cast<size_t>(n)]
                                              << kSessionSlotBits) |
                         n);
}

void TWDBEngineManager::UnregisterSession(TWDBEngineSessionManager& session, bool releaseLock) {
    // The destructor of the engine resets FSessions early, and a session unregistering after that
    // finds nothing to leave.
    if (FSessions == nullptr) {
        return;
    }
    WriteGuard guard(FSessionsSection);
    const int32_t n = session.Handle();
    // The number must still belong to this very session. One taken out by FreeSessions comes here
    // again from its destructor; without the test it could raise the generation twice or remove a
    // newer session that was given the same number.
    if (n > 0 && FSessions->Find(n) == &session) {
        FSessions->Remove(session, releaseLock);
        uint32_t& generation = FGenerations[static_cast<size_t>(n)];
        // Raised on release, so the old id is dead at once: after id 5 is given up, the next
        // session under number 5 gets 8197.
        generation = (generation + 1) & kGenerationMask;
    }
    session.SetSessionID(0);
}

// Takes ownership of what is registered: the sessions are destroyed with delete, so they must come
// from new and nobody may use or free them afterwards.
void TWDBEngineManager::FreeSessions() {
    std::vector<TWDBEngineSessionManager*> freed;
    {
        WriteGuard guard(FSessionsSection);
        int32_t n = 0;
        TWDBHandleObject* object = nullptr;
        while (FSessions->FindNext(n, object)) {
            auto* session = static_cast<TWDBEngineSessionManager*>(object);
            // Unlocked here because the Remove that follows is told not to release the lock.
            FSessions->UnlockHandle(*session);
            FSessions->Remove(*session, false);
            uint32_t& generation = FGenerations[static_cast<size_t>(n)];
            generation = (generation + 1) & kGenerationMask;
            session->SetSessionID(0);
            freed.push_back(session);
        }
    }
    // Outside the writer lock: a session's destructor unregisters itself, which takes it.
    for (TWDBEngineSessionManager* session : freed) {
        delete session;
    }
}

int32_t TWDBEngineManager::SessionCount() {
    ReadGuard guard(FSessionsSection);
    int32_t count = 0;
    int32_t n = 0;
    TWDBHandleObject* object = nullptr;
    while (FSessions->FindNext(n, object)) {
        ++count;
    }
    return count;
}

TWDBEngineSessionManager* TWDBEngineManager::FindRegistered(int32_t id) const {
    if (id <= 0) {
        return nullptr;
    }
    // The low bits pick the slot and the full id must then agree. For 16389 the slot is 5; if its
    // session now has id 24581, one generation later, the old id finds nothing. Zero, the id of an
    // unregistered session, was turned away above.
    auto* session =
        static_cast<TWDBEngineSessionManager*>(FSessions->Find(id & kSessionSlotMask));
    return session != nullptr && session->SessionID() == id ? session : nullptr;
}

void TWDBEngineManager::LockSession(TWDBEngineSessionManager& session, uint32_t attempts,
                                    int32_t wait) {
    if (!TryLockSession(session, attempts, wait)) {
        SessionLockError(session.SessionID());
    }
}

bool TWDBEngineManager::TryLockSession(TWDBEngineSessionManager& session, uint32_t attempts,
                                       int32_t wait) {
    // The reader lock lasts through all the attempts, so the session cannot leave the registry
    // meanwhile; registering and unregistering wait until this call ends.
    ReadGuard guard(FSessionsSection);
    return FSessions->LockHandle(session, attempts, wait);
}

void TWDBEngineManager::UnlockSession(TWDBEngineSessionManager& session) {
    ReadGuard guard(FSessionsSection);
    FSessions->UnlockHandle(session);
}

// A given key decides alone. Without one, a given client identity must match together with the
// session name and the process id. With neither the answer is true, and a session name or process
// id passed by itself is not compared.
bool TWDBEngineManager::IdentityMatches(TWDBEngineSessionManager& session, uint32_t processID,
                                        std::u16string_view sessionName,
                                        std::u16string_view clientIdentity,
                                        std::u16string_view key) {
    if (!key.empty()) {
        return EqualTextNoCase(key, session.Key());
    }
    if (!clientIdentity.empty()) {
        return EqualTextNoCase(clientIdentity, session.ClientIdentity()) &&
               EqualTextNoCase(sessionName, session.SessionName()) &&
               processID == session.GetProcessID();
    }
    return true;
}

bool TWDBEngineManager::FindSession(int32_t id, TWDBEngineSessionManager*& session,
                                    uint32_t processID, std::u16string_view sessionName,
                                    std::u16string_view clientIdentity, std::u16string_view key,
                                    bool disconnectIfLocked, int32_t wait, int32_t count,
                                    bool lock) {
    session = nullptr;
    int32_t failures = 0;
    for (;;) {
        {
            // The lock covers one attempt and ends before the sleep, so sessions can come and go
            // between attempts. The id is looked up afresh on each turn, and a session freed in
            // the meantime ends the search with false.
            ReadGuard guard(FSessionsSection);
            TWDBEngineSessionManager* found = FindRegistered(id);
            if (found == nullptr) {
                return false;
            }
            if (!lock) {
                // Identity is checked whenever it is given, locked or not.
                if (!IdentityMatches(*found, processID, sessionName, clientIdentity, key)) {
                    return false;
                }
                session = found;
                return true;
            }
            if (FSessions->LockHandle(*found, 1, 0)) {
                if (!IdentityMatches(*found, processID, sessionName, clientIdentity, key)) {
                    // The lock was taken before the identity was known to match, so a mismatch has
                    // to give it back.
                    FSessions->UnlockHandle(*found);
                    return false;
                }
                session = found;
                return true;
            }
            if (disconnectIfLocked &&
                IdentityMatches(*found, processID, sessionName, clientIdentity, key)) {
                found->CloseConnection();
            }
        }
        SleepFor(wait);
        // Each refusal sleeps first and is counted afterwards: a count of 3 means three attempts
        // and three sleeps before the error. A count of 1 or less raises after the first refusal.
        if (++failures >= count) {
            SessionLockError(id);
        }
    }
}

bool TWDBEngineManager::GetNextSession(int32_t& id, TWDBEngineSessionManager*& session,
                                       int32_t wait, int32_t count, bool lock,
                                       int32_t excludeID) {
    session = nullptr;
    // Only the registry number of the previous id matters, so the walk goes on even when that
    // session has since been freed: 16389 continues after number 5.
    const int32_t after = id > 0 ? (id & kSessionSlotMask) : 0;
    int32_t failures = 0;
    for (;;) {
        int32_t failedID = 0;
        {
            ReadGuard guard(FSessionsSection);
            // Each attempt starts again from the same place. If the session that refused its lock
            // is gone by then, the next one is taken instead.
            int32_t n = after;
            TWDBHandleObject* object = nullptr;
            if (!FSessions->FindNext(n, object) || object == nullptr) {
                return false;
            }
            auto* found = static_cast<TWDBEngineSessionManager*>(object);
            // Sessions that fail this test are returned without a lock even when lock is set, so
            // the caller must apply the same test before unlocking.
            const bool mustLock =
                lock && found->IsServerSession() && found->SessionID() != excludeID;
            if (!mustLock || FSessions->LockHandle(*found, 1, 0)) {
                id = found->SessionID();
                session = found;
                return true;
            }
            failedID = found->SessionID();
        }
        SleepFor(wait);
        if (++failures >= count) {
            SessionLockError(failedID);
        }
    }
}

// ---- TWDBEngineSessionManager ---------------------------------------------------------------

TWDBEngineSessionManager::TWDBEngineSessionManager(TWDBEngineManager& engine, bool lock)
    : FEngine(&engine) {
    engine.RegisterSession(*this, lock);
}

TWDBEngineSessionManager::~TWDBEngineSessionManager() {
    // Null for a session made by the protected default constructor, which was never in a registry.
    if (FEngine != nullptr) {
        FEngine->UnregisterSession(*this, UnlockOnFree);
    }
}

void TWDBEngineSessionManager::LockSession(uint32_t attempts, int32_t wait) {
    FEngine->LockSession(*this, attempts, wait);
}

bool TWDBEngineSessionManager::TryLockSession(uint32_t attempts, int32_t wait) {
    return FEngine->TryLockSession(*this, attempts, wait);
}

void TWDBEngineSessionManager::UnlockSession() { FEngine->UnlockSession(*this); }

}  // namespace wrendb
