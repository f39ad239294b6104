#pragma once
// Text fields. `TStringField` (ftString, ftFixedChar) keeps 8-bit text in its table's code page
// in the record buffer (Size bytes + NUL) and converts it to and from UTF-16; `TWideStringField`
// (ftWideString, ftFixedWideChar) keeps UTF-16 (Size code units + NUL); `TGuidField` is a
// 38-character string field (ftGuid). Texts longer than Size are cut to Size, as the platform's
// string fields do. Numbers, Booleans and dates convert through their text forms (the current
// format settings); a text that is not one raises EConvertError with the layer's text.

#include <string>
#include <string_view>

#include "platform/data/field.h"

namespace platform {

class TStringField : public TField {
public:
    explicit TStringField(TFieldType dataType = TFieldType::ftString);

    int DataSize() const override { return FSize + 1; }
    // Any size from 1 up ("Invalid field size" for less).
    void SetSize(int size) override;
    bool FixedChar() const;
    // The code page of the stored bytes: the one set here, else the data set's for this field.
    int CodePage() const;
    void SetCodePage(int codePage) { FCodePage = codePage; }

    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int64_t AsCurrency() const override;
    void SetAsCurrency(int64_t value) override;
    // True when the text begins with T, t, Y or y; stored as "T" / "F".
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    double AsDateTime() const override;
    void SetAsDateTime(double value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    // The stored text; false when null.
    virtual bool ReadText(std::u16string& text) const;
    virtual void WriteText(std::u16string_view text);

private:
    int FCodePage = 0;
};

class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TFieldType dataType = TFieldType::ftWideString);
    int DataSize() const override { return (FSize + 1) * 2; }

protected:
    bool ReadText(std::u16string& text) const override;
    void WriteText(std::u16string_view text) override;
};

class TGuidField : public TStringField {
public:
    TGuidField();
    // Only 38.
    void SetSize(int size) override;
};

}  // namespace platform
