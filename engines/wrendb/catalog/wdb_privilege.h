#pragma once
// `TWDBPrivilege` and `TWDBPrivileges`: one right granted on a privileged object (database,
// store, schema, table, view, routine) to an authorization (user or role), and the list of
// them that each privileged object owns. The privilege numbers and names are here too.
//
//   NUMBER  NAME        NUMBER  NAME
//   0       Select      6       Drop
//   1       Insert      7       Maintain
//   2       Update      8       Backup
//   3       Delete      9       Restore
//   4       Create      10      Execute
//   5       Alter       11      All (statements only; grants are stored per number 0..10)
//
// A privilege set is a 32-bit integer with bit N set when privilege N is held.
//
// Stored record of a privilege, after the base record (ID, Internal, ReadOnly):
//   Privilege    int32
//   GranteeName  string
//   GrantorName  string
//
// Grantee and grantor are found by name in the configuration on first use and cached; a lost
// grantor reads as the System user. The list's modified flag is that of its owning object.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_config_object.h"

namespace wrendb {

class TWDBAuthorization;
class TWDBUser;

constexpr int32_t kPrivilegeSelect = 0;
constexpr int32_t kPrivilegeInsert = 1;
constexpr int32_t kPrivilegeUpdate = 2;
constexpr int32_t kPrivilegeDelete = 3;
constexpr int32_t kPrivilegeCreate = 4;
constexpr int32_t kPrivilegeAlter = 5;
constexpr int32_t kPrivilegeDrop = 6;
constexpr int32_t kPrivilegeMaintain = 7;
constexpr int32_t kPrivilegeBackup = 8;
constexpr int32_t kPrivilegeRestore = 9;
constexpr int32_t kPrivilegeExecute = 10;
constexpr int32_t kPrivilegeAll = 11;
constexpr int32_t kLastStoredPrivilege = kPrivilegeExecute;

using TWDBPrivilegeSet = uint32_t;

// The name of 0..11, empty otherwise.
std::u16string_view GetPrivilegeName(int32_t number) noexcept;
// The number of the first name equal to text ignoring case, -1 when none.
int32_t GetPrivilegeNumber(std::u16string_view text) noexcept;

class TWDBPrivilege : public TWDBConfigObject {
public:
    explicit TWDBPrivilege(TWDBConfigObject* root) : TWDBConfigObject(root) {}

    bool HasName() const override { return false; }
    std::u16string GetName() const override { return std::u16string(GetPrivilegeName(FPrivilege)); }
    std::u16string GetObjectType() const override { return u"privilege"; }
    // Privileges draw no ID from the configuration: the built-in objects' IDs stay 3..9.
    void AssignID() override {}
    void ClearDependencies() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;

    // The configuration's authorization of GranteeName (cached), or nullptr.
    TWDBAuthorization* GetGrantee();
    // The user of GrantorName (cached); the System user when none is found.
    TWDBUser* GetGrantor();
    void SetPrivilege(int32_t number);
    void SetGrantee(TWDBAuthorization& grantee);
    void SetGrantor(TWDBUser& grantor);
    // Fills a new privilege not yet in a list with the names its caller already holds; the
    // list's Add marks the owner modified as a set of calls above would.
    void InitGrant(int32_t number, TWDBAuthorization& grantee, std::u16string granteeName,
                   TWDBUser& grantor, std::u16string grantorName);
    // The raw names, for the reference hooks of privileged objects.
    void SetGranteeName(std::u16string_view name);
    void SetGrantorName(std::u16string_view name);

    int32_t Privilege() const noexcept { return FPrivilege; }
    const std::u16string& GranteeName() const noexcept { return FGranteeName; }
    const std::u16string& GrantorName() const noexcept { return FGrantorName; }

private:
    int32_t FPrivilege = 0;
    TWDBAuthorization* FGrantee = nullptr;
    std::u16string FGranteeName;
    TWDBUser* FGrantor = nullptr;
    std::u16string FGrantorName;
};

class TWDBSystemTableDef;

// Name VARCHAR(40), Privilege VARCHAR(15), GrantedTo VARCHAR(40), GrantedBy VARCHAR(40), indexed
// on Name and GrantedTo: the system table of an object kind's privileges.
void DefinePrivilegeTable(std::u16string_view name, const TWDBConfigObject& source,
                          TWDBSystemTableDef& table);

class TWDBPrivileges : public TWDBConfigObjects {
public:
    explicit TWDBPrivileges(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"privilege"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBPrivilege>(Root());
    }
    // Same number and same grantee name (ignoring case).
    bool IsDuplicate(const TWDBConfigObject& item, const TWDBConfigObject& other) const override;
    // The owning privileged object's flag; SetModified always passes true.
    bool IsModified() const override;
    void SetModified(bool value) override;

    TWDBPrivilege& Items(int32_t position) const {
        return static_cast<TWDBPrivilege&>(GetItem(position));
    }
};

}  // namespace wrendb
