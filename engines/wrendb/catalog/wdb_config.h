#pragma once
// `TWDBConfig`: the root of an engine configuration. It owns the configuration collections,
// creates the built-in objects every configuration has, carries the version, the character set
// and the ID counter of all configuration objects, and is the one object the configuration
// file stores (wdb_config_object_manager.h keeps it in its file).
//
// Collections: data types, collations, modules, text filters, word generators, migrators,
// authorizations, users, roles, databases, jobs and stores.
//
// Built-in objects, in this order (each Add draws the next ID; the root is ID 1):
//   3 word generator "Default" (System)      6 role "Public" (System)
//   4 user "System" (System, lock slot 1)    7 user "Administrator" (stored; lock slot 2;
//   5 role "Administrators" (System)           granted Administrators by System)
//   8 database "Configuration" (System, ReadOnly, BuiltIn; Select granted to Public)
//   9 database "__Cursor__Cache" (System, BuiltIn; all its privileges granted to Public)
// The Administrator's initial password is a setting (SetDefaultAdministratorPassword) whose
// default is the product's built-in value; it is stored only inside the enciphered file.
//
// Stored record (the configuration file's body); V = the version just read:
//   ITEM            FORM                  READ WHEN
//   Version         int64 (x 10,000)      always; above 20500 refused (100)
//   ID counter      int32                 always
//   TextFilters     collection record     always
//   WordGenerators  collection record     always
//   Migrators       collection record     V > 10200
//   Users           collection record     always
//   Roles           collection record     always
//   Databases       collection record     always
//   Jobs            collection record     always
//   Stores          collection record     V >= 20000
//   Modules         collection record     V >= 20400
// Everything is always written in this order; System items never are. Saving and loading
// clear Modified.
//
// Events are set by the session layer; an event that is not set does nothing. One thread at a
// time per configuration object; sessions are serialised by the file container's brackets.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

namespace wrendb {

class TWDBAuthorizations;
class TWDBCollations;
class TWDBDatabaseContainer;
class TWDBDatabaseContainers;
class TWDBDataTypes;
class TWDBExprBuilder;
class TWDBExprParser;
class TWDBExprValidater;
class TWDBJobs;
class TWDBMigrators;
class TWDBModule;
class TWDBModules;
class TWDBRole;
class TWDBRoles;
class TWDBStores;
class TWDBTextFilters;
class TWDBUser;
class TWDBUsers;
class TWDBWordGenerator;
class TWDBWordGenerators;

// Versions the stored record tests.
constexpr int64_t kVersionMigrators = 10200;  // migrators read when V > this
constexpr int64_t kVersionStores = 20000;
constexpr int64_t kVersionModules = 20400;
// The version a new configuration is written with.
constexpr int64_t kCurrentConfigVersion = 20500;

class TWDBConfig : public TWDBCountingRoot {
public:
    using TObjectEvent = std::function<void(TWDBConfig& sender, TWDBConfigObject& object)>;
    using TModuleEvent = std::function<void(TWDBConfig& sender, TWDBModule& module)>;
    using TModuleLoadFailedEvent =
        std::function<void(TWDBConfig& sender, TWDBModule& module, const std::exception& error)>;
    // Request (1 configuration folder, 2 temporary folder, 3 progress, 4 status, 5 log), the
    // size argument and the data pointer of the module's call.
    using TModuleRequestEvent = std::function<void(TWDBConfig& sender, TWDBModule& module,
                                                   int32_t request, int32_t* size, void* data)>;
    using TDatabaseEvent = std::function<void(TWDBConfig& sender, TWDBDatabaseContainer& database)>;
    using TGetCollationNameEvent =
        std::function<void(TWDBConfig& sender, int32_t collationId, std::u16string& name)>;

    // A new configuration with its built-in objects; characterSet 0 ANSI, 1 Unicode.
    explicit TWDBConfig(int32_t characterSet = 1);
    ~TWDBConfig() override;

    // ---- Root services ----
    int32_t GetCharacterSet() const override { return FCharacterSet; }
    int64_t GetVersion() const override { return FVersion; }
    TWDBConfig* GetConfig() const override { return const_cast<TWDBConfig*>(this); }
    // Counter + 1 (1 again after 2147483647); marks modified.
    int32_t NextID() override;
    // Fires OnObjectDropped.
    void ObjectDropped(TWDBConfigObject& obj) override;

    bool HasName() const override { return false; }
    std::u16string GetObjectType() const override { return u"configuration"; }
    bool HasAttributes() const override { return false; }
    // Read and write at 4097 (4096 bytes), transaction at 4096 (1 byte).
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;

    // Version, ID counter, then a copy of each stored list (each list's own Assign): each root
    // owns and frees its own lists.
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void ResetState() override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;

    // ---- Operations ----
    void SetVersion(int64_t version);
    void SetCharacterSet(int32_t characterSet) noexcept {
        if (FCharacterSet != characterSet) {
            FCharacterSet = characterSet;
            CountChange();
        }
    }
    int32_t NextUserLockSlot() const;
    int32_t NextModuleLockSlot() const;
    int32_t NextJobLockSlot() const;
    int32_t NextStoreLockSlot() const;
    // The user of that name, or the System user when there is none (grantors of privileges
    // and granted roles whose user is gone).
    TWDBUser* FindUserOrSystem(std::u16string_view name) const;
    // The System user, or a user granted the Administrators role.
    bool IsAdministrator(const TWDBUser& user) const;
    // Every user, then every role: marks the list for refilling on its next use, so a run
    // of added users refills it once.
    void RebuildAuthorizations() noexcept { FAuthorizationsStale = true; }
    // Every module unloads its library by force.
    void UnloadAllModules();
    // Through OnGetCollationName; empty when not set.
    std::u16string GetCollationName(int32_t collationId);
    // The password the built-in Administrator is created with (before the constructor runs).
    static void SetDefaultAdministratorPassword(std::u16string_view password);
    static std::u16string DefaultAdministratorPassword();

    // Dependency fan-out of the kinds that others refer to (the collections that can refer to
    // an authorization, a module, a word generator).
    void AddAuthorizationDependents(TWDBConfigObject& authorization);
    void RenameAuthorizationReferences(TWDBConfigObject& authorization,
                                       std::u16string_view newName);
    void ReleaseAuthorizationReferences(TWDBConfigObject& authorization);
    void AddModuleDependents(TWDBConfigObject& module);
    void RenameModuleReferences(TWDBConfigObject& module, std::u16string_view newName);
    void ReleaseModuleReferences(TWDBConfigObject& module);

    // ---- Properties ----
    int32_t IDCounter() const noexcept { return FIDCounter; }
    bool ModuleSlotMode() const noexcept { return FModuleSlotMode; }
    // Moves the change stamp: in slot mode a module without a slot is written with a new one.
    void SetModuleSlotMode(bool value) noexcept {
        if (FModuleSlotMode != value) {
            FModuleSlotMode = value;
            CountChange();
        }
    }
    const std::u16string& ConfigPath() const noexcept { return FConfigPath; }
    void SetConfigPath(std::u16string path) { FConfigPath = std::move(path); }
    bool CacheModules() const noexcept { return FCacheModules; }
    void SetCacheModules(bool value) noexcept { FCacheModules = value; }

    TWDBWordGenerator* DefaultWordGenerator() const noexcept { return FDefaultWordGenerator; }
    TWDBUser* SystemUser() const noexcept { return FSystemUser; }
    TWDBUser* AdministratorUser() const noexcept { return FAdministratorUser; }
    TWDBRole* AdministratorsRole() const noexcept { return FAdministratorsRole; }
    TWDBRole* PublicRole() const noexcept { return FPublicRole; }
    TWDBDatabaseContainer* ConfigurationDatabase() const noexcept { return FConfigurationDatabase; }
    TWDBDatabaseContainer* CursorCacheDatabase() const noexcept { return FCursorCacheDatabase; }

    // The parser, text builder and validator of the configuration's catalog expressions (created on first
    // use; one session at a time, like the tree).
    TWDBExprParser& Parser();
    TWDBExprBuilder& Builder();
    TWDBExprValidater& Validater();

    TWDBUsers& Users() const noexcept { return *FUsers; }
    TWDBRoles& Roles() const noexcept { return *FRoles; }
    TWDBDataTypes& DataTypes() const;
    TWDBCollations& Collations() const;
    // Fills the data types and collations when they are first wanted (by these accessors or
    // by measuring the whole configuration). Runs once, leaving Modified as it was; set it
    // again to run again.
    void SetBuiltInListsDefiner(std::function<void()> definer) {
        FBuiltInListsDefiner = std::move(definer);
    }
    TWDBModules& Modules() const noexcept { return *FModules; }
    TWDBTextFilters& TextFilters() const noexcept { return *FTextFilters; }
    TWDBWordGenerators& WordGenerators() const noexcept { return *FWordGenerators; }
    TWDBAuthorizations& Authorizations() const;
    TWDBMigrators& Migrators() const noexcept { return *FMigrators; }
    TWDBDatabaseContainers& Databases() const noexcept { return *FDatabases; }
    TWDBJobs& Jobs() const noexcept { return *FJobs; }
    TWDBStores& Stores() const noexcept { return *FStores; }

    // The session layer opens a database's catalog and closes it again; catalog updates of user
    // and role changes run between Begin and End (Cancel on failure).
    TDatabaseEvent OnOpenDatabase;
    TDatabaseEvent OnCloseDatabase;
    TDatabaseEvent OnBeginCatalogUpdate;
    TDatabaseEvent OnCancelCatalogUpdate;
    TDatabaseEvent OnEndCatalogUpdate;
    TObjectEvent OnObjectDropped;
    TModuleEvent OnModuleLoading;
    TModuleLoadFailedEvent OnModuleLoadFailed;
    TModuleRequestEvent OnModuleRequest;
    TModuleEvent OnModuleUnloaded;
    TGetCollationNameEvent OnGetCollationName;

    // Clears every event above (a tree handed to another session drops the last one's).
    void ClearEvents();
    // True while any object of the tree carries what one session did with it: a lock state
    // or transaction count, a transaction mark, a database's catalog, a loaded module or a
    // running job.
    bool HoldsSessionState() const;

private:
    void CreateBuiltInObjects();
    void DefineBuiltInLists() const;
    std::vector<const TWDBConfigObjects*> AllLists() const;

    int32_t FIDCounter = 2;
    int64_t FVersion = kCurrentConfigVersion;
    bool FModuleSlotMode = false;
    int32_t FCharacterSet;
    std::u16string FConfigPath;
    bool FCacheModules = false;
    TWDBWordGenerator* FDefaultWordGenerator = nullptr;
    TWDBUser* FSystemUser = nullptr;
    TWDBUser* FAdministratorUser = nullptr;
    TWDBRole* FAdministratorsRole = nullptr;
    TWDBRole* FPublicRole = nullptr;
    TWDBDatabaseContainer* FConfigurationDatabase = nullptr;
    TWDBDatabaseContainer* FCursorCacheDatabase = nullptr;
    std::unique_ptr<TWDBDataTypes> FDataTypes;
    std::unique_ptr<TWDBCollations> FCollations;
    std::unique_ptr<TWDBModules> FModules;
    std::unique_ptr<TWDBTextFilters> FTextFilters;
    std::unique_ptr<TWDBWordGenerators> FWordGenerators;
    std::unique_ptr<TWDBMigrators> FMigrators;
    std::unique_ptr<TWDBAuthorizations> FAuthorizations;
    mutable bool FAuthorizationsStale = true;
    std::unique_ptr<TWDBUsers> FUsers;
    std::unique_ptr<TWDBRoles> FRoles;
    std::unique_ptr<TWDBDatabaseContainers> FDatabases;
    std::unique_ptr<TWDBJobs> FJobs;
    std::unique_ptr<TWDBStores> FStores;
    std::unique_ptr<TWDBExprParser> FParser;
    std::unique_ptr<TWDBExprBuilder> FBuilder;
    std::unique_ptr<TWDBExprValidater> FValidater;
    mutable std::function<void()> FBuiltInListsDefiner;
};

}  // namespace wrendb
