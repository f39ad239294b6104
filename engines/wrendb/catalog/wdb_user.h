#pragma once
// `TWDBUser`, `TWDBUsers`, `TWDBUserRole` and `TWDBUserRoles`: the users who log in to
// sessions, own objects and receive privileges, and the roles granted to each of them.
//
// Stored record of a user, after the lockable record (wdb_lockable_config_object.h):
//   Password             string     kept as the format holds it; only inside the enciphered
//                                   configuration file, never in a text or an error
//   PasswordLastChanged  int64      engine timestamp; read back from version 2.04 on
//   LoginDisabled        byte 0/1
//   LockSlot             int32      the user's area in the configuration lock file
//   Reserved             int32      4096 for a new user; stored and copied
//   Roles                collection record of granted roles
//
// Stored record of a granted role, after the base record (ID, Internal, ReadOnly):
//   RoleID       int32
//   GrantorName  string
//
// SQL: CREATE USER "name" CR LF PASSWORD '<Password>' [DESCRIPTION ...] [ATTRIBUTES ...] (the
// stored password never appears); DROP USER "name"; GRANT "role" TO "user"; REVOKE "role" FROM
// "user". At most 4096 users (405); a user cannot take a role's name (400).
//
// The "Users" system table has a Password column: the session layer fills it for
// administrators only and leaves it NULL for everyone else.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_authorization.h"

namespace wrendb {

class TWDBRole;
class TWDBUser;

class TWDBUserRole : public TWDBConfigObject {
public:
    explicit TWDBUserRole(TWDBConfigObject* root) : TWDBConfigObject(root) {}

    bool HasName() const override { return false; }
    // The role's name (empty when the role is gone).
    std::u16string GetName() const override;
    std::u16string GetObjectType() const override { return u"granted role"; }
    // Granted roles draw no ID from the configuration (they are known by RoleID).
    void AssignID() override {}
    void ClearDependencies() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Cached; else the configuration's roles FindByID(RoleID), 401 when missing.
    TWDBRole& GetRole() const;
    // As GetRole, null when the role is gone.
    TWDBRole* FindRole() const;
    void SetRole(TWDBRole& role);
    // Cached; else the user of GrantorName, the System user when none.
    TWDBUser* GetGrantor() const;
    void SetGrantor(TWDBUser& grantor);
    // The user holding this entry, or nullptr.
    TWDBUser* HoldingUser() const;

    int32_t RoleID() const noexcept { return FRoleID; }
    const std::u16string& GrantorName() const noexcept { return FGrantorName; }

private:
    mutable TWDBRole* FRole = nullptr;
    int32_t FRoleID = 0;
    mutable TWDBUser* FGrantor = nullptr;
    std::u16string FGrantorName;
};

class TWDBUserRoles : public TWDBConfigObjects {
public:
    explicit TWDBUserRoles(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"granted role"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBUserRole>(Root());
    }
    // Same RoleID.
    bool IsDuplicate(const TWDBConfigObject& item, const TWDBConfigObject& other) const override;
    std::u16string GetSystemTableName() const override { return u"UserRoles"; }
    // Name, GrantedTo, GrantedBy VARCHAR(40) CI, CreateSQL, DropSQL CLOB CI; indexes Name and
    // GrantedTo.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBUserRole& Items(int32_t position) const {
        return static_cast<TWDBUserRole&>(GetItem(position));
    }
};

class TWDBUser : public TWDBAuthorization {
public:
    static constexpr int32_t kNewUserReserved = 4096;

    explicit TWDBUser(TWDBConfigObject* root);
    ~TWDBUser() override;

    std::u16string GetObjectType() const override { return u"user"; }
    // False for the System user and when LoginDisabled; else the stored password equals
    // password case-sensitively, ignoring trailing blanks.
    virtual bool CheckPassword(std::u16string_view password) const;

    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ResetState() override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    void Validate() override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // Types 1 and 2: 12290 + (LockSlot - 1) x 4096, 4096 bytes.
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    // Only slots 1 to 4096 (one per possible user) lie in the users' areas: a user added
    // without a slot (0) would lock the log's area, one past them a job's. Such a user cannot
    // log in (its shared lock is refused) but can still be altered and dropped.
    bool HasLockArea(int32_t type) const override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    // The same texts written over text (its room kept): a list of users reuses one string.
    void WriteCreateSQL(std::u16string& text) const;
    void WriteDropSQL(std::u16string& text) const;

    // Raises 100 "The user password cannot be blank" for an empty text; an equal text changes
    // nothing; else stores it with the current local time and marks modified.
    void SetPassword(std::u16string_view text);
    // Test and load helper: the time the password last changed.
    // Moves the change stamp, not the modified flag.
    void SetPasswordLastChanged(int64_t timeStamp) noexcept {
        if (FPasswordLastChanged != timeStamp) {
            FPasswordLastChanged = timeStamp;
            NoteChange();
        }
    }
    void SetLoginDisabled(bool value);
    void SetLockSlot(int32_t slot);
    bool HasRole(const TWDBRole& role) const;
    void GrantRole(TWDBUser& grantor, TWDBRole& role);
    void RevokeRole(const TWDBRole& role);

    // The stored password: for the login check and the enciphered file only.
    const std::u16string& Password() const noexcept { return FPassword; }
    int64_t PasswordLastChanged() const noexcept { return FPasswordLastChanged; }
    bool LoginDisabled() const noexcept { return FLoginDisabled; }
    int32_t LockSlot() const noexcept { return FLockSlot; }
    int32_t Reserved() const noexcept { return FReserved; }
    TWDBUserRoles& Roles() const noexcept { return *FRoles; }

private:
    std::u16string FPassword;
    int64_t FPasswordLastChanged = 0;
    bool FLoginDisabled = false;
    int32_t FLockSlot = 0;
    int32_t FReserved = kNewUserReserved;
    std::unique_ptr<TWDBUserRoles> FRoles;
};

class TWDBUsers : public TWDBConfigObjects {
public:
    static constexpr int32_t kMaxUsers = 4096;

    explicit TWDBUsers(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"user"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBUser>(Root());
    }
    int32_t GetMaxCount() const override { return kMaxUsers; }
    // The users, then the configuration's roles: 400 naming the one found.
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    bool IndexesNames() const override { return true; }
    void ItemsChanged() override;
    std::u16string GetSystemTableName() const override { return u"Users"; }
    // Name VARCHAR(40) CI, Password VARCHAR(40), PasswordLastChanged TIMESTAMP, Description
    // CLOB, Attributes CLOB, CreateSQL CLOB CI, DropSQL CLOB CI; index Name.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBUser& Items(int32_t position) const { return static_cast<TWDBUser&>(GetItem(position)); }

    // The Password column of user's row in the "Users" table as viewer may see it: the
    // password for an administrator (TWDBConfig::IsAdministrator), NULL (nullopt) otherwise.
    std::optional<std::u16string> PasswordShownTo(const TWDBUser& user,
                                                  const TWDBUser& viewer) const;
};

}  // namespace wrendb
