#pragma once
// Date and time fields. Values are the platform's date-time (double days since 1899-12-30);
// buffers hold the native forms: `TDateTimeField` (ftDateTime) a double of milliseconds since
// 0001-01-01 (day number x 86,400,000 + milliseconds of the day), `TDateField` (ftDate) a 32-bit
// day number (0001-01-01 = 1), `TTimeField` (ftTime) 32-bit milliseconds since midnight. Text
// uses the current format settings (DisplayFormat through FormatDateTime when set).

#include <string>
#include <string_view>

#include "platform/data/field.h"

namespace platform {

class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType dataType = TFieldType::ftDateTime);

    int DataSize() const override { return DataType() == TFieldType::ftDateTime ? 8 : 4; }

    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    double AsDateTime() const override;
    void SetAsDateTime(double value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    std::u16string GetDisplayText() const override;
};

class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(TFieldType::ftDate) {}
};

class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(TFieldType::ftTime) {}
};

}  // namespace platform
