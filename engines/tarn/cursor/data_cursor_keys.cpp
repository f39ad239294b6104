// Keys of the active index, navigation over the active set, searches and ranges.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/key_bytes.h"
#include "engines/tarn/sql/exp_token.h"

namespace tarn {

namespace {

// Width of one key segment without its presence byte. Positions -1 and -2 stand for the 4 bytes at
// record offset 5 and the 16 bytes at offset 9 that BuildKeyFromRecord copies, so f may be null
// for them; it is dereferenced for other positions.
uint16_t KeyBytesOf(const TFieldDescriptor* f, int32_t position) {
    if (position == -1) {
        return 4;
    }
    if (position == -2) {
        return 16;
    }
    return FieldKeyLength(*f);
}

}  // namespace

// Record-number order uses the bare 4-byte number as its key, whatever FKeyLength says, so buffers
// and copies of the current key are sized by this and not by FKeyLength.
uint16_t TDataCursor::GetKeySize() const {
    return FIndexNumber == kRecordNumberOrder ? 4 : FKeyLength;
}

// Lays the key out as one fixed-width segment per index field: a presence byte, then the key
// bytes. A non-unique index gets the 4-byte RecordID as a tail. One field at position -1 gives 5
// bytes when unique and 9 when not. CompareIndexKeys, UsedKeyLength and the two padding methods
// walk the same layout, so a change here has to be made there too.
[[gnu::hot]] void TDataCursor::BuildKeyFromRecord(const uint8_t* record, uint8_t* key) const {
    // Clearing first is what gives a null field its key: its segment is skipped below and stays
    // zero, presence byte included.
    std::memset(key, 0, FKeyLength);
    if (FIndexNumber == kRecordNumberOrder) {
        // The record number is copied in the machine's own byte order, not through IntToKeyBytes,
        // which is why CompareKeys reads it back as an integer.
        std::memcpy(key, record + 1, 4);
        return;
    }
    size_t pos = 0;
    // The largest stored value is a 513-byte string or bytes field.
    std::array<uint8_t, 1024> value;
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const int32_t position = FIndexFieldPositions[static_cast<size_t>(i)];
        if (position == -1) {
            key[pos] = 1;
            uint32_t id;
            std::memcpy(&id, record + 5, 4);
            IntToKeyBytes(static_cast<int32_t>(id), key + pos + 1);
            pos += 5;
            continue;
        }
        if (position == -2) {
            key[pos] = 1;
            std::memcpy(key + pos + 1, record + 9, 16);
            pos += 17;
            continue;
        }
        const TFieldDescriptor* f = FieldAtPosition(position);
        const uint16_t length = FieldKeyLength(*f);
        if (record[f->Offset] != 0) {
            key[pos] = 1;
            // The cap keeps the copy inside the value buffer whatever DataSize says.
            const size_t size = std::min<size_t>(f->DataSize, value.size());
            std::memcpy(value.data(), record + f->Offset + 1, size);
            if (f->DataType == kFieldString && size > 0) {
                // A string that fills its field has no terminator of its own, so the last copied
                // byte is forced to zero before the conversion reads the text.
                value[size - 1] = 0;
            }
            // The call gets the address of the presence byte, not of the byte after it;
            // FindFieldValue passes its key the same way.
            FieldValueToKey(*f, value.data(), key + pos, FLocaleID, FIndexCaseInsensitive);
        }
        // The position moves on for a null field as well, so each field sits at the same offset in
        // every key of the index.
        pos += 1u + length;
    }
    // The RecordID tail makes the keys of records with equal field values distinct, and orders
    // those records by RecordID. A unique index has no tail, which is what lets KeyExists-style
    // checks and exact searches work on the field values alone.
    if (!FIndexUnique && pos + 4 <= FKeyLength) {
        uint32_t id;
        std::memcpy(&id, record + 5, 4);
        IntToKeyBytes(static_cast<int32_t>(id), key + pos);
    }
}

// Compares only the first length bytes, so a shorter length turns the comparison into a prefix
// match: two keys that differ only in their RecordID tail are equal when length stops before it.
// Plain keys take one byte comparison; otherwise each field is compared by its own rule and
// direction, and the first difference decides.
int TDataCursor::CompareIndexKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    if (FIndexNumber == kRecordNumberOrder) {
        length = std::min<uint16_t>(length, 4);
    }
    if (FPlainKeys || FIndexNumber == kRecordNumberOrder) {
        // Presence bytes and key bytes sort as unsigned bytes, field after field.
        return CompareKeyBytes(a, b, length);
    }
    size_t pos = 0;
    for (int32_t j = 0; j < FIndexFieldCount && pos < length; ++j) {
        const int32_t position = FIndexFieldPositions[static_cast<size_t>(j)];
        const TFieldDescriptor* f = position > 0 ? FieldAtPosition(position) : nullptr;
        const bool descending = FIndexFieldDescending[static_cast<size_t>(j)] != 0;
        const size_t fieldLength = KeyBytesOf(f, position);
        int c = 0;
        size_t used = 0;
        if (FLocaleID != 0 && f != nullptr && f->DataType == kFieldString) {
            // The presence byte is no text, so it is compared as a byte before the collation sees
            // the rest. This also settles null against non-null without looking at the characters.
            c = CompareBytes(a + pos, b + pos, 1, descending);
            if (c != 0) {
                return c;
            }
            // The text is cut where the compared length ends. With a 20-byte string segment at pos
            // 0 and a length of 6, m is 5, so only the first five characters count. The loop
            // condition pos < length keeps the subtraction from going below zero.
            const size_t m = std::min(fieldLength, length - pos - 1);
            std::string_view ta(reinterpret_cast<const char*>(a + pos + 1),
                                strnlen(reinterpret_cast<const char*>(a + pos + 1), m));
            std::string_view tb(reinterpret_cast<const char*>(b + pos + 1),
                                strnlen(reinterpret_cast<const char*>(b + pos + 1), m));
            c = LocaleCompareStr(FLocaleID, ta, tb, false, m);
            // LocaleCompareStr is not told the direction, unlike CompareBytes, so the result is
            // turned round here.
            if (descending) {
                c = -c;
            }
            used = m + 1;
        } else {
            used = std::min(fieldLength + 1, length - pos);
            c = CompareBytes(a + pos, b + pos, used, descending);
        }
        if (c != 0) {
            return c;
        }
        pos += used;
    }
    // What follows the last field is the RecordID tail of a non-unique key. It is compared
    // ascending even when the fields are descending.
    if (pos < length) {
        return CompareBytes(a + pos, b + pos, length - pos, false);
    }
    return 0;
}

// Counts the leading key bytes a search has values for: whole segments for fieldCount fields, plus
// a presence byte and partialLength bytes of the field after them. One whole field at position -1
// and a partialLength of 3 give 5 + 4 = 9. The RecordID tail is not counted, and the result is
// capped at FKeyLength.
uint16_t TDataCursor::UsedKeyLength(int32_t fieldCount, uint16_t partialLength) const {
    size_t used = partialLength != 0 ? partialLength + 1u : 0u;
    for (int32_t i = 0; i < fieldCount && i < FIndexFieldCount; ++i) {
        const int32_t position = FIndexFieldPositions[static_cast<size_t>(i)];
        used += KeyBytesOf(position > 0 ? FieldAtPosition(position) : nullptr, position) + 1u;
    }
    return static_cast<uint16_t>(std::min<size_t>(used, FKeyLength));
}

// Overwrites all bytes from used onwards with the lowest value their field can sort at, and leaves
// the bytes before it alone. Seeking the first key not below the result then lands at the start of
// the group sharing the prefix. With used at 5 in a 9-byte non-unique key, the four tail bytes
// become zero, below any RecordID.
void TDataCursor::PadKeyLow(uint8_t* key, uint16_t used) const {
    size_t pos = 0;
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const int32_t position = FIndexFieldPositions[static_cast<size_t>(i)];
        const size_t length =
            KeyBytesOf(position > 0 ? FieldAtPosition(position) : nullptr, position) + 1u;
        // In a descending field the highest byte sorts first, so the low end is 0xFF there.
        uint8_t fill = FIndexFieldDescending[static_cast<size_t>(i)] ? 0xFF : 0x00;
        if (position > 0 && FieldAtPosition(position)->DataType == kFieldString) {
            // Strings compare in the collation: its first or last character.
            fill = Engine().GetLocaleCollation(FLocaleID)[fill];
        }
        for (size_t k = pos; k < pos + length; ++k) {
            if (k >= used) {
                key[k] = fill;
            }
        }
        pos += length;
    }
    // The tail is ascending whatever the fields are, so it takes no part in the direction choice
    // above. Starting at the larger of pos and used protects tail bytes the caller gave.
    for (size_t k = std::max<size_t>(pos, used); k < FKeyLength; ++k) {
        key[k] = 0x00;
    }
}

// The mirror of PadKeyLow: the result sorts at or above the keys that share the first used bytes.
// With used at 5 in a 9-byte non-unique key, the tail becomes four 0xFF bytes, so a range end
// covers all duplicates of its last value and not just the first.
void TDataCursor::PadKeyHigh(uint8_t* key, uint16_t used) const {
    size_t pos = 0;
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const int32_t position = FIndexFieldPositions[static_cast<size_t>(i)];
        const size_t length =
            KeyBytesOf(position > 0 ? FieldAtPosition(position) : nullptr, position) + 1u;
        uint8_t fill = FIndexFieldDescending[static_cast<size_t>(i)] ? 0x00 : 0xFF;
        if (position > 0 && FieldAtPosition(position)->DataType == kFieldString) {
            // Strings compare in the collation: its first or last character.
            fill = Engine().GetLocaleCollation(FLocaleID)[fill];
        }
        for (size_t k = pos; k < pos + length; ++k) {
            if (k >= used) {
                key[k] = fill;
            }
        }
        pos += length;
    }
    for (size_t k = std::max<size_t>(pos, used); k < FKeyLength; ++k) {
        key[k] = 0xFF;
    }
}

// --- Active set ------------------------------------------------------------------------------

void TDataCursor::SetEmpty() {
    // Both flags set together is the mark of an empty active set; the other methods test FBof &&
    // FEof for it. One flag alone means the cursor stands at that end of a set that has records.
    FBof = FEof = true;
    FRecordNumber = 0;
    FCurrent = {};
    std::fill(FCurrentKey.begin(), FCurrentKey.end(), 0);
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
    FCurrentRecordUnread = false;
}

bool TDataCursor::RecordNumberNext(int32_t& n, bool forward) {
    // Record-number order walks the filtered set (every slot without filters; deleted records
    // are dropped when they are met).
    EnsureFilterBitmap();
    return FilteredSetNext(n, forward);
}

// Moves n to the neighbour in the filter bitmap and leaves it as it was when there is none. The
// starting number itself is not considered, so callers start one outside the slots they want
// looked at. The bitmap is used as it stands; RecordNumberNext is the variant that brings it up to
// date first.
bool TDataCursor::FilteredSetNext(int32_t& n, bool forward) const {
    int32_t k = n;
    const bool found = forward ? FFilterBitmap.FindNextSet(k, 1) : FFilterBitmap.FindPriorSet(k, 1);
    if (found) {
        n = k;
    }
    return found;
}

// Moves to the first accepted record of the active set without touching FBof or FEof and without
// reading the record image; the callers do both. False means that no such record was found.
bool TDataCursor::GoToFirst() {
    EnsureFilterBitmap();
    if (FIndexNumber == kRecordNumberOrder) {
        // Slots count from 1, so a search that starts after 0 includes the first one.
        int32_t n = 0;
        if (!RecordNumberNext(n, true)) {
            return false;
        }
        FRecordNumber = n;
        std::memcpy(FCurrentKey.data(), &n, 4);
        return true;
    }
    if (UsesFilterKeys()) {
        return EdgeFilterKey(true);
    }
    TPosition pos;
    const uint8_t* start = FRangeActive ? FRangeStartKey.data() : nullptr;
    // Both the range start and the walk's lower bound hold, so the seek begins at the higher of
    // the two.
    if (WalkBoundsApply() &&
        (start == nullptr || CompareIndexKeys(FWalkLow.data(), start, FKeyLength) > 0)) {
        start = FWalkLow.data();
    }
    const bool found = start != nullptr ? Seek(start, FKeyLength, TSeek::FirstNotBelow, pos)
                                        : SeekEdge(true, pos);
    // The first key not below the start may already lie past the other end of the range or walk,
    // in which case the set is empty.
    if (!found || !InActiveSet(pos) || BeyondWalk(pos, true)) {
        return false;
    }
    TakePosition(pos);
    // The first key in bounds can still belong to a record the filters reject; StepActive then
    // goes on to the next accepted one.
    return Accepts(FRecordNumber) || StepActive(true);
}

// Mirrors GoToFirst from the other end, and leaves the flags and the record image to the caller in
// the same way.
bool TDataCursor::GoToLast() {
    EnsureFilterBitmap();
    if (FIndexNumber == kRecordNumberOrder) {
        // One past the last physical slot, so that the backward search includes that slot.
        int32_t n = PhysicalRecordCount() + 1;
        if (!RecordNumberNext(n, false)) {
            return false;
        }
        FRecordNumber = n;
        std::memcpy(FCurrentKey.data(), &n, 4);
        return true;
    }
    if (UsesFilterKeys()) {
        return EdgeFilterKey(false);
    }
    TPosition pos;
    const uint8_t* end = FRangeActive ? FRangeEndKey.data() : nullptr;
    // Of the range end and the walk's upper bound, the lower one limits the seek.
    if (WalkBoundsApply() &&
        (end == nullptr || CompareIndexKeys(FWalkHigh.data(), end, FKeyLength) < 0)) {
        end = FWalkHigh.data();
    }
    const bool found = end != nullptr ? Seek(end, FKeyLength, TSeek::LastNotAbove, pos)
                                      : SeekEdge(false, pos);
    if (!found || !InActiveSet(pos) || BeyondWalk(pos, false)) {
        return false;
    }
    TakePosition(pos);
    return Accepts(FRecordNumber) || StepActive(false);
}

// Loads the image for FRecordNumber. With no record, or one that can't be read, the image becomes
// all zeros with its computed fields worked out, so callers that copy FCurrentRecord never pass on
// the bytes of an earlier record.
[[gnu::hot]] void TDataCursor::ReadCurrentRecord(int direction) {
    FCurrentRecordUnread = false;
    if (FRecordNumber == 0 ||
        !ReadRecordByNumber(FRecordNumber, FCurrentRecord.data(), direction)) {
        std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        ComputeFields(FCurrentRecord.data());
    }
}

void TDataCursor::EnsureCurrentRecord() {
    // The read section is opened only when the image is really missing, so a caller with a loaded
    // record pays for no lock here.
    if (FCurrentRecordUnread) {
        TReadSection read(*this);
        ReadCurrentRecord();
    }
}

// Stands on the first record but keeps FBof set. StepRecordIn takes that flag as "not entered
// yet", so the next GetNextRecord returns the first record and not the second.
void TDataCursor::SetToBegin() {
    TReadSection read(*this);
    if (GoToFirst() && SkipRejected(true)) {
        FBof = true;
        FEof = false;
    } else {
        SetEmpty();
    }
}

void TDataCursor::SetToEnd() {
    TReadSection read(*this);
    if (GoToLast() && SkipRejected(false)) {
        FBof = false;
        FEof = true;
    } else {
        SetEmpty();
    }
}

// Takes one step to the next accepted record in the active order. On failure a filtered cursor is
// put back where it started, and the end flags are left for StepRecordIn to set.
bool TDataCursor::StepActive(bool forward) {
    const bool built = EnsureFilterBitmap();
    if (FIndexNumber == kRecordNumberOrder) {
        int32_t n = FRecordNumber;
        // A set found current needs no second look; one just built does (it may be stale).
        if (!(built ? RecordNumberNext(n, forward) : FilteredSetNext(n, forward))) {
            return false;
        }
        FRecordNumber = n;
        std::memcpy(FCurrentKey.data(), &n, 4);
        return true;
    }
    if (UsesFilterKeys()) {
        return StepFilterKey(forward);
    }
    // A filtered step may pass rejected keys before it fails: it then goes back to its start.
    const TPosition savedPos = FCurrent;
    const int32_t savedNumber = FRecordNumber;
    std::array<uint8_t, kMaxKeySize> savedKey;
    // The key is saved only for a filtered cursor, and the restore below has the same condition;
    // without it the buffer would be copied back uninitialised.
    if (FFiltered) {
        CopyKeyBytes(savedKey.data(), FCurrentKey.data(), FKeyLength);
    }
    for (;;) {
        // The cheapest step is tried first. Its success is taken without the InActiveSet and
        // BeyondWalk checks that guard the two slower ways below.
        bool ok = StepWithinPage(forward);
        if (!ok) {
            TPosition pos;
            if (CurrentPosition(pos)) {
                ok = (forward ? StepForward(pos) : StepBackward(pos)) && InActiveSet(pos) &&
                     !BeyondWalk(pos, forward);
            } else {
                // The current key left the tree: the neighbour is the first key beyond it.
                ok = Seek(FCurrentKey.data(), FKeyLength,
                          forward ? TSeek::FirstAbove : TSeek::LastBelow, pos) &&
                     InActiveSet(pos) && !BeyondWalk(pos, forward);
            }
            if (ok) {
                TakePosition(pos);
            }
        }
        if (!ok) {
            if (FFiltered) {
                FCurrent = savedPos;
                std::memcpy(FCurrentKey.data(), savedKey.data(), FKeyLength);
                FRecordNumber = savedNumber;
            }
            return false;
        }
        // A rejected record is not an end: the loop steps on from it, since TakePosition or the
        // step within the page has already made it the current position.
        if (Accepts(FRecordNumber)) {
            return true;
        }
    }
}

TErrorCode TDataCursor::GetNextRecord(uint8_t* record) {
    return StepRecord(true, record);
}

TErrorCode TDataCursor::GetPriorRecord(uint8_t* record) {
    return StepRecord(false, record);
}

// Tries the step without a read lock and falls back to a locked one. Both ways run the same
// StepRecordIn, so the cached attempt must leave nothing behind that would make the second run
// count from a different place.
TErrorCode TDataCursor::StepRecord(bool forward, uint8_t* record) {
    CheckActive();
    // A caller reading row by row: while no writer has begun since the table was last looked
    // at, the step answers from the cache and takes no read lock (one look at the data header's
    // shared view instead of a lock pair and a header read per row).
    if (FReadDepth == 0 && !NoSharedLocks() && FTable->BeginCachedRead()) {
        // Everything that says where the cursor stands is saved before the attempt, because
        // StepRecordIn may already have moved it when the cached read turns out to be outdated.
        const TPosition position = FCurrent;
        const int32_t number = FRecordNumber;
        const int32_t lastRead = FLastReadNumber;
        const bool bof = FBof;
        const bool eof = FEof;
        // Kept in place: the key's length is the index's, the same from step to step.
        if (FStepSavedKey.size() == FCurrentKey.size()) {
            CopyKeyBytes(FStepSavedKey.data(), FCurrentKey.data(), FCurrentKey.size());
        } else {
            FStepSavedKey.assign(FCurrentKey.begin(), FCurrentKey.end());
        }
        // Raises the read depth so that nested calls see a section already open, and undoes that
        // on return and on an exception alike.
        struct TCachedSection {
            TDataCursor& C;
            explicit TCachedSection(TDataCursor& c) : C(c) { ++C.FReadDepth; }
            ~TCachedSection() {
                --C.FReadDepth;
                C.FTable->EndCachedRead();
            }
        };
        try {
            // Declared inside the try block, so it is destroyed before the handler runs. The read
            // depth is then back to 0 and the cached read has ended when the locked section below
            // opens.
            TCachedSection section(*this);
            SyncIfChanged();
            return StepRecordIn(forward, record);
        } catch (const ECachedReadOutdated&) {
            // A writer came in between: the step starts again from where it stood, under the
            // read lock, which notices the change and re-finds the position by its key.
            FCurrent = position;
            FRecordNumber = number;
            FLastReadNumber = lastRead;
            FBof = bof;
            FEof = eof;
            FCurrentKey.assign(FStepSavedKey.begin(), FStepSavedKey.end());
        }
    }
    TReadSection read(*this);
    return StepRecordIn(forward, record);
}

// Shared by the cached and the locked step. A null record is allowed and just moves the cursor, as
// SetToRecNo does.
TErrorCode TDataCursor::StepRecordIn(bool forward, uint8_t* record) {
    // From the end the step is made towards (Bof before a forward step), the cursor enters at
    // the first record of the other end; otherwise it takes one step.
    bool ok = false;
    if (forward ? FBof : FEof) {
        ok = forward ? GoToFirst() : GoToLast();
        if (!ok) {
            SetEmpty();
        }
    } else {
        ok = StepActive(forward);
    }
    if (ok) {
        FBof = FEof = false;
        ok = SkipRejected(forward);
    }
    if (!ok) {
        // Past the end: that end's flag (an empty set keeps both).
        bool& end = forward ? FEof : FBof;
        // The position stays on the last record reached. With FEof set, a following backward step
        // enters through GoToLast and returns that last record again instead of the one before it.
        end = true;
        if (record != nullptr) {
            std::memset(record, 0, FCurrentRecord.size());
        }
        return forward ? TARN_EOF : TARN_BOF;
    }
    if (record != nullptr) {
        std::memcpy(record, FCurrentRecord.data(), FCurrentRecord.size());
    }
    return TARN_NONE;
}

// Returns the current record, or the end flag's code with a zeroed buffer. With lock set, record
// is also an input: it must hold the image the caller read earlier, because that image is compared
// with the stored one before it is overwritten.
TErrorCode TDataCursor::GetCurRecord(uint8_t* record, bool lock) {
    TReadSection read(*this);
    // The record read under its lock and found unchanged is the current record: it is not read
    // a second time. An exclusive cursor takes no record locks and has no other writer to
    // check against.
    bool current = false;
    if (lock && !FExclusive && record != nullptr && !(FBof || FEof) && FRecordNumber != 0) {
        std::vector<uint8_t>& checked = FCheckedRecord;
        checked.resize(static_cast<size_t>(GetRecordSize()));
        // Remembers whether this call took the lock, so that a failed check releases its own lock
        // and not one that was there before. After a successful check the lock is kept.
        bool locked = false;
        if (PessimisticLocks() && !FTable->IsRecordLocked(FRecordNumber)) {
            LockRecord(FRecordNumber);
            locked = true;
        }
        const bool live = ReadRecordByNumber(FRecordNumber, checked.data());
        // The caller's image counts as outdated when the 16 bytes at offset 9 differ from the
        // stored ones, even if the record still exists. Both cases raise the same error.
        if (!live || std::memcmp(checked.data() + 9, record + 9, 16) != 0) {
            if (locked) {
                UnlockRecord(FRecordNumber);
            }
            Raise(TARN_KEYORRECDELETED);
        }
        // Swapping hands over the image just read without a copy and leaves the old buffer in
        // FCheckedRecord for the next call. If the sizes differ, the image is not usable as it is
        // and ReadCurrentRecord loads it below.
        if (checked.size() == FCurrentRecord.size()) {
            FCurrentRecord.swap(checked);
            FCurrentRecordUnread = false;
            current = true;
        }
    }
    TErrorCode result = TARN_NONE;
    if (FBof && FEof) {
        result = TARN_NOCURRREC;
    } else if (FBof) {
        result = TARN_BOF;
    } else if (FEof) {
        result = TARN_EOF;
    }
    if (result == TARN_NONE) {
        if (!current) {
            ReadCurrentRecord();
        }
        // A non-zero status byte marks a slot that holds no live record (RemoveLostRecord writes 1
        // there), except for the cached-copy status, which is accepted.
        if ((FCurrentRecord[0] != 0 && FCurrentRecord[0] != kCachedCopyStatus) ||
            FRecordNumber == 0) {
            result = TARN_NOCURRREC;
        }
    }
    if (record != nullptr) {
        if (result == TARN_NONE) {
            std::memcpy(record, FCurrentRecord.data(), FCurrentRecord.size());
        } else {
            std::memset(record, 0, FCurrentRecord.size());
        }
    }
    return result;
}

// Sets the 1-based index positions of the first and last key in the range. Both stay 0 when either
// end finds no key inside the set, so a first position below 1 means an empty range. Filters are
// not considered.
void TDataCursor::ComputeRangePositions() {
    FRangeFirstPos = FRangeLastPos = 0;
    TPosition a;
    TPosition b;
    if (!FRangeActive) {
        const int64_t n = IndexKeyCount();
        if (n > 0) {
            FRangeFirstPos = 1;
            FRangeLastPos = n;
        }
        return;
    }
    if (!Seek(FRangeStartKey.data(), FKeyLength, TSeek::FirstNotBelow, a) || !InActiveSet(a)) {
        return;
    }
    if (!Seek(FRangeEndKey.data(), FKeyLength, TSeek::LastNotAbove, b) || !InActiveSet(b)) {
        return;
    }
    FRangeFirstPos = a.Ordinal;
    FRangeLastPos = b.Ordinal;
}

// Filters take precedence: the count comes from the bitmap. Otherwise it is the key count of the
// index or the width of the range; first position 11 and last position 15 give 5 records.
int64_t TDataCursor::GetRecordCount() {
    TReadSection read(*this);
    if (FFiltered) {
        EnsureFilterBitmap();
        return FFilteredCount;
    }
    if (!FRangeActive) {
        return IndexKeyCount();
    }
    ComputeRangePositions();
    return FRangeFirstPos > 0 && FRangeLastPos >= FRangeFirstPos
               ? FRangeLastPos - FRangeFirstPos + 1
               : 0;
}

// Gives the 1-based number of the current record within the range, or 0 when there is none to
// give: in an empty set, in record-number order, or when no ordinal can be found.
int64_t TDataCursor::GetRecNo() const {
    if ((FBof && FEof) || FIndexNumber == kRecordNumberOrder) {
        return 0;
    }
    if (FCurrent.Page == 0 || FCurrent.Ordinal <= 0) {
        // Positioned by key only (after a write) or found without counting: count now.
        auto* self = const_cast<TDataCursor*>(this);
        TPosition pos;
        if (self->Seek(FCurrentKey.data(), FKeyLength, TSeek::FirstNotBelow, pos)) {
            self->TakePosition(pos);
        }
    }
    if (FCurrent.Ordinal <= 0) {
        return 0;
    }
    // Under filters the number is the position in the whole index.
    if (!FRangeActive || FFiltered) {
        return FCurrent.Ordinal;
    }
    const_cast<TDataCursor*>(this)->ComputeRangePositions();
    // With the range starting at index position 11, a record at position 14 is number 4.
    // SetToRecNo does the reverse sum.
    return FCurrent.Ordinal - FRangeFirstPos + 1;
}

// Moves to record number n as GetRecNo counts it. Three ways: through the whole index under
// filters, by ordinal within the range, or by walking when the index keeps no key statistics or
// the order is by record number. Numbers below 1 are refused and leave the cursor alone.
bool TDataCursor::SetToRecNo(int64_t n) {
    TReadSection read(*this);
    if (n < 1) {
        return false;
    }
    EnsureFilterBitmap();
    if (FFiltered && FIndexNumber != kRecordNumberOrder &&
        !Index().GetDescriptor(FIndexNumber).NoKeyStatistics) {
        // The accepted record at index position n, or the first one after it.
        TPosition pos;
        if (!SeekOrdinal(n, pos)) {
            return false;
        }
        TakePosition(pos);
        // Position n counts through the whole index, so it can lie outside an active range; the
        // cursor then starts from the first accepted record of the set.
        if (!InActiveSet(pos) && !GoToFirst()) {
            SetEmpty();
            return false;
        }
        if (!(Accepts(FRecordNumber) || StepActive(true)) || !SkipRejected(true)) {
            // Nothing is accepted from position n onwards, so the cursor ends on the last accepted
            // record with FEof set, or empty, and the call still reports failure.
            if (GoToLast() && SkipRejected(false)) {
                FBof = false;
                FEof = true;
            } else {
                SetEmpty();
            }
            return false;
        }
        FBof = FEof = false;
        // The cursor may have moved on to a later accepted record, so success means that it stands
        // exactly at position n.
        return GetRecNo() == n;
    }
    if (FIndexNumber != kRecordNumberOrder &&
        !Index().GetDescriptor(FIndexNumber).NoKeyStatistics) {
        // Straight down the subtree counts.
        ComputeRangePositions();
        // Number 4 in a range that starts at index position 11 is ordinal 14. The test below
        // refuses an empty range and a number past its end before the cursor moves.
        const int64_t ordinal = FRangeFirstPos + n - 1;
        TPosition pos;
        if (FRangeFirstPos < 1 || ordinal > FRangeLastPos || !SeekOrdinal(ordinal, pos)) {
            return false;
        }
        TakePosition(pos);
        FBof = FEof = false;
        ReadCurrentRecord();
        return true;
    }
    if (!GoToFirst()) {
        return false;
    }
    // FBof has to be cleared before the walk: with it set, the first GetNextRecord would enter
    // through GoToFirst again and the walk would end one record short. The loop makes n - 1 steps,
    // so n = 1 makes none.
    FBof = FEof = false;
    for (int64_t i = 1; i < n; ++i) {
        if (GetNextRecord(nullptr) != TARN_NONE) {
            return false;
        }
    }
    ReadCurrentRecord();
    return true;
}

// --- Searches --------------------------------------------------------------------------------

bool TDataCursor::KeyMatchesCurrent(const uint8_t* key, uint16_t length) const {
    // Rebuilds the key from the record image under the active index, so the image must have been
    // read first. A length that stops before the RecordID tail makes any record with the same
    // field values match.
    std::vector<uint8_t> current(FKeyLength);
    BuildKeyFromRecord(FCurrentRecord.data(), current.data());
    return CompareIndexKeys(current.data(), key, length) == 0;
}

[[gnu::hot]] bool TDataCursor::SearchKey(const uint8_t* key, uint16_t length, bool nearest) {
    // Positions on the first key of the active set not below the key (within length bytes);
    // true on an exact match. Without nearest a failed search leaves the position alone.
    // Under filters only an accepted record matches; nearest goes on to the next accepted one.
    EnsureFilterBitmap();
    TPosition pos;
    // A leaf that is not cached is searched where the file holds it (see Seek); a range needs
    // the page for its check.
    std::array<uint8_t, kMaxKeySize> foundKey;
    TFoundEntry found{foundKey.data()};
    // With no range active, the found entry can bring the key and link along, and the leaf page
    // need not be read for the comparison.
    if (Seek(key, length, TSeek::FirstNotBelow, pos, false, FRangeActive ? nullptr : &found) &&
        InActiveSet(pos)) {
        bool match;
        int32_t link;
        if (found.Known) {
            // Plain keys compare as their bytes do (CompareIndexKeys), inline for a short key.
            match = FPlainKeys && FIndexNumber != kRecordNumberOrder
                        ? CompareKeyBytes(found.Key, key, length) == 0
                        : CompareIndexKeys(found.Key, key, length) == 0;
            link = found.Link;
        } else {
            TPageRef page = ReadPage(pos.Page);
            match = CompareIndexKeys(page->GetKey(pos.Pos), key, length) == 0;
            link = page->GetKeyLink(pos.Pos);
        }
        const bool accepted = Accepts(link);
        // An exact match on a rejected record does not count. Without nearest it falls through to
        // the failure return with the position untouched.
        if ((match && accepted) || nearest) {
            TakePosition(pos, &found);
            if (accepted) {
                FBof = FEof = false;
                // With nearest this can be false although the cursor has moved, so the result
                // tells about the match and not about the position.
                return match;
            }
            if (StepActive(true)) {
                FBof = FEof = false;
                // False even if the next accepted key shares the searched prefix. Find and
                // LocateByIndex therefore compare the record they landed on with
                // KeyMatchesCurrent.
                return false;
            }
        }
    }
    // No accepted key at or after the one searched: the cursor goes to the last record and FEof
    // tells the caller that it ran past the end.
    if (nearest) {
        if (GoToLast()) {
            FBof = false;
            FEof = true;
        } else {
            SetEmpty();
        }
    }
    return false;
}

// Searches by a ready key or by the field values in a record image. A whole unique key is looked
// up exactly; anything less is searched as a prefix. The buffer in record receives the current
// image whether or not there was a match, so the result has to be checked.
[[gnu::hot]] bool TDataCursor::Find(bool keyGiven, const uint8_t* source, int32_t fieldCount,
                                    bool nearest, uint16_t partialLength, uint8_t* record) {
    TReadSection read(*this);
    if (source == nullptr || FIndexNumber == kRecordNumberOrder) {
        return false;
    }
    std::array<uint8_t, kMaxKeySize> key;
    if (keyGiven) {
        std::memcpy(key.data(), source, FKeyLength);
    } else {
        BuildKeyFromRecord(source, key.data());
    }
    uint16_t used = 0;
    // A non-unique index counts as partial even with all its fields given, because its keys end in
    // a RecordID that the searched values do not determine.
    const bool partial = (fieldCount > 0 && fieldCount < FIndexFieldCount) || !FIndexUnique ||
                         (fieldCount == 0 && partialLength != 0);
    bool result;
    if (partial) {
        if (!FIndexUnique && fieldCount == 0 && partialLength == 0) {
            fieldCount = FIndexFieldCount;
        }
        // For all fields of a non-unique index, used ends right before the RecordID tail, and the
        // padding then puts the search in front of the first duplicate.
        used = UsedKeyLength(fieldCount, partialLength);
        PadKeyLow(key.data(), used);
        // A prefix search moves to the nearest record whatever the nearest argument says; that
        // argument matters for whole unique keys only.
        result = SearchKey(key.data(), used, true);
        if (!(FBof && FEof)) {
            ReadCurrentRecord();
            // The answer comes from the record landed on, since SearchKey reports false once it
            // has stepped over a rejected record, even when the accepted one still matches the
            // prefix. Under FEof the cursor merely rests on the last record, which is no match.
            result = !FEof && KeyMatchesCurrent(key.data(), used);
        }
    } else {
        // No filter can reject the record found, so an exact match needs no second look.
        result = SearchKey(key.data(), FKeyLength, nearest);
        ReadCurrentRecord();
    }
    if (record != nullptr) {
        std::memcpy(record, FCurrentRecord.data(), FCurrentRecord.size());
    }
    return result;
}

// A shortcut for a single integer value: when the active index is unique and has just this field,
// the key can be made from the value without a record image. Other cases go through
// FindFieldValueInRecord. Here value must point to a present value, as the key is built with its
// presence byte set.
[[gnu::hot]] bool TDataCursor::FindFieldValue(int32_t position, const uint8_t* value,
                                             uint8_t* record) {
    const TFieldDescriptor* f =
        FActive && !FFieldMapped && FIndexNumber != kRecordNumberOrder && FIndexUnique &&
                FIndexFieldCount == 1 && FIndexFieldPositions[0] == position && position >= 1
            ? FieldAtPosition(position)
            : nullptr;
    if (f == nullptr || f->IsComputed() ||
        (f->DataType != kFieldSmallInt && f->DataType != kFieldInteger &&
         f->DataType != kFieldWord && f->DataType != kFieldLargeInt)) [[unlikely]] {
        return FindFieldValueInRecord(position, value, record);
    }
    TReadSection read(*this);
    // The key BuildKeyFromRecord makes of a record holding the value: its presence byte and the
    // value's key bytes; a unique index adds no RecordID.
    std::array<uint8_t, kMaxKeySize> key;
    std::memset(key.data(), 0, FKeyLength);
    // Eight bytes hold the largest of the accepted types; shorter values leave the rest zero.
    std::array<uint8_t, 8> copy{};
    std::memcpy(copy.data(), value, std::min<size_t>(f->DataSize, copy.size()));
    key[0] = 1;
    FieldValueToKey(*f, copy.data(), key.data(), FLocaleID, FIndexCaseInsensitive);
    // A miss leaves the position alone, so the image read next is that of the record the cursor
    // already stood on.
    const bool result = SearchKey(key.data(), FKeyLength, false);
    ReadCurrentRecord();
    if (record != nullptr) {
        std::memcpy(record, FCurrentRecord.data(), FCurrentRecord.size());
    }
    return result;
}

bool TDataCursor::FindFieldValueInRecord(int32_t position, const uint8_t* value,
                                         uint8_t* record) {
    // Builds a probe record holding just this value, so that the usual key building can be used.
    // Index fields other than this one enter the key as InitRecord leaves them.
    std::vector<uint8_t> probe(static_cast<size_t>(GetRecordSize()));
    InitRecord(probe.data());
    StoreFieldBytes(position, probe.data(), value);
    return Find(false, probe.data(), 0, false, 0, record);
}

// Goes straight to the index, past SearchKey, so neither the active range nor the filters are
// consulted. A key that is not found leaves the cursor where it was, as the position is taken only
// after the comparison.
bool TDataCursor::FindKeyInRecord(const uint8_t* source, uint8_t* record) {
    if (source == nullptr || FIndexNumber == kRecordNumberOrder) {
        return false;
    }
    std::vector<uint8_t> key(FKeyLength);
    BuildKeyFromRecord(source, key.data());
    // A non-unique key is compared without its 4-byte RecordID tail: a 9-byte key is matched on
    // its first 5 bytes, and the first duplicate is the one found.
    const uint16_t length = FIndexUnique ? FKeyLength : static_cast<uint16_t>(FKeyLength - 4);
    if (!FIndexUnique) {
        PadKeyLow(key.data(), length);
    }
    TPosition pos;
    if (!Seek(key.data(), length, TSeek::FirstNotBelow, pos)) {
        return false;
    }
    {
        TPageRef page = ReadPage(pos.Page);
        if (CompareIndexKeys(page->GetKey(pos.Pos), key.data(), length) != 0) {
            return false;
        }
    }
    TakePosition(pos);
    FBof = FEof = false;
    ReadCurrentRecord();
    if (record != nullptr) {
        std::memcpy(record, FCurrentRecord.data(), FCurrentRecord.size());
    }
    return true;
}

// Positions on the first accepted record at or after the given leading fields and reports no
// result; callers read the flags and the record. A fieldCount of 0, or one that covers the whole
// index, searches the complete key, including the RecordID tail taken from source.
void TDataCursor::FindPartialKey(const uint8_t* source, int32_t fieldCount) {
    if (source == nullptr || FIndexNumber == kRecordNumberOrder) {
        return;
    }
    std::vector<uint8_t> key(FKeyLength);
    BuildKeyFromRecord(source, key.data());
    if (fieldCount > 0 && fieldCount < FIndexFieldCount) {
        PadKeyLow(key.data(), UsedKeyLength(fieldCount, 0));
    }
    SearchKey(key.data(), FKeyLength, true);
    // When the search ran past the end, the last record becomes an ordinary current record instead
    // of an end position. The FBof test leaves an empty set as it is.
    if (FEof && !FBof && GoToLast()) {
        FEof = false;
    }
    ReadCurrentRecord();
}

// --- Bookmarks ------------------------------------------------------------------------------

void TDataCursor::GetCurrentKey(uint8_t* key) const {
    // The caller's buffer needs GetKeySize bytes, which is 4 in record-number order.
    std::memcpy(key, FCurrentKey.data(), GetKeySize());
}

int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b) const {
    // Record numbers are stored in native byte order and can't be ordered bytewise: on a
    // little-endian machine 256 begins with a zero byte and would sort before 1.
    if (FIndexNumber == kRecordNumberOrder) {
        int32_t x;
        int32_t y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return CompareIndexKeys(a, b, FKeyLength);
}

// Returns true only if the bookmarked record itself was found. With nearest the cursor may stand
// on a neighbour although the result is false; without it, a miss leaves the cursor unmoved.
bool TDataCursor::SetToBookmark(const uint8_t* key, bool nearest) {
    TReadSection read(*this);
    if (FIndexNumber == kRecordNumberOrder) {
        int32_t n;
        std::memcpy(&n, key, 4);
        EnsureFilterBitmap();
        bool found = ReadRecordByNumber(n, nullptr) && Accepts(n);
        if (!found) {
            if (!nearest) {
                return false;
            }
            // The search does not look at its starting number, so it begins one below n to take
            // slots from n upwards.
            int32_t k = n - 1;
            if (!RecordNumberNext(k, true)) {
                // The failed forward search left k at n - 1. Going back from there would miss slot
                // n - 1, so the backward search starts at n.
                k = n;
                if (!RecordNumberNext(k, false)) {
                    SetEmpty();
                    return false;
                }
            }
            n = k;
        }
        FRecordNumber = n;
        std::memcpy(FCurrentKey.data(), &n, 4);
        FBof = FEof = false;
        ReadCurrentRecord();
        return found;
    }
    const bool found = SearchKey(key, FKeyLength, nearest);
    if (found || nearest) {
        ReadCurrentRecord();
    }
    return found;
}

// --- Ranges ----------------------------------------------------------------------------------

void TDataCursor::SetRange(bool keysGiven, const uint8_t* start, int32_t startFieldCount,
                           const uint8_t* end, int32_t endFieldCount) {
    // Builds two full-length keys and makes them the limits of the active set. Both ends are
    // inclusive, and a null source leaves its end open. The call has no effect in record-number
    // order, which has no keys to limit.
    TReadSection read(*this);
    if (FIndexNumber == kRecordNumberOrder) {
        return;
    }
    FRangeStartKey.assign(FKeyLength, 0);
    FRangeEndKey.assign(FKeyLength, 0);
    auto make = [&](const uint8_t* source, int32_t fieldCount, std::vector<uint8_t>& key,
                    bool low) {
        // With no source, used stays 0 and the padding fills the whole key with its lowest or
        // highest value, which opens the range at that end.
        uint16_t used = 0;
        if (source != nullptr) {
            if (keysGiven) {
                std::memcpy(key.data(), source, FKeyLength);
            } else {
                BuildKeyFromRecord(source, key.data());
            }
            // A fieldCount of 0 means all index fields. The RecordID tail is outside used in
            // either case, so the padding makes the start precede, and the end follow, all
            // duplicates of the given values.
            used = UsedKeyLength(fieldCount == 0 ? FIndexFieldCount : fieldCount, 0);
        }
        if (low) {
            PadKeyLow(key.data(), used);
        } else {
            PadKeyHigh(key.data(), used);
        }
    };
    make(start, startFieldCount, FRangeStartKey, true);
    make(end, endFieldCount, FRangeEndKey, false);
    FRangeActive = true;
    // The filter bitmap was built for the previous range, so it is dropped before SetToBegin looks
    // for the first record.
    FFilterBitmapValid = false;
    SetToBegin();
}

void TDataCursor::ResetRange() {
    FRangeActive = false;
    FFilterBitmapValid = false;
    // A range can be reset on a cursor that is not active; there is then no set to position in.
    if (FActive) {
        SetToBegin();
    }
}

// --- Locate ----------------------------------------------------------------------------------

bool TDataCursor::FindIndexForFields(int32_t fieldCount, const uint16_t* fieldNumbers,
                                     bool caseInsensitive, bool compareDescending,
                                     uint8_t& indexNumber) {
    // Takes the first index, from slot 0 upwards, whose leading fields are the wanted ones in the
    // same order. An index on fields 3, 5, 7 fits a search for 3, 5 but not one for 5, 3 or for 5
    // alone. indexNumber is written only on success.
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        const TIndexDescriptor& d = GetIndexDesc(slot);
        bool fits = d.FieldCount >= fieldCount && fieldCount > 0;
        if (compareDescending && d.Descending != 0) {
            fits = false;
        }
        for (int32_t i = 0; i < fieldCount && fits; ++i) {
            const uint16_t number = fieldNumbers[i];
            if (d.FieldNumbers[static_cast<size_t>(i)] != number) {
                fits = false;
            }
            if (compareDescending && d.FieldDescending[static_cast<size_t>(i)] != 0) {
                fits = false;
            }
            const TFieldDescriptor* f = Data().FindFieldByNumber(number);
            // Case matters only for string fields: their keys are built with the index's case
            // rule, so an index with the other rule would find too much or too little.
            if (f != nullptr && f->DataType == kFieldString &&
                (d.CaseInsensitive != 0) != caseInsensitive) {
                fits = false;
            }
        }
        if (fits) {
            indexNumber = static_cast<uint8_t>(slot);
            return true;
        }
    }
    return false;
}

bool TDataCursor::LocateByIndex(uint8_t index, int32_t fieldCount, const uint16_t* /*numbers*/,
                                const uint8_t* values, int16_t partialLength, bool nearest) {
    // Searches in the given index, which need not be the active one, then returns to the
    // remembered index and looks the record up again there by its own key. The values argument is
    // a record image, as BuildKeyFromRecord expects.
    const uint8_t remembered = FIndexNumber;
    const std::vector<uint8_t> rememberedKey = FCurrentKey;
    const bool rangeWasActive = FRangeActive;
    bool result = false;
    std::vector<uint8_t> key;
    uint16_t used = 0;
    try {
        SelectIndex(index);
        key.assign(FKeyLength, 0);
        BuildKeyFromRecord(values, key.data());
        // A negative partialLength counts as none.
        used =
            UsedKeyLength(fieldCount, static_cast<uint16_t>(std::max<int16_t>(partialLength, 0)));
        if (used < FKeyLength) {
            PadKeyLow(key.data(), used);
        }
        // The range keys belong to the remembered index, so the range is switched off while
        // another index is searched; its bytes would mean nothing there.
        FRangeActive = rangeWasActive && index == remembered;
        result = SearchKey(key.data(), used, true) || nearest;
        if (!(FBof && FEof) && !FEof) {
            ReadCurrentRecord();
            result = KeyMatchesCurrent(key.data(), used);
        } else {
            result = false;
        }
    } catch (...) {
        // The index is selected again before the key is put back, because the saved key belongs to
        // that index.
        SelectIndex(remembered);
        FCurrentKey = rememberedKey;
        FRangeActive = rangeWasActive;
        throw;
    }
    // The image is copied before the index changes back, since the record found is the one link
    // between the two orders.
    const std::vector<uint8_t> record = FCurrentRecord;
    SelectIndex(remembered);
    FRangeActive = rangeWasActive;
    FCurrentKey = rememberedKey;
    if (!result) {
        return false;
    }
    // Re-position on the record found within the active index.
    FCurrentRecord = record;
    FCurrentRecordUnread = false;
    // The key is built after the switch back and so follows the layout of the active index,
    // RecordID tail included. The exact search can then hit only this record, not a duplicate.
    std::vector<uint8_t> own(FKeyLength);
    BuildKeyFromRecord(FCurrentRecord.data(), own.data());
    if (FIndexNumber == kRecordNumberOrder) {
        // Record-number order needs no search: the record carries its own number at offset 1.
        std::memcpy(&FRecordNumber, FCurrentRecord.data() + 1, 4);
        std::memcpy(FCurrentKey.data(), &FRecordNumber, 4);
        FBof = FEof = false;
        return true;
    }
    const bool found = SearchKey(own.data(), FKeyLength, false);
    ReadCurrentRecord();
    return found;
}

bool TDataCursor::LocateByFilter(int32_t fieldCount, const uint16_t* fieldNumbers,
                                 const uint8_t* values, bool caseInsensitive,
                                 int16_t partialLength) {
    // A temporary filter of one equality per listed field, joined by AND. Strings compare as
    // texts (case-insensitive on request, the last one on its first partialLength characters);
    // every other type compares by value, since its stored bytes are no text (a text comparison
    // of the bytes made 256 equal to 0).
    TExpToken* tree = nullptr;
    // Until AddFilter takes it, the tree built so far belongs to this function through a raw
    // pointer, so each early way out frees it. Nodes not yet linked are held by TExpTokenTree and
    // go by themselves.
    try {
        for (int32_t i = 0; i < fieldCount; ++i) {
            // Positions count from 1, so 0 stands for a field that is not among the cursor's
            // fields; the search then fails as a whole.
            int32_t position = 0;
            for (int32_t p = 1; p <= GetFieldCount() && position == 0; ++p) {
                if (FFields[static_cast<size_t>(p - 1)].FieldNumber == fieldNumbers[i]) {
                    position = p;
                }
            }
            if (position == 0) {
                FreeExpTokenTree(tree);
                return false;
            }
            const TFieldDescriptor& f = FFields[static_cast<size_t>(position - 1)];
            TExpTokenTree column(new TExpToken);
            column->Kind = tkColumn;
            column->ColumnName = f.Name;
            column->Text = f.Name;
            column->FieldNo = static_cast<int16_t>(position);
            column->DataType = f.DataType;
            column->SubType = f.SubType;
            column->DataSize = f.DataSize;
            column->Scale = f.DataScale;
            TExpTokenTree constant(new TExpToken);
            constant->Kind = tkConstant;
            constant->DataType = f.DataType;
            constant->SubType = f.SubType;
            constant->Scale = f.DataScale;
            constant->SetDataSize(f.DataSize);
            constant->ClearData();
            const bool isNull = IsFieldNull(position, values);
            constant->IsNull = isNull;
            if (!isNull) {
                GetFieldData(position, values, constant->Data());
            }
            const bool isString = f.DataType == kFieldString;
            TExpTokenTree compare(new TExpToken);
            compare->Kind = isString ? tkStringCompare : tkBinary;
            compare->Code = ec::Equal;
            compare->Text = "=";
            compare->DataType = vtBoolean;
            compare->DataSize = 2;
            compare->CaseInsensitive = isString && caseInsensitive;
            if (isString && !isNull && i == fieldCount - 1 && partialLength > 0) {
                compare->PartialLength = partialLength;
            }
            // The parent pointers are set while compare still owns its node; the release calls
            // that follow hand over the nodes without moving them.
            column->Parent = compare.get();
            constant->Parent = compare.get();
            compare->Left = column.release();
            compare->Right = constant.release();
            if (tree == nullptr) {
                tree = compare.release();
            } else {
                // Each further comparison becomes the right side of a new AND over the tree so
                // far, so three fields give (first AND second) AND third.
                TExpTokenTree chain(new TExpToken);
                chain->Kind = tkBinary;
                chain->Code = ec::And;
                chain->Text = "AND";
                chain->DataType = vtBoolean;
                chain->DataSize = 2;
                tree->Parent = chain.get();
                compare->Parent = chain.get();
                chain->Left = tree;
                chain->Right = compare.release();
                tree = chain.release();
            }
        }
    } catch (...) {
        FreeExpTokenTree(tree);
        throw;
    }
    TFilter* filter = nullptr;
    try {
        filter = AddFilter(nullptr, {}, tree, true, nullptr, false, false, false, false);
    } catch (...) {
        // This is the last place where the tree is freed here; once AddFilter has returned, only
        // the filter is dropped.
        FreeExpTokenTree(tree);
        throw;
    }
    bool found = false;
    try {
        ActivateFilter(filter);
        if (FFilteredCount > 0 && GoToFirst()) {
            FBof = FEof = false;
            found = SkipRejected(true);
        }
    } catch (...) {
        // The temporary filter must not outlive the call, so it is dropped on the failing way too.
        DropFilter(filter);
        throw;
    }
    DropFilter(filter);
    // The flags are read after the filter is gone, so a record counts as found only if the cursor
    // still stands on one then.
    return found && !(FBof && FEof);
}

// Looks for a record by field values, through a fitting index if there is one and through a
// temporary filter otherwise. A search that finds nothing puts the cursor back exactly as it was.
// An exception passes through without that restore.
bool TDataCursor::Locate(int32_t fieldCount, const uint16_t* fieldNumbers, const uint8_t* values,
                         bool caseInsensitive, int16_t partialLength, uint8_t* record) {
    TReadSection read(*this);
    if (values == nullptr || fieldCount <= 0) {
        return false;
    }
    // Limits the search to as many fields as an index can have; values for further fields are not
    // compared.
    fieldCount = std::min(fieldCount, kMaxIndexFields);
    // The position to go back to when nothing is found.
    const std::vector<uint8_t> savedKey = FCurrentKey;
    const TPosition savedPos = FCurrent;
    const int32_t savedNumber = FRecordNumber;
    const bool savedBof = FBof;
    const bool savedEof = FEof;
    const std::vector<uint8_t> savedRecord = FCurrentRecord;
    const bool savedUnread = FCurrentRecordUnread;
    bool found = false;
    uint8_t index = 0;
    // An active range belongs to the active index, and another index could not honour it. In that
    // case the filter search is used even though an index fits.
    if (FindIndexForFields(fieldCount, fieldNumbers, caseInsensitive, false, index) &&
        (!FRangeActive || index == FIndexNumber)) {
        const bool partial = partialLength > 0;
        // For a partial search the last field is left out of the whole fields and enters through
        // partialLength. Two fields with a partialLength of 3 become one whole segment plus a
        // presence byte and three characters.
        found = LocateByIndex(index, partial ? fieldCount - 1 : fieldCount, fieldNumbers, values,
                              partialLength, partial);
    } else {
        found = LocateByFilter(fieldCount, fieldNumbers, values, caseInsensitive, partialLength);
    }
    if (!found) {
        FCurrentKey = savedKey;
        FCurrent = savedPos;
        FRecordNumber = savedNumber;
        FBof = savedBof;
        FEof = savedEof;
        FCurrentRecord = savedRecord;
        FCurrentRecordUnread = savedUnread;
        return false;
    }
    FBof = FEof = false;
    if (record != nullptr) {
        std::memcpy(record, FCurrentRecord.data(), FCurrentRecord.size());
    }
    return true;
}

}  // namespace tarn
