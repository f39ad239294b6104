#pragma once
// Fixed and variable byte fields: `TBytesField` (ftBytes) keeps Size bytes in the buffer,
// `TVarBytesField` (ftVarBytes) a 2-byte length followed by up to Size bytes. Longer values are
// cut to Size; a shorter ftBytes value is padded with zeros. As text each byte is one character
// (U+0000..U+00FF); a text with a character above U+00FF raises EConvertError.

#include <string>
#include <string_view>
#include <vector>

#include "platform/data/field.h"

namespace platform {

class TBinaryField : public TField {
public:
    explicit TBinaryField(TFieldType dataType);

    void SetSize(int size) override;
    std::vector<uint8_t> AsBytes() const override;
    void SetAsBytes(const std::vector<uint8_t>& value) override;
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};

class TBytesField : public TBinaryField {
public:
    TBytesField() : TBinaryField(TFieldType::ftBytes) {}
    int DataSize() const override { return FSize; }
};

class TVarBytesField : public TBinaryField {
public:
    TVarBytesField() : TBinaryField(TFieldType::ftVarBytes) {}
    int DataSize() const override { return FSize + 2; }
};

}  // namespace platform
