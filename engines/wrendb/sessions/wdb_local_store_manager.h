#pragma once
// `TWDBLocalStoreManager`: the store manager of a local store, a folder. The folder is the
// store's path; a relative path lies under the configuration folder. Every file operation takes
// one file name inside that folder: a name with a separator ("/", "\"), a drive, "." or "..", or
// a NUL raises 1306 "Error with the store <s> (Invalid file name <f>)" before anything is
// touched.
//
// Listing reads the headers of backup and update files (extensions from the settings):
//   backup  int32 H, then H bytes: signature (16), description, database name, database path
//           (strings), backup time int64, user name, compression int32, catalog flag (1 byte),
//           catalog length C int32 and C bytes (the first 8 the catalog version), table count
//           N int32 (at most 4,096), N x (name, checksum uint32, position int64, size int64)
//   update  the same without the catalog fields, the time being the last sequence number, and
//           entries without the checksum
// A header that is short, carries another signature or announces more than 4,096 tables
// lists the file as a plain file (kind 0); a file that cannot be opened is left out.
//
// Copies inside the store write under the target's ".Tmp" name and rename it over the target
// when complete; a failed or stopped copy deletes the ".Tmp" file and leaves an old target
// untouched. Status texts and progress go through the session.
//
// `TWDBMixedStoreManager` is the store manager of a remote store used from a local session: it
// is connected to the remote engine exactly while it is open and forwards every file operation
// to the remote store manager that its `TWDBRemoteStoreSession` opens.
//
// Ownership: the store, session, file manager, lock manager and settings are not owned and
// outlive the manager; the manager owns the one file stream it reads or writes. One session's
// thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_store_manager.h"

namespace wrendb {

class TWDBEngineManagerSettings;
class TWDBFileManager;
class TWDBFileStream;
class TWDBLockManager;
class TWDBSessionManager;
class TWDBStore;

// The most tables a backup or update header may announce.
constexpr int32_t kMaxStoreFileTables = 4096;

class TWDBLocalStoreManager : public TWDBStoreManager {
public:
    // (category, request code, text, error code)
    using TLogEvent = std::function<void(int32_t, int32_t, std::u16string_view, int32_t)>;

    TWDBLocalStoreManager(TWDBStore& store, TWDBSessionManager& session,
                          TWDBFileManager& fileManager, TWDBLockManager& configLocks,
                          const TWDBEngineManagerSettings& settings);
    ~TWDBLocalStoreManager() override;

    // Open with no store lock.
    void Open() override { Open(0); }
    // Locks the store (0 none, 1 shared, 2 exclusive; no time-out); the first open checks the
    // folder (CheckPath), creating it when missing (401 when it cannot be). Opens nest.
    virtual void Open(int32_t lockType);
    void Close() override { Close(false); }
    // One open less; at 0 (or forced) closes the files and releases the store lock.
    virtual void Close(bool force);

    void ListFiles(std::u16string_view mask) override;
    int64_t BeginReadFile(std::u16string_view name) override;
    int32_t ReadFile(TWDBStream& stream, int32_t count) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    // A write or read in progress is cancelled first (a pending write's file is deleted).
    void BeginWriteFile(std::u16string_view name) override;
    int32_t WriteFile(TWDBStream& stream, int32_t count) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    void CopyFile(std::u16string_view source, std::u16string_view target) override;
    void RenameFile(std::u16string_view oldName, std::u16string_view newName) override;
    // Nothing happens when the file does not exist.
    void DeleteFile(std::u16string_view name) override;

    // 402, 403 and 401 with "store", the store's name and detail.
    [[noreturn]] virtual void MustBeOpenError(std::u16string_view detail);
    [[noreturn]] virtual void ReadOnlyError(std::u16string_view detail);
    [[noreturn]] virtual void PathNotFoundError(std::u16string_view detail);
    // Under an exclusive store lock: deletes the files and the folder of a local store unless
    // keepContents; a remote store's files are never touched.
    virtual void DropStore(bool keepContents);
    // Under an exclusive store lock: the store takes the new name.
    virtual void RenameStore(std::u16string_view newName);

    // The store's folder with one trailing separator.
    std::u16string FolderPath() const;
    TWDBStore& Store() const noexcept { return *FStore; }
    TWDBSessionManager& Session() const noexcept { return *FSession; }
    TWDBFileManager& FileManager() const noexcept { return *FFileManager; }
    int32_t OpenCount() const noexcept { return FOpenCount; }

    TLogEvent OnLogEvent;

protected:
    // The open hook: the folder exists afterwards.
    virtual void CheckPath();
    // The close hook: a pending read or write is cancelled.
    virtual void CloseFiles();
    // Raises 1306 for a name that is not one plain file name.
    void CheckFileName(std::u16string_view name) const;
    const TWDBEngineManagerSettings& Settings() const noexcept { return *FSettings; }

private:
    std::u16string FullName(std::u16string_view name) const;
    void EndPending();
    void ReadFileInfo(std::u16string_view name);
    void LockStore(int32_t type);
    void UnlockStore();

    TWDBStore* FStore;
    TWDBSessionManager* FSession;
    TWDBFileManager* FFileManager;
    TWDBLockManager* FConfigLocks;
    const TWDBEngineManagerSettings* FSettings;
    int32_t FOpenCount = 0;
    bool FClosing = false;
    int32_t FLockType = 0;  // the store lock held: 0 none, 1 shared, 2 exclusive
    std::unique_ptr<TWDBFileStream> FFile;
    std::u16string FFileName;
    bool FReading = false;
    bool FWriting = false;
};

// The remote side of a mixed store: a session of another engine. The client issue supplies the
// real one; until then tests stand in.
class TWDBRemoteStoreSession {
public:
    virtual ~TWDBRemoteStoreSession() = default;
    // Connects with the store's connection settings (the store object and the local engine's
    // settings) under the given identity; logs in.
    virtual void Connect(const TWDBStore& store, const TWDBEngineManagerSettings& settings,
                         std::u16string_view identity, std::u16string_view sessionName,
                         std::u16string_view sessionDescription) = 0;
    virtual void Login(std::u16string_view userName, std::u16string_view password) = 0;
    virtual TWDBStoreManager& OpenStore(std::u16string_view name) = 0;
    virtual void CloseStore() = 0;
    virtual void Logout() = 0;
    virtual void Disconnect() = 0;
};

class TWDBMixedStoreManager : public TWDBLocalStoreManager {
public:
    TWDBMixedStoreManager(TWDBStore& store, TWDBSessionManager& session,
                          TWDBFileManager& fileManager, TWDBLockManager& configLocks,
                          const TWDBEngineManagerSettings& settings,
                          std::unique_ptr<TWDBRemoteStoreSession> remote);
    ~TWDBMixedStoreManager() override;

    void ListFiles(std::u16string_view mask) override;
    int64_t BeginReadFile(std::u16string_view name) override;
    int32_t ReadFile(TWDBStream& stream, int32_t count) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    void BeginWriteFile(std::u16string_view name) override;
    int32_t WriteFile(TWDBStream& stream, int32_t count) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    void CopyFile(std::u16string_view source, std::u16string_view target) override;
    void RenameFile(std::u16string_view oldName, std::u16string_view newName) override;
    void DeleteFile(std::u16string_view name) override;

protected:
    // Connect, log in and open the remote store.
    void CheckPath() override;
    // Close the remote store, log out and disconnect.
    void CloseFiles() override;

private:
    TWDBStoreManager& Remote();

    std::unique_ptr<TWDBRemoteStoreSession> FRemote;
    TWDBStoreManager* FRemoteStore = nullptr;
    bool FConnected = false;
};

}  // namespace wrendb
