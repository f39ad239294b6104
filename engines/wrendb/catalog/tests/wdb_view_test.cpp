// Views, the catalog's query analysis and derived tables.

#include "engines/wrendb/catalog/wdb_view.h"

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {
namespace {

using testing::Bytes;
using testing::TestCatalog;
using testing::U8;

// T (K INTEGER primary key, A VARCHAR(20), B INTEGER) with a normal index on A; U (X INTEGER).
class ViewTest : public ::testing::Test {
protected:
    // AddRowIDColumn comes first in each table, so T's columns sit at 0 (__RowID), 1 (K), 2 (A)
    // and 3 (B). PK is added before ByA and so holds index position 0 and ByA 1, the positions the
    // updatability test expects.
    ViewTest() {
        auto t = db.NewTable(u"T");
        t->AddRowIDColumn();
        t->AddColumn(u"K", TWDBDataType::Integer);
        t->AddColumn(u"A", TWDBDataType::Char, 20);
        t->AddColumn(u"B", TWDBDataType::Integer);
        TWDBBaseTable& table = db.AddTable(std::move(t));
        testing::AddIndex(table, u"PK", kIndexPrimaryKey, {u"K"});
        testing::AddIndex(table, u"ByA", kIndexNormal, {u"A"});
        auto u = db.NewTable(u"U");
        u->AddRowIDColumn();
        u->AddColumn(u"X", TWDBDataType::Integer);
        db.AddTable(std::move(u));
        // Building the tables goes through the catalog, so the flag is cleared here and each test
        // starts from an unmodified catalog.
        db.Catalog.SetModified(false);
    }

    // Follows the order a view needs: name, free table number and text first, then Prepare to
    // derive the columns, then Add, which takes ownership. The returned reference belongs to the
    // schema's list and stays usable while the view is in it.
    TWDBView& AddView(std::u16string_view name, std::u16string_view query) {
        std::unique_ptr<TWDBConfigObject> item = db.Schema().Views().NewItem();
        auto& view = static_cast<TWDBView&>(*item);
        view.SetName(name);
        view.SetTableNumber(db.Catalog.GetFreeTableNumber());
        view.Definition().SetText(std::u16string(query));
        view.Prepare();
        return static_cast<TWDBView&>(db.Schema().Views().Add(std::move(item)));
    }

    // A compiled stand-alone query of the catalog.
    std::unique_ptr<TWDBCatalogQuery> Query(std::u16string_view text) {
        // The query is built on the first base table, T, and gets the catalog before Compile so
        // that the names in the text can be resolved. Tokens read from it live only as long as the
        // returned object, and destroying it also releases the derived tables it created.
        auto query = std::make_unique<TWDBCatalogQuery>(&db.Schema().BaseTables().GetItem(0));
        query->SetCatalog(&db.Catalog);
        query->SetText(std::u16string(text));
        query->Compile();
        return query;
    }

    bool Updatable(std::u16string_view text, int32_t* position = nullptr) {
        auto query = Query(text);
        // The start value -2 is neither a position nor the -1 that stands for no index, so a test
        // can tell that the check really wrote its result.
        int32_t index = -2;
        const bool result = db.Catalog.CheckUpdatableQuery(*query->Token(), index);
        if (position != nullptr) {
            *position = index;
        }
        return result;
    }

    TestCatalog db{0};
};

TEST_F(ViewTest, ColumnsAreRebuiltOnlyWhenTheSelectListChanges) {
    TWDBView& view = AddView(u"V", u"SELECT K, A FROM T");
    EXPECT_TRUE(view.Updateable());
    // The row ID column comes before the select items, so the two items K and A give three columns
    // and A is at 2.
    ASSERT_EQ(view.Columns().Count(), 3);
    EXPECT_EQ(U8(view.Columns().Items(0).GetName()), "__RowID");
    EXPECT_EQ(U8(view.Columns().Items(2).GetName()), "A");
    EXPECT_EQ(view.Columns().Items(2).Length(), 20);
    EXPECT_EQ(U8(view.Columns().Items(2).Origin()), "T.A");
    // The list of tables and views ends with the view.
    const TWDBVirtualTables& all = db.Schema().VirtualTables();
    // T and U are base tables and precede views in this combined list, so the only view is its
    // last entry.
    EXPECT_EQ(&all.Items(all.Count() - 1), &view);

    // Only the WHERE clause changes: the same column objects stay, the catalog unmodified.
    db.Catalog.SetModified(false);
    // The address is kept because only object identity can show that no rebuild took place; a
    // rebuilt column would have the same name and length.
    const TWDBColumn* kept = &view.Columns().Items(2);
    view.Definition().SetText(u"SELECT K, A FROM T WHERE B > 1");
    // Cleared again after SetText, so that the flag read below reflects Prepare alone.
    db.Catalog.SetModified(false);
    view.Prepare();
    EXPECT_EQ(&view.Columns().Items(2), kept);
    EXPECT_FALSE(db.Catalog.IsModified());

    // A new, computed select item rebuilds the columns; with GROUP BY the view is no longer
    // updatable, and the rebuild leaves the catalog's flag as it was.
    view.Definition().SetText(u"SELECT A, COUNT(*) AS N FROM T GROUP BY A");
    db.Catalog.SetModified(false);
    view.Prepare();
    EXPECT_FALSE(db.Catalog.IsModified());
    EXPECT_FALSE(view.Updateable());
    // The count is three before and after the change (row ID, A and N now, row ID, K and A
    // before), so the name at position 2 is what proves the rebuild.
    ASSERT_EQ(view.Columns().Count(), 3);
    EXPECT_EQ(U8(view.Columns().Items(2).GetName()), "N");
    // The grouping of the query shows up as a work index on the view itself.
    ASSERT_NE(view.Indexes().FindByName(u"__GroupBy", false), nullptr);
}

TEST_F(ViewTest, ColumnsOfAnUpdatableViewBindToTheBaseRow) {
    auto& table = static_cast<TWDBBaseTable&>(*db.Schema().BaseTables().FindByName(u"T", true));
    // V lists the columns in the opposite order to T: A is at 1 in V but at 2 in T. A number taken
    // from the view's own layout would therefore fail the checks below.
    AddView(u"V", u"SELECT A, K FROM T");
    AddView(u"G", u"SELECT A, COUNT(*) AS N FROM T GROUP BY A");
    auto numberOf = [&](std::u16string_view text) {
        auto query = Query(text);
        // Walks from the query node to its select list at child 2, then to the first select item
        // and the column token inside it, whose Number is the position in the row that is read.
        const TWDBExprToken* list = query->Token()->Item(2);
        return list->Item(0)->Item(0)->Number();
    };
    EXPECT_EQ(numberOf(u"SELECT A FROM V"), table.Columns().FindColumn(u"A")->Index());
    EXPECT_EQ(numberOf(u"SELECT K FROM V"), table.Columns().FindColumn(u"K")->Index());
    // A view that is not updatable has rows of its own.
    EXPECT_EQ(numberOf(u"SELECT N FROM G"), 2);
}

TEST_F(ViewTest, TextsAndTheAlterTextOfALostCheckOption) {
    TWDBView& view = AddView(u"V", u"SELECT K, A FROM T");
    view.SetWithCheck(true);
    view.SetDescription(u"Keys");
    EXPECT_EQ(U8(view.GetCreateSQL()),
              "CREATE VIEW \"V\" AS\r\nSELECT K, A FROM T\r\nWITH CHECK OPTION\r\n"
              "DESCRIPTION 'Keys'\r\nVERSION 1.00");
    EXPECT_EQ(U8(view.GetDropSQL()), "DROP VIEW \"V\"");

    // The changed copy is never added to the schema, so it can carry the same name as the view;
    // item owns it until the test ends.
    std::unique_ptr<TWDBConfigObject> item = db.Schema().Views().NewItem();
    auto& changed = static_cast<TWDBView&>(*item);
    changed.Assign(view);
    // After Assign this is the only difference between the two, so the alter text below comes from
    // the check option alone.
    changed.SetWithCheck(false);
    view.SetDifferenceState(kDifferenceAltered, &changed, u';');
    // The lost option has to be spelled out as WITHOUT CHECK OPTION. The query is repeated
    // although it is unchanged, while the equal description and version stay out.
    EXPECT_EQ(U8(view.GetAlterSQL()),
              "ALTER VIEW \"V\" AS\r\nSELECT K, A FROM T\r\nWITHOUT CHECK OPTION");
    // Compared with itself the view has no difference, and the text is empty even though the state
    // passed says altered.
    view.SetDifferenceState(kDifferenceAltered, &view, u';');
    EXPECT_EQ(U8(view.GetAlterSQL()), "");
}

TEST_F(ViewTest, RenamingATableRewritesTheViewsThatReadIt) {
    TWDBView& view = AddView(u"V", u"SELECT K FROM \"T\" WHERE K > 0");
    TWDBBaseTable& table =
        static_cast<TWDBBaseTable&>(*db.Schema().BaseTables().FindByName(u"T", true));
    ASSERT_EQ(view.ReferencedTables().Count(), 1);
    // The dependency list is resolved before it is read, and the view must be in it for the rename
    // to reach its text.
    table.ResolveDependencies();
    ASSERT_EQ(table.GetDependencies().Count(), 1);
    EXPECT_EQ(&table.GetDependencies().GetItem(0), &view);
    // Only the dependents are told the new name here; the table is not renamed by the test. In the
    // view's text the quoted name is replaced and the quotes and the WHERE clause stay as written.
    table.RenameDependents(u"Orders");
    EXPECT_EQ(U8(view.Definition().Text()), "SELECT K FROM \"Orders\" WHERE K > 0");
}

TEST_F(ViewTest, NamesAreSharedWithTablesAndTemporaryViews) {
    AddView(u"V", u"SELECT K FROM T");
    // The clash is tried in both directions: first a view that takes a table's name, then a table
    // that takes a view's name.
    testing::ExpectWDBError([&] { AddView(u"T", u"SELECT K FROM T"); }, kErrorObjectExists);
    auto table = db.NewTable(u"V");
    table->AddColumn(u"C", TWDBDataType::Integer);
    testing::ExpectWDBError([&] { db.AddTable(std::move(table)); }, kErrorObjectExists);
    // A derived table's list always uses the short message.
    std::unique_ptr<TWDBConfigObject> item = db.Schema().TemporaryViews().NewItem();
    item->SetName(u"V");
    // The transient mark is what makes the object call itself a derived table instead of a view,
    // and the message is worded with that type.
    item->SetTransient(true);
    testing::ExpectWDBError([&] { db.Schema().TemporaryViews().Add(std::move(item)); },
                            kErrorObjectExists, u"The derived table V already exists");
}

TEST_F(ViewTest, RecordsReadBackEqualAndWriteAgainByteForByte) {
    TWDBView& view = AddView(u"V", u"SELECT K, A FROM T");
    view.SetWithCheck(true);
    TWDBMemoryStream first(0);
    // The full form is written, not the short one, because the copy has to be loaded from it.
    db.Catalog.SaveToStream(first, false);
    TestCatalog copy(0);
    // Writing leaves the position at the end of the stream, so it is rewound before the copy
    // reads.
    first.SetPosition(0);
    copy.Catalog.LoadFromStream(first);
    EXPECT_TRUE(copy.Catalog.IsEqual(db.Catalog, true));
    auto& loaded = static_cast<TWDBView&>(*copy.Schema().Views().FindByName(u"V", true));
    EXPECT_TRUE(loaded.WithCheck());
    EXPECT_TRUE(loaded.Updateable());
    // T, U and V; the count covers the default schema's own tables and views only.
    EXPECT_EQ(copy.Schema().VirtualTables().Count(), 3);
    TWDBMemoryStream second(0);
    copy.Catalog.SaveToStream(second, false);
    // The catalog's IsEqual does not compare the ID counter, but the record contains it, so
    // comparing bytes covers what the equality check above leaves out.
    EXPECT_EQ(Bytes(first), Bytes(second));
}

TEST_F(ViewTest, OrderedQueryIsUpdatableOnlyOverAMatchingIndex) {
    int32_t position = -2;
    // Position 1 is ByA, whose ascending order on A is the order asked for.
    EXPECT_TRUE(Updatable(u"SELECT K, A FROM T ORDER BY A", &position));
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(Updatable(u"SELECT K, A FROM T ORDER BY K ASC", &position));
    EXPECT_EQ(position, 0);
    // Without ORDER BY the reported position is 0, the primary key's index in this fixture.
    EXPECT_TRUE(Updatable(u"SELECT K, A FROM T", &position));
    EXPECT_EQ(position, 0);
    // The first two queries fail on their order. The other four have no ORDER BY and fail on their
    // shape: grouping, two tables, a subquery in the condition and an aggregate.
    for (const char16_t* text : {
             u"SELECT K, A FROM T ORDER BY A DESC",  // descending against an ascending index
             u"SELECT K, B FROM T ORDER BY B",       // no index starts with B
             u"SELECT A FROM T GROUP BY A",
             u"SELECT K, X FROM T, U",
             u"SELECT K FROM T WHERE K IN (SELECT X FROM U)",
             u"SELECT MAX(K) FROM T",
         }) {
        SCOPED_TRACE(U8(text));
        EXPECT_FALSE(Updatable(text, &position));
    }
    // An index in another collation than the column's does not serve the order.
    auto& table = static_cast<TWDBBaseTable&>(*db.Schema().BaseTables().FindByName(u"T", true));
    table.Indexes().Items(1).Columns().Items(0).SetCollation(kCollationCaseInsensitive);
    // The same query was accepted at the start of this test with position 1, so the changed
    // collation alone accounts for the refusal. This step comes last because it alters the shared
    // index.
    EXPECT_FALSE(Updatable(u"SELECT K, A FROM T ORDER BY A", &position));
}

TEST_F(ViewTest, WorkIndexesFollowGroupingOrderAndSetOperators) {
    auto indexNames = [&](std::u16string_view text) {
        auto query = Query(text);
        // The result table is made by the temporary tables' list but never added to it, so item
        // frees it when the lambda returns.
        std::unique_ptr<TWDBConfigObject> item = db.Schema().TemporaryTables().NewItem();
        auto& result = static_cast<TWDBBaseTable&>(*item);
        result.SetName(u"Result");
        // Origins are off and finish is on. Finishing also adds the hidden primary key, which is
        // the reason the loop below leaves __PrimaryKey out.
        db.Catalog.BuildQueryResultTable(*query->Token(), result, false, true);
        std::string names;
        for (int32_t i = 0; i < result.Indexes().Count(); ++i) {
            if (result.Indexes().Items(i).Internal() &&
                result.Indexes().Items(i).GetName() != u"__PrimaryKey") {
                names += (names.empty() ? "" : ",") + U8(result.Indexes().Items(i).GetName());
            }
        }
        return names;
    };
    EXPECT_EQ(indexNames(u"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY A"),
              "__GroupBy,__OrderBy");
    // UNION removes duplicates and needs __Distinct; UNION ALL below keeps them and does not. Both
    // still get __OrderBy although neither text has an ORDER BY, and so does SELECT DISTINCT.
    EXPECT_EQ(indexNames(u"SELECT K FROM T UNION SELECT X FROM U"), "__Distinct,__OrderBy");
    EXPECT_EQ(indexNames(u"SELECT K FROM T UNION ALL SELECT X FROM U"), "__OrderBy");
    EXPECT_EQ(indexNames(u"SELECT DISTINCT A FROM T"), "__Distinct,__OrderBy");
}

TEST_F(ViewTest, DerivedTablesBecomeTransientViewsNamedAfterTheQuery) {
    std::vector<std::string> events;
    db.Catalog.OnTransientObjectCreated = [&](TWDBCatalog&, TWDBView& view) {
        events.push_back("created " + U8(view.GetName()) + " " + U8(view.GetObjectType()));
    };
    // The handler has to free the view itself, as the catalog only reports the release. The name
    // is recorded first, because the view no longer exists after DeleteAndFree.
    db.Catalog.OnTransientObjectReleased = [&](TWDBCatalog&, TWDBView& view) {
        events.push_back("released " + U8(view.GetName()));
        TWDBTemporaryViews& views = db.Schema().TemporaryViews();
        views.DeleteAndFree(view.Index());
    };
    {
        // Both statements call their derived table D, so a number is appended to keep the views
        // apart: D1 for the first and D2 for the second.
        auto first = Query(u"SELECT D.A FROM (SELECT A FROM T) D");
        auto second = Query(u"SELECT D.X FROM (SELECT X FROM U) D");
        ASSERT_EQ(db.Schema().TemporaryViews().Count(), 2);
        TWDBView& view = db.Schema().TemporaryViews().Items(0);
        EXPECT_TRUE(view.Transient());
        // The derived table reads T, yet its transient view lists no referenced tables, unlike a
        // stored view.
        EXPECT_EQ(view.ReferencedTables().Count(), 0);
        // Messages about the view's columns name the derived table as the query did.
        try {
            view.Columns().Items(1).RaiseMetadataError(u"test");
        } catch (const EWDBException& e) {
            EXPECT_NE(U8(e.ErrorText()).find("derived table D"), std::string::npos)
                << U8(e.ErrorText());
        }
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "created D1 derived table");
    EXPECT_EQ(events[1], "created D2 derived table");
    // The inner block destroys its queries in reverse order of declaration, so D2 is released
    // before D1.
    EXPECT_EQ(events[2], "released D2");
    EXPECT_EQ(events[3], "released D1");
    EXPECT_EQ(db.Schema().TemporaryViews().Count(), 0);
    // A generated name that a table already carries is passed over.
    auto taken = db.NewTable(u"D1");
    taken->AddColumn(u"C", TWDBDataType::Integer);
    db.AddTable(std::move(taken));
    {
        auto third = Query(u"SELECT D.K FROM (SELECT K FROM T) D");
        ASSERT_EQ(db.Schema().TemporaryViews().Count(), 1);
        // Both earlier views are gone, so D1 would be free again but for the table just added; the
        // search moves on to D2.
        EXPECT_EQ(U8(db.Schema().TemporaryViews().Items(0).GetName()), "D2");
    }
    // Four events from the first block plus the creation and release of the third query's view.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4], "created D2 derived table");
}

TEST_F(ViewTest, CatalogCountersAndTheRecordHoldOneSchema) {
    TestCatalog fresh(0);
    // The counter starts at 2, after the two built-in schemas, so the first ID handed out is 3.
    EXPECT_EQ(fresh.AddTable(fresh.NewTable(u"First")).ID(), 3);
    fresh.Catalog.SetIDCounter(2147483647);
    // The largest int32 wraps to 1 instead of overflowing.
    EXPECT_EQ(fresh.Catalog.NextID(), 1);
    // Table numbers 1, 2 and 4 leave 3 free.
    TWDBBaseTables& tables = db.Schema().BaseTables();
    // U moves up to 4 so that W can take 2 and leave a gap below the highest number.
    static_cast<TWDBBaseTable&>(*tables.FindByName(u"U", true)).SetTableNumber(4);
    auto third = db.NewTable(u"W");
    third->SetTableNumber(2);
    third->AddColumn(u"C", TWDBDataType::Integer);
    db.AddTable(std::move(third));
    EXPECT_EQ(db.Catalog.GetFreeTableNumber(), 3);
    // Version, counter, then one schema: Default (Information is System).
    TWDBMemoryStream stream(0);
    fresh.Catalog.SaveToStream(stream, false);
    // Skips the 8 bytes of the version and the 4 bytes of the counter; the next integer is the
    // number of schemas written.
    stream.SetPosition(12);
    EXPECT_EQ(stream.ReadInteger(), 1);
}

TEST_F(ViewTest, QueryShapes) {
    struct TCase {
        const char16_t* Text;
        bool Distinct, AggregateOnly, CountOrMinMax, Range;
    };
    // MAX(K) counts as served by an index because PK is on K, while MAX(B) is still aggregate only
    // but has no index to read the value from. EXCEPT needs distinct rows without the word
    // DISTINCT, and UNION ALL does not.
    for (const TCase& c : {
             TCase{u"SELECT K FROM T", false, false, false, false},
             TCase{u"SELECT DISTINCT A FROM T", true, false, false, false},
             TCase{u"SELECT K FROM T EXCEPT SELECT X FROM U", true, false, false, false},
             TCase{u"SELECT K FROM T UNION ALL SELECT X FROM U", false, false, false, false},
             TCase{u"SELECT COUNT(*) FROM T", false, true, true, false},
             TCase{u"SELECT MAX(K) FROM T", false, true, true, false},
             TCase{u"SELECT MAX(B) FROM T", false, true, false, false},
             TCase{u"SELECT K FROM T RANGE 1 TO 5", false, false, false, true},
         }) {
        SCOPED_TRACE(U8(c.Text));
        auto query = Query(c.Text);
        const TWDBExprToken& token = *query->Token();
        EXPECT_EQ(TWDBCatalog::NeedsDistinct(token), c.Distinct);
        EXPECT_EQ(TWDBCatalog::IsAggregateOnly(token), c.AggregateOnly);
        // Asked of the catalog object, unlike its static neighbours, because the answer depends on
        // the indexes of the table and not on the tokens alone.
        EXPECT_EQ(db.Catalog.IsCountOrMinMax(token), c.CountOrMinMax);
        EXPECT_EQ(TWDBCatalog::HasRange(token), c.Range);
        EXPECT_FALSE(TWDBCatalog::HasNoFrom(token));
    }
}

TEST_F(ViewTest, SchemaObjectsListTablesBeforeTheViewsThatReadThem) {
    AddView(u"V", u"SELECT K FROM T");
    TWDBSchemaObjects& objects = db.Schema().Objects();
    // The list is filled by Build and has to be built after the view was added to contain it.
    objects.Build();
    std::string names;
    for (int32_t i = 0; i < objects.Count(); ++i) {
        names += U8(objects.GetItem(i).GetName()) + " ";
    }
    EXPECT_EQ(names, "T U V ");
    // Position 2 is V. The copy belongs to the caller, and the cast checks that it was made as a
    // view and not as a plain base object.
    std::unique_ptr<TWDBConfigObject> copy = objects.CreateCopy(objects.GetItem(2));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(dynamic_cast<TWDBView*>(copy.get()), nullptr);
}

TEST(UpdatesTableTest, LayoutOfATableMadeFromAnUpdateFile) {
    TestCatalog db(0);
    auto table = db.NewTable(u"Updates");
    // The table is passed in without any columns; the definition adds the row ID itself, as the
    // first name in the list below shows.
    TWDBCatalog::DefineUpdatesTable(*table);
    std::string columns;
    for (int32_t i = 0; i < table->Columns().Count(); ++i) {
        columns += U8(table->Columns().Items(i).GetName()) + " ";
    }
    EXPECT_EQ(columns, "__RowID TableName UpdateType UpdateTimeStamp Manifest KeyData RowData ");
    EXPECT_EQ(table->Columns().FindColumn(u"TableName")->Length(), 40);
    EXPECT_TRUE(table->Columns().FindColumn(u"RowData")->IsClob());
    ASSERT_EQ(table->Indexes().Count(), 4);
    EXPECT_EQ(U8(table->Indexes().Items(3).GetName()), "UpdateTimeStamp");
    // The finished layout must also pass the table's own validation, although the table is never
    // added to the catalog.
    EXPECT_NO_THROW(table->Validate());
}

TEST(DatabaseWorkTablesTest, LockStateAndTransactionMarkReachTheTransactionsTables) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    table->AddColumn(u"C", TWDBDataType::Integer);
    TWDBBaseTable& t = db.AddTable(std::move(table));
    TWDBDatabaseContainer database(&db.Config);
    database.SetCatalog(&db.Catalog);
    // The work list refers to the table without owning it, and through it the database's write
    // state and transaction mark reach the table.
    db.Schema().WorkTables2().AddReference(t);
    database.SetLockState(kLockTypeRead);
    // A read state stays on the database; the table's state changes only with the write state set
    // next.
    EXPECT_EQ(t.LockState(), 0);
    database.SetLockState(kLockTypeWrite);
    EXPECT_NE(t.LockState(), 0);
    database.IncTransactionCount();
    database.MarkTransaction();
    EXPECT_EQ(t.TransactionCount(), 1);
    EXPECT_EQ(t.StateFlags() & 1, 1);
    // Undone step by step: the mark goes first, then the write state, then the count. Afterwards
    // the table must be back at zero in all three values.
    database.UnmarkTransaction();
    database.ClearLockState(kLockTypeWrite);
    database.DecTransactionCount();
    EXPECT_EQ(t.LockState(), 0);
    EXPECT_EQ(t.TransactionCount(), 0);
    EXPECT_EQ(t.StateFlags() & 1, 0);
    // Empties the work list so that the schema keeps no reference to the table once the test is
    // over.
    db.Schema().WorkTables2().Clear();
}

}  // namespace
}  // namespace wrendb
