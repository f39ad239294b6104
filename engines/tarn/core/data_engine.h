#pragma once
// `TDataEngine`: the one core object of the Tarn engine in a process, reached through
// `Engine()`. The engine component creates it, pushes its settings, installs its hooks and
// starts and stops it; every other part of the engine reaches settings, errors, files, locales
// and hooks through it. It holds:
//   - the settings that shape files and locks, and the size limits and lock-region values
//     derived from them at Start;
//   - the error block and the raise path (every Tarn subsystem raises through RaiseError);
//   - the locale list (LoadLocales) and the format settings of locales;
//   - the registries of open disk and memory files and the session list, behind the interfaces
//     of engine_services.h;
//   - 24 hooks (user data + plain routine, user data passed first) that replace encryption,
//     compression, full-text filtering, custom functions, triggers, record errors and the
//     server's events; no routine means the engine's default;
//   - the custom-function table and, on a server engine, the server object.
//
// Concurrency: five locks, each guarding one thing and never nested: the engine lock
// (Lock/Unlock, held by the table upgrade around its swap of the process format settings), the
// error lock (raises), the two file-registry locks (inside the registries) and the session-list
// lock. Settings and lock-region values are read without locks; they change only while the
// engine is inactive. Any thread may raise: a raise copies the block into the exception under
// the error lock, so two threads never mix their contexts. The pending OS and socket codes
// belong to the engine, not to a thread.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/data_locale.h"
#include "engines/tarn/core/engine_services.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_codes.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

// The engine's default signature text (ten 8-bit characters). Files, streams, backups and wire
// frames carry its digest; a reader refuses another engine's.
constexpr std::string_view kDefaultEngineSignature = "QVN*Tarn04";

// The settings of the engine with their defaults.
struct TDataEngineSettings {
    std::string LockFileName = "tarn.lck";
    std::string TableDataExtension = ".dat";
    std::string TableIndexExtension = ".idx";
    std::string TableBlobExtension = ".blb";
    std::string TableDataBackupExtension = ".dbk";
    std::string TableIndexBackupExtension = ".ibk";
    std::string TableBlobBackupExtension = ".bbk";
    std::string TableDataUpgradeExtension = ".dup";
    std::string TableIndexUpgradeExtension = ".iup";
    std::string TableBlobUpgradeExtension = ".bup";
    std::string TableDataTempExtension = ".dat";
    std::string TableIndexTempExtension = ".idx";
    std::string TableBlobTempExtension = ".blb";
    bool LargeFileSupport = false;
    bool CreateTempTablesInDatabase = false;
    int32_t MaxTableDataBufferSize = 32768;
    int32_t MaxTableDataBufferCount = 8192;
    int32_t MaxTableIndexBufferSize = 65536;
    int32_t MaxTableIndexBufferCount = 8192;
    int32_t MaxTableBlobBufferSize = 32768;
    int32_t MaxTableBlobBufferCount = 8192;
    uint8_t TableFilterIndexThreshhold = 1;
    uint16_t TableReadLockWaitTime = 3;
    uint16_t TableReadLockRetryCount = 32768;
    uint16_t TableWriteLockWaitTime = 3;
    uint16_t TableWriteLockRetryCount = 32768;
    uint16_t TableTransLockWaitTime = 3;
    uint16_t TableTransLockRetryCount = 32768;
    uint16_t TableMaxReadLockCount = 100;
    // Largest wire frame a session accepts from a server, in bytes (its total, and its payload
    // after decompression); each new session starts with this value.
    int32_t MaxRemoteFrameSize = 256 * 1024 * 1024;
};

// Size limits and lock-region values, computed by Start from LargeFileSupport (all 64-bit).
// Every lock offset of the lock file and of the data files is taken from these values. With
// TOP = LockRegionTop (2^32 - 1, or 2^63 - 1 with large-file support):
//   DirectoryLockOffset  L = TOP - DirectoryLockSize: start of the lock file's own region
//   TableLockBase        B = L - TransLockSize: the transaction bytes are [B, L) (table t's at
//                        L - t); table t's region starts at B - t x TableWriteLockSize
//   AllTablesLockBase    also B: the upper end (exclusive) of the span of all table regions,
//                        which is [AllTablesLockBase - AllTablesLockSize, AllTablesLockBase)
//   RecordLockBase       RecordLockRegionTop - MaxRecordCount: start of the all-records span of
//                        a data file (record N at RecordLockRegionTop - N)
struct TLockRegions {
    int64_t MaxFileSize = 0;
    int64_t MaxRecordCount = 0;
    int64_t LockRegionTop = 0;
    int64_t RecordLockRegionTop = 0;
    int64_t DirectoryLockSize = 65535;
    int64_t TransLockSize = 4096;
    int64_t TableReadLockSize = 65535;
    int64_t TableWriteLockSize = 65535;
    int64_t AllTablesLockSize = 4096LL * 65535;
    int64_t DirectoryLockOffset = 0;
    int64_t TableLockBase = 0;
    int64_t AllTablesLockBase = 0;
    int64_t RecordLockBase = 0;
    int64_t MaxSemaphoreNumber = 1024;

    static TLockRegions For(bool largeFileSupport);
};

// A server log record as the server hands it to its hooks.
using TServerLogRecord = std::array<uint8_t, 416>;

// A full-text word and its 0-based start position (-1 when positions are not wanted).
struct TTextIndexWord {
    std::string Word;
    int32_t Position = -1;
    bool operator==(const TTextIndexWord&) const = default;
};

// A hook: a plain routine and the user data it gets first.
template <typename Routine>
struct THook {
    void* UserData = nullptr;
    Routine Routine_ = nullptr;
    explicit operator bool() const noexcept { return Routine_ != nullptr; }
};

// Hook routines. Values whose types belong to later layers (the SQL evaluator's arguments, the
// record operation's values, the server's connection values) pass through as `void*`.
using TCryptoInitRoutine = void (*)(void* userData, const void* key, size_t keyLength,
                                    std::unique_ptr<TCryptoContext>& context);
using TCryptoBlockRoutine = void (*)(void* userData, TCryptoContext& context, uint8_t* block);
using TCryptoResetRoutine = void (*)(void* userData, TCryptoContext& context);
using TCompressRoutine = void (*)(void* userData, const uint8_t* input, size_t inputLength,
                                  std::vector<uint8_t>& output, int level);
using TDecompressRoutine = void (*)(void* userData, const uint8_t* input, size_t inputLength,
                                    std::vector<uint8_t>& output);
using TTextIndexFilterRoutine = void (*)(void* userData, std::string_view table,
                                         std::string_view field, std::string& text);
using TTextIndexTokenFilterRoutine = void (*)(void* userData, std::string_view table,
                                              std::string_view field, std::string_view word,
                                              bool& include);
using TCustomFunctionRoutine = void (*)(void* userData, void* arguments, void*& result);
using TCustomFunctionsRoutine = void (*)(void* userData,
                                         std::vector<std::unique_ptr<TCustomFunction>>& table,
                                         size_t maxCount);
using TRecordEventRoutine = void (*)(void* userData, int kind, TEngineSession* session,
                                     void* values);
using TServerEventRoutine = void (*)(void* userData);
using TServerLogEventRoutine = void (*)(void* userData, const TServerLogRecord& record);
using TServerLogCountRoutine = void (*)(void* userData, int32_t& count);
using TServerLogRecordRoutine = void (*)(void* userData, int32_t number, TServerLogRecord& record);
using TServerConnectRoutine = void (*)(void* userData, void* values, int32_t& answer);
using TServerValuesRoutine = void (*)(void* userData, void* values);
using TServerProcedureRoutine = void (*)(void* userData, TEngineSession* session, void* values,
                                         std::array<void*, 3>& outputs);

class TDataEngine {
public:
    static constexpr size_t kMaxCustomFunctions = 1023;

    TDataEngine();
    // Stops the engine and frees every session.
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // --- Settings and state -------------------------------------------------------------------

    bool Active() const noexcept { return FActive; }
    bool IsServer() const noexcept { return FIsServer; }
    void SetIsServer(bool value) noexcept { FIsServer = value; }
    // Always false here: the Windows 95 family does not exist on this platform.
    bool IsWindows95() const noexcept { return FIsWindows95; }
    const TDataEngineSettings& Settings() const noexcept { return FSettings; }
    // Changed only while the engine is inactive (the component enforces it).
    TDataEngineSettings& MutableSettings() noexcept { return FSettings; }
    const TLockRegions& LockRegions() const noexcept { return FLockRegions; }
    const std::string& LockFileName() const noexcept { return FSettings.LockFileName; }

    const std::string& EngineSignature() const noexcept { return FEngineSignature; }
    const TDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
    // Stores the signature (cut to 255 characters) and recomputes its digest.
    void SetSignature(std::string_view text);

    // Computes the limits and lock regions, fills the custom-function table, creates the server
    // object of a server engine and makes the engine active.
    void Start(std::string_view lockFileName, const TServerStartParams& server = {});
    // Frees the custom functions and the server object, closes every disk and memory file and
    // makes the engine inactive. Sessions stay.
    void Stop();
    // Start the listeners of a server engine's server object; nothing on a client engine.
    void StartAdminServer();
    void StartServer();

    void Lock() { FEngineLock.lock(); }
    void Unlock() { FEngineLock.unlock(); }

    // True for a table-file version byte below 7.
    static bool IsKnownTableVersion(uint8_t version) noexcept { return version < 7; }
    // 0 "1.00", 1 "1.02", 2 "1.04", 3 "1.08", 4 "2.00", 5 "3.00", 6 "4.00", else "".
    static std::string TableVersionText(uint8_t version);

    // --- Services of later layers ---------------------------------------------------------------

    using TSessionFactory = std::function<std::unique_ptr<TEngineSession>(TDataEngine&)>;
    using TServerFactory =
        std::function<std::unique_ptr<TEngineServer>(TDataEngine&, const TServerStartParams&)>;
    void SetSessionFactory(TSessionFactory factory) { FSessionFactory = std::move(factory); }
    void SetServerFactory(TServerFactory factory) { FServerFactory = std::move(factory); }
    void SetDiskFileRegistry(std::unique_ptr<TEngineFileRegistry> registry);
    void SetMemoryFileRegistry(std::unique_ptr<TEngineFileRegistry> registry);
    TEngineFileRegistry* DiskFiles() const noexcept { return FDiskFiles.get(); }
    TEngineFileRegistry* MemoryFiles() const noexcept { return FMemoryFiles.get(); }
    TEngineServer* Server() const noexcept { return FServer.get(); }

    // Under the session lock: creates a session through the session factory and appends it.
    // Raises TARN_OSENOMEM (11016) when no session layer is installed. The engine owns it.
    TEngineSession* CreateSession();
    // Frees a session of the list; an unknown session is ignored.
    void FreeSession(TEngineSession* session);
    size_t SessionCount() const;

    // --- Errors ---------------------------------------------------------------------------------

    // Clears the error block, stores the code, the pending OS and socket codes and the context,
    // clears the pending codes and raises ETarnEngineError. Never returns.
    [[noreturn]] void RaiseError(TErrorCode code, const TErrorContext& context = {});
    [[noreturn]] void RaiseError(TErrorCode code, std::string server, std::string user,
                                 std::string database, std::string table, std::string field,
                                 std::string index, std::string message, std::string procedure,
                                 std::string event, uint32_t line, uint32_t column);
    // Maps the last operating-system error (errno) to an engine code (11010 ... 11047), stores
    // it as the pending OS code and returns it. File routines return its negation on failure.
    TErrorCode SaveLastOSError();
    TErrorCode SaveOSError(int osError);
    // The socket layer's pending code, taken by the next raise.
    void SetPendingSocketError(int32_t code);
    int32_t PendingOSError() const;
    int32_t PendingSocketError() const;
    // The message of `code` with the error block's context filled in, at most 254 characters.
    std::string ErrorText(TErrorCode code) const;
    // A copy of the error block of the last raise.
    TErrorBlock LastError() const;
    // The code of an ETarnEngineError, else 11047.
    static TErrorCode ExceptionErrorCode(const std::exception& e) noexcept {
        return tarn::ExceptionErrorCode(e);
    }

    // --- Ciphers --------------------------------------------------------------------------------

    // A cipher context for a key: the crypto-init hook's, or a Blowfish context (4,184 bytes)
    // keyed with `key` and a zero IV. The caller owns it; its size is context->Size().
    std::unique_ptr<TCryptoContext> DoCryptoInit(const void* key, size_t keyLength);
    // One CBC run over the buffer in place: whole 8-byte blocks in order through the block hook
    // or Blowfish-CBC, a tail shorter than 8 bytes left in clear, then the chain reset (also
    // when a block step raises).
    void EncryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length);
    void DecryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length);

    // --- Compression ----------------------------------------------------------------------------

    // One zlib stream (RFC 1950) at the given level, or the compress hook's output. Any failure
    // raises TARN_COMPRESS (15001) with an empty context.
    std::vector<uint8_t> CompressBuffer(const uint8_t* input, size_t inputLength, int level);
    // Inflates one zlib stream, or the decompress hook's output. Any failure (a bad stream, a
    // memory failure, output beyond `maxOutputLength`) raises TARN_UNCOMPRESS (15002).
    std::vector<uint8_t> DecompressBuffer(const uint8_t* input, size_t inputLength,
                                          size_t maxOutputLength = SIZE_MAX);

    // --- Full-text index ------------------------------------------------------------------------

    // Appends the 22 default stop words and gives the default separating and word characters.
    static void GetTextIndexDefaults(TStringList& stopWords, TCharSet& spaceChars,
                                     TCharSet& includeChars);
    // The words of the 8-bit text (see the README for the splitting rules); each word passes
    // the token-filter hook, which may leave it out.
    void ParseTextIndexWords(std::string_view table, std::string_view field, bool wildcards,
                             bool withoutPositions, const TCharSet& spaceChars,
                             const TCharSet& includeChars, std::vector<TTextIndexWord>& words,
                             std::string_view text);
    // The text to index: the input, or what the text-filter hook makes of it (a hook that
    // raises leaves the input).
    std::string DoTextIndexFilter(std::string_view table, std::string_view field,
                                  std::string_view input);

    // --- Custom functions, triggers, record errors ----------------------------------------------

    // The first descriptor whose name equals `name` ignoring case, or nullptr.
    const TCustomFunction* FindCustomFunction(std::string_view name) const;
    size_t CustomFunctionCount() const noexcept { return FCustomFunctions.size(); }
    // Sets `result` to nullptr, then calls the custom-function hook.
    void DoCustomFunction(void* arguments, void*& result);
    // Mark the session as running a trigger around the hook (unless it already was); a raise
    // of the hook goes on to the caller.
    void DoTrigger(int kind, TEngineSession* session, void* values);
    // A trigger hook is installed: without one a record's write builds no event values.
    bool HasTriggerHook() const noexcept { return static_cast<bool>(FTriggerHook); }
    void DoRecordError(int kind, TEngineSession* session, void* values);

    // --- Server events (a client engine does nothing and gives the defaults) --------------------

    void DoServerStart();
    void DoServerStop();
    void DoServerLogEvent(const TServerLogRecord& record);
    int32_t DoServerLogCount();
    // A zero-filled record, then the hook's contents.
    TServerLogRecord DoServerLogRecord(int32_t number);
    int32_t DoServerConnect(void* values);
    void DoServerReconnect(void* values);
    void DoServerLogin(void* values);
    void DoServerLogout(void* values);
    void DoServerDisconnect(void* values);
    void DoServerScheduledEvent(void* values);
    // Zeroes the outputs, marks the session and calls the hook; the mark is cleared in any case.
    void DoServerProcedure(TEngineSession* session, void* values, std::array<void*, 3>& outputs);

    // --- Hook installers (a null routine removes the hook) ---------------------------------------

    void SetCryptoInitHook(void* userData, TCryptoInitRoutine routine);
    void SetEncryptBlockHook(void* userData, TCryptoBlockRoutine routine);
    void SetDecryptBlockHook(void* userData, TCryptoBlockRoutine routine);
    void SetCryptoResetHook(void* userData, TCryptoResetRoutine routine);
    void SetCompressHook(void* userData, TCompressRoutine routine);
    void SetDecompressHook(void* userData, TDecompressRoutine routine);
    void SetTextIndexFilterHook(void* userData, TTextIndexFilterRoutine routine);
    void SetTextIndexTokenFilterHook(void* userData, TTextIndexTokenFilterRoutine routine);
    void SetCustomFunctionHook(void* userData, TCustomFunctionRoutine routine);
    void SetCustomFunctionsHook(void* userData, TCustomFunctionsRoutine routine);
    void SetTriggerHook(void* userData, TRecordEventRoutine routine);
    void SetRecordErrorHook(void* userData, TRecordEventRoutine routine);
    void SetServerStartHook(void* userData, TServerEventRoutine routine);
    void SetServerStopHook(void* userData, TServerEventRoutine routine);
    void SetServerLogEventHook(void* userData, TServerLogEventRoutine routine);
    void SetServerLogCountHook(void* userData, TServerLogCountRoutine routine);
    void SetServerLogRecordHook(void* userData, TServerLogRecordRoutine routine);
    void SetServerConnectHook(void* userData, TServerConnectRoutine routine);
    void SetServerReconnectHook(void* userData, TServerValuesRoutine routine);
    void SetServerLoginHook(void* userData, TServerValuesRoutine routine);
    void SetServerLogoutHook(void* userData, TServerValuesRoutine routine);
    void SetServerDisconnectHook(void* userData, TServerValuesRoutine routine);
    void SetServerScheduledEventHook(void* userData, TServerValuesRoutine routine);
    void SetServerProcedureHook(void* userData, TServerProcedureRoutine routine);

    // --- Locales
    // ----------------------------------------------------------------------------------

    // Builds the locale list: "ANSI Standard" (0, "ANSI") first, then the platform's locales
    // sorted by name with the user's default locale (German (Germany) followed by the
    // phone-book sort 0x10407 "German (German Phone Book)", "DEP").
    void LoadLocales();
    const std::vector<std::unique_ptr<TDataLocale>>& Locales() const noexcept { return FLocales; }
    // True for 0 and for a locale the platform has.
    bool IsValidLocaleID(uint32_t id) const;
    bool LocaleExists(std::string_view name) const;
    // The id of the first locale whose name equals `name` ignoring case; 0 when none does.
    uint32_t FindLocaleID(std::string_view name) const;
    // The collation table of the first locale with the id, else of "ANSI Standard".
    const std::array<uint8_t, 256>& GetLocaleCollation(uint32_t id) const;
    // The formats of a locale: fixed values for 0, the locale's own data otherwise.
    void GetLocaleFormatSettings(uint32_t id, TEngineFormatSettings& settings) const;
    // The process's current format settings, as 8-bit text; and setting them.
    void GetCurrentFormatSettings(TEngineFormatSettings& settings) const;
    void SetCurrentFormatSettings(const TEngineFormatSettings& settings);

private:
    template <typename Routine>
    static void Install(THook<Routine>& hook, void* userData, Routine routine) {
        hook.UserData = routine != nullptr ? userData : nullptr;
        hook.Routine_ = routine;
    }
    void RunMarked(TEngineSession* session, const std::function<void()>& call);
    void CryptBuffer(TCryptoContext& context, uint8_t* buffer, size_t length, bool encrypt);

    bool FActive = false;
    bool FIsServer = false;
    bool FIsWindows95 = false;
    std::recursive_mutex FEngineLock;
    TDataEngineSettings FSettings;
    TLockRegions FLockRegions;
    std::string FEngineSignature;
    TDigest FSignatureDigest{};

    mutable std::mutex FErrorLock;
    TErrorBlock FErrorBlock;
    int32_t FPendingOSError = 0;
    int32_t FPendingSocketError = 0;

    std::vector<std::unique_ptr<TDataLocale>> FLocales;

    std::unique_ptr<TEngineFileRegistry> FDiskFiles;
    std::unique_ptr<TEngineFileRegistry> FMemoryFiles;
    std::unique_ptr<TEngineServer> FServer;
    TSessionFactory FSessionFactory;
    TServerFactory FServerFactory;
    mutable std::mutex FSessionLock;
    std::vector<std::unique_ptr<TEngineSession>> FSessions;
    std::vector<std::unique_ptr<TCustomFunction>> FCustomFunctions;

    THook<TCryptoInitRoutine> FCryptoInitHook;
    THook<TCryptoBlockRoutine> FEncryptBlockHook;
    THook<TCryptoBlockRoutine> FDecryptBlockHook;
    THook<TCryptoResetRoutine> FCryptoResetHook;
    THook<TCompressRoutine> FCompressHook;
    THook<TDecompressRoutine> FDecompressHook;
    THook<TTextIndexFilterRoutine> FTextIndexFilterHook;
    THook<TTextIndexTokenFilterRoutine> FTextIndexTokenFilterHook;
    THook<TCustomFunctionRoutine> FCustomFunctionHook;
    THook<TCustomFunctionsRoutine> FCustomFunctionsHook;
    THook<TRecordEventRoutine> FTriggerHook;
    THook<TRecordEventRoutine> FRecordErrorHook;
    THook<TServerEventRoutine> FServerStartHook;
    THook<TServerEventRoutine> FServerStopHook;
    THook<TServerLogEventRoutine> FServerLogEventHook;
    THook<TServerLogCountRoutine> FServerLogCountHook;
    THook<TServerLogRecordRoutine> FServerLogRecordHook;
    THook<TServerConnectRoutine> FServerConnectHook;
    THook<TServerValuesRoutine> FServerReconnectHook;
    THook<TServerValuesRoutine> FServerLoginHook;
    THook<TServerValuesRoutine> FServerLogoutHook;
    THook<TServerValuesRoutine> FServerDisconnectHook;
    THook<TServerValuesRoutine> FServerScheduledEventHook;
    THook<TServerProcedureRoutine> FServerProcedureHook;
};

// The process's engine object. Created on first use and kept for the life of the process; the
// engine component configures, starts and stops it.
TDataEngine& Engine();

}  // namespace tarn
