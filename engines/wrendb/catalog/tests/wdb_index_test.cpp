/*
 * Exercises the indexes of a table from creation to SQL text: key and page sizes, validation,
 * storage, search, word splitting and the fallback to the default word generator. Each test builds
 * its own TestCatalog, adds the table T and puts indexes on it, so no state passes between tests.
 * The columns of T are chosen so that normal and text indexes accept different ones. The catalog's
 * argument picks the character set, 0 for ANSI and 1 for Unicode, and so the bytes per character.
 * Searches take expression nodes, not names, which is why column references are built by hand.
 */
#include "engines/wrendb/catalog/wdb_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {
namespace {

using testing::AddIndex;
using testing::ExpectMetadataError;
using testing::ExpectWDBError;
using testing::TestCatalog;
using testing::U8;

// Table T (ID INTEGER, Name VARCHAR(20), Memo CLOB, Kind CHAR(10)) in the default schema.
TWDBBaseTable& AddTable(TestCatalog& db) {
    auto table = db.NewTable(u"T");
    table->AddRowIDColumn();
    table->AddColumn(u"ID", TWDBDataType::Integer);
    table->AddColumn(u"Name", TWDBDataType::Char, 20);
    TWDBColumn& memo = table->AddColumn(u"Memo", TWDBDataType::Blob);
    // Validation tells a CLOB from other blobs by this qualifier; a text index accepts CHAR,
    // VARCHAR and CLOB columns and no others.
    memo.SetTypeQualifier(kSubTypeCharBlob);
    TWDBColumn& kind = table->AddColumn(u"Kind", TWDBDataType::Char, 10);
    // Name and Kind share the data type Char. The fixed qualifier is what makes Kind a CHAR
    // column, and the check of the filter type column depends on it.
    kind.SetTypeQualifier(kSubTypeFixed);
    // The table moves into the catalog, so the returned reference must not be used after db is
    // gone.
    return db.AddTable(std::move(table));
}

// A column reference node (a tree of one node) named name with a collation.
TWDBExprTokenPtr NewColumnToken(std::u16string_view name, int32_t collation = 0) {
    TWDBExprTokenPtr token(new TWDBExprToken(tk::ColumnReference, 0));
    token->SetName(std::u16string(name));
    token->SetCollation(collation);
    return token;
}

// The size of a normal key comes from its columns, that of a text key from the indexed word
// length. In the Unicode catalog a word of 30 characters gives 30 * 2 + 3 = 63 bytes and one of 10
// gives 10 * 2 + 3 = 23, although Memo itself is a blob without a declared length.
TEST(IndexTest, KeyAndPageSizesFollowTheColumnsOrTheWordLength) {
    TestCatalog ansi(0);
    TWDBIndex& normal = AddIndex(AddTable(ansi), u"ByIDName", kIndexNormal, {u"ID", u"Name"});
    EXPECT_EQ(normal.KeySize(), 28);
    EXPECT_EQ(normal.MinPageSize(), 168);

    TestCatalog unicode(1);
    TWDBIndex& text = AddIndex(AddTable(unicode), u"Words", kIndexText, {u"Memo"});
    EXPECT_EQ(text.IndexedWordLength(), 30);
    EXPECT_EQ(text.KeySize(), 63);
    EXPECT_EQ(text.MinPageSize(), 304);
    text.SetIndexedWordLength(10);
    EXPECT_EQ(text.KeySize(), 23);
}

// Each step leaves exactly one setting wrong, so that the expected message can come from no other
// check. The order matters: a setting is put right again before the next one is broken.
TEST(IndexTest, ValidationNamesTheFault) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    ExpectMetadataError([&] { AddIndex(table, u"X", kIndexText, {u"ID"}); },
                        u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included "
                        u"in a text index");
    ExpectMetadataError([&] { AddIndex(table, u"X", kIndexNormal, {u"Memo"}); },
                        u"BLOB columns cannot be included in a non-text index");
    // Both refused indexes left nothing behind in the table's list.
    EXPECT_EQ(table.Indexes().Count(), 0);

    TWDBIndex& text = AddIndex(table, u"Words", kIndexText, {u"Memo"});
    text.SetIndexedWordLength(1024);
    // A word length of 1024 needs large pages. Without this the page size check could fail first
    // and hide that 1024 is still a legal length.
    table.SetIndexPageSize(8192);
    EXPECT_NO_THROW(text.Validate());
    text.SetIndexedWordLength(1025);
    ExpectMetadataError([&] { text.Validate(); }, u"(The word size is above the maximum of 1024)");
    text.SetIndexedWordLength(0);
    ExpectMetadataError([&] { text.Validate(); }, u"(The word size is below the minimum of 1)");
    text.SetIndexedWordLength(30);
    text.SetFilterTypeColumn(table.Columns().FindColumn(u"ID"));
    ExpectMetadataError([&] { text.Validate(); },
                        u"(The text filter type column must be a CHAR column)");
    text.SetFilterTypeColumn(table.Columns().FindColumn(u"Kind"));
    EXPECT_NO_THROW(text.Validate());

    // In this ANSI catalog the key is 400 + 3 = 403 bytes. The word length and the filter column
    // are valid here, so the page size of 1024 is what fails.
    text.SetIndexedWordLength(400);  // key 403, pages of at least 1664 bytes
    table.SetIndexPageSize(1024);
    ExpectMetadataError([&] { text.Validate(); },
                        u"(The index page size is below the required of 1664)");
}

TEST(IndexTest, FiveHundredThirteenthIndexIsRefused) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    for (int i = 0; i < kMaxIndexes; ++i) {
        const std::string name = "I" + std::to_string(i);
        // Copying char by char into UTF-16 is enough because the names hold ASCII letters and
        // digits.
        AddIndex(table, std::u16string(name.begin(), name.end()), kIndexNormal, {u"ID"});
    }
    ExpectWDBError([&] { AddIndex(table, u"Last", kIndexNormal, {u"ID"}); }, kErrorMaximumCount);
    EXPECT_EQ(table.Indexes().Count(), kMaxIndexes);
}

// The catalog version decides how an index refers to its word generator, so it is set before the
// index is created. The three versions cover the last form with an ID, the first with a name, and
// the current one. Each is saved, loaded into another table and saved again.
TEST(IndexTest, TextIndexKeepsItsWordGeneratorByIDBefore203AndByNameAfter) {
    for (const int64_t version : {int64_t{20200}, kCatalogVersion203, kCurrentCatalogVersion}) {
        SCOPED_TRACE(version);
        TestCatalog db(0);
        db.Catalog.SetVersion(version);
        TWDBBaseTable& table = AddTable(db);
        TWDBIndex& text = AddIndex(table, u"Words", kIndexText, {u"Name"});
        TWDBWordGenerator* generator = db.Config.DefaultWordGenerator();
        ASSERT_EQ(text.GetWordGenerator(), generator);
        if (version < kCatalogVersion203) {
            EXPECT_EQ(text.WordGeneratorID(), generator->ID());
            EXPECT_TRUE(text.WordGeneratorName().empty());
        } else {
            EXPECT_EQ(text.WordGeneratorName(), generator->GetName());
        }
        TWDBMemoryStream stream(0);
        table.Indexes().SaveToStream(stream, false);
        auto copy = db.NewTable(u"U");
        // The columns come first because the loaded index refers to columns of its own table.
        copy->Columns().Assign(table.Columns());
        stream.SetPosition(0);
        copy->Indexes().LoadFromStream(stream);
        // Ending exactly at the end of the stream shows that the reader took every field the
        // writer wrote, in the form of this version.
        EXPECT_EQ(stream.Position(), stream.Size());
        EXPECT_TRUE(copy->Indexes().IsEqual(table.Indexes(), true));
        EXPECT_EQ(copy->Indexes().Items(0).KeySize(), text.KeySize());
        TWDBMemoryStream again(0);
        copy->Indexes().SaveToStream(again, false);
        EXPECT_EQ(testing::Bytes(again), testing::Bytes(stream));
    }
}

TEST(IndexTest, DroppedWordGeneratorFallsBackToTheDefault) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    TWDBIndex& text = AddIndex(table, u"Words", kIndexText, {u"Name"});
    TWDBWordGenerator& generator = *db.Config.DefaultWordGenerator();
    text.ResolveDependencies();
    generator.ResolveDependencies();
    // Releasing the generator empties the name in the index but leaves the generator in the
    // configuration, where Validate finds it again as the default. Validate therefore changes the
    // index and does not merely check it.
    text.ReleaseReference(generator);
    EXPECT_TRUE(text.WordGeneratorName().empty());
    text.Validate();
    EXPECT_EQ(text.WordGeneratorName(), generator.GetName());
}

TEST(IndexTest, SearchForColumnsPrefersTheSmallestKeyThenTheEarlierIndex) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    AddIndex(table, u"Wide", kIndexNormal, {u"ID", u"Name"});
    AddIndex(table, u"Narrow", kIndexNormal, {u"ID"});
    AddIndex(table, u"Narrow2", kIndexNormal, {u"ID"});
    AddIndex(table, u"Words", kIndexText, {u"Name"});
    // Index 1 wins: Wide at 0 has the longer key, and Narrow2 at 2 ties with Narrow but comes
    // later. The name matches without regard to case. The temporary node lives until the end of
    // the full expression, long enough for the call.
    EXPECT_EQ(table.Indexes().FindIndexForColumns(*NewColumnToken(u"id")), 1);
    TWDBExprTokenPtr list(new TWDBExprToken(tk::List, 0));
    // release() gives up the pointer, so from here on the list has to hold the child node.
    list->AddItem(NewColumnToken(u"ID").release());
    list->AddItem(NewColumnToken(u"Name").release());
    // Wide is the one normal index that covers both columns, so its longer key does not count
    // against it.
    EXPECT_EQ(table.Indexes().FindIndexForColumns(*list), 0);
    // Text indexes are never chosen; another collation does not match a VARCHAR column.
    EXPECT_EQ(table.Indexes().FindIndexForColumns(*NewColumnToken(u"Name")), -1);
    AddIndex(table, u"ByName", kIndexNormal, {u"Name"});
    EXPECT_EQ(table.Indexes().FindIndexForColumns(*NewColumnToken(u"Name")), 4);
    EXPECT_EQ(table.Indexes().FindIndexForColumns(*NewColumnToken(u"Name", 1 << 20)), -1);
}

// A text index gives its column the case-insensitive collation even though the table's column has
// none set. FindTextIndex must then accept a reference with the column's own collation 0 as well
// as one with the index's collation.
TEST(IndexTest, TextIndexTakesTheCaseInsensitiveCollationAndIsStillFound) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    TWDBIndex& text = AddIndex(table, u"Words", kIndexText, {u"Name"});
    EXPECT_EQ(text.Columns().Items(0).Collation(), kCollationCaseInsensitive);
    EXPECT_EQ(table.Indexes().FindTextIndex(*NewColumnToken(u"Name")), 0);
    EXPECT_EQ(table.Indexes().FindTextIndex(*NewColumnToken(u"Name", kCollationCaseInsensitive)),
              0);
    EXPECT_EQ(table.Indexes().FindTextIndex(*NewColumnToken(u"ID")), -1);
}

TEST(IndexTest, WordsAreCutToTheIndexedWordLength) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    TWDBIndex& text = AddIndex(table, u"Words", kIndexText, {u"Name"});
    text.SetIndexedWordLength(4);
    std::unique_ptr<TWDBWordList> words = text.GetWords(u"maintenance due soon", false);
    ASSERT_EQ(words->Count(), 3);
    // "maintenance" is cut to "main", while "due" and "soon" fit into four characters. The order
    // of the list is left open, so the first word may be any of the three.
    EXPECT_THAT(U8(words->Word(0).Text()), ::testing::AnyOf("due", "main", "soon"));
    EXPECT_TRUE(words->Contains(u"main", 0));
    EXPECT_TRUE(words->Contains(u"soon", 0));
}

TEST(IndexTest, TextsOfAnIndex) {
    TestCatalog db(0);
    TWDBBaseTable& table = AddTable(db);
    TWDBIndex& text = AddIndex(table, u"Words", kIndexText, {u"Name"});
    text.SetFilterTypeColumn(table.Columns().FindColumn(u"Kind"));
    text.SetDescription(u"Full text");
    EXPECT_EQ(U8(text.GetCreateSQL()),
              "CREATE TEXT INDEX \"Words\" ON \"T\" (\"Name\" COLLATE \"ANSI_CI\")\r\n"
              "DESCRIPTION 'Full text'\r\nINDEXED WORD LENGTH 30\r\n"
              "FILTER TYPE COLUMN \"Kind\"\r\nWORD GENERATOR \"Default\"");
    TWDBIndex& normal = AddIndex(table, u"ByID", kIndexNormal, {u"ID"});
    normal.Columns().Items(0).SetDescending(true);
    EXPECT_EQ(U8(normal.GetCreateSQL()), "CREATE INDEX \"ByID\" ON \"T\" (\"ID\" DESC)");
    EXPECT_EQ(U8(normal.GetDropSQL()), "DROP INDEX \"ByID\" FROM \"T\"");
    auto copy = db.NewTable(u"U");
    copy->Columns().Assign(table.Columns());
    copy->Indexes().Assign(table.Indexes());
    TWDBIndex& changed = copy->Indexes().Items(0);
    changed.SetIndexedWordLength(20);
    changed.SetFilterTypeColumn(nullptr);
    // The index is compared with its counterpart in U, whose settings are the target. The ALTER
    // text names the table and columns, then the settings that differ: the length went from 30 to
    // 20, and the removed filter column is written as an empty name. The description and the word
    // generator are equal and stay out.
    text.SetDifferenceState(kDifferenceAltered, &changed, u';');
    EXPECT_EQ(U8(text.GetAlterSQL()),
              "ALTER TEXT INDEX \"Words\" ON \"U\" (\"Name\" COLLATE \"ANSI_CI\")\r\n"
              "INDEXED WORD LENGTH 20\r\nFILTER TYPE COLUMN \"\"");
}

}  // namespace
}  // namespace wrendb
