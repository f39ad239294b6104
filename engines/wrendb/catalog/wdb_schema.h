#pragma once
// `TWDBSchema` and `TWDBSchemas`: the schema that holds a catalog's tables (and later its
// views, procedures and functions), with the combined list of every table and view that
// dependency searches and name checks walk.
//
// THIS IS THE LEAST SCHEMA the tables need: base tables, temporary tables and the list of all
// tables and views. Views, temporary views, procedures and functions come with their own kinds;
// until then their lists are placeholders that write an empty list record and refuse to load a
// non-empty one (100), so a catalog holding them is never read half.
//
// Stored record, after the privileged-object record: BaseTables, Views, Procedures, Functions
// (list records, in this order). Temporary tables and the combined lists are never stored.
// One session at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_table.h"

namespace wrendb {

class TWDBSchema : public TWDBPrivilegedCatalogObject {
public:
    explicit TWDBSchema(TWDBCatalog* catalog);
    TWDBSchema(TWDBCatalog* catalog, TWDBUser* ownerUser);
    ~TWDBSchema() override;

    std::u16string GetObjectType() const override { return u"schema"; }
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ClearDependencies() override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void ResetState() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void Unprepare() override;

    // Every base table, then every view; 405 (item type "table or view") at 4096 entries.
    void RebuildVirtualTables();

    TWDBBaseTables& BaseTables() const noexcept { return *FBaseTables; }
    TWDBTemporaryTables& TemporaryTables() const noexcept { return *FTemporaryTables; }
    TWDBVirtualTables& VirtualTables() const noexcept { return *FVirtualTables; }
    TWDBConfigObjects& Views() const noexcept { return *FViews; }
    TWDBConfigObjects& Procedures() const noexcept { return *FProcedures; }
    TWDBConfigObjects& Functions() const noexcept { return *FFunctions; }

private:
    void Init();

    std::unique_ptr<TWDBBaseTables> FBaseTables;
    std::unique_ptr<TWDBTemporaryTables> FTemporaryTables;
    std::unique_ptr<TWDBConfigObjects> FViews;  // placeholder (header comment)
    std::unique_ptr<TWDBVirtualTables> FVirtualTables;
    std::unique_ptr<TWDBConfigObjects> FProcedures;  // placeholder
    std::unique_ptr<TWDBConfigObjects> FFunctions;   // placeholder
};

class TWDBSchemas : public TWDBPrivilegedCatalogObjects {
public:
    explicit TWDBSchemas(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"schema"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override;
    std::u16string GetSystemTableName() const override { return u"Schema"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    TWDBSchema& Items(int32_t position) const {
        return static_cast<TWDBSchema&>(GetItem(position));
    }
};

}  // namespace wrendb
