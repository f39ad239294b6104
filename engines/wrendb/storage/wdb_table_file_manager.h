#pragma once
// `TWDBTableFileBuffer`, `TWDBTableFileBufferBucket` and `TWDBTableFileManager`: the common
// layer of the four files of a table (rows, indexes, BLOBs, published updates). Each is a
// header area followed by fixed-size buffers numbered from 1, with a free list threaded
// through freed buffers. The manager names, creates, opens and closes its file; reads,
// validates and writes the common header; keeps a buffer cache (hash buckets plus a
// least-recently-used list, read-ahead, sorted write-back in runs); notices changes made by
// other processes through the header's change counter; enciphers buffers of encrypted tables;
// copies the file into and out of backup streams; and verifies the common header.
//
// Kinds (wdb_rowset_manager.h, wdb_blob_manager.h, wdb_published_updates_manager.h) supply the
// file extension, header area and size, buffer size, cache capacity, buffer name and their
// buffer class, and extend the header.
//
// File layout (little-endian):
//
//   OFFSET                                  SIZE              CONTENT
//   0                                       GetHeaderSize     header (common part, kind's part)
//   GetHeaderAreaSize + (n-1)*GetBufferSize GetBufferSize     buffer n, n = 1 .. NextBuffer-1
//
// Common header (54 bytes):
//
//   OFFSET SIZE FIELD             MEANING
//   0      4    StructureNumber   the table's structure checksum when the header was written
//   4      16   SignatureDigest   MD5 of the engine signature
//   20     4    CharacterSet      0 ANSI, 1 Unicode
//   24     1    Encrypted         Boolean
//   25     16   PasswordDigest    MD5 of the engine encryption password
//   41     4    ChangeCounter     raised by every header write that carries changes
//   45     4    FreeListHead      first free buffer (0 = none); the free list is a stack
//   49     4    NextBuffer        number of the next new buffer (buffers in the file + 1)
//   53     1    WriteInterrupted  set on disk while a flush is under way
//
// Every buffer starts with its kind's buffer header, whose first field is Link (Integer: for
// a free buffer the next free buffer). Encrypted tables encipher the header (GetHeaderSize
// bytes) and each buffer on its own with Blowfish-CBC keyed by PasswordDigest.
//
// Ownership: a manager belongs to one table manager (not owned) of one session; it owns its
// file stream, header, read-ahead and write streams, and its buckets, which own the cached
// buffers. Buffers handed out by GetBuffer are pinned and stay owned by the cache; the caller
// gives them back with ReleaseBuffer. Not thread-safe: one session thread at a time.
//
// Errors: 601 "The %s %s is corrupt (%s)" (RaiseCorrupt), 407 "The %s %s is full (%s)", 100
// through the table manager, 1300/1301 for backups and restores, 600 from the file manager.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

class TWDBEngineManagerSettings;
class TWDBFileStream;
class TWDBSessionManager;
class TWDBTableFileManager;
class TWDBTableManager;
struct TWDBBufferSlotChunk;

// Size of the common header.
constexpr int32_t kTableFileCommonHeaderSize = 54;
// Write-back runs take a further buffer while they hold at most this many bytes.
constexpr int32_t kTableFileMaxRunBytes = 1048576;
// Backup chunks carry this many file bytes.
constexpr int32_t kTableFileBackupChunkSize = 65536;

// Manager modes.
constexpr int32_t kTableFileModeShared = 0;
constexpr int32_t kTableFileModeExclusive = 1;
constexpr int32_t kTableFileModeTransaction = 2;

class TWDBTableFileBuffer {
public:
    // Data sized to the manager's GetBufferStreamSize, in the session's character set.
    explicit TWDBTableFileBuffer(TWDBTableFileManager& manager);
    // The same over GetBufferStreamSize zero-filled bytes the manager keeps (a cache slot,
    // see TWDBTableFileManager::PlaceBuffer); Data's size is then fixed.
    TWDBTableFileBuffer(TWDBTableFileManager& manager, uint8_t* bytes);
    // The same with the manager's GetBufferStreamSize already asked (size).
    TWDBTableFileBuffer(TWDBTableFileManager& manager, uint8_t* bytes, int32_t size);
    virtual ~TWDBTableFileBuffer();
    // Destroys the buffer and gives its memory back: to the manager's slots for a placed one,
    // else to the heap.
    void operator delete(TWDBTableFileBuffer* buffer, std::destroying_delete_t);
    TWDBTableFileBuffer(const TWDBTableFileBuffer&) = delete;
    TWDBTableFileBuffer& operator=(const TWDBTableFileBuffer&) = delete;

    // Bytes of the buffer header: 4 (Link) in the base.
    virtual int32_t GetHeaderSize() const { return 4; }
    // Loads (stores) GetBufferSize bytes of Data from (to) the stream; the count moved.
    virtual int32_t ReadFrom(TWDBStream& stream);
    virtual int32_t WriteTo(TWDBStream& stream);
    // Modified, Number, Link and Data copied (kinds add their header fields).
    virtual void Assign(const TWDBTableFileBuffer& source);
    // Equal Number and Link (kinds add their header fields).
    virtual bool IsSame(const TWDBTableFileBuffer& other) const;
    // A pinned, modified or SkipReload buffer skips its bytes of the stream (clearing
    // SkipReload); otherwise ReadFrom, and the header is parsed on next use.
    virtual void LoadFromReadAhead(TWDBStream& stream);
    // Serialises the header into Data and writes Data to the stream; Queued := false.
    virtual void WriteBuffer(TWDBStream& stream);
    // WriteBuffer into memory: the header into Data, then Data's first size bytes (the
    // manager's GetBufferSize) copied to at. A flush's run and an append's gathered rows take
    // every buffer this way, without a stream write per buffer.
    void WriteBufferTo(uint8_t* at, int32_t size);
    // Writes (reads) the header fields at the stream's position; Modified := false.
    virtual void WriteHeader(TWDBMemoryStream& stream);
    virtual void ReadHeader(TWDBMemoryStream& stream);
    // Link 0, not queued, parsed, not modified (kinds clear their fields).
    virtual void Reset();
    // Data zero-filled and its header fields as ReadHeader reads them from those zeros, Data's
    // position 0: a new buffer at the end of the file. Kinds whose header reads as plain zeros
    // set their fields directly instead of reading them.
    virtual void ClearNew();

    // ReadHeader from Data's start, once after a load.
    void ParseIfNeeded();
    // Grows Data to at least size bytes, keeping its bytes. A placed buffer's bytes are fixed:
    // they move to memory of the buffer's own first (its slot stays its until it is freed).
    void GrowData(int32_t size);
    void SetLink(int32_t value);
    void SetNumber(int32_t value) noexcept { FNumber = value; }
    void Pin() noexcept { ++FPinCount; }
    void Unpin() noexcept {
        if (FPinCount > 0) {
            --FPinCount;
        }
    }

    TWDBTableFileManager& Manager() const noexcept { return *FManager; }
    TWDBMemoryStream& Data() noexcept { return FData; }
    const TWDBMemoryStream& Data() const noexcept { return FData; }
    bool Modified() const noexcept { return FModified; }
    // Marks the content changed (a kind's setter, or a caller that wrote into Data).
    void SetModified(bool value) noexcept { FModified = value; }
    int32_t PinCount() const noexcept { return FPinCount; }
    bool Queued() const noexcept { return FQueued; }
    bool Parsed() const noexcept { return FParsed; }
    int32_t Number() const noexcept { return FNumber; }
    int32_t Link() const noexcept { return FLink; }
    // Dropped from the cache while pinned (its holder must not write it any more).
    bool Stale() const noexcept { return FStale; }
    // Of a cached buffer: moves, to a value its manager never gave before, whenever the bytes
    // may have changed (loaded from the file, made new, given back Modified). A copy taken
    // while no one else held the buffer pinned is as current as the buffer while the stamp
    // stays (TWDBTableFileManager::UnpinnedChangeStamp). 0 for a buffer outside the cache.
    uint64_t ChangeStamp() const noexcept { return FChangeStamp; }

protected:
    // ClearNew of the base's fields: Data zero-filled at position 0, Link 0, not modified.
    void ClearNewBase() noexcept;
    // The base's Assign, inline for a kind that copies its own buffers at every move.
    void AssignBase(const TWDBTableFileBuffer& source) noexcept {
        FModified = source.FModified;
        FNumber = source.FNumber;
        FLink = source.FLink;
        std::memcpy(FData.Memory(), source.FData.Memory(),
                    static_cast<size_t>(std::min(FData.Size(), source.FData.Size())));
    }

private:
    friend class TWDBTableFileManager;

    // The flags side by side, then the numbers, then the pointers: a cache holds one object
    // per buffer, and a bulk load writes every new one to fresh memory.
    TWDBTableFileManager* FManager;
    TWDBMemoryStream FData;
    bool FModified = false;
    bool FQueued = false;
    bool FSkipReload = false;
    bool FParsed = true;
    // Dropped from the cache while pinned; freed when its holder releases it.
    bool FStale = false;
    // Used again since it was last put at the LRU head (a second chance at eviction).
    bool FReferenced = false;
    // In the manager's parked list (an eviction walk passed it Modified or pinned), not the LRU.
    bool FParked = false;
    int32_t FPinCount = 0;
    int32_t FNumber = 0;
    int32_t FLink = 0;
    uint64_t FChangeStamp = 0;
    // The LRU list: toward the tail (older) and toward the head (newer).
    TWDBTableFileBuffer* FOlder = nullptr;
    TWDBTableFileBuffer* FNewer = nullptr;
    // The next buffer of its hash bucket.
    TWDBTableFileBuffer* FHashNext = nullptr;
    // The manager's slot chunk holding this buffer (placed buffers only).
    TWDBBufferSlotChunk* FSlotChunk = nullptr;

    friend class TWDBTableFileBufferBucket;
};

// A hash bucket: the cached buffers whose numbers hash to it, chained through the buffers
// themselves (in no order), so a lookup reads the bucket array and then only the buffers of
// its chain; owns them.
class TWDBTableFileBufferBucket {
public:
    TWDBTableFileBufferBucket() = default;
    // Inline for the empty bucket: a large cache's array is mostly empty ones.
    ~TWDBTableFileBufferBucket() {
        if (FFirst != nullptr) {
            FreeChain();
        }
    }
    TWDBTableFileBufferBucket(TWDBTableFileBufferBucket&& other) noexcept : FFirst(other.FFirst) {
        other.FFirst = nullptr;
    }
    TWDBTableFileBufferBucket& operator=(TWDBTableFileBufferBucket&&) = delete;
    TWDBTableFileBufferBucket(const TWDBTableFileBufferBucket&) = delete;
    TWDBTableFileBufferBucket& operator=(const TWDBTableFileBufferBucket&) = delete;

    // The buffer of a number, or nullptr.
    TWDBTableFileBuffer* Find(int32_t number) const noexcept;
    void Insert(std::unique_ptr<TWDBTableFileBuffer> buffer) noexcept { Push(buffer.release()); }
    // Insert of a buffer the bucket takes over from a raw owner (a chain being rehashed).
    void Push(TWDBTableFileBuffer* owned) noexcept;
    // Takes out the whole chain, linked through FHashNext as it was; the caller owns it.
    TWDBTableFileBuffer* TakeChain() noexcept {
        TWDBTableFileBuffer* first = FFirst;
        FFirst = nullptr;
        return first;
    }
    // Takes the buffer of a number out (nullptr when absent).
    std::unique_ptr<TWDBTableFileBuffer> Remove(int32_t number) noexcept;
    // Takes out the first buffer of the chain (nullptr when empty).
    std::unique_ptr<TWDBTableFileBuffer> TakeFirst() noexcept;
    TWDBTableFileBuffer* First() const noexcept { return FFirst; }
    bool Empty() const noexcept { return FFirst == nullptr; }

private:
    // Frees every buffer of the chain.
    void FreeChain() noexcept;

    TWDBTableFileBuffer* FFirst = nullptr;
};

// What a walk past the cache reads into (TWDBTableFileManager::GetWalkBuffer): the file bytes of
// a run of buffers and the one buffer object answered from them. Owned by one walk (a walk
// nested in another has its own); made empty, filled on the walk's first read past the cache.
class TWDBWalkWindow {
public:
    TWDBWalkWindow();
    ~TWDBWalkWindow();
    TWDBWalkWindow(const TWDBWalkWindow&) = delete;
    TWDBWalkWindow& operator=(const TWDBWalkWindow&) = delete;

private:
    friend class TWDBTableFileManager;

    std::unique_ptr<uint8_t[]> FBytes;
    std::unique_ptr<TWDBMemoryStream> FStream;
    int32_t FCapacity = 0;
    // Where the buffers' bytes lie: in FBytes (nullptr), or in the file's own memory
    // (TWDBFile::ViewHeld) while its content stamp is FViewStamp.
    const uint8_t* FView = nullptr;
    uint64_t FViewStamp = 0;
    // Buffers FFirst .. FFirst + FCount - 1 as read under the manager's layout stamp FLayout
    // and flush generation FFlushes.
    int32_t FFirst = 0;
    int32_t FCount = 0;
    int64_t FLayout = -1;
    int64_t FFlushes = -1;
    std::unique_ptr<TWDBTableFileBuffer> FBuffer;
};

// A region of a file that a flush is about to overwrite (for the rollback journal).
struct TWDBFlushRegion {
    int64_t Offset = 0;
    int64_t Length = 0;
};

class TWDBTableFileManager {
public:
    explicit TWDBTableFileManager(TWDBTableManager& tableManager);
    // Closes (dropping what a failing close would raise) and frees the cache.
    virtual ~TWDBTableFileManager();
    TWDBTableFileManager(const TWDBTableFileManager&) = delete;
    TWDBTableFileManager& operator=(const TWDBTableFileManager&) = delete;

    // ---- Kind values ----
    virtual std::u16string GetFileExtension() const = 0;
    // Raises 407 when the file cannot take buffer NextBuffer (GetMaxFileSize of the file
    // manager; row files GetMaxTableFileSize).
    virtual void CheckFileFull();
    virtual int32_t GetHeaderAreaSize() const = 0;
    // 54 in the base; kinds add theirs.
    virtual int32_t GetHeaderSize() const { return kTableFileCommonHeaderSize; }
    virtual std::u16string GetBufferName() const = 0;
    virtual std::unique_ptr<TWDBTableFileBuffer> CreateBuffer() = 0;
    // Kinds whose cached buffers are many and small place them in the manager's slots (one
    // allocation per chunk of buffers, not two per buffer): the size of their buffer object
    // (0: the kind does not place, CreateBuffer serves), and the buffer constructed at object
    // over bytes (size zero-filled bytes, size being GetBufferStreamSize).
    virtual size_t GetPlacedBufferSize() const { return 0; }
    virtual TWDBTableFileBuffer* PlaceBuffer(void* /*object*/, uint8_t* /*bytes*/,
                                             int32_t /*size*/) {
        return nullptr;
    }
    virtual int32_t GetCacheCapacity() const = 0;
    virtual int32_t GetBufferSize() const = 0;
    virtual int32_t GetBufferStreamSize() const { return GetBufferSize(); }

    // ---- Header ----
    // Reads GetHeaderSize bytes at 0 under the file's lock (recovering an interrupted flush
    // from the table's journal first), deciphers, parses, validates when asked. Raises 601
    // "Error reading header from disk" for a short read, 100 for a mismatch or, outside a
    // repair, for a set WriteInterrupted that no journal could undo.
    virtual void ReadHeader(bool validate);
    // When the header or buffers changed: the flush of the header and every queued buffer,
    // all or nothing through the table's rollback journal (see the .cpp). flushToDisk syncs.
    virtual void WriteHeader(bool flushToDisk);
    // ReadHeader without validation, then the modified buffers are dropped.
    virtual void ReloadHeader();
    virtual void InitHeader();
    // Reads (writes) the header fields from (into) the header stream.
    virtual void ParseHeader();
    virtual void ValidateHeader();
    virtual void SerializeHeader(bool incrementCounter);
    // Copies the kind's header values of another manager of the same kind (rebuilds).
    virtual void AssignHeader(TWDBTableFileManager& /*source*/) {}
    virtual void IncrementChangeCounter();
    virtual void NewBufferNumber();
    // Writes the write list in sorted runs of consecutive buffers (see the .cpp).
    virtual void FlushBuffers();

    [[noreturn]] virtual void RaiseCorrupt(std::u16string_view text) const;
    // Backup (1300) and restore (1301) errors, through the database's frames.
    [[noreturn]] virtual void ReadFileError() const;
    [[noreturn]] virtual void WriteBackupError() const;
    [[noreturn]] virtual void BackupUnknownError(std::u16string_view message) const;
    [[noreturn]] virtual void ReadBackupError() const;
    [[noreturn]] virtual void WriteFileError() const;
    [[noreturn]] virtual void RestoreUnknownError(std::u16string_view message) const;

    // ---- Verification ----
    // Logs one finding ("Fixed" or "Not Fixed" after it); objectType empty: about the file.
    virtual void ReportVerifyError(std::u16string_view text, std::u16string_view objectType,
                                   std::u16string_view objectName, bool repair);
    // The common header against the file; answers whether to go on.
    virtual bool VerifyHeader(bool& errorsFound, bool repair);
    virtual bool VerifyContents(bool& /*errorsFound*/, bool /*repair*/) { return true; }
    // VerifyHeader, then VerifyContents when it answered true; repairs are written at once.
    virtual bool Verify(bool& errorsFound, bool repair);

    // ---- Lifecycle ----
    // Opens the file, creating it (and logging the creation of a missing permanent file).
    virtual void Open();
    virtual void OpenExisting();
    virtual void Refresh();
    // Re-reads the header; when the change counter moved, drops the cache: true.
    virtual bool CheckChanged();
    // Exclusive mode writes a pending header first; the cache is dropped.
    virtual void Close();
    // Close, except that a clean cache (no buffer modified, pinned or detached, nothing to
    // flush) of a permanent table's file on disk is kept, with the file's identity and its
    // header as they are on disk now, when that header still carries the change counter the
    // cache was read under. The next open keeps it only for the same file with the same
    // header bytes (OpenExisting), else drops it. Whether the cache was kept.
    bool CloseKeepingCache();
    // Closed, but holding the cache of its last open for the next one.
    bool HoldsKeptCache() const noexcept { return FKeptCache; }
    virtual void Synchronize();
    virtual void StartTransaction();
    virtual void Commit(bool flushToDisk, bool trim);
    virtual void Rollback();
    virtual void RenameFile(std::u16string_view newName);
    virtual void BackupToOldFile(bool move);
    virtual void RestoreFromOldFile(bool move);
    virtual void DeleteOldFile();
    virtual void DeleteFile();
    // Drops the cache and resets the header; the next flush cuts the file to the header area.
    virtual void EmptyFile();
    // The file as chunks (Integer length, bytes; compressed at level > 0), ended by 0. done
    // grows by the file bytes handled; a progress answer of false stops the copy: false.
    virtual bool SaveToStream(TWDBStream& target, int64_t& done, bool skipContent,
                              int32_t compressionLevel, int64_t total);
    virtual bool LoadFromStream(TWDBStream& source, int64_t& done, int32_t compressionLevel,
                                int64_t total);

    // ---- Buffers ----
    // The pinned buffer of a number. Number NextBuffer gives a new zero-filled buffer (after
    // CheckFileFull). A buffer not cached is read with read-ahead (count buffers in direction
    // 1 forward, 2 backward) unless another process changed the files: then restart is set
    // (when given) and the answer is nullptr. Raises 601 for number 0 or a missing buffer.
    TWDBTableFileBuffer* GetBuffer(int32_t number, bool readAhead, bool* restart, int32_t count,
                                   int32_t direction);
    // GetBuffer(NextBuffer): the new zero-filled buffer at the end of the file, pinned and
    // counted in NextBuffer (after CheckFileFull).
    TWDBTableFileBuffer* GetNewBuffer();
    // Whether GetBuffer(number) would answer from the cache (no read, so its read-ahead count
    // goes unused).
    bool IsCached(int32_t number);
    // GetBuffer(number) when IsCached(number): the cached buffer, pinned (release it with
    // ReleaseBuffer); otherwise nullptr and nothing done, for the caller to read it through
    // GetBuffer with the read-ahead it wants. One cache lookup for both questions.
    TWDBTableFileBuffer* PinIfCached(int32_t number);
    // PinIfCached(number) for a reader that copies the buffer at once and keeps nothing: the
    // cached buffer, touched, counted and parsed as there, but not pinned, when its pin and
    // release would change nothing but stamps: a clean one, or a changed one already in the
    // write list that no one holds (a row written earlier in the transaction, read again).
    // nullptr for any other (not cached, stale, parked, or changed and not yet queued or
    // pinned): the caller pins it as before, so that its release does what it must. Valid
    // until the next call into the cache.
    const TWDBTableFileBuffer* CachedForCopy(int32_t number);
    // The ChangeStamp of cached buffer number while no one holds it pinned (a holder may be
    // changing it); 0 when it is not cached, dropped or pinned. Pins and touches nothing.
    uint64_t UnpinnedChangeStamp(int32_t number);
    // Hints for a walk that knows which buffers it reads next; they change nothing. The first
    // asks the processor for number's bucket; the second, meant a step later (the bucket near
    // by then), for the first buffer the bucket holds: its object and the lines after it,
    // where a buffer placed in a slot keeps its bytes.
    void PrefetchBucket(int32_t number) const noexcept;
    void PrefetchBucketBuffer(int32_t number) const noexcept;
    // Brings the buffers of numbers (ascending) that the cache lacks into it, so that GetBuffer
    // answers them from the cache while they stay: neighbours are read together, with what
    // lies between them, and only the buffers named are cached. Only a read ahead: nothing is
    // read unless the table is held exclusively or in a transaction, numbers beyond the file
    // are passed over, and a read that fails ends it (the buffer's own read reports it).
    void ReadBuffersAhead(std::span<const int32_t> numbers);
    // Buffer number of a walk reading the file in ascending numbers, as GetBuffer(number, true,
    // &restart, count, 1) would give it, except that a file of more buffers than the cache's
    // capacity is read past the cache: a buffer the cache lacks is read, with up to count
    // buffers after it, into window and answered in window's own buffer object, so such a
    // walk neither takes nor evicts a cache buffer for each buffer it reads. A cached buffer
    // (a changed one not yet written among them) is answered from the cache. A window's bytes
    // serve only while nothing was written and the layout stamp stands (the cache not dropped,
    // no buffer taken or freed); each read of a window first asks, as a cache miss does,
    // whether another process changed the files: then restart is set and nullptr answered.
    // What is answered is pinned and given back with ReleaseBuffer, before the next call with
    // the same window; it must not be changed. Raises as GetBuffer.
    TWDBTableFileBuffer* GetWalkBuffer(int32_t number, int32_t count, TWDBWalkWindow& window,
                                       bool& restart);
    // GetWalkBuffer for a reader that copies the buffer at once: where the answer would be
    // window's own buffer object, the bytes it would hold (in window, valid until the next call
    // with it) and buffer nullptr, without that copy, its pin and release; any other answer
    // (a cached buffer, a file the cache holds, a buffer not in the file yet) in buffer, pinned
    // as GetWalkBuffer pins it, and nullptr returned. Both nullptr on restart.
    const uint8_t* WalkWindowBytes(int32_t number, int32_t count, TWDBWalkWindow& window,
                                   TWDBTableFileBuffer*& buffer, bool& restart);
    // Whether window's bytes still serve buffer number: GetWalkBuffer then reads nothing and
    // leaves count unused, so a walk need not work count out.
    bool WalkWindowHolds(const TWDBWalkWindow& window, int32_t number) const noexcept {
        return window.FLayout == FLayoutStamp && window.FFlushes == FFlushGeneration &&
               number >= window.FFirst && number < window.FFirst + window.FCount &&
               (window.FView == nullptr || ViewStands(window));
    }
    // Unpins; a modified buffer joins the write list.
    void ReleaseBuffer(TWDBTableFileBuffer& buffer);
    int32_t GetBufferCount() const noexcept { return FNextBuffer > 0 ? FNextBuffer - 1 : 0; }
    int32_t GetNextBufferNumber() const noexcept {
        return FFreeListHead != 0 ? FFreeListHead : FNextBuffer;
    }
    void SetFreeListHead(int32_t number);
    int32_t GetReadAheadCount() const noexcept { return FCapacity / 4; }
    // Frees unmodified, unpinned buffers from the LRU tail down to the peak write-list length
    // (usePeak) or the capacity.
    void TrimCache(bool usePeak);
    // Drops every cached buffer, or (modifiedOnly, after the header was read again) the
    // modified ones and those past the file's end: a rollback's NextBuffer may lie below
    // buffers an append wrote and a read then cached clean.
    void ClearCache(bool modifiedOnly);

    // ---- Names ----
    // The folder of the table's files (with a trailing separator).
    std::u16string GetTableFolder() const;
    std::u16string GetFullFileName() const;
    std::u16string GetOldFileName() const;
    const std::u16string& FileName() const noexcept { return FFileName; }

    // ---- Flush pieces for the table's journal ----
    // Whether WriteHeader has anything to write.
    bool NeedsFlush() const noexcept;
    // Sorts the write list into runs and lists the regions the next flush will overwrite
    // (header and runs); the size the file has now is in fileSize.
    void PrepareFlush(std::vector<TWDBFlushRegion>& regions, int64_t& fileSize);
    // Writes what PrepareFlush planned (the interrupted-marker header, the runs, the final
    // header); flushToDisk syncs the file.
    void ExecuteFlush(bool flushToDisk);

    TWDBTableManager& TableManager() const noexcept { return *FTableManager; }
    const TWDBEngineManagerSettings& GetEngine() const;
    TWDBSessionManager* GetSession() const;
    TWDBFileStream* FileStream() const noexcept { return FFileStream.get(); }
    bool IsOpen() const noexcept { return FFileStream != nullptr; }
    int32_t CharacterSet() const noexcept { return FCharacterSet; }
    int32_t Mode() const noexcept { return FMode; }
    int32_t NextBuffer() const noexcept { return FNextBuffer; }
    int32_t FreeListHead() const noexcept { return FFreeListHead; }
    int32_t ChangeCounter() const noexcept { return FChangeCounter; }
    uint32_t StructureNumber() const noexcept { return FStructureNumber; }
    bool Encrypted() const noexcept { return FEncrypted; }
    bool WriteInterrupted() const noexcept { return FWriteInterrupted; }
    bool HeaderModified() const noexcept { return FHeaderModified; }
    void SetHeaderModified() noexcept { FHeaderModified = true; }
    // Raised whenever a buffer number may have come to hold something of another kind or
    // place: a buffer taken from or given to the free list, a new buffer, the cache dropped,
    // the header found changed or the file loaded anew. A number a caller remembered with an
    // equal stamp still names a buffer that has only been changed in place since.
    int64_t LayoutStamp() const noexcept { return FLayoutStamp; }
    void RaiseLayoutStamp() noexcept {
        ++FLayoutStamp;
        ++FContentStamp;
    }
    // Raised with the layout stamp and whenever a changed buffer is given back (ReleaseBuffer
    // of a Modified buffer, which every write in place ends with): while it stays equal, every
    // cached buffer holds the bytes it held when the stamp was read, so a copy taken from the
    // cache then is still current.
    int64_t ContentStamp() const noexcept { return FContentStamp; }
    int32_t CachedCount() const noexcept { return FCachedCount; }
    // The cache capacity (buffers the cache aims to hold).
    int32_t BucketCount() const noexcept { return FCapacity; }
    int32_t WriteListCount() const noexcept { return FWriteCount; }
    // Statistics.
    int64_t Hits() const noexcept { return FHits; }
    int64_t Misses() const noexcept { return FMisses; }
    int64_t Reads() const noexcept { return FReads; }
    int64_t BytesRead() const noexcept { return FBytesRead; }
    int64_t Writes() const noexcept { return FWrites; }
    int64_t BytesWritten() const noexcept { return FBytesWritten; }
    void ClearStatistics() noexcept;

protected:
    // The header stream (GetHeaderSize bytes) that Parse/SerializeHeader work on.
    TWDBMemoryStream& HeaderStream() noexcept { return FHeaderStream; }
    void SetNextBuffer(int32_t value) noexcept { FNextBuffer = value; }
    void SetWriteInterrupted(bool value) noexcept { FWriteInterrupted = value; }
    void SetFreeListHeadRaw(int32_t value) noexcept { FFreeListHead = value; }
    // The file manager's size limit for this kind (row files override).
    virtual int64_t GetMaxFileSize() const;
    // Mode from the table's lock state (1 when the session holds it exclusively, else 0).
    void ResetMode();
    // A verification repair of the header: written at once.
    void WriteRepairedHeader();
    // The table manager's HoldsTableForWrite: short reads and reads ahead are then permitted.
    bool HoldsTableForWrite() const noexcept;

private:
    friend class TWDBTableFileBuffer;  // gives placed buffers' slots back

    struct TRun {
        int32_t First = 0;
        int32_t Count = 0;
    };

    // Every change of FChangeCounter goes through these, so the table manager's change number
    // moves with it.
    void StepChangeCounter();
    void SetChangeCounter(int32_t value) noexcept;
    void Remember(TWDBTableFileBuffer* buffer);  // at the LRU head
    // Remember of a buffer in no list (an object just made, or one unlinked).
    void RememberNew(TWDBTableFileBuffer* buffer) noexcept;
    // A cache hit: marks the buffer used; it moves to the LRU head only when eviction reaches
    // it (see the .cpp).
    void Touch(TWDBTableFileBuffer* buffer) noexcept { buffer->FReferenced = true; }
    // Off the LRU list or the parked list, whichever holds it.
    void Unlink(TWDBTableFileBuffer* buffer);
    // Off the LRU list onto the parked list's newer end.
    void Park(TWDBTableFileBuffer* buffer);
    // The parked list back to the LRU tail when one of its buffers may have become evictable.
    void UnparkIfFreed();
    // ReleaseBuffer of a buffer that is stale, parked or not pinned (kept out of line: every
    // row read and written ends in a release, and these are rare).
    [[gnu::noinline]] void ReleaseUncommonBuffer(TWDBTableFileBuffer& buffer);
    // A modified buffer given back: stamped, and queued for the flush unless it is already.
    void QueueReleased(TWDBTableFileBuffer& buffer);
    // Room for a further buffer in the write list (multiples of 128, doubling).
    [[gnu::noinline]] void GrowWriteList();
    TWDBTableFileBufferBucket& BucketOf(int32_t number);
    TWDBTableFileBuffer* FindCached(int32_t number);
    // overwritten: the caller writes every byte of the new buffer's data at once, so a slot
    // taken for it need not be zero-filled first (a reused buffer keeps its bytes either way).
    TWDBTableFileBuffer* AllocateBuffer(int32_t number, bool overwritten);
    // reset: a new object made when no buffer can be reused is Reset (as NewCachedBuffer's);
    // a reused one always is.
    TWDBTableFileBuffer* ReuseBuffer(int32_t number, bool overwritten, bool reset);
    // Whether ReuseBuffer looks for a victim at all: always in exclusive mode (where a write of
    // the header frees one), otherwise only while the cache holds more than its read-ahead and
    // write list. A transaction that changed more than the cache holds finds none.
    bool MaySeekVictim() const noexcept {
        return FMode == kTableFileModeExclusive || GetReadAheadCount() + FWriteCount < FCachedCount;
    }
    // victim (cached, neither modified nor pinned) out of the cache's lists and in again, Reset,
    // as buffer number, at the LRU head.
    TWDBTableFileBuffer* TakeOver(TWDBTableFileBuffer* victim, int32_t number);
    // The oldest buffer neither modified nor pinned; a used one met on the way gets its second
    // chance (it moves to the LRU head, unmarked) instead.
    TWDBTableFileBuffer* FindVictim();
    // reset: the new object is Reset (skipped when the caller sets its fields at once).
    TWDBTableFileBuffer* NewCachedBuffer(int32_t number, bool overwritten, bool reset);
    // A new buffer for the cache: placed in a slot when the kind places, else CreateBuffer.
    std::unique_ptr<TWDBTableFileBuffer> NewBufferObject(bool overwritten);
    // A slot's memory back to its chunk; a chunk left empty goes back unless it is the last.
    void FreeSlot(TWDBBufferSlotChunk& chunk, void* slot) noexcept;
    TWDBTableFileBuffer* ReadBuffers(int32_t number, int32_t run, int32_t direction);
    // Reads buffers first .. first + run - 1 into the read-ahead window (decrypted); the number
    // of whole buffers read. A short read raises 601 unless mayEndShort.
    int32_t ReadWindow(int32_t first, int32_t run, bool mayEndShort);
    // The same into the window of bytes, stream and capacity given (made or grown as needed).
    int32_t ReadWindowInto(std::unique_ptr<uint8_t[]>& bytes,
                           std::unique_ptr<TWDBMemoryStream>& stream, int32_t& capacity,
                           int32_t first, int32_t run, bool mayEndShort);
    // Points window at buffers first .. of an unenciphered file that keeps them in its own
    // memory, as many of run as lie there in one piece (ReadWindowInto's count, without the
    // copy); 0, window's view cleared, where not even the first does.
    int32_t ViewWindow(TWDBWalkWindow& window, int32_t first, int32_t run);
    // Whether the memory window's view points into is still the file's.
    bool ViewStands(const TWDBWalkWindow& window) const noexcept;
    // Puts buffer n of the window read from first into the cache (a cached one is refreshed
    // unless it holds changes), at the LRU head.
    void HandFromWindow(int32_t n, int32_t first);
    void SetBucketCount(int32_t count);
    void QueueRuns();
    void WriteRuns();
    void DoTruncate();
    void WriteHeaderBytes();
    void EncipherHeader();
    void ReadWholeHeader();

    // What identifies the file on disk and its last change: a file replaced, rewritten or
    // touched while the cache was kept shows another value.
    struct TFileIdentity {
        uint64_t Device = 0;
        uint64_t Inode = 0;
        int64_t Size = 0;
        int64_t ModifiedSeconds = 0;
        int64_t ModifiedNanoseconds = 0;
        int64_t ChangedSeconds = 0;
        int64_t ChangedNanoseconds = 0;
        bool operator==(const TFileIdentity&) const = default;
    };
    // The open file's identity; false for a file not on disk or a failing fstat.
    bool ReadFileIdentity(TFileIdentity& identity) const;
    // No buffer pinned (through GetBuffer) or detached, nothing waiting for a flush.
    bool CacheIsClean() const noexcept;
    // Ends a kept cache at an open: kept when keep, else dropped.
    void SettleKeptCache(bool keep);

    TWDBTableManager* FTableManager;
    std::u16string FFileName;
    std::u16string FFileExtension;
    std::unique_ptr<TWDBFileStream> FFileStream;
    TWDBMemoryStream FHeaderStream;
    uint32_t FStructureNumber = 0;
    TWDBDigest FSignatureDigest;
    int32_t FCharacterSet = 1;
    int32_t FFileCharacterSet = 1;  // as read from the file
    bool FEncrypted = false;
    bool FFileEncrypted = false;  // as read from the file
    TWDBDigest FPasswordDigest;
    int32_t FNextBuffer = 1;
    int32_t FFreeListHead = 0;
    int32_t FChangeCounter = 0;
    bool FWriteInterrupted = false;
    // The read-ahead window: a stream over bytes that are never zero-filled, since every read
    // overwrites what it hands on; made anew only when a read needs more room.
    std::unique_ptr<uint8_t[]> FReadAheadBytes;
    std::unique_ptr<TWDBMemoryStream> FReadAheadStream;
    int32_t FReadAheadCapacity = 0;
    int32_t FReadAheadFirst = 0;
    int32_t FReadAheadLast = 0;
    TWDBMemoryStream FWriteStream;
    // Slot chunks of placed buffers; declared before the buckets and the detached buffers,
    // so they outlive every buffer placed in them.
    std::vector<std::unique_ptr<TWDBBufferSlotChunk>> FSlotChunks;
    // Chunks with a free slot of the current slot size, the one to take from last.
    std::vector<TWDBBufferSlotChunk*> FOpenChunks;
    size_t FSlotSize = 0;
    // Where a slot's bytes start (0: no slot laid out yet) and the stream size FSlotSize was
    // worked out for (NewBufferObject).
    size_t FSlotBytesOffset = 0;
    int32_t FSlotStreamSize = -1;
    TWDBTableFileBuffer* FHead = nullptr;  // most recently used
    TWDBTableFileBuffer* FTail = nullptr;
    // Buffers an eviction walk passed Modified or pinned, oldest first (linked like the LRU
    // list), so that later walks do not pass them again; FParkedFreed: one of them was written
    // or reloaded since (it may be evictable now).
    TWDBTableFileBuffer* FParkedOldest = nullptr;
    TWDBTableFileBuffer* FParkedNewest = nullptr;
    bool FParkedFreed = false;
    int32_t FCachedCount = 0;
    int32_t FCapacity = 0;     // buffers the cache aims to hold; only grows
    int32_t FBucketCount = 0;  // size of the hash array, a power of two; only grows
    std::vector<TWDBTableFileBufferBucket> FBuckets;
    std::vector<TWDBTableFileBuffer*> FWriteList;
    int32_t FWriteCount = 0;
    int32_t FPeakWriteCount = 0;
    // Buffers dropped from the cache while pinned, until their release.
    std::vector<std::unique_ptr<TWDBTableFileBuffer>> FDetached;
    std::vector<TRun> FRuns;  // planned by PrepareFlush
    bool FRunsPrepared = false;
    int32_t FMode = kTableFileModeShared;
    int64_t FLayoutStamp = 0;
    int64_t FContentStamp = 0;
    int64_t FHits = 0;
    int64_t FMisses = 0;
    int64_t FReads = 0;
    int64_t FBytesRead = 0;
    int64_t FWrites = 0;
    int64_t FBytesWritten = 0;
    bool FHeaderModified = false;
    bool FTruncatePending = false;
    // CheckFileFull has found that every NextBuffer below this fits the file (0: not asked
    // since the header was set up or read).
    int32_t FFitsBelow = 0;
    // The last ChangeStamp given (StampChange).
    uint64_t FChangeStamps = 0;
    void StampChange(TWDBTableFileBuffer& buffer) noexcept { buffer.FChangeStamp = ++FChangeStamps; }
    // A cache kept through a close (CloseKeepingCache), the identity of its file and the
    // deciphered header bytes the next open must find.
    bool FKeptCache = false;
    // Pins taken by GetBuffer and not yet given back by ReleaseBuffer.
    int32_t FPinnedCount = 0;
    // Raised by every flush: a walk window read before a flush, or under another layout
    // stamp, may hold bytes the file no longer has (GetWalkBuffer).
    int64_t FFlushGeneration = 0;
    TFileIdentity FKeptIdentity;
    std::vector<uint8_t> FKeptHeader;
};

// The cache's lookups and a new buffer's links, inline: every row or page read and every new
// buffer passes here (a call each in a library built position-independent).

inline TWDBTableFileBuffer* TWDBTableFileBufferBucket::Find(int32_t number) const noexcept {
    for (TWDBTableFileBuffer* buffer = FFirst; buffer != nullptr; buffer = buffer->FHashNext) {
        if (buffer->FNumber == number) {
            return buffer;
        }
    }
    return nullptr;
}

inline void TWDBTableFileBufferBucket::Push(TWDBTableFileBuffer* owned) noexcept {
    owned->FHashNext = FFirst;
    FFirst = owned;
}

inline TWDBTableFileBufferBucket& TWDBTableFileManager::BucketOf(int32_t number) {
    // The number itself is the hash: buffers of neighbouring numbers sit in neighbouring
    // buckets, so a walk in file order reads the array in order, and the numbers a cache holds
    // (runs of a file read and written in runs) spread evenly over the buckets.
    return FBuckets[static_cast<uint32_t>(number) & static_cast<uint32_t>(FBucketCount - 1)];
}

inline TWDBTableFileBuffer* TWDBTableFileManager::FindCached(int32_t number) {
    if (FBucketCount == 0) {
        return nullptr;
    }
    return BucketOf(number).Find(number);
}

inline uint64_t TWDBTableFileManager::UnpinnedChangeStamp(int32_t number) {
    const TWDBTableFileBuffer* buffer = FindCached(number);
    return buffer != nullptr && !buffer->FStale && buffer->FPinCount == 0 ? buffer->FChangeStamp
                                                                          : 0;
}

inline const TWDBTableFileBuffer* TWDBTableFileManager::CachedForCopy(int32_t number) {
    if (number < 1 || number >= FNextBuffer) {
        return nullptr;
    }
    TWDBTableFileBuffer* buffer = FindCached(number);
    // ReleaseBuffer of a clean buffer that is not parked only undoes the pin; of a changed one
    // already queued, with no other pin, it only moves the stamps, which mark changes and a
    // read makes none.
    if (buffer == nullptr || buffer->FStale || buffer->FParked ||
        (buffer->FModified && (!buffer->FQueued || buffer->FPinCount > 0))) {
        return nullptr;
    }
    Touch(buffer);
    ++FHits;
    if (!buffer->FParsed) {
        buffer->ParseIfNeeded();
    }
    return buffer;
}

// Inline, for the kinds' headers that write it first: every buffer a flush writes passes here.
inline void TWDBTableFileBuffer::WriteHeader(TWDBMemoryStream& stream) {
    const int32_t position = stream.Position();
    if (position <= stream.Size() - 4) {
        // In place, as the stream's write puts it.
        std::memcpy(stream.Memory() + position, &FLink, 4);
        stream.Skip(4);
    } else {
        stream.WriteInteger(FLink);
    }
    FModified = false;
    if (FParked) {
        FManager->FParkedFreed = true;
    }
}

inline void TWDBTableFileManager::QueueReleased(TWDBTableFileBuffer& buffer) {
    ++FContentStamp;
    // Every change to a cached buffer's bytes is made under a pin and ends here.
    StampChange(buffer);
    if (!buffer.FQueued) {
        buffer.FQueued = true;
        if (FMode != kTableFileModeExclusive) {
            if (FWriteList.size() == FWriteList.capacity()) {
                GrowWriteList();
            }
            FWriteList.push_back(&buffer);
        }
        ++FWriteCount;
    }
}

inline void TWDBTableFileManager::ReleaseBuffer(TWDBTableFileBuffer& buffer) {
    // The common release, inline: a pinned buffer of the LRU list (every row read or written
    // ends here). Only the unpin and, for a changed one, the stamps and the write list.
    if (buffer.FStale || buffer.FParked || buffer.FPinCount <= 0) {
        ReleaseUncommonBuffer(buffer);
        return;
    }
    --FPinnedCount;
    --buffer.FPinCount;
    if (buffer.FModified) {
        QueueReleased(buffer);
    }
}

inline void TWDBTableFileManager::RememberNew(TWDBTableFileBuffer* buffer) noexcept {
    buffer->FOlder = FHead;
    if (FHead != nullptr) {
        FHead->FNewer = buffer;
    } else {
        FTail = buffer;
    }
    FHead = buffer;
}

}  // namespace wrendb
