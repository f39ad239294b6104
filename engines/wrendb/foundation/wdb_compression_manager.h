#pragma once
// `TWDBCompressionManager`: compresses and restores byte streams for the engine (table files
// copied into backups and update files, compressed BLOB columns, client/server messages).
//
// The compressed form is the zlib stream format (RFC 1950): a two-byte header (0x78 0x9C at
// the default level 6), deflate data (RFC 1951) and the Adler-32 of the uncompressed bytes in
// big-endian order; zlib produces and reads it with a 32 KB window (15 bits) and memory level
// 8. Level 0 produces stored blocks.
//
// Each session and each comms manager owns one instance; an instance is not thread-safe.
// Errors: EWDBException 1200 "An error occurred while compressing data (%s)" and 1201 "An
// error occurred while uncompressing data (%s)" with zlib's reason ("Incorrect data check",
// "Incorrect header check", "Buffer error" for data that ends too early, ...). What was
// appended to the target before a failure stays there.

#include <cstdint>
#include <functional>
#include <string_view>

namespace wrendb {

class TWDBMemoryStream;

class TWDBCompressionManager {
public:
    static constexpr int32_t kDefaultCompressionLevel = 6;

    // Level 6.
    TWDBCompressionManager() = default;
    virtual ~TWDBCompressionManager() = default;
    TWDBCompressionManager(const TWDBCompressionManager&) = delete;
    TWDBCompressionManager& operator=(const TWDBCompressionManager&) = delete;

    [[noreturn]] virtual void CompressError(std::u16string_view text);
    [[noreturn]] virtual void UncompressError(std::u16string_view text);
    // Calls OnProgress when assigned (bytes done, bytes in all).
    virtual void DoProgress(int32_t done, int32_t total);

    int32_t CompressionLevel() const noexcept { return FCompressionLevel; }
    // Raises 1200 "Invalid compression level" outside 0..9; the level is then unchanged.
    void SetCompressionLevel(int32_t level);

    // Compresses the bytes of source from its position to its end (source ends at its end)
    // and writes the whole zlib stream to target at target's position.
    void Compress(TWDBMemoryStream& source, TWDBMemoryStream& target);
    // Reads one zlib stream from source's position (source ends after it) and writes the
    // restored bytes to target at target's position. Raises 1201 for data that is not one
    // whole valid zlib stream.
    void Uncompress(TWDBMemoryStream& source, TWDBMemoryStream& target);

    // Nothing in the engine assigns it.
    std::function<void(int32_t, int32_t)> OnProgress;

private:
    int32_t FCompressionLevel = kDefaultCompressionLevel;
};

}  // namespace wrendb
