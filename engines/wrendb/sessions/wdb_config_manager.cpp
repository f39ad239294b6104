/*
 * Ties the general configuration container to one local session. The overrides look up file
 * places, signature and password in the session and its settings when they are called; this class
 * keeps no copy of its own.
 */
#include "engines/wrendb/sessions/wdb_config_manager.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"

namespace wrendb {

TWDBConfigManager::TWDBConfigManager(TWDBConfig& config, TWDBLocalSessionManager& session,
                                     TWDBFileManager& fileManager, TWDBLockManager& lockManager)
    : TWDBConfigObjectManager(config, fileManager, lockManager),
      FConfig(&config),
      FSession(&session) {
    // Called here because virtual calls made from the base constructor would not reach this
    // class's overrides, which also need FSession set.
    InitFromEngine();
}

std::u16string TWDBConfigManager::GetFileName() const {
    return FSession->ConfigFileName(FConfig->ConfigPath(), FileName());
}

std::u16string TWDBConfigManager::GetBackupFileName() const {
    return FSession->ConfigFileName(FConfig->ConfigPath(), BackupFileName());
}

TWDBDigest TWDBConfigManager::GetSignatureDigest() const {
    return FSession->Settings().SignatureDigest();
}

bool TWDBConfigManager::IsValidSignature(const TWDBDigest& digest) const {
    return FSession->Settings().IsValidSignature(digest);
}

TWDBDigest TWDBConfigManager::GetPasswordDigest() const {
    return FSession->Settings().EncryptionPasswordDigest();
}

}  // namespace wrendb
