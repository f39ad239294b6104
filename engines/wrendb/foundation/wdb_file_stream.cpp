/*
 * Gives each stream a position of its own over a file that other streams may be using too.
 * Single-stream reads and writes go through Transfer_, which enters the file's section, places the
 * file, runs the transfer and advances the position; CopyTo does the same for two files at once.
 * Lock keeps the section entered between calls, and these methods enter it again inside, so the
 * section has to be re-entrant. Sizes, times, names and byte-range locks are passed on to the
 * file.
 */
#include "engines/wrendb/foundation/wdb_file_stream.h"

#include <functional>
#include <mutex>

#include "engines/wrendb/foundation/wdb_file_manager.h"

namespace wrendb {

TWDBFileStream::TWDBFileStream(TWDBFile& file) : TWDBStream(kStreamCharSetRaw), FFile(&file) {}

TWDBFileStream::~TWDBFileStream() {
    // Locks still counted are given back first, since the section would otherwise stay entered
    // with no stream left to leave it.
    while (FLockCount > 0) {
        Unlock();
    }
    try {
        FFile->Manager().ReleaseFile(*FFile);
    } catch (...) {
        // A temporary file that cannot be deleted stays on disk; nothing else can fail here.
    }
}

int64_t TWDBFileStream::GetSize() const { return FFile->GetSize(); }

int64_t TWDBFileStream::LastSeenSize() const { return FFile->LastSeenSize(); }

void TWDBFileStream::SetSize(int64_t value) {
    std::lock_guard guard(FFile->Section());
    FFile->SetSizeHeld(value);
    // Shrinking to 200 bytes moves a position of 500 back to 200; growing leaves it alone. Both
    // steps share one hold of the section.
    if (value < FPosition) {
        FPosition = value;
    }
}

int64_t TWDBFileStream::Seek(int64_t offset, uint8_t origin) {
    std::lock_guard guard(FFile->Section());
    // The position kept is the one the file reports, not the offset asked for, which may be
    // relative to another origin.
    FPosition = FFile->SeekHeld(offset, origin);
    return FPosition;
}

template <typename Transfer>
int32_t TWDBFileStream::Transfer_(Transfer&& transfer) {
    std::lock_guard guard(FFile->Section());
    // Another stream may have moved the shared file since the last call, so an unlocked stream
    // places it again. A locked one skips this and continues from wherever the file stands; Lock
    // itself does not move the file, so a locked sequence needs its own Seek before the first
    // transfer.
    if (FLockCount == 0) {
        FPosition = FFile->SeekHeld(FPosition, kSeekFromBeginning);
    }
    const int32_t result = transfer();
    // The position advances by the bytes really moved: at 100, a request for 50 that yields 20
    // ends at 120.
    if (result >= 0) {
        FPosition += result;
    }
    return result;
}

int32_t TWDBFileStream::ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count) {
    return Transfer_([&] { return FFile->ReadToBytes(bytes, offset, count); });
}

int32_t TWDBFileStream::Read(void* buffer, int32_t count) {
    return Transfer_([&] { return FFile->ReadHeld(buffer, count); });
}

int32_t TWDBFileStream::ReadSome(void* buffer, int32_t count) {
    return Transfer_([&] { return FFile->ReadSomeHeld(buffer, count); });
}

int32_t TWDBFileStream::CopyTo(TWDBFileStream& target, int32_t count) {
    TWDBFile& from = *FFile;
    TWDBFile& to = *target.FFile;
    // Both sections, always in address order, so two copies between the same two files in
    // opposite directions cannot wait on each other.
    const bool fromFirst = std::less<TWDBFile*>{}(&from, &to);
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // comparison does not promise. When both streams share one file, the same section is entered
    // twice.
    std::lock_guard first((fromFirst ? from : to).Section());
    std::lock_guard second((fromFirst ? to : from).Section());
    if (FLockCount == 0) {
        FPosition = from.SeekHeld(FPosition, kSeekFromBeginning);
    }
    if (target.FLockCount == 0) {
        target.FPosition = to.SeekHeld(target.FPosition, kSeekFromBeginning);
    }
    const int32_t result = from.CopyHeldTo(to, count);
    // Both positions move by the same count, and a result of 0 or -1 leaves both where the seeks
    // put them.
    if (result > 0) {
        FPosition += result;
        target.FPosition += result;
    }
    return result;
}

int32_t TWDBFileStream::WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                                       int32_t count) {
    return Transfer_([&] { return FFile->WriteFromBytes(bytes, offset, count); });
}

int32_t TWDBFileStream::Write(const void* buffer, int32_t count) {
    return Transfer_([&] { return FFile->WriteHeld(buffer, count); });
}

const std::u16string& TWDBFileStream::GetFileName() const { return FFile->FileName(); }

bool TWDBFileStream::GetFileReadOnly() const { return FFile->ReadOnlyAttribute(); }

int64_t TWDBFileStream::GetFileCreated() const { return FFile->GetCreated(); }

int64_t TWDBFileStream::GetFileModified() const { return FFile->GetModified(); }

bool TWDBFileStream::SetRegionLock(bool lock, int64_t offset, int64_t length) {
    return lock ? FFile->LockRegion(offset, length) : FFile->UnlockRegion(offset, length);
}

bool TWDBFileStream::UnlockByteRun(int64_t offset, int64_t count) {
    return FFile->UnlockByteRun(offset, count);
}

bool TWDBFileStream::LockRegionInProcess(int64_t offset, int64_t length) {
    return FFile->LockRegionInProcess(offset, length);
}

bool TWDBFileStream::LockByteRunInProcess(int64_t offset, int64_t count) {
    return FFile->LockByteRunInProcess(offset, count);
}

bool TWDBFileStream::LockByteRunAcrossProcesses(int64_t offset, int64_t count) {
    return FFile->LockByteRunAcrossProcesses(offset, count);
}

void TWDBFileStream::Flush() { FFile->Flush(); }

void TWDBFileStream::Lock() {
    // The section is entered before the count changes, so the count goes up only in the thread
    // that holds it.
    FFile->Lock();
    ++FLockCount;
}

void TWDBFileStream::Unlock() {
    if (FLockCount > 0) {
        // The count drops while the section is still held; after the file's Unlock another thread
        // may enter and change it.
        --FLockCount;
        FFile->Unlock();
    }
}

void TWDBFileStream::SyncPosition() {
    // A locked sequence steers the file's position itself, so it is not disturbed here.
    if (FLockCount == 0) {
        std::lock_guard guard(FFile->Section());
        FPosition = FFile->SeekHeld(FPosition, kSeekFromBeginning);
    }
}

}  // namespace wrendb
