/*
 * Keeps a log of row changes in a block file, with each entry stored as one chain of blocks.
 * AppendEntry starts a chain and hands the bytes to the base class to write. ReadEntry walks the
 * log forward, moving the caller's position from one entry to the next. The id of the last logged
 * change travels in the file header: SetLastUpdateID changes it in memory, SerializeHeader writes
 * it and ParseHeader reads it back.
 */
#include "engines/wrendb/storage/wdb_published_updates_manager.h"

#include <algorithm>

#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

std::u16string TWDBPublishedUpdatesManager::GetFileExtension() const {
    return GetEngine().TablePublishExtension();
}

int32_t TWDBPublishedUpdatesManager::GetHeaderAreaSize() const {
    return TableManager().Table().System ? 1024 : 16384;
}

int32_t TWDBPublishedUpdatesManager::GetBufferSize() const {
    return TableManager().Table().PublishBlockSize;
}

int32_t TWDBPublishedUpdatesManager::GetCacheCapacity() const {
    // With 4,096-byte blocks, a limit of 1,048,576 bytes gives 256 blocks, while 65,536 bytes
    // gives 16 and is raised to 128.
    return std::max(TableManager().Table().MaxPublishBufferSize / GetBufferSize(), 128);
}

std::unique_ptr<TWDBChainBlock> TWDBPublishedUpdatesManager::CreateBlockObject() {
    return std::make_unique<TWDBPublishedUpdatesBlock>(*this);
}

void TWDBPublishedUpdatesManager::InitHeader() {
    TWDBBlockFileManager::InitHeader();
    FLastUpdateID = 0;
}

void TWDBPublishedUpdatesManager::ParseHeader() {
    TWDBBlockFileManager::ParseHeader();
    // The position is set explicitly in both directions, so the id lands behind the common header
    // wherever the base class left the stream.
    HeaderStream().SetPosition(kTableFileCommonHeaderSize);
    FLastUpdateID = HeaderStream().ReadLargeInt();
    TableManager().Engine().UpdateLastUniqueID(FLastUpdateID);
}

void TWDBPublishedUpdatesManager::SerializeHeader(bool incrementCounter) {
    TWDBBlockFileManager::SerializeHeader(incrementCounter);
    HeaderStream().SetPosition(kTableFileCommonHeaderSize);
    HeaderStream().WriteLargeInt(FLastUpdateID);
}

void TWDBPublishedUpdatesManager::AssignHeader(TWDBTableFileManager& source) {
    // A source of another manager type has no such id, so the header then stays as it was.
    if (auto* published = dynamic_cast<TWDBPublishedUpdatesManager*>(&source)) {
        FLastUpdateID = published->FLastUpdateID;
        SetHeaderModified();
    }
}

void TWDBPublishedUpdatesManager::SetLastUpdateID(int64_t id) {
    if (FLastUpdateID != id) {
        FLastUpdateID = id;
        SetHeaderModified();
    }
}

void TWDBPublishedUpdatesManager::AppendEntry(TWDBMemoryStream& stream) {
    TWDBChainBlock* block = AllocateBlock();
    block->SetBlockType(1);
    block->SetTotalSize(stream.Size());
    block->SetDataSize(0);
    WriteChain(block, stream, texts::kInvalidPublishedBlockType, false);
}

void TWDBPublishedUpdatesManager::ReadEntry(int32_t& position, TWDBMemoryStream& stream) {
    // Past the last block the stream comes back empty and position is not moved, which a reading
    // loop can take as its end.
    if (position < 1 || position > GetBufferCount()) {
        stream.SetSize(0);
        stream.SetPosition(0);
        return;
    }
    // ReadChain reports the chain's last block here: an entry read from block 1 that ends in block
    // 3 leaves position at 4.
    int32_t last = position;
    ReadChain(
        position, stream, texts::kInvalidPublishedBlockType,
        [](const TWDBChainBlock&) { return true; }, last);
    position = last + 1;
}

bool TWDBPublishedUpdatesManager::VerifyContents(bool& errorsFound, bool repair) {
    TableManager().StatusVerifying(0, texts::kVerifyingPublished);
    return VerifyChains(errorsFound, repair, false);
}

}  // namespace wrendb
