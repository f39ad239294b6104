/*
 * Implements the primary key, unique, foreign key and check constraints of a table: their parts,
 * streaming, comparison and SQL. The constraint type decides which parts exist, and most methods
 * switch on it and use those parts without a null test, so the parts are made as soon as the type
 * is set, assigned or loaded. References to tables, columns, indexes and other constraints are
 * kept as IDs, with pointers beside them that are resolved on first use and dropped by
 * ClearDependencies. A check instead refers by name in its expression text; compiling it fills the
 * column and function lists that dependency tracking and renaming read.
 */
#include "engines/wrendb/catalog/wdb_constraint.h"

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

namespace {

std::u16string Quoted(std::u16string_view name) {
    return QuoteString(name, u'"');
}

// A table of the schema by ID; the working copy while the table has one.
TWDBBaseTable& FindSchemaTable(const TWDBConfigObject& asker, TWDBSchema* schema, int32_t id) {
    // The raise has to leave the function, since the next statement dereferences the schema.
    if (schema == nullptr) {
        asker.RaiseMetadataError(u"The constraint belongs to no schema");
    }
    auto& table = static_cast<TWDBBaseTable&>(*schema->BaseTables().FindByID(id, true));
    // The copy sits in the temporary tables under the same ID as the stored table. If none is
    // found there despite the flag, the stored table is returned instead of an error.
    if (table.HasWorkingCopy()) {
        if (auto* copy =
                static_cast<TWDBBaseTable*>(schema->TemporaryTables().FindByID(id, false))) {
            return *copy;
        }
    }
    return table;
}

}  // namespace

// ---- TWDBCheckExpr -----------------------------------------------------------------------------

TWDBCheckExpr::TWDBCheckExpr(TWDBConstraint& constraint)
    : TWDBCatalogExpr(&constraint), FConstraint(constraint) {
    // The expression keeps a reference to its constraint, so the constraint must outlive it; the
    // constraint's destructor and FreePartsNotOf free the expression before the lists it fills.
    SetCatalog(constraint.Catalog());
}

std::u16string TWDBCheckExpr::GetExprType() const {
    return FConstraint.GetName() + u" check constraint expression";
}

// Null while the constraint is not yet in a table's list, so there is then no table to look up
// column names in.
TWDBBaseTable* TWDBCheckExpr::GetDefaultTable() const {
    return FConstraint.Table();
}

// Both query names ignore the token: whatever it is, the answer is the constraint's own schema or
// table, or an empty text while the constraint has none.
std::u16string TWDBCheckExpr::GetQuerySchemaName(const TWDBExprToken*) const {
    TWDBSchema* schema = FConstraint.GetSchema();
    return schema != nullptr ? schema->GetName() : std::u16string();
}

std::u16string TWDBCheckExpr::GetQueryTableName(const TWDBExprToken*) const {
    TWDBBaseTable* table = FConstraint.Table();
    return table != nullptr ? table->GetName() : std::u16string();
}

// Records a column that the check uses, so that AddDependentsTo and RenameReference of the
// constraint can find it later.
void TWDBCheckExpr::ColumnReferenced(TWDBExprToken* token) {
    TWDBBaseTable* table = FConstraint.Table();
    TWDBSelectedColumns* columns = FConstraint.CheckColumns();
    if (table == nullptr || columns == nullptr || token == nullptr) {
        return;
    }
    // The token's number is taken as a position in the table's column list, not as a column ID.
    // With 5 columns, 0 to 4 are accepted; -1 or 5 is ignored without an error.
    const int32_t position = token->Number();
    if (position >= 0 && position < table->Columns().Count()) {
        columns->AddReference(table->Columns().Items(position));
    }
}

// Records a called routine as a dependency of the check. A token for which CalledRoutine returns
// null adds nothing.
void TWDBCheckExpr::FunctionReferenced(TWDBExprToken* token) {
    TWDBSelectedFunctions* functions = FConstraint.CheckFunctions();
    if (TWDBConfigObject* function = CalledRoutine(token); function != nullptr && functions) {
        functions->AddReference(*function);
    }
}

// References are appended as they are met, so a check such as a > 0 AND a < 10 can add column a
// twice. Sorting and removing duplicates afterwards leaves one entry per object.
void TWDBCheckExpr::AfterCompile() {
    if (FConstraint.CheckColumns() != nullptr) {
        FConstraint.CheckColumns()->SortAndRemoveDuplicates();
    }
    if (FConstraint.CheckFunctions() != nullptr) {
        FConstraint.CheckFunctions()->SortAndRemoveDuplicates();
    }
}

// Empties the lists, so that a later compile does not add its references to those of the previous
// text.
void TWDBCheckExpr::AfterUncompile() {
    if (FConstraint.CheckColumns() != nullptr) {
        FConstraint.CheckColumns()->Clear();
    }
    if (FConstraint.CheckFunctions() != nullptr) {
        FConstraint.CheckFunctions()->Clear();
    }
}

// ---- TWDBConstraintColumn ----------------------------------------------------------------------

TWDBConstraint* TWDBConstraintColumn::Constraint() const {
    // The direct owner is the column list, and the owner of that list is the constraint. The
    // result is null while the column is in no list or the list belongs to something else, so
    // callers have to test it.
    return Owner() != nullptr ? dynamic_cast<TWDBConstraint*>(Owner()->Owner()) : nullptr;
}

// The table in which FColumnID is looked up. Key columns belong to the constraint's own table; the
// target column class overrides this to use the referenced table.
TWDBBaseTable* TWDBConstraintColumn::ColumnTable() const {
    TWDBConstraint* constraint = Constraint();
    return constraint != nullptr ? constraint->Table() : nullptr;
}

// Unlike the base version this can raise, because GetTargetTable looks the table up by ID and
// insists on finding it.
TWDBBaseTable* TWDBTargetTableColumn::ColumnTable() const {
    TWDBConstraint* constraint = Constraint();
    return constraint != nullptr ? &constraint->GetTargetTable() : nullptr;
}

// Works without raising and without filling the cached pointer, so it can be used on a column
// whose reference is broken; the result is then an empty name. GetColumn is the strict
// counterpart.
std::u16string TWDBConstraintColumn::GetName() const {
    if (FColumn != nullptr) {
        return FColumn->GetName();
    }
    TWDBBaseTable* table = nullptr;
    // For a target column, finding the table can itself fail, for example when the target table ID
    // matches no table of the schema. That counts as an unknown name here.
    try {
        table = ColumnTable();
    } catch (const std::exception&) {
        return {};
    }
    TWDBConfigObject* column =
        table != nullptr ? table->Columns().FindByID(FColumnID, false) : nullptr;
    return column != nullptr ? column->GetName() : std::u16string();
}

// Drops only the pointer. FColumnID stays, so the next GetColumn finds the column again, even if
// the column object was replaced meanwhile.
void TWDBConstraintColumn::ClearDependencies() {
    TWDBCatalogObject::ClearDependencies();
    FColumn = nullptr;
}

// Passes the question up to the constraint, which answers with its table when it has one. A column
// outside any constraint answers with itself.
TWDBConfigObject& TWDBConstraintColumn::GetReferencingObject() {
    TWDBConstraint* constraint = Constraint();
    return constraint != nullptr ? constraint->GetReferencingObject() : *this;
}

// Resolves the ID on first use and keeps the pointer until ClearDependencies, Assign or
// LoadFromStream drops it. Raises when the column has no table or the table has no column with
// this ID.
TWDBColumn& TWDBConstraintColumn::GetColumn() {
    if (FColumn == nullptr) {
        TWDBBaseTable* table = ColumnTable();
        if (table == nullptr) {
            RaiseMetadataError(u"The constraint column belongs to no table");
        }
        FColumn = static_cast<TWDBColumn*>(table->Columns().FindByID(FColumnID, true));
    }
    return *FColumn;
}

// The pointer is replaced in any case, since a different object may carry the same ID, but the
// modified mark is set only when the stored ID changes.
void TWDBConstraintColumn::SetColumn(TWDBColumn& column) {
    FColumn = &column;
    if (column.ID() != FColumnID) {
        FColumnID = column.ID();
        SetModified(true);
    }
}

// Registers the constraint as the dependent, not this list entry. The type test comes with the ID
// test because an index or a table may have the same number as the column.
void TWDBConstraintColumn::AddDependentsTo(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr && obj.ID() == FColumnID) {
        if (TWDBConstraint* constraint = Constraint()) {
            obj.GetDependencies().AddReference(*constraint);
        }
    }
}

// Follows a column that gets a new ID: with FColumnID 7, a change of column 7 to 12 stores 12,
// while a change of any other column or of a table numbered 7 leaves it alone.
void TWDBConstraintColumn::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    if (dynamic_cast<TWDBColumn*>(&obj) != nullptr && obj.ID() == FColumnID) {
        FColumnID = newID;
        SetModified(true);
    }
}

void TWDBConstraintColumn::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBConstraintColumn*>(&source)) {
        FColumnID = other->FColumnID;
        // The source's pointer may lead into another table's columns, so it is not copied; the ID
        // is resolved afresh from this column's own table.
        FColumn = nullptr;
    }
}

// Comparing by ID suits two definitions from the same catalog. Comparing by name suits tables
// whose columns were numbered separately: IDs 3 and 8 are equal then if both columns are called
// Price, in whatever case.
bool TWDBConstraintColumn::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* column = dynamic_cast<const TWDBConstraintColumn*>(&other);
    if (column == nullptr) {
        return false;
    }
    return compareIDs ? FColumnID == column->FColumnID
                      : EqualTextNoCase(GetName(), column->GetName());
}

// Only the ID is stored, after the inherited fields. LoadFromStream reads in the same order, so a
// change to one needs the same change in the other.
void TWDBConstraintColumn::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FColumnID);
}

void TWDBConstraintColumn::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FColumnID = stream.ReadInteger();
    // A pointer from before the load may not match the ID just read.
    FColumn = nullptr;
}

// GetColumn raises if the ID leads to no column, so this checks that the reference resolves as
// well as that the type is allowed.
void TWDBConstraintColumn::Validate() {
    TWDBCatalogObject::Validate();
    if (GetColumn().Type() == TWDBDataType::Blob) {
        RaiseBlobColumn();
    }
}

void TWDBConstraintColumn::RaiseBlobColumn() const {
    TWDBConfigObject::RaiseMetadataError(
        FormatText(u"The BLOB column %s cannot be used in a constraint", {GetName()}));
}

// Gives just the quoted name; the column list's text is placed between parentheses by
// BuildDefinitionSQL.
std::u16string TWDBConstraintColumn::GetCreateSQL(bool, bool) {
    return Quoted(GetName());
}

// ---- TWDBSourceConstraint ----------------------------------------------------------------------

void TWDBSourceConstraint::ClearDependencies() {
    // Both IDs survive, so GetTable and GetConstraint can resolve the entry again.
    TWDBCatalogObject::ClearDependencies();
    FTable = nullptr;
    FConstraint = nullptr;
}

// The entry sits in a list owned by the constraint, so the owner's owner is asked, as for a
// constraint column.
TWDBConfigObject& TWDBSourceConstraint::GetReferencingObject() {
    auto* constraint =
        Owner() != nullptr ? dynamic_cast<TWDBConstraint*>(Owner()->Owner()) : nullptr;
    return constraint != nullptr ? constraint->GetReferencingObject() : *this;
}

// The entry itself knows no schema; it goes through the constraint that holds it. Without such a
// constraint the schema is null and FindSchemaTable raises. While the table has a working copy,
// the pointer kept here is that copy.
TWDBBaseTable& TWDBSourceConstraint::GetTable() {
    if (FTable == nullptr) {
        auto* constraint =
            Owner() != nullptr ? dynamic_cast<TWDBConstraint*>(Owner()->Owner()) : nullptr;
        FTable = &FindSchemaTable(*this, constraint != nullptr ? constraint->GetSchema() : nullptr,
                                  FTableID);
    }
    return *FTable;
}

// The modified mark follows the ID, not the pointer: setting a working copy with the same ID as
// the stored table replaces the pointer but does not count as a change.
void TWDBSourceConstraint::SetTable(TWDBBaseTable& table) {
    FTable = &table;
    if (table.ID() != FTableID) {
        FTableID = table.ID();
        SetModified(true);
    }
}

// Fills in a missing table ID and never replaces one: with 0 stored, 15 is taken; with 15 stored,
// a later 20 is ignored. Passing 0 does nothing.
void TWDBSourceConstraint::SetTableIDOnce(int32_t id) {
    if (FTableID == 0 && id != 0) {
        FTableID = id;
        NoteChange();
    }
}

// The constraint ID is looked up among the constraints of the source table, so the table ID must
// be set first. An ID that is not found there raises.
TWDBConstraint& TWDBSourceConstraint::GetConstraint() {
    if (FConstraint == nullptr) {
        FConstraint =
            static_cast<TWDBConstraint*>(GetTable().Constraints().FindByID(FConstraintID, true));
    }
    return *FConstraint;
}

// Does not touch the table ID. SetTable has to be called as well, or GetConstraint will search the
// wrong table once the pointer has been dropped.
void TWDBSourceConstraint::SetConstraint(TWDBConstraint& constraint) {
    FConstraint = &constraint;
    if (constraint.ID() != FConstraintID) {
        FConstraintID = constraint.ID();
        SetModified(true);
    }
}

void TWDBSourceConstraint::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    if (dynamic_cast<TWDBBaseTable*>(&obj) != nullptr && obj.ID() == FTableID) {
        FTableID = newID;
        SetModified(true);
    }
}

void TWDBSourceConstraint::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBSourceConstraint*>(&source)) {
        FTableID = other->FTableID;
        FConstraintID = other->FConstraintID;
        // Both pointers are dropped because they may lead into the source's schema, while this
        // entry has to resolve within its own.
        FTable = nullptr;
        FConstraint = nullptr;
    }
}

bool TWDBSourceConstraint::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* source = dynamic_cast<const TWDBSourceConstraint*>(&other);
    if (source == nullptr) {
        return false;
    }
    if (compareIDs) {
        return FTableID == source->FTableID && FConstraintID == source->FConstraintID;
    }
    // The getters are not const because they fill the cached pointers. The casts allow that here;
    // the IDs stay untouched. Comparing by name therefore raises if a table or constraint cannot
    // be found.
    auto* self = const_cast<TWDBSourceConstraint*>(this);
    auto* them = const_cast<TWDBSourceConstraint*>(source);
    return EqualTextNoCase(self->GetTable().GetName(), them->GetTable().GetName()) &&
           EqualTextNoCase(self->GetConstraint().GetName(), them->GetConstraint().GetName());
}

// The table ID goes before the constraint ID. Both are plain integers, so a reader that swapped
// them would get no error, only wrong references.
void TWDBSourceConstraint::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FTableID);
    stream.WriteInteger(FConstraintID);
}

void TWDBSourceConstraint::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FTableID = stream.ReadInteger();
    FConstraintID = stream.ReadInteger();
    FTable = nullptr;
    FConstraint = nullptr;
}

// ---- Part lists --------------------------------------------------------------------------------

std::unique_ptr<TWDBConfigObject> TWDBConstraintColumns::CreateItem() {
    // The class made here decides where the column is looked up: this one searches the
    // constraint's own table.
    return std::make_unique<TWDBConstraintColumn>(Catalog());
}

// Entries of this list resolve against the referenced table, through the ColumnTable override of
// their class.
std::unique_ptr<TWDBConfigObject> TWDBTargetTableColumns::CreateItem() {
    return std::make_unique<TWDBTargetTableColumn>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBSourceConstraints::CreateItem() {
    return std::make_unique<TWDBSourceConstraint>(Catalog());
}

// The column is set before the entry is added, so the list takes in an entry that already names
// its column. The list then owns the entry, and the returned reference is valid only as long as it
// stays there.
TWDBConstraintColumn& TWDBConstraintColumns::AddColumn(TWDBColumn& column) {
    std::unique_ptr<TWDBConfigObject> item = NewItem();
    static_cast<TWDBConstraintColumn&>(*item).SetColumn(column);
    return static_cast<TWDBConstraintColumn&>(Add(std::move(item)));
}

// Describes a table with a row for a column's place in a constraint. The table, constraint and
// column names are the keys; the ordinal position is an ordinary column.
void TWDBConstraintColumns::DefineSystemTable(const TWDBConfigObject& source,
                                              TWDBSystemTableDef& table) const {
    table.InitShared(u"ConstraintColumns", source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"ConstraintName", 40, true);
    table.AddVarChar(u"ColumnName", 40, true);
    table.AddColumn(u"OrdinalPos", TWDBDataType::Integer);
    table.AddKey(u"TableName");
    table.AddKey(u"ConstraintName");
    table.AddKey(u"ColumnName");
}

// ---- TWDBConstraint ----------------------------------------------------------------------------

TWDBConstraint::TWDBConstraint(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

// The expression refers to this constraint and works on its check lists, so it is freed first,
// while all of them still exist.
TWDBConstraint::~TWDBConstraint() {
    FCheckExpr.reset();
}

// The direct owner is the table's constraint list. Null for a constraint that has not been added
// to a table, such as one still being built.
TWDBBaseTable* TWDBConstraint::Table() const {
    return Owner() != nullptr ? dynamic_cast<TWDBBaseTable*>(Owner()->Owner()) : nullptr;
}

TWDBSchema* TWDBConstraint::GetSchema() const {
    TWDBBaseTable* table = Table();
    return table != nullptr ? table->GetSchema() : nullptr;
}

// Parts are made only when the type is known, often after the flags were set, so a new part takes
// over the current ones. Later changes reach it through SetSystem, SetTransient and SetTemporary.
template <typename T>
std::unique_ptr<T> TWDBConstraint::MakePart() {
    auto part = std::make_unique<T>(Catalog());
    part->SetOwner(this);
    part->SetSystem(System());
    part->SetTransient(Transient());
    part->SetTemporary(Temporary());
    return part;
}

// Makes the key columns and the list of foreign keys that refer to this key. Parts that already
// exist are kept with their content, as in the two methods below.
void TWDBConstraint::CreateKeyParts() {
    if (!FColumns) {
        FColumns = MakePart<TWDBConstraintColumns>();
    }
    if (!FSourceConstraints) {
        FSourceConstraints = MakePart<TWDBSourceConstraints>();
    }
}

// The foreign key's own columns share FColumns with the key types, so a switch between key and
// foreign key need not rebuild that list.
void TWDBConstraint::CreateForeignKeyParts() {
    if (!FColumns) {
        FColumns = MakePart<TWDBConstraintColumns>();
    }
    if (!FTargetColumns) {
        FTargetColumns = MakePart<TWDBTargetTableColumns>();
    }
}

// The two lists are made before the expression that fills them. They are built on the root object
// and get this constraint as owner, but not the flags that MakePart copies.
void TWDBConstraint::CreateCheckParts() {
    if (!FCheckColumns) {
        FCheckColumns = std::make_unique<TWDBSelectedColumns>(Root());
        FCheckColumns->SetOwner(this);
    }
    if (!FCheckFunctions) {
        FCheckFunctions = std::make_unique<TWDBSelectedFunctions>(Root());
        FCheckFunctions->SetOwner(this);
    }
    if (!FCheckExpr) {
        FCheckExpr = std::make_unique<TWDBCheckExpr>(*this);
    }
}

// Makes the parts that the type needs and leaves the others alone; FreePartsNotOf is the
// counterpart that removes them. An unknown type gets no parts and raises nothing here.
void TWDBConstraint::CreatePartsOf(int32_t type) {
    // A part made here is written with the constraint from now on.
    NoteChange();
    switch (type) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            CreateKeyParts();
            break;
        case kConstraintForeignKey:
            CreateForeignKeyParts();
            break;
        case kConstraintCheck:
            CreateCheckParts();
            break;
        default:
            break;
    }
}

// Removes the parts that the type does not use. For a foreign key, the source constraints and the
// check parts go, while FColumns and FTargetColumns stay. A check keeps only its expression and
// two lists, and an unknown type keeps nothing.
void TWDBConstraint::FreePartsNotOf(int32_t type) {
    const bool key = type == kConstraintPrimaryKey || type == kConstraintUnique;
    if (!key) {
        FSourceConstraints.reset();
    }
    if (type != kConstraintForeignKey) {
        FTargetColumns.reset();
    }
    if (!key && type != kConstraintForeignKey) {
        FColumns.reset();
    }
    if (type != kConstraintCheck) {
        // The expression goes before the lists, as in the destructor.
        FCheckExpr.reset();
        FCheckColumns.reset();
        FCheckFunctions.reset();
    }
}

void TWDBConstraint::SetInternal(bool value) {
    if (value != Internal()) {
        TWDBCatalogObject::SetInternal(value);
        SetModified(true);
    }
}

// Hands the flag on to the parts that exist for the current type. The casts give the different
// list classes one common pointer type for the loop. The check lists and the expression are not
// included.
void TWDBConstraint::SetSystem(bool value) {
    TWDBCatalogObject::SetSystem(value);
    for (TWDBConfigObjects* part : {static_cast<TWDBConfigObjects*>(FColumns.get()),
                                    static_cast<TWDBConfigObjects*>(FTargetColumns.get()),
                                    static_cast<TWDBConfigObjects*>(FSourceConstraints.get())}) {
        if (part != nullptr) {
            part->SetSystem(value);
        }
    }
}

// Goes to the same parts as SetSystem; a new list of this kind has to be added to all three
// setters.
void TWDBConstraint::SetTransient(bool value) {
    TWDBCatalogObject::SetTransient(value);
    for (TWDBConfigObjects* part : {static_cast<TWDBConfigObjects*>(FColumns.get()),
                                    static_cast<TWDBConfigObjects*>(FTargetColumns.get()),
                                    static_cast<TWDBConfigObjects*>(FSourceConstraints.get())}) {
        if (part != nullptr) {
            part->SetTransient(value);
        }
    }
}

void TWDBConstraint::SetTemporary(bool value) {
    TWDBCatalogObject::SetTemporary(value);
    for (TWDBConfigObjects* part : {static_cast<TWDBConfigObjects*>(FColumns.get()),
                                    static_cast<TWDBConfigObjects*>(FTargetColumns.get()),
                                    static_cast<TWDBConfigObjects*>(FSourceConstraints.get())}) {
        if (part != nullptr) {
            part->SetTemporary(value);
        }
    }
}

// The IDs remain, so the getters can look everything up again. This has to run before a referenced
// object is freed or replaced, or the pointers would dangle.
void TWDBConstraint::ClearDependencies() {
    TWDBCatalogObject::ClearDependencies();
    FEnforcingIndex = nullptr;
    FTargetTable = nullptr;
    FTargetConstraint = nullptr;
}

// Lets the schema's virtual tables add themselves as dependents of this constraint. Without a
// table or schema there is nothing to ask.
void TWDBConstraint::BuildDependencies() {
    if (TWDBSchema* schema = GetSchema()) {
        schema->VirtualTables().AddDependentsTo(*this);
    }
}

// Dependencies are reported for the table as a whole; only a constraint without a table stands for
// itself.
TWDBConfigObject& TWDBConstraint::GetReferencingObject() {
    if (TWDBBaseTable* table = Table()) {
        return *table;
    }
    return *this;
}

// Adds this constraint to the dependencies of obj if it refers to obj. A check has to be compiled
// first, because its column and function lists are filled only by compiling; that is why Prepare
// comes before the switch.
void TWDBConstraint::AddDependentsTo(TWDBConfigObject& obj) {
    Prepare();
    const bool isColumn = dynamic_cast<TWDBColumn*>(&obj) != nullptr;
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
        case kConstraintForeignKey: {
            // IDs are compared only after the type of the object: an index numbered 4 and a table
            // numbered 4 are different references.
            bool named = dynamic_cast<TWDBIndex*>(&obj) != nullptr && obj.ID() == FEnforcingIndexID;
            if (FConstraintType == kConstraintForeignKey) {
                named =
                    named ||
                    (dynamic_cast<TWDBBaseTable*>(&obj) != nullptr && obj.ID() == FTargetTableID) ||
                    (dynamic_cast<TWDBConstraint*>(&obj) != nullptr &&
                     obj.ID() == FTargetConstraintID);
            }
            if (named) {
                obj.GetDependencies().AddReference(*this);
            }
            // Each column entry does its own test and registers the constraint itself, so a column
            // of the key is covered here and not by the flag above.
            if (FColumns) {
                FColumns->AddDependentsTo(obj);
            }
            break;
        }
        case kConstraintCheck:
            // A column is looked for in the column list and any other object in the function list,
            // so an object that is neither simply finds no match.
            if (isColumn && FCheckColumns) {
                FCheckColumns->AddDependentsTo(obj);
            } else if (!isColumn && FCheckFunctions) {
                FCheckFunctions->AddDependentsTo(obj);
            }
            break;
        default:
            break;
    }
}

// Replaces the old ID of obj wherever this constraint stores it. It must be called while obj still
// has its old ID, since obj.ID() is what the stored IDs are compared with. Prepare fills the check
// lists, which would otherwise have nothing to change.
void TWDBConstraint::ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) {
    Prepare();
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            if (dynamic_cast<TWDBIndex*>(&obj) != nullptr && obj.ID() == FEnforcingIndexID) {
                FEnforcingIndexID = newID;
                SetModified(true);
            }
            FColumns->ChangeReferenceID(obj, newID);
            FSourceConstraints->ChangeReferenceID(obj, newID);
            break;
        case kConstraintForeignKey:
            // An object is of one kind, so at most one of the three branches applies; the column
            // lists are then asked in any case.
            if (dynamic_cast<TWDBIndex*>(&obj) != nullptr && obj.ID() == FEnforcingIndexID) {
                FEnforcingIndexID = newID;
                SetModified(true);
            } else if (dynamic_cast<TWDBBaseTable*>(&obj) != nullptr &&
                       obj.ID() == FTargetTableID) {
                FTargetTableID = newID;
                SetModified(true);
            } else if (dynamic_cast<TWDBConstraint*>(&obj) != nullptr &&
                       obj.ID() == FTargetConstraintID) {
                FTargetConstraintID = newID;
                SetModified(true);
            }
            FColumns->ChangeReferenceID(obj, newID);
            FTargetColumns->ChangeReferenceID(obj, newID);
            break;
        case kConstraintCheck:
            FCheckColumns->ChangeReferenceID(obj, newID);
            FCheckFunctions->ChangeReferenceID(obj, newID);
            break;
        default:
            break;
    }
}

// Only a check holds names, inside its expression text; the other types refer by ID and are not
// affected by a rename.
void TWDBConstraint::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (FConstraintType != kConstraintCheck) {
        return;
    }
    Prepare();
    // The lists tell whether the text uses obj at all, so an unrelated rename does not mark the
    // constraint as modified. The method must run before obj takes its new name: when Price
    // becomes Cost, obj.GetName() has to return Price still, as that is the identifier searched
    // for.
    const bool isColumn = dynamic_cast<TWDBColumn*>(&obj) != nullptr;
    if (isColumn && FCheckColumns->ContainsID(obj.ID())) {
        // The token kind limits the replacement to column references, so a function that happens
        // to have the same name keeps it. The other branch does the reverse.
        FCheckExpr->RenameIdentifier(tk::ColumnReference, obj.GetName(), std::u16string(newName));
        SetModified(true);
    } else if (!isColumn && FCheckFunctions->ContainsID(obj.ID())) {
        FCheckExpr->RenameIdentifier(tk::FunctionCall, obj.GetName(), std::u16string(newName));
        SetModified(true);
    }
}

int64_t TWDBConstraint::GetMemorySize() const {
    // Each UTF-16 code unit takes two bytes: a message of 10 and an alter text of 30 units add 80.
    int64_t size = TWDBCatalogObject::GetMemorySize() +
                   2 * static_cast<int64_t>(FErrorMessage.size() + FAlterSQL.size());
    for (const TWDBConfigObject* part :
         {static_cast<const TWDBConfigObject*>(FColumns.get()),
          static_cast<const TWDBConfigObject*>(FTargetColumns.get()),
          static_cast<const TWDBConfigObject*>(FSourceConstraints.get()),
          static_cast<const TWDBConfigObject*>(FCheckColumns.get()),
          static_cast<const TWDBConfigObject*>(FCheckFunctions.get())}) {
        if (part != nullptr) {
            size += part->GetMemorySize();
        }
    }
    if (FCheckExpr) {
        size += FCheckExpr->GetMemorySize();
    }
    return size;
}

// Counts only the lists that hold catalog objects of their own. The check lists, which merely
// refer to columns and functions, are included in the memory size but not here.
int32_t TWDBConstraint::GetObjectCount() const {
    int32_t count = TWDBCatalogObject::GetObjectCount();
    for (const TWDBConfigObject* part :
         {static_cast<const TWDBConfigObject*>(FColumns.get()),
          static_cast<const TWDBConfigObject*>(FTargetColumns.get()),
          static_cast<const TWDBConfigObject*>(FSourceConstraints.get())}) {
        if (part != nullptr) {
            count += part->GetObjectCount();
        }
    }
    return count;
}

// Passes the reset on to the lists, so that the constraint and its parts do not end up in
// different states.
void TWDBConstraint::ResetState() {
    TWDBCatalogObject::ResetState();
    for (TWDBConfigObject* part : {static_cast<TWDBConfigObject*>(FColumns.get()),
                                   static_cast<TWDBConfigObject*>(FTargetColumns.get()),
                                   static_cast<TWDBConfigObject*>(FSourceConstraints.get())}) {
        if (part != nullptr) {
            part->ResetState();
        }
    }
}

// Turns this constraint into a copy of the source, whatever type it had before. The source must
// have the parts of its type, because they are dereferenced without a test.
void TWDBConstraint::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBCatalogObject::Assign(source, option);
    const auto* other = dynamic_cast<const TWDBConstraint*>(&source);
    if (other == nullptr) {
        return;
    }
    FConstraintType = other->FConstraintType;
    // Old parts are removed and missing ones made before the copying, so that each target part in
    // the switch exists. A foreign key assigned from a check, for instance, loses both column
    // lists and gets an expression.
    FreePartsNotOf(FConstraintType);
    CreatePartsOf(FConstraintType);
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            FColumns->Assign(*other->FColumns, option);
            FEnforcingIndexID = other->FEnforcingIndexID;
            FSourceConstraints->Assign(*other->FSourceConstraints, option);
            break;
        case kConstraintForeignKey:
            FColumns->Assign(*other->FColumns, option);
            FEnforcingIndexID = other->FEnforcingIndexID;
            FTargetTableID = other->FTargetTableID;
            FTargetColumns->Assign(*other->FTargetColumns, option);
            FTargetConstraintID = other->FTargetConstraintID;
            FUpdateAction = other->FUpdateAction;
            FDeleteAction = other->FDeleteAction;
            break;
        case kConstraintCheck:
            // The source's compiled state is passed along with the expression. The check lists are
            // not copied here, as they are derived from the text.
            FCheckExpr->Assign(*other->FCheckExpr, other->FCheckExpr->Compiled());
            break;
        default:
            break;
    }
    FErrorCode = other->FErrorCode;
    FErrorMessage = other->FErrorMessage;
    // The source's pointers may belong to another table or schema, so the copied IDs are resolved
    // again on demand.
    FEnforcingIndex = nullptr;
    FTargetTable = nullptr;
    FTargetConstraint = nullptr;
}

// With compareIDs the stored references must match exactly, which makes sense only within one
// catalog. Without it, names are compared, so equal definitions from differently numbered catalogs
// match. Type, error code and error message count in both cases, the message without regard to
// case.
bool TWDBConstraint::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* c = dynamic_cast<const TWDBConstraint*>(&other);
    if (c == nullptr || !TWDBCatalogObject::IsEqual(other, compareIDs) ||
        FConstraintType != c->FConstraintType || FErrorCode != c->FErrorCode ||
        !EqualTextNoCase(FErrorMessage, c->FErrorMessage)) {
        return false;
    }
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            // An index ID says nothing across catalogs, so the enforcing index counts only when
            // IDs are compared.
            return FColumns->IsEqual(*c->FColumns, compareIDs) &&
                   (!compareIDs || FEnforcingIndexID == c->FEnforcingIndexID);
        case kConstraintForeignKey: {
            if (!FColumns->IsEqual(*c->FColumns, compareIDs)) {
                return false;
            }
            if (compareIDs) {
                if (FEnforcingIndexID != c->FEnforcingIndexID ||
                    FTargetTableID != c->FTargetTableID ||
                    FTargetConstraintID != c->FTargetConstraintID) {
                    return false;
                }
            } else {
                // GetTargetTable fills a cached pointer and so is not const. It raises if the
                // target table does not exist, so a comparison by name needs both sides to
                // resolve.
                auto* self = const_cast<TWDBConstraint*>(this);
                auto* them = const_cast<TWDBConstraint*>(c);
                if (!EqualTextNoCase(self->GetTargetTable().GetName(),
                                     them->GetTargetTable().GetName())) {
                    return false;
                }
            }
            return FTargetColumns->IsEqual(*c->FTargetColumns, compareIDs) &&
                   FUpdateAction == c->FUpdateAction && FDeleteAction == c->FDeleteAction;
        }
        case kConstraintCheck:
            return FCheckExpr->IsEqual(*c->FCheckExpr);
        default:
            return true;
    }
}

// Tells whether two constraints are versions of the same one, even if their definitions differ. A
// primary key matches another whatever the names, as a table has only one; PK_Old and PK_New are
// thus a changed key, for which SetDifferenceState writes a rename. The other types match by name.
bool TWDBConstraint::IsSameObject(const TWDBConfigObject& other) const {
    const auto* c = dynamic_cast<const TWDBConstraint*>(&other);
    if (c == nullptr || c->FConstraintType != FConstraintType) {
        return false;
    }
    return FConstraintType == kConstraintPrimaryKey || EqualTextNoCase(GetName(), c->GetName());
}

// The type comes right after the inherited fields, because the reader needs it to know what
// follows. The order of the fields in each case must stay the same as in LoadFromStream.
void TWDBConstraint::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBCatalogObject::SaveToStream(stream, shortForm);
    stream.WriteInteger(FConstraintType);
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            FColumns->SaveToStream(stream, shortForm);
            stream.WriteInteger(FEnforcingIndexID);
            FSourceConstraints->SaveToStream(stream, shortForm);
            break;
        case kConstraintForeignKey:
            FColumns->SaveToStream(stream, shortForm);
            stream.WriteInteger(FEnforcingIndexID);
            stream.WriteInteger(FTargetTableID);
            FTargetColumns->SaveToStream(stream, shortForm);
            stream.WriteInteger(FTargetConstraintID);
            stream.WriteInteger(FUpdateAction);
            stream.WriteInteger(FDeleteAction);
            break;
        case kConstraintCheck:
            FCheckExpr->SaveToStream(stream);
            break;
        default:
            break;
    }
    // The error fields exist only from this catalog version on. Writer and reader must use the
    // same test, or everything after the constraint in the stream would be read from the wrong
    // position.
    if (GetVersion() >= kCatalogVersion204) {
        stream.WriteInteger(FErrorCode);
        stream.WriteString(FErrorMessage);
    }
}

// Reads what SaveToStream wrote. The constraint may have had another type before, so the parts are
// adjusted to the type read before their contents are loaded into them.
void TWDBConstraint::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBCatalogObject::LoadFromStream(stream);
    FConstraintType = stream.ReadInteger();
    FreePartsNotOf(FConstraintType);
    CreatePartsOf(FConstraintType);
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            FColumns->LoadFromStream(stream);
            FEnforcingIndexID = stream.ReadInteger();
            FSourceConstraints->LoadFromStream(stream);
            break;
        case kConstraintForeignKey:
            FColumns->LoadFromStream(stream);
            FEnforcingIndexID = stream.ReadInteger();
            FTargetTableID = stream.ReadInteger();
            FTargetColumns->LoadFromStream(stream);
            FTargetConstraintID = stream.ReadInteger();
            FUpdateAction = stream.ReadInteger();
            FDeleteAction = stream.ReadInteger();
            break;
        case kConstraintCheck:
            FCheckExpr->LoadFromStream(stream);
            break;
        default:
            // An unknown type has no parts of its own; the record cannot be read further.
            RaiseInvalidType();
    }
    // For an older catalog nothing is read, and both fields keep the values they had before the
    // load.
    if (GetVersion() >= kCatalogVersion204) {
        FErrorCode = stream.ReadInteger();
        stream.ReadString(FErrorMessage);
    }
    // The IDs may have changed, so pointers resolved before the load are no longer valid.
    FEnforcingIndex = nullptr;
    FTargetTable = nullptr;
    FTargetConstraint = nullptr;
}

void TWDBConstraint::Validate() {
    TWDBCatalogObject::Validate();
    // The range test relies on the primary key having the lowest and the check the highest number
    // of the types. A new type outside these limits would be rejected.
    if (FConstraintType < kConstraintPrimaryKey || FConstraintType > kConstraintCheck) {
        RaiseInvalidType();
    }
    if (FConstraintType == kConstraintForeignKey) {
        for (int32_t action : {FUpdateAction, FDeleteAction}) {
            // Cascade, Set Null and Set Default have names in GetActionName but are refused here.
            // The setters accept any number, so a wrong action shows only at validation.
            if (action != kActionNoAction && action != kActionRestrict) {
                RaiseInvalidAction();
            }
        }
    }
}

// Compiles the check, which also fills its column and function lists. For the other types there is
// no expression and nothing happens, so callers need not look at the type.
void TWDBConstraint::Prepare() {
    if (FCheckExpr) {
        FCheckExpr->Compile();
    }
}

// Also empties the check lists through AfterUncompile; methods that read them call Prepare first.
void TWDBConstraint::Unprepare() {
    if (FCheckExpr) {
        FCheckExpr->Uncompile();
    }
}

void TWDBConstraint::RaiseInvalidType() const {
    TWDBConfigObject::RaiseMetadataError(u"The constraint type is invalid");
}

void TWDBConstraint::RaiseInvalidAction() const {
    TWDBConfigObject::RaiseMetadataError(
        u"The constraint update or delete action is invalid or not supported");
}

void TWDBConstraint::RaiseTemporaryMismatch() const {
    TWDBConfigObject::RaiseMetadataError(
        u"Foreign keys cannot be established between temporary tables and non-temporary tables");
}

// ---- References --------------------------------------------------------------------------------

void TWDBConstraint::SetConstraintType(int32_t type) {
    // The parts are made at once, because saving, comparing and altering dereference them by type
    // without a null test. Setting the same type again does nothing.
    if (type != FConstraintType) {
        FConstraintType = type;
        CreatePartsOf(type);
        SetModified(true);
    }
}

// The index is looked for only in the constraint's own table, so the constraint must have been
// added to one. An ID without a matching index raises.
TWDBIndex& TWDBConstraint::GetEnforcingIndex() {
    if (FEnforcingIndex == nullptr) {
        TWDBBaseTable* table = Table();
        if (table == nullptr) {
            RaiseMetadataError(u"The constraint belongs to no table");
        }
        FEnforcingIndex =
            static_cast<TWDBIndex*>(table->Indexes().FindByID(FEnforcingIndexID, true));
    }
    return *FEnforcingIndex;
}

void TWDBConstraint::SetEnforcingIndex(TWDBIndex& index) {
    FEnforcingIndex = &index;
    if (index.ID() != FEnforcingIndexID) {
        FEnforcingIndexID = index.ID();
        SetModified(true);
    }
}

// While the target table has a working copy, the copy is returned and kept. Call ClearDependencies
// when the copy comes or goes, so that the choice is made again.
TWDBBaseTable& TWDBConstraint::GetTargetTable() {
    if (FTargetTable == nullptr) {
        FTargetTable = &FindSchemaTable(*this, GetSchema(), FTargetTableID);
    }
    return *FTargetTable;
}

void TWDBConstraint::SetTargetTable(TWDBBaseTable& table) {
    if (TWDBBaseTable* own = Table()) {
        // A foreign key may not join a temporary and a permanent table. A working copy is the
        // exception: it is marked temporary but stands for a permanent table that is being
        // altered. When the flags differ, exactly one table is temporary, and that one has to be a
        // working copy. Without an own table the test cannot be made and is skipped.
        if (own->Temporary() != table.Temporary()) {
            const TWDBBaseTable& temporary = table.Temporary() ? table : *own;
            if (!temporary.IsWorkingCopy()) {
                RaiseTemporaryMismatch();
            }
        }
    }
    FTargetTable = &table;
    if (table.ID() != FTargetTableID) {
        FTargetTableID = table.ID();
        SetModified(true);
    }
}

// Searches the constraints of the target table, so the target table must be set before this is
// called.
TWDBConstraint& TWDBConstraint::GetTargetConstraint() {
    if (FTargetConstraint == nullptr) {
        FTargetConstraint = static_cast<TWDBConstraint*>(
            GetTargetTable().Constraints().FindByID(FTargetConstraintID, true));
    }
    return *FTargetConstraint;
}

void TWDBConstraint::SetTargetConstraint(TWDBConstraint& constraint) {
    FTargetConstraint = &constraint;
    if (constraint.ID() != FTargetConstraintID) {
        FTargetConstraintID = constraint.ID();
        SetModified(true);
    }
}

// Takes any number; Validate decides which actions are allowed. Like the setters below, it marks
// the constraint as modified only when the value really changes.
void TWDBConstraint::SetUpdateAction(int32_t action) {
    if (action != FUpdateAction) {
        FUpdateAction = action;
        SetModified(true);
    }
}

void TWDBConstraint::SetDeleteAction(int32_t action) {
    if (action != FDeleteAction) {
        FDeleteAction = action;
        SetModified(true);
    }
}

void TWDBConstraint::SetErrorCode(int32_t code) {
    if (code != FErrorCode) {
        FErrorCode = code;
        SetModified(true);
    }
}

void TWDBConstraint::SetErrorMessage(std::u16string_view text) {
    if (text != FErrorMessage) {
        FErrorMessage = std::u16string(text);
        SetModified(true);
    }
}

// Completes a reference that was stored without a table ID. An ID other than 0 is never
// overwritten, so calling it again is harmless. The pointer needs no reset, because it is resolved
// from this ID.
void TWDBConstraint::SetTargetTableIDOnce(int32_t id) {
    if (FTargetTableID == 0 && id != 0) {
        FTargetTableID = id;
        NoteChange();
    }
}

// Takes a foreign key off the list of those that refer to this key. Raises if this constraint has
// no such list, as with a check, or if no entry has the foreign key's ID.
void TWDBConstraint::RemoveSourceConstraint(TWDBConstraint& foreignKey) {
    if (!FSourceConstraints) {
        RaiseMetadataError(u"The constraint has no source constraints");
    }
    for (int32_t i = 0; i < FSourceConstraints->Count(); ++i) {
        if (FSourceConstraints->Items(i).ConstraintID() == foreignKey.ID()) {
            FSourceConstraints->DeleteAndFree(i);
            // At most one entry is removed per call; returning at once also avoids going on with
            // an index that the deletion has shifted.
            return;
        }
    }
    FSourceConstraints->RaiseNotFoundByID(foreignKey.ID());
}

void TWDBConstraint::CheckConstraintType(int32_t type) const {
    if (type != FConstraintType) {
        RaiseMetadataError(u"You cannot alter the constraint type");
    }
}

// Returns a set of bits that says what an alteration changes, and marks this constraint as altered
// even if nothing differs. Both definitions should be of the same type, which CheckConstraintType
// enforces; a part that is absent in the new one counts as changed. IDs are compared, so the new
// definition must already refer to this catalog's objects. Names, descriptions and error texts set
// no bit.
int32_t TWDBConstraint::CompareForAlter(TWDBConstraint& newDefinition) {
    FAltered = true;
    int32_t result = kAlterConstraintCompared;
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
        case kConstraintUnique:
            if (newDefinition.FColumns == nullptr ||
                !FColumns->IsEqual(*newDefinition.FColumns, true)) {
                result |= kAlterKeyColumns;
            }
            break;
        case kConstraintForeignKey:
            if (newDefinition.FColumns == nullptr ||
                !FColumns->IsEqual(*newDefinition.FColumns, true)) {
                // Changed columns hide the other differences. If only the delete action differs,
                // the result is kAlterConstraintCompared with kAlterKeyChanged; if the columns
                // differ too, kAlterKeyColumns is set instead.
                result |= kAlterKeyColumns;
            } else if (FTargetTableID != newDefinition.FTargetTableID ||
                       newDefinition.FTargetColumns == nullptr ||
                       !FTargetColumns->IsEqual(*newDefinition.FTargetColumns, true) ||
                       FTargetConstraintID != newDefinition.FTargetConstraintID ||
                       FUpdateAction != newDefinition.FUpdateAction ||
                       FDeleteAction != newDefinition.FDeleteAction) {
                result |= kAlterKeyChanged;
            }
            break;
        case kConstraintCheck:
            if (newDefinition.FCheckExpr == nullptr ||
                !FCheckExpr->IsEqual(*newDefinition.FCheckExpr)) {
                result |= kAlterCheckChanged;
            }
            break;
        default:
            break;
    }
    return result;
}

std::u16string TWDBConstraint::GetTypeName() const {
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
            return u"primary key constraint";
        case kConstraintForeignKey:
            return u"foreign key constraint";
        case kConstraintUnique:
            return u"unique constraint";
        case kConstraintCheck:
            return u"check constraint";
        default:
            return {};
    }
}

// BuildDefinitionSQL puts this text in upper case and uses it as the keyword, so Foreign Key
// becomes FOREIGN KEY. A change of wording here changes the SQL.
std::u16string TWDBConstraint::GetTypeCaption() const {
    switch (FConstraintType) {
        case kConstraintPrimaryKey:
            return u"Primary Key";
        case kConstraintForeignKey:
            return u"Foreign Key";
        case kConstraintUnique:
            return u"Unique";
        case kConstraintCheck:
            return u"Check";
        default:
            return {};
    }
}

// These names also end up in SQL, in upper case, after ON UPDATE and ON DELETE. An unknown action
// gives an empty text and would leave the clause without an action.
std::u16string TWDBConstraint::GetActionName(int32_t action) {
    switch (action) {
        case kActionNoAction:
            return u"No Action";
        case kActionCascade:
            return u"Cascade";
        case kActionSetNull:
            return u"Set Null";
        case kActionSetDefault:
            return u"Set Default";
        case kActionRestrict:
            return u"Restrict";
        default:
            return {};
    }
}

// ---- SQL texts ---------------------------------------------------------------------------------

std::u16string TWDBConstraint::BuildDefinitionSQL(bool withDescription) {
    // Builds the part after the constraint's name. A foreign key on CustomerID to column ID of
    // Customers, with Restrict and No Action, gives FOREIGN KEY ("CustomerID") REFERENCES
    // "Customers" ("ID"), then on a new line ON UPDATE RESTRICT ON DELETE NO ACTION.
    std::u16string sql = UpperCaseText(GetTypeCaption());
    // The test depends on the numeric order of the type constants. A check has no FColumns, so its
    // number must stay outside this range.
    if (FConstraintType >= kConstraintPrimaryKey && FConstraintType <= kConstraintUnique) {
        sql += u" (" + FColumns->GetCreateSQL() + u")";
    }
    if (FConstraintType == kConstraintForeignKey) {
        sql += u" REFERENCES " + Quoted(GetTargetTable().GetName()) + u" (" +
               FTargetColumns->GetCreateSQL() + u")\r\n   ON UPDATE " +
               UpperCaseText(GetActionName(FUpdateAction)) + u" ON DELETE " +
               UpperCaseText(GetActionName(FDeleteAction));
    }
    if (FConstraintType == kConstraintCheck) {
        // The expression text is used as it is; no parentheses are added.
        sql += u" " + FCheckExpr->Text();
    }
    // An error code of 0 means that no custom error is set, and a message stored without a code is
    // then left out.
    if (FErrorCode != 0) {
        sql += u"\r\nERROR CODE " + LargeIntToStr(FErrorCode) + u" MESSAGE " +
               QuoteString(TrimSQLText(FErrorMessage), u'\'');
    }
    // An empty description is left out, which is right when creating; SetDifferenceState passes
    // false and adds its own clause.
    if (withDescription && !Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    return sql;
}

// Serves two passes. In the first, constraints are written inside the table definition, foreign
// keys only on request; in the second, with postCreate, only foreign keys are written, as ADD
// clauses. A foreign key can thus wait until the table it refers to exists. An empty text means
// that there is nothing to write in this pass.
std::u16string TWDBConstraint::GetCreateSQL(bool includeForeignKeys, bool postCreate) {
    const bool foreign = FConstraintType == kConstraintForeignKey;
    if (postCreate) {
        return foreign ? u"ADD CONSTRAINT " + Quoted(GetName()) + u" " + BuildDefinitionSQL(true)
                       : std::u16string();
    }
    if (foreign && !includeForeignKeys) {
        return {};
    }
    return u"CONSTRAINT " + Quoted(GetName()) + u" " + BuildDefinitionSQL(true);
}

std::u16string TWDBConstraint::GetDropSQL(bool includeForeignKeys, bool preDrop) {
    const bool foreign = FConstraintType == kConstraintForeignKey;
    // With preDrop only foreign keys are dropped, so that they no longer hold on to other tables.
    // Otherwise the other types are dropped, and foreign keys only if includeForeignKeys is set.
    if (preDrop ? !foreign : (foreign && !includeForeignKeys)) {
        return {};
    }
    return u"DROP CONSTRAINT " + Quoted(GetName());
}

// Stores the ALTER TABLE clause that leads from this constraint to the other one. For an
// alteration, this object is the present state and other the wanted one, so the definition is
// taken from other.
void TWDBConstraint::SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t) {
    switch (kind) {
        case kDifferenceCreated:
            FAlterSQL = u"ADD " + GetCreateSQL(true, false);
            break;
        case kDifferenceAltered: {
            auto* c = dynamic_cast<TWDBConstraint*>(other);
            // Compared by name, as the two sides may come from catalogs with different IDs. With
            // nothing to change, a text left from an earlier comparison is removed.
            if (c == nullptr || IsEqual(*c, false)) {
                FAlterSQL.clear();
                break;
            }
            std::u16string description;
            // Written separately because BuildDefinitionSQL omits an empty description. A
            // description that was removed has to appear as an empty literal, or the old one would
            // stay.
            if (c->Description() != Description()) {
                description =
                    u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(c->Description()), u'\'');
            }
            // Primary keys are matched regardless of name, so a changed name can turn up here. The
            // rename comes first and the ALTER that follows already uses the new name: RENAME
            // CONSTRAINT "PK_Old" TO "PK_New", then ALTER CONSTRAINT "PK_New" AS and the
            // definition.
            if (FConstraintType == kConstraintPrimaryKey &&
                !EqualTextNoCase(GetName(), c->GetName())) {
                FAlterSQL = u"RENAME CONSTRAINT " + Quoted(GetName()) + u" TO " +
                            Quoted(c->GetName()) + u",\r\nALTER CONSTRAINT " +
                            Quoted(c->GetName()) + u" AS " + c->BuildDefinitionSQL(false) +
                            description;
            } else {
                FAlterSQL = u"ALTER CONSTRAINT " + Quoted(GetName()) + u" AS " +
                            c->BuildDefinitionSQL(false) + description;
            }
            break;
        }
        case kDifferenceDropped:
            // Foreign keys are included and preDrop is off, so a DROP clause results for each
            // type.
            FAlterSQL = GetDropSQL(true, false);
            break;
        default:
            break;
    }
}

// ---- TWDBConstraints ---------------------------------------------------------------------------

std::unique_ptr<TWDBConfigObject> TWDBConstraints::CreateItem() {
    return std::make_unique<TWDBConstraint>(Catalog());
}

// Two constraints clash if their names are equal apart from case, or if both are primary keys. The
// second rule holds a table to one primary key even when the names differ.
bool TWDBConstraints::IsDuplicate(const TWDBConfigObject& item,
                                  const TWDBConfigObject& other) const {
    if (EqualTextNoCase(item.GetName(), other.GetName())) {
        return true;
    }
    const auto* a = dynamic_cast<const TWDBConstraint*>(&item);
    const auto* b = dynamic_cast<const TWDBConstraint*>(&other);
    return a != nullptr && b != nullptr && a->ConstraintType() == kConstraintPrimaryKey &&
           b->ConstraintType() == kConstraintPrimaryKey;
}

// Describes the table that lists constraints. It has columns for the facts of all types together,
// so a row has some that do not apply to it, such as the target table of a check. The names of a
// constraint's columns are in the separate ConstraintColumns table.
void TWDBConstraints::DefineSystemTable(const TWDBConfigObject& source,
                                        TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"Type", 15, true);
    table.AddVarChar(u"EnforcingIndex", 40, true);
    table.AddVarChar(u"TargetTable", 40, true);
    table.AddVarChar(u"TargetTableConstraint", 40, true);
    table.AddVarChar(u"UpdateAction", 15, true);
    table.AddVarChar(u"DeleteAction", 15, true);
    table.AddClob(u"CheckExpr", false);
    table.AddColumn(u"ErrorCode", TWDBDataType::Integer);
    table.AddClob(u"ErrorMessage", false);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"TableName");
    table.AddKey(u"Name");
    table.AddKey(u"Type");
    table.AddKey(u"TargetTable");
}

}  // namespace wrendb
