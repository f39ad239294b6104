#include "engines/wrendb/storage/wdb_blob_manager.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

// Link, BlockType, RowVersion, TotalSize, DataSize.
constexpr int32_t kFirstBlockHeaderSize = 17;

}  // namespace

std::u16string TWDBBlobManager::GetFileExtension() const {
    return GetEngine().TableBlobExtension();
}

int32_t TWDBBlobManager::GetHeaderAreaSize() const {
    return TableManager().Table().System ? 1024 : 4096;
}

int32_t TWDBBlobManager::GetBufferSize() const {
    return TableManager().Table().BlobBlockSize;
}

int32_t TWDBBlobManager::GetCacheCapacity() const {
    return std::max(TableManager().Table().MaxBlobBufferSize / GetBufferSize(), 32);
}

std::unique_ptr<TWDBChainBlock> TWDBBlobManager::CreateBlockObject() {
    constexpr size_t kAlign = alignof(std::max_align_t);
    constexpr size_t kBytesOffset = (sizeof(TWDBBlobBlock) + kAlign - 1) / kAlign * kAlign;
    const auto size = static_cast<size_t>(std::max(GetBufferStreamSize(), 1));
    void* memory = ::operator new(kBytesOffset + size);
    auto* bytes = static_cast<uint8_t*>(memory) + kBytesOffset;
    // Zero-filled as a block's own stream starts.
    std::memset(bytes, 0, size);
    TWDBBlobBlock* block = nullptr;
    try {
        block = new (memory) TWDBBlobBlock(*this, bytes);
    } catch (...) {
        ::operator delete(memory);
        throw;
    }
    // The buffer's delete frees the allocation from the buffer's address (no slot chunk).
    assert(static_cast<void*>(static_cast<TWDBTableFileBuffer*>(block)) == memory);
    return std::unique_ptr<TWDBChainBlock>(block);
}

void TWDBBlobManager::ReadBlob(int32_t rowVersion, int32_t firstBlock, TWDBMemoryStream& stream) {
    if (firstBlock >= 1 && firstBlock <= GetBufferCount()) {
        // A value of this row version that its first block holds whole (most CLOB texts): its
        // bytes at once, as the chain's read leaves them. Anything else (a longer chain, another
        // version, a damaged header) is the chain's to read and judge.
        bool restart = false;
        TWDBChainBlock* block = GetBlockEx(firstBlock, false, restart, 1);
        if (!restart) {
            TBlockHolder holder{*this, block};
            const int32_t size = block->TotalSize();
            if (block->BlockType() == 1 && block->RowVersion() == rowVersion &&
                block->Link() < 1 && size >= 0 && size <= block->DataSize() &&
                size <= GetBufferSize() - kFirstBlockHeaderSize) {
                stream.SetSize(size);
                stream.SetPosition(0);
                if (size > 0) {
                    stream.Write(block->Data().Memory() + kFirstBlockHeaderSize, size);
                }
                stream.SetPosition(0);
                return;
            }
        }
    }
    int32_t last = 0;
    ReadChain(
        firstBlock, stream, texts::kInvalidBlobBlockType,
        [rowVersion](const TWDBChainBlock& block) { return block.RowVersion() == rowVersion; },
        last);
}

void TWDBBlobManager::WriteBlob(int32_t rowVersion, int32_t& firstBlock, TWDBMemoryStream& stream) {
    TWDBChainBlock* block = nullptr;
    if (firstBlock < 1) {
        block = AllocateBlock();
        const int32_t size = stream.Size();
        if (size <= GetBufferSize() - kFirstBlockHeaderSize) {
            // A new value that fits its first block (most CLOB texts): header and bytes at once,
            // leaving the stream where the chain's write leaves it.
            block->SetFirstHeader(rowVersion, size, size);
            if (size > 0) {
                std::memcpy(block->Data().Memory() + kFirstBlockHeaderSize, stream.Memory(),
                            static_cast<size_t>(size));
            }
            stream.SetPosition(size);
            firstBlock = block->Number();
            ReleaseBlock(*block);
            return;
        }
    } else {
        block = GetBlock(firstBlock, false, 1);
        if (block->BlockType() != 1) {
            ReleaseBlock(*block);
            RaiseCorrupt(texts::kInvalidBlobBlockType);
        }
    }
    block->SetBlockType(1);
    block->SetRowVersion(rowVersion);
    block->SetTotalSize(stream.Size());
    block->SetDataSize(0);
    block->SetModified(true);
    firstBlock = block->Number();
    WriteChain(block, stream, texts::kInvalidBlobBlockType, true);
}

bool TWDBBlobManager::VerifyContents(bool& errorsFound, bool repair) {
    TableManager().StatusVerifying(0, texts::kVerifyingBlobs);
    return VerifyChains(errorsFound, repair, true);
}

}  // namespace wrendb
