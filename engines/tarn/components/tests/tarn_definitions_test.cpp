/*
 * These tests check how field and index definitions accept, refuse and copy their settings, and
 * how engine field descriptors become definition values. The definitions are built on a plain test
 * table, while the conversion test first creates a real table in a temporary folder and reads its
 * descriptors back through a cursor. Refusals are caught with MessageOf, which yields the
 * exception's text, or "(no error)" when nothing was raised.
 */
#include "engines/tarn/components/tarn_definitions.h"

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/field_descriptor.h"

namespace tarn {
namespace {

using platform::TFieldType;
using platform::TIndexOption;
using testing::MessageOf;

TEST(TarnFieldDefsTest, SizeRuleKeepsTheRefusedValue) {
    testing::TTestTable table;
    TTarnFieldDefs defs(&table);
    TTarnFieldDef& def = defs.AddFieldDef();
    def.SetDataType(TFieldType::ftString);
    EXPECT_EQ(def.Size(), 20);
    // SetSize stores the value before it raises, so the refused 600 is still there afterwards.
    // Callers that need a clean definition have to set a good size again.
    EXPECT_EQ(MessageOf([&] { def.SetSize(600); }), u"Invalid field size");
    EXPECT_EQ(def.Size(), 600);
    // An exception here would fail the test, so this call also pins 512 as an accepted string
    // size, in contrast to the 600 above and the 513 of the GUID row below.
    def.SetSize(512);

    struct Case {
        TFieldType type;
        int size;
        bool ok;
    };
    // One definition serves all rows. The same number can pass for one type and fail for another:
    // BCD takes 32 but not 33, and an integer refuses even its natural 4.
    const Case cases[] = {
        {TFieldType::ftBCD, 33, false},
        {TFieldType::ftBCD, 32, true},
        {TFieldType::ftInteger, 4, false},
        {TFieldType::ftBytes, 0, true},
        {TFieldType::ftGuid, 513, false},
        {TFieldType::ftVarBytes, 1, true},
        // Only the low 16 bits count.
        {TFieldType::ftString, 65536 + 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        SCOPED_TRACE(c.size);
        // The type has to be set before the size, because the size is judged by the type in force
        // at that moment.
        def.SetDataType(c.type);
        const std::u16string message = MessageOf([&] { def.SetSize(c.size); });
        EXPECT_EQ(message, c.ok ? u"(no error)" : u"Invalid field size");
    }
}

TEST(TarnFieldDefsTest, AddRefusesAndLeavesNothingBehind) {
    testing::TTestTable table;
    TTarnFieldDefs defs(&table);
    EXPECT_EQ(MessageOf([&] { defs.Add({.Name = u""}); }), u"Field name missing");
    EXPECT_EQ(MessageOf([&] {
                  defs.Add({.Name = u"Big", .DataType = TFieldType::ftString, .Size = 600});
              }),
              u"Invalid field size");
    // Unlike a bare SetSize, which keeps the refused value, a refused Add must leave no half-made
    // item in the list, whether the name or the size was at fault.
    EXPECT_EQ(defs.Count(), 0);
    TTarnFieldDef& name = defs.Add({.FieldNo = 3,
                                    .Name = u"Name",
                                    .DataType = TFieldType::ftString,
                                    .Size = 40,
                                    .Required = true,
                                    .DefaultValue = u"x",
                                    .CharCase = TFieldCharCase::fcUpperCase});
    EXPECT_EQ(name.FieldNo(), 3);
    EXPECT_TRUE(name.Required());
    // The addresses are compared: lookup ignores case and hands out the stored item itself, the
    // one Add returned a reference to.
    EXPECT_EQ(&defs.Find(u"NAME"), &name);
    EXPECT_EQ(MessageOf([&] { defs.Find(u"Other"); }), u"Field 'Other' not found");

    TTarnFieldDefs copy(&table);
    // DefaultValue and CharCase must survive a copy between two definitions of this kind.
    copy.AddFieldDef().Assign(name);
    EXPECT_EQ(copy.Items(0).DefaultValue(), u"x");
    EXPECT_EQ(copy.Items(0).CharCase(), TFieldCharCase::fcUpperCase);
    platform::TFieldDefs plain(&table);
    // The target here is the platform's own definition class, so AssignTo has to carry the size
    // and the Required flag across to another type.
    name.AssignTo(plain.AddFieldDef());
    EXPECT_EQ(plain.Items(0).Size(), 40);
    EXPECT_TRUE(plain.Items(0).Required());
}

TEST(TarnIndexDefsTest, OptionsFieldsAndFinds) {
    testing::TTestTable table;
    TTarnIndexDefs defs(&table);
    TTarnIndexDef& primary = defs.Add(u"", u"ID", {TIndexOption::ixPrimary});
    // The primary index has an empty name, so the display name falls back to a fixed placeholder.
    EXPECT_EQ(primary.DisplayName(), u"<Primary>");
    TTarnIndexDef& byName = defs.Add(u"ByName", u"Name;Date", {});
    defs.Add(u"ByNameX", u"NameX", {});
    // Names clash regardless of case, and the message quotes the spelling that was passed in, not
    // the stored "ByName".
    EXPECT_EQ(MessageOf([&] { defs.Add(u"byname", u"ID", {}); }), u"Duplicate index name 'byname'");
    // Leading fields are matched as whole names. "Name" fits the start of "Name;Date", "Nam" fits
    // nothing although it is a textual prefix, and "Date" fails below because it is not the
    // leading field.
    EXPECT_EQ(defs.GetIndexForFields(u"Name", false), &byName);
    EXPECT_EQ(defs.GetIndexForFields(u"Nam", false), nullptr);
    EXPECT_EQ(defs.GetIndexForFields(u"Name", true), nullptr);
    // GetIndexForFields reports a miss with a null pointer, whereas FindIndexForFields and Find
    // raise.
    EXPECT_EQ(MessageOf([&] { defs.FindIndexForFields(u"Date"); }), u"No index for fields 'Date'");
    EXPECT_EQ(MessageOf([&] { defs.Find(u"None"); }), u"Index 'None' not found");

    // With ixDescending and no list of descending fields, the whole field list counts as
    // descending, so DescFields becomes "Name;Date".
    byName.SetOptions({TIndexOption::ixDescending});
    EXPECT_EQ(byName.DescFields(), u"Name;Date");
    // Descending indexes are skipped.
    EXPECT_EQ(defs.GetIndexForFields(u"Name", false), nullptr);
    // The rule also works the other way: the option set is empty, but naming "B" as a descending
    // field switches ixDescending on.
    TTarnIndexDef& desc = defs.Add(u"Desc", u"A;B", {}, u"B");
    EXPECT_TRUE(desc.Options().Contains(TIndexOption::ixDescending));
    // An expression and a field list exclude each other. Setting ixExpression empties Fields, and
    // setting Fields again takes ixExpression out of the options.
    desc.SetOptions({TIndexOption::ixExpression, TIndexOption::ixDescending});
    EXPECT_EQ(desc.Fields(), u"");
    desc.SetFields(u"A;B");
    EXPECT_FALSE(desc.Options().Contains(TIndexOption::ixExpression));
    EXPECT_EQ(desc.Fields(), u"A;B");
}

TEST(FieldDescToDefTest, EveryEngineTypeOfAFixtureTable) {
    // Declared first, the folder is destroyed last, after the cursor and the session that work
    // inside it.
    testing::TTempFolder folder;
    TTarnSession session;
    session.SetSessionName(u"Types");
    TTarnDatabase& db = session.OpenDatabase(folder.EnginePath());
    // The order matters: expected[] below is matched by position, and the lines after this list
    // address single fields by their index.
    std::vector<TFieldDescriptor> fields = {
        tarn::Field("S", kFieldString, 30),
        tarn::Field("C", kFieldString, 5, kSubtypeFixedChar),
        tarn::Field("W", kFieldString, 10, kSubtypeWideChar),
        tarn::Field("G", kFieldString, 38, kSubtypeGuid),
        tarn::Field("D", kFieldDate),
        tarn::Field("B", kFieldBlob),
        tarn::Field("M", kFieldBlob, 0, kSubtypeMemo),
        tarn::Field("P", kFieldBlob, 0, kSubtypeGraphic),
        tarn::Field("L", kFieldBoolean),
        tarn::Field("SI", kFieldSmallInt),
        tarn::Field("I", kFieldInteger),
        tarn::Field("A", kFieldInteger, 0, kSubtypeAutoInc),
        tarn::Field("F", kFieldFloat),
        tarn::Field("Y", kFieldFloat, 0, kSubtypeMoney),
        tarn::Field("N", kFieldBCD),
        tarn::Field("BY", kFieldBytes, 8),
        tarn::Field("T", kFieldTime),
        tarn::Field("TS", kFieldTimeStamp),
        tarn::Field("WO", kFieldWord),
        tarn::Field("VB", kFieldVarBytes, 12),
        tarn::Field("LI", kFieldLargeInt),
    };
    // Index 14 is the BCD field "N". A definition keeps a BCD's decimals in Size, which is why its
    // expected size is 3.
    fields[14].Decimals = 3;
    fields[0].Required = 1;
    fields[0].Description = "the name";
    fields[0].DefaultValue = "none";
    fields[0].CharCase = 2;
    // Index 5 is the BLOB "B". The cursor counts fields from 1, so the same field is read back as
    // number 6.
    fields[5].CompressionLevel = 6;
    testing::CreateTable(db.Handle(), "types", fields);
    TDataCursor cursor(db.Handle(), "types");
    cursor.OpenCursor(false, false);
    struct Expected {
        TFieldType type;
        int size;
    };
    const Expected expected[] = {
        {TFieldType::ftString, 30},  {TFieldType::ftFixedChar, 5}, {TFieldType::ftWideString, 10},
        {TFieldType::ftGuid, 38},    {TFieldType::ftDate, 0},      {TFieldType::ftBlob, 0},
        {TFieldType::ftMemo, 0},     {TFieldType::ftGraphic, 0},   {TFieldType::ftBoolean, 0},
        {TFieldType::ftSmallint, 0}, {TFieldType::ftInteger, 0},   {TFieldType::ftAutoInc, 0},
        {TFieldType::ftFloat, 0},    {TFieldType::ftCurrency, 0},  {TFieldType::ftBCD, 3},
        {TFieldType::ftBytes, 8},    {TFieldType::ftTime, 0},      {TFieldType::ftDateTime, 0},
        {TFieldType::ftWord, 0},     {TFieldType::ftVarBytes, 12}, {TFieldType::ftLargeint, 0},
    };
    // A fatal check, because the loop indexes expected[] by the cursor's own field count.
    ASSERT_EQ(cursor.GetFieldCount(), int32_t(std::size(expected)));
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        SCOPED_TRACE(cursor.GetFieldDesc(i)->Name);
        const TTarnFieldDefValues v = FieldDescToDef(*cursor.GetFieldDesc(i));
        EXPECT_EQ(v.FieldNo, i);
        EXPECT_EQ(v.DataType, expected[i - 1].type);
        EXPECT_EQ(v.Size, expected[i - 1].size);
    }
    const TTarnFieldDefValues s = FieldDescToDef(*cursor.GetFieldDesc(1));
    EXPECT_EQ(s.Name, u"S");
    EXPECT_TRUE(s.Required);
    EXPECT_EQ(s.Description, u"the name");
    EXPECT_EQ(s.DefaultValue, u"none");
    EXPECT_EQ(s.CharCase, TFieldCharCase::fcUpperCase);
    EXPECT_EQ(FieldDescToDef(*cursor.GetFieldDesc(6)).Compression, 6);
    cursor.CloseCursor();

    // Types no table holds: the map of the rest of the table.
    struct Other {
        uint8_t type;
        uint8_t subtype;
        TFieldType expected;
    };
    // These rows are raw type and subtype codes put straight into a descriptor, without a table.
    // Codes with no counterpart give ftUnknown instead of raising, and for type 3 the subtype
    // decides: 24 and 33 give a memo, 25 a plain BLOB.
    const Other others[] = {
        {0, 0, TFieldType::ftUnknown},    {3, 24, TFieldType::ftMemo},
        {3, 33, TFieldType::ftMemo},      {3, 25, TFieldType::ftBlob},
        {13, 0, TFieldType::ftInteger},   {14, 0, TFieldType::ftUnknown},
        {16, 0, TFieldType::ftUnknown},   {17, 0, TFieldType::ftUnknown},
        {19, 0, TFieldType::ftLargeint},  {20, 0, TFieldType::ftADT},
        {21, 0, TFieldType::ftArray},     {22, 0, TFieldType::ftReference},
        {23, 0, TFieldType::ftDataSet},   {24, 0, TFieldType::ftUnknown},
        {9, 31, TFieldType::ftFixedChar}, {15, 50, TFieldType::ftGuid},
    };
    for (const Other& o : others) {
        // Both codes are folded into one number for the failure trace: type 3 with subtype 24
        // shows as 324.
        SCOPED_TRACE(int(o.type) * 100 + o.subtype);
        EXPECT_EQ(FieldDescToDef(tarn::Field("X", o.type, 0, o.subtype)).DataType, o.expected);
    }
}

}  // namespace
}  // namespace tarn
