#pragma once
// `TWDBConfigInformationTables`: the read-only information tables of a session's
// "Configuration" database (SELECT * FROM Users, Databases, Stores ...). The tables have no
// files of their own: each is a system table of the configuration catalog's default schema
// whose rows the session produces from the configuration, the log, the stores and the engine's
// sessions whenever the table is opened while stale (the database manager runs the fill as
// System; what shows is decided by the real user on top of the user stack).
//
// The 26 tables, in this order: DataTypes, Collations, Modules, TextFilters, WordGenerators,
// Migrators, MigratorParams, MigratorTables, MigratorViews, MigratorFunctions,
// MigratorProcedures, LogEvents, Backups, ServerSessions, ServerSessionLocks,
// ServerSessionStatistics, Updates, Users, Roles, UserRoles, Databases, DatabasePrivileges,
// Jobs, Stores, Files, StorePrivileges. Their columns and indexes are those the configuration's
// collections define for their information tables.
//
// Visibility: a non-administrator sees only its own user and grants, the roles it holds, the
// databases and stores on which it holds Select or Execute (and the privileges granted to it or
// its roles there), its own user's log events and no jobs. Passwords: Users.Password only to an
// administrator with ShowUserPasswords on; the remote store passwords only to administrators
// (others get NULL and the CREATE text with "<Password>").
//
// A local engine has no server sessions: the three server-session tables are empty.
//
// Ownership: refers to its session and its statements (the SET settings), which outlive it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrendb {

class TWDBBaseTable;
class TWDBBaseTableManager;
class TWDBConfigStatements;
class TWDBInformationRow;
class TWDBLocalSessionManager;

// Hits / (hits + misses) as a DECIMAL(19,2) value x 10,000, rounded half away from zero to two
// decimals; 0 when both are 0.
int64_t InformationHitRatio(int64_t hits, int64_t misses) noexcept;

class TWDBConfigInformationTables {
public:
    TWDBConfigInformationTables(TWDBLocalSessionManager& session,
                                TWDBConfigStatements& statements);

    // Adds the tables the session's "Configuration" database lacks (all of them to a new one).
    void Create();
    // The named tables (every table when empty) are refilled at their next opening.
    void Invalidate(const std::vector<std::u16string>& tables);

    static const std::vector<std::u16string_view>& TableNames();

private:
    void Fill(std::u16string_view name, TWDBBaseTable& table);
    // The rows of the table name, each through row.
    void FillRows(std::u16string_view name, TWDBInformationRow& row);
    // What the rows of a table made from the trees alone depend on: the trees' stamp, the real
    // user, its administrator rights and the settings that show or hide columns; empty while
    // unknown (an update open), so that the table is refilled.
    std::u16string FillStamp(std::u16string_view name) const;
    TWDBBaseTableManager* FindManager(const TWDBBaseTable& table) const;

    TWDBLocalSessionManager* FSession;
    TWDBConfigStatements* FStatements;
    bool FCreating = false;
};

}  // namespace wrendb
