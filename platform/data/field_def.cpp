/*
 * Holds the column definitions of a data set and turns them into field objects. Add fills a new
 * definition and numbers it by position, Assign copies one definition or a whole list, and Update
 * asks the data set to describe its columns again. CreateField then builds a field from a
 * definition and hands it to the data set. Changes to a list are bracketed by BeginUpdate and
 * EndUpdate.
 */
#include "platform/data/field_def.h"

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace platform {

void TFieldDef::SetDataType(TFieldType value) {
    FDataType = value;
    Changed(false);
}

void TFieldDef::SetSize(int value) {
    FSize = value;
    Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
    FAttributes = value;
    Changed(false);
}

void TFieldDef::SetRequired(bool value) {
    // Works on a copy of the whole set, so the other attributes survive, and stores it through
    // SetAttributes, which also reports the change.
    TFieldAttributes attributes = FAttributes;
    if (value) {
        attributes.Include(TFieldAttribute::faRequired);
    } else {
        attributes.Exclude(TFieldAttribute::faRequired);
    }
    SetAttributes(attributes);
}

void TFieldDef::Assign(const TFieldDef& source) {
    TCollection* owner = Collection();
    // A definition outside a collection has no owner, so there is no update to bracket.
    if (owner != nullptr) {
        owner->BeginUpdate();
    }
    FFieldNo = source.FFieldNo;
    SetName(source.Name());
    FDataType = source.FDataType;
    FSize = source.FSize;
    FPrecision = source.FPrecision;
    FAttributes = source.FAttributes;
    FInternalCalcField = source.FInternalCalcField;
    Changed(false);
    if (owner != nullptr) {
        owner->EndUpdate();
    }
}

TField& TFieldDef::CreateField(TDataSet& dataSet) const {
    // Through the data set, so a data set with field classes of its own gets them.
    std::unique_ptr<TField> field = dataSet.CreateFieldObject(FDataType, Name());
    // The name is set before AddField, while the field has no data set yet and SetFieldName has
    // nothing to check.
    field->SetFieldName(Name());
    // Sized types take the definition's size; the others keep their fixed size whatever the
    // definition says.
    switch (FDataType) {
        // An ftInteger definition with size 4 never reaches SetSize, while an ftString one with
        // size 20 calls SetSize(20). Size 0 leaves the class's own default.
        case TFieldType::ftInteger:
        case TFieldType::ftSmallint:
        case TFieldType::ftWord:
        case TFieldType::ftAutoInc:
        case TFieldType::ftLargeint:
        case TFieldType::ftBoolean:
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime:
        case TFieldType::ftGuid:
            break;
        default:
            if (FSize != 0) {
                field->SetSize(FSize);
            }
            break;
    }
    field->SetRequired(Required());
    field->SetReadOnly(FAttributes.Contains(TFieldAttribute::faReadonly));
    if (FInternalCalcField) {
        field->SetFieldKind(TFieldKind::fkInternalCalc);
    }
    // Ownership passes to the data set here; if an earlier step throws, the unique_ptr frees the
    // field.
    return dataSet.AddField(std::move(field));
}

TFieldDef& TFieldDefs::Add(std::u16string_view name, TFieldType dataType, int size, bool required) {
    if (name.empty()) {
        DatabaseError(dbtext::SFieldNameMissing, DataSet());
    }
    BeginUpdate();
    TFieldDef& def = AddFieldDef();
    try {
        def.SetName(std::u16string(name));
        // The new item is already counted, so the first definition gets number 1.
        def.SetFieldNo(Count());
        def.SetDataType(dataType);
        def.SetSize(size);
        def.SetRequired(required);
    } catch (...) {
        // Removes the half-filled definition and closes the update before the error goes on, so a
        // failed Add leaves no item behind.
        Delete(def.Index());
        EndUpdate();
        throw;
    }
    EndUpdate();
    return def;
}

TFieldDef& TFieldDefs::Find(std::u16string_view name) const {
    TFieldDef* def = FindDef(name);
    if (def == nullptr) {
        DatabaseErrorFmt(dbtext::SFieldNotFound, {name}, DataSet());
    }
    return *def;
}

void TFieldDefs::Update() {
    if (DataSet() != nullptr) {
        DataSet()->InitFieldDefs();
    }
}

void TFieldDefs::Assign(const TFieldDefs& source) {
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        // Copies the source's field numbers as they are instead of numbering by position as Add
        // does.
        AddFieldDef().Assign(source.Items(i));
    }
    EndUpdate();
}

}  // namespace platform
