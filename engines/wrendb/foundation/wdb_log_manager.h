#pragma once
// `TWDBLogEvent` and `TWDBLogManager`: the configuration's log file, a ring of fixed-size
// records of events (errors, warnings, information of the session layer) that every session
// and process of the configuration appends to and that the "LogEvents" system table reads
// back, oldest first.
//
// The manager reaches the log through the lockable log object of the configuration (the
// catalog's TWDBLog, wdb_lock_manager.h's TWDBLockableObject here), the configuration's lock
// manager (whose owner gives the character set) and a file manager. The session layer derives
// the manager that knows the configuration folder (GetLogFileName) and sets MaxLogFileSize.
//
// File layout (little-endian):
//
//   OFFSET                    SIZE        FIELD       MEANING
//   0                         4           NextRecord  int32, 1-based record the next write takes
//   4 + (n - 1) x RecordSize  RecordSize  record n    one event (below), zero-padded
//
// RecordSize is 512 bytes in an ANSI configuration and 1,024 in a Unicode one. A record holds
// the typed-stream items (wdb_memory_stream.h) of one event in the configuration's character
// set, then zeros up to RecordSize:
//
//   ITEM                TYPE      LIMIT (characters)
//   Category            Integer   0 information, 1 warning, 2 error
//   RequestCode         Integer   the operation (wdb_error_codes.h; shown as its name)
//   ErrorCode           Integer
//   Description         string    300
//   LogTimeStamp        LargeInt  engine timestamp (wdb_date_time.h)
//   Version             Currency  x 10,000 (21700 = 2.17)
//   Build               Integer
//   ProductType         string    10
//   User                string    30
//   Process             string    30
//   ThreadID            Integer
//   SessionID           Integer
//   SessionName         string    30
//   SessionDescription  string    60
//   IPAddress           string    16
//   Encrypted           Boolean
//
// An event takes 69 bytes plus its characters (ANSI) or twice its characters (Unicode), so a
// Unicode event always fits; an ANSI event whose texts pass 443 characters has its Description
// shortened from its end until it fits, so every field is stored. Readers find records by
// RecordSize, never by the fields read, and read a record only within its own bytes.
//
// The ring holds N = (MaxLogFileSize - 4) div RecordSize records. A write that would end beyond
// MaxLogFileSize cuts the file at the record it would have taken and starts again at record 1;
// so once wrapped, records NextRecord..N are the older events and 1..NextRecord - 1 the newer.
//
// Locks on the log object (the lock manager's types): writers take 5 (transaction) to read the
// header and encode, then 4 (write) around the record and header writes, or both at once when
// both are free; readers hold 3 (read, one byte per session) from BeginRead to EndRead, which
// the write lock excludes, so a reader never sees a half-written record or header. Inside the process the file stream's Lock
// serialises the positioned transfers of the sessions that share the file. All lock waits are
// without time-out; lock failures are the log object's (300).
//
// Errors: 101 "There was an error updating the log <name> (The file is read-only)" for a
// read-only log (no write bit in the file's mode, or a read-only configuration); 101 with
// "The log record cannot be written" or "The file header cannot be written" when the system
// refuses a write; file errors 600. A failed write releases the transaction lock and leaves
// NextRecord as the file had it.
//
// Ownership: the log object, the file manager and the lock manager are not owned and outlive
// the manager; the file stream and the two memory streams are owned. One manager belongs to
// one session; the sessions of a process share the open file through the file manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

class TWDBFileManager;
class TWDBFileStream;
class TWDBLockManager;
class TWDBLockableObject;
class TWDBLogManager;

// Record sizes, and the bytes the read buffer keeps apart from whole records.
constexpr int32_t kLogRecordSizeAnsi = 512;
constexpr int32_t kLogRecordSizeUnicode = 1024;
constexpr int32_t kLogReadBufferSize = 32768;
constexpr int32_t kLogHeaderSize = 4;

// Stored limits of the event's texts.
constexpr size_t kLogDescriptionLength = 300;
constexpr size_t kLogProductTypeLength = 10;
constexpr size_t kLogUserLength = 30;
constexpr size_t kLogProcessLength = 30;
constexpr size_t kLogSessionNameLength = 30;
constexpr size_t kLogSessionDescriptionLength = 60;
constexpr size_t kLogIPAddressLength = 16;

// Event categories (bit n of a category set stands for category n).
constexpr int32_t kLogEventInformation = 0;
constexpr int32_t kLogEventWarning = 1;
constexpr int32_t kLogEventError = 2;

// Whether the set holds the category (categories outside 0..7 are never held).
bool LogCategoryIncluded(uint8_t set, int32_t category) noexcept;
void IncludeLogCategory(uint8_t& set, int32_t category) noexcept;

class TWDBLogEvent {
public:
    // The manager gives the record size; it is not owned.
    explicit TWDBLogEvent(TWDBLogManager& manager) : FManager(&manager) {}

    // Writes the record at the stream's position in the stream's character set: the texts cut
    // to their limits (an ANSI Description shortened further until the event fits), then zeros
    // up to RecordSize; the stream ends positioned RecordSize bytes after where it started.
    void SaveToStream(TWDBMemoryStream& stream) const;
    // Reads the record at the stream's position from at most RecordSize bytes (fields a short
    // record lacks are empty or 0) and moves RecordSize bytes on (to the end at most).
    void LoadFromStream(TWDBMemoryStream& stream);
    // "Information", "Warning", "Error"; empty for other values.
    std::u16string_view GetCategoryText() const noexcept;
    // The request name of RequestCode (GetRequestCodeName).
    std::u16string_view GetFunctionName() const noexcept;

    TWDBLogManager& Manager() const noexcept { return *FManager; }

    int32_t Category = kLogEventInformation;
    int32_t RequestCode = 0;
    int32_t ErrorCode = 0;
    std::u16string Description;
    int64_t LogTimeStamp = 0;
    int64_t Version = 0;
    int32_t Build = 0;
    std::u16string ProductType;
    std::u16string User;
    std::u16string Process;
    int32_t ThreadID = 0;
    int32_t SessionID = 0;
    std::u16string SessionName;
    std::u16string SessionDescription;
    std::u16string IPAddress;
    bool Encrypted = false;

private:
    TWDBLogManager* FManager;
};

class TWDBLogManager {
public:
    // RecordSize from the character set of the lock manager's owner (the configuration). The
    // three objects are not owned and must outlive the manager. Created closed, NextRecord 1.
    TWDBLogManager(TWDBLockableObject& log, TWDBFileManager& fileManager,
                   TWDBLockManager& lockManager);
    // Closes the file (the base's CloseLogFile; errors are dropped).
    virtual ~TWDBLogManager();
    TWDBLogManager(const TWDBLogManager&) = delete;
    TWDBLogManager& operator=(const TWDBLogManager&) = delete;

    // ---- Virtual operations ----
    // LogFileName here; the session layer's manager puts the configuration folder in front.
    virtual std::u16string GetLogFileName() const { return FLogFileName; }
    // Raises 101 "There was an error updating the <type> <name> (The file is read-only)".
    [[noreturn]] virtual void ReadOnlyError();
    // Opens the file when it exists (the log object becomes read-only when the file is, unless
    // it already is), else creates it; file errors (600) pass on.
    virtual void OpenLogFile();
    // Frees the file stream.
    virtual void CloseLogFile();

    // ---- Operations ----
    // OpenLogFile once.
    void Open();
    void Close();
    // Close, then the file manager's DeleteFile (its errors pass on).
    void DeleteLogFile();
    // Under the stream's lock: NextRecord from the file's first 4 bytes when the file has
    // them; a value outside 1..(whole records in the file + 1) is taken as 1.
    void ReadHeader();
    // Under the stream's lock: NextRecord at offset 0, then a flush.
    void WriteHeader();
    // ReadHeader; true (after OnChange) when NextRecord moved.
    bool RefreshHeader();
    // Writes the record stream at NextRecord (wrapping first when it would end beyond
    // MaxLogFileSize), advances NextRecord, then fires OnChange.
    void WriteRecord();
    // Reads the next run of records of the pass into the read buffer; see the .cpp.
    bool FillReadBuffer();

    // Opens the file when needed; 101 for a read-only log; takes the transaction lock and
    // rereads the header (nothing when already writing).
    void BeginWrite();
    // Takes the write lock, writes the record and the header, releases both locks.
    void EndWrite();
    // Releases the transaction lock after a failure.
    void CancelWrite();
    // Under the writers' and the write lock: WriteRecord, WriteHeader, then both released (the
    // write lock alone when a write fails).
    void WriteLocked();
    // Appends one event (BeginWrite, encode, EndWrite; CancelWrite on failure), taking both
    // locks in one step when LockTransactionAndWrite can.
    void WriteEvent(const TWDBLogEvent& event);

    // Opens the file when needed and takes the read lock for the outermost reader (rereading
    // the header); nested readers only count.
    void BeginRead();
    void EndRead();
    // Oldest first, inside BeginRead/EndRead: false when there is no (further) event.
    bool ReadFirstEvent(TWDBLogEvent& event);
    bool ReadNextEvent(TWDBLogEvent& event);

    // ---- Properties ----
    int32_t RecordSize() const noexcept { return FRecordSize; }
    TWDBLockableObject& Log() const noexcept { return *FLog; }
    TWDBLockManager& LockManager() const noexcept { return *FLockManager; }
    TWDBFileManager& FileManager() const noexcept { return *FFileManager; }
    const std::u16string& LogFileName() const noexcept { return FLogFileName; }
    void SetLogFileName(std::u16string name) { FLogFileName = std::move(name); }
    TWDBFileStream* LogFile() const noexcept { return FLogFile.get(); }
    int32_t MaxLogFileSize() const noexcept { return FMaxLogFileSize; }
    void SetMaxLogFileSize(int32_t value) noexcept { FMaxLogFileSize = value; }
    int32_t NextRecord() const noexcept { return FNextRecord; }
    int32_t ReadRecord() const noexcept { return FReadRecord; }
    bool ReadWrapped() const noexcept { return FReadWrapped; }
    bool IsOpen() const noexcept { return FOpen; }
    bool Writing() const noexcept { return FWriting; }
    int32_t ReadCount() const noexcept { return FReadCount; }

    // Fired with the log object when NextRecord moves (a write here, or one seen in the file).
    std::function<void(TWDBLockableObject& log)> OnChange;

private:
    [[noreturn]] void WriteError(std::u16string_view reason);
    void DoChange();

    int32_t FRecordSize;
    TWDBLockableObject* FLog;
    TWDBLockManager* FLockManager;
    TWDBFileManager* FFileManager;
    std::u16string FLogFileName;
    std::unique_ptr<TWDBFileStream> FLogFile;
    int32_t FMaxLogFileSize;
    int32_t FNextRecord = 1;
    int32_t FReadRecord = 1;
    bool FReadWrapped = false;
    TWDBMemoryStream FReadBuffer;
    TWDBMemoryStream FRecordStream;
    bool FOpen = false;
    bool FWriting = false;
    int32_t FReadCount = 0;
};

}  // namespace wrendb
