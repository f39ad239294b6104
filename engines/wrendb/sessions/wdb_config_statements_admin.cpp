// The configuration statements as the SQL layer's administrative statements call them: the
// statement's arguments are packed for the database operations, the SET INFORMATION COLLATION
// and server-session statements go to the session.

#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/sessions/wdb_config_statements.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

namespace {

// BACKUP and RESTORE need their privilege on the database (administrators hold every one).
void CheckDatabasePrivilege(TWDBLocalSessionManager& session, std::u16string_view name,
                            int32_t privilege, std::u16string_view operation) {
    // The login check comes before the lookup, so it is made even when the name matches no
    // database.
    session.CheckLoggedIn(operation);
    // The result can be null, and then no privilege is checked here: the caller goes on to
    // RunDatabaseOperation with the same name.
    TWDBConfigObject* found = session.Config().Databases().FindByName(name, false);
    if (found != nullptr) {
        // The static_cast is unchecked and relies on Databases() holding only
        // TWDBDatabaseContainer objects. The text names the refused action: for BACKUP DATABASE on
        // a database called Sales it is "BACKUP DATABASE Sales".
        session.CheckPrivilege(static_cast<TWDBDatabaseContainer&>(*found), privilege,
                               FormatText(u"%s %s", {operation, name}));
    }
}

}  // namespace

// Packs the arguments into one TWDBDatabaseOperationArgs, checks the backup privilege, then hands
// over to RunDatabaseOperation, which all the database operations here share. The operation value
// passed with the arguments tells what the general fields Flag and Mode mean, so a change to
// either field's use has to be made per operation.
void TWDBConfigStatements::BackupDatabase(std::u16string_view database,
                                          std::u16string_view backupName,
                                          std::u16string_view store,
                                          const std::vector<std::u16string>& tables,
                                          std::u16string_view description, int32_t compression,
                                          bool includeCatalog, bool catalogOnly,
                                          bool includePublishedUpdates) {
    TWDBDatabaseOperationArgs args;
    args.FileName = backupName;
    args.StoreName = store;
    args.Tables = tables;
    args.Description = description;
    args.Compression = compression;
    args.IncludeCatalog = includeCatalog;
    args.CatalogOnly = catalogOnly;
    // For a backup, Flag carries the choice to include published updates; restore, save and load
    // each give the same field another meaning.
    args.Flag = includePublishedUpdates;
    // This has to stay ahead of RunDatabaseOperation. The helper returns nothing, so a refusal can
    // stop the statement only by an exception that leaves this method.
    CheckDatabasePrivilege(*FSession, database, kPrivilegeBackup, u"BACKUP DATABASE");
    // The empty third argument is the place of a second database name, which only CompareDatabase
    // fills.
    RunDatabaseOperation(TWDBDatabaseOperation::Backup, database, {}, args);
}

// Mirrors BackupDatabase with the restore privilege in place of the backup one. Description and
// Compression are not set, so they keep the defaults of TWDBDatabaseOperationArgs.
void TWDBConfigStatements::RestoreDatabase(std::u16string_view database,
                                           std::u16string_view backupName,
                                           std::u16string_view store,
                                           const std::vector<std::u16string>& tables,
                                           bool includeCatalog, bool catalogOnly,
                                           bool resetPublishedTables) {
    TWDBDatabaseOperationArgs args;
    args.FileName = backupName;
    args.StoreName = store;
    args.Tables = tables;
    args.IncludeCatalog = includeCatalog;
    args.CatalogOnly = catalogOnly;
    // For a restore, Flag means that the published tables are reset.
    args.Flag = resetPublishedTables;
    CheckDatabasePrivilege(*FSession, database, kPrivilegeRestore, u"RESTORE DATABASE");
    RunDatabaseOperation(TWDBDatabaseOperation::Restore, database, {}, args);
}

void TWDBConfigStatements::PublishDatabase(std::u16string_view database,
                                           const std::vector<std::u16string>& tables,
                                           int32_t granularity) {
    TWDBDatabaseOperationArgs args;
    args.Tables = tables;
    // Mode holds the publishing granularity here, while CompareDatabase puts a character in the
    // same field.
    args.Mode = granularity;
    RunDatabaseOperation(TWDBDatabaseOperation::Publish, database, {}, args);
}

void TWDBConfigStatements::UnpublishDatabase(std::u16string_view database,
                                             const std::vector<std::u16string>& tables) {
    TWDBDatabaseOperationArgs args;
    args.Tables = tables;
    RunDatabaseOperation(TWDBDatabaseOperation::Unpublish, database, {}, args);
}

void TWDBConfigStatements::SaveUpdates(std::u16string_view database,
                                       std::u16string_view updatesName, std::u16string_view store,
                                       const std::vector<std::u16string>& tables,
                                       std::u16string_view description, int32_t compression,
                                       bool ifNotEmpty) {
    TWDBDatabaseOperationArgs args;
    args.FileName = updatesName;
    args.StoreName = store;
    args.Tables = tables;
    args.Description = description;
    args.Compression = compression;
    // For saved updates, Flag carries the ifNotEmpty condition.
    args.Flag = ifNotEmpty;
    RunDatabaseOperation(TWDBDatabaseOperation::SaveUpdates, database, {}, args);
}

void TWDBConfigStatements::LoadUpdates(std::u16string_view database,
                                       std::u16string_view updatesName, std::u16string_view store,
                                       const std::vector<std::u16string>& tables,
                                       bool ignoreMissing) {
    TWDBDatabaseOperationArgs args;
    args.FileName = updatesName;
    args.StoreName = store;
    args.Tables = tables;
    // For loaded updates, Flag carries ignoreMissing.
    args.Flag = ignoreMissing;
    RunDatabaseOperation(TWDBDatabaseOperation::LoadUpdates, database, {}, args);
}

// The one operation here that works on two databases: the second name travels as an argument of
// its own, not inside args.
void TWDBConfigStatements::CompareDatabase(std::u16string_view database,
                                           std::u16string_view other, char16_t terminator) {
    TWDBDatabaseOperationArgs args;
    // The terminator travels as its code unit number, so a comma arrives as 44.
    args.Mode = terminator;
    RunDatabaseOperation(TWDBDatabaseOperation::Compare, database, other, args);
}

void TWDBConfigStatements::SetInformationCollation(std::u16string_view name) {
    FSession->SetInformationCollation(name);
}

void TWDBConfigStatements::DisconnectServerSession(int32_t) {
    FSession->CheckLoggedIn(u"DISCONNECT SERVER SESSION");
    FSession->CheckAdministrator(u"DISCONNECT SERVER SESSION");
}

void TWDBConfigStatements::RemoveServerSession(int32_t) {
    FSession->CheckLoggedIn(u"REMOVE SERVER SESSION");
    FSession->CheckAdministrator(u"REMOVE SERVER SESSION");
}

// Walks from the configuration's databases to this session's manager for each, then to its base
// tables and their file managers, and clears the counters at that last level.
void TWDBConfigStatements::ResetStatistics() {
    TWDBConfig& config = FSession->Config();
    for (int32_t i = 0; i < config.Databases().Count(); ++i) {
        auto& database = static_cast<TWDBDatabaseContainer&>(config.Databases().GetItem(i));
        // A database for which the session has no manager gives null and is passed over. With
        // three databases and a manager for the second only, just that one's tables are reached.
        TWDBLocalDatabaseManager* manager = FSession->FindDatabaseManager(database);
        if (manager == nullptr) {
            continue;
        }
        // Next takes the position by reference as its cursor, so it has to start again at 0 for
        // each database manager.
        int32_t position = 0;
        TWDBSchemaObjectManager* table = nullptr;
        while (manager->TableManagers().Next(position, table)) {
            // The managers are held under a common schema object type; those that are not base
            // table managers fail the cast and are left alone.
            if (auto* base = dynamic_cast<TWDBBaseTableManager*>(table)) {
                for (TWDBTableFileManager* file : base->FileManagers()) {
                    // The list of file managers can hold null entries, so each is tested before
                    // use.
                    if (file != nullptr) {
                        file->ClearStatistics();
                    }
                }
            }
        }
    }
}

}  // namespace wrendb
