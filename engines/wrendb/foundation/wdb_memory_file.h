#pragma once
// `TWDBMemoryFile` and `TWDBMemoryFileManager`: files that exist only inside their manager's
// registry (wdb_file_manager.h), for in-memory databases, an in-memory configuration and the
// cached-cursors database. A memory file keeps its content and its in-process byte-range locks
// when its last stream closes; creating it again empties it.
//
// `TWDBSpillFile` and `TWDBSpillFileManager`: the files of a table only its maker reads (a
// query's result), registered like memory files, held in memory while the manager's budget
// lasts and moved whole to an unnamed disk file at the first growth beyond it (below).
//
// Content: byte n is byte n mod 16,384 of chunk n div 16,384; bytes never written read as
// zero; chunks are freed only when the capacity is set to 0, so bytes beyond the size keep
// their old content after a shrink. Created and modified times are always 0.
//
// Every operation of a file runs under its critical section. A write at a negative position
// transfers nothing and returns -1 (the position lies before the file).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_file_manager.h"

namespace wrendb {

class TWDBMemoryFile : public TWDBFile {
public:
    static constexpr int64_t kChunkSize = 16384;

    explicit TWDBMemoryFile(TWDBFileManager& manager) : TWDBFile(manager) {}

    int64_t GetSize() override;
    // A position beyond the new size comes back to it.
    void SetSize(int64_t size) override;
    int64_t GetCreated() override { return 0; }
    int64_t GetModified() override { return 0; }
    // Discards all content, then hands out a stream.
    std::unique_ptr<TWDBFileStream> CreateStream() override;
    // 0 start, 1 current, 2 end; no clamping.
    int64_t Seek(int64_t offset, uint8_t origin) override;
    // 0 bytes when the position lies before 0 or beyond the size.
    int32_t Read(void* buffer, int32_t count) override;
    // Grows the size to position + count; count <= 0 returns count.
    int32_t Write(const void* buffer, int32_t count) override;

    // 0 frees every chunk; otherwise rounds up to whole chunks and appends what is missing.
    void SetCapacity(int64_t value);
    int64_t Capacity() const noexcept { return static_cast<int64_t>(FChunks.size()) * kChunkSize; }
    int32_t ChunkCount() const noexcept { return static_cast<int32_t>(FChunks.size()); }

private:
    // Calls copy(chunk bytes, bytes done, piece length) for each chunk piece of count bytes
    // from the position.
    template <typename Copy>
    void ForEachPiece(int32_t count, Copy&& copy);

    // Zero-fills the never-written bytes below from and counts the bytes up to to as written
    // (the caller writes [from, to) next).
    void DefineUpTo(int64_t from, int64_t to);

    int64_t FSize = 0;
    int64_t FPosition = 0;
    // Bytes below it were written or zero-filled; the chunks' bytes from it on are not yet
    // defined and are zero-filled before the size first reaches them.
    int64_t FDefined = 0;
    std::vector<std::unique_ptr<uint8_t[]>> FChunks;
};

class TWDBMemoryFileManager : public TWDBFileManager {
public:
    explicit TWDBMemoryFileManager(TWDBEnvironment* environment)
        : TWDBFileManager(environment) {}

    std::unique_ptr<TWDBFile> NewFile() override {
        return std::make_unique<TWDBMemoryFile>(*this);
    }
};

class TWDBSpillFileManager;

// Content: in memory, blocks of kFirstBlockSize doubling up to kBlockSize, then kBlockSize
// each (a small result costs little, a large one few blocks); every byte below the size has
// been written or zero-filled, and a shrink forgets what lies beyond, so the file reads as a
// disk file would. The blocks are taken from the manager's budget (TakeMemory) before they are
// allocated; when the budget refuses them, the file "spills": it creates an unnamed file
// (O_TMPFILE, else a new name removed at once) in this process's private temporary folder
// (wdb_temp_folders.h) under the manager's TempTablesPath, writes its content there, gives
// its blocks and their budget back, and from then on transfers with pread/pwrite. Nothing
// else ever names the disk file, and it is gone when its descriptor closes (Delete, a new
// CreateStream, the file's destruction), also when the process dies.
//
// Failures: a write whose spill or system call fails transfers nothing and returns -1;
// SetSize then raises platform::Exception with the system's message; a private folder that
// cannot be made raises EWDBException 600. Every operation runs under the file's critical
// section; the budget is an atomic of the manager, so no manager section is taken.
class TWDBSpillFile : public TWDBFile {
public:
    static constexpr int64_t kFirstBlockSize = int64_t{1} << 16;
    static constexpr int64_t kBlockSize = int64_t{1} << 20;
    // Full-size blocks of files emptied or spilled are kept for the process's next spill files
    // up to this many bytes (their pages are mapped already: a fresh block costs a fault for
    // each page at its first touch).
    static constexpr int64_t kKeptBlockBytes = int64_t{256} << 20;

    explicit TWDBSpillFile(TWDBSpillFileManager& manager);
    // Frees the blocks (their budget back) and closes the descriptor.
    ~TWDBSpillFile() override;

    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    int64_t GetCreated() override { return 0; }
    int64_t GetModified() override { return 0; }
    // Discards all content (back in memory), then hands out a stream.
    std::unique_ptr<TWDBFileStream> CreateStream() override;
    // Discards all content.
    void Delete() override;
    int64_t Seek(int64_t offset, uint8_t origin) override;
    // 0 bytes when the position lies before 0 or beyond the size.
    int32_t Read(void* buffer, int32_t count) override;
    // Grows the size to position + count; count <= 0 returns count.
    int32_t Write(const void* buffer, int32_t count) override;

    // Bytes held in memory: up to the end of offset's block (none once spilled).
    const uint8_t* ViewHeld(int64_t offset, int32_t count, int32_t& viewed) override;
    // Takes the blocks from the budget up to the end of offset's block or offset + count
    // (nullptr when spilled or refused).
    uint8_t* HoldForWrite(int64_t offset, int32_t count, int32_t& held) override;

    // The content lives in the disk file.
    bool Spilled() const noexcept { return FHandle >= 0; }
    // Bytes of blocks held in memory.
    int64_t HeldBytes() const noexcept { return FHeld; }

protected:
    int32_t ReadHeld(void* buffer, int32_t count) override;
    int32_t WriteHeld(const void* buffer, int32_t count) override;
    int64_t SeekHeld(int64_t offset, uint8_t origin) override;
    void SetSizeHeld(int64_t size) override;

private:
    // The block holding byte at, and where that block starts.
    static size_t BlockOf(int64_t at) noexcept;
    static int64_t BlockStart(size_t block) noexcept;
    static int64_t BlockSize(size_t block) noexcept;
    // Blocks for every byte below end; false (nothing taken) when the budget refuses them.
    bool HoldUpTo(int64_t end);
    // Calls copy(block bytes, bytes done, piece length) for each block piece of count bytes
    // from the position.
    template <typename Copy>
    void ForEachPiece(int32_t count, Copy&& copy);
    // Zero-fills [FDefined, from) and counts the bytes below to as defined.
    void DefineUpTo(int64_t from, int64_t to);
    // Moves the content to a new unnamed disk file; false (errno set, nothing changed) when the
    // file cannot be made or written.
    bool Spill();
    // Frees the blocks, closes the descriptor; size and position 0.
    void Empty() noexcept;

    TWDBSpillFileManager& FSpillManager;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FDefined = 0;
    int64_t FHeld = 0;
    std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
    int FHandle = -1;
};

// The files of a query's result: in memory (IsInMemory: they exist only in the registry, and
// closed ones stay there) up to memoryBytes over all its files together, spilled to disk under
// tempTablesPath beyond. Thread-safe: the budget is an atomic.
class TWDBSpillFileManager : public TWDBFileManager {
public:
    TWDBSpillFileManager(TWDBEnvironment* environment, std::u16string tempTablesPath,
                         int64_t memoryBytes)
        : TWDBFileManager(environment),
          FTempTablesPath(std::move(tempTablesPath)),
          FMemoryBytes(memoryBytes) {}
    // Frees the files while the budget they give back still exists.
    ~TWDBSpillFileManager() override { Clear(); }

    std::unique_ptr<TWDBFile> NewFile() override { return std::make_unique<TWDBSpillFile>(*this); }

    const std::u16string& TempTablesPath() const noexcept { return FTempTablesPath; }
    int64_t MemoryBytes() const noexcept { return FMemoryBytes; }
    // Bytes of blocks the files hold now.
    int64_t HeldBytes() const noexcept { return FHeld.load(std::memory_order_relaxed); }
    // Takes bytes from the budget; false (nothing taken) when they do not fit.
    bool TakeMemory(int64_t bytes) noexcept;
    void GiveBackMemory(int64_t bytes) noexcept {
        FHeld.fetch_sub(bytes, std::memory_order_relaxed);
    }

private:
    std::u16string FTempTablesPath;
    int64_t FMemoryBytes;
    std::atomic<int64_t> FHeld{0};
};

}  // namespace wrendb
