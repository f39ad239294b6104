/*
 * Moves values between callers and the record buffer as raw bytes, in one of two layouts picked by
 * DataType(): FSize bytes alone, or a 2-byte count followed by the data. Only AsBytes and
 * SetAsBytes know the layout here; the text and variant accessors go through them, so the two must
 * change together, along with DataSize.
 */
#include "platform/data/binary_field.h"

#include <algorithm>
#include <cstring>

#include "platform/data/db_error.h"

namespace platform {

TBinaryField::TBinaryField(TFieldType dataType) : TField(dataType) {
    FSize = 16;
}

void TBinaryField::SetSize(int size) {
    // The upper bound keeps a length within the uint16_t prefix that ftVarBytes stores.
    if (size < 1 || size > 65535) {
        DatabaseError(dbtext::SInvalidFieldSize);
    }
    FSize = size;
}

std::vector<uint8_t> TBinaryField::AsBytes() const {
    TFieldBuffer buffer;
    if (!ReadBuffer(buffer)) {
        return {};
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    if (DataType() == TFieldType::ftVarBytes) {
        uint16_t length = 0;
        std::memcpy(&length, bytes, 2);
        // A stored length beyond the field's size is cut, never read past the buffer.
        length = uint16_t(std::min<int>(length, FSize));
        return std::vector<uint8_t>(bytes + 2, bytes + 2 + length);
    }
    return std::vector<uint8_t>(bytes, bytes + FSize);
}

void TBinaryField::SetAsBytes(const std::vector<uint8_t>& value) {
    // DataSize() includes the prefix, so the copy at offset 2 fits: with FSize 16, a 20-byte
    // ftVarBytes value gets an 18-byte buffer, a stored count of 16 and data in bytes 2 to 17.
    std::vector<std::byte> buffer(std::size_t(DataSize()), std::byte{0});
    const std::size_t length = std::min(value.size(), std::size_t(FSize));
    if (DataType() == TFieldType::ftVarBytes) {
        const uint16_t stored = uint16_t(length);
        std::memcpy(buffer.data(), &stored, 2);
        std::memcpy(buffer.data() + 2, value.data(), length);
    } else {
        std::memcpy(buffer.data(), value.data(), length);
    }
    SetData(buffer.data());
}

std::u16string TBinaryField::AsString() const {
    const std::vector<uint8_t> bytes = AsBytes();
    return std::u16string(bytes.begin(), bytes.end());
}

void TBinaryField::SetAsString(std::u16string_view value) {
    std::vector<uint8_t> bytes;
    bytes.reserve(value.size());
    for (char16_t c : value) {
        // SetAsBytes runs only after the whole text has passed, so a rejected text leaves the
        // stored value alone.
        if (c > 0xFF) {
            throw EConvertError(
                FormatMessage(dbtext::SFieldAccessError, {DisplayName(), u"String"}));
        }
        bytes.push_back(uint8_t(c));
    }
    SetAsBytes(bytes);
}

Variant TBinaryField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant::FromBytes(AsBytes());
}

void TBinaryField::SetAsVariant(const Variant& value) {
    if (!SetClearOrText(value)) {
        SetAsBytes(value.AsBytes());
    }
}

}  // namespace platform
