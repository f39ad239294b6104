#pragma once
// Support routines over the operating system: error numbers, processes and threads, critical
// sections, manual-reset events and files. File and registry routines report failure in their
// result (never raise); the caller turns the last OS error into an engine code with
// `LastOSErrorToEngineError` or `TDataEngine::SaveLastOSError`.
//
// File names are the engine's 8-bit texts (code page 1252) and may use "\" as the delimiter;
// they are converted to UTF-8 with "/" here, at the operating-system edge.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/tarn/core/tarn_codes.h"

namespace tarn {

// errno -> engine code:
//   ENOENT, ENOTDIR (file or path not found)             11010
//   EMFILE, ENFILE (too many open files)                 11012
//   EACCES, EPERM, EROFS, EEXIST, ETXTBSY, EAGAIN (denied, sharing violation, exists)  11013
//   EBADF (invalid handle)                               11014
//   ENOMEM (out of memory)                               11016
//   ENODEV, ENXIO (invalid drive)                        11023
//   EXDEV (not the same device)                          11025
//   any other                                            11047
TErrorCode OSErrorToEngineError(int osError) noexcept;
// The engine code of the calling thread's errno.
TErrorCode LastOSErrorToEngineError() noexcept;
int LastOSError() noexcept;

// An engine name (1252 bytes, "\" or "/" delimiters) as a UTF-8 path with "/" delimiters.
std::string ToOSPath(std::string_view name);
// A UTF-8 path from the system as an engine name (characters 1252 lacks become "?").
std::string FromOSPath(std::string_view path);

}  // namespace tarn
