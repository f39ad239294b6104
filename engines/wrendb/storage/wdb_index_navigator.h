#pragma once
// `TWDBIndexNavigator`: walks and maintains one index of a table (wdb_index_manager.h). It
// positions in key order (first, last, next, prior, find a key, a sequence number), keeps its
// position in a private copy of the current leaf so that no cache buffer is held between
// calls, inserts and deletes keys with page splits, merges and root changes, and estimates key
// positions. Filtered navigators derive from it and fill the range and key-match hooks, which
// are empty here.
//
// Restart (an out flag) is set when another process changed the table's files under an
// operation: the operation ends early with its levels released; the caller synchronises and
// repeats. The navigator takes no locks.
//
// Ownership: the navigator owns its page copy, keys, levels and search values; the manager is
// not owned. One session thread at a time.
//
// Errors: 601 "The index %s is missing a required key" (deleting an absent key of a non-text
// index), the page errors of wdb_index_page.h, and a descent deeper than the file has pages.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engines/wrendb/foundation/wdb_navigator.h"
#include "engines/wrendb/storage/wdb_index_manager.h"

namespace wrendb {

class TWDBIndexNavigator : public TWDBNavigator {
public:
    TWDBIndexNavigator(TWDBIndexManager& manager, int32_t indexNo);
    ~TWDBIndexNavigator() override;

    int32_t GetRowCount() override;
    void ClearRow() override;
    bool AcceptRow(int32_t row, int32_t direction, bool& stop) override;
    int32_t GetCurrentRow() override;
    int32_t GetReadAheadCount(int32_t row, int32_t direction, int32_t limit) override;
    // FindKey: lands on the first key not less than values; 0 on an exact (or prefix) match.
    int32_t FindRow(const TWDBValues& values, int32_t compareLength, bool ignoreCase,
                    bool& restart) override;
    // The same for a caller holding a key: searched as it is, without a test of its type.
    int32_t FindRow(const TWDBKeyValues& key, int32_t compareLength, bool ignoreCase,
                    bool& restart) {
        return FindKey(key, compareLength, ignoreCase, restart);
    }
    void SetToRow(int32_t /*row*/, int32_t /*direction*/, bool& /*restart*/) override {}
    void SetToSequenceNumber(int32_t number, bool& restart) override;
    bool FirstRow(bool& restart) override;
    bool NextRow(bool& restart) override;
    bool PriorRow(bool& restart) override;
    bool LastRow(bool& restart) override;

    // ---- Hooks of filtered navigators ----
    virtual bool HasRange() { return false; }
    virtual TWDBKeyValues* GetRangeStart() { return nullptr; }
    virtual TWDBKeyValues* GetRangeEnd() { return nullptr; }
    // -1 before the range start, 1 after its end, 0 inside.
    virtual int CompareToRange(const TWDBKeyValues& /*key*/) { return 0; }
    virtual bool HasKeyMatch() { return false; }
    virtual int CompareToKeyMatch(const TWDBKeyValues& /*key*/) { return 0; }

    // key carries its KeyRowID (0 for a primary key). After ProbeInsert of an equal key (and
    // KeyRowID) with nothing else done on this navigator since, it starts from the kept descent.
    virtual void InsertKey(const TWDBKeyValues& key, int32_t rowNumber);
    // The descent InsertKey of key would make, kept for that InsertKey (its leaf pinned; the
    // branch pages above it pinned too, or, where current copies of them served the descent,
    // the copies' stamps noted): answers whether an entry with key columns equal to key's
    // exists (any KeyRowID). Unknown
    // (nothing kept) when another process changed the files, or when the file is held
    // exclusively (its write-backs refuse pinned pages). Every other operation of this
    // navigator, and ReleaseLevels, drops what was kept; the caller must drop it before the
    // cache can be emptied (a rollback, a close).
    enum class TProbe { Absent, Present, Unknown };
    TProbe ProbeInsert(const TWDBKeyValues& key);
    virtual void SelectIndex();
    // Deletes key (with its KeyRowID). Deletes that follow one another in key order (a bulk
    // DELETE walking its rows) mostly find their entry in the leaf of the last delete: that
    // leaf is searched first and, while its layout is unchanged (TWDBTableFileManager::
    // LayoutStamp) and the delete touches no other page, no descent is made.
    virtual void DeleteKey(const TWDBKeyValues& key);
    // Deletes count keys at once, keyAt(i) giving the i-th (a reference it may reuse for the
    // next call), in ascending index order: each leaf is reached by one descent and loses its
    // run of the keys in one pass, then merged, freed and its separator replaced as after
    // DeleteKey. The index ends with the entries DeleteKey of each key leaves (the pages may
    // split the entries differently). Keys out of order still go, each run shorter. A text
    // index, and the duplicate layout, delete key by key. Raises as DeleteKey.
    void DeleteKeys(int32_t count, const std::function<const TWDBKeyValues&(int32_t)>& keyAt);

    int FindKeyWithRowID(const TWDBKeyValues& key, bool& restart);
    bool KeyExists(const TWDBKeyValues& key, int32_t rowNumber);
    // The row of the first entry whose key columns equal key's (whole values, no compare
    // length), passing over the entries of exceptRow (0: none); 0 when there is none. A point
    // lookup that reads the pages in place: the position is not moved, no page is copied and
    // none stays pinned. Another process's change to the files re-reads them and searches
    // again.
    int32_t FindEqualKeyRow(const TWDBKeyValues& key, int32_t exceptRow);
    // A whole primary key held in the navigator's own copy of its current leaf while that copy
    // is the leaf as it is (FindKey's first way): the navigator stands on the key's entry, its
    // flags cleared, as FindKey leaves it there, and the entry's row is answered. 0 when the
    // copy cannot answer (the key outside it or not held, the copy stale, a key of other
    // types): the position is then undecided and FindKey sets it.
    int32_t FindInImage(const TWDBValues& key);
    int32_t EstimateFirstPosition(const TWDBKeyValues& key, int32_t compareLength, bool ignoreCase,
                                  bool& restart);
    int32_t EstimateLastPosition(const TWDBKeyValues& key, int32_t compareLength, bool ignoreCase,
                                 bool& restart);
    void SyncAfterFind(bool probeBackward, bool probeForward, bool& restart);
    void ReleaseLevels();

    TWDBIndexManager& Manager() const noexcept { return *FManager; }
    int32_t IndexNo() const noexcept { return FIndexNo; }
    TWDBIndexPage& CurrentPage() const noexcept { return *FCurrentPage; }
    TWDBIndexKey& Key() const noexcept { return *FKey; }
    TWDBContainedIndexKeyValues& SearchValues() const noexcept { return *FSearchValues; }
    // Only while FindKey asks AcceptRow about the entry its search answered equal: the key
    // searched for and the compare's length and case option (nullptr otherwise), so that a key
    // match of that key with those options is known met without comparing again.
    const TWDBKeyValues* FoundEqualKey() const noexcept { return FFoundEqualKey; }
    int32_t FoundEqualLength() const noexcept { return FFoundEqualLength; }
    bool FoundEqualIgnoringCase() const noexcept { return FFoundEqualIgnoreCase; }

private:
    TWDBIndexLevel& Level(int32_t depth);
    // Level's first use of a depth past the levels made so far.
    TWDBIndexLevel& AddLevels(int32_t depth);
    // From the root to a leaf, running search (int (TWDBIndexPage&, TWDBIndexKey&)) in every
    // page; false on restart. A template, so a search capturing many values is not copied to
    // the heap for each descent; defined in the .cpp, its only user.
    template <typename TPageSearch>
    bool Descend(const TPageSearch& search, bool& restart, int& result);
    // Puts the pinned `page` at level FDepth and runs `search` on it into `result`; the levels
    // are given back if the search throws.
    template <typename TPageSearch>
    TWDBIndexLevel& SearchAtLevel(TWDBIndexPage* page, const TPageSearch& search, int& result);
    // Descend for a lookup that keeps no path (FindEqualKeyRow): a branch page whose copy in
    // FBranchImages is current is searched in the copy, without reading the page; the others
    // are read, and a branch this navigator alone holds is copied as it is given back. Only
    // the leaf stays in the levels, as level 0 (FDepth 0).
    template <typename TPageSearch>
    bool DescendByBranchImages(const TPageSearch& search, bool& restart, int& result);
    // Descend by the whole key (its columns and KeyRowID, prepared for the pages), to its place
    // in a leaf.
    bool DescendToFullKey(const TWDBKeyValues& key, const TWDBPreparedIndexKey& prepared,
                          bool& restart, int& result);
    // Runs search in the leaf the last key search ended in, read in place, when the key lies
    // inside that leaf: after its first entry and not after its last, by prepared's byte
    // compares. A descent would end in that leaf (its separator is its first entry, and the
    // next leaf's entries follow its last), and the first entry not before the key is there.
    // The leaf is left in the levels as a descent leaves it. False (nothing kept, the page
    // not pinned) when no leaf is kept, the file's layout changed since (LayoutStamp), the
    // page is no longer a leaf of this index, or the key lies outside it; restart set when
    // reading the page asked for one.
    template <typename TPageSearch>
    bool SearchKeptLeaf(const TWDBPreparedIndexKey& prepared, const TPageSearch& search,
                        bool& restart, int& result);
    // SearchKeptLeaf's page part for leaf number: the page read, found a leaf of this index
    // holding the key inside it, and searched.
    template <typename TPageSearch>
    bool SearchLeafPage(int32_t number, const TWDBPreparedIndexKey& prepared,
                        const TPageSearch& search, bool& restart, int& result);
    // The same for the leaf after the current page's copy, for a key past the copy's last
    // entry while searches run in near key order (the last one answered without a descent):
    // a join walking its parents in key order leaves one leaf for the next. The copy's link
    // names a live leaf of this index while the layout is as it was when it was copied.
    template <typename TPageSearch>
    bool SearchNextLeaf(const TWDBPreparedIndexKey& prepared, const TPageSearch& search,
                        bool& restart, int& result);
    // The search SearchKeptLeaf and SearchImage run for a key of whole key columns (no compare
    // length, letter case kept): TWDBIndexPage::SearchNear from the last place found, whose
    // answer is the binary searches' for a key inside the leaf. Defined before its users.
    auto NearSearch(const TWDBPreparedIndexKey& prepared);
    // The leaf level becomes the current page and position; the levels are released.
    void TakeLeaf();
    // The current page becomes a copy of leaf, remembering leaf's ChangeStamp when this
    // navigator alone holds it (SearchImage).
    void CopyLeaf(const TWDBIndexPage& leaf);
    // Runs search in the current page itself when it is still the cached leaf's image (same
    // number, the cached buffer unpinned with the ChangeStamp remembered by CopyLeaf, the
    // layout unchanged) and the key lies inside it as SearchKeptLeaf requires. The current
    // page and position are then those a descent and TakeLeaf would leave, without the page
    // lookup and copy; false (nothing done) otherwise.
    template <typename TPageSearch>
    bool SearchImage(const TWDBPreparedIndexKey& prepared, const TPageSearch& search,
                     int& result);
    // At the leaf after a search answering -1: the next position (next leaf through Link).
    bool StepPastLeafEnd(bool& restart);
    bool NoKeys();
    int FindKey(const TWDBKeyValues& key, int32_t compareLength, bool ignoreCase, bool& restart);
    int32_t Estimate(const TWDBKeyValues& key, int32_t compareLength, bool ignoreCase, bool last,
                     bool& restart);
    bool Linear(const TWDBKeyValues& key, int32_t compareLength) const;
    bool FullPrimaryKey(const TWDBKeyValues& key, int32_t compareLength) const;
    static bool AtFirstEntry(const TWDBIndexKey& key) {
        return key.KeyIndex() == 0 && key.DupIndex() == 0;
    }
    void Rebalance();
    // After entries were deleted from the leaf at the end of the levels (its key left where
    // the first of them stood): frees a page left empty and its parent's entry, merges an
    // under-full leaf that fits into its prior leaf, collapses a root with one child, then
    // Rebalance.
    void MendAfterDelete();
    // DeleteKey in the leaf of the last delete when the entry is there and the leaf needs no
    // merge afterwards; the leaf's first entry only in the unique layout, whose separator in
    // the kept parent is then replaced in place. False (nothing done) otherwise.
    bool DeleteInKeptLeaf(const TWDBKeyValues& key, const TWDBPreparedIndexKey& prepared);
    // Copies the leaf's first and last entries for DeleteInKeptLeaf's first test (none when
    // the leaf is empty or its entries are wider than the copies).
    void KeepLeafBounds(const TWDBIndexPage& leaf);
    // The levels ProbeInsert kept are still the tree's path: the root and no page stale.
    bool ProbedPathCurrent();
    void SplitRoot(TWDBIndexPage& page, TWDBIndexPage& newPage);
    // Unlinks an empty or merged page from the leaf chain and frees it.
    void UnlinkAndFree(TWDBIndexPage& page);
    // SyncToAcceptedRow after a step whose range order of the current position is known
    // (kRangeUnknown: not known); the sync's first AcceptRow, which looks at that same
    // position, takes it instead of comparing again.
    void SyncAfterStep(int32_t direction, int range, bool& restart);

    TWDBIndexManager* FManager;
    int32_t FIndexNo;
    std::unique_ptr<TWDBIndexPage> FCurrentPage;
    std::unique_ptr<TWDBIndexKey> FKey;
    std::unique_ptr<TWDBIndexKey> FScanKey;
    std::unique_ptr<TWDBIndexLevel> FSiblingLevel;
    std::unique_ptr<TWDBIndexLevel> FNewRootLevel;
    std::unique_ptr<TWDBIndexLevel> FSplitLevel;
    std::unique_ptr<TWDBIndexLevel> FNeighbourLevel;
    int32_t FDepth = 0;
    std::vector<std::unique_ptr<TWDBIndexLevel>> FLevels;
    // Levels asked for since the last ReleaseLevels (a page can only be set through Level):
    // the release looks at these alone.
    size_t FLevelsInUse = 0;
    std::unique_ptr<TWDBContainedIndexKeyValues> FSearchValues;
    // FindRow's last search type and whether it is a key (TWDBKeyValues).
    const std::type_info* FSearchType = nullptr;
    bool FSearchTypeIsKey = false;
    // The key of the descent ProbeInsert kept in the levels (FProbed), for InsertKey to match.
    std::unique_ptr<TWDBContainedIndexKeyValues> FProbeKey;
    bool FProbed = false;
    // The leaf search's answer of the kept descent (TWDBIndexPage::LocateForInsert).
    int FProbeLocated = 0;
    // The leaf the last DeleteKey found its entry in, and the index file's LayoutStamp then
    // (FKeptLeaf 0: none).
    int32_t FKeptLeaf = 0;
    // The page above it on that delete's path (0: the leaf was the root).
    int32_t FKeptParent = 0;
    // Where the separator of the last in-place replacement stood in its parent (0: none); a
    // hint only, checked against the entry before it is used.
    int32_t FKeptSeparator = 0;
    int64_t FKeptLeafStamp = 0;
    // Its first and last entries' bytes when last seen (FKeptEntrySize 0: not kept).
    std::array<uint8_t, 64> FKeptFirst{};
    std::array<uint8_t, 64> FKeptLast{};
    int32_t FKeptEntrySize = 0;
    // DeleteKeys' places of one leaf's deleted entries (kept for its capacity).
    std::vector<int32_t> FDeletedPlaces;
    bool FKeptUnique = false;
    // The leaf the last FindKey ended in and the index file's LayoutStamp then (0: none), for
    // SearchKeptLeaf: key searches in near key order (a join's parents) mostly end there. Its
    // first and last entries' bytes then, so that a key far from it is told without the page.
    int32_t FSearchLeaf = 0;
    int64_t FSearchLeafStamp = 0;
    std::array<uint8_t, 64> FSearchFirst{};
    std::array<uint8_t, 64> FSearchLast{};
    // The entry the last key search in it ended on and how far that was from the one before
    // (hints only: any entry will do).
    int32_t FSearchSlot = 0;
    int32_t FSearchStep = 0;
    // Whether the last key search was answered without a descent (SearchNextLeaf's cue).
    bool FSearchNear = false;
    void KeepSearchSlot(int32_t slot);
    // The leaf the current page copies, its ChangeStamp and the LayoutStamp then (FImageStamp
    // 0: no image kept).
    int32_t FImagePage = 0;
    uint64_t FImageStamp = 0;
    int64_t FImageLayout = 0;
    // Copies of branch pages the lookups of DescendByBranchImages passed through, one slot per
    // page number modulo their count (made at the first use). A copy is current while the
    // file's LayoutStamp and the buffer's ChangeStamp (asked unpinned, so 0 while anyone
    // holds it) are those read when the buffer was given back after the copy: a change to the
    // page, a buffer freed or taken, the cache dropped or another process's change moves one.
    struct TBranchImage {
        std::unique_ptr<TWDBIndexPage> Page;
        std::unique_ptr<TWDBIndexKey> Key;
        int32_t Number = 0;
        uint64_t Stamp = 0;
        int64_t Layout = 0;
    };
    std::array<TBranchImage, 8> FBranchImages;
    // The branch pages of the last DescendByBranchImages, all served by or kept as current
    // copies when FImagedWhole (else the path is not known as copies).
    std::array<int32_t, 16> FImagedPath{};
    size_t FImagedDepth = 0;
    bool FImagedWhole = false;
    // The copy in FBranchImages of branch page number, when current.
    TBranchImage* CurrentBranchImage(int32_t number);
    // ProbeInsert kept the leaf alone, below the copies FImagedPath names: InsertKey inserts
    // there while the copies and the layout stay as they were (ProbedLeafCurrent) and the
    // insert changes no parent (the leaf keeps its first entry and does not overflow).
    bool FProbedLeafOnly = false;
    int64_t FProbeLayout = 0;
    bool ProbedLeafCurrent();
    // Records the leaf of a descent's end for SearchKeptLeaf (none when its entries are wider
    // than the copies or fewer than two).
    void KeepSearchLeaf(const TWDBIndexPage& leaf);
    static constexpr int kRangeUnknown = 2;
    // Set only for the duration of SyncAfterStep, and taken by the first AcceptRow.
    int FStepRange = kRangeUnknown;
    const TWDBKeyValues* FFoundEqualKey = nullptr;
    int32_t FFoundEqualLength = 0;
    bool FFoundEqualIgnoreCase = false;
};

}  // namespace wrendb
