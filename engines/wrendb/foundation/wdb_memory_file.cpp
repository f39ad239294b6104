#include "engines/wrendb/foundation/wdb_memory_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

int64_t TWDBMemoryFile::GetSize() {
    std::lock_guard guard(Section());
    return FSize;
}

void TWDBMemoryFile::SetSize(int64_t size) {
    std::lock_guard guard(Section());
    size = std::max<int64_t>(size, 0);
    FSize = size;
    SetCapacity(size);
    DefineUpTo(size, size);
    if (FPosition > FSize) {
        FPosition = FSize;
    }
}

std::unique_ptr<TWDBFileStream> TWDBMemoryFile::CreateStream() {
    std::lock_guard guard(Section());
    FSize = 0;
    SetCapacity(0);
    return TWDBFile::CreateStream();
}

int64_t TWDBMemoryFile::Seek(int64_t offset, uint8_t origin) {
    std::lock_guard guard(Section());
    switch (origin) {
        case 0:
            FPosition = offset;
            break;
        case 1:
            FPosition += offset;
            break;
        case 2:
            FPosition = FSize + offset;
            break;
        default:
            break;
    }
    return FPosition;
}

template <typename Copy>
void TWDBMemoryFile::ForEachPiece(int32_t count, Copy&& copy) {
    int32_t done = 0;
    while (done < count) {
        const int64_t at = FPosition + done;
        const int64_t inChunk = at % kChunkSize;
        const int32_t piece =
            static_cast<int32_t>(std::min<int64_t>(count - done, kChunkSize - inChunk));
        copy(FChunks[static_cast<size_t>(at / kChunkSize)].get() + inChunk, done, piece);
        done += piece;
    }
}

int32_t TWDBMemoryFile::Read(void* buffer, int32_t count) {
    std::lock_guard guard(Section());
    if (FPosition < 0 || FPosition > FSize || count <= 0) {
        return 0;
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
    auto* out = static_cast<uint8_t*>(buffer);
    ForEachPiece(n, [out](uint8_t* chunk, int32_t done, int32_t piece) {
        std::memcpy(out + done, chunk, static_cast<size_t>(piece));
    });
    FPosition += n;
    return n;
}

int32_t TWDBMemoryFile::Write(const void* buffer, int32_t count) {
    std::lock_guard guard(Section());
    if (count <= 0) {
        return count;
    }
    if (FPosition < 0) {
        return -1;
    }
    const int64_t end = FPosition + count;
    if (FSize < end) {
        SetCapacity(end);
        DefineUpTo(FPosition, end);
        FSize = end;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    ForEachPiece(count, [in](uint8_t* chunk, int32_t done, int32_t piece) {
        std::memcpy(chunk, in + done, static_cast<size_t>(piece));
    });
    FPosition = end;
    return count;
}

void TWDBMemoryFile::SetCapacity(int64_t value) {
    if (value <= 0) {
        FChunks.clear();
        FDefined = 0;
        return;
    }
    const int64_t wanted = RoundUpToGranularity(value, kChunkSize) / kChunkSize;
    while (static_cast<int64_t>(FChunks.size()) < wanted) {
        auto chunk = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kChunkSize));
        PrepareFreshMemory(chunk.get(), static_cast<size_t>(kChunkSize));
        FChunks.push_back(std::move(chunk));
    }
}

void TWDBMemoryFile::DefineUpTo(int64_t from, int64_t to) {
    for (int64_t at = std::max(FDefined, int64_t{0}); at < from;) {
        const int64_t inChunk = at % kChunkSize;
        const int64_t piece = std::min(from - at, kChunkSize - inChunk);
        std::memset(FChunks[static_cast<size_t>(at / kChunkSize)].get() + inChunk, 0,
                    static_cast<size_t>(piece));
        at += piece;
    }
    FDefined = std::max(FDefined, to);
}

}  // namespace wrendb
