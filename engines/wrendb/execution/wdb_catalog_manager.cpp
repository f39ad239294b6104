/*
 * Supplies the configuration object manager with what depends on one database: where its catalog
 * and backup files lie, which signature and password digests apply, and whether the file is
 * enciphered. The base class keeps the bare file names; the overrides turn them into paths at each
 * call and read the digests from the engine settings, so a changed setting is seen at the next
 * call.
 */
#include "engines/wrendb/execution/wdb_catalog_manager.h"

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/execution/wdb_database_lock_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/storage/wdb_table_names.h"

namespace wrendb {

TWDBCatalogManager::TWDBCatalogManager(TWDBCatalog& catalog, TWDBDatabaseContainer& definition,
                                       TWDBExecutionDatabase& database,
                                       TWDBFileManager& fileManager, TWDBLockManager& lockManager)
    : TWDBConfigObjectManager(catalog, fileManager, lockManager),
      FCatalog(&catalog),
      FDefinition(&definition),
      FDatabase(&database) {
    // Comes after the three pointers are set, because the overrides below dereference FDatabase
    // and FDefinition.
    InitFromEngine();
}

std::u16string TWDBCatalogManager::GetFileName() const {
    return DatabaseFileName(*FDatabase, *FDefinition, FileManager(), FileName());
}

std::u16string TWDBCatalogManager::GetBackupFileName() const {
    return FileInFolder(
        ResolveDatabasePath(FDatabase->EngineSettings(), FDatabase->StorageDatabase().Path),
        BackupFileName());
}

TWDBDigest TWDBCatalogManager::GetSignatureDigest() const {
    return FDatabase->EngineSettings().SignatureDigest();
}

bool TWDBCatalogManager::IsValidSignature(const TWDBDigest& digest) const {
    return FDatabase->EngineSettings().IsValidSignature(digest);
}

bool TWDBCatalogManager::IsEncrypted() const { return FDefinition->EncryptedCatalog(); }

TWDBDigest TWDBCatalogManager::GetPasswordDigest() const {
    return FDatabase->EngineSettings().EncryptionPasswordDigest();
}

}  // namespace wrendb
