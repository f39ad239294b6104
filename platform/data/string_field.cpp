/*
 * Keeps text in a fixed-size, zero-terminated record buffer and offers it as numbers, dates,
 * Booleans and variants. The typed accessors of TStringField go through AsString and SetAsString,
 * which rest on the virtual pair ReadText and WriteText. A subclass therefore changes the storage
 * form by overriding that pair, as TWideStringField does, and inherits the conversions. FSize
 * counts bytes in the 8-bit form and UTF-16 code units in the wide one, and DataSize adds room for
 * the terminator in both.
 */
#include "platform/data/string_field.h"

#include <cstdint>
#include <cstring>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"
#include "platform/text/code_page.h"

namespace platform {

TStringField::TStringField(TFieldType dataType) : TField(dataType) {
    // The size until SetSize is called, which makes DataSize 21 bytes here and 42 in the wide
    // subclass.
    FSize = 20;
}

void TStringField::SetSize(int size) {
    if (size < 1) {
        DatabaseError(dbtext::SInvalidFieldSize);
    }
    FSize = size;
}

bool TStringField::FixedChar() const {
    return DataType() == TFieldType::ftFixedChar || DataType() == TFieldType::ftFixedWideChar;
}

int TStringField::CodePage() const {
    // Zero means that no code page was set on the field. The data set is then asked on each call,
    // and a field without a data set falls back to the Western page.
    if (FCodePage != 0) {
        return FCodePage;
    }
    return DataSet() != nullptr ? DataSet()->FieldCodePage(*this) : text::kCodePageWestern;
}

// Null and empty text both leave the string empty, so the return value is what tells them apart.
// AsVariant relies on it, while AsString drops it.
bool TStringField::ReadText(std::u16string& text) const {
    TFieldBuffer buffer;
    if (!ReadBuffer(buffer)) {
        text.clear();
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(buffer.data());
    // The length search is bounded by FSize, so a value that fills the whole field needs no
    // terminator to be read correctly.
    const std::size_t length = strnlen(bytes, std::size_t(FSize));
    text = text::CodePageToUtf16(std::string_view(bytes, length), CodePage(),
                                 text::ConversionMode::Replacing);
    return true;
}

void TStringField::WriteText(std::u16string_view text) {
    std::string bytes = text::Utf16ToCodePage(text, CodePage(), text::ConversionMode::Replacing);
    // Reading stops at the first NUL, so anything behind one could not be read back; it is cut off
    // before the size limit is applied.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        bytes.resize(nul);
    }
    if (bytes.size() > std::size_t(FSize)) {
        bytes.resize(std::size_t(FSize));
    }
    // The buffer is zero-filled and one byte longer than the longest text, so the terminator is in
    // place without being written. With a size of 20, at most 20 of its 21 bytes are copied over.
    std::vector<std::byte> buffer(std::size_t(DataSize()), std::byte{0});
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    SetData(buffer.data());
}

std::u16string TStringField::AsString() const {
    std::u16string text;
    ReadText(text);
    return text;
}

void TStringField::SetAsString(std::u16string_view value) {
    WriteText(value);
}

int32_t TStringField::AsInteger() const {
    const std::u16string text = AsString();
    int32_t value = 0;
    // A null field arrives here as empty text. The error names the offending text and the field's
    // display name, and the 64-bit, float, currency and date readers below report in the same way.
    if (!TryStrToInt(text, value)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidIntegerValue, {text, DisplayName()}));
    }
    return value;
}

void TStringField::SetAsInteger(int32_t value) {
    SetAsString(IntToStr(value));
}

int64_t TStringField::AsLargeInt() const {
    const std::u16string text = AsString();
    int64_t value = 0;
    if (!TryStrToInt64(text, value)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidIntegerValue, {text, DisplayName()}));
    }
    return value;
}

void TStringField::SetAsLargeInt(int64_t value) {
    SetAsString(IntToStr(value));
}

double TStringField::AsFloat() const {
    const std::u16string text = AsString();
    double value = 0;
    if (!TryStrToFloat(text, value)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidFloatValue, {text, DisplayName()}));
    }
    return value;
}

void TStringField::SetAsFloat(double value) {
    SetAsString(FloatToStr(value));
}

int64_t TStringField::AsCurrency() const {
    const std::u16string text = AsString();
    int64_t value = 0;
    if (!TryStrToCurr(text, value)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidFloatValue, {text, DisplayName()}));
    }
    return value;
}

void TStringField::SetAsCurrency(int64_t value) {
    SetAsString(CurrToStr(value));
}

bool TStringField::AsBoolean() const {
    const std::u16string text = AsString();
    // The emptiness test must come first because the first character is read next. Null, empty and
    // other text give false without an error, unlike the numeric readers.
    return !text.empty() &&
           (text[0] == u'T' || text[0] == u't' || text[0] == u'Y' || text[0] == u'y');
}

void TStringField::SetAsBoolean(bool value) {
    SetAsString(value ? u"T" : u"F");
}

double TStringField::AsDateTime() const {
    const std::u16string text = AsString();
    double value = 0;
    if (!TryStrToDateTime(text, value)) {
        throw EConvertError(FormatMessage(dbtext::SInvalidDateTimeValue, {text, DisplayName()}));
    }
    return value;
}

void TStringField::SetAsDateTime(double value) {
    SetAsString(DateTimeToStr(value));
}

Variant TStringField::AsVariant() const {
    std::u16string text;
    // Null is kept as a null variant here, where AsString would have turned it into an empty
    // string.
    if (!ReadText(text)) {
        return Variant::Null();
    }
    return Variant(std::move(text));
}

void TStringField::SetAsVariant(const Variant& value) {
    // A clear variant empties the field through Clear; passing it on as text would store a value
    // instead of null.
    if (value.IsClear()) {
        Clear();
        return;
    }
    SetAsString(value.AsString());
}

TWideStringField::TWideStringField(TFieldType dataType) : TStringField(dataType) {}

bool TWideStringField::ReadText(std::u16string& text) const {
    TFieldBuffer buffer;
    if (!ReadBuffer(buffer)) {
        text.clear();
        return false;
    }
    // The text ends at its first NUL code unit, else at the field's size: found in the
    // buffer, so only the text's own units are copied.
    const std::byte* bytes = buffer.data();
    const std::size_t limit = std::size_t(FSize);
    std::size_t length = 0;
    // Four code units at a time: a unit of a word is zero exactly when the word has a zero
    // 16-bit lane, which the borrow test below finds without a false hit before the first.
    constexpr uint64_t kLow = 0x0001000100010001ULL;
    constexpr uint64_t kHigh = 0x8000800080008000ULL;
    // A block is read only when all four units lie within the field's size, so the read stays
    // inside the buffer. With a size of 20 and a text of 6 units, the first block passes, the
    // second holds the zero and stops the loop at 4, and the loop below counts on to 6.
    while (length + 4 <= limit) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + 2 * length, 8);
        if (((word - kLow) & ~word & kHigh) != 0) {
            break;
        }
        length += 4;
    }
    // Finishes the count one unit at a time, both for the block that held a zero and for up to
    // three units left over at the end of the field. A unit ends the text only if both its bytes
    // are zero, since a Latin letter has one zero byte.
    while (length < limit &&
           (bytes[2 * length] != std::byte{0} || bytes[2 * length + 1] != std::byte{0})) {
        ++length;
    }
    // The string gets its final length first, because memcpy writes into existing storage and does
    // not extend it.
    text.assign(length, u'\0');
    std::memcpy(text.data(), bytes, length * 2);
    return true;
}

void TWideStringField::WriteText(std::u16string_view text) {
    const std::size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) {
        text = text.substr(0, nul);
    }
    if (text.size() > std::size_t(FSize)) {
        text = text.substr(0, std::size_t(FSize));
    }
    std::vector<std::byte> buffer(std::size_t(DataSize()), std::byte{0});
    // The limit is in code units and the copy in bytes, hence the factor of 2. The zero unit that
    // DataSize adds stays behind the longest text.
    std::memcpy(buffer.data(), text.data(), text.size() * 2);
    SetData(buffer.data());
}

TGuidField::TGuidField() : TStringField(TFieldType::ftGuid) {
    FSize = 38;
}

void TGuidField::SetSize(int size) {
    // The size is fixed by the constructor, so a caller may repeat 38 without effect, and another
    // value raises the same error as an invalid size in the base class.
    if (size != 38) {
        DatabaseError(dbtext::SInvalidFieldSize);
    }
}

}  // namespace platform
