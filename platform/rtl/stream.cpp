/*
 * Moves bytes between callers and either a vector in memory or a POSIX file descriptor. The base
 * class builds whole-count transfers, copying and a default size query out of the virtual Read,
 * Write and Seek. Short counts travel up as plain return values and become exceptions in
 * ReadBuffer and WriteBuffer; loading, saving and copying go through these two and so fail rather
 * than stop early.
 */
#include "platform/rtl/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

constexpr int64_t kCopyChunk = 64 * 1024;

std::string SystemMessage(int error) { return std::strerror(error); }

}  // namespace

int64_t TStream::Size() {
    // Measures by seeking to the end and back, so the caller's position survives; streams that
    // know their size directly override this.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError("Stream read error");
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError("Stream write error");
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
    int64_t copied = 0;
    // For 150000 bytes the passes move 65536, 65536 and 18928. A source that ends early raises
    // EReadError, with the chunks before it already written.
    while (copied < count) {
        const int64_t n = std::min(count - copied, kCopyChunk);
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        copied += n;
    }
    return copied;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t available = static_cast<int64_t>(FData.size()) - FPosition;
    // After a seek past the end available is negative: 10 bytes at position 12 give -2, which the
    // clamp turns into a read of 0.
    const int64_t n = std::max<int64_t>(0, std::min(count, available));
    if (n > 0) {
        std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
    }
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) {
        return 0;
    }
    const int64_t end = FPosition + count;
    // Grows only when the write passes the end, so overwriting in the middle keeps the tail. With
    // 4 bytes and position 6, writing 2 resizes to 8, and bytes 4 and 5 are zero.
    if (end > static_cast<int64_t>(FData.size())) {
        FData.resize(static_cast<size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) {
        base = FPosition;
    } else if (origin == TSeekOrigin::soEnd) {
        base = static_cast<int64_t>(FData.size());
    }
    if (base + offset < 0) {
        throw EStreamError("Invalid stream position");
    }
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0) {
        throw EStreamError("Invalid stream size");
    }
    FData.resize(static_cast<size_t>(size));
    FPosition = std::min(FPosition, size);
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.Size();
    FData.assign(static_cast<size_t>(size), 0);
    source.ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) {
    target.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& path) {
    TFileStream file(path, fmCreate);
    SaveToStream(file);
}

TFileStream::TFileStream(const std::string& path, uint16_t mode) : FFileName(path) {
    // fmCreate is a pattern of eight bits, so the whole pattern is compared; share bits lie below
    // it and do not disturb the match.
    if ((mode & fmCreate) == fmCreate) {
        FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) {
            throw EFCreateError("Cannot create file \"" + path + "\". " + SystemMessage(errno));
        }
        return;
    }
    int flags = O_RDONLY;
    // The low two bits pick the access: fmOpenRead | fmShareDenyWrite is 0x0020, which masks to 0
    // and stays read-only.
    switch (mode & 0x3) {
        case fmOpenWrite:
            flags = O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags = O_RDWR;
            break;
        default:
            break;
    }
    FHandle = ::open(path.c_str(), flags | O_CLOEXEC);
    if (FHandle < 0) {
        throw EFOpenError("Cannot open file \"" + path + "\". " + SystemMessage(errno));
    }
    struct stat info;
    // Opening a directory read-only succeeds on POSIX, so it is refused here. The descriptor is
    // closed by hand because a destructor does not run for an object whose constructor throws.
    if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + path + "\". " + SystemMessage(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // One read may return less than asked, so the loop goes on until count is reached, the
        // file ends or an error occurs. A signal (EINTR) just repeats the call; other errors end
        // as a short count.
        const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (result < 0) {
        throw EStreamError("Invalid stream position");
    }
    return static_cast<int64_t>(result);
}

int64_t TFileStream::Size() {
    // Asks the system directly, so unlike the inherited version the position is not touched.
    struct stat info;
    if (::fstat(FHandle, &info) != 0) {
        throw EStreamError("Cannot read the size of \"" + FFileName + "\". " + SystemMessage(errno));
    }
    return static_cast<int64_t>(info.st_size);
}

void TFileStream::SetSize(int64_t size) {
    if (size < 0 || ::ftruncate(FHandle, static_cast<off_t>(size)) != 0) {
        throw EWriteError("Stream write error");
    }
    // ftruncate does not move the file offset, so a position now past the end is brought back, as
    // TMemoryStream does.
    if (Position() > size) {
        Seek(size, TSeekOrigin::soBeginning);
    }
}

}  // namespace platform
