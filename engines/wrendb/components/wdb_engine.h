#pragma once
// `TWDBEngine`: the component face of the process's one WrenDB engine, and
// `TWDBEngineInstance`, the shared object that holds its settings.
//
// Every TWDBEngine of the process reads and writes the same TWDBEngineInstance: the settings,
// the engine manager (a client engine manager, or the server engine manager a factory gives for
// etServer), the registry of session components and the engine's events. The instance is made
// by the first TWDBEngine and freed by the last one; freeing it stops the engine, frees the
// default session and unbinds every other session still registered (they belong to their
// owners).
//
// Unit start-up and shutdown are explicit, counted calls (InitializeWDBComponents,
// FinalizeWDBComponents): the first makes the global engine (Engine()) and the session
// "Default" (DefaultSession()); the last frees the global engine, and with it the instance.
//
// Started (Active), every setting except StoreActive and the event handlers is frozen:
// changing one raises "Cannot perform this operation when the engine has been started".
// Stopping closes every registered session, the last first, before the engine manager stops.
//
// Secrets: EncryptionPassword and ServerEncryptionPassword keep their built-in default (stored
// files and peers rely on it) and are never put into an error text, a log or a trace.
//
// Threads: the session registry and the numbering bits are guarded by the instance's lock;
// everything else belongs to the thread that builds the components.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "platform/data/component.h"

namespace wrendb {

class TWDBEngine;
class TWDBEngineManager;
class TWDBSession;

enum class TWDBEngineType : uint8_t { etClient = 0, etServer = 1 };
enum class TWDBCharacterSet : uint8_t { csAnsi = 0, csUnicode = 1 };
// Bits 0, 1, 2 of the categories byte.
enum class TWDBLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

// Makers of what later layers provide: the server engine manager (etServer) and the remote
// session manager (stRemote). Without one, starting a server engine or opening a remote session
// raises EWDBError.
struct TWDBComponentFactories {
    std::function<std::unique_ptr<TWDBEngineManager>()> CreateServerEngineManager;
};
TWDBComponentFactories& ComponentFactories();

// Every engine setting, with the defaults a new instance holds.
struct TWDBEngineSettings {
    bool UseLocalSessionEngineSettings = false;
    std::u16string Signature;
    std::u16string EncryptionPassword;
    bool LargeFileSupport = false;
    bool ExclusiveFileAccess = false;
    TWDBCharacterSet CharacterSet = TWDBCharacterSet::csUnicode;
    bool StandardNullBehavior = true;
    bool ConfigMemory = false;
    std::u16string ConfigPath;
    std::u16string ConfigName = u"WDBConfig";
    std::u16string ConfigExtension = u".WDBCfg";
    std::u16string LockExtension = u".WDBLck";
    std::u16string LogExtension = u".WDBLog";
    int32_t MaxLogFileSize = 1048576;
    uint8_t LogCategories = kAllLogCategories;
    std::u16string CatalogName = u"WDBDatabase";
    std::u16string CatalogExtension = u".WDBCat";
    std::u16string BackupExtension = u".WDBBkp";
    std::u16string UpdateExtension = u".WDBUpd";
    std::u16string TableExtension = u".WDBTbl";
    std::u16string TableIndexExtension = u".WDBIdx";
    std::u16string TableBlobExtension = u".WDBBlb";
    std::u16string TablePublishExtension = u".WDBPbl";
    std::u16string TempTablesPath;
    bool ShowUserPasswords = true;
    bool ShowDatabaseCatalogInfo = true;
    bool CacheModules = false;
    std::u16string ServerName = u"WDBSrvr";
    std::u16string ServerDescription = u"WrenDB Server";
    std::u16string ServerAddress;
    int32_t ServerPort = 12010;
    int32_t ServerThreadCacheSize = 10;
    std::u16string ServerEncryptionPassword;
    bool ServerEncryptedOnly = false;
    int32_t ServerSessionTimeout = 180;
    int32_t ServerDeadSessionInterval = 30;
    int32_t ServerDeadSessionExpiration = 300;
    int32_t ServerMaxDeadSessions = 64;
    std::vector<std::u16string> ServerAuthorizedAddresses{u"*"};
    std::vector<std::u16string> ServerBlockedAddresses;
    bool ServerRunJobs = true;
    std::u16string ServerJobCategory;
};

class TWDBEngineInstance {
public:
    using TEngineEvent = std::function<void(TWDBEngine& sender)>;

    TWDBEngineInstance();
    // Stops, frees the default session, unbinds the other sessions, frees the engine manager.
    ~TWDBEngineInstance();
    TWDBEngineInstance(const TWDBEngineInstance&) = delete;
    TWDBEngineInstance& operator=(const TWDBEngineInstance&) = delete;

    // The defaults of a new instance (EngineType etClient, the handlers cleared); CacheModules,
    // ServerBlockedAddresses and ServerJobCategory keep their values.
    void ApplyDefaults();

    // ---- Session registry ----
    // Appends; the first session ever registered becomes the default session.
    void RegisterSession(TWDBSession& session);
    void UnregisterSession(TWDBSession& session);
    // "" gives the default session; else the first whose SessionName equals name ignoring case.
    TWDBSession* FindSession(std::u16string_view name) const;
    // FindSession, or "Session name '%s' is not valid".
    TWDBSession& GetSession(std::u16string_view name) const;
    int32_t AllocateSessionNumber();
    void ReleaseSessionNumber(int32_t number);
    // Connected := False on every session, the last first.
    void CloseAllSessions();
    std::vector<TWDBSession*> Sessions() const;
    TWDBSession* DefaultSession() const { return FDefaultSession; }
    // The session "Default" the unit's start-up made (null when none).
    TWDBSession* OwnedDefaultSession() const { return FOwnedDefaultSession.get(); }

    TWDBEngineManager& GetEngineManager() const { return *FEngineManager; }
    bool Started() const;

    TWDBEngineSettings Settings;
    TWDBEngineType EngineType = TWDBEngineType::etClient;
    bool StoreActive = true;

    // Each handler with the engine component that assigned it (the Sender).
    struct THandler {
        TEngineEvent Event;
        TWDBEngine* Sender = nullptr;
    };
    THandler BeforeStart, BeforeStop, AfterStart, AfterStop;

private:
    friend class TWDBEngine;
    friend void InitializeWDBComponents();
    void ReplaceEngineManager(TWDBEngineType type);

    std::unique_ptr<TWDBEngineManager> FEngineManager;
    mutable std::recursive_mutex FSessionLock;
    std::vector<TWDBSession*> FSessions;
    std::vector<bool> FSessionNumbers;
    TWDBSession* FDefaultSession = nullptr;
    bool FDefaultChosen = false;
    // The session "Default" that the unit's start-up made.
    std::unique_ptr<TWDBSession> FOwnedDefaultSession;
};

class TWDBEngine : public platform::TComponent {
public:
    using TEngineEvent = TWDBEngineInstance::TEngineEvent;

    // Makes the shared instance when none exists, and counts one more engine component.
    explicit TWDBEngine(platform::TComponent* owner = nullptr);
    // One less; the last frees the instance.
    ~TWDBEngine() override;

    // After streaming: applies the streamed Active value.
    void Loaded();

    bool Active() const;
    // Starts (settings copied into the engine manager's, its Start, BeforeStart/AfterStart) or
    // stops (BeforeStop, CloseAllSessions, the manager's Stop, AfterStop). A start failure
    // fires BeforeStop and AfterStop and raises EWDBError; the engine stays stopped.
    void SetActive(bool value);
    std::u16string EngineVersion() const;

    TWDBEngineType EngineType() const;
    void SetEngineType(TWDBEngineType value);
    bool UseLocalSessionEngineSettings() const;
    void SetUseLocalSessionEngineSettings(bool value);
    const std::u16string& Signature() const;
    void SetSignature(const std::u16string& value);
    const std::u16string& EncryptionPassword() const;
    void SetEncryptionPassword(const std::u16string& value);
    bool LargeFileSupport() const;
    void SetLargeFileSupport(bool value);
    bool ExclusiveFileAccess() const;
    void SetExclusiveFileAccess(bool value);
    TWDBCharacterSet CharacterSet() const;
    void SetCharacterSet(TWDBCharacterSet value);
    bool StandardNullBehavior() const;
    void SetStandardNullBehavior(bool value);
    bool ConfigMemory() const;
    void SetConfigMemory(bool value);
    const std::u16string& ConfigPath() const;
    void SetConfigPath(const std::u16string& value);
    const std::u16string& ConfigName() const;
    void SetConfigName(const std::u16string& value);
    // The extensions: compared ignoring case; a changed value gets a "." in front when it has
    // none.
    const std::u16string& ConfigExtension() const;
    void SetConfigExtension(const std::u16string& value);
    const std::u16string& LockExtension() const;
    void SetLockExtension(const std::u16string& value);
    const std::u16string& LogExtension() const;
    void SetLogExtension(const std::u16string& value);
    // Values below 262144 become 262144.
    int32_t MaxLogFileSize() const;
    void SetMaxLogFileSize(int32_t value);
    uint8_t LogCategories() const;
    void SetLogCategories(uint8_t value);
    const std::u16string& CatalogName() const;
    void SetCatalogName(const std::u16string& value);
    const std::u16string& CatalogExtension() const;
    void SetCatalogExtension(const std::u16string& value);
    const std::u16string& BackupExtension() const;
    void SetBackupExtension(const std::u16string& value);
    const std::u16string& UpdateExtension() const;
    void SetUpdateExtension(const std::u16string& value);
    const std::u16string& TableExtension() const;
    void SetTableExtension(const std::u16string& value);
    const std::u16string& TableIndexExtension() const;
    void SetTableIndexExtension(const std::u16string& value);
    const std::u16string& TableBlobExtension() const;
    void SetTableBlobExtension(const std::u16string& value);
    const std::u16string& TablePublishExtension() const;
    void SetTablePublishExtension(const std::u16string& value);
    const std::u16string& TempTablesPath() const;
    void SetTempTablesPath(const std::u16string& value);
    bool ShowUserPasswords() const;
    void SetShowUserPasswords(bool value);
    bool ShowDatabaseCatalogInfo() const;
    void SetShowDatabaseCatalogInfo(bool value);
    bool CacheModules() const;
    void SetCacheModules(bool value);

    const std::u16string& ServerName() const;
    void SetServerName(const std::u16string& value);
    const std::u16string& ServerDescription() const;
    void SetServerDescription(const std::u16string& value);
    const std::u16string& ServerAddress() const;
    void SetServerAddress(const std::u16string& value);
    int32_t ServerPort() const;
    void SetServerPort(int32_t value);
    // Values below 1 become 1.
    int32_t ServerThreadCacheSize() const;
    void SetServerThreadCacheSize(int32_t value);
    const std::u16string& ServerEncryptionPassword() const;
    void SetServerEncryptionPassword(const std::u16string& value);
    bool ServerEncryptedOnly() const;
    void SetServerEncryptedOnly(bool value);
    // Lower bounds 60, 30, 10 and 1.
    int32_t ServerSessionTimeout() const;
    void SetServerSessionTimeout(int32_t value);
    int32_t ServerDeadSessionInterval() const;
    void SetServerDeadSessionInterval(int32_t value);
    int32_t ServerDeadSessionExpiration() const;
    void SetServerDeadSessionExpiration(int32_t value);
    int32_t ServerMaxDeadSessions() const;
    void SetServerMaxDeadSessions(int32_t value);
    // Assigned whole, also when equal, only while stopped.
    const std::vector<std::u16string>& ServerAuthorizedAddresses() const;
    void SetServerAuthorizedAddresses(const std::vector<std::u16string>& value);
    const std::vector<std::u16string>& ServerBlockedAddresses() const;
    void SetServerBlockedAddresses(const std::vector<std::u16string>& value);
    bool ServerRunJobs() const;
    void SetServerRunJobs(bool value);
    const std::u16string& ServerJobCategory() const;
    void SetServerJobCategory(const std::u16string& value);
    // Changeable while started.
    bool StoreActive() const;
    void SetStoreActive(bool value);

    // The handlers are stored with this component as their Sender.
    void SetBeforeStart(TEngineEvent handler);
    void SetBeforeStop(TEngineEvent handler);
    void SetAfterStart(TEngineEvent handler);
    void SetAfterStop(TEngineEvent handler);

    // ---- The shared instance ----
    static TWDBEngineInstance& Instance();
    static bool HasInstance();

private:
    // Raises the started-engine error while started.
    void CheckStopped() const;
    void SetText(std::u16string& field, const std::u16string& value, bool ignoreCase);
    void SetExtension(std::u16string& field, const std::u16string& value);
    template <class T>
    void SetPlain(T& field, T value);
    void Start();
    void Stop();

    bool FStreamedActive = false;
};

// The engine component made by the unit's start-up (nullptr outside start-up .. shutdown).
TWDBEngine* Engine();
// The session "Default" made by the unit's start-up.
TWDBSession* DefaultSession();
// Counted: the first call makes the global engine and the session "Default"; the last matching
// shutdown frees the global engine (and with the last engine component, the instance).
void InitializeWDBComponents();
void FinalizeWDBComponents();

}  // namespace wrendb
