// Field lists with computed fields, and the descriptor comparisons, renumbering and index
// descriptor writes of a restructure.
//
// Record buffers of a cursor with computed fields:
//   0 .. table record length - 1    the table's record, as the data file stores it
//   table record length .. size - 1  each computed field's flag byte and value, in field order
// Invariants:
//   1. Only the table's bytes are ever read from or written to the data file, and only they
//      enter the record hash: a computed value can never reach the stored record.
//   2. A read clears the computed part, then evaluates it (ComputeFields); a value that was not
//      computed reads as NULL.
//   3. Expression trees live in FComputedTrees by position, never in descriptor bytes.
//   4. While a column of a computation is read (FComputingFields), no computation starts: the
//      read of a BLOB column re-reads the stored record, which would compute again.

#include <algorithm>
#include <cstring>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"

namespace tarn {

namespace {

// The column callback of computations; the user data is the cursor.
void ComputedColumnValue(void* userData, const void* record, TExpToken& node) {
    static_cast<TDataCursor*>(userData)->ComputeColumnValue(node,
                                                            static_cast<const uint8_t*>(record));
}

bool IsSpecialIndexField(uint16_t number) {
    return number == kRecordIDFieldNumber || number == kRecordHashFieldNumber;
}

}  // namespace

// --- Field lists ---------------------------------------------------------------------------

void TDataCursor::FreeFieldList() {
    FFields.clear();
    FComputedTrees.clear();
    FHasComputedFields = false;
    FieldListChanged();
}

std::string TDataCursor::OriginDatabase() const {
    return FDirectory->Session() != nullptr && FDirectory->Session()->ServesRemoteClient()
               ? FDirectory->DatabaseName()
               : FDirectory->Path();
}

void TDataCursor::SetBuildOrigin(TFieldDescriptor& field, const std::string& database) const {
    if (!FQueryResult) {
        SetFieldOrigin(field, FTableName + "." + field.Name, field.FieldNumber, database);
    } else if (!FSourceCursor) {
        PutU16(field.MemoryOnly.data() + kOriginNumberAt, field.FieldNumber);
    }
}

int32_t TDataCursor::PlaceComputedFields(std::vector<TFieldDescriptor>& fields) const {
    int32_t size = Data().RecordLength();
    for (TFieldDescriptor& f : fields) {
        if (!f.IsComputed()) {
            continue;
        }
        // Offsets are 16-bit: a cursor record cannot grow beyond them.
        if (size + f.DataSize + 1 > 0xFFFF) {
            Raise(TARN_RECTOOBIG, f.Name);
        }
        f.Offset = static_cast<uint16_t>(size);
        size += f.DataSize + 1;
    }
    return size;
}

void TDataCursor::SetFieldDescs(std::vector<TFieldDescriptor> fields,
                                std::vector<TExpToken*> expressions) {
    CheckActive();
    ValidateFieldDescs(fields, false, true);
    // Every field access trusts the copies: a stored field must be one of the table's fields,
    // where the table keeps it, or reads and key builds would take the wrong bytes.
    for (TFieldDescriptor& f : fields) {
        std::fill(f.MemoryOnly.begin() + 1, f.MemoryOnly.begin() + 5, 0);
        if (f.IsComputed()) {
            continue;
        }
        bool found = false;
        for (int32_t i = 1; i <= Data().FieldCount() && !found; ++i) {
            const TFieldDescriptor* t = Data().GetFieldDescriptor(i);
            found = t != nullptr && t->Offset == f.Offset && t->DataType == f.DataType &&
                    t->DataSize == f.DataSize;
        }
        if (!found) {
            Raise(TARN_INVALIDFLDTYPE, f.Name);
        }
    }
    const int32_t size = PlaceComputedFields(fields);
    expressions.resize(fields.size(), nullptr);
    bool computed = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].IsComputed()) {
            expressions[i] = nullptr;
        }
        computed = computed || fields[i].IsComputed();
    }
    std::swap(FFields, fields);
    std::swap(FComputedTrees, expressions);
    FieldListChanged();
    try {
        ReloadActiveIndex();
    } catch (...) {
        std::swap(FFields, fields);
        std::swap(FComputedTrees, expressions);
        FieldListChanged();
        throw;
    }
    FHasComputedFields = computed;
    FRecordSize = size;
    // The current record keeps the table's bytes; its computed part is computed at the next read.
    FCurrentRecord.resize(static_cast<size_t>(size));
    std::fill(FCurrentRecord.begin() + Data().RecordLength(), FCurrentRecord.end(), 0);
}

void TDataCursor::RefreshFieldList() {
    CheckActive();
    // The computed fields' offsets change in place (also when placing them raises).
    FieldListChanged();
    FHasComputedFields = false;
    const int32_t size = PlaceComputedFields(FFields);
    const std::string database = OriginDatabase();
    for (TFieldDescriptor& f : FFields) {
        FHasComputedFields = FHasComputedFields || f.IsComputed();
        SetBuildOrigin(f, database);
    }
    FRecordSize = size;
    FCurrentRecord.resize(static_cast<size_t>(size));
}

TExpToken* TDataCursor::ComputedExpression(int32_t position) const {
    if (position < 1 || static_cast<size_t>(position) > FComputedTrees.size()) {
        return nullptr;
    }
    return FComputedTrees[static_cast<size_t>(position - 1)];
}

// --- Computations ----------------------------------------------------------------------------

[[gnu::hot]] void TDataCursor::ComputeFields(uint8_t* record) {
    if (!FHasComputedFields || FComputingFields) {
        return;
    }
    const uint32_t locale = Data().LocaleID();
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor& f = FFields[static_cast<size_t>(i - 1)];
        TExpToken* tree = ComputedExpression(i);
        if (!f.IsComputed() || tree == nullptr) {
            continue;
        }
        EvaluateExpression(tree, record, this, ComputedColumnValue, locale);
        // A BLOB value has no room in a record buffer: the field stays NULL.
        if (tree->IsNull || f.DataType == kFieldBlob) {
            SetFieldData(i, record, nullptr, true);
            continue;
        }
        const TExpToken* result = tree;
        TExpToken converted;
        if (tree->DataType != f.DataType) {
            converted.DataType = f.DataType;
            converted.SubType = f.SubType;
            converted.DataSize = f.DataSize;
            converted.Scale = f.DataScale;
            AssignConvertedValue(&converted, tree);
            result = &converted;
        }
        // SetFieldData takes DataSize bytes (a text up to its zero): the result's buffer may be
        // shorter than the field.
        std::vector<uint8_t> value(std::max<size_t>(result->BufferSize(), f.DataSize) + 1, 0);
        std::memcpy(value.data(), result->Data(), result->BufferSize());
        SetFieldData(i, record, value.data(), true);
    }
}

bool TDataCursor::ComputeColumnValue(TExpToken& node, const uint8_t* record) {
    struct TComputing {
        bool& Flag;
        bool Saved;
        ~TComputing() { Flag = Saved; }
    } computing{FComputingFields, FComputingFields};
    FComputingFields = true;
    node.IsNull = !GetFieldData(node.FieldNo, static_cast<const void*>(record), node);
    if (node.FieldNo < 1 || node.FieldNo > GetFieldCount()) {
        return true;
    }
    const TFieldDescriptor& f = FFields[static_cast<size_t>(node.FieldNo - 1)];
    if (f.DataType == kFieldBlob) {
        const bool memo = f.SubType == kSubtypeMemo;
        if (node.IsNull) {
            node.SetDataSize(memo ? 1 : 0);
            if (memo) {
                node.Data()[0] = 0;
            }
        } else if (!memo) {
            // The whole value without the terminating zero the memo keeps.
            node.SetDataSize(node.DataSize - 1);
        }
    } else if (f.DataType == kFieldString && f.SubType != kSubtypeWideChar) {
        if (node.BufferSize() < f.DataSize) {
            node.SetBufferSize(f.DataSize);
        }
        if (node.IsNull) {
            node.Data()[0] = 0;
        }
        const size_t length =
            strnlen(reinterpret_cast<const char*>(node.Data()), node.BufferSize() - 1u);
        node.DataSize = static_cast<int32_t>(length) + 1;
    }
    return true;
}

// --- Descriptor comparisons ------------------------------------------------------------------

bool TDataCursor::FieldDescChanged(const TFieldDescriptor& oldField,
                                   const TFieldDescriptor& newField) {
    // A new auto-increment field must be given values; the reverse keeps the stored ones.
    const bool becomesAutoInc = newField.DataType == kFieldInteger &&
                                newField.SubType == kSubtypeAutoInc && oldField.SubType == 0;
    return oldField.FieldNumber != newField.FieldNumber || oldField.DataType != newField.DataType ||
           becomesAutoInc || oldField.DataSize != newField.DataSize ||
           oldField.Decimals != newField.Decimals || oldField.Required != newField.Required ||
           oldField.CharCase != newField.CharCase ||
           oldField.CompressionLevel != newField.CompressionLevel ||
           CompareShortText(oldField.DefaultValue, newField.DefaultValue) != 0 ||
           CompareShortText(oldField.MinValue, newField.MinValue) != 0 ||
           CompareShortText(oldField.MaxValue, newField.MaxValue) != 0;
}

bool TDataCursor::IndexDescChanged(const TIndexDescriptor& oldIndex,
                                   const TIndexDescriptor& newIndex,
                                   const std::vector<TFieldDescriptor>& newFields) const {
    CheckActive();
    // The whole-index descending byte shows in the per-field flags the keys are built from.
    if (oldIndex.KeyLength != newIndex.KeyLength || oldIndex.FieldCount != newIndex.FieldCount ||
        oldIndex.CaseInsensitive != newIndex.CaseInsensitive ||
        oldIndex.Unique != newIndex.Unique || oldIndex.Compression != newIndex.Compression ||
        oldIndex.NoKeyStatistics != newIndex.NoKeyStatistics) {
        return true;
    }
    const int32_t count = std::min<int32_t>(oldIndex.FieldCount, kMaxIndexFields);
    for (int32_t i = 0; i < count; ++i) {
        const uint16_t oldNumber = oldIndex.FieldNumbers[static_cast<size_t>(i)];
        const uint16_t newNumber = newIndex.FieldNumbers[static_cast<size_t>(i)];
        const TFieldDescriptor* oldField =
            IsSpecialIndexField(oldNumber) ? nullptr : Data().FindFieldByNumber(oldNumber);
        const TFieldDescriptor* newField = nullptr;
        if (!IsSpecialIndexField(newNumber)) {
            auto it =
                std::find_if(newFields.begin(), newFields.end(),
                             [&](const TFieldDescriptor& f) { return f.FieldNumber == newNumber; });
            if (it == newFields.end()) {
                Raise(TARN_OUTOFRANGE, std::to_string(newNumber));
            }
            newField = &*it;
        }
        if (oldNumber != newNumber || oldIndex.FieldDescending[static_cast<size_t>(i)] !=
                                          newIndex.FieldDescending[static_cast<size_t>(i)]) {
            return true;
        }
        if (newField == nullptr) {
            continue;  // RecordID or RecordHash on both sides
        }
        // An old index over a field the table lacks cannot be kept.
        if (oldField == nullptr || FieldDescChanged(*oldField, *newField)) {
            return true;
        }
    }
    return false;
}

// --- Renumbering and descriptor writes -------------------------------------------------------

void TDataCursor::MapIndexFieldNumbers(TIndexDescriptor& index) const {
    for (uint16_t& number : index.FieldNumbers) {
        if (number == 0) {
            break;
        }
        for (size_t p = 0; p < FFields.size(); ++p) {
            if (FFields[p].FieldNumber == number) {
                number = static_cast<uint16_t>(p + 1);
                break;
            }
        }
    }
}

void TDataCursor::CheckIndexSlot(int32_t slot) const {
    if (slot < 0 || slot >= kIndexSlots) {
        Raise(TARN_OUTOFRANGE, {}, std::to_string(slot));
    }
}

[[gnu::hot]] void TDataCursor::CheckWritable() const {
    if (FReadOnly) {
        Raise(TARN_OSEACCES);
    }
}

void TDataCursor::ReloadActiveIndex() {
    if (FIndexNumber == kRecordNumberOrder) {
        return;
    }
    const std::vector<uint8_t> key = FCurrentKey;
    SelectIndex(FIndexNumber);
    if (key.size() == FCurrentKey.size()) {
        FCurrentKey = key;
    }
}

void TDataCursor::RenumberFields() {
    CheckActive();
    CheckWritable();
    TWriteSection write(*this);
    std::vector<int32_t> slots;
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        slots.push_back(slot);
    }
    slots.push_back(kTextIndexSlot);
    for (int32_t slot : slots) {
        TIndexDescriptor d = Index().GetDescriptor(slot);
        MapIndexFieldNumbers(d);
        FTable->UpdateIndexDesc(slot, d);
    }
    for (int32_t n = 1; n <= Data().FieldCount(); ++n) {
        TFieldDescriptor f = *Data().GetFieldDescriptor(n);
        const uint16_t old = f.FieldNumber;
        f.FieldNumber = static_cast<uint16_t>(n);
        FTable->SetFieldDesc(n, f);
        // The copies follow the table, so the active index maps to them again below.
        for (TFieldDescriptor& copy : FFields) {
            if (!copy.IsComputed() && copy.FieldNumber == old) {
                copy.FieldNumber = f.FieldNumber;
                FieldListChanged();
                break;
            }
        }
    }
    Flush();
    ReloadActiveIndex();
}

void TDataCursor::ReplaceIndexDesc(int32_t slot, const TIndexDescriptor& index) {
    CheckActive();
    CheckIndexSlot(slot);
    CheckWritable();
    {
        TWriteSection write(*this);
        FTable->ReplaceIndexDesc(slot, index);
        Flush();
    }
    if (slot == FIndexNumber) {
        // The index is empty now: no position and no range of the old keys survive.
        SelectIndex(FIndexNumber);
        FRangeActive = false;
        SetEmpty();
    }
}

void TDataCursor::UpdateIndexDesc(int32_t slot, const TIndexDescriptor& index) {
    CheckActive();
    CheckIndexSlot(slot);
    CheckWritable();
    {
        TWriteSection write(*this);
        FTable->UpdateIndexDesc(slot, index);
        Flush();
    }
    if (slot == FIndexNumber) {
        ReloadActiveIndex();
    }
}

void TDataCursor::SetTableFieldDesc(int32_t n, const TFieldDescriptor& field) {
    CheckActive();
    if (n < 1 || n > Data().FieldCount()) {
        Raise(TARN_OUTOFRANGE, std::to_string(n));
    }
    CheckWritable();
    TWriteSection write(*this);
    FTable->SetFieldDesc(n, field);
    Flush();
}

}  // namespace tarn
