// TDataDirectory: backup and restore of a database's tables (the file layout is in
// data_directory.h).
//
// Crash-safe restore order, per wanted table:
//   1. every file of the table that exists must be free for exclusive use (no other opener);
//   2. each file of the section is copied into "<file>.restore" and its size checked;
//   3. only when the whole section was read, the old files are moved aside, the copies are
//      renamed into their places and the old files deleted; a failure on the way moves the
//      copies out again and puts every old file back.
// A failure removes the new copies and leaves the table's old files as they were. The files of
// a section must be distinct files of its one table (one name, different extensions).

#include <cstring>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/base/exception.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"

namespace tarn {

namespace {

// Marks a copy that is not in place yet. ReplaceWithCopies gives the ending back when it moves a
// placed copy out again, and dropCopies in LocalRestore deletes a copy only while its name still
// ends this way.
constexpr const char* kRestoreSuffix = ".restore";

std::string NowText() {
    return WideToAnsi(platform::DateTimeToStr(platform::Now()));
}

// Names given by callers and names read from a backup are both reduced through here before they
// are compared, so a table can be asked for with or without its data extension.
std::string TableKeyOf(const std::string& name) {
    return StripExtension(TrimText(name), Engine().Settings().TableDataExtension);
}

// The extension of a file name, from the last "." after the last delimiter ("" when none).
std::string FileExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    size_t slash = name.find_last_of("\\/");
    // A dot before the last delimiter belongs to a folder name: "a.b/c" has its dot at 1 and its
    // slash at 3, so the answer is "".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return name.substr(dot);
}

// The engine's own errors carry their text in 8-bit form already; the message of other platform
// exceptions is wide and has to be converted for the log.
std::string MessageOf(const platform::Exception& e) {
    if (const auto* t = dynamic_cast<const ETarnEngineError*>(&e)) {
        return t->Text8();
    }
    return WideToAnsi(e.Message());
}

// Writes one length byte and then the characters without a terminator: "abc" takes 4 bytes, an
// empty string a single 0 byte. The cast to one byte relies on ShortString having cut the text to
// a length that fits.
void WriteShort(TEngineFile& f, const std::string& s) {
    std::string v = ShortString(s);
    auto len = static_cast<uint8_t>(v.size());
    f.Write(&len, 1);
    if (!v.empty()) {
        f.Write(v.data(), static_cast<int64_t>(v.size()));
    }
}

// Counterpart of WriteShort. It consumes the length byte and exactly that many characters, so
// callers use it also to step over a string they do not need.
std::string ReadShort(TEngineFile& f) {
    uint8_t len = 0;
    f.Read(&len, 1);
    std::string s(len, '\0');
    if (len > 0) {
        f.Read(s.data(), len);
    }
    return s;
}

void WriteI32(TEngineFile& f, int32_t v) {
    uint8_t b[4];
    PutI32(b, v);
    f.Write(b, 4);
}

// The cast to unsigned keeps the bit pattern, so ReadI64 gives a negative value back unchanged.
// The size checks in LocalRestore depend on seeing the sign.
void WriteI64(TEngineFile& f, int64_t v) {
    uint8_t b[8];
    PutU64(b, static_cast<uint64_t>(v));
    f.Write(b, 8);
}

int32_t ReadI32(TEngineFile& f) {
    uint8_t b[4];
    f.Read(b, 4);
    return GetI32(b);
}

int64_t ReadI64(TEngineFile& f) {
    uint8_t b[8];
    f.Read(b, 8);
    return GetI64(b);
}

// Plain function handed to the copy routines. The cast holds because LocalBackup and LocalRestore
// both pass their own TDataDirectory as the user data.
void CopyProgress(void* userData, const std::string& fileName, uint16_t percent) {
    static_cast<TDataDirectory*>(userData)->DoBackupProgress(fileName, percent);
}

// Reads and checks the signature digest; 12036 naming the file when it is another engine's.
void CheckSignature(TEngineFile& f, const std::string& fileName) {
    TDigest digest{};
    // Two digests are accepted, that of the running engine and that of the default signature, so
    // an engine with its own signature still reads backups written under the default one. A read
    // count other than 16 gives the same error as a digest that does not match.
    if (f.Read(digest.data(), 16, true) != 16 ||
        (digest != Engine().SignatureDigest() && digest != Md5OfString(kDefaultEngineSignature))) {
        Engine().RaiseError(TARN_BADSIGNATURE, {.Table = fileName});
    }
}

// `name`, else `name` followed by 1, 2, ...: the first that does not exist.
std::string FreeFileName(const std::string& name, bool inMemory) {
    // With "Orders.dat.old" and "Orders.dat.old1" present, the loop tries both and answers
    // "Orders.dat.old2".
    std::string candidate = name;
    for (int i = 1; FileRegistries().FileExists(candidate, inMemory); ++i) {
        candidate = name + std::to_string(i);
    }
    return candidate;
}

// Puts each copy in the place of its target: the old files are moved aside first, so that a
// failure on the way moves the placed copies out again and every old file back.
void ReplaceWithCopies(std::vector<std::unique_ptr<TEngineFile>>& copies,
                       const std::vector<std::string>& targets, bool inMemory) {
    // One slot per target, index for index. A slot stays null when the target did not exist, and
    // both the rollback and the final deletion pass over it.
    std::vector<std::unique_ptr<TEngineFile>> asides(targets.size());
    size_t placed = 0;
    try {
        // Every old file is moved before the first copy goes in, so each target name is free when
        // its copy is renamed to it.
        for (size_t p = 0; p < targets.size(); ++p) {
            auto old = std::make_unique<TEngineFile>();
            old->SetInMemory(inMemory);
            old->SetFileName(targets[p]);
            if (old->Exists()) {
                old->Rename(FreeFileName(targets[p] + ".old", inMemory));
                // Recorded after the rename has succeeded: an old file whose rename threw still
                // has its own name and must not be part of the rollback.
                asides[p] = std::move(old);
            }
        }
        // The counter lives outside the try block and rises after a rename has returned. If the
        // third rename throws, it is 2 and the rollback moves out copies 0 and 1.
        for (; placed < targets.size(); ++placed) {
            copies[placed]->Rename(targets[placed]);
        }
    } catch (...) {
        // The copies go out first, because the old files need those names back. Each rename has
        // its own handler so that one failure does not keep the remaining files from being put
        // back.
        for (size_t p = 0; p < placed; ++p) {
            try {
                copies[p]->Rename(targets[p] + kRestoreSuffix);
            } catch (...) {
            }
        }
        for (size_t p = 0; p < asides.size(); ++p) {
            if (asides[p] != nullptr) {
                try {
                    asides[p]->Rename(targets[p]);
                } catch (...) {
                }
            }
        }
        // Passes on the error that started the rollback, not one met during it. The copies still
        // belong to the caller, which removes them.
        throw;
    }
    for (auto& a : asides) {
        if (a != nullptr) {
            try {
                a->Delete();
            } catch (...) {
                // A leftover old copy beside the restored table harms nothing.
            }
        }
    }
}

}  // namespace

void TDataDirectory::SetProgressCallback(void* userData, TBackupProgressCallback routine) {
    FProgressData = userData;
    FProgressRoutine = routine;
}

void TDataDirectory::SetLogCallback(void* userData, TBackupLogCallback routine) {
    FLogData = userData;
    FLogRoutine = routine;
}

// Replaces the user data of the callbacks that are set and leaves the routines themselves alone.
void TDataDirectory::RetargetCallbacks(void* userData) {
    if (FProgressRoutine != nullptr) {
        FProgressData = userData;
    }
    if (FLogRoutine != nullptr) {
        FLogData = userData;
    }
}

void TDataDirectory::DoLog(const std::string& message) {
    if (FLogRoutine != nullptr) {
        FLogRoutine(FLogData, ShortString(message));
    }
}

void TDataDirectory::DoBackupProgress(const std::string& fileName, uint16_t percent) {
    if (FProgressRoutine == nullptr) {
        return;
    }
    if (IsRemote()) {
        FProgressRoutine(FProgressData, fileName, percent);
        return;
    }
    const TDataEngineSettings& s = Engine().Settings();
    // Builds the text shown to the user from the table name and the kind of file, for example
    // "Orders (indexes)" for the index file. A file with none of the three extensions is not
    // reported.
    std::string name = ExtractTableName(fileName, "");
    std::string ext = FileExtension(fileName);
    auto same = [&](const std::string& e) { return CompareTextWithUserLocale(ext, e) == 0; };
    if (same(s.TableDataExtension)) {
        FProgressRoutine(FProgressData, name + " (data)", percent);
    } else if (same(s.TableIndexExtension)) {
        FProgressRoutine(FProgressData, name + " (indexes)", percent);
    } else if (same(s.TableBlobExtension)) {
        FProgressRoutine(FProgressData, name + " (BLOBs)", percent);
    }
}

// Local databases go straight to LocalBackup, which reports through whatever callbacks are set;
// the two wanted flags matter just for the remote request. There the order of the writes is the
// layout of the request, with the table count ahead of the names, and the reply's byte is the
// result.
bool TDataDirectory::Backup(const std::string& fileName, const std::string& description,
                            bool logWanted, bool progressWanted,
                            const std::vector<std::string>& tables, uint8_t level) {
    if (!IsRemote()) {
        return LocalBackup(fileName, description, tables, level);
    }
    TRequestGuard guard(*FSession);
    RemoteRequest(REQUEST_BACKUP, [&] {
        FSession->WriteParamString(fileName);
        FSession->WriteParamString(description);
        FSession->WriteParamByte(level);
        FSession->WriteParamI32(static_cast<int32_t>(tables.size()));
        for (const auto& t : tables) {
            FSession->WriteParamString(t);
        }
        FSession->WriteParamByte(progressWanted ? 1 : 0);
        FSession->WriteParamByte(logWanted ? 1 : 0);
    });
    return FSession->ReadParamByte() != 0;
}

bool TDataDirectory::LocalBackup(const std::string& fileName, const std::string& description,
                                 const std::vector<std::string>& tables, uint8_t level) {
    // Runs before the try block, so a failed commit reaches the caller as an exception instead of
    // becoming a false result.
    CommitPending();
    std::string db = GetDatabaseName();
    DoLog("Backup of database " + db + " started at " + NowText());
    TEngineFile bk;
    bool created = false;
    bool locked = false;
    try {
        // All names are checked before a lock is taken or a file created, so a refused name leaves
        // nothing to undo.
        for (const auto& n : tables) {
            if (!IsPlainTableName(n)) {
                Raise(TARN_OSEACCES, n);
            }
        }
        // Held until the last table is copied, so that the tables in one backup belong together:
        // no other session can get a transaction lock between two copies. The flag tells the
        // handler whether there is a lock to give back.
        if (FLocks != nullptr) {
            FLocks->LockAllTrans();
            locked = true;
        }
        bk.SetFileName(fileName);
        bk.SetExclusive(true);
        bk.CreateFile();
        // Set after CreateFile has returned, so the handler deletes the backup file only when this
        // call created it.
        created = true;
        DoLog("Backup file " + fileName + " created");
        // LocalRestore and GetBackupInfo read the header in this same order, so a change here has
        // to be made in all three. Digest, version and time take 16 + 8 + 8 = 32 bytes; with the
        // description "abc" (4 bytes) the table count starts at offset 36.
        const TDigest& digest = Engine().SignatureDigest();
        bk.Write(digest.data(), 16);
        WriteI64(bk, kBackupFormatVersion);
        uint8_t time[8];
        PutF64(time, platform::Now());
        bk.Write(time, 8);
        WriteShort(bk, description);
        WriteI32(bk, static_cast<int32_t>(tables.size()));
        for (const auto& n : tables) {
            WriteShort(bk, TableKeyOf(n));
        }
        uint16_t step = FSession != nullptr ? FSession->GetProgressStep() : 5;
        for (const auto& n : tables) {
            std::string key = TableKeyOf(n);
            DoLog("Starting backup of table " + key);
            TDataTable* t = OpenTable(key, "", true, false, false, false, false, false);
            try {
                // The copies below are taken from the files, so what is still buffered for the
                // table has to be written out first.
                t->FlushTable(false, false, false, false, false);
                int32_t blobs = t->Data()->BlobFieldCount();
                struct TPart {
                    TBufferedFile* File;
                    const char* Text;
                };
                std::vector<TPart> parts = {{t->Data(), " (data) "}, {t->Index(), " (index) "}};
                // The number of BLOB fields decides whether the section has two parts or three.
                // LocalRestore derives the number of parts from the same stored value.
                if (blobs > 0) {
                    parts.push_back(TPart{t->Blob(), " (BLOBs) "});
                }
                bool first = true;
                for (const TPart& p : parts) {
                    // Stored without its folder, because a restore puts the file into the folder
                    // of its own database.
                    WriteShort(bk, ExtractTableName(p.File->FileName(), "") +
                                       FileExtension(p.File->FileName()));
                    // The count follows the first name only: a reader needs it once per section,
                    // before it can tell how many parts to expect.
                    if (first) {
                        WriteI32(bk, blobs);
                    }
                    first = false;
                    // The physical size: it is what the copy holds, so a reader stays aligned.
                    int64_t size = p.File->GetSize();
                    WriteI64(bk, size);
                    DoLog("Backing up table " + key + p.Text + std::to_string(size) + " bytes");
                    p.File->CopyToStream(bk, level, step, CopyProgress, this);
                }
            } catch (...) {
                // The table must be closed on the failure path too; the error then goes on to the
                // outer handler, which removes the unfinished backup.
                CloseTable(t, false, false, false, false);
                throw;
            }
            CloseTable(t, false, false, false, false);
            DoLog("Backup of table " + key + " completed");
        }
        // Closed inside the try block, so a failure to close makes the backup fail and is not
        // mistaken for success.
        bk.Close();
        if (locked) {
            FLocks->UnlockAllTrans();
        }
        locked = false;
        DoLog("Backup of database " + db + " completed at " + NowText());
        return true;
    } catch (...) {
        if (created) {
            try {
                bk.Close();
                bk.Delete();
            } catch (...) {
            }
        }
        if (locked) {
            try {
                FLocks->UnlockAllTrans();
            } catch (...) {
            }
        }
        // Rethrown just to sort the error by type: a platform exception is logged and becomes
        // false, while another type leaves the method once the cleanup is done.
        try {
            throw;
        } catch (const platform::Exception& e) {
            DoLog("Error during backup of database " + db + " - " + MessageOf(e));
            return false;
        }
    }
}

// Reads the header and none of the table data. Failures come back as false, not as exceptions, and
// the output parameters may already be partly overwritten by then, so a caller should use them
// only after true.
bool TDataDirectory::GetBackupInfo(const std::string& fileName, std::string& description,
                                   std::vector<std::string>& tables, double& created) {
    if (IsRemote()) {
        try {
            TRequestGuard guard(*FSession);
            RemoteRequest(REQUEST_BACKUPINFO, [&] { FSession->WriteParamString(fileName); });
            bool ok = FSession->ReadParamByte() != 0;
            description = FSession->ReadParamString();
            created = FSession->ReadParamDouble();
            int32_t count = FSession->ReadParamI32();
            tables.clear();
            for (int32_t i = 0; i < count; ++i) {
                tables.push_back(FSession->ReadParamString());
            }
            return ok;
        } catch (...) {
            return false;
        }
    }
    try {
        TEngineFile bk;
        bk.SetFileName(fileName);
        bk.SetExclusive(true);
        bk.SetReadOnly(true);
        bk.Open();
        CheckSignature(bk, fileName);
        // Moves the position past the format version to the creation time.
        ReadI64(bk);
        uint8_t time[8];
        bk.Read(time, 8);
        created = GetF64(time);
        description = ReadShort(bk);
        int32_t count = ReadI32(bk);
        // The count drives the loop below, so it is checked before use; a value equal to
        // kMaxTables is still accepted.
        if (count < 0 || count > TDataDirectoryLocks::kMaxTables) {
            return false;
        }
        tables.clear();
        for (int32_t i = 0; i < count; ++i) {
            tables.push_back(ReadShort(bk));
        }
        bk.Close();
        return true;
    } catch (...) {
        return false;
    }
}

bool TDataDirectory::Restore(const std::string& fileName, const std::vector<std::string>& tables,
                             bool logWanted, bool progressWanted) {
    if (!IsRemote()) {
        return LocalRestore(fileName, tables);
    }
    TRequestGuard guard(*FSession);
    RemoteRequest(REQUEST_RESTORE, [&] {
        FSession->WriteParamString(fileName);
        FSession->WriteParamI32(static_cast<int32_t>(tables.size()));
        for (const auto& t : tables) {
            FSession->WriteParamString(t);
        }
        FSession->WriteParamByte(progressWanted ? 1 : 0);
        FSession->WriteParamByte(logWanted ? 1 : 0);
    });
    return FSession->ReadParamByte() != 0;
}

// Walks the sections in file order, skipping those not asked for and replacing the tables of the
// others one at a time. Each table stands on its own: when the section of a second table fails,
// the result is false but the first table stays restored.
bool TDataDirectory::LocalRestore(const std::string& fileName,
                                  const std::vector<std::string>& tables) {
    CommitPending();
    std::string db = GetDatabaseName();
    DoLog("Restore of database " + db + " started at " + NowText());
    // Files this directory still holds open for tables out of use would make the exclusive probe
    // below fail.
    CloseUnusedTables();
    TEngineFile bk;
    bool transLocked = false;
    bool writeLocked = false;
    std::vector<std::unique_ptr<TEngineFile>> copies;
    // Cleanup for the failure path. Each copy is handled in its own try block, so one that cannot
    // be deleted does not keep the next from being removed.
    auto dropCopies = [&]() {
        for (auto& c : copies) {
            try {
                c->Close();
                // Only copies still under their temporary names: a copy that reached its
                // target and could not be moved out again is the table's file now.
                const std::string& n = c->FileName();
                size_t len = std::strlen(kRestoreSuffix);
                bool temporary =
                    n.size() > len && n.compare(n.size() - len, len, kRestoreSuffix) == 0;
                if (temporary && c->Exists()) {
                    c->Delete();
                }
            } catch (...) {
            }
        }
        copies.clear();
    };
    try {
        if (FLocks != nullptr) {
            FLocks->LockAllTrans();
            transLocked = true;
        }
        bk.SetFileName(fileName);
        bk.SetExclusive(true);
        bk.SetReadOnly(true);
        bk.Open();
        DoLog("Backup file " + fileName + " read");
        // Taken after the backup file has been opened, so a missing or busy backup fails before
        // readers are shut out. The locks are released in reverse order, write before transaction.
        if (FLocks != nullptr) {
            FLocks->LockAllWrite();
            writeLocked = true;
        }
        CheckSignature(bk, fileName);
        ReadI64(bk);
        uint8_t time[8];
        bk.Read(time, 8);
        ReadShort(bk);
        int32_t count = ReadI32(bk);
        if (count < 0 || count > TDataDirectoryLocks::kMaxTables) {
            Engine().RaiseError(TARN_FILECORRUPT, {.Database = db, .Table = fileName});
        }
        // The list of names in the header is stepped over, since each section carries the name of
        // its own table.
        for (int32_t i = 0; i < count; ++i) {
            ReadShort(bk);
        }
        uint16_t step = FSession != nullptr ? FSession->GetProgressStep() : 5;
        int32_t restored = 0;
        for (int32_t i = 0; i < count; ++i) {
            // Name, BLOB count and size of the data part are read before the table is known to be
            // wanted, because even a skipped section needs them to find its end.
            std::string dataName = ReadShort(bk);
            int32_t blobs = ReadI32(bk);
            int64_t size = ReadI64(bk);
            std::string key = TableKeyOf(dataName);
            bool wanted = false;
            for (const auto& n : tables) {
                if (CompareTextWithUserLocale(TableKeyOf(n), key) == 0) {
                    wanted = true;
                }
            }
            int parts = blobs > 0 ? 3 : 2;
            if (!wanted) {
                // The size of part 0 has been read above; a later part brings its own name and
                // size first. A negative size is refused before it can serve as a distance to
                // skip.
                for (int p = 0; p < parts; ++p) {
                    if (p > 0) {
                        ReadShort(bk);
                        size = ReadI64(bk);
                    }
                    if (size < 0) {
                        Engine().RaiseError(TARN_FILECORRUPT, {.Table = fileName});
                    }
                    bk.SkipInStream(bk, size);
                }
                continue;
            }
            DoLog("Starting restore of table " + key);
            static const char* const kTexts[] = {" (data) ", " (indexes) ", " (BLOBs) "};
            std::vector<std::string> targets;
            // The part of the data file's name that the other parts must share: "Orders.dat" has
            // 10 characters, less 4 for the extension, which leaves "Orders".
            std::string dataBase =
                dataName.substr(0, dataName.size() - FileExtension(dataName).size());
            for (int p = 0; p < parts; ++p) {
                std::string name = dataName;
                if (p > 0) {
                    name = ReadShort(bk);
                    size = ReadI64(bk);
                }
                // Names from the file must not leave the database folder.
                if (!IsPlainTableName(name)) {
                    Raise(TARN_OSEACCES, name);
                }
                // Each part is another file of the section's one table.
                std::string base = name.substr(0, name.size() - FileExtension(name).size());
                // Refuses a part whose base name differs from the data file's, and one that names
                // a file already restored in this section, since the second copy would then
                // displace the first.
                bool foreign = CompareTextWithUserLocale(base, dataBase) != 0;
                for (const auto& t : targets) {
                    foreign = foreign || CompareTextWithUserLocale(FPath + name, t) == 0;
                }
                if (foreign) {
                    Engine().RaiseError(TARN_FILECORRUPT, {.Database = db, .Table = fileName});
                }
                if (size < 0) {
                    Engine().RaiseError(TARN_FILECORRUPT, {.Table = fileName});
                }
                // An existing file of another letter case is the one replaced: a second file
                // beside it would leave the table's name finding either.
                std::string target =
                    IsInMemory() ? FPath + name : FindFileIgnoringCase(FPath + name);
                TEngineFile probe;
                probe.SetInMemory(IsInMemory());
                probe.SetFileName(target);
                if (probe.Exists()) {
                    // Exclusive use: nobody may have the table's files open.
                    probe.SetExclusive(true);
                    probe.Open();
                    // Closed again at once: the probe only tests for other users, and
                    // ReplaceWithCopies later renames the file through an object of its own.
                    probe.Close();
                }
                auto copy = std::make_unique<TEngineFile>();
                copy->SetInMemory(IsInMemory());
                copy->SetFileName(target + kRestoreSuffix);
                copy->SetExclusive(true);
                copy->CreateFile();
                // Added after CreateFile has succeeded, so the cleanup list holds copies this
                // restore really created.
                copies.push_back(std::move(copy));
                DoLog("Restoring table " + key + kTexts[p] + std::to_string(size) + " bytes");
                copies.back()->CopyFromStream(bk, this, step, CopyProgress, size);
                // A backup that ends too early gives a shorter copy. It is caught here, while the
                // table's old files are still untouched.
                if (copies.back()->GetSize() != size) {
                    Engine().RaiseError(TARN_FILECORRUPT, {.Database = db, .Table = fileName});
                }
                copies.back()->Close();
                // Copies and targets grow together: copies[p] belongs to targets[p], and
                // ReplaceWithCopies relies on that pairing.
                targets.push_back(target);
            }
            // The whole section was read: the new files take the old ones' places.
            ReplaceWithCopies(copies, targets, IsInMemory());
            // The placed files are now the table's own, so a failure in a later section must not
            // find them in the cleanup list. The next section also needs the list to start at
            // index 0 again.
            copies.clear();
            ++restored;
            DoLog("Restore of table " + key + " completed");
        }
        if (writeLocked) {
            // The flag is cleared after the unlock has returned; if the unlock throws, the handler
            // still sees the lock as held and tries once more.
            FLocks->UnlockAllWrite();
        }
        writeLocked = false;
        bk.Close();
        if (transLocked) {
            FLocks->UnlockAllTrans();
        }
        transLocked = false;
        // A restore that restored nothing (no section of a wanted table, or only sections it
        // refused) is no success.
        if (restored == 0) {
            DoLog("Error during restore of database " + db + " - no table restored");
            return false;
        }
        DoLog("Restore of database " + db + " completed at " + NowText());
        return true;
    } catch (...) {
        dropCopies();
        try {
            bk.Close();
            if (writeLocked) {
                FLocks->UnlockAllWrite();
            }
            if (transLocked) {
                FLocks->UnlockAllTrans();
            }
        } catch (...) {
        }
        // Same sorting as in LocalBackup: platform exceptions are logged and answered with false,
        // others go on to the caller.
        try {
            throw;
        } catch (const platform::Exception& e) {
            DoLog("Error during restore of database " + db + " - " + MessageOf(e));
            return false;
        }
    }
}

}  // namespace tarn
