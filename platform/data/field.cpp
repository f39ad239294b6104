/*
 * Implements what data set columns share, plus the ordered list that finds a column by position,
 * name or number. Values travel as raw bytes: GetData and SetData pass them to and from the owning
 * data set, except while OnValidate runs, when GetData answers from the buffer under validation.
 * The typed accessors here only raise an access error, apart from SetAsVariant clearing the field,
 * so a descendant has to override those its type supports. DisplayText, Text and SetText put the
 * event handlers in front of those accessors.
 */
#include "platform/data/field.h"

#include <algorithm>

#include "platform/data/collection.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace platform {

TField::TField(TFieldType dataType) : FDataType(dataType) {}

TField::~TField() {
    // Called from this destructor body, it runs while the field's own members still exist; in the
    // base class destructor they would already be gone.
    BeginDestroy();
}

void TField::SetFieldName(std::u16string name) {
    // The check comes before the assignment, so when it raises the old name stays. A field without
    // a data set can be renamed at any time.
    if (FDataSet != nullptr) {
        FDataSet->CheckInactive();
    }
    FFieldName = std::move(name);
}

std::u16string TField::DisplayName() const {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

void TField::SetFieldKind(TFieldKind kind) {
    if (FDataSet != nullptr) {
        FDataSet->CheckInactive();
    }
    FFieldKind = kind;
}

void TField::SetSize(int size) {
    // The base class takes no size: SetSize(10) raises before FSize is touched. A type with a size
    // has to override this.
    if (size != 0) {
        DatabaseError(dbtext::SInvalidFieldSize);
    }
    FSize = 0;
}

int TField::Index() const {
    return FDataSet == nullptr ? -1 : FDataSet->Fields().IndexOf(this);
}

bool TField::IsIndexField() const {
    return FDataSet != nullptr && FDataSet->GetIsIndexField(*this);
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
    if (dataSet == FLookupDataSet) {
        return;
    }
    // The old registration must be dropped while FLookupDataSet still points to it. Registering
    // the new data set lets Notification clear the pointer when that data set goes away.
    if (FLookupDataSet != nullptr) {
        RemoveFreeNotification(FLookupDataSet);
    }
    FLookupDataSet = dataSet;
    if (dataSet != nullptr) {
        FreeNotification(dataSet);
    }
}

void TField::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == FLookupDataSet) {
        FLookupDataSet = nullptr;
    }
}

bool TField::IsNull() const {
    // A null buffer only asks whether there is a value. Inside OnValidate the answer is about the
    // new value, not the stored one.
    return !GetData(nullptr);
}

void TField::Clear() {
    SetData(nullptr);
}

void TField::AccessError(const char16_t* typeName) const {
    DatabaseErrorFmt(dbtext::SFieldAccessError, {DisplayName(), typeName});
}

std::u16string TField::AsString() const {
    // AccessError does not return, which is why this accessor and those below have no return
    // statement.
    AccessError(u"String");
}
void TField::SetAsString(std::u16string_view) {
    AccessError(u"String");
}
int32_t TField::AsInteger() const {
    AccessError(u"Integer");
}
void TField::SetAsInteger(int32_t) {
    AccessError(u"Integer");
}
int64_t TField::AsLargeInt() const {
    AccessError(u"LargeInt");
}
void TField::SetAsLargeInt(int64_t) {
    AccessError(u"LargeInt");
}
double TField::AsFloat() const {
    AccessError(u"Float");
}
void TField::SetAsFloat(double) {
    AccessError(u"Float");
}
int64_t TField::AsCurrency() const {
    AccessError(u"Currency");
}
void TField::SetAsCurrency(int64_t) {
    AccessError(u"Currency");
}
bool TField::AsBoolean() const {
    AccessError(u"Boolean");
}
void TField::SetAsBoolean(bool) {
    AccessError(u"Boolean");
}
double TField::AsDateTime() const {
    AccessError(u"DateTime");
}
void TField::SetAsDateTime(double) {
    AccessError(u"DateTime");
}
std::vector<uint8_t> TField::AsBytes() const {
    AccessError(u"Bytes");
}
void TField::SetAsBytes(const std::vector<uint8_t>&) {
    AccessError(u"Bytes");
}
Variant TField::AsVariant() const {
    AccessError(u"Variant");
}
void TField::SetAsVariant(const Variant& value) {
    if (value.IsClear()) {
        Clear();
        return;
    }
    AccessError(u"Variant");
}

// A false result means the value is neither clear nor text and the caller still has to convert it.
// Text goes to the virtual SetAsString, so the descendant does the parsing.
bool TField::SetClearOrText(const Variant& value) {
    if (value.IsClear()) {
        Clear();
        return true;
    }
    if (value.IsText()) {
        SetAsString(value.AsString());
        return true;
    }
    return false;
}

Variant TField::OldValue() const {
    if (FDataSet == nullptr) {
        DatabaseErrorFmt(dbtext::SDataSetMissing, {DisplayName()});
    }
    return FDataSet->GetStateFieldValue(TDataSetState::dsOldValue, *this);
}

std::u16string TField::DisplayText() const {
    // An assigned handler is called for null values too; the null test guards only the default
    // formatting, where null gives empty text.
    if (OnGetText) {
        std::u16string text;
        OnGetText(const_cast<TField&>(*this), text, true);
        return text;
    }
    return IsNull() ? std::u16string() : GetDisplayText();
}

std::u16string TField::Text() const {
    if (OnGetText) {
        std::u16string text;
        OnGetText(const_cast<TField&>(*this), text, false);
        return text;
    }
    return AsString();
}

void TField::SetText(std::u16string_view text) {
    if (OnSetText) {
        OnSetText(*this, text);
    } else {
        SetAsString(text);
    }
}

bool TField::GetData(std::byte* buffer) const {
    if (FValidating) {
        // Here a null buffer is itself the new value, so a field being set to null reads as null
        // in its own OnValidate.
        if (FValidateBuffer == nullptr) {
            return false;
        }
        if (buffer != nullptr) {
            std::copy_n(FValidateBuffer, DataSize(), buffer);
        }
        return true;
    }
    if (FDataSet == nullptr) {
        DatabaseErrorFmt(dbtext::SDataSetMissing, {DisplayName()});
    }
    return FDataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const std::byte* buffer) {
    if (FDataSet == nullptr) {
        DatabaseErrorFmt(dbtext::SDataSetMissing, {DisplayName()});
    }
    FDataSet->SetFieldData(*this, buffer);
}

void TField::Validate(const std::byte* buffer) {
    if (!OnValidate) {
        return;
    }
    // The flag is separate from the pointer because a null buffer is a valid state during
    // validation.
    FValidating = true;
    FValidateBuffer = buffer;
    try {
        OnValidate(*this);
    } catch (...) {
        // A handler rejects a value by throwing. Without this reset, later reads would keep using
        // the rejected buffer instead of the data set.
        FValidating = false;
        FValidateBuffer = nullptr;
        throw;
    }
    FValidating = false;
    FValidateBuffer = nullptr;
}

void TField::Change() {
    if (OnChange) {
        OnChange(*this);
    }
}

void TField::Bind(bool binding) {
    // Only binding checks the lookup settings, and all four are needed; unbinding raises nothing.
    if (binding && FFieldKind == TFieldKind::fkLookup) {
        if (FLookupDataSet == nullptr || FKeyFields.empty() || FLookupKeyFields.empty() ||
            FLookupResultField.empty()) {
            DatabaseErrorFmt(dbtext::SLookupInfoError, {DisplayName()}, FDataSet);
        }
    }
}

void TFieldBuffer::Assign(std::size_t size) {
    FSize = size;
    // 256 bytes stay inline and 257 go to the heap. data() repeats this comparison, so the two
    // must change together.
    if (size > FInline.size()) {
        FHeap.assign(size, std::byte{0});
    } else {
        std::fill_n(FInline.begin(), size, std::byte{0});
    }
}

bool TField::ReadBuffer(TFieldBuffer& buffer) const {
    // Assign must come first: it makes room for DataSize bytes, and its size decides which storage
    // data() returns.
    buffer.Assign(std::size_t(DataSize()));
    return GetData(buffer.data());
}

TField* TFields::operator[](int index) const {
    if (index < 0 || index >= Count()) {
        DatabaseError(dbtext::SFieldIndexError, FDataSet);
    }
    return FList[std::size_t(index)];
}

TField* TFields::FindField(std::u16string_view name) const {
    for (TField* field : FList) {
        if (SameName(field->FieldName(), name)) {
            return field;
        }
    }
    return nullptr;
}

TField* TFields::FieldByName(std::u16string_view name) const {
    TField* field = FindField(name);
    if (field == nullptr) {
        DatabaseErrorFmt(dbtext::SFieldNotFound, {name}, FDataSet);
    }
    return field;
}

TField* TFields::FieldByNumber(int fieldNo) const {
    // The first match wins, so a number shared by several fields, such as the -1 of calculated and
    // lookup fields, finds only the first of them.
    for (TField* field : FList) {
        if (field->FieldNo() == fieldNo) {
            return field;
        }
    }
    return nullptr;
}

int TFields::IndexOf(const TField* field) const {
    for (std::size_t i = 0; i < FList.size(); ++i) {
        if (FList[i] == field) {
            return int(i);
        }
    }
    return -1;
}

}  // namespace platform
