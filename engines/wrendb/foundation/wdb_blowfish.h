#pragma once
// `TWDBBlowfish`: the cipher with which a memory stream (wdb_memory_stream.h) enciphers
// configuration and catalog files, table files and client/server messages: Blowfish as its
// author published it, in CBC mode, keyed with the 16 bytes of a TWDBDigest and a chaining
// start of all zero. Each enciphered run is an independent chain: the stream calls ResetChain
// after every run.
//
// Wraps platform::crypto::Blowfish. Must be keyed with Initialize before use; the chain moves
// from block to block until ResetChain. One owner; not thread-safe.

#include <cstdint>

#include "platform/crypto/blowfish.h"

namespace wrendb {

class TWDBDigest;

class TWDBBlowfish {
public:
    TWDBBlowfish() = default;

    // Key schedule from keyLength (1..56) key bytes; initialBlock (8 bytes) or all zero becomes
    // the initial and the current chaining block. Raises platform::Exception for a bad length.
    void Initialize(const void* key, size_t keyLength, const uint8_t* initialBlock = nullptr);
    // Keyed with the 16 bytes of a digest, zero start block.
    void Initialize(const TWDBDigest& digest);

    // The 8 bytes at buffer + offset, in place, in CBC mode.
    void EncryptBlockCBC(uint8_t* buffer, size_t offset) noexcept {
        FCipher.EncryptBlockCBC(buffer + offset);
    }
    void DecryptBlockCBC(uint8_t* buffer, size_t offset) noexcept {
        FCipher.DecryptBlockCBC(buffer + offset);
    }
    void ResetChain() noexcept { FCipher.ResetChain(); }

    // One CBC run over the whole 8-byte blocks of length bytes (a shorter tail stays plain),
    // then the chain restarts.
    void EncryptRun(uint8_t* buffer, size_t length) noexcept { FCipher.EncryptCBC(buffer, length); }
    void DecryptRun(uint8_t* buffer, size_t length) noexcept { FCipher.DecryptCBC(buffer, length); }

private:
    platform::crypto::Blowfish FCipher;
};

}  // namespace wrendb
