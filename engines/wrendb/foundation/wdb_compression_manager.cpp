/*
 * Turns the rest of one memory stream into a zlib stream in another, and back, through a 64 KB
 * output buffer. Both directions read straight from the source's memory, write each chunk to the
 * target as it is produced, and move the source position only after success. Failures get their
 * text from ReasonText and are raised through CompressError or UncompressError, which do not
 * return; the state structs then release zlib's memory as the exception unwinds.
 */
#include "engines/wrendb/foundation/wdb_compression_manager.h"

#include <zlib.h>

#include <string>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr uInt kOutputChunk = 65536;

// zlib's reason for a failure, with a capital first letter ("incorrect data check" ->
// "Incorrect data check"); the code's generic text when zlib gives none.
std::u16string ReasonText(int code, const char* message) {
    // inflate returns this when a stream asks for a preset dictionary. None is ever supplied here,
    // so it ends the work like an error.
    if (code == Z_NEED_DICT) {
        return u"Missing dictionary";
    }
    // zlib's own message is used for data errors only; the other codes get the fixed texts below.
    // The test for an empty message keeps text[0] valid.
    if (message != nullptr && *message != '\0' && code == Z_DATA_ERROR) {
        std::u16string text = platform::text::U16(message);
        if (text[0] >= u'a' && text[0] <= u'z') {
            text[0] = static_cast<char16_t>(text[0] - u'a' + u'A');
        }
        return text;
    }
    switch (code) {
        case Z_DATA_ERROR:
            return u"Data error";
        case Z_MEM_ERROR:
            return u"Memory error";
        case Z_BUF_ERROR:
            return u"Buffer error";
        case Z_STREAM_ERROR:
            return u"Stream error";
        case Z_VERSION_ERROR:
            return u"Incompatible version";
        default:
            return u"Unknown error";
    }
}

// Ends the zlib state on every exit.
struct DeflateState {
    z_stream stream{};
    // Set only after a successful init, so a failed init is not followed by an end call.
    bool open = false;
    ~DeflateState() {
        if (open) {
            deflateEnd(&stream);
        }
    }
};

struct InflateState {
    z_stream stream{};
    bool open = false;
    ~InflateState() {
        if (open) {
            inflateEnd(&stream);
        }
    }
};

}  // namespace

void TWDBCompressionManager::CompressError(std::u16string_view text) {
    RaiseWDBError(kErrorCompress, texts::kCompress, {text});
}

void TWDBCompressionManager::UncompressError(std::u16string_view text) {
    RaiseWDBError(kErrorUncompress, texts::kUncompress, {text});
}

void TWDBCompressionManager::DoProgress(int32_t done, int32_t total) {
    if (OnProgress) {
        OnProgress(done, total);
    }
}

void TWDBCompressionManager::SetCompressionLevel(int32_t level) {
    // zlib's marker for its default level, -1, is refused too.
    if (level < 0 || level > 9) {
        CompressError(u"Invalid compression level");
    }
    FCompressionLevel = level;
}

void TWDBCompressionManager::Compress(TWDBMemoryStream& source, TWDBMemoryStream& target) {
    const int32_t remaining = source.GetRemaining();
    DeflateState state;
    int rc = deflateInit2(&state.stream, FCompressionLevel, Z_DEFLATED, kWindowBits, kMemoryLevel,
                          Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        CompressError(ReasonText(rc, state.stream.msg));
    }
    state.open = true;
    // zlib reads from the source's own memory during the whole loop, so source and target must be
    // different streams: a write that grew the source would leave this pointer dangling.
    state.stream.next_in = const_cast<Bytef*>(source.Memory() + source.Position());
    state.stream.avail_in = static_cast<uInt>(remaining);
    std::string out(kOutputChunk, '\0');
    do {
        state.stream.next_out = reinterpret_cast<Bytef*>(out.data());
        state.stream.avail_out = kOutputChunk;
        // All input is present from the start, so each call asks to finish, and Z_OK means only
        // that the output buffer filled up. A result of 150,000 bytes takes three rounds: 65,536,
        // 65,536 and 18,928.
        rc = deflate(&state.stream, Z_FINISH);
        // Z_BUF_ERROR is not fatal in zlib: the call could make no progress, and the next round
        // offers an empty buffer again.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            CompressError(ReasonText(rc, state.stream.msg));
        }
        const uInt produced = kOutputChunk - state.stream.avail_out;
        if (produced > 0 && target.Write(out.data(), static_cast<int32_t>(produced)) !=
                                static_cast<int32_t>(produced)) {
            CompressError(u"Buffer error");
        }
        DoProgress(static_cast<int32_t>(state.stream.total_in), remaining);
    } while (rc != Z_STREAM_END);
    // Reached only once the whole stream is written; after an error the source still stands where
    // it started.
    source.Seek(remaining, kSeekFromCurrent);
}

void TWDBCompressionManager::Uncompress(TWDBMemoryStream& source, TWDBMemoryStream& target) {
    const int32_t remaining = source.GetRemaining();
    InflateState state;
    int rc = inflateInit2(&state.stream, kWindowBits);
    if (rc != Z_OK) {
        UncompressError(ReasonText(rc, state.stream.msg));
    }
    state.open = true;
    state.stream.next_in = const_cast<Bytef*>(source.Memory() + source.Position());
    state.stream.avail_in = static_cast<uInt>(remaining);
    std::string out(kOutputChunk, '\0');
    const int32_t start = source.Position();
    for (;;) {
        state.stream.next_out = reinterpret_cast<Bytef*>(out.data());
        state.stream.avail_out = kOutputChunk;
        rc = inflate(&state.stream, Z_NO_FLUSH);
        // The output is written before rc is looked at, as the call that returns Z_STREAM_END
        // usually delivers the last bytes too.
        const uInt produced = kOutputChunk - state.stream.avail_out;
        if (produced > 0 && target.Write(out.data(), static_cast<int32_t>(produced)) !=
                                static_cast<int32_t>(produced)) {
            UncompressError(u"Buffer error");
        }
        if (rc == Z_STREAM_END) {
            break;
        }
        // With the input used up, zlib may still hold output that did not fit the buffer, so a
        // round that produced bytes is followed by another.
        if (rc == Z_OK && (state.stream.avail_in > 0 || produced > 0)) {
            DoProgress(static_cast<int32_t>(state.stream.total_in), remaining);
            continue;
        }
        // Z_OK without progress and no input left is data that ends early, as zlib reports it.
        UncompressError(ReasonText(rc == Z_OK ? Z_BUF_ERROR : rc, state.stream.msg));
    }
    // total_in counts the bytes of the zlib stream only, so data behind it stays unread: a start
    // of 10 and 40 bytes consumed give position 50, even if the source holds 100.
    source.SetPosition(start + static_cast<int64_t>(state.stream.total_in));
}

}  // namespace wrendb
