/*
 * Sends each lookup and each call of a custom SQL function to the installed provider, or to the
 * engine's table and hook when there is none. The choice is made afresh every time from one atomic
 * pointer. Nothing here deletes the provider, so it must stay alive while installed.
 */
#include "engines/tarn/sql/custom_function.h"

#include <atomic>
#include <memory>

#include "engines/tarn/core/data_engine.h"

namespace tarn {

namespace {
std::atomic<TCustomFunctionProvider*> gProvider{nullptr};
}  // namespace

TCustomFunctionProvider::~TCustomFunctionProvider() = default;

void SetCustomFunctionProvider(TCustomFunctionProvider* provider) {
    gProvider.store(provider);
}

TCustomFunctionProvider* CustomFunctionProvider() {
    return gProvider.load();
}

const TCustomFunctionDecl* FindCustomFunction(std::string_view name) {
    if (TCustomFunctionProvider* provider = gProvider.load()) {
        return provider->FindCustomFunction(name);
    }
    // A declaration of another class gives nullptr, just like an unknown name.
    return dynamic_cast<const TCustomFunctionDecl*>(Engine().FindCustomFunction(name));
}

std::optional<std::vector<uint8_t>> DoCustomFunction(const TCustomFunctionCall& call) {
    if (TCustomFunctionProvider* provider = gProvider.load()) {
        return provider->DoCustomFunction(call);
    }
    void* result = nullptr;
    Engine().DoCustomFunction(const_cast<TCustomFunctionCall*>(&call), result);
    // Takes ownership of the hook's vector, so it is freed on return.
    std::unique_ptr<std::vector<uint8_t>> owned(static_cast<std::vector<uint8_t>*>(result));
    if (!owned) {
        return std::nullopt;
    }
    return std::move(*owned);
}

}  // namespace tarn
