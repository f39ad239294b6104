#pragma once
// The catalogue of the product's tables: every table of the database at the last version-11
// layout with what it holds, the user version and description it ends with and whether an old
// database may lack it, plus the old tables the upgrade converts and deletes and the tables
// only the new database has. Tables are addressed by name without regard to letter case.
// Immutable data; thread-safe.

#include <span>
#include <string_view>

namespace qvn {

struct TProductTable {
    std::u16string_view Name;
    std::u16string_view Holds;
    int MinorVersion;  // the major version is 11 for every table
    std::u16string_view Description;
    bool Optional = false;
};

// The tables of the database at version 11, alphabetical.
std::span<const TProductTable> ProductTables();
// The entry of `name` (any letter case); nullptr when it is none of them.
const TProductTable* FindProductTable(std::u16string_view name);
// Old tables the upgrade to version 11 converts and deletes.
std::span<const std::u16string_view> ConvertedTables();
// Tables created only in the new database after the move.
std::span<const std::u16string_view> NewDatabaseTables();

}  // namespace qvn
