// The data module's datasets: the definitions they store, their fields and their handlers, on
// fixture tables made from those definitions.

#include <gtest/gtest.h>

#include "apps/migrator/data_module.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/table_layouts.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "platform/data/field.h"
#include "platform/rtl/date_time.h"

namespace qvn {
namespace {

using platform::TFieldType;
using platform::Variant;
using testing::MigratorTest;
using testing::TFixtureMaker;

// The definitions of a table component as a layout (indexes by name and fields).
TTableLayout DefsOf(tarn::TTarnTable& table) {
    // Entries are copied in stored order, so the tests can address columns and indexes by
    // position.
    TTableLayout layout;
    for (int i = 0; i < table.TableFieldDefs().Count(); ++i) {
        const tarn::TTarnFieldDef& def = table.TableFieldDefs().Items(i);
        layout.Columns.push_back({def.Name(), def.DataType(), def.Size(), def.DefaultValue()});
    }
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
        const tarn::TTarnIndexDef& def = table.IndexDefs().Items(i);
        layout.Indexes.push_back({def.Name(), def.Fields(), def.Options()});
    }
    return layout;
}

// The fixture folder holds every table of the module's datasets, made from their definitions.
// The old engine finds table files only in the letter case they were created with, so the
// tables are named as the module's datasets and queries name them.
class DataSetsTest : public MigratorTest {
protected:
    // The order matters. The arguments come first because the module takes its folder from them.
    // The module is then built before the tables, since several of them are made from its
    // definitions, and the session is opened last, when the files are in place.
    void SetUp() override {
        SetProgramArguments({"QVNMigrator", FData.Path()});
        FSplash = std::make_unique<TfrmSplash>();
        FDataMod = std::make_unique<TdataMod>(*FSplash);
        TFixtureMaker maker(FData.Path());
        maker.Create(u"OBJECTS", ObjectsLayout());
        maker.Create(u"SCHEDULES", DefsOf(FDataMod->tblSchedules()));
        // A copy, so the index added below does not reach the shared layout, which has none.
        TTableLayout schData = SchDataColumns();
        schData.Indexes.push_back({u"Task", u"Task", {}});
        maker.Create(u"SCHDATA", schData);
        maker.Create(u"FUEL", FuelColumns());
        maker.Create(u"PO", DefsOf(FDataMod->tblPO()));
        maker.Create(u"PO_D", DefsOf(FDataMod->tblPODetails()));
        TTableLayout receipts = DefsOf(FDataMod->tblReceipts());
        // Removes the last index, whose field the table lacks; the first test checks that DeptID
        // is indeed the last one, so a new index appended in the module would need a change here.
        receipts.Indexes.pop_back();  // DeptID names no column of the table
        maker.Create(u"RECEIPTS", receipts);
        maker.Create(
            u"METER_LOG",
            {{{u"ObjectID", TFieldType::ftInteger}, {u"LogDate", TFieldType::ftDate}}, {}});
        maker.Create(u"CONFIG", {{{u"NextServiceID", TFieldType::ftInteger}}, {}});
        // Gives the service number counter a known start of 7, on which the schedule task test
        // relies.
        maker.Append(u"CONFIG", {{{u"NextServiceID", int32_t(7)}}});
        ASSERT_TRUE(FDataMod->OpenSession()) << FConsole.Output;
    }
    // The module was built on a reference to the splash, so it goes first.
    void TearDown() override {
        FDataMod.reset();
        FSplash.reset();
    }

    std::unique_ptr<TfrmSplash> FSplash;
    std::unique_ptr<TdataMod> FDataMod;
};

// Reads definitions from the components themselves, then opens each dataset to show that its
// fields fit the table on disk.
TEST_F(DataSetsTest, StoredDefinitionsAndFieldsAreTheModulesOwn) {
    TdataMod& dm = *FDataMod;
    const TTableLayout schedules = DefsOf(dm.tblSchedules());
    ASSERT_EQ(schedules.Columns.size(), 10u);
    EXPECT_EQ(schedules.Columns[1].Size, 25);  // the module's SchedName, narrower than 11.3's
    EXPECT_EQ(schedules.Columns[8].Default, u"Hours");
    EXPECT_EQ(schedules.Indexes[0].Name, u"tblSchedulesTARNI1");
    EXPECT_EQ(DefsOf(dm.tblPO()).Columns.size(), 22u);
    EXPECT_TRUE(DefsOf(dm.tblPO()).Indexes.empty());
    EXPECT_EQ(DefsOf(dm.tblPODetails()).Columns[3].Default, u"1");
    const TTableLayout receipts = DefsOf(dm.tblReceipts());
    EXPECT_EQ(receipts.Indexes.back().Fields, u"DeptID");
    EXPECT_EQ(DefsOf(dm.tblAltObjects()).Columns.size(), ObjectsLayout().Columns.size());
    EXPECT_EQ(dm.tblAltObjects().TableName(), u"OBJECTS");

    // Every dataset opens on its table with its persistent fields; calculated and lookup
    // fields are the only ones without a column.
    for (tarn::TTarnTable* table :
         {&dm.tblAltObjects(), &dm.tblSchedules(), &dm.tblSchedData(), &dm.tblFuel(), &dm.tblPO(),
          &dm.tblPODetails(), &dm.tblReceipts()}) {
        SCOPED_TRACE(platform::text::Utf16ToUtf8(table->TableName()));
        // Filtering is on from the start although no filter text has been set by the test.
        EXPECT_TRUE(table->Filtered());
        table->Open();
        EXPECT_TRUE(table->Active());
        table->Close();
    }
    EXPECT_EQ(dm.tblSchedData().FieldByName(u"TypeName")->FieldKind(),
              platform::TFieldKind::fkCalculated);
    EXPECT_EQ(dm.tblSchedData().FieldByName(u"TypeName")->Size(), 15);
    EXPECT_EQ(dm.tblFuel().FieldByName(u"TotalCost")->DisplayFormat(), u"#,0.00;-#,0.00");
    EXPECT_EQ(dm.tblFuel().FieldByName(u"CurrUnits")->DisplayFormat(), u"#,0.#;-#,0.#");
}

// The two appended units get the numbers 1 and 2. Unit 1 has log dates 45000 and 45010, so 45010
// is expected; the later 45020 belongs to unit 3 and would show up if the lookup ignored the unit.
// Unit 2 has no log entry and must give null.
TEST_F(DataSetsTest, LastUpdatedIsTheLatestMeterLogDate) {
    {
        TFixtureMaker maker(FData.Path());
        maker.Append(u"OBJECTS", {{{u"VehicleNo", u"A1"}}, {{u"VehicleNo", u"B2"}}});
        maker.Append(u"METER_LOG",
                     {{{u"ObjectID", int32_t(1)}, {u"LogDate", Variant::FromDateTime(45000)}},
                      {{u"ObjectID", int32_t(1)}, {u"LogDate", Variant::FromDateTime(45010)}},
                      {{u"ObjectID", int32_t(3)}, {u"LogDate", Variant::FromDateTime(45020)}}});
    }
    tarn::TTarnTable& objects = FDataMod->tblAltObjects();
    // The text is set so that its removal on close can be seen, but filtering is switched off,
    // because otherwise Next could not reach B2.
    objects.SetFilter(u"VehicleNo = 'A1'");
    objects.SetFiltered(false);
    objects.Open();
    EXPECT_EQ(objects.FieldByName(u"LastUpdated")->AsDateTime(), 45010);
    objects.Next();
    EXPECT_TRUE(objects.FieldByName(u"LastUpdated")->IsNull());
    // The query behind the calculated field stays prepared while the dataset is open, and closing
    // the dataset must release it, as the last check shows.
    EXPECT_TRUE(FDataMod->qryProc().Prepared());
    objects.Close();
    objects.SetFiltered(true);
    EXPECT_EQ(objects.Filter(), u"");  // cleared on close
    EXPECT_FALSE(FDataMod->qryProc().Prepared());
}

// The question depends on two conditions: the number changed, and the title contains the old
// number in exactly that letter case. The replacement then ignores case and changes the first
// match. In "t-7 then T-7" the exact search finds the second one, yet the first is replaced,
// giving "X then T-7".
TEST_F(DataSetsTest, ChangedUnitNumberUpdatesTheIdentificationOnYes) {
    struct Case {
        const char16_t* Title;
        const char16_t* OldNo;
        const char16_t* NewNo;
        std::optional<std::string> Answer;  // nullopt: no question expected
        const char16_t* Expected;
    } cases[] = {
        {u"Truck T-7 north", u"T-7", u"T-9", "y", u"Truck T-9 north"},
        {u"Truck T-7 north", u"T-7", u"T-9", "n", u"Truck T-7 north"},
        {u"T-7 and T-7", u"T-7", u"T-8", "y", u"T-8 and T-7"},       // first one only
        {u"truck t-7", u"T-7", u"T-8", std::nullopt, u"truck t-7"},  // exact search finds none
        {u"t-7 then T-7", u"T-7", u"X", "y", u"X then T-7"},         // replaced ignoring case
        {u"Truck T-7", u"T-7", u"T-7", std::nullopt, u"Truck T-7"},  // unchanged number
    };
    tarn::TTarnTable& objects = FDataMod->tblAltObjects();
    objects.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::Utf16ToUtf8(c.Title));
        // Each case starts from a record of its own, posted with the old number, so that the edit
        // below is a real change from OldNo to NewNo.
        objects.Append();
        objects.FieldByName(u"VehicleNo")->SetAsString(c.OldNo);
        objects.FieldByName(u"ObjectTitle")->SetAsString(c.Title);
        objects.Post();
        // Cleared after the first post, so that a question found in the output can come only from
        // the edit.
        FConsole.Output.clear();
        FConsole.Answers = {c.Answer};
        objects.Edit();
        objects.FieldByName(u"VehicleNo")->SetAsString(c.NewNo);
        objects.Post();
        // Read after Post, so the new title must already be part of the current record.
        EXPECT_EQ(objects.FieldByName(u"ObjectTitle")->AsString(), c.Expected);
        EXPECT_EQ(
            FConsole.Output.find("Do you want to update the Identification") != std::string::npos,
            c.Answer.has_value())
            << FConsole.Output;
    }
    objects.Close();
}

// Follows the counter, seeded with 7: the first post takes 7, the edit takes nothing, and the
// final GetNextID must return 8. A result of 9 would mean the edit had used up a number too.
TEST_F(DataSetsTest, NewScheduleTasksTakeTheNextServiceNumber) {
    tarn::TTarnTable& tasks = FDataMod->tblSchedData();
    tasks.Open();
    tasks.Append();
    tasks.FieldByName(u"Task")->SetAsString(u"Oil");
    tasks.Post();
    EXPECT_EQ(tasks.FieldByName(u"MtcID")->AsInteger(), 7);
    tasks.Edit();
    tasks.FieldByName(u"Task")->SetAsString(u"Oil change");
    tasks.Post();
    EXPECT_EQ(tasks.FieldByName(u"MtcID")->AsInteger(), 7);  // an edit takes no number
    // Set just before closing, to check that this dataset also drops its filter text on close.
    tasks.SetFilter(u"Task = 'x'");
    tasks.Close();
    EXPECT_EQ(tasks.Filter(), u"");
    EXPECT_EQ(FDataMod->GetNextID(u"NextServiceID"), 8);
}

// The test never assigns PO_ID on a line; it has to come from the order that is current, so the
// order is posted and left open while lines are added.
TEST_F(DataSetsTest, OrderLinesBelongToTheCurrentOrderAndComputeTheirCost) {
    tarn::TTarnTable& orders = FDataMod->tblPO();
    tarn::TTarnTable& lines = FDataMod->tblPODetails();
    orders.Open();
    orders.Append();
    orders.FieldByName(u"PoNo")->SetAsString(u"P1");
    orders.Post();
    const int32_t orderId = orders.FieldByName(u"PO_ID")->AsInteger();
    lines.Open();
    // Amounts are whole numbers of ten-thousandths: 3 times 12500 is 37500, or 3.75. The second
    // case shows that the ordered quantity counts, since the received 5 would give 50000. A line
    // is closed when both quantities are equal.
    struct Case {
        double QtyO, QtyR;
        int64_t UnitCost;  // ten-thousandths
        int64_t Extended;
        bool Closed;
    } cases[] = {
        {3, 3, 12500, 37500, true},
        {2, 5, 10000, 20000, false},  // more received than ordered is not closed
        {0.5, 0, 1, 0, false},        // 0.5 ten-thousandth: tie to even, down
        {1.5, 1.5, 1, 2, true},       // 1.5: tie to even, up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.QtyO);
        lines.Append();
        lines.FieldByName(u"QtyO")->SetAsFloat(c.QtyO);
        lines.FieldByName(u"QtyR")->SetAsFloat(c.QtyR);
        lines.FieldByName(u"UnitCost")->SetAsCurrency(c.UnitCost);
        lines.Post();
        EXPECT_EQ(lines.FieldByName(u"PO_ID")->AsInteger(), orderId);
        EXPECT_EQ(lines.FieldByName(u"Extended")->AsCurrency(), c.Extended);
        EXPECT_EQ(lines.FieldByName(u"Closed")->AsBoolean(), c.Closed);
    }
    // The lines depend on the current order, so they are closed before it.
    lines.Close();
    orders.Close();

    tarn::TTarnTable& receipts = FDataMod->tblReceipts();
    receipts.Open();
    receipts.Append();
    receipts.FieldByName(u"RecID")->SetAsInteger(1);
    // Receipts compute their cost from QOH: 4 times 25000 is 100000, or 10.00. No vendor is
    // assigned, so the Vendor field has to read as null and not fail.
    receipts.FieldByName(u"QOH")->SetAsFloat(4);
    receipts.FieldByName(u"UnitCost")->SetAsCurrency(25000);
    receipts.Post();
    EXPECT_EQ(receipts.FieldByName(u"Extended")->AsCurrency(), 100000);
    EXPECT_TRUE(receipts.FieldByName(u"Vendor")->IsNull());
    receipts.Close();
}

}  // namespace
}  // namespace qvn
