#pragma once
// `TWDBCatalog`: the root of one database's catalog: the version of the catalog, the ID
// counter of all catalog objects, the two built-in schemas ("Information", System, never
// stored; "Default") and the name services that catalog expressions ask while they are
// validated.
//
// THIS IS THE LEAST CATALOG the tables and their expressions need: version, ID counter, free
// table numbers, the schemas, and the lookups of schemas, tables and columns. The query
// analysis (updatable queries, result tables), derived tables and the routine lookups come with
// views, routines and the validator.
//
// Stored record (the catalog file's body): Version int64 (raw, x 10,000), ID counter int32,
// then the schemas' list record (the System schema "Information" is not written). Loading
// refuses a version above 2.05 (100). Saving and loading clear Modified.
//
// Lock area: read and write locks at 8193 (4096 bytes, one per session slot), the transaction
// lock at 8192 (1 byte). One session at a time; the container's brackets serialise sessions.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBConfig;
class TWDBSchema;
class TWDBSchemas;
class TWDBUser;
class TWDBVirtualTable;

constexpr int64_t kCatalogTransactionLockOffset = 8192;
constexpr int64_t kCatalogReadWriteLockOffset = 8193;

class TWDBCatalog : public TWDBLockableConfigObject {
public:
    // A new catalog of config (not owned; may be null in tests of the stored form): ID 1, the
    // ID counter 2, the two built-in schemas.
    explicit TWDBCatalog(TWDBConfig* config);
    ~TWDBCatalog() override;

    // ---- Root services ----
    int32_t GetCharacterSet() const override;
    int64_t GetVersion() const override { return FVersion; }
    bool IsModified() const override { return FModified; }
    void SetModified(bool value) override { FModified = value; }
    TWDBConfig* GetConfig() const override { return FConfig; }
    // Counter + 1 (1 again after 2147483647); marks modified.
    int32_t NextID() override;

    bool HasName() const override { return false; }
    std::u16string GetObjectType() const override { return u"catalog"; }
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ResetState() override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;

    // ---- Operations ----
    void SetVersion(int64_t version);
    // A character set of its own for a catalog without configuration.
    void SetCharacterSet(int32_t charSet) noexcept { FCharacterSet = charSet; }
    // The smallest table number >= 1 that no table or view of the default schema carries.
    int32_t GetFreeTableNumber() const;
    // The default schema for an empty name, else the schema of that name (401 when missing and
    // raise; null otherwise).
    TWDBSchema* GetSchema(std::u16string_view name, bool raise) const;
    // Temporary tables first when asked (no privilege check), then the schema's tables as
    // user may see them (401 when missing or hidden and raise; null user: no check). A system
    // table found for the first time is set up.
    TWDBVirtualTable* FindTableOrView(TWDBSchema& schema, std::u16string_view name,
                                      bool temporaryFirst, bool raise,
                                      TWDBUser* user = nullptr) const;
    TWDBBaseTable* FindTable(TWDBSchema& schema, std::u16string_view name, bool temporaryFirst,
                             bool raise, TWDBUser* user = nullptr) const;

    int32_t IDCounter() const noexcept { return FIDCounter; }
    void SetIDCounter(int32_t counter) noexcept { FIDCounter = counter; }
    TWDBSchemas& Schemas() const noexcept { return *FSchemas; }
    TWDBSchema& InformationSchema() const noexcept { return *FInformationSchema; }
    TWDBSchema& DefaultSchema() const noexcept { return *FDefaultSchema; }

private:
    TWDBConfig* FConfig;
    int32_t FCharacterSet = -1;
    int32_t FIDCounter = 2;
    int64_t FVersion = kCurrentCatalogVersion;
    bool FModified = false;
    std::unique_ptr<TWDBSchemas> FSchemas;
    TWDBSchema* FInformationSchema = nullptr;
    TWDBSchema* FDefaultSchema = nullptr;
};

}  // namespace wrendb
