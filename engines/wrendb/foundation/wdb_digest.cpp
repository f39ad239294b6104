/*
 * Fills a 16-byte MD5 digest from text or raw bytes and moves it to and from a stream as bare
 * bytes.
 */
#include "engines/wrendb/foundation/wdb_digest.h"

#include "engines/wrendb/foundation/wdb_stream.h"
#include "platform/crypto/md5.h"

namespace wrendb {

void TWDBDigest::DigestString(std::u16string_view text) {
    FData = platform::crypto::Md5OfUtf16LE(text);
}

void TWDBDigest::DigestAnsiString(std::string_view text) {
    FData = platform::crypto::Md5OfString(text);
}

void TWDBDigest::DigestBuffer(const void* data, size_t length) {
    FData = platform::crypto::Md5OfBuffer(data, length);
}

void TWDBDigest::WriteToStream(TWDBStream& stream) const {
    stream.Write(FData.data(), static_cast<int32_t>(kSize));
}

// The count is the caller's sign of a short read: compare it with kSize before using the digest.
int32_t TWDBDigest::ReadFromStream(TWDBStream& stream) {
    return stream.Read(FData.data(), static_cast<int32_t>(kSize));
}

}  // namespace wrendb
