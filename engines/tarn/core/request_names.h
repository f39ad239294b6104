#pragma once
// The names of the Tarn request codes, as the server writes them into its log.
// Pure function: thread-safe.

#include <string>

#include "engines/tarn/core/tarn_codes.h"

namespace tarn {

// The constant name of a request code ("REQUEST_PROCEDURE"), or "" for any other code.
std::string RequestName(TRequestCode code);

}  // namespace tarn
