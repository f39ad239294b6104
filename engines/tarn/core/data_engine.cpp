/*
 * Holds the process-wide engine state: settings, lock geometry, session list, last error and the
 * hooks through which an application replaces or extends built-in work. Start derives the lock
 * regions, gathers the custom functions and builds the server object; Stop undoes the last two and
 * closes the files of both registries. Errors take two steps: an OS or socket code is parked as
 * pending, and the next RaiseError moves it into the error block and throws. Ciphers, triggers and
 * server events run through an installed hook, with Blowfish as the fallback cipher. The session
 * list and the error state have a mutex each; the hooks are read without one.
 */
#include "engines/tarn/core/data_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_os.h"

namespace tarn {

// Derives the lock offsets downwards from the top of the range, so each assignment needs the ones
// before it. With the sizes 65535 and 4096 and no large files: top 4294967295, directory lock at
// 4294901760, table base at 4294897664, record base 4294967295 - 200000000 = 4094967295. These
// bases lie above MaxFileSize, so a lock byte never falls on stored data. Processes sharing a
// database must use the same largeFileSupport value, or their locks land on different bytes and do
// not exclude each other.
TLockRegions TLockRegions::For(bool largeFileSupport) {
    TLockRegions r;
    r.MaxFileSize = largeFileSupport ? 128000000000LL : 4000000000LL;
    r.MaxRecordCount = largeFileSupport ? 1000000000LL : 200000000LL;
    r.LockRegionTop = largeFileSupport ? 0x7FFFFFFFFFFFFFFFLL : 0xFFFFFFFFLL;
    r.RecordLockRegionTop = r.LockRegionTop;
    r.DirectoryLockOffset = r.LockRegionTop - r.DirectoryLockSize;
    r.TableLockBase = r.DirectoryLockOffset - r.TransLockSize;
    r.AllTablesLockBase = r.DirectoryLockOffset - r.TransLockSize;
    r.RecordLockBase = r.RecordLockRegionTop - r.MaxRecordCount;
    return r;
}

TDataEngine::TDataEngine() {
    // The signature and its digest exist from construction on; the lock regions are provisional
    // until Start computes them again from the settings.
    SetSignature(kDefaultEngineSignature);
    FLockRegions = TLockRegions::For(false);
}

TDataEngine::~TDataEngine() {
    Stop();
    std::lock_guard<std::mutex> lock(FSessionLock);
    FSessions.clear();
}

void TDataEngine::SetSignature(std::string_view text) {
    FEngineSignature = ShortString(text);
    // Hashes the stored string, not the argument, so the digest matches FEngineSignature even
    // where ShortString changed the text.
    FSignatureDigest = Md5OfString(FEngineSignature);
}

// Mixing the process ID into the random seed keeps two processes started in the same second from
// drawing the same series of read-lock bytes and colliding on every retry.
void TDataEngine::Start(std::string_view lockFileName, const TServerStartParams& server) {
    // The read locks of the lock file pick random bytes.
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ CurrentProcessID());
    FIsWindows95 = false;
    FSettings.LockFileName = ShortString(lockFileName);
    // LargeFileSupport must be set before Start: the regions are computed from it here, and a
    // later change of the setting does not move them.
    FLockRegions = TLockRegions::For(FSettings.LargeFileSupport);
    FCustomFunctions.clear();
    if (FCustomFunctionsHook) {
        FCustomFunctionsHook.Routine_(FCustomFunctionsHook.UserData, FCustomFunctions,
                                      kMaxCustomFunctions);
        // The limit is passed to the hook but also enforced here: functions beyond
        // kMaxCustomFunctions are dropped from the end of the list.
        if (FCustomFunctions.size() > kMaxCustomFunctions) {
            FCustomFunctions.resize(kMaxCustomFunctions);
        }
    }
    // An existing server object is kept, so a second Start without a Stop ignores the new `server`
    // parameters. Without a factory FServer stays null, and StartServer and StartAdminServer do
    // nothing.
    if (FIsServer && FServer == nullptr && FServerFactory) {
        FServer = FServerFactory(*this, server);
    }
    FActive = true;
}

// The server is destroyed before the files are closed, so it no longer exists when they go. The
// registries themselves stay for a later Start. The destructor calls this again after an explicit
// Stop, so each step has to tolerate a repeat.
void TDataEngine::Stop() {
    FCustomFunctions.clear();
    FServer.reset();
    if (FDiskFiles)
        FDiskFiles->CloseAll();
    if (FMemoryFiles)
        FMemoryFiles->CloseAll();
    FActive = false;
}

void TDataEngine::StartAdminServer() {
    if (FIsServer && FServer)
        FServer->StartAdminServer();
}

void TDataEngine::StartServer() {
    if (FIsServer && FServer)
        FServer->StartServer();
}

// The version number is the index into the list: 3 gives "1.08", 6 gives "4.00", and 7 or more
// gives an empty text. New versions must be appended in order.
std::string TDataEngine::TableVersionText(uint8_t version) {
    static const char* const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    return version < std::size(kTexts) ? kTexts[version] : "";
}

// The engine takes ownership; a registry set earlier is destroyed by the assignment, so pointers
// to it or into it must be gone by then.
void TDataEngine::SetDiskFileRegistry(std::unique_ptr<TEngineFileRegistry> registry) {
    FDiskFiles = std::move(registry);
}

void TDataEngine::SetMemoryFileRegistry(std::unique_ptr<TEngineFileRegistry> registry) {
    FMemoryFiles = std::move(registry);
}

TEngineSession* TDataEngine::CreateSession() {
    if (!FSessionFactory) {
        RaiseError(TARN_OSENOMEM);
    }
    // The factory runs before the list lock is taken. It receives the engine, and a call such as
    // SessionCount from inside it would otherwise block on the non-recursive mutex.
    std::unique_ptr<TEngineSession> session = FSessionFactory(*this);
    std::lock_guard<std::mutex> lock(FSessionLock);
    FSessions.push_back(std::move(session));
    // The caller gets a plain pointer and the engine keeps ownership. The pointer stays good while
    // the list grows, because the list holds owning pointers and not the sessions themselves; it
    // ends with FreeSession or the engine.
    return FSessions.back().get();
}

void TDataEngine::FreeSession(TEngineSession* session) {
    std::unique_ptr<TEngineSession> doomed;
    {
        std::lock_guard<std::mutex> lock(FSessionLock);
        auto it = std::find_if(FSessions.begin(), FSessions.end(),
                               [session](const auto& s) { return s.get() == session; });
        // A pointer that is not in the list is ignored.
        if (it == FSessions.end())
            return;
        // Moving the owner out leaves an empty entry, so the erase below destroys no session while
        // the lock is held.
        doomed = std::move(*it);
        FSessions.erase(it);
    }
    // The session is destroyed outside the list lock: its destructor may reach the engine.
}

size_t TDataEngine::SessionCount() const {
    std::lock_guard<std::mutex> lock(FSessionLock);
    return FSessions.size();
}

// --- Errors -------------------------------------------------------------------------------------

void TDataEngine::RaiseError(TErrorCode code, const TErrorContext& context) {
    // FErrorLock is not recursive, so no caller may hold it when raising.
    std::lock_guard<std::mutex> lock(FErrorLock);
    FErrorBlock.Clear();
    FErrorBlock.Code = code;
    FErrorBlock.OSErrorCode = FPendingOSError;
    FErrorBlock.SocketErrorCode = FPendingSocketError;
    FErrorBlock.Context = context;
    // The pending codes are used up by one raise; left in place, they would show up in a later
    // error that has nothing to do with them.
    FPendingOSError = 0;
    FPendingSocketError = 0;
    // The exception copies the block while the lock is held; the lock is left as it unwinds.
    RaiseEngineException(FErrorBlock);
}

void TDataEngine::RaiseError(TErrorCode code, std::string server, std::string user,
                             std::string database, std::string table, std::string field,
                             std::string index, std::string message, std::string procedure,
                             std::string event, uint32_t line, uint32_t column) {
    // The braces fill TErrorContext by position. The first nine values are all strings, so the
    // compiler does not notice two that are swapped: the parameter order here and the field order
    // there must change together.
    RaiseError(code, TErrorContext{std::move(server), std::move(user), std::move(database),
                                   std::move(table), std::move(field), std::move(index),
                                   std::move(message), std::move(procedure), std::move(event), line,
                                   column});
}

TErrorCode TDataEngine::SaveLastOSError() {
    // errno has to be read straight after the failing call, since any library call in between may
    // overwrite it.
    return SaveOSError(errno);
}

TErrorCode TDataEngine::SaveOSError(int osError) {
    TErrorCode code = OSErrorToEngineError(osError);
    std::lock_guard<std::mutex> lock(FErrorLock);
    // What is kept is the translated engine code, not the raw OS number, so OSErrorCode in the
    // error block is an engine code too. The caller also gets it back and can raise it directly.
    FPendingOSError = code;
    return code;
}

void TDataEngine::SetPendingSocketError(int32_t code) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FPendingSocketError = code;
}

int32_t TDataEngine::PendingOSError() const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    return FPendingOSError;
}

int32_t TDataEngine::PendingSocketError() const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    return FPendingSocketError;
}

std::string TDataEngine::ErrorText(TErrorCode code) const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    // Works on a copy: the text combines the requested code with the context of the last raised
    // error, and the stored error stays as it was.
    TErrorBlock block = FErrorBlock;
    block.Code = code;
    return FormatErrorText(block);
}

TErrorBlock TDataEngine::LastError() const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    return FErrorBlock;
}

// --- Ciphers -------------------------------------------------------------------------------------

std::unique_ptr<TCryptoContext> TDataEngine::DoCryptoInit(const void* key, size_t keyLength) {
    std::unique_ptr<TCryptoContext> context;
    if (FCryptoInitHook) {
        // With a hook installed the built-in cipher is skipped entirely; a hook that sets no
        // context makes the result null.
        FCryptoInitHook.Routine_(FCryptoInitHook.UserData, key, keyLength, context);
        return context;
    }
    context = std::make_unique<TCryptoContext>(kBlowfishContextSize);
    // The Blowfish state is built inside the context's raw storage, so kBlowfishContextSize must
    // cover sizeof(BlowfishContext). DefaultCipherOf later finds it there by a cast.
    auto* blowfish = new (context->Data()) BlowfishContext();
    BlowfishInit(*blowfish, key, keyLength, nullptr);
    return context;
}

namespace {

// The cast holds only for a context that DoCryptoInit built without an init hook. A replacement
// cipher therefore has to install its init hook and both block hooks together.
BlowfishContext& DefaultCipherOf(TCryptoContext& context) {
    return *static_cast<BlowfishContext*>(context.Data());
}

}  // namespace

void TDataEngine::CryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length,
                              bool encrypt) {
    // The hook is picked per direction, and DefaultCipher below follows that choice: with only an
    // encrypt hook set, decryption still uses Blowfish.
    const THook<TCryptoBlockRoutine>& blockHook = encrypt ? FEncryptBlockHook : FDecryptBlockHook;
    // Every buffer is one CBC run from the IV: the chain is reset at the end, also when a block
    // step raises. A replacement cipher without a reset hook keeps its own context as it is.
    struct TReset {
        TDataEngine& Engine;
        TCryptoContext& Context;
        bool DefaultCipher;
        // An installed reset hook runs for the built-in cipher as well, and BlowfishResetChain is
        // then not called. The hook must not throw: this is a destructor, so an exception leaving
        // it would end the process.
        ~TReset() {
            if (Engine.FCryptoResetHook) {
                Engine.FCryptoResetHook.Routine_(Engine.FCryptoResetHook.UserData, Context);
            } else if (DefaultCipher) {
                BlowfishResetChain(DefaultCipherOf(Context));
            }
        }
    } reset{*this, context, !blockHook};
    // Only whole 8-byte blocks are processed, in place. A length of 20 handles the blocks at 0 and
    // 8 and leaves bytes 16 to 19 unchanged; a length below 8 changes nothing, though the reset
    // still runs. Callers that need all bytes encrypted must pad to a multiple of 8.
    for (size_t i = 0; i + 8 <= length; i += 8) {
        if (blockHook) {
            blockHook.Routine_(blockHook.UserData, context, buffer + i);
        } else if (encrypt) {
            BlowfishEncryptCBC(DefaultCipherOf(context), buffer + i, buffer + i);
        } else {
            BlowfishDecryptCBC(DefaultCipherOf(context), buffer + i, buffer + i);
        }
    }
}

void TDataEngine::EncryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length) {
    CryptBuffer(context, buffer, length, true);
}

void TDataEngine::DecryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length) {
    CryptBuffer(context, buffer, length, false);
}

// --- Custom functions, triggers, record errors --------------------------------------------------

const TCustomFunction* TDataEngine::FindCustomFunction(std::string_view name) const {
    for (const auto& f : FCustomFunctions) {
        if (LocaleCompareStr(0, f->Name(), name, true, 0) == 0)
            return f.get();
    }
    return nullptr;
}

void TDataEngine::DoCustomFunction(void* arguments, void*& result) {
    // Cleared first, so that without a hook the caller sees null and not an old value.
    result = nullptr;
    if (FCustomFunctionHook) {
        FCustomFunctionHook.Routine_(FCustomFunctionHook.UserData, arguments, result);
    }
}

// Marks the session as being in a trigger for the length of the call. If a trigger's work fires a
// second one, the inner call finds the mark set and leaves it; only the outer call, which set it,
// clears it. The clearing sits in a destructor so that an exception from the hook cannot leave the
// session marked. A null session is not marked, but the call still runs.
void TDataEngine::RunMarked(TEngineSession* session, const std::function<void()>& call) {
    bool wasMarked = session != nullptr && session->InTrigger();
    if (session != nullptr && !wasMarked)
        session->SetInTrigger(true);
    struct TUnmark {
        TEngineSession* Session;
        bool WasMarked;
        ~TUnmark() {
            if (Session != nullptr && !WasMarked)
                Session->SetInTrigger(false);
        }
    } unmark{session, wasMarked};
    call();
}

void TDataEngine::DoTrigger(int kind, TEngineSession* session, void* values) {
    // Leaves before RunMarked, so without a hook the session's mark is not touched.
    if (!FTriggerHook)
        return;
    RunMarked(session,
              [&] { FTriggerHook.Routine_(FTriggerHook.UserData, kind, session, values); });
}

void TDataEngine::DoRecordError(int kind, TEngineSession* session, void* values) {
    if (!FRecordErrorHook)
        return;
    RunMarked(session,
              [&] { FRecordErrorHook.Routine_(FRecordErrorHook.UserData, kind, session, values); });
}

// --- Server events
// --------------------------------------------------------------------------------

void TDataEngine::DoServerStart() {
    // Server events need both server mode and a hook; otherwise this call and those below do
    // nothing or return their initial values.
    if (FIsServer && FServerStartHook)
        FServerStartHook.Routine_(FServerStartHook.UserData);
}

void TDataEngine::DoServerStop() {
    if (FIsServer && FServerStopHook)
        FServerStopHook.Routine_(FServerStopHook.UserData);
}

void TDataEngine::DoServerLogEvent(const TServerLogRecord& record) {
    if (FIsServer && FServerLogEventHook) {
        // The hook works on a copy, so fields it overwrites do not change in the caller's record.
        TServerLogRecord copy = record;
        FServerLogEventHook.Routine_(FServerLogEventHook.UserData, copy);
    }
}

int32_t TDataEngine::DoServerLogCount() {
    int32_t count = 0;
    if (FIsServer && FServerLogCountHook) {
        FServerLogCountHook.Routine_(FServerLogCountHook.UserData, count);
    }
    return count;
}

TServerLogRecord TDataEngine::DoServerLogRecord(int32_t number) {
    // Value-initialised, so a call without a hook returns a blank record and not leftover memory.
    TServerLogRecord record{};
    if (FIsServer && FServerLogRecordHook) {
        FServerLogRecordHook.Routine_(FServerLogRecordHook.UserData, number, record);
    }
    return record;
}

int32_t TDataEngine::DoServerConnect(void* values) {
    // The answer stays 0 when no hook runs or the hook does not set it, so the caller cannot tell
    // these cases apart.
    int32_t answer = 0;
    if (FIsServer && FServerConnectHook) {
        FServerConnectHook.Routine_(FServerConnectHook.UserData, values, answer);
    }
    return answer;
}

void TDataEngine::DoServerReconnect(void* values) {
    if (FIsServer && FServerReconnectHook) {
        FServerReconnectHook.Routine_(FServerReconnectHook.UserData, values);
    }
}

void TDataEngine::DoServerLogin(void* values) {
    if (FIsServer && FServerLoginHook)
        FServerLoginHook.Routine_(FServerLoginHook.UserData, values);
}

void TDataEngine::DoServerLogout(void* values) {
    if (FIsServer && FServerLogoutHook) {
        FServerLogoutHook.Routine_(FServerLogoutHook.UserData, values);
    }
}

void TDataEngine::DoServerDisconnect(void* values) {
    if (FIsServer && FServerDisconnectHook) {
        FServerDisconnectHook.Routine_(FServerDisconnectHook.UserData, values);
    }
}

void TDataEngine::DoServerScheduledEvent(void* values) {
    if (FIsServer && FServerScheduledEventHook) {
        FServerScheduledEventHook.Routine_(FServerScheduledEventHook.UserData, values);
    }
}

void TDataEngine::DoServerProcedure(TEngineSession* session, void* values,
                                    std::array<void*, 3>& outputs) {
    // The outputs are reset before the hook check, so the caller finds three nulls even when no
    // procedure runs.
    outputs = {nullptr, nullptr, nullptr};
    if (!FIsServer || !FServerProcedureHook)
        return;
    if (session != nullptr)
        session->SetInTrigger(true);
    // Clears the mark on return and also when the procedure throws.
    struct TUnmark {
        TEngineSession* Session;
        ~TUnmark() {
            if (Session != nullptr)
                Session->SetInTrigger(false);
        }
    } unmark{session};
    FServerProcedureHook.Routine_(FServerProcedureHook.UserData, session, values, outputs);
}

// --- Hook installers
// ------------------------------------------------------------------------------

void TDataEngine::SetCryptoInitHook(void* u, TCryptoInitRoutine r) {
    Install(FCryptoInitHook, u, r);
}
void TDataEngine::SetEncryptBlockHook(void* u, TCryptoBlockRoutine r) {
    Install(FEncryptBlockHook, u, r);
}
void TDataEngine::SetDecryptBlockHook(void* u, TCryptoBlockRoutine r) {
    Install(FDecryptBlockHook, u, r);
}
void TDataEngine::SetCryptoResetHook(void* u, TCryptoResetRoutine r) {
    Install(FCryptoResetHook, u, r);
}
void TDataEngine::SetCompressHook(void* u, TCompressRoutine r) {
    Install(FCompressHook, u, r);
}
void TDataEngine::SetDecompressHook(void* u, TDecompressRoutine r) {
    Install(FDecompressHook, u, r);
}
void TDataEngine::SetTextIndexFilterHook(void* u, TTextIndexFilterRoutine r) {
    Install(FTextIndexFilterHook, u, r);
}
void TDataEngine::SetTextIndexTokenFilterHook(void* u, TTextIndexTokenFilterRoutine r) {
    Install(FTextIndexTokenFilterHook, u, r);
}
void TDataEngine::SetCustomFunctionHook(void* u, TCustomFunctionRoutine r) {
    Install(FCustomFunctionHook, u, r);
}
// Start calls this hook to fill the function list, so it has to be installed before Start; the
// hook set just above runs a single function call instead.
void TDataEngine::SetCustomFunctionsHook(void* u, TCustomFunctionsRoutine r) {
    Install(FCustomFunctionsHook, u, r);
}
void TDataEngine::SetTriggerHook(void* u, TRecordEventRoutine r) {
    Install(FTriggerHook, u, r);
}
void TDataEngine::SetRecordErrorHook(void* u, TRecordEventRoutine r) {
    Install(FRecordErrorHook, u, r);
}
void TDataEngine::SetServerStartHook(void* u, TServerEventRoutine r) {
    Install(FServerStartHook, u, r);
}
void TDataEngine::SetServerStopHook(void* u, TServerEventRoutine r) {
    Install(FServerStopHook, u, r);
}
void TDataEngine::SetServerLogEventHook(void* u, TServerLogEventRoutine r) {
    Install(FServerLogEventHook, u, r);
}
void TDataEngine::SetServerLogCountHook(void* u, TServerLogCountRoutine r) {
    Install(FServerLogCountHook, u, r);
}
void TDataEngine::SetServerLogRecordHook(void* u, TServerLogRecordRoutine r) {
    Install(FServerLogRecordHook, u, r);
}
void TDataEngine::SetServerConnectHook(void* u, TServerConnectRoutine r) {
    Install(FServerConnectHook, u, r);
}
void TDataEngine::SetServerReconnectHook(void* u, TServerValuesRoutine r) {
    Install(FServerReconnectHook, u, r);
}
void TDataEngine::SetServerLoginHook(void* u, TServerValuesRoutine r) {
    Install(FServerLoginHook, u, r);
}
void TDataEngine::SetServerLogoutHook(void* u, TServerValuesRoutine r) {
    Install(FServerLogoutHook, u, r);
}
void TDataEngine::SetServerDisconnectHook(void* u, TServerValuesRoutine r) {
    Install(FServerDisconnectHook, u, r);
}
void TDataEngine::SetServerScheduledEventHook(void* u, TServerValuesRoutine r) {
    Install(FServerScheduledEventHook, u, r);
}
void TDataEngine::SetServerProcedureHook(void* u, TServerProcedureRoutine r) {
    Install(FServerProcedureHook, u, r);
}

// --- The process's engine ---------------------------------------------------------------------

TDataEngine& Engine() {
    // The first caller builds the engine, and other threads wait until LoadLocales has finished.
    // LoadLocales must not call Engine() or the free RaiseError, because re-entering this
    // initialisation is undefined behaviour. As the object is never deleted, its destructor does
    // not run at exit; an explicit Stop is what closes its server and files.
    static TDataEngine* engine = [] {
        auto* e = new TDataEngine();  // lives for the process: threads may raise during exit
        e->LoadLocales();
        return e;
    }();
    return *engine;
}

void RaiseError(TErrorCode code, const TErrorContext& context) {
    Engine().RaiseError(code, context);
}

}  // namespace tarn
