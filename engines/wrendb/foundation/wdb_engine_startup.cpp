/*
 * Builds the engine's process-wide objects on the first of nested initialise calls and releases
 * them on the matching last finalise, with one mutex guarding the count and the version pointer.
 */
#include "engines/wrendb/foundation/wdb_engine_startup.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engines/wrendb/foundation/wdb_char_set.h"
#include "engines/wrendb/foundation/wdb_version_info.h"

namespace wrendb {

namespace {

constexpr int32_t kEngineCharSetCount = 19;

// A function-local static is constructed on first call, so static initialisers in other units can
// already lock it.
std::mutex& UnitsLock() {
    static std::mutex lock;
    return lock;
}

int32_t gUseCount = 0;
std::unique_ptr<TWDBVersionInfo> gVersionInfo;

}  // namespace

void InitializeEngineUnits() {
    std::lock_guard guard(UnitsLock());
    if (gUseCount++ > 0) {
        return;
    }
    gVersionInfo = std::make_unique<TWDBVersionInfo>(GetRunningModuleFileName());
    InitializeSockets();
    for (int32_t id = 1; id <= kEngineCharSetCount; ++id) {
        EngineCharSet(static_cast<TWDBCharSetId>(id));
    }
    std::srand(static_cast<unsigned>(
        std::chrono::system_clock::now().time_since_epoch().count()));
}

void FinalizeEngineUnits() {
    std::lock_guard guard(UnitsLock());
    // Testing for 0 first keeps an unmatched call from driving the count negative; a count of 2
    // drops to 1 and releases nothing.
    if (gUseCount == 0 || --gUseCount > 0) {
        return;
    }
    // The character sets stay until the process ends (they are built once and never freed).
    FinalizeSockets();
    gVersionInfo.reset();
}

int32_t EngineUnitsUseCount() {
    std::lock_guard guard(UnitsLock());
    return gUseCount;
}

// The lock covers only the pointer read, so callers must keep their own use count while using the
// result.
const TWDBVersionInfo* RunningModuleVersionInfo() {
    std::lock_guard guard(UnitsLock());
    return gVersionInfo.get();
}

}  // namespace wrendb
