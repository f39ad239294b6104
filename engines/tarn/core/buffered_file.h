#pragma once
// The page cache of the Tarn table files. Each of a table's three files (data, index, BLOB) is a
// `TBufferedFile`: an engine file divided into a 512-byte header, a descriptor area and numbered
// fixed-size units (records, index pages, BLOB blocks) starting at `FirstUnitOffset`, with an
// in-memory cache of `TBuffer` objects, one per cached unit.
//
//   unit n occupies [FirstUnitOffset + (n - 1) x UnitSize, + UnitSize)
//   LogicalSize = FirstUnitOffset + UnitCount x UnitSize
//
// The cache reads runs of units at once (read-ahead), writes modified units in runs of
// consecutive units, evicts the least recently used clean unpinned unit, and never writes while
// the table is in a transaction (it grows instead). Its capacity comes from the engine's byte
// and count settings per file kind (MaxBufferCount of the descendants).
//
// Ownership: the file owns its buffers. GetBuffer hands out a pinned buffer that stays valid
// until ReleaseBuffer; a pinned buffer is never evicted, reloaded or written.
// Concurrency: a buffered file belongs to one open table, hence to one session and one thread at
// a time. Physical reads and writes run inside the file object's handle lock (BeginUse), which
// every session of the process shares for that file.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/tarn/core/buffer_memory.h"
#include "engines/tarn/core/data_cursor_services.h"
#include "engines/tarn/core/engine_file.h"

namespace tarn {

class TBuffer;
class TBufferedFile;
class TDataTable;
class TSpareBuffers;

// Lists of a file's dirty units; they hold every unit of a long transaction, so they take their
// memory where the units do.
using TBufferList = std::vector<TBuffer*, TBufferAllocator<TBuffer*>>;
using TUnitList = std::vector<int32_t, TBufferAllocator<int32_t>>;

// Read-ahead directions of GetBuffer.
constexpr int kReadNoDirection = 0;
constexpr int kReadForward = 1;
constexpr int kReadBackward = 2;

class TBuffer {
public:
    // Sizes the data block to the file's BufferSize, zero-filled; with `roomOnly` it only takes
    // room for that many bytes and holds none (a descendant that sizes its data itself).
    explicit TBuffer(TBufferedFile& file, bool roomOnly = false);
    virtual ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;
    // Buffers live in the caches' pool (buffer_memory.h), beside their bytes.
    static void* operator new(size_t size) { return AllocateBufferMemory(size); }
    static void operator delete(void* p, size_t size) { FreeBufferMemory(p, size); }

    // Copies Modified, Number and the smaller of the two data sizes.
    virtual void Assign(const TBuffer& source);
    // Copies bytes into the data at `offset` (cut to the data) and marks the buffer modified.
    virtual void SetData(const void* data, size_t count, size_t offset = 0);
    // Copies bytes out of the data at `offset` (cut to the data).
    virtual void GetData(void* out, size_t count, size_t offset = 0) const;
    // Zero data of the file's BufferSize; clean. `initValue` is the descendants' (index slot).
    virtual void Clear(int32_t initValue);
    // From the on-disk image (UnitSize bytes): the base copies the in-memory size; clean.
    virtual void Load(const uint8_t* image);
    // Into the on-disk image (UnitSize bytes); clean.
    virtual void Save(uint8_t* image);
    // Same file and unit number.
    virtual bool SameAs(const TBuffer& other) const;
    virtual bool SameData(const TBuffer& other) const;
    // Whether the unit's bytes as the file holds them are worth keeping beside the buffer while
    // it is cached: units that most flushes rewrite (index node pages, whose counts change with
    // every insert and delete below them) are then journaled from memory. Base: false.
    virtual bool KeepsDiskImage() const { return false; }
    // Whether the unit is an inner unit of a structure (an index node page), which every
    // search through its part of the structure meets: the cache keeps such units longer than
    // the others (FindVictim). Base: false.
    virtual bool Interior() const { return false; }
    // Builds the unit's new image from `disk` (the unit's bytes as the file holds them) when the
    // buffer knows which few bytes changed since it was last clean, and gives the span of
    // bytes that differ from `disk` ([lo, hi) inside the unit, empty when none), exactly as
    // Save and a comparison would. False, with nothing written, when it cannot tell (the
    // caller then uses Save). Base: false.
    virtual bool PatchDiskImage(const uint8_t* /*disk*/, uint8_t* /*image*/,
                                std::pair<int64_t, int64_t>& /*span*/) {
        return false;
    }
    // Builds the unit's bytes as the file holds them from the buffer's own state, when the one
    // change it knows of since it was last clean tells them (the page of a removed entry);
    // false, with `disk` undefined, otherwise. Base: false.
    virtual bool RebuildDiskImage(uint8_t* /*disk*/) { return false; }
    // For a buffer that keeps its disk image (KeepsDiskImage): the span PatchDiskImage would
    // give against `disk`, its kept image, without building the new image, when the buffer can
    // later put its few changed bytes into `disk` itself (PatchInPlace); false, with nothing
    // changed, otherwise. Base: false.
    virtual bool PatchSpan(const uint8_t* /*disk*/, std::pair<int64_t, int64_t>& /*span*/) {
        return false;
    }
    // After PatchSpan answered true, and nothing changed since: puts the changed bytes into
    // `disk`, which then holds exactly what Save would write.
    virtual void PatchInPlace(uint8_t* /*disk*/) {}

    // A use that leaves the buffer where it is in the use order (a search that looks at a
    // cached index page where it lies): the buffer goes round the use order once more when it
    // reaches the least recently used end, instead of being taken (FindVictim). Moving the
    // buffer to the most recent end clears the mark. An interior unit's spared round is its
    // due again, as after any use.
    void MarkUsed() {
        FUsed = true;
        FSpared = false;
    }

    void Pin() { ++FPinCount; }
    void Unpin() {
        if (FPinCount > 0) {
            --FPinCount;
        }
    }

    TBufferedFile& File() const { return *FFile; }
    bool Modified() const { return FModified; }
    void SetModified(bool v) {
        if (v) {
            MarkModified();
        } else {
            SetClean();
        }
    }
    // Modified, and listed among its file's dirty units (once per unit number).
    void MarkModified();
    uint16_t PinCount() const { return FPinCount; }
    int32_t Number() const { return FNumber; }
    // A modified buffer is listed again under its new number.
    void SetNumber(int32_t n);
    uint8_t* Data() { return FData.data(); }
    const uint8_t* Data() const { return FData.data(); }
    size_t DataSize() const { return FData.size(); }
    uint16_t Size() const { return FSize; }

protected:
    // Reallocates the data block to `size` bytes (zero-filled).
    void ResizeData(size_t size);
    // Whether `disk` is this buffer's kept disk image and that image is what this buffer's Save
    // made of the unit when it was last clean (kept from a Save or a write of this cache, or
    // rebuilt by RebuildDiskImage), not bytes read from the file: a descendant then need not
    // check that the image has the form its Save gives.
    bool DiskImageSaved(const uint8_t* disk) const {
        return FImageSaved && !FDiskImage.empty() && disk == FDiskImage.data();
    }
    // The buffer's state no longer follows from its kept image's (see DiskImageSaved).
    void ForgetImageForm() { FImageSaved = false; }
    void SetClean() { FModified = false; }
    TBufferBytes FData;

private:
    friend class TBufferedFile;
    friend class TSpareBuffers;
    // Back to the state of a buffer just made for `file`, keeping its data (a spare buffer of
    // a closed file taken by another, see TBufferedFile::ReusesBuffers); the caller clears or
    // overwrites the data before anyone reads it.
    void Recycle(TBufferedFile& file);
    TBufferedFile* FFile;
    bool FModified = false;
    // This buffer's number is in its file's dirty list (FDirty).
    bool FListed = false;
    // An interior unit that reached the least recently used end unused and was given a second
    // pass through the use order; cleared when it is used.
    bool FSpared = false;
    // Used since it was last moved to the most recent end (MarkUsed).
    bool FUsed = false;
    // RebuildDiskImage may answer for the unit's bytes as the file holds them (see
    // NoteRebuildableImage); dropped with the disk image.
    bool FRebuildable = false;
    // FDiskImage is in the form Save gives (see DiskImageSaved); dropped with the image.
    bool FImageSaved = false;
    // The flush in progress writes this unit from its kept image, patched in place once the
    // journal holds the old bytes (PatchSpan, set by SpanDirty): it forms a run of its own.
    bool FPatchInPlace = false;
    uint16_t FPinCount = 0;
    int32_t FNumber = 0;
    uint16_t FSize = 0;
    // The unit's bytes as the file holds them (empty: not known); see KeepsDiskImage.
    TBufferBytes FDiskImage;
    TBuffer* FNext = nullptr;  // towards the least recently used end
    TBuffer* FPrev = nullptr;  // towards the most recently used end
};

// The cached buffers of a file by unit number: open addressing with linear probing over a
// power-of-two table kept at most half full, the unit number beside each pointer so that a probe
// reads no buffer. Owns its buffers.
class TUnitTable {
public:
    TUnitTable() = default;
    ~TUnitTable() { Clear(); }
    TUnitTable(const TUnitTable&) = delete;
    TUnitTable& operator=(const TUnitTable&) = delete;

    TBuffer* Find(int32_t n) const;
    // Takes `b` over; false (and `b` left as it is) when its number is there already.
    bool Insert(std::unique_ptr<TBuffer>& b);
    // Removes and answers the buffer of unit n (nullptr when there is none).
    std::unique_ptr<TBuffer> Take(int32_t n);
    // Frees every buffer and the table.
    void Clear();
    // Hands every buffer to `f`, which takes it over, and frees the table.
    template <class F>
    void Drain(F f) {
        for (TSlot& s : FSlots) {
            if (s.Buffer != nullptr) {
                f(std::exchange(s.Buffer, nullptr));
            }
        }
        decltype(FSlots)().swap(FSlots);
        FSize = 0;
        FShift = 64;
    }
    // Shrinks a table that holds far fewer buffers than it has room for (a cache back to its
    // capacity after a long transaction), so that look-ups probe a table of the cache's size.
    void Fit();
    size_t Size() const { return FSize; }
    template <class F>
    void ForEach(F f) const {
        for (const TSlot& s : FSlots) {
            if (s.Buffer != nullptr) {
                f(s.Buffer);
            }
        }
    }

private:
    struct TSlot {
        int32_t Number = 0;
        TBuffer* Buffer = nullptr;
    };
    size_t Home(int32_t n) const {
        return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(n)) *
                                    0x9E3779B97F4A7C15ull) >>
                                   FShift);
    }
    size_t Locate(int32_t n) const;  // the slot of n, or of the empty slot where n would go
    void Resize(size_t slots);

    std::vector<TSlot, TBufferAllocator<TSlot>> FSlots;
    size_t FSize = 0;
    unsigned FShift = 64;
};

// Counters of a cache, reset by ResetCache.
struct TCacheStatistics {
    int64_t CacheAnswers = 0;  // requests answered from the cache
    int64_t DiskReads = 0;     // runs read
    int64_t ReadCalls = 0;     // read calls made
    int64_t BytesRead = 0;
    int64_t DiskWrites = 0;  // runs written (one write call each)
};

class TBufferedFile : public TEngineFile {
public:
    explicit TBufferedFile(TDataTable* table);
    ~TBufferedFile() override;

    // Opens only when not open.
    void Open() override;
    // Frees all buffers first when open.
    void Close() override;
    void CreateFile() override;
    // Every physical write of a table file is journaled first (TDataTable::BeforeWrite).
    void Write(const void* buffer, int64_t count) override;
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override;
    // Restores and stream copies write past this object: what it knew of the file is dropped.
    void RestoreFrom(const std::string& backupName, void* userData, uint16_t step,
                     TCopyProgressCallback callback) override;
    void CopyFromStream(TEngineFile& source, void* userData, uint16_t step,
                        TCopyProgressCallback callback, int64_t size) override;

    // --- Bytes known to be on disk ---------------------------------------------------------------
    // The journal of a flush needs the bytes every write will overwrite. This object remembers
    // the header as it last read or wrote it and the images of the units its last few small
    // writes put there (at most kKnownUnits), so that a flush of a few units (one record's
    // commit) journals those from memory instead of reading them again. Cached buffers that
    // keep their disk image (KeepsDiskImage) answer for their units as well.
    static constexpr size_t kKnownUnits = 32;
    // Units read one at a time are remembered up to this size (records, index pages of the
    // usual sizes), through blocks reused in turn.
    static constexpr int64_t kSmallKnownUnit = 4096;
    // Copies the file's bytes [pos, pos + count) into `out` when they are all known; false when
    // the caller must read them.
    bool KnownDiskBytes(int64_t pos, int64_t count, uint8_t* out);
    // The file's bytes [pos, pos + count) where they lie whole in the header or one unit this
    // object knows, without a copy; nullptr otherwise (KnownDiskBytes may still piece them
    // together). Valid until the next call on this object.
    const uint8_t* KnownDiskSpan(int64_t pos, int64_t count);
    // A write that went to the file past this object's own Write (count 0: a cut at pos).
    void NoteWrite(int64_t pos, const void* data, int64_t count);
    // Forgets every known byte (the file may have changed underneath: a rollback, a restore).
    void ForgetDiskBytes();
    // Keeps the disk image of a clean buffer that is about to change (its `Save` is the unit's
    // bytes as the file holds them), so the flush that writes the change journals it from
    // memory instead of reading the unit again. The image goes when its unit is written, the
    // buffer renumbered or the known bytes forgotten. Requires: `b` is clean and cached here.
    void KeepImageBeforeChange(TBuffer& b);
    // Instead of an image made now, a clean buffer about to change in a way it can undo in its
    // own state (RebuildDiskImage) is marked: its disk image is built only when something asks
    // for the unit's bytes (the flush's journal and span), from the changed buffer. The mark
    // goes where a kept image would. Requires: `b` is clean and cached here.
    void NoteRebuildableImage(TBuffer& b);
    // Before a further change of a marked buffer: its disk image is built now, while the
    // buffer can still tell it, and the mark goes.
    void KeepRebuiltImage(TBuffer& b);
    // The file's size; an exclusively opened file keeps it from its own writes after asking
    // once (nobody else changes the file), others ask the system each time.
    int64_t KnownSize();

    // --- Changes of the units' contents ----------------------------------------------------------
    // A count that moves whenever the contents of a unit as this object answers for it may have
    // changed: a buffer marked modified, a write past the cache into the unit area, a cut, a
    // dropped cache (a rollback, a restore, another writer's change noticed). Writing this
    // object's own modified buffers to the file changes nothing and does not count. A reader
    // that finds the count as it left it knows that every unit it read still holds what it read.
    uint64_t UnitChanges() const { return FUnitChanges; }

    // --- Slots of the descendants -----------------------------------------------------------
    // A new buffer for Acquire, which clears or overwrites its data before anyone reads it:
    // the data may be left unsized until then (TBuffer's `roomOnly`).
    virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
    // Whether this file's buffers hold nothing beyond the base's state and their data (records),
    // so that a dropped cache keeps them as spares for its next units, and a closed file hands
    // them to the next file of the same buffer size (a statement that opens its table anew
    // then makes no buffers). Base: false.
    virtual bool ReusesBuffers() const { return false; }
    // Whether buffers of this file may keep their disk image (TBuffer::KeepsDiskImage): a file
    // whose buffers never do learns nothing per unit from a bulk write.
    virtual bool BuffersKeepDiskImages() const { return true; }
    // Raises the file's corruption error (8962 data, 8965 index, 8963 BLOB).
    [[noreturn]] virtual void RaiseCorrupt() = 0;
    // Raises 9479 when one more unit would pass the engine's limits.
    virtual void CheckGrow() = 0;
    // The unit count grows by one; the header is marked modified.
    virtual void AddUnit() = 0;
    virtual int32_t MaxBufferCount() = 0;
    virtual int32_t ReadAheadLimit() = 0;
    virtual int32_t UnitSize() = 0;
    virtual int32_t BufferSize() = 0;
    virtual int64_t FirstUnitOffset() = 0;
    virtual int32_t UnitCount() = 0;
    virtual int32_t ChangeCounter() = 0;
    virtual int32_t QuickScanDepth() = 0;
    virtual int32_t GrowthStep() = 0;
    // Units one disk read may fetch for the cursor and direction (base: 1).
    virtual int32_t ReadAheadCount(TDataCursorServices* cursor, int direction);
    // Zero statistics; capacity := MaxBufferCount; read-ahead limit := ReadAheadLimit.
    virtual void ResetCache();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool force) = 0;
    virtual void MarkHeaderChanged() = 0;
    // Whether the header is marked changed, so that the next flush writes it (base: false).
    virtual bool HeaderMarked() const { return false; }
    // Cuts the file at FirstUnitOffset (flushing when the session forces flushes) and marks the
    // table written; descendants then reset their header values.
    virtual void Empty();
    virtual void VerifyHeader() = 0;
    virtual bool VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) = 0;
    // Re-reads the header; true when its change counter moved (another writer).
    virtual bool HeaderChanged();
    // The header's change counter as this object last read it from or wrote it to the file.
    int32_t DiskChangeCounter() const { return FDiskChangeCounter; }
    void SetDiskChangeCounter(int32_t v) { FDiskChangeCounter = v; }

    // --- The cache ------------------------------------------------------------------------------

    // A unit sought alone (no direction) is read with the units that share its block of this
    // many bytes, when they are small (a quarter of it or less) and the file reads ahead at all.
    // The block's bytes are kept apart from the cache (the neighbour blocks, up to about the
    // cache's own size in bytes), so a later search in the block loads its unit from memory
    // without a read, and only units actually sought take buffers.
    static constexpr int64_t kNeighbourBytes = 4096;
    // Neighbour blocks held now.
    int32_t NeighbourBlockCount() const { return static_cast<int32_t>(FBlocks.size()); }

    // The pinned buffer of unit n (1 .. UnitCount + 1; UnitCount + 1 makes a new unit in memory).
    // False, with no buffer, only when the read lock taken on the way found the table changed by
    // another session: the caches have been dropped and the caller starts again. Raises the
    // corruption error for unit 0 or a unit past UnitCount + 1, 9479 when a new unit passes the
    // limits, 9217 on a short read.
    bool GetBuffer(TDataCursorServices* cursor, int32_t initValue, TBuffer*& buffer, int direction,
                   bool readAheadAllowed, int32_t n);
    // The image of unit n (1 .. UnitCount) for a walk in unit order that keeps nothing: a
    // modified cached unit answers from its buffer, any other from a window of up to 256 KiB of
    // consecutive units read at once and kept apart from the cache, so a scan neither evicts
    // the cache nor builds a buffer per unit. Valid until the next call, write or cache drop.
    // Only for files whose buffers hold their units' images unchanged (no cipher, buffer size =
    // unit size); nullptr for any other (the caller then uses GetBuffer). Errors as GetBuffer.
    // With `load` false, a unit outside the current window answers nullptr instead of reading
    // a new window.
    const uint8_t* PeekUnit(int32_t n, bool load = true);
    // The image of unit n (1 .. UnitCount) for a read of that unit alone (a record found by
    // key) that leaves the cache as it is once the cache is full: a cached unit answers from
    // its buffer (moved most recent), a unit in PeekUnit's window from there, any other is
    // read by itself into the window. nullptr, for the caller to read through GetBuffer, when
    // the cache still has room, when the unit was read alone a short while ago (a unit sought
    // again earns its place) and for the files PeekUnit refuses; in those first two cases a
    // unit whose neighbour block is held answers from the block instead. Valid as PeekUnit's
    // answer; errors as GetBuffer.
    const uint8_t* ReadUnitAlone(int32_t n);
    // The file's bytes of unit n (1 .. UnitCount), as ReadUnitAlone reads them, for a search
    // of that unit that keeps nothing (an index leaf searched where it lies): nullptr, for the
    // caller to go through GetBuffer, when the unit is cached (its buffer holds the truth, in
    // its own form), when the cache still has room, when the unit was read alone a short while
    // ago, and for an enciphered file. Any unit size. Valid as PeekUnit's answer; errors as
    // GetBuffer.
    const uint8_t* ReadImageAlone(int32_t n);
    // Replaces the whole of unit n (1 .. UnitCount + 1) with `data` (BufferSize bytes) and marks
    // it modified, as GetBuffer, SetData and ReleaseBuffer would, except that a unit that is not
    // cached is not read first (a record written whole). What the file held is read, when it is
    // needed, by the journal of the flush that writes the unit, as for any unit whose bytes are
    // not known; a unit in PeekUnit's window is remembered from there. False, with nothing
    // changed, as GetBuffer; errors as GetBuffer. Only for buffers whose data is their unit's
    // contents as given (not index pages, whose buffers hold the entries expanded).
    bool ReplaceUnit(TDataCursorServices* cursor, int32_t n, const uint8_t* data);
    // Unpins the buffer (nothing for nullptr).
    void ReleaseBuffer(TBuffer* buffer);
    // Writes every modified unpinned buffer in runs of consecutive units; true when anything
    // was written. A pinned modified buffer is skipped when evicting, else an internal error.
    // A flush of at most kKnownUnits units (one record's commit) writes, and JournalDirty
    // journals, only the bytes of each run that differ from what the file is known to hold.
    bool WriteDirty(bool evicting);
    // Puts the bytes the next WriteDirty(false) will overwrite into the table's journal without
    // sealing it, so that a flush seals once before its first write; true when units are dirty.
    bool JournalDirty();
    // Frees every cached buffer.
    void FreeAll();
    // Frees clean buffers down to MaxBufferCount; capacity := max(that, buffers left).
    void Trim();
    int64_t LogicalSize();

    TDataTable* Table() const { return FTable; }
    const TCacheStatistics& Statistics() const { return FStatistics; }
    int32_t Capacity() const { return FCapacity; }
    int32_t CachedCount() const { return static_cast<int32_t>(FCached.Size()); }
    int32_t CurrentReadAheadLimit() const { return FReadAheadLimit; }
    // The cached buffer of unit n, or nullptr (no use-order change, no pin).
    TBuffer* FindCached(int32_t n);

    // Whether the table's files are enciphered (headers of index and BLOB files, pages, blocks).
    bool Enciphered() const;
    // The table's name (the file's name without a table), for messages.
    std::string GetFileName() const override;

protected:
    // The 512-byte header at offset 0 that the three table files share in form: change counter
    // (int32 at 0), version (8), signature digest (9..24), next unit number (int32 at 29) and a
    // change mark at `markOffset` that doubles as the in-memory "changed" flag.
    using THeaderImage = std::array<uint8_t, 512>;
    // Zero header, version 6, the engine's signature digest, next unit 1, marked changed.
    void InitTableHeader(THeaderImage& header, size_t markOffset);
    // Reads it (deciphered when asked) and clears the mark; 8961 when the file is cut inside it.
    void ReadTableHeader(THeaderImage& header, size_t markOffset, bool decipher);
    // When forced or changed: counter + 1, the mark written as "changed", enciphered copy when
    // asked, the open table's changed flag set, the mark cleared. True when written.
    bool WriteTableHeader(THeaderImage& header, size_t markOffset, bool force, bool encipher);
    // After emptying: version 6, counter 0, first free unit 0 (int32 at 25), next unit 1, marked.
    void ResetTableHeader(THeaderImage& header, size_t markOffset);
    // Counter + 1, marked changed, the open table's changed flag set.
    void MarkTableHeaderChanged(THeaderImage& header, size_t markOffset);
    // VerifyRepairHeader in verify mode, raising 8961 at the first fault.
    void VerifyByRaising();
    // Raises `code` naming the database, the table and, when given, the index and the field.
    [[noreturn]] void RaiseTableError(TErrorCode code, const std::string& index = {},
                                      const std::string& field = {}) const;

    TDataTable* FTable;

private:
    friend class TBuffer;
    // The dirty units in unit order (sorted when needed) and their buffers, with the runs of
    // consecutive units they form; `evicting` as in WriteDirty. Units that cannot be written now
    // (pinned while evicting, being read) go to `keep`.
    void CollectDirty(bool evicting, TBufferList& dirty, TUnitList& keep);
    // FDirty := keep, the units a flush left listed.
    void ReplaceDirtyList(TUnitList& keep);
    // The images of `dirty` into FWriteBuffer, unit by unit, and each one's ChangedSpan; the
    // buffers stay modified.
    void SpanDirty(const TBufferList& dirty,
                   std::vector<std::pair<int64_t, int64_t>>& spans);
    // ReadUnitAlone and ReadImageAlone past their checks, for a unit not cached; "a short
    // while ago" is within the last `recent` slots of FReadAlone (1 .. its size).
    const uint8_t* ReadUncachedAlone(int32_t n, size_t recent);
    // Makes the window block hold at least `bytes` (taking at least `usual`); its contents are
    // undefined afterwards. DropWindow hands the block to the thread's spare.
    void ReserveWindow(int64_t bytes, int64_t usual);
    // Reads units n .. n + d - 1 into the window (a short read's tail zeroed); answers the
    // bytes the file gave.
    int64_t ReadWindow(int32_t n, int32_t d);
    // Reads [pos, pos + count) as Seek and Read do (errors as Read), in one step under the
    // file's handle lock, through the file's mapping where it can (a small read of an
    // exclusive opener's file).
    int64_t ReadAtOrMapped(int64_t pos, uint8_t* out, int64_t count, bool allowShort);
    static constexpr int64_t kWindowBytes = 256 * 1024;
    void DropWindow();
    // The file's bytes [pos, pos + count) as just written: the window's units among them take
    // them, so the window goes on holding what the file holds.
    void PatchWindow(int64_t pos, const uint8_t* data, int64_t count);
    void LinkMostRecent(TBuffer* b);
    void Unlink(TBuffer* b);
    void MoveMostRecent(TBuffer* b);
    // A clean unpinned buffer at the least recently used end goes round once more when it was
    // used since it last came round (MarkUsed) or is an interior unit not yet spared: true, with
    // the buffer moved to the most recent end; false when it is to be taken.
    bool SecondChance(TBuffer* b);
    // Whether the unit a new one would replace now deserves to stay (SecondChance, given to
    // it here): a unit read alone then takes no place.
    bool LeastRecentStays();
    // Takes the buffer of unit n out of FCached (8962-style corruption error when absent).
    std::unique_ptr<TBuffer> TakeCached(TBuffer* b);
    // A buffer for unit m, out of FCached, linked at the most recent end (step 6 of the read
    // path); the caller inserts it into FCached. `overwritten`: the caller replaces the whole
    // data at once (ReplaceUnit), so a reused buffer of the right size keeps its old bytes
    // instead of being cleared; only for buffers whose Clear is the base one's.
    std::unique_ptr<TBuffer> Acquire(int32_t initValue, int32_t m, bool overwritten = false);
    // A buffer not yet cached, for Acquire: one of the spares (FSpare, then those closed files
    // left of this buffer size), else NewBuffer.
    std::unique_ptr<TBuffer> MakeBuffer();
    // The spares go to the process's store for the next file (Close); those beyond its bound
    // are freed.
    void ShelveSpares() noexcept;
    void InsertCached(std::unique_ptr<TBuffer> b);
    TBuffer* FindVictim();
    bool EvictOne();
    // Tells the table a disk read follows, and answers whether the read may come back short
    // (units past the file's end still only in this process's cache).
    bool BeginDiskRead();
    // Reads units low .. low + d - 1 in one call and caches them, unit n (among them) last, so
    // that it ends most recent.
    TBuffer* ReadBuffers(int32_t initValue, int32_t n, int32_t low, int32_t d);
    // Unit n sought alone, through its neighbour block (read and kept when absent and there is
    // room); a unit its block did not bring whole is read alone.
    TBuffer* ReadFromBlock(int32_t initValue, int32_t n);
    // The file's bytes of unit n in its neighbour block, when the block holds the unit whole.
    const uint8_t* BlockUnit(int32_t n);
    // Drops the neighbour blocks that [pos, pos + count) touches (count 0: from pos on).
    void DropBlocks(int64_t pos, int64_t count);
    // The end of the run of a bulk flush that starts at dirty[i], spanning at most `limit` units:
    // dirty units follow one another, or leave gaps of fewer than kBulkGapBytes whose bytes
    // are all known (KnownUnitImage), which the run's write fills with those very bytes. A
    // scattered flush (records changed by key) thus writes each page once instead of once
    // per run of neighbours.
    size_t BulkRunEnd(const TBufferList& dirty, size_t i, size_t limit);
    // The end of the run of a small flush that starts at dirty[i]: consecutive units, except
    // that a unit written in place (FPatchInPlace) is a run of its own.
    static size_t SmallRunEnd(const TBufferList& dirty, size_t i);
    static constexpr int64_t kBulkGapBytes = 4096;
    // Unit u from its on-disk image: cached (loaded unless pinned or modified), most recent.
    // `fromFile`: the image is the file's bytes of the unit (a whole read), which a buffer that
    // keeps its disk image keeps.
    TBuffer* LoadUnit(int32_t initValue, int32_t u, const uint8_t* image, bool fromFile = false);
    bool InTransaction() const;

    TBuffer* FMostRecent = nullptr;
    TBuffer* FLeastRecent = nullptr;
    // Buffers of dropped units kept for new ones (ReusesBuffers), linked through FNext, each
    // reset by Recycle; FSpareAsked: the store of closed files' spares was asked since Open.
    TBuffer* FSpare = nullptr;
    size_t FSpareCount = 0;
    bool FSpareAsked = false;
    // Every cached buffer by unit number; a hashed index keeps eviction O(1).
    TUnitTable FCached;
    // The numbers of the units modified since they were last written, so that a flush visits
    // only them, in unit order. Numbers whose buffer has since gone or become clean are passed
    // over by the flush; FDirtySorted says whether the list is still in rising order.
    TUnitList FDirty;
    int32_t FDiskChangeCounter = 0;
    bool FDirtySorted = true;
    // The highest number in FDirty (0 when empty): no unit above it is modified in memory, so
    // a walk past it reads the window without looking the unit up in the cache.
    int32_t FDirtyHigh = 0;
    int32_t FCapacity = 1;
    int32_t FReadAheadLimit = 1;
    int64_t FReadStart = 0;
    int64_t FReadSize = 0;
    std::unique_ptr<uint8_t[]> FReadBuffer;
    // Bytes FReadBuffer holds; a block up to kKeptReadBytes is kept between reads.
    int64_t FReadCapacity = 0;
    static constexpr int64_t kKeptReadBytes = 16 * 1024;
    // PeekUnit's window: units FWindowLow .. FWindowLow + FWindowCount - 1, in a block of
    // FWindowCapacity bytes that only grows (its bytes are read over, never cleared first).
    // This object's writes patch it (PatchWindow); a cut, a write it cannot follow or a cache
    // drop empties it.
    std::unique_ptr<uint8_t[]> FWindow;
    int64_t FWindowCapacity = 0;
    int32_t FWindowLow = 0;
    int32_t FWindowCount = 0;
    // The unit size the window was read with; 0 when PeekUnit would refuse its units (an
    // enciphered file, units not held as they are on disk).
    int64_t FWindowUnit = 0;
    // The window's first units that came whole from the file.
    int32_t FWindowLoaded = 0;
    // The unit after the last window read and that window's size: a walk that goes on grows it.
    int32_t FWindowEnd = 0;
    int64_t FWindowBytes = 0;
    // The units last read alone by ReadUnitAlone, by unit number modulo the table's size.
    std::array<int32_t, 1024> FReadAlone{};
    std::vector<uint8_t> FWriteBuffer;
    TCacheStatistics FStatistics;
    // Known bytes on disk: the header image (raw, as in the file) and unit images in a ring of
    // kKnownUnits slots written in turn (FKnownNumbers[i] 0: a free slot; its block stays for
    // reuse). The numbers lie apart from the images, so that a search reads one cache line or two.
    // A unit number is in one slot at most.
    // Writes [lo, hi) of `image`, the bytes [pos, pos + count) are to hold (those outside the
    // span hold them already): journaled first; afterwards the whole image is known.
    // `inPlace`: the unit [pos, pos + count) is that buffer's, written from its kept disk image
    // patched in place (PatchInPlace) once the journal holds the old bytes; `image` is unused.
    void WriteSpan(int64_t pos, const uint8_t* image, int64_t count, int64_t lo, int64_t hi,
                   TBuffer* inPlace = nullptr);
    // The file's bytes of unit n as last read or written (nullptr when not known).
    const uint8_t* KnownUnitImage(int32_t n);
    // The part of a unit's new `image` that differs from `disk`, the file's bytes of the unit
    // (KnownUnitImage): [lo, hi) inside the unit, the whole unit when the file's bytes are not
    // known (nullptr), empty when nothing differs.
    std::pair<int64_t, int64_t> ChangedSpan(const uint8_t* disk, const uint8_t* image);
    void ForgetWrittenRange(int64_t pos, int64_t count);
    void LearnWrittenRange(int64_t pos, const uint8_t* data, int64_t count);
    void RememberUnit(int32_t n, const uint8_t* image);
    // The ring's slot of unit n, or -1.
    int32_t KnownSlot(int32_t n) const;
    // The disk image of cached unit n's buffer, when it keeps one: set from `image`.
    // `saved`: the image is what this cache's Save made (a small flush's write).
    void KeepImage(TBuffer* b, const uint8_t* image, bool saved = false);
    // `keepRoom`: the image's memory stays for the next one (a buffer that keeps its disk image
    // gets it again when the write that drops it is done).
    void DropImage(TBuffer* b, bool keepRoom = false);
    // The disk image of marked buffer `b` (NoteRebuildableImage), built and kept beside it;
    // nullptr when the buffer cannot tell it. The mark goes either way.
    const uint8_t* RebuildImage(TBuffer& b);
    // Drops the images of the cached units that [pos, pos + count) touches (count 0: from pos).
    void DropImages(int64_t pos, int64_t count);
    int64_t FKnownSize = 0;
    bool FSizeKnown = false;
    std::array<uint8_t, 512> FDiskHead{};
    bool FDiskHeadKnown = false;
    std::array<int32_t, kKnownUnits> FKnownNumbers{};
    std::array<std::vector<uint8_t>, kKnownUnits> FKnownImages;
    size_t FKnownNext = 0;   // the slot the next new unit takes
    size_t FKnownCount = 0;  // slots in use
    // Some cached buffer may hold a disk image (cleared when every image was dropped).
    bool FImagesKept = false;
    uint64_t FUnitChanges = 0;
    // Neighbour blocks by block number ((unit - 1) / units a block): the file's bytes of the
    // block's first `Whole` units as last read. They follow every write of this object and
    // every forgetting of the file's bytes (a cache drop, a rollback, a restore, a reopen), so
    // they hold what the file holds wherever a clean cached buffer would.
    struct TNeighbourBlock {
        TBufferBytes Bytes;  // pool memory, as the buffers' bytes
        int32_t Whole = 0;
    };
    std::unordered_map<int32_t, TNeighbourBlock> FBlocks;
    // WriteDirty is writing a run small enough to remember.
    bool FLearnUnits = false;
    // A flush's units (and those it leaves listed), and a small flush's images (FWriteBuffer)
    // and changed spans, as JournalDirty found them, handed to the WriteDirty that follows it in
    // the same flush. Any change of a buffer or of what is known of the file (a write, a cache
    // drop) clears FPrepared.
    TBufferList FPreparedDirty;
    TUnitList FPreparedKeep;
    // The room of WriteDirty's unit list and of the units a flush leaves listed, kept between
    // flushes while short (see KeepListRoom).
    TBufferList FWriteList;
    TUnitList FKeptUnits;
    std::vector<std::pair<int64_t, int64_t>> FPreparedSpans;
    bool FPrepared = false;
    // Reads the file's bytes of the units of `dirty` whose disk image is not known (inside the
    // file's size) and remembers them, so that their spans and journal records shrink to what
    // changed.
    void LearnUnknownUnits(const TBufferList& dirty);
};

}  // namespace tarn
