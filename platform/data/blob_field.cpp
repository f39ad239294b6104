/*
 * Reads and writes field values through streams that the data set creates, opening a new one for
 * each access. Byte, text and variant access all meet in AsBytes and SetAsBytes; the text
 * accessors add one conversion step, the virtual pair BytesToText and TextToBytes, which is the
 * part TWideMemoField replaces. Reads test IsNull first and open no stream for a null value.
 */
#include "platform/data/blob_field.h"

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/text/code_page.h"

namespace platform {
namespace {

// Returns a non-null stream or raises, so callers use the result unchecked. The const_cast lets
// the const getters share this helper, since CreateBlobStream takes a non-const field.
std::unique_ptr<TStream> OpenStream(const TBlobField& field, TBlobStreamMode mode) {
    if (field.DataSet() == nullptr) {
        DatabaseErrorFmt(dbtext::SDataSetMissing, {field.DisplayName()});
    }
    std::unique_ptr<TStream> stream =
        field.DataSet()->CreateBlobStream(const_cast<TBlobField&>(field), mode);
    if (!stream) {
        DatabaseErrorFmt(dbtext::SBlobStreamMissing, {field.DisplayName()});
    }
    return stream;
}

std::vector<uint8_t> ReadAll(TStream& stream) {
    const int64_t size = stream.Size();
    // The read starts at the current position, so the stream is rewound to make it cover all size
    // bytes.
    stream.SetPosition(0);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), size);
    return bytes;
}

}  // namespace

TBlobField::TBlobField(TFieldType dataType) : TField(dataType) {}

void TBlobField::SetSize(int size) {
    if (size < 0) {
        DatabaseError(dbtext::SInvalidFieldSize);
    }
    FSize = size;
}

int TBlobField::CodePage() const {
    return DataSet() != nullptr ? DataSet()->FieldCodePage(*this) : text::kCodePageWestern;
}

void TBlobField::Clear() {
    // The stream is a temporary, destroyed at the end of this statement with nothing written to
    // it.
    OpenStream(*this, TBlobStreamMode::bmWrite);
}

std::vector<uint8_t> TBlobField::AsBytes() const {
    if (IsNull()) {
        return {};
    }
    return ReadAll(*OpenStream(*this, TBlobStreamMode::bmRead));
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& value) {
    // A write stream starts empty.
    std::unique_ptr<TStream> stream = OpenStream(*this, TBlobStreamMode::bmWrite);
    stream->SetSize(0);
    stream->WriteBuffer(value.data(), int64_t(value.size()));
}

int64_t TBlobField::BlobSize() const {
    return IsNull() ? 0 : OpenStream(*this, TBlobStreamMode::bmRead)->Size();
}

std::u16string TBlobField::BytesToText(const std::vector<uint8_t>& bytes) const {
    return text::CodePageToUtf16(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), CodePage(),
        text::ConversionMode::Replacing);
}

std::vector<uint8_t> TBlobField::TextToBytes(std::u16string_view text) const {
    const std::string bytes =
        text::Utf16ToCodePage(text, CodePage(), text::ConversionMode::Replacing);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::u16string TBlobField::AsString() const {
    return BytesToText(AsBytes());
}

void TBlobField::SetAsString(std::u16string_view value) {
    SetAsBytes(TextToBytes(value));
}

Variant TBlobField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant::FromBytes(AsBytes());
}

void TBlobField::SetAsVariant(const Variant& value) {
    if (!SetClearOrText(value)) {
        SetAsBytes(value.AsBytes());
    }
}

// Gives text where the base class gives bytes; wide memos inherit this and decode through their
// own BytesToText.
Variant TMemoField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant(AsString());
}

std::u16string TWideMemoField::BytesToText(const std::vector<uint8_t>& bytes) const {
    // Integer division drops an odd last byte: 5 bytes give 2 characters.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Low byte first, whatever the host's byte order: 0x41 0x04 becomes U+0441, and
        // TextToBytes splits it back the same way.
        text[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return text;
}

std::vector<uint8_t> TWideMemoField::TextToBytes(std::u16string_view text) const {
    std::vector<uint8_t> bytes(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = uint8_t(text[i] & 0xFF);
        bytes[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    return bytes;
}

}  // namespace platform
