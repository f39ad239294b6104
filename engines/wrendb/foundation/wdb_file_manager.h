#pragma once
// `TWDBFile` and `TWDBFileManager`: the abstract file and the file manager through which the
// engine reaches every file it touches (configuration, catalog, lock, log, table, index, BLOB,
// published-update, backup, update and store files), and `TWDBFileLock`, one entry of a file's
// in-process byte-range lock list.
//
// A file manager keeps a registry of the files open through it, sorted by name ignoring case,
// so that a process opens each file once and shares that open file between its sessions: a
// second open of a registered name hands out a second `TWDBFileStream` (wdb_file_stream.h)
// over the same `TWDBFile`. Each stream keeps its own position. Two kinds of file sit under the
// manager: disk files (wdb_os_file.h) and memory files that exist only in the registry
// (wdb_memory_file.h).
//
// The in-process lock list of a file refuses a byte range that overlaps one already held
// inside the process; ranges that merely touch are allowed. Memory files and the files of an
// exclusive manager use it alone; disk files use it in front of the locks between processes.
// One-byte ranges side by side (the row locks a transaction's inserts keep, taken in ascending
// order) share one entry of the list, a run: every byte of it is still a range of its own, taken
// and given back alone, as the system's locks see it.
//
// Ownership: the manager owns the file objects in its registry; a stream refers to its file
// and releases it (ReleaseFile) when destroyed, so every stream must be destroyed before its
// manager. Closed files of in-memory and exclusive managers stay registered with their
// content and their in-process locks; closed disk files of shared managers are dropped.
//
// Thread-safety: any thread may call a manager. The manager's section guards the registry; each
// file's section guards its flags, open count, lock list and position. Lock order: manager
// section, then file section; a file never takes its manager's section while holding its own.
//
// Errors: every refusal is EWDBException 600 "File manager error (...)" with the texts of
// wdb_error_codes.h; the OS text inside is the system's message for the failing call.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_critical_section.h"

namespace wrendb {

class TWDBEnvironment;
class TWDBFileManager;
class TWDBFileStream;
class TWDBStringsList;

// Default file-size limits of a manager.
constexpr int64_t kDefaultMaxFileSize = 2000000000;

// One entry of the list: a range (EndOffset = StartOffset + Length - 1), or a run of one-byte
// ranges at StartOffset .. EndOffset (Length 1, EndOffset above StartOffset).
struct TWDBFileLock {
    int64_t StartOffset = 0;
    int64_t EndOffset = 0;
    int64_t Length = 0;
};

class TWDBFile {
public:
    // The lock list takes room at its first lock, for kFirstLockCapacity locks (most files
    // hold none or a handful: a lock file's slots and read locks), doubles up to
    // kInitialLockCapacity, and then grows by half its size, rounded up to whole steps of
    // 1024, so a transaction holding a million row locks copies the list a few dozen times
    // rather than a thousand.
    static constexpr size_t kFirstLockCapacity = 8;
    static constexpr size_t kInitialLockCapacity = 2048;
    static constexpr size_t kLockCapacityStep = 1024;

    explicit TWDBFile(TWDBFileManager& manager);
    virtual ~TWDBFile();
    TWDBFile(const TWDBFile&) = delete;
    TWDBFile& operator=(const TWDBFile&) = delete;

    virtual int64_t GetSize() = 0;
    // The size as this process last saw it (its open, its own writes and size changes, its
    // last GetSize), without asking the system: another process may have changed it since.
    // For a caller that can check what the size must fit and asks GetSize when it does not.
    virtual int64_t LastSeenSize() { return GetSize(); }
    virtual void SetSize(int64_t size) = 0;
    // Engine timestamps (local time, wdb_date_time.h); 0 when unknown.
    virtual int64_t GetCreated() = 0;
    virtual int64_t GetModified() = 0;

    // One more opener: a new stream from the manager's NewFileStream, Exclusive copied from the
    // file, not read-only. Subclasses create or empty the file first.
    virtual std::unique_ptr<TWDBFileStream> CreateStream();
    // As CreateStream; the stream is read-only when the file had the read-only attribute, was
    // opened read-only, or readOnly is asked. Subclasses open the file first when no stream is
    // open.
    virtual std::unique_ptr<TWDBFileStream> OpenStream(bool readOnly);
    // One opener less (disk files close their handle at 0).
    virtual void CloseStream();
    virtual void Rename(std::u16string_view newName);
    // Nothing in the base.
    virtual void Delete() {}
    virtual void Flush() {}

    // A file that keeps its content in its own memory: the address of the bytes from offset,
    // and in viewed how many of the count asked for lie there in one piece below the size
    // (nullptr and 0 where none do; the base keeps nothing so). The bytes stay at that address
    // while ContentStamp stays; they are read without the section, so only a file's sole user,
    // with no stream writing it meanwhile, reads them.
    virtual const uint8_t* ViewHeld(int64_t offset, int32_t count, int32_t& viewed);
    // ViewHeld's memory to be written: the address where bytes from offset go, held for them
    // (in held how many of count, in one piece; the size does not change), or nullptr and 0
    // (the base keeps nothing so). The bytes count once a Write at offset passes that same
    // address, which then copies nothing; while ContentStamp stays, nothing else writes there.
    virtual uint8_t* HoldForWrite(int64_t offset, int32_t count, int32_t& held);
    // Unique in the process to this file's content as it lies in memory now: a new one is taken
    // whenever memory that ViewHeld answered from may be freed or reused.
    uint64_t ContentStamp() const noexcept { return FContentStamp; }

    // Transfers at the file's own position and moves it; the count transferred, -1 when the
    // system call fails. ReadToBytes and WriteFromBytes work on bytes[offset..]: an offset
    // outside the array raises platform::Exception "Range check error"; the count is clipped
    // to the array.
    virtual int32_t ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count);
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                                   int32_t count);
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Origin 0 start, 1 current, 2 end; returns the new position.
    virtual int64_t Seek(int64_t offset, uint8_t origin) = 0;

    // The in-process lock list: true when [offset, offset + length - 1] overlaps no held range
    // (it is then held); a length below 1 is refused. Unlock drops the range that starts at
    // offset (the length is not compared; a one-byte range leaves its run alone); false when
    // there is none.
    virtual bool LockRegion(int64_t offset, int64_t length);
    virtual bool UnlockRegion(int64_t offset, int64_t length);
    // UnlockRegion for a holder that releases its stream next, touching the file no more: a
    // disk file whose descriptor closes with that release (the holder's stream is its last,
    // and no forked process shares the descriptor) lets the system drop the lock at the close
    // instead of in a call of its own; until then the range stays held in the process. Here,
    // and in every other case, UnlockRegion.
    virtual bool UnlockRegionAtClose(int64_t offset) { return UnlockRegion(offset, 1); }
    // Drops count one-byte ranges held at offset, offset + 1, ..., as count UnlockRegion calls
    // would; false (nothing dropped) unless every one of them is held.
    virtual bool UnlockByteRun(int64_t offset, int64_t count);
    // Drops the range that starts at offset and the one that starts at next, as two
    // UnlockRegion calls would, other processes seeing both go at once; false (nothing
    // dropped) unless both are held and the first ends right before next.
    virtual bool UnlockAdjacentRegions(int64_t offset, int64_t next);
    // Takes [offset, offset + length - 1] and the range of nextLength bytes right after it, as
    // two LockRegion calls would, other processes seeing both come at once; false (nothing
    // taken) unless both can be had.
    virtual bool LockAdjacentRegions(int64_t offset, int64_t length, int64_t nextLength);
    // The two layers of LockRegion apart, for a holder that takes many one-byte ranges other
    // processes cannot reach yet: LockRegionInProcess is the in-process list's part alone (the
    // sessions of this process are refused at once), LockByteRunAcrossProcesses then takes count
    // one-byte ranges held at offset, offset + 1, ... against other processes in one go. False
    // (nothing taken) unless every byte of the run is held as a range of its own.
    bool LockRegionInProcess(int64_t offset, int64_t length) {
        return TWDBFile::LockRegion(offset, length);
    }
    // count one-byte ranges at offset, offset + 1, ... in the in-process list at once, as
    // count LockRegionInProcess calls would take them; false (none taken) when one of the
    // bytes overlaps a held range.
    bool LockByteRunInProcess(int64_t offset, int64_t count);
    virtual bool LockByteRunAcrossProcesses(int64_t offset, int64_t count);

    void Lock() { FSection.Enter(); }
    void Unlock() { FSection.Leave(); }
    TWDBCriticalSection& Section() noexcept { return FSection; }

    // Raises platform::Exception with the system's text for errno.
    [[noreturn]] static void RaiseLastOSError();
    [[noreturn]] void CreateFileError(std::u16string_view osText);
    [[noreturn]] void OpenFileError(std::u16string_view osText);
    [[noreturn]] void AccessDeniedError();
    [[noreturn]] void RenameFileError(std::u16string_view newName, std::u16string_view osText);
    [[noreturn]] void DeleteFileError(std::u16string_view osText);

    TWDBFileManager& Manager() const noexcept { return *FManager; }
    const std::u16string& FileName() const noexcept { return FFileName; }
    void SetFileName(std::u16string name) { FFileName = std::move(name); }
    int32_t OpenCount() const noexcept { return FOpenCount; }
    bool Exclusive() const noexcept { return FExclusive; }
    void SetExclusive(bool value) noexcept { FExclusive = value; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    bool ReadOnlyAttribute() const noexcept { return FReadOnlyAttribute; }
    bool Temporary() const noexcept { return FTemporary; }
    void SetTemporary(bool value) noexcept { FTemporary = value; }
    bool Hidden() const noexcept { return FHidden; }
    void SetHidden(bool value) noexcept { FHidden = value; }

    // The entries of the list, ascending: ranges and runs of one-byte ranges (TWDBFileLock).
    int32_t LockCount() const noexcept { return static_cast<int32_t>(FLocks.size()); }
    const TWDBFileLock& Locks(int32_t index) const { return FLocks.at(static_cast<size_t>(index)); }

protected:
    void NewContentStamp() noexcept;
    void SetReadOnly(bool value) noexcept { FReadOnly = value; }
    void SetReadOnlyAttribute(bool value) noexcept { FReadOnlyAttribute = value; }
    // Whether a range starts at offset, and the index of its entry (else the index where an
    // entry starting at offset would go).
    bool FindLock(int64_t offset, size_t& index) const noexcept {
        index = EntryBefore(offset);
        if (index == FLocks.size()) {
            index = 0;
            return false;
        }
        const TWDBFileLock& entry = FLocks[index];
        if (entry.StartOffset == offset || (entry.Length == 1 && offset <= entry.EndOffset)) {
            return true;
        }
        ++index;
        return false;
    }
    // The range that starts at offset (Length 0 when there is none).
    TWDBFileLock FindLockAt(int64_t offset) const noexcept;
    // The range that starts at offset in the entry at index (after FindLock).
    TWDBFileLock LockAt(size_t index, int64_t offset) const noexcept {
        const TWDBFileLock& entry = FLocks[index];
        return entry.Length == 1 ? TWDBFileLock{offset, offset, 1} : entry;
    }
    // The index of the entry holding count one-byte ranges at offset, offset + 1, ...; false
    // when one of them is not held as a range of its own.
    bool FindByteRun(int64_t offset, int64_t count, size_t& index) const noexcept;
    // Drops the one-byte ranges first .. last of the run at index (after FindByteRun), or the
    // range at index when it is no run.
    void EraseLocks(size_t index, int64_t first, int64_t last);
    // Room for the entry that dropping first .. last from the entry at index may split off: an
    // unlock takes it before the system's lock goes, so that nothing fails after.
    void ReserveSplit(size_t index, int64_t first, int64_t last) {
        const TWDBFileLock& entry = FLocks[index];
        if (entry.Length == 1 && first > entry.StartOffset && last < entry.EndOffset) {
            ReserveSplitRoom();
        }
    }
    // LockRegion, UnlockRegion, OpenStream and CloseStream of this class for a caller that
    // holds the file's section already (a subclass's override around the system's part), so
    // the section is not entered a second time.
    bool LockRegionHeld(int64_t offset, int64_t length);
    // LockAdjacentRegions' part in the in-process list.
    bool LockAdjacentRegionsHeld(int64_t offset, int64_t length, int64_t nextLength);
    bool UnlockRegionHeld(int64_t offset);
    std::unique_ptr<TWDBFileStream> OpenStreamHeld(bool readOnly);
    void CloseStreamHeld() noexcept;
    // Read, Write, Seek and SetSize for a caller that holds the file's section already (a
    // stream's transfer): a file whose calls enter the section themselves overrides them with
    // their bodies, so the section is entered once a transfer; here they call the full forms.
    virtual int32_t ReadHeld(void* buffer, int32_t count) { return Read(buffer, count); }
    virtual int32_t WriteHeld(const void* buffer, int32_t count) { return Write(buffer, count); }
    virtual int64_t SeekHeld(int64_t offset, uint8_t origin) { return Seek(offset, origin); }
    virtual void SetSizeHeld(int64_t size) { SetSize(size); }
    // ReadHeld with at most one system call: may stop short of count before the file's end
    // (a disk file's single read); here the full read.
    virtual int32_t ReadSomeHeld(void* buffer, int32_t count) { return ReadHeld(buffer, count); }
    // Copies up to count bytes from this file's position to target's position and moves both,
    // for a caller that holds both sections: the count copied (fewer when this file ends
    // first), -1 when a system call fails. Here through a buffer; disk files copy inside the
    // system.
    virtual int32_t CopyHeldTo(TWDBFile& target, int32_t count);
    // True when a range starts at offset and ends right before next, where another starts;
    // index is the first's entry and last the second's last byte.
    bool FindAdjacentRanges(int64_t offset, int64_t next, size_t& index,
                            int64_t& last) const noexcept;
    // Drops both ranges (after FindAdjacentRanges and ReserveSplit(index, offset, next)).
    void EraseAdjacentRanges(size_t index, int64_t offset, int64_t next);

private:
    friend class TWDBFileStream;

    // Room in the lock list for needed locks (see kFirstLockCapacity).
    void ReserveLocks(size_t needed);
    // The index of the last entry starting at or before offset; FLocks.size() when none does.
    // A binary search over StartOffset, done at an entry that starts at offset.
    size_t EntryBefore(int64_t offset) const noexcept {
        size_t low = 0;
        size_t high = FLocks.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (FLocks[mid].StartOffset < offset) {
                low = mid + 1;
            } else if (FLocks[mid].StartOffset > offset) {
                high = mid;
            } else {
                return mid;
            }
        }
        return low == 0 ? FLocks.size() : low - 1;
    }
    void ReserveSplitRoom();
    // Takes first .. last as one range, or (run) as one-byte ranges, when no held range
    // overlaps it; one-byte ranges join the runs they touch.
    bool TakeLock(int64_t first, int64_t last, bool run);
    std::unique_ptr<TWDBFileStream> NewStream(bool readOnly);
    std::unique_ptr<TWDBFileStream> NewStreamHeld(bool readOnly);

    TWDBFileManager* FManager;
    TWDBCriticalSection FSection;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FReadOnlyAttribute = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::u16string FFileName;
    int32_t FOpenCount = 0;
    std::vector<TWDBFileLock> FLocks;
    uint64_t FContentStamp = 0;
};

class TWDBFileManager {
public:
    static constexpr size_t kInitialCapacity = 512;
    static constexpr size_t kCapacityStep = 128;

    // The environment is not owned and may be null.
    explicit TWDBFileManager(TWDBEnvironment* environment);
    // Frees every registered file (Clear). Streams must be gone.
    virtual ~TWDBFileManager();
    TWDBFileManager(const TWDBFileManager&) = delete;
    TWDBFileManager& operator=(const TWDBFileManager&) = delete;

    // True: this process alone uses the files; byte-range locks are kept in the process.
    virtual bool IsExclusive() const { return false; }
    // True: files exist only in the registry.
    virtual bool IsInMemory() const { return true; }
    virtual bool IsCaseSensitive() const { return true; }
    // Largest row file; also the base offset of the row byte locks.
    virtual int64_t GetMaxTableFileSize() const { return kDefaultMaxFileSize; }
    // Largest index, BLOB or other file.
    virtual int64_t GetMaxFileSize() const { return kDefaultMaxFileSize; }
    // A new unlisted file of the manager's kind.
    virtual std::unique_ptr<TWDBFile> NewFile() = 0;
    virtual std::unique_ptr<TWDBFileStream> NewFileStream(TWDBFile& file);

    // Raise EWDBException 600.
    [[noreturn]] virtual void FileManagerError(std::u16string_view text);
    [[noreturn]] virtual void CreateFileError(std::u16string_view name, std::u16string_view osText);
    [[noreturn]] virtual void OpenFileError(std::u16string_view name, std::u16string_view osText);
    [[noreturn]] virtual void AccessDeniedError(std::u16string_view name);
    [[noreturn]] virtual void FileNotFoundError(std::u16string_view name);
    [[noreturn]] virtual void RenameFileError(std::u16string_view oldName,
                                              std::u16string_view newName,
                                              std::u16string_view osText);
    [[noreturn]] virtual void DeleteFileError(std::u16string_view name, std::u16string_view osText);

    // Adds to list the name part of each registered file whose full name matches mask ("*"
    // any run), without its extension unless withExtension.
    virtual void FindFiles(std::u16string_view mask, bool withExtension, TWDBStringsList& list);
    virtual bool FileExists(std::u16string_view name);
    // FileExists without the search of the registered files: for a file that is open only
    // briefly, if ever, where that search would seldom answer (disk managers ask the system).
    virtual bool StoredFileExists(std::u16string_view name) { return FileExists(name); }
    // From the registered file; 0 for an unregistered name.
    virtual int64_t GetFileCreated(std::u16string_view name);
    virtual int64_t GetFileModified(std::u16string_view name);
    virtual int64_t GetFileSize(std::u16string_view name);
    // True without doing anything in the base.
    virtual bool DirectoryExists(std::u16string_view path);
    virtual bool ForceDirectories(std::u16string_view path);
    virtual bool RemoveDirectory(std::u16string_view path);

    // Creates (empties) the file and returns a stream over it; the caller owns the stream.
    // Raises 600 "Access denied to the file %s" when the file is open, or the file's create
    // error.
    std::unique_ptr<TWDBFileStream> CreateFile(std::u16string_view name, bool exclusive,
                                               bool temporary, bool hidden);
    // Opens the file (sharing it when it is already open); the caller owns the stream.
    // Raises 600 "Access denied to the file %s" when the file is open and either side wants it
    // exclusively, "File %s not found" for an unknown name of an in-memory manager, or the
    // file's open error.
    std::unique_ptr<TWDBFileStream> OpenFile(std::u16string_view name, bool exclusive,
                                             bool readOnly, bool hidden);
    // One opener of the file gone (called by the stream's destructor).
    void ReleaseFile(TWDBFile& file);
    void RenameFile(std::u16string_view oldName, std::u16string_view newName);
    void DeleteFile(std::u16string_view name);

    // Found flag and index (insertion index when not found).
    bool FindFile(std::u16string_view name, int32_t& index);
    // FindFile of a name already normalized (NormalizeFileName), as registered names are.
    bool FindNormalizedFile(std::u16string_view fileName, int32_t& index);
    int32_t FileCount() const noexcept { return static_cast<int32_t>(FFiles.size()); }
    TWDBFile& Files(int32_t index) const { return *FFiles.at(static_cast<size_t>(index)); }
    // Frees every registered file.
    void Clear();
    void Lock() { FSection.Enter(); }
    void Unlock() { FSection.Leave(); }

    TWDBEnvironment* Environment() const noexcept { return FEnvironment; }

protected:
    // FindNormalizedFile for a caller that holds the manager's section already.
    bool FindNormalizedFileHeld(std::u16string_view fileName, int32_t& index) const;
    // The registry key and file-system name of a name; the OS manager normalises separators.
    virtual std::u16string NormalizeFileName(std::u16string_view name) const {
        return std::u16string(name);
    }
    // True when NormalizeFileName would give the name back as it is, so a search can take the
    // name itself without the copy.
    virtual bool IsNormalFileName(std::u16string_view /*name*/) const { return true; }
    void InsertFile(int32_t index, std::unique_ptr<TWDBFile> file);
    std::unique_ptr<TWDBFile> RemoveFile(int32_t index);

private:
    TWDBEnvironment* FEnvironment;
    std::vector<std::unique_ptr<TWDBFile>> FFiles;
    TWDBCriticalSection FSection;
};

// Holds a manager's section for a scope, so that a look at the registry or the disk and the
// open or create that depends on it are one step for the other threads of the process.
class TWDBFileManagerLock {
public:
    explicit TWDBFileManagerLock(TWDBFileManager& manager) : FManager(manager) { FManager.Lock(); }
    ~TWDBFileManagerLock() { FManager.Unlock(); }
    TWDBFileManagerLock(const TWDBFileManagerLock&) = delete;
    TWDBFileManagerLock& operator=(const TWDBFileManagerLock&) = delete;

private:
    TWDBFileManager& FManager;
};

}  // namespace wrendb
