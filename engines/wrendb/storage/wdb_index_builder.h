#pragma once
// `TWDBIndexBuilder`: fills one empty index of a table (wdb_index_manager.h) from all its keys
// at once, bottom-up, instead of inserting them one by one from the root.
//
// The caller hands over the keys in runs, each run in ascending (key, KeyRowID) order; a run is
// kept in memory in index pages that belong to no file (its entries take the bytes they take
// in the file). Write merges the runs and appends the keys, in order, to new leaves filled to
// their capacity, left to right; every page that fills passes its first key up to the level
// above, which grows the same way, and the one page of the top level becomes the root. The
// pages are taken from the free list or the end of the file and each is written out once, so
// a build reads no page back however large the index grows.
//
// Invariants:
//  1. The index holds the same entries as when the keys go in one by one (the tree invariants
//     of wdb_index_navigator.cpp hold; only how full the pages are differs), and its counters
//     count the pages and keys as there.
//  2. A key the index cannot hold twice (an equal key in the unique layout, an equal key and
//     KeyRowID in the duplicate layout) raises 601 "The index %s contains duplicate keys" as
//     the page's own insert does, in Add for a key within its run, in Write for one met in the
//     merge; the index is left without it, so a caller that goes on leaves the key out.
//  3. Nothing reaches the index file before Write, so a build given up before it changes
//     nothing.
//
// Leaves are laid out a run of entries at a time: the keys that go at the end of the leaf being
// filled are held (their key columns, duplicate counts and rows) and written into it at once
// (TWDBIndexPage::AppendEntries) when it fills or the build ends, giving the bytes the appends
// one by one give. Only keys whose every column is integral, not NULL and of the column's type
// are held (their data bytes are written whole); any other key, and a key that does not go
// after the last one, lays out what is held and goes in by itself.
//
// Not for text indexes (a word met twice for a row is ignored there, not refused). The index
// must have no pages (RootPage 0) when Write starts. One session thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engines/wrendb/storage/wdb_index_manager.h"

namespace wrendb {

class TWDBKeyValues;

class TWDBIndexBuilder {
public:
    TWDBIndexBuilder(TWDBIndexManager& manager, int32_t index);
    ~TWDBIndexBuilder();
    TWDBIndexBuilder(const TWDBIndexBuilder&) = delete;
    TWDBIndexBuilder& operator=(const TWDBIndexBuilder&) = delete;

    // Appends a key (carrying its KeyRowID) of rowNumber to the current run; keys of one run
    // come in ascending (key, KeyRowID) order.
    void Add(const TWDBKeyValues& key, int32_t rowNumber);
    // Ends the current run; the next Add starts another.
    void EndRun();
    // Writes the keys of every run, merged in order (equal keys in run order), into the index.
    // each is called once per key with its row number and the append of that key; it runs the
    // append, and may catch the append's error to leave the key out.
    void Write(const std::function<void(int32_t, const std::function<void()>&)>& each);
    // Instead of runs and Write: appends a key straight to the index, the keys coming in
    // ascending (key, KeyRowID) order, as Write appends the keys of a single run (a key the
    // index cannot hold raises as there, and is left out). Complete ends such a build. after
    // says that the caller knows the key's columns differ from the last key's (so it goes
    // after it): the page then takes it without comparing the two.
    void AppendInOrder(const TWDBKeyValues& key, int32_t rowNumber, bool after = false);
    // AppendInOrder(key, rowNumber, true) for a key of one Integer column holding number (not
    // NULL) with KeyRowID keyRowID, given without a key object: true once it is held as that
    // call holds it, straight after the last key held; false, nothing done, where that call
    // would take another way (the index is not of one Integer column, no key is held yet, or
    // the leaf is full), the caller then making that call.
    bool AppendIntegerInOrder(int32_t number, int32_t keyRowID, int32_t rowNumber);
    void Complete();
    // Write met two entries of equal key columns (whatever their KeyRowIDs).
    bool EqualKeys() const noexcept { return FEqualKeys; }

private:
    struct TRun;
    struct TLevel;
    struct TStaged;
    // Appends (key, value) to the page of a level, starting a new page (and a level above)
    // when the page is full.
    void Append(size_t depth, const TWDBKeyValues& key, int32_t value, bool after = false);
    TWDBIndexPage* NewPage(size_t depth);
    // Inserts (key, value) into page, positioning pos by the page's last entry when the key
    // goes at the end (it mostly does), else by the page's own search.
    static void AppendEntry(TWDBIndexPage& page, TWDBIndexKey& pos, const TWDBKeyValues& key,
                            int32_t value, bool after = false);
    // An equal entry the index refuses, as the page's insert does.
    bool Refused(const TWDBIndexKey& last, const TWDBKeyValues& key) const;
    void RaiseDuplicate() const;
    void ReleaseLevels();
    // Holds (key, value) for the end of the leaf level's page; false when the key must go in
    // by itself (what was held is then laid out first). Raises as the page's insert for a key
    // the index cannot hold twice.
    bool Stage(TLevel& level, const TWDBKeyValues& key, int32_t value, bool after);
    // Lays out the held entries in the leaf level's page.
    void LayOutStaged();

    TWDBIndexManager& FManager;
    int32_t FIndexNo;
    TWDBIndex& FIndex;
    bool FUnique;
    std::vector<std::unique_ptr<TRun>> FRuns;
    bool FRunOpen = false;
    bool FEqualKeys = false;
    std::vector<std::unique_ptr<TLevel>> FLevels;
    // Null when the index has a column that is not integral.
    std::unique_ptr<TStaged> FStaged;
    // The index's one key column is an Integer, held as its flag and number (AppendIntegerInOrder).
    bool FIntegerKey = false;
};

}  // namespace wrendb
