/*
 * Passes an authorization's dependency building, renaming and dropping on to the configuration at
 * the root of its tree, which updates the objects that name it. In a tree without a configuration
 * these three calls do nothing.
 */
#include "engines/wrendb/catalog/wdb_authorization.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"

namespace wrendb {

void TWDBAuthorization::BuildDependencies() {
    if (TWDBConfig* config = GetConfig()) {
        config->AddAuthorizationDependents(*this);
    }
}

void TWDBAuthorization::RenameDependents(std::u16string_view newName) {
    if (TWDBConfig* config = GetConfig()) {
        config->RenameAuthorizationReferences(*this, newName);
    }
}

void TWDBAuthorization::ReleaseDependents() {
    if (TWDBConfig* config = GetConfig()) {
        config->ReleaseAuthorizationReferences(*this);
    }
}

TWDBAuthorizations::TWDBAuthorizations(TWDBConfigObject* root) : TWDBConfigObjects(root) {
    // Users and roles are freed by the lists that own them, so this one must not free them too.
    InitOwnsObjects(false);
}

void TWDBAuthorizations::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddAuthorizationColumns();
}

}  // namespace wrendb
