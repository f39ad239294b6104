#pragma once
// `TWDBMemoryFile` and `TWDBMemoryFileManager`: files that exist only inside their manager's
// registry (wdb_file_manager.h), for in-memory databases, an in-memory configuration and the
// cached-cursors database. A memory file keeps its content and its in-process byte-range locks
// when its last stream closes; creating it again empties it.
//
// Content: byte n is byte n mod 16,384 of chunk n div 16,384; bytes never written read as
// zero; chunks are freed only when the capacity is set to 0, so bytes beyond the size keep
// their old content after a shrink. Created and modified times are always 0.
//
// Every operation of a file runs under its critical section. A write at a negative position
// transfers nothing and returns -1 (the position lies before the file).

#include <cstdint>
#include <memory>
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

}  // namespace wrendb
