#include "engines/wrendb/foundation/wdb_os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "platform/base/exception.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr size_t kMaxFoundNameLength = 260;

std::u16string ErrnoText(int code) { return GetSystemErrorMessage(code); }

std::u16string MessageOf(const std::exception& e) {
    if (const auto* p = dynamic_cast<const platform::Exception*>(&e)) {
        return p->Message();
    }
    return platform::text::U16(e.what());
}

bool StatPath(const std::string& path, struct statx& info) {
    return statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
}

int64_t CreatedOf(const struct statx& info) {
    if ((info.stx_mask & STATX_BTIME) != 0) {
        return UnixTimeToTimeStamp(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    }
    // File systems without a birth time: the last change of the file's status stands in.
    return UnixTimeToTimeStamp(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
}

int64_t ModifiedOf(const struct statx& info) {
    return UnixTimeToTimeStamp(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
}

bool RangeFitsOffT(int64_t offset, int64_t length) {
    return length >= 1 && offset >= 0 && offset <= INT64_MAX - length;
}

// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) the open-file-description lock of a byte range
// without waiting; false when the descriptor is closed, the range is invalid or refused.
bool SetRangeLock(int handle, short type, int64_t offset, int64_t length) {
    if (handle < 0 || !RangeFitsOffT(offset, length)) {
        return false;
    }
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    return ::fcntl(handle, F_OFD_SETLK, &range) == 0;
}

}  // namespace

namespace {

// Narrows the leading ASCII code units of name to out[..] eight at a time, each "\\" turned
// into "/", and returns how many it did: it stops before the first group of eight holding a
// unit from 0x80 on, or with fewer than eight left.
size_t NarrowAsciiRuns(std::u16string_view name, char* out) noexcept {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    for (; i + 8 <= name.size(); i += 8) {
        const __m128i units =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128());
        if (_mm_movemask_epi8(ascii) != 0xFFFF) {
            break;
        }
        __m128i bytes = _mm_packus_epi16(units, units);
        const __m128i isBackslash = _mm_cmpeq_epi8(bytes, backslash);
        bytes = _mm_or_si128(_mm_andnot_si128(isBackslash, bytes),
                             _mm_and_si128(isBackslash, slash));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
#endif
    return i;
}

}  // namespace

namespace {

// Narrows the leading ASCII code units of name to out[..], each "\\" turned into "/", and
// returns how many it did (name.size() when all of it is ASCII).
size_t NarrowAsciiPath(std::u16string_view name, char* out) noexcept {
    size_t i = NarrowAsciiRuns(name, out);
    for (; i < name.size() && name[i] < 0x80; ++i) {
        out[i] = name[i] == u'\\' ? '/' : static_cast<char>(name[i]);
    }
    return i;
}

// The system path of a name for the system calls that follow at once: a short ASCII path (the
// usual one) lies in the object itself, any other is NormalizeOSPath's text. Opens and stats of
// the files a session uses make one each, with no allocation.
class TOSPath {
public:
    explicit TOSPath(std::u16string_view name) {
        if (name.size() < sizeof(FShort) && NarrowAsciiPath(name, FShort) == name.size()) {
            FShort[name.size()] = '\0';
            FPath = FShort;
        } else {
            FLong = NormalizeOSPath(name);
            FPath = FLong.c_str();
        }
    }
    TOSPath(const TOSPath&) = delete;
    TOSPath& operator=(const TOSPath&) = delete;

    const char* c_str() const noexcept { return FPath; }

private:
    char FShort[256];
    std::string FLong;
    const char* FPath = nullptr;
};

}  // namespace

std::string NormalizeOSPath(std::u16string_view name) {
    // Paths are mostly ASCII, whose UTF-8 is the same bytes: one pass, eight units at a time
    // where the processor allows it; any other text goes through the converter.
    std::string ascii(name.size(), '\0');
    if (NarrowAsciiPath(name, ascii.data()) == name.size()) {
        return ascii;
    }
    std::u16string path(name);
    for (char16_t& ch : path) {
        if (ch == u'\\') {
            ch = u'/';
        }
    }
    return platform::text::U8(path);
}

int64_t UnixTimeToTimeStamp(int64_t seconds, int64_t nanoseconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    TWDBTimeStampParts parts;
    parts.Year = local.tm_year + 1900;
    parts.Month = local.tm_mon + 1;
    parts.Day = local.tm_mday;
    parts.Hour = local.tm_hour;
    parts.Minute = local.tm_min;
    parts.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
    parts.MSecond = static_cast<int32_t>(nanoseconds / 1000000);
    int64_t timeStamp = 0;
    return EncodeTimeStampValue(parts, false, timeStamp) ? timeStamp : 0;
}

int32_t ReadFullyAt(int handle, void* buffer, int32_t count, int64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(handle, out + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t WriteFullyAt(int handle, const void* buffer, int32_t count, int64_t offset) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(handle, in + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing would be tried for ever: it fails like an error.
            if (n == 0) {
                errno = EIO;
            }
            return done > 0 ? done : -1;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

namespace {

std::atomic<uint32_t> gForkGeneration{1};

void MoveForkGeneration() {
    // 0 stands for "not watched": a wrap skips it.
    if (gForkGeneration.fetch_add(1) + 1 == 0) {
        gForkGeneration.fetch_add(1);
    }
}

}  // namespace

uint32_t ForkGeneration() noexcept {
    // Both sides move: the child's descriptors are copies, and so the parent's are shared.
    static const bool watching =
        ::pthread_atfork(nullptr, MoveForkGeneration, MoveForkGeneration) == 0;
    return watching ? gForkGeneration.load(std::memory_order_relaxed) : 0;
}

// ---- TWDBOSFile -----------------------------------------------------------------------------

namespace {

// The usual open of an existing file in three system calls: read-write, a regular file with a
// write bit in its mode, the sharing lock taken; the descriptor (and the size its fstat saw),
// or -1 with nothing left open for anything else (missing, a folder, read-only, held
// exclusively elsewhere), whose reason the checked open finds and reports.
int OpenWritable(const TOSPath& path, bool exclusive, int64_t& size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    size = info.st_size;
    return fd;
}

}  // namespace

TWDBOSFile::~TWDBOSFile() { CloseHandle(); }

void TWDBOSFile::CloseHandle() noexcept {
    FPosition = 0;
    // The descriptor's locks, those owed to this close among them, go with it.
    FOwedCount = 0;
    FSeenSize = -1;
    if (FHandle >= 0) {
        // close(2) releases the descriptor even when it reports an error; nothing to retry.
        ::close(FHandle);
        FHandle = -1;
    }
}

void TWDBOSFile::OpenHandle(bool create) {
    const std::string path = NormalizeOSPath(FileName());
    int flags = (ReadOnly() ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    mode_t mode = 0666;
    if (create) {
        flags |= O_CREAT;
        if (Temporary()) {
            flags |= O_EXCL | O_NOFOLLOW;
            mode = 0600;
        }
    }
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        RaiseLastOSError();
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        RaiseLastOSError();
    }
    // Windows share modes, emulated: exclusive opens exclude every other open.
    const bool exclusive = Exclusive() || Manager().IsExclusive();
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        RaiseLastOSError();
    }
    // A file found empty is left as it is: truncating it would gain nothing and would mark it
    // for the file system's "replaced by truncation" guard, which writes all its data back at
    // close (tens of milliseconds for a large copy).
    if (create && !Temporary() && !(::fstat(fd, &info) == 0 && info.st_size == 0) &&
        ::ftruncate(fd, 0) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        RaiseLastOSError();
    }
    // A created file is empty now; an opened one is as the first fstat saw it.
    FSeenSize = create ? 0 : info.st_size;
    FHandle = fd;
    FHandleGeneration = ForkGeneration();
}

int64_t TWDBOSFile::GetSize() {
    std::lock_guard guard(Section());
    struct stat info {};
    if (FHandle < 0 || ::fstat(FHandle, &info) != 0) {
        return 0;
    }
    FSeenSize = info.st_size;
    return info.st_size;
}

int64_t TWDBOSFile::LastSeenSize() {
    {
        std::lock_guard guard(Section());
        if (FSeenSize >= 0) {
            return FSeenSize;
        }
    }
    return GetSize();
}

void TWDBOSFile::SetSize(int64_t size) {
    std::lock_guard guard(Section());
    SetSizeHeld(size);
}

void TWDBOSFile::SetSizeHeld(int64_t size) {
    if (size < 0) {
        errno = EINVAL;
        RaiseLastOSError();
    }
    if (::ftruncate(FHandle, size) != 0) {
        RaiseLastOSError();
    }
    FSeenSize = size;
}

int64_t TWDBOSFile::GetCreated() {
    std::lock_guard guard(Section());
    struct statx info {};
    return StatPath(NormalizeOSPath(FileName()), info) ? CreatedOf(info) : 0;
}

int64_t TWDBOSFile::GetModified() {
    std::lock_guard guard(Section());
    struct statx info {};
    return StatPath(NormalizeOSPath(FileName()), info) ? ModifiedOf(info) : 0;
}

std::unique_ptr<TWDBFileStream> TWDBOSFile::CreateStream() {
    std::lock_guard guard(Section());
    // The manager creates only files that no stream has open, so no handle is open here.
    CloseHandle();
    SetReadOnly(false);
    SetReadOnlyAttribute(false);
    try {
        OpenHandle(true);
    } catch (const std::exception& e) {
        CreateFileError(MessageOf(e));
    }
    try {
        return TWDBFile::CreateStream();
    } catch (...) {
        if (OpenCount() == 0) {
            CloseHandle();
        }
        throw;
    }
}

std::unique_ptr<TWDBFileStream> TWDBOSFile::OpenStream(bool readOnly) {
    std::lock_guard guard(Section());
    if (OpenCount() == 0) {
        CloseHandle();
        SetReadOnly(false);
        SetReadOnlyAttribute(false);
        FHandle = OpenWritable(TOSPath(FileName()), Exclusive() || Manager().IsExclusive(),
                               FSeenSize);
        FHandleGeneration = ForkGeneration();
    }
    if (OpenCount() == 0 && FHandle < 0) {
        const std::string path = NormalizeOSPath(FileName());
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            OpenFileError(ErrnoText(ENOENT));
        }
        if (S_ISDIR(info.st_mode)) {
            OpenFileError(ErrnoText(EISDIR));
        }
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(path.c_str(), W_OK) != 0) {
            SetReadOnly(true);
            SetReadOnlyAttribute(true);
        }
        try {
            OpenHandle(false);
        } catch (const std::exception& e) {
            if (ReadOnly()) {
                OpenFileError(MessageOf(e));
            }
            SetReadOnly(true);
            try {
                OpenHandle(false);
            } catch (const std::exception& again) {
                OpenFileError(MessageOf(again));
            }
        }
    }
    try {
        return OpenStreamHeld(readOnly);
    } catch (...) {
        if (OpenCount() == 0) {
            CloseHandle();
        }
        throw;
    }
}

void TWDBOSFile::CloseStream() {
    std::lock_guard guard(Section());
    CloseStreamHeld();
    // What UnlockRegionAtClose owed is paid here when the descriptor stays (another stream
    // opened meanwhile) or a fork since its open shares it: its close would drop no lock then.
    if (FOwedCount > 0 && (OpenCount() > 0 || FHandleGeneration != ForkGeneration())) {
        for (size_t i = 0; i < FOwedCount; ++i) {
            UnlockAcrossProcessesHeld(FOwedUnlocks[i]);
        }
        FOwedCount = 0;
    }
    if (OpenCount() == 0) {
        CloseHandle();
    }
}

namespace {

// Windows refuses to rename or delete a file that any process has open; here an exclusive
// flock that cannot be had while another descriptor holds a sharing lock stands in for that
// check. Returns an open descriptor holding the lock (-1 with errno set when refused).
int HoldExclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        errno = EBUSY;
        return -1;
    }
    return fd;
}

}  // namespace

void TWDBOSFile::Rename(std::u16string_view newName) {
    std::lock_guard guard(Section());
    const std::string from = NormalizeOSPath(FileName());
    const std::u16string target(newName);
    const std::string to = NormalizeOSPath(target);
    const int held = HoldExclusively(from);
    if (held < 0) {
        RenameFileError(target, ErrnoText(errno));
    }
    // Like MoveFile: an existing target is refused, never replaced.
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
        struct stat info {};
        if (::lstat(to.c_str(), &info) == 0) {
            errno = EEXIST;
        } else {
            result = ::rename(from.c_str(), to.c_str());
        }
    }
    const int code = errno;
    ::close(held);
    if (result != 0) {
        RenameFileError(target, ErrnoText(code));
    }
    TWDBFile::Rename(target);
}

void TWDBOSFile::Delete() {
    std::lock_guard guard(Section());
    const std::string path = NormalizeOSPath(FileName());
    struct stat info {};
    // A symbolic link is removed itself, never followed.
    const bool isLink = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    const int held = isLink ? -2 : HoldExclusively(path);
    if (held == -1) {
        DeleteFileError(ErrnoText(errno));
    }
    const int result = ::unlink(path.c_str());
    const int code = errno;
    if (held >= 0) {
        ::close(held);
    }
    if (result != 0) {
        DeleteFileError(ErrnoText(code));
    }
}

void TWDBOSFile::Flush() {
    std::lock_guard guard(Section());
    if (FHandle >= 0 && ::fsync(FHandle) != 0) {
        RaiseLastOSError();
    }
}

int32_t TWDBOSFile::Read(void* buffer, int32_t count) {
    std::lock_guard guard(Section());
    return ReadHeld(buffer, count);
}

int32_t TWDBOSFile::ReadHeld(void* buffer, int32_t count) {
    if (FHandle < 0) {
        return -1;
    }
    const int32_t done = ReadFullyAt(FHandle, buffer, count, FPosition);
    if (done > 0) {
        FPosition += done;
        if (FSeenSize >= 0 && FPosition > FSeenSize) {
            FSeenSize = FPosition;
        }
    }
    return done;
}

int32_t TWDBOSFile::ReadSomeHeld(void* buffer, int32_t count) {
    if (FHandle < 0) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    ssize_t n = 0;
    do {
        n = ::pread(FHandle, buffer, static_cast<size_t>(count), static_cast<off_t>(FPosition));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return -1;
    }
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TWDBOSFile::CopyHeldTo(TWDBFile& target, int32_t count) {
    auto* disk = dynamic_cast<TWDBOSFile*>(&target);
    if (disk == nullptr || disk == this || FHandle < 0 || disk->FHandle < 0) {
        return TWDBFile::CopyHeldTo(target, count);
    }
    int32_t done = 0;
    while (done < count) {
        loff_t from = FPosition;
        loff_t to = disk->FPosition;
        const ssize_t n = ::copy_file_range(FHandle, &from, disk->FHandle, &to,
                                            static_cast<size_t>(count - done), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                // The system cannot copy between these two: the rest goes through a buffer.
                const int32_t rest = TWDBFile::CopyHeldTo(target, count - done);
                return rest < 0 ? -1 : done + rest;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        FPosition += n;
        disk->FPosition += n;
        disk->FSeenSize = disk->FSeenSize >= 0 ? std::max(disk->FSeenSize, disk->FPosition) : -1;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t TWDBOSFile::Write(const void* buffer, int32_t count) {
    std::lock_guard guard(Section());
    return WriteHeld(buffer, count);
}

int32_t TWDBOSFile::WriteHeld(const void* buffer, int32_t count) {
    if (FHandle < 0) {
        return -1;
    }
    const int32_t done = WriteFullyAt(FHandle, buffer, count, FPosition);
    if (done > 0) {
        FPosition += done;
        if (FSeenSize >= 0 && FPosition > FSeenSize) {
            FSeenSize = FPosition;
        }
    }
    return done;
}

int64_t TWDBOSFile::Seek(int64_t offset, uint8_t origin) {
    std::lock_guard guard(Section());
    return SeekHeld(offset, origin);
}

int64_t TWDBOSFile::SeekHeld(int64_t offset, uint8_t origin) {
    if (FHandle < 0) {
        return 0;
    }
    int64_t base = 0;
    if (origin == 1) {
        base = FPosition;
    } else if (origin == 2) {
        struct stat info {};
        if (::fstat(FHandle, &info) != 0) {
            return FPosition;
        }
        base = info.st_size;
        FSeenSize = info.st_size;
    }
    // Like the system's seek: a position before the start is refused and the old one stays.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        return FPosition;
    }
    FPosition = base + offset;
    return FPosition;
}

bool TWDBOSFile::LockRegion(int64_t offset, int64_t length) {
    std::lock_guard guard(Section());
    if (!LockRegionHeld(offset, length)) {
        return false;
    }
    if (Manager().IsExclusive()) {
        return true;
    }
    if (SetRangeLock(FHandle, ReadOnly() ? F_RDLCK : F_WRLCK, offset, length)) {
        return true;
    }
    UnlockRegionHeld(offset);
    return false;
}

bool TWDBOSFile::UnlockRegion(int64_t offset, int64_t /*length*/) {
    std::lock_guard guard(Section());
    if (Manager().IsExclusive()) {
        return UnlockRegionHeld(offset);
    }
    return UnlockAcrossProcessesHeld(offset);
}

bool TWDBOSFile::UnlockRegionAtClose(int64_t offset) {
    std::lock_guard guard(Section());
    if (Manager().IsExclusive()) {
        return UnlockRegionHeld(offset);
    }
    // A shared manager drops a disk file from its registry at its last close, the in-process
    // list with it, and the system drops the descriptor's locks: nothing is left to undo.
    if (OpenCount() == 1 && FHandle >= 0 && FOwedCount < kMaxOwedUnlocks &&
        FHandleGeneration != 0 && FHandleGeneration == ForkGeneration()) {
        size_t index = 0;
        if (!FindLock(offset, index)) {
            return false;
        }
        FOwedUnlocks[FOwedCount++] = offset;
        return true;
    }
    return UnlockAcrossProcessesHeld(offset);
}

bool TWDBOSFile::UnlockAcrossProcessesHeld(int64_t offset) {
    size_t index = 0;
    if (!FindLock(offset, index) || FHandle < 0) {
        return false;
    }
    const TWDBFileLock held = LockAt(index, offset);
    ReserveSplit(index, offset, offset);
    if (!SetRangeLock(FHandle, F_UNLCK, held.StartOffset, held.Length)) {
        return false;
    }
    EraseLocks(index, offset, offset);
    return true;
}

bool TWDBOSFile::LockAdjacentRegions(int64_t offset, int64_t length, int64_t nextLength) {
    std::lock_guard guard(Section());
    if (!LockAdjacentRegionsHeld(offset, length, nextLength)) {
        return false;
    }
    if (Manager().IsExclusive()) {
        return true;
    }
    // The two held ranges are one span of this process's (the in-process list refuses
    // overlaps), which the system locks as two adjacent ones would be.
    if (SetRangeLock(FHandle, ReadOnly() ? F_RDLCK : F_WRLCK, offset, length + nextLength)) {
        return true;
    }
    UnlockRegionHeld(offset + length);
    UnlockRegionHeld(offset);
    return false;
}

bool TWDBOSFile::UnlockAdjacentRegions(int64_t offset, int64_t next) {
    std::lock_guard guard(Section());
    if (Manager().IsExclusive()) {
        return TWDBFile::UnlockAdjacentRegions(offset, next);
    }
    size_t index = 0;
    int64_t last = 0;
    if (FHandle < 0 || !FindAdjacentRanges(offset, next, index, last)) {
        return false;
    }
    ReserveSplit(index, offset, next);
    if (!SetRangeLock(FHandle, F_UNLCK, offset, last - offset + 1)) {
        return false;
    }
    EraseAdjacentRanges(index, offset, next);
    return true;
}

bool TWDBOSFile::UnlockByteRun(int64_t offset, int64_t count) {
    std::lock_guard guard(Section());
    if (Manager().IsExclusive()) {
        return TWDBFile::UnlockByteRun(offset, count);
    }
    size_t index = 0;
    if (FHandle < 0 || !FindByteRun(offset, count, index)) {
        return false;
    }
    ReserveSplit(index, offset, offset + count - 1);
    if (!SetRangeLock(FHandle, F_UNLCK, offset, count)) {
        return false;
    }
    EraseLocks(index, offset, offset + count - 1);
    return true;
}

bool TWDBOSFile::LockByteRunAcrossProcesses(int64_t offset, int64_t count) {
    std::lock_guard guard(Section());
    size_t index = 0;
    if (!FindByteRun(offset, count, index)) {
        return false;
    }
    if (Manager().IsExclusive()) {
        return true;
    }
    return SetRangeLock(FHandle, ReadOnly() ? F_RDLCK : F_WRLCK, offset, count);
}

// ---- TWDBOSFileManager ----------------------------------------------------------------------

std::u16string TWDBOSFileManager::NormalizeFileName(std::u16string_view name) const {
    std::u16string result(name);
    size_t i = 0;
#if defined(__SSE2__)
    // Eight units at a time: the registry's names are whole paths.
    const __m128i backslash = _mm_set1_epi16(static_cast<short>(u'\\'));
    const __m128i slash = _mm_set1_epi16(static_cast<short>(u'/'));
    for (; i + 8 <= result.size(); i += 8) {
        auto* at = reinterpret_cast<__m128i*>(result.data() + i);
        const __m128i units = _mm_loadu_si128(at);
        const __m128i isBackslash = _mm_cmpeq_epi16(units, backslash);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(isBackslash, units),
                                          _mm_and_si128(isBackslash, slash)));
    }
#endif
    for (; i < result.size(); ++i) {
        if (result[i] == u'\\') {
            result[i] = u'/';
        }
    }
    return result;
}

bool TWDBOSFileManager::IsNormalFileName(std::u16string_view name) const {
    // Asked at every open, search and release of a path of some 80 units: eight units a step.
    const __m128i backslash = _mm_set1_epi16(static_cast<short>(u'\\'));
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        const __m128i units =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, backslash)) != 0) {
            return false;
        }
    }
    return name.substr(i).find(u'\\') == std::u16string_view::npos;
}

void TWDBOSFileManager::FindFiles(std::u16string_view mask, bool withExtension,
                                  TWDBStringsList& list) {
    const std::u16string normal = NormalizeFileName(mask);
    const size_t sep = normal.rfind(u'/');
    const std::u16string folder =
        sep == std::u16string::npos ? std::u16string(u".") : normal.substr(0, sep + 1);
    const std::u16string pattern = sep == std::u16string::npos ? normal : normal.substr(sep + 1);
    const std::string folderPath = NormalizeOSPath(folder.empty() ? u"/" : folder);
    DIR* dir = ::opendir(folderPath.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName(entry->d_name);
        if (entryName == "." || entryName == "..") {
            continue;
        }
        const std::u16string name = platform::text::U16(entryName);
        if (name.size() > kMaxFoundNameLength ||
            !MatchesWildcard(name, pattern, 0, IsCaseSensitive())) {
            continue;
        }
        struct stat info {};
        const std::string full = folderPath + (folderPath.ends_with('/') ? "" : "/") + entryName;
        if (::stat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
            continue;
        }
        list.Add(withExtension ? name : RemoveFileExtension(name));
    }
    ::closedir(dir);
}

bool TWDBOSFileManager::FileExists(std::u16string_view name) {
    return TWDBFileManager::FileExists(name) || StoredFileExists(name);
}

bool TWDBOSFileManager::StoredFileExists(std::u16string_view name) {
    struct stat info {};
    return ::stat(TOSPath(name).c_str(), &info) == 0;
}

int64_t TWDBOSFileManager::GetFileCreated(std::u16string_view name) {
    struct statx info {};
    if (!StatPath(NormalizeOSPath(name), info) || S_ISDIR(info.stx_mode)) {
        return 0;
    }
    return CreatedOf(info);
}

int64_t TWDBOSFileManager::GetFileModified(std::u16string_view name) {
    struct statx info {};
    if (!StatPath(NormalizeOSPath(name), info) || S_ISDIR(info.stx_mode)) {
        return 0;
    }
    return ModifiedOf(info);
}

int64_t TWDBOSFileManager::GetFileSize(std::u16string_view name) {
    struct statx info {};
    if (!StatPath(NormalizeOSPath(name), info) || S_ISDIR(info.stx_mode)) {
        return 0;
    }
    return static_cast<int64_t>(info.stx_size);
}

bool TWDBOSFileManager::DirectoryExists(std::u16string_view path) {
    struct stat info {};
    return ::stat(TOSPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool TWDBOSFileManager::ForceDirectories(std::u16string_view path) {
    if (path.empty()) {
        return true;
    }
    const std::u16string folder = RemoveTrailingBackslash(path);
    // The root ("/" trimmed to nothing) and a drive-like name ("C:") exist by definition.
    if (folder.empty() || (folder.size() == 2 && folder[1] == u':')) {
        return true;
    }
    if (DirectoryExists(folder)) {
        return true;
    }
    const std::u16string parent = ExtractPathDirectory(folder);
    if (parent != folder && !ForceDirectories(parent.empty() ? u"/" : parent)) {
        return false;
    }
    return ::mkdir(NormalizeOSPath(folder).c_str(), 0777) == 0 || DirectoryExists(folder);
}

bool TWDBOSFileManager::RemoveDirectory(std::u16string_view path) {
    if (path.empty()) {
        return true;
    }
    return ::rmdir(NormalizeOSPath(RemoveTrailingBackslash(path)).c_str()) == 0;
}

bool TWDBOSFileManager::ForcePrivateDirectory(std::u16string_view path) {
    const std::string folder = NormalizeOSPath(RemoveTrailingBackslash(path));
    if (folder.empty()) {
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

}  // namespace wrendb
