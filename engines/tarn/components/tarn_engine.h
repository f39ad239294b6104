#pragma once
// `TTarnEngine`: the component face of the Tarn engine core (`tarn::Engine()`, data_engine.h).
// There is one engine object per process: `TTarnEngine::Create` hands out the same object to
// every caller and counts its users; the unit's own start-up (`InitializeTarnComponents`) is the
// first user, one more component may share it, a third is refused ("An engine component already
// exists"). The component carries every engine-wide setting (file extensions, buffer limits,
// lock timing, server settings), copies them to the core, starts and stops the core, and keeps
// the registry of all session components, through which databases and datasets find their
// session by name.
//
// Unit start-up and shutdown are explicit, counted calls: the first `InitializeTarnComponents`
// creates the engine object and the session named "Default" (`DefaultSession`); the matching
// last `FinalizeTarnComponents` releases the engine, which on its last release deactivates
// every registered session and frees the default session.
//
// Ownership: the engine object frees itself at its last release (`Free`, or the deleter of
// `TTarnEnginePtr`). It owns the default session only; sessions of other owners are deactivated
// and unregistered when the engine goes, never freed by it. Settings are changed on the thread
// that owns the components; the session registry is guarded by its own lock.
//
// Secrets: ServerEncryptionPassword and ServerConfigPassword keep their documented defaults
// (peers rely on them) and are never put into an error text, a log or a trace.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/tarn/components/tarn_functions.h"
#include "platform/data/component.h"

namespace tarn {

class TTarnSession;

enum class TEngineType : uint8_t { etClient = 0, etServer = 1 };

class TTarnEngine;
struct TTarnEngineRelease {
    void operator()(TTarnEngine* engine) const;
};
// A use of the process's engine object, released when the pointer goes.
using TTarnEnginePtr = std::unique_ptr<TTarnEngine, TTarnEngineRelease>;

class TTarnEngine : public platform::TComponent {
public:
    using TEngineNotifyEvent = std::function<void(TTarnEngine& sender)>;

    // The process's engine object with one more user: created (with the defaults) when none
    // exists. Raises EDatabaseError "An engine component already exists" when it has two users.
    static TTarnEnginePtr Create();
    // One user less; the last release deactivates the engine, frees the sessions it owns and the
    // object. Engines handed out by Create are released by their pointer instead.
    void Free();

    TTarnEngine(const TTarnEngine&) = delete;
    TTarnEngine& operator=(const TTarnEngine&) = delete;

    // Every property to its default; clears no handlers.
    void SetDefaults();
    // Raises "Cannot perform this operation when the engine is active" while the core is active
    // (not while the component is loading).
    void CheckInactive() const;

    // --- Published properties (setters: no change for an equal value) ---
    bool Active() const;
    // Starts (OnStartup, core Start with the server settings and the lock file name, admin and
    // main listeners of a server engine) or stops (sessions deactivated from the last to the
    // first, core Stop, OnShutdown) the engine.
    void SetActive(bool value);
    std::u16string EngineVersion() const { return u"4.28 Build 6"; }
    void SetEngineVersion(const std::u16string&) {}
    TEngineType EngineType() const { return FEngineType; }
    void SetEngineType(TEngineType value);
    const std::u16string& EngineSignature() const { return FEngineSignature; }
    void SetEngineSignature(const std::u16string& value);
    bool LargeFileSupport() const { return FLargeFileSupport; }
    void SetLargeFileSupport(bool value);
    // Read by the datasets' record counts.
    bool FilterRecordCounts() const { return FFilterRecordCounts; }
    void SetFilterRecordCounts(bool value) { FFilterRecordCounts = value; }
    const std::u16string& LockFileName() const { return FLockFileName; }
    void SetLockFileName(const std::u16string& value);

    // Buffer limits: values below the minimum (8192, 16, 32768, 8, 8192, 32) become it.
    int32_t MaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
    void SetMaxTableDataBufferSize(int32_t value);
    int32_t MaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
    void SetMaxTableDataBufferCount(int32_t value);
    int32_t MaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
    void SetMaxTableIndexBufferSize(int32_t value);
    int32_t MaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
    void SetMaxTableIndexBufferCount(int32_t value);
    int32_t MaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
    void SetMaxTableBlobBufferSize(int32_t value);
    int32_t MaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
    void SetMaxTableBlobBufferCount(int32_t value);

    // The twelve table-file extensions. A value is stored with a "." put in front unless it
    // starts with one, and copied (cut to 255 characters) to the core; an empty value is not
    // taken (the old one stays), like the engine's other refused values.
    enum class TExtension : uint8_t {
        Data,
        Index,
        Blob,
        DataBackup,
        IndexBackup,
        BlobBackup,
        DataUpgrade,
        IndexUpgrade,
        BlobUpgrade,
        DataTemp,
        IndexTemp,
        BlobTemp,
    };
    const std::u16string& Extension(TExtension which) const;
    void SetExtension(TExtension which, const std::u16string& value);
    const std::u16string& TableDataExtension() const { return Extension(TExtension::Data); }
    void SetTableDataExtension(const std::u16string& v) { SetExtension(TExtension::Data, v); }
    const std::u16string& TableIndexExtension() const { return Extension(TExtension::Index); }
    void SetTableIndexExtension(const std::u16string& v) { SetExtension(TExtension::Index, v); }
    const std::u16string& TableBlobExtension() const { return Extension(TExtension::Blob); }
    void SetTableBlobExtension(const std::u16string& v) { SetExtension(TExtension::Blob, v); }
    const std::u16string& TableDataBackupExtension() const {
        return Extension(TExtension::DataBackup);
    }
    void SetTableDataBackupExtension(const std::u16string& v) {
        SetExtension(TExtension::DataBackup, v);
    }
    const std::u16string& TableIndexBackupExtension() const {
        return Extension(TExtension::IndexBackup);
    }
    void SetTableIndexBackupExtension(const std::u16string& v) {
        SetExtension(TExtension::IndexBackup, v);
    }
    const std::u16string& TableBlobBackupExtension() const {
        return Extension(TExtension::BlobBackup);
    }
    void SetTableBlobBackupExtension(const std::u16string& v) {
        SetExtension(TExtension::BlobBackup, v);
    }
    const std::u16string& TableDataUpgradeExtension() const {
        return Extension(TExtension::DataUpgrade);
    }
    void SetTableDataUpgradeExtension(const std::u16string& v) {
        SetExtension(TExtension::DataUpgrade, v);
    }
    const std::u16string& TableIndexUpgradeExtension() const {
        return Extension(TExtension::IndexUpgrade);
    }
    void SetTableIndexUpgradeExtension(const std::u16string& v) {
        SetExtension(TExtension::IndexUpgrade, v);
    }
    const std::u16string& TableBlobUpgradeExtension() const {
        return Extension(TExtension::BlobUpgrade);
    }
    void SetTableBlobUpgradeExtension(const std::u16string& v) {
        SetExtension(TExtension::BlobUpgrade, v);
    }
    const std::u16string& TableDataTempExtension() const { return Extension(TExtension::DataTemp); }
    void SetTableDataTempExtension(const std::u16string& v) {
        SetExtension(TExtension::DataTemp, v);
    }
    const std::u16string& TableIndexTempExtension() const {
        return Extension(TExtension::IndexTemp);
    }
    void SetTableIndexTempExtension(const std::u16string& v) {
        SetExtension(TExtension::IndexTemp, v);
    }
    const std::u16string& TableBlobTempExtension() const { return Extension(TExtension::BlobTemp); }
    void SetTableBlobTempExtension(const std::u16string& v) {
        SetExtension(TExtension::BlobTemp, v);
    }

    bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool value);
    // 0..100; a larger value is not taken (the old value is copied to the core again).
    uint8_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
    void SetTableFilterIndexThreshhold(uint8_t value);

    // Lock timing: wait times in milliseconds, retry counts in attempts.
    enum class TLockSetting : uint8_t {
        ReadWaitTime,
        ReadRetryCount,
        WriteWaitTime,
        WriteRetryCount,
        TransWaitTime,
        TransRetryCount,
    };
    uint16_t LockSetting(TLockSetting which) const;
    void SetLockSetting(TLockSetting which, uint16_t value);
    uint16_t TableReadLockWaitTime() const { return LockSetting(TLockSetting::ReadWaitTime); }
    void SetTableReadLockWaitTime(uint16_t v) { SetLockSetting(TLockSetting::ReadWaitTime, v); }
    uint16_t TableWriteLockWaitTime() const { return LockSetting(TLockSetting::WriteWaitTime); }
    void SetTableWriteLockWaitTime(uint16_t v) { SetLockSetting(TLockSetting::WriteWaitTime, v); }
    uint16_t TableReadLockRetryCount() const { return LockSetting(TLockSetting::ReadRetryCount); }
    void SetTableReadLockRetryCount(uint16_t v) { SetLockSetting(TLockSetting::ReadRetryCount, v); }
    uint16_t TableWriteLockRetryCount() const { return LockSetting(TLockSetting::WriteRetryCount); }
    void SetTableWriteLockRetryCount(uint16_t v) {
        SetLockSetting(TLockSetting::WriteRetryCount, v);
    }
    uint16_t TableTransLockWaitTime() const { return LockSetting(TLockSetting::TransWaitTime); }
    void SetTableTransLockWaitTime(uint16_t v) { SetLockSetting(TLockSetting::TransWaitTime, v); }
    uint16_t TableTransLockRetryCount() const { return LockSetting(TLockSetting::TransRetryCount); }
    void SetTableTransLockRetryCount(uint16_t v) {
        SetLockSetting(TLockSetting::TransRetryCount, v);
    }
    // 0 is not taken.
    uint16_t TableMaxReadLockCount() const { return FTableMaxReadLockCount; }
    void SetTableMaxReadLockCount(uint16_t value);

    // Server settings, handed to the core when the engine starts.
    struct TServerSettings {
        std::u16string ServerName = u"TARNSRVR";
        std::u16string ServerDescription = u"Tarn Database Server";
        std::u16string ServerMainAddress;
        int32_t ServerMainPort = 12005;
        int32_t ServerMainThreadCacheSize = 10;
        std::u16string ServerAdminAddress;
        int32_t ServerAdminPort = 12006;
        int32_t ServerAdminThreadCacheSize = 1;
        bool ServerEncryptedOnly = false;
        // Secrets: defaults kept for peers; never shown or logged.
        std::u16string ServerEncryptionPassword = u"quarmintoby";
        std::u16string ServerConfigFileName = u"tarnsrvr.scf";
        std::u16string ServerConfigPassword = u"quarmintoby";
        bool operator==(const TServerSettings&) const = default;
    };
    const TServerSettings& ServerSettings() const { return FServer; }
    // Inactive only (unless equal).
    void SetServerSettings(const TServerSettings& value);
    // Each server property on its own (inactive only, unless equal).
    const std::u16string& ServerName() const { return FServer.ServerName; }
    void SetServerName(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerName = v;
        SetServerSettings(s);
    }
    const std::u16string& ServerDescription() const { return FServer.ServerDescription; }
    void SetServerDescription(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerDescription = v;
        SetServerSettings(s);
    }
    const std::u16string& ServerMainAddress() const { return FServer.ServerMainAddress; }
    void SetServerMainAddress(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerMainAddress = v;
        SetServerSettings(s);
    }
    int32_t ServerMainPort() const { return FServer.ServerMainPort; }
    void SetServerMainPort(int32_t v) {
        TServerSettings s = FServer;
        s.ServerMainPort = v;
        SetServerSettings(s);
    }
    int32_t ServerMainThreadCacheSize() const { return FServer.ServerMainThreadCacheSize; }
    void SetServerMainThreadCacheSize(int32_t v) {
        TServerSettings s = FServer;
        s.ServerMainThreadCacheSize = v;
        SetServerSettings(s);
    }
    const std::u16string& ServerAdminAddress() const { return FServer.ServerAdminAddress; }
    void SetServerAdminAddress(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerAdminAddress = v;
        SetServerSettings(s);
    }
    int32_t ServerAdminPort() const { return FServer.ServerAdminPort; }
    void SetServerAdminPort(int32_t v) {
        TServerSettings s = FServer;
        s.ServerAdminPort = v;
        SetServerSettings(s);
    }
    int32_t ServerAdminThreadCacheSize() const { return FServer.ServerAdminThreadCacheSize; }
    void SetServerAdminThreadCacheSize(int32_t v) {
        TServerSettings s = FServer;
        s.ServerAdminThreadCacheSize = v;
        SetServerSettings(s);
    }
    bool ServerEncryptedOnly() const { return FServer.ServerEncryptedOnly; }
    void SetServerEncryptedOnly(bool v) {
        TServerSettings s = FServer;
        s.ServerEncryptedOnly = v;
        SetServerSettings(s);
    }
    const std::u16string& ServerEncryptionPassword() const {
        return FServer.ServerEncryptionPassword;
    }
    void SetServerEncryptionPassword(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerEncryptionPassword = v;
        SetServerSettings(s);
    }
    const std::u16string& ServerConfigFileName() const { return FServer.ServerConfigFileName; }
    void SetServerConfigFileName(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerConfigFileName = v;
        SetServerSettings(s);
    }
    const std::u16string& ServerConfigPassword() const { return FServer.ServerConfigPassword; }
    void SetServerConfigPassword(const std::u16string& v) {
        TServerSettings s = FServer;
        s.ServerConfigPassword = v;
        SetServerSettings(s);
    }

    // --- Session registry ---
    void AddSession(TTarnSession* session);
    void RemoveSession(TTarnSession* session);
    // "" gives the default session; otherwise the first registered session whose SessionName
    // equals `name` (case-sensitive, locale-aware); nullptr when none.
    TTarnSession* FindSession(const std::u16string& name) const;
    // FindSession, or "Session name '%s' is not valid".
    TTarnSession& GetSession(const std::u16string& name) const;
    // The lowest free number from 0, now taken; FreeSessionNumber gives it back (negative:
    // ignored).
    int32_t AllocSessionNumber();
    void FreeSessionNumber(int32_t number);
    // Every registered session inactive, from the last to the first.
    void DeactivateSessions();
    // Deactivates and unregisters every session from the last to the first; frees the default
    // session (the only one the engine owns).
    void FreeSessions();
    std::vector<TTarnSession*> Sessions() const;

    TEngineNotifyEvent OnStartup, OnShutdown;

    // The program's own SQL functions (changed only while the engine is inactive).
    TTarnFunctions& Functions() { return FFunctions; }
    const TTarnFunctions& Functions() const { return FFunctions; }

private:
    friend struct TTarnEngineRelease;
    friend void InitializeTarnComponents();
    friend void FinalizeTarnComponents();
    friend TTarnSession* DefaultSession();
    TTarnEngine();
    ~TTarnEngine() override;
    // Copies every core setting the component carries.
    void PushSettings() const;

    TTarnFunctions FFunctions{this};
    TEngineType FEngineType = TEngineType::etClient;
    std::u16string FEngineSignature;
    bool FLargeFileSupport = false;
    bool FFilterRecordCounts = true;
    std::u16string FLockFileName;
    int32_t FMaxTableDataBufferSize = 0;
    int32_t FMaxTableDataBufferCount = 0;
    int32_t FMaxTableIndexBufferSize = 0;
    int32_t FMaxTableIndexBufferCount = 0;
    int32_t FMaxTableBlobBufferSize = 0;
    int32_t FMaxTableBlobBufferCount = 0;
    std::u16string FExtensions[12];
    bool FCreateTempTablesInDatabase = false;
    uint8_t FTableFilterIndexThreshhold = 1;
    uint16_t FLockSettings[6] = {};
    uint16_t FTableMaxReadLockCount = 100;
    TServerSettings FServer;

    mutable std::recursive_mutex FRegistryLock;
    std::vector<TTarnSession*> FSessions;
    std::vector<bool> FSessionNumbers;
    std::unique_ptr<TTarnSession> FDefaultSession;
    int32_t FUserCount = 0;
};

// The process's engine object (nullptr before start-up and after the last release).
TTarnEngine* EngineComponent();
// The session named "Default" that start-up created (nullptr outside start-up .. shutdown).
TTarnSession* DefaultSession();

// Counted unit start-up and shutdown: the first call creates the engine object and the default
// session; the shutdown whose count returns to 0 releases the unit's use of the engine (an
// exception there is swallowed: shutdown never fails). The default session is freed with the
// engine object, not by the shutdown itself.
void InitializeTarnComponents();
void FinalizeTarnComponents();

}  // namespace tarn
