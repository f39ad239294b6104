/*
 * Describes a table column and the ordered list of columns in a row, with the generated, computed
 * and default expressions a column may carry. An expression binds names against its column list or
 * its catalog, and while compiling it fills the reference lists held by the column. Those lists
 * later answer which objects a change or a rename touches, so methods that read them compile first
 * through Prepare. Setters normalize the type information and mark the column modified, and
 * turning an expression kind on or off also creates or frees its lists. The column list derives
 * row offsets, per-kind lists and dependents from its items and must redo this when they change.
 * Streams, SQL texts and the comparison for an altered table are built from the same fields.
 */
#include "engines/wrendb/catalog/wdb_column.h"

#include <unordered_set>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {

namespace {

// Expression texts are equal ignoring case (the change set of an altered column).
bool SameTextNoCase(const TWDBCompiledExpr* a, const TWDBCompiledExpr* b) {
    // Two missing expressions are equal, and one missing against one present is not, so callers
    // may pass null for a column without that kind of expression.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return EqualTextNoCase(a->Text(), b->Text());
}

// Stricter than the case-blind text test above: the expressions' own IsEqual decides. IsEqual of
// the column uses this one, while CompareForAlter uses the other.
bool SameExpr(const TWDBCompiledExpr* a, const TWDBCompiledExpr* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return a->IsEqual(*b);
}

// Copies only when both sides hold an expression, and never creates the target. The caller must
// first switch the matching flag on, so that the target exists and is bound to its own column.
template <typename T>
void CopyExpr(std::unique_ptr<T>& target, const T* source) {
    if (target && source) {
        target->Assign(*source, source->Compiled());
    }
}

}  // namespace

// ---- Column expressions ------------------------------------------------------------------------

TWDBColumnExpr::TWDBColumnExpr(TWDBColumn& column) : TWDBCatalogExpr(&column), FColumn(column) {
    SetCatalog(column.Catalog());
}

std::u16string TWDBColumnExpr::GetExprType() const {
    return FColumn.GetName() + u" " + KindText();
}

// Without a home catalog the column list supplies the parser, and the builder and validater below
// follow the same rule. The result is null when the column belongs to no list either.
TWDBExprParser* TWDBColumnExpr::GetParser() const {
    if (HomeCatalog() == nullptr) {
        TWDBColumns* columns = FColumn.Columns();
        return columns != nullptr ? columns->Parser() : nullptr;
    }
    return TWDBCatalogExpr::GetParser();
}

TWDBExprBuilder* TWDBColumnExpr::GetBuilder() const {
    if (HomeCatalog() == nullptr) {
        TWDBColumns* columns = FColumn.Columns();
        return columns != nullptr ? columns->Builder() : nullptr;
    }
    return TWDBCatalogExpr::GetBuilder();
}

TWDBExprValidater* TWDBColumnExpr::GetValidater() const {
    if (HomeCatalog() == nullptr) {
        TWDBColumns* columns = FColumn.Columns();
        return columns != nullptr ? columns->Validater() : nullptr;
    }
    return TWDBCatalogExpr::GetValidater();
}

// The expression is checked against the column's current type and sub-type, so a type change made
// after this call is not seen until the validater is prepared again.
void TWDBColumnExpr::PrepareValidater(TWDBExprValidater& validater) {
    validater.SetExpectedType(FColumn.DataType());
    validater.SetExpectedQualifier(static_cast<uint32_t>(FColumn.TypeQualifier()));
}

TWDBBaseTable* TWDBColumnExpr::GetDefaultTable() const {
    return FColumn.OwnerTable();
}

std::u16string TWDBColumnExpr::GetQuerySchemaName(const TWDBExprToken* token) const {
    return HomeCatalog() == nullptr ? u"Default" : TWDBCatalogExpr::GetQuerySchemaName(token);
}

std::u16string TWDBColumnExpr::GetQueryTableName(const TWDBExprToken* token) const {
    return HomeCatalog() == nullptr ? std::u16string() : TWDBCatalogExpr::GetQueryTableName(token);
}

bool TWDBColumnExpr::AllowsTableQualifier() const {
    return HomeCatalog() == nullptr;
}

// With a home catalog the base class binds the name. Without one, only column references are
// bound, by looking the name up among the columns of the same list; other token kinds are left
// untouched. The token then takes over the type, length, scale and collation of the column it
// names.
void TWDBColumnExpr::BindName(TWDBExprToken* token, uint8_t expectedKind) {
    if (HomeCatalog() != nullptr) {
        TWDBCatalogExpr::BindName(token, expectedKind);
        return;
    }
    if (token == nullptr || expectedKind != tk::ColumnReference) {
        return;
    }
    TWDBColumns* columns = FColumn.Columns();
    TWDBColumn* column = columns != nullptr ? columns->FindColumn(token->Name()) : nullptr;
    if (column == nullptr) {
        // Both failures are thrown inside the try, so that the handler can raise the same text
        // again with the token's line and column in the expression. RaiseError must not return,
        // because the column pointer is dereferenced right after.
        try {
            if (columns == nullptr) {
                throw EWDBException(kErrorObjectNotFound, u"The column list is missing");
            }
            columns->RaiseNotFoundByName(token->Name());
        } catch (const EWDBException& e) {
            RaiseError(e.ErrorText(), token->Line(), token->Column());
        }
    }
    token->SetNumber(column->BasePosition() != 0 ? column->BasePosition() : column->Index());
    token->SetLiteralType(column->DataType(), column->TypeQualifier(), column->Length());
    token->SetScale(column->Scale());
    token->SetCollation(column->Collation());
}

// Generated and computed expressions share this pair of lists, since a column is at most one of
// the two. The default expression overrides both accessors to use its own lists, and the shared
// compile steps below then work on those.
TWDBSelectedColumns* TWDBColumnExpr::ColumnSelection() const {
    return FColumn.ReferencedColumns();
}

TWDBSelectedFunctions* TWDBColumnExpr::FunctionSelection() const {
    return FColumn.ReferencedFunctions();
}

// Records a column that the expression reads. Outer references and positions outside the list are
// skipped.
void TWDBColumnExpr::ColumnReferenced(TWDBExprToken* token) {
    TWDBSelectedColumns* selection = ColumnSelection();
    TWDBColumns* columns = FColumn.Columns();
    if (selection == nullptr || columns == nullptr || token == nullptr ||
        token->Kind() == tk::OuterColumnReference) {
        return;
    }
    const int32_t position = token->Number();
    if (position < 0 || position >= columns->Count()) {
        return;
    }
    TWDBColumn& column = columns->Items(position);
    // A reference to the column itself is not recorded, so it never becomes its own dependent.
    // RenameReference therefore has to test for the column itself separately.
    if (&column != &FColumn) {
        selection->AddReference(column);
    }
}

void TWDBColumnExpr::FunctionReferenced(TWDBExprToken* token) {
    // The flag tells the row writer that the expression may change on every row.
    FColumn.SetCallsFunctions(true);
    // The flag above is already set at this point, so it holds even when CalledRoutine finds no
    // catalog object or the column has no function list. Only a routine that was found is
    // recorded.
    TWDBSelectedFunctions* functions = FunctionSelection();
    if (TWDBConfigObject* function = CalledRoutine(token); function != nullptr && functions) {
        functions->AddReference(*function);
    }
}

// References are added token by token, so an expression such as Price + Price records the same
// column twice. Sorting and removing duplicates leaves one entry for each object.
void TWDBColumnExpr::AfterCompile() {
    if (TWDBSelectedColumns* columns = ColumnSelection()) {
        columns->SortAndRemoveDuplicates();
    }
    if (TWDBSelectedFunctions* functions = FunctionSelection()) {
        functions->SortAndRemoveDuplicates();
    }
}

// Undoes what compiling recorded. The dependent lists of the referenced columns are cleaned first,
// because the reference list that leads to them is emptied afterwards; in the other order, this
// column would stay behind in their lists.
void TWDBColumnExpr::AfterUncompile() {
    if (TWDBSelectedColumns* referenced = ColumnSelection()) {
        for (int32_t i = 0; i < referenced->Count(); ++i) {
            if (TWDBSelectedColumns* dependents = referenced->Items(i).DependentColumnList()) {
                // Walks backwards so that a deletion does not shift the entries still to be
                // visited.
                for (int32_t j = dependents->Count() - 1; j >= 0; --j) {
                    if (&dependents->GetItem(j) == &FColumn) {
                        dependents->Delete(j);
                    }
                }
            }
        }
        referenced->Clear();
    }
    FColumn.SetCallsFunctions(false);
    if (TWDBSelectedFunctions* functions = FunctionSelection()) {
        functions->Clear();
    }
}

// A default has no fallback to the column list's parser, unlike the other column expressions;
// without a home catalog the result is null.
TWDBExprParser* TWDBDefaultColumnExpr::GetParser() const {
    return HomeCatalog() != nullptr ? TWDBCatalogExpr::GetParser() : nullptr;
}

TWDBSelectedColumns* TWDBDefaultColumnExpr::ColumnSelection() const {
    return Column().DefaultColumns();
}

TWDBSelectedFunctions* TWDBDefaultColumnExpr::FunctionSelection() const {
    return Column().DefaultFunctions();
}

// Clears only the default's own lists. UpdateColumnDependencies builds dependents from generated
// and computed columns alone, so a default has no entries to take out of other columns, and the
// base version's cleanup is not needed here.
void TWDBDefaultColumnExpr::AfterUncompile() {
    if (TWDBSelectedColumns* columns = ColumnSelection()) {
        columns->Clear();
    }
    if (TWDBSelectedFunctions* functions = FunctionSelection()) {
        functions->Clear();
    }
}

// ---- TWDBColumn --------------------------------------------------------------------------------

TWDBColumn::TWDBColumn(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

TWDBColumn::~TWDBColumn() {
    // The expressions point at the selections; free them first.
    FGeneratedExpr.reset();
    FComputedExpr.reset();
    FDefaultExpr.reset();
}

// Null when the column has no owner or is owned by something other than a column list. Callers
// have to test the result.
TWDBColumns* TWDBColumn::Columns() const {
    return dynamic_cast<TWDBColumns*>(Owner());
}

// Null when the column stands alone or its list belongs to an object that is not a base table.
// Prepare relies on this to leave a generated expression uncompiled.
TWDBBaseTable* TWDBColumn::OwnerTable() const {
    TWDBColumns* columns = Columns();
    return columns != nullptr ? dynamic_cast<TWDBBaseTable*>(columns->Owner()) : nullptr;
}

// The owner's character set wins over the column's own, so the columns in a list agree with it.
// GetVersion follows the same rule, which makes the owner's version decide which fields are
// streamed.
int32_t TWDBColumn::GetCharacterSet() const {
    if (Owner() != nullptr) {
        return Owner()->GetCharacterSet();
    }
    return TWDBCatalogObject::GetCharacterSet();
}

int64_t TWDBColumn::GetVersion() const {
    if (Owner() != nullptr) {
        return Owner()->GetVersion();
    }
    return TWDBCatalogObject::GetVersion();
}

void TWDBColumn::SetInternal(bool value) {
    if (value != Internal()) {
        TWDBCatalogObject::SetInternal(value);
        SetModified(true);
    }
}

void TWDBColumn::SetReadOnly(bool value) {
    if (value != ReadOnly()) {
        TWDBCatalogObject::SetReadOnly(value);
        SetModified(true);
    }
}

// The row ID column's name is reserved in any letter case, before the general check for system
// objects is made.
void TWDBColumn::CheckNotSystem() const {
    if (EqualTextNoCase(GetName(), kRowIDColumnName)) {
        RaiseSystemObjectError();
    }
    TWDBCatalogObject::CheckNotSystem();
}

// Only the default schema's tables and views are asked for dependents of this column.
// RenameDependents goes through the same set.
void TWDBColumn::BuildDependencies() {
    if (TWDBCatalog* catalog = Catalog()) {
        catalog->DefaultSchema().VirtualTables().AddDependentsTo(*this);
    }
}

void TWDBColumn::RenameDependents(std::u16string_view newName) {
    if (TWDBCatalog* catalog = Catalog()) {
        catalog->DefaultSchema().VirtualTables().RenameReference(*this, newName);
    }
}

// Empties the lists but keeps the list objects, so that the column's expressions can still reach
// them. The destructor of the column list calls this on every column before any is freed.
void TWDBColumn::ForgetColumnReferences() {
    for (TWDBSelectedColumns* selection :
         {FDependentColumns.get(), FReferencedColumns.get(), FDefaultColumns.get()}) {
        if (selection != nullptr) {
            selection->Clear();
        }
    }
}

// Creates only what is missing, since generated and computed expressions use the same two lists.
// The expression classes look the lists up through the column at each use, so creating them after
// the expression is fine as long as nothing compiles in between.
void TWDBColumn::MakeReferenceSelections() {
    if (!FReferencedColumns) {
        FReferencedColumns = std::make_unique<TWDBSelectedColumns>(Root());
        FReferencedColumns->SetOwner(this);
    }
    if (!FReferencedFunctions) {
        FReferencedFunctions = std::make_unique<TWDBSelectedFunctions>(Root());
        FReferencedFunctions->SetOwner(this);
    }
}

// The function flag describes the freed expression, so it is dropped together with the lists. The
// expression itself must already be gone.
void TWDBColumn::FreeReferenceSelections() {
    FReferencedColumns.reset();
    FReferencedFunctions.reset();
    FCallsFunctions = false;
}

// Creates the list on first use and never fails to return one. DependentColumnList, in contrast,
// may be null, and is the one to use for merely looking.
TWDBSelectedColumns& TWDBColumn::DependentColumns() {
    if (!FDependentColumns) {
        FDependentColumns = std::make_unique<TWDBSelectedColumns>(Root());
    }
    return *FDependentColumns;
}

// Adds this column's users of the given object. Compiling comes first because the reference lists
// are filled only by a compile; without it they could be empty and a dependency would be missed. A
// column is looked up in the column lists, and any other object in the function lists.
void TWDBColumn::AddDependentsTo(TWDBConfigObject& obj) {
    Prepare();
    if (FGenerated || FComputed) {
        const bool isColumn = dynamic_cast<TWDBColumn*>(&obj) != nullptr;
        if (isColumn && FReferencedColumns) {
            FReferencedColumns->AddDependentsTo(obj);
        } else if (!isColumn && FReferencedFunctions) {
            FReferencedFunctions->AddDependentsTo(obj);
        }
    }
    if (FHasDefault) {
        const bool isColumn = dynamic_cast<TWDBColumn*>(&obj) != nullptr;
        if (isColumn && FDefaultColumns) {
            FDefaultColumns->AddDependentsTo(obj);
        } else if (!isColumn && FDefaultFunctions) {
            FDefaultFunctions->AddDependentsTo(obj);
        }
    }
}

// Moves recorded references from the object's present ID to the new one. The lists must be filled
// before the ID changes hands, hence the Prepare; the expression texts hold names and are not
// touched.
void TWDBColumn::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    Prepare();
    const bool isColumn = dynamic_cast<TWDBColumn*>(&obj) != nullptr;
    if (FGenerated || FComputed) {
        if (isColumn && FReferencedColumns) {
            FReferencedColumns->ChangeReferenceID(obj, newID);
        } else if (!isColumn && FReferencedFunctions) {
            FReferencedFunctions->ChangeReferenceID(obj, newID);
        }
    }
    if (FHasDefault) {
        if (isColumn && FDefaultColumns) {
            FDefaultColumns->ChangeReferenceID(obj, newID);
        } else if (!isColumn && FDefaultFunctions) {
            FDefaultFunctions->ChangeReferenceID(obj, newID);
        }
    }
}

// Renames an object inside the expressions that use it. With Qty renamed to Amount, a column
// generated as Qty * Price has its Qty references renamed, while a column that does not list Qty's
// ID is left alone and stays unmodified.
void TWDBColumn::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    Prepare();
    const std::u16string oldName = obj.GetName();
    const std::u16string renamed(newName);
    const bool isColumn = dynamic_cast<TWDBColumn*>(&obj) != nullptr;
    // The IDs in the lists decide whether an expression is touched, and only then is the old name
    // replaced. The column itself is accepted without a list entry, because ColumnReferenced
    // leaves self references out.
    auto rename = [&](TWDBCompiledExpr* expr, TWDBSelectedCatalogObjects* columns,
                      TWDBSelectedCatalogObjects* functions) {
        if (expr == nullptr) {
            return;
        }
        if (isColumn && (&obj == this || (columns != nullptr && columns->ContainsID(obj.ID())))) {
            expr->RenameIdentifier(tk::ColumnReference, oldName, renamed);
            SetModified(true);
        } else if (!isColumn && functions != nullptr && functions->ContainsID(obj.ID())) {
            expr->RenameIdentifier(tk::FunctionCall, oldName, renamed);
            SetModified(true);
        }
    };
    rename(FComputedExpr.get(), FReferencedColumns.get(), FReferencedFunctions.get());
    rename(FGeneratedExpr.get(), FReferencedColumns.get(), FReferencedFunctions.get());
    rename(FDefaultExpr.get(), FDefaultColumns.get(), FDefaultFunctions.get());
}

void TWDBColumn::RefreshOwnerTable() {
    if (TWDBBaseTable* table = OwnerTable()) {
        table->PropagateColumnCollation(*this);
    }
}

// The normalizing helper receives the whole FInfo, so a new type may bring other type fields along
// with it. The other type setters work the same way: an unchanged value returns early and leaves
// the column unmodified.
void TWDBColumn::SetDataType(int32_t code) {
    if (code == DataType()) {
        return;
    }
    NormalizeDataType(GetCharacterSet(), static_cast<TWDBDataType>(code), FInfo);
    SetModified(true);
}

void TWDBColumn::SetTypeQualifier(int32_t qualifier) {
    if (qualifier == FInfo.SubType) {
        return;
    }
    NormalizeSubType(GetCharacterSet(), qualifier, FInfo);
    SetModified(true);
}

void TWDBColumn::SetLength(int32_t length) {
    if (length == FInfo.Length) {
        return;
    }
    NormalizeLength(GetCharacterSet(), length, true, FInfo);
    SetModified(true);
}

void TWDBColumn::SetScale(int32_t scale) {
    if (scale == FInfo.Scale) {
        return;
    }
    NormalizeScale(scale, FInfo);
    SetModified(true);
}

void TWDBColumn::SetCollation(int32_t id) {
    if (id == FInfo.Collation) {
        return;
    }
    NormalizeCollation(id, FInfo);
    SetModified(true);
    // The owner table takes its information from this column, so it is told only after the
    // collation has been normalized.
    RefreshOwnerTable();
}

// Case-insensitivity is bit 20 of the collation number. Collation 5 becomes 5 + 1048576 = 1048581
// when switched on, and goes back to 5 when switched off. Going through SetCollation gives the
// normalizing, the modified mark and the table refresh, and does nothing if the bit already has
// the wanted state.
void TWDBColumn::SetCaseInsensitive(bool on) {
    constexpr int32_t kCaseInsensitiveBit = 1 << 20;
    SetCollation(on ? (FInfo.Collation | kCaseInsensitiveBit)
                    : (FInfo.Collation & ~kCaseInsensitiveBit));
}

namespace {

// Stores and marks the column modified only on a real change, so setting the same value again does
// not make an untouched column look edited.
template <typename T>
void SetField(TWDBColumn& column, T& field, const T& value) {
    if (field != value) {
        field = value;
        column.SetModified(true);
    }
}

}  // namespace

void TWDBColumn::SetNotNull(bool value) {
    SetField(*this, FNotNull, value);
}
void TWDBColumn::SetNotNullErrorCode(int32_t code) {
    SetField(*this, FNotNullErrorCode, code);
}
void TWDBColumn::SetNotNullErrorMessage(std::u16string_view text) {
    SetField(*this, FNotNullErrorMessage, std::u16string(text));
}
void TWDBColumn::SetIdentity(bool value) {
    SetField(*this, FIdentity, value);
}
void TWDBColumn::SetGeneratedByDefault(bool value) {
    SetField(*this, FGeneratedByDefault, value);
}
void TWDBColumn::SetIdentitySeed(int32_t value) {
    SetField(*this, FIdentitySeed, value);
}
void TWDBColumn::SetIdentityIncrement(int32_t value) {
    SetField(*this, FIdentityIncrement, value);
}
void TWDBColumn::SetBlobCompression(int32_t value) {
    SetField(*this, FBlobCompression, value);
}

// Generated and computed exclude each other: switching one on first switches the other off, which
// also frees the old reference lists, and new ones are then made. The new expression starts empty,
// so the caller has to supply its text. The column becomes read-only as well.
void TWDBColumn::SetGenerated(bool on) {
    if (on == FGenerated) {
        return;
    }
    if (on) {
        SetComputed(false);
        FGeneratedExpr = std::make_unique<TWDBGeneratedColumnExpr>(*this);
        MakeReferenceSelections();
        FGenerated = true;
        SetReadOnly(true);
    } else {
        // The expression goes before the lists it reports to. The lists survive only if a computed
        // expression still needs them.
        FGeneratedExpr.reset();
        FGenerated = false;
        if (!FComputed) {
            FreeReferenceSelections();
        }
    }
    SetModified(true);
}

// Mirrors SetGenerated. The mutual calls end because the second one finds its flag already off and
// returns at once.
void TWDBColumn::SetComputed(bool on) {
    if (on == FComputed) {
        return;
    }
    if (on) {
        SetGenerated(false);
        FComputedExpr = std::make_unique<TWDBComputedColumnExpr>(*this);
        MakeReferenceSelections();
        FComputed = true;
        SetReadOnly(true);
    } else {
        FComputedExpr.reset();
        FComputed = false;
        if (!FGenerated) {
            FreeReferenceSelections();
        }
    }
    SetModified(true);
}

// The default has its own pair of lists, apart from those of generated and computed expressions,
// so that its references can be dropped without touching theirs. The lists exist before the
// expression is made and outlive it when the default is removed.
void TWDBColumn::SetHasDefault(bool on) {
    if (on == FHasDefault) {
        return;
    }
    if (on) {
        FDefaultColumns = std::make_unique<TWDBSelectedColumns>(Root());
        FDefaultColumns->SetOwner(this);
        FDefaultFunctions = std::make_unique<TWDBSelectedFunctions>(Root());
        FDefaultFunctions->SetOwner(this);
        FDefaultExpr = std::make_unique<TWDBDefaultColumnExpr>(*this);
    } else {
        FDefaultExpr.reset();
        FDefaultColumns.reset();
        FDefaultFunctions.reset();
    }
    FHasDefault = on;
    SetModified(true);
}

// Names are compared ignoring case, so a new name that differs only in letter case is not stored
// and does not mark the column modified.
void TWDBColumn::SetOrigin(std::u16string_view name) {
    if (!EqualTextNoCase(FOrigin, name)) {
        FOrigin = std::u16string(name);
        SetModified(true);
    }
}

// Switching on requires an identity column; switching off is accepted for any column. The request
// does not mark the column modified, and SaveToStream does not write it.
void TWDBColumn::SetRestartIdentity(bool on) {
    if (on && !FIdentity) {
        RaiseNotIdentity();
    }
    FRestartIdentity = on;
}

// Bytes the column takes in a row: 9 for a blob whatever its declared size, otherwise the storage
// size plus one. An integer with a size of 4 takes 5. UpdateRowLayout adds these up, so a change
// here moves the offsets of the columns that follow.
int32_t TWDBColumn::GetRowDataSize() const noexcept {
    return FInfo.DataType == TWDBDataType::Blob ? 9 : FInfo.Size + 1;
}

// ---- Errors ------------------------------------------------------------------------------------

void TWDBColumn::RaiseColumnError(std::u16string_view text) const {
    TWDBConfigObject::RaiseMetadataError(text);
}

void TWDBColumn::RaiseInvalidDataType() const {
    RaiseColumnError(FormatText(u"The data type %s is invalid",
                                {GetDataTypeName(FInfo.DataType, FInfo.SubType)}));
}
void TWDBColumn::RaiseSizeBelowMinimum() const {
    RaiseColumnError(u"The size is below the minimum of 1");
}
void TWDBColumn::RaiseSizeAboveMaximum() const {
    RaiseColumnError(u"The size is above the maximum of " + LargeIntToStr(kMaxColumnLength));
}
void TWDBColumn::RaiseScaleBelowMinimum() const {
    RaiseColumnError(u"The scale is below the minimum of 0");
}
void TWDBColumn::RaiseScaleAboveMaximum() const {
    RaiseColumnError(u"The scale is above the maximum of " + LargeIntToStr(kMaxDecimalScale));
}
void TWDBColumn::RaiseInvalidIdentityType() const {
    RaiseColumnError(FormatText(u"The data type %s is invalid for an identity column",
                                {GetDataTypeName(FInfo.DataType, FInfo.SubType)}));
}
void TWDBColumn::RaiseIdentityDefault() const {
    RaiseColumnError(u"Default expressions cannot be specified for identity columns");
}
void TWDBColumn::RaiseNotIdentity() const {
    RaiseColumnError(u"Only identity columns can have their sequence restarted");
}
void TWDBColumn::RaiseInvalidCompression() const {
    RaiseColumnError(
        FormatText(u"The compression %s is invalid", {LargeIntToStr(FBlobCompression)}));
}
void TWDBColumn::RaiseIdentityGenerated() const {
    RaiseColumnError(u"Identity columns cannot be also generated columns");
}
void TWDBColumn::RaiseGeneratedDefault() const {
    RaiseColumnError(u"Default expressions cannot be specified for generated columns");
}

// ---- Copy, compare, store ----------------------------------------------------------------------

int64_t TWDBColumn::GetMemorySize() const {
    // Each UTF-16 character counts two bytes, so a ten-character message adds 20. The reference
    // lists are not counted.
    int64_t size =
        TWDBCatalogObject::GetMemorySize() +
        2 * static_cast<int64_t>(FNotNullErrorMessage.size() + FOrigin.size() + FAlterSQL.size());
    for (const TWDBCompiledExpr* expr :
         {static_cast<const TWDBCompiledExpr*>(FGeneratedExpr.get()),
          static_cast<const TWDBCompiledExpr*>(FComputedExpr.get()),
          static_cast<const TWDBCompiledExpr*>(FDefaultExpr.get())}) {
        if (expr != nullptr) {
            size += expr->GetMemorySize();
        }
    }
    return size;
}

// Copies the fields directly and rebuilds the expressions. A source that is not a column
// contributes only what the base class copies.
void TWDBColumn::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    const auto* other = dynamic_cast<const TWDBColumn*>(&source);
    if (other == nullptr) {
        return;
    }
    FInfo = other->FInfo;
    FNotNull = other->FNotNull;
    FNotNullErrorCode = other->FNotNullErrorCode;
    FNotNullErrorMessage = other->FNotNullErrorMessage;
    FIdentity = other->FIdentity;
    FGeneratedByDefault = other->FGeneratedByDefault;
    FIdentitySeed = other->FIdentitySeed;
    FIdentityIncrement = other->FIdentityIncrement;
    FBlobCompression = other->FBlobCompression;
    FOrigin = other->FOrigin;
    FOriginInUnique = other->FOriginInUnique;
    FOriginInPrimaryKey = other->FOriginInPrimaryKey;
    // New expressions (owned by this column) take the source's text and tree.
    SetGenerated(false);
    // Switching all three kinds off before setting them again discards old expressions and lists,
    // even where source and target have the same flags. The expressions made next belong to this
    // column, and CopyExpr then finds a target wherever the source has an expression.
    SetComputed(false);
    SetHasDefault(false);
    SetGenerated(other->FGenerated);
    SetComputed(other->FComputed);
    SetHasDefault(other->FHasDefault);
    CopyExpr(FGeneratedExpr, other->FGeneratedExpr.get());
    CopyExpr(FComputedExpr, other->FComputedExpr.get());
    CopyExpr(FDefaultExpr, other->FDefaultExpr.get());
    if (other->FDependentColumns) {
        DependentColumns().Assign(*other->FDependentColumns);
    } else {
        FDependentColumns.reset();
    }
    // Comes last, because the collation was written straight into FInfo above without passing
    // through SetCollation, which would have told the table.
    RefreshOwnerTable();
}

// Compares the definition only. The origin name and its two key flags are left out, so columns
// that differ in nothing but their origin count as equal; SetDifferenceState then produces no
// statement for them.
bool TWDBColumn::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* column = dynamic_cast<const TWDBColumn*>(&other);
    return column != nullptr && TWDBCatalogObject::IsEqual(other, compareIDs) &&
           FInfo.DataType == column->FInfo.DataType && FInfo.SubType == column->FInfo.SubType &&
           FInfo.Length == column->FInfo.Length && FInfo.Size == column->FInfo.Size &&
           FInfo.Scale == column->FInfo.Scale && FInfo.Collation == column->FInfo.Collation &&
           FNotNull == column->FNotNull && FNotNullErrorCode == column->FNotNullErrorCode &&
           FNotNullErrorMessage == column->FNotNullErrorMessage &&
           FGenerated == column->FGenerated &&
           SameExpr(FGeneratedExpr.get(), column->FGeneratedExpr.get()) &&
           FIdentity == column->FIdentity && FGeneratedByDefault == column->FGeneratedByDefault &&
           FIdentitySeed == column->FIdentitySeed &&
           FIdentityIncrement == column->FIdentityIncrement && FComputed == column->FComputed &&
           SameExpr(FComputedExpr.get(), column->FComputedExpr.get()) &&
           FHasDefault == column->FHasDefault &&
           SameExpr(FDefaultExpr.get(), column->FDefaultExpr.get()) &&
           FBlobCompression == column->FBlobCompression;
}

// The order and the version tests must match LoadFromStream exactly, because the stream carries no
// field names. The short form is a subset without collation, expressions and origin, and
// LoadFromStream does not read it.
void TWDBColumn::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    if (shortForm) {
        for (int32_t n : {DataType(), FInfo.SubType, FInfo.Length, FInfo.Size, FInfo.Scale}) {
            stream.WriteInteger(n);
        }
        stream.WriteBoolean(FIdentity);
        stream.WriteBoolean(FComputed);
        stream.WriteInteger(FBlobCompression);
        return;
    }
    const int64_t version = GetVersion();
    for (int32_t n :
         {DataType(), FInfo.SubType, FInfo.Length, FInfo.Size, FInfo.Scale, FInfo.Collation}) {
        stream.WriteInteger(n);
    }
    stream.WriteBoolean(FNotNull);
    // Fields newer than the owner's catalog version are left out, so the reader, which makes the
    // same test, does not consume bytes that were never written.
    if (version >= kCatalogVersion204) {
        stream.WriteInteger(FNotNullErrorCode);
        stream.WriteString(FNotNullErrorMessage);
    }
    if (version > kCatalogVersion100) {
        stream.WriteBoolean(FGenerated);
        if (FGenerated) {
            FGeneratedExpr->SaveToStream(stream);
        }
    }
    stream.WriteBoolean(FIdentity);
    stream.WriteBoolean(FGeneratedByDefault);
    stream.WriteInteger(FIdentitySeed);
    stream.WriteInteger(FIdentityIncrement);
    stream.WriteBoolean(FComputed);
    if (FComputed) {
        FComputedExpr->SaveToStream(stream);
    }
    stream.WriteBoolean(FHasDefault);
    if (FHasDefault) {
        FDefaultExpr->SaveToStream(stream);
    }
    stream.WriteInteger(FBlobCompression);
    stream.WriteString(FOrigin);
    if (version >= kCatalogVersion107) {
        stream.WriteBoolean(FOriginInUnique);
        stream.WriteBoolean(FOriginInPrimaryKey);
    }
}

// Reads the full form in the order in which it was saved. The base part comes first, and the
// version tests repeat those of the writer.
void TWDBColumn::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    const int64_t version = GetVersion();
    FInfo.DataType = static_cast<TWDBDataType>(stream.ReadInteger());
    FInfo.SubType = stream.ReadInteger();
    FInfo.Length = stream.ReadInteger();
    FInfo.Size = stream.ReadInteger();
    FInfo.Scale = stream.ReadInteger();
    FInfo.Collation = stream.ReadInteger();
    FNotNull = stream.ReadBoolean();
    if (version >= kCatalogVersion204) {
        FNotNullErrorCode = stream.ReadInteger();
        stream.ReadString(FNotNullErrorMessage);
    }
    if (version > kCatalogVersion100) {
        // The setter, not a plain assignment, is needed here: it creates the expression and its
        // lists, which the next lines load into. Computed and default expressions are read the
        // same way.
        SetGenerated(stream.ReadBoolean());
        if (FGenerated) {
            FGeneratedExpr->LoadFromStream(stream);
        }
    }
    FIdentity = stream.ReadBoolean();
    FGeneratedByDefault = stream.ReadBoolean();
    FIdentitySeed = stream.ReadInteger();
    FIdentityIncrement = stream.ReadInteger();
    SetComputed(stream.ReadBoolean());
    if (FComputed) {
        FComputedExpr->LoadFromStream(stream);
    }
    SetHasDefault(stream.ReadBoolean());
    if (FHasDefault) {
        FDefaultExpr->LoadFromStream(stream);
    }
    FBlobCompression = stream.ReadInteger();
    stream.ReadString(FOrigin);
    if (version >= kCatalogVersion107) {
        FOriginInUnique = stream.ReadBoolean();
        FOriginInPrimaryKey = stream.ReadBoolean();
    }
}

// ---- Validation and compile --------------------------------------------------------------------

void TWDBColumn::Validate() {
    TWDBCatalogObject::Validate();
    const TWDBDataType type = FInfo.DataType;
    if (type == TWDBDataType::Unknown) {
        RaiseInvalidDataType();
    }
    if (type == TWDBDataType::Char || type == TWDBDataType::Byte) {
        if (FInfo.Length <= 0) {
            RaiseSizeBelowMinimum();
        }
        if (FInfo.Length > kMaxColumnLength) {
            RaiseSizeAboveMaximum();
        }
    }
    if (type == TWDBDataType::Decimal) {
        if (FInfo.Scale < 0) {
            RaiseScaleBelowMinimum();
        }
        if (FInfo.Scale > kMaxDecimalScale) {
            RaiseScaleAboveMaximum();
        }
    }
    // A blob accepts a compression from 0 to 9, and any other type only 0. A blob with 10 is
    // refused, and so is an integer column with 1.
    if (type == TWDBDataType::Blob ? (FBlobCompression < 0 || FBlobCompression > 9)
                                   : FBlobCompression != 0) {
        RaiseInvalidCompression();
    }
    // An identity column must be an integer without a default. The generated check below adds that
    // it cannot be generated either, and that a generated column cannot have a default.
    if (FIdentity) {
        if (type != TWDBDataType::Integer) {
            RaiseInvalidIdentityType();
        }
        if (FHasDefault) {
            RaiseIdentityDefault();
        }
    }
    if (FGenerated) {
        if (FIdentity) {
            RaiseIdentityGenerated();
        }
        if (FHasDefault) {
            RaiseGeneratedDefault();
        }
    }
}

// Compiles the expressions, which fills the reference lists used by the dependency and rename
// methods. A generated expression waits until the column belongs to a base table; computed and
// default expressions have no such condition.
void TWDBColumn::Prepare() {
    if (FGeneratedExpr && OwnerTable() != nullptr) {
        FGeneratedExpr->Compile();
    }
    if (FComputedExpr) {
        FComputedExpr->Compile();
    }
    if (FDefaultExpr) {
        FDefaultExpr->Compile();
    }
}

// Uncompiling also empties the lists and removes this column from other columns' dependents, so
// those methods need a new Prepare afterwards.
void TWDBColumn::Unprepare() {
    if (FGeneratedExpr) {
        FGeneratedExpr->Uncompile();
    }
    if (FComputedExpr) {
        FComputedExpr->Uncompile();
    }
    if (FDefaultExpr) {
        FDefaultExpr->Uncompile();
    }
}

// Returns the last column the walk reaches, which is this column itself when it has no usable
// origin. If a view column V2.a comes from V1.a, and that from table column T.a without an origin,
// the result is T.a.
TWDBColumn& TWDBColumn::ResolveOriginColumn() {
    TWDBColumn* current = this;
    // An origin names a table's or a view's column; a view's column is followed to its own
    // origin. The walk stops at an origin in another database or one that names nothing, and
    // a bounded walk keeps a cycle of origins from looping.
    for (int32_t step = 0; step < 64 && !current->FOrigin.empty(); ++step) {
        std::u16string database, schema, table, column;
        SplitQualifiedName(current->FOrigin, database, schema, column, table);
        TWDBCatalog* catalog = current->Catalog();
        if (catalog == nullptr || !database.empty()) {
            break;
        }
        TWDBSchema* home = catalog->GetSchema(schema, false);
        TWDBVirtualTable* source =
            home != nullptr ? catalog->FindTableOrView(*home, table, true, false) : nullptr;
        auto* next = source != nullptr
                         ? static_cast<TWDBColumn*>(source->Columns().FindByName(column, false))
                         : nullptr;
        // A column that names itself as its origin ends the walk at once, without using up the
        // step limit.
        if (next == nullptr || next == current) {
            break;
        }
        current = next;
    }
    return *current;
}

// Recomputes whether the origin column is part of a unique or primary key. Both flags stay false
// when there is no origin or when it does not end at a base table's column.
void TWDBColumn::ResolveOriginKeys() {
    // Both flags are stored: the stamp moves when the answer differs from the last.
    struct TNoteChange {
        // The two values below are initialized from this member, so it must stay declared first.
        // The destructor runs at each return, which spares every exit its own comparison. A flag
        // that goes from true to false and back to true within the method is no change.
        TWDBColumn& Column;
        const bool InUnique = Column.FOriginInUnique;
        const bool InPrimaryKey = Column.FOriginInPrimaryKey;
        ~TNoteChange() {
            if (Column.FOriginInUnique != InUnique || Column.FOriginInPrimaryKey != InPrimaryKey) {
                Column.NoteChange();
            }
        }
    } note{*this};
    // Has to follow the guard object above, which must see the old values.
    FOriginInUnique = false;
    FOriginInPrimaryKey = false;
    if (FOrigin.empty()) {
        return;
    }
    TWDBColumn& origin = ResolveOriginColumn();
    TWDBBaseTable* table = origin.OwnerTable();
    if (table == nullptr) {
        return;
    }
    // Constraints are searched in list order, and the first key that contains the column decides.
    // The search ends there, so at most one of the two flags becomes true.
    for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
        TWDBConstraint& key = table->Constraints().Items(i);
        if (!key.IsKey()) {
            continue;
        }
        for (int32_t j = 0; j < key.Columns()->Count(); ++j) {
            if (key.Columns()->Items(j).ColumnID() == origin.ID()) {
                (key.ConstraintType() == kConstraintPrimaryKey ? FOriginInPrimaryKey
                                                               : FOriginInUnique) = true;
                return;
            }
        }
    }
}

// Called on the new definition with the old one as argument, and returns a set of flags for the
// work an alteration needs. It also has side effects: dependent constraints and indexes are
// marked, and this column's source position is set.
int32_t TWDBColumn::CompareForAlter(TWDBColumn& old) {
    // Decides whether stored row data can stay as it is. A computed column's text is not compared
    // here, since UpdateRowLayout gives computed columns no room in the row. For a generated
    // column the text matters, though not its letter case.
    const bool storageEqual =
        FInfo.DataType == old.FInfo.DataType && FInfo.Length == old.FInfo.Length &&
        FInfo.Size == old.FInfo.Size && FGenerated == old.FGenerated &&
        (!FGenerated || SameTextNoCase(FGeneratedExpr.get(), old.FGeneratedExpr.get())) &&
        FComputed == old.FComputed;
    int32_t result = storageEqual ? kAlterColumnKept : kAlterColumnRewritten;
    if (FInfo.DataType == TWDBDataType::Blob && FBlobCompression != old.FBlobCompression) {
        result |= kAlterBlobCompression;
    }
    // Existing rows need a check only when NOT NULL is added; dropping it cannot make a stored row
    // invalid.
    if (FNotNull && !old.FNotNull) {
        result |= kAlterCheckRows;
    }
    // Wider than the storage test, because keys, checks and indexes also depend on collation and
    // computed text. Changing only the collation leaves the column kept, yet a dependent normal or
    // text index is still rebuilt, giving kAlterColumnKept with kAlterIndexRebuild added.
    const bool changed = FInfo.DataType != old.FInfo.DataType || FInfo.Length != old.FInfo.Length ||
                         FInfo.Size != old.FInfo.Size || FInfo.Collation != old.FInfo.Collation ||
                         FGenerated != old.FGenerated ||
                         !SameTextNoCase(FGeneratedExpr.get(), old.FGeneratedExpr.get()) ||
                         FComputed != old.FComputed ||
                         !SameTextNoCase(FComputedExpr.get(), old.FComputedExpr.get());
    if (changed) {
        // Cleared before resolving, so that the walk below sees the present dependents and not
        // entries left from an earlier call.
        old.ClearDependencies();
        old.ResolveDependencies();
        if (TWDBSelectedConfigObjects* dependencies = old.DependencyList()) {
            for (int32_t i = 0; i < dependencies->Count(); ++i) {
                TWDBConfigObject& dependent = dependencies->GetItem(i);
                if (auto* constraint = dynamic_cast<TWDBConstraint*>(&dependent)) {
                    constraint->SetAltered(true);
                    const int32_t type = constraint->ConstraintType();
                    // Relies on the constraint constants being ordered: every type from the
                    // primary key to the unique constant counts as a key. A new constant placed
                    // between them would be treated as one too.
                    if (type >= kConstraintPrimaryKey && type <= kConstraintUnique) {
                        result |= kAlterKeyConstraint;
                    } else if (type == kConstraintCheck) {
                        result |= kAlterCheckRows;
                    }
                } else if (auto* index = dynamic_cast<TWDBIndex*>(&dependent)) {
                    if (index->Type() == kIndexNormal || index->Type() == kIndexText) {
                        index->SetRebuild(true);
                        TWDBIndexColumns& columns = index->Columns();
                        // The index columns take over the new definition, since the rebuild has to
                        // work with the altered column and not the old one.
                        for (int32_t j = 0; j < columns.Count(); ++j) {
                            columns.Items(j).FollowColumn(*this);
                        }
                        result |= kAlterIndexRebuild;
                    }
                }
            }
        }
    }
    // Only a real change of an existing generated expression discards the old position and gives
    // -1. Rewriting a + b as A + B keeps it, and so does changing a column from plain to
    // generated.
    const bool regenerate = FGenerated && old.FGenerated &&
                            !SameTextNoCase(FGeneratedExpr.get(), old.FGeneratedExpr.get());
    FSourcePosition = regenerate ? -1 : old.FSourcePosition;
    return result;
}

// ---- SQL texts ---------------------------------------------------------------------------------

std::u16string TWDBColumn::GetDefinitionSQL(bool withDescription) {
    std::u16string sql =
        GetDataTypeDeclaration(FInfo.DataType, FInfo.SubType, FInfo.Length, FInfo.Scale);
    if (IsCharacter() || IsClob()) {
        TWDBConfig* config = GetConfig();
        const std::u16string name =
            config != nullptr ? config->GetCollationName(FInfo.Collation) : std::u16string();
        // Without a configuration the name is empty, and the clause is still written with an empty
        // quoted name.
        sql += u" COLLATE " + QuoteString(name, u'"');
    }
    if (FInfo.DataType == TWDBDataType::Blob && FBlobCompression != 0) {
        sql += u" COMPRESSION " + LargeIntToStr(FBlobCompression);
    }
    if (FGenerated) {
        sql += u" GENERATED ALWAYS AS " + TrimSQLText(FGeneratedExpr->Text());
    } else if (FIdentity) {
        sql += FGeneratedByDefault ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                                   : u" GENERATED ALWAYS AS IDENTITY (START WITH ";
        sql += LargeIntToStr(FIdentitySeed) + u", INCREMENT BY " +
               LargeIntToStr(FIdentityIncrement) + u")";
    } else if (FComputed) {
        sql += u" COMPUTED ALWAYS AS " + TrimSQLText(FComputedExpr->Text());
    } else if (FHasDefault) {
        sql += u" DEFAULT " + TrimSQLText(FDefaultExpr->Text());
    }
    if (FNotNull) {
        sql += u" NOT NULL";
        // The error clause hangs on the code: with code 0 neither the code nor the message is
        // written.
        if (FNotNullErrorCode != 0) {
            sql += u" ERROR CODE " + LargeIntToStr(FNotNullErrorCode) + u" MESSAGE " +
                   QuoteString(TrimSQLText(FNotNullErrorMessage), u'\'');
        }
    }
    if (withDescription && !Description().empty()) {
        sql += u" DESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

// Both parameters are ignored; the description is always included if there is one.
std::u16string TWDBColumn::GetCreateSQL(bool, bool) {
    return QuoteString(GetName(), u'"') + u" " + GetDefinitionSQL(true);
}

std::u16string TWDBColumn::GetDropSQL(bool, bool) {
    return u"DROP COLUMN " + QuoteString(GetName(), u'"');
}

// Keeps the statement that turns this column into the other one. Created and dropped use this
// column's own definition, while altered combines this column's name with the other's definition.
// An unknown kind leaves the previous text in place.
void TWDBColumn::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) {
    switch (kind) {
        case kDifferenceCreated:
            FAlterSQL = u"ADD COLUMN " + GetCreateSQL();
            break;
        case kDifferenceAltered: {
            auto* column = dynamic_cast<TWDBColumn*>(other);
            // Equality ignores IDs, since the same column may carry different IDs on the two
            // sides. The text is cleared so that no statement from an earlier comparison remains.
            if (column == nullptr || IsEqual(*column, false)) {
                FAlterSQL.clear();
                break;
            }
            FAlterSQL = u"ALTER COLUMN " + QuoteString(GetName(), u'"') + u" AS " +
                        column->GetDefinitionSQL(false);
            // Handled here and not by GetDefinitionSQL, which skips an empty description. When a
            // description has been removed, the clause must still appear with an empty text to
            // clear it.
            if (column->Description() != Description()) {
                FAlterSQL +=
                    u" DESCRIPTION " + QuoteString(TrimSQLText(column->Description()), u'\'');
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

// ---- TWDBColumns -------------------------------------------------------------------------------

TWDBColumns::TWDBColumns(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}

TWDBColumns::~TWDBColumns() {
    // The selections of the columns name each other; empty them all before any column is
    // freed, whatever the order the items go in.
    for (int32_t i = 0; i < Count(); ++i) {
        Items(i).ForgetColumnReferences();
    }
}

// Drops references to columns that are no longer in the list, so that no column's selection keeps
// pointing at a removed one. The surviving addresses are gathered first, and entries are matched
// by address, not by ID or name.
void TWDBColumns::ItemsChanged() {
    std::unordered_set<const TWDBConfigObject*> live;
    for (int32_t i = 0; i < Count(); ++i) {
        live.insert(&GetItem(i));
    }
    for (int32_t i = 0; i < Count(); ++i) {
        for (TWDBSelectedColumns* selection :
             {Items(i).DependentColumnList(), Items(i).ReferencedColumns(),
              Items(i).DefaultColumns()}) {
            // A missing selection starts at -1 and skips the loop. Going backwards keeps the
            // remaining positions valid after each deletion.
            for (int32_t j = selection != nullptr ? selection->Count() - 1 : -1; j >= 0; --j) {
                if (live.count(&selection->GetItem(j)) == 0) {
                    selection->Delete(j);
                }
            }
        }
    }
}

std::unique_ptr<TWDBConfigObject> TWDBColumns::CreateItem() {
    return std::make_unique<TWDBColumn>(Catalog());
}

// Makes a per-kind list on first use, so a table without blobs, for example, need not hold a blob
// list. UpdateRowLayout therefore tests each list before clearing it.
TWDBSelectedColumns& TWDBColumns::Get(std::unique_ptr<TWDBSelectedColumns>& list) {
    if (!list) {
        list = std::make_unique<TWDBSelectedColumns>(Root());
    }
    return *list;
}

// The layout is computed after the base checks, so a list that fails them keeps its previous
// offsets. Assign and LoadFromStream also end with this step, because both may replace the
// columns.
void TWDBColumns::Validate() {
    TWDBCatalogObjects::Validate();
    UpdateRowLayout();
}

void TWDBColumns::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObjects::Assign(source, option);
    UpdateRowLayout();
}

void TWDBColumns::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObjects::LoadFromStream(stream);
    UpdateRowLayout();
}

// The dependents are derived from reference lists that compiling fills, so the base step has to
// come first.
void TWDBColumns::Prepare() {
    TWDBCatalogObjects::Prepare();
    UpdateColumnDependencies();
}

// Rebuilds offsets, row size and per-kind lists from scratch in list order. With a header of H
// bytes, an integer of size 4 sits at H, a blob after it at H + 5, and the next column at H + 14.
// A column may appear in several lists, such as blob and not null.
void TWDBColumns::UpdateRowLayout() {
    FRowSize = kRowHeaderSize;
    for (auto* list : {&FBlobColumns, &FNotNullColumns, &FGeneratedColumns, &FIdentityColumns,
                       &FComputedColumns, &FDefaultColumns}) {
        if (*list) {
            (*list)->Clear();
        }
    }
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBColumn& column = Items(i);
        column.SetRowOffset(FRowSize);
        if (column.Type() == TWDBDataType::Blob) {
            GetBlobColumns().AddReference(column);
        }
        if (column.NotNull()) {
            GetNotNullColumns().AddReference(column);
        }
        if (column.Generated()) {
            GetGeneratedColumns().AddReference(column);
        }
        if (column.Identity()) {
            GetIdentityColumns().AddReference(column);
        }
        if (column.Computed()) {
            GetComputedColumns().AddReference(column);
        }
        if (column.HasDefault()) {
            GetDefaultColumns().AddReference(column);
        }
        // A computed column has an offset but takes no room, so the column after it gets the same
        // offset.
        if (!column.Computed()) {
            FRowSize += column.GetRowDataSize();
        }
    }
}

// Turns the reference lists around: if Total is generated as Price * Qty, then Total is added to
// the dependents of both Price and Qty. Every pair of columns is tested, so the work grows with
// the square of their number. Defaults are not considered.
void TWDBColumns::UpdateColumnDependencies() {
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBColumn& column = Items(i);
        // Old entries go first, so a column whose last dependent was removed or rewritten ends up
        // with an empty list.
        if (TWDBSelectedColumns* dependents = column.DependentColumnList()) {
            dependents->Clear();
        }
        for (int32_t j = 0; j < Count(); ++j) {
            TWDBColumn& other = Items(j);
            if (j != i && (other.Generated() || other.Computed()) &&
                other.ReferencedColumns() != nullptr &&
                other.ReferencedColumns()->ContainsID(column.ID())) {
                column.DependentColumns().AddReference(other);
            }
        }
        if (TWDBSelectedColumns* dependents = column.DependentColumnList()) {
            dependents->SortAndRemoveDuplicates();
        }
    }
}

// Sets up only the layout of the system table that lists columns; no rows are added here. The key
// needs the table name as well as the column name, because the same column name may occur in many
// tables.
void TWDBColumns::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"Type", 30, true);
    table.AddVarChar(u"Collation", 40, true);
    for (const char16_t* name : {u"Length", u"Precision", u"Scale", u"BlobCompression"}) {
        table.AddColumn(name, TWDBDataType::Integer);
    }
    table.AddColumn(u"Nullable", TWDBDataType::Boolean);
    table.AddColumn(u"ErrorCode", TWDBDataType::Integer);
    table.AddClob(u"ErrorMessage", false);
    table.AddColumn(u"Generated", TWDBDataType::Boolean);
    table.AddVarChar(u"GeneratedWhen", 15, true);
    table.AddClob(u"GenerateExpr", false);
    table.AddColumn(u"Identity", TWDBDataType::Boolean);
    table.AddColumn(u"IdentitySeed", TWDBDataType::Integer);
    table.AddColumn(u"IdentityIncrement", TWDBDataType::Integer);
    table.AddColumn(u"Computed", TWDBDataType::Boolean);
    table.AddClob(u"ComputeExpr", false);
    table.AddClob(u"DefaultExpr", false);
    table.AddColumn(u"OrdinalPos", TWDBDataType::Integer);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"TableName");
    table.AddKey(u"Name");
}

}  // namespace wrendb
