/*
 * Implements the triggers of a table or view as catalog objects: which columns, functions and
 * procedures their SQL touches, how they are stored, and how they are written back as CREATE,
 * ALTER and DROP text. Compiling a condition or body calls hooks that forward each finding to the
 * owning trigger, whose four reference lists are shared by both texts. The dependency methods read
 * those lists, so they call Prepare first. The trigger collection sorts its items into firing
 * lists by time and operation and rebuilds these when its items change. A version stamp on each
 * trigger picks the parse options of its body.
 */
#include "engines/wrendb/catalog/wdb_trigger.h"

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {

namespace {

// An unattached trigger yields an empty name, so callers that build text need no null test of
// their own.
std::u16string TableName(const TWDBTrigger& trigger) {
    TWDBVirtualTable* table = trigger.Table();
    return table != nullptr ? table->GetName() : std::u16string();
}

}  // namespace

// ---- Expressions -------------------------------------------------------------------------------

TWDBTriggerExpr::TWDBTriggerExpr(TWDBTrigger& trigger)
    : TWDBCatalogExpr(&trigger), FTrigger(trigger) {
    SetCatalog(trigger.Catalog());
}

std::u16string TWDBTriggerExpr::GetExprType() const {
    return FTrigger.GetName() + u" trigger";
}

// Gives null when the owner is not a base table, as the cast fails then; GetQueryTableName still
// returns the owner's name in that case.
TWDBBaseTable* TWDBTriggerExpr::GetDefaultTable() const {
    return dynamic_cast<TWDBBaseTable*>(FTrigger.Table());
}

std::u16string TWDBTriggerExpr::GetQueryTableName(const TWDBExprToken*) const {
    return TableName(FTrigger);
}

void TWDBTriggerExpr::PrepareValidater(TWDBExprValidater& validater) {
    validater.SetExpectedType(static_cast<int32_t>(TWDBDataType::Boolean));
    validater.SetExpectedQualifier(0);
}

// The base class goes first. ResolveRowReference acts on nodes that are still plain column
// references, so whatever the base has already turned into another kind is left alone.
void TWDBTriggerExpr::ResolveRowAlias(TWDBExprToken* token) {
    TWDBCatalogExpr::ResolveRowAlias(token);
    if (token != nullptr) {
        FTrigger.ResolveRowReference(*token);
    }
}

void TWDBTriggerExpr::ColumnReferenced(TWDBExprToken* token) {
    if (token != nullptr) {
        FTrigger.RowColumnReferenced(*token);
    }
}

// CalledRoutine's result is passed on unchecked because RoutineReferenced ignores null and objects
// that are neither function nor procedure.
void TWDBTriggerExpr::FunctionReferenced(TWDBExprToken* token) {
    FTrigger.RoutineReferenced(CalledRoutine(token));
}

void TWDBTriggerExpr::ObjectReferenced(TWDBExprToken* token) {
    FTrigger.RoutineReferenced(CalledRoutine(token));
}

// Runs once the text is compiled, when the hooks above may have added the same column or routine
// several times.
void TWDBTriggerExpr::AfterCompile() {
    FTrigger.SortReferences();
}

void TWDBTriggerExpr::AfterUncompile() {
    FTrigger.ClearReferences();
}

// These hooks repeat those of TWDBTriggerExpr on purpose of the same rule: the body and the
// condition feed one set of lists on the trigger, so a change to how one reports references has to
// be made in the other too.
void TWDBTriggerRoutine::ResolveRowAlias(TWDBExprToken* token) {
    TWDBCatalogRoutine::ResolveRowAlias(token);
    if (token != nullptr) {
        FTrigger.ResolveRowReference(*token);
    }
}

void TWDBTriggerRoutine::ColumnReferenced(TWDBExprToken* token) {
    if (token != nullptr) {
        FTrigger.RowColumnReferenced(*token);
    }
}

void TWDBTriggerRoutine::FunctionReferenced(TWDBExprToken* token) {
    FTrigger.RoutineReferenced(CalledRoutine(token));
}

void TWDBTriggerRoutine::ObjectReferenced(TWDBExprToken* token) {
    FTrigger.RoutineReferenced(CalledRoutine(token));
}

void TWDBTriggerRoutine::AfterCompile() {
    FTrigger.SortReferences();
}

void TWDBTriggerRoutine::AfterUncompile() {
    FTrigger.ClearReferences();
}

TWDBTriggerRoutine::TWDBTriggerRoutine(TWDBTrigger& trigger)
    : TWDBCatalogRoutine(&trigger), FTrigger(trigger) {
    SetCatalog(trigger.Catalog());
}

TWDBExprTokenPtr TWDBTriggerRoutine::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseTriggerRoutine(ParseOptions());
}

std::u16string TWDBTriggerRoutine::GetExprType() const {
    return FTrigger.GetName() + u" trigger";
}

TWDBBaseTable* TWDBTriggerRoutine::GetDefaultTable() const {
    return dynamic_cast<TWDBBaseTable*>(FTrigger.Table());
}

std::u16string TWDBTriggerRoutine::GetQueryTableName(const TWDBExprToken*) const {
    return TableName(FTrigger);
}

// Combines the options from the trigger's present state, so a later change of ActionTime or
// VersionStamp alters the result. For an ERROR trigger with a current stamp, 0x01000C10 |
// 0x02000100 gives 0x03000D10.
uint32_t TWDBTriggerRoutine::ParseOptions() const {
    uint32_t options = kTriggerBodyOptions;
    if (FTrigger.ActionTime() == kTriggerError) {
        options |= kErrorTriggerBodyOptions;
    }
    // The trigger's own stamp decides, not the catalog's version: a body last changed before 2.04
    // keeps being parsed with the old option even in a newer catalog, until SetModified restamps
    // it.
    if (FTrigger.VersionStamp() < kCatalogVersion204) {
        options |= kOldBodyOption;
    }
    return options;
}

// ---- TWDBTriggerColumn -------------------------------------------------------------------------

TWDBVirtualTable* TWDBTriggerColumn::Table() const {
    // Climbs two levels: the owner of this entry is the trigger's column list, and the owner of
    // that list is the trigger. A break anywhere in the chain gives null.
    auto* trigger = Owner() != nullptr ? dynamic_cast<TWDBTrigger*>(Owner()->Owner()) : nullptr;
    return trigger != nullptr ? trigger->Table() : nullptr;
}

// Looks the name up at each call instead of storing it, so a renamed column shows its new name. An
// ID that the table does not have gives an empty name, whereas GetColumn raises an error.
std::u16string TWDBTriggerColumn::GetName() const {
    if (FColumn != nullptr) {
        return FColumn->GetName();
    }
    TWDBVirtualTable* table = Table();
    TWDBConfigObject* column =
        table != nullptr ? table->Columns().FindByID(FColumnID, false) : nullptr;
    return column != nullptr ? column->GetName() : std::u16string();
}

// Drops the cached pointer but keeps FColumnID, from which GetColumn can find the column again.
void TWDBTriggerColumn::ClearDependencies() {
    TWDBCatalogObject::ClearDependencies();
    FColumn = nullptr;
}

// Resolves the ID on first use and caches the pointer. The cache is only as good as the table's
// column object, which is why ClearDependencies, Assign and LoadFromStream reset it.
TWDBColumn& TWDBTriggerColumn::GetColumn() {
    if (FColumn == nullptr) {
        TWDBVirtualTable* table = Table();
        if (table == nullptr) {
            RaiseMetadataError(u"The trigger column belongs to no table");
        }
        FColumn = static_cast<TWDBColumn*>(table->Columns().FindByID(FColumnID, true));
    }
    return *FColumn;
}

// The pointer is refreshed in every case, but the entry counts as modified just when the ID
// differs, so setting the same column again changes nothing that is stored.
void TWDBTriggerColumn::SetColumn(TWDBColumn& column) {
    FColumn = &column;
    if (column.ID() != FColumnID) {
        FColumnID = column.ID();
        SetModified(true);
    }
}

void TWDBTriggerColumn::AddDependentsTo(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr && obj.ID() == FColumnID) {
        // The dependent recorded is the trigger, two owners up, and not this entry. An entry that
        // is not yet in a trigger's list records nothing.
        if (Owner() != nullptr && Owner()->Owner() != nullptr) {
            obj.GetDependencies().AddReference(*Owner()->Owner());
        }
    }
}

// The cached pointer may stay, since it is the same column under a new ID.
void TWDBTriggerColumn::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr && obj.ID() == FColumnID) {
        FColumnID = newID;
        SetModified(true);
    }
}

void TWDBTriggerColumn::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBTriggerColumn*>(&source)) {
        FColumnID = other->FColumnID;
        // The source's pointer may belong to another table, so it is not copied; the next
        // GetColumn finds the column in this entry's own table.
        FColumn = nullptr;
    }
}

// Without IDs the names decide, ignoring case: "Price" with ID 3 equals "PRICE" with ID 7. With
// IDs the same pair differs.
bool TWDBTriggerColumn::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* column = dynamic_cast<const TWDBTriggerColumn*>(&other);
    return column != nullptr && (compareIDs ? FColumnID == column->FColumnID
                                            : EqualTextNoCase(GetName(), column->GetName()));
}

void TWDBTriggerColumn::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FColumnID);
}

void TWDBTriggerColumn::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FColumnID = stream.ReadInteger();
    FColumn = nullptr;
}

std::u16string TWDBTriggerColumn::GetCreateSQL(bool, bool) {
    return QuoteString(GetName(), u'"');
}

std::unique_ptr<TWDBConfigObject> TWDBTriggerColumns::CreateItem() {
    return std::make_unique<TWDBTriggerColumn>(Catalog());
}

// The column is set before the entry is added, so the list receives an entry that already has its
// ID.
TWDBTriggerColumn& TWDBTriggerColumns::AddColumn(TWDBColumn& column) {
    std::unique_ptr<TWDBConfigObject> item = NewItem();
    static_cast<TWDBTriggerColumn&>(*item).SetColumn(column);
    return static_cast<TWDBTriggerColumn&>(Add(std::move(item)));
}

void TWDBTriggerColumns::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"TriggerName", 40, true);
    table.AddVarChar(u"ColumnName", 40, true);
    table.AddColumn(u"OrdinalPos", TWDBDataType::Integer);
    table.AddKey(u"TableName");
    table.AddKey(u"TriggerName");
    table.AddKey(u"ColumnName");
}

// ---- TWDBTrigger -------------------------------------------------------------------------------

TWDBTrigger::TWDBTrigger(TWDBCatalog* catalog)
    : TWDBCatalogObject(catalog),
      FColumns(std::make_unique<TWDBTriggerColumns>(catalog)),
      FOldRowColumns(std::make_unique<TWDBSelectedColumns>(Root())),
      FNewRowColumns(std::make_unique<TWDBSelectedColumns>(Root())),
      FFunctions(std::make_unique<TWDBSelectedFunctions>(Root())),
      FProcedures(std::make_unique<TWDBSelectedProcedures>(Root())) {
    // The owner links must be in place before anything asks for a table: TWDBTriggerColumn::Table
    // climbs through them.
    FColumns->SetOwner(this);
    for (TWDBConfigObject* part : {static_cast<TWDBConfigObject*>(FOldRowColumns.get()),
                                   static_cast<TWDBConfigObject*>(FNewRowColumns.get()),
                                   static_cast<TWDBConfigObject*>(FFunctions.get()),
                                   static_cast<TWDBConfigObject*>(FProcedures.get())}) {
        part->SetOwner(this);
    }
    // The two row tokens serve as identities. ResolveRowReference points nodes at them and
    // RowColumnReferenced compares the addresses, so they must exist before the condition and the
    // body and must not be replaced while a compiled tree refers to them.
    FOldRow = std::make_unique<TWDBExprToken>(tk::RowIdentifier, 0);
    FOldRow->SetName(u"OldRow");
    FNewRow = std::make_unique<TWDBExprToken>(tk::RowIdentifier, 0);
    FNewRow->SetName(u"NewRow");
    FCondition = std::make_unique<TWDBTriggerExpr>(*this);
    FBody = std::make_unique<TWDBTriggerRoutine>(*this);
    // A new trigger takes the catalog's version, so its body is parsed with the old option just
    // when the catalog itself is older than 2.04.
    FVersionStamp = GetVersion();
}

// The condition and the body hold a reference to this trigger, and their hooks write to its lists.
// They are released first, while the lists and row tokens still exist.
TWDBTrigger::~TWDBTrigger() {
    FCondition.reset();
    FBody.reset();
}

TWDBVirtualTable* TWDBTrigger::Table() const {
    return Owner() != nullptr ? dynamic_cast<TWDBVirtualTable*>(Owner()->Owner()) : nullptr;
}

// Binds by changing the node in place. An INSERT has no old row and a DELETE no new one, so
// OldRow.Price in an INSERT trigger stays a plain column reference, while in an UPDATE trigger
// both names bind. Unqualified columns are left untouched.
void TWDBTrigger::ResolveRowReference(TWDBExprToken& node) const {
    if (node.Kind() != tk::ColumnReference || node.QualifierName().empty()) {
        return;
    }
    const bool oldAllowed = FActionType != kTriggerInsert;
    const bool newAllowed = FActionType != kTriggerDelete;
    if (oldAllowed && EqualTextNoCase(node.QualifierName(), u"OldRow")) {
        node.SetKind(tk::RowColumnReference);
        node.SetReference(FOldRow.get());
    } else if (newAllowed && EqualTextNoCase(node.QualifierName(), u"NewRow")) {
        node.SetKind(tk::RowColumnReference);
        node.SetReference(FNewRow.get());
    }
}

void TWDBTrigger::RowColumnReferenced(const TWDBExprToken& node) {
    TWDBVirtualTable* table = Table();
    if (table == nullptr || node.Kind() != tk::RowColumnReference) {
        return;
    }
    // The node carries the column's position in the table, not its ID. A position outside 0 to
    // Count() - 1 is ignored instead of being passed to Items.
    const int32_t position = node.Number();
    if (position < 0 || position >= table->Columns().Count()) {
        return;
    }
    TWDBColumn& column = table->Columns().Items(position);
    // The row is told by token address, so a node that points at neither of this trigger's rows
    // adds nothing.
    if (node.Reference() == FOldRow.get()) {
        FOldRowColumns->AddReference(column);
    } else if (node.Reference() == FNewRow.get()) {
        FNewRowColumns->AddReference(column);
    }
}

// The hooks add one entry per mention: a body that reads NewRow.Price three times leaves three
// entries, reduced here to one.
void TWDBTrigger::SortReferences() {
    FOldRowColumns->SortAndRemoveDuplicates();
    FNewRowColumns->SortAndRemoveDuplicates();
    FFunctions->SortAndRemoveDuplicates();
    FProcedures->SortAndRemoveDuplicates();
}

// A null routine fails both casts and is ignored, which lets the hooks pass on whatever
// CalledRoutine returns.
void TWDBTrigger::RoutineReferenced(TWDBConfigObject* routine) {
    if (dynamic_cast<TWDBFunction*>(routine) != nullptr) {
        FFunctions->AddReference(*routine);
    } else if (dynamic_cast<TWDBProcedure*>(routine) != nullptr) {
        FProcedures->AddReference(*routine);
    }
}

void TWDBTrigger::ClearReferences() {
    FOldRowColumns->Clear();
    FNewRowColumns->Clear();
    FFunctions->Clear();
    FProcedures->Clear();
}

// Clearing the flag leaves the stamp alone; setting it moves the stamp to the catalog's version. A
// trigger stamped 20300 and edited in a 2.04 catalog becomes 20400, and ParseOptions then stops
// adding the old body option.
void TWDBTrigger::SetModified(bool value) {
    TWDBCatalogObject::SetModified(value);
    if (value) {
        FVersionStamp = GetVersion();
    }
}

void TWDBTrigger::SetSystem(bool value) {
    TWDBCatalogObject::SetSystem(value);
    FColumns->SetSystem(value);
}

void TWDBTrigger::SetTransient(bool value) {
    TWDBCatalogObject::SetTransient(value);
    FColumns->SetTransient(value);
}

void TWDBTrigger::SetTemporary(bool value) {
    TWDBCatalogObject::SetTemporary(value);
    FColumns->SetTemporary(value);
}

// Names the table as the referencing object when there is one, and falls back to the trigger
// itself while it is unattached.
TWDBConfigObject& TWDBTrigger::GetReferencingObject() {
    if (TWDBVirtualTable* table = Table()) {
        return *table;
    }
    return *this;
}

void TWDBTrigger::AddDependentsTo(TWDBConfigObject& obj) {
    // Apart from Assign, the reference lists are filled by the compile hooks alone. Without this
    // call an uncompiled trigger would report no use of the object. The UPDATE OF columns are kept
    // separately and do not depend on it.
    Prepare();
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr) {
        FColumns->AddDependentsTo(obj);
        FOldRowColumns->AddDependentsTo(obj);
        FNewRowColumns->AddDependentsTo(obj);
    } else {
        FFunctions->AddDependentsTo(obj);
        FProcedures->AddDependentsTo(obj);
    }
}

void TWDBTrigger::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    // Compiled first for the same reason as in AddDependentsTo: the lists must know the object
    // before its ID can be replaced in them.
    Prepare();
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr) {
        FColumns->ChangeReferenceID(obj, newID);
        FOldRowColumns->ChangeReferenceID(obj, newID);
        FNewRowColumns->ChangeReferenceID(obj, newID);
    } else {
        FFunctions->ChangeReferenceID(obj, newID);
        FProcedures->ChangeReferenceID(obj, newID);
    }
}

// Rewrites the identifier in the source texts. It must be called while the object still has its
// old name, because that name is read from the object and is what the texts are searched for.
// UPDATE OF columns need no work here, as their names are looked up by ID. A trigger that does not
// refer to the object stays unmodified.
void TWDBTrigger::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    Prepare();
    const std::u16string oldName = obj.GetName();
    const std::u16string renamed(newName);
    auto rename = [&](uint8_t kind) {
        if (!FCondition->Text().empty()) {
            FCondition->RenameIdentifier(kind, oldName, renamed);
        }
        FBody->RenameIdentifier(kind, oldName, renamed);
        SetModified(true);
    };
    if (FOldRowColumns->ContainsID(obj.ID()) || FNewRowColumns->ContainsID(obj.ID())) {
        rename(tk::RowColumnReference);
    } else if (FFunctions->ContainsID(obj.ID())) {
        rename(tk::FunctionCall);
    } else if (FProcedures->ContainsID(obj.ID())) {
        rename(tk::ProcedureCall);
    }
}

int64_t TWDBTrigger::GetMemorySize() const {
    // Strings hold two bytes per UTF-16 unit, hence the factor on FAlterSQL.
    return TWDBCatalogObject::GetMemorySize() + FColumns->GetMemorySize() +
           FCondition->GetMemorySize() + FBody->GetMemorySize() + FOldRowColumns->GetMemorySize() +
           FNewRowColumns->GetMemorySize() + FFunctions->GetMemorySize() +
           FProcedures->GetMemorySize() + 2 * static_cast<int64_t>(FAlterSQL.size());
}

int32_t TWDBTrigger::GetObjectCount() const {
    return TWDBCatalogObject::GetObjectCount() + FColumns->GetObjectCount();
}

void TWDBTrigger::ResetState() {
    TWDBCatalogObject::ResetState();
    FColumns->ResetState();
}

// Copies the definition but not Enabled or the pending ALTER text, which stay as they are in this
// object. A source of another type stops after the base class part.
void TWDBTrigger::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    const auto* other = dynamic_cast<const TWDBTrigger*>(&source);
    if (other == nullptr) {
        return;
    }
    FActionTime = other->FActionTime;
    FActionType = other->FActionType;
    FColumns->Assign(*other->FColumns, option);
    FCondition->Assign(*other->FCondition, other->FCondition->Compiled());
    FBody->Assign(*other->FBody, other->FBody->Compiled());
    FOldRowColumns->Assign(*other->FOldRowColumns);
    FNewRowColumns->Assign(*other->FNewRowColumns);
    FFunctions->Assign(*other->FFunctions);
    FProcedures->Assign(*other->FProcedures);
    // Copied last: a SetModified(true) during the steps above would replace it with this catalog's
    // version, and the body could then be parsed with other options than in the source.
    FVersionStamp = other->FVersionStamp;
}

// Enabled and the version stamp are left out, so two triggers that differ just in these count as
// equal.
bool TWDBTrigger::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* trigger = dynamic_cast<const TWDBTrigger*>(&other);
    return trigger != nullptr && TWDBCatalogObject::IsEqual(other, compareIDs) &&
           FActionTime == trigger->FActionTime && FActionType == trigger->FActionType &&
           FColumns->IsEqual(*trigger->FColumns, compareIDs) &&
           FCondition->IsEqual(*trigger->FCondition) && FBody->IsEqual(*trigger->FBody);
}

void TWDBTrigger::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FActionTime);
    stream.WriteInteger(FActionType);
    // The column list is part of the record for UPDATE triggers alone, so FActionType must be
    // written before it: the loader reads the type to know whether a list follows.
    if (FActionType == kTriggerUpdate) {
        FColumns->SaveToStream(stream, shortForm);
    }
    FCondition->SaveToStream(stream);
    FBody->SaveToStream(stream);
    // The catalog's version, not the trigger's stamp, decides whether the field exists.
    // LoadFromStream must test the same condition, or the reads that follow would start at the
    // wrong place.
    if (GetVersion() >= kCatalogVersion204) {
        stream.WriteCurrency(FVersionStamp);
    }
}

void TWDBTrigger::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FActionTime = stream.ReadInteger();
    FActionType = stream.ReadInteger();
    if (FActionType == kTriggerUpdate) {
        FColumns->LoadFromStream(stream);
    } else if (FColumns->Count() > 0) {
        // Other types have no list in the record, so columns left from an earlier state of this
        // object are removed.
        FColumns->Clear();
    }
    FCondition->LoadFromStream(stream);
    FBody->LoadFromStream(stream);
    if (GetVersion() >= kCatalogVersion204) {
        FVersionStamp = stream.ReadCurrency();
    } else {
        FVersionStamp = GetVersion();
    }
}

// A new trigger has 0 for both values and fails here until they are set. Valid times run from 1 to
// 3 and valid types from 1 to 5, so the checks rely on the constants staying contiguous.
void TWDBTrigger::Validate() {
    TWDBCatalogObject::Validate();
    if (FActionTime < kTriggerBefore || FActionTime > kTriggerError) {
        RaiseInvalidActionTime();
    }
    if (FActionType < kTriggerInsert || FActionType > kTriggerLoad) {
        RaiseInvalidActionType();
    }
}

// An empty condition stands for a trigger without WHEN and is not compiled. The body is compiled
// in every case.
void TWDBTrigger::Prepare() {
    FBody->Compile();
    if (!FCondition->Text().empty()) {
        FCondition->Compile();
    }
}

void TWDBTrigger::Unprepare() {
    FBody->Uncompile();
    FCondition->Uncompile();
}

void TWDBTrigger::RaiseInvalidActionTime() const {
    TWDBConfigObject::RaiseMetadataError(u"The trigger action time is invalid");
}

void TWDBTrigger::RaiseInvalidActionType() const {
    TWDBConfigObject::RaiseMetadataError(u"The trigger action type is invalid");
}

void TWDBTrigger::SetActionTime(int32_t value) {
    if (value != FActionTime) {
        FActionTime = value;
        SetModified(true);
    }
}

void TWDBTrigger::SetActionType(int32_t value) {
    if (value != FActionType) {
        FActionType = value;
        SetModified(true);
    }
}

std::u16string TWDBTrigger::GetActionTimeName() const {
    switch (FActionTime) {
        case kTriggerBefore:
            return u"Before";
        case kTriggerAfter:
            return u"After";
        case kTriggerError:
            return u"Error";
        default:
            return {};
    }
}

std::u16string TWDBTrigger::GetActionTypeName() const {
    switch (FActionType) {
        case kTriggerInsert:
            return u"Insert";
        case kTriggerUpdate:
            return u"Update";
        case kTriggerDelete:
            return u"Delete";
        case kTriggerAll:
            return u"All";
        case kTriggerLoad:
            // The statement's keywords for published-update loads, so that the text parses
            // back to this type.
            return u"Load Update";
        default:
            return {};
    }
}

// Builds the part shared by CREATE and ALTER, for example TRIGGER "Audit" AFTER UPDATE OF "Price"
// ON "Items", followed by the WHEN clause, the body and the description where present.
std::u16string TWDBTrigger::GetDefinitionSQL(bool withDescription) {
    std::u16string sql = u"TRIGGER " + QuoteString(GetName(), u'"') + u" " +
                         UpperCaseText(GetActionTimeName()) + u" " +
                         UpperCaseText(GetActionTypeName());
    // An UPDATE trigger with an empty column list gets no OF clause. Columns kept on a trigger of
    // another type are not written.
    if (FActionType == kTriggerUpdate && FColumns->Count() > 0) {
        sql += u" OF " + FColumns->GetCreateSQL();
    }
    sql += u" ON " + QuoteString(TableName(*this), u'"');
    if (!FCondition->Text().empty()) {
        sql += u"\r\nWHEN " + TrimSQLText(FCondition->Text());
    }
    std::u16string body = TrimSQLText(FBody->Text());
    // Cuts the stored header line: for TRIGGER "Audit" CR LF BEGIN ... END the text from BEGIN on
    // remains, the 2 skipping CR and LF. A text without a line break is all header and gives an
    // empty body.
    const size_t lineEnd = body.find(u"\r\n");
    body = lineEnd == std::u16string::npos ? std::u16string() : body.substr(lineEnd + 2);
    sql += u"\r\n" + body;
    if (withDescription && !Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

std::u16string TWDBTrigger::GetCreateSQL(bool, bool) {
    return u"CREATE " + GetDefinitionSQL(true);
}

// The table is named along with the trigger, in line with the system table's key, which also joins
// the two.
std::u16string TWDBTrigger::GetDropSQL(bool, bool) {
    return u"DROP TRIGGER " + QuoteString(GetName(), u'"') + u" FROM " +
           QuoteString(TableName(*this), u'"');
}

// Prepares the text that GetAlterSQL returns. For created and dropped triggers it describes this
// object; for an altered one this object is the present state and the other the wanted state, so
// the ALTER is built from the other. An unknown kind leaves the earlier text in place.
void TWDBTrigger::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) {
    switch (kind) {
        case kDifferenceCreated:
            FAlterSQL = GetCreateSQL();
            break;
        case kDifferenceAltered: {
            auto* trigger = dynamic_cast<TWDBTrigger*>(other);
            // Compared by name and not by ID. Clearing the text matters because an earlier call
            // may have left a statement in it.
            if (trigger == nullptr || IsEqual(*trigger, false)) {
                FAlterSQL.clear();
                break;
            }
            FAlterSQL = u"ALTER " + trigger->GetDefinitionSQL(false);
            // The description was left out above so that it is written just when it differs. If
            // the other trigger has none, an empty literal is written, which states the removal.
            if (trigger->Description() != Description()) {
                FAlterSQL +=
                    u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(trigger->Description()), u'\'');
            }
            break;
        }
        case kDifferenceDropped:
            FAlterSQL = GetDropSQL();
            break;
        default:
            break;
    }
}

// ---- TWDBTriggers ------------------------------------------------------------------------------

TWDBTriggers::TWDBTriggers(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}

TWDBTriggers::~TWDBTriggers() {
    // The lists only name the items; forget them before the items are freed.
    for (auto& list : FLists) {
        list.reset();
    }
}

std::unique_ptr<TWDBConfigObject> TWDBTriggers::CreateItem() {
    return std::make_unique<TWDBTrigger>(Catalog());
}

// Creates lists on demand, so a slot can be null until asked for. The at() call throws
// std::out_of_range for values such as ListCount.
TWDBReferencedTriggers& TWDBTriggers::GetList(TList list) {
    auto& slot = FLists.at(static_cast<size_t>(list));
    if (!slot) {
        slot = std::make_unique<TWDBReferencedTriggers>(Catalog());
    }
    return *slot;
}

// Rebuilds from scratch. Existing lists are emptied and not freed, so references handed out by
// GetList remain valid. Enabled is not consulted: disabled triggers are listed as well.
void TWDBTriggers::BuildTriggerLists() {
    for (auto& list : FLists) {
        if (list) {
            list->Clear();
        }
    }
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBTrigger& trigger = Items(i);
        const int32_t time = trigger.ActionTime();
        // An item whose time is still unset (0) or invalid goes into no list; without this test
        // its column would be outside 0 to 2 and the index would hit a list of another operation
        // or none.
        if (time < kTriggerBefore || time > kTriggerError) {
            continue;
        }
        // Lists are laid out time-major within each operation: Insert, Update, Delete, Load.
        const int32_t column = time - kTriggerBefore;
        auto add = [&](int32_t operation) {
            // The index must match the order of TList: an AFTER DELETE trigger has operation 2 and
            // column 1, and 2 * 3 + 1 = 7 is AfterDelete.
            GetList(static_cast<TList>(operation * 3 + column)).AddReference(trigger);
        };
        switch (trigger.ActionType()) {
            case kTriggerInsert:
                add(0);
                break;
            case kTriggerUpdate:
                add(1);
                break;
            case kTriggerDelete:
                add(2);
                break;
            // One trigger enters four lists, loads included: AFTER ALL goes to 1, 4, 7 and 10.
            case kTriggerAll:
                add(0);
                add(1);
                add(2);
                add(3);
                break;
            case kTriggerLoad:
                add(3);
                break;
            default:
                break;
        }
    }
}

int64_t TWDBTriggers::GetMemorySize() const {
    int64_t size = TWDBCatalogObjects::GetMemorySize();
    // Slots that were not asked for are null and add nothing.
    for (const auto& list : FLists) {
        if (list) {
            size += list->GetMemorySize();
        }
    }
    return size;
}

void TWDBTriggers::DefineSystemTable(const TWDBConfigObject& source,
                                     TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"ActionTime", 15, true);
    table.AddVarChar(u"ActionType", 15, true);
    table.AddClob(u"Condition", false);
    table.AddClob(u"Definition", false);
    table.AddColumn(u"Enabled", TWDBDataType::Boolean);
    table.AddColumn(u"OrdinalPos", TWDBDataType::Integer);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    // The key joins table and trigger name, so the same trigger name can appear under different
    // tables.
    table.AddKey(u"TableName");
    table.AddKey(u"Name");
}

}  // namespace wrendb
