#pragma once
// The statement handlers of CREATE [TEMPORARY] TABLE and ALTER TABLE. They follow the
// begin/fill/end/cancel pattern of the definition statements with the database's table
// operations (wdb_table_definition_operations.h) and build the table definition themselves:
// the table options, the internal "__RowID" column and primary key, the elements or
// alterations (through wdb_column_definitions.h) and, for CREATE TABLE ... AS, the rows.
//
// A failure cancels the catalog update (a table CREATE already added is dropped again, files
// and catalog entry), writes one error record (request 120 CREATE TABLE, 121 ALTER TABLE) and
// propagates. One session thread at a time.

namespace wrendb {

class TWDBStatementHandlerTable;

// Puts the CREATE TABLE and ALTER TABLE entries in the process's handler table.
void InstallTableDefinitionHandlers(TWDBStatementHandlerTable& table);

}  // namespace wrendb
