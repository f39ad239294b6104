/*
 * Forwards each engine-level MD5 and Blowfish call to the platform object it is given, keeping no
 * state of its own. An incremental digest runs Md5Init, Md5Update for each piece, then Md5Final; a
 * CBC sequence runs BlowfishInit and then one call for each 8-byte block, in order.
 */
#include "engines/tarn/core/tarn_crypto.h"

#include <cstring>

namespace tarn {

void Md5Init(TMd5Context& context) {
    context.Init();
}

void Md5Update(TMd5Context& context, const void* data, size_t length) {
    context.Update(data, length);
}

void Md5Final(TDigest& digest, TMd5Context& context) {
    digest = context.Final();
}

TDigest Md5OfBuffer(const void* data, size_t length) {
    return platform::crypto::Md5OfBuffer(data, length);
}

TDigest Md5OfString(std::string_view text) {
    return platform::crypto::Md5OfString(text);
}

bool SameDigest(const TDigest& a, const TDigest& b) {
    return a == b;
}

void BlowfishInit(BlowfishContext& context, const void* key, size_t keyLength, const uint8_t* iv) {
    context.Initialize(key, keyLength, iv);
}

void BlowfishEncryptBlock(const BlowfishContext& context, const uint8_t* input, uint8_t* output) {
    context.EncryptBlock(input, output);
}

void BlowfishDecryptBlock(const BlowfishContext& context, const uint8_t* input, uint8_t* output) {
    context.DecryptBlock(input, output);
}

void BlowfishEncryptCBC(BlowfishContext& context, const uint8_t* input, uint8_t* output) {
    // The context works in place on output, so the block is copied there first; memmove also copes
    // with overlapping buffers.
    if (input != output)
        std::memmove(output, input, 8);
    context.EncryptBlockCBC(output);
}

void BlowfishDecryptCBC(BlowfishContext& context, const uint8_t* input, uint8_t* output) {
    // Copying first leaves the caller's ciphertext unchanged unless the buffers overlap.
    if (input != output)
        std::memmove(output, input, 8);
    context.DecryptBlockCBC(output);
}

void BlowfishResetChain(BlowfishContext& context) {
    context.ResetChain();
}

}  // namespace tarn
