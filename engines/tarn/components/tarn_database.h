#pragma once
// `TTarnDatabase`: the connection component through which datasets reach one Tarn database: a
// data folder of a local session, the in-memory database "Memory", or a named database of a
// server for a remote session. It belongs to one session component (tarn_session.h), opens the
// session's core database object (tarn::TDataDirectory) when connected, closes its datasets
// when disconnected, and runs transactions.
//
// Names and paths: `Directory` and `RemoteDatabase` keep the engine's "\" form ("/" becomes
// "\"); the core maps them to the file system. A component placed by its owner may not take a
// path as DatabaseName ("Database name '%s' is not valid"); a temporary database made by
// TTarnSession::OpenDatabase may. Names compare case-sensitively unless they are paths.
//
// Ownership: a placed database belongs to its owner; a temporary one to its session. Datasets
// register as clients while they use the database and are closed by a disconnect. One thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/connection.h"
#include "platform/data/param.h"

namespace tarn {

class TDataDirectory;
class TTarnDBDataSet;
class TTarnSession;

class TTarnDatabase : public platform::TCustomConnection {
public:
    using TSteppedProgressEvent =
        std::function<void(TTarnDatabase& sender, const std::u16string& step, uint16_t percent)>;
    using TLogEvent = std::function<void(TTarnDatabase& sender, const std::u16string& message)>;
    // Runs SQL text on a database (the query component installs it): the text, the parameters
    // or nullptr, the query component to use or nullptr; answers the rows affected.
    using TExecuteHandler =
        std::function<int32_t(TTarnDatabase& database, const std::u16string& sql,
                              const platform::TParams* params, TTarnDBDataSet* query)>;

    // The session: the owner when it is a session component, else the default session.
    explicit TTarnDatabase(platform::TComponent* owner = nullptr);
    // Closes and leaves its session's list.
    ~TTarnDatabase() override;

    std::u16string EngineVersion() const;
    const std::u16string& DatabaseName() const { return FDatabaseName; }
    // "/" becomes "\"; inactive only; a path is refused on a database that is not temporary;
    // the name must be unique in the session.
    void SetDatabaseName(const std::u16string& value);
    const std::u16string& Directory() const { return FDirectory; }
    // "/" becomes "\", trailing "\" removed; inactive only.
    void SetDirectory(const std::u16string& value);
    const std::u16string& RemoteDatabase() const { return FRemoteDatabase; }
    // "/" becomes "\", leading and trailing "\" removed; inactive only.
    void SetRemoteDatabase(const std::u16string& value);
    bool KeepConnection() const { return FKeepConnection; }
    // Set to false on a database without users: the database is closed.
    void SetKeepConnection(bool value);
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    // The database must be closed, even for an equal value.
    void SetKeepTablesOpen(bool value);
    const std::u16string& SessionName() const { return FSessionName; }
    // Inactive only; rebinds to the session of that name without opening it.
    void SetSessionName(const std::u16string& value);

    TTarnSession* Session() const { return FSession; }
    bool Temporary() const { return FTemporary; }
    int32_t UseCount() const { return FUseCount; }
    // Connected and the core database reports an active transaction.
    bool InTransaction() const;
    // The core database object while connected.
    TDataDirectory* Handle() const { return FHandle; }

    // Transactions: "Database '%s' already has an active transaction" / "Database '%s' has no
    // active transaction"; a closed database raises "Cannot perform this operation on a closed
    // database". An empty table list starts a transaction over all tables.
    virtual void StartTransaction(const std::vector<std::u16string>& tables = {});
    virtual void Commit(bool flush = true);
    virtual void Rollback();

    // Connects, then runs the text through the installed execute handler (the query
    // component's); answers the rows affected.
    int32_t Execute(const std::u16string& sql, const platform::TParams* params = nullptr,
                    TTarnDBDataSet* query = nullptr);
    static void SetExecuteHandler(TExecuteHandler handler);

    // Disconnects every dataset of the database, the last first.
    void CloseDataSets();
    void CheckActive() const;
    void CheckInactive() const;
    // "Database name is missing".
    void CheckDatabaseName() const;
    // Makes the component the face of an open core database (bound: a disconnect only forgets
    // it); copies its name and folder.
    void Bind(TDataDirectory* directory);
    // Looks the session up by SessionName (an unknown name raises with `open`, keeps the
    // current session without), moves to its list, checks the name's uniqueness (clearing it
    // when that fails) and, with `open`, activates the session.
    void BindSession(bool open);

    TSteppedProgressEvent OnBackupProgress, OnRestoreProgress;
    TLogEvent OnBackupLog, OnRestoreLog;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return FHandle != nullptr; }
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

private:
    friend class TTarnSession;
    void CheckUniqueName(const std::u16string& name);
    void JoinSession(TTarnSession* session);
    void LeaveSession();

    bool FKeepConnection = true;
    bool FKeepTablesOpen = false;
    bool FTemporary = false;
    int32_t FUseCount = 0;
    bool FBound = false;
    // Set while DoDisconnect runs: datasets giving the database back then must not free or
    // close it again.
    bool FDisconnecting = false;
    TDataDirectory* FHandle = nullptr;
    TTarnSession* FSession = nullptr;
    std::u16string FSessionName;
    std::u16string FDatabaseName;
    std::u16string FDirectory;
    std::u16string FRemoteDatabase;
};

// The in-memory database's name, "\" and blanks stripped at both ends, equals "Memory" without
// regard to case.
bool IsMemoryDatabaseName(const std::u16string& name);
// True when the name holds ":" or "\" (after "/" became "\").
bool IsPathName(const std::u16string& name);

}  // namespace tarn
