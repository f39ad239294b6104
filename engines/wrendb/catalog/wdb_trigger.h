#pragma once
// `TWDBTrigger` and `TWDBTriggers`: the triggers of a table or view: when one fires (BEFORE,
// AFTER, ERROR), for which operation (INSERT, UPDATE, DELETE, all, or LOAD of published
// updates), the columns an UPDATE must touch (`TWDBTriggerColumn`), the WHEN condition
// (`TWDBTriggerExpr`) and the SQL/PSM body (`TWDBTriggerRoutine`). The list keeps the twelve
// firing lists the executing side walks, rebuilt after every change of the list.
//
// Stored records, after the base record:
//   TWDBTriggerColumn  ColumnID int32
//   TWDBTrigger        ActionTime int32; ActionType int32; ActionType 2 only: Columns (list
//                      record); Condition text; Body text; VersionStamp (8-byte decimal, read
//                      from catalog version 2.04 on; older records keep the catalog's version)
// Enabled is never stored.
//
// The body's text begins with the header line TRIGGER "name" CR LF that the parser writes in
// front of the body proper; the definition text leaves that line out. The body's parse entry
// is not in the parser yet (see wdb_catalog_expr.h): bodies are stored, compared and written.
//
// One session at a time; the lists do not own the triggers they name.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBColumn;
class TWDBTrigger;
class TWDBVirtualTable;

// Action times and types (stored).
constexpr int32_t kTriggerBefore = 1;
constexpr int32_t kTriggerAfter = 2;
constexpr int32_t kTriggerError = 3;
constexpr int32_t kTriggerInsert = 1;
constexpr int32_t kTriggerUpdate = 2;
constexpr int32_t kTriggerDelete = 3;
constexpr int32_t kTriggerAll = 4;
constexpr int32_t kTriggerLoad = 5;
// Parse options of a trigger body: bits 4, 10, 11 and 24; ERROR triggers add bits 8 and 25.
constexpr uint32_t kTriggerBodyOptions = 0x01000C10;
constexpr uint32_t kErrorTriggerBodyOptions = 0x02000100;

class TWDBTriggerExpr : public TWDBCatalogExpr {
public:
    explicit TWDBTriggerExpr(TWDBTrigger& trigger);
    // "<trigger> trigger".
    std::u16string GetExprType() const override;
    TWDBBaseTable* GetDefaultTable() const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    // Conditions are Boolean.
    void PrepareValidater(TWDBExprValidater& validater) override;
    void ResolveRowAlias(TWDBExprToken* token) override;
    void ColumnReferenced(TWDBExprToken* token) override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void ObjectReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;

protected:
    TWDBTrigger& FTrigger;
};

class TWDBTriggerRoutine : public TWDBCatalogRoutine {
public:
    explicit TWDBTriggerRoutine(TWDBTrigger& trigger);
    std::u16string GetExprType() const override;
    TWDBBaseTable* GetDefaultTable() const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    // From ActionTime and VersionStamp (header comment of the options).
    uint32_t ParseOptions() const override;
    // The trigger grammar.
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
    void ResolveRowAlias(TWDBExprToken* token) override;
    void ColumnReferenced(TWDBExprToken* token) override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void ObjectReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;

private:
    TWDBTrigger& FTrigger;
};

class TWDBTriggerColumn : public TWDBCatalogObject {
public:
    explicit TWDBTriggerColumn(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

    bool HasName() const override { return false; }
    std::u16string GetName() const override;
    std::u16string GetObjectType() const override { return u"trigger column"; }
    void ClearDependencies() override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override {}
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // ColumnID in the owning table's columns (401 when missing).
    TWDBColumn& GetColumn();
    void SetColumn(TWDBColumn& column);
    int32_t ColumnID() const noexcept { return FColumnID; }

private:
    TWDBVirtualTable* Table() const;

    TWDBColumn* FColumn = nullptr;
    int32_t FColumnID = 0;
};

class TWDBTriggerColumns : public TWDBCatalogObjects {
public:
    explicit TWDBTriggerColumns(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"trigger column"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    bool IsDuplicate(const TWDBConfigObject&, const TWDBConfigObject&) const override {
        return false;
    }
    std::u16string GetSQLSeparator() const override { return u", "; }
    std::u16string GetSystemTableName() const override { return u"TriggerColumns"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    TWDBTriggerColumn& Items(int32_t position) const {
        return static_cast<TWDBTriggerColumn&>(GetItem(position));
    }
    TWDBTriggerColumn& AddColumn(TWDBColumn& column);
};

class TWDBTrigger : public TWDBCatalogObject {
public:
    explicit TWDBTrigger(TWDBCatalog* catalog);
    ~TWDBTrigger() override;

    // Also restamps VersionStamp with the catalog's version.
    void SetModified(bool value) override;
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    std::u16string GetObjectType() const override { return u"trigger"; }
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
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    [[noreturn]] virtual void RaiseInvalidActionTime() const;
    [[noreturn]] virtual void RaiseInvalidActionType() const;

    void SetActionTime(int32_t value);
    void SetActionType(int32_t value);
    void SetEnabled(bool value) noexcept { FEnabled = value; }
    void SetVersionStamp(int64_t stamp) noexcept {
        if (FVersionStamp != stamp) {
            FVersionStamp = stamp;
            NoteChange();
        }
    }
    // "Before", "After", "Error".
    std::u16string GetActionTimeName() const;
    // "Insert", "Update", "Delete", "All", "Load Update".
    std::u16string GetActionTypeName() const;
    std::u16string GetDefinitionSQL(bool withDescription);
    // The table or view owning the trigger's list.
    TWDBVirtualTable* Table() const;
    // A column node qualified with a row name the action type allows ("NewRow" for INSERT,
    // "OldRow" for DELETE, both otherwise; any case) becomes a row column reference to that
    // row; other names stay unbound.
    void ResolveRowReference(TWDBExprToken& node) const;
    // A bound row column reference adds its column to OldRowColumns or NewRowColumns.
    void RowColumnReferenced(const TWDBExprToken& node);
    // A stored function or procedure that the condition or the body calls.
    void RoutineReferenced(TWDBConfigObject* routine);
    void SortReferences();
    void ClearReferences();

    bool Enabled() const noexcept { return FEnabled; }
    int32_t ActionTime() const noexcept { return FActionTime; }
    int32_t ActionType() const noexcept { return FActionType; }
    TWDBTriggerColumns& Columns() const noexcept { return *FColumns; }
    TWDBTriggerExpr& Condition() const noexcept { return *FCondition; }
    TWDBTriggerRoutine& Body() const noexcept { return *FBody; }
    TWDBSelectedColumns& OldRowColumns() const noexcept { return *FOldRowColumns; }
    TWDBSelectedColumns& NewRowColumns() const noexcept { return *FNewRowColumns; }
    TWDBSelectedFunctions& Functions() const noexcept { return *FFunctions; }
    TWDBSelectedProcedures& Procedures() const noexcept { return *FProcedures; }
    // Fixed point, 4 decimals (2.04 = 20400).
    int64_t VersionStamp() const noexcept { return FVersionStamp; }

private:
    bool FEnabled = true;
    int32_t FActionTime = 0;
    int32_t FActionType = 0;
    std::unique_ptr<TWDBTriggerColumns> FColumns;
    std::unique_ptr<TWDBSelectedColumns> FOldRowColumns;
    std::unique_ptr<TWDBSelectedColumns> FNewRowColumns;
    std::unique_ptr<TWDBSelectedFunctions> FFunctions;
    std::unique_ptr<TWDBSelectedProcedures> FProcedures;
    // The row pair that row column references point at (owned; no tree holds them).
    std::unique_ptr<TWDBExprToken> FOldRow;
    std::unique_ptr<TWDBExprToken> FNewRow;
    std::unique_ptr<TWDBTriggerExpr> FCondition;
    std::unique_ptr<TWDBTriggerRoutine> FBody;
    int64_t FVersionStamp = 0;
    std::u16string FAlterSQL;
};

// A non-owning list of triggers (marks nothing modified, stores nothing).
class TWDBReferencedTriggers : public TWDBCatalogObjects {
public:
    explicit TWDBReferencedTriggers(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {
        InitOwnsObjects(false);
    }
    bool OwnsObjects() const override { return false; }
    void SetModified(bool) override {}
    std::u16string GetObjectType() const override { return u"trigger"; }
    TWDBTrigger& Items(int32_t position) const {
        return static_cast<TWDBTrigger&>(GetItem(position));
    }
};

class TWDBTriggers : public TWDBCatalogObjects {
public:
    // Firing lists: time (1 Before, 2 After, 3 Error) x operation (Insert, Update, Delete, Load).
    enum TList : int32_t {
        BeforeInsert,
        AfterInsert,
        ErrorInsert,
        BeforeUpdate,
        AfterUpdate,
        ErrorUpdate,
        BeforeDelete,
        AfterDelete,
        ErrorDelete,
        BeforeLoad,
        AfterLoad,
        ErrorLoad,
        ListCount
    };

    explicit TWDBTriggers(TWDBCatalog* catalog);
    ~TWDBTriggers() override;

    std::u16string GetObjectType() const override { return u"trigger"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::u16string GetSystemTableName() const override { return u"Triggers"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    int64_t GetMemorySize() const override;
    void ItemsChanged() override { BuildTriggerLists(); }

    TWDBTrigger& Items(int32_t position) const {
        return static_cast<TWDBTrigger&>(GetItem(position));
    }
    // The list, created empty on first use.
    TWDBReferencedTriggers& GetList(TList list);
    TWDBReferencedTriggers& GetBeforeInsertTriggers() { return GetList(BeforeInsert); }
    TWDBReferencedTriggers& GetAfterInsertTriggers() { return GetList(AfterInsert); }
    TWDBReferencedTriggers& GetErrorInsertTriggers() { return GetList(ErrorInsert); }
    TWDBReferencedTriggers& GetBeforeUpdateTriggers() { return GetList(BeforeUpdate); }
    TWDBReferencedTriggers& GetAfterUpdateTriggers() { return GetList(AfterUpdate); }
    TWDBReferencedTriggers& GetErrorUpdateTriggers() { return GetList(ErrorUpdate); }
    TWDBReferencedTriggers& GetBeforeDeleteTriggers() { return GetList(BeforeDelete); }
    TWDBReferencedTriggers& GetAfterDeleteTriggers() { return GetList(AfterDelete); }
    TWDBReferencedTriggers& GetErrorDeleteTriggers() { return GetList(ErrorDelete); }
    TWDBReferencedTriggers& GetBeforeLoadTriggers() { return GetList(BeforeLoad); }
    TWDBReferencedTriggers& GetAfterLoadTriggers() { return GetList(AfterLoad); }
    TWDBReferencedTriggers& GetErrorLoadTriggers() { return GetList(ErrorLoad); }
    void BuildTriggerLists();

private:
    std::array<std::unique_ptr<TWDBReferencedTriggers>, ListCount> FLists;
};

}  // namespace wrendb
