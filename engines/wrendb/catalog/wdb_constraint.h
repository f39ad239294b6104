#pragma once
// `TWDBConstraint` and its parts: the primary keys, unique constraints, foreign keys and check
// constraints of a base table. A key constraint lists its columns (`TWDBConstraintColumn`) and
// the foreign keys that reference it (`TWDBSourceConstraint`); a foreign key lists its columns,
// the referenced columns (`TWDBTargetTableColumn`) and names the referenced table and key; a
// check constraint holds its condition (`TWDBCheckExpr`). Enforcement is the executing side's:
// here the definitions are stored, copied, compared, scripted and diffed.
//
// The parts exist only for the types that use them (SetConstraintType and LoadFromStream make
// them, Assign and LoadFromStream free the others).
//
// Stored records, after the base record (int32 little-endian; strings with a 4-byte count):
//   TWDBConstraintColumn, TWDBTargetTableColumn   ColumnID int32
//   TWDBSourceConstraint                          TableID int32, ConstraintID int32
//   TWDBConstraint type 1 or 3                    ConstraintType; Columns (list record);
//                                                 EnforcingIndexID; SourceConstraints
//   TWDBConstraint type 2                         ConstraintType; Columns; EnforcingIndexID;
//                                                 TargetTableID; TargetColumns;
//                                                 TargetConstraintID; UpdateAction;
//                                                 DeleteAction
//   TWDBConstraint type 4                         ConstraintType; CheckExpr (text)
//   every type, last                              ErrorCode int32; ErrorMessage string
//                                                 (read from catalog version 2.04 on)
// The short form is the same sequence with the lists in short form.
//
// Errors: metadata errors (100) of the constraint; lookups by ID raise 401 of the searched
// list; a second primary key raises 400. One session at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_catalog_object.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBColumn;
class TWDBConstraint;
class TWDBIndex;
class TWDBSchema;

// Constraint types (stored).
constexpr int32_t kConstraintPrimaryKey = 1;
constexpr int32_t kConstraintForeignKey = 2;
constexpr int32_t kConstraintUnique = 3;
constexpr int32_t kConstraintCheck = 4;
// Foreign-key actions (stored); only No Action and Restrict are supported.
constexpr int32_t kActionNoAction = 0;
constexpr int32_t kActionCascade = 1;
constexpr int32_t kActionSetNull = 2;
constexpr int32_t kActionSetDefault = 3;
constexpr int32_t kActionRestrict = 4;
// Change flags of CompareForAlter.
constexpr int32_t kAlterConstraintCompared = 0x2000;
constexpr int32_t kAlterKeyChanged = 0x8000;
constexpr int32_t kAlterKeyColumns = 0x8009;
constexpr int32_t kAlterCheckChanged = 0x40000;
// The hidden primary key on the row ID.
inline constexpr std::u16string_view kHiddenPrimaryKeyName = u"__PrimaryKey";

class TWDBCheckExpr : public TWDBCatalogExpr {
public:
    explicit TWDBCheckExpr(TWDBConstraint& constraint);

    // "<constraint> check constraint expression".
    std::u16string GetExprType() const override;
    TWDBBaseTable* GetDefaultTable() const override;
    std::u16string GetQuerySchemaName(const TWDBExprToken* token) const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    void ColumnReferenced(TWDBExprToken* token) override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;

private:
    TWDBConstraint& FConstraint;
};

// A column of a key or foreign key (looked up in the owning table).
class TWDBConstraintColumn : public TWDBCatalogObject {
public:
    explicit TWDBConstraintColumn(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

    bool HasName() const override { return false; }
    std::u16string GetName() const override;
    std::u16string GetObjectType() const override { return u"constraint column"; }
    void ClearDependencies() override;
    TWDBConfigObject& GetReferencingObject() override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Cached; else ColumnID in the columns of the table (401 when missing).
    virtual TWDBColumn& GetColumn();
    void SetColumn(TWDBColumn& column);
    [[noreturn]] void RaiseBlobColumn() const;

    int32_t ColumnID() const noexcept { return FColumnID; }
    TWDBConstraint* Constraint() const;

protected:
    // The table whose columns the ID names.
    virtual TWDBBaseTable* ColumnTable() const;

private:
    TWDBColumn* FColumn = nullptr;
    int32_t FColumnID = 0;
};

// A referenced column of a foreign key (looked up in the target table).
class TWDBTargetTableColumn : public TWDBConstraintColumn {
public:
    using TWDBConstraintColumn::TWDBConstraintColumn;
    void AddDependentsTo(TWDBConfigObject&) override {}
    void Validate() override { TWDBCatalogObject::Validate(); }

protected:
    TWDBBaseTable* ColumnTable() const override;
};

// A foreign key (of any table) that references a key constraint.
class TWDBSourceConstraint : public TWDBCatalogObject {
public:
    explicit TWDBSourceConstraint(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

    bool HasName() const override { return false; }
    std::u16string GetObjectType() const override { return u"source constraint"; }
    void ClearDependencies() override;
    TWDBConfigObject& GetReferencingObject() override;
    void AddDependentsTo(TWDBConfigObject&) override {}
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override {}

    // TableID among the schema's tables (the working copy while one exists; 401).
    TWDBBaseTable& GetTable();
    void SetTable(TWDBBaseTable& table);
    void SetTableIDOnce(int32_t id);
    TWDBConstraint& GetConstraint();
    void SetConstraint(TWDBConstraint& constraint);

    int32_t TableID() const noexcept { return FTableID; }
    int32_t ConstraintID() const noexcept { return FConstraintID; }

private:
    TWDBBaseTable* FTable = nullptr;
    int32_t FTableID = 0;
    TWDBConstraint* FConstraint = nullptr;
    int32_t FConstraintID = 0;
};

class TWDBConstraintColumns : public TWDBCatalogObjects {
public:
    explicit TWDBConstraintColumns(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"constraint column"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    bool IsDuplicate(const TWDBConfigObject&, const TWDBConfigObject&) const override {
        return false;
    }
    std::u16string GetSQLSeparator() const override { return u", "; }
    std::u16string GetSystemTableName() const override { return u"ConstraintColumns"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    TWDBConstraintColumn& Items(int32_t position) const {
        return static_cast<TWDBConstraintColumn&>(GetItem(position));
    }
    // A new item on column, added (validated).
    TWDBConstraintColumn& AddColumn(TWDBColumn& column);
};

class TWDBTargetTableColumns : public TWDBConstraintColumns {
public:
    using TWDBConstraintColumns::TWDBConstraintColumns;
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::u16string GetSystemTableName() const override { return {}; }
    void DefineSystemTable(const TWDBConfigObject&, TWDBSystemTableDef&) const override {}
};

class TWDBSourceConstraints : public TWDBCatalogObjects {
public:
    explicit TWDBSourceConstraints(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"source constraint"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    bool IsDuplicate(const TWDBConfigObject&, const TWDBConfigObject&) const override {
        return false;
    }
    TWDBSourceConstraint& Items(int32_t position) const {
        return static_cast<TWDBSourceConstraint&>(GetItem(position));
    }
};

class TWDBConstraint : public TWDBCatalogObject {
public:
    explicit TWDBConstraint(TWDBCatalog* catalog);
    ~TWDBConstraint() override;

    void SetInternal(bool value) override;
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    std::u16string GetObjectType() const override { return u"constraint"; }
    void ClearDependencies() override;
    void BuildDependencies() override;
    TWDBConfigObject& GetReferencingObject() override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void ResetState() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    // Same type; two primary keys always; else names ignoring case.
    bool IsSameObject(const TWDBConfigObject& other) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    [[noreturn]] virtual void RaiseInvalidType() const;
    [[noreturn]] virtual void RaiseInvalidAction() const;
    [[noreturn]] void RaiseTemporaryMismatch() const;

    void SetConstraintType(int32_t type);
    TWDBIndex& GetEnforcingIndex();
    void SetEnforcingIndex(TWDBIndex& index);
    bool HasEnforcingIndex() const noexcept { return FEnforcingIndexID != 0; }
    TWDBBaseTable& GetTargetTable();
    // 100 for a link between a temporary and a non-temporary table (working copies excepted).
    void SetTargetTable(TWDBBaseTable& table);
    TWDBConstraint& GetTargetConstraint();
    void SetTargetConstraint(TWDBConstraint& constraint);
    void SetUpdateAction(int32_t action);
    void SetDeleteAction(int32_t action);
    void SetErrorCode(int32_t code);
    void SetErrorMessage(std::u16string_view text);
    void SetTargetTableIDOnce(int32_t id);
    // 401 of the source list when the foreign key is not listed.
    void RemoveSourceConstraint(TWDBConstraint& foreignKey);
    void CheckConstraintType(int32_t type) const;
    int32_t CompareForAlter(TWDBConstraint& newDefinition);
    std::u16string GetTypeName() const;
    std::u16string GetTypeCaption() const;
    static std::u16string GetActionName(int32_t action);
    std::u16string BuildDefinitionSQL(bool withDescription);
    TWDBSchema* GetSchema() const;
    // The base table owning the constraint's list (null when detached).
    TWDBBaseTable* Table() const;

    int32_t ConstraintType() const noexcept { return FConstraintType; }
    bool IsKey() const noexcept {
        return FConstraintType == kConstraintPrimaryKey || FConstraintType == kConstraintUnique;
    }
    TWDBConstraintColumns* Columns() const noexcept { return FColumns.get(); }
    int32_t EnforcingIndexID() const noexcept { return FEnforcingIndexID; }
    int32_t TargetTableID() const noexcept { return FTargetTableID; }
    TWDBTargetTableColumns* TargetColumns() const noexcept { return FTargetColumns.get(); }
    int32_t TargetConstraintID() const noexcept { return FTargetConstraintID; }
    TWDBSourceConstraints* SourceConstraints() const noexcept { return FSourceConstraints.get(); }
    int32_t UpdateAction() const noexcept { return FUpdateAction; }
    int32_t DeleteAction() const noexcept { return FDeleteAction; }
    TWDBCheckExpr* CheckExpr() const noexcept { return FCheckExpr.get(); }
    TWDBSelectedColumns* CheckColumns() const noexcept { return FCheckColumns.get(); }
    TWDBSelectedFunctions* CheckFunctions() const noexcept { return FCheckFunctions.get(); }
    int32_t ErrorCode() const noexcept { return FErrorCode; }
    const std::u16string& ErrorMessage() const noexcept { return FErrorMessage; }
    bool Altered() const noexcept { return FAltered; }
    void SetAltered(bool value) noexcept { FAltered = value; }

private:
    void CreateKeyParts();
    void CreateForeignKeyParts();
    void CreateCheckParts();
    void CreatePartsOf(int32_t type);
    // Frees the parts the type does not use.
    void FreePartsNotOf(int32_t type);
    template <typename T>
    std::unique_ptr<T> MakePart();

    int32_t FConstraintType = 0;
    std::unique_ptr<TWDBConstraintColumns> FColumns;
    TWDBIndex* FEnforcingIndex = nullptr;
    int32_t FEnforcingIndexID = 0;
    TWDBBaseTable* FTargetTable = nullptr;
    int32_t FTargetTableID = 0;
    std::unique_ptr<TWDBTargetTableColumns> FTargetColumns;
    TWDBConstraint* FTargetConstraint = nullptr;
    int32_t FTargetConstraintID = 0;
    std::unique_ptr<TWDBSourceConstraints> FSourceConstraints;
    int32_t FUpdateAction = kActionNoAction;
    int32_t FDeleteAction = kActionNoAction;
    std::unique_ptr<TWDBSelectedColumns> FCheckColumns;
    std::unique_ptr<TWDBSelectedFunctions> FCheckFunctions;
    std::unique_ptr<TWDBCheckExpr> FCheckExpr;
    int32_t FErrorCode = 0;
    std::u16string FErrorMessage;
    bool FAltered = false;
    std::u16string FAlterSQL;
};

class TWDBConstraints : public TWDBCatalogObjects {
public:
    explicit TWDBConstraints(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"constraint"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    // Names equal ignoring case, or both primary keys.
    bool IsDuplicate(const TWDBConfigObject& item, const TWDBConfigObject& other) const override;
    std::u16string GetSystemTableName() const override { return u"Constraints"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    TWDBConstraint& Items(int32_t position) const {
        return static_cast<TWDBConstraint&>(GetItem(position));
    }
};

}  // namespace wrendb
