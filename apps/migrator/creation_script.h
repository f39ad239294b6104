#pragma once
// The version-11 creation script: the 23 tables version 11 introduced, as data, and the one
// multi-statement SQL text of the old engine's dialect that creates each of them, with its
// indexes, where it is missing ("CREATE TABLE IF NOT EXISTS", "CREATE INDEX IF NOT EXISTS").
// A present table is left as it is, but gains any index of the script it lacks.
//
// Table names in the script are "*\NAME"; `ScriptForFolder` puts the data folder in place of
// "*" (double quotes doubled, so a folder name cannot end the quoted name early). Used by the
// upgrade to version 11 before it restructures any table. Stateless; thread-compatible.

#include <string>
#include <string_view>
#include <vector>

namespace qvn {

struct TScriptColumn {
    std::u16string_view Name;
    std::u16string_view Type;  // the engine's SQL type: AUTOINC, INTEGER, VARCHAR(40), ...
    bool NotNull = false;
    std::u16string_view Default{};  // as written after DEFAULT (False, 0, 'annual'); empty: none
};

struct TScriptIndex {
    std::u16string_view Name;
    std::vector<std::u16string_view> Columns;
    bool Unique = false;
    bool NoCase = false;
    bool CompressFull = false;
};

struct TScriptTable {
    std::u16string_view Name;
    std::u16string_view Description;  // empty: no DESCRIPTION clause
    int MinorVersion = 0;
    bool CompressFull = false;
    std::vector<std::u16string_view> PrimaryKey;  // "RecordID" for tables without a key column
    bool PrimaryKeyNoCase = false;
    std::vector<TScriptColumn> Columns;
    std::vector<TScriptIndex> Indexes;
};

// The 23 tables in the order the script creates them.
const std::vector<TScriptTable>& ScriptTables();

// The whole script, "*" standing for the data folder.
std::u16string BuildNewTablesScript();

// The script with every "*" replaced by `dataFolder`, its double quotes doubled.
std::u16string ScriptForFolder(std::u16string_view script, std::u16string_view dataFolder);

}  // namespace qvn
