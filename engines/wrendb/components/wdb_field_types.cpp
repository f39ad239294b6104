/*
 * Translates between engine column types and data-set field types, and carries parameter values
 * into a statement and back out. ParamsToEngineValues runs before an execution: it types a still
 * untyped value through FieldToEngineType, stores the input and lets GivesBackItsVariant decide
 * whether the value is marked as written. EngineValuesToParams runs after it over the same
 * positions and uses that mark to skip copies that would change nothing. The two therefore belong
 * together, in that order and on the same pair of lists.
 */
#include "engines/wrendb/components/wdb_field_types.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "platform/data/param.h"

namespace wrendb {

using platform::TFieldType;

// The qualifier picks the fixed, GUID or variable form, and the character set picks the ANSI or
// the wide one: Char with kSubTypeFixed and character set 1 gives ftFixedWideChar. A character set
// other than 0 counts as wide. The map cannot be fully reversed: a YearMonthInterval becomes
// ftInteger, which FieldToEngineType turns into the number for plain integers.
TWDBFieldMapping EngineToFieldType(int32_t dataType, int32_t qualifier, int32_t length,
                                   int32_t scale, bool identity, int32_t characterSet) {
    const bool ansi = characterSet == 0;
    switch (TWDBDataType(dataType)) {
        case TWDBDataType::Char:
            if (qualifier == kSubTypeFixed) {
                return {ansi ? TFieldType::ftFixedChar : TFieldType::ftFixedWideChar, length};
            }
            if (qualifier == kSubTypeGUID) {
                // A wide text GUID becomes an ordinary ftWideString, so FieldToEngineType gives
                // qualifier 0 for it and the GUID mark is lost on the way back.
                return {ansi ? TFieldType::ftGuid : TFieldType::ftWideString, length};
            }
            return {ansi ? TFieldType::ftString : TFieldType::ftWideString, length};
        case TWDBDataType::Byte:
            if (qualifier == kSubTypeFixed) {
                return {TFieldType::ftBytes, length};
            }
            if (qualifier == kSubTypeGUID) {
                return {TFieldType::ftGuid, length};
            }
            return {TFieldType::ftVarBytes, length};
        case TWDBDataType::Blob:
            if (qualifier == kSubTypeCharBlob) {
                // A BLOB's size is 0 whatever length the caller passed.
                return {ansi ? TFieldType::ftMemo : TFieldType::ftWideMemo, 0};
            }
            return {TFieldType::ftBlob, 0};
        case TWDBDataType::Boolean:
            return {TFieldType::ftBoolean, 0};
        case TWDBDataType::SmallInt:
            return {TFieldType::ftSmallint, 0};
        case TWDBDataType::Integer:
            // Identity matters for Integer only: an identity BigInt still comes out as ftLargeint.
            return {identity ? TFieldType::ftAutoInc : TFieldType::ftInteger, 0};
        case TWDBDataType::BigInt:
            return {TFieldType::ftLargeint, 0};
        case TWDBDataType::Float:
            return {TFieldType::ftFloat, 0};
        case TWDBDataType::Decimal:
            // The size carries the scale, and ParamsToEngineValues reads it back as one: scale 2
            // gives ftBCD with size 2, and a ftBCD TParam of size 2 sets scale 2.
            return {TFieldType::ftBCD, scale};
        case TWDBDataType::Date:
            return {TFieldType::ftDate, 0};
        case TWDBDataType::Time:
            return {TFieldType::ftTime, 0};
        case TWDBDataType::Timestamp:
            return {TFieldType::ftDateTime, 0};
        case TWDBDataType::YearMonthInterval:
            return {TFieldType::ftInteger, 0};
        case TWDBDataType::DayTimeInterval:
            return {TFieldType::ftLargeint, 0};
        default:
            // An unmapped type gets the struct's defaults, ftUnknown and size 0.
            return {};
    }
}

// The first switch sets the type number and the second the qualifier, so both outputs are assigned
// on every path. ParamsToEngineValues casts the number straight to TWDBDataType, so the literals
// must stay in step with that enumeration. Character width is not reported: ftString and
// ftWideString both give 1 with qualifier 0.
void FieldToEngineType(TFieldType type, int32_t& dataType, int32_t& qualifier) {
    switch (type) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftGuid:
        case TFieldType::ftFixedWideChar:
            // A ftGuid goes back as text, although EngineToFieldType also yields it for a Byte
            // GUID.
            dataType = 1;
            break;
        case TFieldType::ftSmallint:
            dataType = 5;
            break;
        case TFieldType::ftInteger:
        case TFieldType::ftWord:
        case TFieldType::ftAutoInc:
            dataType = 6;
            break;
        case TFieldType::ftBoolean:
            dataType = 4;
            break;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
            dataType = 8;
            break;
        case TFieldType::ftBCD:
            dataType = 9;
            break;
        case TFieldType::ftDate:
            dataType = 10;
            break;
        case TFieldType::ftTime:
            dataType = 11;
            break;
        case TFieldType::ftDateTime:
            dataType = 12;
            break;
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            dataType = 2;
            break;
        case TFieldType::ftBlob:
        case TFieldType::ftMemo:
        case TFieldType::ftGraphic:
        case TFieldType::ftTypedBinary:
        case TFieldType::ftWideMemo:
            // The BLOB kinds share one number; only the two memo types are told apart, by the
            // qualifier set below.
            dataType = 3;
            break;
        case TFieldType::ftLargeint:
            dataType = 7;
            break;
        default:
            dataType = 0;
            break;
    }
    switch (type) {
        case TFieldType::ftBytes:
        case TFieldType::ftFixedChar:
        case TFieldType::ftFixedWideChar:
            qualifier = kSubTypeFixed;
            break;
        case TFieldType::ftMemo:
        case TFieldType::ftWideMemo:
            qualifier = kSubTypeCharBlob;
            break;
        case TFieldType::ftGuid:
            qualifier = kSubTypeGUID;
            break;
        default:
            qualifier = 0;
            break;
    }
}

platform::TParamType EngineToParamType(int32_t mode) {
    switch (mode) {
        case 1:
            return platform::TParamType::ptInput;
        case 2:
            return platform::TParamType::ptOutput;
        case 3:
            return platform::TParamType::ptInputOutput;
        case 4:
            return platform::TParamType::ptResult;
        default:
            return platform::TParamType::ptUnknown;
    }
}

namespace {

// True when value.GetAsVariant() is again variant (same variant type and value) after
// value.SetAsVariant(variant): NULL, and the scalar types and variable Unicode text stored in a
// statement value of their own kind (type: the variant's VarType).
bool GivesBackItsVariant(uint16_t type, const TWDBParamValue& value) {
    // A value that ended up NULL from a variant of another type fails the next test, so it is
    // copied back after the run.
    if (type == platform::varNull) {
        return value.IsNull();
    }
    if (value.IsNull()) {
        return false;
    }
    // Each kind accepts just the one variant type it returns. A varInteger stored in a BigInt
    // value does not pass, as it would come back as varInt64.
    switch (value.DataType()) {
        case TWDBDataType::Boolean:
            return type == platform::varBoolean;
        case TWDBDataType::SmallInt:
            return type == platform::varSmallint;
        case TWDBDataType::Integer:
            return type == platform::varInteger;
        case TWDBDataType::BigInt:
            return type == platform::varInt64;
        case TWDBDataType::Float:
            return type == platform::varDouble;
        case TWDBDataType::Char: {
            // Variable Unicode text is stored as given unless it is longer than the declared
            // length (trailing blanks past it are dropped): shorter text comes back whole.
            if (type != platform::varUString || value.CharSet() != kCharSetUnicode ||
                value.SubType() != kSubTypeVariable) {
                return false;
            }
            // With a declared length of 10, a text of 9 passes, but one of 10 fails, since it may
            // have been longer before its trailing blanks were dropped. A declared length of 0
            // sets no limit.
            const int32_t declared = value.GetDeclaredLength();
            return declared == 0 || value.GetLength() < declared;
        }
        default:
            // Decimals, dates, bytes and BLOBs are not compared. Answering false costs only a copy
            // after the run, while a wrong true would leave a TParam out of date.
            return false;
    }
}

}  // namespace

void ParamsToEngineValues(const platform::TParams& params, TWDBParamValues& values) {
    // Matching is by position, so the shorter list sets the range. With 2 TParams and 3 statement
    // values, values 0 and 1 are filled and value 2 is set to NULL, so that it keeps nothing from
    // an earlier run.
    const int count = std::min(params.Count(), int(values.Count()));
    for (int i = count; i < int(values.Count()); ++i) {
        values.Param(i).SetNull(true);
    }
    for (int i = 0; i < count; ++i) {
        const platform::TParam& param = params.Items(i);
        TWDBParamValue& value = values.Param(i);
        // The names mostly match from the last run on: compared as bytes, not char by char.
        const std::u16string& name = param.Name();
        const std::u16string& held = value.ParamName();
        if (held.size() != name.size() ||
            std::memcmp(held.data(), name.data(), name.size() * sizeof(char16_t)) != 0) {
            value.SetParamName(name);
        }
        // A type the statement already knows is kept. The type has to be settled before the value
        // is stored, because the choice of setter below depends on DataType().
        if (value.DataType() == TWDBDataType::Unknown) {
            int32_t dataType = 0;
            int32_t qualifier = 0;
            FieldToEngineType(param.DataType(), dataType, qualifier);
            value.SetDataType(TWDBDataType(dataType));
            value.SetSubType(qualifier);
            // For a Decimal the TParam's size is the scale, and since 0 is a valid scale it is set
            // untested. For other types a size of 0 means no length is given, and the value's
            // length is left alone.
            if (dataType == int32_t(TWDBDataType::Decimal)) {
                value.SetScale(param.Size());
            } else if (param.Size() > 0) {
                value.SetLength(param.Size());
            }
        }
        // An input's value replaces the last one whole (a clear Variant makes it NULL); every
        // other value starts NULL.
        bool exact = false;
        if (param.ParamType() == platform::TParamType::ptInput ||
            param.ParamType() == platform::TParamType::ptInputOutput) {
            // UTF-16 text goes in from the variant's own string, as SetAsVariant stores it
            // in any value but a byte or BLOB one (those take its bytes).
            // Integers and doubles go in as SetAsVariant stores them, without its dispatch.
            const platform::Variant& variant = param.Value();
            const uint16_t type = variant.VarType();
            std::u16string_view text;
            if (type == platform::varInteger) {
                value.SetAsInteger(variant.AsInteger());
            } else if (type == platform::varDouble) {
                value.SetAsFloat(variant.AsFloat());
            } else if (value.DataType() != TWDBDataType::Byte &&
                       value.DataType() != TWDBDataType::Blob && variant.UnicodeTextView(text)) {
                value.SetAsString(text);
            } else {
                value.SetAsVariant(variant);
            }
            // Tested after storing, because only then do the value's NULL state and length show
            // what was really kept.
            exact = GivesBackItsVariant(type, value);
        } else {
            // The flag stays false here, so an output or result value counts as written and is
            // copied back even if the statement never sets it.
            value.SetNull(true);
        }
        // A statement value that gives back the variant just stored is unwritten from here
        // on: EngineValuesToParams leaves its TParam alone unless the statement writes it.
        if (typeid(value) == typeid(TWDBDynamicParamValue)) {
            static_cast<TWDBDynamicParamValue&>(value).SetWritten(!exact);
        }
    }
}

void EngineValuesToParams(const TWDBParamValues& values, platform::TParams& params,
                          bool skipUnwritten) {
    const int count = std::min(params.Count(), int(values.Count()));
    for (int i = 0; i < count; ++i) {
        platform::TParam& param = params.Items(i);
        // Input TParams and those of unknown kind are passed over and keep what the caller put in.
        const platform::TParamType type = param.ParamType();
        if (type == platform::TParamType::ptOutput || type == platform::TParamType::ptInputOutput ||
            type == platform::TParamType::ptResult) {
            // A value the statement left as ParamsToEngineValues stored it gives back the
            // TParam's own variant: setting it again would change nothing.
            const TWDBParamValue& value = values.Param(i);
            // All the conditions must hold for a skip. An unbound TParam, such as one that
            // TWDBQuery::ExecuteStatement filled from the master record, takes the statement's
            // value even when that is unwritten, and so does one that still has no type.
            if (skipUnwritten && typeid(value) == typeid(TWDBDynamicParamValue) &&
                !static_cast<const TWDBDynamicParamValue&>(value).Written() && param.Bound() &&
                param.DataType() != TFieldType::ftUnknown) {
                continue;
            }
            param.SetValue(value.GetAsVariant());
        }
    }
}

}  // namespace wrendb
