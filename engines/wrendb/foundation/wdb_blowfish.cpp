#include "engines/wrendb/foundation/wdb_blowfish.h"

#include "engines/wrendb/foundation/wdb_digest.h"

namespace wrendb {

void TWDBBlowfish::Initialize(const void* key, size_t keyLength, const uint8_t* initialBlock) {
    FCipher.Initialize(key, keyLength, initialBlock);
}

void TWDBBlowfish::Initialize(const TWDBDigest& digest) {
    FCipher.Initialize(digest.Data().data(), TWDBDigest::kSize, nullptr);
}

}  // namespace wrendb
