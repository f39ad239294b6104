// The memory stream keeps a logical capacity (a multiple of the granularity, as the formats and
// callers see it) apart from the bytes really allocated, which grow geometrically so that a
// long run of small writes costs amortised constant time.
//
// Zeroing rule: callers see the bytes below the capacity (Memory(), SetSize, the space
// operations), never the allocation beyond it. So bytes are zeroed when the capacity first
// reaches them, and then only those the write that moves it does not cover: a growing append
// zeroes at most the few bytes between its end and the next multiple of the granularity.
// Zero-filling each geometric growth whole wrote every byte of a long stream twice.

#include "engines/wrendb/foundation/wdb_memory_stream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engines/wrendb/foundation/wdb_blowfish.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "platform/base/exception.h"

namespace wrendb {

// Implements an in-memory stream over one contiguous block, either its own heap block or memory
// lent by the caller. Writers call `ReserveWrite` first, which fixes `FWriteEnd` and may move the
// block, then copy at `FPosition`; variable and fixed-size readers share `Take`, which cuts a
// request to the bytes that remain. Three lengths are kept apart: `FSize` for the contents,
// `FCapacity` for the bytes callers may see and `FAllocated` for the block itself. Strings are
// converted to the stream's character set on the way in and back on the way out, and runs of the
// contents can be enciphered in place.
static_assert(std::endian::native == std::endian::little,
              "the typed items are copied as little-endian host values");

namespace {

constexpr int64_t kMaxStreamSize = std::numeric_limits<int32_t>::max();
// The largest capacity: the largest multiple of the granularity a 32-bit size can hold.
constexpr int64_t kMaxCapacity = kMaxStreamSize / 8 * 8;
// The largest block an emptied stream keeps (SetSize(0)); a larger one goes back to the heap.
constexpr int64_t kKeptAllocation = 64 * 1024;

// For sizes of 0 or more: 13 gives 20 / 8 * 8 = 16, while 16 gives 23 / 8 * 8 = 16 and so stays as
// it is.
int64_t RoundUpTo8(int64_t n) {
    return (n + 7) / 8 * 8;
}

[[noreturn]] void RaiseTooLarge() {
    throw platform::Exception(std::u16string(u"Cannot grow memory stream beyond 2 GB"));
}

// A fresh part at least this large is asked for huge pages before it is mapped: a cursor
// stream's copy of a large table reserves a hundred megabytes at once, and mapping and
// unmapping it in 4 KB pages costs about four times the processor time it takes in 2 MB pages.
constexpr int64_t kHugePageAdviceBytes = 8 * 1024 * 1024;

// Moves `buffer` (of `allocated` bytes) into a block of `allocation` bytes, the fresh part
// prepared; answers the new block.
uint8_t* Regrow(uint8_t* buffer, int64_t allocated, int64_t allocation) {
    // When `realloc` fails, the old block is still valid. Callers assign `FBuffer` and
    // `FAllocated` after this function returns, so the exception leaves the stream as it was.
    void* grown = std::realloc(buffer, static_cast<size_t>(allocation));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    auto* bytes = static_cast<uint8_t*>(grown);
    // The threshold is compared with the fresh part, not the whole block: growing from 100 MB to
    // 104 MB adds 4 MB and gives no advice.
    if (allocation - allocated >= kHugePageAdviceBytes) {
        AdviseHugePages(bytes + allocated, static_cast<size_t>(allocation - allocated));
    }
    PrepareFreshMemory(bytes + allocated, static_cast<size_t>(allocation - allocated));
    return bytes;
}

}  // namespace

TWDBMemoryStream::TWDBMemoryStream(int32_t charSet) : TWDBStream(charSet) {}

// Wraps memory that the caller keeps owning, so it has to outlive the stream. Size, capacity and
// allocation all start equal, with a negative size taken as 0; a write past that end therefore
// takes the growing path, which raises for foreign memory.
TWDBMemoryStream::TWDBMemoryStream(int32_t charSet, void* memory, int32_t size)
    : TWDBStream(charSet),
      FBuffer(static_cast<uint8_t*>(memory)),
      FOwnsMemory(false),
      FSize(std::max(size, 0)),
      FCapacity(std::max(size, 0)),
      FAllocated(std::max(size, 0)) {}

TWDBMemoryStream::~TWDBMemoryStream() {
    if (FOwnsMemory) {
        std::free(FBuffer);
    }
}

void TWDBMemoryStream::SetPosition(int64_t value) {
    // Clamps to [0, `FSize`], unlike `Seek`, which may leave the position beyond the size.
    FPosition = value < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(value, FSize));
}

void TWDBMemoryStream::SetSize(int64_t value) {
    if (value < 0) {
        value = 0;
    }
    // Tested before ownership, so a stream on foreign memory accepts its present size; a different
    // one raises, even a smaller one.
    if (value == FSize) {
        return;
    }
    if (!FOwnsMemory) {
        throw platform::Exception(
            std::u16string(u"Cannot reallocate memory stream when stream does not own memory"));
    }
    if (value > kMaxStreamSize) {
        RaiseTooLarge();
    }
    // Comes before the size is changed because it can raise; `FSize` then still describes the old
    // contents. For 0 it also empties the stream, so growing again zeroes the bytes that come back
    // into view.
    SetCapacity(value);
    FSize = static_cast<int32_t>(value);
    if (FPosition > FSize) {
        FPosition = FSize;
    }
}

// Raises the capacity, and the allocation when needed, but leaves `FSize` to the caller.
// `newCapacity` must not be below `FCapacity`, since the old capacity is the lower bound of the
// clamps below.
void TWDBMemoryStream::Grow(int64_t newCapacity, int64_t writeFrom, int64_t writeTo) {
    if (newCapacity > kMaxCapacity) {
        RaiseTooLarge();
    }
    if (newCapacity > FAllocated) {
        // Growth by half keeps repeated small appends cheap. With 1,000 bytes allocated and 1,008
        // wanted, the larger of 1,008 and 1,500 is taken and rounded up to 1,504.
        int64_t allocation = std::max<int64_t>(newCapacity, FAllocated + FAllocated / 2);
        allocation = std::min<int64_t>(RoundUpTo8(allocation), kMaxCapacity);
        allocation = std::max<int64_t>(allocation, newCapacity);
        FBuffer = Regrow(FBuffer, FAllocated, allocation);
        FAllocated = allocation;
    }
    // Zero the newly visible bytes outside [writeFrom, writeTo), which the caller writes next.
    const int64_t from = FCapacity;
    // With capacity 16, a new capacity of 32 and a write of [20, 27), the kept range is [20, 27),
    // so bytes 16 to 19 and 27 to 31 are zeroed. A write starting below the old capacity is cut to
    // begin there, and an empty range at or below it has the whole new part zeroed.
    const int64_t keepFrom = std::clamp(writeFrom, from, newCapacity);
    const int64_t keepTo = std::clamp(writeTo, keepFrom, newCapacity);
    std::memset(FBuffer + from, 0, static_cast<size_t>(keepFrom - from));
    std::memset(FBuffer + keepTo, 0, static_cast<size_t>(newCapacity - keepTo));
    FCapacity = static_cast<int32_t>(newCapacity);
}

void TWDBMemoryStream::SetCapacity(int64_t n) {
    if (n > kMaxStreamSize) {
        RaiseTooLarge();
    }
    // With a granularity of 8, a request for 13 becomes 16. Zero and negative requests pass
    // unrounded and take the emptying branch below.
    const int64_t rounded = n <= 0 ? n : (n + FGranularity - 1) / FGranularity * FGranularity;
    if (!FOwnsMemory) {
        // Foreign memory keeps its size: only a request that fits is a no-op.
        if (rounded > FCapacity) {
            throw platform::Exception(std::u16string(
                u"Cannot reallocate memory stream when stream does not own memory"));
        }
        return;
    }
    if (rounded <= 0) {
        // An emptied stream keeps a small block for its next contents (a BLOB value's stream
        // is emptied and filled again for every row); its bytes are zeroed again as the
        // capacity grows back over them, so nothing of the old contents shows.
        if (FShrinkCapacity || FAllocated > kKeptAllocation) {
            std::free(FBuffer);
            FBuffer = nullptr;
            FAllocated = 0;
        }
        // `FAllocated` keeps its value when the block was kept, so the next growth that fits in it
        // needs no `realloc`.
        FCapacity = static_cast<int32_t>(std::max<int64_t>(n, 0));
        FSize = FCapacity;
        if (FPosition > FSize) {
            FPosition = FSize;
        }
        return;
    }
    if (FCapacity < rounded) {
        Grow(rounded);
    } else if (FShrinkCapacity && rounded < FCapacity) {
        // A failed shrink is not an error: the old, larger block stays in use and `FAllocated`
        // goes on telling its real size, while the capacity drops either way.
        void* shrunk = std::realloc(FBuffer, static_cast<size_t>(rounded));
        if (shrunk != nullptr) {
            FBuffer = static_cast<uint8_t*>(shrunk);
            FAllocated = rounded;
        }
        FCapacity = static_cast<int32_t>(rounded);
        // Compares with the exact request, not the rounded one: at granularity 8, a request for 13
        // leaves a capacity of 16 but cuts a longer size to 13.
        if (n < FSize) {
            FSize = static_cast<int32_t>(n);
            if (FPosition > FSize) {
                FPosition = FSize;
            }
        }
    }
}

// Enlarges the allocation ahead of large writes without touching size, capacity or position, so
// the reserved bytes stay out of callers' sight and need no zeroing yet. A request beyond the
// largest capacity is cut to it rather than refused, and foreign memory is left alone.
void TWDBMemoryStream::Reserve(int64_t bytes) {
    const int64_t allocation = std::min<int64_t>(RoundUpTo8(bytes), kMaxCapacity);
    if (!FOwnsMemory || allocation <= FAllocated) {
        return;
    }
    FBuffer = Regrow(FBuffer, FAllocated, allocation);
    FAllocated = allocation;
}

void TWDBMemoryStream::ReserveWriteSlow(int32_t count) {
    // Added in 64 bits, so a position near 2 GB plus the count cannot wrap before the limit is
    // checked.
    const int64_t end = static_cast<int64_t>(FPosition) + std::max(count, 0);
    if (end > kMaxStreamSize) {
        RaiseTooLarge();
    }
    // The write's end is recorded for the callers, which set `FPosition` to it when they are done.
    // The position itself must not move here, as they still copy to it.
    FWriteEnd = static_cast<int32_t>(end);
    if (FSize >= FWriteEnd) {
        return;
    }
    if (!FOwnsMemory) {
        // The end lies beyond `FSize` here, so `SetSize` cannot leave through its equal-size
        // return and reaches its ownership check.
        SetSize(FWriteEnd);  // raises
        return;
    }
    // Growing: the logical capacity moves to the next multiple of the granularity.
    const int64_t rounded = RoundUpTo8(end);
    if (rounded > FCapacity) {
        Grow(rounded, FPosition, end);
    }
    // The size already covers the reserved bytes, though they are not yet written. The caller has
    // to fill the range up to `FWriteEnd`, because freshly exposed bytes of it were left out of
    // the zeroing.
    FSize = FWriteEnd;
}

// Runs from byte 0 whatever the position, over the whole contents when the count is 0 or less. The
// value of `UpdateCRC32` is returned as it comes, with no final inversion applied here.
uint32_t TWDBMemoryStream::CalcCRC32(int32_t count) {
    const int32_t n = count <= 0 ? FSize : std::min(count, FSize);
    return UpdateCRC32(0xFFFFFFFFu, FBuffer, static_cast<size_t>(n));
}

int64_t TWDBMemoryStream::Seek(int64_t offset, uint8_t origin) {
    int64_t target = FPosition;
    switch (origin) {
        case kSeekFromBeginning:
            target = offset;
            break;
        case kSeekFromCurrent:
            target = static_cast<int64_t>(FPosition) + offset;
            break;
        case kSeekFromEnd:
            target = static_cast<int64_t>(FSize) + offset;
            break;
        default:
            break;
    }
    // The upper bound is the largest stream size, not `FSize`, so the position may come to lie
    // past the contents; a write there grows the stream, and `Grow` zeroes the part of the gap
    // above the old capacity. An unknown origin keeps the position.
    FPosition = static_cast<int32_t>(std::clamp<int64_t>(target, 0, kMaxStreamSize));
    return FPosition;
}

// The readers' shared step: returns a view of up to `want` bytes and moves past them. With 3 bytes
// remaining, a request for 10 yields 3. The view points into `FBuffer`, so it must be used before
// anything reallocates or frees the block. `want` is 64-bit so callers can pass a doubled unit
// count without overflow.
std::span<const uint8_t> TWDBMemoryStream::Take(int64_t want) {
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(want, 0, GetRemaining()));
    std::span<const uint8_t> taken(FBuffer + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return taken;
}

// The vector is not resized: reading 10 bytes at offset 6 of an 8-byte vector is cut to 2. An
// offset equal to its size is accepted and reads nothing.
int32_t TWDBMemoryStream::ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count) {
    if (count <= 0 || offset < 0 || static_cast<size_t>(offset) > bytes.size()) {
        return 0;
    }
    count = static_cast<int32_t>(std::min<size_t>(count, bytes.size() - offset));
    return Read(bytes.data() + offset, count);
}

int32_t TWDBMemoryStream::Read(void* buffer, int32_t count) {
    const std::span<const uint8_t> taken = Take(count);
    // An empty result skips the copy, so `buffer` is not touched when nothing is read.
    if (!taken.empty()) {
        std::memcpy(buffer, taken.data(), taken.size());
    }
    return static_cast<int32_t>(taken.size());
}

int32_t TWDBMemoryStream::WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                                         int32_t count) {
    if (count <= 0 || offset < 0 || static_cast<size_t>(offset) > bytes.size()) {
        return 0;
    }
    // Limits the count to what the vector holds after the offset: offset 6 and count 10 on 8 bytes
    // writes 2.
    count = static_cast<int32_t>(std::min<size_t>(count, bytes.size() - offset));
    return Write(bytes.data() + offset, count);
}

int32_t TWDBMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) {
        return 0;
    }
    // May move the block, so `FBuffer` is read after it, and `buffer` must not point into this
    // stream's own block.
    ReserveWrite(count);
    std::memcpy(FBuffer + FPosition, buffer, static_cast<size_t>(count));
    FPosition = FWriteEnd;
    return count;
}

// ---- Memory operations ----------------------------------------------------------------------

void TWDBMemoryStream::WriteZeros(int32_t count) {
    // Overwrites what remains after the position and does not grow the stream; a count of 0 or
    // less means all of the remainder.
    const int32_t remaining = GetRemaining();
    const int32_t n = count <= 0 ? remaining : std::min(count, remaining);
    if (n > 0) {
        std::memset(FBuffer + FPosition, 0, static_cast<size_t>(n));
        FPosition += n;
    }
}

void TWDBMemoryStream::CopyBytesTo(TWDBMemoryStream& dest, int32_t count) {
    const int32_t remaining = GetRemaining();
    int32_t n = count <= 0 ? remaining : std::min(count, remaining);
    // The limit is the destination's capacity, not its size, and neither its size nor either
    // position changes. The caller sets the destination's size if the copied bytes are to count as
    // contents. `memmove` allows both streams to be the same one.
    n = std::min(n, dest.FCapacity - dest.FPosition);
    if (n > 0) {
        std::memmove(dest.FBuffer + dest.FPosition, FBuffer + FPosition, static_cast<size_t>(n));
    }
}

void TWDBMemoryStream::InsertSpace(int32_t count, int32_t endOffset) {
    // Keeps the shifted bytes within the capacity. With capacity 12, position 2, count 3 and end
    // 10, the end becomes 9 and bytes 2 to 8 move to 5 to 11. The gap keeps its old bytes for the
    // caller to overwrite, and size and position stay.
    endOffset = std::min(endOffset, FCapacity - std::max(count, 0));
    if (count <= 0 || endOffset <= FPosition) {
        return;
    }
    std::memmove(FBuffer + FPosition + count, FBuffer + FPosition,
                 static_cast<size_t>(endOffset - FPosition));
}

void TWDBMemoryStream::DeleteSpace(int32_t count, int32_t endOffset) {
    endOffset = std::min(endOffset, FCapacity);
    if (count <= 0 || endOffset <= FPosition) {
        return;
    }
    // With position 2, count 3 and end 10, bytes 5 to 9 move down to 2 to 6 and bytes 7 to 9 are
    // zeroed. A count larger than the range is cut to it, so nothing moves and the whole range is
    // zeroed. Size and position stay.
    count = std::min(count, endOffset - FPosition);
    std::memmove(FBuffer + FPosition, FBuffer + FPosition + count,
                 static_cast<size_t>(endOffset - FPosition - count));
    std::memset(FBuffer + endOffset - count, 0, static_cast<size_t>(count));
}

int32_t TWDBMemoryStream::WriteToStream(TWDBStream& dest, int32_t count) {
    const int32_t remaining = GetRemaining();
    const int32_t n = count <= 0 ? remaining : std::min(count, remaining);
    if (n <= 0) {
        return 0;
    }
    const int32_t written = dest.Write(FBuffer + FPosition, n);
    // Advances by what the destination accepted, so a short write can be resumed from here. A
    // negative result is passed on and leaves the position alone.
    FPosition += std::max(written, 0);
    return written;
}

// Unlike `WriteToStream`, starts at byte 0 and neither uses nor moves the position.
int32_t TWDBMemoryStream::SaveToStream(TWDBStream& dest, int32_t count) {
    const int32_t n = count <= 0 ? FSize : std::min(count, FSize);
    if (n <= 0) {
        return 0;
    }
    return dest.Write(FBuffer, n);
}

int32_t TWDBMemoryStream::ReadFromStream(TWDBStream& source, int32_t count) {
    const int32_t remaining = GetRemaining();
    int32_t n = count;
    if (n <= 0) {
        const int64_t sourceRemaining = source.GetSize() - source.GetPosition();
        // Without a count, takes what is left in the source, cut to the room left here; the caller
        // must have sized this stream beforehand.
        n = static_cast<int32_t>(std::clamp<int64_t>(sourceRemaining, 0, remaining));
    }
    n = std::min(n, remaining);  // never grows
    if (n <= 0) {
        return 0;
    }
    const int32_t got = source.Read(FBuffer + FPosition, n);
    FPosition += std::max(got, 0);
    return got;
}

int32_t TWDBMemoryStream::LoadFromStream(TWDBStream& source, int32_t count) {
    if (count <= 0) {
        // A count of 0 or less rewinds the source and loads it whole; a positive count reads from
        // the source's current position instead.
        source.SetPosition(0);
        const int64_t size = source.GetSize();
        if (size > kMaxStreamSize) {
            RaiseTooLarge();
        }
        count = static_cast<int32_t>(size);
    }
    // The size grows to the count but is not reduced: loading 10 bytes into a 30-byte stream
    // replaces bytes 0 to 9 and keeps the other 20. The position is not moved to the end of the
    // loaded bytes.
    if (FSize < count) {
        SetSize(count);
    }
    if (count <= 0) {
        return 0;
    }
    return source.Read(FBuffer, count);
}

// ---- Cipher ---------------------------------------------------------------------------------

TWDBBlowfish& TWDBMemoryStream::Cipher() {
    // Made on first use: most streams never encipher, and the cipher's tables are 4 KB.
    if (!FCipher) {
        FCipher = std::make_unique<TWDBBlowfish>();
    }
    return *FCipher;
}

void TWDBMemoryStream::SetEncryptionKey(const TWDBDigest& digest) {
    Cipher().Initialize(digest);
}

void TWDBMemoryStream::CipherRun(int32_t count, bool encrypt) {
    const int32_t remaining = GetRemaining();
    const int32_t n = count <= 0 ? remaining : std::min(count, remaining);
    // The cipher works on whole 8-byte blocks. For 21 bytes it processes 2 blocks, moves the
    // position by 16 and leaves the last 5 bytes as they were.
    const int32_t blocks = n / 8;
    if (blocks > 0) {
        const size_t length = static_cast<size_t>(blocks) * 8;
        if (encrypt) {
            Cipher().EncryptRun(FBuffer + FPosition, length);
        } else {
            Cipher().DecryptRun(FBuffer + FPosition, length);
        }
        FPosition += blocks * 8;
    }
    // Every run is a chain of its own, also when it held no whole block.
    Cipher().ResetChain();
}

void TWDBMemoryStream::Encrypt(int32_t count) {
    CipherRun(count, true);
}

void TWDBMemoryStream::Decrypt(int32_t count) {
    CipherRun(count, false);
}

// ---- Strings and bytes ----------------------------------------------------------------------

void TWDBMemoryStream::WriteUnits(const void* data, int32_t bytes) {
    // The room must already be reserved, as nothing is checked here. Skipping an empty run also
    // avoids passing `memcpy` the null pointer an empty view may hold.
    if (bytes > 0) {
        std::memcpy(FBuffer + FPosition, data, static_cast<size_t>(bytes));
        FPosition += bytes;
    }
}

void TWDBMemoryStream::WritePrefix(int32_t count, bool shortPrefix) {
    if (shortPrefix) {
        // The narrowing loses nothing when the count came from `ChosenLength`, which cuts it to
        // 65,535 for a short prefix.
        const uint16_t n = static_cast<uint16_t>(count);
        std::memcpy(FBuffer + FPosition, &n, 2);
        FPosition += 2;
    } else {
        std::memcpy(FBuffer + FPosition, &count, 4);
        FPosition += 4;
    }
}

int32_t TWDBMemoryStream::ReadPrefix(bool shortPrefix) {
    // The four-byte form is signed and comes from the stream's contents, so callers raise a
    // negative count to 0 before taking bytes.
    return shortPrefix ? static_cast<int32_t>(ReadWord()) : ReadInteger();
}

namespace {

int32_t ChosenLength(int32_t length, size_t available, bool shortPrefix) {
    // A length of 0 or less means the whole text, and a larger one than the text holds is cut.
    // Length 10 on 4 units gives 4; length 0 on 70,000 units gives 70,000, or 65,535 with a short
    // prefix.
    int64_t n = length <= 0 ? static_cast<int64_t>(available)
                            : std::min<int64_t>(length, static_cast<int64_t>(available));
    // A short prefix holds at most 65,535 units; the text is cut to what the prefix can say.
    if (shortPrefix) {
        n = std::min<int64_t>(n, 0xFFFF);
    }
    return static_cast<int32_t>(std::min<int64_t>(n, kMaxStreamSize / 2));
}

}  // namespace

void TWDBMemoryStream::WriteUnicodeString(std::u16string_view text, bool shortPrefix,
                                          int32_t length, int32_t codePage) {
    const int32_t prefix = shortPrefix ? 2 : 4;
    if (CharSet() == kStreamCharSetUnicode) {
        // The prefix counts units, not bytes: three characters with a short prefix store the count
        // 3 and take 2 + 6 = 8 bytes.
        const int32_t n = ChosenLength(length, text.size(), shortPrefix);
        ReserveWrite(2 * n + prefix);
        WritePrefix(n, shortPrefix);
        WriteUnits(text.data(), 2 * n);
        FPosition = FWriteEnd;
    } else if (CharSet() == kStreamCharSetAnsi) {
        // Converted before the length is chosen, because length and prefix count bytes of the code
        // page here, which can differ in number from the UTF-16 units. With neither character set,
        // nothing is written.
        const std::string bytes = UnicodeToAnsiStr(text, codePage);
        const int32_t n = ChosenLength(length, bytes.size(), shortPrefix);
        ReserveWrite(n + prefix);
        WritePrefix(n, shortPrefix);
        WriteUnits(bytes.data(), n);
        FPosition = FWriteEnd;
    }
}

// Mirrors `WriteUnicodeString`: the layout follows the stream's character set, not the argument's
// type, so either reader can read what either writer stored. `codePage` matters just when a
// conversion is needed.
void TWDBMemoryStream::WriteAnsiString(std::string_view text, bool shortPrefix, int32_t length,
                                       int32_t codePage) {
    const int32_t prefix = shortPrefix ? 2 : 4;
    if (CharSet() == kStreamCharSetUnicode) {
        const std::u16string units = AnsiToUnicodeStr(text, codePage);
        const int32_t n = ChosenLength(length, units.size(), shortPrefix);
        ReserveWrite(2 * n + prefix);
        WritePrefix(n, shortPrefix);
        WriteUnits(units.data(), 2 * n);
        FPosition = FWriteEnd;
    } else if (CharSet() == kStreamCharSetAnsi) {
        const int32_t n = ChosenLength(length, text.size(), shortPrefix);
        ReserveWrite(n + prefix);
        WritePrefix(n, shortPrefix);
        WriteUnits(text.data(), n);
        FPosition = FWriteEnd;
    }
}

void TWDBMemoryStream::ReadUnicodeString(std::u16string& text, bool shortPrefix,
                                         int32_t codePage) {
    if (CharSet() == kStreamCharSetUnicode) {
        const int32_t n = ReadPrefix(shortPrefix);
        // The prefix is widened before doubling, so a huge count is simply cut to what remains.
        // With a count of 5 and 7 bytes left, all 7 are consumed and 3 whole units result, the odd
        // byte being dropped.
        const std::span<const uint8_t> taken = Take(2 * static_cast<int64_t>(std::max(n, 0)));
        text.resize(taken.size() / 2);
        if (!text.empty()) {
            std::memcpy(text.data(), taken.data(), text.size() * 2);
        }
    } else if (CharSet() == kStreamCharSetAnsi) {
        const int32_t n = ReadPrefix(shortPrefix);
        const std::span<const uint8_t> taken = Take(std::max(n, 0));
        text = AnsiToUnicodeStr(
            std::string_view(reinterpret_cast<const char*>(taken.data()), taken.size()), codePage);
    }
}

void TWDBMemoryStream::ReadAnsiString(std::string& text, bool shortPrefix, int32_t codePage) {
    if (CharSet() == kStreamCharSetUnicode) {
        const int32_t n = ReadPrefix(shortPrefix);
        const std::span<const uint8_t> taken = Take(2 * static_cast<int64_t>(std::max(n, 0)));
        // Copied into a string of its own before conversion, which also spares reading the
        // stream's bytes as 16-bit units at an address that may be odd.
        std::u16string units(taken.size() / 2, u'\0');
        if (!units.empty()) {
            std::memcpy(units.data(), taken.data(), units.size() * 2);
        }
        text = UnicodeToAnsiStr(units, codePage);
    } else if (CharSet() == kStreamCharSetAnsi) {
        const int32_t n = ReadPrefix(shortPrefix);
        const std::span<const uint8_t> taken = Take(std::max(n, 0));
        text.assign(reinterpret_cast<const char*>(taken.data()), taken.size());
    }
}

// Stores exactly `n` units without a prefix, so the reader must be given the same `n`. Longer text
// is cut and shorter text is padded with blanks: two characters with `n` = 4 take 8 bytes, the
// last 4 of them blanks.
void TWDBMemoryStream::WriteFixedUnicodeString(std::u16string_view text, int32_t n,
                                               int32_t codePage) {
    if (n <= 0) {
        return;
    }
    if (CharSet() == kStreamCharSetUnicode) {
        const int32_t copied = static_cast<int32_t>(std::min<size_t>(n, text.size()));
        ReserveWrite(2 * n);
        WriteUnits(text.data(), 2 * copied);
        for (int32_t i = copied; i < n; ++i) {
            const char16_t blank = u' ';
            WriteUnits(&blank, 2);
        }
        FPosition = FWriteEnd;
    } else if (CharSet() == kStreamCharSetAnsi) {
        // `n` now counts bytes of the code page. The two fixed writers hand over to each other at
        // most once, since each handles its own character set directly.
        WriteFixedAnsiString(UnicodeToAnsiStr(text, codePage), n, codePage);
    }
}

void TWDBMemoryStream::WriteFixedAnsiString(std::string_view text, int32_t n, int32_t codePage) {
    if (n <= 0) {
        return;
    }
    if (CharSet() == kStreamCharSetAnsi) {
        const int32_t copied = static_cast<int32_t>(std::min<size_t>(n, text.size()));
        ReserveWrite(n);
        WriteUnits(text.data(), copied);
        // `WriteUnits` has moved the position past the copied text, so the blanks fill the rest of
        // the field up to `FWriteEnd`.
        std::memset(FBuffer + FPosition, ' ', static_cast<size_t>(n - copied));
        FPosition = FWriteEnd;
    } else if (CharSet() == kStreamCharSetUnicode) {
        WriteFixedUnicodeString(AnsiToUnicodeStr(text, codePage), n, codePage);
    }
}

// Padding blanks are returned as part of the text. If fewer than `n` units remain, the text is
// shorter; with neither character set, `text` keeps its old value.
void TWDBMemoryStream::ReadFixedUnicodeString(std::u16string& text, int32_t n, int32_t codePage) {
    if (CharSet() == kStreamCharSetUnicode) {
        const std::span<const uint8_t> taken = Take(2 * static_cast<int64_t>(std::max(n, 0)));
        text.resize(taken.size() / 2);
        if (!text.empty()) {
            std::memcpy(text.data(), taken.data(), text.size() * 2);
        }
    } else if (CharSet() == kStreamCharSetAnsi) {
        const std::span<const uint8_t> taken = Take(std::max(n, 0));
        text = AnsiToUnicodeStr(
            std::string_view(reinterpret_cast<const char*>(taken.data()), taken.size()), codePage);
    }
}

void TWDBMemoryStream::ReadFixedAnsiString(std::string& text, int32_t n, int32_t codePage) {
    if (CharSet() == kStreamCharSetAnsi) {
        const std::span<const uint8_t> taken = Take(std::max(n, 0));
        text.assign(reinterpret_cast<const char*>(taken.data()), taken.size());
    } else if (CharSet() == kStreamCharSetUnicode) {
        std::u16string units;
        // The Unicode reader takes its direct branch here, so `n` counts units and the conversion
        // to the code page is done once, below.
        ReadFixedUnicodeString(units, n, codePage);
        text = UnicodeToAnsiStr(units, codePage);
    }
}

// Uses the strings' prefixed layout but ignores the character set, so the prefix is a byte count
// in both kinds of stream.
void TWDBMemoryStream::WriteBytes(std::span<const uint8_t> data, int32_t length,
                                  bool shortPrefix) {
    const int32_t n = ChosenLength(length, data.size(), shortPrefix);
    ReserveWrite(n + (shortPrefix ? 2 : 4));
    WritePrefix(n, shortPrefix);
    WriteUnits(data.data(), n);
    FPosition = FWriteEnd;
}

void TWDBMemoryStream::ReadBytes(std::vector<uint8_t>& data, bool shortPrefix) {
    const int32_t n = ReadPrefix(shortPrefix);
    // A prefix larger than the remainder yields just the bytes that are there, and a negative one
    // yields none; the vector's old contents are replaced either way.
    const std::span<const uint8_t> taken = Take(std::max(n, 0));
    data.assign(taken.begin(), taken.end());
}

void TWDBMemoryStream::WriteFixedBytes(std::span<const uint8_t> data, int32_t n) {
    if (n <= 0) {
        return;
    }
    const int32_t copied = static_cast<int32_t>(std::min<size_t>(n, data.size()));
    ReserveWrite(n);
    WriteUnits(data.data(), copied);
    // Pads with zeros where the fixed strings use blanks: 3 bytes with `n` = 5 are followed by 2
    // zeros. Explicit zeroing is needed because the reserved range may hold old contents or
    // unprepared bytes.
    std::memset(FBuffer + FPosition, 0, static_cast<size_t>(n - copied));
    FPosition = FWriteEnd;
}

void TWDBMemoryStream::ReadFixedBytes(std::vector<uint8_t>& data, int32_t n) {
    // The padding comes back with the data, so the result has `n` bytes unless the stream ends
    // sooner.
    const std::span<const uint8_t> taken = Take(std::max(n, 0));
    data.assign(taken.begin(), taken.end());
}

}  // namespace wrendb
