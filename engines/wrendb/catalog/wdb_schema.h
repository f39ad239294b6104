#pragma once
// `TWDBSchema` and `TWDBSchemas`: the schema that holds a catalog's tables, temporary tables,
// views, temporary views (derived tables of running statements), procedures and functions,
// with the combined lists that dependency searches and name checks walk (every table and view;
// every function and procedure), the two work lists of the database manager, and the
// selections from which a whole schema is scripted ("SchemaObjects") or compared
// ("SchemaDifference").
//
// Names: tables, temporary tables, views and temporary views share one namespace; procedures
// and functions another.
//
// Stored record, after the privileged-object record: BaseTables, Views, Procedures, Functions
// (list records, in this order). Temporary tables, temporary views and the combined and work
// lists are never stored. One session at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_view.h"

namespace wrendb {

class TWDBSchema;

// The schema's tables, views, functions and procedures, for scripting.
class TWDBSchemaObjects : public TWDBSelectedConfigObjects {
public:
    explicit TWDBSchemaObjects(TWDBSchema& schema);
    std::u16string GetSystemTableName() const override { return u"SchemaObjects"; }
    void Fill() override;
    // A new item of the matching list of the item's schema, with the item's owner user.
    std::unique_ptr<TWDBConfigObject> CreateCopy(const TWDBConfigObject& item) override;

private:
    TWDBSchema& FSchema;
};

class TWDBSchemaDifference : public TWDBConfigObjectsDifference {
public:
    using TWDBConfigObjectsDifference::TWDBConfigObjectsDifference;
    std::u16string GetSystemTableName() const override { return u"SchemaDifference"; }
};

class TWDBSchema : public TWDBPrivilegedCatalogObject {
public:
    explicit TWDBSchema(TWDBCatalog* catalog);
    TWDBSchema(TWDBCatalog* catalog, TWDBUser* ownerUser);
    ~TWDBSchema() override;

    std::u16string GetObjectType() const override { return u"schema"; }
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    // Also empties the scripting selection.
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

    // Whether a session left anything in the schema beyond its stored record: a lock state,
    // transaction count or mark on it or one of its tables, views and routines, a temporary
    // table or view, a table in a work list, or a table the session fills.
    bool HoldsSessionState() const;

    // Every base table, then every view; 405 (item type "table or view") at 4096 entries.
    void RebuildVirtualTables();
    // Every function, then every procedure.
    void RebuildRoutines();

    TWDBBaseTables& BaseTables() const noexcept { return *FBaseTables; }
    TWDBTemporaryTables& TemporaryTables() const noexcept { return *FTemporaryTables; }
    // The lists below the stored four and the temporary tables are made at their first use
    // (most schemas never use them: every connect makes two catalogs of two schemas each),
    // empty and owned by the schema as if made with it.
    TWDBTemporaryViews& TemporaryViews() const;
    // The database manager's work lists; the first holds the tables a backup, restore, publish
    // or update-file statement names, the second the tables of the current transaction.
    TWDBReferencedTables& WorkTables1() const;
    TWDBReferencedTables& WorkTables2() const;
    TWDBViews& Views() const noexcept { return *FViews; }
    TWDBVirtualTables& VirtualTables() const;
    TWDBProcedures& Procedures() const noexcept { return *FProcedures; }
    TWDBFunctions& Functions() const noexcept { return *FFunctions; }
    TWDBRoutines& Routines() const;
    TWDBSchemaObjects& Objects() const;
    TWDBSchemaDifference& Difference() const;

private:
    void Init();
    template <typename TList, typename TArgument>
    TList& Made(std::unique_ptr<TList>& list, TArgument argument) const;

    std::unique_ptr<TWDBBaseTables> FBaseTables;
    std::unique_ptr<TWDBTemporaryTables> FTemporaryTables;
    // Made at first use (mutable: the accessors are const).
    mutable std::unique_ptr<TWDBTemporaryViews> FTemporaryViews;
    mutable std::unique_ptr<TWDBReferencedTables> FWorkTables1;
    mutable std::unique_ptr<TWDBReferencedTables> FWorkTables2;
    std::unique_ptr<TWDBViews> FViews;
    mutable std::unique_ptr<TWDBVirtualTables> FVirtualTables;
    std::unique_ptr<TWDBProcedures> FProcedures;
    std::unique_ptr<TWDBFunctions> FFunctions;
    mutable std::unique_ptr<TWDBRoutines> FRoutines;
    mutable std::unique_ptr<TWDBSchemaObjects> FObjects;
    mutable std::unique_ptr<TWDBSchemaDifference> FDifference;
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
