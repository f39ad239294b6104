/*
 * Keeps one reference-counted engine component per process in front of the core that Engine()
 * returns, which holds the running state. Settings live in the component's fields and are copied
 * to the core by the setters and again by PushSettings just before a start. Sessions register by
 * raw pointer under a recursive lock and are deactivated in reverse order of registration before
 * the core stops. InitializeTarnComponents takes one count on the engine and makes the default
 * session; FinalizeTarnComponents gives that count back, and the last release stops the core and
 * deletes the component.
 */
#include "engines/tarn/components/tarn_engine.h"

#include <algorithm>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/data/db_error.h"

namespace tarn {

namespace {

// The process-wide state of the unit. Changed only by start-up, shutdown, Create and Free, on
// the thread that owns the components.
TTarnEngine* gEngine = nullptr;
// Nested InitializeTarnComponents calls are counted here; gUnitEngine holds the single engine
// count they share, however many calls there are.
int gUnitInitCount = 0;
TTarnEngine* gUnitEngine = nullptr;

// Indexed by the numeric value of TExtension, like FExtensions, so the order here must follow the
// enumerators. The last three entries repeat the first three.
constexpr const char16_t* kDefaultExtensions[12] = {
    u".dat", u".idx", u".blb", u".dbk", u".ibk", u".bbk",
    u".dup", u".iup", u".bup", u".dat", u".idx", u".blb",
};

// Returns a reference, so the same mapping serves the full copy in PushSettings and the single
// write in SetExtension.
std::string& CoreExtension(TDataEngineSettings& s, TTarnEngine::TExtension which) {
    using E = TTarnEngine::TExtension;
    switch (which) {
        case E::Data:
            return s.TableDataExtension;
        case E::Index:
            return s.TableIndexExtension;
        case E::Blob:
            return s.TableBlobExtension;
        case E::DataBackup:
            return s.TableDataBackupExtension;
        case E::IndexBackup:
            return s.TableIndexBackupExtension;
        case E::BlobBackup:
            return s.TableBlobBackupExtension;
        case E::DataUpgrade:
            return s.TableDataUpgradeExtension;
        case E::IndexUpgrade:
            return s.TableIndexUpgradeExtension;
        case E::BlobUpgrade:
            return s.TableBlobUpgradeExtension;
        case E::DataTemp:
            return s.TableDataTempExtension;
        case E::IndexTemp:
            return s.TableIndexTempExtension;
        case E::BlobTemp:
            return s.TableBlobTempExtension;
    }
    // Reached only by a value outside the enumerators, as a cast can produce; an extra enumerator
    // without a case would silently overwrite the data extension.
    return s.TableDataExtension;
}

// The counterpart of CoreExtension for the six lock values, used by PushSettings and
// SetLockSetting; a value without a case falls back to the read wait time.
uint16_t& CoreLockSetting(TDataEngineSettings& s, TTarnEngine::TLockSetting which) {
    using L = TTarnEngine::TLockSetting;
    switch (which) {
        case L::ReadWaitTime:
            return s.TableReadLockWaitTime;
        case L::ReadRetryCount:
            return s.TableReadLockRetryCount;
        case L::WriteWaitTime:
            return s.TableWriteLockWaitTime;
        case L::WriteRetryCount:
            return s.TableWriteLockRetryCount;
        case L::TransWaitTime:
            return s.TableTransLockWaitTime;
        case L::TransRetryCount:
            return s.TableTransLockRetryCount;
    }
    return s.TableReadLockWaitTime;
}

// Raises through the platform's database error routine (no component prefix: the texts name
// what they are about).
[[noreturn]] void Misuse(std::u16string_view text) {
    platform::DatabaseError(text);
}

}  // namespace

// Each holder gives up one count, and only the release that brings it to zero goes on to tear
// down. With two holders the first release leaves 1 and returns, the second reaches 0 and deletes.
void TTarnEngineRelease::operator()(TTarnEngine* engine) const {
    if (engine == nullptr || --engine->FUserCount > 0) {
        return;
    }
    try {
        engine->SetActive(false);
    } catch (...) {
        // The last release goes on: nothing is left to report a failed stop to.
    }
    // Runs while gEngine still points here, so code called by closing sessions can still reach the
    // engine through EngineComponent and DefaultSession.
    engine->FreeSessions();
    if (gEngine == engine) {
        gEngine = nullptr;
    }
    delete engine;
}

// Hands out a further count on the one instance instead of a second object. A call that finds two
// counts already taken raises, which leaves room for the unit's own count and one other holder.
TTarnEnginePtr TTarnEngine::Create() {
    if (gEngine == nullptr) {
        gEngine = new TTarnEngine();
    } else if (gEngine->FUserCount >= 2) {
        Misuse(ctext::SEngineExists);
    }
    ++gEngine->FUserCount;
    return TTarnEnginePtr(gEngine);
}

// Drops one count exactly as the smart pointer's deleter does, so a TTarnEnginePtr must not still
// own that count. The object may be gone on return.
void TTarnEngine::Free() {
    TTarnEngineRelease()(this);
}

TTarnEngine::TTarnEngine() {
    // The core lives for the process and loads its locales when first used; the components
    // make its sessions TDataSession objects.
    InstallDataSessionFactory(Engine());
    SetDefaults();
}

TTarnEngine::~TTarnEngine() = default;

// Assigns the fields directly, not through the setters, so it does not raise while the core runs.
// In that case the core keeps its present values and receives these at the next start.
void TTarnEngine::SetDefaults() {
    FEngineType = TEngineType::etClient;
    FEngineSignature = AnsiToWide(kDefaultEngineSignature);
    FLargeFileSupport = false;
    FFilterRecordCounts = true;
    FLockFileName = u"tarn.lck";
    FMaxTableDataBufferSize = 32768;
    FMaxTableDataBufferCount = 8192;
    FMaxTableIndexBufferSize = 65536;
    FMaxTableIndexBufferCount = 8192;
    FMaxTableBlobBufferSize = 32768;
    FMaxTableBlobBufferCount = 8192;
    for (size_t i = 0; i < 12; ++i) {
        FExtensions[i] = kDefaultExtensions[i];
    }
    FCreateTempTablesInDatabase = false;
    FTableFilterIndexThreshhold = 1;
    // Indexed by the numeric value of TLockSetting, the same index that PushSettings casts back to
    // pick the core field.
    FLockSettings[0] = 3;
    FLockSettings[1] = 32768;
    FLockSettings[2] = 3;
    FLockSettings[3] = 32768;
    FLockSettings[4] = 3;
    FLockSettings[5] = 32768;
    FTableMaxReadLockCount = 100;
    FServer = TServerSettings();
    if (!Engine().Active()) {
        PushSettings();
    }
}

// Copies the fields to the core without any check, so callers must make sure the core is stopped.
// The lock file name and server settings are absent because SetActive passes them to Start.
void TTarnEngine::PushSettings() const {
    TDataEngine& core = Engine();
    core.SetIsServer(FEngineType == TEngineType::etServer);
    core.SetSignature(WideToAnsi(FEngineSignature));
    TDataEngineSettings& s = core.MutableSettings();
    s.LargeFileSupport = FLargeFileSupport;
    s.MaxTableDataBufferSize = FMaxTableDataBufferSize;
    s.MaxTableDataBufferCount = FMaxTableDataBufferCount;
    s.MaxTableIndexBufferSize = FMaxTableIndexBufferSize;
    s.MaxTableIndexBufferCount = FMaxTableIndexBufferCount;
    s.MaxTableBlobBufferSize = FMaxTableBlobBufferSize;
    s.MaxTableBlobBufferCount = FMaxTableBlobBufferCount;
    for (size_t i = 0; i < 12; ++i) {
        CoreExtension(s, TExtension(i)) = ShortString(WideToAnsi(FExtensions[i]));
    }
    s.CreateTempTablesInDatabase = FCreateTempTablesInDatabase;
    s.TableFilterIndexThreshhold = FTableFilterIndexThreshhold;
    for (size_t i = 0; i < 6; ++i) {
        CoreLockSetting(s, TLockSetting(i)) = FLockSettings[i];
    }
    s.TableMaxReadLockCount = FTableMaxReadLockCount;
}

// Guards the setters. While the component is loading the check passes even if the core is running.
void TTarnEngine::CheckInactive() const {
    if (!IsLoading() && Engine().Active()) {
        Misuse(ctext::SEngineActive);
    }
}

// The component keeps no flag of its own; the core's state is the single answer, and SetActive
// compares against it too.
bool TTarnEngine::Active() const {
    return Engine().Active();
}

void TTarnEngine::SetActive(bool value) {
    TDataEngine& core = Engine();
    // A repeated request does nothing, so OnStartup and OnShutdown do not fire again for a state
    // already reached.
    if (value == core.Active()) {
        return;
    }
    if (value) {
        // Comes before PushSettings because the core is still stopped: the handler can use the
        // setters, and what it changes takes part in this start.
        if (OnStartup) {
            OnStartup(*this);
        }
        PushSettings();
        TServerStartParams server;
        server.ServerName = ShortString(WideToAnsi(FServer.ServerName));
        server.ServerDescription = ShortString(WideToAnsi(FServer.ServerDescription));
        server.ServerMainAddress = ShortString(WideToAnsi(FServer.ServerMainAddress));
        server.ServerMainPort = FServer.ServerMainPort;
        server.ServerMainThreadCacheSize = FServer.ServerMainThreadCacheSize;
        server.ServerAdminAddress = ShortString(WideToAnsi(FServer.ServerAdminAddress));
        server.ServerAdminPort = FServer.ServerAdminPort;
        server.ServerAdminThreadCacheSize = FServer.ServerAdminThreadCacheSize;
        server.ServerEncryptedOnly = FServer.ServerEncryptedOnly;
        server.ServerEncryptionPassword = ShortString(WideToAnsi(FServer.ServerEncryptionPassword));
        server.ServerConfigFileName = ShortString(WideToAnsi(FServer.ServerConfigFileName));
        server.ServerConfigPassword = ShortString(WideToAnsi(FServer.ServerConfigPassword));
        core.Start(ShortString(WideToAnsi(FLockFileName)), server);
        core.StartAdminServer();
        core.StartServer();
    } else {
        // Sessions go first, while the core they work on still runs. If one raises, the core is
        // not stopped and OnShutdown is not called.
        DeactivateSessions();
        core.Stop();
        if (OnShutdown) {
            OnShutdown(*this);
        }
    }
}

// --- Settings -----------------------------------------------------------------------------------

void TTarnEngine::SetEngineType(TEngineType value) {
    // Like the other setters, compares before CheckInactive, so assigning the present value is
    // accepted even while the engine is active.
    if (value == FEngineType) {
        return;
    }
    CheckInactive();
    FEngineType = value;
    Engine().SetIsServer(value == TEngineType::etServer);
}

void TTarnEngine::SetEngineSignature(const std::u16string& value) {
    if (value == FEngineSignature) {
        return;
    }
    CheckInactive();
    FEngineSignature = value;
    Engine().SetSignature(ShortString(WideToAnsi(value)));
}

void TTarnEngine::SetLargeFileSupport(bool value) {
    if (value == FLargeFileSupport) {
        return;
    }
    CheckInactive();
    FLargeFileSupport = value;
    Engine().MutableSettings().LargeFileSupport = value;
}

void TTarnEngine::SetLockFileName(const std::u16string& value) {
    if (value == FLockFileName) {
        return;
    }
    CheckInactive();
    // Has no copy in the core's settings; the name is read from the field when SetActive calls
    // Start.
    FLockFileName = value;
}

namespace {

// The buffer-limit rule: inactive only, a value below the minimum becomes it, copied to the core.
void SetBufferLimit(const TTarnEngine& engine, int32_t& field, int32_t value, int32_t minimum,
                    int32_t TDataEngineSettings::*core) {
    // Compares the value as given, before the minimum is applied. With 8192 stored and 8192 as
    // minimum, a request for 4096 counts as a change and raises on an active engine, though on a
    // stopped one it would store 8192 again.
    if (value == field) {
        return;
    }
    engine.CheckInactive();
    field = std::max(value, minimum);
    Engine().MutableSettings().*core = field;
}

}  // namespace

void TTarnEngine::SetMaxTableDataBufferSize(int32_t value) {
    SetBufferLimit(*this, FMaxTableDataBufferSize, value, 8192,
                   &TDataEngineSettings::MaxTableDataBufferSize);
}
// The minimum is applied silently: a request for 5 stores 16. There is no upper bound in any of
// these limits.
void TTarnEngine::SetMaxTableDataBufferCount(int32_t value) {
    SetBufferLimit(*this, FMaxTableDataBufferCount, value, 16,
                   &TDataEngineSettings::MaxTableDataBufferCount);
}
void TTarnEngine::SetMaxTableIndexBufferSize(int32_t value) {
    SetBufferLimit(*this, FMaxTableIndexBufferSize, value, 32768,
                   &TDataEngineSettings::MaxTableIndexBufferSize);
}
void TTarnEngine::SetMaxTableIndexBufferCount(int32_t value) {
    SetBufferLimit(*this, FMaxTableIndexBufferCount, value, 8,
                   &TDataEngineSettings::MaxTableIndexBufferCount);
}
void TTarnEngine::SetMaxTableBlobBufferSize(int32_t value) {
    SetBufferLimit(*this, FMaxTableBlobBufferSize, value, 8192,
                   &TDataEngineSettings::MaxTableBlobBufferSize);
}
void TTarnEngine::SetMaxTableBlobBufferCount(int32_t value) {
    SetBufferLimit(*this, FMaxTableBlobBufferCount, value, 32,
                   &TDataEngineSettings::MaxTableBlobBufferCount);
}

const std::u16string& TTarnEngine::Extension(TExtension which) const {
    return FExtensions[size_t(which)];
}

void TTarnEngine::SetExtension(TExtension which, const std::u16string& value) {
    std::u16string& field = FExtensions[size_t(which)];
    if (value == field) {
        return;
    }
    CheckInactive();
    // An empty extension is ignored without an error, but only after the activity check, so on an
    // active engine it still raises.
    if (value.empty()) {
        return;
    }
    // The stored form has a leading dot: "db" becomes ".db". The comparison above sees the text as
    // given, so "dat" differs from a stored ".dat" and needs a stopped engine, although the result
    // is the same.
    field = value[0] == u'.' ? value : u"." + value;
    CoreExtension(Engine().MutableSettings(), which) = ShortString(WideToAnsi(field));
}

void TTarnEngine::SetCreateTempTablesInDatabase(bool value) {
    if (value == FCreateTempTablesInDatabase) {
        return;
    }
    CheckInactive();
    FCreateTempTablesInDatabase = value;
    Engine().MutableSettings().CreateTempTablesInDatabase = value;
}

void TTarnEngine::SetTableFilterIndexThreshhold(uint8_t value) {
    if (value == FTableFilterIndexThreshhold) {
        return;
    }
    CheckInactive();
    // A value above 100 is dropped without an error: with 1 stored, a request for 200 leaves 1,
    // and the core is given that kept value again.
    if (value <= 100) {
        FTableFilterIndexThreshhold = value;
    }
    Engine().MutableSettings().TableFilterIndexThreshhold = FTableFilterIndexThreshhold;
}

uint16_t TTarnEngine::LockSetting(TLockSetting which) const {
    return FLockSettings[size_t(which)];
}

void TTarnEngine::SetLockSetting(TLockSetting which, uint16_t value) {
    uint16_t& field = FLockSettings[size_t(which)];
    if (value == field) {
        return;
    }
    CheckInactive();
    field = value;
    CoreLockSetting(Engine().MutableSettings(), which) = value;
}

void TTarnEngine::SetTableMaxReadLockCount(uint16_t value) {
    if (value == FTableMaxReadLockCount) {
        return;
    }
    CheckInactive();
    // Zero is ignored silently and both the field and the core keep the former count.
    if (value != 0) {
        FTableMaxReadLockCount = value;
        Engine().MutableSettings().TableMaxReadLockCount = value;
    }
}

void TTarnEngine::SetServerSettings(const TServerSettings& value) {
    if (value == FServer) {
        return;
    }
    CheckInactive();
    // Only stored here; SetActive converts the members into the start parameters, so they take
    // effect at the next start.
    FServer = value;
}

// --- Session registry ---------------------------------------------------------------------------

void TTarnEngine::AddSession(TTarnSession* session) {
    // The registry does not own the session, so the pointer must be removed before the session is
    // destroyed. The lock is recursive because deactivating a session under it may call back into
    // the registry on the same thread.
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    FSessions.push_back(session);
}

void TTarnEngine::RemoveSession(TTarnSession* session) {
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

TTarnSession* TTarnEngine::FindSession(const std::u16string& name) const {
    // An empty name means the default session, which is null until InitializeTarnComponents has
    // made it.
    if (name.empty()) {
        return DefaultSession();
    }
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    const std::string wanted = WideToAnsi(name);
    for (TTarnSession* session : FSessions) {
        // Names are compared in their ANSI form with the user locale's rules; if several match,
        // the one registered first is returned.
        if (CompareStrWithUserLocale(WideToAnsi(session->SessionName()), wanted) == 0) {
            return session;
        }
    }
    return nullptr;
}

// The raising form of FindSession. An empty name raises as well when there is no default session.
TTarnSession& TTarnEngine::GetSession(const std::u16string& name) const {
    TTarnSession* session = FindSession(name);
    if (session == nullptr) {
        platform::DatabaseErrorFmt(ctext::SInvalidSessionName, {name});
    }
    return *session;
}

// Gives out the lowest free number, counting from 0. With slots {true, false, true} it returns 1;
// with {true, true} it appends a slot and returns 2.
int32_t TTarnEngine::AllocSessionNumber() {
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    // Taken before push_back, which may reallocate the vector and invalidate the iterator.
    const auto number = int32_t(it - FSessionNumbers.begin());
    if (it == FSessionNumbers.end()) {
        FSessionNumbers.push_back(true);
    } else {
        *it = true;
    }
    return number;
}

void TTarnEngine::FreeSessionNumber(int32_t number) {
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    // Numbers outside the slots are ignored. The vector keeps its length, and the freed slot is
    // open to the next AllocSessionNumber.
    if (number >= 0 && size_t(number) < FSessionNumbers.size()) {
        FSessionNumbers[size_t(number)] = false;
    }
}

std::vector<TTarnSession*> TTarnEngine::Sessions() const {
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    // A copy, so the caller can walk it without the lock; it does not keep the sessions themselves
    // alive.
    return FSessions;
}

// An exception from one session ends the loop and reaches the caller, leaving the sessions
// registered before it untouched. FreeSessions, by contrast, swallows it and continues.
void TTarnEngine::DeactivateSessions() {
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    // Copy: a session that deactivates may free temporary databases, never sessions.
    const std::vector<TTarnSession*> sessions = FSessions;
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        (*it)->SetActive(false);
    }
}

void TTarnEngine::FreeSessions() {
    std::lock_guard<std::recursive_mutex> lock(FRegistryLock);
    const std::vector<TTarnSession*> sessions = FSessions;
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        try {
            (*it)->SetActive(false);
        } catch (...) {
            // Freeing goes on for the others; a session that cannot close keeps its state.
        }
        // Sessions other than the default belong to someone else: they are only taken off the
        // registry here, not deleted.
        if (*it != FDefaultSession.get()) {
            RemoveSession(*it);
        }
    }
    // Destroyed last, so DefaultSession still answers while the other sessions close.
    FDefaultSession.reset();
}

// --- Unit start-up and shutdown -----------------------------------------------------------------

TTarnEngine* EngineComponent() {
    return gEngine;
}

TTarnSession* DefaultSession() {
    return gEngine != nullptr ? gEngine->FDefaultSession.get() : nullptr;
}

void InitializeTarnComponents() {
    if (gUnitInitCount++ > 0) {
        return;
    }
    // release() keeps the count without a smart pointer to hold it; FinalizeTarnComponents gives
    // it back through the deleter.
    gUnitEngine = TTarnEngine::Create().release();
    // The engine may already exist from an earlier Create call, so the default session is made
    // only if it is absent.
    if (gUnitEngine->FDefaultSession == nullptr) {
        auto session = std::make_unique<TTarnSession>(nullptr);
        // Stored before it is named, so code run by SetSessionName already finds it through
        // DefaultSession.
        gUnitEngine->FDefaultSession = std::move(session);
        gUnitEngine->FDefaultSession->SetSessionName(u"Default");
    }
}

void FinalizeTarnComponents() {
    // A call without a matching start-up is ignored and the count cannot go negative. After three
    // start-ups only the third shutdown goes on; even then the engine survives if another holder
    // has a count.
    if (gUnitInitCount == 0 || --gUnitInitCount > 0) {
        return;
    }
    try {
        TTarnEngine* engine = gUnitEngine;
        gUnitEngine = nullptr;
        TTarnEngineRelease()(engine);
    } catch (...) {
        // Shutdown never fails.
    }
}

}  // namespace tarn
