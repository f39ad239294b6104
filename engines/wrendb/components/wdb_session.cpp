// The session component.
//
// States: closed (no session manager) and open (manager connected and logged in). Connect runs
// the whole open under a guard that closes again on any failure, so a failed open leaves no
// manager behind; Disconnect frees the temporary databases, closes the others, then logs out and
// frees the manager.

#include "engines/wrendb/components/wdb_session.h"

#include <unistd.h>

#include <algorithm>

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_component_texts.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "platform/data/db_error.h"
#include "platform/data/param.h"
#include "platform/text/unicode.h"

namespace wrendb {

// The function-local static is built on the first call, so the client layer can install
// CreateRemote even from a static initialiser in another source file. All callers share this one
// object, and Connect reads CreateRemote at each remote open, so it must be set before that.
TWDBSessionFactories& SessionFactories() {
    static TWDBSessionFactories factories;
    return factories;
}

TWDBSession::TWDBSession(platform::TComponent* owner) : platform::TComponent(owner) {
    if (owner != nullptr) {
        // An auto-named session gives its name to the owner's data sets and databases, so no
        // further session may join that owner. This check has to come before RegisterSession: an
        // exception in a constructor skips the destructor, and a session already registered would
        // stay in the engine's list.
        for (platform::TComponent* sibling : owner->Components()) {
            auto* other = dynamic_cast<TWDBSession*>(sibling);
            if (other != nullptr && other != this && other->AutoSessionName()) {
                platform::DatabaseError(comptext::SAutoSessionExists, this);
            }
        }
    }
    TWDBEngineInstance& instance = TWDBEngine::Instance();
    instance.RegisterSession(*this);
    FRegistered = true;
    const TWDBEngineSettings& engine = instance.Settings;
    // FLocal is a copy of the engine's settings at this moment; later changes to the engine's
    // settings do not reach it. The character set and the remote secrets are kept in fields of
    // their own, with their own setters.
    FLocal = engine;
    FCharacterSet = engine.CharacterSet;
    FRemoteSignature = engine.Signature;
    FRemoteEncryptionPassword = engine.EncryptionPassword;
    NotifyInsert();
}

TWDBSession::~TWDBSession() {
    BeginDestroy();
    try {
        SetConnected(false);
    } catch (...) {
        // A destructor never raises; the manager is freed below in any case.
    }
    // Needed when SetConnected raised, or when Disconnect ended without dropping the manager.
    // After a normal close the pointer is already null and this does nothing.
    FSessionManager.reset();
    // Handles the databases that Disconnect did not free: temporary ones are deleted, the others
    // belong to their owners and only lose their link to this session. The loop walks a copy, so a
    // database that calls RemoveDatabase meanwhile does not invalidate the iteration.
    for (TWDBDatabase* database : std::vector<TWDBDatabase*>(FDatabases)) {
        if (database->Temporary()) {
            delete database;
        } else {
            database->DetachSession();
        }
    }
    FDatabases.clear();
    // DetachFromEngine clears FRegistered when the engine has already forgotten this session.
    // Then, or when no engine instance is left, there is neither a number to give back nor a list
    // to leave.
    if (FRegistered && TWDBEngine::HasInstance()) {
        if (FAutoSessionName) {
            TWDBEngine::Instance().ReleaseSessionNumber(FAutoNumber);
        }
        TWDBEngine::Instance().UnregisterSession(*this);
    }
}

std::u16string TWDBSession::EngineVersion() const {
    return comptext::SEngineVersion;
}

void TWDBSession::Loaded() {
    // The name is handed out before the session opens, so the owner's data sets and databases
    // already carry it when the connect events fire. The stored wish is cleared before it is acted
    // on, so a failed open is not repeated by a later call.
    if (FAutoSessionName) {
        PropagateSessionName();
    }
    const bool wanted = FStreamedConnected;
    FStreamedConnected = false;
    if (wanted) {
        SetConnected(true);
    }
}

void TWDBSession::SetName(std::u16string name) {
    // The base class must store the new name first, because AssignAutoSessionName builds the
    // session name from Name().
    platform::TComponent::SetName(std::move(name));
    if (FAutoSessionName) {
        AssignAutoSessionName();
    }
}

void TWDBSession::SetConnected(bool value) {
    // While the component is still loading its other properties may not be set yet, so the request
    // is only remembered and Loaded carries it out.
    if (IsLoading()) {
        FStreamedConnected = value;
        return;
    }
    if (value == Connected()) {
        return;
    }
    if (value) {
        Connect();
    } else {
        Disconnect();
    }
}

void TWDBSession::ApplyLocalSettings(TWDBSessionManager& manager) const {
    // The cast is unchecked, so this may run only for a local session; Connect tests the session
    // type before calling it.
    auto& local = static_cast<TWDBLocalSessionManager&>(manager);
    TWDBEngineManagerSettings& s = local.Settings();
    // The character set comes from the session's own CharacterSet property, not from
    // FLocal.CharacterSet, so SetLocalSettings does not change it.
    s.SetCharacterSet(int32_t(FCharacterSet));
    s.SetSignature(FLocal.Signature);
    s.SetEncryptionPassword(FLocal.EncryptionPassword);
    s.SetRemoteEncryptionPassword(FLocal.EncryptionPassword);
    s.SetLargeFileSupport(FLocal.LargeFileSupport);
    s.SetStandardNullBehavior(FLocal.StandardNullBehavior);
    s.SetConfigMemory(FLocal.ConfigMemory);
    s.SetConfigPath(FLocal.ConfigPath);
    s.SetConfigName(FLocal.ConfigName);
    s.SetConfigExtension(FLocal.ConfigExtension);
    s.SetLockExtension(FLocal.LockExtension);
    s.SetLogExtension(FLocal.LogExtension);
    s.SetMaxLogFileSize(FLocal.MaxLogFileSize);
    s.SetLogCategories(FLocal.LogCategories);
    s.SetCatalogName(FLocal.CatalogName);
    s.SetCatalogExtension(FLocal.CatalogExtension);
    s.SetBackupExtension(FLocal.BackupExtension);
    s.SetUpdateExtension(FLocal.UpdateExtension);
    s.SetTableExtension(FLocal.TableExtension);
    s.SetTableIndexExtension(FLocal.TableIndexExtension);
    s.SetTableBlobExtension(FLocal.TableBlobExtension);
    s.SetTablePublishExtension(FLocal.TablePublishExtension);
    s.SetTempTablesPath(FLocal.TempTablesPath);
    s.SetShowUserPasswords(FLocal.ShowUserPasswords);
    s.SetShowDatabaseCatalogInfo(FLocal.ShowDatabaseCatalogInfo);
    s.SetCacheModules(FLocal.CacheModules);
}

void TWDBSession::Connect() {
    TWDBEngine* engine = wrendb::Engine();
    if (engine == nullptr) {
        platform::DatabaseError(u"The WrenDB components have not been initialized", this);
    }
    const TWDBEngineInstance& instance = TWDBEngine::Instance();
    // A server process cannot open a remote session. Testing this before SetActive means a refused
    // session does not start the engine.
    if (instance.EngineType == TWDBEngineType::etServer &&
        FSessionType == TWDBSessionType::stRemote) {
        platform::DatabaseError(comptext::SRemoteWithServer, this);
    }
    // This lies outside the guard below, so the engine stays active when the open fails later on.
    engine->SetActive(true);
    DoBeforeConnect();
    // Checked after BeforeConnect, so a handler may still supply the name: no manager exists yet,
    // Connected() is false and the setters accept changes. An exception up to this point leaves no
    // manager to clean up.
    if (FSessionName.empty()) {
        platform::DatabaseError(comptext::SSessionNameMissing, this);
    }
    try {
        EngineCall([&] {
            TWDBEngineManager& engineManager = instance.GetEngineManager();
            if (FSessionType == TWDBSessionType::stLocal) {
                // From this assignment on Connected() is true, although login is still to come. A
                // handler that runs during login therefore finds the closed-only setters refusing
                // changes, and Open returns at once.
                FSessionManager = std::make_unique<TWDBMixedSessionManager>(engineManager, true);
            } else if (SessionFactories().CreateRemote) {
                FSessionManager = SessionFactories().CreateRemote(engineManager);
            } else {
                throw EWDBError(
                    platform::Exception(std::u16string(comptext::SRemoteSessionMissing)));
            }
            TWDBSessionManager& manager = *FSessionManager;
            // The settings are given to the manager before its Connect call. The setters refuse
            // changes to these fields while connected, so the manager and the properties stay in
            // step for the whole connection.
            manager.KeepTablesOpen = FKeepTablesOpen;
            manager.RecordLockProtocol = uint8_t(FRecordLockProtocol);
            manager.RecordLockRetryCount = FRecordLockRetryCount;
            manager.RecordLockWaitTime = FRecordLockWaitTime;
            manager.RecordChangeDetection = FRecordChangeDetection;
            manager.ForceBufferFlush = FForceBufferFlush;
            manager.SetProgressTimeInterval(uint32_t(FProgressTimeInterval));
            if (FSessionType == TWDBSessionType::stLocal &&
                instance.Settings.UseLocalSessionEngineSettings) {
                ApplyLocalSettings(manager);
            }
            // Identifies the client process as computer name, colon and process id: on a computer
            // named "alpha", process 4321 gives "alpha:4321".
            const std::u16string process = engineManager.Environment().GetComputerName() + u":" +
                                           platform::text::U16(std::to_string(::getpid()));
            manager.Connect(process, FSessionName, FSessionDescription);
            // Must be in place before Login is called. The manager passes the continue flag before
            // the password, while OnLogin takes it last, so the arguments are reordered here.
            // Without an OnLogin handler, handled stays false and the user and password are left
            // as they came.
            manager.Events.OnLogin = [this](TWDBSessionManager&, bool& handled,
                                            std::u16string& user, bool& cont,
                                            std::u16string& password) {
                handled = false;
                if (OnLogin) {
                    handled = true;
                    OnLogin(*this, user, password, cont);
                }
            };
            manager.Login(FLoginUser, FLoginPassword);
        });
        // Still inside the guard: an exception from an AfterConnect handler closes the session
        // again, and the open counts as failed.
        DoAfterConnect();
    } catch (...) {
        // Closing runs through the normal Disconnect, so the disconnect events fire even when no
        // manager was created.
        try {
            Disconnect();
        } catch (...) {
            // The first failure is the one reported.
        }
        // Disconnect may have raised or kept the manager. Dropping it here makes Connected()
        // false, so the next Open starts afresh. The inner handler has ended by now, so the bare
        // throw passes on the original exception.
        FSessionManager.reset();
        throw;
    }
}

void TWDBSession::Disconnect() {
    // An exception from this handler stops the close before any database is touched. Connect's
    // guard and the destructor still drop the manager in that case.
    DoBeforeDisconnect();
    // Databases go before the logout, while the manager still exists. Freeing or closing one may
    // take others off the list, so the index is checked again on each pass: with three entries, if
    // handling index 2 leaves only one, index 1 is skipped and index 0 is still handled.
    for (auto index = FDatabases.size(); index-- > 0;) {
        if (index >= FDatabases.size()) {
            continue;
        }
        TWDBDatabase* database = FDatabases[index];
        if (database->Temporary()) {
            delete database;
        } else {
            database->Close();
        }
    }
    if (FSessionManager) {
        // The manager is dropped only when both calls are reported as done. Otherwise it stays,
        // and Connected() remains true.
        const bool done = EngineCallSwallowAbort([&] {
            FSessionManager->Logout();
            FSessionManager->Disconnect();
        });
        if (done) {
            FSessionManager.reset();
        }
    }
    DoAfterDisconnect();
}

int32_t TWDBSession::Execute(std::u16string_view sql, platform::TParams* params, TWDBQuery* query) {
    Open();
    std::unique_ptr<TWDBQuery> temporary;
    // A temporary query reports through this session's events; a query passed in keeps its own
    // handlers. The temporary one is freed on return, also when the statement raises.
    if (query == nullptr) {
        temporary = std::make_unique<TWDBQuery>();
        query = temporary.get();
        query->OnProgress = OnProgress;
        query->OnStatusMessage = OnStatusMessage;
        query->OnLogMessage = OnLogMessage;
    }
    // A query passed in is closed first, because SetRequestSensitive and ExecSQL need it inactive.
    // Its session, database, SQL text and RequestSensitive are overwritten and not restored
    // afterwards.
    query->Close();
    query->SetSessionName(FSessionName);
    query->SetDatabaseName(u"Configuration");
    query->SetSQLText(sql);
    query->SetRequestSensitive(true);
    if (params != nullptr) {
        // Must follow SetSQLText, which parses the text and creates the query's parameters.
        query->Params().Assign(*params);
    }
    query->ExecSQL();
    const int32_t rows = query->RowsAffected();
    if (params != nullptr) {
        params->Assign(query->Params());
    }
    return rows;
}

// ---- Databases ----

TWDBDatabase* TWDBSession::FindDatabase(std::u16string_view databaseName) const {
    // Names compare without regard to case, so "Sales" finds "SALES"; the first match in list
    // order wins.
    for (TWDBDatabase* database : FDatabases) {
        if (EqualTextNoCase(database->DatabaseName(), databaseName)) {
            return database;
        }
    }
    return nullptr;
}

TWDBDatabase& TWDBSession::OpenDatabase(std::u16string_view databaseName) {
    Open();
    TWDBDatabase* database = FindDatabase(databaseName);
    std::unique_ptr<TWDBDatabase> made;
    if (database == nullptr) {
        // The unique_ptr holds the new database until it is open and counted. If Open or AddUser
        // raises, it is freed here and the caller gets no half-opened database.
        made = std::make_unique<TWDBDatabase>(this);
        made->SetTemporary(true);
        made->SetDatabaseName(std::u16string(databaseName));
        made->SetDatabase(std::u16string(databaseName));
        // Copies the session's setting as it is now. With the default of true, CloseDatabase
        // leaves the database open at zero users, and Disconnect frees it.
        made->SetKeepConnection(FKeepConnections);
        database = made.get();
    }
    database->Open();
    database->AddUser();
    // A temporary database belongs to the session: Disconnect or CloseDatabase frees it.
    made.release();
    return *database;
}

void TWDBSession::CloseDatabase(TWDBDatabase& database) {
    database.RemoveUser();
    // With two users the first call only counts down to one; the second reaches zero and, without
    // KeepConnection, frees or closes the database. A temporary one may be gone on return, so the
    // caller must not use its reference again.
    if (database.UserCount() <= 0 && !database.KeepConnection()) {
        if (database.Temporary()) {
            // Never while the database is being freed or is closing its own data sets.
            if (!database.IsDestroying() && !database.Disconnecting()) {
                delete &database;
            }
        } else {
            database.Close();
        }
    }
}

TWDBSessionManager& TWDBSession::GetSessionManager() {
    Open();
    return *FSessionManager;
}

void TWDBSession::AddDatabase(TWDBDatabase& database) {
    // Adding a database twice keeps one entry, and removing an absent one does nothing. The list
    // holds plain pointers, so a database must leave it before it is destroyed.
    if (std::find(FDatabases.begin(), FDatabases.end(), &database) == FDatabases.end()) {
        FDatabases.push_back(&database);
    }
}

void TWDBSession::RemoveDatabase(TWDBDatabase& database) {
    std::erase(FDatabases, &database);
}

// ---- Automatic name ----

void TWDBSession::SetAutoSessionName(bool value) {
    if (value == FAutoSessionName) {
        return;
    }
    CheckClosed();
    if (value) {
        if (Owner() != nullptr) {
            // Stricter than the constructor, which objects only to an auto-named sibling: here any
            // other session of the same owner prevents automatic naming.
            for (platform::TComponent* sibling : Owner()->Components()) {
                if (sibling != this && dynamic_cast<TWDBSession*>(sibling) != nullptr) {
                    platform::DatabaseError(comptext::SAutoSessionOnly, this);
                }
            }
        }
        FAutoNumber = TWDBEngine::Instance().AllocateSessionNumber();
        FAutoSessionName = true;
        AssignAutoSessionName();
    } else {
        // Giving the number back lets the engine reuse it, so the field returns to -1, meaning
        // none. The session name itself stays as it was.
        TWDBEngine::Instance().ReleaseSessionNumber(FAutoNumber);
        FAutoNumber = -1;
        FAutoSessionName = false;
    }
}

void TWDBSession::AssignAutoSessionName() {
    // The flag lets SetSessionName accept a change while automatic naming is on. It is reset on
    // the error path too; otherwise later calls from the program would also be accepted.
    FUpdatingAutoName = true;
    try {
        // The engine's number is raised by one for display: a component "Session" with number 0
        // becomes "Session_1".
        SetSessionName(Name() + u"_" + platform::text::U16(std::to_string(FAutoNumber + 1)));
    } catch (...) {
        FUpdatingAutoName = false;
        throw;
    }
    FUpdatingAutoName = false;
    PropagateSessionName();
}

void TWDBSession::PropagateSessionName() {
    if (Owner() == nullptr) {
        return;
    }
    for (platform::TComponent* sibling : Owner()->Components()) {
        if (auto* dataSet = dynamic_cast<TWDBDBDataSet*>(sibling)) {
            // Components that already carry the name, in whatever case, are left alone; any other
            // session name they had is replaced.
            if (!EqualTextNoCase(dataSet->SessionName(), FSessionName)) {
                dataSet->SetSessionName(FSessionName);
            }
        } else if (auto* database = dynamic_cast<TWDBDatabase*>(sibling)) {
            if (!EqualTextNoCase(database->SessionName(), FSessionName)) {
                database->SetSessionName(FSessionName);
            }
        }
    }
}

void TWDBSession::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    // Only a component newly inserted under the same owner takes the name, and only while
    // automatic naming is on. PropagateSessionName covers the ones that were there before.
    if (operation != platform::TOperation::opInsert || !FAutoSessionName || component == this ||
        component->Owner() != Owner()) {
        return;
    }
    if (auto* dataSet = dynamic_cast<TWDBDBDataSet*>(component)) {
        dataSet->SetSessionName(FSessionName);
    } else if (auto* database = dynamic_cast<TWDBDatabase*>(component)) {
        database->SetSessionName(FSessionName);
    }
}

// ---- Setters ----

void TWDBSession::CheckClosed() const {
    if (Connected()) {
        platform::DatabaseError(comptext::SSessionOpen, this);
    }
}

template <class T>
void TWDBSession::SetClosedValue(T& field, T value) {
    // The comparison comes before the open check, so assigning the current value is accepted even
    // while connected; only a real change raises.
    if (field == value) {
        return;
    }
    CheckClosed();
    field = value;
}

void TWDBSession::SetClosedText(std::u16string& field, const std::u16string& value,
                                bool ignoreCase) {
    // With ignoreCase a new spelling counts as no change: assigning "DATA" over "data" keeps
    // "data" and does not raise.
    if (ignoreCase ? EqualTextNoCase(field, value) : field == value) {
        return;
    }
    CheckClosed();
    field = value;
}

void TWDBSession::SetSessionName(const std::u16string& value) {
    // This comparison is exact, so a change of case alone goes through the checks below and is
    // stored.
    if (value == FSessionName) {
        return;
    }
    if (FAutoSessionName && !FUpdatingAutoName) {
        platform::DatabaseError(comptext::SAutoSessionOpen, this);
    }
    CheckClosed();
    // Names must be unique among the engine's sessions, ignoring case. Several sessions may have
    // an empty name, since Connect refuses to open one without a name.
    if (!value.empty() && FRegistered) {
        for (TWDBSession* other : TWDBEngine::Instance().Sessions()) {
            if (other != this && EqualTextNoCase(other->SessionName(), value)) {
                platform::DatabaseErrorFmt(comptext::SSessionNameExists, {value}, this);
            }
        }
    }
    FSessionName = value;
}

void TWDBSession::SetForceBufferFlush(bool v) {
    SetClosedValue(FForceBufferFlush, v);
}
void TWDBSession::SetKeepTablesOpen(bool v) {
    SetClosedValue(FKeepTablesOpen, v);
}
void TWDBSession::SetRecordLockProtocol(TWDBRecordLockProtocol v) {
    SetClosedValue(FRecordLockProtocol, v);
}
void TWDBSession::SetRecordLockRetryCount(int32_t v) {
    // The limit is applied before the comparison, so -5 is treated as 0 and is accepted on an open
    // session whose count is already 0.
    SetClosedValue(FRecordLockRetryCount, std::max(v, 0));
}
void TWDBSession::SetRecordLockWaitTime(int32_t v) {
    SetClosedValue(FRecordLockWaitTime, std::max(v, 0));
}
void TWDBSession::SetRecordChangeDetection(bool v) {
    SetClosedValue(FRecordChangeDetection, v);
}
void TWDBSession::SetLoginUser(const std::u16string& v) {
    SetClosedText(FLoginUser, v, false);
}
void TWDBSession::SetLoginPassword(const std::u16string& v) {
    SetClosedText(FLoginPassword, v, false);
}
void TWDBSession::SetProgressTimeInterval(int32_t v) {
    // Values below 100 become 100, so the cast to unsigned in Connect never sees a negative
    // number.
    SetClosedValue(FProgressTimeInterval, std::max(v, 100));
}
void TWDBSession::SetSessionDescription(const std::u16string& v) {
    SetClosedText(FSessionDescription, v, false);
}
void TWDBSession::SetSessionType(TWDBSessionType v) {
    SetClosedValue(FSessionType, v);
}
void TWDBSession::SetCharacterSet(TWDBCharacterSet v) {
    SetClosedValue(FCharacterSet, v);
}
void TWDBSession::SetLocalSettings(const TWDBEngineSettings& v) {
    // There is no comparison here, so an open session refuses even identical settings.
    CheckClosed();
    FLocal = v;
}
void TWDBSession::SetLocalConfigPath(const std::u16string& v) {
    SetClosedText(FLocal.ConfigPath, v, true);
}
void TWDBSession::SetLocalConfigName(const std::u16string& v) {
    SetClosedText(FLocal.ConfigName, v, true);
}
void TWDBSession::SetLocalCatalogName(const std::u16string& v) {
    SetClosedText(FLocal.CatalogName, v, true);
}
void TWDBSession::SetLocalTempTablesPath(const std::u16string& v) {
    SetClosedText(FLocal.TempTablesPath, v, true);
}
void TWDBSession::SetLocalLargeFileSupport(bool v) {
    SetClosedValue(FLocal.LargeFileSupport, v);
}
void TWDBSession::SetLocalEncryptionPassword(const std::u16string& v) {
    SetClosedText(FLocal.EncryptionPassword, v, false);
}
void TWDBSession::SetRemoteCompression(int32_t v) {
    FRemoteCompression = std::clamp(v, 0, 9);
}
void TWDBSession::SetRemoteSignature(const std::u16string& v) {
    SetClosedText(FRemoteSignature, v, false);
}
void TWDBSession::SetRemoteEncryption(bool v) {
    SetClosedValue(FRemoteEncryption, v);
}
void TWDBSession::SetRemoteEncryptionPassword(const std::u16string& v) {
    SetClosedText(FRemoteEncryptionPassword, v, false);
}
void TWDBSession::SetRemoteHost(const std::u16string& v) {
    SetClosedText(FRemoteHost, v, false);
}
void TWDBSession::SetRemoteAddress(const std::u16string& v) {
    SetClosedText(FRemoteAddress, v, false);
}
void TWDBSession::SetRemotePort(int32_t v) {
    SetClosedValue(FRemotePort, v);
}
void TWDBSession::SetRemoteService(const std::u16string& v) {
    SetClosedText(FRemoteService, v, false);
}

// ---- Events ----

void TWDBSession::DoBeforeConnect() {
    if (BeforeConnect) {
        BeforeConnect(*this);
    }
}
void TWDBSession::DoAfterConnect() {
    if (AfterConnect) {
        AfterConnect(*this);
    }
}
void TWDBSession::DoBeforeDisconnect() {
    if (BeforeDisconnect) {
        BeforeDisconnect(*this);
    }
}
void TWDBSession::DoAfterDisconnect() {
    if (AfterDisconnect) {
        AfterDisconnect(*this);
    }
}
void TWDBSession::DoProgress(int32_t percentDone, bool& cont) {
    // Without a handler cont is left untouched, so the caller must set it before the call.
    if (OnProgress) {
        OnProgress(*this, percentDone, cont);
    }
}
void TWDBSession::DoStatusMessage(std::u16string_view text) {
    if (OnStatusMessage) {
        OnStatusMessage(*this, text);
    }
}
void TWDBSession::DoLogMessage(std::u16string_view text) {
    if (OnLogMessage) {
        OnLogMessage(*this, text);
    }
}

}  // namespace wrendb
