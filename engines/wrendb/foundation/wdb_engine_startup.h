#pragma once
// Start-up and shut-down of the engine's process-wide objects.
//
// Before any engine object exists the engine needs a few process-wide objects, read-only
// afterwards and shared by every thread without locks:
//   - the version information of the running program (TWDBVersionInfo);
//   - the nineteen engine character sets (wdb_char_set.h), built here ahead of first use;
//   - the random-number generator of the C library, seeded from the clock.
// What the original units built besides needs nothing here: zlib's code tables and the
// keyword, error, date, configuration and stop-word tables are constant data; the decimal
// separators are read from the format settings at every conversion; the socket layer of
// Linux needs no library start-up (InitializeSockets is that layer's own and empty here); a
// C++ program is multi-threaded from the start.
//
// A counter guards the units: the first InitializeEngineUnits builds, the matching last
// FinalizeEngineUnits releases, so a unit used by several others (or several engines) is set
// up once and released once. The engine manager calls the pair from its constructor and
// destructor, so the objects exist before the first engine object and go after the last; a
// program may hold them longer with a TWDBEngineUnits object. Calls are serialised by a lock.

#include <cstdint>

namespace wrendb {

class TWDBVersionInfo;

// Builds the process-wide objects on the first call; counts nested calls.
void InitializeEngineUnits();
// Releases them when the count returns to 0; nothing when it already is 0.
void FinalizeEngineUnits();
// The number of InitializeEngineUnits calls not yet finalised.
int32_t EngineUnitsUseCount();
// The version information of the running program; nullptr outside start-up and shut-down.
const TWDBVersionInfo* RunningModuleVersionInfo();

// The socket layer's start-up and shut-down: nothing to do on Linux.
inline void InitializeSockets() {}
inline void FinalizeSockets() {}

// Holds the engine units for its lifetime.
class TWDBEngineUnits {
public:
    TWDBEngineUnits() { InitializeEngineUnits(); }
    ~TWDBEngineUnits() { FinalizeEngineUnits(); }
    TWDBEngineUnits(const TWDBEngineUnits&) = delete;
    TWDBEngineUnits& operator=(const TWDBEngineUnits&) = delete;
};

}  // namespace wrendb
