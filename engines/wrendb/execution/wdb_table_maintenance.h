#pragma once
// `TWDBTableMaintenance`: the database's operations that rebuild one table's files, VERIFY,
// REPAIR, OPTIMIZE and ALTER TABLE, in their least form for the database manager to call.
// Each works on a work copy: new files under the table's name + "__Work", built whole beside
// the table's own, which are only read; then the table manager switches the table to them
// (SwitchToFiles: recorded, so that a process killed at any point leaves the table as before
// or as after a finished run). A failing or cancelled run deletes the work files and leaves
// the table's files byte-identical.
//
// Uses: `TWDBBaseTableManager` (the rows, indexes and the file switch). The manager of the
// table is not owned; the caller holds the table exclusively and gets it back open.
//
// Errors: those of the table's files and of the rows (a constraint a copied row violates, 100
// for an index that does not reach every row).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBBaseTableManager;
class TWDBRowValue;
class TWDBRowValues;

// A work copy's row takes a value of the table's row as its stored bytes (the null flag and
// the data at the column's RowOffset) when both columns store it the same way: same type,
// qualifier, length, size and scale, neither a BLOB (whose chain belongs to the file) nor
// computed, and from not NULL. Both values must be bound to rows of the same character set.
// True when copied; false, changing nothing, when the value must be assigned instead.
bool CopyStoredValue(TWDBRowValue& to, TWDBRowValue& from);

// CopyStoredValue for every column of a copy's row, worked out once for the copy instead of
// once a value: which columns store their value alike, and where. Each of to's columns takes
// the column of from at its SourcePosition (bySourcePosition) or at its own position. The
// plan serves rows of the two values objects it was made for.
class TWDBStoredCopies {
public:
    TWDBStoredCopies(TWDBRowValues& to, TWDBRowValues& from, bool bySourcePosition);
    // Binds the plan to the rows to and from are over now; false when it cannot serve them
    // (CopyStoredValue then decides value by value).
    bool Bind(TWDBRowValues& to, TWDBRowValues& from);
    // After Bind answered true: CopyStoredValue of to's column c and its column of from.
    bool Copy(int32_t c) noexcept;

private:
    // Where a column's slot lies in each row; Size 0: never copied as bytes.
    struct TSlot {
        int32_t To = 0;
        int32_t From = 0;
        int32_t Size = 0;
    };
    std::vector<TSlot> FSlots;
    int64_t FToExtent = 0;
    int64_t FFromExtent = 0;
    uint8_t* FTo = nullptr;
    const uint8_t* FFrom = nullptr;
};

// While it lasts, the rows a rebuild inserts into its work copy go straight to the end of the
// copy's row file (TWDBRowsetManager::BeginAppend), when the file allows it; End writes the
// last of them and must come before anything reads the copy's rows through other means than
// the rowset manager or writes its header. Given up (an error), the append ends unwritten: the
// copy is then thrown away or emptied.
class TWDBRowAppend {
public:
    explicit TWDBRowAppend(TWDBRowsetManager& rows) : FRows(rows) { FRows.BeginAppend(); }
    ~TWDBRowAppend() { FRows.DropAppend(); }
    TWDBRowAppend(const TWDBRowAppend&) = delete;
    TWDBRowAppend& operator=(const TWDBRowAppend&) = delete;
    void End() { FRows.EndAppend(); }

private:
    TWDBRowsetManager& FRows;
};

// A table's rows in file order, a run of them at a time read straight from its row file
// (TWDBRowsetManager::ReadRowImages) into one buffer, each row then through a row buffer of its
// own: no cache buffer is taken, pinned or evicted per row. Only while the file allows it (held
// for write, nothing unwritten, not enciphered): Row then answers nullptr, from that row on, and
// the caller reads through the cache. A caller that may have written rows through the cache
// since the run was read calls Drop, so that the next row comes from a new read (or the cache).
class TWDBRowImages {
public:
    explicit TWDBRowImages(TWDBRowsetManager& rows);
    TWDBRowImages(const TWDBRowImages&) = delete;
    TWDBRowImages& operator=(const TWDBRowImages&) = delete;
    // Row number (numbers ascending from one call to the next), its header read; nullptr when
    // the rows must come from the cache.
    TWDBRowsetRow* Row(int32_t number);
    void Drop() noexcept { FCount = 0; }

private:
    TWDBRowsetManager& FRows;
    TWDBRowsetRow FRow;
    std::vector<uint8_t> FImages;
    size_t FBufferSize = 0;
    int32_t FRunRows = 1;
    int32_t FFirst = 0;
    int32_t FCount = 0;
    bool FRead = true;
};

// The members of an ALTER TABLE alteration set used by the steps, by bit.
namespace alteration {
constexpr int32_t kCopyTable = 1 << 0;
constexpr int32_t kConvertRows = 1 << 1;
constexpr int32_t kAlterRowsInPlace = 1 << 2;
constexpr int32_t kChangeIndexes = 1 << 3;
constexpr int32_t kRebuildAllIndexes = 1 << 4;
constexpr int32_t kCopyPublishedUpdates = 1 << 5;
constexpr int32_t kResetIdentity = 1 << 6;
constexpr int32_t kIndexesChanged = 1 << 11;
constexpr int32_t kDropWorkIndexes = 1 << 12;
constexpr int32_t kConstraintsChanged = 1 << 13;
constexpr int32_t kConstraintsAdded = 1 << 14;
constexpr int32_t kConstraintsAltered = 1 << 15;
constexpr int32_t kConstraintsDropped = 1 << 16;
constexpr int32_t kChecksAdded = 1 << 17;
constexpr int32_t kChecksAltered = 1 << 18;
constexpr int32_t kSkipRowChecks = 1 << 19;
// With kChangeIndexes and files copied as they are: the new definition only appends indexes,
// and only those are built.
constexpr int32_t kAppendIndexes = 1 << 20;
}  // namespace alteration

class TWDBTableMaintenance {
public:
    explicit TWDBTableMaintenance(TWDBBaseTableManager& table) : FTable(&table) {}

    // A manager of a work copy of the table laid out by definition (the table's own for
    // OPTIMIZE and REPAIR), over the work files, held exclusively and open (missing files are
    // created empty). sameColumns: every column comes from the same position of the table.
    // repairing: the files are read the way REPAIR reads them (an interrupted write is no
    // error).
    std::unique_ptr<TWDBBaseTableManager> CreateWorkCopy(TWDBBaseTable& definition,
                                                         bool sameColumns, bool repairing = false,
                                                         bool altering = false);

    // VERIFY TABLE: the checks without repair (nothing is written). False when they could not
    // complete or were cancelled; ErrorsFound tells whether anything was found.
    bool VerifyTable(bool structureOnly);
    // REPAIR TABLE: the four files are copied to the work names, repaired there, and the table
    // switched to them. False when cancelled (the table's files are untouched).
    bool RepairTable(bool structureOnly);
    // OPTIMIZE TABLE: the rows in the order of the index named (the primary key's when empty).
    bool OptimizeTable(std::u16string_view indexName);
    bool ErrorsFound() const noexcept { return FErrors; }

    // A working copy of the table's definition for ALTER TABLE to change: every column knows
    // its position in the table; the copy belongs to the table's schema's temporary tables but
    // is in no list (the caller owns it).
    static std::unique_ptr<TWDBBaseTable> CreateTemporaryCopy(TWDBBaseTable& table);
    // ALTER TABLE: the steps the alteration set asks for, in their order, on a work copy laid
    // out by newDefinition (its StructureChecksum the new one); then the switch, during which
    // writeCatalog stores newDefinition in the catalog. The table's manager stays closed (its
    // definition is the old one). False when cancelled: the table's files are untouched and the
    // table open again.
    bool AlterTable(TWDBBaseTable& newDefinition, int32_t alterationSet,
                    const std::function<void()>& writeCatalog);

private:
    // Builds the copy with build, then switches the table to it (catalog written by
    // writeCatalog when given); the work files are deleted when build fails or answers false.
    bool RebuildFiles(TWDBBaseTable& definition, bool sameColumns, bool copyFiles, bool repairing,
                      bool altering,
                      const std::function<bool(TWDBBaseTableManager&)>& build,
                      const std::function<void()>& writeCatalog);
    // Copies the table's files byte for byte to the work names.
    void CopyFilesToWork();

    TWDBBaseTableManager* FTable;
    bool FErrors = false;
};

}  // namespace wrendb
