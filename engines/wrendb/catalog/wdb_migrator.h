#pragma once
// `TWDBMigrator` and `TWDBMigrators`: a migrator binds a migrator module (kind 400,
// wdb_module.h) under the name MIGRATE DATABASE FROM uses. It opens a handle on the module,
// holds the module's parameters (which MIGRATE DATABASE's USING clause fills) and offers one
// operation per migrator export: the names of the foreign database's objects, tables, indexes,
// triggers, views, functions and procedures, the CREATE statements that rebuild them and the
// INSERT statements that carry the rows. Five further lists only describe the system
// information tables of a migrator's parameters and names; the session layer fills them.
//
// Stored record, after the base record: ModuleName (string).
// SQL: CREATE MIGRATOR "name" CR LF MODULE "module" [CR LF DESCRIPTION '...'];
// DROP MIGRATOR "name".
// The migrator is among its module's dependents, so the module cannot be dropped while the
// migrator exists (201), and follows the module's renames.
// Errors: those of the module (202); a missing module is 401. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/catalog/wdb_module.h"

namespace wrendb {

class TWDBParamValues;
class TWDBStringsList;

class TWDBMigrator : public TWDBConfigObject {
public:
    explicit TWDBMigrator(TWDBConfigObject* root);
    // Closes the handle.
    ~TWDBMigrator() override;

    std::u16string GetObjectType() const override { return u"migrator"; }
    void ClearDependencies() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Cached; else the configuration's modules FindByName(ModuleName), 401 when missing.
    TWDBModule& GetModule();
    // Takes the module and its name (modified when the name differs exactly).
    void SetModule(TWDBModule& module);
    // Nothing when open; else prepares the module as a migrator and opens a handle. A failed
    // open leaves the handle empty and the module's use count as it was.
    void OpenModule();
    // Closes the handle and gives the module's use back (also when closing fails).
    void CloseModule();
    bool IsOpen() const noexcept { return FUse.IsOpen(); }
    // Whether the module answers through the object interface (GetWDBObjectNames).
    bool HasObjectInterface();

    // The module's parameters (descriptions and defaults) into Params; Params back to it.
    void GetParams();
    void SetParams();
    void GetObjectNames(TWDBStringsList& list);
    void GetTableNames(TWDBStringsList& list);
    void GetIndexNames(std::u16string_view table, TWDBStringsList& list);
    void GetTriggerNames(std::u16string_view table, TWDBStringsList& list);
    void GetViewNames(TWDBStringsList& list);
    void GetFunctionNames(TWDBStringsList& list);
    void GetProcedureNames(TWDBStringsList& list);
    void GetCreateObjectStatement(std::u16string_view name, std::u16string_view type,
                                  std::u16string& statement, bool postCreate);
    void GetCreateTableStatement(std::u16string_view table, std::u16string& statement);
    void GetCreateIndexStatement(std::u16string_view table, std::u16string_view index,
                                 std::u16string& statement);
    void GetCreateTriggerStatement(std::u16string_view table, std::u16string_view trigger,
                                   std::u16string& statement);
    void GetCreateViewStatement(std::u16string_view view, std::u16string& statement);
    void GetCreateFunctionStatement(std::u16string_view function, std::u16string& statement);
    void GetCreateProcedureStatement(std::u16string_view procedure, std::u16string& statement);
    void GetRowsToInsert(std::u16string_view table, int32_t& count);
    void GetInsertStatement(std::u16string_view table, std::u16string& statement);

    const std::u16string& ModuleName() const noexcept { return FModule.Name(); }
    TWDBModuleHandle Handle() const noexcept { return FUse.Handle(); }
    TWDBParamValues& Params() const noexcept { return *FParams; }

private:
    // The open module (OpenModule first).
    TWDBModule& OpenedModule();

    TWDBModuleReference FModule;
    TWDBModuleUse FUse;
    std::unique_ptr<TWDBParamValues> FParams;
};

class TWDBMigrators : public TWDBConfigObjects {
public:
    explicit TWDBMigrators(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"migrator"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBMigrator>(Root());
    }
    std::u16string GetSystemTableName() const override { return u"Migrators"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

// The tables that show a migrator's parameters and the names its module answers.
class TWDBMigratorParams : public TWDBConfigObjects {
public:
    explicit TWDBMigratorParams(TWDBConfigObject* root) : TWDBConfigObjects(root) {}
    std::u16string GetSystemTableName() const override { return u"MigratorParams"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

// One Name column and its index: "MigratorTables", "MigratorViews", "MigratorFunctions",
// "MigratorProcedures".
class TWDBMigratorNames : public TWDBConfigObjects {
public:
    TWDBMigratorNames(TWDBConfigObject* root, std::u16string tableName)
        : TWDBConfigObjects(root), FTableName(std::move(tableName)) {}
    std::u16string GetSystemTableName() const override { return FTableName; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

private:
    std::u16string FTableName;
};

class TWDBMigratorTables : public TWDBMigratorNames {
public:
    explicit TWDBMigratorTables(TWDBConfigObject* root)
        : TWDBMigratorNames(root, u"MigratorTables") {}
};
class TWDBMigratorViews : public TWDBMigratorNames {
public:
    explicit TWDBMigratorViews(TWDBConfigObject* root)
        : TWDBMigratorNames(root, u"MigratorViews") {}
};
class TWDBMigratorFunctions : public TWDBMigratorNames {
public:
    explicit TWDBMigratorFunctions(TWDBConfigObject* root)
        : TWDBMigratorNames(root, u"MigratorFunctions") {}
};
class TWDBMigratorProcedures : public TWDBMigratorNames {
public:
    explicit TWDBMigratorProcedures(TWDBConfigObject* root)
        : TWDBMigratorNames(root, u"MigratorProcedures") {}
};

}  // namespace wrendb
