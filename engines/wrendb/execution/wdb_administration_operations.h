#pragma once
// What the administrative statements need of the session and of the database.
//
// `TWDBAdministrationOperations` is the session side: grants and roles on configuration
// objects, the whole-database operations (BACKUP, RESTORE, PUBLISH, UNPUBLISH, SAVE and LOAD
// UPDATES, COMPARE), the SET statements of stores, migrator and information collation, the
// files of stores and the server-session statements. The session layer implements it (its
// configuration statements) and hands it out through `TWDBExecutionSession::
// AdministrationOperations`.
//
// `TWDBDatabaseAdministration` is the database side: grants on tables, views and routines,
// EMPTY, OPTIMIZE, REPAIR and VERIFY TABLE, IMPORT and EXPORT, MIGRATE DATABASE. A database
// that has its own answers `TWDBExecutionDatabase::DatabaseAdministration`; otherwise the
// statement handlers use `TWDBLocalDatabaseAdministration` (wdb_admin_handlers.h) over the
// database's catalog and table managers.
//
// Arguments are the statement's names and values, passed on unchanged: file names in particular
// reach the store as written, and the store decides what it accepts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

class TWDBExprToken;

// Object kinds of privilege grants on configuration objects (session) ...
constexpr int32_t kGrantOnDatabase = 0;
constexpr int32_t kGrantOnStore = 1;
// ... and on catalog objects (database).
constexpr int32_t kGrantOnTable = 0;
constexpr int32_t kGrantOnView = 1;
constexpr int32_t kGrantOnProcedure = 2;
constexpr int32_t kGrantOnFunction = 3;

// PUBLISH granularity.
constexpr int32_t kPublishByColumn = 0;
constexpr int32_t kPublishByRow = 1;

class TWDBAdministrationOperations {
public:
    virtual ~TWDBAdministrationOperations() = default;

    // privilege 0-10, or 11 for all; objectKind kGrantOnDatabase or kGrantOnStore.
    virtual void GrantPrivileges(std::u16string_view granteeName, std::u16string_view objectName,
                                 int32_t privilege, int32_t objectKind) = 0;
    virtual void RevokePrivileges(std::u16string_view granteeName,
                                  std::u16string_view objectName, int32_t privilege,
                                  int32_t objectKind) = 0;
    virtual void GrantRoles(std::u16string_view userName, std::u16string_view roleName) = 0;
    virtual void RevokeRoles(std::u16string_view userName, std::u16string_view roleName) = 0;

    // Whole databases (tables empty: all tables).
    virtual void BackupDatabase(std::u16string_view database, std::u16string_view backupName,
                                std::u16string_view store,
                                const std::vector<std::u16string>& tables,
                                std::u16string_view description, int32_t compression,
                                bool includeCatalog, bool catalogOnly,
                                bool includePublishedUpdates) = 0;
    virtual void RestoreDatabase(std::u16string_view database, std::u16string_view backupName,
                                 std::u16string_view store,
                                 const std::vector<std::u16string>& tables, bool includeCatalog,
                                 bool catalogOnly, bool resetPublishedTables) = 0;
    virtual void PublishDatabase(std::u16string_view database,
                                 const std::vector<std::u16string>& tables,
                                 int32_t granularity) = 0;
    virtual void UnpublishDatabase(std::u16string_view database,
                                   const std::vector<std::u16string>& tables) = 0;
    virtual void SaveUpdates(std::u16string_view database, std::u16string_view updatesName,
                             std::u16string_view store, const std::vector<std::u16string>& tables,
                             std::u16string_view description, int32_t compression,
                             bool ifNotEmpty) = 0;
    virtual void LoadUpdates(std::u16string_view database, std::u16string_view updatesName,
                             std::u16string_view store, const std::vector<std::u16string>& tables,
                             bool ignoreMissing) = 0;
    // The script that makes database's catalog equal to other's, statements ending with
    // terminator.
    virtual void CompareDatabase(std::u16string_view database, std::u16string_view other,
                                 char16_t terminator) = 0;

    // SET statements (an empty name clears the setting).
    virtual void SetBackupsStore(std::u16string_view name) = 0;
    virtual void SetUpdatesStore(std::u16string_view name) = 0;
    virtual void SetFilesStore(std::u16string_view name) = 0;
    virtual void SetMigrator(std::u16string_view name) = 0;
    virtual void SetInformationCollation(std::u16string_view name) = 0;

    // Files of stores (targetStore empty: the same store).
    virtual void CopyStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                               std::u16string_view targetStore,
                               std::u16string_view newFileName) = 0;
    virtual void RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                 std::u16string_view newFileName) = 0;
    virtual void DeleteStoreFile(std::u16string_view storeName,
                                 std::u16string_view fileName) = 0;

    // Server sessions: administrators only (502). A local engine has no server sessions, so
    // after the check nothing happens.
    virtual void DisconnectServerSession(int32_t sessionId) = 0;
    virtual void RemoveServerSession(int32_t sessionId) = 0;
    // Clears the buffer and input/output statistics of the session's open table files.
    virtual void ResetStatistics() = 0;
};

// The arguments of IMPORT and EXPORT TABLE.
struct TWDBTransferOptions {
    std::u16string Schema;
    std::u16string Table;
    std::u16string FileName;
    std::u16string StoreName;
    std::vector<std::u16string> Columns;  // empty: all
    int32_t Format = 0;                   // 0 delimited, 1 XML
    int32_t Encoding = -1;                // -1 auto, 0 ANSI, 1 Unicode
    char16_t Delimiter = u',';
    char16_t Quote = u'"';
    std::u16string DateFormat = u"yyyy-mm-dd";
    std::u16string TimeFormat = u"hh:mm:ss.zzz";
    std::u16string AmText = u"AM";
    std::u16string PmText = u"PM";
    char16_t DecimalChar = u'.';
    std::u16string TrueText = u"TRUE";
    std::u16string FalseText = u"FALSE";
    bool Headers = false;
    int32_t MaxRows = -1;  // -1: all rows
};

class TWDBDatabaseAdministration {
public:
    virtual ~TWDBDatabaseAdministration() = default;

    // objectKind kGrantOnTable, kGrantOnView, kGrantOnProcedure or kGrantOnFunction.
    virtual void GrantPrivileges(std::u16string_view granteeName, std::u16string_view objectName,
                                 int32_t objectKind, int32_t privilege) = 0;
    virtual void RevokePrivileges(std::u16string_view granteeName,
                                  std::u16string_view objectName, int32_t objectKind,
                                  int32_t privilege) = 0;

    virtual void EmptyTable(std::u16string_view table, bool ignoreConstraints) = 0;
    // indexName empty: the primary key's order.
    virtual void OptimizeTable(std::u16string_view table, std::u16string_view indexName) = 0;
    // True when the repair completed.
    virtual bool RepairTable(std::u16string_view table, bool structureOnly) = 0;
    // True when the verification completed and found no error.
    virtual bool VerifyTable(std::u16string_view table, bool structureOnly) = 0;

    virtual void ImportTable(const TWDBTransferOptions& options) = 0;
    virtual void ExportTable(const TWDBTransferOptions& options) = 0;

    // usingList: the statement's USING list node (name = value pairs), evaluated by the
    // migration itself.
    virtual void MigrateDatabase(std::u16string_view migrator, TWDBExprToken* usingList,
                                 bool withData) = 0;
};

}  // namespace wrendb
