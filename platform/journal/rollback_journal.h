#pragma once
// The rollback journal of both engines' page caches: before a flush overwrites bytes of a table's
// files, their old image goes to a journal file beside the table; once every file of the flush is
// written the journal is removed. A process that dies in between leaves a "hot" journal, and the
// next process that re-reads the table's header under its write lock rolls it back first, so a
// flush is all or nothing across every file it touches.
//
// The component knows nothing of either engine: a file is a 32-bit id the caller gives (its own
// numbering of the table's files), the engine decides what to journal and when, and rollback
// writes through a `TJournalTarget` the caller supplies. Failures raise `EJournalError`, which
// the caller maps to its engine's error.
//
// A transaction over several tables adds a commit record (a small file naming the tables, beside
// the journals): every journal of such a commit names the record in its header, and removing the
// record is the commit point. `RecoverJournal` applies the rules: a journal that is not whole is
// deleted (no file of its flush was touched yet); a whole one is rolled back when it names no
// record or names one that still exists; a whole one whose record is gone is deleted.
//
// Layouts (little-endian, written and read field by field).
//
// Journal header, at offset 0:
//   OFFSET SIZE FIELD            MEANING
//   0      8    Magic            "QVNJRNL1"
//   8      2    Version          1
//   10     2    HeaderSize       64
//   12     4    State            0 = being written (no file touched yet), 1 = whole
//   16     4    RecordCount      records after the header (whole journals only)
//   20     4    Reserved         0
//   24     8    BodySize         bytes of records after the commit name (whole journals only)
//   32     4    CommitNameSize   bytes of the commit record's file name (0 = none, at most 255)
//   36     4    MarkFileId       completion mark (below): the caller's id of the marked file
//   40     8    MarkOffset       where the marked range starts
//   48     4    MarkLength       its length (0 = no mark; then the mark's fields are 0)
//   52     4    MarkChecksum     CRC-32 of the marked range's bytes before the flush
//   56     4    Reserved         0
//   60     4    HeaderChecksum   CRC-32 of bytes 0..59 followed by the commit name
//   64     n    CommitName       the commit record's file name (UTF-8, no "/", not "." or "..")
//
// Record, from offset 64 + n, one after another:
//   OFFSET SIZE FIELD            MEANING
//   0      1    Kind             1 = old bytes, 2 = old file size
//   1      3    Reserved         0
//   4      4    FileId           the caller's id of the file
//   8      8    Offset           kind 1: where the bytes were; kind 2: the file's size before
//   16     4    Length           kind 1: bytes that follow; kind 2: 0
//   20     4    Checksum         CRC-32 of bytes 0..19 followed by the old bytes
//   24     L    OldBytes         kind 1 only
//
// Completion mark: a caller whose flush writes one range last, and always changes it (a header
// with a change counter), may name that range. A whole journal whose marked range no longer has
// the recorded checksum belongs to a flush that was complete: recovery deletes it instead of
// rolling it back. So such a writer may end a journal without writing anything (`Retire`).
//
// Commit record: 8 bytes "QVNCMIT1", count (4), then per name its size (2) and UTF-8 bytes,
// then a CRC-32 (4) of everything before it.
//
// Thread-safety: a `TJournalWriter` belongs to one thread at a time; the free functions keep no
// state. Serialising writers and recovery of one table is the caller's lock (the table's write
// lock).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/exception.h"

namespace platform::journal {

// The checksum of journal headers and records: the CRC-32 of zlib's `crc32` (same start value
// 0, same chaining: `JournalChecksum(JournalChecksum(0, a), b)` is the checksum of a then b).
std::uint32_t JournalChecksum(std::uint32_t crc, std::span<const std::byte> bytes);

// A journal or commit record that cannot be used. `Damaged` journals (cut, bytes flipped, a
// layout this code does not write) are refused before any file is touched, so the table stays as
// it was for its engine's repair; `Io` is a failing system call (errno in `OsError`).
class EJournalError : public Exception {
public:
    enum class TKind { Damaged, Io, Exists };
    EJournalError(TKind kind, int osError, std::string_view utf8Message);
    TKind Kind() const noexcept { return FKind; }
    int OsError() const noexcept { return FOsError; }

private:
    TKind FKind;
    int FOsError;
};

constexpr std::size_t kJournalHeaderSize = 64;
constexpr std::size_t kJournalRecordHeaderSize = 24;
constexpr std::size_t kMaxCommitNameSize = 255;

enum class TJournalRecordKind : std::uint8_t { OldBytes = 1, OldSize = 2 };

struct TJournalRecord {
    TJournalRecordKind Kind = TJournalRecordKind::OldBytes;
    std::uint32_t FileId = 0;
    std::uint64_t Offset = 0;  // or the old size
    std::vector<std::byte> OldBytes;
};

// What rollback writes through. The caller maps ids to its open files (or paths).
class TJournalTarget {
public:
    virtual ~TJournalTarget() = default;
    // Writes `bytes` at `offset` of file `fileId`. Raises (any class) for an id it does not know.
    virtual void WriteAt(std::uint32_t fileId, std::uint64_t offset,
                         std::span<const std::byte> bytes) = 0;
    // Cuts file `fileId` to `size` bytes if it is longer.
    virtual void CutTo(std::uint32_t fileId, std::uint64_t size) = 0;
    // Puts file `fileId` on stable storage; called only by a recovery asked to sync.
    virtual void Sync(std::uint32_t fileId) = 0;
    // Reads `out.size()` bytes at `offset` of file `fileId` to check a completion mark; false
    // when the bytes cannot be had (the base: then a marked journal is rolled back as any other).
    virtual bool ReadAt(std::uint32_t fileId, std::uint64_t offset, std::span<std::byte> out);
};

// A target over file paths: id i is paths[i], opened read-write on first use (no locks: the
// caller holds the table's write lock) and closed with the object. Raises EJournalError(Io).
class TJournalPathTarget : public TJournalTarget {
public:
    explicit TJournalPathTarget(std::vector<std::string> paths);
    ~TJournalPathTarget() override;
    TJournalPathTarget(const TJournalPathTarget&) = delete;
    TJournalPathTarget& operator=(const TJournalPathTarget&) = delete;

    void WriteAt(std::uint32_t fileId, std::uint64_t offset,
                 std::span<const std::byte> bytes) override;
    void CutTo(std::uint32_t fileId, std::uint64_t size) override;
    void Sync(std::uint32_t fileId) override;
    // Opens the file read-only for the call (a reader that may not write checks marks too).
    bool ReadAt(std::uint32_t fileId, std::uint64_t offset, std::span<std::byte> out) override;

private:
    int Handle(std::uint32_t fileId);
    std::vector<std::string> FPaths;
    std::vector<int> FHandles;
};

// Writes one journal. Protocol of a flush:
//   TJournalWriter j(path, commitName, sync);   // creates the file (state "being written")
//   j.RecordSize(id, sizeBeforeFlush) for each file the flush may grow;
//   j.RecordOldBytes(id, offset, oldBytes) for every range it overwrites inside the old size;
//   j.Seal();                                   // whole: from now on a crash rolls back
//   ... write the files (and sync them when asked) ...
//   j.Remove();                                 // the commit point of a single-table flush
// A writer destroyed before `Seal` removes its file (nothing was touched); one destroyed after
// `Seal` without `Remove` leaves a hot journal for recovery.
// Records may be added after a seal (a flush that writes in several steps, such as evictions
// before the final flush): they count once `Seal` is called again, which must happen before
// their ranges are overwritten. Recovery ignores bytes after the sealed body.
// The bytes of a writer's record buffer. Its growth leaves the new bytes as they are (every
// byte is written before it is used): old bytes read from a file straight into the buffer are
// then neither cleared first nor copied after.
template <class T>
struct TUnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TUnclearedAllocator<U>;
    };
    TUnclearedAllocator() = default;
    template <class U>
    TUnclearedAllocator(const TUnclearedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... TArgs>
    void construct(U* p, TArgs&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
    }
};
using TJournalBuffer = std::vector<std::byte, TUnclearedAllocator<std::byte>>;
// Sets `buffer`'s size to `size`, its new bytes left as they are. Room is at least doubled when
// it runs out, and the bytes kept are then copied in one go (the vector's own growth copies them
// one at a time for an allocator of its own).
void ResizeJournalBuffer(TJournalBuffer& buffer, std::size_t size);

class TJournalWriter {
public:
    // `path`: the journal file (UTF-8), which must not exist (EJournalError(Exists) otherwise).
    // `commitName`: the file name of the commit record beside it, or empty. `sync`: fsync the
    // journal (and its folder) at Seal and Remove.
    TJournalWriter(std::string path, std::string commitName, bool sync);
    ~TJournalWriter();
    TJournalWriter(const TJournalWriter&) = delete;
    TJournalWriter& operator=(const TJournalWriter&) = delete;

    void RecordSize(std::uint32_t fileId, std::uint64_t size);
    void RecordOldBytes(std::uint32_t fileId, std::uint64_t offset,
                        std::span<const std::byte> oldBytes);
    // The same for old bytes the caller reads itself: `fill(room)` writes up to `size` bytes at
    // `room` (inside the record buffer) and answers how many it wrote; the record holds those.
    // What `fill` raises leaves the buffer as it was.
    template <class TFill>
    void RecordOldBytesFrom(std::uint32_t fileId, std::uint64_t offset, std::size_t size,
                            TFill&& fill) {
        const std::size_t at = BeginRecord(size);
        std::size_t got = 0;
        try {
            got = fill(FBuffer.data() + at + kJournalRecordHeaderSize);
        } catch (...) {
            FBuffer.resize(at);
            throw;
        }
        FinishRecord(TJournalRecordKind::OldBytes, at, fileId, offset, std::min(got, size));
    }
    void Seal();
    // Names the range the flush writes last (see "Completion mark"); `oldBytes` are its bytes
    // before the flush. Before the `Seal` that precedes the range's write; not with a commit
    // name (such a journal ends at its record's removal).
    void SetCompletionMark(std::uint32_t fileId, std::uint64_t offset,
                           std::span<const std::byte> oldBytes);
    // Whether the sealed header carries a completion mark.
    bool SealedWithMark() const noexcept { return FSealed && FMarkSealed; }
    void Remove();
    // Ends the journal like `Remove` but keeps the file open for the next flush of the same
    // table: a header "being written" goes over the sealed one (the file is cut to nothing
    // instead when it grew large), so from then on recovery discards the file. For a caller that
    // alone writes the table (an exclusive opener): a kept file stands beside the table while it
    // is open, and the writer's destruction deletes it. With `keepRoom` a large file is not cut
    // either (its next journal writes over pages the system already holds): for a writer that
    // flushes again soon and removes the file at the end of the run.
    void Rewind(bool keepRoom = false);
    // Ends a journal sealed with a completion mark, after its marked range was written, without
    // any write: the file keeps the whole journal, which recovery now finds complete. The file
    // stays open for `Restart` (whose first write replaces the header) and is deleted with the
    // writer. For a caller that alone writes the table, as for `Rewind`.
    void Retire();
    // Starts the next journal in a file kept by `Rewind` or `Retire`, naming `commitName`. False when the
    // file is no longer there (deleted meanwhile): the handle is closed, nothing is deleted, and
    // the caller creates a new writer.
    bool Restart(const std::string& commitName);
    // Whether the file is still there under its path (not deleted by another process's recovery
    // since): an open handle keeps a deleted file's bytes, but no one would find them.
    bool StillLinked() const noexcept;
    // Closes the file without deleting it, for a caller that may not delete it now (it holds no
    // lock that keeps others' journals from the path). Only for a file recovery discards as it
    // stands: "being written" (after `Rewind`) or complete (after `Retire`).
    void Detach() noexcept;

    bool Sealed() const noexcept { return FSealed; }
    const std::string& Path() const noexcept { return FPath; }

    // The record buffer's room, handed from one writer to the next of the same table: a caller
    // that makes a writer per flush would otherwise grow a fresh buffer by copying at every
    // flush. `TakeBuffer` hands over the room of an empty buffer (nothing while records are
    // still buffered); `ReuseBuffer` takes `spare`'s room when this writer's buffer is empty and
    // has less.
    TJournalBuffer TakeBuffer() noexcept;
    void ReuseBuffer(TJournalBuffer&& spare) noexcept;

private:
    void AppendRecord(TJournalRecordKind kind, std::uint32_t fileId, std::uint64_t offset,
                      std::span<const std::byte> bytes);
    // A record of `size` bytes after its head, at the buffer's end: BeginRecord makes the room
    // and answers where the head goes; FinishRecord, once the first `size` bytes after the head
    // are filled, cuts the room to them and writes the head and checksum.
    std::size_t BeginRecord(std::size_t size);
    void FinishRecord(TJournalRecordKind kind, std::size_t at, std::uint32_t fileId,
                      std::uint64_t offset, std::size_t size);
    void FlushBuffer();
    // Writes `header` at offset 0 and `records` right after it, in one call.
    void WriteBoth(const std::vector<std::byte>& header, const TJournalBuffer& records);

    std::string FPath;
    std::string FCommitName;
    bool FSync;
    int FHandle = -1;
    bool FSealed = false;
    std::uint32_t FRecordCount = 0;
    std::uint32_t FSealedCount = 0;
    std::uint64_t FBodySize = 0;
    std::uint64_t FWritePos = 0;
    TJournalBuffer FBuffer;
    // The sealed header, built in the same room at every seal.
    std::vector<std::byte> FSealHeader;
    // The commit name of the header "being written" at the start of the file (valid once the
    // constructor or `Rewind` wrote one; empty file after a cut).
    std::string FIdleName;
    bool FIdleHeader = false;
    // The completion mark of the journal being written, and whether the sealed header has it.
    std::uint32_t FMarkFileId = 0;
    std::uint64_t FMarkOffset = 0;
    std::uint32_t FMarkLength = 0;
    std::uint32_t FMarkChecksum = 0;
    bool FMarkSealed = false;
    // Ended by `Retire`: the file holds a complete journal, of no use once the writer goes.
    bool FRetired = false;
};

// A journal as read back and checked.
struct TJournalMark {
    std::uint32_t FileId = 0;
    std::uint64_t Offset = 0;
    std::uint32_t Length = 0;  // 0: none
    std::uint32_t Checksum = 0;
};

struct TJournalContents {
    bool Whole = false;  // false: being written when its writer stopped (records not read)
    std::string CommitName;
    TJournalMark Mark;
    std::vector<TJournalRecord> Records;
};

// Reads and checks the journal at `path`. An empty file, or a valid header in state 0, reads as
// not whole. Raises EJournalError(Damaged) for anything else that is not a whole, consistent
// journal: bad magic or version, a header or record checksum that does not match, a record
// count or body size that disagrees with the file (a body longer than the file; bytes after it
// are unsealed records and are ignored), an unknown record kind, a commit name that could leave
// the folder. EJournalError(Io) when it cannot be read.
TJournalContents ReadJournal(const std::string& path);

// The fixed bytes of a header (for callers' and tests' layout checks).
std::vector<std::byte> EncodeJournalHeader(bool whole, std::uint32_t recordCount,
                                           std::uint64_t bodySize, const std::string& commitName,
                                           const TJournalMark& mark = {});
// The same bytes into `h`, which keeps its room from one header to the next.
void EncodeJournalHeaderInto(std::vector<std::byte>& h, bool whole, std::uint32_t recordCount,
                             std::uint64_t bodySize, const std::string& commitName,
                             const TJournalMark& mark = {});

// Whether `contents` is a whole journal whose completion mark says its flush was complete
// (read through `target`; false without a mark or when the target cannot read).
bool JournalComplete(const TJournalContents& contents, TJournalTarget& target);

enum class TRecoveryOutcome {
    NoJournal,   // nothing at `path`
    Discarded,   // not whole, complete by its mark, or its commit record is gone: deleted,
                 // files untouched
    RolledBack,  // old bytes written back, files cut to their old sizes, journal deleted
};

// Applies the rules above to the journal at `path`. The caller holds a table lock that keeps
// writers out; two recoveries of one journal take turns through an exclusive `flock` on it, and
// the second finds it gone.
// Every record is checked before the first byte is written, so a damaged journal raises
// EJournalError(Damaged) with the files untouched and the journal left in place. Rollback is
// idempotent: a crash during it leaves the journal, and the next recovery redoes it.
TRecoveryOutcome RecoverJournal(const std::string& path, TJournalTarget& target, bool sync);

// Commit records. `WriteCommitRecord` creates the file (it must not exist) with the names and,
// with `sync`, puts it and its folder on stable storage; `RemoveCommitRecord` is the commit
// point; `ReadCommitRecord` raises EJournalError(Damaged) for a cut or altered record.
void WriteCommitRecord(const std::string& path, const std::vector<std::string>& names, bool sync);
std::vector<std::string> ReadCommitRecord(const std::string& path);
void RemoveCommitRecord(const std::string& path, bool sync);

// The folder part of a path ("." when it has none).
std::string JournalFolder(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace platform::journal
