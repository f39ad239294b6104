/*
 * Holds the definition changes of the table upgrade as data and carries out a single change on a
 * table's field and index definitions. Small builders make the changes, MakeSteps groups them into
 * steps under upper-case table names, and AllSteps keeps the finished map for the life of the
 * program. A caller takes a table's steps from TableSteps, can ask LaterSizes how wide the later
 * steps make a column, and hands the changes one at a time to ApplyChange. Order within a step
 * matters, because names and positions refer to the definitions as the earlier changes left them.
 * ApplyChange edits the definitions only, so the restructure that puts them into effect is the
 * caller's task.
 */
#include "apps/migrator/version11_steps.h"

#include <algorithm>

#include "engines/tarn/components/tarn_table.h"
#include "platform/data/db_error.h"
#include "platform/locale/case_mapping.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

using platform::TFieldType;
using platform::TIndexOption;
using TChanges = std::vector<TDefChange>;

constexpr TFieldType kString = TFieldType::ftString;
constexpr TFieldType kInteger = TFieldType::ftInteger;
constexpr TFieldType kFloat = TFieldType::ftFloat;
constexpr TFieldType kCurrency = TFieldType::ftCurrency;
constexpr TFieldType kBoolean = TFieldType::ftBoolean;
constexpr TFieldType kDate = TFieldType::ftDate;
constexpr TFieldType kDateTime = TFieldType::ftDateTime;

// The builders name the members they set, and C++ requires such initialisers to follow the order
// in which TDefChange declares them. Reordering that struct's members therefore breaks these
// functions at compile time.
TDefChange Resize(std::u16string name, int size) {
    return {.Kind = TChangeKind::Resize, .Name = std::move(name), .Size = size};
}
// Carries a type and no size; ApplyChange sets just the data type for this kind, so a column that
// needs a new width as well takes a separate Resize.
TDefChange Retype(std::u16string name, TFieldType type) {
    return {.Kind = TChangeKind::Retype, .Name = std::move(name), .Type = type};
}
// The position counts in the field list as it stands when the change is applied, so inserts made
// earlier in the same step have already moved the columns behind them.
TDefChange Insert(int position, std::u16string name, TFieldType type, int size = 0,
                  std::u16string def = {}) {
    return {.Kind = TChangeKind::Insert,
            .Name = std::move(name),
            .Type = type,
            .Size = size,
            .Default = std::move(def),
            .Position = position};
}
TDefChange Add(std::u16string name, TFieldType type, int size = 0, std::u16string def = {}) {
    return {.Kind = TChangeKind::Add,
            .Name = std::move(name),
            .Type = type,
            .Size = size,
            .Default = std::move(def)};
}
TDefChange Remove(std::u16string name) {
    return {.Kind = TChangeKind::Remove, .Name = std::move(name)};
}
TDefChange Rename(std::u16string name, std::u16string newName) {
    return {.Kind = TChangeKind::Rename, .Name = std::move(name), .NewName = std::move(newName)};
}
// The index's field list travels in NewName, separated by semicolons, as in "ObjectID;Task". With
// ifMissing set, an index already present under that name is kept as it is, even if its fields or
// options differ.
TDefChange AddIndex(std::u16string name, std::u16string fields, platform::TIndexOptions options,
                    bool ifMissing = false) {
    return {.Kind = TChangeKind::AddIndex,
            .Name = std::move(name),
            .NewName = std::move(fields),
            .Options = options,
            .IfMissing = ifMissing};
}
// A marker between real changes that carries the bar position in Size. ApplyChange does nothing
// for it, so code that walks the list has to act on it itself.
TDefChange Progress(int position) {
    return {.Kind = TChangeKind::Progress, .Size = position};
}
// The digits from std::to_string are plain ASCII, so widening them one char at a time gives
// correct UTF-16: prefix CustLbl and number 16 give CustLbl16.
std::u16string Numbered(std::u16string_view prefix, int number) {
    const std::string digits = std::to_string(number);
    return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}
// Resize of prefix1 .. prefixN.
void ResizeNumbered(TChanges& changes, std::u16string_view prefix, int last, int size) {
    for (int i = 1; i <= last; ++i) {
        changes.push_back(Resize(Numbered(prefix, i), size));
    }
}

}  // namespace

// Gives 53 names: the 23 listed ones plus a label and a value column for each number from 16 to
// 30. OBJECTS' first step removes every column named here, so adding a name also drops that column
// from OBJECTS, and its values must have been copied before that step runs.
std::vector<std::u16string> ObjectsColumnsMovedToObjects2() {
    std::vector<std::u16string> names = {
        u"Notes",    u"DName",        u"PurchNotes", u"LName",      u"LAcctNo",    u"LStartDate",
        u"LEndDate", u"LPayment",     u"LRes",       u"LNotes",     u"InsCo",      u"InsPolicyNo",
        u"InsNotes", u"InsCovBegin",  u"InsCovEnd",  u"InsPayment", u"InsPayType", u"InsDeduct",
        u"LicNotes", u"TransferDate", u"DateSold",   u"SoldTo",     u"Comments"};
    for (int i = 16; i <= 30; ++i) {
        names.push_back(Numbered(u"CustLbl", i));
        names.push_back(Numbered(u"CustVal", i));
    }
    return names;
}

namespace {

// Builds OBJECTS' first step: resizes and retypes first, then inserts, additions and finally
// removals. The insert positions depend on this order, since a removal placed ahead of them would
// shift the columns they count from.
TChanges ObjectsStep0() {
    TChanges c;
    for (const char16_t* name : {u"Length", u"Width", u"Height", u"Wheelbase", u"FuelType"}) {
        c.push_back(Resize(name, 10));
    }
    c.push_back(Retype(u"Axles", kInteger));
    c.push_back(Retype(u"NumCylinders", kInteger));
    c.push_back(Progress(25));
    // The four highest positions come first, while the columns before them are still where the old
    // layout had them. The six inserts further down all use lower positions and push these four
    // back, so WarrDate goes in at 115 and ends at 121.
    c.push_back(Insert(115, u"WarrDate", kDate));
    c.push_back(Insert(116, u"WarrMeter", kFloat));
    c.push_back(Insert(117, u"UseVirtUnits2", kBoolean, 0, u"False"));
    c.push_back(Insert(118, u"VirtUnits2", kFloat, 0, u"0"));
    c.push_back(Insert(10, u"Units2", kFloat));
    c.push_back(Insert(17, u"BaseUnits2", kFloat));
    c.push_back(Insert(21, u"TrackByUnits2", kString, 20));
    // The order of these three decides the layout. TExp goes in at 34, TAttachments at 30 moves it
    // to 35, and TTires at 35 moves it to 36, directly behind TTires.
    c.push_back(Insert(34, u"TExp", kBoolean, 0, u"True"));
    c.push_back(Insert(30, u"TAttachments", kBoolean, 0, u"True"));
    c.push_back(Insert(35, u"TTires", kBoolean, 0, u"True"));
    c.push_back(Add(u"CustID", kInteger));
    c.push_back(Add(u"Ownership", kString, 10));
    c.push_back(Add(u"CostCenter", kInteger));
    c.push_back(Add(u"MtcIconID", kInteger));
    c.push_back(Add(u"TirePressureF", kFloat));
    c.push_back(Add(u"TirePressureR", kFloat));
    c.push_back(Add(u"NewMtcNotify", kBoolean, 0, u"False"));
    c.push_back(Add(u"NewExpNotify", kBoolean, 0, u"False"));
    c.push_back(Add(u"DepStartValue", kCurrency, 0, u"0"));
    c.push_back(Add(u"DepTerm", kInteger, 0, u"0"));
    c.push_back(Add(u"DepSalValue", kCurrency, 0, u"0"));
    c.push_back(Progress(50));
    // Drops 18 columns, three for each number from 1 to 6. Remove looks the field up by name and
    // needs it to exist, so the step fits only tables that still have the old layout.
    for (int i = 1; i <= 6; ++i) {
        c.push_back(Remove(Numbered(u"CustExpLbl", i)));
        c.push_back(Remove(Numbered(u"CustExp", i)));
        c.push_back(Remove(Numbered(u"ReNotify", i)));
    }
    for (const char16_t* name : {u"RegReNotify", u"LicExpires", u"InspExpires", u"InspReNotify",
                                 u"TWarr", u"TLicense", u"TCustom"}) {
        c.push_back(Remove(name));
    }
    c.push_back(Progress(75));
    for (const std::u16string& name : ObjectsColumnsMovedToObjects2()) {
        c.push_back(Remove(name));
    }
    return c;
}

// Turns the single set of meter columns into two numbered sets: the old columns are renamed to the
// first set, and the second set is mostly inserted or added with defaults. Renaming keeps the same
// field definition, where a removal followed by an addition would start an empty column.
TChanges SchDataStep0() {
    TChanges c;
    c.push_back(Retype(u"MtcID", kInteger));
    for (const auto& [from, to] :
         std::initializer_list<std::pair<const char16_t*, const char16_t*>>{
             {u"MInt", u"M1Int"},
             {u"MTrack", u"M1Track"},
             {u"MUseInt", u"M1UseInt"},
             {u"MUseFE", u"M1UseFE"}}) {
        c.push_back(Rename(from, to));
    }
    for (int i = 1; i <= 10; ++i) {
        c.push_back(Rename(Numbered(u"MFEMtr", i), Numbered(u"M1FEMtr", i)));
    }
    // The upper half of the old twenty columns becomes the second set, numbered from 1 again:
    // MFEMtr11 becomes M2FEMtr1 and MFEMtr20 becomes M2FEMtr10.
    for (int i = 11; i <= 20; ++i) {
        c.push_back(Rename(Numbered(u"MFEMtr", i), Numbered(u"M2FEMtr", i - 10)));
    }
    c.push_back(Rename(u"MAdv", u"M1Adv"));
    c.push_back(Rename(u"MAdvInt", u"M1AdvInt"));
    c.push_back(Rename(u"TermMeter", u"TermMeter1"));
    c.push_back(Rename(u"TMeter", u"TMeter1"));
    c.push_back(Insert(7, u"M2Int", kFloat, 0, u"0"));
    c.push_back(Insert(41, u"M2Track", kBoolean, 0, u"True"));
    c.push_back(Insert(45, u"M2UseInt", kBoolean, 0, u"True"));
    c.push_back(Insert(46, u"M2UseFE", kBoolean, 0, u"False"));
    c.push_back(Insert(71, u"M2Adv", kBoolean, 0, u"False"));
    c.push_back(Insert(72, u"M2AdvInt", kFloat, 0, u"0"));
    c.push_back(Add(u"TermMeter2", kBoolean, 0, u"False"));
    c.push_back(Add(u"TMeter2", kFloat, 0, u"0"));
    c.push_back(Add(u"LinkedTo", kInteger));
    c.push_back(Add(u"UseLinkedPM", kBoolean, 0, u"False"));
    c.push_back(Add(u"Parent", kInteger, 0, u"-1"));
    c.push_back(Add(u"Email", kBoolean, 0, u"True"));
    // Renaming a column rewrites the field lists of its indexes but not the index names, so the
    // old indexes are still found as TMeter and TermMeter here. They are dropped and built again
    // under the new column names.
    c.push_back({.Kind = TChangeKind::RemoveIndex, .Name = u"TMeter"});
    c.push_back({.Kind = TChangeKind::RemoveIndex, .Name = u"TermMeter"});
    c.push_back(AddIndex(u"TMeter1", u"TMeter1", {TIndexOption::ixCaseInsensitive}));
    c.push_back(AddIndex(u"TermMeter1", u"TermMeter1", {TIndexOption::ixCaseInsensitive}));
    return c;
}

// The list order matters for the indexes: Task is added before the two indexes that use it. Step 1
// in turn indexes NotifyType and Type, which exist only once this step has added them.
TChanges MtcDataStep0() {
    TChanges c = {
        Insert(4, u"LastUnit2", kFloat),
        Insert(7, u"NextUnits2", kFloat),
        Insert(10, u"UnitReq2", kBoolean),
        Insert(13, u"UnitWarn2", kBoolean),
        Insert(15, u"LCost", kCurrency, 0, u"0"),
        Add(u"Email", kInteger, 0, u"0"),
        Add(u"Type", kInteger),
        Add(u"NotifyType", kInteger, 0, u"0"),
        Add(u"LocID", kInteger),
        Add(u"Task", kString, 150),
        Add(u"ReqBy", kString, 50),
        Add(u"Description", kString, 150),
        Add(u"DelayRp", kBoolean, 0, u"False"),
        Add(u"MeterDiff", kFloat, 0, u"0"),
        Add(u"RPR_Type", kString, 25),
        Rename(u"Cost", u"PCost"),
        AddIndex(u"ObjectID_Task", u"ObjectID;Task", {TIndexOption::ixCaseInsensitive}),
        AddIndex(u"MtcID_Task", u"MtcID;Task", {TIndexOption::ixCaseInsensitive}),
    };
    return c;
}

// The two counters are renamed rather than replaced, so they stay the same field definitions and
// their numbering can go on from the stored values.
TChanges ConfigStep0() {
    TChanges c = {Rename(u"NextRprID", u"NextServiceID"),
                  Rename(u"NextRprHistID", u"NextReceiptID"),
                  Add(u"LastBackUp", kDate),
                  Add(u"BackupInt", kInteger, 0, u"7"),
                  Add(u"DragLinkedService", kBoolean, 0, u"False"),
                  Add(u"NextTireID", kInteger),
                  Add(u"NextWarehouseID", kInteger),
                  Add(u"CompanyName", kString, 50),
                  Add(u"Address1", kString, 50),
                  Add(u"Address2", kString, 50),
                  Add(u"City", kString, 25),
                  Add(u"State", kString, 25),
                  Add(u"Zip", kString, 10),
                  Add(u"Fax", kString, 20),
                  Add(u"Phone", kString, 20),
                  Add(u"Website", kString, 50),
                  Add(u"Email", kString, 50),
                  Add(u"Misc", kString, 100),
                  Add(u"LastMtcNotify", kDate),
                  Add(u"LastExpNotify", kDate),
                  Add(u"LastEmpNotify", kDate)};
    return c;
}

// The primary index is pointed at TireHistID while the column is still called HistoryID; the
// rename further down makes the two agree. Both changes must stay in one step, or a restructure
// between them would meet an index on a column that does not exist.
TChanges TireHistStep0() {
    return {
        {.Kind = TChangeKind::PrimaryFields, .NewName = u"TireHistID"},
        Resize(u"Position", 2),
        Rename(u"InDate", u"Date"),
        Rename(u"InMeter", u"Meter"),
        Retype(u"InTread", kInteger),
        Rename(u"InTread", u"TreadDepth"),
        Rename(u"HistoryID", u"TireHistID"),
        Progress(25),
        Insert(4, u"Axle", kInteger),
        Insert(6, u"Type", kString, 20),
        Add(u"Pressure", kFloat, 0, u"0"),
        Add(u"Cost", kCurrency, 0, u"0"),
        Add(u"LocID", kInteger),
        Add(u"CostCenter", kInteger),
        Add(u"PM_HistID", kInteger),
        Add(u"Comments", kString, 250),
        Progress(50),
        Remove(u"OutDate"),
        Remove(u"OutMeter"),
        Remove(u"OutTread"),
        Remove(u"Mounted"),
        Remove(u"DaysM"),
        Remove(u"MetersM"),
        Remove(u"Treadwear"),
        Progress(75),
    };
}

// The default of Status comes from a product string, which is loaded when the change is applied
// rather than when this list is built. Strip removes the colon, so that a caption text can serve
// as a stored value.
TChanges TireInvStep0() {
    TDefChange status = Add(u"Status", kString, 25);
    status.DefaultText = RSInService;
    status.Strip = u":";
    return {
        Progress(25),
        Retype(u"TireID", kInteger),
        {.Kind = TChangeKind::ClearDefault, .Name = u"ObjectID"},
        Insert(4, u"Meter", kFloat, 0, u"0"),
        Insert(10, u"TreadDepth", kInteger),
        Add(u"Position", kInteger),
        status,
        Add(u"LocID", kInteger),
        Add(u"TCost", kCurrency, 0, u"0"),
        Add(u"CPM", kCurrency, 0, u"0"),
        Progress(50),
    };
}

// Keys must be written in upper case, because TableSteps upper-cases the name it looks up and
// would miss any other spelling. The leading number of a step is not its place in the vector:
// TIRE_CFG has one step, numbered 1, at index 0.
std::map<std::u16string, std::vector<TStepDef>> MakeSteps() {
    std::map<std::u16string, std::vector<TStepDef>> steps;
    steps[u"ACCIDENT"] = {
        {0, u"ACCIDENT Table", {Add(u"LocID", kInteger), Add(u"CostCenter", kInteger)}},
        {1, u"ACCIDENT Table", {}}};
    steps[u"CONFIG"] = {{0, u"Config Table", ConfigStep0()},
                        {1, u"Config Table", {Insert(10, u"NumBackups", kInteger, 0, u"1")}}};
    TChanges labels;
    ResizeNumbered(labels, u"CustLbl", 30, 30);
    steps[u"CUSTLBLS"] = {{0, u"Custom Labels Table", {}}, {1, u"Custom Labels Table", labels}};
    steps[u"CUSTOMERS"] = {
        {0,
         u"Customers Table",
         {Add(u"Type", kString, 30), Add(u"Terms", kString, 10), Add(u"Website", kString, 50)}}};
    steps[u"EMPLOYEEC"] = {
        {0, u"Employee Certifications Table", {Insert(4, u"NotifyType", kInteger, 0, u"0")}}};
    TChanges employeeLabels;
    ResizeNumbered(employeeLabels, u"CustLbl", 4, 30);
    steps[u"EMPLOYEES"] = {
        {0,
         u"Employee Table",
         {Insert(32, u"BillingRate", kCurrency), Add(u"ExpChk", kInteger, 0, u"0"),
          Add(u"NewEmpNotify", kBoolean, 0, u"False"), Remove(u"LastPhysical"),
          Remove(u"NextPhysical"), Remove(u"DLExpires")}},
        {1, u"Employee Table", employeeLabels}};
    // Step 1 replaces the field list of ImpIndex and leaves its name and options alone. The index
    // must already exist, since the lookup by name has no fallback.
    steps[u"FUEL"] = {{0,
                       u"Fuel Table",
                       {Add(u"State", kString, 20), Add(u"FuelType", kString, 25),
                        Add(u"Brand", kString, 25), Add(u"CostCenter", kInteger)}},
                      {1,
                       u"Fuel Table",
                       {{.Kind = TChangeKind::IndexFields,
                         .Name = u"ImpIndex",
                         .NewName = u"ObjectID;CurrUnits;Date"}}}};
    steps[u"FUELTANK"] = {{0, u"Fuel Tank Table", {Add(u"LocID", kInteger)}}};
    // Units2 goes in at 8, and DateS at 7 then pushes it to 9. Swapping the two inserts would
    // leave Units2 at 8, behind DateS at 7.
    steps[u"HISTORY"] = {
        {0,
         u"History Table",
         {Retype(u"Priority", kString), Retype(u"DateC", kDateTime), Insert(8, u"Units2", kFloat),
          Insert(7, u"DateS", kDateTime), Add(u"Type", kString, 25), Add(u"CostCenter", kInteger),
          Add(u"DownTime", kFloat), Remove(u"ECost")}}};
    // The four image tables share one step, which adds the SourceID index only where it is
    // missing, so a table that already has the index passes through unchanged.
    for (const char16_t* name :
         {u"OBJECT_IMAGES", u"PART_IMAGES", u"EMPLOYEE_IMAGES", u"ACCIDENT_IMAGES"}) {
        steps[name] = {
            {1,
             u"",
             {AddIndex(u"SourceID", u"SourceID", {TIndexOption::ixCaseInsensitive}, true)}}};
    }
    steps[u"INVOICES"] = {{0, u"Invoices Table", {}},
                          {1, u"Invoices Table", {Resize(u"Terms", 25)}}};
    steps[u"LISTS"] = {{0, u"Lists Table", {}}, {1, u"Lists Table", {}}};
    steps[u"LOCAL"] = {{0, u"Local Table", {}}};
    // Units2 starts as an integer in step 0 and becomes a float in step 1. A table that takes only
    // step 1 must already hold the column, because a retype does not create it.
    steps[u"METER_LOG"] = {{0, u"Meter Log Table", {Add(u"Units2", kInteger)}},
                           {1, u"Meter Log Table", {Retype(u"Units2", kFloat)}}};
    steps[u"MISC_EXP"] = {{0, u"Misc Expirations Table", {Add(u"CostCenter", kInteger)}}};
    steps[u"MTCDATA"] = {
        {0, u"Maintenance Data Table", MtcDataStep0()},
        {1,
         u"Maintenance Data Table",
         {AddIndex(u"NotifyType", u"NotifyType", {}), AddIndex(u"Type", u"Type", {})}}};
    // Type is added at 30 characters when the table lacks it and resized to 30 when it is there,
    // so this step takes both layouts of the table.
    steps[u"VENDOR"] = {
        {0,
         u"Vendor Table",
         {{.Kind = TChangeKind::AddOrResize, .Name = u"Type", .Type = kString, .Size = 30},
          Add(u"LocID", kInteger),
          Add(u"Terms", kString, 10),
          Add(u"Website", kString, 50)}}};
    // Only labels 1 to 15 are widened here, because step 0 removed CustLbl16 to CustLbl30 from
    // OBJECTS. The OBJECTS2 step below widens those fifteen, so a change of the split point must
    // be made in both loops and in ObjectsColumnsMovedToObjects2.
    TChanges objects2;
    ResizeNumbered(objects2, u"CustLbl", 15, 30);
    objects2.push_back(Resize(u"TrackByUnits", 20));
    objects2.push_back(Resize(u"TrackByUnits2", 20));
    steps[u"OBJECTS"] = {{0, u"Objects Table", ObjectsStep0()},
                         {1, u"Objects Table", {Resize(u"TrackByUnits2", 10)}},
                         {2, u"Objects Table", objects2}};
    TChanges objects2Labels;
    for (int i = 16; i <= 30; ++i) {
        objects2Labels.push_back(Resize(Numbered(u"CustLbl", i), 30));
    }
    steps[u"OBJECTS2"] = {{1, u"Objects Table 2", objects2Labels}};
    steps[u"ODOMETER"] = {{0, u"Odometer Table", {Add(u"LocID", kInteger)}}};
    // No Strip is set here, so the default is the product string unchanged, unlike the Status and
    // UnitType2 defaults, which lose their colons.
    TDefChange invType = Add(u"InvType", kString, 15);
    invType.DefaultText = RSFIFO;
    // The indexes on Location, Bin and VendorID are removed along with the columns, because
    // removing a field leaves the index definitions untouched and they would go on naming a column
    // that is gone.
    steps[u"PARTS"] = {{0,
                        u"Parts Data",
                        {{.Kind = TChangeKind::RemoveIndex, .Name = u"Location"},
                         {.Kind = TChangeKind::RemoveIndex, .Name = u"Bin"},
                         {.Kind = TChangeKind::RemoveIndex, .Name = u"VendorID"},
                         Retype(u"Qty", kFloat),
                         Retype(u"RPoint", kFloat),
                         Retype(u"RQty", kFloat),
                         Remove(u"Location"),
                         Remove(u"Bin"),
                         Remove(u"VendorID"),
                         invType,
                         Add(u"MarkupType", kInteger, 0, u"0")}}};
    steps[u"FLUIDS"] = {
        {0,
         u"Fluids Table",
         {Insert(11, u"CostCenter", kInteger), Insert(5, u"WarehouseID", kInteger)}}};
    steps[u"PARTSASC"] = {{0,
                           u"Parts Association Table",
                           {Retype(u"Qty", kFloat), Insert(4, u"WarehouseID", kInteger)}}};
    steps[u"PAYMENTS"] = {{0, u"Payments Table", {}}};
    steps[u"PO"] = {{0, u"Purchase Orders Table", {Add(u"LocID", kInteger)}}};
    steps[u"PO_D"] = {
        {0,
         u"PO Details",
         {Retype(u"QtyO", kFloat), Retype(u"QtyR", kFloat), Insert(4, u"WarehouseID", kInteger)}},
        {1, u"Purchase Order Detail", {Add(u"WO", kString, 15)}}};
    steps[u"POSHIP"] = {{0,
                         u"Purchase Orders Shipping Table",
                         {Add(u"Type", kString, 30), Add(u"LocID", kInteger),
                          Add(u"Terms", kString, 10), Add(u"Website", kString, 50)}}};
    steps[u"RBDEPT"] = {{0, u"RBDEPT Table", {}}};
    steps[u"RBLOC"] = {{0, u"RBLOC Table", {}}};
    steps[u"RECEIPTS"] = {
        {0,
         u"Receipts",
         {Retype(u"QOH", kFloat), Retype(u"RecID", kInteger), Insert(3, u"WarehouseID", kInteger),
          Add(u"Remain", kFloat), Add(u"Type", kString, 15), Remove(u"PartNo"), Remove(u"Name"),
          Remove(u"PORec")}},
        {1, u"Receipts", {Add(u"WO", kString, 15)}}};
    steps[u"RPRLIST"] = {{0, u"Repair List Table", {}}};
    steps[u"SCHDATA"] = {{0, u"Schedule Data Table", SchDataStep0()},
                         {1, u"Schedule Data Table", {Resize(u"DType", 15)}}};
    TDefChange unitType2 = Add(u"UnitType2", kString, 10);
    unitType2.DefaultText = RSHrs;
    unitType2.Strip = u":";
    steps[u"SCHEDULES"] = {
        {0,
         u"Schedules Table",
         {Resize(u"UnitType", 10), Insert(6, u"EUnits2", kBoolean, 0, u"False"), unitType2,
          Add(u"LocID", kInteger)}},
        {1, u"Schedules Table", {Resize(u"UnitType", 20), Resize(u"UnitType2", 20)}},
        {2, u"Schedules Table", {Resize(u"DateType", 10)}},
        {3, u"Schedules Table", {Resize(u"SchedName", 35)}}};
    steps[u"SECLOGHIST"] = {{0, u"Security - Login History", {}}};
    steps[u"SECPROFACCESS"] = {{0, u"Security - Profile Access", {}}};
    steps[u"SECPROFILES"] = {{0, u"Security - Profiles", {}}};
    steps[u"SECUSERACCESS"] = {{0, u"Security - User Access", {}}};
    steps[u"SECAPPVERACCESS"] = {{0, u"Security - Application Version Access", {}}};
    steps[u"SECUSERS"] = {
        {0,
         u"Security - Users",
         {Insert(4, u"LocFilter", kString, 250),
          Insert(5, u"UseGlobalFilter", kBoolean, 0, u"False"), Add(u"Warehouse", kString, 20)}}};
    steps[u"UCS_PROFILES"] = {{0, u"UCS Profiles", {}}};
    steps[u"UCS_USERS"] = {{0, u"UCS Users", {}}};
    steps[u"TAX"] = {{0, u"Tax table", {}}};
    steps[u"TIRE_CFG"] = {{1, u"Tire Configuration", {Resize(u"Type", 40)}}};
    steps[u"TIREHIST"] = {
        {0, u"Tire History Table", TireHistStep0()},
        {1, u"Tire History Table", {Resize(u"Type", 40), Resize(u"Position", 40)}}};
    steps[u"TIREINV"] = {{0, u"Tire Inventory Table", TireInvStep0()}};
    steps[u"TRIPLOG"] = {
        {0, u"Trip Log Table", {Insert(7, u"UnitO2", kFloat), Insert(9, u"UnitI2", kFloat)}}};
    steps[u"WARR"] = {{0, u"Warranty Table", {}}};
    steps[u"PMHIST"] = {
        {0, u"PM History", {Add(u"Parent", kInteger, 0, u"-1"), Add(u"ServiceType", kInteger)}},
        {1, u"PM History", {Resize(u"MtcPerf", 150), Resize(u"MtcPerf_Up", 150)}}};
    // The column goes first and the index of the same name after it. Until the second change the
    // index names a missing field, so the pair must stay within one step; PARTHIST does the same.
    steps[u"LABRHIST"] = {{0,
                           u"Labor History Table",
                           {Remove(u"RPR_ID"),
                            {.Kind = TChangeKind::RemoveIndex, .Name = u"RPR_ID"},
                            Progress(50),
                            Add(u"InHouse", kBoolean, 0, u"True"),
                            Add(u"MCost", kCurrency, 0, u"0"),
                            Add(u"CostCenter", kInteger)}}};
    steps[u"PARTHIST"] = {{0,
                           u"Part History Table",
                           {Retype(u"Used", kFloat),
                            Insert(5, u"WarehouseID", kInteger),
                            Add(u"PONo", kString, 15),
                            Add(u"MCost", kCurrency, 0, u"0"),
                            Add(u"CostCenter", kInteger),
                            Remove(u"RPR_ID"),
                            {.Kind = TChangeKind::RemoveIndex, .Name = u"RPR_ID"}}}};
    steps[u"WAREHOUSE"] = {
        {1,
         u"Warehouse Table",
         {AddIndex(u"PartID", u"PartID", {}, true),
          AddIndex(u"WarehouseID", u"WarehouseID", {}, true), AddIndex(u"Qty", u"Qty", {}, true),
          AddIndex(u"Location", u"Location", {}, true)}}};
    return steps;
}

// Built at the first call and constant afterwards. The initialisation of a local static is
// thread-safe, and references into the map stay valid until the program ends.
const std::map<std::u16string, std::vector<TStepDef>>& AllSteps() {
    static const auto steps = MakeSteps();
    return steps;
}

std::u16string Upper(std::u16string_view text) {
    return platform::locale::LocaleUpperCase(0, text);
}

tarn::TTarnFieldDef& FindField(tarn::TTarnTable& table, const std::u16string& name) {
    return table.TableFieldDefs().Find(name);
}

}  // namespace

// Finds the table whatever the case of its name. An unknown table gives a shared empty vector
// rather than an error, so the returned reference can be kept in either case.
const std::vector<TStepDef>& TableSteps(std::u16string_view table) {
    static const std::vector<TStepDef> none;
    const auto found = AllSteps().find(Upper(table));
    return found == AllSteps().end() ? none : found->second;
}

// Names come in the map's key order, by UTF-16 code unit, which is not an order of upgrade:
// OBJECTS and OBJECTS2 come before OBJECT_IMAGES, because S sorts before the underscore. Tables
// whose steps change nothing, such as TAX, are included.
std::vector<std::u16string> TablesWithSteps() {
    std::vector<std::u16string> names;
    for (const auto& [name, steps] : AllSteps()) {
        names.push_back(name);
    }
    return names;
}

// Finds the largest size that any step after stepIndex gives a column, keyed by upper-case name.
// For OBJECTS with index 1 the result holds TRACKBYUNITS2 at 20 from step 2, so the resize to 10
// in step 1 can be held at 20 instead of cutting texts that will fit again one step later. For the
// last step the map is empty.
std::map<std::u16string, int> LaterSizes(const std::vector<TStepDef>& steps,
                                         std::size_t stepIndex) {
    std::map<std::u16string, int> sizes;
    for (std::size_t i = stepIndex + 1; i < steps.size(); ++i) {
        for (const TDefChange& change : steps[i].Changes) {
            // Only Resize counts; sizes given by Add, Insert or AddOrResize in later steps are not
            // collected.
            if (change.Kind == TChangeKind::Resize) {
                // A new key starts at 0, so the first size found always wins over it, and a later
                // smaller one cannot lower the result.
                int& size = sizes[Upper(change.Name)];
                size = std::max(size, change.Size);
            }
        }
    }
    return sizes;
}

// Applies one change to the loaded definitions, which must therefore describe the table as it now
// is. laterSize matters to Resize alone: TIREHIST's Type is inserted at 20 in step 0 although step
// 1 widens it to 40. Pass 0 when no later step resizes the column.
void ApplyChange(tarn::TTarnTable& table, const TDefChange& change, int laterSize) {
    tarn::TTarnFieldDefs& fields = table.TableFieldDefs();
    tarn::TTarnIndexDefs& indexes = table.IndexDefs();
    // Built as a lambda so that the product string is loaded only for kinds that need a default. A
    // product string takes the place of Default, then loses the characters in Strip, and
    // lower-casing comes last and also applies to a fixed default.
    auto values = [&change] {
        std::u16string def = change.Default;
        if (change.DefaultText) {
            def = LoadResString(*change.DefaultText);
            std::erase_if(def, [&change](char16_t c) {
                return change.Strip.find(c) != std::u16string_view::npos;
            });
        }
        if (change.Lower) {
            def = platform::locale::LocaleLowerCase(0, def);
        }
        return tarn::TTarnFieldDefValues{.FieldNo = change.FieldNo,
                                         .Name = change.Name,
                                         .DataType = change.Type,
                                         .Size = change.Size,
                                         .DefaultValue = def};
    };
    // The base class's Find returns null for an absent name, which makes it usable as a test. The
    // derived Find used by FindField returns a reference and so has no way to report absence
    // through its result.
    const bool hasField = fields.platform::TDefCollection::Find(change.Name) != nullptr;
    switch (change.Kind) {
        case TChangeKind::Resize:
            // The larger size wins, so a laterSize of 0 leaves the step's own size. In SCHEDULES
            // step 0, UnitType asks for 10 while step 1 asks for 20, and passing 20 sets it to 20
            // at once.
            FindField(table, change.Name).SetSize(std::max(change.Size, laterSize));
            break;
        case TChangeKind::Retype:
            FindField(table, change.Name).SetDataType(change.Type);
            break;
        case TChangeKind::Insert:
            if (!change.IfMissing || !hasField) {
                fields.Insert(change.Position, values());
            }
            break;
        case TChangeKind::Add:
            if (!change.IfMissing || !hasField) {
                fields.Add(values());
            }
            break;
        case TChangeKind::AddOrResize:
            if (fields.platform::TDefCollection::Find(change.Name) == nullptr) {
                fields.Add(values());
            } else {
                // An existing field gets only the new size; its type and default stay as they
                // were, and laterSize is not considered.
                FindField(table, change.Name).SetSize(change.Size);
            }
            break;
        case TChangeKind::Remove:
            fields.Delete(FindField(table, change.Name).Index());
            break;
        case TChangeKind::Rename: {
            FindField(table, change.Name).SetName(change.NewName);
            // This build's restructure finds an index's fields by name, where the engine is meant
            // to follow the column: the indexes on the column name it anew.
            const std::u16string upper = platform::locale::LocaleUpperCase(0, change.Name);
            // Whole field names are compared without regard to case, so renaming MtcID would not
            // touch a field called MtcID_Task. With InDate renamed to Date, an index on
            // "ObjectID;InDate" becomes "ObjectID;Date", the order of its fields kept.
            for (int i = 0; i < indexes.Count(); ++i) {
                // This string hides the outer variable of the same name, which holds the field
                // definitions, until the end of the loop body.
                std::u16string fields;
                bool renamed = false;
                const std::u16string old = indexes.Items(i).Fields();
                for (std::u16string_view field : platform::SplitNameList(old)) {
                    const bool same = platform::locale::LocaleUpperCase(0, field) == upper;
                    renamed = renamed || same;
                    fields += (fields.empty() ? u"" : u";") +
                              (same ? change.NewName : std::u16string(field));
                }
                // Indexes that do not use the column are not written back, so their field lists
                // keep their exact text.
                if (renamed) {
                    indexes.Items(i).SetFields(fields);
                }
            }
            break;
        }
        case TChangeKind::ClearDefault:
            FindField(table, change.Name).SetDefaultValue(u"");
            break;
        case TChangeKind::AddIndex:
            if (!change.IfMissing ||
                indexes.platform::TDefCollection::Find(change.Name) == nullptr) {
                indexes.Add(change.Name, change.NewName, change.Options);
            }
            break;
        case TChangeKind::RemoveIndex:
            indexes.Delete(indexes.Find(change.Name).Index());
            break;
        case TChangeKind::IndexFields:
            indexes.Find(change.Name).SetFields(change.NewName);
            break;
        case TChangeKind::PrimaryFields:
            // The primary index is recognised by its option rather than by name or place. A table
            // without one passes through unchanged and without an error.
            for (int i = 0; i < indexes.Count(); ++i) {
                if (indexes.Items(i).Options().Contains(TIndexOption::ixPrimary)) {
                    indexes.Items(i).SetFields(change.NewName);
                }
            }
            break;
        case TChangeKind::Progress:
            break;
        case TChangeKind::Move:
            FindField(table, change.Name).SetIndex(change.Position);
            break;
        case TChangeKind::SetDefault:
            // Going through values() lets a product string serve here too, with the same stripping
            // and lower-casing as for a new field.
            FindField(table, change.Name).SetDefaultValue(values().DefaultValue);
            break;
        case TChangeKind::NotRequired:
            FindField(table, change.Name).SetRequired(false);
            break;
        case TChangeKind::RemovePrimary:
            // The first index definition is removed by place, without a look at its options, so
            // the primary index has to stand first. An empty list is reported as a database error
            // that names index #0.
            if (indexes.Count() == 0) {
                platform::DatabaseErrorFmt(platform::dbtext::SIndexNotFound, {u"#0"}, &table);
            }
            indexes.Delete(0);
            break;
        case TChangeKind::ClearIndexOptions:
            indexes.Find(change.Name).SetOptions({});
            break;
        case TChangeKind::MoveIndex:
            indexes.Find(change.Name).SetIndex(change.Position);
            break;
        case TChangeKind::RenameIndex: {
            tarn::TTarnIndexDef& index = indexes.Find(change.Name);
            index.SetName(change.NewName);
            // Default carries the index's new field list for this kind, not a field default. It is
            // set unconditionally, so a change that only renames must repeat the existing fields.
            index.SetFields(change.Default);
            break;
        }
    }
}

}  // namespace qvn
