#pragma once
// Support routines over the operating system: error numbers, processes and threads, critical
// sections, manual-reset events and files. File routines report failure in their result (never
// raise) and leave errno set; the caller turns it into an engine code with
// `LastOSErrorToEngineError` or `TDataEngine::SaveLastOSError`.
//
// File names are the engine's 8-bit texts (code page 1252) and may use "\" as the delimiter;
// they are converted to UTF-8 with "/" here, at the operating-system edge.
//
// Share modes: every file opened here holds an flock() on its open file description: shared
// for a shared open, exclusive for an exclusive open or a create, so that opens conflict as the
// engine's share modes say, between processes and between two opens in one process.
//
// Byte-range locks (`LockOSFileRegion`) are exclusive and non-recursive: an open-file-
// description lock (F_OFD_SETLK) against other processes, plus an in-process list per handle
// that refuses a range overlapping one already held, even through the same handle.
//
// Thread-safe: the lock lists are guarded by one mutex.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/tarn_codes.h"

namespace tarn {

// errno -> engine code:
//   ENOENT, ENOTDIR (file or path not found)             11010
//   EMFILE, ENFILE (too many open files)                 11012
//   EACCES, EPERM, EROFS, EEXIST, ETXTBSY, EAGAIN (denied, sharing violation, exists)  11013
//   EBADF (invalid handle)                               11014
//   ENOMEM (out of memory)                               11016
//   ENODEV, ENXIO (invalid drive)                        11023
//   EXDEV (not the same device)                          11025
//   any other                                            11047
TErrorCode OSErrorToEngineError(int osError) noexcept;
// The engine code of the calling thread's errno.
TErrorCode LastOSErrorToEngineError() noexcept;
int LastOSError() noexcept;

// An engine name (1252 bytes, "\" or "/" delimiters) as a UTF-8 path with "/" delimiters.
std::string ToOSPath(std::string_view name);
// A UTF-8 path from the system as an engine name (characters 1252 lacks become "?").
std::string FromOSPath(std::string_view path);

// --- Processes and the system -----------------------------------------------------------------

uint32_t CurrentProcessID();
uint32_t CurrentThreadID();
// The kernel version major.minor as currency (ten-thousandths): "6.1" -> 61000.
int64_t OSVersionNumber();
// The platform identifier: 2 (the NT family; never the Windows 95 family).
uint32_t OSPlatformID();

// --- Critical sections (recursive, as the engine's critical sections are) --------------------

using TCriticalSection = std::recursive_mutex;

bool AllocCriticalSection(std::unique_ptr<TCriticalSection>& section);
bool InitCriticalSection(TCriticalSection* section);
bool EnterSection(TCriticalSection* section);
bool LeaveSection(TCriticalSection* section);
bool DeleteSection(TCriticalSection* section);
// Frees the section and clears the reference.
bool FreeCriticalSection(std::unique_ptr<TCriticalSection>& section);

// --- Manual-reset events ------------------------------------------------------------------------

class TEvent {
public:
    void Signal();
    void Clear();
    // True when signalled within `ms` milliseconds (kInfinite: no time-out).
    bool Wait(uint32_t ms);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FSignalled = false;
};

constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr int kWaitSignalled = 1;
constexpr int kWaitAbandoned = 0;
constexpr int kWaitTimedOut = 2;
constexpr int kWaitFailed = 3;

// An unnamed manual-reset event, not signalled.
bool CreateTimerEvent(std::unique_ptr<TEvent>& event);
bool SignalEvent(TEvent* event);
bool ClearEvent(TEvent* event);
// kWaitSignalled, kWaitTimedOut, or kWaitFailed for a missing event.
int WaitForEvent(TEvent* event, uint32_t ms);
bool CloseAndClearHandle(std::unique_ptr<TEvent>& event);

// --- Files ----------------------------------------------------------------------------------

using TOSFile = int;
constexpr TOSFile kInvalidOSFile = -1;

enum class TSeekOrigin : int { Begin = 0, Current = 1, End = 2 };

// Opens an existing file for reading or reading and writing; shared for reading and writing
// unless exclusive (an exclusive open fails while the file is open elsewhere, and other opens
// fail while it is open exclusively). `hidden` and `temporary` are accepted for the callers'
// sake and have no effect. kInvalidOSFile on failure.
TOSFile OpenOSFile(std::string_view name, bool readOnly, bool exclusive, bool hidden,
                   bool temporary);
// Creates or empties a file for reading and writing, not shared. Fails, leaving the file as it
// is, while the file is open elsewhere.
TOSFile CreateOSFile(std::string_view name, bool temporary, bool hidden);
bool CloseOSFile(TOSFile file);
bool DeleteOSFile(std::string_view name);
// Renames (moves) a file; fails when `newName` exists.
bool RenameOSFile(std::string_view oldName, std::string_view newName);
// Cuts the file at its current position.
bool TruncateOSFile(TOSFile file);
bool FlushOSFile(TOSFile file);
// The new position, -1 on failure.
int64_t SeekOSFile(TOSFile file, TSeekOrigin origin, int64_t offset);
// Bytes read or written, -1 on failure.
int64_t ReadOSFile(TOSFile file, void* buffer, int64_t count);
int64_t WriteOSFile(TOSFile file, const void* buffer, int64_t count);
// The same at an explicit offset, leaving the file's position alone (one call, no seek).
// A write longer than kOSWritePiece goes in one call over the pages the file has and in pieces
// that end at multiples of it past them (below).
int64_t ReadOSFileAt(TOSFile file, void* buffer, int64_t count, int64_t offset);
int64_t WriteOSFileAt(TOSFile file, const void* buffer, int64_t count, int64_t offset);
// The system's page cache keeps what one write brings in as one block of up to the write's
// size (a "folio"), and every later write into such a block, even of one byte, walks all of
// its 4 KiB parts (ext4's write_begin and commit): after a bulk commit written in 256 KiB runs,
// each one-record commit paid for whole 256 KiB blocks. Long writes therefore go out in
// page-sized pieces, which keeps those blocks one page each, as for a writer of single pages.
// Only past the file's end: a page the file has is already in the cache (a unit is read before
// it is changed), in the blocks its read or write made, and a write over it keeps them, so a
// run of rewritten units is one call, not one a page.
constexpr int64_t kOSWritePiece = 4096;
// Cuts or extends the file to `size` bytes.
bool SetOSFileSize(TOSFile file, int64_t size);
// The file's size, -1 on failure.
int64_t OSFileSize(TOSFile file);
// Exclusive, non-recursive byte-range lock; fails at once when any byte is held (errno EAGAIN).
bool LockOSFileRegion(TOSFile file, int64_t length, int64_t offset);
// Releases a range taken by LockOSFileRegion, or a part of one (the rest stays held: a run of
// records locked in one call is released record by record). Ranges taken next to each other are
// one held range. False when any byte of the range is not held; nothing is released then.
bool UnlockOSFileRegion(TOSFile file, int64_t length, int64_t offset);
// A byte range of UnlockOSFileRegions.
struct TFileRegion {
    int64_t Offset;
    int64_t Length;
};
// Releases the held bytes of every range, with one system call for each run of them that no
// byte still held in this process separates; the list may come in any order. False when a byte
// of a range was not held (or is given twice) or a release failed; the held ones are released
// all the same.
bool UnlockOSFileRegions(TOSFile file, const std::vector<TFileRegion>& regions);
// 255 when the file does not exist (errno ENOENT), 1 when it is read-only, else 0.
uint8_t FileReadOnlyState(std::string_view name);
// Last write time in local DOS date-time form; -1 for a missing file or a directory.
int32_t FileAgeDos(std::string_view name);
bool FileExistsByAge(std::string_view name);

// A read-only view of the first `size` bytes of a file, shared with every process that writes
// it: a write through the file shows in the view at once, so a value there can be looked at
// without a system call. Empty (Mapped false) when the file cannot be mapped; callers then read.
// A view belongs to one object; looks are safe from any thread.
//
// An unmapped view is kept aside (at most kParkedHeadViews, the oldest going first) and taken
// again by the next Map of the same file (device and inode) with the same size, so that a table
// closed and opened again neither maps nor unmaps; a mapping shows the file's bytes whoever
// wrote them, so a kept one is as good as a new one. A kept view holds its file's space like an
// open handle: it goes when DeleteOSFile deletes that file, when Map finds another file under
// its name, or after kParkedHeadViewSeconds at the next Map or Unmap.
class TFileHeadView {
public:
    TFileHeadView() = default;
    ~TFileHeadView() { Unmap(); }
    TFileHeadView(const TFileHeadView&) = delete;
    TFileHeadView& operator=(const TFileHeadView&) = delete;

    // Maps the file named `name` (engine form); false, leaving the view empty, when it cannot.
    bool Map(std::string_view name, size_t size);
    void Unmap();
    bool Mapped() const { return FBase != nullptr; }
    // The little-endian 32-bit value at `offset` (4-byte aligned, inside the view), read once,
    // ordered before the caller's later reads.
    uint32_t LoadU32(size_t offset) const;

    static constexpr size_t kParkedHeadViews = 8;
    static constexpr int kParkedHeadViewSeconds = 30;

private:
    void* FBase = nullptr;
    size_t FSize = 0;
    uint64_t FDevice = 0;
    uint64_t FInode = 0;
    std::string FPath;
};

}  // namespace tarn
