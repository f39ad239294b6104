/*
 * Keeps file contents in memory behind the file interface: one kind wholly in equal chunks, the
 * other in blocks counted against a budget shared through its manager, moving to an unnamed disk
 * file when that budget runs out. Public methods take the file's section lock, and the Held
 * variants and private helpers rely on the caller having it. In both kinds a write first secures
 * storage, then zeroes any gap before the write position, then copies. The defined mark tells how
 * far memory holds real content, since new storage is not cleared. Once spilled, a file stays on
 * disk until it is emptied.
 */
#include "engines/wrendb/foundation/wdb_memory_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_temp_folders.h"

namespace wrendb {

namespace {

// Where a seek from origin (0 start, 1 current, 2 end; others stay) puts a file's position;
// no clamping.
int64_t SoughtPosition(int64_t position, int64_t size, int64_t offset, uint8_t origin) {
    switch (origin) {
        case 0:
            return offset;
        case 1:
            return position + offset;
        case 2:
            return size + offset;
        default:
            return position;
    }
}

}  // namespace

int64_t TWDBMemoryFile::GetSize() {
    std::lock_guard guard(Section());
    return FSize;
}

// A negative size counts as 0. Storage comes first because DefineUpTo writes zeros into the
// chunks, and a position beyond the new end is pulled back to it.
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

// The result may lie before 0 or past the end. Read then returns 0 bytes; Write refuses a negative
// position but accepts one past the end and fills the gap.
int64_t TWDBMemoryFile::Seek(int64_t offset, uint8_t origin) {
    std::lock_guard guard(Section());
    FPosition = SoughtPosition(FPosition, FSize, offset, origin);
    return FPosition;
}

// Splits the range of count bytes at FPosition where chunks meet and hands copy the address in the
// chunk, the bytes already done and the piece's length. The chunks must cover the whole range, and
// FPosition is left for the caller to advance.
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
    // Cuts the read at the end of the file: at position 90 of a 100-byte file, a request for 50
    // returns 10, and at position 100 it returns 0.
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
    // Only a write passing the end needs storage or zeroing. FSize moves after SetCapacity, so a
    // failed allocation leaves size and position as they were.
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

// Grows to whole chunks and does not shrink, except that a value of 0 or less drops all chunks.
// FDefined must return to 0 with them, because chunks added later hold arbitrary bytes.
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

// Zeroes from the defined mark up to from, then moves the mark to at least to. With 100 bytes
// defined, a write of 50 at position 300 clears 100 to 299 and sets the mark to 350; the caller
// must fill 300 to 349 itself. The chunks must already exist.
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

// ---------------------------------------------------------------------------------------------
// Spill files

namespace {

// Blocks below this index double from kFirstBlockSize; the first full-size block starts at
// kSmallBytes.
constexpr size_t kSmallBlocks =
    static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(TWDBSpillFile::kBlockSize)) -
                        std::countr_zero(static_cast<uint64_t>(TWDBSpillFile::kFirstBlockSize)));
// The doubling blocks add up to one full block less the first block. With sizes of 4 and 32, for
// example, the small blocks are 4, 8 and 16, together 28 = 32 - 4.
constexpr int64_t kSmallBytes = TWDBSpillFile::kBlockSize - TWDBSpillFile::kFirstBlockSize;

// An unnamed file in folder (UTF-8, ending with "/"): O_TMPFILE, or on a file system without it
// a new name removed at once. -1 with errno set when neither can be had.
int CreateUnnamedFile(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors are taken as a lack of O_TMPFILE support and lead to the named file; with
    // other errors a second attempt is not made.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates processes and the atomic counter separates threads. A leftover
        // file of the same name gives EEXIST through O_EXCL, and the next round takes the next
        // number.
        const std::string name = folder + "spill-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1) + 1);
        fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// Full-size blocks given back by spill files, kept for the next ones up to kKeptBlockBytes:
// a block the process has written before costs a copy, a fresh one a fault for every page at
// its first touch as well (on virtual machines the larger part of a result's making).
constexpr size_t kKeptBlocks =
    static_cast<size_t>(TWDBSpillFile::kKeptBlockBytes / TWDBSpillFile::kBlockSize);

struct TKeptBlocks {
    std::mutex Mutex;
    std::vector<std::unique_ptr<uint8_t[]>> Blocks;
};

TKeptBlocks& KeptBlocks() {
    static TKeptBlocks* kept = new TKeptBlocks();  // never destroyed: used until exit
    return *kept;
}

// A block from the kept list still holds the bytes of an earlier file, and a new one is
// uninitialised, so callers must not expose bytes that DefineUpTo or a write has not set.
std::unique_ptr<uint8_t[]> NewBlock(int64_t size) {
    if (size == TWDBSpillFile::kBlockSize) {
        TKeptBlocks& kept = KeptBlocks();
        std::lock_guard guard(kept.Mutex);
        if (!kept.Blocks.empty()) {
            std::unique_ptr<uint8_t[]> block = std::move(kept.Blocks.back());
            kept.Blocks.pop_back();
            return block;
        }
    }
    auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    PrepareFreshMemory(block.get(), static_cast<size_t>(size));
    return block;
}

// Moves the blocks from index first on to the kept list while it has room and frees the rest.
// NewBlock hands kept blocks out as full-size ones, so first must not be below kSmallBlocks. The
// budget is not touched here; callers give back their share themselves.
void KeepBlocks(std::vector<std::unique_ptr<uint8_t[]>>& blocks, size_t first) noexcept {
    if (blocks.size() > first) {
        TKeptBlocks& kept = KeptBlocks();
        std::lock_guard guard(kept.Mutex);
        for (size_t b = first; b < blocks.size() && kept.Blocks.size() < kKeptBlocks; ++b) {
            if (kept.Blocks.capacity() == 0) {
                try {
                    // Reserving the full limit once means the push_back below cannot reallocate
                    // and throw inside this noexcept function. If the reservation fails, the
                    // blocks are simply freed.
                    kept.Blocks.reserve(kKeptBlocks);
                } catch (...) {
                    break;
                }
            }
            kept.Blocks.push_back(std::move(blocks[b]));
        }
    }
    blocks.clear();
}

}  // namespace

// Reserves all of bytes or nothing. A failed exchange reloads held, so the limit is tested again
// against what other files have taken meanwhile. Relaxed order is enough because the counter
// publishes no other data.
bool TWDBSpillFileManager::TakeMemory(int64_t bytes) noexcept {
    int64_t held = FHeld.load(std::memory_order_relaxed);
    do {
        if (held + bytes > FMemoryBytes) {
            return false;
        }
    } while (!FHeld.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

TWDBSpillFile::TWDBSpillFile(TWDBSpillFileManager& manager)
    : TWDBFile(manager), FSpillManager(manager) {}

TWDBSpillFile::~TWDBSpillFile() {
    Empty();
}

// Inverse of BlockStart for offsets of 0 or more. With sizes of 4 and 32, offset 13 gives 13 / 4 +
// 1 = 4, whose bit width 3 less 1 is block 2, covering 12 to 27. Offset 60 lies beyond the small
// 28 bytes and gives 3 + 32 / 32 = block 4, starting at 60.
size_t TWDBSpillFile::BlockOf(int64_t at) noexcept {
    if (at < kSmallBytes) {
        return static_cast<size_t>(std::bit_width(static_cast<uint64_t>(at / kFirstBlockSize + 1)) -
                                   1);
    }
    return kSmallBlocks + static_cast<size_t>((at - kSmallBytes) / kBlockSize);
}

int64_t TWDBSpillFile::BlockStart(size_t block) noexcept {
    if (block < kSmallBlocks) {
        return kFirstBlockSize * ((int64_t{1} << block) - 1);
    }
    return kSmallBytes + static_cast<int64_t>(block - kSmallBlocks) * kBlockSize;
}

int64_t TWDBSpillFile::BlockSize(size_t block) noexcept {
    return block < kSmallBlocks ? kFirstBlockSize << block : kBlockSize;
}

// Returns the file to its initial state: blocks, budget and disk file all go, so later writes
// start in memory again. Except in the destructor, callers hold the section lock. Pointers from
// ViewHeld and HoldForWrite are invalid afterwards.
void TWDBSpillFile::Empty() noexcept {
    NewContentStamp();
    KeepBlocks(FBlocks, kSmallBlocks);
    FSpillManager.GiveBackMemory(FHeld);
    FHeld = 0;
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    FSize = 0;
    FPosition = 0;
    FDefined = 0;
}

// Makes blocks cover the bytes before end, or returns false with nothing changed when the budget
// refuses. Whole blocks are charged, so FHeld equals BlockStart(FBlocks.size()). With a first
// block of 4, an empty file asked for 5 bytes takes two blocks and 12 bytes of budget.
bool TWDBSpillFile::HoldUpTo(int64_t end) {
    if (end <= 0) {
        return true;
    }
    const size_t wanted = BlockOf(end - 1) + 1;
    if (wanted <= FBlocks.size()) {
        return true;
    }
    const int64_t bytes = BlockStart(wanted) - BlockStart(FBlocks.size());
    if (!FSpillManager.TakeMemory(bytes)) {
        return false;
    }
    FHeld += bytes;
    try {
        // Blocks added before a failed allocation stay in the file and stay charged; only the
        // missing ones are refunded.
        while (FBlocks.size() < wanted) {
            FBlocks.push_back(NewBlock(BlockSize(FBlocks.size())));
        }
    } catch (...) {
        // The budget of the blocks not allocated goes back.
        const int64_t unused = BlockStart(wanted) - BlockStart(FBlocks.size());
        FSpillManager.GiveBackMemory(unused);
        FHeld -= unused;
        throw;
    }
    return true;
}

template <typename Copy>
void TWDBSpillFile::ForEachPiece(int32_t count, Copy&& copy) {
    int32_t done = 0;
    while (done < count) {
        const int64_t at = FPosition + done;
        const size_t block = BlockOf(at);
        const int64_t inBlock = at - BlockStart(block);
        const int32_t piece =
            static_cast<int32_t>(std::min<int64_t>(count - done, BlockSize(block) - inBlock));
        copy(FBlocks[block].get() + inBlock, done, piece);
        done += piece;
    }
}

// Works as in the memory file, over blocks of varying size. It applies only while the file is in
// memory, and HoldUpTo must have covered from beforehand.
void TWDBSpillFile::DefineUpTo(int64_t from, int64_t to) {
    for (int64_t at = FDefined; at < from;) {
        const size_t block = BlockOf(at);
        const int64_t inBlock = at - BlockStart(block);
        const int64_t piece = std::min(from - at, BlockSize(block) - inBlock);
        std::memset(FBlocks[block].get() + inBlock, 0, static_cast<size_t>(piece));
        at += piece;
    }
    FDefined = std::max(FDefined, to);
}

// Moves the contents to disk. The handle is set and the blocks released only after every byte is
// written, so a failure leaves the file intact in memory.
bool TWDBSpillFile::Spill() {
    const std::string folder = NormalizeOSPath(ProcessTempFolder(FSpillManager.TempTablesPath()));
    const int fd = CreateUnnamedFile(folder);
    if (fd < 0) {
        return false;
    }
    // Stops at FSize, as blocks may be held beyond the end, through HoldForWrite for instance,
    // whose bytes are not content.
    for (size_t block = 0; block < FBlocks.size() && BlockStart(block) < FSize; ++block) {
        const int64_t start = BlockStart(block);
        const auto length = static_cast<int32_t>(std::min(BlockSize(block), FSize - start));
        if (WriteFullyAt(fd, FBlocks[block].get(), length, start) != length) {
            // Closing may change errno, which SetSizeHeld reports when the spill fails.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
    NewContentStamp();
    KeepBlocks(FBlocks, kSmallBlocks);
    FSpillManager.GiveBackMemory(FHeld);
    FHeld = 0;
    FHandle = fd;
    return true;
}

int64_t TWDBSpillFile::GetSize() {
    std::lock_guard guard(Section());
    return FSize;
}

void TWDBSpillFile::SetSize(int64_t size) {
    std::lock_guard guard(Section());
    SetSizeHeld(size);
}

void TWDBSpillFile::SetSizeHeld(int64_t size) {
    size = std::max<int64_t>(size, 0);
    // A spill here writes the contents at their old size; the ftruncate below then brings the disk
    // file to the new one.
    if (FHandle < 0 && !HoldUpTo(size) && !Spill()) {
        RaiseLastOSError();
    }
    if (FHandle >= 0) {
        if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0) {
            RaiseLastOSError();
        }
    } else {
        // A shrink forgets the bytes beyond; a growth reads as zeros, as on disk.
        FDefined = std::min(FDefined, size);
        DefineUpTo(size, size);
    }
    FSize = size;
    FPosition = std::min(FPosition, FSize);
}

std::unique_ptr<TWDBFileStream> TWDBSpillFile::CreateStream() {
    std::lock_guard guard(Section());
    Empty();
    return TWDBFile::CreateStream();
}

void TWDBSpillFile::Delete() {
    std::lock_guard guard(Section());
    Empty();
}

int64_t TWDBSpillFile::Seek(int64_t offset, uint8_t origin) {
    std::lock_guard guard(Section());
    return SeekHeld(offset, origin);
}

int64_t TWDBSpillFile::SeekHeld(int64_t offset, uint8_t origin) {
    FPosition = SoughtPosition(FPosition, FSize, offset, origin);
    return FPosition;
}

// Gives direct access without copying or moving the position. The view ends at the block's or the
// file's end, so viewed may be less than count. Null means there is nothing to view in memory,
// which includes a spilled file. The pointer outlives the lock but not a spill or an emptying.
const uint8_t* TWDBSpillFile::ViewHeld(int64_t offset, int32_t count, int32_t& viewed) {
    std::lock_guard guard(Section());
    viewed = 0;
    if (FHandle >= 0 || offset < 0 || offset >= FSize || count <= 0) {
        return nullptr;
    }
    const size_t block = BlockOf(offset);
    const int64_t inBlock = offset - BlockStart(block);
    viewed = static_cast<int32_t>(
        std::min({int64_t{count}, FSize - offset, BlockSize(block) - inBlock}));
    return FBlocks[block].get() + inBlock;
}

// Lends block memory for the caller to fill before passing it to Write at the same offset. Size,
// position and defined mark stay unchanged, so the bytes become content only through that Write. A
// refused budget gives null rather than a spill, and held stops at the block's end.
uint8_t* TWDBSpillFile::HoldForWrite(int64_t offset, int32_t count, int32_t& held) {
    std::lock_guard guard(Section());
    held = 0;
    if (FHandle >= 0 || offset < 0 || count <= 0) {
        return nullptr;
    }
    const size_t block = BlockOf(offset);
    const int64_t inBlock = offset - BlockStart(block);
    const int64_t piece = std::min(int64_t{count}, BlockSize(block) - inBlock);
    if (!HoldUpTo(offset + piece)) {
        return nullptr;
    }
    held = static_cast<int32_t>(piece);
    return FBlocks[block].get() + inBlock;
}

int32_t TWDBSpillFile::Read(void* buffer, int32_t count) {
    std::lock_guard guard(Section());
    return ReadHeld(buffer, count);
}

int32_t TWDBSpillFile::ReadHeld(void* buffer, int32_t count) {
    if (FPosition < 0 || FPosition > FSize || count <= 0) {
        return 0;
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
    auto* out = static_cast<uint8_t*>(buffer);
    if (FHandle >= 0) {
        // The transfer names its offset, so FPosition alone tracks the place and the descriptor's
        // own position does not matter. A result of 0 or less leaves it unmoved.
        const int32_t done = ReadFullyAt(FHandle, out, n, FPosition);
        if (done > 0) {
            FPosition += done;
        }
        return done;
    }
    ForEachPiece(n, [out](uint8_t* block, int32_t done, int32_t piece) {
        std::memcpy(out + done, block, static_cast<size_t>(piece));
    });
    FPosition += n;
    return n;
}

int32_t TWDBSpillFile::Write(const void* buffer, int32_t count) {
    std::lock_guard guard(Section());
    return WriteHeld(buffer, count);
}

int32_t TWDBSpillFile::WriteHeld(const void* buffer, int32_t count) {
    if (count <= 0) {
        return count;
    }
    if (FPosition < 0) {
        return -1;
    }
    const int64_t end = FPosition + count;
    // Bytes lent by HoldForWrite are already covered by blocks, so writing them back at their
    // offset does not spill and release the memory that buffer points to.
    if (FHandle < 0 && !HoldUpTo(end) && !Spill()) {
        return -1;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (FHandle >= 0) {
        const int32_t done = WriteFullyAt(FHandle, in, count, FPosition);
        if (done < 0) {
            return -1;
        }
        // A short disk write counts for what it stored: position and size advance by done, not
        // count.
        FPosition += done;
        FSize = std::max(FSize, FPosition);
        return done;
    }
    if (FSize < end) {
        // Marks the range up to end as defined before the copy fills it, and zeroes only what lies
        // below FPosition, leaving bytes already placed through HoldForWrite untouched.
        DefineUpTo(FPosition, end);
        FSize = end;
    }
    ForEachPiece(count, [in](uint8_t* block, int32_t done, int32_t piece) {
        // Bytes written where HoldForWrite held them are in place already.
        if (block != in + done) {
            std::memcpy(block, in + done, static_cast<size_t>(piece));
        }
    });
    FPosition = end;
    return count;
}

}  // namespace wrendb
