/*
 * Describes the upgrade to version 10 as data: for each table, a list of steps made of small
 * primitives, with a version condition on each step. Small builder functions make the primitives,
 * the table functions string them into steps, and BuildSteps collects these in a map that
 * Version10Steps builds once and then serves from. Steps chain through the table version: a
 * restructure names the version that a later step's condition looks for, so their order within a
 * table matters. Version10Visits gives the order of the tables, and ComposeSql turns a statement
 * and its arguments into final text when asked.
 */
#include "apps/migrator/version10_steps.h"

#include <map>

#include "apps/migrator/upgrade_helpers.h"
#include "platform/locale/case_mapping.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

using platform::TFieldType;
using platform::TIndexOption;
using platform::TIndexOptions;
using TSteps = std::vector<TStep10>;
using TPrims = std::vector<TPrimitive>;

constexpr TFieldType kString = TFieldType::ftString;
constexpr TFieldType kInteger = TFieldType::ftInteger;
constexpr TFieldType kAutoInc = TFieldType::ftAutoInc;
constexpr TFieldType kFloat = TFieldType::ftFloat;
constexpr TFieldType kCurrency = TFieldType::ftCurrency;
constexpr TFieldType kBoolean = TFieldType::ftBoolean;
constexpr TFieldType kDate = TFieldType::ftDate;
constexpr TFieldType kMemo = TFieldType::ftMemo;
constexpr TFieldType kBlob = TFieldType::ftBlob;

// Primary carries the unique option as well, so an index added with kPrimary asks for both.
// kUnique is for further keys that must not repeat, such as the names of vendors and customers.
const TIndexOptions kPrimary{TIndexOption::ixPrimary, TIndexOption::ixUnique};
const TIndexOptions kUnique{TIndexOption::ixUnique};
const TIndexOptions kNoCase{TIndexOption::ixCaseInsensitive};

std::u16string Digits(int value) {
    // std::to_string yields only ASCII digits and perhaps a minus sign, so widening char by char
    // gives correct UTF-16 without a conversion.
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}
std::u16string Numbered(std::u16string_view prefix, int number) {
    return std::u16string(prefix) + Digits(number);
}

TPrimitive Simple(TPrimitiveKind kind) {
    return {.Kind = kind};
}
TPrimitive Read() {
    return Simple(TPrimitiveKind::Read);
}
// Opens the steps that first touch the table through an action or plain SQL, where other steps
// open with Read. In each of them a Refresh follows before the first definition change.
TPrimitive Format() {
    return Simple(TPrimitiveKind::Format);
}
// Placed after SQL or actions that worked on the table and before the changes that follow, so that
// those changes start from the table as it then is. Where such work comes first, changes added
// ahead of the Refresh would be in the wrong place.
TPrimitive Refresh() {
    return Simple(TPrimitiveKind::Refresh);
}
TPrimitive Repair() {
    return Simple(TPrimitiveKind::Repair);
}
// Used with a closing Optimize around a few updates, where other steps have the single Repair: the
// updates then run after the repair and before the optimize.
TPrimitive RepairOnly() {
    return Simple(TPrimitiveKind::RepairOnly);
}
TPrimitive Optimize() {
    return Simple(TPrimitiveKind::Optimize);
}
// Hooks a piece of code into a step where neither a definition change nor a statement is enough.
// Its place in the list counts like that of any other primitive.
TPrimitive Act(TStepAction action) {
    return {.Kind = TPrimitiveKind::Action, .Action = action};
}
TPrimitive Change(TDefChange change) {
    return {.Kind = TPrimitiveKind::Change, .Change = std::move(change)};
}
// insert N at p [#n]: T
TPrimitive Ins(std::u16string name, int position, TFieldType type, int size = 0,
               std::u16string def = {}, int fieldNo = 0) {
    // Positions count from 0: the new key columns of PARTHIST and PO_D go in at 0 to become the
    // first column. Type, size and default travel in the same change, so no separate Retype,
    // Resize or Default is needed for a new column.
    return Change({.Kind = TChangeKind::Insert,
                   .Name = std::move(name),
                   .Type = type,
                   .Size = size,
                   .Default = std::move(def),
                   .Position = position,
                   .FieldNo = fieldNo});
}
// insert N at p #p+1: T
TPrimitive InsNo(std::u16string name, int position, TFieldType type, int size = 0,
                 std::u16string def = {}) {
    // The field number is the position counted from 1. InsNo for DiffUnits at 11 gives Position 11
    // and FieldNo 12. A later Move changes the position of the column, while the number given here
    // stays in the insert.
    return Ins(std::move(name), position, type, size, std::move(def), position + 1);
}
TPrimitive AddField(std::u16string name, TFieldType type, int size = 0) {
    return Change({.Kind = TChangeKind::Add, .Name = std::move(name), .Type = type, .Size = size});
}
TPrimitive Move(std::u16string name, int position) {
    return Change({.Kind = TChangeKind::Move, .Name = std::move(name), .Position = position});
}
TPrimitive Drop(std::u16string name) {
    return Change({.Kind = TChangeKind::Remove, .Name = std::move(name)});
}
// Changes after this one in the same step must use the new name. PMHIST renames ID to PM_HistID
// and only then retypes PM_HistID, while SCHDATA retypes DateInt first, under its old name, and
// renames it afterwards.
TPrimitive Rename(std::u16string name, std::u16string newName) {
    return Change(
        {.Kind = TChangeKind::Rename, .Name = std::move(name), .NewName = std::move(newName)});
}
TPrimitive Retype(std::u16string name, TFieldType type) {
    return Change({.Kind = TChangeKind::Retype, .Name = std::move(name), .Type = type});
}
TPrimitive Resize(std::u16string name, int size) {
    return Change({.Kind = TChangeKind::Resize, .Name = std::move(name), .Size = size});
}
TPrimitive Default(std::u16string name, std::u16string value) {
    return Change(
        {.Kind = TChangeKind::SetDefault, .Name = std::move(name), .Default = std::move(value)});
}
TPrimitive DefaultText(std::u16string name, TResourceStringId text, std::u16string_view strip = {},
                       bool lower = false) {
    // Only the resource id is kept, not the text, so the default follows the product strings at
    // the time the change is carried out. Strip and Lower adapt a caption for use as a value: the
    // DType default is the RSDay text without its colon and in lower case.
    return Change({.Kind = TChangeKind::SetDefault,
                   .Name = std::move(name),
                   .Lower = lower,
                   .DefaultText = text,
                   .Strip = strip});
}
TPrimitive NotRequired(std::u16string name) {
    return Change({.Kind = TChangeKind::NotRequired, .Name = std::move(name)});
}
TPrimitive DropPrimary() {
    return Change({.Kind = TChangeKind::RemovePrimary});
}
TPrimitive DropIndex(std::u16string name) {
    return Change({.Kind = TChangeKind::RemoveIndex, .Name = std::move(name)});
}
TPrimitive Index(std::u16string name, std::u16string fields = {}, TIndexOptions options = {}) {
    // Without a field list the index covers the column of its own name: Index(u"LocID") is an
    // index LocID on LocID. An index over several columns must give them, separated by semicolons,
    // as ImpIndex does.
    if (fields.empty()) {
        fields = name;
    }
    // NewName holds the field list here, not a new name; PrimaryOn uses the same member in the
    // same way. Code that reads a change has to look at its Kind before it interprets NewName.
    return Change({.Kind = TChangeKind::AddIndex,
                   .Name = std::move(name),
                   .NewName = std::move(fields),
                   .Options = options});
}
TPrimitive PrimaryOn(std::u16string fields) {
    return Change({.Kind = TChangeKind::PrimaryFields, .NewName = std::move(fields)});
}
// Ends the definition changes of a step and states the version the table gets with them.
// Statements that fill new columns must come after it, since the columns are not in the table
// before. A step may have a restructure with no changes at all, just to move the version on.
TPrimitive Restructure(int major, int minor, std::u16string description) {
    return {.Kind = TPrimitiveKind::Restructure,
            .Major = major,
            .Minor = minor,
            .Text = std::move(description)};
}
TPrimitive Sql(std::u16string text, std::vector<TSqlText> args = {}) {
    return {.Kind = TPrimitiveKind::Sql, .Text = std::move(text), .Args = std::move(args)};
}
TPrimitive Recount(std::u16string counter, std::u16string text) {
    return {.Kind = TPrimitiveKind::Recount, .Text = std::move(text), .Counter = std::move(counter)};
}
// The test is attached to the one primitive it wraps, so a group that belongs together needs it on
// every member. A primitive holds one name per kind of test: wrapping twice with WhenNoField keeps
// only the outer name.
TPrimitive WhenNoField(std::u16string field, TPrimitive primitive) {
    primitive.IfNoField = std::move(field);
    return primitive;
}
TPrimitive WhenField(std::u16string field, TPrimitive primitive) {
    primitive.IfField = std::move(field);
    return primitive;
}
TPrimitive WhenNoIndex(std::u16string index, TPrimitive primitive) {
    primitive.IfNoIndex = std::move(index);
    return primitive;
}

TSqlText Res(TResourceStringId id, bool withoutColons = false) {
    return {.Resource = id, .WithoutColons = withoutColons};
}
TSqlText Lit(std::u16string text) {
    return {.Literal = std::move(text)};
}
// The insert names no columns, so its four values must match the table's layout. The last one is
// CanDelete, which step 10.0 of LISTS adds; rows can therefore be inserted only after that
// restructure.
TPrimitive ListRow(std::u16string list, TSqlText value, bool canDelete) {
    return Sql(canDelete ? u"insert into Lists values (null, {}, {}, True)"
                         : u"insert into Lists values (null, {}, {}, False)",
               {Lit(std::move(list)), std::move(value)});
}

// With the minor left at 0 the condition covers all earlier major versions and nothing of the
// named one: Below(10) holds for 9.5 but not for 10.0. Below(9, 3) holds for 8.7 and 9.2 but not
// for 9.3.
TVersionCondition Below(int major, int minor = 0) {
    return {TVersionTest::Below, major, minor};
}
TVersionCondition Exactly(int major, int minor) {
    return {TVersionTest::Exactly, major, minor};
}

// A step ending with its restructure's version as its name.
TStep10 Step(TVersionCondition condition, TPrims primitives) {
    // A step without a restructure keeps this name and leaves the version alone. The deletes in
    // MTCDATA and PMHIST are such steps; they go with the Always condition, because no version
    // could mark them as done.
    std::u16string name = u"cleanup";
    // With several restructures the last one would win, as the loop does not stop at the first. A
    // step restructured to 10 and 2 is named "10.2".
    for (const TPrimitive& p : primitives) {
        if (p.Kind == TPrimitiveKind::Restructure) {
            name = Digits(p.Major) + u"." + Digits(p.Minor);
        }
    }
    return {condition, std::move(name), std::move(primitives)};
}

// "recount K with S" of the counters the maxima of a key give.
TPrimitive RecountMax(std::u16string counter, std::u16string_view expression,
                      std::u16string_view memoryTable, std::u16string_view table) {
    // Two statements in one text: the first puts the highest key into a memory table, the second
    // sets the counter in config to one more. The "or 1 = 1" makes the join condition true for
    // every row, so the config row meets the maximum whatever its counter held before. If the
    // highest wono is 41, nextwo becomes 42. The memory table needs a name of its own for each
    // counter.
    return Recount(counter, u"select max(" + std::u16string(expression) +
                                u") as maxid into memory\\" + std::u16string(memoryTable) +
                                u" from " + std::u16string(table) + u"; update config c set c." +
                                counter + u" = (m.maxid + 1) from config c left outer join memory\\" +
                                std::u16string(memoryTable) + u" m on (c." + counter +
                                u" = m.maxid or 1 = 1); ");
}

TSteps Objects() {
    // The ObjectsImages action stands before the change that drops Image, the last place in the
    // upgrade where that column can still be read. Moving the drop or the restructure ahead of it
    // would lose the column's content.
    TPrims step3 = {Format(), Act(TStepAction::ObjectsImages), Refresh(),
                    Ins(u"TaxID", 120, kInteger)};
    const char16_t* dates[] = {u"InService", u"OutService", u"TransferDate", u"DateSold"};
    // From here on the insert positions run on without a gap from TaxID at 120: the dates take 121
    // to 124, then SoldTo 125 and so on up to ReNotify at 161. A column added in between means
    // renumbering all that follow, including the formulas in the loops.
    for (int i = 0; i < 4; ++i) {
        step3.push_back(Ins(dates[i], 121 + i, kDate));
    }
    step3.push_back(Ins(u"SoldTo", 125, kString, 20));
    step3.push_back(Ins(u"Comments", 126, kString, 50));
    step3.push_back(Ins(u"TWarr", 127, kBoolean));
    step3.push_back(Ins(u"TCustom", 128, kBoolean));
    // Each round adds three neighbouring columns. For k = 1 they land at 129, 130 and 131, right
    // after TCustom at 128; for k = 6 at 144, 145 and 146, right before Weight at 147.
    for (int k = 1; k <= 6; ++k) {
        step3.push_back(Ins(Numbered(u"CustExpLbl", k), 126 + 3 * k, kString, 20));
        step3.push_back(Ins(Numbered(u"CustExp", k), 127 + 3 * k, kDate));
        step3.push_back(Ins(Numbered(u"ReNotify", k), 128 + 3 * k, kBoolean));
    }
    step3.push_back(Ins(u"Weight", 147, kFloat));
    const char16_t* specs[] = {u"Length",    u"Width",      u"Height",       u"Wheelbase",
                               u"Axles",     u"TireSizeF",  u"TireSizeR",    u"EngineSize",
                               u"NumCylinders", u"TransType", u"FuelType"};
    for (int i = 0; i < 11; ++i) {
        step3.push_back(Ins(specs[i], 148 + i, kString, 20));
    }
    step3.push_back(Ins(u"TParts", 159, kBoolean));
    step3.push_back(Ins(u"TPhoto", 160, kBoolean));
    step3.push_back(Ins(u"ReNotify", 161, kBoolean));
    step3.push_back(Drop(u"Image"));
    for (const char16_t* name : {u"Units", u"BaseUnits", u"VirtUnits"}) {
        step3.push_back(Retype(name, kFloat));
    }
    step3.push_back(Rename(u"TMisc", u"TPurch"));
    for (const char16_t* name : {u"TWarr", u"TCustom", u"TParts", u"TPhoto"}) {
        step3.push_back(Default(name, u"True"));
    }
    // The moves come after the inserts and after TMisc was renamed, because they use TPurch and
    // the new columns by name. Targets are in rising order, so bringing a column forward from
    // further back does not shift the ones already placed.
    const std::pair<const char16_t*, int> moves[] = {
        {u"DriverID", 1}, {u"RegionID", 2}, {u"DeptID", 3},   {u"SchedID", 4},
        {u"TaxID", 5},    {u"TWarr", 21},   {u"TCustom", 22}, {u"TParts", 23},
        {u"TPhoto", 24},  {u"TSpecs", 25},  {u"TPurch", 26},  {u"TLoan", 27},
        {u"TInsure", 28}, {u"TLicense", 29}};
    for (const auto& [name, position] : moves) {
        step3.push_back(Move(name, position));
    }
    // Step 9.3 may have created ImpIndex without the unique option. The name stays the same, so
    // the index has to be removed before it can be added again as unique.
    step3.push_back(DropIndex(u"ImpIndex"));
    step3.push_back(Index(u"ImpIndex", u"ObjectID; Units", kUnique));
    for (const char16_t* name : {u"SchedID", u"Units", u"DriverID", u"RegionID", u"DeptID"}) {
        step3.push_back(Index(name));
    }
    step3.push_back(Restructure(10, 0, u"Objects Table"));
    // These are the columns that got the default True above. The default is part of the
    // definition; the updates set the rows already in the table, and they can run only once the
    // restructure has created the columns.
    for (const char16_t* name : {u"TWarr", u"TCustom", u"TParts", u"TPhoto"}) {
        step3.push_back(Sql(u"update Objects set " + std::u16string(name) + u" = True"));
    }
    step3.push_back(Repair());

    // The dropped ReNotify is the single column without a number. ReNotify1 to ReNotify6 remain
    // and get their default and their values in this step. A table that comes from below 10.0 has
    // just received all seven in the step before.
    TPrims step4 = {Read(), Drop(u"ReNotify"), Rename(u"RegFlag", u"RegReNotify"),
                    Rename(u"InspFlag", u"InspReNotify")};
    for (int k = 1; k <= 6; ++k) {
        step4.push_back(Default(Numbered(u"ReNotify", k), u"True"));
    }
    step4.push_back(Restructure(10, 1, u"Objects Table"));
    for (int k = 1; k <= 6; ++k) {
        step4.push_back(Sql(u"update Objects set " + Numbered(u"ReNotify", k) + u" = True"));
    }
    step4.push_back(Repair());

    // In the 9.3 step one missing column decides for a whole group: without RegFlag, InspExpires
    // and InspFlag are added too, and without TStatus the defaults of Status and MtcChk are set as
    // well. This relies on the tests looking at the columns as loaded by Read. If they saw the
    // changes made so far, inserting RegFlag would switch off the two inserts after it.
    return {
        Step(Exactly(1, 0), {Read(), WhenNoIndex(u"VehicleNo", Index(u"VehicleNo")),
                             Restructure(1, 1, u"Objects"), Repair()}),
        Step(Below(9, 3),
             {Read(), WhenNoField(u"RegFlag", Ins(u"RegFlag", 121, kBoolean, 0, u"False")),
              WhenNoField(u"RegFlag", Ins(u"InspExpires", 122, kDate)),
              WhenNoField(u"RegFlag", Ins(u"InspFlag", 123, kBoolean, 0, u"False")),
              WhenNoField(u"TStatus", Ins(u"TStatus", 124, kInteger, 0, u"1")),
              WhenNoField(u"TStatus", DefaultText(u"Status", RSActive)),
              WhenNoField(u"TStatus", Default(u"MtcChk", u"0")),
              WhenNoField(u"TStatus", Act(TStepAction::StatusAdded)),
              WhenNoField(u"Tax", Ins(u"Tax", 125, kBoolean, 0, u"True")),
              WhenNoIndex(u"VehicleNo", Index(u"VehicleNo")),
              WhenNoIndex(u"ImpIndex", Index(u"ImpIndex", u"ObjectID;Units")),
              Restructure(9, 3, u"Objects Table"), Repair()}),
        Step(Below(10), std::move(step3)),
        Step(Exactly(10, 0), std::move(step4)),
        Step(Exactly(10, 1), {Read(), Ins(u"Desc", 160, kString, 50),
                              Ins(u"IconID", 161, kInteger, 0, u"0"),
                              Restructure(10, 2, u"Objects Table"), Repair()}),
    };
}

// The first step applies to versions 1.0 and 1.1 only and adds Comments and EmpID where they are
// missing. It has to come first, because the SQL of the 10.0 step selects both columns by name.
TSteps Fuel() {
    // Step 10.0 drops LastUnits, so the lowest reading of each object is first saved as a fuel row
    // of its own: if an object's lowest LastUnits is 1000, a row with CurrUnits 1000 and LastUnits
    // 0 is inserted. This SQL needs LastUnits, MPG, HistID and Vendor under their old names and in
    // the old column order, because the insert uses select *. It must stay ahead of the Refresh
    // and of every change below it.
    return {
        Step({TVersionTest::MajorMinorBelow, 1, 2},
             {Read(), WhenNoField(u"Comments", Ins(u"Comments", 11, kString, 250)),
              WhenNoField(u"EmpID", Ins(u"EmpID", 12, kInteger)),
              WhenNoIndex(u"ImpIndex", Index(u"ImpIndex", u"ObjectID;CurrUnits")),
              Restructure(9, 0, u"Objects")}),
        Step(Below(10),
             {Read(),
              Sql(u"select objectid, date, fuelid, min(lastunits) as lastunits into "
                  u"memory\\minunits from fuel f group by objectid order by objectid, date, "
                  u"fuelid; create index \"objectid\" on \"\\memory\\minunits\" (\"objectid\"); "
                  u"create index \"lastunits\" on \"\\memory\\minunits\" (\"lastunits\"); "
                  u"optimize table \"\\memory\\minunits\"; select f.objectid, f.date, 0 as "
                  u"lastunits, m.lastunits as currunits, f.consumed, f.price, f.mpg, "
                  u"f.totalcost, f.vendor, f.histid, f.comments, f.empid into memory\\newfuel "
                  u"from fuel f, memory\\minunits m where f.fuelid = m.fuelid; insert into fuel "
                  u"select cast( {} as autoinc), * from memory\\newfuel; ",
                  {Lit(u"")}),
              Refresh(), NotRequired(u"FuelID"), NotRequired(u"ObjectID"), Default(u"Price", u""),
              Default(u"TotalCost", u""), Retype(u"CurrUnits", kFloat), Move(u"Vendor", 2),
              Rename(u"Vendor", u"VendorID"), Move(u"EmpID", 3), Ins(u"TankID", 13, kInteger),
              Move(u"TankID", 4), Drop(u"LastUnits"), Drop(u"MPG"), Drop(u"HistID"),
              Change({.Kind = TChangeKind::ClearIndexOptions, .Name = u"ImpIndex"}),
              Index(u"ObjectID"), Index(u"VendorID"), Index(u"TankID"),
              Restructure(10, 0, u"Fuel Table"), Repair()}),
        Step(Exactly(10, 0),
             {Read(), InsNo(u"DiffUnits", 11, kFloat), InsNo(u"LastConsd", 12, kFloat),
              InsNo(u"TotalUnits", 13, kFloat), InsNo(u"UsageRate", 14, kFloat),
              Index(u"Consumed"), Index(u"Date"), Index(u"DiffUnits"), Index(u"TotalCost"),
              Index(u"UsageRate"), Restructure(10, 1, u"Fuel Table"), Repair()}),
        Step(Exactly(10, 1),
             {Act(TStepAction::FuelStageText), Read(), Drop(u"LastConsd"),
              Restructure(10, 2, u"Fuel Table"), Repair(), Act(TStepAction::UpgradeStageText)}),
    };
}

// The new WONo is filled from HistoryID before the recount reads it. If the highest HistoryID is
// 512, its WONo becomes the text 512 and nextwo becomes 513. With the two statements swapped, the
// recount would find no numbers in the new column. The cast to integer matters too: as text, 99
// would sort above 512.
TSteps History() {
    // Status gets the open text as its default, and rows marked Complete are then set to the
    // closed text. MiscCost and Service are dropped only where they exist, so the step suits
    // tables with and without them. The 10.1 step changes no definitions; it moves the version on
    // and sets UDFCost to 0 once more.
    return {
        Step(Below(10),
             {Read(), Move(u"VendorID", 2), Move(u"EmpID", 3), Move(u"LocID", 4),
              Ins(u"Priority", 22, kInteger), Ins(u"Status", 23, kString, 20),
              DefaultText(u"Status", RSOpen), Ins(u"WONo", 24, kString, 15),
              Ins(u"UDFCost", 25, kCurrency, 0, u"0"), Ins(u"DiscPct", 26, kFloat, 0, u"0"),
              Ins(u"DiscVal", 27, kFloat, 0, u"0"), Retype(u"Units", kFloat), Drop(u"FCost"),
              WhenField(u"MiscCost", Drop(u"MiscCost")), WhenField(u"Service", Drop(u"Service")),
              WhenNoIndex(u"ObjectID", Index(u"ObjectID")), Index(u"VendorID"), Index(u"EmpID"),
              Index(u"LocID"), Index(u"Complete"), Index(u"Status"),
              Restructure(10, 0, u"History Table"),
              Sql(u"update history set WONo = cast(HistoryID as varchar(15))"),
              Sql(u"update history set Priority = 1"), Sql(u"update history set UDFCost = 0"),
              Sql(u"update history set Status = {} where Complete = True", {Res(RSClosed)}),
              RecountMax(u"nextwo", u"cast(wono as integer)", u"maxwono", u"history"), Repair()}),
        Step(Exactly(10, 0), {Read(), Restructure(10, 1, u"History Table"),
                              Sql(u"update history set UDFCost = 0"), Repair()}),
        Step(Exactly(10, 1),
             {Read(), InsNo(u"UDFVal1", 27, kString, 30), InsNo(u"UDFVal2", 28, kString, 30),
              Restructure(10, 2, u"History Table"), Repair()}),
        Step(Exactly(10, 2), {Read(), AddField(u"AutoTax", kBoolean),
                              Restructure(10, 3, u"History Table"), Repair()}),
    };
}

TSteps MtcData() {
    // The delete between the 10.0 and 10.1 steps has no version test, so it also applies to a
    // table that is already at 10.1. It adds no version of its own, which leaves the chain from
    // 10.0 to 10.1 intact.
    return {
        Step(Below(9),
             {Read(), WhenNoField(u"Cost", Ins(u"Cost", 12, kCurrency)),
              WhenNoField(u"Notes", Ins(u"Notes", 13, kMemo)),
              WhenNoIndex(u"ObjectID_MtcID", Index(u"ObjectID_MtcID", u"ObjectID;MtcID")),
              Restructure(9, 0, u"Maintenance Data Table")}),
        Step(Below(10), {Read(), Retype(u"LastUnit", kFloat), Retype(u"NextUnits", kFloat),
                         Retype(u"UnitDiff", kFloat), Retype(u"WO", kString), Resize(u"WO", 15),
                         Index(u"NextDate"), Default(u"Cost", u"0"),
                         Restructure(10, 0, u"Maintenance Data Table"), Repair()}),
        Step({TVersionTest::Always}, {Sql(u"Delete From MtcData Where ObjectID=NULL")}),
        Step(Exactly(10, 0),
             {Read(), Drop(u"DateDiff"), Drop(u"UnitDiff"),
              Restructure(10, 1, u"Maintenance Data Table"), Repair(),
              Act(TStepAction::RemoveReportFiles)}),
    };
}

// The recount in step 10.0 writes the config column NextPMHistID, which the CONFIG steps add; the
// visit of CONFIG has to be over by then. It also reads PM_HistID by its new name, so it must
// follow the restructure that renames ID.
TSteps PmHist() {
    // Step 10.2 fills the new Type with text: the MtcID of a history row leads to its SCHDATA row,
    // whose Type is the id of a row in LISTS, and that row's Value is copied. The pairs are
    // collected in an indexed memory table first, and the update joins on it. Step 10.4 adds
    // upper-case copies of MtcPerf and Type, of the same widths 100 and 25, and fills them before
    // the Optimize.
    return {
        Step(Below(9), {Read(), InsNo(u"TypeID", 9, kInteger), Restructure(9, 0, u"PM History")}),
        Step(Below(10),
             {Read(), Rename(u"ID", u"PM_HistID"), Retype(u"PM_HistID", kInteger),
              Move(u"MtcID", 3), Default(u"Cost", u"0"), Ins(u"PCost", 7, kCurrency, 0, u"0"),
              Ins(u"LCost", 8, kCurrency, 0, u"0"), Drop(u"Units"), Drop(u"VendorID"),
              Drop(u"TypeID"), DropPrimary(), Index(u"PM_HistID", u"PM_HistID", kPrimary),
              Index(u"ObjectID"), Index(u"MtcID"),
              Restructure(10, 0, u"Preventive Maintenance History Table"),
              RecountMax(u"nextpmhistid", u"cast(pm_histid as integer)", u"maxpmhist", u"pmhist"),
              Repair()}),
        Step({TVersionTest::Always}, {Sql(u"Delete From PMHist Where PM_HistID=NULL")}),
        Step(Exactly(10, 0),
             {Read(), Restructure(10, 1, u"Preventive Maintenance History Table"),
              Sql(u"update pmhist set PCost = 0"), Sql(u"update pmhist set LCost = 0"),
              Repair()}),
        Step(Exactly(10, 1),
             {Act(TStepAction::ReadSchData), Read(),
              WhenNoField(u"Type", Ins(u"Type", 9, kString, 25)),
              Restructure(10, 2, u"Preventive Maintenance History Table"),
              Sql(u"select p.mtcid, l.value into \"memory\\type\" from pmhist p, schdata s, lists "
                  u"l where p.mtcid = s.mtcid and s.type = l.id; create index \"mtcid\" on "
                  u"\"\\memory\\type\" (\"mtcid\"); optimize table \"\\memory\\type\"; update "
                  u"pmhist p set p.type = t.value from pmhist p inner join \"memory\\type\" t on "
                  u"p.mtcid = t.mtcid;"),
              Repair()}),
        Step(Exactly(10, 2), {Read(), Resize(u"MtcPerf", 100),
                              Restructure(10, 3, u"Preventive Maintenance History Table"),
                              Repair()}),
        Step(Exactly(10, 3),
             {Read(), AddField(u"MtcPerf_Up", kString, 100), AddField(u"Type_Up", kString, 25),
              Index(u"MtcPerf"), Index(u"MtcPerf_Up"), Index(u"Type"), Index(u"Type_Up"),
              Restructure(10, 4, u"Preventive Maintenance History Table"), RepairOnly(),
              Sql(u"update pmhist set mtcperf_up=upper(mtcperf)"),
              Sql(u"update pmhist set type_up=upper(type)"), Optimize()}),
    };
}

TSteps Repairs() {
    // The second step holds only for a minor version of 0 below 10. A table at 8.0 goes to 9.0,
    // then 9.1, then 10.0; one already at 9.1 goes straight to 10.0 and is not given Type a second
    // time. LocID enters at 14 and moves to 2; after ID is dropped the last place is 13, so
    // NotifyUnits goes in at 14, at the end.
    return {
        Step(Below(9), {Read(), InsNo(u"DateReq", 11, kBoolean, 0, u"False"),
                        InsNo(u"DateWarn", 12, kBoolean, 0, u"False"),
                        Restructure(9, 0, u"Repairs")}),
        Step({TVersionTest::BelowMinorZero, 10},
             {Read(), InsNo(u"Type", 13, kString, 15), Restructure(9, 1, u"Repairs")}),
        Step(Below(10),
             {Read(), InsNo(u"LocID", 14, kInteger), Move(u"LocID", 2), Retype(u"WO", kString),
              Resize(u"WO", 15), Drop(u"ID"), DropPrimary(), Index(u"ObjectID"), Index(u"LocID"),
              Restructure(10, 0, u"Repairs Table"),
              RecountMax(u"nextrprid", u"cast(repairid as integer)", u"maxrpr", u"repairs"),
              Repair()}),
        Step(Exactly(10, 0),
             {Read(), Ins(u"NotifyUnits", 14, kFloat, 0, u"0"), Index(u"NotifyUnits"),
              Restructure(10, 1, u"Repairs Table"), Sql(u"update repairs set NotifyUnits = 0 "),
              Repair()}),
    };
}

TSteps RprHist() {
    // MtcPerf is widened to 100 by SQL after the 10.0 restructure, and the MtcPerf_Up of step 10.2
    // has the same width so that the upper-case copy fits. Type is likewise resized to 25 to match
    // Type_Up. The updates that fill the copies need the new columns and so follow the
    // restructure.
    return {
        Step(Below(9, 5), {Read(), WhenNoField(u"Type", InsNo(u"Type", 9, kString, 15)),
                           Restructure(9, 5, u"Repair History")}),
        Step(Below(10),
             {Read(), Default(u"Cost", u"0"), Rename(u"ID", u"RPR_HistID"),
              Retype(u"RPR_HistID", kInteger), Move(u"RprID", 3),
              Ins(u"PCost", 7, kCurrency, 0, u"0"), Ins(u"LCost", 8, kCurrency, 0, u"0"),
              Drop(u"Units"), Drop(u"VendorID"), DropPrimary(),
              Index(u"RPR_HistID", u"RPR_HistID", kPrimary),
              WhenNoIndex(u"HistoryID", Index(u"HistoryID")),
              WhenNoIndex(u"MtcPerf", Index(u"MtcPerf")), Index(u"ObjectID"), Index(u"RprID"),
              Restructure(10, 0, u"Repair History Table"),
              RecountMax(u"nextrprhistid", u"cast(rpr_histid as integer)", u"maxrprhist",
                         u"rprhist"),
              Sql(u"alter table if exists RPRHIST redefine column if exists MtcPerf MtcPerf "
                  u"varchar(100)"),
              Repair()}),
        Step(Exactly(10, 0), {Read(), Restructure(10, 1, u"Repair History Table"),
                              Sql(u"update rprhist set PCost = 0"),
                              Sql(u"update rprhist set LCost = 0"), Repair()}),
        Step(Exactly(10, 1),
             {Read(), Resize(u"Type", 25), AddField(u"MtcPerf_Up", kString, 100),
              AddField(u"Type_Up", kString, 25),
              Change({.Kind = TChangeKind::MoveIndex, .Name = u"MtcPerf", .Position = 4}),
              Index(u"MtcPerf_Up"), Index(u"Type"), Index(u"Type_Up"),
              Restructure(10, 2, u"Repair History Table"), RepairOnly(),
              Sql(u"update rprhist set mtcperf_up=upper(mtcperf)"),
              Sql(u"update rprhist set type_up=upper(type)"), Optimize()}),
    };
}

TSteps SchData() {
    TPrims step1 = {Read(),
                    Retype(u"DateInt", kFloat),
                    Retype(u"UnitInt", kFloat),
                    Rename(u"MtcOpName", u"Task"),
                    Rename(u"DateInt", u"DInt"),
                    Rename(u"UnitInt", u"MInt"),
                    InsNo(u"Priority", 12, kInteger, 0, u"1"),
                    InsNo(u"DTrack", 13, kBoolean, 0, u"True"),
                    InsNo(u"DType", 14, kString, 8),
                    DefaultText(u"DType", RSDay, u":", true),
                    InsNo(u"DUseInt", 15, kBoolean, 0, u"True"),
                    InsNo(u"DUseFE", 16, kBoolean, 0, u"False"),
                    InsNo(u"DFEIgnoreYr", 17, kBoolean, 0, u"True")};
    // Fills positions 18 to 41, so that DAdv can follow at 42. The number of rounds and the fixed
    // positions after the loop depend on each other.
    for (int i = 1; i <= 24; ++i) {
        step1.push_back(InsNo(Numbered(u"DFEDate", i), 17 + i, kDate));
    }
    step1.push_back(InsNo(u"DAdv", 42, kBoolean, 0, u"False"));
    step1.push_back(InsNo(u"DAdvInt", 43, kInteger, 0, u"0"));
    step1.push_back(InsNo(u"MTrack", 44, kBoolean, 0, u"True"));
    step1.push_back(InsNo(u"MUseInt", 45, kBoolean, 0, u"True"));
    step1.push_back(InsNo(u"MUseFE", 46, kBoolean, 0, u"False"));
    // The same pattern for the meter values: MFEMtr1 lands at 47 and MFEMtr20 at 66, with MAdv
    // next at 67.
    for (int i = 1; i <= 20; ++i) {
        step1.push_back(InsNo(Numbered(u"MFEMtr", i), 46 + i, kFloat));
    }
    step1.push_back(InsNo(u"MAdv", 67, kBoolean, 0, u"False"));
    step1.push_back(InsNo(u"MAdvInt", 68, kFloat, 0, u"0"));
    step1.push_back(InsNo(u"TermDate", 69, kBoolean, 0, u"False"));
    step1.push_back(InsNo(u"TDate", 70, kDate));
    step1.push_back(InsNo(u"TermMeter", 71, kBoolean, 0, u"False"));
    step1.push_back(InsNo(u"TMeter", 72, kFloat, 0, u"0"));
    step1.push_back(InsNo(u"Season", 73, kBoolean, 0, u"False"));
    step1.push_back(InsNo(u"SeasonStart", 74, kDate));
    step1.push_back(InsNo(u"SeasonEnd", 75, kDate));
    step1.push_back(InsNo(u"SeasonlgYr", 76, kBoolean));
    // Dropped only after all the inserts, because the positions above count with these columns
    // still in place.
    for (const char16_t* name :
         {u"WarnDate", u"WarnUnit", u"DateType", u"DateIntW", u"UnitIntW"}) {
        step1.push_back(Drop(name));
    }
    step1.push_back(DropIndex(u"MtcOpName"));
    for (const char16_t* name : {u"Task", u"SchedID", u"Track", u"Season", u"SeasonStart",
                                 u"SeasonEnd", u"TermDate", u"TDate", u"TermMeter", u"TMeter"}) {
        step1.push_back(Index(name));
    }
    step1.push_back(Restructure(10, 0, u"Schedule Data Table"));
    step1.push_back(Repair());
    // The start of two statements, cut off after the column trackbyunits. Each use adds its own
    // comparison, "= {}" with one argument or "in ({}, {})" with two, and ComposeSql puts in the
    // quoted unit names. The space at the end keeps column and comparison apart.
    const std::u16string madv =
        u"update schdata s set s.madvint = 0 from schdata s inner join objects o on (s.schedid = "
        u"o.schedid) where s.mtrack = true and o.trackbyunits ";
    return {
        Step(Below(10), std::move(step1)),
        Step(Exactly(10, 0),
             {Read(), Restructure(10, 1, u"Schedule Data Table"),
              Sql(u"update schdata s set s.dadvint = 0 where s.dtrack = true"),
              Sql(madv + u"= {}", {Res(RSHrs, true)}),
              Sql(madv + u"in ({}, {})", {Res(RSMileage, true), Lit(u"Kilometers")}),
              Sql(u"update schdata s set s.dadv = true where s.dadvint > 0 and s.dtrack = true"),
              Sql(u"update schdata s set s.madv = true where s.madvint > 0 and s.mtrack = true"),
              Repair()}),
        Step(Exactly(10, 1), {Refresh(), Resize(u"Task", 100),
                              Restructure(10, 2, u"Schedule Data Table"), Repair()}),
    };
}

// For tables whose whole move to version 10 is one set of definition changes. Repair is the last
// primitive, and BuildSteps depends on that: for POSHIP, RBDEPT and RBLOC it inserts statements
// just before the end, which puts them between the restructure and the repair. An empty list of
// changes still gives a step that sets version 10.0.
TSteps OneStep(std::u16string_view description, TPrims changes) {
    TPrims primitives = {Read()};
    for (TPrimitive& p : changes) {
        primitives.push_back(std::move(p));
    }
    primitives.push_back(Restructure(10, 0, std::u16string(description)));
    primitives.push_back(Repair());
    return {Step(Below(10), std::move(primitives))};
}

TSteps Employees() {
    TPrims step1 = {Read(),
                    Move(u"EmpDeptID", 1),
                    Rename(u"EmpDeptID", u"CatID"),
                    InsNo(u"LocID", 29, kInteger),
                    Move(u"LocID", 2),
                    InsNo(u"TypeID", 30, kInteger),
                    Move(u"TypeID", 3)};
    // Label and value alternate: label 1 at 31 and value 1 at 32, up to label 4 at 37 and value 4
    // at 38. Status in step 10.1 then goes in at 39.
    for (int i = 1; i <= 4; ++i) {
        step1.push_back(InsNo(Numbered(u"CustLbl", i), 29 + 2 * i, kString, 20));
        step1.push_back(InsNo(Numbered(u"CustVal", i), 30 + 2 * i, kString, 30));
    }
    for (int i = 1; i <= 4; ++i) {
        step1.push_back(DefaultText(Numbered(u"CustLbl", i), RSClickToDef, u":"));
    }
    // The old primary key and the old EmployeeNo index go first, as new ones are added over the
    // same names or role. The temporary list lives until the loop ends, so its primitives can be
    // moved out.
    for (TPrimitive& p :
         TPrims{DropPrimary(), DropIndex(u"EmployeeNo"),
                Index(u"EmployeeID", u"EmployeeID", kPrimary),
                Index(u"EmployeeNo", u"EmployeeNo", kUnique), Index(u"LocID"), Index(u"TypeID"),
                Restructure(10, 0, u"Employee Table"), Repair()}) {
        step1.push_back(std::move(p));
    }
    return {
        Step(Below(10), std::move(step1)),
        Step(Exactly(10, 0),
             {Read(), InsNo(u"Status", 39, kString, 15), DefaultText(u"Status", RSActive),
              Index(u"Status"), Restructure(10, 1, u"Employee Table"),
              Sql(u"update employees set Status = {}", {Res(RSActive)}), Repair()}),
    };
}

TSteps Lists() {
    // CanDelete goes in at 3, which makes it the fourth column and so the target of the fourth
    // value in ListRow. The update marks the rows already present as deletable and runs before the
    // inserts, so the status and type rows added after it keep their False.
    TPrims first = {Read(),
                    InsNo(u"CanDelete", 3, kBoolean),
                    DropPrimary(),
                    Index(u"ID", u"ID", kPrimary),
                    Index(u"ListID"),
                    Default(u"CanDelete", u"True"),
                    Restructure(10, 0, u"Lists Table"),
                    Sql(u"update Lists set CanDelete = True"),
                    ListRow(u"WO_STATUS", Res(RSOpen), false),
                    ListRow(u"WO_STATUS", Res(RSClosed), false),
                    ListRow(u"EMP_TYPE", Res(RSTech, true), false),
                    ListRow(u"EMP_TYPE", Res(RSDriver, true), false),
                    Repair()};
    TPrims second = {Read(),
                     Restructure(10, 1, u"Lists Table"),
                     ListRow(u"EMP_STATUS", Res(RSActive), false),
                     ListRow(u"EMP_STATUS", Res(RSInactive), false),
                     ListRow(u"OBJ_STATUS", Res(RSActive), false),
                     ListRow(u"OBJ_STATUS", Res(RSInactive), true),
                     ListRow(u"OBJ_STATUS", Res(RSSold), true),
                     ListRow(u"OBJ_STATUS", Res(RSOutOfService), true),
                     ListRow(u"OBJ_STATUS", Res(RSTransferred), true),
                     Repair()};
    // Comes after step 10.2, which widens the value column to 50, and follows the same rule as the
    // other steps: rows are inserted between the restructure and the repair. These unit rows may
    // be deleted by the user, hence True.
    TPrims fourth = {Read(), Restructure(10, 3, u"Lists Table")};
    for (TResourceStringId unit : {RSEach, RSPint, RSQuart, RSGallon, RSSet, RSPair}) {
        fourth.push_back(ListRow(u"UNITS_TYPE", Res(unit), true));
    }
    fourth.push_back(Repair());
    return {
        Step(Below(10), std::move(first)),
        Step(Exactly(10, 0), std::move(second)),
        Step(Exactly(10, 1),
             {Read(), Restructure(10, 2, u"Lists Table"),
              Sql(u"alter table if exists lists redefine column if exists value value "
                  u"varchar(50)"),
              Repair()}),
        Step(Exactly(10, 2), std::move(fourth)),
    };
}

// Step 10.3 renumbers the image column, and its order keeps each row from being changed twice.
// Values other than 0, 1 and 14 become 4 first, then 1 becomes 3, 0 becomes 2 and last 14 becomes
// 1. With 14 handled earlier, its new 1 would go on to 3. A second run would spoil the values, 1
// to 3 and then 3 to 4, so the step must stay tied to exactly 10.2.
TSteps Local() {
    return {
        Step(Below(10), {Read(), InsNo(u"HasSubs", 4, kBoolean, 0, u"True"),
                         Restructure(10, 0, u"Local Table"), Repair()}),
        Step(Exactly(10, 0), {Read(), Act(TStepAction::LocalCompanyRow),
                              Restructure(10, 1, u"Local Table"), Repair()}),
        Step(Exactly(10, 1), {Read(), InsNo(u"Path", 5, kString, 512),
                              Index(u"Path", u"Path", kNoCase),
                              Restructure(10, 2, u"Local Table"), Repair()}),
        Step(Exactly(10, 2),
             {Read(), Sql(u"update local set image=4 where (image<>0) and (image<>1) and (image<>14)"),
              Sql(u"update local set image=3 where image=1"),
              Sql(u"update local set image=2 where image=0"),
              Sql(u"update local set image=1 where image=14"), Restructure(10, 3, u"Local Table"),
              Repair()}),
        Step(Exactly(10, 3),
             {Read(), Drop(u"HasSubs"), Restructure(10, 4, u"Local Table"), Repair()}),
    };
}

TSteps Parts() {
    // PartsImages comes before the change that drops Image, while the column can still be read.
    // The indexes below are removed by SQL, and the Refresh after them makes the changes start
    // from definitions without these indexes.
    TPrims second = {Format(), Act(TStepAction::PartsImages)};
    for (const char16_t* index :
         {u"name", u"desc", u"unitcost", u"rqty", u"leadtime", u"warr"}) {
        second.push_back(Sql(u"Drop index if exists parts." + std::u16string(index)));
    }
    for (TPrimitive& p :
         TPrims{Refresh(), Move(u"VendorID", 1), Move(u"CatID", 2), Ins(u"LocID", 18, kInteger),
                Move(u"LocID", 3), Ins(u"MfgID", 19, kInteger), Move(u"MfgID", 4), Drop(u"Image"),
                Index(u"LocID"), Index(u"MfgID"), Index(u"IEnabled"),
                Restructure(10, 0, u"Parts Table"), Repair()}) {
        second.push_back(std::move(p));
    }
    return {
        Step(Below(9),
             {Read(), Rename(u"CategoryID", u"CatID"), Ins(u"IEnabled", 13, kBoolean, 0, u"True"),
              Ins(u"Markup", 14, kFloat, 0, u"0"), Ins(u"UDF1", 15, kString, 25),
              Ins(u"UDF2", 16, kString, 25), Ins(u"Image", 17, kBlob),
              Change({.Kind = TChangeKind::RenameIndex,
                      .Name = u"CategoryID",
                      .Default = u"CatID",
                      .NewName = u"CatID"}),
              Restructure(9, 0, u"Parts Data")}),
        Step(Below(10), std::move(second)),
        Step(Exactly(10, 0), {Read(), InsNo(u"UPCID", 20, kString, 250), Move(u"UPCID", 5),
                              Index(u"UPCID", u"UPCID", kNoCase),
                              Restructure(10, 1, u"Parts Table"), Repair()}),
        Step(Exactly(10, 1), {Read(), Ins(u"UnitType", 21, kString, 10), Index(u"UnitType"),
                              Restructure(10, 2, u"Parts Table"), Repair()}),
        Step(Exactly(10, 2), {Read(), Restructure(10, 3, u"Parts Table"), Repair()}),
        Step(Exactly(10, 3), {Read(), Sql(u"update parts set locid=0 where locid=null"),
                              Restructure(10, 4, u"Parts Table"), Repair()}),
    };
}

TSteps RbItem() {
    // The item id goes into the text as digits, while the name is passed as an argument so that
    // ComposeSql quotes it. Names may therefore contain characters that are special in SQL.
    auto rename = [](std::u16string_view name, int item) {
        return Sql(u"update rbitem set name={} where itemid=" + Digits(item),
                   {Lit(std::u16string(name))});
    };
    // No step here ends at 10.4, but a table may carry that version, so 10.3 and 10.4 share the
    // step that leads to 10.5. From there each step asks for the exact version the one before it
    // has set.
    return {
        Step(Below(10), {Read(), WhenNoField(u"Custom", InsNo(u"Custom", 10, kBoolean, 0, u"False")),
                         Restructure(10, 0, u"RBITEM Table"),
                         Sql(u"update rbitem set custom = False"), Repair()}),
        Step(Exactly(10, 0), {Read(), Restructure(10, 1, u"RBITEM Table"), Repair()}),
        Step(Exactly(10, 1),
             {Read(),
              Sql(u"update rbitem set name = {} where itemid = 127",
                  {Lit(u"General Expense History")}),
              Sql(u"delete from rbitem where itemid in (128, 129)"),
              Restructure(10, 2, u"RBITEM Table"), Repair()}),
        Step(Exactly(10, 2),
             {Read(), Drop(u"SQL"), rename(u"Fuel Transaction History (Detailed)", 15),
              rename(u"Fuel Transaction History (Summary)", 16),
              Sql(u"delete from rbitem where itemid=148"), Restructure(10, 3, u"RBItem Table"),
              Repair()}),
        Step({TVersionTest::ExactlyOr, 10, 3, 4},
             {Read(), Drop(u"local"),
              Sql(u"update rbitem set custom=false where (itemid=15) or (itemid=16) or "
                  u"(itemid=34) or (itemid=65) or (itemid=73) or (itemid=81)"),
              rename(u"Maintenance Due (Overview)", 65),
              rename(u"Maintenance Status (Detailed)", 73),
              rename(u"Maintenance Due (Detailed)", 81),
              Sql(u"delete from rbitem where (itemid=102) or (itemid=106)"),
              Restructure(10, 5, u"RBItem Table"), Repair()}),
        Step(Exactly(10, 5),
             {Read(), Sql(u"update rbitem set custom=false where (itemid=73) or (itemid=81)"),
              Restructure(10, 6, u"RBItem Table"), Repair()}),
        Step(Exactly(10, 6),
             {Read(), Sql(u"update rbitem set custom=false where (itemid=15) or (itemid=16)"),
              Restructure(10, 7, u"RBItem Table"), Repair()}),
    };
}

TSteps Security(std::u16string_view table, std::u16string_view description) {
    TPrims primitives = {Read(), Restructure(10, 1, std::u16string(description))};
    // The pairs read new id first, old id second: 199 becomes 316 and 246 becomes 315. None of the
    // new ids is also an old one, so no row is changed twice and the order of the updates does not
    // matter.
    const std::pair<int, int> ids[] = {{316, 199}, {317, 200}, {318, 201}, {315, 246}};
    for (const auto& [to, from] : ids) {
        primitives.push_back(Sql(u"update " + std::u16string(table) + u" set compid = " +
                                 Digits(to) + u" where compid = " + Digits(from)));
    }
    primitives.push_back(Repair());
    return {Step(Exactly(10, 0), std::move(primitives))};
}

// Keys must be in upper case, because Version10Steps upper-cases the name before it searches. A
// key need not be a table name: "EMPLOYEES 2" holds a later step of EMPLOYEES, which
// Version10Visits pairs with the real table.
std::map<std::u16string, TSteps> BuildSteps() {
    std::map<std::u16string, TSteps> steps;
    steps[u"OBJECTS"] = Objects();
    steps[u"CUSTLBLS"] = OneStep(u"Custom Labels Table", {Index(u"CatName")});
    steps[u"EXTHIST"] = OneStep(
        u"External History Table",
        {Rename(u"ID", u"EXT_HistID"), Move(u"VendorID", 3), InsNo(u"PM_ID", 8, kInteger),
         Move(u"PM_ID", 4), InsNo(u"RPR_ID", 9, kInteger), Move(u"RPR_ID", 5), Drop(u"Units"),
         Index(u"ObjectID"), Index(u"VendorID"), Index(u"PM_ID"), Index(u"RPR_ID")});
    steps[u"FUEL"] = Fuel();
    steps[u"HISTORY"] = History();
    steps[u"LABRHIST"] = OneStep(
        u"Labor History Table",
        {Move(u"LaborID", 0), Rename(u"LaborID", u"Labor_HistID"), InsNo(u"PM_ID", 8, kInteger),
         Move(u"PM_ID", 3), InsNo(u"RPR_ID", 9, kInteger), Move(u"RPR_ID", 4), Drop(u"VendorID"),
         DropPrimary(), Index(u"Labor_HistID", u"Labor_HistID", kPrimary), Index(u"ObjectID"),
         Index(u"PM_ID"), Index(u"RPR_ID")});
    // Appended to the list OneStep made, so the table first reaches 10.0 and this step then finds
    // exactly that version. The same way of adding later steps is used for PARTHIST and TRIPLOG.
    steps[u"LABRHIST"].push_back(Step(
        Exactly(10, 0),
        {Read(), DropIndex(u""), Restructure(10, 1, u"Labor History Table"), Repair()}));
    steps[u"MTCDATA"] = MtcData();
    steps[u"PARTHIST"] = OneStep(
        u"Part History Table",
        {WhenNoField(u"RecID", InsNo(u"RecID", 9, kInteger)),
         WhenNoField(u"Date", InsNo(u"Date", 10, kDate)), Move(u"RecID", 3),
         InsNo(u"PM_ID", 11, kInteger), Move(u"PM_ID", 4), InsNo(u"RPR_ID", 12, kInteger),
         Move(u"RPR_ID", 5), Index(u"ObjectID"), Index(u"RecID"), Index(u"PM_ID"),
         Index(u"RPR_ID")});
    steps[u"PARTHIST"].push_back(
        Step(Exactly(10, 0), {Read(), InsNo(u"VendorID", 13, kInteger), Move(u"VendorID", 6),
                              Index(u"VendorID"), Restructure(10, 1, u"Part History Table"),
                              Repair()}));
    // Gives the table a key column of its own: PartHistID goes in as the first column, counts
    // itself and becomes the primary key. The updates after the restructure put 0 into references
    // without a value.
    steps[u"PARTHIST"].push_back(Step(
        Exactly(10, 1),
        {Read(), Ins(u"PartHistID", 0, kAutoInc), PrimaryOn(u"PartHistID"),
         Restructure(10, 2, u"Part History Table"), RepairOnly(),
         Sql(u"update parthist set partid=0 where partid=null"),
         Sql(u"update parthist set pm_id=0 where pm_id=null"),
         Sql(u"update parthist set recid=0 where recid=null"),
         Sql(u"update parthist set rpr_id=0 where rpr_id=null"), Optimize()}));
    steps[u"PMHIST"] = PmHist();
    steps[u"REPAIRS"] = Repairs();
    steps[u"RPRHIST"] = RprHist();
    steps[u"SCHDATA"] = SchData();
    steps[u"SCHEDULES"] = {Step(
        Below(10), {Read(), InsNo(u"EDate", 4, kBoolean, 0, u"True"),
                    InsNo(u"EUnits", 5, kBoolean, 0, u"True"), InsNo(u"UnitType", 6, kString, 15),
                    DefaultText(u"UnitType", RSMileage, u":"), Restructure(10, 0, u"Schedules Table"),
                    Act(TStepAction::SchedulesDateType), Repair()})};
    steps[u"TIREHIST"] = OneStep(u"Tire History Table",
                                 {Index(u"ObjectID"), Retype(u"InMeter", kFloat),
                                  Retype(u"OutMeter", kFloat), Retype(u"MetersM", kFloat)});
    steps[u"TIREINV"] =
        OneStep(u"Tire Inventory Table", {Move(u"VendorID", 1), Move(u"ObjectID", 2),
                                          Retype(u"WarrMeter", kFloat), Index(u"VendorID"),
                                          Index(u"ObjectID")});
    steps[u"TRIPLOG"] =
        OneStep(u"Trip Log Table", {Move(u"EmpDeptID", 1), Retype(u"UnitO", kFloat),
                                    Retype(u"UnitI", kFloat), Index(u"ObjectID")});
    steps[u"TRIPLOG"].push_back(Step(Exactly(10, 0), {Read(), Rename(u"EmpDeptID", u"CatID"),
                                                      Restructure(10, 1, u"Trip Log Table"),
                                                      Repair()}));

    // Adds the counters that the recounts of PMHIST, RPRHIST and REPAIRS write, and makes NextInv
    // an integer for the one of INVOICES. Each counter is inserted at the end and moved one place
    // forward. With four columns A, B, C, D the result is A, B, C, the three counters in order,
    // then D, so the last column stays last.
    steps[u"CONFIG"] = {
        Step(Below(10),
             {Read(), Retype(u"NextInv", kInteger), InsNo(u"NextPMHistID", 4, kInteger),
              Move(u"NextPMHistID", 3), InsNo(u"NextRprHistID", 5, kInteger),
              Move(u"NextRprHistID", 4), InsNo(u"NextRprID", 6, kInteger), Move(u"NextRprID", 5),
              Restructure(10, 0, u"Configuration Table"), Repair()}),
        Step(Exactly(10, 0), {Read(), InsNo(u"PMCLastRun", 7, kDate),
                              Restructure(10, 1, u"Configuration Table"),
                              Sql(u"update config set pmclastrun={}", {Lit(DateToYmdText(0.0))}),
                              Repair()})};
    steps[u"CUSTOMERS"] = OneStep(
        u"Customers Table",
        {Move(u"CatID", 1), InsNo(u"LocID", 15, kInteger), Move(u"LocID", 2), DropPrimary(),
         DropIndex(u"VendorID"), Index(u"VendorID", u"VendorID", kPrimary),
         Index(u"Name", u"Name", kUnique), Index(u"CatID"), Index(u"LocID")});
    steps[u"EMPLOYEEC"] = OneStep(u"Employee Certifications Table", {Index(u"EmployeeID")});
    steps[u"EMPLOYEES"] = Employees();
    // Kept apart from the other EMPLOYEES steps because its action should find the employee types
    // that the 10.0 step of LISTS inserts. The first visit of the table ends at 10.1, the version
    // this step asks for after LISTS has been visited.
    steps[u"EMPLOYEES 2"] = {
        Step(Exactly(10, 1), {Read(), Restructure(10, 2, u"Employee Table"),
                              Act(TStepAction::EmployeesTypes), Repair()})};
    steps[u"FLUIDS"] = {
        Step(Exactly(10, 0), {Read(), Ins(u"UnitType", 10, kString, 10), Move(u"UnitType", 9),
                              Index(u"UnitType"), Restructure(10, 1, u"Fluids Table"), Repair()})};
    steps[u"IMAGES"] = {
        Step(Exactly(10, 0),
             {Read(), DropPrimary(), Restructure(10, 1, u"Images Table"), Repair()}),
        Step(Exactly(10, 1),
             {Read(),
              WhenNoIndex(u"GroupIdx", Index(u"GroupIdx", u"SourceID;Category;DefaultImage")),
              Restructure(10, 2, u"Images Table"), Repair()})};
    // The index on WO is dropped by SQL before the definitions are refreshed, then WO becomes
    // HistoryID and a new text column WONo takes a copy of it. The recount counts a missing InvNo
    // as 0, so with 30 as the highest number nextinv becomes 31.
    steps[u"INVOICES"] = {Step(
        Below(10),
        {Format(), Sql(u"Drop index if exists invoices.wo"), Refresh(), Move(u"WO", 1),
         Rename(u"WO", u"HistoryID"), Move(u"CustID", 2), InsNo(u"WONo", 13, kString, 15),
         Move(u"WONo", 5), InsNo(u"LocID", 14, kInteger), Move(u"LocID", 3), Index(u"HistoryID"),
         Index(u"CustID"), Index(u"LocID"), Index(u"WONo"), Restructure(10, 0, u"Invoices Table"),
         Sql(u"update invoices set WONo = cast(HistoryID as char(15))"),
         Recount(u"nextinv",
                 u"select max(ifnull(invno, 0, invno)) as maxid into memory\\maxinvno from "
                 u"invoices; update config c set c.nextinv = (m.maxid + 1) from config c left "
                 u"outer join memory\\maxinvno m on (c.nextinv = m.maxid or 1 = 1); "),
         Repair()})};
    steps[u"LISTS"] = Lists();
    steps[u"LOCAL"] = Local();
    steps[u"PARTS"] = Parts();
    steps[u"PARTSASC"] = OneStep(u"Parts Association Table", {});
    steps[u"PAYMENTS"] = OneStep(u"Payments Table", {Move(u"CustID", 2), Index(u"CustID")});
    steps[u"PO"] = {Step(
        Below(10),
        {Read(), Move(u"VendorID", 1), InsNo(u"WONo", 19, kString, 15),
         InsNo(u"ShipID", 20, kInteger), Move(u"ShipID", 2), Index(u"PoNo"), Index(u"VendorID"),
         Index(u"InvNo"), Index(u"OrderNo"), Index(u"WONo"),
         Restructure(10, 0, u"Purchase Orders Table"),
         RecountMax(u"nextpo", u"cast(pono as integer)", u"maxpono", u"po"), Repair()})};
    steps[u"PO_D"] = {
        Step(Below(2), {Read(), WhenNoField(u"PartNo", InsNo(u"PartNo", 6, kString, 30)),
                        WhenNoField(u"Name", InsNo(u"Name", 7, kString, 50)),
                        WhenNoField(u"Inv", InsNo(u"Inv", 8, kBoolean)),
                        Restructure(2, 0, u"PO Details")}),
        Step(Below(10), {Read(), Index(u"PO_ID"), Index(u"PartID"),
                         Restructure(10, 0, u"Purchase Orders Detail Table"), Repair()}),
        Step(Exactly(10, 0),
             {Read(), Ins(u"PO_D_ID", 0, kAutoInc), PrimaryOn(u"PO_D_ID"),
              Restructure(10, 1, u"Purchase Orders Detail Table"), Repair()})};
    // The first line of the shipping text, up to and including the carriage return. For "ABC", a
    // carriage return and more text, pos gives 4 and the result is those first four characters.
    // The same expression is used three times below, so that the stored values and the join
    // compare equal.
    const std::u16string shipTo = u"substring(po.ShipTo from 1 for pos(#13 in po.ShipTo))";
    steps[u"POSHIP"] = OneStep(
        u"Purchase Orders Shipping Table",
        {Move(u"CatID", 1), DropPrimary(), DropIndex(u"VendorID"),
         Index(u"VendorID", u"VendorID", kPrimary), Index(u"Name", u"Name", kUnique),
         Index(u"CatID")});
    // Links purchase orders to shipping addresses. The first statement pairs each distinct first
    // line with the POSHIP row whose trimmed name occurs in it, the second writes that VendorID
    // into ShipID of the orders with this first line. ShipID is added by the PO steps, so PO must
    // be visited before POSHIP. The insert position is before the closing Repair and thus after
    // the restructure.
    steps[u"POSHIP"][0].Primitives.insert(
        steps[u"POSHIP"][0].Primitives.end() - 1,
        Sql(u"select distinct " + shipTo +
                u" AS ShipTo, ps.VendorID into \"memory\\temptable\" from poship ps, po where "
                u"pos(trim(both {} from ps.Name) in " +
                shipTo +
                u") > 0; update po set po.ShipID = tt.VendorID from po inner join "
                u"\"memory\\temptable\" tt on (tt.ShipTo = " +
                shipTo + u"); update po set po.ShipID = 0 where po.ShipID = null;",
            {Lit(u" ")}));
    for (const char16_t* table : {u"RBDEPT", u"RBLOC"}) {
        const bool dept = std::u16string_view(table) == u"RBDEPT";
        const std::u16string lower = dept ? u"rbdept" : u"rbloc";
        steps[table] = OneStep(
            std::u16string(table) + u" Table",
            {});
        auto& primitives = steps[table][0].Primitives;
        // Both tables are rebuilt from LOCAL: rows with a parent above -1 go to RBDEPT, those with
        // parent -1 to RBLOC. Emptying comes first, so old rows do not mix with the new ones and
        // repeating the step gives the same content. LOCAL is visited before either table.
        primitives.insert(primitives.end() - 1,
                          {Sql(u"empty table if exists " + lower),
                           Sql(u"insert into " + lower + u" select lo_id, location from local where " +
                               (dept ? u"lo_parent>-1" : u"lo_parent = -1"))});
    }
    steps[u"RBITEM"] = RbItem();
    steps[u"RECEIPTS"] = {
        Step(Below(9), {Read(), WhenNoField(u"PartNo", InsNo(u"PartNo", 11, kString, 30)),
                        WhenNoField(u"Name", InsNo(u"Name", 12, kString, 50)),
                        Restructure(9, 0, u"Receipts")}),
        Step(Below(10), {Read(), Move(u"VendorID", 2), Move(u"LocID", 3), Drop(u"DeptID"),
                         Index(u"PartID"), Index(u"VendorID"), Index(u"LocID"),
                         Restructure(10, 0, u"Receipts Table"), Repair()})};
    steps[u"RPRLIST"] = OneStep(u"Repair List Table",
                                {DropPrimary(), Index(u"RepairID", u"RepairID", kPrimary),
                                 Index(u"Repair")});
    steps[u"SECPROFACCESS"] = Security(u"secprofaccess", u"Security - Profile Access");
    steps[u"SECUSERACCESS"] = Security(u"secuseraccess", u"Security - User Access");
    steps[u"VENDOR"] = {
        Step(Below(9), {Read(), WhenNoField(u"CatID", Ins(u"CatID", 13, kInteger)),
                        WhenNoField(u"Type", Ins(u"Type", 14, kString, 10)),
                        Restructure(9, 0, u"Vendor Table")}),
        Step(Below(10), {Read(), Move(u"CatID", 1), DropPrimary(), DropIndex(u"VendorID"),
                         Index(u"VendorID", u"VendorID", kPrimary),
                         Index(u"Name", u"Name", kUnique), Restructure(10, 0, u"Vendor Table"),
                         Repair()})};
    return steps;
}

}  // namespace

// Compares the version of a table with the condition of a step. MajorMinorBelow stays within one
// major version: with 1 and 2 it holds for 1.1 but not for 0.9 or 2.0. BelowMinorZero wants a
// minor of exactly 0, so with 10 it holds for 9.0 and not for 9.1. ExactlyOr accepts two minors of
// the same major, such as 10.3 and 10.4.
bool TVersionCondition::Holds(int major, int minor) const {
    switch (Test) {
        case TVersionTest::Below:
            return major < Major || (major == Major && minor < Minor);
        case TVersionTest::Exactly:
            return major == Major && minor == Minor;
        case TVersionTest::MajorMinorBelow:
            return major == Major && minor < Minor;
        case TVersionTest::BelowMinorZero:
            return major < Major && minor == 0;
        case TVersionTest::ExactlyOr:
            return major == Major && (minor == Minor || minor == Other);
        case TVersionTest::Always:
            return true;
    }
    // Reached only by a value outside the cases above; the condition then fails and its step does
    // not apply.
    return false;
}

const std::vector<TStep10>& Version10Steps(std::u16string_view table) {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers need no copy. The product strings are not fixed here: the steps hold
    // resource ids, and ComposeSql loads the texts later.
    static const std::map<std::u16string, TSteps> steps = BuildSteps();
    static const TSteps none;
    const auto found = steps.find(platform::locale::LocaleUpperCase(0, table));
    // A name without steps gives the shared empty list, so callers can loop over the result
    // without a test.
    return found == steps.end() ? none : found->second;
}

const std::vector<TVersion10Visit>& Version10Visits() {
    // The order carries dependencies between tables. CONFIG comes before the tables whose recounts
    // write its counters, LISTS before the second visit of EMPLOYEES and before PMHIST, which
    // copies type names from it, LOCAL before RBDEPT and RBLOC, and PO before POSHIP. The second
    // name in a row is the key for Version10Steps, which differs from the table name only for the
    // second visit of EMPLOYEES.
    static const std::vector<TVersion10Visit> visits = {
        {u"OBJECTS", u"OBJECTS", 1, false},
        {u"CONFIG", u"CONFIG", -1, false},
        {u"CUSTLBLS", u"CUSTLBLS", 3, false},
        {u"CUSTOMERS", u"CUSTOMERS", 6, false},
        {u"EMPLOYEEC", u"EMPLOYEEC", 9, false},
        {u"EMPLOYEES", u"EMPLOYEES", 12, false},
        {u"EXTHIST", u"EXTHIST", 13, true},
        {u"FLUIDS", u"FLUIDS", 15, false},
        {u"FUEL", u"FUEL", 18, false},
        {u"HISTORY", u"HISTORY", 19, false},
        {u"IMAGES", u"IMAGES", 21, true},
        {u"INVOICES", u"INVOICES", 24, false},
        {u"LABRHIST", u"LABRHIST", 27, false},
        {u"LISTS", u"LISTS", 29, false},
        {u"EMPLOYEES", u"EMPLOYEES 2", 30, false},
        {u"LOCAL", u"LOCAL", 33, false},
        {u"MTCDATA", u"MTCDATA", 39, false},
        {u"PARTHIST", u"PARTHIST", 42, false},
        {u"PARTS", u"PARTS", 45, false},
        {u"PARTSASC", u"PARTSASC", 48, false},
        {u"PAYMENTS", u"PAYMENTS", 54, false},
        {u"PMHIST", u"PMHIST", 57, false},
        {u"PO", u"PO", 60, false},
        {u"PO_D", u"PO_D", 63, false},
        {u"POSHIP", u"POSHIP", 66, false},
        {u"RBDEPT", u"RBDEPT", 67, true},
        {u"RBITEM", u"RBITEM", 69, true},
        {u"RBLOC", u"RBLOC", 72, true},
        {u"RECEIPTS", u"RECEIPTS", 75, false},
        {u"REPAIRS", u"REPAIRS", 78, true},
        {u"RPRHIST", u"RPRHIST", 81, true},
        {u"RPRLIST", u"RPRLIST", 84, false},
        {u"SCHDATA", u"SCHDATA", 87, false},
        {u"SCHEDULES", u"SCHEDULES", 88, false},
        {u"SECPROFACCESS", u"SECPROFACCESS", 90, true},
        {u"SECUSERACCESS", u"SECUSERACCESS", 92, true},
        {u"TIREHIST", u"TIREHIST", 93, true},
        {u"TIREINV", u"TIREINV", 96, true},
        {u"TRIPLOG", u"TRIPLOG", 99, true},
        {u"VENDOR", u"VENDOR", -1, false},
    };
    return visits;
}

std::u16string ComposeSql(std::u16string_view text, const std::vector<TSqlText>& args) {
    std::u16string result;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Placeholders take the arguments from left to right. Once the arguments are used up, a
        // further pair of braces is copied as it stands, so a statement without arguments passes
        // through unchanged. At the last character substr returns a single one, which cannot
        // match.
        if (text.substr(i, 2) == u"{}" && next < args.size()) {
            const TSqlText& arg = args[next++];
            std::u16string value = arg.Literal;
            if (arg.Resource) {
                // A resource id takes precedence over the literal. The string is loaded on each
                // call, so the statement has the wording in force when it is composed.
                value = LoadResString(*arg.Resource);
                // For captions that end in a colon on screen but are stored as plain values. All
                // colons go, not just a final one: "A:B:" would become "AB".
                if (arg.WithoutColons) {
                    std::erase(value, u':');
                }
            }
            // Every argument is written as quoted text, so numbers are put into the statement by
            // the step builders instead, as RbItem does with its item ids. The value goes straight
            // to the result and is not searched again, so braces inside it are not taken for a
            // placeholder.
            result += QuotedSqlText(value);
            // Steps over the closing brace; the loop's own increment passes the opening one.
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace qvn
