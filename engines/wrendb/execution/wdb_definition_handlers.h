#pragma once
// The handlers of the definition statements: CREATE, ALTER, DROP and RENAME of configuration
// objects (databases, users, roles, jobs, stores, modules, text filters, word generators,
// migrators) and of catalog objects (views, indexes, text indexes, triggers, functions,
// procedures; DROP and RENAME of tables), ENABLE and DISABLE of triggers and jobs, RESET JOB.
// They reach the objects through the session's `TWDBDefinitionOperations` and the database's
// `TWDBCatalogDefinitionOperations` (wdb_definition_operations.h) and change no file
// themselves: Begin, fill the object from the statement (wdb_object_options.h), End, or Cancel
// when filling or End failed. Every failure of the engine's or the standard exception class is
// logged under the statement's request code (RequestCode) and passes on unchanged.
//
// CREATE TABLE and ALTER TABLE are not handled here.

#include <cstdint>

namespace wrendb {

class TWDBStatementHandlerTable;

// Puts the handlers in the process's handler table (the entries the CREATE, ALTER, DROP, RENAME,
// ENABLE, DISABLE and RESET dispatchers call).
void InstallDefinitionHandlers(TWDBStatementHandlerTable& table);

// The request code a definition statement's failure is logged under: statementId is the
// dispatcher's (CREATE 220, ALTER 215, DROP 225, RENAME 241, ENABLE 227, DISABLE 223,
// RESET 244), kind the object kind. 0 for a pair without a code.
int32_t DefinitionRequestCode(uint16_t statementId, int32_t kind);

}  // namespace wrendb
