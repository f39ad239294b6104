#pragma once
// `TFieldDataSource`: the record access that expression columns need of a table cursor, and the
// verifier's and evaluator's column callbacks over it.
//
// A filter's columns are resolved once by name to a field number with its type, subtype, size
// and scale (the cursor's field descriptors), then read for every candidate record by that field
// number (the cursor's field access on a record buffer). The table cursor implements this
// interface; ResolveFieldColumn and ReadFieldColumn are the callbacks it hands to the verifier
// and to EvaluateExpression, with the source as their user data.
//
// Threads: as the cursor that implements it.

#include <cstdint>
#include <string_view>

namespace tarn {

class TExpToken;

// A field as an expression value: number, value type, subtype, value size and scale.
struct TFieldValueDesc {
    int16_t FieldNo = 0;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t DataSize = 0;
    uint8_t Scale = 0;
};

class TFieldDataSource {
public:
    virtual ~TFieldDataSource();
    // The field of that name, compared without regard to case; false when there is none.
    virtual bool FindFieldDesc(std::string_view name, TFieldValueDesc& desc) = 0;
    // Writes field fieldNo of the record into the node's value buffer in the node's value type
    // (text zero-terminated; a BLOB's whole value, growing the buffer and setting DataSize to
    // its length + 1) and answers true, or answers false for a NULL field.
    virtual bool GetFieldData(int16_t fieldNo, const void* record, TExpToken& node) = 0;
};

// The verifier's column callback; userData is the TFieldDataSource*. Sets FieldNo, DataType,
// SubType, DataSize and Scale and clears TableName; false for an unknown name.
bool ResolveFieldColumn(void* userData, TExpToken& node);
// The evaluator's column callback; userData is the TFieldDataSource*.
void ReadFieldColumn(void* userData, const void* record, TExpToken& node);

}  // namespace tarn
