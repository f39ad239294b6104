// Column and constraint definers of CREATE TABLE and ALTER TABLE.
//
// Invariants:
//  1. An object is added to its collection only once it is filled; until then it is held by a
//     unique_ptr, so a failing fill frees it and leaves the table as it was before the step.
//  2. Every added column's rebuild mark (SourcePosition) is -1: the table rebuild fills it from
//     its default, not from a column of the old rows.
//  3. AT counts from 1: position n puts the column at index n of the column list, "__RowID"
//     being index 0; n < 1 counts as 1 and a position beyond the end appends.

#include "engines/wrendb/execution/wdb_column_definitions.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_object_options.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb {

namespace {

// Sub-kinds of value clauses, constraints and referential actions.
constexpr uint16_t kCascade = 153;
constexpr uint16_t kCheck = 154;
constexpr uint16_t kComputed = 155;
constexpr uint16_t kDefault = 156;
// FillColumn tells the two identity kinds apart by one flag: this one marks the column as
// generated by default, kIdentityAlways makes it read-only.
constexpr uint16_t kIdentityByDefault = 157;
constexpr uint16_t kForeignKey = 164;
constexpr uint16_t kGenerated = 165;
constexpr uint16_t kIdentityAlways = 166;
constexpr uint16_t kPrimaryKey = 174;
constexpr uint16_t kRestrict = 176;
constexpr uint16_t kSetDefault = 179;
constexpr uint16_t kSetNull = 180;
// ConstraintTypeOf has no case for this value; unique is what its default branch returns.
constexpr uint16_t kUnique = 181;

// Column node slots.
constexpr int32_t kColumnType = 0;
constexpr int32_t kColumnCompression = 1;
constexpr int32_t kColumnValue = 2;
constexpr int32_t kColumnNotNull = 3;
// Holds a list whose items use the constraint slots below, which is why column constraints and
// table constraints can share ApplyConstraintError and FillForeignKey.
constexpr int32_t kColumnConstraints = 4;
constexpr int32_t kColumnDescription = 5;
// Read by AddColumn only; AlterColumn ignores it and the column keeps its index.
constexpr int32_t kColumnPosition = 6;

// Constraint node slots.
constexpr int32_t kConstraintColumns = 0;
// FillForeignKey reads this slot with Item and no null test, so a foreign key node must carry it.
// The other foreign key slots are optional and go through SlotOf.
constexpr int32_t kConstraintTable = 1;
constexpr int32_t kConstraintTargetColumns = 2;
constexpr int32_t kConstraintUpdate = 3;
constexpr int32_t kConstraintDelete = 4;
constexpr int32_t kConstraintError = 5;
constexpr int32_t kConstraintDescription = 6;

// LIKE option slots.
constexpr int32_t kLikeIdentity = 0;
// The LIKE slots work as flags: CopyColumnsLike only tests whether a slot is filled.
constexpr int32_t kLikeDefaults = 1;
constexpr int32_t kLikeGenerated = 2;

// CLOB qualifier.
constexpr int32_t kClobQualifier = 150;

int32_t ConstraintTypeOf(uint16_t subKind) {
    switch (subKind) {
        case kCheck:
            return kConstraintCheck;
        case kForeignKey:
            return kConstraintForeignKey;
        case kPrimaryKey:
            return kConstraintPrimaryKey;
        default:
            return kConstraintUnique;
    }
}

// A CHECK type would fall into the default branch and come out as a unique index, so callers must
// keep CHECK constraints away from here. Both add paths leave before they build an index for one.
int32_t IndexTypeOf(int32_t constraintType) {
    switch (constraintType) {
        case kConstraintForeignKey:
            return kIndexForeignKey;
        case kConstraintPrimaryKey:
            return kIndexPrimaryKey;
        default:
            return kIndexUnique;
    }
}

// A sub-kind without a case here gives "no action". An absent clause never gets this far:
// FillForeignKey then leaves the constraint's action as it is.
int32_t ActionOf(const TWDBExprToken& action) {
    switch (action.SubKind()) {
        case kCascade:
            return kActionCascade;
        case kSetNull:
            return kActionSetNull;
        case kSetDefault:
            return kActionSetDefault;
        case kRestrict:
            return kActionRestrict;
        default:
            return kActionNoAction;
    }
}

template <typename T>
std::unique_ptr<T> NewItemOf(TWDBConfigObjects& list) {
    // The cast is unchecked, so T must be the item type that this list creates. The item is not in
    // the list yet: the caller owns it until AddTo or InsertInto hands it over.
    std::unique_ptr<TWDBConfigObject> item = list.NewItem();
    return std::unique_ptr<T>(static_cast<T*>(item.release()));
}

template <typename T>
T& AddTo(TWDBConfigObjects& list, std::unique_ptr<T> item) {
    // Ownership passes to the list here. Callers go on with the returned reference, since their
    // own pointer is empty after the move.
    return static_cast<T&>(list.Add(std::unique_ptr<TWDBConfigObject>(item.release())));
}

template <typename T>
T& InsertInto(TWDBConfigObjects& list, int32_t position, std::unique_ptr<T> item) {
    return static_cast<T&>(
        list.Insert(position, std::unique_ptr<TWDBConfigObject>(item.release())));
}

}  // namespace

// The database may be null: collation names are then not resolved, StoredTable finds nothing,
// FindReferencedTable uses the table's own catalog and CopyColumnsLike refuses to run. With
// inAlter set, the table is the working copy of an ALTER, not the stored table.
TWDBColumnDefinitions::TWDBColumnDefinitions(TWDBLocalExprEvaluator& evaluator,
                                             TWDBExecutionDatabase* database, TWDBBaseTable& table,
                                             bool inAlter)
    : FEvaluator(&evaluator), FDatabase(database), FTable(&table), FInAlter(inAlter) {}

int32_t TWDBColumnDefinitions::IntegerOf(TWDBExprToken* node) {
    // Evaluate leaves its result in the node and TokenValue reads it from there, so the order of
    // these two lines matters. The node must not be null; callers test optional slots first.
    FEvaluator->Evaluate(node);
    return TWDBExprEvaluator::TokenValue(node)->GetAsInteger();
}

std::u16string TWDBColumnDefinitions::TextOf(TWDBExprToken* node) {
    FEvaluator->Evaluate(node);
    return TWDBExprEvaluator::TokenValue(node)->GetAsString();
}

// ---- Columns ------------------------------------------------------------------------------------

void TWDBColumnDefinitions::FillColumn(TWDBColumn& column, TWDBExprToken& token) {
    // The type attributes come from the column token itself, not from its type slot, so
    // PrepareColumnType must have run on the token before. The column is expected to be a fresh
    // item: a clause missing from the statement leaves the item's initial value in place.
    column.SetName(token.Name());
    column.SetDataType(token.DataType());
    column.SetTypeQualifier(token.SubType());
    column.SetLength(token.Length());
    column.SetScale(token.Scale());
    column.SetCollation(token.Collation());
    if (TWDBExprToken* compression = SlotOf(&token, kColumnCompression)) {
        column.SetBlobCompression(IntegerOf(compression->Item(0)));
    }
    // There is one value slot, so a column gets at most one of default, computed, generated and
    // identity.
    if (TWDBExprToken* value = SlotOf(&token, kColumnValue)) {
        switch (value->SubKind()) {
            case kDefault:
                column.SetHasDefault(true);
                // The expression is kept as text and not evaluated here, unlike the identity seed
                // and increment, which are reduced to integers at once.
                column.DefaultExpr()->SetText(value->Text());
                break;
            case kComputed:
                column.SetComputed(true);
                column.ComputedExpr()->SetText(value->Text());
                break;
            case kGenerated:
                column.SetGenerated(true);
                column.GeneratedExpr()->SetText(value->Text());
                break;
            case kIdentityByDefault:
            case kIdentityAlways:
                column.SetIdentity(true);
                if (value->SubKind() == kIdentityByDefault) {
                    column.SetGeneratedByDefault(true);
                } else {
                    column.SetReadOnly(true);
                }
                // Seed and increment are independent of each other: if only the increment is
                // given, the seed keeps the new item's value.
                if (TWDBExprToken* seed = SlotOf(value, 0)) {
                    column.SetIdentitySeed(IntegerOf(seed));
                }
                if (TWDBExprToken* increment = SlotOf(value, 1)) {
                    column.SetIdentityIncrement(IntegerOf(increment));
                }
                break;
            default:
                break;
        }
    }
    if (TWDBExprToken* notNull = SlotOf(&token, kColumnNotNull)) {
        column.SetNotNull(true);
        // The error message is looked at only when an error code is present.
        if (TWDBExprToken* code = SlotOf(notNull, 0)) {
            column.SetNotNullErrorCode(IntegerOf(code));
            column.SetNotNullErrorMessage(TextOf(SlotOf(notNull, 1)));
        }
    }
    if (TWDBExprToken* description = SlotOf(&token, kColumnDescription)) {
        column.SetDescription(TextOf(description));
    }
}

// Brings the type slot's data type and collation up to the column token, where FillColumn reads
// them. Without a type slot the token stays as it is.
void TWDBColumnDefinitions::PrepareColumnType(TWDBExprToken& token) {
    TWDBExprToken* type = SlotOf(&token, kColumnType);
    if (type == nullptr) {
        return;
    }
    // Only Char columns and blobs with the CLOB qualifier can take a collation; for other types a
    // COLLATE slot is not looked at.
    const bool text =
        type->DataType() == static_cast<int32_t>(TWDBDataType::Char) ||
        (type->DataType() == static_cast<int32_t>(TWDBDataType::Blob) &&
         type->SubType() == kClobQualifier);
    if (text) {
        TWDBExprToken* collate = SlotOf(type, 1);
        if (collate != nullptr && FDatabase != nullptr) {
            // The name is resolved on the collate node first and then copied to the type node, so
            // that AssignDataType below can carry it on to the column token.
            ApplyCollationName(FDatabase->Session().Config(), *collate);
            type->SetCollation(collate->Collation());
        }
    }
    token.AssignDataType(*type);
}

TWDBColumn& TWDBColumnDefinitions::AddColumn(TWDBExprToken& token) {
    PrepareColumnType(token);
    TWDBColumns& columns = FTable->Columns();
    auto column = NewItemOf<TWDBColumn>(columns);
    FillColumn(*column, token);
    // Without AT the column goes to the end: index Count is one past the last column.
    int32_t position = columns.Count();
    if (TWDBExprToken* at = SlotOf(&token, kColumnPosition)) {
        // With "__RowID", A and B in the list, Count is 3: AT 1 inserts before A, AT 0 is raised
        // to 1 and does the same, and AT 9 is cut to 3, which appends. The lower bound keeps
        // "__RowID" at index 0.
        position = std::clamp(IntegerOf(at), 1, std::max(columns.Count(), 1));
    }
    column->SetSourcePosition(-1);
    // The column must be in the table before its constraints are added, because they refer to the
    // column object that the list owns.
    TWDBColumn& added = InsertInto(columns, position, std::move(column));
    FFlags |= alteration_step::kAddColumn;
    // A key declared with a column added by ALTER needs its index as much as in CREATE: the
    // rebuild builds the indexes the new definition lists and the key is enforced through it.
    AddColumnConstraints(added, false, token);
    return added;
}

// Builds the new definition in a temporary column, compares it with the old one to learn which
// alteration steps are needed, and only then overwrites the column. If evaluating a clause fails,
// the column in the table has not been touched.
void TWDBColumnDefinitions::AlterColumn(TWDBColumn& column, TWDBExprToken& token) {
    PrepareColumnType(token);
    auto temporary = NewItemOf<TWDBColumn>(FTable->Columns());
    // ID, index and rebuild mark are taken over because the altered column is still the same
    // column: the rebuild must go on reading its values from the old rows.
    temporary->SetID(column.ID());
    temporary->SetIndex(column.Index());
    temporary->SetSourcePosition(column.SourcePosition());
    FillColumn(*temporary, token);
    // Has to come before Assign; afterwards both definitions would be equal and no difference
    // would be found.
    FFlags |= temporary->CompareForAlter(column);
    const int32_t mark = temporary->SourcePosition();
    column.Assign(*temporary);
    // The mark is set again explicitly, so that keeping it does not depend on what Assign copies.
    column.SetSourcePosition(mark);
    temporary.reset();
    // Constraints given in the ALTER clause are added to those the column already has; nothing is
    // removed here.
    AddColumnConstraints(column, false, token);
}

void TWDBColumnDefinitions::RenameColumn(TWDBExprToken& token) {
    TWDBColumns& columns = FTable->Columns();
    auto& column = static_cast<TWDBColumn&>(*columns.FindByName(token.Name(), true));
    column.CheckNotSystem();
    const std::u16string newName = token.Item(0)->Name();
    // The checks come before the first change, so a refused name leaves the dependents and the
    // column untouched.
    columns.CheckRename(column, newName);
    // Dependents are renamed while the column still has its old name. The CHECK loop below needs
    // that name too, as the identifier to search for, so SetName must stay last.
    column.RenameDependents(newName);
    if (FInAlter) {
        // The working copy is in no schema list: its own CHECK constraints are renamed here.
        for (int32_t i = 0; i < FTable->Constraints().Count(); ++i) {
            TWDBConstraint& constraint = FTable->Constraints().Items(i);
            if (constraint.ConstraintType() == kConstraintCheck) {
                constraint.CheckExpr()->RenameIdentifier(tk::ColumnReference, column.GetName(),
                                                         newName);
                constraint.SetModified(true);
            }
        }
    }
    column.SetName(newName);
    FFlags |= alteration_step::kRenameColumn;
}

// Finds the catalog's own version of the table being altered, by ID, so a rename inside the same
// ALTER does not matter. The result is null for CREATE, without a database, when no table has that
// ID, and when the table found is the one being edited; callers must test it.
TWDBBaseTable* TWDBColumnDefinitions::StoredTable() const {
    if (!FInAlter || FDatabase == nullptr) {
        return nullptr;
    }
    auto* stored = static_cast<TWDBBaseTable*>(
        FDatabase->Catalog().DefaultSchema().BaseTables().FindByID(FTable->ID(), false));
    return stored != FTable ? stored : nullptr;
}

void TWDBColumnDefinitions::DropColumn(TWDBExprToken& token) {
    TWDBColumns& columns = FTable->Columns();
    auto& column = static_cast<TWDBColumn&>(*columns.FindByName(token.Name(), true));
    column.CheckNotSystem();
    column.CheckNotReferenced(u"dropped");
    // The working copy is in no schema list, so what references the column is known to the
    // stored table's column only.
    if (TWDBBaseTable* stored = StoredTable()) {
        // Matched by ID, since the column may have been renamed in the working copy. A column
        // added by this same ALTER may have no stored counterpart, and then only the check above
        // applies.
        if (TWDBConfigObject* original = stored->Columns().FindByID(column.ID(), false)) {
            original->CheckNotReferenced(u"dropped");
        }
    }
    // Frees the column, so the reference must not be used after this line.
    columns.DeleteAndFree(column.Index());
    FFlags |= alteration_step::kDropColumn;
}

// Adds the constraints written inside a column definition. Each key gets this one column and,
// unless skipIndexes is set, an index over it. The column must already be in the table's list.
void TWDBColumnDefinitions::AddColumnConstraints(TWDBColumn& column, bool skipIndexes,
                                                 TWDBExprToken& token) {
    TWDBExprToken* list = SlotOf(&token, kColumnConstraints);
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        TWDBExprToken& item = *list->Item(i);
        const int32_t type = ConstraintTypeOf(item.SubKind());
        auto constraint = NewItemOf<TWDBConstraint>(FTable->Constraints());
        constraint->SetConstraintType(type);
        std::u16string name = item.Name();
        // An unnamed constraint is named after its column: an unnamed UNIQUE on column Code
        // becomes "UniqueKey_Code". The primary key has a fixed name without the column.
        if (name.empty()) {
            switch (type) {
                case kConstraintCheck:
                    name = u"Check_" + column.GetName();
                    break;
                case kConstraintForeignKey:
                    name = u"ForeignKey_" + column.GetName();
                    break;
                case kConstraintPrimaryKey:
                    name = u"PrimaryKey";
                    break;
                default:
                    name = u"UniqueKey_" + column.GetName();
                    break;
            }
        }
        constraint->SetName(name);
        ApplyConstraintError(*constraint, SlotOf(&item, kConstraintError));
        if (type == kConstraintCheck) {
            // A CHECK has its condition in slot 0, where a table key has its column list. It needs
            // neither columns nor an index, so the loop goes on to the next item.
            constraint->CheckExpr()->SetText(item.Item(0)->Text());
            AddTo(FTable->Constraints(), std::move(constraint));
            FFlags |= alteration_step::kCheckAdded;
            continue;
        }
        if (type == kConstraintPrimaryKey) {
            // The hidden key has to make room before the declared primary key enters the list.
            FTable->RemoveHiddenPrimaryKey(false);
        }
        TWDBConstraint& added = AddTo(FTable->Constraints(), std::move(constraint));
        added.Columns()->AddColumn(column);
        FFlags |= alteration_step::kColumnKeyAdded;
        if (!skipIndexes) {
            auto index = NewItemOf<TWDBIndex>(FTable->Indexes());
            // The index takes the constraint's name if that is free among the indexes. Otherwise a
            // unique name is derived from it, so the two names can differ; the link is the owner
            // and enforcing index pair set below, not the name.
            index->SetName(FTable->Indexes().FindByName(added.GetName(), false) == nullptr
                               ? added.GetName()
                               : FTable->Indexes().GenerateUniqueName(added.GetName()));
            index->SetType(IndexTypeOf(type));
            index->SetOwnerConstraint(&added);
            index->Columns().AddColumn(column);
            TWDBIndex& addedIndex = AddTo(FTable->Indexes(), std::move(index));
            // Set only after the index is in the list, because the constraint has to refer to the
            // object that the list owns.
            added.SetEnforcingIndex(addedIndex);
            FFlags |= alteration_step::kIndexCreated;
        }
        if (type == kConstraintForeignKey) {
            // Comes last because it registers the constraint with the referenced key, and that
            // must be the constraint in the table's list rather than a temporary one.
            FillForeignKey(added, item);
        }
    }
}

// ---- Table constraints --------------------------------------------------------------------------

void TWDBColumnDefinitions::ApplyConstraintError(TWDBConstraint& constraint,
                                                 TWDBExprToken* clause) {
    if (clause == nullptr) {
        return;
    }
    // Code and message are separate options: either one can be given without the other.
    if (TWDBExprToken* code = SlotOf(clause, 0)) {
        constraint.SetErrorCode(IntegerOf(code));
    }
    if (TWDBExprToken* message = SlotOf(clause, 1)) {
        constraint.SetErrorMessage(TextOf(message));
    }
}

void TWDBColumnDefinitions::FillConstraintColumns(TWDBConstraint& constraint,
                                                  TWDBExprToken* list) {
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        // The result is dereferenced at once, so an unknown name has to fail inside FindByName,
        // which the true argument asks for. The statement's column order becomes the key's column
        // order.
        auto& column =
            static_cast<TWDBColumn&>(*FTable->Columns().FindByName(list->Item(i)->Name(), true));
        constraint.Columns()->AddColumn(column);
    }
}

// Adds a table constraint in a fixed order: the hidden primary key goes first, then the filled
// constraint enters the list, then its index, and last the foreign key link, which needs the
// listed constraint.
TWDBConstraint& TWDBColumnDefinitions::AddConstraint(TWDBExprToken& token) {
    const int32_t type = ConstraintTypeOf(token.SubKind());
    TWDBConstraints& constraints = FTable->Constraints();
    if (type == kConstraintCheck) {
        auto constraint = NewItemOf<TWDBConstraint>(constraints);
        FillConstraint(*constraint, token);
        TWDBConstraint& added = AddTo(constraints, std::move(constraint));
        if (FInAlter) {
            FFlags |= alteration_step::kCheckAdded;
        }
        return added;
    }
    // RemoveHiddenPrimaryKey runs for a primary key in CREATE as well. The second FInAlter test
    // limits only the flag and the index removal below to ALTER.
    if (type == kConstraintPrimaryKey && FTable->RemoveHiddenPrimaryKey(FInAlter) && FInAlter) {
        FFlags |= alteration_step::kInternalKeyReplaced;
        // The index of the internal key stays in the copy until the rebuild: drop it with the
        // key, it is named like no user index.
        for (int32_t i = FTable->Indexes().Count() - 1; i >= 0; --i) {
            // The loop runs from the end so that a deletion does not shift the indexes still to be
            // visited.
            if (FTable->Indexes().Items(i).GetName() == kHiddenPrimaryKeyName) {
                FTable->Indexes().DeleteAndFree(i);
            }
        }
    }
    auto constraint = NewItemOf<TWDBConstraint>(constraints);
    FillConstraint(*constraint, token);
    TWDBConstraint& added = AddTo(constraints, std::move(constraint));
    if (FInAlter) {
        FFlags |= alteration_step::kTableKeyAdded;
    }
    // The rebuild of an altered table builds the indexes of the new definition, so ALTER
    // needs the enforcing index as much as CREATE does.
    AddConstraintIndex(added, token);
    if (type == kConstraintForeignKey) {
        FillForeignKey(added, token);
    }
    return added;
}

TWDBIndex& TWDBColumnDefinitions::AddConstraintIndex(TWDBConstraint& constraint,
                                                     TWDBExprToken& token) {
    auto index = NewItemOf<TWDBIndex>(FTable->Indexes());
    // The index is filled before it enters the list, so an unknown column name frees it and leaves
    // the index list unchanged.
    FillConstraintIndex(constraint, token, *index);
    TWDBIndex& added = AddTo(FTable->Indexes(), std::move(index));
    constraint.SetEnforcingIndex(added);
    return added;
}

// Sets type, name, columns or condition, error and description, but neither the index nor the
// foreign key target. That lets AlterConstraint run it on a temporary object without registering
// anything in other tables.
void TWDBColumnDefinitions::FillConstraint(TWDBConstraint& constraint, TWDBExprToken& token) {
    const int32_t type = ConstraintTypeOf(token.SubKind());
    constraint.SetConstraintType(type);
    std::u16string name = token.Name();
    if (name.empty()) {
        switch (type) {
            case kConstraintCheck:
                // Unlike a column constraint, a table constraint may cover several columns, so its
                // default name is made unique among the table's constraints instead of being taken
                // from a column.
                name = FTable->Constraints().GenerateUniqueName(u"Check_");
                break;
            case kConstraintForeignKey:
                name = FTable->Constraints().GenerateUniqueName(u"ForeignKey_");
                break;
            case kConstraintPrimaryKey:
                name = u"PrimaryKey";
                break;
            default:
                name = FTable->Constraints().GenerateUniqueName(u"UniqueKey_");
                break;
        }
    }
    constraint.SetName(name);
    if (type == kConstraintCheck) {
        constraint.CheckExpr()->SetText(token.Item(0)->Text());
    } else {
        FillConstraintColumns(constraint, SlotOf(&token, kConstraintColumns));
    }
    ApplyConstraintError(constraint, SlotOf(&token, kConstraintError));
    if (TWDBExprToken* description = SlotOf(&token, kConstraintDescription)) {
        constraint.SetDescription(TextOf(description));
    }
}

void TWDBColumnDefinitions::FillConstraintIndex(TWDBConstraint& constraint, TWDBExprToken& token,
                                                TWDBIndex& index) {
    TWDBIndexes& indexes = FTable->Indexes();
    // When an existing index is refilled, the lookup may find that index itself. This counts as
    // free, otherwise an unchanged constraint would get a newly generated index name with each
    // ALTER.
    const TWDBConfigObject* other = indexes.FindByName(constraint.GetName(), false);
    index.SetName(other == nullptr || other == &index
                      ? constraint.GetName()
                      : indexes.GenerateUniqueName(constraint.GetName()));
    index.SetType(IndexTypeOf(constraint.ConstraintType()));
    index.SetOwnerConstraint(&constraint);
    // An index reused by AlterConstraint still has its old columns; without this loop the new ones
    // would be added behind them.
    while (index.Columns().Count() > 0) {
        index.Columns().DeleteAndFree(index.Columns().Count() - 1);
    }
    TWDBExprToken* list = SlotOf(&token, kConstraintColumns);
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        auto& column =
            static_cast<TWDBColumn&>(*FTable->Columns().FindByName(list->Item(i)->Name(), true));
        index.Columns().AddColumn(column);
    }
}

// Looks up the target of a foreign key. A table that refers to itself must get the object being
// edited: in CREATE it may not be in the catalog yet, and in ALTER the catalog holds the stored
// version.
TWDBBaseTable& TWDBColumnDefinitions::FindReferencedTable(const std::u16string& name) {
    // The original name counts too, so a self-reference is still recognised when the table's name
    // has changed.
    if (EqualTextNoCase(name, FTable->GetName()) ||
        (!FTable->OriginalName().empty() && EqualTextNoCase(name, FTable->OriginalName()))) {
        return *FTable;
    }
    TWDBCatalog* catalog = FTable->Catalog();
    if (FDatabase != nullptr) {
        catalog = &FDatabase->Catalog();
    }
    TWDBUser* user = FDatabase != nullptr ? FDatabase->Session().LookupUser() : nullptr;
    return *catalog->FindTable(catalog->DefaultSchema(), name, false, true, user);
}

void TWDBColumnDefinitions::FillForeignKey(TWDBConstraint& constraint, TWDBExprToken& token) {
    // Links both sides: the constraint gets its target table, columns and key, and the key gets an
    // entry that points back. The constraint must already be in its table's list.
    TWDBBaseTable& target = FindReferencedTable(token.Item(kConstraintTable)->Name());
    // The target changes as well, because its key gains a source entry below; this holds even when
    // the statement names no other change to that table.
    target.SetModified(true);
    constraint.SetTargetTable(target);
    TWDBTargetTableColumns& targetColumns = *constraint.TargetColumns();
    // Target columns from an earlier definition are removed first, so a repeated fill does not add
    // to them.
    while (targetColumns.Count() > 0) {
        targetColumns.DeleteAndFree(targetColumns.Count() - 1);
    }
    std::vector<TWDBColumn*> columns;
    TWDBExprToken* list = SlotOf(&token, kConstraintTargetColumns);
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        auto& column =
            static_cast<TWDBColumn&>(*target.Columns().FindByName(list->Item(i)->Name(), true));
        targetColumns.AddColumn(column);
        columns.push_back(&column);
    }
    // The key is chosen by the listed columns, collected in statement order. The list is passed on
    // empty when the statement names no target columns.
    TWDBConstraint& key = target.FindCandidateKey(columns);
    constraint.SetTargetConstraint(key);
    auto source = NewItemOf<TWDBSourceConstraint>(*key.SourceConstraints());
    source->SetTable(*FTable);
    source->SetConstraint(constraint);
    // This entry lets the referenced key know who depends on it. AlterConstraint and
    // DropConstraint must remove it again through RemoveSourceConstraint.
    AddTo(*key.SourceConstraints(), std::move(source));
    if (TWDBExprToken* update = SlotOf(&token, kConstraintUpdate)) {
        constraint.SetUpdateAction(ActionOf(*update));
    }
    if (TWDBExprToken* remove = SlotOf(&token, kConstraintDelete)) {
        constraint.SetDeleteAction(ActionOf(*remove));
    }
}

void TWDBColumnDefinitions::AlterConstraint(TWDBConstraint& constraint, TWDBExprToken& token) {
    // The kind of constraint cannot change in an ALTER. The code below relies on that, since it
    // tests the type both before and after the new definition is assigned.
    constraint.CheckConstraintType(ConstraintTypeOf(token.SubKind()));
    if (constraint.ConstraintType() == kConstraintForeignKey) {
        TWDBBaseTable& target = constraint.GetTargetTable();
        target.SetModified(true);
        // The old link has to go while the constraint still knows its old target key; after Assign
        // and FillForeignKey it may point to a different one.
        constraint.GetTargetConstraint().RemoveSourceConstraint(constraint);
    }
    auto temporary = NewItemOf<TWDBConstraint>(FTable->Constraints());
    temporary->SetID(constraint.ID());
    temporary->SetIndex(constraint.Index());
    FillConstraint(*temporary, token);
    if (constraint.HasEnforcingIndex()) {
        // The index is carried over so that the constraint still has it after Assign, when the
        // same index object is refilled instead of a second one being added.
        temporary->SetEnforcingIndex(constraint.GetEnforcingIndex());
    }
    if (constraint.IsKey()) {
        // The foreign keys that reference the key stay with it.
        temporary->SourceConstraints()->Assign(*constraint.SourceConstraints());
    }
    // Compared before Assign for the same reason as in AlterColumn: afterwards there is no
    // difference left to report.
    FFlags |= constraint.CompareForAlter(*temporary);
    constraint.Assign(*temporary);
    temporary.reset();
    if (constraint.HasEnforcingIndex()) {
        // The index is refilled from the new column list, since it would otherwise go on enforcing
        // the old columns.
        FillConstraintIndex(constraint, token, constraint.GetEnforcingIndex());
    }
    if (constraint.ConstraintType() == kConstraintForeignKey) {
        // FillConstraint does not handle the target, so the link removed at the start is built
        // anew here, to the old key or to another.
        FillForeignKey(constraint, token);
    }
}

void TWDBColumnDefinitions::RenameConstraint(TWDBExprToken& token) {
    TWDBConstraints& constraints = FTable->Constraints();
    TWDBConfigObject& constraint = *constraints.FindByName(token.Name(), true);
    const std::u16string newName = token.Item(0)->Name();
    // Checked before SetName, so a refused name leaves the constraint as it was. The enforcing
    // index keeps its name; the link between the two does not depend on it.
    constraints.CheckRename(constraint, newName);
    constraint.SetName(newName);
    FFlags |= alteration_step::kRenameConstraint;
}

void TWDBColumnDefinitions::DropConstraint(TWDBExprToken& token) {
    TWDBConstraints& constraints = FTable->Constraints();
    auto& constraint = static_cast<TWDBConstraint&>(*constraints.FindByName(token.Name(), true));
    constraint.CheckNotReferenced(u"dropped");
    if (TWDBBaseTable* stored = StoredTable()) {
        // The working copy may not know of foreign keys in other tables, so the stored constraint
        // with the same ID is asked as well.
        if (TWDBConfigObject* original = stored->Constraints().FindByID(constraint.ID(), false)) {
            original->CheckNotReferenced(u"dropped");
        }
    }
    // The type is saved because it is needed once more after the constraint has been freed.
    const int32_t type = constraint.ConstraintType();
    // Dropping a primary key raises two flags, kDropKey and kDropPrimaryKey; a unique or foreign
    // key raises only the first.
    FFlags |= type == kConstraintCheck ? alteration_step::kDropCheck : alteration_step::kDropKey;
    if (type == kConstraintPrimaryKey) {
        FFlags |= alteration_step::kDropPrimaryKey;
    }
    if (type == kConstraintForeignKey) {
        constraint.GetTargetTable().SetModified(true);
        // Must precede the deletion below, or the referenced key would still list a constraint
        // that no longer exists.
        constraint.GetTargetConstraint().RemoveSourceConstraint(constraint);
    }
    if (constraint.HasEnforcingIndex()) {
        // The index is reached through the constraint, so it is deleted first, while the
        // constraint is still there to name it.
        FTable->Indexes().DeleteAndFree(constraint.GetEnforcingIndex().Index());
    }
    constraints.DeleteAndFree(constraint.Index());
    if (type == kConstraintPrimaryKey) {
        // With its index: the rebuild builds the indexes of the new definition, and a table
        // without any index has no index file to build them in.
        FTable->AddHiddenPrimaryKey(false);
    }
}

// ---- LIKE ---------------------------------------------------------------------------------------

void TWDBColumnDefinitions::CopyColumnsLike(TWDBExprToken& token) {
    // Copies column definitions only; the source's constraints and indexes are not taken over.
    if (FDatabase == nullptr) {
        RaiseStatementNotExecutable();
    }
    TWDBExecutionDatabase& database = *FDatabase;
    TWDBExecutionSession& session = database.Session();
    // The current database's catalog is the one being updated and needs no read lock of its
    // own. A source in another database is read from that database, opened through the
    // session for the copy and under its catalog's read bracket; both end on every path.
    TWDBCatalog* catalog = &database.Catalog();
    struct TOtherDatabase {
        TWDBExecutionSession& Session;
        TWDBDatabaseManager* Opened = nullptr;
        TWDBConfigObjectManager* Reading = nullptr;
        ~TOtherDatabase() {
            // The read bracket ends before the database is closed, because Reading belongs to the
            // opened database.
            if (Reading != nullptr) {
                Reading->EndRead();
            }
            if (Opened != nullptr) {
                // A destructor that throws while another exception is under way would end the
                // program, so a failing close is swallowed.
                try {
                    Session.CloseDatabase(Opened);
                } catch (...) {
                }
            }
        }
    } other{session};
    // Naming the current database explicitly, in any letter case, counts as not naming one, so it
    // is not opened a second time.
    if (!token.DatabaseName().empty() &&
        !EqualTextNoCase(token.DatabaseName(), catalog->GetName())) {
        // Stored in the guard at once, so the database is closed even if the cast below fails or
        // BeginRead throws.
        other.Opened = session.OpenDatabase(token.DatabaseName());
        auto* opened = dynamic_cast<TWDBExecutionDatabase*>(other.Opened);
        if (opened == nullptr) {
            RaiseStatementNotExecutable();
        }
        opened->CatalogManager().BeginRead();
        // Set only after BeginRead has returned: if it throws, the guard closes the database
        // without ending a read that never began.
        other.Reading = &opened->CatalogManager();
        catalog = &opened->Catalog();
    }
    TWDBSchema* schema = catalog->GetSchema(token.QualifierName(), true);
    TWDBBaseTable& source =
        *catalog->FindTable(*schema, token.Name(), true, true, session.LookupUser());
    const bool identity = SlotOf(&token, kLikeIdentity) != nullptr;
    const bool defaults = SlotOf(&token, kLikeDefaults) != nullptr;
    const bool generated = SlotOf(&token, kLikeGenerated) != nullptr;
    TWDBColumns& columns = FTable->Columns();
    for (int32_t i = 0; i < source.Columns().Count(); ++i) {
        TWDBColumn& from = source.Columns().Items(i);
        if (from.Internal()) {
            continue;
        }
        auto column = NewItemOf<TWDBColumn>(columns);
        column->Assign(from);
        // Assign also brings the source's ID, which has no meaning in this table, so it is reset
        // before the column is added.
        column->SetID(0);
        // At most one branch runs per column. An identity column copied without the identity
        // option becomes a plain column: seed 0, increment 1 and no longer read-only, so that
        // values can be written to it. Computed columns keep their expression, as no option
        // governs them.
        if (from.Identity() && !identity) {
            column->SetIdentity(false);
            column->SetGeneratedByDefault(false);
            column->SetIdentitySeed(0);
            column->SetIdentityIncrement(1);
            column->SetReadOnly(false);
        } else if (from.HasDefault() && !defaults) {
            column->SetHasDefault(false);
        } else if (from.Generated() && !generated) {
            column->SetGenerated(false);
            column->SetReadOnly(false);
        }
        // Each column is appended, so the copies keep the source's order and follow the columns
        // defined before the LIKE clause.
        AddTo(columns, std::move(column));
    }
}

}  // namespace wrendb
