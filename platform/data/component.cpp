#include "platform/data/component.h"

#include <algorithm>

namespace platform {

TComponent::~TComponent() {
    BeginDestroy();
    // Copy: Notification handlers may call RemoveFreeNotification.
    const std::vector<TComponent*> others = FFreeNotifies;
    FFreeNotifies.clear();
    for (TComponent* other : others) {
        auto& theirs = other->FFreeNotifies;
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
        other->Notification(this, TOperation::opRemove);
    }
}

void TComponent::BeginDestroy() {
    FComponentState.Include(TComponentStateItem::csDestroying);
}

void TComponent::FreeNotification(TComponent* other) {
    if (other == nullptr || other == this) {
        return;
    }
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(other);
    }
    auto& theirs = other->FFreeNotifies;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) {
        theirs.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (other == nullptr) {
        return;
    }
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), other),
                        FFreeNotifies.end());
    auto& theirs = other->FFreeNotifies;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace platform
