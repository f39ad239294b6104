#pragma once
// The bookkeeping of the fuel log that the table upgrades share.
//
// For each fuel row the log keeps the meter difference to the previous row of the same
// equipment (`diffunits`), the distance since the last row with fuel (`totalunits`) and the
// usage rate; fuel moves between rows and tanks (a tank's level stays between 0 and its
// capacity); a meter replacement is marked by two "* METER CHANGE *" rows, one per reading.
// `RebuildFuelLog` recomputes the whole log.
//
// Every query goes through `TOldQueries` (the old database's query component: a new query per
// call, closed and freed when the routine ends, also on an error). Values enter the SQL texts
// only through the routines of upgrade_helpers.h, or as parameters. The old engine gives no
// live query results yet, so a recomputed row is written by an UPDATE of its fuelid (its usage
// values as parameters, exact) and a marker row is removed by a DELETE of its fuelid: the rows
// end as a live edit would leave them. Engine errors reach the caller. Main thread.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "platform/rtl/date_time.h"

namespace platform {
class TDataSet;
}

namespace qvn {

// Queries over the old database.
class TOldQueries {
public:
    virtual ~TOldQueries() = default;
    // A new query running `sql`, open on its first row; `live` makes its rows editable. The
    // caller owns it.
    virtual std::unique_ptr<platform::TDataSet> Open(const std::u16string& sql, bool live) = 0;
    // Runs a statement that returns no rows, with the named floating-point parameters
    // (":name" in the text) bound to the given values.
    virtual void Execute(
        const std::u16string& sql,
        std::initializer_list<std::pair<std::u16string_view, double>> params = {}) = 0;
};

// A fuel row's previous row, as FindPreviousFuelEntry reports it.
struct TPreviousFuel {
    double Consumed = 0;
    double Meter = 0;
    double TotalUnits = 0;
    platform::TDateTime Date = 0;
    int32_t FuelId = 0;
};

// <date>: the date quoted in "YYYY-MM-DD" form; <meter>: "#,0.00;-#,0.00" without groups.
std::u16string SqlDate(platform::TDateTime date);
std::u16string SqlMeter(double meter);

// The statement that moves `delta` into a tank holding `level` of `capacity`: the level is
// set to the capacity when it would overflow, to 0 when it would go below 0.
std::u16string TankLevelStatement(int32_t tankId, double delta, double level, double capacity);

class TFuelLog {
public:
    explicit TFuelLog(TOldQueries& queries) : FQueries(queries) {}

    // True when the row's equipment counts hours ("Hour..." in objects.trackbyunits, any case);
    // `units` receives that column's text. False for a row without equipment id.
    bool ReadTrackByUnits(std::u16string& units, const platform::TDataSet& row);
    bool IsTrackedByHours(const platform::TDataSet& row);

    static void ClearFuelFields(platform::TDataSet& row);
    static void ClearFuelUsage(platform::TDataSet& row);

    // The row of the same equipment before `row` (lower reading, date not after, latest date
    // then highest reading); false, all zero, when there is none.
    bool FindPreviousFuelEntry(const platform::TDataSet& row, TPreviousFuel& previous);

    // Writes diffunits, totalunits and usagerate of `row` (in edit or insert state).
    void CalcFuelUsage(platform::TDataSet& row, double previousConsumed, double previousMeter,
                       double previousTotal);
    void RecalcFuelEntry(platform::TDataSet& row);
    // Recomputes every row of the equipment after the given previous row.
    void RecalcFuelAfter(int32_t objectId, const TPreviousFuel& previous);
    void RecalcFollowingFuel(const platform::TDataSet& row);

    // Moves `delta` into the tank (nothing for tank 0 or delta 0, or a tank that is not there).
    void AdjustTankLevel(int32_t tankId, double delta);

    // Posts `row` (insert or edit state), moving its fuel out of its tank (an edited row's old
    // amount back into its old tank first) and recomputing the rows after it.
    void PostFuelEntry(platform::TDataSet& row);
    // Deletes the fuel row `row` stands on (a query row with fuelid, objectid, date,
    // currunits, consumed and tankid), giving its fuel back to the tank when asked.
    void DeleteFuelEntry(platform::TDataSet& row, bool giveBack);

    // The two marker rows of a meter replacement (fields currentmeter, replacementmeter,
    // replacedate, objectid), added to `fuelTable` where not there yet.
    void InsertMeterChangeEntries(platform::TDataSet& fuelTable,
                                  const platform::TDataSet& replacement);
    void RemoveMeterChangeEntries(const platform::TDataSet& replacement);

    // Removes the marker rows, recomputes every equipment's rows, adds the marker rows again.
    void RebuildFuelLog(platform::TDataSet& fuelTable);

private:
    TOldQueries& FQueries;
};

// Deletes every record of `table`, opening it for the while when it was closed.
void DeleteAllRecords(platform::TDataSet& table);

}  // namespace qvn
