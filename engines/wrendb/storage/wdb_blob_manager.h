#pragma once
// `TWDBBlobBlock` and `TWDBBlobManager`: the BLOB file (.WDBBlb) of a table. The values of its
// BLOB and CLOB columns live here, each as one chain of blocks (wdb_block_file_manager.h); the
// row slot keeps the number of the chain's first block and the stored size. The first block
// carries the Version of the row that wrote the chain, so a chain of another row version (a
// row deleted and its slot reused) reads as an empty value. Compression is the caller's (the
// table manager): this file stores the bytes it is given.
//
// File values: header area 4,096 bytes (1,024 for system tables); header = the common header
// (54 bytes) rounded to 56; block size = the table's BLOB BLOCK SIZE; cache capacity =
// max(MAX BLOB BUFFER SIZE div block size, 32) blocks; buffer name "BLOB block".
//
// First block header 17 bytes (Link, BlockType 1, RowVersion, TotalSize, DataSize),
// continuation 9 bytes (Link, BlockType 0, DataSize); e.g. with 512-byte blocks a 495-byte
// value fits one block and 496 bytes need a continuation holding 1 byte.
//
// Errors: 601 "Invalid BLOB block type found", "Cannot find BLOB block during retrieval from
// cache". Ownership and threads as for every table file.

#include <cstdint>
#include <memory>
#include <new>

#include "engines/wrendb/storage/wdb_block_file_manager.h"

namespace wrendb {

class TWDBBlobBlock : public TWDBChainBlock {
public:
    TWDBBlobBlock(TWDBBlockFileManager& manager, uint8_t* bytes)
        : TWDBChainBlock(manager, true, bytes) {}
    TWDBBlobBlock(TWDBBlockFileManager& manager, uint8_t* bytes, int32_t size)
        : TWDBChainBlock(manager, true, bytes, size) {}
};

class TWDBBlobManager : public TWDBBlockFileManager {
public:
    using TWDBBlockFileManager::TWDBBlockFileManager;

    std::u16string GetFileExtension() const override;
    int32_t GetHeaderAreaSize() const override;
    int32_t GetHeaderSize() const override { return 56; }
    std::u16string GetBufferName() const override { return u"BLOB block"; }
    int32_t GetCacheCapacity() const override;
    int32_t GetBufferSize() const override;
    // A block and its bytes in one allocation, which the buffer's delete frees whole (a block
    // outside the cache: a walk's window, a verification's copy).
    std::unique_ptr<TWDBChainBlock> CreateBlockObject() override;
    // Cached blocks are placed in the cache's slots: a row's CLOBs take a block each, and an
    // allocation of its own for each block cost more than the block's bytes.
    size_t GetPlacedBufferSize() const override { return sizeof(TWDBBlobBlock); }
    TWDBTableFileBuffer* PlaceBuffer(void* object, uint8_t* bytes, int32_t size) override {
        return new (object) TWDBBlobBlock(*this, bytes, size);
    }

    // Fills stream with the chain at firstBlock: empty when the block lies beyond the file or
    // the chain belongs to another row version. Raises 601 for a wrong block type or a short
    // chain.
    virtual void ReadBlob(int32_t rowVersion, int32_t firstBlock, TWDBMemoryStream& stream);
    // Stores stream as the chain owned by rowVersion, reusing the chain at firstBlock (when
    // above 0) block by block; firstBlock becomes the chain's first block.
    virtual void WriteBlob(int32_t rowVersion, int32_t& firstBlock, TWDBMemoryStream& stream);
    // The common check, then every chain ("Verifying BLOBs (structure-only)").
    bool VerifyContents(bool& errorsFound, bool repair) override;
};

}  // namespace wrendb
