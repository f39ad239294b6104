#pragma once
// `TWDBPrivilegedConfigObject` and `TWDBPrivilegedConfigObjects`: the objects that carry an
// owning user and a list of privileges granted to authorizations (databases, stores, schemas,
// tables, views, procedures, functions), with grant and revoke, the effective privileges of a
// user (directly or through granted roles, cached per user) and the finds that hide objects a
// user may not access.
//
// Stored record, after the lockable record (full form only; the short form stops there):
//   OwnerName    string      from version 2.00 on (resolved from the owner user when empty)
//   OwnerID      int32       instead of OwnerName in older files
//   Privileges   collection record (int32 count, then each privilege's record)
//
// Hiding: FindBy...ForUser with a user and Raise true raise the collection's 401 "does not
// exist" text for an object the user can neither select from nor execute, exactly as for a
// missing one, so that names of inaccessible objects do not leak.
//
// Dependencies: an authorization's dependents include every object it owns, is granted on or
// granted. When an authorization is dropped (ReleaseReference) objects it owned pass to the
// System user, privileges granted to it disappear, and privileges it granted stay with the
// System user as grantor.
//
// One thread at a time (the configuration container's brackets serialise sessions).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_lockable_config_object.h"
#include "engines/wrendb/catalog/wdb_privilege.h"

namespace wrendb {

class TWDBAuthorization;
class TWDBUser;

// Version from which owners are stored by name.
constexpr int64_t kVersionOwnerName = 20000;

class TWDBPrivilegedConfigObject : public TWDBLockableConfigObject {
public:
    // Owner: the System user (by name).
    explicit TWDBPrivilegedConfigObject(TWDBConfigObject* root);
    // Owner: ownerUser, or the System user when null.
    TWDBPrivilegedConfigObject(TWDBConfigObject* root, TWDBUser* ownerUser);
    ~TWDBPrivilegedConfigObject() override;

    bool HasAttributes() const override { return true; }
    std::u16string GetObjectType() const override { return u"privileged object"; }

    // Marks SetupDone; kinds do their postponed setup first.
    virtual void FinishDeferredSetup() { FSetupDone = true; }
    // 0..10 (kinds may grant another set).
    virtual void GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee);
    // 0..3 (kinds may grant another set).
    virtual void GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee);
    // StateFlags bits 1, 2, 4, 8; bit 1 is the in-transaction mark.
    void SetStateFlag(uint8_t bit) noexcept { FStateFlags |= bit; }
    void ClearStateFlag(uint8_t bit) noexcept { FStateFlags &= static_cast<uint8_t>(~bit); }
    virtual void MarkTransaction() { SetStateFlag(1); }
    virtual void UnmarkTransaction() { ClearStateFlag(1); }
    uint8_t StateFlags() const noexcept { return FStateFlags; }

    // ---- Overrides ----
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ResetState() override;
    void ClearDependencies() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    void Validate() override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;

    // ---- Owner and grants ----
    // Cached; else found by OwnerName (401 when missing), or by OwnerID for old files (and
    // OwnerName taken from it).
    TWDBUser& GetOwnerUser();
    void SetOwnerUser(TWDBUser& user);
    // Nothing when number is already granted to grantee's name; else a new privilege.
    void GrantPrivilege(TWDBUser& grantor, TWDBAuthorization& grantee, int32_t number);
    // GrantPrivilege for every number in the set (0..31), in ascending order, with one search
    // of the list for the whole set.
    void GrantPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee, TWDBPrivilegeSet numbers);
    void RevokePrivilege(TWDBAuthorization& grantee, int32_t number);
    void RevokeAllPrivileges(TWDBAuthorization& grantee);
    void GrantOwnerPrivileges();
    void GrantDefaultPrivileges();
    void ComputeUserPrivileges(TWDBUser& user);
    bool UserHasPrivilege(TWDBUser& user, int32_t number);
    // Select or Execute held.
    bool UserCanAccess(TWDBUser& user);
    void ClearPrivilegeCache() noexcept { FCacheValid = false; }

    // The privileges, with any grants put off by DeferGrants made first.
    TWDBPrivileges& Privileges() const { return List(); }
    // While on, grants of privileges numbered below 32 are recorded and made, in the order
    // given, when the list is first used (any use through this class or Privileges()): for the
    // built-in objects every new configuration makes, whose privileges most sessions never
    // read. A privilege takes no ID from the configuration, so nothing else depends on when it
    // is made. Not for a transient list (its privileges take IDs from the list as they are
    // added): such grants are made at once.
    void DeferGrants(bool value) noexcept { FDeferGrants = value; }
    const std::u16string& OwnerName() const noexcept { return FOwnerName; }
    int32_t OwnerID() const noexcept { return FOwnerID; }
    bool DeferredSetup() const noexcept { return FDeferredSetup; }
    void SetDeferredSetup(bool value) noexcept { FDeferredSetup = value; }
    bool SetupDone() const noexcept { return FSetupDone; }

private:
    // The index of the privilege of that number granted to a name, -1 when none.
    int32_t FindPrivilege(std::u16string_view granteeName, int32_t number) const;
    // FPrivileges with the deferred grants made.
    TWDBPrivileges& List() const;
    void MakeDeferredGrants();

    // A set of grants put off (DeferGrants). Grantor and grantee are objects of the same
    // configuration.
    struct TDeferredGrant {
        TWDBUser* Grantor;
        TWDBAuthorization* Grantee;
        std::u16string GrantorName;
        std::u16string GranteeName;
        TWDBPrivilegeSet Numbers;
    };

    bool FDeferredSetup = false;
    bool FSetupDone = false;
    TWDBUser* FOwnerUser = nullptr;
    int32_t FOwnerID = 0;
    std::u16string FOwnerName;
    std::unique_ptr<TWDBPrivileges> FPrivileges;
    bool FDeferGrants = false;
    std::vector<TDeferredGrant> FDeferredGrants;
    int32_t FCachedUserID = 0;
    bool FCacheValid = false;
    TWDBPrivilegeSet FCachedPrivileges = 0;
    uint8_t FStateFlags = 0;
};

class TWDBPrivilegedConfigObjects : public TWDBConfigObjects {
public:
    explicit TWDBPrivilegedConfigObjects(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    // A new item owned by user; null in the base.
    virtual std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) {
        (void)user;
        return nullptr;
    }
    // CreateItemWithOwner with Owner and the inherited flags, as NewItem.
    std::unique_ptr<TWDBConfigObject> NewItemWithOwner(TWDBUser* user);
    // The plain finds, then FinishDeferredSetup, then the hiding rule (header comment).
    // FindByIDForUser raises 401 for a missing ID whatever raise says.
    TWDBPrivilegedConfigObject* FindByIDForUser(int32_t id, TWDBUser* user, bool raise);
    TWDBPrivilegedConfigObject* FindByNameForUser(std::u16string_view name, TWDBUser* user,
                                                  bool raise);
    TWDBPrivilegedConfigObject* FindByOriginalNameForUser(std::u16string_view name, TWDBUser* user,
                                                          bool raise);

private:
    TWDBPrivilegedConfigObject* CheckFound(TWDBConfigObject* found, TWDBUser* user, bool raise,
                                           std::u16string_view shownKey);
};

}  // namespace wrendb
