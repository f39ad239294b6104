#pragma once
// `TWDBIndexPage`: a page of the index file (wdb_index_manager.h), a table-file buffer that
// holds the entries of one B+-tree node of one index, and the operations inside one page:
// the searches of a descent, inserting and deleting an entry, splitting a full page and
// merging a page into its left neighbour. The navigator (wdb_index_navigator.h) decides which
// page to visit and when to split or merge; the manager counts keys and pages.
//
// Page layout (little-endian; P = the table's index page size):
//
//   OFFSET  SIZE             FIELD       MEANING
//   0       4                Link        leaf: next leaf (0 = last); free page: next free
//   4       1                PageType    0 root branch, 1 branch, 2 leaf, 3 root leaf
//   5       4                PriorPage   leaves only: previous leaf (0 = first)
//   5 / 9   2                EntryCount  key entries
//   7 / 11  EntryCount x ES  entries     key order (wdb_index_key.h); ES = KeySize + 4 in the
//                                        unique layout, KeySize + 2 in the duplicate layout
//   then    TotalDups x 8    duplicates  duplicate layout: entry 0's, entry 1's, ...
//
// Bookkeeping kept in memory: DupStart[k] = duplicates of entries 0..k-1 (EntryCount + 1
// elements, duplicate layout only); TotalDups (= EntryCount in the unique layout); UsedSize.
// Capacity = (P - HeaderSize) div (EntrySize + DupEntrySize); under-full: TotalDups <
// Capacity div 2; overflow: UsedSize > P (the page stream grows past P until the split).
//
// Errors: 601 through the manager: "The index page is empty" for a search of an empty page,
// "The index %s contains duplicate keys", and a header whose counts the page cannot hold.

#include <cstdint>
#include <span>
#include <vector>

#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

class TWDBIndex;
class TWDBIndexKey;
class TWDBIndexManager;
class TWDBPreparedIndexKey;
class TWDBKeyValues;

// Page types.
constexpr uint8_t kIndexPageRootBranch = 0;
constexpr uint8_t kIndexPageBranch = 1;
constexpr uint8_t kIndexPageLeaf = 2;
constexpr uint8_t kIndexPageRootLeaf = 3;

// A duplicate of an entry handed to TWDBIndexPage::AppendEntries: the row's KeyRowID and its
// row number (or, in a branch page, the child page).
struct TWDBIndexDup {
    int32_t KeyRowID = 0;
    int32_t RowNumber = 0;
};

class TWDBIndexPage : public TWDBTableFileBuffer {
public:
    // A page of the manager's current index.
    explicit TWDBIndexPage(TWDBIndexManager& manager);
    // The same over size zero-filled bytes the manager keeps (a cache slot; size is its
    // GetBufferStreamSize).
    TWDBIndexPage(TWDBIndexManager& manager, uint8_t* bytes, int32_t size);

    int32_t GetHeaderSize() const override { return FHeaderSize; }
    void Reset() override;
    // Raises 601 for a type, entry count or duplicate sum the page cannot hold.
    void ReadHeader(TWDBMemoryStream& stream) override;
    void WriteHeader(TWDBMemoryStream& stream) override;
    virtual void AssignPage(const TWDBIndexPage& source);
    virtual bool IsSamePage(const TWDBIndexPage& other) const;

    void SetPageType(uint8_t type);
    void SetEntryCount(int32_t count);
    void SetPriorPage(int32_t page);
    void EnsureStreamSize(int32_t size);

    // ---- Searches (position left on the found place; the last comparison answered) ----
    // prepared, when given, is key prepared over a key of this page's index (a descent
    // prepares it once for all its pages); otherwise the search prepares its own.
    int SearchFirst(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t compareLength, bool linear,
                    bool ignoreCase, const TWDBPreparedIndexKey* prepared = nullptr);
    int SearchExact(TWDBIndexKey& pos, const TWDBKeyValues& key, bool ignoreCase,
                    const TWDBPreparedIndexKey* prepared = nullptr);
    int SearchAfter(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t compareLength, bool linear,
                    bool ignoreCase);
    int SearchAfterExact(TWDBIndexKey& pos, const TWDBKeyValues& key, bool ignoreCase);
    int SearchRangeStart(TWDBIndexKey& pos, const TWDBKeyValues& key);
    int SearchRangeEnd(TWDBIndexKey& pos, const TWDBKeyValues& key);
    int SearchFullKey(TWDBIndexKey& pos, const TWDBKeyValues& key,
                      const TWDBPreparedIndexKey* prepared = nullptr);
    // In a leaf whose first entry lies before the key and whose last entry not before it (a
    // usable prepared key, whole key columns, letter case kept): pos on the first entry not
    // before the key and its compare, as SearchFirst (and SearchExact of a unique key) leave
    // them there. The search starts at entry hint (any entry; keys in near order mostly stand
    // a step or two from the last one found) and widens its steps from there before the binary
    // narrowing, so a nearby key costs a few compares.
    int SearchNear(TWDBIndexKey& pos, const TWDBPreparedIndexKey& prepared, int32_t hint);

    // -1: pos on the insertion point after the last smaller entry; 0: equal key, pos on the
    // duplicate insertion point; 1: pos on the first greater entry (entry 0 of an empty page).
    int LocateForInsert(TWDBIndexKey& pos, const TWDBKeyValues& key,
                        const TWDBPreparedIndexKey* prepared = nullptr);
    // Inserts (key, its KeyRowID, rowNumber); pos ends on the new entry. A text index ignores
    // a word it holds for the row; otherwise an equal (key, KeyRowID) raises 601 duplicate keys.
    void InsertEntry(const TWDBKeyValues& key, int32_t rowNumber, TWDBIndexKey& pos,
                     const TWDBPreparedIndexKey* prepared = nullptr);
    // InsertEntry at the place LocateForInsert answered (its answer and pos).
    void InsertLocated(int located, const TWDBKeyValues& key, int32_t rowNumber,
                       TWDBIndexKey& pos);
    // Appends entries after the last one all at once, leaving the page's bytes, the
    // bookkeeping and the manager's counters as inserting them one by one at the end does.
    // keyColumns holds each entry's key columns (KeySize bytes each): keys with no NULL
    // column, each column's bytes (NULL flag and data) whole as the key's Assign of a value
    // of the column's own type writes them, in ascending order and each after the page's
    // last entry;
    // dupCounts[k] is entry k's number of duplicates (1 each in the unique layout) and dups
    // their (KeyRowID, RowNumber) in ascending KeyRowID order per entry (the unique layout
    // stores the row numbers only). The caller keeps the order and the page's capacity.
    void AppendEntries(std::span<const uint8_t> keyColumns, std::span<const uint16_t> dupCounts,
                       std::span<const TWDBIndexDup> dups);
    void DeleteEntry(TWDBIndexKey& pos);
    // The unique layout's entries at positions (ascending, each once) deleted together: the
    // entries left keep their order, closed up in one pass, and the counts drop as that many
    // DeleteEntry calls would drop them.
    void DeleteEntries(std::span<const int32_t> positions);
    // The unique layout's entry at pos becomes (key, its KeyRowID, rowNumber) in place, with
    // the bytes DeleteEntry at pos and then InsertEntry of key leave when key sorts into the
    // same place (the caller's guarantee); the page's key count is unchanged.
    void ReplaceUniqueEntry(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t rowNumber);
    // Moves the upper half (by duplicates in the duplicate layout) into the empty newPage.
    void SplitInto(TWDBIndexPage& newPage);
    // Appends every entry (from entry 1 with skipFirst) to target; this page ends empty.
    void MergeInto(TWDBIndexPage& target, bool skipFirst);
    void FindDupOrdinal(int32_t n, int32_t& entry, int32_t& offset) const;
    int32_t SequenceInPage(const TWDBIndexKey& pos) const;
    // From scan's position on this page (scan does not move): positions whose RowNumber
    // continues the first by +1 per step (direction 1, as Next meets them) or -1 (Prior), up
    // to limit; 1 on an empty page.
    int32_t CountConsecutiveRows(const TWDBIndexKey& scan, int32_t direction, int32_t limit) const;
    // DupStart and UsedSize from the entries' DupCount words.
    void RebuildDupStart();
    // Asks the processor at once for what a search of this page reads first (the page's
    // bookkeeping, its header bytes and the entries of a binary search's first probes): a
    // page not touched for a while then costs about one wait instead of one per line.
    void PrefetchForSearch() const noexcept;

    TWDBIndexManager& IndexManager() const noexcept { return *FIndexManager; }
    TWDBIndex* Index() const noexcept { return FIndex; }
    uint8_t PageType() const noexcept { return FPageType; }
    bool IsLeaf() const noexcept { return FPageType >= kIndexPageLeaf; }
    bool IsRoot() const noexcept {
        return FPageType == kIndexPageRootBranch || FPageType == kIndexPageRootLeaf;
    }
    bool Unique() const noexcept { return FUnique; }
    int32_t HeaderSize() const noexcept { return FHeaderSize; }
    int32_t EntrySize() const noexcept { return FEntrySize; }
    int32_t DupEntrySize() const noexcept { return FDupEntrySize; }
    int32_t PriorPage() const noexcept { return FPriorPage; }
    int32_t EntryCount() const noexcept { return FEntryCount; }
    int32_t TotalDups() const noexcept { return FTotalDups; }
    int32_t DupStart(int32_t k) const noexcept {
        return FUnique ? k : FDupStart[static_cast<size_t>(k)];
    }
    int32_t UsedSize() const noexcept { return FUsedSize; }
    int32_t Capacity() const noexcept;
    bool Overflows() const noexcept;
    bool UnderFull() const noexcept { return FTotalDups < Capacity() / 2; }
    // This page's contents fit into target's free room.
    bool FitsInto(const TWDBIndexPage& target) const noexcept;

private:
    enum class TSearchMode { First, Exact, After };
    // Binary (or linear) search over the entries by key columns; pos on the last compared.
    int Search(TWDBIndexKey& pos, const TWDBKeyValues& key, int32_t compareLength, bool linear,
               bool ignoreCase, TSearchMode mode, const TWDBPreparedIndexKey* prepared);
    // The same binary search for a key of one non-NULL number against a column of TNumber
    // (int32_t: Integer and its kin; int64_t: BigInt and its kin), compared straight from the
    // entries' bytes: the probes, answer and position are Search's.
    template <typename TNumber>
    int SearchNumber(TWDBIndexKey& pos, int64_t number, bool descending, TSearchMode mode);
    // Adjustment 1 (last answer "before") and 2 (branch, "after"), shared by the searches.
    int Adjust(TWDBIndexKey& pos, const TWDBKeyValues& key, int result, bool afterOnEqual,
               bool priorOnEqual, int32_t compareLength, bool ignoreCase);
    void CheckNotEmpty() const;
    // The bookkeeping of an empty page of the manager's current index.
    void InitPage();
    void SetLayout();
    void UpdateUsedSize();
    uint8_t* Bytes() { return Data().Memory(); }
    int32_t DupAreaStart() const noexcept { return FHeaderSize + FEntryCount * FEntrySize; }
    void CountKey(int32_t delta);

    TWDBIndexManager* FIndexManager;
    TWDBIndex* FIndex;
    bool FUnique = false;
    int32_t FKeySize = 0;
    uint8_t FPageType = kIndexPageRootLeaf;
    int32_t FHeaderSize = 11;
    int32_t FEntrySize = 0;
    int32_t FDupEntrySize = 0;
    int32_t FPriorPage = 0;
    int32_t FEntryCount = 0;
    int32_t FTotalDups = 0;
    std::vector<int32_t> FDupStart;
    int32_t FUsedSize = 0;
};

}  // namespace wrendb
