#pragma once
// `TDataSet`: the record-set model under both engines' dataset components. The base class owns
// the states, the window of record buffers, navigation, editing, bookmarks, fields and their
// binding, calculated and lookup fields, filters' settings, the events and the notification of
// data sources; a derived class supplies the cursor through the record-buffer protocol below
// (the protected pure virtuals) and lays out its record buffers itself.
//
// The protocol, in the order the base calls it:
//  - Opening: OpenCursor -> InternalOpen (the derived class creates its cursor, calls
//    InternalInitFieldDefs / CreateFields / BindFields as it needs, sets BookmarkSize and
//    positions before the first record); the base then allocates BufferCount + 1 record buffers
//    (AllocRecordBuffer) and fills the window with GetRecord(gmNext).
//  - GetRecord(Buffer, gmCurrent | gmNext | gmPrior, DoCheck): read a record into Buffer,
//    with its bookmark, bookmark flag and calculated fields (GetCalcFields); answer grOK, grBOF,
//    grEOF or grError (raise instead only when DoCheck asks for it).
//  - Positioning: InternalFirst / InternalLast (before the first / after the last record),
//    InternalGotoBookmark, InternalSetToRecord(Buffer) (the record a buffer holds).
//  - Editing: InitRecord / InternalInitRecord, InternalEdit, InternalInsert, InternalPost,
//    InternalCancel, InternalDelete, InternalAddRecord; the base positions the cursor on the
//    active record (UpdateCursorPos) before InternalEdit, InternalPost and InternalDelete.
//    After InternalPost the cursor stands on the posted record; after InternalDelete on the
//    record that followed the deleted one (or the last one).
//  - Field data: GetFieldData / SetFieldData in the field-buffer forms of the README, for the
//    buffer the current state selects (ActiveBuffer, CalcBuffer, FilterBuffer, ...).
//  - Closing: CloseCursor -> InternalClose (free the cursor, unbind and destroy default fields).
//
// Events fire in this order (each Before... may raise to stop the operation; EAbort stops it
// silently): Open: BeforeOpen, AfterOpen, AfterScroll. Close: BeforeClose, AfterClose.
// Scrolling: BeforeScroll, AfterScroll. Edit: BeforeEdit, AfterEdit. Insert / Append:
// BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll. Post: BeforePost,
// AfterPost. Cancel: BeforeCancel, AfterCancel. Delete: BeforeDelete, BeforeScroll,
// AfterDelete, AfterScroll. Refresh: BeforeRefresh, AfterRefresh. Failures of InternalEdit,
// InternalPost and InternalDelete go to OnEditError, OnPostError, OnDeleteError, which answer
// daFail (raise), daAbort (silent abort) or daRetry.
//
// Data sources linked to the data set get every data event unless controls are disabled
// (DisableControls / EnableControls nest; the last EnableControls sends one data-set change).
//
// Derived classes must call Close() in their own destructor (the base destructor cannot reach
// their overrides). Not thread-safe: a data set belongs to one thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exception.h"
#include "platform/data/component.h"
#include "platform/data/db_error.h"
#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/rtl/stream.h"
#include "platform/rtl/variant.h"

namespace platform {

class TDataSource;
class TIndexDef;
class TParams;

class TDataSet : public TComponent {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
    using TDataSetErrorEvent =
        std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
    using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // --- opening and state ---
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const;
    void SetActive(bool value);
    TDataSetState State() const { return FState; }
    bool Modified() const { return FModified; }
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
    bool CanModify() const { return GetCanModify(); }
    // Raises "Cannot perform this operation on a closed dataset" / "... on an open dataset".
    void CheckActive() const;
    void CheckInactive() const;
    // Posts (when modified) or cancels a pending edit; posts a key edit.
    virtual void CheckBrowseMode();
    // Number of records (derived: GetRecordCount); -1 when the data set cannot tell.
    int RecordCount() const;
    // 1-based number of the active record; -1 when unknown.
    int RecNo() const { return GetRecNo(); }
    // Moves to the record of that number (derived classes that can; nothing in the base).
    virtual void SetRecNo(int) {}
    virtual bool IsSequenced() const { return false; }

    // --- navigation ---
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves by `distance` records; answers the records actually moved (signed).
    int MoveBy(int distance);
    void Refresh();
    // Re-reads the window around the cursor's record.
    void Resync(TResyncMode mode);
    // Positions the cursor on the active record when it stands elsewhere.
    void UpdateCursorPos();
    // Notes that the cursor no longer stands on a buffered record.
    void CursorPosChanged() { FCurrentRecord = -1; }

    // --- editing ---
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Sends deUpdateRecord so that controls write pending text into their fields.
    void UpdateRecord();
    // Sets every field of the active record to null (edit states only).
    void ClearFields();
    // Assigns values to the fields in order (Empty leaves a field alone); edit states only.
    void SetFields(const std::vector<Variant>& values);
    // Insert / Append, SetFields, Post.
    void InsertRecord(const std::vector<Variant>& values);
    void AppendRecord(const std::vector<Variant>& values);

    // --- bookmarks ---
    bool BookmarkAvailable() const;
    // The active record's bookmark (empty when none).
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    TBookmark Bookmark() const { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    virtual bool BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty() && Active(); }
    // -1, 0, 1; empty bookmarks sort first.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
    int BookmarkSize() const { return FBookmarkSize; }

    // --- searching ---
    // Keys: field names separated by ";"; values: one Variant or VarArrayOf(values).
    virtual bool Locate(std::u16string_view keyFields, const Variant& keyValues,
                        TLocateOptions options);
    // Values of `resultFields` (one Variant, or an array for several) of the record whose key
    // fields hold `keyValues`; Null when absent. The position does not change.
    virtual Variant Lookup(std::u16string_view keyFields, const Variant& keyValues,
                           std::u16string_view resultFields);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool Found() const { return FFound; }

    // --- fields ---
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FindField(std::u16string_view name) const { return FFields.FindField(name); }
    TField* FieldByName(std::u16string_view name) const { return FFields.FieldByName(name); }
    TField* FieldByNumber(int fieldNo) const { return FFields.FieldByNumber(fieldNo); }
    // The fields named in `names` (separated by ";"); raises "Field '%s' not found".
    std::vector<TField*> GetFieldList(std::u16string_view names) const;
    // Values of several fields (";"-separated) as one Variant or an array; setting assigns them.
    Variant FieldValues(std::u16string_view names) const;
    void SetFieldValues(std::u16string_view names, const Variant& values);
    // A persistent field owned by this data set (the data set must be closed).
    TField& CreateField(TFieldType type, std::u16string name, TFieldKind kind = TFieldKind::fkData,
                        int size = 0);
    TField& AddField(std::unique_ptr<TField> field);
    // Removes and destroys a persistent field (data set closed).
    void RemoveField(TField& field);
    // True while the fields were made from the field definitions at open.
    bool DefaultFields() const { return FDefaultFields; }
    TFieldDefs& FieldDefs() { return *FFieldDefs; }
    int CalcFieldsSize() const { return FCalcFieldsSize; }
    bool AutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }
    // Fills FieldDefs from the cursor (opening it for the purpose when closed).
    void InitFieldDefs();

    // --- filters (text and options are handed to the derived class) ---
    const std::u16string& Filter() const { return FFilterText; }
    void SetFilter(std::u16string text) { SetFilterText(std::move(text)); }
    bool Filtered() const { return FFiltered; }
    virtual void SetFiltered(bool value);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    virtual void SetFilterOptions(TFilterOptions value);
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler);

    // --- controls ---
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    // Above 0 (open data sets only): block-read state, in which scrolling sends no data events
    // to data sources; 0 returns to browse state.
    int BlockReadSize() const { return FBlockReadSize; }
    virtual void SetBlockReadSize(int value);

    // --- links ---
    // The master data source of a detail data set (null in the base).
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // Fields of the master and of this data set that link them.
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields,
                                     std::vector<TField*>& detailFields);
    // True when `source` (or a master of its data set, and so on) is fed by this data set:
    // making `source` this data set's master would then close a circle.
    bool IsLinkedTo(const TDataSource* source) const;

    // --- BLOBs ---
    // A stream (platform/rtl TStream) over a BLOB or memo field of the record the state
    // selects, made by the derived class: bmWrite starts from an empty (null) value, modes
    // other than bmRead need an edit state and a writable field, and what was written is the
    // field's value once the stream is destroyed. The caller owns it and must not keep it past
    // the record buffer. Null in the base.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
    // Releases what the data set caches of a BLOB field's value (nothing in the base).
    virtual void CloseBlob(TField&) {}
    // The whole value of the BLOB field numbered `fieldNo` in the record the state selects;
    // answers its size. The base reads it through CreateBlobStream.
    virtual int64_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer);
    // Reads the active record afresh into `buffer`; false when there is none (the base).
    virtual bool GetCurrentRecord(TRecordBuffer) { return false; }

    // --- provider interface ---
    // What a provider (a component that packs a data set's rows for a client and applies the
    // client's changes back) asks of the data set. The base answers "not supported": no table
    // name, no command text, no parameters, no default order, no transactions; PSExecute and
    // PSExecuteStatement raise EDatabaseError ("This dataset cannot execute commands" / "...
    // SQL statements").
    // The single table the data set's command reads ("" when none or several).
    virtual std::u16string PSGetTableName();
    // Replaces the data set's command (SQL text or table name); nothing in the base.
    virtual void PSSetCommandText(std::u16string_view text);
    virtual void PSExecute();
    // The order the rows come in as an index definition (owned by the caller), or null.
    virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder();
    // The command's parameters (owned by the data set), or null.
    virtual TParams* PSGetParams();
    // Takes the values of `params` for the next run.
    virtual void PSSetParams(const TParams& params);
    // The update error for `error` raised while applying one record; `previous` is the error
    // of the record before (null for the first). The base keeps the message and the previous
    // error's context and code, with error code 0.
    virtual EUpdateError PSGetUpdateException(const std::exception& error,
                                              const EUpdateError* previous);
    virtual bool PSIsSQLSupported() const { return false; }
    virtual bool PSIsSQLBased() const { return false; }
    virtual std::u16string PSGetQuoteChar() const { return u""; }
    // Makes the next fetch start from the first record (the base: First when open).
    virtual void PSReset();
    // Applies one changed record of `delta` itself; false leaves it to the provider.
    virtual bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta);
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool /*commit*/) {}
    virtual bool PSInTransaction() const { return false; }
    // Runs `sql` with `params` (may be null) and answers the rows affected; with `resultSet`,
    // a data set over the statement's rows is handed back there (owned by the caller).
    virtual int PSExecuteStatement(std::u16string_view sql, TParams* params,
                                   std::unique_ptr<TDataSet>* resultSet = nullptr);

    // --- the field-buffer protocol (used by TField) ---
    virtual bool GetFieldData(const TField& field, std::byte* buffer) = 0;
    virtual void SetFieldData(TField& field, const std::byte* buffer) = 0;
    // Value of a field in another state (dsOldValue, dsCurValue, dsNewValue).
    virtual Variant GetStateFieldValue(TDataSetState state, const TField& field);
    virtual void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value);
    virtual bool GetIsIndexField(const TField&) const { return false; }
    // Code page of 8-bit text fields (1252 unless the derived class knows the table's).
    virtual int FieldCodePage(const TField&) const { return 1252; }
    // Raises "Dataset not in edit or insert mode" unless in an edit state, and the field's
    // read-only error for read-only fields: the check a derived SetFieldData may use.
    void CheckFieldWritable(const TField& field) const;

    // --- events ---
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

protected:
    // --- record-buffer protocol of the derived class ---
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, std::byte* data) const = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const std::byte* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const std::byte* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalDelete() = 0;
    // The base checks the required fields; derived classes call it first.
    virtual void InternalPost();
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual void InternalAddRecord(TRecordBuffer, bool /*append*/) {}
    // An exception caught where the operation must go on (filter callbacks); the base passes it
    // to ApplicationHandleException.
    virtual void InternalHandleException();
    virtual bool GetCanModify() const { return true; }
    // Bytes of a record's data as the cursor stores it (0 when the class does not say).
    virtual int GetRecordSize() const { return 0; }
    virtual int GetRecordCount() const { return -1; }
    virtual int GetRecNo() const { return -1; }
    virtual bool FindRecord(bool restart, bool goForward);
    virtual void ClearCalcFields(TRecordBuffer) {}
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void SetFilterText(std::u16string text);
    virtual void DataEvent(TDataEvent event, const void* info);
    virtual std::unique_ptr<TField> CreateFieldObject(TFieldType type, std::u16string_view name);
    virtual TGetResult GetNextRecords();
    virtual TGetResult GetPriorRecords();

    // Event dispatchers (override to add behaviour around the event).
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeInsert();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoBeforeRefresh();
    virtual void DoAfterRefresh();
    virtual void DoOnCalcFields();
    virtual void DoOnNewRecord();

    // --- helpers for derived classes ---
    void SetState(TDataSetState value);
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState saved);
    void SetModified(bool value) { FModified = value; }
    // Stores the filter settings without the setters' checks and moves (a derived class that
    // saves and restores its filter state around an operation).
    void StoreFilterSettings(bool filtered, std::u16string text, TFilterOptions options) {
        FFiltered = filtered;
        FFilterText = std::move(text);
        FFilterOptions = options;
    }
    void SetFound(bool value) { FFound = value; }
    void SetBookmarkSize(int size) { FBookmarkSize = size; }
    // Creates one default field per field definition (not hidden).
    void CreateFields();
    void DestroyFields();
    // Gives data fields their numbers from FieldDefs and calculated fields their offsets.
    void BindFields(bool binding);
    // Calculates the calculated and lookup fields of `buffer` (calc-fields state).
    void GetCalcFields(TRecordBuffer buffer);
    void CalculateFields(TRecordBuffer buffer);
    // Runs OnFilterRecord for `buffer` in filter state; an exception goes to
    // InternalHandleException and leaves Accept as the handler last set it.
    bool DoFilterRecord(TRecordBuffer buffer);
    // Lookup's answer for the record in buffer (a record outside the window, most often the
    // spare one): its calculated fields computed, then the values of resultFields as
    // FieldValues gives them, read in calculating state. The state and the record that state
    // reads are restored afterwards, also on failure.
    Variant RecordFieldValues(TRecordBuffer buffer, std::u16string_view resultFields);
    // The record search shared by Locate and Lookup: leaves the cursor on the found record.
    bool LocateRecord(std::u16string_view keyFields, const Variant& keyValues,
                      TLocateOptions options);
    void CheckRequiredFields();
    void CheckCanModify() const;
    // Runs an internal edit operation under the error event's retry protocol.
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);

    // Inline: every field read of a browsing record asks for it.
    TRecordBuffer ActiveBuffer() const {
        return FBuffers.empty() ? nullptr : FBuffers[std::size_t(FActiveRecord)];
    }
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    // The record that calculating state reads (a derived class computing a record outside the
    // window sets it around CalculateFields).
    void SetCalcBuffer(TRecordBuffer buffer) { FCalcBuffer = buffer; }
    TRecordBuffer FilterBuffer() const { return FFilterBuffer; }
    // The record that filter state reads (a derived class testing its own records sets it
    // around its filter callback).
    void SetFilterBuffer(TRecordBuffer buffer) { FFilterBuffer = buffer; }
    // A spare buffer outside the window (searches, lookups).
    TRecordBuffer TempBuffer() const;
    TRecordBuffer Buffer(int index) const { return FBuffers[std::size_t(index)]; }
    int BufferCount() const { return FBufferCount; }
    // While open: 0 frees every record buffer (before a change of the record layout); a count
    // above 0 allocates the window again and re-reads it around the cursor's record.
    void SetBufferCount(int value);
    // Records held in the window, and the window index of the active one.
    int BufferedRecordCount() const { return FRecordCount; }
    int ActiveRecord() const { return FActiveRecord; }
    void ClearBuffers();

private:
    friend class TField;
    friend class TDataSource;
    friend class TFieldDefs;
    friend class TFieldDef;

    void OpenImpl();
    void CloseImpl();
    void AllocateBuffers(int count);
    void FreeBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    void SetCurrentRecord(int index);
    void ActivateBuffers();
    void MoveBuffer(int from, int to);
    void BeginInsertAppend();
    void EndInsertAppend();
    void CalcLookupValue(TField& field);
    void NotifySources(TDataEvent event, const void* info);
    void UpdateCalcFieldsAfterChange();
    void RegisterSource(TDataSource* source);
    void UnregisterSource(TDataSource* source);

    std::unique_ptr<TFieldDefs> FFieldDefs;
    TFields FFields;
    std::vector<std::unique_ptr<TField>> FOwnedFields;
    std::vector<TDataSource*> FDataSources;

    TDataSetState FState = TDataSetState::dsInactive;
    bool FModified = false;
    bool FBOF = true;
    bool FEOF = true;
    bool FFound = false;
    bool FDefaultFields = false;
    bool FAutoCalcFields = true;
    bool FCursorOpen = false;
    int FCalcFieldsSize = 0;
    int FBookmarkSize = 0;
    int FBlockReadSize = 0;

    // The window: FBuffers[0 .. FBufferCount] (the last one spare); FRecordCount valid
    // records from index 0; FActiveRecord the active one; FCurrentRecord the one the cursor
    // stands on (-1: unknown).
    std::vector<TRecordBuffer> FBuffers;
    int FBufferCount = 0;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    TRecordBuffer FCalcBuffer = nullptr;
    TRecordBuffer FFilterBuffer = nullptr;

    std::u16string FFilterText;
    bool FFiltered = false;
    TFilterOptions FFilterOptions;
    TFilterRecordEvent FOnFilterRecord;

    int FDisableCount = 0;
    bool FPendingDataSetChange = false;
    TDataSetState FDisabledState = TDataSetState::dsInactive;
};

// True in the states in which field values may be written: edit, insert, key edit, calculating,
// filtering, new value and internal calculation.
bool IsFieldWritableState(TDataSetState state);

// Called for exceptions that an operation catches and goes on after (OnFilterRecord). The
// program installs its handler (show, log); without one the exception is dropped.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);

}  // namespace platform
