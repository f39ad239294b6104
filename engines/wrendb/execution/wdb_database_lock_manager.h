#pragma once
// `TWDBDatabaseLockManager`: the lock file of one open database, which carries the session
// slots and every object lock of the database (the database itself, its catalog, tables, views
// and routines), and `DatabaseFileName`, the one rule that places the database's own files
// (lock file and catalog file).
//
// Placement (DatabaseFolder of the storage layer, the folder its permanent tables use too):
//   - disk file manager: the database's folder (a relative path under the engine's ConfigPath);
//   - in memory, the built-in databases "Configuration" and "__Cursor__Cache" (the definition's
//     built-in flag): <client text>\<session number>\<session name>\<database>\, so every
//     session has its own, since all sessions of the engine share the configuration's memory;
//   - in memory, any other database: <database>\.
// Client text, session name and database name each enter as one encoded name component: a
// separator, "%", ":" or a name "." / ".." in them cannot reach another folder.
//
// The manager keeps the session's slot number; it re-takes the slot the session holds in the
// configuration's lock file (set before Open) and allocates one only when none is known.
//
// The definition, the database and the file manager are not owned and outlive the manager.
// One session thread at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {

class TWDBDatabaseContainer;
class TWDBExecutionDatabase;

// The full name of a file of the database's own (see the header comment). On disk the folder
// depends on the resolved path alone: the thread keeps the last one with the path it came
// from, so the managers every connect makes anew do not work it out again. In memory the
// database keeps its folder with the file manager, name and built-in flag it came from (the
// session, the other input, never changes under a database manager).
std::u16string DatabaseFileName(TWDBExecutionDatabase& database,
                                const TWDBDatabaseContainer& definition,
                                const TWDBFileManager& fileManager, std::u16string_view fileName);

class TWDBDatabaseLockManager : public TWDBLockManager {
public:
    // The definition owns the lock file; the lock file name stays "wdb.lock" unless set
    // (SetLockFileName).
    TWDBDatabaseLockManager(TWDBDatabaseContainer& definition, TWDBExecutionDatabase& database,
                            TWDBFileManager& fileManager);
    // Releases the slot and the file.
    ~TWDBDatabaseLockManager() override;

    std::u16string GetLockFileName() const override;
    int32_t GetSessionSlot() const override { return FSessionSlot; }
    void SetSessionSlot(int32_t slot) override { FSessionSlot = slot; }
    // The slot is the session's: a known slot that cannot be re-taken fails Open (300).
    bool AllocatesSessionSlot() const override { return false; }

    TWDBDatabaseContainer& Definition() const noexcept { return *FDefinition; }
    TWDBExecutionDatabase& Database() const noexcept { return *FDatabase; }

private:
    TWDBDatabaseContainer* FDefinition;
    TWDBExecutionDatabase* FDatabase;
    int32_t FSessionSlot = 0;
};

}  // namespace wrendb
