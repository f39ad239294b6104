/*
 * Maintains two kinds of links between components, owner to child and mutual free notification,
 * each recorded at both ends so that either side can be destroyed first. The destructor marks the
 * state, detaches children without deleting them, leaves the owner's list and then tells the
 * registered partners.
 */
#include "platform/data/component.h"

#include <algorithm>

namespace platform {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (FOwner != nullptr) {
        FOwner->FComponents.push_back(this);
    }
}

TComponent::~TComponent() {
    BeginDestroy();
    for (TComponent* child : FComponents) {
        child->FOwner = nullptr;
    }
    FComponents.clear();
    if (FOwner != nullptr) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        FOwner = nullptr;
    }
    // Copy: Notification handlers may call RemoveFreeNotification.
    const std::vector<TComponent*> others = FFreeNotifies;
    FFreeNotifies.clear();
    // Each partner forgets this component before its handler runs. By now the derived destructors
    // have finished, so a handler can compare the pointer but must not use it as its derived type.
    for (TComponent* other : others) {
        auto& theirs = other->FFreeNotifies;
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
        other->Notification(this, TOperation::opRemove);
    }
}

void TComponent::BeginDestroy() {
    FComponentState.Include(TComponentStateItem::csDestroying);
}

void TComponent::NotifyInsert() {
    if (FOwner == nullptr) {
        return;
    }
    // The owner is told before the copy is taken, so siblings its handler adds are told as well.
    FOwner->Notification(this, TOperation::opInsert);
    // Copy: a handler may create or destroy components of the same owner.
    const std::vector<TComponent*> siblings = FOwner->FComponents;
    for (TComponent* sibling : siblings) {
        if (sibling != this) {
            sibling->Notification(this, TOperation::opInsert);
        }
    }
}

void TComponent::FreeNotification(TComponent* other) {
    if (other == nullptr || other == this) {
        return;
    }
    // Each side is checked separately, so repeated calls leave one entry in each list and lead to
    // one opRemove message.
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
