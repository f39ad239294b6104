#pragma once
// `TWDBPublishedUpdatesBlock` and `TWDBPublishedUpdatesManager`: the published-updates file
// (.WDBPbl) of a published table: a log of row changes, each entry an opaque byte string (built
// and compressed by the table manager) stored as one chain of blocks appended at the end
// (wdb_block_file_manager.h), read back in order from position 1.
//
// File values: header area 16,384 bytes (1,024 for system tables); header = the common header
// then LastUpdateID (Int64, bytes 54-61), 64 bytes; block size = the table's PUBLISH BLOCK
// SIZE; cache capacity = max(MAX PUBLISH BUFFER SIZE div block size, 128) blocks; buffer name
// "published updates log block". First block header 13 bytes (Link, BlockType 1, TotalSize,
// DataSize), continuation 9: with 512-byte blocks a 499-byte entry takes one block.
//
// LastUpdateID is the engine-wide unique id of the last logged change; reading the header
// raises the engine's last unique id to it, so later ids are larger than every logged one.
//
// Errors: 601 "Invalid published updates log block type found" and the common ones.

#include <cstdint>
#include <memory>

#include "engines/wrendb/storage/wdb_block_file_manager.h"

namespace wrendb {

class TWDBPublishedUpdatesBlock : public TWDBChainBlock {
public:
    explicit TWDBPublishedUpdatesBlock(TWDBBlockFileManager& manager)
        : TWDBChainBlock(manager, false) {}
};

class TWDBPublishedUpdatesManager : public TWDBBlockFileManager {
public:
    using TWDBBlockFileManager::TWDBBlockFileManager;

    std::u16string GetFileExtension() const override;
    int32_t GetHeaderAreaSize() const override;
    int32_t GetHeaderSize() const override { return 64; }
    std::u16string GetBufferName() const override { return u"published updates log block"; }
    int32_t GetCacheCapacity() const override;
    int32_t GetBufferSize() const override;
    std::unique_ptr<TWDBChainBlock> CreateBlockObject() override;
    void InitHeader() override;
    void ParseHeader() override;
    void SerializeHeader(bool incrementCounter) override;
    void AssignHeader(TWDBTableFileManager& source) override;
    bool VerifyContents(bool& errorsFound, bool repair) override;

    int64_t LastUpdateID() const noexcept { return FLastUpdateID; }
    // Marks the header changed when the id differs.
    void SetLastUpdateID(int64_t id);
    // Appends stream as a new entry (new blocks from the free list or the end).
    void AppendEntry(TWDBMemoryStream& stream);
    // The entry at position (its first block; start with 1) into stream, position moving past
    // its last block; an empty stream at the end of the log.
    void ReadEntry(int32_t& position, TWDBMemoryStream& stream);

private:
    int64_t FLastUpdateID = 0;
};

}  // namespace wrendb
