#pragma once
// `TWDBStoreFile`, `TWDBStoreFilesList` and `TWDBStoreManager`: the interface through which a
// session lists and transfers the files of a store (a folder of backup, update and other
// files), and the file records that travel between client and server as its listing. Local
// and remote stores subclass the manager.
//
// Stream form of a record (typed stream, wdb_memory_stream.h; strings with a 4-byte count):
//
//   KIND        FIELDS IN ORDER
//   all         Integer Kind, string Name
//   0 file      LargeInt CreatedOn, LargeInt Size, LargeInt ModifiedOn
//   1 backup    string Description, string DatabaseName, string DatabasePath, LargeInt
//               CreatedOn, string CreatedBy, Integer CompressionLevel, LargeInt Size, LargeInt
//               ModifiedOn, Boolean IncludesCatalog, Currency CatalogVersion (also when
//               IncludesCatalog is false), Integer NumTables, NumTables strings
//   2 update    as a backup without IncludesCatalog and CatalogVersion
//   other       nothing more
//
// A list is an Integer count, then each record. Readers never trust a count beyond what the
// stream still holds: a count that cannot fit raises EWDBException 601 (corrupt stream).
//
// Ownership: a list owns its records; the store manager owns its list. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_handle_objects.h"

namespace wrendb {

class TWDBMemoryStream;
class TWDBStream;

enum class TWDBStoreFileKind : int32_t { File = 0, Backup = 1, Update = 2 };

class TWDBStoreFile {
public:
    int32_t Kind = 0;
    std::u16string Name;
    std::u16string Description;
    std::u16string DatabaseName;
    std::u16string DatabasePath;
    int64_t CreatedOn = 0;
    std::u16string CreatedBy;
    int32_t CompressionLevel = 0;
    int64_t Size = 0;
    int64_t ModifiedOn = 0;
    bool IncludesCatalog = false;
    int64_t CatalogVersion = 0;  // value x 10,000
    // Each a table name, a tab and a number; NumTables is its size.
    std::vector<std::u16string> Tables;

    int32_t NumTables() const noexcept { return static_cast<int32_t>(Tables.size()); }
    void Assign(const TWDBStoreFile& source) { *this = source; }
    void SetContentCount(int32_t n) { Tables.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
    void SaveToStream(TWDBMemoryStream& stream) const;
    // Raises 601 when a count is larger than the stream can hold.
    void LoadFromStream(TWDBMemoryStream& stream);
};

class TWDBStoreFilesList {
public:
    static constexpr size_t kCapacityStep = 64;

    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    TWDBStoreFile& Items(int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
    void Clear() { FItems.clear(); }
    void SetCapacity(int32_t n);
    // Appends and owns.
    void Add(std::unique_ptr<TWDBStoreFile> record);
    // Replaces the list by copies.
    void Assign(const TWDBStoreFilesList& source);
    // Replaces the list by the records read; raises 601 for a count that cannot fit.
    void LoadFromStream(TWDBMemoryStream& stream);
    void SaveToStream(TWDBMemoryStream& stream) const;

private:
    std::vector<std::unique_ptr<TWDBStoreFile>> FItems;
};

class TWDBStoreManager : public TWDBHandleObject {
public:
    TWDBStoreManager() = default;

    // Set and clear IsOpen.
    virtual void Open() { FOpen = true; }
    virtual void Close() { FOpen = false; }
    // Fills Files with the store's files that match mask.
    virtual void ListFiles(std::u16string_view mask) = 0;
    // Starts reading a file; its size.
    virtual int64_t BeginReadFile(std::u16string_view name) = 0;
    // Reads up to count bytes into stream; the bytes read.
    virtual int32_t ReadFile(TWDBStream& stream, int32_t count) = 0;
    virtual void CancelReadFile() = 0;
    virtual void EndReadFile() = 0;
    virtual void BeginWriteFile(std::u16string_view name) = 0;
    // Writes count bytes from stream; the bytes written.
    virtual int32_t WriteFile(TWDBStream& stream, int32_t count) = 0;
    virtual void CancelWriteFile() = 0;
    virtual void EndWriteFile() = 0;
    virtual void CopyFile(std::u16string_view source, std::u16string_view target) = 0;
    virtual void RenameFile(std::u16string_view oldName, std::u16string_view newName) = 0;
    virtual void DeleteFile(std::u16string_view name) = 0;

    bool IsOpen() const noexcept { return FOpen; }
    TWDBStoreFilesList& Files() noexcept { return FFiles; }

private:
    TWDBStoreFilesList FFiles;
    bool FOpen = false;
};

}  // namespace wrendb
