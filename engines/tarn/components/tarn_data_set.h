#pragma once
// The Tarn datasets: the platform's record-set model (platform/data TDataSet) over one Tarn
// table cursor (tarn::TDataCursor).
//   TTarnBaseDataSet  the cursor and the active-record-buffer rule shared with the record
//                     dataset of triggers;
//   TTarnDataSet      fetching into record buffers, calculated fields, bookmarks, record
//                     numbers and counts, editing, posting, cancelling and deleting through the
//                     cursor, BLOB reads and BLOB streams, field definitions from the cursor's
//                     field descriptors;
//   TTarnDBDataSet    the link to a session and a database by name, holding the database while
//                     any usage flag is set (flag 0 while the cursor is open).
// The table and query components derive from TTarnDBDataSet and make the cursor
// (CreateCursor). Key buffers, ranges, the index switch, the Filter / OnFilterRecord cursor
// filters, the find operations and the transfers are in tarn_data_set_keys.cpp.
//
// Record buffer (one per platform record slot):
//   OFFSET                       SIZE            MEANING
//   0                            RecordSize      the record as the cursor stores it
//   RecordSize                   CalcFieldsSize  calculated fields: has-value byte + value each
//   RecInfoOffset                4               record number (int32, 0 when unknown)
//   RecInfoOffset + 4            1               bookmark flag (TBookmarkFlag)
//   BookmarkOffset (+5)          KeySize         the cursor's position key (the bookmark)
//
// BLOB values written through a stream during an edit stay open in the record buffer (the
// field is marked modified) until the record is posted or cancelled; then the dataset releases
// them, so the cursor's BLOB buffers never pile up.
//
// Ownership: the dataset owns its cursor (freed at close) and its buffers; the database belongs
// to its session or owner. One thread at a time.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/components/tarn_definitions.h"
#include "platform/data/data_set.h"

namespace tarn {

class TDataCursor;
class TFilter;
struct TFieldDescriptor;
class TTarnDatabase;
class TTarnSession;

// Why a restructure (an alter, a unique index over duplicates) is about to drop a value or a
// record; the OnDataLost events of the table and the query receive it.
enum class TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
};

class TTarnBaseDataSet : public platform::TDataSet {
public:
    explicit TTarnBaseDataSet(platform::TComponent* owner = nullptr) : platform::TDataSet(owner) {}

    // The cursor while open (nullptr while closed).
    TDataCursor* Cursor() const { return FCursor; }
    // The record buffer the current state works on; false when there is none.
    virtual bool GetActiveRecBuf(platform::TRecordBuffer& buffer) const = 0;
    // Reports a change of a BLOB field written through a stream (deFieldChange); an exception
    // there goes to the dataset's exception handling instead of the caller.
    void BlobFieldChanged(platform::TField& field);

protected:
    // Adds a platform field definition unless the type is ftUnknown (ftAutoInc never
    // required); the other values are for the table component's override.
    virtual void AddFieldDesc(const TTarnFieldDefValues& values);

    TDataCursor* FCursor = nullptr;
};

class TTarnDataSet : public TTarnBaseDataSet {
public:
    explicit TTarnDataSet(platform::TComponent* owner = nullptr);
    ~TTarnDataSet() override;

    bool GetActiveRecBuf(platform::TRecordBuffer& buffer) const override;

    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool value);
    // A new record starts with the values of the record that was current.
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
    // Records the cursor is asked for per fetch (1 at creation).
    int32_t ReadAhead() const { return FReadAhead; }

    bool IsSequenced() const override;
    void SetRecNo(int value) override;
    bool BookmarkValid(const platform::TBookmark& bookmark) override;
    // Empty bookmarks: both 0, an empty first 1, an empty second -1; else the cursor's order.
    int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;
    bool GetCurrentRecord(platform::TRecordBuffer buffer) override;

    bool GetFieldData(const platform::TField& field, std::byte* buffer) override;
    // See the state rules in the .cpp; raises "Table is not in edit or insert mode", "Field '%s'
    // is not in the current index", "Field '%s' cannot be modified".
    void SetFieldData(platform::TField& field, const std::byte* buffer) override;
    void SetStateFieldValue(platform::TDataSetState state, platform::TField& field,
                            const platform::Variant& value) override;
    bool GetIsIndexField(const platform::TField& field) const override;
    int64_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) override;
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                        platform::TBlobStreamMode mode) override;
    void CloseBlob(platform::TField& field) override;
    void SetBlockReadSize(int value) override;
    void Post() override;
    void Cancel() override;
    // Searches through the cursor (an index that starts with the key fields when there is
    // one): "No fields specified for locate", "Too many fields for locate" beyond the 128
    // fields the engine compares, "Blob field '%s' not allowed in locate or lookup". A search
    // that finds nothing leaves the position as it was; Lookup never moves it.
    bool Locate(std::u16string_view keyFields, const platform::Variant& keyValues,
                platform::TLocateOptions options) override;
    platform::Variant Lookup(std::u16string_view keyFields, const platform::Variant& keyValues,
                             std::u16string_view resultFields) override;

    // --- Key buffers ---
    // The roles of the six key buffers.
    enum TKeyIndex : int {
        kiLookup = 0,
        kiRangeStart = 1,
        kiRangeEnd = 2,
        kiCurRangeStart = 3,
        kiCurRangeEnd = 4,
        kiSave = 5,
    };
    static constexpr int kKeyBufferCount = 6;
    // One key buffer: whether a value was assigned in key-edit state, how many index fields the
    // search or range uses (0: all), and a record holding the key values.
    struct TKeyBuffer {
        bool Modified = false;
        int32_t FieldCount = 0;
        std::vector<std::byte> Record;
        bool operator==(const TKeyBuffer&) const = default;
    };
    // Key buffer `index` (0 .. 5); the closed-dataset error before the cursor is open.
    TKeyBuffer& GetKeyBuffer(int index);
    // Zeroes the buffer's header and record.
    void InitKeyBuffer(TKeyBuffer& buffer) const;
    // Key-edit state on buffer `index` (browse mode first; a copy goes to the save buffer;
    // cleared when `clear`). Post keeps what was assigned, Cancel restores the copy.
    void SetKeyBuffer(int index, bool clear);
    // Leaves key-edit state: with `commit` the buffer keeps the dataset's modified flag, else
    // it returns to the copy taken when the edit began.
    void PostKeyBuffer(bool commit);
    // Fills buffer `index` with `values` for the first index fields ("No fields defined for the
    // current index" without an index).
    void SetKeyFields(int index, const std::vector<platform::Variant>& values);
    // Range start and end both hold the values of `masterFields` (a detail following a master).
    void SetLinkRanges(const std::vector<platform::TField*>& masterFields);
    // Gives the cursor the range of the start and end buffers; false when they equal the
    // applied range (nothing done) or without a cursor.
    bool ApplyKeyRange();
    // Removes the cursor's range; false when there was none.
    bool ResetKeyRange();
    // The field of index field `i` ("Field index out of range", "Cannot access index field
    // '%s'"); SetIndexField assigns `source`'s value to it.
    platform::TField* GetIndexField(int i);
    void SetIndexField(int i, const platform::TField& source);
    int IndexFieldCount() const { return int(FIndexFields.size()); }
    // The key buffer key-edit state writes into.
    int KeyIndex() const { return FKeyIndex; }
    // Makes the index `name` active on the open cursor: the range goes, the record layout
    // follows the new key size and the window is read again around the same record. An unknown
    // name (engine error 10022) leaves the index and the window as they were; a failure after
    // the switch leaves the dataset closed.
    void SwitchToIndex(const std::u16string& name);

    // --- Filters ---
    // The Filter text and OnFilterRecord become cursor filters, active while Filtered (or while
    // a find operation searches with them).
    void SetFiltered(bool value) override;
    void SetFilterOptions(platform::TFilterOptions value) override;
    void SetOnFilterRecord(TFilterRecordEvent handler) override;
    // Builds the filters from Filter and OnFilterRecord and puts them in place.
    void ActivateFilters();
    // Deactivates both filters; they stay defined.
    void DeactivateFilters();
    // Applies the filters for a search while Filtered is off.
    void SetFindFiltering(bool value);
    // The callback filter's test of one record the cursor offers (OnFilterRecord in filter
    // state; an exception is shown and the record accepted unless the handler refused it).
    bool FilterRecord(const uint8_t* record);

    // --- Saving the filter and range state around whole-table operations ---
    virtual void SaveFilterState();
    // Clears the filters and the range; answers whether a range was active.
    bool ClearFilterState();
    virtual void RestoreFilterState();

    // --- Transfers through a cursor of the caller's choice ---
    using TDataSetProgressEvent = std::function<void(TTarnDataSet& sender, uint16_t percentDone)>;
    // Delimited text into the table, and the active set out of it. `fieldNames` (nullptr: all
    // fields, or the file's header line with `withHeaders`) names the columns in file order: an
    // unknown name leaves its column unmapped on import and raises 9985 on export.
    void CursorImportTable(TDataCursor& cursor, const std::u16string& fileName, char16_t delimiter,
                           bool withHeaders, const std::vector<std::u16string>* fieldNames,
                           const std::u16string& dateFormat, const std::u16string& timeFormat,
                           char16_t decimalSeparator);
    void CursorExportTable(TDataCursor& cursor, const std::u16string& fileName, char16_t delimiter,
                           bool withHeaders, const std::vector<std::u16string>* fieldNames,
                           const std::u16string& dateFormat, const std::u16string& timeFormat,
                           char16_t decimalSeparator);
    // The table's records in the engine's stream format, and loaded back from it.
    void CursorLoadFromStream(TDataCursor& cursor, const std::vector<uint8_t>& data);
    std::vector<uint8_t> CursorSaveToStream(TDataCursor& cursor);

    TDataSetProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress,
        OnSaveToStreamProgress;

protected:
    // --- Cursor life (the table and query components override CreateCursor) ---
    virtual TDataCursor* CreateCursor(bool infoQuery);
    // Closes and frees the cursor (a cursor the query's statement owns is only forgotten).
    virtual void DestroyCursor();
    // True for a live query result over a whole table (its statement owns the cursor, and its
    // count is the table's); false here.
    virtual bool IsLiveQueryCursor() const { return false; }
    virtual int64_t GetCursorRecordCount() const;
    virtual void ClearFieldDefs();
    virtual void CursorOpened() {}
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();

    // --- Key buffers (allocated at open, freed at close) ---
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    // The record of the current key buffer (nullptr while closed).
    platform::TRecordBuffer KeyRecordBuffer() const;
    // Drops the filter handles (the cursor frees them with itself).
    void ForgetFilters();
    // True when the cursor has an active filter.
    bool CursorFiltered() const;
    // The cursor's own notion of the range (nothing while closed).
    bool CursorRangeActive() const;
    // Runs `work` in a temporary key-edit state on key buffer `index` (initialised when
    // `clear`); the current key buffer and the state return afterwards.
    void WithKeyState(int index, bool clear, const std::function<void()>& work);

    // --- The platform's record-buffer protocol ---
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
    platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                   bool doCheck) override;
    platform::TGetResult GetNextRecords() override;
    platform::TGetResult GetPriorRecords() override;
    void GetBookmarkData(platform::TRecordBuffer buffer, std::byte* data) const override;
    void SetBookmarkData(platform::TRecordBuffer buffer, const std::byte* data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) const override;
    void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FCursor != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const std::byte* bookmark) override;
    void InternalSetToRecord(platform::TRecordBuffer buffer) override;
    void InitRecord(platform::TRecordBuffer buffer) override;
    void InternalInitRecord(platform::TRecordBuffer buffer) override;
    void ClearCalcFields(platform::TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    bool GetCanModify() const override { return FCanModify; }
    int GetRecordSize() const override { return FRecordSize; }
    int GetRecordCount() const override;
    int GetRecNo() const override;
    void DoBeforeClose() override;
    void DoBeforeInsert() override;
    void DoBeforeDelete() override;
    void DoOnNewRecord() override;
    // Values a new record takes before OnNewRecord (the table's master values); nothing here.
    virtual void InitNewRecordValues() {}
    void SetFilterText(std::u16string text) override;
    // The cursor's search for Locate and Lookup: the record found is in the spare buffer and
    // the cursor stands on it.
    bool LocateRecord(std::u16string_view keyFields, const platform::Variant& keyValues,
                      platform::TLocateOptions options);
    bool FindRecord(bool restart, bool goForward) override;

    int32_t RecordSize() const { return FRecordSize; }
    platform::TRecordBuffer OldValuesBuffer() const { return FOldValues; }

    // Closes for a destructor, which must not throw: when the ordinary close fails (an edit
    // whose record another statement removed cannot be cancelled), the cursor and its locks
    // are released all the same and the error is dropped, since nobody is left to receive it.
    void CloseForDestroy() noexcept;
    // The active index's field numbers (empty in record-number order).
    const std::vector<uint16_t>& IndexFields() const { return FIndexFields; }
    // Reads the active index's field list from the cursor.
    void ReadIndexInfo();

private:
    // The record number of a buffer's record information (unaligned: copied, never cast).
    int32_t RecNoAt(platform::TRecordBuffer buffer) const;
    void SetRecNoAt(platform::TRecordBuffer buffer, int32_t recNo) const;
    // Frees the BLOB values a stream kept open for writing in `buffer` and clears the marks.
    void ReleaseWrittenBlobs(platform::TRecordBuffer buffer);
    // Raises the engine error of a fetch (the kept exception, or the code with the table).
    [[noreturn]] void CheckRecordError(uint16_t code, const std::exception_ptr& error) const;

    bool FCanModify = false;
    platform::TRecordBuffer FOldValues = nullptr;
    // CopyOnAppend: the record that was active when an insert or append began, cloned by the
    // cursor before the platform moves the window (and with it the cursor).
    std::vector<uint8_t> FClone;
    bool FHaveClone = false;
    int32_t FRecordSize = 0;
    int32_t FRecInfoOffset = 0;
    int32_t FBookmarkOffset = 0;
    int32_t FRecBufSize = 0;
    bool FAutoDisplayLabels = false;
    bool FCopyOnAppend = false;
    int32_t FReadAhead = 1;
    std::vector<uint16_t> FIndexFields;

    // Key buffers (empty while closed) and the saved set; the current one of key-edit state.
    std::vector<TKeyBuffer> FKeyBuffers;
    std::vector<TKeyBuffer> FSavedKeyBuffers;
    int FKeyIndex = kiLookup;
    // The event the running transfer reports its progress to.
    TDataSetProgressEvent TTarnDataSet::*FTransferEvent = nullptr;
    // Cursor filters (owned by the cursor; nullptr when absent) and the saved filter state.
    TFilter* FExprFilter = nullptr;
    TFilter* FFuncFilter = nullptr;
    bool FFindFiltering = false;
    struct TSavedFilters {
        bool Filtered = false;
        bool FindFiltering = false;
        std::u16string Text;
        platform::TFilterOptions Options;
        TFilter* ExprFilter = nullptr;
        TFilter* FuncFilter = nullptr;
    } FSavedFilters;

    // Builds the expression filter of `text` (nullptr for an empty text).
    TFilter* NewExprFilter(const std::u16string& text, platform::TFilterOptions options);
    TFilter* NewFuncFilter();
    // Drops the old filter of `slot` and keeps `filter` there, active when `on`.
    void PutFilterInPlace(TFilter*& slot, TFilter* filter, bool on);
    void BuildFilters(bool on);
    void InstallTransferProgress(TDataCursor& cursor, TDataSetProgressEvent TTarnDataSet::*event);
    void CursorTransferText(TDataCursor& cursor, bool import, const std::u16string& fileName,
                            char16_t delimiter, bool withHeaders,
                            const std::vector<std::u16string>* fieldNames,
                            const std::u16string& dateFormat, const std::u16string& timeFormat,
                            char16_t decimalSeparator);
    std::vector<const TFieldDescriptor*> TransferFields(TDataCursor& cursor,
                                                        const std::vector<std::u16string>* names,
                                                        bool withHeaders, bool strict);
};

class TTarnDBDataSet : public TTarnDataSet {
public:
    explicit TTarnDBDataSet(platform::TComponent* owner = nullptr);
    ~TTarnDBDataSet() override;

    const std::u16string& DatabaseName() const { return FDatabaseName; }
    // "/" becomes "\"; a change closes the dataset, and is refused ("Cannot perform this
    // operation on an open database") while another usage flag still holds the database.
    void SetDatabaseName(const std::u16string& value);
    const std::u16string& SessionName() const { return FSessionName; }
    // A change closes the dataset.
    void SetSessionName(const std::u16string& value);
    // The database while any usage flag is set.
    TTarnDatabase* Database() const { return FDatabase; }
    uint16_t DBFlags() const { return FDBFlags; }

    // Closes the dataset (the query also unprepares).
    virtual void Disconnect();
    // Sets or clears usage flag `flag` (0..15); the first set flag opens the database through
    // the session, clearing the last gives it back. Answers the previous state.
    virtual bool SetDBFlag(int flag, bool value);
    // Called by a database that disconnects while the dataset still holds it through another
    // usage flag: the flags are cleared and the database forgotten (it is going away).
    void ForgetDatabase(const TTarnDatabase* database);

protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;

private:
    void OpenDatabase();
    void CloseDatabase();

    uint16_t FDBFlags = 0;
    TTarnDatabase* FDatabase = nullptr;
    std::u16string FDatabaseName;
    std::u16string FSessionName;
};

}  // namespace tarn
