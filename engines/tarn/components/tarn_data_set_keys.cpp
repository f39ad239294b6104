// TTarnDataSet: key buffers, ranges, the index switch, the two cursor filters, the find
// operations, the saved filter state and the transfers. Design notes:
//  1. Six key buffers (TKeyIndex): the search key, the range start and end being edited, the
//     range start and end the cursor holds, and the copy of the buffer that key-edit state
//     writes into (restored by Cancel). A range is given to the cursor only when the edited
//     start or end differs from the applied one, so applying twice touches the cursor once.
//  2. An unmodified range buffer (nothing assigned in key-edit state) leaves that end open.
//  3. The Filter text and OnFilterRecord are two cursor filters that live from the first time
//     they are needed until the cursor closes (the cursor owns them). They are active while
//     Filtered is on, or during a find operation (find-filtering); a change of text, options or
//     handler replaces the filter in place.
//  4. The saved state (SaveFilterState / RestoreFilterState) lets whole-table operations run
//     without filters and range: restoring zeroes the applied range copies, so ApplyKeyRange
//     gives the saved range back to the cursor.

#include <algorithm>
#include <cstring>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/data/db_error.h"

namespace tarn {

using platform::TDataSetState;
using platform::TFilterOption;

namespace {

// Index columns with these two numbers have no descriptor to look up. GetIndexField names them
// itself, and only for its error message.
constexpr uint16_t kRecordIDField = 65535;
constexpr uint16_t kRecordHashField = 65534;
// Engine error with which an exact Resync reports that the record is no longer there. FindRecord
// and Locate turn it into "not found"; other codes go on to the caller.
constexpr uint16_t kRecordGone = 8709;

}  // namespace

// --- Key buffers --------------------------------------------------------------------------------

void TTarnDataSet::AllocKeyBuffers() {
    // InitKeyBuffer sizes the records from FRecBufSize and FRecordSize, so both must be set before
    // this call. The two sets get the same count, which SaveFilterState needs when it copies them
    // index by index.
    FKeyBuffers.assign(kKeyBufferCount, TKeyBuffer{});
    FSavedKeyBuffers.assign(kKeyBufferCount, TKeyBuffer{});
    for (TKeyBuffer& b : FKeyBuffers) {
        InitKeyBuffer(b);
    }
    for (TKeyBuffer& b : FSavedKeyBuffers) {
        InitKeyBuffer(b);
    }
    FKeyIndex = kiLookup;
}

void TTarnDataSet::FreeKeyBuffers() {
    // From here on KeyRecordBuffer gives nullptr and GetKeyBuffer falls back to CheckActive, so a
    // closed dataset has no stale key memory to hand out.
    FKeyBuffers.clear();
    FSavedKeyBuffers.clear();
    FKeyIndex = kiLookup;
}

// Gives the bytes of whichever buffer FKeyIndex selects; SetKeyBuffer and WithKeyState redirect
// field access by changing that index. The pointer must not be kept across AllocKeyBuffers or
// SwitchToIndex, which can reallocate the record.
platform::TRecordBuffer TTarnDataSet::KeyRecordBuffer() const {
    if (FKeyBuffers.empty()) {
        return nullptr;
    }
    return const_cast<std::byte*>(FKeyBuffers[size_t(FKeyIndex)].Record.data());
}

TTarnDataSet::TKeyBuffer& TTarnDataSet::GetKeyBuffer(int index) {
    if (FKeyBuffers.empty()) {
        // Closed (the buffers exist from the cursor's opening on, before the dataset is open).
        CheckActive();
    }
    // A wrong index throws std::out_of_range; a negative one becomes a huge size_t and ends the
    // same way.
    return FKeyBuffers.at(size_t(index));
}

// Empties a buffer to "nothing assigned". With Modified false, ApplyKeyRange passes no key for
// that end, whatever the record bytes hold.
void TTarnDataSet::InitKeyBuffer(TKeyBuffer& buffer) const {
    buffer.Modified = false;
    buffer.FieldCount = 0;
    // The whole record-buffer size, so that field access in key-edit state never runs past it.
    buffer.Record.assign(size_t(std::max(FRecBufSize, FRecordSize)), std::byte{0});
}

// Starts an interactive key edit that lasts until PostKeyBuffer ends it. WithKeyState is the
// counterpart for edits made within one call.
void TTarnDataSet::SetKeyBuffer(int index, bool clear) {
    CheckBrowseMode();
    TKeyBuffer& buffer = GetKeyBuffer(index);
    FKeyIndex = index;
    // The copy is taken before the clearing below, so a cancelled edit brings back the old key
    // even when the edit began with an empty buffer.
    FKeyBuffers[kiSave] = buffer;
    if (clear) {
        InitKeyBuffer(FKeyBuffers[size_t(index)]);
    }
    SetState(TDataSetState::dsSetKey);
    // The dataset's Modified flag starts from the buffer's own. Reopening a filled key without
    // clearing it and posting it unchanged therefore does not turn it into an open end.
    SetModified(FKeyBuffers[size_t(index)].Modified);
    DataEvent(platform::TDataEvent::deDataSetChange, nullptr);
}

// Ends the edit that SetKeyBuffer began. Field assignments went straight into the selected buffer,
// so a commit has only the flag left to store, while a cancel puts the whole saved copy back,
// field count included.
void TTarnDataSet::PostKeyBuffer(bool commit) {
    // Sent while the state is still dsSetKey and before the buffer is settled: what a listener
    // assigns in answer is kept by a commit and undone by a cancel.
    DataEvent(platform::TDataEvent::deCheckBrowseMode, nullptr);
    if (!FKeyBuffers.empty()) {
        if (commit) {
            FKeyBuffers[size_t(FKeyIndex)].Modified = Modified();
        } else {
            FKeyBuffers[size_t(FKeyIndex)] = FKeyBuffers[kiSave];
        }
    }
    SetState(TDataSetState::dsBrowse);
    DataEvent(platform::TDataEvent::deDataSetChange, nullptr);
}

// Runs work with field access directed to one key buffer, then puts the state and the index back,
// also after an exception. It sends no data events and leaves kiSave alone. The work itself must
// set Modified and FieldCount, as SetKeyFields and SetLinkRanges do.
void TTarnDataSet::WithKeyState(int index, bool clear, const std::function<void()>& work) {
    TKeyBuffer& buffer = GetKeyBuffer(index);
    const int savedIndex = FKeyIndex;
    FKeyIndex = index;
    if (clear) {
        InitKeyBuffer(buffer);
    }
    const TDataSetState saved = SetTempState(TDataSetState::dsSetKey);
    try {
        work();
    } catch (...) {
        RestoreState(saved);
        FKeyIndex = savedIndex;
        throw;
    }
    RestoreState(saved);
    FKeyIndex = savedIndex;
}

// Fills the leading index columns from a list of values. With an index on three columns and two
// values, columns 0 and 1 are assigned and FieldCount becomes 2, a key on the first two columns.
// More values than index columns end in the error of GetIndexField.
void TTarnDataSet::SetKeyFields(int index, const std::vector<platform::Variant>& values) {
    if (FIndexFields.empty()) {
        platform::DatabaseError(ctext::SNoIndexFields, this);
    }
    WithKeyState(index, true, [&] {
        for (size_t i = 0; i < values.size(); ++i) {
            platform::TField* field = GetIndexField(int(i));
            // A 64-bit value goes to the field as an integer; other combinations are left to the
            // field's own variant conversion.
            if (field->DataType() == platform::TFieldType::ftLargeint &&
                values[i].VarType() == platform::varInt64) {
                field->SetAsLargeInt(values[i].AsInt64());
            } else {
                field->SetAsVariant(values[i]);
            }
        }
        FKeyBuffers[size_t(index)].FieldCount = int32_t(values.size());
        FKeyBuffers[size_t(index)].Modified = Modified();
    });
}

// Prepares a master-detail range: start and end become the same key, so the range covers the
// records whose leading index columns equal the master's values. Only the edited buffers change
// here; ApplyKeyRange gives them to the cursor.
void TTarnDataSet::SetLinkRanges(const std::vector<platform::TField*>& masterFields) {
    WithKeyState(kiRangeStart, true, [&] {
        // Set outright instead of being taken from the dataset's flag: a master whose link fields
        // are null must still bound the range by nulls, not leave it open and show the whole
        // detail table.
        FKeyBuffers[kiRangeStart].Modified = true;
        for (size_t i = 0; i < masterFields.size(); ++i) {
            SetIndexField(int(i), *masterFields[i]);
        }
        FKeyBuffers[kiRangeStart].FieldCount = int32_t(masterFields.size());
    });
    FKeyBuffers[kiRangeEnd] = FKeyBuffers[kiRangeStart];
}

// Goes from a zero-based position in the index, not a field number, to the column's descriptor
// name and from there to the dataset's field. A column that the index uses but the dataset has no
// field object for ends in the error at the bottom.
platform::TField* TTarnDataSet::GetIndexField(int i) {
    if (i < 0 || i >= int(FIndexFields.size())) {
        platform::DatabaseError(platform::dbtext::SFieldIndexError, this);
    }
    const uint16_t number = FIndexFields[size_t(i)];
    std::u16string name;
    if (number == kRecordIDField) {
        name = u"RecordID";
    } else if (number == kRecordHashField) {
        name = u"RecordHash";
    } else {
        name = AnsiToWide(FCursor->FieldDescByNumber(number).Name);
        if (platform::TField* field = FindField(name)) {
            return field;
        }
    }
    platform::DatabaseErrorFmt(ctext::SCannotAccessIndexField, {name}, this);
}

void TTarnDataSet::SetIndexField(int i, const platform::TField& source) {
    platform::TField* field = GetIndexField(i);
    // Null is passed on as null, so an empty link field does not become a key value such as 0.
    if (source.IsNull()) {
        field->Clear();
    } else if (field->DataType() == platform::TFieldType::ftLargeint) {
        field->SetAsLargeInt(source.AsLargeInt());
    } else {
        field->SetAsVariant(source.AsVariant());
    }
}

// --- Ranges and the index switch ----------------------------------------------------------------

bool TTarnDataSet::CursorRangeActive() const {
    return FCursor != nullptr && FCursor->RangeActive();
}

// Compares the edited range with the applied one and calls the cursor only on a difference. The
// result is true just when SetRange was called, which tells a caller that the cursor's set of
// records may have changed.
bool TTarnDataSet::ApplyKeyRange() {
    if (FCursor == nullptr || FKeyBuffers.empty()) {
        return false;
    }
    const TKeyBuffer& start = FKeyBuffers[kiRangeStart];
    const TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
    if (start == FKeyBuffers[kiCurRangeStart] && end == FKeyBuffers[kiCurRangeEnd]) {
        return false;
    }
    // Keys are built in zeroed buffers with one byte to spare beyond the key size, like the other
    // key buffers in this code.
    const size_t keySize = size_t(FCursor->GetKeySize()) + 1;
    std::vector<uint8_t> startKey(keySize, 0);
    std::vector<uint8_t> endKey(keySize, 0);
    if (start.Modified) {
        FCursor->BuildKeyFromRecord(reinterpret_cast<const uint8_t*>(start.Record.data()),
                                    startKey.data());
    }
    if (end.Modified) {
        FCursor->BuildKeyFromRecord(reinterpret_cast<const uint8_t*>(end.Record.data()),
                                    endKey.data());
    }
    // An end without assigned values goes over as nullptr. A start on one column with an untouched
    // end gives SetRange(true, startKey, 1, nullptr, 0): from that value to the end of the index.
    FCursor->SetRange(true, start.Modified ? startKey.data() : nullptr, start.FieldCount,
                      end.Modified ? endKey.data() : nullptr, end.FieldCount);
    // Noted only after SetRange has returned. If it throws, the copies still differ from the
    // edited range, and the next call tries again.
    FKeyBuffers[kiCurRangeStart] = start;
    FKeyBuffers[kiCurRangeEnd] = end;
    return true;
}

// Takes the range off the cursor and returns whether there was one. Without an active range it
// touches nothing, so a start or end that is being prepared but not yet applied survives the call.
bool TTarnDataSet::ResetKeyRange() {
    if (!CursorRangeActive()) {
        return false;
    }
    // The cursor would go before its first record: it comes back to the one it stood on.
    std::vector<uint8_t> key;
    // Before the first or after the last record there is no current key to read; the key then
    // stays empty and no repositioning follows.
    if (!FCursor->Bof() && !FCursor->Eof()) {
        key.assign(size_t(FCursor->GetKeySize()) + 1, 0);
        FCursor->GetCurrentKey(key.data());
    }
    FCursor->ResetRange();
    if (!key.empty()) {
        FCursor->SetToBookmark(key.data(), true);
    }
    // Clears the edited and the applied buffers together, so they agree again and ApplyKeyRange
    // has nothing to do until a new range is set. The loop needs the four range indexes to stay
    // neighbours in TKeyIndex.
    for (int i = kiRangeStart; i <= kiCurRangeEnd; ++i) {
        InitKeyBuffer(FKeyBuffers[size_t(i)]);
    }
    return true;
}

// Changes the cursor's order while keeping the current record, and rebuilds what depends on the
// key size: bookmarks, record buffers, old values and key buffers. It needs an open cursor.
void TTarnDataSet::SwitchToIndex(const std::u16string& name) {
    // The range goes first because its keys belong to the old index. It also has to precede the
    // reading of the record, since the reset repositions the cursor.
    ResetKeyRange();
    const int count = BufferCount();
    UpdateCursorPos();
    std::vector<uint8_t> record(size_t(FCursor->GetRecordSize()) + 1, 0);
    // The record is read while the old order still holds. Without a current record, as in an empty
    // table, had is false and the lookup in the new order is skipped.
    const bool had = FCursor->GetCurRecord(record.data()) == TARN_NONE;
    // An unknown name (10022) leaves the old index and the window as they were.
    FCursor->SetIndexName(WideToAnsi(name));
    // Until ReadIndexInfo fills the list again at the end, GetIndexField refuses every position,
    // so no old column number is used with the new index.
    FIndexFields.clear();
    try {
        // The window goes (its bookmarks are keys of the old index; the cursor already stands
        // on the active record, so nothing is repositioned), the same record is looked up in
        // the new order, and the record layout follows the new key size.
        SetBufferCount(0);
        if (had) {
            FCursor->FindKeyInRecord(record.data(), nullptr);
        }
        SetBookmarkSize(FCursor->GetKeySize());
        // The bookmark starts five bytes after the record info, and the buffer ends with it. With
        // FRecInfoOffset 100 and a key size of 12, the offset is 105 and the buffer size 117.
        FBookmarkOffset = FRecInfoOffset + 5;
        FRecBufSize = FBookmarkOffset + BookmarkSize();
        delete[] FOldValues;
        // Nulled before the allocation: if new throws, the handler below closes the cursor with no
        // freed pointer left in the member.
        FOldValues = nullptr;
        FOldValues = new std::byte[size_t(FRecBufSize)]();
        // Resized, not initialised, so a search key keeps its bytes and flags. The saved set is
        // included because RestoreFilterState copies it back whole, and its records must have the
        // current size by then.
        for (std::vector<TKeyBuffer>* set : {&FKeyBuffers, &FSavedKeyBuffers}) {
            for (TKeyBuffer& b : *set) {
                b.Record.resize(size_t(std::max(FRecBufSize, FRecordSize)), std::byte{0});
            }
        }
        // The window returns only after the new sizes are in place, because its buffers have to
        // match the new layout.
        SetBufferCount(count);
    } catch (...) {
        // Past the change of index there is no way back to the old layout, so a failure closes the
        // dataset. A second error from closing is swallowed so that the first one reaches the
        // caller.
        SetState(TDataSetState::dsInactive);
        try {
            CloseCursor();
        } catch (...) {
        }
        throw;
    }
    ReadIndexInfo();
}

// --- Filters ------------------------------------------------------------------------------------

namespace {

// Plain function for the cursor's callback. The dataset given to AddFilter in NewFuncFilter comes
// back as data, which is why the cast holds.
bool DispatchFilterRecord(void* data, void*, const uint8_t* record, int32_t) {
    auto& self = *static_cast<TTarnDataSet*>(data);
    return self.FilterRecord(record);
}

}  // namespace

bool TTarnDataSet::FilterRecord(const uint8_t* record) {
    return DoFilterRecord(const_cast<std::byte*>(reinterpret_cast<const std::byte*>(record)));
}

// Text and options are parameters, not read from the properties, because the setters build the new
// filter before they store the new value. An empty text gives nullptr, which PutFilterInPlace
// takes as "no filter".
TFilter* TTarnDataSet::NewExprFilter(const std::u16string& text, platform::TFilterOptions options) {
    if (FCursor == nullptr || text.empty()) {
        return nullptr;
    }
    return FCursor->AddFilter(this, WideToAnsi(text), nullptr, false, nullptr, false, false,
                              options.Contains(TFilterOption::foCaseInsensitive),
                              options.Contains(TFilterOption::foNoPartialCompare));
}

// Unlike the text filter, this one reads the handler from the property, so SetOnFilterRecord has
// to store the handler before calling it.
TFilter* TTarnDataSet::NewFuncFilter() {
    if (FCursor == nullptr || !OnFilterRecord()) {
        return nullptr;
    }
    return FCursor->AddFilter(this, {}, nullptr, false, &DispatchFilterRecord, false, false, false,
                              false);
}

// Puts a new filter, or none, into a slot and drops the old one from the cursor, which owns it.
// With on false the new filter is added but stays inactive.
void TTarnDataSet::PutFilterInPlace(TFilter*& slot, TFilter* filter, bool on) {
    if (on) {
        // Switching filters can move the cursor off the active record, so the dataset must not go
        // on assuming that the two agree.
        CursorPosChanged();
    }
    TFilter* old = slot;
    // The slot is changed before the drop, so it does not point to a filter the cursor has just
    // removed.
    slot = filter;
    if (old != nullptr) {
        FCursor->DropFilter(old);
    }
    if (on && filter != nullptr) {
        FCursor->ActivateFilter(filter);
    }
}

// Both filters are made anew from the current properties. That picks up text, options and a
// handler set while Filtered was off, when the setters only store them.
void TTarnDataSet::BuildFilters(bool on) {
    if (FCursor == nullptr) {
        return;
    }
    PutFilterInPlace(FExprFilter, NewExprFilter(Filter(), FilterOptions()), on);
    PutFilterInPlace(FFuncFilter, NewFuncFilter(), on);
}

void TTarnDataSet::ActivateFilters() {
    BuildFilters(Filtered() || FFindFiltering);
}

// Switches the filters off but leaves them in the cursor and in their slots; a later BuildFilters
// replaces them.
void TTarnDataSet::DeactivateFilters() {
    if (FCursor == nullptr) {
        return;
    }
    if (FFuncFilter != nullptr) {
        FCursor->DeactivateFilter(FFuncFilter);
    }
    if (FExprFilter != nullptr) {
        FCursor->DeactivateFilter(FExprFilter);
    }
}

// Clears the pointers without calling DropFilter. It belongs with the closing of the cursor, which
// takes its filters with it; with a cursor that stays open, the filters would remain there
// unreachable.
void TTarnDataSet::ForgetFilters() {
    FExprFilter = nullptr;
    FFuncFilter = nullptr;
    FFindFiltering = false;
    FSavedFilters = TSavedFilters{};
}

void TTarnDataSet::SetFiltered(bool value) {
    if (!Active()) {
        TTarnBaseDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        // When Filtered goes off during find-filtering, the filters must stay active, so they are
        // rebuilt instead of switched off. The argument is a plain true because Filtered() still
        // gives the old value here, which ActivateFilters would read.
        if (value || FFindFiltering) {
            BuildFilters(true);
        } else {
            DeactivateFilters();
        }
    }
    // Stored last: if a filter cannot be built, the exception leaves the property at its old
    // value.
    TTarnBaseDataSet::SetFiltered(value);
}

// On an active, filtered dataset the change takes effect at once and the dataset goes to the first
// record, even when the text is the same. Otherwise the text is only stored and used by the next
// BuildFilters.
void TTarnDataSet::SetFilterText(std::u16string text) {
    if (Active() && Filtered()) {
        CheckBrowseMode();
        if (text != Filter()) {
            // NewExprFilter runs before PutFilterInPlace is entered. If it throws on the new text,
            // the old filter stays active and the property keeps the old text.
            PutFilterInPlace(FExprFilter, NewExprFilter(text, FilterOptions()), true);
        }
        TTarnBaseDataSet::SetFilterText(std::move(text));
        First();
        return;
    }
    TTarnBaseDataSet::SetFilterText(std::move(text));
}

void TTarnDataSet::SetFilterOptions(platform::TFilterOptions value) {
    if (Active() && Filtered()) {
        CheckBrowseMode();
        // The options are fixed in a filter when AddFilter makes it, so a change needs a new
        // filter for the same text.
        if (!(value == FilterOptions())) {
            PutFilterInPlace(FExprFilter, NewExprFilter(Filter(), value), true);
        }
        TTarnBaseDataSet::SetFilterOptions(value);
        First();
        return;
    }
    TTarnBaseDataSet::SetFilterOptions(value);
}

void TTarnDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    if (!Active() || !Filtered()) {
        TTarnBaseDataSet::SetOnFilterRecord(std::move(handler));
        return;
    }
    CheckBrowseMode();
    TTarnBaseDataSet::SetOnFilterRecord(std::move(handler));
    // Replaced without comparing old and new handler. An empty handler makes NewFuncFilter return
    // nullptr, which just drops the old filter.
    PutFilterInPlace(FFuncFilter, NewFuncFilter(), true);
    First();
}

// Puts the filters on for the length of a find operation without changing Filtered. Switching off
// does not look at Filtered, so this is meant for a dataset whose Filtered is off, as in
// FindRecord.
void TTarnDataSet::SetFindFiltering(bool value) {
    if (!Active() || value == FFindFiltering) {
        return;
    }
    CheckBrowseMode();
    // Set before ActivateFilters, which reads this flag to decide whether the filters become
    // active.
    FFindFiltering = value;
    if (value) {
        ActivateFilters();
    } else {
        DeactivateFilters();
    }
}

// One routine for four moves: restart with goForward finds the first matching record, goForward
// alone the next, restart alone the last, and neither the prior one.
bool TTarnDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    UpdateCursorPos();
    CursorPosChanged();
    bool found = false;
    // Where the cursor stood: turning the filters on moves it from a record they refuse to the
    // next one they accept, which is then the one a forward search finds.
    std::vector<uint8_t> before(size_t(FCursor->GetKeySize()) + 1, 0);
    std::vector<uint8_t> after(before.size(), 0);
    // At either end the key names no record, so comparing it later would prove nothing about a
    // move.
    const bool inside = !FCursor->Bof() && !FCursor->Eof();
    FCursor->GetCurrentKey(before.data());
    // Only a dataset that is not filtered needs the temporary filters, and only then does this
    // call take them off again.
    const bool findFiltering = !Filtered();
    if (findFiltering) {
        SetFindFiltering(true);
    }
    try {
        std::vector<uint8_t> record(size_t(FCursor->GetRecordSize()) + 1, 0);
        TErrorCode code;
        if (goForward) {
            if (restart) {
                FCursor->SetToBegin();
                code = FCursor->GetNextRecord(record.data());
            } else {
                FCursor->GetCurrentKey(after.data());
                // With keys 10, 20 and 30 and a filter that refuses 10, activation moves the
                // cursor from 10 to 20. GetNextRecord would then give 30 and miss 20, so the
                // current record is taken. Starting on an accepted 20, the keys are equal and the
                // next record, 30, is right.
                const bool moved = inside && !FCursor->Bof() && !FCursor->Eof() && before != after;
                code = moved ? FCursor->GetCurRecord(record.data())
                             : FCursor->GetNextRecord(record.data());
            }
        } else {
            if (restart) {
                FCursor->SetToEnd();
            }
            // Backwards needs no such check: from a refused 20 the cursor moves to 30, and the
            // prior accepted record is still the one before 20.
            code = FCursor->GetPriorRecord(record.data());
        }
        // Any other code means that no record was found: the window is not read and found stays
        // false.
        if (code == TARN_NONE) {
            try {
                Resync(platform::TResyncMode{platform::TResyncModeItem::rmExact,
                                             platform::TResyncModeItem::rmCenter});
                found = true;
            } catch (const ETarnEngineError& e) {
                if (e.ErrorCode() != kRecordGone) {
                    throw;
                }
            }
        }
    } catch (...) {
        // The temporary filters must come off on an error too, or the dataset would stay filtered
        // while Filtered says otherwise.
        if (findFiltering) {
            SetFindFiltering(false);
        }
        throw;
    }
    if (findFiltering) {
        SetFindFiltering(false);
        if (found) {
            // The window was read under the filters: it shows the unfiltered neighbours again,
            // around the record found (the cursor may stand on another one of the window).
            CursorPosChanged();
            UpdateCursorPos();
            Resync(platform::TResyncMode{platform::TResyncModeItem::rmExact,
                                         platform::TResyncModeItem::rmCenter});
        }
    }
    SetFound(found);
    if (found) {
        DoAfterScroll();
    }
    return found;
}

// --- Locate and Lookup --------------------------------------------------------------------------

bool TTarnDataSet::LocateRecord(std::u16string_view keyFields, const platform::Variant& keyValues,
                                platform::TLocateOptions options) {
    // Common part of Locate and Lookup. It moves the cursor and leaves the found record in the
    // spare buffer, but does not read the window again; that is up to the caller.
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<std::u16string_view> names = platform::SplitNameList(keyFields);
    if (names.empty()) {
        platform::DatabaseError(platform::dbtext::SNoFieldsForLocate, this);
    }
    if (names.size() > size_t(kMaxIndexFields)) {
        platform::DatabaseError(ctext::STooManyLocateFields, this);
    }
    const std::vector<platform::TField*> fields = GetFieldList(keyFields);
    for (const platform::TField* field : fields) {
        if (field->IsBlob()) {
            platform::DatabaseErrorFmt(platform::dbtext::SLocateBlobField, {field->DisplayName()},
                                       this);
        }
    }
    platform::TRecordBuffer buffer = TempBuffer();
    if (buffer == nullptr || FCursor == nullptr) {
        return false;
    }
    std::vector<platform::Variant> values;
    // Only an array of variants is spread over the fields. Anything else, including an array of
    // another element type, counts as the value of the first field.
    if (keyValues.IsArray() && keyValues.VarType() == (platform::varArray | platform::varVariant)) {
        values = keyValues.Elements();
    } else {
        values.push_back(keyValues);
    }
    // The values go into a cleared record in the cursor's form, through the fields in filter
    // state (the spare buffer as the filter record).
    std::memset(buffer, 0, size_t(FRecBufSize));
    int16_t partialLength = 0;
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    platform::TRecordBuffer savedFilter = FilterBuffer();
    SetFilterBuffer(buffer);
    try {
        // Surplus values are ignored. Fields without a value keep the zero bytes of the cleared
        // record and still take part in the search, because the numbers of all the fields are
        // passed on below.
        for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
            platform::TField& field = *fields[i];
            const platform::Variant& value = values[i];
            if (value.IsNull() || value.IsClear()) {
                field.Clear();
            } else if (field.DataType() == platform::TFieldType::ftLargeint) {
                field.SetAsLargeInt(value.AsInt64());
            } else if (field.DataType() == platform::TFieldType::ftString) {
                field.SetAsString(value.AsString());
            } else {
                field.SetAsVariant(value);
            }
        }
        const platform::TField& last = *fields.back();
        // A partial match concerns only the last field, and only when it is a string that was
        // given a value: "Smi" gives 3. The length is read back through the field, so this must
        // happen while the spare buffer is still the filter record. The cap keeps it within
        // int16_t.
        if (options.Contains(platform::TLocateOption::loPartialKey) &&
            last.DataType() == platform::TFieldType::ftString && values.size() >= fields.size()) {
            partialLength = int16_t(std::min<size_t>(last.AsString().size(), 32767));
        }
    } catch (...) {
        SetFilterBuffer(savedFilter);
        RestoreState(saved);
        throw;
    }
    // Filter buffer and state are put back before the cursor searches, since a filter handler
    // called during the search needs them for its own record.
    SetFilterBuffer(savedFilter);
    RestoreState(saved);
    std::vector<uint16_t> numbers;
    for (const platform::TField* field : fields) {
        const std::string name = WideToAnsi(field->FieldName());
        // A dataset field need not have a column in the table; such a field cannot be searched and
        // is refused here.
        if (!FCursor->HasField(name)) {
            platform::DatabaseErrorFmt(platform::dbtext::SFieldNotFound, {field->FieldName()},
                                       this);
        }
        numbers.push_back(FCursor->FindFieldDesc(name).FieldNumber);
    }
    auto* record = reinterpret_cast<uint8_t*>(buffer);
    // The same buffer is input and output: the found record overwrites the search values, and
    // Lookup reads its results from there.
    return FCursor->Locate(int32_t(numbers.size()), numbers.data(), record,
                           options.Contains(platform::TLocateOption::loCaseInsensitive),
                           partialLength, record);
}

bool TTarnDataSet::Locate(std::u16string_view keyFields, const platform::Variant& keyValues,
                          platform::TLocateOptions options) {
    // Called before the outcome is known, so it also runs for a search that finds nothing;
    // DoAfterScroll runs only on success.
    DoBeforeScroll();
    bool found = LocateRecord(keyFields, keyValues, options);
    if (found) {
        try {
            Resync(platform::TResyncMode{platform::TResyncModeItem::rmExact,
                                         platform::TResyncModeItem::rmCenter});
        } catch (const ETarnEngineError& e) {
            // The record can vanish between the search and the reading of the window. That counts
            // as not found, as in FindRecord.
            if (e.ErrorCode() != kRecordGone) {
                throw;
            }
            found = false;
        }
    }
    if (found) {
        DoAfterScroll();
    }
    return found;
}

platform::Variant TTarnDataSet::Lookup(std::u16string_view keyFields,
                                       const platform::Variant& keyValues,
                                       std::u16string_view resultFields) {
    // Searches without options, so whole values with case respected. No scroll events are sent,
    // because the active record does not change.
    if (!LocateRecord(keyFields, keyValues, platform::TLocateOptions{})) {
        return platform::Variant::Null();
    }
    // The record found is in the spare buffer: the results are read from there; the window and
    // its active record stay.
    return RecordFieldValues(TempBuffer(), resultFields);
}

// --- Saved state --------------------------------------------------------------------------------

void TTarnDataSet::SaveFilterState() {
    // Holds one level only: a second save before the restore would overwrite the first.
    FSavedFilters.Filtered = Filtered();
    FSavedFilters.FindFiltering = FFindFiltering;
    FSavedFilters.Text = Filter();
    FSavedFilters.Options = FilterOptions();
    FSavedFilters.ExprFilter = FExprFilter;
    FSavedFilters.FuncFilter = FFuncFilter;
    // The filters stay in the cursor and only the pointers move to the saved state. With empty
    // slots, a BuildFilters in between cannot drop the saved filters.
    FExprFilter = nullptr;
    FFuncFilter = nullptr;
    FFindFiltering = false;
    // Goes past the property setters, which on an active dataset would rebuild filters or move to
    // the first record.
    StoreFilterSettings(false, {}, {});
    if (!FKeyBuffers.empty()) {
        for (size_t i = 0; i < FKeyBuffers.size(); ++i) {
            // Each buffer is copied before it is cleared. The cursor's own range is not touched
            // here; ClearFilterState takes that off.
            FSavedKeyBuffers[i] = FKeyBuffers[i];
            InitKeyBuffer(FKeyBuffers[i]);
        }
    }
}

bool TTarnDataSet::ClearFilterState() {
    StoreFilterSettings(false, {}, {});
    FFindFiltering = false;
    // The base setter is called by name to store the empty handler without the filter replacement
    // and the move to the first record in this class's own setter.
    TTarnBaseDataSet::SetOnFilterRecord({});
    return ResetKeyRange();
}

void TTarnDataSet::RestoreFilterState() {
    // These pointers belong to the cursor that was open at the save, so the same cursor must still
    // be open now.
    FExprFilter = FSavedFilters.ExprFilter;
    FFuncFilter = FSavedFilters.FuncFilter;
    FFindFiltering = FSavedFilters.FindFiltering;
    StoreFilterSettings(FSavedFilters.Filtered, FSavedFilters.Text, FSavedFilters.Options);
    if (!FKeyBuffers.empty()) {
        // If no range was saved, the edited and applied buffers are both empty after the two calls
        // below, and ApplyKeyRange leaves the cursor alone.
        FKeyBuffers = FSavedKeyBuffers;
        InitKeyBuffer(FKeyBuffers[kiCurRangeStart]);
        InitKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
        // The applied copies differ now, so a saved range goes back to the cursor.
        ApplyKeyRange();
    }
    FSavedFilters = TSavedFilters{};
}

// --- Transfers ----------------------------------------------------------------------------------

void TTarnDataSet::InstallTransferProgress(TDataCursor& cursor,
                                           TDataSetProgressEvent TTarnDataSet::*event) {
    // The cursor's callback has no captures and receives only the dataset, so the choice of event
    // is kept in a member. There is one such member, hence one transfer at a time per dataset. The
    // handler is looked up at each call, and an unassigned one is skipped.
    FTransferEvent = event;
    cursor.SetProgressCallback(this, [](void* data, uint16_t percent) {
        auto& d = *static_cast<TTarnDataSet*>(data);
        if (d.FTransferEvent != nullptr && d.*d.FTransferEvent) {
            (d.*d.FTransferEvent)(d, percent);
        }
    });
}

// Lists the columns of a transfer in order; the descriptors still belong to the cursor. An empty
// list, with withHeaders, leaves the choice to the file. Without names all columns are taken, by
// positions that start at 1.
std::vector<const TFieldDescriptor*> TTarnDataSet::TransferFields(
    TDataCursor& cursor, const std::vector<std::u16string>* names, bool withHeaders, bool strict) {
    std::vector<const TFieldDescriptor*> fields;
    if (withHeaders) {
        return fields;
    }
    if (names == nullptr) {
        for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
            fields.push_back(cursor.FieldAtPosition(i));
        }
    } else {
        for (const std::u16string& name : *names) {
            const std::string ansi = WideToAnsi(name).substr(0, 255);
            if (strict) {
                fields.push_back(&cursor.FindFieldDesc(ansi));
            } else {
                // An unknown name leaves a null entry instead of being skipped, so later columns
                // keep their place: A, X, B with X unknown gives A, null, B.
                fields.push_back(cursor.HasField(ansi) ? &cursor.FindFieldDesc(ansi) : nullptr);
            }
        }
    }
    // A longer list is cut to 1024 entries without an error.
    if (fields.size() > 1024) {
        fields.resize(1024);
    }
    return fields;
}

namespace {

// The end of every transfer, also a failed one: the cursor's progress routine goes, and an open
// dataset notes that the cursor moved (and, after a transfer into the table, reads its window
// again).
struct TTransferEnd {
    TTarnDataSet& DataSet;
    TDataCursor& Cursor;
    bool Resync;
    ~TTransferEnd() {
        // Removed first, and for a closed dataset too: the cursor may outlive the transfer and
        // must not keep calling into this dataset.
        Cursor.SetProgressCallback(nullptr, nullptr);
        if (DataSet.Active()) {
            DataSet.CursorPosChanged();
            if (Resync) {
                try {
                    DataSet.Resync(platform::TResyncMode{});
                } catch (...) {
                    // A destructor must not throw; the window shows what it held.
                }
            }
        }
    }
};

char AnsiChar(char16_t c) {
    // Takes only the first byte of the converted text. A character that converts to nothing gives
    // '\0', which indexing an empty std::string allows.
    return WideToAnsi(std::u16string(1, c))[0];
}

}  // namespace

void TTarnDataSet::CursorTransferText(TDataCursor& cursor, bool import,
                                      const std::u16string& fileName, char16_t delimiter,
                                      bool withHeaders,
                                      const std::vector<std::u16string>* fieldNames,
                                      const std::u16string& dateFormat,
                                      const std::u16string& timeFormat, char16_t decimalSeparator) {
    // The cursor is a parameter, so a transfer also works on a closed dataset; only an open one
    // has pending edits to settle first.
    if (Active()) {
        CheckBrowseMode();
    }
    // An import with headers takes its columns from the file; an export always names its
    // columns (the header line comes from the descriptors) and refuses unknown names.
    const auto fields = TransferFields(cursor, fieldNames, import && withHeaders, !import);
    InstallTransferProgress(
        cursor, import ? &TTarnDataSet::OnImportProgress : &TTarnDataSet::OnExportProgress);
    // Declared after the callback is installed and before the transfer starts, so its destructor
    // also runs when the cursor throws. An export changes no records and therefore asks for no
    // Resync.
    TTransferEnd end{*this, cursor, import};
    // File name and formats are cut to 255 bytes, counted after the conversion to ANSI.
    const std::string file = WideToAnsi(fileName).substr(0, 255);
    const std::string date = WideToAnsi(dateFormat).substr(0, 255);
    const std::string time = WideToAnsi(timeFormat).substr(0, 255);
    if (import) {
        // The last argument tells the cursor whether a progress handler is assigned.
        cursor.ImportTable(file, AnsiChar(delimiter), fields, date, time,
                           AnsiChar(decimalSeparator), withHeaders, bool(OnImportProgress));
    } else {
        cursor.ExportTable(file, AnsiChar(delimiter), fields, date, time,
                           AnsiChar(decimalSeparator), withHeaders, bool(OnExportProgress));
    }
}

void TTarnDataSet::CursorImportTable(TDataCursor& cursor, const std::u16string& fileName,
                                     char16_t delimiter, bool withHeaders,
                                     const std::vector<std::u16string>* fieldNames,
                                     const std::u16string& dateFormat,
                                     const std::u16string& timeFormat, char16_t decimalSeparator) {
    CursorTransferText(cursor, true, fileName, delimiter, withHeaders, fieldNames, dateFormat,
                       timeFormat, decimalSeparator);
}

void TTarnDataSet::CursorExportTable(TDataCursor& cursor, const std::u16string& fileName,
                                     char16_t delimiter, bool withHeaders,
                                     const std::vector<std::u16string>* fieldNames,
                                     const std::u16string& dateFormat,
                                     const std::u16string& timeFormat, char16_t decimalSeparator) {
    CursorTransferText(cursor, false, fileName, delimiter, withHeaders, fieldNames, dateFormat,
                       timeFormat, decimalSeparator);
}

void TTarnDataSet::CursorLoadFromStream(TDataCursor& cursor, const std::vector<uint8_t>& data) {
    if (Active()) {
        CheckBrowseMode();
    }
    InstallTransferProgress(cursor, &TTarnDataSet::OnLoadFromStreamProgress);
    // Loading changes the table's content, so the guard reads the window again at the end, also
    // after a load that failed halfway.
    TTransferEnd end{*this, cursor, true};
    cursor.LoadFromStream(data.data(), data.size(), 0);
}

std::vector<uint8_t> TTarnDataSet::CursorSaveToStream(TDataCursor& cursor) {
    if (Active()) {
        CheckBrowseMode();
    }
    InstallTransferProgress(cursor, &TTarnDataSet::OnSaveToStreamProgress);
    TTransferEnd end{*this, cursor, false};
    // The result is complete before the guard's destructor runs. Saving changes no record, so the
    // dataset only notes that the cursor has moved.
    return cursor.SaveToStream(0);
}

}  // namespace tarn
