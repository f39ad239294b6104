/*
 * Implements the values that expression nodes hold while SQL/PSM code and queries run. Some hold
 * data themselves: parameters, variables and arrays. The others are references, which find the
 * value they stand for through their declaration, the evaluator's context or a table's cursor. A
 * reference takes its type description when it is built but looks for the value at access time, so
 * it follows a changed row or array index. Where nothing can be found, most lookups answer a NULL
 * placeholder instead of a null pointer, so callers can read the result without a check.
 */
#include "engines/wrendb/execution/wdb_evaluator_values.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"

namespace wrendb {

namespace {

// These words fill the first slot of the texts::kValue message, ahead of the name of the variable,
// array or row at fault.
constexpr std::u16string_view kVariableKind = u"variable";
constexpr std::u16string_view kArrayKind = u"array";
constexpr std::u16string_view kRowKind = u"row";
constexpr std::u16string_view kIndexRange =
    u"The value %s is out of the range of permissible index values";
constexpr std::u16string_view kRowReference =
    u"The row value cannot be referenced in an %s operation";

// A mode outside the four known ones gives Unknown instead of raising an error, so a node without
// a parameter mode can still be turned into a parameter.
TWDBParamKind ParamKindOfMode(uint16_t mode) {
    switch (mode) {
        case pm::In:
            return TWDBParamKind::Input;
        case pm::InOut:
            return TWDBParamKind::InputOutput;
        case pm::Out:
            return TWDBParamKind::Output;
        case pm::Result:
            return TWDBParamKind::Result;
        default:
            return TWDBParamKind::Unknown;
    }
}

// The node's sub-kind carries the parameter mode. The length is taken as well, because a parameter
// holds data of its own, unlike the references further down.
void InitParamFromNode(TWDBParamValue& param, const TWDBExprToken& node) {
    param.SetParamName(node.Name());
    param.SetParamKind(ParamKindOfMode(node.SubKind()));
    ApplyDeclaredDescription(param, node, true);
}

// What TWDBValue::Assign does with a non-NULL value of the holder's own type whose datum it
// copies as it lies (Boolean, the integers, Float, Date, Time, Timestamp), made on a contained
// holder of a final class directly: the NULL flag cleared, then the datum stored, through the
// contained value's own setters instead of a virtual round through NativeTarget. False, with
// nothing written, for anything else (NULL, another type, texts, bytes, Decimal, intervals):
// Assign copies those.
bool AssignFixedDatum(TWDBContainedValue& holder, const TWDBValue& other) {
    using T = TWDBDataType;
    const T type = holder.DataType();
    // Equal types alone are not enough: two Char values also match, but their data cannot be
    // copied as a plain datum, so they are left to Assign.
    if (other.DataType() != type || !CopiesBitForBit(type)) {
        return false;
    }
    // The other value may be a reference, so the NULL flag and the datum are read from the value
    // that really holds them.
    const TWDBValue& source = other.NativeSource();
    if (source.IsNull()) {
        return false;
    }
    // The qualified calls skip virtual dispatch, so overrides in the holder's class do not run.
    // Any bookkeeping such an override does, like marking a parameter written, has to be done by
    // the caller.
    holder.TWDBContainedValue::SetNullFlag(false);
    switch (type) {
        case T::Boolean:
            holder.TWDBContainedValue::SetNativeBoolean(source.GetNativeBoolean());
            break;
        case T::SmallInt:
            holder.TWDBContainedValue::SetNativeSmallInt(source.GetNativeSmallInt());
            break;
        case T::Integer:
        case T::Date:
        case T::Time:
            holder.TWDBContainedValue::SetNativeInteger(source.GetNativeInteger());
            break;
        case T::BigInt:
        case T::Timestamp:
            holder.TWDBContainedValue::SetNativeLargeInt(source.GetNativeLargeInt());
            break;
        // Float is the one type left here, because CopiesBitForBit has already turned away the
        // types that are not copied as they lie.
        default:
            holder.TWDBContainedValue::SetNativeFloat(source.GetNativeFloat());
            break;
    }
    return true;
}

// Type, sub-kind and scale of source; the collation of the referencing node.
void TakeValueDescription(TWDBValue& value, const TWDBValue& source, const TWDBExprToken& node) {
    // The length is left out, and the collation comes from the place of use instead of the source,
    // so two references to one parameter can compare under different collations.
    value.SetDataType(source.DataType());
    value.SetSubType(source.SubType());
    value.SetScale(source.Scale());
    value.SetCollation(node.Collation());
}

// The declaration's declared description without length, the referencing node's collation.
void TakeDeclaredDescription(TWDBValue& value, const TWDBExprToken* declaration,
                             const TWDBExprToken& node) {
    // Without a declaration the type stays as the base constructor left it, and only the collation
    // is set.
    if (declaration != nullptr) {
        ApplyDeclaredDescription(value, *declaration, false);
    }
    // This has to come after the declared description, which sets the declaration's collation and
    // would otherwise overwrite the node's.
    value.SetCollation(node.Collation());
}

}  // namespace

// Values that hold data (parameters, variables, arrays) pass withLength as true. References pass
// false and keep their own length untouched.
void ApplyDeclaredDescription(TWDBValue& value, const TWDBExprToken& node, bool withLength) {
    value.SetDataType(static_cast<TWDBDataType>(node.DataType()));
    value.SetSubType(node.SubType());
    if (withLength) {
        value.SetLength(node.Length());
    }
    value.SetScale(node.Scale());
    value.SetCollation(node.Collation());
}

// Compares description first, then NULL state, then the datum. The test is strict and one-sided:
// true means the same stored value, while false can also mean that the type is not compared here.
// Length and collation take no part in it.
bool HoldsSameValue(const TWDBValue& target, const TWDBValue& source) {
    if (target.DataType() != source.DataType() || target.SubType() != source.SubType() ||
        target.Scale() != source.Scale()) {
        return false;
    }
    const TWDBValue& have = target.NativeSource();
    const TWDBValue& from = source.NativeSource();
    const bool haveNull = have.IsNull();
    // Two NULLs of the same description count as the same value, unlike in an SQL comparison. One
    // NULL against a datum does not, and no datum is read in either case.
    if (haveNull || from.IsNull()) {
        return haveNull && from.IsNull();
    }
    switch (source.DataType()) {
        case TWDBDataType::Char: {
            if (target.CharSet() != source.CharSet() || target.CodePage() != source.CodePage()) {
                return false;
            }
            // The stored characters are compared, not their meaning under a collation: "a" and "A"
            // differ, and so do "ab" and "ab " because their lengths are 2 and 3. For wide text
            // the length is in characters, so 3 characters compare 6 bytes. The max guards keep a
            // negative length from becoming a huge unsigned size.
            if (source.CharSet() == kCharSetUnicode) {
                const char16_t* a = nullptr;
                const char16_t* b = nullptr;
                int32_t na = 0;
                int32_t nb = 0;
                have.GetWideCharData(a, na);
                from.GetWideCharData(b, nb);
                return na == nb && CompareByteBuffers(a, sizeof(char16_t) * std::max(na, 0), b,
                                                      sizeof(char16_t) * std::max(nb, 0)) == 0;
            }
            const char* a = nullptr;
            const char* b = nullptr;
            int32_t na = 0;
            int32_t nb = 0;
            have.GetAnsiCharData(a, na);
            from.GetAnsiCharData(b, nb);
            return na == nb && CompareByteBuffers(a, std::max(na, 0), b, std::max(nb, 0)) == 0;
        }
        case TWDBDataType::Boolean:
            return have.GetNativeBoolean() == from.GetNativeBoolean();
        case TWDBDataType::SmallInt:
            return have.GetNativeSmallInt() == from.GetNativeSmallInt();
        case TWDBDataType::Integer:
        case TWDBDataType::Date:
        case TWDBDataType::Time:
            return have.GetNativeInteger() == from.GetNativeInteger();
        case TWDBDataType::BigInt:
        case TWDBDataType::Timestamp:
            return have.GetNativeLargeInt() == from.GetNativeLargeInt();
        case TWDBDataType::Decimal:
            return have.GetNativeDecimal() == from.GetNativeDecimal();
        case TWDBDataType::Float:
            // Comparing bits instead of numbers keeps 0.0 and -0.0 apart, which == would call
            // equal, and lets a NaN match the same NaN, which == never does.
            return std::bit_cast<uint64_t>(have.GetNativeFloat()) ==
                   std::bit_cast<uint64_t>(from.GetNativeFloat());
        // Types without a case are reported as different even when their data is equal, so a
        // caller must not read false as proof of a change.
        default:
            return false;
    }
}

// ---- parameters ---------------------------------------------------------------------------------

TWDBRoutineParamValue::TWDBRoutineParamValue(int32_t charSet, const TWDBExprToken& node)
    : TWDBBoundValue(charSet) {
    InitParamFromNode(*this, node);
}

TWDBDynamicParamValue::TWDBDynamicParamValue(int32_t charSet, const TWDBExprToken& node)
    : TWDBBoundValue(charSet) {
    InitParamFromNode(*this, node);
}

// Each change marks the parameter written before it is made (a failing one may have changed
// part of it).

void TWDBDynamicParamValue::SetDataType(TWDBDataType dataType) {
    FWritten = true;
    TWDBParamValue::SetDataType(dataType);
}

void TWDBDynamicParamValue::SetSubType(int32_t subType) {
    FWritten = true;
    TWDBParamValue::SetSubType(subType);
}

void TWDBDynamicParamValue::SetScale(int32_t scale) {
    FWritten = true;
    TWDBParamValue::SetScale(scale);
}

void TWDBDynamicParamValue::SetCollation(int32_t collation) {
    FWritten = true;
    TWDBParamValue::SetCollation(collation);
}

void TWDBDynamicParamValue::SetNullFlag(bool flag) {
    FWritten = true;
    TWDBParamValue::SetNullFlag(flag);
}

void TWDBDynamicParamValue::Clear() {
    FWritten = true;
    TWDBParamValue::Clear();
}

void TWDBDynamicParamValue::SetDataSize(int32_t size) {
    FWritten = true;
    TWDBParamValue::SetDataSize(size);
}

void TWDBDynamicParamValue::SetLength(int32_t length) {
    FWritten = true;
    TWDBParamValue::SetLength(length);
}

TWDBStream* TWDBDynamicParamValue::GetStream() {
    // The stream can be written after this call returns, with no further setter involved, so
    // handing it out already counts as a write.
    FWritten = true;
    return TWDBParamValue::GetStream();
}

void TWDBDynamicParamValue::SetNativeString(std::u16string_view text) {
    FWritten = true;
    TWDBParamValue::SetNativeString(text);
}

void TWDBDynamicParamValue::SetNativeAnsiString(std::string_view text) {
    FWritten = true;
    TWDBParamValue::SetNativeAnsiString(text);
}

void TWDBDynamicParamValue::SetNativeUnicodeString(std::u16string_view text) {
    FWritten = true;
    TWDBParamValue::SetNativeUnicodeString(text);
}

void TWDBDynamicParamValue::SetNativeBytes(std::span<const uint8_t> bytes) {
    FWritten = true;
    TWDBParamValue::SetNativeBytes(bytes);
}

void TWDBDynamicParamValue::SetNativeBlob(TWDBStream* stream, int32_t size) {
    FWritten = true;
    TWDBParamValue::SetNativeBlob(stream, size);
}

void TWDBDynamicParamValue::SetNativeBoolean(bool value) {
    FWritten = true;
    TWDBParamValue::SetNativeBoolean(value);
}

void TWDBDynamicParamValue::SetNativeSmallInt(int16_t value) {
    FWritten = true;
    TWDBParamValue::SetNativeSmallInt(value);
}

void TWDBDynamicParamValue::SetNativeInteger(int32_t value) {
    FWritten = true;
    TWDBParamValue::SetNativeInteger(value);
}

void TWDBDynamicParamValue::SetNativeLargeInt(int64_t value) {
    FWritten = true;
    TWDBParamValue::SetNativeLargeInt(value);
}

void TWDBDynamicParamValue::SetNativeDecimal(int64_t value) {
    FWritten = true;
    TWDBParamValue::SetNativeDecimal(value);
}

void TWDBDynamicParamValue::SetNativeFloat(double value) {
    FWritten = true;
    TWDBParamValue::SetNativeFloat(value);
}

TWDBValue& TWDBDynamicParamValue::NativeTarget() {
    // The caller gets a writable value and may store into it directly, so asking for it counts as
    // a write even if nothing is stored.
    FWritten = true;
    return TWDBParamValue::NativeTarget();
}

void TWDBDynamicParamValue::Assign(const TWDBValue& other) {
    // The mark has to be set here: AssignFixedDatum stores through the contained value's own
    // setters and so passes by the overrides that would set it.
    FWritten = true;
    if (!AssignFixedDatum(*this, other)) {
        TWDBParamValue::Assign(other);
    }
}

void TWDBDynamicParamValue::LoadFromStream(TWDBMemoryStream& stream) {
    FWritten = true;
    TWDBParamValue::LoadFromStream(stream);
}

void TWDBDynamicParamValue::LoadParamFromStream(TWDBMemoryStream& stream, bool withDescription) {
    FWritten = true;
    TWDBParamValue::LoadParamFromStream(stream, withDescription);
}

TWDBNodeReferenceValue::TWDBNodeReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                               TWDBExprToken& node)
    : TWDBBoundValue(evaluator.CharacterSet()), FEvaluator(evaluator), FNode(node) {}

TWDBNodeReferenceValue::~TWDBNodeReferenceValue() = default;

// Lets the evaluator bind the declaration's value first and only then reads it from the node. The
// result is not null: a missing declaration or an unbound value gives the NULL placeholder.
TWDBValue* TWDBNodeReferenceValue::BindDeclarationValue() const {
    TWDBExprToken* declaration = Declaration();
    if (declaration == nullptr) {
        return NoValue();
    }
    FEvaluator.BindTokenValue(declaration);
    TWDBValue* value = TWDBExprEvaluator::TokenValue(declaration);
    return value != nullptr ? value : NoValue();
}

// The placeholder is created on first need and then reused by this reference. It is set to NULL at
// each call because a caller may have written into it: without the reset, a value assigned to a
// missing column would be read back later as if the column existed.
TWDBValue* TWDBNodeReferenceValue::NoValue() const {
    if (!FNoValue) {
        FNoValue = std::make_unique<TWDBContainedValue>(CharSet());
    }
    FNoValue->SetNull(true);
    return FNoValue.get();
}

TWDBRoutineParamReferenceValue::TWDBRoutineParamReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                               TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    // The description comes from the parameter's current value and not from the declaring node, so
    // a type set on the parameter at run time is seen here.
    TakeValueDescription(*this, *DeclarationValue(), node);
}

TWDBDynamicParamReferenceValue::TWDBDynamicParamReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                               TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    TakeValueDescription(*this, *DeclarationValue(), node);
}

// Brings the type, sub-type and scale up to date after the parameter has been given another
// description since this reference was built. The collation stays as it is, because it belongs to
// the referencing node and not to the parameter.
void TWDBDynamicParamReferenceValue::RefreshDescription() {
    const TWDBValue& declared = *DeclarationValue();
    SetDataType(declared.DataType());
    SetSubType(declared.SubType());
    SetScale(declared.Scale());
}

// Asks the parameter behind the declaration. The NULL placeholder is no parameter, so a reference
// without a usable declaration answers Unknown.
TWDBParamKind TWDBDynamicParamReferenceValue::GetParamKind() const {
    const TWDBValue* declared = DeclarationValue();
    const TWDBParamValue* param = FParams.Cast(declared);
    return param != nullptr ? param->ParamKind() : TWDBParamKind::Unknown;
}

// ---- variables and arrays -----------------------------------------------------------------------

TWDBVariableValue::TWDBVariableValue(int32_t charSet, const TWDBExprToken& node)
    : TWDBExprContainedValue(charSet, true), FNode(node) {
    ApplyDeclaredDescription(*this, node, true);
}

void TWDBVariableValue::Assign(const TWDBValue& other) {
    // An Integer assigned to an Integer variable takes the short way. An Integer assigned to a
    // BigInt variable, a NULL or a text goes through the base class, which does the conversion and
    // its checks.
    if (!AssignFixedDatum(*this, other)) {
        TWDBExprContainedValue::Assign(other);
    }
}

// The three Raise methods name the variable from its declaring node. With showText false the
// message leaves the offending value out and keeps only the kind of error.
void TWDBVariableValue::RaiseTruncationError(std::u16string_view text, bool showText) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kVariableKind, FNode.Name(),
                   showText ? FormatText(texts::kTruncationWithValue, {text})
                            : std::u16string(texts::kTruncation)});
}

void TWDBVariableValue::RaiseRangeError(std::u16string_view text, bool showText) const {
    // A range message names the type in both forms, so the name is worked out before showText is
    // looked at.
    const std::u16string_view typeName = GetDataTypeName(DataType(), SubType());
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kVariableKind, FNode.Name(),
                   showText ? FormatText(texts::kRangeWithValue, {text, typeName})
                            : FormatText(texts::kRange, {typeName})});
}

void TWDBVariableValue::RaiseConversionError(std::u16string_view text, bool showText) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kVariableKind, FNode.Name(),
                   showText ? FormatText(texts::kConversionWithValue, {text})
                            : std::u16string(texts::kConversion)});
}

TWDBVariableReferenceValue::TWDBVariableReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                       TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    // Only the declaring node is read, not the variable's value, so the description is the
    // declared one whatever the variable holds.
    TakeDeclaredDescription(*this, Declaration(), node);
}

// The elements share one declaring node, which gives each its type and the name used in its error
// messages. The slots start out empty, and the array value fills them when they are first used.
TWDBArrayValues::TWDBArrayValues(int32_t charSet, int32_t size, const TWDBExprToken& elementNode)
    : TWDBValues(charSet, true), FElementNode(elementNode) {
    SetCount(size);
}

// The index is ignored because elements do not differ by position: each is an ordinary variable
// value built from the same node.
std::unique_ptr<TWDBValue> TWDBArrayValues::CreateValue(int32_t) {
    return std::make_unique<TWDBVariableValue>(CharSet(), FElementNode);
}

// Capacity is set to the count, so the storage follows the declared size or, after an array
// assignment, the size of the source.
void TWDBArrayValues::SetCount(int32_t n) {
    TWDBValues::SetCount(n);
    SetCapacity(n);
}

TWDBArrayValuesValue::TWDBArrayValuesValue(int32_t charSet, const TWDBExprToken& node)
    : TWDBExprContainedValue(charSet, true), FNode(node) {
    int32_t size = 0;
    const TWDBExprToken* list = node.Parent();
    const TWDBExprToken* declare = list != nullptr ? list->Parent() : nullptr;
    // The size is the third item of the statement two levels above the node. A missing size, or a
    // negative one cut to 0, gives an array without elements, for which any index is out of range.
    // The size's value is read as it stands and is not evaluated here.
    if (declare != nullptr && declare->ItemCount() > 2 && declare->Item(2) != nullptr) {
        const TWDBValue* sizeValue = TWDBExprEvaluator::TokenValue(declare->Item(2));
        if (sizeValue != nullptr) {
            size = std::max(sizeValue->GetAsInteger(), 0);
        }
    }
    FElements = std::make_unique<TWDBArrayValues>(charSet, size, node);
    ApplyDeclaredDescription(*this, node, true);
}

TWDBArrayValuesValue::~TWDBArrayValuesValue() = default;

// Indexes start at 1: an array of size 5 accepts 1 to 5 and stores them in slots 0 to 4. An empty
// slot is filled on first use, by a read as well as a write, and from then on counts for the
// cardinality.
TWDBValue& TWDBArrayValuesValue::GetElement(int32_t index) {
    if (index < 1 || index > FElements->Count()) {
        // The code below relies on this call not returning, since it would otherwise read a slot
        // outside the array.
        RaiseIndexRangeError(index);
    }
    TWDBValue* element = FElements->Item(index - 1);
    if (element == nullptr) {
        element = FElements->CreateValue(index - 1).release();
        FElements->SetItem(index - 1, element);
    }
    return *element;
}

void TWDBArrayValuesValue::RaiseIndexRangeError(int32_t index) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kArrayKind, FNode.Name(), FormatText(kIndexRange, {IntegerToStr(index)})});
}

// The cardinality is the position of the last filled slot, not the number of filled slots and not
// the declared size. With slots 1 and 3 filled in an array of 5, the scan from the end passes 5
// and 4 and answers 3.
int32_t TWDBArrayValuesValue::GetCardinality() const {
    for (int32_t i = FElements->Count(); i > 0; --i) {
        if (FElements->Item(i - 1) != nullptr) {
            return i;
        }
    }
    return 0;
}

void TWDBArrayValuesValue::Assign(const TWDBValue& other) {
    // The source may be the array itself or a reference to one, and a reference is resolved to its
    // array so that both copy element by element.
    const TWDBArrayValuesValue* source = dynamic_cast<const TWDBArrayValuesValue*>(&other);
    if (source == nullptr) {
        if (const auto* reference = dynamic_cast<const TWDBArrayValuesReferenceValue*>(&other)) {
            source = reference->Array();
        }
    }
    // Tested after the reference is resolved, so that assigning an array to itself through a
    // reference is caught as well.
    if (source == this) {
        return;
    }
    if (source != nullptr) {
        // The target takes the size of the source: an array of 5 assigned from one of 3 ends with
        // 3 slots, and index 4 is out of range afterwards.
        FElements->SetCount(source->Count());
        for (int32_t i = 1; i <= source->Count(); ++i) {
            const TWDBValue* element = source->FElements->Item(i - 1);
            if (element != nullptr) {
                GetElement(i).Assign(*element);
            }
        }
        return;
    }
    // Anything that is not an array is assigned to each element. Assigning 7 to an array of 5
    // fills the five slots with 7, which also raises the cardinality to 5.
    for (int32_t i = 1; i <= FElements->Count(); ++i) {
        GetElement(i).Assign(other);
    }
}

TWDBArrayValuesReferenceValue::TWDBArrayValuesReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                             TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    TakeDeclaredDescription(*this, Declaration(), node);
}

// Null when the declaration gives the NULL placeholder or a value of another kind, so callers have
// to test the result.
TWDBArrayValuesValue* TWDBArrayValuesReferenceValue::Array() const {
    return dynamic_cast<TWDBArrayValuesValue*>(DeclarationValue());
}

int32_t TWDBArrayValuesReferenceValue::GetCardinality() const {
    const TWDBArrayValuesValue* array = Array();
    return array != nullptr ? array->GetCardinality() : 0;
}

void TWDBArrayValuesReferenceValue::Assign(const TWDBValue& other) {
    // The whole assignment goes to the array, so that an array source is copied by element and a
    // scalar spread over the elements, which the plain reference would not do.
    if (TWDBArrayValuesValue* array = Array()) {
        array->Assign(other);
    } else {
        TWDBNodeReferenceValue::Assign(other);
    }
}

TWDBArrayElementReferenceValue::TWDBArrayElementReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                               TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    // The index expression is the first item of the node's first item. If either is missing, the
    // index node stays null and the reference later reads as NULL.
    TWDBExprToken* list = node.ItemCount() > 0 ? node.Item(0) : nullptr;
    FIndexNode = list != nullptr && list->ItemCount() > 0 ? list->Item(0) : nullptr;
    TakeDeclaredDescription(*this, Declaration(), node);
}

TWDBValue* TWDBArrayElementReferenceValue::GetReferencedValue() const {
    auto* array = dynamic_cast<TWDBArrayValuesValue*>(DeclarationValue());
    if (array == nullptr || FIndexNode == nullptr) {
        return NoValue();
    }
    // The index is evaluated at each access and before its value is read. In a loop where i goes
    // from 1 to 2, the same reference therefore gives slot 0 and then slot 1. An index out of
    // range raises the error in GetElement.
    Evaluator().Evaluate(FIndexNode);
    return &array->GetElement(TWDBExprEvaluator::TokenValue(FIndexNode)->GetAsInteger());
}

// ---- cursors, statements, rows -----------------------------------------------------------------

TWDBCursorReferenceValue::TWDBCursorReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                   TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    // The collation stays the declaration's here, because the referencing node's is not put over
    // it as it is for variables.
    if (Declaration() != nullptr) {
        ApplyDeclaredDescription(*this, *Declaration(), false);
    }
}

TWDBStatementReferenceValue::TWDBStatementReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                         TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    if (Declaration() != nullptr) {
        ApplyDeclaredDescription(*this, *Declaration(), false);
    }
}

TWDBRowVariableValue::TWDBRowVariableValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {}

// The row has no datum of its own: its fields are the values of the node's items, and the methods
// below work on those through the node.
TWDBRowValueValue::TWDBRowValueValue(int32_t charSet, const TWDBExprToken& node)
    : TWDBExprContainedValue(charSet), FNode(node) {}

void TWDBRowValueValue::Clear() {
    TWDBExprContainedValue::Clear();
    for (int32_t i = 0; i < FNode.ItemCount(); ++i) {
        const TWDBExprToken* item = FNode.Item(i);
        // A constant's value is the literal in the expression tree itself. Clearing it would lose
        // the literal for later evaluations of the same tree.
        if (item == nullptr || item->Kind() == tk::Constant) {
            continue;
        }
        if (TWDBValue* value = TWDBExprEvaluator::TokenValue(item)) {
            value->Clear();
        }
    }
}

// Fields are paired by position up to the shorter row, so assigning (1, 2, 3) to a row of two sets
// two fields and ignores the 3. A source that is not a row changes nothing.
void TWDBRowValueValue::Assign(const TWDBValue& other) {
    const auto* row = dynamic_cast<const TWDBRowValueValue*>(&other);
    if (row == nullptr || row == this) {
        return;
    }
    const int32_t count = std::min(FNode.ItemCount(), row->FNode.ItemCount());
    for (int32_t i = 0; i < count; ++i) {
        TWDBValue* target = TWDBExprEvaluator::TokenValue(FNode.Item(i));
        const TWDBValue* source = TWDBExprEvaluator::TokenValue(row->FNode.Item(i));
        if (target != nullptr && source != nullptr) {
            target->Assign(*source);
        }
    }
}

// The two unnamed integer arguments are not used: the partial length and collation come from this
// row's node, and only ignoreCase is passed on. Something that is not a row, or an empty row on
// this side, gives -1, which then means "not equal" more than "less".
int TWDBRowValueValue::Compare(const TWDBValue& other, int32_t, bool ignoreCase, int32_t) const {
    const auto* row = dynamic_cast<const TWDBRowValueValue*>(&other);
    if (row == nullptr || FNode.ItemCount() == 0) {
        return -1;
    }
    // Only this row's items are paired; a shorter other row ends the comparison.
    const int32_t count = std::min(FNode.ItemCount(), row->FNode.ItemCount());
    for (int32_t i = 0; i < count; ++i) {
        const TWDBValue* mine = TWDBExprEvaluator::TokenValue(FNode.Item(i));
        const TWDBValue* theirs = TWDBExprEvaluator::TokenValue(row->FNode.Item(i));
        if (mine == nullptr || theirs == nullptr) {
            return -1;
        }
        const int c = mine->Compare(*theirs, FNode.PartialLength(), ignoreCase, FNode.Collation());
        // The first field that differs decides. For (1, 5, 2) against (1, 4, 9) the first pair
        // gives 0, the second decides, and the third is not looked at. (1, 2) against (1, 2, 3)
        // gives 0.
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

TWDBColumnReferenceValue::TWDBColumnReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                   TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    // The column's description is read from the referencing node itself and not from the
    // declaration, which for a column names its table.
    ApplyDeclaredDescription(*this, node, false);
}

// Picks the column by the node's zero-based number. A row of 3 columns answers 0 to 2, while -1,
// 3, an empty slot or a missing row gives the NULL placeholder.
inline TWDBValue* TWDBColumnReferenceValue::RowColumn(TWDBValues* row) const {
    const int32_t ordinal = Node().Number();
    TWDBValue* column =
        row != nullptr && ordinal >= 0 && ordinal < row->Count() ? row->Item(ordinal) : nullptr;
    return column != nullptr ? column : NoValue();
}

inline TWDBValues* TWDBColumnReferenceValue::TableRow(TWDBExprToken& table) const {
    // The row lives with the table reference's cursor value, whichever evaluator asks (a
    // derived table's or a view's value answers its mapped row).
    TWDBCursorValue* value = FTableCasts.Cast(table.Value());
    // Null when the table has no cursor value yet, which RowColumn then turns into NULL.
    return value != nullptr ? value->ColumnValues() : nullptr;
}

// Looks the column up anew at each access, since the current row changes while the reference
// stays. The node's kind decides where the row comes from: the context, a table's cursor or a row
// variable.
inline TWDBValue* TWDBColumnReferenceValue::Column() const {
    TWDBValues* row = nullptr;
    switch (Node().Kind()) {
        case tk::ColumnReference: {
            const TWDBEvaluatorContext* context = Evaluator().Context();
            // A row set in the context goes before the table's cursor. An outer column reference
            // enters at the next case and so does not take its value from that row.
            if (context != nullptr && context->CurrentRow != nullptr) {
                row = context->CurrentRow;
                break;
            }
            [[fallthrough]];
        }
        case tk::OuterColumnReference: {
            // A column the validator left without its table names the first FROM table of
            // its query (as the result table's origins read it).
            TWDBExprToken* table = Declaration() != nullptr
                                       ? Declaration()
                                       : FirstFromTable(GetEnclosingQuery(&Node()));
            if (table == nullptr) {
                return NoValue();
            }
            row = TableRow(*table);
            break;
        }
        case tk::RowColumnReference: {
            auto* rowVariable =
                Declaration() != nullptr ? FRowCasts.Cast(DeclarationValue()) : nullptr;
            // A row variable without a row is an error and not a NULL, because the running
            // operation does not supply that row. The raise must not return, as the row is used
            // right after it.
            if (rowVariable == nullptr || rowVariable->Row() == nullptr) {
                RaiseRowReferenceError(Node().QualifierName());
            }
            row = rowVariable->Row();
            break;
        }
        default:
            return NoValue();
    }
    return RowColumn(row);
}

TWDBValue* TWDBColumnReferenceValue::GetReferencedValue() const { return Column(); }

// Goes straight to the column and then asks it for its own source, since the column found may
// itself be a reference. NativeTarget does the same for writing, and a write to a missing column
// ends in the placeholder.
const TWDBValue& TWDBColumnReferenceValue::NativeSource() const {
    return Column()->NativeSource();
}

TWDBValue& TWDBColumnReferenceValue::NativeTarget() { return Column()->NativeTarget(); }

void TWDBColumnReferenceValue::RaiseRowReferenceError(std::u16string_view name) const {
    const TWDBEvaluatorContext* context = Evaluator().Context();
    // Without a context, 255 stands in for the operation. It matches none of the three known
    // codes, so the message says "All".
    const uint8_t operation = context != nullptr ? context->RowOperation : 255;
    const std::u16string_view word = operation == 0   ? u"INSERT"
                                     : operation == 1 ? u"UPDATE"
                                     : operation == 2 ? u"DELETE"
                                                      : u"All";
    RaiseWDBError(kErrorValue, texts::kValue, {kRowKind, name, FormatText(kRowReference, {word})});
}

TWDBSelectColumnReferenceValue::TWDBSelectColumnReferenceValue(TWDBLocalExprEvaluator& evaluator,
                                                               TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    // The declaration here is the select-list column, and its collation is taken along with its
    // type instead of the referencing node's.
    if (Declaration() != nullptr) {
        const TWDBExprToken& declaration = *Declaration();
        SetDataType(static_cast<TWDBDataType>(declaration.DataType()));
        SetSubType(declaration.SubType());
        SetScale(declaration.Scale());
        SetCollation(declaration.Collation());
    }
}

TWDBValue* TWDBSelectColumnReferenceValue::GetReferencedValue() const {
    const TWDBEvaluatorContext* context = Evaluator().Context();
    // Without a query being computed there are no select values to read, so the reference answers
    // NULL.
    if (context == nullptr || context->SelectValues == nullptr || Declaration() == nullptr) {
        return NoValue();
    }
    // Entry 0 comes before the select-list columns, hence the shift by one: column 0 is read from
    // entry 1. With three columns there are four entries, and column 2 is the last that passes the
    // check below.
    const int32_t index = Declaration()->Number() + 1;
    TWDBValues& values = *context->SelectValues;
    if (index < 0 || index >= values.Count() || values.Item(index) == nullptr) {
        return NoValue();
    }
    return values.Item(index);
}

}  // namespace wrendb
