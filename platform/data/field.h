#pragma once
// `TField`: one column of a data set as the program sees it: name, kind (data, calculated,
// lookup), type, size, flags, and the value of the current record through the As... accessors
// and `Value`. The base class holds everything common and raises the layer's access error
// ("Cannot access field '%s' as type %s") for every accessor; the typed descendants
// (string_field.h, numeric_field.h, boolean_field.h, date_time_field.h, binary_field.h,
// blob_field.h) override the accessors their type allows.
//
// A field reads and writes its value as bytes in the field-buffer form of its type through its
// data set (`TDataSet::GetFieldData` / `SetFieldData`); which record buffer that is depends on
// the data set's state (the active record, the calculation buffer, the old values ...). The
// forms are listed in platform/data/README.md.
//
// `TFields` is the ordered list of a data set's fields. The data set owns its fields; a field
// holds a non-owning pointer to it. Not thread-safe.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/db_types.h"
#include "platform/rtl/variant.h"

namespace platform {

class TDataSet;

// The bytes of one field value read for a conversion: DataSize bytes, zero-filled, inline up
// to 256 bytes (every fixed-size type and short texts) and on the heap beyond, so reading a
// field allocates nothing in the common case.
class TFieldBuffer {
public:
    TFieldBuffer() = default;
    TFieldBuffer(const TFieldBuffer&) = delete;
    TFieldBuffer& operator=(const TFieldBuffer&) = delete;
    // `size` zero bytes.
    void Assign(std::size_t size);
    std::byte* data() { return FSize > FInline.size() ? FHeap.data() : FInline.data(); }
    const std::byte* data() const {
        return FSize > FInline.size() ? FHeap.data() : FInline.data();
    }
    std::size_t size() const { return FSize; }

private:
    std::array<std::byte, 256> FInline;
    std::vector<std::byte> FHeap;
    std::size_t FSize = 0;
};

class TField : public TComponent {
public:
    explicit TField(TFieldType dataType);
    ~TField() override;

    // --- identity and layout ---
    TDataSet* DataSet() const { return FDataSet; }
    const std::u16string& FieldName() const { return FFieldName; }
    // Allowed only while the data set is closed (EDatabaseError "Cannot perform this operation
    // on an open dataset").
    void SetFieldName(std::u16string name);
    // DisplayLabel, or FieldName when no label is set.
    std::u16string DisplayName() const;
    const std::u16string& DisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(std::u16string label) { FDisplayLabel = std::move(label); }
    // The column's number in the data set's structure (1-based); -1 for calculated and lookup
    // fields, 0 while unbound.
    int FieldNo() const { return FFieldNo; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind kind);
    TFieldType DataType() const { return FDataType; }
    // Characters of a string, bytes of a byte field, decimals of a BCD field; 0 otherwise.
    int Size() const { return FSize; }
    // Raises "Invalid field size" when the type does not take that size.
    virtual void SetSize(int size);
    // Bytes of the field-buffer form (0 for BLOBs, which go through streams).
    virtual int DataSize() const = 0;
    // Offset of a calculated or lookup field in the data set's calculated-field area (the
    // has-value byte; the data follows it).
    int Offset() const { return FOffset; }
    int Index() const;
    bool Calculated() const { return FFieldKind == TFieldKind::fkCalculated; }
    bool Lookup() const { return FFieldKind == TFieldKind::fkLookup; }
    virtual bool IsBlob() const { return false; }
    bool IsIndexField() const;

    bool Required() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }
    const std::u16string& Origin() const { return FOrigin; }
    void SetOrigin(std::u16string origin) { FOrigin = std::move(origin); }
    // Display format of numbers and dates (FormatFloat / FormatDateTime masks).
    const std::u16string& DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(std::u16string format) { FDisplayFormat = std::move(format); }

    // --- lookup fields: KeyFields of this data set are found as LookupKeyFields in
    // LookupDataSet, whose LookupResultField gives the value ---
    const std::u16string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(std::u16string value) { FKeyFields = std::move(value); }
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* dataSet);
    const std::u16string& LookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(std::u16string value) { FLookupKeyFields = std::move(value); }
    const std::u16string& LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(std::u16string value) { FLookupResultField = std::move(value); }

    // --- values of the record the data set's state selects ---
    bool IsNull() const;
    virtual void Clear();
    virtual std::u16string AsString() const;
    virtual void SetAsString(std::u16string_view value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    // Ten-thousandths.
    virtual int64_t AsCurrency() const;
    virtual void SetAsCurrency(int64_t value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    // Days since 1899-12-30.
    virtual double AsDateTime() const;
    virtual void SetAsDateTime(double value);
    virtual std::vector<uint8_t> AsBytes() const;
    virtual void SetAsBytes(const std::vector<uint8_t>& value);
    // Null for a null field; else the value as the field's variant type.
    virtual Variant AsVariant() const;
    // Null and Empty clear the field; other values convert to the field's type.
    virtual void SetAsVariant(const Variant& value);
    Variant Value() const { return AsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    // The value before the current edit (the data set's old-value state).
    Variant OldValue() const;
    // Text for display: OnGetText when assigned, else the value formatted with DisplayFormat.
    std::u16string DisplayText() const;
    // Text for editing (OnGetText with displayText false, else AsString) and its setter
    // (OnSetText when assigned, else SetAsString).
    std::u16string Text() const;
    void SetText(std::u16string_view text);

    // --- field-buffer access (the data set's protocol) ---
    // Copies the value in field-buffer form into `buffer` (DataSize bytes; may be null to only
    // ask); false when the value is null.
    bool GetData(std::byte* buffer) const;
    // Stores a value in field-buffer form (null = set null), after OnValidate.
    void SetData(const std::byte* buffer);
    // OnValidate, with the new value visible through GetData while it runs.
    void Validate(const std::byte* buffer);
    // OnChange (sent by the data set's field-change event).
    void Change();

    // Binding to the data set's structure (called by the data set on open and close).
    void Bind(bool binding);

    std::function<void(TField& sender)> OnChange;
    std::function<void(TField& sender)> OnValidate;
    std::function<void(TField& sender, std::u16string& text, bool displayText)> OnGetText;
    std::function<void(TField& sender, std::u16string_view text)> OnSetText;

protected:
    [[noreturn]] void AccessError(const char16_t* typeName) const;
    // The common part of SetAsVariant: Null and Empty clear the field, text goes through
    // SetAsString; true when the value was handled.
    bool SetClearOrText(const Variant& value);
    // Formatted text of the value (DisplayText without OnGetText); AsString by default.
    virtual std::u16string GetDisplayText() const { return AsString(); }
    // The field's value bytes, or false when null (a DataSize buffer).
    bool ReadBuffer(TFieldBuffer& buffer) const;
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    friend class TFields;

    TDataSet* FDataSet = nullptr;
    std::u16string FFieldName;
    std::u16string FDisplayLabel;
    std::u16string FOrigin;
    std::u16string FDisplayFormat;
    int FFieldNo = 0;
    TFieldKind FFieldKind = TFieldKind::fkData;
    TFieldType FDataType;
    int FOffset = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
    std::u16string FKeyFields;
    TDataSet* FLookupDataSet = nullptr;
    std::u16string FLookupKeyFields;
    std::u16string FLookupResultField;
    // While OnValidate runs: the new value's buffer.
    bool FValidating = false;
    const std::byte* FValidateBuffer = nullptr;

protected:
    int FSize = 0;
};

// A new field object of the class that serves `type` (TStringField for ftString ...). Raises
// "Field '%s' is of an unknown type" for ftUnknown and "... unsupported type" for the types
// the layer does not carry (ftADT, ftArray, ftReference, ftDataSet, ftCursor, ...), with `name`.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, std::u16string_view name);

// The ordered fields of a data set (non-owning view; the data set owns the fields).
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}

    int Count() const { return int(FList.size()); }
    // Raises "Field index out of range".
    TField* operator[](int index) const;
    // Without regard to case; null when absent.
    TField* FindField(std::u16string_view name) const;
    // Raises "Field '%s' not found" (prefixed with the data set's name).
    TField* FieldByName(std::u16string_view name) const;
    // By FieldNo; null when absent.
    TField* FieldByNumber(int fieldNo) const;
    int IndexOf(const TField* field) const;
    const std::vector<TField*>& List() const { return FList; }

private:
    friend class TDataSet;
    TDataSet* FDataSet;
    std::vector<TField*> FList;
};

}  // namespace platform
