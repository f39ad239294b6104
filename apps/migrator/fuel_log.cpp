// Design notes: the order of a fuel log.
//
// 1. A row's previous row is the same equipment's row with a lower reading and a date not
//    after it, the latest date first, then the highest reading; the first row has none.
// 2. diffunits = reading - previous reading (0 when the previous one is larger); totalunits =
//    diffunits, plus the previous totalunits when the previous row had no fuel, so distance
//    adds up across marker rows and starts again after each fill-up.
// 3. Every change to a row (post, delete) recomputes all later rows of its equipment in
//    (date, reading) order, each from the row just written: the invariants of 2 hold again
//    for the whole equipment afterwards.
// 4. A tank's level moves by the fuel a row takes or gives back and is held in 0..capacity.
//
// Tables are named in capitals, as the catalogue writes them (the old engine finds a table
// file only by its exact name); the tank statements keep the product's lower-case text.

#include "apps/migrator/fuel_log.h"

#include <optional>

#include "apps/migrator/upgrade_helpers.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/locale/case_mapping.h"
#include "platform/locale/locale_table.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"

namespace qvn {

namespace {

// Builds row numbers into SQL text. Digits and the minus sign are ASCII, so widening each char
// gives the right UTF-16 text, without separators.
std::u16string Decimal(int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Hands out a writable field even from a const row, and dereferences the result unchecked. Each
// select in this file must therefore list every column that is later read from its rows, including
// by methods the row is passed on to.
platform::TField& F(const platform::TDataSet& row, std::u16string_view name) {
    return *row.FieldByName(name);
}

double Float(const platform::TDataSet& row, std::u16string_view name) {
    return F(row, name).AsFloat();
}

std::u16string Upper(std::u16string_view text) {
    return platform::locale::LocaleUpperCase(platform::locale::kLocaleUserDefault, text);
}

}  // namespace

// The pattern has no time part, so a date and time is compared by its day alone: 5 March 2004 is
// written as 2004-03-05, in quotes.
std::u16string SqlDate(platform::TDateTime date) {
    return QuotedSqlText(FormatDateForSql(u"YYYY-MM-DD", date));
}

// Readings go into SQL with two decimals, so 15.256 is searched for as 15.26. Both the range and
// the equality searches on currunits work at that precision.
std::u16string SqlMeter(double meter) {
    return FormatFloatForSql(u"#,0.00;-#,0.00", meter);
}

// Picks one of three statements so that the level ends within 0..capacity. With capacity 100:
// level 90 and delta 20 make 110, so the tank is set to capacity; level 90 and delta -30 make 60,
// a relative update; level 20 and delta -30 make -10, so it is set to 0.
std::u16string TankLevelStatement(int32_t tankId, double delta, double level, double capacity) {
    if (delta + level > capacity) {
        return u"Update fueltank set clevel=capacity where tankid=" + Decimal(tankId);
    }
    if (delta + level >= 0) {
        // A negative delta brings its own minus sign, so only a positive one needs an operator
        // added. A delta of 0 would leave the expression without an operator; AdjustTankLevel
        // returns before that can happen.
        return u"update fueltank set clevel=(clevel" + std::u16string(delta > 0 ? u"+" : u"") +
               FormatFloatForSql(u"#,0.0000;-#,0.0000", delta) + u") where tankid=" +
               Decimal(tankId);
    }
    return u"Update fueltank set clevel=0 where tankid=" + Decimal(tankId);
}

// Returns whether the row's equipment is metered in hours and hands back its unit text. Without an
// equipment number, or when OBJECTS has no such record, the text is empty and the result false, so
// the row counts as not tracked by hours.
bool TFuelLog::ReadTrackByUnits(std::u16string& units, const platform::TDataSet& row) {
    units.clear();
    const platform::TField& objectId = F(row, u"objectid");
    if (objectId.IsNull()) {
        return false;
    }
    std::unique_ptr<platform::TDataSet> query = FQueries.Open(
        u"select trackbyunits from OBJECTS where objectid=" + Decimal(objectId.AsInteger()), false);
    if (query->Eof()) {
        return false;
    }
    units = F(*query, u"trackbyunits").AsString();
    const std::u16string hour = Upper(LoadResString(RSTrackHr));
    // Compares only as many characters as the resource text has, ignoring case, so longer unit
    // names with the same beginning match too. A unit text shorter than the resource text cannot
    // match.
    return Upper(units.substr(0, std::min(units.size(), hour.size()))) == hour;
}

bool TFuelLog::IsTrackedByHours(const platform::TDataSet& row) {
    std::u16string units;
    return ReadTrackByUnits(units, row);
}

// Gives a fresh row zeros instead of nulls. That matters for the markers: RemoveMeterChangeEntries
// looks for consumed=0 and totalcost=0, which a null would not satisfy. A tankid of 0 also keeps
// AdjustTankLevel from touching a tank. fuelid is left alone.
void TFuelLog::ClearFuelFields(platform::TDataSet& row) {
    F(row, u"comments").SetAsString(u"");
    for (std::u16string_view name : {u"consumed", u"currunits", u"diffunits", u"price",
                                     u"totalcost", u"totalunits", u"usagerate"}) {
        F(row, name).SetAsFloat(0);
    }
    F(row, u"date").SetAsDateTime(0);
    for (std::u16string_view name : {u"empid", u"objectid", u"tankid", u"vendorid"}) {
        F(row, name).SetAsInteger(0);
    }
}

void TFuelLog::ClearFuelUsage(platform::TDataSet& row) {
    for (std::u16string_view name : {u"diffunits", u"totalunits", u"usagerate"}) {
        F(row, name).SetAsFloat(0);
    }
}

// Sorts the candidates so that the first result row is the answer. For a reading of 500 on 10
// June, with 490 on 1 June and 450 and 480 on 8 June, it is the 480. The row's own fuelid is
// excluded because an edited row is also in the table. When nothing is found, `previous` stays
// reset, which RecalcFuelAfter understands as "no previous row".
bool TFuelLog::FindPreviousFuelEntry(const platform::TDataSet& row, TPreviousFuel& previous) {
    previous = {};
    std::unique_ptr<platform::TDataSet> query = FQueries.Open(
        u"select consumed, currunits, date, fuelid, totalunits from FUEL where (fuelid<>" +
            Decimal(F(row, u"fuelid").AsInteger()) + u") and (currunits<" +
            SqlMeter(Float(row, u"currunits")) + u") and (objectid=" +
            Decimal(F(row, u"objectid").AsInteger()) + u") and (date<=" +
            SqlDate(F(row, u"date").AsDateTime()) + u") order by date desc, currunits desc",
        false);
    if (query->Eof()) {
        return false;
    }
    previous.Consumed = Float(*query, u"consumed");
    previous.Meter = Float(*query, u"currunits");
    previous.TotalUnits = Float(*query, u"totalunits");
    previous.Date = F(*query, u"date").AsDateTime();
    previous.FuelId = F(*query, u"fuelid").AsInteger();
    return true;
}

namespace {
// The zero defaults are also the result for a first row, which has nothing to measure from.
struct TUsage {
    double Diff = 0, Total = 0, Rate = 0;
};
}  // namespace

// With a previous reading of 1000, a previous total of 50 and a new reading of 1200, Diff is 200.
// Total is 250 if the previous row had no fuel and 200 if it had. The rate is taken from Total,
// not Diff, because the fuel filled in now covers all the distance since the last fill-up.
static TUsage UsageOf(double meter, double consumed, bool byHours, double previousConsumed,
                      double previousMeter, double previousTotal) {
    TUsage usage;
    usage.Diff = previousMeter > meter ? 0 : meter - previousMeter;
    usage.Total = previousConsumed == 0 ? usage.Diff + previousTotal : usage.Diff;
    usage.Rate = ComputeUsageRate(byHours, usage.Total, consumed);
    return usage;
}

// Sets the fields in the row's buffer without posting, so the row must be in insert or edit state.
void TFuelLog::CalcFuelUsage(platform::TDataSet& row, double previousConsumed, double previousMeter,
                             double previousTotal) {
    const TUsage usage =
        UsageOf(Float(row, u"currunits"), Float(row, u"consumed"), IsTrackedByHours(row),
                previousConsumed, previousMeter, previousTotal);
    F(row, u"diffunits").SetAsFloat(usage.Diff);
    F(row, u"totalunits").SetAsFloat(usage.Total);
    F(row, u"usagerate").SetAsFloat(usage.Rate);
}

// Must run before PostFuelEntry, which starts the recalculation of the later rows from this row's
// totalunits.
void TFuelLog::RecalcFuelEntry(platform::TDataSet& row) {
    TPreviousFuel previous;
    if (FindPreviousFuelEntry(row, previous)) {
        CalcFuelUsage(row, previous.Consumed, previous.Meter, previous.TotalUnits);
    } else {
        ClearFuelUsage(row);
    }
}

// Walks the rows after `from` and rewrites their three usage columns. Starting from nothing,
// readings 100 (with fuel), 150 (without) and 220 (with) get diffs 0, 50, 70 and totals 0, 50,
// 120.
void TFuelLog::RecalcFuelAfter(int32_t objectId, const TPreviousFuel& from) {
    const std::u16string date = SqlDate(from.Date);
    // The updates in the loop write none of the columns selected here, so they cannot disturb the
    // order or the inputs of the walk. objectid is listed because IsTrackedByHours reads it from
    // the row.
    std::unique_ptr<platform::TDataSet> rows = FQueries.Open(
        u"select date, fuelid, currunits, consumed, objectid from FUEL where (objectid=" +
            Decimal(objectId) + u") and ((date>" + date + u") or ((date=" + date +
            u") and (currunits>" + SqlMeter(from.Meter) + u"))) order by date asc, currunits asc",
        false);
    TPreviousFuel previous = from;
    // A fuelid of 0 marks an empty `from`: the first row found then gets zeros and becomes the
    // starting point for the rest.
    bool havePrevious = from.FuelId != 0;
    // Every row here belongs to the one equipment, whose meter kind no statement of the walk
    // changes: it is read once, at the first row that needs it.
    std::optional<bool> byHours;
    for (; !rows->Eof(); rows->Next()) {
        TUsage usage;
        if (havePrevious) {
            if (!byHours) {
                byHours = IsTrackedByHours(*rows);
            }
            usage = UsageOf(Float(*rows, u"currunits"), Float(*rows, u"consumed"), *byHours,
                            previous.Consumed, previous.Meter, previous.TotalUnits);
        }
        // The numbers travel as parameters, so they are not cut to the decimals of a text format.
        FQueries.Execute(
            u"update FUEL set diffunits=:diffunits, totalunits=:totalunits, "
            u"usagerate=:usagerate where fuelid=" +
                Decimal(F(*rows, u"fuelid").AsInteger()),
            {{u"diffunits", usage.Diff}, {u"totalunits", usage.Total}, {u"usagerate", usage.Rate}});
        // The row just written is the previous one of the next.
        previous.Consumed = Float(*rows, u"consumed");
        previous.Meter = Float(*rows, u"currunits");
        // Taken from the calculation because the result set does not hold the total; the next row
        // needs it when this one had no fuel.
        previous.TotalUnits = usage.Total;
        havePrevious = true;
    }
}

// Uses the row itself as the starting point, so it must already be posted, with its final fuelid,
// date, reading and total.
void TFuelLog::RecalcFollowingFuel(const platform::TDataSet& row) {
    TPreviousFuel previous;
    previous.FuelId = F(row, u"fuelid").AsInteger();
    previous.Date = F(row, u"date").AsDateTime();
    previous.TotalUnits = Float(row, u"totalunits");
    previous.Meter = Float(row, u"currunits");
    previous.Consumed = Float(row, u"consumed");
    RecalcFuelAfter(F(row, u"objectid").AsInteger(), previous);
}

// A positive delta gives fuel back to the tank, a negative one takes it out. A tankid of 0 means
// no tank, and an unknown tank is silently left out.
void TFuelLog::AdjustTankLevel(int32_t tankId, double delta) {
    if (tankId == 0 || delta == 0) {
        return;
    }
    double level = 0;
    double capacity = 0;
    {
        // The inner block ends the reading query before the update of the same tank record runs.
        std::unique_ptr<platform::TDataSet> tank = FQueries.Open(
            u"Select clevel, capacity from fueltank where tankid=" + Decimal(tankId), false);
        if (tank->Eof()) {
            return;
        }
        level = Float(*tank, u"clevel");
        capacity = Float(*tank, u"capacity");
    }
    FQueries.Execute(TankLevelStatement(tankId, delta, level, capacity));
}

// An edit first returns the old amount to the old tank, then takes the new amount from the new
// one, so changing the tank works like changing the amount. With 50 in the tank, correcting 10 to
// 15 goes through 60 to 45.
void TFuelLog::PostFuelEntry(platform::TDataSet& row) {
    if (row.State() == platform::TDataSetState::dsEdit) {
        // Read ahead of Post, because once the row is stored the old values are gone.
        const platform::Variant oldConsumed = F(row, u"consumed").OldValue();
        const platform::Variant oldTank = F(row, u"tankid").OldValue();
        if (!oldConsumed.IsNull() && !oldTank.IsNull()) {
            AdjustTankLevel(oldTank.AsInteger(), oldConsumed.AsFloat());
        }
    }
    row.Post();
    AdjustTankLevel(F(row, u"tankid").AsInteger(), -Float(row, u"consumed"));
    RecalcFollowingFuel(row);
}

// The previous row is looked up, and the needed values are read, before the delete. Deleting by
// statement rather than through `row` lets a row of a read-only query be passed in. With
// `giveBack` false the tank keeps its level.
void TFuelLog::DeleteFuelEntry(platform::TDataSet& row, bool giveBack) {
    TPreviousFuel previous;
    FindPreviousFuelEntry(row, previous);
    if (giveBack) {
        AdjustTankLevel(F(row, u"tankid").AsInteger(), Float(row, u"consumed"));
    }
    const int32_t objectId = F(row, u"objectid").AsInteger();
    FQueries.Execute(u"delete from FUEL where fuelid=" + Decimal(F(row, u"fuelid").AsInteger()));
    RecalcFuelAfter(objectId, previous);
}

void TFuelLog::InsertMeterChangeEntries(platform::TDataSet& fuelTable,
                                        const platform::TDataSet& replacement) {
    // Reopened when open: rows may have gone through other queries since (the markers that
    // RemoveMeterChangeEntries deleted), and the table must not stand on one of them.
    fuelTable.Close();
    fuelTable.Open();
    const platform::TDateTime date = F(replacement, u"replacedate").AsDateTime();
    const int32_t objectId = F(replacement, u"objectid").AsInteger();
    // One marker for the last reading of the old meter and one for the first reading of the new
    // one.
    for (std::u16string_view column : {u"currentmeter", u"replacementmeter"}) {
        const double reading = Float(replacement, column);
        {
            std::unique_ptr<platform::TDataSet> found = FQueries.Open(
                u"select fuelid from FUEL where currunits=" + SqlMeter(reading) + u" and date=" +
                    SqlDate(date) + u" and objectid=" + Decimal(objectId),
                false);
            // An entry with this reading, date and equipment is not added twice. Repeated calls
            // therefore add nothing, and equal old and new readings give one marker.
            if (!found->Eof()) {
                continue;
            }
        }
        fuelTable.Insert();
        ClearFuelFields(fuelTable);
        F(fuelTable, u"comments").SetAsString(LoadResString(RSMeterChange));
        F(fuelTable, u"currunits").SetAsFloat(reading);
        F(fuelTable, u"date").SetAsDateTime(date);
        F(fuelTable, u"objectid").SetAsInteger(objectId);
        // The usage has to be in the row before it is posted, since the later rows build on its
        // total. As a marker has no fuel, it passes its distance on to the next row.
        RecalcFuelEntry(fuelTable);
        PostFuelEntry(fuelTable);
    }
}

void TFuelLog::RemoveMeterChangeEntries(const platform::TDataSet& replacement) {
    const platform::TDateTime date = F(replacement, u"replacedate").AsDateTime();
    const int32_t objectId = F(replacement, u"objectid").AsInteger();
    for (std::u16string_view column : {u"currentmeter", u"replacementmeter"}) {
        // Requiring zero consumption and zero cost spares a real fill-up made at the same reading
        // on the same day. The column list covers what DeleteFuelEntry and FindPreviousFuelEntry
        // read.
        std::unique_ptr<platform::TDataSet> marker = FQueries.Open(
            u"select consumed, currUnits, date, fuelid, objectid, tankid from FUEL where "
            u"currunits=" +
                SqlMeter(Float(replacement, column)) + u" and consumed=0 and date=" +
                SqlDate(date) + u" and objectid=" + Decimal(objectId) + u" and totalcost=0",
            false);
        if (!marker->Eof()) {
            DeleteFuelEntry(*marker, true);
        }
    }
}

// Works in three passes whose order matters: the markers are removed, each equipment's remaining
// rows are recalculated from the first one on, then the markers are inserted anew, each updating
// the rows after it. Insertion continues from totals the second pass has made consistent.
void TFuelLog::RebuildFuelLog(platform::TDataSet& fuelTable) {
    const std::u16string replacements =
        u"select currentmeter, objectid, replacedate, replacementmeter from ODOMETER";
    for (std::unique_ptr<platform::TDataSet> rows = FQueries.Open(replacements, false);
         !rows->Eof(); rows->Next()) {
        RemoveMeterChangeEntries(*rows);
    }
    for (std::unique_ptr<platform::TDataSet> rows =
             FQueries.Open(u"select objectid from OBJECTS", false);
         !rows->Eof(); rows->Next()) {
        // An empty starting point covers the whole log of the equipment.
        RecalcFuelAfter(F(*rows, u"objectid").AsInteger(), TPreviousFuel{});
    }
    for (std::unique_ptr<platform::TDataSet> rows = FQueries.Open(
             u"select currentmeter, desc, objectid, replacedate, replacementmeter from ODOMETER",
             false);
         !rows->Eof(); rows->Next()) {
        InsertMeterChangeEntries(fuelTable, *rows);
    }
}

// Deletes until the dataset is empty, so it needs no Next: the cursor moves on with each delete. A
// table that was closed is closed again afterwards.
void DeleteAllRecords(platform::TDataSet& table) {
    const bool wasClosed = !table.Active();
    table.DisableControls();
    try {
        if (wasClosed) {
            table.Open();
        }
        table.First();
        while (!table.IsEmpty()) {
            table.Delete();
        }
        if (wasClosed) {
            table.Close();
        }
    } catch (...) {
        // DisableControls calls are counted, so each needs its EnableControls on the error path
        // too; otherwise bound controls would stay frozen.
        table.EnableControls();
        throw;
    }
    table.EnableControls();
}

}  // namespace qvn
