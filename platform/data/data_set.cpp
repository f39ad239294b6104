/*
 * Implements the engine-independent half of a data set: a derived class supplies cursor and record
 * primitives, and the code here turns them into a scrolling window of records with editing,
 * calculated fields, filters, bookmarks and searches. Public operations first settle a pending
 * edit through CheckBrowseMode, then move the derived cursor, rebuild or shift the window, and
 * finally tell linked sources through DataEvent. FState decides what is permitted and which buffer
 * the fields work on, so temporary states are restored on error paths too. The window indexes and
 * the derived cursor may drift apart; UpdateCursorPos brings them together before an operation on
 * the active record.
 */
#include "platform/data/data_set.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/data/collection.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"

// Design notes: the buffer window.
//
// The data set holds BufferCount record buffers of the derived class plus one spare:
// FBuffers[0 .. FBufferCount]. Invariants:
//  1. FBuffers[0 .. FRecordCount-1] hold consecutive records in cursor order; the rest are free.
//  2. 0 <= FActiveRecord < max(FRecordCount, 1); the active record is FBuffers[FActiveRecord].
//  3. FCurrentRecord is the window index of the record the derived cursor stands on, or -1 when
//     the cursor stands elsewhere (after a search, a bookmark jump, an edit operation). Every
//     operation that relies on the cursor position calls SetCurrentRecord / UpdateCursorPos,
//     which re-positions the cursor through InternalSetToRecord (or InternalFirst /
//     InternalLast for buffers flagged bfBOF / bfEOF) when it stands elsewhere.
//  4. FBuffers[FRecordCount] (free when the window is not full, else the spare) is the buffer
//     the next fetch reads into, so a failed fetch never overwrites a held record.
// Scrolling past either end of a full window rotates the buffer list instead of copying
// records. Resync rebuilds the window around the cursor's record: it reads that record, then up
// to the wanted number of records before it, then fills the rest after and before.
//
// States: dsInactive -> (Open) dsBrowse; dsBrowse -> dsEdit (Edit) / dsInsert (Insert, Append)
// -> dsBrowse (Post, Cancel); dsSetKey is entered and left by the derived class. Temporary
// states (dsCalcFields, dsFilter, dsOldValue, ...) are set around one read with SetTempState /
// RestoreState and send no events.

namespace platform {
namespace {

// A function-local static is built on first use, so a handler can be installed during static
// initialization of another translation unit.
TApplicationExceptionHandler& ApplicationHandler() {
    static TApplicationExceptionHandler handler;
    return handler;
}

bool IsEditState(TDataSetState state) {
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

// Whether the field's value matches a key value under the locate options.
bool FieldMatches(const TField& field, const Variant& key, TLocateOptions options, bool partial) {
    // A cleared key matches null fields and nothing else; the next test then keeps a null field
    // from matching a real key.
    if (key.IsClear()) {
        return field.IsNull();
    }
    if (field.IsNull()) {
        return false;
    }
    switch (field.DataType()) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftWideString:
        case TFieldType::ftFixedWideChar:
        case TFieldType::ftGuid: {
            std::u16string value = field.AsString();
            const std::u16string wanted = key.AsString();
            // For a partial match the value is cut to the key's length: key "Mi" against "Miller"
            // compares "Mi" with "Mi". A value shorter than the key stays as it is and fails the
            // comparison.
            if (partial && value.size() > wanted.size()) {
                value.resize(wanted.size());
            }
            return options.Contains(TLocateOption::loCaseInsensitive) ? SameName(value, wanted)
                                                                      : value == wanted;
        }
        case TFieldType::ftBoolean:
            return field.AsBoolean() == key.AsBoolean();
        case TFieldType::ftFloat:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime:
            // Equality is exact, with no tolerance: a date-time key has to carry the same time of
            // day as the stored value.
            return field.AsFloat() == key.AsFloat();
        case TFieldType::ftCurrency:
        case TFieldType::ftBCD:
            return field.AsCurrency() == key.AsCurrency();
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
            return field.AsBytes() == key.AsBytes();
        default:
            // The types without a case above are compared as 64-bit integers.
            return field.AsLargeInt() == key.AsInt64();
    }
}

}  // namespace

// Replaces the handler that InternalHandleException calls. Passing an empty function turns the
// reporting off, and such exceptions are then dropped silently.
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
    ApplicationHandler() = std::move(handler);
}

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), FFieldDefs(std::make_unique<TFieldDefs>(this)), FFields(this) {}

TDataSet::~TDataSet() {
    BeginDestroy();
    // Derived classes closed the cursor in their destructors; here only the links go.
    for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) {
        source->DataSetDestroyed();
    }
    FDataSources.clear();
    // The plain pointers go before the objects they point to, so the field list does not hold
    // dangling entries while the fields are destroyed.
    FFields.FList.clear();
    FOwnedFields.clear();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool TDataSet::Active() const {
    return FState != TDataSetState::dsInactive && FState != TDataSetState::dsOpening;
}

void TDataSet::SetActive(bool value) {
    if (value == Active()) {
        return;
    }
    if (value) {
        OpenImpl();
    } else {
        CloseImpl();
    }
}

void TDataSet::OpenImpl() {
    DoBeforeOpen();
    // Assigned directly instead of through SetState, so linked sources hear nothing until the data
    // set is ready for browsing.
    FState = TDataSetState::dsOpening;
    try {
        OpenCursor(false);
    } catch (...) {
        FState = TDataSetState::dsInactive;
        try {
            // Undoes a half-finished opening: frees the buffers and closes what InternalOpen got
            // open. A second error here is swallowed; once the inner handler has ended, the
            // rethrow below carries the opening error again.
            CloseCursor();
        } catch (...) {
            // The opening error is the one to report.
        }
        throw;
    }
    FState = TDataSetState::dsInactive;
    // Sends deUpdateState first; the data-set change follows, so sources know the new state before
    // they read records.
    SetState(TDataSetState::dsBrowse);
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    DoAfterOpen();
    if (!IsEmpty()) {
        DoAfterScroll();
    }
}

// Closes without posting: an edit still pending after BeforeClose is lost, because SetState clears
// FModified and the buffers are freed. Sources get deUpdateState while the buffers still exist, so
// they can let go of the records before CloseCursor frees them.
void TDataSet::CloseImpl() {
    DoBeforeClose();
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    DoAfterClose();
}

// With infoQuery set, only the field definitions are read: no buffers are allocated and
// FCursorOpen stays false. Otherwise opens the cursor and fills the window from the first record
// on.
void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) {
        InternalInitFieldDefs();
        return;
    }
    InternalOpen();
    FCursorOpen = true;
    FBOF = true;
    FEOF = false;
    AllocateBuffers(std::max(FBufferCount, 1));
    GetNextRecords();
    // Set again because ActivateBuffers cleared it when the first record arrived. An empty result
    // ends with both flags true, which makes MoveBy return 0 in either direction.
    FBOF = true;
    FEOF = FRecordCount == 0;
}

void TDataSet::CloseCursor() {
    FreeBuffers();
    // Both conditions count: InternalOpen may fail after the derived cursor opened but before
    // FCursorOpen was set, and an info query may leave the derived cursor open as well.
    if (FCursorOpen || IsCursorOpen()) {
        FCursorOpen = false;
        InternalClose();
    }
    FBOF = true;
    FEOF = true;
}

// Reads the field definitions again. An open cursor is asked directly; a closed data set runs an
// info query and cleans up through CloseCursor.
void TDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
    } else {
        OpenCursor(true);
        CloseCursor();
    }
    FFieldDefs->SetUpdated(true);
}

void TDataSet::CheckActive() const {
    if (!Active()) {
        DatabaseError(dbtext::SDataSetClosed, this);
    }
}

void TDataSet::CheckInactive() const {
    if (Active()) {
        DatabaseError(dbtext::SDataSetOpen, this);
    }
}

int TDataSet::RecordCount() const {
    CheckActive();
    return GetRecordCount();
}

// ---------------------------------------------------------------------------------------------
// Buffers

void TDataSet::AllocateBuffers(int count) {
    FreeBuffers();
    ClearBuffers();
    FBufferCount = count;
    // The list is filled with nulls before allocation starts, so if AllocRecordBuffer throws
    // midway, FreeBuffers can skip the entries that were not allocated.
    FBuffers.assign(std::size_t(count) + 1, nullptr);
    for (TRecordBuffer& buffer : FBuffers) {
        buffer = AllocRecordBuffer();
    }
}

// Also resets the window indexes and the calculation and filter buffers, since these may point
// into the buffers being freed. FBufferCount keeps its value so that a later opening can use the
// same size.
void TDataSet::FreeBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    for (TRecordBuffer& buffer : FBuffers) {
        if (buffer != nullptr) {
            FreeRecordBuffer(buffer);
        }
    }
    FBuffers.clear();
    FCalcBuffer = nullptr;
    FFilterBuffer = nullptr;
}

// Changes the window size. With a closed cursor the value is just stored, at least 1; with an open
// cursor, 0 drops the window altogether while the cursor stays where it is, and a later positive
// count reads the window again from there.
void TDataSet::SetBufferCount(int value) {
    value = std::max(value, 0);
    if (!FCursorOpen) {
        FBufferCount = std::max(value, 1);
        return;
    }
    if (value == FBufferCount && !FBuffers.empty()) {
        return;
    }
    // Keep the active record: the cursor goes to it, and the window is read again around it.
    if (!FBuffers.empty()) {
        UpdateCursorPos();
    }
    FreeBuffers();
    FBufferCount = value;
    if (value == 0) {
        return;
    }
    AllocateBuffers(value);
    // FreeBuffers reset FActiveRecord to 0, so Resync puts the former active record at the top of
    // the new window. It ends up lower only when too few records follow it to fill the window.
    Resync(TResyncMode{});
}

// Empties the window logically: the buffers stay allocated, and both end flags are set as for an
// empty data set. Callers that go on to read records correct the flags afterwards.
void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Makes FBuffers[0] a window of one record with the cursor on it. The caller must have read or
// moved that record into slot 0 beforehand.
void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Returns the slot after the last held record. Its content lasts only until the next fetch, and
// the slot changes whenever FRecordCount does.
TRecordBuffer TDataSet::TempBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[std::size_t(FRecordCount)];
}

// Moves one buffer to another place. With [A B C D], moving 0 to 3 gives [B C D A] and moving 3 to
// 0 gives [D A B C]. Equal positions change nothing. The window indexes are left to the caller to
// adjust.
void TDataSet::MoveBuffer(int from, int to) {
    // The buffers between the two places shift by one towards `from`, nothing reallocated; a
    // window of one record (a forward read's) only swaps its buffer with the spare.
    if (to == from + 1 || from == to + 1) {
        std::swap(FBuffers[std::size_t(from)], FBuffers[std::size_t(to)]);
    } else if (from < to) {
        const auto first = FBuffers.begin();
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else if (from > to) {
        const auto first = FBuffers.begin();
        std::rotate(first + to, first + from, first + from + 1);
    }
}

// Puts the derived cursor on the record of a window slot, or does nothing if FCurrentRecord says
// it is there already. Code that moves the cursor by another way must therefore invalidate
// FCurrentRecord, or this shortcut would leave the cursor on the wrong record.
void TDataSet::SetCurrentRecord(int index) {
    if (FCurrentRecord == index) {
        return;
    }
    TRecordBuffer buffer = FBuffers[std::size_t(index)];
    switch (GetBookmarkFlag(buffer)) {
        case TBookmarkFlag::bfCurrent:
        case TBookmarkFlag::bfInserted:
            InternalSetToRecord(buffer);
            break;
        // Buffers with these two flags come from Insert into an empty window and from Append. They
        // have no record in the cursor yet, so the cursor goes to the matching end instead.
        case TBookmarkFlag::bfBOF:
            InternalFirst();
            break;
        case TBookmarkFlag::bfEOF:
            InternalLast();
            break;
    }
    FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) {
        SetCurrentRecord(FActiveRecord);
    }
}

// Reads the record after the window's last one into the spare slot and takes it into the window.
// With three slots and [A B C s], reading D into s and rotating gives [B C D A]: A becomes the
// spare, and the active index drops by one to stay on its record.
bool TDataSet::GetNextRecord() {
    if (FBuffers.empty()) {
        return false;
    }
    if (FRecordCount > 0) {
        // The fetch is relative to the cursor, so the cursor must stand on the last held record
        // first. An empty window reads from wherever the caller left the cursor.
        SetCurrentRecord(FRecordCount - 1);
    }
    const int slot = FRecordCount;
    const bool ok =
        GetRecord(FBuffers[std::size_t(slot)], TGetMode::gmNext, true) == TGetResult::grOK;
    if (!ok) {
        // After a failed fetch the cursor may stand past the last record, so its remembered
        // position no longer holds.
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
        return true;
    }
    if (FRecordCount < FBufferCount) {
        ++FRecordCount;
    } else {
        // Full window: the oldest buffer becomes the spare.
        MoveBuffer(0, FBufferCount);
        // At index 0 the active record itself was rotated out, and the index then denotes its
        // successor. MoveBy relies on this with a window of one record.
        if (FActiveRecord > 0) {
            --FActiveRecord;
        }
    }
    FCurrentRecord = FRecordCount - 1;
    return true;
}

// Mirror image of GetNextRecord: reads the record before the first held one and rotates it to the
// front. With [A B C s] and Z read into s, the result is [Z A B C], with C as the new spare.
bool TDataSet::GetPriorRecord() {
    if (FBuffers.empty()) {
        return false;
    }
    if (FRecordCount > 0) {
        SetCurrentRecord(0);
    }
    const int slot = FRecordCount;
    const bool ok =
        GetRecord(FBuffers[std::size_t(slot)], TGetMode::gmPrior, true) == TGetResult::grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
        return true;
    }
    MoveBuffer(slot, 0);
    if (FRecordCount < FBufferCount) {
        ++FRecordCount;
    }
    // With a full window the last record fell into the spare slot.
    FActiveRecord = std::min(FActiveRecord + 1, FRecordCount - 1);
    FCurrentRecord = 0;
    return true;
}

// Fills the free slots at the end of the window; a window that is already full is not scrolled.
// Returns grEOF when the records ran out first.
TGetResult TDataSet::GetNextRecords() {
    while (FRecordCount < FBufferCount) {
        if (!GetNextRecord()) {
            return TGetResult::grEOF;
        }
    }
    return TGetResult::grOK;
}

TGetResult TDataSet::GetPriorRecords() {
    while (FRecordCount < FBufferCount) {
        if (!GetPriorRecord()) {
            return TGetResult::grBOF;
        }
    }
    return TGetResult::grOK;
}

// Rebuilds the window from the record under the derived cursor, so callers position the cursor
// first. With rmExact a missing record is an error; otherwise the next and then the previous
// record stands in for it, as after a deletion, and if there is none the window becomes empty.
void TDataSet::Resync(TResyncMode mode) {
    if (FBuffers.empty()) {
        // No window (between SetBufferCount(0) and a new count): nothing to show.
        return;
    }
    TRecordBuffer spare = FBuffers[std::size_t(FRecordCount)];
    if (mode.Contains(TResyncModeItem::rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) {
            DatabaseError(dbtext::SRecordNotFound, this);
        }
    } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
               GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
               GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
        ClearBuffers();
        DataEvent(TDataEvent::deDataSetChange, nullptr);
        return;
    }
    // Taken before ActivateBuffers resets FActiveRecord. Without rmCenter the record keeps its row
    // in the window; with rmCenter and 10 buffers, (10 - 1) / 2 = 4 records are placed before it.
    int before = mode.Contains(TResyncModeItem::rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    while (before > 0 && GetPriorRecord()) {
        --before;
    }
    // Fills up after the record first. Near the end of the data too few records follow, and
    // GetPriorRecords uses the slots left over, which pushes the active index further down.
    GetNextRecords();
    GetPriorRecords();
    DataEvent(TDataEvent::deDataSetChange, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    // InternalFirst has to leave the cursor before the first record, because the fetch that
    // follows asks for the next one.
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
    // Set after the fetches because ActivateBuffers clears both flags.
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    InternalLast();
    // The window is built backwards from the end. GetPriorRecord moves the active index along with
    // its record, so the last record stays active and ends in the last filled slot.
    GetPriorRecord();
    GetPriorRecords();
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    DoAfterScroll();
}

// Moves the active record and returns the signed number of steps made. With two records left,
// MoveBy(5) returns 2 and sets FEOF; in the other direction the result is negative. Steps inside
// the window change just the index; at its edge a record is fetched.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    if (distance == 0) {
        return 0;
    }
    if ((distance > 0 && FEOF) || (distance < 0 && FBOF)) {
        // Already at that end: nothing moves and no scroll events fire.
        return 0;
    }
    FBOF = false;
    FEOF = false;
    DoBeforeScroll();
    int moved = 0;
    bool scrolled = false;
    if (distance > 0) {
        while (moved < distance) {
            if (FActiveRecord < FRecordCount - 1) {
                ++FActiveRecord;
            } else if (GetNextRecord()) {
                // After a rotation the old active record sits one slot higher up, so the index
                // steps on to the new record. In a window of one record the index already denotes
                // it.
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                }
                scrolled = true;
            } else {
                FEOF = true;
                break;
            }
            ++moved;
        }
    } else {
        while (moved > distance) {
            if (FActiveRecord > 0) {
                --FActiveRecord;
            } else if (GetPriorRecord()) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                }
                scrolled = true;
            } else {
                FBOF = true;
                break;
            }
            --moved;
        }
    }
    if (FRecordCount == 0) {
        FBOF = FEOF = true;
    }
    // When the window's records changed, sources have to read them again; when only the active
    // index moved, the lighter scroll event is enough.
    DataEvent(scrolled ? TDataEvent::deDataSetChange : TDataEvent::deDataSetScroll, nullptr);
    DoAfterScroll();
    return moved;
}

// The cursor is put on the active record before InternalRefresh, so that Resync can rebuild the
// window around the same place.
void TDataSet::Refresh() {
    CheckBrowseMode();
    DoBeforeRefresh();
    UpdateCursorPos();
    InternalRefresh();
    Resync(TResyncMode{});
    DoAfterRefresh();
}

// ---------------------------------------------------------------------------------------------
// Editing

void TDataSet::CheckCanModify() const {
    if (!GetCanModify()) {
        DatabaseError(dbtext::SDataSetReadOnly, this);
    }
}

// Ends a pending edit before an operation that leaves the record: a modified record is posted, an
// unmodified one is cancelled. The call may therefore run Post with its events and errors, and
// window indexes or buffers taken beforehand may be out of date afterwards.
void TDataSet::CheckBrowseMode() {
    // Browsing with no source linked (each step of a plain read): the data set is active,
    // nothing is pending and the check's event has nobody to reach.
    if (FState == TDataSetState::dsBrowse && FDataSources.empty()) {
        return;
    }
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
    switch (FState) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
            // Asks the sources to store pending input first. This can set FModified, so the test
            // below must come after it.
            UpdateRecord();
            if (FModified) {
                Post();
            } else {
                Cancel();
            }
            break;
        case TDataSetState::dsSetKey:
            Post();
            break;
        default:
            break;
    }
}

// Runs an engine operation on the active record and lets the event decide about database errors.
// Without a handler, or with daFail, the original exception passes on; daAbort replaces it with
// EAbort; daRetry loops. Exceptions of other types are not offered to the handler.
void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& onError) {
    for (;;) {
        try {
            // Inside the loop, so that a retry starts on the active record again even if the
            // failed attempt moved the cursor.
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError& error) {
            if (!onError) {
                throw;
            }
            TDataAction action = TDataAction::daFail;
            onError(*this, error, action);
            if (action == TDataAction::daFail) {
                throw;
            }
            if (action == TDataAction::daAbort) {
                throw EAbort();
            }
            // daRetry: run the operation again.
        }
    }
}

// Does nothing if an edit or insert is already running, and turns into Insert when the window
// holds no record.
void TDataSet::Edit() {
    if (IsEditState(FState)) {
        return;
    }
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    // The state changes only after InternalEdit has succeeded, so a failure leaves the data set
    // browsing. SetState also clears FModified, and the edit starts as unmodified.
    SetState(TDataSetState::dsEdit);
    DataEvent(TDataEvent::deRecordChange, nullptr);
    DoAfterEdit();
}

// The order matters: the previous edit is settled first, so a failed post stops the insertion
// before its events fire.
void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

// Shared end of Insert and Append, called when the new buffer is in the window and is the active
// one. If OnNewRecord throws, the insertion is rolled back to browsing and the window is read
// again without the new row.
void TDataSet::EndInsertAppend() {
    SetState(TDataSetState::dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        SetState(TDataSetState::dsBrowse);
        Resync(TResyncMode{});
        throw;
    }
    // Defaults set by OnNewRecord count as field changes and would mark the record modified.
    // Clearing the flag lets CheckBrowseMode cancel a new record that nobody has touched.
    FModified = false;
    DataEvent(TDataEvent::deDataSetChange, nullptr);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken while the old active record is still in place; it is empty when there is no record to
    // refer to.
    TBookmark current = GetBookmark();
    // Open a slot at the active position: the spare buffer moves in, the records from the
    // active one on move down (the last one drops into the spare slot when the window is full).
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (FRecordCount == 0) {
        SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
    } else if (!current.empty()) {
        // The new row carries the bookmark of the record it is inserted before, which gives the
        // derived class the place of insertion.
        SetBookmarkData(buffer, current.data());
    }
    if (FRecordCount < FBufferCount) {
        ++FRecordCount;
    }
    // The slots have shifted, so the remembered index would now denote another record.
    FCurrentRecord = -1;
    InternalInsert();
    EndInsertAppend();
}

// Unlike Insert, drops the window and rebuilds it at the end of the data, with the new row as the
// last one.
void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
    FRecordCount = 1;
    FActiveRecord = 0;
    FBOF = false;
    FEOF = false;
    // The new row is flagged bfEOF, so SetCurrentRecord sends the cursor to the end and the
    // records before it are fetched. With three slots the window becomes the last two records and
    // the new row, whose index moves to 2.
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

// Stores the edited record. In dsSetKey only the update event goes out, and in a state without
// editing UpdateRecord raises an error. If the operation fails, the exception leaves before the
// state changes, so the edit stays open and can be corrected.
void TDataSet::Post() {
    UpdateRecord();
    if (!IsEditState(FState)) {
        return;
    }
    DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
    DoBeforePost();
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(TDataSetState::dsBrowse);
    // The posted record may have moved, or may no longer be delivered under the filter, so the
    // window is read again around the cursor instead of being patched.
    Resync(TResyncMode{});
    DoAfterPost();
}

// Discards the edit or the new row; outside dsEdit and dsInsert it does nothing.
void TDataSet::Cancel() {
    if (!IsEditState(FState)) {
        return;
    }
    DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
    DoBeforeCancel();
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(TResyncMode{});
    DoAfterCancel();
}

// Deletes the active record. During an insertion there is no stored record yet, so the call
// becomes a Cancel; on an empty window it raises an error.
void TDataSet::Delete() {
    CheckActive();
    if (FState == TDataSetState::dsInsert || FState == TDataSetState::dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) {
        DatabaseError(dbtext::SDataSetEmpty, this);
    }
    DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(TDataSetState::dsBrowse);
    // With the deleted record gone, Resync shows the record that takes its place, or the previous
    // one if the last record was deleted.
    Resync(TResyncMode{});
    DoAfterDelete();
    DoAfterScroll();
}

// Lets linked sources write what their controls hold into the fields, without posting anything.
void TDataSet::UpdateRecord() {
    if (!IsEditState(FState) && FState != TDataSetState::dsSetKey) {
        DatabaseError(dbtext::SNotEditing, this);
    }
    DataEvent(TDataEvent::deUpdateRecord, nullptr);
}

void TDataSet::ClearFields() {
    if (!IsEditState(FState) && FState != TDataSetState::dsSetKey) {
        DatabaseError(dbtext::SNotEditing, this);
    }
    DataEvent(TDataEvent::deCheckBrowseMode, nullptr);
    // Calls InternalInitRecord rather than InitRecord, so the bookmark flag stays and the buffer
    // still refers to the same record.
    InternalInitRecord(ActiveBuffer());
    if (FState != TDataSetState::dsSetKey) {
        GetCalcFields(ActiveBuffer());
    }
    DataEvent(TDataEvent::deRecordChange, nullptr);
}

// Assigns values to the fields by position. An Empty value leaves its field alone, so {1, Empty,
// 3} sets the first and third fields; surplus values are ignored.
void TDataSet::SetFields(const std::vector<Variant>& values) {
    if (!IsEditState(FState) && FState != TDataSetState::dsSetKey) {
        DatabaseError(dbtext::SNotEditing, this);
    }
    for (std::size_t i = 0; i < values.size() && i < FFields.FList.size(); ++i) {
        if (!values[i].IsEmpty()) {
            FFields.FList[i]->SetAsVariant(values[i]);
        }
    }
}

// If an assignment or the post throws, the data set stays in dsInsert, and the caller decides
// whether to correct the row or cancel it.
void TDataSet::InsertRecord(const std::vector<Variant>& values) {
    Insert();
    SetFields(values);
    Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
    Append();
    SetFields(values);
    Post();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    // Insert into an empty window and Append overwrite this flag afterwards with the one for their
    // end of the data.
    SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// The base step checks required fields only; storing the record is up to the derived class.
void TDataSet::InternalPost() {
    CheckRequiredFields();
}

void TDataSet::CheckRequiredFields() {
    for (TField* field : FFields.FList) {
        // Read-only and calculated fields are left out because the user cannot fill them.
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
            field->IsNull()) {
            DatabaseErrorFmt(dbtext::SFieldRequired, {field->DisplayName()});
        }
    }
}

// Besides the editing states, this admits those in which handlers or internal code assign to
// fields, such as dsCalcFields and dsFilter. In dsBrowse, assignments are refused.
bool IsFieldWritableState(TDataSetState state) {
    switch (state) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsSetKey:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsFilter:
        case TDataSetState::dsNewValue:
        case TDataSetState::dsInternalCalc:
            return true;
        default:
            return false;
    }
}

void TDataSet::CheckFieldWritable(const TField& field) const {
    if (!IsFieldWritableState(FState)) {
        DatabaseError(dbtext::SNotEditing, this);
    }
    // The read-only mark protects stored data only: calculated fields must accept results, and in
    // dsSetKey and dsFilter the values serve as search or filter values.
    if (field.ReadOnly() && field.FieldKind() == TFieldKind::fkData &&
        FState != TDataSetState::dsSetKey && FState != TDataSetState::dsFilter) {
        DatabaseErrorFmt(dbtext::SFieldReadOnly, {field.DisplayName()});
    }
}

// ---------------------------------------------------------------------------------------------
// States and events

void TDataSet::SetState(TDataSetState value) {
    if (FState == value) {
        return;
    }
    FState = value;
    FModified = false;
    DataEvent(TDataEvent::deUpdateState, nullptr);
}

// Switches the state for a short read or calculation and mutes events by raising FDisableCount.
// The caller keeps the returned state and must hand it to RestoreState on the exception path too,
// or the sources would stay muted. Calls can be nested.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    const TDataSetState saved = FState;
    FState = value;
    ++FDisableCount;
    return saved;
}

void TDataSet::RestoreState(TDataSetState saved) {
    FState = saved;
    --FDisableCount;
}

// Central gate for events. A field change is handled here first, and info must then point to the
// TField; after that, block reading lets just state changes through, and disabled controls hold
// events back. What remains goes to the linked sources.
void TDataSet::DataEvent(TDataEvent event, const void* info) {
    if (event == TDataEvent::deFieldChange) {
        const TField* field = static_cast<const TField*>(info);
        // Only a change of stored data recalculates: the calculated fields written by the
        // recalculation send field changes too, and must not start another one.
        if (field->FieldKind() == TFieldKind::fkData ||
            field->FieldKind() == TFieldKind::fkInternalCalc) {
            FModified = true;
            UpdateCalcFieldsAfterChange();
        }
        const_cast<TField*>(field)->Change();
    }
    if (FState == TDataSetState::dsBlockRead && event != TDataEvent::deUpdateState) {
        return;
    }
    if (FDisableCount > 0) {
        // Controls see one data-set change when they are enabled again.
        if (event != TDataEvent::deFieldChange && event != TDataEvent::deCheckBrowseMode) {
            FPendingDataSetChange = true;
        }
        return;
    }
    // Every scroll sends two events; most data sets have no source to tell.
    if (!FDataSources.empty()) {
        NotifySources(event, info);
    }
}

void TDataSet::NotifySources(TDataEvent event, const void* info) {
    // A copy: a source may unlink itself (or another) while it handles the event.
    for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) {
        source->DataEvent(event, info);
    }
}

// Unlike GetCalcFields this does not clear the calculated area first, so a calculated field that
// OnCalcFields does not assign keeps its previous value.
void TDataSet::UpdateCalcFieldsAfterChange() {
    if (FState != TDataSetState::dsSetKey && IsEditState(FState) && FAutoCalcFields &&
        FCalcFieldsSize > 0) {
        // Recalculate into the edited buffer, in the edit state itself: calculated fields store
        // into the active buffer's calculated-field area there.
        CalculateFields(ActiveBuffer());
    }
}

// The outermost call notes the state and forgets changes left over from temporary states. Further
// calls just count.
void TDataSet::DisableControls() {
    if (FDisableCount == 0) {
        FDisabledState = FState;
        FPendingDataSetChange = false;
    }
    ++FDisableCount;
}

// Undoes one DisableControls; a surplus call is ignored. When the count reaches 0, a state change
// is reported first and then a single data-set change, however many were held back.
void TDataSet::EnableControls() {
    if (FDisableCount == 0) {
        return;
    }
    if (--FDisableCount == 0) {
        if (FDisabledState != FState) {
            NotifySources(TDataEvent::deUpdateState, nullptr);
        }
        if (FPendingDataSetChange && Active()) {
            NotifySources(TDataEvent::deDataSetChange, nullptr);
        }
        FPendingDataSetChange = false;
    }
}

// A positive size enters dsBlockRead, in which DataEvent passes on state changes only; 0 or less
// returns to browsing. The size is stored last, so it stays as it was if the data set is not
// active.
void TDataSet::SetBlockReadSize(int value) {
    value = std::max(value, 0);
    if (value > 0) {
        CheckActive();
        SetState(TDataSetState::dsBlockRead);
    } else if (FState == TDataSetState::dsBlockRead) {
        SetState(TDataSetState::dsBrowse);
    }
    FBlockReadSize = value;
}

// Sources are linked once and are not owned; a second registration would make them receive events
// twice.
void TDataSet::RegisterSource(TDataSource* source) {
    if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end()) {
        FDataSources.push_back(source);
    }
}

void TDataSet::UnregisterSource(TDataSource* source) {
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source),
                       FDataSources.end());
}

// Generates one Do method per event, which calls the handler of that name if one is set.
#define QVN_DATA_EVENT(Name)    \
    void TDataSet::Do##Name() { \
        if (Name) {             \
            Name(*this);        \
        }                       \
    }
QVN_DATA_EVENT(BeforeOpen)
QVN_DATA_EVENT(AfterOpen)
QVN_DATA_EVENT(BeforeClose)
QVN_DATA_EVENT(AfterClose)
QVN_DATA_EVENT(BeforeInsert)
QVN_DATA_EVENT(AfterInsert)
QVN_DATA_EVENT(BeforeEdit)
QVN_DATA_EVENT(AfterEdit)
QVN_DATA_EVENT(BeforePost)
QVN_DATA_EVENT(AfterPost)
QVN_DATA_EVENT(BeforeCancel)
QVN_DATA_EVENT(AfterCancel)
QVN_DATA_EVENT(BeforeDelete)
QVN_DATA_EVENT(AfterDelete)
QVN_DATA_EVENT(BeforeScroll)
QVN_DATA_EVENT(AfterScroll)
QVN_DATA_EVENT(BeforeRefresh)
QVN_DATA_EVENT(AfterRefresh)
QVN_DATA_EVENT(OnCalcFields)
QVN_DATA_EVENT(OnNewRecord)
#undef QVN_DATA_EVENT

void TDataSet::InternalHandleException() {
    if (ApplicationHandler()) {
        ApplicationHandler()(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------------
// Fields

std::unique_ptr<TField> TDataSet::CreateFieldObject(TFieldType type, std::u16string_view name) {
    return CreateFieldForType(type, name);
}

// Takes ownership of a field, which needs a name not used yet. FFields keeps the order and
// FOwnedFields the lifetime; moving the pointer does not move the object, so the returned
// reference holds until the field is removed.
TField& TDataSet::AddField(std::unique_ptr<TField> field) {
    CheckInactive();
    if (field->FieldName().empty()) {
        DatabaseError(dbtext::SFieldNameMissing, this);
    }
    if (FFields.FindField(field->FieldName()) != nullptr) {
        DatabaseErrorFmt(dbtext::SDuplicateFieldName, {field->FieldName()}, this);
    }
    field->FDataSet = this;
    TField& ref = *field;
    FFields.FList.push_back(field.get());
    FOwnedFields.push_back(std::move(field));
    return ref;
}

TField& TDataSet::CreateField(TFieldType type, std::u16string name, TFieldKind kind, int size) {
    // Uses the name before it is moved into the field on the next line. A size of 0 leaves the
    // object's own default.
    std::unique_ptr<TField> field = CreateFieldObject(type, name);
    field->FFieldName = std::move(name);
    field->FFieldKind = kind;
    if (size != 0) {
        field->SetSize(size);
    }
    return AddField(std::move(field));
}

// Destroys the field, so the caller's reference is invalid afterwards.
void TDataSet::RemoveField(TField& field) {
    CheckInactive();
    FFields.FList.erase(std::remove(FFields.FList.begin(), FFields.FList.end(), &field),
                        FFields.FList.end());
    FOwnedFields.erase(
        std::remove_if(FOwnedFields.begin(), FOwnedFields.end(),
                       [&](const std::unique_ptr<TField>& owned) { return owned.get() == &field; }),
        FOwnedFields.end());
}

// Creates fields from the definitions unless some exist already; fields added by hand thus take
// precedence. FDefaultFields marks the generated ones, and DestroyFields removes no others.
void TDataSet::CreateFields() {
    if (!FFields.FList.empty()) {
        return;
    }
    for (int i = 0; i < FFieldDefs->Count(); ++i) {
        const TFieldDef& def = FFieldDefs->Items(i);
        if (def.DataType() == TFieldType::ftUnknown ||
            def.Attributes().Contains(TFieldAttribute::faHiddenCol)) {
            continue;
        }
        def.CreateField(*this);
    }
    FDefaultFields = true;
}

void TDataSet::DestroyFields() {
    if (!FDefaultFields) {
        return;
    }
    FFields.FList.clear();
    FOwnedFields.clear();
    FDefaultFields = false;
}

// Connects the fields with the open cursor, or releases them. Calculated and lookup fields get
// places in an area behind the record data, while the others are matched by name with a definition
// and must agree in type.
void TDataSet::BindFields(bool binding) {
    FCalcFieldsSize = 0;
    for (TField* field : FFields.FList) {
        if (binding) {
            if (field->FieldKind() == TFieldKind::fkCalculated ||
                field->FieldKind() == TFieldKind::fkLookup) {
                field->FFieldNo = -1;
                field->FOffset = FCalcFieldsSize;
                // Reserves one byte more than the data for each such field. Two fields with data
                // sizes 4 and 8 get offsets 0 and 5, and the area takes 14 bytes.
                FCalcFieldsSize += field->DataSize() + 1;
            } else {
                const TFieldDef* def = FFieldDefs->FindDef(field->FieldName());
                if (def == nullptr) {
                    DatabaseErrorFmt(dbtext::SFieldNotFound, {field->FieldName()}, this);
                }
                // Auto-increment and integer fields may stand in for each other, as both hold an
                // integer.
                const bool compatible = def->DataType() == field->DataType() ||
                                        (def->DataType() == TFieldType::ftAutoInc &&
                                         field->DataType() == TFieldType::ftInteger) ||
                                        (def->DataType() == TFieldType::ftInteger &&
                                         field->DataType() == TFieldType::ftAutoInc);
                if (!compatible) {
                    DatabaseErrorFmt(dbtext::SFieldTypeMismatch,
                                     {field->DisplayName(), FieldTypeName(field->DataType()),
                                      FieldTypeName(def->DataType())},
                                     this);
                }
                field->FFieldNo = def->FieldNo();
            }
        }
        field->Bind(binding);
    }
}

std::vector<TField*> TDataSet::GetFieldList(std::u16string_view names) const {
    std::vector<TField*> fields;
    for (std::u16string_view name : SplitNameList(names)) {
        fields.push_back(FFields.FieldByName(name));
    }
    return fields;
}

// One name gives the plain value, several give an array in the order of the names. Lookups use
// this form both for keys and for results.
Variant TDataSet::FieldValues(std::u16string_view names) const {
    const std::vector<TField*> fields = GetFieldList(names);
    if (fields.size() == 1) {
        return fields[0]->AsVariant();
    }
    std::vector<Variant> values;
    for (TField* field : fields) {
        values.push_back(field->AsVariant());
    }
    return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(std::u16string_view names, const Variant& values) {
    const std::vector<TField*> fields = GetFieldList(names);
    // With one field and an array, the loop below takes the array's element 0.
    if (fields.size() == 1 && !values.IsArray()) {
        fields[0]->SetAsVariant(values);
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i]->SetAsVariant(values.Element(int(i)));
    }
}

// Reads a field as it appears in another state, such as its old value, without sending events.
Variant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
    const TDataSetState saved = SetTempState(state);
    try {
        Variant value = field.AsVariant();
        RestoreState(saved);
        return value;
    } catch (...) {
        RestoreState(saved);
        throw;
    }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) {
    const TDataSetState saved = SetTempState(state);
    try {
        field.SetAsVariant(value);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

// ---------------------------------------------------------------------------------------------
// Calculated and lookup fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (FCalcFieldsSize <= 0 || buffer == nullptr) {
        return;
    }
    const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
    TRecordBuffer savedBuffer = FCalcBuffer;
    FCalcBuffer = buffer;
    try {
        ClearCalcFields(buffer);
        CalculateFields(buffer);
    } catch (...) {
        FCalcBuffer = savedBuffer;
        RestoreState(saved);
        throw;
    }
    FCalcBuffer = savedBuffer;
    RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer) {
    for (TField* field : FFields.FList) {
        if (field->FieldKind() == TFieldKind::fkLookup) {
            // Lookup values come first, so that an OnCalcFields handler can use them.
            CalcLookupValue(*field);
        }
    }
    DoOnCalcFields();
}

// Fetches the value from the lookup data set by the current key fields. If that data set is
// missing or closed, or the key is clear, the field is left as it is.
void TDataSet::CalcLookupValue(TField& field) {
    TDataSet* lookup = field.LookupDataSet();
    if (lookup == nullptr || !lookup->Active()) {
        return;
    }
    const Variant keys = FieldValues(field.KeyFields());
    if (keys.IsClear()) {
        return;
    }
    field.SetAsVariant(lookup->Lookup(field.LookupKeyFields(), keys, field.LookupResultField()));
}

// ---------------------------------------------------------------------------------------------
// Filters

void TDataSet::SetFilterText(std::u16string text) {
    if (Active() && FFiltered && text != FFilterText) {
        // Settles a pending edit while the old filter still applies; First then reads the window
        // under the new one. The other filter setters repeat this pattern.
        CheckBrowseMode();
        FFilterText = std::move(text);
        First();
        return;
    }
    FFilterText = std::move(text);
}

void TDataSet::SetFiltered(bool value) {
    if (Active()) {
        CheckBrowseMode();
        FFiltered = value;
        First();
        return;
    }
    FFiltered = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
    if (Active() && FFiltered && !(value == FFilterOptions)) {
        CheckBrowseMode();
        FFilterOptions = value;
        First();
        return;
    }
    FFilterOptions = value;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    FOnFilterRecord = std::move(handler);
    if (Active() && FFiltered) {
        CheckBrowseMode();
        First();
    }
}

// Asks the handler whether a record belongs to the filtered set; without a handler it does.
// FFilterBuffer makes the fields read this record instead of the active one.
bool TDataSet::DoFilterRecord(TRecordBuffer buffer) {
    bool accept = true;
    if (!FOnFilterRecord) {
        return accept;
    }
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    TRecordBuffer savedBuffer = FFilterBuffer;
    FFilterBuffer = buffer;
    try {
        FOnFilterRecord(*this, accept);
    } catch (...) {
        // An exception is reported and does not stop the fetch; the record keeps the value accept
        // had when the handler threw.
        InternalHandleException();
    }
    FFilterBuffer = savedBuffer;
    RestoreState(saved);
    return accept;
}

// ---------------------------------------------------------------------------------------------
// Bookmarks and searching

bool TDataSet::BookmarkAvailable() const {
    return Active() && !IsEmpty() && FState != TDataSetState::dsInsert &&
           GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
    if (!BookmarkAvailable() || FBookmarkSize <= 0) {
        return {};
    }
    TBookmark bookmark(static_cast<std::size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) {
        return;
    }
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    // rmExact turns a record that no longer exists into an error, instead of showing a neighbour
    // in its place.
    Resync(TResyncMode{TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
    DoAfterScroll();
}

// Orders bookmarks byte by byte, with an empty one first. When one is the beginning of the other,
// the shorter comes first: {1, 2} before {1, 2, 0}.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() || b.empty()) {
        return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    }
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Scans from the first record on and leaves the match in the spare buffer with the derived cursor
// on it; the window is not touched. The caller then either rebuilds the window (Locate) or reads
// the spare buffer (Lookup).
bool TDataSet::LocateRecord(std::u16string_view keyFields, const Variant& keyValues,
                            TLocateOptions options) {
    CheckBrowseMode();
    const std::vector<std::u16string_view> names = SplitNameList(keyFields);
    if (names.empty()) {
        DatabaseError(dbtext::SNoFieldsForLocate, this);
    }
    std::vector<TField*> fields;
    for (std::u16string_view name : names) {
        fields.push_back(FFields.FieldByName(name));
        if (fields.back()->IsBlob()) {
            DatabaseErrorFmt(dbtext::SLocateBlobField, {fields.back()->DisplayName()}, this);
        }
    }
    std::vector<Variant> keys;
    if (keyValues.IsArray() && keyValues.VarType() == (varArray | varVariant)) {
        keys = keyValues.Elements();
    } else {
        keys.push_back(keyValues);
    }
    // Keys and fields are paired by position, and a surplus on either side is ignored.
    const std::size_t count = std::min(keys.size(), fields.size());

    CursorPosChanged();
    // Taken after CheckBrowseMode, since posting an edit rebuilds the window and may change which
    // buffer is the spare.
    TRecordBuffer buffer = TempBuffer();
    if (buffer == nullptr) {
        return false;
    }
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    TRecordBuffer savedBuffer = FFilterBuffer;
    FFilterBuffer = buffer;
    bool found = false;
    try {
        InternalFirst();
        while (!found && GetRecord(buffer, TGetMode::gmNext, true) == TGetResult::grOK) {
            found = true;
            for (std::size_t i = 0; i < count && found; ++i) {
                // Only the last key may match partially: with keys "Ab" and "Mi", the first field
                // must equal "Ab" while the second may be "Miller".
                const bool partial =
                    options.Contains(TLocateOption::loPartialKey) && i + 1 == count;
                found = FieldMatches(*fields[i], keys[i], options, partial);
            }
        }
    } catch (...) {
        FFilterBuffer = savedBuffer;
        RestoreState(saved);
        throw;
    }
    FFilterBuffer = savedBuffer;
    RestoreState(saved);
    return found;
}

bool TDataSet::Locate(std::u16string_view keyFields, const Variant& keyValues,
                      TLocateOptions options) {
    // Fires before the outcome is known, so BeforeScroll also runs for a failed search, whereas
    // AfterScroll runs on success alone.
    DoBeforeScroll();
    const bool found = LocateRecord(keyFields, keyValues, options);
    if (found) {
        Resync(TResyncMode{TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
        DoAfterScroll();
    } else if (FRecordCount > 0) {
        // The search moved the cursor; the window still shows the old records.
        CursorPosChanged();
    }
    return found;
}

// Returns values of a matching record, or Null if there is none, and leaves the active record and
// the window's rows as they are. LocateRecord still calls CheckBrowseMode, so a pending edit in
// this data set is posted or cancelled.
Variant TDataSet::Lookup(std::u16string_view keyFields, const Variant& keyValues,
                         std::u16string_view resultFields) {
    if (!LocateRecord(keyFields, keyValues, TLocateOptions{})) {
        CursorPosChanged();
        return Variant::Null();
    }
    // The found record is in the spare buffer; read the results from there.
    Variant result;
    try {
        result = RecordFieldValues(TempBuffer(), resultFields);
    } catch (...) {
        CursorPosChanged();
        throw;
    }
    // The cursor remains on the found record, so the next operation has to re-position it to the
    // active one.
    CursorPosChanged();
    return result;
}

Variant TDataSet::RecordFieldValues(TRecordBuffer buffer, std::u16string_view resultFields) {
    const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
    TRecordBuffer savedBuffer = FCalcBuffer;
    FCalcBuffer = buffer;
    Variant result;
    try {
        // Calculated and lookup fields may be among the results, so they are computed for this
        // buffer before the values are read.
        CalculateFields(buffer);
        result = FieldValues(resultFields);
    } catch (...) {
        FCalcBuffer = savedBuffer;
        RestoreState(saved);
        throw;
    }
    FCalcBuffer = savedBuffer;
    RestoreState(saved);
    return result;
}

// The base class has no filter search of its own and reports that nothing was found.
bool TDataSet::FindRecord(bool, bool) {
    FFound = false;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Links and BLOBs

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
    // Walk from `source` through the masters of its data sets; reaching this data set means
    // that linking it to `source` would close a circle. The step limit guards against a circle
    // that already exists.
    for (int steps = 0; source != nullptr && steps < 10000; ++steps) {
        const TDataSet* dataSet = source->DataSet();
        if (dataSet == nullptr) {
            return false;
        }
        if (dataSet == this) {
            return true;
        }
        source = dataSet->GetDataSource();
    }
    return false;
}

// A null stream means that there is no BLOB support; GetBlobFieldData treats it as an empty value.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
    return nullptr;
}

int64_t TDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    TField* field = FFields.FieldByNumber(fieldNo);
    if (field == nullptr) {
        DatabaseError(dbtext::SFieldIndexError, this);
    }
    std::unique_ptr<TStream> stream = CreateBlobStream(*field, TBlobStreamMode::bmRead);
    if (!stream) {
        buffer.clear();
        return 0;
    }
    const int64_t size = stream->Size();
    // The buffer only grows: a 40-byte value read into a buffer of 100 leaves its size at 100, so
    // callers must go by the returned size.
    if (int64_t(buffer.size()) < size) {
        buffer.resize(static_cast<std::size_t>(size));
    }
    stream->SetPosition(0);
    stream->ReadBuffer(buffer.data(), size);
    return size;
}

}  // namespace platform
