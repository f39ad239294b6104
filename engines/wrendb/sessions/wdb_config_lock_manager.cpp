/*
 * Works out the place of a session's configuration lock file anew on each call, so a changed lock
 * file name or configuration path counts from the next call on.
 */
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"

namespace wrendb {

TWDBConfigLockManager::TWDBConfigLockManager(TWDBConfig& config, TWDBLocalSessionManager& session,
                                             TWDBFileManager& fileManager)
    : TWDBLockManager(config, fileManager), FConfig(&config), FSession(&session) {}

std::u16string TWDBConfigLockManager::GetLockFileName() const {
    return FSession->ConfigFileName(FConfig->ConfigPath(), LockFileName());
}

}  // namespace wrendb
