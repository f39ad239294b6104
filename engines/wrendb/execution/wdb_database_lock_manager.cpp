#include "engines/wrendb/execution/wdb_database_lock_manager.h"

#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/storage/wdb_table_names.h"

namespace wrendb {

std::u16string DatabaseFileName(TWDBExecutionDatabase& database,
                                const TWDBDatabaseContainer& definition,
                                const TWDBFileManager& fileManager, std::u16string_view fileName,
                                std::u16string* keptFolder) {
    const bool keep = keptFolder != nullptr && fileManager.IsInMemory() && definition.BuiltIn();
    if (keep && !keptFolder->empty()) {
        return *keptFolder + std::u16string(fileName);
    }
    // An in-memory file manager names its files by database, never by path: the path is
    // worked out only for files on disk.
    const std::u16string path =
        fileManager.IsInMemory()
            ? std::u16string()
            : ResolveDatabasePath(database.EngineSettings(), database.StorageDatabase().Path);
    std::u16string folder = DatabaseFolder(&database.Session(), fileManager, definition.GetName(),
                                           path, definition.BuiltIn());
    if (keep) {
        *keptFolder = folder;
    }
    return folder + std::u16string(fileName);
}

TWDBDatabaseLockManager::TWDBDatabaseLockManager(TWDBDatabaseContainer& definition,
                                                 TWDBExecutionDatabase& database,
                                                 TWDBFileManager& fileManager)
    : TWDBLockManager(definition, fileManager), FDefinition(&definition), FDatabase(&database) {}

TWDBDatabaseLockManager::~TWDBDatabaseLockManager() { Close(); }

std::u16string TWDBDatabaseLockManager::GetLockFileName() const {
    return DatabaseFileName(*FDatabase, *FDefinition, FileManager(), LockFileName(), &FKeptFolder);
}

}  // namespace wrendb
