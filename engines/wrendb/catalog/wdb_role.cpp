/*
 * Writes the CREATE and DROP statements of roles and ties the role list to the configuration's
 * users. A new role is checked against both lists, and a change in the role list makes the
 * configuration rebuild its joint list of authorizations. A list without a configuration skips the
 * users and the rebuild.
 */
#include "engines/wrendb/catalog/wdb_role.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

std::u16string OptionalTextClause(std::u16string_view keyword, std::u16string_view text) {
    // An empty text gives no clause at all, so GetCreateSQL can append the result without a test
    // of its own.
    if (text.empty()) {
        return {};
    }
    return u"\r\n" + std::u16string(keyword) + u" " +
           QuoteString(TWDBConfigObject::TrimSQLText(text), u'\'');
}

std::u16string TWDBRole::GetCreateSQL(bool, bool) {
    return u"CREATE ROLE " + QuoteString(GetName(), u'"') +
           OptionalTextClause(u"DESCRIPTION", Description()) +
           OptionalTextClause(u"ATTRIBUTES", Attributes());
}

std::u16string TWDBRole::GetDropSQL(bool, bool) {
    return u"DROP ROLE " + QuoteString(GetName(), u'"');
}

void TWDBRoles::CheckDuplicate(const TWDBConfigObject& item) const {
    TWDBConfigObjects::CheckDuplicate(item);
    if (TWDBConfig* config = GetConfig()) {
        // The users' own rule, without their turn back to the roles.
        config->Users().TWDBConfigObjects::CheckDuplicate(item);
    }
}

void TWDBRoles::ItemsChanged() {
    if (TWDBConfig* config = GetConfig()) {
        config->RebuildAuthorizations();
    }
}

void TWDBRoles::DefineSystemTable(const TWDBConfigObject& source, TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddAuthorizationColumns();
}

}  // namespace wrendb
