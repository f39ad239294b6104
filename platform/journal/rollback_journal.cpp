#include "platform/journal/rollback_journal.h"

// Design notes.
//
// Invariants:
// 1. No byte of a table file is written before its journal is whole (`Seal` returned): the
//    header in state 1 is written only after every record, so a whole header implies whole
//    records (with `sync`, the records are on disk before the header says so).
// 2. A journal holds, for every range the flush overwrites inside a file's old size, the bytes
//    that were there, and for every file the flush may grow, the size it had. Writing the old
//    bytes back (last record first, so the oldest image of a range wins) and cutting each file
//    to its old size gives exactly the files before the flush, whatever part of it was done.
// 3. Recovery checks the whole journal before writing anything, and deletes it only after the
//    rollback is complete: a crash at any step leaves a journal that recovery redoes.
// 4. A journal of a multi-table commit is rolled back only while its commit record exists; the
//    committer removes the record after all tables are written and before their journals.
//
// States of a journal file: absent -> being written (constructor) -> whole (`Seal`) -> absent
// (`Remove` or recovery), or whole -> being written (`Rewind`, the file kept open by a writer
// that alone writes its table) -> whole (`Restart`, records, `Seal`). A crash in "being
// written" leaves a journal recovery deletes. A journal sealed with a completion mark may also go
// whole -> retired (`Retire`, no write: the flush wrote its marked range last, so recovery finds
// it complete and deletes it) -> being written or whole (`Restart`, whose first write starts
// at offset 0 and so replaces the old header before any record of the old body).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform::journal {
namespace {

// --- Checksums -------------------------------------------------------------------------------
//
// The CRC-32 of zlib (reflected polynomial 0xEDB88320). A flush journals whole pages, so the
// checksum runs over tens of kilobytes per commit: on processors with carry-less multiplication
// and AVX every range of 16 bytes or more is folded, 64 bytes at a time in four lanes (the
// folding constants are x^(k) mod P for the distances 512 +- 32, 128 +- 32 and 64 bits, then a
// Barrett reduction to 32 bits), pieces of 16 to 63 bytes in one lane; the rest (under 16 bytes)
// goes through a byte-wise table. AVX's three-operand forms save the register copies the
// two-operand ones need (35 instructions per 64 bytes before, 19 now), and a piece of 16 to 63
// bytes (a size record, a header) cost some 220 instructions in zlib's call. Every form gives
// zlib's value for every input; the tests compare them.

constexpr std::size_t kFoldMinimum = 16;

#if defined(__x86_64__)
#define QVN_FOLD_TARGET __attribute__((target("pclmul,sse4.1,avx")))

QVN_FOLD_TARGET inline __m128i Load16(const std::byte* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x (128 bits) carried over the distance whose constants k holds, added to the next block.
QVN_FOLD_TARGET inline __m128i Fold16(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

QVN_FOLD_TARGET std::uint32_t FoldCrc(std::uint32_t crc, const std::byte* p, std::size_t size) {
    // `crc` is the running register (not inverted); size >= 16 and a multiple of 16.
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    if (size >= 64) {
        __m128i x2 = Load16(p + 16);
        __m128i x3 = Load16(p + 32);
        __m128i x4 = Load16(p + 48);
        p += 64;
        size -= 64;
        while (size >= 64) {
            x1 = Fold16(x1, k1k2, Load16(p));
            x2 = Fold16(x2, k1k2, Load16(p + 16));
            x3 = Fold16(x3, k1k2, Load16(p + 32));
            x4 = Fold16(x4, k1k2, Load16(p + 48));
            p += 64;
            size -= 64;
        }
        x1 = Fold16(x1, k3k4, x2);
        x1 = Fold16(x1, k3k4, x3);
        x1 = Fold16(x1, k3k4, x4);
    } else {
        p += 16;
        size -= 16;
    }
    while (size >= 16) {
        x1 = Fold16(x1, k3k4, Load16(p));
        p += 16;
        size -= 16;
    }
    // 128 -> 64 bits (appending 32 zero bits), 64 -> 32, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00),
                       _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(t, x1), 1));
}
#undef QVN_FOLD_TARGET

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") &&
                            __builtin_cpu_supports("avx");
    return can;
}
#endif

// Tables of the same CRC, for pieces under 16 bytes (what is left after folding, short
// records), where zlib's call cost about 120 instructions each: kCrcTables[0] is the byte-wise
// table, kCrcTables[k] carries a byte over k more zero bytes, so that 8 bytes take 8 look-ups
// side by side instead of one after the other (slicing by 8; a tail of 8 to 15 bytes took
// about 7 instructions a byte).
constexpr std::size_t kTableMaximum = 16;
constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrcTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            const std::uint32_t c = tables[k - 1][n];
            tables[k][n] = tables[0][c & 0xFF] ^ (c >> 8);
        }
    }
    return tables;
}();

std::uint32_t Byte(const std::byte* p, std::size_t i) {
    return std::to_integer<std::uint32_t>(p[i]);
}

std::uint32_t TableCrc(std::uint32_t crc, const std::byte* p, std::size_t size) {
    const auto& t = kCrcTables;
    std::uint32_t c = ~crc;
    if (size >= 8) {
        const std::uint32_t lo =
            c ^ (Byte(p, 0) | Byte(p, 1) << 8 | Byte(p, 2) << 16 | Byte(p, 3) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][Byte(p, 4)] ^ t[2][Byte(p, 5)] ^ t[1][Byte(p, 6)] ^ t[0][Byte(p, 7)];
        p += 8;
        size -= 8;
    }
    for (std::size_t i = 0; i < size; ++i) {
        c = t[0][(c ^ Byte(p, i)) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

}  // namespace

std::uint32_t JournalChecksum(std::uint32_t crc, std::span<const std::byte> bytes) {
    const std::byte* p = bytes.data();
    std::size_t size = bytes.size();
#if defined(__x86_64__)
    if (size >= kFoldMinimum && CanFold()) {
        const std::size_t folded = size & ~static_cast<std::size_t>(15);
        crc = ~FoldCrc(~crc, p, folded);
        p += folded;
        size -= folded;
    }
#endif
    // zlib's crc32 answers its initial value for a null buffer: an empty range leaves `crc`.
    if (size == 0)
        return crc;
    if (size < kTableMaximum)
        return TableCrc(crc, p, size);
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(size)));
}

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'N', 'J', 'R', 'N', 'L', '1'};
constexpr char kCommitMagic[8] = {'Q', 'V', 'N', 'C', 'M', 'I', 'T', '1'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint32_t kStateBeingWritten = 0;
constexpr std::uint32_t kStateWhole = 1;
constexpr std::size_t kHeaderChecksumOffset = 60;
constexpr std::size_t kBufferLimit = 1 << 20;
// A write that stays inside the file's first 4,096 bytes (the smallest page Linux uses) is
// copied into the page cache in one step: a process killed during the call leaves all of it or
// none of it, never a part.
constexpr std::uint64_t kAtomicWriteSize = 4096;
constexpr std::uint32_t kMaxCommitNames = 65535;

// Little-endian stores: one store on a little-endian processor (the byte loops were not merged
// into one by the compiler and cost some 1,000 instructions a one-record commit).
template <class T>
void PutLittle(std::byte* p, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (std::size_t i = 0; i < sizeof v; ++i)
            p[i] = std::byte((v >> (8 * i)) & 0xFF);
    }
}
void Put16(std::byte* p, std::uint16_t v) {
    PutLittle(p, v);
}
void Put32(std::byte* p, std::uint32_t v) {
    PutLittle(p, v);
}
void Put64(std::byte* p, std::uint64_t v) {
    PutLittle(p, v);
}
std::uint16_t Get16(const std::byte* p) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                      (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t Get32(const std::byte* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::to_integer<std::uint32_t>(p[i]);
    return v;
}
std::uint64_t Get64(const std::byte* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | std::to_integer<std::uint64_t>(p[i]);
    return v;
}

std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t size) {
    return JournalChecksum(crc, std::span(static_cast<const std::byte*>(data), size));
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path) {
    int e = errno;
    throw EJournalError(EJournalError::TKind::Io, e, what + " " + path + ": " + std::strerror(e));
}

[[noreturn]] void RaiseDamaged(const std::string& path, const std::string& why) {
    throw EJournalError(EJournalError::TKind::Damaged, 0,
                        "Rollback journal " + path + " is damaged: " + why);
}

// A name that stays inside the journal's folder.
bool SafeFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void WriteAll(int fd, const void* data, std::size_t size, std::uint64_t offset,
              const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseIo("Cannot write", path);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void SyncHandle(int fd, const std::string& path) {
    if (::fsync(fd) != 0)
        RaiseIo("Cannot flush", path);
}

void SyncFolder(const std::string& path) {
    std::string folder = JournalFolder(path);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        RaiseIo("Cannot open folder", folder);
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) {
        errno = e;
        RaiseIo("Cannot flush folder", folder);
    }
}

std::vector<std::byte> ReadWholeFile(const std::string& path, bool* missing) {
    *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            *missing = true;
            return {};
        }
        RaiseIo("Cannot open", path);
    }
    std::vector<std::byte> bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        RaiseIo("Cannot read", path);
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            RaiseIo("Cannot read", path);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

void RemoveFile(const std::string& path, bool sync) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        RaiseIo("Cannot delete", path);
    if (sync)
        SyncFolder(path);
}

}  // namespace

EJournalError::EJournalError(TKind kind, int osError, std::string_view utf8Message)
    : Exception(utf8Message), FKind(kind), FOsError(osError) {}

std::string JournalFolder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::byte> EncodeJournalHeader(bool whole, std::uint32_t recordCount,
                                           std::uint64_t bodySize, const std::string& commitName,
                                           const TJournalMark& mark) {
    std::vector<std::byte> h;
    EncodeJournalHeaderInto(h, whole, recordCount, bodySize, commitName, mark);
    return h;
}

void EncodeJournalHeaderInto(std::vector<std::byte>& h, bool whole, std::uint32_t recordCount,
                             std::uint64_t bodySize, const std::string& commitName,
                             const TJournalMark& mark) {
    h.assign(kJournalHeaderSize + commitName.size(), std::byte{0});
    std::memcpy(h.data(), kMagic, 8);
    Put16(h.data() + 8, kVersion);
    Put16(h.data() + 10, static_cast<std::uint16_t>(kJournalHeaderSize));
    Put32(h.data() + 12, whole ? kStateWhole : kStateBeingWritten);
    Put32(h.data() + 16, recordCount);
    Put64(h.data() + 24, bodySize);
    Put32(h.data() + 32, static_cast<std::uint32_t>(commitName.size()));
    if (mark.Length != 0) {
        Put32(h.data() + 36, mark.FileId);
        Put64(h.data() + 40, mark.Offset);
        Put32(h.data() + 48, mark.Length);
        Put32(h.data() + 52, mark.Checksum);
    }
    // The checksum covers the fixed part up to the checksum field and then the name: the name
    // is put right after that part first, so one call checks both, and then moved to its place.
    if (!commitName.empty())
        std::memcpy(h.data() + kHeaderChecksumOffset, commitName.data(), commitName.size());
    const std::uint32_t crc = Crc(0, h.data(), kHeaderChecksumOffset + commitName.size());
    if (!commitName.empty())
        std::memcpy(h.data() + kJournalHeaderSize, commitName.data(), commitName.size());
    Put32(h.data() + kHeaderChecksumOffset, crc);
}

// ---------------------------------------------------------------------------------------------
// Writer

TJournalWriter::TJournalWriter(std::string path, std::string commitName, bool sync)
    : FPath(std::move(path)), FCommitName(std::move(commitName)), FSync(sync) {
    if (!FCommitName.empty() &&
        (FCommitName.size() > kMaxCommitNameSize || !SafeFileName(FCommitName))) {
        throw EJournalError(EJournalError::TKind::Damaged, 0,
                            "Invalid commit record name for journal " + FPath);
    }
    FHandle = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (FHandle < 0) {
        if (errno == EEXIST) {
            throw EJournalError(EJournalError::TKind::Exists, EEXIST,
                                "Rollback journal " + FPath + " already exists");
        }
        RaiseIo("Cannot create", FPath);
    }
    try {
        std::vector<std::byte> header = EncodeJournalHeader(false, 0, 0, FCommitName);
        WriteAll(FHandle, header.data(), header.size(), 0, FPath);
        FWritePos = header.size();
        FIdleName = FCommitName;
        FIdleHeader = true;
    } catch (...) {
        ::close(FHandle);
        ::unlink(FPath.c_str());
        throw;
    }
}

TJournalWriter::~TJournalWriter() {
    if (FHandle >= 0)
        ::close(FHandle);
    // Before Seal no table file was touched, and a retired journal's flush was complete: the
    // journal is of no use.
    if ((!FSealed || FRetired) && !FPath.empty())
        ::unlink(FPath.c_str());
}

void TJournalWriter::AppendRecord(TJournalRecordKind kind, std::uint32_t fileId,
                                  std::uint64_t offset, std::span<const std::byte> bytes) {
    const std::size_t at = BeginRecord(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(FBuffer.data() + at + kJournalRecordHeaderSize, bytes.data(), bytes.size());
    }
    FinishRecord(kind, at, fileId, offset, bytes.size());
}

std::size_t TJournalWriter::BeginRecord(std::size_t size) {
    if (FHandle < 0) {
        throw EJournalError(EJournalError::TKind::Io, 0,
                            "Rollback journal " + FPath + " is closed");
    }
    if (size > 0xFFFFFFFFu) {
        throw EJournalError(EJournalError::TKind::Io, 0, "Journal record too large in " + FPath);
    }
    const std::size_t at = FBuffer.size();
    ResizeJournalBuffer(FBuffer, at + kJournalRecordHeaderSize + size);
    return at;
}

void TJournalWriter::FinishRecord(TJournalRecordKind kind, std::size_t at, std::uint32_t fileId,
                                  std::uint64_t offset, std::size_t size) {
    FBuffer.resize(at + kJournalRecordHeaderSize + size);
    // The checksum covers the head's first 20 bytes and then the old bytes. The head is built
    // 4 bytes late, right before the old bytes, so that one call checks both; then it moves to
    // its place and the checksum fills the 4 bytes it left.
    const std::span<const std::byte> bytes(FBuffer.data() + at + kJournalRecordHeaderSize, size);
    std::byte* head = FBuffer.data() + at;
    std::byte* early = head + 4;
    early[0] = std::byte(static_cast<std::uint8_t>(kind));
    early[1] = early[2] = early[3] = std::byte{0};
    Put32(early + 4, fileId);
    Put64(early + 8, offset);
    Put32(early + 16, static_cast<std::uint32_t>(bytes.size()));
    const std::uint32_t crc = Crc(0, early, 20 + bytes.size());
    std::memmove(head, early, 20);
    Put32(head + 20, crc);
    ++FRecordCount;
    FBodySize += kJournalRecordHeaderSize + bytes.size();
    if (FBuffer.size() >= kBufferLimit)
        FlushBuffer();
}

void TJournalWriter::FlushBuffer() {
    if (FBuffer.empty())
        return;
    WriteAll(FHandle, FBuffer.data(), FBuffer.size(), FWritePos, FPath);
    FWritePos += FBuffer.size();
    FBuffer.clear();
}

void ResizeJournalBuffer(TJournalBuffer& buffer, std::size_t size) {
    if (size > buffer.capacity()) {
        TJournalBuffer room;
        room.reserve(std::max(size, 2 * buffer.capacity()));
        room.resize(buffer.size());
        if (!buffer.empty()) {
            std::memcpy(room.data(), buffer.data(), buffer.size());
        }
        buffer.swap(room);
    }
    buffer.resize(size);
}

TJournalBuffer TJournalWriter::TakeBuffer() noexcept {
    TJournalBuffer room;
    if (FBuffer.empty()) {
        room.swap(FBuffer);
    }
    return room;
}

void TJournalWriter::ReuseBuffer(TJournalBuffer&& spare) noexcept {
    if (FBuffer.empty() && spare.capacity() > FBuffer.capacity()) {
        spare.clear();
        FBuffer.swap(spare);
    }
}

void TJournalWriter::WriteBoth(const std::vector<std::byte>& header,
                               const TJournalBuffer& records) {
    // One call; a short count (never seen for regular files short of an error) goes on with
    // the rest.
    iovec parts[2] = {{const_cast<std::byte*>(header.data()), header.size()},
                      {const_cast<std::byte*>(records.data()), records.size()}};
    ssize_t n = -1;
    do {
        n = ::pwritev(FHandle, parts, 2, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        RaiseIo("Cannot write", FPath);
    const auto done = static_cast<std::size_t>(n);
    if (done < header.size()) {
        WriteAll(FHandle, header.data() + done, header.size() - done, done, FPath);
        WriteAll(FHandle, records.data(), records.size(), header.size(), FPath);
    } else if (done < header.size() + records.size()) {
        const std::size_t at = done - header.size();
        WriteAll(FHandle, records.data() + at, records.size() - at, done, FPath);
    }
}

void TJournalWriter::RecordSize(std::uint32_t fileId, std::uint64_t size) {
    AppendRecord(TJournalRecordKind::OldSize, fileId, size, {});
}

void TJournalWriter::RecordOldBytes(std::uint32_t fileId, std::uint64_t offset,
                                    std::span<const std::byte> oldBytes) {
    AppendRecord(TJournalRecordKind::OldBytes, fileId, offset, oldBytes);
}

void TJournalWriter::Seal() {
    if (FHandle < 0 || (FSealed && FSealedCount == FRecordCount)) {
        return;
    }
    TJournalMark mark;
    if (FMarkLength != 0) {
        mark = {FMarkFileId, FMarkOffset, FMarkLength, FMarkChecksum};
    }
    std::vector<std::byte>& header = FSealHeader;
    EncodeJournalHeaderInto(header, true, FRecordCount, FBodySize, FCommitName, mark);
    FMarkSealed = FMarkLength != 0;
    // A small journal none of whose records is written yet goes as one write of header and
    // records: inside the first page a killed writer leaves all of it or nothing (no torn
    // journal that recovery would have to refuse). With `sync` the records reach the disk
    // before the header says they are there, so they stay two writes.
    const std::uint64_t end = FWritePos + FBuffer.size();
    if (!FSync && !FSealed && end <= kAtomicWriteSize &&
        (FWritePos == header.size() ||
         (FWritePos == 0 && FBuffer.size() >= header.size()))) {
        if (FWritePos == 0) {
            // The buffer starts with the header "being written" of the same commit name.
            std::memcpy(FBuffer.data(), header.data(), header.size());
            WriteAll(FHandle, FBuffer.data(), FBuffer.size(), 0, FPath);
        } else {
            WriteBoth(header, FBuffer);
        }
        FWritePos = end;
        FBuffer.clear();
        FSealed = true;
        FSealedCount = FRecordCount;
        return;
    }
    FlushBuffer();
    if (FSync)
        SyncHandle(FHandle, FPath);
    WriteAll(FHandle, header.data(), header.size(), 0, FPath);
    if (FSync) {
        SyncHandle(FHandle, FPath);
        SyncFolder(FPath);
    }
    FSealed = true;
    FSealedCount = FRecordCount;
}

void TJournalWriter::SetCompletionMark(std::uint32_t fileId, std::uint64_t offset,
                                       std::span<const std::byte> oldBytes) {
    if (!FCommitName.empty() || oldBytes.empty() || oldBytes.size() > 0xFFFFFFFFu) {
        throw EJournalError(EJournalError::TKind::Io, 0,
                            "Invalid completion mark for journal " + FPath);
    }
    FMarkFileId = fileId;
    FMarkOffset = offset;
    FMarkLength = static_cast<std::uint32_t>(oldBytes.size());
    FMarkChecksum = JournalChecksum(0, oldBytes);
}

void TJournalWriter::Retire() {
    if (FHandle < 0 || !FSealed || !FMarkSealed) {
        throw EJournalError(EJournalError::TKind::Io, 0,
                            "Rollback journal " + FPath + " cannot be retired");
    }
    // A journal that grew large goes as with Rewind, so that it does not hold its disk space.
    if (FWritePos + FBuffer.size() > kBufferLimit || FSync) {
        Rewind();
        return;
    }
    // Records added after the seal were never written to a table file: dropped. The header at
    // the start stays the whole journal's until the next journal's first write replaces it.
    FBuffer.clear();
    FIdleHeader = false;
    FRetired = true;
}

void TJournalWriter::Remove() {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    RemoveFile(FPath, FSync);
    FSealed = false;
    FPath.clear();
}

void TJournalWriter::Rewind(bool keepRoom) {
    if (FHandle < 0) {
        throw EJournalError(EJournalError::TKind::Io, 0,
                            "Rollback journal " + FPath + " is closed");
    }
    const std::uint64_t extent = FWritePos;
    FBuffer.clear();
    // One write inside the first sector turns the journal from whole to "being written": the
    // step is atomic for a killed process, and a torn header after a power cut fails its
    // checksum (refused, never rolled back by mistake). A journal that grew large is cut
    // instead, so that it does not hold its disk space while the table stays open.
    if (extent > kBufferLimit && !keepRoom) {
        if (::ftruncate(FHandle, 0) != 0)
            RaiseIo("Cannot cut", FPath);
        FIdleHeader = false;
    } else {
        std::vector<std::byte> header = EncodeJournalHeader(false, 0, 0, FCommitName);
        WriteAll(FHandle, header.data(), header.size(), 0, FPath);
        FIdleName = FCommitName;
        FIdleHeader = true;
    }
    if (FSync)
        SyncHandle(FHandle, FPath);
    FSealed = false;
    FRecordCount = 0;
    FSealedCount = 0;
    FBodySize = 0;
    FWritePos = 0;
    FMarkLength = 0;
    FMarkSealed = false;
    FRetired = false;
}

bool TJournalWriter::Restart(const std::string& commitName) {
    if (FHandle < 0 || FPath.empty()) {
        return false;
    }
    if (!commitName.empty() &&
        (commitName.size() > kMaxCommitNameSize || !SafeFileName(commitName))) {
        throw EJournalError(EJournalError::TKind::Damaged, 0,
                            "Invalid commit record name for journal " + FPath);
    }
    if (!StillLinked()) {
        // Deleted meanwhile: a journal written here would be no journal at all.
        Detach();
        return false;
    }
    FCommitName = commitName;
    FBuffer.clear();
    FMarkLength = 0;
    FMarkSealed = false;
    FRetired = false;
    FSealed = false;
    FRecordCount = 0;
    FSealedCount = 0;
    FBodySize = 0;
    if (FIdleHeader && FIdleName == FCommitName) {
        // The header "being written" is in place: records go after it.
        FWritePos = kJournalHeaderSize + FCommitName.size();
    } else {
        // Written with the first records: any part of that write reads as "being written".
        // Copied in, so that the buffer keeps the room earlier journals grew it to.
        const std::vector<std::byte> header = EncodeJournalHeader(false, 0, 0, FCommitName);
        FBuffer.assign(header.begin(), header.end());
        FWritePos = 0;
        FIdleName = FCommitName;
        FIdleHeader = true;
    }
    return true;
}

bool TJournalWriter::StillLinked() const noexcept {
    struct stat st {};
    return FHandle >= 0 && ::fstat(FHandle, &st) == 0 && st.st_nlink > 0;
}

void TJournalWriter::Detach() noexcept {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    FPath.clear();
}

// ---------------------------------------------------------------------------------------------
// Reading and recovery

TJournalContents ReadJournal(const std::string& path) {
    bool missing = false;
    std::vector<std::byte> bytes = ReadWholeFile(path, &missing);
    if (missing) {
        errno = ENOENT;
        RaiseIo("Cannot open", path);
    }
    TJournalContents contents;
    // A writer killed between creating the file and writing its first header.
    if (bytes.empty())
        return contents;
    if (bytes.size() < kJournalHeaderSize)
        RaiseDamaged(path, "header cut short");
    const std::byte* h = bytes.data();
    if (std::memcmp(h, kMagic, 8) != 0)
        RaiseDamaged(path, "not a journal");
    if (Get16(h + 8) != kVersion || Get16(h + 10) != kJournalHeaderSize) {
        RaiseDamaged(path, "unknown version");
    }
    std::uint32_t nameSize = Get32(h + 32);
    if (nameSize > kMaxCommitNameSize || kJournalHeaderSize + nameSize > bytes.size()) {
        RaiseDamaged(path, "commit name size");
    }
    std::uint32_t crc = Crc(0, h, kHeaderChecksumOffset);
    crc = Crc(crc, h + kJournalHeaderSize, nameSize);
    if (crc != Get32(h + kHeaderChecksumOffset))
        RaiseDamaged(path, "header checksum");
    for (std::size_t i = 20; i < 24; ++i) {
        if (h[i] != std::byte{0})
            RaiseDamaged(path, "reserved header bytes");
    }
    for (std::size_t i = 56; i < kHeaderChecksumOffset; ++i) {
        if (h[i] != std::byte{0})
            RaiseDamaged(path, "reserved header bytes");
    }
    contents.Mark = {Get32(h + 36), Get64(h + 40), Get32(h + 48), Get32(h + 52)};
    if (contents.Mark.Length == 0 &&
        (contents.Mark.FileId != 0 || contents.Mark.Offset != 0 || contents.Mark.Checksum != 0)) {
        RaiseDamaged(path, "reserved header bytes");
    }
    std::uint32_t state = Get32(h + 12);
    contents.CommitName.assign(reinterpret_cast<const char*>(h + kJournalHeaderSize), nameSize);
    if (nameSize > 0 && !SafeFileName(contents.CommitName))
        RaiseDamaged(path, "commit name");
    if (state == kStateBeingWritten)
        return contents;
    if (state != kStateWhole)
        RaiseDamaged(path, "state");

    std::uint32_t count = Get32(h + 16);
    std::uint64_t bodySize = Get64(h + 24);
    std::size_t pos = kJournalHeaderSize + nameSize;
    // Bytes after the body are records added since the last seal: their ranges were not written
    // yet, so they are no part of the journal. A body longer than the file is a cut journal.
    if (bodySize > bytes.size() - pos) {
        RaiseDamaged(path, "cut short");
    }
    bytes.resize(pos + static_cast<std::size_t>(bodySize));
    // Each record needs at least its head: a count beyond that is damage, not an allocation.
    if (count > bodySize / kJournalRecordHeaderSize)
        RaiseDamaged(path, "record count");
    contents.Records.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (bytes.size() - pos < kJournalRecordHeaderSize)
            RaiseDamaged(path, "record cut short");
        const std::byte* r = bytes.data() + pos;
        std::uint8_t kind = std::to_integer<std::uint8_t>(r[0]);
        if (r[1] != std::byte{0} || r[2] != std::byte{0} || r[3] != std::byte{0}) {
            RaiseDamaged(path, "record reserved bytes");
        }
        std::uint32_t length = Get32(r + 16);
        if (length > bytes.size() - pos - kJournalRecordHeaderSize) {
            RaiseDamaged(path, "record cut short");
        }
        std::uint32_t rcrc = Crc(0, r, 20);
        rcrc = Crc(rcrc, r + kJournalRecordHeaderSize, length);
        if (rcrc != Get32(r + 20))
            RaiseDamaged(path, "record checksum");
        TJournalRecord rec;
        if (kind == static_cast<std::uint8_t>(TJournalRecordKind::OldBytes)) {
            rec.Kind = TJournalRecordKind::OldBytes;
        } else if (kind == static_cast<std::uint8_t>(TJournalRecordKind::OldSize) && length == 0) {
            rec.Kind = TJournalRecordKind::OldSize;
        } else {
            RaiseDamaged(path, "record kind");
        }
        rec.FileId = Get32(r + 4);
        rec.Offset = Get64(r + 8);
        if (rec.Offset > static_cast<std::uint64_t>(INT64_MAX) - length) {
            RaiseDamaged(path, "record offset");
        }
        rec.OldBytes.assign(r + kJournalRecordHeaderSize, r + kJournalRecordHeaderSize + length);
        contents.Records.push_back(std::move(rec));
        pos += kJournalRecordHeaderSize + length;
    }
    if (pos != bytes.size())
        RaiseDamaged(path, "bytes after the last record");
    contents.Whole = true;
    return contents;
}

bool JournalComplete(const TJournalContents& contents, TJournalTarget& target) {
    const TJournalMark& m = contents.Mark;
    if (!contents.Whole || m.Length == 0 || m.Offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    std::vector<std::byte> bytes(m.Length);
    if (!target.ReadAt(m.FileId, m.Offset, bytes)) {
        return false;
    }
    return JournalChecksum(0, bytes) != m.Checksum;
}

TRecoveryOutcome RecoverJournal(const std::string& path, TJournalTarget& target, bool sync) {
    // Two processes that both find the journal take turns; the second finds it unlinked.
    int guard = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (guard < 0) {
        if (errno == ENOENT) {
            return TRecoveryOutcome::NoJournal;
        }
        RaiseIo("Cannot open", path);
    }
    struct TGuard {
        int Fd;
        ~TGuard() { ::close(Fd); }  // also drops the flock
    } closeGuard{guard};
    while (::flock(guard, LOCK_EX) != 0) {
        if (errno != EINTR) {
            RaiseIo("Cannot lock", path);
        }
    }
    struct stat st {};
    if (::fstat(guard, &st) != 0) {
        RaiseIo("Cannot read", path);
    }
    if (st.st_nlink == 0) {
        return TRecoveryOutcome::NoJournal;
    }
    TJournalContents contents = ReadJournal(path);
    // Not whole: no file was touched. Complete by its mark: every file was written.
    if (!contents.Whole || JournalComplete(contents, target)) {
        RemoveFile(path, sync);
        return TRecoveryOutcome::Discarded;
    }
    if (!contents.CommitName.empty() &&
        !FileExists(JournalFolder(path) + "/" + contents.CommitName)) {
        // The commit record is gone: its commit was complete.
        RemoveFile(path, sync);
        return TRecoveryOutcome::Discarded;
    }
    std::vector<std::uint32_t> touched;
    auto touch = [&](std::uint32_t id) {
        for (std::uint32_t t : touched) {
            if (t == id)
                return;
        }
        touched.push_back(id);
    };
    for (auto it = contents.Records.rbegin(); it != contents.Records.rend(); ++it) {
        if (it->Kind == TJournalRecordKind::OldBytes) {
            target.WriteAt(it->FileId, it->Offset, it->OldBytes);
            touch(it->FileId);
        }
    }
    for (const TJournalRecord& rec : contents.Records) {
        if (rec.Kind == TJournalRecordKind::OldSize) {
            target.CutTo(rec.FileId, rec.Offset);
            touch(rec.FileId);
        }
    }
    if (sync) {
        for (std::uint32_t id : touched)
            target.Sync(id);
    }
    RemoveFile(path, sync);
    return TRecoveryOutcome::RolledBack;
}

// ---------------------------------------------------------------------------------------------
// Path target

TJournalPathTarget::TJournalPathTarget(std::vector<std::string> paths)
    : FPaths(std::move(paths)), FHandles(FPaths.size(), -1) {}

TJournalPathTarget::~TJournalPathTarget() {
    for (int fd : FHandles) {
        if (fd >= 0)
            ::close(fd);
    }
}

int TJournalPathTarget::Handle(std::uint32_t fileId) {
    if (fileId >= FPaths.size()) {
        throw EJournalError(EJournalError::TKind::Damaged, 0,
                            "Rollback journal names an unknown file " + std::to_string(fileId));
    }
    if (FHandles[fileId] < 0) {
        FHandles[fileId] = ::open(FPaths[fileId].c_str(), O_RDWR | O_CLOEXEC);
        if (FHandles[fileId] < 0)
            RaiseIo("Cannot open", FPaths[fileId]);
    }
    return FHandles[fileId];
}

void TJournalPathTarget::WriteAt(std::uint32_t fileId, std::uint64_t offset,
                                 std::span<const std::byte> bytes) {
    int fd = Handle(fileId);
    WriteAll(fd, bytes.data(), bytes.size(), offset, FPaths[fileId]);
}

void TJournalPathTarget::CutTo(std::uint32_t fileId, std::uint64_t size) {
    int fd = Handle(fileId);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        RaiseIo("Cannot read", FPaths[fileId]);
    if (static_cast<std::uint64_t>(st.st_size) > size &&
        ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        RaiseIo("Cannot cut", FPaths[fileId]);
    }
}

void TJournalPathTarget::Sync(std::uint32_t fileId) {
    SyncHandle(Handle(fileId), FPaths[fileId]);
}

bool TJournalPathTarget::ReadAt(std::uint32_t fileId, std::uint64_t offset,
                                std::span<std::byte> out) {
    if (fileId >= FPaths.size()) {
        return false;
    }
    int fd = ::open(FPaths[fileId].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == out.size();
}

bool TJournalTarget::ReadAt(std::uint32_t, std::uint64_t, std::span<std::byte>) { return false; }

// ---------------------------------------------------------------------------------------------
// Commit records

void WriteCommitRecord(const std::string& path, const std::vector<std::string>& names, bool sync) {
    if (names.size() > kMaxCommitNames) {
        throw EJournalError(EJournalError::TKind::Io, 0, "Too many names for " + path);
    }
    std::vector<std::byte> bytes(12);
    std::memcpy(bytes.data(), kCommitMagic, 8);
    Put32(bytes.data() + 8, static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names) {
        if (name.size() > 0xFFFF) {
            throw EJournalError(EJournalError::TKind::Io, 0, "Name too long for " + path);
        }
        std::size_t at = bytes.size();
        bytes.resize(at + 2 + name.size());
        Put16(bytes.data() + at, static_cast<std::uint16_t>(name.size()));
        std::memcpy(bytes.data() + at + 2, name.data(), name.size());
    }
    std::size_t at = bytes.size();
    bytes.resize(at + 4);
    Put32(bytes.data() + at, Crc(0, bytes.data(), at));

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            throw EJournalError(EJournalError::TKind::Exists, EEXIST,
                                "Commit record " + path + " already exists");
        }
        RaiseIo("Cannot create", path);
    }
    try {
        WriteAll(fd, bytes.data(), bytes.size(), 0, path);
        if (sync)
            SyncHandle(fd, path);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    ::close(fd);
    if (sync)
        SyncFolder(path);
}

std::vector<std::string> ReadCommitRecord(const std::string& path) {
    bool missing = false;
    std::vector<std::byte> bytes = ReadWholeFile(path, &missing);
    if (missing) {
        errno = ENOENT;
        RaiseIo("Cannot open", path);
    }
    auto damaged = [&](const char* why) {
        throw EJournalError(EJournalError::TKind::Damaged, 0,
                            "Commit record " + path + " is damaged: " + why);
    };
    if (bytes.size() < 16 || std::memcmp(bytes.data(), kCommitMagic, 8) != 0) {
        damaged("not a commit record");
    }
    std::size_t end = bytes.size() - 4;
    if (Crc(0, bytes.data(), end) != Get32(bytes.data() + end))
        damaged("checksum");
    std::uint32_t count = Get32(bytes.data() + 8);
    if (count > (end - 12) / 2)
        damaged("name count");
    std::vector<std::string> names;
    std::size_t pos = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - pos < 2)
            damaged("cut short");
        std::size_t size = Get16(bytes.data() + pos);
        pos += 2;
        if (end - pos < size)
            damaged("cut short");
        names.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos), size);
        pos += size;
    }
    if (pos != end)
        damaged("bytes after the last name");
    return names;
}

void RemoveCommitRecord(const std::string& path, bool sync) {
    RemoveFile(path, sync);
}

}  // namespace platform::journal
