/*
 * Gives parameters their error texts, their stream form and their lookup by name. A full save
 * writes a description and then the value, and a load reads the fields back in the same order, so
 * the two methods must change together. Output values travel without descriptions: the saving and
 * the loading list each walk their own items and pick them by kind, so both need the same output
 * parameters in the same order.
 */
#include "engines/wrendb/foundation/wdb_param_value.h"

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {
constexpr std::u16string_view kParameterKind = u"parameter";
// Upper bound for a data type code read from a stream. A type added to the enumeration with a
// higher code is refused on load until this bound moves.
constexpr int32_t kLastDataType = static_cast<int32_t>(TWDBDataType::DayTimeInterval);
}  // namespace

// Also decides which parameters SaveOutputParams writes and LoadOutputParams reads, so a change
// here changes that stream form. Unknown and Input give false.
bool TWDBParamValue::IsOutput() const noexcept {
    return FParamKind == TWDBParamKind::Output || FParamKind == TWDBParamKind::InputOutput ||
           FParamKind == TWDBParamKind::Result;
}

// The reason is formatted first and then becomes the third argument of the outer message; with
// showText false the value stays out of it.
void TWDBParamValue::RaiseTruncationError(std::u16string_view text, bool showText) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kParameterKind, FParamName,
                   showText ? FormatText(texts::kTruncationWithValue, {text})
                            : std::u16string(texts::kTruncation)});
}

// Both forms name the parameter's current data type, so the type must be set before a range error
// is raised.
void TWDBParamValue::RaiseRangeError(std::u16string_view text, bool showText) const {
    const std::u16string_view typeName = GetDataTypeName(DataType(), SubType());
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kParameterKind, FParamName,
                   showText ? FormatText(texts::kRangeWithValue, {text, typeName})
                            : FormatText(texts::kRange, {typeName})});
}

void TWDBParamValue::RaiseConversionError(std::u16string_view text, bool showText) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {kParameterKind, FParamName,
                   showText ? FormatText(texts::kConversionWithValue, {text})
                            : std::u16string(texts::kConversion)});
}

void TWDBParamValue::SaveToStream(TWDBMemoryStream& stream) const {
    SaveParamToStream(stream, true);
}

void TWDBParamValue::LoadFromStream(TWDBMemoryStream& stream) {
    LoadParamFromStream(stream, true);
}

void TWDBParamValue::SaveParamToStream(TWDBMemoryStream& stream, bool withDescription) const {
    if (withDescription) {
        stream.WriteInteger(static_cast<int32_t>(FParamKind));
        stream.WriteString(FParamName);
        stream.WriteInteger(static_cast<int32_t>(DataType()));
        stream.WriteInteger(SubType());
        stream.WriteInteger(GetDeclaredLength());
        stream.WriteInteger(Scale());
        stream.WriteInteger(Collation());
    }
    // The qualified call matters: a plain SaveToStream would dispatch to this class's override,
    // which calls SaveParamToStream again without end.
    TWDBContainedValue::SaveToStream(stream);
}

void TWDBParamValue::LoadParamFromStream(TWDBMemoryStream& stream, bool withDescription) {
    if (withDescription) {
        FParamKind = static_cast<TWDBParamKind>(stream.ReadInteger());
        stream.ReadString(FParamName);
        const int32_t dataType = stream.ReadInteger();
        // Checked before the cast and before any setter runs. On a refusal the kind and name are
        // already the loaded ones, so the error carries the new name, while the type, length,
        // scale and collation are still the old ones.
        if (dataType < 0 || dataType > kLastDataType) {
            RaiseConversionError(IntegerToStr(dataType), false);
        }
        const int32_t subType = stream.ReadInteger();
        const int32_t length = stream.ReadInteger();
        const int32_t scale = stream.ReadInteger();
        const int32_t collation = stream.ReadInteger();
        SetDataType(static_cast<TWDBDataType>(dataType));
        SetSubType(subType);
        SetLength(length);
        SetScale(scale);
        SetCollation(collation);
    }
    TWDBContainedValue::LoadFromStream(stream);
}

// The index plays no part, as every item has the same class; Param's unchecked static_cast relies
// on that.
std::unique_ptr<TWDBValue> TWDBParamValues::CreateValue(int32_t /*index*/) {
    return std::make_unique<TWDBParamValue>(CharSet());
}

void TWDBParamValues::RaiseParamNotFound(std::u16string_view name) const {
    RaiseWDBError(kErrorObjectNotFound, texts::kObjectNotFound, {kParameterKind, name});
}

// A linear search in list order: with "P1" and "p1" both present, either name finds whichever
// comes first.
TWDBParamValue& TWDBParamValues::FindParam(std::u16string_view name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBParamValue& param = Param(i);
        if (EqualTextNoCase(param.ParamName(), name)) {
            return param;
        }
    }
    RaiseParamNotFound(name);
    __builtin_unreachable();  // the raise is virtual; every override raises
}

// Nothing in the stream marks which parameter a value belongs to. Kinds 1, 3, 4 write two values,
// for items 1 and 2.
void TWDBParamValues::SaveOutputParams(TWDBMemoryStream& stream) const {
    for (int32_t i = 0; i < Count(); ++i) {
        const TWDBParamValue& param = Param(i);
        if (param.IsOutput()) {
            param.SaveParamToStream(stream, false);
        }
    }
}

void TWDBParamValues::LoadOutputParams(TWDBMemoryStream& stream) {
    for (int32_t i = 0; i < Count(); ++i) {
        TWDBParamValue& param = Param(i);
        if (param.IsOutput()) {
            param.LoadParamFromStream(stream, false);
        }
    }
}

}  // namespace wrendb
