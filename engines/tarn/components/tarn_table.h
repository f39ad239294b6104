#pragma once
// `TTarnTable`: the dataset that opens one table of a Tarn database by name, and the component
// through which programs create, restructure, upgrade, repair, optimize and delete tables. It
// turns its field and index definitions (`TTarnFieldDefs`, `TTarnIndexDefs`) into the engine's
// descriptors: fields renumbered 1, 2, ... by position on a create, numbers kept on an alter
// (new fields, number 0, get the largest number + 1, + 2, ...); index slot 0 the primary index
// (all zero when no definition is primary: the engine's RecordID index), slots 1.. the
// secondary indexes in definition order, slot 31 the text index "Sys Text".
//
// An open table searches (FindKey, GotoKey, GotoNearest), limits itself to a key range
// (SetRange, ApplyRange, CancelRange) and, as a detail, to the records whose index fields hold
// its master's MasterFields values, through the dataset's key buffers; IndexName and
// IndexFieldNames switch the index also while open.
//
// Every table operation runs through a table cursor: the open table's where the operation
// allows an open table, otherwise a cursor of its own, freed at its end (also on failure), with
// usage flag 3 held meanwhile so that the database stays connected.
//
// Failures: "Missing table name", "Only one primary index allowed per table", the platform's
// "Cannot perform this operation on an open dataset", the definitions' errors, and the engine's
// ETarnEngineError unchanged. One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/components/tarn_definitions.h"
#include "platform/data/data_source.h"
#include "platform/rtl/variant.h"

namespace tarn {

struct TCreateTableDef;

// The table options of CreateTable and AlterTable, in the order the engine takes them.
struct TTarnTableOptions {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::u16string Password;
    std::u16string Description;
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    // -1 keeps the table's value in an alter.
    int32_t LastAutoIncValue = -1;
    std::u16string TextIndexFields;
    std::optional<std::vector<std::u16string>> TextIndexStopWords;
    std::u16string TextIndexSpaceChars;
    std::u16string TextIndexIncludeChars;
};

class TTarnTable : public TTarnDBDataSet {
public:
    using TProgressEvent = std::function<void(TTarnTable& sender, uint16_t percentDone)>;
    using TSteppedProgressEvent =
        std::function<void(TTarnTable& sender, const std::u16string& step, uint16_t percentDone)>;
    using TLogEvent = std::function<void(TTarnTable& sender, const std::u16string& message)>;
    using TDataLostEvent =
        std::function<void(TTarnTable& sender, TDataLossCause cause,
                           const std::u16string& contextInfo, bool& continueOn, bool& stopAsking)>;

    explicit TTarnTable(platform::TComponent* owner = nullptr);
    ~TTarnTable() override;

    const std::u16string& TableName() const { return FTableName; }
    // Cut to 255 characters, "/" made "\"; a path gives its folder to DatabaseName and its
    // last part to TableName. A change needs the table closed.
    void SetTableName(const std::u16string& value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    std::u16string IndexName() const { return FIndexByFields ? std::u16string() : FIndexText; }
    void SetIndexName(const std::u16string& value);
    std::u16string IndexFieldNames() const {
        return FIndexByFields ? FIndexText : std::u16string();
    }
    void SetIndexFieldNames(const std::u16string& value);
    std::u16string EngineVersion() const;

    TTarnFieldDefs& TableFieldDefs() { return *FFieldDefs; }
    TTarnIndexDefs& IndexDefs() { return *FIndexDefs; }
    // Reloads the definitions from the table (the open one, or a cursor of their own).
    void LoadFieldDefs();
    void LoadIndexDefs();

    bool GetExists();
    void CreateTable(const TTarnTableOptions& options);
    void AlterTable(const TTarnTableOptions& options, bool noBackups);
    void DeleteTable();
    void OptimizeTable(const std::u16string& indexName, bool noBackups);
    // True when no damage was found.
    bool RepairTable(bool rebuildIndexes);
    void UpgradeTable();
    int32_t GetLastAutoIncValue();
    uint16_t GetUserMajorVersion();
    uint16_t GetUserMinorVersion();

    // --- Keys (the search key buffer) ---
    // Searches the active index for the values of its first fields (browse mode first). Not
    // found: false, the position and the scroll events stay as they were.
    bool FindKey(const std::vector<platform::Variant>& values);
    // Moves to the first record at or after the values (the last one when none is).
    void FindNearest(const std::vector<platform::Variant>& values);
    // Key-edit state on the search key, cleared (SetKey) or as it was (EditKey); the index
    // fields are then assigned and GotoKey / GotoNearest search with them.
    void SetKey() { SetKeyBuffer(kiLookup, true); }
    void EditKey() { SetKeyBuffer(kiLookup, false); }
    bool GotoKey();
    void GotoNearest();
    // Index fields the search or range being edited uses (0: all of them).
    int32_t KeyFieldCount();
    void SetKeyFieldCount(int32_t value);

    // --- Ranges ---
    // Key-edit state on the range start or end, cleared (Set...) or as it was (Edit...).
    void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
    void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
    void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
    void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
    // Gives the cursor the edited range and moves to its first record (nothing when the range
    // is the one applied already).
    void ApplyRange();
    // Removes the range; the current record stays.
    void CancelRange();
    // Start and end values of the first index fields, applied at once.
    void SetRange(const std::vector<platform::Variant>& startValues,
                  const std::vector<platform::Variant>& endValues);

    // --- Master / detail ---
    // The master data set's source: the table shows the records whose index fields equal the
    // master's MasterFields ("Circular data links are not allowed" for a master that follows
    // this table).
    platform::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
    void SetMasterSource(platform::TDataSource* source);
    const std::u16string& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const std::u16string& value) { FMasterLink->SetFieldNames(value); }
    platform::TDataSource* GetDataSource() const override { return MasterSource(); }
    // The master's MasterFields and this table's fields of the detail index.
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;

    void SaveFilterState() override;
    void RestoreFilterState() override;

    // --- Transfers (the open table's cursor, or one of its own opened for the transfer) ---
    // Delimited text in and out; `fieldNames` as for the dataset's cursor transfers.
    void ImportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                     const std::vector<std::u16string>* fieldNames,
                     const std::u16string& dateFormat, const std::u16string& timeFormat,
                     char16_t decimalSeparator);
    void ExportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                     const std::vector<std::u16string>* fieldNames,
                     const std::u16string& dateFormat, const std::u16string& timeFormat,
                     char16_t decimalSeparator);
    // The table's records in the engine's stream format, and loaded back from it.
    std::vector<uint8_t> SaveToStream();
    void LoadFromStream(const std::vector<uint8_t>& data);

    TProgressEvent OnAlterProgress, OnOptimizeProgress;
    TSteppedProgressEvent OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnRepairLog, OnUpgradeLog;
    TDataLostEvent OnDataLost;

    // The definition CreateTable or AlterTable gives the engine (fields numbered as either).
    TCreateTableDef BuildTableDef(const TTarnTableOptions& options, bool alter);

protected:
    TDataCursor* CreateCursor(bool infoQuery) override;
    void CursorOpened() override;
    bool GetCanModify() const override;
    void InitNewRecordValues() override;

private:
    // Resolves and selects the index on an open table (the range goes, the master range is
    // applied again), then stores the selection.
    void SetIndex(const std::u16string& value, bool byFields);
    // With no field definitions, a create or an alter takes them from the persistent data
    // fields, else from the platform's field definitions.
    void FillFieldDefsFromFields();
    std::u16string ResolveIndex(const std::u16string& text, bool byFields);
    void MasterChanged();
    void MasterDisabled();
    void CheckMasterRange();
    // Runs `work` on a cursor of its own (opened when asked), usage flag 3 held throughout.
    template <class F>
    auto WithTempCursor(bool exclusive, bool open, F&& work);
    // The open table's cursor, or one of its own (not opened).
    template <class F>
    auto WithAnyCursor(F&& work);
    // The open table's cursor, or one of its own, opened.
    template <class F>
    auto WithOpenCursor(F&& work);
    std::u16string ResolveIndexName() { return ResolveIndex(FIndexText, FIndexByFields); }
    void CheckTableName() const;

    std::unique_ptr<TTarnFieldDefs> FFieldDefs;
    std::unique_ptr<TTarnIndexDefs> FIndexDefs;
    std::unique_ptr<platform::TMasterDataLink> FMasterLink;
    // The master link, detached while the filter state is saved.
    platform::TDataSource* FSavedMasterSource = nullptr;
    std::u16string FSavedMasterFields;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FIndexByFields = false;
    std::u16string FTableName;
    std::u16string FIndexText;
};

}  // namespace tarn
