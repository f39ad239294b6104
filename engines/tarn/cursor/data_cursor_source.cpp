// The cursor as the record source of expression columns: names resolve to the cursor's field
// positions, values are read from record buffers of the table.

#include <algorithm>
#include <cstring>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/exp_token.h"

namespace tarn {

bool TDataCursor::FindFieldDesc(std::string_view name, TFieldValueDesc& desc) {
    const int32_t position = FieldPosition(std::string(name));
    if (position == 0) {
        return false;
    }
    const TFieldDescriptor& f = FFields[static_cast<size_t>(position - 1)];
    desc = {static_cast<int16_t>(position), f.DataType, f.SubType, f.DataSize, f.DataScale};
    return true;
}

bool TDataCursor::GetFieldData(int16_t fieldNo, const void* record, TExpToken& node) {
    if (fieldNo < 1 || fieldNo > GetFieldCount()) {
        node.ClearData();
        return false;  // no field of this cursor ("*" of COUNT(*))
    }
    const auto* buffer = static_cast<const uint8_t*>(record);
    const TFieldDescriptor& f = FFields[static_cast<size_t>(fieldNo - 1)];
    // The descriptor the value comes from, looked up once (a field-mapped cursor takes the
    // number for a position), as IsFieldNull and GetFieldData would each look it up.
    const TFieldDescriptor* value = GetFieldDesc(fieldNo);
    if (value == nullptr) {
        node.ClearData();
        Raise(TARN_INVALIDFIELDNAME, std::to_string(fieldNo));
    }
    if (buffer[value->Offset] != 1 || f.DataType == kFieldBlob) {
        node.ClearData();
        if (buffer[value->Offset] != 1) {
            return false;
        }
        const std::string text = BlobText(f, buffer);
        node.SetDataSize(static_cast<int32_t>(text.size()) + 1);
        node.ClearData();
        std::memcpy(node.Data(), text.data(), text.size());
        return true;
    }
    if (node.BufferSize() < f.DataSize) {
        node.SetBufferSize(f.DataSize);
    }
    // A number or boolean of the node's own type fills its width, past which no reader looks
    // (ClearForValue): the buffer (1,024 bytes at least) is cleared for other values only.
    if (node.DataType == f.DataType) {
        node.ClearForValue(f.DataType, f.DataSize);
    } else {
        node.ClearData();
    }
    GetFieldValue(*value, buffer, node.Data());
    return true;
}

}  // namespace tarn
