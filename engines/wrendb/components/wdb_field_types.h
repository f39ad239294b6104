#pragma once
// The one map between engine data types (with their qualifiers) and the data-set layer's field
// types, and the conversions between TParams and the engine's parameter values that the query
// and the session use.

#include <cstdint>

#include "platform/data/db_types.h"

namespace platform {
class TParams;
}

namespace wrendb {

class TWDBParamValues;

struct TWDBFieldMapping {
    platform::TFieldType Type = platform::TFieldType::ftUnknown;
    int Size = 0;
};

// The field type and size of a column: characterSet 0 ANSI, 1 Unicode; an identity Integer is
// ftAutoInc; a Decimal's size is its scale, a text's or bytes' the declared length.
TWDBFieldMapping EngineToFieldType(int32_t dataType, int32_t qualifier, int32_t length,
                                   int32_t scale, bool identity, int32_t characterSet);
// The engine type and qualifier of a field type (0 when none fits).
void FieldToEngineType(platform::TFieldType type, int32_t& dataType, int32_t& qualifier);
// Engine parameter modes 1..4 <-> ptInput .. ptResult; others ptUnknown / 0.
platform::TParamType EngineToParamType(int32_t mode);

// Before an execution: position by position, the statement value takes the TParam's name, a
// type from the TParam when it has none, and for input and input/output parameters the
// TParam's value; every other statement value is NULL.
void ParamsToEngineValues(const platform::TParams& params, TWDBParamValues& values);
// After it: output, input/output and result TParams take the statement's values. With
// skipUnwritten, a TParam whose statement value was left as ParamsToEngineValues stored it
// (unwritten) is left alone: it holds that value's variant already, unless something changed
// the TParam during the execution (a query's event handlers run user code; pass false then).
void EngineValuesToParams(const TWDBParamValues& values, platform::TParams& params,
                          bool skipUnwritten = true);

}  // namespace wrendb
