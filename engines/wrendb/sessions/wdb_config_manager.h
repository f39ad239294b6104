#pragma once
// `TWDBConfigManager`: the container (wdb_config_object_manager.h) that keeps a local
// session's configuration object in its configuration file. It places the file and its backup
// copy by the session's configuration file rule (TWDBLocalSessionManager::ConfigFileName, under
// the configuration object's path) and takes the signature and the password from the
// session's settings:
//   - the header is written with the settings' signature digest, and a file is accepted when
//     its digest is that of the configured signature or of the engine's built-in one (any
//     other: error 100 "The signature does not match the default or current engine
//     signature");
//   - the file is always enciphered, keyed with the settings' encryption-password digest; a
//     file written unenciphered or with another password is refused (error 100).
//
// The constructor takes these from the settings (InitFromEngine), so the session sets its
// settings before it connects. The configuration, session, file manager and lock manager are
// not owned and outlive the manager. One session's thread at a time.

#include <string>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"

namespace wrendb {

class TWDBConfig;
class TWDBFileManager;
class TWDBLocalSessionManager;
class TWDBLockManager;

class TWDBConfigManager : public TWDBConfigObjectManager {
public:
    // File names are set afterwards (SetFileName: configuration name and extension;
    // SetBackupFileName: that name and the old-file extension).
    TWDBConfigManager(TWDBConfig& config, TWDBLocalSessionManager& session,
                      TWDBFileManager& fileManager, TWDBLockManager& lockManager);

    std::u16string GetFileName() const override;
    std::u16string GetBackupFileName() const override;
    TWDBDigest GetSignatureDigest() const override;
    bool IsValidSignature(const TWDBDigest& digest) const override;
    // Always true.
    bool IsEncrypted() const override { return true; }
    TWDBDigest GetPasswordDigest() const override;

    TWDBConfig& Config() const noexcept { return *FConfig; }
    TWDBLocalSessionManager& Session() const noexcept { return *FSession; }

private:
    TWDBConfig* FConfig;
    TWDBLocalSessionManager* FSession;
};

}  // namespace wrendb
