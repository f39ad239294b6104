/*
 * Checks a column through its life in the catalog: its place in the stored row, the rules that
 * Validate enforces, its record in a stream, its SQL texts and the comparison that prepares an
 * ALTER. Tests add columns to a table from a TestCatalog, and the order of calls matters: offsets
 * are read after the list is validated, and a loaded record is checked by Validate, not by the
 * load. The catalog version decides which fields a record has, so the stream tests set it before
 * reading or writing.
 */
#include "engines/wrendb/catalog/wdb_column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"

namespace wrendb {
namespace {

using testing::ExpectMetadataError;
using testing::ExpectWDBError;
using testing::TestCatalog;
using testing::U8;

TEST(ColumnTest, LaysOutStoredColumnsAfterTheRowHeader) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    TWDBColumn& i = table->AddColumn(u"I", TWDBDataType::Integer);
    TWDBColumn& v = table->AddColumn(u"V", TWDBDataType::Char, 10);
    TWDBColumn& b = table->AddColumn(u"B", TWDBDataType::Blob);
    // Validate on the list works out the offsets, so they are read after it. The first column
    // starts at 17; INTEGER takes 5 bytes (17 to 22), VARCHAR(10) takes 13 (22 to 35) and the BLOB
    // takes 9 (35 to 44). The list reports the plain sum of 44, and the table rounds it up to 48.
    table->Columns().Validate();
    EXPECT_EQ(i.RowOffset(), 17);
    EXPECT_EQ(v.RowOffset(), 22);
    EXPECT_EQ(b.RowOffset(), 35);
    EXPECT_EQ(table->Columns().RowSize(), 44);
    EXPECT_TRUE(table->Columns().HasBlobColumns());
    TWDBBaseTable& added = db.AddTable(std::move(table));
    EXPECT_EQ(added.RowSize(), 48);  // rounded up to 8
}

TEST(ColumnTest, ComputedColumnTakesTheNextStoredColumnsOffset) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    table->AddColumn(u"I", TWDBDataType::Integer);
    std::unique_ptr<TWDBConfigObject> item = table->Columns().NewItem();
    auto& computed = static_cast<TWDBColumn&>(*item);
    computed.SetName(u"C");
    computed.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
    computed.SetComputed(true);
    computed.ComputedExpr()->SetText(u"I + 1");
    table->Columns().Add(std::move(item));
    TWDBColumn& v = table->AddColumn(u"V", TWDBDataType::Char, 10);
    table->Columns().Validate();
    EXPECT_EQ(table->Columns().FindColumn(u"C")->RowOffset(), v.RowOffset());
    EXPECT_EQ(table->Columns().RowSize(), 17 + 5 + 13);
    EXPECT_TRUE(table->Columns().FindColumn(u"C")->ReadOnly());
    EXPECT_TRUE(table->Columns().HasComputedColumns());
}

TEST(ColumnTest, ValidationNamesTheFault) {
    struct Case {
        const char* name;
        std::function<void(TWDBColumn&)> setup;
        std::u16string_view text;  // empty: valid
    };
    // The case lambdas capture this helper by reference, so it has to be declared before the table
    // of cases and live as long as it does.
    const auto type = [](TWDBColumn& c, TWDBDataType t) { c.SetDataType(static_cast<int32_t>(t)); };
    const Case cases[] = {
        {"varchar 1024",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Char);
             c.SetLength(1024);
         },
         u""},
        {"varchar 1025",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Char);
             c.SetLength(1025);
         },
         u"(The size is above the maximum of 1024)"},
        {"varchar 0",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Char);
             c.SetLength(0);
         },
         u"(The size is below the minimum of 1)"},
        {"no type", [&](TWDBColumn&) {}, u"(The data type Unknown is invalid)"},
        {"bigint identity",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::BigInt);
             c.SetIdentity(true);
         },
         u"(The data type BigInt is invalid for an identity column)"},
        {"identity default",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Integer);
             c.SetIdentity(true);
             c.SetHasDefault(true);
         },
         u"(Default expressions cannot be specified for identity columns)"},
        {"integer compression",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Integer);
             c.SetBlobCompression(3);
         },
         u"(The compression 3 is invalid)"},
        {"blob compression 9",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Blob);
             c.SetBlobCompression(9);
         },
         u""},
        {"generated default",
         [&](TWDBColumn& c) {
             type(c, TWDBDataType::Integer);
             c.SetGenerated(true);
             c.SetHasDefault(true);
         },
         u"(Default expressions cannot be specified for generated columns)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestCatalog db(0);
        auto table = db.NewTable(u"T");
        // The column is validated by itself and never added to the list, so a failure comes from
        // the column's own rules and not from those of the list. A new catalog for each case keeps
        // one setup from affecting the next. The "no type" case changes nothing, which shows that
        // a new column is invalid until a type is set.
        std::unique_ptr<TWDBConfigObject> item = table->Columns().NewItem();
        auto& column = static_cast<TWDBColumn&>(*item);
        column.SetName(u"C");
        test.setup(column);
        if (test.text.empty()) {
            EXPECT_NO_THROW(column.Validate());
        } else {
            ExpectMetadataError([&] { column.Validate(); }, test.text);
        }
    }
}

TEST(ColumnTest, RestartingTheSequenceOfAPlainColumnIsRefused) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    TWDBColumn& column = table->AddColumn(u"I", TWDBDataType::Integer);
    // The setter itself refuses, without waiting for Validate, so the identity flag has to be set
    // before a restart is asked for. The same call succeeds two lines further down.
    ExpectMetadataError([&] { column.SetRestartIdentity(true); },
                        u"Only identity columns can have their sequence restarted");
    column.SetIdentity(true);
    column.SetRestartIdentity(true);
    EXPECT_TRUE(column.RestartIdentity());
}

TEST(ColumnTest, ColumnLimitIs2048) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    for (int i = 0; i < kMaxColumns; ++i) {
        // Names made of C and decimal digits are plain ASCII, so widening them byte by byte to
        // char16_t gives correct UTF-16.
        std::string name = "C" + std::to_string(i);
        table->AddColumn(std::u16string(name.begin(), name.end()), TWDBDataType::Integer);
    }
    // The limit is enforced when a column is added, not at validation. The refused column must not
    // stay in the list, so the count is still kMaxColumns afterwards.
    ExpectWDBError([&] { table->AddColumn(u"Last", TWDBDataType::Integer); }, kErrorMaximumCount);
    EXPECT_EQ(table->Columns().Count(), kMaxColumns);
}

TEST(ColumnTest, RowIDColumnIsASystemObjectInAnyCase) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    TWDBColumn& rowID = table->AddRowIDColumn();
    ExpectWDBError([&] { rowID.CheckNotSystem(); }, kErrorSystemObject);
    // Changing the case of the name must not turn the row ID column into an ordinary one that
    // users could alter or drop.
    rowID.SetName(u"__ROWID");
    ExpectWDBError([&] { rowID.CheckNotSystem(); }, kErrorSystemObject);
    EXPECT_NO_THROW(table->AddColumn(u"Other", TWDBDataType::Integer).CheckNotSystem());
}

TEST(ColumnTest, RecordReadsBackEqualAndWritesAgainByteForByte) {
    TestCatalog db(1);
    auto table = db.NewTable(u"T");
    TWDBColumn& v = table->AddColumn(u"V", TWDBDataType::Char, 20);
    v.SetNotNull(true);
    v.SetNotNullErrorCode(10001);
    v.SetNotNullErrorMessage(u"V is required");
    v.SetHasDefault(true);
    v.DefaultExpr()->SetText(u"'x'");
    v.SetDescription(u"text");
    TWDBColumn& g = table->AddColumn(u"G", TWDBDataType::Integer);
    g.SetGenerated(true);
    g.GeneratedExpr()->SetText(u"1 + 2");
    TWDBColumn& id = table->AddColumn(u"ID", TWDBDataType::Integer);
    id.SetIdentity(true);
    id.SetIdentitySeed(100);
    id.SetIdentityIncrement(5);
    id.SetOrigin(u"T.ID");
    id.SetOriginKeys(true, false);

    // The stream is opened with the same character set as the catalog, 1, so that strings are
    // written and read with the same character width.
    TWDBMemoryStream first(1);
    table->Columns().SaveToStream(first, false);
    auto copy = db.NewTable(u"U");
    // Saving leaves the position at the end of the data, so it goes back to 0 before the load.
    first.SetPosition(0);
    copy->Columns().LoadFromStream(first);
    EXPECT_TRUE(copy->Columns().IsEqual(table->Columns(), true));
    const TWDBColumn& loaded = copy->Columns().Items(2);
    EXPECT_EQ(U8(loaded.Origin()), "T.ID");
    EXPECT_TRUE(loaded.OriginInUnique());
    EXPECT_EQ(U8(copy->Columns().Items(1).GeneratedExpr()->Text()), "1 + 2");
    // Writing the loaded copy again catches what IsEqual might not compare: a field that was lost
    // or changed on loading would make the two streams differ.
    TWDBMemoryStream second(1);
    copy->Columns().SaveToStream(second, false);
    EXPECT_EQ(testing::Bytes(first), testing::Bytes(second));
}

// A list of one column record written field by field for catalog version v.
void WriteColumnList(TWDBMemoryStream& stream, int64_t v, std::initializer_list<int32_t> type) {
    // Fields are read back by position, with no tags or lengths around them, so the order here has
    // to match LoadFromStream exactly. One field too many or too few for the version shifts
    // everything after it.
    stream.WriteInteger(1);      // count
    stream.WriteInteger(77);     // ID
    stream.WriteString(u"C");    // name
    stream.WriteString(u"");     // description
    stream.WriteBoolean(false);  // Internal
    stream.WriteBoolean(false);  // ReadOnly
    // The caller must pass six numbers in this order. For example, {9, 0, 0, 8, 5, 0} is type 9
    // with qualifier 0, length 0, size 8, scale 5 and collation 0.
    for (int32_t n : type) {     // type, qualifier, length, size, scale, collation
        stream.WriteInteger(n);
    }
    stream.WriteBoolean(true);  // NotNull
    // The NOT NULL error code and message are in the record from version 2.04 on.
    if (v >= kCatalogVersion204) {
        stream.WriteInteger(0);
        stream.WriteString(u"");
    }
    // The test is strictly greater: a version 1.00 record has no Generated flag, while later
    // versions do.
    if (v > kCatalogVersion100) {
        stream.WriteBoolean(false);  // Generated
    }
    stream.WriteBoolean(false);  // Identity
    stream.WriteBoolean(false);  // GeneratedByDefault
    stream.WriteInteger(0);      // seed
    stream.WriteInteger(1);      // increment
    stream.WriteBoolean(false);  // Computed
    stream.WriteBoolean(false);  // HasDefault
    stream.WriteInteger(0);      // BlobCompression
    stream.WriteString(u"");     // Origin
    // The two origin flags end the record from version 1.07 on; an older record stops after the
    // origin text.
    if (v >= kCatalogVersion107) {
        stream.WriteBoolean(false);
        stream.WriteBoolean(false);
    }
}

TEST(ColumnTest, StoredScaleAboveFourIsRefused) {
    TestCatalog db(0);
    TWDBMemoryStream stream(0);
    WriteColumnList(stream, db.Catalog.GetVersion(), {9, 0, 0, 8, 5, 0});
    stream.SetPosition(0);
    auto table = db.NewTable(u"T");
    // Loading takes the stored scale of 5 as it is, and the error comes from Validate. A caller
    // that loads columns without validating them can therefore hold values outside the allowed
    // range.
    table->Columns().LoadFromStream(stream);
    EXPECT_EQ(table->Columns().Items(0).Scale(), 5);
    ExpectMetadataError([&] { table->Columns().Validate(); },
                        u"(The scale is above the maximum of 4)");
}

// A column record of catalog version 1.00: no NOT NULL error, no generated flag, no origin
// flags.
TEST(ColumnTest, Version100RecordKeepsTheDefaultsOfLaterFields) {
    TestCatalog db(0);
    // The version is set before the load because the column list decides from it which fields to
    // expect. With a current version the reader would look for the NOT NULL error fields right
    // after the NotNull flag and misread the rest.
    db.Catalog.SetVersion(kCatalogVersion100);
    TWDBMemoryStream stream(0);
    WriteColumnList(stream, kCatalogVersion100, {1, 0, 10, 12, 0, 0});
    // The size is kept so that the position after loading can be compared with it. Equal values
    // mean that the reader consumed the whole record and did not run past it.
    const int32_t size = stream.Size();
    stream.SetPosition(0);
    auto table = db.NewTable(u"T");
    table->Columns().LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), size);
    const TWDBColumn& column = table->Columns().Items(0);
    EXPECT_EQ(column.ID(), 77);
    EXPECT_TRUE(column.NotNull());
    EXPECT_EQ(column.NotNullErrorCode(), 0);
    EXPECT_FALSE(column.Generated());
    EXPECT_EQ(column.Size(), 12);
    // The catalog is still at version 1.00, so saving must leave out the same later fields that
    // loading skipped. The identical bytes show that reader and writer agree on the old layout.
    TWDBMemoryStream again(0);
    table->Columns().SaveToStream(again, false);
    EXPECT_EQ(testing::Bytes(again), testing::Bytes(stream));
}

TEST(ColumnTest, DefinitionTextCoversEveryClause) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    TWDBColumn& v = table->AddColumn(u"Name", TWDBDataType::Char, 30);
    v.SetNotNull(true);
    v.SetNotNullErrorCode(5000);
    v.SetNotNullErrorMessage(u"It's needed");
    v.SetDescription(u"The name");
    // GetCreateSQL starts with the quoted column name, while GetDefinitionSQL, used further down,
    // starts at the type. The quote inside the message is doubled, so It's becomes It''s and the
    // literal does not end early.
    EXPECT_EQ(U8(v.GetCreateSQL()),
              "\"Name\" VARCHAR(30) COLLATE \"ANSI\" NOT NULL ERROR CODE 5000 MESSAGE "
              "'It''s needed' DESCRIPTION 'The name'");
    TWDBColumn& id = table->AddColumn(u"ID", TWDBDataType::Integer);
    id.SetIdentity(true);
    id.SetGeneratedByDefault(true);
    id.SetIdentitySeed(10);
    id.SetIdentityIncrement(2);
    EXPECT_EQ(U8(id.GetDefinitionSQL(false)),
              "INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 10, INCREMENT BY 2)");
    TWDBColumn& b = table->AddColumn(u"B", TWDBDataType::Blob);
    b.SetBlobCompression(6);
    EXPECT_EQ(U8(b.GetDefinitionSQL(false)), "BLOB COMPRESSION 6");
    TWDBColumn& c = table->AddColumn(u"C", TWDBDataType::Integer);
    c.SetComputed(true);
    // The line break at the end of the expression is dropped in the definition text, so a clause
    // that follows would stay on the same line.
    c.ComputedExpr()->SetText(u"ID * 2\r\n");
    EXPECT_EQ(U8(c.GetDefinitionSQL(false)), "INTEGER COMPUTED ALWAYS AS ID * 2");
    EXPECT_EQ(U8(c.GetDropSQL()), "DROP COLUMN \"C\"");
}

TEST(ColumnTest, AlteredColumnTextsNameTheNewDefinition) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    TWDBColumn& old = table->AddColumn(u"V", TWDBDataType::Char, 20);
    auto other = db.NewTable(u"U");
    TWDBColumn& wider = other->AddColumn(u"V", TWDBDataType::Char, 30);
    wider.SetDescription(u"wider");
    // The column keeps its own definition and is handed a pointer to the new one, from which the
    // ALTER text is built: VARCHAR(30) and the description come from wider, not from old. The
    // other column has to stay alive while the text is asked for.
    old.SetDifferenceState(kDifferenceAltered, &wider, u';');
    EXPECT_EQ(U8(old.GetAlterSQL()),
              "ALTER COLUMN \"V\" AS VARCHAR(30) COLLATE \"ANSI\" DESCRIPTION 'wider'");
    TWDBColumn& same = other->AddColumn(u"W", TWDBDataType::Char, 20);
    // A name that differs just in case is not a change. With type and length also equal there is
    // nothing to alter, and the text is empty.
    same.SetName(u"v");
    old.SetDifferenceState(kDifferenceAltered, &same, u';');
    EXPECT_EQ(old.GetAlterSQL(), u"");
    // A created column has no counterpart, so null is passed and the ADD COLUMN text uses the
    // column's own definition, with length 20.
    old.SetDifferenceState(kDifferenceCreated, nullptr, u';');
    EXPECT_EQ(U8(old.GetAlterSQL()), "ADD COLUMN \"V\" VARCHAR(20) COLLATE \"ANSI\"");
}

TEST(ColumnTest, WideningAnIndexedColumnRebuildsTheIndex) {
    TestCatalog db(0);
    auto table = db.NewTable(u"T");
    table->AddColumn(u"I", TWDBDataType::Integer);
    table->AddColumn(u"V", TWDBDataType::Char, 20);
    TWDBBaseTable& old = db.AddTable(std::move(table));
    TWDBIndex& index = testing::AddIndex(old, u"ByV", kIndexNormal, {u"V"});

    auto copy = db.NewTable(u"T2");
    // The copy begins with the same columns as the old table, so the changes made below are the
    // differences that the comparison can find.
    copy->Assign(old);
    TWDBColumn& wider = *copy->Columns().FindColumn(u"V");
    wider.SetLength(30);
    // The new column is asked, with the old one as the argument. The result is 0x285 | 0x809 =
    // 0xA8D. An unchanged column gives 0x280, as shown below, so widening adds 0x80D. The call
    // also has a side effect: it marks the index on the old table's V for rebuilding.
    EXPECT_EQ(wider.CompareForAlter(*old.Columns().FindColumn(u"V")), 0x285 | 0x809);
    EXPECT_TRUE(index.Rebuild());

    TWDBColumn& unchanged = *copy->Columns().FindColumn(u"I");
    // The comparison above left the mark on the index, so it is cleared first. Otherwise the check
    // that an unchanged column does not ask for a rebuild would see the old mark.
    index.SetRebuild(false);
    EXPECT_EQ(unchanged.CompareForAlter(*old.Columns().FindColumn(u"I")), 0x280);
    EXPECT_FALSE(index.Rebuild());
    wider.SetNotNull(true);
    // V is still wider as well, so the result also has the bits of that change. The mask picks out
    // the two that NOT NULL adds, 0x40000 and 0x2000, and both must be set.
    EXPECT_EQ(wider.CompareForAlter(*old.Columns().FindColumn(u"V")) & 0x42000, 0x42000);
}

}  // namespace
}  // namespace wrendb
