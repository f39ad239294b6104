/*
 * Stores a table's rows as numbered slots of equal size in one file and keeps the counters for row
 * ids, versions and identity values in the file header. Ordinarily a row comes pinned from the
 * base class's cache through GetRow or AllocateRow, its setters mark it modified, and ReleaseRow
 * gives it back. Between BeginAppend and EndAppend new rows pass the cache by: their bytes gather
 * in a run described by FAppendFirst and FAppendedBytes, which WriteAppended puts into the file in
 * one piece. Reading a number from FAppendFirst on forces that write first. VerifyContents checks
 * the free list, then the rows, then the counters, each step using what the one before found.
 */
#include "engines/wrendb/storage/wdb_rowset_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_numeric.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

std::u16string Num(int64_t value) {
    return LargeIntToStr(value);
}

// The reserved byte, LastUpdated and the three counters after the common header.
constexpr int32_t kRowHeaderAdditions = 21;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TWDBRowsetRow

TWDBRowsetRow::TWDBRowsetRow(TWDBRowsetManager& manager) : TWDBTableFileBuffer(manager) {}

TWDBRowsetRow::TWDBRowsetRow(TWDBRowsetManager& manager, uint8_t* bytes, int32_t size)
    : TWDBTableFileBuffer(manager, bytes, size) {}

void TWDBRowsetRow::WriteHeader(TWDBMemoryStream& stream) {
    TWDBTableFileBuffer::WriteHeader(stream);
    // The base call has dealt with the 4-byte Link, so 17 - 4 = 13 bytes remain: one of status and
    // four each of version, update counter and reserved.
    constexpr int32_t kRest = kRowBufferHeaderSize - 4;
    // Copying straight into memory needs all 13 bytes inside the stream. With 100 bytes and the
    // position at 4 the test is 4 <= 87; a stream with less room goes through its own typed
    // writes.
    if (stream.Position() <= stream.Size() - kRest) {
        // The rest of the header into the bytes in place, as the stream's writes put them:
        // every row a flush writes passes here.
        uint8_t* at = stream.Memory() + stream.Position();
        at[0] = FStatus;
        std::memcpy(at + 1, &FVersion, 4);
        std::memcpy(at + 5, &FUpdateCounter, 4);
        std::memcpy(at + 9, &FReserved, 4);
        // The copies above do not move the stream, so the position is advanced by hand to where
        // the typed writes would leave it.
        stream.SetPosition(stream.Position() + kRest);
    } else {
        stream.WriteByte(FStatus);
        stream.WriteInteger(FVersion);
        stream.WriteInteger(FUpdateCounter);
        stream.WriteInteger(FReserved);
    }
    // Comes last, so the header just written leaves the row counted as unmodified.
    SetModified(false);
}

// Mirror of WriteHeader: the same offsets and order, and the two have to change together. The
// fields are set directly, not through the setters, since loading a row is no modification.
void TWDBRowsetRow::ReadHeader(TWDBMemoryStream& stream) {
    TWDBTableFileBuffer::ReadHeader(stream);
    constexpr int32_t kRest = kRowBufferHeaderSize - 4;
    if (stream.GetRemaining() >= kRest) {
        // The rest of the header from the bytes in place, as the stream's reads take them: every
        // row read from the file or a walk's window is parsed here.
        const uint8_t* at = stream.Memory() + stream.Position();
        FStatus = at[0];
        std::memcpy(&FVersion, at + 1, 4);
        std::memcpy(&FUpdateCounter, at + 5, 4);
        std::memcpy(&FReserved, at + 9, 4);
        stream.SetPosition(stream.Position() + kRest);
    } else {
        FStatus = stream.ReadByte();
        FVersion = stream.ReadInteger();
        FUpdateCounter = stream.ReadInteger();
        FReserved = stream.ReadInteger();
    }
    SetModified(false);
}

void TWDBRowsetRow::Reset() {
    TWDBTableFileBuffer::Reset();
    FVersion = 0;
    FUpdateCounter = 0;
    FReserved = 0;
    // Looks at the old status before replacing it, so the result depends on what the row was: 1
    // becomes 4, which tells a reused slot from a fresh one, while 0 or 4 becomes 0. A second
    // Reset therefore loses the reuse mark.
    FStatus = FStatus == kRowStatusFree ? kRowStatusReused : kRowStatusLive;
}

void TWDBRowsetRow::ClearNew() {
    ClearNewBase();
    // Unlike Reset this ignores the former status: a new slot has no earlier row whose reuse would
    // have to be remembered.
    FStatus = kRowStatusLive;
    FVersion = 0;
    FUpdateCounter = 0;
    FReserved = 0;
}

void TWDBRowsetRow::AssignRow(const TWDBRowsetRow& source) {
    Assign(source);
    FStatus = source.FStatus;
    FVersion = source.FVersion;
    FUpdateCounter = source.FUpdateCounter;
    FReserved = source.FReserved;
}

// Reads bytes 5 to 12 before size is looked at, so an image has to hold at least 13 bytes whatever
// size says.
bool TWDBRowsetRow::AssignImage(int32_t number, const uint8_t* bytes, int32_t size) {
    // The header's Link, then Status, Version and UpdateCounter (ReadHeader).
    int32_t version = 0;
    int32_t counter = 0;
    std::memcpy(&version, bytes + 5, 4);
    std::memcpy(&counter, bytes + 9, 4);
    // Number, version and update counter together stand for the whole content, which saves the
    // copy. This holds as long as each stored change of a row alters its version or its counter; a
    // change that altered neither would go unnoticed here.
    if (Number() == number && FVersion == version && FUpdateCounter == counter) {
        return false;
    }
    SetNumber(number);
    TWDBMemoryStream& data = Data();
    // An image longer than Data is cut, and a shorter one leaves the tail of Data as it was.
    const int64_t length = std::min<int64_t>(data.Size(), size);
    std::memcpy(data.Memory(), bytes, static_cast<size_t>(length));
    // Too few bytes for a whole header in place, so ReadHeader parses what there is through the
    // stream. It starts at the current position, hence the move to 0 and the return to the old
    // position after.
    if (length < kRowBufferHeaderSize) {
        const int64_t position = data.Position();
        data.SetPosition(0);
        ReadHeader(data);
        data.SetPosition(position);
        return true;
    }
    // The header's fields straight from the image, as ReadHeader parses them, the stream's
    // position untouched: the rows given images are copies of their own (a navigator's current
    // row), never a cache buffer, so nothing of the cache's bookkeeping goes with them.
    int32_t link = 0;
    std::memcpy(&link, bytes, 4);
    SetLink(link);
    FStatus = bytes[4];
    FVersion = version;
    FUpdateCounter = counter;
    std::memcpy(&FReserved, bytes + 13, 4);
    SetModified(false);
    return true;
}

bool TWDBRowsetRow::IsSameRow(const TWDBRowsetRow& other) const {
    return IsSame(other) && FStatus == other.FStatus && FVersion == other.FVersion &&
           FUpdateCounter == other.FUpdateCounter && FReserved == other.FReserved;
}

// Like the two setters that follow, marks the row only when the value really changes, so setting
// the present value again does not put the row up for writing.
void TWDBRowsetRow::SetStatus(uint8_t value) {
    if (FStatus != value) {
        FStatus = value;
        SetModified(true);
    }
}

void TWDBRowsetRow::SetVersion(int32_t value) {
    if (FVersion != value) {
        FVersion = value;
        SetModified(true);
    }
}

void TWDBRowsetRow::SetUpdateCounter(int32_t value) {
    if (FUpdateCounter != value) {
        FUpdateCounter = value;
        SetModified(true);
    }
}

void TWDBRowsetRow::IncrementUpdateCounter() {
    // Steps the counter with the same helper as the manager's row ids and versions.
    IncrementID(FUpdateCounter, 1);
    SetModified(true);
}

// The caller provides size writable bytes at the target, and size may not exceed Data's size in
// the direct path.
void TWDBRowsetRow::WriteRowTo(uint8_t* at, int32_t size) {
    TWDBMemoryStream& data = Data();
    if (data.Size() < kRowBufferHeaderSize) {
        WriteBufferTo(at, size);
        return;
    }
    // The header goes into Data first so that header and columns, which lie next to each other,
    // leave in a single copy below.
    uint8_t* header = data.Memory();
    const int32_t link = Link();
    std::memcpy(header, &link, 4);
    header[4] = FStatus;
    std::memcpy(header + 5, &FVersion, 4);
    std::memcpy(header + 9, &FUpdateCounter, 4);
    std::memcpy(header + 13, &FReserved, 4);
    // Leaves the position just behind the header, where the stream's own header writes would have
    // ended.
    data.SetPosition(kRowBufferHeaderSize);
    std::memcpy(at, header, static_cast<size_t>(size));
    SetModified(false);
}

// Answers 0 when Data has fewer than 18 + 4 = 22 bytes. VerifyContents counts ids of 0 or less as
// invalid, so 0 cannot be taken for a real row. The flag byte before the id is not consulted.
int32_t TWDBRowsetRow::GetRowID() const {
    const TWDBMemoryStream& data = Data();
    if (data.Size() < kRowIDOffset + 4) {
        return 0;
    }
    int32_t id = 0;
    std::memcpy(&id, data.Memory() + kRowIDOffset, sizeof(id));
    return id;
}

// ---------------------------------------------------------------------------------------------
// TWDBRowsetManager

TWDBRowsetManager::TWDBRowsetManager(TWDBTableManager& tableManager)
    : TWDBTableFileManager(tableManager) {}

std::u16string TWDBRowsetManager::GetFileExtension() const {
    return GetEngine().TableExtension();
}

int32_t TWDBRowsetManager::GetHeaderAreaSize() const {
    // Row 1 starts right behind this area, so the value enters the offset of each row: row n lies
    // at area + (n - 1) * RowSize. Changing it would misplace the rows of existing files.
    return TableManager().Table().System ? 1024 : 16384;
}

int32_t TWDBRowsetManager::GetHeaderSize() const {
    const int32_t size = kTableFileCommonHeaderSize + kRowHeaderAdditions +
                         4 * static_cast<int32_t>(TableManager().Table().Columns.size());
    // Integer division rounds up to the next multiple of 8. Three columns give 54 + 21 + 12 = 87,
    // then (87 + 7) / 8 = 11 and 11 * 8 = 88.
    return (size + 7) / 8 * 8;
}

std::unique_ptr<TWDBTableFileBuffer> TWDBRowsetManager::CreateBuffer() {
    return std::make_unique<TWDBRowsetRow>(*this);
}

// Has to be the size of the very type PlaceBuffer constructs; a larger row class placed there
// without a change here would overrun its slot.
size_t TWDBRowsetManager::GetPlacedBufferSize() const {
    return sizeof(TWDBRowsetRow);
}

TWDBTableFileBuffer* TWDBRowsetManager::PlaceBuffer(void* object, uint8_t* bytes, int32_t size) {
    // Placement new builds the row in memory the caller already has, so the object must be ended
    // by its destructor and not by delete.
    return new (object) TWDBRowsetRow(*this, bytes, size);
}

std::unique_ptr<TWDBRowsetRow> TWDBRowsetManager::CreateRowBuffer() {
    return std::make_unique<TWDBRowsetRow>(*this);
}

int32_t TWDBRowsetManager::GetBufferSize() const {
    return TableManager().Table().RowSize;
}

int32_t TWDBRowsetManager::GetCacheCapacity() const {
    // The row count has a floor of 64, so wide rows still get a usable cache: 32,768 bytes of
    // 1,024-byte rows would be 32 and become 64. RowSize must not be 0.
    return std::max(TableManager().Table().MaxRowBufferSize / GetBufferSize(), 64);
}

int64_t TWDBRowsetManager::GetMaxFileSize() const {
    return TableManager().FileManager().GetMaxTableFileSize();
}

void TWDBRowsetManager::InitHeader() {
    TWDBTableFileManager::InitHeader();
    FRowCount = 0;
    FLastRowID = 0;
    FLastVersion = 0;
    FReservedByte = 0;
    FLastUpdated = CurrentTimeStamp(false);
    const auto& columns = TableManager().Table().Columns;
    // Also fixes the length of the vector, which ParseHeader and SerializeHeader take as the
    // number of values in the header.
    FLastIdentityValues.assign(columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c) {
        // The seed is stored as the last value used, so the first value NextIdentityValue draws
        // lies one increment past the seed.
        FLastIdentityValues[c] = columns[c].IdentitySeed;
    }
}

void TWDBRowsetManager::ParseHeader() {
    TWDBTableFileManager::ParseHeader();
    TWDBMemoryStream& s = HeaderStream();
    // The additions start where the common header ends. The reads below must keep the order and
    // widths SerializeHeader writes.
    s.SetPosition(kTableFileCommonHeaderSize);
    FRowCount = s.ReadInteger();
    FLastRowID = s.ReadInteger();
    FLastVersion = s.ReadInteger();
    FReservedByte = s.ReadByte();
    FLastUpdated = s.ReadLargeInt();
    // Reads as many values as the vector already holds, so it must have been sized to the table's
    // columns before; an empty vector would read none.
    for (int32_t& value : FLastIdentityValues) {
        value = s.ReadInteger();
    }
}

void TWDBRowsetManager::SerializeHeader(bool incrementCounter) {
    TWDBTableFileManager::SerializeHeader(incrementCounter);
    // Stamped at each serialization before the fields are written, so the stored time is that of
    // this header and not of the last row change.
    FLastUpdated = CurrentTimeStamp(false);
    TWDBMemoryStream& s = HeaderStream();
    s.SetPosition(kTableFileCommonHeaderSize);
    s.WriteInteger(FRowCount);
    s.WriteInteger(FLastRowID);
    s.WriteInteger(FLastVersion);
    s.WriteByte(FReservedByte);
    s.WriteLargeInt(FLastUpdated);
    for (int32_t value : FLastIdentityValues) {
        s.WriteInteger(value);
    }
}

void TWDBRowsetManager::AssignHeader(TWDBTableFileManager& source) {
    auto* rows = dynamic_cast<TWDBRowsetManager*>(&source);
    // A source that is not a row file is passed over without an error and leaves this header
    // unchanged.
    if (rows == nullptr) {
        return;
    }
    // The row count and LastUpdated are not taken over; they stay this file's own.
    FLastRowID = rows->FLastRowID;
    FLastVersion = rows->FLastVersion;
    FReservedByte = rows->FReservedByte;
    const auto& columns = TableManager().Table().Columns;
    const auto& sourceColumns = rows->TableManager().Table().Columns;
    // Columns may have moved, so values are matched by source position: a column now at 2 with
    // SourcePosition 0 takes the source's value 0. A column without a valid source position, one
    // marked to restart, or one that is no identity column on both sides keeps the value it has
    // here.
    for (size_t c = 0; c < columns.size() && c < FLastIdentityValues.size(); ++c) {
        const TWDBStorageColumn& column = columns[c];
        const int32_t from = column.SourcePosition;
        if (from < 0 || column.RestartIdentity || !column.Identity ||
            static_cast<size_t>(from) >= sourceColumns.size() ||
            static_cast<size_t>(from) >= rows->FLastIdentityValues.size() ||
            !sourceColumns[static_cast<size_t>(from)].Identity) {
            continue;
        }
        FLastIdentityValues[c] = rows->FLastIdentityValues[static_cast<size_t>(from)];
    }
    SetHeaderModified();
}

void TWDBRowsetManager::EmptyFile() {
    // Saved before the base call and put back after it, because a fresh header starts the version
    // at 0 (InitHeader).
    const int32_t lastVersion = FLastVersion;
    TWDBTableFileManager::EmptyFile();
    FLastVersion = lastVersion;
}

// ---- Rows ----

TWDBRowsetRow* TWDBRowsetManager::GetRow(int32_t number, bool readAhead, int32_t count,
                                         int32_t direction) {
    // Gathered rows are not in the file yet, so the cache would find nothing to read at their
    // numbers. Writing them moves FAppendFirst past them, after which the ordinary read below
    // applies.
    if (FAppended != nullptr && number >= FAppendFirst) {
        WriteAppended();
    }
    return static_cast<TWDBRowsetRow*>(GetBuffer(number, readAhead, nullptr, count, direction));
}

TWDBRowsetRow* TWDBRowsetManager::GetRowEx(int32_t number, bool readAhead, bool& restart,
                                           int32_t count, int32_t direction) {
    if (FAppended != nullptr && number >= FAppendFirst) {
        WriteAppended();
    }
    return static_cast<TWDBRowsetRow*>(GetBuffer(number, readAhead, &restart, count, direction));
}

TWDBRowsetRow* TWDBRowsetManager::PinRowIfCached(int32_t number) {
    // An appended number is read through GetRowEx, which writes what was gathered first.
    if (FAppended != nullptr && number >= FAppendFirst) {
        return nullptr;
    }
    return static_cast<TWDBRowsetRow*>(PinIfCached(number));
}

void TWDBRowsetManager::GatherNext(int32_t number, int64_t bufferSize) {
    // A row joins the run only if it fits and is the next in number. With FAppendFirst 10, rows of
    // 100 bytes and 300 gathered, row 13 fits as (13 - 10) * 100 = 300, while row 14 gives 400 and
    // sends the run to the file first.
    if (FAppendedBytes > 0 &&
        (FAppendedBytes + bufferSize > FAppendRoom ||
         int64_t{number - FAppendFirst} * bufferSize != FAppendedBytes)) {
        WriteAppended();
    }
    // True for the first row and after the write above. On return there is room for at least one
    // more row behind the gathered bytes, which AppendNewRow and ReleaseRow count on.
    if (FAppendedBytes == 0) {
        FAppendFirst = number;
        GatherAt(number, bufferSize);
    }
}

void TWDBRowsetManager::GatherAt(int32_t number, int64_t bufferSize) {
    // The size of FAppended: a full run plus one row.
    const int64_t runSize = kTableFileMaxRunBytes + bufferSize;
    TWDBFile& file = FileStream()->File();
    int32_t held = 0;
    uint8_t* at = file.HoldForWrite(GetHeaderAreaSize() + int64_t{number - 1} * bufferSize,
                                    static_cast<int32_t>(runSize), held);
    if (at != nullptr && held >= bufferSize) {
        FAppendAt = at;
        // What is held need not be a multiple of the row size; GatherNext stops at the last whole
        // row. With 1,000 bytes held and rows of 300, three rows fit and the fourth, 900 + 300,
        // starts a new run.
        FAppendRoom = held;
        // Remembered so that WriteAppended can tell whether the file's memory is still the one
        // these rows were put into.
        FAppendStamp = file.ContentStamp();
        return;
    }
    // Reached when the file holds no memory for the run or less than one row of it. The first case
    // gathers a full run here, the second just a single row.
    FAppendAt = FAppended.get();
    // A row across the end of the file's piece: the next run starts in the next piece.
    FAppendRoom = at != nullptr ? bufferSize : runSize;
}

TWDBRowsetRow* TWDBRowsetManager::AllocateRow() {
    if (FAppendRow != nullptr) {
        // There is one append row, so it can be handed out again only after its release; a second
        // request while it is pinned takes the way through the cache.
        if (FreeListHead() == 0 && FAppendRow->PinCount() == 0) {
            // As a new buffer of the cache: zero-filled, then Reset and marked.
            if (NextBuffer() > FAppendLimit) {
                CheckFileFull();
            }
            // Done before the number is taken because it may write and raise: a failure then
            // leaves NextBuffer where it was, and the later release finds its room ready.
            GatherNext(NextBuffer(), GetBufferSize());
            TWDBRowsetRow& row = *FAppendRow;
            std::memset(row.Data().Memory(), 0, static_cast<size_t>(row.Data().Size()));
            row.Reset();
            // The number has to be read before NewBufferNumber moves NextBuffer on.
            row.SetNumber(NextBuffer());
            NewBufferNumber();
            row.Pin();
            row.SetModified(true);
            return &row;
        }
        // Through the cache: what was gathered goes first, so the file has no gap.
        WriteAppended();
    }
    if (FreeListHead() == 0) {
        // A new row at the end of the file comes zero-filled, parsed and marked: there is
        // nothing to reset, and the free list stays empty.
        TWDBRowsetRow* row = static_cast<TWDBRowsetRow*>(GetNewBuffer());
        RaiseLayoutStamp();
        return row;
    }
    // With a free list present the row comes from its head. For a list 7, 3, 0 this takes row 7
    // and the head becomes 3.
    const int32_t number = GetNextBufferNumber();
    TWDBRowsetRow* row = GetRow(number, false, 1, 0);
    // The link must be taken before Reset prepares the row for new content, or the rest of the
    // free list would be lost.
    SetFreeListHead(row->Link());
    // The row was free, so Reset leaves it with status 4 and the caller can see that it got a
    // reused slot.
    row->Reset();
    row->SetModified(true);
    return row;
}

void TWDBRowsetManager::FreeRow(TWDBRowsetRow& row) {
    // Link first, then head: with head 3, freeing row 7 gives 7 the link 3 and makes 7 the head.
    // The status is not touched, so a caller freeing a live row has to mark it free itself; the
    // free-list check reports a listed row with another status.
    row.SetLink(FreeListHead());
    SetFreeListHead(row.Number());
}

void TWDBRowsetManager::ReleaseRow(TWDBRowsetRow& row) {
    // The append row is told apart by its address. Without an append the pointer is null and each
    // row goes back to the cache.
    if (&row != FAppendRow.get()) {
        ReleaseBuffer(row);
        return;
    }
    row.Unpin();
    const int64_t bufferSize = GetBufferSize();
    // AllocateRow made room (GatherNext): the row follows the last gathered, and the block
    // holds a run and a row. Nothing is written here: the release may run in a guard's
    // destructor, where a failed write could not raise.
    if (FAppendedBytes == 0) {
        FAppendFirst = row.Number();
    }
    if (int64_t{row.Number() - FAppendFirst} * bufferSize != FAppendedBytes) {
        WriteAppended();
        FAppendFirst = row.Number();
        // No hold asked of the file here (it may raise): the run buffer takes the row.
        FAppendAt = FAppended.get();
        FAppendRoom = kTableFileMaxRunBytes + bufferSize;
    }
    row.WriteRowTo(FAppendAt + FAppendedBytes, static_cast<int32_t>(bufferSize));
    // Counted after the copy, so the count never covers bytes that have not been put in place.
    FAppendedBytes += bufferSize;
}

int32_t TWDBRowsetManager::AppendNewRow(int32_t version, std::span<const uint8_t> row) {
    // Row numbers start at 1, so 0 is free to mean that nothing was done.
    if (FAppendRow == nullptr || FreeListHead() != 0 || FAppendRow->PinCount() != 0) {
        return 0;
    }
    // A plain comparison instead of the full check for each row. With a limit of 10,000 bytes, an
    // area of 1,024 and rows of 100, the highest number is 8,976 / 100 = 89; row 90 would end at
    // 10,024, and CheckFileFull then raises.
    if (NextBuffer() > FAppendLimit) {
        CheckFileFull();
    }
    const int32_t number = NextBuffer();
    const int64_t bufferSize = GetBufferSize();
    GatherNext(number, bufferSize);
    // The header WriteRowTo writes for a new row (link 0, live, counter 1, reserved 0).
    uint8_t* at = FAppendAt + FAppendedBytes;
    constexpr int32_t kFirstUpdateCounter = 1;
    // Zeroes the link and the reserved field along with the rest, so just the status, version and
    // counter need setting.
    std::memset(at, 0, kRowBufferHeaderSize);
    at[4] = kRowStatusLive;
    std::memcpy(at + 5, &version, 4);
    std::memcpy(at + 9, &kFirstUpdateCounter, 4);
    const auto size = static_cast<size_t>(bufferSize);
    // The source's own 17 header bytes are skipped. For slots of 100 bytes and a source of 60,
    // bytes 17 to 59 are copied and 60 to 99 zeroed below; a source of 17 bytes or fewer copies
    // nothing, and one longer than the slot is cut.
    const size_t copied =
        row.size() > kRowBufferHeaderSize ? std::min(row.size(), size) : kRowBufferHeaderSize;
    std::memcpy(at + kRowBufferHeaderSize, row.data() + kRowBufferHeaderSize,
                copied - kRowBufferHeaderSize);
    if (copied < size) {
        // The gathering memory is not zero-filled beforehand, so the tail has to be cleared or old
        // bytes would reach the file.
        std::memset(at + copied, 0, size - copied);
    }
    // Number and byte count advance together once the slot is complete; a raise further up leaves
    // both unchanged.
    NewBufferNumber();
    FAppendedBytes += bufferSize;
    return number;
}

bool TWDBRowsetManager::BeginAppend() {
    // Beginning twice is harmless: the running append and its gathered rows go on.
    if (FAppendRow != nullptr) {
        return true;
    }
    // Gathered bytes go to the file as they are, which rules out an enciphered file, and a free
    // row would send AllocateRow back to the cache.
    if (!IsOpen() || Encrypted() || FreeListHead() != 0 || WriteListCount() != 0) {
        return false;
    }
    // With nothing to write, a flush only cuts the file where EmptyFile asked for it.
    FlushBuffers();
    const int64_t runSize = kTableFileMaxRunBytes + GetBufferSize();
    // The spares fit only while the row size is the same; a different size means new buffers.
    if (FSpareAppended != nullptr && FSpareAppendedSize == runSize &&
        FSpareAppendRow != nullptr && FSpareAppendRow->Data().Size() == GetBufferStreamSize()) {
        // The last append's run buffer, already in memory.
        FAppended = std::move(FSpareAppended);
        FAppendRow = std::move(FSpareAppendRow);
    } else {
        // Frees spares of the wrong size before the new run is allocated, so the two are not held
        // at once.
        ReleaseAppendSpares();
        FAppended = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(runSize));
        PrepareFreshMemory(FAppended.get(), static_cast<size_t>(runSize));
        FAppendRow = CreateRowBuffer();
    }
    FAppendedBytes = 0;
    FAppendFirst = NextBuffer();
    // CheckFileFull's test solved for NextBuffer: the sizes stay while the append lasts.
    FAppendLimit = (GetMaxFileSize() - GetHeaderAreaSize()) / GetBufferSize();
    return true;
}

void TWDBRowsetManager::WriteAppended() {
    // Covers both no append and an empty run, so callers need not test first.
    if (FAppended == nullptr || FAppendedBytes == 0) {
        return;
    }
    const auto bytes = static_cast<int32_t>(FAppendedBytes);
    TableManager().HoldJournalForAppend(*this);
    TWDBFileStream& stream = *FileStream();
    {
        // Seek and write share the stream's position, so the lock spans both.
        TWDBFileStreamLock lock(stream);
        // Rows gathered in the file's memory count only while it is where they were put.
        const bool moved =
            FAppendAt != FAppended.get() && stream.File().ContentStamp() != FAppendStamp;
        // Row 1 sits at the end of the header area: with an area of 1,024, FAppendFirst 11 and
        // rows of 100 bytes the run goes to 1,024 + 10 * 100 = 2,024.
        stream.Seek(GetHeaderAreaSize() + int64_t{FAppendFirst - 1} * GetBufferSize(),
                    kSeekFromBeginning);
        // If the file's memory has changed since gathering, the pointer is not used at all: the
        // test stops before the write and raises, as a short write does.
        if (moved || stream.Write(FAppendAt, bytes) != bytes) {
            RaiseCorrupt(FormatText(texts::kBuffersFlush, {GetBufferName()}));
        }
    }
    // Reached only after a full write. Three rows from number 11 move the first number to 14, so
    // reads of 11 to 13 now go to the file.
    FAppendFirst += static_cast<int32_t>(bytes / GetBufferSize());
    FAppendedBytes = 0;
}

bool TWDBRowsetManager::ReadRowImages(int32_t first, int32_t count, uint8_t* bytes) {
    // Reading past the cache is right only when the file already has the latest bytes and nobody
    // else can change them; enciphered bytes would be of no use to the caller.
    if (!IsOpen() || Encrypted() || NeedsFlush() || !HoldsTableForWrite()) {
        return false;
    }
    const int64_t bufferSize = GetBufferSize();
    // Computed in 64 bits, since count times row size can pass the 32-bit range; the limit is
    // tested below before the cast.
    const int64_t length = int64_t{count} * bufferSize;
    const int64_t offset = GetHeaderAreaSize() + int64_t{first - 1} * bufferSize;
    TWDBFileStream& stream = *FileStream();
    TWDBFileStreamLock lock(stream);
    int32_t got = 0;
    // The sum is widened so that a large first plus count cannot overflow. A range that fails
    // leaves got at 0, which differs from any nonzero length and so raises the same error as a
    // short read.
    if (first >= 1 && count >= 0 && int64_t{first} + count - 1 <= GetBufferCount() &&
        length <= std::numeric_limits<int32_t>::max()) {
        stream.Seek(offset, kSeekFromBeginning);
        got = stream.Read(bytes, static_cast<int32_t>(length));
    }
    if (got != length) {
        RaiseCorrupt(
            FormatText(texts::kBuffersRead, {GetBufferName(), Num(stream.GetSize()), Num(offset),
                                             Num(length), Num(std::max(got, 0))}));
    }
    return true;
}

void TWDBRowsetManager::EndAppend() {
    // May raise; the append then stays as it is, and DropAppend can still end it.
    WriteAppended();
    if (FAppendRow != nullptr && FAppendRow->PinCount() == 0) {
        FSpareAppendRow = std::move(FAppendRow);
        FSpareAppended = std::move(FAppended);
        FSpareAppendedSize = kTableFileMaxRunBytes + GetBufferSize();
    }
    // After the moves above these pointers are already null; otherwise the buffers are freed here.
    // Either way Appending answers false from now on.
    FAppendRow.reset();
    FAppended.reset();
    FAppendedBytes = 0;
    FAppendFirst = 0;
}

void TWDBRowsetManager::DropAppend() noexcept {
    // Gathered bytes not yet written are lost, and the row numbers already taken are not handed
    // back here.
    FAppendRow.reset();
    FAppended.reset();
    FAppendedBytes = 0;
    FAppendFirst = 0;
    ReleaseAppendSpares();
}

void TWDBRowsetManager::ReleaseAppendSpares() noexcept {
    FSpareAppendRow.reset();
    FSpareAppended.reset();
    FSpareAppendedSize = 0;
}

void TWDBRowsetManager::Close() {
    ReleaseAppendSpares();
    TWDBTableFileManager::Close();
}

void TWDBRowsetManager::Commit(bool flushToDisk, bool trim) {
    // Gives back the spares only. A running append is not written or ended by this call, so
    // EndAppend has to come before the commit for its rows to be in the file.
    ReleaseAppendSpares();
    TWDBTableFileManager::Commit(flushToDisk, trim);
}

void TWDBRowsetManager::Rollback() {
    ReleaseAppendSpares();
    TWDBTableFileManager::Rollback();
}

int32_t TWDBRowsetManager::NextRowID() {
    // Steps the stored counter and answers the new value, so a new file's first id is 1. The
    // header is not marked here.
    return IncrementID(FLastRowID, 1);
}

int32_t TWDBRowsetManager::NextVersion() {
    return IncrementID(FLastVersion, 1);
}

int32_t TWDBRowsetManager::NextIdentityValue(int32_t columnIndex) {
    const auto& columns = TableManager().Table().Columns;
    // The checked access throws std::out_of_range for a wrong index; a negative one becomes a huge
    // size_t and is refused the same way.
    return IncrementID(FLastIdentityValues.at(static_cast<size_t>(columnIndex)),
                       columns.at(static_cast<size_t>(columnIndex)).IdentityIncrement);
}

void TWDBRowsetManager::SetLastIdentityValue(int32_t index, int32_t value) {
    // Takes the value as given, even a lower one, in contrast to UpdateIdentityValue.
    FLastIdentityValues.at(static_cast<size_t>(index)) = value;
    SetHeaderModified();
}

void TWDBRowsetManager::SetRowCount(int32_t value) {
    FRowCount = value;
    SetHeaderModified();
}

void TWDBRowsetManager::IncRowCount() {
    ++FRowCount;
    SetHeaderModified();
}

void TWDBRowsetManager::DecRowCount() {
    --FRowCount;
    SetHeaderModified();
}

void TWDBRowsetManager::SetLastRowID(int32_t value) {
    FLastRowID = value;
    SetHeaderModified();
}

void TWDBRowsetManager::SetLastVersion(int32_t value) {
    FLastVersion = value;
    SetHeaderModified();
}

void TWDBRowsetManager::UpdateIdentityValue(int32_t columnIndex, int32_t value) {
    const auto& columns = TableManager().Table().Columns;
    const auto index = static_cast<size_t>(columnIndex);
    // Raises the counter to a value stored from outside and never lowers it: from 10, a 15 gives
    // 15 and a later 12 changes nothing. Wrong indexes and columns that are no identity are passed
    // over silently.
    if (index < columns.size() && columns[index].Identity && index < FLastIdentityValues.size() &&
        value > FLastIdentityValues[index]) {
        FLastIdentityValues[index] = value;
        SetHeaderModified();
    }
}

bool TWDBRowsetManager::LockRowRegion(int32_t rowNumber) {
    // Answers false when the file has no stream. Row 5 locks the single byte at the size limit +
    // 5.
    return FileStream() != nullptr &&
           FileStream()->SetRegionLock(true, GetMaxFileSize() + rowNumber, 1);
}

bool TWDBRowsetManager::UnlockRowRegion(int32_t rowNumber) {
    return FileStream() != nullptr &&
           FileStream()->SetRegionLock(false, GetMaxFileSize() + rowNumber, 1);
}

bool TWDBRowsetManager::UnlockRowRun(int32_t first, int32_t count) {
    // Neighbouring rows have neighbouring bytes, so rows 5 to 7 are one range of three bytes.
    return FileStream() != nullptr &&
           FileStream()->UnlockByteRun(GetMaxFileSize() + first, count);
}

bool TWDBRowsetManager::LockRowRegionInProcess(int32_t rowNumber) {
    // Takes the first half of a row lock; other processes are held off only once
    // LockRowRunAcrossProcesses has covered the row too.
    return FileStream() != nullptr &&
           FileStream()->LockRegionInProcess(GetMaxFileSize() + rowNumber, 1);
}

bool TWDBRowsetManager::LockRowRunAcrossProcesses(int32_t first, int32_t count) {
    return FileStream() != nullptr &&
           FileStream()->LockByteRunAcrossProcesses(GetMaxFileSize() + first, count);
}

// ---- Verification ----

bool TWDBRowsetManager::VerifyContents(bool& errorsFound, bool repair) {
    TableManager().StatusVerifying(0, texts::kVerifyingRows);
    TWDBSessionManager* session = GetSession();
    if (session != nullptr) {
        session->StartProgress();
    }
    // Ends the progress on each way out, a raise from a row read included.
    struct ProgressGuard {
        TWDBSessionManager* s;
        ~ProgressGuard() {
            if (s != nullptr) {
                s->FinishProgress();
            }
        }
    } progress{session};
    const std::u16string name = GetBufferName();
    const int32_t count = GetBufferCount();
    // Sets errorsFound but nothing here clears it, so the caller must start it at false.
    auto report = [&](std::u16string_view text) {
        errorsFound = true;
        ReportVerifyError(text, {}, {}, repair);
    };
    // Used as the deleter of Held, so the break, continue and raise paths below all unpin their
    // row.
    auto releaser = [this](TWDBRowsetRow* row) { ReleaseRow(*row); };
    using Held = std::unique_ptr<TWDBRowsetRow, decltype(releaser)>;

    // 1. The free list.
    bool listBroken = false;
    {
        TWDBSparseBitmap visited(true, false);
        visited.SetSize(std::numeric_limits<int32_t>::max());
        int32_t number = GetNextBufferNumber();
        int32_t previous = 0;
        // The end mark 0 and numbers past the last row both stop the walk.
        while (number >= 1 && number <= count) {
            // Marked before its link is looked at, so a row that links to itself is caught as
            // well.
            visited.SetBit(number);
            Held row(GetRow(number, false, 1, 0), releaser);
            if (row->Status() != kRowStatusFree) {
                report(FormatText(texts::kInvalidNextFree, {name, Num(number)}));
                if (repair) {
                    // Cuts the list behind the last good row. The head is cleared too, since the
                    // whole list is rebuilt during the pass over the rows.
                    if (previous != 0) {
                        Held before(GetRow(previous, false, 1, 0), releaser);
                        before->SetLink(0);
                    }
                    SetFreeListHead(0);
                    listBroken = true;
                }
                break;
            }
            const int32_t link = row->Link();
            // With 10 rows, a link of 11 passes and merely ends the walk, while 12 or -1 is
            // reported.
            if (link < 0 || link > count + 1) {
                report(FormatText(texts::kInvalidNextFree, {name, Num(link)}));
                if (repair) {
                    row->SetLink(0);
                    listBroken = true;
                }
                break;
            }
            // Without this test a ring would never end: for 4, 9, 4 the link found in row 9 names
            // row 4, which is already marked.
            if (link != 0 && visited.GetBit(link)) {
                report(FormatText(texts::kRecursiveNext, {name, Num(link)}));
                if (repair) {
                    row->SetLink(0);
                    listBroken = true;
                }
                break;
            }
            previous = number;
            number = link;
        }
    }
    // The list must be empty before the next pass pushes the free rows on it again, or old links
    // would be mixed with new ones.
    if (listBroken) {
        SetFreeListHead(0);
    }

    // 2. Every row.
    const auto& columns = TableManager().Table().Columns;
    // The lowest Integer stands for a column in which no value was seen.
    std::vector<int32_t> highestIdentity(columns.size(), std::numeric_limits<int32_t>::min());
    TWDBSparseBitmap seenIDs(true, false);
    seenIDs.SetSize(std::numeric_limits<int32_t>::max());
    int32_t live = 0;
    int32_t highestID = 0;
    int32_t highestVersion = 0;
    bool stopped = false;
    for (int32_t n = 1; n <= count; ++n) {
        // The product is taken in 64 bits, as row numbers above about 21 million times 100 pass
        // the Integer range. A false answer stops the pass.
        if (session != nullptr &&
            !session->UpdateProgressPercent(static_cast<int32_t>(int64_t{n} * 100 / count))) {
            stopped = true;
            break;
        }
        Held row(GetRow(n, true, GetReadAheadCount(), 1), releaser);
        // Taken before free rows are skipped, so the versions they still carry count towards the
        // highest one too.
        highestVersion = std::max(highestVersion, row->Version());
        if (row->Status() == kRowStatusFree) {
            // Rebuilds the broken list in row order, overwriting each old link: free rows 2, 5 and
            // 9 end up as 9, 5, 2, 0.
            if (repair && listBroken) {
                FreeRow(*row);
            }
            continue;
        }
        if (row->Link() != 0) {
            report(FormatText(texts::kInvalidNext, {name, Num(row->Link())}));
            if (repair) {
                row->SetLink(0);
            }
        }
        if (row->Version() < 0) {
            report(FormatText(texts::kInvalidVersion, {name, Num(n), Num(row->Version())}));
            if (repair) {
                // NextVersion raises FLastVersion as well, so the new number is already covered by
                // the header's counter.
                row->SetVersion(NextVersion());
            }
        }
        if (row->UpdateCounter() < 0) {
            report(FormatText(texts::kInvalidUpdateCounter,
                              {name, Num(n), Num(row->UpdateCounter())}));
            if (repair) {
                row->SetUpdateCounter(1);
            }
        }
        int32_t id = row->GetRowID();
        // Of two rows with the same id the first keeps it, and the second is reported and, in a
        // repair, given a new one.
        if (id <= 0 || seenIDs.GetBit(id)) {
            report(FormatText(texts::kInvalidID, {name, Num(n), Num(id)}));
            if (repair) {
                id = NextRowID();
                std::memcpy(row->Data().Memory() + kRowIDOffset, &id, sizeof(id));
                // Sets the flag byte in front of the id; a flag of 0 would read as no value, as
                // the identity test below treats it.
                row->Data().Memory()[kRowIDOffset - 1] = 1;
                // The id was written straight into Data, past the setters, so the row has to be
                // marked by hand to be saved.
                row->SetModified(true);
            }
        }
        if (id > 0) {
            seenIDs.SetBit(id);
            highestID = std::max(highestID, id);
        }
        ++live;
        for (size_t c = 0; c < columns.size(); ++c) {
            const int32_t offset = columns[c].RowOffset;
            // An identity slot is a flag byte and a 4-byte Integer, so it must start behind the
            // row header and have 5 bytes inside the row. A flag of 0 means there is no value to
            // compare.
            if (!columns[c].Identity || offset < kRowBufferHeaderSize ||
                offset + 5 > row->Data().Size() || row->Data().Memory()[offset] == 0) {
                continue;
            }
            int32_t value = 0;
            std::memcpy(&value, row->Data().Memory() + offset + 1, sizeof(value));
            highestIdentity[c] = std::max(highestIdentity[c], value);
        }
    }

    // 3. The header's counters.
    if (!stopped) {
        // Compared for equality, unlike the counters below, because the count must match the live
        // rows exactly.
        if (FRowCount != live) {
            report(FormatText(texts::kInvalidCount, {name, Num(FRowCount)}));
            if (repair) {
                SetRowCount(live);
            }
        }
        // Only a counter that lags is an error, since it would hand out ids already in use. With a
        // highest id of 17, a last id of 20 is fine and 15 is raised to 17.
        if (FLastRowID < highestID) {
            report(FormatText(texts::kInvalidLastID, {name, Num(FLastRowID)}));
            if (repair) {
                SetLastRowID(highestID);
            }
        }
        if (FLastVersion < highestVersion) {
            report(FormatText(texts::kInvalidLastVersion, {name, Num(FLastVersion)}));
            if (repair) {
                SetLastVersion(highestVersion);
            }
        }
        for (size_t c = 0; c < columns.size() && c < FLastIdentityValues.size(); ++c) {
            if (columns[c].Identity && highestIdentity[c] != std::numeric_limits<int32_t>::min() &&
                FLastIdentityValues[c] < highestIdentity[c]) {
                report(
                    FormatText(texts::kInvalidLastIdentity, {name, Num(FLastIdentityValues[c])}));
                if (repair) {
                    SetLastIdentityValue(static_cast<int32_t>(c), highestIdentity[c]);
                }
            }
        }
    }
    // Tells whether the check ran to its end and not whether errors were found. After a stop the
    // counters are not compared, because the totals cover just part of the rows.
    return !stopped;
}

}  // namespace wrendb
