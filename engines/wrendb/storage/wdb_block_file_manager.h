#pragma once
// `TWDBChainBlock` and `TWDBBlockFileManager`: what the BLOB file (wdb_blob_manager.h) and the
// published-updates file (wdb_published_updates_manager.h) share. Both are table files whose
// buffers are blocks, each value being one chain of blocks: a first block (BlockType 1, with
// the value's TotalSize) followed through Link by continuation blocks (BlockType 0), each
// holding DataSize bytes after its header. The kinds differ only in the first block's header
// (the BLOB file adds the owning row's version) and in their texts.
//
// Block header (little-endian; the BLOB file's first block carries RowVersion, the
// published-updates file's does not):
//
//   OFFSET SIZE FIELD       MEANING
//   0      4    Link        next block of the chain (0 = last); in a free block the next free
//   4      1    BlockType   1 first block, 0 continuation
//   5      4    RowVersion  (BLOB first blocks only) version of the row that wrote the chain
//   5/9    4    TotalSize   (first blocks only) bytes of the whole value
//   ..     4    DataSize    bytes of data in this block, which follow the header
//
// Chains are read with read-ahead sized to the bytes still missing, restarted from the first
// block when another process changed the file, and bounded: a TotalSize larger than the file's
// blocks could hold, or a chain longer than the file's block count, is corruption (601) found
// before anything is sized after it.
//
// Ownership and threads as for every table file (wdb_table_file_manager.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

class TWDBBlockFileManager;

class TWDBChainBlock : public TWDBTableFileBuffer {
public:
    // withRowVersion: first blocks carry RowVersion (BLOB files).
    TWDBChainBlock(TWDBBlockFileManager& manager, bool withRowVersion);
    // The same over bytes the block does not own (GetBufferStreamSize zero-filled bytes).
    TWDBChainBlock(TWDBBlockFileManager& manager, bool withRowVersion, uint8_t* bytes);
    // The same with the manager's GetBufferStreamSize already asked (size).
    TWDBChainBlock(TWDBBlockFileManager& manager, bool withRowVersion, uint8_t* bytes,
                   int32_t size);

    // 17 or 13 (with or without RowVersion) for a first block, else 9.
    int32_t GetHeaderSize() const override;
    void Assign(const TWDBTableFileBuffer& source) override;
    bool IsSame(const TWDBTableFileBuffer& other) const override;
    void WriteHeader(TWDBMemoryStream& stream) override;
    void ReadHeader(TWDBMemoryStream& stream) override;
    void Reset() override;
    // A new block's header reads as zeros: type 0, every size and the row version 0.
    void ClearNew() override;

    // The setters mark the block modified only when the value changes.
    void SetBlockType(uint8_t value);
    void SetRowVersion(int32_t value);
    void SetTotalSize(int32_t value);
    void SetDataSize(int32_t value);
    // A first block's header at once: type 1, rowVersion, totalSize and dataSize; modified.
    void SetFirstHeader(int32_t rowVersion, int32_t totalSize, int32_t dataSize) noexcept {
        FBlockType = 1;
        FRowVersion = rowVersion;
        FTotalSize = totalSize;
        FDataSize = dataSize;
        SetModified(true);
    }
    uint8_t BlockType() const noexcept { return FBlockType; }
    int32_t RowVersion() const noexcept { return FRowVersion; }
    int32_t TotalSize() const noexcept { return FTotalSize; }
    int32_t DataSize() const noexcept { return FDataSize; }
    // The data bytes a block of this type can hold.
    int32_t Room() const;

private:
    bool FWithRowVersion;
    uint8_t FBlockType = 1;
    int32_t FRowVersion = 0;
    int32_t FTotalSize = 0;
    int32_t FDataSize = 0;
};

class TWDBBlockFileManager : public TWDBTableFileManager {
public:
    using TWDBTableFileManager::TWDBTableFileManager;

    // An unattached block object.
    virtual std::unique_ptr<TWDBChainBlock> CreateBlockObject() = 0;
    // The pinned block n (read-ahead of count blocks forward when asked).
    virtual TWDBChainBlock* GetBlock(int32_t n, bool readAhead, int32_t count);
    // The same, or nullptr with restart set when another process changed the files.
    virtual TWDBChainBlock* GetBlockEx(int32_t n, bool readAhead, bool& restart, int32_t count);
    // The free-list head (its link becoming the head) or a new block, Reset and modified.
    virtual TWDBChainBlock* AllocateBlock();
    // Pushes the block on the free list.
    virtual void FreeBlock(TWDBChainBlock& block);
    virtual void ReleaseBlock(TWDBChainBlock& block);

    std::unique_ptr<TWDBTableFileBuffer> CreateBuffer() override { return CreateBlockObject(); }
    // The chain check of every block (see the .cpp); checkTotal compares TotalSize with the
    // chain's bytes.
    bool VerifyChains(bool& errorsFound, bool repair, bool checkTotal);

protected:
    // A block held for a scope (released at its end when still held).
    struct TBlockHolder {
        TWDBBlockFileManager& m;
        TWDBChainBlock* b;
        ~TBlockHolder() {
            if (b != nullptr) {
                m.ReleaseBlock(*b);
            }
        }
    };

    // Reads the chain at firstBlock into stream. accept decides on the first block (false:
    // the value reads as empty). lastBlock receives the chain's last block number.
    void ReadChain(int32_t firstBlock, TWDBMemoryStream& stream, std::u16string_view typeError,
                   const std::function<bool(const TWDBChainBlock&)>& accept, int32_t& lastBlock);
    // Writes stream into the chain that starts with first (pinned; released here), reusing
    // linked blocks (reuse) or allocating new ones.
    void WriteChain(TWDBChainBlock* first, TWDBMemoryStream& stream, std::u16string_view typeError,
                    bool reuse);
    // The largest TotalSize the file's blocks could hold.
    int64_t MaxChainBytes() const;
    // Read-ahead for the bytes still missing after a block.
    int32_t ChainReadAhead(int64_t remaining, const TWDBChainBlock& block) const;
};

}  // namespace wrendb
