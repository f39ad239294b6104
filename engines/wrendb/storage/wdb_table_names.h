#pragma once
// Where a table's files live, and the private folders of temporary tables.
//
// The folder of a table (TableFolder) is built from the session's ClientIdentity C, its
// session id I (the handle number in decimal), its SessionName S and the database name D:
//   - tables of the database's information schema: C/I/S/D/Information/;
//   - temporary tables (transient ones, and temporary ones other than the working copy of a
//     permanent table): with an in-memory file manager C/D/Temporary/, otherwise this process's
//     private folder under the engine's TempTablesPath;
//   - other tables: with a disk file manager the database's folder; in memory C/I/S/D/ for the
//     two built-in databases ("Configuration", "__Cursor__Cache"), else D/.
// C, I, S and D come from clients and catalogs, so each enters the path as exactly one name
// component (EncodeNameComponent): separators, "%", control characters and the names "." and
// ".." are percent-encoded, so no part can climb out of or into another folder.
//
// Temporary tables on disk go to the process's private folder under TempTablesPath
// (wdb_temp_folders.h). Pure functions of the table manager's setting.

#include <string>
#include <string_view>

namespace wrendb {

class TWDBEngineManagerSettings;
class TWDBFileManager;
class TWDBSessionManager;
class TWDBTableManager;

// The text as one file-name component (see above).
std::u16string EncodeNameComponent(std::u16string_view text);
// The folder of a database's own files (its catalog and lock files, and the files of its
// permanent tables), ending with a separator: with a disk file manager the database's folder
// (databasePath, already resolved); in memory C/I/S/D/ for a built-in database (session may
// be null: then D/ alone), else D/.
std::u16string DatabaseFolder(const TWDBSessionManager* session, const TWDBFileManager& files,
                              std::u16string_view databaseName,
                              std::u16string_view databasePath, bool builtIn);
// A database path relative to the engine's ConfigPath made absolute; an absolute one as is.
std::u16string ResolveDatabasePath(const TWDBEngineManagerSettings& settings,
                                   std::u16string_view path);
// Whether the name is one of the configuration's two built-in databases ("Configuration",
// "__Cursor__Cache"), ignoring case.
bool IsBuiltInDatabaseName(std::u16string_view name);
// The folder of the table's files, ending with a separator (empty for a relative folder of an
// in-memory manager with nothing in front).
std::u16string TableFolder(const TWDBTableManager& tableManager);
// Creates the folder of a temporary table's files when it lives on disk (the process folder);
// nothing otherwise.
void PrepareTableFolder(const TWDBTableManager& tableManager);

}  // namespace wrendb
