#pragma once
// `TWDBDatabase`: binds one catalog database of the configuration (`Database`) to a session
// under an alias (`DatabaseName`) that data sets and queries name. Opening it asks the session
// manager to open the database shared; it runs transactions and, through Execute, single
// statements in that database. Queries register with it as clients while they use it.
//
// Aliases are unique within a session ignoring case; an unused temporary database (one the
// session made for an alias no component carried) gives way to a new component of the same
// alias. A failed Commit leaves the transaction running, as the engine does.
//
// Ownership: the database manager belongs to the session manager; a temporary database belongs
// to its session. One thread at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/connection.h"
#include "platform/rtl/variant.h"

namespace platform {
class TParams;
}

namespace wrendb {

class TWDBDatabaseManager;
class TWDBQuery;
class TWDBSession;

class TWDBDatabase : public platform::TCustomConnection {
public:
    using TProgressEvent = std::function<void(platform::TComponent& sender, int32_t, bool&)>;
    using TTextEvent = std::function<void(platform::TComponent& sender, std::u16string_view)>;

    // Bound to the owner when it is a TWDBSession, else to the default session.
    explicit TWDBDatabase(platform::TComponent* owner = nullptr);
    ~TWDBDatabase() override;

    void Loaded();
    std::u16string EngineVersion() const;

    // Opens the database, runs sql through query (or a temporary one) and returns the rows
    // affected; params (may be null) go to the statement and receive its output values. A
    // statement that returns rows leaves a caller's query open on them.
    int32_t Execute(std::u16string_view sql, platform::TParams* params = nullptr,
                    TWDBQuery* query = nullptr);
    // Closes every registered data set, the last first.
    void CloseDataSets();

    // tables empty: every table; timeOut in milliseconds, -1 waits without limit.
    virtual void StartTransaction(const std::vector<std::u16string>& tables, int32_t timeOut);
    // Every element must hold text (its 0-based position is reported otherwise).
    virtual void StartTransaction(const std::vector<platform::Variant>& tables, int32_t timeOut);
    virtual void Commit(bool forceFlush = true);
    virtual void Rollback();
    bool InTransaction() const { return FInTransaction; }

    const std::u16string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::u16string& value);
    const std::u16string& Database() const { return FDatabase; }
    void SetDatabase(const std::u16string& value);
    const std::u16string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::u16string& value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool value);

    TWDBSession* Session() const { return FSession; }
    TWDBDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    int32_t UserCount() const { return FUserCount; }
    // True while DoDisconnect runs (its data sets let it go then; it must not be freed).
    bool Disconnecting() const { return FDisconnecting; }
    void AddUser() { ++FUserCount; }
    void RemoveUser() { --FUserCount; }
    // The session is going (or no longer knows this database): forget it.
    void DetachSession();

    TProgressEvent OnProgress;
    TTextEvent OnStatusMessage, OnLogMessage;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return FDatabaseManager != nullptr; }
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

private:
    void CheckOpen() const;
    // Looks the session up by SessionName (strict: an unknown name raises) and binds to it,
    // then checks that DatabaseName is unique in it.
    void BindSession(bool strict);
    void CheckUniqueName(const std::u16string& name);

    bool FKeepConnection = true;
    bool FTemporary = false;
    int32_t FUserCount = 0;
    TWDBDatabaseManager* FDatabaseManager = nullptr;
    bool FInTransaction = false;
    bool FDisconnecting = false;
    TWDBSession* FSession = nullptr;
    std::u16string FSessionName;
    std::u16string FDatabaseName;
    std::u16string FDatabase;
};

}  // namespace wrendb
