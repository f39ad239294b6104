#pragma once
// `TWDBOSFile` and `TWDBOSFileManager`: the files of a file manager (wdb_file_manager.h) that
// live on disk.
//
// A process opens each disk file once (the manager's registry) and shares that open file
// between its sessions. Between processes:
//   - Sharing: an open takes a shared flock(2) on its descriptor, an exclusive open (the file's
//     or the manager's Exclusive) an exclusive one, both without waiting; so an exclusive open
//     is refused while another process has the file open, and any open is refused while
//     another process holds it exclusively. A refused open falls back to read-only once, as a
//     file that cannot be opened for writing does, and fails when that is refused too.
//   - Byte ranges: LockRegion first takes the range in the file's in-process list (refused when
//     a range of this process overlaps), then an open-file-description lock (fcntl
//     F_OFD_SETLK, never waiting) against other processes; the locks go with the descriptor
//     when the last stream closes or the process ends. A descriptor opened read-only takes
//     read locks (the system refuses write locks on it). An exclusive manager keeps the
//     in-process list alone.
//   - Creating truncates only after the sharing lock is held, so it never empties a file that
//     another process holds exclusively. A temporary file is created with O_EXCL and mode 0600
//     and is never truncated: a name that exists already is an error.
//
// "Read-only attribute": the file has no write permission bit, or this process may not write
// it. Such a file opens read-only; its streams report GetFileReadOnly and their writes return
// -1. Names may use "\" or "/"; "\" becomes "/" (NormalizeOSPath) before a name is registered or
// given to the system.
//
// Failures: create, open, rename and delete raise EWDBException 600 with the system's message;
// reads and writes return -1; SetSize and Flush raise platform::Exception with the system's
// message. Each operation runs under the file's critical section.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_file_manager.h"

namespace wrendb {

// A number that every fork moves, in the parent and in the child (from the first call on,
// which starts watching): a descriptor opened in another generation may be shared with another
// process. 0 when forks cannot be watched.
uint32_t ForkGeneration() noexcept;

// The name with every "\" turned into "/", in UTF-8 for the system calls.
std::string NormalizeOSPath(std::u16string_view name);
// The engine timestamp (local time) of seconds and nanoseconds since the Unix epoch; 0 when it
// cannot be converted.
int64_t UnixTimeToTimeStamp(int64_t seconds, int64_t nanoseconds);
// Reads up to `count` bytes at `offset` of the descriptor, going on after short and interrupted
// reads until the end of the file: the bytes read, or -1 when a read fails.
int32_t ReadFullyAt(int handle, void* buffer, int32_t count, int64_t offset);
// Writes `count` bytes at `offset` of the descriptor, going on after short and interrupted writes:
// the bytes written before the first failure (errno tells it; EIO when the system took none),
// or -1 when none were.
int32_t WriteFullyAt(int handle, const void* buffer, int32_t count, int64_t offset);

class TWDBOSFile : public TWDBFile {
public:
    explicit TWDBOSFile(TWDBFileManager& manager) : TWDBFile(manager) {}
    // Closes the descriptor when still open.
    ~TWDBOSFile() override;

    int64_t GetSize() override;
    // Known from the open's fstat, GetSize, SetSize and this process's writes through the
    // file; GetSize when none of them has told it since the descriptor opened.
    int64_t LastSeenSize() override;
    void SetSize(int64_t size) override;
    int64_t GetCreated() override;
    int64_t GetModified() override;
    std::unique_ptr<TWDBFileStream> CreateStream() override;
    std::unique_ptr<TWDBFileStream> OpenStream(bool readOnly) override;
    void CloseStream() override;
    void Rename(std::u16string_view newName) override;
    void Delete() override;
    void Flush() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // On a failing seek the position stays where it was and is returned.
    int64_t Seek(int64_t offset, uint8_t origin) override;
    bool LockRegion(int64_t offset, int64_t length) override;
    bool UnlockRegion(int64_t offset, int64_t length) override;
    // The unlock is owed to the close when this file's one stream is open on a descriptor of
    // this fork generation (a shared manager's disk file); the close pays what is still owed
    // when another stream opened in between and keeps the descriptor open.
    bool UnlockRegionAtClose(int64_t offset) override;
    bool UnlockAdjacentRegions(int64_t offset, int64_t next) override;
    // One system call for both ranges.
    bool LockAdjacentRegions(int64_t offset, int64_t length, int64_t nextLength) override;
    // One system call for the whole run: the ranges in it are this process's only (the
    // in-process list refuses overlaps), so unlocking the span drops nobody else's lock.
    bool UnlockByteRun(int64_t offset, int64_t count) override;
    bool LockByteRunAcrossProcesses(int64_t offset, int64_t count) override;

    // The descriptor; -1 when closed.
    int Handle() const noexcept { return FHandle; }

protected:
    int32_t ReadHeld(void* buffer, int32_t count) override;
    int32_t WriteHeld(const void* buffer, int32_t count) override;
    int64_t SeekHeld(int64_t offset, uint8_t origin) override;
    void SetSizeHeld(int64_t size) override;
    int32_t ReadSomeHeld(void* buffer, int32_t count) override;
    // To another disk file: copy_file_range(2), the bytes never leaving the system; through a
    // buffer where the system cannot (another file system, an older kernel).
    int32_t CopyHeldTo(TWDBFile& target, int32_t count) override;

private:
    // Opens (create: creates) the file with the access and sharing of its flags; raises
    // platform::Exception with the system's message.
    void OpenHandle(bool create);
    void CloseHandle() noexcept;
    // UnlockRegion's part across processes, under the section.
    bool UnlockAcrossProcessesHeld(int64_t offset);

    int FHandle = -1;
    // The fork generation the descriptor was opened in (0: not watched, never owes).
    uint32_t FHandleGeneration = 0;
    // Ranges (their start) whose unlock UnlockRegionAtClose left to the descriptor's close; a
    // holder lets go of a few at its close (a slot, an object's lock), any more unlock at once.
    static constexpr size_t kMaxOwedUnlocks = 4;
    std::array<int64_t, kMaxOwedUnlocks> FOwedUnlocks{};
    size_t FOwedCount = 0;
    // The file's position: transfers use pread/pwrite at it, so a stream's transfer costs one
    // system call, not a seek and a transfer.
    int64_t FPosition = 0;
    // LastSeenSize; -1 when not known.
    int64_t FSeenSize = -1;
};

class TWDBOSFileManager : public TWDBFileManager {
public:
    explicit TWDBOSFileManager(TWDBEnvironment* environment) : TWDBFileManager(environment) {}

    std::unique_ptr<TWDBFile> NewFile() override { return std::make_unique<TWDBOSFile>(*this); }
    bool IsInMemory() const override { return false; }
    bool IsCaseSensitive() const override { return true; }
    // The files of the mask's folder whose names match its last part ("*" any run); folders
    // are skipped; the registry is not consulted.
    void FindFiles(std::u16string_view mask, bool withExtension, TWDBStringsList& list) override;
    // Registered, or an entry of that name exists (a folder counts).
    bool FileExists(std::u16string_view name) override;
    // An entry of that name exists (a folder counts).
    bool StoredFileExists(std::u16string_view name) override;
    // From the file system; 0 when nothing or a folder is found.
    int64_t GetFileCreated(std::u16string_view name) override;
    int64_t GetFileModified(std::u16string_view name) override;
    int64_t GetFileSize(std::u16string_view name) override;
    bool DirectoryExists(std::u16string_view path) override;
    // Creates the missing folders from the outermost down; true when the folder exists after.
    bool ForceDirectories(std::u16string_view path) override;
    // An empty path gives true; otherwise removes the (empty) folder.
    bool RemoveDirectory(std::u16string_view path) override;

    // Makes sure path is a folder that only this user can enter (mode 0700, owned by the
    // effective user, not a symbolic link), creating it when missing. False when it cannot be
    // made or an existing entry does not qualify.
    static bool ForcePrivateDirectory(std::u16string_view path);

protected:
    std::u16string NormalizeFileName(std::u16string_view name) const override;
    bool IsNormalFileName(std::u16string_view name) const override;
};

}  // namespace wrendb
