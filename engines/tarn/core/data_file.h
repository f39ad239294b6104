#pragma once
// The data file of a Tarn table (".dat"): the 512-byte table header, one 768-byte field
// descriptor per field (field_descriptor.h) and the fixed-length records. `TDataFile` reads and
// writes it through the page cache (buffered_file.h), which caches records in `TRecord` buffers.
// One data file belongs to each open table (data_table.h); the table cursor reads and changes
// records, the free chain, the counters and the descriptors through it.
//
// File layout (little-endian):
//   0                          512                 table header
//   512                        768 x field count   field descriptors, field 1 first
//   512 + 768 x field count    record length x N   records 1..N
//
// Table header (always stored in the clear):
//   OFFSET SIZE FIELD            MEANING
//   0      4    ChangeCounter    int32: +1 on every header write or change mark; 0 after empty
//   4      4    -                reserved, zero
//   8      1    Version          6
//   9      16   Signature        MD5 of the engine's signature text
//   25     4    FirstFree        int32: first deleted record of the free chain; 0 = empty
//   29     4    NextRecord       int32: physical records + 1
//   33     4    LastRecordID     uint32: last record ID given out
//   37     4    LastAutoInc      uint32: last auto-increment value
//   41     4    RecordCount      int32: records in use
//   45     2    RecordLength     uint16
//   47     2    FieldCount       uint16, 1..1024
//   49     2    BlobFieldCount   uint16, 0..128
//   51     4    BlobBlockSize    uint32: block size of the BLOB file
//   55     4    LastBlobStamp    uint32
//   59     4    IndexPageSize    uint32: page size of the index file
//   63     8    LastUpdate       float64: local date-time of the last header write - 693,594
//   71     101  Description      short string, up to 100 characters
//   172    1    Encrypted        nonzero: descriptors and records are enciphered
//   173    16   PasswordCheck    the password's digest enciphered with its own key; else zero
//   189    4    LocaleID         uint32 (Windows LCID); 0 = byte order
//   193    2    UserMajor        uint16
//   195    2    UserMinor        uint16
//   197    1    ChangeMark       1 when written because it had changed since read; ignored
//   198    314  -                reserved, zero
//
// Record (record length bytes; enciphered as a whole when the table is encrypted):
//   0      1    Status           0 in use, 1 deleted (on the free chain); others count as in use
//   1      4    Link             int32: deleted: next free record (0 ends); in use: own number
//   5      4    RecordID         hidden field RecordID
//   9      16   RecordHash       hidden field RecordHash
//   25     ...  fields           each a flag byte (0 null, 1 value) and the value at its offset
//   ...    0..7 padding          up to a multiple of 8
//
// Byte locks far beyond the end of the file (TOP = RecordLockRegionTop, MAXREC =
// MaxRecordCount of the engine): record N at TOP - N; all records MAXREC bytes from
// TOP - MAXREC; semaphore N at TOP - MAXREC - N. One attempt each; retries are the caller's.
//
// A data file belongs to one open table and is used under its locks (one thread at a time).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/buffered_file.h"
#include "engines/tarn/core/field_descriptor.h"
#include "platform/rtl/date_time.h"

namespace tarn {

class TDataSession;
class TRecordsBitmap;

constexpr int32_t kTableHeaderSize = 512;
constexpr uint8_t kTableFileVersion = 6;
constexpr int32_t kMaxTableFields = 1024;
constexpr int32_t kMaxBlobFields = 128;
constexpr int32_t kMaxRecordLength = 65534;
constexpr int32_t kRecordFixedSize = 25;
// The hidden descriptors' field numbers and lookup indexes.
constexpr uint16_t kRecordIDFieldNumber = 0xFFFF;
constexpr uint16_t kRecordHashFieldNumber = 0xFFFE;

// One cached record: the record as stored, deciphered.
class TRecord : public TBuffer {
public:
    using TBuffer::TBuffer;
    // Deciphers the image when the table is encrypted, copies record length bytes; clean.
    void Load(const uint8_t* image) override;
    // Copies into the image and enciphers it when the table is encrypted; clean.
    void Save(uint8_t* image) override;

    uint8_t GetStatus() const;
    void SetStatus(uint8_t status);
    // The link when the status is 1 (deleted), else 0.
    int32_t GetNextFree() const;
    // Sets the link and marks the buffer modified.
    void SetLink(int32_t link);
    // Sets the link without marking the buffer.
    void SetNextFree(int32_t link);
    uint32_t GetRecordID() const;
    void SetRecordID(uint32_t id);
    std::array<uint8_t, 16> GetRecordHash() const;
    void SetRecordHash(const std::array<uint8_t, 16>& hash);

private:
    // Raises 8962 when the data block cannot hold the fixed part of a record.
    void CheckFixedPart() const;
};

class TDataFile : public TBufferedFile {
public:
    explicit TDataFile(TDataTable* table);
    ~TDataFile() override;

    // --- Slots --------------------------------------------------------------------------------
    // Opens and checks the file: 12035 (versions 0..5), 12036 (other versions, a foreign
    // signature), 8961 (more than 1024 fields, a header or descriptors cut short), 10498 (an
    // encrypted table without a matching password). Errors name the database and the table.
    void Open() override;
    // Frees the descriptors, then closes.
    void Close() override;
    // A new empty file: version 6, the engine's signature digest, next record 1, header changed.
    void CreateFile() override;
    std::unique_ptr<TBuffer> NewBuffer() override;
    bool ReusesBuffers() const override { return true; }
    bool BuffersKeepDiskImages() const override { return false; }
    [[noreturn]] void RaiseCorrupt() override;
    void CheckGrow() override;
    void AddUnit() override;
    int32_t MaxBufferCount() override;
    int32_t ReadAheadLimit() override;
    int32_t UnitSize() override { return RecordLength(); }
    int32_t BufferSize() override { return RecordLength(); }
    int64_t FirstUnitOffset() override;
    int32_t UnitCount() override { return NextRecordNumber() - 1; }
    int32_t ChangeCounter() override;
    // Moves the in-memory change counter on to `v` unless it is there already (the next header
    // write then stores v + 1).
    void AdvanceChangeCounter(int32_t v);
    int32_t QuickScanDepth() override { return 4; }
    int32_t GrowthStep() override { return 64; }
    int32_t ReadAheadCount(TDataCursorServices* cursor, int direction) override;
    void ReadHeader() override;
    bool WriteHeader(bool force) override;
    bool HeaderMarked() const override;
    void MarkHeaderChanged() override;
    void Empty() override;
    // Raises on the first fault: 15878 for a locale the system lacks, else 8961.
    void VerifyHeader() override;
    // The same checks; one log line per fault; fixes them unless verifyOnly. True when clean.
    bool VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) override;

    // --- Descriptors --------------------------------------------------------------------------
    // Copies the descriptors and computes the record length: 9498 for a 129th BLOB field, 9477
    // for a record length above 65,534.
    void SetFieldDescriptors(int32_t fieldCount, const std::vector<TFieldDescriptor>& descriptors);
    void ReadFieldDescriptors();
    // False (nothing written) when the descriptors have not changed.
    bool WriteFieldDescriptors();
    void ModifyFieldDescriptor(int32_t n, const TFieldDescriptor& descriptor);
    // Descriptor n (1..field count), or -1 / -2 for the hidden RecordID / RecordHash; nullptr
    // when there is none.
    TFieldDescriptor* GetFieldDescriptor(int32_t n);
    TFieldDescriptor* FindFieldByNumber(int32_t number);
    TFieldDescriptor* FindFieldByName(const std::string& name);
    // 1..field count, -1 / -2 for the hidden fields, 0 when not found.
    int32_t FieldIndexByName(const std::string& name);
    bool DescriptorsChanged() const { return FDescriptorsChanged; }

    // --- Header values ------------------------------------------------------------------------
    void SetTableInfo(uint32_t localeID, uint16_t userMajor, uint32_t lastAutoInc,
                      uint32_t blobBlockSize, uint32_t indexPageSize,
                      const std::string& description, const uint8_t* passwordDigest, bool encrypted,
                      uint16_t userMinor);
    const uint8_t* Header() const { return FHeader.data(); }
    bool HeaderIsChanged() const { return FHeader[197] != 0; }
    uint8_t Version() const { return FHeader[8]; }

    int32_t RecordCount() const;
    void SetRecordCount(int32_t n);
    void IncRecordCount();
    void DecRecordCount();
    int32_t NextRecordNumber() const;
    void SetNextRecordNumber(int32_t n);
    int32_t FirstFreeRecord() const;
    void SetFirstFreeRecord(int32_t n);
    int32_t NextRecordToUse() const;
    uint32_t LastRecordID() const;
    uint32_t NextRecordID();
    void SetLastRecordID(uint32_t n);
    uint32_t LastAutoInc() const;
    void SetLastAutoInc(uint32_t n);
    uint32_t LastBlobStamp() const;
    uint32_t NextBlobStamp();
    int32_t RecordLength() const;
    int32_t FieldCount() const;
    int32_t BlobFieldCount() const;
    uint32_t BlobBlockSize() const;
    void SetBlobBlockSize(uint32_t n);
    uint32_t IndexPageSize() const;
    void SetIndexPageSize(uint32_t n);
    std::string Description() const;
    void SetDescription(const std::string& text);
    platform::TDateTime LastUpdate() const;
    bool Encrypted() const { return FHeader[172] != 0; }
    uint32_t LocaleID() const;
    void SetLocaleID(uint32_t id);
    uint16_t UserMajor() const;
    uint16_t UserMinor() const;
    void SetUserVersion(uint16_t major, uint16_t minor);

    // --- Remote mirror ------------------------------------------------------------------------
    // A remote table's header and descriptors, read from the session's current reply (the table
    // description of the open request): the 512-byte header; from servers of version 4.16 on,
    // the password the server opened the table with, which becomes the open table's password;
    // then one 768-byte descriptor per field of the header's field count. Raises 15002, with
    // nothing of the mirror changed, for a value of another size, a field count above 1024 or a
    // reply that ends early.
    void LoadRemoteInfo(TDataSession& session);
    // The header values of a remote cursor's state, read from the session's current reply:
    // physical record count (kept as next record number = count + 1), last auto-increment
    // value, last update (a date-time), record count. Raises 15002, with nothing changed, for a
    // negative or overflowing count or a reply that ends early.
    void LoadRemoteCounts(TDataSession& session);

    // --- Byte locks ---------------------------------------------------------------------------
    bool LockRecord(int32_t n);
    bool UnlockRecord(int32_t n);
    // Unlocks the records whose bits are set, as UnlockRecord does for each.
    bool UnlockRecords(const TRecordsBitmap& records);
    bool LockAllRecords();
    bool UnlockAllRecords();
    bool LockSemaphore(int32_t n);
    bool UnlockSemaphore(int32_t n);

private:
    void SetHeaderI32(size_t offset, int32_t value);
    void SetHeaderU32(size_t offset, uint32_t value);
    void SetChangedFlag();
    void ResetDescriptors();

    std::array<uint8_t, kTableHeaderSize> FHeader{};
    std::vector<std::unique_ptr<TFieldDescriptor>> FDescriptors;
    bool FDescriptorsChanged = false;
    TFieldDescriptor FRecordID;
    TFieldDescriptor FRecordHash;
};

}  // namespace tarn
