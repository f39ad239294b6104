/*
 * Links expression column nodes to a table cursor: one callback stores a field's number, type and
 * sizes in the node, and the other relies on them for each record it reads.
 */
#include "engines/tarn/sql/field_data_source.h"

#include "engines/tarn/sql/exp_token.h"

namespace tarn {

TFieldDataSource::~TFieldDataSource() = default;

bool ResolveFieldColumn(void* userData, TExpToken& node) {
    auto* source = static_cast<TFieldDataSource*>(userData);
    TFieldValueDesc desc;
    if (!source->FindFieldDesc(node.ColumnName, desc)) {
        return false;
    }
    node.FieldNo = desc.FieldNo;
    node.DataType = desc.DataType;
    node.SubType = desc.SubType;
    node.DataSize = desc.DataSize;
    node.Scale = desc.Scale;
    node.TableName.clear();
    return true;
}

void ReadFieldColumn(void* userData, const void* record, TExpToken& node) {
    auto* source = static_cast<TFieldDataSource*>(userData);
    node.IsNull = !source->GetFieldData(node.FieldNo, record, node);
    // The size test keeps this write out of a node whose buffer has no bytes yet.
    if (node.IsNull && (node.DataType == vtString || node.DataType == vtBlob) &&
        node.BufferSize() > 0) {
        // A NULL text reads as the empty text.
        node.Data()[0] = 0;
    }
}

}  // namespace tarn
