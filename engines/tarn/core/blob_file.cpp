/*
 * Stores BLOB values as linked chains of fixed-size blocks and reads them back. TBlobBuffer holds
 * one value in memory; WriteBlob compresses it and cuts it into pieces for TBlock buffers, and
 * ReadBlob follows the links, joins the pieces and decompresses them. Blocks come from the page
 * cache through GetBlock, and each one obtained must be given back with ReleaseBuffer. The free
 * chain and the block count live in FHeader, which every allocation consults. The block size has
 * to be set before Open, since capacity, offsets and limits derive from it.
 */
#include "engines/tarn/core/blob_file.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/table_file_checks.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

namespace {
constexpr size_t kHdrCounter = 0;
constexpr size_t kHdrVersion = 8;
constexpr size_t kHdrSignature = 9;
constexpr size_t kHdrFirstFree = 25;
constexpr size_t kHdrNextBlock = 29;
// SetChangedFlag in the class writes this same offset as a literal 33, so the two must change
// together.
constexpr size_t kHdrChangeMark = 33;

}  // namespace

// --- TBlock -------------------------------------------------------------------------------------

void TBlock::Assign(const TBuffer& source) {
    TBuffer::Assign(source);
    // A source that is a plain TBuffer has no block header; its data is copied and this block's
    // links, sizes and stamp stay as they were.
    if (const auto* b = dynamic_cast<const TBlock*>(&source)) {
        FPrevBlock = b->FPrevBlock;
        FNextBlock = b->FNextBlock;
        FUsedSize = b->FUsedSize;
        FBlobStamp = b->FBlobStamp;
        FBlobSize = b->FBlobSize;
    }
}

// initValue fills the data alone; the header fields always become zero, which in the links means
// no neighbour.
void TBlock::Clear(int32_t initValue) {
    TBuffer::Clear(initValue);
    FPrevBlock = FNextBlock = 0;
    FUsedSize = 0;
    FBlobStamp = 0;
    FBlobSize = 0;
}

void TBlock::Load(const uint8_t* image) {
    const size_t unit = DataSize() + kBlockHeaderSize;
    // The image is const and decryption works in place, so it runs on a private copy. Header and
    // data are enciphered as one unit, so no field can be read before the whole copy is decrypted.
    std::vector<uint8_t> copy(image, image + unit);
    if (File().Enciphered()) {
        File().Table()->DecryptBuffer(copy.data(), copy.size());
    }
    // The fields are assigned directly rather than through the setters, which would mark the block
    // modified merely for being loaded.
    FPrevBlock = GetI32(copy.data() + 0);
    FNextBlock = GetI32(copy.data() + 4);
    FUsedSize = GetU16(copy.data() + 8);
    FBlobStamp = GetU32(copy.data() + 10);
    FBlobSize = GetI32(copy.data() + 14);
    std::memcpy(FData.data(), copy.data() + kBlockHeaderSize, DataSize());
    SetClean();
}

void TBlock::Save(uint8_t* image) {
    const size_t unit = DataSize() + kBlockHeaderSize;
    PutI32(image + 0, FPrevBlock);
    PutI32(image + 4, FNextBlock);
    PutU16(image + 8, FUsedSize);
    PutU32(image + 10, FBlobStamp);
    PutI32(image + 14, FBlobSize);
    std::memcpy(image + kBlockHeaderSize, FData.data(), DataSize());
    // Encryption comes last because it covers the header and the data together. It changes just
    // the image; FData stays in the clear for further use.
    if (File().Enciphered()) {
        File().Table()->EncryptBuffer(image, unit);
    }
    SetClean();
}

int32_t TBlock::ReadData(int32_t offset, int32_t count, uint8_t* dest) const {
    if (count > Capacity() || count < 0 || offset < 0) {
        RaiseError(TARN_INVALIDBLOBLEN, {.Table = File().GetFileName()});
    }
    // A damaged used size never reads past the block.
    const int32_t used = std::min<int32_t>(FUsedSize, Capacity());
    // A short block yields fewer bytes, not an error: with 12 bytes used, a request for 494 at
    // offset 0 returns 12, and one at offset 20 gives max(0, -8) = 0.
    const int32_t n = std::max(0, std::min(count, used - offset));
    if (n > 0) {
        std::memcpy(dest, FData.data() + offset, static_cast<size_t>(n));
    }
    return n;
}

int32_t TBlock::WriteData(int32_t offset, int32_t count, const uint8_t* source) {
    if (count > Capacity() || count < 0 || offset < 0 || offset + count > Capacity()) {
        RaiseError(TARN_INVALIDBLOBLEN, {.Table = File().GetFileName()});
    }
    // The used size is set to the end of this write, not to the largest end so far: writing 12
    // bytes at offset 0 into a block that held 494 leaves 12 used. The cast cannot truncate, as
    // Open limits the block size to 0xFFFF.
    FUsedSize = static_cast<uint16_t>(offset + count);
    std::memcpy(FData.data() + offset, source, static_cast<size_t>(count));
    MarkModified();
    return count;
}

// Like the other setters below, marks the block modified only on a real change, so storing an
// equal value does not by itself cause a write.
void TBlock::SetUsedSize(uint16_t n) {
    if (FUsedSize != n) {
        FUsedSize = n;
        MarkModified();
    }
}
void TBlock::SetBlobSize(int32_t n) {
    if (FBlobSize != n) {
        FBlobSize = n;
        MarkModified();
    }
}
void TBlock::SetBlobStamp(uint32_t n) {
    if (FBlobStamp != n) {
        FBlobStamp = n;
        MarkModified();
    }
}
void TBlock::SetPrevBlock(int32_t n) {
    if (FPrevBlock != n) {
        FPrevBlock = n;
        MarkModified();
    }
}
void TBlock::SetNextBlock(int32_t n) {
    if (FNextBlock != n) {
        FNextBlock = n;
        MarkModified();
    }
}

// --- TBlobFile ----------------------------------------------------------------------------------

TBlobFile::TBlobFile(TDataTable* table) : TBufferedFile(table) {}
TBlobFile::~TBlobFile() = default;

void TBlobFile::RaiseCorrupt() {
    RaiseTableError(TARN_MEMOCORRUPT);
}

int32_t TBlobFile::ChangeCounter() {
    return GetI32(FHeader.data() + kHdrCounter);
}
int32_t TBlobFile::NextBlockNumber() const {
    return GetI32(FHeader.data() + kHdrNextBlock);
}
int32_t TBlobFile::FirstFreeBlock() const {
    return GetI32(FHeader.data() + kHdrFirstFree);
}
void TBlobFile::SetFirstFreeBlock(int32_t n) {
    if (FirstFreeBlock() == n) {
        return;
    }
    PutI32(FHeader.data() + kHdrFirstFree, n);
    SetChangedFlag();
}
void TBlobFile::LoadRemoteInfo(TDataSession& session) {
    // Read into a local first, so that a raise during the read leaves the current header
    // untouched.
    std::array<uint8_t, 512> header{};
    session.ReadParamBytes(header.data(), header.size());
    FHeader = header;
}

// Peeks without allocating: the head of the free chain if there is one, else the number just past
// the last block.
int32_t TBlobFile::NextBlockToUse() const {
    return FirstFreeBlock() != 0 ? FirstFreeBlock() : NextBlockNumber();
}

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() {
    return std::make_unique<TBlock>(*this);
}

void TBlobFile::CheckGrow() {
    // Tested with the size the file would have after one more block, so the limit itself may still
    // be reached.
    if (LogicalSize() + UnitSize() > EngineLimits().MaxFileSize) {
        RaiseTableError(TARN_TABLEFULL);
    }
}

void TBlobFile::AddUnit() {
    // The header stores the block count plus 1: with 3 blocks it holds 4, and raising it to 5
    // makes UnitCount() return 4.
    PutI32(FHeader.data() + kHdrNextBlock, NextBlockNumber() + 1);
    SetChangedFlag();
}

int32_t TBlobFile::MaxBufferCount() {
    const TDataEngineSettings& s = Engine().Settings();
    const int32_t size = BufferSize();
    if (size <= 0) {
        return std::max(s.MaxTableBlobBufferCount, 1);
    }
    // The memory budget is divided by the data size plus 60 bytes per buffer, then capped by the
    // count setting. For 512-byte blocks the divisor is 494 + 60 = 554, so a budget of 65536
    // allows 118 buffers. At least one is always granted.
    return std::max(1, std::min(s.MaxTableBlobBufferSize / (size + 60), s.MaxTableBlobBufferCount));
}

int32_t TBlobFile::ReadAheadCount(TDataCursorServices* cursor, int /*direction*/) {
    if (cursor == nullptr) {
        return 1;
    }
    return std::max(
        1, std::min(cursor->BlobReadAheadCount(CurrentReadAheadLimit()), CurrentReadAheadLimit()));
}

void TBlobFile::CreateFile() {
    TBufferedFile::CreateFile();
    InitTableHeader(FHeader, kHdrChangeMark);
}

void TBlobFile::Open() {
    TBufferedFile::Open();
    FHeader.fill(0);
    ReadHeader();
    CheckTableFileIdentity(FHeader[kHdrVersion], FHeader.data() + kHdrSignature,
                           [this](TErrorCode c) { RaiseTableError(c); });
    // At least one data byte must remain after the 18-byte block header, so 19 is the smallest
    // size accepted. The upper bound keeps every used size within its 16-bit field.
    if (FBlockSize <= static_cast<uint32_t>(kBlockHeaderSize) || FBlockSize > 0xFFFF) {
        RaiseTableError(TARN_BLOBLIMIT);
    }
    ResetCache();
}

void TBlobFile::ReadHeader() {
    ReadTableHeader(FHeader, kHdrChangeMark, Enciphered());
}

bool TBlobFile::WriteHeader(bool force) {
    return WriteTableHeader(FHeader, kHdrChangeMark, force, Enciphered());
}

bool TBlobFile::HeaderMarked() const {
    return FHeader[kHdrChangeMark] != 0;
}

void TBlobFile::MarkHeaderChanged() {
    MarkTableHeaderChanged(FHeader, kHdrChangeMark);
}

void TBlobFile::Empty() {
    TBufferedFile::Empty();
    ResetTableHeader(FHeader, kHdrChangeMark);
}

void TBlobFile::VerifyHeader() {
    const int64_t size = GetSize();
    // Counts whole blocks from the physical size, not from the header: 2048 bytes with 512-byte
    // blocks give (2048 - 512) / 512 = 3, so a free pointer from 0 to 3 passes.
    const int64_t blocks = size > 512 && FBlockSize > 0 ? (size - 512) / FBlockSize : 0;
    if (FirstFreeBlock() < 0 || FirstFreeBlock() > blocks) {
        RaiseTableError(TARN_HEADERCORRUPT);
    }
}

// Checks the header against the physical file and, unless verifyOnly, corrects it. The result
// tells whether problems were found, so it is false even when all of them were repaired.
bool TBlobFile::VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) {
    bool clean = true;
    auto log = [&](const std::string& line) {
        clean = false;
        if (cursor != nullptr) {
            cursor->DoLog(ShortString(line + (verifyOnly ? "" : ", error fixed")));
        }
    };
    int64_t size = GetSize();
    const int64_t block = FBlockSize;
    if (block > 0 && size > 512 && (size - 512) % block != 0) {
        log("BLOB blocks not aligned on even block size boundaries");
        if (!verifyOnly) {
            // Drops the incomplete last block: 2148 bytes with 512-byte blocks leave (2148 - 512)
            // % 512 = 100 over, so size becomes 2048.
            size -= (size - 512) % block;
            {
                TUseGuard<TEngineFile> g(*this);
                Seek(0, size);
                Write(nullptr, 0);
            }
            if (FTable != nullptr && FTable->ForceBufferFlush()) {
                Flush();
            }
        }
    }
    const int64_t blocks = block > 0 && size > 512 ? (size - 512) / block : 0;
    if (NextBlockNumber() != blocks + 1) {
        log("Physical BLOB block count not correct");
        if (!verifyOnly) {
            // The repairs write into FHeader without marking it; the flag set at the end of a
            // repair run covers them.
            PutI32(FHeader.data() + kHdrNextBlock, static_cast<int32_t>(blocks + 1));
        }
    }
    if (FirstFreeBlock() < 0 || FirstFreeBlock() > blocks) {
        log("Invalid free BLOB block pointer in header");
        if (!verifyOnly) {
            PutI32(FHeader.data() + kHdrFirstFree, 0);
        }
    }
    if (!verifyOnly) {
        FHeader[kHdrVersion] = 6;
        SetChangedFlag();
    }
    return clean;
}

// --- Chains -----------------------------------------------------------------------------------

TBlock* TBlobFile::GetBlock(int32_t n) {
    // One number past the last block is accepted because TakeNewBlock asks for it when the file
    // has to grow: with 3 blocks, 4 passes and 5 raises.
    if (n < 1 || n > UnitCount() + 1) {
        RaiseCorrupt();
    }
    TBuffer* b = nullptr;
    if (!GetBuffer(nullptr, 0, b, kReadNoDirection, false, n)) {
        RaiseCorrupt();
    }
    return static_cast<TBlock*>(b);
}

TBlock* TBlobFile::TakeNewBlock() {
    const int32_t n = NextBlockToUse();
    TBlock* b = GetBlock(n);
    if (n == FirstFreeBlock()) {
        // In a free block this link names the next free one. It must be read and stored as the new
        // head before Clear zeroes it.
        const int32_t next = b->GetNextBlock();
        if (next < 0 || next > UnitCount()) {
            // The caller has not received the block yet, so nobody else would release it before
            // the raise.
            ReleaseBuffer(b);
            RaiseCorrupt();
        }
        SetFirstFreeBlock(next);
    }
    b->Clear(0);
    b->SetModified(true);
    return b;
}

void TBlobFile::WriteBlob(TBlobBuffer& blob, uint32_t stamp) {
    // Compression replaces the value inside the buffer, so the size taken next, and stored in the
    // first block, is that of the compressed bytes.
    blob.Compress();
    const int32_t size = blob.Size();
    if (size == 0) {
        return;
    }
    const int32_t capacity = BufferSize();
    std::vector<TBlock*> held;
    // Releases the held blocks on each way out, including an exception. Declared after held, it is
    // destroyed first, while the vector still exists.
    struct TRelease {
        TBlobFile& F;
        std::vector<TBlock*>& H;
        ~TRelease() {
            for (TBlock* b : H) {
                F.ReleaseBuffer(b);
            }
        }
    } release{*this, held};
    TBlock* current = nullptr;
    // A first block outside the file counts as having no chain, so a new one is started and its
    // number left in FirstBlock for the caller. ReadBlob instead raises for a number past the end.
    if (blob.FirstBlock > 0 && blob.FirstBlock <= UnitCount()) {
        current = GetBlock(blob.FirstBlock);
    } else {
        current = TakeNewBlock();
        blob.FirstBlock = current->Number();
    }
    held.push_back(current);
    current->SetPrevBlock(0);
    current->SetBlobStamp(stamp);
    current->SetBlobSize(size);
    int32_t written = 0;
    for (;;) {
        const int32_t piece = std::min(capacity, size - written);
        written += current->WriteData(0, piece, blob.Value.data() + written);
        if (written >= size) {
            break;
        }
        // A reused block may already link onward, while a block from TakeNewBlock has link 0.
        // Writing 1000 bytes over the chain 5, 6 with a capacity of 494 puts 494 in each, finds
        // link 0 in block 6, and takes a new block for the last 12.
        int32_t next = current->GetNextBlock();
        if (next < 0 || next > UnitCount()) {
            RaiseCorrupt();
        }
        TBlock* nb = nullptr;
        if (next > 0) {
            nb = GetBlock(next);
        } else {
            nb = TakeNewBlock();
            current->SetNextBlock(nb->Number());
        }
        held.push_back(nb);
        nb->SetPrevBlock(current->Number());
        // A reused block may carry an old stamp. Zeroing it stops ReadBlob from accepting this
        // block as the start of a value with a nonzero stamp.
        nb->SetBlobStamp(0);
        nb->SetBlobSize(0);
        current = nb;
    }
    if (written < size) {
        RaiseTableError(TARN_ENDOFBLOB);
    }
    // Set after the last piece, so a raise midway leaves the buffer's stamp and modified flag as
    // they were.
    blob.BlobStamp = stamp;
    blob.Modified = false;
}

bool TBlobFile::ReadBlob(TBlobBuffer& blob) {
    blob.SetSize(0);
    blob.Modified = false;
    if (blob.FirstBlock <= 0) {
        return false;
    }
    if (blob.FirstBlock > UnitCount()) {
        RaiseCorrupt();
    }
    std::vector<TBlock*> held;
    struct TRelease {
        TBlobFile& F;
        std::vector<TBlock*>& H;
        ~TRelease() {
            for (TBlock* b : H) {
                F.ReleaseBuffer(b);
            }
        }
    } release{*this, held};
    TBlock* current = GetBlock(blob.FirstBlock);
    held.push_back(current);
    // The block now belongs to another value or to none; this is reported as false with an empty
    // value, not as corruption.
    if (current->GetBlobStamp() != blob.BlobStamp) {
        return false;
    }
    const int32_t size = current->GetBlobSize();
    if (size < 0) {
        RaiseCorrupt();
    }
    // Seeded with the first block, so a link back to the start is caught as well as a loop further
    // along.
    std::set<int32_t> visited{current->Number()};
    std::vector<uint8_t> value;
    // Grown block by block: a damaged size never allocates more than the chain holds.
    for (;;) {
        const int32_t want =
            std::min(current->Capacity(), size - static_cast<int32_t>(value.size()));
        const size_t at = value.size();
        value.resize(at + static_cast<size_t>(want));
        const int32_t got = current->ReadData(0, want, value.data() + at);
        // Trimmed to what the block really held, so a partly filled block leaves no zero bytes
        // inside the value; the shortfall is sought in the next block.
        value.resize(at + static_cast<size_t>(got));
        if (static_cast<int32_t>(value.size()) >= size) {
            break;
        }
        const int32_t next = current->GetNextBlock();
        if (next == 0) {
            RaiseTableError(TARN_ENDOFBLOB);
        }
        if (next < 0 || next > UnitCount() || !visited.insert(next).second) {
            RaiseCorrupt();
        }
        current = GetBlock(next);
        held.push_back(current);
    }
    blob.Value = std::move(value);
    // Value was replaced directly while FSize is still 0. This brings FSize in line, which
    // Decompress relies on, but also sets Modified, hence the reset below.
    blob.SetSize(static_cast<int32_t>(blob.Value.size()));
    blob.Decompress();
    blob.Modified = false;
    return true;
}

// --- TBlobBuffer --------------------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TDataCursorServices* cursor) : FCursor(cursor) {}
TBlobBuffer::~TBlobBuffer() = default;

void TBlobBuffer::SetSize(int32_t n) {
    // Both are compared because Value is public and can be replaced without FSize following, as
    // ReadBlob does.
    if (n == FSize && static_cast<int64_t>(Value.size()) == n) {
        return;
    }
    if (n != FSize) {
        Modified = true;
    }
    int64_t current = static_cast<int64_t>(Value.size());
    ReallocBuffer(n, Value, current, true);
    FSize = n < 0 ? 0 : n;
}

void TBlobBuffer::SaveCopy() {
    // Saved grows but never shrinks here, so SavedSize gives the valid length: saving 100 bytes
    // after 1000 leaves 1000 in the vector and SavedSize at 100.
    if (Saved.size() < Value.size()) {
        Saved.resize(Value.size());
    }
    std::copy(Value.begin(), Value.end(), Saved.begin());
    SavedSize = static_cast<int64_t>(Value.size());
}

void TBlobBuffer::Compress() {
    if (Field.CompressionLevel == 0 || FSize == 0) {
        return;
    }
    Value =
        Engine().CompressBuffer(Value.data(), static_cast<size_t>(FSize), Field.CompressionLevel);
    FSize = static_cast<int32_t>(Value.size());
}

// The level serves only as a yes or no here; it is not passed on, so a value written at one
// nonzero level is read the same way under another.
void TBlobBuffer::Decompress() {
    if (Field.CompressionLevel == 0 || FSize == 0) {
        return;
    }
    // A value never exceeds the 32-bit size of a BLOB: a stream that inflates further is damage.
    Value = Engine().DecompressBuffer(Value.data(), static_cast<size_t>(FSize), 0x7FFFFFFF);
    FSize = static_cast<int32_t>(Value.size());
}

}  // namespace tarn
