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
    node.ClearData();
    if (fieldNo < 1 || fieldNo > GetFieldCount()) {
        return false;  // no field of this cursor ("*" of COUNT(*))
    }
    const auto* buffer = static_cast<const uint8_t*>(record);
    const TFieldDescriptor& f = FFields[static_cast<size_t>(fieldNo - 1)];
    if (IsFieldNull(fieldNo, buffer)) {
        return false;
    }
    if (f.DataType == kFieldBlob) {
        const std::string value = BlobText(f, buffer);
        node.SetDataSize(static_cast<int32_t>(value.size()) + 1);
        node.ClearData();
        std::memcpy(node.Data(), value.data(), value.size());
        return true;
    }
    if (node.BufferSize() < f.DataSize) {
        node.SetBufferSize(f.DataSize);
    }
    GetFieldData(fieldNo, buffer, node.Data());
    return true;
}

}  // namespace tarn
