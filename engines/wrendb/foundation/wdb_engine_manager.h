#pragma once
// `TWDBEngineManager`: the process-wide engine object (one per engine component; the server
// engine subclasses it). It owns the environment, the settings (wdb_engine_manager_settings.h),
// the file managers every session uses, the registry of sessions and the generator of 64-bit
// unique ids. `TWDBEngineOSFileManager` and `TWDBEngineLargeOSFileManager` are its disk file
// managers, with the engine's size limits and exclusive-access switch.
// `TWDBEngineSessionManager` is the session base that registers itself with the engine.
//
// Session ids: a session is filed under the lowest free number of the registry (its Handle);
// its session id is that number with a generation in the bits above kSessionSlotBits, raised
// each time the number is given to a new session. Ids kept across requests (a client's, the
// server's) therefore never find a later session that reuses the number. The first session of
// a number has the number itself as its id.
//
// Creation: New<T>(...) constructs and then calls AfterConstruction, which makes the disk file
// managers through the virtual CreateFileManager / CreateLargeFileManager (a constructor
// cannot reach a subclass's factories). Destruction: Stop, then the parts in reverse order; a
// subclass that overrides DoStop calls Stop in its own destructor.
//
// Threads: sessions register and unregister under the registry's writer lock; lookups take the
// reader lock; each session's handle lock keeps two threads from working on one session at
// once. Unique ids are handed out under their own critical section. The file managers are
// shared by every session and keep their own sections. Errors: 506 "Cannot lock the session
// manager (ID: %s)".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_critical_section.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_read_write_section.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"

namespace wrendb {

class TWDBEngineManager;
class TWDBEngineSessionManager;
class TWDBEnvironment;
class TWDBEngineUnits;

constexpr int64_t kEngineVersion = 21700;            // 2.17
constexpr int32_t kEngineBuild = 1;
constexpr int64_t kOldestCompatibleVersion = 20500;  // 2.05
constexpr std::u16string_view kEngineVersionText = u"2.17 Build 1";
constexpr int32_t kEngineMaxSessions = 4096;
constexpr int32_t kSessionRegistryCapacity = 4098;
// Session ids: the registry number in the low bits, the generation above.
constexpr int32_t kSessionSlotBits = 13;
constexpr int32_t kSessionSlotMask = (1 << kSessionSlotBits) - 1;
// Sleep between attempts on the session registry's read-write section.
constexpr int32_t kSessionSectionSleep = 1;

class TWDBEngineOSFileManager : public TWDBOSFileManager {
public:
    TWDBEngineOSFileManager(TWDBEnvironment* environment, TWDBEngineManager& engine)
        : TWDBOSFileManager(environment), FEngine(&engine) {}

    // The engine's ExclusiveFileAccess.
    bool IsExclusive() const override;
    int64_t GetMaxTableFileSize() const override { return 4000000000LL; }
    int64_t GetMaxFileSize() const override { return 4000000000LL; }
    TWDBEngineManager& Engine() const noexcept { return *FEngine; }

private:
    TWDBEngineManager* FEngine;
};

class TWDBEngineLargeOSFileManager : public TWDBEngineOSFileManager {
public:
    using TWDBEngineOSFileManager::TWDBEngineOSFileManager;

    int64_t GetMaxTableFileSize() const override { return 128000000000LL; }
    int64_t GetMaxFileSize() const override { return 1000000000000LL; }
};

// What a disconnected session leaves for the next session of its engine to take over (the
// sessions layer keeps its parsed configuration in one). Freed with the engine, and at its
// start and stop.
class TWDBEngineKeptState {
public:
    virtual ~TWDBEngineKeptState() = default;
};

class TWDBEngineManager {
public:
    // Constructs T and makes its disk file managers.
    template <typename T, typename... Args>
    static std::unique_ptr<T> New(Args&&... args) {
        auto engine = std::make_unique<T>(std::forward<Args>(args)...);
        engine->AfterConstruction();
        return engine;
    }

    TWDBEngineManager();
    // Stop, then the parts in reverse order.
    virtual ~TWDBEngineManager();
    TWDBEngineManager(const TWDBEngineManager&) = delete;
    TWDBEngineManager& operator=(const TWDBEngineManager&) = delete;

    // Makes FileManager and LargeFileManager; called once by New.
    void AfterConstruction();

    virtual std::unique_ptr<TWDBOSFileManager> CreateFileManager();
    virtual std::unique_ptr<TWDBOSFileManager> CreateLargeFileManager();
    // Hook, empty in the base (the start-up of the private temporary folder precedes it).
    virtual void DoStart() {}
    // Frees every registered session.
    virtual void DoStop();
    [[noreturn]] virtual void SessionLockError(int32_t id);
    // Nothing when started; otherwise DoStart and Started; a failing DoStart runs DoStop and
    // passes the error on.
    virtual void Start();
    // When started: DoStop; Started false in any case.
    virtual void Stop();
    // Strictly increasing within the process, normally close to the local time in ms.
    virtual int64_t GetNextUniqueID();
    // Hooks of the server engine's job scheduler; empty here.
    virtual void EnableJob(std::u16string_view /*name*/) {}
    virtual void EnableJobs() {}
    virtual void DisableJob(std::u16string_view /*name*/) {}
    virtual void DisableJobs() {}
    virtual bool GetJobFlag(std::u16string_view /*name*/) { return false; }

    TWDBFileManager& GetConfigFileManager(bool inMemory, bool largeFiles);
    // The memory manager for an in-memory database; the configuration memory manager for the
    // databases "Configuration" and "__Cursor__Cache" (any case); else a disk manager.
    TWDBFileManager& GetDatabaseFileManager(std::u16string_view databaseName, bool inMemory,
                                            bool largeFiles);
    TWDBFileManager& GetOSFileManager(bool largeFiles);

    // Files the session under the lowest free number (locked for its creator with lock).
    void RegisterSession(TWDBEngineSessionManager& session, bool lock);
    void UnregisterSession(TWDBEngineSessionManager& session, bool releaseLock);
    // The session's handle lock; LockSession raises 506 on failure.
    void LockSession(TWDBEngineSessionManager& session, uint32_t attempts, int32_t wait);
    bool TryLockSession(TWDBEngineSessionManager& session, uint32_t attempts, int32_t wait);
    void UnlockSession(TWDBEngineSessionManager& session);
    // The session of a session id. Identity values that are given (key, else client identity
    // with session name and process id) must match, with or without lock. With lock the
    // session is handle-locked for the caller; a lock refused count times raises 506, and with
    // disconnectIfLocked the holder's connection is closed (when its identity matches) before
    // waiting. False when no session of that id exists or the identity differs.
    bool FindSession(int32_t id, TWDBEngineSessionManager*& session, uint32_t processID,
                     std::u16string_view sessionName, std::u16string_view clientIdentity,
                     std::u16string_view key, bool disconnectIfLocked, int32_t wait,
                     int32_t count, bool lock);
    // The next registered session after id (start with 0): server sessions other than
    // excludeID are handle-locked when lock is set. False at the end.
    bool GetNextSession(int32_t& id, TWDBEngineSessionManager*& session, int32_t wait,
                        int32_t count, bool lock, int32_t excludeID);
    void UpdateLastUniqueID(int64_t id);
    // Frees every registered session.
    void FreeSessions();

    bool Started() const noexcept { return FStarted; }
    int64_t EngineVersion() const noexcept { return kEngineVersion; }
    int32_t EngineBuild() const noexcept { return kEngineBuild; }
    int64_t OldestCompatibleVersion() const noexcept { return kOldestCompatibleVersion; }
    TWDBEnvironment& Environment() const noexcept { return *FEnvironment; }
    TWDBEngineManagerSettings& Settings() const noexcept { return *FSettings; }
    TWDBMemoryFileManager& MemoryFileManager() const noexcept { return *FMemoryFileManager; }
    TWDBMemoryFileManager& ConfigMemoryFileManager() const noexcept {
        return *FConfigMemoryFileManager;
    }
    TWDBOSFileManager& FileManager() const noexcept { return *FFileManager; }
    TWDBOSFileManager& LargeFileManager() const noexcept { return *FLargeFileManager; }
    int32_t MaxSessions() const noexcept { return FMaxSessions; }
    // Registered sessions (for tests and diagnostics; takes the reader lock).
    int32_t SessionCount();
    // One kept state at a time, under key: keeping replaces what was kept; taking hands it
    // over only to a caller with the same key (nullptr otherwise, leaving it kept). Thread-safe.
    void KeepState(std::u16string key, std::unique_ptr<TWDBEngineKeptState> state);
    std::unique_ptr<TWDBEngineKeptState> TakeState(std::u16string_view key);
    void DropKeptState();
    int64_t LastUniqueID();

private:
    bool IdentityMatches(TWDBEngineSessionManager& session, uint32_t processID,
                         std::u16string_view sessionName, std::u16string_view clientIdentity,
                         std::u16string_view key);
    // The registered session of an id with its generation, or nullptr (reader lock held).
    TWDBEngineSessionManager* FindRegistered(int32_t id) const;

    bool FStarted = false;
    // The process-wide objects (wdb_engine_startup.h): first built, last released.
    std::unique_ptr<TWDBEngineUnits> FUnits;
    std::unique_ptr<TWDBEnvironment> FEnvironment;
    std::unique_ptr<TWDBEngineManagerSettings> FSettings;
    std::unique_ptr<TWDBMemoryFileManager> FMemoryFileManager;
    std::unique_ptr<TWDBMemoryFileManager> FConfigMemoryFileManager;
    std::unique_ptr<TWDBOSFileManager> FFileManager;
    std::unique_ptr<TWDBOSFileManager> FLargeFileManager;
    TWDBReadWriteSection FSessionsSection;
    int32_t FMaxSessions = kEngineMaxSessions;
    std::unique_ptr<TWDBHandleObjects> FSessions;
    std::vector<uint32_t> FGenerations;  // per registry number, under FSessionsSection
    TWDBCriticalSection FIDSection;
    int64_t FLastUniqueID = 0;
    TWDBCriticalSection FKeptSection;
    std::u16string FKeptKey;
    std::unique_ptr<TWDBEngineKeptState> FKeptState;
};

class TWDBEngineSessionManager : public TWDBSessionManager {
public:
    // Registers the session with the engine (locked for its creator with lock).
    TWDBEngineSessionManager(TWDBEngineManager& engine, bool lock);
    // Unregisters (releasing the handle lock when UnlockOnFree).
    ~TWDBEngineSessionManager() override;

    void LockSession(uint32_t attempts, int32_t wait) override;
    bool TryLockSession(uint32_t attempts, int32_t wait) override;
    void UnlockSession() override;
    // 0 here; server sessions answer their client's process id.
    virtual uint32_t GetProcessID() { return 0; }
    // False here; true for the server's sessions.
    virtual bool IsServerSession() { return false; }

    TWDBEngineManager& Engine() const noexcept { return *FEngine; }
    // The registry number with its generation; 0 while unregistered.
    int32_t SessionID() const noexcept { return FSessionID; }
    void SetSessionID(int32_t id) noexcept { FSessionID = id; }

    bool UnlockOnFree = false;

protected:
    // A session outside every engine's registry (the stand-ins of the layers below the
    // session layer): no engine, id 0; its subclass overrides the registry operations.
    TWDBEngineSessionManager() = default;

private:
    TWDBEngineManager* FEngine = nullptr;
    int32_t FSessionID = 0;
};

}  // namespace wrendb
