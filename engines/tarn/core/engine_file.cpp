/*
 * Reads, writes, locks and copies engine files through one interface, whether the bytes lie in
 * memory pages or in a file of the operating system. A TEngineFile asks the registries for a
 * shared TBaseFile and a handle number, then sends its reads, writes and seeks straight to that
 * object until it closes the handle. Below TEngineFile, create, open and copy failures travel as
 * negated error codes; TEngineFile::Check turns them into raised errors. Memory files keep a
 * position for each handle, while all handles of a disk file share one, so a seek followed by a
 * read needs the file's lock around both. Backups, restores and stream copies use one
 * piece-by-piece format, plain or compressed, which starts with a marker when compressed.
 */
#include "engines/tarn/core/engine_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_match.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/crypto/md5.h"

// Design notes
//
// 1. A registry entry exists from the first create or open until its last handle closes (disk
//    files, temporary memory files) or until it is deleted or the engine stops (other memory
//    files). A failing create or open of a new entry leaves nothing behind.
// 2. Handle numbers of a file object start at 1 and only grow.
// 3. The in-process lock list is sorted by first byte and holds no two overlapping ranges; a
//    new range is checked only against its two neighbours, which is enough because of that.
// 4. Copies hold the handle locks of both files for the whole copy; the registry lock is only
//    held inside CreateFile / OpenFile / CloseFile, so the lock order is registry, then file.

namespace tarn {

// The marker is the raw 16-byte MD5 digest, not hex text, so it may hold zero bytes and has to be
// compared by length, as ReadMarker does with memcmp. It is computed once, on the first call.
// Another input text would make existing compressed copies read as plain ones.
const std::string& CompressedCopyMarker() {
    static const std::string marker = [] {
        platform::crypto::Md5Digest d = platform::crypto::Md5OfString("TARN_COMP");
        return std::string(reinterpret_cast<const char*>(d.data()), d.size());
    }();
    return marker;
}

// --- TBaseFile ----------------------------------------------------------------------------------

TBaseFile::TBaseFile(std::string fileName) : FFileName(std::move(fileName)) {
    FHandles.reserve(64);
}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return FSize;
}

// The caller holds FHandleLock. A new handle starts at position 0, and because FLastHandle is not
// lowered on close, a closed handle's number does not come back to mean another opener. A result
// above 0 is also how the registries tell success from an error code.
int32_t TBaseFile::AddHandle() {
    FHandles.push_back({++FLastHandle, 0});
    return FLastHandle;
}

// The pointer leads into FHandles, so it is good only while FHandleLock is held and no handle is
// added or removed. An unknown or closed handle gives nullptr.
TBaseFile::THandleEntry* TBaseFile::FindHandle(int32_t handle) {
    for (THandleEntry& h : FHandles) {
        if (h.Handle == handle) {
            return &h;
        }
    }
    return nullptr;
}

// Takes the lock itself, though TPhysicalFile::CloseFile calls it with the lock already held; this
// nesting is why FHandleLock is a recursive mutex.
int32_t TBaseFile::OpenCount() const {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return static_cast<int32_t>(FHandles.size());
}

bool TBaseFile::HasHandle(int32_t handle) const {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return std::any_of(FHandles.begin(), FHandles.end(),
                       [&](const THandleEntry& h) { return h.Handle == handle; });
}

// Only resets the size and hands out a handle. The derived classes clear or create their storage
// first, so a failed create leaves before a handle exists.
int32_t TBaseFile::CreateFile() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    FSize = 0;
    return AddHandle();
}

int32_t TBaseFile::OpenFile() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return AddHandle();
}

// An unknown handle is ignored without a result; TFileRegistries::CloseFile checks HasHandle first
// and reports that case itself.
void TBaseFile::CloseFile(int32_t handle) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    auto it = std::find_if(FHandles.begin(), FHandles.end(),
                           [&](const THandleEntry& h) { return h.Handle == handle; });
    if (it != FHandles.end()) {
        FHandles.erase(it);
    }
}

// The registry is sorted by this name, so a registered file must be out of the list while its name
// changes; TFileRegistries::RenameFile sees to that.
int32_t TBaseFile::RenameFile(const std::string& newName) {
    FFileName = newName;
    return 0;
}

int32_t TBaseFile::DeleteFile() {
    return 0;
}

// Does the bookkeeping only: it clips the count to the file's end and moves the handle's position,
// but copies nothing, which TMemoryFile::Read does afterwards. With FSize 100 and position 90, a
// request for 20 returns 10 and leaves the position at 100; the next read returns 0.
int64_t TBaseFile::Read(int32_t handle, void* /*buffer*/, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    THandleEntry* h = FindHandle(handle);
    if (h == nullptr || count <= 0 || h->Position >= FSize) {
        return 0;
    }
    count = std::min(count, FSize - h->Position);
    h->Position += count;
    return count;
}

// As in Read, no bytes are moved here. A position of 90 and a count of 20 turn a size of 100 into
// 110, while a write inside the file leaves the size alone.
int64_t TBaseFile::Write(int32_t handle, const void* /*buffer*/, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    THandleEntry* h = FindHandle(handle);
    if (h == nullptr || count < 0) {
        return 0;
    }
    // A write of zero bytes is the call that sets the file's end: at position 40 a file of 100
    // bytes becomes 40 long, and at position 150 it becomes 150 long. The copy routines rely on
    // this to cut off old content.
    if (count == 0) {
        FSize = h->Position;
        return 0;
    }
    h->Position += count;
    if (h->Position > FSize) {
        FSize = h->Position;
    }
    return count;
}

// The lock is held over both steps, so another thread using the same handle cannot move the
// position between the seek and the write. The position ends after the written bytes, as with a
// plain Write.
int64_t TBaseFile::WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    Seek(handle, 0, offset);
    return Write(handle, buffer, count);
}

int64_t TBaseFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count,
                          int64_t /*mapSizeHint*/) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    Seek(handle, 0, offset);
    return Read(handle, buffer, count);
}

bool TBaseFile::Flush(int32_t /*handle*/) {
    return true;
}

// Origin 0 counts from the start, 1 from the current position, and other values go to the end with
// the offset ignored. A result below 0 becomes 0: position 30 with origin 1 and offset -50 gives
// 0. A position past the end is allowed; reads there return 0.
int64_t TBaseFile::Seek(int32_t handle, int origin, int64_t offset) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    THandleEntry* h = FindHandle(handle);
    if (h == nullptr) {
        return 0;
    }
    int64_t p = origin == 0 ? offset : origin == 1 ? h->Position + offset : FSize;
    h->Position = std::max<int64_t>(p, 0);
    return h->Position;
}

// Records a lock among this process's own openers without asking the operating system. Ranges are
// kept by their first and last byte, both inclusive: offset 100 with length 10 is 100 to 109. An
// empty range or a negative offset is refused.
bool TBaseFile::TakeListedRegion(int64_t offset, int64_t length) {
    if (length <= 0 || offset < 0 || offset > INT64_MAX - (length - 1)) {
        return false;
    }
    const int64_t first = offset;
    const int64_t last = offset + length - 1;
    std::lock_guard<std::mutex> g(FRegionLock);
    // Finds the first lock that starts at or after the new one. With locks 0-9 and 20-29, a
    // request for 10-19 lands on 20-29: the lock before it ends at 9 and the one found starts at
    // 20, so the range fits. A request for 5-8 lands there too, but is refused because the lock
    // before it ends at 9.
    auto at = std::lower_bound(FLocks.begin(), FLocks.end(), first,
                               [](const TLockEntry& e, int64_t v) { return e.First < v; });
    if (at != FLocks.end() && at->First == first) {
        return false;
    }
    if (at != FLocks.begin() && std::prev(at)->Last >= first) {
        return false;
    }
    if (at != FLocks.end() && at->First <= last) {
        return false;
    }
    // Room is added 1024 entries at a time, so that a long run of locks does not move the list
    // often.
    if (FLocks.size() == FLocks.capacity()) {
        FLocks.reserve(FLocks.capacity() + 1024);
    }
    // The reserve above may have moved the list and made the first iterator invalid, so the insert
    // position is searched again. Inserting exactly there keeps the order that both searches
    // depend on.
    at = std::lower_bound(FLocks.begin(), FLocks.end(), first,
                          [](const TLockEntry& e, int64_t v) { return e.First < v; });
    FLocks.insert(at, {first, last, length});
    return true;
}

// A lock is found by its first byte alone and removed whole. An offset inside a lock matches
// nothing: with 100-109 locked, offset 105 returns false and the lock stays.
bool TBaseFile::DropListedRegion(int64_t offset) {
    std::lock_guard<std::mutex> g(FRegionLock);
    auto at = std::lower_bound(FLocks.begin(), FLocks.end(), offset,
                               [](const TLockEntry& e, int64_t v) { return e.First < v; });
    if (at == FLocks.end() || at->First != offset) {
        return false;
    }
    FLocks.erase(at);
    return true;
}

// False tells the caller that no bytes were delivered and that it must read by an ordinary call.
// Only files with a mapped view can answer otherwise.
bool TBaseFile::ReadMapped(int64_t /*offset*/, void* /*buffer*/, int64_t /*count*/,
                           int64_t /*sizeHint*/) {
    return false;
}

bool TBaseFile::LockRegion(int64_t offset, int64_t length) {
    return TakeListedRegion(offset, length);
}

bool TBaseFile::UnlockRegion(int64_t offset, int64_t /*length*/) {
    return DropListedRegion(offset);
}

// UnlockRegion stands before the && so that it runs for each region even after one has failed.
// Swapping the operands would leave the regions after the first failure locked.
bool TBaseFile::UnlockRegions(const std::vector<TFileRegion>& regions) {
    bool all = true;
    for (const TFileRegion& r : regions) {
        all = UnlockRegion(r.Offset, r.Length) && all;
    }
    return all;
}

// --- TMemoryFile --------------------------------------------------------------------------------

void TMemoryFile::SetCapacity(int64_t size) {
    // A size of 0 or less frees the pages; any other size only adds pages and never takes some
    // away. The count is rounded up: if a page held 1000 bytes, size 1001 would give (1001 + 999)
    // / 1000 = 2 pages. Read and Write index FPages without a check, so the pages must cover FSize
    // at all times.
    if (size <= 0) {
        FPages.clear();
        return;
    }
    int64_t wanted = (size + kMemoryFilePageSize - 1) / kMemoryFilePageSize;
    while (static_cast<int64_t>(FPages.size()) < wanted) {
        FPages.push_back(std::make_unique<uint8_t[]>(kMemoryFilePageSize));  // zero-filled
    }
}

// Creating over an existing memory file frees its old pages first, so the new file does not start
// with the former content.
int32_t TMemoryFile::CreateFile() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    SetCapacity(0);
    return TBaseFile::CreateFile();
}

int64_t TMemoryFile::Read(int32_t handle, void* buffer, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    THandleEntry* h = FindHandle(handle);
    if (h == nullptr) {
        return 0;
    }
    // Taken before the base call, because TBaseFile::Read moves the position past the bytes that
    // are still to be copied.
    int64_t from = h->Position;
    // The base call clips the count to FSize, and the pages cover FSize, so the loop below cannot
    // run past the last page.
    int64_t n = TBaseFile::Read(handle, buffer, count);
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t done = 0; done < n;) {
        int64_t pos = from + done;
        int64_t page = pos / kMemoryFilePageSize;
        int64_t in = pos % kMemoryFilePageSize;
        // A piece ends at the page border or at the end of the request. If a page held 1000 bytes,
        // 30 bytes from position 990 would be copied as 10 from page 0 and then 20 from the start
        // of page 1.
        int64_t piece = std::min(n - done, kMemoryFilePageSize - in);
        std::memcpy(out + done, FPages[static_cast<size_t>(page)].get() + in,
                    static_cast<size_t>(piece));
        done += piece;
    }
    return n;
}

int64_t TMemoryFile::Write(int32_t handle, const void* buffer, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    THandleEntry* h = FindHandle(handle);
    if (h == nullptr || count < 0) {
        return 0;
    }
    // The base call makes the position the new size. SetCapacity then frees the pages if that is
    // 0, or adds zero-filled pages if the end moved outward, so that the pages still cover FSize.
    if (count == 0) {
        TBaseFile::Write(handle, buffer, 0);
        SetCapacity(h->Position);
        return 0;
    }
    int64_t from = h->Position;
    // Pages are added before the base call raises FSize. If an allocation throws, size and
    // position still describe the old content.
    if (from + count > FSize) {
        SetCapacity(from + count);
    }
    int64_t n = TBaseFile::Write(handle, buffer, count);
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t done = 0; done < n;) {
        int64_t pos = from + done;
        int64_t page = pos / kMemoryFilePageSize;
        int64_t at = pos % kMemoryFilePageSize;
        int64_t piece = std::min(n - done, kMemoryFilePageSize - at);
        std::memcpy(FPages[static_cast<size_t>(page)].get() + at, in + done,
                    static_cast<size_t>(piece));
        done += piece;
    }
    return n;
}

// --- TPhysicalFile ------------------------------------------------------------------------------

TPhysicalFile::~TPhysicalFile() {
    // Closing a descriptor does not remove a view made from it, so the view is unmapped
    // explicitly.
    DropMapping();
    if (FHandle != kInvalidOSFile) {
        CloseOSFile(FHandle);
    }
}

// Asks the operating system instead of using FSize, which writes to a disk file do not keep up to
// date. A failed size query counts as 0. Callers that need the position afterwards must save and
// restore it, as TEngineFile::GetSize does.
int64_t TPhysicalFile::GetSize() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    if (FHandle == kInvalidOSFile) {
        return 0;
    }
    // Asking for the size leaves the shared position at the end, as a seek to the end does.
    FPosition = std::max<int64_t>(OSFileSize(FHandle), 0);
    return FPosition;
}

// Only the first handle opens the operating system's file; later ones just get a number and share
// the descriptor, the position and the access mode. Errors come back negated and add no handle.
int32_t TPhysicalFile::OpenFile() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    if (FHandle == kInvalidOSFile) {
        FReadOnlyAttribute = false;
        uint8_t state = FileReadOnlyState(FFileName);
        // State 255 is taken as a missing file and reported as ENOENT before any open is tried.
        if (state == 255) {
            return -Engine().SaveOSError(ENOENT);
        }
        // FReadOnlyAttribute records that the file itself is marked read-only. FReadOnly is wider:
        // it is also set when the caller asked for it or when only the read-only open below
        // succeeded.
        if (state == 1) {
            FReadOnly = true;
            FReadOnlyAttribute = true;
        }
        FHandle = OpenOSFile(FFileName, FReadOnly, FExclusive, FHidden, FTemporary);
        // A file that cannot be opened for writing is tried once more for reading. FReadOnly
        // changes only if that works, and TFileRegistries::OpenFile passes it back so the caller
        // learns what it really got.
        if (FHandle == kInvalidOSFile && !FReadOnly) {
            FHandle = OpenOSFile(FFileName, true, FExclusive, FHidden, FTemporary);
            if (FHandle != kInvalidOSFile) {
                FReadOnly = true;
            }
        }
        if (FHandle == kInvalidOSFile) {
            return -Engine().SaveLastOSError();
        }
        FPosition = 0;
    }
    return AddHandle();
}

int32_t TPhysicalFile::CreateFile() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    // A descriptor that is still open belongs to the former content, so it and its view go before
    // the file is created anew.
    if (FHandle != kInvalidOSFile) {
        CloseOSFile(FHandle);
        FHandle = kInvalidOSFile;
    }
    DropMapping();
    FHandle = CreateOSFile(FFileName, FTemporary, FHidden);
    if (FHandle == kInvalidOSFile) {
        return -Engine().SaveLastOSError();
    }
    FReadOnly = false;
    FPosition = 0;
    // Reached only after the operating system has created the file, so a failure above returns its
    // error without leaving a handle behind.
    return TBaseFile::CreateFile();
}

void TPhysicalFile::CloseFile(int32_t handle) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    TBaseFile::CloseFile(handle);
    // The view goes at each close, even while other handles stay open. Its page marks and write
    // counts go with it, so the remaining handles read by calls until a new view has earned its
    // use.
    DropMapping();
    // The descriptor is shared, so it may be closed only with the last handle; any earlier and the
    // other openers would lose the file.
    if (OpenCount() == 0 && FHandle != kInvalidOSFile) {
        CloseOSFile(FHandle);
        FHandle = kInvalidOSFile;
    }
}

// The stored name changes only after the rename on disk worked. After a failure the object still
// names the file that exists.
int32_t TPhysicalFile::RenameFile(const std::string& newName) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    if (!RenameOSFile(FFileName, newName)) {
        return -Engine().SaveLastOSError();
    }
    FFileName = newName;
    return 0;
}

int32_t TPhysicalFile::DeleteFile() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    if (!DeleteOSFile(FFileName)) {
        return -Engine().SaveLastOSError();
    }
    return 0;
}

// The handle is not looked at: all handles of a disk file share FPosition. Callers that seek and
// then read in two calls must hold the file with BeginUse, or use ReadAt, which does both under
// one lock.
int64_t TPhysicalFile::Read(int32_t /*handle*/, void* buffer, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return ReadHeld(buffer, count);
}

int64_t TPhysicalFile::ReadAt(int32_t /*handle*/, int64_t offset, void* buffer, int64_t count,
                              int64_t mapSizeHint) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    // A negative hint keeps the read away from the view. A read answered by the view leaves
    // FPosition where it was, while one made by a call leaves it after the bytes read, so callers
    // should not count on the position after ReadAt.
    if (mapSizeHint >= 0 && ReadMappedHeld(offset, buffer, count, mapSizeHint)) {
        return count;
    }
    // As Seek: a position before the start is refused.
    if (FHandle == kInvalidOSFile || offset < 0) {
        return 0;
    }
    FPosition = offset;
    return ReadHeld(buffer, count);
}

// The caller holds FHandleLock. A failed call is saved as the engine's last operating system error
// and returned as 0 bytes, which TEngineFile::CheckRead then sees as a short read.
int64_t TPhysicalFile::ReadHeld(void* buffer, int64_t count) {
    if (FHandle == kInvalidOSFile || count <= 0) {
        return 0;
    }
    int64_t n = ReadOSFileAt(FHandle, buffer, count, FPosition);
    if (n < 0) {
        Engine().SaveLastOSError();
        return 0;
    }
    FPosition += n;
    return n;
}

int64_t TPhysicalFile::Write(int32_t /*handle*/, const void* buffer, int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return WriteHeld(buffer, count);
}

int64_t TPhysicalFile::WriteAt(int32_t /*handle*/, int64_t offset, const void* buffer,
                               int64_t count) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    // As Seek: a position before the start is refused and leaves the position as it was.
    if (FHandle != kInvalidOSFile && offset >= 0) {
        FPosition = offset;
    }
    return WriteHeld(buffer, count);
}

// The caller holds FHandleLock. A count of 0 sets the file's end at the shared position, as in
// TBaseFile::Write. Other writes try the view first and fall back to a call, and both ways advance
// FPosition by the bytes written.
int64_t TPhysicalFile::WriteHeld(const void* buffer, int64_t count) {
    if (FHandle == kInvalidOSFile || count < 0) {
        return 0;
    }
    if (count == 0) {
        // A view past the new end would fault on its next read.
        DropMapping();
        if (!SetOSFileSize(FHandle, FPosition)) {
            Engine().SaveLastOSError();
        }
        return 0;
    }
    if (WriteMapped(buffer, count)) {
        FPosition += count;
        return count;
    }
    int64_t n = WriteOSFileAt(FHandle, buffer, count, FPosition);
    if (n < 0) {
        Engine().SaveLastOSError();
        return 0;
    }
    FPosition += n;
    return n;
}

bool TPhysicalFile::WriteMapped(const void* buffer, int64_t count) {
    // The view is the system's page cache of the file, as a write call's bytes are: a killed
    // process leaves the same file either way, and the writes keep their order with the
    // journal's (written by calls before any of these). Only small writes inside the view
    // (a record, a page, a header): the view never reaches past the file's end (see
    // ReadMapped), and a long write is one call per 4 KiB anyway.
    if (!FMapWritable || count > kMaxMappedWrite || FPosition < 0 || FPosition + count > FMapSize) {
        // Refusing here costs nothing but the call that WriteHeld makes instead; no write count
        // has changed yet.
        return false;
    }
    // The first write to a page through the view costs a fault that takes several times a
    // write call's time; later writes cost nothing while the page stays dirty. So a page
    // goes through the view only once it was written often by calls (a header, the upper
    // levels of an index): a page written a few times at random keeps its calls.
    const int64_t first = FPosition / kMapPage;
    // Taken from the last byte written, not the one after it, so a write that ends exactly on a
    // page border does not count the next page. If a page held 1000 bytes, 100 bytes at 900 would
    // touch only page 0, and 101 bytes pages 0 and 1.
    const int64_t last = (FPosition + count - 1) / kMapPage;
    bool hot = true;
    for (int64_t page = first; page <= last; ++page) {
        // Counting stops at kWritesBeforeMapped, so the one-byte counter does not wrap on a busy
        // page. The loop does not stop at the first page below the limit: each page touched gets
        // its count, and the write goes by a call if even one of them was still below it.
        uint8_t& writes = FMapWrites[static_cast<size_t>(page)];
        if (writes < kWritesBeforeMapped) {
            ++writes;
            hot = false;
        }
    }
    if (!hot) {
        return false;
    }
    // The position is not moved here; WriteHeld does that once it sees true.
    std::memcpy(FMap + FPosition, buffer, static_cast<size_t>(count));
    return true;
}

bool TPhysicalFile::Flush(int32_t /*handle*/) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return FHandle != kInvalidOSFile && FlushOSFile(FHandle);
}

// Differs from the base version in two ways: it moves the one position shared by all handles, and
// it refuses a negative target instead of moving to 0. At position 30, origin 1 with offset -50
// returns 0 and the position stays 30.
int64_t TPhysicalFile::Seek(int32_t /*handle*/, int origin, int64_t offset) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    if (FHandle == kInvalidOSFile) {
        return 0;
    }
    // GetSize already leaves the position at the end, so its result is the new position as well.
    if (origin == 2) {
        return GetSize();
    }
    // A position before the start is refused and leaves the position as it was.
    int64_t p = origin == 0 ? offset : FPosition + offset;
    if (p < 0) {
        return 0;
    }
    FPosition = p;
    return p;
}

bool TPhysicalFile::ReadMapped(int64_t offset, void* buffer, int64_t count, int64_t sizeHint) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return ReadMappedHeld(offset, buffer, count, sizeHint);
}

// The caller holds FHandleLock. True means the whole range was copied from the view; false means
// nothing was copied and the caller must read by a call. It first makes sure that a view covers
// the range, then decides from the reads counted so far whether using it pays. FPosition is left
// alone.
bool TPhysicalFile::ReadMappedHeld(int64_t offset, void* buffer, int64_t count,
                                   int64_t sizeHint) {
    if (FHandle == kInvalidOSFile || count <= 0 || offset < 0) {
        return false;
    }
    // Only a range past the current view leads to mapping; with no view FMapSize is 0, so the
    // first read always comes this way.
    if (offset + count > FMapSize) {
        // A file that grows a unit at a time reads its newest units by calls meanwhile,
        // rather than being mapped again at every read past the view.
        const int64_t step = std::max(kMinMappedBytes, FMapSize / 8);
        // The hint has to cover the range and to have grown by a full step since the last attempt.
        // With a view of 80 MiB the step is 10 MiB, or kMinMappedBytes if that is larger, so a
        // hint only 1 MiB above the last one keeps these reads on calls.
        if (sizeHint < offset + count || sizeHint < std::max(FMapHint + step, kMinMappedBytes)) {
            return false;
        }
        DropMapping();
        // Must follow DropMapping, which sets FMapHint to 0. It is stored before the attempts
        // below can fail, so a failed mapping is not repeated at each read but only after the hint
        // has grown by another step.
        FMapHint = sizeHint;
        // The view covers what the file holds now, whatever the hint said.
        const int64_t size = OSFileSize(FHandle);
        if (size < kMinMappedBytes) {
            return false;
        }
        // A writable opener writes its small changes through the view too (WriteMapped).
        void* view = MAP_FAILED;
        if (!FReadOnly) {
            view = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                        FHandle, 0);
        }
        // Remembers whether the view takes writes. A read-only file, or one whose writable mapping
        // was refused, gets a view for reading in the next step, and WriteMapped then leaves its
        // writes to calls.
        FMapWritable = view != MAP_FAILED;
        if (view == MAP_FAILED) {
            view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, FHandle, 0);
        }
        if (view == MAP_FAILED) {
            return false;
        }
        // Reads through the view are random, as the file's reads are advised to be.
        (void)madvise(view, static_cast<size_t>(size), MADV_RANDOM);
        FMap = static_cast<uint8_t*>(view);
        FMapSize = size;
        // One bit for each page, 64 to a word, with room for the incomplete page at the end. A
        // size of 128 full pages and a few bytes gives (128 + 64) / 64 = 3 words, and page 128
        // uses the first bit of the third.
        FMapRead.assign(static_cast<size_t>((size / kMapPage + 64) / 64), 0);
        if (FMapWritable) {
            // One counter for each page and one more for an incomplete last page, so WriteMapped
            // can index it by any page inside the view.
            FMapWrites.assign(static_cast<size_t>(size / kMapPage + 1), 0);
        }
        // The hint may promise more than the file holds at this moment. The new view stays for
        // later reads, and this one goes by a call.
        if (offset + count > FMapSize) {
            return false;
        }
    }
    // The first touch of a page through the view costs a fault, more than a read call, and
    // pays only when the page is read again: a page is read by a call the first time and
    // through the view from then on (a large table read at random once reads as before).
    // A fault also maps the pages around the one touched (sixteen here), at some 30 us on
    // these machines against 2-2.5 us for a read call: it pays only where the file is read
    // densely (a scan in another order reads each page dozens of times). Random reads that
    // come back to a page now and then (key lookups over a table several times the caches)
    // would fault for each page they read again and use none of its neighbours, so the view
    // answers only once the reads asked of it reach its number of pages. (Two a page made the
    // 1M-record lookups, whose index fits the cache, read more by calls for nothing.)
    const bool dense = ++FMapAsked >= kDenseReadsPerPage * (FMapSize / kMapPage);
    // The view answers only if the reads are dense and each page of the range was seen before. The
    // marks below are set while the reads are still sparse too, so pages read in that time already
    // count as seen once the threshold is reached.
    bool seen = dense;
    // Page 70 is bit 6 of word 1. A range over two pages of which one is new is read by a call as
    // a whole, and marks the new page on the way.
    for (int64_t page = offset / kMapPage; page <= (offset + count - 1) / kMapPage; ++page) {
        uint64_t& word = FMapRead[static_cast<size_t>(page / 64)];
        const uint64_t bit = uint64_t{1} << (page % 64);
        if ((word & bit) == 0) {
            word |= bit;
            seen = false;
        }
    }
    if (!seen) {
        return false;
    }
    std::memcpy(buffer, FMap + offset, static_cast<size_t>(count));
    return true;
}

// Forgets the view together with all that was counted for it, since the marks and write counts are
// indexed by the pages of that one view. It may be called with no view present. After it FMapSize
// is 0, so the next read that brings a large enough hint maps the file afresh.
void TPhysicalFile::DropMapping() {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    if (FMap != nullptr) {
        munmap(FMap, static_cast<size_t>(FMapSize));
    }
    FMap = nullptr;
    FMapSize = 0;
    FMapHint = 0;
    FMapWritable = false;
    FMapRead.clear();
    FMapAsked = 0;
    FMapWrites.clear();
}

// Disk files lock through the operating system and do not use the list of TBaseFile. The helper
// takes the length before the offset, the reverse of this method's order.
bool TPhysicalFile::LockRegion(int64_t offset, int64_t length) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return FHandle != kInvalidOSFile && LockOSFileRegion(FHandle, length, offset);
}

bool TPhysicalFile::UnlockRegion(int64_t offset, int64_t length) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return FHandle != kInvalidOSFile && UnlockOSFileRegion(FHandle, length, offset);
}

// Hands over the whole list in one call instead of unlocking region by region as the base does.
bool TPhysicalFile::UnlockRegions(const std::vector<TFileRegion>& regions) {
    std::lock_guard<std::recursive_mutex> g(FHandleLock);
    return FHandle != kInvalidOSFile && UnlockOSFileRegions(FHandle, regions);
}

// --- TFileRegistries ----------------------------------------------------------------------------

namespace {

// The key of the registries: names that differ only in case are one file. The lists are sorted by
// this form, so each search must use it as well, or the binary search would miss entries.
std::string UpperName(const std::string& name) {
    return LocaleUpper(0, name);
}

// The name after its folder part (the text after the last "\", "/" or ":").
std::string WithoutFolder(const std::string& name) {
    size_t p = name.find_last_of("\\/:");
    return p == std::string::npos ? name : name.substr(p + 1);
}

}  // namespace

// Destroys the file objects even if handles are still open, and a disk file's destructor closes
// its descriptor. Pointers that CreateFile or OpenFile gave out earlier are dead after this.
void TFileRegistry::CloseAll() {
    std::lock_guard<std::mutex> g(FLock);
    FFiles.clear();
}

// The engine object owns the two registries. If it holds none, or one of another type, the cast
// gives nullptr and a new TFileRegistry is installed. FInstallLock keeps two threads from
// installing one each, where the second would replace the first and its files.
TFileRegistry& TFileRegistries::RegistryOf(bool inMemory) {
    TDataEngine& engine = Engine();
    std::lock_guard<std::mutex> g(FInstallLock);
    TEngineFileRegistry* r = inMemory ? engine.MemoryFiles() : engine.DiskFiles();
    auto* mine = dynamic_cast<TFileRegistry*>(r);
    if (mine == nullptr) {
        auto fresh = std::make_unique<TFileRegistry>();
        // The plain pointer is taken before the ownership moves to the engine, since `fresh` is
        // empty after that.
        mine = fresh.get();
        if (inMemory) {
            engine.SetMemoryFileRegistry(std::move(fresh));
        } else {
            engine.SetDiskFileRegistry(std::move(fresh));
        }
    }
    return *mine;
}

TFileRegistries& FileRegistries() {
    static TFileRegistries registries;
    return registries;
}

// The caller holds r.FLock. Returns the entry's index, or the index where a new entry keeps the
// list sorted: with A and C in the list, B gives 1 and found = false. The index is good only until
// the list changes or the lock is released.
size_t TFileRegistries::FindIndex(TFileRegistry& r, const std::string& upperName, bool& found) {
    auto it = std::lower_bound(r.FFiles.begin(), r.FFiles.end(), upperName,
                               [](const std::unique_ptr<TBaseFile>& f, const std::string& v) {
                                   return UpperName(f->FileName()) < v;
                               });
    found = it != r.FFiles.end() && UpperName((*it)->FileName()) == upperName;
    return static_cast<size_t>(it - r.FFiles.begin());
}

std::unique_ptr<TBaseFile> TFileRegistries::MakeFile(bool inMemory, const std::string& name) {
    if (inMemory) {
        return std::make_unique<TMemoryFile>(name);
    }
    return std::make_unique<TPhysicalFile>(name);
}

// Places a file by the name it has now, without looking for a duplicate; RenameFile has ruled that
// out under the same lock.
void TFileRegistries::Insert(TFileRegistry& r, std::unique_ptr<TBaseFile> file) {
    bool found = false;
    size_t at = FindIndex(r, UpperName(file->FileName()), found);
    r.FFiles.insert(r.FFiles.begin() + static_cast<std::ptrdiff_t>(at), std::move(file));
}

// Returns a handle above 0, or a negated error code with `file` left untouched. FLock is held from
// the search to the insert, so two threads creating the same name cannot both succeed and `at`
// stays valid.
int32_t TFileRegistries::CreateFile(const std::string& name, bool inMemory, bool temporary,
                                    bool hidden, TBaseFile*& file) {
    TFileRegistry& r = RegistryOf(inMemory);
    std::lock_guard<std::mutex> g(r.FLock);
    bool found = false;
    size_t at = FindIndex(r, UpperName(name), found);
    if (found) {
        TBaseFile* f = r.FFiles[at].get();
        // Creating over a file is allowed only while nobody has it open. An entry without handles
        // is typically a memory file that outlived its last close; it is reused and emptied.
        if (f->OpenCount() > 0) {
            return -TARN_OSEACCES;
        }
        // A created file belongs to its creator alone: OpenFile refuses further handles until this
        // one is closed.
        f->SetExclusive(true);
        f->SetTemporary(temporary);
        f->SetHidden(hidden);
        int32_t h = f->CreateFile();
        if (h > 0) {
            file = f;
        }
        return h;
    }
    std::unique_ptr<TBaseFile> f = MakeFile(inMemory, name);
    f->SetExclusive(true);
    f->SetTemporary(temporary);
    f->SetHidden(hidden);
    int32_t h = f->CreateFile();
    // The new object is listed only after its create succeeded; on failure it is simply destroyed
    // here.
    if (h <= 0) {
        return h;
    }
    file = f.get();
    r.FFiles.insert(r.FFiles.begin() + static_cast<std::ptrdiff_t>(at), std::move(f));
    return h;
}

// `readOnly` goes in as the wish and comes back as the state of the file. All three output
// parameters are written only on success.
int32_t TFileRegistries::OpenFile(const std::string& name, bool inMemory, bool hidden,
                                  bool temporary, bool exclusive, bool& readOnly,
                                  bool& readOnlyAttribute, TBaseFile*& file) {
    TFileRegistry& r = RegistryOf(inMemory);
    std::lock_guard<std::mutex> g(r.FLock);
    bool found = false;
    size_t at = FindIndex(r, UpperName(name), found);
    int32_t h = 0;
    TBaseFile* f = nullptr;
    if (found) {
        f = r.FFiles[at].get();
        // The flags take effect when the underlying file is opened, so the exclusive, temporary
        // and hidden ones are set only while no handle is open. Later openers accept those of the
        // first.
        if (f->OpenCount() == 0) {
            f->SetExclusive(exclusive);
            f->SetTemporary(temporary);
            f->SetHidden(hidden);
            f->SetReadOnly(readOnly);
        } else {
            // Exclusive use is refused from both sides: when the present opener has it, and when
            // the new one asks for it while others are there.
            if (f->Exclusive() || exclusive) {
                return -TARN_OSEACCES;
            }
            // A further handle shares the open; a read-only open stays read-only.
            if (!f->ReadOnly()) {
                f->SetReadOnly(readOnly);
            }
        }
        h = f->OpenFile();
        if (h <= 0) {
            return h;
        }
    } else {
        // A memory file exists only as a registry entry, so an unknown name is an error. A disk
        // file may exist without an entry and gets one here.
        if (inMemory) {
            return -TARN_OSENOENT;
        }
        std::unique_ptr<TBaseFile> nf = MakeFile(false, name);
        nf->SetExclusive(exclusive);
        nf->SetTemporary(temporary);
        nf->SetHidden(hidden);
        nf->SetReadOnly(readOnly);
        h = nf->OpenFile();
        if (h <= 0) {
            return h;
        }
        f = nf.get();
        r.FFiles.insert(r.FFiles.begin() + static_cast<std::ptrdiff_t>(at), std::move(nf));
    }
    // Read back from the object because TPhysicalFile::OpenFile may have turned a writable request
    // into a read-only open.
    readOnly = f->ReadOnly();
    readOnlyAttribute = f->ReadOnlyAttribute();
    file = f;
    return h;
}

int32_t TFileRegistries::CloseFile(TBaseFile* file, bool inMemory, int32_t handle) {
    TFileRegistry& r = RegistryOf(inMemory);
    std::lock_guard<std::mutex> g(r.FLock);
    auto it = std::find_if(r.FFiles.begin(), r.FFiles.end(),
                           [&](const std::unique_ptr<TBaseFile>& f) { return f.get() == file; });
    // The pointer is looked up in the list before it is dereferenced, so a file object already
    // destroyed by CloseAll gives -TARN_OSENOENT instead of an access to freed memory.
    if (it == r.FFiles.end() || !file->HasHandle(handle)) {
        return -TARN_OSENOENT;
    }
    file->CloseFile(handle);
    // After the last handle a temporary file is deleted and its entry dropped, and an ordinary
    // disk file loses just its entry. An ordinary memory file stays listed, because the entry is
    // its content. DeleteFile comes before the erase, which destroys the object behind `file`.
    if (file->OpenCount() == 0) {
        if (file->Temporary()) {
            file->DeleteFile();
            r.FFiles.erase(it);
        } else if (!inMemory) {
            r.FFiles.erase(it);
        }
    }
    return 0;
}

int32_t TFileRegistries::RenameFile(const std::string& name, bool inMemory,
                                    const std::string& newName) {
    TFileRegistry& r = RegistryOf(inMemory);
    std::lock_guard<std::mutex> g(r.FLock);
    // The new name is checked first, so that two entries never share a key. The second search is
    // needed because the first one's index belongs to the new name.
    bool found = false;
    FindIndex(r, UpperName(newName), found);
    if (found) {
        return -TARN_OSEACCES;
    }
    size_t at = FindIndex(r, UpperName(name), found);
    if (found) {
        if (r.FFiles[at]->OpenCount() > 0) {
            return -TARN_OSEACCES;
        }
        // The entry leaves the list before its name changes, since a changed name in its old place
        // would break the sort order. It is put back even if the rename failed; a disk file then
        // still has its old name and returns to its old place.
        std::unique_ptr<TBaseFile> f = std::move(r.FFiles[at]);
        r.FFiles.erase(r.FFiles.begin() + static_cast<std::ptrdiff_t>(at));
        int32_t rc = f->RenameFile(newName);
        Insert(r, std::move(f));
        return rc;
    }
    if (inMemory) {
        return -TARN_OSENOENT;
    }
    // A disk file that nobody has open has no entry. A short-lived object does the rename by name
    // alone and has no descriptor to close afterwards.
    TPhysicalFile passing(name);
    return passing.RenameFile(newName);
}

int32_t TFileRegistries::DeleteFile(const std::string& name, bool inMemory) {
    TFileRegistry& r = RegistryOf(inMemory);
    std::lock_guard<std::mutex> g(r.FLock);
    bool found = false;
    size_t at = FindIndex(r, UpperName(name), found);
    if (found) {
        if (r.FFiles[at]->OpenCount() > 0) {
            return -TARN_OSEACCES;
        }
        // The result is kept before the erase destroys the object. The entry is dropped whatever
        // the result was.
        int32_t rc = r.FFiles[at]->DeleteFile();
        r.FFiles.erase(r.FFiles.begin() + static_cast<std::ptrdiff_t>(at));
        return rc;
    }
    if (inMemory) {
        return -TARN_OSENOENT;
    }
    TPhysicalFile passing(name);
    return passing.DeleteFile();
}

// A registry entry alone counts as existing; for disk files the file system is asked next, after
// the lock has been released. The answer describes the moment of the call, and the create or open
// that follows checks again for itself.
bool TFileRegistries::FileExists(const std::string& name, bool inMemory) {
    TFileRegistry& r = RegistryOf(inMemory);
    {
        std::lock_guard<std::mutex> g(r.FLock);
        bool found = false;
        FindIndex(r, UpperName(name), found);
        if (found) {
            return true;
        }
    }
    if (inMemory) {
        return false;
    }
    return FileReadOnlyState(name) != 255;
}

void TFileRegistries::FindFiles(bool inMemory, const std::string& pattern, TStringList& names,
                                bool withExtension) {
    names.clear();
    if (!inMemory) {
        ListFiles(names, pattern, withExtension);
        return;
    }
    // Memory files have no folder to list, so the registry is walked instead. The pattern is
    // matched against the whole stored name, while the result holds the name without its folder.
    // Results come in the registry's uppercase order.
    TFileRegistry& r = RegistryOf(true);
    std::lock_guard<std::mutex> g(r.FLock);
    for (const auto& f : r.FFiles) {
        if (!MatchWildcard(f->FileName(), pattern, false, false, 0)) {
            continue;
        }
        std::string n = WithoutFolder(f->FileName());
        names.push_back(withExtension ? n : StripExtension(n, ""));
    }
}

// Joins the first five digits of the thread's number and a counter: thread 1234567 tries
// 123450.Tmp, then 123451.Tmp and so on for the extension ".Tmp". The name is only tested, not
// reserved, so the caller should create the file at once.
void TFileRegistries::MakeUniqueFileName(const std::string& folder, const std::string& extension,
                                         std::string& name, bool inMemory) {
    int64_t id = static_cast<int64_t>(CurrentThreadID());
    std::string prefix = std::to_string(id < 0 ? -id : id).substr(0, 5);
    std::string base = AddPathDelimiter(folder) + prefix;
    for (uint32_t i = 0;; ++i) {
        name = base + std::to_string(i) + extension;
        if (!FileExists(name, inMemory)) {
            return;
        }
    }
}

void TFileRegistries::CloseAllFiles() {
    RegistryOf(false).CloseAll();
}

void TFileRegistries::CloseAllMemoryFiles() {
    RegistryOf(true).CloseAll();
}

// --- Copies -------------------------------------------------------------------------------------

namespace {

// Reports `percent` when it moved by at least `step` since the last report.
class TProgress {
public:
    TProgress(TCopyProgressCallback cb, void* ud, std::string name, uint16_t step)
        : FCallback(cb), FUserData(ud), FName(std::move(name)), FStep(step) {}
    void Report(uint16_t percent) {
        if (FCallback != nullptr) {
            FCallback(FUserData, FName, percent);
        }
    }
    // With a step of 5, percentages 1 to 4 stay silent, 5 is reported, and the next report comes
    // at 10 or above. A step of 0 reports at each call. The value is held at 100 if more was done
    // than announced, and a total of 0 or less, as for an empty file, reports nothing here.
    void Advance(int64_t done, int64_t total) {
        if (total <= 0) {
            return;
        }
        auto pct = static_cast<uint16_t>(std::min<int64_t>(done * 100 / total, 100));
        if (pct >= FLast + FStep) {
            FLast = pct;
            Report(pct);
        }
    }

private:
    TCopyProgressCallback FCallback;
    void* FUserData;
    std::string FName;
    uint16_t FStep;
    uint16_t FLast = 0;
};

// Writes the copy of `source` (from position 0) at the target's position.
int32_t CopyOut(TBaseFile& source, int32_t sh, TBaseFile& target, int32_t th, uint8_t level,
                TProgress& progress) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kCopyPieceSize));
    progress.Report(0);
    // A compressed copy starts with 17 bytes: the 16-byte marker and the level. RestoreFile takes
    // these 17 off its total. Level 0 writes no header at all, so a plain copy is byte for byte
    // the source.
    if (level != 0) {
        const std::string& marker = CompressedCopyMarker();
        if (target.Write(th, marker.data(), 16) != 16 || target.Write(th, &level, 1) != 1) {
            return -TARN_WRITEERR;
        }
    }
    // Seeking to the end yields the size for the progress reports. The source is then rewound,
    // while the target is written from where it stands, so that several copies can follow each
    // other in one stream.
    int64_t size = source.Seek(sh, 2, 0);
    source.Seek(sh, 0, 0);
    int64_t done = 0;
    int64_t n = 0;
    // A piece shorter than kCopyPieceSize ends the loop; a source of exactly two pieces takes a
    // third read, which returns 0. No end mark is written, so a reader needs the end of the file
    // or the uncompressed size to know where the copy stops.
    do {
        n = source.Read(sh, buffer.data(), kCopyPieceSize);
        if (n > 0) {
            if (level != 0) {
                std::vector<uint8_t> packed =
                    Engine().CompressBuffer(buffer.data(), static_cast<size_t>(n), level);
                uint8_t len[4];
                auto l = static_cast<uint32_t>(packed.size());
                // The length goes out lowest byte first on any machine: 70000 is hex 11170 and is
                // written as 70 11 01 00. ReadChunk puts it together in the same order.
                for (int i = 0; i < 4; ++i) {
                    len[i] = static_cast<uint8_t>(l >> (8 * i));
                }
                if (target.Write(th, len, 4) != 4 ||
                    target.Write(th, packed.data(), static_cast<int64_t>(packed.size())) !=
                        static_cast<int64_t>(packed.size())) {
                    return -TARN_WRITEERR;
                }
            } else if (target.Write(th, buffer.data(), n) != n) {
                return -TARN_WRITEERR;
            }
            done += n;
            progress.Advance(done, size);
        }
    } while (n == kCopyPieceSize);
    progress.Report(100);
    return 0;
}

// Reads the 16-byte marker at the source's position: true (and the level byte consumed) for a
// compressed copy; otherwise the source is put back where it was.
bool ReadMarker(TBaseFile& source, int32_t sh) {
    // The position is saved because a plain copy has no header: the bytes just read are its data
    // and must be read again. Too few bytes for a marker are treated the same way.
    int64_t at = source.Seek(sh, 1, 0);
    char head[16];
    if (source.Read(sh, head, 16) == 16 &&
        std::memcmp(head, CompressedCopyMarker().data(), 16) == 0) {
        // The level is read only to step over it, as decompression does not need it. The source
        // then stands at the first chunk's length.
        uint8_t level = 0;
        source.Read(sh, &level, 1);
        return true;
    }
    source.Seek(sh, 0, at);
    return false;
}

// The next chunk of a compressed copy, decompressed, in `out`. 0 at the end of the copy (a
// length that cannot be read or is not above 0), 1 for a chunk, -8962 for a damaged chunk.
int ReadChunk(TBaseFile& source, int32_t sh, std::vector<uint8_t>& packed,
              std::vector<uint8_t>& out, int64_t& consumed) {
    uint8_t len[4];
    if (source.Read(sh, len, 4) != 4) {
        return 0;
    }
    int32_t l = static_cast<int32_t>(
        static_cast<uint32_t>(len[0]) | (static_cast<uint32_t>(len[1]) << 8) |
        (static_cast<uint32_t>(len[2]) << 16) | (static_cast<uint32_t>(len[3]) << 24));
    // A length with its top bit set turns negative here and so also counts as the end, not as
    // damage.
    if (l <= 0) {
        return 0;
    }
    // The writer never produces a chunk above the readers' buffer: a larger length is damage.
    if (l > kCompressedChunkMax) {
        return -TARN_FILECORRUPT;
    }
    packed.resize(static_cast<size_t>(l));
    // A length without all of its bytes is damage, unlike a missing length, which is the regular
    // end of a backup file.
    if (source.Read(sh, packed.data(), l) != l) {
        return -TARN_FILECORRUPT;
    }
    // A chunk holds at most one source piece: more output is damage, not data.
    out = Engine().DecompressBuffer(packed.data(), packed.size(),
                                    static_cast<size_t>(kCopyPieceSize));
    // Counts the four length bytes too, so that the chunks of a backup add up to its size less the
    // header: 1000 packed bytes give 1004.
    consumed = l + 4;
    return 1;
}

// Unlocks BeginUse'd files on the way out (also when decompression raises).
class TUseAll {
public:
    // Files are locked in the order of the Add calls and released in reverse. Only pointers are
    // kept, so the files must outlive this object.
    void Add(TBaseFile* f) {
        f->BeginUse();
        FFiles.push_back(f);
    }
    ~TUseAll() {
        for (auto it = FFiles.rbegin(); it != FFiles.rend(); ++it) {
            (*it)->EndUse();
        }
    }

private:
    std::vector<TBaseFile*> FFiles;
};

}  // namespace

// The backup is a new file, neither temporary nor hidden, and a backup of that name which is open
// elsewhere makes the call fail before the source is touched. A level of 0 gives a plain copy.
int32_t TFileRegistries::BackupFile(TBaseFile* source, int32_t sourceHandle, uint16_t step,
                                    TCopyProgressCallback callback, void* userData, uint8_t level,
                                    const std::string& backupName, bool inMemory) {
    // The registry lock comes before any file's lock: the backup is created (and, through
    // `closer`, closed) while no handle lock is held, so the source is locked only after.
    TBaseFile* backup = nullptr;
    int32_t bh = CreateFile(backupName, inMemory, false, false, backup);
    if (bh <= 0) {
        return bh;
    }
    // Destroyed in reverse order: both files' locks are released before the backup closes.
    struct TCloser {
        TFileRegistries& R;
        TBaseFile* F;
        bool M;
        int32_t H;
        // Runs on each way out, including a raised error. CloseFile takes the registry lock, which
        // is why the file locks declared below must already be gone by then.
        ~TCloser() { R.CloseFile(F, M, H); }
    } closer{*this, backup, inMemory, bh};
    TUseAll use;
    use.Add(source);
    TUseGuard<TBaseFile> g(*backup);
    TProgress progress(callback, userData, source->FileName(), step);
    return CopyOut(*source, sourceHandle, *backup, bh, level, progress);
}

int32_t TFileRegistries::RestoreFile(TBaseFile* target, int32_t targetHandle, uint16_t step,
                                     TCopyProgressCallback callback, void* userData,
                                     const std::string& backupName, bool inMemory) {
    // Lock order as in BackupFile: open the backup through the registry first.
    TBaseFile* backup = nullptr;
    bool readOnly = false;
    bool readOnlyAttribute = false;
    int32_t bh =
        OpenFile(backupName, inMemory, false, false, true, readOnly, readOnlyAttribute, backup);
    if (bh <= 0) {
        return bh;
    }
    struct TCloser {
        TFileRegistries& R;
        TBaseFile* F;
        bool M;
        int32_t H;
        ~TCloser() { R.CloseFile(F, M, H); }
    } closer{*this, backup, inMemory, bh};
    TUseAll use;
    use.Add(target);
    TUseAll useBackup;
    useBackup.Add(backup);
    TProgress progress(callback, userData, target->FileName(), step);
    progress.Report(0);
    int64_t total = backup->Seek(bh, 2, 0);
    backup->Seek(bh, 0, 0);
    bool compressed = ReadMarker(*backup, bh);
    // The 17 header bytes are never part of `consumed`; without this the progress would stop short
    // of the full total.
    if (compressed) {
        total -= 17;
    }
    // The target is overwritten from its start through its existing handle, so its other openers
    // keep their handle numbers.
    target->Seek(targetHandle, 0, 0);
    int64_t done = 0;
    if (compressed) {
        std::vector<uint8_t> packed;
        std::vector<uint8_t> out;
        // Runs until ReadChunk finds no further length, which for a backup file means its end.
        // Progress is measured in packed bytes, since the size of the restored file is not known
        // beforehand.
        for (;;) {
            int64_t consumed = 0;
            int rc = ReadChunk(*backup, bh, packed, out, consumed);
            if (rc < 0) {
                return rc;
            }
            if (rc == 0) {
                break;
            }
            auto n = static_cast<int64_t>(out.size());
            if (n > 0 && target->Write(targetHandle, out.data(), n) != n) {
                return -TARN_WRITEERR;
            }
            done += consumed;
            progress.Advance(done, total);
        }
    } else {
        std::vector<uint8_t> buffer(static_cast<size_t>(kCopyPieceSize));
        int64_t n = 0;
        // As in CopyOut, a short piece marks the end, and a backup of exactly whole pieces takes
        // one more read that returns 0.
        do {
            n = backup->Read(bh, buffer.data(), kCopyPieceSize);
            if (n > 0 && target->Write(targetHandle, buffer.data(), n) != n) {
                return -TARN_WRITEERR;
            }
            done += n;
            progress.Advance(done, total);
        } while (n == kCopyPieceSize);
    }
    // The restored file is exactly the copy: cut what an older, longer content left behind.
    target->Write(targetHandle, nullptr, 0);
    progress.Report(100);
    return 0;
}

// Both files are open already, so the registry is not involved. The whole source is copied to the
// target's current position, which is left right after the copy for the next one.
int32_t TFileRegistries::WriteFileToStream(TBaseFile* source, int32_t sourceHandle, uint16_t step,
                                           TCopyProgressCallback callback, void* userData,
                                           uint8_t level, int32_t targetHandle, TBaseFile* target) {
    TUseAll use;
    use.Add(source);
    use.Add(target);
    TProgress progress(callback, userData, source->FileName(), step);
    int32_t rc = CopyOut(*source, sourceHandle, *target, targetHandle, level, progress);
    return rc < 0 ? rc : 0;
}

// `size` is the uncompressed size of the copy and must match it: the stream may go on with another
// copy, and this count is what stops the reading. The file is locked before the stream, the same
// order as in WriteFileToStream, so a copy out and a copy in of the same pair do not wait for each
// other.
int32_t TFileRegistries::ReadFileFromStream(TBaseFile* target, int32_t targetHandle, uint16_t step,
                                            TCopyProgressCallback callback, void* userData,
                                            int64_t size, int32_t sourceHandle, TBaseFile* source) {
    TUseAll use;
    use.Add(target);
    use.Add(source);
    TProgress progress(callback, userData, target->FileName(), step);
    bool compressed = ReadMarker(*source, sourceHandle);
    target->Seek(targetHandle, 0, 0);
    int64_t written = 0;
    if (compressed) {
        std::vector<uint8_t> packed;
        std::vector<uint8_t> out;
        // With a size of 0 no chunk is read, which suits an empty source: its compressed copy is
        // just the 17 header bytes that ReadMarker has consumed. Reading on would take the next
        // copy's marker for a length.
        while (written < size) {
            int64_t consumed = 0;
            int rc = ReadChunk(*source, sourceHandle, packed, out, consumed);
            if (rc < 0) {
                return rc;
            }
            if (rc == 0) {
                break;
            }
            auto n = static_cast<int64_t>(out.size());
            if (n > 0 && target->Write(targetHandle, out.data(), n) != n) {
                return -TARN_WRITEERR;
            }
            written += n;
            progress.Advance(written, size);
        }
    } else {
        std::vector<uint8_t> buffer(static_cast<size_t>(kCopyPieceSize));
        while (written < size) {
            // The request is cut to what is left of this copy, so the last read does not take
            // bytes of the next one.
            int64_t n =
                source->Read(sourceHandle, buffer.data(), std::min(kCopyPieceSize, size - written));
            if (n <= 0) {
                break;
            }
            if (target->Write(targetHandle, buffer.data(), n) != n) {
                return -TARN_WRITEERR;
            }
            written += n;
            progress.Advance(written, size);
        }
    }
    // Sets the target's end at the bytes restored, in case it was longer before.
    target->Write(targetHandle, nullptr, 0);
    progress.Report(100);
    return 0;
}

// Moves the stream past one copy without writing anything. `size` is the uncompressed size, so
// compressed chunks have to be unpacked just to count them; damage is therefore found here too.
int32_t TFileRegistries::SkipFileInStream(TBaseFile* source, int32_t sourceHandle, int64_t size) {
    TUseAll use;
    use.Add(source);
    bool compressed = ReadMarker(*source, sourceHandle);
    int64_t counted = 0;
    if (compressed) {
        std::vector<uint8_t> packed;
        std::vector<uint8_t> out;
        while (counted < size) {
            int64_t consumed = 0;
            int rc = ReadChunk(*source, sourceHandle, packed, out, consumed);
            if (rc < 0) {
                return rc;
            }
            if (rc == 0) {
                break;
            }
            counted += static_cast<int64_t>(out.size());
        }
    } else {
        std::vector<uint8_t> buffer(static_cast<size_t>(kCopyPieceSize));
        while (counted < size) {
            int64_t n =
                source->Read(sourceHandle, buffer.data(), std::min(kCopyPieceSize, size - counted));
            if (n <= 0) {
                break;
            }
            counted += n;
        }
    }
    return 0;
}

// --- TEngineFile --------------------------------------------------------------------------------

TEngineFile::TEngineFile() = default;

// A destructor must not let an exception out, or the program would be terminated, so errors from
// closing end here.
TEngineFile::~TEngineFile() {
    try {
        CloseHandle();
    } catch (...) {
    }
}

std::string TEngineFile::GetFileName() const {
    return FFileName;
}

// Turns a registry result into an error: -TARN_OSEACCES raises TARN_OSEACCES with this file's
// name. Handles above 0 and the plain 0 pass.
void TEngineFile::Check(int32_t result) const {
    if (result < 0) {
        RaiseError(static_cast<TErrorCode>(-result), {.Table = GetFileName()});
    }
}

void TEngineFile::Open() {
    if (!FileRegistries().FileExists(FFileName, FInMemory)) {
        RaiseError(TARN_OSENOENT, {.Table = GetFileName()});
    }
    FReadOnlyAttribute = false;
    // A copy carries the request, so FReadOnly changes only after a successful open. It then tells
    // how the file was really opened, which may be read-only although writing was asked for.
    bool readOnly = FReadOnly;
    TBaseFile* f = nullptr;
    int32_t h = FileRegistries().OpenFile(FFileName, FInMemory, FHidden, FTemporary, FExclusive,
                                          readOnly, FReadOnlyAttribute, f);
    Check(h);
    FReadOnly = readOnly;
    // Set only after Check has passed, so a failed open leaves the object closed. A handle still
    // held from before would be overwritten here, so Close comes before another Open.
    FFile = f;
    FHandle = h;
    FIsOpen = true;
}

// Empties an existing file of that name if nobody has it open. The handle is exclusive until
// Close.
void TEngineFile::CreateFile() {
    TBaseFile* f = nullptr;
    int32_t h = FileRegistries().CreateFile(FFileName, FInMemory, FTemporary, FHidden, f);
    Check(h);
    FFile = f;
    FHandle = h;
    FIsOpen = true;
}

// Clears the fields whatever the registry answers, so a second call finds no handle and does
// nothing more. The file object may be gone afterwards, which is why FFile must not be kept.
void TEngineFile::CloseHandle() {
    if (FHandle > 0 && FFile != nullptr) {
        FileRegistries().CloseFile(FFile, FInMemory, FHandle);
    }
    FFile = nullptr;
    FHandle = 0;
    FIsOpen = false;
}

void TEngineFile::Close() {
    CloseHandle();
}

// The registry refuses while any handle is open, this object's own included, so Close comes first.
// The same holds for Rename.
void TEngineFile::Delete() {
    Check(FileRegistries().DeleteFile(FFileName, FInMemory));
}

void TEngineFile::Rename(const std::string& newName) {
    Check(FileRegistries().RenameFile(FFileName, FInMemory, newName));
    // Follows the check, so after a refused rename the object still names the existing file.
    FFileName = newName;
}

bool TEngineFile::Exists() {
    return FileRegistries().FileExists(FFileName, FInMemory);
}

int64_t TEngineFile::Read(void* buffer, int64_t count, bool allowShort) {
    // A file that is not open gives -1 rather than 0, because CheckRead accepts 0 when short reads
    // are allowed but raises on a negative value in any case.
    return CheckRead(FFile != nullptr ? FFile->Read(FHandle, buffer, count) : -1, count,
                     allowShort);
}

int64_t TEngineFile::ReadAt(int64_t offset, void* buffer, int64_t count, bool allowShort,
                            int64_t mapSizeHint) {
    return CheckRead(
        FFile != nullptr ? FFile->ReadAt(FHandle, offset, buffer, count, mapSizeHint) : -1,
        count, allowShort);
}

// With 60 of 100 bytes read, the call raises unless allowShort is set, and then returns 60.
// Callers without allowShort can rely on a full buffer.
int64_t TEngineFile::CheckRead(int64_t got, int64_t count, bool allowShort) const {
    if (got < 0 || (got < count && !allowShort)) {
        RaiseError(TARN_READERR, {.Table = GetFileName()});
    }
    return got;
}

void TEngineFile::Write(const void* buffer, int64_t count) {
    if (FFile == nullptr) {
        RaiseError(TARN_WRITEERR, {.Table = GetFileName()});
    }
    int64_t n = FFile->Write(FHandle, buffer, count);
    // A count of 0, which sets the file's end, returns 0 and so passes this test.
    if (n < count) {
        RaiseError(TARN_WRITEERR, {.Table = GetFileName()});
    }
}

void TEngineFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
    if (FFile == nullptr) {
        RaiseError(TARN_WRITEERR, {.Table = GetFileName()});
    }
    int64_t n = FFile->WriteAt(FHandle, offset, buffer, count);
    if (n < count) {
        RaiseError(TARN_WRITEERR, {.Table = GetFileName()});
    }
}

void TEngineFile::Flush() {
    if (FFile != nullptr) {
        FFile->Flush(FHandle);
    }
}

int64_t TEngineFile::Seek(int origin, int64_t offset) {
    if (FFile == nullptr) {
        return 0;
    }
    return FFile->Seek(FHandle, origin, offset);
}

int64_t TEngineFile::GetSize() {
    if (FFile == nullptr) {
        return 0;
    }
    // The three seeks below move a position that other users of a disk file share. Without the
    // guard another thread could read at the end of the file, or have its own seek undone by the
    // last one.
    TUseGuard<TBaseFile> g(*FFile);
    int64_t at = FFile->Seek(FHandle, 1, 0);
    int64_t size = FFile->Seek(FHandle, 2, 0);
    FFile->Seek(FHandle, 0, at);
    return size;
}

bool TEngineFile::LockRegion(bool lock, int64_t offset, int64_t length) {
    if (FFile == nullptr) {
        return false;
    }
    return lock ? FFile->LockRegion(offset, length) : FFile->UnlockRegion(offset, length);
}

bool TEngineFile::UnlockRegions(const std::vector<TFileRegion>& regions) {
    return FFile != nullptr && FFile->UnlockRegions(regions);
}

// Keeps the file locked over several calls, such as a seek and the read after it. Close must not
// come between BeginUse and EndUse: it clears FFile, and EndUse would then release nothing.
void TEngineFile::BeginUse() {
    if (FFile != nullptr) {
        FFile->BeginUse();
    }
}

void TEngineFile::EndUse() {
    if (FFile != nullptr) {
        FFile->EndUse();
    }
}

void TEngineFile::BackupTo(const std::string& backupName, uint8_t level, uint16_t step,
                           TCopyProgressCallback callback, void* userData) {
    if (FFile == nullptr) {
        RaiseError(TARN_READERR, {.Table = GetFileName()});
    }
    Check(FileRegistries().BackupFile(FFile, FHandle, step, callback, userData, level, backupName,
                                      FInMemory));
}

void TEngineFile::RestoreFrom(const std::string& backupName, void* userData, uint16_t step,
                              TCopyProgressCallback callback) {
    // An open file is restored in place, through the handle it has.
    if (FFile != nullptr) {
        Check(FileRegistries().RestoreFile(FFile, FHandle, step, callback, userData, backupName,
                                           FInMemory));
        return;
    }
    // Not open: restore into a new file beside it and rename that into place, so that a failed
    // restore leaves the old file whole.
    TEngineFile fresh;
    fresh.SetInMemory(FInMemory);
    // The new file is placed in the folder of the old one, so the final rename stays within one
    // folder: "data/a.dat" gives "data". A name without a separator gives an empty folder.
    std::string folder = FFileName;
    size_t cut = folder.find_last_of("\\/");
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    std::string tempName;
    FileRegistries().MakeUniqueFileName(folder, ".Tmp", tempName, FInMemory);
    fresh.SetFileName(tempName);
    fresh.CreateFile();
    try {
        Check(FileRegistries().RestoreFile(fresh.File(), fresh.Handle(), step, callback, userData,
                                           backupName, FInMemory));
        // Closed here because the registry renames only files without open handles; the same
        // applies to the delete in the handler below.
        fresh.Close();
    } catch (...) {
        fresh.Close();
        FileRegistries().DeleteFile(tempName, FInMemory);
        throw;
    }
    // The old file is removed only once the new one is complete. It has to go first, because
    // RenameFile refuses a new name that is already registered, as an existing memory file is.
    if (FileRegistries().FileExists(FFileName, FInMemory)) {
        Check(FileRegistries().DeleteFile(FFileName, FInMemory));
    }
    Check(FileRegistries().RenameFile(tempName, FInMemory, FFileName));
}

void TEngineFile::CopyToStream(TEngineFile& target, uint8_t level, uint16_t step,
                               TCopyProgressCallback callback, void* userData) {
    if (FFile == nullptr || target.FFile == nullptr) {
        RaiseError(TARN_WRITEERR, {.Table = GetFileName()});
    }
    Check(FileRegistries().WriteFileToStream(FFile, FHandle, step, callback, userData, level,
                                             target.FHandle, target.FFile));
}

// `size` is the uncompressed size of the copy at the source's current position. The source is left
// after that copy, ready for the next one.
void TEngineFile::CopyFromStream(TEngineFile& source, void* userData, uint16_t step,
                                 TCopyProgressCallback callback, int64_t size) {
    if (FFile == nullptr || source.FFile == nullptr) {
        RaiseError(TARN_READERR, {.Table = GetFileName()});
    }
    Check(FileRegistries().ReadFileFromStream(FFile, FHandle, step, callback, userData, size,
                                              source.FHandle, source.FFile));
}

// Only `source` has to be open. This object supplies no more than the file name for an error and
// is not changed.
void TEngineFile::SkipInStream(TEngineFile& source, int64_t size) {
    if (source.FFile == nullptr) {
        RaiseError(TARN_READERR, {.Table = GetFileName()});
    }
    Check(FileRegistries().SkipFileInStream(source.FFile, source.FHandle, size));
}

}  // namespace tarn
