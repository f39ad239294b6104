#pragma once
// Field definitions: the structure of a data set's columns as its cursor describes them (name,
// type, size, attributes, field number), from which the default fields are made at open, and
// which the engines' table components extend with what they store per column.
//
// `TFieldDefs` belongs to a data set (`TDataSet::FieldDefs`); items are owned by it. Update()
// refreshes it from the data set's cursor. Not thread-safe.

#include <memory>
#include <string>
#include <string_view>

#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace platform {

class TField;

class TFieldDef : public TNamedItem {
public:
    using TNamedItem::TNamedItem;

    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int value) { FFieldNo = value; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType value);
    int Size() const { return FSize; }
    void SetSize(int value);
    int Precision() const { return FPrecision; }
    void SetPrecision(int value) { FPrecision = value; }
    TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes value);
    bool Required() const { return FAttributes.Contains(TFieldAttribute::faRequired); }
    void SetRequired(bool value);
    bool InternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool value) { FInternalCalcField = value; }

    // Copies number, name, type, size, precision, attributes and the internal-calc flag.
    virtual void Assign(const TFieldDef& source);
    // A field of the class serving DataType with this definition's name, size, required and
    // read-only flags, added to `dataSet` (which owns it).
    TField& CreateField(TDataSet& dataSet) const;

private:
    int FFieldNo = 0;
    TFieldType FDataType = TFieldType::ftUnknown;
    int FSize = 0;
    int FPrecision = 0;
    TFieldAttributes FAttributes;
    bool FInternalCalcField = false;
};

class TFieldDefs : public TDefCollection {
public:
    explicit TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}

    TFieldDef& Items(int index) const { return static_cast<TFieldDef&>(*Item(index)); }
    // Raises "Field name missing" for an empty name. FieldNo defaults to the position + 1.
    TFieldDef& Add(std::u16string_view name, TFieldType dataType, int size = 0,
                   bool required = false);
    TFieldDef& AddFieldDef() { return static_cast<TFieldDef&>(TCollection::Add()); }
    // Raises "Field '%s' not found" for the data set.
    TFieldDef& Find(std::u16string_view name) const;
    TFieldDef* FindDef(std::u16string_view name) const {
        return static_cast<TFieldDef*>(TDefCollection::Find(name));
    }
    // Refreshes the definitions from the data set's cursor (opening it when closed).
    void Update();
    void Assign(const TFieldDefs& source);

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override {
        return std::make_unique<TFieldDef>(this);
    }
};

}  // namespace platform
