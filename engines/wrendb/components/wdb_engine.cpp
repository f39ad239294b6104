// The shared engine instance and its component.
//
// Invariants:
//  1. One TWDBEngineInstance exists exactly while at least one TWDBEngine exists
//     (FEngineCount > 0); every TWDBEngine reads and writes it.
//  2. The engine is started exactly when the engine manager is; every setter but StoreActive
//     and the handlers checks that before it stores a changed value.
//  3. A registered session is in FSessions once; the default session is the first ever
//     registered, until the instance goes.

#include "engines/wrendb/components/wdb_engine.h"

#include <algorithm>

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_component_texts.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "platform/data/db_error.h"

namespace wrendb {

namespace {

// Keeps one shared engine behind any number of TWDBEngine components: the components hold almost
// no state and forward to gInstance, which owns the settings, the engine manager and the session
// registry. A setter changes only the shared settings; Start copies the engine manager's part of
// them across and starts it, while Stop closes the sessions before the manager. gEngineCount ties
// the life of gInstance to the components, so their members use it without a null test.
// gUnitInitCount separately counts the start-up calls, which create gGlobalEngine as one more
// ordinary component.
TWDBEngineInstance* gInstance = nullptr;
int gEngineCount = 0;
int gUnitInitCount = 0;
TWDBEngine* gGlobalEngine = nullptr;

}  // namespace

// The function-local static is built on first use, so a factory can be assigned through the
// returned reference even during static initialization, whatever the order of the translation
// units.
TWDBComponentFactories& ComponentFactories() {
    static TWDBComponentFactories factories;
    return factories;
}

// ---- TWDBEngineInstance ----

TWDBEngineInstance::TWDBEngineInstance() {
    // The manager has to exist before ApplyDefaults, which reads the temp path from its
    // environment. ApplyDefaults does not make one here, because EngineType already starts as
    // etClient.
    ReplaceEngineManager(TWDBEngineType::etClient);
    ApplyDefaults();
}

// Stops the engine without firing BeforeStop or AfterStop, unlike TWDBEngine::Stop. Sessions are
// unbound before the default session and the manager are freed, so no registered session keeps a
// link to an instance that is going.
TWDBEngineInstance::~TWDBEngineInstance() {
    try {
        CloseAllSessions();
        if (FEngineManager && FEngineManager->Started()) {
            FEngineManager->Stop();
        }
    } catch (...) {
        // Destruction never fails; the engine manager's own destructor cleans up the rest.
    }
    // The list is emptied under the lock and walked afterwards from a local copy. Lookups then
    // find no named session, and a change to FSessions during DetachFromEngine cannot disturb the
    // loop.
    std::vector<TWDBSession*> sessions;
    {
        std::lock_guard lock(FSessionLock);
        sessions.swap(FSessions);
    }
    for (TWDBSession* session : sessions) {
        session->DetachFromEngine();
    }
    FDefaultSession = nullptr;
    // The owned default session goes while the manager still exists; the reset of the manager
    // comes last.
    FOwnedDefaultSession.reset();
    FEngineManager.reset();
}

// Leaves FSessions, the session numbers and the default session alone; only settings, engine type,
// StoreActive and handlers are reset. Callers must have stopped the engine, since the manager may
// be replaced here.
void TWDBEngineInstance::ApplyDefaults() {
    // Only a server type needs a new manager; a client manager is kept, and it receives the reset
    // settings at the next Start.
    if (EngineType != TWDBEngineType::etClient) {
        ReplaceEngineManager(TWDBEngineType::etClient);
    }
    EngineType = TWDBEngineType::etClient;
    // These three values are taken out before Settings is overwritten as a whole and put back
    // afterwards. A further setting that must survive a reset needs the same two steps.
    const bool cacheModules = Settings.CacheModules;
    std::vector<std::u16string> blocked = std::move(Settings.ServerBlockedAddresses);
    std::u16string jobCategory = std::move(Settings.ServerJobCategory);
    Settings = TWDBEngineSettings{};
    Settings.CacheModules = cacheModules;
    Settings.ServerBlockedAddresses = std::move(blocked);
    Settings.ServerJobCategory = std::move(jobCategory);
    // The struct's own initializers leave these texts empty, so they are filled in after the
    // reset; done earlier, the assignment of a fresh TWDBEngineSettings would wipe them.
    Settings.Signature = std::u16string(kEngineSignature);
    Settings.EncryptionPassword = std::u16string(kDefaultEncryptionPassword);
    Settings.ServerEncryptionPassword = std::u16string(kDefaultEncryptionPassword);
    Settings.TempTablesPath = FEngineManager->Environment().GetTempPath();
    StoreActive = true;
    BeforeStart = {};
    BeforeStop = {};
    AfterStart = {};
    AfterStop = {};
}

// Frees the old manager before making the new one, so two never exist side by side. EngineType is
// not touched; the caller sets it. References from GetEngineManager end here and must not be kept
// across the call.
void TWDBEngineInstance::ReplaceEngineManager(TWDBEngineType type) {
    FEngineManager.reset();
    if (type == TWDBEngineType::etServer && ComponentFactories().CreateServerEngineManager) {
        FEngineManager = ComponentFactories().CreateServerEngineManager();
    } else {
        // Without a server engine the instance keeps a client manager; starting it as a server
        // is refused (TWDBEngine::Start).
        FEngineManager = TWDBEngineManager::New<TWDBEngineManager>();
    }
}

bool TWDBEngineInstance::Started() const {
    return FEngineManager && FEngineManager->Started();
}

void TWDBEngineInstance::RegisterSession(TWDBSession& session) {
    std::lock_guard lock(FSessionLock);
    FSessions.push_back(&session);
    // FDefaultChosen stays true after the default session unregisters, so a later session is never
    // promoted. With A and B registered, A is the default; once A leaves, the empty name finds
    // nothing, although B is still there.
    if (!FDefaultChosen) {
        FDefaultChosen = true;
        FDefaultSession = &session;
        session.MarkDefault();
    }
}

void TWDBEngineInstance::UnregisterSession(TWDBSession& session) {
    std::lock_guard lock(FSessionLock);
    std::erase(FSessions, &session);
    if (FDefaultSession == &session) {
        FDefaultSession = nullptr;
    }
}

// The lock covers only the search. The returned pointer is not owned, so the caller must know that
// the session outlives its use.
TWDBSession* TWDBEngineInstance::FindSession(std::u16string_view name) const {
    std::lock_guard lock(FSessionLock);
    if (name.empty()) {
        return FDefaultSession;
    }
    // Registration order decides between sessions whose names differ only in case: the earliest
    // one is returned.
    for (TWDBSession* session : FSessions) {
        if (EqualTextNoCase(session->SessionName(), name)) {
            return session;
        }
    }
    return nullptr;
}

TWDBSession& TWDBEngineInstance::GetSession(std::u16string_view name) const {
    TWDBSession* session = FindSession(name);
    if (session == nullptr) {
        // DatabaseErrorFmt raises, so the dereference below is reached only with a session found.
        // The empty name fails in the same way once the default session has gone.
        platform::DatabaseErrorFmt(comptext::SSessionNameInvalid, {name});
    }
    return *session;
}

// Gives the lowest free number, counting from 0. With the bits true, false, true the result is 1;
// with true, true no bit is free, so the result is 2 and the list grows by one.
int32_t TWDBEngineInstance::AllocateSessionNumber() {
    std::lock_guard lock(FSessionLock);
    auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    // Worked out before push_back, which may move the storage and invalidate the iterator.
    const auto number = int32_t(free - FSessionNumbers.begin());
    if (free == FSessionNumbers.end()) {
        FSessionNumbers.push_back(true);
    } else {
        *free = true;
    }
    return number;
}

void TWDBEngineInstance::ReleaseSessionNumber(int32_t number) {
    std::lock_guard lock(FSessionLock);
    // A number outside the list, such as -1, is ignored. The list never shrinks; a released bit is
    // simply found again by the next allocation.
    if (number >= 0 && std::size_t(number) < FSessionNumbers.size()) {
        FSessionNumbers[std::size_t(number)] = false;
    }
}

// The lock is held while the sessions disconnect. It is recursive, so a session may call back into
// the registry on this thread, but another thread waits until all are closed. An exception from
// one session ends the loop and leaves those registered before it untouched.
void TWDBEngineInstance::CloseAllSessions() {
    std::lock_guard lock(FSessionLock);
    for (auto it = FSessions.rbegin(); it != FSessions.rend(); ++it) {
        (*it)->SetConnected(false);
    }
}

// Returns a copy, so the caller can walk it without the lock; sessions registered or removed later
// do not show in it.
std::vector<TWDBSession*> TWDBEngineInstance::Sessions() const {
    std::lock_guard lock(FSessionLock);
    return FSessions;
}

// ---- TWDBEngine ----

TWDBEngine::TWDBEngine(platform::TComponent* owner) : platform::TComponent(owner) {
    // If the instance's constructor throws, gInstance stays null and the count is unchanged, so a
    // later component can try again.
    if (gInstance == nullptr) {
        // The count is tested before this component is added, so 1 means that it is the second. In
        // the designer that one, for instance the first placed beside the global engine, resets
        // the shared settings; a third finds 2 and changes nothing.
        gInstance = new TWDBEngineInstance();
    } else if (IsDesigning() && gEngineCount == 1) {
        // Stopping first lets the handlers still assigned see the stop, since ApplyDefaults clears
        // them, and keeps a running manager from being replaced.
        if (gInstance->Started()) {
            Stop();
        }
        gInstance->ApplyDefaults();
    }
    ++gEngineCount;
}

TWDBEngine::~TWDBEngine() {
    BeginDestroy();
    if (--gEngineCount == 0) {
        // gInstance is cleared only after the delete, so code that runs during the destructor can
        // still reach the instance through Instance().
        delete gInstance;
        gInstance = nullptr;
    }
}

TWDBEngineInstance& TWDBEngine::Instance() {
    if (gInstance == nullptr) {
        platform::DatabaseError(u"The WrenDB components have not been initialized");
    }
    return *gInstance;
}

bool TWDBEngine::HasInstance() {
    return gInstance != nullptr;
}

// SetActive only remembers its value while the component is loading, so this must run once
// IsLoading is false; otherwise the value would just be stored again.
void TWDBEngine::Loaded() {
    const bool wanted = FStreamedActive;
    FStreamedActive = false;
    SetActive(wanted);
}

bool TWDBEngine::Active() const {
    return gInstance->Started();
}

void TWDBEngine::SetActive(bool value) {
    if (IsLoading()) {
        FStreamedActive = value;
        return;
    }
    // The state compared is the shared one: if another component has already started the engine,
    // setting true here does nothing and fires no events.
    if (value == gInstance->Started()) {
        return;
    }
    if (value) {
        Start();
    } else {
        Stop();
    }
}

namespace {

// An empty std::function would throw when called, so an unassigned event is skipped. The Sender is
// the component that assigned the handler, not the one that starts or stops the engine.
void Fire(const TWDBEngineInstance::THandler& handler) {
    if (handler.Event && handler.Sender != nullptr) {
        handler.Event(*handler.Sender);
    }
}

}  // namespace

void TWDBEngine::Start() {
    TWDBEngineInstance& instance = *gInstance;
    // Fired outside the try and before the settings are read. The handler can therefore still
    // change settings or the engine type for this start, and an exception from it leaves without
    // the stop events.
    Fire(instance.BeforeStart);
    try {
        // SetEngineType accepts etServer without a factory and keeps a client manager; this test
        // stops that manager from being started in place of a server.
        if (instance.EngineType == TWDBEngineType::etServer &&
            !ComponentFactories().CreateServerEngineManager) {
            throw EWDBError(platform::Exception(std::u16string(comptext::SServerEngineMissing)));
        }
        const TWDBEngineSettings& s = instance.Settings;
        // The manager is fetched after BeforeStart because that handler may have replaced it. All
        // values are copied again at each start, so a new setting that the manager needs must be
        // added to this list. The Server settings and UseLocalSessionEngineSettings are not passed
        // on here.
        TWDBEngineManagerSettings& target = instance.GetEngineManager().Settings();
        target.SetSignature(s.Signature);
        target.SetEncryptionPassword(s.EncryptionPassword);
        // The remote password also comes from EncryptionPassword; ServerEncryptionPassword is a
        // separate setting and is not used here.
        target.SetRemoteEncryptionPassword(s.EncryptionPassword);
        target.SetLargeFileSupport(s.LargeFileSupport);
        target.SetExclusiveFileAccess(s.ExclusiveFileAccess);
        target.SetCharacterSet(int32_t(s.CharacterSet));
        target.SetStandardNullBehavior(s.StandardNullBehavior);
        target.SetConfigMemory(s.ConfigMemory);
        target.SetConfigPath(s.ConfigPath);
        target.SetConfigName(s.ConfigName);
        target.SetConfigExtension(s.ConfigExtension);
        target.SetLockExtension(s.LockExtension);
        target.SetLogExtension(s.LogExtension);
        target.SetMaxLogFileSize(s.MaxLogFileSize);
        target.SetLogCategories(s.LogCategories);
        target.SetCatalogName(s.CatalogName);
        target.SetCatalogExtension(s.CatalogExtension);
        target.SetBackupExtension(s.BackupExtension);
        target.SetUpdateExtension(s.UpdateExtension);
        target.SetTableExtension(s.TableExtension);
        target.SetTableIndexExtension(s.TableIndexExtension);
        target.SetTableBlobExtension(s.TableBlobExtension);
        target.SetTablePublishExtension(s.TablePublishExtension);
        target.SetTempTablesPath(s.TempTablesPath);
        target.SetShowUserPasswords(s.ShowUserPasswords);
        target.SetShowDatabaseCatalogInfo(s.ShowDatabaseCatalogInfo);
        target.SetCacheModules(s.CacheModules);
        instance.GetEngineManager().Start();
    } catch (const platform::Exception& e) {
        // Balances the BeforeStart already fired, so handlers that prepared something there can
        // undo it. Only platform::Exception and types derived from it come this way.
        Fire(instance.BeforeStop);
        Fire(instance.AfterStop);
        throw EWDBError(e);
    }
    // Outside the try, so an exception from this handler reaches the caller with the engine still
    // started.
    Fire(instance.AfterStart);
}

// Callers check that the engine is started. BeforeStop runs while the sessions are still
// connected, and they are closed while the manager can still serve them. If closing or stopping
// throws, AfterStop is not fired.
void TWDBEngine::Stop() {
    TWDBEngineInstance& instance = *gInstance;
    Fire(instance.BeforeStop);
    instance.CloseAllSessions();
    EngineCall([&] { instance.GetEngineManager().Stop(); });
    Fire(instance.AfterStop);
}

std::u16string TWDBEngine::EngineVersion() const {
    return comptext::SEngineVersion;
}

// Setters rely on this raising: the assignment after the call must not be reached while the engine
// runs.
void TWDBEngine::CheckStopped() const {
    if (gInstance->Started()) {
        platform::DatabaseError(comptext::SEngineStarted, this);
    }
}

// An equal value returns before the started check, so assigning the current value never raises.
// With ignoreCase, a change of case alone counts as equal and is dropped: "wdbconfig" over
// "WDBConfig" leaves the stored text as it was.
void TWDBEngine::SetText(std::u16string& field, const std::u16string& value, bool ignoreCase) {
    if (ignoreCase ? EqualTextNoCase(field, value) : field == value) {
        return;
    }
    CheckStopped();
    field = value;
}

void TWDBEngine::SetExtension(std::u16string& field, const std::u16string& value) {
    // Compared before the dot is added. With ".WDBLog" stored, ".wdblog" is equal and returns, but
    // "WDBLog" counts as a change and raises while the engine is started.
    if (EqualTextNoCase(field, value)) {
        return;
    }
    CheckStopped();
    // "bak" is stored as ".bak" and ".bak" as given; an empty value becomes a single dot.
    field = !value.empty() && value.front() == u'.' ? value : u"." + value;
}

// Defined here rather than in the header because it is private and used only by the setters below.
// Both arguments must have exactly the same type, or T cannot be deduced.
template <class T>
void TWDBEngine::SetPlain(T& field, T value) {
    if (field == value) {
        return;
    }
    CheckStopped();
    field = value;
}

namespace {

// Gives a modifiable reference without a null test, so it may be called only while a TWDBEngine
// exists, as in the accessors below.
TWDBEngineSettings& S() {
    return gInstance->Settings;
}

}  // namespace

TWDBEngineType TWDBEngine::EngineType() const {
    return gInstance->EngineType;
}
void TWDBEngine::SetEngineType(TWDBEngineType value) {
    if (value == gInstance->EngineType) {
        return;
    }
    // The check must come before the replacement, which frees the current manager. The new manager
    // gets the settings at the next Start.
    CheckStopped();
    gInstance->ReplaceEngineManager(value);
    gInstance->EngineType = value;
}
bool TWDBEngine::UseLocalSessionEngineSettings() const {
    return S().UseLocalSessionEngineSettings;
}
void TWDBEngine::SetUseLocalSessionEngineSettings(bool v) {
    SetPlain(S().UseLocalSessionEngineSettings, v);
}
const std::u16string& TWDBEngine::Signature() const {
    return S().Signature;
}
void TWDBEngine::SetSignature(const std::u16string& v) {
    SetText(S().Signature, v, false);
}
const std::u16string& TWDBEngine::EncryptionPassword() const {
    return S().EncryptionPassword;
}
void TWDBEngine::SetEncryptionPassword(const std::u16string& v) {
    SetText(S().EncryptionPassword, v, false);
}
bool TWDBEngine::LargeFileSupport() const {
    return S().LargeFileSupport;
}
void TWDBEngine::SetLargeFileSupport(bool v) {
    SetPlain(S().LargeFileSupport, v);
}
bool TWDBEngine::ExclusiveFileAccess() const {
    return S().ExclusiveFileAccess;
}
void TWDBEngine::SetExclusiveFileAccess(bool v) {
    SetPlain(S().ExclusiveFileAccess, v);
}
TWDBCharacterSet TWDBEngine::CharacterSet() const {
    return S().CharacterSet;
}
void TWDBEngine::SetCharacterSet(TWDBCharacterSet v) {
    SetPlain(S().CharacterSet, v);
}
bool TWDBEngine::StandardNullBehavior() const {
    return S().StandardNullBehavior;
}
void TWDBEngine::SetStandardNullBehavior(bool v) {
    SetPlain(S().StandardNullBehavior, v);
}
bool TWDBEngine::ConfigMemory() const {
    return S().ConfigMemory;
}
void TWDBEngine::SetConfigMemory(bool v) {
    SetPlain(S().ConfigMemory, v);
}
const std::u16string& TWDBEngine::ConfigPath() const {
    return S().ConfigPath;
}
void TWDBEngine::SetConfigPath(const std::u16string& v) {
    SetText(S().ConfigPath, v, true);
}
const std::u16string& TWDBEngine::ConfigName() const {
    return S().ConfigName;
}
void TWDBEngine::SetConfigName(const std::u16string& v) {
    SetText(S().ConfigName, v, true);
}
const std::u16string& TWDBEngine::ConfigExtension() const {
    return S().ConfigExtension;
}
void TWDBEngine::SetConfigExtension(const std::u16string& v) {
    SetExtension(S().ConfigExtension, v);
}
const std::u16string& TWDBEngine::LockExtension() const {
    return S().LockExtension;
}
void TWDBEngine::SetLockExtension(const std::u16string& v) {
    SetExtension(S().LockExtension, v);
}
const std::u16string& TWDBEngine::LogExtension() const {
    return S().LogExtension;
}
void TWDBEngine::SetLogExtension(const std::u16string& v) {
    SetExtension(S().LogExtension, v);
}
int32_t TWDBEngine::MaxLogFileSize() const {
    return S().MaxLogFileSize;
}
void TWDBEngine::SetMaxLogFileSize(int32_t v) {
    // The raw value is compared, before the lower bound. A value of 1000 is stored as 262144;
    // assigning 1000 again is a change once more and raises while the engine is started.
    if (v == S().MaxLogFileSize) {
        return;
    }
    CheckStopped();
    S().MaxLogFileSize = std::max(v, int32_t{262144});
}
uint8_t TWDBEngine::LogCategories() const {
    return S().LogCategories;
}
void TWDBEngine::SetLogCategories(uint8_t v) {
    // Keeps the bits of the three TWDBLogCategory values: 0x0F becomes 0x07 and 0x08 becomes 0.
    // Masking comes before the comparison, so 0x0F over a stored 0x07 is no change. The cast is
    // needed because the masked value is an int and SetPlain wants matching types.
    SetPlain(S().LogCategories, uint8_t(v & 0x07));
}
const std::u16string& TWDBEngine::CatalogName() const {
    return S().CatalogName;
}
void TWDBEngine::SetCatalogName(const std::u16string& v) {
    SetText(S().CatalogName, v, true);
}
const std::u16string& TWDBEngine::CatalogExtension() const {
    return S().CatalogExtension;
}
void TWDBEngine::SetCatalogExtension(const std::u16string& v) {
    SetExtension(S().CatalogExtension, v);
}
const std::u16string& TWDBEngine::BackupExtension() const {
    return S().BackupExtension;
}
void TWDBEngine::SetBackupExtension(const std::u16string& v) {
    SetExtension(S().BackupExtension, v);
}
const std::u16string& TWDBEngine::UpdateExtension() const {
    return S().UpdateExtension;
}
void TWDBEngine::SetUpdateExtension(const std::u16string& v) {
    SetExtension(S().UpdateExtension, v);
}
const std::u16string& TWDBEngine::TableExtension() const {
    return S().TableExtension;
}
void TWDBEngine::SetTableExtension(const std::u16string& v) {
    SetExtension(S().TableExtension, v);
}
const std::u16string& TWDBEngine::TableIndexExtension() const {
    return S().TableIndexExtension;
}
void TWDBEngine::SetTableIndexExtension(const std::u16string& v) {
    SetExtension(S().TableIndexExtension, v);
}
const std::u16string& TWDBEngine::TableBlobExtension() const {
    return S().TableBlobExtension;
}
void TWDBEngine::SetTableBlobExtension(const std::u16string& v) {
    SetExtension(S().TableBlobExtension, v);
}
const std::u16string& TWDBEngine::TablePublishExtension() const {
    return S().TablePublishExtension;
}
void TWDBEngine::SetTablePublishExtension(const std::u16string& v) {
    SetExtension(S().TablePublishExtension, v);
}
const std::u16string& TWDBEngine::TempTablesPath() const {
    return S().TempTablesPath;
}
void TWDBEngine::SetTempTablesPath(const std::u16string& v) {
    SetText(S().TempTablesPath, v, true);
}
bool TWDBEngine::ShowUserPasswords() const {
    return S().ShowUserPasswords;
}
void TWDBEngine::SetShowUserPasswords(bool v) {
    SetPlain(S().ShowUserPasswords, v);
}
bool TWDBEngine::ShowDatabaseCatalogInfo() const {
    return S().ShowDatabaseCatalogInfo;
}
void TWDBEngine::SetShowDatabaseCatalogInfo(bool v) {
    SetPlain(S().ShowDatabaseCatalogInfo, v);
}
bool TWDBEngine::CacheModules() const {
    return S().CacheModules;
}
void TWDBEngine::SetCacheModules(bool v) {
    SetPlain(S().CacheModules, v);
}

const std::u16string& TWDBEngine::ServerName() const {
    return S().ServerName;
}
void TWDBEngine::SetServerName(const std::u16string& v) {
    SetText(S().ServerName, v, false);
}
const std::u16string& TWDBEngine::ServerDescription() const {
    return S().ServerDescription;
}
void TWDBEngine::SetServerDescription(const std::u16string& v) {
    SetText(S().ServerDescription, v, false);
}
const std::u16string& TWDBEngine::ServerAddress() const {
    return S().ServerAddress;
}
void TWDBEngine::SetServerAddress(const std::u16string& v) {
    SetText(S().ServerAddress, v, false);
}
int32_t TWDBEngine::ServerPort() const {
    return S().ServerPort;
}
void TWDBEngine::SetServerPort(int32_t v) {
    SetPlain(S().ServerPort, v);
}

namespace {

// The bounded integer setters: the started test comes before the bound.
template <class Check>
void SetBounded(int32_t& field, int32_t value, int32_t lowest, Check check) {
    if (field == value) {
        return;
    }
    // The started check is passed in as a callable because CheckStopped is a private member, which
    // this free function cannot call itself; the lambdas are written inside member functions,
    // which can.
    check();
    // With a lower bound of 60, a value of 5 is stored as 60 and 90 stays 90. There is no upper
    // bound.
    field = std::max(value, lowest);
}

}  // namespace

int32_t TWDBEngine::ServerThreadCacheSize() const {
    return S().ServerThreadCacheSize;
}
void TWDBEngine::SetServerThreadCacheSize(int32_t v) {
    SetBounded(S().ServerThreadCacheSize, v, 1, [this] { CheckStopped(); });
}
const std::u16string& TWDBEngine::ServerEncryptionPassword() const {
    return S().ServerEncryptionPassword;
}
void TWDBEngine::SetServerEncryptionPassword(const std::u16string& v) {
    SetText(S().ServerEncryptionPassword, v, false);
}
bool TWDBEngine::ServerEncryptedOnly() const {
    return S().ServerEncryptedOnly;
}
void TWDBEngine::SetServerEncryptedOnly(bool v) {
    SetPlain(S().ServerEncryptedOnly, v);
}
int32_t TWDBEngine::ServerSessionTimeout() const {
    return S().ServerSessionTimeout;
}
void TWDBEngine::SetServerSessionTimeout(int32_t v) {
    SetBounded(S().ServerSessionTimeout, v, 60, [this] { CheckStopped(); });
}
int32_t TWDBEngine::ServerDeadSessionInterval() const {
    return S().ServerDeadSessionInterval;
}
void TWDBEngine::SetServerDeadSessionInterval(int32_t v) {
    SetBounded(S().ServerDeadSessionInterval, v, 30, [this] { CheckStopped(); });
}
int32_t TWDBEngine::ServerDeadSessionExpiration() const {
    return S().ServerDeadSessionExpiration;
}
void TWDBEngine::SetServerDeadSessionExpiration(int32_t v) {
    SetBounded(S().ServerDeadSessionExpiration, v, 10, [this] { CheckStopped(); });
}
int32_t TWDBEngine::ServerMaxDeadSessions() const {
    return S().ServerMaxDeadSessions;
}
void TWDBEngine::SetServerMaxDeadSessions(int32_t v) {
    SetBounded(S().ServerMaxDeadSessions, v, 1, [this] { CheckStopped(); });
}
const std::vector<std::u16string>& TWDBEngine::ServerAuthorizedAddresses() const {
    return S().ServerAuthorizedAddresses;
}
void TWDBEngine::SetServerAuthorizedAddresses(const std::vector<std::u16string>& v) {
    // Unlike the other settings, the address lists are not compared first, so even an equal list
    // raises while the engine is started.
    CheckStopped();
    S().ServerAuthorizedAddresses = v;
}
const std::vector<std::u16string>& TWDBEngine::ServerBlockedAddresses() const {
    return S().ServerBlockedAddresses;
}
void TWDBEngine::SetServerBlockedAddresses(const std::vector<std::u16string>& v) {
    CheckStopped();
    S().ServerBlockedAddresses = v;
}
bool TWDBEngine::ServerRunJobs() const {
    return S().ServerRunJobs;
}
void TWDBEngine::SetServerRunJobs(bool v) {
    SetPlain(S().ServerRunJobs, v);
}
const std::u16string& TWDBEngine::ServerJobCategory() const {
    return S().ServerJobCategory;
}
void TWDBEngine::SetServerJobCategory(const std::u16string& v) {
    SetText(S().ServerJobCategory, v, true);
}
bool TWDBEngine::StoreActive() const {
    return gInstance->StoreActive;
}
void TWDBEngine::SetStoreActive(bool v) {
    gInstance->StoreActive = v;
}

// Each event has one slot for the whole process, so an assignment through any component replaces
// the previous handler and its Sender. An empty function switches the event off, because Fire
// skips it.
void TWDBEngine::SetBeforeStart(TEngineEvent h) {
    gInstance->BeforeStart = {std::move(h), this};
}
void TWDBEngine::SetBeforeStop(TEngineEvent h) {
    gInstance->BeforeStop = {std::move(h), this};
}
void TWDBEngine::SetAfterStart(TEngineEvent h) {
    gInstance->AfterStart = {std::move(h), this};
}
void TWDBEngine::SetAfterStop(TEngineEvent h) {
    gInstance->AfterStop = {std::move(h), this};
}

// ---- Unit start-up and shutdown ----

TWDBEngine* Engine() {
    return gGlobalEngine;
}

// Gives the session made at start-up, which need not be the one FindSession returns for an empty
// name: that is the first session registered, whoever made it.
TWDBSession* DefaultSession() {
    return gInstance != nullptr ? gInstance->OwnedDefaultSession() : nullptr;
}

void InitializeWDBComponents() {
    if (gUnitInitCount++ > 0) {
        return;
    }
    // The engine comes first because its constructor makes gInstance if there is none, and the
    // session is handed to that instance below.
    gGlobalEngine = new TWDBEngine();
    auto session = std::make_unique<TWDBSession>();
    session->SetSessionName(u"Default");
    session->SetSessionDescription(u"Auto-Created Default Session");
    // The instance owns the session from here on, so it lives until the last TWDBEngine goes,
    // which may be after FinalizeWDBComponents if other components remain.
    gInstance->FOwnedDefaultSession = std::move(session);
}

void FinalizeWDBComponents() {
    // A call without a matching start-up returns before the decrement, so the count never falls
    // below 0. After two start-ups the first shutdown goes from 2 to 1 and returns; the second
    // reaches 0 and frees the engine.
    if (gUnitInitCount == 0 || --gUnitInitCount > 0) {
        return;
    }
    TWDBEngine* engine = gGlobalEngine;
    // Cleared before the delete, so Engine() gives null rather than a half-destroyed component to
    // code that runs during the teardown.
    gGlobalEngine = nullptr;
    delete engine;
}

}  // namespace wrendb
