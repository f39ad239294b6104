/*
 * Runs the row storage layer through whole table files, single value slots and row lock sets, and
 * compares the outcome with literal bytes, a second code path or an in-memory model. A storage
 * test defines a table, hands it to the catalog, opens a manager on it and binds a value list to a
 * row buffer. Values set in that buffer reach the table through a navigator's insert or update,
 * and come back through the navigator's own current values. The lock tests at the end need no
 * table and work on lock sets directly.
 */
#include "engines/wrendb/storage/wdb_row_values.h"

#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::StorageFixture;

// GoogleTest builds a new fixture object for each test, so a test starts with its own catalog and
// storage. The storage base is constructed before Catalog and destroyed after it.
class RowValuesTest : public ::testing::Test, public StorageFixture {
protected:
    // Adds a column by one of two routes. Without a qualifier the table's own AddColumn does the
    // work; with one, the column is built by hand so that the qualifier is set before the list
    // receives it. The returned reference stays usable for further settings, which the CLOB tests
    // use to set a qualifier afterwards.
    TWDBColumn& Add(TWDBBaseTable& table, std::u16string_view name, TWDBDataType type,
                    int32_t length = 0, int32_t qualifier = -1) {
        if (qualifier < 0) {
            return table.AddColumn(name, type, length);
        }
        std::unique_ptr<TWDBConfigObject> item = table.Columns().NewItem();
        auto& column = static_cast<TWDBColumn&>(*item);
        column.SetName(name);
        column.SetDataType(static_cast<int32_t>(type));
        column.SetTypeQualifier(qualifier);
        column.SetLength(length);
        return static_cast<TWDBColumn&>(table.Columns().Add(std::move(item)));
    }

    // Adds the table to the catalog with a last column C computed as "I + 1" (not compiled).
    TWDBBaseTable& AddWithComputedC(std::unique_ptr<TWDBBaseTable> owned) {
        // The table passed in must already have a column I, because the expression names it. C is
        // appended last, so its index depends on what the caller added: 2 after the row id and I,
        // 3 when a BLOB column follows I.
        std::unique_ptr<TWDBConfigObject> item = owned->Columns().NewItem();
        auto& computed = static_cast<TWDBColumn&>(*item);
        computed.SetName(u"C");
        computed.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
        computed.SetComputed(true);
        // Setting the text does not make the expression usable. A test that reads C calls
        // SetCompiled(true) before it opens the manager and supplies the result itself through
        // OnEvaluate.
        computed.ComputedExpr()->SetText(u"I + 1");
        owned->Columns().Add(std::move(item));
        // The unique_ptr is empty after this move, so the reference returned by the catalog is the
        // handle to the table from here on.
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        table.Columns().Prepare();
        return table;
    }

    // Opens a table manager over the catalog table.
    std::unique_ptr<TWDBTableManager> Open(TWDBBaseTable& table) {
        // The manager works on the catalog's table by reference and is owned by the caller. As a
        // local of the test it is destroyed before the fixture's catalog, so the table outlives
        // it.
        auto manager = std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                          Database, table);
        manager->Open();
        return manager;
    }

    // A table's manager, a navigator over its row file and values bound to a row buffer of
    // their own: what a test that inserts rows through the navigator starts from.
    struct TRowWriter {
        // Declaration order matters here: Rows is taken from Manager, and Navigator and Buffer are
        // made from Rows, so Manager has to be initialized first. Destruction runs the other way,
        // which lets the values, buffer and navigator go before the manager they were built on.
        std::unique_ptr<TWDBTableManager> Manager;
        TWDBRowsetManager& Rows;
        TWDBRowsetNavigator Navigator;
        std::unique_ptr<TWDBRowsetRow> Buffer;
        TWDBRowsetRowValues Values;
        explicit TRowWriter(std::unique_ptr<TWDBTableManager> manager)
            : Manager(std::move(manager)),
              Rows(*Manager->GetRowsetManager()),
              Navigator(Rows),
              Buffer(Rows.CreateRowBuffer()),
              Values(*Manager, true) {
            // Binds the values to the buffer owned by this struct. Later stores through Values
            // change that buffer, and nothing reaches the table until the navigator inserts it.
            Values.SetRow(Buffer.get());
        }
    };

    testing::TestCatalog Catalog;
};

// Overwrites bytes in place and does not grow the vector, so at plus the number of bytes must lie
// within the row's size. Bytes that no call touches keep the value the vector was created with.
void PutBytes(std::vector<uint8_t>& row, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), row.begin() + static_cast<std::ptrdiff_t>(at));
}

// Fixes the on-disk form of a row by comparing the whole stored record with bytes written out by
// hand. A change to a slot's size, order, padding or byte order shows up here as a mismatch.
TEST_F(RowValuesTest, EveryColumnTypeLaysOutItsSlot) {
    auto owned = Catalog.NewTable(u"AllTypes");
    // The row id is the first column, so its slot comes directly after the 17 header bytes: one
    // flag byte and a four-byte integer, at positions 17 to 21.
    owned->AddRowIDColumn();
    Add(*owned, u"CF", TWDBDataType::Char, 3, kSubTypeFixed);  // 17: 1 + 6
    Add(*owned, u"CV", TWDBDataType::Char, 4);                 // 24: 1 + 2 + 8
    Add(*owned, u"BF", TWDBDataType::Byte, 2, kSubTypeFixed);  // 35: 1 + 2
    Add(*owned, u"BV", TWDBDataType::Byte, 3);                 // 38: 1 + 2 + 3
    Add(*owned, u"BL", TWDBDataType::Blob);                    // 44: 9
    Add(*owned, u"BO", TWDBDataType::Boolean);                 // 53: 2
    Add(*owned, u"SI", TWDBDataType::SmallInt);                // 55: 3
    Add(*owned, u"IN", TWDBDataType::Integer);                 // 58: 5
    Add(*owned, u"BI", TWDBDataType::BigInt);                  // 63: 9
    Add(*owned, u"FL", TWDBDataType::Float);                   // 72: 9
    Add(*owned, u"DE", TWDBDataType::Decimal);                 // 81: 9
    Add(*owned, u"DA", TWDBDataType::Date);                    // 90: 5
    Add(*owned, u"NU", TWDBDataType::Integer);                 // 95: 5, NULL
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);

    auto row = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(row.get());
    // Begins with every column NULL. NU is not set afterwards, which makes it the NULL slot that
    // the byte comparison expects to be all zero.
    values.SetAllNull();
    // Finds the value by column name, so the stores below do not depend on the order in which the
    // columns were added.
    auto value = [&](std::u16string_view name) -> TWDBRowValue& {
        return values.RowValue(table.Columns().FindColumn(name)->Index());
    };
    value(kRowIDColumnName).SetAsInteger(rows.NextRowID());
    value(u"CF").SetAsString(u"ab");
    value(u"CV").SetAsString(u"xyz");
    value(u"BF").SetAsBytes(std::vector<uint8_t>{0xAA});
    value(u"BV").SetAsBytes(std::vector<uint8_t>{1, 2});
    value(u"BL").SetAsBytes(std::vector<uint8_t>(10, 0x55));
    value(u"BO").SetAsBoolean(true);
    value(u"SI").SetAsSmallInt(-2);
    value(u"IN").SetAsInteger(0x01020304);
    value(u"BI").SetAsLargeInt(-1);
    value(u"FL").SetAsFloat(1.5);
    value(u"DE").SetAsDecimal(120000);
    value(u"DA").SetAsDate(738000);
    int32_t number = 0;
    int32_t counter = 0;
    // The insert hands the new row's number back through a reference argument; the first row of an
    // empty table is number 1.
    navigator.InsertRow(rows.NextVersion(), values, number, counter);
    manager->Commit(false);
    ASSERT_EQ(number, 1);

    const std::vector<uint8_t> file = Bytes("AllTypes.WDBTbl");
    // Row data begins at byte 16384, and with a single row the file ends exactly one row size
    // later.
    ASSERT_EQ(file.size(), 16384u + static_cast<size_t>(table.RowSize()));
    // Starts from zeros so that the unused tails of slots are compared too. Leftover bytes behind
    // a short value would fail the test even though reading the value back would hide them.
    std::vector<uint8_t> expected(static_cast<size_t>(table.RowSize()), 0);
    PutBytes(expected, 0, {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});  // live, v1, uc1
    PutBytes(expected, 17, {1, 1, 0, 0, 0});
    // A fixed text has no count: "ab" in a column of three is stored as three characters with a
    // space in the last place.
    PutBytes(expected, 22, {1, 'a', 0, 'b', 0, ' ', 0});
    // A variable text stores its character count, 3, in two bytes ahead of the characters. The
    // column holds four characters, so the fourth place stays zero.
    PutBytes(expected, 29, {1, 3, 0, 'x', 0, 'y', 0, 'z', 0});
    // Fixed bytes are filled up with zero rather than a space, so the single byte 0xAA becomes
    // 0xAA, 0 in a column of two.
    PutBytes(expected, 40, {1, 0xAA, 0});
    PutBytes(expected, 43, {1, 2, 0, 1, 2});
    PutBytes(expected, 49, {1, 1, 0, 0, 0, 10, 0, 0, 0});  // BLOB block 1, 10 bytes
    PutBytes(expected, 58, {1, 1});
    // Numbers are stored with the low byte first: -2 in 16 bits is 0xFFFE and appears as FE FF.
    PutBytes(expected, 60, {1, 0xFE, 0xFF});
    PutBytes(expected, 63, {1, 4, 3, 2, 1});
    PutBytes(expected, 68, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The double 1.5 is 0x3FF8000000000000, so its two nonzero bytes come last in this byte order.
    PutBytes(expected, 77, {1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    // 120000 is 0x1D4C0, which gives C0 D4 01 followed by five zero bytes in the eight-byte slot.
    PutBytes(expected, 86, {1, 0xC0, 0xD4, 0x01, 0, 0, 0, 0, 0});
    // 738000 is 0x0B42D0 and takes four bytes, giving D0 42 0B 00.
    PutBytes(expected, 95, {1, 0xD0, 0x42, 0x0B, 0});
    // DA starts at 95 and takes five bytes, so NU starts at 100. Its flag and value bytes are
    // zero, which the untouched part of the expected row already covers.
    EXPECT_EQ(table.Columns().FindColumn(u"NU")->RowOffset(), 100);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16384, file.end()), expected);

    // Read back through a navigator.
    bool restart = false;
    // The second half reads the same row through the navigator's own value list, so its results
    // come from the stored row and not from the buffer that was filled above.
    ASSERT_TRUE(navigator.FirstRow(restart));
    TWDBRowsetRowValues& current = navigator.CurrentValues();
    auto read = [&](std::u16string_view name) -> TWDBRowValue& {
        return current.RowValue(table.Columns().FindColumn(name)->Index());
    };
    // The padding of a fixed text is part of what is read back, so the third character is a space.
    EXPECT_EQ(read(u"CF").GetAsString(), u"ab ");
    EXPECT_EQ(read(u"CV").GetAsString(), u"xyz");
    EXPECT_EQ(read(u"BL").GetAsBytes(), std::vector<uint8_t>(10, 0x55));
    EXPECT_EQ(read(u"DE").GetAsDecimal(), 120000);
    EXPECT_TRUE(read(u"NU").IsNull());
}

// An insert keeps the highest row id handed out (a row given a lower id leaves it) and the
// last row's version in the header's counters.
TEST_F(RowValuesTest, InsertsKeepTheHighestRowIDAndTheLastVersion) {
    auto owned = Catalog.NewTable(u"Counted");
    owned->AddRowIDColumn();
    Add(*owned, u"IN", TWDBDataType::Integer);
    TRowWriter writer(Open(Catalog.AddTable(std::move(owned))));
    int32_t lastVersion = 0;
    // The order has a lower id after a higher one twice. The highest id goes 7, 7, 9, 9 over the
    // four inserts, so a counter that merely copied the last id would end at 8.
    for (const int32_t id : {7, 3, 9, 8}) {
        writer.Values.SetAllNull();
        writer.Values.RowValue(0).SetAsInteger(id);
        writer.Values.RowValue(1).SetAsInteger(id * 10);
        int32_t number = 0;
        int32_t counter = 0;
        // A new version is taken for each insert and the last one is remembered, because the
        // header has to hold the version of the last row inserted, whichever id that row has.
        lastVersion = writer.Rows.NextVersion();
        writer.Navigator.InsertRow(lastVersion, writer.Values, number, counter);
    }
    EXPECT_EQ(writer.Rows.LastRowID(), 9);
    EXPECT_EQ(writer.Rows.LastVersion(), lastVersion);
    EXPECT_EQ(writer.Rows.RowCount(), 4);
}

// A row value writes and reads its stream form from its slot: the same bytes, positions and
// errors as the general value's way, for every type, NULL, texts at and over the column's
// length, and streams cut anywhere.
TEST_F(RowValuesTest, StreamFormsMatchTheGeneralValueWay) {
    auto owned = Catalog.NewTable(u"Streamed");
    owned->AddRowIDColumn();
    Add(*owned, u"CV", TWDBDataType::Char, 4);
    Add(*owned, u"CF", TWDBDataType::Char, 3, kSubTypeFixed);
    Add(*owned, u"BV", TWDBDataType::Byte, 3);
    Add(*owned, u"BO", TWDBDataType::Boolean);
    Add(*owned, u"SI", TWDBDataType::SmallInt);
    Add(*owned, u"IN", TWDBDataType::Integer);
    Add(*owned, u"BI", TWDBDataType::BigInt);
    Add(*owned, u"FL", TWDBDataType::Float);
    Add(*owned, u"DE", TWDBDataType::Decimal);
    Add(*owned, u"DA", TWDBDataType::Date);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    // Makes a buffer and a value list bound to it, with all columns NULL. The two are returned
    // together because the list works on the buffer through a plain pointer, so the buffer has to
    // be kept for as long as the list is used.
    auto make = [&] {
        auto buffer = rows.CreateRowBuffer();
        auto values = std::make_unique<TWDBRowsetRowValues>(*manager, false);
        values->SetRow(buffer.get());
        values->SetAllNull();
        return std::make_pair(std::move(buffer), std::move(values));
    };
    // Three separate rows are used: source produces the streams, general is loaded by the base
    // class method and slot by the overriding one. Keeping the last two apart allows their whole
    // buffers to be compared after each load.
    auto [sourceRow, source] = make();
    auto [generalRow, general] = make();
    auto [slotRow, slot] = make();
    auto bytesOf = [](TWDBRowsetRow& row) {
        return std::vector<uint8_t>(row.Data().Memory(), row.Data().Memory() + row.Data().Size());
    };

    // Each column once with a value and once NULL.
    using TSet = std::function<void(TWDBValue&)>;
    // These setters fill source and also preload the two target rows, so both targets hold
    // identical contents before a load. CV appears twice, once filling its four characters and
    // once with a single one.
    const std::vector<std::pair<const char16_t*, TSet>> sets = {
        {u"CV", [](TWDBValue& v) { v.SetAsString(u"abcd"); }},
        {u"CV", [](TWDBValue& v) { v.SetAsString(u"x"); }},
        {u"CF", [](TWDBValue& v) { v.SetAsString(u"ab"); }},
        {u"BV",
         [](TWDBValue& v) {
             v.SetAsBytes(std::vector<uint8_t>{1, 2});
         }},
        {u"BO", [](TWDBValue& v) { v.SetAsBoolean(true); }},
        {u"SI", [](TWDBValue& v) { v.SetAsSmallInt(-2); }},
        {u"IN", [](TWDBValue& v) { v.SetAsInteger(0x01020304); }},
        {u"BI", [](TWDBValue& v) { v.SetAsLargeInt(-1); }},
        {u"FL", [](TWDBValue& v) { v.SetAsFloat(1.5); }},
        {u"DE", [](TWDBValue& v) { v.SetAsDecimal(125000); }},
        {u"DA", [](TWDBValue& v) { v.SetAsDate(738000); }}};
    for (const int32_t charSet : {kStreamCharSetUnicode, kStreamCharSetRaw}) {
        for (const auto& [name, set] : sets) {
            for (const bool null : {false, true}) {
                // The trace label copies two characters of the column name, so a name added to
                // this table needs at least two.
                SCOPED_TRACE(std::string(name, name + 2) + (null ? " NULL" : " value") +
                             (charSet == kStreamCharSetRaw ? " raw" : ""));
                const int32_t c = table.Columns().FindColumn(name)->Index();
                TWDBRowValue& value = source->RowValue(c);
                if (null) {
                    // The NULL pass comes after the value pass on the same column, so NULL is set
                    // over a slot that held a value a moment earlier.
                    value.SetNull(true);
                } else {
                    set(value);
                }
                TWDBMemoryStream expected(charSet);
                // Naming the class in the call switches off virtual dispatch and runs the base
                // version, whose bytes serve as the reference. The unqualified call below reaches
                // the override of the value's actual class.
                value.TWDBRowValue::SaveToStream(expected);
                TWDBMemoryStream got(charSet);
                value.SaveToStream(got);
                ASSERT_EQ(std::vector<uint8_t>(got.Bytes().begin(), got.Bytes().end()),
                          std::vector<uint8_t>(expected.Bytes().begin(), expected.Bytes().end()));

                // Loaded back whole and cut at every length, over a row holding another value.
                for (int32_t cut = 0; cut <= expected.Size(); ++cut) {
                    general->SetAllNull();
                    slot->SetAllNull();
                    set(general->RowValue(c));
                    set(slot->RowValue(c));
                    TWDBMemoryStream a(charSet, expected.Memory(), cut);
                    TWDBMemoryStream b(charSet, expected.Memory(), cut);
                    general->RowValue(c).TWDBRowValue::LoadFromStream(a);
                    slot->RowValue(c).LoadFromStream(b);
                    // Equal positions matter as well as equal bytes, since whatever is read next
                    // from the stream starts where this load stopped.
                    EXPECT_EQ(a.Position(), b.Position()) << "cut " << cut;
                    EXPECT_EQ(bytesOf(*generalRow), bytesOf(*slotRow)) << "cut " << cut;
                    EXPECT_EQ(general->RowValue(c).Modified(), slot->RowValue(c).Modified());
                }
            }
        }
    }

    // A text longer than its column raises on both ways.
    TWDBMemoryStream tooLong(kStreamCharSetUnicode);
    // Builds the stream form by hand, a false NULL flag and then the text, because a value of this
    // column could not produce six characters for a length of four.
    tooLong.WriteBoolean(false);
    tooLong.WriteString(u"abcdef");
    for (const bool slotWay : {false, true}) {
        TWDBMemoryStream in(kStreamCharSetUnicode, tooLong.Memory(), tooLong.Size());
        // Index 1 is CV, the first column after the row id. The same value object is used for both
        // ways; the flag chooses between the base method and the override.
        TWDBRowValue& value = slot->RowValue(1);
        const auto error = ErrorOf(
            [&] { slotWay ? value.LoadFromStream(in) : value.TWDBRowValue::LoadFromStream(in); });
        EXPECT_EQ(error.Code, 1011);
    }

    // A damaged slot whose count passes the column's length saves that length's characters on
    // both ways.
    const TWDBColumn& text = *table.Columns().FindColumn(u"CV");
    source->SetAllNull();
    source->RowValue(text.Index()).SetAsString(u"abcd");
    // The slot begins with its flag byte, so the two bytes after it are the character count.
    uint8_t* at = sourceRow->Data().Memory() + text.RowOffset();
    // The count becomes 0x7FFF, which is 32767, in a column of four. Trusting it while saving
    // would read far past the slot; limited to the column's length, the form is one flag byte,
    // four count bytes and four characters of two bytes, 13 in all.
    at[1] = 0xFF;
    at[2] = 0x7F;
    TWDBMemoryStream generalForm(kStreamCharSetUnicode);
    TWDBMemoryStream slotForm(kStreamCharSetUnicode);
    source->RowValue(text.Index()).TWDBRowValue::SaveToStream(generalForm);
    source->RowValue(text.Index()).SaveToStream(slotForm);
    EXPECT_EQ(generalForm.Size(), 1 + 4 + 8);
    EXPECT_EQ(std::vector<uint8_t>(slotForm.Bytes().begin(), slotForm.Bytes().end()),
              std::vector<uint8_t>(generalForm.Bytes().begin(), generalForm.Bytes().end()));
}

// Integers written in place (the row id of every insert) leave what the general store leaves:
// the slot's bytes, the value's and the row's marks; another type goes the general way.
TEST_F(RowValuesTest, IntegersStoredInPlaceMatchTheGeneralStore) {
    auto owned = Catalog.NewTable(u"Numbered");
    owned->AddRowIDColumn();
    Add(*owned, u"BI", TWDBDataType::BigInt);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    auto generalRow = rows.CreateRowBuffer();
    auto placedRow = rows.CreateRowBuffer();
    TWDBRowsetRowValues general(*manager, false);
    TWDBRowsetRowValues placed(*manager, false);
    general.SetRow(generalRow.get());
    placed.SetRow(placedRow.get());
    // Runs the comparison once with slots that turn from NULL to a value and once with slots that
    // already hold one. The two cases start with different flag bytes and marks.
    for (const bool startNull : {true, false}) {
        SCOPED_TRACE(startNull ? "from NULL" : "from a value");
        for (TWDBRowsetRowValues* values : {&general, &placed}) {
            values->SetAllNull();
            if (!startNull) {
                values->RowValue(0).SetAsInteger(5);
                values->RowValue(1).SetAsInteger(5);
                // Clears the marks left by storing the starting value. Without this the rows would
                // already be modified, and a store that failed to mark them would go unnoticed.
                values->ResetStates();
            }
        }
        general.RowValue(0).SetAsInteger(-70000);
        general.RowValue(1).SetAsInteger(123);
        // -70000 is 0xFFFEEE90, so a store that wrote just the low 16 bits would differ from the
        // general one in the upper two bytes.
        placed.SetRowID(-70000);
        // The cast is unchecked and relies on this table having no computed column. The column is
        // a BigInt, so this call covers the case where the integer store meets a slot of another
        // type.
        static_cast<TWDBStaticRowValue&>(placed.RowValue(1)).StoreInteger(123);
        EXPECT_EQ(std::vector<uint8_t>(placedRow->Data().Memory(),
                                       placedRow->Data().Memory() + placedRow->Data().Size()),
                  std::vector<uint8_t>(generalRow->Data().Memory(),
                                       generalRow->Data().Memory() + generalRow->Data().Size()));
        // Equal row bytes do not prove equal states, so the current and previous marks of both
        // values are compared separately, and the row's own mark after them.
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(placed.RowValue(i).GetAsLargeInt(), general.RowValue(i).GetAsLargeInt());
            EXPECT_EQ(placed.RowValue(i).Modified(), general.RowValue(i).Modified());
            EXPECT_EQ(placed.RowValue(i).PreviousModified(),
                      general.RowValue(i).PreviousModified());
        }
        EXPECT_EQ(placed.RowModified(), general.RowModified());
    }
}

TEST_F(RowValuesTest, VariableTextKeepsItsLengthUnderStrictLength) {
    auto owned = Catalog.NewTable(u"Texts");
    owned->AddRowIDColumn();
    Add(*owned, u"V", TWDBDataType::Char, 5);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    auto row = manager->GetRowsetManager()->CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(row.get());
    values.SetAllNull();
    TWDBRowValue& v = values.RowValue(1);
    // The text is longer than the column, but what lies past the fifth character is spaces. Such a
    // tail is cut without an error, while the spaces that fit are kept as part of the value.
    v.SetAsString(u"ab      ");
    EXPECT_EQ(v.GetAsString(), u"ab   ");
    // Here the sixth character is a letter, so cutting would lose content and the store raises
    // 1011, with the column and the rejected text in the message.
    const auto error = ErrorOf([&] { v.SetAsString(u"abcdef"); });
    EXPECT_EQ(error.Code, 1011);
    EXPECT_EQ(error.Text,
              "An error occurred with the column V (The value abcdef would result in truncation)");
    // With strict length off the same text is accepted and cut to its first five characters.
    values.SetStrictLength(false);
    v.SetAsString(u"abcdef");
    EXPECT_EQ(v.GetAsString(), u"abcde");
}

// A model of the table: row number -> (row id, BLOB bytes).
struct ModelRow {
    int32_t ID = 0;
    std::vector<uint8_t> Blob;
};

// Drives the table and a simple map through the same long series of changes, then reopens the
// table and compares them. Row numbers are checked at each insert, BLOB contents at the end.
TEST_F(RowValuesTest, RandomInsertsUpdatesAndDeletesAgreeWithAModel) {
    auto owned = Catalog.NewTable(u"Random");
    owned->AddRowIDColumn();
    Add(*owned, u"N", TWDBDataType::Integer);
    Add(*owned, u"B", TWDBDataType::Blob);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    auto buffer = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(buffer.get());

    std::map<int32_t, ModelRow> model;
    // Deleted numbers are reused last in, first out. After rows 1 to 3 are inserted and 2 and then
    // 3 deleted, the next inserts get 3, then 2, then 4.
    std::vector<int32_t> freeRows;  // the model's free list, head last
    // The seed is fixed and the generator's sequence is defined by the C++ standard, so a failure
    // repeats with the same operations.
    std::mt19937 random(7);
    const int operations = 100000;
    for (int op = 0; op < operations; ++op) {
        // An empty table can only take an insert, since updates and deletes need a row to pick.
        const int kind = model.empty() ? 0 : static_cast<int>(random() % 3);
        if (kind == 0) {
            values.SetAllNull();
            ModelRow entry;
            entry.ID = rows.NextRowID();
            // The length runs from 0 to 699, so empty BLOBs occur as well. The fill byte is the
            // operation number modulo 256, which makes it likely that data from another row or an
            // older write is noticed.
            entry.Blob.assign(random() % 700, static_cast<uint8_t>(op));
            values.RowValue(0).SetAsInteger(entry.ID);
            values.RowValue(1).SetAsInteger(op);
            values.RowValue(2).SetAsBytes(entry.Blob);
            int32_t number = 0;
            int32_t counter = 0;
            navigator.InsertRow(rows.NextVersion(), values, number, counter);
            // With no free rows the live rows fill the table without gaps, so the next number is
            // the live count plus one. Otherwise the free list's head must be taken before the
            // table grows.
            const int32_t expectedNumber =
                freeRows.empty() ? static_cast<int32_t>(model.size() + 1) : freeRows.back();
            if (!freeRows.empty()) {
                freeRows.pop_back();
            }
            ASSERT_EQ(number, expectedNumber);
            model[number] = entry;
        } else {
            // The map is ordered by row number, so the random position picks the same row on each
            // run.
            auto it = model.begin();
            std::advance(it, static_cast<long>(random() % model.size()));
            const int32_t number = it->first;
            int32_t counter = 0;
            if (kind == 1) {
                bool restart = false;
                navigator.SetToRow(number, kNavigateForward, restart);
                TWDBRowsetRowValues& current = navigator.CurrentValues();
                // Updates go up to 1499 bytes while inserts stop at 699, so BLOBs both grow and
                // shrink over the run.
                it->second.Blob.assign(random() % 1500, static_cast<uint8_t>(op));
                current.RowValue(2).SetAsBytes(it->second.Blob);
                navigator.UpdateRow(current, number, counter);
            } else {
                navigator.DeleteRow(nullptr, number, counter);
                // The number goes to the end of the vector, the place the next insert takes it
                // from.
                freeRows.push_back(number);
                model.erase(it);
            }
        }
        // Commits at operation 0 and after every 997 further ones, so the series mixes changes
        // made before and after a commit.
        if (op % 997 == 0) {
            manager->Commit(false);
        }
    }
    manager->Commit(false);
    // Closing and reopening means the final walk sees what a newly opened table holds. The rowset
    // manager is asked for again and a new navigator is made on it.
    manager->Close();
    manager->Open();
    TWDBRowsetManager& reopened = *manager->GetRowsetManager();
    TWDBRowsetNavigator check(reopened);
    EXPECT_EQ(reopened.RowCount(), static_cast<int32_t>(model.size()));
    bool restart = false;
    int32_t seen = 0;
    // The body also runs when a step returns false without EOF being set; that row is checked once
    // and the break below then ends the walk.
    for (bool ok = check.FirstRow(restart); ok || !check.IsEOF(); ok = check.NextRow(restart)) {
        const int32_t number = check.GetCurrentRow();
        // This walk visits free rows too, so they are told apart by their status and must be
        // absent from the model.
        if (check.CurrentRow().Status() == kRowStatusFree) {
            EXPECT_EQ(model.count(number), 0u);
        } else {
            auto it = model.find(number);
            ASSERT_NE(it, model.end()) << number;
            EXPECT_EQ(check.CurrentValues().RowValue(0).GetAsInteger(), it->second.ID);
            EXPECT_EQ(check.CurrentValues().RowValue(2).GetAsBytes(), it->second.Blob) << number;
            ++seen;
        }
        if (!ok) {
            break;
        }
    }
    // Each live row was found in the model, so equal counts also show that no model row is missing
    // from the table.
    EXPECT_EQ(seen, static_cast<int32_t>(model.size()));
}

TEST_F(RowValuesTest, DeletedRowsAreReusedWithTheirBlobChains) {
    auto owned = Catalog.NewTable(u"Reuse");
    owned->AddRowIDColumn();
    Add(*owned, u"B", TWDBDataType::Blob);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    auto buffer = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(buffer.get());
    int32_t number = 0;
    int32_t counter = 0;
    for (int i = 1; i <= 10; ++i) {
        values.SetAllNull();
        values.RowValue(0).SetAsInteger(rows.NextRowID());
        values.RowValue(1).SetAsBytes(std::vector<uint8_t>(600, static_cast<uint8_t>(i)));
        navigator.InsertRow(rows.NextVersion(), values, number, counter);
    }
    // The block count is taken after ten BLOBs of 600 bytes are stored, as the mark that reusing a
    // row must not exceed.
    const int32_t blocks = manager->GetBlobManager()->GetBufferCount();
    // Row 5 is freed first and row 9 second, so 9 heads the free list and its link leads to 5.
    navigator.DeleteRow(nullptr, 5, counter);
    navigator.DeleteRow(nullptr, 9, counter);
    EXPECT_EQ(rows.FreeListHead(), 9);
    // Row 9's old chain, written by another row version, reads as empty.
    bool restart = false;
    navigator.SetToRow(9, kNavigateForward, restart);
    EXPECT_EQ(navigator.CurrentRow().Link(), 5);
    values.SetAllNull();
    values.RowValue(0).SetAsInteger(rows.NextRowID());
    // The new BLOB has 100 bytes where the freed row had 600, so it needs no more room than the
    // old one, and the block count has to stay as it was.
    values.RowValue(1).SetAsBytes(std::vector<uint8_t>(100, 0x77));
    navigator.InsertRow(rows.NextVersion(), values, number, counter);
    EXPECT_EQ(number, 9);
    EXPECT_EQ(manager->GetBlobManager()->GetBufferCount(), blocks);
    TWDBMemoryStream old(kStreamCharSetRaw);
    manager->ReadBlob(9, values.RowValue(1).GetBlobBlock(), false, old);
    EXPECT_EQ(old.Size(), 0);
    // The navigator last read row 9 while it was free, so it is set to that row again before the
    // values are read. The result must be the 100 new bytes with no remainder of the old 600.
    navigator.SetToRow(9, kNavigateForward, restart);
    EXPECT_EQ(navigator.CurrentValues().RowValue(1).GetAsBytes(), std::vector<uint8_t>(100, 0x77));

    // An emptied table keeps LastVersion.
    const int32_t lastVersion = rows.LastVersion();
    // Versions must go on rising after the table is emptied, so that a row written later does not
    // get a version already used by an earlier one.
    rows.EmptyFile();
    manager->Commit(false);
    EXPECT_EQ(rows.LastVersion(), lastVersion);
    EXPECT_GT(rows.NextVersion(), lastVersion);
}

TEST_F(RowValuesTest, ComputedColumnsEvaluateThroughTheTableManager) {
    auto owned = Catalog.NewTable(u"Computed");
    owned->AddRowIDColumn();
    Add(*owned, u"I", TWDBDataType::Integer);
    TWDBBaseTable& table = AddWithComputedC(std::move(owned));
    TWDBColumn& c = *table.Columns().FindColumn(u"C");
    // Marks the expression as compiled before the manager is opened. The token checked next is the
    // one that the evaluation callback later expects to be given.
    c.ComputedExpr()->SetCompiled(true);
    ASSERT_NE(c.ComputedExpr()->Token(), nullptr);
    auto manager = Open(table);
    // The callback returns a reference, so the result lives outside it and has to outlast each use
    // of the value.
    TWDBContainedValue result(1);
    result.SetDataType(TWDBDataType::Integer);
    int calls = 0;
    // The return type is spelled out because a deduced one would drop the reference and return a
    // copy. Index 1 is column I, and reading it from the row passed in makes the result follow
    // that row's current value.
    manager->OnEvaluate = [&](TWDBTableManager&, TWDBExprToken* token,
                              TWDBRowValues& row) -> const TWDBValue& {
        EXPECT_EQ(token, c.ComputedExpr()->Token());
        ++calls;
        result.SetAsInteger(row.RowValue(1).GetAsInteger() + 1);
        return result;
    };
    auto buffer = manager->GetRowsetManager()->CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(buffer.get());
    values.SetAllNull();
    values.RowValue(1).SetAsInteger(41);
    EXPECT_EQ(values.RowValue(2).GetAsInteger(), 42);
    EXPECT_EQ(values.RowValue(2).GetAsInteger(), 42);
    // The second read must come from the kept result: the value 42 alone would not show the
    // difference, so the calls are counted.
    EXPECT_EQ(calls, 1);  // evaluated once per cycle
    // Marking I modified marks the computed column and drops its result.
    values.ResetStates();
    values.RowValue(1).SetAsInteger(9);
    EXPECT_TRUE(values.RowValue(2).Modified());
    EXPECT_TRUE(values.RowModified());
    EXPECT_EQ(values.RowValue(2).GetAsInteger(), 10);
    // Stores into a computed column do nothing.
    values.RowValue(2).SetAsInteger(5);
    EXPECT_EQ(values.RowValue(2).GetAsInteger(), 10);

    // The row and its modified flags through a stream: a computed column's own flag is dropped.
    values.ResetStates();
    values.RowValue(2).SetModified(true);
    TWDBMemoryStream stream(kStreamCharSetUnicode);
    values.SaveRowToStream(stream, true);
    auto other = manager->GetRowsetManager()->CreateRowBuffer();
    TWDBRowsetRowValues copy(*manager, true);
    copy.SetRow(other.get());
    // Writing leaves the position at the end of the stream, so it is moved back to the start
    // before the load. The target row was not set to NULL first; the load is what fills it.
    stream.SetPosition(0);
    copy.LoadRowFromStream(stream, true);
    EXPECT_EQ(copy.RowValue(1).GetAsInteger(), 9);
    EXPECT_FALSE(copy.RowValue(1).Modified());
    EXPECT_FALSE(copy.RowValue(2).Modified());
    // Compare skips the internal row id.
    values.RowValue(0).SetAsInteger(1);
    copy.RowValue(0).SetAsInteger(2);
    EXPECT_EQ(values.Compare(copy, 0, false), 0);
}

TEST_F(RowValuesTest, FixedCharPadsAndUnicodeClobCountsCharacters) {
    auto owned = Catalog.NewTable(u"Texts2");
    owned->AddRowIDColumn();
    Add(*owned, u"F", TWDBDataType::Char, 4, kSubTypeFixed);
    TWDBColumn& clob = Add(*owned, u"L", TWDBDataType::Blob);
    clob.SetTypeQualifier(kSubTypeCharBlob);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    auto buffer = manager->GetRowsetManager()->CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(buffer.get());
    values.SetAllNull();
    // Goes over all columns, including the fixed text: a NULL fixed text must report NULL and not
    // a text of spaces.
    for (int32_t i = 0; i < values.Count(); ++i) {
        EXPECT_TRUE(values.RowValue(i).IsNull());
    }
    values.RowValue(1).SetAsString(u"ab");
    EXPECT_EQ(values.RowValue(1).GetAsString(), u"ab  ");
    values.RowValue(2).SetAsString(u"hello");
    // Length counts characters and data size counts bytes, so the five characters of "hello" give
    // 5 and 10 at two bytes each.
    EXPECT_EQ(values.RowValue(2).GetLength(), 5);
    EXPECT_EQ(values.RowValue(2).GetDataSize(), 10);
}

// A CLOB's text goes straight into its value's stream, and a new text replaces a stored one
// without the old chain being read: every length (none, one character, a whole block, several
// blocks) comes back byte for byte from the BLOB file in both character sets, and a stored row
// given a new text keeps its chain.
TEST_F(RowValuesTest, ClobTextsRoundTripByteForByte) {
    for (const int32_t charSet : {1, 0}) {
        SCOPED_TRACE(charSet);
        // The character set is chosen before the table is made and opened, and decides whether a
        // CLOB character takes two bytes (1) or one (0).
        Session.CharSet = charSet;
        auto owned = Catalog.NewTable(charSet == 1 ? u"ClobsU" : u"ClobsA");
        owned->AddRowIDColumn();
        TWDBColumn& clob = Add(*owned, u"L", TWDBDataType::Blob);
        clob.SetTypeQualifier(kSubTypeCharBlob);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        auto manager = Open(table);
        TWDBRowsetManager& rows = *manager->GetRowsetManager();
        const int32_t block = manager->GetBlobManager()->GetBufferSize();
        // Characters of every byte position, and one (U+20AC) that is 0x80 in code page 1252.
        auto text = [](int32_t length, char16_t seed) {
            std::u16string t;
            for (int32_t i = 0; i < length; ++i) {
                t.push_back(i % 7 == 3 ? u'\u20AC' : static_cast<char16_t>(u'A' + (seed + i) % 26));
            }
            return t;
        };
        // Computes the stored bytes without using the storage code. The euro sign becomes AC 20 in
        // Unicode and the single byte 80 otherwise.
        auto expectedBytes = [&](const std::u16string& t) {
            std::vector<uint8_t> bytes;
            for (char16_t c : t) {
                if (charSet == 1) {
                    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
                    bytes.push_back(static_cast<uint8_t>(c >> 8));
                } else {
                    bytes.push_back(c == u'\u20AC' ? 0x80 : static_cast<uint8_t>(c));
                }
            }
            return bytes;
        };
        // Lengths are in characters while blocks are in bytes. block / 2 characters make one
        // block's worth of bytes at two bytes each, and block characters do so at one byte each,
        // so both character sets meet the boundary.
        const std::vector<int32_t> lengths = {0,         1,         block / 2, block,
                                              block + 1, block * 3 + 5};
        TWDBRowsetNavigator navigator(rows);
        auto buffer = rows.CreateRowBuffer();
        TWDBRowsetRowValues values(*manager, true);
        values.SetRow(buffer.get());
        int32_t number = 0;
        int32_t counter = 0;
        for (size_t i = 0; i < lengths.size(); ++i) {
            values.SetAllNull();
            values.RowValue(0).SetAsInteger(rows.NextRowID());
            values.RowValue(1).SetAsString(text(lengths[i], static_cast<char16_t>(i)));
            navigator.InsertRow(rows.NextVersion(), values, number, counter);
        }
        manager->Commit(false);
        // Reads through a new navigator, so no value state of the writer can supply the answer.
        // The assertion on the row number returns from this lambda alone; the test itself goes on.
        auto check = [&](int32_t rowNumber, const std::u16string& expected) {
            SCOPED_TRACE(rowNumber);
            TWDBRowsetNavigator reader(rows);
            bool restart = false;
            reader.SetToRow(rowNumber, kNavigateForward, restart);
            ASSERT_EQ(reader.GetCurrentRow(), rowNumber);
            TWDBRowValue& value = reader.CurrentValues().RowValue(1);
            // Matters for row 1, whose text is empty: an empty CLOB has no bytes but is still not
            // NULL.
            EXPECT_FALSE(value.IsNull());
            const uint8_t* data = nullptr;
            int32_t count = 0;
            value.GetByteData(data, count);
            EXPECT_EQ(std::vector<uint8_t>(data, data + count), expectedBytes(expected));
            EXPECT_EQ(value.GetLength(), static_cast<int32_t>(expected.size()));
        };
        for (size_t i = 0; i < lengths.size(); ++i) {
            check(static_cast<int32_t>(i + 1), text(lengths[i], static_cast<char16_t>(i)));
        }

        // New texts over stored ones, the old chains never loaded: none shorter or equal to the
        // old takes a new block.
        const int32_t blocks = manager->GetBlobManager()->GetBufferCount();
        // Pairs of row number and new length. Row 6 shrinks from block * 3 + 5, row 4 keeps its
        // length, row 2 goes from one character to none and row 3 from half a block to one
        // character. Rows 1 and 5 are left alone and are checked as neighbours.
        const std::vector<std::pair<int32_t, int32_t>> replacements = {
            {6, block * 2}, {4, block}, {2, 0}, {3, 1}};
        for (const auto& [rowNumber, length] : replacements) {
            TWDBRowsetNavigator writer(rows);
            bool restart = false;
            writer.SetToRow(rowNumber, kNavigateForward, restart);
            values.SetAllNull();
            // Copies the stored row into the separate value list before the text is replaced. The
            // check after it shows that the copy did not load the BLOB, which is the state the new
            // text has to cope with.
            values.AssignRowValues(writer.CurrentValues());
            EXPECT_FALSE(static_cast<TWDBStaticRowValue&>(values.RowValue(1)).BlobLoaded());
            // The seed 'z' is 122, and 122 modulo 26 is 18, so these texts start with S. The old
            // ones started with A to F, so old bytes left in a chain of the same length would be
            // noticed.
            values.RowValue(1).SetAsString(text(length, u'z'));
            writer.UpdateRow(values, rowNumber, counter);
        }
        manager->Commit(false);
        EXPECT_EQ(manager->GetBlobManager()->GetBufferCount(), blocks);
        for (const auto& [rowNumber, length] : replacements) {
            check(rowNumber, text(length, u'z'));
        }
        check(1, text(lengths[0], 0));
        check(5, text(lengths[4], 4));
    }
}

// A list without computed values: whichever way its values were marked or loaded their BLOB
// (pairs of ways, so a value can be marked twice), a reset leaves every value unmarked and
// unloaded and the row unmodified; a marked value freed before the reset is forgotten.
TEST_F(RowValuesTest, ResetClearsEveryMarkedValueOfAStaticList) {
    auto owned = Catalog.NewTable(u"Marks");
    owned->AddRowIDColumn();
    Add(*owned, u"I", TWDBDataType::Integer);
    Add(*owned, u"J", TWDBDataType::Integer);
    Add(*owned, u"B", TWDBDataType::Blob);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    auto buffer = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(buffer.get());
    int32_t number = 0;
    int32_t counter = 0;
    values.SetAllNull();
    values.RowValue(0).SetAsInteger(rows.NextRowID());
    values.RowValue(3).SetAsBytes(std::vector<uint8_t>(300, 7));
    navigator.InsertRow(rows.NextVersion(), values, number, counter);
    manager->Commit(false);
    bool restart = false;
    navigator.SetToRow(number, kNavigateForward, restart);
    TWDBRowValues& current = navigator.CurrentValues();
    // Kept as a reference because asking for the bytes would load them; BlobLoaded looks at the
    // state without changing it. It stays valid below, where the value of another column is
    // replaced.
    auto& blob = static_cast<TWDBStaticRowValue&>(current.RowValue(3));
    // Six ways to leave state behind: storing a value, marking one, loading the BLOB, replacing
    // its bytes, marking the row and marking all values. Each is combined with each, itself
    // included, for 36 pairs.
    const std::vector<std::function<void()>> ways = {
        [&] { current.RowValue(1).SetAsInteger(1); },
        [&] { current.RowValue(1).SetModified(true); },
        [&] { (void)current.RowValue(3).GetAsBytes(); },
        [&] { current.RowValue(3).SetAsBytes(std::vector<uint8_t>{1, 2}); },
        [&] { current.SetRowModified(true); },
        [&] { current.SetModified(true); },
    };
    auto expectClean = [&] {
        EXPECT_FALSE(current.RowModified());
        for (int32_t i = 0; i < current.Count(); ++i) {
            EXPECT_FALSE(current.RowValue(i).Modified()) << i;
        }
        EXPECT_FALSE(blob.BlobLoaded());
    };
    for (size_t first = 0; first < ways.size(); ++first) {
        for (size_t second = 0; second < ways.size(); ++second) {
            SCOPED_TRACE(::testing::Message() << first << " then " << second);
            ways[first]();
            ways[second]();
            current.ResetStates();
            expectClean();
            // The second reset meets a list with nothing left to clear and must leave it as it is.
            current.ResetStates();
            expectClean();
        }
    }
    // The ways changed the BLOB's value but no update stored it. After the reset the value is read
    // from storage again and gives the 300 bytes of the insert, not the two set above.
    EXPECT_EQ(current.RowValue(3).GetAsBytes(), std::vector<uint8_t>(300, 7));
    // Marks J's value and then replaces the object. The list takes over the pointer released here,
    // and if it remembered marked values by address, the reset would reach the old object.
    current.RowValue(2).SetAsInteger(5);
    current.SetItem(2, current.CreateValue(2).release());
    current.RowValue(1).SetAsInteger(6);
    current.ResetStates();
    expectClean();
    // The number is kept in the row's bytes and not in the value object, so the new object still
    // reads 5.
    EXPECT_EQ(current.RowValue(2).GetAsInteger(), 5);
}

// Slots of odd size before a text leave it at an odd offset of the row; comparing it must not
// read characters unaligned (the sanitizer build checks), whatever comes before it.
TEST_F(RowValuesTest, TextAtAnyOffsetComparesByItsCharacters) {
    // With a 17-byte header, a five-byte row id, and a flag and count of three bytes, the
    // characters start at 25 without extra columns. A Boolean adds 2 and a SmallInt 3, so the five
    // cases give 25, 27, 28, 30 and 29: both odd and even offsets.
    const std::vector<std::vector<TWDBDataType>> before = {
        {},
        {TWDBDataType::Boolean},
        {TWDBDataType::SmallInt},
        {TWDBDataType::Boolean, TWDBDataType::SmallInt},
        {TWDBDataType::Boolean, TWDBDataType::Boolean},
    };
    int tableNumber = 0;
    for (const auto& columns : before) {
        SCOPED_TRACE(columns.size());
        // The tables of all five rounds stay in the same catalog, so each gets its own name, OddA
        // to OddE.
        auto owned = Catalog.NewTable(std::u16string(u"Odd") + char16_t(u'A' + tableNumber++));
        owned->AddRowIDColumn();
        int column = 0;
        for (TWDBDataType type : columns) {
            Add(*owned, std::u16string(u"C") + char16_t(u'A' + column++), type);
        }
        Add(*owned, u"T", TWDBDataType::Char, 8);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        auto manager = Open(table);
        auto first = manager->GetRowsetManager()->CreateRowBuffer();
        auto second = manager->GetRowsetManager()->CreateRowBuffer();
        TWDBRowsetRowValues a(*manager, true);
        TWDBRowsetRowValues b(*manager, true);
        a.SetRow(first.get());
        b.SetRow(second.get());
        a.SetAllNull();
        b.SetAllNull();
        // The row id has index 0, so the text comes right after the added columns: with two of
        // them it is index 3.
        const int32_t text = column + 1;
        a.RowValue(text).SetAsString(u"abc");
        b.RowValue(text).SetAsString(u"abd");
        // The texts differ in the third character alone, so the order can only come from comparing
        // as far as that. Both directions are checked, and then a value against itself.
        EXPECT_LT(a.RowValue(text).Compare(b.RowValue(text), 0, false, 0), 0);
        EXPECT_GT(b.RowValue(text).Compare(a.RowValue(text), 0, false, 0), 0);
        EXPECT_EQ(a.RowValue(text).Compare(a.RowValue(text), 0, false, 0), 0);
    }
}

TEST_F(RowValuesTest, NavigatorWalksRowsInPhysicalOrder) {
    auto owned = Catalog.NewTable(u"Walk");
    owned->AddRowIDColumn();
    Add(*owned, u"N", TWDBDataType::Integer);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    auto manager = Open(table);
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    bool restart = false;
    // On an empty table there is no row to stand on: the move fails and both end marks are set.
    EXPECT_FALSE(navigator.FirstRow(restart));
    EXPECT_TRUE(navigator.IsBOF() && navigator.IsEOF());
    auto buffer = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, true);
    values.SetRow(buffer.get());
    int32_t number = 0;
    int32_t counter = 0;
    for (int32_t i = 1; i <= 5; ++i) {
        values.SetAllNull();
        values.RowValue(0).SetAsInteger(rows.NextRowID());
        values.RowValue(1).SetAsInteger(i * 10);
        navigator.InsertRow(rows.NextVersion(), values, number, counter);
    }
    manager->Commit(false);
    EXPECT_EQ(navigator.GetRowCount(), 5);
    EXPECT_TRUE(navigator.LastRow(restart));  // the last row, with EOF set
    EXPECT_EQ(navigator.GetCurrentRow(), 5);
    EXPECT_TRUE(navigator.IsEOF());
    EXPECT_TRUE(navigator.PriorRow(restart));
    EXPECT_EQ(navigator.GetCurrentRow(), 4);
    EXPECT_EQ(navigator.CurrentValues().RowValue(1).GetAsInteger(), 40);
    // Starts on row 4 of 5, so two steps would pass the last row and at least one of them has to
    // return false.
    EXPECT_FALSE(navigator.NextRow(restart) && navigator.NextRow(restart));
    EXPECT_TRUE(navigator.IsEOF());
    // Row 0 does not exist; moving forward from it lands on row 1 and counts as the beginning of
    // the table.
    navigator.SetToRow(0, kNavigateForward, restart);
    EXPECT_EQ(navigator.GetCurrentRow(), 1);
    EXPECT_TRUE(navigator.IsBOF());
    EXPECT_FALSE(navigator.PriorRow(restart));

    // FindRow compares the values, skipping the internal row id.
    values.SetAllNull();
    // No row has the id 99, so finding one shows that the id takes no part in the comparison.
    values.RowValue(0).SetAsInteger(99);
    values.RowValue(1).SetAsInteger(30);
    // A result of 0 means found, with the navigator left on the match: 30 was stored in row 3. A
    // result of 1 means that no row matched.
    EXPECT_EQ(navigator.FindRow(values, 0, false, restart), 0);
    EXPECT_EQ(navigator.GetCurrentRow(), 3);
    values.RowValue(1).SetAsInteger(31);
    EXPECT_EQ(navigator.FindRow(values, 0, false, restart), 1);
    // A deleted row is passed over by FindRow.
    navigator.DeleteRow(nullptr, 3, counter);
    values.RowValue(1).SetAsInteger(30);
    EXPECT_EQ(navigator.FindRow(values, 0, false, restart), 1);
}

// A walk rebinds one value list to every row: what a value held for one row (its modified
// flag, its loaded BLOB, its computed result) must not show on the next.
TEST_F(RowValuesTest, ValueStatesDoNotOutliveTheirRowInAWalk) {
    auto owned = Catalog.NewTable(u"States");
    owned->AddRowIDColumn();
    Add(*owned, u"I", TWDBDataType::Integer);
    Add(*owned, u"B", TWDBDataType::Blob);
    TWDBBaseTable& table = AddWithComputedC(std::move(owned));
    table.Columns().FindColumn(u"C")->ComputedExpr()->SetCompiled(true);
    auto manager = Open(table);
    TWDBContainedValue result(1);
    result.SetDataType(TWDBDataType::Integer);
    // Answers with I + 1 of the row it is given. A result kept from the row before would be one
    // too low on the next row of the walk.
    manager->OnEvaluate = [&](TWDBTableManager&, TWDBExprToken*,
                              TWDBRowValues& row) -> const TWDBValue& {
        result.SetAsInteger(row.RowValue(1).GetAsInteger() + 1);
        return result;
    };
    TWDBRowsetManager& rows = *manager->GetRowsetManager();
    TWDBRowsetNavigator navigator(rows);
    auto buffer = rows.CreateRowBuffer();
    TWDBRowsetRowValues values(*manager, false);
    values.SetRow(buffer.get());
    int32_t number = 0;
    int32_t counter = 0;
    for (int32_t i = 1; i <= 4; ++i) {
        values.SetAllNull();
        values.RowValue(0).SetAsInteger(rows.NextRowID());
        values.RowValue(1).SetAsInteger(i);
        values.RowValue(2).SetAsBytes(std::vector<uint8_t>(300, static_cast<uint8_t>(i)));
        navigator.InsertRow(rows.NextVersion(), values, number, counter);
    }
    manager->Commit(false);
    // Each row of the walk: some rows read the BLOB or mark a value, some read nothing.
    bool restart = false;
    int32_t i = 1;
    for (bool ok = navigator.FirstRow(restart); ok; ok = navigator.NextRow(restart), ++i) {
        SCOPED_TRACE(i);
        TWDBRowValues& current = navigator.CurrentValues();
        // The marks are checked before anything is read or changed on this row, so a mark seen
        // here can only have come from the row before. Row 3 is the telling one, since row 2 gets
        // marked.
        EXPECT_FALSE(current.RowModified());
        EXPECT_FALSE(current.RowValue(1).Modified());
        EXPECT_EQ(current.RowValue(3).GetAsInteger(), i + 1);
        // BLOBs are read on rows 1 and 3 only. Row 3 must return its own bytes although the same
        // value object last loaded those of row 1.
        if (i % 2 == 1) {
            EXPECT_EQ(current.RowValue(2).GetAsBytes(),
                      std::vector<uint8_t>(300, static_cast<uint8_t>(i)));
        }
        if (i == 2) {
            current.RowValue(1).SetModified(true);
        }
    }
    // The counter starts at 1 and goes up once after each row, including the last, so four rows
    // leave it at 5.
    EXPECT_EQ(i, 5);
    // Back over the rows whose BLOB was read: each reads its own.
    for (int32_t n : {1, 3, 2}) {
        navigator.SetToRow(n, kNavigateForward, restart);
        EXPECT_EQ(navigator.CurrentValues().RowValue(2).GetAsBytes(),
                  std::vector<uint8_t>(300, static_cast<uint8_t>(n)));
    }
}

TEST(RowLocksTest, FirstLockStaysAndBorrowedLocksAreNotFreed) {
    TWDBRowLocks locks;
    TWDBHandleObject first;
    TWDBHandleObject second;
    locks.AddLock(&first, 7, false);
    // Row 7 is already locked, so this second request changes neither the holder nor the
    // transaction flag.
    locks.AddLock(&second, 7, true);
    TWDBRowLock* lock = nullptr;
    ASSERT_TRUE(locks.GetLock(7, lock));
    EXPECT_EQ(lock->Owner, &first);
    EXPECT_FALSE(lock->TransactionLock);
    // This lock lives on the test's stack and the set is merely given its address. Clear has to
    // forget it without deleting it, and reading its holder afterwards checks that it was left
    // alone.
    TWDBRowLock borrowed(&second, true);
    locks.AddLockEntry(3, &borrowed);
    // The row number is both input and output: the search returns the next locked row above it.
    // Starting from 0 it gives 3, then 7, then nothing.
    int32_t row = 0;
    ASSERT_TRUE(locks.FindNextLockedRow(row));
    EXPECT_EQ(row, 3);
    ASSERT_TRUE(locks.FindNextLock(row, lock));
    EXPECT_EQ(row, 7);
    EXPECT_FALSE(locks.FindNextLockedRow(row));
    locks.RemoveLock(7);
    EXPECT_FALSE(locks.IsLocked(7));
    locks.Clear();
    EXPECT_FALSE(locks.IsLocked(3));
    EXPECT_EQ(borrowed.Owner, &second);
}

// Locks without holder kept to the end of the transaction go to runs when they come in ascending
// order; every question must answer as if each row had its own lock. A model map checks a mix
// of run rows and object rows, moves both ways, removals inside runs and the walk in row order.
TEST(RowLocksTest, RunRowsAnswerAsLockObjects) {
    TWDBRowLocks kept;
    TWDBRowLocks held(true);
    TWDBHandleObject owner;
    std::map<int32_t, std::pair<TWDBHandleObject*, bool>> keptModel;
    std::map<int32_t, std::pair<TWDBHandleObject*, bool>> heldModel;
    // Compares a set with its model in two ways: by walking it, which checks order, holders and
    // flags, and by asking for each row from 0 to 59, which also covers rows that must not be
    // locked. Rows from 60 up are covered by the walk alone.
    auto check = [&](const TWDBRowLocks& locks, const auto& model) {
        std::vector<int32_t> walked;
        int32_t row = 0;
        TWDBRowLock* lock = nullptr;
        while (locks.FindNextLock(row, lock)) {
            walked.push_back(row);
            ASSERT_TRUE(model.count(row)) << row;
            EXPECT_EQ(lock->Owner, model.at(row).first) << row;
            EXPECT_EQ(lock->TransactionLock, model.at(row).second) << row;
        }
        std::vector<int32_t> expected;
        for (const auto& entry : model) {
            expected.push_back(entry.first);
        }
        EXPECT_EQ(walked, expected);
        for (int32_t r = 0; r < 60; ++r) {
            EXPECT_EQ(locks.IsLocked(r), model.count(r) > 0) << r;
        }
    };
    // Ascending rows with gaps (runs), one out of order and one with a holder (objects).
    for (int32_t row : {5, 6, 7, 10, 11, 3, 12, 20}) {
        kept.AddLock(nullptr, row, true);
        keptModel[row] = {nullptr, true};
    }
    kept.AddLock(&owner, 30, false);
    keptModel[30] = {&owner, false};
    kept.AddLock(nullptr, 31, true);
    keptModel[31] = {nullptr, true};
    // Row 6 lies inside the rows 5 to 7 kept without a holder. It already counts as locked, so the
    // new holder is ignored and the model is left unchanged.
    kept.AddLock(&owner, 6, false);  // the first lock stays
    kept.AddLock(&owner, 32, false);  // held right after the last run: the run stops before it
    // Row 32 has a holder already, so this request must not replace it, although 31 just before it
    // and 33 just after it are kept without one.
    kept.AddLock(nullptr, 32, true);
    keptModel[32] = {&owner, false};
    kept.AddLock(nullptr, 33, true);
    keptModel[33] = {nullptr, true};
    check(kept, keptModel);
    // A run row taken back by a holder, then kept again; the middle of a run removed.
    kept.MoveLock(6, held, &owner, true);
    keptModel.erase(6);
    heldModel[6] = {&owner, true};
    // Removes the middle of 10 to 12, leaving 10 and 12 as separate locked rows.
    kept.RemoveLock(11);
    keptModel.erase(11);
    held.AddLock(&owner, 40, false);
    heldModel[40] = {&owner, false};
    check(kept, keptModel);
    check(held, heldModel);
    held.MoveLock(40, kept, nullptr, true);
    heldModel.erase(40);
    keptModel[40] = {nullptr, true};
    // Row 6 returns between 5 and 7, far below the last kept row, so it comes back out of
    // ascending order.
    held.MoveLock(6, kept, nullptr, true);
    heldModel.erase(6);
    keptModel[6] = {nullptr, true};
    check(kept, keptModel);
    check(held, heldModel);
    // Loops over a copy because the body erases from the model, and erasing the current entry
    // would invalidate the iterator of a loop over the model itself. The full check after each
    // removal catches a row lost or revived by taking out its neighbour.
    for (const auto& entry : std::map(keptModel)) {
        kept.RemoveLock(entry.first);
        keptModel.erase(entry.first);
        check(kept, keptModel);
    }
    kept.AddLock(nullptr, 2, true);
    // Clear has to drop rows kept without a holder as well as lock objects.
    kept.Clear();
    EXPECT_FALSE(kept.IsLocked(2));
}

// A transaction's release takes every locked row at once: lock objects (owned and borrowed)
// and kept runs merged in row order with neighbours joined, the set left empty, the borrowed
// lock left to its owner; a set that keeps its nodes, filled and emptied, answers as empty and
// takes new locks again.
TEST(RowLocksTest, TakenRunsJoinObjectsAndRunsInRowOrder) {
    // Both kinds of set must give the same answers, so the whole sequence runs once for each.
    for (bool keepNodes : {false, true}) {
        SCOPED_TRACE(keepNodes);
        TWDBRowLocks locks(keepNodes);
        TWDBHandleObject owner;
        for (int32_t row : {10, 11, 12, 20, 21, 300, 301}) {
            locks.AddLock(nullptr, row, true);  // runs
        }
        locks.AddLock(&owner, 9, false);    // joins the run 10-12 from below
        locks.AddLock(nullptr, 13, false);  // and from above (an object: not a run lock)
        locks.AddLock(&owner, 1, true);
        locks.AddLock(&owner, 256, false);  // leaf edges
        locks.AddLock(&owner, 257, false);
        locks.AddLock(&owner, 70000, false);
        TWDBRowLock borrowed(&owner, true);
        locks.AddLockEntry(22, &borrowed);  // joins the run 20-21
        // The list starts with an entry that matches no lock. It must be gone afterwards, because
        // the call replaces the list's contents and does not append to them.
        std::vector<TWDBRowLocks::TRun> runs{{99, 99}};
        locks.TakeLockedRuns(runs);
        // A run is a first row and a count, so {9, 5} is rows 9 to 13: the run 10 to 12 with an
        // object joined at each end. Rows 256 and 257 join in the same way although both are
        // objects, and the six runs cover all 14 locked rows.
        const std::vector<TWDBRowLocks::TRun> expected = {
            {1, 1}, {9, 5}, {20, 3}, {256, 2}, {300, 2}, {70000, 1}};
        EXPECT_EQ(runs, expected);
        EXPECT_EQ(borrowed.Owner, &owner);
        int32_t row = 0;
        EXPECT_FALSE(locks.FindNextLockedRow(row));
        for (int32_t r : {1, 9, 10, 13, 22, 256, 301, 70000}) {
            EXPECT_FALSE(locks.IsLocked(r)) << r;
        }
        // Taking from a set that is already empty clears the list again, so the runs of the first
        // call are not reported twice.
        locks.TakeLockedRuns(runs);
        EXPECT_TRUE(runs.empty());
        // Filled with objects and emptied one by one, then locked again.
        for (int32_t r = 1; r <= 600; r += 7) {
            locks.AddLock(&owner, r, false);
        }
        for (int32_t r = 1; r <= 600; r += 7) {
            locks.RemoveLock(r);
        }
        EXPECT_FALSE(locks.IsLocked(8));
        // Row 8 was locked and released by the loops above and row 9 was not. Both must now be
        // locked, while 15, which was also released, must not come back.
        locks.AddLock(&owner, 8, false);
        locks.AddLock(nullptr, 9, true);
        EXPECT_TRUE(locks.IsLocked(8));
        EXPECT_TRUE(locks.IsLocked(9));
        EXPECT_FALSE(locks.IsLocked(15));
        locks.TakeLockedRuns(runs);
        // An object on row 8 and a kept row 9 join into one run of two, just as they do in a set
        // that was not used before.
        EXPECT_EQ(runs, (std::vector<TWDBRowLocks::TRun>{{8, 2}}));
    }
}

}  // namespace
}  // namespace wrendb
