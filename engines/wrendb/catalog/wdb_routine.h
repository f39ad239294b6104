#pragma once
// Stored procedures and functions: `TWDBRoutineParam` (a parameter or the result), the common
// `TWDBRoutine` with its kinds `TWDBProcedure` and `TWDBFunction`, the bodies that record the
// stored functions and procedures they call, and the lists: `TWDBRoutineParams` (with the
// system-table-only `TWDBProcedureParams`, `TWDBFunctionParams`), `TWDBProcedures`,
// `TWDBFunctions` (one namespace per schema), `TWDBRoutines` (every function, then every
// procedure; not owning) and the privilege lists of both kinds.
//
// A routine either has an SQL/PSM body (Implementation 0) or calls a routines module (kind 100,
// Implementation 1): OpenExternal acquires the module and opens an instance, CloseExternal
// closes it and always releases the module, so a failed open leaves the module's use count as
// it was.
//
// Stored records, after the base records (V = catalog version):
//   TWDBRoutineParam  Mode, DataType, TypeQualifier, Length, Size, Scale, Collation (int32 x 7)
//   TWDBRoutine       Implementation int32; Reserved int32; Body (text); ModuleName string;
//                     Params (list record); ResultParam (object record); VersionStamp (8-byte
//                     decimal, V >= 20400 only; older records take the catalog's version);
//                     RoutineNumber int32
// Lock area (n = RoutineNumber): shared and exclusive locks at (n-1)*4096 + 33570817, 4096
// bytes; no other lock type.
// One session at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_data_type.h"

namespace wrendb {

class TWDBRoutine;
class TWDBSchema;

// Parameter modes (stored).
constexpr int32_t kParamNone = 0;
constexpr int32_t kParamIn = 1;
constexpr int32_t kParamOut = 2;
constexpr int32_t kParamInOut = 3;
constexpr int32_t kParamResult = 4;
// Implementations (stored).
constexpr int32_t kRoutineSQL = 0;
constexpr int32_t kRoutineExternal = 1;
constexpr int64_t kRoutineLockOffset = 33570817;
// Module kind of routines modules.
constexpr int32_t kRoutinesModuleKind = 100;

class TWDBRoutineParam : public TWDBCatalogObject {
public:
    explicit TWDBRoutineParam(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

    std::u16string GetObjectType() const override { return u"routine parameter"; }
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // The result without a name is valid (Mode 0).
    void Validate() override;
    // IN/OUT/INOUT "name" TYPE, or RETURNS TYPE; COLLATE for character types and CLOB;
    // DESCRIPTION when there is one.
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Each stores only a different value and marks the parameter modified.
    void SetMode(int32_t mode);
    void SetDataType(int32_t code);
    void SetTypeQualifier(int32_t qualifier);
    // Variable types count a 4-byte length prefix in Size.
    void SetLength(int32_t length);
    void SetScale(int32_t scale);
    void SetCollation(int32_t collation);
    // Mode 0 and every type field 0, no name.
    void ClearType();

    int32_t Mode() const noexcept { return FMode; }
    int32_t DataType() const noexcept { return static_cast<int32_t>(FInfo.DataType); }
    int32_t TypeQualifier() const noexcept { return FInfo.SubType; }
    int32_t Length() const noexcept { return FInfo.Length; }
    int32_t Size() const noexcept { return FInfo.Size; }
    int32_t Scale() const noexcept { return FInfo.Scale; }
    int32_t Collation() const noexcept { return FInfo.Collation; }

private:
    int32_t FMode = kParamNone;
    TWDBTypeInfo FInfo;
};

class TWDBRoutineParams : public TWDBCatalogObjects {
public:
    explicit TWDBRoutineParams(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"routine parameter"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBRoutineParam>(Catalog());
    }
    std::u16string GetSQLSeparator() const override { return u", "; }
    TWDBRoutineParam& Items(int32_t position) const {
        return static_cast<TWDBRoutineParam&>(GetItem(position));
    }
};

class TWDBProcedureParams : public TWDBRoutineParams {
public:
    using TWDBRoutineParams::TWDBRoutineParams;
    std::u16string GetSystemTableName() const override { return u"ProcedureParams"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

class TWDBFunctionParams : public TWDBRoutineParams {
public:
    using TWDBRoutineParams::TWDBRoutineParams;
    std::u16string GetSystemTableName() const override { return u"FunctionParams"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

// The body texts of procedures and functions: they record the stored routines they call and
// parse with the options of their routine's version stamp.
class TWDBProcedureBody : public TWDBProcedureRoutine {
public:
    explicit TWDBProcedureBody(TWDBRoutine& routine);
    int64_t StoredVersion() const override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void ObjectReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;

private:
    TWDBRoutine& FRoutine;
};

class TWDBFunctionBody : public TWDBFunctionRoutine {
public:
    explicit TWDBFunctionBody(TWDBRoutine& routine);
    int64_t StoredVersion() const override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void ObjectReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;

private:
    TWDBRoutine& FRoutine;
};

class TWDBRoutine : public TWDBPrivilegedSchemaObject {
public:
    TWDBRoutine(TWDBCatalog* catalog, TWDBUser* ownerUser);
    ~TWDBRoutine() override;

    // Also restamps with the catalog's version.
    void SetModified(bool value) override;
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    std::u16string GetObjectType() const override { return u"routine"; }
    void ClearDependencies() override;
    void BuildDependencies() override;
    void RenameDependents(std::u16string_view newName) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    // Execute.
    void GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    void GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;

    void SetImplementation(int32_t value);
    void SetRoutineNumber(int32_t value);
    // The configuration's module of ModuleName (401 when missing), found on first use.
    TWDBModule& GetModule();
    // Takes the module; its name (exact comparison) becomes ModuleName.
    void SetModule(TWDBModule& module);
    void SetModuleName(std::u16string_view name);
    // From a parsed CREATE PROCEDURE or CREATE FUNCTION statement.
    void BuildParams(const TWDBExprToken& definition);
    void BuildResultParam(const TWDBExprToken& definition);
    void BuildImplementation(const TWDBExprToken& definition);
    // The module instance of an external routine (see the header comment).
    void OpenExternal();
    void CloseExternal() noexcept;
    void ExecuteExternal(TWDBParamValues& params);
    // Object word, name and parameters, the result line, then EXTERNAL NAME or the body from
    // its BEGIN; the options clauses when asked.
    std::u16string GetDefinitionSQL(bool withOptions);
    // The body's text from its first BEGIN token (the whole text when there is none).
    std::u16string GetBodySQL() const;
    void SortReferences();
    void ClearReferences();

    int32_t Implementation() const noexcept { return FImplementation; }
    int32_t Reserved() const noexcept { return FReserved; }
    TWDBCatalogRoutine& Body() const noexcept { return *FBody; }
    const std::u16string& ModuleName() const noexcept { return FModule.Name(); }
    TWDBRoutineParams& Params() const noexcept { return *FParams; }
    TWDBRoutineParam& ResultParam() const noexcept { return *FResultParam; }
    TWDBModuleHandle ExternalHandle() const noexcept { return FUse.Handle(); }
    int64_t VersionStamp() const noexcept { return FVersionStamp; }
    int32_t RoutineNumber() const noexcept { return FRoutineNumber; }
    TWDBSelectedFunctions& Functions() const noexcept { return *FFunctions; }
    TWDBSelectedProcedures& Procedures() const noexcept { return *FProcedures; }

protected:
    // The body of the kind (called once by the kinds' constructors).
    virtual std::unique_ptr<TWDBCatalogRoutine> CreateBody() = 0;
    void Init();

private:
    int32_t FImplementation = kRoutineSQL;
    int32_t FReserved = 0;
    std::unique_ptr<TWDBCatalogRoutine> FBody;
    TWDBModuleReference FModule;
    std::unique_ptr<TWDBRoutineParams> FParams;
    std::unique_ptr<TWDBRoutineParam> FResultParam;
    TWDBModuleUse FUse;
    int64_t FVersionStamp = 0;
    int32_t FRoutineNumber = 0;
    std::unique_ptr<TWDBSelectedFunctions> FFunctions;
    std::unique_ptr<TWDBSelectedProcedures> FProcedures;
    std::u16string FAlterSQL;
};

class TWDBProcedure : public TWDBRoutine {
public:
    explicit TWDBProcedure(TWDBCatalog* catalog, TWDBUser* ownerUser = nullptr);
    std::u16string GetObjectType() const override { return u"procedure"; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

protected:
    std::unique_ptr<TWDBCatalogRoutine> CreateBody() override;
};

class TWDBFunction : public TWDBRoutine {
public:
    explicit TWDBFunction(TWDBCatalog* catalog, TWDBUser* ownerUser = nullptr);
    std::u16string GetObjectType() const override { return u"function"; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

protected:
    std::unique_ptr<TWDBCatalogRoutine> CreateBody() override;
};

// Every function, then every procedure, of a schema (not owning).
class TWDBRoutines : public TWDBPrivilegedCatalogObjects {
public:
    explicit TWDBRoutines(TWDBCatalog* catalog);
    std::u16string GetObjectType() const override { return u"routine"; }
    bool OwnsObjects() const override { return false; }
    int32_t GetMaxCount() const override { return 4096; }
    void SetModified(bool) override {}
    TWDBRoutine& Items(int32_t position) const {
        return static_cast<TWDBRoutine&>(GetItem(position));
    }
};

// The procedures or the functions of a schema: the two share one namespace, and a change of
// either rebuilds the schema's list of all routines.
class TWDBRoutineKindList : public TWDBPrivilegedCatalogObjects {
public:
    using TWDBPrivilegedCatalogObjects::TWDBPrivilegedCatalogObjects;
    // Also the other kind's list of the schema.
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    void ItemsChanged() override;

protected:
    // The other kind's list when this is the schema's own list of its kind, else null.
    virtual const TWDBConfigObjects* PartnerIn(const TWDBSchema& schema) const = 0;

private:
    TWDBSchema* Schema() const;
};

class TWDBProcedures : public TWDBRoutineKindList {
public:
    explicit TWDBProcedures(TWDBCatalog* catalog) : TWDBRoutineKindList(catalog) {}
    std::u16string GetObjectType() const override { return u"procedure"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override;
    std::u16string GetSystemTableName() const override { return u"Procedures"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    TWDBProcedure& Items(int32_t position) const {
        return static_cast<TWDBProcedure&>(GetItem(position));
    }

protected:
    const TWDBConfigObjects* PartnerIn(const TWDBSchema& schema) const override;
};

class TWDBFunctions : public TWDBRoutineKindList {
public:
    explicit TWDBFunctions(TWDBCatalog* catalog) : TWDBRoutineKindList(catalog) {}
    std::u16string GetObjectType() const override { return u"function"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override;
    std::u16string GetSystemTableName() const override { return u"Functions"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    TWDBFunction& Items(int32_t position) const {
        return static_cast<TWDBFunction&>(GetItem(position));
    }

protected:
    const TWDBConfigObjects* PartnerIn(const TWDBSchema& schema) const override;
};

class TWDBProcedurePrivileges : public TWDBPrivileges {
public:
    using TWDBPrivileges::TWDBPrivileges;
    std::u16string GetSystemTableName() const override { return u"ProcedurePrivileges"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override {
        DefinePrivilegeTable(GetSystemTableName(), source, table);
    }
};

class TWDBFunctionPrivileges : public TWDBPrivileges {
public:
    using TWDBPrivileges::TWDBPrivileges;
    std::u16string GetSystemTableName() const override { return u"FunctionPrivileges"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override {
        DefinePrivilegeTable(GetSystemTableName(), source, table);
    }
};

}  // namespace wrendb
