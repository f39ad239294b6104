/*
 * Ties a compiled SQL expression to the catalog: it starts the parse, looks up the tables,
 * columns, collations and routines that nodes name, and turns the tree back into text. Parser,
 * validater and builder are borrowed from the configuration of the owning object and are pointed
 * at this expression, or set up anew, before use. Binding writes number, type, scale and collation
 * into the nodes, and wildcards are replaced by column nodes of the same form. A derived table may
 * hold something of the catalog after binding, so it has to be released again when validation
 * fails. The statement and routine classes reuse this flow and change the parser entry, the parse
 * options and the names used by default.
 */
#include "engines/wrendb/catalog/wdb_catalog_expr.h"

#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {

TWDBCatalogExpr::TWDBCatalogExpr(TWDBConfigObject* ownerObject) : FOwnerObject(ownerObject) {}

TWDBCatalogExpr::~TWDBCatalogExpr() {
    // While this is still a catalog expression: the tree gives back what it holds.
    Clear();
}

// Null for an expression without an owning object. The getters for parser, validater and builder
// pass that null on, and their callers then stop without an error.
TWDBConfig* TWDBCatalogExpr::Config() const {
    return FOwnerObject != nullptr ? FOwnerObject->GetConfig() : nullptr;
}

TWDBExprParser* TWDBCatalogExpr::GetParser() const {
    TWDBConfig* config = Config();
    return config != nullptr ? &config->Parser() : nullptr;
}

TWDBExprBuilder* TWDBCatalogExpr::GetBuilder() const {
    TWDBConfig* config = Config();
    return config != nullptr ? &config->Builder() : nullptr;
}

// The step of Parse that subclasses replace: a statement or a routine body starts at another rule
// of the grammar, while the preparation in Parse stays the same.
TWDBExprTokenPtr TWDBCatalogExpr::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseExpression(ParseOptions());
}

// Returns the new tree to the caller and does not store it here. Null means that there was no
// parser to ask, not that the text was wrong.
TWDBExprTokenPtr TWDBCatalogExpr::Parse() {
    ResetCatalog();
    TWDBExprParser* parser = GetParser();
    if (parser == nullptr) {
        return nullptr;
    }
    // The parser belongs to the configuration and serves other expressions too, so it has to be
    // told whose text it reads before the entry rule runs.
    parser->BeginParse(this);
    return ParseEntry(*parser);
}

TWDBExprValidater* TWDBCatalogExpr::GetValidater() const {
    TWDBConfig* config = Config();
    return config != nullptr ? &config->Validater() : nullptr;
}

// The validater is shared, so an expected type or qualifier set for one expression could carry
// over to the next. Zero is set for both here, between SetExpr and the validation itself.
void TWDBCatalogExpr::PrepareValidater(TWDBExprValidater& validater) {
    validater.SetExpectedType(0);
    validater.SetExpectedQualifier(0);
}

// Binds and checks the tree in place. Without a configuration or a tree it returns quietly, so a
// normal return alone does not prove that anything was validated.
void TWDBCatalogExpr::Validate() {
    ResetCatalog();
    TWDBExprValidater* validater = GetValidater();
    if (validater == nullptr || Token() == nullptr) {
        return;
    }
    validater->SetExpr(this);
    PrepareValidater(*validater);
    try {
        validater->Validate();
    } catch (...) {
        // Nodes handled before the failure may already hold derived tables of the catalog. They
        // are given back first, and the bare throw then passes the original exception on with its
        // own type.
        ReleaseReferences();
        AfterUncompile();
        throw;
    }
}

// Also called from the error path of Validate, so it must cope with a tree that is only partly
// bound. The shared validater is pointed at this expression again before it releases anything.
void TWDBCatalogExpr::ReleaseReferences() {
    ResetCatalog();
    if (TWDBExprValidater* validater = GetValidater(); validater != nullptr && Token() != nullptr) {
        validater->SetExpr(this);
        validater->ReleaseReferences();
    }
}

std::u16string TWDBCatalogExpr::GetQuerySchemaName(const TWDBExprToken* token) const {
    std::u16string name = TWDBCompiledExpr::GetQuerySchemaName(token);
    // The schema of the default table fits only when the query names no table itself: for a query
    // on T without a schema, the result stays empty. The base class is asked explicitly, because
    // the override below fills in the default table's name and would make this test fail whenever
    // there is one.
    if (name.empty() && TWDBCompiledExpr::GetQueryTableName(token).empty()) {
        if (TWDBBaseTable* table = GetDefaultTable()) {
            if (TWDBSchema* schema = table->GetSchema()) {
                name = schema->GetName();
            }
        }
    }
    return name;
}

std::u16string TWDBCatalogExpr::GetQueryTableName(const TWDBExprToken* token) const {
    std::u16string name = TWDBCompiledExpr::GetQueryTableName(token);
    if (name.empty()) {
        if (TWDBBaseTable* table = GetDefaultTable()) {
            name = table->GetName();
        }
    }
    return name;
}

namespace {

// These two names stand for the rows of a trigger. ResolveColumnTable uses the test so that a
// qualifier such as OldRow is not looked up as a table.
bool IsRowName(std::u16string_view name) {
    return EqualTextNoCase(name, u"OldRow") || EqualTextNoCase(name, u"NewRow");
}

// What a column node needs of the column it is bound to.
struct TBoundColumn {
    std::u16string Name;
    // The position the column has in its table, or its place among the visible columns of a
    // derived table.
    int32_t Number = 0;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
};

// The base position is preferred as the number, and zero counts as not set: base position 5 with
// index 2 gives 5, base position 0 with index 2 gives 2.
TBoundColumn BoundColumn(const TWDBColumn& column) {
    return {column.GetName(),  column.BasePosition() != 0 ? column.BasePosition() : column.Index(),
            column.DataType(), column.TypeQualifier(),
            column.Length(),   column.Scale(),
            column.Collation()};
}

// The name is not copied: a node being bound keeps the spelling of its text, and the expansion
// methods set the name themselves.
void GiveColumn(TWDBExprToken& node, const TBoundColumn& column) {
    node.SetNumber(column.Number);
    node.SetLiteralType(column.DataType, column.SubType, column.Length);
    node.SetScale(column.Scale);
    node.SetCollation(column.Collation);
}

// The visible select columns of a derived table (a query in FROM given a name).
std::vector<TBoundColumn> DerivedColumns(const TWDBExprToken& tableReference) {
    std::vector<TBoundColumn> columns;
    const TWDBExprToken* query = tableReference.ItemCount() > 0 ? tableReference.Item(0) : nullptr;
    // Item 2 of a query is its select list, the same slot ExpandAllColumns edits. A missing or
    // shorter query leaves the result empty instead of raising.
    const TWDBExprToken* list =
        query != nullptr && query->ItemCount() > 2 ? query->Item(2) : nullptr;
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        const TWDBExprToken* item = list->Item(i);
        if (item != nullptr && !item->Hidden()) {
            // The number is the count of columns taken so far, so hidden items leave no gap: for
            // a, hidden b, c the result is a with 0 and c with 1. An item without an alias goes by
            // its text.
            columns.push_back({item->Alias().empty() ? item->Text() : item->Alias(),
                               static_cast<int32_t>(columns.size()), item->DataType(),
                               item->SubType(), item->Length(), item->Scale(), item->Collation()});
        }
    }
    return columns;
}

}  // namespace

namespace {

// The column of that name (401 when missing); for an updatable view the base column it
// shows, after the view's query has been compiled.
TWDBColumn& ColumnOf(TWDBVirtualTable& table, std::u16string_view name) {
    auto* view = dynamic_cast<TWDBView*>(&table);
    if (view != nullptr) {
        view->Prepare();
    }
    // The result is dereferenced at once, which relies on the second argument: it makes a missing
    // name raise instead of returning null.
    auto& column = static_cast<TWDBColumn&>(*table.Columns().FindByName(name, true));
    // A view that cannot be updated, or a view column with no origin, has no base column to go to,
    // so the view's own column is returned.
    if (view != nullptr && view->Updateable() && !column.Origin().empty()) {
        return column.ResolveOriginColumn();
    }
    return column;
}

}  // namespace

// Finds the catalog object behind a call node without raising: anything that is not a call of a
// user function or a procedure, and any missing catalog, schema or routine, gives null. No user is
// taken into account here, unlike in BindName.
TWDBConfigObject* TWDBCatalogExpr::CalledRoutine(const TWDBExprToken* token) const {
    TWDBCatalog* catalog = Catalog();
    if (token == nullptr || catalog == nullptr) {
        return nullptr;
    }
    const bool function = token->Kind() == tk::FunctionCall && token->SubKind() == fn::UserFunction;
    if (!function && token->Kind() != tk::ProcedureCall) {
        return nullptr;
    }
    TWDBSchema* schema = catalog->GetSchema(token->QualifierName(), false);
    if (schema == nullptr) {
        return nullptr;
    }
    return function ? schema->Functions().FindByName(token->Name(), false)
                    : schema->Procedures().FindByName(token->Name(), false);
}

// The user for whom names are looked up, or null when no user name is set. An expression with an
// owner uses the raising lookup in its own configuration and returns administrators too; only the
// path without an owner turns an administrator into null.
TWDBUser* TWDBCatalogExpr::LookupUser() const {
    if (FUser.empty()) {
        return nullptr;
    }
    if (TWDBConfig* config = Config()) {
        return static_cast<TWDBUser*>(config->Users().FindByName(FUser, true));
    }
    // A statement of a database has no owning object: its user is one of the configuration
    // of the catalog it is compiled against, and objects it may not use stay hidden from it.
    // Administrators see every object.
    TWDBConfig* config = Catalog() != nullptr ? Catalog()->GetConfig() : nullptr;
    auto* user =
        config != nullptr ? static_cast<TWDBUser*>(config->Users().FindByName(FUser, false)) : nullptr;
    return user != nullptr && !config->IsAdministrator(*user) ? user : nullptr;
}

// Finds the table of a column in a fixed order: the table node it refers to, then its qualifier,
// then the default table, then the table of the query. The result is a reference, so the lookups
// by name at the end are the raising ones.
TWDBVirtualTable& TWDBCatalogExpr::ResolveColumnTable(const TWDBExprToken& node) const {
    TWDBCatalog* catalog = Catalog();
    if (catalog == nullptr) {
        throw EWDBException(kErrorObjectNotFound, u"The expression belongs to no catalog");
    }
    std::u16string schemaName;
    std::u16string tableName;
    // A row column is left out because its reference points at a row node of the trigger, as
    // ResolveRowAlias sets it, and not at a table node whose name could be looked up.
    if (const TWDBExprToken* table = node.Reference();
        table != nullptr && node.Kind() != tk::RowColumnReference) {
        schemaName = table->QualifierName();
        tableName = table->Name();
    } else if (!node.QualifierName().empty() && !IsRowName(node.QualifierName())) {
        // Without a table node the qualifier itself is taken as the table name, so T.A is looked
        // for in T. OldRow.A falls through to the default table or, in a trigger statement, to the
        // trigger's table.
        tableName = node.QualifierName();
    } else if (TWDBBaseTable* table = GetDefaultTable()) {
        return *table;
    } else {
        schemaName = GetQuerySchemaName(&node);
        tableName = GetQueryTableName(&node);
    }
    TWDBSchema* schema = catalog->GetSchema(schemaName, true);
    return *catalog->FindTableOrView(*schema, tableName, true, true, LookupUser());
}

// The kind expected by the caller selects the lookup, not the kind of the node; a kind without a
// case leaves the node as it is. Catalog errors know nothing of the text, so they are caught here
// and passed to RaiseError with the line and column of the node.
void TWDBCatalogExpr::BindName(TWDBExprToken* node, uint8_t expectedKind) {
    if (node == nullptr) {
        return;
    }
    try {
        switch (expectedKind) {
            case tk::TableReference: {
                TWDBCatalog* catalog = Catalog();
                if (node->SubKind() == lt::DerivedTable) {
                    // A derived table without a catalog is left unbound and raises nothing, while
                    // a named table in the same situation is an error.
                    if (catalog != nullptr) {
                        catalog->BindDerivedTable(*node, LookupUser());
                    }
                    return;
                }
                if (catalog == nullptr) {
                    throw EWDBException(kErrorObjectNotFound,
                                        u"The expression belongs to no catalog");
                }
                TWDBSchema* schema = catalog->GetSchema(node->QualifierName(), true);
                // The result is dropped on purpose: the call is made for its error when the table
                // is missing for this user. The node itself gets nothing, and ResolveColumnTable
                // looks the table up again by name.
                catalog->FindTableOrView(*schema, node->Name(), true, true, LookupUser());
                return;
            }
            case tk::ColumnReference:
            case tk::RowColumnReference: {
                // A derived table is no object of the catalog, so its columns are matched against
                // its select list. If two visible columns share a name, the first one is taken.
                if (const TWDBExprToken* derived = node->Reference();
                    derived != nullptr && node->Kind() == tk::ColumnReference &&
                    derived->SubKind() == lt::DerivedTable) {
                    for (const TBoundColumn& column : DerivedColumns(*derived)) {
                        if (EqualTextNoCase(column.Name, node->Name())) {
                            GiveColumn(*node, column);
                            return;
                        }
                    }
                    throw EWDBException(
                        kErrorObjectNotFound,
                        FormatText(texts::kObjectNotFound, {u"column", node->Name()}));
                }
                TWDBVirtualTable& table = ResolveColumnTable(*node);
                // For a column of an updatable view this writes the number and type of the base
                // column, since ColumnOf follows the origin.
                GiveColumn(*node, BoundColumn(ColumnOf(table, node->Name())));
                return;
            }
            case tk::CollationName: {
                // A text no catalog object owns (a statement, a script) finds the collation in
                // the configuration of the catalog it is compiled against.
                TWDBConfig* config = Config();
                if (config == nullptr && Catalog() != nullptr) {
                    config = Catalog()->GetConfig();
                }
                std::u16string base;
                bool ci = false, ai = false, ki = false, wi = false;
                // Only the base name is looked up in the configuration. The four flags read from
                // the full name are kept on the node beside the collation's ID.
                ParseCollationName(node->Name(), base, ci, ai, ki, wi);
                if (config == nullptr) {
                    throw EWDBException(kErrorObjectNotFound,
                                        u"The expression belongs to no configuration");
                }
                const TWDBConfigObject* collation = config->Collations().FindByName(base, true);
                node->SetCollation(collation->ID());
                node->SetCaseInsensitive(ci);
                node->SetAccentInsensitive(ai);
                node->SetKanaInsensitive(ki);
                node->SetWidthInsensitive(wi);
                return;
            }
            case tk::FunctionCall:
            case tk::ProcedureCall: {
                TWDBCatalog* catalog = Catalog();
                if (catalog == nullptr) {
                    throw EWDBException(kErrorObjectNotFound,
                                        u"The expression belongs to no catalog");
                }
                TWDBSchema* schema = catalog->GetSchema(node->QualifierName(), true);
                TWDBUser* user = LookupUser();
                if (expectedKind == tk::ProcedureCall) {
                    // As with a table, only the error matters: a procedure has no result type to
                    // give to the node.
                    schema->Procedures().FindByNameForUser(node->Name(), user, true);
                    return;
                }
                // The call node takes over the type of the function's result parameter, so that
                // the surrounding expression can treat it like any typed value. Its number is the
                // index of the function.
                auto& function = static_cast<TWDBFunction&>(
                    *schema->Functions().FindByNameForUser(node->Name(), user, true));
                const TWDBRoutineParam& result = function.ResultParam();
                node->SetLiteralType(result.DataType(), result.TypeQualifier(), result.Length());
                node->SetScale(result.Scale());
                node->SetCollation(result.Collation());
                node->SetNumber(function.Index());
                return;
            }
            default:
                return;
        }
    } catch (const EWDBException& e) {
        RaiseError(e.ErrorText(), node->Line(), node->Column());
    }
}

// A question, not a binding: a null argument or a missing catalog, schema, table or column gives
// false, and the nodes are left unchanged.
bool TWDBCatalogExpr::ColumnExists(TWDBExprToken* tableReference, TWDBExprToken* column) {
    TWDBCatalog* catalog = Catalog();
    if (catalog == nullptr || tableReference == nullptr || column == nullptr) {
        return false;
    }
    if (tableReference->SubKind() == lt::DerivedTable) {
        for (const TBoundColumn& bound : DerivedColumns(*tableReference)) {
            if (EqualTextNoCase(bound.Name, column->Name())) {
                return true;
            }
        }
        return false;
    }
    TWDBSchema* schema = catalog->GetSchema(tableReference->QualifierName(), false);
    TWDBVirtualTable* table =
        schema != nullptr ? catalog->FindTableOrView(*schema, tableReference->Name(), true, false)
                          : nullptr;
    return table != nullptr && table->Columns().FindByName(column->Name(), false) != nullptr;
}

namespace {

// The columns a SELECT * or an INSERT without column list expands to.
std::vector<TBoundColumn> ExpansionOf(const TWDBCatalogExpr& expr, TWDBExprToken& table) {
    std::vector<TBoundColumn> columns;
    if (table.SubKind() == lt::DerivedTable) {
        return DerivedColumns(table);
    }
    TWDBCatalog* catalog = expr.Catalog();
    TWDBSchema* schema =
        catalog != nullptr ? catalog->GetSchema(table.QualifierName(), true) : nullptr;
    TWDBVirtualTable* found =
        schema != nullptr
            ? catalog->FindTableOrView(*schema, table.Name(), true, true, expr.LookupUser())
            : nullptr;
    for (int32_t i = 0; found != nullptr && i < found->Columns().Count(); ++i) {
        const TWDBColumn& column = found->Columns().Items(i);
        // Internal columns are skipped, but the others keep their own numbers, because BoundColumn
        // takes them from the column and not from the place in this list.
        if (!column.Internal()) {
            columns.push_back(BoundColumn(column));
        }
    }
    return columns;
}

}  // namespace

// Replaces the wildcard at position by one select column for each column found, either of the
// given table or, when that is null, of all tables in FROM in their order. On return position is
// the index after the last new column: a wildcard at 1 over tables with 2 and 3 columns fills 1 to
// 5 and leaves 6. The wildcard node is freed, so the caller must not use it afterwards.
void TWDBCatalogExpr::ExpandAllColumns(TWDBExprToken* query, TWDBExprToken* tableReference,
                                       int32_t& position, TWDBExprToken* column) {
    TWDBExprToken* list = query->Item(2);
    TWDBExprToken* from = query->Item(6);
    std::vector<TWDBExprToken*> tables;
    if (tableReference != nullptr) {
        tables.push_back(tableReference);
    } else {
        for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
            tables.push_back(from->Item(i));
        }
    }
    // The expansion is gathered first: a missing table raises before the list is touched.
    std::vector<std::pair<TWDBExprToken*, std::vector<TBoundColumn>>> expansion;
    try {
        for (TWDBExprToken* table : tables) {
            expansion.emplace_back(table, ExpansionOf(*this, *table));
        }
    } catch (const EWDBException& e) {
        RaiseError(e.ErrorText(), column->Line(), column->Column());
    }
    // The new nodes take their text position from the wildcard, so later errors point at it. It
    // can be a child of the column node, which is why that node is freed only after the loops.
    const TWDBExprToken* wildcard =
        column->ItemCount() > 0 && column->Item(0) != nullptr ? column->Item(0) : column;
    list->DeleteItem(position);
    int32_t at = position;
    for (const auto& [table, columns] : expansion) {
        for (const TBoundColumn& bound : columns) {
            TWDBExprTokenPtr reference(new TWDBExprToken(tk::ColumnReference, 0));
            reference->SetName(bound.Name);
            // A table with an alias is addressed by the alias, so the qualifier follows the same
            // rule.
            reference->SetQualifierName(table->Alias().empty() ? table->Name() : table->Alias());
            reference->SetReference(table);
            reference->AssignPosition(*wildcard);
            reference->AddItem(nullptr);
            reference->AddItem(nullptr);
            GiveColumn(*reference, bound);
            TWDBExprTokenPtr selectColumn(new TWDBExprToken(tk::SelectColumn, 0));
            selectColumn->SetText(bound.Name);
            selectColumn->AssignPosition(*wildcard);
            // The unique pointer gives up the node here because the parent owns its children from
            // now on. The same holds for the insertion into the list below.
            selectColumn->AddItem(reference.release());
            list->InsertItem(at++, selectColumn.release());
        }
    }
    FreeTree(column);
    position = at;
}

// Fills the column list of an INSERT that has none. The references go in directly, without a
// select column around them and without a qualifier. The columns are collected before the first
// one is added, so an error leaves the list as it was.
void TWDBCatalogExpr::ExpandTableColumns(TWDBExprToken* table, TWDBExprToken* columnList) {
    std::vector<TBoundColumn> columns;
    try {
        columns = ExpansionOf(*this, *table);
    } catch (const EWDBException& e) {
        RaiseError(e.ErrorText(), table->Line(), table->Column());
    }
    for (const TBoundColumn& bound : columns) {
        TWDBExprTokenPtr reference(new TWDBExprToken(tk::ColumnReference, 0));
        reference->SetName(bound.Name);
        reference->SetReference(table);
        reference->AssignPosition(*table);
        reference->AddItem(nullptr);
        reference->AddItem(nullptr);
        GiveColumn(*reference, bound);
        columnList->AddItem(reference.release());
    }
}

namespace {

// A new node with the type of parameter index of the routine of that name in the default
// schema; null when either is missing.
TWDBExprTokenPtr RoutineParamToken(TWDBCatalog* catalog, bool function, const std::u16string& name,
                                   int32_t index) {
    if (catalog == nullptr) {
        return nullptr;
    }
    // Only the default schema is searched, since the callers pass a bare name without a qualifier.
    TWDBSchema& schema = catalog->DefaultSchema();
    TWDBConfigObjects& list = function ? static_cast<TWDBConfigObjects&>(schema.Functions())
                                       : static_cast<TWDBConfigObjects&>(schema.Procedures());
    auto* routine = static_cast<TWDBRoutine*>(list.FindByName(name, false));
    // The index counts from zero: with 3 parameters, 0 to 2 are valid, and -1 or 3 gives null.
    if (routine == nullptr || index < 0 || index >= routine->Params().Count()) {
        return nullptr;
    }
    const TWDBRoutineParam& param = routine->Params().Items(index);
    TWDBExprTokenPtr token(new TWDBExprToken(tk::RoutineParameter, 0));
    token->SetName(param.GetName());
    token->SetNumber(index);
    token->SetLiteralType(param.DataType(), param.TypeQualifier(), param.Length());
    token->SetScale(param.Scale());
    token->SetCollation(param.Collation());
    return token;
}

}  // namespace

TWDBExprTokenPtr TWDBCatalogExpr::GetFunctionParam(const std::u16string& routineName,
                                                   int32_t index) {
    return RoutineParamToken(Catalog(), true, routineName, index);
}

TWDBExprTokenPtr TWDBCatalogExpr::GetProcedureParam(const std::u16string& routineName,
                                                    int32_t index) {
    return RoutineParamToken(Catalog(), false, routineName, index);
}

void TWDBCatalogExpr::EndDatabaseReference(TWDBExprToken* token) {
    // Only a bound derived table holds something of the catalog.
    if (token != nullptr && token->Kind() == tk::TableReference &&
        token->SubKind() == lt::DerivedTable && token->Options() != 0 && Catalog() != nullptr) {
        Catalog()->ReleaseDerivedTable(*token);
    }
}

void TWDBCatalogExpr::ReleaseToken(TWDBExprToken* token) {
    EndDatabaseReference(token);
}

bool TWDBCatalogExpr::HasTextIndex(TWDBExprToken* column) {
    if (column == nullptr) {
        return false;
    }
    try {
        TWDBVirtualTable& table = ResolveColumnTable(*column);
        // The column found may belong to another table than the one named: for an updatable view
        // it is the base column. The indexes are therefore searched in the table that owns the
        // column's list, not in the view.
        TWDBColumns* owner = ColumnOf(table, column->Name()).Columns();
        auto* source = owner != nullptr ? dynamic_cast<TWDBVirtualTable*>(owner->Owner()) : nullptr;
        return source != nullptr && source->Indexes().FindTextIndex(*column) >= 0;
    } catch (const EWDBException& e) {
        RaiseError(e.ErrorText(), column->Line(), column->Column());
    }
    return false;
}

// A changed expression also changes the object that owns it, so the owner is marked as modified.
void TWDBCatalogExpr::Invalidate() {
    TWDBCompiledExpr::Invalidate();
    if (FOwnerObject != nullptr) {
        FOwnerObject->SetModified(true);
    }
}

std::u16string TWDBCatalogExpr::BuildText(const TWDBExprToken* token, bool planMode,
                                          bool showParamValues, bool withStatistics) const {
    return BuildWith(token, planMode, showParamValues, withStatistics, false);
}

// Shared by both BuildText methods, which differ only in the last argument. A null token means the
// whole tree, and without a builder the text is empty.
std::u16string TWDBCatalogExpr::BuildWith(const TWDBExprToken* token, bool planMode,
                                          bool showParamValues, bool withStatistics,
                                          bool statement) const {
    TWDBExprBuilder* builder = GetBuilder();
    if (builder == nullptr) {
        return {};
    }
    // The builder is shared as well, so earlier output is dropped and every option used here is
    // set again rather than assumed.
    builder->Clear();
    builder->SetIndentLevel(-1);
    builder->SetFormatted(false);
    builder->SetPlanMode(planMode);
    builder->SetShowParamValues(showParamValues);
    builder->SetWithStatistics(withStatistics);
    const TWDBExprToken* root = token != nullptr ? token : Token();
    if (statement) {
        builder->BuildStatement(root);
    } else {
        builder->BuildToken(root);
    }
    // The text has to be taken out before the builder is cleared for its next user.
    std::u16string text = builder->GetText();
    builder->Clear();
    return text;
}

// ---- Statements and routines -----------------------------------------------------------------

TWDBExprTokenPtr TWDBCatalogStatement::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseStatement(ParseOptions());
}

std::u16string TWDBCatalogStatement::BuildText(const TWDBExprToken* token, bool planMode,
                                               bool showParamValues, bool withStatistics) const {
    return BuildWith(token, planMode, showParamValues, withStatistics, true);
}

// The table node of a CREATE or ALTER TRIGGER statement, and null for anything else or while there
// is no tree. Item 2 holds the table, hence the test for at least three items. The trigger
// handling below depends on this answer.
const TWDBExprToken* TWDBCatalogStatement::TriggerTable() const {
    const TWDBExprToken* root = Token();
    if (root == nullptr || root->Kind() != tk::Statement ||
        (root->SubKind() != st::Create && root->SubKind() != st::Alter) ||
        root->Options() != ok::Trigger || root->ItemCount() < 3) {
        return nullptr;
    }
    return root->Item(2);
}

std::u16string TWDBCatalogStatement::GetQuerySchemaName(const TWDBExprToken* token) const {
    std::u16string name = TWDBCatalogExpr::GetQuerySchemaName(token);
    // The base class is asked for the table name because the override in this class would return
    // the trigger's table, and the test could then never succeed in a trigger.
    if (name.empty() && TWDBCompiledExpr::GetQueryTableName(token).empty()) {
        if (const TWDBExprToken* table = TriggerTable()) {
            name = table->QualifierName();
        }
    }
    return name;
}

// In a trigger statement the trigger's table comes before anything else. This is how a column of
// OldRow or NewRow reaches its table in ResolveColumnTable.
std::u16string TWDBCatalogStatement::GetQueryTableName(const TWDBExprToken* token) const {
    if (const TWDBExprToken* table = TriggerTable()) {
        return table->Name();
    }
    return TWDBCatalogExpr::GetQueryTableName(token);
}

void TWDBCatalogStatement::ResolveRowAlias(TWDBExprToken* token) {
    TWDBCatalogExpr::ResolveRowAlias(token);
    // The base class runs first and may have changed the kind already; such a node is no longer a
    // plain column reference and is left alone here.
    if (token == nullptr || token->Kind() != tk::ColumnReference ||
        token->QualifierName().empty() || TriggerTable() == nullptr) {
        return;
    }
    // Item 0 of the statement is the trigger, and its item 1 holds the rows, with the old row at 0
    // and the new row at 1.
    TWDBExprToken* trigger = Token()->Item(0);
    TWDBExprToken* rows = trigger != nullptr && trigger->ItemCount() > 1 ? trigger->Item(1)
                                                                         : nullptr;
    if (rows == nullptr || rows->ItemCount() < 2) {
        return;
    }
    // The INSERT and DELETE codes of BEFORE, AFTER and ERROR triggers.
    const uint16_t code = trigger->SubKind();
    // An insert has no old row and a delete has no new one. With code 150, NewRow.A becomes a row
    // column while OldRow.A stays a plain column reference; with 149 it is the other way round.
    // Any other code accepts both names.
    const bool insert = code == 150 || code == 145 || code == 161;
    const bool remove = code == 149 || code == 144 || code == 160;
    if (!insert && EqualTextNoCase(token->QualifierName(), u"OldRow")) {
        token->SetKind(tk::RowColumnReference);
        token->SetReference(rows->Item(0));
    } else if (!remove && EqualTextNoCase(token->QualifierName(), u"NewRow")) {
        token->SetKind(tk::RowColumnReference);
        token->SetReference(rows->Item(1));
    }
}

TWDBExprTokenPtr TWDBCatalogRoutine::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseProcedureRoutine(ParseOptions());
}

TWDBExprTokenPtr TWDBFunctionRoutine::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseFunctionRoutine(ParseOptions());
}

TWDBExprTokenPtr TWDBJobRoutine::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseJobRoutine(ParseOptions());
}

TWDBExprTokenPtr TWDBScriptRoutine::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseScriptRoutine(ParseOptions());
}

// Without an owner the highest version is assumed, so the text is read by the current rules and
// not as an old body.
int64_t TWDBCatalogRoutine::StoredVersion() const {
    return OwnerObject() != nullptr ? OwnerObject()->GetVersion() : kMaxConfigVersion;
}

// The old body option is added strictly below the named version; a catalog of exactly that version
// is parsed without it.
uint32_t TWDBCatalogRoutine::ParseOptions() const {
    return kProcedureBodyOptions | (StoredVersion() < kCatalogVersion204 ? kOldBodyOption : 0);
}

namespace {

std::u16string OwnerNamed(const TWDBConfigObject* owner, std::u16string_view kind) {
    // An owner called Calc gives "Calc procedure". Without an owner the name part is empty.
    return (owner != nullptr ? owner->GetName() : std::u16string()) + u" " + std::u16string(kind);
}

}  // namespace

std::u16string TWDBProcedureRoutine::GetExprType() const {
    return OwnerNamed(OwnerObject(), u"procedure");
}

std::u16string TWDBFunctionRoutine::GetExprType() const {
    return OwnerNamed(OwnerObject(), u"function");
}

uint32_t TWDBFunctionRoutine::ParseOptions() const {
    // The subtraction removes one flag, which works only while the inherited options contain it:
    // 0x3001 becomes 0x2001, but 0x2001 would turn into 0x1001 and change other bits. Keep this in
    // mind when changing the base options.
    return TWDBUserRoutine::ParseOptions() - 0x1000;
}

uint32_t TWDBConfigRoutine::ParseOptions() const {
    return kJobBodyOptions | (StoredVersion() < kCatalogVersion204 ? kOldBodyOption : 0);
}

std::u16string TWDBJobRoutine::GetExprType() const {
    return OwnerNamed(OwnerObject(), u"job");
}

// Replaces the second token of the text, taken to be the name, and keeps the first token and
// everything after the name. The old name is not compared with anything. The new one is quoted
// exactly when the old one was, so PROCEDURE "Old" turns into PROCEDURE "New".
void TWDBCatalogRoutine::RenameRoutine(const std::u16string& newName) {
    const std::u16string& text = Text();
    size_t position = 1;
    std::u16string first;
    std::u16string second;
    // Tokens rather than words: a quoted name is one token.
    GetNextSQLToken(text, position, first);
    GetNextSQLToken(text, position, second);
    const bool quoted = second.size() >= 2 && second.front() == u'"' && second.back() == u'"';
    // The token position counts from one, hence the minus one. The test covers a text that ends
    // with the name, where nothing is left to copy.
    const std::u16string rest =
        position - 1 < text.size() ? text.substr(position - 1) : std::u16string();
    std::u16string renamed = first + u" ";
    renamed += quoted ? u"\"" + newName + u"\"" : newName;
    renamed += u" " + rest;
    SetText(renamed);
}

}  // namespace wrendb
