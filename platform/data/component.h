#pragma once
// `TComponent`: the named object at the root of the data-set layer's classes (data sets, data
// sources) and of the engines' components built on them. It carries the component name that
// prefixes the layer's error messages ("Table1: Field 'X' not found"), a non-owning Owner, the
// component state (loading, designing, destroying) and free notifications: a component that
// refers to another one (a data source to its data set, a lookup field to its lookup data set)
// asks to be told when that one is destroyed, and drops its reference then.
//
// The owner keeps the list of the components that name it as owner (`Components`), in creation
// order, so that a component can look at its siblings (an automatically named session gives its
// name to the data sets beside it). A component joins that list when it is constructed and
// leaves it when it is destroyed; an owner destroyed first clears its components' Owner. A
// class whose siblings must learn of new components of its type calls `NotifyInsert` at the end
// of its constructor: the owner and every other component of the owner then get
// Notification(opInsert) with the fully typed component (during the base constructor the
// component is not yet of its final type, so the base cannot send it itself).
//
// Ownership: C++ owners hold components by std::unique_ptr; `Owner` is only a back-reference
// for the ownership chain and never frees anything. Not thread-safe: a component belongs to the
// thread that uses it.

#include <string>
#include <vector>

#include "platform/data/db_types.h"

namespace platform {

enum class TComponentStateItem : uint8_t {
    csLoading = 0,
    csReading = 1,
    csWriting = 2,
    csDestroying = 3,
    csDesigning = 4,
};
using TComponentState = TSet<TComponentStateItem>;

enum class TOperation : uint8_t { opInsert = 0, opRemove = 1 };

class TComponent {
public:
    // Joins the owner's component list (no notification yet: see NotifyInsert).
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::u16string& Name() const { return FName; }
    // Derived components override it to act on a rename (and call the base to store the name).
    virtual void SetName(std::u16string name) { FName = std::move(name); }
    TComponent* Owner() const { return FOwner; }
    // The components that name this one as owner, in creation order.
    const std::vector<TComponent*>& Components() const { return FComponents; }
    int ComponentCount() const { return int(FComponents.size()); }

    TComponentState ComponentState() const { return FComponentState; }
    void SetComponentState(TComponentState state) { FComponentState = state; }
    bool IsLoading() const {
        return FComponentState.Contains(TComponentStateItem::csLoading) ||
               FComponentState.Contains(TComponentStateItem::csReading);
    }
    bool IsDesigning() const { return FComponentState.Contains(TComponentStateItem::csDesigning); }
    bool IsDestroying() const {
        return FComponentState.Contains(TComponentStateItem::csDestroying);
    }

    // `other` is told (Notification with opRemove) when this component is destroyed, and this
    // one when `other` is; both directions are dropped by either's destruction.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

protected:
    // Called when a component this one registered with is destroyed; drop references to it.
    virtual void Notification(TComponent* component, TOperation operation);
    // Subclasses call this first in their destructors so that notifications see the state.
    void BeginDestroy();
    // Sends Notification(this, opInsert) to the owner and to the owner's other components.
    void NotifyInsert();

private:
    std::u16string FName;
    TComponent* FOwner;
    TComponentState FComponentState;
    std::vector<TComponent*> FFreeNotifies;
    std::vector<TComponent*> FComponents;
};

}  // namespace platform
