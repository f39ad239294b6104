/*
 * Builds the column and index lists of three old tables in code and applies such a list to a
 * dataset component. Each list is assembled by a builder in the unnamed namespace and kept in a
 * static behind its accessor, so later calls return the same object by reference. Two routines
 * walk a list from front to back: one refills a table component's stored definitions, the other
 * creates fields on a dataset. The order in which a builder adds its columns is therefore the
 * order both of them follow, and moving a line in a builder changes it for every user of that
 * layout.
 */
#include "apps/migrator/table_layouts.h"

#include "engines/tarn/components/tarn_table.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"

namespace qvn {

namespace {

using platform::TFieldType;
using platform::TIndexOption;

// Decimal digits are plain ASCII, so widening them one char at a time gives correct UTF-16: prefix
// "CustLbl" and number 12 give "CustLbl12". There is no zero padding.
std::u16string Numbered(std::u16string_view prefix, int number) {
    const std::string digits = std::to_string(number);
    return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}

TTableLayout MakeObjectsLayout() {
    TTableLayout layout;
    auto& c = layout.Columns;
    // Appends straight to layout.Columns through the reference c, so the sequence of calls below
    // is the column order. A size of 0 is passed for the types that take no length here, and the
    // default value is carried as text whatever the type: "1" for an integer, "True" for a
    // boolean.
    auto add = [&c](std::u16string name, TFieldType type, int size = 0, std::u16string def = {}) {
        c.push_back({std::move(name), type, size, std::move(def)});
    };
    add(u"ObjectID", TFieldType::ftAutoInc);
    for (const char16_t* name : {u"DriverID", u"RegionID", u"DeptID", u"SchedID", u"TaxID"}) {
        add(name, TFieldType::ftInteger);
    }
    add(u"Year", TFieldType::ftString, 4);
    add(u"Make", TFieldType::ftString, 25);
    add(u"Model", TFieldType::ftString, 25);
    add(u"Units", TFieldType::ftFloat);
    add(u"Units2", TFieldType::ftFloat);
    add(u"VehicleNo", TFieldType::ftString, 25);
    add(u"VIN", TFieldType::ftString, 50);
    add(u"Type", TFieldType::ftString, 25, u"Vehicle");
    add(u"Color", TFieldType::ftString, 15);
    add(u"Status", TFieldType::ftString, 15, u"Active");
    add(u"BaseUnits", TFieldType::ftFloat);
    add(u"BaseUnits2", TFieldType::ftFloat);
    add(u"TStatus", TFieldType::ftInteger, 0, u"1");
    add(u"BaseDate", TFieldType::ftDate);
    add(u"TrackByUnits", TFieldType::ftString, 20, u"Mileage");
    add(u"TrackByUnits2", TFieldType::ftString, 20);
    add(u"ObjectTitle", TFieldType::ftString, 40);
    for (const char16_t* name :
         {u"TParts", u"TPhoto", u"TSpecs", u"TPurch", u"TAttachments", u"TLoan", u"TInsure"}) {
        add(name, TFieldType::ftBoolean, 0, u"True");
    }
    // Pair 1 is written out by hand because TTires and TExp stand between its label and its value;
    // the later pairs are adjacent and come from the loop.
    add(u"CustLbl1", TFieldType::ftString, 30, u"Type:");
    add(u"TTires", TFieldType::ftBoolean, 0, u"True");
    add(u"TExp", TFieldType::ftBoolean, 0, u"True");
    add(u"CustVal1", TFieldType::ftString, 30);
    const char16_t* const labels[] = {u"VIN #:",          u"License #:",       u"Title #:",
                                      u"Color:",          u"Driver:",          u"Transmission:",
                                      u"Date Purchased:", u"Purchase Mi/Hrs:", u"Purchase Price:"};
    // The nine labels cover pairs 2 to 10: i = 2 reads labels[0] and i = 10 reads labels[8]. From
    // 11 to 15 the condition picks the empty string and the array is not touched, so a change to
    // the number of labels must change the bound 10 with it.
    for (int i = 2; i <= 15; ++i) {
        add(Numbered(u"CustLbl", i), TFieldType::ftString, 30, i <= 10 ? labels[i - 2] : u"");
        add(Numbered(u"CustVal", i), TFieldType::ftString, 30);
    }
    add(u"PurchDate", TFieldType::ftDate);
    add(u"PurchUnits", TFieldType::ftInteger);
    add(u"PurchPrice", TFieldType::ftCurrency);
    add(u"TrackByDate", TFieldType::ftString, 6);
    add(u"MtcChk", TFieldType::ftInteger, 0, u"0");
    add(u"LastPMC", TFieldType::ftDate);
    add(u"UseVirtUnits", TFieldType::ftBoolean, 0, u"False");
    add(u"VirtUnits", TFieldType::ftFloat, 0, u"0");
    add(u"WarrDate", TFieldType::ftDate);
    add(u"WarrMeter", TFieldType::ftFloat);
    add(u"UseVirtUnits2", TFieldType::ftBoolean, 0, u"False");
    add(u"VirtUnits2", TFieldType::ftFloat, 0, u"0");
    add(u"LicPlate", TFieldType::ftString, 15);
    add(u"LicType", TFieldType::ftString, 15);
    add(u"LicState", TFieldType::ftString, 20);
    add(u"Tax", TFieldType::ftBoolean, 0, u"True");
    add(u"InService", TFieldType::ftDate);
    add(u"OutService", TFieldType::ftDate);
    add(u"Weight", TFieldType::ftFloat);
    for (const char16_t* name : {u"Length", u"Width", u"Height", u"Wheelbase"}) {
        add(name, TFieldType::ftString, 10);
    }
    add(u"Axles", TFieldType::ftInteger);
    for (const char16_t* name : {u"TireSizeF", u"TireSizeR", u"EngineSize"}) {
        add(name, TFieldType::ftString, 20);
    }
    add(u"NumCylinders", TFieldType::ftInteger);
    add(u"TransType", TFieldType::ftString, 20);
    add(u"FuelType", TFieldType::ftString, 10);
    add(u"Desc", TFieldType::ftString, 50);
    add(u"IconID", TFieldType::ftInteger, 0, u"0");
    add(u"CustID", TFieldType::ftInteger);
    add(u"Ownership", TFieldType::ftString, 10);
    add(u"CostCenter", TFieldType::ftInteger);
    add(u"MtcIconID", TFieldType::ftInteger);
    add(u"TirePressureF", TFieldType::ftFloat);
    add(u"TirePressureR", TFieldType::ftFloat);
    add(u"NewMtcNotify", TFieldType::ftBoolean, 0, u"False");
    add(u"NewExpNotify", TFieldType::ftBoolean, 0, u"False");
    add(u"DepStartValue", TFieldType::ftCurrency, 0, u"0");
    add(u"DepTerm", TFieldType::ftInteger, 0, u"0");
    add(u"DepSalValue", TFieldType::ftCurrency, 0, u"0");

    // The primary index has an empty name and is told apart by its options. A semicolon separates
    // the fields of a compound index, as in ObjectID;Units. Of the two text indexes here,
    // ObjectTitle ignores letter case and VehicleNo carries no options.
    layout.Indexes = {
        {u"", u"ObjectID", {TIndexOption::ixPrimary, TIndexOption::ixUnique}},
        {u"ObjectTitle", u"ObjectTitle", {TIndexOption::ixCaseInsensitive}},
        {u"VehicleNo", u"VehicleNo", {}},
        {u"ImpIndex", u"ObjectID;Units", {TIndexOption::ixUnique}},
    };
    // These five carry the name of their single field and no options, which brings the table to
    // nine indexes.
    for (const char16_t* name : {u"SchedID", u"Units", u"DriverID", u"RegionID", u"DeptID"}) {
        layout.Indexes.push_back({name, name, {}});
    }
    return layout;
}

// The columns here have no default texts, so this add takes no such argument. Indexes stays empty;
// a caller that needs one adds it to its own copy. The three numbered runs give 24 + 10 + 10 = 44
// of the 84 columns.
TTableLayout MakeSchDataColumns() {
    TTableLayout layout;
    auto& c = layout.Columns;
    auto add = [&c](std::u16string name, TFieldType type, int size = 0) {
        c.push_back({std::move(name), type, size, {}});
    };
    add(u"SchedID", TFieldType::ftInteger);
    add(u"Task", TFieldType::ftString, 100);
    add(u"Track", TFieldType::ftBoolean);
    add(u"Type", TFieldType::ftInteger);
    add(u"DInt", TFieldType::ftFloat);
    add(u"M1Int", TFieldType::ftFloat);
    add(u"M2Int", TFieldType::ftFloat);
    add(u"Priority", TFieldType::ftInteger);
    add(u"DTrack", TFieldType::ftBoolean);
    add(u"DType", TFieldType::ftString, 15);
    for (const char16_t* name : {u"DUseInt", u"DUseFE", u"DFEIgnoreYr"}) {
        add(name, TFieldType::ftBoolean);
    }
    // Numbering starts at 1, so this gives DFEDate1 to DFEDate24.
    for (int i = 1; i <= 24; ++i) {
        add(Numbered(u"DFEDate", i), TFieldType::ftDate);
    }
    add(u"DAdv", TFieldType::ftBoolean);
    add(u"DAdvInt", TFieldType::ftInteger);
    for (const char16_t* name : {u"M1Track", u"M1UseInt", u"M1UseFE"}) {
        add(name, TFieldType::ftBoolean);
    }
    for (int i = 1; i <= 10; ++i) {
        add(Numbered(u"M1FEMtr", i), TFieldType::ftFloat);
    }
    // Kept apart from the loop above so that M1FEMtr1 to M1FEMtr10 all come before M2FEMtr1. One
    // merged loop would interleave the two runs and change the column order.
    for (int i = 1; i <= 10; ++i) {
        add(Numbered(u"M2FEMtr", i), TFieldType::ftFloat);
    }
    add(u"M1Adv", TFieldType::ftBoolean);
    add(u"M1AdvInt", TFieldType::ftFloat);
    add(u"TermDate", TFieldType::ftBoolean);
    add(u"TDate", TFieldType::ftDate);
    add(u"TermMeter1", TFieldType::ftBoolean);
    add(u"TMeter1", TFieldType::ftFloat);
    add(u"Season", TFieldType::ftBoolean);
    add(u"SeasonStart", TFieldType::ftDate);
    add(u"SeasonEnd", TFieldType::ftDate);
    add(u"SeasonlgYr", TFieldType::ftBoolean);
    for (const char16_t* name : {u"M2Track", u"M2UseInt", u"M2UseFE", u"M2Adv"}) {
        add(name, TFieldType::ftBoolean);
    }
    add(u"M2AdvInt", TFieldType::ftFloat);
    add(u"TermMeter2", TFieldType::ftBoolean);
    add(u"TMeter2", TFieldType::ftFloat);
    add(u"LinkedTo", TFieldType::ftInteger);
    add(u"UseLinkedPM", TFieldType::ftBoolean);
    add(u"Parent", TFieldType::ftInteger);
    add(u"MtcID", TFieldType::ftInteger);
    add(u"Email", TFieldType::ftBoolean);
    return layout;
}

// Nested braces fill the structs directly: the first list is Columns, the empty one after it
// Indexes. An entry that stops after the type keeps Size 0 and an empty Default from the member
// initialisers, so the order of the members in TColumnLayout matters here.
TTableLayout MakeFuelColumns() {
    return {{
                {u"FuelID", TFieldType::ftAutoInc},
                {u"ObjectID", TFieldType::ftInteger},
                {u"VendorID", TFieldType::ftInteger},
                {u"EmpID", TFieldType::ftInteger},
                {u"TankID", TFieldType::ftInteger},
                {u"Date", TFieldType::ftDate},
                {u"CurrUnits", TFieldType::ftFloat},
                {u"Consumed", TFieldType::ftFloat},
                {u"Price", TFieldType::ftCurrency},
                {u"TotalCost", TFieldType::ftCurrency},
                {u"Comments", TFieldType::ftString, 250},
                {u"DiffUnits", TFieldType::ftFloat},
                {u"TotalUnits", TFieldType::ftFloat},
                {u"UsageRate", TFieldType::ftFloat},
                {u"State", TFieldType::ftString, 20},
                {u"FuelType", TFieldType::ftString, 25},
                {u"Brand", TFieldType::ftString, 25},
                {u"CostCenter", TFieldType::ftInteger},
            },
            {}};
}

}  // namespace

const TTableLayout& ObjectsLayout() {
    // Built on the first call and const from then on. The returned reference stays valid until the
    // program's statics are destroyed; a caller that wants a variant copies the layout and changes
    // the copy.
    static const TTableLayout layout = MakeObjectsLayout();
    return layout;
}

const TTableLayout& SchDataColumns() {
    static const TTableLayout layout = MakeSchDataColumns();
    return layout;
}

const TTableLayout& FuelColumns() {
    static const TTableLayout layout = MakeFuelColumns();
    return layout;
}

// Both definition lists are cleared before they are filled, so calling this again with another
// layout leaves nothing of the earlier one. A layout without indexes, such as the FUEL one,
// therefore also removes the index definitions the component had.
void StoreDefs(tarn::TTarnTable& table, const TTableLayout& layout) {
    tarn::TTarnFieldDefs& fields = table.TableFieldDefs();
    fields.Clear();
    for (const TColumnLayout& column : layout.Columns) {
        // The members are named because a definition is made from four of them; any others keep
        // the defaults of their type.
        fields.Add({.Name = column.Name,
                    .DataType = column.Type,
                    .Size = column.Size,
                    .DefaultValue = column.Default});
    }
    tarn::TTarnIndexDefs& indexes = table.IndexDefs();
    indexes.Clear();
    // Index fields are passed on as text and not compared with the columns added above, so a
    // misspelt field name is not noticed in this loop.
    for (const TIndexLayout& index : layout.Indexes) {
        indexes.Add(index.Name, index.Fields, index.Options);
    }
}

// Fields are added without clearing first, which is why the data set must come without any: a
// second call would ask for every column name again.
void CreatePersistentFields(platform::TDataSet& dataSet, const TTableLayout& layout) {
    for (const TColumnLayout& column : layout.Columns) {
        platform::TField& field = dataSet.CreateField(column.Type, column.Name,
                                                      platform::TFieldKind::fkData, column.Size);
        // Just the two numeric types below get a format; integers, dates, texts and booleans keep
        // what CreateField gave them. In both formats the part after the semicolon is for negative
        // values. The meter format shows at most one decimal and drops a zero one, while the money
        // format fixes two, so 1234.5 reads 1,234.5 as a meter value and 1,234.50 as money.
        if (column.Type == TFieldType::ftFloat) {
            field.SetDisplayFormat(u"#,0.#;-#,0.#");
        } else if (column.Type == TFieldType::ftCurrency) {
            field.SetDisplayFormat(u"#,0.00;-#,0.00");
        }
    }
}

}  // namespace qvn
