/*
 * Holds named, typed parameter values and the collection that finds, copies and compares them. A
 * typed setter fixes the field type and then passes through SetValue, which also maintains the
 * bound flag; assignment from a field or another parameter writes the members directly. The
 * collection builds its name-list operations on FindParam, so lookups ignore case and the first
 * match wins. Changes to a name and whole-parameter copies report through Changed, while changes
 * to a value or type do not.
 */
#include "platform/data/param.h"

#include "platform/data/component.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace platform {

// Only used to type a parameter that has none yet. Types without an entry, including null and
// empty, give ftUnknown, so such a parameter stays open to the type of a later value.
TFieldType VarTypeToDataType(uint16_t varType) {
    switch (varType) {
        // The 8-bit types have no case of their own; a 16-bit signed field holds both of their
        // ranges, 0..255 and -128..127.
        case varSmallint:
        case varByte:
        case varShortInt:
            return TFieldType::ftSmallint;
        case varInteger:
        case varLongWord:
            return TFieldType::ftInteger;
        case varSingle:
        case varDouble:
            return TFieldType::ftFloat;
        // Currency maps to ftBCD here, whereas SetAsCurrency sets ftCurrency explicitly; the
        // resulting type depends on which way the value came in.
        case varCurrency:
            return TFieldType::ftBCD;
        case varDate:
            return TFieldType::ftDateTime;
        case varOleStr:
        case varString:
        case varUString:
            return TFieldType::ftString;
        case varBoolean:
            return TFieldType::ftBoolean;
        case varWord:
            return TFieldType::ftWord;
        case varInt64:
            return TFieldType::ftLargeint;
        default:
            return TFieldType::ftUnknown;
    }
}

// An unchanged name, compared exactly, causes no notification; a change of case alone counts as a
// change.
void TParam::SetName(std::u16string name) {
    if (name != FName) {
        FName = std::move(name);
        Changed(false);
    }
}

void TParam::SetDataType(TFieldType value) {
    FDataType = value;
}

void TParam::SetValue(const Variant& value) {
    // A Null variant is not Empty, so assigning Null binds the parameter, while an Empty one
    // unbinds it.
    FBound = !value.IsEmpty();
    // A type already set is kept even if the value has another one: an ftString parameter given
    // the integer 5 stays ftString and stores the integer.
    if (FDataType == TFieldType::ftUnknown) {
        FDataType = VarTypeToDataType(value.VarType());
    }
    FValue = value;
}

void TParam::Clear() {
    // Leaves the bound flag and the type as they were.
    FValue = Variant::Null();
}

// The type is set before SetValue runs, so SetValue finds it known and does not derive another
// from the variant. This is what lets the same text be tagged ftString, ftWideString or ftMemo.
void TParam::SetTypedValue(TFieldType type, Variant value) {
    FDataType = type;
    SetValue(value);
}

std::u16string TParam::AsString() const {
    if (IsNull()) {
        return std::u16string();
    }
    // Decided by the parameter's type, not the variant's: a boolean value in a parameter of
    // another type takes the Variant's own text form.
    if (FDataType == TFieldType::ftBoolean) {
        return FValue.AsBoolean() ? u"True" : u"False";
    }
    return FValue.AsString();
}

void TParam::SetAsString(std::u16string_view value) {
    SetTypedValue(TFieldType::ftString, Variant(value));
}
void TParam::SetAsWideString(std::u16string_view value) {
    SetTypedValue(TFieldType::ftWideString, Variant(value));
}
int32_t TParam::AsInteger() const {
    return IsNull() ? 0 : FValue.AsInteger();
}
void TParam::SetAsInteger(int32_t value) {
    SetTypedValue(TFieldType::ftInteger, Variant(value));
}
void TParam::SetAsSmallInt(int16_t value) {
    SetTypedValue(TFieldType::ftSmallint, Variant::FromSmallint(value));
}
void TParam::SetAsWord(uint16_t value) {
    SetTypedValue(TFieldType::ftWord, Variant::FromWord(value));
}
int64_t TParam::AsLargeInt() const {
    return IsNull() ? 0 : FValue.AsInt64();
}
void TParam::SetAsLargeInt(int64_t value) {
    SetTypedValue(TFieldType::ftLargeint, Variant(value));
}
double TParam::AsFloat() const {
    return IsNull() ? 0.0 : FValue.AsFloat();
}
void TParam::SetAsFloat(double value) {
    SetTypedValue(TFieldType::ftFloat, Variant(value));
}
int64_t TParam::AsCurrency() const {
    return IsNull() ? 0 : FValue.AsCurrency();
}
// The value is scaled by 10000, so 12.34 is passed as 123400; SetAsBCD takes the same scale and
// differs only in the type it sets.
void TParam::SetAsCurrency(int64_t value) {
    SetTypedValue(TFieldType::ftCurrency, Variant::FromCurrency(value));
}
void TParam::SetAsBCD(int64_t value) {
    SetTypedValue(TFieldType::ftBCD, Variant::FromCurrency(value));
}
bool TParam::AsBoolean() const {
    return IsNull() ? false : FValue.AsBoolean();
}
void TParam::SetAsBoolean(bool value) {
    SetTypedValue(TFieldType::ftBoolean, Variant(value));
}
double TParam::AsDateTime() const {
    return IsNull() ? 0.0 : FValue.AsDateTime();
}
void TParam::SetAsDateTime(double value) {
    SetTypedValue(TFieldType::ftDateTime, Variant::FromDateTime(value));
}
// Only the type marks this as a date: the number is stored unchanged, including any time fraction.
// SetAsTime likewise keeps the day part.
void TParam::SetAsDate(double value) {
    SetTypedValue(TFieldType::ftDate, Variant::FromDateTime(value));
}
void TParam::SetAsTime(double value) {
    SetTypedValue(TFieldType::ftTime, Variant::FromDateTime(value));
}
void TParam::SetAsMemo(std::u16string_view value) {
    SetTypedValue(TFieldType::ftMemo, Variant(value));
}
void TParam::SetAsBlob(const std::vector<uint8_t>& value) {
    SetTypedValue(TFieldType::ftBlob, Variant::FromBytes(value));
}

void TParam::Assign(const TParam& source) {
    FName = source.FName;
    FDataType = source.FDataType;
    FParamType = source.FParamType;
    FSize = source.FSize;
    FPrecision = source.FPrecision;
    FNumericScale = source.FNumericScale;
    FValue = source.FValue;
    FBound = source.FBound;
    // Reported even when the source is identical, unlike SetName.
    Changed(false);
}

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
    FDataType = field.DataType();
    FSize = field.Size();
    // Binds in every case, even for an empty value, which SetValue would treat as unbinding; an
    // empty value is stored as Null.
    if (value.IsClear()) {
        FValue = Variant::Null();
    } else {
        FValue = value;
    }
    FBound = true;
}

void TParam::AssignField(const TField& field) {
    AssignFieldValue(field, field.AsVariant());
    // The name comes last, so by the time SetName reports a change the type, size and value are
    // already in place.
    SetName(field.FieldName());
}

void TParam::AssignTo(TField& field) const {
    // Empty and Null are both passed on as Null, so the field sees a single form of "no value".
    field.SetAsVariant(IsNull() ? Variant::Null() : FValue);
}

TParam& TParams::CreateParam(TFieldType dataType, std::u16string_view name, TParamType paramType) {
    TParam& param = AddParam();
    param.SetName(std::u16string(name));
    param.SetDataType(dataType);
    param.SetParamType(paramType);
    return param;
}

TParam* TParams::FindParam(std::u16string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(Items(i).Name(), name)) {
            return &Items(i);
        }
    }
    return nullptr;
}

TParam& TParams::ParamByName(std::u16string_view name) const {
    TParam* param = FindParam(name);
    if (param == nullptr) {
        // Raises, with the owner for the message prefix, so the dereference below is reached only
        // with a found parameter.
        DatabaseErrorFmt(dbtext::SParameterNotFound, {name}, FOwner);
    }
    return *param;
}

void TParams::Assign(const TParams& source) {
    // Without this test, Clear would delete the very items that are about to be copied.
    if (&source == this) {
        return;
    }
    BeginUpdate();
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        AddParam().Assign(source.Items(i));
    }
    EndUpdate();
}

void TParams::AssignValues(const TParams& source) {
    for (int i = 0; i < source.Count(); ++i) {
        const TParam& from = source.Items(i);
        if (TParam* to = FindParam(from.Name())) {
            // Copies the whole parameter, not just its value: type, sizes, bound flag and the
            // source's spelling of the name. Source parameters with no match here are skipped.
            to->Assign(from);
        }
    }
}

bool TParams::IsEqual(const TParams& other) const {
    if (Count() != other.Count()) {
        return false;
    }
    for (int i = 0; i < Count(); ++i) {
        const TParam& a = Items(i);
        const TParam& b = other.Items(i);
        // Compares by position and with exact case, so "ID" and "Id" differ here although
        // FindParam treats them as the same. Size, Precision and NumericScale are not compared.
        if (a.Name() != b.Name() || a.DataType() != b.DataType() ||
            a.ParamType() != b.ParamType() || a.Bound() != b.Bound() || !(a.Value() == b.Value())) {
            return false;
        }
    }
    return true;
}

// The result follows the order of the names, and a name listed twice yields the same pointer
// twice. The pointers refer to items owned by the collection and must not outlive them.
std::vector<TParam*> TParams::GetParamList(std::u16string_view names) const {
    std::vector<TParam*> params;
    for (std::u16string_view name : SplitNameList(names)) {
        params.push_back(&ParamByName(name));
    }
    return params;
}

Variant TParams::ParamValues(std::u16string_view names) const {
    const std::vector<TParam*> params = GetParamList(names);
    // One name gives its bare value; any other number gives an array in name order, so "A;B" with
    // values 1 and 2 returns [1, 2].
    if (params.size() == 1) {
        return params[0]->Value();
    }
    std::vector<Variant> values;
    for (TParam* param : params) {
        values.push_back(param->Value());
    }
    return VarArrayOf(std::move(values));
}

void TParams::SetParamValues(std::u16string_view names, const Variant& values) {
    // All names are resolved before anything is set, so an unknown name raises with every
    // parameter unchanged.
    const std::vector<TParam*> params = GetParamList(names);
    // A single name takes a plain value as it is, but given an array it falls through to the loop
    // and receives element 0.
    if (params.size() == 1 && !values.IsArray()) {
        params[0]->SetValue(values);
        return;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        params[i]->SetValue(values.Element(int(i)));
    }
}

}  // namespace platform
