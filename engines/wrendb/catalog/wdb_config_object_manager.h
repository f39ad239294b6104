#pragma once
// `TWDBConfigObjectManager`: binds one lockable root (the configuration, or a database's
// catalog) to its file and keeps the in-memory tree and the file in step between sessions and
// processes. Every read of the tree runs inside BeginRead/EndRead, which rereads the file only
// when its change counter moved; every change runs inside BeginUpdate/EndUpdate (or
// CancelUpdate), which holds the root's update lock, reloads first, and writes a backup copy,
// then the body, then the header.
//
// The file is rewritten in place, never replaced by rename: other processes keep it open and
// poll its change counter. Subclasses give the file names, the signature, the encryption
// decision and the password digest (the configuration's and the catalogs' managers of the
// session and database layers).
//
// File layout (little-endian):
//
//   OFFSET  SIZE  FIELD            MEANING
//   0       16    signature        MD5 digest of the engine signature
//   16      4     character set    int32: 0 ANSI, 1 Unicode
//   20      1     encrypted        byte 0/1
//   21      16    password digest  MD5 digest of the encryption password
//   37      4     change counter   int32; +1 per write, 1 again after 2147483647
//   41      4     reserved         int32, written back as read (0 in a new file)
//   45      4     body length      int32, a multiple of 8
//   49      7     padding          written as zero, not significant
//   56      body  body             the root's record, zero-padded to a multiple of 8
//
// When encrypted, the 56 header bytes and the body are each Blowfish-CBC enciphered with the
// password digest as key and a chain starting at zero for each part. The backup copy is the
// file name plus the backup extension (".Old").
//
// Locks (wdb_lock_manager.h) on the root: 3 read (shared, one byte per session) while
// ReadCount > 0; 5 update from BeginUpdate to EndUpdate/CancelUpdate; 4 write only while
// writing. All wait without time-out. The file stream's own lock serialises positioned
// transfers inside the process.
//
// Errors: header mismatches 100 with the four texts of the .cpp (the tree keeps its state);
// a damaged header or body length 100; a read-only file 101; lock errors 300/301; file errors
// 600. A failed write restores the previous file from the backup and deletes the backup; the
// update stays open (lock 5 held) so that the caller's CancelUpdate reloads the file's state.
//
// Ownership: the root, the file manager and the lock manager are not owned and must outlive
// the manager; the file stream and the two memory streams are owned. One session at a time.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "engines/wrendb/catalog/wdb_lockable_config_object.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

class TWDBFileManager;
class TWDBFileStream;
class TWDBLockManager;

// The 56-byte header of a configuration or catalog file (layout in the header comment).
struct TWDBConfigFileHeader {
    static constexpr int32_t kEncodedSize = 56;
    static constexpr int32_t kSignatureOffset = 0;
    static constexpr int32_t kCharacterSetOffset = 16;
    static constexpr int32_t kEncryptedOffset = 20;
    static constexpr int32_t kPasswordDigestOffset = 21;
    static constexpr int32_t kChangeCounterOffset = 37;
    static constexpr int32_t kReservedOffset = 41;
    static constexpr int32_t kBodyLengthOffset = 45;
    static constexpr int32_t kPaddingOffset = 49;

    TWDBDigest Signature;
    int32_t CharacterSet = 0;
    bool Encrypted = false;
    TWDBDigest PasswordDigest;
    int32_t ChangeCounter = 0;
    int32_t Reserved = 0;
    int32_t BodyLength = 0;

    // Writes the 56 bytes at the stream's position (padding zero).
    void WriteTo(TWDBMemoryStream& stream) const;
    // Reads 56 bytes from the stream's position; false when fewer are there.
    static bool ReadFrom(TWDBMemoryStream& stream, TWDBConfigFileHeader& header);
};

class TWDBConfigObjectManager {
public:
    static constexpr int32_t kBodyGranularity = 65536;

    using TObjectCallback =
        std::function<void(TWDBConfigObjectManager& sender, TWDBLockableConfigObject& object)>;

    TWDBConfigObjectManager(TWDBLockableConfigObject& object, TWDBFileManager& fileManager,
                            TWDBLockManager& lockManager);
    // Closes the file.
    virtual ~TWDBConfigObjectManager();
    TWDBConfigObjectManager(const TWDBConfigObjectManager&) = delete;
    TWDBConfigObjectManager& operator=(const TWDBConfigObjectManager&) = delete;

    // ---- Virtual operations ----
    // False for a transient object; else rereads the header and, when the counter moved, the
    // body (true).
    virtual bool ReloadIfChanged();
    virtual std::u16string GetFileName() const { return FFileName; }
    virtual std::u16string GetBackupFileName() const { return FBackupFileName; }
    [[noreturn]] virtual void RaiseMetadataError(std::u16string_view text) const;
    [[noreturn]] virtual void RaiseReadOnlyError() const;
    virtual void OpenFile();
    virtual void CloseFile();
    virtual TWDBDigest GetSignatureDigest() const = 0;
    virtual bool IsValidSignature(const TWDBDigest& digest) const = 0;
    virtual bool IsEncrypted() const = 0;
    virtual TWDBDigest GetPasswordDigest() const = 0;

    // ---- Operations ----
    // Digests, character set and encryption from the engine; keys both streams when
    // encrypted. Call right after construction.
    void InitFromEngine();
    // First call: OpenFile; later calls: a read bracket (reload when changed).
    void Open();
    void Close();
    void BeginRead();
    void EndRead();
    // 101 for a read-only object.
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();
    // Backup, close, delete; every error on the way is ignored.
    void DeleteFile();
    void BackupFile();
    void RestoreBackup();
    void DeleteBackup();

    // ---- Properties ----
    TWDBLockableConfigObject& Object() const noexcept { return *FObject; }
    TWDBFileManager& FileManager() const noexcept { return *FFileManager; }
    TWDBLockManager& LockManager() const noexcept { return *FLockManager; }
    const std::u16string& FileName() const noexcept { return FFileName; }
    void SetFileName(std::u16string name) { FFileName = std::move(name); }
    const std::u16string& BackupFileName() const noexcept { return FBackupFileName; }
    void SetBackupFileName(std::u16string name) { FBackupFileName = std::move(name); }
    TWDBFileStream* File() const noexcept { return FFile.get(); }
    int32_t BodyLength() const noexcept { return FBodyLength; }
    const TWDBDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
    int32_t CharacterSet() const noexcept { return FCharacterSet; }
    bool Encrypted() const noexcept { return FEncrypted; }
    bool Opened() const noexcept { return FOpened; }
    int32_t ReadCount() const noexcept { return FReadCount; }
    int32_t ChangeCounter() const noexcept { return FChangeCounter; }
    int32_t Reserved() const noexcept { return FReserved; }
    bool Updating() const noexcept { return FUpdating; }
    // How many bodies have been read (tests: a check without change reads only the header).
    int32_t BodyReadCount() const noexcept { return FBodyReadCount; }

    // ---- The trees' stamp ----
    // One stamp for every configuration and catalog tree of the process, for answers drawn
    // from the trees and kept between uses (a passed privilege check, an information table's
    // rows). It moves whenever a manager loads or saves its tree (a change of this process, or
    // of another one once read), begins, ends or cancels an update, closes or goes, and when a
    // privileged object is freed (TreeChanged). While any update is open it is 0, which
    // matches no kept answer: an update changes its tree before it saves it. Thread-safe.
    static uint64_t TreeStamp() noexcept;
    static void TreeChanged() noexcept;

    TObjectCallback OnAfterLoadSave;
    TObjectCallback OnBeforeLoad;
    TObjectCallback OnBeforeSave;

    // ---- A tree handed from one manager to the next ----
    // The file's bytes (header and body as stored) and the plain body a tree was last loaded
    // from or saved as.
    struct TTreeState {
        std::array<uint8_t, TWDBConfigFileHeader::kEncodedSize> Header{};
        std::vector<uint8_t> StoredBody;
        std::vector<uint8_t> PlainBody;
        // The root's change stamp when the tree was last found to write exactly PlainBody
        // (0: not found since PlainBody was taken; roots that do not count never have one).
        uint64_t VerifiedStamp = 0;
    };
    // Raised by a first read of an adopted tree whose file no longer holds the adopted bytes
    // (or is missing): nothing was read into the tree or written; the caller drops the tree
    // and starts again with a fresh one.
    class EAdoptedTreeStale : public std::exception {
    public:
        const char* what() const noexcept override { return "adopted tree is stale"; }
    };
    // With tracking on, every load and save remembers the file state it was (TTreeState).
    void SetTrackTree(bool value);
    // True when tracking knows the file state of the tree, no read or update is open, and the
    // tree writes exactly the plain body it was loaded from or saved as: then loading those
    // stored bytes again gives this tree's stored state. A root that counts its changes
    // (ChangeStamp) and has not moved its stamp since the tree was last found to write that
    // body is not written again.
    bool TreeMatchesFile();
    // Tests: with the check on, TreeMatchesFile writes and compares the tree also when the
    // stamp says it is unchanged, and counts (ChangeStampMisses) the times the tree then
    // differs from the body; its answers stay those of the compare.
    // Answers the check's previous setting.
    static bool SetCheckChangeStamps(bool value) noexcept;
    static int64_t ChangeStampMisses() noexcept;
    // The remembered state (tracking keeps nothing afterwards).
    TTreeState TakeTreeState();
    // Before Open: the object is a tree that matched state (TreeMatchesFile) under another
    // manager of the same file, settings and character set. The first read takes it as loaded
    // when the file holds exactly state's bytes, and raises EAdoptedTreeStale otherwise.
    void AdoptTree(TTreeState state);

protected:
    void ReadHeader();
    void WriteHeader();
    void ReadBody();
    void WriteBody();
    void LoadObject();
    void SaveObject();

private:
    // FUpdating with the process's count of open updates kept in step.
    void SetUpdating(bool value) noexcept;
    void OpenExisting();
    bool InMemory() const;
    // Keys the body stream with FStreamKey before its first cipher.
    void KeyBodyStream();
    // The same for the header stream.
    void KeyHeaderStream();
    // Deciphers the header stream's header bytes in place (FStreamKey's key), or takes the
    // plain bytes this thread last deciphered from the same bytes with the same key.
    void DecipherHeader();
    // Whether the file still holds the header bytes ReadHeader last checked, against the same
    // character set and password: then nothing changed and nothing needs decoding. One read,
    // no decoding; false when unknown.
    bool HeaderUnchanged();
    // Whether the tree, written now, gives exactly FTree.PlainBody (its padding zeros too).
    bool TreeWritesPlainBody() const;
    // The adopted tree's first read, after ReadHeader: EAdoptedTreeStale unless the file holds
    // the adopted header and stored body.
    void AcceptAdoptedTree();

    TWDBLockableConfigObject* FObject;
    TWDBLockManager* FLockManager;
    TWDBFileManager* FFileManager;
    std::u16string FFileName;
    std::unique_ptr<TWDBFileStream> FFile;
    std::u16string FBackupFileName;
    TWDBMemoryStream FHeaderStream;
    // The file's first bytes as ReadHeader last read them in one read (FHeadBytesRead of at
    // most kHeadReadSize, in the thread's buffer): the header and, for a small file, the whole
    // body. Fresh only until the ReadBody or AcceptAdoptedTree that directly follows that
    // ReadHeader under the same lock (or a write, open or close), which then takes the body
    // from here.
    static constexpr int32_t kHeadReadSize = 4096;
    const uint8_t* FHeadBytes = nullptr;
    int32_t FHeadBytesRead = 0;
    bool FHeadBytesFresh = false;
    int32_t FBodyLength = 0;
    TWDBMemoryStream FBodyStream;
    TWDBDigest FSignatureDigest;
    int32_t FCharacterSet = 0;
    bool FEncrypted = false;
    TWDBDigest FPasswordDigest;
    // The digest the header and body streams are keyed with (InitFromEngine), if they are.
    TWDBDigest FStreamKey;
    bool FStreamKeyed = false;
    // Whether the body and header streams hold FStreamKey's key yet (KeyBodyStream,
    // KeyHeaderStream).
    bool FBodyKeyed = false;
    bool FHeaderKeyed = false;
    bool FOpened = false;
    int32_t FReadCount = 0;
    int32_t FChangeCounter = 0;
    int32_t FReserved = 0;
    bool FUpdating = false;
    int32_t FBodyReadCount = 0;
    // The header bytes as ReadHeader last read and accepted them (enciphered when the file
    // is), and what they were checked against; forgotten by every write, open and close.
    std::array<uint8_t, TWDBConfigFileHeader::kEncodedSize> FCheckedHeader{};
    bool FCheckedHeaderKnown = false;
    int32_t FCheckedCharacterSet = 0;
    TWDBDigest FCheckedPasswordDigest;
    // Tracking (SetTrackTree): FTree holds the tree's file state while FTreeKnown; FTreeAdopted
    // from AdoptTree until the first read.
    bool FTrackTree = false;
    bool FTreeKnown = false;
    bool FTreeAdopted = false;
    TTreeState FTree;
};

}  // namespace wrendb
