#pragma once
// The BLOB file of a Tarn table (".blb"): BLOB, memo and graphic values as chains of fixed-size
// blocks. The record's BLOB field holds only the first block's number and a stamp.
// `TBlobFile` reads and writes the header and hands out blocks as `TBlock` buffers through the
// page cache; `TBlobBuffer` is the value of one open BLOB of a cursor in memory. The file exists
// only for tables with at least one BLOB field.
//
// File layout (little-endian; header and every block enciphered as a whole when the table is):
//   0      512                 BLOB header
//   512    block size x N      blocks 1..N; block k at 512 + (k - 1) x block size
//
// BLOB header:
//   OFFSET SIZE FIELD          MEANING
//   0      4    ChangeCounter  int32: +1 on every header write or change mark; 0 after empty
//   4      4    -              reserved, zero
//   8      1    Version        6
//   9      16   Signature      MD5 of the engine's signature text
//   25     4    FirstFree      int32: first free block; 0 = none
//   29     4    NextBlock      int32: blocks in the file + 1
//   33     1    ChangeMark     1 when written because it had changed; ignored on read
//   34     478  -              reserved, zero
//
// Block (block size bytes):
//   0      4    PrevBlock      int32: previous block of the BLOB; 0 in the first
//   4      4    NextBlock      int32: next block, 0 in the last; in a free block the next free
//   8      2    UsedSize       uint16: data bytes used in this block
//   10     4    BlobStamp      uint32: in the first block the record's stamp; else 0
//   14     4    BlobSize       int32: in the first block the stored (compressed) size; else 0
//   18     ...  Data           block size - 18 bytes
//
// A BLOB of S stored bytes occupies ceil(S / (block size - 18)) blocks, every one but the last
// full. A first block whose stamp differs from the record's no longer belongs to that record.
// Used under the open table's locks, one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/buffered_file.h"
#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/safe_object.h"

namespace tarn {

constexpr int32_t kBlockHeaderSize = 18;

class TBlock : public TBuffer {
public:
    using TBuffer::TBuffer;
    // Copies the data and the block header.
    void Assign(const TBuffer& source) override;
    // Zero block header and data.
    void Clear(int32_t initValue) override;
    // Deciphers the whole block when encrypted, takes the header and the data.
    void Load(const uint8_t* image) override;
    // Header and data into the image, enciphered as a whole when encrypted.
    void Save(uint8_t* image) override;

    // Copies min(count, used size - offset) bytes from the data offset; the number copied.
    // Raises 10029 when count exceeds the block's data capacity.
    int32_t ReadData(int32_t offset, int32_t count, uint8_t* dest) const;
    // Used size := offset + count, copies, marks modified; count. Raises 10029 when count (or
    // offset + count) exceeds the capacity.
    int32_t WriteData(int32_t offset, int32_t count, const uint8_t* source);

    uint16_t GetUsedSize() const { return FUsedSize; }
    void SetUsedSize(uint16_t n);
    int32_t GetBlobSize() const { return FBlobSize; }
    void SetBlobSize(int32_t n);
    uint32_t GetBlobStamp() const { return FBlobStamp; }
    void SetBlobStamp(uint32_t n);
    int32_t GetPrevBlock() const { return FPrevBlock; }
    void SetPrevBlock(int32_t n);
    int32_t GetNextBlock() const { return FNextBlock; }
    void SetNextBlock(int32_t n);
    int32_t Capacity() const { return static_cast<int32_t>(DataSize()); }

private:
    int32_t FPrevBlock = 0;
    int32_t FNextBlock = 0;
    uint16_t FUsedSize = 0;
    uint32_t FBlobStamp = 0;
    int32_t FBlobSize = 0;
};

class TBlobBuffer;
class TDataSession;

class TBlobFile : public TBufferedFile {
public:
    explicit TBlobFile(TDataTable* table);
    ~TBlobFile() override;

    // The table's BLOB block size (from the data file header); set before open or create.
    void SetBlockSize(uint32_t size) { FBlockSize = size; }
    uint32_t BlockSize() const { return FBlockSize; }

    // 12035 / 12036 as the data file; 9498 for a block size that cannot hold data.
    void Open() override;
    void CreateFile() override;
    std::unique_ptr<TBuffer> NewBuffer() override;
    bool BuffersKeepDiskImages() const override { return false; }
    [[noreturn]] void RaiseCorrupt() override;
    void CheckGrow() override;
    void AddUnit() override;
    int32_t MaxBufferCount() override;
    int32_t ReadAheadLimit() override { return 1; }
    int32_t UnitSize() override { return static_cast<int32_t>(FBlockSize); }
    int32_t BufferSize() override { return static_cast<int32_t>(FBlockSize) - kBlockHeaderSize; }
    int64_t FirstUnitOffset() override { return 512; }
    int32_t UnitCount() override { return NextBlockNumber() - 1; }
    int32_t ChangeCounter() override;
    int32_t QuickScanDepth() override { return 4; }
    int32_t GrowthStep() override { return 32; }
    int32_t ReadAheadCount(TDataCursorServices* cursor, int direction) override;
    void ReadHeader() override;
    bool WriteHeader(bool force) override;
    bool HeaderMarked() const override;
    void MarkHeaderChanged() override;
    void Empty() override;
    // 8961 when the first free block is not 0 or a block of the file.
    void VerifyHeader() override;
    bool VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) override;

    int32_t NextBlockToUse() const;
    int32_t FirstFreeBlock() const;
    void SetFirstFreeBlock(int32_t n);
    int32_t NextBlockNumber() const;
    const uint8_t* Header() const { return FHeader.data(); }
    // A remote table's BLOB header (512 bytes, in the clear) from the session's current reply;
    // the server sends one also for a table without BLOB fields. Raises 15002, with nothing
    // changed, for a value of another size or a reply that ends early.
    void LoadRemoteInfo(TDataSession& session);

    // Writes the buffer's value as a chain (compressed first when the field asks for it),
    // reusing the buffer's existing chain from its first block and taking new blocks from the
    // free chain or the end of the file; the first block gets `stamp`. An empty value writes
    // nothing (first block 0). Raises 8963 for a bad next-block link and 8711 when fewer bytes
    // were written than the size.
    void WriteBlob(TBlobBuffer& blob, uint32_t stamp);
    // Reads the chain from the buffer's first block into its value when the first block's
    // stamp equals the buffer's stamp (false, value empty, otherwise), then decompresses it.
    // Raises 8963 for a chain that loops or links outside the file, 8711 for a chain that ends
    // before the size.
    bool ReadBlob(TBlobBuffer& blob);

private:
    void SetChangedFlag() { FHeader[33] = 1; }
    // A block for a new link of a chain: from the free chain or the end of the file.
    TBlock* TakeNewBlock();
    TBlock* GetBlock(int32_t n);

    uint32_t FBlockSize = 0;
    std::array<uint8_t, 512> FHeader{};
};

// The value of one open BLOB of a cursor. Cursors and the server refer to it by its safe-object
// handle. Owns its value and saved copy.
class TBlobBuffer : public TSafeObject {
public:
    // An empty value, not modified.
    explicit TBlobBuffer(TDataCursorServices* cursor);
    ~TBlobBuffer() override;

    // Resizes the value (new bytes zero, 0 frees it) and marks it modified when n differs.
    void SetSize(int32_t n);
    int32_t Size() const { return FSize; }
    // The saved copy becomes equal to the value.
    void SaveCopy();
    void AddRef() { ++FOpenCount; }
    void Release() {
        if (FOpenCount > 0) {
            --FOpenCount;
        }
    }
    // Replace the value by its compressed / decompressed form when the field's compression
    // level is above 0 and the value is not empty (15001 / 15002 on failure).
    void Compress();
    void Decompress();

    TDataCursorServices* Cursor() const { return FCursor; }
    TFieldDescriptor Field;
    int32_t FirstBlock = 0;
    int32_t RecordNumber = 0;
    uint32_t BlobStamp = 0;
    std::vector<uint8_t> Value;
    std::vector<uint8_t> Saved;
    int64_t SavedSize = 0;
    bool Modified = false;
    int32_t OpenMode = 0;
    uint16_t OpenCount() const { return FOpenCount; }
    int32_t RemoteHandle = 0;

private:
    TDataCursorServices* FCursor;
    int32_t FSize = 0;
    uint16_t FOpenCount = 0;
};

}  // namespace tarn
