// The data module's datasets on the product's tables: their settings, the definitions they
// store, their persistent fields and the handlers bound to them.

#include <cmath>

#include "apps/migrator/data_module.h"
#include "apps/migrator/table_layouts.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/locale/case_mapping.h"
#include "platform/ui/dialogs.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

namespace ui = platform::ui;
using platform::TFieldKind;
using platform::TFieldType;
using platform::TIndexOption;

// Shared by the tables below that call SetFilterOptions: their filter texts compare without regard
// to case, and a filter value has to match a column's whole text. tblSchedules and tblFuel don't
// set it and keep the component's own setting.
const platform::TFilterOptions kFilterOptions{platform::TFilterOption::foCaseInsensitive,
                                              platform::TFilterOption::foNoPartialCompare};

// The stored definitions of the tables the module defines itself (the schedules, purchase
// orders, their lines and the part receipts, as the module expects them).
const TTableLayout& SchedulesDefs() {
    // Built at the first call and kept until the program ends, so the reference handed out stays
    // valid. A column reads name, type, size, default; the 0 before a Boolean's default only fills
    // the size position. The plain index on SchedName covers the column tblSchedules is ordered
    // by, and without ixUnique it does not itself keep two schedules from having one name.
    static const TTableLayout layout{
        {
            {u"SchedID", TFieldType::ftAutoInc},
            {u"SchedName", TFieldType::ftString, 25},
            {u"DateType", TFieldType::ftString, 6},
            {u"Desc", TFieldType::ftString, 50},
            {u"EDate", TFieldType::ftBoolean, 0, u"True"},
            {u"EUnits", TFieldType::ftBoolean, 0, u"True"},
            {u"EUnits2", TFieldType::ftBoolean, 0, u"False"},
            {u"UnitType", TFieldType::ftString, 20, u"Mileage"},
            {u"UnitType2", TFieldType::ftString, 20, u"Hours"},
            {u"LocID", TFieldType::ftInteger},
        },
        {
            {u"tblSchedulesTARNI1", u"SchedID", {TIndexOption::ixPrimary, TIndexOption::ixUnique}},
            {u"SchedName", u"SchedName", {}},
        }};
    return layout;
}

// The same layout serves both StoreDefs and CreatePersistentFields for tblPO, so a column changed
// here changes in both. The index list is empty, and CreateDataSets accordingly sets no index
// fields for this table.
const TTableLayout& PODefs() {
    static const TTableLayout layout{{
                                         {u"PO_ID", TFieldType::ftAutoInc},
                                         {u"VendorID", TFieldType::ftInteger},
                                         {u"ShipID", TFieldType::ftInteger},
                                         {u"PoNo", TFieldType::ftString, 15},
                                         {u"PODate", TFieldType::ftDate},
                                         {u"DateE", TFieldType::ftDate},
                                         {u"DateR", TFieldType::ftDate},
                                         {u"Buyer", TFieldType::ftString, 25},
                                         {u"InvNo", TFieldType::ftString, 20},
                                         {u"OrderNo", TFieldType::ftString, 15},
                                         {u"Notes", TFieldType::ftMemo},
                                         {u"Vendor", TFieldType::ftString, 150},
                                         {u"ShipTo", TFieldType::ftString, 150},
                                         {u"Closed", TFieldType::ftBoolean},
                                         {u"ShipVia", TFieldType::ftString, 15},
                                         {u"Terms", TFieldType::ftString, 15},
                                         {u"PCost", TFieldType::ftCurrency, 0, u"0"},
                                         {u"Freight", TFieldType::ftCurrency, 0, u"0"},
                                         {u"Tax", TFieldType::ftCurrency, 0, u"0"},
                                         {u"TCost", TFieldType::ftCurrency, 0, u"0"},
                                         {u"WONo", TFieldType::ftString, 15},
                                         {u"LocID", TFieldType::ftInteger},
                                     },
                                     {}};
    return layout;
}

// PO_D_ID numbers the line itself, while PO_ID refers to the order and is filled by
// tblPODetailsBeforePost. A line holding just the defaults (QtyO 1, QtyR 0, UnitCost 0) calculates
// to Extended 0 and Closed false, because 0 received differs from 1 ordered.
const TTableLayout& PODetailsDefs() {
    static const TTableLayout layout{{
                                         {u"PO_D_ID", TFieldType::ftAutoInc},
                                         {u"PO_ID", TFieldType::ftInteger},
                                         {u"PartID", TFieldType::ftInteger},
                                         {u"QtyO", TFieldType::ftFloat, 0, u"1"},
                                         {u"WarehouseID", TFieldType::ftInteger},
                                         {u"QtyR", TFieldType::ftFloat, 0, u"0"},
                                         {u"Comments", TFieldType::ftString, 250},
                                         {u"UnitCost", TFieldType::ftCurrency, 0, u"0"},
                                         {u"PartNo", TFieldType::ftString, 30},
                                         {u"Name", TFieldType::ftString, 50},
                                         {u"Inv", TFieldType::ftBoolean},
                                         {u"WO", TFieldType::ftString, 15},
                                     },
                                     {}};
    return layout;
}

// Unlike the keys of the other layouts here, RecID is a plain integer that does not number itself,
// yet it is the unique primary key: whoever adds a receipt has to supply a fresh value.
const TTableLayout& ReceiptsDefs() {
    static const TTableLayout layout{
        {
            {u"RecID", TFieldType::ftInteger},
            {u"PartID", TFieldType::ftInteger},
            {u"VendorID", TFieldType::ftInteger},
            {u"WarehouseID", TFieldType::ftInteger},
            {u"LocID", TFieldType::ftInteger},
            {u"DateR", TFieldType::ftDate},
            {u"UnitCost", TFieldType::ftCurrency, 0, u"0"},
            {u"PoNo", TFieldType::ftString, 15},
            {u"Comments", TFieldType::ftString, 250},
            {u"QOH", TFieldType::ftFloat, 0, u"1"},
            {u"Remain", TFieldType::ftFloat},
            {u"Type", TFieldType::ftString, 15},
            {u"WO", TFieldType::ftString, 15},
        },
        {
            {u"tblReceiptsTARNI1", u"RecID", {TIndexOption::ixPrimary, TIndexOption::ixUnique}},
            {u"PartID", u"PartID", {}},
            {u"VendorID", u"VendorID", {}},
            {u"LocID", u"LocID", {}},
            // Names a column the definitions above lack, as the stored tables' index does.
            {u"DeptID", u"DeptID", {}},
        }};
    return layout;
}

// quantity x unit cost as currency: the product rounded to 1/10000, ties to even.
int64_t ExtendedCost(double quantity, int64_t unitCost) {
    // Currency is a whole number of ten-thousandths, so only the quantity is a true fraction: 3 x
    // 12.50 is 3 x 125000 = 375000, which is 37.50. A half goes to the even neighbour under the
    // default rounding mode: 0.5 x 3 gives 2, and 0.5 x 5 gives 2 as well. Products beyond 2^53
    // ten-thousandths, about 900 billion, are no longer exact in a double.
    return int64_t(std::nearbyint(quantity * double(unitCost)));
}

// Bound to AfterClose, directly or through tblAltObjectsAfterClose, so that a filter set by one
// user of a table does not narrow what the next one sees after opening it. Filtered itself stays
// on.
void ClearFilter(platform::TDataSet& dataSet) {
    dataSet.SetFilter(u"");
}

}  // namespace

// Gives every table of the module the same base; CreateDataSets adds what differs. The table comes
// back closed, and the caller owns it until it is stored in its member.
std::unique_ptr<tarn::TTarnTable> TdataMod::NewDataSetTable(std::u16string_view name,
                                                            std::u16string_view tableName) {
    auto table = std::make_unique<tarn::TTarnTable>();
    table->SetName(std::u16string(name));
    // The session and database are bound by name, not by pointer, so these two texts must stay
    // equal to the names given to FSessionMain and FdbMain.
    table->SetSessionName(u"MainSession");
    table->SetDatabaseName(u"db");
    table->SetTableName(std::u16string(tableName));
    // Switched on from the start, so a caller only has to set a filter text for it to take effect.
    table->SetFiltered(true);
    // The lambda keeps the module's address. That holds because the module owns the table and
    // cannot be copied, so the table does not outlive or change its module.
    table->OnEditError = [this](platform::TDataSet& dataSet, platform::EDatabaseError& error,
                                platform::TDataAction& action) {
        HandleEditError(dataSet, error, action);
    };
    return table;
}

// The query comes back without SQL; its user must set the text before opening or preparing it. It
// gets no OnEditError handler, unlike the tables.
std::unique_ptr<tarn::TTarnQuery> TdataMod::NewQuery(std::u16string_view name) {
    auto query = std::make_unique<tarn::TTarnQuery>();
    query->SetName(std::u16string(name));
    query->SetSessionName(u"MainSession");
    query->SetDatabaseName(u"db");
    return query;
}

// The product names several of these tables by file name ("Objects.DAT", "Fuel.dat",
// "SCHEDULES.DAT", "PO_D.DAT", "RECEIPTS.DAT"). The old engine finds table files only by their
// exact name, and a name with the extension only by its data file, so the datasets name the
// tables as the catalogue writes them: in capitals, without extension.
void TdataMod::CreateDataSets() {
    // The handlers bound below read the members when they run, not when they are bound, so the
    // order of creation within this method is free. All datasets must exist before one is opened,
    // though: tblAltObjects uses qryProc, and tblPODetails uses tblPO.
    FqryGeneric = NewQuery(u"qryGeneric");
    FqryGeneric2 = NewQuery(u"qryGeneric2");
    FqryProc = NewQuery(u"qryProc");

    FtblAltObjects = NewDataSetTable(u"tblAltObjects", u"OBJECTS");
    FtblAltObjects->SetFilterOptions(kFilterOptions);
    FtblAltObjects->SetIndexFieldNames(u"ObjectID");
    // Definitions and persistent fields come from one layout so that they cannot drift apart.
    // Storing definitions creates no table.
    StoreDefs(*FtblAltObjects, ObjectsLayout());
    CreatePersistentFields(*FtblAltObjects, ObjectsLayout());
    // Not a column of OBJECTS, hence added apart from the layout: tblAltObjectsCalcFields works it
    // out from METER_LOG for each record.
    FtblAltObjects->CreateField(TFieldType::ftDate, u"LastUpdated", TFieldKind::fkCalculated);
    FtblAltObjects->BeforeOpen = [this](platform::TDataSet&) { tblAltObjectsBeforeOpen(); };
    FtblAltObjects->AfterClose = [this](platform::TDataSet&) { tblAltObjectsAfterClose(); };
    FtblAltObjects->BeforePost = [this](platform::TDataSet&) { tblAltObjectsBeforePost(); };
    FtblAltObjects->OnCalcFields = [this](platform::TDataSet&) { tblAltObjectsCalcFields(); };

    FtblSchedules = NewDataSetTable(u"tblSchedules", u"SCHEDULES");
    // Relies on the SchedName index in SchedulesDefs. This table gets definitions but no
    // persistent fields, and no handler beyond OnEditError.
    FtblSchedules->SetIndexFieldNames(u"SchedName");
    StoreDefs(*FtblSchedules, SchedulesDefs());

    FtblSchedData = NewDataSetTable(u"tblSchedData", u"SCHDATA");
    FtblSchedData->SetFilterOptions(kFilterOptions);
    FtblSchedData->SetIndexFieldNames(u"Task");
    // Only persistent fields are set up here, without stored definitions; tblFuel is handled the
    // same way.
    CreatePersistentFields(*FtblSchedData, SchDataColumns());
    // The list the type names are looked up in belongs to a form this program does not have,
    // and a lookup field without its data set cannot open: the field stays, filled by nothing.
    FtblSchedData->CreateField(TFieldType::ftString, u"TypeName", TFieldKind::fkCalculated, 15);
    FtblSchedData->CreateField(TFieldType::ftString, u"DFEDates", TFieldKind::fkCalculated, 50);
    FtblSchedData->CreateField(TFieldType::ftString, u"MFEMeters", TFieldKind::fkCalculated, 50);
    FtblSchedData->CreateField(TFieldType::ftString, u"MFEMeters2", TFieldKind::fkCalculated, 50);
    FtblSchedData->AfterClose = [](platform::TDataSet& dataSet) { ClearFilter(dataSet); };
    // Gives new service rows their number. The handler draws it from CONFIG, so posting an
    // inserted row needs that table to be reachable.
    FtblSchedData->BeforePost = [this](platform::TDataSet&) { tblSchedDataBeforePost(); };

    FtblFuel = NewDataSetTable(u"tblFuel", u"FUEL");
    CreatePersistentFields(*FtblFuel, FuelColumns());
    FtblFuel->AfterClose = [](platform::TDataSet& dataSet) { ClearFilter(dataSet); };

    FtblPO = NewDataSetTable(u"tblPO", u"PO");
    FtblPO->SetFilterOptions(kFilterOptions);
    StoreDefs(*FtblPO, PODefs());
    CreatePersistentFields(*FtblPO, PODefs());

    FtblPODetails = NewDataSetTable(u"tblPODetails", u"PO_D");
    FtblPODetails->SetFilterOptions(kFilterOptions);
    StoreDefs(*FtblPODetails, PODetailsDefs());
    CreatePersistentFields(*FtblPODetails, PODetailsDefs());
    // The format affects display only: 1234.5678 shows as 1,234.57, while the field keeps all four
    // decimals.
    FtblPODetails->CreateField(TFieldType::ftCurrency, u"Extended", TFieldKind::fkCalculated)
        .SetDisplayFormat(u"#,0.00;-#,0.00");
    // Worked out per order line from its quantities; it is independent of the stored Closed column
    // that PODefs gives the order itself.
    FtblPODetails->CreateField(TFieldType::ftBoolean, u"Closed", TFieldKind::fkCalculated);
    FtblPODetails->BeforePost = [this](platform::TDataSet&) { tblPODetailsBeforePost(); };
    FtblPODetails->OnCalcFields = [this](platform::TDataSet&) { tblPODetailsCalcFields(); };

    FtblReceipts = NewDataSetTable(u"tblReceipts", u"RECEIPTS");
    FtblReceipts->SetFilterOptions(kFilterOptions);
    FtblReceipts->SetIndexFieldNames(u"RecID");
    StoreDefs(*FtblReceipts, ReceiptsDefs());
    CreatePersistentFields(*FtblReceipts, ReceiptsDefs());
    FtblReceipts->CreateField(TFieldType::ftCurrency, u"Extended", TFieldKind::fkCalculated)
        .SetDisplayFormat(u"#,0.00;-#,0.00");
    FtblReceipts->CreateField(TFieldType::ftString, u"Vendor", TFieldKind::fkCalculated, 50);
    FtblReceipts->AfterClose = [](platform::TDataSet& dataSet) { ClearFilter(dataSet); };
    FtblReceipts->OnCalcFields = [this](platform::TDataSet&) { tblReceiptsCalcFields(); };
}

// Prepares the lookup once per opening, so that calculating a record only has to change the
// parameter. This must happen before the open, since the first records are calculated during it.
// Closing and unpreparing first clears whatever statement qryProc still holds. The alias logdate
// is the name tblAltObjectsCalcFields reads the result by.
void TdataMod::tblAltObjectsBeforeOpen() {
    FqryProc->Close();
    FqryProc->UnPrepare();
    FqryProc->SetSQL(u"select max(logdate) as logdate from METER_LOG where objectid = :objectid");
    FqryProc->Prepare();
}

// Runs one query per calculated record. qryProc is closed first because a new objectid takes
// effect only when the query is opened again. While tblAltObjects is open, qryProc must therefore
// keep the statement prepared in tblAltObjectsBeforeOpen; other SQL put into it would break this
// method.
void TdataMod::tblAltObjectsCalcFields() {
    FqryProc->Close();
    FqryProc->ParamByName(u"objectid")
        .SetAsInteger(FtblAltObjects->FieldByName(u"ObjectID")->AsInteger());
    FqryProc->Open();
    FqryProc->First();
    const double logDate = FqryProc->FieldByName(u"logdate")->AsDateTime();
    // An aggregate over no rows still returns one row, with a null maximum. An object without log
    // entries thus reads as 0 here, and LastUpdated is not written, rather than showing the
    // calendar's base date.
    if (logDate != 0) {
        FtblAltObjects->FieldByName(u"LastUpdated")->SetAsDateTime(logDate);
    }
}

// Undoes tblAltObjectsBeforeOpen: the prepared lookup is released together with the table that
// needed it.
void TdataMod::tblAltObjectsAfterClose() {
    ClearFilter(*FtblAltObjects);
    FqryProc->Close();
    FqryProc->UnPrepare();
}

// Keeps the object's title in step with a changed vehicle number: with 12 changed to 15, "Truck 12
// red" becomes "Truck 15 red" if the user agrees. It does nothing when the number is unchanged,
// had no old value or does not occur in the title.
void TdataMod::tblAltObjectsBeforePost() {
    platform::TField& vehicleNo = *FtblAltObjects->FieldByName(u"VehicleNo");
    const platform::Variant old = vehicleNo.OldValue();
    // A null old value turns into an empty text, which the test below treats as nothing to
    // replace.
    const std::u16string oldNo = old.IsNull() ? std::u16string() : old.AsString();
    const std::u16string newNo = vehicleNo.AsString();
    platform::TField& title = *FtblAltObjects->FieldByName(u"ObjectTitle");
    const std::u16string text = title.AsString();
    // An empty old number occurs nowhere (the position search finds nothing for it).
    if (oldNo == newNo || oldNo.empty() || text.find(oldNo) == std::u16string::npos) {
        return;
    }
    // Answering No keeps the title but does not stop the post: the new number is still stored.
    if (ui::MessageDlg(LoadResString(RSUpdateIdentity), ui::TMsgDlgType::mtConfirmation,
                       {ui::TMsgDlgBtn::mbYes, ui::TMsgDlgBtn::mbNo}) != ui::TModalResult::mrYes) {
        return;
    }
    // The replacement finds the old number ignoring case, which may be before the exact match.
    const std::u16string upperText = platform::locale::LocaleUpperCase(0, text);
    // The exact match tested above guarantees a hit here. With old number ab1 and title "AB1 /
    // ab1" the exact match is at 6, but this search returns 0, so the first spelling is the one
    // replaced.
    const std::size_t at = upperText.find(platform::locale::LocaleUpperCase(0, oldNo));
    // Replaces one occurrence only. The position comes from the upper-case text and is applied to
    // the original, which relies on upper-casing keeping the length.
    title.SetAsString(text.substr(0, at) + newNo + text.substr(at + oldNo.size()));
}

// Only an inserted row draws a number; an edited one keeps its mtcid. GetNextID advances the
// counter at once, so a post that fails afterwards leaves a gap in the numbers, not a duplicate.
void TdataMod::tblSchedDataBeforePost() {
    if (FtblSchedData->State() == platform::TDataSetState::dsInsert) {
        FtblSchedData->FieldByName(u"mtcid")->SetAsInteger(GetNextID(u"NextServiceID"));
    }
}

// Ties the line to the order tblPO stands on, for edits as well as inserts. tblPO must be open and
// positioned on the right order before a line is posted, or the line moves to another order.
void TdataMod::tblPODetailsBeforePost() {
    FtblPODetails->FieldByName(u"PO_ID")->SetAsInteger(FtblPO->FieldByName(u"PO_ID")->AsInteger());
}

// Extended uses the ordered quantity, not the received one: 4 ordered at 2.50 gives 10.00 even
// when nothing has arrived. Closed needs the two quantities to be exactly equal, so 3 of 4
// received leaves it false.
void TdataMod::tblPODetailsCalcFields() {
    platform::TDataSet& details = *FtblPODetails;
    const double ordered = details.FieldByName(u"QtyO")->AsFloat();
    details.FieldByName(u"Extended")
        ->SetAsCurrency(ExtendedCost(ordered, details.FieldByName(u"UnitCost")->AsCurrency()));
    details.FieldByName(u"Closed")->SetAsBoolean(details.FieldByName(u"QtyR")->AsFloat() ==
                                                 ordered);
}

// The amount is QOH times UnitCost; the Remain column plays no part in it.
void TdataMod::tblReceiptsCalcFields() {
    platform::TDataSet& receipts = *FtblReceipts;
    receipts.FieldByName(u"Extended")
        ->SetAsCurrency(ExtendedCost(receipts.FieldByName(u"QOH")->AsFloat(),
                                     receipts.FieldByName(u"UnitCost")->AsCurrency()));
}

}  // namespace qvn
