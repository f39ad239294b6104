// Design notes: privileges.
//
// The effective privileges of a user on an object are cached (CachedUserID, CachedPrivileges)
// and recomputed when asked for another user. Every change that can alter them clears the
// cache: grant, revoke, ReleaseReference and ClearDependencies (which the container runs
// after every update through ResetState). A role's privileges count for a user holding the
// role, matched by name as grants are stored by name.

#include "engines/wrendb/catalog/wdb_privileged_config_object.h"

#include <bit>

#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"

namespace wrendb {

namespace {

// Falls back to the literal name when there is no configuration or it has no System user, so an
// object can be built and given an owner name before either exists.
std::u16string SystemUserName(const TWDBConfigObject& object) {
    TWDBConfig* config = object.GetConfig();
    return config != nullptr && config->SystemUser() != nullptr ? config->SystemUser()->GetName()
                                                                : std::u16string(u"System");
}

}  // namespace

TWDBPrivilegedConfigObject::TWDBPrivilegedConfigObject(TWDBConfigObject* root)
    : TWDBPrivilegedConfigObject(root, nullptr) {}

// The list gets the same root and has this object as owner, so its modified flag is this object's.
// A given user is cached with its name; with none, only the System user's name is stored and
// GetOwnerUser finds the user on first need.
TWDBPrivilegedConfigObject::TWDBPrivilegedConfigObject(TWDBConfigObject* root, TWDBUser* ownerUser)
    : TWDBLockableConfigObject(root), FPrivileges(std::make_unique<TWDBPrivileges>(root)) {
    FPrivileges->SetOwner(this);
    if (ownerUser != nullptr) {
        FOwnerUser = ownerUser;
        FOwnerName = ownerUser->GetName();
    } else {
        FOwnerName = SystemUserName(*this);
    }
}

// A kept answer about a freed object must not pass for one about a new object at its address.
TWDBPrivilegedConfigObject::~TWDBPrivilegedConfigObject() {
    TWDBConfigObjectManager::TreeChanged();
}

void TWDBPrivilegedConfigObject::GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // One bit above the last stored number, less one, sets every bit below it: (1 << 11) - 1 is
    // 2047, bits 0 to 10. All, number 11, is left out because grants are stored one number at a
    // time.
    GrantPrivileges(grantor, grantee, (TWDBPrivilegeSet{1} << (kLastStoredPrivilege + 1)) - 1);
}

void TWDBPrivilegedConfigObject::GrantDataPrivileges(TWDBUser& grantor,
                                                     TWDBAuthorization& grantee) {
    // (1 << 4) - 1 is 15, bits 0 to 3: Select, Insert, Update and Delete. This rests on the four
    // data privileges having the lowest numbers.
    GrantPrivileges(grantor, grantee, (TWDBPrivilegeSet{1} << (kPrivilegeDelete + 1)) - 1);
}

void TWDBPrivilegedConfigObject::SetSystem(bool value) {
    TWDBLockableConfigObject::SetSystem(value);
    FPrivileges->SetSystem(value);
}

void TWDBPrivilegedConfigObject::SetTransient(bool value) {
    TWDBLockableConfigObject::SetTransient(value);
    FPrivileges->SetTransient(value);
}

void TWDBPrivilegedConfigObject::SetTemporary(bool value) {
    TWDBLockableConfigObject::SetTemporary(value);
    FPrivileges->SetTemporary(value);
}

void TWDBPrivilegedConfigObject::ResetState() {
    TWDBLockableConfigObject::ResetState();
    FPrivileges->ResetState();
}

void TWDBPrivilegedConfigObject::ClearDependencies() {
    TWDBLockableConfigObject::ClearDependencies();
    // Only the pointer goes; FOwnerName and FOwnerID stay, so GetOwnerUser can find the user
    // again. The cached rights go too, since they may rest on role memberships that have changed.
    FOwnerUser = nullptr;
    FCacheValid = false;
}

void TWDBPrivilegedConfigObject::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBLockableConfigObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBPrivilegedConfigObject*>(&source)) {
        FOwnerName = other->FOwnerName;
        FOwnerID = other->FOwnerID;
        // List() on both sides makes any deferred grants first, so the copy includes those the
        // source had still deferred.
        List().Assign(other->List(), option);
        FCacheValid = false;
    }
}

void TWDBPrivilegedConfigObject::Validate() {
    TWDBLockableConfigObject::Validate();
    FPrivileges->Validate();
}

int64_t TWDBPrivilegedConfigObject::GetMemorySize() const {
    return TWDBLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FOwnerName.size()) +
           List().GetMemorySize();
}

int32_t TWDBPrivilegedConfigObject::GetObjectCount() const {
    return TWDBLockableConfigObject::GetObjectCount() + List().GetObjectCount();
}

void TWDBPrivilegedConfigObject::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBLockableConfigObject::SaveToStream(stream, shortForm);
    if (shortForm) {
        return;
    }
    auto* self = const_cast<TWDBPrivilegedConfigObject*>(this);
    // The version decides the form of the owner field: a name from kVersionOwnerName on, an ID
    // before. LoadFromStream makes the same test, so GetVersion must give the same answer for
    // reading as it gave for writing.
    if (GetVersion() >= kVersionOwnerName) {
        if (FOwnerName.empty()) {
            self->FOwnerName = self->GetOwnerUser().GetName();
        }
        stream.WriteString(FOwnerName);
    } else {
        stream.WriteInteger(self->GetOwnerUser().ID());
    }
    List().SaveToStream(stream, false);
}

void TWDBPrivilegedConfigObject::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBLockableConfigObject::LoadFromStream(stream);
    FOwnerUser = nullptr;
    FCacheValid = false;
    if (GetVersion() >= kVersionOwnerName) {
        stream.ReadString(FOwnerName);
        FOwnerID = 0;
    } else {
        FOwnerID = stream.ReadInteger();
        // An empty name tells GetOwnerUser to search by FOwnerID; the lookup is left until the
        // owner is asked for.
        FOwnerName.clear();
    }
    List().LoadFromStream(stream);
}

void TWDBPrivilegedConfigObject::AddDependentsTo(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBAuthorization*>(&obj) == nullptr) {
        return;
    }
    const std::u16string name = obj.GetName();
    if (EqualTextNoCase(FOwnerName, name)) {
        obj.GetDependencies().AddReference(*this);
    }
    for (int32_t i = 0; i < List().Count(); ++i) {
        const TWDBPrivilege& privilege = List().Items(i);
        if (EqualTextNoCase(privilege.GranteeName(), name) ||
            EqualTextNoCase(privilege.GrantorName(), name)) {
            obj.GetDependencies().AddReference(*this);
        }
    }
}

void TWDBPrivilegedConfigObject::RenameReference(TWDBConfigObject& obj,
                                                 std::u16string_view newName) {
    if (dynamic_cast<TWDBAuthorization*>(&obj) == nullptr) {
        return;
    }
    // The match is on obj's current name, so this must run while obj still has the old one. Owner,
    // grantee and grantor are tested separately because one authorization can fill several of
    // these parts.
    const std::u16string name = obj.GetName();
    if (EqualTextNoCase(FOwnerName, name)) {
        FOwnerName = std::u16string(newName);
        SetModified(true);
    }
    for (int32_t i = 0; i < List().Count(); ++i) {
        TWDBPrivilege& privilege = List().Items(i);
        if (EqualTextNoCase(privilege.GranteeName(), name)) {
            privilege.SetGranteeName(newName);
        }
        if (EqualTextNoCase(privilege.GrantorName(), name)) {
            privilege.SetGrantorName(newName);
        }
    }
}

void TWDBPrivilegedConfigObject::ReleaseReference(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBAuthorization*>(&obj) == nullptr) {
        return;
    }
    const std::u16string name = obj.GetName();
    const std::u16string systemName = SystemUserName(*this);
    if (EqualTextNoCase(FOwnerName, name)) {
        FOwnerName = systemName;
        FOwnerUser = nullptr;
        SetModified(true);
    }
    // Runs backward because a deletion moves the later items down: with positions 2 and 3 to go,
    // removing 3 first leaves 2 in place, while a forward loop would step over the second.
    for (int32_t i = List().Count() - 1; i >= 0; --i) {
        if (EqualTextNoCase(List().Items(i).GranteeName(), name)) {
            List().DeleteAndFree(i);
        }
    }
    // Rights that others received from the released authorization survive, with the System user as
    // grantor. The rights it held itself are gone by now.
    for (int32_t i = 0; i < List().Count(); ++i) {
        TWDBPrivilege& privilege = List().Items(i);
        if (EqualTextNoCase(privilege.GrantorName(), name)) {
            privilege.SetGrantorName(systemName);
        }
    }
    FCacheValid = false;
}

TWDBUser& TWDBPrivilegedConfigObject::GetOwnerUser() {
    if (FOwnerUser == nullptr) {
        TWDBConfig* config = GetConfig();
        if (config == nullptr) {
            RaiseMetadataError(u"The object belongs to no configuration");
        }
        // A name wins over an ID: FOwnerID is used only while the name is empty, as after loading
        // an older stream, and the name found is then stored for later saves and comparisons.
        if (!FOwnerName.empty()) {
            FOwnerUser = static_cast<TWDBUser*>(config->Users().FindByName(FOwnerName, true));
        } else {
            FOwnerUser = static_cast<TWDBUser*>(config->Users().FindByID(FOwnerID, true));
            FOwnerName = FOwnerUser->GetName();
        }
    }
    return *FOwnerUser;
}

// Ownership itself gives no rights, as ComputeUserPrivileges counts grants alone, so the cached
// rights stay valid here; a new owner gains rights only by a grant, such as GrantOwnerPrivileges
// makes.
void TWDBPrivilegedConfigObject::SetOwnerUser(TWDBUser& user) {
    FOwnerUser = &user;
    if (FOwnerName != user.GetName()) {
        FOwnerName = user.GetName();
        SetModified(true);
    }
}

int32_t TWDBPrivilegedConfigObject::FindPrivilege(std::u16string_view granteeName,
                                                  int32_t number) const {
    for (int32_t i = 0; i < List().Count(); ++i) {
        const TWDBPrivilege& privilege = List().Items(i);
        if (privilege.Privilege() == number &&
            EqualTextNoCase(privilege.GranteeName(), granteeName)) {
            return i;
        }
    }
    return -1;
}

void TWDBPrivilegedConfigObject::GrantPrivilege(TWDBUser& grantor, TWDBAuthorization& grantee,
                                                int32_t number) {
    // Numbers 0 to 31 fit in a set and take the shared path, which may defer them; Execute, 10,
    // becomes the set 1024. Any other number cannot be a bit and is added at once below, after its
    // own search for a duplicate.
    if (number >= 0 && number < 32) {
        GrantPrivileges(grantor, grantee, TWDBPrivilegeSet{1} << number);
        return;
    }
    if (FindPrivilege(grantee.GetName(), number) >= 0) {
        return;
    }
    std::unique_ptr<TWDBConfigObject> item = List().NewItem();
    static_cast<TWDBPrivilege&>(*item).InitGrant(number, grantee, grantee.GetName(), grantor,
                                                 grantor.GetName());
    List().AddUnique(std::move(item));
    FCacheValid = false;
}

// The list is searched once for the whole set: a number the grantee's name already holds is
// dropped from it, so every privilege added below is one the list's duplicate check (same
// number, same grantee name) would pass, and Add's own search is skipped.
void TWDBPrivilegedConfigObject::GrantPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee,
                                                 TWDBPrivilegeSet numbers) {
    if (numbers == 0) {
        return;
    }
    std::u16string granteeName = grantee.GetName();
    const bool defer = FDeferGrants && !FPrivileges->Transient();
    // Deferred: the sets already deferred stay so; the list holds the grants made.
    TWDBPrivileges& list = defer ? *FPrivileges : List();
    if (defer) {
        // A number an earlier deferred set gives the same name is held as well.
        for (const TDeferredGrant& grant : FDeferredGrants) {
            if ((grant.Numbers & numbers) != 0 && EqualTextNoCase(grant.GranteeName, granteeName)) {
                numbers &= ~grant.Numbers;
            }
        }
    }
    // Stops as soon as nothing is left to look for. Asking for 15 when numbers 0 and 2 are held
    // leaves 10, bits 1 and 3.
    for (int32_t i = 0; i < list.Count() && numbers != 0; ++i) {
        const TWDBPrivilege& privilege = list.Items(i);
        const int32_t held = privilege.Privilege();
        if (held >= 0 && held < 32 && (numbers & (TWDBPrivilegeSet{1} << held)) != 0 &&
            EqualTextNoCase(privilege.GranteeName(), granteeName)) {
            numbers &= ~(TWDBPrivilegeSet{1} << held);
        }
    }
    if (numbers == 0) {
        return;
    }
    std::u16string grantorName = grantor.GetName();
    if (defer) {
        // The pointers are kept raw, so grantor and grantee must both live until
        // MakeDeferredGrants uses them. No list item exists yet; the next call of List() builds
        // them.
        FDeferredGrants.push_back(
            {&grantor, &grantee, std::move(grantorName), std::move(granteeName), numbers});
        FCacheValid = false;
        return;
    }
    List().Reserve(List().Count() + std::popcount(numbers));
    while (numbers != 0) {
        // Takes the lowest set bit each time: 10 gives number 1, then 10 & 9 leaves 8, which gives
        // 3, and 8 & 7 ends the loop. The items thus enter the list in rising order of number.
        const int32_t number = std::countr_zero(numbers);
        numbers &= numbers - 1;
        std::unique_ptr<TWDBConfigObject> item = List().NewItem();
        static_cast<TWDBPrivilege&>(*item).InitGrant(number, grantee, granteeName, grantor,
                                                     grantorName);
        List().AddUnique(std::move(item));
    }
    FCacheValid = false;
}

// Code that must see every grant has to come through here rather than read FPrivileges, which
// lacks the deferred ones. It is const for the sake of readers such as GetMemorySize, so even a
// const call can add items to the list.
TWDBPrivileges& TWDBPrivilegedConfigObject::List() const {
    if (!FDeferredGrants.empty()) {
        const_cast<TWDBPrivilegedConfigObject*>(this)->MakeDeferredGrants();
    }
    return *FPrivileges;
}

void TWDBPrivilegedConfigObject::MakeDeferredGrants() {
    // The sets are moved out before the loop, so a call of List() while the items are added finds
    // nothing deferred and does not start this again.
    std::vector<TDeferredGrant> grants = std::move(FDeferredGrants);
    FDeferredGrants.clear();
    for (TDeferredGrant& grant : grants) {
        FPrivileges->Reserve(FPrivileges->Count() + std::popcount(grant.Numbers));
        for (TWDBPrivilegeSet left = grant.Numbers; left != 0; left &= left - 1) {
            std::unique_ptr<TWDBConfigObject> item = FPrivileges->NewItem();
            static_cast<TWDBPrivilege&>(*item).InitGrant(std::countr_zero(left), *grant.Grantee,
                                                         grant.GranteeName, *grant.Grantor,
                                                         grant.GrantorName);
            // No duplicate search is needed: GrantPrivileges removed the numbers already in the
            // list or in earlier sets before it deferred these.
            FPrivileges->AddUnique(std::move(item));
        }
    }
    FCacheValid = false;
}

void TWDBPrivilegedConfigObject::RevokePrivilege(TWDBAuthorization& grantee, int32_t number) {
    const int32_t at = FindPrivilege(grantee.GetName(), number);
    if (at >= 0) {
        List().DeleteAndFree(at);
        FCacheValid = false;
    }
}

void TWDBPrivilegedConfigObject::RevokeAllPrivileges(TWDBAuthorization& grantee) {
    for (int32_t n = 0; n <= kLastStoredPrivilege; ++n) {
        RevokePrivilege(grantee, n);
    }
}

void TWDBPrivilegedConfigObject::GrantOwnerPrivileges() {
    TWDBConfig* config = GetConfig();
    if (config == nullptr || config->SystemUser() == nullptr) {
        return;
    }
    GrantAllPrivileges(*config->SystemUser(), GetOwnerUser());
}

void TWDBPrivilegedConfigObject::GrantDefaultPrivileges() {
    TWDBConfig* config = GetConfig();
    if (config == nullptr || config->SystemUser() == nullptr) {
        return;
    }
    TWDBUser& systemUser = *config->SystemUser();
    // On a system object the administrators get only the four data privileges, while on others
    // they get all eleven, so Alter or Drop on a system object is not theirs by default.
    if (System()) {
        GrantAllPrivileges(systemUser, systemUser);
        if (config->AdministratorsRole() != nullptr) {
            GrantDataPrivileges(systemUser, *config->AdministratorsRole());
        }
    } else {
        TWDBUser& owner = GetOwnerUser();
        // An owner who is the System user gets the full set from the last grant of this branch, so
        // the separate one is made only when the two differ.
        if (&owner != &systemUser) {
            GrantAllPrivileges(systemUser, systemUser);
        }
        if (config->AdministratorsRole() != nullptr) {
            GrantAllPrivileges(systemUser, *config->AdministratorsRole());
        }
        GrantAllPrivileges(systemUser, owner);
    }
    if (config->PublicRole() != nullptr) {
        GrantDataPrivileges(systemUser, *config->PublicRole());
    }
}

void TWDBPrivilegedConfigObject::ComputeUserPrivileges(TWDBUser& user) {
    if (FCacheValid && FCachedUserID == user.ID()) {
        return;
    }
    FCacheValid = true;
    FCachedUserID = user.ID();
    FCachedPrivileges = 0;
    for (int32_t i = 0; i < List().Count(); ++i) {
        TWDBPrivilege& privilege = List().Items(i);
        TWDBAuthorization* grantee = privilege.GetGrantee();
        bool counts = false;
        // A grant to a user counts by ID and a grant to a role through HasRole; a grantee whose
        // name is not found is null, fails both casts and counts for nothing.
        if (auto* granteeUser = dynamic_cast<TWDBUser*>(grantee)) {
            counts = granteeUser->ID() == user.ID();
        } else if (auto* role = dynamic_cast<TWDBRole*>(grantee)) {
            counts = user.HasRole(*role);
        }
        // The range test guards the shift, as a loaded privilege can carry any number. Select and
        // Delete together give 1 | 8, that is 9.
        if (counts && privilege.Privilege() >= 0 && privilege.Privilege() < 32) {
            FCachedPrivileges |= TWDBPrivilegeSet{1} << privilege.Privilege();
        }
    }
}

bool TWDBPrivilegedConfigObject::UserHasPrivilege(TWDBUser& user, int32_t number) {
    ComputeUserPrivileges(user);
    return number >= 0 && number < 32 && (FCachedPrivileges & (TWDBPrivilegeSet{1} << number));
}

bool TWDBPrivilegedConfigObject::UserCanAccess(TWDBUser& user) {
    ComputeUserPrivileges(user);
    // Either right is enough. The mask is 1 + 1024, so a user with Insert alone, whose set is 2,
    // has no access.
    return (FCachedPrivileges & ((1u << kPrivilegeSelect) | (1u << kPrivilegeExecute))) != 0;
}

// ---- TWDBPrivilegedConfigObjects --------------------------------------------------------------

std::unique_ptr<TWDBConfigObject> TWDBPrivilegedConfigObjects::NewItemWithOwner(TWDBUser* user) {
    // A null item is returned as it is. A created one takes its flags from this list before anyone
    // else sees it.
    std::unique_ptr<TWDBConfigObject> item = CreateItemWithOwner(user);
    if (item) {
        item->SetOwner(this);
        item->SetSystem(System());
        item->SetTransient(Transient());
        item->SetTemporary(Temporary());
    }
    return item;
}

TWDBPrivilegedConfigObject* TWDBPrivilegedConfigObjects::CheckFound(TWDBConfigObject* found,
                                                                    TWDBUser* user, bool raise,
                                                                    std::u16string_view shownKey) {
    auto* object = static_cast<TWDBPrivilegedConfigObject*>(found);
    if (object == nullptr) {
        return nullptr;
    }
    // Setup put off earlier is finished before the access test, which reads the object's
    // privileges, and before the caller gets the object.
    if (object->DeferredSetup() && !object->SetupDone()) {
        object->FinishDeferredSetup();
    }
    if (user != nullptr && raise && !object->UserCanAccess(*user)) {
        // Hidden exactly as a missing object, so that its name does not leak.
        RaiseNotFoundByName(shownKey);
    }
    return object;
}

TWDBPrivilegedConfigObject* TWDBPrivilegedConfigObjects::FindByIDForUser(int32_t id, TWDBUser* user,
                                                                         bool raise) {
    return CheckFound(FindByID(id, true), user, raise, LargeIntToStr(id));
}

TWDBPrivilegedConfigObject* TWDBPrivilegedConfigObjects::FindByNameForUser(std::u16string_view name,
                                                                           TWDBUser* user,
                                                                           bool raise) {
    return CheckFound(FindByName(name, raise), user, raise, name);
}

TWDBPrivilegedConfigObject* TWDBPrivilegedConfigObjects::FindByOriginalNameForUser(
    std::u16string_view name, TWDBUser* user, bool raise) {
    return CheckFound(FindByOriginalName(name, raise), user, raise, name);
}

}  // namespace wrendb
