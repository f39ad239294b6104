/*
 * Serves the file operations of a store, either from a folder on disk or by passing them on to
 * another engine. Open takes the store lock, runs the CheckPath hook on the first open and counts
 * nested opens; the last Close, or a forced one, runs the CloseFiles hook and lets the lock go.
 * One stream and two flags carry a single pending read or write between Begin, the piecewise calls
 * and End or Cancel, so starting a new transfer cancels the old one. The mixed manager replaces
 * both hooks with connecting and disconnecting, and its file calls work only between them.
 */
#include "engines/wrendb/sessions/wdb_local_store_manager.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"

namespace wrendb {

namespace {

constexpr std::u16string_view kTempExtension = u".Tmp";

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// A leading separator or a colon in second place counts as absolute: "\data" and "C:data" are
// taken as they stand, while "data\main" is relative.
bool IsAbsolutePath(std::u16string_view path) {
    return (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == u':');
}

// Thrown inside header reading: the file is listed as a plain file.
struct InvalidHeader {};

// The header of a backup or update file, read into a memory stream; InvalidHeader when it is
// short or its length makes no sense.
void ReadHeader(TWDBFileStream& file, TWDBMemoryStream& header) {
    // The length is compared with what the file still holds before it sizes the buffer, so a
    // damaged prefix cannot ask for a huge allocation. In a file of 104 bytes the prefix takes 4,
    // and a length of up to 100 is accepted.
    int32_t length = 0;
    if (file.Read(&length, sizeof(length)) != sizeof(length) || length <= 0 ||
        length > file.GetSize() - static_cast<int64_t>(sizeof(length))) {
        throw InvalidHeader{};
    }
    header.SetSize(length);
    header.SetPosition(0);
    if (file.Read(header.Memory(), length) != length) {
        throw InvalidHeader{};
    }
    header.SetPosition(0);
}

// Reads that stay inside the header.
template <typename T>
T Take(TWDBMemoryStream& header) {
    // Running out of header bytes becomes InvalidHeader here, which the listing turns into a plain
    // file entry, instead of leaving a half-filled value.
    if (header.GetRemaining() < static_cast<int32_t>(sizeof(T))) {
        throw InvalidHeader{};
    }
    T value{};
    header.Read(&value, sizeof(T));
    return value;
}

// Reads a string whose int32 prefix counts characters, not bytes. The prefix is checked first
// because ReadString does its own reading and takes the count from the stream again.
std::u16string TakeString(TWDBMemoryStream& header, int32_t charSet) {
    const int32_t count = Take<int32_t>(header);
    // A character takes two bytes in character set 1 and one byte otherwise. Dividing the
    // remaining bytes avoids the overflow that multiplying a large count could cause: with 10
    // bytes left and two-byte characters, a count of 5 passes and 6 is refused.
    const int32_t unit = charSet == 1 ? 2 : 1;
    if (count < 0 || count > header.GetRemaining() / unit) {
        throw InvalidHeader{};
    }
    // Steps back over the four bytes of the count, since ReadString expects to start at the
    // prefix.
    header.SetPosition(header.GetPosition() - static_cast<int64_t>(sizeof(int32_t)));
    return header.ReadString();
}

}  // namespace

// ---- TWDBLocalStoreManager --------------------------------------------------------------------

TWDBLocalStoreManager::TWDBLocalStoreManager(TWDBStore& store, TWDBSessionManager& session,
                                             TWDBFileManager& fileManager,
                                             TWDBLockManager& configLocks,
                                             const TWDBEngineManagerSettings& settings)
    : FStore(&store),
      FSession(&session),
      FFileManager(&fileManager),
      FConfigLocks(&configLocks),
      FSettings(&settings) {}

// Cleans up only when opens are still outstanding. The pending transfer ends before the lock is
// released, so a half-written file is deleted while the store is still locked. Virtual calls made
// from here reach this class's versions, not those of a derived class.
TWDBLocalStoreManager::~TWDBLocalStoreManager() {
    try {
        if (FOpenCount > 0) {
            FOpenCount = 0;
            EndPending();
            UnlockStore();
        }
    } catch (...) {
        // Destructors never throw.
    }
}

// With the configuration path "C:\cfg\" and the store path "data" the result is "C:\cfg\data\".
// Without a configuration, or with an empty configuration path, a relative path stays relative.
std::u16string TWDBLocalStoreManager::FolderPath() const {
    std::u16string path = FStore->Path();
    if (!IsAbsolutePath(path)) {
        std::u16string base = RemoveTrailingBackslash(FStore->GetConfig() != nullptr
                                                          ? FStore->GetConfig()->ConfigPath()
                                                          : std::u16string());
        path = base.empty() ? path : base + u"\\" + path;
    }
    return AddTrailingBackslash(path);
}

std::u16string TWDBLocalStoreManager::FullName(std::u16string_view name) const {
    return FolderPath() + std::u16string(name);
}

// Wildcards are not refused, which lets ListFiles pass its mask through the same check.
void TWDBLocalStoreManager::CheckFileName(std::u16string_view name) const {
    const bool bad = name.empty() || name == u"." || name == u".." ||
                     std::any_of(name.begin(), name.end(),
                                 [](char16_t c) { return c == 0 || IsSeparator(c) || c == u':'; });
    if (bad) {
        FSession->StoreError(FStore->GetName(), FormatText(u"Invalid file name %s", {name}));
    }
}

// The lock only ever gets stronger while it is held: a request for the same or a weaker type does
// nothing.
void TWDBLocalStoreManager::LockStore(int32_t type) {
    if (type == 0 || type <= FLockType) {
        return;
    }
    // The stronger lock is taken before the weaker one is released, so going from shared (1) to
    // exclusive (2) leaves no moment without a lock. If LockObject throws, FLockType still names
    // the lock held before.
    FConfigLocks->LockObject(*FStore, type, TWDBLockManager::kNoTimeOut);
    if (FLockType != 0) {
        FConfigLocks->UnlockObject(*FStore, FLockType);
    }
    FLockType = type;
}

void TWDBLocalStoreManager::UnlockStore() {
    if (FLockType != 0) {
        const int32_t type = FLockType;
        // Cleared before the call, so an unlock that throws is not tried a second time by a later
        // close or the destructor.
        FLockType = 0;
        FConfigLocks->UnlockObject(*FStore, type);
    }
}

void TWDBLocalStoreManager::Open(int32_t lockType) {
    // Remembers whether a lock was already there, so that a failed open gives back only a lock
    // that this call was the first to take.
    const int32_t heldBefore = FLockType;
    LockStore(lockType);
    if (FOpenCount == 0) {
        try {
            CheckPath();
        } catch (...) {
            if (heldBefore == 0) {
                UnlockStore();
            }
            throw;
        }
        TWDBStoreManager::Open();
    }
    // Counted last: an open that fails leaves the count as it was and needs no matching Close.
    ++FOpenCount;
}

// Calls without a matching open do nothing, and neither do calls that arrive while a close is
// already running; FClosing stops such re-entry from the hooks.
void TWDBLocalStoreManager::Close(bool force) {
    if (FOpenCount == 0 || FClosing) {
        return;
    }
    --FOpenCount;
    if (FOpenCount > 0 && !force) {
        return;
    }
    // A forced close drops all outstanding opens at once: after three opens, Close(true) leaves 0,
    // and the later Close calls of the other users return at the first test.
    FOpenCount = 0;
    FClosing = true;
    try {
        // Files are closed before the lock is released, because cancelling a pending write still
        // deletes a file in the folder.
        CloseFiles();
        TWDBStoreManager::Close();
        UnlockStore();
        FClosing = false;
    } catch (const EWDBException& error) {
        FClosing = false;
        TWDBStoreManager::Close();
        // Engine errors are reported to the log handler, if one is set, and then still reach the
        // caller.
        if (OnLogEvent) {
            OnLogEvent(kLogCategoryError, kRequestCloseStore, error.ErrorText(), error.ErrorCode());
        }
        throw;
    } catch (...) {
        FClosing = false;
        TWDBStoreManager::Close();
        throw;
    }
}

void TWDBLocalStoreManager::CheckPath() {
    const std::u16string folder = RemoveTrailingBackslash(FolderPath());
    // Creation is tried only when the folder is missing, and the error is raised only when that
    // fails too.
    if (!FFileManager->DirectoryExists(folder) && !FFileManager->ForceDirectories(folder)) {
        PathNotFoundError(folder);
    }
}

void TWDBLocalStoreManager::CloseFiles() {
    EndPending();
}

// At most one of the two flags is set, because both Begin methods call this before they set their
// own. Cancelling a write deletes its file, while cancelling a read only closes the stream.
void TWDBLocalStoreManager::EndPending() {
    if (FWriting) {
        CancelWriteFile();
    } else if (FReading) {
        CancelReadFile();
    }
}

void TWDBLocalStoreManager::MustBeOpenError(std::u16string_view detail) {
    RaiseWDBError(kErrorObjectNotOpen, texts::kObjectNotOpen, {u"store", FStore->GetName(), detail});
}

void TWDBLocalStoreManager::ReadOnlyError(std::u16string_view detail) {
    RaiseWDBError(kErrorObjectReadOnly, texts::kObjectReadOnly,
                  {u"store", FStore->GetName(), detail});
}

void TWDBLocalStoreManager::PathNotFoundError(std::u16string_view detail) {
    RaiseWDBError(kErrorObjectNotFound, texts::kPathNotFound,
                  {u"store", FStore->GetName(), detail});
}

// ---- Listing ----

void TWDBLocalStoreManager::ListFiles(std::u16string_view mask) {
    // Checked before the list is cleared, so a bad mask raises the error and leaves the previous
    // list in place. The check also keeps the search inside the store's folder.
    CheckFileName(mask);
    Files().Clear();
    TWDBStringsList names;
    // "*.*" means every file, also one without an extension.
    FFileManager->FindFiles(FullName(mask == u"*.*" ? u"*" : mask), true, names);
    for (int32_t i = 0; i < names.Count(); ++i) {
        ReadFileInfo(ExtractPathFileName(names.Strings(i)));
    }
}

// Adds one record to the list. The record is filled while the header is parsed, and any parse
// failure falls back to a plain entry, so a damaged backup never stops the listing of the other
// files.
void TWDBLocalStoreManager::ReadFileInfo(std::u16string_view name) {
    const std::u16string fullName = FullName(name);
    std::unique_ptr<TWDBFileStream> file;
    try {
        file = FFileManager->OpenFile(fullName, false, true, false);
    } catch (const EWDBException&) {
        return;  // left out of the list
    }
    auto record = std::make_unique<TWDBStoreFile>();
    record->Name = std::u16string(name);
    record->Size = file->GetSize();
    record->ModifiedOn = FFileManager->GetFileModified(fullName);
    const std::u16string extension = ExtractFileExtension(name);
    // Extensions are compared without regard to case. If both settings hold the same extension,
    // the file is read as a backup.
    const bool backup = EqualTextNoCase(extension, FSettings->BackupExtension());
    const bool update = !backup && EqualTextNoCase(extension, FSettings->UpdateExtension());
    bool listed = false;
    if (backup || update) {
        const int32_t charSet = FSettings->CharacterSet();
        TWDBMemoryStream header(charSet);
        try {
            ReadHeader(*file, header);
            // The signature comes first and is compared before any other field is taken, so a
            // foreign file that merely has the extension is dropped early.
            TWDBDigest signature;
            if (header.GetRemaining() < static_cast<int32_t>(TWDBDigest::kSize)) {
                throw InvalidHeader{};
            }
            signature.ReadFromStream(header);
            if (!signature.SameDigest(FSettings->SignatureDigest())) {
                throw InvalidHeader{};
            }
            // The fields are taken strictly in stored order; leaving one out or swapping two would
            // shift everything read after it.
            record->Description = TakeString(header, charSet);
            record->DatabaseName = TakeString(header, charSet);
            record->DatabasePath = TakeString(header, charSet);
            record->CreatedOn = Take<int64_t>(header);
            record->CreatedBy = TakeString(header, charSet);
            record->CompressionLevel = Take<int32_t>(header);
            if (backup) {
                record->IncludesCatalog = Take<uint8_t>(header) != 0;
                // The catalog length is stored even when the flag is 0, so it is read and skipped
                // in both cases.
                const int32_t catalogLength = Take<int32_t>(header);
                if (catalogLength < 0 || catalogLength > header.GetRemaining()) {
                    throw InvalidHeader{};
                }
                // Only looks at the version and then goes back, so the skip below can count from
                // the start of the catalog. With the catalog at position 60 and a length of 100,
                // the version is read from 60 to 67, the position returns to 60 and then moves to
                // 160. Under 8 bytes the version is not read, as it would run into the table
                // count.
                if (record->IncludesCatalog && catalogLength >= 8) {
                    const int64_t start = header.GetPosition();
                    record->CatalogVersion = Take<int64_t>(header);
                    header.SetPosition(start);
                }
                header.SetPosition(header.GetPosition() + catalogLength);
            }
            const int32_t count = Take<int32_t>(header);
            // Limits the loop and the list it fills before the first entry is read.
            if (count < 0 || count > kMaxStoreFileTables) {
                throw InvalidHeader{};
            }
            for (int32_t i = 0; i < count; ++i) {
                const std::u16string table = TakeString(header, charSet);
                if (backup) {
                    // Update entries have no checksum. The value is not used, but in a backup its
                    // four bytes must be consumed to reach the position and size.
                    Take<uint32_t>(header);  // structure checksum
                }
                Take<int64_t>(header);  // position
                const int64_t size = Take<int64_t>(header);
                // Each table becomes one text, its name and its size separated by a tab, such as
                // "orders", a tab and "8192".
                record->Tables.push_back(table + u"\t" + LargeIntToStr(size));
            }
            record->Kind = static_cast<int32_t>(backup ? TWDBStoreFileKind::Backup
                                                       : TWDBStoreFileKind::Update);
            // Set only once the last entry has been read. Either exception below leaves it false
            // and leads to the plain file entry.
            listed = true;
        } catch (const InvalidHeader&) {
        } catch (const EWDBException&) {
        }
    }
    // Starts again from an empty record, so a description or tables read before the failure do not
    // show up in a plain entry. Size and modification time came from the file itself and are
    // carried over; the creation time now comes from the file system instead of the header.
    if (!listed) {
        const int64_t size = record->Size;
        const int64_t modified = record->ModifiedOn;
        *record = TWDBStoreFile{};
        record->Name = std::u16string(name);
        record->Kind = static_cast<int32_t>(TWDBStoreFileKind::File);
        record->Size = size;
        record->ModifiedOn = modified;
        record->CreatedOn = FFileManager->GetFileCreated(fullName);
    }
    file.reset();
    Files().Add(std::move(record));
}

// ---- Reading and writing ----

int64_t TWDBLocalStoreManager::BeginReadFile(std::u16string_view name) {
    // The name is checked before the pending transfer is ended, so a bad name does not cost the
    // caller a transfer in progress.
    CheckFileName(name);
    EndPending();
    FFile = FFileManager->OpenFile(FullName(name), false, true, false);
    FFileName = std::u16string(name);
    // Set only after the file has opened. If opening throws, no transfer is pending and ReadFile
    // returns 0.
    FReading = true;
    return FFile->GetSize();
}

// Moves up to count bytes from the pending file to the stream. Without a pending read, or with a
// count of 0 or less, it returns 0, which looks the same as the end of the file. The return value
// is what the file delivered, not what the stream accepted.
int32_t TWDBLocalStoreManager::ReadFile(TWDBStream& stream, int32_t count) {
    if (!FReading || count <= 0) {
        return 0;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(count));
    const int32_t read = FFile->Read(buffer.data(), count);
    if (read > 0) {
        stream.Write(buffer.data(), read);
    }
    return read;
}

// Reading changes nothing on disk, so there is nothing to undo and cancelling equals ending.
void TWDBLocalStoreManager::CancelReadFile() {
    EndReadFile();
}

void TWDBLocalStoreManager::EndReadFile() {
    if (FReading) {
        FReading = false;
        FFile.reset();
        FFileName.clear();
    }
}

void TWDBLocalStoreManager::BeginWriteFile(std::u16string_view name) {
    CheckFileName(name);
    EndPending();
    FFile = FFileManager->CreateFile(FullName(name), true, false, false);
    // Kept so that CancelWriteFile knows which file to delete.
    FFileName = std::u16string(name);
    FWriting = true;
}

// Takes up to count bytes from the stream and writes as many as arrived, so a short stream gives a
// short write. The return value is the file's write result, or 0 when nothing was pending or the
// stream gave nothing.
int32_t TWDBLocalStoreManager::WriteFile(TWDBStream& stream, int32_t count) {
    if (!FWriting || count <= 0) {
        return 0;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(count));
    const int32_t available = stream.Read(buffer.data(), count);
    return available > 0 ? FFile->Write(buffer.data(), available) : 0;
}

void TWDBLocalStoreManager::CancelWriteFile() {
    if (FWriting) {
        FWriting = false;
        // The stream is closed before the file is deleted, since an open file may refuse deletion.
        // The full name is built before FFileName is cleared.
        FFile.reset();
        const std::u16string fullName = FullName(FFileName);
        FFileName.clear();
        if (FFileManager->FileExists(fullName)) {
            FFileManager->DeleteFile(fullName);
        }
    }
}

// Unlike CancelWriteFile this keeps the file. The bytes went directly under the final name, so
// closing the stream is all that is left to do.
void TWDBLocalStoreManager::EndWriteFile() {
    if (FWriting) {
        FWriting = false;
        FFile.reset();
        FFileName.clear();
    }
}

// ---- Copy, rename, delete ----

namespace {

// One step of an in-store copy between two progress reports. The system copies the bytes
// itself, and each of its calls costs about as much as tens of kilobytes copied: a megabyte a
// call copies as fast as one call for the whole file, and still reports progress often.
constexpr int32_t kCopyPieceSize = 1 << 20;

}  // namespace

// Uses its own two streams and not FFile, so a pending read or write goes on undisturbed.
void TWDBLocalStoreManager::CopyFile(std::u16string_view source, std::u16string_view target) {
    CheckFileName(source);
    CheckFileName(target);
    const std::u16string storeName = FStore->GetName();
    const std::u16string targetName = FullName(target);
    const std::u16string tempName = FullName(ForceFileExtension(target, {}, kTempExtension));
    // Both streams are opened before the try block: if either open fails, the error goes straight
    // to the caller, with no status text and no clean-up of the temporary file.
    std::unique_ptr<TWDBFileStream> input = FFileManager->OpenFile(FullName(source), false, true,
                                                                   false);
    std::unique_ptr<TWDBFileStream> output = FFileManager->CreateFile(tempName, true, false, false);
    const int64_t size = input->GetSize();
    bool cont = true;
    // Tells the error path whether a progress display is running and has to be finished.
    bool progressStarted = false;
    FSession->StatusMessage(StatusFileText(kStatusStarted, status::kCopyingFile, source,
                                           FStore->GetObjectType(), storeName),
                            false);
    try {
        FSession->StartProgress();
        progressStarted = true;
        int64_t copied = 0;
        // An empty source skips the loop, so the division by size below never sees 0, and the
        // empty temporary file still becomes the target.
        while (cont && copied < size) {
            // A file of 2,621,440 bytes goes in pieces of 1,048,576, 1,048,576 and 524,288 bytes,
            // and progress is reported as 40, 80 and 100 percent.
            const int32_t piece =
                static_cast<int32_t>(std::min<int64_t>(kCopyPieceSize, size - copied));
            const int32_t done = input->CopyTo(*output, piece);
            if (done < 0) {
                // Tell a failed read from a failed write: the source still reads at the place.
                uint8_t probe = 0;
                if (input->Read(&probe, 1) != 1) {
                    FSession->StoreReadError(storeName, source);
                }
                FSession->StoreWriteError(storeName, target);
            }
            // The source ended before the size measured at the start, for example because it was
            // shortened meanwhile. Without this test the loop would go round without moving on.
            if (done == 0) {
                FSession->StoreReadError(storeName, source);
            }
            copied += done;
            // A false result asks to stop. It ends the loop and discards the copy, even when it
            // comes after the last piece.
            cont = FSession->UpdateProgressPercent(static_cast<int32_t>(
                static_cast<double>(copied) / static_cast<double>(size) * 100.0));
        }
        // Cleared first, so that an exception from FinishProgress does not make the error path
        // call it again.
        progressStarted = false;
        FSession->FinishProgress();
        // Both files must be closed before the rename or delete below, which an open stream could
        // block.
        output.reset();
        input.reset();
        if (cont) {
            // The old target is removed only now, when all bytes are in the temporary file; until
            // this point a failure leaves it intact.
            if (FFileManager->FileExists(targetName)) {
                FFileManager->DeleteFile(targetName);
            }
            FFileManager->RenameFile(tempName, targetName);
        } else {
            FFileManager->DeleteFile(tempName);
        }
    } catch (...) {
        if (progressStarted) {
            FSession->FinishProgress();
        }
        // Closes the streams first, as the delete needs the temporary file released.
        output.reset();
        input.reset();
        try {
            if (FFileManager->FileExists(tempName)) {
                FFileManager->DeleteFile(tempName);
            }
        } catch (...) {
            // The copy's own error is the one to report.
        }
        FSession->StatusMessage(StatusFileText(kStatusIncomplete, status::kCopyingFile, source,
                                               FStore->GetObjectType(), storeName),
                                false);
        throw;
    }
    // A stopped copy is no error: the method returns normally, and only the status text tells it
    // from a finished one.
    FSession->StatusMessage(StatusFileText(cont ? kStatusDone : kStatusIncomplete,
                                           status::kCopyingFile, source,
                                           FStore->GetObjectType(), storeName),
                            false);
}

// Both names are checked before anything changes. What happens when the new name is already taken
// is decided by the file manager.
void TWDBLocalStoreManager::RenameFile(std::u16string_view oldName, std::u16string_view newName) {
    CheckFileName(oldName);
    CheckFileName(newName);
    FFileManager->RenameFile(FullName(oldName), FullName(newName));
}

void TWDBLocalStoreManager::DeleteFile(std::u16string_view name) {
    CheckFileName(name);
    const std::u16string fullName = FullName(name);
    if (FFileManager->FileExists(fullName)) {
        FFileManager->DeleteFile(fullName);
    }
}

// ---- Dropping and renaming the store ----

void TWDBLocalStoreManager::DropStore(bool keepContents) {
    // Taken directly and not through LockStore, so FLockType and the lock of an open manager stay
    // as they are. Each way out releases exactly this one lock.
    FConfigLocks->LockObject(*FStore, kLockTypeExclusive, TWDBLockManager::kNoTimeOut);
    try {
        const std::u16string folder = RemoveTrailingBackslash(FolderPath());
        if (FStore->StoreType() != kStoreTypeRemote && !keepContents &&
            FFileManager->DirectoryExists(folder)) {
            // All names are collected before the first delete, so the search does not run over a
            // changing folder. If one delete throws, the remaining files and the folder stay.
            TWDBStringsList names;
            FFileManager->FindFiles(FullName(u"*"), true, names);
            for (int32_t i = 0; i < names.Count(); ++i) {
                FFileManager->DeleteFile(FullName(ExtractPathFileName(names.Strings(i))));
            }
            FFileManager->RemoveDirectory(folder);
        }
    } catch (...) {
        FConfigLocks->UnlockObject(*FStore, kLockTypeExclusive);
        throw;
    }
    FConfigLocks->UnlockObject(*FStore, kLockTypeExclusive);
}

// Changes only the name in the store object. The folder is found through the store's path, so no
// file or folder is moved here.
void TWDBLocalStoreManager::RenameStore(std::u16string_view newName) {
    FConfigLocks->LockObject(*FStore, kLockTypeExclusive, TWDBLockManager::kNoTimeOut);
    try {
        FStore->SetName(std::u16string(newName));
    } catch (...) {
        FConfigLocks->UnlockObject(*FStore, kLockTypeExclusive);
        throw;
    }
    FConfigLocks->UnlockObject(*FStore, kLockTypeExclusive);
}

// ---- TWDBMixedStoreManager --------------------------------------------------------------------

TWDBMixedStoreManager::TWDBMixedStoreManager(TWDBStore& store, TWDBSessionManager& session,
                                             TWDBFileManager& fileManager,
                                             TWDBLockManager& configLocks,
                                             const TWDBEngineManagerSettings& settings,
                                             std::unique_ptr<TWDBRemoteStoreSession> remote)
    : TWDBLocalStoreManager(store, session, fileManager, configLocks, settings),
      FRemote(std::move(remote)) {}

// Must close here: by the time the base destructor runs, this class's CloseFiles can no longer be
// reached and FRemote is gone. After a normal close the tests in CloseFiles make this call do
// nothing.
TWDBMixedStoreManager::~TWDBMixedStoreManager() {
    try {
        CloseFiles();
    } catch (...) {
        // Destructors never throw.
    }
}

// All forwarded calls pass through here, so using the manager before Open or after Close raises
// the not-open error instead of following a null pointer.
TWDBStoreManager& TWDBMixedStoreManager::Remote() {
    if (FRemoteStore == nullptr) {
        MustBeOpenError(u"Remote store not open");
    }
    return *FRemoteStore;
}

// Runs on the first open in place of the folder check, so no local folder is needed or created.
// Each step that fails undoes the ones before it, and Open then sees the exception and does not
// count the open.
void TWDBMixedStoreManager::CheckPath() {
    TWDBSessionManager& session = Session();
    FRemote->Connect(Store(), Settings(), session.ClientIdentity(), session.SessionName(),
                     session.SessionDescription());
    FConnected = true;
    try {
        FRemote->Login(Store().UserName(), Store().Password());
    } catch (...) {
        // The login did not succeed, so the connection is dropped without a logout.
        FConnected = false;
        FRemote->Disconnect();
        throw;
    }
    try {
        FRemoteStore = &FRemote->OpenStore(Store().RemoteStore());
    } catch (...) {
        // Here the login did succeed, so logout comes before disconnect. FRemoteStore was not
        // assigned and stays null.
        FConnected = false;
        FRemote->Logout();
        FRemote->Disconnect();
        throw;
    }
}

// Undoes the open in reverse order. The pointer and the flag are cleared before the calls they
// guard, so a step that throws is not repeated by a later call; if CloseStore throws, FConnected
// is still set and the next call logs out and disconnects.
void TWDBMixedStoreManager::CloseFiles() {
    if (FRemoteStore != nullptr) {
        FRemoteStore = nullptr;
        FRemote->CloseStore();
    }
    if (FConnected) {
        FConnected = false;
        FRemote->Logout();
        FRemote->Disconnect();
    }
}

void TWDBMixedStoreManager::ListFiles(std::u16string_view mask) {
    Remote().ListFiles(mask);
    // Copies the result into this manager's own list, so callers read Files() here just as they do
    // for a local store.
    Files().Assign(Remote().Files());
}

// The pending transfer lives in the remote manager. The local stream and flags stay unused, and
// names are passed on without a local check.
int64_t TWDBMixedStoreManager::BeginReadFile(std::u16string_view name) {
    return Remote().BeginReadFile(name);
}

int32_t TWDBMixedStoreManager::ReadFile(TWDBStream& stream, int32_t count) {
    return Remote().ReadFile(stream, count);
}

void TWDBMixedStoreManager::CancelReadFile() { Remote().CancelReadFile(); }

void TWDBMixedStoreManager::EndReadFile() { Remote().EndReadFile(); }

void TWDBMixedStoreManager::BeginWriteFile(std::u16string_view name) {
    Remote().BeginWriteFile(name);
}

int32_t TWDBMixedStoreManager::WriteFile(TWDBStream& stream, int32_t count) {
    return Remote().WriteFile(stream, count);
}

void TWDBMixedStoreManager::CancelWriteFile() { Remote().CancelWriteFile(); }

void TWDBMixedStoreManager::EndWriteFile() { Remote().EndWriteFile(); }

void TWDBMixedStoreManager::CopyFile(std::u16string_view source, std::u16string_view target) {
    // The local copy loop does not run, so this object sends no status texts or progress for the
    // copy.
    Remote().CopyFile(source, target);
}

void TWDBMixedStoreManager::RenameFile(std::u16string_view oldName,
                                       std::u16string_view newName) {
    Remote().RenameFile(oldName, newName);
}

void TWDBMixedStoreManager::DeleteFile(std::u16string_view name) { Remote().DeleteFile(name); }

}  // namespace wrendb
