#pragma once
// BLOB and memo fields. Their values live outside the record buffer and are read and written
// through the data set's BLOB stream (`TDataSet::CreateBlobStream`). `TBlobField` (ftBlob,
// ftGraphic, ftTypedBinary, ftParadoxOle, ftDBaseOle, ftOraBlob) holds bytes; as text they are
// read in the field's code page. `TMemoField` (ftMemo, ftFmtMemo, ftOraClob) holds 8-bit text in
// the table's code page; `TWideMemoField` (ftWideMemo) UTF-16 little-endian text. Clearing opens
// a write stream, which empties the value and makes it null.

#include <string>
#include <string_view>
#include <vector>

#include "platform/data/field.h"

namespace platform {

class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType dataType = TFieldType::ftBlob);

    int DataSize() const override { return 0; }
    // Any size from 0 up (a hint some engines keep).
    void SetSize(int size) override;
    bool IsBlob() const override { return true; }
    int CodePage() const;

    void Clear() override;
    std::vector<uint8_t> AsBytes() const override;
    void SetAsBytes(const std::vector<uint8_t>& value) override;
    std::u16string AsString() const override;
    void SetAsString(std::u16string_view value) override;
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    // Byte size of the value.
    int64_t BlobSize() const;
    // Set by a data set whose BLOB stream wrote the value during the current edit (the value
    // then stays open in the record buffer until the record is posted or cancelled); the data
    // set clears it when the edit ends.
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

protected:
    // Text form of the stored bytes (memo classes decode as text).
    virtual std::u16string BytesToText(const std::vector<uint8_t>& bytes) const;
    virtual std::vector<uint8_t> TextToBytes(std::u16string_view text) const;

private:
    bool FModified = false;
};

class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(TFieldType::ftGraphic) {}
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TFieldType dataType = TFieldType::ftMemo) : TBlobField(dataType) {}
    Variant AsVariant() const override;
};

class TWideMemoField : public TMemoField {
public:
    TWideMemoField() : TMemoField(TFieldType::ftWideMemo) {}

protected:
    std::u16string BytesToText(const std::vector<uint8_t>& bytes) const override;
    std::vector<uint8_t> TextToBytes(std::u16string_view text) const override;
};

}  // namespace platform
