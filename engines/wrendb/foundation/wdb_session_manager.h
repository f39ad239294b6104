#pragma once
// `TWDBSessionManager` and `TWDBSessionProgress`: the contract that every kind of session
// fulfils (in-process, client side of a remote session, server session, mixed and
// cached-updates sessions), and the progress reporter that forwards to it.
//
// The base owns what all sessions share: the session's Key (a new GUID text per session
// object) and identity texts, the session settings that the data-set components copy in
// before connecting, the registries of the session's open databases, stores, cursors,
// statements, procedures and scripts, the six event handlers through which the engine talks
// back to the program, the progress reporter, the store errors and the copying of a store file
// to and from a stream. Where the data lives (login, databases, stores, the slot in the engine,
// character set, user name, ticks, collation names) is the subclasses' business.
//
// Ownership: the registries own what is still registered in them; the destructor frees
// scripts, procedures, statements, cursors, stores and databases in that order, then the
// progress reporter. Handlers are called with the session first.
//
// Thread-safety: one thread at a time (the engine locks the session's registry entry around
// every server request); the debugger-break handler is called on the script debugger's
// thread. Errors: 1306 "Error with the store <name> (...)"; exceptions from handlers pass
// through the operation that fired them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_progress.h"

namespace wrendb {

class EWDBException;
class TWDBDatabaseManager;
class TWDBSessionManager;
class TWDBStoreManager;
class TWDBStream;

// Registry capacities of a session.
constexpr int32_t kSessionDatabaseCapacity = 4096;
constexpr int32_t kSessionStoreCapacity = 4096;
constexpr int32_t kSessionCursorCapacity = 16384;
constexpr int32_t kSessionStatementCapacity = 8192;
constexpr int32_t kSessionProcedureCapacity = 4096;
constexpr int32_t kSessionScriptCapacity = 8192;
// Store files are copied in pieces of this size.
constexpr int32_t kStoreCopyPieceSize = 65536;

// Stages of ReportStoreCopy.
constexpr int32_t kStoreCopyStarted = 0;
constexpr int32_t kStoreCopyIncomplete = 1;
constexpr int32_t kStoreCopyDone = 2;

class TWDBSessionProgress : public TWDBProgress {
public:
    explicit TWDBSessionProgress(TWDBSessionManager& session) : FSession(&session) {}

    // As the base's, but the report at the start and finish is left out while the session has
    // no progress handler: it would show nothing and its answer is ignored. Every statement
    // execution runs one operation, so these are on its fixed cost.
    void Start() final;
    void Finish() final;

protected:
    uint32_t GetTickCount() override;
    uint32_t GetElapsedTicks(uint32_t fromTicks, uint32_t toTicks) override;
    bool DoProgress() override;
    void DoStatusMessage(std::u16string_view text) override;
    void DoLogMessage(std::u16string_view text) override;

private:
    TWDBSessionManager* FSession;
};

// The six handlers of a session.
struct TWDBSessionEvents {
    // (session, var handled, var userName, var continue, var password)
    std::function<void(TWDBSessionManager&, bool&, std::u16string&, bool&, std::u16string&)>
        OnLogin;
    // (session, percentDone, var continue)
    std::function<void(TWDBSessionManager&, int32_t, bool&)> OnProgress;
    std::function<void(TWDBSessionManager&, std::u16string_view)> OnStatusMessage;
    std::function<void(TWDBSessionManager&, std::u16string_view)> OnLogMessage;
    // (session, position, error or nullptr, flag): a debugged script stopped (flag true) or
    // failed (flag false, error set).
    std::function<void(TWDBSessionManager&, int32_t, const EWDBException*, bool)> OnDebugBreak;
    // (session, endedEarly)
    std::function<void(TWDBSessionManager&, bool)> OnDebugEnd;
};

class TWDBSessionManager : public TWDBHandleObject {
public:
    // A new Key, the progress reporter and the six registries; default settings.
    TWDBSessionManager();
    // Frees what the registries still hold (scripts, procedures, statements, cursors, stores,
    // databases), then the progress reporter.
    ~TWDBSessionManager() override;

    // ---- Handlers ----
    // The login handler's Handled (false without a handler).
    virtual bool DoLogin(std::u16string& userName, bool& cont, std::u16string& password);
    // The progress handler's Continue (true without a handler). Not virtual: the progress
    // reporter leaves out the reports no handler receives.
    bool DoProgress(int32_t percentDone);
    virtual void DoStatusMessage(std::u16string_view text);
    virtual void DoLogMessage(std::u16string_view text);

    // ---- Where the data lives (subclasses) ----
    // 0 ANSI, 1 Unicode.
    virtual int32_t GetCharacterSet() = 0;
    virtual std::u16string GetUserName() = 0;
    virtual uint32_t GetTickCount() = 0;
    virtual uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) = 0;

    // ---- Store errors: EWDBException 1306 ----
    [[noreturn]] virtual void StoreError(std::u16string_view storeName, std::u16string_view text);
    [[noreturn]] virtual void StoreReadError(std::u16string_view storeName,
                                             std::u16string_view fileName);
    [[noreturn]] virtual void StoreWriteError(std::u16string_view storeName,
                                              std::u16string_view fileName);
    [[noreturn]] virtual void StoreStreamReadError(std::u16string_view storeName,
                                                   std::u16string_view fileName);
    [[noreturn]] virtual void StoreStreamWriteError(std::u16string_view storeName,
                                                    std::u16string_view fileName);

    virtual std::u16string GetCollationName(int32_t collationId) = 0;
    // The session's entry in the engine's session registry.
    virtual void LockSession(uint32_t attempts, int32_t wait) = 0;
    virtual bool TryLockSession(uint32_t attempts, int32_t wait) = 0;
    virtual void UnlockSession() = 0;

    // Sets Connected and stores the texts; subclasses do the rest of connecting around it.
    virtual void Connect(std::u16string_view clientIdentity, std::u16string_view sessionName,
                         std::u16string_view sessionDescription);
    virtual void Disconnect();
    virtual void Login(std::u16string_view userName, std::u16string_view password) = 0;
    virtual void Logout() = 0;
    // A database manager registered in Databases.
    virtual TWDBDatabaseManager* OpenDatabase(std::u16string_view name) = 0;
    // The manager's own Close; freeing (and unregistering) is the caller's.
    virtual void CloseDatabase(TWDBDatabaseManager*& databaseManager);
    // A store manager registered in Stores; mode and localOnly as the subclass defines them.
    virtual TWDBStoreManager* OpenStore(std::u16string_view name, int32_t mode,
                                        bool localOnly) = 0;
    virtual void CloseStore(TWDBStoreManager*& storeManager);

    // ---- Progress (the reporter's operations) ----
    virtual void StartProgress();
    virtual bool UpdateProgressPercent(int32_t percent);
    virtual bool UpdateProgress();
    virtual bool ForceProgressPercent(int32_t percent);
    // Nothing here; server sessions close their client connection.
    virtual void CloseConnection() {}
    virtual void FinishProgress();
    virtual void StatusMessage(std::u16string_view text, bool atOuterLevel);
    // Whether a status text sent now (with atOuterLevel) would reach anyone: the progress
    // reporter passes it on and a status handler is installed. Callers whose texts cost
    // something to build ask first. A subclass that takes status texts itself (an override of
    // StatusMessage or DoStatusMessage) overrides this too.
    virtual bool StatusMessageWanted(bool atOuterLevel);
    virtual void LogMessage(std::u16string_view text);
    // Calls the debugger-break handler with every handler cleared meanwhile (no progress,
    // messages or login while it runs), restoring them afterwards, also on failure.
    virtual void DoDebugBreak(int32_t position, const EWDBException* error, bool flag);
    virtual void DoDebugEnd(bool endedEarly);

    // Copies a store file to stream (from stream into the store file) in 64 KB pieces with
    // progress and status messages; a progress handler that answers false ends the copy after
    // the current piece with the "did not complete" message and no exception. Errors: 1306.
    virtual void SaveStoreFileToStream(std::u16string_view storeName,
                                       std::u16string_view fileName, TWDBStream& stream);
    virtual void LoadStoreFileFromStream(std::u16string_view storeName,
                                         std::u16string_view fileName, TWDBStream& stream);

    // ---- Plain operations ----
    uint32_t GetProgressTimeInterval() const noexcept { return FProgress.ReportInterval; }
    void SetProgressTimeInterval(uint32_t milliseconds) noexcept {
        FProgress.ReportInterval = milliseconds;
    }
    // Milliseconds of the last completed progress operation.
    uint32_t GetElapsedTime() { return FProgress.GetElapsedTime(); }
    // Saves the handlers and clears them; RestoreEvents puts the saved ones back.
    void SaveEvents();
    void RestoreEvents();
    void SetReservedSetting(int32_t value) noexcept { ReservedSetting = value; }
    // One status message for a stage of a store copy.
    void ReportStoreCopy(int32_t stage, std::u16string_view storeName,
                         std::u16string_view fileName);

    const std::u16string& Key() const noexcept { return FKey; }
    bool Connected() const noexcept { return FConnected; }
    const std::u16string& SessionName() const noexcept { return FSessionName; }
    const std::u16string& SessionDescription() const noexcept { return FSessionDescription; }
    const std::u16string& ClientIdentity() const noexcept { return FClientIdentity; }
    TWDBSessionProgress& Progress() noexcept { return FProgress; }
    TWDBHandleObjects& Databases() noexcept { return FDatabases; }
    TWDBHandleObjects& Stores() noexcept { return FStores; }
    TWDBHandleObjects& Cursors() noexcept { return FCursors; }
    TWDBHandleObjects& Statements() noexcept { return FStatements; }
    TWDBHandleObjects& Procedures() noexcept { return FProcedures; }
    TWDBHandleObjects& Scripts() noexcept { return FScripts; }

    // Session settings, copied in by the data-set component before connecting.
    bool KeepTablesOpen = false;
    uint8_t RecordLockProtocol = 0;
    int32_t RecordLockRetryCount = 15;
    int32_t RecordLockWaitTime = 100;
    bool RecordChangeDetection = false;
    bool ForceBufferFlush = false;
    int32_t ReservedSetting = 3;  // carried to the server; the engine does not read it

    TWDBSessionEvents Events;

private:
    std::u16string FKey;
    bool FConnected = false;
    std::u16string FSessionName;
    std::u16string FSessionDescription;
    std::u16string FClientIdentity;
    // Held in place (a session is made at every connect of a program): members go in reverse
    // order, so what a script or statement refers to goes after it, and the progress last.
    TWDBSessionProgress FProgress{*this};
    TWDBHandleObjects FDatabases;
    TWDBHandleObjects FStores;
    TWDBHandleObjects FCursors;
    TWDBHandleObjects FStatements;
    TWDBHandleObjects FProcedures;
    TWDBHandleObjects FScripts;
    TWDBSessionEvents FSavedEvents;
};

}  // namespace wrendb
