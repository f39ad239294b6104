#pragma once
// The handlers of BACKUP, RESTORE, PUBLISH, UNPUBLISH, SAVE UPDATES and LOAD UPDATES. Each turns
// the statement's slots into the arguments of the session's operation
// (`TWDBAdministrationOperations`), calls it and then writes one information record saying what
// was done; a failure writes one error record under the statement's request code instead and
// passes on.

namespace wrendb {

class TWDBStatementHandlerTable;

// Called by InstallAdminHandlers.
void InstallBackupHandlers(TWDBStatementHandlerTable& table);

}  // namespace wrendb
