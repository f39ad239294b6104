#pragma once
// Custom SQL functions as the expression layer sees them: the declaration the parser and the
// verifier look up by name, and the call the evaluator makes for a code-98 node.
//
// The engine keeps the table of declarations and the hook that computes a call (both installed
// by the engine component): a declaration in the engine's table is a `TCustomFunctionDecl`, and
// the engine's custom-function hook receives a `TCustomFunctionCall*` as its arguments and
// answers a new `std::vector<uint8_t>` holding the result (the caller frees it), or nullptr for
// a NULL result. A `TCustomFunctionProvider` installed with SetCustomFunctionProvider takes the
// engine's place (tests, embedders without an engine component).
//
// Call layout: one 768-byte field descriptor per parameter, of which the call fills
//
//   OFFSET  SIZE  FIELD        MEANING
//   0       2     FieldNo      parameter number, 1-based (unsigned 16-bit)
//   2       61    Name         short string: length byte and up to 60 characters
//   164     1     DataType     value type as presented to the call
//   165     1     SubType
//   166     2     Size         value size as presented to the call (unsigned 16-bit)
//   168     1     Scale
//   172     2     Offset       position of the parameter's not-NULL byte in the parameter buffer
//
// and a parameter buffer in which parameter i has its not-NULL byte at Offset and its value at
// Offset + 1. A BLOB (or a text longer than 512 characters) is passed as 8 bytes: its length
// (32-bit) and a 32-bit handle, never an address: handle n (1-based) is entry n - 1 of the
// call's Blobs.
//
// Thread-safety: the provider is installed before queries run and only read afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/engine_services.h"

namespace tarn {

struct TCustomFunctionParam {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
};

// A custom function's declaration: its name (the engine's descriptor), result type and
// subtype, and the type and subtype of each parameter in order.
class TCustomFunctionDecl : public TCustomFunction {
public:
    TCustomFunctionDecl(std::string name, uint8_t resultType, uint8_t resultSubType,
                        std::vector<TCustomFunctionParam> params)
        : TCustomFunction(std::move(name)),
          ResultType(resultType),
          ResultSubType(resultSubType),
          Params(std::move(params)) {}

    uint8_t ResultType = 0;
    uint8_t ResultSubType = 0;
    std::vector<TCustomFunctionParam> Params;

    size_t ParamCount() const { return Params.size(); }
};

constexpr size_t kFieldDescSize = 768;
constexpr uint32_t kMaxCustomFunctionParams = 1023;

struct TCustomFunctionCall {
    std::string Name;  // upper case (ASCII letters)
    uint16_t ParamCount = 0;
    std::vector<uint8_t> Descriptors;  // ParamCount x 768 bytes
    uint32_t MaxParams = kMaxCustomFunctionParams;
    std::vector<uint8_t> Params;
    uint8_t ResultType = 0;
    std::vector<std::string_view> Blobs;  // referred to by handle from the parameter buffer
};

class TCustomFunctionProvider {
public:
    virtual ~TCustomFunctionProvider();
    // The declaration whose name equals `name` without regard to case, or nullptr.
    virtual const TCustomFunctionDecl* FindCustomFunction(std::string_view name) = 0;
    // Computes a call: the result block, or nullopt for a NULL result. May raise.
    virtual std::optional<std::vector<uint8_t>> DoCustomFunction(
        const TCustomFunctionCall& call) = 0;
};

// Installs the process's provider in the engine's place (nullptr removes it).
void SetCustomFunctionProvider(TCustomFunctionProvider* provider);
TCustomFunctionProvider* CustomFunctionProvider();
// The declaration of a custom function of that name (without regard to case), or nullptr.
const TCustomFunctionDecl* FindCustomFunction(std::string_view name);
// Computes a call through the provider or the engine's hook; nullopt for a NULL result.
std::optional<std::vector<uint8_t>> DoCustomFunction(const TCustomFunctionCall& call);

}  // namespace tarn
