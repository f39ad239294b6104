#pragma once
// `EWDBError`: the exception every WrenDB component raises for an engine failure, and
// `EngineCall`, the one guard that turns what an engine call raises into it.
//
// EWDBError carries the engine's code, its text without the "WrenDB Error #<code> " prefix, and
// the line and column of an SQL error; any other exception gives code 9999 and its message.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "platform/base/exception.h"

namespace wrendb {

// The code an EWDBError built from a foreign exception carries.
constexpr int32_t kForeignErrorCode = 9999;

class EWDBError : public platform::EDatabaseError {
public:
    // From any exception: EWDBException gives its code, text, line and column; an EWDBError
    // is copied; anything else gives 9999 and its message.
    explicit EWDBError(const std::exception& e);

    int32_t ErrorCode() const noexcept { return FErrorCode; }
    const std::u16string& ErrorMessage() const noexcept { return FErrorMessage; }
    int32_t ErrorLine() const noexcept { return FErrorLine; }
    int32_t ErrorColumn() const noexcept { return FErrorColumn; }

private:
    int32_t FErrorCode = kForeignErrorCode;
    std::u16string FErrorMessage;
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
};

// Raises EWDBError(e) for the exception being handled; must be called inside a catch block.
// An engine abort becomes the silent platform::EAbort; a silent abort, an EWDBError and
// exceptions not derived from platform::Exception pass unchanged.
[[noreturn]] void RethrowAsWDBError();

// Runs `call`, raising what it raises as RethrowAsWDBError says.
template <class F>
decltype(auto) EngineCall(F&& call) {
    try {
        return std::forward<F>(call)();
    } catch (...) {
        RethrowAsWDBError();
    }
}

// As EngineCall, but an engine abort is swallowed (close, commit, rollback, refresh); returns
// false then.
template <class F>
bool EngineCallSwallowAbort(F&& call) {
    try {
        std::forward<F>(call)();
        return true;
    } catch (const EWDBAbortException&) {
        return false;
    } catch (...) {
        RethrowAsWDBError();
    }
}

}  // namespace wrendb
