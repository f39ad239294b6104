#pragma once
// `TWDBDatabaseContainer` and `TWDBDatabaseContainers`: a database as the configuration knows
// it: its name, where its files lie (or that it lives in memory), whether its catalog file is
// enciphered, its default collation, the privileges granted on it and, while the database
// manager has it loaded, its catalog (not owned); between managers, what the last one left for
// the next (KeepState: a catalog tree with the file state it matched). The files and the
// loading of catalogs belong to the session layer, which opens and updates catalogs through
// the configuration's events.
//
// Stored record, after the privileged-object record (V = the configuration's version):
//   ITEM              FORM     READ WHEN
//   Path              string   always
//   InMemory          bool     always
//   EncryptedCatalog  bool     V >= 10600
//   (setting)         int32    always (4096 at creation; stored and copied only)
//   DefaultCollation  int32    V >= 20400
// Everything is always written.
//
// User and role changes reach the catalog (once the session layer has set OnOpenDatabase):
// collecting an authorization's dependents opens the
// database (OnOpenDatabase ... OnCloseDatabase, also on failure); renames and drops update the
// catalog between OnBeginCatalogUpdate and OnEndCatalogUpdate, and a failure there calls
// OnCancelCatalogUpdate and is not reported: renaming or dropping a user or role always succeeds
// in the configuration, the catalog keeping the old name.
//
// Lock areas: shared/exclusive at 4096 (4096 bytes); read/write at 16793601 (16777216 bytes,
// covering the areas of all its tables and views); transaction at 16789505 (4096 bytes).
// One thread at a time (the configuration container's brackets serialise sessions).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engines/wrendb/catalog/wdb_privileged_config_object.h"

namespace wrendb {

class TWDBCatalog;

// What the last manager of a database left in its entry for the next one (the session layer's
// catalog tree kept between connects): owned by the entry, freed with it, never stored, copied
// or compared.
class TWDBDatabaseKeptState {
public:
    virtual ~TWDBDatabaseKeptState() = default;
};

constexpr int32_t kMaxDatabases = 4096;
constexpr int64_t kVersionEncryptedCatalog = 10600;
constexpr int64_t kDatabaseLockOffset = 4096;
constexpr int64_t kDatabaseReadWriteLockOffset = 16793601;
constexpr int64_t kDatabaseReadWriteLockLength = 16777216;
constexpr int64_t kDatabaseTransactionLockOffset = 16789505;

class TWDBDatabaseContainer : public TWDBPrivilegedConfigObject {
public:
    // Owner: the System user (loading), or ownerUser (CREATE DATABASE).
    explicit TWDBDatabaseContainer(TWDBConfigObject* root, TWDBUser* ownerUser = nullptr);

    std::u16string GetObjectType() const override { return u"database"; }
    // Empty: messages do not name the configuration.
    std::u16string GetOwnerName() const override { return {}; }
    std::u16string GetOwnerType() const override { return {}; }
    // Select, Create, Alter, Drop, Maintain, Backup and Restore.
    void GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    // Select.
    void GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // The base behaviour, then the catalog's default schema tells its tables about obj inside
    // OnOpenDatabase ... OnCloseDatabase (100 without a catalog).
    void AddDependentsTo(TWDBConfigObject& obj) override;
    // The base behaviour, then the catalog update of the header comment (never raises for it).
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Error 100 "The catalog was not read properly".
    virtual void RaiseCatalogNotRead();
    // The loaded catalog, or RaiseCatalogNotRead.
    TWDBCatalog& RequireCatalog();

    // Lock states, transaction counts and the transaction mark act on the database and on
    // every table of its default schema's second work list (the tables of the current
    // transaction, filled by the database manager). Marking marks the database first,
    // unmarking unmarks the tables first.
    void SetLockState(int32_t type) override;
    void ClearLockState(int32_t type) override;
    void IncTransactionCount() override;
    void DecTransactionCount() override;
    void MarkTransaction() override;
    void UnmarkTransaction() override;

    void SetPath(std::u16string_view path);
    void SetInMemory(bool value);
    void SetEncryptedCatalog(bool value);
    void SetDefaultCollation(int32_t collation);
    // Set and cleared by the database manager; not owned.
    void SetCatalog(TWDBCatalog* catalog) noexcept { FCatalog = catalog; }
    void SetBuiltIn(bool value) noexcept { FBuiltIn = value; }
    // The state a manager leaves for the next manager of this entry (replacing any kept
    // before), and the taking of it (null when none).
    void KeepState(std::unique_ptr<TWDBDatabaseKeptState> state) noexcept {
        FKeptState = std::move(state);
    }
    std::unique_ptr<TWDBDatabaseKeptState> TakeKeptState() noexcept {
        return std::move(FKeptState);
    }
    bool HoldsKeptState() const noexcept { return FKeptState != nullptr; }

    const std::u16string& Path() const noexcept { return FPath; }
    bool InMemory() const noexcept { return FInMemory; }
    bool EncryptedCatalog() const noexcept { return FEncryptedCatalog; }
    int32_t DefaultCollation() const noexcept { return FDefaultCollation; }
    int32_t Setting() const noexcept { return FSetting; }
    TWDBCatalog* Catalog() const noexcept { return FCatalog; }
    bool BuiltIn() const noexcept { return FBuiltIn; }

private:
    // An authorization, with the session layer's OnOpenDatabase set (without it no catalog
    // can be opened, and a database tells no catalog).
    bool ReachesCatalog(const TWDBConfigObject& obj) const;
    // Tells the default schema's objects about a rename (newName) or a drop (null) inside the
    // catalog update events; failures cancel the update and are dropped.
    void UpdateCatalog(TWDBConfigObject& obj, const std::u16string_view* newName);
    // Calls f on every table of the work list of the current transaction.
    template <typename F>
    void ForEachTransactionTable(F f);

    std::u16string FPath;
    bool FInMemory = false;
    bool FEncryptedCatalog = false;
    int32_t FDefaultCollation = 0;
    int32_t FSetting = 4096;
    TWDBCatalog* FCatalog = nullptr;
    bool FBuiltIn = false;
    std::unique_ptr<TWDBDatabaseKeptState> FKeptState;
};

class TWDBDatabaseContainers : public TWDBPrivilegedConfigObjects {
public:
    explicit TWDBDatabaseContainers(TWDBConfigObject* root) : TWDBPrivilegedConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"database"; }
    std::u16string GetOwnerName() const override { return {}; }
    std::u16string GetOwnerType() const override { return {}; }
    int32_t GetMaxCount() const override { return kMaxDatabases; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBDatabaseContainer>(Root());
    }
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override {
        return std::make_unique<TWDBDatabaseContainer>(Root(), user);
    }
    std::u16string GetSystemTableName() const override { return u"Databases"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    // A database's GetName is its stored name; duplicates are databases of the same name.
    bool IndexesNames() const override { return true; }

    TWDBDatabaseContainer& Items(int32_t position) const {
        return static_cast<TWDBDatabaseContainer&>(GetItem(position));
    }
};

// The privileges of a database: only the system table that shows them.
class TWDBDatabasePrivileges : public TWDBPrivileges {
public:
    using TWDBPrivileges::TWDBPrivileges;
    std::u16string GetSystemTableName() const override { return u"DatabasePrivileges"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override {
        DefinePrivilegeTable(GetSystemTableName(), source, table);
    }
};

}  // namespace wrendb
