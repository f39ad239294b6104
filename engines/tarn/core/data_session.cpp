/*
 * Runs a client's session with the engine, either locally, where passwords are kept in lists here,
 * or remotely, where the work becomes framed requests over one socket. Connect opens the socket
 * and exchanges versions, Login follows and starts the ping thread, and later requests share one
 * request buffer, one reply buffer and one recursive lock between the caller's threads and the
 * ping thread. A lost connection is resumed with the session id the server gave, keeping the
 * cipher and the login state. While a reply is awaited, the server may ask for a password or
 * report progress, and the session answers through callbacks before it goes on waiting.
 */
#include "engines/tarn/core/data_session.h"

// Design notes.
//
// Request sequence (every remote operation, under the recursive request lock):
//   Lock -> CheckConnected -> SetRequestCode -> BeginRequest -> WriteParam* -> PackRequest ->
//   ExecuteRequest (TransmitRequest + WaitForReply, one reconnect and repeat on a failure) ->
//   CheckReply -> ReadParam* -> Unlock.
//
// Invariants:
//   1. FRequest[0, total) is the packed frame after PackRequest; FRequestHeader is its header in
//      clear, so a reconnect can send its own frame and put the pending one back.
//   2. FReply[0, FReadEnd) is the readable reply after UnpackReply: FReadEnd never exceeds the
//      buffer, and ReadParam refuses any value that would pass it.
//   3. No buffer is sized from a received length before that length has been checked against
//      the frame limits (27 <= total <= MaxRemoteFrameSize, total % 8 == 0, payload <= total-27).
//   4. InHandshake spans the connect and reconnect exchanges only; nothing is enciphered then.
//   5. The login buffer is enciphered with the connection's context whether or not the session
//      enciphers frames, and neither password ever reaches a trace record.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/request_names.h"
#include "engines/tarn/core/support_dates.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/rtl/date_time.h"

namespace tarn {

namespace {

// Capacity that both frame buffers start with and that Unlock brings them back to after a larger
// request; WriteParam grows the request buffer in multiples of it.
constexpr size_t kBufferStep = 65536;
// Stays in force until SetRemoteEncryptionPassword replaces it. Connect takes the MD5 digest of
// the password as cipher key, so both ends need the same text.
constexpr const char* kDefaultEncryptionPassword = "quarmintoby";

// Next multiple of 8, with exact multiples unchanged: 27 gives 32 and 32 stays 32.
size_t RoundUp8(size_t n) {
    return (n + 7) / 8 * 8;
}

// A steady clock, so that a change of the system time cannot distort a measured duration. The
// value is good for differences only, not as a date.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// --- Frame header, trace record ----------------------------------------------------------------

void TFrameHeader::WriteTo(uint8_t* out) const {
    // The 27 bytes are 16 + 4 + 1 + 2 + 4. Signature and total length come first because they stay
    // in clear: a receiver needs both before it can size and decipher the rest.
    std::memcpy(out, Signature.data(), 16);
    PutI32(out + 16, TotalLength);
    out[20] = CompressionCode;
    PutU16(out + 21, Code);
    PutI32(out + 23, PayloadLength);
}

// Checks nothing: the caller must supply 27 readable bytes, and UnpackReply tests the payload
// length before using it.
TFrameHeader TFrameHeader::ReadFrom(const uint8_t* in) {
    TFrameHeader h;
    std::memcpy(h.Signature.data(), in, 16);
    h.TotalLength = GetI32(in + 16);
    h.CompressionCode = in[20];
    h.Code = GetU16(in + 21);
    h.PayloadLength = GetI32(in + 23);
    return h;
}

// Frame size including header and zero padding. A payload of 5 gives 32 and a payload of 6 gives
// 33, rounded up to 40; the header's own payload length leaves the padding out.
int32_t FrameTotalLength(int32_t payloadLength) {
    return static_cast<int32_t>(RoundUp8(kFrameHeaderSize + static_cast<size_t>(payloadLength)));
}

// Puts the level really used in the units and the configured level in the tens when they differ.
// With 6 configured, an unpacked frame gets 60, level 1 gets 61 and level 6 gets plain 6, so a
// reader finds the used level as code % 10.
uint8_t CompressionCode(uint8_t used, uint8_t configured) {
    return used == configured ? used : static_cast<uint8_t>(used + 10 * configured);
}

namespace {
// Each short string takes 256 bytes, a length byte and 255 characters, which makes 1567 bytes in
// all. The offsets in WriteTo and ReadFrom are written out by hand, so a new field means changing
// this sum and both methods together.
static_assert(TRemoteTraceRecord::kEncodedSize ==
              8 + 1 + 4 + 1 + 1 + 256 * 2 + 4 + 256 * 2 + 2 + 256 + 4 + 2 + 256 + 4);
}  // namespace

void TRemoteTraceRecord::WriteTo(uint8_t* out) const {
    // Zeroed first, so that bytes no field writes, such as the tail of a short string, do not
    // carry old memory contents.
    std::memset(out, 0, kEncodedSize);
    PutF64(out, Time);
    out[8] = Kind;
    PutI32(out + 9, Duration);
    out[13] = Encryption;
    out[14] = Compression;
    PutShortString(out + 15, RemoteHost, 255);
    PutShortString(out + 271, RemoteAddress, 255);
    PutI32(out + 527, RemotePort);
    PutShortString(out + 531, RemoteService, 255);
    PutShortString(out + 787, RemoteUser, 255);
    PutU16(out + 1043, RequestCode);
    PutShortString(out + 1045, RequestName, 255);
    PutI32(out + 1301, RequestLength);
    PutU16(out + 1305, ReplyCode);
    PutShortString(out + 1307, ReplyCodeName, 255);
    PutI32(out + 1563, ReplyLength);
}

// Uses the same offsets as WriteTo; the two must change together.
TRemoteTraceRecord TRemoteTraceRecord::ReadFrom(const uint8_t* in) {
    TRemoteTraceRecord r;
    r.Time = GetF64(in);
    r.Kind = in[8];
    r.Duration = GetI32(in + 9);
    r.Encryption = in[13];
    r.Compression = in[14];
    r.RemoteHost = GetShortString(in + 15, 255);
    r.RemoteAddress = GetShortString(in + 271, 255);
    r.RemotePort = GetI32(in + 527);
    r.RemoteService = GetShortString(in + 531, 255);
    r.RemoteUser = GetShortString(in + 787, 255);
    r.RequestCode = GetU16(in + 1043);
    r.RequestName = GetShortString(in + 1045, 255);
    r.RequestLength = GetI32(in + 1301);
    r.ReplyCode = GetU16(in + 1305);
    r.ReplyCodeName = GetShortString(in + 1307, 255);
    r.ReplyLength = GetI32(in + 1563);
    return r;
}

// Lets the engine create sessions knowing only the base class; ownership of the new session passes
// to whoever receives the pointer.
void InstallDataSessionFactory(TDataEngine& engine) {
    engine.SetSessionFactory([](TDataEngine&) -> std::unique_ptr<TEngineSession> {
        return std::make_unique<TDataSession>();
    });
}

// --- TDataPassword -----------------------------------------------------------------------------

void TDataPassword::SetText(const std::string& text) {
    // The digest is taken from the text as ShortString returns it, not from the argument, so equal
    // stored texts give equal keys. The digest is also the key of the context made next, and
    // FContext points into FOwnContext until Assign redirects it.
    FText = ShortString(text);
    FDigest = Md5OfString(FText);
    FOwnContext = Engine().DoCryptoInit(FDigest.data(), FDigest.size());
    FContext = FOwnContext.get();
}

// Reverses MakeCheckValue: deciphers the value with this password's own key and compares the
// result with the password's digest. A wrong key yields different bytes, so a table's password can
// be recognised without the text being stored.
bool TDataPassword::MatchesCheckValue(const uint8_t* checkValue) const {
    if (FContext == nullptr) {
        return false;
    }
    // Works on a copy because DecryptBuffer changes its buffer in place and the caller's check
    // value must stay as it is.
    uint8_t plain[16];
    std::memcpy(plain, checkValue, 16);
    Engine().DecryptBuffer(*FContext, plain, 16);
    return std::memcmp(plain, FDigest.data(), 16) == 0;
}

void TDataPassword::MakeCheckValue(uint8_t* checkValue) const {
    std::memcpy(checkValue, FDigest.data(), 16);
    if (FContext != nullptr) {
        Engine().EncryptBuffer(*FContext, checkValue, 16);
    }
}

// The copy borrows the source's cipher context instead of making one. The source must therefore
// outlive the copy's use of it and must not be given new text meanwhile, since SetText frees the
// old context.
void TDataPassword::Assign(const TDataPassword& source) {
    FText = source.FText;
    FDigest = source.FDigest;
    FOwnContext.reset();
    FContext = source.FContext;
}

// Without a context the buffer is left unchanged, and Decrypt behaves the same way.
void TDataPassword::Encrypt(uint8_t* buffer, size_t length) const {
    if (FContext != nullptr) {
        Engine().EncryptBuffer(*FContext, buffer, length);
    }
}

void TDataPassword::Decrypt(uint8_t* buffer, size_t length) const {
    if (FContext != nullptr) {
        Engine().DecryptBuffer(*FContext, buffer, length);
    }
}

// --- TPingThread -------------------------------------------------------------------------------

TPingThread::TPingThread(TDataSession* session) : FSession(session) {
    // Started in the constructor body, when the event and the flag that Execute uses have already
    // been constructed.
    FThread = std::thread([this] { Execute(); });
}

TPingThread::~TPingThread() {
    // The flag is set before the signal, so the woken thread is sure to see it. The join then
    // waits for a ping that is still under way, which is why the session must still be intact
    // here.
    FTerminated = true;
    FEvent.Signal();
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TPingThread::Execute() {
    // Below the session's own threads: a ping never competes with real work.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
    for (;;) {
        if (!FEvent.Wait(kInfinite)) {
            return;
        }
        // Cleared before the flag is read. If the destructor's signal is wiped out here, its flag
        // was already set and is seen on the next line; a signal that comes later stays set for
        // the next wait.
        FEvent.Clear();
        if (FTerminated) {
            return;
        }
        FSession->SendPing();
    }
}

// --- TDataSession: settings --------------------------------------------------------------------

TDataSession::TDataSession()
    : FPrivateDir(AddPathDelimiter(GetTempDirectory())),
      FRemoteEncryptionPassword(kDefaultEncryptionPassword),
      FTimer(std::make_unique<TThreadTimer>()) {
    SetMaxRemoteFrameSize(Engine().Settings().MaxRemoteFrameSize);
    FRequest.reserve(kBufferStep);
    FReply.reserve(kBufferStep);
}

TDataSession::~TDataSession() {
    // The ping thread uses the connection: it stops (and is joined) before anything goes.
    StopPing();
    // A remote session just closes its socket, because DelAllPasswords would send a request to the
    // server in that mode.
    try {
        if (FRemote) {
            Disconnect();
        } else {
            DelAllPasswords();
        }
    } catch (...) {
        // Destructors never throw.
    }
    // The databases go while the password objects still exist, since a password filled by Assign
    // uses the context of its source. The timer can go first because StopPing has already disabled
    // it.
    FTimer.reset();
    FOpenDatabases.clear();
    FRemovedPasswords.clear();
    FPasswords.clear();
    FCipher.reset();
}

// Like the five setters after it, stores the value and then sends the whole set of parameters, not
// just the changed one.
void TDataSession::SetProgressSteps(uint16_t v) {
    FProgressSteps = v;
    SendSessionParams();
}

void TDataSession::SetForceBufferFlush(bool v) {
    FForceBufferFlush = v;
    SendSessionParams();
}

void TDataSession::SetStrictChangeDetection(bool v) {
    FStrictChangeDetection = v;
    SendSessionParams();
}

void TDataSession::SetLockRetryCount(uint8_t v) {
    FLockRetryCount = v;
    SendSessionParams();
}

void TDataSession::SetLockWaitTime(uint16_t v) {
    FLockWaitTime = v;
    SendSessionParams();
}

void TDataSession::SetLockProtocol(uint8_t v) {
    FLockProtocol = v;
    SendSessionParams();
}

// Does nothing for a local session or before login, so a setter then only stores its value. The
// six values have no names on the wire: their order and widths are the format and must match what
// the server reads.
void TDataSession::SendSessionParams() {
    if (!FRemote || !FLoggedIn) {
        return;
    }
    TRequestGuard guard(*this);
    RunRequest(REQUEST_SESSIONPARAMS, [&] {
        WriteParamU16(FProgressSteps);
        WriteParamByte(FForceBufferFlush ? 1 : 0);
        WriteParamByte(FStrictChangeDetection ? 1 : 0);
        WriteParamByte(FLockRetryCount);
        WriteParamU16(FLockWaitTime);
        WriteParamByte(FLockProtocol);
    });
}

// Smallest rise in percent between two progress reports. 20 steps give 5; 0 steps give 100, which
// leaves only the reports at 0 and 100; more than 100 steps divide to 0, so no report is held
// back.
[[gnu::hot]]
uint16_t TDataSession::GetProgressStep() const {
    return FProgressSteps == 0 ? 100 : static_cast<uint16_t>(100 / FProgressSteps);
}

void TDataSession::SetPrivateDir(const std::string& dir) {
    FPrivateDir = AddPathDelimiter(TrimText(dir));
}

std::string TDataSession::GetPrivateDir() const {
    // The fallback is looked up on each call, so it follows later changes of the current
    // directory.
    return FPrivateDir.empty() ? AddPathDelimiter(CurrentDirectory()) : FPrivateDir;
}

// Ignored without an error while connected, because this flag decides whether methods such as
// AddPassword work locally or through the socket.
void TDataSession::SetRemote(bool v) {
    if (!FConnected) {
        FRemote = v;
    }
}

// Fixed while connected: the connect exchange has told the server this flag, and PackRequest and
// UnpackReply must go on agreeing with it. The password below is fixed too, as the cipher was
// already derived from it.
void TDataSession::SetRemoteEncryption(bool v) {
    if (!FConnected) {
        FRemoteEncryption = v;
    }
}

void TDataSession::SetRemoteEncryptionPassword(const std::string& v) {
    if (!FConnected) {
        FRemoteEncryptionPassword = ShortString(v);
    }
}

// Host, address and service can be changed at any time but take effect only when MakeSocket next
// opens a connection.
void TDataSession::SetRemoteHost(const std::string& v) {
    FRemoteHost = ShortString(v);
}
void TDataSession::SetRemoteAddress(const std::string& v) {
    FRemoteAddress = ShortString(v);
}
void TDataSession::SetRemoteService(const std::string& v) {
    FRemoteService = ShortString(v);
}
// User and password go through ShortString because Login stores each length in a single byte.
void TDataSession::SetRemoteUser(const std::string& v) {
    FRemoteUser = ShortString(v);
}
void TDataSession::SetRemotePassword(const std::string& v) {
    FRemotePassword = ShortString(v);
}

// Switching it on before login only records the wish: StartPing returns at once, and Login calls
// it again after success.
void TDataSession::SetRemotePing(bool v) {
    if (v == FRemotePing) {
        return;
    }
    FRemotePing = v;
    if (v) {
        StartPing();
    } else {
        StopPing();
    }
}

void TDataSession::SetRemotePingInterval(uint16_t seconds) {
    FRemotePingInterval = seconds;
    // StartPing is the one place that hands the interval to the timer, so a running ping has to be
    // stopped and started again.
    if (FPingThread != nullptr) {
        StopPing();
        StartPing();
    }
}

// The name used in error messages: the host name if there is one, else the address.
std::string TDataSession::GetServerName() const {
    return !FRemoteHost.empty() ? FRemoteHost : FRemoteAddress;
}

// Sent in the connect and the reconnect exchange alike, so it must not change between them. The
// static is initialised once even if several threads come here first together.
uint32_t TDataSession::ClientMarker() {
    // Any value that stays the same for the client program: the process id mixed with the
    // program's start, fixed at first use.
    static const uint32_t marker =
        CurrentProcessID() * 2654435761u ^ static_cast<uint32_t>(NowMs() & 0xFFFFFFFF);
    return marker;
}

// At most 15 characters of the computer name with the process id directly behind them: name HOST
// and process 4711 give HOST4711.
std::string TDataSession::ClientIdentity() {
    return ComputerName().substr(0, 15) + std::to_string(CurrentProcessID());
}

// --- Passwords ---------------------------------------------------------------------------------

void TDataSession::AddPassword(const std::string& text) {
    // For a remote session the server keeps the list, and the local one stays untouched.
    if (FRemote) {
        TRequestGuard guard(*this);
        RunRequest(REQUEST_ADDPASSWORD, [&] { WriteParamString(text); });
        return;
    }
    if (text.empty() || HasPassword(text)) {
        return;
    }
    // Takes a password deleted earlier back into use, with the digest and cipher context it
    // already has, instead of building a second object for the same text.
    for (auto it = FRemovedPasswords.begin(); it != FRemovedPasswords.end(); ++it) {
        if ((*it)->SameText(text)) {
            FPasswords.push_back(std::move(*it));
            FRemovedPasswords.erase(it);
            return;
        }
    }
    auto p = std::make_unique<TDataPassword>(this);
    p->SetText(text);  // a failure frees it again
    FPasswords.push_back(std::move(p));
}

void TDataSession::DelPassword(const std::string& text) {
    if (FRemote) {
        TRequestGuard guard(*this);
        RunRequest(REQUEST_DELPASSWORD, [&] { WriteParamString(text); });
        return;
    }
    // The object moves to the removed list instead of being freed. Its address and context stay
    // valid for pointers handed out by the find methods and for copies made by Assign.
    for (auto it = FPasswords.begin(); it != FPasswords.end(); ++it) {
        if ((*it)->SameText(text)) {
            FRemovedPasswords.push_back(std::move(*it));
            FPasswords.erase(it);
            return;
        }
    }
}

void TDataSession::DelAllPasswords() {
    if (FRemote) {
        TRequestGuard guard(*this);
        RunRequest(REQUEST_DELALLPASSWORDS);
        return;
    }
    for (auto& p : FPasswords) {
        FRemovedPasswords.push_back(std::move(p));
    }
    // Moving left null pointers behind; the searches dereference each entry, so these must go.
    FPasswords.clear();
}

bool TDataSession::HasPassword(const std::string& text) const {
    return FindPasswordByText(text) != nullptr;
}

TDataPassword* TDataSession::FindPasswordByText(const std::string& text) const {
    for (const auto& p : FPasswords) {
        if (p->SameText(text)) {
            return p.get();
        }
    }
    return nullptr;
}

// Tries the passwords in the order they were added, each with its own key, and returns the first
// that fits, or nullptr. The list keeps ownership.
TDataPassword* TDataSession::FindPasswordByCheckValue(const uint8_t* checkValue) const {
    for (const auto& p : FPasswords) {
        if (p->MatchesCheckValue(checkValue)) {
            return p.get();
        }
    }
    return nullptr;
}

// --- Connection --------------------------------------------------------------------------------

void TDataSession::RaiseRemote(TErrorCode code) {
    Engine().RaiseError(code, {.Server = GetServerName()});
}

// The single error for a malformed reply. Callers count on it not returning: the code after a
// failed check would otherwise read outside the reply.
void TDataSession::RaiseBadReply() {
    RaiseRemote(TARN_UNCOMPRESS);
}

// FConnected becomes true only after Open has succeeded. If Open throws, the unopened socket stays
// in FSocket and the caller's Disconnect removes it.
void TDataSession::MakeSocket() {
    FSocket = std::make_unique<TClientSocket>();
    FSocket->SetServer(FRemoteHost, FRemoteAddress, FRemotePort, FRemoteService);
    FSocket->SetErrorHook([](int error) { Engine().SetPendingSocketError(error); });
    FSocket->Open();
    FConnected = true;
}

void TDataSession::Connect() {
    if (FConnected) {
        return;
    }
    // An explicit connect starts afresh: it lifts an earlier refusal to reconnect and forgets the
    // old server session.
    FReconnectRefused = false;
    FServerSessionId = 0;
    try {
        int64_t start = NowMs();
        MakeSocket();
        DoTrace(0, static_cast<int32_t>(NowMs() - start));
        FCipher.reset();
        // The cipher is made here only. ReconnectSocket keeps it, so a frame already enciphered
        // can be sent again over the new connection.
        TDigest key = Md5OfString(FRemoteEncryptionPassword);
        FCipher = Engine().DoCryptoInit(key.data(), key.size());
    } catch (const std::exception&) {
        // Whatever failed, the caller gets the remote connect error with the server's name, and no
        // half-made connection remains.
        Disconnect();
        RaiseRemote(TARN_REMOTECONNECT);
    }
    // Must be cleared on both ways out; if it stayed set, later frames would go out in clear while
    // the server expected them enciphered.
    FInHandshake = true;
    try {
        SendConnectParams();
    } catch (...) {
        FInHandshake = false;
        throw;
    }
    FInHandshake = false;
}

// Calls TransmitRequest and WaitForReply directly. ExecuteRequest would answer a failure with a
// reconnect, and there is no server session to resume yet.
void TDataSession::SendConnectParams() {
    TRequestGuard guard(*this);
    SetRequestCode(REQUEST_CONNECTPARAMS);
    BeginRequest();
    WriteParamI64(kClientVersion);
    WriteParamByte(FRemoteEncryption ? 1 : 0);
    WriteParamString(ClientIdentity());
    WriteParamI32(static_cast<int32_t>(ClientMarker()));
    PackRequest();
    TransmitRequest();
    WaitForReply();
    if (FReplyHeader.Code != 0) {
        TErrorCode code = FReplyHeader.Code;
        Disconnect();
        RaiseRemote(code);
    }
    // The session id is what SendReconnectParams later shows to the server. The values must be
    // read in the order they were sent, because parameters carry a length but no name.
    FServerSessionId = ReadParamI32();
    FServerVersion = ReadParamI64();
    // Servers below 42300 do not send this integer; reading it from them would take the
    // identification string for it.
    FServerExtra = FServerVersion >= 42300 ? ReadParamI32() : 0;
    // The server's identification string follows; the client has no use for it.
}

// Sends the stored user and password if both are set, else asks the login callback first. A
// refused login clears both, so the next round has to ask again, up to three refusals.
void TDataSession::Login() {
    int refusals = 0;
    while ((!FRemoteUser.empty() && !FRemotePassword.empty()) || DoLogin()) {
        TRequestGuard guard(*this);
        CheckConnected();
        SetRequestCode(REQUEST_LOGIN);
        BeginRequest();
        // Layout: length byte, user, length byte, password, zeros up to a multiple of 8. With 5
        // and 8 characters that is 15 bytes, rounded up to 16.
        size_t size = RoundUp8(FRemoteUser.size() + FRemotePassword.size() + 2);
        std::vector<uint8_t> buffer(size, 0);
        buffer[0] = static_cast<uint8_t>(FRemoteUser.size());
        std::memcpy(buffer.data() + 1, FRemoteUser.data(), FRemoteUser.size());
        buffer[1 + FRemoteUser.size()] = static_cast<uint8_t>(FRemotePassword.size());
        std::memcpy(buffer.data() + 2 + FRemoteUser.size(), FRemotePassword.data(),
                    FRemotePassword.size());
        Engine().EncryptBuffer(*FCipher, buffer.data(), buffer.size());
        // The size goes ahead as a parameter of its own, in addition to the length WriteParam puts
        // before the buffer.
        WriteParamI32(static_cast<int32_t>(size));
        WriteParam(buffer.data(), static_cast<int32_t>(size));
        std::fill(buffer.begin(), buffer.end(), 0);
        PackRequest();
        ExecuteRequest();
        uint16_t code = FReplyHeader.Code;
        if (code == 0) {
            FLoggedIn = true;
            StartPing();
            return;
        }
        if (code == TARN_REMOTEINVLOGIN) {
            // With both empty, the loop condition can only continue through DoLogin, so the same
            // refused pair is not sent again unasked.
            FRemoteUser.clear();
            FRemotePassword.clear();
            if (++refusals >= 3) {
                Disconnect();
                RaiseRemote(TARN_REMOTEINVLOGIN);
            }
            continue;
        }
        // A refusal for another reason than the credentials is not retried; it closes the
        // connection and names the user in the error.
        std::string user = FRemoteUser;
        Disconnect();
        Engine().RaiseError(code, {.Server = GetServerName(), .User = user});
    }
    // Reached when DoLogin supplies nothing to send, for example without a login callback. The
    // connection is left open here.
    RaiseRemote(TARN_REMOTEINVLOGIN);
}

void TDataSession::Logout() {
    if (!FLoggedIn) {
        return;
    }
    try {
        // Comes before the request lock is taken. StopPing joins the ping thread, which may be
        // waiting for that very lock in SendPing, so the opposite order would deadlock.
        StopPing();
        TRequestGuard guard(*this);
        SetRequestCode(REQUEST_LOGOUT);
        BeginRequest();
        PackRequest();
        if (!FConnected || !SendRequest()) {
            Reconnect();
            SetRequestCode(REQUEST_LOGOUT);
            BeginRequest();
            PackRequest();
            SendRequest();
        }
    } catch (...) {
        // Every error of the logout is swallowed.
    }
    // Done whether or not the request got through, so the session is logged out locally in either
    // case.
    FLoggedIn = false;
    try {
        Disconnect();
    } catch (...) {
    }
}

void TDataSession::Disconnect() {
    // Under the request lock: the ping thread may be using the socket.
    std::lock_guard<std::recursive_mutex> lock(FRequestLock);
    if (FSocket != nullptr) {
        // Remembered before closing, so that a socket that never opened leaves no disconnect
        // trace. The login flag, the server session id and the cipher are kept on purpose, as a
        // reconnect resumes with them.
        bool was = FConnected;
        FSocket->Close();
        FSocket.reset();
        if (was) {
            DoTrace(2, 0);
        }
    }
    FConnected = false;
}

// Resumes a dropped connection through Reconnect; making the first one is left to Connect.
void TDataSession::CheckConnected() {
    if (!FConnected) {
        Reconnect();
    }
}

void TDataSession::Reconnect() {
    // After a refusal, each request that needs the connection ends here quietly, without asking
    // the callback again, until Connect clears the flag.
    if (FReconnectRefused) {
        throw platform::EAbort();
    }
    if (FReconnectCallback) {
        // Without a change by the callback the reconnect goes ahead. Refuse counts only together
        // with a cleared go, and a plain no stops just this attempt.
        bool go = true;
        bool refuse = false;
        FReconnectCallback.Routine_(FReconnectCallback.UserData, go, refuse);
        if (!go) {
            if (refuse) {
                FReconnectRefused = true;
            }
            throw platform::EAbort();
        }
        FReconnectRefused = false;
    }
    ReconnectSocket();
}

// Returns at once while connected, so whoever has seen the link fail must call Disconnect before
// expecting a new socket.
void TDataSession::ReconnectSocket() {
    if (FConnected) {
        return;
    }
    int64_t start = NowMs();
    try {
        MakeSocket();
    } catch (const std::exception&) {
        Disconnect();
        RaiseRemote(TARN_REMOTECONNECT);
    }
    FInHandshake = true;
    try {
        SendReconnectParams();
    } catch (...) {
        FInHandshake = false;
        throw;
    }
    FInHandshake = false;
    // Includes the handshake, unlike the connect trace in Connect, which is taken as soon as the
    // socket is open.
    DoTrace(1, static_cast<int32_t>(NowMs() - start));
}

void TDataSession::SendReconnectParams() {
    TRequestGuard guard(*this);
    // The pending request goes back in place after the reconnect exchange.
    std::vector<uint8_t> pending(FRequest);
    TFrameHeader pendingHeader = FRequestHeader;
    uint16_t pendingCode = FRequestCode;
    size_t pendingPos = FWritePos;
    SetRequestCode(REQUEST_RECONNECT);
    BeginRequest();
    WriteParamI64(kClientVersion);
    // Tells the server which session to go on with, so no new login follows.
    WriteParamI32(FServerSessionId);
    WriteParamByte(FRemoteEncryption ? 1 : 0);
    WriteParamString(ClientIdentity());
    WriteParamI32(static_cast<int32_t>(ClientMarker()));
    PackRequest();
    TransmitRequest();
    WaitForReply();
    // Put back before the reply code is examined, so that the caller's request is in place again
    // even if the server refuses the reconnect.
    FRequest = std::move(pending);
    FRequestHeader = pendingHeader;
    FRequestCode = pendingCode;
    FWritePos = pendingPos;
    if (FReplyHeader.Code != 0) {
        TErrorCode code = FReplyHeader.Code;
        Disconnect();
        RaiseRemote(code);
    }
}

// --- Requests ----------------------------------------------------------------------------------

void TDataSession::Unlock() {
    // Gives back the memory of an unusually large request or reply. This happens before the mutex
    // is released, since the next owner may use the buffers at once. Reply parameters must be read
    // before unlocking, because a large reply is discarded here.
    if (FRequest.capacity() > kBufferStep) {
        FRequest.clear();
        FRequest.shrink_to_fit();
        FRequest.reserve(kBufferStep);
    }
    if (FReply.capacity() > kBufferStep) {
        FReply.clear();
        FReply.shrink_to_fit();
        FReply.reserve(kBufferStep);
    }
    FRequestLock.unlock();
}

// The caller must hold the request lock from before this call until it has read the reply
// parameters, because the buffers and the read position are shared. The parameter writer may be
// empty; otherwise it runs after the header space is reserved and before packing.
void TDataSession::RunRequest(uint16_t code, const std::function<void()>& writeParams) {
    CheckConnected();
    SetRequestCode(code);
    BeginRequest();
    if (writeParams) {
        writeParams();
    }
    PackRequest();
    ExecuteRequest();
    CheckReply();
}

void TDataSession::BeginRequest() {
    // Leaves 27 zero bytes for the header, which PackRequest can fill only when the payload size
    // is known.
    FRequest.assign(kFrameHeaderSize, 0);
    FWritePos = kFrameHeaderSize;
}

// Appends a 4-byte length and the data: an int32 as first parameter moves the write position from
// 27 to 35. With length 0 only the length is written and the data pointer is not touched.
void TDataSession::WriteParam(const void* data, int32_t length) {
    size_t need = FWritePos + 4 + static_cast<size_t>(length);
    if (need > FRequest.capacity()) {
        // Rounds the capacity up to whole steps, so that many small parameters do not each cause a
        // reallocation. A need of 70,000 bytes reserves 131,072.
        FRequest.reserve((need + kBufferStep - 1) / kBufferStep * kBufferStep);
    }
    FRequest.resize(need);
    PutI32(FRequest.data() + FWritePos, length);
    if (length > 0) {
        std::memcpy(FRequest.data() + FWritePos + 4, data, static_cast<size_t>(length));
    }
    FWritePos = need;
}

void TDataSession::WriteParamString(const std::string& s) {
    WriteParam(s.data(), static_cast<int32_t>(s.size()));
}

void TDataSession::WriteParamByte(uint8_t v) {
    WriteParam(&v, 1);
}

// Numbers are encoded into bytes first, so the frame does not depend on the machine's own layout.
// The width matters as well: ReadParamBytes rejects a value of another size.
void TDataSession::WriteParamU16(uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    WriteParam(b, 2);
}

void TDataSession::WriteParamI32(int32_t v) {
    uint8_t b[4];
    PutI32(b, v);
    WriteParam(b, 4);
}

void TDataSession::WriteParamI64(int64_t v) {
    uint8_t b[8];
    PutU64(b, static_cast<uint64_t>(v));
    WriteParam(b, 8);
}

void TDataSession::WriteParamDouble(double v) {
    uint8_t b[8];
    PutF64(b, v);
    WriteParam(b, 8);
}

// Sends the count, then all descriptors, then all values, so the reader knows each value's type
// and size before the first value arrives.
void TDataSession::WriteStatementParams(const std::vector<TStatementParam>& params) {
    WriteParamU16(static_cast<uint16_t>(params.size()));
    uint8_t descriptor[TFieldDescriptor::kEncodedSize];
    for (const auto& p : params) {
        p.Descriptor.WriteTo(descriptor);
        WriteParam(descriptor, static_cast<int32_t>(sizeof descriptor));
    }
    for (const auto& p : params) {
        // One flag byte (0 null, 1 value) and DataSize bytes, so a 4-byte field takes 5. A shorter
        // value is padded with zeros and a longer one is cut, which keeps the slot at the size its
        // descriptor announces.
        std::vector<uint8_t> slot(static_cast<size_t>(p.Descriptor.DataSize) + 1, 0);
        slot[0] = p.Null ? 0 : 1;
        if (!p.Null && !p.Value.empty()) {
            std::memcpy(slot.data() + 1, p.Value.data(), std::min(p.Value.size(), slot.size() - 1));
        }
        WriteParam(slot.data(), static_cast<int32_t>(slot.size()));
        if (p.Descriptor.DataType == kFieldBlob) {
            // Sent for a null BLOB too: whether this extra parameter follows depends on the
            // descriptor's type alone, so the reader stays in step.
            WriteParam(p.Blob.data(), static_cast<int32_t>(p.Blob.size()));
        }
    }
}

// With level 6 configured and a server from 41100 on, 10 bytes go unpacked, 500 bytes at level 1
// and 5,000 bytes at level 6. For older servers the configured level applies to payloads of any
// size.
uint8_t TDataSession::ChooseLevel(size_t payload) const {
    uint8_t level = FRemoteCompression;
    if (level != 0 && FServerVersion >= 41100) {
        if (payload <= 16) {
            level = 0;
        } else if (payload <= 1024) {
            level = 1;
        }
    }
    return level;
}

// Turns the written parameters into the frame that goes on the wire: compress, fill in the header,
// pad, encipher. It may run once per BeginRequest, since a second run would pack an already packed
// frame; a repeat sends the finished bytes instead.
void TDataSession::PackRequest() {
    size_t payload = FWritePos - kFrameHeaderSize;
    uint8_t level = ChooseLevel(payload);
    if (level != 0) {
        std::vector<uint8_t> packed =
            Engine().CompressBuffer(FRequest.data() + kFrameHeaderSize, payload, level);
        // Cuts back to the header space before the packed bytes go in; otherwise the plain payload
        // would remain in front of them.
        FRequest.resize(kFrameHeaderSize);
        FRequest.insert(FRequest.end(), packed.begin(), packed.end());
        payload = packed.size();
    }
    FRequestHeader.Signature = Engine().SignatureDigest();
    FRequestHeader.TotalLength = FrameTotalLength(static_cast<int32_t>(payload));
    FRequestHeader.CompressionCode = CompressionCode(level, FRemoteCompression);
    FRequestHeader.Code = FRequestCode;
    // The length after compression and before padding, so the receiver can tell the payload from
    // the zeros added next.
    FRequestHeader.PayloadLength = static_cast<int32_t>(payload);
    FRequest.resize(static_cast<size_t>(FRequestHeader.TotalLength), 0);
    FRequestHeader.WriteTo(FRequest.data());
    // Enciphering comes last, as it must cover the header fields from offset 20 on. FRequestHeader
    // keeps them in clear for DoTrace.
    if (!FInHandshake && FRemoteEncryption && FCipher != nullptr) {
        Engine().EncryptBuffer(*FCipher, FRequest.data() + 20, FRequest.size() - 20);
    }
}

// Values 0 and 100 always pass; others must have risen by at least one step since the last report.
// With a step of 5 and a last report at 10, 14 is dropped and 15 is reported.
void TDataSession::ReportProgress(bool send, int64_t bytes, uint16_t percent, uint16_t& last) {
    if (percent != 0 && percent != 100 && percent < last + GetProgressStep()) {
        return;
    }
    last = percent;
    if (send) {
        DoSendProgress(bytes, percent);
    } else {
        DoReceiveProgress(bytes, percent);
    }
}

// Returns false for a failure of any kind, including an exception from a progress callback. A
// partly sent frame cannot be continued, so TransmitRequest closes the connection on false.
bool TDataSession::SendRequest() {
    try {
        int64_t start = NowMs();
        size_t total = FRequest.size();
        uint16_t last = 0;
        ReportProgress(true, 0, 0, last);
        size_t sent = 0;
        // The socket is tested again before each piece because a progress callback has run in
        // between.
        while (sent < total && FSocket != nullptr && FConnected) {
            size_t piece = std::min(kWirePieceSize, total - sent);
            sent += FSocket->Send(FRequest.data() + sent, piece);
            ReportProgress(true, static_cast<int64_t>(sent),
                           static_cast<uint16_t>(sent * 100 / total), last);
        }
        if (sent != total) {
            return false;
        }
        DoTrace(3, static_cast<int32_t>(NowMs() - start));
        return true;
    } catch (...) {
        return false;
    }
}

void TDataSession::TransmitRequest() {
    if (!SendRequest()) {
        Disconnect();
        RaiseRemote(TARN_REMOTECOMMLOST);
    }
}

// Returns 1 for an unpacked reply, 2 for a broken exchange, and 0 for no socket or a wait that ran
// out, which WaitForReply takes to the timeout callback.
int TDataSession::ReceiveReply() {
    try {
        int64_t start = NowMs();
        int timeout = static_cast<int>(FRemoteTimeout) * 1000;
        if (FSocket == nullptr || !FSocket->WaitForData(timeout)) {
            return 0;
        }
        uint16_t last = 0;
        ReportProgress(false, 0, 0, last);
        // The part of the frame that is never enciphered: 16 bytes of signature, then the total
        // length. The signature is tested first, so a foreign sender is turned away before its
        // length is looked at.
        uint8_t head[20];
        if (FSocket->ReceiveAll(head, 16, timeout) != 16) {
            return 2;
        }
        if (!AcceptedSignature(head)) {
            return 2;
        }
        if (!FSocket->WaitForData(timeout)) {
            return 0;
        }
        if (FSocket->ReceiveAll(head + 16, 4, timeout) != 4) {
            return 2;
        }
        int32_t total = GetI32(head + 16);
        // Checked before any buffer is sized from it.
        if (!AcceptedTotal(total)) {
            return 2;
        }
        FReply.assign(static_cast<size_t>(total), 0);
        std::memcpy(FReply.data(), head, 20);
        size_t got = 20;
        while (got < FReply.size() && FConnected) {
            if (!FSocket->WaitForData(timeout)) {
                continue;
            }
            size_t piece = std::min(kWirePieceSize, FReply.size() - got);
            size_t n = FSocket->Receive(FReply.data() + got, piece);
            // Nothing received ends the loop; the count then falls short of the frame and the
            // result is 2.
            if (n == 0) {
                break;
            }
            got += n;
            ReportProgress(false, static_cast<int64_t>(got),
                           static_cast<uint16_t>(got * 100 / FReply.size()), last);
        }
        if (got != FReply.size()) {
            return 2;
        }
        UnpackReply();
        // Traced only after unpacking, because the reply code and length in the trace record come
        // from the header read there.
        DoTrace(4, static_cast<int32_t>(NowMs() - start));
        return 1;
    } catch (...) {
        // A malformed payload ends here as well: the error raised by UnpackReply becomes result 2
        // and is handled like a lost connection.
        return 2;
    }
}

// Accepts the engine's current signature or the default one, so a peer that still uses the default
// text is understood after the engine's signature has been changed.
bool TDataSession::AcceptedSignature(const uint8_t* digest) {
    TDigest d;
    std::memcpy(d.data(), digest, 16);
    return d == Engine().SignatureDigest() || d == Md5OfString(kDefaultEngineSignature);
}

// The smallest total that passes is 32, the first multiple of 8 that holds the 27-byte header.
bool TDataSession::AcceptedTotal(int32_t total) const {
    return total >= static_cast<int32_t>(kFrameHeaderSize) && total % 8 == 0 &&
           total <= FMaxRemoteFrameSize;
}

// Takes a whole frame from memory instead of the socket, under the same checks. The stated total
// must equal the size given. A refused frame leaves the current reply as it was; a bad payload
// found later raises from UnpackReply.
bool TDataSession::LoadReply(const std::vector<uint8_t>& frame) {
    if (frame.size() < kFrameHeaderSize || !AcceptedSignature(frame.data())) {
        return false;
    }
    int32_t total = GetI32(frame.data() + 16);
    if (!AcceptedTotal(total) || static_cast<size_t>(total) != frame.size()) {
        return false;
    }
    FReply = frame;
    UnpackReply();
    return true;
}

void TDataSession::UnpackReply() {
    // Nothing is readable until the payload has been checked (invariant 2 holds on a raise).
    FReadPos = kFrameHeaderSize;
    FReadEnd = kFrameHeaderSize;
    if (!FInHandshake && FRemoteEncryption && FCipher != nullptr) {
        Engine().DecryptBuffer(*FCipher, FReply.data() + 20, FReply.size() - 20);
    }
    FReplyHeader = TFrameHeader::ReadFrom(FReply.data());
    // Often smaller than the rest of the frame because of the padding, hence the test against an
    // upper limit and not for equality.
    int32_t payload = FReplyHeader.PayloadLength;
    if (payload < 0 || static_cast<size_t>(payload) > FReply.size() - kFrameHeaderSize) {
        RaiseBadReply();
    }
    uint8_t code = FReplyHeader.CompressionCode;
    // Only the units digit tells whether the payload is packed: 60 means plain and 61 means packed
    // at level 1.
    if (code % 10 != 0 && payload > 0) {
        // The last argument limits the plain size as well, so a small packed payload cannot expand
        // beyond what an accepted frame could hold.
        std::vector<uint8_t> plain = Engine().DecompressBuffer(
            FReply.data() + kFrameHeaderSize, static_cast<size_t>(payload),
            static_cast<size_t>(FMaxRemoteFrameSize) - kFrameHeaderSize);
        FReply.resize(kFrameHeaderSize);
        FReply.insert(FReply.end(), plain.begin(), plain.end());
        // After unpacking, the header's payload length no longer describes the buffer; reads go by
        // FReadEnd.
        FReadEnd = FReply.size();
    } else {
        FReadEnd = kFrameHeaderSize + static_cast<size_t>(payload);
    }
}

void TDataSession::ReadNeed(size_t count) {
    // Compares by subtraction because adding a large count to the position could wrap around. The
    // first test keeps the subtraction itself from wrapping.
    if (FReadPos > FReadEnd || count > FReadEnd - FReadPos) {
        RaiseBadReply();
    }
}

int32_t TDataSession::ReadParam(std::vector<uint8_t>& value) {
    ReadNeed(4);
    int32_t length = GetI32(FReply.data() + FReadPos);
    if (length < 0) {
        RaiseBadReply();
    }
    // Includes the 4 length bytes because the position has not moved yet. It moves only after the
    // copy, so a failed check leaves it at the start of this parameter.
    ReadNeed(4 + static_cast<size_t>(length));
    value.assign(FReply.begin() + static_cast<std::ptrdiff_t>(FReadPos + 4),
                 FReply.begin() + static_cast<std::ptrdiff_t>(FReadPos + 4 + length));
    FReadPos += 4 + static_cast<size_t>(length);
    return length;
}

std::string TDataSession::ReadParamString() {
    std::vector<uint8_t> v;
    ReadParam(v);
    return {v.begin(), v.end()};
}

// The sender's length must match exactly; a shorter or longer value raises instead of being padded
// or cut, which shows at once when reads and writes are out of step.
void TDataSession::ReadParamBytes(uint8_t* out, size_t size) {
    std::vector<uint8_t> v;
    if (static_cast<size_t>(ReadParam(v)) != size) {
        RaiseBadReply();
    }
    if (size > 0) {
        std::memcpy(out, v.data(), size);
    }
}

uint8_t TDataSession::ReadParamByte() {
    uint8_t b[1];
    ReadParamBytes(b, sizeof b);
    return b[0];
}

uint16_t TDataSession::ReadParamU16() {
    uint8_t b[2];
    ReadParamBytes(b, sizeof b);
    return GetU16(b);
}

int32_t TDataSession::ReadParamI32() {
    uint8_t b[4];
    ReadParamBytes(b, sizeof b);
    return GetI32(b);
}

int64_t TDataSession::ReadParamI64() {
    uint8_t b[8];
    ReadParamBytes(b, sizeof b);
    return GetI64(b);
}

double TDataSession::ReadParamDouble() {
    uint8_t b[8];
    ReadParamBytes(b, sizeof b);
    return GetF64(b);
}

// Returns 0 once the final reply is in the buffer. Callback requests of kind 0 and 7 are answered
// here and the wait goes on; another kind is returned to the caller with the read position just
// behind it.
int TDataSession::WaitForReply() {
    for (;;) {
        int r = ReceiveReply();
        if (r == 0) {
            // Without a timeout callback a timeout counts as a lost connection. With one, it
            // decides between waiting again and giving up, and giving up raises EAbort, which
            // ExecuteRequest does not repeat.
            bool stay = true;
            if (!DoTimeout(stay)) {
                break;
            }
            if (!stay) {
                Disconnect();
                throw platform::EAbort();
            }
            continue;
        }
        if (r == 2) {
            break;
        }
        if (FReplyHeader.Code != TARN_REMOTECALLBACK) {
            return 0;
        }
        uint16_t kind = ReadParamU16();
        uint8_t answer = 0;
        if (kind == 0) {
            // The callback supplies the password to the session itself (AddPassword).
            std::string password;
            answer = DoPassword(password) ? 1 : 0;
        } else if (kind == 7) {
            std::string status = ReadParamString();
            uint16_t percent = ReadParamU16();
            bool abort = ReadParamByte() != 0;
            // The flag goes in with the server's value and comes out with the callback's decision,
            // which is sent back as the answer.
            DoProcedureProgress(status, percent, abort);
            answer = abort ? 1 : 0;
        } else {
            return kind;
        }
        // Answered without leaving the (recursive) request lock.
        std::vector<uint8_t> pending(FRequest);
        // Sending the answer reuses the request buffer, so the original request is set aside and
        // put back afterwards.
        TFrameHeader pendingHeader = FRequestHeader;
        uint16_t pendingCode = FRequestCode;
        SetRequestCode(REQUEST_CALLBACKRESPONSE);
        BeginRequest();
        WriteParamByte(answer);
        PackRequest();
        TransmitRequest();
        FRequest = std::move(pending);
        FRequestHeader = pendingHeader;
        FRequestCode = pendingCode;
    }
    Disconnect();
    RaiseRemote(TARN_REMOTECOMMLOST);
}

int TDataSession::ExecuteRequest() {
    // The packed frame is kept here because the exchanges inside WaitForReply and Reconnect
    // overwrite FRequest.
    std::vector<uint8_t> frame(FRequest);
    try {
        TransmitRequest();
        return WaitForReply();
    } catch (const platform::EAbort&) {
        // Stands before the general handler because EAbort means that a callback or an earlier
        // refusal chose to stop, and repeating the request would override that choice.
        throw;
    } catch (const platform::Exception&) {
        // A lost link has already been closed by TransmitRequest or WaitForReply, so a new socket
        // is opened here. If the second attempt fails too, its error goes to the caller.
        Reconnect();
        FRequest = std::move(frame);
        TransmitRequest();
        return WaitForReply();
    }
}

void TDataSession::CheckReply() {
    if (FReplyHeader.Code != 0) {
        RaiseReplyError();
    }
}

// The eight strings must be read in this order, which is the order on the wire. If the reply ends
// early, the bad-reply error is raised in place of the server's.
void TDataSession::RaiseReplyError() {
    TErrorCode code = FReplyHeader.Code;
    TErrorContext c;
    c.Server = GetServerName();
    c.User = ReadParamString();
    c.Database = ReadParamString();
    c.Table = ReadParamString();
    c.Field = ReadParamString();
    c.Index = ReadParamString();
    c.Message = ReadParamString();
    c.Procedure = ReadParamString();
    c.Event = ReadParamString();
    // Older servers send no position; reading it from their replies would fail and hide the real
    // error.
    if (FServerVersion >= 40900) {
        c.Line = static_cast<uint32_t>(ReadParamI32());
        c.Column = static_cast<uint32_t>(ReadParamI32());
    }
    Engine().RaiseError(code, c);
}

// --- Ping --------------------------------------------------------------------------------------

void TDataSession::StartPing() {
    if (!FLoggedIn || !FRemotePing || FPingThread != nullptr) {
        return;
    }
    // The thread exists before the timer is enabled, so the first tick finds something to signal.
    FPingThread = std::make_unique<TPingThread>(this);
    FTimer->SetInterval(static_cast<int32_t>(FRemotePingInterval) * 1000);
    FTimer->SetOnTimer([this](TThreadTimer&) { PingTimer(); });
    FTimer->SetEnabled(true);
}

// The timer is disabled first so that it starts no new ping, then the thread is joined. Do not
// call it while holding the request lock: a ping waiting for that lock could never finish.
void TDataSession::StopPing() {
    if (FTimer != nullptr) {
        FTimer->SetEnabled(false);
    }
    FPingThread.reset();
    // A ping that was requested but not sent would otherwise leave the flag set, and PingTimer
    // would drop all later ticks.
    FPingPending = false;
}

void TDataSession::PingTimer() {
    bool expected = false;
    // Swaps the flag from false to true in one step, so at most one ping is outstanding. Ticks
    // during a slow ping are dropped, not queued up.
    if (FPingPending.compare_exchange_strong(expected, true) && FPingThread != nullptr) {
        FPingThread->Signal();
    }
}

void TDataSession::SendPing() {
    {
        TRequestGuard guard(*this);
        // Keeps the progress callbacks quiet during a ping. It is changed under the request lock,
        // so it cannot silence a request of another thread.
        FSendingPing = true;
        try {
            CheckConnected();
            SetRequestCode(REQUEST_PING);
            BeginRequest();
            PackRequest();
            if (!SendRequest()) {
                // Needed before Reconnect, which opens no socket while the session still counts as
                // connected.
                Disconnect();
                Reconnect();
                SetRequestCode(REQUEST_PING);
                BeginRequest();
                PackRequest();
                SendRequest();
            }
        } catch (...) {
            // A failed ping is repaired by the next request.
        }
        FSendingPing = false;
    }
    // Cleared last, after success and failure alike, so that the next tick can ask for a new ping.
    FPingPending = false;
}

// --- Callbacks ---------------------------------------------------------------------------------

void TDataSession::SetLoginCallback(void* u, TLoginCallback r) {
    // The user pointer is stored beside the routine and handed back as its first argument;
    // RetargetCallbacks can replace it later without touching the routine.
    FLoginCallback = {u, r};
}
void TDataSession::SetTimeoutCallback(void* u, TTimeoutCallback r) {
    FTimeoutCallback = {u, r};
}
void TDataSession::SetSendProgressCallback(void* u, TTransferProgressCallback r) {
    FSendProgressCallback = {u, r};
}
void TDataSession::SetReceiveProgressCallback(void* u, TTransferProgressCallback r) {
    FReceiveProgressCallback = {u, r};
}
void TDataSession::SetTraceCallback(void* u, TTraceCallback r) {
    FTraceCallback = {u, r};
}
void TDataSession::SetReconnectCallback(void* u, TReconnectCallback r) {
    FReconnectCallback = {u, r};
}
void TDataSession::SetPasswordCallback(void* u, TPasswordCallback r) {
    FPasswordCallback = {u, r};
}
void TDataSession::SetProcedureProgressCallback(void* u, TProcedureProgressCallback r) {
    FProcedureProgressCallback = {u, r};
}
void TDataSession::SetDatabaseDirectoryCallback(void* u, TDatabaseDirectoryCallback r) {
    FDatabaseDirectoryCallback = {u, r};
}
void TDataSession::SetDatabaseRightsCallback(void* u, TDatabaseRightsCallback r) {
    FDatabaseRightsCallback = {u, r};
}
void TDataSession::SetCheckRightCallback(void* u, TCheckRightCallback r) {
    FCheckRightCallback = {u, r};
}

// The result says whether a callback was asked, not what it decided; the decision is in
// stayConnected.
bool TDataSession::DoTimeout(bool& stayConnected) {
    if (!FTimeoutCallback) {
        return false;
    }
    FTimeoutCallback.Routine_(FTimeoutCallback.UserData, stayConnected);
    return true;
}

void TDataSession::DoSendProgress(int64_t bytes, uint16_t percent) {
    if (FSendProgressCallback && !FSendingPing) {
        FSendProgressCallback.Routine_(FSendProgressCallback.UserData, bytes, percent);
    }
}

void TDataSession::DoReceiveProgress(int64_t bytes, uint16_t percent) {
    if (FReceiveProgressCallback && !FSendingPing) {
        FReceiveProgressCallback.Routine_(FReceiveProgressCallback.UserData, bytes, percent);
    }
}

// Kinds used by the callers: 0 connect, 1 reconnect, 2 disconnect, 3 request sent, 4 reply
// received. Durations are in milliseconds.
void TDataSession::DoTrace(uint8_t kind, int32_t duration) {
    if (!FRemoteTrace || !FTraceCallback) {
        return;
    }
    try {
        TRemoteTraceRecord r;
        r.Time = platform::Now();
        r.Kind = kind;
        r.Duration = duration;
        r.Encryption = FRemoteEncryption ? 1 : 0;
        r.Compression = FRemoteCompression;
        r.RemoteHost = FRemoteHost;
        r.RemoteAddress = FRemoteAddress;
        r.RemotePort = FRemotePort;
        r.RemoteService = FRemoteService;
        r.RemoteUser = FRemoteUser;
        // Taken from the clear copies of the headers, as the frame in the buffer may already be
        // enciphered.
        if (kind == 3) {
            r.RequestCode = FRequestHeader.Code;
            r.RequestName = RequestName(FRequestHeader.Code);
            r.RequestLength = FRequestHeader.TotalLength;
        } else if (kind == 4) {
            r.ReplyCode = FReplyHeader.Code;
            r.ReplyCodeName = ErrorName(FReplyHeader.Code);
            r.ReplyLength = FReplyHeader.TotalLength;
        }
        FTraceCallback.Routine_(FTraceCallback.UserData, r);
    } catch (...) {
        // A failing trace callback never disturbs the exchange.
    }
}

bool TDataSession::DoPassword(std::string& password) {
    if (!FPasswordCallback) {
        return false;
    }
    return FPasswordCallback.Routine_(FPasswordCallback.UserData, password);
}

bool TDataSession::DoLogin() {
    if (!FRemoteUser.empty() && !FRemotePassword.empty()) {
        return true;
    }
    if (!FLoginCallback) {
        return false;
    }
    // The callback works on copies, so a refusal leaves the stored user and password as they were.
    std::string user = FRemoteUser;
    std::string password = FRemotePassword;
    if (!FLoginCallback.Routine_(FLoginCallback.UserData, user, password)) {
        return false;
    }
    FRemoteUser = ShortString(user);
    FRemotePassword = ShortString(password);
    return !FRemoteUser.empty() || !FRemotePassword.empty();
}

void TDataSession::DoProcedureProgress(const std::string& status, uint16_t percent, bool& abort) {
    if (FProcedureProgressCallback) {
        FProcedureProgressCallback.Routine_(FProcedureProgressCallback.UserData, status, percent,
                                            abort);
    }
}

void TDataSession::DoGetDatabaseDirectory(const std::string& database, std::string& directory) {
    // Without a callback the caller's value stays as it is, so the caller must set a default
    // first; DoGetDatabaseRights works the same way.
    if (FDatabaseDirectoryCallback) {
        FDatabaseDirectoryCallback.Routine_(FDatabaseDirectoryCallback.UserData, database,
                                            directory);
    }
}

void TDataSession::DoGetDatabaseRights(const std::string& database, uint32_t& rights) {
    if (FDatabaseRightsCallback) {
        FDatabaseRightsCallback.Routine_(FDatabaseRightsCallback.UserData, database, rights);
    }
}

bool TDataSession::DoCheckDatabaseRight(const std::string& database, int32_t right) {
    // Without a check routine a right is refused: a server session must say what it grants.
    bool granted = false;
    if (FCheckRightCallback) {
        FCheckRightCallback.Routine_(FCheckRightCallback.UserData, database, right, granted);
    }
    return granted;
}

// --- Server side -------------------------------------------------------------------------------

void TDataSession::RetargetCallbacks(void* userData) {
    // Changes only the user pointer, in the open databases first and then in this session.
    for (const auto& d : FOpenDatabases) {
        d->RetargetCallbacks(userData);
    }
    // Takes the callback by reference, since a copy would lose the change, and leaves unset
    // callbacks empty. The saved password callback is included because the real one is parked
    // there while a trigger runs.
    auto retarget = [userData](auto& callback) {
        if (callback) {
            callback.UserData = userData;
        }
    };
    retarget(FLoginCallback);
    retarget(FTimeoutCallback);
    retarget(FSendProgressCallback);
    retarget(FReceiveProgressCallback);
    retarget(FTraceCallback);
    retarget(FReconnectCallback);
    retarget(FPasswordCallback);
    retarget(FSavedPasswordCallback);
    retarget(FProcedureProgressCallback);
    retarget(FDatabaseDirectoryCallback);
    retarget(FDatabaseRightsCallback);
    retarget(FCheckRightCallback);
}

// Work done inside a trigger does not count as serving the client, even on a server.
bool TDataSession::ServesRemoteClient() const {
    return Engine().IsServer() && !InTrigger();
}

void TDataSession::SetInTrigger(bool value) {
    // Acts only on a real change of state. A second call with true would otherwise save the
    // already emptied callback over the real one and lose it.
    if (value && !InTrigger()) {
        FSavedPasswordCallback = FPasswordCallback;
        FPasswordCallback = {};
    } else if (!value && InTrigger()) {
        FPasswordCallback = FSavedPasswordCallback;
        FSavedPasswordCallback = {};
    }
    // Comes last because the tests above need InTrigger() to report the old state.
    TEngineSession::SetInTrigger(value);
}

void TDataSession::RunServerProcedure(void* values, std::array<void*, 3>& outputs) {
    // Cleared before the call, so an output the procedure does not set reads as null and not as a
    // value from an earlier run.
    outputs = {nullptr, nullptr, nullptr};
    Engine().DoServerProcedure(this, values, outputs);
}

}  // namespace tarn
