/*
 * Keeps views, and the derived tables of statements, which are views with the transient flag set.
 * A view's query is compiled into a token tree; while that runs, the definition reports the tables
 * and functions it meets, and the view gathers them in two reference lists. After compiling, the
 * lists are tidied and the columns are rebuilt if they no longer fit the query. Dependency and
 * rename calls therefore prepare the view first, as the lists are empty until then. A transient
 * view borrows its tree from the statement, records no references and must not free the tree.
 */
#include "engines/wrendb/catalog/wdb_view.h"

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Counted from 0, so a query token needs at least three items before ColumnsMatch reads this one.
constexpr int32_t kSelectListSlot = 2;

}  // namespace

// ---- TWDBCatalogQuery, TWDBViewDefinition -------------------------------------------------------

TWDBExprTokenPtr TWDBCatalogQuery::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseQueryExpression(ParseOptions());
}

TWDBViewDefinition::TWDBViewDefinition(TWDBView& view) : TWDBCatalogQuery(&view), FView(view) {
    // Runs from TWDBView::Init before the reference lists exist, so nothing may be compiled yet;
    // TableReferenced later needs this catalog for its lookups.
    SetCatalog(view.Catalog());
}

TWDBViewDefinition::~TWDBViewDefinition() {
    // Done here because the base destructor no longer reaches this class's OwnsToken and could not
    // tell a borrowed tree from an owned one.
    ForgetTree();
}

std::u16string TWDBViewDefinition::GetExprType() const {
    return FView.GetName() + u" view";
}

bool TWDBViewDefinition::OwnsToken() const {
    // The tree of a derived table is part of its statement's tree; freeing it here as well would
    // free it twice.
    return !FView.Transient();
}

void TWDBViewDefinition::TableReferenced(TWDBExprToken* token) {
    TWDBCatalog* catalog = Catalog();
    // A derived table has no catalog entry to refer to, and a table qualified with a database name
    // is not looked up in this catalog.
    if (FView.Transient() || token == nullptr || catalog == nullptr ||
        token->SubKind() == lt::DerivedTable || !token->DatabaseName().empty()) {
        return;
    }
    TWDBSchema* schema = catalog->GetSchema(token->QualifierName(), false);
    TWDBVirtualTable* table =
        schema != nullptr ? catalog->FindTableOrView(*schema, token->Name(), true, false) : nullptr;
    // A table that was not found is passed over without an error here. Temporary and transient
    // tables are not recorded, so they do not count as dependencies of the view.
    if (table != nullptr && !table->Transient() && !table->Temporary()) {
        // Repeated references are not filtered here; AfterDefinitionCompiled removes them.
        FView.ReferencedTables().AddReference(*table);
    }
}

void TWDBViewDefinition::FunctionReferenced(TWDBExprToken* token) {
    if (FView.Transient()) {
        return;
    }
    if (TWDBConfigObject* function = CalledRoutine(token)) {
        FView.Functions().AddReference(*function);
    }
}

void TWDBViewDefinition::AfterCompile() {
    FView.AfterDefinitionCompiled();
}

void TWDBViewDefinition::AfterUncompile() {
    // The references came from the tree just dropped. The next compile gathers them afresh, and
    // old entries would otherwise linger for tables the query no longer names.
    FView.ClearReferences();
}

void TWDBViewDefinition::ForgetTree() {
    // An owned tree is left alone. For a transient view this runs twice on destruction, from
    // ~TWDBView and from the definition's own destructor, so a second call must find nothing left
    // to do.
    if (!OwnsToken()) {
        TWDBExpr::Clear();
    }
}

// ---- TWDBView ----------------------------------------------------------------------------------

TWDBView::TWDBView(TWDBCatalog* catalog) : TWDBVirtualTable(catalog) {
    Init();
}

TWDBView::TWDBView(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBVirtualTable(catalog, ownerUser) {
    Init();
}

void TWDBView::Init() {
    // The definition keeps a reference to this view, so it must not outlive it; the view owns it
    // and both lists.
    FDefinition = std::make_unique<TWDBViewDefinition>(*this);
    FReferencedTables = std::make_unique<TWDBReferencedVirtualTables>(Root());
    FFunctions = std::make_unique<TWDBSelectedFunctions>(Root());
    FReferencedTables->SetOwner(this);
    FFunctions->SetOwner(this);
}

TWDBView::~TWDBView() {
    // A tree that belongs to a statement is only forgotten.
    FDefinition->ForgetTree();
    // The definition goes before the lists: its AfterUncompile leads to ClearReferences, which
    // uses both of them.
    FDefinition.reset();
    FFunctions.reset();
    FReferencedTables.reset();
}

std::u16string TWDBView::GetObjectType() const {
    return Transient() ? u"derived table" : u"view";
}

std::u16string TWDBView::GetNameAsOwner() const {
    return Transient() && !OriginalName().empty() ? OriginalName() : GetName();
}

void TWDBView::ClearReferences() {
    FReferencedTables->Clear();
    FFunctions->Clear();
}

void TWDBView::AddDependentsTo(TWDBConfigObject& obj) {
    TWDBVirtualTable::AddDependentsTo(obj);
    // The lists are filled by compiling, so a view that was not yet compiled would wrongly report
    // no dependency on obj.
    Prepare();
    if (dynamic_cast<TWDBVirtualTable*>(&obj) != nullptr) {
        FReferencedTables->AddDependentsTo(obj);
    } else if (dynamic_cast<TWDBFunction*>(&obj) != nullptr) {
        FFunctions->AddDependentsTo(obj);
    }
}

void TWDBView::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    TWDBVirtualTable::ChangeReferenceID(obj, newID);
    Prepare();
    FReferencedTables->ChangeReferenceID(obj, newID);
    FFunctions->ChangeReferenceID(obj, newID);
}

void TWDBView::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    TWDBVirtualTable::RenameReference(obj, newName);
    // Compiled before the rename takes effect, while the old name in the definition text still
    // finds obj.
    Prepare();
    uint8_t kind = 0;
    // The ID decides whether the view uses obj; the name alone could belong to an object in
    // another schema. The kind then keeps a table's rename away from a function of the same name.
    if (dynamic_cast<TWDBVirtualTable*>(&obj) != nullptr &&
        FReferencedTables->ContainsID(obj.ID())) {
        kind = tk::TableReference;
    } else if (dynamic_cast<TWDBFunction*>(&obj) != nullptr && FFunctions->ContainsID(obj.ID())) {
        kind = tk::FunctionCall;
    }
    if (kind != 0) {
        // The tree keeps its references (by ID): the renamed object still has its old name.
        FDefinition->RenameIdentifier(kind, obj.GetName(), std::u16string(newName));
        SetModified(true);
    }
}

int64_t TWDBView::GetMemorySize() const {
    return TWDBVirtualTable::GetMemorySize() + FDefinition->GetMemorySize() +
           FReferencedTables->GetMemorySize() + FFunctions->GetMemorySize() +
           2 * static_cast<int64_t>(FAlterSQL.size());
}

void TWDBView::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBVirtualTable::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBView*>(&source)) {
        // The reference lists are not copied, as they are filled when this view's own definition
        // compiles.
        FDefinition->Assign(*other->FDefinition, false);
        FWithCheck = other->FWithCheck;
        FUpdateable = other->FUpdateable;
    }
}

bool TWDBView::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* view = dynamic_cast<const TWDBView*>(&other);
    // The reference lists take no part, since they follow from the definition; the two flags are
    // compared before the costlier definition.
    return view != nullptr && TWDBVirtualTable::IsEqual(other, compareIDs) &&
           FWithCheck == view->FWithCheck && FUpdateable == view->FUpdateable &&
           FDefinition->IsEqual(*view->FDefinition);
}

void TWDBView::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    // Bypasses TWDBVirtualTable and writes the table parts here, in the order LoadFromStream reads
    // them. A change to one method needs the same change in the other.
    TWDBPrivilegedSchemaObject::SaveToStream(stream, shortForm);
    Columns().SaveToStream(stream, shortForm);
    Indexes().SaveToStream(stream, shortForm);
    // Catalogs up to this version hold no triggers for a view. LoadFromStream makes the same test,
    // or it would take the table number for trigger data.
    if (GetVersion() > kCatalogVersion102) {
        Triggers().SaveToStream(stream, shortForm);
    }
    stream.WriteInteger(TableNumber());
    FDefinition->SaveToStream(stream);
    stream.WriteBoolean(FWithCheck);
    stream.WriteBoolean(FUpdateable);
}

void TWDBView::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedSchemaObject::LoadFromStream(stream);
    Columns().LoadFromStream(stream);
    Indexes().LoadFromStream(stream);
    if (GetVersion() > kCatalogVersion102) {
        Triggers().LoadFromStream(stream);
    }
    SetTableNumberRaw(stream.ReadInteger());
    FDefinition->LoadFromStream(stream);
    FWithCheck = stream.ReadBoolean();
    FUpdateable = stream.ReadBoolean();
}

void TWDBView::Prepare() {
    TWDBVirtualTable::Prepare();
    if (Transient()) {
        // The statement has already built the tree of a derived table, so there is nothing to
        // compile and only the columns are brought up to date.
        if (FDefinition->Token() != nullptr) {
            AfterDefinitionCompiled();
        }
        return;
    }
    // Repeated calls are cheap: once compiled, the definition is left alone until Unprepare.
    if (!FDefinition->Compiled()) {
        FDefinition->Compile();
        FDefinition->ReleaseReferences();
    }
}

void TWDBView::Unprepare() {
    TWDBVirtualTable::Unprepare();
    // A borrowed tree stays, as the view could not compile it again. For other views this also
    // empties the reference lists, through AfterUncompile.
    if (!Transient()) {
        FDefinition->Uncompile();
    }
}

void TWDBView::SetUpdateable(bool value) {
    if (value != FUpdateable) {
        FUpdateable = value;
        SetModified(true);
    }
}

void TWDBView::SetWithCheck(bool value) {
    if (value != FWithCheck) {
        FWithCheck = value;
        SetModified(true);
    }
}

std::u16string TWDBView::GetDefinitionSQL(bool withOptions) {
    // Begins with VIEW so that the callers can put CREATE or ALTER in front. ALTER asks for no
    // options because it writes only those that changed.
    std::u16string sql =
        u"VIEW " + QuotedName(GetName()) + u" AS\r\n" + TrimSQLText(FDefinition->Text());
    if (withOptions) {
        if (FWithCheck) {
            sql += u"\r\nWITH CHECK OPTION";
        }
        sql += OptionClausesSQL();
    }
    return sql;
}

std::u16string TWDBView::GetCreateSQL(bool, bool) {
    return u"CREATE " + GetDefinitionSQL(true);
}

std::u16string TWDBView::GetDropSQL(bool, bool) {
    return u"DROP VIEW " + QuotedName(GetName());
}

void TWDBView::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) {
    switch (kind) {
        case kDifferenceCreated:
            // Here the text describes this view; in the altered case it is built from the other
            // one.
            FAlterSQL = GetCreateSQL();
            break;
        case kDifferenceAltered: {
            auto* view = dynamic_cast<TWDBView*>(other);
            // Compared without IDs, so two views differing only in their numbers need no statement
            // and the text is emptied.
            if (view == nullptr || IsEqual(*view, false)) {
                FAlterSQL.clear();
                break;
            }
            // This view is the present state and the other the wanted one. If only the other has
            // the check option, the statement gets WITH CHECK OPTION; if only this one has it,
            // WITHOUT CHECK OPTION; if both agree, neither.
            FAlterSQL = u"ALTER " + view->GetDefinitionSQL(false);
            if (view->WithCheck() != FWithCheck) {
                FAlterSQL +=
                    view->WithCheck() ? u"\r\nWITH CHECK OPTION" : u"\r\nWITHOUT CHECK OPTION";
            }
            FAlterSQL += ChangedOptionClausesSQL(*view);
            break;
        }
        case kDifferenceDropped:
            FAlterSQL = GetDropSQL();
            break;
        default:
            break;
    }
}

void TWDBView::GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // Sets every bit from 0 up to kPrivilegeDelete. Were that constant 3, the mask would be (1 <<
    // 4) - 1 = 15, bits 0 to 3.
    GrantPrivileges(grantor, grantee, (TWDBPrivilegeSet{1} << (kPrivilegeDelete + 1)) - 1);
}

void TWDBView::GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    GrantAllPrivileges(grantor, grantee);
}

bool TWDBView::ColumnsMatch(const TWDBExprToken& query, bool updatable) const {
    // A change in updatability alone forces a rebuild, because the two cases build their columns
    // in different ways.
    if (updatable != FUpdateable) {
        return false;
    }
    const TWDBExprToken* list =
        query.ItemCount() > kSelectListSlot ? query.Item(kSelectListSlot) : nullptr;
    int32_t visible = 0;
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        if (list->Item(i) != nullptr && !list->Item(i)->Hidden()) {
            ++visible;
        }
    }
    int32_t columns = 0;
    for (int32_t i = 0; i < Columns().Count(); ++i) {
        if (!Columns().Items(i).Internal()) {
            ++columns;
        }
    }
    // Hidden select items and internal columns are left out on both sides, so the counts compare
    // what a user of the view sees.
    if (visible != columns) {
        return false;
    }
    int32_t k = 0;
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        const TWDBExprToken* item = list->Item(i);
        if (item == nullptr || item->Hidden()) {
            continue;
        }
        // Raised before use, so the first visible item meets column 1 and position 0 is passed
        // over. With one internal column followed by A and B, two items are compared with
        // positions 1 and 2 of 3.
        ++k;
        // Equal counts do not guarantee an internal column in front. Without one, the last item
        // would run past the end, and the view is rebuilt instead.
        if (k >= Columns().Count()) {
            return false;
        }
        const TWDBColumn& column = Columns().Items(k);
        // Names may differ in case, but any difference in type, length, scale or collation makes
        // the columns outdated.
        if (!EqualTextNoCase(column.GetName(), item->Alias()) ||
            column.DataType() != item->DataType() || column.TypeQualifier() != item->SubType() ||
            column.Length() != item->Length() || column.Scale() != item->Scale() ||
            column.Collation() != item->Collation()) {
            return false;
        }
    }
    return true;
}

void TWDBView::RebuildColumns(TWDBExprToken& query, bool updatable) {
    TWDBCatalog* catalog = Catalog();
    // The columns follow from the definition, so rebuilding them is no change to the catalog. The
    // flag is put back on success and on failure, which also undoes what SetUpdateable may mark.
    // The caller must have a catalog.
    const bool modified = catalog->IsModified();
    try {
        Indexes().Clear();
        Columns().Clear();
        if (updatable) {
            catalog->BuildUpdatableResultTable(query, *this);
        } else {
            catalog->BuildQueryResultTable(query, *this, true, false);
        }
        SetUpdateable(updatable);
    } catch (...) {
        catalog->SetModified(modified);
        throw;
    }
    catalog->SetModified(modified);
}

void TWDBView::AfterDefinitionCompiled() {
    // All references are in by now, so a table used twice in the query ends up listed once.
    FReferencedTables->SortAndRemoveDuplicates();
    FFunctions->SortAndRemoveDuplicates();
    TWDBCatalog* catalog = Catalog();
    TWDBExprToken* query = FDefinition->Token();
    if (catalog == nullptr || query == nullptr) {
        return;
    }
    int32_t indexPosition = -1;
    const bool updatable = catalog->CheckUpdatableQuery(*query, indexPosition);
    // Columns that still fit, such as those loaded from the stream, are kept as they are.
    if (!ColumnsMatch(*query, updatable)) {
        RebuildColumns(*query, updatable);
    }
    int32_t counter = 0;
    // Needed whether or not the columns were rebuilt, so it stands outside the test.
    catalog->AssignViewBasePositions(*this, counter);
}

// ---- Lists -------------------------------------------------------------------------------------

namespace {

TWDBSchema* SchemaOf(const TWDBConfigObject& list) {
    // Null for a list without an owner or owned by something other than a schema; the callers then
    // skip their checks across the schema.
    return list.Owner() != nullptr ? dynamic_cast<TWDBSchema*>(list.Owner()) : nullptr;
}

}  // namespace

std::unique_ptr<TWDBConfigObject> TWDBViews::CreateItem() {
    return std::make_unique<TWDBView>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBViews::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBView>(Catalog(), user);
}

void TWDBViews::CheckDuplicate(const TWDBConfigObject& item) const {
    TWDBConfigObjects::CheckDuplicate(item);
    // The identity test limits the wider check to the schema's own list of views; another list
    // with the same owner gets the plain check. Views and base tables share their names.
    if (TWDBSchema* schema = SchemaOf(*this); schema != nullptr && &schema->Views() == this) {
        schema->BaseTables().CheckDuplicate(item);
    }
}

TWDBConfigObject& TWDBViews::Add(std::unique_ptr<TWDBConfigObject> item) {
    TWDBSchema* schema = SchemaOf(*this);
    // The limit applies to the schema's tables and views together, so it is tested on that list,
    // before the item is handed over.
    if (schema != nullptr &&
        schema->VirtualTables().Count() + 1 >= schema->VirtualTables().GetMaxCount()) {
        schema->VirtualTables().RaiseMaximumReached();
    }
    return TWDBPrivilegedCatalogObjects::Add(std::move(item));
}

void TWDBViews::ItemsChanged() {
    if (TWDBSchema* schema = SchemaOf(*this); schema != nullptr && &schema->Views() == this) {
        // Keeps the joint list, which Add counts against its limit, in step with the views.
        schema->RebuildVirtualTables();
    }
}

void TWDBViews::DefineSystemTable(const TWDBConfigObject& source, TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddColumn(u"Version", TWDBDataType::Decimal);
    table.AddClob(u"Definition", false);
    table.AddColumn(u"Updateable", TWDBDataType::Boolean);
    table.AddColumn(u"WithCheck", TWDBDataType::Boolean);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

std::unique_ptr<TWDBConfigObject> TWDBTemporaryViews::CreateItem() {
    return std::make_unique<TWDBView>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBTemporaryViews::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBView>(Catalog(), user);
}

void TWDBTemporaryViews::CheckDuplicate(const TWDBConfigObject& item) const {
    TWDBConfigObjects::CheckDuplicate(item);
    TWDBSchema* schema = SchemaOf(*this);
    if (schema == nullptr || &schema->TemporaryViews() != this) {
        return;
    }
    // The other lists' items, reported in this list's short form.
    for (const TWDBConfigObjects* list :
         {static_cast<const TWDBConfigObjects*>(&schema->BaseTables()),
          static_cast<const TWDBConfigObjects*>(&schema->TemporaryTables()),
          static_cast<const TWDBConfigObjects*>(&schema->Views())}) {
        // The lists are walked here instead of calling their own CheckDuplicate, which would raise
        // the error in their form. Skipping &item keeps an object from clashing with itself.
        for (int32_t i = 0; i < list->Count(); ++i) {
            if (&list->GetItem(i) != &item && list->IsDuplicate(item, list->GetItem(i))) {
                RaiseAlreadyExists(item);
            }
        }
    }
}

void TWDBTemporaryViews::RaiseAlreadyExists(const TWDBConfigObject& item) const {
    const std::u16string type = item.GetObjectType();
    const std::u16string name = item.GetName();
    // Names just the type and the name, for example a view and its name, without saying which list
    // held the other object.
    throw EWDBException(kErrorObjectExists, FormatText(texts::kObjectExists, {type, name}));
}

void TWDBTemporaryViews::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Definition", false);
    table.AddColumn(u"Updateable", TWDBDataType::Boolean);
    table.AddKey(u"Name");
}

void TWDBViewColumns::DefineSystemTable(const TWDBConfigObject& source,
                                        TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"ViewName", 40, true);
    table.AddVarChar(u"Name", 40, true);
    table.AddVarChar(u"Origin", 120, true);
    table.AddVarChar(u"Type", 30, true);
    table.AddVarChar(u"Collation", 40, true);
    // The integer columns are created in the order of this list, so reordering it changes the
    // layout of the table.
    for (const char16_t* name : {u"Length", u"Precision", u"Scale", u"OrdinalPos"}) {
        table.AddColumn(name, TWDBDataType::Integer);
    }
    table.AddKey(u"ViewName");
    table.AddKey(u"Name");
}

}  // namespace wrendb
