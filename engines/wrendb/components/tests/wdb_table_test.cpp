/*
 * Checks a table component from the caller's side: set up while closed, opened with a filter, read
 * or edited through its fields, then closed. The tests follow a value from the stored row through
 * an edit, its validation, and Post or Cancel, and check that a failed open or a close leaves
 * nothing held in the database. Field reads are tested both for the fields the table makes and for
 * fields created before the open, since both must give the same answers. The rows come from a
 * constructor that fills a log table with known values.
 */
#include "engines/wrendb/components/wdb_table.h"

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"
#include "platform/data/field.h"

namespace wrendb {
namespace {

using platform::Variant;
using testing::SessionFixture;

// A mail log of five rows as the tray keeps it: the identity Log_ID numbers them 1 to 5.
class TableTest : public SessionFixture {
protected:
    // The last value given for Log_ID marks it as the identity column, so the rows below leave it
    // empty and the engine numbers them.
    TableTest() {
        CreateData();
        CreateTable(u"EMAIL_LOG", {{u"Log_ID", TWDBDataType::Integer, 0, 0, 0, true},
                                   {u"Sent", TWDBDataType::Timestamp},
                                   {u"Recipient", TWDBDataType::Char, 60},
                                   {u"Subject", TWDBDataType::Char, 80},
                                   {u"Body", TWDBDataType::Blob, 0, kSubTypeCharBlob},
                                   {u"Attempts", TWDBDataType::Integer}});
        std::vector<std::vector<Variant>> rows;
        // The row number shows up again in the recipient, r1 to r5, and in Attempts. The recipient
        // is built from one digit character, so this works for up to nine rows.
        for (int i = 1; i <= 5; ++i) {
            rows.push_back({Variant(), Variant(), Variant(std::u16string{u'r', char16_t(u'0' + i)}),
                            Variant(u"subject"), Variant(), Variant(i)});
        }
        AppendRows(u"EMAIL_LOG", rows);
    }

    // Set up the way the tray does it, closed.
    static void Prepare(TWDBTable& table, std::u16string_view name, bool readOnly) {
        table.SetDatabaseName(u"DB");
        table.SetSessionName(u"Test");
        table.SetTableName(std::u16string(name));
        // Filtering is switched on before there is any filter text; a test that needs a filter
        // sets its own before the open, and the others see all five rows.
        table.SetFiltered(true);
        table.SetFilterOptions(platform::TFilterOptions{platform::TFilterOption::foCaseInsensitive,
                                                        platform::TFilterOption::foNoPartialCompare});
        table.SetReadOnly(readOnly);
        table.SetName(u"DynamicTable");
    }
};

TEST_F(TableTest, FilterReadsOnlyTheMatchingRows) {
    TWDBTable table;
    Prepare(table, u"EMAIL_LOG", true);
    table.SetFilter(u"Log_ID >= 3");
    table.Open();
    // The record count follows the filter: 3 of the 5 rows, not the size of the table.
    EXPECT_EQ(table.RecordCount(), 3);
    std::vector<int> ids;
    for (; !table.Eof(); table.Next()) {
        ids.push_back(table.FieldByName(u"Log_ID")->AsInteger());
    }
    EXPECT_EQ(ids, (std::vector<int>{3, 4, 5}));
    EXPECT_FALSE(table.CanModify());
    // A read-only table refuses at Insert, before any field could be changed.
    EXPECT_THROW(table.Insert(), platform::Exception);
}

TEST_F(TableTest, InsertPostShowsTheStoredRowAndItsIdentity) {
    // The half is exact in binary, so the stored time can be compared without rounding.
    const double sent = 46000.5;
    {
        // The writing table lives in a scope of its own and is gone before the row is read back,
        // so the values must come from storage.
        TWDBTable table;
        Prepare(table, u"EMAIL_LOG", false);
        // The filter matches none of the five rows, but it will match the new one, whose identity
        // is 6.
        table.SetFilter(u"Log_ID >= 6");
        table.Open();
        EXPECT_TRUE(table.CanModify());
        EXPECT_EQ(table.RecordCount(), 0);
        table.Insert();
        table.FieldByName(u"Sent")->SetAsDateTime(sent);
        // The apostrophe here and the line break in the body must come back unchanged.
        table.FieldByName(u"Recipient")->SetAsString(u"it's@example.org");
        table.FieldByName(u"Subject")->SetAsString(u"Overdue service");
        table.FieldByName(u"Body")->SetAsString(u"line one\nline two");
        table.FieldByName(u"Attempts")->SetAsInteger(2);
        table.Post();
        // Log_ID was not assigned: after Post the table shows the row as stored, with the number
        // the engine gave it, without being opened again.
        EXPECT_EQ(table.FieldByName(u"Log_ID")->AsInteger(), 6);
        table.Close();
    }
    // Read back through a table of its own: every value as stored, and the filter counts it.
    TWDBTable table;
    Prepare(table, u"EMAIL_LOG", true);
    table.SetFilter(u"Log_ID >= 6");
    table.Open();
    ASSERT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.FieldByName(u"Log_ID")->AsInteger(), 6);
    EXPECT_DOUBLE_EQ(table.FieldByName(u"Sent")->AsDateTime(), sent);
    EXPECT_EQ(table.FieldByName(u"Recipient")->AsString(), u"it's@example.org");
    EXPECT_EQ(table.FieldByName(u"Subject")->AsString(), u"Overdue service");
    EXPECT_EQ(table.FieldByName(u"Body")->AsString(), u"line one\nline two");
    EXPECT_EQ(table.FieldByName(u"Attempts")->AsInteger(), 2);
}

TEST_F(TableTest, AnUnknownTableOrDatabaseFailsWith401AndHoldsNothing) {
    // An unknown name and an empty one must fail alike, with the same code.
    for (std::u16string_view name : {u"NO_SUCH_TABLE", u""}) {
        SCOPED_TRACE(platform::text::U8(std::u16string(name)));
        TWDBTable table;
        Prepare(table, name, false);
        int32_t code = 0;
        testing::RaisedMessage([&] { table.Open(); }, &code);
        EXPECT_EQ(code, 401);
        EXPECT_FALSE(table.Active());
        // The open had already to reach for the database when it failed, so the link must be
        // undone, not just the table left closed.
        EXPECT_EQ(table.Database(), nullptr);
    }
    // A database the configuration does not hold fails as the engine says, holding nothing.
    {
        TWDBTable table;
        Prepare(table, u"EMAIL_LOG", false);
        // Replaces the name set by Prepare, so now it is the database that cannot be found.
        table.SetDatabaseName(u"Nowhere");
        int32_t code = 0;
        const std::string message = testing::RaisedMessage([&] { table.Open(); }, &code);
        EXPECT_EQ(code, 401) << message;
        EXPECT_FALSE(table.Active());
        EXPECT_EQ(table.Database(), nullptr);
    }
    // The database let go is still usable: the next table opens.
    TWDBTable table;
    Prepare(table, u"EMAIL_LOG", false);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(TableTest, EachCloseGivesBackItsCursor) {
    // The tray makes one table per call: a close that kept its cursor registered would fill the
    // database's registry and free the cursor a second time when the database closes.
    Database->Open();
    for (int i = 0; i < 20; ++i) {
        TWDBTable table;
        // Even rounds open the table read-only and odd rounds for editing, so both kinds of cursor
        // are checked.
        Prepare(table, u"EMAIL_LOG", i % 2 == 0);
        table.Open();
        ASSERT_EQ(table.RecordCount(), 5);
        table.Close();
        int32_t next = 0;
        TWDBHandleObject* cursor = nullptr;
        // The search starts at 0 and must find nothing, which means that the registry is empty
        // after each close and not just after the last one.
        ASSERT_FALSE(Database->DatabaseManager()->Cursors().FindNext(next, cursor));
    }
}

TEST_F(TableTest, TextFieldsReadTheRowTheEditAndTheValueBeingValidated) {
    // The fields the table makes itself, and a persistent field made before the open.
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "default");
        TWDBTable table;
        Prepare(table, u"EMAIL_LOG", false);
        table.SetFilter(u"Log_ID = 1");
        if (persistent) {
            // Only Recipient is created by hand, with the type and size of the column, so both
            // rounds can expect the same results.
            table.CreateField(platform::TFieldType::ftWideString, u"Recipient",
                              platform::TFieldKind::fkData, 60);
        }
        table.Open();
        platform::TField& recipient = *table.FieldByName(u"Recipient");
        ASSERT_EQ(recipient.DataType(), platform::TFieldType::ftWideString);
        EXPECT_EQ(recipient.AsString(), u"r1");
        table.Edit();
        // OnValidate sees the new value, not the row's.
        std::u16string seen;
        // The handler stores into a local variable of this round, so it is removed again before
        // the field is changed further.
        recipient.OnValidate = [&](platform::TField& sender) { seen = sender.AsString(); };
        recipient.SetAsString(u"validated");
        EXPECT_EQ(seen, u"validated");
        recipient.OnValidate = nullptr;
        EXPECT_EQ(recipient.AsString(), u"validated");
        // Longer than the column: cut to its 60 characters.
        recipient.SetAsString(std::u16string(70, u'x'));
        EXPECT_EQ(recipient.AsString(), std::u16string(60, u'x'));
        // A cleared field is null and reads as an empty text; the two are told apart by IsNull.
        recipient.Clear();
        EXPECT_TRUE(recipient.IsNull());
        EXPECT_EQ(recipient.AsString(), u"");
        // Cancel drops the validated, cut and cleared values together, and the field reads the
        // stored row again.
        table.Cancel();
        EXPECT_EQ(recipient.AsString(), u"r1");
    }
}

TEST_F(TableTest, NumberFieldsReadTheRowTheEditAndTheValueBeingValidated) {
    // One column for each number type, so that each kind of field is read from the row, from an
    // edit and as a null.
    CreateTable(u"NUMBERS", {{u"Id", TWDBDataType::Integer, 0, 0, 0, true},
                             {u"Small", TWDBDataType::SmallInt},
                             {u"Count", TWDBDataType::Integer},
                             {u"Big", TWDBDataType::BigInt},
                             {u"Amount", TWDBDataType::Float}});
    // 5000000000 is above 2147483647, the largest 32-bit value, so Big can be read whole just as a
    // large integer. The second row is null except for its identity.
    AppendRows(u"NUMBERS", {{Variant(), Variant(int16_t(-7)), Variant(42),
                             Variant(int64_t(5000000000)), Variant(2.5)},
                            {Variant(), Variant(), Variant(), Variant(), Variant()}});
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "default");
        TWDBTable table;
        Prepare(table, u"NUMBERS", false);
        if (persistent) {
            // The types must be the ones the table would choose itself, since the checks below are
            // the same for both rounds.
            for (const auto& [type, name] :
                 {std::pair{platform::TFieldType::ftAutoInc, u"Id"},
                  std::pair{platform::TFieldType::ftSmallint, u"Small"},
                  std::pair{platform::TFieldType::ftInteger, u"Count"},
                  std::pair{platform::TFieldType::ftLargeint, u"Big"},
                  std::pair{platform::TFieldType::ftFloat, u"Amount"}}) {
                table.CreateField(type, name, platform::TFieldKind::fkData);
            }
        }
        table.Open();
        platform::TField& id = *table.FieldByName(u"Id");
        platform::TField& small = *table.FieldByName(u"Small");
        platform::TField& count = *table.FieldByName(u"Count");
        platform::TField& big = *table.FieldByName(u"Big");
        platform::TField& amount = *table.FieldByName(u"Amount");
        ASSERT_EQ(id.DataType(), platform::TFieldType::ftAutoInc);
        ASSERT_EQ(small.DataType(), platform::TFieldType::ftSmallint);
        ASSERT_EQ(big.DataType(), platform::TFieldType::ftLargeint);
        EXPECT_EQ(id.AsInteger(), 1);
        EXPECT_EQ(small.AsInteger(), -7);
        EXPECT_EQ(count.AsInteger(), 42);
        // A number field converts on reading, so the same 42 is available as a float and as text.
        EXPECT_EQ(count.AsFloat(), 42.0);
        EXPECT_EQ(count.AsString(), u"42");
        EXPECT_EQ(big.AsLargeInt(), 5000000000);
        EXPECT_THROW(big.AsInteger(), platform::Exception);  // outside the 32-bit range
        EXPECT_EQ(amount.AsFloat(), 2.5);
        EXPECT_EQ(amount.AsInteger(), 2);  // rounds half to even, as the platform field does
        table.Edit();
        // OnValidate sees the new value, not the row's.
        int32_t seen = 0;
        count.OnValidate = [&](platform::TField& sender) { seen = sender.AsInteger(); };
        // The handler must already see 43 while the stored row still holds 42.
        count.SetAsInteger(43);
        EXPECT_EQ(seen, 43);
        count.OnValidate = nullptr;
        EXPECT_EQ(count.AsInteger(), 43);
        amount.SetAsFloat(-1.25);
        EXPECT_EQ(amount.AsFloat(), -1.25);
        table.Cancel();
        EXPECT_EQ(count.AsInteger(), 42);
        EXPECT_EQ(amount.AsFloat(), 2.5);
        // Nulls read as 0, as the platform fields read them.
        table.Next();
        // The identity is left out because it has a value in this row as well.
        for (platform::TField* field : {&small, &count, &big, &amount}) {
            EXPECT_TRUE(field->IsNull());
            EXPECT_EQ(field->AsLargeInt(), 0);
            EXPECT_EQ(field->AsFloat(), 0.0);
            EXPECT_EQ(field->AsString(), u"");
        }
    }
}

TEST_F(TableTest, TableNameChangesOnlyWhileClosed) {
    TWDBTable table;
    Prepare(table, u"EMAIL_LOG", false);
    table.Open();
    // The refused change must leave the old name in place, not half-applied.
    EXPECT_THROW(table.SetTableName(u"OTHER"), platform::Exception);
    EXPECT_EQ(table.TableName(), u"EMAIL_LOG");
}

}  // namespace
}  // namespace wrendb
