// The run-time information tables and the engine log's lock area.

#include "engines/wrendb/catalog/wdb_system_tables.h"

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {
namespace {

using testing::TestCatalog;
using testing::U8;

// An Information table set up from its defining list, as the session layer opens it.
template <typename List>
TWDBBaseTable& OpenTable(TestCatalog& db, std::u16string_view name) {
    std::unique_ptr<TWDBConfigObject> item = db.Catalog.InformationSchema().BaseTables().NewItem();
    auto& table = static_cast<TWDBBaseTable&>(*item);
    table.SetName(name);
    table.SetReadOnly(true);
    // The table gets a factory for the list class that defines it. The list is made with a null
    // owner, since it serves to describe columns and indexes and not to hold objects.
    table.SetDefiningClass([] { return std::make_unique<List>(nullptr); });
    // Nothing is laid out yet. The lookup by FindByNameForUser below performs the setup, so a
    // table taken straight from the list would still lack its columns.
    table.SetDeferredSetup(true);
    db.Catalog.InformationSchema().BaseTables().Add(std::move(item));
    return static_cast<TWDBBaseTable&>(
        *db.Catalog.InformationSchema().BaseTables().FindByNameForUser(name, nullptr, true));
}

// Gives the position of the first column of each index that isn't internal, in index order and
// with a space after each number. Later columns of an index don't show, and position 0 is the row
// ID.
std::string IndexedPositions(const TWDBBaseTable& table) {
    std::string positions;
    for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
        const TWDBIndex& index = table.Indexes().Items(i);
        // The hidden key on the row ID has an index too. It is internal and left out, so the
        // result holds just the indexes that the list class defines.
        if (!index.Internal()) {
            positions += std::to_string(index.Columns().Items(0).GetColumn().Index()) + " ";
        }
    }
    return positions;
}

TEST(SystemTablesTest, LogEventsLayoutAfterTheRowID) {
    TestCatalog db(1);
    TWDBBaseTable& table = OpenTable<TWDBLogEvents>(db, u"LogEvents");
    // The row ID takes position 0 and the 16 defined columns follow, so the last one is at
    // position 16.
    ASSERT_EQ(table.Columns().Count(), 17);
    EXPECT_EQ(U8(table.Columns().Items(1).GetName()), "Category");
    EXPECT_EQ(U8(table.Columns().Items(16).GetName()), "Encrypted");
    EXPECT_EQ(table.Columns().FindColumn(u"Version")->Scale(), 2);
    EXPECT_EQ(IndexedPositions(table), "1 6 9 10 ");
    // A Unicode configuration's system tables take the Unicode minimum BLOB block.
    EXPECT_EQ(table.BlobBlockSize(), 128);
}

TEST(SystemTablesTest, FileTablesCompareCreatorsExactly) {
    TestCatalog db(0);
    TWDBBaseTable& backups = OpenTable<TWDBBackups>(db, u"Backups");
    TWDBBaseTable& updates = OpenTable<TWDBUpdates>(db, u"Updates");
    // An ANSI configuration takes half the block size of a Unicode one, 64 bytes against 128.
    EXPECT_EQ(backups.BlobBlockSize(), 64);
    EXPECT_EQ(backups.Columns().Count(), 13);
    EXPECT_EQ(updates.Columns().Count(), 11);
    EXPECT_NE(backups.Columns().FindColumn(u"CatalogVersion"), nullptr);
    EXPECT_EQ(updates.Columns().FindColumn(u"IncludesCatalog"), nullptr);
    // The collation is masked because it can carry other bits beside the one for ignoring case.
    EXPECT_EQ(backups.Columns().FindColumn(u"CreatedBy")->Collation() & kCollationCaseInsensitive,
              0);
    EXPECT_NE(
        backups.Columns().FindColumn(u"DatabaseName")->Collation() & kCollationCaseInsensitive, 0);
    EXPECT_EQ(IndexedPositions(backups), "1 5 ");
}

TEST(SystemTablesTest, ServerTablesAndTheirKeys) {
    TestCatalog db(0);
    EXPECT_EQ(IndexedPositions(OpenTable<TWDBServerSessions>(db, u"ServerSessions")), "1 2 ");
    EXPECT_EQ(IndexedPositions(OpenTable<TWDBServerSessionLocks>(db, u"ServerSessionLocks")),
              "1 2 3 ");
    // The list class decides the layout and the name is passed separately, so the two need not
    // match.
    TWDBBaseTable& statistics = OpenTable<TWDBServerStatistics>(db, u"ServerSessionStatistics");
    EXPECT_EQ(statistics.Columns().Count(), 15);
    EXPECT_EQ(IndexedPositions(statistics), "1 2 3 4 ");
}

TEST(SystemTablesTest, LogLockArea) {
    TestCatalog db(0);
    TWDBLog log(&db.Config);
    // Read and write locks share 4096 bytes from 8194 to 12289. The transaction lock is the single
    // byte 8193 just before them, so the two areas don't overlap.
    EXPECT_EQ(log.GetLockOffset(kLockTypeRead), 8194);
    EXPECT_EQ(log.GetLockLength(kLockTypeWrite), 4096);
    EXPECT_EQ(log.GetLockOffset(kLockTypeTransaction), 8193);
    EXPECT_EQ(log.GetLockLength(kLockTypeTransaction), 1);
    // Length 0 means that the log has no area for this lock type.
    EXPECT_EQ(log.GetLockLength(kLockTypeShared), 0);
}

}  // namespace
}  // namespace wrendb
