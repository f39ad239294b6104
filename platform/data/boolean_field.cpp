/*
 * Translates between the stored 16-bit value, bool, text and variant. SetDisplayValues splits the
 * pair of texts once, and AsString and SetAsString then work from the two parts. Null reads as
 * false through AsBoolean, so the text and variant getters test IsNull first to keep null apart
 * from a stored false.
 */
#include "platform/data/boolean_field.h"

#include <cstring>

#include "platform/data/collection.h"
#include "platform/data/db_error.h"

namespace platform {

TBooleanField::TBooleanField() : TField(TFieldType::ftBoolean) {
    SetDisplayValues(u"True;False");
}

void TBooleanField::SetDisplayValues(std::u16string values) {
    FDisplayValues = std::move(values);
    // Without a semicolon, substr(0, npos) makes the whole string the true text and the false text
    // stays empty.
    const std::size_t semicolon = FDisplayValues.find(u';');
    FTrueText = FDisplayValues.substr(0, semicolon);
    FFalseText =
        semicolon == std::u16string::npos ? std::u16string() : FDisplayValues.substr(semicolon + 1);
}

bool TBooleanField::AsBoolean() const {
    TFieldBuffer buffer;
    if (!ReadBuffer(buffer)) {
        return false;
    }
    int16_t value = 0;
    std::memcpy(&value, buffer.data(), 2);
    return value != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    const int16_t stored = value ? -1 : 0;
    std::byte buffer[2];
    std::memcpy(buffer, &stored, 2);
    SetData(buffer);
}

std::u16string TBooleanField::AsString() const {
    if (IsNull()) {
        return std::u16string();
    }
    return AsBoolean() ? FTrueText : FFalseText;
}

void TBooleanField::SetAsString(std::u16string_view value) {
    // An empty text leads both values, so without this exit it would be stored as false.
    if (value.empty()) {
        Clear();
        return;
    }
    auto isLeadOf = [&](const std::u16string& text) {
        return value.size() <= text.size() &&
               SameName(value, std::u16string_view(text).substr(0, value.size()));
    };
    // False is tried first and wins a tie: with "On;Off", "o" stores false.
    if (isLeadOf(FFalseText)) {
        SetAsBoolean(false);
    } else if (isLeadOf(FTrueText)) {
        SetAsBoolean(true);
    } else {
        DatabaseErrorFmt(dbtext::SInvalidBoolValue, {value, DisplayName()});
    }
}

Variant TBooleanField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsBoolean());
}

void TBooleanField::SetAsVariant(const Variant& value) {
    if (!SetClearOrText(value)) {
        SetAsBoolean(value.AsBoolean());
    }
}

}  // namespace platform
