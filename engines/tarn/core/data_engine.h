#pragma once
// `TDataEngine`: the one core object of the Tarn engine in a process, reached through
// `Engine()`. It holds the error block and the raise path; every Tarn subsystem raises its
// errors through `TDataEngine::RaiseError` (or the free `tarn::RaiseError`, which calls it).
//
// Concurrency: any thread may raise. The error lock serialises raises from the moment the block
// is cleared until the exception holds its copy. The pending operating-system and socket codes
// belong to the engine, not to a thread: a failure that is not raised leaves its code pending and
// the next raise of the engine carries it.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "engines/tarn/core/tarn_codes.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

class TDataEngine {
public:
    TDataEngine();
    ~TDataEngine();
    TDataEngine(const TDataEngine&) = delete;
    TDataEngine& operator=(const TDataEngine&) = delete;

    // --- Errors -------------------------------------------------------------------------------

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
    // The same with an explicit OS error number.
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

private:
    mutable std::mutex FErrorLock;
    TErrorBlock FErrorBlock;
    int32_t FPendingOSError = 0;
    int32_t FPendingSocketError = 0;
};

// The process's engine object. Created on first use and kept for the life of the process; the
// engine component configures, starts and stops it.
TDataEngine& Engine();

}  // namespace tarn
