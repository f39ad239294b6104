#pragma once
// The index file of a Tarn table (".idx"): all indexes of the table as B-trees of fixed-size
// pages (the primary index, up to 30 secondary indexes and the full-text index). `TIndexFile`
// keeps the header and the 32 index descriptors in memory and hands out pages as `TPage`
// buffers through the page cache. The table cursor searches, inserts, deletes, splits and merges;
// this file fixes the layouts, key compression and the checks of the header.
//
// File layout (little-endian; header, descriptor block and every page enciphered as a whole when
// the table is encrypted):
//   0      512            index header
//   512    32 x 768       index descriptor slots 0..31 (0 primary, 1..30 secondary, 31 text)
//   25088  page size x N  pages 1..N
//
// Index header:
//   OFFSET SIZE FIELD          MEANING
//   0      4    ChangeCounter  int32: +1 on every header write and change mark; 0 after empty
//   4      4    -              reserved, zero
//   8      1    Version        6
//   9      16   Signature      MD5 of the engine's signature text
//   25     4    FirstFree      int32: first free page; 0 = none
//   29     4    NextPage       int32: pages in the file + 1
//   33     1    IndexCount     secondary indexes, 0..30
//   34     128  Roots          32 x int32: root page of each slot (0 = empty index)
//   162    128  DataRoots      32 x int32: data root page (full-text slot only)
//   290    1    ChangeMark     1 when written because it had changed; ignored on read
//   291    221  -              reserved, zero
//
// Index descriptor slot (768 bytes): see TIndexDescriptor.
//
// Page (page size bytes):
//   0      1    PageType       0 root node, 1 node, 2 leaf, 3 root leaf, 4 raw text data page
//   1      2    KeyCount       uint16
//   3      4    PrevPage       int32: previous page on the level (0 = none)
//   7      4    NextPage       int32: next page on the level; free pages: the next free page
//   11     2    PackedSize     uint16: bytes of the packed entries of a compressed leaf; else 0
//   13     ...  entries        packed as the index's compression says; rest unused
//
// Key = per key field a flag byte and the key form of the value (field_keys.h; RecordID 4 bytes,
// RecordHash 16), then a 4-byte suffix for non-unique indexes. Entries in memory take
// key length + 10 bytes: key, link (record or child page), subtree count, duplicate count,
// trailing count. Packed on disk:
//   node page           key, link, subtree count (unless the index keeps no key statistics)
//   leaf, NONE          key, link                                        key length + 4
//   leaf, DUPBYTE       dup, key[dup..], link                            key length - dup + 5
//   leaf, TRAILBYTE     trail, key without trailing zeros, link          key length - trail + 5
//   leaf, FULL          dup, trail, key[dup .. length - trail], link     length - dup - trail + 6
// For a non-unique index the zero run counted by trail sits before the 4-byte suffix, which is
// always stored. Used under the open table's locks, one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tarn/core/buffered_file.h"

namespace tarn {

class TDataSession;

constexpr int32_t kIndexSlots = 32;
constexpr int32_t kTextIndexSlot = 31;
constexpr int32_t kMaxSecondaryIndexes = 30;
constexpr int32_t kMaxIndexFields = 128;
constexpr int32_t kPageHeaderSize = 13;
constexpr int64_t kIndexFirstPageOffset = 512 + 32 * 768;  // 25088
constexpr int32_t kMaxKeySize = 4106;
// Clear values that stand for no index (the raw text-index data page).
constexpr int32_t kNoIndexSlot = 128;
constexpr int32_t kNoIndexSlot2 = 255;

enum class TKeyCompression : uint8_t { None = 0, DupByte = 1, TrailByte = 2, Full = 3 };

// One index descriptor slot.
//   OFFSET SIZE FIELD            MEANING
//   0      61   Name             short string, up to 60 characters; empty for the primary index
//   61     2    KeyLength        uint16: key bytes (flags, values, suffix of non-unique indexes)
//   63     63   -                reserved, zero
//   126    1    Descending       whole index
//   127    1    CaseInsensitive
//   128    1    Unique           always 1 for the primary index
//   129    1    Compression      0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
//   130    1    FieldCount       0..128
//   131    128  FieldDescending  field i at 130 + i: nonzero when descending
//   259    256  FieldNumbers     128 x uint16, field i at 257 + 2i; 0xFFFF RecordID,
//                                0xFFFE RecordHash, unused 0
//   515    1    NoKeyStatistics  nonzero: node pages keep no key counts
//   516    1    -                zero
//   517    1    RemovalMark      in memory during a repair only
//   518    250  -                reserved, zero
struct TIndexDescriptor {
    static constexpr size_t kEncodedSize = 768;

    std::string Name;
    uint16_t KeyLength = 0;
    uint8_t Descending = 0;
    uint8_t CaseInsensitive = 0;
    uint8_t Unique = 0;
    uint8_t Compression = 0;
    uint8_t FieldCount = 0;
    std::array<uint8_t, kMaxIndexFields> FieldDescending{};
    std::array<uint16_t, kMaxIndexFields> FieldNumbers{};
    uint8_t NoKeyStatistics = 0;
    uint8_t RemovalMark = 0;

    void WriteTo(uint8_t* out) const;
    static TIndexDescriptor ReadFrom(const uint8_t* in);
    // The default primary index: unique, RecordID, key length 5.
    static TIndexDescriptor DefaultPrimary();
    // The full-text slot: "Sys Text", key length 68, FULL, no key statistics.
    static TIndexDescriptor TextIndex();
};

class TIndexFile;

class TPage : public TBuffer {
public:
    explicit TPage(TBufferedFile& file);
    // Copies the data, the header and the four index parameters.
    void Assign(const TBuffer& source) override;
    // Zero header; index parameters from the descriptor of the slot (zero for 128 and 255).
    void Clear(int32_t indexSlot) override;
    // Deciphers, takes the header and expands the entries. Raises 8965 for counts that do not
    // fit the key length or the page.
    void Load(const uint8_t* image) override;
    // Packs the entries (recomputing their counts) and enciphers the whole page. Raises 8965
    // when the entries do not fit the page.
    void Save(uint8_t* image) override;
    // Node pages: every insert and delete below a node rewrites its counts.
    bool KeepsDiskImage() const override { return !IsLeaf(); }
    bool Interior() const override { return !IsLeaf(); }
    // A node page whose only changes since it was clean are subtree counts (a delete or an
    // insert below it) copies the disk image and puts those counts in.
    // A leaf whose only change since it was clean is one removed entry likewise copies the disk
    // image with that entry taken out.
    bool PatchDiskImage(const uint8_t* disk, uint8_t* image,
                        std::pair<int64_t, int64_t>& span) override;
    // The disk image of such a leaf: its entries with the removed one put back.
    bool RebuildDiskImage(uint8_t* disk) override;
    // A node page whose only changes are counts gives their span and puts them into its kept
    // image itself.
    bool PatchSpan(const uint8_t* disk, std::pair<int64_t, int64_t>& span) override;
    void PatchInPlace(uint8_t* disk) override;
    void SetData(const void* data, size_t count, size_t offset = 0) override;

    uint8_t GetPageType() const { return FPageType; }
    void SetPageType(uint8_t type);
    uint16_t GetKeyCount() const { return FKeyCount; }
    // Resizes the entry area.
    void SetKeyCount(uint16_t count);
    int32_t GetPrevPage() const { return FPrevPage; }
    void SetPrevPage(int32_t n);
    int32_t GetNextPage() const { return FNextPage; }
    void SetNextPage(int32_t n);
    uint16_t GetPackedSize() const { return FPackedSize; }
    bool IsLeaf() const { return FPageType >= 2; }

    // The entry n (1-based): key length + 10 bytes; nullptr outside 1..key count.
    uint8_t* GetKey(int32_t n);
    // The expanded entries lie one after another, EntrySize() bytes each, entry 1 at Data():
    // a search may step through them without a call per entry.
    size_t EntrySize() const { return static_cast<size_t>(FKeyLength) + 10; }
    // Copies key length bytes into entry n.
    void SetKey(int32_t n, const uint8_t* key);
    // Makes room after `position`, copies the key into the new entry, advances position.
    void InsertKey(const uint8_t* key, int32_t& position);
    // Removes entry `position`; position is clamped to the new key count.
    void DeleteKey(int32_t& position);
    int32_t GetKeyLink(int32_t n) const;
    void SetKeyLink(int32_t n, int32_t value);
    // 1 on a leaf page.
    int32_t GetSubtreeCount(int32_t n) const;
    // Only on node pages that keep key statistics.
    void SetSubtreeCount(int32_t n, int32_t value);
    void IncSubtreeCount(int32_t n);
    void DecSubtreeCount(int32_t n);
    int64_t CountKeys() const;
    int64_t CountKeysBefore(int32_t n) const;
    // Keeps duplicate and trailing counts and the packed size right after an insert at n
    // (inserted) or before a delete of n.
    void UpdateKeyCompression(int32_t n, bool inserted);
    void RecomputePackedSize();
    int32_t MaxKeys() const;
    bool IsOverfull() const;
    // Sizes the data area to the whole payload (type-4 pages).
    void SetFullPayload();

    uint16_t KeyLength() const { return FKeyLength; }
    bool Unique() const { return FUnique != 0; }
    TKeyCompression Compression() const { return static_cast<TKeyCompression>(FCompression); }
    bool NoKeyStatistics() const { return FNoKeyStats != 0; }
    // Sets the index parameters directly (pages of indexes being built).
    void SetIndexParameters(uint16_t keyLength, bool unique, uint8_t compression, bool noKeyStats);

private:
    int32_t Payload() const;
    bool Compressed() const { return IsLeaf() && FPageType != 4 && FCompression != 0; }
    // Duplicate and trailing counts of entry n against entry n - 1.
    void ComputeCounts(int32_t n);
    void ComputeCountsFor(uint8_t* entry, const uint8_t* previous);
    int32_t PackedEntrySize(int32_t n) const;
    [[noreturn]] void Corrupt() const;
    // Called by every change of the entries or the header before it happens: the first change
    // of a clean, uncompressed leaf keeps its disk image (see KeepImageBeforeChange), whose
    // packing is a plain copy of the entries, so the image is exactly the bytes on disk.
    void BeforeChange();

    uint8_t FPageType = 0;
    uint16_t FKeyCount = 0;
    int32_t FPrevPage = 0;
    int32_t FNextPage = 0;
    uint16_t FPackedSize = 0;
    uint16_t FKeyLength = 0;
    uint8_t FUnique = 0;
    uint8_t FCompression = 0;
    uint8_t FNoKeyStats = 0;
    // Since the page was last clean only the subtree counts of entries [FCountLow, FCountHigh]
    // changed (FCountLow 0: something else changed too, or the range is not known).
    int32_t FCountLow = 0;
    int32_t FCountHigh = 0;
    // Since the uncompressed leaf was last clean only entry FRemovedAt of its FRemovedCount
    // entries was removed (0: not so, or not known); its packed bytes are kept.
    static constexpr size_t kRemovedEntryBytes = 128;
    int32_t FRemovedAt = 0;
    int32_t FRemovedCount = 0;
    std::array<uint8_t, kRemovedEntryBytes> FRemovedEntry{};
    // The noted removal on the page: the packed entry size, the offsets of the removed entry and
    // of the end of the entries before the removal; nothing when the note does not hold.
    struct TRemoval {
        int64_t Packed;
        int64_t At;
        int64_t End;
    };
    std::optional<TRemoval> Removal() const;
    bool PatchRemoval(const uint8_t* disk, uint8_t* image, std::pair<int64_t, int64_t>& span);
    // Whether only counts changed since the page was clean and `disk` is what Save made of it
    // then, so that the counts can be put into that image.
    bool CountsPatchable(const uint8_t* disk) const;
    // The bytes of the counts [FCountLow, FCountHigh] that differ from `disk`: [lo, hi), empty
    // when none.
    std::pair<int64_t, int64_t> CountsSpan(const uint8_t* disk) const;
    // Whether `disk` holds the header Save writes for this page with `count` entries, and zeros
    // from entriesEnd to the end of the page.
    bool HeaderAndZerosOnDisk(const uint8_t* disk, uint16_t count, int64_t entriesEnd) const;
    // The page's state was replaced or its parameters changed: no noted change holds, and its
    // kept image is no longer known to be its own Save's.
    void ForgetChanges();
};

class TIndexFile : public TBufferedFile {
public:
    explicit TIndexFile(TDataTable* table);
    ~TIndexFile() override;

    // The table's index page size (from the data file header); set before open or create.
    void SetPageSize(uint32_t size) { FPageSize = size; }
    uint32_t PageSize() const { return FPageSize; }

    // 12035 / 12036 as the data file; 8961 for more than 30 secondary indexes or a file cut
    // inside its header or descriptors; 9487 for a page size that cannot hold three keys.
    void Open() override;
    // Zeroes the descriptors, then closes.
    void Close() override;
    void CreateFile() override;
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseCorrupt() override;
    void CheckGrow() override;
    void AddUnit() override;
    int32_t MaxBufferCount() override;
    int32_t ReadAheadLimit() override { return 1; }
    int32_t UnitSize() override { return static_cast<int32_t>(FPageSize); }
    int32_t BufferSize() override { return static_cast<int32_t>(FPageSize) - kPageHeaderSize; }
    int64_t FirstUnitOffset() override { return kIndexFirstPageOffset; }
    int32_t UnitCount() override { return NextPageNumber() - 1; }
    int32_t ChangeCounter() override;
    int32_t QuickScanDepth() override { return 2; }
    int32_t GrowthStep() override { return 4; }
    void ReadHeader() override;
    bool WriteHeader(bool force) override;
    bool HeaderMarked() const override;
    void MarkHeaderChanged() override;
    void Empty() override;
    void VerifyHeader() override;
    bool VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) override;

    void ReadDescriptors();
    // Nothing unless forced or changed; true when written.
    bool WriteDescriptors(bool force);
    int32_t RootPage(int32_t slot) const;
    void SetRootPage(int32_t slot, int32_t page);
    int32_t DataRootPage(int32_t slot) const;
    void SetDataRootPage(int32_t slot, int32_t page);
    int32_t FirstFreePage() const;
    void SetFirstFreePage(int32_t page);
    int32_t NextPageNumber() const;
    int32_t IndexCount() const { return FHeader[33]; }
    // Sets the number of secondary indexes in the header (a restructure that rewrites the
    // descriptors); the header is written with the next flush. Nothing for a count outside 0..30.
    void SetIndexCount(int32_t count);
    int32_t NextPageToUse() const;
    bool HasDefaultPrimaryIndex() const;
    const TIndexDescriptor& GetDescriptor(int32_t slot) const;
    void SetDescriptor(int32_t slot, const TIndexDescriptor& definition);
    void SetDescriptorFields(int32_t slot, const TIndexDescriptor& definition);
    // 9993 when a user primary index exists, 9487 for more than 128 fields, 12292 for a BLOB
    // key field.
    void SetPrimaryIndex(const TIndexDescriptor& definition);
    // 9487, 10010, 10022, 10027, 12292 as the definition's faults are found.
    void AddIndex(const TIndexDescriptor& definition);
    void DeleteIndex(int32_t slot, bool remove);
    bool IndexNameExists(const std::string& name) const;
    const uint8_t* Header() const { return FHeader.data(); }
    bool DescriptorsChanged() const { return FDescriptorsChanged; }
    // A remote table's index header and descriptors, read from the session's current reply: the
    // 512-byte header (in the clear), the descriptors of slots 0..IndexCount, then that of the
    // text index (slot 31); the slots between are cleared. Raises 15002, with nothing changed,
    // for a value of another size, more than 30 secondary indexes, a descriptor of more than
    // 128 key fields or a reply that ends early.
    void LoadRemoteInfo(TDataSession& session);
    // The key size of a definition over the table's fields (flags included, no suffix); -1
    // when a field is unknown or a BLOB field.
    int32_t ComputeKeySize(const TIndexDescriptor& definition, int32_t* badField = nullptr) const;

private:
    void SetChangedFlag() { FHeader[290] = 1; }
    void CheckFields(const TIndexDescriptor& definition, const std::string& indexName) const;
    bool ValidPage(int32_t page) const;

    uint32_t FPageSize = 0;
    std::array<uint8_t, 512> FHeader{};
    std::array<TIndexDescriptor, kIndexSlots> FDescriptors{};
    bool FDescriptorsChanged = false;
};

}  // namespace tarn
