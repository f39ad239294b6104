#pragma once
// `TWDBAuthorization`: the base of users and roles (wdb_user.h, wdb_role.h), the objects that
// own and receive privileges; and `TWDBAuthorizations`, the configuration's non-owning list of
// every user and then every role, refilled whenever users or roles change.
//
// An authorization's dependents are the users, roles, databases, jobs and stores that name it
// (as owner, grantee, grantor or granted role); renaming and dropping it reach the same
// collections through RenameReference and ReleaseReference.

#include <string>

#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

namespace wrendb {

class TWDBAuthorization : public TWDBLockableConfigObject {
public:
    explicit TWDBAuthorization(TWDBConfigObject* root) : TWDBLockableConfigObject(root) {}

    std::u16string GetObjectType() const override { return u"authorization"; }
    bool HasAttributes() const override { return true; }
    void BuildDependencies() override;
    void RenameDependents(std::u16string_view newName) override;
    void ReleaseDependents() override;
};

class TWDBAuthorizations : public TWDBConfigObjects {
public:
    explicit TWDBAuthorizations(TWDBConfigObject* root);

    bool OwnsObjects() const override { return false; }
    std::u16string GetObjectType() const override { return u"authorization"; }
    std::u16string GetSystemTableName() const override { return u"Authorizations"; }
    // Name VARCHAR(40) CI, Description CLOB, Attributes CLOB, CreateSQL CLOB CI, DropSQL CLOB
    // CI; index Name.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

}  // namespace wrendb
