// The database component.
//
// Invariants:
//  1. Connected exactly while a database manager is held; the manager belongs to the session
//     manager, so Disconnect hands it back (CloseDatabase) and never frees it.
//  2. The component is in its session's database list exactly while FSession is set.
//  3. The in-transaction flag is set only by a successful StartTransaction and cleared by a
//     successful (or aborted) Commit or Rollback and by Disconnect.

#include "engines/wrendb/components/wdb_database.h"

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_component_texts.h"
#include "engines/wrendb/components/wdb_data_set.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/param.h"
#include "platform/text/unicode.h"

namespace wrendb {

TWDBDatabase::TWDBDatabase(platform::TComponent* owner) : platform::TCustomConnection(owner) {
    TWDBSession* session = dynamic_cast<TWDBSession*>(owner);
    // An owner that is no session, or no owner at all, leads to the default session. If there is
    // none either, the component starts unbound and a later BindSession can bind it.
    if (session == nullptr) {
        session = TWDBEngine::Instance().DefaultSession();
    }
    if (session != nullptr) {
        FSessionName = session->SessionName();
        FSession = session;
        FSession->FreeNotification(this);
        FSession->AddDatabase(*this);
    }
    FKeepConnection = true;
    NotifyInsert();
}

TWDBDatabase::~TWDBDatabase() {
    BeginDestroy();
    try {
        // Closing has to happen in this destructor: once the base destructor runs, virtual calls
        // no longer reach DoDisconnect here. It also comes before the session is let go, because
        // DoDisconnect hands the manager back through FSession.
        Close();
    } catch (...) {
        // A destructor never raises.
    }
    if (FSession != nullptr) {
        FSession->RemoveDatabase(*this);
        FSession->RemoveFreeNotification(this);
        FSession = nullptr;
    }
}

std::u16string TWDBDatabase::EngineVersion() const {
    return comptext::SEngineVersion;
}

void TWDBDatabase::DetachSession() {
    // The manager pointer is dropped without CloseDatabase, unlike in DoDisconnect, and the user
    // count and transaction flag go with it. Afterwards Connected is false and CheckOpen raises.
    FDatabaseManager = nullptr;
    FUserCount = 0;
    FInTransaction = false;
    if (FSession != nullptr) {
        FSession->RemoveFreeNotification(this);
    }
    FSession = nullptr;
}

void TWDBDatabase::Loaded() {
    // While loading, the name setters only store their values, so the session lookup and the alias
    // check are made up for here. Connecting does both through DoConnect; otherwise the lenient
    // binding accepts a session name that is not known yet.
    const bool wanted = StreamedConnected();
    if (wanted) {
        SetConnected(true);
    } else {
        BindSession(false);
    }
}

void TWDBDatabase::CheckUniqueName(const std::u16string& name) {
    if (name.empty() || FSession == nullptr) {
        return;
    }
    // The loop walks a copy of the list because deleting a temporary database makes its destructor
    // remove it from the session's own list. With the alias "Main" wanted, an unused temporary
    // "MAIN" is deleted, while one with a user count of 1, or a component that is not temporary,
    // raises.
    for (TWDBDatabase* other : std::vector<TWDBDatabase*>(FSession->Databases())) {
        if (other == this || !EqualTextNoCase(other->DatabaseName(), name)) {
            continue;
        }
        if (other->Temporary() && other->UserCount() <= 0) {
            delete other;
        } else {
            platform::DatabaseErrorFmt(comptext::SDatabaseNameExists, {name}, this);
        }
    }
}

void TWDBDatabase::BindSession(bool strict) {
    if (IsDestroying()) {
        return;
    }
    TWDBEngineInstance& instance = TWDBEngine::Instance();
    // GetSession raises for an unknown name, whereas FindSession answers null, and the present
    // binding then stays as it is.
    TWDBSession* found =
        strict ? &instance.GetSession(FSessionName) : instance.FindSession(FSessionName);
    if (found != nullptr && found != FSession) {
        if (FSession != nullptr) {
            FSession->RemoveDatabase(*this);
            FSession->RemoveFreeNotification(this);
        }
        FSession = found;
        FSession->FreeNotification(this);
        FSession->AddDatabase(*this);
    }
    try {
        CheckUniqueName(FDatabaseName);
    } catch (...) {
        // The component may already have joined the new session's list here, so its clashing alias
        // is cleared to keep aliases unique there. The caller has to set a name again before
        // connecting.
        FDatabaseName.clear();
        throw;
    }
    if (strict && FSession != nullptr) {
        FSession->Open();
    }
}

void TWDBDatabase::DoConnect() {
    if (FDatabaseManager != nullptr) {
        return;
    }
    if (FDatabaseName.empty()) {
        platform::DatabaseError(comptext::SDatabaseNameMissing, this);
    }
    // The strict form either raises or leaves the session bound and open, which the session
    // manager call below relies on.
    BindSession(true);
    TWDBSessionManager& manager = FSession->GetSessionManager();
    EngineCall([&] {
        if (auto* local = dynamic_cast<TWDBLocalSessionManager*>(&manager)) {
            // The manager is asked for FDatabase, the catalog name, and not for the alias. The
            // pointer is assigned only once the open succeeds, so a failure leaves the component
            // disconnected.
            FDatabaseManager = &local->OpenDatabaseEx(FDatabase, 1);
        } else {
            FDatabaseManager = manager.OpenDatabase(FDatabase);
        }
    });
}

void TWDBDatabase::DoDisconnect() {
    if (FDatabaseManager == nullptr) {
        return;
    }
    // Set before the data sets close, since they let go of this database during that time and must
    // be able to tell that it is still in use by this method.
    FDisconnecting = true;
    try {
        CloseDataSets();
        // The manager and session are tested again because closing data sets runs other code,
        // which may have detached the session meanwhile.
        if (FDatabaseManager != nullptr && FSession != nullptr && FSession->Connected()) {
            TWDBSessionManager& manager = FSession->GetSessionManager();
            EngineCallSwallowAbort([&] { manager.CloseDatabase(FDatabaseManager); });
        }
    } catch (...) {
        // A failure still ends in the disconnected state, with the same fields reset as on
        // success, before the exception goes on to the caller.
        FDisconnecting = false;
        FDatabaseManager = nullptr;
        FUserCount = 0;
        FInTransaction = false;
        throw;
    }
    FDisconnecting = false;
    FDatabaseManager = nullptr;
    FUserCount = 0;
    FInTransaction = false;
}

void TWDBDatabase::CloseDataSets() {
    // The count is read afresh on each pass because closing a data set takes it off the client
    // list; the loop relies on every pass shortening that list. Clients of another type are only
    // unregistered, not closed.
    while (DataSetCount() > 0) {
        platform::TDataSet* last = DataSets(DataSetCount() - 1);
        if (auto* dataSet = dynamic_cast<TWDBDBDataSet*>(last)) {
            dataSet->CloseForDatabase();
        } else {
            UnRegisterClient(last);
        }
    }
}

void TWDBDatabase::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TCustomConnection::Notification(component, operation);
    if (operation == platform::TOperation::opRemove && component == FSession &&
        FSession != nullptr) {
        // Read before DetachSession, which sets FSession to null. When the default session goes,
        // the component stays unbound; when another one goes, its name is dropped and a new
        // binding is tried.
        const bool wasDefault = FSession->IsDefaultSession();
        DetachSession();
        if (!wasDefault) {
            FSessionName.clear();
            BindSession(false);
        }
    }
}

int32_t TWDBDatabase::Execute(std::u16string_view sql, platform::TParams* params,
                              TWDBQuery* query) {
    Open();
    std::unique_ptr<TWDBQuery> temporary;
    if (query == nullptr) {
        // A temporary query borrows this component's event handlers so that progress and messages
        // are still reported. A caller's query keeps its own handlers.
        temporary = std::make_unique<TWDBQuery>();
        query = temporary.get();
        query->OnProgress = OnProgress;
        query->OnStatusMessage = OnStatusMessage;
        query->OnLogMessage = OnLogMessage;
    }
    // The query is closed first, so that one still open from earlier use can take new names and
    // text.
    query->Close();
    query->SetSessionName(FSessionName);
    query->SetDatabaseName(FDatabaseName);
    query->SetSQLText(sql);
    query->SetRequestSensitive(true);
    if (params != nullptr) {
        query->Params().Assign(*params);
    }
    query->ExecSQL();
    const int32_t rows = query->RowsAffected();
    // Copying the parameters back gives the caller the output values. If ExecSQL raises, this is
    // skipped and the caller's parameters stay as they were.
    if (params != nullptr) {
        params->Assign(query->Params());
    }
    return rows;
}

// ---- Transactions ----

void TWDBDatabase::CheckOpen() const {
    if (FDatabaseManager == nullptr) {
        platform::DatabaseError(comptext::SDatabaseClosed, this);
    }
}

void TWDBDatabase::StartTransaction(const std::vector<std::u16string>& tables, int32_t timeOut) {
    CheckOpen();
    if (FInTransaction) {
        platform::DatabaseErrorFmt(comptext::SActiveTransaction, {FDatabaseName}, this);
    }
    EngineCall([&] { FDatabaseManager->StartTransaction(tables, timeOut); });
    // Set after the engine call, so a start that raises, for example on a time-out, leaves no
    // transaction marked as running.
    FInTransaction = true;
}

void TWDBDatabase::StartTransaction(const std::vector<platform::Variant>& tables, int32_t timeOut) {
    std::vector<std::u16string> names;
    names.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const uint16_t type = tables[i].VarType();
        if (type != platform::varString && type != platform::varUString &&
            type != platform::varOleStr) {
            // The position counts from 0: in a list of a text followed by an integer, the second
            // element is reported as 1. All elements are checked before the transaction starts, so
            // a bad one leaves nothing to roll back.
            platform::DatabaseErrorFmt(comptext::SInvalidTableName,
                                       {platform::text::U16(std::to_string(i))}, this);
        }
        names.push_back(tables[i].AsString());
    }
    StartTransaction(names, timeOut);
}

void TWDBDatabase::Commit(bool forceFlush) {
    CheckOpen();
    if (!FInTransaction) {
        platform::DatabaseErrorFmt(comptext::SNoTransaction, {FDatabaseName}, this);
    }
    // An engine abort is swallowed here and the flag is cleared as after success. Any other
    // failure skips the next line, so InTransaction stays true and Rollback remains possible.
    EngineCallSwallowAbort([&] { FDatabaseManager->CommitTransaction(forceFlush, false); });
    FInTransaction = false;
}

void TWDBDatabase::Rollback() {
    CheckOpen();
    if (!FInTransaction) {
        platform::DatabaseErrorFmt(comptext::SNoTransaction, {FDatabaseName}, this);
    }
    EngineCallSwallowAbort([&] { FDatabaseManager->RollbackTransaction(); });
    FInTransaction = false;
}

// ---- Setters ----

void TWDBDatabase::SetDatabaseName(const std::u16string& value) {
    if (IsLoading()) {
        FDatabaseName = value;
        return;
    }
    // Aliases are compared without case, so going from "main" to "Main" returns here and keeps the
    // old spelling.
    if (EqualTextNoCase(value, FDatabaseName)) {
        return;
    }
    if (Connected()) {
        platform::DatabaseError(comptext::SDatabaseOpen, this);
    }
    // Checked before the name is stored, so a clash leaves the old alias in place. The check can
    // also delete an unused temporary database that has the new alias.
    CheckUniqueName(value);
    FDatabaseName = value;
}

void TWDBDatabase::SetDatabase(const std::u16string& value) {
    if (EqualTextNoCase(value, FDatabase)) {
        return;
    }
    if (Connected()) {
        platform::DatabaseError(comptext::SDatabaseOpen, this);
    }
    FDatabase = value;
}

void TWDBDatabase::SetSessionName(const std::u16string& value) {
    if (IsLoading()) {
        FSessionName = value;
        return;
    }
    if (value == FSessionName) {
        return;
    }
    if (Connected()) {
        platform::DatabaseError(comptext::SDatabaseOpen, this);
    }
    FSessionName = value;
    // The lenient lookup lets the name be set before its session exists; DoConnect looks it up
    // again and raises if it is still unknown.
    BindSession(false);
}

void TWDBDatabase::SetKeepConnection(bool value) {
    FKeepConnection = value;
    // Turning the setting off closes the connection at once only when nobody uses it: with a user
    // count of 2 it stays open.
    if (!value && FUserCount <= 0 && Connected()) {
        Close();
    }
}

}  // namespace wrendb
