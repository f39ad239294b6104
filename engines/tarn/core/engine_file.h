#pragma once
// The Tarn engine's file layer. Every file of the engine (table data, index and BLOB files,
// their backup and upgrade copies, the lock file, backup files, import and export files) goes
// through it.
//
//   TBaseFile      a file with several handles (each with its own position) and byte-range
//                  locks; the in-process lock list lives here.
//   TMemoryFile    the whole file in 64 KB pages in memory (in-memory tables).
//   TPhysicalFile  a file on disk; all handles share the one system file and its position.
//   TFileRegistries  the process's two registries (disk files and memory files): a file that
//                  several openers use is one object with one handle per opener, so the rules
//                  of exclusive use and read-only access are decided in one place. Registry
//                  operations and copies report failure as a negated engine code and never raise.
//   TEngineFile    a named file as its users see it: opens, creates, renames and deletes
//                  through the registries and raises ETarnEngineError on failure, naming the file.
//
// Compressed-copy format (a backup file, or a copy embedded in another file):
//   OFFSET  SIZE  FIELD    MEANING
//   0       16    marker   CompressedCopyMarker: MD5 of the 9 characters "TARN_COMP"
//   16      1     level    compression level used (1..9)
//   17      ...   chunks   each: int32 LE length L (> 0, at most 131,072), then L bytes of
//                          TDataEngine::CompressBuffer output for the next <= 65,536 source bytes
// A plain copy (level 0) has neither marker nor level: the source bytes follow as they are. A copy
// that does not begin with the marker is read as plain.
//
// Concurrency: each registry has its own lock; each file object has a handle lock (recursive,
// taken by BeginUse / EndUse and by every disk-file operation) and a region lock. A registry
// operation takes the file's handle lock inside the registry lock, never the other way round.
// Disk files share one system position per file: every positioned access runs between BeginUse
// and EndUse. Byte-range locks are exclusive and non-recursive: a range that overlaps one held in
// this process is refused even through the same file, and disk files take the range with an
// open-file-description lock against other processes. Exclusive opens conflict within the
// process (the registry answers -11013) and between processes (the share lock of the open).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/engine_services.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/support_strings.h"

namespace tarn {

// Progress of a copy: the user data, the name of the file being copied, the percentage 0..100.
using TCopyProgressCallback = void (*)(void* userData, const std::string& fileName,
                                       uint16_t percent);

constexpr int64_t kCopyPieceSize = 65536;        // source bytes per read and per chunk
constexpr int64_t kCompressedChunkMax = 131072;  // the readers' buffer: largest chunk accepted
constexpr int64_t kMemoryFilePageSize = 65536;

// The 16-byte marker that opens a compressed copy.
const std::string& CompressedCopyMarker();

// --- TBaseFile ----------------------------------------------------------------------------------

class TBaseFile {
public:
    explicit TBaseFile(std::string fileName);
    virtual ~TBaseFile();
    TBaseFile(const TBaseFile&) = delete;
    TBaseFile& operator=(const TBaseFile&) = delete;

    virtual int64_t GetSize();
    // A new handle (>= 1) on a file made empty, or a negated engine code.
    virtual int32_t CreateFile();
    // A new handle (>= 1), or a negated engine code.
    virtual int32_t OpenFile();
    // Drops the handle; an unknown handle changes nothing.
    virtual void CloseFile(int32_t handle);
    // 0 or a negated engine code.
    virtual int32_t RenameFile(const std::string& newName);
    virtual int32_t DeleteFile();
    // Bytes read (0 for an unknown handle or a position past the end).
    virtual int64_t Read(int32_t handle, void* buffer, int64_t count);
    // Bytes written; a count of 0 makes the handle's position the end of the file.
    virtual int64_t Write(int32_t handle, const void* buffer, int64_t count);
    // Seek(handle, 0, offset) and then Write, as one step under the handle lock.
    virtual int64_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count);
    // Seek(handle, 0, offset) and then Read, as one step under the handle lock. With a
    // `mapSizeHint` of 0 or more the bytes may come from the file's mapping instead, as
    // ReadMapped gives them (the hint as there; the position then stays as it was).
    virtual int64_t ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count,
                           int64_t mapSizeHint = -1);
    virtual bool Flush(int32_t handle);
    // Origin 0 from the start, 1 from the position, 2 the end; the new position (0 for an
    // unknown handle).
    virtual int64_t Seek(int32_t handle, int origin, int64_t offset);
    // Copies [offset, offset + count) out of a read-only mapping of the file instead of making
    // a read call; false, with nothing copied, when the caller must read the bytes. Only for a
    // file that nobody else may cut while it is mapped (an exclusive opener's): the mapping goes
    // with every cut through Write, a new file, a close and DropMapping, which the opener calls
    // whenever the file may have been cut past it (a journal rolled back by path, a restore).
    // `sizeHint` is the opener's idea of the file's size: the mapping follows a growing file
    // only when the hint says it grew by a good part. A page asked for the first time is left
    // to the caller's read (false). Base: false.
    virtual bool ReadMapped(int64_t offset, void* buffer, int64_t count, int64_t sizeHint);
    virtual void DropMapping() {}
    // Exclusive, non-recursive lock of [offset, offset + length); false when any byte is held.
    virtual bool LockRegion(int64_t offset, int64_t length);
    // Releases the lock whose first byte is `offset`; false when there is none.
    virtual bool UnlockRegion(int64_t offset, int64_t length);
    // Releases every region as UnlockRegion does; false when any release failed.
    virtual bool UnlockRegions(const std::vector<TFileRegion>& regions);

    // The handle lock around a sequence of calls (seek, then read or write). Recursive.
    void BeginUse() { FHandleLock.lock(); }
    void EndUse() { FHandleLock.unlock(); }

    int32_t OpenCount() const;
    bool HasHandle(int32_t handle) const;
    const std::string& FileName() const { return FFileName; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool v) { FExclusive = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool ReadOnlyAttribute() const { return FReadOnlyAttribute; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool v) { FTemporary = v; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool v) { FHidden = v; }

protected:
    struct THandleEntry {
        int32_t Handle;
        int64_t Position;
    };
    // Counts a new handle at position 0 and gives its number. Caller holds the handle lock.
    int32_t AddHandle();
    THandleEntry* FindHandle(int32_t handle);
    // The lock-list rules (used by memory files; disk files add the system lock).
    bool TakeListedRegion(int64_t offset, int64_t length);
    bool DropListedRegion(int64_t offset);

    mutable std::recursive_mutex FHandleLock;
    std::mutex FRegionLock;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FReadOnlyAttribute = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::string FFileName;
    int64_t FSize = 0;

private:
    struct TLockEntry {
        int64_t First;
        int64_t Last;
        int64_t Length;
    };
    std::vector<TLockEntry> FLocks;
    std::vector<THandleEntry> FHandles;
    int32_t FLastHandle = 0;
};

// --- TMemoryFile --------------------------------------------------------------------------------

class TMemoryFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;
    int32_t CreateFile() override;
    int64_t Read(int32_t handle, void* buffer, int64_t count) override;
    int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
    // A positive size rounded up to 64 KB grows the capacity (never shrinks it); 0 frees it all.
    void SetCapacity(int64_t size);
    int64_t Capacity() const { return static_cast<int64_t>(FPages.size()) * kMemoryFilePageSize; }

private:
    std::vector<std::unique_ptr<uint8_t[]>> FPages;
};

// --- TPhysicalFile ------------------------------------------------------------------------------

class TPhysicalFile : public TBaseFile {
public:
    using TBaseFile::TBaseFile;
    ~TPhysicalFile() override;
    int64_t GetSize() override;
    int32_t CreateFile() override;
    int32_t OpenFile() override;
    void CloseFile(int32_t handle) override;
    int32_t RenameFile(const std::string& newName) override;
    int32_t DeleteFile() override;
    int64_t Read(int32_t handle, void* buffer, int64_t count) override;
    int64_t Write(int32_t handle, const void* buffer, int64_t count) override;
    // One lock where Seek and Write took one each (a flush writes a record, a page and two
    // headers or so per table).
    int64_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int64_t count) override;
    bool Flush(int32_t handle) override;
    int64_t Seek(int32_t handle, int origin, int64_t offset) override;
    bool LockRegion(int64_t offset, int64_t length) override;
    bool UnlockRegion(int64_t offset, int64_t length) override;
    bool UnlockRegions(const std::vector<TFileRegion>& regions) override;
    int64_t ReadAt(int32_t handle, int64_t offset, void* buffer, int64_t count,
                   int64_t mapSizeHint = -1) override;
    bool ReadMapped(int64_t offset, void* buffer, int64_t count, int64_t sizeHint) override;
    void DropMapping() override;

private:
    // Files smaller than this are read by calls: their units stay in the caches.
    static constexpr int64_t kMinMappedBytes = int64_t{1} << 20;
    TOSFile FHandle = kInvalidOSFile;
    // ReadMapped's view of the file's first FMapSize bytes (nullptr: none), and the size hint
    // it was made for.
    uint8_t* FMap = nullptr;
    int64_t FMapSize = 0;
    int64_t FMapHint = 0;
    // A bit per page of the view: the page was asked for before (see ReadMapped).
    static constexpr int64_t kMapPage = 4096;
    std::vector<uint64_t> FMapRead;
    // Reads asked of the view since it was made; the view answers only once they reach
    // kDenseReadsPerPage times its number of pages (see ReadMapped).
    static constexpr int64_t kDenseReadsPerPage = 1;
    int64_t FMapAsked = 0;
    // The view was mapped for writing as well (the file's handle is not read-only).
    bool FMapWritable = false;
    static constexpr int64_t kMaxMappedWrite = 4096;
    // Writes by call to each page of the view, counted up to kWritesBeforeMapped (WriteMapped).
    static constexpr uint8_t kWritesBeforeMapped = 8;
    std::vector<uint8_t> FMapWrites;
    // Writes count bytes at the position through the view; false leaves it to a call.
    bool WriteMapped(const void* buffer, int64_t count);
    // ReadMapped's work, under the handle lock the caller holds.
    bool ReadMappedHeld(int64_t offset, void* buffer, int64_t count, int64_t sizeHint);
    // Write's work, under the handle lock the caller holds.
    int64_t WriteHeld(const void* buffer, int64_t count);
    // Read's work at the shared position, under the handle lock the caller holds.
    int64_t ReadHeld(void* buffer, int64_t count);
    // The one position the openers share (the system file's position is never used: reads
    // and writes go to an explicit offset, so a positioned access is one system call).
    int64_t FPosition = 0;
};

// --- The registries and the copies ------------------------------------------------------------

// One registry (disk files or memory files), sorted by upper-cased name. The engine object owns
// the two registries (TDataEngine::DiskFiles / MemoryFiles); stopping the engine frees every
// entry through CloseAll.
class TFileRegistry final : public TEngineFileRegistry {
public:
    void CloseAll() override;

private:
    friend class TFileRegistries;
    std::mutex FLock;
    std::vector<std::unique_ptr<TBaseFile>> FFiles;
};

// The operations on the engine's two registries and the copies between files.
class TFileRegistries {
public:
    int32_t CreateFile(const std::string& name, bool inMemory, bool temporary, bool hidden,
                       TBaseFile*& file);
    int32_t OpenFile(const std::string& name, bool inMemory, bool hidden, bool temporary,
                     bool exclusive, bool& readOnly, bool& readOnlyAttribute, TBaseFile*& file);
    // 0, or -11010 when `file` is not registered or has no such open handle.
    int32_t CloseFile(TBaseFile* file, bool inMemory, int32_t handle);
    int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
    int32_t DeleteFile(const std::string& name, bool inMemory);
    bool FileExists(const std::string& name, bool inMemory);
    void FindFiles(bool inMemory, const std::string& pattern, TStringList& names,
                   bool withExtension);
    void MakeUniqueFileName(const std::string& folder, const std::string& extension,
                            std::string& name, bool inMemory);
    // Free every entry of the disk / memory registry (as TDataEngine::Stop does).
    void CloseAllFiles();
    void CloseAllMemoryFiles();

    // Copies (0 or a negated engine code; compression failures raise 15001 / 15002 after the
    // locks are released).
    int32_t BackupFile(TBaseFile* source, int32_t sourceHandle, uint16_t step,
                       TCopyProgressCallback callback, void* userData, uint8_t level,
                       const std::string& backupName, bool inMemory);
    // Replaces the target's contents with the backup's and cuts it to the restored length.
    int32_t RestoreFile(TBaseFile* target, int32_t targetHandle, uint16_t step,
                        TCopyProgressCallback callback, void* userData,
                        const std::string& backupName, bool inMemory);
    int32_t WriteFileToStream(TBaseFile* source, int32_t sourceHandle, uint16_t step,
                              TCopyProgressCallback callback, void* userData, uint8_t level,
                              int32_t targetHandle, TBaseFile* target);
    // Replaces the target's contents with `size` bytes of the copy embedded at the source's
    // position and cuts the target to them. A damaged copy gives -8962.
    int32_t ReadFileFromStream(TBaseFile* target, int32_t targetHandle, uint16_t step,
                               TCopyProgressCallback callback, void* userData, int64_t size,
                               int32_t sourceHandle, TBaseFile* source);
    int32_t SkipFileInStream(TBaseFile* source, int32_t sourceHandle, int64_t size);

private:
    // The engine's registry of the kind, installed on first use.
    TFileRegistry& RegistryOf(bool inMemory);
    static size_t FindIndex(TFileRegistry& r, const std::string& upperName, bool& found);
    static std::unique_ptr<TBaseFile> MakeFile(bool inMemory, const std::string& name);
    static void Insert(TFileRegistry& r, std::unique_ptr<TBaseFile> file);

    std::mutex FInstallLock;
};

// The registries of the process's engine object.
TFileRegistries& FileRegistries();

// --- TEngineFile --------------------------------------------------------------------------------

class TEngineFile {
public:
    TEngineFile();
    // Closes the file when it is open.
    virtual ~TEngineFile();
    TEngineFile(const TEngineFile&) = delete;
    TEngineFile& operator=(const TEngineFile&) = delete;

    // The name used in error messages (the file name; table files give the table's name).
    virtual std::string GetFileName() const;
    // Raises 11010 when the file does not exist, or the registry's code.
    virtual void Open();
    virtual void Close();
    virtual void CreateFile();
    virtual void Delete();
    virtual void Rename(const std::string& newName);
    virtual void BackupTo(const std::string& backupName, uint8_t level, uint16_t step,
                          TCopyProgressCallback callback, void* userData);
    // Restores from a backup file; a closed file is restored into a new file renamed into place.
    virtual void RestoreFrom(const std::string& backupName, void* userData, uint16_t step,
                             TCopyProgressCallback callback);
    virtual void CopyToStream(TEngineFile& target, uint8_t level, uint16_t step,
                              TCopyProgressCallback callback, void* userData);
    virtual void CopyFromStream(TEngineFile& source, void* userData, uint16_t step,
                                TCopyProgressCallback callback, int64_t size);
    virtual void SkipInStream(TEngineFile& source, int64_t size);
    // Raises 9217 when fewer bytes come than asked (unless allowShort) or the file is not open.
    virtual int64_t Read(void* buffer, int64_t count, bool allowShort = false);
    // Seek(0, offset) and Read as one step (one take of the handle lock); raises as Read. With
    // a `mapSizeHint` of 0 or more the bytes may come from the file's mapping (TBaseFile::ReadAt).
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count, bool allowShort,
                   int64_t mapSizeHint = -1);
    // Raises 9218 when fewer bytes are written than asked or the file is not open. A count of 0
    // cuts the file at the position.
    virtual void Write(const void* buffer, int64_t count);
    // Seek(0, offset) and Write as one step; raises as Write.
    virtual void WriteAt(int64_t offset, const void* buffer, int64_t count);
    virtual void Flush();

    // 0 when the file is not open.
    int64_t Seek(int origin, int64_t offset);
    int64_t GetSize();
    // Lock (lock true) or unlock a byte range; false when not open or refused.
    bool LockRegion(bool lock, int64_t offset, int64_t length);
    // Unlocks every region; false when not open or any release failed.
    bool UnlockRegions(const std::vector<TFileRegion>& regions);
    bool Exists();
    void BeginUse();
    void EndUse();

    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool v) { FInMemory = v; }
    bool IsOpen() const { return FIsOpen; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string name) { FFileName = std::move(name); }
    int32_t Handle() const { return FHandle; }
    TBaseFile* File() const { return FFile; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool v) { FExclusive = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool ReadOnlyAttribute() const { return FReadOnlyAttribute; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool v) { FTemporary = v; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool v) { FHidden = v; }

protected:
    // Raises `-result` naming the file when result < 0.
    void Check(int32_t result) const;
    // `got` bytes of `count` read (-1: the file is not open); raises as Read.
    int64_t CheckRead(int64_t got, int64_t count, bool allowShort) const;
    void CloseHandle();

private:
    bool FInMemory = false;
    bool FIsOpen = false;
    TBaseFile* FFile = nullptr;
    std::string FFileName;
    int32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FReadOnlyAttribute = false;
    bool FTemporary = false;
    bool FHidden = false;
};

// RAII for BeginUse / EndUse.
template <typename T>
class TUseGuard {
public:
    explicit TUseGuard(T& file) : FFile(file) { FFile.BeginUse(); }
    ~TUseGuard() { FFile.EndUse(); }
    TUseGuard(const TUseGuard&) = delete;
    TUseGuard& operator=(const TUseGuard&) = delete;

private:
    T& FFile;
};

}  // namespace tarn
