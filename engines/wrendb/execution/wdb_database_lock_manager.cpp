#include "engines/wrendb/execution/wdb_database_lock_manager.h"

#include <cstring>

#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/storage/wdb_table_names.h"

namespace wrendb {

std::u16string DatabaseFileName(TWDBExecutionDatabase& database,
                                const TWDBDatabaseContainer& definition,
                                const TWDBFileManager& fileManager, std::u16string_view fileName) {
    const bool builtIn = definition.BuiltIn();
    const std::u16string* folder = nullptr;
    if (!fileManager.IsInMemory()) {
        // On disk the folder is the resolved path with its separator, whatever the session,
        // the name or the built-in flag. Every connect makes a new database manager, so the
        // thread keeps the last folder with the path it came from.
        struct TLastFolder {
            bool Known = false;
            std::u16string Path;
            std::u16string Folder;
        };
        thread_local TLastFolder last;
        const std::u16string& given = database.StoragePath();
        std::u16string resolved;
        if (IsRelativePath(given)) {
            resolved = ResolveDatabasePath(database.EngineSettings(), given);
        }
        const std::u16string& path = IsRelativePath(given) ? resolved : given;
        // Compared as bytes: the string's own compare of char16_t goes unit by unit.
        const bool samePath =
            last.Known && last.Path.size() == path.size() &&
            std::memcmp(last.Path.data(), path.data(), path.size() * sizeof(char16_t)) == 0;
        if (!samePath) {
            last.Known = false;
            last.Folder = DatabaseFolder(&database.Session(), fileManager, definition.Name(), path,
                                         builtIn);
            last.Path = path;
            last.Known = true;
        }
        folder = &last.Folder;
    } else {
        // An in-memory file manager names its files by database, never by path.
        TWDBExecutionDatabase::TOwnFilesFolder& kept = database.OwnFilesFolder();
        const bool sameObject =
            kept.Files == &fileManager && kept.BuiltIn == builtIn && kept.Name == definition.Name();
        if (!sameObject) {
            kept.Files = nullptr;
            kept.Folder = DatabaseFolder(&database.Session(), fileManager, definition.Name(), {},
                                         builtIn);
            kept.Files = &fileManager;
            kept.BuiltIn = builtIn;
            kept.Name.assign(definition.Name());
        }
        folder = &kept.Folder;
    }
    std::u16string name;
    name.reserve(folder->size() + fileName.size());
    name.append(*folder).append(fileName);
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
