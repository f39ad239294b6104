/*
 * Resolves the log file's full name on every call instead of storing it: the plain name set on the
 * base class goes through the session's rule, so disk, shared memory and private memory
 * configurations each give a different place.
 */
#include "engines/wrendb/sessions/wdb_local_log_manager.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"

namespace wrendb {

TWDBLocalLogManager::TWDBLocalLogManager(TWDBLockableObject& log, TWDBLocalSessionManager& session,
                                         TWDBFileManager& fileManager,
                                         TWDBConfigLockManager& lockManager)
    : TWDBLogManager(log, fileManager, lockManager),
      FSession(&session),
      FConfigLockManager(&lockManager) {}

std::u16string TWDBLocalLogManager::GetLogFileName() const {
    return FSession->ConfigFileName(FConfigLockManager->Config().ConfigPath(), LogFileName());
}

}  // namespace wrendb
