#include "engines/wrendb/storage/wdb_table_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_manager.h"
#include "engines/wrendb/storage/wdb_table_names.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// Old images are recorded in pieces of at most this many bytes, and read in windows of this size.
constexpr int64_t kImagePieceBytes = 1 << 20;
// Pieces at most this far apart share a read: reading the bytes between them costs less than a
// further read.
constexpr int64_t kImageGapBytes = 32 * 1024;

constexpr uint32_t kRowsFileId = 0;
constexpr uint32_t kBlobFileId = 2;
constexpr uint32_t kPublishedFileId = 3;

uint32_t FileIdOf(const TWDBTableFileManager& file) {
    if (dynamic_cast<const TWDBBlobManager*>(&file) != nullptr) {
        return kBlobFileId;
    }
    if (dynamic_cast<const TWDBPublishedUpdatesManager*>(&file) != nullptr) {
        return kPublishedFileId;
    }
    return kRowsFileId;
}

// Exact equality of two names as one memory compare (the character-wise compare of
// std::u16string costs several instructions a character on every journaled start and flush).
bool SameName(const std::u16string& a, const std::u16string& b) noexcept {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

[[noreturn]] void RaiseJournalError(const TWDBTableManager& table, const std::string& path,
                                    const std::exception& e) {
    const TWDBStorageTable& t = table.Table();
    RaiseWDBError(kErrorFileCorrupt, texts::kFileCorrupt,
                  {t.ObjectType, t.Name,
                   FormatText(texts::kJournalUnusable,
                              {platform::text::U16(path), platform::text::U16(e.what())})});
}

}  // namespace

TWDBTableJournal::TWDBTableJournal(TWDBTableManager& tableManager) : FTableManager(&tableManager) {}

TWDBTableJournal::~TWDBTableJournal() {
    // A writer still here belongs to a flush that failed without Abort: once sealed it stays
    // hot for the next reader, as after a crash.
    FWriter.reset();
    if (FFlushLocked) {
        LockFlush(false);
    }
}

std::u16string TWDBTableJournal::JournalPath() const {
    return TableFolder(*FTableManager) + FTableManager->Table().OriginalName + u".WDBJnl";
}

const std::string& TWDBTableJournal::Path() const {
    const TWDBStorageTable& table = FTableManager->Table();
    // Only a table in its database's own folder has a path made of these names alone; the
    // folders of information and temporary tables, and in-memory names, also depend on the
    // session, so those are built each time.
    if (table.Information || table.Temporary || table.Transient ||
        FTableManager->FileManager().IsInMemory()) {
        FPathKept = false;
        FPath = NormalizeOSPath(JournalPath());
        return FPath;
    }
    const std::u16string& databasePath = FTableManager->Database().Path;
    const std::u16string& configPath = FTableManager->Settings().ConfigPath();
    if (!FPathKept || !SameName(FPathTableName, table.OriginalName) ||
        !SameName(FPathDatabasePath, databasePath) || !SameName(FPathConfigPath, configPath)) {
        FPath = NormalizeOSPath(JournalPath());
        FPathTableName = table.OriginalName;
        FPathDatabasePath = databasePath;
        FPathConfigPath = configPath;
        FPathKept = true;
    }
    return FPath;
}

std::vector<std::string> TWDBTableJournal::FilePaths() const {
    const TWDBEngineManagerSettings& settings = FTableManager->Settings();
    const std::u16string base = TableFolder(*FTableManager) + FTableManager->Table().OriginalName;
    return {NormalizeOSPath(base + settings.TableExtension()),
            NormalizeOSPath(base + settings.TableIndexExtension()),
            NormalizeOSPath(base + settings.TableBlobExtension()),
            NormalizeOSPath(base + settings.TablePublishExtension())};
}

bool TWDBTableJournal::LockFlush(bool lock) {
    TWDBRowsetManager* rows = FTableManager->GetRowsetManager();
    if (rows == nullptr || rows->FileStream() == nullptr) {
        return false;
    }
    return rows->FileStream()->SetRegionLock(lock,
                                             FTableManager->FileManager().GetMaxTableFileSize(), 1);
}

bool TWDBTableJournal::Exists() const {
    return platform::journal::FileExists(Path());
}

void TWDBTableJournal::Begin() {
    if (FDepth++ == 0) {
        // Held for the whole flush, so no other process takes this journal for a hot one.
        FFlushLocked = LockFlush(true);
    }
}

void TWDBTableJournal::Protect(TWDBTableFileManager& file,
                               const std::vector<TWDBFlushRegion>& regions, int64_t fileSize) {
    const std::string& path = Path();
    try {
        if (!FWriter) {
            if (FUnusable) {
                // Known unusable while the files are whole (see the header).
                DiscardUnusable();
            } else if (platform::journal::FileExists(path)) {
                // Hot, yet not seen by a header read: roll it back before journaling anew.
                platform::journal::TJournalPathTarget target(FilePaths());
                platform::journal::RecoverJournal(path, target, FTableManager->ForceFlush());
            }
            FWriter = std::make_unique<platform::journal::TJournalWriter>(
                path, std::string(), FTableManager->ForceFlush());
            FWriter->ReuseBuffer(std::move(FSpareBuffer));
        }
        const uint32_t id = FileIdOf(file);
        FWriter->RecordSize(id, static_cast<uint64_t>(fileSize));
        // The old images, in pieces of at most kImagePieceBytes; bytes beyond the old size need
        // no image, since the old size cuts them off again.
        std::vector<TWDBFlushRegion> pieces;
        for (const TWDBFlushRegion& region : regions) {
            const int64_t end = std::min(region.Offset + region.Length, fileSize);
            for (int64_t offset = region.Offset; offset < end; offset += kImagePieceBytes) {
                pieces.push_back({offset, std::min(end - offset, kImagePieceBytes)});
            }
        }
        // Pieces that lie close together are read with one read and recorded from it: a flush
        // of many small scattered buffers (rows) would otherwise read each on its own.
        TWDBFileStream& stream = *file.FileStream();
        TWDBFileStreamLock streamLock(stream);
        platform::journal::TJournalBuffer& window = FWindow;
        size_t first = 0;
        while (first < pieces.size()) {
            const int64_t start = pieces[first].Offset;
            int64_t end = start + pieces[first].Length;
            size_t last = first + 1;
            for (; last < pieces.size(); ++last) {
                const TWDBFlushRegion& piece = pieces[last];
                const int64_t pieceEnd = piece.Offset + piece.Length;
                if (piece.Offset < start || pieceEnd - start > kImagePieceBytes ||
                    piece.Offset > end + kImageGapBytes) {
                    break;
                }
                end = std::max(end, pieceEnd);
            }
            stream.Seek(start, kSeekFromBeginning);
            if (last == first + 1) {
                // A piece alone in its window (a long run) is read straight into its record.
                const auto length = static_cast<int32_t>(pieces[first].Length);
                FWriter->RecordOldBytesFrom(
                    id, static_cast<uint64_t>(start), static_cast<size_t>(length),
                    [&](std::byte* room) {
                        if (stream.Read(room, length) != length) {
                            file.RaiseCorrupt(texts::kHeaderRead);
                        }
                        return static_cast<size_t>(length);
                    });
                first = last;
                continue;
            }
            // Nothing of the last window is kept.
            window.clear();
            platform::journal::ResizeJournalBuffer(window, static_cast<size_t>(end - start));
            if (stream.Read(window.data(), static_cast<int32_t>(window.size())) !=
                static_cast<int32_t>(window.size())) {
                file.RaiseCorrupt(texts::kHeaderRead);
            }
            for (size_t i = first; i < last; ++i) {
                FWriter->RecordOldBytes(
                    id, static_cast<uint64_t>(pieces[i].Offset),
                    std::span<const std::byte>(window.data() + (pieces[i].Offset - start),
                                               static_cast<size_t>(pieces[i].Length)));
            }
            first = last;
        }
    } catch (const platform::journal::EJournalError& e) {
        RaiseJournalError(*FTableManager, path, e);
    }
}

void TWDBTableJournal::Seal(bool /*sync*/) {
    if (!FWriter) {
        return;
    }
    try {
        FWriter->Seal();
    } catch (const platform::journal::EJournalError& e) {
        RaiseJournalError(*FTableManager, Path(), e);
    }
}

void TWDBTableJournal::End() {
    if (FDepth == 0) {
        return;
    }
    --FDepth;
    // The flush inside a held append is its commit point: the hold ends with it.
    if (FDepth == 1 && FAppendHeld) {
        FAppendHeld = false;
        FDepth = 0;
    }
    if (FDepth > 0) {
        return;
    }
    try {
        if (FWriter) {
            FWriter->Remove();
            FSpareBuffer = FWriter->TakeBuffer();
        }
    } catch (const platform::journal::EJournalError& e) {
        FWriter.reset();
        if (FFlushLocked) {
            FFlushLocked = false;
            LockFlush(false);
        }
        RaiseJournalError(*FTableManager, Path(), e);
    }
    FWriter.reset();
    if (FFlushLocked) {
        FFlushLocked = false;
        LockFlush(false);
    }
}

void TWDBTableJournal::Abort() {
    FDepth = 0;
    FAppendHeld = false;
    const bool sealed = FWriter && FWriter->Sealed();
    // Unsealed: the writer removes its file (nothing was written). Sealed: the files may be half
    // written; roll back now, still holding the flush lock.
    FWriter.reset();
    if (sealed) {
        try {
            platform::journal::TJournalPathTarget target(FilePaths());
            platform::journal::RecoverJournal(Path(), target, FTableManager->ForceFlush());
        } catch (...) {
            // Left in place: the next reader recovers it or asks for a repair.
        }
    }
    if (FFlushLocked) {
        FFlushLocked = false;
        LockFlush(false);
    }
}

void TWDBTableJournal::HoldForAppend(TWDBTableFileManager& file) {
    if (FAppendHeld) {
        return;
    }
    Begin();
    try {
        int64_t size = 0;
        {
            TWDBFileStream& stream = *file.FileStream();
            TWDBFileStreamLock lock(stream);
            size = stream.GetSize();
        }
        Protect(file, {}, size);
        Seal(FTableManager->ForceFlush());
    } catch (...) {
        Abort();
        throw;
    }
    FAppendHeld = true;
}

void TWDBTableJournal::ReleaseAppend() {
    if (FAppendHeld) {
        Abort();
    }
}

bool TWDBTableJournal::Recover() {
    if (FDepth > 0) {
        return true;  // our own flush
    }
    const std::string& path = Path();
    if (!platform::journal::FileExists(path)) {
        FUnusable = false;
        return true;
    }
    // A flush lock held elsewhere means a live writer owns the journal.
    TWDBRowsetManager* rows = FTableManager->GetRowsetManager();
    const bool canLock = rows != nullptr && rows->FileStream() != nullptr;
    if (canLock && !LockFlush(true)) {
        return true;
    }
    struct Unlocker {
        TWDBTableJournal& j;
        bool locked;
        ~Unlocker() {
            if (locked) {
                j.LockFlush(false);
            }
        }
    } unlocker{*this, canLock};
    try {
        platform::journal::TJournalPathTarget target(FilePaths());
        platform::journal::RecoverJournal(path, target, FTableManager->ForceFlush());
        FUnusable = false;
        return true;
    } catch (const std::exception&) {
        FUnusable = true;
        return false;
    }
}

void TWDBTableJournal::DiscardUnusable() {
    std::remove(Path().c_str());
    FUnusable = false;
}

}  // namespace wrendb
