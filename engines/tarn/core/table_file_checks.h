#pragma once
// What the three table files (data, index, BLOB) share when they open: the check of the format
// version and the signature digest at bytes 8..24 of their headers, and the engine's size
// limits and lock-region values.

#include <cstdint>
#include <functional>

#include "engines/tarn/core/data_engine.h"

namespace tarn {

// Version 6 with the digest of the configured or of the default signature passes. Otherwise
// `raise` gets 12035 for the versions 0..5 (an older format the table upgrade converts) and
// 12036 for any other version or a foreign signature.
void CheckTableFileIdentity(uint8_t version, const uint8_t* signature,
                            const std::function<void(TErrorCode)>& raise);

// The limits of the started engine; before Start, those its LargeFileSupport setting gives.
TLockRegions EngineLimits();

}  // namespace tarn
