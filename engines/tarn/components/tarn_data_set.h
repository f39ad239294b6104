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
// (CreateCursor). Keys, ranges, filters and transfers are added by a later layer through the
// virtual hooks marked below.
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
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/components/tarn_definitions.h"
#include "platform/data/data_set.h"

namespace tarn {

class TDataCursor;
class TTarnDatabase;
class TTarnSession;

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
    // The platform's searches, refused beyond the 128 fields the engine compares
    // ("Too many fields for locate").
    bool Locate(std::u16string_view keyFields, const platform::Variant& keyValues,
                platform::TLocateOptions options) override;
    platform::Variant Lookup(std::u16string_view keyFields, const platform::Variant& keyValues,
                             std::u16string_view resultFields) override;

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

    // --- Hooks of keys, ranges and filters (a later layer) ---
    virtual void AllocKeyBuffers() {}
    virtual void FreeKeyBuffers() {}
    // The record of the current key buffer in key-edit state (nullptr without key buffers).
    virtual platform::TRecordBuffer KeyRecordBuffer() const { return nullptr; }
    virtual void ActivateFilters() {}
    virtual void ForgetFilters() {}
    // After Post / Cancel in key-edit state.
    virtual void PostKeyBuffer(bool) {}
    // True when the cursor has an active filter.
    bool CursorFiltered() const;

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
