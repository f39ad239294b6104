/*
 * Keeps a sorted registry of file objects, each shared by its streams, and for each file a sorted
 * list of the byte ranges held in the process. CreateFile and OpenFile search the registry by
 * name, reuse the object found or make a new one, and register a new one only once its stream
 * exists; ReleaseFile undoes this as streams go. An index from a search holds only while the
 * manager's section is kept and the registry is unchanged. Lock calls go through TakeLock, which
 * keeps the list disjoint; unlock calls find the entry, reserve room for a split, then erase.
 * Methods ending in Held expect their caller to have entered the section.
 */
#include "engines/wrendb/foundation/wdb_file_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "platform/base/exception.h"

namespace wrendb {

// ---- TWDBFile -------------------------------------------------------------------------------

TWDBFile::TWDBFile(TWDBFileManager& manager) : FManager(&manager) {
    NewContentStamp();
}

void TWDBFile::NewContentStamp() noexcept {
    // One counter serves all files of the process. Relaxed order is enough because only uniqueness
    // matters, not the order against other memory. The first stamp is 1, so the field's initial 0
    // is never handed out.
    static std::atomic<uint64_t> stamps{0};
    FContentStamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

const uint8_t* TWDBFile::ViewHeld(int64_t /*offset*/, int32_t /*count*/, int32_t& viewed) {
    viewed = 0;
    return nullptr;
}

uint8_t* TWDBFile::HoldForWrite(int64_t /*offset*/, int32_t /*count*/, int32_t& held) {
    held = 0;
    return nullptr;
}

TWDBFile::~TWDBFile() = default;

std::unique_ptr<TWDBFileStream> TWDBFile::NewStream(bool readOnly) {
    std::lock_guard guard(FSection);
    return NewStreamHeld(readOnly);
}

std::unique_ptr<TWDBFileStream> TWDBFile::NewStreamHeld(bool readOnly) {
    // The stream is made before the count goes up, so a NewFileStream that throws leaves
    // FOpenCount as it was.
    std::unique_ptr<TWDBFileStream> stream = FManager->NewFileStream(*this);
    stream->SetExclusive(FExclusive);
    stream->SetReadOnly(readOnly);
    ++FOpenCount;
    return stream;
}

std::unique_ptr<TWDBFileStream> TWDBFile::CreateStream() { return NewStream(false); }

std::unique_ptr<TWDBFileStream> TWDBFile::OpenStream(bool readOnly) {
    std::lock_guard guard(FSection);
    return OpenStreamHeld(readOnly);
}

std::unique_ptr<TWDBFileStream> TWDBFile::OpenStreamHeld(bool readOnly) {
    // Any one of the three makes the stream read-only: a caller that asks for a writable stream
    // cannot lift the file's own state.
    return NewStreamHeld(FReadOnlyAttribute || FReadOnly || readOnly);
}

void TWDBFile::CloseStream() {
    std::lock_guard guard(FSection);
    CloseStreamHeld();
}

void TWDBFile::CloseStreamHeld() noexcept {
    // The count stops at 0, so a surplus close cannot turn it negative and make a later open look
    // like none.
    if (FOpenCount > 0) {
        --FOpenCount;
    }
}

void TWDBFile::Rename(std::u16string_view newName) {
    std::lock_guard guard(FSection);
    // Only the name in memory changes. The registry is sorted by this name, so a registered file
    // must be moved to its new place afterwards, as RenameFile does.
    FFileName = std::u16string(newName);
}

namespace {

// The count of a transfer at bytes[offset..], clipped to the array; an offset outside the
// array is the platform's range error.
int32_t ClipToArray(size_t size, int32_t offset, int32_t count) {
    // An offset equal to the size passes and leaves nothing to transfer. With 10 bytes, offset 8
    // and count 5 give 2, offset 10 gives 0 and offset 11 raises. The sign is tested first because
    // the cast would turn a negative offset into a huge one.
    if (offset < 0 || static_cast<size_t>(offset) > size) {
        throw platform::Exception(std::u16string(u"Range check error"));
    }
    return count <= 0 ? 0 : static_cast<int32_t>(std::min<size_t>(count, size - offset));
}

}  // namespace

int32_t TWDBFile::ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count) {
    count = ClipToArray(bytes.size(), offset, count);
    // An empty transfer returns here, so Read is not called with the data pointer of an array that
    // may be empty.
    return count == 0 ? 0 : Read(bytes.data() + offset, count);
}

int32_t TWDBFile::WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                                 int32_t count) {
    count = ClipToArray(bytes.size(), offset, count);
    return count == 0 ? 0 : Write(bytes.data() + offset, count);
}

int32_t TWDBFile::CopyHeldTo(TWDBFile& target, int32_t count) {
    constexpr int32_t kPiece = 65536;
    // The buffer is no larger than the copy needs, and a negative count becomes 0, for which the
    // loop does not run. A count of 150000 moves in pieces of 65536, 65536 and 18928 bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp(count, 0, kPiece)));
    int32_t done = 0;
    while (done < count) {
        const int32_t piece = std::min(count - done, kPiece);
        const int32_t read = ReadHeld(buffer.data(), piece);
        if (read < 0) {
            // Pieces copied before the failure stay in the target, and both positions stay moved;
            // the result does not tell how far the copy got.
            return -1;
        }
        if (read == 0) {
            break;
        }
        // A short write counts as a failure: the source has already moved past the whole piece, so
        // the two positions would no longer match.
        if (target.WriteHeld(buffer.data(), read) != read) {
            return -1;
        }
        done += read;
        // A short read is taken as the end of this file, which spares one more read that would
        // return 0.
        if (read < piece) {
            break;
        }
    }
    return done;
}

// The list (FLocks): entries sorted by StartOffset, no two overlapping; an entry is a range
// (Length = EndOffset - StartOffset + 1) or a run of one-byte ranges (Length 1, EndOffset above
// StartOffset). Two entries of one-byte ranges never touch: they are joined into one run as
// they are taken, so a run of bytes held one by one always lies in one entry.
namespace {

// A single held byte passes too: it is a run of one, with StartOffset equal to EndOffset.
bool OneByteRanges(const TWDBFileLock& entry) noexcept {
    return entry.Length == 1;
}

}  // namespace

void TWDBFile::ReserveSplitRoom() {
    ReserveLocks(FLocks.size() + 1);
}



TWDBFileLock TWDBFile::FindLockAt(int64_t offset) const noexcept {
    size_t index = 0;
    return FindLock(offset, index) ? LockAt(index, offset) : TWDBFileLock{};
}

bool TWDBFile::LockRegion(int64_t offset, int64_t length) {
    std::lock_guard guard(FSection);
    return LockRegionHeld(offset, length);
}

bool TWDBFile::LockAdjacentRegions(int64_t offset, int64_t length, int64_t nextLength) {
    std::lock_guard guard(FSection);
    return LockAdjacentRegionsHeld(offset, length, nextLength);
}

bool TWDBFile::LockAdjacentRegionsHeld(int64_t offset, int64_t length, int64_t nextLength) {
    // Checked before offset + length is formed below, which could overflow otherwise. The second
    // range gets its own check inside LockRegionHeld.
    if (length < 1 || offset < 0 || offset > INT64_MAX - length) {
        return false;
    }
    if (!LockRegionHeld(offset, length)) {
        return false;
    }
    if (!LockRegionHeld(offset + length, nextLength)) {
        // The second range was refused, so the first is given back. If it was one byte that had
        // joined a run, only that byte leaves the run.
        UnlockRegionHeld(offset);
        return false;
    }
    return true;
}

bool TWDBFile::LockRegionHeld(int64_t offset, int64_t length) {
    // With offset + length at most INT64_MAX, every stored EndOffset is at most INT64_MAX - 1. The
    // EndOffset + 1 and last + 1 sums in this list rely on that to not overflow.
    if (length < 1 || offset < 0 || offset > INT64_MAX - length) {
        return false;
    }
    // A byte right after the last run (the rows a transaction's inserts keep locked, taken in
    // ascending order) lengthens it without a search.
    if (length == 1 && !FLocks.empty()) {
        TWDBFileLock& last = FLocks.back();
        // A run 100..104 asked for byte 105 becomes 100..105. No overlap test is needed, as no
        // entry lies after the last one.
        if (OneByteRanges(last) && last.EndOffset + 1 == offset) {
            last.EndOffset = offset;
            return true;
        }
    }
    return TakeLock(offset, offset + length - 1, length == 1);
}

bool TWDBFile::TakeLock(int64_t first, int64_t last, bool run) {
    // Sorted and disjoint: only the entry before the insertion point and the one at it can
    // overlap [first, last]. A range past the last entry's start needs no search.
    const bool pastLast = FLocks.empty() || FLocks.back().StartOffset < first;
    // An index equal to FLocks.size() means that no entry starts at or before first; the tests
    // below must check for it before they use the index.
    const size_t before = pastLast ? (FLocks.empty() ? 0 : FLocks.size() - 1) : EntryBefore(first);
    if (pastLast && FLocks.empty()) {
        ReserveLocks(1);
        // A run stores Length 1 whatever its span, which is the mark that tells it from a range.
        // Bytes 100..102 taken as a run give {100, 102, 1}, as one range {100, 102, 3}.
        FLocks.push_back(TWDBFileLock{first, last, run ? 1 : last - first + 1});
        return true;
    }
    const size_t index = before == FLocks.size() ? 0 : before + 1;
    // With 10..19 and 30..39 held, 20..29 passes both tests and goes between them. 15..25 fails
    // here against the entry before, and 25..30 fails the next test against the entry after.
    if (before != FLocks.size() && FLocks[before].EndOffset >= first) {
        return false;
    }
    if (index < FLocks.size() && FLocks[index].StartOffset <= last) {
        return false;
    }
    // Only one-byte ranges are joined. A longer range that touches them stays an entry of its own,
    // because it is given back whole by its start. FindByteRun looks at a single entry, so runs
    // left unjoined would make it miss bytes that are held.
    if (run) {
        const bool joinsBefore = before != FLocks.size() && OneByteRanges(FLocks[before]) &&
                                 FLocks[before].EndOffset + 1 == first;
        const bool joinsAfter = index < FLocks.size() && OneByteRanges(FLocks[index]) &&
                                FLocks[index].StartOffset == last + 1;
        // The new bytes close the gap: with runs 5..7 and 9..12, taking byte 8 widens the first to
        // 5..12 and drops the second.
        if (joinsBefore && joinsAfter) {
            FLocks[before].EndOffset = FLocks[index].EndOffset;
            FLocks.erase(FLocks.begin() + static_cast<std::ptrdiff_t>(index));
            return true;
        }
        if (joinsBefore) {
            FLocks[before].EndOffset = last;
            return true;
        }
        if (joinsAfter) {
            // Lowering the start keeps the list sorted, since the entry before was found to end
            // below first.
            FLocks[index].StartOffset = first;
            return true;
        }
    }
    ReserveLocks(FLocks.size() + 1);
    FLocks.insert(FLocks.begin() + static_cast<std::ptrdiff_t>(index),
                  TWDBFileLock{first, last, run ? 1 : last - first + 1});
    return true;
}

void TWDBFile::ReserveLocks(size_t needed) {
    if (needed <= FLocks.capacity()) {
        return;
    }
    // From an empty list the room goes 8, 16, 32 and so on up to 2048, more if needed asks for it.
    size_t room = std::max(kFirstLockCapacity, FLocks.capacity() * 2);
    while (room < needed) {
        room *= 2;
    }
    // Past 2048 the doubled figure is dropped and the room is worked out from needed. For 2049
    // locks it is 2049 + 1024 + 1 = 3074, rounded up to 4096; the next growth, for 4097, gives
    // 6146, rounded up to 7168.
    if (room > kInitialLockCapacity) {
        const auto size = static_cast<int64_t>(std::max(needed, kInitialLockCapacity));
        room = static_cast<size_t>(RoundUpToGranularity(size + size / 2 + 1, kLockCapacityStep));
    }
    // The grown list's pages are mapped in one go (a list of many ranges that do not touch
    // would fault a page at a time otherwise).
    ReserveFresh(FLocks, room);
}

bool TWDBFile::UnlockRegion(int64_t offset, int64_t /*length*/) {
    std::lock_guard guard(FSection);
    return UnlockRegionHeld(offset);
}

bool TWDBFile::UnlockRegionHeld(int64_t offset) {
    size_t index = 0;
    if (!FindLock(offset, index)) {
        return false;
    }
    // Taking one byte out of the middle of a run leaves two entries where there was one. Getting
    // that room first means that an allocation failure leaves the list untouched.
    ReserveSplit(index, offset, offset);
    EraseLocks(index, offset, offset);
    return true;
}


void TWDBFile::EraseLocks(size_t index, int64_t first, int64_t last) {
    TWDBFileLock& entry = FLocks[index];
    const auto at = FLocks.begin() + static_cast<std::ptrdiff_t>(index);
    // A range goes as a whole whatever first and last say, and so does a run that they cover
    // fully. The other cases trim a run: from 10..20, dropping 10..12 leaves 13..20 and dropping
    // 18..20 leaves 10..17.
    if (!OneByteRanges(entry) || (first <= entry.StartOffset && last >= entry.EndOffset)) {
        FLocks.erase(at);
    } else if (first <= entry.StartOffset) {
        entry.StartOffset = last + 1;
    } else if (last >= entry.EndOffset) {
        entry.EndOffset = first - 1;
    } else {
        // The bytes on either side stay, as two runs (ReserveSplit made the room).
        const TWDBFileLock after{last + 1, entry.EndOffset, 1};
        entry.EndOffset = first - 1;
        FLocks.insert(at + 1, after);
    }
}

bool TWDBFile::LockByteRunInProcess(int64_t offset, int64_t count) {
    std::lock_guard guard(FSection);
    if (count < 1 || offset < 0 || offset > INT64_MAX - count) {
        return false;
    }
    // The span is tested and stored in one step, so it is taken whole or not at all, and it costs
    // one entry however large count is.
    return TakeLock(offset, offset + count - 1, true);
}

bool TWDBFile::FindByteRun(int64_t offset, int64_t count, size_t& index) const noexcept {
    // A negative offset needs no test of its own: no entry starts below 0, so FindLock finds
    // nothing.
    if (count < 1 || offset > INT64_MAX - count || !FindLock(offset, index)) {
        return false;
    }
    // One-byte ranges side by side lie in one entry.
    const TWDBFileLock& entry = FLocks[index];
    // With the run 100..109, five bytes from 105 end at 109 and are found; six would end at 110
    // and are refused. A longer range is refused even if it covers the bytes, since they are not
    // held one by one.
    return OneByteRanges(entry) && offset + count - 1 <= entry.EndOffset;
}

bool TWDBFile::UnlockByteRun(int64_t offset, int64_t count) {
    std::lock_guard guard(FSection);
    size_t index = 0;
    if (!FindByteRun(offset, count, index)) {
        return false;
    }
    ReserveSplit(index, offset, offset + count - 1);
    EraseLocks(index, offset, offset + count - 1);
    return true;
}

bool TWDBFile::FindAdjacentRanges(int64_t offset, int64_t next, size_t& index,
                                  int64_t& last) const noexcept {
    if (!FindLock(offset, index)) {
        return false;
    }
    const TWDBFileLock& entry = FLocks[index];
    // Inside a run the range that starts at offset is that one byte, so next has to be offset + 1.
    // For a range it is the byte after its end: 100..109 goes with next 110.
    const int64_t end = OneByteRanges(entry) ? offset : entry.EndOffset;
    if (end == INT64_MAX || end + 1 != next) {
        return false;
    }
    size_t second = 0;
    // Ending right before next is not enough; something must also start there. The search also
    // finds next when it is a later byte of the same run.
    if (!FindLock(next, second)) {
        return false;
    }
    last = OneByteRanges(FLocks[second]) ? next : FLocks[second].EndOffset;
    return true;
}

bool TWDBFile::UnlockAdjacentRegions(int64_t offset, int64_t next) {
    std::lock_guard guard(FSection);
    size_t index = 0;
    int64_t last = 0;
    if (!FindAdjacentRanges(offset, next, index, last)) {
        return false;
    }
    // Room is needed only when both are bytes inside one run. In two entries, offset is the last
    // byte of its run or a whole range, and next is the first byte of its entry, so neither can
    // split.
    ReserveSplit(index, offset, next);
    EraseAdjacentRanges(index, offset, next);
    return true;
}

void TWDBFile::EraseAdjacentRanges(size_t index, int64_t offset, int64_t next) {
    const TWDBFileLock& entry = FLocks[index];
    // Both bytes go in a single call, matching the single split reserved: bytes 14 and 15 of
    // 10..20 leave 10..13 and 16..20. The length test comes first because for a range the second
    // lock is always in the next entry.
    if (OneByteRanges(entry) && next <= entry.EndOffset) {
        // Two bytes of one run.
        EraseLocks(index, offset, next);
        return;
    }
    // The second range starts the entry after: dropped first, the first's index stays.
    EraseLocks(index + 1, next, next);
    EraseLocks(index, offset, offset);
}

bool TWDBFile::LockByteRunAcrossProcesses(int64_t offset, int64_t count) {
    std::lock_guard guard(FSection);
    size_t index = 0;
    // There is nothing to take against other processes here, so the answer is just whether the
    // whole run is held in this process's list.
    return FindByteRun(offset, count, index);
}

void TWDBFile::RaiseLastOSError() {
    // The text is made from errno as it stands, so this has to be called before another system or
    // library call can change it.
    throw platform::Exception(GetSystemErrorMessage(errno));
}

void TWDBFile::CreateFileError(std::u16string_view osText) {
    // The file only adds its name. The raise goes through the manager's virtual method, so a
    // derived manager can change how all its files report errors.
    FManager->CreateFileError(FFileName, osText);
    std::abort();  // overrides raise
}

void TWDBFile::OpenFileError(std::u16string_view osText) {
    FManager->OpenFileError(FFileName, osText);
    std::abort();  // overrides raise
}

void TWDBFile::AccessDeniedError() {
    FManager->AccessDeniedError(FFileName);
    std::abort();  // overrides raise
}

void TWDBFile::RenameFileError(std::u16string_view newName, std::u16string_view osText) {
    FManager->RenameFileError(FFileName, newName, osText);
    std::abort();  // overrides raise
}

void TWDBFile::DeleteFileError(std::u16string_view osText) {
    FManager->DeleteFileError(FFileName, osText);
    std::abort();  // overrides raise
}

// ---- TWDBFileManager ------------------------------------------------------------------------

TWDBFileManager::TWDBFileManager(TWDBEnvironment* environment) : FEnvironment(environment) {
    FFiles.reserve(kInitialCapacity);
}

// Clearing here frees the files while the section still exists. Left to the members' own
// destruction, FSection would go before FFiles, as it is declared after it.
TWDBFileManager::~TWDBFileManager() { Clear(); }

std::unique_ptr<TWDBFileStream> TWDBFileManager::NewFileStream(TWDBFile& file) {
    return std::make_unique<TWDBFileStream>(file);
}

void TWDBFileManager::FileManagerError(std::u16string_view text) {
    RaiseWDBError(kErrorFileManager, texts::kFileManager, {text});
}

void TWDBFileManager::CreateFileError(std::u16string_view name, std::u16string_view osText) {
    // The text is built in two layers: the name and the system's text go into the create message,
    // which FileManagerError then places in the general file manager message.
    FileManagerError(FormatText(texts::kFileCreate, {name, osText}));
    std::abort();  // overrides raise
}

void TWDBFileManager::OpenFileError(std::u16string_view name, std::u16string_view osText) {
    FileManagerError(FormatText(texts::kFileOpen, {name, osText}));
    std::abort();  // overrides raise
}

void TWDBFileManager::AccessDeniedError(std::u16string_view name) {
    FileManagerError(FormatText(texts::kFileAccessDenied, {name}));
    std::abort();  // overrides raise
}

void TWDBFileManager::FileNotFoundError(std::u16string_view name) {
    FileManagerError(FormatText(texts::kFileNotFound, {name}));
    std::abort();  // overrides raise
}

void TWDBFileManager::RenameFileError(std::u16string_view oldName, std::u16string_view newName,
                                      std::u16string_view osText) {
    FileManagerError(FormatText(texts::kFileRename, {oldName, newName, osText}));
    std::abort();  // overrides raise
}

void TWDBFileManager::DeleteFileError(std::u16string_view name, std::u16string_view osText) {
    FileManagerError(FormatText(texts::kFileDelete, {name, osText}));
    std::abort();  // overrides raise
}

void TWDBFileManager::FindFiles(std::u16string_view mask, bool withExtension,
                                TWDBStringsList& list) {
    std::lock_guard guard(FSection);
    // The mask gets the same normalization as the registered names, so that both are compared in
    // one form. It is matched against the full name; the path is cut off only for the result.
    const std::u16string pattern = NormalizeFileName(mask);
    for (const auto& file : FFiles) {
        if (MatchesWildcard(file->FileName(), pattern, 0, IsCaseSensitive())) {
            const std::u16string name = ExtractPathFileName(file->FileName());
            list.Add(withExtension ? name : RemoveFileExtension(name));
        }
    }
}

bool TWDBFileManager::FileExists(std::u16string_view name) {
    int32_t index = 0;
    return FindFile(name, index);
}

int64_t TWDBFileManager::GetFileCreated(std::u16string_view name) {
    // Held across the search and the use of the index, since another thread could insert or remove
    // a file in between. FindFile enters the same section again, so the section must allow its own
    // thread to re-enter.
    std::lock_guard guard(FSection);
    int32_t index = 0;
    return FindFile(name, index) ? Files(index).GetCreated() : 0;
}

int64_t TWDBFileManager::GetFileModified(std::u16string_view name) {
    std::lock_guard guard(FSection);
    int32_t index = 0;
    return FindFile(name, index) ? Files(index).GetModified() : 0;
}

int64_t TWDBFileManager::GetFileSize(std::u16string_view name) {
    std::lock_guard guard(FSection);
    int32_t index = 0;
    return FindFile(name, index) ? Files(index).GetSize() : 0;
}

bool TWDBFileManager::DirectoryExists(std::u16string_view) { return true; }
bool TWDBFileManager::ForceDirectories(std::u16string_view) { return true; }
bool TWDBFileManager::RemoveDirectory(std::u16string_view) { return true; }

std::unique_ptr<TWDBFileStream> TWDBFileManager::CreateFile(std::u16string_view name,
                                                            bool exclusive, bool temporary,
                                                            bool hidden) {
    std::lock_guard guard(FSection);
    std::u16string fileName = NormalizeFileName(name);
    int32_t index = 0;
    // When the name is not found, index is the place where it belongs. It stays right until
    // InsertFile because the section is held throughout.
    if (FindNormalizedFileHeld(fileName, index)) {
        TWDBFile& file = Files(index);
        if (file.OpenCount() > 0) {
            AccessDeniedError(fileName);
        }
        // A registered file that nobody has open is reused: its flags are replaced and
        // CreateStream runs on the same object, so it keeps its place in the registry.
        file.SetExclusive(exclusive);
        file.SetTemporary(temporary);
        file.SetHidden(hidden);
        return file.CreateStream();
    }
    std::unique_ptr<TWDBFile> file = NewFile();
    file->SetFileName(std::move(fileName));
    file->SetExclusive(exclusive);
    file->SetTemporary(temporary);
    file->SetHidden(hidden);
    // A failing create frees the new object (unique_ptr) before the error passes on.
    std::unique_ptr<TWDBFileStream> stream = file->CreateStream();
    InsertFile(index, std::move(file));
    return stream;
}

std::unique_ptr<TWDBFileStream> TWDBFileManager::OpenFile(std::u16string_view name,
                                                          bool exclusive, bool readOnly,
                                                          bool hidden) {
    std::lock_guard guard(FSection);
    std::u16string fileName = NormalizeFileName(name);
    int32_t index = 0;
    if (FindNormalizedFileHeld(fileName, index)) {
        TWDBFile& file = Files(index);
        if (file.OpenCount() == 0) {
            file.SetExclusive(exclusive);
            file.SetHidden(hidden);
        } else if (file.Exclusive() || exclusive) {
            AccessDeniedError(fileName);
        }
        return file.OpenStream(readOnly);
    }
    // For an in-memory manager the registry is all there is, so a name not in it does not exist.
    // Other managers go on and let the new object try the open.
    if (IsInMemory()) {
        FileNotFoundError(fileName);
    }
    std::unique_ptr<TWDBFile> file = NewFile();
    // The key becomes the new file's name.
    file->SetFileName(std::move(fileName));
    file->SetExclusive(exclusive);
    file->SetHidden(hidden);
    // The open comes before the insert, so a file that cannot be opened never enters the registry.
    std::unique_ptr<TWDBFileStream> stream = file->OpenStream(readOnly);
    InsertFile(index, std::move(file));
    return stream;
}

void TWDBFileManager::ReleaseFile(TWDBFile& file) {
    std::lock_guard guard(FSection);
    // The registered object itself is looked for: its name would find only it.
    const auto found = std::find_if(FFiles.begin(), FFiles.end(),
                                    [&file](const auto& held) { return held.get() == &file; });
    // The registry test comes first and compares addresses only, so an object that is not
    // registered is not read.
    if (found == FFiles.end() || file.OpenCount() <= 0) {
        return;
    }
    const auto index = static_cast<int32_t>(found - FFiles.begin());
    file.CloseStream();
    if (file.OpenCount() > 0) {
        return;
    }
    if (file.Temporary()) {
        // Removed first so that a failing delete cannot leave a closed temporary registered.
        std::unique_ptr<TWDBFile> owned = RemoveFile(index);
        owned->Delete();
    } else if (!IsInMemory() && !IsExclusive()) {
        // The returned pointer is dropped, which frees the file object at once; the reference file
        // must not be used after this.
        RemoveFile(index);
    }
}

void TWDBFileManager::RenameFile(std::u16string_view oldName, std::u16string_view newName) {
    std::lock_guard guard(FSection);
    const std::u16string oldFileName = NormalizeFileName(oldName);
    const std::u16string newFileName = NormalizeFileName(newName);
    int32_t newIndex = 0;
    // The search ignores case, so a new name that differs from a registered one only in case is
    // refused as well.
    if (FindNormalizedFileHeld(newFileName, newIndex)) {
        AccessDeniedError(newFileName);
    }
    int32_t index = 0;
    if (FindNormalizedFileHeld(oldFileName, index)) {
        TWDBFile& file = Files(index);
        if (file.OpenCount() > 0) {
            AccessDeniedError(oldFileName);
        }
        // The rename runs before the registry is touched, so if it throws, the file stays
        // registered in its old place.
        file.Rename(newFileName);
        std::unique_ptr<TWDBFile> owned = RemoveFile(index);
        // The first newIndex no longer fits once the entry is out. Renaming a to d in a, b, c
        // gives 3 before the removal and 2 after it.
        FindNormalizedFileHeld(newFileName, newIndex);
        InsertFile(newIndex, std::move(owned));
        return;
    }
    if (IsInMemory()) {
        FileNotFoundError(oldFileName);
    }
    // An unregistered file is renamed through a temporary object that is freed on return and never
    // registered.
    std::unique_ptr<TWDBFile> file = NewFile();
    file->SetFileName(oldFileName);
    file->Rename(newFileName);
}

void TWDBFileManager::DeleteFile(std::u16string_view name) {
    std::lock_guard guard(FSection);
    const std::u16string fileName = NormalizeFileName(name);
    int32_t index = 0;
    if (FindNormalizedFileHeld(fileName, index)) {
        TWDBFile& file = Files(index);
        if (file.OpenCount() > 0) {
            AccessDeniedError(fileName);
        }
        // Deleted while still registered, so a failing delete leaves the entry as it was.
        // ReleaseFile uses the opposite order for temporaries.
        file.Delete();
        RemoveFile(index);
        return;
    }
    if (IsInMemory()) {
        FileNotFoundError(fileName);
    }
    std::unique_ptr<TWDBFile> file = NewFile();
    file->SetFileName(fileName);
    file->Delete();
}

bool TWDBFileManager::FindFile(std::u16string_view name, int32_t& index) {
    std::lock_guard guard(FSection);
    if (IsNormalFileName(name)) {
        return FindNormalizedFileHeld(name, index);
    }
    return FindNormalizedFileHeld(NormalizeFileName(name), index);
}

namespace {

// The length of the names' common prefix, unit for unit, shortened to end in a non-blank: such
// a prefix is equal in any case and leaves the trailing blanks the no-case order trims where
// they were, so the order of the names is the order of what follows it. Compared a word at a
// time; the registered names share their folder.
size_t DecidedPrefix(std::u16string_view a, std::u16string_view b) noexcept {
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    // Four units make one 64-bit word. For data/rows1.dat and data/rows2.dat two words match and
    // the third differs, so the unit loop goes on from 8 and stops at 9, before the digit.
    for (; i + 4 <= common; i += 4) {
        uint64_t wordA = 0;
        uint64_t wordB = 0;
        // Copied with memcpy because the names need not be aligned for a 64-bit read.
        std::memcpy(&wordA, a.data() + i, sizeof(wordA));
        std::memcpy(&wordB, b.data() + i, sizeof(wordB));
        if (wordA != wordB) {
            break;
        }
    }
    while (i < common && a[i] == b[i]) {
        ++i;
    }
    // For "ab  x" and "ab  " the common part is 4 units long and is cut back to 2, so the blanks
    // are still there for the full comparison to judge.
    while (i > 0 && a[i - 1] == u' ') {
        --i;
    }
    return i;
}

// CompareTextNoCase(a, b), which the registry's order is. A name mostly comes in the case it
// was registered with: equal as it stands needs no folded comparison. Past the common prefix,
// two units that are both there, neither a blank and unequal once folded, are the first the
// folded comparison meets (the blanks it trims trail the last non-blank) and decide it alone.
int CompareNamesNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    const size_t prefix = DecidedPrefix(a, b);
    if (prefix == a.size() && prefix == b.size()) {
        return 0;
    }
    if (prefix < a.size() && prefix < b.size() && a[prefix] != u' ' && b[prefix] != u' ') {
        const char16_t foldedA = BinaryUpperChar(a[prefix]);
        const char16_t foldedB = BinaryUpperChar(b[prefix]);
        // Units that fold to the same value decide nothing: data/rows1 and data/ROWS1 part at r
        // and R, so the remaining text goes to the full comparison.
        if (foldedA != foldedB) {
            return foldedA < foldedB ? -1 : 1;
        }
    }
    return CompareTextNoCase(a.substr(prefix), b.substr(prefix));
}

}  // namespace

bool TWDBFileManager::FindNormalizedFile(std::u16string_view key, int32_t& index) {
    std::lock_guard guard(FSection);
    return FindNormalizedFileHeld(key, index);
}

bool TWDBFileManager::FindNormalizedFileHeld(std::u16string_view key, int32_t& index) const {
    size_t low = 0;
    size_t high = FFiles.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const std::u16string_view held = FFiles[mid]->FileName();
        // This must be the very order the files were inserted in, or the halving would skip names
        // that are present. The result is therefore case-blind even for a manager whose
        // IsCaseSensitive is true.
        const int cmp = CompareNamesNoCase(held, key);
        if (cmp < 0) {
            low = mid + 1;
        } else if (cmp > 0) {
            high = mid;
        } else {
            index = static_cast<int32_t>(mid);
            return true;
        }
    }
    // All entries below low sort before the key and all from low on sort after it, so inserting at
    // low keeps the order. An empty registry gives 0.
    index = static_cast<int32_t>(low);
    return false;
}

void TWDBFileManager::InsertFile(int32_t index, std::unique_ptr<TWDBFile> file) {
    if (FFiles.size() == FFiles.capacity()) {
        // Grows in steps rather than by the vector's own rule: a full registry of 512 asks for
        // 513, which is rounded up to 640.
        FFiles.reserve(static_cast<size_t>(
            RoundUpToGranularity(static_cast<int64_t>(FFiles.size()) + 1, kCapacityStep)));
    }
    FFiles.insert(FFiles.begin() + index, std::move(file));
}

std::unique_ptr<TWDBFile> TWDBFileManager::RemoveFile(int32_t index) {
    // An index outside the registry raises here, before anything changes. The move leaves an empty
    // slot, which the erase removes right away so that no search meets it.
    std::unique_ptr<TWDBFile> file = std::move(FFiles.at(static_cast<size_t>(index)));
    FFiles.erase(FFiles.begin() + index);
    return file;
}

void TWDBFileManager::Clear() {
    std::lock_guard guard(FSection);
    FFiles.clear();
}

}  // namespace wrendb
