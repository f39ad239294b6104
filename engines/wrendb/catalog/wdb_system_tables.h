#pragma once
// The system information tables of run-time information: the engine log's events, the backup
// and update files of a store, and a server's sessions, their locks and buffer statistics.
// Each is a list without items that only defines its table (in the shared form of
// wdb_system_table_def.h); the session layer makes one when it opens the table and produces
// the rows. `TWDBLog` is the engine log as a lockable object, which the log manager locks.
//
// Lock area of the log: read and write locks at 8194 (4096 bytes, one per session slot), the
// transaction lock at 8193 (1 byte); no other lock type.

#include <cstdint>
#include <string>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

namespace wrendb {

class TWDBLog : public TWDBLockableConfigObject {
public:
    explicit TWDBLog(TWDBConfigObject* root) : TWDBLockableConfigObject(root) {}
    std::u16string GetObjectType() const override { return u"log"; }
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
};

class TWDBLogEvents : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetSystemTableName() const override { return u"LogEvents"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

class TWDBBackups : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetSystemTableName() const override { return u"Backups"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

// The layout of "Backups" without IncludesCatalog and CatalogVersion.
class TWDBUpdates : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetSystemTableName() const override { return u"Updates"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

class TWDBServerSessions : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetSystemTableName() const override { return u"ServerSessions"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

class TWDBServerSessionLocks : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetSystemTableName() const override { return u"ServerSessionLocks"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

class TWDBServerStatistics : public TWDBConfigObjects {
public:
    using TWDBConfigObjects::TWDBConfigObjects;
    std::u16string GetSystemTableName() const override { return u"ServerSessionStatistics"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
};

}  // namespace wrendb
