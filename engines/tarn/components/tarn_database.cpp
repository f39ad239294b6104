/*
 * Connects a Tarn database component to the core directory object that does the storage work.
 * Opening runs DoConnect, which binds the component to its session by name, activates that session
 * and has its core session open a data directory; FHandle holds the result and marks the connected
 * state. Transactions go straight to FHandle, while SQL goes to one handler shared by the
 * databases. DoDisconnect first detaches the registered datasets, then closes the directory, or
 * merely forgets it when it came in through Bind. Outside loading, changing the name, folder or
 * session needs a closed database, because the open directory was chosen from them.
 */
#include "engines/tarn/components/tarn_database.h"

#include <algorithm>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_strings.h"
#include "platform/data/db_error.h"

namespace tarn {

namespace {

// The function-local static is built on first use, so a handler may be installed even during
// static initialisation of another file.
TTarnDatabase::TExecuteHandler& ExecuteHandler() {
    static TTarnDatabase::TExecuteHandler handler;
    return handler;
}

[[noreturn]] void Misuse(std::u16string_view text) {
    platform::DatabaseError(text);
}

std::u16string Slashes(std::u16string value) {
    std::replace(value.begin(), value.end(), u'/', u'\\');
    return value;
}

// Strips "\" and blanks at both ends.
std::u16string StripMemoryName(const std::u16string& name) {
    size_t b = 0;
    size_t e = name.size();
    auto skip = [](char16_t c) { return c == u'\\' || c == u' '; };
    while (b < e && skip(name[b])) {
        ++b;
    }
    while (e > b && skip(name[e - 1])) {
        --e;
    }
    return name.substr(b, e - b);
}

}  // namespace

bool IsMemoryDatabaseName(const std::u16string& name) {
    const std::u16string stripped = StripMemoryName(name);
    static constexpr char16_t kMemory[] = u"memory";
    // The length test keeps the loop below in range for both strings and already rejects
    // "Memory1".
    if (stripped.size() != 6) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        char16_t c = stripped[i];
        if (c >= u'A' && c <= u'Z') {
            c = char16_t(c - u'A' + u'a');
        }
        if (c != kMemory[i]) {
            return false;
        }
    }
    return true;
}

bool IsPathName(const std::u16string& name) {
    return name.find_first_of(u":\\/") != std::u16string::npos;
}

TTarnDatabase::TTarnDatabase(platform::TComponent* owner) : platform::TCustomConnection(owner) {
    TTarnSession* session = dynamic_cast<TTarnSession*>(owner);
    if (session == nullptr) {
        session = DefaultSession();
    }
    // FSessionName is filled directly, since SetSessionName would rebind. Without a session the
    // component stays unattached until BindSession finds one.
    if (session != nullptr) {
        FSessionName = session->SessionName();
        JoinSession(session);
    }
    FKeepConnection = true;
    NotifyInsert();
}

TTarnDatabase::~TTarnDatabase() {
    BeginDestroy();
    try {
        Close();
    } catch (...) {
        // A destructor never throws; the session frees the core database with itself.
    }
    // Comes after Close, because DoDisconnect needs FSession to hand the directory back to the
    // core session.
    LeaveSession();
}

std::u16string TTarnDatabase::EngineVersion() const {
    return ctext::kEngineVersion;
}

void TTarnDatabase::JoinSession(TTarnSession* session) {
    FSession = session;
    if (session != nullptr) {
        session->AddDatabase(this);
        if (!FTemporary) {
            FreeNotification(session);
        }
    }
}

void TTarnDatabase::LeaveSession() {
    if (FSession != nullptr) {
        FSession->RemoveDatabase(this);
        RemoveFreeNotification(FSession);
        FSession = nullptr;
    }
}

void TTarnDatabase::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TCustomConnection::Notification(component, operation);
    // A session being destroyed moves its placed databases itself (its destructor runs before
    // this notification could reach a usable session object).
    if (operation == platform::TOperation::opRemove && component == FSession) {
        FSession = nullptr;
    }
}

// --- Properties ---------------------------------------------------------------------------------

void TTarnDatabase::CheckActive() const {
    if (!Connected()) {
        Misuse(ctext::SDatabaseClosed);
    }
}

void TTarnDatabase::CheckInactive() const {
    if (Connected()) {
        Misuse(ctext::SDatabaseOpen);
    }
}

void TTarnDatabase::CheckDatabaseName() const {
    if (FDatabaseName.empty()) {
        Misuse(ctext::SDatabaseNameMissing);
    }
}

void TTarnDatabase::SetDatabaseName(const std::u16string& value) {
    const std::u16string name = Slashes(value);
    // While loading, the name is stored without the path and uniqueness tests; BindSession makes
    // the uniqueness test when the database connects.
    if (IsLoading()) {
        FDatabaseName = name;
        return;
    }
    if (name == FDatabaseName) {
        return;
    }
    CheckInactive();
    if (!name.empty() && !FTemporary && IsPathName(name)) {
        platform::DatabaseErrorFmt(ctext::SInvalidDatabaseName, {name});
    }
    CheckUniqueName(name);
    FDatabaseName = name;
}

void TTarnDatabase::SetDirectory(const std::u16string& value) {
    std::u16string dir = Slashes(value);
    // Trimming before the comparison makes "data/shop/" equal to a stored "data\shop", so setting
    // the same folder again is accepted even while open.
    while (!dir.empty() && dir.back() == u'\\') {
        dir.pop_back();
    }
    if (dir == FDirectory) {
        return;
    }
    CheckInactive();
    FDirectory = dir;
}

void TTarnDatabase::SetRemoteDatabase(const std::u16string& value) {
    std::u16string name = Slashes(value);
    while (!name.empty() && name.back() == u'\\') {
        name.pop_back();
    }
    while (!name.empty() && name.front() == u'\\') {
        name.erase(name.begin());
    }
    if (name == FRemoteDatabase) {
        return;
    }
    CheckInactive();
    FRemoteDatabase = name;
}

void TTarnDatabase::SetKeepConnection(bool value) {
    if (value == FKeepConnection) {
        return;
    }
    FKeepConnection = value;
    if (!value && FUseCount == 0 && DataSetCount() == 0) {
        Close();
    }
}

void TTarnDatabase::SetKeepTablesOpen(bool value) {
    CheckInactive();
    FKeepTablesOpen = value;
}

void TTarnDatabase::SetSessionName(const std::u16string& value) {
    if (IsLoading()) {
        FSessionName = value;
        return;
    }
    if (value == FSessionName) {
        return;
    }
    CheckInactive();
    FSessionName = value;
    // The new name is kept even when no such session exists yet; DoConnect looks it up again with
    // open set.
    BindSession(false);
}

void TTarnDatabase::CheckUniqueName(const std::u16string& name) {
    if (name.empty() || FSession == nullptr) {
        return;
    }
    TTarnDatabase* other = FSession->FindDatabase(name);
    if (other == nullptr || other == this) {
        return;
    }
    // An idle temporary database gives way: it is freed and its name becomes available. A placed
    // one, or a temporary one with FUseCount above 0, keeps the name and the caller gets the
    // error.
    if (!other->FTemporary || other->FUseCount > 0) {
        platform::DatabaseErrorFmt(ctext::SDatabaseNameExists, {name});
    }
    FSession->FreeTemporaryDatabase(other);
}

void TTarnDatabase::BindSession(bool open) {
    TTarnEngine* engine = EngineComponent();
    TTarnSession* session = nullptr;
    if (engine != nullptr) {
        session = open ? &engine->GetSession(FSessionName) : engine->FindSession(FSessionName);
    }
    if (session == nullptr) {
        session = FSession;
    }
    if (session != FSession) {
        // Leaving must come first, because LeaveSession clears the FSession that JoinSession then
        // sets.
        LeaveSession();
        JoinSession(session);
    }
    try {
        CheckUniqueName(FDatabaseName);
    } catch (...) {
        // The component is already in the session's list here, so a clashing name is dropped
        // rather than left there twice.
        FDatabaseName.clear();
        throw;
    }
    if (open && FSession != nullptr) {
        FSession->SetActive(true);
    }
}

// --- Connecting ---------------------------------------------------------------------------------

void TTarnDatabase::DoConnect() {
    if (Connected()) {
        return;
    }
    // A name is required for a remote session too, although FRemoteDatabase is what gets opened
    // there.
    CheckDatabaseName();
    BindSession(true);
    FSession->SetActive(true);
    TDataSession* core = FSession->CoreSession();
    if (FSession->SessionType() == TSessionType::stRemote) {
        FHandle = core->OpenDataDir(WideToAnsi(FRemoteDatabase), "", false, false, FKeepTablesOpen);
    } else if (IsMemoryDatabaseName(FDatabaseName)) {
        const std::string name = WideToAnsi(StripMemoryName(FDatabaseName));
        std::string path;
        // The core session supplies the path of the memory database, so FDirectory plays no part
        // in this branch.
        core->DoGetDatabaseDirectory(name, path);
        FHandle = core->OpenDataDir(name, path, false, false, FKeepTablesOpen);
    } else {
        FHandle = core->OpenDataDir(WideToAnsi(StripMemoryName(FDatabaseName)),
                                    WideToAnsi(FDirectory), false, false, FKeepTablesOpen);
    }
    // This directory was opened here, so DoDisconnect has to close it, unlike one taken over by
    // Bind.
    FBound = false;
}

void TTarnDatabase::DoDisconnect() {
    if (!Connected() || FDisconnecting) {
        return;
    }
    FDisconnecting = true;
    // The destructor clears the flag even when closing a dataset or the directory throws;
    // otherwise later disconnects would return at once.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FDisconnecting};
    // Datasets go first, while FHandle is still there for them to use.
    CloseDataSets();
    if (FBound) {
        FBound = false;
    } else if (FSession != nullptr && FSession->CoreSession() != nullptr) {
        FSession->CoreSession()->CloseDataDir(FHandle, false);
    }
    FHandle = nullptr;
    FUseCount = 0;
}

void TTarnDatabase::CloseDataSets() {
    while (DataSetCount() > 0) {
        auto* ds = dynamic_cast<TTarnDBDataSet*>(DataSets(DataSetCount() - 1));
        if (ds == nullptr) {
            // A client that is not a TTarnDBDataSet cannot be disconnected here; unregistering it
            // lets the count fall so that the loop ends.
            UnRegisterClient(DataSets(DataSetCount() - 1));
            continue;
        }
        ds->Disconnect();
        // A dataset that still holds the database through another usage flag lets go of it.
        ds->ForgetDatabase(this);
        UnRegisterClient(ds);
    }
}

// Writes the members directly, past the path and uniqueness checks of the setters, so the
// directory's own name and path are taken as they are.
void TTarnDatabase::Bind(TDataDirectory* directory) {
    FHandle = directory;
    FBound = true;
    FDatabaseName = AnsiToWide(directory->DatabaseName());
    FDirectory = AnsiToWide(directory->Path());
}

// --- Transactions and SQL -----------------------------------------------------------------------

bool TTarnDatabase::InTransaction() const {
    // The connection test must come first, since FHandle is null while closed; a closed database
    // answers false instead of raising.
    return Connected() && FHandle->InTransaction();
}

void TTarnDatabase::StartTransaction(const std::vector<std::u16string>& tables) {
    CheckActive();
    if (FHandle->InTransaction()) {
        platform::DatabaseErrorFmt(ctext::STransactionActive, {FDatabaseName});
    }
    std::vector<std::string> names;
    names.reserve(tables.size());
    for (const auto& t : tables) {
        names.push_back(ShortString(WideToAnsi(t)));
    }
    FHandle->StartTrans(false, names);
}

void TTarnDatabase::Commit(bool flush) {
    CheckActive();
    if (!FHandle->InTransaction()) {
        platform::DatabaseErrorFmt(ctext::SNoTransaction, {FDatabaseName});
    }
    FHandle->CommitTrans(flush, true, false);
}

void TTarnDatabase::Rollback() {
    CheckActive();
    if (!FHandle->InTransaction()) {
        platform::DatabaseErrorFmt(ctext::SNoTransaction, {FDatabaseName});
    }
    FHandle->RollbackTrans(false);
}

int32_t TTarnDatabase::Execute(const std::u16string& sql, const platform::TParams* params,
                               TTarnDBDataSet* query) {
    // Opening comes before the handler test, so a missing handler raises with the database already
    // open.
    Open();
    if (!ExecuteHandler()) {
        Misuse(ctext::SNoQueryComponent);
    }
    return ExecuteHandler()(*this, sql, params, query);
}

void TTarnDatabase::SetExecuteHandler(TExecuteHandler handler) {
    ExecuteHandler() = std::move(handler);
}

}  // namespace tarn
