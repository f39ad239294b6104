#include "engines/tarn/sql/custom_function.h"

#include <atomic>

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
    TCustomFunctionProvider* provider = gProvider.load();
    return provider != nullptr ? provider->FindCustomFunction(name) : nullptr;
}

}  // namespace tarn
