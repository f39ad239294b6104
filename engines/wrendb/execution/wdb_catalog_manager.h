#pragma once
// `TWDBCatalogManager`: the reader and writer of one database's catalog file (the format and
// the read and update brackets are the configuration object manager's). The catalog file lies
// where the database's lock file lies (DatabaseFileName, wdb_database_lock_manager.h); the
// backup copy always goes to the database's folder, also for an in-memory database. The file
// is signed with the engine's signature (the built-in one is accepted too) and enciphered with
// the engine's encryption password when the database definition asks for an enciphered
// catalog.
//
// The catalog, the definition, the database, the file manager and the lock manager are not
// owned and outlive the manager. One session thread at a time.

#include <string>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"

namespace wrendb {

class TWDBCatalog;
class TWDBDatabaseContainer;
class TWDBExecutionDatabase;

class TWDBCatalogManager : public TWDBConfigObjectManager {
public:
    // File names are set afterwards (SetFileName, SetBackupFileName: the names alone).
    TWDBCatalogManager(TWDBCatalog& catalog, TWDBDatabaseContainer& definition,
                       TWDBExecutionDatabase& database, TWDBFileManager& fileManager,
                       TWDBLockManager& lockManager);

    std::u16string GetFileName() const override;
    std::u16string GetBackupFileName() const override;
    TWDBDigest GetSignatureDigest() const override;
    bool IsValidSignature(const TWDBDigest& digest) const override;
    // The definition's enciphered-catalog flag.
    bool IsEncrypted() const override;
    TWDBDigest GetPasswordDigest() const override;

    TWDBCatalog& Catalog() const noexcept { return *FCatalog; }
    TWDBDatabaseContainer& Definition() const noexcept { return *FDefinition; }
    TWDBExecutionDatabase& Database() const noexcept { return *FDatabase; }

private:
    TWDBCatalog* FCatalog;
    TWDBDatabaseContainer* FDefinition;
    TWDBExecutionDatabase* FDatabase;
};

}  // namespace wrendb
