/*
 * Checks a table header's version before its signature, so digests are compared for version 6
 * alone, and picks the size limits by whether the engine is active.
 */
#include "engines/tarn/core/table_file_checks.h"

#include <cstring>

#include "engines/tarn/core/tarn_crypto.h"

namespace tarn {

void CheckTableFileIdentity(uint8_t version, const uint8_t* signature,
                            const std::function<void(TErrorCode)>& raise) {
    if (version != 6) {
        raise(TDataEngine::IsKnownTableVersion(version) ? TARN_OLDVERSION : TARN_BADSIGNATURE);
        return;
    }
    // Hashed once, on the first call that gets this far; the configured digest is fetched on each
    // call.
    static const TDigest kDefault = Md5OfString(kDefaultEngineSignature);
    const TDigest& configured = Engine().SignatureDigest();
    // `signature` must point to at least 16 readable bytes.
    if (std::memcmp(signature, configured.data(), 16) == 0) {
        return;
    }
    if (std::memcmp(signature, kDefault.data(), 16) == 0) {
        return;
    }
    raise(TARN_BADSIGNATURE);
}

TLockRegions EngineLimits() {
    const TDataEngine& e = Engine();
    if (e.Active()) {
        return e.LockRegions();
    }
    // Worked out anew on each call, so the result follows the setting until the engine is active.
    return TLockRegions::For(e.Settings().LargeFileSupport);
}

}  // namespace tarn
