#pragma once
// `TDataTable`, least form: the open table as the table files need it, until the open tables of
// the data directory take over. It holds the table's names, the state flags the page cache reads
// (InTransaction, Written, the session's StrictChangeDetection and ForceBufferFlush), the table's
// password for encrypted tables (the check value in the data header, enciphering of records,
// pages and blocks), and the read lock hook of the cache (LockRead: re-reads the data header and
// drops the caches when another process changed the table).
//
// Not here yet (the open tables of the data directory): lock entries in the lock file, record
// locks and semaphores, transactions, filters. A table belongs to one session and one thread at
// a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

class TBufferedFile;
class TDataFile;
class TIndexFile;
class TBlobFile;

class TDataTable {
public:
    explicit TDataTable(std::string tableName = {}, std::string databaseName = {});
    ~TDataTable();
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // AltName when set, else TableName.
    std::string GetName() const { return FAltName.empty() ? FTableName : FAltName; }
    const std::string& TableName() const { return FTableName; }
    void SetAltName(std::string name) { FAltName = std::move(name); }
    const std::string& DatabaseName() const { return FDatabaseName; }

    bool InTransaction() const { return FInTransaction; }
    void SetInTransaction(bool v) { FInTransaction = v; }
    bool Written() const { return FWritten; }
    void SetWritten(bool v) { FWritten = v; }
    // Set whenever a header is written or marked changed.
    bool Changed() const { return FChanged; }
    void SetChanged(bool v) { FChanged = v; }
    // Settings of the owning session.
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool v) { FStrictChangeDetection = v; }
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool v) { FForceBufferFlush = v; }

    // The data file's encrypted flag: records, descriptors, index and BLOB files are enciphered.
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool v) { FEncrypted = v; }

    // --- Passwords (the session's list and password event, least form) -----------------------

    // Adds a password to the session's list.
    void AddPassword(const std::string& text);
    // The session's password event: fills the text and answers true to offer one more.
    std::function<bool(std::string& password)> OnPassword;
    // Finds the session password whose cipher deciphers the check value to its own digest,
    // asking the password event while none does. Raises 10498 naming the table.
    void FindPassword(const uint8_t* checkValue);
    // The check value of the password with that text (added to the session's list when new):
    // its digest enciphered with its own context.
    void GetPasswordDigest(const std::string& text, uint8_t* checkValue);
    bool HasPassword() const { return FPassword != nullptr; }
    // Encipher / decipher a record, page or block image with the table's password (whole 8-byte
    // blocks; a tail shorter than 8 bytes stays in clear). Nothing without a password.
    void EncryptBuffer(uint8_t* buffer, size_t length);
    void DecryptBuffer(uint8_t* buffer, size_t length);

    // --- Opening (least form: the three files, without lock entries) ---------------------------

    // Opens the table's files in the folder `path` (empty, or ending in a delimiter): the data
    // file, the index file (re-created empty when it is missing or unreadable: IndexRecreated),
    // the BLOB file when the table has BLOB fields; with `verify` their headers are checked.
    // Any failure closes the table again and passes the error on.
    void Open(const std::string& path, bool exclusive, bool readOnly, bool inMemory, bool verify);
    // Writes nothing; closes the files it opened.
    void Close();
    bool Opened() const { return FOpened; }
    bool IndexRecreated() const { return FIndexRecreated; }
    bool ReadOnly() const { return FReadOnly; }
    bool MediaReadOnly() const { return FMediaReadOnly; }
    TDataFile* Data() const { return FOwnedData.get(); }
    TIndexFile* Index() const { return FOwnedIndex.get(); }
    TBlobFile* Blob() const { return FOwnedBlob.get(); }

    // --- Files and the read lock --------------------------------------------------------------

    // The table's files (set by the owner; the table does not own them in this form).
    void SetFiles(TBufferedFile* data, TBufferedFile* index, TBufferedFile* blob);
    TBufferedFile* DataFile() const { return FDataFile; }
    TBufferedFile* IndexFile() const { return FIndexFile; }
    TBufferedFile* BlobFile() const { return FBlobFile; }
    // Re-reads the data header; when its change counter moved, drops the cached buffers of all
    // three files and re-reads their headers. True when the caches were dropped.
    bool CheckChanged();
    // The table read lock: without a lock entry (this form) only the change check.
    bool LockRead();
    void UnlockRead() {}

private:
    struct TPassword;
    std::unique_ptr<TPassword> MakePassword(const std::string& text) const;
    bool Matches(const TPassword& p, const uint8_t* checkValue) const;

    std::string FTableName;
    std::string FAltName;
    std::string FDatabaseName;
    bool FInTransaction = false;
    bool FWritten = false;
    bool FChanged = false;
    bool FStrictChangeDetection = false;
    bool FForceBufferFlush = false;
    bool FEncrypted = false;
    std::vector<std::unique_ptr<TPassword>> FSessionPasswords;
    std::unique_ptr<TPassword> FPassword;
    bool FOpened = false;
    bool FIndexRecreated = false;
    bool FReadOnly = false;
    bool FMediaReadOnly = false;
    std::unique_ptr<TDataFile> FOwnedData;
    std::unique_ptr<TIndexFile> FOwnedIndex;
    std::unique_ptr<TBlobFile> FOwnedBlob;
    TBufferedFile* FDataFile = nullptr;
    TBufferedFile* FIndexFile = nullptr;
    TBufferedFile* FBlobFile = nullptr;
};

}  // namespace tarn
