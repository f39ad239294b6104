// Our MD5 and Blowfish-CBC beside OpenSSL's on 4 KiB buffers. OpenSSL's Blowfish lives in its
// legacy provider; when that provider does not load, only our cipher is measured.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "platform/crypto/blowfish.h"
#include "platform/crypto/md5.h"

namespace {

// A multiple of both block sizes: 512 Blowfish blocks with no tail, or 64 MD5 blocks followed by
// one block of padding alone.
constexpr std::size_t kBufferSize = 4096;

// The bytes are the same on each call, so both libraries start from equal input. The factor 131 is
// odd, so any 256 consecutive bytes hold each value once.
std::vector<std::uint8_t> MakeBuffer() {
    std::vector<std::uint8_t> buffer(kBufferSize);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return buffer;
}

void BM_Md5_Ours(benchmark::State& state) {
    const auto buffer = MakeBuffer();
    for (auto _ : state) {
        // Keeps the digest observable, so the compiler cannot drop the hashing as unused work.
        benchmark::DoNotOptimize(platform::crypto::Md5OfBuffer(buffer.data(), buffer.size()));
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Md5_Ours);

void BM_Md5_OpenSSL(benchmark::State& state) {
    const auto buffer = MakeBuffer();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_md5();
    unsigned char digest[16];
    unsigned int length = 0;
    for (auto _ : state) {
        // Restarts the one context for each message, so its allocation stays outside the timed
        // loop.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_Md5_OpenSSL);

void BM_BlowfishCbc_Ours(benchmark::State& state) {
    auto buffer = MakeBuffer();
    const auto key = platform::crypto::Md5OfString("benchmark key");
    platform::crypto::Blowfish cipher;
    cipher.Initialize(key.data(), key.size());
    for (auto _ : state) {
        // Works in place on the previous iteration's output, which avoids a copy in the timed
        // loop; each run still starts from the initial block.
        cipher.EncryptCBC(buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_BlowfishCbc_Ours);

void BM_BlowfishCbcDecrypt_Ours(benchmark::State& state) {
    auto buffer = MakeBuffer();
    const auto key = platform::crypto::Md5OfString("benchmark key");
    platform::crypto::Blowfish cipher;
    cipher.Initialize(key.data(), key.size());
    for (auto _ : state) {
        // Any bytes will do as ciphertext here, as there is no padding or integrity check that
        // could fail.
        cipher.DecryptCBC(buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}
BENCHMARK(BM_BlowfishCbcDecrypt_Ours);

// One CBC run per buffer from a zero start value, as our EncryptCBC does.
void OpenSslBlowfishCbc(benchmark::State& state, int encrypt) {
    // Static, so the providers are loaded once for both benchmarks that come through here.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // it is loaded by name as well.
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* bf = legacy ? EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr) : nullptr;
    (void)deflt;
    // Covers both a provider that did not load and a failed fetch; the return keeps the timed loop
    // from being entered after the skip.
    if (bf == nullptr) {
        state.SkipWithError("OpenSSL legacy provider (Blowfish) not available");
        return;
    }
    auto buffer = MakeBuffer();
    const auto key = platform::crypto::Md5OfString("benchmark key");
    const unsigned char iv[8] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The 16-byte MD5 digest matches the default key length of BF-CBC, so no length has to be set.
    EVP_CipherInit_ex2(ctx, bf, key.data(), iv, encrypt, nullptr);
    // With padding on, a deciphering update would hold back the last block; off, all 4096 bytes
    // are written by the update alone.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLength = 0;
    for (auto _ : state) {
        // The null cipher and key keep the existing key schedule, so key setup is not timed, just
        // as on our side.
        EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, encrypt, nullptr);  // restart the chain
        EVP_CipherUpdate(ctx, buffer.data(), &outLength, buffer.data(),
                         static_cast<int>(buffer.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    // The fetched cipher is a reference of its own, released separately from the context.
    EVP_CIPHER_free(bf);
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}

void BM_BlowfishCbc_OpenSSL(benchmark::State& state) {
    OpenSslBlowfishCbc(state, 1);
}
BENCHMARK(BM_BlowfishCbc_OpenSSL);
void BM_BlowfishCbcDecrypt_OpenSSL(benchmark::State& state) {
    OpenSslBlowfishCbc(state, 0);
}
BENCHMARK(BM_BlowfishCbcDecrypt_OpenSSL);

}  // namespace

BENCHMARK_MAIN();
