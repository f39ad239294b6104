#pragma once
// `TTableJournal`: what the page cache of one open table journals, and when. Every physical
// write of a table file (units, headers, descriptors, cuts) first passes `BeforeWrite`, which
// puts the bytes the write will overwrite (inside the file's size when the journal began) into
// the table's rollback journal (`platform/journal`) and seals it; `End` removes the journal once
// the flush is complete. A flush is therefore all or nothing across the data, index and BLOB
// files: a process that dies in between leaves a hot journal that the next opener rolls back.
//
// The journal is "<table>.jnl" beside the table's files; file ids are 0 data, 1 index, 2 BLOB.
// A transaction over several tables keeps each table's journal (naming the commit record)
// until the directory has removed the record, then ends them (data_directory.cpp).
//
// An exclusive table (no other opener can write it, nor look for its journal) keeps the journal
// file open between flushes and ends each journal by marking it "being written" again, which
// recovery discards: a flush then costs no creation or deletion of a file. The file goes when
// the table closes; one left by a killed process is deleted by the next opener. A shared table
// keeps it the same way between the commits of one transaction that its owner commits in steps
// under the table's write lock (`KeepForNextCommit`), and deletes it under that lock at the
// transaction's end; meanwhile another opener's recovery may delete it (a journal "being
// written" touched nothing), which the next flush notices and then creates a new one. A flush
// (`FlushTable`) writes the data file's header last, and its change counter always moves: the
// journal of such a flush names the header's old bytes as its completion mark, and ends with no
// write at all (`platform/journal` `Retire`), since recovery then finds it complete.
//
// `RecoverTable` is the recovery at open and wherever a header is re-read under a table lock:
// it rolls back a hot journal, and when the journal names a commit record that still exists,
// every table the record names, then removes the record.
//
// Errors: a damaged journal or commit record raises 8961 naming the table (the files are left
// as they are, for repair); a journal found by an open that cannot write raises 11013; failing
// system calls raise 9217 / 9218.
//
// Ownership and threads: owned by its `TDataTable`, used by that table's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/journal/rollback_journal.h"

namespace tarn {

class TBufferedFile;
class TDataTable;
class TDataDirectoryLocks;

constexpr const char* kJournalExtension = ".jnl";
constexpr const char* kCommitRecordExtension = ".cmt";

class TTableJournal {
public:
    explicit TTableJournal(TDataTable& table);
    ~TTableJournal();
    TTableJournal(const TTableJournal&) = delete;
    TTableJournal& operator=(const TTableJournal&) = delete;

    // Journals [pos, pos + count) of `file` (count 0: a cut at pos, so everything after it),
    // starting the journal on the first write of a flush; seals unless `deferSeal` (then the
    // caller seals before it writes).
    void BeforeWrite(TBufferedFile& file, int64_t pos, int64_t count, bool deferSeal = false);
    void Seal();
    // The data header's journaled old bytes become the journal's completion mark, when the
    // table may use one (exclusive, no forced flushes, no commit record): FlushTable calls it
    // before its first write, and then writes the data header last.
    void MarkDataHeader();
    // The flush is complete: the journal is removed, unless it is kept for a commit record.
    void End();
    // Ends a kept journal (after the directory removed the commit record).
    void Finish();
    // A flush that stopped half way inside this process: writes the old bytes back through the
    // table's files and removes the journal. The caller drops its caches.
    void Abandon();
    // The commit record the next journal names (empty: none), and whether to keep it at End.
    void SetCommitRecord(const std::string& name);
    bool Active() const { return FWriter != nullptr; }
    // An exclusive table keeps its journal file open between flushes (ended by a header
    // "being written" instead of a deletion): true while such an idle file is kept.
    bool Kept() const { return FIdle != nullptr; }
    // Whether a kept file is still the one at the journal's path: always for an exclusive table;
    // a shared table's may have been deleted by another opener's recovery (it is then let go,
    // and the path must be looked at as any other opener would).
    bool KeptAtPath();
    // The next flush ends its journal keeping the file for the flush after it, on a shared
    // table too. The caller holds the table's write lock across that flush, commits again under
    // it, ends with DropKept under it, and sets it back to false after the flush.
    void KeepForNextCommit(bool keep) { FKeepShared = keep; }
    // Under the table's write lock: deletes a shared table's kept file (the transaction that
    // kept it ended). An exclusive table's file stays.
    void DropKept();
    // True while a shared table's file is kept (DropKept has work to do).
    bool KeptShared() const { return FIdle != nullptr && FIdleShared; }
    // Lets the kept file go (the table closes): an exclusive table's is deleted; a shared
    // table's is only closed (no lock held here keeps another opener's journal off the path;
    // the file left is one recovery discards).
    void Close();
    const std::string& Path() const { return FPath; }

    // Fault tests only: called at each step of a flush or commit: "sealed" (a journal is whole,
    // its ranges not yet written), "written" (every file of the flush written, the journal not
    // yet removed), "record" (a commit record written), "committed" (the record removed). A
    // forked writer that ends itself there leaves the files as a kill at that point would.
    static std::function<void(const char* step)> OnStep;
    // "written" once per journal (FlushTable reports it before its last write, the data header).
    void StepWritten();
    static void Step(const char* step) {
        if (OnStep) {
            OnStep(step);
        }
    }

    // The journal path of table `name` in `folder` (engine path forms; the result is an OS path).
    static std::string JournalPathOf(const std::string& folder, const std::string& name);
    // The journal path beside a table's data file (an engine name as the file stands on disk).
    static std::string JournalPathOfDataFile(const std::string& dataFileName);

private:
    int FileId(const TBufferedFile& file) const;
    void Start();
    void Reset();

    TDataTable& FTable;
    std::string FPath;
    // The data file name and data extension FPath was made from (a rename changes them).
    std::string FPathSource;
    std::string FPathExtension;
    std::string FCommitName;
    std::unique_ptr<platform::journal::TJournalWriter> FWriter;
    // The ended journal of an exclusive table, kept open for its next flush (of a shared table
    // between the commits of one transaction: FIdleShared).
    std::unique_ptr<platform::journal::TJournalWriter> FIdle;
    bool FIdleShared = false;
    bool FKeepShared = false;
    std::array<int64_t, 3> FOldSize{};
    // The data header's bytes when the journal began, once journaled in one record.
    std::array<uint8_t, 512> FDataHeadOld{};
    bool FDataHeadOldKnown = false;
    // The data header was written (or cut) since the journal began.
    bool FDataHeadWritten = false;
    // MarkDataHeader named the header as this journal's mark.
    bool FMarkSet = false;
    // The last write of the journal was inside the data header.
    bool FLastWriteInDataHeader = false;
    // Step("written") was reported for this journal.
    bool FStepped = false;
    // The nodes of FDone given back, for the next ranges: a flush of a few ranges then takes
    // nothing from the allocator (a node and its release per range each flush before). At most
    // kKeptNodes are kept; a flush of more gives the rest back at once.
    class TRangeNodes {
    public:
        static constexpr size_t kKeptNodes = 4096;
        TRangeNodes() = default;
        TRangeNodes(const TRangeNodes&) = delete;
        TRangeNodes& operator=(const TRangeNodes&) = delete;
        ~TRangeNodes();
        void* Take(size_t size);
        void Give(void* node, size_t size) noexcept;

    private:
        void* FFree = nullptr;  // each free node holds the next one's address
        size_t FSize = 0;       // the one node size kept (the map's)
        size_t FCount = 0;
    };
    template <class T>
    struct TRangeNodeAllocator {
        using value_type = T;
        TRangeNodes* Nodes;
        explicit TRangeNodeAllocator(TRangeNodes* nodes) noexcept : Nodes(nodes) {}
        template <class U>
        TRangeNodeAllocator(const TRangeNodeAllocator<U>& other) noexcept : Nodes(other.Nodes) {}
        T* allocate(size_t n) { return static_cast<T*>(Nodes->Take(n * sizeof(T))); }
        void deallocate(T* p, size_t n) noexcept { Nodes->Give(p, n * sizeof(T)); }
        template <class U>
        bool operator==(const TRangeNodeAllocator<U>& other) const noexcept {
            return Nodes == other.Nodes;
        }
    };
    using TDoneRanges = std::map<int64_t, int64_t, std::less<>,
                                 TRangeNodeAllocator<std::pair<const int64_t, int64_t>>>;
    TRangeNodes FNodes;
    // Ranges already journaled per file: start -> end, disjoint.
    std::array<TDoneRanges, 3> FDone{TDoneRanges(TDoneRanges::allocator_type(&FNodes)),
                                     TDoneRanges(TDoneRanges::allocator_type(&FNodes)),
                                     TDoneRanges(TDoneRanges::allocator_type(&FNodes))};
    // The ranges of a write that are not journaled yet (kept between calls).
    std::vector<std::pair<int64_t, int64_t>> FMissing;
    void ClearDone();
    // The last writer's record buffer, for the next writer (a shared table makes one per flush).
    platform::journal::TJournalBuffer FSpareBuffer;
};

// Recovery of table `name` of `folder` (see above). `locks`: the folder's lock file (null for
// a stand-alone table), whose write locks guard the other tables a commit record names (the
// caller holds this table's lock). `canWrite`: false raises 11013 when a journal is found.
// True when something was rolled back.
bool RecoverTable(const std::string& folder, const std::string& name, TDataDirectoryLocks* locks,
                  bool canWrite, bool sync, const std::string& database);

// Multi-table commit records of a database folder. Writing answers the new record's file name
// (unique: a name left by a dead process is skipped).
std::string WriteTableCommitRecord(const std::string& folder,
                                   const std::vector<std::string>& tables, bool sync);
void RemoveTableCommitRecord(const std::string& folder, const std::string& recordName, bool sync);

}  // namespace tarn
