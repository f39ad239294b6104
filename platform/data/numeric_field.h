#pragma once
// Number fields. Buffers hold the native value: ftSmallint and ftWord 2 bytes, ftInteger and
// ftAutoInc 4, ftLargeint 8 (all signed except ftWord), ftFloat and ftCurrency an 8-byte double,
// ftBCD the platform's 34-byte BCD record (precision 32, Size decimals). Values outside the
// type's range, or outside MinValue..MaxValue when one of them is set, raise "%s is not a valid
// value for field '%s'. The allowed range is %s to %s". Text converts through the current
// format settings; DisplayText uses DisplayFormat (FormatFloat) when set.

#include <string>
#include <string_view>

#include "platform/data/field.h"
#include "platform/rtl/bcd.h"

namespace platform {

class TNumericField : public TField {
public:
    using TField::TField;
    const std::u16string& EditFormat() const { return FEditFormat; }
    void SetEditFormat(std::u16string format) { FEditFormat = std::move(format); }

private:
    std::u16string FEditFormat;
};

// ftInteger, ftSmallint, ftWord and ftAutoInc.
class TIntegerField : public TNumericField {
public:
    explicit TIntegerField(TFieldType dataType = TFieldType::ftInteger);

    int DataSize() const override;
    int64_t MinValue() const { return FMinValue; }
    void SetMinValue(int64_t value) { FMinValue = value; }
    int64_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int64_t value) { FMaxValue = value; }

    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    // Rounds half to even.
    void SetAsFloat(double value) override;
    int64_t AsCurrency() const override;
    void SetAsCurrency(int64_t value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    std::u16string GetDisplayText() const override;
    bool ReadValue(int64_t& value) const;

private:
    int64_t FMinValue = 0;
    int64_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(TFieldType::ftSmallint) {}
};

class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(TFieldType::ftWord) {}
};

class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(TFieldType::ftAutoInc) {}
};

class TLargeintField : public TNumericField {
public:
    TLargeintField() : TNumericField(TFieldType::ftLargeint) {}

    int DataSize() const override { return 8; }
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    // Raises the range error outside the 32-bit range.
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int64_t AsCurrency() const override;
    void SetAsCurrency(int64_t value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    std::u16string GetDisplayText() const override;
};

// ftFloat and ftCurrency.
class TFloatField : public TNumericField {
public:
    explicit TFloatField(TFieldType dataType = TFieldType::ftFloat);

    int DataSize() const override { return 8; }
    bool Currency() const { return FCurrency; }
    void SetCurrency(bool value) { FCurrency = value; }
    int Precision() const { return FPrecision; }
    void SetPrecision(int value) { FPrecision = value; }
    double MinValue() const { return FMinValue; }
    void SetMinValue(double value) { FMinValue = value; }
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double value) { FMaxValue = value; }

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
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    std::u16string GetDisplayText() const override;

private:
    bool FCurrency = false;
    int FPrecision = 15;
    double FMinValue = 0;
    double FMaxValue = 0;
};

class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(TFieldType::ftCurrency) {}
};

// ftBCD: Size is the number of decimals (0..32).
class TBCDField : public TNumericField {
public:
    TBCDField();

    int DataSize() const override { return int(TBcd::kEncodedSize); }
    void SetSize(int size) override;
    int Precision() const { return FPrecision; }
    void SetPrecision(int value) { FPrecision = value; }

    TBcd AsBCD() const;
    void SetAsBCD(const TBcd& value);
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int64_t AsCurrency() const override;
    // Rounded to Size decimals.
    void SetAsCurrency(int64_t value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    std::u16string GetDisplayText() const override;

private:
    int FPrecision = 32;
};

}  // namespace platform
