#pragma once
// `TWDBSession`: the component through which a program opens one engine session. Opening it
// starts the engine, creates the session manager (a local session over the configuration
// files; a remote one only through a factory, see below), hands it the settings, connects and
// logs in. It keeps the database components bound to it and frees the temporary ones it made
// itself (OpenDatabase for an alias no component carries). Execute runs one statement in the
// "Configuration" database (CREATE DATABASE, CREATE USER, GRANT ...).
//
// Remote sessions: until the client layer installs TWDBSessionFactories::CreateRemote, opening
// an stRemote session raises EWDBError; its Remote... properties work.
//
// AutoSessionName names the session "<component name>_<n>" with a number from the engine and
// gives that name to the data sets and databases of the same owner (also those inserted later).
//
// Secrets: LoginPassword and the encryption passwords never appear in an error text, a log or
// a trace; the encryption passwords default to the engine's setting (stored files rely on it).
//
// Ownership: the session owns its session manager and the temporary databases it made; other
// databases belong to their owners and only register here. One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/components/wdb_engine.h"
#include "platform/data/component.h"

namespace platform {
class TParams;
}

namespace wrendb {

class TWDBDatabase;
class TWDBQuery;
class TWDBSessionManager;

enum class TWDBSessionType : uint8_t { stLocal = 0, stRemote = 1 };
enum class TWDBRecordLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// Makes the remote session manager of an stRemote session (the client layer installs it).
struct TWDBSessionFactories {
    std::function<std::unique_ptr<TWDBSessionManager>(TWDBEngineManager&)> CreateRemote;
};
TWDBSessionFactories& SessionFactories();

class TWDBSession : public platform::TComponent {
public:
    using TNotifyEvent = std::function<void(TWDBSession& sender)>;
    // (sender, var user name, var password, var continue)
    using TLoginEvent =
        std::function<void(TWDBSession& sender, std::u16string&, std::u16string&, bool&)>;
    // (sender, percent done, var continue)
    using TProgressEvent = std::function<void(platform::TComponent& sender, int32_t, bool&)>;
    using TTextEvent = std::function<void(platform::TComponent& sender, std::u16string_view)>;

    // Raises "This auto-session already exists" when the owner holds an auto-named session;
    // registers with the engine and takes the engine's current settings as defaults.
    explicit TWDBSession(platform::TComponent* owner = nullptr);
    // Closes, releases the automatic number, unregisters.
    ~TWDBSession() override;

    void Loaded();
    void SetName(std::u16string name) override;

    bool Connected() const { return FSessionManager != nullptr; }
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    std::u16string EngineVersion() const;

    // Runs sql in the "Configuration" database through query (or a temporary one); params (may
    // be null) are given to the statement and receive its output values. Returns the rows
    // affected.
    int32_t Execute(std::u16string_view sql, platform::TParams* params = nullptr,
                    TWDBQuery* query = nullptr);

    // ---- Databases ----
    TWDBDatabase* FindDatabase(std::u16string_view databaseName) const;
    // Opens the session, takes the database of that alias or makes a temporary one, opens it
    // and counts one more user.
    TWDBDatabase& OpenDatabase(std::u16string_view databaseName);
    // One user less; unused, a temporary database without KeepConnection is freed, another one
    // closed.
    void CloseDatabase(TWDBDatabase& database);
    // Opens the session when closed.
    TWDBSessionManager& GetSessionManager();
    void AddDatabase(TWDBDatabase& database);
    void RemoveDatabase(TWDBDatabase& database);
    const std::vector<TWDBDatabase*>& Databases() const { return FDatabases; }
    bool IsDefaultSession() const { return FDefault; }
    int32_t AutoSessionNumber() const { return FAutoNumber; }

    // ---- Properties (setters not marked otherwise refuse changes while connected) ----
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool value);
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool value);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool value) { FKeepConnections = value; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool value);
    TWDBRecordLockProtocol RecordLockProtocol() const { return FRecordLockProtocol; }
    void SetRecordLockProtocol(TWDBRecordLockProtocol value);
    int32_t RecordLockRetryCount() const { return FRecordLockRetryCount; }
    void SetRecordLockRetryCount(int32_t value);
    int32_t RecordLockWaitTime() const { return FRecordLockWaitTime; }
    void SetRecordLockWaitTime(int32_t value);
    bool RecordChangeDetection() const { return FRecordChangeDetection; }
    void SetRecordChangeDetection(bool value);
    const std::u16string& LoginUser() const { return FLoginUser; }
    void SetLoginUser(const std::u16string& value);
    const std::u16string& LoginPassword() const { return FLoginPassword; }
    void SetLoginPassword(const std::u16string& value);
    int32_t ProgressTimeInterval() const { return FProgressTimeInterval; }
    void SetProgressTimeInterval(int32_t value);
    const std::u16string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::u16string& value);
    const std::u16string& SessionDescription() const { return FSessionDescription; }
    void SetSessionDescription(const std::u16string& value);
    TWDBSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TWDBSessionType value);
    TWDBCharacterSet CharacterSet() const { return FCharacterSet; }
    void SetCharacterSet(TWDBCharacterSet value);

    // The session's own engine settings, used only when the engine's
    // UseLocalSessionEngineSettings is set. Texts compare ignoring case, except the signature
    // and the password; no "." is added and MaxLogFileSize has no lower bound here.
    const TWDBEngineSettings& LocalSettings() const { return FLocal; }
    void SetLocalSettings(const TWDBEngineSettings& value);
    const std::u16string& LocalConfigPath() const { return FLocal.ConfigPath; }
    void SetLocalConfigPath(const std::u16string& value);
    const std::u16string& LocalConfigName() const { return FLocal.ConfigName; }
    void SetLocalConfigName(const std::u16string& value);
    const std::u16string& LocalCatalogName() const { return FLocal.CatalogName; }
    void SetLocalCatalogName(const std::u16string& value);
    const std::u16string& LocalTempTablesPath() const { return FLocal.TempTablesPath; }
    void SetLocalTempTablesPath(const std::u16string& value);
    bool LocalLargeFileSupport() const { return FLocal.LargeFileSupport; }
    void SetLocalLargeFileSupport(bool value);
    const std::u16string& LocalEncryptionPassword() const { return FLocal.EncryptionPassword; }
    void SetLocalEncryptionPassword(const std::u16string& value);

    // ---- Remote settings ----
    // Clamped to 0..9; changeable while connected.
    int32_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(int32_t value);
    const std::u16string& RemoteSignature() const { return FRemoteSignature; }
    void SetRemoteSignature(const std::u16string& value);
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool value);
    const std::u16string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const std::u16string& value);
    const std::u16string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::u16string& value);
    const std::u16string& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const std::u16string& value);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t value);
    const std::u16string& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const std::u16string& value);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool value) { FRemoteTrace = value; }
    // Values below 60 become 60; changeable while connected.
    int32_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(int32_t value) { FRemoteTimeout = value < 60 ? 60 : value; }
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool value) { FRemotePing = value; }
    // Values below 30 become 30; changeable while connected.
    int32_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(int32_t value) { FRemotePingInterval = value < 30 ? 30 : value; }

    // ---- Events ----
    TLoginEvent OnLogin;
    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
    TProgressEvent OnProgress;
    TTextEvent OnStatusMessage, OnLogMessage;

    // Fire the events (when assigned).
    virtual void DoBeforeConnect();
    virtual void DoAfterConnect();
    virtual void DoBeforeDisconnect();
    virtual void DoAfterDisconnect();
    virtual void DoProgress(int32_t percentDone, bool& cont);
    virtual void DoStatusMessage(std::u16string_view text);
    virtual void DoLogMessage(std::u16string_view text);

    // The engine instance forgets this session (it is going away).
    void DetachFromEngine() { FRegistered = false; }
    void MarkDefault() { FDefault = true; }

protected:
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

private:
    void CheckClosed() const;
    void Connect();
    void Disconnect();
    void ApplyLocalSettings(TWDBSessionManager& manager) const;
    // "<Name>_<number + 1>", then given to the owner's data sets and databases.
    void AssignAutoSessionName();
    void PropagateSessionName();
    template <class T>
    void SetClosedValue(T& field, T value);
    void SetClosedText(std::u16string& field, const std::u16string& value, bool ignoreCase);

    std::unique_ptr<TWDBSessionManager> FSessionManager;
    std::vector<TWDBDatabase*> FDatabases;
    bool FStreamedConnected = false;
    bool FDefault = false;
    bool FRegistered = false;
    bool FUpdatingAutoName = false;
    int32_t FAutoNumber = -1;

    bool FAutoSessionName = false;
    bool FForceBufferFlush = false;
    bool FKeepConnections = true;
    bool FKeepTablesOpen = false;
    TWDBRecordLockProtocol FRecordLockProtocol = TWDBRecordLockProtocol::lpPessimistic;
    int32_t FRecordLockRetryCount = 15;
    int32_t FRecordLockWaitTime = 100;
    bool FRecordChangeDetection = false;
    std::u16string FLoginUser;
    std::u16string FLoginPassword;
    int32_t FProgressTimeInterval = 1000;
    std::u16string FSessionName;
    std::u16string FSessionDescription;
    TWDBSessionType FSessionType = TWDBSessionType::stLocal;
    TWDBCharacterSet FCharacterSet = TWDBCharacterSet::csUnicode;
    TWDBEngineSettings FLocal;
    int32_t FRemoteCompression = 0;
    std::u16string FRemoteSignature;
    bool FRemoteEncryption = false;
    std::u16string FRemoteEncryptionPassword;
    std::u16string FRemoteHost;
    std::u16string FRemoteAddress = u"127.0.0.1";
    int32_t FRemotePort = 12010;
    std::u16string FRemoteService;
    bool FRemoteTrace = false;
    int32_t FRemoteTimeout = 180;
    bool FRemotePing = true;
    int32_t FRemotePingInterval = 60;
};

}  // namespace wrendb
