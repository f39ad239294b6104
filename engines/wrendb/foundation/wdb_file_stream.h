#pragma once
// `TWDBFileStream`: the stream (wdb_stream.h) through which the engine reads and writes one
// open file of a file manager (wdb_file_manager.h). Several streams can share one file; each
// keeps its own position and puts the file there before every transfer, unless the caller has
// locked the stream to run a sequence of positioned transfers itself:
//
//   stream.Lock(); stream.Seek(offset, 0); stream.Read(...); stream.Write(...); stream.Unlock();
//
// The stream also reaches through to its file for byte-range locks, flush, name, times and the
// read-only attribute. Streams are made only by TWDBFileManager::NewFileStream; destroying one
// releases one opener of its file (TWDBFileManager::ReleaseFile), so a stream must not outlive
// its manager.
//
// Thread-safety: the file's critical section serialises the transfers of all streams of one
// file; Lock keeps it for a whole sequence and is re-entrant in the holding thread. A negative
// transfer result (a failed system call) is returned as it is and leaves the position.

#include <cstdint>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_stream.h"

namespace wrendb {

class TWDBFile;

class TWDBFileStream : public TWDBStream {
public:
    explicit TWDBFileStream(TWDBFile& file);
    // Releases the file (errors while closing are dropped: destructors never throw).
    ~TWDBFileStream() override;

    int64_t GetPosition() const override { return FPosition; }
    void SetPosition(int64_t value) override { Seek(value, kSeekFromBeginning); }
    int64_t GetSize() const override;
    // The file's LastSeenSize: no system call, possibly out of date (see there).
    int64_t LastSeenSize() const;
    // The file's size; a position beyond the new size comes back to it.
    void SetSize(int64_t value) override;
    // The file's seek; the result becomes the position.
    int64_t Seek(int64_t offset, uint8_t origin) override;
    int32_t ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                           int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Read with at most one system call: up to count bytes, fewer when the file ends first and
    // possibly fewer before (a caller that needs them all reads on, or asks the size).
    int32_t ReadSome(void* buffer, int32_t count);
    // Copies up to count bytes from this stream's position to target's and moves both: the
    // count copied, fewer when this file ends first; -1 when a system call fails. Two disk
    // files copy inside the system, the bytes never passing through the engine.
    int32_t CopyTo(TWDBFileStream& target, int32_t count);

    TWDBFile& File() const noexcept { return *FFile; }
    bool Exclusive() const noexcept { return FExclusive; }
    void SetExclusive(bool value) noexcept { FExclusive = value; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool value) noexcept { FReadOnly = value; }
    int32_t LockCount() const noexcept { return FLockCount; }

    const std::u16string& GetFileName() const;
    // The file had the read-only attribute when it was first opened.
    bool GetFileReadOnly() const;
    int64_t GetFileCreated() const;
    int64_t GetFileModified() const;
    // lock: the file's LockRegion, else its UnlockRegion; true on success.
    bool SetRegionLock(bool lock, int64_t offset, int64_t length);
    // The file's UnlockByteRun.
    bool UnlockByteRun(int64_t offset, int64_t count);
    // The file's LockRegionInProcess and LockByteRunAcrossProcesses.
    bool LockRegionInProcess(int64_t offset, int64_t length);
    // The file's LockByteRunInProcess.
    bool LockByteRunInProcess(int64_t offset, int64_t count);
    bool LockByteRunAcrossProcesses(int64_t offset, int64_t count);
    void Flush();
    // Enter (leave) the file's section for a sequence of transfers; Unlock without Lock does
    // nothing.
    void Lock();
    void Unlock();
    // Unlocked: puts the file at the stream's position. Locked: nothing.
    void SyncPosition();

private:
    template <typename Transfer>
    int32_t Transfer_(Transfer&& transfer);

    TWDBFile* FFile;
    bool FExclusive = false;
    bool FReadOnly = false;
    int64_t FPosition = 0;
    int32_t FLockCount = 0;
};

// Holds a stream's Lock for a scope (a run of positioned transfers).
class TWDBFileStreamLock {
public:
    explicit TWDBFileStreamLock(TWDBFileStream& stream) : FStream(stream) { FStream.Lock(); }
    ~TWDBFileStreamLock() { FStream.Unlock(); }
    TWDBFileStreamLock(const TWDBFileStreamLock&) = delete;
    TWDBFileStreamLock& operator=(const TWDBFileStreamLock&) = delete;

private:
    TWDBFileStream& FStream;
};

}  // namespace wrendb
