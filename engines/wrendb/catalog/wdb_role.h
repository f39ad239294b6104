#pragma once
// `TWDBRole` and `TWDBRoles`: roles collect privileges that are granted to users
// (TWDBUser::GrantRole). The configuration's roles; a role cannot take a user's name.
//
// Stored record: the lockable record (with Attributes); no fields of its own.
// SQL: CREATE ROLE "name" [CR LF DESCRIPTION '...'] [CR LF ATTRIBUTES '...'];
// DROP ROLE "name".

#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_authorization.h"

namespace wrendb {

class TWDBRole : public TWDBAuthorization {
public:
    explicit TWDBRole(TWDBConfigObject* root) : TWDBAuthorization(root) {}

    std::u16string GetObjectType() const override { return u"role"; }
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;
};

class TWDBRoles : public TWDBConfigObjects {
public:
    explicit TWDBRoles(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"role"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBRole>(Root());
    }
    // The roles, then the configuration's users: 400 naming the one found.
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    bool IndexesNames() const override { return true; }
    // Refills the configuration's authorizations.
    void ItemsChanged() override;
    std::u16string GetSystemTableName() const override { return u"Roles"; }
    // Name VARCHAR(40) CI, Description CLOB, Attributes CLOB, CreateSQL CLOB CI, DropSQL CLOB
    // CI; index Name.
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBRole& Items(int32_t position) const { return static_cast<TWDBRole&>(GetItem(position)); }
};

// "DESCRIPTION" and "ATTRIBUTES" clauses of the CREATE texts of authorizations and modules:
// CR LF + keyword + the trimmed text single-quoted; empty when the text is empty.
std::u16string OptionalTextClause(std::u16string_view keyword, std::u16string_view text);

}  // namespace wrendb
