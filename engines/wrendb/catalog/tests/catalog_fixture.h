#pragma once
// A configuration with one database catalog for the tests of catalog objects, and helpers that
// build tables, columns and indexes in it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb::testing {

// Collation names the session layer would give: "ANSI" / "UNI" for the default collation,
// with "_CI" for the case-insensitive option.
class TestCatalog {
public:
    explicit TestCatalog(int32_t charSet = 0) : Config(charSet), Catalog(&Config) {
        Config.OnGetCollationName = [charSet](TWDBConfig&, int32_t id, std::u16string& name) {
            name = charSet == 0 ? u"ANSI" : u"UNI";
            if ((id & (1 << 20)) != 0) {
                name += u"_CI";
            }
        };
    }

    TWDBSchema& Schema() { return Catalog.DefaultSchema(); }

    // A detached table of the default schema (the caller adds it).
    std::unique_ptr<TWDBBaseTable> NewTable(std::u16string_view name) {
        std::unique_ptr<TWDBConfigObject> item = Schema().BaseTables().NewItem();
        auto* table = static_cast<TWDBBaseTable*>(item.release());
        table->SetName(name);
        table->SetTableNumber(Catalog.GetFreeTableNumber());
        return std::unique_ptr<TWDBBaseTable>(table);
    }

    TWDBBaseTable& AddTable(std::unique_ptr<TWDBBaseTable> table) {
        return static_cast<TWDBBaseTable&>(Schema().BaseTables().Add(std::move(table)));
    }

    TWDBConfig Config;
    TWDBCatalog Catalog;
};

// A new index of type on the table's columns of those names, added.
inline TWDBIndex& AddIndex(TWDBBaseTable& table, std::u16string_view name, int32_t type,
                           std::initializer_list<std::u16string_view> columns) {
    std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
    auto& index = static_cast<TWDBIndex&>(*item);
    index.SetName(name);
    index.SetType(type);
    for (std::u16string_view column : columns) {
        index.Columns().AddColumn(*table.Columns().FindColumn(column));
    }
    return static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item)));
}

// A new constraint of type named name on the table's columns, not yet added.
inline std::unique_ptr<TWDBConstraint> NewConstraint(TWDBBaseTable& table, std::u16string_view name,
                                                     int32_t type) {
    std::unique_ptr<TWDBConfigObject> item = table.Constraints().NewItem();
    auto* constraint = static_cast<TWDBConstraint*>(item.release());
    constraint->SetName(name);
    constraint->SetConstraintType(type);
    return std::unique_ptr<TWDBConstraint>(constraint);
}

inline std::vector<uint8_t> Bytes(const TWDBMemoryStream& stream) {
    const auto* data = static_cast<const uint8_t*>(stream.Memory());
    return std::vector<uint8_t>(data, data + stream.Size());
}

}  // namespace wrendb::testing
