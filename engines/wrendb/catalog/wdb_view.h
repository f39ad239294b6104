#pragma once
// Views: `TWDBCatalogQuery` (a stored query text), `TWDBViewDefinition` (the query of a view),
// `TWDBView` (a stored query that behaves as a table; the same class is the transient view a
// derived table of a statement becomes), and the lists `TWDBViews`, `TWDBTemporaryViews`,
// `TWDBReferencedVirtualTables`, with the system-table-only lists `TWDBViewColumns` and
// `TWDBViewPrivileges`.
//
// A view's Columns and Indexes are its result: after every compile of its definition they are
// compared with the select list and rebuilt only when they no longer match (name, type,
// qualifier, length, scale, collation, and whether the query is updatable). A rebuild leaves the
// catalog's modified flag as it was, so that compiling never marks a catalog modified.
//
// Stored record of a view, after the privileged schema-object record (V = catalog version):
//   Columns, Indexes        lists      always
//   Triggers                list       V > 10200
//   TableNumber             int32      always
//   Definition              string     the query text (4-byte count, then the characters)
//   WithCheck, Updateable   byte x 2   always
// The short form has the same items in short form.
//
// A transient view (derived table) never owns the parse tree of its query: the tree belongs to
// the statement that holds the derived table, and the view forgets it before it is released.
// One session at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_table.h"

namespace wrendb {

class TWDBView;

// Parse options of a stored query: bits 6, 10 and 11.
constexpr uint32_t kCatalogQueryOptions = 0x00000C40;

class TWDBCatalogQuery : public TWDBCatalogExpr {
public:
    using TWDBCatalogExpr::TWDBCatalogExpr;
    std::u16string GetExprType() const override { return u"query"; }
    uint32_t ParseOptions() const override { return kCatalogQueryOptions; }
    TWDBExprTokenPtr ParseEntry(TWDBExprParser& parser) override;
};

class TWDBViewDefinition : public TWDBCatalogQuery {
public:
    explicit TWDBViewDefinition(TWDBView& view);
    // A tree that is not owned is only forgotten.
    ~TWDBViewDefinition() override;
    // "<view> view".
    std::u16string GetExprType() const override;
    // A derived table's tree belongs to its statement.
    bool OwnsToken() const override;
    void TableReferenced(TWDBExprToken* token) override;
    void FunctionReferenced(TWDBExprToken* token) override;
    void AfterCompile() override;
    void AfterUncompile() override;
    // Forgets a tree that is not owned (before the statement frees it).
    void ForgetTree();

private:
    TWDBView& FView;
};

// Tables and views a view reads (not owning).
class TWDBReferencedVirtualTables : public TWDBSelectedCatalogObjects {
public:
    using TWDBSelectedCatalogObjects::TWDBSelectedCatalogObjects;
    std::u16string GetObjectType() const override { return u"table or view"; }
};

class TWDBView : public TWDBVirtualTable {
public:
    explicit TWDBView(TWDBCatalog* catalog);
    TWDBView(TWDBCatalog* catalog, TWDBUser* ownerUser);
    ~TWDBView() override;

    // "derived table" when Transient, else "view".
    std::u16string GetObjectType() const override;
    // A derived table shows the name its statement gave it.
    std::u16string GetNameAsOwner() const override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) override;
    int64_t GetMemorySize() const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // A stored view compiles its definition and gives back the references the validation
    // took; a derived table runs the after-compile step on the tree its statement compiled.
    void Prepare() override;
    void Unprepare() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    // Select, Insert, Update and Delete.
    void GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    void GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;

    void SetUpdateable(bool value);
    void SetWithCheck(bool value);
    // "VIEW "name" AS" CR LF query, with the options clauses when asked.
    std::u16string GetDefinitionSQL(bool withOptions);
    // The after-compile step: sort the selections, decide updatability, keep or rebuild the
    // columns, assign base positions.
    void AfterDefinitionCompiled();
    void ClearReferences();

    TWDBViewDefinition& Definition() const noexcept { return *FDefinition; }
    bool WithCheck() const noexcept { return FWithCheck; }
    bool Updateable() const noexcept { return FUpdateable; }
    TWDBReferencedVirtualTables& ReferencedTables() const noexcept { return *FReferencedTables; }
    TWDBSelectedFunctions& Functions() const noexcept { return *FFunctions; }

private:
    void Init();
    // True when the non-internal columns still match the visible select items.
    bool ColumnsMatch(const TWDBExprToken& query, bool updatable) const;
    void RebuildColumns(TWDBExprToken& query, bool updatable);

    std::unique_ptr<TWDBViewDefinition> FDefinition;
    bool FWithCheck = false;
    bool FUpdateable = false;
    std::unique_ptr<TWDBReferencedVirtualTables> FReferencedTables;
    std::unique_ptr<TWDBSelectedFunctions> FFunctions;
    std::u16string FAlterSQL;
};

class TWDBViews : public TWDBPrivilegedCatalogObjects {
public:
    explicit TWDBViews(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"view"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override;
    std::u16string GetSystemTableName() const override { return u"Views"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    // Also the base tables (which ask the temporary tables and temporary views).
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    bool IndexesNames() const override { return true; }
    // 405 of the schema's list of tables and views before the view is added.
    TWDBConfigObject& Add(std::unique_ptr<TWDBConfigObject> item) override;
    // The schema rebuilds its list of tables and views.
    void ItemsChanged() override;
    TWDBView& Items(int32_t position) const { return static_cast<TWDBView&>(GetItem(position)); }
};

class TWDBTemporaryViews : public TWDBPrivilegedCatalogObjects {
public:
    explicit TWDBTemporaryViews(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"derived table"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override;
    void SetModified(bool) override {}
    std::u16string GetSystemTableName() const override { return u"TemporaryViews"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    // Also the base tables, temporary tables and views.
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    bool IndexesNames() const override { return true; }
    // Always the message without owner: "The <type> <name> already exists".
    [[noreturn]] void RaiseAlreadyExists(const TWDBConfigObject& item) const override;
    TWDBView& Items(int32_t position) const { return static_cast<TWDBView&>(GetItem(position)); }
};

class TWDBViewColumns : public TWDBColumns {
public:
    using TWDBColumns::TWDBColumns;
    std::u16string GetSystemTableName() const override { return u"ViewColumns"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

class TWDBViewPrivileges : public TWDBPrivileges {
public:
    using TWDBPrivileges::TWDBPrivileges;
    std::u16string GetSystemTableName() const override { return u"ViewPrivileges"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override {
        DefinePrivilegeTable(GetSystemTableName(), source, table);
    }
};

}  // namespace wrendb
