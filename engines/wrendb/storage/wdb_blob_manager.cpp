#include "engines/wrendb/storage/wdb_blob_manager.h"

#include <algorithm>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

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
    return std::make_unique<TWDBBlobBlock>(*this);
}

void TWDBBlobManager::ReadBlob(int32_t rowVersion, int32_t firstBlock, TWDBMemoryStream& stream) {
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
