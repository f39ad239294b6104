#pragma once
// `TBooleanField` (ftBoolean): 2 bytes in the buffer, 0 for false and -1 for true (any other
// non-zero value reads as true). Text is DisplayValues ("True;False" by default); setting a text
// accepts any leading part of either value without regard to case ("" clears the field) and
// raises "'%s' is not a valid boolean value for field '%s'" otherwise.

#include <string>
#include <string_view>

#include "platform/data/field.h"

namespace platform {

class TBooleanField : public TField {
public:
    TBooleanField();

    int DataSize() const override { return 2; }
    const std::u16string& DisplayValues() const { return FDisplayValues; }
    // "TrueText;FalseText".
    void SetDisplayValues(std::u16string values);

    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;

private:
    std::u16string FDisplayValues;
    std::u16string FTrueText;
    std::u16string FFalseText;
};

}  // namespace platform
