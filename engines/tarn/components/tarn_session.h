#pragma once
// `TTarnSession`: the component face of one engine session (tarn::TDataSession): a local
// session over data folders and their lock files, or a remote session of a Tarn server. It
// holds the session's settings, owns the list of its database components (and frees the
// temporary ones it created for datasets), creates and frees the core session when it is
// activated and deactivated, and turns the core's password callback into `OnPassword`.
//
// Every session registers with the engine component at creation (tarn_engine.h); databases and
// datasets find it there by `SessionName` (case-sensitive). Activating any session activates
// the engine and the default session first. The core session of a component is named
// SessionName + "_" + a process-wide counter, so two components may share a name at the core.
//
// Ownership: the session owns the temporary databases that OpenDatabase creates; other
// database components belong to their owners and only register here. One thread at a time.
// Secrets: RemotePassword and RemoteEncryptionPassword (default kept for peers) and table
// passwords are never put into an error text, a log or a trace.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/param.h"

namespace tarn {

class TDataSession;
class TTarnDatabase;

enum class TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };
enum class TSessionType : uint8_t { stLocal = 0, stRemote = 1 };

// The password interface of a session: what a table opener may offer passwords through.
class ITarnPasswords {
public:
    virtual void AddPassword(const std::u16string& password) = 0;
    virtual void RemovePassword(const std::u16string& password) = 0;
    virtual void RemoveAllPasswords() = 0;

protected:
    ~ITarnPasswords() = default;
};

class TTarnSession : public platform::TComponent, public ITarnPasswords {
public:
    using TSessionNotifyEvent = std::function<void(TTarnSession& sender)>;
    using TPasswordEvent = std::function<void(TTarnSession& sender, bool& continueAsking)>;
    using TLoginEvent = std::function<void(TTarnSession& sender, std::u16string& userName,
                                           std::u16string& password, bool& continueLogin)>;

    // Raises "This auto-session already exists" when another session of the owner has
    // AutoSessionName set. Registers with the engine component.
    explicit TTarnSession(platform::TComponent* owner = nullptr);
    // Deactivates, gives back the automatic number, unregisters, frees the temporary databases.
    ~TTarnSession() override;

    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FCore != nullptr; }
    // See the header comment; an exception once the core session exists deactivates the
    // session again and passes on.
    void SetActive(bool value);
    // "Cannot perform this operation on an inactive session" / "... on an active session".
    void CheckActive() const;
    void CheckInactive() const;

    // --- Names ---
    const std::u16string& SessionName() const { return FSessionName; }
    // Refused while AutoSessionName is set ("Cannot perform this operation on the active
    // auto-session"), while active, and for a name another session has ("Session name '%s'
    // already exists").
    void SetSessionName(const std::u16string& value);
    bool AutoSessionName() const { return FAutoSessionName; }
    // On: the session must be inactive and the only session of its owner ("The active
    // auto-session can be the only active session"); its name becomes Name + "_" + (number + 1)
    // and the owner's datasets and databases take it. Off: the number goes back.
    void SetAutoSessionName(bool value);
    void SetName(std::u16string name) override;
    // The core session's name while active (SessionName + "_" + a process-wide counter).
    const std::u16string& CoreSessionName() const { return FCoreSessionName; }
    std::u16string EngineVersion() const;

    // --- Settings (pass-through: stored, and set in the core session while active) ---
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool value) { FKeepConnections = value; }
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool value);
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocol value);
    const std::u16string& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const std::u16string& value);
    // Values above 100 are ignored.
    uint16_t ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(uint16_t value);

    // Remote settings: inactive only, except the pass-through compression, trace, time-out
    // (below 60 becomes 60), ping and ping interval (below 30 becomes 30).
    TSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TSessionType value);
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool value);
    const std::u16string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const std::u16string& value);
    uint8_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(uint8_t value);
    const std::u16string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::u16string& value);
    const std::u16string& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const std::u16string& value);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t value);
    const std::u16string& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const std::u16string& value);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool value);
    const std::u16string& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const std::u16string& value);
    const std::u16string& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const std::u16string& value);
    uint16_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(uint16_t value);
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool value);
    uint16_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(uint16_t value);

    // --- Passwords (active session only; texts cut to 255 characters) ---
    void AddPassword(const std::u16string& password) override;
    void RemovePassword(const std::u16string& password) override;
    void RemoveAllPasswords() override;

    // --- Databases ---
    // The first database whose DatabaseName matches: paths (":" or "\" in the name, not the
    // in-memory name) without regard to case, other names case-sensitively; the in-memory
    // name "Memory" without regard to case after "\" and blanks are stripped.
    TTarnDatabase* FindDatabase(const std::u16string& name) const;
    // Activates the session and gives a connected database of that name with one more use; a
    // missing one is created as a temporary database of the session (Directory := the name
    // when it is a path) and freed again when it cannot be opened.
    TTarnDatabase& OpenDatabase(const std::u16string& name);
    // One use less; at 0 without KeepConnection a temporary database is freed, another closed.
    void CloseDatabase(TTarnDatabase* database);
    void AddDatabase(TTarnDatabase* database);
    void RemoveDatabase(TTarnDatabase* database);
    const std::vector<TTarnDatabase*>& Databases() const { return FDatabases; }
    int DatabaseCount() const { return int(FDatabases.size()); }

    // The core session while active (nullptr while inactive).
    TDataSession* CoreSession() const { return FCore; }
    // Makes the component the face of an existing core session (marked bound: deactivation
    // leaves it to its owner); copies its settings into the properties.
    void Bind(TDataSession* core);
    // The parameters of a server procedure (owned).
    platform::TParams& ProcedureParams() { return *FProcedureParams; }

    TSessionNotifyEvent OnStartup, OnShutdown;
    TPasswordEvent OnPassword;
    TLoginEvent OnRemoteLogin;

protected:
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

private:
    friend class TTarnDatabase;
    void Activate();
    void Deactivate();
    void ApplyAutoName();
    void UpdateOwnerComponents();
    // Frees a temporary database the session created.
    void FreeTemporaryDatabase(TTarnDatabase* database);
    static bool CorePasswordCallback(void* userData, std::string& password);
    static bool CoreLoginCallback(void* userData, std::string& user, std::string& password);
    bool DoPassword();
    bool DoRemoteLogin(std::string& user, std::string& password);

    TDataSession* FCore = nullptr;
    bool FKeepConnections = true;
    bool FAutoSessionName = false;
    bool FApplyingAutoName = false;
    bool FBound = false;
    std::vector<TTarnDatabase*> FDatabases;
    std::vector<std::unique_ptr<TTarnDatabase>> FTemporaryDatabases;
    std::u16string FSessionName;
    std::u16string FCoreSessionName;
    int32_t FAutoSessionNumber = -1;
    std::u16string FPrivateDir;
    uint16_t FProgressSteps = 20;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetryCount = 15;
    uint16_t FLockWaitTime = 100;
    TLockProtocol FLockProtocol = TLockProtocol::lpPessimistic;
    TSessionType FSessionType = TSessionType::stLocal;
    bool FRemoteEncryption = false;
    // Secret: the default is kept because servers rely on it.
    std::u16string FRemoteEncryptionPassword = u"quarmintoby";
    uint8_t FRemoteCompression = 0;
    std::u16string FRemoteHost;
    std::u16string FRemoteAddress = u"127.0.0.1";
    int32_t FRemotePort = 12005;
    std::u16string FRemoteService;
    bool FRemoteTrace = false;
    std::u16string FRemoteUser;
    std::u16string FRemotePassword;
    uint16_t FRemoteTimeout = 300;
    bool FRemotePing = false;
    uint16_t FRemotePingInterval = 60;
    std::unique_ptr<platform::TParams> FProcedureParams;
};

}  // namespace tarn
