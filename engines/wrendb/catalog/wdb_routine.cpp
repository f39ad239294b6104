/*
 * Implements stored procedures and functions: parameters, SQL body or external module, and the
 * lists that hold them. The Build methods turn a definition's token tree into parameters, result
 * and implementation, and GetDefinitionSQL writes these back as SQL. Compiling a body reports the
 * routines it calls to its owner, whose reference lists then serve dependencies and renames, so
 * those steps call Prepare first. A modification renews the routine's version stamp, which the
 * body reports as its stored version. A schema's procedure and function lists share one set of
 * names and have its joint routine list rebuilt when they change.
 */
#include "engines/wrendb/catalog/wdb_routine.h"

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb {

namespace {

// The routine node of a CREATE statement (the statement itself when it is one already).
const TWDBExprToken* RoutineNode(const TWDBExprToken& definition) {
    // A statement whose first item is null falls through and is returned itself, so the result is
    // not null and callers can go straight on to Slot.
    if (definition.Kind() == tk::Statement && definition.ItemCount() > 0 &&
        definition.Item(0) != nullptr) {
        return definition.Item(0);
    }
    return &definition;
}

// Accepts a null node and an index past the end, so lookups can be nested, as in BuildResultParam,
// with a single null test on the final result. A negative index is not checked for.
const TWDBExprToken* Slot(const TWDBExprToken* node, int32_t index) {
    return node != nullptr && index < node->ItemCount() ? node->Item(index) : nullptr;
}

// The text of a DESCRIPTION clause's constant, without its quotes.
std::u16string ClauseText(const TWDBExprToken* clause) {
    if (clause == nullptr) {
        return {};
    }
    std::u16string text = clause->Text();
    // Strips the outer quotes and halves doubled ones: 'it''s' becomes it's. The size test keeps a
    // lone quote, which is both front and back, from being taken for a quoted text.
    if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'') {
        std::u16string unquoted;
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            unquoted += text[i];
            // The first quote of a pair has just been copied, so the second is stepped over. The
            // bound on i + 2 keeps the closing quote from being counted as the second half of a
            // pair.
            if (text[i] == u'\'' && i + 2 < text.size() && text[i + 1] == u'\'') {
                ++i;
            }
        }
        return unquoted;
    }
    return text;
}

// The number a constant item of a data type node holds (0 when it holds none).
int32_t NumberItem(const TWDBExprToken* type, int32_t index) {
    const TWDBExprToken* item = Slot(type, index);
    if (item == nullptr || item->Kind() != tk::Constant) {
        return 0;
    }
    int32_t value = 0;
    for (char16_t c : item->Text()) {
        // The limit is tested before the multiplication, so the largest result is 100000000 * 10 +
        // 9 = 1000000009, which fits an int32. With 1234567890 the value is 123456789 when the
        // last digit comes, and the answer is 0. A sign or a point also gives 0.
        if (c < u'0' || c > u'9' || value > 100000000) {
            return 0;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The type of a parameter node: its data type child, else the node itself. A type not yet
// validated carries its length (or precision) and scale as constant items.
void TakeType(TWDBRoutineParam& param, const TWDBExprToken& node) {
    const TWDBExprToken* type = Slot(&node, 0);
    // A missing child, or one of another kind, means that the node carries the type itself.
    if (type == nullptr || type->Kind() != tk::DataType) {
        type = &node;
    }
    const bool character = type->DataType() == static_cast<int32_t>(TWDBDataType::Char) ||
                           type->DataType() == static_cast<int32_t>(TWDBDataType::Byte);
    const bool decimal = type->DataType() == static_cast<int32_t>(TWDBDataType::Decimal);
    int32_t length = type->Length();
    int32_t scale = type->Scale();
    // A length already on the node wins; the constants are read only when it is 0. For a decimal
    // with the items 10 and 2 and nothing else set, length becomes 10 and scale becomes 2.
    // Character and byte types take a length but no scale from the items.
    if (length == 0 && (character || decimal)) {
        length = NumberItem(type, 0);
    }
    if (scale == 0 && decimal) {
        scale = NumberItem(type, 1);
    }
    // The setters work one after another on the same FInfo, each normalising its own part, so the
    // data type goes in before the qualifier, length, scale and collation that belong to it.
    param.SetDataType(type->DataType());
    param.SetTypeQualifier(type->SubType());
    param.SetLength(length);
    param.SetScale(scale);
    param.SetCollation(type->Collation());
}

int32_t ModeOfToken(uint16_t subKind) {
    switch (subKind) {
        case pm::InOut:
            return kParamInOut;
        case pm::Out:
            return kParamOut;
        case pm::Result:
            return kParamResult;
        default:
            // A parameter without a mode word, or with one not listed above, counts as an IN
            // parameter.
            return kParamIn;
    }
}

}  // namespace

// ---- TWDBRoutineParam --------------------------------------------------------------------------

void TWDBRoutineParam::SetMode(int32_t mode) {
    if (mode != FMode) {
        FMode = mode;
        SetModified(true);
    }
}

void TWDBRoutineParam::SetDataType(int32_t code) {
    // The new code is compared with what is stored after normalising, and an equal value leaves
    // the parameter unmodified. The other type setters follow the same pattern, each with its own
    // normalising function.
    if (code != DataType()) {
        NormalizeDataType(GetCharacterSet(), static_cast<TWDBDataType>(code), FInfo);
        SetModified(true);
    }
}

void TWDBRoutineParam::SetTypeQualifier(int32_t qualifier) {
    if (qualifier != FInfo.SubType) {
        NormalizeSubType(GetCharacterSet(), qualifier, FInfo);
        SetModified(true);
    }
}

void TWDBRoutineParam::SetLength(int32_t length) {
    if (length != FInfo.Length) {
        NormalizeLength(GetCharacterSet(), length, false, FInfo);
        SetModified(true);
    }
}

void TWDBRoutineParam::SetScale(int32_t scale) {
    if (scale != FInfo.Scale) {
        NormalizeScale(scale, FInfo);
        SetModified(true);
    }
}

void TWDBRoutineParam::SetCollation(int32_t collation) {
    if (collation != FInfo.Collation) {
        NormalizeCollation(collation, FInfo);
        SetModified(true);
    }
}

// Turns the parameter into the "no result" placeholder: with mode kParamNone, Validate passes it
// over and the routine's SQL gets no RETURNS line.
void TWDBRoutineParam::ClearType() {
    FMode = kParamNone;
    FInfo = TWDBTypeInfo{};
    SetName(u"");
    SetModified(true);
}

void TWDBRoutineParam::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    // The fields are copied directly instead of through the setters, since the source's type has
    // been through its own. A source of another class gives only its inherited part.
    if (const auto* other = dynamic_cast<const TWDBRoutineParam*>(&source)) {
        FMode = other->FMode;
        FInfo = other->FInfo;
    }
}

bool TWDBRoutineParam::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    // An object of another class is unequal, not an error. The compareIDs flag affects the
    // inherited comparison only; mode and type are compared in either case.
    const auto* param = dynamic_cast<const TWDBRoutineParam*>(&other);
    return param != nullptr && TWDBCatalogObject::IsEqual(other, compareIDs) &&
           FMode == param->FMode && FInfo.DataType == param->FInfo.DataType &&
           FInfo.SubType == param->FInfo.SubType && FInfo.Length == param->FInfo.Length &&
           FInfo.Size == param->FInfo.Size && FInfo.Scale == param->FInfo.Scale &&
           FInfo.Collation == param->FInfo.Collation;
}

// The mode and six type fields follow the inherited record in the short form too. LoadFromStream
// reads them in this same order, so a field added or moved here must change there as well.
void TWDBRoutineParam::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FMode);
    stream.WriteInteger(DataType());
    stream.WriteInteger(FInfo.SubType);
    stream.WriteInteger(FInfo.Length);
    stream.WriteInteger(FInfo.Size);
    stream.WriteInteger(FInfo.Scale);
    stream.WriteInteger(FInfo.Collation);
}

void TWDBRoutineParam::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FMode = stream.ReadInteger();
    // The stored values go straight into FInfo without being normalised again, so Size comes back
    // as it was saved and is not worked out anew from the length.
    FInfo.DataType = static_cast<TWDBDataType>(stream.ReadInteger());
    FInfo.SubType = stream.ReadInteger();
    FInfo.Length = stream.ReadInteger();
    FInfo.Size = stream.ReadInteger();
    FInfo.Scale = stream.ReadInteger();
    FInfo.Collation = stream.ReadInteger();
}

void TWDBRoutineParam::Validate() {
    // A cleared result parameter has an empty name and stands for "returns nothing", so the
    // inherited checks are not run on it.
    if (FMode != kParamNone) {
        TWDBCatalogObject::Validate();
    }
}

// Writes one parameter as it stands in a definition: mode word, quoted name, type, then COLLATE
// and DESCRIPTION where they apply. The result has no mode word and no name, just RETURNS and its
// type.
std::u16string TWDBRoutineParam::GetCreateSQL(bool, bool) {
    const std::u16string declaration =
        GetDataTypeDeclaration(FInfo.DataType, FInfo.SubType, FInfo.Length, FInfo.Scale);
    std::u16string sql;
    switch (FMode) {
        case kParamIn:
            sql = u"IN ";
            break;
        case kParamOut:
            sql = u"OUT ";
            break;
        case kParamInOut:
            sql = u"INOUT ";
            break;
        default:
            break;
    }
    if (FMode == kParamResult) {
        sql = u"RETURNS " + declaration;
    } else {
        sql += QuotedName(GetName()) + u" " + declaration;
    }
    // Character blobs carry a collation as Char columns do, while other blobs and the remaining
    // types get no COLLATE clause.
    const bool character =
        FInfo.DataType == TWDBDataType::Char ||
        (FInfo.DataType == TWDBDataType::Blob && FInfo.SubType == kSubTypeCharBlob);
    if (character) {
        TWDBConfig* config = GetConfig();
        sql +=
            u" COLLATE " + QuotedName(config != nullptr ? config->GetCollationName(FInfo.Collation)
                                                        : std::u16string());
    }
    if (!Description().empty()) {
        sql += u" DESCRIPTION " + QuotedSQLText(Description());
    }
    return sql;
}

namespace {

// "ProcedureParams" and "FunctionParams": the same columns after the routine's name.
void DefineParamTable(const TWDBConfigObjects& list, std::u16string_view routineColumn,
                      const TWDBConfigObject& source, TWDBSystemTableDef& table) {
    table.InitShared(list.GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(routineColumn, 40, true);
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"Mode", 15, true);
    table.AddVarChar(u"Type", 30, true);
    table.AddVarChar(u"Collation", 40, true);
    for (const char16_t* name : {u"Length", u"Precision", u"Scale", u"OrdinalPos"}) {
        table.AddColumn(name, TWDBDataType::Integer);
    }
    // The routine's name comes before the parameter's in the key, because two routines may each
    // have a parameter of the same name.
    table.AddKey(routineColumn);
    table.AddKey(u"Name");
}

}  // namespace

void TWDBProcedureParams::DefineSystemTable(const TWDBConfigObject& source,
                                            TWDBSystemTableDef& table) const {
    DefineParamTable(*this, u"ProcedureName", source, table);
}

void TWDBFunctionParams::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    DefineParamTable(*this, u"FunctionName", source, table);
}

// ---- Bodies ------------------------------------------------------------------------------------

namespace {

// A stored routine that a body calls, but the routine itself.
void RecordCall(TWDBRoutine& routine, TWDBConfigObject* called) {
    // Calls that resolve to nothing are dropped, and so are recursive ones, so a routine is not
    // listed as a reference of itself. RenameReference therefore tests for the routine itself
    // separately.
    if (called == nullptr || called == &routine) {
        return;
    }
    // The class of the called object picks the list, not the callback that reported it. One entry
    // is added for each call, and the duplicates go when AfterCompile sorts the lists.
    if (dynamic_cast<TWDBFunction*>(called) != nullptr) {
        routine.Functions().AddReference(*called);
    } else {
        routine.Procedures().AddReference(*called);
    }
}

}  // namespace

// Runs inside TWDBRoutine::Init, before the routine has its parameter and reference lists, so
// nothing but the routine's catalog may be used here.
TWDBProcedureBody::TWDBProcedureBody(TWDBRoutine& routine)
    : TWDBProcedureRoutine(&routine), FRoutine(routine) {
    SetCatalog(routine.Catalog());
}

int64_t TWDBProcedureBody::StoredVersion() const {
    // The body has no version of its own: it reports the owner's stamp, which SetModified(true)
    // renews.
    return FRoutine.VersionStamp();
}

void TWDBProcedureBody::FunctionReferenced(TWDBExprToken* token) {
    RecordCall(FRoutine, CalledRoutine(token));
}

void TWDBProcedureBody::ObjectReferenced(TWDBExprToken* token) {
    RecordCall(FRoutine, CalledRoutine(token));
}

void TWDBProcedureBody::AfterCompile() {
    // Sorting waits until the compile is over, when the calls have been recorded, so that repeated
    // calls can be reduced to one entry each.
    FRoutine.SortReferences();
}

void TWDBProcedureBody::AfterUncompile() {
    // The references come from the compiled form, so they go with it; otherwise a later compile
    // would add to entries of an older text.
    FRoutine.ClearReferences();
}

// The counterpart of TWDBProcedureBody over the function base class. Its callbacks do the same
// work, so a change to one of the two classes usually belongs in the other as well.
TWDBFunctionBody::TWDBFunctionBody(TWDBRoutine& routine)
    : TWDBFunctionRoutine(&routine), FRoutine(routine) {
    SetCatalog(routine.Catalog());
}

int64_t TWDBFunctionBody::StoredVersion() const {
    return FRoutine.VersionStamp();
}

void TWDBFunctionBody::FunctionReferenced(TWDBExprToken* token) {
    RecordCall(FRoutine, CalledRoutine(token));
}

void TWDBFunctionBody::ObjectReferenced(TWDBExprToken* token) {
    RecordCall(FRoutine, CalledRoutine(token));
}

void TWDBFunctionBody::AfterCompile() {
    FRoutine.SortReferences();
}

void TWDBFunctionBody::AfterUncompile() {
    FRoutine.ClearReferences();
}

// ---- TWDBRoutine -------------------------------------------------------------------------------

TWDBRoutine::TWDBRoutine(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBPrivilegedSchemaObject(catalog, ownerUser) {
    FVersionStamp = GetVersion();
}

// Called from the constructors of the kinds and not from TWDBRoutine's own, because the virtual
// CreateBody does not reach the derived class while the base is being built. Until it has run, the
// body, the parameters and the reference lists are null, and most methods use them without a test.
void TWDBRoutine::Init() {
    FBody = CreateBody();
    FParams = std::make_unique<TWDBRoutineParams>(Catalog());
    FParams->SetOwner(this);
    FResultParam = std::make_unique<TWDBRoutineParam>(Catalog());
    FResultParam->SetOwner(this);
    FFunctions = std::make_unique<TWDBSelectedFunctions>(Root());
    FFunctions->SetOwner(this);
    FProcedures = std::make_unique<TWDBSelectedProcedures>(Root());
    FProcedures->SetOwner(this);
}

TWDBRoutine::~TWDBRoutine() {
    // Gives back a module use that is still open. CloseExternal lets no exception out, which a
    // destructor depends on.
    CloseExternal();
}

void TWDBRoutine::SetModified(bool value) {
    TWDBPrivilegedSchemaObject::SetModified(value);
    // Clearing the mark leaves the stamp alone; a modification sets it to the version GetVersion
    // gives at that moment.
    if (value) {
        FVersionStamp = GetVersion();
    }
}

void TWDBRoutine::SetSystem(bool value) {
    TWDBPrivilegedSchemaObject::SetSystem(value);
    // The flag is handed on to the parameters and the result, which are separate objects and would
    // otherwise differ from their routine. SetTransient and SetTemporary do the same.
    FParams->SetSystem(value);
    FResultParam->SetSystem(value);
}

void TWDBRoutine::SetTransient(bool value) {
    TWDBPrivilegedSchemaObject::SetTransient(value);
    FParams->SetTransient(value);
    FResultParam->SetTransient(value);
}

void TWDBRoutine::SetTemporary(bool value) {
    TWDBPrivilegedSchemaObject::SetTemporary(value);
    FParams->SetTemporary(value);
    FResultParam->SetTemporary(value);
}

void TWDBRoutine::ClearDependencies() {
    TWDBPrivilegedSchemaObject::ClearDependencies();
    FModule.Forget();
}

// Asks the schema's virtual tables and routines to enter themselves as dependents of this routine;
// for routines that happens in AddDependentsTo. Outside a schema nothing is added.
void TWDBRoutine::BuildDependencies() {
    if (TWDBSchema* schema = GetSchema()) {
        schema->VirtualTables().AddDependentsTo(*this);
        schema->Routines().AddDependentsTo(*this);
    }
}

// Has to run while the routine still bears its old name, because RenameReference takes the text to
// replace from obj.GetName(). The lists are the same two that BuildDependencies asks.
void TWDBRoutine::RenameDependents(std::u16string_view newName) {
    if (TWDBSchema* schema = GetSchema()) {
        schema->VirtualTables().RenameReference(*this, newName);
        schema->Routines().RenameReference(*this, newName);
    }
}

void TWDBRoutine::AddDependentsTo(TWDBConfigObject& obj) {
    TWDBPrivilegedSchemaObject::AddDependentsTo(obj);
    if (dynamic_cast<TWDBRoutine*>(&obj) != nullptr) {
        // The reference lists are filled by compiling, so an SQL body that is not compiled yet
        // would report no dependents.
        Prepare();
        FFunctions->AddDependentsTo(obj);
        FProcedures->AddDependentsTo(obj);
    } else if (FModule.Names(obj)) {
        obj.GetDependencies().AddReference(*this);
    }
}

// Passes the rename of a module, function or procedure on to this routine. A module changes the
// stored module name; a routine changes the calls in the SQL body. Other objects concern only the
// inherited part, which runs first in each case.
void TWDBRoutine::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    TWDBPrivilegedSchemaObject::RenameReference(obj, newName);
    const std::u16string renamed(newName);
    if (dynamic_cast<TWDBModule*>(&obj) != nullptr) {
        if (FModule.Names(obj)) {
            FModule.Rename(renamed);
            SetModified(true);
        }
        return;
    }
    const bool function = dynamic_cast<TWDBFunction*>(&obj) != nullptr;
    const bool procedure = dynamic_cast<TWDBProcedure*>(&obj) != nullptr;
    if (!function && !procedure) {
        return;
    }
    if (FImplementation == kRoutineSQL) {
        Prepare();
    }
    // The routine's own rename counts even though it is not in its lists. For other objects the
    // list of the matching kind is searched by ID, so the name plays no part in finding them.
    const bool listed = &obj == this || (function ? FFunctions->ContainsID(obj.ID())
                                                  : FProcedures->ContainsID(obj.ID()));
    // An external routine has no SQL text to edit, so it stops here even when the object renamed
    // is itself.
    if (!listed || FImplementation != kRoutineSQL) {
        return;
    }
    // Only calls of the object's own kind are renamed. If function A becomes B, function call
    // tokens named A are rewritten, and this includes recursive calls when the routine renames
    // itself.
    FBody->RenameIdentifier(function ? tk::FunctionCall : tk::ProcedureCall, obj.GetName(),
                            renamed);
    if (&obj == this) {
        // The stored definition begins with the routine's own name.
        FBody->RenameRoutine(renamed);
    }
    SetModified(true);
}

int64_t TWDBRoutine::GetMemorySize() const {
    return TWDBPrivilegedSchemaObject::GetMemorySize() + FBody->GetMemorySize() +
           FParams->GetMemorySize() + FResultParam->GetMemorySize() + FFunctions->GetMemorySize() +
           FProcedures->GetMemorySize() +
           2 * static_cast<int64_t>(FAlterSQL.size()) + FModule.GetMemorySize();
}

int32_t TWDBRoutine::GetObjectCount() const {
    return TWDBPrivilegedSchemaObject::GetObjectCount() + FParams->GetObjectCount() +
           FResultParam->GetObjectCount();
}

void TWDBRoutine::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedSchemaObject::Assign(source, option);
    const auto* other = dynamic_cast<const TWDBRoutine*>(&source);
    if (other == nullptr) {
        return;
    }
    FImplementation = other->FImplementation;
    FReserved = other->FReserved;
    FBody->Assign(*other->FBody, false);
    FModule.SetName(other->FModule.Name());
    FParams->Assign(*other->FParams, option);
    FResultParam->Assign(*other->FResultParam, option);
    // The stamp is copied last, so that a step above that marks the routine modified cannot
    // replace the source's stamp with a new one. The routine number is not copied: it fixes the
    // lock area of the single routine.
    FVersionStamp = other->FVersionStamp;
}

// The version stamp and the routine number are left out, so a copy that differs in these alone
// still counts as equal and SetDifferenceState writes no ALTER for it.
bool TWDBRoutine::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* routine = dynamic_cast<const TWDBRoutine*>(&other);
    return routine != nullptr && TWDBPrivilegedSchemaObject::IsEqual(other, compareIDs) &&
           FImplementation == routine->FImplementation && FReserved == routine->FReserved &&
           FBody->IsEqual(*routine->FBody) && FModule.SameName(routine->FModule) &&
           FParams->IsEqual(*routine->FParams, compareIDs) &&
           FResultParam->IsEqual(*routine->FResultParam, compareIDs);
}

void TWDBRoutine::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedSchemaObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FImplementation);
    stream.WriteInteger(FReserved);
    FBody->SaveToStream(stream);
    FModule.SaveToStream(stream);
    FParams->SaveToStream(stream, shortForm);
    FResultParam->SaveToStream(stream, shortForm);
    // Catalogs before kCatalogVersion204 have no stamp in the record. LoadFromStream makes the
    // same test, and the two must agree, or the routine number after it would be read from the
    // wrong place.
    if (GetVersion() >= kCatalogVersion204) {
        stream.WriteCurrency(FVersionStamp);
    }
    stream.WriteInteger(FRoutineNumber);
}

void TWDBRoutine::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedSchemaObject::LoadFromStream(stream);
    FImplementation = stream.ReadInteger();
    FReserved = stream.ReadInteger();
    FBody->LoadFromStream(stream);
    FModule.LoadFromStream(stream);
    FParams->LoadFromStream(stream);
    FResultParam->LoadFromStream(stream);
    // For an older record the catalog's version stands in for the stamp that was not stored.
    FVersionStamp = GetVersion() >= kCatalogVersion204 ? stream.ReadCurrency() : GetVersion();
    FRoutineNumber = stream.ReadInteger();
}

void TWDBRoutine::Validate() {
    TWDBPrivilegedSchemaObject::Validate();
    FParams->Validate();
}

// Compiling fills the reference lists through the body's callbacks. An external routine, or one
// that has no text yet, is passed over without an error and its lists stay as they are.
void TWDBRoutine::Prepare() {
    if (FImplementation == kRoutineSQL && !FBody->Text().empty()) {
        FBody->Compile();
    }
}

void TWDBRoutine::Unprepare() {
    // Uncompiling also empties the reference lists through AfterUncompile, so they say nothing
    // about dependencies until the next Prepare.
    FBody->Uncompile();
}

void TWDBRoutine::SortReferences() {
    FFunctions->SortAndRemoveDuplicates();
    FProcedures->SortAndRemoveDuplicates();
}

void TWDBRoutine::ClearReferences() {
    FFunctions->Clear();
    FProcedures->Clear();
}

int64_t TWDBRoutine::GetLockOffset(int32_t type) const {
    if (type == kLockTypeShared || type == kLockTypeExclusive) {
        // Routine numbers count from 1: number 1 starts at kRoutineLockOffset and number 3 lies
        // two area lengths further on, so neighbouring areas touch but do not overlap. The cast
        // comes before the multiplication to keep the product in 64 bits.
        return (static_cast<int64_t>(FRoutineNumber) - 1) * kObjectLockAreaLength +
               kRoutineLockOffset;
    }
    return 0;
}

int64_t TWDBRoutine::GetLockLength(int32_t type) const {
    // Must accept the same lock types as GetLockOffset, since offset and length together describe
    // one area. Other types get 0 for both.
    return type == kLockTypeShared || type == kLockTypeExclusive ? kObjectLockAreaLength : 0;
}

void TWDBRoutine::GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // Execute is the one privilege granted for a routine, so the full set and the data set are the
    // same.
    GrantPrivilege(grantor, grantee, kPrivilegeExecute);
}

void TWDBRoutine::GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    GrantPrivilege(grantor, grantee, kPrivilegeExecute);
}

void TWDBRoutine::SetImplementation(int32_t value) {
    if (value != FImplementation) {
        FImplementation = value;
        SetModified(true);
    }
}

void TWDBRoutine::SetRoutineNumber(int32_t value) {
    // A new number also moves the area that GetLockOffset works out, and it is part of the stored
    // record, hence the modified mark.
    if (value != FRoutineNumber) {
        FRoutineNumber = value;
        SetModified(true);
    }
}

void TWDBRoutine::SetModuleName(std::u16string_view name) {
    if (FModule.SetName(name)) {
        SetModified(true);
    }
}

TWDBModule& TWDBRoutine::GetModule() {
    return FModule.Get(*this, u"routine");
}

void TWDBRoutine::SetModule(TWDBModule& module) {
    if (FModule.Set(module)) {
        SetModified(true);
    }
}

// Replaces the parameters with those of the definition, in its order. Item 0 of the routine node
// is the parameter list; in each parameter, item 0 is the type and item 1 the description, and
// both may be absent.
void TWDBRoutine::BuildParams(const TWDBExprToken& definition) {
    FParams->Clear();
    const TWDBExprToken* list = Slot(RoutineNode(definition), 0);
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        const TWDBExprToken* node = list->Item(i);
        if (node == nullptr) {
            continue;
        }
        std::unique_ptr<TWDBConfigObject> item = FParams->NewItem();
        auto& param = static_cast<TWDBRoutineParam&>(*item);
        param.SetMode(ModeOfToken(node->SubKind()));
        param.SetName(node->Name());
        TakeType(param, *node);
        if (const TWDBExprToken* description = Slot(node, 1)) {
            param.SetDescription(ClauseText(description));
        }
        // Ownership passes to the list here, so the parameter is filled in completely beforehand.
        FParams->Add(std::move(item));
    }
}

void TWDBRoutine::BuildResultParam(const TWDBExprToken& definition) {
    // The result type is the first child of the routine node's item 2. The nested lookups give
    // null when either level is absent, and the result is then cleared so that one from an earlier
    // definition does not linger.
    const TWDBExprToken* result = Slot(Slot(RoutineNode(definition), 2), 0);
    if (result == nullptr) {
        FResultParam->ClearType();
        return;
    }
    FResultParam->SetMode(kParamResult);
    FResultParam->SetName(u"Result");
    TakeType(*FResultParam, *result);
}

void TWDBRoutine::BuildImplementation(const TWDBExprToken& definition) {
    // Item 4 of the routine node names the external module. Without it the routine is an SQL one.
    const TWDBExprToken* module = Slot(RoutineNode(definition), 4);
    if (module == nullptr) {
        SetImplementation(kRoutineSQL);
        return;
    }
    TWDBConfig* config = GetConfig();
    if (config == nullptr) {
        RaiseMetadataError(u"The routine belongs to no configuration");
    }
    // The lookup is asked to raise for an unknown name, which is why its result is dereferenced
    // without a null test.
    auto& found = static_cast<TWDBModule&>(*config->Modules().FindByName(module->Name(), true));
    SetImplementation(kRoutineExternal);
    SetModule(found);
    found.CheckKind(kRoutinesModuleKind);
}

void TWDBRoutine::OpenExternal() {
    // Repeated calls are harmless: an open use is kept and shared by later executions until
    // CloseExternal or the destructor ends it.
    if (FImplementation != kRoutineExternal || FUse.IsOpen()) {
        return;
    }
    FUse.Open(GetModule(), kRoutinesModuleKind);
}

void TWDBRoutine::CloseExternal() noexcept {
    try {
        FUse.Close();
    } catch (...) {
        // The use is given back whatever the module answered.
    }
}

// Meant for external routines only. For an SQL routine OpenExternal returns without opening
// anything, and there would be no module to call.
void TWDBRoutine::ExecuteExternal(TWDBParamValues& params) {
    OpenExternal();
    FUse.Module()->CallRoutine(FUse.Handle(), GetName(), params);
}

// Returns the body from its first BEGIN on, without the heading, which GetDefinitionSQL writes
// afresh from the parameters. Whole tokens are compared, so an earlier name such as BEGINNING does
// not match. A text without BEGIN comes back whole.
std::u16string TWDBRoutine::GetBodySQL() const {
    const std::u16string text = TrimSQLText(FBody->Text());
    size_t position = 1;
    std::u16string token;
    for (;;) {
        const size_t before = position;
        GetNextSQLToken(text, position, token);
        if (token.empty()) {
            return text;
        }
        if (EqualTextNoCase(token, u"BEGIN")) {
            // Token positions count from 1 and string indexes from 0. The position before the
            // token may still point at blanks, so the loop moves on to the word itself: from
            // position 17 the search starts at index 16, and if that is a blank it goes on to 17.
            size_t start = before - 1;
            while (start < text.size() && !EqualTextNoCase(text.substr(start, 5), u"BEGIN")) {
                ++start;
            }
            return text.substr(start);
        }
        // A tokenizer that no longer advances would keep this loop running forever, so the whole
        // text is returned instead.
        if (position <= before) {
            return text;
        }
    }
}

// Writes the definition without its leading verb, so that CREATE and ALTER can share it. ALTER
// leaves the options out here and appends just the changed ones.
std::u16string TWDBRoutine::GetDefinitionSQL(bool withOptions) {
    std::u16string sql = UpperCaseText(GetObjectType()) + u" " + QuotedName(GetName()) + u" (";
    for (int32_t i = 0; i < FParams->Count(); ++i) {
        if (i > 0) {
            sql += FParams->GetSQLSeparator();
        }
        sql += FParams->Items(i).GetCreateSQL();
    }
    sql += u")\r\n";
    if (FResultParam->Mode() != kParamNone) {
        sql += FResultParam->GetCreateSQL() + u"\r\n";
    }
    if (FImplementation == kRoutineExternal) {
        sql += u"EXTERNAL NAME " + QuotedName(FModule.Name());
    } else {
        sql += GetBodySQL();
    }
    if (withOptions) {
        sql += OptionClausesSQL();
    }
    return sql;
}

std::u16string TWDBRoutine::GetCreateSQL(bool, bool) {
    return u"CREATE " + GetDefinitionSQL(true);
}

void TWDBRoutine::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) {
    switch (kind) {
        case kDifferenceCreated:
            FAlterSQL = GetCreateSQL();
            break;
        case kDifferenceAltered: {
            auto* routine = dynamic_cast<TWDBRoutine*>(other);
            // Equal routines need no statement, so an older text is cleared. IDs are ignored in
            // the comparison.
            if (routine == nullptr || IsEqual(*routine, false)) {
                FAlterSQL.clear();
                break;
            }
            // This object is the old state and the other one the target: the definition is the
            // target's, while the option clauses are those in which the two differ.
            FAlterSQL =
                u"ALTER " + routine->GetDefinitionSQL(false) + ChangedOptionClausesSQL(*routine);
            break;
        }
        case kDifferenceDropped:
            FAlterSQL = GetDropSQL();
            break;
        default:
            break;
    }
}

// ---- Kinds -------------------------------------------------------------------------------------

TWDBProcedure::TWDBProcedure(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBRoutine(catalog, ownerUser) {
    // Must be called here, where the object is already a TWDBProcedure and CreateBody resolves to
    // the procedure's version.
    Init();
}

std::unique_ptr<TWDBCatalogRoutine> TWDBProcedure::CreateBody() {
    return std::make_unique<TWDBProcedureBody>(*this);
}

std::u16string TWDBProcedure::GetDropSQL(bool, bool) {
    return u"DROP PROCEDURE " + QuotedName(GetName());
}

TWDBFunction::TWDBFunction(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBRoutine(catalog, ownerUser) {
    Init();
}

std::unique_ptr<TWDBCatalogRoutine> TWDBFunction::CreateBody() {
    return std::make_unique<TWDBFunctionBody>(*this);
}

std::u16string TWDBFunction::GetDropSQL(bool, bool) {
    return u"DROP FUNCTION " + QuotedName(GetName());
}

// ---- Lists -------------------------------------------------------------------------------------

TWDBRoutines::TWDBRoutines(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObjects(catalog) {
    // This list only refers to its routines and does not delete them; the schema refills it when a
    // procedure or function list changes.
    InitOwnsObjects(false);
}

namespace {

void DefineRoutineHead(const TWDBConfigObjects& list, const TWDBConfigObject& source,
                       TWDBSystemTableDef& table) {
    // The columns that procedures and functions have in common. The key is left to the callers,
    // which add it after their own columns.
    table.InitShared(list.GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddColumn(u"Version", TWDBDataType::Decimal);
    table.AddVarChar(u"Implementation", 15, true);
    table.AddClob(u"Definition", false);
    table.AddVarChar(u"ModuleName", 60, true);
    table.AddColumn(u"NumParams", TWDBDataType::Integer);
}

}  // namespace

TWDBSchema* TWDBRoutineKindList::Schema() const {
    // Null for a list with no owner or with an owner that is not a schema, and the methods below
    // then leave out the partner list and the rebuild.
    return Owner() != nullptr ? dynamic_cast<TWDBSchema*>(Owner()) : nullptr;
}

void TWDBRoutineKindList::CheckDuplicate(const TWDBConfigObject& item) const {
    TWDBConfigObjects::CheckDuplicate(item);
    const TWDBSchema* schema = Schema();
    if (const TWDBConfigObjects* partner = schema != nullptr ? PartnerIn(*schema) : nullptr) {
        // Procedures and functions may not share a name, so the partner list is checked too. The
        // qualified call avoids the partner's override, which would turn back to this list and
        // recurse without end.
        partner->TWDBConfigObjects::CheckDuplicate(item);
    }
}

void TWDBRoutineKindList::ItemsChanged() {
    TWDBSchema* schema = Schema();
    // Only the schema's own lists have a partner, so changes in a separate list, even one with a
    // schema as its owner, do not touch the joint routine list.
    if (schema != nullptr && PartnerIn(*schema) != nullptr) {
        schema->RebuildRoutines();
    }
}

std::unique_ptr<TWDBConfigObject> TWDBProcedures::CreateItem() {
    return std::make_unique<TWDBProcedure>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBProcedures::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBProcedure>(Catalog(), user);
}

const TWDBConfigObjects* TWDBProcedures::PartnerIn(const TWDBSchema& schema) const {
    // The address is compared, so a procedure list that merely names the schema as its owner gets
    // null and is checked by itself.
    return &schema.Procedures() == this ? &schema.Functions() : nullptr;
}

void TWDBProcedures::DefineSystemTable(const TWDBConfigObject& source,
                                       TWDBSystemTableDef& table) const {
    DefineRoutineHead(*this, source, table);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

std::unique_ptr<TWDBConfigObject> TWDBFunctions::CreateItem() {
    return std::make_unique<TWDBFunction>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBFunctions::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBFunction>(Catalog(), user);
}

const TWDBConfigObjects* TWDBFunctions::PartnerIn(const TWDBSchema& schema) const {
    // The mirror image of the procedures' test; the two together make the name check work from
    // either side.
    return &schema.Functions() == this ? &schema.Procedures() : nullptr;
}

void TWDBFunctions::DefineSystemTable(const TWDBConfigObject& source,
                                      TWDBSystemTableDef& table) const {
    DefineRoutineHead(*this, source, table);
    // A function's table also describes its result type, which procedures lack. These columns
    // stand between the common ones and the SQL texts.
    table.AddVarChar(u"Type", 30, true);
    table.AddVarChar(u"Collation", 40, true);
    for (const char16_t* name : {u"Length", u"Precision", u"Scale"}) {
        table.AddColumn(name, TWDBDataType::Integer);
    }
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
