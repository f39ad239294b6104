#pragma once
// `TWDBConfigLockManager`: the lock manager (wdb_lock_manager.h) of a local session's
// configuration lock file. It places the lock file by the session's configuration file rule
// (TWDBLocalSessionManager::ConfigFileName, under the configuration object's path) and keeps
// the number of the session slot (1..4096) that the session holds in the file: Open takes the
// lowest free slot when none is kept, and the number stays until the slot is released on
// close. Every database lock manager of the session re-takes that same slot in its own file.
// The server's configuration lock manager derives from this one.
//
// The configuration, the session and the file manager are not owned and outlive the manager.
// One session's thread at a time.

#include <cstdint>
#include <string>

#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {

class TWDBConfig;
class TWDBFileManager;
class TWDBLocalSessionManager;

class TWDBConfigLockManager : public TWDBLockManager {
public:
    // The configuration object owns the lock file; the lock file name is set afterwards
    // (SetLockFileName: configuration name and lock extension).
    TWDBConfigLockManager(TWDBConfig& config, TWDBLocalSessionManager& session,
                          TWDBFileManager& fileManager);
    // The session's configuration file rule applied to LockFileName.
    std::u16string GetLockFileName() const override;
    int32_t GetSessionSlot() const override { return FSessionSlot; }
    void SetSessionSlot(int32_t slot) override { FSessionSlot = slot; }

    TWDBConfig& Config() const noexcept { return *FConfig; }
    TWDBLocalSessionManager& Session() const noexcept { return *FSession; }

private:
    TWDBConfig* FConfig;
    TWDBLocalSessionManager* FSession;
    int32_t FSessionSlot = 0;
};

}  // namespace wrendb
