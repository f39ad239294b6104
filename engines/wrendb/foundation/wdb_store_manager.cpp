/*
 * Turns a list of store file records into a binary stream and back. The list writes its record
 * count and then has each record write itself; loading reads the count, checks it against the
 * bytes left, and fills a new record per entry. The stream carries no field names or lengths, so
 * the two directions must handle the same fields in the same order, with Kind first because it
 * selects the layout that follows.
 */
#include "engines/wrendb/foundation/wdb_store_manager.h"

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// Smallest stream forms: a string is at least its 4-byte count; a record its Kind and Name.
constexpr int32_t kMinStringSize = 4;
constexpr int32_t kMinRecordSize = 8;

// Called before a count read from the stream sizes anything, so a damaged count raises an error
// instead of a huge allocation. The product is 64-bit because a large int32 count times the item
// size would overflow: 1,000,000,000 strings need at least 4,000,000,000 bytes.
void CheckCount(const TWDBMemoryStream& stream, int32_t count, int32_t minItemSize) {
    if (count < 0 || static_cast<int64_t>(count) * minItemSize > stream.GetRemaining()) {
        RaiseWDBError(kErrorFileCorrupt, texts::kFileCorrupt,
                      {u"store", u"file list", u"Invalid count"});
    }
}

}  // namespace

void TWDBStoreFile::SaveToStream(TWDBMemoryStream& stream) const {
    stream.WriteInteger(Kind);
    stream.WriteString(Name);
    if (Kind == static_cast<int32_t>(TWDBStoreFileKind::File)) {
        stream.WriteLargeInt(CreatedOn);
        stream.WriteLargeInt(Size);
        stream.WriteLargeInt(ModifiedOn);
        return;
    }
    if (Kind != static_cast<int32_t>(TWDBStoreFileKind::Backup) &&
        Kind != static_cast<int32_t>(TWDBStoreFileKind::Update)) {
        // Kinds other than File, Backup and Update consist of Kind and Name alone.
        return;
    }
    stream.WriteString(Description);
    stream.WriteString(DatabaseName);
    stream.WriteString(DatabasePath);
    stream.WriteLargeInt(CreatedOn);
    stream.WriteString(CreatedBy);
    stream.WriteInteger(CompressionLevel);
    stream.WriteLargeInt(Size);
    stream.WriteLargeInt(ModifiedOn);
    if (Kind == static_cast<int32_t>(TWDBStoreFileKind::Backup)) {
        stream.WriteBoolean(IncludesCatalog);
        stream.WriteCurrency(CatalogVersion);
    }
    stream.WriteInteger(NumTables());
    for (const std::u16string& table : Tables) {
        stream.WriteString(table);
    }
}

// Fields outside the layout of the Kind read keep their former values, so load into a new record,
// as the list does.
void TWDBStoreFile::LoadFromStream(TWDBMemoryStream& stream) {
    Kind = stream.ReadInteger();
    stream.ReadString(Name);
    if (Kind == static_cast<int32_t>(TWDBStoreFileKind::File)) {
        CreatedOn = stream.ReadLargeInt();
        Size = stream.ReadLargeInt();
        ModifiedOn = stream.ReadLargeInt();
        return;
    }
    if (Kind != static_cast<int32_t>(TWDBStoreFileKind::Backup) &&
        Kind != static_cast<int32_t>(TWDBStoreFileKind::Update)) {
        return;
    }
    stream.ReadString(Description);
    stream.ReadString(DatabaseName);
    stream.ReadString(DatabasePath);
    CreatedOn = stream.ReadLargeInt();
    stream.ReadString(CreatedBy);
    CompressionLevel = stream.ReadInteger();
    Size = stream.ReadLargeInt();
    ModifiedOn = stream.ReadLargeInt();
    if (Kind == static_cast<int32_t>(TWDBStoreFileKind::Backup)) {
        IncludesCatalog = stream.ReadBoolean();
        CatalogVersion = stream.ReadCurrency();
    }
    const int32_t count = stream.ReadInteger();
    CheckCount(stream, count, kMinStringSize);
    // The loop reads one string per element of Tables, so Tables must hold exactly count elements
    // by then.
    SetContentCount(count);
    for (std::u16string& table : Tables) {
        stream.ReadString(table);
    }
}

void TWDBStoreFilesList::SetCapacity(int32_t n) {
    if (n > 0) {
        FItems.reserve(static_cast<size_t>(RoundUpToGranularity(n, kCapacityStep)));
    }
}

void TWDBStoreFilesList::Add(std::unique_ptr<TWDBStoreFile> record) {
    // Reserving first makes the list grow in steps of kCapacityStep instead of by the vector's own
    // growth rule.
    if (FItems.size() == FItems.capacity()) {
        SetCapacity(Count() + 1);
    }
    FItems.push_back(std::move(record));
}

void TWDBStoreFilesList::Assign(const TWDBStoreFilesList& source) {
    // Without this test, Clear would empty the source before it is copied.
    if (&source == this) {
        return;
    }
    Clear();
    SetCapacity(source.Count());
    for (const auto& item : source.FItems) {
        Add(std::make_unique<TWDBStoreFile>(*item));
    }
}

void TWDBStoreFilesList::LoadFromStream(TWDBMemoryStream& stream) {
    Clear();
    const int32_t count = stream.ReadInteger();
    // Three records, for instance, need at least 24 bytes left.
    CheckCount(stream, count, kMinRecordSize);
    SetCapacity(count);
    for (int32_t i = 0; i < count; ++i) {
        auto record = std::make_unique<TWDBStoreFile>();
        record->LoadFromStream(stream);
        Add(std::move(record));
    }
}

void TWDBStoreFilesList::SaveToStream(TWDBMemoryStream& stream) const {
    stream.WriteInteger(Count());
    for (const auto& item : FItems) {
        item->SaveToStream(stream);
    }
}

}  // namespace wrendb
