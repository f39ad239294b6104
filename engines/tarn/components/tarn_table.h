#pragma once
// `TTarnTable`: the dataset that opens one table of a Tarn database by name, and the component
// through which programs create, restructure, upgrade, repair, optimize and delete tables. It
// turns its field and index definitions (`TTarnFieldDefs`, `TTarnIndexDefs`) into the engine's
// descriptors: fields renumbered 1, 2, ... by position on a create, numbers kept on an alter
// (new fields, number 0, get the largest number + 1, + 2, ...); index slot 0 the primary index
// (all zero when no definition is primary: the engine's RecordID index), slots 1.. the
// secondary indexes in definition order, slot 31 the text index "Sys Text".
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
#include "platform/rtl/variant.h"

namespace tarn {

struct TCreateTableDef;

enum class TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
};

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

    // Searches the active index for the values of its first fields (browse mode first). Not
    // found: false, the position and the scroll events stay as they were.
    bool FindKey(const std::vector<platform::Variant>& values);
    // The table's records in the engine's stream format, and loaded back from it (the open
    // table's cursor, or one of its own opened for the transfer).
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

private:
    // Runs `work` on a cursor of its own (opened when asked), usage flag 3 held throughout.
    template <class F>
    auto WithTempCursor(bool exclusive, bool open, F&& work);
    // The open table's cursor, or one of its own (not opened).
    template <class F>
    auto WithAnyCursor(F&& work);
    std::u16string ResolveIndexName();
    void CheckTableName() const;

    std::unique_ptr<TTarnFieldDefs> FFieldDefs;
    std::unique_ptr<TTarnIndexDefs> FIndexDefs;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FIndexByFields = false;
    std::u16string FTableName;
    std::u16string FIndexText;
};

}  // namespace tarn
