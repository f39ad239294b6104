#pragma once
// `TWDBLocalLogManager`: the log manager (wdb_log_manager.h) of a local session's
// configuration log file. It places the log file by the session's configuration file rule
// (TWDBLocalSessionManager::ConfigFileName, under the path of the configuration that owns the
// lock file); the session sets the file name (configuration name and log extension) and the
// maximum size from its settings.
//
// The log object, the session, the file manager and the lock manager are not owned and
// outlive the manager. One session's thread at a time.

#include <string>

#include "engines/wrendb/foundation/wdb_log_manager.h"

namespace wrendb {

class TWDBConfigLockManager;
class TWDBFileManager;
class TWDBLocalSessionManager;
class TWDBLockableObject;

class TWDBLocalLogManager : public TWDBLogManager {
public:
    TWDBLocalLogManager(TWDBLockableObject& log, TWDBLocalSessionManager& session,
                        TWDBFileManager& fileManager, TWDBConfigLockManager& lockManager);

    std::u16string GetLogFileName() const override;

    TWDBLocalSessionManager& Session() const noexcept { return *FSession; }

private:
    TWDBLocalSessionManager* FSession;
    TWDBConfigLockManager* FConfigLockManager;
};

}  // namespace wrendb
