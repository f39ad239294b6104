#pragma once
// The Tarn engine's crypto routines: MD5 digests (RFC 1321) and the Blowfish cipher with CBC
// chaining, as thin wrappers over platform/crypto, whose `Blowfish` object is the engine's
// 4,184-byte `BlowfishContext` (IV 8 bytes, chain 8 bytes, four S-boxes, P-array).
//
// The engine keys Blowfish with the 16-byte MD5 digest of a password's 8-bit characters and
// never passes an IV, so default contexts start every buffer from eight zero bytes. The
// engine-level entry points with their replaceable hooks (`TDataEngine::DoCryptoInit`,
// `EncryptBuffer`, `DecryptBuffer`) are in data_engine.h.
//
// MD5 state lives in the caller's context; a cipher context carries its chain, so its owner
// serialises its use.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crypto/blowfish.h"
#include "platform/crypto/md5.h"

namespace tarn {

using TMd5Context = platform::crypto::Md5;
using TDigest = platform::crypto::Md5Digest;
using BlowfishContext = platform::crypto::Blowfish;

constexpr size_t kDigestSize = 16;
constexpr size_t kBlowfishContextSize = BlowfishContext::kContextSize;  // 4,184

void Md5Init(TMd5Context& context);
void Md5Update(TMd5Context& context, const void* data, size_t length);
// The digest; the context is wiped.
void Md5Final(TDigest& digest, TMd5Context& context);
TDigest Md5OfBuffer(const void* data, size_t length);
// The digest of the text's 8-bit characters (no length byte, no terminator).
TDigest Md5OfString(std::string_view text);
bool SameDigest(const TDigest& a, const TDigest& b);

// Key setup; `iv` is 8 bytes or nullptr (eight zero bytes). Raises platform::Exception for a key
// length outside 1..56 bytes.
void BlowfishInit(BlowfishContext& context, const void* key, size_t keyLength, const uint8_t* iv);
// One 8-byte block, ECB.
void BlowfishEncryptBlock(const BlowfishContext& context, const uint8_t* input, uint8_t* output);
void BlowfishDecryptBlock(const BlowfishContext& context, const uint8_t* input, uint8_t* output);
// One 8-byte block in CBC mode (input and output may be the same address).
void BlowfishEncryptCBC(BlowfishContext& context, const uint8_t* input, uint8_t* output);
void BlowfishDecryptCBC(BlowfishContext& context, const uint8_t* input, uint8_t* output);
// The chain value becomes the IV again.
void BlowfishResetChain(BlowfishContext& context);

}  // namespace tarn
