#include "engines/tarn/core/data_engine.h"

#include <cerrno>
#include <utility>

#include "engines/tarn/core/support_os.h"

namespace tarn {

TDataEngine::TDataEngine() = default;

TDataEngine::~TDataEngine() = default;

void TDataEngine::RaiseError(TErrorCode code, const TErrorContext& context) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FErrorBlock.Clear();
    FErrorBlock.Code = code;
    FErrorBlock.OSErrorCode = FPendingOSError;
    FErrorBlock.SocketErrorCode = FPendingSocketError;
    FErrorBlock.Context = context;
    FPendingOSError = 0;
    FPendingSocketError = 0;
    // The exception copies the block while the lock is held; the lock is left as it unwinds.
    RaiseEngineException(FErrorBlock);
}

void TDataEngine::RaiseError(TErrorCode code, std::string server, std::string user,
                             std::string database, std::string table, std::string field,
                             std::string index, std::string message, std::string procedure,
                             std::string event, uint32_t line, uint32_t column) {
    RaiseError(code, TErrorContext{std::move(server), std::move(user), std::move(database),
                                   std::move(table), std::move(field), std::move(index),
                                   std::move(message), std::move(procedure), std::move(event),
                                   line, column});
}

TErrorCode TDataEngine::SaveLastOSError() {
    return SaveOSError(errno);
}

TErrorCode TDataEngine::SaveOSError(int osError) {
    TErrorCode code = OSErrorToEngineError(osError);
    std::lock_guard<std::mutex> lock(FErrorLock);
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
    TErrorBlock block = FErrorBlock;
    block.Code = code;
    return FormatErrorText(block);
}

TErrorBlock TDataEngine::LastError() const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    return FErrorBlock;
}

TDataEngine& Engine() {
    static TDataEngine engine;
    return engine;
}

void RaiseError(TErrorCode code, const TErrorContext& context) {
    Engine().RaiseError(code, context);
}

}  // namespace tarn
