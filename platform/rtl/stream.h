#pragma once
// The platform's streams: `TStream`, the base of every byte stream the components hand out
// (BLOB streams derive from it), and the two plain streams `TMemoryStream` (bytes in memory)
// and `TFileStream` (a file).
//
// Read and Write move the position and answer how many bytes they moved (a short read at the
// end is no error); ReadBuffer and WriteBuffer insist on the whole count and raise EReadError
// "Stream read error" / EWriteError "Stream write error". Seeking past the end is allowed;
// a later write fills the gap with zeros.
//
// TFileStream opens with the platform's mode values (fmCreate, fmOpenRead, fmOpenWrite,
// fmOpenReadWrite); the share-mode bits are accepted and ignored here (file locking belongs to
// the engines' file layer). Failures raise EFCreateError "Cannot create file \"%s\". %s" and
// EFOpenError "Cannot open file \"%s\". %s" with the system's message. Paths are UTF-8.
//
// Streams are not thread-safe; each has one owner. Destructors never throw.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/exception.h"

namespace platform {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // The new position; raises EStreamError for a negative result.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies `count` bytes from the source's position; count 0 copies the whole source from
    // its start. Answers the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

protected:
    TStream() = default;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;

    // The bytes (valid until the next change of size).
    uint8_t* Memory() noexcept { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const noexcept { return FData; }
    void Clear();

    // Replace the content with the whole of `source` (from its start) or of a file; position 0.
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& path);
    // Write the whole content (position unchanged).
    void SaveToStream(TStream& target);
    void SaveToFile(const std::string& path);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

class TFileStream : public TStream {
public:
    // `mode`: fmCreate (create or truncate, read and write) or fmOpenRead / fmOpenWrite /
    // fmOpenReadWrite, possibly with share bits.
    TFileStream(const std::string& path, uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    const std::string& FileName() const noexcept { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

}  // namespace platform
