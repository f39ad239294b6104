#include "engines/wrendb/foundation/wdb_blowfish.h"

#include <array>

#include "engines/wrendb/foundation/wdb_digest.h"

namespace wrendb {

void TWDBBlowfish::Initialize(const void* key, size_t keyLength, const uint8_t* initialBlock) {
    FCipher.Initialize(key, keyLength, initialBlock);
}

void TWDBBlowfish::Initialize(const TWDBDigest& digest) {
    // Every configuration, catalog and table file a session opens keys a cipher with the same
    // digest, and the key schedule costs some five hundred block encipherments: each thread
    // keeps the last schedule it built and copies it while the digest stays the same.
    struct Schedule {
        bool Keyed = false;
        std::array<uint8_t, TWDBDigest::kSize> Key{};
        platform::crypto::Blowfish Cipher;
    };
    thread_local Schedule last;
    if (!last.Keyed || last.Key != digest.Data()) {
        last.Keyed = false;
        last.Cipher.Initialize(digest.Data().data(), TWDBDigest::kSize, nullptr);
        last.Key = digest.Data();
        last.Keyed = true;
    }
    FCipher = last.Cipher;
}

}  // namespace wrendb
