/*
 * Turns a table manager's session, database and table flags into the folder its files are kept in.
 * TableFolder picks the case: information schema, temporary or ordinary, the last through
 * DatabaseFolder. In-memory folders are put together from names that each pass through
 * EncodeNameComponent, while disk folders start from a configured path taken as it is. Apart from
 * the process's temporary folder, nothing is created here.
 */
#include "engines/wrendb/storage/wdb_table_names.h"

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_temp_folders.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Writes two hex digits up to 0xFF and four above: "/" becomes "%2F".
void AppendEscaped(std::u16string& out, char16_t ch) {
    out += u'%';
    if (ch > 0xFF) {
        out += kHex[(ch >> 12) & 0xF];
        out += kHex[(ch >> 8) & 0xF];
    }
    out += kHex[(ch >> 4) & 0xF];
    out += kHex[ch & 0xF];
}

// C/I/S/ of the session (nothing without a session).
std::u16string SessionFolder(const TWDBSessionManager* session) {
    if (session == nullptr) {
        return {};
    }
    return AddTrailingBackslash(EncodeNameComponent(session->ClientIdentity())) +
           AddTrailingBackslash(IntegerToStr(session->Handle())) +
           AddTrailingBackslash(EncodeNameComponent(session->SessionName()));
}

// Leaves out the session's handle and name, so sessions with the same client identity share one
// temporary folder per database. Without a session the path starts at the database name.
std::u16string ClientFolder(const TWDBTableManager& tableManager) {
    const TWDBSessionManager* session = tableManager.Session();
    return session == nullptr
               ? std::u16string()
               : AddTrailingBackslash(EncodeNameComponent(session->ClientIdentity()));
}

// Transient wins over the other flags. A temporary table that is a working copy not taken from a
// temporary table gives false, so its files go with the database's own.
bool IsTemporaryTable(const TWDBStorageTable& table) {
    return table.Transient ||
           (table.Temporary && !(table.IsWorkingCopy && !table.CopiedFromTemporary));
}

}  // namespace

std::u16string EncodeNameComponent(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t ch : text) {
        // "%" is escaped as well, so that a name already holding "%2F" becomes "%252F" and can't
        // meet the encoded form of "/".
        if (ch < 32 || IsPathSeparator(ch) || ch == u'%' || ch == u':') {
            AppendEscaped(out, ch);
        } else {
            out += ch;
        }
    }
    // Dots are kept inside longer names such as "a.b"; only the two names with a meaning in paths
    // are rewritten, ".." as "%2E%2E".
    if (out == u"." || out == u"..") {
        std::u16string dots;
        for (size_t i = 0; i < out.size(); ++i) {
            AppendEscaped(dots, u'.');
        }
        return dots;
    }
    return out;
}

bool IsBuiltInDatabaseName(std::u16string_view name) {
    return EqualTextNoCase(name, u"Configuration") || EqualTextNoCase(name, u"__Cursor__Cache");
}

std::u16string DatabaseFolder(const TWDBSessionManager* session, const TWDBFileManager& files,
                              std::u16string_view databaseName,
                              std::u16string_view databasePath, bool builtIn) {
    // On disk the path alone decides: the session, the name and builtIn are ignored, and the path
    // isn't encoded because its separators are real.
    if (!files.IsInMemory()) {
        return AddTrailingBackslash(databasePath);
    }
    const std::u16string database = AddTrailingBackslash(EncodeNameComponent(databaseName));
    return builtIn ? SessionFolder(session) + database : database;
}

// The parts are only joined, not normalised: a ".." inside the path stays as given.
std::u16string ResolveDatabasePath(const TWDBEngineManagerSettings& settings,
                                   std::u16string_view path) {
    if (IsRelativePath(path)) {
        return AddTrailingBackslash(settings.ConfigPath()) + std::u16string(path);
    }
    return std::u16string(path);
}

std::u16string TableFolder(const TWDBTableManager& tableManager) {
    const TWDBStorageTable& table = tableManager.Table();
    const TWDBFileManager& files = tableManager.FileManager();
    const std::u16string database =
        AddTrailingBackslash(EncodeNameComponent(tableManager.Database().Name));
    // Tested first, so an information table keeps this folder even if its temporary flags are set.
    if (table.Information) {
        return SessionFolder(tableManager.Session()) + database + u"Information/";
    }
    if (IsTemporaryTable(table)) {
        if (files.IsInMemory()) {
            return ClientFolder(tableManager) + database + u"Temporary/";
        }
        // Neither the database nor the session enters this path: temporary tables of all databases
        // in the process share the folder.
        return ProcessTempFolder(tableManager.Settings().TempTablesPath());
    }
    return DatabaseFolder(tableManager.Session(), files, tableManager.Database().Name,
                          tableManager.GetDatabasePath(),
                          IsBuiltInDatabaseName(tableManager.Database().Name));
}

void PrepareTableFolder(const TWDBTableManager& tableManager) {
    // The process folder is made by TableFolder itself; other folders belong to their database.
    (void)TableFolder(tableManager);
}

}  // namespace wrendb
