#pragma once
// `TWDBDataSet`: a data set of the platform's data-access layer over an engine cursor — record
// buffers, field definitions, field data, navigation, editing, bookmarks, Locate and Lookup,
// record numbers from a sequence field;
// `TWDBDBDataSet` adds the binding to a session and a database by name (usage flags).
//
// Record buffer (one per buffered record; size = CalcFieldsSize + BookmarkSize + 12):
//   OFFSET            SIZE            FIELD         MEANING
//   0                 4               RowSlot       index of the record's cursor row in the pool
//   4                 CalcFieldsSize  calculated    per field: has-value byte + field buffer
//   4 + C             4               RecordNumber  always 0
//   8 + C             1               BookmarkFlag  bfCurrent 0, bfBOF 1, bfEOF 2, bfInserted 3
//   9 + C             3               padding
//   12 + C            BookmarkSize    bookmark      (below)
//
// Bookmark: the 32-bit row number of the record in the cursor (the cursor's active index adds
// no key here: positioning goes by row number), so BookmarkSize is 4. A bookmark of another
// length is refused ("Bookmark not found") before any byte of it is read.
//
// Failures of the cursor are raised as EWDBError; an engine abort is a silent abort, or is
// swallowed where the operation must go on (refresh, first, last). A checked fetch
// (GetRecord with doCheck) raises the cursor's failure instead of reporting the end of the
// rows.
//
// Ownership: the data set owns its cursor and the rows of its row pool. One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/storage/wdb_cursor.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace wrendb {

class TWDBCursor;
class TWDBCursorRow;
class TWDBDatabase;
class TWDBLocalCursor;

class TWDBDataSet;

// An update object: what applies one changed record of a data set in a way of its own (a
// program's SQL for each kind of change). The data set it serves is linked both ways through
// TWDBDataSet::SetUpdateObject; a derived class keeps the pointer GetDataSet answers.
class TWDBDataSetUpdateObject : public platform::TComponent {
public:
    using platform::TComponent::TComponent;
    virtual TWDBDataSet* GetDataSet() const = 0;
    virtual void SetDataSet(TWDBDataSet* dataSet) = 0;
    virtual void Apply(platform::TUpdateKind updateKind) = 0;
};

class TWDBDataSet : public platform::TDataSet {
public:
    using TUpdateRecordEvent = std::function<void(
        platform::TDataSet& dataSet, platform::TUpdateKind kind, platform::TUpdateAction& action)>;

    explicit TWDBDataSet(platform::TComponent* owner = nullptr);
    ~TWDBDataSet() override;

    // The update object (not owned). Assigning unlinks the old one (when it still points here)
    // and takes the new one away from another data set it served; the object's destruction
    // or this data set's clears it.
    TWDBDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
    void SetUpdateObject(TWDBDataSetUpdateObject* value);
    // Called by PSUpdateRecord with the delta, the kind of change and the action (uaFail on
    // entry); uaApplied marks the record as done.
    TUpdateRecordEvent OnUpdateRecord;

    // Provider interface: SQL is supported; an engine failure becomes an update error with the
    // engine's code; reset also refreshes the cursor; a record is applied by OnUpdateRecord
    // when assigned, else left to the provider.
    platform::EUpdateError PSGetUpdateException(const std::exception& error,
                                                const platform::EUpdateError* previous) override;
    bool PSIsSQLSupported() const override { return true; }
    void PSReset() override;
    bool PSUpdateRecord(platform::TUpdateKind updateKind, platform::TDataSet& delta) override;

    // While open, the cursor's read-only flag; the setter needs an inactive data set.
    bool ReadOnly() const;
    void SetReadOnly(bool value);
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
    void SetBlockReadSize(int value) override;

    bool BookmarkValid(const platform::TBookmark& bookmark) override;
    int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;
    bool Locate(std::u16string_view keyFields, const platform::Variant& keyValues,
                platform::TLocateOptions options) override;
    // Found by the cursor like Locate (no options); the data set's position does not change.
    platform::Variant Lookup(std::u16string_view keyFields, const platform::Variant& keyValues,
                             std::u16string_view resultFields) override;

    // Record numbers. With a sequence field (an ftInteger field; an empty name clears it) RecNo
    // is that field's value and SetRecNo asks the sequence-number handler to move there;
    // without one RecNo is 0 and SetRecNo moves the cursor by its sequence number (in index
    // order; a cursor without an active index stays on the active record). The field is
    // forgotten when its default fields go with a close.
    using TSequenceNumberEvent = std::function<void(TWDBDataSet& dataSet, int number)>;
    virtual void SetSequenceField(std::u16string_view name);
    platform::TField* SequenceField() const { return FSequenceField; }
    void SetOnSequenceNumber(TSequenceNumberEvent handler) {
        FOnSequenceNumber = std::move(handler);
    }
    bool IsSequenced() const override { return FSequenceField != nullptr; }
    void SetRecNo(int value) override;
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                        platform::TBlobStreamMode mode) override;
    bool GetCurrentRecord(platform::TRecordBuffer buffer) override;

    // Filters go to the cursor: the Filter text as a cursor filter (case-insensitive and
    // no-partial-compare from FilterOptions), OnFilterRecord as the cursor's row check.
    void SetFiltered(bool value) override;
    void SetFilterOptions(platform::TFilterOptions value) override;
    void SetOnFilterRecord(TFilterRecordEvent handler) override;
    // The total time the cursor reported for evaluating filters, in seconds.
    double FilterTime() const { return FFilterTime; }

    bool GetFieldData(const platform::TField& field, std::byte* buffer) override;
    void SetFieldData(platform::TField& field, const std::byte* buffer) override;
    // The text of a Unicode character column of the active record read straight from its row
    // value, with what GetFieldData and the field's buffer form would give (up to the field's
    // size, ending at a NUL); `present` is false for null (the text empty then). The view is
    // the row's (or the value's) and holds until the record's row changes. False when the
    // field is no such column of a row, and the caller reads through GetFieldData.
    bool ReadColumnText(const platform::TField& field, std::u16string_view& text, bool& present);
    // The value of the field's column in the active record's row (null when the field is no
    // column of a row, or no record is active), as GetFieldData reads it; the data set owns it.
    const TWDBValue* ActiveColumnValue(const platform::TField& field) const;

    TWDBCursor* Cursor() const { return FCursor.get(); }
    // The row of a record buffer, and the record buffer the current state reads (null when
    // none).
    TWDBCursorRow* RowOf(platform::TRecordBuffer buffer) const;
    // Browsing, the state of a read's every field access, is answered inline.
    platform::TRecordBuffer GetActiveRecordBuffer() const {
        if (State() == platform::TDataSetState::dsBrowse) {
            return IsEmpty() ? nullptr : ActiveBuffer();
        }
        return ActiveRecordBufferOfState();
    }
    int32_t ReadAheadCount() const { return FReadAhead; }
    // A field-change data event (the BLOB stream's, once it wrote).
    void DataEventForField(platform::TField& field) {
        DataEvent(platform::TDataEvent::deFieldChange, &field);
    }
    // What the last Locate handed the cursor: the number of key values and the partial length
    // (0 for a whole compare).
    int32_t LastLocateKeyCount() const { return FLastLocateColumns; }
    int32_t LastLocatePartialLength() const { return FLastLocatePartialLength; }

protected:
    // The cursor of the data set (null: "Error creating table handle").
    virtual std::unique_ptr<TWDBCursor> CreateCursor() { return nullptr; }
    virtual void DestroyCursor();
    // Frees the row pool and hands the cursor over (the caller frees it).
    std::unique_ptr<TWDBCursor> TakeCursor();
    void OpenCursor(bool infoQuery) override;

    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
    platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                   bool doCheck) override;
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
    void InternalInitRecord(platform::TRecordBuffer buffer) override;
    void InternalDelete() override;
    void InternalPost() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalRefresh() override;
    void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
    void InitRecord(platform::TRecordBuffer buffer) override;
    void DoOnNewRecord() override;
    void DoBeforeDelete() override;
    bool GetCanModify() const override { return FCanModify; }
    void SetFilterText(std::u16string text) override;
    // FindFirst .. FindLast: the Filter applies even when Filtered is False.
    bool FindRecord(bool restart, bool goForward) override;
    int GetRecordCount() const override;
    int GetRecNo() const override;
    // Positions the cursor on sequence number `number` of the sequence field (the handler).
    virtual void DoSequenceNumber(int number);
    int GetRecordSize() const override;
    platform::TGetResult GetNextRecords() override;
    platform::TGetResult GetPriorRecords() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    // Unicode text fields read their column through ReadColumnText.
    std::unique_ptr<platform::TField> CreateFieldObject(platform::TFieldType type,
                                                        std::u16string_view name) override;

private:
    // GetActiveRecordBuffer of every state but browsing.
    platform::TRecordBuffer ActiveRecordBufferOfState() const;
    // The local cursor for row writes and positioning (null for other cursors).
    TWDBLocalCursor* LocalCursor() const;
    TWDBLocalCursor& EditableCursor() const;
    // Reads the cursor's row into the buffer's row; `settled` when the cursor's last move
    // already rests on a row the row check accepts (GetCurrentRow's sync is skipped).
    void ReadRow(platform::TRecordBuffer buffer, bool settled = false);
    platform::TGetResult FetchRecord(platform::TRecordBuffer buffer, platform::TGetMode mode);
    bool PositionOn(int32_t rowNumber);
    // Locate's search through the cursor; the window is left to the caller (Resync), and a
    // search that finds nothing marks the cursor as moved.
    bool LocateOnCursor(std::u16string_view keyFields, const platform::Variant& keyValues,
                        platform::TLocateOptions options);
    void ActivateFilters(const std::u16string& text, platform::TFilterOptions options);
    // Errors raised only when not closing.
    void DeactivateFilters(bool closing);
    void InstallRecordFilter();

    std::unique_ptr<TWDBCursor> FCursor;
    std::vector<std::unique_ptr<TWDBCursorRow>> FRows;
    std::vector<int32_t> FFreeSlots;
    bool FReadOnly = false;
    bool FCanModify = false;
    bool FCopyOnAppend = false;
    int32_t FReadAhead = 10;
    int FRecInfoOffset = 0;
    int FBookmarkOffset = 0;
    int FRecBufSize = 0;
    std::vector<std::byte> FOldValues;
    // The crack the platform sent the data set to (design notes in the .cpp).
    bool FCrackIsBeforeFirst = true;
    bool FCrackIsAfterLast = false;
    int32_t FFilterHandle = 0;
    double FFilterTime = 0.0;
    platform::TRecordBuffer FFilterRecord = nullptr;
    int32_t FLastLocateColumns = 0;
    int32_t FLastLocatePartialLength = 0;
    platform::TField* FSequenceField = nullptr;
    TSequenceNumberEvent FOnSequenceNumber;
    TWDBDataSetUpdateObject* FUpdateObject = nullptr;
};

// Usage flags of a TWDBDBDataSet.
constexpr int kUsageOpened = 0;
constexpr int kUsagePrepared = 1;
constexpr int kUsageProviderTransaction = 5;

class TWDBDBDataSet : public TWDBDataSet {
public:
    explicit TWDBDBDataSet(platform::TComponent* owner = nullptr);
    ~TWDBDBDataSet() override;

    const std::u16string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::u16string& value);
    const std::u16string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::u16string& value);
    // The database held while a usage flag is set (null otherwise).
    TWDBDatabase* Database() const { return FDatabase; }

    // Cancels a pending edit, insert or set-key state, then closes.
    virtual void CloseForDatabase();

    // Provider interface over the database: a transaction over every table without time-out
    // holds the database (usage flag 5) until PSEndTransaction, which commits with a forced
    // flush or rolls back (a failed commit keeps the flag, so the caller can still roll back).
    // PSInTransaction asks the database DatabaseName names in the session SessionName names.
    // PSExecuteStatement runs the statement through TWDBDatabase::Execute (parameters of
    // unknown type become inputs); with `resultSet`, a new TWDBQuery (no owner) runs it and
    // is handed back, open when the statement returned rows.
    void PSStartTransaction() override;
    void PSEndTransaction(bool commit) override;
    bool PSInTransaction() const override;
    std::u16string PSGetQuoteChar() const override { return u"\""; }
    int PSExecuteStatement(std::u16string_view sql, platform::TParams* params,
                           std::unique_ptr<platform::TDataSet>* resultSet = nullptr) override;
    // The first flag set opens the database (through the session) and registers with it; the
    // last cleared releases it. Answers the flag's old state.
    virtual bool SetUsageFlag(int flag, bool value);
    bool UsageFlag(int flag) const { return (FUsageFlags & (1u << flag)) != 0; }

protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    uint8_t UsageFlags() const { return FUsageFlags; }
    // What changing SessionName or DatabaseName does besides storing (a query unprepares).
    virtual void NameChanging() {}

private:
    uint8_t FUsageFlags = 0;
    TWDBDatabase* FDatabase = nullptr;
    std::u16string FDatabaseName;
    std::u16string FSessionName;
};

}  // namespace wrendb
