/*
 * Connects database components to one core session of the engine: it holds their connection
 * settings, opens and closes them, and passes password and login questions to event handlers.
 * While the session is inactive the settings live only in its fields; activation creates a core
 * session and copies them into it, and later changes to the pass-through ones go to both. A core
 * session received through Bind is used but not owned. Databases are found by name or created as
 * temporary ones, and use counts decide when OpenDatabase's work is undone by CloseDatabase.
 * Deactivation closes the databases before it lets go of the core session.
 */
#include "engines/tarn/components/tarn_session.h"

#include <algorithm>
#include <atomic>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/data/db_error.h"

namespace tarn {

namespace {

// Numbers the core sessions of the process, so that two components with one SessionName give
// their core sessions different names.
std::atomic<uint64_t> gCoreSessionCounter{0};

// Callers rely on this never returning: code after a call assumes that the tested condition holds.
[[noreturn]] void Misuse(std::u16string_view text) {
    platform::DatabaseError(text);
}

// The core session takes narrow strings, so directories, passwords and remote settings are
// converted here on their way down.
std::string Ansi(const std::u16string& s) {
    return ShortString(WideToAnsi(s));
}

}  // namespace

// Registration with the engine comes last, because a constructor that throws runs no destructor,
// and the engine would be left with a pointer to a session that no longer exists.
TTarnSession::TTarnSession(platform::TComponent* owner)
    : platform::TComponent(owner), FProcedureParams(std::make_unique<platform::TParams>(this)) {
    if (owner != nullptr) {
        // A session with an automatic name tolerates no sibling under its owner.
        // SetAutoSessionName makes the same check from the other side, when the automatic name is
        // switched on.
        for (platform::TComponent* c : owner->Components()) {
            auto* other = dynamic_cast<TTarnSession*>(c);
            if (other != nullptr && other != this && other->FAutoSessionName) {
                Misuse(ctext::SAutoSessionExists);
            }
        }
    }
    if (TTarnEngine* engine = EngineComponent()) {
        engine->AddSession(this);
    }
}

// Deactivation comes first, while the engine registration and the database list are still intact.
// Errors from closing are swallowed here and in the loop below, so every remaining step still
// runs.
TTarnSession::~TTarnSession() {
    BeginDestroy();
    try {
        SetActive(false);
    } catch (...) {
        // A destructor never throws; the core session is freed with the engine.
    }
    TTarnEngine* engine = EngineComponent();
    if (engine != nullptr) {
        if (FAutoSessionName) {
            engine->FreeSessionNumber(FAutoSessionNumber);
        }
        engine->RemoveSession(this);
    }
    // Placed databases move to the default session, closed; temporary ones go with us.
    const std::vector<TTarnDatabase*> databases = FDatabases;
    // The loop walks a copy, since closing a database or moving it to another session may change
    // FDatabases. A database placed by the program outlives this session, so its pointer and
    // session name are cleared before it joins the default one.
    for (TTarnDatabase* db : databases) {
        if (db->FTemporary) {
            continue;
        }
        db->RemoveFreeNotification(this);
        try {
            db->Close();
        } catch (...) {
        }
        db->FSession = nullptr;
        db->FSessionName.clear();
        // When the default session itself is being destroyed there is nowhere to move to, and its
        // databases stay without a session.
        if (this != DefaultSession()) {
            db->JoinSession(DefaultSession());
        }
    }
    // The plain pointers are dropped before the owning list destroys the temporary databases, so
    // FDatabases never holds a pointer to a freed one.
    FDatabases.clear();
    FTemporaryDatabases.clear();
}

std::u16string TTarnSession::EngineVersion() const {
    return ctext::kEngineVersion;
}

void TTarnSession::CheckActive() const {
    if (!Active()) {
        Misuse(ctext::SSessionInactive);
    }
}

void TTarnSession::CheckInactive() const {
    if (Active()) {
        Misuse(ctext::SSessionActive);
    }
}

// --- Activation
// -----------------------------------------------------------------------------------

void TTarnSession::SetActive(bool value) {
    // Asking for the present state does nothing, so callers such as OpenDatabase can request
    // activation without testing first.
    if (value == Active()) {
        return;
    }
    if (value) {
        Activate();
    } else {
        Deactivate();
    }
}

// Brings the session up in a fixed order: engine, startup event, default session, core session,
// settings, and for a remote session the connection and login. Errors before the core session
// exists leave nothing of this session to undo; later ones are undone through Deactivate.
void TTarnSession::Activate() {
    TTarnEngine* engine = EngineComponent();
    if (engine == nullptr) {
        InitializeTarnComponents();
        engine = EngineComponent();
    }
    // Tested before the engine is activated, so a refused remote session does not start a server
    // engine as a side effect.
    if (engine->EngineType() == TEngineType::etServer && FSessionType == TSessionType::stRemote) {
        Misuse(ctext::SRemoteWithServer);
    }
    engine->SetActive(true);
    // The event fires before the session name is tested, so a handler can still supply a missing
    // name.
    if (OnStartup) {
        OnStartup(*this);
    }
    if (FSessionName.empty()) {
        Misuse(ctext::SSessionNameMissing);
    }
    // The default session is brought up before any other one. The test against this keeps the
    // default session from activating itself again.
    if (TTarnSession* def = DefaultSession(); def != nullptr && def != this) {
        def->SetActive(true);
    }
    // A null result and an object of another type both end in the out-of-memory error below.
    auto* core = dynamic_cast<TDataSession*>(Engine().CreateSession());
    if (core == nullptr) {
        RaiseError(TARN_OSENOMEM);
    }
    // Stored before any setting is applied, so that Deactivate can find and free this core session
    // if a later step throws. FBound is false because this session owns it.
    FCore = core;
    FBound = false;
    // The counter is raised before use, so the first core session of the process gets 1: a session
    // named Main becomes Main_1, and after reactivation perhaps Main_2.
    FCoreSessionName = FSessionName + u"_" + AnsiToWide(std::to_string(++gCoreSessionCounter));
    try {
        core->SetPrivateDir(Ansi(FPrivateDir));
        core->SetStrictChangeDetection(FStrictChangeDetection);
        core->SetForceBufferFlush(FForceBufferFlush);
        core->SetLockRetryCount(FLockRetryCount);
        core->SetLockWaitTime(FLockWaitTime);
        core->SetLockProtocol(uint8_t(FLockProtocol));
        core->SetProgressSteps(FProgressSteps);
        core->SetPasswordCallback(this, &TTarnSession::CorePasswordCallback);
        // Remote settings are handed over only for a remote session, and before Connect, which
        // needs them.
        if (FSessionType == TSessionType::stRemote) {
            core->SetRemoteEncryption(FRemoteEncryption);
            core->SetRemoteEncryptionPassword(Ansi(FRemoteEncryptionPassword));
            core->SetRemoteCompression(FRemoteCompression);
            core->SetRemoteHost(Ansi(FRemoteHost));
            core->SetRemoteAddress(Ansi(FRemoteAddress));
            core->SetRemotePort(FRemotePort);
            core->SetRemoteService(Ansi(FRemoteService));
            core->SetRemoteTrace(FRemoteTrace);
            core->SetRemoteUser(Ansi(FRemoteUser));
            core->SetRemotePassword(Ansi(FRemotePassword));
            core->SetRemoteTimeout(FRemoteTimeout);
            core->SetRemotePingInterval(FRemotePingInterval);
            core->SetRemote(true);
            core->Connect();
            // The login callback is installed only for the duration of Login and removed on both
            // the normal and the failing path. The password callback, in contrast, stays until
            // Deactivate.
            core->SetLoginCallback(this, &TTarnSession::CoreLoginCallback);
            try {
                core->Login();
            } catch (...) {
                core->SetLoginCallback(nullptr, nullptr);
                throw;
            }
            core->SetLoginCallback(nullptr, nullptr);
            // Pinging is switched on only after the login has succeeded.
            core->SetRemotePing(FRemotePing);
        } else {
            core->SetRemote(false);
        }
    } catch (...) {
        // A second error during the cleanup is dropped so that the caller sees the one that made
        // activation fail. OnShutdown fires here too, matching the OnStartup that already ran.
        try {
            Deactivate();
        } catch (...) {
        }
        throw;
    }
}

// Undoes Activate or Bind. Databases go first, because they still work through the core session
// that is released afterwards.
void TTarnSession::Deactivate() {
    // A copy again: freeing or closing a database may take it out of FDatabases during the loop.
    // The walk runs backwards, so the database added last is closed first.
    const std::vector<TTarnDatabase*> databases = FDatabases;
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        if ((*it)->FTemporary) {
            FreeTemporaryDatabase(*it);
        } else {
            (*it)->Close();
        }
    }
    TDataSession* core = FCore;
    // A bound core session belongs to someone else, so it is neither logged out nor freed here;
    // the session just forgets it.
    if (FBound) {
        FBound = false;
    } else if (core != nullptr) {
        // Logout has to precede FreeSession, which ends the life of the core session.
        if (core->Remote()) {
            core->Logout();
        }
        core->SetPasswordCallback(nullptr, nullptr);
        Engine().FreeSession(core);
    }
    FCore = nullptr;
    FCoreSessionName.clear();
    if (OnShutdown) {
        OnShutdown(*this);
    }
}

// Attaches to an existing core session, which must not be null. Settings flow the opposite way
// from Activate: the component's fields take the core's values, so its properties show what is
// really in force. The caller keeps ownership, which FBound records for Deactivate.
void TTarnSession::Bind(TDataSession* core) {
    FCore = core;
    FBound = true;
    FPrivateDir = AnsiToWide(core->GetPrivateDir());
    FStrictChangeDetection = core->StrictChangeDetection();
    FForceBufferFlush = core->ForceBufferFlush();
    FLockRetryCount = core->LockRetryCount();
    FLockWaitTime = core->LockWaitTime();
    FLockProtocol = TLockProtocol(core->LockProtocol());
    FProgressSteps = core->ProgressSteps();
    core->SetPasswordCallback(this, &TTarnSession::CorePasswordCallback);
}

// --- Callbacks ----------------------------------------------------------------------------------

bool TTarnSession::CorePasswordCallback(void* userData, std::string&) {
    return static_cast<TTarnSession*>(userData)->DoPassword();
}

// The answer starts as false, so a handler that does not set it ends the asking.
bool TTarnSession::DoPassword() {
    if (OnPassword) {
        bool continueAsking = false;
        OnPassword(*this, continueAsking);
        return continueAsking;
    }
    // No password prompt exists in this system; a server engine never asks.
    return false;
}

bool TTarnSession::CoreLoginCallback(void* userData, std::string& user, std::string& password) {
    return static_cast<TTarnSession*>(userData)->DoRemoteLogin(user, password);
}

// Translates between the core's narrow strings and the handler's wide ones. Unlike DoPassword, the
// answer starts as true, so a handler that merely fills in the name and password continues the
// login.
bool TTarnSession::DoRemoteLogin(std::string& user, std::string& password) {
    std::u16string userName = AnsiToWide(user);
    std::u16string pass = AnsiToWide(password);
    bool continueLogin = true;
    // The destructor copies the texts back on every way out, including an exception from the
    // handler. It must be declared after userName and pass: locals are destroyed in reverse order,
    // so both strings are still alive when it reads them.
    struct WriteBack {
        std::u16string& u;
        std::u16string& p;
        std::string& user;
        std::string& password;
        ~WriteBack() {
            user = ShortString(WideToAnsi(u));
            password = ShortString(WideToAnsi(p));
        }
    } writeBack{userName, pass, user, password};
    if (OnRemoteLogin) {
        OnRemoteLogin(*this, userName, pass, continueLogin);
        return continueLogin;
    }
    // With no handler the login is not continued, since nobody could supply other credentials.
    return false;
}

// --- Names --------------------------------------------------------------------------------------

void TTarnSession::SetSessionName(const std::u16string& value) {
    if (value == FSessionName) {
        return;
    }
    if (FAutoSessionName && !FApplyingAutoName) {
        Misuse(ctext::SActiveAutoSession);
    }
    CheckInactive();
    // An empty name skips the duplicate test, so several sessions may be unnamed at once; Activate
    // is what insists on a name.
    if (!value.empty()) {
        if (TTarnEngine* engine = EngineComponent()) {
            TTarnSession* other = engine->FindSession(value);
            if (other != nullptr && other != this) {
                platform::DatabaseErrorFmt(ctext::SSessionNameExists, {value});
            }
        }
    }
    FSessionName = value;
}

// Switching on reserves a number from the engine and builds the name from it. Switching off gives
// the number back but keeps the last generated name as an ordinary one. The number is -1 while
// none is reserved.
void TTarnSession::SetAutoSessionName(bool value) {
    if (value == FAutoSessionName) {
        return;
    }
    TTarnEngine* engine = EngineComponent();
    if (value) {
        CheckInactive();
        if (Owner() != nullptr) {
            for (platform::TComponent* c : Owner()->Components()) {
                if (c != this && dynamic_cast<TTarnSession*>(c) != nullptr) {
                    Misuse(ctext::SAutoSessionOnly);
                }
            }
        }
        FAutoSessionNumber = engine != nullptr ? engine->AllocSessionNumber() : 0;
        // Set before the name is applied; if that fails, the number and the flag are both put back
        // and the error goes on to the caller.
        FAutoSessionName = true;
        try {
            ApplyAutoName();
        } catch (...) {
            if (engine != nullptr) {
                engine->FreeSessionNumber(FAutoSessionNumber);
            }
            FAutoSessionNumber = -1;
            FAutoSessionName = false;
            throw;
        }
    } else {
        if (engine != nullptr) {
            engine->FreeSessionNumber(FAutoSessionNumber);
        }
        FAutoSessionNumber = -1;
        FAutoSessionName = false;
    }
}

void TTarnSession::SetName(std::u16string name) {
    platform::TComponent::SetName(std::move(name));
    // The generated session name contains the component's name, so renaming the component has to
    // build it anew.
    if (FAutoSessionName) {
        ApplyAutoName();
    }
}

void TTarnSession::ApplyAutoName() {
    // Numbers count from 0 but names from 1: a component called Session1 holding number 0 gets the
    // session name Session1_1.
    const std::u16string name = Name() + u"_" + AnsiToWide(std::to_string(FAutoSessionNumber + 1));
    FApplyingAutoName = true;
    try {
        SetSessionName(name);
    } catch (...) {
        // Without this reset a failed attempt would leave the guard in SetSessionName open to
        // changes from outside.
        FApplyingAutoName = false;
        throw;
    }
    FApplyingAutoName = false;
    UpdateOwnerComponents();
}

// Pulls the owner's datasets and databases along to the new name, since they refer to their
// session by name. Those that already carry it are skipped, which spares them a needless setter
// call.
void TTarnSession::UpdateOwnerComponents() {
    if (Owner() == nullptr) {
        return;
    }
    for (platform::TComponent* c : Owner()->Components()) {
        if (auto* ds = dynamic_cast<TTarnDBDataSet*>(c)) {
            if (ds->SessionName() != FSessionName) {
                ds->SetSessionName(FSessionName);
            }
        } else if (auto* db = dynamic_cast<TTarnDatabase*>(c)) {
            if (db->SessionName() != FSessionName) {
                db->SetSessionName(FSessionName);
            }
        }
    }
}

// Covers components inserted under the owner later, where UpdateOwnerComponents covers those
// already present at the time of naming.
void TTarnSession::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    if (operation != platform::TOperation::opInsert || !FAutoSessionName) {
        return;
    }
    if (auto* ds = dynamic_cast<TTarnDBDataSet*>(component)) {
        ds->SetSessionName(FSessionName);
    } else if (auto* db = dynamic_cast<TTarnDatabase*>(component)) {
        db->SetSessionName(FSessionName);
    }
}

// --- Settings -----------------------------------------------------------------------------------

namespace {

// A pass-through setting: stored, and set in the active core session when it changed.
template <typename T, typename Apply>
void PassThrough(T& field, const T& value, TDataSession* core, Apply apply) {
    // The comparison comes first, so an unchanged value never reaches the core. With no core
    // session the value just waits in the field until Activate hands it over.
    if (field == value) {
        return;
    }
    field = value;
    if (core != nullptr) {
        apply(*core);
    }
}

}  // namespace

void TTarnSession::SetForceBufferFlush(bool value) {
    PassThrough(FForceBufferFlush, value, FCore,
                [&](TDataSession& s) { s.SetForceBufferFlush(value); });
}
void TTarnSession::SetStrictChangeDetection(bool value) {
    PassThrough(FStrictChangeDetection, value, FCore,
                [&](TDataSession& s) { s.SetStrictChangeDetection(value); });
}
void TTarnSession::SetLockRetryCount(uint8_t value) {
    PassThrough(FLockRetryCount, value, FCore,
                [&](TDataSession& s) { s.SetLockRetryCount(value); });
}
void TTarnSession::SetLockWaitTime(uint16_t value) {
    PassThrough(FLockWaitTime, value, FCore, [&](TDataSession& s) { s.SetLockWaitTime(value); });
}
void TTarnSession::SetLockProtocol(TLockProtocol value) {
    PassThrough(FLockProtocol, value, FCore,
                [&](TDataSession& s) { s.SetLockProtocol(uint8_t(value)); });
}
void TTarnSession::SetPrivateDir(const std::u16string& value) {
    PassThrough(FPrivateDir, value, FCore, [&](TDataSession& s) { s.SetPrivateDir(Ansi(value)); });
}
void TTarnSession::SetProgressSteps(uint16_t value) {
    // Values above 100 are ignored without an error: after 101 the previous setting still holds.
    if (value > 100) {
        return;
    }
    PassThrough(FProgressSteps, value, FCore, [&](TDataSession& s) { s.SetProgressSteps(value); });
}
void TTarnSession::SetRemoteCompression(uint8_t value) {
    PassThrough(FRemoteCompression, value, FCore,
                [&](TDataSession& s) { s.SetRemoteCompression(value); });
}
void TTarnSession::SetRemoteTrace(bool value) {
    PassThrough(FRemoteTrace, value, FCore, [&](TDataSession& s) { s.SetRemoteTrace(value); });
}
void TTarnSession::SetRemoteTimeout(uint16_t value) {
    // Small values are raised, not refused: 10 becomes 60. This happens before the comparison, so
    // 10 on a session already at 60 changes nothing.
    value = std::max<uint16_t>(value, 60);
    PassThrough(FRemoteTimeout, value, FCore, [&](TDataSession& s) { s.SetRemoteTimeout(value); });
}
void TTarnSession::SetRemotePing(bool value) {
    PassThrough(FRemotePing, value, FCore, [&](TDataSession& s) { s.SetRemotePing(value); });
}
void TTarnSession::SetRemotePingInterval(uint16_t value) {
    // The same kind of lower limit as for the timeout, here 30.
    value = std::max<uint16_t>(value, 30);
    PassThrough(FRemotePingInterval, value, FCore,
                [&](TDataSession& s) { s.SetRemotePingInterval(value); });
}

namespace {

// For settings that Activate reads once to choose or set up the connection. Setting the same value
// is allowed at any time; a different one on an active session raises an error and leaves the
// field unchanged.
template <typename T>
void SetInactiveOnly(const TTarnSession& session, T& field, const T& value) {
    if (field == value) {
        return;
    }
    session.CheckInactive();
    field = value;
}

}  // namespace

void TTarnSession::SetSessionType(TSessionType value) {
    SetInactiveOnly(*this, FSessionType, value);
}
void TTarnSession::SetRemoteEncryption(bool value) {
    SetInactiveOnly(*this, FRemoteEncryption, value);
}
void TTarnSession::SetRemoteEncryptionPassword(const std::u16string& value) {
    SetInactiveOnly(*this, FRemoteEncryptionPassword, value);
}
void TTarnSession::SetRemoteHost(const std::u16string& value) {
    SetInactiveOnly(*this, FRemoteHost, value);
}
void TTarnSession::SetRemoteAddress(const std::u16string& value) {
    SetInactiveOnly(*this, FRemoteAddress, value);
}
void TTarnSession::SetRemotePort(int32_t value) {
    SetInactiveOnly(*this, FRemotePort, value);
}
void TTarnSession::SetRemoteService(const std::u16string& value) {
    SetInactiveOnly(*this, FRemoteService, value);
}
void TTarnSession::SetRemoteUser(const std::u16string& value) {
    SetInactiveOnly(*this, FRemoteUser, value);
}
void TTarnSession::SetRemotePassword(const std::u16string& value) {
    SetInactiveOnly(*this, FRemotePassword, value);
}

// --- Passwords ----------------------------------------------------------------------------------

void TTarnSession::AddPassword(const std::u16string& password) {
    // Passwords are held by the core session only, not in a field here, so there must be an active
    // one to receive them, and a new activation starts without those added earlier.
    CheckActive();
    FCore->AddPassword(Ansi(password));
}

void TTarnSession::RemovePassword(const std::u16string& password) {
    CheckActive();
    FCore->DelPassword(Ansi(password));
}

void TTarnSession::RemoveAllPasswords() {
    CheckActive();
    FCore->DelAllPasswords();
}

// --- Databases ----------------------------------------------------------------------------------

TTarnDatabase* TTarnSession::FindDatabase(const std::u16string& name) const {
    // The kind of the name being looked for decides how it is compared with every entry. The
    // in-memory test wins over the path test, so a name that satisfies both is not treated as a
    // path. The first match in order of insertion is returned.
    const bool memory = IsMemoryDatabaseName(name);
    const bool path = !memory && IsPathName(name);
    const std::string wanted = WideToAnsi(name);
    for (TTarnDatabase* db : FDatabases) {
        const std::u16string& dbName = db->DatabaseName();
        const bool same = path ? CompareTextWithUserLocale(WideToAnsi(dbName), wanted) == 0
                               : CompareStrWithUserLocale(WideToAnsi(dbName), wanted) == 0;
        if (same) {
            return db;
        }
    }
    return nullptr;
}

// Activates the session if needed, then returns an open database whose use count is one higher.
// Each successful call is meant to be matched by one CloseDatabase.
TTarnDatabase& TTarnSession::OpenDatabase(const std::u16string& name) {
    SetActive(true);
    TTarnDatabase* db = FindDatabase(name);
    TTarnDatabase* created = nullptr;
    if (db == nullptr) {
        auto fresh = std::make_unique<TTarnDatabase>(this);
        created = fresh.get();
        created->FTemporary = true;
        // The owning list takes the object before it is configured, so every failure below can
        // clean up through FreeTemporaryDatabase.
        FTemporaryDatabases.push_back(std::move(fresh));
        try {
            created->SetDatabaseName(name);
            // The one name serves different purposes: for a remote session it names the database
            // on the server, for a local path it is the directory. Any other local name, including
            // an in-memory one, sets neither.
            if (FSessionType == TSessionType::stRemote) {
                created->SetRemoteDatabase(name);
            } else if (IsPathName(name) && !IsMemoryDatabaseName(name)) {
                created->SetDirectory(name);
            }
            created->SetKeepConnection(FKeepConnections);
        } catch (...) {
            FreeTemporaryDatabase(created);
            throw;
        }
        db = created;
    }
    try {
        db->Open();
    } catch (...) {
        // Only a database created by this call is thrown away when opening fails; one that was
        // found stays with the session.
        if (created != nullptr) {
            FreeTemporaryDatabase(created);
        }
        throw;
    }
    // Counted only after Open succeeded, so a failed call needs no CloseDatabase.
    ++db->FUseCount;
    return *db;
}

// Releases one use. After two opens the first call lowers the count to 1 and the database stays
// open; the second reaches 0 and closes it, or frees it if temporary, unless its connection is to
// be kept. The caller should not touch a temporary database afterwards.
void TTarnSession::CloseDatabase(TTarnDatabase* database) {
    if (database == nullptr) {
        return;
    }
    // The count stops at 0, so an extra call cannot make it negative.
    if (database->FUseCount > 0) {
        --database->FUseCount;
    }
    // The database is already disconnecting, so the use is counted off but closing is not started
    // a second time from within.
    if (database->FDisconnecting) {
        return;
    }
    if (database->FUseCount == 0 && !database->FKeepConnection) {
        if (database->FTemporary) {
            // A database whose destructor is already running must not be deleted again.
            if (!database->IsDestroying()) {
                FreeTemporaryDatabase(database);
            }
        } else {
            database->Close();
        }
    }
}

void TTarnSession::AddDatabase(TTarnDatabase* database) {
    // Adding twice has no effect, so each database is listed once and Deactivate visits it once.
    // The order of insertion matters to FindDatabase and Deactivate.
    if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end()) {
        FDatabases.push_back(database);
    }
}

void TTarnSession::RemoveDatabase(TTarnDatabase* database) {
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
}

void TTarnSession::FreeTemporaryDatabase(TTarnDatabase* database) {
    auto it = std::find_if(FTemporaryDatabases.begin(), FTemporaryDatabases.end(),
                           [&](const auto& p) { return p.get() == database; });
    if (it == FTemporaryDatabases.end()) {
        return;
    }
    // Ownership leaves the list before the object is destroyed. If the destruction leads back
    // here, the search finds no entry and returns, and the list is not being changed in the middle
    // of an erase.
    std::unique_ptr<TTarnDatabase> owned = std::move(*it);
    FTemporaryDatabases.erase(it);
    owned.reset();
}

}  // namespace tarn
