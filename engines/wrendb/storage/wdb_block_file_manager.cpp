/*
 * Stores values as linked chains of fixed-size blocks in one table file, and reads, rewrites and
 * checks those chains. The block half converts the header fields that follow the base header to
 * and from bytes, and derives from the block type where the value bytes begin. The manager half
 * works on pinned blocks from the buffer cache: ReadChain and WriteChain move bytes between a
 * stream and one chain, and pin the next block before they let go of the current one.
 * AllocateBlock and FreeBlock share the free list, while VerifyChains walks every block of the
 * file and can repair headers and links.
 */
#include "engines/wrendb/storage/wdb_block_file_manager.h"

// Chains: reading, writing and verification.
//
// Invariants:
// 1. A first block has BlockType 1 and the value's TotalSize; continuation blocks have
//    BlockType 0; each holds DataSize <= Room() bytes.
// 2. A rewrite reuses the blocks of the existing chain in order and allocates only past its
//    end; a shorter value leaves the blocks after its last one linked behind it, unread,
//    because TotalSize bounds every read.
// 3. No read trusts a count from the file: TotalSize is checked against MaxChainBytes before
//    the stream is sized, and a walk that takes more blocks than the file has is a cycle.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

// The continuation header: Link, BlockType, DataSize.
constexpr int32_t kContinuationHeaderSize = 9;

std::u16string Num(int64_t value) {
    return LargeIntToStr(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TWDBChainBlock

TWDBChainBlock::TWDBChainBlock(TWDBBlockFileManager& manager, bool withRowVersion)
    : TWDBTableFileBuffer(manager), FWithRowVersion(withRowVersion) {}

TWDBChainBlock::TWDBChainBlock(TWDBBlockFileManager& manager, bool withRowVersion, uint8_t* bytes)
    : TWDBTableFileBuffer(manager, bytes), FWithRowVersion(withRowVersion) {}

TWDBChainBlock::TWDBChainBlock(TWDBBlockFileManager& manager, bool withRowVersion, uint8_t* bytes,
                               int32_t size)
    : TWDBTableFileBuffer(manager, bytes, size), FWithRowVersion(withRowVersion) {}

// The size follows the current block type, so the type must be final before anyone computes Room()
// or the address of the value bytes. Any type other than 1, a damaged one included, counts as a
// continuation.
int32_t TWDBChainBlock::GetHeaderSize() const {
    if (FBlockType == 1) {
        return FWithRowVersion ? 17 : 13;
    }
    return kContinuationHeaderSize;
}

// With 512-byte blocks this gives 495 bytes for a first block with a row version, 499 without one
// and 503 for a continuation.
int32_t TWDBChainBlock::Room() const {
    return Manager().GetBufferSize() - GetHeaderSize();
}

// A source that is not a chain block hands over only the base part. FWithRowVersion is not copied,
// so the target keeps its own header layout.
void TWDBChainBlock::Assign(const TWDBTableFileBuffer& source) {
    TWDBTableFileBuffer::Assign(source);
    if (const auto* block = dynamic_cast<const TWDBChainBlock*>(&source)) {
        FBlockType = block->FBlockType;
        FRowVersion = block->FRowVersion;
        FTotalSize = block->FTotalSize;
        FDataSize = block->FDataSize;
    }
}

bool TWDBChainBlock::IsSame(const TWDBTableFileBuffer& other) const {
    const auto* block = dynamic_cast<const TWDBChainBlock*>(&other);
    return TWDBTableFileBuffer::IsSame(other) && block != nullptr &&
           FBlockType == block->FBlockType && FRowVersion == block->FRowVersion &&
           FTotalSize == block->FTotalSize && FDataSize == block->FDataSize;
}

// The field order here must match ReadHeader and the sizes in GetHeaderSize. Both paths write the
// same fields: a first block with a row version adds 13 bytes, a continuation only 5.
void TWDBChainBlock::WriteHeader(TWDBMemoryStream& stream) {
    TWDBTableFileBuffer::WriteHeader(stream);
    const int32_t position = stream.Position();
    if (position <= stream.Size() - 13) {
        // In place, as the stream's writes put the fields (the longest rest is 13 bytes): every
        // block a flush writes passes here.
        uint8_t* at = stream.Memory() + position;
        *at++ = FBlockType;
        if (FBlockType == 1) {
            if (FWithRowVersion) {
                std::memcpy(at, &FRowVersion, 4);
                at += 4;
            }
            std::memcpy(at, &FTotalSize, 4);
            at += 4;
        }
        std::memcpy(at, &FDataSize, 4);
        at += 4;
        // The direct copies did not move the stream, so the position is set past the last field
        // for whatever is written next.
        stream.SetPosition(at - stream.Memory());
        SetModified(false);
        return;
    }
    stream.WriteByte(FBlockType);
    if (FBlockType == 1) {
        if (FWithRowVersion) {
            stream.WriteInteger(FRowVersion);
        }
        stream.WriteInteger(FTotalSize);
    }
    stream.WriteInteger(FDataSize);
    SetModified(false);
}

// The type byte is taken as it comes and only decides which fields follow. Rejecting a wrong type
// is left to the chain walks, which know whether a first block or a continuation is due.
void TWDBChainBlock::ReadHeader(TWDBMemoryStream& stream) {
    TWDBTableFileBuffer::ReadHeader(stream);
    FBlockType = stream.ReadByte();
    // A continuation stores neither field, so without these resets a reused block object would
    // still show the row version and total of the block it held before.
    FRowVersion = 0;
    FTotalSize = 0;
    if (FBlockType == 1) {
        if (FWithRowVersion) {
            FRowVersion = stream.ReadInteger();
        }
        FTotalSize = stream.ReadInteger();
    }
    FDataSize = stream.ReadInteger();
    SetModified(false);
}

// Leaves a first block (type 1), whereas ClearNew leaves type 0. AllocateBlock evens this out, so
// both of its paths return type 1.
void TWDBChainBlock::Reset() {
    TWDBTableFileBuffer::Reset();
    FBlockType = 1;
    FRowVersion = 0;
    FTotalSize = 0;
    FDataSize = 0;
}

void TWDBChainBlock::ClearNew() {
    ClearNewBase();
    FBlockType = 0;
    FRowVersion = 0;
    FTotalSize = 0;
    FDataSize = 0;
}

// The setters mark the block modified only when the value changes. Code that alters the value
// bytes must therefore call SetModified itself. A change of type also moves the place where the
// value bytes start.
void TWDBChainBlock::SetBlockType(uint8_t value) {
    if (FBlockType != value) {
        FBlockType = value;
        SetModified(true);
    }
}

void TWDBChainBlock::SetRowVersion(int32_t value) {
    if (FRowVersion != value) {
        FRowVersion = value;
        SetModified(true);
    }
}

void TWDBChainBlock::SetTotalSize(int32_t value) {
    if (FTotalSize != value) {
        FTotalSize = value;
        SetModified(true);
    }
}

void TWDBChainBlock::SetDataSize(int32_t value) {
    if (FDataSize != value) {
        FDataSize = value;
        SetModified(true);
    }
}

// ---------------------------------------------------------------------------------------------
// TWDBBlockFileManager: blocks

TWDBChainBlock* TWDBBlockFileManager::GetBlock(int32_t n, bool readAhead, int32_t count) {
    // The cast is unchecked: it relies on this manager's cache holding chain blocks only. The
    // caller gets a pinned block and must hand it to ReleaseBlock.
    return static_cast<TWDBChainBlock*>(GetBuffer(n, readAhead, nullptr, count, 1));
}

TWDBChainBlock* TWDBBlockFileManager::GetBlockEx(int32_t n, bool readAhead, bool& restart,
                                                 int32_t count) {
    // When restart comes back true, the callers neither use nor release the returned pointer. They
    // begin again from the first block.
    return static_cast<TWDBChainBlock*>(GetBuffer(n, readAhead, &restart, count, 1));
}

TWDBChainBlock* TWDBBlockFileManager::AllocateBlock() {
    if (FreeListHead() == 0) {
        // A new block at the end of the file (every new value of a bulk write): GetNewBuffer
        // leaves it cleared, modified and pinned, as the Reset below would but for the type.
        auto* block = static_cast<TWDBChainBlock*>(GetNewBuffer());
        block->SetBlockType(1);
        return block;
    }
    const int32_t number = GetNextBufferNumber();
    // Tells a reused block from one at the end of the file. Only a reused block has a Link that
    // names the next free block.
    const bool fromFreeList = number != NextBuffer();
    TWDBChainBlock* block = GetBlock(number, false, 1);
    if (fromFreeList) {
        // Must come before Reset, while the Link written by FreeBlock can still be read. Otherwise
        // the rest of the free list would be lost.
        SetFreeListHead(block->Link());
    }
    block->Reset();
    block->SetModified(true);
    return block;
}

// Pushes the block onto the front of the free list, using Link as the pointer to the next free
// one. With head 7, freeing block 3 gives block 3 the link 7 and makes 3 the head. The caller's
// pin is not released here.
void TWDBBlockFileManager::FreeBlock(TWDBChainBlock& block) {
    block.SetLink(FreeListHead());
    SetFreeListHead(block.Number());
}

void TWDBBlockFileManager::ReleaseBlock(TWDBChainBlock& block) {
    ReleaseBuffer(block);
}

// An upper bound, since it grants every block the smaller continuation header: 10 blocks of 512
// bytes give 5,030. The product is formed in 64 bits so that a large file cannot overflow it.
int64_t TWDBBlockFileManager::MaxChainBytes() const {
    return static_cast<int64_t>(GetBufferCount()) *
           std::max(0, GetBufferSize() - kContinuationHeaderSize);
}

// Estimates how many blocks the rest of the value fills, at least 1 and at most the manager's
// read-ahead count. With 2,000 bytes left and a room of 503 the division gives 3; with 1 byte left
// it gives 0, which is raised to 1.
int32_t TWDBBlockFileManager::ChainReadAhead(int64_t remaining, const TWDBChainBlock& block) const {
    const int64_t room = std::max(1, block.Room());
    const int64_t wanted = std::max<int64_t>(1, remaining / room);
    return static_cast<int32_t>(std::min<int64_t>(wanted, std::max(1, GetReadAheadCount())));
}

// ---------------------------------------------------------------------------------------------
// Reading and writing chains

void TWDBBlockFileManager::ReadChain(int32_t firstBlock, TWDBMemoryStream& stream,
                                     std::u16string_view typeError,
                                     const std::function<bool(const TWDBChainBlock&)>& accept,
                                     int32_t& lastBlock) {
    // Each round is a complete attempt. A restart comes back here, so the block count is checked
    // again and the stream is sized and filled from its beginning.
    for (;;) {
        lastBlock = firstBlock;
        if (firstBlock < 1 || firstBlock > GetBufferCount()) {
            stream.SetSize(0);
            stream.SetPosition(0);
            return;
        }
        bool restart = false;
        TWDBChainBlock* block = GetBlockEx(firstBlock, false, restart, 1);
        if (restart) {
            continue;
        }
        // From here on the holder releases whichever block it names, on a return, a raise or a
        // restart alike.
        TBlockHolder holder{*this, block};
        if (block->BlockType() != 1) {
            RaiseCorrupt(typeError);
        }
        if (!accept(*block)) {
            stream.SetSize(0);
            stream.SetPosition(0);
            return;
        }
        const int64_t total = block->TotalSize();
        if (total < 0 || total > MaxChainBytes()) {
            RaiseCorrupt(FormatText(texts::kBufferNotFound, {GetBufferName()}));
        }
        stream.SetSize(total);
        stream.SetPosition(0);
        int32_t walked = 1;
        bool restarted = false;
        while (stream.GetRemaining() > 0) {
            TWDBChainBlock* current = holder.b;
            // A damaged DataSize above Room() would read past the block, and the last block must
            // not overrun the stream. With 512-byte blocks and a row version, a 1,000-byte value
            // is taken as 495, 503 and 2. A DataSize of 0 or less adds nothing and the walk goes
            // on.
            const int32_t take =
                std::min({current->DataSize(), current->Room(), stream.GetRemaining()});
            if (take > 0) {
                stream.Write(current->Data().Memory() + current->GetHeaderSize(), take);
            }
            lastBlock = current->Number();
            if (current->Link() < 1 || stream.GetRemaining() == 0) {
                break;
            }
            if (current->Link() > GetBufferCount() || ++walked > GetBufferCount()) {
                RaiseCorrupt(FormatText(texts::kBufferNotFound, {GetBufferName()}));
            }
            TWDBChainBlock* next = GetBlockEx(current->Link(), true, restart,
                                              ChainReadAhead(stream.GetRemaining(), *current));
            if (restart) {
                // A break leaves only the inner loop, so the flag carries the restart out to the
                // outer one. The current block is still in the holder and is released there.
                restarted = true;
                break;
            }
            ReleaseBlock(*current);
            holder.b = next;
            if (next->BlockType() != 0) {
                RaiseCorrupt(typeError);
            }
        }
        if (restarted) {
            continue;
        }
        // The chain ended before TotalSize bytes were found. This raises instead of returning a
        // value with an unfilled tail.
        if (stream.GetRemaining() > 0) {
            RaiseCorrupt(FormatText(texts::kBufferNotFound, {GetBufferName()}));
        }
        stream.SetPosition(0);
        return;
    }
}

// Takes over the caller's pin on first and releases it, also when it raises. The caller must have
// set the first block's type, row version and total beforehand. For an empty stream the loop does
// not run, so DataSize stays as the caller left it.
void TWDBBlockFileManager::WriteChain(TWDBChainBlock* first, TWDBMemoryStream& stream,
                                      std::u16string_view typeError, bool reuse) {
    TBlockHolder holder{*this, first};
    stream.SetPosition(0);
    int32_t walked = 1;
    while (stream.GetRemaining() > 0) {
        TWDBChainBlock* block = holder.b;
        const int32_t take = std::min(block->Room(), stream.GetRemaining());
        block->SetDataSize(take);
        stream.Read(block->Data().Memory() + block->GetHeaderSize(), take);
        // Needed even after SetDataSize: a continuation rewritten with the same number of bytes
        // has an unchanged header, and nothing else here would mark its new contents.
        block->SetModified(true);
        if (stream.GetRemaining() == 0) {
            break;
        }
        TWDBChainBlock* next = nullptr;
        // Once a reused chain runs out, the new block's own Link is below 1 too, so the rest of
        // the value keeps allocating.
        if (!reuse || block->Link() < 1) {
            next = AllocateBlock();
            // AllocateBlock returns type 1. Changing it now gives the next round the
            // continuation's room and header size, and lets ReadChain accept the block.
            next->SetBlockType(0);
            block->SetLink(next->Number());
        } else {
            if (block->Link() > GetBufferCount() || ++walked > GetBufferCount()) {
                RaiseCorrupt(FormatText(texts::kBufferNotFound, {GetBufferName()}));
            }
            next = GetBlock(block->Link(), true, ChainReadAhead(stream.GetRemaining(), *block));
            if (next->BlockType() != 0) {
                // The holder still names the previous block, so this one has to be released by
                // hand before the raise.
                ReleaseBlock(*next);
                RaiseCorrupt(typeError);
            }
        }
        ReleaseBlock(*block);
        holder.b = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Verification
//
// Every block belongs to at most one chain. A first pass notes which blocks are the link target
// of another block; chains are then walked from the blocks that nobody links to, in ascending
// order, and what is left unvisited afterwards (cycles, stray blocks) is walked from its lowest
// block. So a chain whose continuation has a lower number than its start is still taken from
// its start, and a repair never turns a sound continuation into a first block.

bool TWDBBlockFileManager::VerifyChains(bool& errorsFound, bool repair, bool checkTotal) {
    const int32_t count = GetBufferCount();
    const std::u16string name = GetBufferName();
    std::vector<uint8_t> target(static_cast<size_t>(count) + 1, 0);
    std::vector<uint8_t> visited(static_cast<size_t>(count) + 1, 0);
    for (int32_t n = 1; n <= count; ++n) {
        TWDBChainBlock* block = GetBlock(n, true, GetReadAheadCount());
        // Links out of range are left for checkBlock to report. A block that links to itself is
        // not marked, so it can still be a start in the first pass.
        if (block->Link() >= 1 && block->Link() <= count && block->Link() != n) {
            target[static_cast<size_t>(block->Link())] = 1;
        }
        ReleaseBlock(*block);
    }
    auto report = [&](std::u16string_view text) {
        errorsFound = true;
        ReportVerifyError(text, {}, {}, repair);
    };
    auto checkBlock = [&](TWDBChainBlock& block, uint8_t type, int32_t start) {
        if (block.Link() < 0 || block.Link() > count) {
            report(FormatText(texts::kInvalidNext, {name, Num(block.Link())}));
            if (repair) {
                block.SetLink(0);
            }
        }
        // The type is checked before the size because Room() depends on it: after a repair,
        // DataSize is measured against the corrected header.
        if (block.BlockType() != type) {
            report(
                FormatText(texts::kInvalidStartType,
                           {name, Num(block.Number()), Num(block.BlockType()), name, Num(start)}));
            if (repair) {
                block.SetBlockType(type);
            }
        }
        if (block.DataSize() < 0 || block.DataSize() > block.Room()) {
            report(FormatText(texts::kInvalidStartSize, {name, Num(block.Number()),
                                                         Num(block.DataSize()), name, Num(start)}));
            if (repair) {
                block.SetDataSize(block.Room());
            }
        }
    };
    TWDBSessionManager* session = GetSession();
    if (session != nullptr) {
        session->StartProgress();
    }
    struct ProgressGuard {
        TWDBSessionManager* s;
        ~ProgressGuard() {
            if (s != nullptr) {
                s->FinishProgress();
            }
        }
    } progress{session};
    // With links 7 to 3 to 9, pass 0 skips 3 and 9 and walks all three from 7. In a cycle of 4 and
    // 6 both are targets, so pass 1 starts at 4 and reports the link from 6 back to 4.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t start = 1; start <= count; ++start) {
            if (visited[static_cast<size_t>(start)] ||
                (pass == 0 && target[static_cast<size_t>(start)])) {
                continue;
            }
            visited[static_cast<size_t>(start)] = 1;
            TWDBChainBlock* first = GetBlock(start, false, 1);
            // The first block stays pinned for the whole walk because its TotalSize is compared,
            // and perhaps repaired, at the end. Continuations go through the second holder.
            TBlockHolder firstHolder{*this, first};
            checkBlock(*first, 1, start);
            int64_t sum = std::max(0, first->DataSize());
            TWDBChainBlock* current = first;
            TBlockHolder currentHolder{*this, nullptr};
            while (current->Link() >= 1 && current->Link() <= count) {
                const int32_t link = current->Link();
                // Catches cycles as well as two chains that share a block: the chain walked first
                // keeps it, and a repair cuts the later one. Since each step marks a new block,
                // the walk must end.
                if (visited[static_cast<size_t>(link)]) {
                    report(FormatText(texts::kRecursiveNext, {name, Num(link)}));
                    if (repair) {
                        current->SetLink(0);
                    }
                    break;
                }
                visited[static_cast<size_t>(link)] = 1;
                TWDBChainBlock* next = GetBlock(link, true, GetReadAheadCount());
                if (currentHolder.b != nullptr) {
                    ReleaseBlock(*currentHolder.b);
                }
                currentHolder.b = next;
                current = next;
                checkBlock(*current, 0, start);
                sum += std::max(0, current->DataSize());
            }
            // Only a shortfall is an error. A value rewritten shorter leaves old blocks linked
            // behind it, and their sizes push the sum above TotalSize. As the sum is below a
            // 32-bit total here, the cast cannot lose anything.
            if (checkTotal && sum < first->TotalSize()) {
                report(FormatText(texts::kInvalidTotalSize,
                                  {Num(first->TotalSize()), name, Num(start)}));
                if (repair) {
                    first->SetTotalSize(static_cast<int32_t>(sum));
                }
            }
            if (session != nullptr && !session->UpdateProgressPercent(
                                          static_cast<int32_t>(int64_t{start} * 100 / count))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace wrendb
