#pragma once
// Test double: a data set over an in-memory table, implementing the record-buffer protocol the
// way the engines' components do. Not part of the library.
//
// Record buffer layout:
//   0   1  bookmark flag
//   4   4  bookmark (row id)
//   8   .. field data: per field definition one not-null byte + the field-buffer form
//   ..  .. calculated-field area (CalcFieldsSize bytes)
// BLOB values of a buffer live in a side table keyed by the buffer.
//
// Filter text: "Field=Value" (foCaseInsensitive honoured), or empty. Master/detail: MasterSource
// with MasterFields (master) and DetailFields (this table): visible rows are those whose detail
// fields equal the master's current values.

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/rtl/stream.h"

namespace platform::testing {

struct MemoryColumn {
    std::u16string name;
    TFieldType type;
    int size = 0;
    bool required = false;
};

class TMemoryDataSet : public TDataSet {
public:
    explicit TMemoryDataSet(std::vector<MemoryColumn> columns)
        : FColumns(std::move(columns)), FMasterLink(this) {
        FMasterLink.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
        FMasterLink.OnMasterDisable = [this](TMasterDataLink&) { MasterChanged(); };
    }
    ~TMemoryDataSet() override { Close(); }

    // --- table content, for tests ---
    int RowCount() const { return int(FRows.size()); }
    bool ReadOnlyTable = false;
    // Appends a row from values (one per column) without going through the data set.
    void AddRow(const std::vector<Variant>& values);

    // --- master/detail ---
    void SetMasterSource(TDataSource* source) {
        if (source != nullptr && IsLinkedTo(source)) {
            DatabaseError(dbtext::SCircularDataLink, this);
        }
        FMasterLink.SetDataSource(source);
    }
    void SetMasterFields(std::u16string names) { FMasterLink.SetFieldNames(std::move(names)); }
    void SetDetailFields(std::u16string names) { FDetailFields = std::move(names); }
    TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

    // The window size (BufferCount), as controls would ask for it.
    void SetWindow(int count) { SetBufferCount(count); }
    int Window() const { return BufferCount(); }
    int RecordCountCalls = 0;
    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

    bool GetFieldData(const TField& field, std::byte* buffer) override;
    void SetFieldData(TField& field, const std::byte* buffer) override;

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    void GetBookmarkData(TRecordBuffer buffer, std::byte* data) const override {
        std::memcpy(data, buffer + 4, 4);
    }
    void SetBookmarkData(TRecordBuffer buffer, const std::byte* data) override {
        std::memcpy(buffer + 4, data, 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
        return TBookmarkFlag(uint8_t(buffer[0]));
    }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
        buffer[0] = std::byte(uint8_t(flag));
    }
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { FCursor = -1; }
    void InternalLast() override { FCursor = int(FRows.size()); }
    void InternalGotoBookmark(const std::byte* bookmark) override;
    void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + 4); }
    void InternalInitRecord(TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalDelete() override;
    void ClearCalcFields(TRecordBuffer buffer) override {
        std::memset(buffer + FCalcOffset, 0, std::size_t(CalcFieldsSize()));
    }
    bool GetCanModify() const override { return !ReadOnlyTable; }
    int GetRecordCount() const override;
    int GetRecNo() const override;
    Variant GetStateFieldValue(TDataSetState state, const TField& field) override;

private:
    struct Row {
        int32_t id;
        std::vector<std::byte> data;
        std::vector<std::optional<std::vector<uint8_t>>> blobs;
    };
    class BlobStream;

    TRecordBuffer ActiveRecBuf() const;
    void ReadRow(int index, TRecordBuffer buffer);
    bool IsVisible(int index);
    int IndexOfId(int32_t id) const;
    void MasterChanged();
    void WriteBack(Row& row, TRecordBuffer buffer);

    std::vector<MemoryColumn> FColumns;
    std::vector<int> FColumnOffsets;
    int FDataSize = 0;
    int FCalcOffset = 0;
    int FBufferSize = 0;
    std::vector<Row> FRows;
    int32_t FNextId = 1;
    int32_t FNextAutoInc = 1;
    int FCursor = -1;
    bool FOpen = false;
    TRecordBuffer FOldBuffer = nullptr;
    TRecordBuffer FTestBuffer = nullptr;
    std::map<TRecordBuffer, std::vector<std::optional<std::vector<uint8_t>>>> FBlobs;
    TMasterDataLink FMasterLink;
    std::u16string FDetailFields;
};

}  // namespace platform::testing
