#pragma once
// `TWDBIndexManager`: the index file (.WDBIdx) of one table, a table file
// (wdb_table_file_manager.h) whose buffers are index pages (wdb_index_page.h), holding the
// B+-trees of all the table's indexes. It allocates and frees pages through the free list,
// frees whole trees, keeps per index the root page and four counters, and verifies (and
// repairs) the trees. `TWDBIndexLevel` is one level of a descent (a cached page and a key
// over it). Every operation acts on CurrentIndex, selected by the caller (the navigator, the
// table manager) before each call.
//
// File values: extension the engine's TableIndexExtension; header area 8,192 bytes (1,024
// for system tables); page size the table's IndexPageSize; cache capacity max(the table's
// MaxIndexBufferSize div page size, 8); buffer name "index page".
//
// Header additions, one entry per index of the table in the table's order (the header size is
// rounded up to a multiple of 8):
//
//   OFFSET (in entry) SIZE FIELD          MEANING
//   0                 4    RootPage       0 = the index has no pages
//   4                 4    InternalPages  pages of type 1
//   8                 4    InternalKeys   duplicate entries in pages of type 1
//   12                4    ExternalPages  leaves (types 2 and 3)
//   16                4    ExternalKeys   duplicate entries in leaves = keys of the index
// A root branch page (type 0) and its entries are in no counter.
//
// Ownership and threads as for every table file. Needs the catalog definition of the table
// (TWDBTableManager::BaseTable) for its indexes.

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_page.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

class TWDBIndex;
class TWDBIndexes;
class TWDBSparseBitmap;

constexpr int32_t kIndexHeaderEntrySize = 20;

struct TWDBIndexHeader {
    int32_t RootPage = 0;
    int32_t InternalPages = 0;
    int32_t InternalKeys = 0;
    int32_t ExternalPages = 0;
    int32_t ExternalKeys = 0;

    static constexpr int32_t kEncodedSize = kIndexHeaderEntrySize;
    void WriteTo(TWDBMemoryStream& stream) const;
    static TWDBIndexHeader ReadFrom(TWDBMemoryStream& stream);
};

class TWDBIndexManager : public TWDBTableFileManager {
public:
    // Raises 100 when the table manager has no catalog definition.
    explicit TWDBIndexManager(TWDBTableManager& tableManager);

    std::u16string GetFileExtension() const override;
    int32_t GetHeaderAreaSize() const override;
    int32_t GetHeaderSize() const override;
    void InitHeader() override;
    void ParseHeader() override;
    void SerializeHeader(bool incrementCounter) override;
    std::u16string GetBufferName() const override { return u"index page"; }
    std::unique_ptr<TWDBTableFileBuffer> CreateBuffer() override;
    // Cached pages are placed in the cache's slots (see GetBufferStreamSize).
    size_t GetPlacedBufferSize() const override { return sizeof(TWDBIndexPage); }
    TWDBTableFileBuffer* PlaceBuffer(void* object, uint8_t* bytes, int32_t size) override;
    int32_t GetCacheCapacity() const override;
    int32_t GetBufferSize() const override;
    // The page size and room for the most an insert lets a page pass it before its split (an
    // entry and a duplicate of the table's widest index), so that a page never grows.
    int32_t GetBufferStreamSize() const override;
    bool VerifyHeader(bool& errorsFound, bool repair) override;
    bool VerifyContents(bool& errorsFound, bool repair) override;

    // ---- Pages ----
    virtual std::unique_ptr<TWDBIndexPage> CreatePageObject();
    // The pinned page n (no read-ahead). Raises 601 for a number outside the file.
    virtual TWDBIndexPage* GetPage(int32_t number);
    // nullptr with restart set when another process changed the files.
    virtual TWDBIndexPage* GetPageEx(int32_t number, bool& restart);
    // The free-list head or a new page, reset, of the type, counted; pinned.
    virtual TWDBIndexPage* AllocatePage(uint8_t type);
    virtual void FreePage(TWDBIndexPage& page);
    virtual void ReleasePage(TWDBIndexPage& page);

    // ---- Header of the current index ----
    int32_t GetRootPage() const { return Current().RootPage; }
    void SetRootPage(int32_t page);
    int32_t GetInternalPages() const { return Current().InternalPages; }
    int32_t GetInternalKeys() const { return Current().InternalKeys; }
    int32_t GetExternalPages() const { return Current().ExternalPages; }
    int32_t GetExternalKeys() const { return Current().ExternalKeys; }
    void AddInternalPages(int32_t delta);
    void AddInternalKeys(int32_t delta);
    void AddExternalPages(int32_t delta);
    void AddExternalKeys(int32_t delta);
    int32_t GetAvgInternalKeys() const;
    int32_t GetAvgExternalKeys() const;
    TWDBIndex& GetIndex() const;
    TWDBIndexes& Indexes() const;

    // ---- Whole indexes ----
    void InitIndexHeader(int32_t index);
    void EmptyIndexPages(int32_t index);
    // False when the session's progress stopped the freeing (the header is re-read).
    bool DropIndexPages(int32_t index);
    // Frees the tree under page; done grows by the keys freed; false when stopped.
    bool FreePages(int32_t page, int32_t total, int32_t& done);
    // Bytes to read for keyCount keys; one page when the index has no leaves.
    int64_t EstimateReadBytes(int32_t keyCount) const;

    int32_t CurrentIndex() const noexcept { return FCurrentIndex; }
    void SetCurrentIndex(int32_t index) noexcept { FCurrentIndex = index; }
    const std::vector<TWDBIndexHeader>& Headers() const noexcept { return FHeaders; }

private:
    TWDBIndexHeader& Current();
    const TWDBIndexHeader& Current() const;
    struct TWalk;
    void WalkPage(TWalk& walk, int32_t number, TWDBIndexKey* parentKey, bool& stopped);

    int32_t FCurrentIndex = 0;
    std::vector<TWDBIndexHeader> FHeaders;
};

// One level of a descent: a cached page (not owned; released by the owner) and a key over it.
class TWDBIndexLevel {
public:
    TWDBIndexLevel(int32_t charSet, TWDBIndex& index);

    // Also sets the key's page and, with a page, positions the key on its first entry.
    void SetPage(TWDBIndexPage* page);
    TWDBIndexPage* Page() const noexcept { return FPage; }
    TWDBIndexKey& Key() noexcept { return FKey; }

private:
    TWDBIndexPage* FPage = nullptr;
    TWDBIndexKey FKey;
};

}  // namespace wrendb
