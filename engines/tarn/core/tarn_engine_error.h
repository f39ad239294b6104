#pragma once
// The Tarn engine's exception and its error vocabulary.
//
// Every failure of the Tarn engine (storage, cursor, SQL, components, server) is raised as
// `ETarnEngineError` through `TDataEngine::RaiseError` (data_engine.h) or the free helper
// `tarn::RaiseError` below. The exception carries the error code, the operating-system and
// socket codes pending when it was raised, nine context texts and a line and column; its message
// is "Tarn Engine Error # <code> <text>", the text built from the code's entry in the table of
// texts with the context filled in.
//
// Texts inside the engine are 8-bit strings (code page 1252 bytes) of at most 255 characters; the
// exception's platform message is the same text converted to UTF-16.
//
// Pure functions and value types: thread-safe.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engines/tarn/core/tarn_codes.h"
#include "platform/base/exception.h"

namespace tarn {

// Longest short string of the engine.
constexpr size_t kMaxShortString = 255;
// Longest text `FormatErrorText` gives (the caller's buffer holds 254 characters and a zero).
constexpr size_t kMaxErrorText = 254;
// The code page of the engine's 8-bit texts.
constexpr int kTarnCodePage = 1252;

// The context of an error: what the raiser knows of where it happened. A text the raiser does
// not give stays empty. Field order is the raise order (designated initialisers follow it):
//   RaiseError(TARN_KEYVIOL, {.Table = "customer", .Index = "ByName"});
struct TErrorContext {
    std::string Server{};
    std::string User{};
    std::string Database{};
    std::string Table{};
    std::string Field{};
    std::string Index{};
    std::string Message{};
    std::string Procedure{};
    std::string Event{};
    uint32_t Line = 0;
    uint32_t Column = 0;
};

// The error block: the code, the pending codes taken over at the raise and the context.
struct TErrorBlock {
    TErrorCode Code = TARN_NONE;
    int32_t OSErrorCode = 0;      // engine code of the last OS failure (0: not from the OS)
    int32_t SocketErrorCode = 0;  // last socket error of the remote layer (0: none)
    TErrorContext Context;

    // Empties every field.
    void Clear();
};

// The constant name of a code ("TARN_KEYVIOL"), or "" for a code without a name.
std::string ErrorName(TErrorCode code);

// The message of `block.Code` with its placeholders filled from the block, cut to
// kMaxErrorText characters. Codes without a text give "An unknown error occurred".
std::string FormatErrorText(const TErrorBlock& block);

// True when `code` is in the table of codes (with or without a name).
bool IsKnownErrorCode(TErrorCode code);

class ETarnEngineError : public platform::EDatabaseError {
public:
    // Copies the block (texts cut to 255 characters) and builds the message
    // "Tarn Engine Error # <code> <FormatErrorText(block)>".
    explicit ETarnEngineError(const TErrorBlock& block);

    TErrorCode ErrorCode() const noexcept { return FBlock.Code; }
    int32_t OSErrorCode() const noexcept { return FBlock.OSErrorCode; }
    int32_t SocketErrorCode() const noexcept { return FBlock.SocketErrorCode; }
    const TErrorContext& Context() const noexcept { return FBlock.Context; }
    const std::string& ErrorServer() const noexcept { return FBlock.Context.Server; }
    const std::string& ErrorUser() const noexcept { return FBlock.Context.User; }
    const std::string& ErrorDatabase() const noexcept { return FBlock.Context.Database; }
    const std::string& ErrorTable() const noexcept { return FBlock.Context.Table; }
    const std::string& ErrorField() const noexcept { return FBlock.Context.Field; }
    const std::string& ErrorIndex() const noexcept { return FBlock.Context.Index; }
    const std::string& ErrorMessage() const noexcept { return FBlock.Context.Message; }
    const std::string& ErrorProcedure() const noexcept { return FBlock.Context.Procedure; }
    const std::string& ErrorEvent() const noexcept { return FBlock.Context.Event; }
    uint32_t ErrorLine() const noexcept { return FBlock.Context.Line; }
    uint32_t ErrorColumn() const noexcept { return FBlock.Context.Column; }
    // The whole message as 8-bit text (the platform message is its UTF-16 form).
    const std::string& Text8() const noexcept { return FText8; }

private:
    TErrorBlock FBlock;
    std::string FText8;
};

// Creates an ETarnEngineError from the block and raises it.
[[noreturn]] void RaiseEngineException(const TErrorBlock& block);

// The engine's raise helper: `Engine().RaiseError(code, context)` (data_engine.h). Every Tarn
// subsystem raises its errors through it.
[[noreturn]] void RaiseError(TErrorCode code, const TErrorContext& context = {});

// The code carried by `e` when it is an ETarnEngineError, else TARN_OSUNKNOWN (11047).
TErrorCode ExceptionErrorCode(const std::exception& e) noexcept;

}  // namespace tarn
