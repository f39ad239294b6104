#pragma once
// `TDataSession`: one session of the Tarn engine, local (it opens database folders and the
// in-memory database itself) or remote (every operation is a request to a database server over
// TCP). It holds the session's settings, its open databases (`TDataDirectory`), its table
// passwords (`TDataPassword`) and, for a remote session, the connection: socket, cipher context,
// request and reply buffers, login, reconnect, keep-alive ping (`TPingThread`) and the callbacks
// the server may invoke while a request is pending. This header fixes the client side of the
// wire; the request codes are in tarn_codes.h.
//
// Wire frame (integers little-endian):
//   OFFSET  SIZE     FIELD         MEANING
//   0       16       signature     MD5 digest of the engine signature
//   16      4        total         int32: 27 + payload length, rounded up to a multiple of 8
//   20      1        compression   level used L and configured level C: L when L = C, else
//                                  L + 10 x C; the payload is compressed when the last decimal
//                                  digit is not 0
//   21      2        code          request code (request); result code (reply: 0 success,
//                                  11284 server callback pending, else an engine error code)
//   23      4        payload       int32 payload length (after compression)
//   27      payload  parameters    each an int32 length and that many bytes; a string travels as
//                                  its characters without a length byte
//   ...     to total padding       unspecified
// With encryption on (and outside the connect and reconnect exchanges) the frame is enciphered
// in place after compression from offset 20 for total - 20 bytes in whole 8-byte CBC blocks, so
// the last 4 bytes stay in clear; every frame starts from the same IV.
//
// Received frames are checked before any buffer is sized from them: a total below 27, not a
// multiple of 8 or above MaxRemoteFrameSize, or a payload longer than total - 27, counts as a
// failed receive (the connection is dropped, 11276); decompression stops at MaxRemoteFrameSize.
//
// Concurrency: the recursive request lock serialises every exchange of a session (user threads,
// the ping thread, answers to server callbacks). The ping thread only runs pings; the session's
// thread timer only signals it. A session is otherwise used by one thread at a time.
// Ownership: the session owns its databases, passwords, socket, buffers, timer and ping thread.
// Secrets: the remote password and the encryption password are never traced or logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/tarn/core/client_socket.h"
#include "engines/tarn/core/engine_services.h"
#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/tarn_codes.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/thread_timer.h"

namespace tarn {

class TDataDirectory;
class TDataEngine;
class TDataSession;

// The version this client speaks, as 4.28.
constexpr int64_t kClientVersion = 42800;
constexpr size_t kFrameHeaderSize = 27;
constexpr size_t kWirePieceSize = 65536;
constexpr int32_t kDefaultMaxRemoteFrameSize = 256 * 1024 * 1024;

//   OFFSET SIZE FIELD            see the frame table above
//   0      16   Signature
//   16     4    TotalLength
//   20     1    CompressionCode
//   21     2    Code
//   23     4    PayloadLength
struct TFrameHeader {
    static constexpr size_t kEncodedSize = 27;
    TDigest Signature{};
    int32_t TotalLength = 0;
    uint8_t CompressionCode = 0;
    uint16_t Code = 0;
    int32_t PayloadLength = 0;

    void WriteTo(uint8_t* out) const;
    static TFrameHeader ReadFrom(const uint8_t* in);
};

// Total frame length for a payload: 27 + payload rounded up to a multiple of 8.
int32_t FrameTotalLength(int32_t payloadLength);
// The compression code of a level used and a level configured.
uint8_t CompressionCode(uint8_t used, uint8_t configured);

// The record passed to the trace callback (1567 bytes encoded). It holds no password.
//   OFFSET SIZE FIELD           MEANING
//   0      8    Time            TDateTime of the exchange
//   8      1    Kind            0 connect, 1 reconnect, 2 disconnect, 3 request, 4 reply
//   9      4    Duration        int32 milliseconds
//   13     1    Encryption
//   14     1    Compression     configured level
//   15     256  RemoteHost      short string
//   271    256  RemoteAddress   short string
//   527    4    RemotePort      int32
//   531    256  RemoteService   short string
//   787    256  RemoteUser      short string
//   1043   2    RequestCode
//   1045   256  RequestName     short string, REQUEST_* name
//   1301   4    RequestLength   int32
//   1305   2    ReplyCode
//   1307   256  ReplyCodeName   short string, TARN_* name
//   1563   4    ReplyLength     int32
struct TRemoteTraceRecord {
    static constexpr size_t kEncodedSize = 1567;
    double Time = 0;
    uint8_t Kind = 0;
    int32_t Duration = 0;
    uint8_t Encryption = 0;
    uint8_t Compression = 0;
    std::string RemoteHost;
    std::string RemoteAddress;
    int32_t RemotePort = 0;
    std::string RemoteService;
    std::string RemoteUser;
    uint16_t RequestCode = 0;
    std::string RequestName;
    int32_t RequestLength = 0;
    uint16_t ReplyCode = 0;
    std::string ReplyCodeName;
    int32_t ReplyLength = 0;

    void WriteTo(uint8_t* out) const;
    static TRemoteTraceRecord ReadFrom(const uint8_t* in);
};

// An SQL statement's parameter as requests carry it.
struct TStatementParam {
    TFieldDescriptor Descriptor;
    bool Null = true;
    // The value as stored in a record (Descriptor.DataSize bytes; shorter values are padded).
    std::vector<uint8_t> Value;
    // The bytes of a BLOB parameter.
    std::vector<uint8_t> Blob;
};

// Callback routines: plain routines with their user data passed first.
using TLoginCallback = bool (*)(void* userData, std::string& user, std::string& password);
using TTimeoutCallback = void (*)(void* userData, bool& stayConnected);
using TTransferProgressCallback = void (*)(void* userData, int64_t bytes, uint16_t percent);
using TTraceCallback = void (*)(void* userData, const TRemoteTraceRecord& record);
using TReconnectCallback = void (*)(void* userData, bool& continueReconnect, bool& refuse);
using TPasswordCallback = bool (*)(void* userData, std::string& password);
using TProcedureProgressCallback = void (*)(void* userData, const std::string& status,
                                            uint16_t percent, bool& abort);
using TDatabaseDirectoryCallback = void (*)(void* userData, const std::string& database,
                                            std::string& directory);
using TDatabaseRightsCallback = void (*)(void* userData, const std::string& database,
                                         uint32_t& rights);
using TCheckRightCallback = void (*)(void* userData, const std::string& database, int32_t right,
                                     bool& granted);

template <typename Routine>
struct TCallback {
    void* UserData = nullptr;
    Routine Routine_ = nullptr;
    explicit operator bool() const noexcept { return Routine_ != nullptr; }
};

// A table password: its text, MD5 digest and a cipher context keyed by the digest (made through
// the engine's crypto hook). A copy made by Assign shares the context of the password that made
// it; only that one frees it, so copies must not outlive it (sessions keep removed passwords
// until they end).
class TDataPassword {
public:
    explicit TDataPassword(TDataSession* session) : FSession(session) {}
    TDataPassword(const TDataPassword&) = delete;
    TDataPassword& operator=(const TDataPassword&) = delete;

    // Stores the text (cut to 255 characters), its digest and a new context.
    void SetText(const std::string& text);
    // Case-sensitive.
    bool SameText(const std::string& text) const { return FText == text; }
    // Deciphers a copy of a table's 16-byte check value and compares it with the digest.
    bool MatchesCheckValue(const uint8_t* checkValue) const;
    // The check value: the digest enciphered with the password's own context.
    void MakeCheckValue(uint8_t* checkValue) const;
    // Copies text, digest and the context reference.
    void Assign(const TDataPassword& source);
    // Whole 8-byte blocks in place; nothing without a context.
    void Encrypt(uint8_t* buffer, size_t length) const;
    void Decrypt(uint8_t* buffer, size_t length) const;

    TDataSession* Session() const { return FSession; }
    const std::string& Text() const { return FText; }
    const TDigest& Digest() const { return FDigest; }
    TCryptoContext* Context() const { return FContext; }

private:
    TDataSession* FSession;
    std::string FText;
    TDigest FDigest{};
    std::unique_ptr<TCryptoContext> FOwnContext;
    TCryptoContext* FContext = nullptr;
};

// The keep-alive thread of a remote session: waits on its event, sends a ping when signalled.
class TPingThread {
public:
    explicit TPingThread(TDataSession* session);
    // Terminates, signals and joins.
    ~TPingThread();
    void Signal() { FEvent.Signal(); }

private:
    void Execute();
    TDataSession* FSession;
    TEvent FEvent;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

class TDataSession : public TEngineSession {
public:
    TDataSession();
    // Remote: disconnects. Local: deletes all passwords. Then frees the timer, the databases and
    // the cipher context.
    ~TDataSession() override;
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    // --- Settings -----------------------------------------------------------------------------
    // The six session parameters are sent again to the server when a remote session is logged in.
    uint16_t ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(uint16_t v);
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool v);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool v);
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t v);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t v);
    uint8_t LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(uint8_t v);
    // 100 / ProgressSteps (100 when 0).
    uint16_t GetProgressStep() const;
    // The auto-increment value the last append through this session assigned (SELECT
    // @@IDENTITY); 0 before any.
    uint32_t LastAutoInc() const { return FLastAutoInc; }
    void SetLastAutoInc(uint32_t v) { FLastAutoInc = v; }
    // The folder trimmed with a trailing backslash; empty stays empty.
    void SetPrivateDir(const std::string& dir);
    // The folder, or the current folder when empty.
    std::string GetPrivateDir() const;

    // Changeable only while not connected.
    bool Remote() const { return FRemote; }
    void SetRemote(bool v);
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool v);
    void SetRemoteEncryptionPassword(const std::string& v);
    uint8_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(uint8_t v) { FRemoteCompression = v > 9 ? 9 : v; }
    const std::string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::string& v);
    const std::string& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const std::string& v);
    const std::string& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const std::string& v);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t v) { FRemotePort = v; }
    const std::string& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const std::string& v);
    const std::string& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const std::string& v);
    uint16_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(uint16_t seconds) { FRemoteTimeout = seconds; }
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool v);
    uint16_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(uint16_t seconds);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool v) { FRemoteTrace = v; }
    // Largest frame accepted from a server (bytes; the compressed and the decompressed payload);
    // the engine's setting of that name when the session is made.
    int32_t MaxRemoteFrameSize() const { return FMaxRemoteFrameSize; }
    void SetMaxRemoteFrameSize(int32_t v) { FMaxRemoteFrameSize = v < 32 ? 32 : v; }

    // --- State --------------------------------------------------------------------------------
    bool Connected() const { return FConnected; }
    bool LoggedIn() const { return FLoggedIn; }
    bool InHandshake() const { return FInHandshake; }
    int32_t ServerSessionId() const { return FServerSessionId; }
    int64_t ServerVersion() const { return FServerVersion; }
    // Connect takes the version from the server's reply; a session that speaks for a connection
    // made elsewhere (and the tests of older servers' replies) sets it here.
    void SetServerVersion(int64_t version) { FServerVersion = version; }
    int32_t ServerExtra() const { return FServerExtra; }
    // RemoteHost, else RemoteAddress.
    std::string GetServerName() const;
    // The 32-bit value that marks this client program in every connect and reconnect.
    static uint32_t ClientMarker();
    // The computer name (at most 15 characters) followed by the decimal process id.
    static std::string ClientIdentity();

    // --- Databases ----------------------------------------------------------------------------
    // The database of the folder (local) or name (remote) with one more reference. Raises the
    // directory's and the server's errors.
    TDataDirectory* OpenDataDir(const std::string& name, const std::string& folder, bool matchName,
                                bool noRequest, bool keepTablesOpen);
    // One reference less; at 0 the database is freed (remote: REQUEST_CLOSEDATADIR unless
    // localOnly, failures ignored).
    void CloseDataDir(TDataDirectory* directory, bool localOnly = false);
    const std::vector<std::unique_ptr<TDataDirectory>>& OpenDatabases() const {
        return FOpenDatabases;
    }

    // --- Passwords ----------------------------------------------------------------------------
    void AddPassword(const std::string& text);
    void DelPassword(const std::string& text);
    void DelAllPasswords();
    bool HasPassword(const std::string& text) const;
    TDataPassword* FindPasswordByText(const std::string& text) const;
    TDataPassword* FindPasswordByCheckValue(const uint8_t* checkValue) const;
    const std::vector<std::unique_ptr<TDataPassword>>& Passwords() const { return FPasswords; }

    // --- Connection ---------------------------------------------------------------------------
    // Raises 11280 when the socket cannot be opened, or the server's reply code.
    void Connect();
    // Up to three attempts; raises 11287 after the third refusal or without login data.
    void Login();
    // Never raises.
    void Logout();
    void Disconnect();
    void CheckConnected();
    // Silent abort (platform::EAbort) when refused; else as ReconnectSocket.
    void Reconnect();
    void ReconnectSocket();

    // --- Requests (between Lock and Unlock) ---------------------------------------------------
    void Lock() { FRequestLock.lock(); }
    // Shrinks both buffers back to 64 KB and leaves the lock.
    void Unlock();
    // One request, the caller holding the lock (and reading the reply's values afterwards):
    // check the connection, set the code, write what `writeParams` writes, pack, execute and
    // check the reply.
    void RunRequest(uint16_t code, const std::function<void()>& writeParams = {});
    void SetRequestCode(uint16_t code) { FRequestCode = code; }
    uint16_t RequestCode() const { return FRequestCode; }
    void BeginRequest();
    void WriteParam(const void* data, int32_t length);
    void WriteParamString(const std::string& s);
    void WriteParamByte(uint8_t v);
    void WriteParamU16(uint16_t v);
    void WriteParamI32(int32_t v);
    void WriteParamI64(int64_t v);
    void WriteParamDouble(double v);
    // A 16-bit count, each parameter's 768-byte descriptor, then each value slot (null flag and
    // value, DataSize + 1 bytes) and, for a BLOB parameter, its bytes as one more value.
    void WriteStatementParams(const std::vector<TStatementParam>& params);
    // Compresses, fills the header, enciphers.
    void PackRequest();
    // Transmit and wait; reconnects once after a failure. The server callback kind that ended
    // the wait (0 for an ordinary reply).
    int ExecuteRequest();
    // Raises the reply's error (RaiseReplyError) when its code is not 0.
    void CheckReply();
    [[noreturn]] void RaiseReplyError();
    // The next reply value: its bytes and length; 15002 when it runs past the readable end.
    int32_t ReadParam(std::vector<uint8_t>& value);
    std::string ReadParamString();
    // The next value into `out`; it must be exactly `size` bytes long, else 15002.
    void ReadParamBytes(uint8_t* out, size_t size);
    // 15002 with the server's name: a reply value that is missing, of the wrong size or out of
    // the range its reader accepts.
    [[noreturn]] void RaiseBadReply();
    uint8_t ReadParamByte();
    uint16_t ReadParamU16();
    int32_t ReadParamI32();
    int64_t ReadParamI64();
    double ReadParamDouble();

    // Sending, receiving and waiting (used by the requests and by the data directory).
    bool SendRequest();
    // Raises 11276 (disconnected) when sending fails.
    void TransmitRequest();
    // 0 nothing within the time-out, 1 complete, 2 failed.
    int ReceiveReply();
    void UnpackReply();
    // Waits for the reply, answering password and procedure-progress callbacks; other callback
    // kinds end the wait and are returned. Raises 11276 when the connection is lost.
    int WaitForReply();

    // The packed request frame and the current reply (for tests and the server's mirror).
    const std::vector<uint8_t>& RequestBuffer() const { return FRequest; }
    const std::vector<uint8_t>& ReplyBuffer() const { return FReply; }
    const TFrameHeader& RequestHeader() const { return FRequestHeader; }
    const TFrameHeader& ReplyHeader() const { return FReplyHeader; }
    uint16_t ReplyCode() const { return FReplyHeader.Code; }
    // Takes a whole frame as the current reply: checked as a received frame is (signature
    // digest, total equal to the frame's size and within the frame limits), then unpacked
    // (deciphered, decompressed) and read from its first value. False, the reply untouched,
    // when the frame is refused; 15002 when its payload does not fit or does not inflate.
    bool LoadReply(const std::vector<uint8_t>& frame);

    // --- Ping ---------------------------------------------------------------------------------
    void StartPing();
    void StopPing();
    void PingTimer();
    // The ping thread's work: one ping under the request lock, errors swallowed.
    void SendPing();

    // --- Callbacks ----------------------------------------------------------------------------
    void SetLoginCallback(void* userData, TLoginCallback routine);
    void SetTimeoutCallback(void* userData, TTimeoutCallback routine);
    void SetSendProgressCallback(void* userData, TTransferProgressCallback routine);
    void SetReceiveProgressCallback(void* userData, TTransferProgressCallback routine);
    void SetTraceCallback(void* userData, TTraceCallback routine);
    void SetReconnectCallback(void* userData, TReconnectCallback routine);
    void SetPasswordCallback(void* userData, TPasswordCallback routine);
    void SetProcedureProgressCallback(void* userData, TProcedureProgressCallback routine);
    void SetDatabaseDirectoryCallback(void* userData, TDatabaseDirectoryCallback routine);
    void SetDatabaseRightsCallback(void* userData, TDatabaseRightsCallback routine);
    void SetCheckRightCallback(void* userData, TCheckRightCallback routine);

    bool DoTimeout(bool& stayConnected);
    void DoSendProgress(int64_t bytes, uint16_t percent);
    void DoReceiveProgress(int64_t bytes, uint16_t percent);
    void DoTrace(uint8_t kind, int32_t duration);
    bool DoPassword(std::string& password);
    bool DoLogin();
    void DoProcedureProgress(const std::string& status, uint16_t percent, bool& abort);
    void DoGetDatabaseDirectory(const std::string& database, std::string& directory);
    void DoGetDatabaseRights(const std::string& database, uint32_t& rights);
    bool DoCheckDatabaseRight(const std::string& database, int32_t right);

    // --- Server side --------------------------------------------------------------------------
    // Every installed callback's user data becomes `userData` (another connection thread).
    void RetargetCallbacks(void* userData);
    // The engine runs as a server and the session is not running a trigger.
    bool ServesRemoteClient() const;
    // Saves the password callback when set and restores it when cleared.
    void SetInTrigger(bool value) override;
    void RunServerProcedure(void* values, std::array<void*, 3>& outputs);

private:
    void SendConnectParams();
    void SendReconnectParams();
    void MakeSocket();
    void SendSessionParams();
    void CheckNotConnected() const;
    void ReadNeed(size_t count);
    // The frame checks made before any buffer is sized from a received frame.
    static bool AcceptedSignature(const uint8_t* digest);
    bool AcceptedTotal(int32_t total) const;
    uint8_t ChooseLevel(size_t payload) const;
    [[noreturn]] void RaiseRemote(TErrorCode code);
    void ReportProgress(bool send, int64_t bytes, uint16_t percent, uint16_t& last);

    // Settings.
    std::string FPrivateDir;
    uint16_t FProgressSteps = 20;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetryCount = 15;
    uint32_t FLastAutoInc = 0;
    uint16_t FLockWaitTime = 100;
    uint8_t FLockProtocol = 0;
    bool FRemote = false;
    bool FRemoteEncryption = false;
    std::string FRemoteEncryptionPassword;
    uint8_t FRemoteCompression = 0;
    std::string FRemoteHost;
    std::string FRemoteAddress = "127.0.0.1";
    std::string FRemoteService;
    int32_t FRemotePort = 12005;
    std::string FRemoteUser;
    std::string FRemotePassword;
    uint16_t FRemoteTimeout = 300;
    bool FRemotePing = false;
    uint16_t FRemotePingInterval = 60;
    bool FRemoteTrace = false;
    int32_t FMaxRemoteFrameSize = kDefaultMaxRemoteFrameSize;

    // State.
    std::vector<std::unique_ptr<TDataDirectory>> FOpenDatabases;
    std::vector<std::unique_ptr<TDataPassword>> FPasswords;
    std::vector<std::unique_ptr<TDataPassword>> FRemovedPasswords;
    std::recursive_mutex FRequestLock;
    bool FConnected = false;
    bool FLoggedIn = false;
    bool FInHandshake = false;
    int32_t FServerSessionId = 0;
    int64_t FServerVersion = 0;
    int32_t FServerExtra = 0;
    bool FReconnectRefused = false;
    std::atomic<bool> FPingPending{false};
    bool FSendingPing = false;
    std::unique_ptr<TClientSocket> FSocket;
    std::unique_ptr<TCryptoContext> FCipher;
    std::vector<uint8_t> FRequest;
    size_t FWritePos = kFrameHeaderSize;
    uint16_t FRequestCode = 0;
    TFrameHeader FRequestHeader;
    std::vector<uint8_t> FReply;
    size_t FReadPos = kFrameHeaderSize;
    size_t FReadEnd = kFrameHeaderSize;
    TFrameHeader FReplyHeader;
    std::unique_ptr<TThreadTimer> FTimer;
    std::unique_ptr<TPingThread> FPingThread;

    // Callbacks.
    TCallback<TLoginCallback> FLoginCallback;
    TCallback<TTimeoutCallback> FTimeoutCallback;
    TCallback<TTransferProgressCallback> FSendProgressCallback;
    TCallback<TTransferProgressCallback> FReceiveProgressCallback;
    TCallback<TTraceCallback> FTraceCallback;
    TCallback<TReconnectCallback> FReconnectCallback;
    TCallback<TPasswordCallback> FPasswordCallback;
    TCallback<TPasswordCallback> FSavedPasswordCallback;
    TCallback<TProcedureProgressCallback> FProcedureProgressCallback;
    TCallback<TDatabaseDirectoryCallback> FDatabaseDirectoryCallback;
    TCallback<TDatabaseRightsCallback> FDatabaseRightsCallback;
    TCallback<TCheckRightCallback> FCheckRightCallback;
};

// Makes the engine create its sessions (TDataEngine::CreateSession) as TDataSession objects.
void InstallDataSessionFactory(TDataEngine& engine);

// Holds a session's request lock for a scope and unlocks (shrinking the buffers) at its end.
class TRequestGuard {
public:
    explicit TRequestGuard(TDataSession& session) : FSession(session) { FSession.Lock(); }
    ~TRequestGuard() { FSession.Unlock(); }
    TRequestGuard(const TRequestGuard&) = delete;
    TRequestGuard& operator=(const TRequestGuard&) = delete;

private:
    TDataSession& FSession;
};

}  // namespace tarn
