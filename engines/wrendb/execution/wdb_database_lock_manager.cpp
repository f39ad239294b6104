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
                                bool folderFixed) {
    TWDBExecutionDatabase::TOwnFilesFolder& kept = database.OwnFilesFolder();
    const bool builtIn = definition.BuiltIn();
    const bool sameObject =
        kept.Files == &fileManager && kept.BuiltIn == builtIn && kept.Name == definition.Name();
    if (!(folderFixed && sameObject)) {
        // An in-memory file manager names its files by database, never by path: the path is
        // worked out only for files on disk.
        std::u16string path;
        if (!fileManager.IsInMemory()) {
            // An absolute path (the usual one) is taken as it is, without a second copy.
            path = std::move(database.StorageDatabase().Path);
            if (IsRelativePath(path)) {
                path = ResolveDatabasePath(database.EngineSettings(), path);
            }
        }
        if (!sameObject || kept.Path != path) {
            kept.Folder = DatabaseFolder(&database.Session(), fileManager, definition.Name(), path,
                                         builtIn);
            kept.Files = &fileManager;
            kept.BuiltIn = builtIn;
            kept.Path = std::move(path);
            kept.Name.assign(definition.Name());
        }
    }
    std::u16string name;
    name.reserve(kept.Folder.size() + fileName.size());
    name.append(kept.Folder).append(fileName);
    return name;
}

TWDBDatabaseLockManager::TWDBDatabaseLockManager(TWDBDatabaseContainer& definition,
                                                 TWDBExecutionDatabase& database,
                                                 TWDBFileManager& fileManager)
    : TWDBLockManager(definition, fileManager), FDefinition(&definition), FDatabase(&database) {}

TWDBDatabaseLockManager::~TWDBDatabaseLockManager() { Close(); }

std::u16string TWDBDatabaseLockManager::GetLockFileName() const {
    return DatabaseFileName(*FDatabase, *FDefinition, FileManager(), LockFileName());
}

}  // namespace wrendb
