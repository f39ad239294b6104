#include "engines/tarn/core/table_journal.h"

// Design notes.
//
// Invariants:
// 1. While a journal is active, every range of a table file written since it began (inside
//    the file's size at that moment) is in a sealed record before the write happens; growth is
//    covered by the three old sizes recorded first. So rolling the journal back gives exactly the
//    files of the last complete flush.
// 2. A range is journaled once per journal (FDone): later writes of the same unit within one
//    flush find its oldest image already there.
// 3. Nothing is journaled inside a transaction because nothing is written there; the commit's
//    flush is one journal. Evictions outside a transaction join the journal of the operation
//    whose flush ends it (the table's write lock spans both).
// 4. A journal retired with the data header as its mark stays complete for as long as it is
//    there: it was sealed before its flush wrote anything of the header, the header was that
//    flush's last write, and while the table stays open the header's change counter only moves
//    on (nothing puts the data file's old bytes back but a restore, which needs the table
//    closed, and that deletes the kept file; a rollback writes through a new journal, whose
//    first write replaced the retired one).
//
// Lock order of recovery: the opening table's lock (held by the caller), then the other tables
// of a commit record in the record's order; each taken with retries and released at the end.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <optional>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/buffered_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_directory_locks.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/journal/rollback_journal.h"

namespace tarn {

namespace pj = platform::journal;

namespace {

constexpr int64_t kRecordChunk = 1 << 20;

[[noreturn]] void RaiseJournalError(const pj::EJournalError& e, const std::string& database,
                                    const std::string& table) {
    TErrorCode code = TARN_HEADERCORRUPT;
    if (e.Kind() == pj::EJournalError::TKind::Io) {
        code = TARN_WRITEERR;
    }
    Engine().RaiseError(code, {.Database = database, .Table = table});
}

// The OS paths of a table's data, index and BLOB files.
std::vector<std::string> TableFilePaths(const std::string& folder, const std::string& name) {
    const TDataEngineSettings& s = Engine().Settings();
    const std::string& dataExt = s.TableDataExtension;
    return {ToOSPath(TableFileName(folder, name, dataExt, dataExt, false)),
            ToOSPath(TableFileName(folder, name, dataExt, s.TableIndexExtension, false)),
            ToOSPath(TableFileName(folder, name, dataExt, s.TableBlobExtension, false))};
}

// Rollback through the table's own open files (no journaling of the rollback's writes).
class TOpenFilesTarget : public pj::TJournalTarget {
public:
    explicit TOpenFilesTarget(std::array<TBufferedFile*, 3> files) : FFiles(files) {}
    void WriteAt(std::uint32_t id, std::uint64_t offset, std::span<const std::byte> bytes) override {
        TBufferedFile& f = File(id);
        f.ForgetDiskBytes();
        TUseGuard<TEngineFile> g(f);
        f.Seek(0, static_cast<int64_t>(offset));
        f.TEngineFile::Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    void CutTo(std::uint32_t id, std::uint64_t size) override {
        TBufferedFile& f = File(id);
        if (f.GetSize() <= static_cast<int64_t>(size)) {
            return;
        }
        f.ForgetDiskBytes();
        TUseGuard<TEngineFile> g(f);
        f.Seek(0, static_cast<int64_t>(size));
        f.TEngineFile::Write(nullptr, 0);
    }
    void Sync(std::uint32_t id) override { File(id).Flush(); }

private:
    TBufferedFile& File(std::uint32_t id) {
        if (id >= FFiles.size() || FFiles[id] == nullptr || !FFiles[id]->IsOpen()) {
            throw pj::EJournalError(pj::EJournalError::TKind::Damaged, 0, "unknown file");
        }
        return *FFiles[id];
    }
    std::array<TBufferedFile*, 3> FFiles;
};

// Paths of files that may be missing (a table without BLOB fields): writes to a missing file
// are damage, cuts of one are nothing.
class TTablePathTarget : public pj::TJournalPathTarget {
public:
    explicit TTablePathTarget(std::vector<std::string> paths)
        : pj::TJournalPathTarget(paths), FPaths(std::move(paths)) {}
    void CutTo(std::uint32_t id, std::uint64_t size) override {
        if (id < FPaths.size() && !pj::FileExists(FPaths[id])) {
            return;
        }
        pj::TJournalPathTarget::CutTo(id, size);
    }

private:
    std::vector<std::string> FPaths;
};

}  // namespace

// --- TTableJournal -----------------------------------------------------------------------------

std::function<void(const char* step)> TTableJournal::OnStep;

namespace {

// The record buffers of closed tables' journals, for the next table's. A statement opens its
// table anew and closes it at its end, so each table's buffer (a megabyte) would otherwise come
// fresh from the system at every commit and fault in page by page. At most kSpareSets are kept,
// and none over kSpareBytes; they hold no meaning (every byte is written before it is read) and
// stay while the process runs.
using TJournalBlocks = pj::TJournalBuffer;

constexpr size_t kSpareSets = 4;
constexpr size_t kSpareBytes = size_t{4} << 20;

class TSpareJournalBlocks {
public:
    TJournalBlocks Take() noexcept {
        std::lock_guard<std::mutex> guard(FLock);
        return FCount == 0 ? TJournalBlocks{} : std::move(FSets[--FCount]);
    }
    void Give(TJournalBlocks&& blocks) noexcept {
        if (blocks.capacity() > kSpareBytes) {
            return;
        }
        std::lock_guard<std::mutex> guard(FLock);
        if (FCount < kSpareSets) {
            FSets[FCount++] = std::move(blocks);
        }
    }

private:
    std::mutex FLock;
    std::array<TJournalBlocks, kSpareSets> FSets;
    size_t FCount = 0;
};

// Never destroyed: tables with static storage may close after the exit handlers ran.
TSpareJournalBlocks& SpareJournalBlocks() {
    static TSpareJournalBlocks* const spare = new TSpareJournalBlocks();
    return *spare;
}

}  // namespace

TTableJournal::TTableJournal(TDataTable& table) : FTable(table) {
    FSpareBuffer = SpareJournalBlocks().Take();
}

TTableJournal::~TTableJournal() {
    Close();
    // A writer still held keeps its buffer (its records may be unwritten); only the spare goes.
    SpareJournalBlocks().Give(std::move(FSpareBuffer));
}

std::string TTableJournal::JournalPathOf(const std::string& folder, const std::string& name) {
    const std::string& dataExt = Engine().Settings().TableDataExtension;
    return ToOSPath(TableFileName(folder, name, dataExt, kJournalExtension, false));
}

std::string TTableJournal::JournalPathOfDataFile(const std::string& dataFileName) {
    return ToOSPath(
        MakeTableFileName(dataFileName, Engine().Settings().TableDataExtension, kJournalExtension));
}

int TTableJournal::FileId(const TBufferedFile& file) const {
    if (&file == static_cast<const TBufferedFile*>(FTable.Data())) {
        return 0;
    }
    if (&file == static_cast<const TBufferedFile*>(FTable.Index())) {
        return 1;
    }
    if (&file == static_cast<const TBufferedFile*>(FTable.Blob())) {
        return 2;
    }
    return -1;
}

void TTableJournal::Start() {
    const std::string& extension = Engine().Settings().TableDataExtension;
    if (FPath.empty() || FPathSource != FTable.Data()->FileName() || FPathExtension != extension) {
        FPathSource = FTable.Data()->FileName();
        FPathExtension = extension;
        FPath = JournalPathOfDataFile(FPathSource);
    }
    try {
        if (FIdle != nullptr && FIdle->Path() == FPath && FIdle->Restart(FCommitName)) {
            FWriter = std::move(FIdle);
        } else {
            Close();
            FWriter =
                std::make_unique<pj::TJournalWriter>(FPath, FCommitName, FTable.ForceBufferFlush());
            FWriter->ReuseBuffer(std::move(FSpareBuffer));
        }
        std::array<TBufferedFile*, 3> files = {FTable.Data(), FTable.Index(), FTable.Blob()};
        FDataHeadOldKnown = false;
        FDataHeadWritten = false;
        FMarkSet = false;
        FLastWriteInDataHeader = false;
        FStepped = false;
        ClearDone();
        for (int id = 0; id < 3; ++id) {
            FOldSize[id] =
                files[id] != nullptr && files[id]->IsOpen() ? files[id]->KnownSize() : 0;
            FWriter->RecordSize(static_cast<uint32_t>(id), static_cast<uint64_t>(FOldSize[id]));
        }
    } catch (const pj::EJournalError& e) {
        FWriter.reset();
        RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
    }
}

void TTableJournal::BeforeWrite(TBufferedFile& file, int64_t pos, int64_t count, bool deferSeal) {
    const int id = FileId(file);
    if (id < 0) {
        return;
    }
    if (FWriter == nullptr) {
        Start();
    }
    if (!deferSeal) {
        // Every physical write of the table's files passes here just before it happens.
        const auto head = static_cast<int64_t>(FDataHeadOld.size());
        FLastWriteInDataHeader = id == 0 && count > 0 && pos >= 0 && pos + count <= head;
        if (id == 0 && pos < head) {
            // The header no longer holds its bytes of the journal's start: no mark can tell
            // this journal's end from here on. A marked flush writes it only as its last write.
            assert(!FMarkSet || FStepped);
            FDataHeadWritten = true;
        }
    }
    int64_t end = count == 0 ? FOldSize[id] : std::min(pos + count, FOldSize[id]);
    auto& done = FDone[id];
    std::vector<std::pair<int64_t, int64_t>>& missing = FMissing;
    missing.clear();
    int64_t at = pos;
    // The first journaled range that could reach `at`.
    auto it = done.upper_bound(at);
    if (it != done.begin()) {
        --it;
    }
    while (at < end) {
        while (it != done.end() && it->second <= at) {
            ++it;
        }
        if (it == done.end() || it->first >= end) {
            missing.emplace_back(at, end);
            break;
        }
        if (it->first > at) {
            missing.emplace_back(at, it->first);
        }
        at = it->second;
    }
    if (missing.empty()) {
        if (!deferSeal) {
            Seal();
        }
        return;
    }
    try {
        // The file's shared position, put back after the reads of bytes not known (a journal
        // that knows every byte it needs reads nothing and leaves the position alone), under
        // the file's handle lock from the first such read on: the writes that follow take it
        // for themselves (WriteAt), and the data header of an announced write is not the
        // caller's file.
        std::optional<TUseGuard<TEngineFile>> use;
        int64_t resume = -1;
        for (auto [a, b] : missing) {
            for (int64_t c = a; c < b; c += kRecordChunk) {
                const int64_t n = std::min(kRecordChunk, b - c);
                // The bytes this file last wrote or read there (in place where they lie in one
                // image), else pieced together or read again, straight into the record.
                // Bytes the file no longer holds need no image: the size record cuts them.
                const auto noteHead = [&](const uint8_t* bytes, int64_t got) {
                    if (id == 0 && c == 0 && got >= static_cast<int64_t>(FDataHeadOld.size())) {
                        std::memcpy(FDataHeadOld.data(), bytes, FDataHeadOld.size());
                        FDataHeadOldKnown = true;
                    }
                };
                if (const uint8_t* bytes = file.KnownDiskSpan(c, n); bytes != nullptr) {
                    noteHead(bytes, n);
                    FWriter->RecordOldBytes(
                        static_cast<uint32_t>(id), static_cast<uint64_t>(c),
                        std::as_bytes(std::span(bytes, static_cast<size_t>(n))));
                    continue;
                }
                FWriter->RecordOldBytesFrom(
                    static_cast<uint32_t>(id), static_cast<uint64_t>(c), static_cast<size_t>(n),
                    [&](std::byte* room) {
                        auto* old = reinterpret_cast<uint8_t*>(room);
                        int64_t got = n;
                        if (!file.KnownDiskBytes(c, n, old)) {
                            if (resume < 0) {
                                use.emplace(file);
                                resume = file.Seek(1, 0);
                            }
                            file.Seek(0, c);
                            got = file.Read(old, n, true);
                        }
                        noteHead(old, got);
                        return static_cast<size_t>(std::max<int64_t>(got, 0));
                    });
            }
            // Merge [a, b) into the done set.
            int64_t lo = a;
            int64_t hi = b;
            auto m = done.lower_bound(lo);
            if (m != done.begin() && std::prev(m)->second >= lo) {
                --m;
            }
            while (m != done.end() && m->first <= hi) {
                lo = std::min(lo, m->first);
                hi = std::max(hi, m->second);
                m = done.erase(m);
            }
            done.emplace(lo, hi);
        }
        if (resume >= 0) {
            file.Seek(0, resume);
        }
        if (!deferSeal) {
            FWriter->Seal();
            Step("sealed");
        }
    } catch (const pj::EJournalError& e) {
        RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
    }
}

void TTableJournal::Seal() {
    if (FWriter == nullptr) {
        return;
    }
    try {
        FWriter->Seal();
        Step("sealed");
    } catch (const pj::EJournalError& e) {
        RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
    }
}

void TTableJournal::MarkDataHeader() {
    if (FWriter == nullptr || !FDataHeadOldKnown || FDataHeadWritten || !FCommitName.empty() ||
        !FTable.Exclusive() || FTable.ForceBufferFlush()) {
        return;
    }
    try {
        FWriter->SetCompletionMark(0, 0, std::as_bytes(std::span(FDataHeadOld)));
        FMarkSet = true;
    } catch (const pj::EJournalError& e) {
        RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
    }
}

void TTableJournal::StepWritten() {
    if (FWriter != nullptr && !FStepped) {
        FStepped = true;
        Step("written");
    }
}

TTableJournal::TRangeNodes::~TRangeNodes() {
    while (FFree != nullptr) {
        void* next = *static_cast<void**>(FFree);
        ::operator delete(FFree, FSize);
        FFree = next;
    }
}

void* TTableJournal::TRangeNodes::Take(size_t size) {
    if (size == FSize && FFree != nullptr) {
        void* node = FFree;
        FFree = *static_cast<void**>(node);
        --FCount;
        return node;
    }
    return ::operator new(size);
}

void TTableJournal::TRangeNodes::Give(void* node, size_t size) noexcept {
    if (FSize == 0 && size >= sizeof(void*)) {
        FSize = size;
    }
    if (size != FSize || FCount >= kKeptNodes) {
        ::operator delete(node, size);
        return;
    }
    *static_cast<void**>(node) = FFree;
    FFree = node;
    ++FCount;
}

void TTableJournal::ClearDone() {
    for (auto& d : FDone) {
        d.clear();
    }
}

void TTableJournal::Reset() {
    if (FWriter != nullptr) {
        FSpareBuffer = FWriter->TakeBuffer();
    }
    FWriter.reset();
    ClearDone();
}

void TTableJournal::End() {
    if (FWriter == nullptr) {
        return;
    }
    StepWritten();
    if (!FCommitName.empty()) {
        return;
    }
    Finish();
}

void TTableJournal::Finish() {
    FCommitName.clear();
    if (FWriter == nullptr) {
        return;
    }
    try {
        if (FTable.Exclusive()) {
            // A journal whose marked header was the flush's last write is complete as it
            // stands; any other is marked "being written".
            if (FWriter->SealedWithMark() && FLastWriteInDataHeader) {
                FWriter->Retire();
            } else {
                FWriter->Rewind();
            }
            FIdle = std::move(FWriter);
            FIdleShared = false;
        } else if (FKeepShared && FWriter->Sealed()) {
            // Every file of the flush is written: "being written" from here on, as a removal
            // would have ended it. The room stays for the next commit's journal (the file goes
            // at the transaction's end).
            FWriter->Rewind(true);
            FIdle = std::move(FWriter);
            FIdleShared = true;
        } else if (FWriter->Sealed()) {
            FWriter->Remove();
        }
    } catch (const pj::EJournalError& e) {
        Reset();
        RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
    }
    Reset();
}

void TTableJournal::Close() {
    if (FIdle != nullptr && FIdleShared) {
        FIdle->Detach();
    }
    FIdle.reset();  // not sealed: the writer deletes its file
}

bool TTableJournal::KeptAtPath() {
    if (FIdle == nullptr) {
        return false;
    }
    if (!FIdleShared || FIdle->StillLinked()) {
        return true;
    }
    Close();
    return false;
}

void TTableJournal::DropKept() {
    if (FIdle == nullptr || !FIdleShared) {
        return;
    }
    // Under the write lock nobody else puts a journal at the path: a file still linked is ours.
    if (FIdle->StillLinked()) {
        try {
            FIdle->Remove();
        } catch (const pj::EJournalError& e) {
            FIdle.reset();
            RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
        }
    }
    Close();
}

void TTableJournal::Abandon() {
    FCommitName.clear();
    if (FWriter == nullptr) {
        return;
    }
    const bool sealed = FWriter->Sealed();
    FWriter.reset();  // before a seal this also removes the file: nothing was written
    ClearDone();
    if (!sealed) {
        return;
    }
    TOpenFilesTarget target({FTable.Data(), FTable.Index(), FTable.Blob()});
    try {
        pj::RecoverJournal(FPath, target, FTable.ForceBufferFlush());
    } catch (const pj::EJournalError& e) {
        RaiseJournalError(e, FTable.DatabaseName(), FTable.GetName());
    }
}

void TTableJournal::SetCommitRecord(const std::string& name) { FCommitName = name; }

// --- Recovery ----------------------------------------------------------------------------------

namespace {

// Rolls back (or discards) one table's journal by paths.
void RecoverByPaths(const std::string& folder, const std::string& name, bool sync,
                    const std::string& database) {
    TTablePathTarget target(TableFilePaths(folder, name));
    try {
        pj::RecoverJournal(TTableJournal::JournalPathOf(folder, name), target, sync);
    } catch (const pj::EJournalError& e) {
        RaiseJournalError(e, database, name);
    }
}

// Whether the journal of table `name` is part of the commit of record `recordName`. A journal
// there that names another record, or none, is another flush's: a live writer's (an exclusive
// opener holds no table lock in the lock file, and keeps its journal between flushes) or a dead
// writer's that the table's own next opener recovers. One that cannot be read is taken as part
// of it, so that its recovery raises the error it always did.
bool JournalOfCommit(const std::string& folder, const std::string& name,
                     const std::string& recordName) {
    const std::string journal = TTableJournal::JournalPathOf(folder, name);
    if (!pj::FileExists(journal)) {
        return false;
    }
    try {
        return pj::ReadJournal(journal).CommitName == recordName;
    } catch (const pj::EJournalError&) {
        return true;
    }
}

// Holds the write lock of one other table of a commit record.
struct TOtherTableLock {
    TDataTableLocks* Locks = nullptr;
    bool Took = false;
    ~TOtherTableLock() {
        if (Took) {
            try {
                Locks->WriteUnlock(false);
            } catch (...) {
            }
        }
    }
};

}  // namespace

bool RecoverTable(const std::string& folder, const std::string& name, TDataDirectoryLocks* locks,
                  bool canWrite, bool sync, const std::string& database) {
    const std::string journal = TTableJournal::JournalPathOf(folder, name);
    if (!pj::FileExists(journal)) {
        return false;
    }
    pj::TJournalContents contents;
    try {
        contents = pj::ReadJournal(journal);
    } catch (const pj::EJournalError& e) {
        if (!pj::FileExists(journal)) {
            return false;  // another process recovered it meanwhile
        }
        if (!canWrite) {
            Engine().RaiseError(TARN_OSEACCES, {.Database = database, .Table = name});
        }
        RaiseJournalError(e, database, name);
    }
    if (!canWrite) {
        // A journal "being written" (such as the file an exclusive writer kept and left behind
        // when it was killed) touched nothing, and one complete by its mark was followed by
        // every write of its flush: the files can be read as they are.
        if (!contents.Whole) {
            return false;
        }
        TTablePathTarget target(TableFilePaths(folder, name));
        if (pj::JournalComplete(contents, target)) {
            return false;
        }
        Engine().RaiseError(TARN_OSEACCES, {.Database = database, .Table = name});
    }
    std::string record;
    std::vector<std::string> others;
    if (contents.Whole && !contents.CommitName.empty()) {
        record = pj::JournalFolder(journal) + "/" + contents.CommitName;
        if (pj::FileExists(record)) {
            try {
                others = pj::ReadCommitRecord(record);
            } catch (const pj::EJournalError& e) {
                RaiseJournalError(e, database, name);
            }
            for (const std::string& other : others) {
                if (!IsPlainTableName(other)) {
                    Engine().RaiseError(TARN_HEADERCORRUPT, {.Database = database, .Table = name});
                }
            }
        } else {
            record.clear();
        }
    }
    // Every table of an unfinished commit goes back, each under its write lock, before the
    // record goes: a record removed earlier would make the others' journals look committed.
    std::vector<std::unique_ptr<TOtherTableLock>> held;
    const std::string own = StripExtension(TrimText(name), Engine().Settings().TableDataExtension);
    for (const std::string& other : others) {
        std::string plain = StripExtension(TrimText(other), Engine().Settings().TableDataExtension);
        if (CompareShortText(plain, own) == 0) {
            continue;
        }
        if (locks != nullptr) {
            auto lock = std::make_unique<TOtherTableLock>();
            lock->Locks = locks->FindOrAddTable(plain);
            if ((lock->Locks->Flags() & TDataTableLocks::kWriteLocked) == 0) {
                lock->Locks->WriteLock(false);
                lock->Took = true;
            }
            held.push_back(std::move(lock));
        }
        if (JournalOfCommit(folder, plain, contents.CommitName)) {
            RecoverByPaths(folder, plain, sync, database);
        }
    }
    RecoverByPaths(folder, name, sync, database);
    if (!record.empty()) {
        try {
            pj::RemoveCommitRecord(record, sync);
        } catch (const pj::EJournalError& e) {
            RaiseJournalError(e, database, name);
        }
    }
    return true;
}

std::string WriteTableCommitRecord(const std::string& folder,
                                   const std::vector<std::string>& tables, bool sync) {
    static std::atomic<uint32_t> counter{0};
    const std::string osFolder = pj::JournalFolder(ToOSPath(folder + "x"));
    for (int attempt = 0;; ++attempt) {
        const std::string name = "tarn-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(++counter) + kCommitRecordExtension;
        try {
            pj::WriteCommitRecord(osFolder + "/" + name, tables, sync);
            return name;
        } catch (const pj::EJournalError& e) {
            // A record of a dead process that had our process id: take the next name.
            if (e.Kind() == pj::EJournalError::TKind::Exists && attempt < 1000) {
                continue;
            }
            Engine().RaiseError(TARN_WRITEERR, {.Table = name});
        }
    }
}

void RemoveTableCommitRecord(const std::string& folder, const std::string& recordName, bool sync) {
    const std::string path = pj::JournalFolder(ToOSPath(folder + "x")) + "/" + recordName;
    try {
        pj::RemoveCommitRecord(path, sync);
    } catch (const pj::EJournalError&) {
        Engine().RaiseError(TARN_WRITEERR, {.Table = recordName});
    }
}

}  // namespace tarn
