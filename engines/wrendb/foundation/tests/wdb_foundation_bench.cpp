// The hot paths of the foundation beside the nearest outside reference, in one binary:
//   CRC-32        TWDBMemoryStream::CalcCRC32          zlib crc32
//   MD5           TWDBDigest                           OpenSSL EVP MD5
//   Blowfish-CBC  TWDBMemoryStream::Encrypt            OpenSSL BF_cbc_encrypt
//   collation     CompareTextCollated (German, CI)     ICU ucol_strcoll
//   binary        CompareTextCollated (binary)         std::u16string_view::compare
//   typed writes  TWDBMemoryStream::WriteInteger x 1024  std::vector<uint8_t> append
// Buffers are 4 KiB, texts 1,000 characters differing in their last character.

#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <unicode/ucol.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace {

// 4096 is a multiple of Blowfish's 8-byte block, so CBC needs no padding, and equals 1024 integers
// of four bytes. The stream-write benchmarks rely on that second equality when they report their
// throughput.
constexpr int kBufferSize = 4096;

// The content is the same on every run: 7, 138, then 2 * 131 + 7 = 269, which the cast cuts to 13.
// Since 131 is odd, each run of 256 bytes holds every byte value once.
std::vector<uint8_t> Buffer() {
    std::vector<uint8_t> data(kBufferSize);
    for (int i = 0; i < kBufferSize; ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return data;
}

// Two results share a prefix of 999 characters, running a to z repeatedly and ending in k (998 %
// 26 = 10). A comparison therefore can't decide before the thousandth character.
std::u16string Text(char16_t last) {
    std::u16string text;
    for (int i = 0; i < 999; ++i) {
        text.push_back(static_cast<char16_t>(u'a' + i % 26));
    }
    text.push_back(last);
    return text;
}

void BM_CRC32_WrenDB(benchmark::State& state) {
    wrendb::TWDBMemoryStream stream(-1);
    const auto data = Buffer();
    // Filling the stream before the loop keeps the copy out of the measured time.
    stream.Write(data.data(), kBufferSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stream.CalcCRC32(0));
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_CRC32_WrenDB);

void BM_CRC32_Zlib(benchmark::State& state) {
    const auto data = Buffer();
    for (auto _ : state) {
        // The leading 0 is zlib's start value for a new checksum, so each pass computes the CRC of
        // the whole buffer afresh.
        benchmark::DoNotOptimize(crc32(0, data.data(), kBufferSize));
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_CRC32_Zlib);

void BM_MD5_WrenDB(benchmark::State& state) {
    const auto data = Buffer();
    // One digest object serves all passes, which leaves its construction out of the timing.
    wrendb::TWDBDigest digest;
    for (auto _ : state) {
        digest.DigestBuffer(data.data(), kBufferSize);
        benchmark::DoNotOptimize(digest.Data());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_MD5_WrenDB);

void BM_MD5_OpenSSL(benchmark::State& state) {
    const auto data = Buffer();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // The one-shot call covers setup, hashing and finish, and stores the digest size, 16 for
        // MD5, in length.
        EVP_Digest(data.data(), kBufferSize, out, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_MD5_OpenSSL);

void BM_BlowfishCBC_WrenDB(benchmark::State& state) {
    wrendb::TWDBDigest key;
    key.DigestString(u"password");
    wrendb::TWDBMemoryStream stream(-1);
    stream.SetEncryptionKey(key);
    const auto data = Buffer();
    stream.Write(data.data(), kBufferSize);
    for (auto _ : state) {
        // Each pass starts from position 0 again, whatever position the previous pass left behind.
        stream.SetPosition(0);
        stream.Encrypt(0);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_BlowfishCBC_WrenDB);

void BM_BlowfishCBC_OpenSSL(benchmark::State& state) {
    wrendb::TWDBDigest key;
    key.DigestString(u"password");
    BF_KEY schedule;
    // The schedule is built once, outside the timing, from 16 bytes of the digest of the same
    // password the WrenDB benchmark uses.
    BF_set_key(&schedule, 16, key.Data().data());
    auto data = Buffer();
    for (auto _ : state) {
        // BF_cbc_encrypt writes the last cipher block back into iv, so a fresh one is needed for
        // each pass to start a new chain.
        unsigned char iv[8] = {};
        // Input and output are the same buffer, so each pass encrypts the previous result. The
        // amount of work stays the same.
        BF_cbc_encrypt(data.data(), data.data(), kBufferSize, &schedule, iv, BF_ENCRYPT);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_BlowfishCBC_OpenSSL);

void BM_CompareCollated_WrenDB(benchmark::State& state) {
    const std::u16string a = Text(u'x');
    const std::u16string b = Text(u'y');
    // 1031 fits in the lowest 11 bits, so it can't collide with bit 20; the combined value is
    // 1049607.
    const int32_t collation = 1031 | (1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wrendb::CompareTextCollated(collation, a, b, false, 0));
    }
}
BENCHMARK(BM_CompareCollated_WrenDB);

void BM_CompareCollated_ICU(benchmark::State& state) {
    const std::u16string a = Text(u'x');
    const std::u16string b = Text(u'y');
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("de_DE", &status);
    // Secondary strength ignores case but still tells accents apart, to match the case-insensitive
    // collation on the other side.
    ucol_setStrength(collator, UCOL_SECONDARY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()),
                                              b.data(), static_cast<int32_t>(b.size())));
    }
    ucol_close(collator);
}
BENCHMARK(BM_CompareCollated_ICU);

void BM_CompareBinary_WrenDB(benchmark::State& state) {
    const std::u16string a = Text(u'x');
    const std::u16string b = Text(u'y');
    for (auto _ : state) {
        benchmark::DoNotOptimize(wrendb::CompareTextCollated(0, a, b, false, 0));
    }
}
BENCHMARK(BM_CompareBinary_WrenDB);

void BM_CompareBinary_StringView(benchmark::State& state) {
    const std::u16string a = Text(u'x');
    const std::u16string b = Text(u'y');
    for (auto _ : state) {
        // The view refers to the string's own storage, so no text is copied inside the loop.
        benchmark::DoNotOptimize(std::u16string_view(a).compare(b));
    }
}
BENCHMARK(BM_CompareBinary_StringView);

void BM_StreamWrites_WrenDB(benchmark::State& state) {
    for (auto _ : state) {
        // The stream is created inside the loop, so every pass also pays for construction and
        // growth, as the vector version does.
        wrendb::TWDBMemoryStream stream(1);
        for (int32_t i = 0; i < 1024; ++i) {
            stream.WriteInteger(i);
        }
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_StreamWrites_WrenDB);

void BM_StreamWrites_Vector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        for (int32_t i = 0; i < 1024; ++i) {
            const size_t at = bytes.size();
            // The old size is taken before resize, and data() is read after it, because growing
            // may move the storage.
            bytes.resize(at + 4);
            std::memcpy(bytes.data() + at, &i, 4);
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_StreamWrites_Vector);

}  // namespace

BENCHMARK_MAIN();
