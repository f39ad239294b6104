#pragma once
// `TWDBLocalSessionManager`: the in-process WrenDB session of one process against one
// configuration folder.
//
// The session owns its private copy of the engine settings (copied at construction,
// changeable while disconnected), and from Connect to Disconnect the managers it works
// through: the evaluator, the configuration object with its built-in objects, the
// configuration's lock, configuration and log files (ConfigFileName places all three), the
// database managers it has handed out (one per database, kept until the session ends or the
// database is dropped) and the store managers. Login sets the current user; the user stack of
// the execution layer lets the session's own work run as "System" while log records and
// messages still name the logged-in user.
//
// Manager handles: the database and store objects of the configuration do not carry the
// address of their manager; the session keeps, per object, the registry number together with
// the generation of that number at registration. A released number gets a new generation, so a
// handle kept from before finds nothing even when the number has been given to another
// manager since.
//
// Left to subclasses and later layers: the store managers (CreateStoreManager), the manager of
// cached updates, the status texts and the configuration statements.
//
// Errors: 409 (empty configuration path), 500 (not logged in), 501 (login failed), 502
// (administrator required), 503 (privileges), 403 (read-only configuration), 202 (object
// error), 1306 (stores). Login, logout, OPEN DATABASE and OPEN STORE log their failures before
// raising them again.
//
// Ownership: the session owns its settings and everything CreateManagers made. One thread at a
// time (the engine's session lock).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sessions/wdb_local_session_engine_manager_settings.h"

namespace wrendb {

class TWDBConfigLockManager;
class TWDBConfigManager;
class TWDBConfigObject;
class TWDBDatabaseContainer;
class TWDBFileManager;
class TWDBLocalDatabaseManager;
class TWDBLocalLogManager;
class TWDBLog;
class TWDBLogEvent;
class TWDBModule;
class TWDBStore;
class TWDBUser;

// The product type written into every log record of a local session.
constexpr std::u16string_view kLocalProductType = u"LOCAL";
// Login attempts a login handler gets before the login fails for good.
constexpr int32_t kMaxLoginAttempts = 3;

class TWDBLocalSessionManager : public TWDBExecutionSession {
public:
    // Registers with the engine (see TWDBEngineSessionManager) and copies the engine's
    // settings; informationTablesWanted says whether connecting makes the information tables
    // of the "Configuration" database. Nothing else is created before Connect.
    TWDBLocalSessionManager(TWDBEngineManager& engine, bool informationTablesWanted);
    // Disconnects; the settings copy goes and the engine forgets the session.
    ~TWDBLocalSessionManager() override;

    // ---- Session services ----
    // The settings' character set (0 ANSI, 1 Unicode).
    int32_t GetCharacterSet() override;
    // The logged-in user's name (also while the session runs as another user), else empty.
    std::u16string GetUserName() override;
    // The logged-in user's name as its user object holds it (null when none).
    const std::u16string* LoggedInUserName() override;
    uint32_t GetTickCount() override;
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override;
    // The environment's name of the collation in the session's character set.
    std::u16string GetCollationName(int32_t collationId) override;

    // ---- Connecting ----
    // Nothing when connected. Creates the managers, stores the identity texts and opens the
    // configuration; a failure leaves the session disconnected with no managers.
    void Connect(std::u16string_view clientIdentity, std::u16string_view sessionName,
                 std::u16string_view sessionDescription) override;
    // Logs out, closes the configuration and frees the managers.
    void Disconnect() override;
    virtual void OpenConfiguration();
    virtual void CloseConfiguration();
    bool ManagersCreated() const noexcept { return FManagersCreated; }

    // ---- Login and users ----
    void Login(std::u16string_view userName, std::u16string_view password) override;
    void Logout() override;
    virtual bool IsLoggedIn() const { return FCurrentUser != nullptr; }
    // 500 unless a user is logged in.
    virtual void CheckLoggedIn(std::u16string_view operation);
    // 502 unless the current (effective) user is an administrator.
    void CheckAdministrator(std::u16string_view operation);
    // 403 when the configuration is read-only.
    void CheckConfigurationWritable(std::u16string_view operation);
    // 202 "An error occurred with the <kind> <name> (<text>)".
    [[noreturn]] void RaiseObjectError(const TWDBConfigObject& object, std::u16string_view text);
    // The logged-in user (null when none) and its id (0 when none).
    TWDBUser* LoggedInUser() const noexcept { return FCurrentUser; }
    int32_t CurrentUserID() const noexcept { return FCurrentUserID; }
    // The user of the effective user name (the top of the user stack, else the logged-in one).
    TWDBUser* EffectiveUser();
    // The user saved last on the user stack: the real user while the session runs as System.
    TWDBUser* GetStackTopUser();
    // Whether the user (null: the effective user) is System / an administrator.
    bool IsSystemUser(TWDBUser* user = nullptr);
    bool IsAdministratorUser(TWDBUser* user = nullptr);

    // ---- Databases and stores ----
    // "OPEN DATABASE <name>": logged in, the database visible to the current user (neither
    // Select nor Execute: 401), opened shared; failures are logged for request 33.
    TWDBDatabaseManager* OpenDatabase(std::u16string_view name) override;
    // As OpenDatabase with the database lock type (0 none, 1 shared, 2 exclusive).
    TWDBLocalDatabaseManager& OpenDatabaseEx(std::u16string_view name, int32_t lockType);
    // "OPEN STORE <name>"; a remote store with localOnly: 1306. Failures logged for request 38.
    TWDBStoreManager* OpenStore(std::u16string_view name, int32_t mode, bool localOnly) override;
    // The session's manager of a database (created and registered on first use).
    TWDBLocalDatabaseManager& GetDatabaseManager(TWDBDatabaseContainer& database);
    TWDBStoreManager& GetStoreManager(TWDBStore& store);
    // Frees the registered manager of the object and forgets its handle.
    void ReleaseDatabaseManager(TWDBDatabaseContainer& database);
    void ReleaseStoreManager(TWDBStore& store);
    // The registered manager the object's handle names, or null (never created, or released).
    TWDBLocalDatabaseManager* FindDatabaseManager(const TWDBDatabaseContainer& database) const;
    TWDBStoreManager* FindStoreManager(const TWDBStore& store) const;
    // The manager of the built-in "Configuration" database while connected (null otherwise),
    // made and opened (shared) at its first use: most sessions never read an information
    // table. Raises what making or opening it raises.
    TWDBLocalDatabaseManager* ConfigurationDatabase();
    // That manager if it has been made, else null; never makes it.
    TWDBLocalDatabaseManager* MadeConfigurationDatabase() const noexcept { return FConfigDatabase; }

    // ---- Information collation ----
    // SET INFORMATION COLLATION: "", "ANSI" and "UNI" (any case) give ID 0; any other name must
    // be a collation of the configuration (401). Open databases mark their information tables
    // stale.
    void SetInformationCollation(std::u16string_view name);
    // The collation name written after COLLATE in the SQL texts of catalog objects.
    std::u16string GetInformationCollationName(int32_t collationId);
    const std::u16string& InformationCollation() const noexcept { return FInformationCollation; }
    int32_t InformationCollationID() const noexcept { return FInformationCollationID; }

    // ---- Log ----
    // Writes one event: 1008 and 1010 as warnings whatever the category; nothing for a category
    // the settings leave out. Never raises.
    void LogEvent(int32_t category, int32_t requestCode, std::u16string_view text,
                  int32_t errorCode) override;
    // An engine exception as an error with its code and text, anything else with 9999.
    void LogException(const std::exception& exception, int32_t requestCode) override;
    // Version, build, product type, user, process, thread and the session's identity.
    virtual void SetLogEventSource(TWDBLogEvent& event);

    // ---- Module requests ----
    // A module's call back into the session (1 configuration folder, 2 temporary-tables
    // folder, 3 progress, 4 status, 5 log message); size and data as the module gave them.
    void ModuleRequest(int32_t request, int32_t* size, void* data);

    // ---- Execution ----
    TWDBLocalExprEvaluator& Evaluator() override;
    TWDBConfig& Config() override;
    // The configuration's and catalogs' managers' stamp: every change to the session's trees
    // goes through them (updates, and the reloads that bring in other sessions' changes).
    uint64_t PrivilegeStamp() override;
    bool HasConfig() const noexcept { return FConfig != nullptr; }
    TWDBConfigLockManager* ConfigLockManager() const noexcept { return FLockManager.get(); }
    TWDBConfigManager* ConfigManager() const noexcept { return FConfigManager.get(); }
    TWDBLocalLogManager* LogManager() const noexcept { return FLogManager.get(); }
    TWDBFileManager* ConfigFileManager() const noexcept { return FFileManager; }

    // Where the configuration file, lock file or log file called fileName lies, with the
    // session's settings:
    //   ConfigMemory off: configPath with one trailing separator, then fileName;
    //   ConfigMemory and PrivateConfigMemory on: PrivateMemoryFolder(), then fileName (a name
    //     of the engine's in-memory file manager that no other session uses);
    //   ConfigMemory on, PrivateConfigMemory off: fileName (the process's one in-memory
    //     configuration).
    std::u16string ConfigFileName(std::u16string_view configPath,
                                  std::u16string_view fileName) const;
    // The in-memory name of this session's "Configuration" database: PrivateMemoryFolder(),
    // then the database's name.
    std::u16string ConfigurationDatabasePath() const;
    // The session's own folder in the engine's configuration memory: the identity text as one
    // encoded name component (EncodeNameComponent), the id in decimal and the session name as
    // one encoded component, each followed by "\"; then name, in one allocation.
    std::u16string PrivateMemoryFolder(std::u16string_view name = {}) const;

    TWDBLocalSessionEngineManagerSettings& Settings() const noexcept { return *FSettings; }
    bool InformationTablesWanted() const noexcept { return FInformationTablesWanted; }

protected:
    // The store manager of a store (the local or remote store layer); the session registers and
    // opens it.
    virtual std::unique_ptr<TWDBStoreManager> CreateStoreManager(TWDBStore& store) = 0;
    // Makes the information tables of the "Configuration" database; nothing here.
    virtual void CreateInformationTables() {}
    // Raises 1306 "Error with the store <name> (<text>)".
    [[noreturn]] void RaiseStoreError(const TWDBStore& store, std::u16string_view text);

private:
    // Logout's body. closing: the configuration closes next (Disconnect), so the user's lock
    // may go with the lock file's close (TWDBLockManager::UnlockObjectBeforeClose).
    void LogoutUser(bool closing);
    // Every open database's information tables (the configuration's too) are made again at
    // their next opening: the user, or what they are shown in, changed.
    void InvalidateAllInformationTables();
    // A new registered manager of the database (GetDatabaseManager, ConfigurationDatabase).
    TWDBLocalDatabaseManager& CreateDatabaseManager(TWDBDatabaseContainer& database);
    // A manager's number in a registry and the number's generation when it was given.
    struct THandleRef {
        int32_t Handle = 0;
        uint32_t Generation = 0;
    };
    // Per registry: generations of its numbers and the objects' handles.
    struct THandleMap {
        std::vector<uint32_t> Generations;
        std::map<const TWDBConfigObject*, THandleRef> Refs;
        THandleRef Take(int32_t handle);
        bool Valid(const THandleRef& ref) const;
        void Release(int32_t handle);
    };

    // With takeKept, the configuration tree a disconnected session of this engine left (same
    // configuration file and settings) is taken instead of building one.
    void CreateManagers(bool takeKept = false);
    // With keep, a configuration tree that still is its file's state (nothing of this session
    // left in it) is left to the engine for the next session.
    void FreeManagers(bool keep = false);
    // What a kept configuration tree must match: the file and the settings that build it.
    std::u16string KeptConfigurationKey() const;
    void InstallConfigEvents();
    // Runs body with the effective user "System"; the stack is restored on every path.
    template <typename F>
    void RunAsSystem(F body);
    void LogFailure(const std::exception& error, int32_t requestCode);

    std::unique_ptr<TWDBLocalSessionEngineManagerSettings> FSettings;
    bool FInformationTablesWanted;
    bool FManagersCreated = false;
    std::unique_ptr<TWDBLocalExprEvaluator> FEvaluator;
    std::unique_ptr<TWDBConfig> FConfig;
    TWDBFileManager* FFileManager = nullptr;
    std::unique_ptr<TWDBConfigLockManager> FLockManager;
    std::unique_ptr<TWDBConfigManager> FConfigManager;
    std::unique_ptr<TWDBLog> FLog;
    std::unique_ptr<TWDBLocalLogManager> FLogManager;
    std::unique_ptr<TWDBLogEvent> FLogEvent;
    int32_t FCurrentUserID = 0;
    TWDBUser* FCurrentUser = nullptr;
    TWDBLocalDatabaseManager* FConfigDatabase = nullptr;
    // Between opening and closing the configuration: ConfigurationDatabase may make it.
    bool FConfigDatabaseAvailable = false;
    THandleMap FDatabaseHandles;
    THandleMap FStoreHandles;
    std::u16string FBackupsStore;
    std::u16string FFilesStore;
    std::u16string FUpdatesStore;
    std::u16string FMigrator;
    std::u16string FInformationCollation;
    int32_t FInformationCollationID = 0;
    bool FClosingConfiguration = false;
    // KeptConfigurationKey as CreateManagers found it (empty for a configuration in memory).
    std::u16string FKeptConfigurationKey;
};

}  // namespace wrendb
