#pragma once
// Fixture pieces of the cursor transfer tests (streams, text): catalog tables of given
// columns opened with a table manager and a local cursor, rows written through the cursor, and
// the rows read back as text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb::testing {

struct ColumnDef {
    std::u16string Name;
    TWDBDataType Type;
    int32_t Length = 0;
    int32_t Qualifier = -1;
    int32_t Scale = -1;
};

// A table of the catalog with its manager and a cursor over it.
struct OpenTable {
    TWDBBaseTable* Table = nullptr;
    std::unique_ptr<TWDBTableManager> Manager;
    std::unique_ptr<TWDBLocalCursor> Cursor;
};

class CursorTableFixture : public StorageFixture {
public:
    OpenTable Make(std::u16string_view name, const std::vector<ColumnDef>& columns) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        for (const ColumnDef& def : columns) {
            std::unique_ptr<TWDBConfigObject> item = owned->Columns().NewItem();
            auto& column = static_cast<TWDBColumn&>(*item);
            column.SetName(def.Name);
            column.SetDataType(static_cast<int32_t>(def.Type));
            if (def.Qualifier >= 0) {
                column.SetTypeQualifier(def.Qualifier);
            }
            if (def.Length != 0) {
                column.SetLength(def.Length);
            }
            if (def.Scale >= 0) {
                column.SetScale(def.Scale);
            }
            owned->Columns().Add(std::move(item));
        }
        if (MaxRowBufferSize > 0) {
            owned->SetMaxRowBufferSize(MaxRowBufferSize);
        }
        OpenTable open;
        open.Table = &Catalog.AddTable(std::move(owned));
        open.Manager = std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                          Database, *open.Table);
        open.Manager->Open();
        open.Cursor = std::make_unique<TWDBLocalCursor>(*open.Manager, name, false, true);
        return open;
    }

    // Inserts count rows in one table transaction; fill sets the values of row i.
    static void Fill(TWDBLocalCursor& cursor, int32_t count,
                     const std::function<void(int32_t, TWDBCursorRowValues&)>& fill) {
        auto row = cursor.CreateRow(false);
        cursor.StartTableTransaction();
        for (int32_t i = 0; i < count; ++i) {
            cursor.InitializeRow(*row);
            fill(i, row->Values());
            cursor.InsertRow(*row);
        }
        cursor.CommitTableTransaction();
    }

    // Every visible row as "v1|v2|..." (columns after the row id; NULL as "~").
    static std::vector<std::u16string> Dump(TWDBLocalCursor& cursor) {
        std::vector<std::u16string> rows;
        auto row = cursor.CreateRow(false);
        cursor.FirstRow();
        while (!cursor.IsEOF()) {
            cursor.ReadCurrentRow(*row);
            std::u16string text;
            for (int32_t c = 1; c < row->Values().Count(); ++c) {
                if (c > 1) {
                    text += u"|";
                }
                const TWDBValue& value = *row->Values().Item(c);
                text += value.IsNull() ? u"~" : value.GetAsString();
            }
            rows.push_back(text);
            cursor.NextRow();
        }
        return rows;
    }

    TestCatalog Catalog;
    // The cache budget of the tables made (0: the catalog's default).
    int32_t MaxRowBufferSize = 0;
};

// The code and text of the EWDBException f raises ({0, ""} when it raises none).
template <typename F>
std::pair<int32_t, std::u16string> ErrorOf(F&& f) {
    try {
        f();
    } catch (const EWDBException& e) {
        return {e.ErrorCode(), e.ErrorText()};
    }
    return {0, {}};
}

}  // namespace wrendb::testing
