#pragma once
// `TWDBConfigStatements`: the statements of a local session that change or read the
// configuration rather than one database: CREATE, ALTER, DROP and RENAME of databases, users,
// roles, jobs, stores, modules, text filters, word generators and migrators; GRANT and REVOKE of
// roles and of privileges on databases and stores; the SET statements of the session's stores
// and migrator; the session side of BACKUP, RESTORE, COMPARE, PUBLISH, UNPUBLISH, SAVE and LOAD
// UPDATES; ENABLE, DISABLE, RESET, PREPARE and EXECUTE JOB; COPY, RENAME and DELETE FILE in
// stores. The SQL layer calls these operations with the names and values it found.
//
// Every change follows one skeleton: logged in (500), administrator (502), configuration
// writable (403), then the configuration update (which re-reads the file another process
// changed), the object found (401), the starting status text, system objects refused (200;
// allowed to "System" where the statement allows it), the object's exclusive lock where the
// kind has one (300 while another process holds it, e.g. while the user is logged in), the
// change, the end of the update (the file is written) and the completed status text. Any
// failure sends the "did not complete" text, cancels the update (the configuration is as
// before, in memory and on disk), releases the locks taken and raises again.
//
// CREATE and ALTER have three steps: Begin returns the object (a new one, not yet in its
// collection, for CREATE), the caller sets its attributes, then End, or Cancel on any failure.
// One CREATE or ALTER at a time per session.
//
// Secrets: passwords are never put in status texts, errors or the log.
//
// Modules: CREATE and ALTER MODULE accept a file only inside a trusted module folder
// (TrustedModuleFolders; by default the folder of the running program), else 202 "An error
// occurred with the module <m> (The module path is not in a trusted module folder)".
//
// Ownership: refers to its session, which outlives it; the database operations and the job
// runner are not owned. One thread at a time, the session's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/execution/wdb_definition_operations.h"
#include "engines/wrendb/sessions/wdb_session_status.h"

namespace wrendb {

class TWDBConfigObject;
class TWDBConfigObjects;
class TWDBDatabaseContainer;
class TWDBJob;
class TWDBLocalSessionManager;
class TWDBLockableConfigObject;
class TWDBMigrator;
class TWDBModule;
class TWDBRole;
class TWDBStore;
class TWDBTextFilter;
class TWDBUser;
class TWDBWordGenerator;


// Object kinds of GRANT and REVOKE of privileges.
constexpr int32_t kPrivilegeObjectDatabase = 0;
constexpr int32_t kPrivilegeObjectStore = 1;

// The database statements the database manager carries out.
enum class TWDBDatabaseOperation : int32_t {
    Backup,
    Restore,
    Compare,
    Publish,
    Unpublish,
    SaveUpdates,
    LoadUpdates
};

// The arguments of a database statement, passed on unchanged.
struct TWDBDatabaseOperationArgs {
    std::u16string FileName;     // backup or update file
    std::u16string StoreName;
    std::u16string Description;
    std::vector<std::u16string> Tables;  // empty: all
    int32_t Compression = 0;
    int32_t Mode = 0;           // PUBLISH mode, COMPARE options
    bool IncludeCatalog = false;
    bool CatalogOnly = false;
    bool Flag = false;          // include published updates, reset published tables, if not
                                // empty, ignore missing updates
};

// What the database manager does for the database statements. Its own operations come with
// backup, restore, compare and update files.
class TWDBDatabaseOperations {
public:
    virtual ~TWDBDatabaseOperations() = default;
    // True when it ran to the end, false when the progress answer stopped it.
    virtual bool Run(TWDBDatabaseOperation operation, TWDBDatabaseContainer& database,
                     TWDBDatabaseContainer* other, const TWDBDatabaseOperationArgs& args) = 0;
};

// What a job runs: its routine body prepared, executed and unprepared in the evaluator.
class TWDBJobRunner {
public:
    virtual ~TWDBJobRunner() = default;
    virtual void Prepare(TWDBJob& job) = 0;
    virtual void Execute(TWDBJob& job) = 0;
    virtual void Unprepare(TWDBJob& job) = 0;
};

// A job's definition text with its second word (the name) replaced, quoted as it was.
std::u16string RenameInDefinition(const std::u16string& text, std::u16string_view newName);

// The definition statements' operations on configuration objects are these.
class TWDBConfigStatements : public TWDBDefinitionOperations {
public:
    // Names of the information tables that a SET statement or a job change makes stale.
    using TInvalidateEvent = std::function<void(const std::vector<std::u16string>& tables)>;

    explicit TWDBConfigStatements(TWDBLocalSessionManager& session);
    ~TWDBConfigStatements() override;

    // ---- CREATE ----
    TWDBConfigObject& BeginCreate(TWDBConfigKind kind, std::u16string_view name);
    void EndCreate(TWDBConfigObject& object);
    void CancelCreate(TWDBConfigObject& object);
    TWDBDatabaseContainer& BeginCreateDatabase(std::u16string_view name);
    TWDBUser& BeginCreateUser(std::u16string_view name);
    TWDBRole& BeginCreateRole(std::u16string_view name);
    TWDBJob& BeginCreateJob(std::u16string_view name);
    TWDBStore& BeginCreateStore(std::u16string_view name);
    TWDBModule& BeginCreateModule(std::u16string_view name);
    TWDBTextFilter& BeginCreateTextFilter(std::u16string_view name);
    TWDBWordGenerator& BeginCreateWordGenerator(std::u16string_view name);
    TWDBMigrator& BeginCreateMigrator(std::u16string_view name);

    // ---- ALTER ----
    TWDBConfigObject& BeginAlter(TWDBConfigKind kind, std::u16string_view name);
    void EndAlter(TWDBConfigObject& object);
    void CancelAlter(TWDBConfigObject& object);
    TWDBUser& BeginAlterUser(std::u16string_view name);
    TWDBStore& BeginAlterStore(std::u16string_view name);
    TWDBModule& BeginAlterModule(std::u16string_view name);
    TWDBJob& BeginAlterJob(std::u16string_view name);
    // 202 unless the module's file lies in a trusted module folder (asked before its library
    // is loaded).
    void CheckModuleTrusted(TWDBConfigObject& module) override;
    // ALTER DATABASE: the caller edits a copy (MakeDatabaseCopy) and hands it to the end step,
    // which applies it to the database.
    TWDBDatabaseContainer& BeginAlterDatabase(std::u16string_view name);
    std::unique_ptr<TWDBDatabaseContainer> MakeDatabaseCopy(const TWDBDatabaseContainer& database);
    void EndAlterDatabase(TWDBDatabaseContainer& database,
                          std::unique_ptr<TWDBDatabaseContainer> altered);
    void CancelAlterDatabase(TWDBDatabaseContainer& database,
                             std::unique_ptr<TWDBDatabaseContainer> altered);

    // ---- DROP and RENAME ----
    void Drop(TWDBConfigKind kind, std::u16string_view name, bool keepContents = false);
    void DropDatabase(std::u16string_view name, bool keepContents) {
        Drop(TWDBConfigKind::Database, name, keepContents);
    }
    void DropUser(std::u16string_view name) { Drop(TWDBConfigKind::User, name); }
    void DropRole(std::u16string_view name) { Drop(TWDBConfigKind::Role, name); }
    void DropJob(std::u16string_view name) { Drop(TWDBConfigKind::Job, name); }
    void DropStore(std::u16string_view name, bool keepContents) {
        Drop(TWDBConfigKind::Store, name, keepContents);
    }
    void DropModule(std::u16string_view name) { Drop(TWDBConfigKind::Module, name); }
    void DropTextFilter(std::u16string_view name) { Drop(TWDBConfigKind::TextFilter, name); }
    void DropWordGenerator(std::u16string_view name) {
        Drop(TWDBConfigKind::WordGenerator, name);
    }
    void DropMigrator(std::u16string_view name) { Drop(TWDBConfigKind::Migrator, name); }
    void Rename(TWDBConfigKind kind, std::u16string_view name, std::u16string_view newName);

    // ---- GRANT and REVOKE ----
    void GrantRoles(std::u16string_view userName, std::u16string_view roleName);
    void RevokeRoles(std::u16string_view userName, std::u16string_view roleName);
    // privilege 0-10, or 11 for all; objectKind kPrivilegeObjectDatabase or ...Store.
    void GrantPrivileges(std::u16string_view granteeName, std::u16string_view objectName,
                         int32_t privilege, int32_t objectKind);
    void RevokePrivileges(std::u16string_view granteeName, std::u16string_view objectName,
                          int32_t privilege, int32_t objectKind);

    // ---- Database statements (other: the second database of COMPARE) ----
    // True when complete; false when stopped through the progress answer.
    bool RunDatabaseOperation(TWDBDatabaseOperation operation, std::u16string_view name,
                              std::u16string_view otherName, const TWDBDatabaseOperationArgs& args);
    bool BackupDatabase(std::u16string_view name, const TWDBDatabaseOperationArgs& args) {
        return RunDatabaseOperation(TWDBDatabaseOperation::Backup, name, {}, args);
    }
    bool RestoreDatabase(std::u16string_view name, const TWDBDatabaseOperationArgs& args) {
        return RunDatabaseOperation(TWDBDatabaseOperation::Restore, name, {}, args);
    }
    bool CompareDatabase(std::u16string_view name, std::u16string_view otherName,
                         const TWDBDatabaseOperationArgs& args) {
        return RunDatabaseOperation(TWDBDatabaseOperation::Compare, name, otherName, args);
    }

    // ---- SET (an empty name clears the setting) ----
    void SetBackupsStore(std::u16string_view name);
    void SetUpdatesStore(std::u16string_view name);
    void SetFilesStore(std::u16string_view name);
    void SetMigrator(std::u16string_view name);
    const std::u16string& BackupsStore() const noexcept { return FBackupsStore; }
    const std::u16string& UpdatesStore() const noexcept { return FUpdatesStore; }
    const std::u16string& FilesStore() const noexcept { return FFilesStore; }
    const std::u16string& Migrator() const noexcept { return FMigrator; }

    // ---- Jobs ----
    void EnableJob(std::u16string_view name);
    void DisableJob(std::u16string_view name);
    void EnableJobs();
    void DisableJobs();
    // False for an unknown job.
    bool IsJobEnabled(std::u16string_view name);
    void ResetJob(std::u16string_view name);
    // The prepared job, or null after a failure (logged under request 93).
    TWDBJob* PrepareJob(std::u16string_view name);
    // Runs the prepared job; failures are logged under request 94 and never raised.
    void ExecuteJob(TWDBJob& job);
    void InvalidateJobsTable();

    // ---- Store files (targetStore empty: the same store) ----
    void CopyStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                       std::u16string_view targetStore, std::u16string_view newFileName);
    void RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                         std::u16string_view newFileName);
    void DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName);

    // ---- Hooks ----
    void SetDatabaseOperations(TWDBDatabaseOperations* operations) noexcept {
        FDatabaseOperations = operations;
    }
    void SetJobRunner(TWDBJobRunner* runner) noexcept { FJobRunner = runner; }
    std::vector<std::u16string>& TrustedModuleFolders() noexcept { return FTrustedModuleFolders; }
    TInvalidateEvent OnInvalidateInformationTables;

    TWDBLocalSessionManager& Session() const noexcept { return *FSession; }
    TWDBSessionStatus& Status() noexcept { return FStatus; }

private:
    struct TPending;

    TWDBConfigObjects& Collection(TWDBConfigKind kind) const;
    // Steps 1-4 of the skeleton.
    void BeginChange(std::u16string_view operation);
    void CancelChange() noexcept;
    void EndChange();
    TWDBUser& CurrentUser();
    bool RunsAsSystem();
    TWDBConfigObject& Find(TWDBConfigKind kind, std::u16string_view name);
    void LockExclusive(TWDBLockableConfigObject& object);
    void UnlockExclusive(TWDBLockableConfigObject& object) noexcept;
    void CheckModulePath(TWDBModule& module);
    void SetStoreSetting(std::u16string& setting, std::u16string_view name,
                         std::u16string_view tableName, std::u16string_view settingText);
    void Invalidate(std::vector<std::u16string> tables);
    void SetJobEnabled(std::u16string_view name, bool enabled);
    // The end step of ALTER DATABASE: the entry takes the copy's attributes; a changed
    // encrypted-catalog flag rewrites the catalog file, a changed path or in-memory flag writes
    // the catalog at the new place (table files are not moved).
    void ApplyDatabaseCopy(TWDBDatabaseContainer& database, TWDBDatabaseContainer& altered);
    void Privileges(bool grant, std::u16string_view granteeName, std::u16string_view objectName,
                    int32_t privilege, int32_t objectKind);
    void Roles(bool grant, std::u16string_view userName, std::u16string_view roleName);

    TWDBLocalSessionManager* FSession;
    TWDBSessionStatus FStatus;
    TWDBDatabaseOperations* FDatabaseOperations = nullptr;
    TWDBJobRunner* FJobRunner = nullptr;
    std::vector<std::u16string> FTrustedModuleFolders;
    std::unique_ptr<TPending> FPending;
    std::u16string FBackupsStore;
    std::u16string FUpdatesStore;
    std::u16string FFilesStore;
    std::u16string FMigrator;
};

}  // namespace wrendb
