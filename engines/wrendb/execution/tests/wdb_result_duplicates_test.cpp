// The duplicate test of a result table under a work index over at most 128 select values:
// rows equal in the first 128 values but not in a later one stay apart, equal rows are found
// whichever of the key-equal rows they are, and the found row is reported.

#include "engines/wrendb/execution/wdb_result_duplicates.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

class ResultDuplicatesTest : public ::testing::Test, public testing::StorageFixture {
protected:
    // A result table: __RowID, then columns C1 .. C<columns> (INTEGER, C<columns> a text), with the
    // work index "__Distinct" over the first min(columns, 128).
    TWDBBaseTableManager& MakeResult(int32_t columns) {
        auto owned = Catalog.NewTable(u"r");
        owned->AddRowIDColumn();
        for (int32_t c = 1; c <= columns; ++c) {
            const std::u16string name = u"C" + platform::text::U16(std::to_string(c));
            if (c == columns) {
                owned->AddColumn(name, TWDBDataType::Char, 10);
            } else {
                owned->AddColumn(name, TWDBDataType::Integer);
            }
        }
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*item);
        index.SetName(u"__Distinct");
        index.SetType(kIndexNormal);
        for (int32_t c = 1; c <= std::min(columns, TWDBResultDuplicates::kMaxKeyValues); ++c) {
            index.Columns().AddColumn(table.Columns().Items(c), false);
        }
        static_cast<TWDBIndex&>(table.Indexes().Add(std::move(item))).Validate();
        Manager = std::make_unique<TWDBBaseTableManager>(*Engine, &Session, Engine->FileManager(),
                                                         Database, table);
        Manager->Open();
        Work = Manager->NewRow();
        Found = Manager->NewRow();
        return *Manager;
    }
    // The work row: every select value i + base (the last as text), with changes at given columns.
    void Fill(int32_t base, std::vector<std::pair<int32_t, int32_t>> changes = {}) {
        TWDBRowValues& values = *Work.Values;
        values.SetAllNull();
        for (int32_t c = 1; c < values.Count(); ++c) {
            int32_t v = c + base;
            for (const auto& [column, value] : changes) {
                if (column == c) {
                    v = value;
                }
            }
            if (c + 1 == values.Count()) {
                values.Item(c)->SetAsString(platform::text::U16(std::to_string(v)));
            } else {
                values.Item(c)->SetAsInteger(v);
            }
            values.RowValue(c).SetModified(true);
        }
    }
    int32_t Insert() {
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        Manager->InsertRowData(*Work.Values, number, false, version, identity);
        return number;
    }

    testing::TestCatalog Catalog;
    std::unique_ptr<TWDBBaseTableManager> Manager;
    TWDBBaseTableManager::TWDBNewRow Work;
    TWDBBaseTableManager::TWDBNewRow Found;
};

TEST_F(ResultDuplicatesTest, RowsBeyondTheKeyAreComparedInFull) {
    TWDBBaseTableManager& result = MakeResult(130);
    TWDBResultDuplicates duplicates(result, 0);
    // Three rows equal in their first 128 values, differing in the 129th or 130th.
    Fill(0);
    const int32_t first = Insert();
    Fill(0, {{130, -1}});
    const int32_t second = Insert();
    Fill(0, {{129, -1}, {130, -1}});
    const int32_t third = Insert();
    // Neighbours in index order with other keys, which end the walk.
    Fill(-1);
    Insert();
    Fill(1);
    Insert();

    struct TCase {
        std::vector<std::pair<int32_t, int32_t>> Changes;
        bool New;
        int32_t Row;
    };
    const TCase cases[] = {
        {{}, false, first},
        {{{130, -1}}, false, second},
        {{{129, -1}, {130, -1}}, false, third},
        {{{129, -1}}, true, 0},
        {{{130, -2}}, true, 0},
        {{{128, -1}}, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Row);
        Fill(0, c.Changes);
        EXPECT_EQ(duplicates.IsNewRow(*Work.Values, *Found.Values, true), c.New);
        EXPECT_EQ(duplicates.FoundRowNumber(), c.Row);
        if (!c.New) {
            EXPECT_EQ(Found.Values->Item(130)->GetAsInteger(), c.Changes.empty() ? 130 : -1);
        }
    }
}

TEST_F(ResultDuplicatesTest, TheSoughtRowMayBeTheFoundRowsBuffer) {
    TWDBBaseTableManager& result = MakeResult(130);
    TWDBResultDuplicates duplicates(result, 0);
    Fill(0);
    Insert();
    Fill(0, {{130, -1}});
    const int32_t second = Insert();
    // The first key-equal row differs; reading it into the work row would lose the sought row.
    Fill(0, {{130, -1}});
    EXPECT_FALSE(duplicates.IsNewRow(*Work.Values, *Work.Values, true));
    EXPECT_EQ(duplicates.FoundRowNumber(), second);
    EXPECT_EQ(Work.Values->Item(130)->GetAsInteger(), -1);
}

TEST_F(ResultDuplicatesTest, ShortRowsAreDecidedByTheKey) {
    TWDBBaseTableManager& result = MakeResult(3);
    TWDBResultDuplicates duplicates(result, 0);
    Fill(0);
    const int32_t row = Insert();
    Fill(0);
    Work.Values->Item(2)->SetNull(true);
    const int32_t withNull = Insert();
    Fill(0);
    EXPECT_FALSE(duplicates.IsNewRow(*Work.Values, *Found.Values, true));
    EXPECT_EQ(duplicates.FoundRowNumber(), row);
    EXPECT_EQ(Found.Values->Item(3)->GetAsString(), u"3");  // the text column
    // Two NULLs are equal.
    Work.Values->Item(2)->SetNull(true);
    EXPECT_FALSE(duplicates.IsNewRow(*Work.Values, *Found.Values, false));
    EXPECT_EQ(duplicates.FoundRowNumber(), withNull);
    Fill(1);
    EXPECT_TRUE(duplicates.IsNewRow(*Work.Values, *Found.Values, false));
    EXPECT_EQ(duplicates.FoundRowNumber(), 0);
}

}  // namespace
}  // namespace wrendb
