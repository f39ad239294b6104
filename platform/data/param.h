#pragma once
// Parameters: named, typed values passed to and from statements and procedures. A `TParam` has
// a name, a field type, a parameter type (input, output, ...), a Variant value and a bound flag
// (set once the program gave a value). `TParams` is their collection (owned items; name lookups
// without regard to case). SQL texts are scanned for parameter references by each engine's own
// scanner, which adds the parameters here.
//
// Setting a value through a typed setter sets the field type too (AsInteger -> ftInteger, ...);
// setting `Value` gives an untyped parameter the type of the value's variant type. Not
// thread-safe.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/collection.h"
#include "platform/data/db_types.h"
#include "platform/rtl/variant.h"

namespace platform {

class TComponent;
class TField;
class TParams;

class TParam : public TCollectionItem {
public:
    explicit TParam(TCollection* collection) : TCollectionItem(collection) {}

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name);
    std::u16string DisplayName() const override { return FName; }
    TFieldType DataType() const { return FDataType; }
    // Sets the type only; the value stays as it is.
    void SetDataType(TFieldType value);
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType value) { FParamType = value; }
    bool Bound() const { return FBound; }
    void SetBound(bool value) { FBound = value; }
    int Size() const { return FSize; }
    void SetSize(int value) { FSize = value; }
    int Precision() const { return FPrecision; }
    void SetPrecision(int value) { FPrecision = value; }
    int NumericScale() const { return FNumericScale; }
    void SetNumericScale(int value) { FNumericScale = value; }

    const Variant& Value() const { return FValue; }
    // Empty unbinds, anything else binds; an ftUnknown parameter takes the value's type.
    void SetValue(const Variant& value);
    bool IsNull() const { return FValue.IsClear(); }
    // Null value, still bound.
    void Clear();

    // Typed access; getters of a null parameter answer 0, false or "".
    std::u16string AsString() const;
    void SetAsString(std::u16string_view value);
    void SetAsWideString(std::u16string_view value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    void SetAsSmallInt(int16_t value);
    void SetAsWord(uint16_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    int64_t AsCurrency() const;
    void SetAsCurrency(int64_t value);
    // A currency value typed ftBCD.
    void SetAsBCD(int64_t value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    double AsDateTime() const;
    void SetAsDateTime(double value);
    void SetAsDate(double value);
    void SetAsTime(double value);
    void SetAsMemo(std::u16string_view value);
    void SetAsBlob(const std::vector<uint8_t>& value);

    // Name, types, value and bound flag of another parameter.
    void Assign(const TParam& source);
    // Name, type and value of a field.
    void AssignField(const TField& field);
    // Type and value of a field with another value; binds the parameter.
    void AssignFieldValue(const TField& field, const Variant& value);
    // Puts the value into a field (a null value clears it).
    void AssignTo(TField& field) const;

private:
    void SetTypedValue(TFieldType type, Variant value);

    std::u16string FName;
    TFieldType FDataType = TFieldType::ftUnknown;
    TParamType FParamType = TParamType::ptUnknown;
    bool FBound = false;
    int FSize = 0;
    int FPrecision = 0;
    int FNumericScale = 0;
    Variant FValue;
};

// The field type a variant type gives an untyped parameter (ftUnknown when none).
TFieldType VarTypeToDataType(uint16_t varType);

class TParams : public TCollection {
public:
    // `owner` (a component or null) prefixes "Parameter '%s' not found".
    explicit TParams(const TComponent* owner = nullptr) : FOwner(owner) {}

    TParam& Items(int index) const { return static_cast<TParam&>(*Item(index)); }
    TParam& AddParam() { return static_cast<TParam&>(TCollection::Add()); }
    TParam& CreateParam(TFieldType dataType, std::u16string_view name, TParamType paramType);
    // The first parameter of that name (without regard to case), or null.
    TParam* FindParam(std::u16string_view name) const;
    // Raises "Parameter '%s' not found".
    TParam& ParamByName(std::u16string_view name) const;
    // Copies all parameters of `source`.
    void Assign(const TParams& source);
    // Each parameter of `source` gives its value to the same-named parameter here.
    void AssignValues(const TParams& source);
    // Same count and, item by item, same name, types, value and bound flag.
    bool IsEqual(const TParams& other) const;
    // Parameters named in `names` (";"-separated); raises for a missing one.
    std::vector<TParam*> GetParamList(std::u16string_view names) const;
    // Values of the named parameters (one Variant or an array); setting assigns them.
    Variant ParamValues(std::u16string_view names) const;
    void SetParamValues(std::u16string_view names, const Variant& values);

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override {
        return std::make_unique<TParam>(this);
    }

private:
    const TComponent* FOwner;
};

}  // namespace platform
